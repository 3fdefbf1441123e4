// The cameras of the game's views as the camera list: one camera per view in
// use, the default view's active. A camera looks along its transform's
// local z axis, the third row of its rotation.
#include <mutex>

#include "BT/cameras/btCameraList.h"
#include "VEX/world/geViews.h"

namespace {

class CViewCameras final : public BT::ICameraList {
public:
	int32_t GetCount() override { return VEX::g_ViewSet ? VEX::g_ViewSet->m_viewCount : 0; }
	int32_t GetActive() override
	{
		const int32_t count = GetCount();
		const int32_t active = VEX::g_ViewSet ? VEX::g_ViewSet->m_defaultView : 0;
		return active >= 0 && active < count ? active : 0;
	}
	bool GetCamera(int32_t index, BT::CameraEye& out) override
	{
		if (index < 0 || index >= GetCount())
			return false;
		std::lock_guard lock(VEX::g_CameraLock);
		const MOR::Transform& t = VEX::g_ViewSet->m_views[index].m_camera.m_transform;
		out.eye = t.m_translation;
		out.look = {t.m_rotation[2][0], t.m_rotation[2][1], t.m_rotation[2][2]};
		return true;
	}
	bool GameToScreen(int32_t index, const MOR::Point& world, MOR::Point& screen) override
	{
		if (index < 0 || index >= GetCount())
			return false;
		std::lock_guard lock(VEX::g_CameraLock);
		return VEX::g_ViewSet->m_views[index].m_camera.GameToScreen(world, screen, false);
	}
};

CViewCameras s_viewCameras;
const bool s_installed = (BT::SetCameraList(&s_viewCameras), true);

} // namespace
