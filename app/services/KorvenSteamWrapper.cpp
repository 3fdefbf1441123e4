/*
 * Gives scripts access to the platform wrapper exported by the Steam client library. Each script
 * function first asks WrapperUsable, which needs both the Steam service and a ready wrapper, and
 * then calls through a copy of the cached export table. The token request is the one asynchronous
 * path: Start hands the op to the wrapper, the completion stores the outcome and calls Done, and
 * PushResults turns it into script values. Exports other than the two that readiness covers may be
 * null and are tested before use.
 */
#include "app/services/KorvenSteamWrapper.h"

#include <mutex>
#include <string>

#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/asyncLuaOp.h"
#include "app/services/appSteam.h"
#include "platform/steam.h"

namespace VEX {

PlatformWrapperTable GetPlatformWrapper()
{
	// Filled once per loaded library: a process only ever has one, but a
	// test may swap the client it stands in for.
	static std::mutex lock;
	// A start value meant to differ from a real generation, so that the first call fills the
	// table.
	static uint32_t filledFrom = ~0u;
	static PlatformWrapperTable table;
	std::lock_guard guard(lock);
	const uint32_t library = platform::SteamLibraryGeneration();
	// A changed generation looks up all six entries again, so no pointer into the earlier library
	// stays in the table.
	if (library != filledFrom) {
		filledFrom = library;
		auto find = [](auto& entry, const char* name) {
			entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(platform::SteamLibraryExport(name));
		};
		find(table.isInitialized, "VANTA_Wrapper_IsInitialized");
		find(table.getPlatformType, "VANTA_Wrapper_GetPlatformType");
		find(table.getPlatformPlayerId, "VANTA_Wrapper_GetPlatformPlayerId");
		find(table.enableEpicAccountControl, "VANTA_Wrapper_EnableEpicAccountControl");
		find(table.disableEpicAccountControl, "VANTA_Wrapper_DisableEpicAccountControl");
		find(table.requestEOSTokenAsync, "VANTA_Wrapper_RequestEOSToken_Async");
	}
	// Returned by value while the lock is held, so callers can use their copy without locking.
	return table;
}

bool IsPlatformWrapperReady()
{
	const PlatformWrapperTable table = GetPlatformWrapper();
	// The order matters: both pointers are tested before isInitialized is called. Once this is
	// true, getPlatformType can be called without a test of its own.
	return platform::SteamLibraryHandle() && table.isInitialized && table.getPlatformType && table.isInitialized();
}

const char* PlatformTypeText(int32_t code)
{
	static const char* const kTexts[] = {"vanta", "steam",	 "gog", "origin", "discord",   "epic",		"winstore",
										 "nodrm", "psn",	 "xbl", "luna",	  "xblnative", "psnnative"};
	// The code is the index: 1 gives "steam", while -1 and 13 give "".
	return code >= 0 && code < int32_t(std::size(kTexts)) ? kTexts[code] : "";
}

// The wrapper may be used: the Steam service runs and the wrapper is ready.
static bool WrapperUsable() { return g_SteamInterface && IsPlatformWrapperReady(); }

static int l_KorvenSteamWrapperGetPlatform(lua_State* L)
{
	if (!WrapperUsable())
		return 0;
	lua_pushstring(L, PlatformTypeText(GetPlatformWrapper().getPlatformType()));
	return 1;
}

static int l_KorvenSteamWrapperGetPlatformPlayerId(lua_State* L)
{
	if (!WrapperUsable())
		return 0;
	// The zeroed buffer makes the result "" when the export is missing, and the forced last zero
	// keeps lua_pushstring inside the buffer even if all 1024 bytes were written.
	char id[1024] = {};
	if (auto get = GetPlatformWrapper().getPlatformPlayerId)
		get(id, sizeof id);
	id[sizeof id - 1] = 0;
	lua_pushstring(L, id);
	return 1;
}

static int l_KorvenSteamWrapperEnableEpicAccountControl(lua_State* L)
{
	const int count = lua_gettop(L);
	const int type = lua_type(L, 1);
	// The first match wins: no argument gives the count error, (5, 6) the type error and (true, 6)
	// the count error. The text is returned to the script as the only result.
	const char* error = count == 0									 ? ErrInvalidArgCount
						: type != LUA_TBOOLEAN && type != LUA_TNIL ? "Expected boolean or nil"
						: count > 1								 ? ErrInvalidArgCount
																	 : nullptr;
	if (error) {
		LuaReportError(L, "VEX::l_KorvenSteamWrapperEnableEpicAccountControl: !err", 1);
		lua_pushstring(L, error);
		return 1;
	}
	if (!WrapperUsable())
		return 0;
	const PlatformWrapperTable table = GetPlatformWrapper();
	if (table.getPlatformType() != 1) // only under Steam
		return 0;
	// nil counts as false here, so it disables the control.
	if (lua_toboolean(L, 1)) {
		if (table.enableEpicAccountControl)
			table.enableEpicAccountControl(nullptr, nullptr);
	} else if (table.disableEpicAccountControl) {
		table.disableEpicAccountControl();
	}
	return 0;
}

// The token request. The wrapper completes it on a thread of its choosing;
// the completion writes only this op's fields before Done. A stopped op
// stays alive until then, and Done releases it.
class AsyncKorvenSteamGetEpicToken final : public AsyncLuaOp {
public:
	bool Start() override
	{
		if (!WrapperUsable())
			return false;
		// Without the request export nothing would ever complete the op:
		// it fails at once.
		if (auto request = GetPlatformWrapper().requestEOSTokenAsync)
			request(this, OnTokenReceived);
		else
			Done();
		return true;
	}

	// The error comes first: a failure gives "eos-fail" alone, a success gives nil and then the
	// two texts.
	int PushResults(lua_State* L) override
	{
		if (!m_success) {
			lua_pushstring(L, "eos-fail");
			return 1;
		}
		lua_pushnil(L);
		lua_pushlstring(L, m_text1.data(), m_text1.size());
		lua_pushlstring(L, m_text2.data(), m_text2.size());
		return 3;
	}

	static void OnTokenReceived(bool success, void* context, const char* text1, const char* text2)
	{
		// The context is the op that Start passed as this.
		auto* op = static_cast<AsyncKorvenSteamGetEpicToken*>(context);
		op->m_success = success;
		if (success) {
			// The texts are copied into the op because PushResults reads them later; a null text
			// becomes "".
			op->m_text1 = text1 ? text1 : "";
			op->m_text2 = text2 ? text2 : "";
		}
		// This must stay the last step, as Done may release the op.
		op->Done();
	}

private:
	// Starts false, so an op finished without a request reports "eos-fail".
	bool m_success = false;
	std::string m_text1, m_text2;
};

void RegisterKorvenSteamWrapperFunctions(lua_State* L)
{
	lua_register(L, "KorvenSteamWrapperGetPlatform", l_KorvenSteamWrapperGetPlatform);
	lua_register(L, "KorvenSteamWrapperGetPlatformPlayerId", l_KorvenSteamWrapperGetPlatformPlayerId);
	lua_register(L, "KorvenSteamWrapperEnableEpicAccountControl", l_KorvenSteamWrapperEnableEpicAccountControl);
	LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, LuaStartAsyncOp<AsyncKorvenSteamGetEpicToken>);
	lua_setfield(L, -2, "AsyncKorvenSteamGetEpicToken");
	lua_pop(L, 1);
	lua_getglobal(L, "Platform");
	// The flag is set only if the "Platform" table already exists at this point. It is set without
	// asking whether the wrapper is ready.
	if (lua_istable(L, -1)) {
		lua_pushboolean(L, true);
		lua_setfield(L, -2, "steam_korven_wrapper");
	}
	lua_pop(L, 1);
}

static LuaModuleRegistration s_wrapperModule("KorvenSteamWrapper", RegisterKorvenSteamWrapperFunctions);

} // namespace VEX
