/*
 * Runs threads on pthreads and reaches their names and priorities through the kernel's thread ids.
 * StartThread creates a Thread record shared by the caller's handle and the running ThreadMain,
 * which reports its id and later its exit code through it under m_lock. JoinThread waits for that
 * report, and CloseThread gives up the handle's share. A handle must not be used after
 * CloseThread.
 */
#include "platform/thread.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t CurrentThreadId()
{
	static thread_local uint32_t tid = uint32_t(syscall(SYS_gettid));
	return tid;
}

static void CommPath(char* path, size_t size, uint32_t threadId)
{
	snprintf(path, size, "/proc/self/task/%u/comm", threadId);
}

bool SetThreadName(const char* utf8, uint32_t threadId)
{
	char name[16];
	size_t n = strlen(utf8);
	if (n > 15) {
		n = 15;
		// utf8[n] is the first byte cut off; while it is a continuation byte, the cut moves back.
		// With 14 ASCII letters and then a two-byte character, n goes from 15 to 14 and the whole
		// character is dropped.
		while (n > 0 && ((unsigned char)utf8[n] & 0xC0) == 0x80)
			--n; // do not split a character
	}
	memcpy(name, utf8, n);
	name[n] = 0;
	// prctl names only the calling thread; another thread is named through its comm file.
	if (threadId == CurrentThreadId())
		return prctl(PR_SET_NAME, name, 0, 0, 0) == 0;
	char path[64];
	CommPath(path, sizeof path, threadId);
	FILE* f = fopen(path, "w");
	if (!f)
		return false;
	bool ok = fputs(name, f) >= 0;
	// The text is buffered, so a failed write may show only when fclose flushes it.
	return (fclose(f) == 0) && ok;
}

bool GetThreadName(char out[16], uint32_t threadId)
{
	if (threadId == CurrentThreadId()) {
		char name[17] = {};
		if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
			return false;
		memcpy(out, name, 15);
		out[15] = 0;
		return true;
	}
	char path[64];
	CommPath(path, sizeof path, threadId);
	FILE* f = fopen(path, "r");
	if (!f)
		return false;
	char buf[32] = {};
	bool ok = fgets(buf, sizeof buf, f) != nullptr;
	fclose(f);
	if (!ok)
		return false;
	buf[strcspn(buf, "\n")] = 0;
	buf[15] = 0;
	memcpy(out, buf, 16);
	return true;
}

// Shared by the starter's handle and the thread itself; the last of the two
// to let go frees it.
struct Thread {
	pthread_t m_pthread{};
	ThreadFn m_fn;
	void* m_arg;
	std::mutex m_lock;
	std::condition_variable m_changed;
	uint32_t m_threadId = 0; // set by the thread before it runs fn
	bool m_ended = false;
	bool m_joined = false;
	uint32_t m_exitCode = 0;
	std::atomic<int> m_owners{2};

	// Call this without holding m_lock, since the last owner destroys the mutex along with the
	// record.
	void Drop()
	{
		if (m_owners.fetch_sub(1, std::memory_order_acq_rel) == 1)
			delete this;
	}
};

// Small stacks would not hold the C library's per-thread data, nor a
// sanitizer's frames.
static constexpr size_t kMinStack = 256 * 1024;

static void* ThreadMain(void* p)
{
	auto* thread = static_cast<Thread*>(p);
	{
		std::lock_guard lock(thread->m_lock);
		thread->m_threadId = CurrentThreadId();
	}
	thread->m_changed.notify_all();
	uint32_t code = thread->m_fn(thread->m_arg);
	{
		std::lock_guard lock(thread->m_lock);
		thread->m_exitCode = code;
		thread->m_ended = true;
	}
	thread->m_changed.notify_all();
	// The thread keeps its share until after the notification, so m_changed still exists even if
	// the starter has already closed its handle.
	thread->Drop();
	return nullptr;
}

Thread* StartThread(uint32_t stackSize, ThreadFn fn, void* arg, uint32_t* threadId)
{
	auto* thread = new Thread;
	thread->m_fn = fn;
	thread->m_arg = arg;
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setstacksize(&attr, stackSize < kMinStack ? kMinStack : stackSize);
	int err = pthread_create(&thread->m_pthread, &attr, ThreadMain, thread);
	pthread_attr_destroy(&attr);
	if (err != 0) {
		delete thread;
		return nullptr;
	}
	std::unique_lock lock(thread->m_lock);
	// The id stays set, so this wait also ends when fn has finished before the starter gets here.
	thread->m_changed.wait(lock, [thread] { return thread->m_threadId != 0; });
	if (threadId)
		*threadId = thread->m_threadId;
	return thread;
}

bool JoinThread(Thread* thread, int32_t timeoutMs, uint32_t* exitCode)
{
	std::unique_lock lock(thread->m_lock);
	auto ended = [thread] { return thread->m_ended; };
	if (timeoutMs < 0)
		thread->m_changed.wait(lock, ended);
	else if (!thread->m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended))
		return false;
	// A pthread may be joined only once, so m_joined lets later calls just return the exit code.
	// Holding the lock here cannot deadlock, because ThreadMain no longer takes it once m_ended is
	// set.
	if (!thread->m_joined) {
		pthread_join(thread->m_pthread, nullptr); // returns at once: the body is over
		thread->m_joined = true;
	}
	if (exitCode)
		*exitCode = thread->m_exitCode;
	return true;
}

void CloseThread(Thread* thread)
{
	if (!thread)
		return;
	{
		std::lock_guard lock(thread->m_lock);
		if (!thread->m_joined)
			pthread_detach(thread->m_pthread);
		thread->m_joined = true;
	}
	thread->Drop();
}

bool RaiseThreadPriority(Thread* thread)
{
	// Linux schedules normal threads by their nice value, set per thread id;
	// lowering it needs a privilege that a game seldom has.
	uint32_t id;
	{
		std::lock_guard lock(thread->m_lock);
		id = thread->m_threadId;
	}
	// -1 is also a valid nice value, so only errno, cleared beforehand, tells it from a failure.
	errno = 0;
	int nice = getpriority(PRIO_PROCESS, id);
	if (nice == -1 && errno != 0)
		return false;
	return setpriority(PRIO_PROCESS, id, nice - 1) == 0;
}

} // namespace platform
