// The material functions of "luaBTEngine": the editable properties and their
// values, texture-map replacement, sub-material counts, saving and resaving
// the material files, the textures loaded materials use, and the deposition
// material lookup of the render objects.
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "BT/debug/luaBTEngine.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/reMaterial.h"
#include "BT/shaders/reMaterialDesc.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crWildcard.h"
#include "MOR/fs/fsPath.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"

namespace BT {

namespace {

// Handed to the script as SetMaterialProperties' return value and not sent to the error report.
constexpr char kNoSuchMaterial[] = "no such material";
// Goes to the error report, unlike the text above.
constexpr char kMaterialNotFound[] = "mat";

// The one is widened to 64 bits before the shift, because the table uses bits up to 60, beyond an
// int. n must lie between 0 and 63.
constexpr uint64_t MtlBit(int n) { return uint64_t(1) << n; }

// The material of a name through the renderer's manager, loaded on this
// thread when it is not yet; empty without a renderer or for an empty name.
MOR::TResourceReference<Material> RequestScriptMaterial(const VEX::LuaText& name)
{
	// The same empty reference stands for every failure, so callers test Get() alone. A caller
	// must keep the returned reference while it uses the material behind it, since the plain
	// pointers taken from it hold nothing.
	MOR::TResourceReference<Material> material;
	IMaterialManager* manager = g_MaterialManager.load();
	if (manager && name.length > 0)
		manager->RequestMaterial(material, std::string(name.text, name.length).c_str(), false);
	return material;
}

// --- The property table ------------------------------------------------------------------

// A description value: an integer, the float 0.0, false or a text.
struct PropertyDefault {
	// Decides which of the other two fields counts: 'i' uses number and 's' uses text, while 'f'
	// and 'b' use neither and stand for the fixed values 0.0 and false.
	char kind; // 'i', 'f', 'b', 's'
	int32_t number;
	const char* text;
};
constexpr PropertyDefault MtlInt(int32_t n) { return {'i', n, nullptr}; }
constexpr PropertyDefault kMtlFloatZero{'f', 0, nullptr};
constexpr PropertyDefault kMtlFalse{'b', 0, nullptr};
constexpr PropertyDefault MtlText(const char* text) { return {'s', 0, text}; }

using PushProperty = void (*)(lua_State* L, const Material& m);

// One row serves both script tables: type, field and value go into the descriptions, and push
// reads the live value from a material. The type is a label for the script and converts nothing
// here, and the value is only described, not applied to a material. push must leave exactly one
// value on the stack, nil included, because a lua_setfield follows it.
struct MaterialProperty {
	const char* field;
	const char* type;
	PropertyDefault value;
	PushProperty push;
};

// The table's shader flags all come from the first word of m_shaderFlags; the render flags are a
// separate field.
uint64_t MtlFlags(const Material& m) { return m.m_shaderFlags[0]; }

void PushMtlTexturePath(lua_State* L, const Material& m, ETextureSlot slot)
{
	MOR::ResourceEntry* entry = m.m_textures[size_t(slot)].GetEntry();
	// A slot without an entry and one whose entry holds no resource both give an empty text, so a
	// map property in the values table is a string and never nil.
	const std::string path = entry && entry->GetResource() ? MakeTexturePath(*entry) : std::string();
	lua_pushlstring(L, path.data(), path.size());
}

// 0 for the first texture-coordinate set's bit, 1 for the second's, else -1.
void PushMtlChannel(lua_State* L, const Material& m, uint64_t first, uint64_t second)
{
	// The first set wins when both bits are on. For ColorizationMapChannel 0x10 gives 0, 0x200
	// gives 1, 0x210 gives 0 and neither gives -1. A second mask of 0 matches nothing, so a map
	// with one possible set, such as NormalMap, gives only 0 or -1.
	lua_pushinteger(L, (MtlFlags(m) & first) ? 0 : (MtlFlags(m) & second) ? 1 : -1);
}

// The name at index of a name table; nil past its end.
template <size_t N>
void PushMtlName(lua_State* L, const char* const (&names)[N], int64_t index)
{
	// N comes from the array itself, so a longer name table widens the range without a change
	// here. The sign is tested before the cast to unsigned.
	if (index >= 0 && uint64_t(index) < N)
		lua_pushstring(L, names[index]);
	else
		lua_pushnil(L);
}

// Pushes the masked bit and not 0 or 1: 0x10000 arrives in the script as 65536. Scripts have to
// compare with 0, since 0 counts as true in Lua. The 64-bit value keeps 0x80000000 positive.
void PushMtlFlag(lua_State* L, const Material& m, uint64_t bit) { lua_pushinteger(L, lua_Integer(MtlFlags(m) & bit)); }
void PushMtlRender(lua_State* L, const Material& m, uint32_t bit) { lua_pushinteger(L, m.m_renderFlags & bit); }
// The shift binds tighter than the mask, so this gives 0 or 1: with bit 18 set the result is 1,
// where PushMtlRender with the same bit would give 262144.
void PushMtlRenderBit(lua_State* L, const Material& m, int n) { lua_pushinteger(L, m.m_renderFlags >> n & 1); }

// Variadic because the expressions contain commas, which would otherwise split them into several
// arguments. The lambda captures nothing, so it converts to the plain function pointer that
// PushProperty is; L and m are the names a row's expression can use.
#define MATERIAL_VALUE(...) [](lua_State* L, const Material& m) { __VA_ARGS__; }

// Row order is the order of the description array; the values table is keyed by field, so fields
// must be unique. Several rows decode packed bits: ShadowBias takes bits 48 to 50 as an index into
// its names, Deposition takes bits 1 and 2 of the render flags, so flags of 6 give 3, and Colors
// takes bits 37 and 38. AlphaTestValue reads as 0 unless its flag is set, whatever value the
// material stores.
const MaterialProperty kMaterialProperties[] = {
	{"NormalMap", "std::string", kMtlFalse, MATERIAL_VALUE(PushMtlTexturePath(L, m, mapNormal))},
	{"NormalMapChannel", "int", MtlInt(-1), MATERIAL_VALUE(PushMtlChannel(L, m, 0x2, 0))},
	{"ColorizationMap", "std::string", kMtlFalse, MATERIAL_VALUE(PushMtlTexturePath(L, m, mapColorization))},
	{"ColorizationMapChannel", "int", MtlInt(-1), MATERIAL_VALUE(PushMtlChannel(L, m, 0x10, 0x200))},
	{"AOMap", "std::string", kMtlFalse, MATERIAL_VALUE(PushMtlTexturePath(L, m, mapAO))},
	{"AOMapChannel", "int", MtlInt(-1), MATERIAL_VALUE(PushMtlChannel(L, m, 0x8, 0x80))},
	{"SIMap", "std::string", kMtlFalse, MATERIAL_VALUE(PushMtlTexturePath(L, m, mapSI))},
	{"SIMapChannel", "int", MtlInt(-1), MATERIAL_VALUE(PushMtlChannel(L, m, 0x20, 0x100))},
	{"SpecialMap", "std::string", kMtlFalse, MATERIAL_VALUE(PushMtlTexturePath(L, m, mapSpecial))},
	{"SpecialMapChannel", "int", MtlInt(-1), MATERIAL_VALUE(PushMtlChannel(L, m, 0x40, 0x400))},
	{"BaseColorMap", "std::string", kMtlFalse, MATERIAL_VALUE(PushMtlTexturePath(L, m, mapBaseColor))},
	{"BaseColorMapChannel", "int", MtlInt(-1), MATERIAL_VALUE(PushMtlChannel(L, m, 0x1, 0))},
	{"RMMap", "std::string", kMtlFalse, MATERIAL_VALUE(PushMtlTexturePath(L, m, mapRM))},
	{"RMMapChannel", "int", MtlInt(-1), MATERIAL_VALUE(PushMtlChannel(L, m, 0x4, 0))},
	{"Shader", "std::string", MtlText(""),
	 MATERIAL_VALUE(m.m_shader.IsEmpty() ? lua_pushnil(L) : (void)lua_pushstring(L, m.m_shader.Text()))},
	{"Opacity", "int", MtlInt(100), MATERIAL_VALUE(lua_pushinteger(L, m.m_opacity))},
	{"ViewDependentOpacity", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x10000))},
	{"VertexNoise", "std::string", MtlInt(0), MATERIAL_VALUE(PushMtlName(L, kVertexNoiseNames, m.m_vertexNoise))},
	{"CastShadow", "int", MtlInt(1), MATERIAL_VALUE(PushMtlRender(L, m, rfCastShadow))},
	{"ReceiveShadow", "int", MtlInt(1), MATERIAL_VALUE(PushMtlRender(L, m, rfReceiveShadow))},
	{"SpecialType", "std::string", MtlInt(0), MATERIAL_VALUE(PushMtlName(L, kSpecialTypeNames, m.m_specialType))},
	{"ShadowBias", "std::string", MtlInt(2), MATERIAL_VALUE(PushMtlName(L, kShadowBiasNames, int64_t(MtlFlags(m) >> 48 & 7)))},
	{"AlphaTestValue", "int", MtlInt(0),
	 MATERIAL_VALUE(lua_pushinteger(L, (MtlFlags(m) & 0x20000) ? m.m_alphaTestValue : 0))},
	{"TwoSidedShading", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x8000))},
	{"DisableTwoSidedNormals", "int", MtlInt(0), MATERIAL_VALUE(PushMtlRenderBit(L, m, 18))},
	{"TerrainDistortedBlendNormals", "int", MtlInt(-1), MATERIAL_VALUE(PushMtlRenderBit(L, m, 19))},
	{"Translucency", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x800000))},
	{"DepthWrite", "int", MtlInt(1), MATERIAL_VALUE(PushMtlRender(L, m, rfDepthWrite))},
	{"UOffset", "float", MtlInt(0), MATERIAL_VALUE(lua_pushnumber(L, m.m_uvOffset[0]))},
	{"VOffset", "float", MtlInt(0), MATERIAL_VALUE(lua_pushnumber(L, m.m_uvOffset[1]))},
	{"USize", "float", MtlInt(1), MATERIAL_VALUE(lua_pushnumber(L, m.m_uvSize[0]))},
	{"VSize", "float", MtlInt(1), MATERIAL_VALUE(lua_pushnumber(L, m.m_uvSize[1]))},
	{"BlendType", "std::string", MtlInt(0), MATERIAL_VALUE(PushMtlName(L, kBlendTypeNames, m.m_blendType))},
	{"Distortion", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x1000000))},
	{"DepthSoftness", "float", kMtlFloatZero, MATERIAL_VALUE(lua_pushnumber(L, m.m_depthSoftness))},
	{"AnimationFramesX", "int", MtlInt(1), MATERIAL_VALUE(lua_pushinteger(L, m.m_animationFrames[0]))},
	{"AnimationFramesY", "int", MtlInt(1), MATERIAL_VALUE(lua_pushinteger(L, m.m_animationFrames[1]))},
	{"AnimationTime", "int", MtlInt(0), MATERIAL_VALUE(lua_pushinteger(L, m.m_animationTime))},
	{"StretchFactor1", "float", MtlInt(1), MATERIAL_VALUE(lua_pushnumber(L, m.m_stretchFactors[0]))},
	{"StretchFactor2", "float", MtlInt(1), MATERIAL_VALUE(lua_pushnumber(L, m.m_stretchFactors[1]))},
	{"TerrainDistortedMesh", "int", MtlInt(0), MATERIAL_VALUE(lua_pushinteger(L, (MtlFlags(m) & MtlBit(60)) ? 256 : 0))},
	{"Deposition", "int", MtlInt(0), MATERIAL_VALUE(lua_pushinteger(L, m.m_renderFlags >> 1 & 3))},
	{"Terrain", "int", MtlInt(0), MATERIAL_VALUE((void)m; lua_pushinteger(L, 0))},
	{"VertexColorUsage0", "std::string", MtlInt(0), MATERIAL_VALUE(PushMtlName(L, kVertexColorUsageNames, m.m_vertexColorUsage[0]))},
	{"VertexColorUsage1", "std::string", MtlInt(0), MATERIAL_VALUE(PushMtlName(L, kVertexColorUsageNames, m.m_vertexColorUsage[1]))},
	{"VertexColorUsage2", "std::string", MtlInt(0), MATERIAL_VALUE(PushMtlName(L, kVertexColorUsageNames, m.m_vertexColorUsage[2]))},
	{"VertexColorUsage3", "std::string", MtlInt(0), MATERIAL_VALUE(PushMtlName(L, kVertexColorUsageNames, m.m_vertexColorUsage[3]))},
	{"TriplanarDecal", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x100000))},
	{"DoubleSidedDecal", "int", MtlInt(1), MATERIAL_VALUE(PushMtlRenderBit(L, m, 17))},
	{"BaseColorDecal", "int", MtlInt(1), MATERIAL_VALUE(PushMtlFlag(L, m, 0x40000000))},
	{"NormalMapDecal", "int", MtlInt(1), MATERIAL_VALUE(PushMtlFlag(L, m, 0x80000000))},
	{"RMDecal", "int", MtlInt(1), MATERIAL_VALUE(PushMtlFlag(L, m, MtlBit(32)))},
	{"SIDecal", "int", MtlInt(1), MATERIAL_VALUE(PushMtlFlag(L, m, MtlBit(33)))},
	{"SSS", "int", MtlInt(0), MATERIAL_VALUE(PushMtlRender(L, m, rfSSS))},
	{"Hair", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x40000))},
	{"NoDepthTestable", "int", MtlInt(0), MATERIAL_VALUE(PushMtlRender(L, m, rfNoDepthTest))},
	{"UIElement", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x8000000))},
	{"ProjectSpecific0", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x10000000))},
	{"DecalGroup", "std::string", MtlText("Default"), MATERIAL_VALUE(PushMtlName(L, kDecalGroupNames, m.m_decalGroup))},
	{"BlendMaterials", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, MtlBit(34)))},
	{"Colors", "int", MtlInt(0), MATERIAL_VALUE(lua_pushinteger(L, lua_Integer(MtlFlags(m) >> 37 & 3)))},
	{"UnitLighting", "int", MtlInt(0), MATERIAL_VALUE(PushMtlFlag(L, m, 0x10000000))},
};
static_assert(std::size(kMaterialProperties) == 62);

#undef MATERIAL_VALUE

// Answers a call without arguments, so it needs no material: an array counted from 1 in table
// order, with one small table for each property.
void PushPropertyDescriptions(lua_State* L)
{
	lua_createtable(L, int(std::size(kMaterialProperties)), 0);
	lua_Integer index = 0;
	for (const MaterialProperty& property : kMaterialProperties) {
		lua_createtable(L, 0, 3);
		lua_pushstring(L, property.type);
		lua_setfield(L, -2, "type");
		lua_pushstring(L, property.field);
		lua_setfield(L, -2, "field");
		switch (property.value.kind) {
		case 'i':
			lua_pushinteger(L, property.value.number);
			break;
		case 'f':
			lua_pushnumber(L, 0.0);
			break;
		case 'b':
			lua_pushboolean(L, 0);
			break;
		default:
			lua_pushstring(L, property.value.text);
		}
		lua_setfield(L, -2, "value");
		// Takes the finished element off the stack and stores it in the list below it. The index
		// is raised first, so the list starts at 1 as Lua's length operator and ipairs expect.
		lua_rawseti(L, -2, ++index);
	}
}

void PushPropertyValues(lua_State* L, const Material& material)
{
	lua_createtable(L, 0, int(std::size(kMaterialProperties)));
	for (const MaterialProperty& property : kMaterialProperties) {
		// When push leaves nil, lua_setfield creates no key, so an empty shader name or a name
		// index out of range shows up as an absent field.
		property.push(L, material);
		lua_setfield(L, -2, property.field);
	}
}

// The sub-material of index (0: the material itself); null when the index is
// out of range or its reference holds no material.
Material* SubMaterialAt(Material& material, int32_t index)
{
	// m_subMaterialCount leaves out the material itself, so an index equal to the count is still
	// valid: with a count of 2 the indices are 0, 1 and 2.
	if (index < 0 || index > material.m_subMaterialCount)
		return nullptr;
	return material.GetSubMaterial(index);
}

// The texture maps SetMaterialProperties replaces, by their fields.
constexpr const char* kSettableMaps[mapCount] = {"BaseColorMap", "RMMap",           "NormalMap", "AOMap",
												 "SIMap",        "ColorizationMap", "SpecialMap"};

// The loop counter picks both the field name and the texture slot, so kSettableMaps has to follow
// the order of ETextureSlot. Other fields of the table are ignored.
void SetTextureMaps(Material& material, const VEX::LuaTable& props)
{
	lua_State* L = props.L;
	for (int32_t slot = 0; slot < mapCount; ++slot) {
		lua_getfield(L, props.index, kSettableMaps[slot]);
		VEX::LuaText path;
		// A field that does not read as a text leaves its slot as it was, so a script can pass
		// only the maps it wants to change.
		if (VEX::LuaReadArg(L, -1, path) == nullptr) {
			// A path of another kind of resource names no texture.
			const std::string text(path.text, path.length);
			MOR::TResourceReference<TTexture> texture;
			MOR::TResourceReference<TTexture>::FromId(MOR::ResourceIDForReference<TTexture>(text.c_str()), texture);
			// The slot takes whatever FromId gave, so a reference left empty clears the map
			// instead of keeping the old one.
			material.m_textures[size_t(slot)] = std::move(texture);
		}
		// Pairs with lua_getfield whether or not the value was read, so the stack does not grow
		// from slot to slot.
		lua_pop(L, 1);
	}
}

// --- The deposition material lookup ------------------------------------------------------

struct DepositionLookup {
	// Taken exclusively by the script's rebuild and shared by FindDepositionMaterial, so lookups
	// from several frame tasks do not block one another.
	std::shared_mutex lock;
	// From a name's StrID value to its index in the terrain renderer's list; the names themselves
	// are not kept.
	MOR::FlatHashMap<uint32_t, int32_t> positions;
};

DepositionLookup& Depositions()
{
	// A local static is built on first use, and C++ guards that against threads arriving together,
	// so either function may come first.
	static DepositionLookup lookup;
	return lookup;
}

} // namespace

int l_GetMaterialProperties(lua_State* L)
{
	constexpr char kName[] = "BT::l_GetMaterialProperties";
	// Tested before the argument count, so without a material manager even the request for the
	// descriptions returns nothing.
	if (!g_MaterialManager.load())
		return 0;
	const int count = lua_gettop(L);
	if (count == 0) {
		PushPropertyDescriptions(L);
		return 1;
	}
	VEX::LuaArgsStatus status;
	VEX::LuaText name;
	int32_t sub = 0;
	// One argument leaves sub at 0, the material itself; two or more read the index as well.
	if (count == 1)
		VEX::LuaCheckArgs(status, L, name);
	else
		VEX::LuaCheckArgs(status, L, name, sub);
	if (!status.ok) {
		VEX::LuaReportArgError(L, kName, status.Text(), 1);
		lua_pushnil(L);
		return 1;
	}
	const MOR::TResourceReference<Material> material = RequestScriptMaterial(name);
	// target is a plain pointer, valid because the reference above lives to the end of the
	// function. An unknown name, an index out of range and an empty sub-material all return no
	// value and no report, while bad arguments return nil.
	Material* target = material.Get() ? SubMaterialAt(*material.Get(), sub) : nullptr;
	if (!target)
		return 0;
	PushPropertyValues(L, *target);
	return 1;
}

int l_SetMaterialProperties(lua_State* L)
{
	constexpr char kName[] = "BT::l_SetMaterialProperties";
	VEX::LuaArgsStatus status;
	VEX::LuaText name;
	int32_t sub = 0;
	VEX::LuaTable props;
	// Exactly two arguments mean the material itself; any other count is read as name, index and
	// properties.
	const bool whole = lua_gettop(L) == 2;
	if (whole)
		VEX::LuaCheckArgs(status, L, name, props);
	else
		VEX::LuaCheckArgs(status, L, name, sub, props);
	if (!status.ok) {
		VEX::LuaReportArgError(L, kName, status.Text(), 1);
		lua_pushnil(L);
		return 1;
	}
	const MOR::TResourceReference<Material> material = RequestScriptMaterial(name);
	Material* found = material.Get();
	// Only the two-argument form answers an unknown name with the text; the form with an index
	// returns no value.
	if (!found && whole) {
		lua_pushstring(L, kNoSuchMaterial);
		return 1;
	}
	// found is tested before its count is read. The range is checked here and not through
	// SubMaterialAt, because the two cases answer differently: an index out of range returns
	// nothing, an empty sub-material returns the text.
	if (!found || sub < 0 || sub > found->m_subMaterialCount)
		return 0;
	Material* target = found->GetSubMaterial(sub);
	if (!target) {
		lua_pushstring(L, kNoSuchMaterial);
		return 1;
	}
	// Changes the loaded material in place, so other holders of the same material see the new
	// maps.
	SetTextureMaps(*target, props);
	return 0;
}

int l_GetNumSubMaterials(lua_State* L)
{
	constexpr char kName[] = "BT::l_GetNumSubMaterials";
	VEX::LuaArgsStatus status;
	VEX::LuaText name;
	VEX::LuaCheckArgs(status, L, name);
	if (!status.ok) {
		VEX::LuaReportArgError(L, kName, status.Text(), 1);
		return 0;
	}
	const MOR::TResourceReference<Material> material = RequestScriptMaterial(name);
	if (!material.Get()) {
		VEX::LuaReportArgError(L, kName, kMaterialNotFound, 1);
		// An unknown name is reported and still returns 0, a count no existing material has; bad
		// arguments return no value.
		lua_pushinteger(L, 0);
		return 1;
	}
	// The material itself counts as one, so a plain material gives 1 and the valid indices run
	// from 0 to the result minus 1. The count is widened before the addition.
	lua_pushinteger(L, lua_Integer(material.Get()->m_subMaterialCount) + 1);
	return 1;
}

int l_IsMultiMaterial(lua_State* L)
{
	constexpr char kName[] = "BT::l_IsMultiMaterial";
	VEX::LuaArgsStatus status;
	VEX::LuaText name;
	VEX::LuaCheckArgs(status, L, name);
	if (!status.ok) {
		VEX::LuaReportArgError(L, kName, status.Text(), 1);
		return 0;
	}
	const MOR::TResourceReference<Material> material = RequestScriptMaterial(name);
	if (!material.Get()) {
		VEX::LuaReportArgError(L, kName, kMaterialNotFound, 1);
		// An unknown name returns no value instead of false, so a script can tell it from a plain
		// material.
		return 0;
	}
	lua_pushboolean(L, material.Get()->m_subMaterialCount != 0);
	return 1;
}

int l_SaveMaterials(lua_State*)
{
	if (IMaterialManager* manager = g_MaterialManager.load())
		manager->SaveAll(0);
	return 0;
}

int l_ResaveMaterialsXML(lua_State* L)
{
	std::vector<std::string> listed;
	// A non-zero result means the folder could not be listed; the script then gets no values
	// instead of two zeros.
	if (FS::ListFolder(&listed, "Materials"))
		return 0;
	std::vector<std::string> paths;
	for (std::string& path : listed) {
		const size_t slash = path.rfind('/');
		// The pattern is matched against the file name alone: for "Materials/Rock.mtl" the last
		// slash is at 9 and "Rock.mtl" is tested. A path without a slash is tested whole.
		if (MOR::MatchWildcard("*.mtl", path.c_str() + (slash == std::string::npos ? 0 : slash + 1)))
			paths.push_back(std::move(path));
	}
	const lua_Integer found = lua_Integer(paths.size());
	lua_Integer written = 0;
	for (const std::string& path : paths) {
		// Made anew for each file, so nothing read from one material is carried into the next.
		MaterialDesc desc;
		// A non-zero result ends the whole run, not just this file, and the files after it stay
		// untouched. If the fourth of ten files cannot be read, the script gets 3 and 10.
		if (ReadMaterialsXML(desc, path.c_str()))
			break;
		WriteMaterialsXML(desc, path.c_str());
		++written;
	}
	lua_pushinteger(L, written);
	lua_pushinteger(L, found);
	return 2;
}

int l_CollectMtlReferencedTextures(lua_State* L)
{
	lua_newtable(L);
	// The absolute index stays right inside the callback, where a value has been pushed above the
	// table.
	const int result = lua_gettop(L);
	// The loaded materials are held first and walked after: the walk reads
	// texture metadata, which takes the entry table's lock again.
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	const MOR::StrID materialType(Material::kResourceTypeName);
	std::vector<MOR::TResourceReference<>> materials;
	manager.ForEachEntry([&](MOR::ResourceEntry& entry) {
		MOR::IResource* resource = entry.GetResource();
		// An entry without a loaded resource has no loader and is passed over, so this function
		// loads no material.
		const MOR::IResourceTypeLoader* loader = resource ? resource->GetTypeLoader() : nullptr;
		if (loader && loader->GetTypeId() == materialType)
			materials.push_back(MOR::TResourceReference<>::FromEntry(&entry));
	});
	const MOR::StrID textureType("TextureResource");
	for (const MOR::TResourceReference<>& material : materials) {
		MOR::ForEachResourceDependency(material, [&](const MOR::TResourceReference<>& dependency, bool) {
			MOR::IResource* resource = dependency.Get();
			const MOR::IResourceTypeLoader* loader = resource ? resource->GetTypeLoader() : nullptr;
			if (!loader || loader->GetTypeId() != textureType)
				return 1;
			const std::string path = MakeTexturePath(*dependency.GetEntry());
			const size_t slash = path.rfind('/');
			// A texture without a path adds no key.
			if (!path.empty()) {
				lua_pushboolean(L, 1);
				// The table is a set keyed by file name without its folder, so a texture used by
				// several materials appears once, and so do two textures of the same name in
				// different folders.
				lua_setfield(L, result, path.c_str() + (slash == std::string::npos ? 0 : slash + 1));
			}
			return 2;
		});
	}
	return 1;
}

int l_UpdateDepositionMaterialLUT(lua_State*)
{
	DepositionLookup& lookup = Depositions();
	// Held from the clearing to the last entry, so a reader finds either the old list or the new
	// one and never a half-filled map.
	std::unique_lock guard(lookup.lock);
	lookup.positions.Clear();
	const std::vector<std::string>& names = g_TerrainRenderer.m_loadedMaterials;
	// Emplace yields the value already stored under a repeated name, and the assignment then
	// overwrites it. For the list Sand, Rock, Sand the map holds Rock at 1 and Sand at 2.
	for (size_t i = 0; i < names.size(); ++i)
		*lookup.positions.Emplace(MOR::StrID(names[i].c_str()).m_id, int32_t(i)).first = int32_t(i);
	return 0;
}

int32_t FindDepositionMaterial(MOR::StrID name)
{
	DepositionLookup& lookup = Depositions();
	std::shared_lock guard(lookup.lock);
	const int32_t* position = lookup.positions.Find(name.m_id);
	// The position is copied out while the lock is still held; the pointer itself must not leave
	// the function, because the next rebuild clears the map.
	return position ? *position : -1;
}

} // namespace BT
