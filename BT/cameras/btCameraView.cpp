/*
 * Reads the view direction from the active camera, falling back to straight down on no camera, a
 * NaN eye or a zero look vector.
 */
#include "BT/cameras/btCameraView.h"

#include <cmath>

#include "BT/cameras/btCameraList.h"
#include "MOR/math/crPointf.h"

namespace BT {

MOR::Point GetViewLookAt() { return {0, 0, 0}; }

MOR::Pointf GetViewForward()
{
	ICameraList& cameras = CameraList();
	CameraEye eye;
	if (cameras.GetCamera(cameras.GetActive(), eye) && !std::isnan(eye.eye.x)) {
		const MOR::Pointf forward = MOR::Normalize3f(eye.look);
		if (MOR::Len2(forward) > 0.0f)
			return forward;
	}
	return {0.0f, 0.0f, -1.0f};
}

} // namespace BT
