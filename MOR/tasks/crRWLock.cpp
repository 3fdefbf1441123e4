#include "MOR/tasks/crRWLock.h"

#include <algorithm>

#include "platform/thread.h"

namespace MOR {

std::unique_lock<std::mutex> CReentrantRWLock::Enter()
{
	for (int32_t i = 0; i < m_spinCount; ++i) {
		if (m_cs.try_lock())
			return std::unique_lock<std::mutex>(m_cs, std::adopt_lock);
		__builtin_ia32_pause();
	}
	return std::unique_lock<std::mutex>(m_cs);
}

void CReentrantRWLock::LockShared()
{
	const uint32_t self = platform::CurrentThreadId();
	auto guard = Enter();
	// A thread that already holds the lock never waits, or a reader that
	// reads again while a writer waits would deadlock with that writer.
	m_cv.wait(guard, [&] {
		return (m_owner == 0 && m_waitingWriters == 0) || m_owner == self ||
			   std::find(m_readers.begin(), m_readers.end(), self) != m_readers.end();
	});
	m_readers.push_back(self);
}

void CReentrantRWLock::UnlockShared()
{
	const uint32_t self = platform::CurrentThreadId();
	auto guard = Enter();
	auto it = std::find(m_readers.begin(), m_readers.end(), self);
	if (it == m_readers.end())
		return;
	*it = m_readers.back();
	m_readers.pop_back();
	// A waiting writer that holds shared entries of its own can proceed as
	// soon as the other readers are gone, before the list is empty.
	if (m_readers.empty() || m_waitingWriters > 0)
		m_cv.notify_all();
}

void CReentrantRWLock::LockExclusive()
{
	const uint32_t self = platform::CurrentThreadId();
	auto guard = Enter();
	++m_waitingWriters;
	if (m_owner != self)
		m_cv.wait(guard, [&] {
			return m_owner == 0 &&
				   std::all_of(m_readers.begin(), m_readers.end(), [&](uint32_t id) { return id == self; });
		});
	++m_depth;
	--m_waitingWriters;
	m_owner = self;
}

void CReentrantRWLock::UnlockExclusive()
{
	auto guard = Enter();
	if (--m_depth == 0) {
		m_owner = 0;
		m_cv.notify_all();
	}
}

} // namespace MOR
