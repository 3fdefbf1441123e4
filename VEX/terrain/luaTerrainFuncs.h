// The scripts' terrain (module "luaTerrainFuncs"): the global table
// `terrain` of 134 native functions, the unit globals guim and guic, and the
// terrain constants of the table "const".
//
// Every function reads its arguments with the shared readers (luaArgs.h and
// luaTerrainArgs.h) and reports a bad call as "%s: %s" with its qualified
// name, never raising a script error. A row whose function a later part of
// the engine provides is bound to one placeholder that reports
// "terrain.<name>: Not in this build" and returns nothing; that part then
// binds its own function in the row, in place.
#pragma once
#include <cstddef>
#include <cstdint>

struct lua_State;

namespace VEX {

struct LuaTerrainRow {
	const char* name;
	int (*function)(lua_State*);
};
// The rows in registration order: Save first, SetTerrainHolesBaseGridRect
// last.
extern const LuaTerrainRow LuaTerrainRows[];
extern const size_t LuaTerrainRowCount; // 134

struct LuaTerrainConstant {
	const char* name;
	int64_t value;
};
// The integers added to "const", in registration order.
extern const LuaTerrainConstant LuaTerrainConstants[];
extern const size_t LuaTerrainConstantCount; // 46

// World units in a metre and in a centimetre: the globals guim and guic.
inline constexpr int64_t kGuim = 1000;
inline constexpr int64_t kGuic = 10;

// The placeholder of the rows still to come; it finds the row's name in its
// one upvalue.
int l_TerrainNotInThisBuild(lua_State* L);
extern const char* const ErrNotInThisBuild; // "Not in this build"

// Fills (or refills) `terrain`, guim, guic and the constants of "const";
// other keys of both tables stay. The stack is left as it was.
void LuaRegisterTerrainFuncs(lua_State* L);

// Where the line through two points meets the terrain surface (the higher of
// ground and water): from six numbers (x1, y1, z1, x2, y2, z2), answering
// three integers, or from two positions (points or objects), answering a
// point; nothing on a miss. The cast runs from the end above the ground
// toward the end below it, else from the end farther from the ground.
// IntersectRay goes on past the second point to the map's border;
// IntersectSegment answers only a hit between the two.
// (luaTerrainFuncsCoords.cpp)
int l_IntersectRay(lua_State* L);
int l_IntersectSegment(lua_State* L);
extern const char* const kTerrainIntersectionName; // "VEX::l_GetTerrainIntersection"

// World positions and the pass grid's cells (600 units from the pass origin)
// and levels (700 units): from numbers x, y and an optional z, or from one
// position. A bad call answers 0, 0. (luaTerrainFuncsCoords.cpp)
// Cell and level to the world: the cell's centre, and 700 x level unless the
// level is the ground's (-32768) or absent.
int l_PathToGame(lua_State* L);
// World to cell x, cell y and level (-32768 without z): always three values.
int l_GameToPath(lua_State* L);
// World to the centre of its cell and the bottom of its level.
int l_SnapToPath(lua_State* L);
extern const char* const kGameToPathName; // "VEX::l_GameToPath"

} // namespace VEX
