#include "MOR/tasks/crThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/crSystem.h"
#include "MOR/tasks/crTask.h"

using namespace std::chrono_literals;

namespace {

struct ThreadProbe {
	int m_input = 0;
	uint32_t m_seenId = 0;
};

uint32_t ProbeThread(void* arg)
{
	auto* probe = static_cast<ThreadProbe*>(arg);
	probe->m_seenId = platform::CurrentThreadId();
	char big[32 * 1024]; // more than the 4,096 bytes asked for
	memset(big, probe->m_input, sizeof big);
	return uint32_t(probe->m_input + big[100]);
}

uint64_t NowMs() { return MOR::GetPreciseTicks(1000); }

// Records when it is submitted.
class StampTask : public MOR::Task {
public:
	void OnQueued() override
	{
		std::lock_guard guard(m_lock);
		m_stamps.push_back(NowMs());
	}
	std::vector<uint64_t> Stamps()
	{
		std::lock_guard guard(m_lock);
		return m_stamps;
	}
	std::mutex m_lock;
	std::vector<uint64_t> m_stamps;
};

// Periodic tasks run on GameTasks, which needs a worker for the test.
struct GameWorkers {
	GameWorkers() { VEX::GameTaskThreads.Set(2); }
	~GameWorkers() { VEX::GameTaskThreads.Set(0); }
};

} // namespace

TEST(CreateThread, RunsTheFunctionWithItsArgumentAndReportsItsId)
{
	ThreadProbe probe{7};
	MOR::ThreadHandle handle = nullptr;
	uint32_t id = 0;
	ASSERT_TRUE(MOR::CreateThread(&handle, 4096, ProbeThread, &probe, &id));
	uint32_t code = 0;
	ASSERT_TRUE(platform::JoinThread(handle, 5000, &code));
	platform::CloseThread(handle);
	EXPECT_EQ(code, 14u);
	EXPECT_EQ(probe.m_seenId, id);
	EXPECT_NE(id, platform::CurrentThreadId());
}

// Submissions are stamped, not runs: a loaded machine may start a run late,
// but the periodic thread decides when the task is submitted.
TEST(PeriodicTask, SubmittedAtOnceThenOncePerPeriod)
{
	GameWorkers workers;
	StampTask task;
	MOR::AddPeriodicTask(&task, 50);
	EXPECT_EQ(task.Stamps().size(), 1u); // submitted at once
	std::this_thread::sleep_for(290ms);
	MOR::RemovePeriodicTask(&task, true);
	EXPECT_TRUE(task.IsIdle());
	size_t count = task.Stamps().size();
	EXPECT_GE(count, 2u);
	EXPECT_LE(count, 7u); // missed periods are skipped, not caught up
	std::this_thread::sleep_for(120ms);
	EXPECT_EQ(task.Stamps().size(), count); // removed: no more submissions
}

TEST(PeriodicTask, TableHoldsThirtyTwoTasks)
{
	GameWorkers workers;
	std::vector<StampTask> tasks(33);
	for (StampTask& task : tasks)
		MOR::AddPeriodicTask(&task, 60000);
	for (StampTask& task : tasks)
		MOR::GameTasks.Wait(&task, true);
	for (int i = 0; i < 32; ++i)
		EXPECT_EQ(tasks[i].Stamps().size(), 1u) << i;
	EXPECT_TRUE(tasks[32].Stamps().empty());
	// Changing a period keeps the entry: the table stays full.
	MOR::AddPeriodicTask(&tasks[0], 30000);
	MOR::AddPeriodicTask(&tasks[32], 10);
	std::this_thread::sleep_for(50ms);
	EXPECT_TRUE(tasks[32].Stamps().empty());
	for (StampTask& task : tasks)
		MOR::RemovePeriodicTask(&task, true);
}

// Runs for a while, as a poll that reads a device can.
class SlowTask : public StampTask {
public:
	void Run() override { std::this_thread::sleep_for(50ms); }
};

TEST(PeriodicTask, StopEndsTheThreadAndAnAdditionStartsAnother)
{
	GameWorkers workers;
	SlowTask first;
	MOR::AddPeriodicTask(&first, 20); // submitted at once
	MOR::StopPeriodicTasks(); // returns once the thread has ended and the run is over
	EXPECT_TRUE(first.IsIdle()); // its owner may free it now
	size_t submissions = first.Stamps().size();
	std::this_thread::sleep_for(60ms);
	EXPECT_EQ(first.Stamps().size(), submissions);

	StampTask second;
	MOR::AddPeriodicTask(&second, 20);
	auto deadline = std::chrono::steady_clock::now() + 5s; // bounded, even on a loaded machine
	while (second.Stamps().size() < 2 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(1ms);
	MOR::RemovePeriodicTask(&second, true);
	EXPECT_GE(second.Stamps().size(), 2u);
	MOR::StopPeriodicTasks();
}
