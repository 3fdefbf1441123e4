// Collision avoidance: before a step a unit looks for other moving units it
// would touch, rates a fan of detour directions and puts the cheapest one
// that stays clear, and lets it walk straight back onto its path, in front
// of its path.
#include <algorithm>
#include <array>
#include <bit>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "MOR/math/crIntMath.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfUnitPath.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

int64_t RoundDivide(int64_t a, int64_t b)
{
	if (b < 0)
		a = -a, b = -b;
	return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

[[gnu::always_inline]] inline int32_t FlatLength(const Point& a, const Point& b)
{
	return RoundedLength(Dist2D2(a, b));
}
Point Flat(const Point& p) { return {p.x, p.y, nInvalidZ}; }

// The squared 2D distance from p to the segment a -> b, as
// MOR::SegmentPointDist2D2 works it out (the same nearest point, so the
// same integers), inline: the scan takes one per obstacle a way passes
// close to.
[[gnu::always_inline]] inline uint64_t SegmentDist2(const Point& a, const Point& b, const Point& p)
{
	auto dist2 = [](const Point& u, int64_t x, int64_t y) {
		const uint64_t dx = uint64_t(u.x - x), dy = uint64_t(u.y - y);
		return dx * dx + dy * dy;
	};
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	int64_t e = MOR::WrapMul64(int64_t(p.x) - a.x, dx) + MOR::WrapMul64(int64_t(p.y) - a.y, dy);
	if (e <= 0)
		return dist2(p, a.x, a.y);
	int64_t len2 = int64_t(uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy));
	if (e >= len2)
		return dist2(p, b.x, b.y);
	int64_t unused;
	while (e != 0 && (__builtin_mul_overflow(dx, e, &unused) || __builtin_mul_overflow(dy, e, &unused)))
		e /= 2, len2 /= 2;
	if (!len2)
		return dist2(p, a.x, a.y);
	return dist2(p, int32_t(a.x + dx * e / len2), int32_t(a.y + dy * e / len2));
}

struct Obstacle {
	int32_t radius = 0; // its collision radius plus the unit's
	// The same for every direction rated: the gap to the unit now where it
	// overlaps (0 where it does not: only an overlap counts), whether it is
	// nearer than the first way back, and radius times the root of 2.
	int64_t now = 0;
	bool near = false;
	int64_t r2 = 0;
	// A way passing at least this far off leaves a clearance of 0 or more.
	int64_t bound = 0;
	uint64_t clear2 = 0;
};
constexpr int kMaxObstacles = 32;
// Shared by all units: avoidance runs on the game thread, one unit at a time.
std::array<Obstacle, kMaxObstacles> s_obstacles;
int s_obstacleCount = 0;
// What the rating tests every obstacle on, one array per field in the
// obstacles' order, so that several are tested at once: where an obstacle
// is now and how far it gets during the unit's step (x and y in turn), and
// its bound where below 32768, else -1.
struct alignas(16) ObstacleLanes {
	std::array<int32_t, 2 * kMaxObstacles> start{}, move{};
	std::array<int32_t, kMaxObstacles> bound{};
};
ObstacleLanes s_lanes;

Point StartOf(int i) { return {s_lanes.start[2 * size_t(i)], s_lanes.start[2 * size_t(i) + 1], nInvalidZ}; }
Point MoveOf(int i) { return {s_lanes.move[2 * size_t(i)], s_lanes.move[2 * size_t(i) + 1], nInvalidZ}; }
// The nearest obstacles a direction looks at first, after the hints.
constexpr int kNearest = 4;

// Bit i (for i below count): obstacle i may pass near enough to the way
// from p to target, less the obstacle's move, to count against a clearance
// of below or less, that is, neither the rating's bound test nor its box
// test rule it out. A bit that is set decides nothing: that obstacle is
// then rated on its own. Four obstacles at a time.
uint32_t NearTheWay(const Point& p, const Point& target, int count, int64_t below)
{
#ifdef __SSE2__
	const __m128i px = _mm_set1_epi32(p.x), py = _mm_set1_epi32(p.y);
	const __m128i tx = _mm_set1_epi32(target.x), ty = _mm_set1_epi32(target.y);
	// With a bound below 32768, the box test's limit is min(bound, k)^2
	// for k = bound + below + 1, and nothing counts for k <= 0; beyond
	// +-65536 below changes neither.
	const __m128i k0 = _mm_set1_epi32(int32_t(std::clamp<int64_t>(below, -65536, 65536)) + 1);
	// How far s lies off the span of a and b along one axis, the way the
	// box test works it out: a difference of 32-bit values below 2^32,
	// here as its unsigned 32 bits.
	auto off = [](__m128i a, __m128i b, __m128i s) {
		const __m128i d = _mm_and_si128(_mm_xor_si128(a, b), _mm_cmpgt_epi32(b, a));
		const __m128i lo = _mm_xor_si128(b, d), hi = _mm_xor_si128(a, d);
		return _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(lo, s), _mm_sub_epi32(lo, s)),
							_mm_and_si128(_mm_cmpgt_epi32(s, hi), _mm_sub_epi32(s, hi)));
	};
	auto load = [](const int32_t* lane) { return _mm_load_si128(reinterpret_cast<const __m128i*>(lane)); };
	// The x and the y of four pairs.
	auto xs = [](const int32_t* pairs) {
		return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs))),
											   _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs + 4))),
											   _MM_SHUFFLE(2, 0, 2, 0)));
	};
	auto ys = [](const int32_t* pairs) {
		return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs))),
											   _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs + 4))),
											   _MM_SHUFFLE(3, 1, 3, 1)));
	};
	uint32_t near = 0;
	for (int j = 0; j < count; j += 4) {
		const int32_t* start = s_lanes.start.data() + 2 * j;
		const int32_t* move = s_lanes.move.data() + 2 * j;
		const __m128i bx = off(px, _mm_sub_epi32(tx, xs(move)), xs(start));
		const __m128i by = off(py, _mm_sub_epi32(ty, ys(move)), ys(start));
		// Offsets below 2^31 saturate to at most 2^15 - 1: the sum of
		// their squares is then at most the exact one, and fits. An offset
		// of 2^31 or more (its sign bit set) is always near: the exact sum
		// may wrap.
		const __m128i xy = _mm_packs_epi32(_mm_unpacklo_epi32(bx, by), _mm_unpackhi_epi32(bx, by));
		// A bound of 32768 or more (-1 here) is always near too.
		const __m128i bound = load(s_lanes.bound.data() + j);
		__m128i k = _mm_add_epi32(bound, k0);
		k = _mm_andnot_si128(_mm_srai_epi32(k, 31), k);
		const __m128i over = _mm_cmpgt_epi32(k, bound);
		k = _mm_or_si128(_mm_and_si128(over, bound), _mm_andnot_si128(over, k)); // below 2^15: one 16-bit lane
		const __m128i within = _mm_cmpgt_epi32(_mm_madd_epi16(k, k), _mm_madd_epi16(xy, xy));
		const __m128i always = _mm_or_si128(bound, _mm_or_si128(bx, by));
		near |= uint32_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(within, always)))) << j;
	}
	return near;
#else
	(void)p, (void)target, (void)count, (void)below;
	return ~0u;
#endif
}

struct Candidate {
	Point point;
	int32_t index; // the path element the way reaches after the point
};

} // namespace

// The largest score, that of an overlap of 4095 4096ths or more.
constexpr int64_t kLargestScore = int64_t(8) << 24;

// The overlap, in 4096ths of the radius plus 1, is what the score follows:
// 8 (2^24 / max(1, 4096 - overlap)) from an overlap of 1 on.
int64_t AvoidOverlapScore(int64_t clearance, int64_t radius)
{
	const int64_t overlap = clearance < 0 ? -clearance * 4096 / (radius + 1) : 0;
	return 8 * (overlap < 1 ? 0 : (int64_t(1) << 24) / std::max<int64_t>(1, 4096 - overlap));
}

// 8 floor(2^24 / k) >= cost holds for exactly k <= 2^24 / ceil(cost / 8), and
// k = max(1, 4096 - overlap) falls as the overlap grows: the overlap must
// reach the least one giving such a k, and floor(-c 4096 / (radius + 1))
// reaches it for -c at least its ceiling share of radius + 1.
int64_t AvoidCostlyClearance(int64_t cost, int64_t radius)
{
	const int64_t eighths = (cost + 7) / 8;
	if (eighths > (int64_t(1) << 24))
		return INT64_MIN;
	const int64_t k = (int64_t(1) << 24) / eighths;
	const int64_t overlap = std::max<int64_t>(1, 4096 - k);
	return -((overlap * (radius + 1) + 4095) / 4096);
}

// The state of one unit's avoidance.
struct AvoidState {
	GameObject* unit;
	const PathContext* context;
	Point p, q;
	int32_t d;      // 2D length of p -> q
	int32_t radius; // the unit's collision radius
	int32_t stepTime;
	std::array<Candidate, 3> candidates{};
	size_t candidateCount = 0;
	int32_t bestScore = 0x7FFFFFFF;
	Point bestOffset;
	int chosen = -1;
	int32_t maxRadius = 0; // the largest obstacle radius
	// A clearance costing the largest score at every radius up to the
	// largest.
	int64_t saturated = INT64_MIN;
	// From [3] on, the kNearest obstacles nearest to the unit, nearest
	// first: a direction losing mostly loses to one of them, and looking at
	// it early saves looking at the rest (which follow by index). [0] to
	// [2] take the hints a direction looks at before them.
	std::array<uint8_t, kNearest + 3> order{};
	// The obstacles that decided the directions rated last on either side
	// (the straight one counts for both), looked at first: the next
	// direction turned to a side mostly meets the one before it there.
	// -1 for none.
	std::array<int, 2> hints{-1, -1};
	// The obstacle that decided each direction when the unit rated it last
	// (0xFF for none), looked at first of all.
	uint8_t* decided = nullptr;
	uint32_t nearest = 0; // bit i: obstacle i is among the nearest in the order
	bool ordered = false; // the nearest are in the order
	bool sameRadius = true; // all obstacles have the same radius
	uint32_t prepared = 0; // bit i: obstacle i's Obstacle fields and bound lane are set
	uint64_t firstCandidate2 = 0; // the squared distance to the first way back
	// What follows from a radius, for the radius last met (units of a crowd
	// mostly share theirs): radius times the root of 2, and the bound and
	// its square for an obstacle not near ([0]) and near ([1]). As lengths
	// are floor roots, a squared distance of at least b^2 has a length of
	// at least b, which leaves diff >= 0 and, when near, g >= r2.
	// overlap2: a squared distance below it has a length below radius: a
	// floor root is below radius exactly when the square is below radius^2,
	// and a square of 2^32 or more has a length of at least 65536, so
	// from there on every one counts (no squared distance is UINT64_MAX: a
	// sum of two squares, even wrapped, is never 3 modulo 4).
	struct {
		int32_t radius = -1;
		uint64_t overlap2 = 0;
		int64_t r2 = 0;
		std::array<int64_t, 2> bound{};
		std::array<uint64_t, 2> clear2{};
		std::array<int32_t, 2> lane{};
	} by{};
	// The clearance AvoidCostlyClearance gave for the cost last asked.
	int64_t costFor = -1, costly = 0;
	// The step of the speed last met among the obstacles (crowds mostly
	// share their speed).
	bool stepped = false;
	int32_t stepSpeed = 0, stepDistance = 0;
};

namespace {
// A point the walk only needs to reach when it ends nearer than reach
// (below 32768) to it; beyond tells that it ends farther.
struct AwayFrom {
	Point point;
	int64_t reach;
	bool beyond = false;
};

// The point distance along the unit's way from at, where the unit is seen
// now.
// moveEnd: where the unit's running move ends, nullptr when none runs.
Point AlongPathFrom(const Point* moveEnd, ComponentPath* path, Point at, int32_t distance, int32_t& reached,
					int32_t& index, AwayFrom* away = nullptr)
{
	reached = 0;
	index = -1;
	const std::vector<Point>& points = path->m_path;
	auto walk = [&](const Point& to, Point& out) {
		const uint64_t leg2 = Dist2D2(at, to);
		if (leg2 == 0) { // standing on the point: no root to wait for
			at = to;
			return false;
		}
		// Below 2^32 the length is the exact floor root: the walk ends on
		// this leg when it is at least the part left (leg2 >= part^2), less
		// than part + 2 from at (the leg is shorter than its length plus 1,
		// the point rounded by less than 1). So it ends at least reach from
		// the point when at lies reach + part + 2 from it.
		if (away) {
			const int64_t part = int64_t(distance) - reached;
			const int64_t bound = away->reach + part + 2;
			if (leg2 < (uint64_t(1) << 32) && leg2 >= uint64_t(part * part) &&
				Dist2D2(at, away->point) >= uint64_t(bound * bound)) {
				away->beyond = true;
				return true;
			}
		}
		const int32_t leg = RoundedLength(leg2);
		if (int64_t(reached) + leg >= distance && leg > 0) {
			const int32_t part = distance - reached;
			out = {int32_t(at.x + RoundDivide((int64_t(to.x) - at.x) * part, leg)),
				   int32_t(at.y + RoundDivide((int64_t(to.y) - at.y) * part, leg)), to.z};
			reached = distance;
			return true;
		}
		reached += leg;
		at = to;
		return false;
	};
	Point out;
	const bool hasPath = (path->m_flags & pfHasPath) && !points.empty();
	if (moveEnd && walk(*moveEnd, out)) {
		index = hasPath ? int32_t(points.size()) - 1 : -1;
		return out;
	}
	if (hasPath)
		for (int32_t i = int32_t(points.size()) - 1; i >= 0; --i) {
			if (!points[size_t(i)].IsValid())
				break;
			index = i;
			if (walk(points[size_t(i)], out))
				return out;
		}
	return at;
}
// The unit's way as AlongPathFrom walks it, its legs measured once for
// several distances (the ways back): each distance is found on the legs
// measured so far, measuring more as it needs. A distance beyond the legs
// kept is walked by AlongPathFrom.
class MeasuredWay {
public:
	MeasuredWay(const Point* moveEnd, ComponentPath* path, Point at)
		: m_moveEnd(moveEnd), m_path(path), m_start(at), m_at(at), m_moveLeft(moveEnd != nullptr)
	{
		const std::vector<Point>& points = path->m_path;
		m_hasPath = (path->m_flags & pfHasPath) && !points.empty();
		m_next = m_hasPath ? int32_t(points.size()) - 1 : -1;
	}

	Point At(int32_t distance, int32_t& reached, int32_t& index)
	{
		reached = 0;
		index = -1;
		Point at = m_start;
		for (int k = 0;; ++k) {
			if (k == m_count && !Measure())
				return m_ended ? at : AlongPathFrom(m_moveEnd, m_path, m_start, distance, reached, index);
			const Leg& leg = m_legs[size_t(k)];
			if (int64_t(reached) + leg.length >= distance && leg.length > 0) {
				const int32_t part = distance - reached;
				reached = distance;
				index = leg.endIndex;
				return {int32_t(at.x + RoundDivide((int64_t(leg.x) - at.x) * part, leg.length)),
						int32_t(at.y + RoundDivide((int64_t(leg.y) - at.y) * part, leg.length)), leg.z};
			}
			reached += leg.length;
			at = {leg.x, leg.y, leg.z};
			index = leg.index;
		}
	}

private:
	// Plain words: the legs are not cleared first.
	struct Leg {
		int32_t x, y, z;  // where it ends
		int32_t length;   // 0 for a leg the way stands on
		int32_t index;    // the walk's index once past the leg
		int32_t endIndex; // and when it ends on it
	};

	// Measures one more leg; false when the way has ended (m_ended) or the
	// legs kept are full.
	bool Measure()
	{
		if (m_ended || m_count == int(m_legs.size()))
			return false;
		Point to;
		int32_t index, endIndex;
		if (m_moveLeft) {
			m_moveLeft = false;
			to = *m_moveEnd, index = -1, endIndex = m_hasPath ? int32_t(m_path->m_path.size()) - 1 : -1;
		} else if (m_next < 0 || !m_path->m_path[size_t(m_next)].IsValid()) {
			m_ended = true;
			return false;
		} else {
			to = m_path->m_path[size_t(m_next)], index = endIndex = m_next;
			--m_next;
		}
		m_legs[size_t(m_count++)] = {to.x, to.y, to.z, RoundedLength(Dist2D2(m_at, to)), index, endIndex};
		m_at = to;
		return true;
	}

	const Point* m_moveEnd;
	ComponentPath* m_path;
	Point m_start, m_at; // where the way starts, where the legs measured end
	bool m_moveLeft;     // the running move's leg is not measured yet
	bool m_hasPath = false, m_ended = false;
	int32_t m_next = -1; // the path point the next leg ends on
	int m_count = 0;
	std::array<Leg, 8> m_legs;
};

// Units stepping at the same time see the same moving units move the same
// distance: where such a unit gets is kept per unit with everything the walk
// reads (where it is seen, its running move, the distance, the path's last
// points), and a later walk on the same reads takes it from there. A unit
// whose path changed, or that moved or was freed and replaced, reads
// differently and walks anew. An entry fills two cache lines exactly, and
// its place is the slot shifted, not a multiply.
struct alignas(128) Prediction {
	const GameObject* unit = nullptr;
	int32_t startX = 0, startY = 0; // where it is seen (in 2D)
	Point moveEnd;                   // its running move's end, 0s without one
	int32_t distance = 0;
	uint32_t size = 0; // the path's points, 0 without pfHasPath
	bool moving = false;
	Point end;
	std::array<Point, 4> last; // the path's last points, in path order
};
std::array<Prediction, 256> s_predictions;

// Where a unit's step ends in 2D; beyond: the walk stopped once sure to
// end beyond the reach asked for, and end means nothing.
struct Predicted {
	Point end;
	bool beyond = false;
};

// The walk of a unit whose step was not kept, kept when the points kept
// cover all it read.
// The walk may stop once sure to end reach (when below 32768) or farther
// from from.
[[gnu::always_inline]] inline Predicted PredictAnew(GameObject* unit, ComponentPath* path, Point start, bool moving,
													 int32_t distance, uint32_t size, Prediction& kept, Point from,
													 int64_t reach)
{
	const std::vector<Point>& points = path->m_path;
	const Point moveEnd = moving ? unit->GetPos() : Point{};
	AwayFrom beyond{Flat(from), reach};
	AwayFrom* const away = reach < 32768 ? &beyond : nullptr;
	const size_t n = std::min<size_t>(size, std::tuple_size_v<decltype(Prediction::last)>);
	int32_t reached = 0, index = -1;
	const Point end =
		Flat(AlongPathFrom(moving ? &moveEnd : nullptr, path, start, distance, reached, index, away));
	if (away && away->beyond)
		return {end, true};
	// The walk reads the path from its last point to the one it stops on,
	// and one more when that fails IsValid: those must be among the kept.
	if (size <= n || (index >= 0 && size - uint32_t(index) + 1 <= n)) {
		// Field by field: a whole new entry would be cleared first.
		kept.unit = unit, kept.startX = start.x, kept.startY = start.y, kept.moveEnd = moveEnd;
		kept.distance = distance, kept.size = size, kept.moving = moving, kept.end = end;
		std::copy(points.end() - ptrdiff_t(n), points.end(), kept.last.begin());
	}
	return {end, false};
}

// Whether the n points (at most 4) at a are those at b: their bytes
// compared a word at a time, no loop.
[[gnu::always_inline]] inline bool SamePoints(const Point* a, const Point* b, size_t n)
{
	static_assert(sizeof(Point) == 3 * sizeof(int32_t));
	switch (n) {
	case 0:
		return true;
	case 1:
		return __builtin_memcmp(a, b, sizeof(Point)) == 0;
	case 2:
		return __builtin_memcmp(a, b, 2 * sizeof(Point)) == 0;
	case 3:
		return __builtin_memcmp(a, b, 3 * sizeof(Point)) == 0;
	default:
		return __builtin_memcmp(a, b, 4 * sizeof(Point)) == 0;
	}
}

// The kept entry for the unit's walk of distance from start, nullptr when
// the walk must be made anew (into kept).
// moving: whether the unit's move runs on. size: its path's points, 0
// without pfHasPath.
[[gnu::always_inline]] inline const Prediction* KeptStep(GameObject* unit, ComponentPath* path, Point start,
														 bool moving, int32_t distance, uint32_t size,
														 Prediction*& kept)
{
	const size_t n = std::min<size_t>(size, std::tuple_size_v<decltype(Prediction::last)>);
	kept = &s_predictions[(uintptr_t(unit) >> 4) * 0x9E3779B97F4A7C15u >> 56];
	// One test of all the differences: the values compared are in
	// registers, the kept ones read field by field. A walk without a
	// running move never reads its end.
	uint64_t differ = (uintptr_t(kept->unit) ^ uintptr_t(unit)) |
					  uint32_t((kept->startX ^ start.x) | (kept->startY ^ start.y) | (kept->distance ^ distance)) |
					  (kept->size ^ size) | uint32_t(kept->moving != moving);
	if (moving) [[unlikely]] {
		const Point moveEnd = unit->GetPos();
		differ |= uint32_t((kept->moveEnd.x ^ moveEnd.x) | (kept->moveEnd.y ^ moveEnd.y) |
						   (kept->moveEnd.z ^ moveEnd.z));
	}
	// size is the path's points whenever n is not 0.
	if (differ == 0 && SamePoints(path->m_path.data() + (size - n), kept->last.data(), n)) [[likely]]
		return kept;
	return nullptr;
}

// The distance the unit walks in time ms: its speed's share unless its
// animation steps it.
int32_t DistanceForStep(GameObject* unit, ComponentPath* path, int32_t time)
{
	if (path->m_flags & pfAnimStep)
		return ComponentPath::DistanceForTime(unit, path, time);
	const int64_t distance = RoundDivide(int64_t(path->m_speed) * time, 1000);
	return distance <= 0 ? 1 : int32_t(std::min<int64_t>(distance, INT32_MAX));
}

// Where the unit is seen now in 2D, and whether its move runs on.
struct Seen {
	Point at;
	bool moving = false;
};

// Where a unit with a running or negative-length transition, or a parent,
// is seen now in 2D (see CollectPathObstacle), and whether its move runs on.
Seen SeenMoving(GameObject* unit, const ComponentInterpolation* interp, bool attached)
{
	const int32_t span = interp ? interp->m_duration[ComponentInterpolation::Pos] : 0;
	if (span < 0 || attached)
		return {unit->GetVisualPos2D(unit->GetObjectTime()), unit->TimeToPosInterpolationEnd() > 0};
	const Point stored = unit->GetPos();
	const int32_t now = unit->GetObjectTime();
	const bool moving = int64_t(interp->m_start[ComponentInterpolation::Pos]) + span - now > 0;
	return {stored.IsValid() && moving ? Flat(unit->GetVisualPos(now)) : Flat(stored), moving};
}

} // namespace

Point ComponentPath::PointAlongPath(GameObject* unit, ComponentPath* path, int32_t distance, int32_t& reached,
									int32_t& index)
{
	const Point at = unit->GetVisualPos(unit->GetObjectTime());
	const Point moveEnd = unit->GetPos();
	return AlongPathFrom(unit->TimeToPosInterpolationEnd() > 0 ? &moveEnd : nullptr, path, at, distance, reached,
						 index);
}

namespace {

// Adds an obstacle where the unit seen at start ends its step at end, when
// that is within reach of the unit's; true once the obstacles are full.
[[gnu::always_inline]] inline bool KeepObstacle(AvoidState& state, const Point& start, const Point& end,
												int32_t radius, int64_t reach)
{
	if (reach < 32768 ? Dist2D2(end, state.p) >= uint64_t(reach * reach) : FlatLength(end, state.p) >= reach)
		return false;
	// Field by field: the rest is set once the obstacles are complete. The
	// z of start and move is never set: it stays nInvalidZ.
	const size_t i = size_t(s_obstacleCount++);
	int32_t* const at = s_lanes.start.data() + 2 * i;
	int32_t* const move = s_lanes.move.data() + 2 * i;
	at[0] = start.x, at[1] = start.y, move[0] = end.x - start.x, move[1] = end.y - start.y;
	s_obstacles[i].radius = radius;
	return s_obstacleCount == kMaxObstacles;
}

// KeepObstacle for a unit whose step was not kept: walked anew, out of line,
// so that nothing of the caller's but its loop outlives the call.
[[gnu::noinline]] bool CollectAnew(AvoidState& state, GameObject* unit, ComponentPath* path, Point start, bool moving,
								   int32_t distance, uint32_t size, Prediction& kept, int32_t radius, int64_t reach)
{
	const Predicted got = PredictAnew(unit, path, start, moving, distance, size, kept, state.p, reach);
	return !got.beyond && KeepObstacle(state, start, got.end, radius, reach);
}

// Adds the unit seen at start (in 2D), which walks distance in the unit's
// step, to the obstacles when its step may end within reach of the unit's;
// true once the obstacles are full.
// moving: whether its move runs on.
[[gnu::always_inline]] inline bool CollectSeen(AvoidState& state, GameObject* object, ComponentPath* path,
											   const Point& start, bool moving, int32_t distance)
{
	const size_t count = (path->m_flags & pfHasPath) ? path->m_path.size() : 0;
	const int32_t radius = path->m_collisionRadius + state.radius;
	// Lengths are floor roots (of values below 2^32; any larger one is at
	// least 65536): a short reach is compared squared, and the walk may
	// stop short once it is sure to end beyond it.
	const int64_t reach = int64_t(radius) + state.d;
	if (reach < 32768 && distance < 32768) {
		// Each leg walked whole adds less than 2 to its length as counted
		// (a floor root), the leg it ends on less than 3 with the rounding
		// of its point: a unit this far off ends beyond reach without a
		// walk.
		const uint64_t legs = count + 1;
		const uint64_t bound = uint64_t(reach + distance) + 2 * legs + 3;
		// Differences of 32-bit values square exactly in 64 bits; a sum
		// that wraps is beyond any bound.
		const uint64_t dx = uint64_t(int64_t(start.x) - state.p.x), dy = uint64_t(int64_t(start.y) - state.p.y);
		const uint64_t dx2 = dx * dx, d2 = dx2 + dy * dy;
		if (bound < (uint64_t(1) << 31) && (d2 < dx2 || d2 >= bound * bound))
			return false;
	}
	Prediction* kept;
	if (const Prediction* got = KeptStep(object, path, start, moving, distance, uint32_t(count), kept)) [[likely]]
		return KeepObstacle(state, start, got->end, radius, reach);
	return CollectAnew(state, object, path, start, moving, distance, uint32_t(count), *kept, radius, reach);
}

// The distance the unit walks in the unit's step (state.stepTime).
[[gnu::always_inline]] inline int32_t StepDistance(AvoidState& state, GameObject* object, ComponentPath* path)
{
	if (path->m_flags & pfAnimStep)
		return DistanceForStep(object, path, state.stepTime);
	if (state.stepped && path->m_speed == state.stepSpeed)
		return state.stepDistance;
	const int32_t distance = DistanceForStep(object, path, state.stepTime);
	state.stepped = true, state.stepSpeed = path->m_speed, state.stepDistance = distance;
	return distance;
}

// CollectSeen for a unit with a running or negative-length transition, or
// a parent: out of line, so that the place it is seen at is not held in
// memory for the others.
[[gnu::noinline]] bool CollectMoving(AvoidState& state, GameObject* object, ComponentPath* path,
									 const ComponentInterpolation* interp, bool attached)
{
	const int32_t distance = StepDistance(state, object, path);
	const Seen seen = SeenMoving(object, interp, attached);
	return CollectSeen(state, object, path, seen.at, seen.moving, distance);
}

// Adds the object to the obstacles when its step may end within reach of
// the unit's; true once the obstacles are full. pos: its stored position.
[[gnu::always_inline]] inline bool CollectPathObstacle(AvoidState& state, GameObject* object, Point pos)
{
	if (object == state.unit)
		return false;
	// One read of the header for the flags and both records.
	const uint32_t mask = object->m_componentMask;
	const uint64_t flags = object->m_gameFlags;
	if (flags & gofOnTerrain)
		pos.z = nInvalidZ;
	if (pos.z != state.p.z || !(mask >> ComponentBit::Path & 1))
		return false;
	auto* base = reinterpret_cast<uint64_t*>(object);
	auto* path = reinterpret_cast<ComponentPath*>(base + ComponentOffsetWords(mask, ComponentBit::Path));
	if (path->m_collisionRadius <= 0)
		return false;
	// A unit without a parent moves by its own transition, read once for
	// both; one with a parent, or a transition of negative length, asks its
	// chain. A unit with neither a transition nor a parent is seen where it
	// is stored, without a clock to read.
	const auto* interp = mask >> ComponentBit::Interpolation & 1
							 ? reinterpret_cast<const ComponentInterpolation*>(
								   base + ComponentOffsetWords(mask, ComponentBit::Interpolation))
							 : nullptr;
	const int32_t span = interp ? interp->m_duration[ComponentInterpolation::Pos] : 0;
	const auto* attach =
		mask >> ComponentBit::Attach & 1
			? reinterpret_cast<const ComponentAttach*>(base + ComponentOffsetWords(mask, ComponentBit::Attach))
			: nullptr;
	const bool attached = attach && attach->m_parent;
	if (span != 0 || attached) [[unlikely]]
		return CollectMoving(state, object, path, interp, attached);
	const int32_t distance = StepDistance(state, object, path);
	// Seen in 2D: only x and y enter the walk and the obstacle.
	return CollectSeen(state, object, path, {pos.x, pos.y, nInvalidZ}, false, distance);
}

// The chain behind a cell or chunk tail, as the map's queries walk it:
// each chunk's slots in order, objects passing the flag test (alive and a
// path obstacle) and, unless the cell lies inside the circle, within it.
// True when the obstacles filled up.
bool CollectFromChain(AvoidState& state, const MapCell& link, bool test, int64_t cx, int64_t cy, uint64_t r2)
{
	using detail::LoadLink;
	using detail::LoadWord;
	constexpr uint32_t kRequired = efAlive | efPathExecObstacle;
	uint32_t offset = LoadLink(link.m_first);
	if (!offset)
		return false;
	char* const arena = ObjectArena::Base();
	for (;;) {
		const auto* chunk = reinterpret_cast<const MapChunk*>(arena + offset);
		for (int i = 0; i < MapChunk::kSlots; ++i) {
			if ((LoadWord(chunk->m_flags[i]) & kRequired) != kRequired)
				continue;
			const uint32_t at = LoadWord(chunk->m_objects[i]);
			if (!at || (at & (alignof(uint64_t) - 1)))
				continue;
			auto* object = reinterpret_cast<GameObject*>(arena + at);
			const Point pos = object->LoadStoredPos();
			if (test) {
				// The center is a 32-bit point: the differences square
				// exactly, and a sum that wraps lies outside.
				const uint64_t dx = uint64_t(pos.x - cx), dy = uint64_t(pos.y - cy);
				const uint64_t dx2 = dx * dx, d2 = dx2 + dy * dy;
				if (d2 < dx2 || d2 > r2)
					continue;
			}
			if (CollectPathObstacle(state, object, pos))
				return true;
		}
		offset = LoadLink(chunk->m_rest.m_first);
		if (!offset || (offset & (sizeof(MapChunk) - 1)) ||
			(LoadWord(chunk->m_rest.m_flags) & kRequired) != kRequired)
			return false;
	}
}

// The obstacles among the units the map's circle query finds, in its order
// (the grid cells the circle's box meets row by row, columns ascending,
// then the outside cell unless that box lies within the grid), up to
// kMaxObstacles: the same units, walked without a call per object.
void CollectPathObstacles(AvoidState& state, const MOR::Circle& circle)
{
	if (!MapGridExists() || circle.radius < 0)
		return;
	constexpr uint32_t kRequired = efAlive | efPathExecObstacle;
	const MapGrid& grid = GetMapGrid();
	const int64_t cx = circle.center.x, cy = circle.center.y, r = circle.radius;
	const uint64_t r2 = uint64_t(r * r);
	auto saturate = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
	const MOR::Box bounding{{saturate(cx - r), saturate(cy - r), nInvalidZ},
							{saturate(cx + r), saturate(cy + r), nInvalidZ}};
	const int64_t x0 = grid.bounds.min.x, y0 = grid.bounds.min.y;
	auto first = [](int64_t v) { return int32_t(std::clamp<int64_t>(v / kMapCellSize, 0, INT32_MAX)); };
	auto end = [](int64_t v, int32_t count) {
		return int32_t(std::clamp<int64_t>((v + kMapCellSize - 1) / kMapCellSize, INT32_MIN, count));
	};
	const int32_t c0 = first(bounding.min.x - x0), c1 = end(bounding.max.x - x0, grid.width);
	const int32_t r0 = first(bounding.min.y - y0), r1 = end(bounding.max.y - y0, grid.height);
	for (int32_t row = r0; row < r1; ++row) {
		const MapCell* line = grid.cells + int64_t(row) * grid.width;
		for (int32_t column = c0; column < c1; ++column) {
			const MapCell& cell = line[column];
			if ((detail::LoadWord(cell.m_flags) & kRequired) != kRequired)
				continue;
			const int64_t x = x0 + int64_t(column) * kMapCellSize, y = y0 + int64_t(row) * kMapCellSize;
			const MOR::Box box{{saturate(x), saturate(y), nInvalidZ},
							   {saturate(x + kMapCellSize), saturate(y + kMapCellSize), nInvalidZ}};
			const int kind = MOR::IntersectCircleBox2D(circle, box);
			if (kind != MOR::irOutside &&
				CollectFromChain(state, cell, kind != MOR::irInside, cx, cy, r2))
				return;
		}
	}
	if (grid.bounds.Intersect2D(bounding) == MOR::irInside ||
		(detail::LoadWord(grid.outside.m_flags) & kRequired) != kRequired)
		return;
	CollectFromChain(state, grid.outside, true, cx, cy, r2);
}

// Sets obstacle i's Obstacle fields and bound lane.
[[gnu::noinline]] void PrepareObstacle(AvoidState& state, int i)
{
	Obstacle& o = s_obstacles[size_t(i)];
	const int32_t radius = o.radius;
	auto& by = state.by;
	if (radius != by.radius) {
		by.radius = radius;
		by.overlap2 = radius >= 65536 ? UINT64_MAX : uint64_t(radius) * uint64_t(radius);
		by.r2 = RoundedLength(2 * uint64_t(radius) * uint64_t(radius));
		by.bound = {radius, std::max<int64_t>(radius, by.r2)};
		for (size_t k = 0; k < 2; ++k) {
			by.clear2[k] = by.bound[k] < 32768 ? uint64_t(by.bound[k] * by.bound[k]) : UINT64_MAX;
			by.lane[k] = by.bound[k] < 32768 ? int32_t(by.bound[k]) : -1;
		}
	}
	const uint64_t d2 = Dist2D2(StartOf(i), state.p);
	const bool near = d2 < state.firstCandidate2;
	// Only an overlap counts; only those overlapping take the root.
	o.now = d2 < by.overlap2 ? std::min<int64_t>(int64_t(FlatLength(state.p, StartOf(i))) - radius, 0) : 0;
	o.near = near;
	o.r2 = by.r2;
	o.bound = by.bound[near];
	o.clear2 = by.clear2[near];
	s_lanes.bound[size_t(i)] = by.lane[near];
	state.prepared |= 1u << i;
}

// Every obstacle prepared, for a look at all at once.
[[gnu::noinline]] void PrepareObstacles(AvoidState& state)
{
	const uint32_t all = s_obstacleCount == 32 ? ~0u : (1u << s_obstacleCount) - 1;
	for (uint32_t left = all & ~state.prepared; left; left &= left - 1)
		PrepareObstacle(state, std::countr_zero(left));
}

// Puts the kNearest obstacles nearest to the unit into the order. Gaps are
// floor roots less a radius (with one radius for all, their squares order
// them as well), far inside 2^55: each key holds the gap above the index,
// so keys order as (gap, index). Only the first places matter, and only for
// speed (a losing direction mostly stops at the nearest or the next; the
// outcome does not depend on the order): the nearest few come first in that
// order, the rest by index.
[[gnu::noinline]] void OrderNearest(AvoidState& state)
{
	std::array<int64_t, kNearest> nearest;
	nearest.fill(INT64_MAX);
	auto keep = [&](int64_t key) {
		if (key >= nearest[kNearest - 1])
			return;
		int j = kNearest - 1;
		for (; j > 0 && nearest[size_t(j - 1)] > key; --j)
			nearest[size_t(j)] = nearest[size_t(j - 1)];
		nearest[size_t(j)] = key;
	};
	const int count = s_obstacleCount;
	for (int i = 0; i < count; ++i)
		if (state.sameRadius)
			keep(int64_t(std::min<uint64_t>(Dist2D2(StartOf(i), state.p), (uint64_t(1) << 54) - 1)) * 256 + i);
		else
			keep((int64_t(FlatLength(state.p, StartOf(i))) - s_obstacles[size_t(i)].radius) * 256 + i);
	uint32_t placed = 0;
	for (int n = 0; n < std::min(kNearest, count); ++n) {
		const int i = int(nearest[size_t(n)] & 255);
		state.order[size_t(n + 3)] = uint8_t(i);
		placed |= 1u << i;
	}
	state.nearest = placed;
	state.ordered = true;
}

} // namespace

// side: 0 or 1, the side v is turned to; both for the straight direction
// (front). bent: the cost of v's deviation from the straight direction.
// direction: its place in the order directions are rated in.
void RateAvoidDirection(AvoidState& state, const Point& v, bool front, int side, int64_t bent, int direction)
{
	const Point p = state.p;
	const Point target{p.x + v.x, p.y + v.y, nInvalidZ};
	// The deviation alone may already lose to the best direction.
	if (bent >= state.bestScore)
		return;
	// The clearance the way leaves to obstacle i, INT64_MAX when it does
	// not count or is sure to stay above below. Only a negative clearance
	// counts, so an obstacle passed far enough off needs no root.
	auto clearanceTo = [&](int i, int64_t below) __attribute__((always_inline)) -> int64_t {
		if (!(state.prepared >> i & 1)) [[unlikely]]
			PrepareObstacle(state, i);
		const Obstacle& o = s_obstacles[size_t(i)];
		const Point start = StartOf(i);
		// Every clearance below is a length g (the way's passing distance,
		// or its end's, which is no nearer) less at most bound, and a length
		// of a squared distance of at least k^2 is at least k (k < 65536):
		// a way passing at least bound + below + 1 off leaves more than
		// below, which decides nothing either.
		uint64_t clear2 = o.clear2;
		if (below < o.bound) {
			if (below < -o.bound)
				return INT64_MAX;
			const int64_t k = o.bound + below + 1;
			if (k < 65536)
				clear2 = std::min(clear2, uint64_t(k * k));
		}
		const Point move = MoveOf(i);
		const Point moved{target.x - move.x, target.y - move.y, nInvalidZ};
		// The nearest point of the way lies in its box: an obstacle that far
		// off the box passes clear without the division.
		const int64_t boxX = std::max<int64_t>({int64_t(std::min(p.x, moved.x)) - start.x, 0,
												int64_t(start.x) - std::max(p.x, moved.x)});
		const int64_t boxY = std::max<int64_t>({int64_t(std::min(p.y, moved.y)) - start.y, 0,
												int64_t(start.y) - std::max(p.y, moved.y)});
		if (uint64_t(boxX) * uint64_t(boxX) + uint64_t(boxY) * uint64_t(boxY) >= clear2)
			return INT64_MAX;
		const uint64_t passing2 = SegmentDist2(p, moved, start);
		if (passing2 >= clear2)
			return INT64_MAX;
		const int64_t g = RoundedLength(passing2);
		const int64_t diff = g - o.radius;
		if (diff < 0 && o.now < 0 && o.now < diff + o.radius / 4) {
			const int64_t atEnd = int64_t(FlatLength(moved, start)) - o.radius;
			return o.now < atEnd ? atEnd : diff;
		}
		return o.near && g <= o.r2 ? g - o.r2 : diff;
	};
	// The clearance is the least over the obstacles, its radius that of the
	// first obstacle giving it. It only falls as obstacles are added, and
	// the radius it ends with is at most the largest: a clearance that
	// already costs as much as the best direction at that radius loses
	// whichever obstacles follow, so the order they are looked at in cannot
	// change the outcome.
	// Turned the same way to either side, two directions mostly share
	// their cost.
	if (state.bestScore != 0x7FFFFFFF && state.costFor != state.bestScore - bent) {
		state.costFor = state.bestScore - bent;
		state.costly = AvoidCostlyClearance(state.costFor, state.maxRadius);
	}
	const int64_t costly = state.bestScore == 0x7FFFFFFF ? INT64_MIN : state.costly;
	// Where no clearance loses (no best yet, or none as costly), one that
	// costs the largest score already decides the score whichever obstacles
	// follow: the rating stops there too.
	const int64_t stop = costly != INT64_MIN ? costly : state.saturated;
	int64_t clearance = INT64_MAX;
	int32_t clearanceRadius = 0;
	const int count = s_obstacleCount;
	int clearanceIndex = count;
	// The hints first (the obstacle that decided this direction last time,
	// the one on this side, then the other), then the order without them.
	uint8_t& decided = state.decided[direction];
	const int hint = state.hints[size_t(side)], other = state.hints[size_t(1 - side)];
	uint32_t hinted = 0;
	int first = 3;
	if (other >= 0 && other != hint && other != decided)
		state.order[size_t(--first)] = uint8_t(other), hinted |= 1u << other;
	if (hint >= 0 && hint != decided)
		state.order[size_t(--first)] = uint8_t(hint), hinted |= 1u << hint;
	if (decided != 0xFF)
		state.order[size_t(--first)] = decided, hinted |= 1u << decided;
	// The straight direction counts only the obstacles in front of the
	// unit, told apart as they come up.
	const int64_t px = p.x, py = p.y, vx = v.x, vy = v.y;
	auto behind = [&](int i) __attribute__((always_inline)) {
		const Point start = StartOf(i);
		return front && (start.x - px) * vx + (start.y - py) * vy < 0;
	};
	// Rates obstacle i; true when the direction has lost or its score is
	// decided.
	auto done = [&](int i) __attribute__((always_inline)) {
		const int64_t counted = clearanceTo(i, clearance);
		if (counted < clearance || (counted == clearance && counted != INT64_MAX && i < clearanceIndex)) {
			clearance = counted, clearanceRadius = s_obstacles[size_t(i)].radius, clearanceIndex = i;
			if (clearance <= stop) {
				if (clearance <= costly)
					state.hints[size_t(side)] = i, decided = uint8_t(i);
				return true;
			}
		}
		return false;
	};
	auto rate = [&]() __attribute__((always_inline)) {
		for (int n = first; n < 3; ++n) {
			const int i = state.order[size_t(n)];
			if (!behind(i) && done(i))
				return true;
		}
		if (!state.ordered)
			OrderNearest(state);
		const int head = 3 + std::min(count, kNearest);
		for (int n = 3; n < head; ++n) {
			const int i = state.order[size_t(n)];
			if (!(hinted >> i & 1) && !behind(i) && done(i))
				return true;
		}
		// The rest of the order is by index: those the bound and box tests
		// rule out for the clearance so far (it only falls) are left out,
		// found for all at once.
		if (count > kNearest) {
			PrepareObstacles(state);
			const uint32_t all = count == 32 ? ~0u : (1u << count) - 1;
			for (uint32_t rest = NearTheWay(p, target, count, clearance) & all & ~(hinted | state.nearest); rest;
				 rest &= rest - 1) {
				const int i = std::countr_zero(rest);
				if (!behind(i) && done(i))
					return true;
			}
		}
		return false;
	};
	if (rate() && clearance <= costly)
		return;
	if (clearanceIndex < count) {
		decided = uint8_t(clearanceIndex);
		state.hints[size_t(side)] = clearanceIndex;
		if (front)
			state.hints[size_t(1 - side)] = clearanceIndex;
	}
	const int64_t score = AvoidOverlapScore(clearance, clearanceRadius) + bent;
	if (score >= state.bestScore)
		return;
	PassVoxel from, to;
	WorldToPassVoxel(from, p);
	WorldToPassVoxel(to, {target.x, target.y, p.z});
	if (!(WalkStraight(from, to, *state.context) == to))
		return;
	for (size_t i = 0; i < state.candidateCount; ++i) {
		PassVoxel back;
		WorldToPassVoxel(back, state.candidates[i].point);
		if (WalkStraight(to, back, *state.context) == back) {
			state.bestScore = int32_t(score);
			state.bestOffset = v;
			state.chosen = int(i);
			return;
		}
	}
}

namespace {

// The directions turned from the straight one, in the order they are rated.
constexpr std::array<int32_t, 6> kAngles{1200, -1200, 2400, -2400, 3600, -3600};

// The turned ways of a step and what each deviates from it depend on the
// step's vector and its length alone. A unit walks a leg in steps of the same
// vector, and units heading the same way share theirs: the ways are kept per
// vector, in a table of the vectors met last.
struct TurnedWays {
	int32_t x = 0, y = 0, z = 0, d = 0; // the step, and its 2D length (0: no entry)
	std::array<int32_t, 2 * kAngles.size()> ways{}; // x and y of each (z is the step's)
	std::array<int64_t, kAngles.size()> bents{};
};
std::array<TurnedWays, 64> s_turnedWays;

// The obstacle that decided each direction when a unit last rated them, by
// its place among the obstacles then: between a unit's steps its neighbours
// mostly keep their places in the map's order, and the same obstacle mostly
// decides again. Only where the count of obstacles is the same. Only a hint:
// whichever obstacles are looked at first, a direction's outcome is the same.
struct Decided {
	const GameObject* unit = nullptr;
	uint8_t count = 0;
	std::array<uint8_t, kAngles.size() + 1> index{};
};
std::array<Decided, 256> s_decided;

const TurnedWays& TurnedWaysOf(const Point& straight, int32_t d)
{
	TurnedWays& kept =
		s_turnedWays[(uint32_t(straight.x) * 0x9E3779B1u ^ uint32_t(straight.y)) * 0x85EBCA6Bu >> 26];
	if (kept.d == d && kept.x == straight.x && kept.y == straight.y && kept.z == straight.z) [[likely]]
		return kept;
	struct Turn {
		int64_t s, c;
	};
	static const std::array<Turn, kAngles.size()> kTurns = [&] {
		std::array<Turn, kAngles.size()> turns;
		for (size_t k = 0; k < kAngles.size(); ++k)
			turns[k] = {MOR::Sin(kAngles[k]), MOR::Cos(kAngles[k])};
		return turns;
	}();
	kept.x = straight.x, kept.y = straight.y, kept.z = straight.z, kept.d = d;
	// All worked out together: their roots and divisions do not wait on one
	// another.
	for (size_t k = 0; k < kAngles.size(); ++k) {
		const int64_t s = kTurns[k].s, c = kTurns[k].c;
		kept.ways[2 * k] = int32_t(RoundDivide(straight.x * c - straight.y * s, 4096));
		kept.ways[2 * k + 1] = int32_t(RoundDivide(straight.x * s + straight.y * c, 4096));
	}
	for (size_t k = 0; k < kAngles.size(); ++k)
		kept.bents[k] = int64_t(FlatLength({kept.ways[2 * k], kept.ways[2 * k + 1], nInvalidZ}, Flat(straight))) *
						32768 / d;
	return kept;
}

} // namespace

void AvoidCollisions(GameObject* unit, ComponentPath* path, const Point& p)
{
	std::vector<Point>& points = path->m_path;
	const PathContext* context = GetPathContext(int32_t(path->m_flags & pfClassMask));
	if (path->m_speed < 1 || !context || points.size() < 2 || !points[points.size() - 2].IsValid())
		return;
	const Point q = points.back();
	AvoidState state{unit, context, p, q, FlatLength(p, q), path->m_collisionRadius, 0, {}, 0, 0x7FFFFFFF, {}, -1};
	const int32_t look = std::max(state.d + 500, 2 * state.radius);
	state.stepTime = int32_t(int64_t(state.d) * 1000 / path->m_speed);
	if (state.stepTime == 0)
		return;

	s_obstacleCount = 0;
	const Point middle{int32_t((int64_t(p.x) + q.x) / 2), int32_t((int64_t(p.y) + q.y) / 2), p.z};
	const int64_t radius = int64_t(state.radius) + 500 + state.d / 2 + PathMaxUnitRadius.m_value;
	CollectPathObstacles(state, {middle, int32_t(std::min<int64_t>(radius, INT32_MAX))});
	if (s_obstacleCount == 0)
		return;
	const int count = s_obstacleCount;
	Decided& decided = s_decided[(uintptr_t(unit) >> 4) * 0x9E3779B97F4A7C15u >> 56];
	if (decided.unit != unit || decided.count != count) {
		decided.unit = unit, decided.count = uint8_t(count);
		decided.index.fill(0xFF);
	}
	auto collides = [&](int i) __attribute__((always_inline)) {
		const int64_t radius = s_obstacles[size_t(i)].radius;
		const Point move = MoveOf(i);
		const Point moved{q.x - move.x, q.y - move.y, nInvalidZ};
		return int64_t(SegmentDist2(p, moved, StartOf(i))) < radius * radius;
	};
	// The obstacle that decided the straight direction last time mostly
	// stands in its way again.
	if (decided.index[0] == 0xFF || !collides(decided.index[0])) {
		int i = 0;
		while (i < count && !collides(i))
			++i;
		if (i == count)
			return;
	}

	// The ways back start where the unit is seen, as PointAlongPath walks.
	const Point at = unit->GetVisualPos(unit->GetObjectTime());
	const Point moveEnd = unit->GetPos();
	const bool moving = unit->TimeToPosInterpolationEnd() > 0;
	MeasuredWay way(moving ? &moveEnd : nullptr, path, at);
	int32_t previous = INT32_MAX;
	for (const int32_t distance : {8000, (look + 8000) / 2, look}) {
		if (state.candidateCount > 0 && distance >= previous)
			continue;
		int32_t reached = 0, index = -1;
		const Point point = way.At(distance, reached, index);
		if (reached < look)
			break;
		state.candidates[state.candidateCount++] = {point, index};
		previous = reached;
	}
	if (state.candidateCount == 0)
		return;
	state.firstCandidate2 = Dist2D2(state.candidates[0].point, p);
	// The rest of what the rating reads of an obstacle is worked out when a
	// direction first looks at it: a direction mostly decides on one or two.
	const int32_t firstRadius = s_obstacles[0].radius;
	int32_t maxRadius = 0;
	for (int i = 0; i < count; ++i) {
		const int32_t radius = s_obstacles[size_t(i)].radius;
		maxRadius = std::max(maxRadius, radius);
		state.sameRadius = state.sameRadius && radius == firstRadius;
	}
	state.maxRadius = maxRadius;
	state.saturated = AvoidCostlyClearance(kLargestScore, maxRadius);

	const Point straight{q.x - p.x, q.y - p.y, p.IsValidZ() && q.IsValidZ() ? q.z - p.z : nInvalidZ};
	const TurnedWays& turned = TurnedWaysOf(straight, state.d);
	state.decided = decided.index.data();
	RateAvoidDirection(state, straight, true, 0, 0, 0); // the straight direction deviates by nothing
	for (size_t k = 0; k < kAngles.size(); ++k)
		RateAvoidDirection(state, {turned.ways[2 * k], turned.ways[2 * k + 1], straight.z}, false, kAngles[k] < 0,
						   turned.bents[k], int(k + 1));
	if (state.chosen < 0)
		return;
	const Candidate& back = state.candidates[size_t(state.chosen)];
	points.resize(size_t(std::max(0, back.index + 1)));
	if (points.empty() || !(points.back() == back.point))
		points.push_back(back.point);
	const Point detour{p.x + state.bestOffset.x, p.y + state.bestOffset.y,
					   p.IsValidZ() && state.bestOffset.IsValidZ() ? p.z + state.bestOffset.z : nInvalidZ};
	points.push_back(detour);
	path->ExtendPathBox(back.point);
	path->ExtendPathBox(detour);
	if (PathSyncLogged(unit))
		NetLogObject("Collision avoidance", unit, {detour.x, detour.y});
}

} // namespace VEX
