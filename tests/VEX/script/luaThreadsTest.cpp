/*
 * Plays out cooperative script threads on the main Lua state and checks when and in what order
 * they run. A created thread starts when its clock, real or game time, is next advanced, while a
 * launched one starts inside the call; both then wait in Sleep, WaitMsg or WaitWakeup until an
 * advance finds them due. Threads hand results to the checks mostly through globals such as order
 * and got. The last test covers the profiler calls, which answer with empty results.
 */
#include "VEX/script/luaThreads.h"

#include "MOR/core/appRegistry.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// Scripts on the main state; every thread they leave is deleted afterwards,
// and the game clock goes back to 0.
class ScriptThreads : public ::testing::Test {
protected:
	void TearDown() override
	{
		// Deleting threads while pairs walks the register is allowed, since Lua permits clearing
		// existing keys during a traversal. The message tables are emptied in place, so they stay
		// the same tables for whatever else refers to them.
		EXPECT_EQ(test::RunIn(L, "for t in pairs(ThreadsRegister) do DeleteThread(t, true) end\n"
								 "for _, name in ipairs{'ThreadsMessageToThreads', 'ThreadsThreadToMessage'} do\n"
								 "  for k in pairs(_G[name]) do _G[name][k] = nil end\n"
								 "end\n"
								 "ResetGameTime(0)\n"
								 "ThreadErrorHandler, order, got, t0 = nil\n"),
				  "");
		EXPECT_EQ(VEX::GetCurrentScriptThread(), nullptr);
	}
	std::string Run(const char* code) { return test::RunIn(L, code); }

	test::LogCapture log;
	lua_State* L = test::MainLuaState();
};

TEST_F(ScriptThreads, DueThreadsRunInQueueOrderAndSleepZeroRunsAgainAfterThem)
{
	// The first thread logs a1, and its Sleep(0) puts it behind the second. Negative waits do not
	// yield, so b1 and b2 come in one go, then a2. Sleep(5) counts from t0, so a3 is still missing
	// at t0 + 4 and there at t0 + 5.
	EXPECT_EQ(Run("t0 = RealTime() order = {}\n"
				  "local function add(x) order[#order + 1] = x end\n"
				  "CreateRealTimeThread(function() add('a1') Sleep(0) add('a2') Sleep(5) add('a3') end)\n"
				  "CreateRealTimeThread(function(x) add(x) Sleep(-5) WaitWakeup(-1) add('b2') end, 'b1')\n"
				  "AdvanceRealTime(t0)\n"
				  "check(table.concat(order, ' ') == 'a1 b1 b2 a2', table.concat(order, ' '))\n"
				  "AdvanceRealTime(t0 + 4) check(#order == 4)\n"
				  "AdvanceRealTime(t0 + 5) check(order[5] == 'a3' and RealTime() == t0 + 5)\n"),
			  "");
	EXPECT_EQ(log.TakeLines(), "");
}

TEST_F(ScriptThreads, WaitingOutsideAThreadRaisesAndABadSleepIsReported)
{
	// The chunk's name is its own source text, so the expected message can be built from the call.
	for (const char* call : {"Sleep(10)", "WaitMsg('m')", "WaitWakeup()", "InterruptAdvance()"})
		EXPECT_EQ(Run(call), "[string \"" + std::string(call) + "\"]:1: Not in a thread or within a pcall");
	// Lua cannot yield across the sort's C call, so even inside a thread this Sleep raises, and
	// pcall catches it. Sleep('10') on the main state returns nil with a report instead of
	// raising, so the parameter is checked before the question of being in a thread.
	EXPECT_EQ(Run("t0 = RealTime()\n"
				  // A C call boundary: the sort calls the comparator without a continuation.
				  "CreateRealTimeThread(function() got = {pcall(table.sort, {1, 2}, function() Sleep(1) end)} end)\n"
				  "AdvanceRealTime(t0)\n"
				  "check(got[1] == false and got[2]:find(':2: Not in a thread or within a pcall$'), got[2])\n"
				  "check(Sleep('10') == nil)"),
			  "");
	const std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] Sleep called with invalid param\n"), 0u) << out;
}

TEST_F(ScriptThreads, SleepFloorsAFractionalTime)
{
	// 2.9 becomes 2. -0.5 becomes -1, a negative time, which does not wait at all.
	EXPECT_EQ(Run("t0 = RealTime() got = {}\n"
				  "CreateRealTimeThread(function() Sleep(2.9) got.a = RealTime() - t0 end)\n"
				  "CreateRealTimeThread(function() Sleep(-0.5) got.b = RealTime() - t0 end)\n"
				  "AdvanceRealTime(t0 + 5)\n"
				  "check(got.a == 2 and got.b == 0, tostring(got.a) .. ' ' .. tostring(got.b))"),
			  "");
}

TEST_F(ScriptThreads, MessagesWakeWaitersInOrderWithTheTimeLeft)
{
	// MsgThreads only makes the waiters due and takes them out of both tables; they run in the
	// next advance, which is why got.a is still nil right after it. Without a timeout the first
	// result is true, with one it is the time left: 500 asked, 200 gone, 300 returned. The later
	// wait starts at t0 + 200 and so times out at t0 + 700, not a millisecond sooner. The list
	// then closes up, leaving d at index 1.
	EXPECT_EQ(Run("t0 = RealTime() got = {}\n"
				  "local a = CreateRealTimeThread(function() got.a = {WaitMsg('m')} end)\n"
				  "local b = CreateRealTimeThread(function() got.b = {WaitMsg('m', 500)} got.order = got.a and 'ab' end)\n"
				  "AdvanceRealTime(t0 + 200)\n"
				  "check(ThreadsMessageToThreads.m[1] == a and ThreadsMessageToThreads.m[2] == b)\n"
				  "check(ThreadsThreadToMessage[b] == 'm' and GetThreadStatus(b) == 'WaitMsg')\n"
				  "MsgThreads('m', 1, 2)\n"
				  "check(ThreadsMessageToThreads.m == nil and ThreadsThreadToMessage[a] == nil and got.a == nil)\n"
				  "AdvanceRealTime(t0 + 200)\n"
				  "check(got.order == 'ab' and #got.a == 3 and got.a[1] == true and got.a[3] == 2)\n"
				  "check(#got.b == 3 and got.b[1] == 300 and got.b[2] == 1 and got.b[3] == 2)\n"
				  // A wait that times out returns nothing and leaves both tables.
				  "local c = CreateRealTimeThread(function() got.c = {WaitMsg('m', 500)} end)\n"
				  "local d = CreateRealTimeThread(function() WaitMsg('m') end)\n"
				  "AdvanceRealTime(t0 + 699) check(got.c == nil)\n"
				  "AdvanceRealTime(t0 + 700) check(got.c and #got.c == 0 and ThreadsThreadToMessage[c] == nil)\n"
				  "check(#ThreadsMessageToThreads.m == 1 and ThreadsMessageToThreads.m[1] == d)\n"
				  "MsgThreads('nobody', 1)"),
			  "");
}

TEST_F(ScriptThreads, WakeupPassesTheTimeLeftAndItsArguments)
{
	// Woken after 30 of its 100 ms, the first wait returns 70 and then Wakeup's arguments. The
	// second Wakeup gives nil because the thread is already scheduled for t0 + 30 and no longer
	// waits. Once its function ends, the thread is no longer valid.
	EXPECT_EQ(Run("t0 = RealTime() got = {}\n"
				  "local th = CreateRealTimeThread(function() got.first = {WaitWakeup(100)} got.second = {WaitWakeup()} end)\n"
				  "AdvanceRealTime(t0 + 30)\n"
				  "check(GetThreadStatus(th) == 'WaitWakeup' and Wakeup(th, 'x', nil) == true and Wakeup(th) == nil)\n"
				  "check(GetThreadStatus(th) == t0 + 30)\n"
				  "AdvanceRealTime(t0 + 30)\n"
				  "check(got.first[1] == 70 and got.first[2] == 'x')\n"
				  "Wakeup(th) AdvanceRealTime(t0 + 30)\n"
				  "check(#got.second == 1 and got.second[1] == true and not IsValidThread(th))"),
			  "");
}

TEST_F(ScriptThreads, InterruptAdvanceStopsTheClockAndRunsFirstNextTime)
{
	// Both threads are due at t0 + 10. The interrupt holds the clock there with o still to run;
	// the next advance resumes the interrupted thread ahead of it and then goes on to t0 + 50.
	EXPECT_EQ(Run("t0 = RealTime() order = {}\n"
				  "local function add(x) order[#order + 1] = x end\n"
				  "CreateRealTimeThread(function() Sleep(10) add('i1') InterruptAdvance() add('i2') end)\n"
				  "CreateRealTimeThread(function() Sleep(10) add('o') end)\n"
				  "AdvanceRealTime(t0 + 50)\n"
				  "check(RealTime() == t0 + 10 and table.concat(order, ' ') == 'i1')\n"
				  "AdvanceRealTime(t0 + 50)\n"
				  "check(RealTime() == t0 + 50 and table.concat(order, ' ') == 'i1 i2 o', table.concat(order, ' '))"),
			  "");
}

TEST_F(ScriptThreads, AFailingThreadGoesToTheHandlerWithItsStackThenEnds)
{
	// The handler gets the thread with its stack still in place, so that a traceback can name
	// inner; only afterwards is the thread dead and out of the register.
	EXPECT_EQ(Run("t0 = RealTime()\n"
				  "ThreadErrorHandler = function(th, err) got = {th, err, debug.traceback(th)} end\n"
				  "local function inner() Sleep(1) check(false, 'boom') end\n"
				  "local th = CreateRealTimeThread(function() inner() end)\n"
				  "AdvanceRealTime(t0 + 1)\n"
				  "check(got[1] == th and got[2]:find(':3: boom$') and got[3]:find('in upvalue \\'inner\\''), got[3])\n"
				  "check(IsValidThread(th) == nil and ThreadsRegister[th] == nil and coroutine.status(th) == 'dead')\n"
				  // A handler that fails itself, or none at all, changes nothing.
				  "ThreadErrorHandler = function() check(false) end\n"
				  "CreateRealTimeThread(function() check(false) end)\n"
				  "ThreadErrorHandler = nil\n"
				  "LaunchRealTimeThread(function() check(false) end)\n"
				  "AdvanceRealTime(t0 + 1)"),
			  "");
}

TEST_F(ScriptThreads, LaunchedThreadsRunAtOnceAndEnterTheRegisterWhenTheyWait)
{
	// The first function ends without waiting, so its thread never enters the register. The second
	// enters at its Sleep, and its status is the time it is due. Without an argument
	// IsRealTimeThread asks about the running thread, hence false on the main state.
	EXPECT_EQ(Run("t0 = RealTime()\n"
				  "local done = LaunchRealTimeThread(function(a, b) got = a + b end, 3, 4)\n"
				  "check(got == 7 and ThreadsRegister[done] == nil and coroutine.status(done) == 'dead')\n"
				  "local waiting = LaunchRealTimeThread(function() check(IsRealTimeThread()) Sleep(5) got = 'woke' end)\n"
				  "check(ThreadsRegister[waiting] == true and IsValidThread(waiting) and GetThreadStatus(waiting) == t0 + 5)\n"
				  "check(IsRealTimeThread(waiting) and not IsGameTimeThread(waiting) and not IsRealTimeThread())\n"
				  "AdvanceRealTime(t0 + 5) check(got == 'woke')\n"
				  "check(LaunchRealTimeThread(5) == nil and CreateRealTimeThread() == nil)"),
			  "");
}

TEST_F(ScriptThreads, DeletedThreadsEndAtOnce)
{
	// A thread that deletes itself stops inside the call, so order[2] is never written. The other
	// waits both for a message and for its 50 ms to pass: deletion has to undo both, or it would
	// still wake on the way to t0 + 60.
	EXPECT_EQ(Run("t0 = RealTime() order = {}\n"
				  "local self = CreateRealTimeThread(function() order[1] = 'a' DeleteThread(CurrentThread()) order[2] = 'never' end)\n"
				  "local other = CreateRealTimeThread(function() WaitMsg('m', 50) order[3] = 'never' end)\n"
				  "AdvanceRealTime(t0)\n"
				  "check(#order == 1 and not IsValidThread(self) and coroutine.status(self) == 'dead')\n"
				  "DeleteThread(other)\n"
				  "check(ThreadsMessageToThreads.m == nil and ThreadsThreadToMessage[other] == nil)\n"
				  "check(coroutine.status(other) == 'dead' and GetThreadStatus(other) == nil)\n"
				  "AdvanceRealTime(t0 + 60) check(#order == 1)"),
			  "");
	const std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] Current thread is being deleted\n"), 0u) << out;
	// The main state is no script thread to end: the call logs its refusal and does not raise.
	EXPECT_EQ(Run("DeleteThread(coroutine.running(), true)"), "");
	EXPECT_NE(log.TakeLines().find("[LUA ERROR] Current thread cannot be deleted\n"), std::string::npos);
}

// Threads due later in the same advance, and in the next millisecond, are
// deleted and collected by a thread that runs before them: the advance goes
// on with the others in queue order.
TEST_F(ScriptThreads, ThreadsDeletedAndCollectedDuringAnAdvanceNeverRun)
{
	// Threads 1 to 12 are due at t0 + 1, the rest at t0 + 2. Thread 5 deletes 7 to 12 from the
	// bucket now being run and 14 from the next, then drops the script's references so that the
	// collector can free them. Threads 6, 13 and 15 to 20 must still follow in order; a link kept
	// to a deleted thread would lead into freed memory.
	EXPECT_EQ(Run("t0 = RealTime() order = {}\n"
				  "local threads = {}\n"
				  "for i = 1, 20 do\n"
				  "  threads[i] = CreateRealTimeThread(function()\n"
				  "    Sleep(i <= 12 and 1 or 2)\n"
				  "    order[#order + 1] = i\n"
				  "    if i == 5 then\n"
				  "      for j = 7, 14 do if j ~= 13 then DeleteThread(threads[j]) end end\n"
				  "      threads = nil collectgarbage() collectgarbage()\n"
				  "    end\n"
				  "  end)\n"
				  "end\n"
				  "AdvanceRealTime(t0 + 2)\n"
				  "check(table.concat(order, ' ') == '1 2 3 4 5 6 13 15 16 17 18 19 20', table.concat(order, ' '))"),
			  "");
}

// An advance runs the clock forward through every time up to its target,
// wrapping: a target just behind the clock is almost a whole turn ahead.
// Threads due on the way run at their times, in order. The advances here
// cover some 650 billion ms, which the clock crosses from wake time to wake
// time; a step at a time, they take longer than the test may run.
TEST_F(ScriptThreads, AnAdvanceOverMostOfTheClockRunsTheThreadsOnItsWayAtTheirTimes)
{
	// The clock is 32 bits wide. From 0 to -1 is 4294967295 ms, and each later target lies one
	// behind the clock, so it costs the same again: 151 advances in all. The wake times are 10,
	// 70000 and 10 + 2000000000, all reached in the first one, so #at stays 3 through the others.
	EXPECT_EQ(Run("ResetGameTime(0) local at = {}\n"
				  "CreateGameTimeThread(function() Sleep(10) at[#at + 1] = now() Sleep(2000000000) at[#at + 1] = now() end)\n"
				  "CreateGameTimeThread(function() Sleep(70000) at[#at + 1] = now() end)\n"
				  "AdvanceGameTime(-1)\n"
				  "check(GameTime() == -1 and #at == 3 and at[1] == 10 and at[2] == 70000 and at[3] == 2000000010,\n"
				  "  table.concat(at, ' '))\n"
				  "for target = -2, -151, -1 do AdvanceGameTime(target) end\n"
				  "check(GameTime() == -151 and #at == 3)"),
			  "");
}

TEST_F(ScriptThreads, GameTimeThreadsAreSavedWithTheTimeLeftAndRestoredOnTheNewClock)
{
	// A record is the thread, its flags and, when it sleeps, the time left rather than the wake
	// time; that is why 1000 still holds after the clock is set from 5000 back to 0. A thread
	// waiting for a wakeup has no time to save, and its source text comes third instead. Setting a
	// source also sets flag 0x80000, and a value that is not a string clears both. Loading skips
	// entries that are not threads, such as 'skipped'.
	EXPECT_EQ(Run("ResetGameTime(5000)\n"
				  "local th = CreateGameTimeThread(function() check(IsGameTimeThread() and now() == 5000) Sleep(1000) got = now() end)\n"
				  "AdvanceGameTime(5000)\n"
				  "local list = ThreadsPersistSave()\n"
				  "check(#list == 3 and list[1] == th and list[2] == 0x315000 and list[3] == 1000, list[2])\n"
				  "ResetGameTime(0)\n"
				  "ThreadsPersistLoad(list)\n"
				  "AdvanceGameTime(999) check(got == nil)\n"
				  "AdvanceGameTime(1000) check(got == 1000)"),
			  "");
	// A source text travels with the record; waiting threads follow the
	// scheduled ones.
	EXPECT_EQ(Run("local th = CreateGameTimeThread(function() WaitWakeup() end)\n"
				  "AdvanceGameTime(GameTime())\n"
				  "ThreadsSetThreadSource(th, 'ai', 'unit.lua')\n"
				  "check(ThreadsRegister[th] == 'ai unit.lua' and ThreadHasFlags(th, 0x80000))\n"
				  "local list = ThreadsPersistSave()\n"
				  "check(#list == 3 and list[1] == th and list[2] == 0x3A5000 and list[3] == 'ai unit.lua')\n"
				  "ThreadsRegister[th] = nil\n"
				  "ThreadsPersistLoad({'skipped', th, 0x3A5000, 'restored'})\n"
				  "check(ThreadsRegister[th] == 'restored')\n"
				  "ThreadsSetThreadSource(th, 5) check(ThreadsRegister[th] == true and not ThreadHasFlags(th, 0x80000))"),
			  "");
}

TEST_F(ScriptThreads, FlagsAreSetButNeverClearedAndTheSchedulerBitsAreKept)
{
	// The mask mixes bits scripts may set with low ones they may not: 0x80400000 sticks, while 0x1
	// is silently ignored. A value that is no thread gets nil, not an error. The hook sees only
	// the thread created while it is switched on, and a running thread's status is the current
	// time.
	EXPECT_EQ(Run("local th = CreateMapRealTimeThread(function() end)\n"
				  "check(ThreadHasFlags(th, 0x203000) and ThreadHasFlags(th, 'x') and not ThreadHasFlags(th, 0x4000))\n"
				  "ThreadSetFlags(th, 0x80000000 | 0x11FFF | 0x400000)\n"
				  "check(ThreadHasFlags(th, 0x80400000) and ThreadHasFlags(th, 0x1) == nil)\n"
				  "check(ThreadHasFlags(5, 0) == nil and IsValidThread(5) == nil and GetThreadStatus('x') == nil)\n"
				  // New threads pass through the debug hook while it is on.
				  "local hooked = {}\n"
				  "function ThreadDebugHook(t) hooked[#hooked + 1] = t end\n"
				  "ThreadsEnableDebugHook(true)\n"
				  "local a = CreateGameTimeThread(function() end)\n"
				  "ThreadsEnableDebugHook(false)\n"
				  "CreateRealTimeThread(function() end)\n"
				  "ThreadDebugHook = nil\n"
				  "check(#hooked == 1 and hooked[1] == a)\n"
				  "local self = LaunchRealTimeThread(function() got = GetThreadStatus(CurrentThread()) end)\n"
				  "check(got == RealTime())"),
			  "");
}

// Script mistakes that once could leave a stale link in a wake bucket or let
// the collector free a thread that a bucket points at.
TEST_F(ScriptThreads, ScriptsCannotBreakTheBuckets)
{
	// Deletion must unlink the thread from the real-time bucket although its flags now name both
	// clocks. The next thread has lost its register entry before the collections, yet must survive
	// them: got is 0 + 10, so it ran and the deleted one did not. The coroutine, too, is held by
	// its sleep alone until t0 + 6. The main state refuses the clock flag.
	EXPECT_EQ(Run("t0 = RealTime() got = 0\n"
				  "local th = CreateRealTimeThread(function() Sleep(5) got = 1 end)\n"
				  "AdvanceRealTime(t0)\n"
				  "ThreadSetFlags(th, 0x4000)\n" // now also a game-time thread, while linked as a real-time one
				  "DeleteThread(th)\n"
				  "CreateRealTimeThread(function() Sleep(5) got = got + 10 end)\n"
				  "for t in pairs(ThreadsRegister) do ThreadsRegister[t] = nil end\n"
				  "collectgarbage() collectgarbage()\n"
				  "AdvanceRealTime(t0 + 5) check(got == 10, got)\n"
				  // A plain coroutine given a clock flag sleeps like a thread.
				  "local co = coroutine.create(function() Sleep(1) got = 'plain' end)\n"
				  "ThreadSetFlags(co, 0x2000) coroutine.resume(co) co = nil collectgarbage()\n"
				  "AdvanceRealTime(t0 + 6) check(got == 'plain')\n"
				  "ThreadSetFlags(coroutine.running(), 0x2000) check(not IsRealTimeThread(coroutine.running()))"),
			  "");
}

TEST_F(ScriptThreads, NativeCallsUseTheRunningThread)
{
	EXPECT_EQ(VEX::GetCurrentScriptState(), L);
	// Inside a script thread the function is called on that thread's own state, not on L, so the
	// comparison holds only if the current state follows the running thread. got becomes the
	// thread only when it does.
	lua_register(L, "StateIsCurrent", [](lua_State* state) {
		lua_pushboolean(state, VEX::GetCurrentScriptState() == state);
		return 1;
	});
	EXPECT_EQ(Run("t0 = RealTime()\n"
				  "local th = CreateRealTimeThread(function() got = StateIsCurrent() and CurrentThread() end)\n"
				  "AdvanceRealTime(t0) check(got == th and CurrentThread() == nil and CanYield() == false)\n"
				  "StateIsCurrent = nil"),
			  "");
}

} // namespace

namespace {

TEST(ThreadProfiler, AnswersAsAProfilerThatIsSwitchedOff)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	// The coroutine is never resumed; it only serves as a valid argument. A trace is empty text
	// for a thread, for no argument and for a number alike, while the calls checked with
	// select('#') return no values at all.
	EXPECT_EQ(test::RunIn(L, "local co = coroutine.create(print)\n"
							 "check(DebuggerTracingEnabled() == false and DebuggerPostThreadYield(co) == 0)\n"
							 "check(DebuggerGetTrace(co) == '' and DebuggerGetTrace() == '' and DebuggerGetTrace(5) == '')\n"
							 "check(select('#', DebuggerPreThreadResume(co)) == 0 and select('#', DebuggerClearThreadHistory(co)) == 0)\n"
							 "check(select('#', ThreadProfilerData(co)) == 0)"),
			  "");
}

} // namespace
