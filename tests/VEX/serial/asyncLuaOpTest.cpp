/*
 * Tests how operations started by scripts are numbered, run, stopped, completed and reported,
 * using small operations the test controls. Each registered starter creates an operation that
 * reads its gate number, may wait on a worker until the test opens that gate, and then counts
 * itself as done. Tests open gates and wait for the count, which fixes the order of events without
 * sleeping, and then dispatch on their own thread, where AsyncOpDone files the results in got. The
 * gates are shared by all operations, so SetUp resets them before each test.
 */
#include "VEX/serial/asyncLuaOp.h"

#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>

#include "MOR/core/crSystem.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "VEX/script/appConsole.h"
#include "platform/thread.h"
#include "tests/VEX/serial/asyncTestSupport.h"

namespace {

// Work that waits until the test opens its gate; Done is counted.
class Gates {
public:
	void Open(lua_Integer gate)
	{
		{
			// A gate stays open until Reset, so it does not matter whether the operation arrives
			// before or after it is opened.
			std::lock_guard lock(m_lock);
			m_open.insert(gate);
		}
		m_changed.notify_all();
	}
	void Wait(lua_Integer gate)
	{
		// There is no time limit here: an operation whose gate is never opened keeps its worker
		// for good, so a test must open each gate it uses.
		std::unique_lock lock(m_lock);
		m_changed.wait(lock, [&] { return m_open.count(gate) != 0; });
	}
	void CountDone()
	{
		{
			std::lock_guard lock(m_lock);
			++m_done;
		}
		m_changed.notify_all();
	}
	// Waits until n ops have called Done since the last reset.
	bool WaitDone(int n)
	{
		// The count runs on since the last reset and is not used up by waiting, so tests pass
		// running totals: 1, then 2 for the next operation. False after 20 seconds makes a stuck
		// operation a failed check.
		std::unique_lock lock(m_lock);
		return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_done >= n; });
	}
	// Closes all gates again, so no operation may still be on its way to one.
	void Reset()
	{
		std::lock_guard lock(m_lock);
		m_open.clear();
		m_done = 0;
		m_executed.clear();
	}
	void Executed(lua_Integer gate)
	{
		std::lock_guard lock(m_lock);
		m_executed.insert(gate);
	}
	bool WasExecuted(lua_Integer gate)
	{
		std::lock_guard lock(m_lock);
		return m_executed.count(gate) != 0;
	}

private:
	// One lock and one condition serve both kinds of waiting. That is why notify_all is needed: a
	// single wakeup could go to a thread waiting for something else and be lost.
	std::mutex m_lock;
	std::condition_variable m_changed;
	std::set<lua_Integer> m_open, m_executed;
	int m_done = 0;
};
Gates g_gates;

// TestOp(mode, gate): waits for its gate (0: none), then reports the gate.
template <class Kind>
class GateOp : public Kind {
public:
	int ReadParams(lua_State* L) override
	{
		// The mode is no longer on the stack at this point: in TestOp(true, 1) the gate is found
		// at index 1.
		m_gate = luaL_optinteger(L, 1, 0);
		return Kind::ReadParams(L);
	}
	void Execute() override
	{
		if (m_gate != 0)
			g_gates.Wait(m_gate);
		// Recorded after the gate, so an operation skipped because it was stopped in the queue
		// leaves no trace here.
		g_gates.Executed(m_gate);
	}
	int PushResults(lua_State* L) override
	{
		lua_pushinteger(L, m_gate);
		return 1;
	}
	bool Done() override
	{
		// The result is kept in a local and only the global gates are used afterwards, because no
		// member may be touched once the object can be gone. Counting after Kind::Done means that
		// when WaitDone returns, the operation is already ready for the dispatch.
		const bool released = Kind::Done(); // this may be gone now
		g_gates.CountDone();
		return released;
	}

protected:
	lua_Integer m_gate = 0;
};

using IOGateOp = GateOp<VEX::AsyncIOTaskOp>;

// Its results cannot be pushed (as when memory runs out).
class FailingPushOp final : public IOGateOp {
public:
	// luaL_error does not return; it raises a script error in the middle of the dispatch, which
	// has to survive it.
	int PushResults(lua_State* L) override { return luaL_error(L, "no room for the results"); }
};

class MapGateOp final : public GateOp<VEX::AsyncMapTaskOp> {};

// A thread op that reports its thread's name and stack size.
class ThreadGateOp final : public GateOp<VEX::AsyncThreadOp> {
public:
	const char* GetThreadName() override { return "ATestThread"; }
	// 16 KiB, deliberately less than the 256 KiB the test expects to find.
	int GetStackSize() override { return 0x4000; }
	void Execute() override
	{
		GateOp::Execute();
		// Name and stack size are read on the thread that runs Execute and kept in members, since
		// PushResults runs on the script's thread.
		platform::GetThreadName(m_name, platform::CurrentThreadId());
		pthread_attr_t attr;
		// The attributes are filled in by this call, so they are destroyed only if it succeeded.
		if (pthread_getattr_np(pthread_self(), &attr) == 0) {
			pthread_attr_getstacksize(&attr, &m_stack);
			pthread_attr_destroy(&attr);
		}
	}
	int PushResults(lua_State* L) override
	{
		lua_pushstring(L, m_name);
		lua_pushinteger(L, lua_Integer(m_stack));
		return 2;
	}
	// Stored in a static because the test asks after the object is gone.
	~ThreadGateOp() override { s_releasedOn = platform::CurrentThreadId(); }

	static inline std::atomic<uint32_t> s_releasedOn{0};

private:
	char m_name[16] = {};
	size_t m_stack = 0;
};

// Completed by the message "AsyncTestMsg" once its gate is open.
class MsgGateOp final : public VEX::IMsgLuaAsyncOp {
public:
	MsgGateOp() : IMsgLuaAsyncOp(MOR::StrID("AsyncTestMsg")) {}
	int ReadParams(lua_State* L) override
	{
		m_gate = luaL_optinteger(L, 1, 0);
		return IMsgLuaAsyncOp::ReadParams(L);
	}
	int IsComplete() override
	{
		// Counts each question whatever the answer, so a test can tell whether an operation is
		// still filed under the message.
		++s_asked;
		std::lock_guard lock(s_lock);
		return s_complete.count(m_gate) != 0;
	}
	int PushResults(lua_State* L) override
	{
		lua_pushinteger(L, m_gate);
		return 1;
	}
	static void Complete(lua_Integer gate)
	{
		// This just marks the gate. The operation completes when CompleteMsgLuaAsyncOps next asks
		// it.
		std::lock_guard lock(s_lock);
		s_complete.insert(gate);
	}
	static void Reset()
	{
		std::lock_guard lock(s_lock);
		s_complete.clear();
	}

	static inline std::atomic<int> s_asked{0};

private:
	static inline std::mutex s_lock;
	static inline std::set<lua_Integer> s_complete;
	lua_Integer m_gate = 0;
};

class AsyncLuaOps : public test::AsyncOpsTest {
protected:
	void SetUp() override
	{
		AsyncOpsTest::SetUp();
		g_gates.Reset();
		// Each starter is a template instance for one operation type, so scripts create them as
		// they do the real ones.
		lua_register(L, "TestOp", VEX::LuaStartAsyncOp<IOGateOp>);
		lua_register(L, "TestFailingOp", VEX::LuaStartAsyncOp<FailingPushOp>);
		lua_register(L, "TestMapOp", VEX::LuaStartAsyncOp<MapGateOp>);
		lua_register(L, "TestThreadOp", VEX::LuaStartAsyncOp<ThreadGateOp>);
		lua_register(L, "TestMsgOp", VEX::LuaStartAsyncOp<MsgGateOp>);
		// The order in which AsyncOpDone saw ids and results.
		ASSERT_EQ(Run("got = {}\n"
					  "function AsyncOpDone(id, ...) got[#got + 1] = {id, ...} end"),
				  "");
	}
	void TearDown() override
	{
		AsyncOpsTest::TearDown();
		Run("TestOp, TestFailingOp, TestMapOp, TestThreadOp, TestMsgOp, ids = nil");
	}
};

TEST_F(AsyncLuaOps, AsyncIsATableOfStartersBesideTheTwoGlobals)
{
	// Alone: other modules add their own operations to the table.
	ASSERT_EQ(Run("async = nil"), "");
	// With the table removed, this call builds a new one holding just these operations, so the
	// complete list of names can be compared.
	VEX::RegisterAsyncLuaOps(L);
	EXPECT_EQ(Run("local names = {}\n"
				  "for name, f in pairs(async) do check(type(f) == 'function') names[#names + 1] = name end\n"
				  "table.sort(names)\n"
				  "check(table.concat(names, ' ') == 'AsyncChangeVideoMode AsyncCompress AsyncCopyFile AsyncCreatePath "
				  "AsyncDecompress AsyncExec AsyncFileDelete AsyncFileRename AsyncFileToString AsyncGetFileAttribute "
				  "AsyncIntersectConeWithObstacles AsyncIntersectCylinderWithObstacles AsyncListFiles "
				  "AsyncLoadAdditionalEntities AsyncMountPack AsyncPack AsyncSetFileAttribute AsyncStringSearch "
				  "AsyncStringToFile AsyncUnmount AsyncUnpack AsyncWebRequest', "
				  "table.concat(names, ' '))\n"
				  "check(type(AsyncOpStop) == 'function' and type(AsyncOpsProcess) == 'function')"),
			  "");
}

TEST_F(AsyncLuaOps, SyncRunsAtOnceAndAsyncAnswersThroughAsyncOpDoneOnALaterTick)
{
	test::TempFolder dir;
	MOR::RCPtr<FS::CWinFS> fs = new FS::CWinFS();
	FS::Mount("asynctest/", FS::mfWrite, "asynctest", fs, dir.Path().c_str());
	// A successful synchronous call returns no values at all, and one that fails returns its text;
	// neither goes through AsyncOpDone. After the asynchronous start got must still be empty even
	// if a worker has finished, as results wait for the dispatch.
	EXPECT_EQ(Run("local n = select('#', async.AsyncCreatePath(nil, 'asynctest/a'))\n"
				  "check(n == 0 and #got == 0, n)\n"
				  "check(async.AsyncCreatePath(nil, 'elsewhere/b') == 'Path Not Found')\n"
				  "id = async.AsyncCreatePath(true, 'asynctest/b/c')\n"
				  "check(tostring(id):find('^%d+$'))\n"
				  "check(#got == 0)"),
			  "");
	EXPECT_TRUE(DispatchUntil("#got == 1"));
	EXPECT_EQ(Run("check(got[1][1] == id and #got[1] == 1)"), ""); // the id alone: it succeeded
	EXPECT_TRUE(dir.Has("a") && dir.Has("b/c"));
	// The mount goes before the local folder and file system it refers to.
	FS::UnmountByLabel("asynctest");
}

TEST_F(AsyncLuaOps, IdsCountUpWrapAfterMinusOneAndFailedStartsTakeOne)
{
	// Scripts see the 32-bit counter as signed: 0xFFFFFFFE is -2 and 0xFFFFFFFF is -1. Zero is
	// skipped, so 1 follows; the failed start uses up 2, the last operation gets 3, and the
	// counter is left at 4.
	VEX::SetNextAsyncLuaOpId(0xFFFFFFFE);
	EXPECT_EQ(Run("ids = {TestOp(true), TestOp(true), TestOp(true)}\n"
				  "check(async.AsyncCreatePath(true) == 'bad params')\n"
				  "ids[4] = TestOp()\n" // no mode at all: asynchronous too
				  "check(ids[1] == -2 and ids[2] == -1 and ids[3] == 1 and ids[4] == 3, table.concat(ids, ' '))"),
			  "");
	EXPECT_NE(log.Take().find("VEX::AsyncCreatePath::ReadParams: Invalid Number of Arguments"), std::string::npos);
	EXPECT_TRUE(DispatchUntil("#got == 4"));
	EXPECT_EQ(VEX::NextAsyncLuaOpId(), 4u);
}

TEST_F(AsyncLuaOps, OpsDoneBetweenTicksAreDispatchedNewestFirstAndAllInOneCall)
{
	ASSERT_EQ(Run("first, second = TestOp(true, 1), TestOp(true, 2)"), "");
	g_gates.Open(2);
	// Waiting here fixes the order: operation 2 is done before gate 1 opens. Both are then
	// pending, and the later one, gate 1, must be reported first.
	ASSERT_TRUE(g_gates.WaitDone(1));
	g_gates.Open(1);
	ASSERT_TRUE(g_gates.WaitDone(2));
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(Run("check(#got == 2 and got[1][1] == first and got[1][2] == 1 and got[2][1] == second)\n"
				  "first, second = nil"),
			  "");
}

TEST_F(AsyncLuaOps, AStoppedOpIsNeverReportedAndADoneOneCannotBeStopped)
{
	// Both workers wait at gates 1 and 2; the third op waits in the queue.
	ASSERT_EQ(Run("ids = {TestOp(true, 1), TestOp(true, 2), TestOp(true, 3)}\n"
				  "check(AsyncOpStop(ids[1]) == true and AsyncOpStop(ids[3]) == true)\n"
				  "check(AsyncOpStop(ids[1] + 100) == false)"),
			  "");
	g_gates.Open(1);
	g_gates.Open(2);
	g_gates.Open(3);
	// Stopped operations call Done too, even the one that never ran, so the count reaches three
	// although a single result is reported.
	ASSERT_TRUE(g_gates.WaitDone(3));
	EXPECT_FALSE(g_gates.WasExecuted(3)); // stopped before it ran: skipped
	EXPECT_TRUE(DispatchUntil("#got == 1"));
	EXPECT_EQ(Run("check(#got == 1 and got[1][1] == ids[2])"), "");

	ASSERT_EQ(Run("ids = {TestOp(true)}"), "");
	// Four in total since SetUp. This one is done but not yet dispatched, so stopping it fails and
	// its result still arrives.
	ASSERT_TRUE(g_gates.WaitDone(4));
	EXPECT_EQ(Run("check(AsyncOpStop(ids[1]) == false)"), "");
	EXPECT_TRUE(DispatchUntil("#got == 2"));

	// The id may be any number; anything else is reported.
	EXPECT_EQ(Run("check(AsyncOpStop('7') == false and AsyncOpStop(2.5) == false)\n"
				  "check(AsyncOpStop('x') == 'number expected!' and AsyncOpStop() == 'number expected!')"),
			  "");
	EXPECT_NE(log.Take().find("VEX::l_AsyncOpStop: lua_isnumber(L, 1)"), std::string::npos);
}

// Workers finish ops while the script stops them and the dispatch runs: each
// op is either stopped or reported, once.
TEST_F(AsyncLuaOps, StopsRacingWithWorkersStopOrReportEachOpOnce)
{
	// Must equal the 2000 in the script. Each even step tries to stop the operation before it,
	// which a worker may be running, may have finished or may not have reached yet.
	constexpr int kOps = 2000;
	ASSERT_EQ(Run("ids, stopped, stops = {}, {}, 0\n"
				  "for i = 1, 2000 do\n"
				  "  ids[i] = TestOp(true)\n"
				  "  if i % 2 == 0 and AsyncOpStop(ids[i - 1]) then stopped[ids[i - 1]], stops = true, stops + 1 end\n"
				  "  if i % 64 == 0 then AsyncOpsProcess() end\n"
				  "end"),
			  "");
	ASSERT_TRUE(g_gates.WaitDone(kOps));
	// stops counts the calls that returned true. Were an operation both stopped and reported, or
	// neither, the sum would miss 2000.
	EXPECT_TRUE(DispatchUntil("#got + stops == 2000"));
	EXPECT_EQ(Run("local seen = {}\n"
				  "for _, r in ipairs(got) do\n"
				  "  check(not stopped[r[1]] and not seen[r[1]])\n"
				  "  seen[r[1]] = true\n"
				  "end\n"
				  "check(#got + stops == 2000)\n"
				  "stopped, stops = nil"),
			  "");
}

TEST_F(AsyncLuaOps, AFailingAsyncOpDoneIsPrintedAndTheDispatchGoesOn)
{
	struct Case {
		const char* handler;
		const char* line;
	} cases[] = {
		{"function(id, gate) if gate == 2 then raise('bad ' .. gate, 0) end got[#got + 1] = {id} end",
		 "AsyncOpDone error: bad 2"},
		{"function(id, gate) if gate == 2 then raise({}) end got[#got + 1] = {id} end", "AsyncOpDone error: unknown"},
		{"nil", "AsyncOpDone error: attempt to call a nil value"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.handler);
		// Restarts the count and closes the gates, so that the next case waits for its own two
		// operations.
		g_gates.Reset();
		ASSERT_EQ(Run(("got = {} AsyncOpDone = " + std::string(c.handler) + "\n"
					   "TestOp(true, 1) TestOp(true, 2)")
						  .c_str()),
				  "");
		g_gates.Open(1);
		g_gates.Open(2);
		ASSERT_TRUE(g_gates.WaitDone(2));
		VEX::ProcessDoneAsyncOps(L);
		const std::string out = log.TakeLines();
		EXPECT_NE(out.find(c.line), std::string::npos) << out;
		// With no handler both calls fail and nothing is filed. Otherwise the call for gate 1 must
		// have gone through, whichever of the two was dispatched first.
		if (std::string(c.handler) != "nil") {
			EXPECT_EQ(Run("check(#got == 1)"), "");
		}
	}

	// Results that cannot be pushed are an error of the dispatch too.
	ASSERT_EQ(Run("got = {} function AsyncOpDone(id, ...) got[#got + 1] = {id} end\n"
				  "TestFailingOp(true) TestOp(true)"),
			  "");
	// Two operations from the last case and two from here, as nothing was reset in between.
	ASSERT_TRUE(g_gates.WaitDone(4));
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_NE(log.TakeLines().find("AsyncOpDone error: no room for the results"), std::string::npos);
	EXPECT_EQ(Run("check(#got == 1)"), "");
	VEX::ConsoleTakePendingLines();
}

TEST_F(AsyncLuaOps, ShutdownRefusesStartsAndAbandonsOpsAfterASecond)
{
	ASSERT_EQ(Run("id = TestOp(true, 1)"), "");
	const uint64_t start = MOR::GetPreciseTicks(1000);
	VEX::ShutdownAsyncLuaOps(L);
	// Gate 1 is closed, so the operation cannot finish and the shutdown has to wait out its full
	// second, 1000 ticks at this rate.
	EXPECT_GE(MOR::GetPreciseTicks(1000) - start, 1000u);
	EXPECT_EQ(Run("check(TestOp(true) == 'cannot start' and async.AsyncCreatePath(true, 'x') == 'cannot start')\n"
				  "check(select('#', TestOp(nil, 0)) == 1)"), // a synchronous run is no start
			  "");
	// The abandoned op still finishes, and a new game thread dispatches it.
	g_gates.Open(1);
	ASSERT_TRUE(g_gates.WaitDone(1));
	// Starts are accepted again from here on, and the id given out before the shutdown is still
	// the one reported.
	VEX::ResumeAsyncLuaOps();
	EXPECT_TRUE(DispatchUntil("#got == 1"));
	EXPECT_EQ(Run("check(got[1][1] == id) id = nil"), "");
	// Nothing pending: the shutdown returns at once and refuses nothing.
	VEX::ShutdownAsyncLuaOps(L);
	EXPECT_EQ(Run("check(type(TestOp(true)) == 'number')"), "");
	EXPECT_TRUE(DispatchUntil("#got == 2"));
}

TEST_F(AsyncLuaOps, ThreadOpsRunOnANamedThreadWithAtLeastTheMinimumStack)
{
	ASSERT_EQ(Run("id = TestThreadOp(true)"), "");
	EXPECT_TRUE(DispatchUntil("#got == 1"));
	EXPECT_EQ(Run("check(got[1][2] == 'ATestThread', got[1][2])\n"
				  "check(got[1][3] >= 256 * 1024, got[1][3])\n"
				  "check(TestThreadOp(nil)) id = nil"), // synchronous: on this thread
			  "");

	// Stopped and released on its own thread: it lets the thread go.
	ThreadGateOp::s_releasedOn = 0;
	ASSERT_EQ(Run("check(AsyncOpStop(TestThreadOp(true, 1)))"), "");
	g_gates.Open(1);
	// This operation and the first asynchronous one make two. The count follows the release, so
	// s_releasedOn is already set when the wait returns.
	ASSERT_TRUE(g_gates.WaitDone(2));
	EXPECT_NE(ThreadGateOp::s_releasedOn.load(), 0u);
	EXPECT_NE(ThreadGateOp::s_releasedOn.load(), platform::CurrentThreadId());
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(Run("check(#got == 1)"), "");
}

TEST_F(AsyncLuaOps, MessageOpsCompleteWhenTheirMessageFindsThemComplete)
{
	const MOR::StrID message("AsyncTestMsg");
	MsgGateOp::Reset();
	ASSERT_EQ(Run("one, two = TestMsgOp(true, 1), TestMsgOp(true, 2)"), "");
	MsgGateOp::Complete(1);
	// The message asks the filed operations whether they are complete. The one for gate 2 says no
	// and stays filed for the next message.
	VEX::CompleteMsgLuaAsyncOps(message);
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(Run("check(#got == 1 and got[1][1] == one)"), "");
	MsgGateOp::Complete(2);
	VEX::CompleteMsgLuaAsyncOps(message);
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(Run("check(#got == 2 and got[2][1] == two) one, two = nil"), "");

	// A synchronous run leaves nothing filed under the message.
	EXPECT_EQ(Run("check(TestMsgOp(nil, 3) == 3)"), "");
	MsgGateOp::Complete(3);
	// An operation still filed would be asked by the next message and raise this counter, so an
	// unchanged value shows that none was left.
	const int asked = MsgGateOp::s_asked.load();
	VEX::CompleteMsgLuaAsyncOps(message);
	EXPECT_EQ(MsgGateOp::s_asked.load(), asked);
}

TEST_F(AsyncLuaOps, MapTasksCountWhileInFlightAndTheWaiterRunsThem)
{
	// Without game workers the waiter itself runs the queued task.
	VEX::GameTaskThreads.Set(0);
	ASSERT_EQ(Run("id = TestMapOp(true)"), "");
	// With no workers the task cannot have started, so the count is reliably 1 here.
	EXPECT_EQ(VEX::g_MapTasksInFlight.load(), 1);
	VEX::WaitForMapTasks();
	EXPECT_EQ(VEX::g_MapTasksInFlight.load(), 0);
	// Gate 0 never waits, so this mark shows that the task ran inside WaitForMapTasks. Its result
	// still needs a dispatch to reach the script.
	EXPECT_TRUE(g_gates.WasExecuted(0));
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(Run("check(#got == 1 and got[1][1] == id) id = nil"), "");
}

} // namespace
