// The max camera on a fake window and keys over a flat 96 m x 48 m map: the
// height factor of its moves, the box it stays in, orbiting, eased moves,
// framing the selection, the "cameraMax" table and the record.
#include "BT/cameras/btCameraMax.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>

#include "MOR/streams/crBlock.h"
#include "VEX/script/luaCallback.h"
#include "VEX/world/geViews.h"
#include "MOR/core/appRegistry.h"
#include "tests/BT/cameras/cameraInputFake.h"
#include "tests/VEX/world/walkableTestSupport.h"
#include "testSupport.h"

namespace {

// Handlers take their input through the fake devices, and a result of 0 means the event was taken,
// 1 that it was passed on. Scripts and camera code reach the views through a global pointer, so
// the fixture swaps its own set in and restores the old one.
class MaxCameraTest : public test::WalkableWorldTest {
protected:
	void SetUp() override
	{
		WalkableWorldTest::SetUp();
		m_views->SetCount(2);
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		m_views->SelectController(VEX::ECameraKind::Max, 0);
		Place({20, 20, 30}, {20, 30, 30}); // level, looking along +y
		// The wheel count is a global, so a notch left over from one test would move the camera of
		// the next.
		BT::g_maxCamWheel = 0;
	}
	void TearDown() override
	{
		m_views->DestroyViews();
		VEX::g_ViewSet = m_was;
		BT::g_maxCamWheel = 0;
		WalkableWorldTest::TearDown();
	}
	void Place(MOR::Pointf eye, MOR::Pointf lookAt) { cam.LookAtWithOffsetsF(eye, lookAt, 0); }
	MOR::Pointf Eye() const { return view.m_transform.m_translation; }
	MOR::Pointf Forward() const
	{
		// Row 2 of the rotation is the view direction.
		const float* f = view.m_transform.m_rotation[2];
		return {f[0], f[1], f[2]};
	}
	// One wheel notch forward; how far the eye moved.
	float Notch()
	{
		// OnMouse just adds to the wheel count; the eye moves in the Update that follows, so both
		// calls are needed to measure a step.
		const MOR::Pointf before = Eye();
		MOR::Terminal::TMouseEvent event{};
		event.kind = MOR::Terminal::Wheel;
		event.wheel = 120;
		EXPECT_EQ(cam.OnMouse(event), 0);
		cam.Update(0.01f);
		return std::sqrt(MOR::Len2(Eye() - before));
	}

	test::FakeCameraInput input;
	std::unique_ptr<VEX::ViewSet> m_views = std::make_unique<VEX::ViewSet>();
	// These references point into m_views, so m_views has to stay declared above them: members are
	// initialised in order of declaration.
	VEX::TView& view = m_views->m_views[0];
	BT::MaxCam& cam = view.m_max;
	VEX::ViewSet* m_was = nullptr;
};

TEST_F(MaxCameraTest, MovesGrowWithHeightOrShrinkNearTheSelection)
{
	// At 30 m the step is 10 x 30000 / 131071, about 2.29 m. At 5 m the same formula would give
	// 0.38 m, but the test expects 1 m, the lower limit. Control multiplies that by five.
	EXPECT_NEAR(Notch(), 10 * 30000.0f / 131071, 1e-4f);
	Place({20, 20, 5}, {20, 30, 5});
	EXPECT_NEAR(Notch(), 1, 1e-4f);
	input.keys = {BT::kCameraKeyLeftControl};
	EXPECT_NEAR(Notch(), 5, 1e-4f);
	input.keys.clear();

	// A selection of radius 10 m: the horizontal distance to its centre.
	for (const auto& [distance, factor] : {std::pair{5.0f, 0.5f}, std::pair{50.0f, 1.0f}, std::pair{1.0f, 0.2f}}) {
		// Each notch moves the eye, so it is put back before the next distance is tried. The
		// factor is distance over radius held between 0.2 and 1: 5 / 10 gives 0.5, 50 / 10 is cut
		// to 1, and 1 / 10 is raised to 0.2.
		Place({20, 20, 5}, {20, 30, 5});
		const float sphere[4] = {20 + distance, 20, 0, 10};
		std::copy(sphere, sphere + 4, m_views->m_selectionSphere);
		EXPECT_NEAR(Notch(), factor, 1e-4f) << distance;
	}
}

TEST_F(MaxCameraTest, TheBoxAroundTheMapHoldsTheEye)
{
	Place({20, 20, 1200}, {20, 30, 1210}); // 100 m above the bound, looking up
	const MOR::Pointf high = Eye();
	Notch();
	EXPECT_EQ(Eye(), high) << "no higher";
	// An eye already outside the box may still move back towards it; otherwise it would be stuck
	// there.
	Place({20, 20, 1200}, {20, 30, 1190});
	Notch();
	EXPECT_LT(Eye().z, 1200);
}

TEST_F(MaxCameraTest, OrbitingNeverTipsOverTheVertical)
{
	Place({20, 20, 30}, {20, 21, 20}); // steeply down
	const MOR::Pointf forward = Forward();
	input.buttons = BT::kCameraMouseMiddle;
	input.keys = {BT::kCameraKeyAlt};
	input.delta = {0, 400, 0}; // 1.5 radians of pitch: past the vertical
	cam.Update(0.01f);
	// The whole pitch step is refused rather than cut at the vertical, so the direction stays as
	// it was.
	EXPECT_NEAR(Forward().y, forward.y, 1e-5f);
	EXPECT_NEAR(Forward().z, forward.z, 1e-5f);
	input.delta = {250, 0, 0}; // half a half-width: one radian about the eye
	cam.Update(0.01f);
	// A turn of one radian about the z axis takes (0, y) to (-y sin 1, y cos 1) and leaves z
	// alone.
	EXPECT_NEAR(Forward().x, -forward.y * std::sin(1.0f), 1e-4f);
	EXPECT_NEAR(Forward().y, forward.y * std::cos(1.0f), 1e-4f);
	EXPECT_NEAR(Forward().z, forward.z, 1e-4f);
	EXPECT_NEAR(Eye().x, 20, 1e-4f) << "the eye itself is the pivot";
}

TEST_F(MaxCameraTest, AnEasedMoveEndsOnTimeWithTheLastStepCut)
{
	// MoveTo takes world units, 1000 to the metre, while Eye() is in metres. Six steps of 0.3 s
	// make 1.8 of the 2 seconds; the seventh would reach 2.1 and is cut to land exactly on the
	// target.
	cam.MoveTo({40000, 20000, 30000}, {40000, 30000, 30000}, 2, false, 0);
	for (int i = 0; i < 6; ++i)
		cam.Update(0.3f);
	EXPECT_LT(Eye().x, 40);
	cam.Update(0.3f);
	EXPECT_NEAR(Eye().x, 40, 1e-4f);
	EXPECT_EQ(cam.m_moveRemaining, 0);
	cam.MoveTo({10000, 20000, 30000}, {10000, 30000, 30000}, 0, false, 0);
	EXPECT_NEAR(Eye().x, 10, 1e-4f) << "0 seconds: at once";
}

TEST_F(MaxCameraTest, ZFramesTheSelection)
{
	// Calls that earlier tests queued for the scripts go to a sink first.
	lua_State* L = test::MainLuaState();
	test::RunIn(L, "function Msg() end");
	VEX::FlushQueuedLuaCalls(L);
	MOR::Terminal::TKeyboardEvent z{};
	z.kind = MOR::Terminal::KeyDown;
	z.vkey = 90;
	EXPECT_EQ(cam.OnKeyboard(z), 1) << "nothing selected: passed on";
	const float sphere[4] = {30, 40, 0, 5};
	std::copy(sphere, sphere + 4, m_views->m_selectionSphere);
	EXPECT_EQ(cam.OnKeyboard(z), 0);
	// The sphere's centre is at y = 40 with radius 5, and the view runs along +y, so the eye
	// belongs at 40 - 2 x 5 = 30. The key handler stores that place and the next Update applies
	// it.
	EXPECT_NEAR(cam.m_pendingEye.y, 30, 1e-4f) << "two radii back along the view";
	cam.Update(0.01f);
	EXPECT_NEAR(Eye().x, 30, 1e-4f);
	EXPECT_EQ(cam.m_pendingEye.x, BT::MaxCam::kNoPendingEye);

	// The message is still queued at this point, so a Msg that records it can be installed before
	// the flush runs it.
	test::RunIn(L, "messages = '' function Msg(m) messages = messages .. m end");
	VEX::FlushQueuedLuaCalls(L);
	lua_getglobal(L, "messages");
	EXPECT_STREQ(lua_tostring(L, -1), "MaxCamCenteredOnSelection");
	lua_pop(L, 1);
	// The Lua state is shared with other tests, so the globals are removed again.
	test::RunIn(L, "messages, Msg = nil");
}

TEST_F(MaxCameraTest, ScriptTable)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	const auto run = [L](const char* code) { EXPECT_EQ(test::RunIn(L, code), "") << code; };
	run("cameraMax.SetCameraEx(3, point(0, 0, 0), point(1000, 0, 0))");
	EXPECT_EQ(Eye(), (MOR::Pointf{20, 20, 30}));
	// The precise form counts a million to the metre, so 1000000 is 1 m.
	run("cameraMax.SetCameraPrecise(point(1000000, 0, 0), point(1000000, 5000000, 0))");
	EXPECT_NEAR(Eye().x, 1, 1e-5f);
	// The look-at read back lies 5 m ahead of the eye, although it was set 10 m ahead: the
	// direction survives, the distance does not.
	run("cameraMax.SetCamera(point(10000, 20000, 30000), point(10000, 30000, 30000))"
		" local e, l = cameraMax.GetPosLookAt() assert(e == point(10000, 20000, 30000) and l == point(10000, 25000, 30000))");
	{
		test::LogCapture log;
		// Equal points give no direction to look in, so the call is logged and the earlier
		// placement stays.
		run("cameraMax.SetCamera(point(7, 7, 7), point(7, 7, 7))"
			" local e = cameraMax.GetPosLookAt() assert(e == point(10000, 20000, 30000))");
		EXPECT_NE(log.TakeLines().find("BT::LuaCameraSetPosLookAt: eye != lookAt"), std::string::npos);
	}
	run("cameraMax.SetCameraViewAt(point(10000, 40000, 30000), 10000)");
	cam.Update(0.01f);
	EXPECT_NEAR(Eye().y, 30, 1e-4f);
	run("cameraMax.SetAnimObj(nil)");
	EXPECT_FALSE(cam.m_animObject);
	m_views->SelectController(VEX::ECameraKind::Tactical, 0);
	run("local e, l = cameraMax.GetPosLookAt() assert(e == point(0, 0, 0) and l == point(0, 0, 0))");
}

TEST_F(MaxCameraTest, RidingAnObjectReplacesTheNormalUpdate)
{
	cam.m_animObject = VEX::HandleRegistry::Instance().Acquire(Put({30000, 30000, 0}));
	EXPECT_EQ(Notch(), 0) << "an object that is not drawn: nothing moves, the wheel waits";
	// With the handle cleared, the notch that waited during the ride is applied by the next plain
	// Update.
	cam.m_animObject = VEX::ObjectHandle();
	const MOR::Pointf before = Eye();
	cam.Update(0.01f);
	EXPECT_GT(Eye().y, before.y);
}

TEST_F(MaxCameraTest, LockedOrInactiveTheInputWaits)
{
	cam.Lock();
	MOR::Terminal::TMouseEvent wheel{};
	wheel.kind = MOR::Terminal::Wheel;
	wheel.wheel = 120;
	EXPECT_EQ(cam.OnMouse(wheel), 1);
	cam.Unlock();
	input.active = false;
	const MOR::Pointf before = Eye();
	EXPECT_EQ(cam.OnMouse(wheel), 0);
	cam.Update(0.01f);
	EXPECT_EQ(Eye(), before);
	// One notch is counted, not two: the locked camera passed its event on without adding to the
	// wheel, and the inactive window kept the second one pending.
	EXPECT_EQ(BT::g_maxCamWheel, -120 * int32_t(BT::InvertMouseWheel.m_value));
}

} // namespace
