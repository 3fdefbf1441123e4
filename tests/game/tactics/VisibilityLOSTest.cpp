// Line of sight: the points of units by stance and step-outs, the pair test,
// the counts of the rays against walls, the blocks the work is cut into,
// and CheckLOS / CheckLOSRange as the scripts call them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "MOR/tasks/crTask.h"
#include "game/tactics/Covers.h"
#include "game/tactics/VisibilityLOS.h"
#include "tests/game/tactics/visibilityTestSupport.h"

namespace {

using namespace VEX;
using MOR::nInvalidZ;
using MOR::Point;
using test::SlabAt;

Point GroundSlab(int32_t i, int32_t j) { return {SlabAt(i), SlabAt(j), nInvalidZ}; }

class LOSTest : public test::VisibilityMapTest {
protected:
	void SetUp() override
	{
		VisibilityMapTest::SetUp();
		Expect("function GetMaxSightRadius() return 0 end");
	}
	void TearDown() override
	{
		test::RunIn(L, "a, b, c, GetMaxSightRadius = nil");
		UnitHitRadius.m_value = 400;
		VisibilityMapTest::TearDown();
	}
	// The points of a unit without object in the stance at slab (i, j).
	void AddUnit(LOSPointList& list, int32_t i, int32_t j, int32_t stance, int32_t stepOut = 0, int32_t index = 0)
	{
		AddUnitLOSPoints(L, list, nullptr, GroundSlab(i, j), 0, MOR::StrID(), stance, -1, stepOut, index);
	}
	std::vector<int> Counts(const LOSPointList& observers, const LOSPointList& targets, int64_t* rays = nullptr)
	{
		LOSHits hits;
		EXPECT_TRUE(ComputeLOSHits(hits, observers.data(), int32_t(observers.size()), targets.data(),
			int32_t(targets.size()), losBlockAll, false));
		if (rays)
			*rays = hits.rayCount;
		return std::vector<int>(hits.counts.get(), hits.counts.get() + observers.size() * targets.size());
	}
};

TEST_F(LOSTest, UnitPointsFollowTheStance)
{
	struct Case {
		int32_t stance;
		std::vector<int32_t> heights; // of the points, in order
	};
	for (const Case& c : {Case{0, {400}}, Case{1, {400, 1300}}, Case{2, {400, 900}}, Case{3, {400}}}) {
		LOSPointList list;
		AddUnit(list, 2, 3, c.stance);
		ASSERT_EQ(list.size(), c.heights.size()) << c.stance;
		for (size_t i = 0; i < list.size(); ++i) {
			EXPECT_EQ(list[i].pos, (Point{SlabAt(2), SlabAt(3), c.heights[i]})) << c.stance;
			EXPECT_EQ(list[i].kind, i == 0 ? kLOSLowPoint : kLOSUpperPoint);
			EXPECT_EQ(list[i].stancePos, GroundSlab(2, 3));
		}
	}
}

// High cover toward -y, open toward +x: the unit steps out to +x and looks
// along -y, in a cone; with step-out mode 0 it does not.
TEST_F(LOSTest, StepOutBesideHighCoverAddsConePoints)
{
	CoverMap::SetCover(PackStancePos(GroundSlab(5, 5), 0), Byte(CoverHigh, CoverPass, CoverNone, CoverNone));
	LOSPointList list;
	AddUnit(list, 5, 5, 1, 1);
	ASSERT_EQ(list.size(), 4u);
	for (size_t i : {2u, 3u}) {
		EXPECT_EQ(list[i].stancePos, GroundSlab(6, 5));
		EXPECT_EQ(list[i].coneDir, 16200);
		EXPECT_EQ(list[i].coneAngle, 7200);
		EXPECT_EQ(list[i].kind, kLOSUpperPoint);
	}
	EXPECT_EQ(list[2].pos.z, 400);
	EXPECT_EQ(list[3].pos.z, 1300);
	LOSPointList none;
	AddUnit(none, 5, 5, 1, 0);
	EXPECT_EQ(none.size(), 2u);
	// An occupied step-out slab is left out for a unit.
	Spawn("Unit", GroundSlab(6, 5), efVisible | efResting);
	Point steps[4];
	int32_t headings[4];
	EXPECT_EQ(FindStepOutPositions(nullptr, nullptr, GroundSlab(5, 5), steps, headings), 1);
	GameObject* unit = Spawn("Unit", GroundSlab(5, 5), efVisible);
	EXPECT_EQ(FindStepOutPositions(L, unit, GroundSlab(5, 5), steps, headings), 0);
}

TEST_F(LOSTest, PairTestAppliesRangeHitRadiusAndCones)
{
	LOSPoint S, T;
	S.pos = {1000, 1000, 400};
	T.pos = {11300, 1000, 400};
	S.range = 10000;
	EXPECT_TRUE(CanSeeLOS(S, T)); // 10300 - 400 is within range
	UnitHitRadius.m_value = 0;
	EXPECT_FALSE(CanSeeLOS(S, T));
	UnitHitRadius.m_value = 400;
	S.range = -1;
	struct Case {
		int32_t sDir, sAngle, tDir, tAngle;
		bool seen;
	} cases[] = {
		{0, 5400, 0, -1, true},        // looking at the target
		{10800, 5400, 0, -1, false},   // looking away
		{0, -1, 0, 7200, false},       // the target faces away from the observer
		{0, -1, 10800, 7200, true},    // the target faces the observer
	};
	for (const Case& c : cases) {
		S.coneDir = c.sDir, S.coneAngle = c.sAngle, T.coneDir = c.tDir, T.coneAngle = c.tAngle;
		EXPECT_EQ(CanSeeLOS(S, T), c.seen) << c.sDir << " " << c.tDir;
	}
	// Straight above passes any cone.
	T.pos = {1000, 1000, 3000};
	S.coneDir = 10800, S.coneAngle = 100;
	EXPECT_TRUE(CanSeeLOS(S, T));
}

TEST_F(LOSTest, RaysCountThroughWalls)
{
	LOSPointList observers, targets;
	AddUnit(observers, 2, 2, 2);
	AddUnit(targets, 5, 2, 2);
	AddUnit(targets, 2, 2, 1); // on the observer's own slab
	int64_t rays = 0;
	EXPECT_EQ(Counts(observers, targets, &rays), (std::vector<int>(8, 3)));
	EXPECT_EQ(rays, 12);
	// A half-height wall before the target: its low point is hidden.
	Wall({SlabAt(5) - 600, 0, 0}, {SlabAt(5) - 400, 18000, 700});
	EXPECT_EQ(Counts(observers, targets), (std::vector<int>{0, 0, 3, 3, 3, 3, 3, 3}));
	Wall({SlabAt(5) - 600, 0, 0}, {SlabAt(5) - 400, 18000, 3000});
	EXPECT_EQ(Counts(observers, targets), (std::vector<int>{0, 0, 0, 0, 3, 3, 3, 3}));
}

// 5 targets run inline, 6 in 2 blocks, 529 and more in 100; the answers do
// not depend on how many workers share them.
TEST_F(LOSTest, BlocksAndWorkersGiveTheSameCounts)
{
	EXPECT_EQ(LOSBlockCount(528), 99);
	Wall({SlabAt(6), SlabAt(4), 0}, {SlabAt(6) + 300, SlabAt(10), 3000});
	LOSPointList observers;
	AddUnit(observers, 2, 7, 1);
	const int64_t previous = MOR::GameTasks.ThreadCount();
	std::vector<int> reference;
	for (int32_t n : {5, 6, 529, 600}) {
		LOSPointList targets;
		for (int32_t t = 0; t < n; ++t) {
			LOSPoint p;
			p.pos = {SlabAt(8) + (t % 25) * 200, SlabAt(1) + (t / 25) * 400, 500 + (t % 7) * 100};
			p.stancePos = p.pos;
			p.kind = kLOSLowPoint;
			targets.push_back(p);
		}
		reference.clear();
		for (int32_t workers : {0, 1, 4}) {
			MOR::GameTasks.SetThreadCount(workers, 0x100000);
			const std::vector<int> counts = Counts(observers, targets);
			EXPECT_EQ(LastLOSBlockCount(), n == 5 ? 1 : n == 6 ? 2 : 100) << n;
			if (reference.empty())
				reference = counts;
			EXPECT_EQ(counts, reference) << n << " targets, " << workers << " workers";
		}
	}
	MOR::GameTasks.SetThreadCount(previous, 0x100000);
	// The wall hides some targets and not others.
	EXPECT_NE(std::count(reference.begin(), reference.end(), 0), 0);
	EXPECT_NE(std::count(reference.begin(), reference.end(), 3), 0);
}

// A computation on the queue's only worker, with another task queued ahead of
// its blocks, ends without anyone else taking that task (two processors give
// one game worker).
TEST_F(LOSTest, ARunOnTheOnlyWorkerEndsBehindAnotherQueuedTask)
{
	LOSPointList observers, targets;
	AddUnit(observers, 2, 7, 1);
	for (int32_t t = 0; t < 600; ++t) {
		LOSPoint p;
		p.pos = {SlabAt(8) + (t % 25) * 200, SlabAt(1) + (t / 25) * 400, 500};
		p.stancePos = p.pos;
		p.kind = kLOSLowPoint;
		targets.push_back(p);
	}
	const int64_t previous = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(1, 0x100000);
	std::mutex mutex;
	std::condition_variable changed;
	bool computed = false;
	MOR::FunctionTask ahead([] {});
	MOR::FunctionTask onWorker([&] {
		MOR::GameTasks.Submit(&ahead);
		Counts(observers, targets);
		std::lock_guard lock(mutex);
		computed = true;
		changed.notify_all();
	});
	MOR::GameTasks.Submit(&onWorker);
	{
		std::unique_lock lock(mutex);
		EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return computed; }));
	}
	// Without the mend, the worker is released by this thread taking the task ahead.
	while (!onWorker.IsIdle() || !ahead.IsIdle())
		MOR::GameTasks.RunOne();
	MOR::GameTasks.SetThreadCount(previous, 0x100000);
}

TEST_F(LOSTest, CheckLOSAnswersPerTargetEntry)
{
	for (const char* name : {"a", "b"}) {
		GameObject* unit = Spawn("Soldier", name[0] == 'a' ? GroundSlab(2, 2) : GroundSlab(5, 2), efUnit | efVisible, name);
		ASSERT_NE(unit, nullptr);
	}
	Expect("a.stance = 'Crouch' b.stance = 'Crouch'");
	// A unit is a table: a list per target entry; a point gives one result.
	Expect("local seen, list = CheckLOS(a, b, -1, -1, -1, -1, false) "
		   "check(seen == 2 and #list == 1 and list[1] == 2)");
	Expect(("check(select('#', CheckLOS(point(" + std::to_string(SlabAt(5)) + ", " + std::to_string(SlabAt(2)) +
			   "), b, -1, -1, -1, -1, false)) == 1)")
			   .c_str());
	// A list of three: a unit, a packed stance position, letters.
	Expect(("local seen, list = CheckLOS({a, " + std::to_string(PackStancePos(GroundSlab(5, 5), 1)) +
			   ", 'xyz'}, b, -1, -1, -1, -1, false) check(#list == 3 and list[1] == 2 and list[2] == 2 and list[3] == false)")
			   .c_str());
	// A cone of 90 degrees pointing away filters the target, whatever the walls.
	Expect("check(CheckLOSRange(a, b, -1, -1, 5400, 0, false) == false and CheckLOS(a, b, -1, -1, 5400, 0, false) == false)");
	Expect("check(CheckLOSRange(a, b, -1, -1, 5400, 10800, false) == true)");
	// Inside the minimum range.
	Expect(("check(CheckLOSRange(point(" + std::to_string(SlabAt(3)) + ", " + std::to_string(SlabAt(2)) +
			   "), b, -1, -1, -1, -1, false, 3000) == false)")
			   .c_str());
	// Seen only at the upper point behind a half wall.
	Wall({SlabAt(2) + 500, 0, 0}, {SlabAt(2) + 700, 18000, 700});
	Expect("check(CheckLOS(a, b, -1, -1, -1, -1, false) == 1)");
	// Pairwise: an observer entry without points ends the reading.
	Expect("local seen, list = CheckLOS({a, a}, {b, 'xyz'}, -1, -1, -1, -1, false) "
		   "check(seen == 1 and list[1] == 1 and list[2] == false)");
	Expect("local seen, list = CheckLOS({a}, {}) check(seen == false and #list == 0)");
	// Without the scripts' maximum sight radius the range test is off, and
	// the missing function is reported once, not on every call.
	Expect("GetMaxSightRadius = nil check(CheckLOS(a, b, -1, -1, -1, -1, false) == 1)", "GetMaxSightRadius");
	Expect("check(CheckLOS(a, b, -1, -1, -1, -1, false) == 1 and CheckLOS(a, b, -1, -1, -1, -1, false) == 1)");
}

} // namespace
