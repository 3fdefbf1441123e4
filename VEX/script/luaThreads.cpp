#include "VEX/script/luaThreads.h"

#include <algorithm>

#include "VEX/script/luaError.h"
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaState.h"
#include "lua/luaCore.h"
#include "lua/luaThreadState.h"

namespace VEX {

using namespace EThreadFlags;

static const char* const ErrNotInThread = "Not in a thread or within a pcall";
static const char* const ErrSleepParam = "Sleep called with invalid param";
static const char* const ErrDeletingCurrent = "Current thread is being deleted";
static const char* const ErrCannotDeleteCurrent = "Current thread cannot be deleted";
// More values than ArgCount can carry to a resume.
static const char* const ErrTooManyArguments = "too many arguments";

ThreadScheduler RealTimeScheduler{{}, 0, RealTimeThread, 0, {}};
ThreadScheduler GameTimeScheduler{{}, 0, GameTimeThread | Persist | MapThread, 0, {}};

static ThreadHeader* s_current;

// The tables the thread functions share, by registry reference.
static int s_registerRef = LUA_NOREF;     // ThreadsRegister
static int s_msgToThreadsRef = LUA_NOREF; // ThreadsMessageToThreads
static int s_threadToMsgRef = LUA_NOREF;  // ThreadsThreadToMessage
// Every thread that is alive or linked into a bucket, so the collector never
// frees a thread the buckets point at, whatever scripts do to ThreadsRegister.
static int s_anchorRef = LUA_NOREF;

ThreadHeader* GetCurrentScriptThread() { return s_current; }

lua_State* GetCurrentScriptState() { return s_current ? s_current->State() : GetMainLuaState(); }

static int32_t AddTime(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
static int32_t SubTime(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
static int32_t Low32(lua_Integer value) { return int32_t(uint32_t(uint64_t(value))); }

static ThreadScheduler* SchedulerOf(const ThreadHeader* thread)
{
	if (thread->flags & GameTimeThread)
		return &GameTimeScheduler;
	if (thread->flags & RealTimeThread)
		return &RealTimeScheduler;
	return nullptr;
}

// --- Buckets ---------------------------------------------------------------------

void ThreadScheduler::Append(ThreadHeader* thread)
{
	const int32_t bucket = thread->wakeTime & (kBuckets - 1);
	thread->next = nullptr;
	if (m_buckets[bucket])
		m_tails[bucket]->next = thread;
	else
		m_buckets[bucket] = thread;
	m_tails[bucket] = thread;
}

void ThreadScheduler::PushFront(ThreadHeader* thread)
{
	const int32_t bucket = thread->wakeTime & (kBuckets - 1);
	thread->next = m_buckets[bucket];
	if (!thread->next)
		m_tails[bucket] = thread;
	m_buckets[bucket] = thread;
}

// Takes thread, which follows previous in the bucket (null: it is the
// first), out of the bucket.
[[gnu::always_inline]] static inline ThreadHeader* CutOut(ThreadScheduler& scheduler, int32_t bucket,
														  ThreadHeader* previous, ThreadHeader* thread)
{
	(previous ? previous->next : scheduler.m_buckets[bucket]) = thread->next;
	if (scheduler.m_tails[bucket] == thread)
		scheduler.m_tails[bucket] = previous;
	thread->next = nullptr;
	++scheduler.m_removals;
	return thread;
}

// Takes out the first thread of the bucket that the test picks.
template <class Test>
static ThreadHeader* TakeFirst(ThreadScheduler& scheduler, int32_t bucket, Test test)
{
	ThreadHeader* previous = nullptr;
	for (ThreadHeader* thread = scheduler.m_buckets[bucket]; thread; previous = thread, thread = thread->next) {
		if (test(thread))
			return CutOut(scheduler, bucket, previous, thread);
	}
	return nullptr;
}

static bool RemoveFrom(ThreadScheduler& scheduler, ThreadHeader* thread)
{
	const int32_t bucket = thread->wakeTime & (ThreadScheduler::kBuckets - 1);
	return TakeFirst(scheduler, bucket, [thread](ThreadHeader* t) { return t == thread; }) != nullptr;
}

void ThreadScheduler::Unlink(ThreadHeader* thread)
{
	// A script may change a thread's clock flags while it is linked: the
	// other scheduler is searched too, so no list keeps a stale link.
	if (!RemoveFrom(*this, thread))
		RemoveFrom(this == &RealTimeScheduler ? GameTimeScheduler : RealTimeScheduler, thread);
}

// The first thread of the current bucket due now, taken out of the bucket.
static ThreadHeader* TakeDue(ThreadScheduler& scheduler)
{
	const int32_t now = scheduler.m_time.load(std::memory_order_relaxed);
	const int32_t bucket = now & (ThreadScheduler::kBuckets - 1);
	// Usually the first thread is due: a bucket holds one time unless
	// sleeps span the whole ring.
	ThreadHeader* first = scheduler.m_buckets[bucket];
	if (first && first->wakeTime == now)
		return CutOut(scheduler, bucket, nullptr, first);
	return TakeFirst(scheduler, bucket, [now](ThreadHeader* t) { return t->wakeTime == now; });
}

// --- The shared tables -------------------------------------------------------------

// Pushes the table under ref; false (nothing pushed) when there is none.
static bool PushTable(lua_State* L, int ref)
{
	if (ref == LUA_NOREF)
		return false;
	lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
	if (lua_type(L, -1) == LUA_TTABLE)
		return true;
	lua_pop(L, 1);
	return false;
}

// table[thread] = the value on top, which is popped.
static void SetByThread(lua_State* L, int ref, lua_State* thread)
{
	if (!PushTable(L, ref)) {
		lua_pop(L, 1);
		return;
	}
	LuaPushThreadOf(L, thread);
	lua_pushvalue(L, -3);
	lua_rawset(L, -3);
	lua_pop(L, 2);
}

static void SetByThread(lua_State* L, int ref, lua_State* thread, bool value)
{
	if (value)
		lua_pushboolean(L, 1);
	else
		lua_pushnil(L);
	SetByThread(L, ref, thread);
}

// Takes the thread out of ThreadsThreadToMessage and out of its message's
// array in ThreadsMessageToThreads, keeping the order of the others.
static void LeaveMessageWait(lua_State* L, lua_State* thread)
{
	if (!lua_checkstack(L, 6) || !PushTable(L, s_threadToMsgRef))
		return;
	const int base = lua_gettop(L);
	LuaPushThreadOf(L, thread);
	lua_rawget(L, base); // the message
	LuaPushThreadOf(L, thread);
	lua_pushnil(L);
	lua_rawset(L, base);
	if (!lua_isnil(L, -1) && PushTable(L, s_msgToThreadsRef)) {
		lua_pushvalue(L, base + 1);
		lua_rawget(L, -2);
		if (lua_type(L, -1) == LUA_TTABLE) {
			const int array = lua_gettop(L);
			const lua_Integer n = lua_Integer(lua_rawlen(L, array));
			lua_Integer at = 1;
			for (; at <= n; ++at) {
				lua_rawgeti(L, array, at);
				const bool found = lua_tothread(L, -1) == thread;
				lua_pop(L, 1);
				if (found)
					break;
			}
			if (at <= n) {
				for (; at < n; ++at) {
					lua_rawgeti(L, array, at + 1);
					lua_rawseti(L, array, at);
				}
				lua_pushnil(L);
				lua_rawseti(L, array, n);
				if (n == 1) {
					lua_pushvalue(L, base + 1);
					lua_pushnil(L);
					lua_rawset(L, array - 1);
				}
			}
		}
	}
	lua_settop(L, base - 1);
}

// --- Scheduling ---------------------------------------------------------------------

int32_t ThreadScheduler::Unschedule(lua_State* L, ThreadHeader* thread)
{
	if (thread->flags & WaitingMsg) {
		thread->flags &= ~WaitingMsg;
		LeaveMessageWait(L, thread->State());
	}
	if (!(thread->flags & Scheduled))
		return -1;
	thread->flags &= ~Scheduled;
	Unlink(thread);
	return SubTime(thread->wakeTime, m_time);
}

// Links the thread due delay ms from now.
static void PutInBucket(ThreadScheduler& scheduler, ThreadHeader* thread, int32_t delay)
{
	thread->flags |= Scheduled;
	thread->wakeTime = AddTime(scheduler.m_time, delay);
	scheduler.Append(thread);
}

[[gnu::noinline]] static int32_t Reschedule(lua_State* L, ThreadScheduler& scheduler, ThreadHeader* thread,
											int32_t delay)
{
	const int32_t left = scheduler.Unschedule(L, thread);
	if (!(thread->flags & Alive)) // alive threads are anchored already
		SetByThread(L, s_anchorRef, thread->State(), true);
	PutInBucket(scheduler, thread, delay);
	return left;
}

// ScheduleThread, inline for Sleep.
[[gnu::always_inline]] static inline int32_t Schedule(lua_State* L, ThreadHeader* thread, int32_t delay)
{
	ThreadScheduler* scheduler = SchedulerOf(thread);
	if (!scheduler)
		return -1;
	// The usual sleep, of an anchored thread that waits for nothing else,
	// makes no call.
	if ((thread->flags & (Alive | Scheduled | WaitingMsg)) != Alive)
		return Reschedule(L, *scheduler, thread, delay);
	PutInBucket(*scheduler, thread, delay);
	return -1;
}

int32_t ScheduleThread(lua_State* L, ThreadHeader* thread, int32_t delay) { return Schedule(L, thread, delay); }

ThreadHeader* ThreadScheduler::NewThread(lua_State* L, int nargs)
{
	lua_State* thread = lua_newthread(L);
	if (m_debugHook) {
		lua_getglobal(L, "ThreadDebugHook");
		lua_pushvalue(L, -2);
		if (lua_pcall(L, 1, 0, 0) != LUA_OK)
			lua_pop(L, 1);
	}
	ThreadHeader* header = ThreadHeader::Of(thread);
	header->next = nullptr;
	header->wakeTime = m_time;
	header->flags = nargs | m_threadFlags;
	lua_insert(L, -(nargs + 2));
	lua_xmove(L, thread, nargs + 1);
	return header;
}

// Ends the thread: it leaves the scheduler and the tables and its stack is
// emptied. A thread that is running (it deletes itself) or resuming another
// is emptied by whoever resumed it, once it yields.
static void EndThread(lua_State* L, ThreadHeader* header)
{
	lua_State* thread = header->State();
	if (ThreadScheduler* scheduler = SchedulerOf(header))
		scheduler->Unschedule(L, header);
	header->flags &= ~Alive;
	lua_sethook(thread, nullptr, 0, 0);
	SetByThread(L, s_registerRef, thread, false);
	SetByThread(L, s_anchorRef, thread, false);
	if (thread != L && !LuaIsThreadActive(thread))
		ResetScriptThread(thread);
}

// ThreadErrorHandler(thread, error) while the thread's stack is intact; its
// own errors are dropped. Scripts without the handler get the error logged
// as a script error with the thread's stack, rather than lost.
static void CallThreadErrorHandler(lua_State* L, lua_State* thread)
{
	if (lua_getglobal(L, "ThreadErrorHandler") != LUA_TFUNCTION) {
		lua_pop(L, 1);
		const int type = lua_type(thread, -1);
		const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(thread, -1) : luaL_typename(thread, -1);
		LuaReportError(thread, text, 0);
		lua_pop(thread, 1);
		return;
	}
	LuaPushThreadOf(L, thread);
	lua_xmove(thread, L, 1);
	if (lua_pcall(L, 2, 0, 0) != LUA_OK)
		lua_pop(L, 1);
}

// Resumes a thread taken from a bucket or just created. It stays on L's
// stack meanwhile, so the collector keeps it whatever the thread does.
static int Resume(lua_State* L, ThreadHeader* header, int nargs, bool& endedMeanwhile)
{
	lua_State* thread = header->State();
	LuaPushThreadOf(L, thread);
	const bool wasAlive = header->flags & Alive;
	const int status = lua_resume(thread, L, nargs);
	endedMeanwhile = wasAlive && !(header->flags & Alive);
	return status;
}


// Walks ahead of an advance along the threads it will resume, so that a
// thread's memory is asked for several wakes before it runs and its loads
// overlap the resumes in between instead of following one another down the
// bucket's list: its header and state kDistance wakes ahead, then its frame
// and stack, read from the state, kDistance / 2 wakes ahead, and the frame
// that its frame returns to kDistance / 4 wakes ahead. It follows the
// links of the current bucket and then of the buckets after it, up to the
// target, and starts again from the current bucket's first thread whenever
// a thread it may have passed was taken out of a bucket by anyone but the
// advance.
namespace {
class ReadAhead {
public:
	static constexpr int kDistance = 8;

	// After the advance took a thread out of the current bucket.
	void Taken(ThreadScheduler& scheduler, int32_t target)
	{
		const bool othersRemoved = scheduler.m_removals != m_removals + 1;
		m_removals = scheduler.m_removals;
		ThreadHeader* next = nullptr;
		if (!othersRemoved && m_lead == kDistance && (next = m_walked[(m_count - 1) & (kDistance - 1)]->next)) {
			// At full distance with the next thread in the same bucket: one
			// step keeps the distance.
			--m_lead;
			Step(next);
		} else if (!Walk(scheduler, target, othersRemoved)) {
			return;
		}
		if (m_lead >= kDistance / 2)
			LuaPrefetchThread(m_walked[(m_count - 1 - (m_lead - kDistance / 2)) & (kDistance - 1)]->State());
		if (m_lead >= kDistance / 4)
			LuaPrefetchThreadCaller(m_walked[(m_count - 1 - (m_lead - kDistance / 4)) & (kDistance - 1)]->State());
	}

private:
	// The general step: starts again from the current bucket's first thread
	// when the walk fell behind or may have passed a removed thread, and
	// takes two steps while behind, so the distance builds up. False when
	// the current bucket is empty.
	bool Walk(ThreadScheduler& scheduler, int32_t target, bool othersRemoved)
	{
		if (othersRemoved || --m_lead <= 0) {
			m_lead = 0;
			m_time = scheduler.m_time;
			ThreadHeader* first = scheduler.m_buckets[m_time & (ThreadScheduler::kBuckets - 1)];
			if (!first)
				return false;
			Step(first);
		}
		for (int steps = m_lead < kDistance ? 2 : 1; steps > 0 && m_lead < kDistance; --steps) {
			ThreadHeader* next = m_walked[(m_count - 1) & (kDistance - 1)]->next;
			for (int scanned = 0; !next && scanned < 2 && m_time != target; ++scanned) {
				m_time = int32_t(uint32_t(m_time) + 1);
				next = scheduler.m_buckets[m_time & (ThreadScheduler::kBuckets - 1)];
			}
			if (!next)
				break;
			Step(next);
		}
		return true;
	}

	void Step(ThreadHeader* header)
	{
		m_walked[m_count++ & (kDistance - 1)] = header;
		++m_lead;
		const char* at = reinterpret_cast<const char*>(header);
		for (int line = 0; line < 4; ++line)
			__builtin_prefetch(at + 64 * line);
	}

	ThreadHeader* m_walked[kDistance]; // the last threads walked, linked m_lead places after the last one taken
	uint32_t m_count = 0;              // of threads walked
	int m_lead = 0;
	int32_t m_time = 0;                // the bucket time of the last thread walked
	uint32_t m_removals = 0;
};
} // namespace

// How far on the clock, wrapping, the soonest linked thread falls due after
// now; limit when none does before it.
static uint32_t NextWake(const ThreadScheduler& scheduler, int32_t now, uint32_t limit)
{
	uint32_t soonest = limit;
	for (const ThreadHeader* first : scheduler.m_buckets)
		for (const ThreadHeader* thread = first; thread; thread = thread->next)
			soonest = std::min(soonest, uint32_t(thread->wakeTime) - uint32_t(now));
	return soonest;
}

void ThreadScheduler::Advance(lua_State* L, int32_t target)
{
	ThreadHeader* const previous = s_current;
	if (!lua_checkstack(L, 8))
		return;
	ReadAhead ahead;
	for (;;) {
		ThreadHeader* header = TakeDue(*this);
		if (!header) {
			const int32_t now = m_time.load(std::memory_order_relaxed);
			if (now == target)
				break;
			// The clock steps through the buckets; an advance longer than
			// their ring (up to a whole turn of the clock) moves straight
			// to the next wake time instead, or to the target.
			const uint32_t left = uint32_t(target) - uint32_t(now);
			const uint32_t step = left <= uint32_t(kBuckets) ? 1 : std::max(NextWake(*this, now, left), 1u);
			m_time.store(AddTime(now, int32_t(step)), std::memory_order_relaxed);
			continue;
		}
		// Threads due together are resumed one after the other, in no order
		// of memory: the read-ahead asks for the memory of those to come.
		ahead.Taken(*this, target);
		const int32_t flags = header->flags;
		header->flags &= ~(ArgCount | Scheduled | WaitingWakeup);
		if (flags & WaitingMsg)
			Unschedule(L, header); // the message wait timed out
		lua_State* thread = header->State();
		if (!LuaCanResume(thread))
			continue; // a running thread puts itself where it waits
		s_current = header;
		bool ended;
		const int status = Resume(L, header, flags & ArgCount, ended);
		if (status == LUA_YIELD) {
			const int values = LuaStackCount(thread);
			if (ended) {
				ResetScriptThread(thread);
			} else if (values > 0) { // InterruptAdvance: it runs first at the next advance
				lua_pop(thread, values);
				header->flags |= Scheduled;
				PushFront(header);
				LuaPopOne(L);
				break;
			}
		} else {
			if (status != LUA_OK) {
				s_current = previous;
				CallThreadErrorHandler(L, thread);
			}
			EndThread(L, header);
		}
		LuaPopOne(L);
	}
	s_current = previous;
}

void ClearScriptThreads()
{
	for (ThreadScheduler* scheduler : {&RealTimeScheduler, &GameTimeScheduler}) {
		for (int32_t i = 0; i < ThreadScheduler::kBuckets; ++i)
			scheduler->m_buckets[i] = scheduler->m_tails[i] = nullptr;
	}
	s_current = nullptr;
	s_registerRef = s_msgToThreadsRef = s_threadToMsgRef = s_anchorRef = LUA_NOREF;
}

// --- Script functions ----------------------------------------------------------------

// The header of a thread argument; null for anything else, and for the main
// thread, whose header stays zero because new threads copy it.
static ThreadHeader* ThreadArg(lua_State* L, int index)
{
	lua_State* thread = lua_tothread(L, index);
	return thread && !LuaIsMainThread(thread) ? ThreadHeader::Of(thread) : nullptr;
}

// The argument as a clock time: the low 32 bits of its integer value, 0 when
// it has none.
static int32_t TimeArg(lua_State* L, int index)
{
	int isNumber;
	const lua_Integer value = lua_tointegerx(L, index, &isNumber);
	return isNumber ? Low32(value) : 0;
}

static int NotInThread(lua_State* L) { return luaL_error(L, "%s", ErrNotInThread); }

// Pushes onto a woken thread's stack what its wait returns: true, or the
// time that was left of its timeout, then L's values first..last; sets
// ArgCount to their number.
static void PassWakeValues(lua_State* L, ThreadHeader* header, int32_t left, int first, int last)
{
	lua_State* thread = header->State();
	const int count = 1 + (last >= first ? last - first + 1 : 0);
	if (!lua_checkstack(thread, count))
		return;
	if (left == -1)
		lua_pushboolean(thread, 1);
	else
		lua_pushinteger(thread, left);
	for (int i = first; i <= last; ++i) {
		lua_pushvalue(L, i);
		lua_xmove(L, thread, 1);
	}
	header->flags = (header->flags & ~ArgCount) | count;
}

static bool TooManyArguments(lua_State* L, int count)
{
	if (count <= ArgCount)
		return false;
	LuaReportError(L, ErrTooManyArguments, 1);
	return true;
}

static int l_RealTime(lua_State* L)
{
	lua_pushinteger(L, RealTimeScheduler.m_time);
	return 1;
}

static int l_GameTime(lua_State* L)
{
	lua_pushinteger(L, GameTimeScheduler.m_time);
	return 1;
}

static int l_now(lua_State* L)
{
	const bool game = s_current && (s_current->flags & GameTimeThread);
	lua_pushinteger(L, game ? GameTimeScheduler.m_time : RealTimeScheduler.m_time);
	return 1;
}

static int l_ResetGameTime(lua_State* L)
{
	GameTimeScheduler.m_time = TimeArg(L, 1);
	return 0;
}

static int l_AdvanceRealTime(lua_State* L)
{
	RealTimeScheduler.Advance(L, TimeArg(L, 1));
	return 0;
}

static int l_AdvanceGameTime(lua_State* L)
{
	GameTimeScheduler.Advance(L, TimeArg(L, 1));
	return 0;
}

static int CreateThread(lua_State* L, ThreadScheduler& scheduler, int32_t extraFlags)
{
	if (lua_type(L, 1) != LUA_TFUNCTION || TooManyArguments(L, lua_gettop(L) - 1))
		return 0;
	ThreadHeader* header = scheduler.NewThread(L, lua_gettop(L) - 1);
	header->flags |= extraFlags | Alive | Scheduled;
	SetByThread(L, s_registerRef, header->State(), true);
	SetByThread(L, s_anchorRef, header->State(), true);
	scheduler.Append(header);
	return 1;
}

static int l_CreateRealTimeThread(lua_State* L) { return CreateThread(L, RealTimeScheduler, 0); }
static int l_CreateMapRealTimeThread(lua_State* L) { return CreateThread(L, RealTimeScheduler, MapThread); }
static int l_CreateGameTimeThread(lua_State* L) { return CreateThread(L, GameTimeScheduler, 0); }

static int l_LaunchRealTimeThread(lua_State* L)
{
	const int nargs = lua_gettop(L) - 1;
	if (lua_type(L, 1) != LUA_TFUNCTION || TooManyArguments(L, nargs))
		return 0;
	ThreadHeader* header = RealTimeScheduler.NewThread(L, nargs);
	lua_State* thread = header->State();
	header->flags = (header->flags & ~ArgCount) | Alive;
	SetByThread(L, s_anchorRef, thread, true);
	ThreadHeader* const previous = s_current;
	s_current = header;
	bool ended;
	const int status = Resume(L, header, nargs, ended);
	lua_pop(L, 1);
	s_current = previous;
	if (status == LUA_YIELD && !ended) {
		lua_settop(thread, 0);
		SetByThread(L, s_registerRef, thread, true);
	} else {
		if (status != LUA_YIELD && status != LUA_OK)
			CallThreadErrorHandler(L, thread);
		EndThread(L, header);
	}
	return 1;
}

static int IsThreadOfClock(lua_State* L, int32_t clockFlag)
{
	const ThreadHeader* header = lua_gettop(L) == 0 ? s_current : ThreadArg(L, 1);
	lua_pushboolean(L, header && (header->flags & clockFlag));
	return 1;
}

static int l_IsRealTimeThread(lua_State* L) { return IsThreadOfClock(L, RealTimeThread); }
static int l_IsGameTimeThread(lua_State* L) { return IsThreadOfClock(L, GameTimeThread); }

static int l_CurrentThread(lua_State* L)
{
	if (!s_current)
		return 0;
	LuaPushThreadOf(L, s_current->State());
	return 1;
}

static int l_IsValidThread(lua_State* L)
{
	const ThreadHeader* header = ThreadArg(L, 1);
	if (!header || !(header->flags & Alive) || !(header->flags & (RealTimeThread | GameTimeThread)))
		return 0;
	lua_pushboolean(L, 1);
	return 1;
}

static int l_GetThreadStatus(lua_State* L)
{
	const ThreadHeader* header = ThreadArg(L, 1);
	if (!header || !(header->flags & (RealTimeThread | GameTimeThread)))
		return 0;
	if (header->flags & WaitingWakeup)
		lua_pushliteral(L, "WaitWakeup");
	else if (header->flags & WaitingMsg)
		lua_pushliteral(L, "WaitMsg");
	else if ((header->flags & Scheduled) || lua_tothread(L, 1) == L)
		lua_pushinteger(L, header->wakeTime);
	else
		return 0;
	return 1;
}

static int l_CanYield(lua_State* L)
{
	lua_pushboolean(L, lua_isyieldable(L));
	return 1;
}

// The waiting functions yield no values with nothing to destroy, so their
// yields jump (LuaAllowYieldJump). The stack is emptied first: a yield from
// native code takes the slot below its results for the function's, which the
// jump test reads.
static int Yield(lua_State* L)
{
	LuaEmptyStack(L);
	return lua_yield(L, 0);
}

static int l_Sleep(lua_State* L)
{
	lua_Integer time; // read as TimeArg does, from a number only
	if (!LuaStackIntegerIfNumber(L, 1, time)) {
		LuaReportError(L, ErrSleepParam, 1);
		return 0;
	}
	if (!LuaIsYieldable(L))
		return NotInThread(L);
	const int32_t ms = Low32(time);
	if (ms < 0)
		return 0;
	Schedule(L, ThreadHeader::Of(L), ms);
	return Yield(L);
}

static int l_InterruptAdvance(lua_State* L)
{
	if (!lua_isyieldable(L))
		return NotInThread(L);
	lua_settop(L, 0);
	lua_pushboolean(L, 1);
	return lua_yield(L, 1);
}

static int l_DeleteThread(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TTHREAD)
		return 0;
	ThreadHeader* header = ThreadArg(L, 1);
	if (lua_tothread(L, 1) == L) {
		if (!lua_toboolean(L, 2))
			LuaReportError(L, ErrDeletingCurrent, 1);
		if (!lua_isyieldable(L)) {
			LuaReportError(L, ErrCannotDeleteCurrent, 1);
			return 0;
		}
	}
	if (!header || !(header->flags & Alive) || !SchedulerOf(header))
		return 0;
	EndThread(L, header);
	if (header == s_current && lua_isyieldable(L))
		return Yield(L);
	return 0;
}

static int l_WaitWakeup(lua_State* L)
{
	if (!lua_isyieldable(L))
		return NotInThread(L);
	ThreadHeader* self = ThreadHeader::Of(L);
	if (lua_type(L, 1) == LUA_TNUMBER) {
		const int32_t timeout = TimeArg(L, 1);
		if (timeout < 0)
			return 0;
		ScheduleThread(L, self, timeout);
	}
	self->flags |= WaitingWakeup;
	return Yield(L);
}

static int l_Wakeup(lua_State* L)
{
	ThreadHeader* header = ThreadArg(L, 1);
	if (!header || (header->flags & (Alive | WaitingWakeup)) != (Alive | WaitingWakeup) ||
		LuaIsThreadActive(header->State()) || TooManyArguments(L, lua_gettop(L)))
		return 0;
	header->flags &= ~WaitingWakeup;
	const int32_t left = ScheduleThread(L, header, 0);
	PassWakeValues(L, header, left, 2, lua_gettop(L));
	lua_pushboolean(L, 1);
	return 1;
}

static int l_WaitMsg(lua_State* L)
{
	if (!lua_isyieldable(L))
		return NotInThread(L);
	int32_t timeout = -1;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		timeout = TimeArg(L, 2);
		if (timeout < 0)
			return 0;
	}
	lua_settop(L, 1);
	if (!PushTable(L, s_msgToThreadsRef))
		return 0;
	lua_pushvalue(L, 1);
	lua_rawget(L, 2);
	if (lua_type(L, 3) == LUA_TTABLE) {
		lua_pushthread(L);
		lua_rawseti(L, 3, lua_Integer(lua_rawlen(L, 3)) + 1);
	} else {
		lua_pop(L, 1);
		lua_createtable(L, 2, 0);
		lua_pushthread(L);
		lua_rawseti(L, 3, 1);
		lua_pushvalue(L, 1);
		lua_pushvalue(L, 3);
		lua_rawset(L, 2);
	}
	lua_pushvalue(L, 1);
	SetByThread(L, s_threadToMsgRef, L);
	ThreadHeader* self = ThreadHeader::Of(L);
	if (timeout >= 0)
		ScheduleThread(L, self, timeout);
	self->flags |= WaitingMsg;
	return Yield(L);
}

static int l_MsgThreads(lua_State* L)
{
	const int last = lua_gettop(L);
	if (TooManyArguments(L, last) || !PushTable(L, s_msgToThreadsRef))
		return 0;
	const int table = last + 1;
	lua_pushvalue(L, 1);
	lua_rawget(L, table);
	if (lua_type(L, -1) != LUA_TTABLE)
		return 0;
	const int array = lua_gettop(L);
	lua_pushvalue(L, 1);
	lua_pushnil(L);
	lua_rawset(L, table);
	const lua_Integer n = lua_Integer(lua_rawlen(L, array));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, array, i);
		ThreadHeader* header = ThreadArg(L, -1);
		lua_pop(L, 1);
		if (!header || !(header->flags & WaitingMsg) || LuaIsThreadActive(header->State()))
			continue; // left there by a script: no wait to end
		header->flags &= ~WaitingMsg;
		const int32_t left = ScheduleThread(L, header, 0);
		SetByThread(L, s_threadToMsgRef, header->State(), false);
		PassWakeValues(L, header, left, 2, last);
	}
	return 0;
}

static int l_ThreadHasFlags(lua_State* L)
{
	const ThreadHeader* header = ThreadArg(L, 1);
	if (!header)
		return 0;
	const int32_t mask = TimeArg(L, 2);
	if ((header->flags & mask) != mask)
		return 0;
	lua_pushboolean(L, 1);
	return 1;
}

static int l_ThreadSetFlags(lua_State* L)
{
	ThreadHeader* header = ThreadArg(L, 1);
	int isNumber;
	const lua_Integer mask = lua_tointegerx(L, 2, &isNumber);
	if (header && isNumber)
		header->flags |= Low32(mask) & ~(ArgCount | Alive | Scheduled);
	return 0;
}

static int l_ThreadsEnableDebugHook(lua_State* L)
{
	RealTimeScheduler.m_debugHook = GameTimeScheduler.m_debugHook = lua_toboolean(L, 1);
	return 0;
}

static int l_ThreadProfilerData(lua_State*) { return 0; }

static int l_ThreadsSetThreadSource(lua_State* L)
{
	ThreadHeader* header = ThreadArg(L, 1);
	if (!header)
		return 0;
	lua_State* thread = header->State();
	if (lua_type(L, 2) != LUA_TSTRING) {
		header->flags &= ~HasSource;
		SetByThread(L, s_registerRef, thread, true);
		return 0;
	}
	const char* text = lua_tostring(L, 2);
	lua_Debug ar;
	if (lua_type(L, 3) == LUA_TSTRING) {
		lua_pushfstring(L, "%s %s", text, lua_tostring(L, 3));
	} else if (lua_type(L, 3) == LUA_TFUNCTION) {
		lua_pushvalue(L, 3);
		if (lua_getinfo(L, ">S", &ar) && ar.linedefined >= 0)
			lua_pushfstring(L, "%s %s(%d)", text, ar.short_src, ar.linedefined);
		else
			lua_pushvalue(L, 2);
	} else {
		lua_pushvalue(L, 2);
	}
	header->flags |= HasSource;
	SetByThread(L, s_registerRef, thread);
	return 0;
}

// --- Persistence ----------------------------------------------------------------------

static int32_t ClockOf(const ThreadHeader* header)
{
	return (header->flags & RealTimeThread) ? RealTimeScheduler.m_time : GameTimeScheduler.m_time;
}

// Appends thread, flags, [source], [time left] at list[n + 1 ...].
static void SaveThread(lua_State* L, int list, lua_Integer& n, ThreadHeader* header)
{
	lua_State* thread = header->State();
	LuaPushThreadOf(L, thread);
	lua_rawseti(L, list, ++n);
	lua_pushinteger(L, header->flags);
	lua_rawseti(L, list, ++n);
	if (header->flags & HasSource) {
		if (PushTable(L, s_registerRef)) {
			LuaPushThreadOf(L, thread);
			lua_rawget(L, -2);
			lua_remove(L, -2);
		} else {
			lua_pushnil(L);
		}
		lua_rawseti(L, list, ++n);
	}
	if (header->flags & Scheduled) {
		lua_pushinteger(L, SubTime(header->wakeTime, ClockOf(header)));
		lua_rawseti(L, list, ++n);
	}
}

static int l_ThreadsPersistSave(lua_State* L)
{
	lua_createtable(L, 1024, 0);
	const int list = lua_gettop(L);
	lua_Integer n = 0;
	for (int32_t i = 0; i < ThreadScheduler::kBuckets; ++i) {
		const int32_t game = AddTime(GameTimeScheduler.m_time, i) & (ThreadScheduler::kBuckets - 1);
		for (ThreadHeader* header = GameTimeScheduler.m_buckets[game]; header; header = header->next)
			SaveThread(L, list, n, header);
		const int32_t real = AddTime(RealTimeScheduler.m_time, i) & (ThreadScheduler::kBuckets - 1);
		for (ThreadHeader* header = RealTimeScheduler.m_buckets[real]; header; header = header->next) {
			if (header->flags & Persist)
				SaveThread(L, list, n, header);
		}
	}
	if (PushTable(L, s_registerRef)) {
		const int registry = lua_gettop(L);
		lua_pushnil(L);
		while (lua_next(L, registry)) {
			lua_pop(L, 1);
			ThreadHeader* header = ThreadArg(L, -1);
			if (header && (header->flags & Persist) && !(header->flags & Scheduled) &&
				(header->flags & (WaitingWakeup | WaitingMsg)))
				SaveThread(L, list, n, header);
		}
		lua_pop(L, 1);
	}
	return 1;
}

static int l_ThreadsPersistLoad(lua_State* L)
{
	const int list = lua_gettop(L);
	if (list == 0 || lua_type(L, list) != LUA_TTABLE)
		return 0;
	const lua_Integer n = lua_Integer(lua_rawlen(L, list));
	for (lua_Integer i = 1; i < n;) {
		lua_rawgeti(L, list, i++);
		ThreadHeader* header = ThreadArg(L, -1);
		lua_pop(L, 1);
		if (!header)
			continue;
		lua_State* thread = header->State();
		// A linked thread leaves its bucket before its flags are replaced.
		if (header->flags & Scheduled) {
			header->flags &= ~Scheduled;
			RealTimeScheduler.Unlink(header);
		}
		lua_rawgeti(L, list, i++);
		int isNumber;
		const int32_t flags = Low32(lua_tointegerx(L, -1, &isNumber));
		lua_pop(L, 1);
		if (!isNumber) {
			header->flags = 0;
			SetByThread(L, s_registerRef, thread, true);
			continue;
		}
		header->flags = flags & ~Scheduled;
		if (flags & HasSource)
			lua_rawgeti(L, list, i++);
		else
			lua_pushboolean(L, 1);
		SetByThread(L, s_registerRef, thread);
		if (flags & Alive)
			SetByThread(L, s_anchorRef, thread, true);
		if (flags & Scheduled) {
			lua_rawgeti(L, list, i++);
			const int32_t left = TimeArg(L, -1);
			lua_pop(L, 1);
			ThreadScheduler& scheduler = (flags & RealTimeThread) ? RealTimeScheduler : GameTimeScheduler;
			if (!(flags & Alive))
				SetByThread(L, s_anchorRef, thread, true);
			header->flags |= Scheduled;
			header->wakeTime = AddTime(left, scheduler.m_time);
			scheduler.Append(header);
		}
	}
	return 0;
}

// --- Registration -----------------------------------------------------------------------

static int NewGlobalTable(lua_State* L, const char* name)
{
	lua_newtable(L);
	lua_pushvalue(L, -1);
	lua_setglobal(L, name);
	lua_pushvalue(L, -1);
	return luaL_ref(L, LUA_REGISTRYINDEX);
}

void RegisterThreadFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"RealTime", l_RealTime},
		{"GameTime", l_GameTime},
		{"now", l_now},
		{"ResetGameTime", l_ResetGameTime},
		{"AdvanceRealTime", l_AdvanceRealTime},
		{"AdvanceGameTime", l_AdvanceGameTime},
		{"CreateRealTimeThread", l_CreateRealTimeThread},
		{"CreateMapRealTimeThread", l_CreateMapRealTimeThread},
		{"CreateGameTimeThread", l_CreateGameTimeThread},
		{"LaunchRealTimeThread", l_LaunchRealTimeThread},
		{"IsRealTimeThread", l_IsRealTimeThread},
		{"IsGameTimeThread", l_IsGameTimeThread},
		{"CurrentThread", l_CurrentThread},
		{"IsValidThread", l_IsValidThread},
		{"GetThreadStatus", l_GetThreadStatus},
		{"CanYield", l_CanYield},
		{"Sleep", l_Sleep},
		{"InterruptAdvance", l_InterruptAdvance},
		{"DeleteThread", l_DeleteThread},
		{"WaitWakeup", l_WaitWakeup},
		{"Wakeup", l_Wakeup},
		{"WaitMsg", l_WaitMsg},
		{"MsgThreads", l_MsgThreads},
		{"ThreadHasFlags", l_ThreadHasFlags},
		{"ThreadSetFlags", l_ThreadSetFlags},
		{"ThreadsEnableDebugHook", l_ThreadsEnableDebugHook},
		{"ThreadProfilerData", l_ThreadProfilerData},
		{"ThreadsSetThreadSource", l_ThreadsSetThreadSource},
		{"ThreadsPersistSave", l_ThreadsPersistSave},
		{"ThreadsPersistLoad", l_ThreadsPersistLoad},
	};
	const int top = lua_gettop(L);
	s_msgToThreadsRef = NewGlobalTable(L, "ThreadsMessageToThreads");
	s_threadToMsgRef = NewGlobalTable(L, "ThreadsThreadToMessage");
	s_registerRef = NewGlobalTable(L, "ThreadsRegister");
	lua_newtable(L);
	s_anchorRef = luaL_ref(L, LUA_REGISTRYINDEX);
	// Upvalues 1, 2, 3: ThreadsRegister, ThreadsMessageToThreads, ThreadsThreadToMessage.
	for (const luaL_Reg& function : functions) {
		lua_pushvalue(L, top + 3);
		lua_pushvalue(L, top + 1);
		lua_pushvalue(L, top + 2);
		lua_pushcclosure(L, function.func, 3);
		lua_setglobal(L, function.name);
	}
	lua_settop(L, top);
	for (lua_CFunction f : {l_Sleep, l_WaitWakeup, l_WaitMsg, l_InterruptAdvance, l_DeleteThread})
		LuaAllowYieldJump(f);
}

} // namespace VEX
