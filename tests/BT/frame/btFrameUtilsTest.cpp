#include "BT/frame/btFrameUtils.h"

#include <cmath>
#include <numbers>

#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crRenderMath.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "VEX/script/luaThreads.h"

#include <gtest/gtest.h>

namespace {

constexpr float kSunTestPi = std::numbers::pi_v<float>;
constexpr float kSunTestDegree = kSunTestPi / 180;

float SunElevationAt(const BT::RenderEngine& engine, float t)
{
	float azimuth, elevation;
	engine.GetSunPosition(t, azimuth, elevation);
	return elevation;
}

TEST(FrameUtils, TheDefaultSunPeaksAtNoonAndSetsAtTheDayEnds)
{
	BT::RenderEngine engine;
	engine.UpdateSunModel();
	EXPECT_FLOAT_EQ(engine.m_sunNoon, 803.5f);
	EXPECT_NEAR(SunElevationAt(engine, 803.5f), 67 * kSunTestDegree, 1e-4f);
	EXPECT_NEAR(SunElevationAt(engine, 360), 0, 1e-4f);
	EXPECT_NEAR(SunElevationAt(engine, 1247), 0, 1e-4f);
	EXPECT_LT(SunElevationAt(engine, 300), -0.1f);
	EXPECT_LT(SunElevationAt(engine, 700), SunElevationAt(engine, 800));

	// A negative time reads the game clock, also before the day's start.
	struct ClockCase {
		int32_t gameTime, dayStart;
	} clocks[] = {{803'500 * 24 / 60 + 7 * 576'000, 7 * 576'000}, {0, 576'000 - 803'500 * 24 / 60}};
	const int32_t savedTime = VEX::GameTimeScheduler.m_time;
	for (const ClockCase& c : clocks) {
		VEX::GameTimeScheduler.m_time = c.gameTime;
		engine.m_dayStart = c.dayStart;
		EXPECT_NEAR(SunElevationAt(engine, -1), 67 * kSunTestDegree, 1e-3f) << c.gameTime << " " << c.dayStart;
	}
	VEX::GameTimeScheduler.m_time = savedTime;
}

TEST(FrameUtils, TheNorthRotationTurnsEveryAzimuthAndAnEmptyDayKeepsTheModel)
{
	BT::RenderEngine engine;
	engine.UpdateSunModel();
	const float times[] = {400, 600, 803.5f, 1000, 1200};
	float unturned[5], elevation;
	for (int i = 0; i < 5; ++i)
		engine.GetSunPosition(times[i], unturned[i], elevation);
	BT::TODNorthRotation.m_value = 5400;
	for (int i = 0; i < 5; ++i) {
		float azimuth;
		engine.GetSunPosition(times[i], azimuth, elevation);
		EXPECT_NEAR(std::remainder(azimuth - unturned[i] - kSunTestPi / 2, 2 * kSunTestPi), 0, 1e-4f) << times[i];
	}
	BT::TODNorthRotation.m_value = 0;

	// A sunset at or before the sunrise would divide by zero: the previous
	// model stays.
	const float k1 = engine.m_sunK1, noon = engine.m_sunNoon;
	BT::TODSunsetTime.m_value = BT::TODSunriseTime.m_value;
	engine.UpdateSunModel();
	BT::TODSunsetTime.m_value = 1247;
	EXPECT_EQ(engine.m_sunK1, k1);
	EXPECT_EQ(engine.m_sunNoon, noon);
}

// Toward the sun at a time of day.
MOR::Pointf SunTowardAt(const BT::RenderEngine& engine, float t)
{
	float azimuth, elevation;
	engine.GetSunPosition(t, azimuth, elevation);
	return -MOR::DirFromAzimuthElevation(azimuth, elevation);
}

TEST(FrameUtils, TheCelestialPoleIsTheAxisOfTheSunsPathWhichTurnsByTheHourAngle)
{
	BT::RenderEngine still;
	float pole[4], angle;
	still.GetCelestialPole(0, pole, angle);
	EXPECT_EQ((MOR::Pointf{pole[0], pole[1], pole[2]}), (MOR::Pointf{0, 0, 1})) << "a sun that does not move";

	BT::RenderEngine engine;
	engine.UpdateSunModel();
	for (const int64_t northRotation : {int64_t(0), int64_t(5400)}) {
		const test::ScopedVar rotation(BT::TODNorthRotation, northRotation);
		const MOR::Pointf noon = SunTowardAt(engine, engine.m_sunNoon);
		for (const float t : {300.0f, 500.0f, 803.5f, 1000.0f, 1400.0f}) {
			const test::ScopedVar force(BT::TODForceTime, int64_t(t * 1000));
			engine.GetCelestialPole(0, pole, angle);
			const MOR::Pointf p{pole[0], pole[1], pole[2]};
			ASSERT_NEAR(MOR::Dot(p, p), 1, 1e-5f);
			EXPECT_GT(p.z, 0) << "the pole above the horizon";
			EXPECT_EQ(pole[3], 1);
			EXPECT_NEAR(angle, (t - 803.5f) * kSunTestPi / 720, 1e-5f) << t;
			// The sun keeps its distance from the pole all day, and the noon
			// sun turned about the pole by the angle is near the sun at t (the
			// model's sun runs its circle at a nearly, not exactly, even pace).
			const MOR::Pointf s = SunTowardAt(engine, t);
			EXPECT_NEAR(MOR::Dot(p, s), MOR::Dot(p, noon), 1e-4f) << t << " " << northRotation;
			const MOR::Pointf turned = noon * std::cos(angle) + MOR::Cross(p, noon) * std::sin(angle) +
									   p * (MOR::Dot(p, noon) * (1 - std::cos(angle)));
			EXPECT_LT(std::sqrt(MOR::Len2(turned - s)), 0.06f) << t << " " << northRotation;
		}
	}
}

TEST(FrameUtils, TheCornerRaysHaveUnitDepthAndMirrorAboutTheViewWithoutJitter)
{
	BT::TCamera camera;
	camera.m_fovX = 1.2f;
	camera.m_fovY = 0.7f;
	// Right, up, forward: a camera looking down at 45 degrees along +y.
	const float c = std::sqrt(0.5f);
	camera.m_transform.m_rotation[0][0] = 1;
	camera.m_transform.m_rotation[1][1] = c, camera.m_transform.m_rotation[1][2] = c;
	camera.m_transform.m_rotation[2][1] = c, camera.m_transform.m_rotation[2][2] = -c;
	const MOR::Pointf f = camera.GetAxis(2), r = camera.GetAxis(0), u = camera.GetAxis(1);

	float rows[4][4];
	BT::ComputeFrustumCornerRays(camera, rows);
	// Each ray is the forward vector plus its corner's offsets on the image
	// plane at unit depth.
	const float tx = std::tan(0.6f), ty = std::tan(0.35f);
	const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
	for (int i = 0; i < 4; ++i) {
		const MOR::Pointf ray{rows[i][0], rows[i][1], rows[i][2]};
		EXPECT_NEAR(MOR::Dot(ray, f), 1, 1e-5f) << i;
		EXPECT_NEAR(MOR::Dot(ray, r), tx * corners[i][0], 1e-5f) << i;
		EXPECT_NEAR(MOR::Dot(ray, u), ty * corners[i][1], 1e-5f) << i;
		EXPECT_EQ(rows[i][3], 0);
	}

	camera.m_flags = 0;
	BT::ComputeFrustumCornerRays(camera, rows);
	for (const auto& row : rows)
		EXPECT_EQ((MOR::Pointf{row[0], row[1], row[2]}), f);
}

TEST(FrameUtils, DestroyingAllRenderObjectsWithoutAMapDoesNothing) { BT::DestroyAllRenderObjs(); }

} // namespace
