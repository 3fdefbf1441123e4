/*
 * Builds, publishes and closes the one Lua state that the engine's scripts run in. CreateLuaState
 * sets up the allocator, opens the state and fills it with libraries and globals, each step
 * leaning on earlier ones. The result is kept in s_mainState, which RunAutorun uses and
 * CloseLuaState clears together with g_LuaErrorHandlerRef, so both are valid just between those
 * two calls. RegisterLuaModules is a separate step that needs a finished state. The config
 * variables at the top mirror two of their values into plain bools through change callbacks.
 */
#include "VEX/script/luaState.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "VEX/script/appConsole.h"
#include "VEX/script/luaAlloc.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaLibs.h"
#include "VEX/script/luaThreads.h"
#include "lua/luaCore.h"
#include "platform/steam.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

extern "C" {
int luaopen_lpeg(lua_State* L);
int luaopen_lfs(lua_State* L);
}

namespace VEX {

// --- Configuration ------------------------------------------------------------

static bool s_developer;
// The downcast holds because this callback is attached to PlatformDeveloper alone, which is a
// LuaBool; the same goes for the next one and LuaDebugInfo.
static void OnDeveloperChanged(LuaVar* var) { s_developer = static_cast<LuaBool*>(var)->m_value; }
static void OnLuaDebugInfoChanged(LuaVar* var) { g_LuaKeepDebugInfo = static_cast<LuaBool*>(var)->m_value; }

LuaInt LuaMemNormalGCStepMul("config.LuaMemNormalGCStepMul", 200);
LuaInt LuaMemEmergencyGCStepMul("config.LuaMemEmergencyGCStepMul", 1200);
// Counted in KiB, so the default of 1024 * 1024 is 1 GiB.
LuaInt LuaMemEmergencyThreshold("config.LuaMemEmergencyThreshold", 1024 * 1024);
static LuaInt ReportLuaAlloc("config.ReportLuaAlloc", 0);
static LuaStr LuaDebuggerPath("config.LuaDebuggerPath", "CommonLua/../Tools/Corvid/bin/Corvid.exe");
static LuaBool SpecialLuaErrorHandling("config.SpecialLuaErrorHandling", false);
// s_developer has static storage and no initializer, so it is already false when this constructor
// reads it.
static LuaBool PlatformDeveloper("Platform.developer", s_developer, OnDeveloperChanged);
LuaBool RunUnpacked("config.RunUnpacked", false);
LuaBool LuaDebugInfo("config.LuaDebugInfo", false, OnLuaDebugInfoChanged);
LuaBool CheckInfiniteRecursion("config.CheckInfiniteRecursion", true);
LuaBool DebugBlacklistedSource("config.DebugBlacklistedSource", false);
static LuaInt LuaReloads("const.LuaReloads", 0);
LuaStr LineBreakForbiddenSOL("const.LineBreak_ForbiddenSOL", "");
LuaStr LineBreakForbiddenEOL("const.LineBreak_ForbiddenEOL", "");

bool IsDeveloper() { return s_developer; }

// --- The main state ---------------------------------------------------------------

static lua_State* s_mainState;
int g_LuaErrorHandlerRef = LUA_NOREF;

lua_State* GetMainLuaState() { return s_mainState; }

// Does nothing when there is no state, so a second call is harmless. The handler reference is
// reset because the registry it points into is gone after lua_close.
void CloseLuaState()
{
	if (!s_mainState)
		return;
	ClearScriptThreads(); // the threads die with the state
	lua_close(s_mainState);
	s_mainState = nullptr;
	g_LuaErrorHandlerRef = LUA_NOREF;
}

// Every path leaves exactly one value on the stack, which the caller must pop.
void LuaGetGlobalTable(lua_State* L, const char* name)
{
	if (!name || !*name) {
		lua_pushglobaltable(L);
		return;
	}
	if (lua_getglobal(L, name) != LUA_TNIL)
		return;
	lua_pop(L, 1);
	lua_createtable(L, 0, 16);
	// lua_setglobal pops what it stores, so a copy is pushed to keep the table on the stack for
	// the caller.
	lua_pushvalue(L, -1);
	lua_setglobal(L, name);
}

int LuaNoResults(lua_State*) { return 0; }

void RegisterLuaModules(lua_State* L)
{
	// The modules run first; "const" is then fetched or created, so it does not matter whether one
	// of them made it.
	g_LuaModules.Fire(L);
	LuaGetGlobalTable(L, "const");
	lua_pushstring(L, "Mirt");
	lua_setfield(L, -2, "ProjectName");
	lua_pop(L, 1);
}

// The static flag stops recursion: a panic raised while LuaReportError is running comes back here
// and returns at once.
int LuaPanic(lua_State* L)
{
	static bool inPanic;
	if (inPanic)
		return 0;
	inPanic = true;
	// An empty stack has no index -1 to ask about, hence the lua_gettop test. Tables and other
	// values without a text form get the fixed message.
	const int type = lua_gettop(L) > 0 ? lua_type(L, -1) : LUA_TNONE;
	const char* message =
		type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : "unknown lua panic error";
	LuaReportError(L, message, 1);
	inPanic = false;
	return 0;
}

// The engine's answer to GetAllocationsCount: a statistic no engine code
// keeps, so always 0.
static int l_GetAllocationsCount(lua_State* L)
{
	lua_pushinteger(L, 0);
	return 1;
}

static int l_LuaDebugAllocator(lua_State*) { return 0; }

// Expects the table on top of the stack; after the push it sits at -2.
static void SetField(lua_State* L, const char* key, bool value)
{
	lua_pushboolean(L, value);
	lua_setfield(L, -2, key);
}

// Optional keys are left out when they do not apply, so a script reads nil for "steamdeck" or
// "tup", not false. "editor" is always set, to the opposite of tup mode.
static void BuildPlatformTable(lua_State* L)
{
	lua_newtable(L);
	SetField(L, "pc", true);
	SetField(L, "goldmaster", true);
	SetField(L, "desktop", true);
	SetField(L, "steam", true);
	if (g_SteamUtils && g_SteamUtils->IsSteamRunningOnSteamDeck())
		SetField(L, "steamdeck", true);
	SetField(L, "developer", s_developer);
	if (MOR::IsTupMode())
		SetField(L, "tup", true);
	SetField(L, "editor", !MOR::IsTupMode());
	lua_setglobal(L, "Platform");
}

static void RequireLibrary(lua_State* L, const char* name, lua_CFunction open)
{
	// The last argument also sets the global of that name. The call leaves the module on the
	// stack, so it is popped to keep the stack level.
	luaL_requiref(L, name, open, 1);
	lua_pop(L, 1);
}

lua_State* CreateLuaState()
{
	// "-luamem <n>" is read, as the engine always has, but the heap's size is
	// fixed, so the value changes nothing.
	const CommandLine& args = CommandLineArgs;
	// Stops one short of the last argument, so an option found always has a value after it.
	for (int i = 0; i + 1 < args.argc; ++i) {
		if (strcasecmp(args.argv[i], "-luamem") == 0) {
			(void)strtol(args.argv[i + 1], nullptr, 10);
			break;
		}
	}

	// Has to come before lua_newstate, which asks LuaAlloc for memory straight away.
	CreateLuaPageAllocator();
	lua_State* L = lua_newstate(LuaAlloc, nullptr);
	if (!L) {
		MOR::LogDebug.PrintError("The script state could not be created");
		MOR::FlushLogBuffer();
		abort(); // nothing of the game can run without it
	}
	// Set before any library is opened, so an error raised during the set-up outside a protected
	// call reaches LuaPanic.
	lua_atpanic(L, LuaPanic);
	// Threads copy the main state's extra space: the script-thread header
	// starts out zero in every one.
	memset(lua_getextraspace(L), 0, LUA_EXTRASPACE);
	// Published before the registrations, so that code they run can already get the state from
	// GetMainLuaState.
	s_mainState = L;

	RequireLibrary(L, "_G", luaopen_base);
	RequireLibrary(L, LUA_TABLIBNAME, luaopen_table);
	RequireLibrary(L, LUA_LOADLIBNAME, luaopen_package);
	// Must precede RegisterStringExtensions, which adds to the existing "string" table: opened
	// later, the library would put a new table in its place and the additions would be lost.
	RequireLibrary(L, LUA_STRLIBNAME, luaopen_string);
	RequireLibrary(L, LUA_COLIBNAME, luaopen_coroutine);
	RegisterFileChangeFunctions(L);
	RegisterEngineOsIo(L);
	RegisterTableExtensions(L);
	RegisterStringExtensions(L);
	RequireLibrary(L, LUA_DBLIBNAME, luaopen_debug);
	RequireLibrary(L, "lpeg", luaopen_lpeg);
	luaopen_lfs(L); // sets the global "lfs" itself
	lua_settop(L, 0);
	RegisterBaseExtensions(L);
	RegisterUtf8Extensions(L);

	// luaL_ref pops the function and returns its registry number, which LuaPushErrorHandler uses
	// to push it. Until then the number is LUA_NOREF.
	lua_pushcfunction(L, LuaProcallErrorHandler);
	g_LuaErrorHandlerRef = luaL_ref(L, LUA_REGISTRYINDEX);
	lua_register(L, "GetAllocationsCount", l_GetAllocationsCount);
	lua_register(L, "LuaDebugAllocator", l_LuaDebugAllocator);
	RegisterThreadFunctions(L);
	RegisterLuaPStr(L);
	BuildPlatformTable(L);
	lua_checkstack(L, 256);
	return L;
}

bool RunAutorun()
{
	static const char* const path = "CommonLua/Core/autorun.lua";
	MOR::RCPtr<MOR::IBlock> file;
	// The file calls return null on success and a message otherwise; an error without text is
	// logged as kFileNotFound.
	if (const char* error = FS::OpenFile(file, path, FS::ofRead)) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("Error opening '%s': %s", path, *error ? error : FS::kFileNotFound);
		return false;
	}
	std::string text(size_t(file->GetSize()), '\0');
	if (const char* error = file->Read(0, text.data(), text.size())) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("Error reading %lldB from '%s': %s", (long long)text.size(), path, error);
		return false;
	}
	// luaL_loadbufferx does not skip a UTF-8 byte order mark as luaL_loadfilex does, so its three
	// bytes are stepped over here. A file holding just the mark loads as an empty chunk.
	size_t start = 0;
	if (text.size() > 2 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
		start = 3;

	// Taken after the file is read, so the game lock is not held during file access, but covers
	// both loading and running.
	std::lock_guard lock(GameLock);
	lua_State* L = s_mainState;
	// If loading fails the call is not made. Either failure leaves one error value on top, which
	// is shown and popped below.
	if (luaL_loadbufferx(L, text.data() + start, text.size() - start, path, nullptr) == LUA_OK &&
		lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK)
		return true;
	const int type = lua_type(L, -1);
	const char* message = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tostring(L, -1) : "unknown lua error";
	ConsolePrintAndLog(message);
	lua_pop(L, 1);
	return false;
}

// --- Module "luaBase" ---------------------------------------------------------

static void RegisterLuaBaseConstants(lua_State* L)
{
	// Apart from PlatformNone the values are single bits, so they can be combined: PlatformLinux
	// with PlatformSteam is 4 + 256 = 260. A new platform needs an unused power of two.
	static const struct {
		const char* name;
		int value;
	} platforms[] = {
		{"PlatformNone", 0},         {"PlatformWin32", 1},          {"PlatformOsX", 2},
		{"PlatformLinux", 4},        {"PlatformXboxOne", 8},        {"PlatformXboxSeries", 16},
		{"PlatformPlaystation4", 32}, {"PlatformPlaystation5", 64}, {"PlatformSwitch", 128},
		{"PlatformSteam", 256},      {"PlatformEpic", 512},
	};
	LuaGetGlobalTable(L, "const");
	for (const auto& platform : platforms) {
		lua_pushinteger(L, platform.value);
		lua_setfield(L, -2, platform.name);
	}
	lua_pop(L, 1);
}

static LuaModuleRegistration s_luaBase("luaBase", RegisterLuaBaseConstants);

} // namespace VEX
