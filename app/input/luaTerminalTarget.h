// The input targets of the game: the scripts' target, which hands every
// event to the functions of the script table "terminal", and the game
// keyboard, which turns Alt+F4 into a quit request. The script functions of
// the "terminal" table (keyboard, mouse and window) are registered with them.
#pragma once
#include "VEX/input/appTerminal.h"

struct lua_State;

namespace VEX {

class CLuaTerminalTarget : public MOR::Terminal::Target {
public:
	int OnKeyboard(const MOR::Terminal::TKeyboardEvent& event) override;
	int OnMouse(const MOR::Terminal::TMouseEvent& event) override;
	int OnSystem(const MOR::Terminal::TSystemEvent& event) override;
	int OnFile(const MOR::Terminal::TFileEvent& event) override;
};

class GameKeyboard : public MOR::Terminal::Target {
public:
	int OnKeyboard(const MOR::Terminal::TKeyboardEvent& event) override;
};

// Fills the global table "terminal" and the "vk" constants of "const".
void RegisterTerminalFunctions(lua_State* L);

} // namespace VEX
