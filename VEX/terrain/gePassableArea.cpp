/*
 * Answers two kinds of question about pass grids: what a disc of cells holds, and whether a cell
 * lies in a large enough connected area. The disc queries turn the centre into a voxel, fetch its
 * level's grid from the context and hand a cell test to one shared walker. The fills run depth
 * first from an explicit stack and count down from n, so a small n ends early even in a huge area.
 * Both fills record cells in the caller's set, which must start empty, since a key left in it
 * blocks its cell.
 */
#include "VEX/terrain/gePassableArea.h"

#include <algorithm>

#include "MOR/memory/crFatVector.h"
#include "VEX/pathfinding/pfTunnels.h"

namespace VEX {

using MOR::Point;

namespace {

constexpr int64_t kCell = Terrain::kCellSize;
// Areas up to this many cells fill without a heap allocation.
constexpr size_t kInlineCells = 1024;

bool HasInvalidCoordinate(const Point& p) { return p.x == INT32_MIN || p.y == INT32_MIN || p.z == INT32_MIN; }

// Calls test(cell) for the cells of the disc of r + 299 around the centre on
// the grid, rows from the lowest up and cells within a row from the lowest
// up, until test answers false. Distances are squared in 64 bits and summed
// unsigned: any 32-bit centre and radius stay exact.
template <class Test>
bool ForEachDiscCell(const Point& centre, int32_t radius, const PassGrid& grid, int16_t level, Test test)
{
	const int64_t origin = g_PassOrigin;
	const int64_t e = int64_t(radius) + 299;
	const int64_t cx = centre.x - origin, cy = centre.y - origin;
	// The index ranges only narrow the search; the distance test decides. Division truncates
	// toward zero, so a disc that ends just below the grid still yields index 0, which the
	// distance test then rejects.
	const int64_t x0 = std::max<int64_t>(0, (cx - e) / kCell), x1 = std::min<int64_t>(grid.m_width - 1, (cx + e) / kCell);
	const int64_t y0 = std::max<int64_t>(0, (cy - e) / kCell), y1 = std::min<int64_t>(grid.m_height - 1, (cy + e) / kCell);
	const uint64_t e2 = uint64_t(e * e);
	for (int64_t j = y0; j <= y1; ++j) {
		const int64_t dy = cy - (kCell * j + kCell / 2);
		const uint64_t dy2 = uint64_t(dy * dy);
		if (dy2 > e2)
			continue;
		for (int64_t i = x0; i <= x1; ++i) {
			const int64_t dx = cx - (kCell * i + kCell / 2);
			// With radius 1, e is 300: from a cell corner dx and dy are both 300, and 180000
			// exceeds 90000, so the cell is left out.
			if (uint64_t(dx * dx) + dy2 <= e2 && !test(PassVoxel{int16_t(i), int16_t(j), level}))
				return false;
		}
	}
	// A disc that holds no cell of the grid also ends here, so IsCirclePassable answers true for
	// it.
	return true;
}

// The raw bit of the start, the grid's value for outside cells when it lies
// outside; false without a grid.
bool IsStartSet(const PassGrid* grid, const PassVoxel& start)
{
	if (!grid)
		return false;
	return (grid->IsInside(start.x, start.y) ? grid->GetValue(start.x, start.y) : grid->m_default) != 0;
}

// A cell enters the stack at most once, so on one level neither n nor the grid's cell count can be
// exceeded.
size_t StackReserve(int64_t n, const PassGrid& grid)
{
	return size_t(std::min<int64_t>(n, int64_t(grid.m_width) * grid.m_height));
}

} // namespace

bool IsCirclePassable(const Point& centre, int32_t radius, const PathContext& context)
{
	if (HasInvalidCoordinate(centre))
		return false;
	PassVoxel voxel;
	WorldToPassVoxel(voxel, centre);
	const PassGrid* grid = context.GetPassGrid(voxel.level);
	if (!grid)
		return false;
	return ForEachDiscCell(centre, radius, *grid, voxel.level,
						   [&](const PassVoxel& cell) { return context.IsPassable(*grid, cell); });
}

bool CountPassableInCircle(const Point& centre, int32_t radius, const PathContext& context, int32_t& counter)
{
	if (HasInvalidCoordinate(centre))
		return false;
	PassVoxel voxel;
	WorldToPassVoxel(voxel, centre);
	const PassGrid* grid = context.GetPassGrid(voxel.level);
	if (!grid)
		return true;
	int32_t found = 0;
	// The test answers true for passable and blocked cells alike, because a false would end the
	// scan and cut the count short.
	ForEachDiscCell(centre, radius, *grid, voxel.level, [&](const PassVoxel& cell) {
		found += context.IsPassable(*grid, cell);
		return true;
	});
	counter += found;
	return true;
}

bool HasPassableArea(const PassVoxel& start, int64_t n, const PathContext& context, PassCellSet& visited)
{
	if (start.IsInvalid())
		return false;
	const PassGrid* startGrid = context.GetPassGrid(start.level);
	const bool passable = IsStartSet(startGrid, start);
	if (n <= 1 || !passable)
		return passable;

	const PassGrid& grid = *startGrid;
	const int32_t w = grid.m_width, h = grid.m_height;
	int64_t remaining = n;
	MOR::fat_vector<uint32_t, kInlineCells> stack; // x | y << 16
	stack.reserve(StackReserve(n, grid));
	// Takes a cell if it is set and new. Emplace comes last, so blocked cells and cells beyond the
	// n wanted never enter the set.
	const auto visit = [&](int32_t x, int32_t y) {
		if (remaining <= 0 || !grid.GetValue(x, y) || !visited.Emplace(x + 65536 * int64_t(y)).second)
			return false;
		stack.push_back(uint32_t(x) | uint32_t(y) << 16);
		--remaining;
		return true;
	};
	// A start outside the grid pushes nothing, so the loop is skipped and the answer is false, as
	// n is at least 2 here.
	if (grid.IsInside(start.x, start.y))
		visit(start.x, start.y);
	while (remaining > 0 && !stack.empty()) {
		const uint32_t cell = stack.back();
		stack.pop_back();
		const int32_t x = int32_t(cell & 0xFFFF), y = int32_t(cell >> 16);
		// Each arm runs straight until a cell is refused. Stopping at a visited cell loses
		// nothing: that cell was stacked too and sends out its own arms. With n = 3 and a start at
		// x = 5, taking 6 and 7 brings remaining to 0, and 8 is refused.
		for (int32_t i = x + 1; i < w && visit(i, y); ++i) {
		}
		for (int32_t i = x - 1; i >= 0 && visit(i, y); --i) {
		}
		for (int32_t j = y + 1; j < h && visit(x, j); ++j) {
		}
		for (int32_t j = y - 1; j >= 0 && visit(x, j); --j) {
		}
	}
	return remaining <= 0;
}

bool HasPassableAreaWithTunnels(const PassVoxel& start, int64_t n, const PathContext& context, PassCellSet& visited)
{
	const TunnelMap* tunnels = GetTunnelMap();
	if (!tunnels)
		return HasPassableArea(start, n, context, visited);
	if (start.IsInvalid())
		return false;
	const PassGrid* startGrid = context.GetPassGrid(start.level);
	const bool passable = IsStartSet(startGrid, start);
	if (n <= 1 || !passable)
		return passable;

	struct Cell {
		int32_t x, y, level;
	};
	int64_t remaining = n;
	MOR::fat_vector<Cell, kInlineCells> stack;
	stack.reserve(StackReserve(n, *startGrid));
	// Walks stay on one level and tunnels rarely change it: the last grid is
	// kept.
	int32_t lastLevel = start.level;
	const PassGrid* lastGrid = startGrid;
	// Remembers a missing grid as well, so a level without one is asked for once while the walk
	// stays on it.
	const auto gridOf = [&](int32_t level) {
		if (level != lastLevel) {
			lastLevel = level;
			lastGrid = context.GetPassGrid(level);
		}
		return lastGrid;
	};
	const auto visit = [&](int32_t x, int32_t y, int32_t level) {
		if (remaining <= 0)
			return false;
		const PassGrid* grid = gridOf(level);
		// The bounds are tested here, not just in the arms, because a tunnel's exit or the start
		// may lie off the grid. The level term keeps equal x and y on two levels apart.
		if (!grid || !grid->IsInside(x, y) || !grid->GetValue(x, y) ||
			!visited.Emplace(x + 65536 * int64_t(y) + 4294967296 * int64_t(level)).second)
			return false;
		stack.push_back({x, y, level});
		--remaining;
		return true;
	};
	visit(start.x, start.y, start.level);
	const int64_t origin = g_PassOrigin;
	while (remaining > 0 && !stack.empty()) {
		const Cell cell = stack.back();
		stack.pop_back();
		const int32_t x = cell.x, y = cell.y, level = cell.level;
		// Every level grid has the ground grid's size.
		const int32_t w = startGrid->m_width, h = startGrid->m_height;
		for (int32_t i = x + 1; i < w && visit(i, y, level); ++i) {
		}
		for (int32_t i = x - 1; i >= 0 && visit(i, y, level); --i) {
		}
		for (int32_t j = y + 1; j < h && visit(x, j, level); ++j) {
		}
		for (int32_t j = y - 1; j >= 0 && visit(x, j, level); --j) {
		}
		// This test takes no level, so it can only rule a cell out; the lookup below settles the
		// level.
		if (!tunnels->MayHaveTunnelAt(x, y))
			continue;
		const TunnelMap::Bucket* bucket;
		size_t first, count;
		if (!tunnels->GetTunnelsAt(PassVoxel{int16_t(x), int16_t(y), int16_t(level)}, bucket, first, count))
			continue;
		for (size_t k = first; k < first + count; ++k) {
			const TunnelRecord& tunnel = (*bucket)[k];
			if (!(tunnel.type & context.tunnel_mask))
				continue;
			const Point& exit = tunnel.exit;
			// The exit joins the fill like a neighbour and its result is ignored: an exit that is
			// blocked or already visited just adds nothing. An exit without a valid z is on the
			// ground level.
			visit(int32_t((exit.x - origin) / kCell), int32_t((exit.y - origin) / kCell),
				  exit.z == MOR::nInvalidZ ? PassVoxel::kGroundLevelCode : exit.z / Terrain::kLevelHeight);
		}
	}
	return remaining <= 0;
}

} // namespace VEX
