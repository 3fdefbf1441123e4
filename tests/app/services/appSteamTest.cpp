/*
 * Exercises the general Steam script functions on the fake client: availability, achievements,
 * cloud files, friends, overlay, lobby events and the on-screen keyboard. Tests set fields of the
 * fake, run script code and then read the log or the fake's record of calls. Client events travel
 * in two steps, from SteamRunCallbacks into a queue and from FlushQueuedLuaCalls into the script,
 * and Pump does both. Keyboard results need DispatchUntil as well, because they arrive through
 * AsyncOpDone. The last test needs no client and inspects the module and callback lists.
 */
#include "app/services/appSteam.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "VEX/script/luaCallback.h"
#include "app/input/appXInput.h"
#include "tests/app/services/steamTestSupport.h"

namespace {

using test::SteamTest;

TEST_F(SteamTest, WithoutTheClientEverythingAnswersAsAbsent)
{
	Start(false);
	// Absence has several forms that scripts can tell apart: false, an empty string, nil or no
	// value at all. Comparing with nil can't separate the last two, hence select('#', ...).
	EXPECT_EQ(Run("check(IsSteamAvailable() == false and SteamGetLanguage() == '')\n"
				  "check(IsSteamLoggedIn() == false and IsSteamInBigPictureMode() == false)\n"
				  "check(SteamUnlockAchievements({'a'}) == false and SteamGetUnlockStatus() == nil)\n"
				  "check(select('#', SteamGetUserId()) == 0 and select('#', SteamGetFriends()) == 0)\n"
				  "check(select('#', SteamReadFile('x')) == 0 and SteamGetAuthSessionTicket() == nil)\n"
				  "check(SteamAddScreenshotToLibrary('a', 'b', 1, 1) == 'adding screenshot failed')\n"),
			  "");
	// Account id 0 stands for having no user.
	EXPECT_EQ(VEX::GetSteamUserAccountId(), 0u);
	platform::SteamAPI_SetMiniDumpComment("nobody listens"); // must be harmless
}

TEST_F(SteamTest, ToolModeNeverStartsTheService)
{
	MOR::SetTupMode(true);
	Start();
	// With nil as its first argument the keyboard call returns its results directly, here true and
	// false. With true it returns a numeric operation id, and the same two values come later
	// through AsyncOpDone.
	EXPECT_EQ(Run("check(IsSteamAvailable() == false and SteamGetLanguage() == '')\n"
				  "check(SteamAddScreenshotToLibrary('a', 'b', 1, 1) == 'tup mode')\n"
				  "got = {async.AsyncShowVirtualKeyboard(nil, '', '', 'd', 10)}\n"
				  "check(#got == 2 and got[1] == true and got[2] == false)\n"
				  "AsyncOpDone = function(id, ...) got = {...} end\n"
				  "check(type(async.AsyncShowVirtualKeyboard(true, '', '', 'd', 10)) == 'number')"),
			  "");
	EXPECT_TRUE(DispatchUntil("got and got[1] == true and got[2] == false"));
	EXPECT_NE(log.Take().find("VEX::l_SteamAddScreenshotToLibrary: !MOR::IsTupMode()"), std::string::npos);
	EXPECT_EQ(fake.TakeLog(), "");
}

TEST_F(SteamTest, StartUpLogsTheAppAndBranch)
{
	// The branch name is set in both rounds, but the log shows it only when the fake reports a
	// beta; otherwise question marks take its place. They are escaped in the literal because two
	// of them followed by a closing parenthesis form a trigraph.
	for (bool beta : {false, true}) {
		fake.onBeta = beta;
		fake.betaName = "b7";
		Start();
		EXPECT_NE(log.Take().find(beta ? "Steam initialized (AppId 440, Beta branch b7)"
									   : "Steam initialized (AppId 440, Beta branch \?\?\?)"),
				  std::string::npos);
		VEX::SteamDone();
	}
	// One missing interface is enough to make the whole service unavailable, even though a client
	// is present.
	fake.missing.insert(platform::kSteamAppsVersion);
	Start();
	EXPECT_NE(log.Take().find("SteamApps failed to initialize!"), std::string::npos);
	EXPECT_EQ(Run("check(IsSteamAvailable() == false)"), "");
}

TEST_F(SteamTest, UnlockingAchievementsReportsThroughTheStatus)
{
	Start();
	// The fake refuses 'b' only. The other names are still set and the stats still stored, yet the
	// call as a whole returns false and the status becomes 'fail' at once.
	fake.setFails = {"b"};
	EXPECT_EQ(Run("check(SteamGetUnlockStatus() == '')\n"
				  "check(SteamUnlockAchievements({}) == false and SteamGetUnlockStatus() == '')\n"
				  "check(SteamUnlockAchievements({'a', 'b', 'c'}) == false and SteamGetUnlockStatus() == 'fail')\n"
				  "check(SteamUnlockAchievements(5) == false)"),
			  "");
	// A single StoreStats covers the three names, and neither the empty table nor the number 5
	// left a call behind.
	EXPECT_EQ(fake.TakeLog(), "SetAchievement(a);SetAchievement(b);SetAchievement(c);StoreStats;");
	EXPECT_NE(log.Take().find("VEX::l_SteamUnlockAchievements: "), std::string::npos);

	fake.setFails.clear();
	// A successful call leaves the status at 'pending'; the final word comes with the
	// UserStatsStored event.
	EXPECT_EQ(Run("check(SteamUnlockAchievements({'a'}) == true and SteamGetUnlockStatus() == 'pending')\n"
				  "OnSteamAchievementUnlocked = function(s) got = s end"),
			  "");
	platform::SteamPostCallback(platform::UserStatsStored{1234, 1}); // another app's: ignored
	platform::SteamPostCallback(platform::UserStatsStored{440, 1});
	// The two halves of Pump are run separately here to show that the event only queues the script
	// call.
	VEX::SteamRunCallbacks(L, 0);
	EXPECT_EQ(Run("check(got == nil)"), ""); // queued, not called yet
	VEX::FlushQueuedLuaCalls(L);
	EXPECT_EQ(Run("check(got == 'success' and SteamGetUnlockStatus() == 'success')"), "");
	// A later event replaces the outcome of the earlier one: result 2 is reported as 'fail' after
	// 'success'.
	platform::SteamPostCallback(platform::UserStatsStored{440, 2});
	Pump();
	EXPECT_EQ(Run("check(got == 'fail')"), "");
}

TEST_F(SteamTest, QueriedAchievementsArriveWithTheStats)
{
	Start();
	fake.achievements = {{"a", true}, {"b", false}, {"c", true}};
	// The query only records the wanted names, so the list stays nil until the stats arrive. Of
	// the four names 'b' is locked and 'x' unknown to the fake, which leaves 'a' and 'c' in the
	// order asked.
	EXPECT_EQ(Run("check(SteamQueryAchievements({'a', 'b', 'c', 'x'}) == true and SteamGetAchievements() == nil)\n"
				  "OnSteamAchievementsReceived = function() got = SteamGetAchievements() end"),
			  "");
	platform::SteamPostCallback(platform::UserStatsReceived{440, 2, 0}); // failed: ignored
	Pump();
	EXPECT_EQ(Run("check(got == nil)"), "");
	platform::SteamPostCallback(platform::UserStatsReceived{440, 1, 0});
	Pump();
	EXPECT_EQ(Run("check(#got == 2 and got[1] == 'a' and got[2] == 'c')"), "");
	// Without a logged-on user the query returns nil and leaves the previous list of two in place.
	fake.loggedOn = false;
	EXPECT_EQ(Run("check(SteamQueryAchievements({'a'}) == nil and #SteamGetAchievements() == 2)"), "");
}

TEST_F(SteamTest, CloudFiles)
{
	Start();
	fake.files = {{"empty", ""}, {"save", "abc"}};
	// An empty file reads as one empty string, a missing one as nil, and wrong arguments give no
	// values. Writing an empty string is refused and creates nothing, while the number 12 is
	// stored as the text '12'. The list therefore holds empty, new and save, with 'new' second.
	EXPECT_EQ(Run("check(select('#', SteamReadFile('empty')) == 1 and SteamReadFile('empty') == '')\n"
				  "check(SteamReadFile('save') == 'abc' and SteamReadFile('none') == nil)\n"
				  "check(select('#', SteamReadFile('save', 1)) == 0 and select('#', SteamReadFile(3)) == 0)\n"
				  "check(select('#', SteamWriteFile('new', '')) == 0 and SteamFileExists('new') == false)\n"
				  "check(SteamWriteFile('new', 12) == true and SteamReadFile('new') == '12')\n"
				  "check(select('#', SteamWriteFile('new', {})) == 0)\n"
				  "local list = SteamListFiles() check(#list == 3 and list[2] == 'new')"),
			  "");
	// The fake now returns two bytes of the three. A short read gives nil first and the part that
	// was read, 'ab', second.
	fake.shortRead = 2;
	EXPECT_EQ(Run("local a, b = SteamReadFile('save') check(a == nil and b == 'ab')"), "");
	// The claimed length must be cut to the real size of three bytes, or the string would take in
	// memory beyond the buffer.
	fake.shortRead = 1000; // a client that claims more than it was given room for
	EXPECT_EQ(Run("check(SteamReadFile('save') == 'abc')"), "");
}

TEST_F(SteamTest, UserAndFriends)
{
	Start();
	// With no friends the result is still a table, since next would raise an error on nil.
	EXPECT_EQ(Run("check(next(SteamGetFriends()) == nil)"), "");
	// The low 32 bits of an id become the last part of its key, so 0x10 gives '1-1-16'. The third
	// field holds relation flags: 4 puts Ann among the friends, 0x200 puts Bob among the blocked
	// users.
	fake.friends = {{0x0110000100000010ull, "Ann", 4}, {0x0110000100000011ull, "Bob", 0x200}};
	// The user's id is 0x0110000100000000 plus 5, which is why the account id is 5. Ann's id can
	// be passed as a number even where numbers are doubles: at this size they step by 16, and it
	// ends in 0x10.
	EXPECT_EQ(Run("local f = SteamGetFriends() check(f['1-1-16'] == 'Ann' and f['1-1-17'] == nil)\n"
				  "local b = SteamGetBlockedUsers() check(b['1-1-17'] == 'Bob' and b['1-1-16'] == nil)\n"
				  "local id, key = SteamGetUserId64() check(id == '76561197960265733' and key == '1-1-5')\n"
				  "check(SteamGetUserId() == 5 and SteamGetPersonaName() == 'Tester')\n"
				  "check(SteamGetFriendPersonaName(0x0110000100000010) == 'Ann')\n"
				  "check(SteamGetFriendPersonaName('x') == false and SteamSetPlayedWith() == 'bad params')\n"
				  "check(SteamGetLanguage() == 'English' and SteamGetAuthSessionTicket() == 'T1CK')"),
			  "");
	EXPECT_EQ(VEX::GetSteamUserAccountId(), 5u);
	const std::string reports = log.Take();
	EXPECT_NE(reports.find("VEX::l_SteamFriendGetPersonaName: Expected number"), std::string::npos);
	EXPECT_NE(reports.find("VEX::l_SteamSetPlayedWith: Invalid Number of Arguments"), std::string::npos);
}

TEST_F(SteamTest, OverlayAndTextFilter)
{
	Start();
	fake.filtered = {{"bad word", "*** word"}};
	EXPECT_EQ(Run("SteamActivateGameOverlayToStore(440, 'add to cart and show')\n"
				  "SteamActivateGameOverlayToStore(440, 'add to cart', nil)\n"
				  "SteamActivateGameOverlayToStore(440, 'other')\n"
				  "SteamActivateGameOverlayToStore(440)\n"
				  "check(SteamActivateGameOverlayToWebPage() == 'param')\n"
				  "check(SteamActivateGameOverlayToInvite('x') == 'bad param')\n"
				  "SteamActivateGameOverlayToWebPage('http://a')\n"
				  "check(SteamFilterText('chat', 0, 'nice') == 'nice')\n"
				  "check(SteamFilterText('name', '76561197960265733', 'bad word') == '*** word')\n"
				  "check(SteamAddScreenshotToLibrary('s.png', '', 4, 3) == nil)"),
			  "");
	// Unknown or absent store modes fall back to 0, and the calls with bad parameters leave no
	// entry. The last FilterText argument is the text length plus one for the terminator: 4 + 1
	// for 'nice', 8 + 1 for 'bad word'. The empty thumbnail name is passed on as null.
	EXPECT_EQ(fake.TakeLog(), "ToStore(440,2);ToStore(440,1);ToStore(440,0);ToStore(440,0);ToWebPage(http://a,0);"
							  "FilterText(2,0,nice,5);FilterText(3,76561197960265733,bad word,9);"
							  "AddScreenshot(s.png,null,4,3);");
	// A handle of 0 is the client's sign of failure; any success returns nil to the script.
	fake.screenshotHandle = 0;
	EXPECT_EQ(Run("check(SteamAddScreenshotToLibrary('s.png', 't.png', 4, 3) == 'adding screenshot failed')"), "");
}

TEST_F(SteamTest, OverlayOpeningDisablesThePads)
{
	Start();
	MOR::g_XInput = new MOR::CXInput();
	// Stub functions replace the system's XInput, so the test does not depend on real pads: none
	// is connected and vibration always succeeds.
	MOR::g_XInput->InitWith({[](uint32_t, platform::XInputState*) { return platform::kXInputNotConnected; },
							 [](uint32_t, platform::XInputVibration*) { return platform::kXInputSuccess; }},
							false);
	platform::SteamPostCallback(platform::GameOverlayActivated{1});
	Pump();
	for (uint32_t pad = 0; pad < MOR::g_XInput->GetMaxControllers(); ++pad)
		EXPECT_FALSE(MOR::g_XInput->IsEnabled(pad)) << pad;
	// The global is cleared before TearDown, whose Pump would otherwise run with a finished input
	// object.
	MOR::g_XInput->Done();
	MOR::g_XInput = nullptr;
}

TEST_F(SteamTest, LobbyEventsBecomeScriptCalls)
{
	Start();
	EXPECT_EQ(Run("got = {}\n"
				  "OnSteamEnterLobby = function(id) got[#got + 1] = 'enter ' .. id end\n"
				  "OnSteamGameLobbyJoinRequest = function(id) got[#got + 1] = 'join ' .. id end"),
			  "");
	platform::SteamPostCallback(platform::LobbyEnter{18446744073709551615ull, 0, false, 1});
	platform::SteamPostCallback(platform::GameLobbyJoinRequested{42, 7});
	Pump();
	EXPECT_EQ(Run("check(got[1] == 'enter 18446744073709551615' and got[2] == 'join 42')"), "");
	// Posting after the stop shows that the listeners are gone, so the count stays at two.
	// TearDown calls SteamDone again, so stopping twice has to work.
	VEX::SteamDone(); // no longer heard
	platform::SteamPostCallback(platform::GameLobbyJoinRequested{43, 7});
	Pump();
	EXPECT_EQ(Run("check(#got == 2)"), "");
}

TEST_F(SteamTest, TheKeyboardDeliversTheEnteredText)
{
	Start();
	fake.enteredText = "hello";
	// The first call is accepted. The second lacks the maximum length and the third has a number
	// where a boolean or nil belongs, so both return nil and only one keyboard is shown.
	EXPECT_EQ(Run("AsyncOpDone = function(id, ...) got = {...} end\n"
				  "check(type(async.AsyncShowVirtualKeyboard(true, 'old', '', 'Name', 12, true)) == 'number')\n"
				  "check(async.AsyncShowVirtualKeyboard(true, 'old', '', 'Name') == nil)\n"
				  "check(async.AsyncShowVirtualKeyboard(true, 'old', '', 'Name', 12, 3) == nil)"),
			  "");
	EXPECT_EQ(fake.TakeLog(), "ShowKeyboard(1,0,Name,12,old);");
	const std::string reports = log.Take();
	EXPECT_NE(reports.find("VEX::AsyncShowVirtualKeyboard::ReadParams: Invalid Number of Arguments"), std::string::npos);
	EXPECT_NE(reports.find("VEX::AsyncShowVirtualKeyboard::ReadParams: Expected boolean or nil"), std::string::npos);
	// The event carries a length of 5, the size of 'hello'; the text itself is fetched from the
	// client.
	platform::SteamPostCallback(platform::GamepadTextInputDismissed{true, 5});
	Pump();
	EXPECT_TRUE(DispatchUntil("got and got[1] == nil and got[2] == true and got[3] == 'hello'"));
	// Not shown: done at once with true, false.
	fake.keyboardShows = false;
	// No event is posted this time, so the operation has to finish by itself. Its first value is
	// true here, but nil when text was entered.
	EXPECT_EQ(Run("got = nil async.AsyncShowVirtualKeyboard(true, '', '', 'd', 1, nil, true, nil, 9)"), "");
	EXPECT_TRUE(DispatchUntil("got and got[1] == true and got[2] == false and #got == 2"));
}

} // namespace

namespace {

// The store modules tie themselves in from static initialisers; the lighting
// library is freed just before the Steam service stops.
TEST(StoreModules, AreRegistered)
{
	// The lists are copied into strings so that find compares text.
	auto names = [](const auto& list) { return std::vector<std::string>(list.m_names, list.m_names + list.m_count); };
	const std::vector<std::string> modules = names(VEX::g_LuaModules);
	for (const char* module : {"KorvenSteamWrapper", "appAlienware", "appSteam", "appSteamLobby", "appSteamWorkshop"})
		EXPECT_NE(std::find(modules.begin(), modules.end(), module), modules.end()) << module;
	const std::vector<std::string> done = names(VEX::DoneCallbacks);
	const auto lighting = std::find(done.begin(), done.end(), "appLighting");
	const auto steam = std::find(done.begin(), done.end(), "appSteam");
	// These must stop the test: stepping past the end iterator in the next comparison would be
	// undefined.
	ASSERT_NE(lighting, done.end());
	ASSERT_NE(steam, done.end());
	EXPECT_EQ(lighting + 1, steam);
	const std::vector<std::string> frame = names(VEX::FrameCallbacks);
	EXPECT_NE(std::find(frame.begin(), frame.end(), "appSteam"), frame.end());
}

} // namespace
