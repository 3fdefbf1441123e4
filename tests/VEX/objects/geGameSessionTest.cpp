#include "VEX/objects/geGameSession.h"

#include "MOR/core/appRegistry.h"
#include "VEX/script/luaThreads.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A session over the main script state, with the session's script functions
// registered as the module table would.
class GameSessionTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (int i = 0; i < VEX::g_LuaModules.m_count; ++i)
			if (strcmp(VEX::g_LuaModules.m_names[i], "geGameSession") == 0)
				VEX::g_LuaModules.m_callbacks[i](L);
		VEX::g_GameSession = &m_session;
		VEX::GameTimeBehindFlag.Set(false);
	}
	void TearDown() override
	{
		VEX::g_GameSession = nullptr;
		VEX::GameTimeBehindFlag.Set(false);
		EXPECT_EQ(test::RunIn(L, "ResetGameTime(0)"), "");
	}
	// Advances the session to now; returns how far the script real and game
	// clocks moved.
	std::pair<int32_t, int32_t> Tick(int32_t now)
	{
		const int32_t real = VEX::RealTime(), game = VEX::GameTime();
		m_session.AdvanceTime(now);
		return {VEX::RealTime() - real, VEX::GameTime() - game};
	}
	std::string Run(const char* code) { return test::RunIn(L, code); }

	lua_State* L = test::MainLuaState();
	VEX::GameSession m_session;
	test::LogCapture log;
};

TEST_F(GameSessionTest, ScriptsGetAtMostOneStepAndLongHitchesAreDropped)
{
	m_session.m_lastRealTime = 1000;
	EXPECT_EQ(Tick(900), std::make_pair(0, 0)); // the clock went back
	EXPECT_EQ(m_session.m_lastRealTime, 900);

	EXPECT_EQ(Tick(910), std::make_pair(10, 10));
	EXPECT_EQ(m_session.m_speculativeTime, 910 + 400);

	// A 500 ms hitch is worked off 20 ms a tick, without the flag.
	int ticks = 0;
	for (int32_t now = 1410; m_session.m_lastRealTime != now; ++ticks)
		EXPECT_EQ(Tick(now), std::make_pair(20, 20));
	EXPECT_EQ(ticks, 25);
	EXPECT_FALSE(VEX::GameTimeBehindFlag.m_value);

	// A 5000 ms hitch advances one step, drops the rest and is flagged.
	EXPECT_EQ(Tick(6410), std::make_pair(20, 20));
	EXPECT_EQ(m_session.m_lastRealTime, 6410);
	EXPECT_TRUE(VEX::GameTimeBehindFlag.m_value);
	EXPECT_GE(VEX::LuaMaxAdvanceTimeAttempted.m_value, 5000);
}

TEST_F(GameSessionTest, TheTimeFactorCarriesItsRemainder)
{
	ASSERT_EQ(Run("SetTimeFactor(1500) check(GetTimeFactor() == 1500)"), "");
	m_session.m_lastRealTime = 0;
	EXPECT_EQ(Tick(1).second, 1);
	EXPECT_EQ(m_session.m_timeRemainder, 500);
	EXPECT_EQ(Tick(2).second, 2);
	EXPECT_EQ(m_session.m_timeRemainder, 0);
	EXPECT_EQ(Tick(3).second, 1);

	// A factor of 0 stops game time, and the behind test cannot judge 0/0.
	VEX::GameTimeBehindDetect.Set(true);
	ASSERT_EQ(Run("SetTimeFactor(0)"), "");
	m_session.m_timeRemainder = 0;
	for (int32_t now = 4; now < 3000; now += 20)
		EXPECT_EQ(Tick(now).second, 0);
	EXPECT_EQ(m_session.m_timeRemainder, 0);
	EXPECT_FALSE(VEX::GameTimeBehindFlag.m_value);
	VEX::GameTimeBehindDetect.Set(false);
}

TEST_F(GameSessionTest, PausesAreBitSetsAndStopTheirClocks)
{
	ASSERT_EQ(Run("check(GetGamePause() == nil) PauseGame(2) ResumeGame(1) check(GetGamePause() == 2)\n"
				  "PauseGame() check(GetGamePause() == 3)"),
			  "");
	m_session.m_lastRealTime = 0;
	EXPECT_EQ(Tick(10), std::make_pair(10, 0)); // real time runs, game time stands
	EXPECT_EQ(m_session.m_animTime, 10);
	ASSERT_EQ(Run("PauseAnim(4) check(GetAnimPause() == 4)"), "");
	Tick(20);
	EXPECT_EQ(m_session.m_animTime, 10);
	ASSERT_EQ(Run("ResumeGame(3) ResumeAnim(4) check(GetGamePause() == nil and GetAnimPause() == nil)"), "");
	EXPECT_EQ(Tick(30), std::make_pair(10, 10));
	EXPECT_EQ(m_session.m_animTime, 20);
}

TEST_F(GameSessionTest, WithoutASessionTheFunctionsAnswerDefaults)
{
	VEX::g_GameSession = nullptr;
	EXPECT_EQ(Run("PauseGame(1) check(GetGamePause() == nil) check(GetTimeFactor() == 1000) SetTimeFactor(5)"), "");
	EXPECT_EQ(m_session.m_gamePause, 0);
	EXPECT_EQ(VEX::GameSession::s_count.load(), 1);
}

} // namespace
