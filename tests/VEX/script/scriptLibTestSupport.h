// Fixture of the script-library tests: chunks run on the engine's main
// state, each checked for the one argument report it logs, or for none.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "MOR/core/appConfig.h"
#include "testSupport.h"

namespace test {

struct ScriptCase {
	const char* code;   // raises through check() when a result is wrong
	const char* report; // the start of the one report it logs, "" for none
};

// The global isint(v): whether v is an integer number.
class ScriptLibTest : public ::testing::Test {
protected:
	ScriptLibTest()
	{
		lua_register(L, "isint", [](lua_State* state) {
			lua_pushboolean(state, lua_isinteger(state, 1));
			return 1;
		});
	}
	~ScriptLibTest() override
	{
		lua_pushnil(L);
		lua_setglobal(L, "isint");
	}

	void RunCases(std::initializer_list<ScriptCase> cases)
	{
		for (const ScriptCase& c : cases) {
			log.Take();
			EXPECT_EQ(RunIn(L, c.code), "") << c.code;
			const std::string out = log.TakeLines();
			if (*c.report) {
				EXPECT_EQ(out.find(std::string("[LUA ERROR] ") + c.report + "\n"), 0u) << c.code << "\n" << out;
				EXPECT_EQ(out.find("[LUA ERROR]", 1), std::string::npos) << c.code << "\n" << out;
			} else {
				EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << c.code << "\n" << out;
			}
		}
	}
	// Each chunk raises an error whose message ends with the text.
	void ExpectRaises(std::initializer_list<std::pair<const char*, const char*>> cases)
	{
		for (const auto& [code, text] : cases) {
			const std::string message = RunIn(L, code);
			const size_t n = strlen(text);
			EXPECT_TRUE(message.size() >= n && message.compare(message.size() - n, n, text) == 0)
				<< code << " raised: " << message;
		}
	}

	// Sets a string config variable as the scripts' setter does.
	static void SetStrVar(const char* name, const char* value)
	{
		auto* var = static_cast<VEX::LuaStr*>(VEX::FindLuaVar(name));
		ASSERT_NE(var, nullptr) << name;
		var->Set(value);
	}

	lua_State* L = MainLuaState();
	LogCapture log;
};

} // namespace test
