// The camera script tables on a view set of the test's own: switching and
// locking controllers, the placement's angles and axes, the field of view,
// the viewport and the argument errors.
#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "app/appGame.h"
#include "app/appRegistry.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

class LuaCameraTest : public test::ScriptLibTest {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		m_views = std::make_unique<VEX::ViewSet>();
		m_views->SetCount(1);
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		test::RunIn(L, "function IsCameraLocked() return false end");
	}
	void TearDown() override
	{
		m_views->DestroyViews();
		VEX::g_ViewSet = m_was;
		test::RunIn(L, "IsCameraLocked = nil");
	}

	// Places view 0 looking along forward (a unit vector).
	void Look(float fx, float fy, float fz)
	{
		BT::CameraControllerBase& cam = m_views->m_views[0].m_max;
		m_views->SelectController(VEX::ECameraKind::Max, 0);
		cam.ApplyLookAt({0, 0, 0}, {fx, fy, fz}, 0);
	}

	std::unique_ptr<VEX::ViewSet> m_views;
	VEX::ViewSet* m_was = nullptr;
};

TEST_F(LuaCameraTest, ActivateSwitchesAndLocksTheViews)
{
	RunCases({
		{"camera.SetViewCount(2) check(camera.GetViewCount() == 2)", ""},
		{"cameraTac.Activate() check(cameraTac.IsActive()) camera.Lock() check(camera.IsLocked())", ""},
		{"cameraRTS.Activate(1) check(camera.IsLocked() and cameraRTS.IsActive() and not cameraTac.IsActive())", ""},
		{"camera.Unlock() check(not camera.IsLocked())", ""},
		{"IsCameraLocked = function() error('not called') end cameraTac.Activate(2) IsCameraLocked = function() end", ""},
		{"camera.Deactivate() check(not camera.IsLocked(1) and not cameraRTS.IsActive())", ""},
		{"IsCameraLocked = function() return true end cameraMax.Activate() check(camera.IsLocked(1))", ""},
		{"camera.SetViewCount()", "BT::LuaCameraSetViewCount: Invalid Number of Arguments"},
		{"check(camera.IsPointInView(10, point(0, 0)) == false)", "BT::LuaIsPointInView: VEX::GetGameTerrain()"},
	});
	EXPECT_EQ(m_views->GetControllerKind(1), VEX::ECameraKind::Max) << "Activate() takes every view";
}

TEST_F(LuaCameraTest, AnglesAndAxesOfThePlacement)
{
	struct Case {
		float f[3];
		const char* code;
	} cases[] = {
		{{-1, 0, 0}, "check(camera.GetYaw() == 10800)"},
		{{0, -1, 0}, "check(camera.GetYaw() == -5400)"},
		{{0.0001f, 0, -1}, "check(camera.GetPitch() == 90)"},
		{{0.8660254f, 0, 0.5f}, "check(camera.GetPitch() == 330)"},
		{{0.7071f, 0, -0.7071f},
			"local r, u = camera.GetRight(), camera.GetUp() check(r ~= u and u:z() > 0)"
			" check(camera.GetPos() == camera.GetEye())"},
	};
	for (const Case& c : cases) {
		Look(c.f[0], c.f[1], c.f[2]);
		RunCases({{c.code, ""}});
	}
}

TEST_F(LuaCameraTest, FieldOfViewAndViewport)
{
	RunCases({
		{"camera.SetFovX(5400, 0) check(camera.GetFovX() == 5400)", ""},
		{"check(select('#', camera.SetFovX('x')) == 1)", "BT::LuaCameraSetFovX: Expected number"},
		{"camera.SetViewport(box(500000, 0, 250000, 1000000))"
		 " local b = camera.GetViewport() check(b:minx() == 500000 and b:maxx() == 500000 and b:maxy() == 1000000)",
			""},
		{"camera.SetViewport(1)", "Expected box"},
		{"check(camera.GetAspect(1000) == 1000) check(camera.GetAspect(1000, true) == 1000)", ""},
		{"camera.SetAutoFovX(1, 0, 5400, 16, 0, 6000, 16, 9)", ""},
	});
	const BT::TCamera& camera = m_views->m_views[0].m_camera;
	EXPECT_EQ(camera.m_autoMinAspect, 0) << "a zero height switches the lower limit off";
	EXPECT_EQ(camera.m_autoMaxAspect, 16.0f / 9.0f);
	const float* v = m_views->m_views[0].m_viewport;
	EXPECT_EQ(v[0], v[2]);
}

} // namespace
