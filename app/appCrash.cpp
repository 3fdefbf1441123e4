#include "app/appCrash.h"

namespace MOR {

int32_t CallWithCrashGuard(CrashGuardedFn function, void* argument, CrashReporterFn /*reporter*/)
{
	return function(argument);
}

} // namespace MOR
