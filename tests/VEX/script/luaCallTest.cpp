#include "VEX/script/luaCall.h"

#include "VEX/script/luaArgs.h"
#include "VEX/script/luaState.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

class LuaCalls : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(test::RunIn(L, "function Fails(x) raise('bad ' .. x, 0) end\n"
								 "function FailsWithTable() raise({}) end\n"
								 "Lib = {Twice = function(x) return 2 * x end}\n"
								 "function Count(...) return select('#', ...) end\n"
								 "function Zero() return 0 end\n"
								 "function Nothing() end"),
				  "");
		m_top = lua_gettop(L);
	}
	void TearDown() override
	{
		lua_settop(L, m_top);
		test::RunIn(L, "Fails, FailsWithTable, Lib, Count, Zero, Nothing = nil");
	}
	lua_State* L = test::MainLuaState();
	int m_top = 0;
	test::LogCapture log;
};

TEST_F(LuaCalls, CallsByNameReturnResults)
{
	VEX::LuaGetFunction(L, "Lib", "Twice");
	lua_pushinteger(L, 21);
	ASSERT_EQ(VEX::LuaCallFunction(L, "Lib.Twice", 1, 1, 0), LUA_OK);
	EXPECT_EQ(lua_tointeger(L, -1), 42);
	EXPECT_EQ(lua_gettop(L), m_top + 3); // the table, the handler and the result
	lua_settop(L, m_top);
	EXPECT_TRUE(VEX::LuaCallGlobal(L, "Nothing"));
	EXPECT_EQ(lua_gettop(L), m_top);
	EXPECT_EQ(log.TakeLines(), "");
}

TEST_F(LuaCalls, FailuresAreReportedAndReturned)
{
	struct Case {
		const char* table;
		const char* function;
		const char* console;
	} cases[] = {
		{nullptr, "Fails", "[Console Error] Error calling Lua function \"name\" from C: bad x\n"},
		// The engine's handler takes only texts: its own failure ends the call.
		{nullptr, "FailsWithTable", "[Console Error] Error calling Lua function \"name\" from C: error in error handling\n"},
		{"Missing", "Twice", "[Console Error] Error calling Lua function \"name\" from C: attempt to call a nil value\n"},
	};
	for (const Case& c : cases) {
		VEX::LuaGetFunction(L, c.table, c.function);
		lua_pushstring(L, "x");
		EXPECT_NE(VEX::LuaCallFunction(L, "name", 1, 1, 0), LUA_OK);
		EXPECT_EQ(lua_gettop(L), m_top + (c.table ? 3 : 2)); // the handler and the error value stay
		lua_settop(L, m_top);
		const std::string out = log.TakeLines();
		EXPECT_NE(out.find(c.console), std::string::npos) << out;
	}
	// The handler's own report, with the call stack, precedes the console line.
	VEX::LuaGetFunction(L, nullptr, "Fails");
	lua_pushstring(L, "y");
	VEX::LuaCallFunction(L, "Fails", 1, 0, 0);
	lua_settop(L, m_top);
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR] bad y\n"), 0u);

	// Under a handler that passes any value on, a table prints as "unknown".
	lua_pushcfunction(L, [](lua_State*) { return 1; });
	lua_getglobal(L, "FailsWithTable");
	EXPECT_NE(VEX::LuaCallFunction(L, "name", 0, 0, m_top + 1), LUA_OK);
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("from C: unknown\n"), std::string::npos) << out;
}

// A native function keeping a script function argument: reads it at index 2
// and calls it back.
int l_Visit(lua_State* L)
{
	VEX::LuaFunction f;
	if (VEX::LuaGetArgs(2, 2, L, 2, f))
		return 0;
	VEX::LuaBoolOrName out;
	const bool called = f.CallXYZ(out, 1, 2, 3);
	lua_pushboolean(L, called);
	lua_pushboolean(L, out.value);
	lua_pushboolean(L, f.TestXYZ(0, 0, 0));
	return 3;
}

TEST_F(LuaCalls, FunctionValuesGetFixedAndExtraArguments)
{
	lua_register(L, "Visit", l_Visit);
	EXPECT_EQ(test::RunIn(L, "local seen\n"
							 "local ok, value, test = Visit(nil, function(...) seen = seen or {...} return 0 end, 'a', 'b')\n"
							 "check(ok and value and test and #seen == 5 and seen[3] == 3 and seen[5] == 'b')\n"
							 "ok, value, test = Visit(nil, function() end)\n"
							 "check(ok and not value and not test)\n"
							 "ok, value, test = Visit(nil, function() raise('in callback') end)\n"
							 "check(not ok and not value and not test)\n"
							 "Visit = nil"),
			  "");
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("Error calling Lua function \"VEX::LuaFunction::CallAndReadResults\" from C: "), std::string::npos)
		<< out;

	VEX::LuaFunction none;
	VEX::LuaBoolOrName result;
	EXPECT_FALSE(none.CallXY(result, 1, 2));
	EXPECT_EQ(none.PushWithObject(nullptr), 0);
	EXPECT_EQ(lua_gettop(L), m_top);
}

} // namespace
