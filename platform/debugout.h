// Debugger output: the engine's stand-in for the system's debug-string calls.
// Text reaches standard error when a debugger is attached or the environment
// variable MIRT_DEBUG_OUTPUT is set to a non-zero value; otherwise it is
// dropped, as the system does when nobody listens.
#pragma once
#include <cstddef>

namespace platform {

// The 8-bit path: a text sent as it stands.
void OutputDebugA(const char* text);
// The wide path: zero-terminated UTF-16 units.
void OutputDebugW(const char16_t* text);

// Tests observe which path a text took. A sink replaces the default output;
// pass null to restore it. wide is true for OutputDebugW.
using DebugOutputSink = void (*)(const char* utf8, bool wide);
void SetDebugOutputSink(DebugOutputSink sink);

bool IsDebuggerAttached();

} // namespace platform
