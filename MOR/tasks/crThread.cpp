#include "MOR/tasks/crThread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/tasks/crTask.h"

namespace MOR {

namespace {

// Owned and freed by the new thread.
struct ThreadStart {
	ThreadFunction m_function;
	void* m_argument;
};

} // namespace

uint32_t ThreadTrampoline(void* record)
{
	IAllocator* allocator = GetStdAllocator();
	allocator->OnThreadStart();
	auto* start = static_cast<ThreadStart*>(record);
	uint32_t code = start->m_function(start->m_argument);
	start->~ThreadStart();
	allocator->Free(start);
	allocator->OnThreadExit();
	return code;
}

bool CreateThread(ThreadHandle* handle, uint32_t stackSize, ThreadFunction function, void* argument,
				  uint32_t* threadId)
{
	void* memory = GetStdAllocator()->Alloc(sizeof(ThreadStart), 16);
	if (!memory) {
		*handle = nullptr;
		return false;
	}
	auto* start = new (memory) ThreadStart{function, argument};
	*handle = platform::StartThread(stackSize, ThreadTrampoline, start, threadId);
	if (!*handle)
		GetStdAllocator()->Free(start);
	return *handle != nullptr;
}

namespace {

constexpr int32_t kMaxPeriodicTasks = 32;
constexpr int32_t kMaxSleepMs = 100;

struct PeriodicEntry {
	Task* m_task;
	int32_t m_period; // ms
	int32_t m_due;    // ms of the clock, wrapping
	TaskQueue* m_queue;
};

struct PeriodicTable {
	PeriodicEntry m_entries[kMaxPeriodicTasks];
	int32_t m_count = 0;
	// Re-entrant: a task run while RemovePeriodicTask waits may add another.
	std::recursive_mutex m_lock;
	ThreadHandle m_thread = nullptr;
	// The end event: manual reset, set when the periodic thread ends.
	std::condition_variable_any m_endChanged;
	bool m_ended = false;

	int32_t Find(Task* task) const
	{
		for (int32_t i = 0; i < m_count; ++i)
			if (m_entries[i].m_task == task)
				return i;
		return -1;
	}
};

PeriodicTable& Periodic()
{
	static PeriodicTable table;
	return table;
}

int32_t NowMs() { return int32_t(uint32_t(GetPreciseTicks(1000))); }

// Clock differences wrap with the 32-bit clock.
int32_t MsBetween(int32_t from, int32_t to) { return int32_t(uint32_t(to) - uint32_t(from)); }

uint32_t PeriodicThread(void*)
{
	SetThreadName("Periodic Task", platform::CurrentThreadId());
	PeriodicTable& table = Periodic();
	std::unique_lock lock(table.m_lock);
	while (table.m_count > 0) {
		int32_t now = NowMs();
		int32_t sleep = kMaxSleepMs;
		for (int32_t i = 0; i < table.m_count; ++i) {
			PeriodicEntry& e = table.m_entries[i];
			int32_t left = MsBetween(now, e.m_due);
			if (left <= 0) {
				if (e.m_task->IsIdle())
					e.m_queue->Submit(e.m_task);
				// Missed periods are skipped, not caught up.
				left = e.m_period + left % e.m_period;
				e.m_due = int32_t(uint32_t(now) + uint32_t(left));
			}
			sleep = std::min(sleep, left);
		}
		lock.unlock();
		std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
		lock.lock();
	}
	platform::CloseThread(table.m_thread);
	table.m_thread = nullptr;
	table.m_ended = true;
	table.m_endChanged.notify_all();
	return 0;
}

} // namespace

void AddPeriodicTask(Task* task, int32_t periodMs)
{
	periodMs = std::max(periodMs, 1); // the pass divides by it
	PeriodicTable& table = Periodic();
	std::lock_guard lock(table.m_lock);
	if (!table.m_thread) {
		// A new thread gets a fresh end event; the last one's is spent.
		table.m_ended = false;
		uint32_t id;
		if (CreateThread(&table.m_thread, 4096, PeriodicThread, nullptr, &id))
			platform::RaiseThreadPriority(table.m_thread);
	}
	int32_t i = table.Find(task);
	if (i >= 0) {
		PeriodicEntry& e = table.m_entries[i];
		e.m_due = int32_t(uint32_t(e.m_due) + uint32_t(periodMs - e.m_period));
		e.m_period = periodMs;
		return;
	}
	if (table.m_count == kMaxPeriodicTasks)
		return;
	table.m_entries[table.m_count++] = {task, periodMs, int32_t(uint32_t(NowMs()) + uint32_t(periodMs)), &GameTasks};
	if (task->IsIdle())
		GameTasks.Submit(task);
}

void RemovePeriodicTask(Task* task, bool wait)
{
	PeriodicTable& table = Periodic();
	std::lock_guard lock(table.m_lock);
	int32_t i = table.Find(task);
	if (i < 0)
		return;
	TaskQueue* queue = table.m_entries[i].m_queue;
	table.m_entries[i] = table.m_entries[--table.m_count];
	if (wait)
		queue->Wait(task);
}

void StopPeriodicTasks()
{
	PeriodicTable& table = Periodic();
	std::unique_lock lock(table.m_lock);
	if (!table.m_thread)
		return;
	PeriodicEntry stopped[kMaxPeriodicTasks];
	const int32_t count = table.m_count;
	std::copy_n(table.m_entries, count, stopped);
	table.m_count = 0;
	table.m_endChanged.wait(lock, [&] { return table.m_ended; });
	lock.unlock();
	// A submission still queued or running finishes before the tasks' owners
	// may free them; unlocked, since such a run may add a periodic task.
	for (int32_t i = 0; i < count; ++i)
		stopped[i].m_queue->Wait(stopped[i].m_task);
}

} // namespace MOR
