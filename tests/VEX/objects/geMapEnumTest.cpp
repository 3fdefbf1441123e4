#include "VEX/objects/geMapEnum.h"

#include "MOR/math/crPoly2D.h"
#include "tests/VEX/objects/geMapTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using namespace VEX;
using test::MapTest;

using Objects = std::vector<GameObject*>;

EEnumerationStatus Collect(Objects& into, GameObject* object)
{
	into.push_back(object);
	return esContinue;
}

Objects Sorted(Objects objects)
{
	std::sort(objects.begin(), objects.end());
	return objects;
}

// --- Against a scan of every object ------------------------------------------------------------

// A random map with holes in its chains, and the rules of the queries
// written out object by object: which chain an object is in, whether the
// query reaches that chain, the flag test and the position test.
class MapEnumTest : public MapTest {
protected:
	static constexpr uint32_t kBits[] = {efVisible, efUnit, efBuilding, efMarker};

	void Populate(std::mt19937& random, int count)
	{
		std::uniform_int_distribution<int> percent(0, 99);
		for (int i = 0; i < count; ++i) {
			uint32_t flags = efAlive;
			for (uint32_t bit : kBits)
				if (percent(random) < 40)
					flags |= bit;
			m_objects.push_back(Put(RandomPoint(random, percent(random) < 3), flags));
		}
		// Holes: a third leave the map again; some of those chains compact.
		for (GameObject*& object : m_objects)
			if (percent(random) < 33) {
				MapRemoveObject(object);
				FreeObjectRecord(object);
				object = nullptr;
			}
		std::erase(m_objects, nullptr);
	}

	// Coordinates that often sit on cell edges, the bounds' edges or beyond.
	MOR::Point RandomPoint(std::mt19937& random, bool detached = false) const
	{
		if (detached)
			return ptInvalidPos;
		std::uniform_int_distribution<int> kind(0, 3), cell(-2, 12), offset(-1, 1), coordinate(-30000, 130000);
		auto one = [&] { return kind(random) == 0 ? cell(random) * kMapCellSize + offset(random) : coordinate(random); };
		return {one(), one(), std::uniform_int_distribution<int>(-100, 100)(random)};
	}

	// Where an object is filed: its grid index, or -1 outside, -2 detached.
	static int64_t ChainOf(const GameObject* object)
	{
		const MapCell* cell = MapGetCell(object->GetPos());
		if (cell == &MapDetachedCell())
			return -2;
		return cell == &MapOutsideCell() ? -1 : cell - GetMapGrid().cells;
	}

	// Whether a query over the half-open bounding box reaches the chain.
	static bool Reaches(int64_t chain, const MOR::Box& b, bool outsideToo)
	{
		const MapGrid& grid = GetMapGrid();
		if (chain == -2)
			return false;
		if (chain == -1)
			return outsideToo && grid.bounds.Intersect2D(b) != MOR::irInside;
		const int64_t column = chain % grid.width, row = chain / grid.width;
		auto first = [](int64_t d) { return std::max<int64_t>(0, d / kMapCellSize); };
		auto end = [](int64_t d, int64_t count) { return std::min<int64_t>(count, (d + kMapCellSize - 1) / kMapCellSize); };
		return first(int64_t(b.min.x) - grid.bounds.min.x) <= column &&
			   column < end(int64_t(b.max.x) - grid.bounds.min.x, grid.width) &&
			   first(int64_t(b.min.y) - grid.bounds.min.y) <= row && row < end(int64_t(b.max.y) - grid.bounds.min.y, grid.height);
	}

	static bool FlagsPass(const GameObject* object, uint32_t required, uint32_t wanted)
	{
		required |= efAlive;
		wanted = wanted ? wanted : efAlive;
		return (object->m_enumFlags & required) == required && (object->m_enumFlags & wanted);
	}

	template <class Test>
	Objects Scan(const MOR::Box& bounding, bool outsideToo, uint32_t required, uint32_t wanted, const Test& test) const
	{
		Objects found;
		for (GameObject* object : m_objects)
			if (FlagsPass(object, required, wanted) && Reaches(ChainOf(object), bounding, outsideToo) &&
				test(object->GetPos()))
				found.push_back(object);
		return Sorted(found);
	}

	Objects m_objects;
};

TEST_F(MapEnumTest, QueriesAgreeWithAScanOfEveryObject)
{
	std::mt19937 random(20240611);
	MapSlotsBand.m_value = 10; // a band of two cells around the map
	MapInit(kMapSize);
	Populate(random, 3000);
	std::uniform_int_distribution<int> radius(0, 25000), percent(0, 99), bits(0, 15);
	auto flagSet = [&] {
		uint32_t set = 0;
		for (int i = 0, pick = bits(random); i < 4; ++i)
			if (pick >> i & 1)
				set |= kBits[i];
		return set;
	};
	auto square = [](int64_t v) { return __int128(v) * v; };
	for (int round = 0; round < 400; ++round) {
		const uint32_t required = percent(random) < 50 ? 0 : flagSet();
		const uint32_t wanted = percent(random) < 50 ? 0 : flagSet();
		const MOR::Point a = RandomPoint(random), b = RandomPoint(random);
		const int32_t r = radius(random);
		const std::string at = "round " + std::to_string(round);
		Objects found;
		auto into = [&found](GameObject* object) { return Collect(found, object); };

		const MOR::Box box{{std::min(a.x, b.x), std::min(a.y, b.y), 0}, {std::max(a.x, b.x), std::max(a.y, b.y), 0}};
		MapEnumBox(box, into, required, wanted);
		EXPECT_EQ(Sorted(found), Scan(box, true, required, wanted, [&](const MOR::Point& p) {
					  return box.min.x <= p.x && p.x < box.max.x && box.min.y <= p.y && p.y < box.max.y;
				  })) << at;
		// The collecting walk finds the same objects in the same order.
		Objects collected;
		MapCollectBox(box, collected, required, wanted);
		EXPECT_EQ(collected, found) << at;
		// Its candidates, with the partly covered chains tested, are the same.
		Objects candidates, kept;
		std::vector<MapIndexRange> partial;
		MapCollectBoxCandidates(box, candidates, partial, required, wanted);
		for (size_t i = 0, range = 0; i < candidates.size(); ++i) {
			while (range < partial.size() && partial[range].end <= i)
				++range;
			const MOR::Point p = candidates[i]->GetPos();
			if (range < partial.size() && partial[range].begin <= i &&
				!(box.min.x <= p.x && p.x < box.max.x && box.min.y <= p.y && p.y < box.max.y))
				continue;
			kept.push_back(candidates[i]);
		}
		EXPECT_EQ(kept, found) << at;
		// Reversed chain by chain, they are the same candidates and ranges,
		// the slots read side by side or one at a time.
		Objects reversed, oneByOne;
		std::vector<MapIndexRange> reversedPartial, chains, oneByOnePartial, oneByOneChains;
		MapCollectBoxCandidatesReversed(box, reversed, reversedPartial, chains, required, wanted);
		MapAllowVectorChunkReads(false);
		MapCollectBoxCandidatesReversed(box, oneByOne, oneByOnePartial, oneByOneChains, required, wanted);
		MapAllowVectorChunkReads(true);
		EXPECT_EQ(oneByOne, reversed) << at;
		const auto sameRanges = [](const std::vector<MapIndexRange>& a, const std::vector<MapIndexRange>& b) {
			return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const MapIndexRange& x, const MapIndexRange& y) {
				return x.begin == y.begin && x.end == y.end;
			});
		};
		EXPECT_TRUE(sameRanges(oneByOneChains, chains)) << at;
		EXPECT_TRUE(sameRanges(oneByOnePartial, reversedPartial)) << at;
		size_t tested = 0, next = 0;
		for (const MapIndexRange& chain : chains) {
			ASSERT_EQ(chain.begin, next) << at;
			ASSERT_LT(chain.begin, chain.end) << at;
			next = chain.end;
			std::reverse(reversed.begin() + chain.begin, reversed.begin() + chain.end);
			if (tested < reversedPartial.size() && reversedPartial[tested].begin == chain.begin) {
				EXPECT_EQ(reversedPartial[tested++].end, chain.end) << at;
			}
		}
		EXPECT_EQ(next, reversed.size()) << at;
		EXPECT_EQ(tested, reversedPartial.size()) << at;
		EXPECT_EQ(reversed, candidates) << at;
		ASSERT_EQ(reversedPartial.size(), partial.size()) << at;
		for (size_t r = 0; r < partial.size(); ++r)
			EXPECT_TRUE(reversedPartial[r].begin == partial[r].begin && reversedPartial[r].end == partial[r].end) << at;

		found.clear();
		MapEnumCells(box, into, required, wanted);
		EXPECT_EQ(Sorted(found), Scan(box, false, required, wanted, [](const MOR::Point&) { return true; })) << at;

		found.clear();
		MapEnumCircle({a, r}, into, required, wanted);
		const MOR::Box around{{a.x - r, a.y - r, 0}, {a.x + r, a.y + r, 0}};
		EXPECT_EQ(Sorted(found), Scan(around, true, required, wanted, [&](const MOR::Point& p) {
					  return square(p.x - a.x) + square(p.y - a.y) <= square(r);
				  })) << at;

		found.clear();
		MapEnumSegment({a, b, r}, into, required, wanted);
		const MOR::Box capsule{{std::min(a.x, b.x) - r, std::min(a.y, b.y) - r, 0},
							   {std::max(a.x, b.x) + r, std::max(a.y, b.y) + r, 0}};
		EXPECT_EQ(Sorted(found), Scan(capsule, true, required, wanted, [&](const MOR::Point& p) {
					  return MOR::SegmentPointDist2D2(a, b, {p.x, p.y, MOR::nInvalidZ}) <= square(r);
				  })) << at;

		// A point query at an object's own position finds it and its equals.
		found.clear();
		const MOR::Point spot = m_objects[size_t(percent(random)) * m_objects.size() / 100]->GetPos();
		MapEnumAt(spot, 0, into, required, wanted);
		Objects same;
		for (GameObject* object : m_objects)
			if (object->GetPos() == spot && FlagsPass(object, required, wanted))
				same.push_back(object);
		EXPECT_EQ(Sorted(found), Sorted(same)) << at;
	}

	// required 0 and wanted 0 visit every object on the map, and no object twice.
	Objects found;
	const MOR::Box everywhere{{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MAX, 0}};
	MapEnumBox(everywhere, [&found](GameObject* object) { return Collect(found, object); }, 0, 0);
	Objects collected;
	MapCollectBox(everywhere, collected, 0, 0);
	EXPECT_EQ(collected, found);
	Objects onMap;
	for (GameObject* object : m_objects)
		if (object->IsOnMap())
			onMap.push_back(object);
	EXPECT_EQ(Sorted(found), Sorted(onMap));
	EXPECT_GT(onMap.size(), 1500u);
	MapSlotsBand.m_value = 0;
}

// The decal chains follow every way an object enters, leaves, moves or
// changes: each stays equal to a scan of its cells, and the decal query
// finds what the box walk finds.
TEST_F(MapEnumTest, DecalChainsFollowCreationMovesFlagChangesReplacementsAndRemovals)
{
	std::mt19937 random(20261220);
	MapSlotsBand.m_value = 10;
	MapInit(kMapSize);
	constexpr uint32_t kFlags[] = {efVisible, efBakedTerrainDecal, efBakedTerrainDecalLarge};
	std::uniform_int_distribution<int> percent(0, 99), op(0, 5), pick(0, 2);
	auto randomFlags = [&] {
		uint32_t flags = 0;
		for (uint32_t bit : kFlags)
			if (percent(random) < 50)
				flags |= bit;
		return flags;
	};
	for (int i = 0; i < 600; ++i)
		m_objects.push_back(Put(RandomPoint(random, percent(random) < 5), randomFlags()));
	// Flag tests the chains serve, and one they do not (the box walk).
	const std::pair<uint32_t, uint32_t> tests[] = {
		{efBakedTerrainDecal | efVisible, efBakedTerrainDecal | efVisible},
		{efBakedTerrainDecalLarge, efBakedTerrainDecalLarge},
		{efBakedTerrainDecal, 0},
		{0, efBakedTerrainDecal | efBakedTerrainDecalLarge},
		{efVisible, 0},
	};
	auto check = [&](const std::string& at) {
		EXPECT_EQ(DecalChainsMismatch(), "") << at;
		for (int b = 0; b < 4; ++b) {
			const MOR::Point p = RandomPoint(random), q = RandomPoint(random);
			const MOR::Box box = b == 0 ? MOR::Box{{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MAX, 0}}
										: MOR::Box{{std::min(p.x, q.x), std::min(p.y, q.y), 0},
												   {std::max(p.x, q.x), std::max(p.y, q.y), 0}};
			for (const auto& [required, wanted] : tests) {
				Objects walked, decals;
				MapCollectBox(box, walked, required, wanted);
				MapCollectDecalBox(box, decals, required, wanted);
				if (required & kMapDecalBits || !(wanted & ~kMapDecalBits))
					EXPECT_EQ(Sorted(decals), Sorted(walked)) << at << " box " << b << " required " << required;
				else
					EXPECT_EQ(decals, walked) << at << " box " << b;
			}
		}
	};
	// What every decal chain holds: a step that leaves the chains' count
	// where it was must leave them as they were (a kept query relies on it).
	const auto decalChains = [] {
		const MapGrid& grid = GetMapGrid();
		std::vector<std::vector<std::pair<GameObject*, uint32_t>>> chains;
		for (int32_t b = 0; b < grid.decalWidth * grid.decalHeight; ++b)
			chains.push_back(ChainEntries(grid.decals[b]));
		chains.push_back(ChainEntries(grid.outsideDecals));
		return chains;
	};
	check("filed");
	for (int step = 0; step < 3000; ++step) {
		const size_t at = std::uniform_int_distribution<size_t>(0, m_objects.size() - 1)(random);
		GameObject*& object = m_objects[at];
		const uint64_t version = MapDecalChainsVersion();
		const auto chainsBefore = decalChains();
		switch (op(random)) {
		case 0: { // a move: near (often the same block), far, off the grid, detached or back
			MOR::Point to = RandomPoint(random, percent(random) < 10);
			if (percent(random) < 40 && !(object->GetPos() == ptInvalidPos) && !(to == ptInvalidPos))
				to = {object->GetPos().x + kMapCellSize * (pick(random) - 1), object->GetPos().y, 0};
			MapMoveObject(object, object->GetPos(), to);
			object->SetStoredPos(to);
			break;
		}
		case 1: // a flag change, decal bits or another
			object->m_enumFlags ^= kFlags[pick(random)];
			MapUpdateObjectFlags(object);
			break;
		case 2: { // the record replaced by a copy, flags changed or kept
			GameObject* copy = AllocateObjectRecord(0);
			ASSERT_NE(copy, nullptr);
			copy->m_enumFlags = object->m_enumFlags ^ (percent(random) < 50 ? kFlags[pick(random)] : 0);
			copy->SetStoredPos(object->GetPos());
			MapReplaceObject(object, copy);
			FreeObjectRecord(object);
			object = copy;
			break;
		}
		case 3: // destroyed, and a new one made in its place
			MapRemoveObject(object);
			FreeObjectRecord(object);
			object = Put(RandomPoint(random, percent(random) < 5), randomFlags());
			break;
		default: // off the map and back, which compacts chains
			MapRemoveObject(object);
			ASSERT_TRUE(MapInsertObject(object));
			break;
		}
		if (MapDecalChainsVersion() == version) {
			EXPECT_TRUE(decalChains() == chainsBefore) << "step " << step << " changed a chain uncounted";
		}
		if (step % 250 == 249)
			check("step " + std::to_string(step));
	}
	for (GameObject* object : m_objects) {
		MapRemoveObject(object);
		FreeObjectRecord(object);
	}
	m_objects.clear();
	const MapGrid& grid = GetMapGrid();
	for (int32_t b = 0; b < grid.decalWidth * grid.decalHeight; ++b)
		EXPECT_EQ(grid.decals[b].m_first, 0u) << "block " << b << " gave its chunks back";
	EXPECT_EQ(grid.outsideDecals.m_first, 0u);
	MapSlotsBand.m_value = 0;
}

TEST_F(MapTest, CapsuleEdgesFollowTheIntegerSegmentDistance)
{
	// Objects a few units either side of the capsule's edge, beside long and
	// slanted segments, where the nearest point is rounded.
	std::mt19937 random(3);
	std::uniform_int_distribution<int> coordinate(0, 90000), along(1, 999), radius(0, 9000), offset(-3, 3);
	Objects all;
	std::vector<MOR::Capsule> capsules;
	for (int i = 0; i < 40; ++i) {
		const MOR::Capsule c{{coordinate(random), coordinate(random), 0}, {coordinate(random), coordinate(random), 0},
							 radius(random)};
		capsules.push_back(c);
		const double dx = c.p1.x - c.p0.x, dy = c.p1.y - c.p0.y, length = std::hypot(dx, dy);
		for (int k = 0; k < 10 && length > 0; ++k) {
			const double t = along(random) / 1000.0, d = c.radius + offset(random);
			all.push_back(Put({int32_t(std::lround(c.p0.x + dx * t - dy / length * d)),
							   int32_t(std::lround(c.p0.y + dy * t + dx / length * d)), 0}));
		}
	}
	for (const MOR::Capsule& c : capsules) {
		Objects found, expected;
		MapEnumSegment(c, [&found](GameObject* object) { return Collect(found, object); }, 0, 0);
		for (GameObject* object : all) {
			const MOR::Point p = object->GetPos();
			if (MOR::SegmentPointDist2D2(c.p0, c.p1, {p.x, p.y, MOR::nInvalidZ}) <= int64_t(c.radius) * c.radius)
				expected.push_back(object);
		}
		EXPECT_EQ(Sorted(found), Sorted(expected)) << c.p0.x << ", " << c.p0.y << " r " << c.radius;
	}
}

// --- Edges, stops and the extra cells ----------------------------------------------------------

TEST_F(MapTest, BoxesTakeTheirMinEdgesAndLeaveTheirMaxEdges)
{
	GameObject* onMin = Put({9600, 9600, 0});
	GameObject* onMaxX = Put({19200, 12000, 0});
	GameObject* onMaxY = Put({12000, 19200, 0});
	GameObject* inside = Put({19199, 19199, 0});
	struct Case {
		MOR::Box box;
		Objects found;
	} cases[] = {
		{{{9600, 9600, 0}, {19200, 19200, 0}}, {onMin, inside}}, // exactly one cell
		{{{9601, 9601, 0}, {19199, 19199, 0}}, {}},              // one unit smaller
		{{{9600, 9600, 0}, {19201, 19201, 0}}, {onMin, onMaxX, onMaxY, inside}},
	};
	for (const Case& c : cases) {
		Objects found;
		MapEnumBox(c.box, [&found](GameObject* object) { return Collect(found, object); }, 0, 0);
		EXPECT_EQ(Sorted(found), Sorted(c.found)) << c.box.min.x << " .. " << c.box.max.x;
	}
}

TEST_F(MapTest, ACallbackThatStopsEndsTheWholeQuery)
{
	for (const MOR::Point& p : {MOR::Point{100, 100, 0}, MOR::Point{20000, 100, 0}, MOR::Point{100, 20000, 0},
								MOR::Point{-100, -100, 0}, MOR::Point{-200, -100, 0}})
		Put(p);
	int calls = 0;
	auto stop = [&calls](GameObject*) {
		++calls;
		return esStop;
	};
	const MOR::Box all{{-1000, -1000, 0}, {30000, 30000, 0}};
	EXPECT_EQ(MapEnumBox(all, stop, 0, 0), esStop);
	EXPECT_EQ(MapEnumCells(all, stop, 0, 0), esStop);
	EXPECT_EQ(MapEnumCircle({{0, 0, 0}, 40000}, stop, 0, 0), esStop);
	EXPECT_EQ(MapEnumSegment({{-500, 0, 0}, {30000, 0, 0}, 30000}, stop, 0, 0), esStop);
	EXPECT_EQ(MapEnumAt({0, 0, 0}, 40000, stop, 0, 0), esStop);
	EXPECT_EQ(calls, 5);
	// The outside cell alone stops too.
	calls = 0;
	EXPECT_EQ(MapEnumBox({{-1000, -1000, 0}, {-1, -1, 0}}, stop, 0, 0), esStop);
	EXPECT_EQ(calls, 1);
}

TEST_F(MapTest, OnlyQueriesReachingBeyondTheBoundsWalkTheOutsideCell)
{
	// An object of the outside chain whose stored position, changed without
	// re-filing, lies inside the grid: a walk of the outside cell reports it.
	GameObject* marker = Put({-5000, 100, 0});
	marker->SetStoredPos({100, 100, 0});
	struct Case {
		MOR::Box box;
		bool walked;
	} cases[] = {
		{{{0, 0, 0}, {96000, 48000, 0}}, false}, // the bounds exactly
		{{{50, 50, 0}, {200, 200, 0}}, false},
		{{{-1, 0, 0}, {200, 200, 0}}, true},
		{{{0, 0, 0}, {96001, 48000, 0}}, true},
	};
	for (const Case& c : cases) {
		Objects found;
		MapEnumBox(c.box, [&found](GameObject* object) { return Collect(found, object); }, 0, 0);
		EXPECT_EQ(found.size(), c.walked ? 1u : 0u) << c.box.min.x << " " << c.box.max.x;
	}
	Objects found;
	MapEnumCircle({{500, 500, 0}, 450}, [&found](GameObject* object) { return Collect(found, object); }, 0, 0);
	EXPECT_TRUE(found.empty());
	marker->SetStoredPos({-5000, 100, 0});
}

TEST_F(MapTest, APointQueryMatchesTheMapPositionOfObjectsOnTheTerrain)
{
	GameObject* grounded = Put({5000, 5000, 120});
	grounded->m_gameFlags |= gofOnTerrain;
	GameObject* raised = Put({5000, 5000, 120});
	GameObject* detached = Put(ptInvalidPos);
	auto at = [](const MOR::Point& p, int32_t radius) {
		Objects found;
		MapEnumAt(p, radius, [&found](GameObject* object) { return Collect(found, object); }, 0, 0);
		return Sorted(found);
	};
	EXPECT_EQ(at({5000, 5000, 120}, 0), Objects{raised});
	EXPECT_EQ(at({5000, 5000, MOR::nInvalidZ}, 0), Objects{grounded});
	EXPECT_EQ(at(ptInvalidPos, 0), Objects{detached});
	EXPECT_EQ(at({5100, 5000, 0}, 100), Sorted({grounded, raised}));
	realm.MapDone();
	EXPECT_EQ(at({5000, 5000, 120}, 0), Objects{});
	EXPECT_EQ(at({5000, 5000, 120}, 100), Objects{});
}

// --- Readers on other threads ------------------------------------------------------------------

TEST_F(MapTest, ReadersWalkingWhileTheGameThreadChangesTheMapFindOnlyItsObjects)
{
	std::mt19937 random(7);
	std::uniform_int_distribution<int> x(-5000, 100000), y(-5000, 50000), pick(0, 999), op(0, 3);
	std::vector<GameObject*> objects;
	for (int i = 0; i < 1000; ++i)
		objects.push_back(Put({x(random), y(random), 0}, efVisible | (i % 4 ? 0 : efBakedTerrainDecal)));
	const std::unordered_set<GameObject*> known(objects.begin(), objects.end());

	std::atomic<bool> done{false};
	std::atomic<int64_t> strays{0}, seen{0}, walks{0};
	auto reader = [&] {
		Objects decals;
		while (!done.load()) {
			int64_t count = 0, wrong = 0;
			auto note = [&](GameObject* object) {
				++count;
				wrong += !known.count(object);
				return esContinue;
			};
			MapEnumBox({{-10000, -10000, 0}, {110000, 60000, 0}}, note, 0, 0);
			MapEnumCircle({{48000, 24000, 0}, 20000}, note, efVisible, 0);
			decals.clear();
			MapCollectDecalBox({{-10000, -10000, 0}, {110000, 60000, 0}}, decals, efBakedTerrainDecal, 0);
			for (GameObject* object : decals)
				note(object);
			seen += count;
			strays += wrong;
			++walks;
		}
	};
	std::thread readers[2] = {std::thread(reader), std::thread(reader)};
	// Changes go on until the readers have walked a while (bounded).
	for (int step = 0; step < 20000 || (walks.load() < 200 && step < 5000000); ++step) {
		GameObject* object = objects[size_t(pick(random))];
		switch (op(random)) {
		case 0: { // a move, often into another cell
			const MOR::Point to{x(random), y(random), 0};
			MapMoveObject(object, object->GetPos(), to);
			object->SetStoredPos(to);
			break;
		}
		case 1: // a flag change, in and out of the decal chains every other time
			object->m_enumFlags ^= step & 1 ? efBakedTerrainDecal : efUnit;
			MapUpdateObjectFlags(object);
			break;
		default: // off the map and back, which compacts chains
			MapRemoveObject(object);
			MapInsertObject(object);
			break;
		}
	}
	done = true;
	for (std::thread& thread : readers)
		thread.join();
	EXPECT_EQ(strays.load(), 0);
	EXPECT_GE(walks.load(), 200);
	EXPECT_GT(seen.load(), 0);
	Objects found;
	MapEnumBox({{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MAX, 0}},
			   [&found](GameObject* object) { return Collect(found, object); }, 0, 0);
	EXPECT_EQ(Sorted(found), Sorted(objects));
	EXPECT_EQ(DecalChainsMismatch(), "");
}

} // namespace
