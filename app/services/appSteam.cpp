/*
 * Connects the Steam client to the engine and to Lua. SteamInit fetches the interfaces and creates
 * the one service object, whose constructor registers its event handlers; SteamRunCallbacks then
 * pumps the client each frame, and the handlers store achievement state, switch pads or queue
 * calls to script globals. Achievement work takes two steps: a script function starts a request,
 * and a later event fills the state that a getter reads. The on-screen keyboard is an asynchronous
 * operation that ends with its own dismissal event. g_SteamInterface and g_SteamUtils are tested
 * separately, since either can gate a script function.
 */
#include "app/services/appSteam.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/asyncLuaOp.h"
#include "app/input/appXInput.h"

namespace VEX {

using namespace platform;

SteamInterface* g_SteamInterface = nullptr;

// The values m_unlockStatus takes once an unlock has been tried. s_pending is set by
// l_SteamUnlockAchievements, s_success by OnUserStatsStored, and s_fail by either of them.
static const MOR::StrID s_pending("pending");
static const MOR::StrID s_success("success");
static const MOR::StrID s_fail("fail");

// --- The service ---------------------------------------------------------------

SteamInterface::SteamInterface()
	: m_statsReceived(this, &SteamInterface::OnUserStatsReceived),
	  m_statsStored(this, &SteamInterface::OnUserStatsStored),
	  m_overlayActivated(this, &SteamInterface::OnGameOverlayActivated),
	  m_lobbyEnter(this, &SteamInterface::OnLobbyEnter),
	  m_lobbyJoinRequested(this, &SteamInterface::OnGameLobbyJoinRequested)
{
	// Registration waits for the constructor body, when every member the handlers write to has
	// been built.
	m_statsReceived.Register();
	m_statsStored.Register();
	m_overlayActivated.Register();
	m_lobbyEnter.Register();
	m_lobbyJoinRequested.Register();
}

// Unregisters in the reverse order, before the members are destroyed, so no event can reach an
// object that is being torn down.
SteamInterface::~SteamInterface()
{
	m_lobbyJoinRequested.Unregister();
	m_lobbyEnter.Unregister();
	m_overlayActivated.Unregister();
	m_statsStored.Unregister();
	m_statsReceived.Unregister();
}

// Stats events can concern other games, so both stats handlers filter with this first. It is false
// while g_SteamUtils is null, and also for a gameId with bits set above the 32-bit app id.
static bool IsOurApp(uint64_t gameId) { return g_SteamUtils && gameId == g_SteamUtils->GetAppID(); }

// Second half of l_SteamQueryAchievements. It asks Steam about each name stored by the query,
// keeps the achieved ones, and only then raises the flag that lets l_SteamGetAchievements answer.
// A foreign or failed event leaves the previous list and the flag as they were.
void SteamInterface::OnUserStatsReceived(const UserStatsReceived* event)
{
	if (!IsOurApp(event->gameId) || event->result != kSteamResultOK)
		return;
	// Emptied first because the event can arrive more than once; without this, names would pile up
	// as duplicates.
	m_unlockedAchievements.clear();
	if (ISteamUserStats* stats = SteamUserStats()) {
		for (const std::string& name : m_achievementNames) {
			// Starts as false for each name, so a name that Steam does not know counts as not
			// achieved.
			bool achieved = false;
			stats->GetAchievement(name.c_str(), &achieved);
			if (achieved)
				m_unlockedAchievements.push_back(name);
		}
	}
	m_achievementsReceived = true;
	LuaCallWriter("OnSteamAchievementsReceived");
}

// Records the outcome of StoreStats and hands the same word to the script, so the callback
// argument and l_SteamGetUnlockStatus agree. Unlike the received handler it also reports failures.
void SteamInterface::OnUserStatsStored(const UserStatsStored* event)
{
	if (!IsOurApp(event->gameId))
		return;
	m_unlockStatus = event->result == kSteamResultOK ? s_success : s_fail;
	const char* status = m_unlockStatus.Text();
	LuaCallWriter("OnSteamAchievementUnlocked").String(status, strlen(status));
}

// Pads are disabled when the overlay opens and enabled again when it closes. The wait on closing
// blocks the calling thread for half a second, and it must come before the loop, or the button
// press that closed the overlay could reach the game.
void SteamInterface::OnGameOverlayActivated(const GameOverlayActivated* event)
{
	MOR::CXInput* pads = MOR::g_XInput.get();
	if (!pads)
		return;
	if (!event->active) // give the overlay's own use of the pads time to end
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
	const uint32_t count = pads->GetMaxControllers();
	for (uint32_t pad = 0; pad < count; ++pad)
		pads->SetEnabled(pad, event->active == 0);
}

// Sends a lobby id to a script global as decimal text, which keeps all 64 bits whatever number
// type the script uses. The largest id has 20 digits, so with its terminator it needs 21 of the 24
// bytes.
static void QueueLobbyCall(const char* global, uint64_t lobby)
{
	char text[24];
	const int n = snprintf(text, sizeof text, "%" PRIu64, lobby);
	LuaCallWriter(global).String(text, size_t(n));
}

// The same event type also completes AsyncSteamJoinLobby, there as the result of one particular
// call; here it is heard as a general event.
void SteamInterface::OnLobbyEnter(const LobbyEnter* event) { QueueLobbyCall("OnSteamEnterLobby", event->steamIdLobby); }

void SteamInterface::OnGameLobbyJoinRequested(const GameLobbyJoinRequested* event)
{
	QueueLobbyCall("OnSteamGameLobbyJoinRequest", event->steamIdLobby);
}

// Each step depends on the one before: the client first, then the interfaces, and the service
// object only when utils and apps both exist. Missing controller input or text filtering is merely
// logged and does not stop the service.
void SteamInit()
{
	if (MOR::IsTupMode())
		return;
	// The result is not tested here; a client that did not start shows itself through the null
	// interfaces checked below.
	SteamAPI_Init();
	if (ISteamInput* input = SteamInput(); (!input || !input->Init(false)) && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("SteamInput failed to initialize!");
	g_SteamUtils = SteamUtils();
	if (!g_SteamUtils) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("SteamUtils failed to initialize!");
		return;
	}
	ISteamApps* apps = SteamApps();
	if (!apps) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("SteamApps failed to initialize!");
		// At this point g_SteamUtils is already set while g_SteamInterface stays null. Functions
		// that test only g_SteamUtils, such as l_SteamGetAppId, still answer, but IsSteamAvailable
		// gives false and no events are pumped.
		return;
	}
	// Zero-filled and passed with one byte less than its size, so the text stays terminated
	// whatever the client writes.
	char beta[256] = {};
	const bool onBeta = apps->GetCurrentBetaName(beta, sizeof beta - 1);
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("Steam initialized (AppId %d, Beta branch %s)", int(g_SteamUtils->GetAppID()),
							onBeta ? beta : "???");
	// From here on the service counts as available and SteamRunCallbacks begins to deliver events.
	g_SteamInterface = new SteamInterface();
	if (!g_SteamUtils->InitFilterText(0) && MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("SteamFilterText is unavailable for user's language and will act as a passthrough.");
}

// Deleting a null service is harmless, so this also suits a start that stopped early. Clearing the
// pointers turns the frame callback into a no-op and makes the script functions that test them
// answer as without Steam.
void SteamDone()
{
	delete g_SteamInterface;
	g_SteamInterface = nullptr;
	g_SteamUtils = nullptr;
}

// The registered handlers run inside this call, so their script calls are queued and their state
// changes made at this point of the frame.
void SteamRunCallbacks(lua_State*, int)
{
	if (g_SteamInterface)
		SteamAPI_RunCallbacks();
}

std::string GetSteamLanguage()
{
	ISteamApps* apps = SteamApps();
	const char* language = apps ? apps->GetCurrentGameLanguage() : nullptr;
	std::string text = language ? language : "";
	// The empty text has no first letter to change. The cast is needed because toupper is
	// undefined for negative char values, which non-ASCII bytes can be.
	if (!text.empty())
		text[0] = char(toupper(static_cast<unsigned char>(text[0])));
	return text;
}

// The cast keeps the low 32 bits. It needs only the user interface, not the running service,
// unlike l_SteamGetUserId.
uint32_t GetSteamUserAccountId()
{
	ISteamUser* user = SteamUser();
	return user ? uint32_t(user->GetSteamID()) : 0;
}

// Builds the key that PushFriends and l_SteamGetUserId64 share, so a script can match a user
// against a friends table. For example 0x0110000100000005 gives "1-1-5". Bits 32 to 51 are left
// out, and an account id of 0x80000000 or more prints as a negative number because of the int
// cast.
std::string SteamFriendKey(uint64_t steamId)
{
	char key[40];
	snprintf(key, sizeof key, "%d-%d-%d", int(steamId >> 56), int((steamId >> 52) & 0xF),
			 int(uint32_t(steamId)));
	return key;
}

// --- Script functions ------------------------------------------------------------

// The user is signed in: user stats and user interfaces exist and the user is
// logged on.
static ISteamUser* LoggedOnUser()
{
	ISteamUser* user = SteamUser();
	return SteamUserStats() && user && user->BLoggedOn() ? user : nullptr;
}

// Ids go out as decimal text so that no digit is lost; 24 bytes hold the 20 digits of the largest
// value and the terminator.
static void PushU64(lua_State* L, uint64_t value)
{
	char text[24];
	snprintf(text, sizeof text, "%" PRIu64, value);
	lua_pushstring(L, text);
}

// Tests only g_SteamUtils, so it gives false, not nil, when Steam is absent.
static int l_IsSteamInBigPictureMode(lua_State* L)
{
	lua_pushboolean(L, g_SteamUtils && g_SteamUtils->IsSteamInBigPictureMode());
	return 1;
}

static int l_IsSteamAvailable(lua_State* L)
{
	lua_pushboolean(L, g_SteamInterface != nullptr);
	return 1;
}

static int l_IsSteamLoggedIn(lua_State* L)
{
	lua_pushboolean(L, LoggedOnUser() != nullptr);
	return 1;
}

// Turns a null text from the client into nil, so a name that is not known still counts as one
// returned value. Returns the result count for the caller to pass on.
static int PushTextOrNil(lua_State* L, const char* text)
{
	if (text)
		lua_pushstring(L, text);
	else
		lua_pushnil(L);
	return 1;
}

static int l_SteamGetPersonaName(lua_State* L)
{
	ISteamFriends* friends = SteamFriends();
	return friends ? PushTextOrNil(L, friends->GetPersonaName()) : 0;
}

// Scripts can see three kinds of answer: false after a bad argument, no value at all without the
// friends interface, and otherwise the name or nil.
static int l_SteamGetFriendPersonaName(lua_State* L)
{
	int64_t id = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, id);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SteamFriendGetPersonaName", status);
		lua_pushboolean(L, false);
		return 1;
	}
	ISteamFriends* friends = SteamFriends();
	return friends ? PushTextOrNil(L, friends->GetFriendPersonaName(uint64_t(id))) : 0;
}

// Starts an achievement query. True means only that the request was accepted; the answer arrives
// through OnUserStatsReceived, after which l_SteamGetAchievements has the list.
static int l_SteamQueryAchievements(lua_State* L)
{
	std::vector<std::string> names;
	LuaReadStringArray(L, 1, names); // a bad element leaves empty names from there on
	ISteamUserStats* stats = SteamUserStats();
	// LoggedOnUser also checks the stats interface, which is why stats is used below without a
	// null test of its own.
	if (!g_SteamInterface || !LoggedOnUser())
		return 0;
	// The names and the cleared flag must be in place before the request, since the event handler
	// reads the names. If the request is refused, the flag stays false and the list of an earlier
	// query is no longer handed out.
	g_SteamInterface->m_achievementNames = std::move(names);
	g_SteamInterface->m_achievementsReceived = false;
	if (!stats->RequestCurrentStats())
		return 0;
	lua_pushboolean(L, true);
	return 1;
}

// Returns nothing until the latest query has been answered, so a script can tell "not yet known"
// from an empty table, which means that none of the queried names is achieved.
static int l_SteamGetAchievements(lua_State* L)
{
	if (!g_SteamInterface || !g_SteamInterface->m_achievementsReceived)
		return 0;
	const std::vector<std::string>& names = g_SteamInterface->m_unlockedAchievements;
	lua_createtable(L, int(names.size()), 0);
	for (size_t i = 0; i < names.size(); ++i) {
		lua_pushlstring(L, names[i].data(), names[i].size());
		// Lua arrays start at 1, so element 0 goes to slot 1. lua_rawseti also pops the string,
		// leaving the table on top for the next turn.
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

// Reads the one table of names the unlock and the reset take; false after a
// report.
static bool ReadAchievementNames(lua_State* L, const char* name, std::vector<std::string>& names)
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, names);
	if (!status.ok)
		LuaReportArgs(L, name, status);
	return status.ok;
}

// Marks the names as achieved and asks Steam to store them. True means the request went out
// without a refusal; the final word comes later through OnUserStatsStored and
// l_SteamGetUnlockStatus. Bad arguments, an empty list or a missing interface give false and leave
// the status unchanged.
static int l_SteamUnlockAchievements(lua_State* L)
{
	std::vector<std::string> names;
	if (!ReadAchievementNames(L, "VEX::l_SteamUnlockAchievements", names)) {
		lua_pushboolean(L, false);
		return 1;
	}
	ISteamUserStats* stats = SteamUserStats();
	if (!g_SteamInterface || !stats || !SteamUser() || names.empty()) {
		lua_pushboolean(L, false);
		return 1;
	}
	// A reference into the service, so each assignment below is at once what
	// l_SteamGetUnlockStatus reports.
	MOR::StrID& status = g_SteamInterface->m_unlockStatus;
	status = s_pending;
	// A refused name does not end the loop: the remaining names are still set, and StoreStats
	// still runs for those that were accepted.
	for (const std::string& name : names)
		if (!stats->SetAchievement(name.c_str()))
			status = s_fail;
	if (!stats->StoreStats())
		status = s_fail;
	lua_pushboolean(L, !(status == s_fail));
	return 1;
}

// Clears the named achievements and stores the change. Only bad arguments produce a result, false;
// every other path returns nothing, so the script cannot tell a reset from a missing interface.
static int l_SteamResetAchievements(lua_State* L)
{
	std::vector<std::string> names;
	if (!ReadAchievementNames(L, "VEX::l_SteamResetAchievements", names)) {
		lua_pushboolean(L, false);
		return 1;
	}
	ISteamUserStats* stats = SteamUserStats();
	if (!g_SteamInterface || !stats || !SteamUser() || names.empty())
		return 0;
	for (const std::string& name : names)
		stats->ClearAchievement(name.c_str());
	stats->StoreStats();
	return 0;
}

// Before the first unlock this is the empty text; nothing is returned when the service is not
// running.
static int l_SteamGetUnlockStatus(lua_State* L)
{
	if (!g_SteamInterface)
		return 0;
	lua_pushstring(L, g_SteamInterface->m_unlockStatus.Text());
	return 1;
}

// Success is nil and each failure is a text, so a script tests the result as an error.
static int l_SteamAddScreenshotToLibrary(lua_State* L)
{
	const char* file = nullptr;
	const char* thumbnail = nullptr;
	int32_t width = 0, height = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, file, thumbnail, width, height);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SteamAddScreenshotToLibrary", status);
		lua_pushstring(L, "bad params");
		return 1;
	}
	if (MOR::IsTupMode()) {
		LuaReportError(L, "VEX::l_SteamAddScreenshotToLibrary: !MOR::IsTupMode()", 1);
		lua_pushstring(L, "tup mode");
		return 1;
	}
	// Without the screenshots interface nothing is added, which is a failure
	// like a refused one rather than a silent success.
	ISteamScreenshots* screenshots = SteamScreenshots();
	// An empty thumbnail path is passed on as null, the client's form for having no thumbnail.
	if (!screenshots || !screenshots->AddScreenshotToLibrary(file, *thumbnail ? thumbnail : nullptr, width, height)) {
		lua_pushstring(L, "adding screenshot failed");
		return 1;
	}
	lua_pushnil(L);
	return 1;
}

// Gives an array of cloud file names, empty when there are none, and no value when the storage
// interface is missing.
static int l_SteamListFiles(lua_State* L)
{
	ISteamRemoteStorage* storage = SteamRemoteStorage();
	if (!storage)
		return 0;
	const int32_t count = storage->GetFileCount();
	lua_createtable(L, std::max(count, 0), 0);
	// Counts only the names stored. If the second of three entries has no name, the other two land
	// in slots 1 and 2, so the array has no hole.
	lua_Integer slot = 0;
	for (int32_t i = 0; i < count; ++i) {
		int32_t size = 0;
		if (const char* name = storage->GetFileNameAndSize(i, &size)) {
			lua_pushstring(L, name);
			lua_rawseti(L, -2, ++slot);
		}
	}
	return 1;
}

// The one string argument of the cloud-file queries, or null.
static const char* OneFileName(lua_State* L)
{
	// The type test admits real strings only; a number is refused here, while l_SteamWriteFile
	// accepts one as its text.
	return lua_gettop(L) == 1 && lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
}

// A complete read returns the contents alone. A short one returns nil and then the bytes that did
// arrive: with 60 of 100 bytes read, the script gets nil and a 60-byte string. A file that does
// not exist gives no value.
static int l_SteamReadFile(lua_State* L)
{
	const char* name = OneFileName(L);
	ISteamRemoteStorage* storage = SteamRemoteStorage();
	if (!name || !storage || !storage->FileExists(name))
		return 0;
	const int32_t size = std::max(storage->GetFileSize(name), 0);
	// At least one byte is allocated so that the pointer is usable for an empty file, which then
	// reads 0 of 0 bytes and returns "". The clamp below keeps a negative or too large count from
	// becoming a string length.
	std::vector<char> bytes(size_t(std::max(size, 1)));
	const int32_t read = std::clamp(storage->FileRead(name, bytes.data(), size), 0, size);
	if (read == size) {
		lua_pushlstring(L, bytes.data(), size_t(size));
		return 1;
	}
	lua_pushnil(L);
	lua_pushlstring(L, bytes.data(), size_t(read));
	return 2;
}

// Returns whether the client took the data. Wrong arguments, a missing interface and empty data
// all return nothing, and empty data is never written. The data may contain zero bytes, since its
// length comes from lua_tolstring.
static int l_SteamWriteFile(lua_State* L)
{
	ISteamRemoteStorage* storage = SteamRemoteStorage();
	if (!storage || lua_gettop(L) < 2 || !lua_isstring(L, 1) || !lua_isstring(L, 2))
		return 0;
	size_t length = 0;
	const char* name = lua_tostring(L, 1);
	const char* data = lua_tolstring(L, 2, &length);
	if (length == 0)
		return 0;
	// FileWrite takes a 32-bit length, so longer data gives false instead of being cut by the
	// cast.
	lua_pushboolean(L, length <= size_t(INT32_MAX) && storage->FileWrite(name, data, int32_t(length)));
	return 1;
}

static int l_SteamFileExists(lua_State* L)
{
	const char* name = OneFileName(L);
	ISteamRemoteStorage* storage = SteamRemoteStorage();
	if (!name || !storage)
		return 0;
	lua_pushboolean(L, storage->FileExists(name));
	return 1;
}

// Returns two values: whether a beta branch is active, and its name. The buffer starts zeroed, so
// the name is "" if the client writes nothing.
static int l_SteamGetCurrentBetaName(lua_State* L)
{
	ISteamApps* apps = SteamApps();
	if (!apps)
		return 0;
	char name[256] = {};
	lua_pushboolean(L, apps->GetCurrentBetaName(name, sizeof name - 1));
	lua_pushstring(L, name);
	return 2;
}

static int l_SteamGetLanguage(lua_State* L)
{
	const std::string language = GetSteamLanguage();
	lua_pushlstring(L, language.data(), language.size());
	return 1;
}

static int l_SteamGetUserId(lua_State* L)
{
	ISteamUser* user = SteamUser();
	if (!g_SteamInterface || !user)
		return 0;
	lua_pushinteger(L, lua_Integer(uint32_t(user->GetSteamID())));
	return 1;
}

// Returns the full id as decimal text and then its SteamFriendKey form, the one used as key in the
// friends tables.
static int l_SteamGetUserId64(lua_State* L)
{
	ISteamUser* user = SteamUser();
	if (!g_SteamInterface || !user)
		return 0;
	const uint64_t id = user->GetSteamID();
	PushU64(L, id);
	lua_pushstring(L, SteamFriendKey(id).c_str());
	return 2;
}

// Returns a table from SteamFriendKey to persona name for the users that match the flags. The
// count and the index lookup must use the same flags, because an index has meaning only within
// that selection. Collecting into a map first merges equal keys, with the later name kept, and
// gives the exact table size.
static int PushFriends(lua_State* L, int32_t flags)
{
	ISteamFriends* friends = SteamFriends();
	if (!g_SteamInterface || !friends)
		return 0;
	std::map<std::string, std::string> names;
	const int32_t count = friends->GetFriendCount(flags);
	for (int32_t i = 0; i < count; ++i) {
		const uint64_t id = friends->GetFriendByIndex(i, flags);
		const char* name = friends->GetFriendPersonaName(id);
		names[SteamFriendKey(id)] = name ? name : "";
	}
	lua_createtable(L, 0, int(names.size()));
	for (const auto& [key, name] : names) {
		lua_pushlstring(L, name.data(), name.size());
		lua_setfield(L, -2, key.c_str());
	}
	return 1;
}

static int l_SteamGetFriends(lua_State* L) { return PushFriends(L, 12); }
static int l_SteamGetBlockedUsers(lua_State* L) { return PushFriends(L, 0x600); }

// Reads the one Steam id argument; after a report pushes failure and returns
// false.
static bool ReadOneSteamId(lua_State* L, const char* name, const char* failure, uint64_t& id)
{
	// The signed argument is cast back to unsigned without changing its bits. On failure id is
	// left alone and one text is on the stack, so callers return 1.
	int64_t value = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, value);
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		lua_pushstring(L, failure);
		return false;
	}
	id = uint64_t(value);
	return true;
}

// A result appears only for a bad argument; without the friends interface the call does nothing.
static int l_SteamSetPlayedWith(lua_State* L)
{
	uint64_t id = 0;
	if (!ReadOneSteamId(L, "VEX::l_SteamSetPlayedWith", "bad params", id))
		return 1;
	if (ISteamFriends* friends = SteamFriends())
		friends->SetPlayedWith(id);
	return 0;
}

static int l_SteamGetAppId(lua_State* L)
{
	if (!g_SteamUtils)
		return 0;
	lua_pushinteger(L, lua_Integer(g_SteamUtils->GetAppID()));
	return 1;
}

static int l_SteamIsOverlayEnabled(lua_State* L)
{
	if (!g_SteamUtils)
		return 0;
	lua_pushboolean(L, g_SteamUtils->IsOverlayEnabled());
	return 1;
}

static int l_SteamActivateGameOverlayToStore(lua_State* L)
{
	ISteamFriends* friends = SteamFriends();
	lua_Integer app = 0;
	// Without an app id to show there is nothing to open.
	if (!friends || !LuaToIntegerIfNumber(L, 1, app))
		return 0;
	// The second argument is optional. Only the two exact, lower-case texts select 1 or 2; any
	// other value or type leaves 0.
	int32_t flag = 0;
	if (lua_type(L, 2) == LUA_TSTRING) {
		const char* text = lua_tostring(L, 2);
		flag = strcmp(text, "add to cart") == 0 ? 1 : strcmp(text, "add to cart and show") == 0 ? 2 : 0;
	}
	friends->ActivateGameOverlayToStore(uint32_t(app), flag);
	return 0;
}

static int l_SteamActivateGameOverlayToWebPage(lua_State* L)
{
	const char* url = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, url);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_SteamActivateGameOverlayToWebPage", status);
		lua_pushstring(L, "param");
		return 1;
	}
	if (ISteamFriends* friends = SteamFriends())
		friends->ActivateGameOverlayToWebPage(url, 0);
	return 0;
}

static int l_SteamActivateGameOverlayToInvite(lua_State* L)
{
	uint64_t lobby = 0;
	if (!ReadOneSteamId(L, "VEX::l_SteamActivateGameOverlayToInvite", "bad param", lobby))
		return 1;
	if (ISteamFriends* friends = SteamFriends())
		friends->ActivateGameOverlayInviteDialog(lobby);
	return 0;
}

// Returns the ticket as a binary string, or nothing when the user is not logged on or the client
// gives no ticket. The explicit length matters because the bytes may include zeros.
static int l_SteamGetAuthSessionTicket(lua_State* L)
{
	ISteamUser* user = LoggedOnUser();
	if (!user)
		return 0;
	char ticket[1024];
	uint32_t size = 0;
	if (!user->GetAuthSessionTicket(ticket, sizeof ticket, &size))
		return 0;
	lua_pushlstring(L, ticket, std::min<size_t>(size, sizeof ticket));
	return 1;
}

// A string, or a number as its text; null for anything else.
static const char* TextArg(lua_State* L, int index, size_t* length)
{
	// Checking the type first makes nil, tables and booleans give null. For a number,
	// lua_tolstring replaces the stack slot by its text; the pointer holds while that slot stays
	// on the stack.
	const int type = lua_type(L, index);
	return type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(L, index, length) : nullptr;
}

// Filters a text for display and returns the original if filtering is not possible. Arguments are
// addressed from the top of the stack, so the last three count: context, source id and text.
static int l_SteamFilterText(lua_State* L)
{
	if (lua_gettop(L) < 3 || !g_SteamUtils || !LoggedOnUser())
		return 0;
	size_t length = 0;
	const char* context = TextArg(L, -3, nullptr);
	const char* text = TextArg(L, -1, &length);
	if (!context || !text)
		return 0;
	// A source id that is missing, of another type or without leading digits becomes 0, and
	// filtering still goes ahead.
	uint64_t source = 0;
	if (const char* id = TextArg(L, -2, nullptr))
		source = strtoull(id, nullptr, 10);
	const int32_t kind = strcmp(context, "game_content") == 0 ? 1
						 : strcmp(context, "chat") == 0		? 2
						 : strcmp(context, "name") == 0		? 3
																: 0;
	std::vector<char> out(length + 1, 0);
	// The length test keeps the buffer size, length plus one, within 32 bits. A return of 0 from
	// the client leads to the branch that hands back the unfiltered text.
	if (length <= UINT32_MAX - 1 &&
		g_SteamUtils->FilterText(kind, source, text, out.data(), uint32_t(out.size())) != 0) {
		// Ends the buffer even if the client filled it completely, because lua_pushstring reads up
		// to a zero byte.
		out.back() = 0;
		lua_pushstring(L, out.data());
	} else {
		lua_pushlstring(L, text, length);
	}
	return 1;
}

// --- The on-screen keyboard ------------------------------------------------------

class AsyncShowVirtualKeyboard final : public AsyncLuaOp {
public:
	// Starts listening at construction, before the keyboard exists; OnDismissed ignores events
	// until m_shown is set.
	AsyncShowVirtualKeyboard() : m_dismissed(this, &AsyncShowVirtualKeyboard::OnDismissed) { m_dismissed.Register(); }

	// Returns how many values were pushed: 0 when the parameters were accepted, or 1, a nil, after
	// a report. With four values followed by two nils, count drops from 6 to 4 and both flags keep
	// their default of false.
	int ReadParams(lua_State* L) override
	{
		LuaArgsStatus status;
		const char* existing = nullptr;
		const char* unused = nullptr;
		const char* description = nullptr;
		int32_t maxChars = 0;
		bool password = false, multiLine = false;
		// Only the first six parameters count; trailing nils after the
		// fourth are dropped.
		int count = std::min(lua_gettop(L), 6);
		while (count > 4 && lua_isnil(L, count))
			--count;
		const char* error = count < 4 ? ErrInvalidArgCount
									  : LuaGetArgs(4, count, L, 1, existing, unused, description, maxChars,
												   password, multiLine);
		if (error) {
			LuaReportArgError(L, "VEX::AsyncShowVirtualKeyboard::ReadParams", error, 1);
			lua_pushnil(L);
			return 1;
		}
		// Copied into the object because Start uses the texts later, when the argument pointers
		// may no longer be valid.
		m_existing = existing;
		m_description = description;
		m_maxChars = maxChars;
		m_password = password;
		m_multiLine = multiLine;
		return 0;
	}

	// Opens the keyboard. If it cannot be shown, no dismissal will ever come, so the operation
	// finishes here and PushResults reports it.
	bool Start() override
	{
		if (g_SteamUtils)
			m_shown = g_SteamUtils->ShowGamepadTextInput(m_password ? 1 : 0, m_multiLine ? 1 : 0,
														 m_description.c_str(), uint32_t(m_maxChars),
														 m_existing.c_str());
		if (!m_shown)
			Finish();
		return true;
	}

	// The first value is nil only for a submitted text and true otherwise; the second tells
	// whether the keyboard was shown; the third is the text. Submitting gives nil, true, text;
	// cancelling gives true, true, text; a keyboard that never opened gives just true, false.
	int PushResults(lua_State* L) override
	{
		if (m_shown && m_submitted && g_SteamUtils)
			lua_pushnil(L);
		else
			lua_pushboolean(L, true);
		lua_pushboolean(L, m_shown);
		if (!m_shown)
			return 2;
		std::string text;
		if (g_SteamUtils) {
			const uint32_t n = g_SteamUtils->GetEnteredGamepadTextLength();
			// One extra byte leaves room for the terminator. With n = 5 the buffer has 6 bytes,
			// and the text is then cut at its first zero or at 5 characters.
			text.assign(size_t(n) + 1, '\0');
			g_SteamUtils->GetEnteredGamepadTextInput(text.data(), n + 1);
			text.resize(strnlen(text.c_str(), n));
		}
		lua_pushlstring(L, text.data(), text.size());
		return 3;
	}

private:
	// Every open keyboard hears every dismissal: only the first one that
	// reaches a shown keyboard ends it.
	void OnDismissed(const GamepadTextInputDismissed* event)
	{
		if (!m_shown || m_finished)
			return;
		m_submitted = event->submitted;
		Finish();
	}
	// Shared end of both paths, Start and OnDismissed. The flag is set and the listener removed
	// before Done, so another dismissal cannot finish the operation twice.
	void Finish()
	{
		m_finished = true;
		m_dismissed.Unregister();
		Done();
	}

	std::string m_existing, m_description;
	int32_t m_maxChars = 0;
	bool m_password = false, m_multiLine = false;
	bool m_shown = false, m_submitted = false, m_finished = false;
	SteamCallback<AsyncShowVirtualKeyboard, GamepadTextInputDismissed> m_dismissed;
};

void RegisterSteamFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"IsSteamInBigPictureMode", l_IsSteamInBigPictureMode},
		{"IsSteamAvailable", l_IsSteamAvailable},
		{"IsSteamLoggedIn", l_IsSteamLoggedIn},
		{"SteamGetPersonaName", l_SteamGetPersonaName},
		{"SteamGetFriendPersonaName", l_SteamGetFriendPersonaName},
		{"SteamQueryAchievements", l_SteamQueryAchievements},
		{"SteamGetAchievements", l_SteamGetAchievements},
		{"SteamUnlockAchievements", l_SteamUnlockAchievements},
		{"SteamResetAchievements", l_SteamResetAchievements},
		{"SteamGetUnlockStatus", l_SteamGetUnlockStatus},
		{"SteamAddScreenshotToLibrary", l_SteamAddScreenshotToLibrary},
		{"SteamListFiles", l_SteamListFiles},
		{"SteamReadFile", l_SteamReadFile},
		{"SteamWriteFile", l_SteamWriteFile},
		{"SteamFileExists", l_SteamFileExists},
		{"SteamGetCurrentBetaName", l_SteamGetCurrentBetaName},
		{"SteamGetLanguage", l_SteamGetLanguage},
		{"SteamGetUserId", l_SteamGetUserId},
		{"SteamGetUserId64", l_SteamGetUserId64},
		{"SteamGetFriends", l_SteamGetFriends},
		{"SteamGetBlockedUsers", l_SteamGetBlockedUsers},
		{"SteamSetPlayedWith", l_SteamSetPlayedWith},
		{"SteamGetAppId", l_SteamGetAppId},
		{"SteamIsOverlayEnabled", l_SteamIsOverlayEnabled},
		{"SteamActivateGameOverlayToStore", l_SteamActivateGameOverlayToStore},
		{"SteamActivateGameOverlayToWebPage", l_SteamActivateGameOverlayToWebPage},
		{"SteamActivateGameOverlayToInvite", l_SteamActivateGameOverlayToInvite},
		{"SteamGetAuthSessionTicket", l_SteamGetAuthSessionTicket},
		{"SteamFilterText", l_SteamFilterText},
	};
	for (const luaL_Reg& f : functions) {
		lua_pushcfunction(L, f.func);
		lua_setglobal(L, f.name);
	}
	// The keyboard operation goes into the global table "async" instead of becoming a global
	// itself. The final pop removes that table, leaving the stack as it was found.
	LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, LuaStartAsyncOp<AsyncShowVirtualKeyboard>);
	lua_setfield(L, -2, "AsyncShowVirtualKeyboard");
	lua_pop(L, 1);
}

// These static objects are the link to the engine: constructing them enters the start, stop and
// frame functions in the callback lists and the script functions under their module name.
static CallbackRegistration<VoidCallback> s_init(InitCallbacks, "appSteam", SteamInit);
static CallbackRegistration<VoidCallback> s_done(DoneCallbacks, "appSteam", SteamDone);
static CallbackRegistration<TickCallback> s_frame(FrameCallbacks, "appSteam", SteamRunCallbacks);
static LuaModuleRegistration s_steamModule("appSteam", RegisterSteamFunctions);

} // namespace VEX
