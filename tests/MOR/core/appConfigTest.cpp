/*
 * Checks the engine's configuration variables, both from Lua and through their C++ objects. The
 * fixture's tests run short script chunks that set, get, touch or list variables by name, then
 * compare the logged text, the stored value and the number of callback runs. They share the file's
 * own test variables and one change counter, which SetUp resets before each test. The later tests
 * need no script: they look at the map from names to variables, at names defined more than once
 * and at the types of some variables.
 */
#include "MOR/core/appConfig.h"
#include "VEX/script/luaSharedLib.h"
#include "MOR/core/appConfigCheck.h"

#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// Counts the callback runs of the four writable test variables together, so a test that reads it
// must know which of them it has changed.
int g_changes;
void CountChange(VEX::LuaVar*) { ++g_changes; }

VEX::LuaInt TestInt("test.Int", 7, CountChange);
VEX::LuaBool TestBool("test.Bool", false, CountChange);
VEX::LuaFloat TestFloat("test.Float", 1.5f, CountChange);
VEX::LuaStr TestStr("test.Str", "s", CountChange);
// The last argument makes the variable read-only for scripts. It has no callback, so it does not
// touch the counter.
VEX::LuaInt TestReadOnly("test.ReadOnly", 1, nullptr, true);

class ConfigVars : public ::testing::Test {
protected:
	// Every test starts from the variables' first values.
	void SetUp() override
	{
		VEX::RegisterEngineVarFunctions(L);
		TestInt.Set(7);
		TestBool.Set(false);
		TestFloat.Set(1.5f);
		TestStr.Set("s");
		// This comes after the Set calls, because those can run the callback themselves.
		g_changes = 0;
	}
	// Runs a chunk and returns what it logged, without the time stamps.
	std::string Logged(const char* code)
	{
		// A failed assert in the chunk comes back as the error text, while a call the engine
		// functions refuse is logged and the chunk runs on. A test can therefore check both the
		// results and the report of one bad call.
		std::string error = L.Run(code);
		EXPECT_EQ(error, "") << code;
		return log.TakeLines();
	}
	// Declared before the Lua state, the capture is built first and destroyed last, so it covers
	// the state's whole life.
	test::LogCapture log;
	test::LuaState L;
};

TEST_F(ConfigVars, SetEngineVarJoinsPrefixAndId)
{
	EXPECT_EQ(Logged("assert(SetEngineVar('bt.', 'BackgroundSleepTime', 5) == true)"), "");
	EXPECT_EQ(VEX::BackgroundSleepTime.m_value, 5);
	// The two strings are joined as they stand. Without the dot the name becomes
	// btBackgroundSleepTime, which no variable has, and the call returns no value at all rather
	// than false.
	std::string out = Logged("assert(select('#', SetEngineVar('bt', 'BackgroundSleepTime', 5)) == 0)");
	EXPECT_EQ(out.substr(0, out.find('\n')),
			  "[LUA ERROR] SetEngineVar(VarID, Value): Invalid VarID btBackgroundSleepTime");
	// The report goes on with the script's local variables, which is why the test above compares
	// the first line alone.
	EXPECT_NE(out.find("\nLocals:"), std::string::npos);
	// The variable belongs to the engine and SetUp does not reset it.
	// EnumEngineVarsListsByPrefixWithoutIt expects to find 15.
	VEX::BackgroundSleepTime.Set(15);
}

TEST_F(ConfigVars, SetEngineVarReportsEachFailure)
{
	// A missing value and a prefix that is no string share one usage message. Once the name is
	// found, the value must suit the type: 'abc' has no leading digits for an integer, and a
	// string variable takes no number.
	struct Case {
		const char* code;
		std::string report;
	} cases[] = {
		{"SetEngineVar('test.', 'Int')", "SetEngineVar(string VarPrefix, string VarID, Value): Invalid parameters"},
		{"SetEngineVar(1, 'Int', 2)", "SetEngineVar(string VarPrefix, string VarID, Value): Invalid parameters"},
		{"SetEngineVar('test.', 'ReadOnly', 2)",
		 "SetEngineVar(VarID, Value): Trying to Change a Read Only Value for VarID test.ReadOnly"},
		{"SetEngineVar('test.', 'Int', 'abc')", "SetEngineVar(VarID, Value): Invalid Value for VarID test.Int"},
		{"SetEngineVar('test.', 'Str', 5)", "SetEngineVar(VarID, Value): Invalid Value for VarID test.Str"},
		{"SetEngineVar('test.', 'Float', {})", "SetEngineVar(VarID, Value): Invalid Value for VarID test.Float"},
		// A name longer than any variable's is reported whole.
		{"SetEngineVar('test.', string.rep('x', 300), 1)",
		 "SetEngineVar(VarID, Value): Invalid VarID test." + std::string(300, 'x')},
	};
	for (const Case& c : cases) {
		std::string out = Logged(c.code);
		EXPECT_EQ(out.substr(0, out.find('\n')), "[LUA ERROR] " + c.report) << c.code;
	}
	// A refused call must leave the value alone and must not run the callback.
	EXPECT_EQ(TestInt.m_value, 7);
	EXPECT_EQ(g_changes, 0);
}

TEST_F(ConfigVars, IntegerVariablesConvertScriptValues)
{
	// Strings are read up to the first character that does not fit, so '42abc' gives 42, and they
	// keep 32 bits: 4294967297 is 2^32 + 1 and becomes 1. Numbers keep 64 bits, as 1 << 40 shows,
	// but one with a fraction such as 2.5 becomes 0 and is not rounded.
	struct Case {
		const char* value;
		int64_t expected;
	} cases[] = {
		{"'0x10'", 16}, {"'0X1f'", 31}, {"'42abc'", 42}, {"' -5'", -5}, {"2.5", 0}, {"3.0", 3},
		{"true", 1},    {"false", 0},   {"1 << 40", int64_t(1) << 40},     {"'4294967297'", 1},
	};
	for (const Case& c : cases) {
		// No case expects -1000, so a call that reports success without storing anything is
		// noticed.
		TestInt.Set(-1000);
		std::string code = std::string("assert(SetEngineVar('test.', 'Int', ") + c.value + "))";
		EXPECT_EQ(Logged(code.c_str()), "") << c.value;
		EXPECT_EQ(TestInt.m_value, c.expected) << c.value;
	}
}

TEST_F(ConfigVars, BoolFloatAndStringVariablesConvertScriptValues)
{
	// For a bool a number goes through an integer first, so 0.5 is false, while a string or table
	// is true whatever it holds, even 'no'. An explicit nil counts as a value and gives false,
	// unlike a missing argument. The float -1 reads back as -1.0 because Lua gets it as a float.
	struct Case {
		VEX::LuaVar* var;
		const char* id;
		const char* value;
		const char* pushed; // GetEngineVar's result, as text
	} cases[] = {
		{&TestBool, "Bool", "0.5", "false"},  {&TestBool, "Bool", "'no'", "true"}, {&TestBool, "Bool", "nil", "false"},
		{&TestBool, "Bool", "2", "true"},     {&TestBool, "Bool", "0", "false"},   {&TestBool, "Bool", "{}", "true"},
		{&TestFloat, "Float", "'2.25'", "2.25"}, {&TestFloat, "Float", "-1", "-1.0"},
		{&TestStr, "Str", "'hello'", "hello"},
	};
	for (const Case& c : cases) {
		std::string code = std::string("assert(SetEngineVar('test.', '") + c.id + "', " + c.value +
						   ")) assert(tostring(GetEngineVar('test.', '" + c.id + "')) == '" + c.pushed + "')";
		EXPECT_EQ(Logged(code.c_str()), "") << code;
	}
}

TEST_F(ConfigVars, OnlyRealChangesRunTheCallbackButTouchAlwaysDoes)
{
	// The first call changes 7 to 8 and runs the callback. The second finds 8 already there and
	// does not.
	EXPECT_EQ(Logged("SetEngineVar('test.', 'Int', 8) SetEngineVar('test.', 'Int', 8)"), "");
	EXPECT_EQ(g_changes, 1);
	// Cleared by hand to show that touching sets the flag again although the value stays 8.
	TestInt.m_changed = false;
	EXPECT_EQ(Logged("assert(TouchEngineVar('test.Int') == true)"), "");
	EXPECT_EQ(g_changes, 2);
	EXPECT_TRUE(TestInt.m_changed);
	EXPECT_EQ(TestInt.m_value, 8);
	TestInt.Set(7);
}

TEST_F(ConfigVars, GetAndTouchReportBadCalls)
{
	// GetEngineVar tells a wrong argument type from an unknown name, while TouchEngineVar(5) is
	// reported as an unknown name.
	struct Case {
		const char* code;
		const char* report;
	} cases[] = {
		{"assert(GetEngineVar('test.') == nil)", "VEX::l_GetEngineVar: Invalid Number of Arguments"},
		{"assert(GetEngineVar('test.', {}) == nil)", "VEX::l_GetEngineVar: Expected string"},
		{"assert(select('#', GetEngineVar('test.', 'Nope')) == 0)", "GetEngineVar(VarID): Invalid VarID"},
		{"TouchEngineVar()", "TouchEngineVar(VarID): Invalid number of arguments (1 expected)"},
		{"TouchEngineVar('test.Nope')", "TouchEngineVar(VarID): Invalid VarID"},
		{"TouchEngineVar(5)", "TouchEngineVar(VarID): Invalid VarID"},
		{"assert(EnumEngineVars() == nil)", "VEX::l_EnumEngineVars: Invalid Number of Arguments"},
	};
	for (const Case& c : cases) {
		std::string out = Logged(c.code);
		EXPECT_EQ(out.substr(0, out.find('\n')), std::string("[LUA ERROR] ") + c.report) << c.code;
	}
}

TEST_F(ConfigVars, EnumEngineVarsListsByPrefixWithoutIt)
{
	// The count of 5 is the test variables defined at the top, the read-only one included. It
	// holds because the tests below define theirs as locals, which leave the map when they are
	// destroyed.
	EXPECT_EQ(Logged(R"(
		local t = EnumEngineVars('config.')
		assert(t.SoundEnabled == 1 and t.ObjectPoolMem == 15360)
		assert(t['config.SoundEnabled'] == nil)
		local all = EnumEngineVars('')
		assert(all['bt.BackgroundSleepTime'] == 15)
		local n = 0
		for k in pairs(EnumEngineVars('test.')) do n = n + 1 end
		assert(n == 5, n)
	)"),
			  "");
}

TEST(LuaVarMap, TheNewestDefinitionOfANameWins)
{
	// Held by pointer so that the older definition can be destroyed while the newer one is still
	// alive.
	auto first = std::make_unique<VEX::LuaInt>("test.Twice", 1);
	{
		VEX::LuaInt second("test.Twice", 2);
		EXPECT_EQ(VEX::FindLuaVar("test.Twice"), &second);
		first.reset(); // destroying the older one leaves the newer in place
		EXPECT_EQ(VEX::FindLuaVar("test.Twice"), &second);
	}
	EXPECT_EQ(VEX::FindLuaVar("test.Twice"), nullptr);
	// A variable without a name can still be made and holds its value.
	VEX::LuaInt unnamed(nullptr, 3);
	EXPECT_EQ(unnamed.m_value, 3);
}

TEST(LuaVarMap, ANameDefinedTwiceIsReportedOnce)
{
	// The variables every module defines are defined once each.
	for (const std::string& name : VEX::LuaVarsDefinedTwice())
		EXPECT_EQ(name.rfind("test.", 0), 0u) << name << " is defined twice";

	// Three definitions and two reports must still give a single line. The second search starts
	// one character after the first match, so it finds any repeat.
	test::LogCapture log;
	VEX::LuaInt first("test.DefinedTwice", 1);
	VEX::LuaInt second("test.DefinedTwice", 2);
	VEX::LuaInt third("test.DefinedTwice", 3);
	VEX::ReportLuaVarsDefinedTwice();
	VEX::ReportLuaVarsDefinedTwice();
	const std::string lines = log.TakeLines();
	const std::string line = "Config variable test.DefinedTwice is defined twice";
	ASSERT_NE(lines.find(line), std::string::npos) << lines;
	EXPECT_EQ(lines.find(line, lines.find(line) + 1), std::string::npos) << lines;
}

TEST(LuaVarMap, ShellVariablesHaveTheirDefaults)
{
	struct Case {
		const char* name;
		const char* type;
	} cases[] = {
		{"LuaConsole", "bool"}, {"config.ObjectPoolMem", "int64"}, {"config.CriticalErrorText", "str"},
		{"config.OutputDebugString", "bool"}, {"config.CrashFolder", "str"}, {"bt.PixCaptureThread", "int64"},
	};
	for (const Case& c : cases) {
		VEX::LuaVar* var = VEX::FindLuaVar(c.name);
		// Stops the test here, since the next check calls a method on the variable.
		ASSERT_NE(var, nullptr) << c.name;
		EXPECT_STREQ(var->TypeName(), c.type);
	}
	EXPECT_EQ(VEX::CriticalErrorText.m_value, "Unspecified error occurred (code %s1). The game will now close.");
}

} // namespace
