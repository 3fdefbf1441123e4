/*
 * Keeps a process-wide map from setting names to the variables that hold them, and converts values
 * between those variables and Lua. Constructing a variable enters it in the map and destroying it
 * takes it out; lookups, duplicate recording and teardown share one mutex. A script write goes
 * through SetFromLua, which converts the stack value and hands it to Set; only a differing value
 * is stored, flagged and passed to the change callback. The shell's own variables are defined at
 * the end, with their defaults.
 */
#include "MOR/core/appConfig.h"
#include "MOR/core/appConfigCheck.h"

#include "MOR/core/crDebug.h"
#include "lua.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace VEX {

// --- The name map ----------------------------------------------------------

namespace {
// Compares the text, not the pointers, so a lookup with another copy of the name succeeds. The
// byte order it gives also keeps names with a common prefix adjacent, which ForEachLuaVarImpl
// needs.
struct NameLess {
	bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
};
using NameMap = std::map<const char*, LuaVar*, NameLess>;

// Created by the first registration, so variables of any module may register
// from their static initialisers in any order.
std::mutex s_mapLock;
// Null until the first registration or lookup, and again after DestroyLuaVarMap. The keys are the
// callers' pointers, not copies, so a name must outlive its entry; string literals do.
NameMap* s_map;
// Names that a second variable registered while the first still held them,
// in the order found, and how many of them have been reported; under
// s_mapLock.
std::vector<const char*>* s_definedTwice;
size_t s_definedTwiceReported;
} // namespace

#ifdef NDEBUG
// Gates the logging only; the constructor records duplicates in every build.
bool g_ReportLuaVarsDefinedTwice = false;
#else
bool g_ReportLuaVarsDefinedTwice = true;
#endif

LuaVar::LuaVar(const char* name, ChangeCallback onChange, bool readOnly)
	: m_name(name), m_onChange(onChange), m_readOnly(readOnly)
{
	if (!name)
		return;
	std::lock_guard<std::mutex> guard(s_mapLock);
	if (!s_map)
		s_map = new NameMap();
	LuaVar*& slot = (*s_map)[name];
	// A name goes into the list once however often it recurs: three variables of one name leave
	// one record and one map entry, the third variable.
	if (slot && slot != this) {
		if (!s_definedTwice)
			s_definedTwice = new std::vector<const char*>();
		if (std::find_if(s_definedTwice->begin(), s_definedTwice->end(),
						 [name](const char* seen) { return strcmp(seen, name) == 0; }) == s_definedTwice->end())
			s_definedTwice->push_back(name);
	}
	slot = this; // the newest definition of a name wins
}

LuaVar::~LuaVar()
{
	if (!m_name)
		return;
	std::lock_guard<std::mutex> guard(s_mapLock);
	if (!s_map)
		return;
	auto it = s_map->find(m_name);
	// An older variable whose name was taken over must not remove the newer one's entry, so the
	// slot is erased only if it still points here. After DestroyLuaVarMap the null map ends the
	// destructor earlier.
	if (it != s_map->end() && it->second == this)
		s_map->erase(it);
}

void LuaVar::Touch()
{
	// Set has stored the value by now, so a poller that sees the flag finds the new value, and the
	// callback, run on the setter's thread, reads it too.
	m_changed = true;
	if (m_onChange)
		m_onChange(this);
}

LuaVar* FindLuaVar(const char* name)
{
	std::lock_guard<std::mutex> guard(s_mapLock);
	if (!s_map)
		s_map = new NameMap();
	auto it = s_map->find(name);
	return it == s_map->end() ? nullptr : it->second;
}

std::vector<std::string> LuaVarsDefinedTwice()
{
	std::lock_guard<std::mutex> guard(s_mapLock);
	return s_definedTwice ? std::vector<std::string>(s_definedTwice->begin(), s_definedTwice->end())
						  : std::vector<std::string>();
}

void ReportLuaVarsDefinedTwice()
{
	if (!g_ReportLuaVarsDefinedTwice)
		return;
	std::lock_guard<std::mutex> guard(s_mapLock);
	// The index persists between calls, so a later call starts at the first name not yet passed.
	// It advances even while the log is disabled; names passed then are not logged later.
	for (; s_definedTwice && s_definedTwiceReported < s_definedTwice->size(); ++s_definedTwiceReported)
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print(kLuaVarDefinedTwice, (*s_definedTwice)[s_definedTwiceReported]);
}

void DestroyLuaVarMap()
{
	std::lock_guard<std::mutex> guard(s_mapLock);
	// Frees the map alone; the variables belong to the modules that define them and stay usable
	// through their globals.
	delete s_map;
	s_map = nullptr;
}

namespace detail {
// Walks the map without its lock: variables are registered before the scripts
// run, and only the game thread enumerates them.
void ForEachLuaVarImpl(const char* prefix, void (*fn)(void*, LuaVar*), void* context)
{
	if (!s_map)
		return;
	const size_t length = strlen(prefix);
	// Starts at the first name not below the prefix and stops at the first that lacks it. With
	// "config." the walk passes over "bt.BackgroundSleepTime" and ends before "editor.Active". The
	// callback must not destroy the variable it is given, since that erases the entry the iterator
	// stands on.
	for (auto it = s_map->lower_bound(prefix); it != s_map->end(); ++it) {
		if (strncmp(it->first, prefix, length) != 0)
			break;
		fn(context, it->second);
	}
}
} // namespace detail

// --- Conversions from script values -------------------------------------------

// An integer variable from a string: a 32-bit signed integer, hexadecimal
// after "0x", decimal otherwise; the leading digits count.
static bool IntFromString(const char* s, int64_t& out)
{
	const char* p = s;
	while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
		++p;
	const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
	char* end = nullptr;
	const long long v = strtoll(hex ? p + 2 : p, &end, hex ? 16 : 10);
	// No digit was consumed, as with "abc" or a bare "0x": the text is refused and out keeps its
	// value.
	if (end == (hex ? p + 2 : p))
		return false;
	// Keeps the low 32 bits and reads them as signed: "0xFFFFFFFF" and "4294967295" both give -1,
	// and "0x80000000" gives -2147483648.
	out = int64_t(int32_t(uint32_t(uint64_t(v))));
	return true;
}

// True means the value converted, not that it changed; on false the variable keeps its old value.
// Lua integers keep all 64 bits, while strings are cut to 32 by IntFromString.
bool LuaInt::SetFromLua(lua_State* L, int index)
{
	int64_t value = 0;
	switch (lua_type(L, index)) {
	case LUA_TNUMBER:
		if (lua_isinteger(L, index)) {
			value = lua_tointeger(L, index);
		} else {
			// The range test comes before the cast because casting a double outside int64_t is
			// undefined. The upper bound is exclusive, as 2^63 itself does not fit; NaN fails the
			// floor comparison and infinity the range, so both give 0.
			const lua_Number n = lua_tonumber(L, index);
			// Exact integers only; 2.5 and the like give 0.
			if (n == std::floor(n) && n >= -9223372036854775808.0 && n < 9223372036854775808.0)
				value = int64_t(n);
		}
		break;
	case LUA_TSTRING:
		if (!IntFromString(lua_tostring(L, index), value))
			return false;
		break;
	case LUA_TBOOLEAN:
		value = lua_toboolean(L, index) ? 1 : 0;
		break;
	default:
		return false;
	}
	Set(value);
	return true;
}

void LuaInt::PushToLua(lua_State* L) { lua_pushinteger(L, m_value); }

bool LuaBool::SetFromLua(lua_State* L, int index)
{
	// The starting value stands for types without a case of their own, so any string reads as
	// true, even "false" or "0". No input is refused.
	bool value = true;
	switch (lua_type(L, index)) {
	case LUA_TBOOLEAN:
		value = lua_toboolean(L, index) != 0;
		break;
	case LUA_TNIL:
	case LUA_TNONE:
		value = false;
		break;
	case LUA_TNUMBER:
		if (lua_isinteger(L, index)) {
			value = lua_tointeger(L, index) != 0;
		} else {
			const lua_Number n = lua_tonumber(L, index);
			// A fraction counts as false, in line with LuaInt turning it into 0: 0.5 gives false,
			// 2.0 gives true.
			value = n == std::floor(n) && n != 0;
		}
		break;
	default:
		break; // any other value reads as true
	}
	Set(value);
	return true;
}

void LuaBool::PushToLua(lua_State* L) { lua_pushboolean(L, m_value); }

bool LuaFloat::SetFromLua(lua_State* L, int index)
{
	float value = 0;
	switch (lua_type(L, index)) {
	case LUA_TNUMBER:
		value = float(lua_tonumber(L, index));
		break;
	case LUA_TSTRING:
		// Leading white space and trailing text are accepted, so "1.5x" gives 1.5; text with no
		// number at its start is refused.
		if (sscanf(lua_tostring(L, index), "%f", &value) != 1)
			return false;
		break;
	default:
		return false;
	}
	// The comparison in Set sees the value already narrowed to float, so writing 0.1 twice counts
	// as one change. NaN differs from itself and counts as a change each time.
	Set(value);
	return true;
}

// Widening does not restore lost digits: a script that sets 0.1 reads back about 0.10000000149.
void LuaFloat::PushToLua(lua_State* L) { lua_pushnumber(L, m_value); }

bool LuaStr::SetFromLua(lua_State* L, int index)
{
	// Tested first because lua_tolstring would turn a number on the stack into a string in place;
	// numbers are refused instead.
	if (lua_type(L, index) != LUA_TSTRING)
		return false;
	size_t length = 0;
	const char* text = lua_tolstring(L, index, &length);
	// Copies with the explicit length, so embedded zero bytes survive, and the variable does not
	// depend on Lua keeping its string alive.
	Set(std::string(text, length));
	return true;
}

void LuaStr::PushToLua(lua_State* L) { lua_pushlstring(L, m_value.data(), m_value.size()); }

// --- Variables of the shell ------------------------------------------------------

bool g_AllowAssertDialog = true;

// The downcast holds because this callback is attached only to a LuaBool. Construction runs no
// callback, so the default is not forwarded here; only a later change is.
static void OnOutputDebugString(LuaVar* var) { MOR::SetLogToDebugger(static_cast<LuaBool*>(var)->m_value); }
static void OnLuaErrorMessage(LuaVar* var) { g_AllowAssertDialog = static_cast<LuaBool*>(var)->m_value; }

// 15360 KiB is 15 MiB.
LuaInt ObjectPoolMem("config.ObjectPoolMem", 15360);
// A static variable here is still in the map, so code elsewhere reaches it by name through
// FindLuaVar.
static LuaInt SoundEnabled("config.SoundEnabled", 1);
static LuaInt RunUnfocused("config.RunUnfocused", 0);
static LuaInt PixCaptureThread("bt.PixCaptureThread", 0);
LuaInt ProcessSendVoice("config.ProcessSendVoice", 0);
LuaInt BackgroundSleepTime("bt.BackgroundSleepTime", 15);
static LuaStr CrashURL("config.CrashURL", "https://brasswick.example/crash");
LuaStr CriticalErrorTitle("config.CriticalErrorTitle", "Critical Error");
LuaStr CriticalErrorText("config.CriticalErrorText", "Unspecified error occurred (code %s1). The game will now close.");
LuaStr VideoDriverError("config.VideoDriverError",
						"You need a supported DX11-compatible video card with updated drivers to play this game.");
LuaStr VideoModeError("config.VideoModeError", "Failed to initialize video mode.");
LuaBool OutputDebugStringVar("config.OutputDebugString", true, OnOutputDebugString);
static LuaBool AssertMessage("config.AssertMessage", true);
// Takes its default from the flag it drives, which is constant-initialised before any constructor
// runs, so the two start equal.
LuaBool LuaErrorMessage("config.LuaErrorMessage", g_AllowAssertDialog, OnLuaErrorMessage);
LuaStr CrashFolder("config.CrashFolder", "");
LuaBool EditorActive("editor.Active", false);

} // namespace VEX
