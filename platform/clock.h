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

} // namespace platform
