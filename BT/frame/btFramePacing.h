// Frame pacing and the frame loop's published statistics. The deadline is in
// ticks of the precise clock (100000 per second) and only ever rises: other
// threads (the video player) raise it to hold the next present back.
#pragma once
#include "MOR/core/appConfig.h"

#include <atomic>
#include <cstdint>

namespace BT {

inline constexpr uint32_t kFrameTicksPerSecond = 100000;

// The clock and the sleeps pacing uses; tests put their own in.
struct FramePaceClock {
	int64_t (*m_now)();            // ticks
	void (*m_sleepMs)(uint32_t ms);
	// A sleep of a number of ticks, as close as the system's timers allow;
	// without one, pacing spins the last 1 to 2 ms.
	void (*m_sleepTicks)(int64_t ticks) = nullptr;
};
// The precise clock and plain sleeps.
const FramePaceClock& SystemFramePaceClock();

// Ticks between presents for the cap: 0 for no cap (cap 0, a negative cap,
// or vertical sync on a monitor whose refresh rate the cap reaches).
// refreshRate is only asked when vertical sync is on.
template <typename RefreshRate>
uint32_t FrameInterval(int32_t cap, bool vsync, RefreshRate&& refreshRate)
{
	if (cap == 0)
		return 0;
	if (vsync) {
		const int32_t rate = refreshRate();
		if (rate > 0 && cap >= rate)
			return 0;
	}
	// Unsigned on purpose: a negative cap gives 0.
	return kFrameTicksPerSecond / uint32_t(cap);
}

// Atomic maximum: the deadline never moves back.
void RaiseFrameDeadline(std::atomic<int64_t>& deadline, int64_t tick);
// Sleeps until 1 ms before the deadline, in sleeps of at most 1000 ms with a
// cap and 50 ms without, then, with a clock that sleeps ticks, to a short
// reserve before it that follows how late this thread's sleeps wake; spins
// the rest, then raises the deadline to now + interval.
void PaceToDeadline(std::atomic<int64_t>& deadline, int32_t cap, uint32_t interval, const FramePaceClock& clock);

// A statistic being averaged: samples since the last publish and their sum.
struct RenderStat {
	int32_t m_count = 0;
	// Wide: a device's timer can report samples near the int32 range.
	int64_t m_sum = 0;
};
// Adds a sample above 0; every "bt.RenderStatsSmoothing" samples publishes
// their mean, rounded half away from zero, and starts again.
void AccumulateRenderStat(RenderStat& stat, VEX::LuaInt& variable, int32_t sample);

// A GPU timestamp interval in frame ticks, rounded to the nearest; 0 (no
// sample) unless both stamps are results (a stamp of 0 is a query the GPU
// never wrote), the end lies after the start and the interval fits a sample.
int32_t GpuIntervalTicks(uint64_t from, uint64_t to, uint64_t frequency);

// The presented time that replaces the stored one: the candidate, unless it
// lies 1 to 4999 ms below (small backward steps are ignored, a real jump back
// is taken).
int32_t NextPresentedTime(int32_t stored, int32_t candidate);

// What the game session tells the frame about its times (ms).
struct SessionTimes {
	int32_t m_tickTime = 0;  // real time the last game tick processed up to
	int32_t m_animClock = 0; // animation clock at that tick
	int32_t m_limit = 0;     // real time up to which extrapolation is allowed
	int32_t m_factor = 0;    // time factor, per mille
	bool m_paused = false;
	int32_t m_gameTime = 0;
};
// The times a frame shows.
struct PresentedTimes {
	int32_t m_gameTime = 0;
	int32_t m_animTime = 0;
	int32_t m_animTimeStep = 0; // previous minus new animation time
};
// Extrapolates the session's times to now (ms) within its limit; a movie
// frame, a paused game or a stopped clock shows the session's times as they
// are.
void UpdatePresentedTimes(PresentedTimes& times, const SessionTimes& session, int32_t now, bool movieMode);

} // namespace BT
