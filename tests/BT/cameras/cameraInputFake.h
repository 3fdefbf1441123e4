// A stand-in for the devices the camera controllers read: a window that is
// active with a chosen size, cursor and gathered movement, keys held by the
// test and up to two pads. Installed for the fake's lifetime.
#pragma once
#include <set>

#include "BT/cameras/btCameraInput.h"
#include "app/input/appXInput.h"

namespace test {

// Pads whose state the test writes straight into the array; the getters return it unchanged. The
// pad number is not checked, so only 0 and 1 may be passed.
class FakeCameraPads final : public MOR::CInputController {
public:
	struct Pad {
		bool connected = false;
		MOR::Point left{0, 0, 0}, right{0, 0, 0};
		uint8_t lt = 0, rt = 0;
		uint16_t buttons = 0;
	};
	Pad pads[2];

	void Init() override {}
	void Done() override {}
	uint32_t GetMaxControllers() override { return 2; }
	bool IsConnected(uint32_t pad) override { return pads[pad].connected; }
	void SetVibration(uint32_t, uint16_t, uint16_t) override {}
	// Returns 0 without filling in either state, so a reader gets its values from the single
	// getters.
	int32_t GetState(uint32_t, platform::XInputState*, platform::XInputState*) override { return 0; }
	// One pressed button of the mask is enough.
	bool IsButtonDown(uint32_t pad, uint16_t mask) override { return (pads[pad].buttons & mask) != 0; }
	uint8_t GetLeftTrigger(uint32_t pad) override { return pads[pad].lt; }
	uint8_t GetRightTrigger(uint32_t pad) override { return pads[pad].rt; }
	MOR::Point GetLeftThumb(uint32_t pad) override { return pads[pad].left; }
	MOR::Point GetRightThumb(uint32_t pad) override { return pads[pad].right; }
	uint8_t GetTriggerThreshold() override { return 30; }
	// With no dead zone reported, small thumb values count as movement too.
	uint16_t GetLeftThumbDeadZone() override { return 0; }
	uint16_t GetRightThumbDeadZone() override { return 0; }
	void SetEnabled(uint32_t, bool) override {}
	bool IsEnabled(uint32_t) override { return true; }
	MOR::Pointf2 GetTouchPadOffset(uint32_t) override { return {}; }
};

// Construction installs the fake and destruction leaves no input at all, not the one before it.
// Two fakes must therefore not overlap in lifetime.
class FakeCameraInput final : public BT::ICameraInput {
public:
	FakeCameraInput() { BT::SetCameraInput(this); }
	~FakeCameraInput() override { BT::SetCameraInput(nullptr); }

	bool IsWindowActive() override { return active; }
	int32_t GetMouseButtons() override { return buttons; }
	// Hands out the movement once and clears it, so a second read in the same frame sees none.
	MOR::Point TakeMouseDelta() override
	{
		const MOR::Point d = delta;
		delta = {0, 0, 0};
		return d;
	}
	MOR::Point GetClientSize() override { return size; }
	void GetCursorScrollDir(int32_t, float& x, float& y) override { x = scrollX, y = scrollY; }
	void SetMouseDeltaMode(bool on) override { deltaMode = on; }
	bool IsMouseDeltaMode() override { return deltaMode; }
	bool IsKeyDown(int32_t key) override { return keys.count(key) != 0; }
	// Null while padsOn is false, as if the machine had no pad support; otherwise the same shared
	// object each time.
	MOR::RCPtr<MOR::CInputController> GetPads() override { return padsOn ? MOR::RCPtr<MOR::CInputController>(pads) : nullptr; }
	// The point is written even when the result is false, so a caller has to go by the result. One
	// flag serves both ground queries.
	bool GetGroundUnderCursor(MOR::Point& out) override
	{
		out = cursorGround;
		return hasGround;
	}
	bool GetGroundUnderScreenCentre(MOR::Point& out) override
	{
		out = centreGround;
		return hasGround;
	}

	bool active = true;
	int32_t buttons = 0;
	MOR::Point delta{0, 0, 0};
	// Tests scale mouse movement by this size: a delta of 500 is half the width.
	MOR::Point size{1000, 800, 0};
	float scrollX = 0, scrollY = 0;
	bool deltaMode = false;
	std::set<int32_t> keys;
	bool padsOn = false;
	MOR::RCPtr<FakeCameraPads> pads{new FakeCameraPads};
	bool hasGround = false;
	MOR::Point cursorGround{0, 0, 0}, centreGround{0, 0, 0};
};

} // namespace test
