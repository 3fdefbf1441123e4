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

} // namespace platform
