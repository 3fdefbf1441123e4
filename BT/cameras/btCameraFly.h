// The free-flying camera of a view: the eye moves in any direction with keys,
// the left stick and the triggers, turns with the mouse and the right stick,
// can orbit the ground point at the screen centre, and lets the pad tune its
// speed and the field of view. It writes the view's placement directly: its
// pitch and yaw become the rotation, its moves change the translation. It has
// no offsets. Its fields are guarded by VEX::g_CameraLock, except the wheel,
// which the input handler adds to.
#pragma once
#include <atomic>
#include <cstdint>

#include "BT/cameras/btCamera.h"
#include "VEX/input/appTerminal.h"

namespace BT {

class FlyingCam final : public FrameController, public MOR::Terminal::Target {
public:
	void Attach() override;
	void Detach() override;
	void Update(float dt) override;
	const char* PersistRecord(MOR::PersistWriteStream& stream) const override;
	const char* UnpersistRecord(MOR::PersistReadStream& stream) override;

	int OnMouse(const MOR::Terminal::TMouseEvent& event) override;

	// Pitch and yaw from the view's forward axis (row 2 of the placement).
	void TakeAnglesFromView();

	float m_pitch = 0; // radians, positive looks down, in [-pi/2, pi/2]
	float m_yaw = 0;   // radians, in [-pi, pi]
	float m_speed = 150.0f;
	float m_slowSpeed = 80.0f;
	int32_t m_savedFovAngle = 0;
	std::atomic<int32_t> m_wheel{0};
};

} // namespace BT
