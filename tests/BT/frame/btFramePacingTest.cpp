#include "BT/frame/btFramePacing.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "BT/frame/btRenderConfig.h"

using namespace BT;

namespace {

// A clock that moves only when pacing sleeps, or by one tick per read while
// it spins.
struct FakePaceClock {
	static inline int64_t s_now = 0;
	static inline int64_t s_reads = 0;
	static inline std::vector<uint32_t> s_sleeps;
	static int64_t Now()
	{
		++s_reads;
		return s_now++;
	}
	static void Sleep(uint32_t ms)
	{
		s_sleeps.push_back(ms);
		s_now += int64_t(ms) * 100;
	}
	static void SleepTicks(int64_t ticks) { s_now += ticks; }
	static constexpr FramePaceClock kClock{&Now, &Sleep};
};

TEST(FramePacing, IntervalFollowsTheCapAndVerticalSync)
{
	struct Case {
		int32_t cap;
		bool vsync;
		uint32_t interval;
	} cases[] = {
		{30, false, 3333}, {30, true, 3333}, {60, true, 0}, {144, true, 0}, {60, false, 1666}, {0, false, 0},
		{-1, false, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(FrameInterval(c.cap, c.vsync, [] { return 60; }), c.interval) << c.cap << " vsync " << c.vsync;
	bool asked = false;
	FrameInterval(30, false, [&] { return asked = true, 60; });
	EXPECT_FALSE(asked) << "the monitor is only asked under vertical sync";
}

TEST(FramePacing, WaitsForARaisedDeadlineInBoundedSleeps)
{
	// No cap: a deadline 200 ms ahead is still honoured, 50 ms per sleep.
	FakePaceClock::s_now = 1000;
	FakePaceClock::s_sleeps.clear();
	std::atomic<int64_t> deadline{0};
	RaiseFrameDeadline(deadline, 1000 + 20000);
	for (int i = 0; i < 6 && FakePaceClock::s_now < deadline.load(); ++i)
		PaceToDeadline(deadline, 0, 0, FakePaceClock::kClock);
	EXPECT_GE(FakePaceClock::s_now, 21000);
	ASSERT_FALSE(FakePaceClock::s_sleeps.empty());
	for (uint32_t ms : FakePaceClock::s_sleeps)
		EXPECT_LE(ms, 50u);

	// A cap of 30: the next deadline is 3333 ticks after leaving the wait.
	PaceToDeadline(deadline, 30, 3333, FakePaceClock::kClock);
	const int64_t left = FakePaceClock::s_now;
	EXPECT_EQ(deadline.load(), left - 1 + 3333);
}

// A deadline 200 ms ahead without a cap is slept to in 50 ms steps; only
// the last 1 to 2 ms are spun, or, with a sleep of ticks, the reserve.
TEST(FramePacing, AFarDeadlineIsSleptToAndOnlyItsLastTicksSpun)
{
	for (const bool tickSleep : {false, true}) {
		SCOPED_TRACE(tickSleep);
		FramePaceClock clock = FakePaceClock::kClock;
		if (tickSleep)
			clock.m_sleepTicks = &FakePaceClock::SleepTicks;
		FakePaceClock::s_now = 1000;
		FakePaceClock::s_reads = 0;
		FakePaceClock::s_sleeps.clear();
		std::atomic<int64_t> deadline{1000 + 20000};
		PaceToDeadline(deadline, 0, 0, clock);
		EXPECT_GE(FakePaceClock::s_now, 21000);
		for (uint32_t ms : FakePaceClock::s_sleeps)
			EXPECT_LE(ms, 50u);
		EXPECT_LE(FakePaceClock::s_reads, tickSleep ? 110 : 210);
	}
}

TEST(FramePacing, DeadlineNeverMovesBackUnderConcurrentRaises)
{
	std::atomic<int64_t> deadline{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&deadline, t] {
			for (int64_t i = 0; i < 10000; ++i)
				RaiseFrameDeadline(deadline, i * 4 + t);
		});
	for (std::thread& thread : threads)
		thread.join();
	EXPECT_EQ(deadline.load(), 9999 * 4 + 3);
	RaiseFrameDeadline(deadline, 5);
	EXPECT_EQ(deadline.load(), 9999 * 4 + 3);
}

TEST(FramePacing, StatisticsAverageOverTheSmoothingCount)
{
	const int64_t smoothing = RenderStatsSmoothing.m_value;
	RenderStatsSmoothing.Set(10);
	VEX::LuaInt published("test.FramePacingStat", 0);
	RenderStat stat;
	// Nine samples and a 0 publish nothing; the tenth sample publishes the
	// mean 15.5, rounded away from zero.
	for (int i = 0; i < 9; ++i)
		AccumulateRenderStat(stat, published, i < 5 ? 10 : 20);
	AccumulateRenderStat(stat, published, 0);
	EXPECT_EQ(published.m_value, 0);
	AccumulateRenderStat(stat, published, 25);
	EXPECT_EQ(published.m_value, 16);
	EXPECT_EQ(stat.m_count, 0);
	// Samples near the int32 range add up without wrapping.
	for (int i = 0; i < 10; ++i)
		AccumulateRenderStat(stat, published, INT32_MAX - 1);
	EXPECT_EQ(published.m_value, INT32_MAX - 1);
	RenderStatsSmoothing.Set(smoothing);
}

TEST(FramePacing, GpuIntervalsOfResultsOnlyBecomeSamples)
{
	const struct {
		uint64_t from, to, frequency;
		int32_t ticks;
	} cases[] = {
		{1'000'000'000, 1'016'000'000, 1'000'000'000, 1600},  // 16 ms on a nanosecond timer
		{1'000'000'000, 1'000'004'999, 1'000'000'000, 0},     // under half a 10 us tick
		{1'000'000'000, 1'000'005'000, 1'000'000'000, 1},     // half a tick rounds up
		{0, 5'000'000'000'000, 1'000'000'000, 0},             // a start the GPU never wrote
		{5'000'000'000'000, 0, 1'000'000'000, 0},             // an end the GPU never wrote
		{2'000, 1'000, 1'000'000'000, 0},                     // backwards
		{1'000, 1'000, 1'000'000'000, 0},                     // no time
		{1'000, 21'474ull * 1'000'000'000 + 1'000, 1'000'000'000, 0}, // past the int32 range of ticks
		{1'000, 21'473ull * 1'000'000'000 + 1'000, 1'000'000'000, 2'147'300'000},
		{1, UINT64_MAX, 1'000'000'000, 0},                    // no overflow on the way
		{10, 20, 0, 0},                                       // no frequency
	};
	for (const auto& c : cases)
		EXPECT_EQ(GpuIntervalTicks(c.from, c.to, c.frequency), c.ticks) << c.from << " " << c.to;
}

TEST(FramePacing, PresentedTimeIgnoresSmallStepsBack)
{
	EXPECT_EQ(NextPresentedTime(10000, 7000), 10000);  // 3 s back: kept
	EXPECT_EQ(NextPresentedTime(10000, 4000), 4000);   // 6 s back: taken
	EXPECT_EQ(NextPresentedTime(10000, 5001), 10000);  // 4999 ms back: kept
	EXPECT_EQ(NextPresentedTime(10000, 5000), 5000);   // 5000 ms back: taken
	EXPECT_EQ(NextPresentedTime(10000, 10016), 10016); // forward
}

TEST(FramePacing, PresentedTimesExtrapolateWithinTheLimit)
{
	SessionTimes session{.m_tickTime = 1000, .m_animClock = 500, .m_limit = 1100, .m_factor = 2000, .m_paused = false,
						 .m_gameTime = 700};
	PresentedTimes times;
	UpdatePresentedTimes(times, session, 1050, false);
	EXPECT_EQ(times.m_animTime, 550);
	EXPECT_EQ(times.m_gameTime, 800);
	EXPECT_EQ(times.m_animTimeStep, -550);
	UpdatePresentedTimes(times, session, 5000, false); // clamped to the limit
	EXPECT_EQ(times.m_animTime, 600);
	EXPECT_EQ(times.m_gameTime, 900);
	session.m_paused = true;
	UpdatePresentedTimes(times, session, 5000, false);
	EXPECT_EQ(times.m_animTime, 500) << "the paused clock is shown as it is, even a small step back";
	EXPECT_EQ(times.m_animTimeStep, 100);
}

} // namespace
