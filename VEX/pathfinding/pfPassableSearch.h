// Searches for good points on the pass grids of a pathfinding class: the
// first passable cell in square rings around a start, a random passable
// cell in a ring, the nearest cell where a destination lock fits, the first
// lockable point of a cone, and the conversion of world boxes to the slab
// pass cells. The vertical search is PathContext::FindPassableZ.
//
// Square ring r around (x0, y0) holds the 8r cells at Chebyshev distance r,
// visited from (x0 - r, y0 - r) along +x, then down the right side along +y,
// back along the bottom in -x and up the left side in -y; ring searches stop
// at the first accepted cell, so this order breaks ties. Cells outside the
// grid are never accepted.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/pathfinding/pfPathContext.h"

namespace VEX {

class GameObject;

// The invalid voxel, what every search returns when it finds nothing.
inline constexpr PassVoxel kInvalidVoxel{PassVoxel::kGroundLevelCode, PassVoxel::kGroundLevelCode,
										 PassVoxel::kGroundLevelCode};

// The largest ring around (x, y) that still reaches a cell of a w x h grid.
int32_t LargestRing(int32_t x, int32_t y, int32_t w, int32_t h);

// Calls visit(x, y) for the cells of ring r around (x0, y0) inside a w x h
// grid, in ring order, until it returns true; true when one did. Ring 0 is
// the centre cell alone.
bool VisitRing(int32_t x0, int32_t y0, int32_t r, int32_t w, int32_t h, MOR::FunctionRef<bool(int32_t, int32_t)> visit);

// What a lockable-cell search places: the asking unit (null: none), its own
// lock (null: none), and the lock's radius.
struct DestlockQuery {
	GameObject* unit = nullptr;
	GameObject* ownLock = nullptr;
	int32_t radius = 0;
};

// The first cell of the start's ring order where a lock fits: the start,
// then rings 1 .. the largest (no distance limit). With passableOnly the
// cell must be passable on the start's level, else it need only lie inside
// the ground grid. The world point tested is the cell centre at its level.
PassVoxel FindDestlockableInRings(const PathContext* context, const PassVoxel& start, const DestlockQuery& query,
								  bool passableOnly);

// A random passable cell on the centre's level (the ground for a 2D centre
// or ptInvalidPos), visited in the scrambled order of the seed's prime
// permutation over the cells of the search box: the whole ground grid when
// the centre is ptInvalidPos or the ring covers it, else the cells around
// the centre whose centre lies between min and max away. The filter (null:
// none) has the last word on each cell. The invalid voxel when min >= max or
// nothing is accepted.
using CellFilter = MOR::FunctionRef<bool(int32_t x, int32_t y)>;
PassVoxel FindRandomPassable(CellFilter filter, const PathContext* context, uint64_t seed, const MOR::Point& centre,
							 int32_t minDistance, int32_t maxDistance);

// The points of a cone from origin towards direction (z dropped), opening by
// angle (arc-minutes) to either side, at radii from min to max in steps of
// step: on each radius the point on the axis, then pairs turned left and
// right, more of them the wider the radius. Every point is 2D. The walk
// stops when visit returns false. step must not be 0.
void ForEachConePoint(const MOR::Point& origin, const MOR::Point& direction, int32_t angle, int32_t minDistance,
					  int32_t maxDistance, int32_t step, MOR::FunctionRef<bool(const MOR::Point&)> visit);

// The first cone point whose ground cell is passable for the unit's class
// and where the unit's lock fits; ptInvalidPos when none (or no path
// component). step must not be 0.
MOR::Point FindDestlockableInCone(GameObject* unit, const PathContext* context, const MOR::Point& origin,
								  const MOR::Point& direction, int32_t angle, int32_t minDistance, int32_t maxDistance,
								  int32_t step);

// The pass-cell box of the world box with its minimum corner moved to the
// cell holding a 1200-unit slab's centre (the next slab when that cell lies
// before the box).
MOR::Box WorldBoxToSlabPassBox(const MOR::Box& box);

} // namespace VEX
