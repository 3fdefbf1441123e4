/*
 * Drives the real, game and animation clocks from the time passed to AdvanceTime. Each call limits
 * the elapsed time to one step, lets a script function advance the real clock, and passes on what
 * that clock actually moved. The animation and game clocks take this movement unless their pause
 * bits are set, game time being scaled by a factor in thousandths. Two accumulators compare game
 * time with real time and raise GameTimeBehindFlag when the ratio strays from the factor. The
 * script functions change the pause bits and the factor.
 */
#include "VEX/objects/geGameSession.h"

#include "MOR/core/appRegistry.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geRealm.h"
#include "lua.hpp"

#include <cmath>
#include <cstdlib>

namespace VEX {

LuaInt ThreadsMaxTimeStep("config.ThreadsMaxTimeStep", 20);
LuaInt ThreadsSkipTimeThreshold("config.ThreadsSkipTimeThreshold", 1000);
LuaInt LuaMaxAdvanceTimeAttempted("bt.LuaMaxAdvanceTimeAttempted", 0);
LuaInt SpeculativeAdvanceTime("bt.SpeculativeAdvanceTime", 400);
LuaBool GameTimeBehindDetect("bt.GameTimeBehindDetect", false);
LuaInt GameTimeBehindTimeTolerance("config.GameTimeBehindTimeTolerance", 2000);
LuaFloat GameTimeBehindErrorTolerance("config.GameTimeBehindErrorTolerance", 0.02f);
LuaBool GameTimeBehindFlag("bt.GameTimeBehindFlag", false);

GameSession* g_GameSession;
Realm* g_Realm;
std::atomic<int32_t> GameSession::s_count;

namespace {
// The behind test's accumulators: real and game ms since the last reset.
int32_t s_realAccumulated;
int32_t s_gameAccumulated;

void ResetBehindTest()
{
	s_realAccumulated = 0;
	s_gameAccumulated = 0;
	if (GameTimeBehindFlag.m_value)
		GameTimeBehindFlag.Set(false);
}

// Wrapping 32-bit arithmetic, as the clocks do.
int32_t Add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
// The difference stays right across the wrap: from 2147483647 to -2147483648 is 1.
int32_t Sub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
} // namespace

GameSession::GameSession() { ++s_count; }

GameSession::~GameSession() { --s_count; }

void GameSession::Shutdown() { UnloadRealm(); }

bool GameSession::SetRealm(Realm* realm)
{
	// A null realm leaves the current one in place and still returns true.
	if (realm)
		g_Realm = realm;
	return true;
}

bool GameSession::UnloadRealm()
{
	// Deleting null does nothing, so unloading twice is harmless.
	delete g_Realm;
	g_Realm = nullptr;
	return true;
}

void GameSession::AdvanceTime(int32_t now)
{
	const int32_t d = Sub(now, m_lastRealTime);
	s_realAccumulated = Add(s_realAccumulated, d);
	if (d < 0) { // the clock went back
		m_lastRealTime = now;
		return;
	}
	if (d > LuaMaxAdvanceTimeAttempted.m_value)
		LuaMaxAdvanceTimeAttempted.Set(d);
	const int32_t maxStep = int32_t(ThreadsMaxTimeStep.m_value);
	int32_t step = d;
	// With the defaults 20 and 1000, d = 50 runs a step of 20 and leaves 30 for later calls. With
	// d = 1500 the last time is first moved to now - 20, so the step of 20 ends at now and the
	// rest is dropped.
	if (d > maxStep) {
		if (d > ThreadsSkipTimeThreshold.m_value) {
			// Too far behind to catch up: drop the backlog to one step.
			m_lastRealTime = Sub(now, maxStep);
			if (!GameTimeBehindFlag.m_value)
				GameTimeBehindFlag.Set(true);
		}
		step = maxStep;
	} else {
		m_speculativeTime = Add(now, int32_t(SpeculativeAdvanceTime.m_value));
	}

	lua_State* L = GetCurrentScriptState();
	const int32_t realBefore = RealTime();
	// The script gets the new clock value, not the step.
	LuaCallGlobal(L, "AdvanceRealTime", int64_t(Add(realBefore, step)));
	// Measured rather than assumed equal to step, so the other clocks follow the real clock even
	// if the script moved it by another amount.
	const int32_t advanced = Sub(RealTime(), realBefore);
	m_lastRealTime = Add(m_lastRealTime, advanced);

	if (m_gamePause || m_animPause)
		ResetBehindTest();
	// Comes before the game pause return, because animations go on while only the game is paused.
	if (!m_animPause)
		m_animTime = Add(m_animTime, advanced);
	if (m_gamePause)
		return;

	// The remainder carries fractions of a millisecond over. At factor 1500, 15 ms gives 22500: 22
	// ms and 500 kept. The next 15 ms gives 23000: 23 ms, so 30 ms make exactly 45.
	const int64_t x = int64_t(advanced) * m_timeFactor + m_timeRemainder;
	m_timeRemainder = int32_t(x % 1000);
	const int32_t gameStep = int32_t(x / 1000);
	const int32_t gameBefore = GameTime();
	LuaCallGlobal(L, "AdvanceGameTime", int64_t(Add(gameBefore, gameStep)));
	s_gameAccumulated = Add(s_gameAccumulated, Sub(GameTime(), gameBefore));

	if (GameTimeBehindDetect.m_value && s_realAccumulated > GameTimeBehindTimeTolerance.m_value) {
		// At factor 1000, 2400 game ms in 2500 real ms is a ratio of 0.96. It is off by 0.04,
		// above the default tolerance of 0.02, so the flag is raised. Running ahead counts as well
		// as lagging.
		const float f = float(m_timeFactor) / 1000.0f;
		const float ratio = float(s_gameAccumulated) / float(s_realAccumulated);
		// With a factor of 0 this is 0/0: not a number, and never above.
		if (std::fabs(f - ratio) / f > GameTimeBehindErrorTolerance.m_value && !GameTimeBehindFlag.m_value)
			GameTimeBehindFlag.Set(true);
	}
}

// --- Script functions ---------------------------------------------------------

// A pause bit set: missing or not a number gives 1; a float is rounded down
// when it lies in the 64-bit range, else 0; the low 32 bits count.
static int32_t PauseBits(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TNUMBER)
		return 1;
	if (lua_isinteger(L, 1))
		return int32_t(uint32_t(uint64_t(lua_tointeger(L, 1))));
	const lua_Number n = std::floor(lua_tonumber(L, 1));
	// Written as a negation so that NaN, which fails both comparisons, also gives 0.
	if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0))
		return 0;
	return int32_t(uint32_t(uint64_t(int64_t(n))));
}

static int l_PauseGame(lua_State* L)
{
	if (g_GameSession)
		g_GameSession->m_gamePause |= PauseBits(L);
	return 0;
}

static int l_ResumeGame(lua_State* L)
{
	// Each bit is a pause of its own: after PauseGame(2) and PauseGame() the set is 3, and
	// ResumeGame() leaves 2, still paused.
	if (g_GameSession)
		g_GameSession->m_gamePause &= ~PauseBits(L);
	return 0;
}

static int l_GetGamePause(lua_State* L)
{
	// Returns no value when not paused, since scripts would take a 0 as true.
	if (!g_GameSession || !g_GameSession->m_gamePause)
		return 0;
	lua_pushinteger(L, g_GameSession->m_gamePause);
	return 1;
}

static int l_PauseAnim(lua_State* L)
{
	if (g_GameSession)
		g_GameSession->m_animPause |= PauseBits(L);
	return 0;
}

static int l_ResumeAnim(lua_State* L)
{
	if (g_GameSession)
		g_GameSession->m_animPause &= ~PauseBits(L);
	return 0;
}

static int l_GetAnimPause(lua_State* L)
{
	if (!g_GameSession || !g_GameSession->m_animPause)
		return 0;
	lua_pushinteger(L, g_GameSession->m_animPause);
	return 1;
}

static int l_SetTimeFactor(lua_State* L)
{
	// An argument that does not convert to an integer gives 0, which stops game time.
	if (g_GameSession)
		g_GameSession->m_timeFactor = int32_t(uint32_t(uint64_t(lua_tointegerx(L, 1, nullptr))));
	// Time gathered under the old factor would distort the comparison with the new one.
	ResetBehindTest();
	return 0;
}

static int l_GetTimeFactor(lua_State* L)
{
	// Without a session the answer is 1000, normal speed.
	lua_pushinteger(L, g_GameSession ? g_GameSession->m_timeFactor.load() : 1000);
	return 1;
}

static void RegisterGameSessionFunctions(lua_State* L)
{
	lua_register(L, "PauseGame", l_PauseGame);
	lua_register(L, "ResumeGame", l_ResumeGame);
	lua_register(L, "GetGamePause", l_GetGamePause);
	lua_register(L, "PauseAnim", l_PauseAnim);
	lua_register(L, "ResumeAnim", l_ResumeAnim);
	lua_register(L, "GetAnimPause", l_GetAnimPause);
	lua_register(L, "SetTimeFactor", l_SetTimeFactor);
	lua_register(L, "GetTimeFactor", l_GetTimeFactor);
}

static LuaModuleRegistration s_geGameSessionRegistration("geGameSession", RegisterGameSessionFunctions);

} // namespace VEX
