// The Steam service's tests: the service started on the fake client.
#pragma once
#include "VEX/luaCallback.h"
#include "app/appStartup.h"
#include "app/appSteam.h"
#include "tests/VEX/asyncTestSupport.h"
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

} // namespace test
