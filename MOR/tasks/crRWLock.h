// A reader-writer lock that a thread may take again while it holds it: a
// reader may read again even while a writer waits, the writer may read or
// write again, and a thread that is the only reader may take it exclusively.
// New readers wait while a writer waits, so a stream of readers cannot starve
// a writer. The mount table is guarded by one.
//
// A thread's shared holds are counted in a small table of its own, so that a
// first read while no writer is about is one atomic add and its last release
// one atomic sub; only writers, and readers that find one, take the inner lock.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace MOR {

class CReentrantRWLock {
public:
	// spinCount: tries on the inner lock before the thread sleeps on it.
	explicit CReentrantRWLock(int32_t spinCount = 0) : m_spinCount(spinCount) {}
	CReentrantRWLock(const CReentrantRWLock&) = delete;
	CReentrantRWLock& operator=(const CReentrantRWLock&) = delete;

	void LockShared();
	void UnlockShared();
	void LockExclusive();
	void UnlockExclusive();

private:
	// Set while a writer owns the lock or waits for it; the bits below count
	// the threads that hold it shared.
	static constexpr uint32_t kWriter = 1u << 31;

	std::unique_lock<std::mutex> Enter();
	void LockSharedSlow();
	// A thread's last shared hold is gone.
	void Release();
	// Whether the calling thread holds the lock shared (under m_cs).
	bool HoldsShared(uint32_t self) const;

	std::atomic<uint32_t> m_state{0};
	std::mutex m_cs;
	std::condition_variable m_cv;
	// Shared holds of threads whose own table was full: (thread id, count).
	std::vector<std::pair<uint32_t, uint32_t>> m_spilled;
	uint32_t m_owner = 0;            // thread id of the exclusive owner, 0 = none
	int32_t m_waitingWriters = 0;
	int32_t m_depth = 0; // exclusive acquisitions of the owner
	int32_t m_spinCount;
};

// Scope guards.
class SharedLock {
public:
	explicit SharedLock(CReentrantRWLock& lock) : m_lock(lock) { m_lock.LockShared(); }
	~SharedLock() { m_lock.UnlockShared(); }
	SharedLock(const SharedLock&) = delete;
	SharedLock& operator=(const SharedLock&) = delete;

private:
	CReentrantRWLock& m_lock;
};

class ExclusiveLock {
public:
	explicit ExclusiveLock(CReentrantRWLock& lock) : m_lock(lock) { m_lock.LockExclusive(); }
	~ExclusiveLock() { m_lock.UnlockExclusive(); }
	ExclusiveLock(const ExclusiveLock&) = delete;
	ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
	CReentrantRWLock& m_lock;
};

} // namespace MOR
