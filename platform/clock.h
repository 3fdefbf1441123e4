// The high-resolution monotonic counter behind the engine's clock.
#pragma once
#include <cstdint>

namespace platform {

// Counter value; only differences matter.
uint64_t PerfCounter();
// Counts per second of PerfCounter; 0 when the system has no such counter.
uint64_t PerfFrequency();
// Milliseconds since an arbitrary origin, for the fallback path.
uint64_t TickCount64();
// Milliseconds of PerfCounter's clock as of the system's last timer tick:
// far cheaper to read, never ahead of PerfCounter and behind it by at most
// CoarseLagMs() (the tick's period).
uint64_t CoarseMilliseconds();
uint64_t CoarseLagMs();

} // namespace platform
