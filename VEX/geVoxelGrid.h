// Slab voxels: the tactical world's cells of 1200 x 1200 units from world
// (0, 0) and levels of 700 units in z, with the cardinal directions their
// walls and corners face, and the step heights units stand at on stairs and
// floor slabs. The script functions over them are the "voxelgrid" module's.
#pragma once
#include <cstdint>

#include "MOR/crPoint.h"

namespace VEX {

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

} // namespace VEX
