// The script profiler: while it runs, every call of a script or native
// function is counted and timed, per coroutine, through the debug hook's
// call and return events; "local time" is the time spent in the function
// itself, "total time" includes what it called (for recursion, only the
// outermost activation counts). The coroutine functions create, resume and
// yield are replaced (from the first start on) so that the time a coroutine
// runs is charged to its own functions, not to the one that resumed it.
// Stopping writes the report "profile.html" through the mounts; a later
// report is added after the earlier ones, after a "<br/>".
//
// Scripts reach it as the table "profiler":
//     profiler.start()  -> true, or nil and "the profiler is started already"
//     profiler.stop()   -> nothing, or nil and "the profiler is stopped already"
#pragma once
#include <cstddef>
#include <cstdint>

struct lua_State;

namespace VEX {

// Sets the global table "profiler" with start and stop.
void RegisterProfiler(lua_State* L);
bool IsProfiling();

// The time of a counter value as the report writes it ("%.3fs", "%.3fms",
// "%.3fus" or "%.3fns").
void FormatProfilerTime(int64_t counts, uint64_t frequency, char* out, size_t size);

} // namespace VEX
