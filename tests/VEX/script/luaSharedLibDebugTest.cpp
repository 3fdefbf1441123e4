/*
 * Calls the debugging functions that RegisterLuaModules gives to scripts and compares their effect
 * with the state seen from C++: the list of gossip lines, the switch for assert dialogs and the
 * build revision. That state is shared by the process, so the tests put back the switch and the
 * revision.
 */
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "app/crash/appCrash.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

class DebugFunctions : public ::testing::Test {
protected:
	lua_State* L = test::MainLuaState();
	// Read when the fixture is constructed, before any test body changes it.
	bool m_assertsOff = VEX::InteractiveAssertsOff;

	void SetUp() override { VEX::RegisterLuaModules(L); }
	void TearDown() override { VEX::InteractiveAssertsOff = m_assertsOff; }
};

TEST_F(DebugFunctions, GossipKeepsTheLast64Lines)
{
	// With 65 lines the first is dropped, and whatever earlier tests logged is pushed out as well.
	// A table is logged as an empty line and raises nothing.
	ASSERT_EQ(test::RunIn(L, "for i = 1, 65 do LogGossip('line ' .. i) end"), "");
	const std::vector<std::string> gossips = MOR::GetGossips();
	ASSERT_EQ(gossips.size(), 64u);
	EXPECT_EQ(gossips.front(), "line 2");
	EXPECT_EQ(gossips.back(), "line 65");
	ASSERT_EQ(test::RunIn(L, "LogGossip({})"), "");
	EXPECT_EQ(MOR::GetGossips().back(), "");
}

TEST_F(DebugFunctions, IgnoreDebugErrorsSwitchesTheDialogAndAnswersThePreviousValue)
{
	VEX::InteractiveAssertsOff = false;
	// Called without an argument, the function switches the value off and still answers the old
	// one.
	EXPECT_EQ(test::RunIn(L, "check(IgnoreDebugErrors(true) == false)\n"
							 "check(GetIgnoreDebugErrors() == true)\n"
							 "check(IgnoreDebugErrors() == true)\n"
							 "check(GetIgnoreDebugErrors() == false)\n"),
			  "");
}

TEST_F(DebugFunctions, GetCallLineNamesTheCallingLineOrNothingPastTheStack)
{
	EXPECT_EQ(test::RunIn(L, "local function inner() local line = GetCallLine() return line end\n"
							 "local function outer()\n"
							 "  local line = inner() return line\n"
							 "end\n"
							 "local here = GetCallLine(1)\n"
							 "check(here:match('%(5%)$'), here)\n"
							 "local caller = outer()\n"
							 "check(caller:match('%(3%)$'), caller)\n"
							 "check(GetCallLine(50) == '')\n"
							 "check(GetCallLine(0):match('%(%-?%d+%)$'))\n"),
			  "");
}

TEST_F(DebugFunctions, BuildRevisionReachesTheCrashReport)
{
	ASSERT_EQ(test::RunIn(L, "SetBuildRevision(1234)"), "");
	EXPECT_EQ(MOR::GetBuildRevision(), 1234);
	ASSERT_EQ(test::RunIn(L, "SetBuildRevision(0)"), "");
}

} // namespace
