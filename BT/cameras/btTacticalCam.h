// The tactical camera: the game's main camera controller. It keeps a look-at
// point on the ground of the current floor and an eye above and behind it,
// turns the eye about the vertical through the look-at, zooms by scaling the
// eye's distance from the look-at, pans, eases each change along its own
// track, keeps the look-at inside the map (or a voxel border) and can follow
// an object.
//
// Inside the camera positions are float metres and angles radians; world
// units (millimetres) enter times 0.001 and leave as trunc(v * 1000 + 0.1).
// m_pos is the eye at zoom 1; the eye placed in the view is always
// lookAt + (m_pos - lookAt) * max(m_zoom, 0.01).
//
// Every field is guarded by VEX::g_CameraLock: the frame's Update holds it,
// and the input slots, the "cameraTac" functions and the variable callbacks
// take it.
#pragma once
#include <cstdint>

#include "BT/cameras/btCamera.h"
#include "MOR/math/crPoint.h"
#include "VEX/input/appTerminal.h"

namespace VEX {
class GameObject;
class LuaInt;
class LuaBool;
class LuaStr;
} // namespace VEX

namespace BT {

struct TacPoint2 {
	float x = 0, y = 0;
};

class TacticalCam final : public CameraControllerBase, public MOR::Terminal::Target {
public:
	TacticalCam();

	// Controller slots.
	void Attach() override;
	void Detach() override;
	void Update(float dt) override;
	const char* PersistRecord(MOR::PersistWriteStream& stream) const override;
	const char* UnpersistRecord(MOR::PersistReadStream& stream) override;

	// Input slots (btTacticalCamInput.cpp): 0 consumed, 1 passed on.
	int OnKeyboard(const MOR::Terminal::TKeyboardEvent& event) override;
	int OnMouse(const MOR::Terminal::TMouseEvent& event) override;

	// The movement the scripts and the input drive.
	void MoveTo(MOR::Pointf eye, MOR::Pointf lookAt, float duration, float verticalDuration);
	// World points (millimetres, or thousandths of them when precise).
	void SetPosLookAt(const MOR::Point& eye, const MOR::Point& lookAt, float duration, bool precise, int32_t easing);
	// Metres; the floor is clamped to the range, stored and always announced.
	void SetPosLookAtAndFloor(MOR::Pointf eye, MOR::Pointf lookAt, int32_t floor, float duration, int32_t easing);
	void SetZoom(float zoom, float duration);
	void SetFloor(int32_t floor, float duration, float verticalDuration);
	void SetLookAtAngle(int32_t arcMinutes, float duration);
	void Rotate(float radians, float duration);
	void EnterOverview();
	void LeaveOverview();
	void SetForceOverview(bool force);
	// duration < 0: none given.
	void SetForceMaxZoom(bool force, float duration, bool reapply);
	void Normalize(MOR::Pointf& eye, MOR::Pointf& lookAt) const;
	void ApplyFloorHeight(MOR::Pointf& eye, MOR::Pointf& lookAt) const;
	void GetPosLookAtEnd(MOR::Pointf& eye, MOR::Pointf& lookAt) const;
	void GetRotatedPosLookAtEnd(float angle, MOR::Pointf& eye, MOR::Pointf& lookAt) const;
	bool Pan(float dt, const MOR::Point& stick);
	void AdvanceEasings(float dt);
	// The input phase of Update (btTacticalCamInput.cpp).
	void ProcessInput(float dt);
	// Sums the pads: left sticks pan, right sticks zoom (y) or turn when
	// they point mostly sideways.
	static void ReadGamepad(MOR::Point& stick, int32_t& zoomAxis, bool& rotateLeft, bool& rotateRight);

	MOR::Pointf GetZoomedPos() const;
	float GetZoomOrEnd() const { return m_zoomRemaining > 0 ? m_zoomEnd : m_zoom; }
	void ClearTracks();

	// What the game side reads: look-at and eye at zoom 1 (metres), zoom,
	// floor.
	MOR::Pointf GetLookAt() const { return m_lookAt; }
	MOR::Pointf GetPosFullZoom() const { return m_pos; }
	float GetZoom() const { return m_zoom; }
	int32_t GetFloor() const { return m_floor; }
	void SetPlacement(const MOR::Pointf& lookAt, const MOR::Pointf& posFullZoom, float zoom, int32_t floor)
	{
		m_lookAt = lookAt;
		m_pos = posFullZoom;
		m_zoom = zoom;
		m_floor = floor;
	}

	bool m_clampToTerrain;
	uint8_t m_interpolationMode;
	float m_moveTime;
	float m_verticalMoveTime;
	float m_moveSpeed;
	float m_rotationSpeed;
	float m_rotationSpeedWithMouse;
	int32_t m_minFloor, m_maxFloor;
	float m_minZoom, m_maxZoom;
	VEX::GameObject* m_followTarget = nullptr;
	bool m_fixedLookat = false;
	bool m_clampToTerrainOnSetPos;
	int32_t m_followSpot = -1;
	MOR::Pointf m_pos{0, 0, 0};
	MOR::Pointf m_lookAt{0, 0, 0};
	float m_height;
	float m_zoom = 1.0f;
	float m_zoomBeforeForcedMax = 1.0f;
	float m_scrollBorder;
	float m_maxZoomOverview;
	bool m_panUp = false, m_panDown = false, m_panLeft = false, m_panRight = false;
	bool m_rotateRight = false, m_rotateLeft = false;
	bool m_zoomKeyLatch = false;
	bool m_inOverview = false;
	bool m_rotateWithMouse = false, m_zoomWithMouse = false;
	float m_zoomBeforeOverview = 1.0f;
	bool m_forceOverview = false;
	bool m_forceMaxZoom = false;
	bool m_lockedMovement = false;
	bool m_inputMovingCamera = false;
	int32_t m_floor = 0;
	int32_t m_posEasingOverride = -1;
	float m_posRemaining = 0, m_posElapsed = 0;
	float m_zoomRemaining = 0, m_zoomElapsed = 0;
	float m_yawRemaining = 0, m_yawElapsed = 0;
	float m_verticalRemaining = 0, m_verticalElapsed = 0;
	TacPoint2 m_posStart, m_posEnd, m_lookAtStart, m_lookAtEnd;
	float m_zoomStart = 0, m_zoomEnd = 0;
	float m_yawStart = 0, m_yawEnd = 0;
	float m_posStartZ = 0, m_posEndZ = 0, m_lookAtStartZ = 0, m_lookAtEndZ = 0;
	float m_yawApplied = 0;

private:
	void StartZoom(float target, float duration);
	void ZoomStep(float sign);
	void MouseButton(int32_t key, bool pressed, bool& flag, const bool& otherFlag);
};

// The ground under a world point: the highest camera collider's owner or
// the mean terrain and water height of 81 samples within 2.5 m, whichever
// is higher (unsigned); false without a map.
bool TacCamGroundHeightAt(const MOR::Point& p, int32_t& height);
// Clamps x and y (metres) into the map, or into the voxel border.
void TacCamClampToBorder(MOR::Pointf& p);

// "TacCameraHandleGameObjChange": a followed object that is replaced (or
// released: null) is swapped in the tactical camera of every view.
void TacCamHandleGameObjChange(VEX::GameObject* old, VEX::GameObject* replacement);

// The easing rows of the four tracks, as the variables last set them.
struct TacCamEasings {
	int8_t zoom, pos, vertical, yaw;
};
TacCamEasings GetTacCamEasings();

// The camera's variables.
extern VEX::LuaInt CameraTacOverviewTime;
extern VEX::LuaStr CameraTacZoomEasing;
extern VEX::LuaStr CameraTacPosEasing;
extern VEX::LuaStr CameraTacVerticalPosEasing;
extern VEX::LuaStr CameraTacYawEasing;
extern VEX::LuaInt CameraTacLookAtAngle;
extern VEX::LuaInt CameraTacLookAtAngleInOverview;
extern VEX::LuaInt CameraTacFloorHeight;
extern VEX::LuaBool CameraTacClampToTerrain;
extern VEX::LuaBool CameraClampToTerrainOnSetPos;
extern VEX::LuaInt CameraTacVoxelBorderCenterX;
extern VEX::LuaInt CameraTacVoxelBorderCenterY;
extern VEX::LuaInt CameraTacVoxelBorderWidth;
extern VEX::LuaInt CameraTacVoxelBorderHeight;
extern VEX::LuaBool CameraTacUseVoxelBorder;
extern VEX::LuaInt CameraTacMinFloor;
extern VEX::LuaInt CameraTacMaxFloor;
extern VEX::LuaInt CameraTacUseInterpolatedMovement;
extern VEX::LuaInt CameraTacInterpolatedMovementTime;
extern VEX::LuaInt CameraTacInterpolatedVerticalMovementTime;
extern VEX::LuaInt CameraTacMoveSpeed;
extern VEX::LuaInt CameraTacMaxZoom;
extern VEX::LuaInt CameraTacMinZoom;
extern VEX::LuaInt CameraTacMaxZoomOverview;
extern VEX::LuaInt CameraTacHeight;

// The input's variables.
extern VEX::LuaInt CameraTacKeyPanUp, CameraTacKeyPanUpAlt;
extern VEX::LuaInt CameraTacKeyPanDown, CameraTacKeyPanDownAlt;
extern VEX::LuaInt CameraTacKeyPanLeft, CameraTacKeyPanLeftAlt;
extern VEX::LuaInt CameraTacKeyPanRight, CameraTacKeyPanRightAlt;
extern VEX::LuaInt CameraTacKeyRotateLeft, CameraTacKeyRotateLeftAlt;
extern VEX::LuaInt CameraTacKeyRotateRight, CameraTacKeyRotateRightAlt;
extern VEX::LuaInt CameraTacKeyZoomIn, CameraTacKeyZoomInAlt;
extern VEX::LuaInt CameraTacKeyZoomOut, CameraTacKeyZoomOutAlt;
extern VEX::LuaInt CameraTacKeyOverview, CameraTacKeyOverviewAlt;
extern VEX::LuaInt CameraTacKeyRotateWithMouse;
extern VEX::LuaInt CameraTacKeyZoomWithMouse;
extern VEX::LuaInt CameraTacFloorUp, CameraTacFloorDown;
extern VEX::LuaInt CameraTacZoomStep;
extern VEX::LuaInt CameraTacZoomStepGamepad;
extern VEX::LuaInt CameraTacZoomTime;
extern VEX::LuaBool CameraTacZoomOneStepPerBtnPress;
extern VEX::LuaInt CameraTacRotationSpeed;
extern VEX::LuaInt CameraTacRotationSpeedWithMouse;
extern VEX::LuaBool CameraTacMouseEdgeScrolling;
extern VEX::LuaInt CameraTacScrollBorder;

} // namespace BT
