// Slab voxels: the tactical world's cells of 1200 x 1200 units from world
// (0, 0) and levels of 700 units in z, with the cardinal directions their
// walls and corners face, and the step heights units stand at on stairs and
// floor slabs. The script functions over them are the "voxelgrid" module's.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"

namespace VEX {

class Entity;
class GameObject;

inline constexpr int32_t kSlabSizeX = 1200, kSlabSizeY = 1200, kSlabSizeZ = 700;

// The nearest quarter turn of an angle in minutes of arc (E 0, S 5400,
// W 10800, N 16200); a half-way angle goes to the higher one.
inline int32_t CardinalDirection(int32_t angle)
{
	return int32_t((int64_t(angle) + 2162700) / 5400 % 4 * 5400);
}

// The height of the stair step at p, from the stair objects within a voxel:
// the highest step in p's level and the one above (ownLevelOnly: p's level
// alone), else the level's base. A p without z gives the terrain height, or
// nInvalidZ without a map. object (may be null) gets the stair, or null.
int32_t FindVoxelStepZ(const MOR::Point& p, GameObject** object, bool ownLevelOnly);
// The floor slab (of the objects within const.FloorSlabMaxRadius whose game
// flags meet gofMask) or terrain height nearest in z to p; nInvalidZ when
// neither gives one. object (may be null) gets the slab's object, or null.
int32_t FindWalkableSlabZ(const MOR::Point& p, bool belowOnly, GameObject** object, uint64_t gofMask);

// The slab voxels (i, j, k) of an entity state's own frame that its surfaces
// of the mask's highest type pass through (voxel (i, j, k) centred at
// (1200 i, 1200 j), level k from 700 k), in the part of each level above
// zThreshold; type 0 also tests the collider triangles, so a voxel met by
// both is listed twice. In discovery order: i outer, k inner, from two
// voxels beyond the triangles' bounds. Empty for a zThreshold of 700 or
// more, or when the state has no such surfaces.
void MapEntitySurfaceVoxels(const Entity& entity, int32_t state, int32_t mask, int32_t zThreshold,
							std::vector<MOR::Point>& out);
// The tiles (i, j, nInvalidZ) whose squares, centred at (size i, size j)
// with the half size half, meet a triangle of the state's surfaces of type
// 1 (s <= 1) or 1 + the highest bit of s - 1 in 2D. False, with out empty,
// when the state has no surfaces of that type.
bool GetSurfaceTileShape(const Entity& entity, int32_t state, int32_t s, int64_t size, int64_t half,
						 std::vector<MOR::Point>& out);
// XXH64 with the seed 0x12345678 over the points' (x, y, z), 12 little-endian
// bytes each; 0 for none.
uint64_t HashVoxelList(const std::vector<MOR::Point>& points);

} // namespace VEX
