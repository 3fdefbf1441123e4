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
#include "BT/cameras/btCursorPick.h"
#include "BT/cameras/btTacticalCam.h"
#include "BT/cameras/btThirdPersonCam.h"
#include "MOR/streams/crPersist.h"
#include "VEX/world/geSceneParams.h"
#include "platform/thread.h"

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

class CLuaTerminalTarget;
class GameKeyboard;

// The game-side record of the views, the input targets and the game thread.
// A negative view index means the default view.
struct ViewSet {
	TView m_views[2];
	int32_t m_viewCount = 0; // 1 or 2 once started
	int32_t m_defaultView = 0;
	bool m_layoutFlag = false;
	// The bounding sphere of the scripts' current selection: centre x, y, z
	// and radius in metres; all 0 without a selection.
	float m_selectionSphere[4] = {0, 0, 0, 0};

	// Clamped to 1..2; new views copy view 0's scene parameters, dropped
	// views lose their active controller.
	void SetCount(int32_t n);
	// The active controller passes its lock state on to the new one.
	void SetController(BT::FrameController* controller, int32_t index);
	// The view's own controller of the kind (none for None); other kinds do
	// nothing.
	void SelectController(ECameraKind kind, int32_t index);
	ECameraKind GetControllerKind(int32_t index);
	// The view's active controller or null; a negative index is the current view.
	BT::FrameController* GetFrameController(int32_t index = -1);
	// Locks the view's active controller, if any.
	void LockView(int32_t index);
	// The camera's aspect from the viewport's share of the main render target
	// (kept while that share has no pixels), then, for a perspective camera,
	// the field-of-view update.
	void UpdateAspect(int32_t index);
	void ResetControllers();
	// The view record of the session header; null or the stream's error.
	const char* Persist(MOR::PersistWriteStream& stream);
	const char* Unpersist(MOR::PersistReadStream& stream);
	void DestroyViews();
	// The frame builder's per-frame step for the views in use: the default
	// view takes a pending scene-parameter hand-over, each active controller
	// moves its camera, and each camera takes its view's transform.
	void PrepareFrame(float timeStep);

	TView& View(int32_t index) { return m_views[index < 0 ? (m_defaultView & 1) : (index > 1 ? 1 : index)]; }

	// The terrain points under the cursor and the screen centre, refreshed
	// by the frame.
	BT::CursorPick m_cursorPick;

	CLuaTerminalTarget* m_luaTarget = nullptr;
	GameKeyboard* m_gameKeyboard = nullptr;
	bool m_running = false;
	platform::Thread* m_gameThread = nullptr;
};
extern ViewSet* g_ViewSet;

} // namespace VEX
