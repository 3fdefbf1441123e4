/*
 * Finds the passable point nearest to a given one for a pathfinding class. FindNearestPassable
 * first tries the cell of the point and the levels close to it, returning the first hit, and only
 * then searches a box around it. That search goes through the ground, the pass levels and the
 * tunnel entrances in turn. The scans share one best point and its squared distance, so a later
 * scan replaces an earlier find only with a strictly nearer one.
 */
#include "VEX/pfPathTask.h"

#include <algorithm>
#include <cstdlib>

#include "VEX/geGameSession.h"
#include "VEX/geRealm.h"
#include "VEX/geWalkable.h"
#include "VEX/pfPathContext.h"
#include "VEX/pfPathfinder.h"
#include "VEX/pfTunnels.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

void PathTask::StopAndWait() {}

bool CanPlaceDestlock(const Point&, int32_t, GameObject*, GameObject*, bool) { return true; }

void InvalidatePathsInBox(const MOR::Box&) {}

void InvalidatePathsAtTunnel(const TunnelRecord&) {}

// --- Nearest passable point ---------------------------------------------------------------

namespace {
uint64_t Square(int64_t v) { return uint64_t(v * v); }
// True for 600, 1800, 3000 and so on. Negative coordinates never match, because their remainder is
// not positive.
bool IsSlabCentre(int32_t v) { return v % 1200 == 600; }

// The height of the height vertex nearest to (x, y), clamped to the map.
int32_t VertexHeight(const Terrain& terrain, int32_t x, int32_t y)
{
	if (!terrain.m_heights)
		return 0;
	// Adding 300 before the division rounds to the nearest vertex: 850 gives vertex 1 and 950
	// gives vertex 2.
	const int64_t i = std::clamp<int64_t>(int64_t(x) + 300, 0, terrain.m_worldWidth) / 600;
	const int64_t j = std::clamp<int64_t>(int64_t(y) + 300, 0, terrain.m_worldHeight) / 600;
	return int32_t(terrain.m_heights[size_t(j) * size_t(terrain.m_width) + size_t(i)]) * 2;
}
} // namespace

NearestPassableSearch::NearestPassableSearch(const PathContext* context, const Terrain& terrain, const Point& centre,
											 uint32_t flags, int32_t destlockRadius, GameObject* unit)
	: m_context(context), m_terrain(terrain), m_centre(centre), m_aligned((flags & pfmVoxelAligned) != 0),
	  m_destlockRadius(destlockRadius), m_unit(unit)
{
}

// Holds the tests that the pass grids do not answer; the callers have already established that the
// cell is passable or has a tunnel.
bool NearestPassableSearch::NearestPassableFilter(const Point& candidate) const
{
	if (m_aligned && (!IsSlabCentre(candidate.x) || !IsSlabCentre(candidate.y)))
		return false;
	if (m_destlockRadius != 0 && !CanPlaceDestlock(candidate, m_destlockRadius, m_unit, nullptr, false))
		return false;
	// The cost lookup can refuse a point only if some pass type is impassable, so it is skipped
	// otherwise.
	if (m_context->m_hasImpassableType) {
		PassVoxel v;
		if (m_context->GetPassCost(WorldToPassVoxel(v, candidate)) == pfImpassableCost)
			return false;
	}
	return true;
}

int32_t NearestPassableSearch::HeightDelta(const Point& candidate) const
{
	// Without a height at the centre, distances are purely horizontal. A candidate without z lies
	// on the ground and takes the nearest vertex's height; the unsigned subtraction wraps instead
	// of overflowing.
	if (m_centre.z == nInvalidZ)
		return 0;
	const int32_t z = candidate.z != nInvalidZ ? candidate.z : VertexHeight(m_terrain, candidate.x, candidate.y);
	return int32_t(uint32_t(z) - uint32_t(m_centre.z));
}

// Tells the row walk whether to go on. kRefused means near enough but filtered out, so a neighbour
// may still do; kStop means taken or not better than the best so far. The cheap horizontal test
// comes first and the filter last.
int NearestPassableSearch::Test(const Point& candidate)
{
	const uint64_t d2 = Square(int64_t(candidate.x) - m_centre.x) + Square(int64_t(candidate.y) - m_centre.y);
	if (d2 >= m_best2)
		return kStop;
	const uint64_t total = d2 + Square(HeightDelta(candidate));
	if (total >= m_best2)
		return kStop;
	if (!NearestPassableFilter(candidate))
		return kRefused;
	m_best = candidate;
	m_best2 = total;
	return kStop;
}

void NearestPassableSearch::NearestPassableLevelScan(int32_t level, const MOR::Box& box)
{
	// Each row is split into runs of passable cells, and each run is tried at its point nearest to
	// the centre, then outwards from there only while candidates are refused.
	const PassGrid* grid = m_context->GetPassGrid(level);
	if (!grid)
		return;
	const int32_t origin = m_terrain.m_passOrigin;
	const int32_t z = level == PassVoxel::kGroundLevelCode ? nInvalidZ : level * Terrain::kLevelHeight;
	const int32_t step = m_aligned ? 1200 : 600;
	const int32_t x0 = std::max(box.min.x, 0), x1 = std::min(box.max.x, grid->m_width);
	const int32_t y0 = std::max(box.min.y, 0), y1 = std::min(box.max.y, grid->m_height);
	for (int32_t row = y0; row < y1; ++row) {
		const int32_t rowStart = row * 600 + origin;
		int32_t y;
		if (m_aligned) {
			y = rowStart + 300;
			if (!IsSlabCentre(y))
				continue;
		} else {
			// The y of this row that is closest to the centre; aligned searches have no such
			// choice and use only rows whose middle is a slab centre.
			y = std::clamp(m_centre.y, rowStart, rowStart + 599);
		}
		for (int32_t a = x0; a < x1;) {
			if (!grid->GetValue(a, row)) {
				++a;
				continue;
			}
			int32_t b = a + 1;
			while (b < x1 && grid->GetValue(b, row))
				++b;
			// World extent of the run, with o just outside it. Cells 2 to 4 at origin 0 give 1200
			// and 3000, and a centre at x = 5000 starts at 2999.
			const int32_t m = a * 600 + origin, o = b * 600 + origin;
			a = b;
			int32_t t = std::clamp(m_centre.x, m, o - 1);
			if (m_aligned) {
				// Moves the start to a slab centre and back into the run if needed: 2999 becomes
				// 3000, which is outside, and then 1800. A run too short to hold a slab centre is
				// left out.
				t = t / 1200 * 1200 + 600;
				if (t < m)
					t += 1200;
				else if (t >= o)
					t -= 1200;
				if (t < m)
					continue;
			}
			if (Test({t, y, z}) != kRefused)
				continue;
			// Both directions lead away from the nearest point, so the horizontal distance only
			// grows and the first candidate not refused ends each walk.
			for (int32_t x = t - step; x >= m; x -= step)
				if (Test({x, y, z}) != kRefused)
					break;
			for (int32_t x = t + step; x < o; x += step)
				if (Test({x, y, z}) != kRefused)
					break;
		}
	}
}

void NearestPassableSearch::NearestPassableTunnelScan(const TunnelMap& map, const MOR::Box& worldBox, uint32_t mask, uint32_t required)
{
	if (map.IsDisabled())
		return;
	// Starts as the invalid voxel. It lets consecutive records in the same voxel be tested once.
	PassVoxel previous{PassVoxel::kGroundLevelCode, PassVoxel::kGroundLevelCode, PassVoxel::kGroundLevelCode};
	for (const auto& [key, bucket] : map.Buckets())
		for (const TunnelRecord& r : bucket) {
			const Point& e = r.entrance;
			if (!r.Matches(mask, required) || e.x < worldBox.min.x || e.x >= worldBox.max.x ||
				e.y < worldBox.min.y || e.y >= worldBox.max.y)
				continue;
			// Entrances in passable voxels are left to the level scans; this pass is for those
			// that the grids block.
			const PassVoxel v = VoxelOf(e);
			if (v == previous || m_context->IsPassableVoxel(v))
				continue;
			previous = v;
			const uint64_t d2 = Square(int64_t(e.x) - m_centre.x) + Square(int64_t(e.y) - m_centre.y);
			if (d2 >= m_best2)
				continue;
			const bool flat = e.x == INT32_MIN || e.y == INT32_MIN || e.z == INT32_MIN;
			const Point q{e.x, e.y, flat ? VertexHeight(m_terrain, e.x, e.y) : e.z};
			const uint64_t total = d2 + Square(HeightDelta(q));
			if (total < m_best2 && NearestPassableFilter(e)) {
				// The entrance is stored as recorded; q, with its filled-in height, serves only to
				// measure the distance.
				m_best = e;
				m_best2 = total;
			}
		}
}

Point FindNearestPassable(const PassLayer* context, const Point& p, int32_t radius, uint32_t flags,
						  int32_t destlockRadius, GameObject* unit)
{
	const Terrain* terrain = GetTerrain();
	if (!context || !terrain || p == MOR::InvalidPoint)
		return MOR::InvalidPoint;
	const TunnelMap* tunnels = GetTunnelMap();
	NearestPassableSearch search(context, *terrain, p, flags, destlockRadius, unit);
	Point found = MOR::InvalidPoint;
	// A cell test: the passable cell's point at base's x, y, or the entrance
	// of a tunnel starting there.
	auto cellTest = [&](const PassVoxel& v, const Point& base) {
		// An impassable cell can still succeed through a tunnel entrance, but a passable cell
		// refused by the filter is not tried for one.
		if (context->IsPassableVoxel(v)) {
			const Point candidate{base.x, base.y, v.IsGround() ? nInvalidZ : v.level * Terrain::kLevelHeight};
			if (search.NearestPassableFilter(candidate))
				found = candidate;
			return found != MOR::InvalidPoint;
		}
		Point entrance;
		if (context->FindTunnelAt(v, entrance, tunnels) && search.NearestPassableFilter(entrance))
			found = entrance;
		return found != MOR::InvalidPoint;
	};

	Point base = p;
	PassVoxel v;
	WorldToPassVoxel(v, base);
	if (cellTest(v, base))
		return found;
	// An aligned search tries the centre of the slab around p as well: x = 1300 becomes 1800. From
	// here on v and base describe that point.
	if ((flags & pfmVoxelAligned) && !(IsSlabCentre(p.x) && IsSlabCentre(p.y))) {
		base = {p.x / 1200 * 1200 + 600, p.y / 1200 * 1200 + 600, p.z};
		WorldToPassVoxel(v, base);
		if (cellTest(v, base))
			return found;
	}
	// A negative radius means no limit.
	const int64_t r = radius < 0 ? INT32_MAX : radius;
	int32_t h = nInvalidZ;
	if (!v.IsGround()) {
		const int32_t z = v.level;
		// From a level, the next one up is tried first, then the ground if its surface is less
		// than 700 away. Both must be within the radius in height.
		if (z + 1 < Terrain::kPassLevels && std::abs(int64_t(z + 1) * 700 - p.z) <= r &&
			cellTest({v.x, v.y, int16_t(z + 1)}, base))
			return found;
		h = GetWalkableSurfaceZ(p);
		if (h != nInvalidZ && std::abs(int64_t(h) - p.z) < 700 && std::abs(int64_t(h) - p.z) <= r &&
			cellTest({v.x, v.y, PassVoxel::kGroundLevelCode}, base))
			return found;
	} else {
		h = GetWalkableSurfaceZ(p);
		if (h != nInvalidZ) {
			const int32_t i = h / 700;
			// From the ground, the levels just below and above the surface are tried: a height of
			// 1500 gives levels 2 and 3, at 1400 and 2100.
			for (int32_t level : {i, i + 1})
				if (level >= 0 && level < Terrain::kPassLevels && std::abs(int64_t(level) * 700 - h) <= r &&
					cellTest({v.x, v.y, int16_t(level)}, base))
					return found;
		} else if (cellTest({v.x, v.y, PassVoxel::kGroundLevelCode}, base)) {
			return found;
		}
	}

	// Points without z are measured from the walkable surface. If that is missing too, height does
	// not count.
	const int32_t z0 = p.z != nInvalidZ ? p.z : h;
	search.SetCentre({p.x, p.y, z0});
	MOR::Box world{{0, 0, nInvalidZ}, {terrain->m_worldWidth, terrain->m_worldHeight, nInvalidZ}};
	const bool bounded = 2 * int64_t(terrain->m_worldWidth) >= r;
	if (bounded) {
		world.min.x = int32_t(std::clamp<int64_t>(p.x - r, 0, terrain->m_worldWidth));
		world.min.y = int32_t(std::clamp<int64_t>(p.y - r, 0, terrain->m_worldHeight));
		// The upper edges are exclusive, so 1 is added to keep points at exactly p + r inside.
		world.max.x = int32_t(std::clamp<int64_t>(p.x + r + 1, 0, terrain->m_worldWidth));
		world.max.y = int32_t(std::clamp<int64_t>(p.y + r + 1, 0, terrain->m_worldHeight));
	}
	const MOR::Box cells = terrain->WorldBoxToPassBox(world);
	search.NearestPassableLevelScan(PassVoxel::kGroundLevelCode, cells);
	const int32_t lowest = terrain->LowestPassLevel(), highest = terrain->HighestPassLevel();
	if (lowest <= highest) {
		int64_t from = lowest, to = highest;
		if (bounded && z0 != nInvalidZ) {
			// Limits the scan to levels the radius can reach: z0 = 2000 with r = 1000 gives 1 to
			// 5, before clamping to the levels in use.
			from = std::clamp<int64_t>((int64_t(z0) - r) / 700, lowest, highest);
			to = std::clamp<int64_t>((int64_t(z0) + r) / 700 + 1, lowest, highest);
		}
		for (int64_t level = from; level <= to; ++level)
			search.NearestPassableLevelScan(int32_t(level), cells);
	}
	if (tunnels)
		search.NearestPassableTunnelScan(*tunnels, world, context->tunnel_mask, context->tunnel_flags | fTunnelActiveOnImpassable);
	return search.Best();
}

} // namespace VEX
