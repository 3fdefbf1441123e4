// The "cameraTac" table on a view set of the test's own: zoom and floors in
// script units, the views GetPosLookAt reads, SetCamera's gate and precise
// form, and the argument reports.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "BT/cameras/btTacticalCam.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaCallback.h"
#include "VEX/world/geViews.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

// Each test runs against two views that belong to the fixture: SetUp points VEX::g_ViewSet at them
// and TearDown puts the earlier pointer back. The Lua state is shared, so globals that a test
// defines have to be cleared again.
class LuaCameraTacTest : public test::ScriptLibTest {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		m_views = std::make_unique<VEX::ViewSet>();
		m_views->SetCount(2);
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		test::RunIn(L, "function IsCameraLocked() return false end function Msg() end function OnSetOverview() end");
	}
	void TearDown() override
	{
		// The views go while g_ViewSet still points at their set. Queued Lua calls are flushed
		// before the stubs are cleared, so a late Msg or OnSetOverview still finds its function.
		m_views->DestroyViews();
		VEX::g_ViewSet = m_was;
		VEX::FlushQueuedLuaCalls(L);
		test::RunIn(L, "IsCameraLocked, Msg, OnSetOverview = nil");
	}

	std::unique_ptr<VEX::ViewSet> m_views;
	// Borrowed, unlike m_views; may be null.
	VEX::ViewSet* m_was = nullptr;
};

TEST_F(LuaCameraTacTest, ZoomFloorsAndFlagsInScriptUnits)
{
	// The cases run in order on one view set. Zoom is held to 200..2000, and SetZoom(1000, 50)
	// still reads the 2000 left by the case before it, because a zoom given a time does not jump.
	RunCases({
		{"cameraTac.SetZoom(1500) check(cameraTac.GetZoom() == 1500)", ""},
		{"cameraTac.SetZoom(100) check(cameraTac.GetZoom() == 200)", ""},
		{"cameraTac.SetZoom(5000) check(cameraTac.GetZoom() == 2000)", ""},
		{"cameraTac.SetZoom(1000, 50) check(cameraTac.GetZoom() == 2000)", ""},
		{"cameraTac.SetFloor(2) check(cameraTac.GetFloor() == 2) cameraTac.SetFloor() check(cameraTac.GetFloor() == 0)",
		 ""},
		{"cameraTac.SetFixedLookat(1) check(cameraTac.GetFixedLookat() == true)", ""},
		{"cameraTac.SetForceMaxZoom(true) check(cameraTac.GetForceMaxZoom())", ""},
		{"check(cameraTac.GetLockedMovement() == false and cameraTac.IsInputMovingCamera() == false)", ""},
		{"cameraTac.SetOverview(true) check(cameraTac.GetIsInOverview()) cameraTac.SetOverview(nil, nil)", ""},
		{"check(cameraTac.GetCameraPosClamp(point(0, -5000, 10000), point(0, 0, 0)) == 0)", ""},
		{"check(cameraTac.GetFollowTarget() == nil) cameraTac.SetFollowTarget(false)", ""},
		{"cameraTac.SetLookAtAngle(1, 2)", "BT::l_TacCamSetLookAtAngle: Invalid Number of Arguments"},
		{"cameraTac.SetZoom('x')", "BT::l_TacCamSetZoom: Expected number"},
		{"cameraTac.SetCamera(point(0, 0, 0), 5)", "BT::LuaCameraSetPosLookAt: Expected point"},
		{"cameraTac.SetCamera(point(0, 0, 0), point(1, 1, 1), 10, {})",
		 "BT::LuaCameraSetPosLookAt: Integer or string easing expected"},
		{"cameraTac.SetOverview(1)", "BT::l_TacCamSetOverview: Expected boolean or nil"},
		{"cameraTac.SetFollowTarget({})", "BT::l_TacCamSetFollowTarget: Expected luaGameObject"},
		{"cameraTac.SetForceMaxZoom()", "BT::l_TacCamSetForceMaxZoom: Invalid Number of Arguments"},
	});
	EXPECT_TRUE(m_views->View(-1).m_tactical.m_fixedLookat);
	m_views->View(-1).m_tactical.m_fixedLookat = false;
}

TEST_F(LuaCameraTacTest, SetCameraActsOnlyOnTheActiveTacticalCameraAndPreciseScalesTheUnits)
{
	BT::TacticalCam& cam = m_views->m_views[0].m_tactical;
	// With the Max controller selected the call raises no report but must leave the tactical
	// camera at its initial position.
	m_views->SelectController(VEX::ECameraKind::Max, 0);
	RunCases({{"cameraTac.SetCamera(point(1000, -4000, 9000), point(1000, 1000, 0))", ""}});
	EXPECT_EQ(cam.m_pos.x, 0) << "another controller drives the view";

	m_views->SelectController(VEX::ECameraKind::Tactical, 0);
	// a and b are globals on purpose: the next script runs as its own chunk and compares against
	// them, which locals would not survive.
	RunCases({{"cameraTac.SetCamera(point(1000, -4000, 9000), point(1000, 1000, 0)) "
			   "a, b = cameraTac.GetPosLookAt()",
			   ""}});
	const MOR::Pointf pos = cam.m_pos, lookAt = cam.m_lookAt;
	// Precise coordinates are thousandths of a script unit, so 1000000 here is the 1000 of the
	// call above.
	RunCases({{"cameraTac.SetCameraPrecise(point(1000000, -4000000, 9000000), point(1000000, 1000000, 0)) "
			   "local c, d = cameraTac.GetPosLookAt() check(a == c and b == d)",
			   ""}});
	EXPECT_EQ(cam.m_pos.y, pos.y);
	EXPECT_EQ(cam.m_lookAt.z, lookAt.z);
	EXPECT_FLOAT_EQ(cam.m_lookAt.z, 0) << "floor 0 on ground 0";
	test::RunIn(L, "a, b = nil");
}

TEST_F(LuaCameraTacTest, GetPosLookAtReadsTheFirstViewForZeroAndOne)
{
	for (int i = 0; i < 2; ++i) {
		m_views->SelectController(VEX::ECameraKind::Tactical, i);
		// Positions are in metres: 1 and 2 read back as 1000 and 2000 in script units, which tells
		// the two views apart.
		m_views->m_views[i].m_tactical.m_pos = {float(i + 1), 0, 0};
	}
	// The default view is the second, so a missing, too large or negative number shows up as 2000,
	// while 0 and 1 give 1000.
	m_views->m_defaultView = 1;
	RunCases({
		{"check(cameraTac.GetPosLookAt(0) == point(1000, 0, 0))", ""},
		{"check(cameraTac.GetPosLookAt(1) == point(1000, 0, 0))", ""},
		{"check(cameraTac.GetPosLookAt(2) == point(2000, 0, 0))", ""},
		{"check(cameraTac.GetPosLookAt() == point(2000, 0, 0))", ""},
		{"check(cameraTac.GetPosLookAt(7) == point(2000, 0, 0))", ""},
		{"check(cameraTac.GetPosLookAt(-1) == point(2000, 0, 0))", ""},
	});
	m_views->m_defaultView = 0;
	m_views->SelectController(VEX::ECameraKind::Max, 0);
	// View 0 was placed at x = 1 above, yet under another controller both returned points are
	// zero.
	RunCases({{"local a, b = cameraTac.GetPosLookAt(1) check(a == point(0, 0, 0) and b == point(0, 0, 0))", ""}});
}

} // namespace
