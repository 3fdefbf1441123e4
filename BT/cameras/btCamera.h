// The renderer's camera: field of view, near and far distances, projection
// kind, a sub-pixel projection offset, the placement, and the matrices
// derived from them; plus what the views need besides (the frame
// controllers, the size of the main render target).
//
// The camera's space is float metres with z up; world points enter it from
// millimetres (x 0.001). View space has x right, y up and z forward.
// Matrices are row-major and transform column vectors. Every view owns a
// camera; the controllers write the view's placement, which the frame copies
// into the camera before rebuilding its matrices.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crMatrix.h"
#include "MOR/streams/crPersist.h"

namespace VEX {
struct TView;
class LuaInt;
class LuaBool;
} // namespace VEX

namespace BT {

// Camera metres to world units (millimetres), truncated after adding 0.1 so
// that a value read back from units lands on the same unit. Values from
// scripts and saved records may be anything: out-of-range ones saturate and
// NaN gives 0.
inline int32_t MetresToUnits(float metres) { return MOR::SaturateTrunc(double(metres) * 1000 + 0.1); }

// TCamera::m_flags bit 0: perspective projection (clear: orthographic).
inline constexpr uint32_t kCameraPerspective = 1;
// The views run the field-of-view update only for perspective cameras.
inline constexpr uint32_t kCameraAutoFov = kCameraPerspective;

// The field-of-view state; Update works on these fields alone. Angles are
// radians; in orthographic mode m_fovX and m_fovY are the view's width and
// height in metres.
struct TCameraFov {
	float m_fovX = 1.5707964f; // effective
	float m_fovY = 1.5707964f;
	float m_fovXUnclamped = 0; // before the vertical clamp: what scripts read
	float m_fovYUnclamped = 0;
	float m_targetFovX = 1.5707964f;
	float m_easeRemaining = 0; // seconds; 0 = no easing under way
	float m_easeElapsed = 0;   // seconds gathered since the last update
	// The automatic field of view: m_autoFovXAtMin up to the lower aspect,
	// interpolated up to the upper one, the upper one's vertical field
	// beyond. A lower aspect of 0 switches it off.
	float m_autoMinAspect = 0;
	float m_autoFovXAtMin = 0;
	float m_autoMaxAspect = 0;
	float m_autoFovXAtMax = 0;
	float m_aspect = 1.0f; // viewport width / height in pixels

	// Advances the easing and derives the effective field of view, clamped
	// vertically when "bt.FovAngleAutoLimits" is set.
	void Update();
};

struct TCamera : TCameraFov {
	// Never placed (eye x NaN), perspective, near 1 m, far 2047 m.
	TCamera();

	// Rebuilds m_view, m_viewRotation and both projections; every writer of
	// the other fields calls it afterwards.
	void UpdateMatrices();
	MOR::Matrix4 BuildProjection(bool withJitter) const;

	// The pixel of a world point (millimetres) on the back buffer: true only
	// when the point lies in front of the camera. A point behind is mirrored
	// through the camera plane first, so it still gets a pixel. An unplaced
	// camera gives (0, 0) and false. z of the pixel is always 0.
	bool GameToScreen(const MOR::Point& world, MOR::Point& pixel, bool withoutJitter) const;
	// The ray through a pixel as two of its points (metres): the eye and the
	// pixel's point just short of the near distance (on the camera plane
	// when orthographic).
	bool ScreenToWorldRay(int32_t x, int32_t y, MOR::Pointf& eye, MOR::Pointf& point) const;
	// Projects world as seen from the point from (both millimetres) with this
	// camera's forward direction and projection; false when world is not in
	// front.
	bool GameToScreenFrom(const MOR::Point& world, const MOR::Point& from, MOR::Point& pixel) const;
	// The world box (min x, y, z, max x, y, z) of the perspective frustum
	// between near and far.
	void GetFrustumBounds(float (&box)[6]) const;

	bool IsPlaced() const { return m_transform.m_translation.x == m_transform.m_translation.x; }
	MOR::Pointf GetEye() const { return m_transform.m_translation; }
	MOR::Pointf GetAxis(int i) const
	{
		return {m_transform.m_rotation[i][0], m_transform.m_rotation[i][1], m_transform.m_rotation[i][2]};
	}

	float m_near = 1.0f; // metres
	float m_far = 2047.0f;
	uint32_t m_flags = kCameraPerspective;
	float m_jitter[2] = {0, 0}; // normalised device units, in m_projection only
	// Rotation rows right, up, forward; translation the eye in metres.
	MOR::Transform m_transform{};
	MOR::Matrix4 m_view{};         // world to view
	MOR::Matrix4 m_viewRotation{}; // m_view without the translation
	MOR::Matrix4 m_projection{};   // with the jitter offset
	MOR::Matrix4 m_projectionNoJitter{};
};

// The row vector plane · m: a plane of the space m maps into, expressed in
// the space m maps from.
void TransformPlane(const float (&plane)[4], const MOR::Matrix4& m, float (&out)[4]);

// The back buffer's size in pixels, as the render engine last saw its swap
// chain; 0 x 0 without an engine.
struct RenderTargetSize {
	int32_t width = 0;
	int32_t height = 0;
};
RenderTargetSize BackBufferSize();
RenderTargetSize MainRenderTargetSize();
void SetMainRenderTargetSize(int32_t width, int32_t height);

// Start-up's field of view of the main view: "bt.FovAngle", no easing, no
// automatic field of view.
void InitMainViewFov(TCamera& camera);

class FrameController {
public:
	virtual ~FrameController() = default;
	virtual void Attach() = 0;
	virtual void Detach() = 0;
	virtual void Reset() {}
	virtual void Update(float timeStep) = 0;
	virtual std::array<float, 3> GetVector() const { return {0, 0, 0}; }
	virtual bool IsLocked() const { return m_locked; }
	virtual void Lock() { m_locked = true; }
	virtual void Unlock() { m_locked = false; }

	// The controller's record in the views' saved record. Every record
	// begins with the lock byte; reading it leaves the controller detached.
	virtual const char* PersistRecord(MOR::PersistWriteStream& stream) const;
	virtual const char* UnpersistRecord(MOR::PersistReadStream& stream);

	VEX::TView* m_view = nullptr;
	bool m_locked = false;
};

// A controller with three offsets that move linearly over real time (ms)
// and are added to whatever the controller computes: look-at and eye in
// millimetres, roll in minutes of arc. The offsets are not saved.
class CameraControllerBase : public FrameController {
public:
	void Attach() override {}
	void Detach() override {}
	void Update(float) override {}

	// Integer eye and look-at in millimetres (a no-Z look-at stays no-Z),
	// roll in minutes of arc; adds the offsets and places the view.
	void LookAtWithOffsets(const MOR::Point& eye, const MOR::Point& lookAt, int32_t roll);
	// Metres and radians; the offsets are added to eye and lookAt in place.
	void LookAtWithOffsetsF(MOR::Pointf& eye, MOR::Pointf& lookAt, float roll);
	// Places the view (when the controller drives one) without offsets.
	void ApplyLookAt(const MOR::Pointf& eye, const MOR::Pointf& lookAt, float roll);

	// A duration of 0, or a value equal to the current one, applies at once;
	// otherwise the change starts from the offset's current value.
	void SetLookAtOffset(const MOR::Point& offset, int32_t duration);
	void SetEyeOffset(const MOR::Point& offset, int32_t duration);
	void SetRollOffset(int32_t offset, int32_t duration);
	MOR::Point GetLookAtOffset() const;
	MOR::Point GetEyeOffset() const;
	int32_t GetRollOffset() const;

private:
	struct PointOffset {
		MOR::Point from{0, 0, 0}, to{0, 0, 0};
		int32_t start = 0, end = 0;
	};
	static MOR::Point CurrentOf(const PointOffset& offset, int32_t now);
	static void SetPointOffset(PointOffset& offset, const MOR::Point& value, int32_t duration);

	PointOffset m_lookAtOffset;
	PointOffset m_eyeOffset;
	int32_t m_rollOffsetFrom = 0, m_rollOffsetTo = 0;
	int32_t m_rollOffsetStart = 0, m_rollOffsetEnd = 0;
};

// The controllers' input settings.
extern VEX::LuaInt CameraScrollOutsideWindow;       // "bt.CameraScrollOutsideWindow"
extern VEX::LuaInt InvertMouseWheel;                // "bt.InvertMouseWheel"
extern VEX::LuaBool CameraControlInvertRotation;    // "const.CameraControlInvertRotation"
extern VEX::LuaBool CameraControlInvertLook;        // "const.CameraControlInvertLook"

// The offsets of every controller; recursive, as script setters read an
// offset while holding it.
extern std::recursive_mutex g_CameraOffsetLock;

// The five controllers a view owns come with their own modules
// (btCameraFly.h, btCameraMax.h, btCameraRTS.h, btThirdPersonCam.h,
// btTacticalCam.h).

} // namespace BT
