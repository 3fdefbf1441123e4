// The camera script tables on a view set of the test's own: switching and
// locking controllers, the placement's angles and axes, the field of view,
// the viewport and the argument errors.
#include <gtest/gtest.h>

#include <memory>
#include <numbers>
#include <utility>

#include "BT/cameras/luaCamera.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appRegistry.h"
#include "VEX/world/geViews.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

// Like the tactical fixture, this swaps its own view set into VEX::g_ViewSet for the length of a
// test, but starts with one view; tests that need a second one resize the set themselves.
class LuaCameraTest : public test::ScriptLibTest {
protected:
	static void SetUpTestSuite() { VEX::RegisterLuaModules(test::MainLuaState()); }
	void SetUp() override
	{
		m_views = std::make_unique<VEX::ViewSet>();
		m_views->SetCount(1);
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		// Activating a controller can take its lock state from this function, so it must exist
		// before a script switches cameras. Tests may replace it, and TearDown removes it.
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
		// The eye sits at the origin, so the look-at point and the forward direction are the same
		// numbers. The Max controller is selected first so that the camera getters read this
		// placement.
		cam.ApplyLookAt({0, 0, 0}, {fx, fy, fz}, 0);
	}

	std::unique_ptr<VEX::ViewSet> m_views;
	VEX::ViewSet* m_was = nullptr;
};

TEST_F(LuaCameraTest, ActivateSwitchesAndLocksTheViews)
{
	// The cases build on each other. Activate() gives both views the tactical camera, and a switch
	// to RTS keeps the lock. Activate(2) meets a view that already has a controller and must not
	// ask IsCameraLocked, hence the stub that raises an error. After Deactivate the views have no
	// controller, and the next Activate takes the lock from the script's answer.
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
	// Yaw is in minutes of arc: facing -x is 180 * 60 = 10800 and facing -y is -90 * 60 = -5400.
	// Pitch is in whole degrees, positive downwards and wrapped to 0..360, so looking up by 30
	// degrees (z = 0.5) reads 330. The tiny x in the downward case keeps a horizontal direction,
	// which an exactly vertical vector lacks.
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
	// Angles are minutes of arc with both bounds excluded, so 0 and 10800 are refused, and a
	// refused call leaves the earlier 5400 in place. The second argument 0 sets the value at once.
	// Viewport edges are millionths of the target; a right edge of 250000 left of the 500000
	// minimum is raised to it, giving an empty width instead of a negative one.
	RunCases({
		{"camera.SetFovX(5400, 0) check(camera.GetFovX() == 5400)", ""},
		{"check(select('#', camera.SetFovX('x')) == 1)", "BT::LuaCameraSetFovX: Expected number"},
		{"camera.SetFovX(-5, 0) check(camera.GetFovX() == 5400)", "BT::LuaCameraSetFovX: fov > 0 && fov < 180*60"},
		{"camera.SetFovX(10800, 0) check(camera.GetFovX() == 5400)", "BT::LuaCameraSetFovX: fov > 0 && fov < 180*60"},
		// Past 32 bits a value is refused whole, not wrapped into the range.
		{"camera.SetFovX(2^32 + 3600, 0) check(camera.GetFovX() == 5400)",
			"BT::LuaCameraSetFovX: fov > 0 && fov < 180*60"},
		{"camera.SetFovY(2^33 + 1800, 0) check(camera.GetFovX() == 5400)",
			"BT::LuaCameraSetFovY: fov > 0 && fov < 180*60"},
		{"camera.SetFovY(0, 0) check(camera.GetFovX() == 5400)", "BT::LuaCameraSetFovY: fov > 0 && fov < 180*60"},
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
	// Elements 0 and 2 are the left and right edges, equal after the collapsed box above.
	const float* v = m_views->m_views[0].m_viewport;
	EXPECT_EQ(v[0], v[2]);
}

TEST_F(LuaCameraTest, AnEasedFieldOfViewReachesItsTargetAsTheFramesAreBuilt)
{
	// The target size is global state, so it is saved here and put back at the end.
	const BT::RenderTargetSize savedSize = BT::MainRenderTargetSize();
	BT::SetMainRenderTargetSize(1920, 1080);
	m_views->m_views[0].m_transform.m_translation = {0, 0, 10};
	BT::RenderEngine engine;
	RunCases({{"camera.SetFovX(3600, 1000)", ""}});
	// 3600 minutes are 60 degrees, about 1.0472 radians, the unit m_fovX is kept in.
	const float target = float(3600 * std::numbers::pi / 10800);
	float previous = m_views->m_views[0].m_camera.m_fovX;
	// Four frames of a quarter second each: the field of view narrows every
	// frame and lands on the target with the last.
	for (int frame = 1; frame <= 4; ++frame) {
		// The views are prepared before the engine takes its frame camera from them; the other way
		// round the engine would see the previous frame's value. Four steps of 0.25 s make up the
		// 1000 ms of the script call.
		m_views->PrepareFrame(0.25f);
		engine.UpdateFrameCamera();
		const float now = engine.m_frameCamera.m_fovX;
		EXPECT_LT(now, previous) << frame;
		// The last frame is left out because there the value equals the target.
		if (frame < 4) {
			EXPECT_GT(now, target) << frame;
		}
		previous = now;
	}
	EXPECT_FLOAT_EQ(engine.m_frameCamera.m_fovX, target);
	EXPECT_FLOAT_EQ(engine.m_frameCamera.m_aspect, 1920.0f / 1080.0f);
	RunCases({{"check(camera.GetFovX() == 3600)", ""}});
	BT::SetMainRenderTargetSize(savedSize.width, savedSize.height);
}

TEST_F(LuaCameraTest, OffsetsActOnTheViewTheirNumberNames)
{
	m_views->SetCount(2);
	m_views->SelectController(VEX::ECameraKind::Rts, 0);
	m_views->SelectController(VEX::ECameraKind::ThirdPerson, 1);
	// Script view numbers start at 1, so 2 is m_views[1]. Number 3 names no view and falls back to
	// the current one, view 0. The fly camera case stands last because it takes view 0 away from
	// the RTS controller; under it GetRollOffset returns no value at all, not even nil.
	RunCases({
		{"camera.SetEyeOffset(point(0, 0, 700), 0, 2) check(camera.GetEyeOffset(2) == point(0, 0, 700))", ""},
		{"check(camera.GetEyeOffset(1) == point(0, 0, 0))", ""},
		{"camera.SetRollOffset(60, 0, 3) check(camera.GetRollOffset() == 60)", ""}, // beyond the views: the current one
		{"camera.SetLookAtOffset(1)", "Expected point"},
		{"camera.SetRollOffset()", "Invalid Number of Arguments"},
		{"cameraFly.Activate(1) check(select('#', camera.GetRollOffset(1)) == 0)", ""},
	});
	// The RTS controller keeps its offset although the fly camera now drives the view.
	EXPECT_EQ(m_views->m_views[0].m_rts.GetRollOffset(), 60);
	EXPECT_EQ(m_views->m_views[1].m_thirdPerson.GetEyeOffset(), (MOR::Point{0, 0, 700}));
}

// Each shared reader behind a script function that returns what it read.
TEST_F(LuaCameraTest, SharedReaders)
{
	// A lambda without captures converts to a lua_CFunction. When the reader fails, the function
	// returns nothing and the report is what the case checks.
	lua_register(L, "readIntView", [](lua_State* L) {
		int32_t value = 0;
		int32_t view = 0;
		if (!BT::LuaReadIntView(L, value, view))
			return 0;
		lua_pushinteger(L, value);
		lua_pushinteger(L, view);
		return 2;
	});
	lua_register(L, "readBoolBoolView", [](lua_State* L) {
		// Both flags start true, so a false seen by the script proves that the reader wrote it, as
		// it does for a missing or nil argument.
		bool a = true;
		bool b = true;
		int32_t view = 0;
		if (!BT::LuaReadBoolBoolView(L, a, b, view))
			return 0;
		lua_pushboolean(L, a);
		lua_pushboolean(L, b);
		lua_pushinteger(L, view);
		return 3;
	});
	lua_register(L, "readBoolView", [](lua_State* L) {
		bool a = true;
		int32_t view = 0;
		if (!BT::LuaReadBoolView(L, a, view))
			return 0;
		lua_pushboolean(L, a);
		lua_pushinteger(L, view);
		return 2;
	});
	lua_register(L, "readObjectView", [](lua_State* L) {
		VEX::GameObject* object = nullptr;
		int32_t view = 0;
		// The success flag itself is returned here, because the case expects a refusal.
		lua_pushboolean(L, BT::LuaReadObjectView(L, object, view));
		return 1;
	});
	// The view comes back as an index from 0: script number 2 gives 1, and a missing number gives
	// -1.
	RunCases({
		{"local v, i = readIntView(5) check(v == 5 and i == -1)", ""},
		{"local v, i = readIntView(5, 2) check(v == 5 and i == 1)", ""},
		{"readIntView()", "Invalid Number of Arguments"},
		{"readIntView('a')", "Expected number"},
		{"local a, b, i = readBoolBoolView(true) check(a and not b and i == -1)", ""},
		{"local a, b, i = readBoolBoolView(nil, true, 2) check(not a and b and i == 1)", ""},
		{"readBoolBoolView(1)", "Expected boolean or nil"},
		{"local a, i = readBoolView(true, 1) check(a and i == 0)", ""},
		{"readBoolView(true, 1, 2)", "Invalid Number of Arguments"},
		{"check(readObjectView(1) == false)", "Expected luaGameObject"},
	});
	test::RunIn(L, "readIntView, readBoolBoolView, readBoolView, readObjectView = nil");
}

} // namespace
