/*
 * Tries cells or points in a fixed order and returns the first that passes a test, or an invalid
 * voxel or point when none does. The ring searches each supply an accept test to SearchRings,
 * which limits the rings with LargestRing and walks them through ForRing. The random search steps
 * through a box of cells by a prime permutation, and the cone search takes its candidates from
 * ForEachConePoint. The height search works on one column of pass levels instead. Nothing is kept
 * between calls: results depend on the arguments, the grids, the terrain and the locks on the map.
 */
#include "VEX/pathfinding/pfPassableSearch.h"

#include <algorithm>
#include <cstdlib>

#include "MOR/math/crRandom.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geWalkable.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr int32_t kCell = Terrain::kCellSize;

// The cells of ring r in ring order, clipped to the grid, until visit
// answers true.
template <class Visit>
bool ForRing(int32_t x0, int32_t y0, int32_t r, int32_t w, int32_t h, Visit&& visit)
{
	// Ring 0 needs its own case: with r = 0 all four side loops below are empty and the centre
	// would never be visited.
	if (r == 0)
		return x0 >= 0 && y0 >= 0 && x0 < w && y0 < h && visit(x0, y0);
	// Each side stops one cell short of its far corner, which the next side starts with, so no
	// corner is visited twice: r = 1 gives four sides of 2 cells. The 64-bit bounds keep x0 + r
	// from overflowing, and clipping keeps huge rings cheap.
	const int64_t left = int64_t(x0) - r, right = int64_t(x0) + r, top = int64_t(y0) - r, bottom = int64_t(y0) + r;
	if (top >= 0 && top < h)
		for (int64_t x = std::max<int64_t>(left, 0), end = std::min<int64_t>(right - 1, w - 1); x <= end; ++x)
			if (visit(int32_t(x), int32_t(top)))
				return true;
	if (right >= 0 && right < w)
		for (int64_t y = std::max<int64_t>(top, 0), end = std::min<int64_t>(bottom - 1, h - 1); y <= end; ++y)
			if (visit(int32_t(right), int32_t(y)))
				return true;
	if (bottom >= 0 && bottom < h)
		for (int64_t x = std::min<int64_t>(right, w - 1), end = std::max<int64_t>(left + 1, 0); x >= end; --x)
			if (visit(int32_t(x), int32_t(bottom)))
				return true;
	if (left >= 0 && left < w)
		for (int64_t y = std::min<int64_t>(bottom, h - 1), end = std::max<int64_t>(top + 1, 0); y >= end; --y)
			if (visit(int32_t(left), int32_t(y)))
				return true;
	return false;
}

PassVoxel Voxel(int32_t x, int32_t y, int16_t level) { return {int16_t(x), int16_t(y), level}; }

// Without a ground grid the size is 0 x 0, which makes the ring walks and the random search's box
// empty.
void GroundSize(const PathContext& context, int32_t& w, int32_t& h)
{
	const PassGrid* ground = context.m_passGround;
	w = ground ? ground->m_width : 0;
	h = ground ? ground->m_height : 0;
}

// The start and rings 1 .. maxRing of a ring search: the start when minRing
// is 0 and startAccepted, then the first accepted ring cell.
template <class Accept>
PassVoxel SearchRings(const PathContext& context, const PassVoxel& start, bool startAccepted, int32_t maxRing,
					  int32_t minRing, Accept&& accept)
{
	// The caller tests the start beforehand and passes the answer in, so each search decides for
	// itself whether that test runs when minRing skips the start.
	if (minRing <= 0 && startAccepted)
		return start;
	int32_t w, h;
	GroundSize(context, w, h);
	// This bound lets callers pass INT32_MAX as maxRing and still end once the rings have left the
	// grid.
	const int32_t last = std::min(maxRing, LargestRing(start.x, start.y, w, h));
	PassVoxel found = kInvalidVoxel;
	for (int32_t r = std::max(minRing, 1); r <= last; ++r)
		if (ForRing(start.x, start.y, r, w, h, [&](int32_t x, int32_t y) {
				if (!accept(x, y))
					return false;
				found = Voxel(x, y, start.level);
				return true;
			}))
			break;
	return found;
}

// Rounds to nearest, halves away from zero. The direction comes from the operands' signs because
// the quotient may be 0: -1 / 2 gives -1.
int64_t DivRoundAway(int64_t a, int64_t b)
{
	const int64_t q = a / b, r = a % b;
	return 2 * std::abs(r) >= std::abs(b) ? q + ((a < 0) == (b < 0) ? 1 : -1) : q;
}

} // namespace

int32_t LargestRing(int32_t x, int32_t y, int32_t w, int32_t h)
{
	// An upper bound: from (3, 3) in a 10 x 10 grid it gives 7, though the farthest column is 6
	// away. The extra ring is clipped to nothing by ForRing.
	const int64_t ring = std::max({int64_t(x), int64_t(w) - x, int64_t(y), int64_t(h) - y});
	return int32_t(std::clamp<int64_t>(ring, 0, INT32_MAX));
}

bool VisitRing(int32_t x0, int32_t y0, int32_t r, int32_t w, int32_t h, MOR::FunctionRef<bool(int32_t, int32_t)> visit)
{
	return ForRing(x0, y0, r, w, h, visit);
}

// --- Ring searches -----------------------------------------------------------------------------

PassVoxel PassLayer::FindPassableInRings(const PassVoxel& start, int32_t maxRing, int32_t minRing) const
{
	if (start.IsInvalid())
		return kInvalidVoxel;
	const PassGrid* grid = GetPassGrid(start.level);
	const TunnelMap* tunnels = GetTunnelMap();
	// A tunnel makes a cell acceptable even where the grid says impassable or the level has no
	// grid, so a null grid doesn't end this search early.
	auto accept = [&](int32_t x, int32_t y) {
		const PassVoxel v = Voxel(x, y, start.level);
		return (grid && IsPassable(*grid, v)) || HasTunnelAt(v, tunnels);
	};
	return SearchRings(*this, start, minRing <= 0 && accept(start.x, start.y), maxRing, minRing, accept);
}

PassVoxel PassLayer::FindFilteredInRings(const PassVoxel& start, MOR::FunctionRef<bool(int32_t, int32_t)> filter,
										 int32_t maxRing, int32_t minRing) const
{
	if (start.IsInvalid())
		return kInvalidVoxel;
	const PassGrid* grid = GetPassGrid(start.level);
	if (!grid)
		return kInvalidVoxel;
	auto accept = [&](int32_t x, int32_t y) {
		const PassVoxel v = Voxel(x, y, start.level);
		// Passability comes first, so the filter is called for passable cells only, and with world
		// coordinates rather than cell indices.
		if (!IsPassable(*grid, v))
			return false;
		const Point at = PassVoxelToWorld(v);
		return !filter || filter(at.x, at.y);
	};
	// The start's filter runs even when the rings skip it: scripts may count
	// on the call.
	const bool startAccepted = accept(start.x, start.y);
	return SearchRings(*this, start, startAccepted, maxRing, minRing, accept);
}

PassVoxel FindDestlockableInRings(const PathContext* context, const PassVoxel& start, const DestlockQuery& query,
								  bool passableOnly)
{
	if (!context || start.IsInvalid())
		return kInvalidVoxel;
	const PassGrid* grid = context->GetPassGrid(start.level);
	if (passableOnly && !grid)
		return kInvalidVoxel;
	int32_t w, h;
	GroundSize(*context, w, h);
	auto accept = [&](int32_t x, int32_t y) {
		const PassVoxel v = Voxel(x, y, start.level);
		// The grid may be null when passableOnly is false; this choice keeps it from being
		// dereferenced then, and the bounds test takes its place.
		if (passableOnly ? !context->IsPassable(*grid, v) : x < 0 || y < 0 || x >= w || y >= h)
			return false;
		return CanPlaceDestlock(PassVoxelToWorld(v), query.radius, query.unit, query.ownLock, false);
	};
	return SearchRings(*context, start, accept(start.x, start.y), INT32_MAX, 0, accept);
}

// --- Random cells --------------------------------------------------------------------------------

PassVoxel FindRandomPassable(CellFilter filter, const PathContext* context, uint64_t seed, const Point& centre,
							 int32_t minDistance, int32_t maxDistance)
{
	if (!context || minDistance >= maxDistance)
		return kInvalidVoxel;
	int32_t w, h;
	GroundSize(*context, w, h);
	const bool anywhere = centre == MOR::InvalidPoint;
	// When whole is set, both the search box and the distance test are dropped. For a 100 x 100
	// grid that happens from a maxDistance of 90000 on, if there is no minimum.
	const bool whole = anywhere || (minDistance <= 0 && int64_t(maxDistance) >= int64_t(std::max(w, h)) * 900);
	int64_t x0 = 0, y0 = 0, x1 = w, y1 = h; // x1, y1 exclusive
	if (!whole) {
		// The box only narrows the candidates: its corners lie farther away than maxDistance and
		// are rejected in the loop. The + 1 below makes the upper bounds exclusive.
		const int64_t origin = g_PassOrigin;
		x0 = std::max<int64_t>((int64_t(centre.x) - maxDistance - origin) / kCell, 0);
		y0 = std::max<int64_t>((int64_t(centre.y) - maxDistance - origin) / kCell, 0);
		x1 = std::min<int64_t>((int64_t(centre.x) + maxDistance - origin) / kCell + 1, w);
		y1 = std::min<int64_t>((int64_t(centre.y) + maxDistance - origin) / kCell + 1, h);
	}
	if (x0 >= x1 || y0 >= y1)
		return kInvalidVoxel;
	// The invalid voxel's level is the ground code, so a search without a centre reads the ground
	// grid.
	PassVoxel level = kInvalidVoxel;
	if (!anywhere)
		WorldToPassVoxel(level, centre);
	const PassGrid* grid = context->GetPassGrid(level.level);
	if (!grid)
		return kInvalidVoxel;

	// A negative minimum reads as none.
	const uint64_t min = uint64_t(std::max(minDistance, 0)), max = uint64_t(std::max(maxDistance, 0));
	const uint64_t min2 = min * min, max2 = max * max;
	const uint64_t width = uint64_t(x1 - x0), count = width * uint64_t(y1 - y0);
	uint32_t step, index;
	// Stepping by a fixed amount modulo a prime reaches each number once. With count 10, modulus
	// 11, step 4 and index 0 the order is 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 0.
	const uint64_t modulus = MOR::InitPrimePermute(uint32_t(count), seed, &step, &index);
	for (uint64_t visits = 0, i = index; visits < count;) {
		i = (i + step) % modulus;
		// Numbers from count up name no cell, such as the 10 above. They are skipped without
		// counting as visits, so the loop still covers the whole box before it gives up.
		if (i >= count)
			continue;
		++visits;
		// The number is a row-major index within the box: with width 5, 13 is column x0 + 3 of row
		// y0 + 2.
		const PassVoxel v = Voxel(int32_t(x0 + int64_t(i % width)), int32_t(y0 + int64_t(i / width)), level.level);
		const Point at = PassVoxelToWorld(v);
		if (!whole) {
			const int64_t dx = int64_t(at.x) - centre.x, dy = int64_t(at.y) - centre.y;
			// Compared as squares to avoid a root; both limits are inclusive.
			const uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
			if (d2 < min2 || d2 > max2)
				continue;
		}
		if (context->IsPassable(*grid, v) && (!filter || filter(at.x, at.y)))
			return v;
	}
	return kInvalidVoxel;
}

// --- Cones -----------------------------------------------------------------------------------------

void ForEachConePoint(const Point& origin, const Point& direction, int32_t angle, int32_t minDistance,
					  int32_t maxDistance, int32_t step, MOR::FunctionRef<bool(const Point&)> visit)
{
	if (step == 0)
		return;
	const int64_t r0 = minDistance, span = int64_t(maxDistance) - minDistance, s = step;
	// The number of whole steps in the span. The absolute value also allows a minDistance above
	// maxDistance, which walks inwards.
	const int64_t kmax = std::abs(span / s);
	const int64_t half = int64_t(angle) * 7 / 60;
	auto at = [&](const Point& v) {
		// Added as unsigned so that a point beyond the coordinate range wraps instead of
		// overflowing a signed int.
		return Point{int32_t(uint32_t(origin.x) + uint32_t(v.x)), int32_t(uint32_t(origin.y) + uint32_t(v.y)), nInvalidZ};
	};
	for (int64_t k = 0; k <= kmax; ++k) {
		// The radii are spread evenly so that the last one is exactly maxDistance: 1000 to 2000 in
		// steps of 300 gives 1000, 1333, 1666 and 2000. With kmax 0 only minDistance is walked,
		// which also avoids dividing by 0.
		const int64_t r = kmax == 0 ? r0 : r0 + k * span / kmax;
		Point v = direction;
		v.SetLen2D(int32_t(r));
		if (!visit(at(v)))
			return;
		// The number of pairs grows with radius and angle. For angle 1800 half is 210, so with
		// step 300 a radius of 1000 gets 1 pair and one of 2000 gets 2, at 900 and 1800
		// arc-minutes. The last pair lies on the cone's edge.
		const int64_t n = DivRoundAway(half * r, 800 * s);
		for (int64_t i = 1; i <= n; ++i) {
			const int32_t e = int32_t(int64_t(angle) * i / n % 21600);
			if (!visit(at(MOR::RotatePoint2D(v, e))) || !visit(at(MOR::RotatePoint2D(v, -e))))
				return;
		}
	}
}

Point FindDestlockableInCone(GameObject* unit, const PathContext* context, const Point& origin, const Point& direction,
							 int32_t angle, int32_t minDistance, int32_t maxDistance, int32_t step)
{
	// The path component supplies the lock's radius and the unit's present lock, so a unit without
	// one can't be searched for.
	const ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	if (!path || !context || step == 0)
		return MOR::InvalidPoint;
	Point found = MOR::InvalidPoint;
	ForEachConePoint(origin, direction, angle, minDistance, maxDistance, step, [&](const Point& p) {
		PassVoxel v;
		// The cheaper-to-state grid condition is checked before the lock test; returning false
		// from the visit ends the walk at the first fit.
		if (context->IsPassableVoxel(WorldToPassVoxel(v, p)) &&
			CanPlaceDestlock(p, path->m_destlockRadius, unit, path->m_destlock, false)) {
			found = p;
			return false;
		}
		return true;
	});
	return found;
}

// --- Heights ---------------------------------------------------------------------------------------

int32_t PassLayer::FindPassableZ(const Point& p, int32_t down, int32_t up) const
{
	PassVoxel own;
	if (IsPassableVoxel(WorldToPassVoxel(own, p)))
		return p.z;
	const int64_t a = std::min(down, 131070), b = std::min(up, 131070);
	// best is the distance a candidate must keep within. It shrinks as candidates are found and
	// limits the windows searched after them.
	int64_t best = std::max(a, b);
	int32_t result = INT32_MIN;
	const PassVoxel ground{own.x, own.y, PassVoxel::kGroundLevelCode};
	// The range is checked in 64 bits before the level is narrowed to int16_t, where a large value
	// could turn into a valid one.
	auto passable = [&](int64_t level) {
		return level >= 0 && level < Terrain::kPassLevels && IsPassableVoxel({own.x, own.y, int16_t(level)});
	};
	int64_t height, level;
	if (p.z == nInvalidZ) {
		height = GetWalkableSurfaceZ(p);
		// Adding half a level picks the nearest one: a surface at 1100 gives level 2 (1400, 300
		// away) and not level 1 (700, 400 away).
		level = (height + 350) / Terrain::kLevelHeight;
		if (passable(level)) {
			result = int32_t(level * Terrain::kLevelHeight);
			best = std::abs(height - level * Terrain::kLevelHeight);
		}
	} else {
		if (IsPassableVoxel(ground)) {
			const int64_t d = int64_t(GetWalkableSurfaceZ(p)) - p.z;
			if ((d <= 0 && -d <= a) || (d > 0 && d <= b)) {
				// INT32_MAX stands for the ground itself rather than a height, as INT32_MIN stands
				// for nothing found. Callers must check for both before using the result as a z.
				result = INT32_MAX;
				best = std::abs(d);
			}
		}
		height = p.z;
		level = own.level;
	}
	const Terrain* terrain = GetTerrain();
	// Without a terrain the range 0 to -1 is empty, so the level loops are skipped.
	const int64_t lowest = terrain ? terrain->LowestPassLevel() : 0;
	const int64_t highest = terrain ? terrain->HighestPassLevel() : -1;
	if (lowest > highest)
		return result;
	// Each window's last passable level wins: the lowest below, the highest
	// above.
	if (const int64_t reach = std::min(a, best); reach > 0)
		for (int64_t i = std::min(level - 1, highest), end = std::max(lowest, (height - reach + 699) / 700); i >= end; --i)
			if (passable(i)) {
				// The loop's end is rounded up to stay within reach: from height 2100 with reach
				// 1000 it stops at level 2 (1400), as level 1 would be 1400 away.
				result = int32_t(i * Terrain::kLevelHeight);
				best = height - i * Terrain::kLevelHeight;
			}
	// best now holds the distance of the level found below, so a level above replaces it only when
	// no farther away; at equal distance the upper one wins.
	if (const int64_t reach = std::min(b, best); reach > 0)
		for (int64_t i = std::max(level + 1, lowest), end = std::min(highest, (height + reach) / 700); i <= end; ++i)
			if (passable(i))
				result = int32_t(i * Terrain::kLevelHeight);
	return result;
}

MOR::Box WorldBoxToSlabPassBox(const MOR::Box& box)
{
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return {};
	MOR::Box cells = terrain->WorldBoxToPassBox(box);
	const int64_t origin = terrain->m_passOrigin;
	auto slabCell = [origin](int32_t a) {
		// Goes from cell to world coordinate, down to the start of its 1200-unit slab, on to the
		// slab's centre and back to a cell. World 3500 lies in the slab from 2400 to 3600, whose
		// centre is 3000.
		const int32_t d = int32_t(((int64_t(a) * kCell + origin) / 1200 * 1200 - origin + 600) / kCell);
		return d < a ? d + 2 : d;
	};
	// Only the minimum x and y move; the maximum corner and the z range stay as the terrain gave
	// them.
	cells.min.x = slabCell(cells.min.x);
	cells.min.y = slabCell(cells.min.y);
	return cells;
}

} // namespace VEX
