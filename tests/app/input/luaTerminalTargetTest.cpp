/*
 * Sends window messages and system events through the terminal's target list into recording Lua
 * handlers, then checks what the scripts got and what they let through. A test calls Post, Pump
 * and Dispatch in that order; the handlers append their arguments to the Lua global calls, which
 * Eval and PointText read back. The fixture registers the keyboard, the scripts and a recorder, so
 * the recorder sees only what the scripts pass on. The tests share Lua globals by name, so
 * TearDown clears them and puts the point metatable reference back.
 */
#include "tests/VEX/input/windowTestSupport.h"

#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "app/input/luaTerminalTarget.h"
#include "testSupport.h"

using platform::Msg;
using namespace MOR::Terminal;

namespace {

class LuaTerminalTest : public test::WindowTest {
protected:
	void SetUp() override
	{
		test::WindowTest::SetUp();
		L = test::MainLuaState();
		VEX::RegisterTerminalFunctions(L);
		// Point values need their type's metatable; the value-type module
		// is not part of this fixture.
		m_savedPointRef = VEX::g_LuaPointMetaRef;
		// luaL_ref pops the new empty table and returns its registry key, so the stack is level
		// again and the key stays valid until TearDown releases it.
		lua_newtable(L);
		VEX::g_LuaPointMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
		// Held to the end of SetUp, so the list is emptied and refilled as one step for any other
		// thread that takes this lock.
		std::lock_guard<std::recursive_mutex> guard(TargetListLock);
		ClearTargets();
		RegisterTarget(&keyboard);
		RegisterTarget(&scripts);
		RegisterTarget(&recorder); // sees what the scripts pass on
		// The handlers read the global answer at call time, so a test changes what all four return
		// by setting it; unset, they return nil. table.pack stores the argument count in n, which
		// keeps trailing nils countable.
		ASSERT_EQ(test::RunIn(L, R"(
			calls = {}
			local function record(...) calls[#calls + 1] = table.pack(...) return answer end
			terminal.KeyboardEvent, terminal.MouseEvent = record, record
			terminal.SysEvent, terminal.FileEvent = record, record
		)"), "");
	}
	void TearDown() override
	{
		test::RunIn(L, "calls, answer, terminal, result = nil, nil, nil, nil");
		// Release comes before the restore because the global holds the only copy of this
		// fixture's key; the other way round would unref the saved one.
		luaL_unref(L, LUA_REGISTRYINDEX, VEX::g_LuaPointMetaRef);
		VEX::g_LuaPointMetaRef = m_savedPointRef;
		test::WindowTest::TearDown();
	}
	// Lua's tostring turns booleans, numbers and nil into text, so a nil expression gives "nil"
	// and not an empty string. If the chunk fails, the expectation reports it and the value read
	// is whatever result held before.
	std::string Eval(const char* expression)
	{
		const std::string code = std::string("result = tostring(") + expression + ")";
		EXPECT_EQ(test::RunIn(L, code.c_str()), "");
		lua_getglobal(L, "result");
		std::string value = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
		lua_pop(L, 1);
		return value;
	}

	// The x, y of the point value an expression gives.
	std::string PointText(const char* expression)
	{
		EXPECT_EQ(test::RunIn(L, (std::string("result = ") + expression).c_str()), "");
		lua_getglobal(L, "result");
		// The point is read while its value is still on the stack; after the pop nothing here
		// would keep it alive.
		const MOR::Point* p = VEX::LuaToPoint(L, -1);
		std::string text = p ? std::to_string(p->x) + "," + std::to_string(p->y) : "no point";
		lua_pop(L, 1);
		return text;
	}

	lua_State* L = nullptr;
	int m_savedPointRef = LUA_NOREF;
	VEX::GameKeyboard keyboard;
	VEX::CLuaTerminalTarget scripts;
};

TEST_F(LuaTerminalTest, KeyPressReachesTheScripts)
{
	Post(Msg::KeyDown, 'A');
	Pump();
	Dispatch();
	EXPECT_EQ(Eval("#calls"), "1");
	EXPECT_EQ(Eval("calls[1][1]"), "OnKbdKeyDown");
	EXPECT_EQ(Eval("calls[1][2]"), "A");
	EXPECT_EQ(Eval("calls[1][3]"), "65");
	EXPECT_EQ(Eval("calls[1][4]"), "false");
	EXPECT_EQ(Eval("type(calls[1][5])"), "number");
	// The sixth argument is nil, so only the packed count shows that it was passed; the check of
	// calls[1][6] alone would also hold for five arguments.
	EXPECT_EQ(Eval("calls[1].n"), "6");
	EXPECT_EQ(Eval("calls[1][6]"), "nil");
	EXPECT_EQ(recorder.keys.size(), 1u) << "nil passes the event on";
}

TEST_F(LuaTerminalTest, OnlyTheTextBreakConsumes)
{
	// The second number is how many events should reach the recorder. Only the exact lower-case
	// text gives 0; 'Break' differs in case, and true is no text, so both still pass the key on.
	const std::pair<const char*, size_t> cases[] = {{"'break'", 0}, {"'Break'", 1}, {"nil", 1}, {"true", 1}};
	for (const auto& [answer, passed] : cases) {
		recorder.keys.clear();
		test::RunIn(L, (std::string("answer = ") + answer).c_str());
		Post(Msg::KeyDown, 'B');
		Pump();
		Dispatch();
		EXPECT_EQ(recorder.keys.size(), passed) << answer;
	}
}

TEST_F(LuaTerminalTest, ScriptErrorPassesTheEventOn)
{
	test::LogCapture log;
	// The handler fails before it can return an answer, so there is nothing to consume the event
	// with; the recorder still gets the key and the error text goes to the log.
	test::RunIn(L, "terminal.KeyboardEvent = function() raise('boom') end");
	Post(Msg::KeyDown, 'C');
	Pump();
	Dispatch();
	EXPECT_EQ(recorder.keys.size(), 1u);
	EXPECT_NE(log.Take().find("boom"), std::string::npos);
}

TEST_F(LuaTerminalTest, MouseSystemAndFileCalls)
{
	Post(Msg::MouseMove, 0, 12, 34);
	Post(Msg::ButtonDown, platform::kButtonX1, 1, 2);
	Post(Msg::MouseWheel, 120);
	Post(Msg::DropFiles, 0, 0, 0, 0, "a.txt");
	Pump();
	// Pushed straight into the terminal's queue after Pump, without a window message, so it
	// arrives behind the posted input as call 6. Its 640 and 480 reach the script as one point.
	const TSystemEvent size{Size, 640, 480, &window};
	VEX::PushTerminalEvent(&size, sizeof size, kSystem);
	Dispatch();
	// Four posts give five calls, because the move yields both OnMouseInside and OnMousePos. The
	// position comes fifth, after button, wheel and drop, although the move was posted first.
	EXPECT_EQ(Eval("calls[1][1]"), "OnMouseInside");
	EXPECT_EQ(Eval("calls[2][1] .. ' ' .. calls[2][3]"), "OnMouseButtonDown X1");
	EXPECT_EQ(Eval("calls[2][5]"), "false");
	EXPECT_EQ(Eval("calls[3][1]"), "OnMouseWheelForward");
	EXPECT_EQ(Eval("calls[4][1] .. ' ' .. calls[4][2]"), "OnFileDrop a.txt");
	EXPECT_EQ(Eval("calls[5][1]"), "OnMousePos");
	EXPECT_EQ(PointText("calls[5][2]"), "12,34");
	EXPECT_EQ(Eval("calls[5][5]"), "true");
	EXPECT_EQ(Eval("calls[6][1]"), "OnSystemSize");
	EXPECT_EQ(PointText("calls[6][2]"), "640,480");
}

TEST_F(LuaTerminalTest, AltF4QuitsBeforeTheScriptsSeeIt)
{
	// Alt must stay down until Dispatch has run, since it is read live; it is released before the
	// checks so that it can't leak into later tests.
	platform::headless::SetAsyncKeyState(18, true);
	VEX::SetGameThreadId(0); // Alt is read live here
	Post(Msg::SysKeyDown, 115);
	Pump();
	Dispatch();
	platform::headless::SetAsyncKeyState(18, false);
	EXPECT_EQ(Eval("#calls"), "0");
	// Pump returns false when it meets the quit message, so the quit shows only at this second
	// Pump, after Dispatch handled the key.
	EXPECT_FALSE(Pump()) << "the quit request became the quit message";
}

TEST_F(LuaTerminalTest, KeyNamesAndConstants)
{
	EXPECT_EQ(Eval("table.concat(terminal.GetVKeyNames(13), ',')"), "RETURN,ENTER");
	// A code without names gives an empty table, not nil: next would raise an error on nil.
	EXPECT_EQ(Eval("next(terminal.GetVKeyNames(7))"), "nil");
	EXPECT_EQ(Eval("#terminal.GetVKeyNames(220)"), "3");
	EXPECT_EQ(Eval("const.vkA .. ' ' .. const.vka .. ' ' .. const.vk0 .. ' ' .. const.vkF1"), "65 65 48 112");
	EXPECT_EQ(Eval("const.vkNumpad0 .. ' ' .. const.vkEsc .. ' ' .. const.vkLcontrol"), "96 27 162");
	EXPECT_EQ(Eval("const['vkNumpad*']"), "nil");
}

TEST_F(LuaTerminalTest, BadKeyArgumentsReportAndGiveFalse)
{
	test::LogCapture log;
	// Bad arguments are logged and answered with false. A raised Lua error would instead make
	// RunIn return its text and fail the check inside Eval.
	EXPECT_EQ(Eval("terminal.IsKeyPressed('x')"), "false");
	EXPECT_EQ(Eval("terminal.GetVKeyNames()"), "false");
	const std::string text = log.Take();
	EXPECT_NE(text.find("VEX::l_IsKeyPressed: Expected number"), std::string::npos);
	EXPECT_NE(text.find("VEX::l_GetVKeyNames: Invalid Number of Arguments"), std::string::npos);
}

TEST_F(LuaTerminalTest, WindowFunctions)
{
	window.m_mouseOutside.store(0);
	VEX::LuaPushPoint(L, {40, 50, MOR::nInvalidZ});
	lua_setglobal(L, "p");
	test::RunIn(L, "terminal.SetMousePos(p) p = nil");
	EXPECT_EQ(window.m_cursorPos.x, 40);
	EXPECT_EQ(PointText("terminal.GetMousePos()"), "40,50");
	// 1 | 4 | 16 sets bits 0, 2 and 4. The five results follow the bits from 0 up, hence
	// true,false,true,false,true below.
	window.m_buttons.store(1 | 4 | 16);
	EXPECT_EQ(Eval("select('#', terminal.IsLRMMouseButtonPressed())"), "3");
	// Each value goes through tostring because table.concat accepts only strings and numbers, not
	// booleans.
	test::RunIn(L, "local a, b, c, d, e = terminal.IsLRMX1X2MouseButtonPressed() "
				   "buttons = table.concat({tostring(a), tostring(b), tostring(c), tostring(d), tostring(e)}, ',')");
	EXPECT_EQ(Eval("buttons"), "true,false,true,false,true");
	test::RunIn(L, "buttons = nil");
	// A number is taken as its text, "42"; a table has no such conversion and is refused with
	// false, further down.
	EXPECT_EQ(Eval("terminal.SetOSWindowTitle(42)"), "true");
	EXPECT_EQ(platform::GetWindowTitle(window.m_hwnd), "42");
	EXPECT_EQ(Eval("terminal.SetOSWindowTitle({})"), "false");
	test::RunIn(L, "terminal.OverrideOSWindowPos()");
	EXPECT_EQ(window.m_savedPos.x, 0);
	EXPECT_EQ(window.m_savedPos.z, MOR::nInvalidZ);
	EXPECT_EQ(Eval("terminal.BringToTop()"), "true");
	EXPECT_EQ(Eval("terminal.IsMouseEnabled() and terminal.IsKeyboardEnabled()"), "true");
}

} // namespace
