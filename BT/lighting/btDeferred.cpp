/*
 * Runs the deferred lighting of a frame: it owns the G-buffers, the shared helper meshes and one
 * constant buffer that the registered features share. Features join a list, and that order fixes
 * where each one's constant block lies, when the buffer is sized in Init and again when it is
 * filled in Record. Record queues the geometry, the depth work and the constants before the
 * full-screen sky and shading draws, then the subsurface blur. Filling the main feature's
 * constants also builds VariantKey, from which the programs are chosen, so it has to happen before
 * UpdatePrograms. Update remakes the G-buffers when the size changes and publishes them to the
 * scene inputs and the post-process graph.
 */
#include "BT/lighting/btDeferred.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <cstring>
#include <mutex>
#include <numbers>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btFrameUtils.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btLightShadows.h"
#include "BT/frame/btShadowmap.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "BT/lighting/btClustered.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/lighting/btSAO.h"
#include "BT/lighting/btScreenSpaceReflections.h"
#include "BT/lighting/btSubsurfaceScattering.h"
#include "BT/lighting/btThreePointLighting.h"
#include "BT/lighting/reEnvironmentMaps.h"
#include "BT/lighting/reSky.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "lua.hpp"

namespace BT {
namespace Deferred {

// --- Configuration -------------------------------------------------------------------

VEX::LuaInt RenderTerrainFirst("bt.RenderTerrainFirst", 0);
// Shifted left by 6 in Record to form the queue selector of the depth passes: 2 becomes 128.
VEX::LuaInt DepthBufferQueue("bt.DepthBufferQueue", 2);
VEX::LuaInt DebugD3DCalls("bt.DebugD3DCalls", 0);

// The shading variant of the current frame, written by MainFeature::FillConstants and read by
// UpdatePrograms.
uint64_t VariantKey = 0;

namespace {

// --- Define table -----------------------------------------------------------------------

// 11 entries from the main feature, 30 from the script names, the end entry.
constexpr size_t kDeferredDefineCapacity = 11 + 30 + 1;

// The defines shared by the registered shader files. The 30 script names counted in the capacity
// are four flags and 26 debug modes; adding a define means raising the capacity too.
struct DeferredDefineTable {
	// Program keys hold the table's address, so its storage never moves.
	ShaderDefine entries[kDeferredDefineCapacity] = {};
	// The entry at this index is still zeroed, and its null name is what stops code that walks the
	// table.
	size_t count = 0; // before the end entry
	// Guarded by the lock, like the additions made in AddCommonDefines.
	bool commonAdded = false;
	std::mutex lock;

	void Add(const ShaderDefine& entry)
	{
		// Keeps the last slot free for the end entry: with 42 slots at most 41 defines go in, and
		// further ones are dropped without a report.
		if (count + 1 < kDeferredDefineCapacity)
			entries[count++] = entry;
	}
};

// A function-local static is built on its first call, so static constructors can add to the table
// whatever order they run in. The two lists below are held in functions for the same reason.
DeferredDefineTable& DeferredDefines()
{
	static DeferredDefineTable table;
	return table;
}

// Covers bit 36 and bits 40 to 44. The five upper bits can hold mode numbers up to 31, and the
// highest in the table is 26.
constexpr uint64_t kDebugModeMask = 0x1F1000000000ull;

// Names carry the nine-character prefix "FORCE_DS_", which RegisterScriptNames cuts off by length.
// A name without it would reach scripts mangled.
struct DeferredDebugMode {
	const char* name;
	uint64_t mode;
};
constexpr DeferredDebugMode kDeferredDebugModes[] = {
	{"FORCE_DS_NORMAL", 1},           {"FORCE_DS_GEOMETRY_NORMAL", 2}, {"FORCE_DS_BASECOLOR", 3},
	{"FORCE_DS_ROUGHNESS", 4},        {"FORCE_DS_METALLIC", 5},        {"FORCE_DS_AO", 6},
	{"FORCE_DS_SI", 7},               {"FORCE_DS_DEPTH", 8},           {"FORCE_DS_OBJ_MASK", 26},
	{"FORCE_DS_BRDF", 9},             {"FORCE_DS_ENV_IRRAD", 10},      {"FORCE_DS_ENV_DIFFUSE", 11},
	{"FORCE_DS_SUN_DIFFUSE", 12},     {"FORCE_DS_DIFFUSE", 13},        {"FORCE_DS_ENV_SPECULAR", 14},
	{"FORCE_DS_SUN_SPECULAR", 15},    {"FORCE_DS_SPECULAR", 16},       {"FORCE_DS_SUN_SHADOW", 17},
	{"FORCE_DS_TRANSLUCENCY", 18},    {"FORCE_DS_LIGHTS", 19},         {"FORCE_DS_LIGHTS_DIFFUSE", 20},
	{"FORCE_DS_LIGHTS_SPECULAR", 21}, {"FORCE_DS_LIGHTS_SHADOW", 22},  {"FORCE_DS_LIGHTS_COUNT", 23},
	{"FORCE_DS_LIGHTS_ATTENUATION", 24}, {"FORCE_DS_LIGHTS_CLUSTER", 25},
};
static_assert(std::size(kDeferredDebugModes) == 26);

// Shader files still to hand to the shader-set collection.
std::vector<const char*>& DeferredShaderList()
{
	static std::vector<const char*> list;
	return list;
}

// In order of registration, which is also the order of the constant blocks and of the calls to
// each feature's hooks.
std::vector<FeatureBase*>& DeferredFeatureList()
{
	static std::vector<FeatureBase*> list;
	return list;
}

// --- Module state -------------------------------------------------------------------------

struct DeferredHelperMesh {
	// An index count of 0 marks a mesh that has not been made; Record tests the quad's count
	// before lighting.
	MOR::RCPtr<GFXResource> vertices;
	MOR::RCPtr<GFXResource> indices;
	uint32_t indexCount = 0;
};

// Everything here is made by Init, Update or UpdatePrograms and dropped in Shutdown. The program
// handles are plain pointers, so they are only set to null there.
struct DeferredState {
	MOR::RCPtr<GFXResource> gBuffers[kGBufferCount];
	DeferredHelperMesh meshes[kHelperMeshCount];
	MOR::RCPtr<GFXResource> sharedConstants;
	ProgramHandle* skyProgram = nullptr;
	ProgramHandle* shadingProgram = nullptr;
	ProgramHandle* subsurfaceProgram = nullptr;
	ProgramHandle* depthPyramidProgram = nullptr;
};

DeferredState& DeferredData()
{
	static DeferredState state;
	return state;
}

constexpr MOR::EDataFormat kGBufferFormats[kGBufferCount] = {MOR::fmt_unorm8_c4, MOR::fmt_srgb8_c4,
															 MOR::fmt_unorm8_c4, MOR::fmt_unorm8_c2};

RenderDevice* DeferredDevice()
{
	return g_RenderDevice.load();
}

// The variant fits in the first word of the key; the second is left at its default. Gives null
// while no program cache exists.
ProgramHandle* DeferredProgram(uint64_t key)
{
	ShaderCache* cache = ProgramCache();
	if (!cache)
		return nullptr;
	ProgramKey programKey;
	programKey.flags[0] = key;
	programKey.defines = DefineTable();
	programKey.name = MOR::StrID(kShaderFile);
	return cache->GetProgram(programKey, NeutralRenderStateKey());
}

// The scene colour target, or the swap chain's current back buffer.
GFXResource* DeferredLitTarget(RenderEngine& engine)
{
	return engine.m_screen ? engine.m_screen.get() : CurrentBackBuffer(engine);
}

// An entry that is missing, or whose resource is not a texture, yields an empty pointer, and the
// caller then binds an empty view in that slot.
MOR::RCPtr<GFXResource> DeferredSystemTexture(RenderEngine& engine, size_t index)
{
	MOR::ResourceEntry* entry = engine.m_systemTextures[index].GetEntry();
	const auto* texture = entry ? dynamic_cast<const TTexture*>(entry->GetResource()) : nullptr;
	return texture ? texture->GetGPUTexture() : MOR::RCPtr<GFXResource>();
}

void CreateHelperMesh(TSubmissionQueue& queue, DeferredHelperMesh& mesh, const std::vector<float>& vertices,
					  const std::vector<uint16_t>& indices)
{
	// Reset first, so that every early return leaves an index count of 0 and the mesh reads as not
	// made.
	mesh = {};
	RenderDevice* device = DeferredDevice();
	if (vertices.empty() || !device || !queue.m_graph)
		return;
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageVBV;
	desc.m_format = MOR::fmt_float32_c3;
	desc.m_extent[0] = uint32_t(vertices.size() * sizeof(float));
	// The stride of one vertex, three floats. DrawHelperMesh passes the same 12 bytes and the same
	// 16-bit index format, so the layouts have to change together.
	desc.m_extent[1] = 12;
	mesh.vertices = device->CreateResource(desc);
	// The same description is reused for the index buffer, with flags, format, size and stride all
	// overwritten.
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageIBV;
	desc.m_format = MOR::fmt_uint16_c1;
	desc.m_extent[0] = uint32_t(indices.size() * sizeof(uint16_t));
	desc.m_extent[1] = 2;
	mesh.indices = device->CreateResource(desc);
	struct {
		GFXResource* buffer;
		const void* bytes;
		uint32_t size;
	} const uploads[] = {
		{mesh.vertices.get(), vertices.data(), uint32_t(vertices.size() * sizeof(float))},
		{mesh.indices.get(), indices.data(), uint32_t(indices.size() * sizeof(uint16_t))},
	};
	for (const auto& item : uploads) {
		if (!item.buffer)
			continue;
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		upload->UploadBytes(item.buffer, 6, 0, item.size, item.bytes);
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	}
	mesh.indexCount = uint32_t(indices.size());
}

// --- Lighting pass inputs ---------------------------------------------------------------

// The comparison sampler of the sun and light shadows.
constexpr uint32_t kShadowSamplerState = 0x3801;

// Binds everything the sky, shading and subsurface draws read. It is called once per lighting
// pass, and all of those draws rely on the same bindings.
void BindShadingInputs(TGraphicsPass* pass, RenderEngine& engine, TMainView& view)
{
	DeferredState& state = DeferredData();
	pass->SetRootSignature(SlotsLayoutDeferredShading);

	const SceneInputResources& in = g_SceneInputs;
	// The index is the texture's place in one contiguous table, so entries must not be moved to
	// close gaps. Slots 3, 4, 15 and 16 are not filled here and go in as empty views.
	MOR::RCPtr<GFXResource> t[21];
	t[0] = DeferredSystemTexture(engine, 0);
	t[1] = GetEnvironmentCube(0);
	t[2] = GetEnvironmentCube(1);
	t[12] = SAOTexture();
	t[5] = engine.m_depth;
	t[6] = LightShadowData().atlas;
	for (int i = 0; i < kGBufferCount; ++i)
		t[7 + i] = state.gBuffers[i];
	t[11] = in.m_shadowMap;
	const Clustered::LightsDataTask& lights = Clustered::State();
	t[13] = lights.froxelGridTexture;
	t[14] = lights.lightIndexTexture;
	t[17] = GetSkyLookupTexture();
	t[18] = in.m_terrainSetA[0];
	t[19] = in.m_terrainSetA[1];
	t[20] = DeferredSystemTexture(engine, 1);
	TTextureViewDesc views[21];
	for (int i = 0; i < 21; ++i)
		views[i] = TTextureViewDesc(t[i]);
	pass->SetTable(TableShaderResources, 2, pass->AddShaderResourceViews(views, 21));

	// Starts from a copy of a standard sampler and replaces only its packed state, leaving the
	// shared array as it is.
	TSamplerDesc sampler = kStandardSamplers[1];
	sampler.m_packed = kShadowSamplerState;
	pass->SetTable(TableSamplers, 4, pass->AddSamplers(&sampler, 1));

	// The sun shadow constants are bound only when the view has cascades, the same condition that
	// sets the shadow bit in the variant key.
	TSubresourceBinding buffers[5] = {
		TSubresourceBinding(view.viewConstantBuffer, 0, 0),
		TSubresourceBinding(view.scene ? view.scene->constantBuffer : MOR::RCPtr<GFXResource>(), 0, 0),
		TSubresourceBinding(view.cascadeCount ? MOR::RCPtr<GFXResource>(SunShadowConstants()) : MOR::RCPtr<GFXResource>(),
							0, 0),
		TSubresourceBinding(lights.lightDataBuffer, 0, 0),
		TSubresourceBinding(engine.m_shadowConstants, 0, 0),
	};
	pass->SetTable(TableConstantBuffers, 5, pass->AddConstantBuffers(buffers, 5));

	const TSubresourceBinding constants(state.sharedConstants, 0, 0);
	pass->SetRootConstantBuffer(0, constants);
	pass->SetRootConstantBuffer(1, constants);
}

// Runs every frame that is lit, because settings can change the variant from one frame to the
// next. The sky uses key 0, which the define table reads as PASS_SKY since the shading bit is
// clear.
void UpdatePrograms()
{
	DeferredState& state = DeferredData();
	state.skyProgram = DeferredProgram(0);
	DeferredProgram(kKeyHeaviest);
	state.shadingProgram = DeferredProgram(VariantKey | kKeyPassShading);
	// VariantKey already carries the scattering bit when the setting is on. RENDER_IN_SSS matches
	// only with both bits set, so adding the second one selects it.
	if (EnableSubsurfaceScattering.m_value)
		state.subsurfaceProgram = DeferredProgram(VariantKey | kKeyPassShading | kKeyRenderInSss);
}

// --- Registrations ---------------------------------------------------------------------

void DefineDeferredSlotsLayout(uint32_t deviceKind, TSlotList* lists)
{
	(void)deviceKind;
	// Splits a word into record bytes, lowest first: 0x01000504 gives 0x04, 0x05, 0x00 and 0x01.
	auto word = [](uint32_t packed) {
		return TSlotRecord{uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24)};
	};
	lists[SlotsLayoutDeferredShading] = {word(0x01000500), word(0x01000504), word(0x16000204), word(0x03160204),
										 word(0x01080104), word(0x05010404), word(0x06000004)};
}

const SlotsLayoutRegistration s_deferredSlotsLayout("DeferredShading", DefineDeferredSlotsLayout);

// Gives each listed shader file the shared define table. Clearing the list afterwards means that
// another run inserts only files added since.
const ShaderSetProviderToken s_deferredShaderSet = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	std::vector<const char*>& list = DeferredShaderList();
	for (const char* file : list)
		registry.Insert(MOR::StrID(file), DefineTable());
	list.clear();
});

// Lists the descriptions of the shader variants for scripts. The loop covers the seven low bits, 0
// to 127, which hold filter size, shadows, ambient obscurance, light shadows and the two
// scattering flags. The set merges keys whose descriptions coincide.
int l_GetDeferredShaders(lua_State* L)
{
	std::set<std::string> descriptions;
	ProgramKey key;
	key.defines = DefineTable();
	key.name = MOR::StrID(kShaderFile);
	auto add = [&](uint64_t flags) {
		key.flags[0] = flags;
		descriptions.insert(GetShaderDescription(key));
	};
	add(0);
	for (uint64_t i = 0; i < 128; ++i)
		add(i | kKeyPassShading);
	add(kKeyHeaviest);
	return LuaPushStringSet(L, descriptions);
}

// Makes the table when the global is missing or is something else, and leaves the stack as it
// found it.
void SetConstInteger(lua_State* L, const char* table, const char* name, lua_Integer value)
{
	if (lua_getglobal(L, table) != LUA_TTABLE) {
		lua_pop(L, 1);
		lua_newtable(L);
		lua_pushvalue(L, -1);
		lua_setglobal(L, table);
	}
	lua_pushinteger(L, value);
	lua_setfield(L, -2, name);
	lua_pop(L, 1);
}

} // namespace

void RegisterScriptNames(lua_State* L)
{
	lua_register(L, "GetDeferredShaders", l_GetDeferredShaders);
	// Has to come before the loop below, which reads the mode names and numbers back out of the
	// define table.
	AddCommonDefines();
	// These are bits of the DeferFlags setting. BuildVariantKey moves that byte up by 32, so 16
	// ends up as bit 36 of the key.
	SetConstInteger(L, "const", "DeferFlagSkyIS", 1);
	SetConstInteger(L, "const", "DeferFlagEnvMapOnly", 2);
	SetConstInteger(L, "const", "DeferFlagCaptureCubemap", 4);
	SetConstInteger(L, "const", "DeferFlagEnableDebugMode", 16);
	// Only the debug modes have mode bits in their mask, so the test passes over the other
	// defines. FORCE_DS_AO, for example, becomes DeferModes.AO with the value 6.
	for (const ShaderDefine* entry = DefineTable(); entry->name; ++entry)
		if (entry->mask[0] >> kKeyDebugModeShift & 0xFF)
			SetConstInteger(L, "DeferModes", entry->name + 9, lua_Integer(entry->match[0] >> kKeyDebugModeShift & 0xFF));
}

namespace {

const VEX::LuaModuleRegistration s_deferModesRegistration("DeferModes", RegisterScriptNames);

// --- Frame hooks -----------------------------------------------------------------------------

struct DeferredFrameHooks {
	// Installs the hooks during static construction, so the frame code reaches this unit through
	// g_FrameFeatures. Recording does nothing until there is a main view with a scene.
	DeferredFrameHooks()
	{
		g_FrameFeatures.m_initDeferredShading = [](TSubmissionQueue& queue) {
			Init(queue);
			GetSubsurfaceScattering().Init(queue);
		};
		g_FrameFeatures.m_releaseDeferredShading = [] {
			Shutdown();
			GetSubsurfaceScattering().Release();
		};
		g_FrameFeatures.m_updateDeferredShading = [](bool targetsChanged) { Update(targetsChanged); };
		g_FrameFeatures.m_recordDeferredShading = [](TSubmissionQueue& queue) {
			RenderEngine* engine = g_RenderEngine.load();
			if (engine && engine->m_mainView && engine->m_mainView->scene)
				Record(queue, *engine->m_mainView->scene);
		};
	}
} const s_deferredFrameHooks;

} // namespace

// --- Features ----------------------------------------------------------------------------

void RegisterFeature(FeatureBase* feature)
{
	DeferredFeatureList().push_back(feature);
}

void UnregisterFeature(FeatureBase* feature)
{
	std::vector<FeatureBase*>& list = DeferredFeatureList();
	// Keeps the order of the remaining features, and with it the order of their constant blocks. A
	// feature that is not in the list changes nothing.
	list.erase(std::remove(list.begin(), list.end(), feature), list.end());
}

const std::vector<FeatureBase*>& Features()
{
	return DeferredFeatureList();
}

// Adds the defines the main shader needs. PCF_SIZE has four entries on the same two bits, so 0 to
// 3 select 2, 3, 5 and 7. RENDER_IN_SSS needs bit 0x20 as well as 0x40, and PASS_SKY matches when
// the shading bit is clear.
MainFeature::MainFeature()
{
	DeferredDefineTable& table = DeferredDefines();
	const ShaderDefine entries[] = {
		{"SHADOW", {0x4, 0}, {0x4, 0}, nullptr},
		{"LIGHT_SHADOW", {0x10, 0}, {0x10, 0}, nullptr},
		{"PCF_SIZE", {0x0, 0}, {0x3, 0}, "2"},
		{"PCF_SIZE", {0x1, 0}, {0x3, 0}, "3"},
		{"PCF_SIZE", {0x2, 0}, {0x3, 0}, "5"},
		{"PCF_SIZE", {0x3, 0}, {0x3, 0}, "7"},
		{"SAO", {0x8, 0}, {0x8, 0}, nullptr},
		{"SSS", {0x20, 0}, {0x20, 0}, nullptr},
		{"RENDER_IN_SSS", {0x60, 0}, {0x60, 0}, nullptr},
		{"PASS_SKY", {0x0, 0}, {kKeyPassShading, 0}, nullptr},
		{"PASS_SHADING", {kKeyPassShading, 0}, {kKeyPassShading, 0}, nullptr},
	};
	for (const ShaderDefine& entry : entries)
		table.Add(entry);
	DeferredShaderList().push_back(kShaderFile);
}

// Writes 72 bytes: four corner rays of four floats, then the inverse render size. It also sets
// VariantKey as a side effect, which is why Record calls it even when there is no buffer to fill.
void MainFeature::FillConstants(const TSceneDescr& scene, uint8_t* destination)
{
	RenderEngine* engine = g_RenderEngine.load();
	// A scene without a view of its own falls back to the main view; with neither, the key is
	// built as if there were no cascades.
	const TMainView* view = scene.view ? scene.view : engine ? engine->m_mainView.get() : nullptr;
	VariantKey = BuildVariantKey(view && view->cascadeCount != 0, bool(SAOTexture()));
	float rays[4][4];
	ComputeFrustumCornerRays(scene.camera, rays);
	std::memcpy(destination, rays, sizeof rays);
	const int32_t width = engine ? engine->m_renderWidth : 0, height = engine ? engine->m_renderHeight : 0;
	// A size of 0, as when there is no engine, gives 0 instead of a division by zero.
	const float inverse[2] = {width ? 1.0f / float(width) : 0.0f, height ? 1.0f / float(height) : 0.0f};
	std::memcpy(destination + 64, inverse, sizeof inverse);
}

// The static features, in the order of their constant blocks: the main
// feature first, then three-point lighting. Both live in this unit because
// the order of static construction is fixed only within one.
namespace {
MainFeature s_deferredMainFeature;
ThreePointLighting s_threePointLighting;
} // namespace

// --- Defines and keys ------------------------------------------------------------------------

const ShaderDefine* DefineTable()
{
	return DeferredDefines().entries;
}

// Adds the 30 names meant for scripts, once per process. The lock covers the flag and the
// additions together, so two script states starting at once cannot both add them.
void AddCommonDefines()
{
	DeferredDefineTable& table = DeferredDefines();
	std::lock_guard guard(table.lock);
	// A second script state (tests, a restart) must not grow the table again.
	if (table.commonAdded)
		return;
	table.commonAdded = true;
	for (const uint64_t flag : {kKeyEnvMapOnly, kKeyCaptureCubemap, kKeySkyIS, kKeyDebugMode}) {
		const char* name = flag == kKeyEnvMapOnly       ? "ENVMAP_ONLY"
						   : flag == kKeyCaptureCubemap ? "CAPTURE_CUBEMAP"
						   : flag == kKeySkyIS          ? "SKY_IS"
														: "DEBUG_MODE";
		table.Add({name, {flag, 0}, {flag, 0}, nullptr});
	}
	// The match holds both the mode number and the debug flag, so a mode define applies only when
	// debugging is on and the number is equal.
	for (const DeferredDebugMode& mode : kDeferredDebugModes)
		table.Add({mode.name, {mode.mode << kKeyDebugModeShift | kKeyDebugMode, 0}, {kDebugModeMask, 0}, nullptr});
}

// Packs the settings into the bits the define table tests. With DeferFlags 2, ShadowPCFSize 1,
// cascades and ambient obscurance, and everything else off, the key is 0x20000000D: 2 above bit
// 32, then 1, 4 and 8.
uint64_t BuildVariantKey(bool hasCascades, bool hasAmbientObscurance)
{
	// The cast to eight bits stops a negative or large setting from spreading into the mode bits
	// above.
	uint64_t key = uint64_t(uint8_t(DeferFlags.m_value)) << 32;
	// A nonzero mode also turns on the debug flag, so scripts need not set that flag in DeferFlags
	// themselves.
	if (DeferMode.m_value != 0)
		key |= uint64_t(uint8_t(DeferMode.m_value)) << kKeyDebugModeShift | kKeyDebugMode;
	// The setting is an index, not a width: 2 selects PCF_SIZE 5. Values 0 to 3 stay within the
	// two bits of that field.
	key |= uint64_t(uint16_t(ShadowPCFSize.m_value));
	if (LightShadows.m_value != 0)
		key |= kKeyLightShadow;
	if (hasCascades)
		key |= kKeyShadow;
	if (hasAmbientObscurance)
		key |= kKeySao;
	if (EnableSubsurfaceScattering.m_value != 0)
		key |= kKeySss;
	return key;
}

// --- Shared meshes ----------------------------------------------------------------------------

void BuildQuadMesh(std::vector<float>& vertices, std::vector<uint16_t>& indices)
{
	// Four corners from -1 to 1 with z at 1, as two triangles that share the edge between vertices
	// 1 and 2 and wind the same way.
	vertices = {-1, -1, 1, -1, 1, 1, 1, -1, 1, 1, 1, 1};
	indices = {0, 2, 1, 3, 1, 2};
}

// Builds a sphere from two poles and nine rings of 20 vertices: 182 vertices and 1080 indices,
// well within 16 bits.
void BuildSphereMesh(std::vector<float>& vertices, std::vector<uint16_t>& indices)
{
	constexpr int kRings = 9, kSegments = 20;
	// Comes to about 1.025. Vertices lie at this radius instead of 1 so that the flat triangles
	// stay outside the unit sphere rather than cutting into it.
	const double d = 1.0 / std::cos(0.22214416);
	vertices.clear();
	indices.clear();
	// Normalizes the direction before scaling, so callers may pass any nonzero vector.
	auto push = [&](double x, double y, double z) {
		const double length = std::sqrt(x * x + y * y + z * z);
		vertices.push_back(float(x / length * d));
		vertices.push_back(float(y / length * d));
		vertices.push_back(float(z / length * d));
	};
	// The poles have to be pushed first: the index code below counts on them being vertices 0 and
	// 1, with the rings starting at 2.
	push(0, 0, 1);
	push(0, 0, -1);
	for (int k = 1; k <= kRings; ++k) {
		const double theta = k * std::numbers::pi / 10;
		for (int j = 0; j < kSegments; ++j) {
			const double phi = j * std::numbers::pi / 10;
			push(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
		}
	}
	// The remainder closes each ring: ring(1, 20) is vertex 2 again, the same as ring(1, 0). The
	// last vertex is ring(9, 19), number 181.
	auto ring = [](int k, int j) { return uint16_t(2 + (k - 1) * kSegments + j % kSegments); };
	for (int j = 0; j < kSegments; ++j)
		indices.insert(indices.end(), {0, ring(1, j), ring(1, j + 1)});
	for (int k = 1; k < kRings; ++k)
		for (int j = 0; j < kSegments; ++j)
			indices.insert(indices.end(), {ring(k, j), ring(k + 1, j), ring(k + 1, j + 1), ring(k, j),
										   ring(k + 1, j + 1), ring(k, j + 1)});
	// The pole stands in the middle here, unlike in the top cap, so that these triangles also face
	// outward.
	for (int j = 0; j < kSegments; ++j)
		indices.insert(indices.end(), {ring(kRings, j), 1, ring(kRings, j + 1)});
}

uint32_t HelperMeshIndexCount(int mesh)
{
	return mesh >= 0 && mesh < kHelperMeshCount ? DeferredData().meshes[mesh].indexCount : 0;
}

// Binds the mesh's own buffers but sets no program or targets; the caller has to do that on the
// pass first. A null pass or an unknown mesh draws nothing.
void DrawHelperMesh(TGraphicsPass* pass, int mesh, int instances)
{
	if (!pass || mesh < 0 || mesh >= kHelperMeshCount)
		return;
	const DeferredHelperMesh& helper = DeferredData().meshes[mesh];
	pass->SetVertexBuffer(0, helper.vertices.get(), 12, 0);
	pass->SetIndexBuffer(helper.indices.get(), MOR::fmt_uint16_c1);
	pass->DrawIndexed(helper.indexCount, 0, 0, uint32_t(instances), 0);
}

// --- Lifecycle ------------------------------------------------------------------------------------

ShaderCache* ProgramCache()
{
	// The engine's cache comes first and the device's is the fallback. The result can be null,
	// which DeferredProgram checks for.
	RenderEngine* engine = g_RenderEngine.load();
	if (engine && engine->m_shaderCache)
		return engine->m_shaderCache.get();
	RenderDevice* device = DeferredDevice();
	return device ? device->m_shaderCache : nullptr;
}

void Init(TSubmissionQueue& queue)
{
	DeferredState& state = DeferredData();
	std::vector<float> vertices;
	std::vector<uint16_t> indices;
	BuildQuadMesh(vertices, indices);
	CreateHelperMesh(queue, state.meshes[HelperMeshQuad], vertices, indices);
	BuildSphereMesh(vertices, indices);
	CreateHelperMesh(queue, state.meshes[HelperMeshSphere], vertices, indices);

	// The sum fixes the buffer's size for good. Features therefore have to be registered before
	// Init, and their block sizes must not change afterwards, because Record lays the blocks out
	// with the same sizes.
	uint32_t size = 0;
	for (FeatureBase* feature : Features())
		size += uint32_t(feature->GetConstantsSize());
	if (RenderDevice* device = DeferredDevice()) {
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = GFXResourceFlagUsageCBV;
		desc.m_extent[0] = size;
		state.sharedConstants = device->CreateResource(desc);
	}
	ScreenSpaceReflections::CreatePrograms();
	SAOCreatePrograms();
	state.depthPyramidProgram = HiZProgram(ProgramCache());
	// Runs last, so features find the shared buffer and the programs already requested.
	for (FeatureBase* feature : Features())
		feature->OnInit();
}

// Features and the screen-space effects are updated on every call; only the G-buffers depend on
// the size having changed.
void Update(bool sizeChanged)
{
	for (FeatureBase* feature : Features())
		feature->OnUpdate();
	ScreenSpaceReflections::UpdateTextures(sizeChanged);
	SAOUpdateResources(sizeChanged);
	UpdateHiZBuffer(sizeChanged);
	if (!sizeChanged)
		return;
	RenderEngine* engine = g_RenderEngine.load();
	RenderDevice* device = DeferredDevice();
	if (!engine || !device)
		return;
	DeferredState& state = DeferredData();
	for (int i = 0; i < kGBufferCount; ++i) {
		GFXResourceDesc desc;
		desc.Init(kResourceTexture2D);
		desc.m_flags = GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV;
		desc.m_format = kGBufferFormats[i];
		desc.m_extent[0] = uint32_t(engine->m_renderWidth);
		desc.m_extent[1] = uint32_t(engine->m_renderHeight);
		*desc.MipCount() = 1;
		// Each new texture replaces the old one in three places: here, in the scene inputs and in
		// the post-process graph. Missing one would leave a reader with a texture of the old size.
		state.gBuffers[i] = device->CreateResource(desc);
		g_SceneInputs.m_gBuffer[i] = state.gBuffers[i];
		PostProcess::SetExternalRegister(MOR::StrID(kGBufferRegisters[i]), true, false, state.gBuffers[i]);
	}
}

// Records the frame in dependency order: geometry into the G-buffers, work on the depth, features
// and their constants, then lighting. Without an engine, a main view or a graph it records
// nothing.
void Record(TSubmissionQueue& queue, TMainScene& scene)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine || !engine->m_mainView || !queue.m_graph)
		return;
	DeferredState& state = DeferredData();
	TMainView& view = *engine->m_mainView;
	GFXResource* lit = DeferredLitTarget(*engine);

	if (ClearAllRenderTargets.m_value)
		for (int i : {GBufferNormal, GBufferRM, GBufferGeometryNormal})
			AddClear(queue, state.gBuffers[i].get());
	// The base colour is cleared every frame; the other three only when the setting asks for it.
	AddClear(queue, state.gBuffers[GBufferBaseColor].get());

	// By default the order is deferred objects, billboards, terrain. With RenderTerrainFirst it
	// becomes terrain, deferred objects, billboards.
	const int32_t order[3] = {RenderTerrainFirst.m_value ? TMainScene::kTerrainQueue : TMainScene::kDeferredQueue,
							  RenderTerrainFirst.m_value ? TMainScene::kDeferredQueue : TMainScene::kBillboardQueue,
							  RenderTerrainFirst.m_value ? TMainScene::kBillboardQueue : TMainScene::kTerrainQueue};
	for (int32_t index : order)
		AddRecordedPasses(queue, scene.queues[index]);
	// Decals follow all three queues, so the surfaces they go over have already been drawn.
	if (const TRenderQueue* decals = scene.queues[TMainScene::kDecalQueue]; decals && !decals->items.empty())
		AddRecordedPasses(queue, decals);

	// The first precise-selection read-back sees the opaque G-buffer pass.
	if (scene.flags & kScenePreciseSelection)
		g_FrameFeatures.m_readPreciseSelection(queue);

	// The rain wets the ground in the G-buffer before anything reads it;
	// then the depth processing: the pyramid, ambient obscurance, the depth
	// analysis with the sun shadow constants, and the light shadows.
	g_FrameFeatures.m_drawRainWetGround(queue, scene);
	const uint8_t depthQueue = uint8_t(DepthBufferQueue.m_value << 6);
	AddHiZPass(&queue, view, depthQueue);
	SAOAddPasses(queue, scene);
	AddSunShadowPasses(queue, view, depthQueue);
	g_FrameFeatures.m_addLightShadowPasses(queue);

	// Comes before the constants are filled, so values a feature works out while recording can
	// still go into its block.
	for (FeatureBase* feature : Features())
		feature->OnRecord(queue, view);

	if (state.sharedConstants) {
		MOR::RCPtr<TUploadPass> upload(static_cast<TUploadPass*>(queue.m_graph->CreateUploadPass(kQueueGraphics)));
		void* mapped = nullptr;
		const uint32_t size = uint32_t(state.sharedConstants->m_desc.BufferSize());
		if (SUCCEEDED(upload->BeginBufferUpload(state.sharedConstants.get(), 6, 0, size, &mapped)) && mapped) {
			// Each feature writes at the running offset, which then moves on by its declared size.
			// A feature that wrote more than it declares would overwrite the next block.
			auto* at = static_cast<uint8_t*>(mapped);
			for (FeatureBase* feature : Features()) {
				feature->FillConstants(scene, at);
				at += feature->GetConstantsSize();
			}
			upload->EndUpload();
		}
		queue.AddPass(MOR::RCPtr<TRenderPass>(upload.get()));
	} else {
		// Without a device buffer the blocks go nowhere, but the main
		// feature still builds the frame's variant key.
		size_t size = 0;
		for (FeatureBase* feature : Features())
			size += size_t(feature->GetConstantsSize());
		std::vector<uint8_t> scratch(size);
		uint8_t* at = scratch.data();
		for (FeatureBase* feature : Features()) {
			feature->FillConstants(scene, at);
			at += feature->GetConstantsSize();
		}
	}

	// Before the renderer's late start-up made the shared quad there is
	// nothing to light with: the lit target is cleared rather than left
	// holding what its memory held.
	if (ClearAllRenderTargets.m_value || !state.meshes[HelperMeshQuad].indexCount)
		AddClear(queue, lit);
	if (!state.meshes[HelperMeshQuad].indexCount)
		return;

	MOR::RCPtr<TGraphicsPass> pass(static_cast<TGraphicsPass*>(queue.m_graph->CreateGraphicsPass()));
	TRenderTargetBinding target;
	target.m_resource = lit;
	TDepthStencilViewDesc depth;
	depth.m_resource = engine->m_depth;
	// The shading also samples this depth texture through slot 5 of its table, so the pass may
	// test against it but not write it.
	depth.m_readOnly = 1;
	pass->SetTargets(pass->AddDepthStencil(depth), pass->AddRenderTargets(&target, 1));
	const int32_t* rect = view.viewRect;
	pass->SetViewport(TBox{rect[0], rect[1], rect[2], rect[3], rect[4], rect[5]}, 0.0f, 1.0f);
	// Has to follow the filling of the constants above, which sets this frame's VariantKey;
	// earlier it would pick the previous frame's variant.
	UpdatePrograms();
	BindShadingInputs(pass.get(), *engine, view);
	// Sky and shading both draw the full quad into the same target with the same inputs; only the
	// program changes between them.
	pass->SetProgram(state.skyProgram);
	DrawHelperMesh(pass.get(), HelperMeshQuad, 1);
	pass->SetProgram(state.shadingProgram);
	DrawHelperMesh(pass.get(), HelperMeshQuad, 1);
	// The scattering materials' diffuse light goes to a texture of its own,
	// which is blurred and added back after the pass.
	SubsurfaceScattering& scattering = GetSubsurfaceScattering();
	if (scattering.m_diffuseTexture) {
		// The lighting pass joins the queue only further down, so this clear is queued ahead of
		// it, although the draws above are already recorded in the pass.
		AddClear(queue, scattering.m_diffuseTexture.get());
		TRenderTargetBinding diffuse;
		diffuse.m_resource = scattering.m_diffuseTexture;
		pass->SetTargets(pass->AddDepthStencil(depth), pass->AddRenderTargets(&diffuse, 1));
		// New targets take the viewport anew.
		pass->SetViewport(TBox{rect[0], rect[1], rect[2], rect[3], rect[4], rect[5]}, 0.0f, 1.0f);
		// The inputs bound earlier remain in force; only the targets, the viewport and the program
		// differ from the shading draw.
		pass->SetProgram(state.subsurfaceProgram);
		DrawHelperMesh(pass.get(), HelperMeshQuad, 1);
	}
	queue.AddPass(MOR::RCPtr<TRenderPass>(pass.get()));
	if (scattering.m_kernelBuffer) {
		GFXResource* diffuse = scattering.m_diffuseTexture.get();
		GFXResource* blur = scattering.m_blurTexture.get();
		AddClear(queue, blur);
		// Blurs along x into the second texture, then along y back into the first, so the
		// composition finds the fully blurred light in the diffuse texture. Swapping the textures
		// in either call would break that chain.
		scattering.RecordBlur(queue, scene, {1, 0}, diffuse, blur, engine->m_depth.get());
		scattering.RecordBlur(queue, scene, {0, 1}, blur, diffuse, engine->m_depth.get());
		scattering.RecordComposition(queue, lit, engine->m_depth.get());
	}
}

// Drops what Init and Update made but leaves features and defines registered, so Init can run
// again. The empty meshes also make Record stop before lighting.
void Shutdown()
{
	DeferredState& state = DeferredData();
	ReleaseHiZBuffer();
	SAOReleaseResources();
	ScreenSpaceReflections::Release();
	for (DeferredHelperMesh& mesh : state.meshes)
		mesh = {};
	state.skyProgram = state.shadingProgram = state.subsurfaceProgram = state.depthPyramidProgram = nullptr;
	// Update published the G-buffers; the post-process graph outlives the
	// device, so it must not keep them.
	for (int i = 0; i < kGBufferCount; ++i) {
		state.gBuffers[i].reset();
		g_SceneInputs.m_gBuffer[i].reset();
		PostProcess::SetExternalRegister(MOR::StrID(kGBufferRegisters[i]), true, false, {});
	}
	state.sharedConstants.reset();
}

// An index out of range gives null, as does a G-buffer that Update has not made yet. The pointer
// is borrowed, and the next size change replaces the texture behind it.
GFXResource* GetGBuffer(int index)
{
	return index >= 0 && index < kGBufferCount ? DeferredData().gBuffers[index].get() : nullptr;
}

GFXResource* SharedConstants()
{
	return DeferredData().sharedConstants.get();
}

} // namespace Deferred

// Pushes a table with each string as a key and true as its value, so scripts can test membership
// directly. It empties the caller's set, and returns 1 so that a script function can pass it on as
// its result count.
int LuaPushStringSet(lua_State* L, std::set<std::string>& strings)
{
	lua_createtable(L, 0, int(strings.size()));
	for (const std::string& text : strings) {
		lua_pushlstring(L, text.data(), text.size());
		lua_pushboolean(L, 1);
		lua_rawset(L, -3);
	}
	strings.clear();
	return 1;
}

} // namespace BT
