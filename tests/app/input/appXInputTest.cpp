/*
 * Runs the gamepad object and its Lua functions against made-up hardware, so no real pad is
 * needed. Slots 0 to 3 come from s_slots through two fake system calls, and slots from 4 up from
 * Sony pads plugged into a fake HID system. A test sets the hardware state, calls Poll to carry it
 * into g_XInput, then reads it back through C++ getters or the Lua XInput table. Sony pads need
 * reader.ReadAll before Poll, and their rumble reaches the pad through reader.RunWriter. Global
 * objects and settings are shared with other tests, so the fixture puts them back afterwards.
 */
#include "app/input/appXInput.h"

#include "BT/ui/luaGamepadMouse.h"
#include "VEX/script/luaCallback.h"
#include "VEX/values/luaValueTypes.h"
#include "MOR/core/appConfig.h"
#include "app/input/luaXInput.h"
#include "tests/app/input/hidPadFakes.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

using MOR::g_XInput;
using platform::XInputState;

// The system's four gamepad slots, as the tests set them.
struct FakeSlots {
	// Indexed by slot. A slot's state is handed out only while its present flag is set.
	bool present[4] = {};
	XInputState state[4] = {};
	// Vibration calls in the order they were made, each with its slot number.
	std::vector<std::pair<uint32_t, platform::XInputVibration>> rumble;
};
// Global because the fakes are plain function pointers without a context argument, so they can't
// reach the fixture.
FakeSlots s_slots;

uint32_t FakeGetState(uint32_t user, XInputState* state)
{
	if (user >= 4 || !s_slots.present[user])
		return platform::kXInputNotConnected;
	*state = s_slots.state[user];
	return platform::kXInputSuccess;
}

// Records the call without looking at the present flag, so a test can check rumble on a slot it
// never filled.
uint32_t FakeSetState(uint32_t user, platform::XInputVibration* v)
{
	s_slots.rumble.emplace_back(user, *v);
	return platform::kXInputSuccess;
}

class Gamepads : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The slots outlive a fixture, so pads and recorded rumble of the test before would
		// otherwise show up in this one.
		s_slots = FakeSlots{};
		ASSERT_EQ(reader.Init(&test::kTestHooks), 0);
		m_previousReader = MOR::HidPadSwapReader(&reader);
		// These slots are global too. Clearing them keeps a Sony pad opened by one test out of the
		// next.
		for (MOR::SonyPadSlot& slot : MOR::g_SonyPads)
			slot = MOR::SonyPadSlot{};
		g_XInput = new MOR::CXInput();
		g_XInput->InitWith({FakeGetState, FakeSetState}, false);
		VEX::RegisterXInputFunctions(L);
		// Point values need their type's metatable; the value-type module
		// is not part of this fixture.
		m_savedPointRef = VEX::g_LuaPointMetaRef;
		lua_newtable(L);
		// luaL_ref pops the new table and keeps it in the registry. TearDown frees that reference
		// before it restores the saved one.
		VEX::g_LuaPointMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
	}
	void TearDown() override
	{
		luaL_unref(L, LUA_REGISTRYINDEX, VEX::g_LuaPointMetaRef);
		VEX::g_LuaPointMetaRef = m_savedPointRef;
		// A first poll queues "XInputInited": it goes to a sink here, not to
		// a later test's Msg.
		EXPECT_EQ(test::RunIn(L, "function Msg() end"), "");
		// Has to run after Msg is defined and before it is set to nil below, as the queued calls
		// need a Msg to land in.
		VEX::FlushQueuedLuaCalls(L);
		EXPECT_EQ(test::RunIn(L, "XInput, acc, cur, n, t, Msg, msgs = nil"), "");
		g_XInput = nullptr;
		// The fixture's reader is destroyed after TearDown, so the global pointer must let go of
		// it here.
		MOR::HidPadSwapReader(m_previousReader);
		VEX::Vibration.Set(1);
		VEX::XInputRefreshTime.Set(5);
		// Comes after Set(5), so that putting the default back leaves no period change pending for
		// the next test.
		VEX::XInputRefreshTime.m_changed = false;
		VEX::GamepadMouseEnabled.Set(1);
	}

	void Poll()
	{
		// The clock counts tenths of a millisecond: 50 is 5 ms, the default refresh period, and
		// 10000 is one second.
		m_now += 50; // 5 ms
		g_XInput->Poll(m_now);
	}
	// Replaces the whole pad state, so buttons not named in this call are released. The packet
	// number goes up each time, which is how XInput marks a changed state.
	void Set(uint32_t slot, uint16_t buttons, int16_t lx = 0, int16_t ly = 0, uint8_t lt = 0)
	{
		s_slots.present[slot] = true;
		XInputState& s = s_slots.state[slot];
		++s.packetNumber;
		s.gamepad = {};
		s.gamepad.buttons = buttons;
		s.gamepad.thumbLX = lx;
		s.gamepad.thumbLY = ly;
		s.gamepad.leftTrigger = lt;
	}
	std::string Run(const char* code) { return test::RunIn(L, code); }

	test::LogCapture log;
	lua_State* L = test::MainLuaState();
	// Declared before the reader that is built on it: members are destroyed in reverse order, so
	// the fake system outlives the reader.
	test::FakeHidSystem hid;
	MOR::CHidPadReader reader{hid, false};
	uint64_t m_now = 1000000;

private:
	MOR::CHidPadReader* m_previousReader = nullptr;
	int m_savedPointRef = LUA_NOREF;
};

TEST_F(Gamepads, AnAbsentPadReportsItsDisconnectionOnce)
{
	Poll();
	// The count check consumes the one report of two values, so the next read gives nil. Seeing
	// the values themselves takes a fresh object, made below.
	EXPECT_EQ(Run(R"(
		check(XInput.MaxControllers() == 8 and XInput.IsEnabled())
		check(select('#', XInput.__GetState(0)) == 2)
		local a, b = XInput.__GetState(0)
		check(a == nil, 'read once only')
		check(XInput.IsControllerConnected(0) == false)
	)"),
			  "");
	// The first read after that first poll saw it.
	g_XInput = new MOR::CXInput();
	g_XInput->InitWith({FakeGetState, FakeSetState}, false);
	Poll();
	EXPECT_EQ(Run(R"(
		local a, b = XInput.__GetState(0)
		check(a == 'disconnected' and b == 'disconnected')
		check(select('#', XInput.__GetState(0)) == 0)
		check(select('#', XInput.GetControllerType(0)) == 0)
	)"),
			  "");
}

TEST_F(Gamepads, APressAndReleaseBetweenReadsShowsOnlyInTheAccumulatedState)
{
	Set(0, platform::kXInputA);
	Poll();
	EXPECT_EQ(Run(R"(
		acc, cur = XInput.__GetState(0)
		check(acc.ButtonA and cur.ButtonA and cur.ControllerType == 'xbox')
		check(cur.LeftTrigger == 0 and cur.LeftThumb ~= nil)
	)"),
			  "");
	Set(0, platform::kXInputB | platform::kXInputDPadUp);
	Poll();
	Set(0, 0);
	Poll();
	// The press of B was over before this read, so it is in acc but not in cur. ButtonA is gone
	// from acc because the read above emptied it. A released button is a missing key, not false,
	// which leaves five keys in cur.
	EXPECT_EQ(Run(R"(
		acc, cur = XInput.__GetState(0)
		check(acc.ButtonB and acc.DPadUp and not acc.ButtonA)
		check(cur.ButtonB == nil and next(cur, nil) ~= nil)
		n = 0
		for k in pairs(cur) do n = n + 1 end
		check(n == 5, 'triggers, thumbs and type only')
		check(select('#', XInput.__GetState(0)) == 0, 'nothing new')
	)"),
			  "");
}

TEST_F(Gamepads, TriggerThresholdAndSquareDeadZones)
{
	// A trigger counts from 30 up. The stick reads as zero while both axes are within 11848. One
	// axis beyond that lets both through unchanged, so (12000, 100) keeps its small y.
	struct Case {
		int16_t x, y;
		uint8_t trigger;
		int32_t readX, readY;
		uint8_t readTrigger;
	} cases[] = {
		{8000, 8000, 29, 0, 0, 0},
		{12000, 100, 30, 12000, 100, 30},
		{-11848, 11848, 255, 0, 0, 255},
		{11849, 0, 0, 11849, 0, 0},
	};
	for (const Case& c : cases) {
		Set(0, 0, c.x, c.y, c.trigger);
		Poll();
		const MOR::Point p = g_XInput->GetLeftThumb(0);
		EXPECT_EQ(p.x, c.readX) << c.x << "," << c.y;
		EXPECT_EQ(p.y, c.readY) << c.x << "," << c.y;
		EXPECT_EQ(g_XInput->GetLeftTrigger(0), c.readTrigger) << int(c.trigger);
	}
}

TEST_F(Gamepads, DisabledPadsStayConnectedButSayNothing)
{
	Set(0, platform::kXInputA);
	Poll();
	// An explicit nil disables the pad, while leaving the argument out is an error, checked below.
	// The slot number may also be a numeric string, as '0' shows.
	EXPECT_EQ(Run(R"(
		XInput.ControllerEnable(0, nil)
		check(XInput.IsControllerConnected(0))
		check(select('#', XInput.__GetState(0)) == 0)
		XInput.ControllerEnable(0, true)
		check(select('#', XInput.__GetState(0)) == 2)
		check(select('#', XInput.GetControllerType(8)) == 0)
		check(select('#', XInput.GetControllerType(-1)) == 0)
		check(XInput.GetControllerType('0') == 'xbox')
	)"),
			  "");
	// A mask of several buttons is true when any of them is down: A is held, B is not.
	EXPECT_FALSE(g_XInput->IsButtonDown(0, platform::kXInputB));
	EXPECT_TRUE(g_XInput->IsButtonDown(0, platform::kXInputA | platform::kXInputB));
	// Drops what was logged so far, so that each case below sees just its own report.
	log.TakeLines();
	struct Case {
		const char* code;
		const char* report;
	} cases[] = {
		{"check(XInput.ControllerEnable(0) == false)", "VEX::l_ControllerEnable: Invalid Number of Arguments"},
		{"check(XInput.ControllerEnable(0, 1) == false)", "VEX::l_ControllerEnable: Expected boolean or nil"},
		{"check(XInput.IsControllerConnected('x') == false)", "VEX::l_IsControllerConnected: Expected number"},
		{"check(select('#', XInput.SetRumble(0, 1)) == 1)", "VEX::l_SetRumble: Invalid Number of Arguments"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Run(c.code), "") << c.code;
		// Only the first line is compared, as more text may follow the report.
		const std::string out = log.TakeLines();
		EXPECT_EQ(out.substr(0, out.find('\n')), std::string("[LUA ERROR] ") + c.report) << c.code;
	}
	// The refused ControllerEnable calls returned false and left the pad enabled.
	EXPECT_TRUE(g_XInput->IsEnabled(0));
}

TEST_F(Gamepads, SonyPadsFillSlotsFourToSeven)
{
	auto pad = hid.Plug(MOR::EHidPadKind::DualSense, 1);
	reader.EnumeratePass();
	reader.EnumeratePass();
	MOR::OpenSonyPads();
	EXPECT_EQ(MOR::g_SonyPads[0].handle, 257);
	EXPECT_EQ(MOR::g_SonyPads[0].deadZone[0], 13);
	// Cross and options, the left stick a little off centre (inside the
	// pad's own dead zone), the right stick full up.
	pad->inputs.push_back(test::FakeHidSystem::Input({{1, 0x84}, {4, 0}, {8, 0x28}, {9, 0x20}, {5, 200}},
													 MOR::EHidPadKind::DualSense));
	reader.ReadAll(0);
	Poll();
	// The state names the family, 'ps', while GetControllerType names the model, 'ps5'.
	EXPECT_EQ(Run(R"(
		acc, cur = XInput.__GetState(4)
		check(cur.ControllerType == 'ps' and cur.ButtonA and cur.Start and cur.LeftTrigger == 200)
		check(XInput.GetControllerType(4) == 'ps5')
		check(select('#', XInput.GetControllerType(5)) == 0)
	)"),
			  "");
	EXPECT_EQ(g_XInput->GetLeftThumb(4).x, 0);
	// Stick byte 0 is full up and reads as positive. The factor is 127 because 128 * 256 = 32768
	// would not fit in an int16.
	EXPECT_EQ(g_XInput->GetRightThumb(4).y, 127 * 256);

	// Sends and forgets what opening the pad queued, so that the next RunWriter counts the rumble
	// alone.
	reader.RunWriter();
	pad->writes.clear();
	// The arguments are slot, left, right. The scale is not linear: a quarter of the range, 16384,
	// arrives as 127 of 255, where a linear one would give about 64.
	EXPECT_EQ(Run("XInput.SetRumble(4, 65535, 16384)"), "");
	ASSERT_EQ(reader.RunWriter(), 1);
	EXPECT_EQ(pad->writes.back()[3], 127); // right (weak)
	EXPECT_EQ(pad->writes.back()[4], 255); // left (strong)
	VEX::Vibration.Set(0);
	// With vibration off, neither the HID pad nor the system slot gets a report.
	EXPECT_EQ(Run("XInput.SetRumble(4, 65535, 16384) XInput.SetRumble(0, 1, 2)"), "");
	EXPECT_EQ(reader.RunWriter(), 0);
	EXPECT_TRUE(s_slots.rumble.empty());
	VEX::Vibration.Set(1);
	// Speeds wrap to 16 bits instead of being clamped: 65537 becomes 1 and -1 becomes 65535.
	EXPECT_EQ(Run("XInput.SetRumble(0, 65537, -1)"), "");
	ASSERT_EQ(s_slots.rumble.size(), 1u);
	EXPECT_EQ(s_slots.rumble[0].second.leftMotorSpeed, 1);
	EXPECT_EQ(s_slots.rumble[0].second.rightMotorSpeed, 65535);

	// Unplugged: the slot reads as disconnected.
	pad->gone = true;
	// The fake device's Read now returns -1, and the Poll after it passes the loss on to the slot.
	reader.ReadAll(0);
	Poll();
	EXPECT_FALSE(g_XInput->IsConnected(4));
}

TEST_F(Gamepads, TheTouchPadMovesThePointerFromWhereTheTouchBegan)
{
	auto pad = hid.Plug(MOR::EHidPadKind::DualSense, 1);
	reader.EnumeratePass();
	reader.EnumeratePass();
	MOR::OpenSonyPads();
	VEX::GamepadMouse.x = VEX::GamepadMouse.y = 0.5f;
	VEX::GamepadMouse.anchorX = VEX::GamepadMouse.anchorY = 0;
	VEX::GamepadMouse.anchored = false;
	// Finger 3 down at (960, 540), then moved to (1152, 540): a tenth of the width.
	pad->inputs.push_back(test::FakeHidSystem::Input({{33, 3}, {34, 0xC0}, {35, 0xC3}, {36, 0x21}}, MOR::EHidPadKind::DualSense));
	// Bytes 34 to 36 hold two 12-bit values: x = 0x3C0 = 960 and y = 0x21C = 540.
	reader.ReadAll(0);
	Poll();
	pad->inputs.push_back(test::FakeHidSystem::Input({{33, 3}, {34, 0x80}, {35, 0xC4}, {36, 0x21}}, MOR::EHidPadKind::DualSense));
	reader.ReadAll(0);
	Poll();
	// The offset is a share of the pad's width: (1152 - 960) / 1920 = 0.1. Added to the pointer's
	// 0.5, it gives 0.6.
	const MOR::Pointf2 offset = g_XInput->GetTouchPadOffset(4);
	EXPECT_FLOAT_EQ(offset.x, 0.1f);
	EXPECT_FLOAT_EQ(offset.y, 0.0f);
	EXPECT_FLOAT_EQ(VEX::GamepadMouse.x, 0.6f);
	EXPECT_FLOAT_EQ(VEX::GamepadMouse.y, 0.5f);
	// Lifted: the anchor goes.
	pad->inputs.push_back(test::FakeHidSystem::Input({}, MOR::EHidPadKind::DualSense));
	reader.ReadAll(0);
	Poll();
	// The pointer stays where the finger left it.
	EXPECT_EQ(VEX::GamepadMouse.anchorX, 0.0f);
	EXPECT_FLOAT_EQ(VEX::GamepadMouse.x, 0.6f);
}

TEST_F(Gamepads, StickMovesThePointerWithinTheScreen)
{
	VEX::GamepadMouse.x = VEX::GamepadMouse.y = 0.5f;
	VEX::GamepadMouse.speedUp = 1;
	Set(0, 0, 32767, 0);
	Poll();
	const float x = VEX::GamepadMouse.x;
	EXPECT_GT(x, 0.5f);
	EXPECT_EQ(VEX::GamepadMouse.y, 0.5f);
	// Holding the stick for three more seconds runs the pointer into the right edge, where it
	// stops at exactly 1.
	for (int i = 0; i < 3; ++i) {
		m_now += 10000; // a second
		g_XInput->Poll(m_now);
	}
	EXPECT_EQ(VEX::GamepadMouse.x, 1.0f);
	EXPECT_EQ(VEX::GamepadMouse.speedUp, 3.0f);
	VEX::GamepadMouseEnabled.Set(0);
	VEX::GamepadMouse.x = 0.5f;
	// The stick is still held right, so only the setting can keep the pointer in place.
	Poll();
	EXPECT_EQ(VEX::GamepadMouse.x, 0.5f);
}

TEST_F(Gamepads, TheFirstPollTellsTheScriptsOnceAndPeriodChangesAreTaken)
{
	EXPECT_EQ(Run("msgs = {} function Msg(m) msgs[#msgs + 1] = m end"), "");
	VEX::FlushQueuedLuaCalls(L); // what earlier objects queued
	EXPECT_EQ(Run("msgs = {}"), "");
	VEX::XInputRefreshTime.Set(10);
	// Taking over the new period clears the changed flag.
	Poll();
	EXPECT_FALSE(VEX::XInputRefreshTime.m_changed);
	Poll();
	VEX::FlushQueuedLuaCalls(L);
	EXPECT_EQ(Run("check(#msgs == 1 and msgs[1] == 'XInputInited')"), "");

	// Without the system's gamepad layer nothing is available or sent.
	g_XInput = new MOR::CXInput();
	g_XInput->InitWith({}, false);
	// The message count stays at 1 below, so this poll queued no second "XInputInited".
	Poll();
	VEX::FlushQueuedLuaCalls(L);
	EXPECT_EQ(Run(R"(
		check(#msgs == 1)
		check(XInput.MaxControllers() == 0 and XInput.IsControllerConnected(0) == false)
		check(select('#', XInput.__GetState(0)) == 0)
	)"),
			  "");
	g_XInput = nullptr;
	// The script functions also have to answer while there is no gamepad object at all.
	EXPECT_EQ(Run("check(XInput.MaxControllers() == 0 and not XInput.IsEnabled())"), "");
}

} // namespace
