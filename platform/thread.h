// Thread identity and names.
#pragma once
#include <cstdint>

namespace platform {

// The system-wide id of the calling thread.
uint32_t CurrentThreadId();

// Names a thread of this process. The system keeps at most 15 bytes; longer
// names are cut at a UTF-8 character boundary. False when the thread is gone.
bool SetThreadName(const char* utf8, uint32_t threadId);

// Fills out with the thread's name (at most 15 bytes and a zero); false when
// the name cannot be read.
bool GetThreadName(char out[16], uint32_t threadId);

} // namespace platform
