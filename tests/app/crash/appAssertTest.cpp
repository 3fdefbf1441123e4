#include "app/crash/appAssert.h"

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "VEX/script/luaError.h"
#include "app/input/appXInput.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// What the responder was shown, and what it answers.
struct Shown {
	int count = 0;
	std::string caption, text;
	// Length of s_rumble when the dialog appeared; above zero means a vibration call came first.
	size_t rumbleAtShow = 0;
	int32_t answer = MOR::kAssertIgnore;
};
Shown s_shown;
std::vector<platform::XInputVibration> s_rumble;

int32_t Respond(const char* caption, const char* text)
{
	++s_shown.count;
	s_shown.caption = caption;
	s_shown.text = text;
	s_shown.rumbleAtShow = s_rumble.size();
	return s_shown.answer;
}

uint32_t PadConnected(uint32_t user, platform::XInputState* state)
{
	*state = {};
	return user == 0 ? platform::kXInputSuccess : platform::kXInputNotConnected;
}
uint32_t RecordRumble(uint32_t, platform::XInputVibration* v)
{
	s_rumble.push_back(*v);
	return platform::kXInputSuccess;
}

class AssertDialog : public ::testing::Test {
protected:
	lua_State* L = test::MainLuaState();
	test::LogCapture log;
	// Read when the fixture is constructed, before SetUp overwrites the globals, so that TearDown
	// can put the old values back.
	bool m_assertsOff = VEX::InteractiveAssertsOff;
	bool m_debugger = VEX::LuaDebugger.m_value;

	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		s_shown = Shown{};
		s_rumble.clear();
		VEX::InteractiveAssertsOff = false;
		VEX::LuaDebugger.m_value = true;
		MOR::SetAssertResponder(Respond);
		MOR::ClearIgnoredErrors();
	}
	void TearDown() override
	{
		MOR::SetAssertResponder(nullptr);
		MOR::ClearIgnoredErrors();
		VEX::InteractiveAssertsOff = m_assertsOff;
		VEX::LuaDebugger.m_value = m_debugger;
	}
};

TEST_F(AssertDialog, IgnoreAllSilencesTheMessageInDialogAndLogUntilTheSetIsCleared)
{
	s_shown.answer = MOR::kAssertIgnoreAll;
	EXPECT_FALSE(MOR::ShowErrorDialog("Call stack too big, possible overflow", "first details"));
	EXPECT_EQ(s_shown.count, 1);
	EXPECT_EQ(s_shown.caption, "Assert failed");
	EXPECT_EQ(s_shown.text, "Assert Info:\nCall stack too big, possible overflow\n\nCallStack:\nfirst details");
	// Drops what the first dialog logged, so the empty log expected below speaks for the second
	// report alone.
	log.Take();
	VEX::LuaReportCallStackOverflow(L); // the same message, other details
	EXPECT_EQ(s_shown.count, 1);
	EXPECT_EQ(log.TakeLines(), "");
	// One extra character makes it a different message: a shared prefix is not enough to be
	// ignored.
	EXPECT_FALSE(MOR::IsErrorIgnored("Call stack too big, possible overflow!"));

	ASSERT_EQ(test::RunIn(L, "ClearIgnoredErrors()"), "");
	s_shown.answer = MOR::kAssertIgnore;
	VEX::LuaReportCallStackOverflow(L);
	EXPECT_EQ(s_shown.count, 2);
	EXPECT_NE(log.TakeLines().find("Call stack too big, possible overflow"), std::string::npos);

	const int top = lua_gettop(L);
	ASSERT_EQ(luaL_dostring(L, "return GetLastError()"), LUA_OK);
	ASSERT_EQ(lua_gettop(L), top + 2);
	// rfind with position 0 can match only at the start, so this is a prefix test.
	EXPECT_EQ(std::string(lua_tostring(L, top + 1)).rfind("Call stack too big, possible overflow\n\n", 0), 0u);
	EXPECT_TRUE(lua_isinteger(L, top + 2));
	lua_settop(L, top);
}

TEST_F(AssertDialog, OnlyDebugAnswersTrueAndTheTextIsCutAt511Bytes)
{
	for (int32_t answer : {int32_t(MOR::kAssertIgnore), int32_t(MOR::kAssertDebug), int32_t(-1)}) {
		s_shown.answer = answer;
		EXPECT_EQ(MOR::ShowErrorDialog("message", "details"), answer == MOR::kAssertDebug) << answer;
	}
	// The full text would be 13 + 300 + 13 + 300 = 626 bytes; the cut at 511 keeps both headings,
	// the whole message and 185 bytes of details.
	const std::string message(300, 'm'), details(300, 'd');
	MOR::ShowErrorDialog(message.c_str(), details.c_str());
	EXPECT_EQ(s_shown.text.size(), 511u);
	EXPECT_EQ(s_shown.text, ("Assert Info:\n" + message + "\n\nCallStack:\n" + details).substr(0, 511));
}

TEST_F(AssertDialog, NothingIsShownWhileAssertsAreOffOrTheConfigForbidsIt)
{
	VEX::InteractiveAssertsOff = true;
	EXPECT_FALSE(MOR::ShowErrorDialog("message", "details"));
	VEX::InteractiveAssertsOff = false;
	VEX::LuaErrorMessage.Set(false);
	EXPECT_FALSE(MOR::ShowErrorDialog("message", "details"));
	// TearDown does not restore this setting, so it is switched on again here for later tests.
	VEX::LuaErrorMessage.Set(true);
	EXPECT_EQ(s_shown.count, 0);
}

TEST_F(AssertDialog, PadMotorsStopBeforeTheDialogShows)
{
	MOR::RCPtr<MOR::CXInput> previous = MOR::g_XInput;
	MOR::g_XInput = new MOR::CXInput();
	MOR::g_XInput->InitWith({PadConnected, RecordRumble}, false);
	MOR::g_XInput->Poll(1);
	// Forgets any vibration calls made during setup and polling, so s_rumble[0] below comes from
	// the dialog.
	s_rumble.clear();
	MOR::ShowErrorDialog("message", "details");
	ASSERT_GE(s_shown.rumbleAtShow, 1u);
	EXPECT_EQ(s_rumble[0].leftMotorSpeed, 0);
	EXPECT_EQ(s_rumble[0].rightMotorSpeed, 0);
	MOR::g_XInput->Done();
	MOR::g_XInput = previous;
}

TEST(AssertDialogRuns, WithoutInteractiveAssertsGetLastErrorReturnsNothingAndAbortEndsWithAFailure)
{
	// The exit code adds the count of values returned by the script to ten times the dialogs
	// shown: one dialog and no values would give 10, and only zero for both passes.
	EXPECT_EXIT(
		{
			lua_State* L = test::MainLuaState();
			VEX::RegisterLuaModules(L);
			MOR::SetAssertResponder(Respond);
			VEX::InteractiveAssertsOff = true;
			MOR::ShowErrorDialog("message", "details");
			const int top = lua_gettop(L);
			luaL_dostring(L, "return GetLastError()");
			_exit(lua_gettop(L) - top + 10 * s_shown.count);
		},
		::testing::ExitedWithCode(0), "");
	// Code 7 would mean ShowErrorDialog returned after the abort answer; 1 shows that it ended the
	// process itself.
	EXPECT_EXIT(
		{
			MOR::SetAssertResponder([](const char*, const char*) { return int32_t(MOR::kAssertAbort); });
			VEX::InteractiveAssertsOff = false;
			MOR::ShowErrorDialog("message", "details");
			_exit(7);
		},
		::testing::ExitedWithCode(1), "");
}

} // namespace
