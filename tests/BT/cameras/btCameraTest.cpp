/*
 * Checks the camera from its matrices to culling. One helper builds a camera with simple axes and
 * a 90 degree view, so that expected pixels, depths and planes can be worked out by hand. The
 * projection tests need a current render engine, because pixels are scaled by the size of its swap
 * chain; the field of view and frustum tests do without one. Settings that the tests change are
 * globals, and the fixtures put them back. Points given to the projection calls are in world
 * units, 1000 to the metre, while camera positions and frustum boxes are in metres.
 */
#include "BT/cameras/btCamera.h"

#include <bit>
#include <cmath>

#include "BT/cameras/btFrustum.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btSceneVars.h"

#include <gtest/gtest.h>

namespace {

constexpr double kCameraTestDegree = 0.017453292519943295;

float Degrees(double d) { return float(d * kCameraTestDegree); }

// A camera at eye (metres) looking along +y with z up, 90 degrees wide and
// high, near 1 m and far 100 m.
BT::TCamera LookingNorth(const MOR::Pointf& eye = {0, 0, 0})
{
	BT::TCamera camera;
	// The rows are the camera's right, up and forward axes in world space.
	const float rows[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			camera.m_transform.m_rotation[r][c] = rows[r][c];
	camera.m_transform.m_translation = eye;
	camera.m_fovX = camera.m_fovY = Degrees(90);
	camera.m_near = 1;
	camera.m_far = 100;
	// The matrices are derived from the fields above, so this call comes after the last of them is
	// set.
	camera.UpdateMatrices();
	return camera;
}

// A current render engine whose swap chain is 1920 x 1080.
class CameraOnScreen : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_engine.m_swapChain.m_width.store(1920);
		m_engine.m_swapChain.m_height.store(1080);
		BT::g_RenderEngine.store(&m_engine);
	}
	// The engine is a member of the fixture and dies with it, so the global pointer must not
	// outlive the test.
	void TearDown() override { BT::g_RenderEngine.store(nullptr); }

	// The normalised device coordinates of a point in metres.
	static MOR::Pointf Ndc(const BT::TCamera& camera, const MOR::Pointf& p)
	{
		MOR::Matrix4 m;
		// Projection times view, applied to a column vector: the view acts first. Dividing by the
		// fourth component afterwards gives the perspective.
		MOR::Matrix4x4Product(m, camera.m_projection, camera.m_view);
		float c[4];
		for (int i = 0; i < 4; ++i)
			c[i] = m.m[i][0] * p.x + m.m[i][1] * p.y + m.m[i][2] * p.z + m.m[i][3];
		return {c[0] / c[3], c[1] / c[3], c[2] / c[3]};
	}

	BT::RenderEngine m_engine;
};

TEST_F(CameraOnScreen, ANewCameraProjectsNothing)
{
	const BT::TCamera camera;
	EXPECT_EQ(std::bit_cast<uint32_t>(camera.m_fovX), 0x3FC90FDBu);
	EXPECT_EQ(camera.m_far, 2047.0f);
	EXPECT_TRUE(camera.m_flags & BT::kCameraPerspective);
	// The sevens show that a failed call still writes the pixel, as zeros. UpdateMatrices has not
	// run on this camera, so it has nothing to project with.
	MOR::Point pixel{7, 7, 7};
	EXPECT_FALSE(camera.GameToScreen({0, 1000, 0}, pixel, false));
	EXPECT_EQ(pixel, (MOR::Point{0, 0, 0}));
}

TEST_F(CameraOnScreen, PointsAheadProjectAndPointsBehindGetTheirMirroredPixel)
{
	const BT::TCamera camera = LookingNorth({1, 2, 3});
	MOR::Point pixel;
	EXPECT_TRUE(camera.GameToScreen({1000, 12000, 3000}, pixel, false));
	// A point straight ahead is 0 in normalised coordinates and lands at (0 + 1) x 1921 / 2 =
	// 960.5, cut to 960. The height gives 1081 / 2, cut to 540.
	EXPECT_EQ(pixel, (MOR::Point{960, 540, 0}));

	MOR::Point ahead, behind;
	EXPECT_TRUE(camera.GameToScreen({3000, 12000, 4000}, ahead, false));
	EXPECT_FALSE(camera.GameToScreen({3000, -8000, 4000}, behind, false));
	// Both points are 2 m right, 1 m up and 10 m away along the view, one ahead and one behind.
	// Dividing by the negative depth would flip the pixel to the other side of the centre; the
	// test expects the same pixel, with the return value telling the two apart.
	EXPECT_EQ(behind, ahead);
	EXPECT_GT(ahead.x, 960);
	EXPECT_LT(ahead.y, 540);
	EXPECT_FALSE(camera.GameToScreen({3000, 2000, 4000}, behind, false)) << "on the camera plane";
}

TEST_F(CameraOnScreen, TheScreenCornersSpanTheNormalisedRangeAndRaysInvertProjection)
{
	const BT::TCamera camera = LookingNorth({1, 2, 3});
	struct Case {
		int32_t x, y;
		float nx, ny;
	} cases[] = {{0, 0, -1, 1}, {1921, 1081, 1, -1}, {960, 540, -0.00052056f, 0.00092507f}};
	for (const Case& c : cases) {
		MOR::Pointf eye, point;
		ASSERT_TRUE(camera.ScreenToWorldRay(c.x, c.y, eye, point));
		EXPECT_EQ(eye, (MOR::Pointf{1, 2, 3}));
		const MOR::Pointf ndc = Ndc(camera, point);
		EXPECT_NEAR(ndc.x, c.nx, 1e-4f) << c.x;
		EXPECT_NEAR(ndc.y, c.ny, 1e-4f) << c.x;
		// Just short of the near distance.
		EXPECT_NEAR(point.y - 2, 1 * 100 / 101.0f, 1e-3f) << c.x;
	}
	MOR::Pointf eye, point;
	camera.ScreenToWorldRay(1500, 200, eye, point);
	// The ray's point is about 0.99 m ahead, so fifty times that lies well between near and far.
	// The cut to whole units and whole pixels is why one pixel of difference is allowed.
	const MOR::Pointf far = eye + (point - eye) * 50;
	MOR::Point pixel;
	const MOR::Point world{int32_t(far.x * 1000), int32_t(far.y * 1000), int32_t(far.z * 1000)};
	ASSERT_TRUE(camera.GameToScreen(world, pixel, false));
	EXPECT_NEAR(pixel.x, 1500, 1);
	EXPECT_NEAR(pixel.y, 200, 1);
}

TEST_F(CameraOnScreen, DepthIsReversedNearOneFarZero)
{
	for (bool perspective : {true, false}) {
		BT::TCamera camera = LookingNorth();
		if (!perspective) {
			camera.m_flags &= ~BT::kCameraPerspective;
			// Clearing the flag alone changes no matrix; the projection has to be rebuilt.
			camera.UpdateMatrices();
		}
		struct Case {
			// At 50.5 m the perspective depth is (100 - 50.5) / (50.5 x 99) = 1 / 101, already
			// close to 0. The orthographic one is linear: (100 - 50.5) / 99 = 0.5.
			float y, z;
		} const cases[] = {{1, 1}, {100, 0}, {50.5f, perspective ? 1 / 101.0f : 0.5f}};
		for (const Case& c : cases)
			EXPECT_NEAR(Ndc(camera, {0, c.y, 0}).z, c.z, 1e-5f) << perspective << " at " << c.y;
	}
}

TEST_F(CameraOnScreen, JitterMovesOnlyTheJitteredProjection)
{
	BT::TCamera camera = LookingNorth();
	camera.m_jitter[0] = 0.5f;
	camera.UpdateMatrices();
	MOR::Point plain, jittered;
	// The last argument picks the projection: true ignores the jitter, false includes it.
	EXPECT_TRUE(camera.GameToScreen({0, 10000, 0}, plain, true));
	EXPECT_TRUE(camera.GameToScreen({0, 10000, 0}, jittered, false));
	EXPECT_EQ(plain.x, 960);
	EXPECT_EQ(jittered.x, 1440); // (0.5 + 1) x 1921 / 2
	EXPECT_EQ(jittered.y, plain.y);
}

TEST_F(CameraOnScreen, ProjectingFromAnotherPointUsesTheCamerasDirection)
{
	// The camera's own position is far off the line, so a result that used it instead of the point
	// passed in would miss the centre.
	const BT::TCamera camera = LookingNorth({50, 50, 50});
	MOR::Point pixel;
	EXPECT_TRUE(camera.GameToScreenFrom({0, 10000, 0}, {0, -10000, 0}, pixel));
	EXPECT_EQ(pixel, (MOR::Point{960, 540, 0}));
	// Above the line of sight is up on the screen, divided by the distance.
	EXPECT_TRUE(camera.GameToScreenFrom({0, 10000, 10000}, {0, -10000, 0}, pixel));
	EXPECT_EQ(pixel.x, 960);
	// The target is 10 m up at 20 m distance, which is 0.5 in normalised height, so the pixel is
	// 0.5 x 540.5, cut to 270.
	EXPECT_EQ(pixel.y, int32_t((1 - 0.5f) * 1081 * 0.5f));
	EXPECT_FALSE(camera.GameToScreenFrom({0, -20000, 0}, {0, -10000, 0}, pixel));
}

TEST(Camera, FrustumBoundsHoldTheNearAndFarCorners)
{
	const BT::TCamera camera = LookingNorth({0, 0, 0});
	float box[6];
	camera.GetFrustumBounds(box);
	// The box holds the three minima, then the three maxima. At 90 degrees the view is as wide to
	// each side as it is deep, so the far corners reach 100 m sideways while y runs from near to
	// far.
	const float expected[6] = {-100, 1, -100, 100, 100, 100};
	for (int i = 0; i < 6; ++i)
		EXPECT_NEAR(box[i], expected[i], 1e-3f) << i;
}

// --- Field of view ----------------------------------------------------------------

class CameraFov : public ::testing::Test {
protected:
	void TearDown() override
	{
		BT::FovAngleAutoLimits.m_value = 0;
		BT::CameraFovEasing.Set("Linear");
	}
};

TEST_F(CameraFov, TheAutomaticFieldOfViewFollowsTheAspectBetweenItsLimits)
{
	BT::TCameraFov fov;
	fov.m_autoMinAspect = 4.0f / 3;
	fov.m_autoFovXAtMin = Degrees(70);
	fov.m_autoMaxAspect = 16.0f / 9;
	fov.m_autoFovXAtMax = Degrees(90);
	struct Case {
		float aspect, fovX;
	} cases[] = {{1.0f, Degrees(70)},
				 {4.0f / 3, Degrees(70)},
				 {1.5f, Degrees(70 + 20 * (1.5 - 4.0 / 3) / (16.0 / 9 - 4.0 / 3))},
				 {16.0f / 9, Degrees(90)}};
	for (const Case& c : cases) {
		fov.m_aspect = c.aspect;
		fov.Update();
		EXPECT_NEAR(fov.m_fovX, c.fovX, 1e-5f) << c.aspect;
		EXPECT_NEAR(fov.m_fovY, 2 * std::atan(std::tan(c.fovX / 2) / c.aspect), 1e-5f) << c.aspect;
	}
	// Past the upper aspect limit the vertical field is held and the horizontal one widens
	// instead: at 21:9 it reaches about 105 degrees.
	const float upperFovY = fov.m_fovY;
	fov.m_aspect = 21.0f / 9;
	fov.Update();
	EXPECT_NEAR(fov.m_fovY, upperFovY, 1e-6f);
	EXPECT_GT(fov.m_fovX, Degrees(90));
}

TEST_F(CameraFov, TheVerticalClampChangesTheEffectiveFieldsOnly)
{
	BT::FovAngleAutoLimits.m_value = 1;
	BT::TCameraFov fov;
	fov.m_targetFovX = Degrees(30);
	fov.Update(); // aspect 1: 30 degrees either way
	// The vertical field is held between 40 and 60 degrees and the horizontal one is worked out
	// again from it, so that the aspect stays right. The unclamped pair keeps the fields as they
	// were asked for.
	EXPECT_NEAR(fov.m_fovY, Degrees(40), 1e-6f);
	EXPECT_NEAR(fov.m_fovX, Degrees(40), 1e-6f);
	EXPECT_NEAR(fov.m_fovXUnclamped, Degrees(30), 1e-6f);
	EXPECT_NEAR(fov.m_fovYUnclamped, Degrees(30), 1e-6f);

	fov.m_targetFovX = Degrees(100);
	fov.m_aspect = 2;
	fov.Update();
	// 100 degrees at aspect 2 is about 61.6 vertically, which is cut to 60; the horizontal field
	// then comes out at about 98.2.
	EXPECT_NEAR(fov.m_fovY, Degrees(60), 1e-6f);
	EXPECT_NEAR(fov.m_fovX, 2 * std::atan(std::tan(Degrees(30)) * 2), 1e-6f);
	EXPECT_NEAR(fov.m_fovXUnclamped, Degrees(100), 1e-6f);
}

TEST_F(CameraFov, EasingCoversTheCurveOverItsTimeWhateverTheSteps)
{
	BT::TCameraFov fov;
	fov.m_targetFovX = Degrees(60);
	fov.Update(); // no easing: at once
	EXPECT_NEAR(fov.m_fovX, Degrees(60), 1e-6f);

	fov.m_targetFovX = Degrees(100);
	fov.m_easeRemaining = 0.5f;
	for (float step : {0.1f, 0.05f, 0.1f}) {
		// The caller adds the frame time and Update uses it up. The three steps sum to 0.25 of the
		// 0.5 s, so the linear curve is half way from 60 to 100.
		fov.m_easeElapsed += step;
		fov.Update();
	}
	EXPECT_NEAR(fov.m_fovX, Degrees(80), 1e-5f);
	EXPECT_NEAR(fov.m_easeRemaining, 0.25f, 1e-6f);
	// More time than the 0.25 s remaining ends the move exactly at the target, with no overshoot.
	fov.m_easeElapsed = 0.3f;
	fov.Update();
	EXPECT_NEAR(fov.m_fovX, Degrees(100), 1e-6f);
	EXPECT_EQ(fov.m_easeRemaining, 0.0f);

	// A curve other than the linear one shapes the way.
	BT::CameraFovEasing.Set("Cubic out");
	fov.m_targetFovX = Degrees(60);
	fov.m_easeRemaining = 1.0f;
	fov.m_easeElapsed = 0.5f;
	fov.Update();
	// Half way, the cubic curve has covered 1 - 0.5^3 = 0.875 of the distance, about 65 degrees,
	// where the linear one would be at 80.
	EXPECT_LT(fov.m_fovX, Degrees(80));
}

// --- Frustum ----------------------------------------------------------------------

class Frustum : public ::testing::Test {
protected:
	void SetUp() override { m_frustum.FromCamera(LookingNorth()); }
	// FromCamera reads this global, so a value left at 1 would empty the frustums of later tests.
	void TearDown() override { BT::Ortho.m_value = 0; }

	BT::TFrustum m_frustum;
};

TEST_F(Frustum, BoxesAreOutsideInsideOrStraddleTheirPlanes)
{
	ASSERT_EQ(m_frustum.m_planeCount, 6);
	// The mask chooses the planes to test. The result has a bit for each chosen plane that the box
	// crosses, 0 when it is inside them all, or the outside value once it is wholly beyond one.
	// Boxes within 0.001 of a plane count as crossing it, from either side.
	struct Case {
		const char* what;
		float box[6];
		uint32_t mask, result;
	} cases[] = {
		{"mask 0", {-1000, -1000, -1000, 1000, 1000, 1000}, 0, 0},
		{"behind the eye", {-1, -5, -1, 1, -2, 1}, BT::kFrustumAllPlanes, BT::kFrustumOutside},
		{"fully inside", {-1, 10, -1, 1, 11, 1}, BT::kFrustumAllPlanes, 0},
		{"across the left plane", {-11, 10, -1, -9, 11, 1}, BT::kFrustumAllPlanes, 0x2},
		{"across near and far", {-0.5f, 0.9f, -0.5f, 0.5f, 200, 0.5f}, BT::kFrustumAllPlanes, 0x21},
		{"within 0.001 inside the left plane", {-9.9995f, 10, -1, -5, 11, 1}, BT::kFrustumAllPlanes, 0x2},
		{"within 0.001 outside the left plane", {-20, 9, -1, -10.0005f, 10, 1}, BT::kFrustumAllPlanes, 0x2},
		{"beyond the left plane", {-20, 9, -1, -11, 10, 1}, BT::kFrustumAllPlanes, BT::kFrustumOutside},
		{"beyond a plane left out of the mask", {-20, 9, -1, -11, 10, 1}, 0x3D, 0},
		{"across planes left out of the mask", {-11, 0, -1, -9, 200, 1}, 0x4, 0},
	};
	for (const Case& c : cases)
		EXPECT_EQ(m_frustum.TestBox(c.box, c.mask), c.result) << c.what;
}

TEST_F(Frustum, TheBoundingSphereAndBoxCullFirst)
{
	const float inside[6] = {-1, 10, -1, 1, 11, 1};
	m_frustum.m_sphereCenter[1] = 50;
	// The sphere's centre is 50 m ahead and the box ends at 11 m, a gap of 39 m: a radius of 20
	// misses it and 40 reaches it.
	m_frustum.m_sphereRadius = 20;
	EXPECT_EQ(m_frustum.TestBox(inside, BT::kFrustumAllPlanes), BT::kFrustumOutside);
	m_frustum.m_sphereRadius = 40;
	EXPECT_EQ(m_frustum.TestBox(inside, BT::kFrustumAllPlanes), 0u);
	m_frustum.m_boundsMin[0] = m_frustum.m_boundsMin[1] = m_frustum.m_boundsMin[2] = 20;
	m_frustum.m_boundsMax[0] = m_frustum.m_boundsMax[1] = m_frustum.m_boundsMax[2] = 30;
	EXPECT_EQ(m_frustum.TestBox(inside, BT::kFrustumAllPlanes), BT::kFrustumOutside);
	const float sphere[4] = {0, 10.5f, 0, 1};
	// The bounding box applies to spheres as well: this one lies inside all the planes but far
	// from the range of 20 to 30.
	EXPECT_EQ(m_frustum.TestSphere(sphere), BT::kFrustumOutside);
}

TEST_F(Frustum, SpheresAreInsideUnlessBeyondSomePlane)
{
	// A sphere is outside once its centre is farther beyond a plane than its radius. At x = -10.5
	// the left plane is 0.5 / sqrt(2) = 0.35 m away, less than 1; at -12 it is 1.41. Touching
	// counts as inside: the near plane is 1 m from the eye, so a radius of 1 passes and 0.5 does
	// not.
	struct Case {
		float sphere[4];
		uint32_t result;
	} cases[] = {{{0, 10, 0, 1}, 0},
				 {{-10.5f, 10, 0, 1}, 0},
				 {{-12, 10, 0, 1}, BT::kFrustumOutside},
				 {{0, 0, 0, 0.5f}, BT::kFrustumOutside},
				 {{0, 0, 0, 1.0f}, 0}};
	for (const Case& c : cases)
		EXPECT_EQ(m_frustum.TestSphere(c.sphere), c.result) << c.sphere[0] << " " << c.sphere[1];
}

TEST_F(Frustum, GroundCornersOfACameraLookingDown)
{
	BT::TCamera camera = LookingNorth({5, 7, 10});
	const float rows[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
	for (int r = 0; r < 3; ++r)
		for (int c = 0; c < 3; ++c)
			camera.m_transform.m_rotation[r][c] = rows[r][c];
	camera.m_far = 1000;
	camera.UpdateMatrices();
	m_frustum.FromCamera(camera);
	MOR::Point corners[4];
	ASSERT_TRUE(m_frustum.GroundCorners(0, corners));
	// From 10 m up with a 90 degree view, the ground seen reaches 10 m each way from (5, 7): x
	// from -5 to 15 and y from -3 to 17, in world units. The corners run round from the top left.
	const MOR::Point expected[4] = {{-5000, 17000, MOR::nInvalidZ}, {15000, 17000, MOR::nInvalidZ},
		{15000, -3000, MOR::nInvalidZ}, {-5000, -3000, MOR::nInvalidZ}};
	for (int i = 0; i < 4; ++i)
		EXPECT_EQ(corners[i], expected[i]) << i;
	m_frustum.m_planes[4][0] = m_frustum.m_planes[4][1] = 0; // a level top plane meets no side plane in one line
	EXPECT_FALSE(m_frustum.GroundCorners(0, corners));
	m_frustum.m_planeCount = 0;
	EXPECT_FALSE(m_frustum.GroundCorners(0, corners));
}

TEST_F(Frustum, AnOrthographicFrustumCullsNothing)
{
	// Set before FromCamera, which decides there whether to build planes. With none, even a box
	// behind the eye is kept.
	BT::Ortho.m_value = 1;
	m_frustum.FromCamera(LookingNorth());
	EXPECT_EQ(m_frustum.m_planeCount, 0);
	const float behind[6] = {-1, -5, -1, 1, -2, 1};
	EXPECT_EQ(m_frustum.TestBox(behind, BT::kFrustumAllPlanes), 0u);
}

// Loaded records and scripts hand the cameras any float: the conversion to
// world units saturates instead of overflowing.
TEST(CameraUnits, MetresToUnitsTruncatesAndSaturates)
{
	// The -2499 for -2.5 fits half a unit being added before the fraction is cut off towards zero.
	// Converting a float outside the range of int32_t, or NaN, with a plain cast is undefined in
	// C++, so these inputs need results of their own: the nearest limit, or 0 for NaN.
	const struct {
		float metres;
		int32_t units;
	} cases[] = {
		{1.5f, 1500}, {0.25f, 250}, {-0.0004f, 0}, {-2.5f, -2499},
		{1e30f, INT32_MAX}, {-1e30f, INT32_MIN}, {std::nanf(""), 0},
	};
	for (const auto& c : cases)
		EXPECT_EQ(BT::MetresToUnits(c.metres), c.units) << c.metres;
}

} // namespace
