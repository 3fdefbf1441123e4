// Scans of one pathfinding class's pass grids for the terrain functions:
// whether every pass cell of a disc is passable, how many are, and whether a
// cell belongs to a connected passable area of at least n cells (on its own
// level, or across levels through the class's tunnels). They run on the game
// thread, read the grids without locks and allocate only their working sets.
//
// The disc of a centre and radius r is every pass cell of the centre's level
// whose centre lies within r + 299 of the centre point (x and y), so radius 1
// at a cell corner holds no cell. The circle scans test a cell as the
// pathfinder does (PassLayer::IsPassable, with its clearance and cost where
// the class has an impassable type); the area fills read the raw bit.
#pragma once
#include <cstdint>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/math/crPoint.h"
#include "VEX/pathfinding/pfPathContext.h"

namespace VEX {

// False when the centre has a coordinate 0x80000000, when its level has no
// grid, or when a cell of the disc is not passable.
bool IsCirclePassable(const MOR::Point& centre, int32_t radius, const PathContext& context);
// Adds the passable cells of the disc to counter (not reset first). False,
// adding nothing, only for a centre with a coordinate 0x80000000; a level
// without a grid adds nothing.
bool CountPassableInCircle(const MOR::Point& centre, int32_t radius, const PathContext& context, int32_t& counter);

// The cells a fill has visited, by key: x + 65536 y, plus 2^32 level in the
// fill through tunnels. Made and emptied by the caller, who reserves n.
struct PassCellKeyHash {
	uint64_t operator()(int64_t key) const { return uint64_t(key) * 0x9E3779B97F4A7C15ull; }
};
using PassCellSet = MOR::FlatHashMap<int64_t, uint8_t, PassCellKeyHash>;

// Whether n cells (the start among them) of the start's 4-connected area of
// set cells exist on its level; it stops as soon as it has found them. With
// n <= 1, or a start that is not set, the answer is the start's bit (the
// grid's value for outside cells when the start lies outside it; such a
// start reaches no cell). The invalid voxel and a level without a grid are
// not passable.
bool HasPassableArea(const PassVoxel& start, int64_t n, const PathContext& context, PassCellSet& visited);
// The same, where the class's tunnels (those whose type shares a bit with
// its tunnel mask) also lead from a visited cell to their exit's cell, on
// any level. Without a tunnel map it is HasPassableArea.
bool HasPassableAreaWithTunnels(const PassVoxel& start, int64_t n, const PathContext& context,
								PassCellSet& visited);

} // namespace VEX
