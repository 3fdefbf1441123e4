// The RTS camera: angles from a vector, eased targets, the ground and the map
// clamp, the controls on a fake window, keys and pads, and its saved record.
#include "BT/cameras/btCameraRTS.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "MOR/core/appConfig.h"
#include "MOR/streams/crBlock.h"
#include "VEX/world/geViews.h"
#include "tests/BT/cameras/cameraInputFake.h"
#include "tests/VEX/world/walkableTestSupport.h"

namespace {

constexpr float kPi = 3.14159265f;

// Sets a config variable for the test and puts it back afterwards.
template <class Var, class T>
struct RtsTestSetting {
	// T is deduced from the value passed in, not from the variable, which is why callers write
	// int64_t(5): a plain 5 would make the saved copy an int.
	Var& var;
	T saved;
	RtsTestSetting(Var& v, T value) : var(v), saved(v.m_value) { v.m_value = value; }
	~RtsTestSetting() { var.m_value = saved; }
};

// The cast is unchecked, so the name must belong to an existing integer variable.
VEX::LuaInt& RtsTestInt(const char* name) { return *static_cast<VEX::LuaInt*>(VEX::FindLuaVar(name)); }

TEST(RtsCamera, AnglesFromAVector)
{
	BT::RtsCam cam;
	// The vector runs from the look-at to the eye. Yaw is atan2(x, y), so +y is 0 and -x is -pi /
	// 2; pitch is asin(z / length), held between 20 and 60 degrees. Zoom is linear in the length,
	// 0 at 1.8 m and 1 at 70 m: 35.9 m gives (35.9 - 1.8) / 68.2 = 0.5.
	struct Case {
		MOR::Pointf v;
		float zoom, pitchDegrees, yaw;
	} cases[] = {
		{{0, 35.9f, 0}, 0.5f, 20, 0},           // level: the pitch is held at MinPitch
		{{0, 0, 0.005f}, 0, 30, 0},             // under 0.01 m counts as 0.01 m: asin(0.5)
		{{-1, 0, 0.2f}, 0, 20, -kPi / 2},       // nearer than LookatDistZoomIn: zoom 0
		{{0, -100, 100}, 1, 45, kPi},           // farther than LookatDistZoomOut: zoom 1
		{{0, 0.003f, 50}, 0.7067449f, 60, 0},   // steeper than MaxPitch
	};
	for (const Case& c : cases) {
		// No case expects -1, so an output that is left unwritten shows up as a failure.
		float zoom = -1, pitch = -1, yaw = -1;
		cam.DeriveAngles(c.v, zoom, pitch, yaw);
		EXPECT_NEAR(zoom, c.zoom, 1e-5f) << c.v.x << " " << c.v.y << " " << c.v.z;
		EXPECT_NEAR(pitch, c.pitchDegrees * kPi / 180, 1e-5f) << c.v.y;
		EXPECT_NEAR(yaw, c.yaw, 1e-5f) << c.v.y;
	}

	// An eye straight above the look-at turns to the +y side.
	MOR::Pointf eye{0, 0, 30}, lookAt{0, 0, 0};
	// A vertical line of sight has no yaw of its own; moving the eye to +y gives it yaw 0.
	cam.NormalizeEyeLookAt(eye, lookAt);
	EXPECT_EQ(eye.x, lookAt.x);
	EXPECT_GT(eye.y, lookAt.y);
}

TEST(RtsCamera, EasedTargets)
{
	BT::RtsCam cam;
	cam.SetZoomTarget(0.3f, 0);
	EXPECT_FLOAT_EQ(cam.m_zoom.value, 0.3f);
	EXPECT_FALSE(cam.m_zoom.IsRunning());

	// A target past 1 is cut to 1. Half a second of the one-second move then gives 0.3 + 0.7 x 0.5
	// = 0.65, and the next 0.75 s runs past the end, where the value must stop at the target.
	cam.SetZoomTarget(1.5f, 1);
	EXPECT_FLOAT_EQ(cam.m_zoom.Target(), 1.0f);
	cam.m_zoom.Advance(0.5f);
	EXPECT_FLOAT_EQ(cam.m_zoom.value, 0.65f);
	cam.m_zoom.Advance(0.75f);
	EXPECT_FLOAT_EQ(cam.m_zoom.value, 1.0f);
	EXPECT_FALSE(cam.m_zoom.IsRunning());

	cam.SetZoomTarget(1.0f, 2); // the value it has: at once
	EXPECT_FALSE(cam.m_zoom.IsRunning());
	// NaN is no target: each keeps the one it had.
	const float pitch = cam.m_pitch.Target();
	cam.SetZoomTarget(std::nanf(""), 0);
	cam.SetPitchTarget(std::nanf(""), 0);
	EXPECT_FLOAT_EQ(cam.m_zoom.Target(), 1.0f);
	EXPECT_FLOAT_EQ(cam.m_pitch.Target(), pitch);

	cam.SetYawTarget(7.0f, 1);
	EXPECT_FLOAT_EQ(cam.m_yaw.Target(), 7.0f - 6.2831855f);
	// At 1e30 a whole turn is far smaller than the gap between neighbouring floats, so taking off
	// one turn at a time would never change the number.
	cam.SetYawTarget(1e30f, 1); // far off: still ends within a turn
	EXPECT_LE(std::fabs(cam.m_yaw.Target() - cam.m_yaw.value), 6.2831855f);
}

TEST(RtsCamera, WithoutAMapTheLookAtGoesToTheOrigin)
{
	BT::RtsCam cam;
	MOR::Pointf p{30, 40, 5};
	// With no terrain there is no range to clamp to, so x and y fall back to 0, and the ground
	// query below reports failure.
	cam.ClampLookAtToMap(p);
	EXPECT_EQ(p.x, 0);
	EXPECT_EQ(p.y, 0);
	int32_t height = 0;
	EXPECT_FALSE(cam.SampleGroundHeight({0, 0, 0}, height));
}

class RtsCameraMapTest : public test::WalkableWorldTest {};

TEST_F(RtsCameraMapTest, ClampToTheMapTheBoxAndTheEditorBorder)
{
	// Samples lie 0.6 m apart, so 501 of them span 500 x 0.6 = 300 m and 81 span 48 m.
	GetTerrain().SetSize(501, 81, 0); // 300 m x 48 m
	BT::RtsCam cam;
	EXPECT_FLOAT_EQ(cam.GetBorder(0.5f), 95);
	// With a border of 95 m the look-at may go from 95 to 300 - 95 = 205. The box from 100 to 200
	// is narrower than 2 x 95, which leaves no valid range, so its middle, 150, is used.
	struct Case {
		float x;
		float bboxMinX, bboxMaxX;
		bool editor;
		float expectedX;
	} cases[] = {
		{10, 0, 0, false, 95},         // inside the border
		{250, 0, 0, false, 205},
		{100, 0, 0, false, 100},
		{10, 100, 100.00001f, false, 95}, // a box this narrow is ignored
		{10, 100, 200, false, 150},       // a box narrower than two borders centres
		{5, 100, 200, true, 10},          // the editor: border 10, no box
		{299, 100, 200, true, 290},
	};
	for (const Case& c : cases) {
		// The setting lives inside the loop, so each case starts from the value that was there
		// before the test.
		RtsTestSetting editor(VEX::EditorActive, c.editor);
		cam.m_bboxMin = {c.bboxMinX, 0, 0};
		cam.m_bboxMax = {c.bboxMaxX, 48, 0};
		MOR::Pointf p{c.x, 3, 0};
		cam.ClampLookAtToMap(p);
		EXPECT_FLOAT_EQ(p.x, c.expectedX) << c.x << " " << c.bboxMinX << " " << c.editor;
		EXPECT_FLOAT_EQ(p.y, c.editor ? 10 : 24) << "48 m are under two borders but in the editor";
	}
}

TEST_F(RtsCameraMapTest, GroundIsTheHighestSampleOrTheLockedHeight)
{
	VEX::Terrain& terrain = GetTerrain();
	// A ridge from 22.8 m to 27 m east rises to 10 m.
	for (int32_t y = 0; y < terrain.m_height; ++y)
		for (int32_t x = 38; x <= 45; ++x)
			terrain.m_heights[size_t(y) * terrain.m_width + x] = 5000;
	BT::RtsCam cam;
	int32_t height = 0;
	ASSERT_TRUE(cam.SampleGroundHeight({20000, 20000, 0}, height));
	// The look-at is 2.8 m short of the ridge, so the ground is searched around the point and not
	// just below it. Results are in world units: a stored height of 5000 comes back as 10000, or
	// 10 m.
	EXPECT_EQ(height, 10000);
	terrain.m_water->SetValue(16, 16, 12000);
	ASSERT_TRUE(cam.SampleGroundHeight({20000, 20000, 0}, height));
	EXPECT_GT(height, 10000) << "the water level counts";
	// A locked height replaces both the ground and the water instead of being compared with them.
	cam.m_lockedZ = 1234;
	ASSERT_TRUE(cam.SampleGroundHeight({20000, 20000, 0}, height));
	EXPECT_EQ(height, 1234);

	// The eye keeps its clearance over the ridge.
	cam.m_lockedZ = BT::RtsCam::kNoLockedZ;
	// The water goes back to 0 so that the ridge alone decides the height of the eye.
	terrain.m_water->SetValue(16, 16, 0);
	RtsTestSetting editor(VEX::EditorActive, true); // a border of 10 m keeps the look-at where it is
	MOR::Pointf lookAt{20, 20, 0};
	// A yaw of pi / 2 puts the eye on the +x side of the look-at, towards the ridge. The least
	// height allowed is the ridge's 10 m plus 0.3 m of clearance.
	const MOR::Pointf eye = cam.ComposeEye(lookAt, 0, 0, kPi / 2);
	EXPECT_GE(eye.z, 10.3f - 1e-4f);
}

// A view set whose view 0 is driven by its RTS camera, on the fake devices.
class RtsCameraControlTest : public test::WalkableWorldTest {
protected:
	void SetUp() override
	{
		WalkableWorldTest::SetUp();
		GetTerrain().SetSize(1001, 1001, 0); // 600 m square, flat at 0
		m_views->SetCount(1);
		m_views->SelectController(VEX::ECameraKind::Rts, 0);
		// The look-at starts in the middle of the map, far from the borders, so that clamping does
		// not hide or cause a movement.
		cam.m_lookAt.value = {300, 300, 0};
		BT::g_rtsZoomSteps = 0;
	}
	void TearDown() override
	{
		m_views->DestroyViews();
		BT::g_rtsZoomSteps = 0;
		WalkableWorldTest::TearDown();
	}
	// Key and Mouse send one event with the other fields zero and return the handler's answer: 0
	// for taken, 1 for passed on.
	int Key(int32_t kind, int32_t vkey)
	{
		MOR::Terminal::TKeyboardEvent event{};
		event.kind = kind;
		event.vkey = vkey;
		return cam.OnKeyboard(event);
	}
	int Mouse(int32_t kind, int32_t wheel = 0)
	{
		MOR::Terminal::TMouseEvent event{};
		event.kind = kind;
		event.wheel = wheel;
		return cam.OnMouse(event);
	}

	test::FakeCameraInput input;
	std::unique_ptr<VEX::ViewSet> m_views = std::make_unique<VEX::ViewSet>();
	// Bound into m_views, which therefore has to be declared first.
	BT::RtsCam& cam = m_views->m_views[0].m_rts;
};

TEST_F(RtsCameraControlTest, WheelAndZoomSteps)
{
	EXPECT_EQ(Mouse(MOR::Terminal::Wheel, 120), 0);
	// Steps are kept in hundredths: a full notch of 120 is 100 and half a notch is 50. Forward
	// counts down, which zooms in.
	EXPECT_EQ(BT::g_rtsZoomSteps, -100);
	Mouse(MOR::Terminal::Wheel, 60);
	EXPECT_EQ(BT::g_rtsZoomSteps, -150);
	EXPECT_EQ(Mouse(MOR::Terminal::Move), 1);
	EXPECT_EQ(Mouse(MOR::Terminal::X1ButtonDown), 1) << "side button 1 is key 5, unbound";
	RtsTestSetting zoomOutAlt(RtsTestInt("bt.CameraRTSKeyZoomOutAlt"), int64_t(5));
	EXPECT_EQ(Mouse(MOR::Terminal::X1ButtonDoubleClick), 0);
	// The double click counts as a press, or every second fast click would be lost. One zoom-out
	// step adds 100 to the -150 already there.
	EXPECT_EQ(BT::g_rtsZoomSteps, -50);

	// 250 hundredths: 25 compounding steps of a tenth of ZoomStep.
	BT::g_rtsZoomSteps = 250;
	cam.Update(0.01f);
	EXPECT_EQ(BT::g_rtsZoomSteps, 0);
	const float c = 1.8f / 70;
	// Each small step multiplies the zoom plus c by 1.01, so the target is 0.5257 x 1.01^25 -
	// 0.0257, about 0.648. Adding c first lets the zoom grow even from 0.
	EXPECT_NEAR(cam.m_zoom.Target(), (0.5f + c) * std::pow(1.01f, 25) - c, 1e-5f);
}

TEST_F(RtsCameraControlTest, PadsPanOnlyWhenUnlockedAndPushedFar)
{
	input.padsOn = true;
	input.pads->pads[0] = {true, {32767, 32767, 0}, {32767, 32767, 0}, 255, 255, 0};
	// The first update settles the look-at and the angles; the values to compare are taken after
	// it, so a later difference must come from the sticks.
	cam.Update(0.1f);
	const MOR::Pointf lookAt = cam.m_lookAt.value;
	const float zoom = cam.m_zoom.Target(), yaw = cam.m_yaw.value;
	cam.Update(0.1f);
	EXPECT_EQ(cam.m_lookAt.value.x, lookAt.x) << "the default stick locks";
	EXPECT_EQ(cam.m_lookAt.value.y, lookAt.y);
	EXPECT_EQ(cam.m_zoom.Target(), zoom);
	EXPECT_EQ(cam.m_yaw.value, yaw);

	RtsTestSetting unlocked(RtsTestInt("bt.XBoxRightThumbLocked"), int64_t(0));
	input.pads->pads[0] = {true, {0, 0, 0}, {2048, 0, 0}, 0, 0, 0};
	input.pads->pads[1] = {true, {0, 0, 0}, {0, 1448, 0}, 0, 0, 0}; // the weaker of the two
	cam.Update(0.1f);
	EXPECT_EQ(cam.m_lookAt.value.x, lookAt.x) << "length 2048 is inside the dead zone";
	// 3000 now beats the 2048 of pad 0 and lies outside the dead zone, so pad 1 drives the
	// movement, along y.
	input.pads->pads[1].right = {0, 3000, 0};
	cam.Update(0.1f);
	EXPECT_NE(cam.m_lookAt.value.y, lookAt.y);
}

TEST_F(RtsCameraControlTest, RotationModeFromKeysAndButtons)
{
	EXPECT_EQ(Key(MOR::Terminal::KeyDown, 81), 0); // Q
	EXPECT_TRUE(input.deltaMode);
	EXPECT_TRUE(cam.m_orbiting);
	// The event starts the rotation, but Update polls the held keys to keep it going. Clearing
	// them ends it without a KeyUp event.
	input.keys = {81};
	const float yaw = cam.m_yaw.value;
	cam.Update(0.1f);
	// RotateSpeed is 3 here: 3 radians per second for 0.1 s is 0.3, and the factor of 3 makes it
	// 0.9.
	EXPECT_NEAR(cam.m_yaw.value, yaw + 0.9f, 1e-5f) << "3 x RotateSpeed per second";
	EXPECT_TRUE(cam.m_orbiting);
	input.keys.clear();
	cam.Update(0.1f);
	EXPECT_FALSE(cam.m_orbiting);
	EXPECT_FALSE(input.deltaMode);

	// The codes are virtual keys: 16 is Shift, 17 Control, 18 Alt, 33 and 34 Page Up and Page
	// Down, 38 the up arrow.
	input.keys = {16};
	EXPECT_EQ(Key(MOR::Terminal::KeyDown, 38), 1) << "Shift passes the pan key on";
	EXPECT_EQ(Key(MOR::Terminal::KeyDown, 18), 0) << "the orbit key is taken with Shift too";
	EXPECT_EQ(Key(MOR::Terminal::KeyUp, 18), 0);
	input.keys.clear();

	RtsTestSetting editor(VEX::EditorActive, true);
	for (int32_t key : {18, 33, 34})
		EXPECT_EQ(Key(MOR::Terminal::KeyDown, key), 1) << key;
	input.buttons = BT::kCameraMouseMiddle;
	cam.Update(0.1f);
	EXPECT_FALSE(cam.m_orbiting) << "the editor rotates only with Control";
	input.keys = {17};
	cam.Update(0.1f);
	EXPECT_TRUE(cam.m_orbiting);
}

TEST_F(RtsCameraControlTest, ScreenEdgesAndTheLock)
{
	cam.Update(0.1f);
	const MOR::Pointf lookAt = cam.m_lookAt.value;
	input.scrollX = 1.5f; // outside the window
	cam.Update(0.1f);
	EXPECT_EQ(cam.m_lookAt.value.x, lookAt.x);
	{
		// The setting is scoped to this block, so the lock is tried with the default again.
		RtsTestSetting outside(BT::CameraScrollOutsideWindow, int64_t(1));
		cam.Update(0.1f);
		EXPECT_NE(cam.m_lookAt.value.x, lookAt.x);
	}
	cam.Lock();
	// A locked camera passes the wheel on instead of storing it for later.
	EXPECT_EQ(Mouse(MOR::Terminal::Wheel, 120), 1);
	const MOR::Pointf locked = cam.m_lookAt.value;
	cam.Update(0.1f);
	EXPECT_EQ(cam.m_lookAt.value.x, locked.x);
}

TEST_F(RtsCameraControlTest, YawRestoreTurnsBackWithoutOvershoot)
{
	cam.m_yaw.value = kPi - 0.5f;
	cam.Update(0.01f); // composes the eye at the starting yaw
	cam.m_yawRestore = true;
	cam.Update(0.01f);
	// One update turns 4 x 3 x 0.01 = 0.12 radians. The 0.38 that remain take three full steps and
	// a shortened one; the other updates must leave the yaw where it is.
	EXPECT_NEAR(cam.m_yaw.value, kPi - 0.5f + 0.12f, 1e-4f) << "4 x RotateSpeed per second";
	for (int i = 0; i < 40; ++i)
		cam.Update(0.01f);
	// Pi and -pi are the same direction, so the sign is ignored.
	EXPECT_NEAR(std::fabs(cam.m_yaw.value), kPi, 1e-3f);
}

// Writes the camera as a record of the given version and returns the finished block. The stream
// calls return null on success. The checks are EXPECT and not ASSERT because a failing ASSERT
// returns without a value, which does not compile in a function that returns one.
MOR::RCPtr<MOR::CMemBlock> RtsRecord(const BT::RtsCam& cam, uint16_t version)
{
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	MOR::RCPtr<MOR::PersistWriteStream> out;
	EXPECT_EQ(MOR::OpenPersistWrite(out, block, 0x12345678, version, 256, 0), nullptr);
	EXPECT_EQ(cam.PersistRecord(*out), nullptr);
	EXPECT_EQ(out->Finish(), nullptr);
	return block;
}

TEST(RtsCamera, RecordByVersion)
{
	BT::RtsCam cam;
	cam.m_eye.value = {1, 2, 3};
	cam.m_lookAt.value = {4, 5, 6};
	cam.m_lookAt.easing = 3;
	cam.m_moveSpeedZoom = 7;
	cam.m_zoomSpeedMod = 8;
	cam.m_lockedZ = -5;
	cam.m_bboxMax = {9, 10, 11};
	cam.m_sensitivityVertical = 0.5f;
	cam.Lock();
	// A version 1 record has a body of 147 bytes, so what is left over is the stream's own header,
	// the same for every version.
	const uint64_t header = RtsRecord(cam, 1)->GetSize() - 147;
	// The versions sit on both sides of each change: 18 adds the four bytes of m_moveSpeedZoom, 27
	// the four of m_zoomSpeedMod. A new field needs a version of its own, or older records would
	// be read out of step.
	for (const auto& [version, size] : {std::pair{17, 147}, std::pair{18, 151}, std::pair{26, 151}, std::pair{27, 155}}) {
		MOR::RCPtr<MOR::CMemBlock> block = RtsRecord(cam, uint16_t(version));
		EXPECT_EQ(block->GetSize() - header, uint64_t(size)) << version;
		BT::RtsCam loaded;
		loaded.m_zoom.SetTarget(1, 5); // reading stops every move
		MOR::RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, block, 0x12345678, 256, 0), nullptr);
		ASSERT_EQ(loaded.UnpersistRecord(*in), nullptr);
		EXPECT_TRUE(loaded.IsLocked());
		EXPECT_FALSE(loaded.m_zoom.IsRunning());
		EXPECT_EQ(loaded.m_eye.value, cam.m_eye.value);
		EXPECT_EQ(loaded.m_lookAt.value, cam.m_lookAt.value);
		EXPECT_EQ(loaded.m_lookAt.easing, 3);
		EXPECT_EQ(loaded.m_lockedZ, -5);
		EXPECT_EQ(loaded.m_bboxMax, cam.m_bboxMax);
		EXPECT_EQ(loaded.m_sensitivityVertical, 0.5f);
		// A field the record is too old to hold keeps the 0 of a new camera.
		EXPECT_EQ(loaded.m_moveSpeedZoom, version >= 18 ? 7 : 0);
		EXPECT_EQ(loaded.m_zoomSpeedMod, version >= 27 ? 8 : 0);
	}
}

TEST_F(RtsCameraControlTest, TheFirstUpdateAfterARecordAppliesItsPlacement)
{
	cam.m_eye.value = {300, 290, 40};
	cam.m_lookAt.value = {300, 300, 1};
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 256, 0), nullptr);
		ASSERT_EQ(m_views->Persist(*out), nullptr);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	auto loaded = std::make_unique<VEX::ViewSet>();
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 256, 0), nullptr);
	ASSERT_EQ(loaded->Unpersist(*in), nullptr);
	VEX::TView& view = loaded->m_views[0];
	// Loading restores the camera's fields but not the view's transform, which the first Update
	// has to fill.
	ASSERT_FALSE(view.IsPlaced());
	view.m_rts.Lock(); // shows the loaded eye and look-at as they are
	view.m_rts.Update(0.01f);
	// This eye stands 39 m above and 10 m behind its look-at, about 76 degrees down, which is
	// steeper than the 60 allowed. Had the eye been composed anew from clamped angles, it would
	// not come back exactly.
	EXPECT_EQ(view.m_transform.m_translation, (MOR::Pointf{300, 290, 40}));
	loaded->DestroyViews();
}

} // namespace
