// Engine runs whose scripts drive the tactical camera on a small flat map
// (tests/app/scripts/cameraTac.lua), and in which the window system's input
// messages drive it as a player would (tests/app/scripts/cameraTacInput.lua).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "VEX/input/appWindow.h"
#include "platform/window.h"
#include "tests/app/appTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace {

// Posts a message of the kind to the headless main window, as the window
// system would on an input.
void PostToMainWindow(platform::Msg kind, int32_t code, int32_t x = 0, int32_t y = 0)
{
	VEX::AppWindow* window = VEX::g_MainWindow.load();
	if (!window)
		return;
	platform::Message m;
	m.window = window->m_hwnd;
	m.kind = kind;
	m.code = code;
	m.x = x;
	m.y = y;
	platform::PostMessage(std::move(m));
}

// The flat map's natives and the window's input: WindowKey(vkey, down),
// WindowWheel(notches), WindowButton(button, down), WindowRawMouse(dx, dy).
void RegisterWindowInputNatives(lua_State* L)
{
	test::RegisterFlatMapNatives(L);
	lua_register(L, "WindowKey", [](lua_State* L) {
		const int32_t vkey = int32_t(lua_tointeger(L, 1));
		const bool down = lua_toboolean(L, 2);
		platform::headless::SetAsyncKeyState(vkey, down);
		PostToMainWindow(down ? platform::Msg::KeyDown : platform::Msg::KeyUp, vkey);
		return 0;
	});
	lua_register(L, "WindowWheel", [](lua_State* L) {
		PostToMainWindow(platform::Msg::MouseWheel, int32_t(lua_tointeger(L, 1)) * 120, 160, 90);
		return 0;
	});
	lua_register(L, "WindowButton", [](lua_State* L) {
		PostToMainWindow(lua_toboolean(L, 2) ? platform::Msg::ButtonDown : platform::Msg::ButtonUp,
						 int32_t(lua_tointeger(L, 1)), 160, 90);
		return 0;
	});
	lua_register(L, "WindowRawMouse", [](lua_State* L) {
		PostToMainWindow(platform::Msg::RawMouse, 0, int32_t(lua_tointeger(L, 1)), int32_t(lua_tointeger(L, 2)));
		return 0;
	});
}

TEST(CameraTacScriptRun, ScriptsZoomAndChangeFloorAndHearTheFloorMessage)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/cameraTac.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz cameraTac run natives",
									 test::RegisterFlatMapNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("cameraTac done\n"),
								 ::testing::Not(::testing::HasSubstr("cameraTac check failed"))));
}

TEST(CameraTacScriptRun, KeysTheWheelAndAMiddleDragFromTheWindowMoveTheCameraWithinItsBorder)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/cameraTacInput.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "MapFolder = '" + home / "map" + "/'\n" + code);
	auto run = [&home] {
		unsetenv("DISPLAY");
		unsetenv("WAYLAND_DISPLAY");
		test::RunEngineInThisProcess(home, test::EngineLogFolder(home), "zz cameraTac input natives",
									 RegisterWindowInputNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("cameraTac input ok\n"),
								 ::testing::Not(::testing::HasSubstr("cameraTac input check failed"))));
}

} // namespace
