// Script calls of the sound tests: a call's results joined as "a,b", and
// what it logged.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "lua.hpp"
#include "tests/testSupport.h"

namespace test {

// Runs the call; its results joined as "a,b". What it logged goes to
// report, or must be nothing when report is null.
inline std::string CallSoundScript(lua_State* L, LogCapture& log, const std::string& call, std::string* report)
{
	const std::string code = "local r = table.pack(" + call +
							 ")\nfor i = 1, r.n do r[i] = tostring(r[i]) end\n"
							 "results = table.concat(r, ',', 1, r.n)";
	EXPECT_EQ(RunIn(L, code.c_str()), "") << call;
	lua_getglobal(L, "results");
	std::string results = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
	lua_pop(L, 1);
	const std::string logged = log.TakeLines();
	if (report)
		*report = logged;
	else
		EXPECT_EQ(logged, "") << call;
	return results;
}

} // namespace test
