/*
 * Checks the timed offsets that camera controllers add to the eye, look-at point and roll, and the
 * integer interpolation under test beside them. The tests set the real-time clock by hand, so an
 * ease can be inspected at an exact moment. Others place a view through a selected controller and
 * read the result from the view's transform.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "MOR/math/crKinematics.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geViews.h"

namespace {

// Sets the real-time clock for the test and puts it back afterwards.
struct CameraControllerTestClock {
	int32_t saved = VEX::RealTimeScheduler.m_time;
	~CameraControllerTestClock() { VEX::RealTimeScheduler.m_time = saved; }
	void Set(int32_t ms) { VEX::RealTimeScheduler.m_time = ms; }
};

TEST(CameraController, InterpolateIntRoundsHalvesAwayFromZero)
{
	struct Case {
		int32_t v0, v1, t0, t1, t, expected;
	};
	// In order: 1.5 and -1.5 round to 2 and -2, and 2.5 to 3. An empty time span gives the end
	// value, and times outside the span give the nearer end. The last case has a difference of
	// 4000000000, which overflows 32 bits.
	for (const Case& c : {Case{0, 3, 0, 2, 1, 2}, Case{0, -3, 0, 2, 1, -2}, Case{0, 10, 0, 4, 1, 3}, Case{5, 9, 10, 10, 10, 9},
			 Case{5, 9, 10, 20, 3, 5}, Case{5, 9, 10, 20, 25, 9}, Case{-2000000000, 2000000000, 0, 2, 1, 0}})
		EXPECT_EQ(MOR::InterpolateInt(c.v0, c.v1, c.t0, c.t1, c.t), c.expected) << c.v0 << " " << c.v1 << " " << c.t;
}

TEST(CameraController, AnOffsetChangedMidwayStartsFromWhereItIs)
{
	CameraControllerTestClock clock;
	BT::RtsCam cam;
	clock.Set(1000);
	cam.SetEyeOffset({0, 0, 1000}, 1000);
	clock.Set(1500);
	EXPECT_EQ(cam.GetEyeOffset(), (MOR::Point{0, 0, 500}));
	// The second ease starts from 500 at time 1500, so halfway through, at 2000, it stands at 250.
	cam.SetEyeOffset({0, 0, 0}, 1000);
	EXPECT_EQ(cam.GetEyeOffset(), (MOR::Point{0, 0, 500}));
	clock.Set(2000);
	EXPECT_EQ(cam.GetEyeOffset(), (MOR::Point{0, 0, 250}));
	// A duration of 0 applies the offset at once.
	cam.SetRollOffset(60, 0);
	EXPECT_EQ(cam.GetRollOffset(), 60);
	cam.SetLookAtOffset({1, 2, 3}, 0);
	cam.SetLookAtOffset({1, 2, 3}, 500); // the value it already has: nothing to ease
	EXPECT_EQ(cam.GetLookAtOffset(), (MOR::Point{1, 2, 3}));
}

TEST(CameraController, LookAtPlacesOnlyTheActiveControllersView)
{
	CameraControllerTestClock clock;
	clock.Set(0);
	auto set = std::make_unique<VEX::ViewSet>();
	set->SetCount(1);
	VEX::TView& view = set->m_views[0];
	BT::MaxCam& cam = view.m_max;
	// No controller is selected yet, so the call must leave the view alone.
	cam.ApplyLookAt({1, 2, 3}, {1, 12, 3}, 0);
	EXPECT_FALSE(view.IsPlaced());

	set->SelectController(VEX::ECameraKind::Max, 0);
	cam.SetEyeOffset({0, 0, 1000}, 0);
	MOR::Pointf eye{1, 2, 3}, lookAt{1, 12, 3};
	cam.LookAtWithOffsetsF(eye, lookAt, 0.0002f); // below one arc-minute: no roll
	// Offsets are in thousandths of the float unit: 1000 lifts the eye from 3 to 4.
	EXPECT_FLOAT_EQ(eye.z, 4);
	EXPECT_FLOAT_EQ(view.m_transform.m_translation.z, 4);
	const MOR::Matrix4 m = view.m_transform.ToMatrix(true);
	EXPECT_FLOAT_EQ(std::fabs(m.m[0][0]), 1) << "right stays level";
	EXPECT_NEAR(m.m[2][1], std::sqrt(1 - m.m[1][1] * m.m[1][1]), 1e-5f);

	cam.SetEyeOffset({0, 0, 0}, 0);
	// Roll is in arc-minutes, and 5400 / 60 is 90 degrees.
	cam.SetRollOffset(5400, 0); // a quarter turn: right becomes vertical
	cam.LookAtWithOffsets({0, 0, 0}, {0, 10000, 0}, 0);
	const MOR::Matrix4 rolled = view.m_transform.ToMatrix(true);
	EXPECT_NEAR(std::fabs(rolled.m[2][0]), 1, 1e-5f);
}

TEST(CameraController, ANoZLookAtStaysNoZ)
{
	CameraControllerTestClock clock;
	clock.Set(0);
	auto set = std::make_unique<VEX::ViewSet>();
	set->SetCount(1);
	set->SelectController(VEX::ECameraKind::ThirdPerson, 0);
	VEX::TView& view = set->m_views[0];
	// The offset of 700 must not turn the no-Z marker into an ordinary height.
	view.m_thirdPerson.SetLookAtOffset({0, 0, 700}, 0);
	// Looking at a no-Z point from the eye gives a direction that is not level.
	view.m_thirdPerson.LookAtWithOffsets({0, 0, 0}, {0, 10000, MOR::nInvalidZ}, 0);
	const MOR::Matrix4 m = view.m_transform.ToMatrix(true);
	EXPECT_GT(m.m[2][2], 0.9f) << "forward points up towards the no-Z height";
}

} // namespace
