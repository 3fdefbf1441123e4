// The crash code: a fault on a thread under the crash guard
// (MOR/core/crCrashGuard.h) writes the crash section into the log and a
// dump into the per-user "LatestCrash/" folder, closes the log, hands over
// to the crash handlers and ends the process with 255, without the normal
// teardown (the crashed thread may hold the game lock).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/core/crCrashGuard.h"

namespace platform {
struct CrashInfo;
}

namespace MOR {

// Set by the first crash and by the assert dialog's Abort; once set, no
// further crash is reported. SetCrashInProgress returns the previous value.
bool IsCrashInProgress();
bool SetCrashInProgress();

// The folder the crash handlers copy reports into, when one was set
// ("config.CrashFolder", or "-crash_folder" for a developer); at most 1,023
// bytes are kept.
void SetCrashReportFolder(const char* folder);
const char* GetCrashReportFolder();

// The name of the function a crash happened in, from the map file; "" when
// the map had no record for it.
const char* GetCrashFunctionName();

// Processor use of the process since the previous call, in percent of all
// processors; the previous answer when the clock has not moved.
int32_t ProcessCpuUsage();

} // namespace MOR

namespace Debug {

// The name of a system exception code; "Unknown exception" for any other.
const char* ExceptionName(uint32_t code);
// The crash filter: the crash section, the dump, the hand-over; does not
// return unless a crash is already being handled.
void CrashFilter(const platform::CrashInfo& info, MOR::CrashReporterFn reporter);
// The crash section of the log (exposed for tests, which write it without
// crashing).
void WriteCrashLog(const platform::CrashInfo& info);

} // namespace Debug
