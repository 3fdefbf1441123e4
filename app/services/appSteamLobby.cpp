// Steam lobbies for scripts: six functions that query and change a lobby,
// and two operations that create or join one and finish with the client's
// call result. Lobbies, users and owners are 64-bit Steam ids: integers in,
// decimal texts out. Nothing works in tool mode.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/asyncLuaOp.h"
#include "app/services/appSteam.h"

namespace VEX {

using namespace platform;

// The comparison is exact and case-sensitive, so "Public" gives 0, as a misspelt name does. The
// name must not be null, since strcmp reads it.
int32_t SteamLobbyTypeFromName(const char* name)
{
	if (strcmp(name, "friendsonly") == 0)
		return 1;
	if (strcmp(name, "public") == 0)
		return 2;
	if (strcmp(name, "invisible") == 0)
		return 3;
	return 0; // private
}

namespace {

// The conditions a lobby call can fail, written as text for the error report.
constexpr char kTupMode[] = "!MOR::IsTupMode()";
constexpr char kNoMatchmaking[] = "::SteamMatchmaking()";

// The checks every lobby call makes, in order: its arguments, tool mode and
// the matchmaking interface. Reports the first that fails and gives which.
enum class LobbyCheck { Ok, BadArgs, TupMode, NoMatchmaking };

// The order decides what is reported: bad arguments in tool mode count as BadArgs. mm is assigned
// only after the first two checks, so callers may use it only after Ok.
LobbyCheck CheckLobbyCall(lua_State* L, const char* name, const LuaArgsStatus& status, ISteamMatchmaking*& mm)
{
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		return LobbyCheck::BadArgs;
	}
	if (MOR::IsTupMode()) {
		LuaReportArgError(L, name, kTupMode, 1);
		return LobbyCheck::TupMode;
	}
	mm = SteamMatchmaking();
	if (!mm) {
		LuaReportArgError(L, name, kNoMatchmaking, 1);
		return LobbyCheck::NoMatchmaking;
	}
	return LobbyCheck::Ok;
}

// Ids leave as decimal text to keep all 64 bits; the longest has 20 digits, which fits with its
// terminator.
void PushSteamId(lua_State* L, uint64_t id)
{
	char text[24];
	snprintf(text, sizeof text, "%" PRIu64, id);
	lua_pushstring(L, text);
}

// Gives "" when a check fails, so the result is a text either way. An owner id of 0 from the
// client comes out as "0", not as "".
int l_SteamGetLobbyOwner(lua_State* L)
{
	int64_t lobby = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, lobby);
	ISteamMatchmaking* mm = nullptr;
	if (CheckLobbyCall(L, "VEX::l_SteamGetLobbyOwner", status, mm) != LobbyCheck::Ok) {
		lua_pushstring(L, "");
		return 1;
	}
	PushSteamId(L, mm->GetLobbyOwner(uint64_t(lobby)));
	return 1;
}

// A failed check gives "", while nil means that the client returned no text for the key.
int l_SteamGetLobbyData(lua_State* L)
{
	int64_t lobby = 0;
	const char* key = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, lobby, key);
	ISteamMatchmaking* mm = nullptr;
	if (CheckLobbyCall(L, "VEX::l_SteamGetLobbyData", status, mm) != LobbyCheck::Ok) {
		lua_pushstring(L, "");
		return 1;
	}
	if (const char* value = mm->GetLobbyData(uint64_t(lobby), key))
		lua_pushstring(L, value);
	else
		lua_pushnil(L);
	return 1;
}

// A failed check returns no value; a call that reached the client returns its true or false.
int l_SteamSetLobbyData(lua_State* L)
{
	int64_t lobby = 0;
	const char* key = nullptr;
	const char* value = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, lobby, key, value);
	ISteamMatchmaking* mm = nullptr;
	if (CheckLobbyCall(L, "VEX::l_SteamSetLobbyData", status, mm) != LobbyCheck::Ok)
		return 0;
	lua_pushboolean(L, mm->SetLobbyData(uint64_t(lobby), key, value));
	return 1;
}

// The script gets no result in either case; a failed check is only reported.
int l_SteamLeaveLobby(lua_State* L)
{
	int64_t lobby = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, lobby);
	ISteamMatchmaking* mm = nullptr;
	if (CheckLobbyCall(L, "VEX::l_SteamLeaveLobby", status, mm) == LobbyCheck::Ok)
		mm->LeaveLobby(uint64_t(lobby));
	return 0;
}

// Returns nothing on success and an error text otherwise. "failed" covers both a missing interface
// and an invitation that the client refused.
int l_SteamInviteUserToLobby(lua_State* L)
{
	int64_t lobby = 0, user = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, lobby, user);
	ISteamMatchmaking* mm = nullptr;
	switch (CheckLobbyCall(L, "VEX::l_SteamInviteUserToLobby", status, mm)) {
	case LobbyCheck::BadArgs:
		lua_pushstring(L, "bad params");
		return 1;
	case LobbyCheck::TupMode:
		lua_pushstring(L, "tup mode");
		return 1;
	case LobbyCheck::NoMatchmaking:
		lua_pushstring(L, "failed");
		return 1;
	case LobbyCheck::Ok:
		break;
	}
	if (mm->InviteUserToLobby(uint64_t(lobby), uint64_t(user)))
		return 0;
	lua_pushstring(L, "failed");
	return 1;
}

// An unrecognised type name is not an error: it becomes 0, so the lobby is set to private. No
// result is returned.
int l_SteamSetLobbyType(lua_State* L)
{
	int64_t lobby = 0;
	const char* type = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, lobby, type);
	ISteamMatchmaking* mm = nullptr;
	if (CheckLobbyCall(L, "VEX::l_SteamSetLobbyType", status, mm) == LobbyCheck::Ok)
		mm->SetLobbyType(uint64_t(lobby), SteamLobbyTypeFromName(type));
	return 0;
}

// What both operations share: the checks of their parameters, the call
// issued while they are read, and the error text. A call the client refused
// (handle 0) ends the operation at once with "failed": nothing else would
// ever finish it.
template <class Derived, class Event>
class AsyncSteamLobbyOp : public AsyncLuaOp {
public:
	// Bind runs inside ReadParams, before the operation has started, so a refused call is only
	// noted there and completed here. In the normal case the call result's handler calls Done
	// later.
	bool Start() override
	{
		if (m_finishAtOnce)
			Done();
		return true;
	}

protected:
	// Null when the parameters passed; otherwise the text to return.
	const char* Check(lua_State* L, const char* name, const LuaArgsStatus& status, ISteamMatchmaking*& mm)
	{
		// Uses the same texts as l_SteamInviteUserToLobby. A null return also guarantees that mm
		// is set, so ReadParams can use it directly.
		switch (CheckLobbyCall(L, name, status, mm)) {
		case LobbyCheck::BadArgs:
			return "bad params";
		case LobbyCheck::TupMode:
			return "tup mode";
		case LobbyCheck::NoMatchmaking:
			return "failed";
		case LobbyCheck::Ok:
			break;
		}
		return nullptr;
	}
	// Pushes one text and returns the count of 1. ReadParams and PushResults both use it, so an
	// early refusal and a late failure reach the script in the same form, as the first value.
	int Refuse(lua_State* L, const char* text)
	{
		lua_pushstring(L, text);
		return 1;
	}
	// Ties the client's call to a handler of the derived class; the cast is valid because Derived
	// inherits from this template. With a handle of 0, m_error becomes "failed" and Start ends the
	// operation.
	void Bind(SteamAPICall call, void (Derived::*handler)(const Event*, bool))
	{
		m_result.Set(call, static_cast<Derived*>(this), handler);
		if (!call) {
			m_error = "failed";
			m_finishAtOnce = true;
		}
	}

	// Null means success. It points at string literals only, so nothing has to be freed.
	const char* m_error = nullptr;
	bool m_finishAtOnce = false;
	SteamCallResult<Derived, Event> m_result;
};

} // namespace

class AsyncSteamCreateLobby final : public AsyncSteamLobbyOp<AsyncSteamCreateLobby, LobbyCreated> {
public:
	// Issues the request as soon as the parameters pass. A returned 1 carries the refusal text; 0
	// means the operation goes on and its outcome comes through OnCreated or Start.
	int ReadParams(lua_State* L) override
	{
		std::string type;
		int32_t maxMembers = 0;
		LuaArgsStatus status;
		LuaCheckArgs(status, L, type, maxMembers);
		ISteamMatchmaking* mm = nullptr;
		if (const char* refusal = Check(L, "VEX::AsyncSteamCreateLobby::ReadParams", status, mm))
			return Refuse(L, refusal);
		Bind(mm->CreateLobby(SteamLobbyTypeFromName(type.c_str()), maxMembers), &AsyncSteamCreateLobby::OnCreated);
		return 0;
	}
	// Success gives nil and the new lobby's id as text; failure gives the error text alone. The
	// first value therefore serves as the error in both cases.
	int PushResults(lua_State* L) override
	{
		if (m_error)
			return Refuse(L, m_error);
		lua_pushnil(L);
		PushSteamId(L, m_lobby);
		return 2;
	}

private:
	// Turns the client's answer into either a lobby id or an error text, and then completes the
	// operation. Result code 25, for example, makes PushResults return "limit exceeded".
	void OnCreated(const LobbyCreated* event, bool ioFailure)
	{
		m_error = nullptr;
		// Tested before the result code, because after an I/O failure the event's contents do not
		// describe an answer.
		if (ioFailure)
			m_error = "failed";
		else if (event->result == kSteamResultOK)
			m_lobby = event->steamIdLobby;
		else {
			switch (event->result) {
			case 2: m_error = "unknown"; break;
			case 3: m_error = "no connection"; break;
			case 15: m_error = "access denied"; break;
			case 16: m_error = "timeuout"; break;
			case 25: m_error = "limit exceeded"; break;
			default: break;
			}
		}
		Done();
	}

	// Set only by an OK result.
	uint64_t m_lobby = 0;
};

class AsyncSteamJoinLobby final : public AsyncSteamLobbyOp<AsyncSteamJoinLobby, LobbyEnter> {
public:
	// Works like the create operation, but the script already knows the lobby id, so success has
	// nothing to return.
	int ReadParams(lua_State* L) override
	{
		int64_t lobby = 0;
		LuaArgsStatus status;
		LuaCheckArgs(status, L, lobby);
		ISteamMatchmaking* mm = nullptr;
		if (const char* refusal = Check(L, "VEX::AsyncSteamJoinLobby::ReadParams", status, mm))
			return Refuse(L, refusal);
		Bind(mm->JoinLobby(uint64_t(lobby)), &AsyncSteamJoinLobby::OnEntered);
		return 0;
	}
	// Success returns no values at all, so a script reads the missing first value as "no error".
	int PushResults(lua_State* L) override { return m_error ? Refuse(L, m_error) : 0; }

private:
	void OnEntered(const LobbyEnter* event, bool ioFailure)
	{
		// Indexed directly by the response code, so the order of the entries matters: 4 gives
		// "full" and 11, the last, gives "youblockedmember". The null entries stand for no error
		// text.
		static const char* const kResponses[] = {
			nullptr,  nullptr,	"doesntexist", "notallowed",	  "full",
			"unknown", "banned", "limited",	"locked",		  "communitylocked",
			"memberblockedyou", "youblockedmember",
		};
		const uint32_t response = event->chatRoomEnterResponse;
		// An I/O failure takes precedence over the response code. The size test keeps a code of 12
		// or more from reading past the table.
		m_error = ioFailure ? "failed"
							: response < std::size(kResponses) ? kResponses[response] : nullptr;
		Done();
	}
};

// The plain functions become globals; the two operations go into the global table "async", which
// is popped at the end to leave the stack balanced.
void RegisterSteamLobbyFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"SteamGetLobbyOwner", l_SteamGetLobbyOwner},	{"SteamGetLobbyData", l_SteamGetLobbyData},
		{"SteamSetLobbyData", l_SteamSetLobbyData},		{"SteamLeaveLobby", l_SteamLeaveLobby},
		{"SteamInviteUserToLobby", l_SteamInviteUserToLobby}, {"SteamSetLobbyType", l_SteamSetLobbyType},
	};
	for (const luaL_Reg& f : functions) {
		lua_pushcfunction(L, f.func);
		lua_setglobal(L, f.name);
	}
	LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, LuaStartAsyncOp<AsyncSteamCreateLobby>);
	lua_setfield(L, -2, "AsyncSteamCreateLobby");
	lua_pushcfunction(L, LuaStartAsyncOp<AsyncSteamJoinLobby>);
	lua_setfield(L, -2, "AsyncSteamJoinLobby");
	lua_pop(L, 1);
}

// Constructing this object enters the functions under their own module name, separate from
// "appSteam".
static LuaModuleRegistration s_lobbyModule("appSteamLobby", RegisterSteamLobbyFunctions);

} // namespace VEX
