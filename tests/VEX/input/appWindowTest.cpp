/*
 * Drives the game window on a headless platform and checks what comes out at the other end. Post
 * queues a window message, Pump runs the window procedure, which turns messages into events in a
 * ring, and Dispatch delivers the ring to the registered targets, where a recorder keeps them.
 * Window state such as held buttons changes during Pump, so it can be checked before Dispatch.
 * Later tests cover the ring's limits, key state, and the monitor and display mode functions,
 * which work on a made-up set of monitors.
 */
#include "tests/VEX/input/windowTestSupport.h"

#include "MOR/core/appStartup.h"
#include "VEX/input/appMonitor.h"

using platform::Msg;
using namespace MOR::Terminal;

namespace {

using WindowProcTest = test::WindowTest;

TEST_F(WindowProcTest, CreationNamesTheClassAndTitlesTheWindow)
{
	// rfind from position 0 tests for a prefix, so the class name may carry a suffix.
	EXPECT_EQ(window.m_className.rfind("BrasswickGamesWindowClass", 0), 0u);
	EXPECT_EQ(platform::GetWindowTitle(window.m_hwnd), "Test Window");
	EXPECT_EQ(platform::GetForegroundWindow(), window.m_hwnd);
	platform::Rect client;
	ASSERT_TRUE(platform::GetClientRect(window.m_hwnd, &client));
	EXPECT_EQ(client.Width(), 800);
	EXPECT_EQ(client.Height(), 600);
}

TEST_F(WindowProcTest, DragResizeReportsOneSizeLateAndMinimiseAtOnce)
{
	for (int i = 0; i < 3; ++i)
		Post(Msg::Size, platform::kSizeRestored, 700 + i, 500);
	ASSERT_TRUE(Pump());
	Dispatch();
	EXPECT_TRUE(recorder.systems.empty()) << "held back until the drag stops";
	// A stamp other than 0 marks a size change that is still to be reported.
	ASSERT_NE(window.m_resizeStamp, 0);

	// Moving the stamp back stands in for waiting: 201 ms is just past the limit.
	window.m_resizeStamp -= 201; // 200 ms pass without a size message
	Pump();
	// A second pump must not report the size again; the check below wants exactly one event.
	Pump();
	Dispatch();
	ASSERT_EQ(recorder.systems.size(), 1u);
	EXPECT_EQ(recorder.systems[0].kind, Size);
	EXPECT_EQ(recorder.systems[0].a, 800); // the client size, read when reported
	EXPECT_EQ(recorder.systems[0].b, 600);
	EXPECT_EQ(window.m_resizeStamp, 0);

	Clear();
	Post(Msg::Size, platform::kSizeMinimized);
	Pump();
	Dispatch();
	ASSERT_EQ(recorder.systems.size(), 1u);
	// Minimising skips the delay: one pump is enough, and no stamp is left to report a size later.
	EXPECT_EQ(recorder.systems[0].kind, Minimize);
	EXPECT_EQ(window.m_resizeStamp, 0);
}

TEST_F(WindowProcTest, MovesInOnePumpBecomeOneLatestMove)
{
	for (int i = 1; i <= 5; ++i)
		Post(Msg::MouseMove, 0, 10 * i, 20 * i);
	Pump();
	// The first pump merged five moves into one at (50, 100). This one comes in a later pump and
	// gets its own event, so the earlier event loses its latest flag by the time it is dispatched.
	Post(Msg::MouseMove, 0, 7, 8);
	Pump(); // a newer move while the first still waits
	Dispatch();
	// The first move also brought the pointer inside.
	ASSERT_EQ(recorder.mice.size(), 3u);
	EXPECT_EQ(recorder.mice[0].kind, Inside);
	EXPECT_EQ(recorder.mice[1].kind, Move);
	EXPECT_EQ(recorder.mice[1].x, 50);
	EXPECT_EQ(recorder.mice[1].y, 100);
	EXPECT_FALSE(recorder.mice[1].latest);
	EXPECT_EQ(recorder.mice[2].x, 7);
	EXPECT_TRUE(recorder.mice[2].latest);
}

TEST_F(WindowProcTest, KeysAndCharacters)
{
	Post(Msg::KeyDown, 'A', 0, 0, 1);
	Post(Msg::SysKeyDown, 115); // F4 with Alt held
	Post(Msg::KeyUp, 'A');
	Post(Msg::Char, 'a');
	Post(Msg::Char, 233); // e acute of the Western code page
	Post(Msg::SysChar, 'x');
	Post(Msg::KeyDown, 229); // the IME's own key
	Pump();
	Dispatch();
	// Seven messages give five events: the SysChar and the key 229 leave none.
	ASSERT_EQ(recorder.keys.size(), 5u);
	EXPECT_EQ(recorder.keys[0].kind, KeyDown);
	EXPECT_EQ(recorder.keys[0].vkey, 'A');
	EXPECT_EQ(recorder.keys[0].ch, 'A');
	EXPECT_EQ(recorder.keys[0].repeat, 1);
	EXPECT_EQ(recorder.keys[1].vkey, 115);
	EXPECT_EQ(recorder.keys[2].kind, KeyUp);
	EXPECT_EQ(recorder.keys[2].repeat, 0);
	EXPECT_EQ(recorder.keys[3].kind, Char);
	EXPECT_EQ(recorder.keys[3].ch, 'a');
	EXPECT_EQ(recorder.keys[3].vkey, -1);
	EXPECT_EQ(recorder.keys[4].ch, 0x00E9);
	// Key messages never reach the system's default handling (F10, Alt+F4).
	EXPECT_EQ(platform::headless::DefWindowProcCount(Msg::KeyDown), 0);
	EXPECT_EQ(platform::headless::DefWindowProcCount(Msg::SysKeyDown), 0);
}

TEST_F(WindowProcTest, ImeResultReachesTheScriptsOnce)
{
	platform::headless::SetImeString(window.m_hwnd, platform::kImeResult, u"\u65e5\u672c\u8a9e");
	Post(Msg::ImeComposition, platform::kImeResult);
	for (char16_t c : std::u16string(u"\u65e5\u672c\u8a9e"))
		Post(Msg::Char, c); // the system posts the result again as characters
	Post(Msg::Char, 'z');
	Pump();
	Dispatch();
	// Three characters give a KeyDown and a Char each, six events, and 'z' is the seventh. The
	// three repeated characters are swallowed, and 'z' shows that the swallowing stops after
	// exactly as many as the result had.
	ASSERT_EQ(recorder.keys.size(), 7u);
	for (int i = 0; i < 3; ++i) {
		EXPECT_EQ(recorder.keys[2 * i].kind, KeyDown);
		EXPECT_EQ(recorder.keys[2 * i].vkey, 229);
		EXPECT_EQ(recorder.keys[2 * i + 1].kind, Char);
	}
	EXPECT_EQ(recorder.keys[5].ch, 0x8a9e);
	EXPECT_EQ(recorder.keys[6].ch, 'z');
}

TEST_F(WindowProcTest, SystemCommands)
{
	// The counter runs on across messages, so the test compares with its value before the
	// commands.
	const int before = platform::headless::DefWindowProcCount(Msg::SysCommand);
	Post(Msg::SysCommand, platform::kScScreenSave);
	Post(Msg::SysCommand, platform::kScMonitorPower);
	Pump();
	EXPECT_EQ(platform::headless::DefWindowProcCount(Msg::SysCommand), before);

	Post(Msg::SysCommand, platform::kScMinimize);
	Post(Msg::Activate, 1);
	Pump();
	// The flag outlasts the activation that follows the command, and the restore command clears
	// it.
	EXPECT_EQ(window.m_minimizedByCommand, 1);
	EXPECT_TRUE(platform::IsMinimized(window.m_hwnd));
	Post(Msg::SysCommand, platform::kScRestore);
	Pump();
	EXPECT_EQ(window.m_minimizedByCommand, 0);

	Post(Msg::Close);
	EXPECT_FALSE(Pump()) << "closing the window quits";
}

TEST_F(WindowProcTest, ActivationOfAFullscreenWindow)
{
	platform::headless::MonitorSpec monitor;
	monitor.rect = {0, 0, 1920, 1080};
	monitor.work = {0, 0, 1920, 1040};
	monitor.primary = true;
	monitor.current = monitor.registry = {1920, 1080, 60};
	monitor.device = "D1";
	platform::headless::SetMonitors({monitor});
	VEX::SetWindowMode(&window, 1280, 720, 1, 60, false);
	// Each entry reads width x height @ rate, with +s for a stretched mode. Taking the list
	// empties it, so later checks see just the changes made since.
	EXPECT_EQ(platform::headless::TakeModeChanges(), std::vector<std::string>{"1280x720@60+s"});
	EXPECT_EQ(window.m_fullscreenWidth, 1280);
	EXPECT_EQ(platform::headless::GetCursorClip().Width(), 1280) << "config.ClipCursor 1 clips mode 1";
	Pump();
	Dispatch();
	Clear();

	// Two buttons are marked as held, because losing activation has to clear them: their release
	// may go to another window and never arrive here.
	window.m_buttons.store(3);
	Post(Msg::Activate, 0);
	Pump();
	Dispatch();
	// Losing activation gives the desktop its own mode back and frees the cursor; the next
	// activation sets the game's mode and the clip again.
	EXPECT_EQ(platform::headless::TakeModeChanges(), std::vector<std::string>{"1920x1080@60+s"});
	EXPECT_TRUE(platform::headless::GetCursorClip().Empty());
	EXPECT_EQ(window.m_buttons.load(), 0);
	EXPECT_EQ(window.m_active.load(), 0);
	ASSERT_FALSE(recorder.systems.empty());
	EXPECT_EQ(recorder.systems[0].kind, Inactivate);

	Clear();
	Post(Msg::Activate, 1);
	Pump();
	Dispatch();
	EXPECT_EQ(platform::headless::TakeModeChanges(), std::vector<std::string>{"1280x720@60+s"});
	EXPECT_EQ(platform::headless::GetCursorClip().Width(), 1280);
	ASSERT_FALSE(recorder.systems.empty());
	EXPECT_EQ(recorder.systems[0].kind, Activate);
}

TEST_F(WindowProcTest, MouseDeltaModeAddsRawMotion)
{
	// This position has to survive the mode, since the pointer is put back here when it ends.
	window.m_cursorPos = {100, 50, MOR::nInvalidZ};
	window.SetMouseDeltaMode(true);
	EXPECT_EQ(window.m_mouseDeltaState.load(), 1);
	// The anchor is the middle of the 800-pixel client width.
	EXPECT_EQ(window.m_deltaAnchor.x, 400);
	Post(Msg::RawMouse, 0, 5, 5);
	Post(Msg::MouseMove, 0, 300, 300); // the pinned cursor's moves are not the cursor position
	Pump();
	// Raw motion is scaled per axis: 5 units become 10 across and 15 down, factors of 2 and 3.
	EXPECT_EQ(window.m_mouseDelta.x, 10);
	EXPECT_EQ(window.m_mouseDelta.y, 15);
	EXPECT_EQ(window.m_cursorPos.x, 100);

	Post(Msg::Activate, 0); // any activation change ends the mode
	Pump();
	EXPECT_EQ(window.m_mouseDeltaState.load(), 0);
	const platform::Pos back = platform::ScreenToClient(window.m_hwnd, platform::GetCursorPos());
	EXPECT_EQ(back.x, 100);
	EXPECT_EQ(back.y, 50);
}

TEST_F(WindowProcTest, ButtonsCaptureAndStayTrueAtTheEventLimit)
{
	Post(Msg::ButtonDown, platform::kButtonRight, 5, 6);
	Post(Msg::ButtonDblClk, platform::kButtonX2, 5, 6);
	Pump();
	// Held buttons form a bit mask, right being 2 and X2 being 16. A double click counts as a
	// press, and the capture lasts until the mask is 0.
	EXPECT_EQ(window.m_buttons.load(), 2 | 16);
	EXPECT_EQ(platform::headless::GetCaptureWindow(), window.m_hwnd);
	Post(Msg::ButtonUp, platform::kButtonRight, 5, 6);
	Pump();
	EXPECT_EQ(platform::headless::GetCaptureWindow(), window.m_hwnd) << "X2 is still held";

	// With the ring at its input limit the release is dropped, but the button
	// is up all the same.
	for (int i = InputEventCount(); i < kMaxInputEvents; ++i)
		Post(Msg::KeyDown, 'K');
	Post(Msg::ButtonUp, platform::kButtonX2, 5, 6);
	Pump();
	EXPECT_EQ(InputEventCount(), kMaxInputEvents);
	EXPECT_EQ(window.m_buttons.load(), 0);
	EXPECT_EQ(platform::headless::GetCaptureWindow(), nullptr);
	Dispatch();
	// The X2 release is the missing fourth event, dropped at the full ring.
	ASSERT_EQ(recorder.mice.size(), 3u);
	EXPECT_EQ(recorder.mice[0].kind, RButtonDown);
	EXPECT_EQ(recorder.mice[1].kind, X2ButtonDoubleClick);
	EXPECT_EQ(recorder.mice[2].kind, RButtonUp);
}

TEST_F(WindowProcTest, WheelLeaveAndDrop)
{
	const platform::Pos origin = platform::ClientToScreen(window.m_hwnd, {0, 0});
	// Wheel messages carry screen coordinates, unlike moves and buttons, so the client origin is
	// added here and the event has to arrive as (30, 40).
	Post(Msg::MouseWheel, -120, origin.x + 30, origin.y + 40);
	Post(Msg::MouseLeave);
	Post(Msg::DropFiles, 0, 0, 0, 0, "/tmp/dropped file.txt");
	Pump();
	Dispatch();
	ASSERT_EQ(recorder.mice.size(), 2u);
	EXPECT_EQ(recorder.mice[0].kind, Wheel);
	EXPECT_EQ(recorder.mice[0].wheel, -120);
	EXPECT_EQ(recorder.mice[0].x, 30);
	EXPECT_EQ(recorder.mice[0].y, 40);
	EXPECT_EQ(recorder.mice[1].kind, Outside);
	EXPECT_EQ(window.m_mouseOutside.load(), 1);
	EXPECT_EQ(recorder.files, std::vector<std::string>{"/tmp/dropped file.txt"});
}

TEST_F(WindowProcTest, QuitRequestBecomesTheQuitMessage)
{
	VEX::RequestQuit();
	// Pump returns false when it meets the quit message.
	EXPECT_FALSE(Pump());
	EXPECT_TRUE(Pump()) << "the request is taken once";
}

TEST_F(WindowProcTest, SafeAreaAndCursorFactors)
{
	const MOR::Box box = VEX::GetSafeAreaBox();
	EXPECT_EQ(box.max.x, 800);
	EXPECT_EQ(box.max.y, 600);
	window.m_mouseOutside.store(0);
	window.m_cursorPos = {600, 150, MOR::nInvalidZ};
	float x, y;
	// Factors run from -1 to 1 across the client area: 600 / 400 - 1 = 0.5 and 150 / 300 - 1 =
	// -0.5.
	window.GetCursorFactors(0, &x, &y);
	EXPECT_FLOAT_EQ(x, 0.5f);
	EXPECT_FLOAT_EQ(y, -0.5f);
	const platform::Pos origin = platform::ClientToScreen(window.m_hwnd, {0, 0});
	// The stored position stays at (600, 150), so these results come from the system's pointer. By
	// the formula, 799 would give 0.9975 and 2 would give -0.9933; with 3 passed, both count as
	// the edge.
	platform::SetCursorPos(origin.x + 799, origin.y + 2);
	window.GetCursorFactors(3, &x, &y);
	EXPECT_FLOAT_EQ(x, 1.0f);
	EXPECT_FLOAT_EQ(y, -1.0f);
}

TEST_F(WindowProcTest, AccessibilityGuardClearsOnlyHotKeysOfFeaturesOff)
{
	// Bit 0 tells whether a feature is on. Sticky and filter have it clear, so they lose the bits
	// 0x0C: 0x1FC becomes 0x1F0 and 0x0E becomes 0x02.
	platform::SetAccessibilityFlags({0x1FC, 0x3D, 0x0E});
	// The saved flags are what SetAccessibilityShortcuts(true) puts back, so they have to be taken
	// before the guard changes them.
	VEX::SaveAccessibilityShortcuts();
	VEX::SetAccessibilityShortcuts(false);
	const platform::AccessibilityFlags guarded = platform::GetAccessibilityFlags();
	EXPECT_EQ(guarded.sticky, 0x1F0u);
	EXPECT_EQ(guarded.toggle, 0x3Du) << "the feature is on: left alone";
	EXPECT_EQ(guarded.filter, 0x02u);
	VEX::SetAccessibilityShortcuts(true);
	EXPECT_EQ(platform::GetAccessibilityFlags().sticky, 0x1FCu);
}

// --- The event ring ---------------------------------------------------------------

TEST_F(WindowProcTest, RingHolds511AndInputStopsAt480)
{
	const TSystemEvent event{Activate, 0, 0, &window};
	int pushed = 0;
	for (int i = 0; i < kRingSize; ++i)
		pushed += VEX::PushTerminalEvent(&event, sizeof event, kSystem);
	// One slot of the ring stays empty, so the last push is refused and adds 0 to the count.
	EXPECT_EQ(pushed, kRingSize - 1);
	EXPECT_EQ(WaitingEventCount(), kRingSize - 1);
	Dispatch();
	EXPECT_EQ(recorder.systems.size(), size_t(kRingSize - 1));

	for (int i = 0; i < kRingSize; ++i)
		Post(Msg::KeyDown, 'Q');
	Pump();
	// Keys stop at the input limit, which lies below the ring's capacity, so system events such as
	// a loss of activation still get through a flood of input.
	EXPECT_EQ(InputEventCount(), kMaxInputEvents);
	EXPECT_TRUE(VEX::PushTerminalEvent(&event, sizeof event, kSystem)) << "system events still have room";
	Dispatch();
	EXPECT_EQ(InputEventCount(), 0);
	EXPECT_EQ(recorder.keys.size(), size_t(kMaxInputEvents));
}

TEST_F(WindowProcTest, KeySnapshotOnTheGameThread)
{
	Post(Msg::KeyDown, 'W');
	Pump();
	Dispatch();
	EXPECT_EQ(VEX::GetKeyStateAnyThread('W') & 1, 1);
	// The live state now says up while the dispatched key event said down, so the next reads show
	// which of the two is used.
	platform::headless::SetAsyncKeyState('W', false);
	// Dispatching Inactivate drops the snapshot built from key events.
	const TSystemEvent inactive{Inactivate, 0, 0, &window};
	VEX::PushTerminalEvent(&inactive, sizeof inactive, kSystem);
	Dispatch();
	EXPECT_EQ(VEX::GetKeyStateAnyThread('W') & 1, 0) << "falls back to the live state";
	platform::headless::SetAsyncKeyState('W', true);
	EXPECT_EQ(VEX::GetKeyStateAnyThread('W') & 1, 1);
}

TEST_F(WindowProcTest, ConsumingTargetStopsTheEvent)
{
	struct Eater : Target {
		// Returning 0 consumes the event, so targets registered later do not see it. Mouse events
		// are not overridden here and pass on to the next target.
		int OnKeyboard(const TKeyboardEvent&) override { return 0; }
	} eater;
	test::RecordingTarget after;
	{
		// The target list is changed under its lock, and the inner block releases the lock before
		// events are dispatched.
		std::lock_guard<std::recursive_mutex> guard(TargetListLock);
		ClearTargets();
		RegisterTarget(&eater);
		RegisterTarget(&after);
	}
	Post(Msg::KeyDown, 'E');
	Post(Msg::MouseLeave);
	Pump();
	Dispatch();
	EXPECT_TRUE(after.keys.empty());
	EXPECT_EQ(after.mice.size(), 1u);
}

// --- Monitors ------------------------------------------------------------------------

platform::headless::MonitorSpec Monitor(int32_t left, int32_t width, int32_t height, bool primary, const char* device)
{
	platform::headless::MonitorSpec m;
	m.rect = {left, 0, left + width, height};
	// The work area is 40 pixels shorter than the monitor, as if a taskbar lay at the bottom.
	m.work = {left, 0, left + width, height - 40};
	m.primary = primary;
	m.current = m.registry = {width, height, 60};
	m.device = device;
	return m;
}

TEST_F(WindowProcTest, PrimaryMonitorIsDisplayIndexZero)
{
	platform::headless::SetMonitors({Monitor(-1280, 1280, 1024, false, "L"), Monitor(0, 1920, 1080, true, "P"),
									 Monitor(1920, 1600, 900, false, "R")});
	const std::vector<platform::MonitorInfo> list = VEX::GetMonitorList();
	ASSERT_EQ(list.size(), 3u);
	// The primary monitor moves to the front although it was given second; the others keep their
	// order.
	EXPECT_EQ(list[0].device, "P");
	EXPECT_EQ(list[1].device, "L");
	EXPECT_EQ(list[2].device, "R");
	platform::SetWindowPos(window.m_hwnd, 2000, 100, 400, 300, 0);
	// The window spans 2000 to 2400, inside the right monitor, which starts at 1920.
	EXPECT_EQ(VEX::GetWindowDisplayIndex(&window), 2);
	int32_t w = 0, h = 0, r = 0;
	VEX::GetDisplayMode(1, &w, &h, &r);
	EXPECT_EQ(w, 1280);
	w = -1;
	VEX::GetDisplayMode(3, &w, &h, &r);
	EXPECT_EQ(w, -1) << "outside the list nothing is written";
}

TEST_F(WindowProcTest, WindowedModeFitsTheWorkAreaUnlessKeepingSize)
{
	platform::headless::SetMonitors({Monitor(0, 1920, 1080, true, "P")});
	VEX::SetWindowMode(&window, 3000, 2000, 0, 0, false);
	platform::Rect client, outer;
	platform::GetClientRect(window.m_hwnd, &client);
	platform::GetWindowRect(window.m_hwnd, &outer);
	// 3000 x 2000 is cut to the work area, 1920 x (1080 - 40), measured on the client area and not
	// the outer frame.
	EXPECT_EQ(client.Width(), 1920);
	EXPECT_EQ(client.Height(), 1040);
	const platform::Pos origin = platform::ClientToScreen(window.m_hwnd, {0, 0});
	EXPECT_EQ(origin.x, 0);
	EXPECT_EQ(origin.y, 0);

	VEX::SetWindowMode(&window, 3000, 2000, 0, 0, true);
	platform::GetClientRect(window.m_hwnd, &client);
	EXPECT_EQ(client.Width(), 3000);

	// A saved position whose window centre lies on no monitor is dropped.
	window.m_savedPos = {5000, 5000, 0};
	VEX::SetWindowMode(&window, 800, 600, 0, 0, false);
	EXPECT_EQ(window.m_savedPos, MOR::InvalidPoint);
	// With the saved position gone, the window is centred: (1920 - 800) / 2 = 560.
	EXPECT_EQ(platform::ClientToScreen(window.m_hwnd, {0, 0}).x, (1920 - 800) / 2);
	window.m_savedPos = {10, 20, 0};
	VEX::SetWindowMode(&window, 800, 600, 0, 0, false);
	platform::GetWindowRect(window.m_hwnd, &outer);
	// A saved position is the outer frame's corner, so it is compared with the window rectangle.
	EXPECT_EQ(outer.left, 10);
	EXPECT_EQ(outer.top, 20);
	EXPECT_TRUE(platform::headless::TakeModeChanges().empty()) << "windowed keeps the desktop's mode";
}

TEST_F(WindowProcTest, MonitorModeChanges)
{
	auto m = Monitor(0, 1920, 1080, true, "P");
	m.refuseStretch = true;
	platform::headless::SetMonitors({m});
	const platform::MonitorHandle handle = VEX::GetMonitorList()[0].handle;
	// A rate of 0 accepts whatever rate is current, so neither this call nor the next one changes
	// the mode.
	VEX::ChangeMonitorMode(handle, 1920, 1080, 0);
	VEX::ChangeMonitorMode(handle, 1920, 1080, 60);
	EXPECT_TRUE(platform::headless::TakeModeChanges().empty()) << "already the current mode";
	VEX::ChangeMonitorMode(handle, 1024, 768, 0);
	VEX::ChangeMonitorMode(handle, 0, 0, 0);
	EXPECT_EQ(platform::headless::TakeModeChanges(), (std::vector<std::string>{"1024x768@0", "1920x1080@60"}))
		<< "a refused stretch falls back to a plain change; width 0 is the registry mode";
}

TEST_F(WindowProcTest, DisplayDeviceIds)
{
	auto m = Monitor(0, 1920, 1080, true, "\\\\.\\DISPLAY1");
	// The ids are hex digits after VEN_ and DEV_, in either case: 10de reads as 0x10DE.
	m.adapterId = "PCI\\VEN_10de&DEV_2C05&SUBSYS_1";
	m.adapterName = "Adapter";
	m.monitorName = "Screen";
	auto bad = Monitor(1920, 800, 600, false, "\\\\.\\DISPLAY2");
	bad.adapterId = "PCI\\VEN_zz";
	platform::headless::SetMonitors({m, bad});
	VEX::DisplayDevice device;
	VEX::GetDisplayDevice(0, &device);
	EXPECT_EQ(device.vendorId, 0x10DE);
	EXPECT_EQ(device.deviceId, 0x2C05);
	EXPECT_STREQ(device.adapterName, "Adapter");
	EXPECT_STREQ(device.monitorName, "Screen");
	VEX::DisplayDevice other;
	VEX::GetDisplayDevice(1, &other);
	// Text that is not hex gives an id of 0, as does a missing DEV_ part.
	EXPECT_EQ(other.vendorId, 0);
	EXPECT_EQ(other.deviceId, 0);
}

} // namespace
