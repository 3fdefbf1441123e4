/*
 * Tests the Lua functions that reach the platform wrapper through exports found by name in the
 * Steam client. The fake client hands out functions that read and write s_wrapper, and most checks
 * run inside Lua through Run. A test calls StartWrapper first; later changes to s_wrapper take
 * effect at the next call, but a changed export table is seen only after Reload with another
 * client object. Tests that reload a local client switch back to fake before that client goes out
 * of scope.
 */
#include "app/services/KorvenSteamWrapper.h"

#include <thread>

#include "tests/app/services/steamTestSupport.h"

namespace {

// The wrapper's exports of the fake client library.
struct FakeWrapper {
	bool initialized = true;
	int32_t type = 1;
	std::vector<std::string> calls;
	void* context = nullptr;
	VEX::EOSTokenCompletion completion = nullptr;
};
// Global because the exports are plain function pointers and carry no object; SetUp resets it, so
// no test sees another's calls.
FakeWrapper s_wrapper;

bool FakeIsInitialized() { return s_wrapper.initialized; }
int32_t FakeGetPlatformType() { return s_wrapper.type; }
// Writes the buffer size into the id, so the script result shows what size was passed: 1024 gives
// 'player-1024'.
void FakeGetPlayerId(char* buffer, int32_t size) { snprintf(buffer, size_t(size), "player-%d", size); }
void FakeEnable(void* a, void* b) { s_wrapper.calls.push_back(a || b ? "enable(?)" : "enable(null,null)"); }
void FakeDisable() { s_wrapper.calls.push_back("disable"); }
// Only keeps the context and the completion, so the request stays open until the test itself calls
// the completion.
void FakeRequest(void* context, VEX::EOSTokenCompletion completion)
{
	s_wrapper.context = context;
	s_wrapper.completion = completion;
}

class PlatformWrapperTest : public test::SteamTest {
protected:
	void SetUp() override
	{
		SteamTest::SetUp();
		s_wrapper = FakeWrapper{};
		fake.exports = {
			{"VANTA_Wrapper_IsInitialized", reinterpret_cast<void*>(FakeIsInitialized)},
			{"VANTA_Wrapper_GetPlatformType", reinterpret_cast<void*>(FakeGetPlatformType)},
			{"VANTA_Wrapper_GetPlatformPlayerId", reinterpret_cast<void*>(FakeGetPlayerId)},
			{"VANTA_Wrapper_EnableEpicAccountControl", reinterpret_cast<void*>(FakeEnable)},
			{"VANTA_Wrapper_DisableEpicAccountControl", reinterpret_cast<void*>(FakeDisable)},
			{"VANTA_Wrapper_RequestEOSToken_Async", reinterpret_cast<void*>(FakeRequest)},
		};
		// Records what an operation ends with, leaving out its id. The count n tells a nil result
		// from a missing one.
		EXPECT_EQ(Run("AsyncOpDone = function(id, ...) got = {n = select('#', ...), ...} end"), "");
	}
	void StartWrapper()
	{
		Start();
		VEX::RegisterKorvenSteamWrapperFunctions(L);
	}
	// Swaps in another client so that the wrapper looks its exports up again.
	void Reload(test::FakeSteam& other)
	{
		// The backend is switched before the init, so the init already runs on the new client,
		// which must outlive its use as backend.
		platform::SetSteamBackend(&other);
		platform::SteamAPI_Init();
	}
};

TEST_F(PlatformWrapperTest, WithoutExportsNothingAnswers)
{
	test::FakeSteam bare;
	StartWrapper();
	Reload(bare);
	// Without exports the getters return no value at all, which select('#') tells apart from a
	// returned nil, and the token request refuses to start.
	EXPECT_EQ(Run("check(Platform.steam_korven_wrapper == true)\n"
				  "check(select('#', KorvenSteamWrapperGetPlatform()) == 0)\n"
				  "check(select('#', KorvenSteamWrapperGetPlatformPlayerId()) == 0)\n"
				  "check(async.AsyncKorvenSteamGetEpicToken(true) == 'cannot start')"),
			  "");
	Reload(fake);
	// Now the exports exist but the wrapper reports itself not initialised, which gives the same
	// refusal.
	s_wrapper.initialized = false;
	EXPECT_EQ(Run("check(async.AsyncKorvenSteamGetEpicToken(true) == 'cannot start')"), "");
}

TEST_F(PlatformWrapperTest, PlatformAndPlayer)
{
	StartWrapper();
	// Codes outside the named ones, here 13 and -1, give an empty text, which is still one value,
	// unlike the missing exports above.
	for (auto [code, text] : {std::pair{0, "vanta"}, {5, "epic"}, {12, "psnnative"}, {13, ""}, {-1, ""}}) {
		s_wrapper.type = code;
		EXPECT_EQ(Run((std::string("check(KorvenSteamWrapperGetPlatform() == '") + text + "')").c_str()), "") << code;
	}
	EXPECT_EQ(Run("check(KorvenSteamWrapperGetPlatformPlayerId() == 'player-1024')"), "");
	// With only this export gone the call gives an empty text; with the bare client, which has no
	// exports, it gives no value. Copying fake into a new object is what triggers the fresh
	// lookup.
	fake.exports.erase("VANTA_Wrapper_GetPlatformPlayerId");
	test::FakeSteam other = fake;
	Reload(other);
	EXPECT_EQ(Run("check(KorvenSteamWrapperGetPlatformPlayerId() == '')"), "");
	Reload(fake);
}

TEST_F(PlatformWrapperTest, EpicAccountControl)
{
	StartWrapper();
	EXPECT_EQ(Run("check(KorvenSteamWrapperEnableEpicAccountControl(1) == 'Expected boolean or nil')\n"
				  "check(KorvenSteamWrapperEnableEpicAccountControl(true, false) == 'Invalid Number of Arguments')\n"
				  "check(KorvenSteamWrapperEnableEpicAccountControl() == 'Invalid Number of Arguments')\n"
				  "check(select('#', KorvenSteamWrapperEnableEpicAccountControl(true)) == 0)\n"
				  "KorvenSteamWrapperEnableEpicAccountControl(false) KorvenSteamWrapperEnableEpicAccountControl(nil)"),
			  "");
	EXPECT_NE(log.Take().find("VEX::l_KorvenSteamWrapperEnableEpicAccountControl: !err"), std::string::npos);
	s_wrapper.type = 2; // only under Steam
	EXPECT_EQ(Run("check(select('#', KorvenSteamWrapperEnableEpicAccountControl(true)) == 0)"), "");
	// The entries come from true, false and the explicit nil, which counts as an argument and
	// disables. The three rejected calls and the call under type 2 left no entry.
	EXPECT_EQ(s_wrapper.calls, (std::vector<std::string>{"enable(null,null)", "disable", "disable"}));
}

TEST_F(PlatformWrapperTest, TokenCompletesFromTheWrappersThread)
{
	StartWrapper();
	struct Case {
		// On success Lua gets nil as the error, then both texts, with a null text turned into ''.
		// On failure it gets 'eos-fail' alone and the texts are dropped.
		bool success;
		const char* text1;
		const char* text2;
		const char* expected;
	} cases[] = {
		{true, "id", nullptr, "got.n == 3 and got[1] == nil and got[2] == 'id' and got[3] == ''"},
		{false, "id", "x", "got.n == 1 and got[1] == 'eos-fail'"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Run("got = nil check(type(async.AsyncKorvenSteamGetEpicToken(true, 'ignored')) == 'number')"), "");
		ASSERT_TRUE(s_wrapper.completion);
		// The completion runs and ends on another thread before the main thread looks; the
		// script's callback then runs from DispatchUntil.
		std::thread([&] { s_wrapper.completion(c.success, s_wrapper.context, c.text1, c.text2); }).join();
		EXPECT_TRUE(DispatchUntil(c.expected)) << c.expected;
	}
	// Without the request export the op ends at once.
	fake.exports.erase("VANTA_Wrapper_RequestEOSToken_Async");
	test::FakeSteam other = fake;
	Reload(other);
	EXPECT_EQ(Run("got = nil async.AsyncKorvenSteamGetEpicToken(true)"), "");
	EXPECT_TRUE(DispatchUntil("got and got[1] == 'eos-fail'"));
	Reload(fake);
}

} // namespace
