/*
 * Routes a crash in a guarded function to one process-wide filter, along with the reporter set by
 * the crashing thread's innermost guard. The filter is atomic and the reporter thread-local, so
 * Filter takes no lock. The gossip ring is separate state under its own mutex.
 */
#include "MOR/core/crCrashGuard.h"

#include "platform/crash.h"
#include "platform/debugout.h"

#include <atomic>

namespace MOR {

namespace {

std::atomic<CrashFilterHook> s_filter;
// The gossip ring; the crash log reads it in place.
constexpr size_t kMaxGossips = 64;
std::mutex s_gossipLock;
std::deque<std::string> s_gossips;
std::atomic<int32_t> s_buildRevision;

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
	// A destructor, so it runs after the result is computed and also when an exception unwinds.
	// With guard B nested in A, t_reporter goes null, A, B, A, null.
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

void LogGossip(const char* text)
{
	std::lock_guard lock(s_gossipLock);
	s_gossips.emplace_back(text);
	// Each call adds one text, so one pop is enough: the 65th drops the oldest.
	if (s_gossips.size() > kMaxGossips)
		s_gossips.pop_front();
}

std::vector<std::string> GetGossips()
{
	std::lock_guard lock(s_gossipLock);
	return {s_gossips.begin(), s_gossips.end()};
}

std::mutex& GossipLock() { return s_gossipLock; }
// Hold GossipLock while reading, since LogGossip changes the deque in place.
const std::deque<std::string>& GossipRing() { return s_gossips; }

void SetBuildRevision(int32_t revision) { s_buildRevision.store(revision); }
int32_t GetBuildRevision() { return s_buildRevision.load(); }

} // namespace MOR
