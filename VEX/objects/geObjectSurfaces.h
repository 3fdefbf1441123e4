// What the object-surface module offers beyond the GameObject members: its
// configuration, the script functions it registers and the class whose
// objects answer ray tests through the scripts.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/crStrID.h"

struct lua_State;

namespace VEX {

class Terrain;

// World units. The walking unit of pass-cell blocking is an upright spheroid
// of the width and height whose centre stands height / 2 + offset above the
// step; voxel-tile centre cells use their own.
extern LuaInt WalkableMaxRadius;                    // "const.WalkableMaxRadius"
extern LuaInt PassSpheroidWidth;                    // "const.passSpheroidWidth"
extern LuaInt PassSpheroidHeight;                   // "const.passSpheroidHeight"
extern LuaInt PassSpheroidCollisionOffsetZ;         // "const.passSpheroidCollisionOffsetZ"
extern LuaInt PassLargeSpheroidWidth;               // "const.passLargeSpheroidWidth"
extern LuaInt PassLargeSpheroidHeight;              // "const.passLargeSpheroidHeight"
extern LuaInt PassVoxelTileSpheroidWidth;           // "const.passVoxelTileSpheroidWidth"
extern LuaInt PassVoxelTileSpheroidHeight;          // "const.passVoxelTileSpheroidHeight"
extern LuaInt PassVoxelTileSpheroidCollisionOffsetZ; // "const.passVoxelTileSpheroidCollisionOffsetZ"

// The script-level pass-edit suspension (SuspendPassEdits and
// ResumePassEdits of the pathfinding scripts), apart from the realm's own:
// while it is set, objects queue no grid rebuilds.
extern bool PassEditsSuspended;

// One world triangle.
using SurfaceTriangle = std::array<MOR::Point, 3>;

// The triangles an object's surfaces put down, per surface type, with one
// value byte per triangle. The caller keeps the lists between objects, so
// their storage is reused.
struct SurfaceLists {
	static constexpr size_t kTypes = 18;
	std::array<std::vector<SurfaceTriangle>, kTypes> triangles;
	std::array<std::vector<uint8_t>, kTypes> values;
	std::array<int32_t, 16> counts{};
	int32_t total = 0;

	void Clear();
};

// Where a rebuild may write, max exclusive: height vertices, terrain-type
// cells and pass cells.
struct SurfaceTargets {
	MOR::Box heightVertices, typeCells, passCells;
};

// The pass level's height: level -32768 is the ground (nInvalidZ), level l
// stands at l * 700.
int32_t PassLevelToZ(int32_t level);

// Blocks the pass cells of the box (pass cells, x and y) on the ground pass
// grid (except those the forced-passable grid keeps) and on every level
// grid, where a walking unit standing on the cell's step would come within
// half its width of a triangle, its height scaled to its width. Only
// passable cells are tested.
void RasterizePassSurfaces(const SurfaceTriangle* triangles, int32_t count, const MOR::Box& passTarget);
// The same on the grids of a given terrain.
void RasterizePassSurfaces(Terrain& terrain, const SurfaceTriangle* triangles, int32_t count, const MOR::Box& passTarget);

// Pushes a new table of point values, one per point at keys 1, 2, ...
void LuaPushPoints(lua_State* L, const std::vector<MOR::Point>& points);

// Sets the globals GetSelectionShape and GetSurfacesHash.
void RegisterSurfaceScriptFunctions(lua_State* L);

// GetSelectionShape(entity, state, type = 7): the outline of the state's
// surfaces of the type as a table of points, and its hash.
int l_GetSelectionShape(lua_State* L);
// GetSurfacesHash(entity, state = 0, mask = -1): one hash of the state
// mesh's per-type surface hashes of the mask's types.
int l_GetSurfacesHash(lua_State* L);

// "CollideLuaObject": objects of classes derived from it answer ray tests
// through the scripts.
MOR::StrID CollideLuaObjectClassName();

} // namespace VEX
