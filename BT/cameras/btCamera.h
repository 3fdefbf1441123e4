// What the views need of the cameras: the camera record, the frame
// controllers that move it (five kinds, each a view owns one of), and the
// size of the main render target. The controllers keep only their lock flag
// here, which is also their saved record, until their movement lands.
#pragma once
#include <array>
#include <cstdint>

#include "MOR/math/crMatrix.h"
#include "MOR/streams/crPersist.h"

namespace VEX {
struct TView;
}

namespace BT {

inline constexpr uint32_t kCameraAutoFov = 1; // TCamera::m_flags bit 0

struct TCamera {
	float m_aspect = 16.0f / 9.0f;
	uint32_t m_flags = 0;
	MOR::Transform m_transform{};
	// Recomputes the matrices from the transform; the matrices come with the
	// renderer's cameras.
	void UpdateMatrices() {}
};

struct TCameraFov {
	// Recomputes the field of view from the aspect when kCameraAutoFov is
	// set; the field of view comes with the renderer's cameras.
	static void Update(TCamera& camera) { (void)camera; }
};

struct RenderTargetSize {
	int32_t width = 0;
	int32_t height = 0;
};
RenderTargetSize MainRenderTargetSize();
void SetMainRenderTargetSize(int32_t width, int32_t height);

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

	// The controller's record in the views' saved record.
	const char* PersistRecord(MOR::PersistWriteStream& stream) const { return stream.Write(uint8_t(m_locked)); }
	const char* UnpersistRecord(MOR::PersistReadStream& stream)
	{
		uint8_t locked = 0;
		const char* error = stream.Read(locked);
		m_locked = !error && locked;
		return error;
	}

	VEX::TView* m_view = nullptr;
	bool m_locked = false;
};

// The five controllers a view owns; attaching, detaching and updating do
// nothing until camera movement lands.
class StandInController : public FrameController {
public:
	void Attach() override {}
	void Detach() override {}
	void Update(float) override {}
};
class RtsCam final : public StandInController {};
class MaxCam final : public StandInController {};
class ThirdPersonCam final : public StandInController {};
class FlyingCam final : public StandInController {};
// The tactical camera's placement as native code reads it: look-at and
// position at full zoom in metres, the zoom factor and the floor the camera
// shows. Its movement, which keeps these, comes with the camera controllers;
// until then they hold what was last set.
class TacticalCam final : public StandInController {
public:
	MOR::Pointf GetLookAt() const { return m_lookAt; }
	MOR::Pointf GetPosFullZoom() const { return m_posFullZoom; }
	float GetZoom() const { return m_zoom; }
	int32_t GetFloor() const { return m_floor; }
	void SetPlacement(const MOR::Pointf& lookAt, const MOR::Pointf& posFullZoom, float zoom, int32_t floor)
	{
		m_lookAt = lookAt;
		m_posFullZoom = posFullZoom;
		m_zoom = zoom;
		m_floor = floor;
	}

private:
	MOR::Pointf m_lookAt{0, 0, 0};
	MOR::Pointf m_posFullZoom{0, 0, 0};
	float m_zoom = 1;
	int32_t m_floor = 0;
};

} // namespace BT
