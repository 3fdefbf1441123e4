// The terrain functions on the type map: one terrain-type byte per 600-unit
// cell, an index into the terrain texture table. A written cell becomes its
// own unedited type (its restore delta is 0), and the changed area is
// announced as a type change unless the caller asks not to.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainRead.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geTerrainTextures.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr char kGetTerrainTypeName[] = "VEX::l_GetTerrainType";
constexpr char kSetTerrainTypeName[] = "VEX::l_SetTerrainType";
constexpr char kIsRoadName[] = "VEX::l_IsRoad";

constexpr char kTypeParamRequired[] = "params.Get(\"type\", pchType)";
constexpr char kTypeNotFound[] = "nType >= 0";

int ReportType(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

int ReportTypeNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

bool InsideTypeMap(const Terrain& t, const Point& p)
{
	return p.x >= 0 && p.y >= 0 && p.x < t.m_worldWidth && p.y < t.m_worldHeight;
}

// Writes a cell and makes it its own unedited type.
void PaintTypeCell(Terrain& t, int32_t cx, int32_t cy, uint8_t type)
{
	t.m_types[size_t(cy) * size_t(t.m_typeWidth) + size_t(cx)] = type;
	if (t.m_typeXor)
		t.m_typeXor->SetValue(cx, cy, 0);
}

// The parameter table of SetTerrainType.
struct SetTerrainTypeParams {
	int32_t type = 0;
	LuaGrid* mask = nullptr;
	bool dontInvalidate = false;
	bool invalidMode = false;
	int64_t invalidType = -1;
};

// Null, or the message: the type is a number or a name of the texture table
// ("" for type 0).
const char* ReadSetTypeParams(lua_State* L, SetTerrainTypeParams& params)
{
	lua_getfield(L, 1, "type");
	lua_Integer n;
	const char* error = nullptr;
	if (LuaToIntegerIfNumber(L, -1, n)) {
		params.type = n < 0 ? -1 : int32_t(n & 0xFF);
	} else if (lua_type(L, -1) == LUA_TSTRING) {
		size_t length;
		const char* name = lua_tolstring(L, -1, &length);
		params.type = length == 0 ? 0 : TerrainTextures::FindIndexByName(std::string_view(name, length));
	} else {
		error = kTypeParamRequired;
	}
	lua_pop(L, 1);
	if (error)
		return error;
	if (params.type < 0)
		return kTypeNotFound;
	lua_getfield(L, 1, "mask");
	if (LuaCheckGrid(L, -1, params.mask))
		params.mask = nullptr;
	lua_getfield(L, 1, "dont_invalidate");
	params.dontInvalidate = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
	lua_getfield(L, 1, "apply_operation");
	const bool invalidOperation = lua_type(L, -1) == LUA_TSTRING && strcmp(lua_tostring(L, -1), "invalid") == 0;
	lua_getfield(L, 1, "invalid_terrain_idx");
	if (LuaToIntegerIfNumber(L, -1, n))
		params.invalidType = n;
	// The mask stays on the stack while it is read.
	lua_pop(L, 3);
	params.invalidMode = invalidOperation && params.invalidType >= 0;
	return nullptr;
}

int SetTypeFromTable(lua_State* L, Terrain& t)
{
	SetTerrainTypeParams params;
	if (const char* error = ReadSetTypeParams(L, params)) {
		if (error == kTypeParamRequired)
			return ReportType(L, kSetTerrainTypeName, error);
		return ReportTypeNil(L, kSetTerrainTypeName, error);
	}
	const uint8_t type = uint8_t(params.type);
	const int32_t tw = t.m_typeWidth, th = t.m_typeHeight;
	// A cell is written where the mask allows, in "invalid" mode only over
	// the replaced type, and only when its type changes.
	bool wrote = false;
	auto consider = [&](int32_t cx, int32_t cy) {
		const uint8_t old = t.m_types[size_t(cy) * size_t(tw) + size_t(cx)];
		if ((params.invalidMode && old != params.invalidType) || old == type)
			return;
		PaintTypeCell(t, cx, cy, type);
		wrote = true;
	};
	if (params.mask) {
		const int32_t rows = std::min(params.mask->m_height, th), columns = std::min(params.mask->m_width, tw);
		for (int32_t cy = 0; cy < rows; ++cy)
			for (int32_t cx = 0; cx < columns; ++cx)
				if (params.mask->GetValue(cx, cy) != 0)
					consider(cx, cy);
	} else if (params.invalidMode) {
		for (int32_t cy = 0; cy < th; ++cy)
			for (int32_t cx = 0; cx < tw; ++cx)
				consider(cx, cy);
	} else {
		std::fill_n(t.m_types, size_t(tw) * size_t(th), type);
		if (t.m_typeXor)
			t.m_typeXor->Fill(0);
		wrote = true;
	}
	lua_settop(L, 1);
	if (wrote && !params.dontInvalidate)
		t.InvalidateType({{0, 0, nInvalidZ}, {t.m_worldWidth, t.m_worldHeight, nInvalidZ}});
	lua_pushboolean(L, true);
	return 1;
}

} // namespace

int l_GetTerrainType(lua_State* L)
{
	Point p;
	LuaBoolOrName flag;
	if (const char* error = LuaReadTerrainPlace(L, LuaCountArgs(L), p, flag)) {
		ReportType(L, kGetTerrainTypeName, error);
		lua_pushinteger(L, 0);
		return 1;
	}
	const Terrain* t = GetTerrain();
	if (!t || !InsideTypeMap(*t, p)) {
		lua_pushinteger(L, 0);
		return 1;
	}
	const int32_t cx = std::min(p.x, t->m_worldWidth - 1) / Terrain::kCellSize;
	const int32_t cy = std::min(p.y, t->m_worldHeight - 1) / Terrain::kCellSize;
	lua_pushinteger(L, t->m_types[size_t(cy) * size_t(t->m_typeWidth) + size_t(cx)]);
	return 1;
}

int l_SetTerrainType(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return ReportTypeNil(L, kSetTerrainTypeName, kTerrainNoMapP);
	const int count = LuaCountArgs(L);
	lua_settop(L, count);
	if (count == 1) {
		LuaTable table;
		if (const char* error = LuaReadArg(L, 1, table))
			return ReportTypeNil(L, kSetTerrainTypeName, error);
		return SetTypeFromTable(L, *t);
	}
	Point p{0, 0, nInvalidZ};
	int32_t type = 0;
	const char* error = count == 3 ? LuaGetExactArgs(L, p.x, p.y, type)
					  : count == 2 ? LuaGetExactArgs(L, p, type)
								   : ErrInvalidArgCount;
	if (error)
		return ReportTypeNil(L, kSetTerrainTypeName, error);
	if (!InsideTypeMap(*t, p))
		return 0;
	PaintTypeCell(*t, p.x / Terrain::kCellSize, p.y / Terrain::kCellSize, uint8_t(type));
	// The terrain announces the box when its part inside the map is not empty.
	t->InvalidateType({{int32_t(int64_t(p.x) - 600), int32_t(int64_t(p.y) - 600), nInvalidZ},
					   {int32_t(std::min<int64_t>(int64_t(p.x) + 600, INT32_MAX)),
						int32_t(std::min<int64_t>(int64_t(p.y) + 600, INT32_MAX)), nInvalidZ}});
	return 0;
}

int l_GetAllTerrainTypes(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return 0;
	bool seen[256] = {};
	const size_t count = size_t(t->m_typeWidth) * size_t(t->m_typeHeight);
	for (size_t i = 0; i < count; ++i)
		seen[t->m_types[i]] = true;
	lua_createtable(L, 0, 0);
	lua_Integer n = 0;
	for (int type = 0; type < 256; ++type)
		if (seen[type]) {
			lua_pushinteger(L, type);
			lua_rawseti(L, -2, ++n);
		}
	return 1;
}

int l_IsRoad(lua_State* L)
{
	const int count = LuaCountArgs(L);
	Point p;
	int32_t value = 0;
	const char* error = count <= 1 ? LuaGetArgs(-1, count, L, 1, p) : LuaGetArgs(-1, count, L, 1, p, value);
	if (error)
		ReportType(L, kIsRoadName, error);
	lua_pushboolean(L, false);
	return 1;
}

} // namespace VEX
