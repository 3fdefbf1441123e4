// The publisher's platform wrapper, which the Steam client library carries
// as extra exports: which store the game runs under, the player's platform
// id, Epic account control and an Epic Online Services token for scripts.
// The exports are looked up by name in the already loaded client library;
// without it (as on this platform) every function answers as when the
// wrapper is missing.
#pragma once
#include <cstdint>

struct lua_State;

namespace VEX {

// Completion of a token request: success, the context given, two texts.
using EOSTokenCompletion = void (*)(bool success, void* context, const char* text1, const char* text2);

struct PlatformWrapperTable {
	bool (*isInitialized)() = nullptr;
	int32_t (*getPlatformType)() = nullptr;
	void (*getPlatformPlayerId)(char* buffer, int32_t size) = nullptr;
	void (*enableEpicAccountControl)(void*, void*) = nullptr;
	void (*disableEpicAccountControl)() = nullptr;
	void (*requestEOSTokenAsync)(void* context, EOSTokenCompletion completion) = nullptr;
};

// The entries found in the loaded client library (all null without one);
// filled at the first use.
PlatformWrapperTable GetPlatformWrapper();
// The library is loaded, both IsInitialized and GetPlatformType were found,
// and IsInitialized says yes.
bool IsPlatformWrapperReady();
// The text of a platform type code: "vanta", "steam", ... "psnnative" for 0
// to 12, "" for any other.
const char* PlatformTypeText(int32_t code);

// The script functions of module "KorvenSteamWrapper"; also sets
// Platform.steam_korven_wrapper.
void RegisterKorvenSteamWrapperFunctions(lua_State* L);

} // namespace VEX
