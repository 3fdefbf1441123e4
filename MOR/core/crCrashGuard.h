// The crash guard: runs a function so that a crash inside it is reported.
// The guard itself is the platform's; what a crash writes (the crash
// section, the dump, the hand-over) is the crash filter, which the shell's
// crash code installs before main. Threads of every layer run their work
// under it.
#pragma once
#include <cstdint>

namespace platform {
struct CrashInfo;
}

namespace MOR {

using CrashGuardedFn = int32_t (*)(void* argument);
using CrashReporterFn = void (*)();
// Writes the report of a crash on the calling thread, then calls reporter
// (may be null); normally ends the process.
using CrashFilterHook = void (*)(const platform::CrashInfo& info, CrashReporterFn reporter);

void SetCrashFilter(CrashFilterHook filter);

// Calls function(argument) and returns its result. A crash inside it goes
// to the crash filter with reporter. With a debugger attached, a plain call.
int32_t CallWithCrashGuard(CrashGuardedFn function, void* argument, CrashReporterFn reporter);
void RunWithCrashGuard(void (*function)());

} // namespace MOR
