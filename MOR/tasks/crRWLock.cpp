#include "MOR/tasks/crRWLock.h"

#include <algorithm>

#include "platform/thread.h"

namespace MOR {

namespace {

// The locks the thread holds shared, with its count of holds on each; the
// used entries come first. Plain data, so that reaching it costs no guard.
struct SharedHolds {
	static constexpr uint32_t kSize = 8;
	const void* m_lock[kSize];
	uint32_t m_count[kSize];
	uint32_t m_used;
	// Locks whose read this thread holds in their own lists instead: while
	// any is held, reads take the inner lock, so that a lock read again
	// after the table has room is not counted twice.
	uint32_t m_spilled;

	uint32_t* Find(const void* lock)
	{
		for (uint32_t i = 0; i < m_used; ++i)
			if (m_lock[i] == lock)
				return &m_count[i];
		return nullptr;
	}
	bool Add(const void* lock)
	{
		if (m_used == kSize)
			return false;
		m_lock[m_used] = lock;
		m_count[m_used++] = 1;
		return true;
	}
	void Remove(uint32_t* count)
	{
		const uint32_t i = uint32_t(count - m_count);
		--m_used;
		m_lock[i] = m_lock[m_used];
		m_count[i] = m_count[m_used];
	}
};

thread_local SharedHolds t_holds;

} // namespace

std::unique_lock<std::mutex> CReentrantRWLock::Enter()
{
	for (int32_t i = 0; i < m_spinCount; ++i) {
		if (m_cs.try_lock())
			return std::unique_lock<std::mutex>(m_cs, std::adopt_lock);
		__builtin_ia32_pause();
	}
	return std::unique_lock<std::mutex>(m_cs);
}

bool CReentrantRWLock::HoldsShared(uint32_t self) const
{
	return t_holds.Find(this) ||
		   std::any_of(m_spilled.begin(), m_spilled.end(), [&](const auto& hold) { return hold.first == self; });
}

void CReentrantRWLock::LockShared()
{
	// A thread that already reads never waits, or a reader that reads again
	// while a writer waits would deadlock with that writer.
	if (uint32_t* count = t_holds.Find(this)) {
		++*count;
		return;
	}
	uint32_t state = m_state.load(std::memory_order_relaxed);
	while (!(state & kWriter) && t_holds.m_used < SharedHolds::kSize && !t_holds.m_spilled)
		if (m_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
			t_holds.Add(this);
			return;
		}
	LockSharedSlow();
}

void CReentrantRWLock::LockSharedSlow()
{
	const uint32_t self = platform::CurrentThreadId();
	auto guard = Enter();
	auto spilled = std::find_if(m_spilled.begin(), m_spilled.end(), [&](const auto& hold) { return hold.first == self; });
	if (spilled != m_spilled.end()) {
		++spilled->second;
		return;
	}
	m_cv.wait(guard, [&] { return (m_owner == 0 && m_waitingWriters == 0) || m_owner == self; });
	m_state.fetch_add(1, std::memory_order_acquire);
	if (!t_holds.Add(this)) {
		m_spilled.emplace_back(self, 1);
		++t_holds.m_spilled;
	}
}

void CReentrantRWLock::Release()
{
	// A writer waits on the count under the inner lock: it wakes once the
	// count it waits for is reached.
	if (m_state.fetch_sub(1, std::memory_order_release) & kWriter) {
		auto guard = Enter();
		m_cv.notify_all();
	}
}

void CReentrantRWLock::UnlockShared()
{
	if (uint32_t* count = t_holds.Find(this)) {
		if (--*count == 0) {
			t_holds.Remove(count);
			Release();
		}
		return;
	}
	const uint32_t self = platform::CurrentThreadId();
	auto guard = Enter();
	auto spilled = std::find_if(m_spilled.begin(), m_spilled.end(), [&](const auto& hold) { return hold.first == self; });
	if (spilled == m_spilled.end() || --spilled->second)
		return;
	*spilled = m_spilled.back();
	m_spilled.pop_back();
	--t_holds.m_spilled;
	m_state.fetch_sub(1, std::memory_order_release);
	m_cv.notify_all();
}

void CReentrantRWLock::LockExclusive()
{
	const uint32_t self = platform::CurrentThreadId();
	auto guard = Enter();
	++m_waitingWriters;
	m_state.fetch_or(kWriter, std::memory_order_relaxed);
	if (m_owner != self) {
		// A reader that asks to write waits for the other readers only.
		const uint32_t own = HoldsShared(self) ? 1 : 0;
		m_cv.wait(guard, [&] { return m_owner == 0 && (m_state.load(std::memory_order_acquire) & ~kWriter) == own; });
	}
	++m_depth;
	--m_waitingWriters;
	m_owner = self;
}

void CReentrantRWLock::UnlockExclusive()
{
	auto guard = Enter();
	if (--m_depth == 0) {
		m_owner = 0;
		if (m_waitingWriters == 0)
			m_state.fetch_and(~kWriter, std::memory_order_release);
		m_cv.notify_all();
	}
}

} // namespace MOR
