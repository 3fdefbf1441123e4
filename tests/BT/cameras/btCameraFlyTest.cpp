// The fly camera on a fake window, keys and pads over a flat 96 m x 48 m map:
// activation, the key and stick moves with their height factor, the pad's
// speed buttons, turning limits, the wheel's field of view and the record.
#include "BT/cameras/btCameraFly.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "BT/frame/btRenderConfig.h"
#include "MOR/streams/crBlock.h"
#include "VEX/script/luaCallback.h"
#include "VEX/world/geViews.h"
#include "tests/BT/cameras/cameraInputFake.h"
#include "tests/VEX/world/walkableTestSupport.h"
#include "testSupport.h"

namespace {

constexpr float kFlyTestPi = 3.14159265f;

// Overrides a setting for one scope and restores it in the destructor, so a failed ASSERT that
// leaves the test early does not leak the value into the next one. It writes m_value directly and
// does not go through Set.
template <class Var>
struct FlyTestSetting {
	Var& var;
	decltype(Var::m_value) saved;
	FlyTestSetting(Var& v, decltype(Var::m_value) value) : var(v), saved(v.m_value) { v.m_value = value; }
	~FlyTestSetting() { var.m_value = saved; }
};

// The name must exist and Var must be the setting's real type, since the cast is not checked.
template <class Var>
Var& FlyTestVar(const char* name)
{
	return *static_cast<Var*>(VEX::FindLuaVar(name));
}

class FlyCameraTest : public test::WalkableWorldTest {
protected:
	void SetUp() override
	{
		WalkableWorldTest::SetUp();
		m_views->SetCount(1);
		// The eye is placed before the controller is selected, and the angles are zeroed after it,
		// because activation takes them from the view's rotation.
		view.m_transform.m_translation = {20, 20, 60}; // 60 m above the ground
		m_views->SelectController(VEX::ECameraKind::Flying, 0);
		cam.m_pitch = cam.m_yaw = 0; // level, looking along -y
	}
	void TearDown() override
	{
		// The views go while the world they were made in is still up.
		m_views->DestroyViews();
		WalkableWorldTest::TearDown();
	}
	// Runs one frame and returns how far the eye moved.
	MOR::Pointf Step(float dt = 1)
	{
		const MOR::Pointf before = view.m_transform.m_translation;
		cam.Update(dt);
		return view.m_transform.m_translation - before;
	}

	test::FakeCameraInput input;
	std::unique_ptr<VEX::ViewSet> m_views = std::make_unique<VEX::ViewSet>();
	// These references point into m_views, which therefore has to be declared before them.
	VEX::TView& view = m_views->m_views[0];
	BT::FlyingCam& cam = view.m_flying;
};

TEST_F(FlyCameraTest, ActivationTakesSpeedsAndAnglesDeactivationRestoresTheFieldOfView)
{
	EXPECT_EQ(cam.m_speed, 150);
	EXPECT_EQ(cam.m_slowSpeed, 20);
	// Both values lie below what the camera accepts: activation is expected to raise -5 to 1 and
	// -3 to 0.
	FlyTestSetting speed(FlyTestVar<VEX::LuaFloat>("bt.CameraFlySpeed"), -5.0f);
	FlyTestSetting slow(FlyTestVar<VEX::LuaFloat>("bt.CameraFlyScrollSpeed"), -3.0f);
	// Speeds and angles are taken on activation only, so the camera is switched off and on again
	// for the new values to count.
	m_views->SelectController(VEX::ECameraKind::None, 0);
	// Looking along (1, 1, -1) normalised.
	const float k = 1 / std::sqrt(3.0f);
	const float forward[3] = {k, k, -k};
	// Row 2 of the rotation is the forward direction. The expected yaw is atan2(k, -k), or 135
	// degrees, and the pitch about 35.3 degrees, positive for looking down.
	std::copy(forward, forward + 3, view.m_transform.m_rotation[2]);
	m_views->SelectController(VEX::ECameraKind::Flying, 0);
	EXPECT_EQ(cam.m_speed, 1.0f);
	EXPECT_EQ(cam.m_slowSpeed, 0.0f);
	EXPECT_FLOAT_EQ(cam.m_yaw, std::atan2(k, -k));
	EXPECT_FLOAT_EQ(cam.m_pitch, std::atan2(k, std::sqrt(2.0f) * k));

	const int64_t saved = BT::FovAngle.m_value;
	BT::FovAngle.Set(6000);
	m_views->SelectController(VEX::ECameraKind::None, 0);
	EXPECT_EQ(BT::FovAngle.m_value, saved);
	// The setting is in arc-minutes and the view's target in radians: 5400 would be about 1.5708.
	EXPECT_NEAR(view.m_camera.m_targetFovX, float(saved) * 0.0002908882f, 1e-6f);
}

TEST_F(FlyCameraTest, KeysMoveAtTheSlowOrFastSpeedScaledByHeight)
{
	struct Case {
		std::set<int32_t> keys;
		float z; // the eye's height above the ground
		float moved;
	} cases[] = {
		{{87}, 60, 10},               // W: half the slow speed
		{{87, 17}, 60, 150},          // with Ctrl: the fast speed
		{{87, 16}, 60, 0},            // Shift stops every key
		{{87, 83}, 60, 0},            // opposite keys cancel
		{{87}, 6, 10 * 0.14f},        // low over the ground
		{{87}, 30, 5},
	};
	for (const Case& c : cases) {
		view.m_transform.m_translation = {20, 20, c.z};
		input.keys = c.keys;
		const MOR::Pointf moved = Step();
		EXPECT_NEAR(std::sqrt(MOR::Len2(moved)), c.moved, 1e-3f) << c.z << " " << c.keys.size();
		// A blocked move has no direction to check.
		if (c.moved > 0) {
			EXPECT_LT(moved.y, 0) << "yaw 0 looks along -y";
		}
	}
}

TEST_F(FlyCameraTest, PadButtonsAdjustSettingsAtARepeatPace)
{
	auto& panSpeed = FlyTestVar<VEX::LuaInt>("const.CameraControlControllerPanSpeed");
	auto& flat = FlyTestVar<VEX::LuaBool>("bt.CameraFlyLeftStickMovesFlat");
	FlyTestSetting pan(panSpeed, int64_t(1000));
	FlyTestSetting flatSaved(flat, true);
	input.padsOn = true;
	input.pads->pads[0].connected = true;
	input.pads->pads[0].buttons = platform::kXInputDPadUp;
	// Holding the button for 25 frames of 0.04 s raises the pan speed by 250 in all, not once per
	// frame.
	for (int i = 0; i < 25; ++i) // one second
		Step(0.04f);
	EXPECT_EQ(panSpeed.m_value, 1250);
	panSpeed.m_value = 1980;
	// One frame with the button up ends the hold, so the next press acts in its very first frame.
	// From 1980 it stops at the upper limit of 2000.
	input.pads->pads[0].buttons = 0;
	Step(0.04f);
	input.pads->pads[0].buttons = platform::kXInputDPadUp;
	Step(0.04f);
	EXPECT_EQ(panSpeed.m_value, 2000);

	input.pads->pads[0].buttons = platform::kXInputA;
	Step(0.04f);
	EXPECT_TRUE(flat.m_value) << "A toggles on release";
	input.pads->pads[0].buttons = 0;
	Step(0.04f);
	EXPECT_FALSE(flat.m_value);

	// Each adjustment asked the scripts to sync their speed options.
	lua_State* L = test::MainLuaState();
	// The counting function must be defined before the flush, which runs the calls queued by the
	// adjustments above.
	test::RunIn(L, "syncs = 0 function SyncCameraControllerSpeedOptions() syncs = syncs + 1 end");
	VEX::FlushQueuedLuaCalls(L);
	lua_getglobal(L, "syncs");
	EXPECT_EQ(lua_tointeger(L, -1), 6);
	lua_pop(L, 1);
	// Clears both globals so that later tests on the same Lua state do not find them.
	test::RunIn(L, "syncs, SyncCameraControllerSpeedOptions = nil");
}

TEST_F(FlyCameraTest, TurningStopsAtTheVerticalAndWraps)
{
	// Far more than a quarter turn, so the pitch has to stop at exactly half of pi.
	input.delta = {0, 4000, 0}; // ten half-heights down
	Step();
	EXPECT_FLOAT_EQ(cam.m_pitch, kFlyTestPi / 2);
	// 3 plus one radian is 4, which passes pi and wraps to 4 - 2 * pi, about -2.28.
	cam.m_yaw = 3;
	input.delta = {500, 0, 0}; // one radian
	Step();
	EXPECT_NEAR(cam.m_yaw, 4 - 2 * kFlyTestPi, 1e-5f);
}

TEST_F(FlyCameraTest, TheWheelNarrowsAndWidensTheFieldOfView)
{
	FlyTestSetting fov(BT::FovAngle, int64_t(5400));
	struct Case {
		int64_t from;
		int32_t wheel;
		int64_t to;
	} cases[] = {{5400, 120, 5395}, {5400, -120, 5405}, {300, 120, 300}, {7200, -120, 7200}};
	for (const Case& c : cases) {
		BT::FovAngle.m_value = c.from;
		MOR::Terminal::TMouseEvent event{};
		event.kind = MOR::Terminal::Wheel;
		event.wheel = c.wheel;
		EXPECT_EQ(cam.OnMouse(event), 0);
		Step();
		EXPECT_EQ(BT::FovAngle.m_value, c.to) << c.from << " " << c.wheel;
	}
}

TEST(FlyCamera, RecordIsTheLockAndBothSpeeds)
{
	BT::FlyingCam cam;
	cam.m_speed = 3, cam.m_slowSpeed = 4;
	cam.Lock();
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		// The scope releases the write stream before the block is read back; Finish has to come
		// before the size is checked.
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		ASSERT_EQ(cam.PersistRecord(*out), nullptr);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	// One byte for the lock and four for each of the two speeds.
	EXPECT_EQ(block->GetSize(), 9u);
	// A fresh camera, so the lock and speeds it shows can only come from the record.
	BT::FlyingCam loaded;
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 256, 0), nullptr);
	ASSERT_EQ(loaded.UnpersistRecord(*in), nullptr);
	EXPECT_TRUE(loaded.IsLocked());
	EXPECT_EQ(loaded.m_speed, 3);
	EXPECT_EQ(loaded.m_slowSpeed, 4);
}

} // namespace
