// A reader-writer lock that a thread may take again while it holds it: a
// reader may read again even while a writer waits, the writer may read or
// write again, and a thread that is the only reader may take it exclusively.
// New readers wait while a writer waits, so a stream of readers cannot starve
// a writer. The mount table is guarded by one.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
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
	std::unique_lock<std::mutex> Enter();

	std::mutex m_cs;
	std::condition_variable m_cv;
	std::vector<uint32_t> m_readers; // one entry per shared acquisition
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
