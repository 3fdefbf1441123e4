#include "MOR/core/crCrashGuard.h"

#include "platform/crash.h"
#include "platform/debugout.h"

#include <atomic>

namespace MOR {

namespace {

std::atomic<CrashFilterHook> s_filter;
// The reporter of the innermost guard of each thread.
thread_local CrashReporterFn t_reporter;

void Filter(const platform::CrashInfo& info, void*)
{
	if (const CrashFilterHook filter = s_filter.load(std::memory_order_acquire))
		filter(info, t_reporter);
}

} // namespace

void SetCrashFilter(CrashFilterHook filter) { s_filter.store(filter, std::memory_order_release); }

int32_t CallWithCrashGuard(CrashGuardedFn function, void* argument, CrashReporterFn reporter)
{
	if (platform::IsDebuggerAttached())
		return function(argument);
	const CrashReporterFn outer = t_reporter;
	t_reporter = reporter;
	platform::EnterCrashGuard(Filter, nullptr);
	struct Leave {
		CrashReporterFn outer;
		~Leave()
		{
			platform::LeaveCrashGuard();
			t_reporter = outer;
		}
	} leave{outer};
	return function(argument);
}

void RunWithCrashGuard(void (*function)())
{
	CallWithCrashGuard(
		[](void* f) {
			reinterpret_cast<void (*)()>(f)();
			return int32_t(0);
		},
		reinterpret_cast<void*>(function), nullptr);
}

} // namespace MOR
