// The editor-style camera of a view: with the middle button held the mouse
// pans the eye in the view plane or, with Alt, orbits it around a pivot (the
// ground point under the cursor, the selection's centre or the eye itself);
// the wheel and the keypad's plus and minus move the eye along the view; Z
// frames the selection. It also plays eased moves and can ride an animated
// object's "Camera" and "Target" spots. Moves grow with the eye's height and
// stay inside a box around the map. Its fields are guarded by
// VEX::g_CameraLock; the wheel and the key flags are atomics the input
// handlers write.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "BT/cameras/btCamera.h"
#include "MOR/math/crPointf.h"
#include "VEX/input/appTerminal.h"
#include "VEX/objects/HandleRegistry.h"

namespace BT {

// The easing of the max cameras' timed moves, replaced by every move.
extern std::atomic<int32_t> g_maxCamEasing;
// Wheel movement not yet applied.
extern std::atomic<int32_t> g_maxCamWheel;

class MaxCam final : public CameraControllerBase, public MOR::Terminal::Target {
public:
	void Attach() override;
	void Detach() override;
	void Update(float dt) override;
	// Places the camera on the animation object's spots; nothing unless it
	// names a live object that is drawn.
	virtual void FollowAnimObject();

	int OnKeyboard(const MOR::Terminal::TKeyboardEvent& event) override;
	int OnMouse(const MOR::Terminal::TMouseEvent& event) override;

	// Eye and look-at in millimetres (micrometres when precise); 0 seconds
	// places the camera at once.
	void MoveTo(const MOR::Point& eye, const MOR::Point& lookAt, float seconds, bool precise, int32_t easing);
	// Moves the view's eye (plus the eye offset), keeping its axes.
	void SetEyePos(const MOR::Pointf& eye);
	// How far a point (metres) lies outside the allowed box, per axis.
	static MOR::Pointf BoundsExcess(const MOR::Pointf& p);

	static constexpr float kNoPendingEye = -1000.0f;

	MOR::Pointf m_pendingEye{kNoPendingEye, 0, 0};
	std::unique_ptr<MOR::Pointf> m_orbitPivot;
	VEX::ObjectHandle m_animObject;
	float m_moveRemaining = 0, m_moveElapsed = 0;
	MOR::Pointf m_moveEyeFrom{}, m_moveEyeTo{}, m_moveLookAtFrom{}, m_moveLookAtTo{};
	std::atomic<uint8_t> m_zoomInKey{0}, m_zoomOutKey{0};

private:
	void ClearMove();
	void AdvanceMove(float dt);
	MOR::Pointf Eye() const;
	MOR::Pointf Axis(int i) const;
};

} // namespace BT
