#include "BT/frame/btFramePacing.h"

#include "BT/frame/btRenderConfig.h"
#include "MOR/core/crSystem.h"

#include <algorithm>
#include <immintrin.h>
#include <limits>
#include <time.h>

namespace BT {

namespace {

int64_t FramePaceNow() { return int64_t(MOR::GetPreciseTicks(kFrameTicksPerSecond)); }

void FramePaceSleepNs(int64_t ns)
{
	timespec wait{time_t(ns / 1000000000), long(ns % 1000000000)};
	while (nanosleep(&wait, &wait) != 0) {
	}
}

void FramePaceSleep(uint32_t ms) { FramePaceSleepNs(int64_t(ms) * 1000000); }

void FramePaceSleepTicks(int64_t ticks) { FramePaceSleepNs(ticks * (1000000000 / kFrameTicksPerSecond)); }

// The spin's reserve, in ticks: a sleep to the deadline's last ticks wakes
// late by the timer's slack and the wait for a processor, which a busy
// machine makes long; the reserve follows the recent worst of them, so that
// the spin still starts before the deadline while an idle machine spins a
// few tens of microseconds, not the 1 to 2 ms the whole-millisecond sleep
// leaves.
constexpr int64_t kMinSpinReserve = 5;   // 50 us
constexpr int64_t kMaxSpinReserve = 100; // 1 ms
thread_local int64_t t_sleepLateness = 10;

} // namespace

const FramePaceClock& SystemFramePaceClock()
{
	static const FramePaceClock clock{&FramePaceNow, &FramePaceSleep, &FramePaceSleepTicks};
	return clock;
}

void RaiseFrameDeadline(std::atomic<int64_t>& deadline, int64_t tick)
{
	int64_t current = deadline.load();
	while (current < tick && !deadline.compare_exchange_weak(current, tick)) {
	}
}

void PaceToDeadline(std::atomic<int64_t>& deadline, int32_t cap, uint32_t interval, const FramePaceClock& clock)
{
	int64_t now = clock.m_now();
	// Sleep to 1 ms short of the deadline and spin the rest, so the present
	// lands close to it. A deadline far ahead (raised by another thread) is
	// slept to in bounded steps, not spun to.
	for (;;) {
		int64_t ms = (deadline.load() - now) / 100 - 1;
		if (ms <= 0)
			break;
		clock.m_sleepMs(uint32_t(std::min<int64_t>(ms, cap != 0 ? 1000 : 50)));
		now = clock.m_now();
	}
	if (clock.m_sleepTicks) {
		const int64_t reserve = std::clamp(t_sleepLateness + 2, kMinSpinReserve, kMaxSpinReserve);
		const int64_t wake = deadline.load() - reserve;
		if (wake > now) {
			clock.m_sleepTicks(wake - now);
			now = clock.m_now();
			// The worst lateness of the last sleeps, forgotten by an eighth a
			// frame.
			t_sleepLateness = std::max(now - wake, t_sleepLateness - (t_sleepLateness + 7) / 8);
		}
	}
	while (now < deadline.load()) {
		_mm_pause();
		now = clock.m_now();
	}
	RaiseFrameDeadline(deadline, now + int64_t(interval));
}

void AccumulateRenderStat(RenderStat& stat, VEX::LuaInt& variable, int32_t sample)
{
	if (sample <= 0)
		return;
	stat.m_sum += sample;
	++stat.m_count;
	if (stat.m_count < RenderStatsSmoothing.m_value)
		return;
	// Samples are positive, so rounding half up is rounding away from zero.
	const int64_t mean = (2 * stat.m_sum + stat.m_count) / (2 * int64_t(stat.m_count));
	if (mean != variable.m_value)
		variable.Set(mean);
	stat = {};
}

int32_t GpuIntervalTicks(uint64_t from, uint64_t to, uint64_t frequency)
{
	if (!from || to <= from || !frequency)
		return 0;
	// Whole seconds and the rest apart: the device's ticks times the frame
	// ticks would overflow 64 bits.
	const uint64_t elapsed = to - from;
	const uint64_t seconds = elapsed / frequency;
	if (seconds >= uint64_t(std::numeric_limits<int32_t>::max()) / kFrameTicksPerSecond)
		return 0;
	const uint64_t rest = ((elapsed % frequency) * kFrameTicksPerSecond + frequency / 2) / frequency;
	return int32_t(seconds * kFrameTicksPerSecond + rest);
}

int32_t NextPresentedTime(int32_t stored, int32_t candidate)
{
	const int64_t below = int64_t(stored) - candidate;
	return below >= 1 && below <= 4999 ? stored : candidate;
}

void UpdatePresentedTimes(PresentedTimes& times, const SessionTimes& session, int32_t now, bool movieMode)
{
	const int32_t oldAnim = times.m_animTime;
	if (movieMode || session.m_paused || session.m_factor == 0) {
		times.m_animTime = session.m_animClock;
		times.m_gameTime = session.m_gameTime;
	} else {
		const int64_t ahead = std::min<int64_t>(int64_t(now) - session.m_tickTime,
												int64_t(session.m_limit) - session.m_tickTime);
		const int64_t elapsed = std::max<int64_t>(ahead, 0);
		times.m_animTime = NextPresentedTime(times.m_animTime, int32_t(session.m_animClock + elapsed));
		times.m_gameTime =
			NextPresentedTime(times.m_gameTime, int32_t(session.m_gameTime + elapsed * session.m_factor / 1000));
	}
	times.m_animTimeStep = oldAnim - times.m_animTime;
}

} // namespace BT
