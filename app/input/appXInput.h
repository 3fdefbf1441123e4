// The engine's gamepad object: eight pad slots, 0-3 for the system's
// gamepads and 4-7 for the Sony pads of the HID reader converted to the same
// state format. A periodic task polls the slots, keeps a current and an
// accumulated state per pad (a press and release between two reads still
// shows), applies the trigger threshold and stick dead zones, and moves the
// gamepad mouse pointer.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "MOR/math/crPoint.h"
#include "MOR/memory/crRefCounted.h"
#include "MOR/tasks/crTask.h"
#include "VEX/input/crInputController.h"
#include "platform/xinput.h"

namespace VEX {
class LuaInt;
extern LuaInt XInputVar;          // "config.XInput": the object is made at start-up when nonzero
extern LuaInt Vibration;          // "config.Vibration": rumble is off while 0
extern LuaInt XInputRefreshTime;  // "config.XInputRefreshTime": poll period in ms
extern LuaInt GamepadMouseEnabled; // "bt.GamepadMouseEnabled"
} // namespace VEX

namespace MOR {

class CXInput final : public CInputController {
public:
	static constexpr uint32_t kPads = 8;

	CXInput();
	~CXInput() override;

	// Loads the system's gamepad layer; without it the object stays
	// unavailable and nothing is polled.
	void Init() override;
	// Init over a given layer; periodic adds the poll task (tests poll by hand).
	void InitWith(const platform::XInputModule& module, bool periodic);
	void Done() override;

	uint32_t GetMaxControllers() override { return m_available ? kPads : 0; }
	bool IsConnected(uint32_t pad) override;
	void SetVibration(uint32_t pad, uint16_t left, uint16_t right) override;
	int32_t GetState(uint32_t pad, platform::XInputState* accumulated, platform::XInputState* current) override;
	bool IsButtonDown(uint32_t pad, uint16_t mask) override;
	uint8_t GetLeftTrigger(uint32_t pad) override;
	uint8_t GetRightTrigger(uint32_t pad) override;
	Point GetLeftThumb(uint32_t pad) override;
	Point GetRightThumb(uint32_t pad) override;
	uint8_t GetTriggerThreshold() override { return m_triggerThreshold; }
	uint16_t GetLeftThumbDeadZone() override { return m_leftDeadZone; }
	uint16_t GetRightThumbDeadZone() override { return m_rightDeadZone; }
	void SetEnabled(uint32_t pad, bool on) override;
	bool IsEnabled(uint32_t pad) override;
	Pointf2 GetTouchPadOffset(uint32_t pad) override;

	// One poll of every slot; now in ticks of 1/10000 s.
	void Poll(uint64_t now);

private:
	class PollTask : public Task {
	public:
		explicit PollTask(CXInput* owner) : m_owner(owner) {}
		void Run() override;

	private:
		CXInput* m_owner;
	};

	bool Ready(uint32_t pad) const; // available, in range, connected and enabled
	void PollPad(uint32_t pad);
	void MouseStep(uint32_t pad, float dt);

	std::atomic<uint8_t> m_initedSent{0};
	uint8_t m_available = 0;
	std::atomic<uint8_t> m_connected[kPads];
	std::atomic<uint8_t> m_dirty[kPads];
	uint16_t m_leftDeadZone = 11849;
	uint16_t m_rightDeadZone = 12689;
	platform::XInputState m_current[kPads] = {};
	platform::XInputState m_accumulated[kPads] = {};
	std::atomic<uint8_t> m_enabled[kPads];
	uint8_t m_triggerThreshold = 30;
	bool m_systemLayer = false; // the layer was loaded by Init and is freed by Done
	uint64_t m_lastPollTime = 0;
	uint32_t m_sweepMs = 0; // nominal milliseconds since the last full sweep
	platform::XInputGetStateFn m_getState = nullptr;
	platform::XInputSetStateFn m_setState = nullptr;
	platform::XInputGetStateFn m_sonyGetState = nullptr;
	platform::XInputSetStateFn m_sonySetState = nullptr;
	PollTask m_task{this};
	bool m_scheduled = false;
};

// The pad-state lock: orders the poll's writes against GetState.
std::mutex& PadStateLock();

// The gamepad object; start-up replaces it, the exit releases it.
extern RCPtr<CXInput> g_XInput;

// The Sony slot table, one entry per pad 4-7.
struct SonyPadSlot {
	int32_t handle = 0; // negative when opening failed, 0 when the reader did not start
	uint8_t deadZone[2] = {};
	uint32_t packet = 0;
	uint8_t last[12] = {}; // buttons, triggers and sticks as last seen
	int32_t touchX = 0, touchY = 0;
	int32_t width = 0, height = 0;
	int32_t startX = 0, startY = 0;
	uint8_t touchId = 0;
};
extern SonyPadSlot g_SonyPads[4];

// Slots 4-7 of the gamepad object, over the HID reader.
uint32_t SonyPadGetState(uint32_t slot, platform::XInputState* state);
uint32_t SonyPadSetState(uint32_t slot, platform::XInputVibration* vibration);

// Start-up: the HID reader with users 1-4 in the Sony slots, then the gamepad
// object (when "config.XInput" is not 0), whose poll reads those slots.
// Teardown: Done on the object.
void StartGamepads();
void ShutdownGamepads();
// Opens users 1-4 on the running HID reader into the Sony slots.
void OpenSonyPads();

} // namespace MOR
