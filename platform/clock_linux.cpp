/*
 * Both clocks read the kernel's monotonic time, the coarse one as of its last tick, so their
 * values can be compared.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

uint64_t PerfCounter()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t PerfFrequency() { return 1000000000u; }

uint64_t TickCount64() { return PerfCounter() / 1000000u; }

uint64_t CoarseMilliseconds()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
	return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint64_t CoarseLagMs()
{
	static const uint64_t lag = [] {
		timespec ts;
		if (clock_getres(CLOCK_MONOTONIC_COARSE, &ts) != 0)
			return uint64_t(1000);
		// Rounds up, so that a part of a millisecond still counts: 4,000,000 ns gives 4, and 1 ns
		// gives 1.
		return uint64_t(ts.tv_sec) * 1000u + (uint64_t(ts.tv_nsec) + 999999u) / 1000000u;
	}();
	return lag;
}

} // namespace platform
