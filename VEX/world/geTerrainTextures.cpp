// The terrain texture table and its script functions.
#include "VEX/world/geTerrainTextures.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/crFlatHashMap.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/world/geTerrain.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <vector>

namespace VEX {

namespace {

using SurfaceRemap = MOR::FlatHashMap<int32_t, int32_t>;

// Keeps the terrain types that scripts load and answers lookups by the type value stored in the
// map. TerrainTexturesLoad fills m_table and an identity m_remap of the same size; GetType and
// FindIndexByName then go through m_remap, so scripts can redirect a value without changing the
// map. Named surface remaps are kept apart from this, with at most one active, and
// RemapSurfaceType applies that one to painted types. All of it lives in the single object that
// State returns.
struct TextureState {
	std::vector<TerrainType> m_table = std::vector<TerrainType>(64);
	std::vector<int32_t> m_remap; // created by the first load
	bool m_loaded = false;
	std::unordered_map<std::string, SurfaceRemap> m_surfaceRemaps;
	// Points into m_surfaceRemaps. Elements of an unordered_map keep their address when others are
	// added, and storing a remap again under the active name changes the one in use.
	const SurfaceRemap* m_activeSurfaceRemap = nullptr;
};

TextureState& State()
{
	static TextureState state;
	return state;
}

bool SameName(std::string_view a, std::string_view b)
{
	return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
			   const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
			   return lower(x) == lower(y);
		   });
}

// A number as a 64-bit integer: integers as they are, floats rounded down
// when they fit; anything else is 0.
int64_t NumberAsInteger(lua_State* L, int index)
{
	if (lua_type(L, index) != LUA_TNUMBER)
		return 0;
	if (lua_isinteger(L, index))
		return lua_tointeger(L, index);
	const double v = std::floor(lua_tonumber(L, index));
	// 2^63 itself does not fit, so the upper bound is exclusive; NaN fails both comparisons and
	// gives 0.
	return v >= -9223372036854775808.0 && v < 9223372036854775808.0 ? int64_t(v) : 0;
}

int64_t IntegerField(lua_State* L, int table, const char* key)
{
	lua_getfield(L, table, key);
	const int64_t v = NumberAsInteger(L, -1);
	lua_pop(L, 1);
	return v;
}

float ThousandthsField(lua_State* L, int table, const char* key)
{
	// Rounded down before scaling: 1500.7 reads as 1500 and gives 1.5.
	return float(IntegerField(L, table, key)) * 0.001f;
}

int32_t Int32Field(lua_State* L, int table, const char* key)
{
	return int32_t(std::clamp<int64_t>(IntegerField(L, table, key), INT32_MIN, INT32_MAX));
}

bool TrueField(lua_State* L, int table, const char* key)
{
	lua_getfield(L, table, key);
	// Only the boolean true counts; the number 1, a string or a missing key gives false.
	const bool v = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
	lua_pop(L, 1);
	return v;
}

std::string StringField(lua_State* L, int table, const char* key)
{
	lua_getfield(L, table, key);
	std::string v;
	if (lua_type(L, -1) == LUA_TSTRING) {
		size_t n = 0;
		const char* s = lua_tolstring(L, -1, &n);
		// Copied before the pop, after which Lua may free the string.
		v.assign(s, n);
	}
	lua_pop(L, 1);
	return v;
}

// The packed colour of a definition from the scripts' EnvColorizedTerrainColor:
// a failed call, or a result that is no number, gives 0 (black).
int64_t DefinitionColor(lua_State* L, int definition)
{
	const int top = lua_gettop(L);
	int64_t color = 0;
	if (lua_getglobal(L, "EnvColorizedTerrainColor") == LUA_TFUNCTION) {
		lua_pushcfunction(L, LuaProcallErrorHandler);
		// Moves the handler below the function, to top + 1, where lua_pcall is told to find it.
		lua_insert(L, -2);
		// definition must be an absolute stack index, because the handler and the function were
		// pushed since the caller passed it.
		lua_pushvalue(L, definition);
		if (lua_pcall(L, 1, 1, top + 1) == LUA_OK) {
			// A numeric string counts as its number (pushed by the conversion).
			if (lua_type(L, -1) == LUA_TSTRING)
				lua_stringtonumber(L, lua_tostring(L, -1));
			color = NumberAsInteger(L, -1);
		}
	}
	lua_settop(L, top);
	return color;
}

TerrainType ReadDefinition(lua_State* L, int table)
{
	TerrainType type;
	type.m_name = StringField(L, table, "id");
	type.m_materialName = StringField(L, table, "material_name");
	type.m_vertical = TrueField(L, table, "vertical");
	type.m_inside = TrueField(L, table, "inside");
	type.m_blurRadius = ThousandthsField(L, table, "blur_radius");
	type.m_size = ThousandthsField(L, table, "size");
	type.m_offsetX = ThousandthsField(L, table, "offset_x");
	type.m_offsetY = ThousandthsField(L, table, "offset_y");
	type.m_rotation = ThousandthsField(L, table, "rotation");
	type.m_zOrder = Int32Field(L, table, "z_order");
	type.m_index = Int32Field(L, table, "idx");
	const uint64_t color = uint64_t(DefinitionColor(L, table));
	// Colour bytes count in hundredths: 100 gives 1.0 and 255 gives 2.55. The two bytes above bit
	// 31 are signed: 0x40 gives 0.5 and 0xC0 gives -0.5.
	type.m_red = float((color >> 16) & 0xFF) / 100;
	type.m_green = float((color >> 8) & 0xFF) / 100;
	type.m_blue = float(color & 0xFF) / 100;
	type.m_factor1 = float(int8_t(uint8_t(color >> 32))) / 128;
	type.m_factor2 = float(int8_t(uint8_t(color >> 40))) / 128;
	return type;
}

int l_TerrainTexturesLoad(lua_State* L)
{
	const char* error = lua_gettop(L) != 1 ? ErrInvalidArgCount : !lua_istable(L, 1) ? "Expected table" : nullptr;
	if (error) {
		LuaReportArgError(L, "VEX::l_TerrainTexturesLoad", error, 1);
		return 0;
	}
	std::vector<TerrainType> table;
	const lua_Unsigned count = lua_rawlen(L, 1);
	for (lua_Unsigned i = 1; i <= count; ++i) {
		lua_rawgeti(L, 1, lua_Integer(i));
		if (lua_istable(L, -1)) {
			TerrainType type = ReadDefinition(L, lua_gettop(L));
			if (!type.m_name.empty())
				table.push_back(std::move(type));
		}
		lua_pop(L, 1);
		// With the setting nonzero, no entry after the first is read.
		if (NoTerrainTypes.m_value != 0)
			break;
	}
	// A record's place in index order is the type value the map stores.
	std::stable_sort(table.begin(), table.end(),
					 [](const TerrainType& a, const TerrainType& b) { return a.m_index < b.m_index; });
	// byZ sorts record numbers, so the records keep their places while m_zOrder becomes a rank
	// from 0 up. The z_order values 10, 30, 10 turn into 0, 2, 1, ties going by index order.
	std::vector<int32_t> byZ(table.size());
	std::iota(byZ.begin(), byZ.end(), 0);
	std::stable_sort(byZ.begin(), byZ.end(),
					 [&](int32_t a, int32_t b) { return table[size_t(a)].m_zOrder < table[size_t(b)].m_zOrder; });
	for (size_t rank = 0; rank < byZ.size(); ++rank)
		table[size_t(byZ[rank])].m_zOrder = int32_t(rank);

	TextureState& state = State();
	state.m_table = std::move(table);
	// Sized from state.m_table, as table has just been moved from. A reload discards earlier value
	// remaps but keeps the surface remaps.
	state.m_remap.resize(state.m_table.size());
	std::iota(state.m_remap.begin(), state.m_remap.end(), 0);
	state.m_loaded = true;
	return 0;
}

int l_TerrainTexturesResetRemapping(lua_State*)
{
	std::vector<int32_t>& remap = State().m_remap;
	std::iota(remap.begin(), remap.end(), 0);
	return 0;
}

int l_TerrainTexturesRemap(lua_State* L)
{
	int32_t value = 0, target = 0;
	if (const char* error = LuaGetExactArgs(L, value, target)) {
		LuaReportArgError(L, "VEX::l_TerrainTexturesRemap", error, 1);
		return 0;
	}
	std::vector<int32_t>& remap = State().m_remap;
	const int32_t count = int32_t(remap.size());
	// Both numbers are checked so that each entry stays a valid index into m_table, which GetType
	// relies on. Pairs out of range, and any pair given before the first load, are ignored.
	if (value >= 0 && value < count && target >= 0 && target < count)
		remap[size_t(value)] = target;
	return 0;
}

int l_AddSurfacesTerrainRemap(lua_State* L)
{
	const char* error = lua_gettop(L) != 2				  ? ErrInvalidArgCount
						: lua_type(L, 1) != LUA_TSTRING ? "Expected string"
						: !lua_istable(L, 2)			  ? "Expected table"
														  : nullptr;
	// Filled apart from the state, so a bad pair leaves an earlier remap of that name unchanged.
	SurfaceRemap pairs;
	if (!error) {
		lua_pushnil(L);
		while (lua_next(L, 2)) {
			if (lua_type(L, -2) != LUA_TNUMBER || lua_type(L, -1) != LUA_TNUMBER) {
				error = "Expected map<int, int>";
				// Leaving early, both key and value must go; the normal path keeps the key for the
				// next lua_next.
				lua_pop(L, 2);
				break;
			}
			pairs[int32_t(NumberAsInteger(L, -2))] = int32_t(NumberAsInteger(L, -1));
			lua_pop(L, 1);
		}
	}
	if (error) {
		LuaReportArgError(L, "VEX::l_AddSurfacesTerrainRemap", error, 1);
		return 0;
	}
	State().m_surfaceRemaps[lua_tostring(L, 1)] = std::move(pairs);
	return 0;
}

int l_SetSurfacesTerrainRemap(lua_State* L)
{
	if (lua_gettop(L) < 1 || lua_type(L, 1) != LUA_TSTRING) {
		LuaReportArgError(L, "VEX::l_SetSurfacesTerrainRemap", lua_gettop(L) < 1 ? ErrInvalidArgCount : "Expected string",
						  1);
		return 0;
	}
	TextureState& state = State();
	auto found = state.m_surfaceRemaps.find(lua_tostring(L, 1));
	// An unknown name turns surface remapping off.
	state.m_activeSurfaceRemap = found == state.m_surfaceRemaps.end() ? nullptr : &found->second;
	return 0;
}

void RegisterTerrainTextureFunctions(lua_State* L)
{
	lua_register(L, "TerrainTexturesLoad", l_TerrainTexturesLoad);
	lua_register(L, "TerrainTexturesResetRemapping", l_TerrainTexturesResetRemapping);
	lua_register(L, "TerrainTexturesRemap", l_TerrainTexturesRemap);
	lua_register(L, "AddSurfacesTerrainRemap", l_AddSurfacesTerrainRemap);
	lua_register(L, "SetSurfacesTerrainRemap", l_SetSurfacesTerrainRemap);
}

LuaModuleRegistration s_geTerrainTexturesRegistration("TerrainTextures", RegisterTerrainTextureFunctions);

} // namespace

namespace TerrainTextures {

int32_t FindIndexByName(std::string_view name)
{
	const TextureState& state = State();
	if (!state.m_loaded)
		return -1;
	// Yields the map value, not the record number. After remapping 1 to 2, the name of record 2
	// gives 1, and that of record 1 gives -1 unless another value leads there or shares the name.
	for (size_t v = 0; v < state.m_remap.size(); ++v)
		if (SameName(state.m_table[size_t(state.m_remap[v])].m_name, name))
			return int32_t(v);
	return -1;
}

const TerrainType& GetType(int32_t value)
{
	static const TerrainType empty;
	const TextureState& state = State();
	if (state.m_table.empty())
		return empty;
	if (!state.m_loaded)
		return state.m_table[value >= 0 && size_t(value) < state.m_table.size() ? size_t(value) : 0];
	// One lookup, not a chain: with 1 to 2 and 2 to 3, value 1 gives record 2. A value out of
	// range gives record 0. The returned reference holds until the next load or Reset.
	const size_t record = value >= 0 && size_t(value) < state.m_remap.size() ? size_t(state.m_remap[size_t(value)]) : 0;
	return state.m_table[record];
}

void Reset()
{
	// Puts back the 64 default entries, so Count gives 64 and no name is found until the next
	// load.
	State() = TextureState();
}

int32_t Count()
{
	return int32_t(State().m_table.size());
}

uint8_t RemapSurfaceType(uint8_t painted)
{
	const SurfaceRemap* remap = State().m_activeSurfaceRemap;
	// The byte is looked up as signed: painted 255 searches for key -1. The result keeps its low
	// byte, and a value without an entry passes unchanged.
	const int32_t* to = remap ? remap->Find(int32_t(int8_t(painted))) : nullptr;
	return to ? uint8_t(*to) : painted;
}

} // namespace TerrainTextures

} // namespace VEX
