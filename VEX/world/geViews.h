// The game's one or two views (two for a split screen). A view owns its
// frame transform, its camera, its own scene parameters, the rectangle of
// the render target it covers and five camera controllers, of which at most
// one is active. The view set (VEX::ViewSet) holds both views from start-up
// to exit; its count says how many are rendered.
#pragma once
#include <cstdint>
#include <mutex>

#include "BT/cameras/btCamera.h"
#include "BT/cameras/btCameraFly.h"
#include "BT/cameras/btCameraMax.h"
#include "BT/cameras/btCameraRTS.h"
#include "BT/cameras/btTacticalCam.h"
#include "BT/cameras/btThirdPersonCam.h"
#include "VEX/world/geSceneParams.h"

namespace VEX {

enum class ECameraKind : int32_t { None = 0, Flying = 1, Max = 2, Rts = 3, ThirdPerson = 4, Tactical = 5 };

struct TView {
	TView();

	MOR::Transform m_transform;
	BT::TCamera m_camera;
	SceneParams m_sceneParams;
	float m_viewport[4] = {0, 0, 1, 1}; // x0, y0, x1, y1 as fractions of the target
	BT::FrameController* m_controller = nullptr;
	BT::RtsCam m_rts;
	BT::MaxCam m_max;
	BT::ThirdPersonCam m_thirdPerson;
	BT::FlyingCam m_flying;
	BT::TacticalCam m_tactical;

	// The position's x is NaN until the view has been placed.
	bool IsPlaced() const;
	BT::FrameController* ControllerOf(ECameraKind kind);
	ECameraKind KindOf(const BT::FrameController* controller) const;
};

// Over the views' active controllers.
extern std::recursive_mutex g_CameraLock;

} // namespace VEX
