#include "VEX/script/luaBaseLib.h"

#include "MOR/fs/fsWinFS.h"
#include "VEX/script/luaArgs.h"
#include "VEX/values/luaValueTypes.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

class BaseLib : public ::testing::Test {
protected:
	std::string Run(const char* code) { return test::RunIn(L, code); }

	test::LogCapture log;
	lua_State* L = test::MainLuaState();
};

TEST_F(BaseLib, AssertAndErrorReportAndGoOn)
{
	EXPECT_EQ(Run("local r = {assert(false, 'x', 'ignored')}\n"
				  "check(#r == 1 and r[1] == false)\n"
				  "check(assert(1 == 1) == true)"),
			  "");
	const std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] x\n[string \"local r = {assert(false, 'x', 'ignored')}...\"](1):  <>\n"), 0u) << out;
	EXPECT_EQ(out.find("[LUA ERROR]", 1), std::string::npos) << out;

	struct Case {
		const char* code;
		const char* report; // the report's first lines
	} cases[] = {
		{"assert(false, 5)", "[LUA ERROR] Assert failed\n"},
		{"check(select('#', assert()) == 1)", "[LUA ERROR] Assert failed\n"},
		{"assert(nil, 'lvl', 1)\n", "[LUA ERROR] lvl\n        --- end of stack"},
		{"error(42)", "[LUA ERROR] unknown lua error\n        --- end of stack"},
		{"local function f() error('e', 1) end\nf()", "[LUA ERROR] e\n[string \"local function f() error('e', 1) end...\"](2):  <>\n"},
		{"error('here')", "[LUA ERROR] here\n[string \"error('here')\"](1):  <>\n"},
		{"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co)\nerror(co, 'on thread')",
		 "[LUA ERROR] on thread\n[C](-1): field yield\n"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Run(c.code), "") << c.code;
		const std::string report = log.TakeLines();
		EXPECT_EQ(report.find(c.report), 0u) << c.code << "\n" << report;
	}
}

TEST_F(BaseLib, ParameterHelpers)
{
	EXPECT_EQ(Run("local t = pack_params(1, nil, 3)\n"
				  "check(t[1] == 1 and t[2] == nil and t[3] == 3 and t.n == 3)\n"
				  "t = pack_params(1, 2, nil) check(#t == 2 and t.n == nil)\n"
				  "check(pack_params(nil, nil) == nil and pack_params() == nil)\n"
				  "local a, b, c = unpack_params(pack_params(1, nil, 3)) check(a == 1 and b == nil and c == 3)\n"
				  "check(select('#', unpack_params(pack_params(1, nil, 3))) == 3)\n"
				  "a, b = unpack_params({1, 2, 3}, 2) check(a == 2 and b == 3)\n"
				  "check(select('#', unpack_params({}, 1, 0)) == 0 and select('#', unpack_params({1, 2}, 2, 1)) == 0)\n"
				  "check(select('#', unpack_params(5)) == 0 and unpack_params({n = '2'}, 1) == nil)\n"
				  "check(unpack_params({1}, 'x') == false and unpack_params({1}, 1, 0x7FFFFFFFFFFFFFFF) == false)\n"
				  "check(count_params(1, nil, nil) == 1 and count_params() == 0 and count_params(nil, 2) == 2)\n"
				  "a, b = take(2, 'a', 'b', 'c') check(a == 'a' and b == 'b' and select('#', take(2, 'a', 'b', 'c')) == 2)\n"
				  "check(select('#', take(-1, 'a')) == 0 and select('#', take(9, 'a')) == 1 and select('#', take('2', 1)) == 0)\n"
				  "check(remove_prefix('CommonLua/Core/x.lua', 'CommonLua/') == 'Core/x.lua')\n"
				  "check(select('#', remove_prefix('ab', 'abc')) == 0 and remove_prefix(123, 1) == '23')\n"
				  "check(hex_dump('A\\n') == '41 0A A\\n' and hex_dump({}) == '' and hex_dump('\\1') == '01 .')\n"
				  "check(#hex_dump(('x'):rep(300)) == 255 * 4)\n"
				  "someGlobal = {} check(GetGlobalName(someGlobal) == 'someGlobal' and GetGlobalName({}) == nil)\n"
				  "check(GetGlobalName() == nil) someGlobal = nil"),
			  "");
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("[LUA ERROR] VEX::l_unpack: Expected number\n"), std::string::npos) << out;
	EXPECT_NE(out.find("[LUA ERROR] VEX::l_unpack: lua_checkstack(L, lua_gettop(L) + to-from+1)\n"), std::string::npos);
	EXPECT_NE(out.find("[LUA ERROR] VEX::l_GetGlobalName: lua_gettop(L) == 1 && !lua_isnil(L, 1)\n"), std::string::npos);
}

TEST_F(BaseLib, LessThanOrdersEveryKindOfValue)
{
	luaL_newmetatable(L, "test point");
	const int pointRef = luaL_ref(L, LUA_REGISTRYINDEX);
	const int savedRef = VEX::g_LuaPointMetaRef;
	VEX::g_LuaPointMetaRef = pointRef;
	lua_CFunction newPoint = [](lua_State* state) {
		const MOR::Point p{int32_t(lua_tointeger(state, 1)), int32_t(lua_tointeger(state, 2)),
						   int32_t(lua_tointeger(state, 3))};
		*static_cast<MOR::Point*>(VEX::LuaNewUserData(state, sizeof p, VEX::g_LuaPointMetaRef)) = p;
		return 1;
	};
	lua_register(L, "P", newPoint);
	EXPECT_EQ(Run("check(lessthan(nil, false) and lessthan(1, 'a') and lessthan('a', {}) and lessthan({}, print))\n"
				  "check(lessthan(false, true) and not lessthan(true, false) and not lessthan(nil, nil))\n"
				  "check(not lessthan(1.9, 1.2) and lessthan(1.9, 2) and lessthan('a', 'b') and not lessthan(5))\n"
				  "check(lessthan(nil) == false and lessthan(coroutine.create(print), nil) == false)\n"
				  // Z-order: the x bit before the y bit, negative numbers as large unsigned ones.
				  "check(lessthan(P(0, 1), P(1, 0)) and lessthan(P(1, 1), P(2, 0)) and lessthan(P(5, 5), P(-1, 0)))\n"
				  "check(lessthan(P(3, 3, -1), P(3, 3, 0)) and not lessthan(P(3, 3), P(3, 3)))\n"
				  "P = nil"),
			  "");
	VEX::g_LuaPointMetaRef = savedRef;
}

TEST_F(BaseLib, ProtectedCallsReportOnceAndReturnTheOutcome)
{
	EXPECT_EQ(Run("local ok, a, b = procall(function(x, y) return x + y, 'r' end, 1, 2)\n"
				  "check(ok == true and a == 3 and b == 'r')\n"
				  "ok, a = procall(function() raise('failed') end)\n"
				  "check(ok == false and a:find('failed$'))"),
			  "");
	const std::string out = log.TakeLines();
	EXPECT_EQ(out.find("[LUA ERROR] [string \"local ok, a, b = procall"), 0u) << out;
	EXPECT_EQ(out.find("[LUA ERROR]", 1), std::string::npos) << out;
	EXPECT_NE(Run("procall()").find("bad argument #1 to 'procall' (value expected)"), std::string::npos);
	EXPECT_NE(Run("sprocall()").find("(value expected)"), std::string::npos);

	// sprocall lets a thread sleep inside; procall does not.
	EXPECT_EQ(Run("local t0 = RealTime()\n"
				  "got = {}\n"
				  "CreateRealTimeThread(function()\n"
				  "  got.s = {sprocall(function(x) Sleep(5) return x end, 'woke')}\n"
				  "  got.p = {procall(Sleep, 1)}\n"
				  "end)\n"
				  "AdvanceRealTime(t0) check(got.s == nil)\n"
				  "AdvanceRealTime(t0 + 5)\n"
				  "check(got.s[1] == true and got.s[2] == 'woke')\n"
				  "check(got.p[1] == false and got.p[2]:find('Not in a thread or within a pcall'))\n"
				  "got = nil"),
			  "");
}

TEST_F(BaseLib, PrintToLogCallsTheNamedGlobal)
{
	EXPECT_EQ(Run("function EventLog(text) got = text end"), "");
	VEX::PrintToLog("EventLog", "%s %d", "socket", 7);
	VEX::PrintToLog("MissingLog", "x");
	EXPECT_EQ(Run("check(got == 'socket 7') got, EventLog = nil"), "");
	EXPECT_NE(log.TakeLines().find("Error calling Lua function \"MissingLog\" from C: "), std::string::npos);
}

class LoadFiles : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		FS::Mount("", 0, "scripts", m_fs, m_dir.Path().c_str());
	}

	test::LogCapture log;
	test::TempFolder m_dir;
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
	lua_State* L = test::MainLuaState();
};

TEST_F(LoadFiles, LoadfileAndDofileReadThroughTheMounts)
{
	m_dir.Put("bom.lua", "\xEF\xBB\xBFreturn ... or 'bom', x");
	m_dir.Put("broken.lua", "return (");
	EXPECT_EQ(test::RunIn(L, "local f, e = loadfile('nope.lua') check(f == nil and e == 'cannot read nope.lua: File Not Found', e)\n"
							 "f = loadfile('bom.lua') check(f() == 'bom' and f('arg') == 'arg')\n"
							 "check(select(2, loadfile('bom.lua', 't', {x = 5})()) == 5)\n"
							 "check(select(2, loadfile('bom.lua', 'b', nil)) == nil)\n"
							 "f, e = loadfile('broken.lua') check(f == nil and e:find('^broken.lua:1:'), e)\n"
							 "check(dofile('bom.lua') == 'bom' and dofile(5) == nil)\n"
							 "local ok, e2 = pcall(dofile, 'nope.lua') check(not ok and e2 == 'cannot read nope.lua: File Not Found')\n"
							 "check(debug.getinfo(loadfile('bom.lua')).source == '@bom.lua')"),
			  "");
	EXPECT_NE(log.TakeLines().find("[LUA ERROR] VEX::LuaDoFile: Expected string\n"), std::string::npos);
}

} // namespace
