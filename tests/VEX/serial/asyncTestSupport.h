// Fixtures of the asynchronous-operation tests: IO workers for the ops, and
// the game thread's dispatch run by the test until a condition holds.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MOR/core/appConfig.h"
#include "MOR/tasks/crTask.h"
#include "VEX/serial/asyncLuaOp.h"
#include "testSupport.h"

namespace test {

// Scripts on the main state, with the table "async" registered and two
// "IO Task" workers; AsyncOpDone and got are removed afterwards.
class AsyncOpsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		VEX::RegisterAsyncLuaOps(L);
		VEX::IOTaskThreads.Set(2);
	}
	void TearDown() override
	{
		// Nothing the test left done reaches the next test.
		VEX::ProcessDoneAsyncOps(L);
		EXPECT_EQ(RunIn(L, "AsyncOpDone, got = nil"), "");
		VEX::IOTaskThreads.Set(0);
	}
	std::string Run(const char* code) { return RunIn(L, code); }

	// Runs the dispatch, as the game thread does each tick, until the
	// script condition (an expression) is true; bounded in time.
	bool DispatchUntil(const char* condition)
	{
		const std::string code = std::string("return ") + condition;
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (std::chrono::steady_clock::now() < deadline) {
			VEX::ProcessDoneAsyncOps(L);
			const int top = lua_gettop(L);
			const bool done = luaL_dostring(L, code.c_str()) == LUA_OK && lua_toboolean(L, -1);
			lua_settop(L, top);
			if (done)
				return true;
			std::this_thread::yield();
		}
		return false;
	}

	LogCapture log;
	lua_State* L = MainLuaState();
};

} // namespace test
