// The module "luaRandomMap": the grid functions of the map-generation
// scripts, set as globals, and the starter async.AsyncGridSetTerrain.
//
// Map generation works on compute grids. A mark grid (uint16) records which
// parts of the map are taken: cell 0 is free, any other value is an id the
// script chose. Generated heights, types, grass and placement indices are
// stamped onto the loaded map in one rotated, masked sweep (GridSetTerrain);
// the terrain is read back into grids over a box; grass, colorization and
// prefab types are painted from grids; and objects are scattered over
// capacity grids at seeded spots that keep their distance. Height fields are
// eroded, occluded and turned into slopes, lighting and water basins; cells
// are classified into biomes; zones are numbered and grids walked with a
// script callback; prefab placements move between the world and a prefab's
// frame; and square grids are kept in raw files.
//
// Every function reports a failure as "%s: %s" with its qualified name and
// never raises a script error. None of the stamping or grass functions
// announces a terrain change: the scripts invalidate the boxes they changed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "lua.hpp"

namespace MOR {
class Grid;
class IBlock;
} // namespace MOR

namespace VEX {

class Terrain;

struct LuaRandomMapRow {
	const char* name;
	lua_CFunction function;
};
// The globals in registration order: GridMarkBox first, AdjustPrefabObj
// last. Rows whose function a later part of the engine provides are bound to
// a placeholder that reports "<name>: Not in this build".
extern const LuaRandomMapRow LuaRandomMapRows[];
extern const size_t LuaRandomMapRowCount; // 37

// Sets the globals and async.AsyncGridSetTerrain (creating "async" when it
// is missing).
void LuaRegisterRandomMap(lua_State* L);

// Texts of the checks the functions report.
inline constexpr char kMarkGridKind[] = "gGrid->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
inline constexpr char kNoMapP[] = "pTerrain";
inline constexpr char kNoGrass[] = "pGrass";
inline constexpr char kNoColor[] = "pColor";
inline constexpr char kGridSquare[] = "tw == th";
inline constexpr char kBoxNotEmpty[] = "!bbox.IsEmpty2D()";
inline constexpr char kMaskKind[] = "!gMask || gMask->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
inline constexpr char kFloatGridKind[] = "gGrid->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
inline constexpr char kInvalidParameter[] = "Invalid Parameter";

// --- Marks (luaRandomMap.cpp) ----------------------------------------------------------------

// Reserves a box of tiles for a mark: true, or false and the reason (1 past
// the grid, 2 and the refused mark in the border, 3 and an overlapped mark).
int lua_GridMarkBox(lua_State* L);
// The mark under a point, an object or x, y (map-scaled: the grid covers
// the whole map).
int lua_GridGetMark(lua_State* L);
// The set of marks inside a box or an object's bounds, or true for any.
int lua_GridGetMarks(lua_State* L);
// Cells marked in one grid and not the other, both ways.
int lua_GridGetCover(lua_State* L);
// Cells of a mark in one grid that another does not hold.
int lua_GridMaskMark(lua_State* L);
// A zeroed uint8 grid of the 600-unit cells a box touches.
int lua_GridGetEmptyMask(lua_State* L);

// --- Stamping (luaRandomMapStamp.cpp) ---------------------------------------------------------

// One stamp of generated grids onto a terrain: source grids of W x H cells
// (cell (u, v) at v * W + u), turned by angle about pos with the source's
// centre on it, one source cell per terrain cell.
struct TerrainStamp {
	int32_t width = 0, height = 0;
	const uint16_t* heights = nullptr; // height-grid units
	const uint8_t* types = nullptr;    // 255 keeps the cell's type
	const uint8_t* mask = nullptr;     // blend weight; 0 leaves the cell
	const uint8_t* grass = nullptr;    // at (u / 4, v / 4); above 100 keeps the grass
	int32_t grassWidth = 0;
	// Placement grids of N x N cells over the whole map.
	uint16_t* place = nullptr;
	const uint16_t* placeMask = nullptr;
	uint16_t* placeMaskRes = nullptr;
	int32_t placeSize = 0;
	int32_t placeMaskIdx = 0;
	int32_t placeIdx = -1;

	MOR::Point pos{0, 0, MOR::nInvalidZ};
	int32_t angle = 0;
	int32_t heightOffset = 0;
	bool additive = false;
	bool clampAvoid = false;
	bool clampDistortion = false;
	int32_t heightMax = 0, heightMin = 0; // world units
	int64_t ditherSeed = 0;
	// Types that masked cells always overwrite (only read with a mask).
	bool invalidTypes[256] = {};
	int32_t typeRemap[256] = {};
	int32_t typeRemapCount = 0;
	// World box outside which nothing is written.
	MOR::Box clip{{0, 0, MOR::nInvalidZ}, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}};
};

// The sweep: writes the terrain's heights, types and grass and the placement
// grids in place. changed receives the covered box of vertices (empty when
// nothing was swept), clamped whether a height left its limits.
void StampTerrainGrids(Terrain& terrain, const TerrainStamp& stamp, MOR::Box& changed, bool& clamped);

// GridSetTerrain(params [, box]): nil, the changed box or nil, clamped; or
// an error text.
int lua_GridSetTerrain(lua_State* L);
// async.AsyncGridSetTerrain(mode, params [, box]): the same at once for a
// nil mode, else an operation id; AsyncOpDone gets the results.
int lua_AsyncGridSetTerrain(lua_State* L);

// --- Terrain grids (luaRandomMapGrids.cpp) ------------------------------------------------------

// The map read back over a box: types other than one, heights, types with
// the list present, grass.
int lua_GridGetTerrainMask(lua_State* L);
int lua_GridGetTerrainHeight(lua_State* L);
int lua_GridGetTerrainType(lua_State* L);
int lua_GridGetTerrainGrass(lua_State* L);
// Painting: grass by coverage or by value table, grass modulated by marks,
// colorization from a float grid, prefab types by a probability mask.
int lua_GridSetTerrainGrass(lua_State* L);
int lua_GridModPrefabTypeGrass(lua_State* L);
int lua_GridSetTerrainColor(lua_State* L);
int lua_GridMarkPrefabTypeTerrain(lua_State* L);

// --- Random placement (luaRandomMapPlace.cpp) -------------------------------------------------

// Seeded picks over a uint16 capacity grid; each placed object lowers the
// capacities around it.
int lua_GridRandomEnumMarkDist(lua_State* L);
int lua_GridRandomFetchMarkDist(lua_State* L);

// --- Zones and grid walks (luaRandomMapZones.cpp) ---------------------------------------------

// Numbers the 4-connected zones of cells 1 with 2, 3, ... in scan order:
// the list of {level, size, x, y}, and true when the zone limit (or the
// largest value a cell holds) stopped the scan.
int lua_GridEnumZones(lua_State* L);
// Calls f(value, x, y, ...) for the cells of a range, all or a lattice.
int lua_GridForeach(lua_State* L);
// The fraction of cells at or below each cell's height.
int lua_GridHeightMaskLevels(lua_State* L);

// --- Slopes and water (luaRandomMapSlope.cpp) -------------------------------------------------

// The sine of the slope and the lighting cosine of every cell of a height
// field; the flooded area below a level and the level that floods an area.
int lua_GridSlope(lua_State* L);
int lua_GridOrientation(lua_State* L);
int lua_GridWaterArea(lua_State* L);
int lua_GridWaterLevel(lua_State* L);

// --- Occlusion and erosion (luaRandomMapErosion.cpp) ------------------------------------------

// The height below which a viewer on a height grid sees nothing.
int lua_GridOccludeHeight(lua_State* L);
// The highest cell of a box: value, x, y (the first of equal ones).
int lua_GridGetMaxHeight(lua_State* L);
// True when an object in the map's border band is hidden behind an
// occlusion grid over the whole map.
int lua_GridIsOccluded(lua_State* L);
// Hydraulic and thermal erosion of a float height field.
int lua_GridErosion(lua_State* L);
// Cells into differences from their neighbours (true) and back (false).
int lua_GridNeighborDiff(lua_State* L);

// --- Biome grids (luaRandomMapBiomes.cpp) --------------------------------------------------------

// Each cell the id of the best-matching biome; ids to uint16 values.
int lua_BiomeGridMatch(lua_State* L);
int lua_BiomeGridRemap(lua_State* L);

// --- Prefab placements (luaRandomMapPrefab.cpp) -------------------------------------------------

// An object's placement and look relative to an origin, false for each
// property at its default: 12 values.
int lua_ListPrefabObjProps(lua_State* L);
// The world placement of a stored prefab object: position, angle, axis (nil
// for up) and the mark under it; nothing when it does not fit.
int lua_GetPrefabObjPos(lua_State* L);
// Applies a placement to an object at its own time.
int lua_SetPrefabObjPos(lua_State* L);
// Turns a placed object's stored normal onto the ground's and lifts it.
int lua_AdjustPrefabObj(lua_State* L);

// --- Raw grid files (luaRandomMapRaw.cpp) ------------------------------------------------------

// The side of a square grid of bits per cell held in length bytes of cell
// memory, or -1 when the length makes no such grid (or a side of 16384 or
// more).
int64_t RawGridSide(uint64_t length, int32_t bits);
// Fills grid from a raw file: the whole file is read first, then the grid
// resized to the side the length gives and its cells copied. Null on
// success, else the error text; check is set as well when the failure is
// one the caller reports (a grid without cell memory, or padded cells).
const char* LoadRawGrid(MOR::IBlock& file, MOR::Grid& grid, const char*& check);
// GridSaveRaw(path, grid), GridLoadRaw(path, grid): nothing, or an error text.
int lua_GridSaveRaw(lua_State* L);
int lua_GridLoadRaw(lua_State* L);

} // namespace VEX
