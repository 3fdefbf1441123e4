/*
 * Checks what is logged or returned when Lua code fails: the message, the call stack, the locals
 * and the formatted values. Two native functions are registered as Lua globals, so a chunk can ask
 * for a report or a call stack from inside a running call. The report goes to the log, which the
 * capture hands back, while the call stack is returned to the chunk, which stores it in a global
 * for the fixture to read. The remaining tests call the formatters and the protected call handler
 * directly on the fixture's Lua state.
 */
#include "VEX/luaError.h"

#include "app/appAssert.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// A native function that reports at its caller, as argument errors do.
int ReportHere(lua_State* L)
{
	VEX::LuaReportError(L, lua_tostring(L, 1), 1);
	return 0;
}

int CallStackHere(lua_State* L)
{
	// Level 1 is the Lua function that called this one, as level 0 would be this native function
	// itself. Lua copies the text before the temporary string dies.
	lua_pushstring(L, VEX::LuaFormatCallStack(L, 1, false, ">").c_str());
	return 1;
}

class LuaErrors : public ::testing::Test {
protected:
	void SetUp() override
	{
		lua_register(L, "ReportHere", ReportHere);
		lua_register(L, "CallStackHere", CallStackHere);
	}
	// The chunk must leave a string in the global "stack". It is copied before the pop, since the
	// pointer belongs to Lua's own string.
	std::string CallStackOf(const char* code)
	{
		EXPECT_EQ(L.Run(code), "");
		lua_getglobal(L, "stack");
		std::string stack = lua_tostring(L, -1);
		lua_pop(L, 1);
		return stack;
	}
	// The search moves on by one character after a hit, so overlapping matches count too: "aa"
	// occurs twice in "aaa".
	static int Count(const std::string& text, const std::string& part)
	{
		int n = 0;
		for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
			++n;
		return n;
	}
	test::LogCapture log;
	test::LuaState L;
};

TEST_F(LuaErrors, ReportShowsMessageCallStackAndLocals)
{
	// Lua names the chunk after its first source line, and ReportHere is called on the third,
	// hence the "(3)" in the expected stack line.
	ASSERT_EQ(L.Run("local function f(a, b)\n local x = 2.75\n ReportHere('boom')\n end\n f(true, 'text')"), "");
	std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] boom\n[string \"local function f(a, b)...\"](3): local f\n"), 0u) << out;
	EXPECT_NE(out.find("        --- end of stack\nLocals:\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\t                   a |  boolean true\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\t                   b |   string text\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\t                   x |   number 2\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("_ENV"), std::string::npos) << out;
	EXPECT_EQ(out.find("(*temporary)"), std::string::npos) << out;
}

TEST_F(LuaErrors, IgnoredMessagesAndDebuggerHandOffsChangeTheReport)
{
	// The match is by message text, so the second report below, with another text, still gets
	// through.
	MOR::IgnoreError("ignored text");
	ASSERT_EQ(L.Run("ReportHere('ignored text')"), "");
	EXPECT_EQ(log.Take(), "");

	VEX::InDebugger.Set(true);
	ASSERT_EQ(L.Run("local y = 1 ReportHere('in debugger')"), "");
	VEX::InDebugger.Set(false);
	std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] in debugger\n"), 0u);
	EXPECT_EQ(out.find("Locals:"), std::string::npos) << out;
}

TEST_F(LuaErrors, RecursionCollapsesRepeatedLines)
{
	// r(10) runs down to r(0), which makes 11 frames. Ten of them were called from r itself and
	// give the same line; three are printed and one notice stands for the rest.
	std::string stack = CallStackOf("local function r(n)\n if n == 0 then stack = CallStackHere() else r(n - 1) end\n end\n r(10)");
	EXPECT_EQ(Count(stack, "](2): upvalue r\n"), 3) << stack;
	EXPECT_EQ(Count(stack, ">        --- repeated call lines...\n"), 1) << stack;
	EXPECT_EQ(stack.substr(stack.size() - 25), ">        --- end of stack");
}

TEST_F(LuaErrors, DeepStacksStopAfter99Frames)
{
	// Even n calls a directly, odd n goes through a wrapper whose tail call gives up its frame.
	// Neighbouring frames are thus entered in different ways, and a(300) leaves 301 of them, far
	// beyond the limit.
	std::string stack =
		CallStackOf("local function a(n) if n == 0 then stack = CallStackHere() return end local b = n % 2 == 0 and a or "
					"function(m) return a(m) end b(n - 1) end a(300)");
	EXPECT_EQ(stack.substr(stack.size() - 33), ">        --- call stack too long\n") << stack;
	EXPECT_EQ(stack.find("end of stack"), std::string::npos);
}

TEST_F(LuaErrors, LevelBeyondTheStackIsOnlyTheEnd)
{
	EXPECT_EQ(VEX::LuaFormatCallStack(L, 5, false, "p"), "p        --- end of stack");
}

TEST_F(LuaErrors, ValuesFormatByKind)
{
	// Numbers are rounded down, not cut toward zero: 2.75 gives 2 but -2.5 gives -3. Type names
	// are right-aligned to eight characters. Only prefixes are compared, because table and
	// function addresses differ between runs.
	struct Case {
		const char* code;
		const char* expected; // a prefix of the formatted value
	} cases[] = {
		{"return 2.75", "  number 2"},          {"return -2.5", "  number -3"},
		{"return nil", "     nil"},             {"return {class = 'Unit', id = 'u1'}", "  object Unit 'u1'"},
		{"return {class = 'Unit'}", "  object Unit"}, {"return {1, 2, 3}", "   table 0x"},
		{"return print", "function 0x"},
	};
	for (const Case& c : cases) {
		luaL_dostring(L, c.code);
		char out[128];
		VEX::LuaFormatValue(L, -1, out);
		lua_settop(L, 0);
		EXPECT_EQ(std::string(out).find(c.expected), 0u) << c.code << " -> " << out;
	}
	char out[128];
	VEX::LuaFormatValue(L, 1, out);
	EXPECT_STREQ(out, "no value");
	// The text is longer than the buffer, so it is cut to 127 characters and the terminator.
	luaL_dostring(L, "return string.rep('a', 300)");
	VEX::LuaFormatValue(L, -1, out);
	EXPECT_EQ(strlen(out), 127u);
}

TEST_F(LuaErrors, ProtectedCallHandlerReportsAndKeepsTheMessage)
{
	// The handler sits at stack index 1 with the chunk above it, which is what the last argument
	// of lua_pcall refers to. Level 0 in error() keeps Lua from putting a source position before
	// the message.
	lua_pushcfunction(L, VEX::LuaProcallErrorHandler);
	luaL_loadstring(L, "error('bad thing', 0)");
	ASSERT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRRUN);
	EXPECT_STREQ(lua_tostring(L, -1), "bad thing");
	lua_settop(L, 0);
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR] bad thing\n"), 0u);

	lua_pushcfunction(L, VEX::LuaProcallErrorHandler);
	// An error value that is a table has no message text; the caller gets a fixed text instead,
	// and nothing is logged.
	luaL_loadstring(L, "error({})");
	ASSERT_NE(lua_pcall(L, 0, 0, 1), LUA_OK);
	EXPECT_STREQ(lua_tostring(L, -1), "error in error handling");
	lua_settop(L, 0);
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR]"), std::string::npos);
}

} // namespace
