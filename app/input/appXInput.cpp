/*
 * Gathers input from eight pad slots into one state per pad and turns sticks and touches into
 * pointer movement. A periodic task runs Poll, which calls PollPad to fetch, filter and store a
 * slot's state and then MouseStep to move the shared pointer. PollPad publishes under PadStateLock
 * and raises a dirty flag; GetState takes the lock, clears the flag and copies the states out.
 * Slots 4-7 go through g_SonyPads, which must be filled before the task is scheduled, and the task
 * must be removed before the layer and the HID reader it calls are shut down.
 */
#include "app/input/appXInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "BT/ui/luaGamepadMouse.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/crSystem.h"
#include "MOR/memory/crAlloc.h"
#include "MOR/tasks/crThread.h"
#include "VEX/script/luaCallback.h"
#include "app/input/hidPad.h"

namespace VEX {
LuaInt XInputVar("config.XInput", 1);
LuaInt Vibration("config.Vibration", 1);
LuaInt XInputRefreshTime("config.XInputRefreshTime", 5);
LuaInt GamepadMouseEnabled("bt.GamepadMouseEnabled", 1);
} // namespace VEX

namespace MOR {

using platform::XInputState;
using platform::XInputVibration;

RCPtr<CXInput> g_XInput;
SonyPadSlot g_SonyPads[4];

namespace {
// The engine reads the gamepads through the source.
struct InstallGamepadSource {
	InstallGamepadSource()
	{
		// The lambda reads g_XInput at the moment of the call, so it can be installed during
		// static initialisation, before StartGamepads has made the object.
		SetGamepadSource([] { return RCPtr<CInputController>(g_XInput); });
	}
} s_installGamepadSource;
} // namespace

std::mutex& PadStateLock()
{
	static std::mutex lock;
	return lock;
}

namespace {

// The clamp keeps a zero, negative or oversized setting from the scheduler: 0 becomes 1 ms.
int32_t PeriodMs() { return int32_t(std::clamp<int64_t>(VEX::XInputRefreshTime.m_value, 1, INT32_MAX)); }

bool SameGamepad(const platform::XInputGamepad& a, const platform::XInputGamepad& b)
{
	return a.buttons == b.buttons && a.leftTrigger == b.leftTrigger && a.rightTrigger == b.rightTrigger &&
		   a.thumbLX == b.thumbLX && a.thumbLY == b.thumbLY && a.thumbRX == b.thumbRX && a.thumbRY == b.thumbRY;
}

// 64-bit because a full corner overflows 32 bits: (-32768, -32768) gives 2147483648, one more than
// INT32_MAX.
int64_t Length2(int16_t x, int16_t y) { return int64_t(x) * x + int64_t(y) * y; }

} // namespace

// --- The object --------------------------------------------------------------------

CXInput::CXInput()
{
	for (uint32_t i = 0; i < kPads; ++i) {
		m_connected[i] = 1; // the first poll probes every slot
		m_dirty[i] = 0;
		m_enabled[i] = 1;
	}
}

CXInput::~CXInput()
{
	// Covers an object dropped without Done: the task is a member and points back here, so it must
	// not outlive the object.
	if (m_scheduled)
		RemovePeriodicTask(&m_task, true);
}

void CXInput::PollTask::Run() { m_owner->Poll(GetPreciseTicks(10000)); }

void CXInput::Init()
{
	const platform::XInputModule module = platform::LoadXInput();
	m_systemLayer = module.Loaded();
	InitWith(module, true);
}

void CXInput::InitWith(const platform::XInputModule& module, bool periodic)
{
	if (!module.Loaded())
		return;
	m_available = 1;
	m_getState = module.getState;
	m_setState = module.setState;
	m_sonyGetState = SonyPadGetState;
	m_sonySetState = SonyPadSetState;
	m_lastPollTime = GetPreciseTicks(10000);
	if (periodic) {
		// Scheduling comes last, because Poll uses the function pointers and the start time set
		// above.
		m_scheduled = true;
		AddPeriodicTask(&m_task, PeriodMs());
	}
}

void CXInput::Done()
{
	// The task goes before the layer, since PollPad calls into the layer through m_getState.
	if (m_scheduled) {
		RemovePeriodicTask(&m_task, true);
		m_scheduled = false;
	}
	if (m_systemLayer) {
		platform::FreeXInput();
		m_systemLayer = false;
	}
}

bool CXInput::Ready(uint32_t pad) const
{
	return m_available && pad < kPads && m_connected[pad] && m_enabled[pad];
}

bool CXInput::IsConnected(uint32_t pad) { return m_available && pad < kPads && m_connected[pad]; }

void CXInput::SetEnabled(uint32_t pad, bool on)
{
	if (pad < kPads)
		m_enabled[pad] = on;
}

bool CXInput::IsEnabled(uint32_t pad) { return pad < kPads && m_enabled[pad]; }

// True when at least one button of the mask is down, not necessarily all of them.
bool CXInput::IsButtonDown(uint32_t pad, uint16_t mask) { return Ready(pad) && (m_current[pad].gamepad.buttons & mask); }
uint8_t CXInput::GetLeftTrigger(uint32_t pad) { return Ready(pad) ? m_current[pad].gamepad.leftTrigger : 0; }
uint8_t CXInput::GetRightTrigger(uint32_t pad) { return Ready(pad) ? m_current[pad].gamepad.rightTrigger : 0; }

Point CXInput::GetLeftThumb(uint32_t pad)
{
	if (!Ready(pad))
		return {0, 0, nInvalidZ};
	return {m_current[pad].gamepad.thumbLX, m_current[pad].gamepad.thumbLY, nInvalidZ};
}

Point CXInput::GetRightThumb(uint32_t pad)
{
	if (!Ready(pad))
		return {0, 0, nInvalidZ};
	return {m_current[pad].gamepad.thumbRX, m_current[pad].gamepad.thumbRY, nInvalidZ};
}

Pointf2 CXInput::GetTouchPadOffset(uint32_t pad)
{
	if (pad < 4 || pad >= kPads)
		return {};
	const SonyPadSlot& s = g_SonyPads[pad - 4];
	if (s.handle <= 0 || s.width == 0 || s.height == 0)
		return {};
	// Travel since the touch began, as a fraction of the pad: from 480 to 960 on a width of 1920
	// gives 0.25.
	return {float(s.touchX - s.startX) / float(s.width), float(s.touchY - s.startY) / float(s.height)};
}

void CXInput::SetVibration(uint32_t pad, uint16_t left, uint16_t right)
{
	if (VEX::Vibration.m_value == 0 || !m_available || pad >= kPads)
		return;
	XInputVibration v{left, right};
	if (pad < 4)
		m_setState(pad, &v);
	else
		m_sonySetState(pad - 4, &v);
}

// Hands over what changed since the last call. The outputs are written only for kPadStateNew, so
// test the result before reading them.
int32_t CXInput::GetState(uint32_t pad, XInputState* accumulated, XInputState* current)
{
	if (!m_available)
		return kPadStateUnavailable;
	if (pad >= kPads || !m_dirty[pad] || !m_enabled[pad])
		return kPadStateNothingNew;
	std::lock_guard lock(PadStateLock());
	// Cleared before the connection test, so a disconnect is reported once. The accumulated state
	// is not reset here: with the flag down, PollPad overwrites it at the next change.
	m_dirty[pad] = 0;
	if (!m_connected[pad])
		return kPadStateDisconnected;
	*accumulated = m_accumulated[pad];
	*current = m_current[pad];
	return kPadStateNew;
}

void CXInput::Poll(uint64_t now)
{
	if (VEX::XInputRefreshTime.m_changed) {
		VEX::XInputRefreshTime.m_changed = false;
		if (m_scheduled)
			AddPeriodicTask(&m_task, PeriodMs());
	}
	const uint32_t period = uint32_t(PeriodMs());
	// Absent pads are probed about once a second. With a 5 ms period the counter passes 1000 at
	// 1005; that poll tries the unconnected slots too and restarts the count at 5.
	const bool fullSweep = m_sweepMs > 1000;
	m_sweepMs = fullSweep ? period : m_sweepMs + period;
	const float dt = float(now - m_lastPollTime) / 10000;
	m_lastPollTime = now;
	for (uint32_t pad = 0; pad < GetMaxControllers(); ++pad) {
		if (m_enabled[pad] && (m_connected[pad] || fullSweep))
			PollPad(pad);
		if (VEX::GamepadMouseEnabled.m_value != 0 && m_enabled[pad] && (m_connected[pad] || fullSweep))
			MouseStep(pad, dt);
	}
	// The exchange lets the message out on the first poll of an available object and never again.
	if (m_available && !m_initedSent.exchange(1))
		VEX::LuaCallWriter("Msg").String("XInputInited", 12);
}

void CXInput::PollPad(uint32_t pad)
{
	XInputState state;
	const uint32_t result = pad < 4 ? m_getState(pad, &state) : m_sonyGetState(pad - 4, &state);
	const bool wasConnected = m_connected[pad];
	if (result != platform::kXInputSuccess) {
		// Only the change from connected to absent marks the pad dirty; further failures on an
		// empty slot stay silent.
		if (wasConnected) {
			std::lock_guard lock(PadStateLock());
			m_dirty[pad] = 1;
			m_connected[pad] = 0;
		}
		return;
	}
	// An equal packet number means nothing moved. A pad that was absent skips this shortcut, since
	// it must be stored even if it returns with its old number.
	if (wasConnected && state.packetNumber == m_current[pad].packetNumber)
		return;
	if (!m_enabled[pad])
		return;
	platform::XInputGamepad& g = state.gamepad;
	if (g.leftTrigger < m_triggerThreshold)
		g.leftTrigger = 0;
	if (g.rightTrigger < m_triggerThreshold)
		g.rightTrigger = 0;
	// Square dead zones: a stick inside its square reads centred; outside,
	// both axes keep their values.
	auto deadZone = [](int16_t& x, int16_t& y, int32_t dz) {
		if (x > -dz && x < dz && y > -dz && y < dz)
			x = y = 0;
	};
	deadZone(g.thumbLX, g.thumbLY, m_leftDeadZone);
	deadZone(g.thumbRX, g.thumbRY, m_rightDeadZone);
	// Movement that the filters removed is not news: the number is remembered for the shortcut
	// above and the dirty flag is left alone.
	if (wasConnected && SameGamepad(g, m_current[pad].gamepad)) {
		m_current[pad].packetNumber = state.packetNumber;
		return;
	}
	std::lock_guard lock(PadStateLock());
	m_current[pad] = state;
	m_connected[pad] = 1;
	XInputState& acc = m_accumulated[pad];
	// The first change since the last GetState restarts the accumulation. If A goes down and up
	// before the next read, the accumulated state still shows A while the current one does not.
	if (!m_dirty[pad]) {
		m_dirty[pad] = 1;
		acc = state;
		return;
	}
	// Unread changes gather: buttons ever pressed, triggers at their
	// highest, sticks at their farthest.
	acc.packetNumber = state.packetNumber;
	acc.gamepad.buttons |= g.buttons;
	acc.gamepad.leftTrigger = std::max(acc.gamepad.leftTrigger, g.leftTrigger);
	acc.gamepad.rightTrigger = std::max(acc.gamepad.rightTrigger, g.rightTrigger);
	// Both axes are taken from the same sample: (20000, 0) followed by (0, 25000) leaves (0,
	// 25000), not a mix of the two.
	if (Length2(acc.gamepad.thumbLX, acc.gamepad.thumbLY) < Length2(g.thumbLX, g.thumbLY)) {
		acc.gamepad.thumbLX = g.thumbLX;
		acc.gamepad.thumbLY = g.thumbLY;
	}
	if (Length2(acc.gamepad.thumbRX, acc.gamepad.thumbRY) < Length2(g.thumbRX, g.thumbRY)) {
		acc.gamepad.thumbRX = g.thumbRX;
		acc.gamepad.thumbRY = g.thumbRY;
	}
}

void CXInput::MouseStep(uint32_t pad, float dt)
{
	VEX::GamepadMouseState& m = VEX::GamepadMouse;
	const Point stick = GetLeftThumb(pad);
	const float x = float(stick.x) / 32768, y = -float(stick.y) / 32768; // y grows downward
	const float magnitude = std::sqrt(x * x + y * y);
	// A stick inside the dead zone gets no acceleration (pow(0, e) is 0 for
	// any positive exponent, which spares the call at rest).
	const float excess = std::max(0.0f, magnitude - m.deadZone);
	const float curve = excess == 0 && m.accelerationExponent > 0 ? 0.0f : std::pow(excess, m.accelerationExponent);
	const float t = std::min(m.accelerationMax, m.acceleration * curve);
	float b = m.speedUp;
	if (magnitude > m.speedUpThreshold)
		b += dt * m.speedUpMax / m.speedUpTime;
	else
		b -= dt * m.speedUpMax / m.speedDownTime;
	// The speed-up factor stays between 1 and speedUpMax. It enters the step squared, so a factor
	// of 2 moves the pointer four times as fast.
	b = b < 1 ? 1 : std::min(m.speedUpMax, b);
	m.speedUp = b;
	const float w = (t + 1) * dt * b * b;
	if (x != 0 || y != 0) {
		std::lock_guard lock(m.lock);
		m.x = std::clamp(m.x + x * m.scaleX * w, 0.0f, 1.0f);
		m.y = std::clamp(m.y + y * m.scaleY * w, 0.0f, 1.0f);
	}
	// A touch moves the pointer absolutely, from where it stood when the
	// touch began.
	const Pointf2 touch = GetTouchPadOffset(pad);
	if (touch.x == 0 && touch.y == 0) {
		// The atomic flag lets a poll without a touch skip the lock.
		if (m.anchored.load(std::memory_order_acquire)) {
			std::lock_guard lock(m.lock);
			m.anchorX = m.anchorY = 0;
			m.anchored.store(false, std::memory_order_release);
		}
		return;
	}
	std::lock_guard lock(m.lock);
	// An anchor of (0, 0) stands for none, so the pointer's place is taken at the start of the
	// touch and later offsets add to it: anchor 0.4 and touch 0.25 give 0.65.
	if (m.anchorX == 0 && m.anchorY == 0) {
		m.anchorX = m.x;
		m.anchorY = m.y;
	}
	m.anchored.store(m.anchorX != 0 || m.anchorY != 0, std::memory_order_release);
	m.x = std::clamp(m.anchorX + touch.x, 0.0f, 1.0f);
	m.y = std::clamp(m.anchorY + touch.y, 0.0f, 1.0f);
}

// --- Sony slots ------------------------------------------------------------------------

uint32_t SonyPadGetState(uint32_t slot, XInputState* state)
{
	if (slot >= 4)
		return platform::kXInputNotConnected;
	SonyPadSlot& s = g_SonyPads[slot];
	HidPadState pad;
	if (HidPadReadState(s.handle, &pad) != 0 || !pad.connected)
		return platform::kXInputNotConnected;
	*state = XInputState{};
	// An intercepted pad counts as connected but at rest, with packet number 0.
	if (pad.buttons & kPadIntercepted)
		return platform::kXInputSuccess;
	static constexpr struct {
		uint32_t from;
		uint16_t to;
	} kButtons[] = {
		{kPadTriangle, platform::kXInputY},      {kPadCircle, platform::kXInputB},
		{kPadCross, platform::kXInputA},         {kPadSquare, platform::kXInputX},
		{kPadUp, platform::kXInputDPadUp},       {kPadDown, platform::kXInputDPadDown},
		{kPadLeft, platform::kXInputDPadLeft},   {kPadRight, platform::kXInputDPadRight},
		{kPadOptions, platform::kXInputStart},   {kPadL3, platform::kXInputLeftThumb},
		{kPadR3, platform::kXInputRightThumb},   {kPadL1, platform::kXInputLeftShoulder},
		{kPadR1, platform::kXInputRightShoulder}, {kPadTouchClick, platform::kXInputTouchPadClick},
	};
	platform::XInputGamepad& g = state->gamepad;
	for (const auto& b : kButtons)
		if (pad.buttons & b.from)
			g.buttons |= b.to;
	g.leftTrigger = pad.l2;
	g.rightTrigger = pad.r2;
	auto axis = [](int32_t value, uint8_t deadZone) {
		// The dead zone is in raw steps and scaled like the axis: with 13, raw 140 gives 3072,
		// below 3328, and reads 0; raw 141 gives 3328 and is kept.
		return int16_t(std::abs(value) < deadZone * 256 ? 0 : value);
	};
	g.thumbLX = axis((pad.lx - 128) * 256, s.deadZone[0]);
	// Y is flipped. Subtracting from 127 keeps the result within int16_t: raw 0 gives 32512 and
	// raw 255 gives -32768, whereas 128 would give 32768 for raw 0.
	g.thumbLY = axis((127 - pad.ly) * 256, s.deadZone[0]);
	g.thumbRX = axis((pad.rx - 128) * 256, s.deadZone[1]);
	g.thumbRY = axis((127 - pad.ry) * 256, s.deadZone[1]);

	uint8_t seen[12];
	std::memcpy(seen, &g, sizeof seen);
	static_assert(sizeof(platform::XInputGamepad) == 12);
	// The packet number is made here and rises when the twelve bytes differ, which PollPad's
	// shortcut relies on. Touches do not count, since GetTouchPadOffset reads them from the slot.
	if (std::memcmp(seen, s.last, sizeof seen) != 0) {
		std::memcpy(s.last, seen, sizeof seen);
		++s.packet;
	}
	state->packetNumber = s.packet;

	const HidPadTouch& touch = pad.touch[0]; // zero when no finger is down
	if (touch.id != s.touchId) {
		s.startX = touch.x;
		s.startY = touch.y;
		s.touchId = touch.id;
	}
	s.touchX = touch.x;
	s.touchY = touch.y;
	// The size stays zero until the reader knows a connected pad, so later polls ask again.
	if (s.width == 0 || s.height == 0) {
		HidPadInfo info;
		if (HidPadGetInfo(s.handle, &info) == 0) {
			s.width = info.width;
			s.height = info.height;
		}
	}
	return platform::kXInputSuccess;
}

uint32_t SonyPadSetState(uint32_t slot, XInputVibration* vibration)
{
	if (slot >= 4 || !vibration)
		return platform::kXInputNotConnected;
	// Full strength is reached at 32767: 16383 gives 127, and the min keeps larger speeds from
	// wrapping in the byte.
	auto byte = [](uint16_t speed) { return uint8_t(std::min<uint32_t>(uint32_t(speed) * 255 / 32767, 255)); };
	const uint8_t motors[2] = {byte(vibration->leftMotorSpeed), byte(vibration->rightMotorSpeed)};
	return HidPadSetVibration(g_SonyPads[slot].handle, motors) == 0 ? platform::kXInputSuccess
																	: platform::kXInputNotConnected;
}

// --- Start-up and teardown ---------------------------------------------------------------

namespace {

void* SonyPadAlloc(size_t size) { return GetStdAllocator()->Alloc(size, 1); }
void SonyPadFree(void* p) { GetStdAllocator()->Free(p); }

} // namespace

void OpenSonyPads()
{
	for (int32_t user = 1; user <= 4; ++user) {
		SonyPadSlot& slot = g_SonyPads[user - 1];
		slot = SonyPadSlot{};
		slot.handle = HidPadOpen(user, 0, 0);
		if (slot.handle < 0)
			continue;
		HidPadInfo info;
		if (HidPadGetInfo(slot.handle, &info) == 0) {
			slot.deadZone[0] = info.leftDeadZone;
			slot.deadZone[1] = info.rightDeadZone;
		}
	}
}

void StartGamepads()
{
	// The Sony slots are filled before the object's poll is scheduled: from
	// then on they belong to the poll task, which reads them on a worker.
	static const HidPadHooks hooks{SonyPadAlloc, SonyPadFree};
	if (HidPadInit(&hooks) == 0)
		OpenSonyPads();
	if (VEX::XInputVar.m_value != 0) {
		g_XInput = new CXInput();
		g_XInput->Init();
	}
}

void ShutdownGamepads()
{
	// The poll task goes first, because PollPad reads the Sony slots through the HID reader.
	if (g_XInput)
		g_XInput->Done();
	HidPadShutdown();
}

} // namespace MOR
