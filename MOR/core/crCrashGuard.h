// The crash guard: runs a function so that a crash inside it is reported.
// The guard itself is the platform's; what a crash writes (the crash
// section, the dump, the hand-over) is the crash filter, which the shell's
// crash code installs before main. Threads of every layer run their work
// under it. Also what crash reports carry besides the crash: the gossip
// ring and the build revision.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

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

// The last 64 texts given to LogGossip, oldest first; only the crash log
// prints them.
void LogGossip(const char* text);
std::vector<std::string> GetGossips();
// The build revision that dumps and uploads carry; 0 until set.
void SetBuildRevision(int32_t revision);
int32_t GetBuildRevision();
// The gossip ring as the crash log reads it in place (a copy would
// allocate): its lock, which the crash log only tries, and the texts.
std::mutex& GossipLock();
const std::deque<std::string>& GossipRing();

} // namespace MOR
