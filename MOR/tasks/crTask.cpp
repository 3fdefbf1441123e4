#include "MOR/tasks/crTask.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "MOR/core/appConfig.h"
#include "MOR/core/crCrashGuard.h"
#include "MOR/core/crDebug.h"

namespace MOR {

namespace {

using namespace std::chrono_literals;

constexpr int kSpinCount = 2000;
// How long a waiter watches a long task at the head of the queue before it
// sleeps: waking a sleeper costs a system call on both sides.
constexpr int kIdleSpinCount = 4096;
// The most pauses a taker waits after losing a cell to another taker.
constexpr int kMaxPopBackOff = 64;

// How long idle workers watch the queue before they sleep. A watching
// thread keeps its processor busy: on a virtual machine or beside a
// hyperthread that is time taken from the thread that runs the serial part
// of a frame between its parallel loops (a submission replay ran up to
// twice as long beside seven watching workers). So only the first worker
// to go idle watches long: the next burst finds it up, with no wake on the
// submitter's side, and it wakes the next sleeper. The others watch a few
// wake-ups' worth, through the short gaps between a frame's loops.
constexpr auto kFirstWorkerWatch = 1ms;
constexpr auto kWorkerWatch = 100us;

// Watches for a while whether done() holds, spinning for a few
// microseconds, then giving the processor to other threads between looks
// until the limit has passed: waking a sleeper costs a system call on both
// sides and, on a loaded machine, a wait for a processor.
template <class Done>
void Watch(Done done, std::chrono::microseconds limit = 1ms)
{
	for (int i = 0; i < 256; ++i) {
		if (done())
			return;
		__builtin_ia32_pause();
	}
	auto until = std::chrono::steady_clock::now() + limit;
	while (!done() && std::chrono::steady_clock::now() < until)
		std::this_thread::yield();
}

// Watches work that is running on another thread and ends within a body's
// time: spins for up to 200 us before Watch, since a yield on a loaded
// machine can give the processor away for a whole time slice.
template <class Done>
void WatchRunning(Done done)
{
	const auto until = std::chrono::steady_clock::now() + 200us;
	do {
		for (int i = 0; i < 64; ++i) {
			if (done())
				return;
			__builtin_ia32_pause();
		}
	} while (std::chrono::steady_clock::now() < until);
	Watch(done);
}

// The next field of a task whose done handling is in progress holds the
// completing thread's own marker: a completion that runs without the lock
// never takes a later completion of the same task for its own.
struct alignas(8) CompletingMark {
	char m_byte;
};
thread_local CompletingMark t_completingMark;

Task* CompletingMarker()
{
	return reinterpret_cast<Task*>(reinterpret_cast<uintptr_t>(&t_completingMark) | 1);
}

bool IsCompleting(const Task* next) { return reinterpret_cast<uintptr_t>(next) & 1; }

bool IsQueuedOrRunning(const Task* p)
{
	Task* next = p->m_next.load();
	return next != nullptr && !IsCompleting(next);
}

// 1 + the worker's slot on a worker thread, 0 elsewhere.
thread_local int32_t t_workerNumber = 0;

// Shares the indices of a parallel loop between its participants (the
// calling thread and one task per worker). The indices are cut into one
// range per participant, each on a line of its own. A thread's home range is
// the one of its own worker number (0 for a thread that is no worker), so a
// worker meets the same part of the data loop after loop, whichever thread
// called the loop and whichever item it runs. A thread takes runs from the
// front of its home range, then from the back of the others' ranges until
// all are empty: a late owner still finds its range's first runs, the ones
// it took the loop before, and a thief finds the runs it stole the loop
// before, so that the data stays in the caches it was in.
struct alignas(64) LoopRange {
	// The unclaimed indices [begin, end), begin in the low half.
	std::atomic<uint64_t> m_span{0};

	static uint64_t Span(uint32_t begin, uint32_t end) { return uint64_t(end) << 32 | begin; }
	// Claims up to grain indices from the front (owner) or the back (thief);
	// false when the range is empty.
	bool Claim(uint32_t grain, bool front, uint32_t& begin, uint32_t& end)
	{
		uint64_t span = m_span.load(std::memory_order_relaxed);
		for (;;) {
			const uint32_t b = uint32_t(span), e = uint32_t(span >> 32);
			if (b >= e)
				return false;
			const uint32_t n = std::min(grain, e - b);
			begin = front ? b : e - n;
			end = begin + n;
			if (m_span.compare_exchange_weak(span, front ? Span(end, e) : Span(b, begin), std::memory_order_relaxed))
				return true;
		}
	}
};

struct LoopContext {
	FunctionRef<void(int32_t, int32_t)> m_body;
	uint32_t m_grain = 1;
	int32_t m_rangeCount = 0;
	LoopRange m_ranges[TaskQueue::kMaxThreads + 1];

	void Run(int32_t home)
	{
		uint32_t begin, end;
		for (int32_t k = 0; k < m_rangeCount; ++k) {
			LoopRange& range = m_ranges[(home + k) % m_rangeCount];
			while (range.Claim(m_grain, k == 0, begin, end))
				m_body(int32_t(begin), int32_t(end));
		}
	}
};

class WorkItemTask : public Task {
public:
	LoopContext* m_context = nullptr;
	// Set once a thread runs the item: the caller waits for a started item
	// by watching it, and helps with one still queued.
	std::atomic<bool> m_started{false};

	void Run() override
	{
		m_started.store(true, std::memory_order_relaxed);
		m_context->Run(t_workerNumber % m_context->m_rangeCount);
	}
};

void ReportTaskQueueCrash()
{
	if (LogDebug.m_enabled)
		LogDebug.Print("\nTask queue crash!\n");
}

} // namespace

void TaskQueue::Lock::lock()
{
	uint32_t me = platform::CurrentThreadId();
	if (m_owner.load(std::memory_order_relaxed) == me) {
		++m_depth;
		return;
	}
	// Spin a while before sleeping: the lock is held only for a few list
	// operations, and a thread put to sleep on it costs a system call each
	// way.
	for (int spin = 0;; ++spin) {
		if (m_owner.load(std::memory_order_relaxed) == 0 && m_mutex.try_lock())
			break;
		if (spin == kSpinCount) {
			m_mutex.lock();
			break;
		}
		__builtin_ia32_pause();
	}
	m_owner.store(me, std::memory_order_relaxed);
	m_depth = 1;
}

void TaskQueue::Lock::unlock()
{
	if (--m_depth == 0) {
		m_owner.store(0, std::memory_order_relaxed);
		m_mutex.unlock();
	}
}

template <class Duration>
bool TaskQueue::Lock::WaitFor(std::condition_variable& cv, Duration d)
{
	// Others take the lock meanwhile: the owner and depth are theirs until
	// the wait ends.
	uint32_t me = m_owner.load(std::memory_order_relaxed);
	int32_t depth = m_depth;
	m_owner.store(0, std::memory_order_relaxed);
	std::unique_lock<std::mutex> held(m_mutex, std::adopt_lock);
	bool woken = cv.wait_for(held, d) == std::cv_status::no_timeout;
	held.release();
	m_owner.store(me, std::memory_order_relaxed);
	m_depth = depth;
	return woken;
}

TaskQueue::TaskQueue(const char* name)
	: m_ring(std::make_unique<Cell[]>(kRingSize)), m_tail(&m_stub), m_head(&m_stub), m_name(name)
{
	for (uint64_t i = 0; i < kRingSize; ++i)
		m_ring[i].m_sequence.store(i, std::memory_order_relaxed);
	m_stub.m_next.store(&m_endMarker, std::memory_order_relaxed);
}

TaskQueue::~TaskQueue()
{
	{
		std::lock_guard lock(m_lock);
		m_stub.m_next.store(&m_endMarker, std::memory_order_relaxed);
		m_tail.store(&m_stub);
		m_head = &m_stub;
		std::fill(std::begin(m_threadIds), std::end(m_threadIds), 0u);
		m_generation.fetch_add(1);
		m_active = false;
	}
	m_work.notify_all();
	m_done.notify_all();
	// Every worker, replaced ones included, leaves at its next look at the
	// queue; one still inside a long task is given up on after 1,000 ms.
	auto deadline = std::chrono::steady_clock::now() + 1000ms;
	while (m_liveWorkers.load() > 0 && std::chrono::steady_clock::now() < deadline)
		std::this_thread::sleep_for(1ms);
	for (ThreadHandle& thread : m_threads) {
		if (!thread)
			continue;
		uint32_t exitCode;
		platform::JoinThread(thread, 1000, &exitCode);
		platform::CloseThread(thread);
		thread = nullptr;
	}
}

// Any thread. A full ring (its next cell not yet emptied) refuses the task.
bool TaskQueue::RingPush(Task* task)
{
	uint64_t position = m_ringWrite.load(std::memory_order_relaxed);
	for (;;) {
		Cell& cell = m_ring[position & (kRingSize - 1)];
		int64_t lead = int64_t(cell.m_sequence.load(std::memory_order_acquire) - position);
		if (lead == 0) {
			if (m_ringWrite.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
				cell.m_task = task;
				cell.m_long.store(task->m_flags.load(std::memory_order_relaxed) & Task::fLong, std::memory_order_relaxed);
				cell.m_sequence.store(position + 1, std::memory_order_release);
				return true;
			}
		} else if (lead < 0) {
			return false;
		} else {
			position = m_ringWrite.load(std::memory_order_relaxed);
		}
	}
}

// How many tasks from position on one take may claim, at most `most`: k
// only while at least k tasks per taker (the workers and one waiting thread)
// are queued, so that every other taker could still claim as many; and only
// as far as the cells are filled. A short queue goes one task at a time.
int32_t TaskQueue::RunLength(uint64_t position, int32_t most) const
{
	auto filled = [this](uint64_t p) {
		return m_ring[p & (kRingSize - 1)].m_sequence.load(std::memory_order_acquire) == p + 1;
	};
	uint64_t takers = uint64_t(ThreadCount()) + 1;
	int32_t length = 1;
	while (length < most) {
		int32_t longer = std::min(length * 2, most);
		// The cell that many tasks back is filled only once every one before
		// it was claimed by a submitter: submitters claim cells in order.
		if (!filled(position + uint64_t(longer) * takers - 1))
			break;
		length = longer;
	}
	// A submitter may still be filling a cell inside the run: it ends there.
	for (int32_t i = 1; i < length; ++i)
		if (!filled(position + uint64_t(i)))
			return i;
	return length;
}

// Any thread: claims up to `most` tasks from the oldest on with one step and
// returns how many. None when the ring is empty, or when its oldest cell is
// claimed by a submitter that has not filled it yet: nothing is taken out of
// order.
int32_t TaskQueue::RingPop(Task** tasks, int32_t most)
{
	static_assert(uint64_t(kMaxRun) * (kMaxThreads + 1) < kRingSize, "a run's look ahead stays inside the ring");
	uint64_t position = m_ringRead.load(std::memory_order_relaxed);
	for (int backOff = 1;;) {
		Cell& cell = m_ring[position & (kRingSize - 1)];
		int64_t lead = int64_t(cell.m_sequence.load(std::memory_order_acquire) - (position + 1));
		if (lead == 0) {
			int32_t count = most > 1 ? RunLength(position, most) : 1;
			if (m_ringRead.compare_exchange_weak(position, position + uint64_t(count), std::memory_order_relaxed)) {
				// The cells go back to the submitters at once; the tasks stay
				// queued (their state says so) until this thread runs them.
				for (int32_t i = 0; i < count; ++i) {
					Cell& claimed = m_ring[(position + uint64_t(i)) & (kRingSize - 1)];
					tasks[i] = claimed.m_task;
					claimed.m_sequence.store(position + uint64_t(i) + kRingSize, std::memory_order_release);
				}
				return count;
			}
			// Another taker won the cell: trying again at once only takes the
			// position's line away from the next winner.
			for (int i = 0; i < backOff; ++i)
				__builtin_ia32_pause();
			backOff = std::min(backOff * 2, kMaxPopBackOff);
		} else if (lead < 0) {
			return 0;
		} else {
			position = m_ringRead.load(std::memory_order_relaxed);
		}
	}
}

// Any thread. While tasks wait on the overflow list, new ones queue behind
// them there; a task moved out of it is in the ring before the count drops.
void TaskQueue::Enqueue(Task* task)
{
	if (m_overflowCount.load(std::memory_order_acquire) == 0 && RingPush(task))
		return;
	m_overflowCount.fetch_add(1);
	Append(task);
}

// Any thread, with or without the lock. Between the swap and the link the
// list is cut: takers see it end before this task until the link is made.
void TaskQueue::Append(Task* task)
{
	task->m_next.store(&m_endMarker, std::memory_order_relaxed);
	Task* previous = m_tail.exchange(task);
	previous->m_next.store(task, std::memory_order_release);
}

// Under the lock. A task is taken once its successor is linked, so that no
// submitter writes its link any more; the last one gets the stub behind it.
Task* TaskQueue::Pop()
{
	Task* head = m_head;
	Task* next = head->m_next.load(std::memory_order_acquire);
	if (head == &m_stub) {
		if (next == &m_endMarker)
			return nullptr;
		m_head = head = next;
		next = head->m_next.load(std::memory_order_acquire);
	}
	if (next == &m_endMarker) {
		if (m_tail.load() != head)
			return nullptr; // an append is between its swap and its link; it wakes the sleepers
		Append(&m_stub);
		next = head->m_next.load(std::memory_order_acquire);
		if (next == &m_endMarker)
			return nullptr;
	}
	m_head = next;
	return head;
}

// Moves overflowing tasks into the ring, oldest first, until the list is
// empty or the ring full.
void TaskQueue::MoveOverflow()
{
	std::lock_guard lock(m_lock);
	for (;;) {
		Task* task = m_moving ? m_moving : Pop();
		if (!task)
			return;
		if (!RingPush(task)) {
			m_moving = task;
			return;
		}
		m_moving = nullptr;
		m_overflowCount.fetch_sub(1, std::memory_order_release);
	}
}

// Any thread: claims the oldest queued tasks, up to `most` of them (see
// RunLength), and returns how many.
int32_t TaskQueue::Take(Task** tasks, int32_t most)
{
	int32_t count = RingPop(tasks, most);
	if (!count && m_overflowCount.load(std::memory_order_relaxed) != 0) {
		MoveOverflow();
		count = RingPop(tasks, most);
	}
	return count;
}

// A worker's claimed tasks, run in the order they were queued. A task that
// waits for one behind it in the same run finds it here: Wait, Help and
// RunOne run the run's next task before anything else.
struct TaskQueue::ClaimedRun {
	TaskQueue* m_queue;
	int32_t m_next = 0;
	int32_t m_end = 0;
	Task* m_tasks[kMaxRun] = {};
};

thread_local TaskQueue::ClaimedRun* TaskQueue::t_claimed = nullptr;

bool TaskQueue::OnWorker() const { return t_claimed && t_claimed->m_queue == this; }

bool TaskQueue::RunClaimed()
{
	ClaimedRun* run = t_claimed;
	if (!run || run->m_next == run->m_end)
		return false;
	run->m_queue->RunTask(run->m_tasks[run->m_next++]);
	return true;
}

// Counts the prerequisites that have not finished and links them to task.
// A prerequisite may finish on another queue, under another lock, at any
// moment: the pending count is raised before a link is made, and a link that
// its prerequisite's completion may have missed is taken back.
int32_t TaskQueue::LinkPrerequisites(Task* task, Prerequisites prerequisites, bool queuePrerequisites)
{
	int32_t count = 0;
	for (int32_t n = 0;; ++n) {
		Task* p = prerequisites(n);
		if (!p)
			break;
		Task* state = p->m_next.load();
		if (queuePrerequisites && (state == nullptr || IsCompleting(state)) &&
			p->m_next.compare_exchange_strong(state, &m_endMarker)) {
			task->m_pendingCount.fetch_add(1);
			++count;
			p->m_continuation.store(task);
			p->m_pendingCount.store(0);
			p->OnQueued();
			Enqueue(p);
			continue;
		}
		// Queued or running, here or elsewhere: wait for it to finish. (With
		// queuePrerequisites too: left unlinked, the task would never run.)
		if (!IsQueuedOrRunning(p))
			continue; // idle or completing: finished
		task->m_pendingCount.fetch_add(1);
		p->m_continuation.store(task);
		Task* expected = task;
		if (!IsQueuedOrRunning(p) && p->m_continuation.compare_exchange_strong(expected, nullptr)) {
			task->m_pendingCount.fetch_sub(1); // its completion came first and saw no link
			continue;
		}
		++count;
	}
	return count;
}

// Any thread: queues the task if it is idle, without waking anyone; false
// when it is not.
bool TaskQueue::QueueIfIdle(Task* task)
{
	Task* idle = nullptr;
	if (!task->m_next.compare_exchange_strong(idle, &m_endMarker))
		return false;
	task->OnQueued();
	Enqueue(task);
	return true;
}

// An idle task has no continuation and a pending count of 0: completion
// leaves it so. Whoever moves its m_next from idle to queued is its one
// submitter.
void TaskQueue::Submit(Task* task, Prerequisites prerequisites, bool queuePrerequisites)
{
	if (!prerequisites) {
		if (QueueIfIdle(task)) {
			WakeWorkers(1);
			return;
		}
		// Queued or running (then the lock changes nothing), or completing:
		// then it is queued again.
	}
	int32_t count = 0;
	{
		std::lock_guard lock(m_lock);
		Task* state = task->m_next.load();
		if (state != nullptr && !IsCompleting(state))
			return;
		if (!task->m_next.compare_exchange_strong(state, &m_endMarker))
			return; // another thread submitted it meanwhile
		// One count of its own until every prerequisite is linked, so that
		// none finishing meanwhile can queue it early.
		task->m_pendingCount.store(1);
		if (prerequisites)
			count = LinkPrerequisites(task, prerequisites, queuePrerequisites);
		task->OnQueued();
		if (task->m_pendingCount.fetch_sub(1) == 1)
			Enqueue(task);
	}
	WakeWorkers(std::max(count, 1));
}

// Without the lock, unless the task is marked as waited on. Submit moves a
// task from completing to queued only under the lock. A waiter that marks
// the task after the look at its mark has counted itself before it looks at
// the task: the completion finds it counted once the task is idle, and
// signals under the lock. An idle task may be gone: it is not touched again.
void TaskQueue::Complete(Task* task)
{
	// Before the marker: once it is set, Submit may count the task anew.
	if (task->m_pendingCount.load(std::memory_order_relaxed) != 0)
		task->m_pendingCount.store(0);
	Task* completing = CompletingMarker();
	task->m_next.store(completing);
	Task* continuation = task->m_continuation.load() ? task->m_continuation.exchange(nullptr) : nullptr;
	if (task->m_flags.load(std::memory_order_relaxed) & Task::fAutoRelease) {
		task->Release();
	} else if (task->OnDone()) {
		if (task->m_flags.load() & Task::fWaitedOn) {
			std::lock_guard lock(m_lock);
			if (task->m_next.load() == completing) { // not submitted again
				int32_t flags = task->m_flags.fetch_and(~Task::fWaitedOn);
				task->m_next.store(nullptr, std::memory_order_release);
				if ((flags & Task::fWaitedOn) && m_doneWaiters.load(std::memory_order_relaxed))
					m_done.notify_all();
			}
		} else if (task->m_next.compare_exchange_strong(completing, nullptr) && m_doneWaiters.load() != 0) {
			std::lock_guard lock(m_lock);
			m_done.notify_all();
		}
	}
	// The queue that finishes the last prerequisite runs the continuation; the
	// completing thread picks it up next, so nobody is woken for it.
	if (continuation && continuation->m_pendingCount.fetch_sub(1) == 1)
		Enqueue(continuation);
}

// After an append. Only sleepers are signalled. A sleeper counts itself and
// then looks at the list once more, both under the lock: so either it finds
// the new tasks, or it is counted here and, once this thread holds the lock,
// asleep on its condition variable. A sleeper signalled and not yet up looks
// at the queue once it is (see SleepForWork): like a worker watching, it
// finds the tasks without another signal. So a slow wake-up does not make
// every submit meanwhile signal again.
void TaskQueue::WakeWorkers(int32_t n)
{
	std::atomic_thread_fence(std::memory_order_seq_cst);
	// Acquire: a sleeper lowers the signalled count before it counts itself
	// again.
	int32_t idle = m_idleWorkers.load(std::memory_order_acquire);
	int32_t signalled = m_signalledWorkers.load(std::memory_order_relaxed);
	bool wakeWaiters = m_doneWaiters.load(std::memory_order_relaxed) > 0;
	if (idle <= signalled && !wakeWaiters)
		return;
	bool wakeIdle = false;
	if (idle > signalled) {
		n -= signalled + m_watchingWorkers.load(std::memory_order_relaxed);
		wakeIdle = n > 0;
	}
	if (!wakeIdle && !wakeWaiters)
		return;
	std::lock_guard lock(m_lock);
	if (wakeIdle) {
		int32_t unsignalled = m_idleWorkers.load(std::memory_order_relaxed) - m_signalledWorkers.load(std::memory_order_relaxed);
		if (n < unsignalled) {
			m_signalledWorkers.fetch_add(n, std::memory_order_relaxed);
			while (n-- > 0)
				m_work.notify_one();
		} else if (unsignalled > 0) {
			m_signalledWorkers.fetch_add(unsignalled, std::memory_order_relaxed);
			m_work.notify_all();
		}
	}
	if (wakeWaiters)
		m_done.notify_all();
}

// Under the lock: a task taken after counting itself, or null after the wait.
// Every sleeper that wakes, signalled or not, takes one off the signalled
// count and looks at the queue again before it sleeps: the signalled count
// never exceeds the sleepers still to wake, and a submit that left a task to
// them is seen.
Task* TaskQueue::SleepForWork(std::chrono::milliseconds limit)
{
	m_idleWorkers.fetch_add(1);
	std::atomic_thread_fence(std::memory_order_seq_cst);
	Task* task = Take();
	if (!task) {
		m_lock.WaitFor(m_work, limit);
		if (m_signalledWorkers.load(std::memory_order_relaxed) > 0)
			m_signalledWorkers.fetch_sub(1, std::memory_order_relaxed);
	}
	m_idleWorkers.fetch_sub(1, std::memory_order_release);
	std::atomic_thread_fence(std::memory_order_seq_cst);
	return task;
}

// Under the lock, while waited is not idle: as SleepForWork, waking also when
// a task waited on becomes idle.
Task* TaskQueue::SleepForDone(Task* waited)
{
	m_doneWaiters.fetch_add(1);
	std::atomic_thread_fence(std::memory_order_seq_cst);
	Task* task = Take();
	if (!task && waited->m_next.load() != nullptr)
		m_lock.WaitFor(m_done, 1ms);
	m_doneWaiters.fetch_sub(1, std::memory_order_relaxed);
	return task;
}

// Whether the oldest task in the ring is long. A look, not a claim: a taker
// may claim the cell meanwhile.
bool TaskQueue::OldestIsLong() const
{
	const uint64_t position = m_ringRead.load(std::memory_order_relaxed);
	const Cell& cell = m_ring[position & (kRingSize - 1)];
	return cell.m_sequence.load(std::memory_order_acquire) == position + 1 && cell.m_long.load(std::memory_order_relaxed);
}

// Under the lock, while the task is not idle: sleeps until a task finishes
// or one is queued, 1 ms at most.
void TaskQueue::SleepForIdle(Task* task)
{
	m_doneWaiters.fetch_add(1); // before the look: see Complete
	if (task->m_next.load() != nullptr)
		m_lock.WaitFor(m_done, 1ms);
	m_doneWaiters.fetch_sub(1, std::memory_order_relaxed);
}

// Runs tasks of this queue until the task is idle or the queue stops. A
// thread that is not a worker leaves a long task to the workers while there
// are any: it waits until one has taken it (the order stays first in, first
// out), then runs the tasks after it.
void TaskQueue::Help(Task* task)
{
	while (m_active.load(std::memory_order_relaxed) && task->m_next.load() != nullptr) {
		if (RunClaimed())
			continue;
		if (!t_claimed && OldestIsLong() && ThreadCount() > 0) {
			// The workers are about to take it: watch a while before sleeping.
			for (int i = 0; i < kIdleSpinCount && OldestIsLong() && task->m_next.load(std::memory_order_relaxed) != nullptr;
				 ++i)
				__builtin_ia32_pause();
			if (OldestIsLong() && task->m_next.load() != nullptr) {
				std::lock_guard lock(m_lock);
				SleepForIdle(task);
			}
			continue;
		}
		Task* next = Take();
		if (!next) {
			std::lock_guard lock(m_lock);
			if (!(next = SleepForDone(task)))
				continue;
		}
		RunTask(next);
	}
}

void TaskQueue::Wait(Task* task, bool noHelp)
{
	while (!task->IsIdle())
		if (!RunClaimed())
			break;
	if (task->IsIdle())
		return;
	task->m_flags.fetch_or(Task::fWaitedOn);
	if (!noHelp) {
		Help(task);
		return;
	}
	// Tasks this thread takes meanwhile go back on the queue's workers.
	std::lock_guard lock(m_lock);
	while (task->m_next.load() != nullptr)
		SleepForIdle(task);
}

bool TaskQueue::RunOne()
{
	if (RunClaimed())
		return true;
	Task* task = Take();
	if (!task) {
		std::lock_guard lock(m_lock);
		if (!(task = SleepForWork(1ms)))
			task = Take();
	}
	if (!task)
		return false;
	RunTask(task);
	return true;
}

// The cell's task is read before the claim: a claimed cell is refilled only
// after the ring has gone round, and then the claim fails.
Task* TaskQueue::TakeIfOwn(Task* task, Prerequisites list)
{
	uint64_t position = m_ringRead.load(std::memory_order_relaxed);
	Cell& cell = m_ring[position & (kRingSize - 1)];
	if (cell.m_sequence.load(std::memory_order_acquire) != position + 1)
		return nullptr;
	Task* oldest = cell.m_task;
	bool own = oldest == task;
	for (int32_t i = 0; !own; ++i) {
		Task* p = list(i);
		if (!p)
			break;
		own = p == oldest;
	}
	if (!own || !m_ringRead.compare_exchange_strong(position, position + 1, std::memory_order_relaxed))
		return nullptr;
	cell.m_sequence.store(position + kRingSize, std::memory_order_release);
	return oldest;
}

void TaskQueue::WaitHelpingWith(Task* task, Prerequisites helpWith)
{
	while (!task->IsIdle())
		if (!RunClaimed())
			break;
	if (task->IsIdle())
		return;
	task->m_flags.fetch_or(Task::fWaitedOn);
	for (int32_t i = 0;; ++i) {
		Task* p = helpWith(i);
		if (!p)
			break;
		if (IsQueuedOrRunning(p))
			p->RunAhead();
	}
	while (task->m_next.load() != nullptr) {
		if (Task* own = TakeIfOwn(task, helpWith)) {
			RunTask(own);
			continue;
		}
		std::lock_guard lock(m_lock);
		SleepForIdle(task);
	}
}

void TaskQueue::ParallelForRuns(int32_t count, FunctionRef<void(int32_t, int32_t)> body)
{
	if (count <= 0)
		return;
	LoopContext context;
	context.m_body = body;
	context.m_rangeCount = std::min(count, ThreadCount() + 1);
	context.m_grain = uint32_t(std::max<int64_t>(1, count / (int64_t(context.m_rangeCount) * 32)));
	for (int32_t r = 0; r < context.m_rangeCount; ++r)
		context.m_ranges[r].m_span.store(LoopRange::Span(uint32_t(int64_t(count) * r / context.m_rangeCount),
														 uint32_t(int64_t(count) * (r + 1) / context.m_rangeCount)),
										 std::memory_order_relaxed);
	// The items live in this frame: it is left, normally or by an exception
	// from a body, only once every one is idle.
	struct Items {
		explicit Items(TaskQueue& queue) : m_queue(queue) {}
		TaskQueue& m_queue;
		int32_t m_count = 0;
		WorkItemTask m_work[kMaxThreads];

		~Items()
		{
			for (int32_t i = 0; i < m_count; ++i) {
				WorkItemTask& item = m_work[i];
				// A started item is finishing its last run of indices.
				if (item.m_started.load(std::memory_order_relaxed))
					WatchRunning([&] { return item.IsIdle(); });
				if (!item.IsIdle())
					m_queue.Wait(&item);
			}
		}
	} items(*this);
	for (int32_t i = 0; i + 1 < context.m_rangeCount; ++i) {
		WorkItemTask& item = items.m_work[i];
		item.m_context = &context;
		QueueIfIdle(&item);
		items.m_count = i + 1;
	}
	// The caller signals the sleepers the items need at once (one system
	// call when every sleeper is needed), none for items a watching worker
	// will take. Signalled one after another, each only once the one before
	// was up, the last workers joined a short loop after the caller had done
	// most of it: a loop of half a millisecond on one thread ran slower on
	// eight.
	if (items.m_count)
		WakeWorkers(items.m_count);
	context.Run(t_workerNumber % context.m_rangeCount);
}

void TaskQueue::SetThreadCount(int64_t count, uint32_t stackSize)
{
	int32_t n = int32_t(std::clamp<int64_t>(count, 0, kMaxThreads));
	{
		std::lock_guard lock(m_lock);
		// The workers running now see the generation change and leave.
		m_generation.fetch_add(1);
		for (int32_t i = 0; i < kMaxThreads; ++i) {
			platform::CloseThread(m_threads[i]);
			m_threads[i] = nullptr;
			m_threadIds[i] = 0;
		}
		m_threadCount.store(0, std::memory_order_relaxed);
		// Under the lock, so that every new worker finds its id.
		for (int32_t c = 0; c < n; ++c) {
			m_liveWorkers.fetch_add(1);
			if (!CreateThread(&m_threads[c], stackSize, WorkerThreadProc, this, &m_threadIds[c])) {
				m_liveWorkers.fetch_sub(1);
				break;
			}
			m_threadCount.fetch_add(1, std::memory_order_relaxed);
		}
	}
	m_work.notify_all(); // the replaced workers leave now rather than in 500 ms
}

void TaskQueue::WorkerLoop()
{
	uint32_t me = platform::CurrentThreadId();
	SetThreadName(m_name, me);
	uint32_t generation;
	int32_t slot = 0;
	{
		std::lock_guard lock(m_lock);
		while (slot < kMaxThreads && m_threadIds[slot] != me)
			++slot;
		if (slot == kMaxThreads)
			return;
		generation = m_generation.load(std::memory_order_relaxed);
	}
	t_workerNumber = slot + 1;
	auto replaced = [&] { return m_generation.load(std::memory_order_relaxed) != generation; };
	ClaimedRun run{this};
	t_claimed = &run;
	struct Unclaim {
		~Unclaim() { t_claimed = nullptr; }
	} unclaim;
	for (;;) {
		if (replaced())
			return; // replaced, or the queue stops
		int32_t count = Take(run.m_tasks, kMaxRun);
		bool idled = !count;
		if (!count) {
			// Watching goes on after losing a task to another taker: with
			// tiny tasks, the next one comes before a sleeper could wake.
			const bool first = m_watchingWorkers.fetch_add(1) == 0;
			// Work submitted in bursts (a frame's parallel loops) finds a
			// worker up without a wake on either side.
			Watch([&] { return replaced() || (HasWork() && (count = Take(run.m_tasks, kMaxRun))); },
				  first ? kFirstWorkerWatch : kWorkerWatch);
			m_watchingWorkers.fetch_sub(1);
		}
		while (!count) {
			std::lock_guard lock(m_lock);
			if (replaced())
				return;
			if ((run.m_tasks[0] = SleepForWork(500ms)))
				count = 1;
		}
		// Submitters signal one sleeper at a time while the last one signalled
		// is not up yet; a worker that found work after watching or sleeping
		// signals the next while tasks are left.
		if (idled && HasWork())
			WakeWorkers(1);
		// Tasks run meanwhile, from a wait inside one of them, move m_next on.
		run.m_next = 0;
		run.m_end = count;
		while (RunClaimed()) {
		}
	}
}

int32_t TaskQueue::WorkerCrashGuarded(void* queue)
{
	static_cast<TaskQueue*>(queue)->WorkerLoop();
	return 0;
}

uint32_t TaskQueue::WorkerThreadProc(void* queue)
{
	auto* self = static_cast<TaskQueue*>(queue);
	CallWithCrashGuard(WorkerCrashGuarded, queue, ReportTaskQueueCrash);
	// The last touch of the queue: after it the queue may be gone.
	self->m_liveWorkers.fetch_sub(1);
	return 0;
}

TaskQueue RenderTasks("Render Task");
TaskQueue GameTasks("Game Task");
TaskQueue IOTasks("IO Task");
TaskQueue AudioTasks("Audio Task");

} // namespace MOR

namespace VEX {

template <MOR::TaskQueue& Queue, uint32_t StackSize>
static void ApplyTaskThreads(LuaVar* var)
{
	Queue.SetThreadCount(static_cast<LuaInt*>(var)->m_value, StackSize);
}

LuaInt RenderTaskThreads("config.RenderTaskThreads", 0, ApplyTaskThreads<MOR::RenderTasks, 0x100000>);
LuaInt GameTaskThreads("config.GameTaskThreads", 0, ApplyTaskThreads<MOR::GameTasks, 0x100000>);
LuaInt IOTaskThreads("config.IOTaskThreads", 0, ApplyTaskThreads<MOR::IOTasks, 0x80000>);
LuaInt AudioTaskThreads("config.AudioTaskThreads", 0, ApplyTaskThreads<MOR::AudioTasks, 0x80000>);

} // namespace VEX
