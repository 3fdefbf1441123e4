// The crash guard: runs a function so that a crash inside it is reported.
#pragma once
#include <cstdint>

namespace MOR {

using CrashGuardedFn = int32_t (*)(void* argument);
using CrashReporterFn = void (*)();

// Calls function(argument) and returns its result. A crash inside it writes
// the crash report, calls reporter, ends logging and ends the process.
// For now a plain call: the crash handler is not built yet.
int32_t CallWithCrashGuard(CrashGuardedFn function, void* argument, CrashReporterFn reporter);

// The folder the crash handlers copy reports into, when one was set
// ("config.CrashFolder", or "-crash_folder" for a developer); at most 1,023
// bytes are kept.
void SetCrashReportFolder(const char* folder);
const char* GetCrashReportFolder();

} // namespace MOR
