/*
 * Runs a table of Lua calls against the registered source control functions and checks both what
 * each returns and what it logs. Each call is wrapped in a chunk that joins its results into one
 * string in a global, which the C++ side then reads back. The log is emptied after each case, so a
 * report counts only for the call that made it.
 */
#include "VEX/script/fsSourceControl.h"

#include <gtest/gtest.h>

#include "testSupport.h"

namespace {

// Each call as the scripts make it: what it returns (as "a,b") and what it
// reports.
TEST(SourceControl, EveryQueryAnswersThatThereIsNoController)
{
	lua_State* L = test::MainLuaState();
	MOR::RegisterSourceControl(L);
	test::LogCapture log;
	struct Case {
		const char* m_call;
		const char* m_results;
		const char* m_report; // "" when nothing is reported
	} cases[] = {
		{"GetSourceStatus('x')", "0", ""},
		{"GetSourceStatus()", "", "MOR::l_GetSourceStatus: Invalid Number of Arguments"},
		{"GetSourceStatus('x', 'y')", "", "MOR::l_GetSourceStatus: Invalid Number of Arguments"},
		{"GetSourceStatus({})", "", "MOR::l_GetSourceStatus: Expected string"},
		{"GetSourceInfo()", "false,Source Control Error", ""},
		{"GetSourceInfo(1, 2, 3, 4)", "false,Source Control Error", ""},
		{"GetSourceInfo('a', 'b')", "false,Source Control Error", ""},
		{"PrepareSourceFolder('f', true, nil)", "Source Control Error", ""},
		{"PrepareSourceFolder('f', nil, false, 'ignored')", "Source Control Error", ""},
		{"PrepareSourceFolder({})", "nil", "MOR::l_PrepareSourceFolder: Expected string"},
		{"PrepareSourceFolder()", "nil", "MOR::l_PrepareSourceFolder: Invalid Number of Arguments"},
		{"PrepareSourceFolder(nil, nil)", "nil", "MOR::l_PrepareSourceFolder: Invalid Number of Arguments"},
		{"PrepareSourceFolder('f', 1)", "nil", "MOR::l_PrepareSourceFolder: Expected boolean or nil"},
		{"InitSourceController()", "", ""},
		{"const.StatusModifed, const.StatusInvalid, const.StatusAdded", "4,0,6", ""},
	};
	for (const Case& c : cases) {
		// r.n counts nil results too, so a call returning one nil gives "nil" and a call returning
		// nothing gives "". tostring comes first because table.concat raises an error on booleans
		// and nils.
		const std::string code = std::string("local r = table.pack(") + c.m_call +
								 ")\n"
								 "for i = 1, r.n do r[i] = tostring(r[i]) end\n"
								 "results = table.concat(r, ',', 1, r.n)";
		// Stops here on an error, as results would still hold the previous case's string.
		ASSERT_EQ(test::RunIn(L, code.c_str()), "") << c.m_call;
		lua_getglobal(L, "results");
		EXPECT_STREQ(lua_tostring(L, -1), c.m_results) << c.m_call;
		// Popped only after the comparison, since the stack slot keeps the string alive.
		lua_pop(L, 1);
		const std::string out = log.TakeLines();
		if (*c.m_report)
			EXPECT_NE(out.find(c.m_report), std::string::npos) << c.m_call << "\n" << out;
		else
			EXPECT_EQ(out, "") << c.m_call;
	}
	EXPECT_EQ(test::RunIn(L, "results = nil"), "");
}

} // namespace
