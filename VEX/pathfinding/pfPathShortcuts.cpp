// What a search answers before expanding a node: the start already in range
// or on its destination, a destination or a point at the right range one
// straight walk away; and the destination lists the search works with.
#include <algorithm>
#include <cstdlib>

#include "MOR/math/crTrig.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {
uint64_t Square(int64_t v) { return uint64_t(v * v); }
uint64_t FlatDist2(const Point& a, const Point& b)
{
	// Widening before the subtraction keeps far apart points from overflowing 32 bits.
	return Square(int64_t(a.x) - b.x) + Square(int64_t(a.y) - b.y);
}
int64_t Len2D(const Point& v) { return int64_t(MOR::ISqrt64(Square(v.x) + Square(v.y))); }
// The upper bound of a range; none below 1.
bool WithinMax(uint64_t d2, int32_t max) { return max < 1 || d2 <= Square(max); }
} // namespace

// Scaling to whole units can miss the length t, so neighbouring points are tried until one has a
// length within min and max. An exact hit returns at once without a range test.
Point FitRangeVector(const Point& w, int32_t t, int32_t min, int32_t max)
{
	Point v = w;
	v.SetLen2D(t);
	v.z = w.z;
	if (Len2D(v) == t)
		return v;
	static constexpr int8_t kTries[7][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}};
	for (const auto& d : kTries) {
		const Point c{v.x + d[0], v.y + d[1], v.z};
		const int64_t len = Len2D(c);
		if (len >= min && (max < 1 || len <= max))
			return c;
	}
	// The last neighbour is returned untested, so callers cannot rely on the range here.
	return {v.x + 1, v.y - 1, v.z};
}

// Tries the centre c, then one other point of the cell: the one nearest p when c is too far, the
// corner away from p when c is too near. With c.x 900 and p.x 1500 those are x 1199 and x 600.
// Gives the invalid point if that fails too.
Point GetRangePointInCell(const PassVoxel& v, const Point& c, const Point& p, int32_t max, int32_t min)
{
	// c carries its z (a ground centre its height); candidates on the
	// ground are measured at that height too.
	const int32_t levelZ = v.IsGround() ? nInvalidZ : int32_t(v.level) * Terrain::kLevelHeight;
	auto d2 = [&](const Point& q, int32_t z) {
		uint64_t s = FlatDist2(q, p);
		// Height counts only when both points have one; otherwise the distance is flat.
		if (p.z != nInvalidZ && z != nInvalidZ)
			s += Square(int64_t(z) - p.z);
		return s;
	};
	auto inRange = [&](const Point& q, int32_t z) {
		const uint64_t s = d2(q, z);
		return WithinMax(s, max) && s >= Square(min);
	};
	const int32_t measureZ = v.IsGround() ? c.z : levelZ;
	const bool flatWithin = WithinMax(FlatDist2(c, p), max);
	Point candidate;
	if (flatWithin && inRange(c, c.z))
		return c;
	const bool tooFar = !flatWithin || !WithinMax(d2(c, c.z), max);
	if (!tooFar) {
		candidate = {c.x < p.x ? c.x - 300 : c.x + 299, c.y < p.y ? c.y - 300 : c.y + 299, levelZ};
	} else {
		candidate = {std::clamp(p.x, c.x - 300, c.x + 299), std::clamp(p.y, c.y - 300, c.y + 299), levelZ};
	}
	return inRange(candidate, measureZ) ? candidate : MOR::InvalidPoint;
}

// Returns pfrFound with the path written goal first and start last, or 0 when a search is needed.
// In the second case m_dests, m_destPointsZ and m_reachRadii2 match index by index. The lists are
// appended to and not cleared here, and an early answer can leave them partly filled.
uint32_t AStarPathfinder::PrepareDestinations(const std::vector<Point>& dests, const Point& start,
											  std::vector<Point>& path)
{
	const PassVoxel s = m_startVoxel;
	const bool startPassable = m_context->IsPassableVoxel(s);
	const Point startZ = WithZ(start);
	auto answer = [&](std::initializer_list<Point> points) {
		path.assign(points);
		return pfrFound;
	};
	for (const Point& d : dests) {
		// Destinations off the map are dropped, so m_dests can end up empty.
		if (!InMap(d))
			continue;
		if (m_maxRange != 0 || m_minRange != 0) {
			const Point dZ = WithZ(d);
			const int64_t dist = int64_t(MOR::ISqrt64(startZ.Dist2(dZ)));
			const bool tooFar = m_maxRange != 0 && dist > m_maxRange;
			const bool tooClose = m_minRange != 0 && dist < m_minRange;
			if (!tooFar && !tooClose && CanStopAt(start, m_unit, m_flags))
				return answer({start});
			// A point within the start's own cell needs no leg test.
			if (startPassable) {
				const Point centre = WithZ(PassVoxelToWorld(s));
				const Point q = GetRangePointInCell(s, centre, dZ, m_maxRange, m_minRange);
				if (q != MOR::InvalidPoint && CanStopAt(q, m_unit, m_flags))
					return answer({q, start});
			}
			const int16_t level = d.z == nInvalidZ ? PassVoxel::kGroundLevelCode : int16_t(d.z / Terrain::kLevelHeight);
			// A point farther from the destination than the map is wide lies
			// outside it: ranges up to the int32 limits try no candidate.
			const int64_t target = !tooFar && !tooClose ? dist : tooFar ? int64_t(m_maxRange) - 1 : int64_t(m_minRange) + 1;
			const int64_t across = int64_t(m_terrain->m_worldWidth) + m_terrain->m_worldHeight;
			// Only destinations less than 10000 beyond the maximum range are tried. With range
			// 3000, distance 5000 aims for length 2999, while 13000 is left to the search.
			if (dist - 10000 < m_maxRange && level == s.level && std::abs(target) <= across) {
				const int32_t t = int32_t(target);
				const bool hasZ = start.z != nInvalidZ && d.z != nInvalidZ;
				// Points from the destination to the start, so the first candidate lies on the
				// side the unit comes from.
				const Point diff{start.x - d.x, start.y - d.y, hasZ ? start.z - d.z : nInvalidZ};
				const Point w = FitRangeVector(diff, t, m_minRange, m_maxRange);
				auto candidate = [&](const Point& v) {
					return Point{d.x + v.x, d.y + v.y, hasZ ? d.z + v.z : nInvalidZ};
				};
				Point chosen = MOR::InvalidPoint;
				auto accept = [&](const Point& q) {
					if (m_context->IsPassableVoxel(VoxelOf(q)) && CanStopAt(q, m_unit, m_flags))
						chosen = q;
					return chosen != MOR::InvalidPoint;
				};
				if (!accept(candidate(w)))
					for (int32_t r = 900; r <= 7200; r += 900)
						if (accept(candidate(FitRangeVector(MOR::RotatePoint2D(w, r), t, m_minRange, m_maxRange))) ||
							accept(candidate(FitRangeVector(MOR::RotatePoint2D(w, -r), t, m_minRange, m_maxRange))))
							break;
				if (chosen != MOR::InvalidPoint && IsClearLeg(s, VoxelOf(chosen), *m_context))
					return answer({chosen, start});
			}
		}
		m_dests.push_back(d);
		// Checked in the caller's order, before sorting, so the first destination listed in the
		// start's voxel wins.
		if (m_maxRange == 0 && VoxelOf(d) == s && CanStopAt(d, m_unit, m_flags))
			return d == start ? answer({start}) : answer({d, start});
	}

	const Point sc = PassVoxelToWorld(s);
	// Nearest first, which the early break below depends on. Ties are settled by coordinates, so
	// the order does not depend on how the caller listed the points.
	std::sort(m_dests.begin(), m_dests.end(), [&](const Point& a, const Point& b) {
		const uint64_t da = FlatDist2(a, sc), db = FlatDist2(b, sc);
		if (da != db)
			return da < db;
		if (a.x != b.x)
			return a.x < b.x;
		if (a.y != b.y)
			return a.y < b.y;
		return a.z < b.z;
	});

	if (m_maxRange == 0)
		for (const Point& d : m_dests) {
			const PassVoxel dv = VoxelOf(d);
			if (dv.level != s.level)
				continue;
			// True from a flat distance of 10000 on, as 10000 squared is 100000000; everything
			// after it in the list is at least as far.
			if (FlatDist2(d, sc) > 99999999)
				break;
			if (m_restrictRadius2 != 0 && FlatDist2(d, m_restrictCentre) >= m_restrictRadius2)
				continue;
			// An impassable cell still qualifies when a usable tunnel starts there.
			if (!m_context->IsPassableVoxel(dv) && !m_context->HasTunnelAt(dv, m_tunnels))
				continue;
			if (IsClearLeg(s, dv, *m_context))
				return answer({d, start});
		}

	for (const Point& d : m_dests) {
		const Point dZ = WithZ(d);
		m_destPointsZ.push_back(dZ);
		Point m = FindNearestPassable(m_context, d, 15000, m_flags, 0, nullptr);
		if (m == MOR::InvalidPoint) {
			// The second try reaches as far as the start is from the destination, saturated to fit
			// the int32 parameter.
			const int32_t len = int32_t(std::min<uint64_t>(MOR::ISqrt64(startZ.Dist2(dZ)), INT32_MAX));
			m = FindNearestPassable(m_context, d, len, m_flags, 0, nullptr);
		}
		// Squared distance in cells from the destination to its nearest passable point: 3 cells
		// across and 4 up give 25. It stays 0 when none was found.
		uint64_t reach = 0;
		if (m != MOR::InvalidPoint) {
			const PassVoxel dv = VoxelOf(d), mv = VoxelOf(m);
			const int64_t dx = int64_t(mv.x) - dv.x, dy = int64_t(mv.y) - dv.y;
			int64_t u = 0;
			if (dv.level != mv.level)
				u = int16_t((std::abs(WithZ(m).z - dZ.z) + 699) / 700);
			reach = uint64_t(dx * dx + dy * dy + u * u);
		}
		// An aligned path ends on a slab centre, which can lie in a neighbouring cell: with origin
		// 0, x 100 is in cell 0 but its slab centre 600 begins cell 1.
		if (reach == 0 && (m_flags & pfmVoxelAligned) && (d.x % 1200 != 600 || d.y % 1200 != 600))
			reach = 1;
		m_reachRadii2.push_back(reach);
	}
	return 0;
}

} // namespace VEX
