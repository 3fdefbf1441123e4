#include "VEX/serial/asyncLuaOp.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crCrashGuard.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"

namespace VEX {

std::atomic<int32_t> g_MapTasksInFlight{0};

namespace {

// The operations' lock. It is held for a few pointer moves, often by a worker
// inside its queue's completion: a waiter spins a while before it sleeps, so
// that the queue is not held up by a system call.
class SpinThenSleepLock {
public:
	void lock()
	{
		for (int spin = 0; spin < 2000; ++spin) {
			if (m_mutex.try_lock())
				return;
			__builtin_ia32_pause();
		}
		m_mutex.lock();
	}
	bool try_lock() { return m_mutex.try_lock(); }
	void unlock() { m_mutex.unlock(); }

private:
	std::mutex m_mutex;
};

} // namespace

// The started ops, the done stack, the shutdown state and the id counter:
// one instance. Lock order: a task queue's lock (held while a completion
// calls Done) before this one; so this lock is never held while submitting
// to or waiting on a queue. A worker finishing an op takes no lock: it
// claims the op from its pending phase and pushes it on the done stack,
// which the dispatch empties at once (under the lock) onto the front of its
// own list. A done op stays in the started list, skipped by the pending
// searches, until the dispatch takes it. Nothing counts the pending ops on
// the way: a counter that the starter and every worker write costs each of
// them a contended line per op, and only the shutdown asks.
struct AsyncOpLists {
	enum : uint8_t { kIdle, kPending, kDone, kStopped };

	SpinThenSleepLock lock;
	AsyncLuaOp* started = nullptr; // newest first
	// Done ops the dispatch has taken, most recently done first; written
	// under the lock, looked at without it.
	std::atomic<AsyncLuaOp*> taken{nullptr};
	std::atomic<bool> shuttingDown{false}; // written under the lock
	bool allReleased = false; // the all-released event (manual reset)
	std::condition_variable_any released;
	// Apart from the lock's line: the counter is the starter's, the done
	// stack the workers' and the dispatch's.
	alignas(64) std::atomic<uint32_t> nextId{1};
	alignas(64) std::atomic<AsyncLuaOp*> done{nullptr}; // most recently done first
	std::atomic<AsyncScriptAnchor*> deferred{nullptr}; // anchors for the game thread to let go

	// Lock-free: any thread.
	void PushDeferred(AsyncScriptAnchor* anchor)
	{
		AsyncScriptAnchor* head = deferred.load(std::memory_order_relaxed);
		do
			anchor->m_nextDeferred = head;
		while (!deferred.compare_exchange_weak(head, anchor, std::memory_order_release, std::memory_order_relaxed));
	}
	// Game thread: the anchors that L's state does not own go back.
	void ReleaseDeferred(lua_State* L)
	{
		AsyncScriptAnchor* anchor = deferred.exchange(nullptr, std::memory_order_acquire);
		while (anchor) {
			AsyncScriptAnchor* next = anchor->m_nextDeferred;
			if (!anchor->ReleaseOn(L))
				PushDeferred(anchor);
			anchor = next;
		}
	}

	// Under the lock: the started ops not done yet (pending, or stopped and
	// not yet released).
	int32_t CountUnfinished() const
	{
		int32_t count = 0;
		for (const AsyncLuaOp* op = started; op; op = op->m_next)
			count += op->m_phase.load(std::memory_order_acquire) != kDone;
		return count;
	}
	void Link(AsyncLuaOp* op)
	{
		op->m_linked = true;
		op->m_prev = nullptr;
		op->m_next = started;
		if (op->m_next)
			op->m_next->m_prev = op;
		started = op;
	}
	void Unlink(AsyncLuaOp* op)
	{
		if (!op->m_linked)
			return;
		if (op->m_prev)
			op->m_prev->m_next = op->m_next;
		else
			started = op->m_next;
		if (op->m_next)
			op->m_next->m_prev = op->m_prev;
		op->m_next = op->m_prev = nullptr;
		op->m_linked = false;
	}
	// Lock-free: any worker.
	void PushDone(AsyncLuaOp* op)
	{
		AsyncLuaOp* head = done.load(std::memory_order_relaxed);
		do
			op->m_doneNext = head;
		while (!done.compare_exchange_weak(head, op, std::memory_order_release, std::memory_order_relaxed));
	}
	// Under the lock: the most recently done op. Ops done since the last
	// call come before the ones taken earlier, as popping the stack one by
	// one would give them; the stack is emptied with one exchange, so the
	// workers' pushes are not fought over op by op.
	AsyncLuaOp* PopDone()
	{
		if (AsyncLuaOp* batch = done.load(std::memory_order_relaxed) ? done.exchange(nullptr, std::memory_order_acquire)
																	 : nullptr) {
			AsyncLuaOp* last = batch;
			while (last->m_doneNext)
				last = last->m_doneNext;
			last->m_doneNext = taken.load(std::memory_order_relaxed);
			taken.store(batch, std::memory_order_relaxed);
		}
		AsyncLuaOp* op = taken.load(std::memory_order_relaxed);
		if (op)
			taken.store(op->m_doneNext, std::memory_order_relaxed);
		return op;
	}
	// Claims a pending op with that id for Stop; null when none is pending.
	AsyncLuaOp* ClaimPending(int32_t id) const
	{
		for (AsyncLuaOp* op = started; op; op = op->m_next) {
			uint8_t phase = kPending;
			if (op->m_id == id && op->m_phase.compare_exchange_strong(phase, kStopped))
				return op;
		}
		return nullptr;
	}
};

static AsyncOpLists s_ops;

// The op whose Done is releasing it on this thread.
static thread_local const AsyncLuaOp* t_releasingInDone;

// --- The base ------------------------------------------------------------------

AsyncLuaOp::AsyncLuaOp()
{
	uint32_t id = s_ops.nextId.fetch_add(1);
	if (id == 0) // the counter wrapped: 0 is never an id
		id = s_ops.nextId.fetch_add(1);
	m_id = int32_t(id);
}

AsyncLuaOp::~AsyncLuaOp() = default;

int AsyncLuaOp::ReadParams(lua_State*) { return 0; }
bool AsyncLuaOp::Start() { return true; }
void AsyncLuaOp::Execute() {}
int AsyncLuaOp::PushResults(lua_State*) { return 0; }
void AsyncLuaOp::Cancel() {}

void AsyncLuaOp::Release()
{
	// A dispatched op has left the lists: unless a shutdown waits for the
	// last pending op, nobody needs to hear of its release. (Only the thread
	// releasing an op changes its m_linked once it is done or stopped.)
	if (!m_linked && !s_ops.shuttingDown.load(std::memory_order_acquire)) {
		delete this;
		return;
	}
	std::lock_guard guard(s_ops.lock);
	s_ops.Unlink(this);
	if (s_ops.shuttingDown.load(std::memory_order_relaxed) && s_ops.CountUnfinished() == 0) {
		s_ops.allReleased = true;
		s_ops.released.notify_all();
	}
	delete this;
}

bool AsyncLuaOp::Done()
{
	// Stop claims only pending ops, under the lock, so an op is either
	// stopped or done here, never both; an op marked stopped by a direct
	// Stop counts as stopped.
	uint8_t phase = m_phase.load(std::memory_order_acquire);
	while (phase != AsyncOpLists::kStopped && !IsStopped()) {
		if (m_phase.compare_exchange_weak(phase, AsyncOpLists::kDone, std::memory_order_acq_rel)) {
			s_ops.PushDone(this);
			return false;
		}
	}
	t_releasingInDone = this;
	Release();
	t_releasingInDone = nullptr;
	return true;
}

void AsyncLuaOp::Stop()
{
	m_stopped.store(true, std::memory_order_release);
	Cancel();
}

bool AsyncLuaOp::ReleasedByOwnDone() const { return t_releasingInDone == this; }

// --- Start, dispatch, stop -----------------------------------------------------

namespace {

// Releases an op that no list holds yet when a script error unwinds the
// starter (an invalid option word raises from ReadParams).
struct ReleaseOnUnwind {
	AsyncLuaOp* op;
	~ReleaseOnUnwind()
	{
		if (op)
			op->Release();
	}
};

// The most recently done op, out of the lists; null when none is done.
AsyncLuaOp* TakeDoneAsyncOp()
{
	std::lock_guard lock(s_ops.lock);
	AsyncLuaOp* op = s_ops.PopDone();
	if (op)
		s_ops.Unlink(op);
	return op;
}

void PrintDispatchError(lua_State* L);

// The dispatch runs inside one protected call that goes from op to op, so
// that neither a failing push of the results (memory) nor the script
// unwinds the game thread's tick; each AsyncOpDone gets a protected call of
// its own. An op is released before its call. A failing push ends the
// batch: the caller releases the op, prints the error and starts another.
struct DispatchBatch {
	AsyncLuaOp* op = nullptr; // taken and not yet released
};

int DispatchDoneProtected(lua_State* L)
{
	auto* batch = static_cast<DispatchBatch*>(lua_touserdata(L, 1));
	lua_settop(L, 0);
	luaL_checkstack(L, LUA_MINSTACK + 2, nullptr);
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	lua_pushliteral(L, "AsyncOpDone");
	while (AsyncLuaOp* op = TakeDoneAsyncOp()) {
		batch->op = op;
		lua_pushvalue(L, 2);
		lua_gettable(L, 1);
		lua_pushinteger(L, op->Id());
		const int n = op->PushResults(L);
		batch->op = nullptr;
		op->Release();
		if (lua_pcall(L, n + 1, 0, 0) != LUA_OK)
			PrintDispatchError(L);
		lua_settop(L, 2);
	}
	return 0;
}

void PrintDispatchError(lua_State* L)
{
	const int type = lua_type(L, -1);
	const char* message = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : "unknown";
	char line[1024];
	snprintf(line, sizeof line, "AsyncOpDone error: %s", message);
	ConsolePrintAndLog(line);
}

void DispatchTick(lua_State* L, int) { ProcessDoneAsyncOps(L); }
CallbackRegistration<TickCallback> s_dispatchRegistration(TickCallbacks, "asyncLuaOp", DispatchTick);

} // namespace

int StartAsyncLuaOp(lua_State* L, AsyncLuaOp* op, bool sync)
{
	ReleaseOnUnwind guard{op};
	int n = op->ReadParams(L);
	if (n != 0)
		return n;
	if (sync) {
		op->Execute();
		return op->PushResults(L);
	}
	guard.op = nullptr;
	op->m_stopped.store(false, std::memory_order_relaxed);
	op->m_phase.store(AsyncOpLists::kPending, std::memory_order_relaxed);
	const int32_t id = op->m_id;
	bool accepted;
	{
		std::lock_guard lock(s_ops.lock);
		accepted = !s_ops.shuttingDown;
		if (accepted)
			s_ops.Link(op);
	}
	// Once started the op may be done (never released: only the dispatch on
	// this thread releases an op that was not stopped).
	if (accepted && op->Start()) {
		lua_pushinteger(L, id);
		return 1;
	}
	op->Release();
	lua_pushstring(L, kAsyncCannotStart);
	return 1;
}

void DeferAnchorRelease(AsyncScriptAnchor* anchor) { s_ops.PushDeferred(anchor); }

void ProcessDoneAsyncOps(lua_State* L)
{
	if (s_ops.deferred.load(std::memory_order_relaxed)) [[unlikely]]
		s_ops.ReleaseDeferred(L);
	// Most ticks find nothing done: they look without taking the lock.
	while (s_ops.taken.load(std::memory_order_relaxed) || s_ops.done.load(std::memory_order_relaxed)) {
		const int top = lua_gettop(L);
		DispatchBatch batch;
		lua_pushcfunction(L, DispatchDoneProtected);
		lua_pushlightuserdata(L, &batch);
		const int status = lua_pcall(L, 1, 0, 0);
		if (batch.op)
			batch.op->Release();
		if (status != LUA_OK)
			PrintDispatchError(L);
		lua_settop(L, top);
		if (status == LUA_OK)
			return; // the batch ended with nothing left done
	}
}

bool StopAsyncLuaOp(int32_t id)
{
	std::lock_guard lock(s_ops.lock);
	AsyncLuaOp* op = s_ops.ClaimPending(id);
	if (!op)
		return false;
	// Under the lock: Done then either sees the mark and releases the op
	// itself, or has already moved it to the done list, where it is found no
	// more. Outside it, a worker could free the op between the two.
	op->Stop();
	return true;
}

void ShutdownAsyncLuaOps(lua_State* L)
{
	{
		std::lock_guard lock(s_ops.lock);
		if (s_ops.CountUnfinished() == 0)
			return;
		s_ops.shuttingDown = true;
		s_ops.allReleased = false;
	}
	const uint64_t start = MOR::GetPreciseTicks(1000);
	for (;;) {
		const int64_t left = 1000 - int64_t(MOR::GetPreciseTicks(1000) - start);
		if (left <= 0)
			return; // what is still pending is abandoned
		FrameCallbacks.Fire(L, int(MOR::GetPreciseTicks(1000)));
		ProcessDoneAsyncOps(L);
		std::unique_lock lock(s_ops.lock);
		if (s_ops.released.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(left, 100)),
									[] { return s_ops.allReleased; }))
			return;
	}
}

void ResumeAsyncLuaOps()
{
	std::lock_guard lock(s_ops.lock);
	s_ops.shuttingDown = false;
	s_ops.allReleased = false;
}

uint32_t NextAsyncLuaOpId() { return s_ops.nextId.load(); }
void SetNextAsyncLuaOpId(uint32_t id) { s_ops.nextId.store(id); }

void WaitForMapTasks()
{
	while (g_MapTasksInFlight.load() > 0)
		MOR::GameTasks.RunOne();
}

// --- Thread operations ---------------------------------------------------------

bool AsyncThreadOp::Start()
{
	const uint32_t stack = std::max(uint32_t(std::max(GetStackSize(), 0)), kMinStackSize);
	uint32_t id = 0;
	return MOR::CreateThread(&m_thread, stack, ThreadMain, this, &id);
}

void AsyncThreadOp::Release()
{
	if (m_thread) {
		// On its own thread the wait could only time out.
		uint32_t exitCode;
		if (!ReleasedByOwnDone())
			platform::JoinThread(m_thread, 1000, &exitCode);
		platform::CloseThread(m_thread);
		m_thread = nullptr;
	}
	AsyncLuaOp::Release();
}

static void ReportThreadOpCrash()
{
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("An async operation has crashed!");
}

uint32_t AsyncThreadOp::ThreadMain(void* op)
{
	MOR::SetThreadName(static_cast<AsyncThreadOp*>(op)->GetThreadName(), platform::CurrentThreadId());
	MOR::CallWithCrashGuard(RunGuarded, op, ReportThreadOpCrash);
	return 0;
}

int32_t AsyncThreadOp::RunGuarded(void* p)
{
	auto* op = static_cast<AsyncThreadOp*>(p);
	if (!op->IsStopped())
		op->Execute();
	op->Done(); // the op may be gone from here on
	return 0;
}

// --- Message operations --------------------------------------------------------

namespace {

// Ops waiting for an engine message, by message id. The lock is re-entrant:
// a stopped op's Done, called during a walk, releases the op.
struct MsgOpRegistry {
	std::recursive_mutex lock;
	std::unordered_map<uint32_t, std::vector<IMsgLuaAsyncOp*>> ops;
};

MsgOpRegistry& MsgOps()
{
	static MsgOpRegistry registry;
	return registry;
}

} // namespace

int IMsgLuaAsyncOp::ReadParams(lua_State*)
{
	MsgOpRegistry& registry = MsgOps();
	std::lock_guard lock(registry.lock);
	registry.ops[m_message.m_id].push_back(this);
	return 0;
}

void IMsgLuaAsyncOp::Release()
{
	{
		MsgOpRegistry& registry = MsgOps();
		std::lock_guard lock(registry.lock);
		const auto entry = registry.ops.find(m_message.m_id);
		if (entry != registry.ops.end()) {
			std::vector<IMsgLuaAsyncOp*>& filed = entry->second;
			filed.erase(std::remove(filed.begin(), filed.end(), this), filed.end());
		}
	}
	AsyncLuaOp::Release();
}

void CompleteMsgLuaAsyncOps(MOR::StrID message)
{
	MsgOpRegistry& registry = MsgOps();
	std::lock_guard lock(registry.lock);
	const auto entry = registry.ops.find(message.m_id);
	if (entry == registry.ops.end())
		return;
	std::vector<IMsgLuaAsyncOp*>& filed = entry->second;
	for (size_t i = filed.size(); i-- > 0;) {
		IMsgLuaAsyncOp* op = filed[i];
		if (!op->IsComplete())
			continue;
		filed.erase(filed.begin() + ptrdiff_t(i));
		op->Done();
	}
}

// --- Script functions ----------------------------------------------------------

namespace {

struct StarterRow {
	const char* name;
	lua_CFunction starter;
};
// Constant-initialised: rows are filed from static initialisers.
StarterRow s_starters[kAsyncStarterRows];

int l_AsyncOpsProcess(lua_State* L)
{
	ProcessDoneAsyncOps(L);
	return 0;
}

int l_AsyncOpStop(lua_State* L)
{
	if (!lua_isnumber(L, 1)) {
		LuaReportArgError(L, "VEX::l_AsyncOpStop", "lua_isnumber(L, 1)", 1);
		lua_pushstring(L, "number expected!");
		return 1;
	}
	const lua_Integer id = lua_tointegerx(L, 1, nullptr);
	lua_pushboolean(L, StopAsyncLuaOp(int32_t(uint32_t(uint64_t(id)))));
	return 1;
}

} // namespace

AsyncStarterRow::AsyncStarterRow(int row, const char* name, lua_CFunction starter)
{
	if (row < 0 || row >= kAsyncStarterRows || s_starters[row].name) {
		MOR::LogDebug.PrintError("async: row %d (%s) is out of range or taken; the starter is left out", row, name);
		return;
	}
	s_starters[row] = {name, starter};
}

void RegisterAsyncLuaOps(lua_State* L)
{
	LuaGetGlobalTable(L, "async");
	for (const StarterRow& row : s_starters) {
		if (!row.name)
			continue; // its module is not in this build
		lua_pushcfunction(L, row.starter);
		lua_setfield(L, -2, row.name);
	}
	lua_pop(L, 1);
	lua_register(L, "AsyncOpsProcess", l_AsyncOpsProcess);
	lua_register(L, "AsyncOpStop", l_AsyncOpStop);
}

} // namespace VEX
