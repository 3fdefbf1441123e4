/*
 * Runs the lobby script functions against the fake client and compares three things: what the
 * script gets back, what the log reports and which calls reached the client. Plain functions
 * answer within Run, while creating and joining go through Answer, which posts the call result and
 * waits for AsyncOpDone to fill res. The refusals come first, without a client and then in tool
 * mode.
 */
#include "tests/app/services/steamTestSupport.h"

namespace {

class SteamLobbyTest : public test::SteamCallTest {};

TEST_F(SteamLobbyTest, RefusedWithoutMatchmakingOrInToolMode)
{
	Start(false);
	EXPECT_EQ(Run("check(SteamInviteUserToLobby(1, 2) == 'failed')\n"
				  "check(async.AsyncSteamCreateLobby(true, 'public', 4) == 'failed')\n"
				  "check(async.AsyncSteamJoinLobby(true, 'x') == 'bad params')"),
			  "");
	std::string reports = log.Take();
	EXPECT_NE(reports.find("VEX::l_SteamInviteUserToLobby: ::SteamMatchmaking()"), std::string::npos);
	EXPECT_NE(reports.find("VEX::AsyncSteamJoinLobby::ReadParams: Expected number"), std::string::npos);
	// TearDown stops the service only once, so this first start is ended here before the mode
	// changes and Start runs again.
	VEX::SteamDone();

	MOR::SetTupMode(true);
	Start();
	EXPECT_EQ(Run("check(SteamGetLobbyOwner(1) == '' and SteamGetLobbyData(1, 'k') == '')\n"
				  "check(SteamInviteUserToLobby(1, 2) == 'tup mode')\n"
				  "check(async.AsyncSteamCreateLobby(true, 'public', 4) == 'tup mode')"),
			  "");
	reports = log.Take();
	EXPECT_NE(reports.find("VEX::l_SteamGetLobbyOwner: !MOR::IsTupMode()"), std::string::npos);
	EXPECT_NE(reports.find("VEX::AsyncSteamCreateLobby::ReadParams: !MOR::IsTupMode()"), std::string::npos);
	// The fake is installed this time, so an empty log shows that tool mode turned the calls away
	// before they reached it.
	EXPECT_EQ(fake.TakeLog(), "");
}

TEST_F(SteamLobbyTest, PlainFunctions)
{
	Start();
	fake.inviteOk = false;
	EXPECT_EQ(Run("check(SteamSetLobbyData(5, 'k', 'v') == true and SteamGetLobbyData(5, 'k') == 'v')\n"
				  "check(SteamGetLobbyData(5, 'other') == nil)\n"
				  "check(select('#', SteamSetLobbyData('k', 'v')) == 0)\n"
				  "check(SteamGetLobbyOwner(5) == '76561197960265737')\n"
				  "check(SteamInviteUserToLobby(5, 6) == 'failed' and SteamInviteUserToLobby(5) == 'bad params')\n"
				  "SteamSetLobbyType(5, 'friendsonly') SteamSetLobbyType(5, 'Public') SteamLeaveLobby(5)"),
			  "");
	EXPECT_NE(log.Take().find("VEX::l_SteamSetLobbyData: Invalid Number of Arguments"), std::string::npos);
	// Two invitations were tried but one is logged: the one without a user id stopped at its
	// parameter check.
	EXPECT_EQ(fake.TakeLog(), "InviteUserToLobby(5,6);SetLobbyType(5,1);SetLobbyType(5,0);LeaveLobby(5);");
}

TEST_F(SteamLobbyTest, CreateDeliversTheLobbyOrTheResultText)
{
	Start();
	struct Case {
		int32_t result;
		bool ioFailure;
		const char* check;
	} cases[] = {
		{1, false, "check(r.n == 2 and r[1] == nil and r[2] == '18446744073709551615')"},
		{2, false, "check(r.n == 1 and r[1] == 'unknown')"},
		{16, false, "check(r[1] == 'timeuout')"},
		{25, false, "check(r[1] == 'limit exceeded')"},
		{1, true, "check(r[1] == 'failed')"},
		{99, false, "check(r.n == 2 and r[1] == nil and r[2] == '0')"},
	};
	// The largest 64-bit id shows that ids reach the script as unsigned text; a signed conversion
	// would give '-1'. An I/O failure outweighs result 1, and the unlisted result 99 gives no
	// error text but the id '0' instead of the event's id.
	for (const Case& c : cases)
		EXPECT_EQ(Answer("async.AsyncSteamCreateLobby(true, 'Public', 4)",
						 platform::LobbyCreated{c.result, 18446744073709551615ull}, c.check, c.ioFailure),
				  "")
			<< c.result;
	EXPECT_EQ(fake.log.front(), "CreateLobby(0,4)"); // a name that differs in case is private
}

TEST_F(SteamLobbyTest, JoinDeliversTheEnterResponse)
{
	Start();
	// The last field is the response: 4 becomes 'full', and 1, a successful entry, ends the
	// operation with no values at all.
	EXPECT_EQ(Answer("async.AsyncSteamJoinLobby(true, 5)", platform::LobbyEnter{5, 0, false, 4}, "check(r[1] == 'full')"),
			  "");
	EXPECT_EQ(Answer("async.AsyncSteamJoinLobby(true, 5)", platform::LobbyEnter{5, 0, false, 1}, "check(r.n == 0)"), "");
	EXPECT_EQ(Answer("async.AsyncSteamJoinLobby(true, 5)", platform::LobbyEnter{5, 0, false, 11},
					 "check(r[1] == 'youblockedmember')"),
			  "");
	// A call the client did not take ends at once.
	fake.nextCall = 0;
	// Answer can't be used here, as there is no call whose result could be posted.
	EXPECT_EQ(Run("op = async.AsyncSteamJoinLobby(true, 5)"), "");
	EXPECT_TRUE(DispatchUntil("res[op] and res[op][1] == 'failed'"));
}

} // namespace
