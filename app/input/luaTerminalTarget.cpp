/*
 * Carries window input events into Lua handlers and gives scripts functions that query and drive
 * the window, mouse and keys. Each event method of the Lua target picks an event name, and
 * CallTerminal passes it as the first argument to a function of the terminal table. A result of 0
 * means the event was consumed, 1 that it passes on; GameKeyboard keeps the same convention
 * without Lua. The main window may be absent, so script functions test its pointer on each call
 * and fall back to a plain answer.
 */
#include "app/input/luaTerminalTarget.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/crUtf8.h"
#include "VEX/input/appWindow.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "app/appGameApp.h"
#include "lua.hpp"

#include <cctype>
#include <cstring>
#include <string>

namespace VEX {

using namespace MOR::Terminal;

namespace {

// Calls terminal.<function> with the arguments the pusher leaves; the event
// is consumed exactly when the result is the text "break".
template <class Push>
int CallTerminal(const char* function, Push push)
{
	lua_State* L = GetMainLuaState();
	if (!L)
		return 1;
	// The stack is cut back to this height at the end, which drops the result or error value
	// whichever way the call went.
	const int top = lua_gettop(L);
	LuaGetFunction(L, "terminal", function);
	const int nargs = push(L);
	int result = 1;
	// Status and type are tested before the text: lua_tostring gives null for nil, which strcmp
	// must not get.
	if (LuaCallFunction(L, function, nargs, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TSTRING &&
		strcmp(lua_tostring(L, -1), "break") == 0)
		result = 0;
	lua_settop(L, top);
	return result;
}

void PushPoint2D(lua_State* L, int32_t x, int32_t y) { LuaPushPoint(L, {x, y, MOR::nInvalidZ}); }

const char* KeyboardName(int32_t kind)
{
	static const char* const names[] = {"OnKbdChar",
										"OnKbdKeyUp",
										"OnKbdKeyDown",
										"OnKbdIMEStartComposition",
										"OnKbdIMEUpdateComposition",
										"OnKbdIMEEndComposition"};
	// The kind indexes the names directly, so their order must follow the event kinds; null makes
	// OnKeyboard pass the event on.
	return kind >= 0 && kind < 6 ? names[kind] : nullptr;
}

AppWindow* Main() { return g_MainWindow.load(); }

MOR::Point LiveCursor(AppWindow* w)
{
	const platform::Pos p = platform::ScreenToClient(w->m_hwnd, platform::GetCursorPos());
	return {p.x, p.y, MOR::nInvalidZ};
}

// The optional point of SetMousePos and OverrideOSWindowPos; (0, 0) with an
// invalid z when missing.
MOR::Point OptionalPoint(lua_State* L)
{
	const MOR::Point* p = lua_gettop(L) >= 1 ? LuaToPoint(L, 1) : nullptr;
	return p ? *p : MOR::Point{0, 0, MOR::nInvalidZ};
}

// Reads the one virtual-key argument; reports a bad list and pushes false.
bool ReadKeyArg(lua_State* L, const char* qualifiedName, int32_t* code)
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, *code);
	if (status.ok)
		return true;
	// The false pushed below is the script's result, so callers return 1 at once and leave code
	// unread.
	LuaReportArgError(L, qualifiedName, status.Text(), 1);
	lua_pushboolean(L, 0);
	return false;
}

int l_GetVKeyNames(lua_State* L)
{
	int32_t code;
	if (!ReadKeyArg(L, "VEX::l_GetVKeyNames", &code))
		return 1;
	lua_newtable(L);
	int n = 0;
	// Several names may share a code; they are numbered from 1 as Lua lists expect, and a code
	// without names gives an empty table.
	for (const auto& [name, value] : BuildKeyNameTable())
		if (value == code) {
			lua_pushlstring(L, name.data(), name.size());
			lua_rawseti(L, -2, ++n);
		}
	return 1;
}

int l_IsKeyPressed(lua_State* L)
{
	int32_t code;
	if (!ReadKeyArg(L, "VEX::l_IsKeyPressed", &code))
		return 1;
	// Bit 0 of this call is taken as pressed, while l_IsKeyToggled reads bit 0 of a different call
	// as the toggle state.
	lua_pushboolean(L, GetKeyStateAnyThread(code) & 1);
	return 1;
}

int l_IsKeyToggled(lua_State* L)
{
	int32_t code;
	if (!ReadKeyArg(L, "VEX::l_IsKeyToggled", &code))
		return 1;
	lua_pushboolean(L, platform::GetKeyState(code) & 1);
	return 1;
}

int l_ClearKeysPressed(lua_State*)
{
	ClearKeysPressed();
	return 0;
}

int l_GetWindowsImeCompositionString(lua_State* L)
{
	AppWindow* w = Main();
	if (!w)
		return 0;
	const std::u16string text = w->GetImeString(platform::kImeComposing);
	// Room for 127 UTF-16 units at up to three bytes each, plus the terminator: 382 bytes. When
	// the conversion reports failure the script gets an empty text.
	char utf8[127 * 3 + 1];
	lua_pushstring(L, MOR::Utf16ToUtf8(text.size(), text.c_str(), utf8, utf8 + sizeof utf8) ? "" : utf8);
	return 1;
}

int PushButtons(lua_State* L, int count)
{
	AppWindow* w = Main();
	const int32_t buttons = w ? w->m_buttons.load() : 0;
	// Bit i becomes result i: with m_buttons at 5 and a count of 3 the script gets true, false,
	// true. Without a window all are false.
	for (int i = 0; i < count; ++i)
		lua_pushboolean(L, (buttons >> i) & 1);
	return count;
}
int l_IsLRMMouseButtonPressed(lua_State* L) { return PushButtons(L, 3); }
int l_IsLRMX1X2MouseButtonPressed(lua_State* L) { return PushButtons(L, 5); }

int l_SetMousePos(lua_State* L)
{
	const MOR::Point p = OptionalPoint(L);
	if (AppWindow* w = Main()) {
		// Stored in client coordinates, which l_GetMousePos returns while the pointer is inside;
		// the system call needs screen coordinates, hence the conversion.
		w->m_cursorPos = p;
		const platform::Pos screen = platform::ClientToScreen(w->m_hwnd, {p.x, p.y});
		platform::SetCursorPos(screen.x, screen.y);
	}
	return 0;
}

int l_GetMousePos(lua_State* L)
{
	AppWindow* w = Main();
	const MOR::Point p = !w ? MOR::Point{0, 0, 0} : w->m_mouseOutside.load() ? LiveCursor(w) : w->m_cursorPos;
	PushPoint2D(L, p.x, p.y);
	return 1;
}

int l_True(lua_State* L)
{
	lua_pushboolean(L, 1);
	return 1;
}

int l_SetOSWindowTitle(lua_State* L)
{
	AppWindow* w = Main();
	const int type = lua_type(L, 1);
	// Only a text or a number names a title.
	const bool ok = w && lua_gettop(L) >= 1 && (type == LUA_TSTRING || type == LUA_TNUMBER) &&
					w->SetTitle(lua_tostring(L, 1));
	lua_pushboolean(L, ok);
	return 1;
}

int l_GetOSWindowPos(lua_State* L)
{
	AppWindow* w = Main();
	platform::Rect r;
	// With no window r is never filled, so the reset also covers that case; a right edge of 0 is
	// treated as no position too.
	if (!w || !platform::GetWindowRect(w->m_hwnd, &r) || r.right == 0)
		r = {};
	PushPoint2D(L, r.left, r.top);
	return 1;
}

int l_OverrideOSWindowPos(lua_State* L)
{
	if (AppWindow* w = Main())
		w->m_savedPos = OptionalPoint(L);
	return 0;
}

int l_BringToTop(lua_State* L)
{
	AppWindow* w = Main();
	bool result = false;
	// A window already in front only needs activating; otherwise a minimized one is restored
	// before it is brought forward.
	if (w && platform::GetForegroundWindow() == w->m_hwnd) {
		result = platform::SetActiveWindow(w->m_hwnd) != nullptr;
	} else if (w) {
		if (platform::IsMinimized(w->m_hwnd))
			platform::ShowWindow(w->m_hwnd, platform::kShowRestore);
		result = platform::SetForegroundWindow(w->m_hwnd);
	}
	lua_pushboolean(L, result);
	return 1;
}

// "vk" + the name with every letter after its first lower-cased.
std::string ConstantName(const std::string& name)
{
	std::string out = "vk";
	// Needs a non-empty name, which Alphanumeric assures for the caller below; ENTER would become
	// vkEnter.
	out += name[0];
	for (size_t i = 1; i < name.size(); ++i)
		out += char(tolower((unsigned char)name[i]));
	return out;
}

bool Alphanumeric(const std::string& name)
{
	for (char c : name)
		if (!isalnum((unsigned char)c))
			return false;
	return !name.empty();
}

void RegisterTerminal(lua_State* L) { RegisterTerminalFunctions(L); }
LuaModuleRegistration s_luaTerminalTargetRegistration("luaTerminalTarget", RegisterTerminal);

} // namespace

int CLuaTerminalTarget::OnKeyboard(const TKeyboardEvent& e)
{
	const char* name = KeyboardName(e.kind);
	if (!name)
		return 1;
	return CallTerminal("KeyboardEvent", [&](lua_State* L) {
		lua_pushstring(L, name);
		const char16_t unit[2] = {char16_t(e.ch), 0};
		char utf8[8] = "";
		if (e.ch && MOR::Utf16ToUtf8(1, unit, utf8, utf8 + sizeof utf8))
			utf8[0] = 0; // half of a surrogate pair has no text of its own
		lua_pushstring(L, utf8);
		lua_pushinteger(L, e.vkey);
		lua_pushboolean(L, e.repeat);
		lua_pushinteger(L, e.time);
		// The nil is pushed, not left out, so the count of six returned below stays right.
		if (e.text)
			lua_pushstring(L, e.text);
		else
			lua_pushnil(L);
		return 6;
	});
}

int CLuaTerminalTarget::OnMouse(const TMouseEvent& e)
{
	const char* name;
	const char* button = nullptr;
	if (e.kind == Move)
		name = "OnMousePos";
	else if (e.kind == Wheel)
		name = e.wheel > 0 ? "OnMouseWheelForward" : "OnMouseWheelBack";
	else if (e.kind >= LButtonDown && e.kind <= X2ButtonDoubleClick) {
		// Button kinds run in threes, down, up, double-click, with one group per button in the
		// order of the names, and the enum must keep that order. An offset of 7 from LButtonDown
		// gives 7 % 3 = 1, up, and 7 / 3 = 2, M.
		static const char* const actions[] = {"OnMouseButtonDown", "OnMouseButtonUp", "OnMouseButtonDoubleClick"};
		static const char* const buttons[] = {"L", "R", "M", "X1", "X2"};
		name = actions[(e.kind - LButtonDown) % 3];
		button = buttons[(e.kind - LButtonDown) / 3];
	} else if (e.kind == Outside)
		name = "OnMouseOutside";
	else if (e.kind == Inside)
		name = "OnMouseInside";
	else
		return 1;
	return CallTerminal("MouseEvent", [&](lua_State* L) {
		lua_pushstring(L, name);
		PushPoint2D(L, e.x, e.y);
		if (button)
			lua_pushstring(L, button);
		else
			lua_pushnil(L);
		lua_pushinteger(L, e.time);
		lua_pushboolean(L, e.kind == Move && e.latest);
		return 5;
	});
}

int CLuaTerminalTarget::OnSystem(const TSystemEvent& e)
{
	static const char* const names[] = {"OnSystemSize", "OnSystemVirtualKeyboard", "OnSystemActivate",
										"OnSystemInactivate", "OnSystemMinimize"};
	if (e.kind < 0 || e.kind > 4)
		return 1;
	return CallTerminal("SysEvent", [&](lua_State* L) {
		lua_pushstring(L, names[e.kind]);
		PushPoint2D(L, e.a, e.b);
		return 2;
	});
}

int CLuaTerminalTarget::OnFile(const TFileEvent& e)
{
	if (e.kind != Drop)
		return 1;
	// A null path still reaches the script, as nil.
	return CallTerminal("FileEvent", [&](lua_State* L) {
		lua_pushstring(L, "OnFileDrop");
		if (e.path)
			lua_pushstring(L, e.path);
		else
			lua_pushnil(L);
		return 2;
	});
}

int GameKeyboard::OnKeyboard(const TKeyboardEvent& e)
{
	// Alt is taken from the key state, as vkey holds F4 itself. Other keys return 1 and pass on.
	if (e.kind == KeyDown && e.vkey == 115 && (GetKeyStateAnyThread(18) & 1)) { // Alt+F4
		SetAccessibilityShortcuts(true);
		RequestQuit();
		return 0;
	}
	return 1;
}

void RegisterTerminalFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"GetVKeyNames", l_GetVKeyNames},
		{"IsKeyPressed", l_IsKeyPressed},
		{"IsKeyToggled", l_IsKeyToggled},
		{"ClearKeysPressed", l_ClearKeysPressed},
		{"GetWindowsImeCompositionString", l_GetWindowsImeCompositionString},
		{"IsLRMMouseButtonPressed", l_IsLRMMouseButtonPressed},
		{"IsLRMX1X2MouseButtonPressed", l_IsLRMX1X2MouseButtonPressed},
		{"SetMousePos", l_SetMousePos},
		{"GetMousePos", l_GetMousePos},
		{"IsMouseEnabled", l_True},
		{"IsKeyboardEnabled", l_True},
		{"SetOSWindowTitle", l_SetOSWindowTitle},
		{"GetOSWindowPos", l_GetOSWindowPos},
		{"OverrideOSWindowPos", l_OverrideOSWindowPos},
		{"BringToTop", l_BringToTop},
	};
	// Both tables fetched below are dropped at the end; lua_setfield pops its value, so -2 finds
	// the table again on each round.
	const int top = lua_gettop(L);
	LuaGetGlobalTable(L, "terminal");
	for (const luaL_Reg& f : functions) {
		lua_pushcfunction(L, f.func);
		lua_setfield(L, -2, f.name);
	}
	LuaGetGlobalTable(L, "const");
	// Names with punctuation or spaces get no constant, though GetVKeyNames still lists them.
	for (const auto& [name, code] : BuildKeyNameTable())
		if (Alphanumeric(name)) {
			lua_pushinteger(L, code);
			lua_setfield(L, -2, ConstantName(name).c_str());
		}
	lua_settop(L, top);
}

} // namespace VEX
