// The free strategy camera of a view: it looks at a point near the ground
// from an eye placed by three eased values, the zoom (0 closest, 1 farthest),
// the pitch (the eye's elevation seen from the look-at) and the yaw (the
// direction from the look-at to the eye, 0 = eye on the +y side). The eye
// keeps a clearance above the ground, the look-at floats a zoom-dependent
// height above it and stays inside the map (or a script box) minus a
// zoom-dependent border. Positions are float metres, angles radians, except
// the pitch limits (degrees).
//
// The fields are guarded by VEX::g_CameraLock (the frame's Update and the
// script functions take it); the input handlers touch only the atomics.
#pragma once
#include <atomic>
#include <cstdint>

#include "BT/cameras/btCamera.h"
#include "MOR/math/crPoint.h"
#include "MOR/math/crPointf.h"
#include "VEX/input/appTerminal.h"

namespace VEX {
class LuaInt;
class LuaStr;
} // namespace VEX

namespace BT {

// Pending zoom input of all RTS cameras in hundredths of a zoom step,
// positive = out; the handlers add, Update takes.
extern std::atomic<int32_t> g_rtsZoomSteps;

class RtsCam final : public CameraControllerBase, public MOR::Terminal::Target {
public:
	// A value that eases from start to start + delta over duration seconds
	// along an easing curve.
	template <class T>
	struct Eased {
		float duration = 0, elapsed = 0;
		T value{}, start{}, delta{};
		int32_t easing = 0;

		bool IsRunning() const { return elapsed < duration; }
		T Target() const { return IsRunning() ? Sum(start, delta) : value; }
		void Advance(float dt);
		void SetTarget(const T& target, float time);
		void Cancel() { duration = elapsed = 0; }
	};
	using EasedValue = Eased<float>;
	using EasedPoint = Eased<MOR::Pointf>;

	void Attach() override;
	void Detach() override;
	void Update(float dt) override;
	std::array<float, 3> GetVector() const override;
	void Unlock() override;
	const char* PersistRecord(MOR::PersistWriteStream& stream) const override;
	const char* UnpersistRecord(MOR::PersistReadStream& stream) override;

	int OnKeyboard(const MOR::Terminal::TKeyboardEvent& event) override;
	int OnMouse(const MOR::Terminal::TMouseEvent& event) override;

	// The ground under a world point (millimetres), or false: the locked
	// height, else the highest of five samples and the water level.
	bool SampleGroundHeight(const MOR::Point& p, int32_t& height) const;
	bool SampleGroundHeightF(const MOR::Pointf& p, float& height) const;
	void ClampLookAtToMap(MOR::Pointf& p) const;
	MOR::Pointf ComposeEye(MOR::Pointf& lookAt, float zoom, float pitch, float yaw) const;
	void DeriveAngles(const MOR::Pointf& v, float& zoom, float& pitch, float& yaw) const;
	void NormalizeEyeLookAt(MOR::Pointf& eye, MOR::Pointf& lookAt) const;
	void TakeOverView();
	void SetZoomTarget(float zoom, float time);
	void SetPitchTarget(float angle, float time);
	void SetYawTarget(float angle, float time);
	// Eye and look-at in millimetres (micrometres when precise).
	void SetEyeLookAt(const MOR::Point& eye, const MOR::Point& lookAt, float time, bool precise, int32_t easing);

	// The look-at distance, the look-at height and the map border at a zoom.
	float LookatDist(float zoom) const { return m_lookatDistZoomIn + (m_lookatDistZoomOut - m_lookatDistZoomIn) * zoom; }
	float LookatHeight(float zoom) const
	{
		return m_lookatHeightZoomIn + (m_lookatHeightZoomOut - m_lookatHeightZoomIn) * zoom;
	}
	float GetBorder(float zoom) const;
	bool HasBoundingBox() const { return m_bboxMax.x - m_bboxMin.x > 0.00001f; }
	bool IsMoving() const;

	// The controls of Update.
	void RotateStep(float dt, float dx, float dy);
	float MoveSpeedFactor(float speed) const;
	void PanStep(float dt, float ex, float ey, const MOR::Point& stick, bool fast, bool stickLocked);
	static bool IsThumbLocked(const VEX::LuaStr& thumb);

	EasedPoint m_eye;
	EasedPoint m_lookAt;
	EasedValue m_zoom{.value = 0.5f};
	float m_zoomStep = 0.1f;
	float m_zoomTime = 0.1f;
	float m_zoomSpeedMod = 0;
	EasedValue m_pitch;
	float m_maxPitch = 60;
	float m_minPitch = 20;
	EasedValue m_yaw;
	float m_rotateSpeed = 3.0f;
	float m_lookatDistZoomIn = 1.8f;
	float m_lookatDistZoomOut = 70.0f;
	float m_lookatHeightZoomIn = 1.2f;
	float m_lookatHeightZoomOut = 8.0f;
	float m_minHeightAboveTerrain = 0.3f;
	float m_moveSpeedNormal = 40.0f;
	float m_moveSpeedFast = 160.0f;
	float m_moveSpeedHeight = 0.15f;
	float m_moveSpeedZoom = 0;
	float m_sensitivityVertical = 1.0f;
	float m_sensitivityHorizontal = 1.0f;
	bool m_yawRestore = false;
	std::atomic<uint8_t> m_orbiting{0};
	std::atomic<uint8_t> m_panUp{0}, m_panDown{0}, m_panLeft{0}, m_panRight{0};
	std::atomic<uint8_t> m_rotateUp{0}, m_rotateDown{0}, m_rotateLeft{0}, m_rotateRight{0};
	float m_scrollBorder = 0.035f;
	MOR::Pointf m_bboxMin{0, 0, 0};
	MOR::Pointf m_bboxMax{0, 0, 0};
	int32_t m_lockedZ = kNoLockedZ;
	float m_padFastTime = 0;
	int32_t m_lastZoomInputTime = 0;

	static constexpr int32_t kNoLockedZ = 0x7FFFFFFF;

private:
	static MOR::Pointf Sum(const MOR::Pointf& a, const MOR::Pointf& b) { return a + b; }
	static float Sum(float a, float b) { return a + b; }
	void SetOrbiting(bool on);
	void CancelAll();
	void Apply();
	void RestoreYaw(float dt);
};

// The settings the RTS camera reads each time it needs them.
extern VEX::LuaInt CameraRTSBorderInEditor;  // "bt.CameraRTSBorderInEditor"
extern VEX::LuaInt CameraRTSBorderAtMinZoom; // "bt.CameraRTSBorderAtMinZoom"
extern VEX::LuaInt CameraRTSBorderAtMaxZoom; // "bt.CameraRTSBorderAtMaxZoom"
extern VEX::LuaInt CameraRTSFollowWalkable;  // "bt.CameraRTSFollowWalkable"

} // namespace BT
