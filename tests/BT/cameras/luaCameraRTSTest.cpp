// The "cameraRTS" table on a view set of the test's own over a 600 m flat
// map: properties, placement through the camera's frame update, clamping and
// the argument errors.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "MOR/core/appRegistry.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geViews.h"
#include "tests/BT/cameras/cameraInputFake.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

class LuaCameraRTSTest : public test::ScriptLibTest {
protected:
	// Registered once for the suite, since all its tests share the main Lua state.
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		// 1001 points a side make 1000 cells of 600 mm, which gives the 600 m.
		m_realm.m_terrain->SetSize(1001, 1001, 0);
		// The globals point at members of this fixture, so TearDown has to clear them before the
		// members are destroyed.
		VEX::g_GameSession = &m_session;
		VEX::g_Realm = &m_realm;
		m_views->SetCount(1);
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		test::RunIn(L, "function IsCameraLocked() return false end");
	}
	void TearDown() override
	{
		// The views are destroyed first, while the view set, realm and session are all still
		// reachable through the globals.
		m_views->DestroyViews();
		VEX::g_ViewSet = m_was;
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		m_realm.m_terrain.reset();
		test::RunIn(L, "IsCameraLocked = nil");
	}
	// The RTS camera of view 0, active and looking at (300, 300) m.
	BT::RtsCam& ActiveCamera()
	{
		// The controller has to be active for its update to place the view. The look-at is written
		// after the switch, and one frame then turns it into a placement that scripts can read.
		m_views->SelectController(VEX::ECameraKind::Rts, 0);
		cam.m_lookAt.value = {300, 300, 0};
		cam.Update(0.01f);
		return cam;
	}

	test::FakeCameraInput input;
	VEX::Realm m_realm;
	VEX::GameSession m_session;
	std::unique_ptr<VEX::ViewSet> m_views = std::make_unique<VEX::ViewSet>();
	// Bound when the fixture is built, so m_views must be declared above it and keep the same set
	// for the whole test.
	BT::RtsCam& cam = m_views->m_views[0].m_rts;
	VEX::ViewSet* m_was = nullptr;
};

TEST_F(LuaCameraRTSTest, Properties)
{
	// Must read back as 100: the percentage is rounded, where cutting it off would give 99.
	cam.m_sensitivityHorizontal = 0.999f;
	cam.m_sensitivityVertical = 0.5f;
	cam.m_yawRestore = true;
	cam.m_bboxMax = {10, 10, 0};
	cam.m_zoomStep = 0.25f;
	// The cases run in order on one camera. Fields missing from the table do not all behave alike:
	// the sensitivities return to 100, the yaw switch to false and the box to 0, but the zoom step
	// keeps its 0.25. Easing names match in any case and read back in their listed spelling. Only
	// a real boolean sets the yaw switch, so 5 counts as false. View 7 of one falls back to the
	// first view.
	RunCases({
		{"local p = cameraRTS.GetProperties(1) check(p.SensitivityHorizontal == 100 and p.SensitivityVertical == 50)"
		 " check(p.BBox:maxx() == 10000 and p.ZoomEasing == 'Linear' and p.CameraYawRestore == true)",
			""},
		{"check(cameraRTS.SetProperties(1, 5) == false)", "BT::LuaCameraSetProperties: params.IsValid()"},
		{"cameraRTS.SetProperties(1, {})"
		 " local p = cameraRTS.GetProperties() check(p.SensitivityHorizontal == 100 and p.SensitivityVertical == 100)"
		 " check(p.CameraYawRestore == false and p.BBox:maxx() == 0 and p.ZoomStep == 0.25)",
			""},
		{"cameraRTS.SetProperties(1, {ZoomEasing = 'cubic OUT', MinPitch = 10, CameraYawRestore = 5,"
		 " BBox = box(1000, 2000, 3000, 4000)})"
		 " local p = cameraRTS.GetProperties() check(p.ZoomEasing == 'Cubic out' and p.MinPitch == 10)"
		 " check(p.CameraYawRestore == false and p.BBox:minx() == 1000 and p.BBox:maxy() == 4000)",
			""},
		{"cameraRTS.SetLockedZ(1) check(cameraRTS.GetLockedZ() == 0)", ""},
		{"cameraRTS.SetLockedZ(1, 2147483647) check(cameraRTS.GetLockedZ(7) == 2147483647)", ""},
		{"local a, b = cameraRTS.GetPitchInterval(1) check(a == 10 and b == 60)", ""},
	});
	// Scripts give the box in millimetres and the camera keeps metres, so 4000 becomes 4.
	EXPECT_FLOAT_EQ(cam.m_bboxMax.y, 4);
	EXPECT_EQ(cam.m_bboxMax.z, 0) << "a box without z stores 0";
}

TEST_F(LuaCameraRTSTest, PlacementThroughTheFrame)
{
	ActiveCamera();
	// A zoom without a time is applied at once and leaves nothing moving, while one with 500 ms
	// does. The check against 0.29 leaves room for float rounding.
	RunCases({
		{"cameraRTS.SetYaw(90, 0) cameraRTS.SetZoom(0.3) check(cameraRTS.GetZoom() > 0.29 and not cameraRTS.IsMoving())",
			""},
		{"cameraRTS.SetZoom(0.5, 500) check(cameraRTS.IsMoving())", ""},
	});
	// The getters below read a placed camera, so a frame has to run after the yaw was set.
	cam.Update(0.01f);
	// The yaw given as 90 reads back as -90, with the eye on the +x side of the look-at. An easing
	// name that does not exist raises no error, and the move still starts.
	RunCases({
		{"check(cameraRTS.GetYaw() == -90)", ""},
		{"local e, l = cameraRTS.GetPosLookAt() check(e:x() > l:x() and e:y() == l:y())", ""},
		{"local r, f = cameraRTS.GetRightUp() check(f:x() < -900 and r:y() ~= 0)", ""},
		{"cameraRTS.SetCamera(point(300000, 290000, 30000), point(300000, 300000, 0), 1000, 'InvalidName')"
		 " check(cameraRTS.IsMoving())",
			""},
		{"local v = cameraRTS.GetEasingSpeed() check(v:y() ~= 0)", ""},
		{"cameraRTS.SetCamera(point(1, 2))", "BT::LuaCameraSetPosLookAt: Invalid Number of Arguments"},
		{"cameraRTS.SetCamera(1, point(1, 2), nil, nil)", "BT::LuaCameraSetPosLookAt: Expected point"},
		{"cameraRTS.SetCamera(point(1, 2), point(1, 2), 'x')", "BT::LuaCameraSetPosLookAt: Expected number"},
		{"check(cameraRTS.PrepareUnlocking('x') == nil)", "BT::LuaCameraPrepareUnlocking: Expected number"},
		{"cameraRTS.GetPosLookAt('x')", "BT::LuaCameraGetPosLookAt: Expected number"},
	});

	// Scripts place nothing while another controller is active.
	m_views->SelectController(VEX::ECameraKind::Tactical, 0);
	const MOR::Pointf lookAt = cam.m_lookAt.value;
	// SetCamera is ignored without a report and the positions read as zero points, but
	// GetEasingSpeed does report the missing camera.
	RunCases({
		{"cameraRTS.SetCamera(point(1000, 0, 0), point(0, 0, 0))", ""},
		{"local e, l = cameraRTS.GetPosLookAt() check(e == point(0, 0, 0) and l == point(0, 0, 0))", ""},
		{"check(cameraRTS.GetEasingSpeed() == nil)", "BT::LuaCameraGetEasingSpeed: pCam"},
	});
	// Compared exactly, because nothing may have written to it.
	EXPECT_EQ(cam.m_lookAt.value, lookAt);
}

TEST_F(LuaCameraRTSTest, ClampingAndNormalising)
{
	ActiveCamera();
	cam.m_zoom.value = 0.5f; // a border of 95 m
	// The look-at is 10 m inside the border at x = 85.
	cam.m_lookAt.value = {85, 300, 2};
	cam.m_eye.value = {85, 320, 20};
	// Clamping moves the eye by the same amount as the look-at, which keeps the view direction:
	// from (10000, 5000) to (95000, 95000) is a shift of (85000, 90000), so the eye at (0, 5000)
	// goes to (85000, 95000). On the far side the limit is 600000 - 95000 = 505000. In a box 100 m
	// wide the two borders of 95 m cross, and the result is its middle, 150000. An eye straight
	// above the look-at is given a direction, towards +y.
	RunCases({
		{"cameraRTS.ClampCameraInMapBoundaries()"
		 " local e, l = cameraRTS.GetPosLookAt() check(l:x() == 95000 and e:x() == 95000 and e:y() == 320000)",
			""},
		{"local e, l = cameraRTS.ClampCameraInMapBoundaries(point(0, 5000), point(10000, 5000))"
		 " check(l == point(95000, 95000) and e == point(85000, 95000))",
			""},
		{"cameraRTS.ClampCameraInMapBoundaries(point(0, 0))",
			"BT::LuaRTSCameraClampInMapBoundaries: Invalid Number of Arguments"},
		{"check(cameraRTS.ClampLookat(point(700000, 1, 5)) == point(505000, 95000, 5))", ""},
		{"local e, l = cameraRTS.Normalize(point(300000, 300000, 50000), point(300000, 300000))"
		 " check(l:z() == nil and e:y() > 300000)",
			""},
		{"cameraRTS.SetBoundingBox(box(100000, 100000, 200000, 200000))"
		 " check(cameraRTS.GetBorder() == 95 and cameraRTS.ClampLookat(point(0, 0)) == point(150000, 150000))",
			""},
		{"check(cameraRTS.SetBoundingBox(1) == nil)", "BT::LuaRTSCameraSetBoundingBox: Expected box"},
	});
}

} // namespace
