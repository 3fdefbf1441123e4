// The Steam service: starts with the application object (never in tool
// mode), pumps the client's events on the game thread each frame, turns four
// of them into deferred script calls, switches the gamepads off while the
// overlay shows, and offers the user, friends, achievements, cloud files,
// screenshots, overlay, text filter and on-screen keyboard to the scripts.
//
// Without a client (as on this platform) the service does not start: every
// script function answers as it does with Steam absent.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "MOR/core/appStartup.h"
#include "MOR/core/crStrID.h"
#include "platform/steam.h"

struct lua_State;

namespace VEX {

// The service record; it exists exactly while the service runs.
class SteamInterface {
public:
	SteamInterface();
	~SteamInterface();
	SteamInterface(const SteamInterface&) = delete;
	SteamInterface& operator=(const SteamInterface&) = delete;

	std::vector<std::string> m_achievementNames;     // of the last query
	std::vector<std::string> m_unlockedAchievements; // those Steam reported achieved
	bool m_achievementsReceived = false;
	MOR::StrID m_unlockStatus; // "", then "pending", "success" or "fail"

private:
	void OnUserStatsReceived(const platform::UserStatsReceived* event);
	void OnUserStatsStored(const platform::UserStatsStored* event);
	void OnGameOverlayActivated(const platform::GameOverlayActivated* event);
	void OnLobbyEnter(const platform::LobbyEnter* event);
	void OnGameLobbyJoinRequested(const platform::GameLobbyJoinRequested* event);

	platform::SteamCallback<SteamInterface, platform::UserStatsReceived> m_statsReceived;
	platform::SteamCallback<SteamInterface, platform::UserStatsStored> m_statsStored;
	platform::SteamCallback<SteamInterface, platform::GameOverlayActivated> m_overlayActivated;
	platform::SteamCallback<SteamInterface, platform::LobbyEnter> m_lobbyEnter;
	platform::SteamCallback<SteamInterface, platform::GameLobbyJoinRequested> m_lobbyJoinRequested;
};

// The running service, or null: Steam is available exactly when it is set.
extern SteamInterface* g_SteamInterface;

// In the init callback list: starts the service (never in tool mode).
void SteamInit();
// In the done callback list: stops it; the client itself stays up.
void SteamDone();
// In the per-frame list: delivers the client's events while the service runs.
void SteamRunCallbacks(lua_State* L, int timeMs);

// The game language with its first letter upper-cased ("English"); "" without
// the apps interface.
std::string GetSteamLanguage();
// The signed-in user's account id (the low 32 bits of the Steam id), 0 when
// the user interface is not available.
uint32_t GetSteamUserAccountId();

// The script functions of module "appSteam".
void RegisterSteamFunctions(lua_State* L);

// The script functions of modules "appSteamLobby" and "appSteamWorkshop".
void RegisterSteamLobbyFunctions(lua_State* L);
void RegisterSteamWorkshopFunctions(lua_State* L);
// "friendsonly" 1, "public" 2, "invisible" 3, any other text 0 (private).
int32_t SteamLobbyTypeFromName(const char* name);
// The message of a Steam result code: null for OK, "Failed" for codes
// without one of their own.
const char* SteamResultText(int32_t code);

// "%d-%d-%d": universe, account type and account id of a Steam id.
std::string SteamFriendKey(uint64_t steamId);

} // namespace VEX
