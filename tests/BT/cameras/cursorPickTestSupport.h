// What the cursor-picking tests do in place of a frame.
#pragma once
#include "BT/cameras/btCursorPick.h"
#include "BT/frame/btRenderEngine.h"
#include "VEX/world/geViews.h"

namespace test {

// Places view 0 (metres) through its max camera, gives its camera and the
// frame's camera that placement, and refreshes the cursor record with the
// mouse at the pixel.
inline void PlaceViewAsAFrame(VEX::ViewSet& views, BT::RenderEngine& engine, const MOR::Pointf& eye,
	const MOR::Pointf& at, const MOR::Point& mouse)
{
	VEX::TView& view = views.m_views[0];
	view.m_max.ApplyLookAt(eye, at, 0);
	view.m_camera.m_transform = view.m_transform;
	view.m_camera.UpdateMatrices();
	engine.m_frameCamera = view.m_camera;
	BT::UpdateCursorPick(views, mouse);
}

} // namespace test
