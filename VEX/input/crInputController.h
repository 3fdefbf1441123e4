// The gamepads as the engine reads them: the pad interface the shell's
// gamepad object implements, and that object, which the shell makes at
// start-up and hands out through the source it installs before main.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "MOR/memory/crRefCounted.h"
#include "platform/xinput.h"

namespace MOR {

struct Pointf2 {
	float x = 0, y = 0;
};

class IInputController {
public:
	virtual ~IInputController() = default;
	virtual void Init() = 0;
	virtual void Done() = 0;
	virtual uint32_t GetMaxControllers() = 0;
	virtual bool IsConnected(uint32_t pad) = 0;
	virtual void SetVibration(uint32_t pad, uint16_t left, uint16_t right) = 0;
	virtual int32_t GetState(uint32_t pad, platform::XInputState* accumulated, platform::XInputState* current) = 0;
	virtual bool IsButtonDown(uint32_t pad, uint16_t mask) = 0;
	virtual uint8_t GetLeftTrigger(uint32_t pad) = 0;
	virtual uint8_t GetRightTrigger(uint32_t pad) = 0;
	virtual Point GetLeftThumb(uint32_t pad) = 0;
	virtual Point GetRightThumb(uint32_t pad) = 0;
	virtual uint8_t GetTriggerThreshold() = 0;
	virtual uint16_t GetLeftThumbDeadZone() = 0;
	virtual uint16_t GetRightThumbDeadZone() = 0;
	virtual void SetEnabled(uint32_t pad, bool on) = 0;
	virtual bool IsEnabled(uint32_t pad) = 0;
	virtual Pointf2 GetTouchPadOffset(uint32_t pad) = 0;
};

class CInputController : public IInputController, public RefCounted {};

// GetState results.
enum : int32_t {
	kPadStateUnavailable = 0,
	kPadStateNew = 1,
	kPadStateNothingNew = 2,
	kPadStateDisconnected = 3,
};

// The gamepad object, null while there is none.
using GamepadSourceFn = RCPtr<CInputController> (*)();
void SetGamepadSource(GamepadSourceFn source);
RCPtr<CInputController> GetGamepads();

} // namespace MOR
