// The Steam service's tests: the service started on the fake client.
#pragma once
#include "MOR/core/appStartup.h"
#include "VEX/script/luaCallback.h"
#include "app/services/appSteam.h"
#include "tests/VEX/serial/asyncTestSupport.h"
#include "tests/platform/steamFake.h"

namespace test {

// The service started on the fake client (or on none), with the script
// functions registered; the events the test posts are delivered by Pump.
class SteamTest : public test::AsyncOpsTest {
protected:
	void Start(bool withClient = true)
	{
		platform::SetSteamBackend(withClient ? &fake : nullptr);
		VEX::SteamInit();
		VEX::RegisterSteamFunctions(L);
		VEX::RegisterSteamLobbyFunctions(L);
		VEX::RegisterSteamWorkshopFunctions(L);
	}
	void TearDown() override
	{
		VEX::SteamDone();
		platform::SetSteamBackend(nullptr);
		MOR::SetTupMode(false);
		Pump();
		EXPECT_EQ(Run("OnSteamAchievementUnlocked, OnSteamAchievementsReceived, OnSteamEnterLobby, "
					  "OnSteamGameLobbyJoinRequest = nil"),
				  "");
		AsyncOpsTest::TearDown();
	}
	// A frame: the client's events, then the deferred script calls.
	void Pump()
	{
		VEX::SteamRunCallbacks(L, 0);
		VEX::FlushQueuedLuaCalls(L);
	}

	test::FakeSteam fake;
};

// Operations answered by call results: each test's results are kept in the
// script table res by operation id.
class SteamCallTest : public SteamTest {
protected:
	void SetUp() override
	{
		SteamTest::SetUp();
		EXPECT_EQ(Run("res = {}\n"
					  "AsyncOpDone = function(id, ...) res[id] = {n = select('#', ...), ...} end"),
				  "");
	}
	void TearDown() override
	{
		EXPECT_EQ(Run("res = nil"), "");
		SteamTest::TearDown();
	}
	// Starts the operation (a script expression), answers its call with the
	// event and waits for its results; returns the script check's error.
	template <class Event>
	std::string Answer(const char* start, const Event& event, const char* check, bool ioFailure = false)
	{
		const std::string code = std::string("op = ") + start + " check(type(op) == 'number', op)";
		if (std::string error = Run(code.c_str()); !error.empty())
			return error;
		platform::SteamPostCallResult(fake.lastCall, event, ioFailure);
		Pump();
		if (!DispatchUntil("res[op]"))
			return "no result";
		return Run((std::string("local r = res[op] ") + check).c_str());
	}
};

} // namespace test
