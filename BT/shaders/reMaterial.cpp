/*
 * Builds materials from descriptions, streams them in and out, and turns their texture slots into
 * bindings and streaming requests. BuildFromDesc takes the scalar data and flags from FromDesc,
 * then loads the maps and registers each sub-material as a resource of its own; the read from a
 * stream restores the same fields directly. Bindings fall back to process-wide error textures,
 * which the manager loads when the render engine creates it and releases when it is destroyed.
 * Every build or read takes a fresh serial from one atomic counter.
 */
#include "BT/shaders/reMaterial.h"

#include <algorithm>
#include <string>

#include "BT/frame/btFrameFeatures.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/reMaterialDesc.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsPath.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace BT {

VEX::LuaInt StreamingBaseColorPriority("bt.StreamingBaseColorPriority", 100);
VEX::LuaInt StreamingRMPriority("bt.StreamingRMPriority", 70);
VEX::LuaInt StreamingNormalPriority("bt.StreamingNormalPriority", 80);
VEX::LuaInt StreamingAOPriority("bt.StreamingAOPriority", 70);
VEX::LuaInt StreamingSIPriority("bt.StreamingSIPriority", 70);
VEX::LuaInt StreamingColorizationPriority("bt.StreamingColorizationPriority", 100);
VEX::LuaInt StreamingSpecialPriority("bt.StreamingSpecialPriority", 60);

// Indexed by texture slot, so the entries must follow ETextureSlot. RequestTextureResolution reads
// the values on each call, so a change from script acts on the next request.
VEX::LuaInt* const kStreamingPriorities[mapCount] = {
	&StreamingBaseColorPriority, &StreamingRMPriority,			 &StreamingNormalPriority,	&StreamingAOPriority,
	&StreamingSIPriority,		 &StreamingColorizationPriority, &StreamingSpecialPriority,
};

std::atomic<IMaterialManager*> g_MaterialManager{nullptr};

namespace {

// Atomic because materials may be built or read on several threads at once.
std::atomic<uint32_t> s_materialSerial{0};

// The fallback textures, shared by the bindings of every material.
std::array<MOR::TResourceReference<TTexture>, mapCount> s_errorTextures;
MOR::TResourceReference<TTexture> s_whiteTexture;

// Where SaveAll exports to; nothing assigns it, and an empty folder is left
// alone (its tree would be the whole writable root).
std::string s_materialExportFolder;

// The shader-flag bits that say a slot's map is on its first texture
// channel, and on its second (0: the slot has none).
constexpr uint64_t MaterialFlagBit(int n) { return uint64_t(1) << n; }
// In slot order, but the bits themselves are not: mapRM has bit 2 and mapNormal bit 1, mapSI bit 5
// and mapColorization bit 4.
constexpr uint64_t kFirstChannelBits[mapCount] = {MaterialFlagBit(0), MaterialFlagBit(2), MaterialFlagBit(1), MaterialFlagBit(3), MaterialFlagBit(5), MaterialFlagBit(4), MaterialFlagBit(6)};
// Base colour, RM and normal maps have no second-channel bit, so for them the first-channel bit
// stands whatever channel the description gives.
constexpr uint64_t kSecondChannelBits[mapCount] = {0, 0, 0, MaterialFlagBit(7), MaterialFlagBit(8), MaterialFlagBit(9), MaterialFlagBit(10)};
// The same bit that MaterialData::FromDesc sets for m_blendMaterials; the two must change
// together.
constexpr uint64_t kBlendMaterialsBit = MaterialFlagBit(34);

// The description's map of each slot.
constexpr MaterialDesc::EMap kSlotMaps[mapCount] = {
	MaterialDesc::BaseColorMap, MaterialDesc::RMMap,		   MaterialDesc::NormalMap,	 MaterialDesc::AOMap,
	MaterialDesc::SIMap,		MaterialDesc::ColorizationMap, MaterialDesc::SpecialMap,
};

// A material stream may name a material whose stream names it again: a
// chain of sub-materials loaded within each other on one thread ends here.
constexpr int32_t kMaxNestedMaterialReads = 32;
// Counted per thread, since each thread has a load chain of its own and must not use up the depth
// of another.
thread_local int32_t t_nestedMaterialReads = 0;

const MOR::PersistentClassRegistration<Material> s_materialClassRegistration;

// A reference without an entry becomes id 0, which is how an empty slot is stored.
MOR::StrID MaterialReferencePath(const MOR::ResourceEntry* entry) { return MOR::StrID(entry ? entry->m_id : 0); }

// The GPU texture of a loaded texture; null without one.
MOR::RCPtr<GFXResource> MaterialGPUTexture(const TTexture* texture)
{
	return texture ? texture->GetGPUTexture() : MOR::RCPtr<GFXResource>();
}

} // namespace

// fetch_add returns the value before the addition, so the first serial is 1 and differs from the 0
// of a material that was never built or read.
int32_t NextMaterialSerial() { return int32_t(s_materialSerial.fetch_add(1) + 1); }

Material::~Material()
{
	// Popping from the back gives a fixed release order, last sub-material first; the vector's own
	// destructor promises none.
	while (!m_subMaterials.empty())
		m_subMaterials.pop_back();
}

const char* Material::Persist(MOR::PersistWriteStream& stream)
{
	// The order and width of these writes are the file format: the read below must take the same
	// fields in the same sequence.
	stream.WriteStrID(m_name);
	stream.WriteStrID(m_shader);
	stream.Write(m_shaderFlags);
	for (const MOR::TResourceReference<TTexture>& texture : m_textures)
		stream.WriteStrID(MaterialReferencePath(texture.GetEntry()));
	stream.Write(m_renderFlags);
	stream.Write(m_opacity);
	stream.Write(m_blendType);
	stream.Write(m_vertexNoise);
	stream.Write(m_specialType);
	stream.Write(m_vertexColorUsage);
	stream.Write(m_decalGroup);
	stream.Write(m_reserved);
	stream.Write(m_uvOffset);
	stream.Write(m_uvSize);
	stream.Write(m_subMaterialCount);
	stream.Write(m_depthSoftness);
	stream.Write(m_stretchFactors);
	stream.Write(m_animationFrames);
	stream.Write(m_animationTime);
	// Errors are sticky: the last transfer reports the first.
	const char* error = stream.Write(m_alphaTestValue);
	// Exactly m_subMaterialCount ids follow, because the reader expects as many as the stored
	// count. Where the vector is shorter, the missing ones are written as empty paths.
	for (int32_t i = 0; i < m_subMaterialCount && !error; ++i) {
		const size_t index = size_t(i);
		error = stream.WriteStrID(MaterialReferencePath(index < m_subMaterials.size() ? m_subMaterials[index].GetEntry() : nullptr));
	}
	return error;
}

const char* Material::Persist(MOR::PersistReadStream& stream)
{
	// Tested before the guard below counts this read, so 32 reads can be open within each other
	// and the next one fails. The guard's destructor takes the count back on every return path.
	if (t_nestedMaterialReads >= kMaxNestedMaterialReads)
		return stream.FailFormat();
	struct Nesting {
		Nesting() { ++t_nestedMaterialReads; }
		~Nesting() { --t_nestedMaterialReads; }
	} nesting;

	if (const char* error = stream.ReadStrID(m_name))
		return error;
	if (const char* error = stream.ReadStrID(m_shader))
		return error;
	if (const char* error = stream.Read(m_shaderFlags))
		return error;
	for (MOR::TResourceReference<TTexture>& texture : m_textures)
		if (const char* error = stream.ReadResourceReference(texture))
			return error;
	stream.Read(m_renderFlags);
	stream.Read(m_opacity);
	stream.Read(m_blendType);
	stream.Read(m_vertexNoise);
	stream.Read(m_specialType);
	stream.Read(m_vertexColorUsage);
	stream.Read(m_decalGroup);
	stream.Read(m_reserved);
	stream.Read(m_uvOffset);
	stream.Read(m_uvSize);
	// Read into a local, so that m_subMaterialCount keeps its old value until the new count has
	// passed the checks below.
	int32_t count = 0;
	stream.Read(count);
	stream.Read(m_depthSoftness);
	stream.Read(m_stretchFactors);
	stream.Read(m_animationFrames);
	stream.Read(m_animationTime);
	// Errors are sticky: the last transfer reports the first.
	if (const char* error = stream.Read(m_alphaTestValue))
		return error;
	// Taken as soon as the fixed fields are in, so the changed data has a new serial even if a
	// sub-material fails to read afterwards.
	m_serial = NextMaterialSerial();
	// Each sub-material takes at least its id's tag byte.
	if (count < 0)
		return stream.FailFormat();
	// Must come before the resize: a count refused here allocates nothing.
	if (const char* error = stream.CheckCount(uint64_t(count), 1))
		return error;
	// Cleared first, so that the resize makes empty references instead of keeping those of an
	// earlier read.
	m_subMaterials.clear();
	m_subMaterials.resize(size_t(count));
	m_subMaterialCount = count;
	for (MOR::TResourceReference<Material>& sub : m_subMaterials)
		if (const char* error = stream.ReadResourceReference(sub))
			return error;
	return nullptr;
}

bool Material::ForEachDependency(MOR::ResourceDependencyVisitor visitor)
{
	// Returns true for a reference that is not loaded, so it is passed over and the walk goes on;
	// only a visitor that returns false ends it. Generic because textures and materials have
	// different reference types.
	auto visit = [&visitor](const auto& reference) {
		return !reference.Get() || visitor(MOR::TResourceReference<>::FromEntry(reference.GetEntry()), true);
	};
	for (const MOR::TResourceReference<TTexture>& texture : m_textures)
		if (!visit(texture))
			return false;
	for (const BlendMaterial& blend : m_blendMaterials)
		if (!visit(blend.m_material))
			return false;
	for (const MOR::TResourceReference<Material>& sub : m_subMaterials)
		if (!visit(sub))
			return false;
	return true;
}

void Material::BuildFromDesc(const MaterialDesc& desc, const char* path)
{
	m_name = MOR::StrID(path);
	// Must precede the map loop: FromDesc assigns both flag words whole and would wipe the
	// presence bits added there.
	FromDesc(desc);
	for (int32_t slot = 0; slot < mapCount; ++slot) {
		const MaterialMap& map = desc.m_maps[size_t(kSlotMaps[slot])];
		MOR::TResourceReference<TTexture>& texture = m_textures[size_t(slot)];
		// A map without a path gets id 0, which leaves the slot with an empty reference.
		const MOR::HResourceID id = map.m_path.empty() ? 0 : MOR::ResourceIDForReference<TTexture>(map.m_path.c_str());
		MOR::TResourceReference<TTexture>::FromId(id, texture);
		// Only a loaded texture gets a presence bit. An AO map on channel 0 sets bit 3 and on
		// channel 1 bit 7; a normal map on channel 1 still sets bit 1, having no second-channel
		// bit.
		if (texture.Get())
			m_shaderFlags[0] |= (map.m_channel < 1 || !kSecondChannelBits[slot]) ? kFirstChannelBits[slot]
																				   : kSecondChannelBits[slot];
	}
	m_subMaterialCount = int32_t(desc.m_subMaterials.size());
	m_subMaterials.clear();
	m_subMaterials.resize(desc.m_subMaterials.size());
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	for (size_t i = 0; i < desc.m_subMaterials.size(); ++i) {
		// Derived from the parent's path, so each sub-material's id is unique and repeatable: the
		// first one of "a.mtl" is "a.mtl.sub_0.mtl".
		const std::string subPath = std::string(path) + ".sub_" + std::to_string(i) + ".mtl";
		auto sub = std::make_unique<Material>();
		sub->BuildFromDesc(desc.m_subMaterials[i], subPath.c_str());
		const MOR::HResourceID id = manager.ResourceIDFromPath(subPath).first;
		// Ownership passes to the resource manager here, so sub is empty afterwards and the slot
		// is filled from the returned entry.
		const MOR::TResourceReference<> added = manager.AddResource(id, std::move(sub));
		m_subMaterials[i] = MOR::TResourceReference<Material>::FromEntry(added.GetEntry());
	}
	// Taken after the sub-materials are built, so the parent's serial is newer than the ones they
	// took during this build.
	m_serial = NextMaterialSerial();
	// An empty shader name in the description leaves m_shader as it was.
	if (!desc.m_shader.empty())
		m_shader = MOR::StrID(desc.m_shader.c_str());
}

Material* Material::GetSubMaterial(int32_t index)
{
	if (index == 0)
		return this;
	// Index 0 is the material itself, so sub-materials count from 1: with two of them, index 2
	// reads element 1 and index 3 gives null. Both the count and the vector's size are tested, as
	// they are separate public fields.
	if (index < 1 || index > m_subMaterialCount || size_t(index) > m_subMaterials.size())
		return nullptr;
	return m_subMaterials[size_t(index) - 1].Get();
}

void Material::GetTextureResources(TTextureViewDesc (&views)[mapCount]) const
{
	for (size_t slot = 0; slot < mapCount; ++slot) {
		const TTexture* texture = m_textures[slot].Get();
		if (!texture)
			texture = s_errorTextures[slot].Get();
		views[slot] = TTextureViewDesc(MaterialGPUTexture(texture));
	}
}

void Material::GetTextureResourcesWhiteBase(TTextureViewDesc (&views)[mapCount]) const
{
	GetTextureResources(views);
	// Runs after the general fill and replaces only the base colour. Without a loaded white
	// texture, the base colour's error texture is used, not the material's own map.
	const TTexture* white = s_whiteTexture.Get();
	views[mapBaseColor] = TTextureViewDesc(MaterialGPUTexture(white ? white : s_errorTextures[mapBaseColor].Get()));
}

void Material::RequestTextureResolution(float size)
{
	// The blended materials are drawn on the same surface, so they get the same size, and each
	// applies its own frames and stretch.
	if (m_shaderFlags[0] & kBlendMaterialsBit)
		for (BlendMaterial& blend : m_blendMaterials)
			if (Material* material = blend.m_material.Get())
				material->RequestTextureResolution(size);
	// One frame of an animation sheet covers the surface, so the whole texture must be larger by
	// the frame count. With 4 by 2 frames and a size of 256, this gives 1024.
	const float scaled = size * float(std::max(m_animationFrames[0], m_animationFrames[1]));
	for (size_t slot = 0; slot < mapCount; ++slot) {
		TTexture* texture = m_textures[slot].Get();
		const int64_t percent = kStreamingPriorities[slot]->m_value;
		if (!texture || percent <= 0)
			continue;
		// A map that appeared after the build has neither bit: it streams
		// as its first channel would.
		float stretch = m_stretchFactors[0];
		// The second stretch factor applies only when the first-channel bit is clear and the
		// second-channel bit is set.
		if (!(m_shaderFlags[0] & kFirstChannelBits[slot]) && (m_shaderFlags[0] & kSecondChannelBits[slot]))
			stretch = m_stretchFactors[1];
		// The texels the surface covers, at least 1 (also for NaN or a
		// negative scale) and at most what the level count can tell apart.
		const float texels = stretch * scaled;
		// The negated comparison sends NaN to 1. 4294967040 is the largest float below 2^32, so
		// the cast only sees values that fit; converting a larger one would be undefined.
		const uint32_t n = !(texels >= 1.0f) ? 1u : texels >= 4294967040.0f ? UINT32_MAX : uint32_t(texels);
		// Setting the low bit leaves the highest bit where it is: 1024 becomes 1025. The priority
		// goes from percent to a factor, 70 to 0.7.
		texture->RequestLevels(n | 1u, float(double(percent) / 100.0));
	}
}

// --- The manager ---------------------------------------------------------------------------

MaterialManager::~MaterialManager()
{
	// The references are static, so without this they would outlive the manager and be released
	// only at process exit.
	s_whiteTexture.Release();
	for (MOR::TResourceReference<TTexture>& texture : s_errorTextures)
		texture.Release();
}

void MaterialManager::LoadSystemTextures()
{
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	// Normal comes before RM here, unlike the slot order. Each texture is still stored under its
	// own slot.
	constexpr int32_t kLoadOrder[mapCount] = {mapBaseColor, mapNormal, mapRM, mapAO, mapSI, mapColorization, mapSpecial};
	for (int32_t slot : kLoadOrder)
		MOR::TResourceReference<TTexture>::FromId(manager.GetResourceID(kErrorTexturePaths[slot]),
												  s_errorTextures[size_t(slot)]);
	MOR::TResourceReference<TTexture>::FromId(manager.GetResourceID(kWhiteTexturePath), s_whiteTexture);
}

void MaterialManager::RequestMaterial(MOR::TResourceReference<Material>& out, const char* path, bool asynchronous)
{
	const MOR::HResourceID id = path && *path ? MOR::ResourceIDForReference<Material>(path) : 0;
	if (asynchronous)
		MOR::RequestResource(id, out);
	else
		MOR::TResourceReference<Material>::FromId(id, out);
}

const char* MaterialManager::SaveAll(int32_t)
{
	constexpr int32_t kBinaryMaterial = MOR::rfMtlbin;
	if (!s_materialExportFolder.empty()) {
		FS::DeleteFolderTree(s_materialExportFolder.c_str());
		FS::CreatePath(s_materialExportFolder.c_str());
	}
	// Collected under the manager's shared lock, loaded and saved after it:
	// a load may need the lock exclusively (a material's new textures).
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	// Compared with each entry's metadata type, so that other resources are left out of the
	// collection.
	const MOR::StrID materialType(Material::kResourceTypeName);
	std::vector<MOR::TResourceReference<>> materials;
	manager.ForEachEntry([&](MOR::ResourceEntry& entry) {
		if (entry.GetResource() && entry.m_metadata && entry.m_metadata->GetTypeId() == materialType &&
			MOR::StrID(entry.m_id).Text()[0] != '#')
			materials.push_back(MOR::TResourceReference<>::FromEntry(&entry));
	});
	for (const MOR::TResourceReference<>& material : materials) {
		MOR::ResourceEntry& entry = *material.GetEntry();
		manager.LoadNow(entry, false);
		MOR::IResourceTypeLoader* loader = manager.GetLoaderOf(entry).first;
		if (!loader)
			return MOR::kResourceHasNoTypeLoader;
		// Materials saved before the error stay saved; those after it are not tried.
		if (const char* error = loader->Save(entry, kBinaryMaterial))
			return error;
	}
	return nullptr;
}

namespace {

// --- Script constants and the render engine's hooks -----------------------------------------

void RegisterMaterialConstants(lua_State* L)
{
	static constexpr std::pair<const char*, int32_t> kSlotConstants[] = {
		{"mapInvalid", mapInvalid}, {"mapBaseColor", mapBaseColor}, {"mapRM", mapRM},
		{"mapNormal", mapNormal},	{"mapAO", mapAO},				{"mapSI", mapSI},
		{"mapColorization", mapColorization}, {"mapSpecial", mapSpecial},
	};
	// Leaves the table on the Lua stack; each lua_setfield pops the value pushed before it, and
	// the final pop removes the table, so the stack ends as it began.
	VEX::LuaGetGlobalTable(L, "const");
	for (const auto& [name, value] : kSlotConstants) {
		lua_pushinteger(L, value);
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_reMaterialRegistration("reMaterial", RegisterMaterialConstants);

// The owning pointer, kept apart from g_MaterialManager, which is only the published view of it.
MaterialManager* s_engineMaterialManager = nullptr;

// The initializer runs during static initialization, only for its effect of installing the two
// hooks; the value itself carries nothing.
const bool s_materialManagerHooks = [] {
	g_FrameFeatures.m_createMaterialManager = [](TSubmissionQueue&) {
		s_engineMaterialManager = new MaterialManager();
		s_engineMaterialManager->LoadSystemTextures();
		// Published last, so a thread that finds the manager here finds its system textures
		// already requested.
		g_MaterialManager.store(s_engineMaterialManager);
	};
	g_FrameFeatures.m_destroyMaterialManager = [] {
		// A local copy, because a failed exchange overwrites it. The global is cleared only while
		// it still holds this manager, and before the delete, so no new caller picks up a dying
		// object.
		IMaterialManager* expected = s_engineMaterialManager;
		g_MaterialManager.compare_exchange_strong(expected, nullptr);
		// Leaves the pointer null, so a second call deletes null, which does nothing.
		delete std::exchange(s_engineMaterialManager, nullptr);
	};
	return true;
}();

} // namespace

} // namespace BT
