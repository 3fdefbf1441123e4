/*
 * Checks the text that the Lua error reporter writes: call stacks, locals, single values, syntax
 * errors and the overflow report. Small chunks reach the reporter through native functions
 * registered as globals, and the text comes back through a log capture, or through a Lua global
 * when just the stack is wanted. The last two tests do without the fixture: one swaps process-wide
 * metatable references and puts them back, the other runs in the main state and has to remove what
 * it adds there.
 */
#include "VEX/script/luaError.h"

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaLibs.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "app/crash/appAssert.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "mirtPaths.h"

namespace {

// A native function that reports at its caller, as argument errors do.
int ReportHere(lua_State* L)
{
	VEX::LuaReportError(L, lua_tostring(L, 1), 1);
	return 0;
}

int CallStackHere(lua_State* L)
{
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
	// The chunk must leave a string in the global stack: lua_tostring gives null for nil, which
	// std::string can't take. The copy is made before the pop, while Lua still holds the text.
	std::string CallStackOf(const char* code)
	{
		EXPECT_EQ(L.Run(code), "");
		lua_getglobal(L, "stack");
		std::string stack = lua_tostring(L, -1);
		lua_pop(L, 1);
		return stack;
	}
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
	ASSERT_EQ(L.Run("local function f(a, b)\n local x = 2.75\n ReportHere('boom')\n end\n f(true, 'text')"), "");
	std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] boom\n[string \"local function f(a, b)...\"](3): local f\n"), 0u) << out;
	EXPECT_NE(out.find("        --- end of stack\nLocals:\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\t                   a |  boolean true\n"), std::string::npos) << out;
	EXPECT_NE(out.find("\t                   b |   string text\n"), std::string::npos) << out;
	// x holds 2.75, yet the report prints whole numbers, rounded down.
	EXPECT_NE(out.find("\t                   x |   number 2\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("_ENV"), std::string::npos) << out;
	EXPECT_EQ(out.find("(*temporary)"), std::string::npos) << out;
}

TEST_F(LuaErrors, IgnoredMessagesAndDebuggerHandOffsChangeTheReport)
{
	MOR::IgnoreError("ignored text");
	ASSERT_EQ(L.Run("ReportHere('ignored text')"), "");
	EXPECT_EQ(log.Take(), "");

	VEX::InDebugger.Set(true);
	// The local y would show up under Locals in a normal report; with the flag set, the message
	// must come without that section.
	ASSERT_EQ(L.Run("local y = 1 ReportHere('in debugger')"), "");
	VEX::InDebugger.Set(false);
	std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] in debugger\n"), 0u);
	EXPECT_EQ(out.find("Locals:"), std::string::npos) << out;
}

TEST_F(LuaErrors, RecursionCollapsesRepeatedLines)
{
	// Eleven calls are active, n from 10 down to 0. Ten were made through the upvalue r and give
	// the same line; three of them are printed and one marker stands for the rest.
	std::string stack = CallStackOf("local function r(n)\n if n == 0 then stack = CallStackHere() else r(n - 1) end\n end\n r(10)");
	EXPECT_EQ(Count(stack, "](2): upvalue r\n"), 3) << stack;
	EXPECT_EQ(Count(stack, ">        --- repeated call lines...\n"), 1) << stack;
	EXPECT_EQ(stack.substr(stack.size() - 25), ">        --- end of stack");
}

TEST_F(LuaErrors, DeepStacksStopAfter99Frames)
{
	// 301 calls of a stay active. Even n calls a directly and odd n goes through a wrapper whose
	// tail call replaces it, so neighbouring frames carry different names and the collapsing of
	// repeated lines can't hide the limit.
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
	struct Case {
		const char* code;
		const char* expected; // a prefix of the formatted value
	} cases[] = {
		{"return 2.75", "  number 2"},          {"return -2.5", "  number -3"},
		{"return nil", "     nil"},             {"return {class = 'Unit', id = 'u1'}", "  object Unit 'u1'"},
		{"return {class = 'Unit'}", "  object Unit"}, {"return {1, 2, 3}", "   table 0x"},
		{"return print", "function 0x"},
		{"return setmetatable({}, {__index = {class = 'Unit'}})", "  object Unit"},
		// A lookup that raises leaves the report standing.
		{"local t = {} setmetatable(t, {__index = t}) return t", "   table 0x"},
		{"return setmetatable({}, {__index = function() error('no') end})", "   table 0x"},
	};
	for (const Case& c : cases) {
		luaL_dostring(L, c.code);
		char out[128];
		VEX::LuaFormatValue(L, -1, out);
		lua_settop(L, 0);
		EXPECT_EQ(std::string(out).find(c.expected), 0u) << c.code << " -> " << out;
	}
	char out[128];
	// The stack was emptied, so index 1 names no slot, which is different from a slot holding nil.
	VEX::LuaFormatValue(L, 1, out);
	EXPECT_STREQ(out, "no value");
	luaL_dostring(L, "return string.rep('a', 300)");
	VEX::LuaFormatValue(L, -1, out);
	// 300 characters don't fit: the text is cut to 127 and the last of the 128 bytes holds the
	// terminator.
	EXPECT_EQ(strlen(out), 127u);
}

TEST_F(LuaErrors, ProtectedCallHandlerReportsAndKeepsTheMessage)
{
	// The handler goes in first, at index 1, which is the last argument of lua_pcall. Level 0
	// keeps error from putting a position before the message.
	lua_pushcfunction(L, VEX::LuaProcallErrorHandler);
	luaL_loadstring(L, "error('bad thing', 0)");
	ASSERT_EQ(lua_pcall(L, 0, 0, 1), LUA_ERRRUN);
	EXPECT_STREQ(lua_tostring(L, -1), "bad thing");
	lua_settop(L, 0);
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR] bad thing\n"), 0u);

	lua_pushcfunction(L, VEX::LuaProcallErrorHandler);
	luaL_loadstring(L, "error({})");
	ASSERT_NE(lua_pcall(L, 0, 0, 1), LUA_OK);
	EXPECT_STREQ(lua_tostring(L, -1), "error in error handling");
	lua_settop(L, 0);
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR]"), std::string::npos);
}

} // namespace

namespace {

TEST(LuaErrorReports, TypedValuesFormatThroughTheirMetatables)
{
	test::LuaState L;
	luaL_newmetatable(L, "point");
	const int pointRef = luaL_ref(L, LUA_REGISTRYINDEX);
	luaL_newmetatable(L, "box");
	const int boxRef = luaL_ref(L, LUA_REGISTRYINDEX);
	// The reference numbers belong to this test's own state, while the three variables are
	// process-wide; leaving them changed would make other states look up the wrong metatables.
	const int saved[] = {VEX::g_LuaPointMetaRef, VEX::g_LuaBoxMetaRef, VEX::g_LuaPStrMetaRef};
	VEX::g_LuaPointMetaRef = pointRef;
	VEX::g_LuaBoxMetaRef = boxRef;
	VEX::RegisterLuaPStr(L);

	struct Case {
		int ref;
		std::vector<int32_t> values;
		const char* expected;
	} cases[] = {
		{pointRef, {1, -2, 3}, "   point (1, -2, 3)"},
		{pointRef, {1, 2, 0x7FFFFFFF}, "   point (1, 2)"},
		{boxRef, {0, 1, 2, 3, 4, 5}, "     box (0, 1, 2) - (3, 4, 5)"},
		{boxRef, {0, 1, 0x7FFFFFFF, 3, 4, 5}, "     box (0, 1) - (3, 4)"},
	};
	char out[128];
	for (const Case& c : cases) {
		// Four bytes per int32_t: 12 for a point, 24 for a box. A z of 0x7FFFFFFF means no height;
		// in the lower corner of a box it drops z from both corners.
		auto* payload = static_cast<int32_t*>(VEX::LuaNewUserData(L, c.values.size() * 4, c.ref));
		std::copy(c.values.begin(), c.values.end(), payload);
		VEX::LuaFormatValue(L, -1, out);
		EXPECT_STREQ(out, c.expected);
		lua_pop(L, 1);
	}
	VEX::LuaPStr::Create(L, "abc", 3, 0, 0);
	VEX::LuaFormatValue(L, -1, out);
	EXPECT_STREQ(out, "    pstr abc");
	lua_pop(L, 1);
	VEX::g_LuaPointMetaRef = saved[0];
	VEX::g_LuaBoxMetaRef = saved[1];
	VEX::g_LuaPStrMetaRef = saved[2];
}

TEST(LuaErrorReports, SyntaxErrorsAndStackOverflows)
{
	test::LogCapture log;
	lua_State* L = test::MainLuaState();
	ASSERT_EQ(test::RunIn(L, "syntax_error('broken', 'NoSuchFolder/missing.lua', 12, 'unexpected symbol')"), "");
	EXPECT_EQ(log.TakeLines(), "broken\n");
	ASSERT_EQ(test::RunIn(L, "syntax_error()"), "");
	EXPECT_EQ(log.TakeLines(), "unknown lua syntax error\n");

	// A file the mounts find is named by its native path, with its position
	// and the detail.
	const std::string folder = (std::filesystem::path(MIRT_SOURCE_ROOT) / "tests/lua/").lexically_normal().string();
	FS::Mount("Scripts/", 0, "syntax-test", new FS::CWinFS(), folder.c_str());
	VEX::LuaReportSyntaxError(L, "broken", "Scripts/scripts/closures.lua", 3, "detail");
	EXPECT_EQ(log.TakeLines(), folder + "scripts/closures.lua(3): detail\n");
	const std::string file = "Scripts/scripts/closures.lua";

	// The ignore list is matched against the detail with 'Syntax error: ' in front, not against
	// 'broken' or the logged line.
	MOR::IgnoreError("Syntax error: ignored detail");
	VEX::LuaReportSyntaxError(L, "broken", file.c_str(), 3, "ignored detail");
	EXPECT_EQ(log.Take(), "");

	lua_register(L, "Overflow", [](lua_State* S) {
		VEX::LuaReportCallStackOverflow(S);
		return 0;
	});
	ASSERT_EQ(test::RunIn(L, "local function deep(n) if n == 0 then Overflow() else deep(n - 1) end end deep(5) Overflow = nil"), "");
	const std::string out = log.TakeLines();
	// The trace starts with the native function itself, for which Lua gives -1 as the line.
	EXPECT_EQ(out.find("Call stack too big, possible overflow\n[C](-1): global Overflow\n"), 0u) << out;
	EXPECT_NE(out.find("        --- repeated call lines...\n"), std::string::npos) << out;
	FS::UnmountByLabel("syntax-test");
}

} // namespace
