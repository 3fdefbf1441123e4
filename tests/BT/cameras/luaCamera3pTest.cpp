// The "camera3p" table on a view set of the test's own: zoom, pan and the
// timed values in script units, the rotation binding's forms, the default
// pitch, the default view, the switches and the argument reports.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "BT/cameras/btThirdPersonCam.h"
#include "BT/cameras/cameraInputFake.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaCallback.h"
#include "VEX/world/geViews.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

class LuaCamera3pTest : public test::ScriptLibTest {
protected:
	// The script tables are registered once for the whole suite, in the Lua state that its tests
	// share.
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		m_views = std::make_unique<VEX::ViewSet>();
		// Two views let the tests show that a call for one leaves the other alone.
		m_views->SetCount(2);
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		// A script function with this name is defined for the test and always answers that the
		// camera is not locked; TearDown removes it from the shared state.
		test::RunIn(L, "function IsCameraLocked() return false end");
	}
	void TearDown() override
	{
		// The views go while the global still points at them. Each camera is then set back to its
		// defaults, and the earlier set returns before this one is freed.
		m_views->DestroyViews();
		for (VEX::TView& view : m_views->m_views)
			view.m_thirdPerson.SetDefaults();
		VEX::g_ViewSet = m_was;
		test::RunIn(L, "IsCameraLocked = nil");
	}

	// Counts from 0, while scripts count views from 1: view 2 in a script is Cam(1).
	BT::ThirdPersonCam& Cam(int i = 0) { return m_views->m_views[i].m_thirdPerson; }

	std::unique_ptr<VEX::ViewSet> m_views;
	VEX::ViewSet* m_was = nullptr;
	test::FakeCameraInput m_input;
};

TEST_F(LuaCamera3pTest, ZoomPanAndTheTimedValuesInScriptUnits)
{
	// Each case pairs a script with the report it must produce, empty for none, and the cases run
	// in order on the same cameras. A script's zoom is a percentage kept as hundredths, so 50 is
	// stored as 5000, and negative values stop at 0. With no object attached, GetFollowPos returns
	// no value at all rather than nil.
	RunCases({
		{"camera3p.SetZoom(50) check(camera3p.GetZoom() == 50) "
		 "local z, t = camera3p.GetZoomTarget() check(z == 50 and t == 0)",
		 ""},
		{"camera3p.SetZoom(100) camera3p.SetZoom(50, 1000) "
		 "local z, t = camera3p.GetZoomTarget() check(z == 50 and t == 1000)",
		 ""},
		{"camera3p.SetZoom(-100) check(camera3p.GetZoom() == 0) camera3p.SetZoom(50, 1000)", ""},
		{"camera3p.SetPan(point(100, 200)) check(camera3p.GetPan() == point(100, 200, 0))", ""},
		{"camera3p.SetRoll(90) check(camera3p.GetRoll() == 90)", ""},
		{"camera3p.SetEye(point(1, 2, 3)) check(camera3p.GetEye() == point(1, 2, 3))", ""},
		{"camera3p.SetLookAt(point(4, 5, 6)) check(camera3p.GetLookAt() == point(4, 5, 6))", ""},
		{"check(camera3p.DistanceAtPitch(0) == 2590)", ""},
		{"check(select('#', camera3p.GetFollowPos()) == 0)", ""},
		{"camera3p.SetZoom('x')", "Expected number"},
		{"camera3p.SetEye(5)", "Expected point"},
		{"camera3p.GetZoom(1, 2)", "Invalid Number of Arguments"},
	});
	// The last accepted call asked for 50; the later call with a string left the zoom alone. The
	// second view keeps its full 10000.
	EXPECT_EQ(Cam().m_zoom.to, 5000);
	EXPECT_EQ(Cam(1).m_zoom.to, 10000);

	// A locked look-at starts from the published one and takes over.
	RunCases({{"camera3p.SetLockedLookAt(point(4000, 5, 6), 0, 2)", ""}});
	EXPECT_EQ(Cam(1).m_lockedLookAtActive, 1);
	EXPECT_EQ(Cam(1).m_lockedLookAt.to, (MOR::Point{4000, 5, 6}));
	RunCases({{"camera3p.ClearLockedLookAt(2)", ""}});
	EXPECT_EQ(Cam(1).m_lockedLookAtActive, 0);
}

TEST_F(LuaCamera3pTest, TheRotationBindingsForms)
{
	// Mode 0 is no binding, 1 follows the object and 2 is the inverse. An unknown string counts as
	// no binding. The rows build on each other: the last two report an error and expect the 1 that
	// the row before them set.
	const struct {
		const char* code;
		uint8_t mode;
		const char* report;
	} cases[] = {
		{"camera3p.BindToObjRotation('inverse')", 2, ""},
		{"camera3p.BindToObjRotation(true)", 1, ""},
		{"camera3p.BindToObjRotation(true, true)", 2, ""},
		{"camera3p.BindToObjRotation()", 0, ""},
		{"camera3p.BindToObjRotation('bind', -1)", 1, ""},
		{"camera3p.BindToObjRotation('other', nil)", 0, ""},
		{"camera3p.BindToObjRotation(true, false, 1)", 1, ""},
		{"camera3p.BindToObjRotation('bind', 0)", 1, "BT::l_BindToObjRotation: view == -1 || view > 0"},
		{"camera3p.BindToObjRotation(5)", 1, "BT::l_BindToObjRotation: Expected boolean or nil"},
	};
	for (const auto& c : cases) {
		RunCases({{c.code, c.report}});
		EXPECT_EQ(Cam().m_bindToObjRotation, c.mode) << c.code;
	}
}

TEST_F(LuaCamera3pTest, TheDefaultPitchAtOnceOrBySwinging)
{
	RunCases({{"camera3p.OverrideDefaultPitch(1200, true)", ""}});
	// The second argument moves the pitch at once, so no swing is left to run.
	EXPECT_EQ(Cam().m_pitch, 1200);
	EXPECT_EQ(Cam().m_resetPitch, 0);
	RunCases({{"camera3p.OverrideDefaultPitch(1500)", ""}});
	// Only the request is recorded; no frame runs in this test, so the pitch itself has not moved
	// yet.
	EXPECT_EQ(Cam().m_pitch, 1200);
	EXPECT_EQ(Cam().m_resetPitch, 1);
	RunCases({{"camera3p.OverrideDefaultPitch(1500)", ""}});
	EXPECT_EQ(Cam().m_resetPitch, 0) << "an unchanged default ends the swing";
	RunCases({{"camera3p.OverrideDefaultPitch(true)", ""}});
	// Passing true leaves the override as it was.
	EXPECT_EQ(Cam().m_defaultPitchOverride, 1500);
	RunCases({{"camera3p.OverrideDefaultPitch(nil)", ""}});
	// Passing nil removes the override, and the pitch then has to swing back to the built-in
	// default.
	EXPECT_EQ(Cam().m_defaultPitchOverride, BT::kNoPitchOverride);
	EXPECT_EQ(Cam().m_resetPitch, 1);
	RunCases({{"camera3p.OverrideDefaultPitch(false, true)", ""}});
	// False removes the override as nil does, and with the second argument the pitch is at once
	// the default of 720.
	EXPECT_EQ(Cam().m_pitch, 720);
	RunCases({{"camera3p.OverrideDefaultPitch('x')", "Expected boolean or nil"}});
}

TEST_F(LuaCamera3pTest, TheDefaultViewAndViewsAboveTheCount)
{
	RunCases({
		{"camera3p.SetDefaultView(5)", ""},
		{"check(select('#', camera3p.SetDefaultView()) == 1)", "BT::l_SetDefaultView: Invalid Number of Arguments"},
	});
	// With two views, 5 is held to the last index, 1. The failed call in the second case still
	// returned one value and did not change this.
	EXPECT_EQ(m_views->m_defaultView, 1);
	RunCases({{"camera3p.SetDefaultView(0)", ""}});
	EXPECT_EQ(m_views->m_defaultView, 0);

	// Lowering the count leaves the second camera's object in place, so it can still be checked
	// for stray writes.
	m_views->SetCount(1);
	RunCases({{"camera3p.SetZoom(20, 0, 2)", ""}});
	EXPECT_EQ(Cam().m_zoom.to, 2000) << "view 2 of one is the default view";
	EXPECT_EQ(Cam(1).m_zoom.to, 10000);
}

TEST_F(LuaCamera3pTest, SwitchesPadsAndTheReportsOfTheNamedFunctions)
{
	// Nil switches off like false, while a number is refused. Unknown text for DetachObjects gives
	// no report.
	RunCases({
		{"camera3p.EnableFollow(false) camera3p.EnableCollisionAdjust(nil) camera3p.EnableExtrapolation(false)", ""},
		{"camera3p.EnableController(3) camera3p.EnableController(33) camera3p.DisableController(1)", ""},
		{"camera3p.SetAutoRotate(1.5)", ""},
		{"camera3p.EnableMouseControl(true)", ""},
		{"camera3p.Reset('x')", "BT::l_Reset: Expected number"},
		{"check(camera3p.AlignBehindCharacter() == false)", "BT::l_AlignBehindCharacter: Invalid Number of Arguments"},
		{"camera3p.AttachObject({})", "Expected luaGameObject"},
		{"camera3p.EnableFollow(1)", "Expected boolean or nil"},
		{"camera3p.DetachObjects('bad')", ""},
	});
	EXPECT_EQ(Cam().m_followEnabled, 0);
	EXPECT_EQ(Cam().m_collisionAdjust, 0);
	EXPECT_EQ(Cam().m_extrapolation, 0);
	// Controllers count from 0, so number 3 is 1 << 3 = 8. After DisableController(1) nothing else
	// is left in the mask.
	EXPECT_EQ(Cam().m_controllerMask, 8u);
	EXPECT_FLOAT_EQ(Cam().m_autoRotateSpeed, 1.5f);
	EXPECT_EQ(Cam().m_mouseControl, 1);
	// Mouse control also puts the window into its delta mode, which is where the gathered movement
	// comes from.
	EXPECT_TRUE(m_input.deltaMode);

	RunCases({{"camera3p.Reset()", ""}});
	EXPECT_EQ(Cam().m_followEnabled, 1);
	EXPECT_EQ(Cam().m_controllerMask, 0u);
}

} // namespace
