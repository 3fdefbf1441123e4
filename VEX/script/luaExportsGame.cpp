// The engine's script functions that drive the game session: saving and
// loading games, changing maps, the binary assets and quitting.
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crPersist.h"
#include "VEX/entities/geEntityPersist.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/world/geGameServices.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geTerrainTextures.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "lua.hpp"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace VEX {

namespace {

// Reported by EngineLoadGame for an empty path.
constexpr char kEmptyGamePath[] = "*pchName";

// A path argument as a zero-terminated text (a pstr's bytes are not).
std::string GamePathText(const LuaText& text) { return std::string(text.text, text.length); }

// The optional table of EngineChangeMap (none: table.L is null): each key
// that holds a value of its kind replaces the default.
MapParams ReadMapParams(const LuaTable& table)
{
	MapParams params;
	lua_State* L = table.L;
	if (!L) {
		params.m_baseLayer = TerrainTextures::FindIndexByName("");
		return params;
	}
	const auto readInt = [&](const char* key, int32_t& out) {
		lua_getfield(L, table.index, key);
		LuaReadArg(L, -1, out); // a value that is no number keeps the default
		lua_pop(L, 1);
	};
	std::string baseLayer;
	readInt("Width", params.m_width);
	readInt("Height", params.m_height);
	readInt("PassBorder", params.m_passBorder);
	lua_getfield(L, table.index, "BaseLayer");
	if (LuaText text; !LuaReadArg(L, -1, text))
		baseLayer.assign(text.text, text.length);
	lua_pop(L, 1);
	readInt("MaxObjRadius", params.m_maxObjRadius);
	readInt("MaxSurfRadius2D", params.m_maxSurfRadius2D);
	table.GetField("GameLogic", params.m_gameLogic);
	readInt("HeightMapAvg", params.m_heightMapAvg);
	readInt("HeightMapMin", params.m_heightMapMin);
	readInt("HeightMapMax", params.m_heightMapMax);
	params.m_baseLayer = TerrainTextures::FindIndexByName(baseLayer);
	return params;
}

} // namespace

// EngineSaveGame(path): false, or the error text.
int l_EngineSaveGame(lua_State* L)
{
	LuaArgsStatus status;
	LuaText path;
	LuaCheckArgs(status, L, path);
	if (!status.ok || path.length == 0) {
		if (status.ok)
			LuaReportArgError(L, "VEX::l_SaveGame", kEmptyGamePath, 1);
		else
			LuaReportArgs(L, "VEX::l_SaveGame", status);
		lua_pushstring(L, MOR::kInvalidParameter);
		return 1;
	}
	const char* error = g_GameSession ? g_GameSession->Save(GamePathText(path).c_str()) : kNoMapLoaded;
	if (error)
		lua_pushstring(L, error);
	else
		lua_pushboolean(L, 0);
	return 1;
}

// EngineLoadGame(path[, params]): false or the error text, then the version
// of the saved game loaded. A good load tells the scripts through
// Msg("LoadGameObjectsUnpersisted", params, version).
int l_EngineLoadGame(lua_State* L)
{
	LuaArgsStatus status;
	LuaText path;
	LuaTable params;
	const bool read = LuaReadArgRange<1>(L, status, 2, 1, path, params);
	if (!read || path.length == 0) {
		if (read)
			LuaReportArgError(L, "VEX::l_LoadGame", kEmptyGamePath, 1);
		else
			LuaReportArgs(L, "VEX::l_LoadGame", status);
		lua_pushstring(L, MOR::kInvalidParameter);
		return 1;
	}
	const bool haveParams = params.L != nullptr;
	const std::string file = GamePathText(path);
	const char* error;
	{
		struct LoadingGame {
			bool before = std::exchange(g_LoadingGame, true);
			~LoadingGame() { g_LoadingGame = before; }
		} loading;
		// A load goes into an empty world, once the pair's files have passed
		// the checks that can refuse them without a change.
		error = g_GameSession ? g_GameSession->Load(file.c_str(), [] { GameServices().ChangeMap("", MapParams{}); })
							  : kNoMapLoaded;
		if (!error) {
			const int top = lua_gettop(L);
			LuaGetFunction(L, nullptr, "Msg");
			lua_pushliteral(L, "LoadGameObjectsUnpersisted");
			if (haveParams)
				lua_pushvalue(L, params.index);
			else
				lua_pushnil(L);
			lua_pushinteger(L, g_GameSession->m_loadedVersion);
			LuaCallFunction(L, "Msg", 3, 0, 0);
			lua_settop(L, top);
		}
		GameServices().HandOverRealm(g_Realm);
	}
	if (error)
		lua_pushstring(L, error);
	else
		lua_pushboolean(L, 0);
	lua_pushinteger(L, g_GameSession ? g_GameSession->m_loadedVersion : -1);
	return 2;
}

// GetLoadGameVersion(): the version of the saved game loaded last; nothing
// before any.
int l_GetLoadGameVersion(lua_State* L)
{
	if (!g_GameSession || g_GameSession->m_loadedVersion == -1)
		return 0;
	lua_pushinteger(L, g_GameSession->m_loadedVersion);
	return 1;
}

// EngineChangeMap(map[, params]): replaces the map; "" unloads it.
int l_EngineChangeMap(lua_State* L)
{
	LuaArgsStatus status;
	LuaText name;
	LuaTable table;
	if (!LuaReadArgRange<1>(L, status, 2, 1, name, table)) {
		LuaReportArgs(L, "VEX::l_ChangeMap", status);
		lua_pushnil(L);
		return 1;
	}
	GameServices().ChangeMap(GamePathText(name).c_str(), ReadMapParams(table));
	return 0;
}

// quit(): asks the application to end after this tick. quit("restart") also
// starts the executable anew with this run's arguments. Any other true
// argument ends the process at once with -1.
int l_quit(lua_State* L)
{
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("\n\nStopping the game threads from the Lua side.\n\n");
	SetAccessibilityShortcuts(true);
	RequestQuit();
	if (lua_isnoneornil(L, 1) || (lua_isboolean(L, 1) && !lua_toboolean(L, 1)))
		return 0;
	const int type = lua_type(L, 1);
	const char* mode = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, 1) : nullptr;
	if (mode && strcmp(mode, "restart") == 0) {
		const std::string path = platform::ExecutablePath();
		if (MOR::LogDebug.m_enabled) {
			const std::string commandLine = "\"" + path + "\" " + CommandLineArgs.joined;
			MOR::LogDebug.Print("\n\nRestarting '%s' with params '%s'.\n\n", path.c_str(), commandLine.c_str());
		}
		// A start that fails is not reported: the program quits all the same.
		platform::StartDetached(path, std::vector<std::string>(CommandLineArgs.argv, CommandLineArgs.argv + CommandLineArgs.argc));
		return 0;
	}
	Debug::Done();
	MOR::NotifyAllocatorShutdown();
	FS::UnmountAll();
	QuitApp(-1);
}

int l_IsQuitInProcess(lua_State* L)
{
	lua_pushboolean(L, g_Quit.load());
	return 1;
}

// LoadBinAssets(folder): asks the game thread to switch the binary assets to
// the folder after its next tick.
int l_LoadBinAssets(lua_State* L)
{
	LuaArgsStatus status;
	std::string folder;
	LuaCheckArgs(status, L, folder);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_LoadBinAssets", status);
		lua_pushnil(L);
		return 1;
	}
	GameServices().RequestAssetsFolder(std::move(folder));
	return 0;
}

int l_AreBinAssetsLoading(lua_State* L)
{
	lua_pushboolean(L, GameServices().IsAssetsRequestPending());
	return 1;
}

int l_ForceReloadBinAssets(lua_State*)
{
	GameServices().ForgetLoadedAssetsFolder();
	return 0;
}

// MapCollectGC(): one round of freeing destroyed objects.
int l_MapCollectGC(lua_State*)
{
	FreeDestroyedObjects();
	return 0;
}

int l_GetMapPath(lua_State* L)
{
	if (g_GameSession && g_Realm)
		lua_pushlstring(L, g_Realm->m_mapFolder.data(), g_Realm->m_mapFolder.size());
	else
		lua_pushliteral(L, "");
	return 1;
}

// ResaveEntityXMLs(): rewrites every entity file under "Entities/" in normal form.
int l_ResaveEntityXMLs(lua_State*)
{
	ResaveEntityFiles();
	return 0;
}

} // namespace VEX
