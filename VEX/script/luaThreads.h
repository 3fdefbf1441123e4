// Script threads: coroutines run by two cooperative schedulers, one on the
// real-time clock and one on the game-time clock. A thread runs until it
// sleeps, waits for a message or a wake-up, or ends; each advance of a clock
// resumes, millisecond by millisecond, every thread due at that time.
//
// Every thread carries its scheduling record in the 16 bytes in front of its
// lua_State (the core's extra space, zero in a new thread). A scheduled
// thread is linked into one of 4,096 wake buckets by its wake time, so
// scheduling and finding due threads cost one bucket's list and no
// allocation. Times are signed 32-bit milliseconds that may wrap: they are
// compared for equality and subtracted, never ordered.
//
// All of it runs on the game thread with the game lock held; only the clocks
// are read elsewhere (the renderer).
#pragma once
#include <atomic>
#include <cstdint>

#include "lua.hpp"

namespace VEX {

// The bits of ThreadHeader::flags; scripts see their numeric values. Bits
// not named here are free for scripts.
namespace EThreadFlags {
inline constexpr int32_t ArgCount = 0x00000FFF;      // values waiting on the stack for the next resume
inline constexpr int32_t Alive = 0x00001000;         // belongs to a scheduler and has not ended
inline constexpr int32_t RealTimeThread = 0x00002000;
inline constexpr int32_t GameTimeThread = 0x00004000;
inline constexpr int32_t Scheduled = 0x00010000;     // linked in a wake bucket with a valid wakeTime
inline constexpr int32_t WaitingWakeup = 0x00020000;
inline constexpr int32_t WaitingMsg = 0x00040000;
inline constexpr int32_t HasSource = 0x00080000;     // ThreadsRegister holds a source text for it
inline constexpr int32_t Persist = 0x00100000;       // saved by ThreadsPersistSave
inline constexpr int32_t MapThread = 0x00200000;     // belongs to the current map
} // namespace EThreadFlags

struct ThreadHeader {
	ThreadHeader* next; // the next thread in the same wake bucket
	int32_t wakeTime;   // on the thread's own clock; valid while Scheduled
	int32_t flags;      // EThreadFlags

	lua_State* State() { return reinterpret_cast<lua_State*>(reinterpret_cast<char*>(this) + sizeof(ThreadHeader)); }
	static ThreadHeader* Of(lua_State* L) { return static_cast<ThreadHeader*>(lua_getextraspace(L)); }
};
static_assert(sizeof(ThreadHeader) == 16 && LUA_EXTRASPACE == sizeof(ThreadHeader));

struct ThreadScheduler {
	static constexpr int32_t kBuckets = 4096;

	ThreadHeader* m_buckets[kBuckets]; // by wake time AND 4095; several times may share one
	std::atomic<int32_t> m_time;       // the clock; the renderer reads it too (RealTime, GameTime)
	int32_t m_threadFlags;             // given to every thread this scheduler creates
	int32_t m_debugHook;               // new threads are passed to ThreadDebugHook
	ThreadHeader* m_tails[kBuckets];   // the last thread of each bucket: appending costs nothing
	uint32_t m_removals = 0;           // counts threads taken out of buckets: links read before may be stale

	// Expects a function and nargs (at most 4095) values on top of L's stack;
	// moves them onto a new coroutine, left on L's stack where the function
	// was. The thread is due now, not yet linked.
	ThreadHeader* NewThread(lua_State* L, int nargs);
	// Takes the thread out of its message wait and out of its bucket; the
	// time that was left of its wait, or -1 when it was not scheduled.
	int32_t Unschedule(lua_State* L, ThreadHeader* thread);
	// Runs every thread that falls due up to the target time, then stops on
	// it; a thread that yields values (InterruptAdvance) stops the advance
	// early. L is the state that runs the advance.
	void Advance(lua_State* L, int32_t target);

	void Append(ThreadHeader* thread);    // at the tail of its bucket
	void PushFront(ThreadHeader* thread); // at the head of its bucket
	void Unlink(ThreadHeader* thread);
};

extern ThreadScheduler RealTimeScheduler; // threads get RealTimeThread
extern ThreadScheduler GameTimeScheduler; // threads get GameTimeThread, Persist and MapThread

// The clocks: the engine's current real and game time. Only the game thread
// moves them; a reader on another thread sees the one or the next value.
inline int32_t RealTime() { return RealTimeScheduler.m_time.load(std::memory_order_relaxed); }
inline int32_t GameTime() { return GameTimeScheduler.m_time.load(std::memory_order_relaxed); }

// The thread a scheduler is resuming now; null when none is.
ThreadHeader* GetCurrentScriptThread();
// The state native code calls scripts on: the current thread's, else the
// main state.
lua_State* GetCurrentScriptState();

// Puts the thread due delay ms from now on its own clock (at the tail of its
// bucket), first unscheduling it; returns what Unschedule returned, or -1
// (doing nothing) for a thread of neither clock. A native function puts its
// calling thread to sleep with it and then yields no values.
int32_t ScheduleThread(lua_State* L, ThreadHeader* thread, int32_t delay);

// RegisterThreadFunctions (luaLibs.h) sets the globals
// ThreadsMessageToThreads, ThreadsThreadToMessage and ThreadsRegister to new
// tables and the thread functions as closures over them.

// Unlinks every thread and forgets the tables: the state that owns them is
// closing. The clocks keep their times.
void ClearScriptThreads();

} // namespace VEX
