#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "app/crash/appAssert.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// Each test runs chunks named like files on a fresh thread of the main state,
// with the hook on that thread; hookBreakLuaDebugger records where it stopped.
class DebuggerHooks : public ::testing::Test {
protected:
	lua_State* L = test::MainLuaState();
	test::LogCapture log;

	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		ASSERT_EQ(test::RunIn(L, "stops = {}\n"
								 "function hookBreakLuaDebugger(reason)\n"
								 "  local info = debug.getinfo(2, 'Sl')\n"
								 "  stops[#stops + 1] = reason .. ' ' .. info.source .. ':' .. info.currentline\n"
								 "  if onStop then onStop(reason) end\n"
								 "end\n"
								 "DebuggerClearBreakpoints()\n"
								 "DebuggerEnableHook(true)\n"),
				  "");
	}
	void TearDown() override
	{
		test::RunIn(L, "DebuggerDone() DebuggerClearBreakpoints() hookBreakLuaDebugger = nil onStop = nil");
	}
	// Loads the code as chunk "@<name>" and runs it with the hook on.
	std::string Run(const char* name, const char* code, const char* setup)
	{
		const int top = lua_gettop(L);
		lua_State* thread = lua_newthread(L);
		if (luaL_loadbuffer(thread, code, strlen(code), (std::string("@") + name).c_str()) != LUA_OK)
			return lua_tostring(thread, -1);
		lua_pushthread(thread);
		lua_setglobal(thread, "runner");
		EXPECT_EQ(test::RunIn(L, setup), "");
		EXPECT_EQ(test::RunIn(L, "DebuggerSetHook(runner) DebuggerInit()"), "");
		const int status = lua_resume(thread, L, 0);
		std::string out = status == LUA_OK ? "" : lua_tostring(thread, -1);
		lua_sethook(thread, nullptr, 0, 0);
		lua_settop(L, top);
		return out;
	}
	std::string Stops()
	{
		const int top = lua_gettop(L);
		luaL_dostring(L, "return table.concat(stops, ', ')");
		std::string text = lua_tostring(L, -1);
		lua_settop(L, top);
		return text;
	}
};

const char kCode[] = "local function callee()\n" // 1
					 "  local x = 1\n"           // 2
					 "  return x\n"              // 3
					 "end\n"                     // 4
					 "local a = 5\n"             // 5
					 "local b = callee()\n"      // 6
					 "local c = a + b\n"         // 7
					 "return c\n";               // 8

TEST_F(DebuggerHooks, BreakpointsMatchTheSourceWithoutItsAtSignAndKeepTheirFirstCondition)
{
	EXPECT_EQ(Run("Foo.lua", kCode,
				  "DebuggerAddBreakpoint('Foo.lua', 5)\n"
				  "DebuggerAddBreakpoint('@Foo.lua', 7)\n"                  // never matches
				  "DebuggerAddBreakpoint('Foo.lua', 2, function() return false end)\n"
				  "DebuggerAddBreakpoint('Foo.lua', 2)\n" // the first stays
				  "DebuggerAddBreakpoint('Foo.lua', 3, function() return {} + 1 end)\n"), // an error counts as true
			  "");
	EXPECT_EQ(Stops(), "breakpoint @Foo.lua:5, breakpoint @Foo.lua:3");
}

TEST_F(DebuggerHooks, ConditionsSeeThePausedFunctionsLocals)
{
	EXPECT_EQ(Run("Foo.lua", kCode,
				  "local env = setmetatable({}, {__index = DebuggerIndex})\n"
				  "DebuggerAddBreakpoint('Foo.lua', 7, load('return a == 5 and b == 1', 'c', 't', env))\n"
				  "DebuggerAddBreakpoint('Foo.lua', 8, load('return a == 6', 'c', 't', env))\n"),
			  "");
	EXPECT_EQ(Stops(), "breakpoint @Foo.lua:7");
}

TEST_F(DebuggerHooks, StepOverSkipsTheCalleeAndStepIntoEntersIt)
{
	struct Case {
		const char* mode;
		const char* stops;
	} cases[] = {
		{"step over", "breakpoint @Foo.lua:6, step @Foo.lua:7"},
		{"Step Into", "breakpoint @Foo.lua:6, step @Foo.lua:2"},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(test::RunIn(L, "stops = {} DebuggerClearBreakpoints()"), "");
		const std::string setup = std::string("DebuggerAddBreakpoint('Foo.lua', 6)\n"
											  "onStop = function(reason) if reason == 'breakpoint' then DebuggerStep('") +
								  c.mode + "') end onStop = nil end\n";
		EXPECT_EQ(Run("Foo.lua", kCode, setup.c_str()), "");
		EXPECT_EQ(Stops(), c.stops) << c.mode;
	}
}

TEST_F(DebuggerHooks, DeepRecursionIsReportedOnceUntilItReturnsBelowTheLimit)
{
	MOR::SetAssertResponder([](const char*, const char*) { return int32_t(MOR::kAssertIgnore); });
	log.Take();
	EXPECT_EQ(Run("Deep.lua",
				  "local function deep(n) if n > 0 then return 1 + deep(n - 1) end return 0 end\n"
				  "deep(300) deep(300) deep(100)\n"
				  "DebuggerEnableHook(false) deep(300) DebuggerEnableHook(true)\n",
				  ""),
			  "");
	MOR::SetAssertResponder(nullptr);
	const std::string logged = log.TakeLines();
	size_t reports = 0;
	for (size_t at = logged.find("Call stack too big, possible overflow"); at != std::string::npos;
		 at = logged.find("Call stack too big, possible overflow", at + 1))
		++reports;
	EXPECT_EQ(reports, 2u) << logged;
}

TEST_F(DebuggerHooks, ABreakRequestPausesAtTheNextLine)
{
	EXPECT_EQ(Run("Foo.lua", kCode, "DebuggerBreakExecution()"), "");
	EXPECT_EQ(Stops(), "pause @Foo.lua:4"); // the closure is made on its last line
}

} // namespace
