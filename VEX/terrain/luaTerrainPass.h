// The pass functions of the table `terrain`: what a unit of a pathfinding
// class may stand on, walk along or reach, the forced-passability edits, the
// pass grids as whole objects, the pass-type discs and the water and land
// lattice. The script bindings are rows of luaTerrainFuncs.cpp; this header
// also names the pieces of their work that stand on their own.
//
// Positions are world points; a pass cell is 600 units square from the pass
// origin, a pass level 700 units high, the ground level (-32768) the
// terrain's surface. The pass-type grids hold a 2-bit type per 1200-unit
// cell, two pass cells wide.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/pathfinding/pfPathContext.h"

struct lua_State;

namespace VEX {

class Terrain;

// --- Pass queries (luaTerrainFuncsPass.cpp) ----------------------------------------------------

int l_GetPassType(lua_State* L);
int l_GetPassCost(lua_State* L);
int l_IsPassable(lua_State* L);
int l_IsTunnelPassable(lua_State* L);
int l_FindPassable(lua_State* L);
int l_FindPassableTile(lua_State* L);
int l_FindPassableZ(lua_State* L);

// The radii FindPassable tries: 10000 and then 50000 while a maximum
// distance (>= 0) is at least twice the radius, then the maximum itself (-1:
// unbounded); the first valid answer of search ends the trials.
MOR::Point FindPassableByTrials(int32_t maxDistance, MOR::FunctionRef<MOR::Point(int32_t radius)> search);

// --- Line and shape tests (luaTerrainFuncsPassShapes.cpp) --------------------------------------

int l_LinePassable(lua_State* L);
int l_SplinePassable(lua_State* L);
int l_ParallelogramPassable(lua_State* L);
int l_BoxPassable(lua_State* L);
int l_CirclePassable(lua_State* L);
int l_CountPassable(lua_State* L);

// The pass cells a segment from a to b crosses (world points; the level is
// not looked at), from a's cell to b's, until visit(x, y) answers false;
// true when every cell was accepted. The walk takes at most |dx| + |dy| + 2
// cells, so it always ends.
bool WalkPassLine(const MOR::Point& a, const MOR::Point& b, MOR::FunctionRef<bool(int32_t, int32_t)> visit);

// --- Area tests (luaTerrainFuncsPassShapes.cpp) -------------------------------------------------

int l_AreaPassable(lua_State* L);
int l_FindAreaPassable(lua_State* L);

// --- Reachability (luaTerrainFuncsReachable.cpp) -----------------------------------------------

int l_FindReachable(lua_State* L);

// --- Forced passability and the pass grids (luaTerrainFuncsPassGrids.cpp) ----------------------

int l_IsForcedImpassable(lua_State* L);
int l_SetForcedImpassableBox(lua_State* L);
int l_SetForcedImpassableOutline(lua_State* L);
int l_SetPassability(lua_State* L);
int l_ClearPassabilityBox(lua_State* L);
int l_CreateImpassableGuardingArea(lua_State* L);
int l_FindAndFillPassabilityHoles(lua_State* L);
int l_FillPassabilityHole(lua_State* L);

int l_RebuildPassability(lua_State* L);
int l_HashPassability(lua_State* L);
int l_HashPassabilityTunnels(lua_State* L);
int l_GetPassId(lua_State* L);
int l_GetPassGridsCount(lua_State* L);
int l_ForEachPassCenter(lua_State* L);
int l_HashGrids(lua_State* L);
int l_PassTypeClear(lua_State* L);
int l_PassTypeInvalidate(lua_State* L);
int l_GetPassGrid(lua_State* L);
int l_DumpMemoryUsed(lua_State* L);
int l_SavePassabilityToTga(lua_State* L);

// 4-connected scanline fill of a w x h byte map from (x, y): the start's
// value becomes mark over its region; the cells filled (x | y << 16) are
// appended to cells when given. The number of cells filled; 0 when the
// start lies outside or already holds mark.
int64_t FillRegion(uint8_t* map, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t mark,
				   std::vector<uint32_t>* cells);

// The passability fingerprint of the terrain: the pass grids' hashes
// (Terrain::HashPassGrids) in one digest.
uint64_t HashPassability(const Terrain& terrain);

// --- Pass-type discs, water and land nearby (luaTerrainFuncsPassType.cpp) ----------------------

int l_PassTypeCircleOr(lua_State* L);
int l_PassTypeCircleSet(lua_State* L);
int l_IsWaterNearby(lua_State* L);
int l_IsLandNearby(lua_State* L);

// The pass-type cells between two world corners of a w x h pass-type grid:
// each corner's pass cell halved, the minimum clamped to 0, the maximum one
// past the maximum corner's cell clamped to the grid; z unbounded. Corners
// far off the map clamp rather than wrap.
void WorldBoxToPassTypeBox(MOR::Box& out, const MOR::Point& minCorner, const MOR::Point& maxCorner, int32_t w,
						   int32_t h);

// Paints type over the disc of radius r around (cx, cy) in grid: the cells
// of the square inscribed in the circle unconditionally, the cells of the
// four strips beside it when the centre of their first pass cell lies in the
// disc. Set writes where the cell differs; Or writes type where the cell
// lacks one of its bits. The box of the written cells (empty: none), whose
// tiles are compacted.
MOR::Box PaintPassTypeCircle(PassTypeGrid& grid, int64_t cx, int64_t cy, int64_t r, uint32_t type, bool orRule);

// The binding of both pass-type disc functions, stopping the path task with
// stopPathTask once every check has passed.
int LuaPassTypeCircle(lua_State* L, bool orRule, void (*stopPathTask)());

// The 300-unit lattice of the water and land tests: rows from y - r, samples
// from x - r, those within r of (x, y) in row order, until sample(sx, sy)
// answers true. Samples off a w x h map read its edge, so the walk takes
// only the last lattice line before the map and the first past it; true when
// a sample answered true.
bool WalkWaterLandLattice(int64_t x, int64_t y, int64_t r, int32_t w, int32_t h,
						  MOR::FunctionRef<bool(int32_t sx, int32_t sy)> sample);

} // namespace VEX
