// The console and debugging functions of the shared script library: console
// and debugger output, the assertion and leak-report switches, call-stack and
// locals descriptions, symbol look-up, the crash report's build revision and
// gossip lines, and fault injection for testing the crash handler.
#include "MOR/memory/crAlloc.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/script/luaState.h"
#include "VEX/script/appConsole.h"
#include "MOR/core/crCrashGuard.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/system/crSystem.h"
#include "platform/debugout.h"
#include "lua.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>

namespace VEX {

namespace {

// Passes on whatever LuaToStringOrPStr yields for the argument. The length is dropped, so callers
// work with a zero-terminated text and must test the result for null.
const char* TextArg(lua_State* L, int index)
{
	size_t length = 0;
	return LuaToStringOrPStr(L, index, &length);
}

int l_ConsolePrint(lua_State* L)
{
	// Without a text the call prints nothing and still returns normally to the script.
	if (const char* text = TextArg(L, 1))
		ConsolePrintAndLog(text);
	return 0;
}

int l_ConsolePrintNoLog(lua_State* L)
{
	if (const char* text = TextArg(L, 1))
		ConsolePrintNoLog(text);
	return 0;
}

int l_OutputDebugString(lua_State* L)
{
	if (const char* text = TextArg(L, 1))
		platform::OutputDebugA(text);
	return 0;
}

// Hands back the previous setting, so a script can switch interactive assertions off and later
// restore what it found.
int l_IgnoreDebugErrors(lua_State* L)
{
	// The argument is read before the push: in a call without arguments the pushed old value would
	// itself become index 1.
	const bool on = lua_toboolean(L, 1);
	lua_pushboolean(L, InteractiveAssertsOff);
	InteractiveAssertsOff = on;
	return 1;
}

int l_GetIgnoreDebugErrors(lua_State* L)
{
	lua_pushboolean(L, InteractiveAssertsOff);
	return 1;
}

int l_EnableDumpMemLeaks(lua_State* L)
{
	// A missing argument reads as false and so switches the report off.
	const bool on = lua_toboolean(L, 1);
	lua_pushboolean(L, MOR::EnableDumpMemLeaks(on));
	return 1;
}

// ResolveAddressToSymbol(module path, symbol path, address): the symbol's
// name and the displacement into it, or nil. A text address is hexadecimal
// (an optional "0x"); one that holds no hexadecimal number gives nil.
int l_ResolveAddressToSymbol(lua_State* L)
{
	constexpr const char* kName = "VEX::l_ResolveAddressToSymbol";
	const int n = lua_gettop(L);
	// Fewer than three arguments are accepted: missing paths stay empty strings and a missing
	// address stays 0.
	if (n > 3) {
		LuaReportArgError(L, kName, ErrInvalidArgCount, 1);
		lua_pushnil(L);
		return 1;
	}
	const char* texts[2] = {"", ""};
	for (int i = 1; i <= 2 && i <= n; ++i) {
		// The type is tested strictly, so a number is refused here instead of being converted to a
		// string by lua_tostring.
		if (lua_type(L, i) != LUA_TSTRING) {
			LuaReportArgError(L, kName, "Expected string", 1);
			lua_pushnil(L);
			return 1;
		}
		texts[i - 1] = lua_tostring(L, i);
	}
	uint64_t address = 0;
	if (n >= 3) {
		if (lua_type(L, 3) == LUA_TSTRING) {
			const char* text = lua_tostring(L, 3);
			if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
				text += 2;
			char* end = nullptr;
			// strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
			// would otherwise reject a good address.
			errno = 0;
			address = strtoull(text, &end, 16);
			// Refuses text without digits, text with anything after the digits, and values over 64
			// bits. "0x1F" is read from "1F" and gives 31; "12G" stops at the G and gives nil.
			if (end == text || *end || errno == ERANGE) {
				lua_pushnil(L);
				return 1;
			}
		} else if (lua_type(L, 3) == LUA_TNUMBER) {
			// The cast keeps the bit pattern, so an address with its top bit set may arrive as a
			// negative Lua integer.
			address = uint64_t(lua_tointeger(L, 3));
		} else {
			LuaReportArgError(L, kName, ErrExpectedNumber, 1);
			lua_pushnil(L);
			return 1;
		}
	}
	std::string name;
	uint64_t displacement = 0;
	if (!MOR::SymbolizeAddress(texts[0], address, &name, &displacement, texts[1])) {
		lua_pushnil(L);
		return 1;
	}
	lua_pushstring(L, name.c_str());
	lua_pushinteger(L, lua_Integer(displacement));
	return 2;
}

// A script thread as the first argument describes that thread; the other
// arguments move up by one.
lua_State* StateArg(lua_State* L, int* first)
{
	*first = 1;
	// Only the inspected state changes: arguments are still read from L, and results are still
	// pushed there.
	if (lua_type(L, 1) == LUA_TTHREAD) {
		*first = 2;
		return lua_tothread(L, 1);
	}
	return L;
}

int l_GetStack(lua_State* L)
{
	int i;
	lua_State* state = StateArg(L, &i);
	// A float level is cut toward zero, 2.7 becoming 2, and a missing one becomes 0.
	const lua_Integer level = lua_isinteger(L, i) ? lua_tointeger(L, i) : lua_Integer(lua_tonumber(L, i));
	const bool resolve = lua_toboolean(L, i + 1);
	const char* prefix = lua_isnoneornil(L, i + 2) ? "" : luaL_checkstring(L, i + 2);
	const std::string text = LuaFormatCallStack(state, level < 0 ? 0 : int(level), resolve, prefix);
	lua_pushlstring(L, text.data(), text.size());
	return 1;
}

int l_LuaPrintLocals(lua_State* L)
{
	const lua_Integer level = lua_tointeger(L, 1);
	// In Lua's numbering level 0 is the running C function, so one is added to make the script's
	// level 0 mean the function that called this one.
	LuaPrintLocals(L, int(level < 0 ? 0 : level) + 1);
	return 0;
}

int l_GetCallLine(lua_State* L)
{
	int i;
	lua_State* state = StateArg(L, &i);
	// On the calling thread level 0 is this C function and level 1 the script function that called
	// it, so the default of 2 names the caller of that function.
	const lua_Integer level = lua_type(L, i) == LUA_TNUMBER ? lua_tointeger(L, i) : 2;
	const bool resolve = lua_toboolean(L, i + 1);
	lua_Debug ar;
	// A level beyond the stack's end gives an empty string, not nil, so the result can be
	// concatenated without a test.
	if (!lua_getstack(state, level < 0 ? 0 : int(level), &ar)) {
		lua_pushliteral(L, "");
		return 1;
	}
	lua_getinfo(state, "Sl", &ar);
	std::string source = ar.short_src;
	// A source that starts with ':' is left as it is even when resolving was asked for.
	if (resolve && source[0] != ':')
		source = MOR::ResolveNativePath(source.c_str());
	lua_pushfstring(L, "%s(%d)", source.c_str(), ar.currentline);
	return 1;
}

int l_LuaPrintValues(lua_State* L)
{
	// Leaves before the loop, so no value is formatted while the debug log is off.
	if (!MOR::LogDebug.m_enabled)
		return 0;
	const int n = lua_gettop(L);
	for (int i = 1; i <= n; ++i) {
		char text[128];
		LuaFormatValue(L, i, text);
		MOR::LogDebug.Print("\t%2d | %s", i, text);
	}
	return 0;
}

int l_SetBuildRevision(lua_State* L)
{
	MOR::SetBuildRevision(int32_t(lua_tointeger(L, 1)));
	return 0;
}

int l_LogGossip(lua_State* L)
{
	const char* text = TextArg(L, 1);
	MOR::LogGossip(text ? text : "");
	return 0;
}

// Allocates blocks of 1 MiB and drops every pointer, so the memory stays taken on purpose; the
// argument is the number of blocks.
int l_Debug_Leak(lua_State* L)
{
	int n = lua_gettop(L);
	// Trailing nils are stripped so that an explicit nil counts as no argument.
	while (n > 0 && lua_isnil(L, n))
		--n;
	lua_Integer count = 0;
	if (n >= 1) {
		if (lua_type(L, 1) != LUA_TNUMBER) {
			LuaReportArgError(L, "VEX::l_Debug_Leak", ErrExpectedNumber, 1);
			return 0;
		}
		count = lua_tointeger(L, 1);
	}
	// Zero, a negative count or no count means to go on until an allocation fails, in practice
	// long before this limit.
	if (count <= 0)
		count = 2147483647;
	constexpr size_t kBlock = 1024 * 1024;
	for (lua_Integer i = 0; i < count; ++i) {
		void* block = MorMalloc(kBlock);
		if (!block)
			break;
		// Writing to the block makes the system back it with real memory; untouched pages might
		// merely be reserved.
		memset(block, 0xCD, kBlock);
	}
	return 0;
}

// A write to a small address: the access violation the crash handler reports.
int l_Debug_Crash(lua_State*)
{
	// Volatile keeps the compiler from reasoning about the constant address and dropping the
	// store.
	volatile uintptr_t address = 0x10;
	*reinterpret_cast<volatile int*>(address) = 0;
	return 0;
}

// Overwrites no memory: it writes one line to the debug log if that is enabled.
int l_Debug_Stomp(lua_State*)
{
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print("*** Debug::Stomp() [%s]\r\n", "INACTIVE");
	return 0;
}

void RegisterDebugFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"ConsolePrint", l_ConsolePrint},
		{"ConsolePrintNoLog", l_ConsolePrintNoLog},
		{"OutputDebugString", l_OutputDebugString},
		{"IgnoreDebugErrors", l_IgnoreDebugErrors},
		{"GetIgnoreDebugErrors", l_GetIgnoreDebugErrors},
		{"EnableDumpMemLeaks", l_EnableDumpMemLeaks},
		{"ResolveAddressToSymbol", l_ResolveAddressToSymbol},
		{"GetStack", l_GetStack},
		{"LuaPrintLocals", l_LuaPrintLocals},
		{"GetCallLine", l_GetCallLine},
		{"LuaPrintValues", l_LuaPrintValues},
		{"SetBuildRevision", l_SetBuildRevision},
		{"LogGossip", l_LogGossip},
		{"Debug_Leak", l_Debug_Leak},
		{"Debug_Crash", l_Debug_Crash},
		{"Debug_Stomp", l_Debug_Stomp},
		{nullptr, nullptr},
	};
	// luaL_setfuncs fills the table on top of the stack, so the global table is pushed first and
	// popped afterwards to leave the stack balanced.
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

// Constructed during static initialisation, it hands over RegisterDebugFunctions, which nothing
// else here calls.
LuaModuleRegistration s_luaSharedLibDebugRegistration("luaSharedLib", RegisterDebugFunctions);

} // namespace

} // namespace VEX
