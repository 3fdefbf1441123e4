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

// The texts the terrain functions report without a loaded map, each
// function with its own.
extern const char* const kTerrainNoMap;         // "terrain"
extern const char* const kTerrainNoMapP;        // "pTerrain"
extern const char* const kTerrainNoGameTerrain; // "GetGameTerrain()"
// Slope queries off the map.
extern const char* const kTerrainPointInsideMap; // "POINT_INSIDE_MAP"
// A height outside 0 .. Terrain::MAX_HEIGHT_SCALED.
extern const char* const kTerrainHeightRange; // "nHeight >= 0 && nHeight <= Terrain::MAX_HEIGHT_SCALED"

// The map's heights and extent (luaTerrainFuncsHeight.cpp). Places are
// numbers x, y or a position; points off the map read the nearest edge's
// height, and the normal functions answer (0, 0, 4096) there.
// Heights are even world units: twice the stored vertex values, interpolated
// over the two triangles of each 600-unit cell.
int l_GetHeight(lua_State* L);          // x, y [, unedited] | position [, unedited]
int l_GetSurfaceHeight(lua_State* L);   // the higher of ground and water
int l_GetMinMaxHeight(lua_State* L);    // over the map, a box, four numbers or two points
int l_GetAreaHeight(lua_State* L);      // average, min, max: of the map, or of a disc
int l_GetSurfaceNormal(lua_State* L);   // of the higher of ground and water [, length]
int l_GetTerrainNormal(lua_State* L);   // [, length [, radius]]
int l_GetTerrainSlope(lua_State* L);    // arc-minutes from the horizontal
int l_GetSlopeOrientation(lua_State* L); // the direction the ground falls [, radius]
int l_IsVerticalTerrain(lua_State* L);
int l_IsPointInBounds(lua_State* L);    // [, border]
int l_GetMapSize(lua_State* L);
int l_GetMapWidth(lua_State* L);
int l_GetMapHeight(lua_State* L);
int l_GetMapCenter(lua_State* L);
// The clamps answer argument 1 itself when it is already inside.
int l_ClampPoint(lua_State* L);
int l_ClampBox(lua_State* L);
int l_ClampVector(lua_State* L); // the segment clipped to the map volume
int l_IsMapBox(lua_State* L);

// The water grid (luaTerrainFuncsWater.cpp): 1200-unit cells holding half
// the water level with the water type in the low two bits.
int l_IsWater(lua_State* L);
int l_GetWaterHeight(lua_State* L);
int l_GetWaterGrid(lua_State* L);   // a new uint16 compute grid of half levels
int l_MarkWaterArea(lua_State* L);  // an object's or a box's area up to its min z
int l_ClearWaterArea(lua_State* L); // the cells of two corner points, inclusive
// Floods the low ground around a position up to its z + offset: the changed
// box, the cells that had no water, and whether the flood overflowed its
// limit (its cells are then left dry).
int l_UpdateWaterGridFromObject(lua_State* L);
int l_ClearWater(lua_State* L); // [box]

// Height edits and change announcements (luaTerrainFuncsEdit.cpp).
int l_TerrainChangeHeight(lua_State* L);       // every vertex by a delta, kept in range
int l_SetTerrainHeight(lua_State* L);          // one vertex, or every (matching) vertex by table
int l_SetTerrainHeightCircle(lua_State* L);    // point, r1, r2, height [, mode]
int l_SmoothTerrainHeightCircle(lua_State* L); // toward the disc's average
int l_ChangeTerrainHeightCircle(lua_State* L); // the disc's average plus a delta
int l_TerrainInvalidateHeight(lua_State* L);
int l_TerrainInvalidateType(lua_State* L);     // rebuilds the type-derived grids
int l_TerrainSuspendInvalidation(lua_State* L); // bit n of eight
int l_TerrainResumeInvalidation(lua_State* L);

// The type map (luaTerrainFuncsTypes.cpp).
int l_GetTerrainType(lua_State* L);
int l_SetTerrainType(lua_State* L); // one cell, or by parameter table
int l_GetAllTerrainTypes(lua_State* L);
int l_IsRoad(lua_State* L); // always false

// Grid stamps onto the heights and the type map (luaTerrainFuncsStamp.cpp):
// a grid of the map's size is copied in as it is; a parameter table places a
// grid moved, turned, scaled, blended through an operation and a mask, and
// optionally recorded in the restore deltas. Table form: nil and the stamped
// box, nothing when the stamp misses the map.
int l_SetHeightGrid(lua_State* L);
int l_SetTypeGrid(lua_State* L);

// Copies of the grids and the restore deltas (luaTerrainFuncsRestore.cpp).
int l_GetHeightGrid(lua_State* L);
int l_GetTypeGrid(lua_State* L);
int l_RestoreHeight(lua_State* L); // [box [, dont_invalidate]]
int l_RestoreType(lua_State* L);
int l_ClearHeightRestore(lua_State* L);
int l_ClearTypeRestore(lua_State* L);
int l_IsHeightChanged(lua_State* L);
int l_FindAndFillTypeHoles(lua_State* L); // lone cells take their left neighbour's type

// Grass, colorization and wind (luaTerrainFuncsGrass.cpp).
int l_GetGrassGrid(lua_State* L);
int l_SetGrassGrid(lua_State* L);
int l_ClearGrassGrid(lua_State* L);
int l_GetGrassDensity(lua_State* L);
int l_GrassMapSize(lua_State* L);
int l_GetColorizeGrid(lua_State* L);
int l_ClearColorizeGrid(lua_State* L);
int l_GetColorization(lua_State* L);
int l_ColorizeMapSize(lua_State* L);
int l_InvalidateColorization(lua_State* L);
int l_GetWindDirection(lua_State* L);
int l_GetWindStrength(lua_State* L);
int l_SetWindStrength(lua_State* L);
int l_SetWindBoxStrength(lua_State* L);
int l_CompactWindGrid(lua_State* L);
// A wind cell: each component biased by 127 in a byte, x low, y high;
// 4096 is full strength.
uint16_t EncodeWind(int64_t vx, int64_t vy);
void DecodeWind(uint32_t cell, int32_t& vx, int32_t& vy);

// Painting, finding and remapping types (luaTerrainFuncsTypeEdit.cpp).
int l_SetTypeBox(lua_State* L);
int l_SetTypeCircle(lua_State* L);
int l_ReplaceTypeCircle(lua_State* L);
int l_SetHeightAndTypeInLine(lua_State* L);
int l_FindTerrainType(lua_State* L);
int l_RemapType(lua_State* L);
int l_GetTerrainsCount(lua_State* L);
int l_HasRestoreType(lua_State* L);
int l_HasRestoreHeight(lua_State* L);

// Height-map files, border repair, scaling and grid sizes
// (luaTerrainFuncsHeightMap.cpp).
int l_ExportHeightMap(lua_State* L);
int l_ImportHeightMap(lua_State* L); // a RAW file, or a square u16 or float grid
int l_TerrainSave(lua_State* L);
int l_FixHeightBorder(lua_State* L);
int l_ScaleHeight(lua_State* L);
int l_HeightMapSize(lua_State* L);
int l_TypeMapSize(lua_State* L);
int l_PassMapSize(lua_State* L);
int l_WaterMapSize(lua_State* L);

// Type maps from computed grids (luaTerrainFuncsTypeImport.cpp).
int l_SetTypes(lua_State* L);
int l_ImportTypeDithered(lua_State* L);
// The dithered import over w x h cells: each value v of the range
// [gridMin, gridMax] paints type with probability (v')^gamma * alpha,
// v' its place in the range; values at or beyond the ends always or never
// paint. Only cells strictly inside the range draw from the seeded sequence.
struct TypeDitherParams {
	uint8_t type = 0;
	int64_t gammaMul = 1, gammaDiv = 1, alphaMul = 1, alphaDiv = 1;
	int64_t seed = 0;
	float gridMin = 0, gridMax = 1;
};
void ImportTypesDithered(const float* values, uint8_t* types, size_t count, const TypeDitherParams& params);

} // namespace VEX
