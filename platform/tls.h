// Per-thread slots whose destructor runs when a thread ends.
#pragma once
#include <cstdint>

namespace platform {

using ThreadExitFn = void (*)(void* value);

// Creates a slot; when a thread ends with a non-null value in it, onExit runs
// on that thread with the value. False when the system has no slot left.
bool TlsCreate(uint32_t* slot, ThreadExitFn onExit);
void TlsDelete(uint32_t slot);
void TlsSet(uint32_t slot, void* value);

} // namespace platform
