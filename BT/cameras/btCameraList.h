// The cameras as the game side reads them: each camera's eye position and
// look direction (float metres) and which one is active. The views' cameras
// answer (app/appCameraList.cpp); tests install fakes. Reading changes no
// camera.
#pragma once
#include <cstdint>

#include "MOR/math/crPoint.h"

namespace BT {

struct CameraEye {
	MOR::Pointf eye;  // x NaN: the camera has not been placed
	MOR::Pointf look; // not normalised
};

class ICameraList {
public:
	virtual ~ICameraList() = default;
	virtual int32_t GetCount() = 0;
	// The index of the active camera, 0 .. count - 1.
	virtual int32_t GetActive() = 0;
	// False for an index outside the list.
	virtual bool GetCamera(int32_t index, CameraEye& out) = 0;
	// Projects a world point with the camera (TCamera::GameToScreen): true
	// and its screen position when it lies in front of the camera. A list
	// whose cameras cannot project yet has no point on screen.
	virtual bool GameToScreen(int32_t index, const MOR::Point& world, MOR::Point& screen)
	{
		(void)index, (void)world, (void)screen;
		return false;
	}
};

// Installing null puts back the empty list.
void SetCameraList(ICameraList* list);
ICameraList& CameraList();

} // namespace BT
