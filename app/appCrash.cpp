/*
 * Runs a guarded function as a direct call, leaving its reporter unused, and keeps the report
 * folder in one static buffer.
 */
#include "app/appCrash.h"

#include <cstdio>

namespace MOR {

int32_t CallWithCrashGuard(CrashGuardedFn function, void* argument, CrashReporterFn /*reporter*/)
{
	return function(argument);
}

static char s_crashReportFolder[1024];

void SetCrashReportFolder(const char* folder) { snprintf(s_crashReportFolder, sizeof s_crashReportFolder, "%s", folder); }
const char* GetCrashReportFolder() { return s_crashReportFolder; }

} // namespace MOR
