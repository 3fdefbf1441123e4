// Asynchronous script operations. A script starts long work through a starter
// whose first argument is the mode: nil runs the work at once on the calling
// thread and returns its results; any other value (or no argument at all)
// hands the work to a worker and returns an integer operation id. When the
// work has ended, the game thread calls the script global AsyncOpDone with
// the id followed by the results on a later tick (ProcessDoneAsyncOps, the
// per-tick callback "asyncLuaOp").
//
// An operation is an object of a class derived from exactly one kind:
//
//   AsyncTaskOp<&MOR::IOTasks>    the work runs on an "IO Task" worker
//   AsyncTaskOp<&MOR::GameTasks>  the work runs on a "Game Task" worker
//   AsyncMapTaskOp                a game task that reads the loaded map
//   AsyncThreadOp                 the work runs on a thread of its own
//   IMsgLuaAsyncOp                an engine message completes it
//
// and overrides ReadParams (arguments into fields, on the game thread),
// Execute (the work, on the worker; reads and writes only the op's fields)
// and PushResults (fields into script values, on the game thread). An op
// that fails reports its error text as the first result.
//
// A new row of the script table "async" is one class and one line:
//
//     class AsyncCompress : public AsyncTaskOp<&MOR::IOTasks> { ... };
//     static AsyncStarterRow s_compress(9, "AsyncCompress", LuaStartAsyncOp<AsyncCompress>);
//
// Operations of other script tables bind LuaStartAsyncOp<T> where they
// register their functions.
//
// Life of an op: created by its starter (taking the next id) -> ReadParams ->
// pending (queued, running or awaited) -> done -> dispatched: results pushed,
// the op released, AsyncOpDone called. A failed ReadParams or Start, a start
// during shutdown and a synchronous run release the op inside the starter; a
// stopped op is released by its own Done and never reported. Only Release
// deletes an op.
#pragma once
#include <atomic>
#include <cstdint>

#include "MOR/core/crStrID.h"
#include "MOR/tasks/crTask.h"
#include "lua.hpp"

namespace BT {
class TSubmissionQueue;
}

namespace VEX {

// The error a start returns in place of an id when the work did not start.
inline constexpr char kAsyncCannotStart[] = "cannot start";

class AsyncLuaOp {
public:
	// Takes the next operation id.
	AsyncLuaOp();
	AsyncLuaOp(const AsyncLuaOp&) = delete;
	AsyncLuaOp& operator=(const AsyncLuaOp&) = delete;

	// The virtual operations, in this order.

	// Reads the script arguments (1 is the first after the mode). 0 on
	// success; otherwise the count of values it pushed (normally one error
	// text), which the starter returns in place of an id.
	virtual int ReadParams(lua_State* L);
	// Hands the work to its worker; false when it did not start.
	virtual bool Start();
	// The work: on the worker, or on the calling thread for a synchronous run.
	virtual void Execute();
	// Pushes the results; returns how many.
	virtual int PushResults(lua_State* L);
	// Takes the op out of the lists and deletes it.
	virtual void Release();
	// Asks running work to end early. Called by Stop under the operations'
	// lock: it must be short and must not start, wait for or release ops.
	virtual void Cancel();
	// Called by the worker when the work has ended (or was skipped): a
	// stopped op releases itself and true is returned; otherwise the op
	// joins the done list and false is returned. Nothing may touch the op
	// after a true result.
	virtual bool Done();
	// Marks the op stopped, then calls Cancel; under the operations' lock.
	virtual void Stop();
	virtual ~AsyncLuaOp();

	int32_t Id() const { return m_id; }
	bool IsStopped() const { return m_stopped.load(std::memory_order_acquire); }

protected:
	// True inside the Release that the op's own Done runs, on the worker
	// that completes it: a kind must not wait there for its own worker.
	bool ReleasedByOwnDone() const;

private:
	friend struct AsyncOpLists;
	friend int StartAsyncLuaOp(lua_State* L, AsyncLuaOp* op, bool sync);

	// Links in the list of started ops (newest first, doubly linked so that
	// an op leaves it in constant time). A done op stays in it until the
	// dispatch takes it, so that its worker needs no lock to finish it.
	AsyncLuaOp* m_next = nullptr;
	AsyncLuaOp* m_prev = nullptr;
	AsyncLuaOp* m_doneNext = nullptr; // in the done stack
	int32_t m_id;
	std::atomic<bool> m_stopped{false};
	// Pending, done or stopped: Done and Stop each claim a pending op once.
	std::atomic<uint8_t> m_phase{0};
	bool m_linked = false; // in the started list; under the operations' lock
};

// Runs a started op: ReadParams, then either Execute, PushResults and
// Release at once (sync), or the pending list and Start. Returns the count
// of values it left for the script: the results, ReadParams' error values,
// the id, or "cannot start".
int StartAsyncLuaOp(lua_State* L, AsyncLuaOp* op, bool sync);

// The script function that starts an op of class T.
template <class T>
int LuaStartAsyncOp(lua_State* L)
{
	const bool sync = lua_gettop(L) > 0 && lua_isnil(L, 1);
	if (lua_gettop(L) > 0)
		lua_remove(L, 1);
	return StartAsyncLuaOp(L, new T(), sync);
}

// The dispatch: calls AsyncOpDone(id, results...) for every done op, the most
// recently completed first, until the done list is empty. Each op is released
// before its call; an error of the call is printed as "AsyncOpDone error: %s"
// and the dispatch goes on. It first lets go the script values of ops
// released elsewhere (DeferAnchorRelease).
void ProcessDoneAsyncOps(lua_State* L);

// Script values an op holds in the registry while it runs. An op released
// off the game thread (a stopped op ends on its worker) cannot let them go
// there: it hands them to the next dispatch, which calls ReleaseOn on the
// game thread until it answers true; false keeps the anchor for the
// dispatch of the state that owns it.
class AsyncScriptAnchor {
public:
	virtual bool ReleaseOn(lua_State* L) = 0;

protected:
	~AsyncScriptAnchor() = default;

private:
	friend struct AsyncOpLists;
	AsyncScriptAnchor* m_nextDeferred = nullptr;
};
// Any thread.
void DeferAnchorRelease(AsyncScriptAnchor* anchor);

// Stops the pending op with that id (AsyncOpStop): true when it was pending;
// its AsyncOpDone is then never called. An op already done is not stopped.
bool StopAsyncLuaOp(int32_t id);

// The shutdown, on the game thread once the scripts have quit: from now on
// every start fails with "cannot start"; pending ops get at most 1,000 ms,
// while the frame callbacks and the dispatch keep running. Ops still pending
// then are abandoned.
void ShutdownAsyncLuaOps(lua_State* L);
// Starts to accept operations again (each new game thread: the engine runs
// one per process, tests several).
void ResumeAsyncLuaOps();

// The id counter: the next op takes this id (never 0; after 0xFFFFFFFF,
// which scripts see as -1, comes 1).
uint32_t NextAsyncLuaOpId();
void SetNextAsyncLuaOpId(uint32_t id);

// --- Task operations -----------------------------------------------------------

// An op whose work is a task of Queue. A stopped op that has not started
// skips its work.
template <MOR::TaskQueue* Queue>
class AsyncTaskOp : public AsyncLuaOp, public MOR::Task {
public:
	bool Start() override
	{
		Queue->Submit(this);
		return true;
	}
	// An op leaves the done list inside its task's completion, which ends
	// before the task is idle: waiting for the task without helping costs at
	// most that completion. The op's own completion must not wait for itself.
	void Release() override
	{
		if (!ReleasedByOwnDone())
			Queue->Wait(static_cast<MOR::Task*>(this), true);
		AsyncLuaOp::Release();
	}

	void Run() override
	{
		if (!IsStopped())
			Execute();
	}
	// The task is finished unless Done released the op.
	bool OnDone() override { return !Done(); }
};

using AsyncIOTaskOp = AsyncTaskOp<&MOR::IOTasks>;
using AsyncGameTaskOp = AsyncTaskOp<&MOR::GameTasks>;

// Game tasks that read the loaded map count themselves while queued or
// running; code that changes the map waits for the count to reach 0.
extern std::atomic<int32_t> g_MapTasksInFlight;

class AsyncMapTaskOp : public AsyncGameTaskOp {
public:
	void OnQueued() override { g_MapTasksInFlight.fetch_add(1); }
	bool OnDone() override
	{
		g_MapTasksInFlight.fetch_sub(1);
		return AsyncGameTaskOp::OnDone();
	}
};

// A task of any queue that reads the loaded map, counted like the map ops
// while queued or running.
class MapTask : public MOR::Task {
public:
	void OnQueued() override { g_MapTasksInFlight.fetch_add(1); }
	bool OnDone() override
	{
		g_MapTasksInFlight.fetch_sub(1);
		return true;
	}
};

// Runs "Game Task" tasks on the calling thread until no map task is in
// flight (before the map changes or the realm goes).
void WaitForMapTasks();

// --- Thread operations ---------------------------------------------------------

// An op with a thread of its own, named GetThreadName() (at most 15
// characters) with a stack of GetStackSize() bytes, raised to 256 KiB: the
// C library's resolver and TLS libraries need more than the small stacks the
// ops ask for.
class AsyncThreadOp : public AsyncLuaOp {
public:
	static constexpr uint32_t kMinStackSize = 256 * 1024;

	bool Start() override;
	// Waits up to 1,000 ms for the thread; a stopped op released on its own
	// thread lets the thread go on alone instead.
	void Release() override;

	virtual const char* GetThreadName() = 0;
	virtual int GetStackSize() = 0;

private:
	static uint32_t ThreadMain(void* op);
	static int32_t RunGuarded(void* op);

	MOR::ThreadHandle m_thread = nullptr;
};

// --- Message operations --------------------------------------------------------

// An op that the engine module raising message completes: ReadParams files
// it under the message (a derived ReadParams calls this one last), and
// CompleteMsgLuaAsyncOps calls Done for it once IsComplete. Release takes it
// out of the registry, so a synchronous run leaves nothing behind.
class IMsgLuaAsyncOp : public AsyncLuaOp {
public:
	explicit IMsgLuaAsyncOp(MOR::StrID message) : m_message(message) {}

	int ReadParams(lua_State* L) override;
	void Release() override;
	// Nonzero once the outcome is known.
	virtual int IsComplete() = 0;

	MOR::StrID Message() const { return m_message; }

private:
	MOR::StrID m_message;
};

// The side that raises message: walks the ops filed under it from the newest
// to the oldest; each complete one leaves the registry and gets its Done.
void CompleteMsgLuaAsyncOps(MOR::StrID message);

// --- The script table "async" --------------------------------------------------

inline constexpr int kAsyncStarterRows = 22;

// Files a starter at its row of "async" (from a static initialiser).
struct AsyncStarterRow {
	AsyncStarterRow(int row, const char* name, lua_CFunction starter);
};

// Creates the global table "async" when missing and stores the filed
// starters into it in row order; sets the globals AsyncOpsProcess and
// AsyncOpStop. Run by the shared script library.
void RegisterAsyncLuaOps(lua_State* L);

// Main thread, once a frame: starts the pending additional-asset requests
// (asyncEntityOp.h) and waits for the render-asset reload they need,
// recording the delayed GPU work into the frame's queue (null: a queue of
// its own).
void ProcessAdditionalAssetRequests(BT::TSubmissionQueue* queue);

} // namespace VEX
