// The visibility field, stance visibility and point collapsing.
#include "game/tactics/VisField.h"

#include <algorithm>
#include <utility>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/math/crSegmentBox.h"
#include "MOR/tasks/crTask.h"
#include "VEX/collision/geCollisionWorld.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/Covers.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

// Rates walkable positions by which nearby positions they see and how well they are covered
// against them, and answers sight and clustering questions. Rebuild snaps its box, gathers step
// heights, scores work boxes in parallel tasks and then merges their lists into s_field.
// CollapsePointsToBest reads that table through Get, so it needs a Rebuild or Set calls first;
// with an empty field its points stay where they are. StancePairVisibility does not touch the
// table: it runs its own segment queries and shares the lean rule and query flags with the
// scoring.
LuaInt HighCoverVisFieldPoints("const.highCoverVisFieldPoints", 80);
LuaInt LowCoverVisFieldPoints("const.lowCoverVisFieldPoints", 40);
LuaInt NoCoverVisFieldPoints("const.noCoverVisFieldPoints", 10);
LuaInt VoxelVisFieldTaskBoxSizeX("bt.VoxelVisFieldTaskBoxSizeX", 1200);
LuaInt VoxelVisFieldTaskBoxSizeY("bt.VoxelVisFieldTaskBoxSizeY", 1200);

namespace {

// Has no lock, so the scoring tasks must not write here; they fill lists of their own that Rebuild
// merges afterwards.
MOR::FlatHashMap<uint32_t, int32_t> s_field;

// The stance sits in the top two bits of a packed position: stance 2 is 0x80000000, and clearing
// both bits gives the stance 0 key the field uses.
constexpr uint32_t kStanceBits = 3u << 30;
constexpr int32_t kNeighbourReach = 2 * kSlabTile; // two tiles each way
constexpr int32_t kEyeRaise = 1500;
constexpr int32_t kSideOffset = kSlabTile;
constexpr int32_t kJitterRange = 80;
// Taken off the raw sum of a position. A sum of 40 or less ends as 0, which a reader cannot tell
// from an absent key.
constexpr int32_t kBase = 40;
constexpr int32_t kFieldTop = 130900;
constexpr uint32_t kVisibilityMask = cmTerrain | cmObstruction;
constexpr uint32_t kVisibilityFlags = cqfSingleResult | cqfFrontAndBack | cqfResultIfStartInside;

// The level of one direction toward another position, checked along x or y.
int LevelToward(uint8_t cover, int32_t from, int32_t to, int shiftUp, int shiftDown)
{
	if (from < to)
		return cover >> shiftUp & 3;
	if (from > to)
		return cover >> shiftDown & 3;
	// Equal coordinates face neither side. -1 lies outside the 0..3 a masked level can take, so it
	// never passes for high cover.
	return -1;
}

// Which axes a position may lean along toward another: along x past high
// cover on the y side facing it, along y past high cover on the x side.
struct Lean {
	bool alongX = false, alongY = false;
};
// The axes cross: the cover read along y decides leaning along x. From y 600 toward y 1800 the
// plus-y side is read, and if it is high the position may lean in x. On a diagonal both may hold;
// without a cover entry neither does.
Lean LeanToward(const Point& p, const Point& toward)
{
	uint8_t cover = 0xFF;
	if (!CoverMap::GetCover(p, cover))
		return {};
	return {LevelToward(cover, p.y, toward.y, kCoverShiftPlusY, kCoverShiftMinusY) == CoverHigh,
			LevelToward(cover, p.x, toward.x, kCoverShiftPlusX, kCoverShiftMinusX) == CoverHigh};
}

// What one scoring task keeps between positions.
struct ScoreScratch {
	std::vector<Point> points;      // segment ends in pairs
	std::vector<Point> hits;        // a hit per segment, then the valid ones
	// Holds one entry more than neighbours, so the segments of neighbour n run from starts[n] up
	// to, but not including, starts[n + 1].
	std::vector<uint32_t> starts;   // each neighbour's first segment
	std::vector<Point> neighbours;
	CollisionQuery query;
	ScoreScratch()
	{
		points.reserve(2700);
		starts.reserve(150);
		query.m_flags = kVisibilityFlags;
		query.m_maskAny = kVisibilityMask;
	}
};

// The points a visible neighbour is worth by the cover against it.
struct CoverPoints {
	int32_t none, low, high;
};

// The segments between P's and N's eyes: each raised, and beside each one
// a tile off along the axis it may lean along past high cover facing the
// other.
void AddVisFieldSegments(const Point& P, const Point& N, std::vector<Point>& out)
{
	auto eyes = [](const Point& p, const Point& other, Point (&list)[5]) {
		const Lean lean = LeanToward(p, other);
		const int32_t z = p.z + kEyeRaise;
		int n = 0;
		list[n++] = {p.x, p.y, z};
		// The side eyes are plain offsets with no passability test, unlike the points
		// AddLeanPoints gives.
		if (lean.alongX)
			list[n++] = {p.x + kSideOffset, p.y, z}, list[n++] = {p.x - kSideOffset, p.y, z};
		if (lean.alongY)
			list[n++] = {p.x, p.y + kSideOffset, z}, list[n++] = {p.x, p.y - kSideOffset, z};
		return n;
	};
	// One upright eye and two per lean axis make at most 5, so a pair adds up to 25 segments. If P
	// leans along one axis and N along none, it is 3 segments, or 6 points.
	Point from[5], to[5];
	const int nFrom = eyes(P, N, from), nTo = eyes(N, P, to);
	for (int i = 0; i < nFrom; ++i)
		for (int j = 0; j < nTo; ++j)
			if (!(from[i] == to[j])) {
				out.push_back(from[i]);
				out.push_back(to[j]);
			}
}

// The points of P, at its step height (or its tunnel entrance's own z).
int32_t ScoreVisFieldPosition(const Point& P, const SlabStepHeights& heights, const CoverPoints& worth, int32_t width,
							  int32_t height, ScoreScratch& s)
{
	// The upper edges get one unit more so that a position exactly two tiles off still lies below
	// them, except where the map edge cuts the box.
	const MOR::Box around{{std::max(0, P.x - kNeighbourReach), std::max(0, P.y - kNeighbourReach), 0},
						  {std::min(width, P.x + kNeighbourReach + 1), std::min(height, P.y + kNeighbourReach + 1),
						   kFieldTop}};
	s.points.clear();
	s.starts.clear();
	s.neighbours.clear();
	ForEachPassSlabInBox(around, [&](Point N, const TunnelRecord* entrance) {
		if (!entrance || !N.IsValidZ())
			N.z = heights.At(N.x, N.y, N.z);
		// Compared after z is settled, because Rebuild settled the z of P by the same rule; before
		// that, P could pass for its own neighbour.
		if (N == P)
			return;
		s.starts.push_back(uint32_t(s.points.size() / 2));
		s.neighbours.push_back(N);
		AddVisFieldSegments(P, N, s.points);
	});
	const size_t segments = s.points.size() / 2;
	s.starts.push_back(uint32_t(segments));
	// Every hit point of the query: a segment is blocked by one lying on it.
	s.hits.resize(segments);
	size_t hitCount = 0;
	if (segments > 0) {
		// The query is reused from position to position, so results of the last one must go first.
		s.query.m_shapes.clear();
		s.query.m_hits.clear();
		CollideSegmentList(s.points.data(), int(2 * segments), s.hits.data(), s.query, nullptr, 0);
		// A coordinate of 0x80000000 marks a segment without a hit. Packing in place is sound
		// because hitCount never passes i, but afterwards the index of a hit no longer tells its
		// segment.
		for (size_t i = 0; i < segments; ++i)
			if (s.hits[i].x != int32_t(0x80000000) && s.hits[i].y != int32_t(0x80000000) &&
				s.hits[i].z != int32_t(0x80000000))
				s.hits[hitCount++] = s.hits[i];
	}
	int64_t sum = 0;
	for (size_t n = 0; n < s.neighbours.size(); ++n) {
		// Seen along a segment of no length, or one that no hit lies on.
		bool seen = false;
		// One free segment is enough. Each is tested against the hits of the whole batch, so a hit
		// found for another neighbour can block it too.
		for (uint32_t g = s.starts[n]; g < s.starts[n + 1] && !seen; ++g) {
			const Point& a = s.points[2 * g];
			const Point& b = s.points[2 * g + 1];
			seen = a == b || std::none_of(s.hits.begin(), s.hits.begin() + ptrdiff_t(hitCount), [&](const Point& h) {
				return MOR::SegmentPointDist2I(h, a, b) < 25;
			});
		}
		if (!seen)
			continue;
		// The cover counted is that of P against the neighbour, not the reverse.
		const int32_t level = CoverMap::GetCoverLevelFrom(P, s.neighbours[n]);
		sum += level == 2 ? worth.high : level == 1 ? worth.low : worth.none;
	}
	sum += VisFieldJitter(PackStancePos(P, 0));
	// With the default points, one seen neighbour behind high cover and a jitter of 25 give 80 +
	// 25 - 40 = 65; with no cover, 10 + 25 stays under 40 and gives 0. A position that sees
	// nothing can still reach 39 by jitter alone.
	return sum <= kBase ? 0 : int32_t(std::min<int64_t>(sum - kBase, INT32_MAX));
}

// The collision test of one pair of eye lists: the first free segment sees.
bool CanSeeWithLean(const std::vector<Point>& observer, const std::vector<Point>& target)
{
	// One query per segment keeps the pairs apart: a hit of one pair cannot block another, as it
	// can in the batched scoring.
	CollisionQuery query;
	query.m_flags = kVisibilityFlags;
	query.m_maskAny = kVisibilityMask;
	Point segment[2], hit;
	for (const Point& a : observer)
		for (const Point& b : target) {
			segment[0] = a, segment[1] = b;
			query.m_shapes.clear();
			query.m_hits.clear();
			if (CollideSegmentList(segment, 2, &hit, query, nullptr, 0) == 0)
				return true;
		}
	return false;
}

// The slabs q may lean out to along its lean axes, at standing eye height.
void AddLeanPoints(const Point& q, const Lean& lean, std::vector<Point>& out)
{
	const PathContext* context = passslab::FirstContext();
	if (!GetTerrain() || !context || (!lean.alongX && !lean.alongY))
		return;
	// Keeps a candidate on the row of q when it may lean along x, or on its column when it may
	// lean along y. The eye height is the standing one whatever stance is being tested.
	auto take = [&](const Point& c, bool ownZ) {
		if ((c.y == q.y && lean.alongX) || (c.x == q.x && lean.alongY)) {
			const int32_t z = ownZ && c.IsValidZ() ? c.z : FindVoxelStepZ(c, nullptr, false);
			out.push_back({c.x, c.y, z + kStanceHeights[1]});
		}
	};
	const PassPoint v = VoxelOf(q);
	// A side slab counts if the slab beyond it is passable as well. From an impassable q no side
	// slabs are taken, but tunnel exits below still may be.
	if (context->IsPassableVoxel(v))
		for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{0, -1}, std::pair{1, 0}, std::pair{0, 1}}) {
			const PassPoint one{int16_t(v.x + dx), int16_t(v.y + dy), v.level};
			const PassPoint two{int16_t(v.x + 2 * dx), int16_t(v.y + 2 * dy), v.level};
			if (context->IsPassableVoxel(one) && context->IsPassableVoxel(two))
				take({q.x + kSlabTile * dx, q.y + kSlabTile * dy, q.z}, false);
		}
	const TunnelMap* tunnels = GetTunnelMap();
	const TunnelMap::Bucket* bucket = nullptr;
	size_t first = 0, count = 0;
	if (!tunnels || !tunnels->GetTunnelsAt(v, bucket, first, count))
		return;
	for (size_t i = first; i < first + count; ++i) {
		const TunnelRecord& r = (*bucket)[i];
		if ((r.type & uint32_t(TunnelMaskWalk.m_value)) &&
			((r.flags & fTunnelActiveOnImpassable) || context->IsPassableVoxel(VoxelOf(r.exit))))
			take(r.exit, true);
	}
}

} // namespace

// Depends on the key alone, with no seed or counter, so rebuilding the same positions gives the
// same scores.
uint32_t VisFieldJitter(uint32_t key)
{
	// The shifts copy the sign bit; the products wrap.
	uint64_t v = uint64_t(key) + 0x9E3779B97F4A7C15ull;
	v ^= uint64_t(int64_t(v) >> 30);
	v *= 0xBF58476D1CE4E5B9ull;
	v ^= uint64_t(int64_t(v) >> 27);
	v *= 0x94D049BB133111EBull;
	v ^= uint64_t(int64_t(v) >> 31);
	return uint32_t(v) % uint32_t(kJitterRange);
}

MOR::Box SnapBoxToSlabs(const MOR::Box& box)
{
	MOR::Box b = box;
	const bool zSet = b.min.z != nInvalidZ && b.max.z != nInvalidZ;
	b.min.x = b.min.x / kSlabTile * kSlabTile;
	b.min.y = b.min.y / kSlabTile * kSlabTile;
	if (b.min.z != nInvalidZ)
		b.min.z = b.min.z / kSlabLevel * kSlabLevel;
	// Tested after the minimum is rounded, so a point box strictly inside a tile and level grows
	// to that whole cell instead of counting as empty. With either z unbounded, z takes no part in
	// the test.
	if (b.min.x < b.max.x && b.min.y < b.max.y && (!zSet || b.min.z < b.max.z)) {
		// A value already on the grid stays: for a unit of 100, 250 becomes 300 and 300 remains
		// 300. The 64-bit sum and the cap keep large coordinates from overflowing.
		auto up = [](int32_t v, int32_t unit) {
			return int32_t(std::min<int64_t>((int64_t(v) + unit - 1) / unit * unit, INT32_MAX - 1));
		};
		b.max.x = up(b.max.x, kSlabTile);
		b.max.y = up(b.max.y, kSlabTile);
		if (b.max.z != nInvalidZ)
			b.max.z = up(b.max.z, kSlabLevel);
	} else {
		b.max = {b.min.x, b.min.y, b.max.z == nInvalidZ ? nInvalidZ : b.min.z};
	}
	return b;
}

void VisField::Rebuild(const MOR::Box& box)
{
	passslab::AssertGameThread();
	// Cleared before the terrain check, so a call without terrain leaves an empty field rather
	// than old scores.
	s_field.Clear();
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return;
	const MOR::Box b = SnapBoxToSlabs(box);
	// A script value of 0 or less would keep the loops below from advancing.
	const int64_t sx = std::max<int64_t>(VoxelVisFieldTaskBoxSizeX.m_value, 1);
	const int64_t sy = std::max<int64_t>(VoxelVisFieldTaskBoxSizeY.m_value, 1);
	std::vector<MOR::Box> boxes;
	// Work boxes end one unit before the next begins: with size 1200, a span of 0 to 2400 splits
	// into 0..1199 and 1200..2399.
	for (int64_t y = b.min.y; y < b.max.y; y += sy)
		for (int64_t x = b.min.x; x < b.max.x; x += sx)
			boxes.push_back({{int32_t(x), int32_t(y), b.min.z},
							 {int32_t(std::min<int64_t>(x + sx - 1, b.max.x)),
							  int32_t(std::min<int64_t>(y + sy - 1, b.max.y)), b.max.z}});
	if (boxes.empty())
		return;
	// Step heights the tasks may not ask of objects, gathered here.
	SlabStepHeights heights;
	// Neighbours lie up to two tiles outside the box, so heights are gathered beyond that reach,
	// with a tile to spare.
	const int32_t reach = kNeighbourReach + kSlabTile;
	heights.Collect({{b.min.x - reach, b.min.y - reach, nInvalidZ}, {b.max.x + reach, b.max.y + reach, nInvalidZ}});
	const CoverPoints worth{int32_t(NoCoverVisFieldPoints.m_value), int32_t(LowCoverVisFieldPoints.m_value),
							int32_t(HighCoverVisFieldPoints.m_value)};
	const int32_t width = terrain->m_worldWidth, height = terrain->m_worldHeight;
	// Sized before the tasks start, so each writes its own element and nothing is reallocated
	// under them.
	std::vector<std::vector<std::pair<uint32_t, int32_t>>> results(boxes.size());
	MOR::GameTasks.ParallelFor(int32_t(boxes.size()), [&](int32_t i) {
		thread_local ScoreScratch scratch;
		std::vector<std::pair<uint32_t, int32_t>>& out = results[size_t(i)];
		ForEachPassSlabInBox(boxes[size_t(i)], [&](const Point& p, const TunnelRecord* tunnel) {
			Point P = p;
			if (!tunnel || !P.IsValidZ())
				P.z = heights.At(P.x, P.y, P.z);
			out.emplace_back(PackStancePos(P, 0), ScoreVisFieldPosition(P, heights, worth, width, height, scratch));
		});
	});
	// Merging in box order, with a later value replacing an earlier one, makes the result
	// independent of which task finished first.
	for (const auto& list : results)
		for (const auto& [key, value] : list)
			*s_field.Emplace(key, value).first = value;
}

int32_t VisField::Get(uint32_t packed)
{
	const int32_t* value = s_field.Find(packed & ~kStanceBits);
	return value ? *value : 0;
}

// The key must have its stance bits clear, since Get clears them before looking up.
void VisField::Set(uint32_t key, int32_t value) { *s_field.Emplace(key, value).first = value; }

void VisField::Clear() { s_field.Clear(); }

size_t VisField::Size() { return s_field.Size(); }

uint32_t StancePairVisibility(const Point& a, const Point& b, uint32_t mask)
{
	const Lean leanA = LeanToward(a, b), leanB = LeanToward(b, a);
	const int32_t eA = FindVoxelStepZ(a, nullptr, false), eB = FindVoxelStepZ(b, nullptr, false);
	struct Group {
		uint32_t bits;
		int32_t observerUp, targetUp;
		bool observerLeans, targetLeans;
	};
	auto bit = [](int observer, int target) { return 1u << (observer * 4 + target); };
	// Pairs that share eye heights and leaning share one test; together the groups cover the 16
	// stance pairs. Stances 1 and 2 lean, 0 and 3 do not. A mask of 0x220, pairs (1,1) and (2,1),
	// runs just the first group and keeps or loses both bits.
	const Group groups[] = {
		{bit(1, 1) | bit(2, 1), 1700, 1700, true, true}, {bit(1, 2) | bit(2, 2), 1700, 1150, true, true},
		{bit(3, 1), 166, 1700, false, true},             {bit(3, 2), 166, 1150, false, true},
		{bit(1, 3) | bit(2, 3), 1700, 166, true, false}, {bit(3, 3), 166, 166, false, false},
		{bit(1, 0) | bit(2, 0), 166, 0, true, false},    {bit(0, 1), 0, 1700, false, true},
		{bit(0, 2), 0, 1150, false, true},               {bit(0, 3), 0, 166, false, false},
		{bit(3, 0), 166, 0, false, false},               {bit(0, 0), 0, 0, false, false},
	};
	std::vector<Point> observer, target;
	for (const Group& g : groups) {
		if (!(mask & g.bits))
			continue;
		observer.assign(1, {a.x, a.y, eA + g.observerUp});
		target.assign(1, {b.x, b.y, eB + g.targetUp});
		if (g.observerLeans)
			AddLeanPoints(a, leanA, observer);
		if (g.targetLeans)
			AddLeanPoints(b, leanB, target);
		if (!CanSeeWithLean(observer, target))
			mask &= ~g.bits;
	}
	return mask;
}

std::vector<uint32_t> CollapsePointsToBest(const std::vector<uint32_t>& points, int32_t passes)
{
	MOR::FlatHashMap<uint32_t, uint32_t> best;
	best.Reserve(points.size());
	// Starting every point on itself makes the table double as the set of allowed targets:
	// neighbours outside the input are never chosen.
	for (const uint32_t p : points)
		best[p] = p;
	const uint32_t walk = uint32_t(TunnelMaskWalk.m_value);
	for (const uint32_t f : points) {
		int32_t stance = 0;
		const Point at = UnpackStancePos(f, &stance);
		uint32_t chosen = f;
		int32_t chosenValue = VisField::Get(f);
		ForEachPassSlabNeighbour(at, walk, [&](const Point& n) {
			const uint32_t key = PackStancePos(n, stance);
			const uint32_t* candidate = best.Find(key);
			const int32_t value = VisField::Get(key);
			// A neighbour that scores 0 cannot win, not even by tie against a point that also
			// scores 0.
			if (!candidate || *candidate == 0 || value == 0)
				return;
			// Ties go to the larger key so that two equal neighbours do not swap places forever.
			if (value == chosenValue)
				chosen = std::max(chosen, key);
			else if (value > chosenValue)
				chosen = key, chosenValue = value;
		});
		best[f] = (chosen & ~kStanceBits) | uint32_t(stance) << 30;
	}
	std::vector<uint32_t> current = points, next;
	// Each pass moves one step along the chain. For neighbours A, B, C scoring 50, 70, 90, where A
	// does not touch C, the first pass gives B, C and the second gives C.
	for (int32_t pass = 0; pass < passes; ++pass) {
		next.clear();
		MOR::FlatHashMap<uint32_t, uint8_t> added;
		for (const uint32_t r : current) {
			const uint32_t* moved = best.Find(r);
			const uint32_t to = moved ? *moved : 0;
			if (added.Emplace(to, 1).second)
				next.push_back(to);
		}
		// Each move goes to a better point, so the list settles within as
		// many passes as it has points; a settled list stays as it is.
		if (next == current)
			break;
		current.swap(next);
	}
	// Without a pass the result is empty, not the input.
	if (passes <= 0)
		return {};
	return current;
}

} // namespace VEX
