#include "MOR/tasks/crTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/crDebug.h"

using MOR::Task;
using MOR::TaskQueue;
using namespace std::chrono_literals;

namespace {

// Every wait in these tests is bounded, so a fault fails instead of hanging.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!pred()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		std::this_thread::sleep_for(1ms);
	}
	return true;
}

// Appends its name to a shared log when it runs.
class LogTask : public Task {
public:
	LogTask(std::string name, std::vector<std::string>* log, std::mutex* lock) : m_name(std::move(name)), m_log(log), m_lock(lock) {}
	void Run() override
	{
		std::lock_guard guard(*m_lock);
		m_log->push_back(m_name);
		m_thread = std::this_thread::get_id();
	}
	std::string m_name;
	std::vector<std::string>* m_log;
	std::mutex* m_lock;
	std::thread::id m_thread;
};

struct TaskLog {
	std::vector<std::string> m_names;
	std::mutex m_lock;
	std::vector<std::unique_ptr<LogTask>> m_tasks;

	LogTask* Make(const std::string& name)
	{
		m_tasks.push_back(std::make_unique<LogTask>(name, &m_names, &m_lock));
		return m_tasks.back().get();
	}
	std::vector<std::string> Names()
	{
		std::lock_guard guard(m_lock);
		return m_names;
	}
};

void RunAll(TaskQueue& queue)
{
	while (queue.RunOne()) {
	}
}

} // namespace

TEST(TaskQueue, RunsTasksFirstInFirstOut)
{
	TaskQueue queue("Test Task");
	TaskLog log;
	for (const char* name : {"a", "b", "c", "d"})
		queue.Submit(log.Make(name));
	queue.Submit(log.m_tasks[1].get()); // queued already: nothing changes
	RunAll(queue);
	EXPECT_EQ(log.Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
	for (auto& task : log.m_tasks)
		EXPECT_TRUE(task->IsIdle());
	EXPECT_FALSE(queue.RunOne());
}

// Submitters on several threads while one thread takes: each submitter's
// tasks run in the order it submitted them, every one of them once.
TEST(TaskQueue, RunsEachSubmittersTasksInOrderWhileOthersSubmit)
{
	constexpr int kSubmitters = 4, kEach = 5000;
	struct Stamp : Task {
		int m_submitter = 0, m_sequence = 0;
		std::vector<std::pair<int, int>>* m_log = nullptr;
		void Run() override { m_log->emplace_back(m_submitter, m_sequence); } // only the taking thread runs
	};
	std::vector<std::pair<int, int>> log;
	std::vector<Stamp> tasks(kSubmitters * kEach);
	TaskQueue queue("Test Task");
	std::vector<std::thread> submitters;
	for (int s = 0; s < kSubmitters; ++s)
		submitters.emplace_back([&, s] {
			for (int i = 0; i < kEach; ++i) {
				Stamp& t = tasks[size_t(s * kEach + i)];
				t.m_submitter = s;
				t.m_sequence = i;
				t.m_log = &log;
				queue.Submit(&t);
			}
		});
	EXPECT_TRUE(WaitUntil([&] {
		while (queue.RunOne()) {
		}
		return log.size() == tasks.size();
	}));
	for (auto& t : submitters)
		t.join();
	ASSERT_EQ(log.size(), tasks.size());
	std::vector<int> next(kSubmitters, 0);
	int outOfOrder = 0;
	for (auto [s, i] : log)
		outOfOrder += i != next[size_t(s)]++;
	EXPECT_EQ(outOfOrder, 0);
}

// More tasks than the queue holds in its fast part: submitting and taking
// in turns, so that tasks queue behind waiting ones and the queue empties
// between rounds, they still run in the order they were submitted.
TEST(TaskQueue, RunsManyTasksFirstInFirstOutInRounds)
{
	struct Numbered : Task {
		int m_number = 0;
		std::vector<int>* m_log = nullptr;
		void Run() override { m_log->push_back(m_number); }
	};
	std::vector<int> log;
	std::vector<Numbered> tasks(30000);
	TaskQueue queue("Test Task");
	size_t submitted = 0;
	auto submit = [&](size_t n) {
		for (size_t end = submitted + n; submitted < end; ++submitted) {
			tasks[submitted].m_number = int(submitted);
			tasks[submitted].m_log = &log;
			queue.Submit(&tasks[submitted]);
		}
	};
	auto run = [&](size_t n) {
		while (n-- > 0 && queue.RunOne()) {
		}
	};
	submit(10000);
	run(3000);
	submit(10000);
	RunAll(queue);
	submit(5000);
	run(1000);
	submit(5000);
	RunAll(queue);
	ASSERT_EQ(log.size(), tasks.size());
	int outOfOrder = 0;
	for (size_t i = 0; i < log.size(); ++i)
		outOfOrder += log[i] != int(i);
	EXPECT_EQ(outOfOrder, 0);
}

// Workers that start with a long queue take runs of tasks at once: each
// worker still starts its tasks in the order they were queued, and every
// task runs once.
TEST(TaskQueue, WorkersStartTasksInQueueOrderAndEachOnce)
{
	constexpr int kCount = 20000; // more than the ring holds: some wait on the overflow list
	struct Numbered : Task {
		int m_number = 0;
		std::mutex* m_lock = nullptr;
		std::map<std::thread::id, std::vector<int>>* m_log = nullptr;
		void Run() override
		{
			std::lock_guard guard(*m_lock);
			(*m_log)[std::this_thread::get_id()].push_back(m_number);
		}
	};
	std::mutex lock;
	std::map<std::thread::id, std::vector<int>> log;
	std::vector<Numbered> tasks(kCount);
	TaskQueue queue("Test Task");
	for (int i = 0; i < kCount; ++i) {
		tasks[size_t(i)].m_number = i;
		tasks[size_t(i)].m_lock = &lock;
		tasks[size_t(i)].m_log = &log;
		queue.Submit(&tasks[size_t(i)]);
	}
	queue.SetThreadCount(4, 0x10000);
	EXPECT_TRUE(WaitUntil([&] {
		for (auto& t : tasks)
			if (!t.IsIdle())
				return false;
		return true;
	}));
	std::lock_guard guard(lock);
	std::vector<int> runs(kCount, 0);
	for (auto& [thread, numbers] : log) {
		int outOfOrder = 0;
		for (size_t i = 0; i < numbers.size(); ++i) {
			++runs[size_t(numbers[i])];
			outOfOrder += i > 0 && numbers[i] <= numbers[i - 1];
		}
		EXPECT_EQ(outOfOrder, 0);
	}
	EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), kCount);
}

// Each task waits for the one queued after it, which a worker may hold
// unstarted among the tasks it took at once: the wait runs it.
TEST(TaskQueue, TaskWaitingForTheNextQueuedTaskFinishes)
{
	constexpr int kCount = 300;
	struct Chained : Task {
		TaskQueue* m_queue = nullptr;
		Task* m_next = nullptr;
		void Run() override
		{
			if (m_next)
				m_queue->Wait(m_next);
		}
	};
	std::vector<Chained> tasks(kCount);
	TaskQueue queue("Test Task"); // stopped before the tasks go
	for (int i = 0; i < kCount; ++i) {
		tasks[size_t(i)].m_queue = &queue;
		tasks[size_t(i)].m_next = i + 1 < kCount ? &tasks[size_t(i) + 1] : nullptr;
		queue.Submit(&tasks[size_t(i)]);
	}
	queue.SetThreadCount(2, 0x200000); // waits nest up to a task's depth in the chain
	EXPECT_TRUE(WaitUntil([&] { return tasks.front().IsIdle(); }));
}

TEST(TaskQueue, PrerequisitesRunFirst)
{
	struct Case {
		const char* what;
		bool queuePrerequisites;
		bool submitPrerequisitesFirst;
	} cases[] = {
		{"idle prerequisites queued with the task", true, false},
		{"prerequisites already queued", false, true},
		// Left unlinked, the continuation would never run.
		{"prerequisites already queued, queueing mode", true, true},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		TaskQueue queue("Test Task");
		TaskLog log;
		Task* a = log.Make("a");
		Task* b = log.Make("b");
		Task* after = log.Make("after");
		if (c.submitPrerequisitesFirst) {
			queue.Submit(a);
			queue.Submit(b);
		}
		Task* prerequisites[] = {a, b, nullptr};
		queue.Submit(after, [&](int32_t i) { return prerequisites[i]; }, c.queuePrerequisites);
		EXPECT_FALSE(after->IsIdle());
		RunAll(queue);
		EXPECT_EQ(log.Names(), (std::vector<std::string>{"a", "b", "after"}));
		EXPECT_TRUE(after->IsIdle());
	}
	// Idle prerequisites without queueing mode count as finished.
	TaskQueue queue("Test Task");
	TaskLog log;
	Task* idle = log.Make("idle");
	queue.Submit(log.Make("after"), [&](int32_t i) { return i == 0 ? idle : nullptr; });
	RunAll(queue);
	EXPECT_EQ(log.Names(), (std::vector<std::string>{"after"}));
}

TEST(TaskQueue, ContinuationRunsOnTheQueueThatFinishesItsLastPrerequisite)
{
	TaskQueue first("First"), second("Second");
	TaskLog log;
	Task* a = log.Make("a");
	Task* b = log.Make("b");
	Task* after = log.Make("after");
	first.Submit(a);
	second.Submit(b);
	first.Submit(after, [&](int32_t i) { return i == 0 ? a : i == 1 ? b : nullptr; });
	EXPECT_TRUE(first.RunOne());  // a
	EXPECT_FALSE(first.RunOne()); // the continuation still waits for b
	EXPECT_TRUE(second.RunOne()); // b
	EXPECT_TRUE(second.RunOne()); // after
	EXPECT_EQ(log.Names(), (std::vector<std::string>{"a", "b", "after"}));
}

TEST(TaskQueue, WaitRunsQueuedTasksMeanwhile)
{
	TaskQueue queue("Test Task");
	TaskLog log;
	Task* idle = log.Make("idle");
	queue.Wait(idle); // idle: returns at once
	queue.Submit(log.Make("first"));
	Task* waited = log.Make("waited");
	queue.Submit(waited);
	queue.Wait(waited);
	EXPECT_EQ(log.Names(), (std::vector<std::string>{"first", "waited"}));
	EXPECT_EQ(log.m_tasks[2]->m_thread, std::this_thread::get_id());
}

// A waiter leaves a long task queued before its own to the workers while
// there are any, and runs it itself when there are none.
TEST(TaskQueue, WaiterLeavesLongTasksToTheWorkers)
{
	for (const int workers : {1, 0}) {
		SCOPED_TRACE(workers);
		TaskQueue queue("Test Task");
		queue.SetThreadCount(workers, 0x10000);
		std::atomic<std::thread::id> longThread{};
		MOR::FunctionTask longTask([&] { longThread = std::this_thread::get_id(); });
		longTask.m_flags = Task::fLong;
		// The worker is held until the long task has run, or a while: both
		// wait in the queue meanwhile. A waiter that takes the long task
		// runs it at once.
		std::atomic<bool> holding{false};
		MOR::FunctionTask hold([&] {
			holding = true;
			WaitUntil([&] { return longThread.load() != std::thread::id(); }, 50ms);
		});
		MOR::FunctionTask own([] {});
		if (workers) {
			queue.Submit(&hold);
			ASSERT_TRUE(WaitUntil([&] { return holding.load(); }));
		}
		queue.Submit(&longTask);
		queue.Submit(&own);
		queue.Wait(&own);
		queue.Wait(&longTask, workers > 0);
		queue.Wait(&hold, workers > 0);
		EXPECT_EQ(longThread.load() == std::this_thread::get_id(), workers == 0);
	}
}

namespace {
// Submits itself again from OnDone until it has run m_runs times.
class RepeatingTask : public Task {
public:
	RepeatingTask(TaskQueue* queue, int runs) : m_queue(queue), m_left(runs) {}
	void Run() override
	{
		std::this_thread::sleep_for(1ms);
		--m_left;
	}
	bool OnDone() override
	{
		if (m_left > 0)
			m_queue->Submit(this);
		return true;
	}
	TaskQueue* m_queue;
	std::atomic<int> m_left;
};

class ReleasedTask : public Task {
public:
	ReleasedTask() { m_flags = fAutoRelease; }
	void Run() override { m_ran = true; }
	bool OnDone() override
	{
		m_doneCalled = true;
		return true;
	}
	void Release() override { m_releasedAfterRun = m_ran; }
	bool m_ran = false, m_doneCalled = false, m_releasedAfterRun = false;
};
} // namespace

TEST(TaskQueue, TaskSubmittedAgainFromOnDoneKeepsItsWaitersWaiting)
{
	for (bool noHelp : {false, true}) {
		SCOPED_TRACE(noHelp ? "waiting without help" : "helping");
		TaskQueue queue("Test Task");
		queue.SetThreadCount(noHelp ? 1 : 0, 0x10000);
		RepeatingTask task(&queue, 5);
		queue.Submit(&task);
		queue.Wait(&task, noHelp);
		EXPECT_EQ(task.m_left, 0);
		EXPECT_TRUE(task.IsIdle());
	}
}

TEST(TaskQueue, AutoReleaseTaskIsReleasedRightAfterRun)
{
	TaskQueue queue("Test Task");
	ReleasedTask task;
	queue.Submit(&task);
	RunAll(queue);
	EXPECT_TRUE(task.m_releasedAfterRun);
	EXPECT_FALSE(task.m_doneCalled);
	EXPECT_FALSE(task.IsIdle()); // out of the queue's hands
}

TEST(TaskQueue, WorkersRunEverythingSubmittedAndStopWithTheQueue)
{
	std::atomic<int> ran{0};
	std::vector<std::unique_ptr<MOR::FunctionTask<std::function<void()>>>> tasks;
	{
		TaskQueue queue("Test Task");
		queue.SetThreadCount(40, 0x10000);
		EXPECT_EQ(queue.ThreadCount(), 32);
		queue.SetThreadCount(3, 0x10000); // the 32 leave, 3 take over
		EXPECT_EQ(queue.ThreadCount(), 3);
		for (int i = 0; i < 200; ++i) {
			tasks.push_back(std::make_unique<MOR::FunctionTask<std::function<void()>>>([&] { ++ran; }));
			queue.Submit(tasks.back().get());
		}
		EXPECT_TRUE(WaitUntil([&] { return ran == 200; }));
		for (auto& task : tasks)
			queue.Wait(task.get(), true);
	} // the destructor stops and joins the workers
	EXPECT_EQ(ran, 200);
}

TEST(TaskQueue, ParallelForCallsEveryIndexOnce)
{
	for (int threads : {0, 4}) {
		SCOPED_TRACE(threads);
		TaskQueue queue("Test Task");
		queue.SetThreadCount(threads, 0x10000);
		int calls = 0;
		queue.ParallelFor(0, [&](int32_t) { ++calls; });
		EXPECT_EQ(calls, 0);

		constexpr int kCount = 100000;
		std::vector<std::atomic<int>> hits(kCount);
		std::atomic<int> elsewhere{0};
		auto caller = std::this_thread::get_id();
		queue.ParallelFor(kCount, [&](int32_t i) {
			++hits[i];
			if (std::this_thread::get_id() != caller)
				++elsewhere;
		});
		int wrong = 0;
		for (auto& h : hits)
			wrong += h != 1;
		EXPECT_EQ(wrong, 0);
		if (threads == 0) {
			EXPECT_EQ(elsewhere, 0); // with no workers the caller runs every index
		}
	}
}

// Each thread's share of a loop follows the thread, not the caller: a loop
// called from a worker and one called from a plain thread give every thread
// the same first run, so data split the same way stays in the same caches.
TEST(TaskQueue, ParallelForRunsGivesEachThreadTheSameShareWhoeverCalls)
{
	TaskQueue queue("Test Task");
	queue.SetThreadCount(2, 0x10000);
	constexpr int32_t kCount = 192;
	// Every thread's first run, taken once the three threads are in, so that
	// no thread's share is taken by another before it starts.
	using FirstRuns = std::map<std::thread::id, int32_t>;
	auto loop = [&queue](FirstRuns& first) {
		std::mutex lock;
		std::condition_variable allIn;
		queue.ParallelForRuns(kCount, [&](int32_t begin, int32_t) {
			std::unique_lock held(lock);
			if (first.emplace(std::this_thread::get_id(), begin).second) {
				allIn.notify_all();
				allIn.wait_for(held, 5s, [&] { return first.size() == 3; });
			}
		});
	};
	FirstRuns fromWorker, fromCaller;
	std::atomic<bool> started{false};
	MOR::FunctionTask onWorker([&] {
		started = true;
		loop(fromWorker);
	});
	queue.Submit(&onWorker);
	// Taken by a worker, not by this thread's wait; the wait then helps.
	ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
	queue.Wait(&onWorker);
	loop(fromCaller);
	ASSERT_EQ(fromWorker.size(), 3u);
	EXPECT_EQ(fromWorker, fromCaller);
	EXPECT_EQ(fromCaller[std::this_thread::get_id()], 0);
}

// A body that throws on the calling thread: the call is left only once the
// workers' bodies have returned (they use the loop's state in its frame).
TEST(TaskQueue, ParallelForThrowingLeavesNoBodyRunning)
{
	using Clock = std::chrono::steady_clock;
	TaskQueue queue("Test Task");
	queue.SetThreadCount(4, 0x10000);
	auto caller = std::this_thread::get_id();
	auto giveUp = Clock::now() + std::chrono::seconds(5);
	std::atomic<int> running{0};
	std::atomic<bool> thrown{false};
	auto body = [&](int32_t) {
		if (std::this_thread::get_id() == caller) {
			if (thrown)
				return;
			while (running == 0 && Clock::now() < giveUp) {
			}
			thrown = true;
			throw std::runtime_error("body");
		}
		++running;
		if (!thrown) {
			// Held until the caller throws, then busy a while longer.
			while (!thrown && Clock::now() < giveUp) {
			}
			auto busy = Clock::now() + std::chrono::milliseconds(2);
			while (Clock::now() < busy) {
			}
		}
		--running;
	};
	EXPECT_THROW(queue.ParallelFor(1000, body), std::runtime_error);
	EXPECT_TRUE(thrown);
	EXPECT_EQ(running.load(), 0);
}

TEST(TaskQueue, ConfigVariablesStartTheWorkers)
{
	struct Case {
		const char* name;
		TaskQueue* queue;
		const char* threadName;
	} cases[] = {
		{"config.RenderTaskThreads", &MOR::RenderTasks, "Render Task"},
		{"config.GameTaskThreads", &MOR::GameTasks, "Game Task"},
		{"config.IOTaskThreads", &MOR::IOTasks, "IO Task"},
		{"config.AudioTaskThreads", &MOR::AudioTasks, "Audio Task"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		auto* var = dynamic_cast<VEX::LuaInt*>(VEX::FindLuaVar(c.name));
		ASSERT_NE(var, nullptr);
		EXPECT_EQ(var->m_value, 0);
		EXPECT_EQ(c.queue->Name(), std::string(c.threadName));
		var->Set(2);
		EXPECT_EQ(c.queue->ThreadCount(), 2);
		char name[16] = {};
		MOR::FunctionTask task([&] { MOR::GetThreadName(name, platform::CurrentThreadId()); });
		c.queue->Submit(&task);
		c.queue->Wait(&task, true);
		EXPECT_STREQ(name, c.threadName);
		var->Set(0);
		EXPECT_EQ(c.queue->ThreadCount(), 0);
	}
}

namespace {

// A block whose work runs once, on a worker or on its waiter ahead of its
// turn; it notes which thread did it.
class OnceBlock : public Task {
public:
	void Run() override { Claim(); }
	bool RunAhead() override
	{
		Claim();
		return true;
	}
	void Claim()
	{
		if (!m_claimed.exchange(true))
			m_thread = std::this_thread::get_id();
	}
	std::atomic<bool> m_claimed{false};
	std::thread::id m_thread;
};

} // namespace

// A waiter helping with its own blocks never runs a foreign task, finishes
// while the workers are all busy, and returns only once the queue has let go
// of every block, which lives on its stack (many tiny blocks, rounds over).
TEST(TaskQueue, WaitHelpingWithRunsOnlyTheListedTasks)
{
	for (int32_t workers : {0, 1, 4}) {
		TaskQueue queue("Test Task");
		queue.SetThreadCount(workers, 0x10000);
		std::atomic<bool> release{workers == 0};
		std::atomic<int32_t> foreignRuns{0}, foreignStarted{0};
		const std::thread::id me = std::this_thread::get_id();
		std::atomic<bool> foreignOnWaiter{false};
		std::vector<std::unique_ptr<Task>> foreign;
		// Every worker held in a foreign task until the waits are done.
		for (int32_t i = 0; i < workers; ++i) {
			foreign.push_back(std::make_unique<MOR::FunctionTask<std::function<void()>>>([&] {
				foreignOnWaiter = foreignOnWaiter || std::this_thread::get_id() == me;
				++foreignStarted;
				while (!release)
					std::this_thread::sleep_for(1ms);
				++foreignRuns;
			}));
			queue.Submit(foreign.back().get());
		}
		ASSERT_TRUE(WaitUntil([&] { return foreignStarted == workers; })) << workers;
		for (int round = 0; round < 50; ++round) {
			OnceBlock blocks[100];
			Task parent;
			auto listed = [&](int32_t i) -> Task* { return i < 100 ? &blocks[i] : nullptr; };
			queue.Submit(&parent, listed, true);
			queue.WaitHelpingWith(&parent, listed);
			for (OnceBlock& b : blocks) {
				ASSERT_TRUE(b.IsIdle());
				ASSERT_TRUE(b.m_claimed);
			}
			ASSERT_TRUE(parent.IsIdle());
		}
		release = true;
		for (auto& task : foreign)
			queue.Wait(task.get(), true);
		EXPECT_FALSE(foreignOnWaiter) << workers;
		EXPECT_EQ(foreignRuns, workers);
	}
}
