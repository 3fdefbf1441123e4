/*
 * Holds the camera list that the game side reads; while none is installed an empty one answers, so
 * callers need no null test.
 */
#include "BT/cameras/btCameraList.h"

namespace BT {

namespace {

class CNoCameras final : public ICameraList {
public:
	int32_t GetCount() override { return 0; }
	int32_t GetActive() override { return 0; }
	bool GetCamera(int32_t, CameraEye&) override { return false; }
};

CNoCameras s_noCameras;
constinit ICameraList* s_cameras = nullptr;

} // namespace

void SetCameraList(ICameraList* list) { s_cameras = list; }
ICameraList& CameraList() { return s_cameras ? *s_cameras : s_noCameras; }

} // namespace BT
