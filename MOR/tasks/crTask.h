// Tasks and the four named task queues, each with its own worker threads.
//
// A task is owned by its submitter; a queue only links it. A task may wait for
// prerequisite tasks: it is queued when the last of them finishes. A thread
// that waits for a task, or runs a parallel loop, runs tasks of the same queue
// meanwhile instead of idling. Queues are first in, first out: tasks are taken
// in the order they were queued, a worker sometimes claiming a run of them at
// once when many wait (see TaskQueue::Take).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "MOR/tasks/crFunctionRef.h"
#include "MOR/tasks/crThread.h"

namespace MOR {

class Task {
public:
	enum : int32_t {
		fWaitedOn = 1,    // someone sleeps in a wait for it
		fAutoRelease = 2, // handed to Release when done; nobody may wait for it
		// Runs long: a thread that waits for another task does not start it
		// while the queue has workers (they run it), lest it keep that thread
		// long after its own task has finished.
		fLong = 4,
	};

	Task() = default;
	Task(const Task&) = delete;
	Task& operator=(const Task&) = delete;
	virtual ~Task() = default;

	virtual void Run() {}
	// Called when the task enters a queue, by the thread that submits it; at
	// most one call runs at a time for a task, and it ends before Run starts.
	virtual void OnQueued() {}
	// Called after Run by the thread that ran it, without the queue's lock:
	// true when the task is finished and may become idle, false when it must
	// not be touched any more. A Submit meanwhile, from OnDone or from another
	// thread, queues the task again instead.
	virtual bool OnDone() { return true; }
	virtual void Release() { delete this; }
	// Does the task's work on a waiting thread while the task is still
	// queued (TaskQueue::WaitHelpingWith); its Run, when its turn comes,
	// then does nothing. A task whose work may run only once claims it in
	// both. False: the task cannot, and is left to its turn.
	virtual bool RunAhead() { return false; }

	// Never queued, or finished.
	bool IsIdle() const { return m_next.load(std::memory_order_acquire) == nullptr; }

	// The state and the link in one: null = idle; a completing thread's
	// marker (an odd value) = completing; anything else = queued or running.
	std::atomic<Task*> m_next{nullptr};
	// The task waiting for this one as a prerequisite.
	std::atomic<Task*> m_continuation{nullptr};
	std::atomic<int32_t> m_pendingCount{0};
	std::atomic<int32_t> m_flags{0};
};

// A task that calls a function object.
template <class F>
class FunctionTask : public Task {
public:
	explicit FunctionTask(F f) : m_function(std::move(f)) {}
	void Run() override { m_function(); }

private:
	F m_function;
};

class TaskQueue {
public:
	static constexpr int32_t kMaxThreads = 32;
	using Prerequisites = FunctionRef<Task*(int32_t index)>;

	explicit TaskQueue(const char* name);
	// Stops the workers, waiting up to 1,000 ms for each.
	~TaskQueue();
	TaskQueue(const TaskQueue&) = delete;
	TaskQueue& operator=(const TaskQueue&) = delete;

	// Queues the task once its prerequisites (prerequisites(0), (1), ... up
	// to the first null) have finished. With queuePrerequisites, idle
	// prerequisites are queued here first. A task already queued or running
	// is left as it is.
	void Submit(Task* task, Prerequisites prerequisites = {}, bool queuePrerequisites = false);
	// Returns when the task is idle; unless noHelp, runs tasks of this queue
	// meanwhile (but for long ones, see Task::fLong). A worker first runs the tasks it has claimed and not started
	// (noHelp or not, of whichever queue): nobody else can run them.
	void Wait(Task* task, bool noHelp = false);
	// Returns when the task is idle, running meanwhile only the listed tasks
	// (helpWith(0), (1), ... up to the first null) and the task itself,
	// never another task of the queue: a thread that holds a lock other
	// tasks may take helps with its own work alone. A listed task still
	// queued does its work here (Task::RunAhead) and its taker only
	// completes it; listed tasks at the head of the queue are taken here, so
	// the wait also ends while every worker is busy.
	void WaitHelpingWith(Task* task, Prerequisites helpWith);
	// Runs at most one queued task, waiting up to 1 ms for one; true when one
	// ran. On a worker holding claimed tasks, that is the next of them.
	bool RunOne();
	// Calls body(i) for every i in [0, count) on the workers and the calling
	// thread; returns when every call has returned. Allocates nothing.
	template <class Body>
	void ParallelFor(int32_t count, Body&& body)
	{
		// One indirect call per run of indices: the body is inlined in the loop.
		ParallelForRuns(count, [&body](int32_t begin, int32_t end) {
			for (int32_t i = begin; i < end; ++i)
				body(i);
		});
	}
	// As ParallelFor, with one call per run of consecutive indices; each
	// thread starts at the part of [0, count) its worker number gives it
	// and takes its runs in order before it helps with another's part, from
	// that part's end.
	void ParallelForRuns(int32_t count, FunctionRef<void(int32_t begin, int32_t end)> body);
	// Replaces the workers by min(count, 32) new ones.
	void SetThreadCount(int64_t count, uint32_t stackSize);

	const char* Name() const { return m_name; }
	int32_t ThreadCount() const { return m_threadCount.load(std::memory_order_relaxed); }
	// True on one of this queue's workers. A worker that waits for a task
	// which ends queued behind others can hold the last worker that would
	// take them.
	bool OnWorker() const;

private:
	// The queue's lock is re-entrant: OnDone and OnQueued may submit.
	class Lock {
	public:
		void lock();
		void unlock();
		// Waits on cv with the lock held once; false on time-out.
		template <class Duration>
		bool WaitFor(std::condition_variable& cv, Duration d);

	private:
		std::mutex m_mutex;
		std::atomic<uint32_t> m_owner{0};
		int32_t m_depth = 0;
	};

	// One cell of the ring: its sequence tells whose turn it is, the
	// submitter's (position) or the taker's (position + 1).
	// A line each: a submitter filling one cell never takes the line from a
	// taker emptying the one before.
	struct alignas(64) Cell {
		std::atomic<uint64_t> m_sequence;
		Task* m_task;
		// The task's fLong, read by waiters that look at the oldest cell
		// without taking it (the task may be gone by then).
		std::atomic<bool> m_long;
	};
	static constexpr uint64_t kRingSize = 4096;
	// The most tasks a worker claims at once.
	static constexpr int32_t kMaxRun = 32;
	struct ClaimedRun;
	// The run the worker on this thread has claimed; null on other threads.
	static thread_local ClaimedRun* t_claimed;

	bool RingPush(Task* task);
	int32_t RunLength(uint64_t position, int32_t most) const;
	int32_t RingPop(Task** tasks, int32_t most);
	bool QueueIfIdle(Task* task);
	void Enqueue(Task* task);
	void Append(Task* task);
	Task* Pop();
	void MoveOverflow();
	int32_t Take(Task** tasks, int32_t most);
	Task* Take()
	{
		Task* task = nullptr;
		Take(&task, 1);
		return task;
	}
	// Runs the next task this thread has claimed and not started; false when
	// there is none.
	static bool RunClaimed();
	void RunTask(Task* task)
	{
		task->Run();
		Complete(task);
	}
	// The oldest queued task when it is task or one of the list, else null.
	Task* TakeIfOwn(Task* task, Prerequisites list);
	// For idle workers that watch the queue: looks at the oldest cell, not at
	// the submitters' position, so that watching leaves that line to them.
	bool HasWork() const
	{
		uint64_t position = m_ringRead.load(std::memory_order_relaxed);
		return m_ring[position & (kRingSize - 1)].m_sequence.load(std::memory_order_relaxed) == position + 1 ||
			   m_overflowCount.load(std::memory_order_relaxed) != 0;
	}
	void Complete(Task* task);
	int32_t LinkPrerequisites(Task* task, Prerequisites prerequisites, bool queuePrerequisites);
	void WakeWorkers(int32_t n);
	Task* SleepForWork(std::chrono::milliseconds limit);
	Task* SleepForDone(Task* waited);
	bool OldestIsLong() const;
	void SleepForIdle(Task* task);
	void Help(Task* task);
	void WorkerLoop();
	static uint32_t WorkerThreadProc(void* queue);
	static int32_t WorkerCrashGuarded(void* queue);

	// Queued tasks wait in a ring of kRingSize cells that submitters fill and
	// takers empty without a lock, each claiming a cell by its position. When
	// the ring is full, tasks wait on the overflow list behind it, and while
	// any does every new task goes there too; takers that find the ring empty
	// move them into it under the lock, oldest first.
	std::unique_ptr<Cell[]> m_ring;
	alignas(64) std::atomic<uint64_t> m_ringWrite{0};
	alignas(64) std::atomic<uint64_t> m_ringRead{0};
	// Tasks on the overflow list or being moved out of it.
	alignas(64) std::atomic<int32_t> m_overflowCount{0};
	// The overflow list is linked through the tasks' m_next, ended by
	// m_endMarker. Submitters append without the lock, by swapping m_tail;
	// only the lock's holder takes. m_stub keeps the list non-empty, so that
	// the last task can be taken while others append behind it.
	alignas(64) std::atomic<Task*> m_tail;
	Task* m_head;
	Task* m_moving = nullptr; // taken from the list, not yet in the full ring
	Task m_stub;
	Task m_endMarker;
	std::condition_variable m_work; // workers sleep on it
	std::condition_variable m_done; // waiters sleep on it
	// Read by every worker and helper on each round: a line apart from what
	// sleeping, signalling and locking write.
	alignas(64) std::atomic<bool> m_active{true};
	// Raised when the workers are replaced or the queue stops: a worker that
	// sees it change leaves.
	std::atomic<uint32_t> m_generation{0};
	const char* m_name;
	alignas(64) Lock m_lock;
	std::atomic<int32_t> m_threadCount{0}; // read unlocked by ParallelFor
	ThreadHandle m_threads[kMaxThreads] = {};
	uint32_t m_threadIds[kMaxThreads] = {};
	// Workers inside WorkerLoop, replaced ones included: the destructor waits
	// for them to leave before the queue goes.
	std::atomic<int32_t> m_liveWorkers{0};
	// Threads asleep on m_work and on m_done; nobody else is signalled.
	// Every submit reads them: they keep a line of their own, which changes
	// only when a thread goes to sleep or wakes.
	alignas(64) std::atomic<int32_t> m_idleWorkers{0};
	std::atomic<int32_t> m_doneWaiters{0};
	// Sleepers on m_work signalled and not yet up; changed under the lock.
	std::atomic<int32_t> m_signalledWorkers{0};
	// Idle workers that watch the queue for a while before they sleep; it
	// changes whenever a worker finds the queue empty.
	alignas(64) std::atomic<int32_t> m_watchingWorkers{0};
};

extern TaskQueue RenderTasks; // "Render Task"
extern TaskQueue GameTasks;   // "Game Task"
extern TaskQueue IOTasks;     // "IO Task"
extern TaskQueue AudioTasks;  // "Audio Task"

} // namespace MOR

namespace VEX {
class LuaInt;
// The worker counts of the four queues; setting one replaces that pool.
extern LuaInt RenderTaskThreads; // "config.RenderTaskThreads"
extern LuaInt GameTaskThreads;   // "config.GameTaskThreads"
extern LuaInt IOTaskThreads;     // "config.IOTaskThreads"
extern LuaInt AudioTaskThreads;  // "config.AudioTaskThreads"
} // namespace VEX
