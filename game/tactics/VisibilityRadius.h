// Line of sight in a radius: which pass slabs around a unit it sees. A slab
// key is the slab centre's x and y with its level floor as z, or no z on the
// ground; values 0 not seen, 1 partly (a standing unit's upper point only,
// or a step out from cover), 2 seen. Game thread; the rays run in the
// parallel blocks of the line-of-sight hits.
#pragma once
#include <cstdint>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crPoint.h"

struct lua_State;

namespace VEX {

using VoxelVisibilityMap = MOR::FlatHashMap<MOR::Point, int32_t, MOR::HashPoint>;

// Adds every pass slab within R of p (its height band included) with 0.
void CollectRadiusSlabs(MOR::Point p, int32_t R, VoxelVisibilityMap& V);
// Sets the value of every key of V as a unit at p in the stance sees it;
// false, after a report, when the rays cannot be allocated.
bool ComputeRadiusLOS(lua_State* L, MOR::Point p, int32_t stance, VoxelVisibilityMap& V);
// Sets 2 for the slabs q reaches in one step (grid or tunnel of the mask).
void MarkReachableSlabs(const MOR::Point& q, uint32_t tunnelMask, VoxelVisibilityMap& map);
// Adds the cells without a slab around p: 2 where seen slabs surround them,
// else 0.
void FillLOSHoles(VoxelVisibilityMap& V, MOR::Point p, int32_t R);
// The larger value of each key into total.
void MergeVoxelVisibility(VoxelVisibilityMap& total, const VoxelVisibilityMap& map);
// The whole sequence for one unit, V emptied first and merged into total.
bool ComputeUnitVoxelVisibility(lua_State* L, const MOR::Point& p, int32_t stance, int32_t R, VoxelVisibilityMap& V,
	VoxelVisibilityMap& total);

} // namespace VEX
