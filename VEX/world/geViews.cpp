#include "VEX/world/geViews.h"

#include <cmath>
#include <limits>

namespace VEX {

std::recursive_mutex g_CameraLock;
ViewSet* g_ViewSet;

namespace {

constexpr float kNotPlaced = std::numeric_limits<float>::quiet_NaN();
const char* const ErrBadCameraKind = "Invalid camera kind";

void MarkNotPlaced(MOR::Transform& transform) { transform.m_translation = {kNotPlaced, 0, 0}; }

// The cameras place and pick in world points, int32 millimetres: a saved view
// at infinity or more than a thousand kilometres out is damage. NaN stands
// for a view not placed.
constexpr float kMaxSavedViewMetres = 1.0e6f;
bool IsWithinReach(const MOR::Pointf& p)
{
	return !(std::fabs(p.x) > kMaxSavedViewMetres || std::fabs(p.y) > kMaxSavedViewMetres ||
			 std::fabs(p.z) > kMaxSavedViewMetres);
}

// Rounds halves away from zero.
int32_t Round(float v) { return int32_t(std::round(v)); }

} // namespace

TView::TView()
{
	m_transform = {};
	for (int i = 0; i < 3; ++i)
		m_transform.m_rotation[i][i] = 1;
	MarkNotPlaced(m_transform);
	m_transform.m_scale = 1;
}

bool TView::IsPlaced() const { return !std::isnan(m_transform.m_translation.x); }

BT::FrameController* TView::ControllerOf(ECameraKind kind)
{
	switch (kind) {
	case ECameraKind::Flying: return &m_flying;
	case ECameraKind::Max: return &m_max;
	case ECameraKind::Rts: return &m_rts;
	case ECameraKind::ThirdPerson: return &m_thirdPerson;
	case ECameraKind::Tactical: return &m_tactical;
	default: return nullptr;
	}
}

ECameraKind TView::KindOf(const BT::FrameController* controller) const
{
	if (controller == &m_flying)
		return ECameraKind::Flying;
	if (controller == &m_max)
		return ECameraKind::Max;
	if (controller == &m_rts)
		return ECameraKind::Rts;
	if (controller == &m_thirdPerson)
		return ECameraKind::ThirdPerson;
	if (controller == &m_tactical)
		return ECameraKind::Tactical;
	return ECameraKind::None;
}

void ViewSet::SetCount(int32_t n)
{
	// The frame's PrepareFrame reads the count under the camera lock.
	std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
	n = n <= 1 ? 1 : 2;
	if (n > m_viewCount) {
		for (int32_t i = std::max(m_viewCount, 1); i < n; ++i)
			m_views[i].m_sceneParams.CopyFrom(m_views[0].m_sceneParams);
	} else {
		for (int32_t i = n; i < m_viewCount; ++i)
			SetController(nullptr, i);
	}
	m_viewCount = n;
	m_layoutFlag = false;
}

void ViewSet::SetController(BT::FrameController* controller, int32_t index)
{
	TView& view = View(index);
	std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
	BT::FrameController* old = view.m_controller;
	if (old == controller)
		return;
	const bool locked = old && old->IsLocked();
	if (controller) {
		if (locked)
			controller->Lock();
		else
			controller->Unlock();
		controller->m_view = &view;
		controller->Attach();
	}
	view.m_controller = controller;
	if (old) {
		if (old->m_view)
			old->Detach();
		old->m_view = nullptr;
	}
}

void ViewSet::SelectController(ECameraKind kind, int32_t index)
{
	if (kind == ECameraKind::None)
		SetController(nullptr, index);
	else if (BT::FrameController* controller = View(index).ControllerOf(kind))
		SetController(controller, index);
}

ECameraKind ViewSet::GetControllerKind(int32_t index)
{
	TView& view = View(index);
	return view.KindOf(view.m_controller);
}

BT::FrameController* ViewSet::GetFrameController(int32_t index)
{
	std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
	return View(index).m_controller;
}

void ViewSet::LockView(int32_t index)
{
	std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
	if (BT::FrameController* controller = View(index).m_controller)
		controller->Lock();
}

void ViewSet::UpdateAspect(int32_t index)
{
	TView& view = View(index);
	// The first frame makes the render targets only after the cameras have
	// moved: until then the back buffer, whose shape they take, stands in.
	BT::RenderTargetSize target = BT::MainRenderTargetSize();
	if (target.width <= 0 || target.height <= 0)
		target = BT::BackBufferSize();
	int32_t width = target.width, height = target.height;
	const float* v = view.m_viewport;
	if (!(v[0] > v[2] || v[1] > v[3])) {
		const int32_t x0 = Round(float(target.width) * v[0]), y0 = Round(float(target.height) * v[1]);
		const int32_t x1 = Round(float(target.width) * v[2]) - 1, y1 = Round(float(target.height) * v[3]) - 1;
		width = x1 - x0 + 1;
		height = y1 - y0 + 1;
	}
	// Before the renderer has a target (or for a viewport narrower than a
	// pixel) there is no aspect to take: the camera keeps its own.
	if (width > 0 && height > 0)
		view.m_camera.m_aspect = float(width) / float(height);
	if (view.m_camera.m_flags & BT::kCameraAutoFov)
		view.m_camera.Update();
}

void ViewSet::ResetControllers()
{
	for (int32_t i = 0; i < 2; ++i) {
		SetController(nullptr, i);
		TView& view = m_views[i];
		for (BT::FrameController* c : {static_cast<BT::FrameController*>(&view.m_flying), static_cast<BT::FrameController*>(&view.m_max),
									   static_cast<BT::FrameController*>(&view.m_rts),
									   static_cast<BT::FrameController*>(&view.m_thirdPerson),
									   static_cast<BT::FrameController*>(&view.m_tactical)})
			c->Reset();
	}
}

const char* ViewSet::Persist(MOR::PersistWriteStream& stream)
{
	if (const char* error = stream.Write(m_viewCount))
		return error;
	if (const char* error = stream.Write(int32_t(2)))
		return error;
	for (TView& view : m_views) {
		if (const char* error = view.m_transform.PersistWrite(stream))
			return error;
		const ECameraKind kind = view.KindOf(view.m_controller);
		if (const char* error = stream.Write(int32_t(kind)))
			return error;
		if (view.m_controller)
			if (const char* error = view.m_controller->PersistRecord(stream))
				return error;
	}
	return nullptr;
}

const char* ViewSet::Unpersist(MOR::PersistReadStream& stream)
{
	int32_t count = 0, stored = 0;
	if (const char* error = stream.Read(count))
		return error;
	if (const char* error = stream.Read(stored))
		return error;
	{
		std::lock_guard<std::recursive_mutex> guard(g_CameraLock); // the frame reads the count under it
		m_viewCount = count <= 1 ? 1 : 2;
	}
	stored = std::min(stored, 2);
	for (int32_t i = 0; i < stored; ++i) {
		TView& view = m_views[i];
		MOR::Transform transform;
		int32_t kind = 0;
		if (const char* error = transform.PersistRead(stream))
			return error;
		if (const char* error = stream.Read(kind))
			return error;
		if (kind < 0 || kind > int32_t(ECameraKind::Tactical))
			return ErrBadCameraKind;
		if (!IsWithinReach(transform.m_translation))
			return MOR::kInvalidFormat;
		view.m_transform = transform;
		BT::FrameController* controller = view.ControllerOf(ECameraKind(kind));
		// Reading a record leaves its controller without a view: an active
		// one is deactivated first, so that activation below attaches it again.
		if (controller && controller == view.m_controller)
			SetController(nullptr, i);
		if (controller)
			if (const char* error = controller->UnpersistRecord(stream))
				return error;
		if (kind == int32_t(ECameraKind::Rts))
			MarkNotPlaced(view.m_transform);
		// Activation hands the previous controller's lock on; the saved lock
		// is the one the player left the game with, so it wins.
		const bool locked = controller && controller->IsLocked();
		SelectController(ECameraKind(kind), i);
		if (controller)
			locked ? controller->Lock() : controller->Unlock();
	}
	return nullptr;
}

void ViewSet::PrepareFrame(float timeStep)
{
	TakeRenderSceneParams(View(-1).m_sceneParams);
	// Scripts set the count and copy the cameras under the same lock.
	std::lock_guard<std::recursive_mutex> guard(g_CameraLock);
	for (int32_t i = 0; i < m_viewCount && i < 2; ++i) {
		TView& view = m_views[i];
		if (view.m_controller)
			view.m_controller->Update(timeStep);
		BT::TCamera& camera = view.m_camera;
		camera.m_transform = view.m_transform;
		if ((camera.m_flags & BT::kCameraPerspective) && camera.m_easeRemaining > 0)
			camera.m_easeElapsed += timeStep;
		// The projection takes the viewport's aspect from the first frame on,
		// not the one the last drawn frame left; the easing time gathered
		// here stays for the frame to spend.
		const float gathered = camera.m_easeElapsed;
		camera.m_easeElapsed = 0;
		UpdateAspect(i);
		camera.m_easeElapsed = gathered;
		camera.UpdateMatrices();
	}
}

void ViewSet::DestroyViews()
{
	for (int32_t i = 1; i >= 0; --i)
		SetController(nullptr, i);
}

} // namespace VEX
