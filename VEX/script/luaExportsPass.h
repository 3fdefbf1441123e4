// The walk behind the script function ForEachPass: every passable position
// of a pathfinding class inside a world box, level grids first, then the
// ground, then the tunnel entrances that stand on impassable voxels.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "MOR/math/crPoint.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

class TunnelMap;

// The level range of a pass box: its own, or every level that has a grid
// when the box has no z. Empty (from > to) when there is none.
inline void PassBoxLevels(const Terrain& terrain, const MOR::Box& pass, int32_t& from, int32_t& to)
{
	if (pass.min.z == MOR::nInvalidZ) {
		from = terrain.LowestPassLevel();
		to = terrain.HighestPassLevel();
	} else {
		from = pass.min.z;
		to = pass.max.z - 1;
	}
}

// Calls visit(x, y) for every set cell of the grid's rows y0 .. y1 - 1 and
// columns x0 .. x1 - 1 (clipped to the grid), rows ascending, x ascending.
// The cells of a row are gathered before the first call, so a visitor may
// change the grid.
template <class Visit>
void ForEachSetPassCell(const PassGrid& grid, const MOR::Box& pass, std::vector<int32_t>& row, Visit&& visit)
{
	const int32_t x0 = std::max(pass.min.x, 0), x1 = std::min(pass.max.x, grid.m_width);
	const int32_t y0 = std::max(pass.min.y, 0), y1 = std::min(pass.max.y, grid.m_height);
	for (int32_t y = y0; y < y1 && x0 < x1; ++y) {
		row.clear();
		grid.ForEachSetInRow(x0, x1, y, 1, [&row](int32_t x) { row.push_back(x); });
		for (const int32_t x : row)
			visit(x, y);
	}
}

// The tunnel entrances of the walk: entries the class may use, inside the
// pass box's cells (and its z range when the box has one), on a voxel that
// the class cannot stand on, each voxel once when its entries follow each
// other. Appended to out as world points.
void CollectPassTunnelEntrances(const PassLayer& layer, const TunnelMap& tunnels, const MOR::Box& world,
								const MOR::Box& pass, std::vector<MOR::Point>& out);

// A circle the summon search keeps its candidates out of.
struct SummonAvoid {
	MOR::Point centre;
	int32_t radius;
};

// The seeded search of GetSummonPt: draws offsets inside the disc of the
// radius around the centre (draws outside it do not count as tries) and
// answers the first candidate on a passable ground cell of the class that
// lies outside every avoid circle; none after the tries, or for a radius
// of 0 or less. The same arguments over the same map give the same point.
std::optional<MOR::Point> FindSummonPoint(const PassLayer& layer, std::span<const SummonAvoid> avoid,
										  const MOR::Point& centre, int32_t radius, int32_t tries, int64_t seed);

// The points of PassabilityConvexHull's lattice walk over the box (step > 0):
// for each passable sample, its first blocked neighbour one step away.
void PassabilityHullPoints(const PassLayer& layer, const Terrain& terrain, const MOR::Box& box, int32_t step,
						   std::vector<MOR::Point>& out);

} // namespace VEX
