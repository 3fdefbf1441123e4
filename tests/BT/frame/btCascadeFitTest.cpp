/*
 * Checks the geometry that fits a shadow cascade to a slice of the view: the planes that select
 * shadow casters, the outline and smallest rectangle of a slice, and the light's projections, one
 * tight and one around a sphere. Slices are boxes in clip space paired with a matrix, and the
 * expected results are worked out by hand from simple boxes. Plane tests go through one helper
 * that asks whether a point lies inside a volume.
 */
#include "BT/frame/btCascadeFit.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "BT/cameras/btFrustum.h"
#include "BT/frame/btScene.h"

namespace BT {
namespace {

// With the identity as the matrix a box's clip coordinates are its world coordinates too, so
// expected planes and points can be read straight off the box.
const MOR::Matrix4 kIdentity = MOR::Matrix4::Identity();

// Plane normals point inward, so a point is outside once its signed distance to one plane falls
// below -slack. The slack is a true distance only for normals of unit length. A volume without
// planes contains everything.
bool InsideAll(const TFrustum& f, const MOR::Pointf& p, float slack = 1e-3f)
{
	for (int32_t i = 0; i < f.m_planeCount; ++i)
		if (f.m_planes[i][0] * p.x + f.m_planes[i][1] * p.y + f.m_planes[i][2] * p.z + f.m_planes[i][3] < -slack)
			return false;
	return true;
}

TEST(CascadeFit, ASliceBoxThroughACameraBoundsTheWorldSlice)
{
	TCamera camera;
	const float rotation[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}; // right x, up z, forward y
	std::memcpy(camera.m_transform.m_rotation, rotation, sizeof rotation);
	camera.m_transform.m_translation = {0, 0, 0};
	camera.m_transform.m_scale = 1;
	camera.m_near = 1, camera.m_far = 100;
	camera.UpdateMatrices();
	MOR::Matrix4 vp;
	MOR::Matrix4x4Product(vp, camera.m_projection, camera.m_view);
	// Turns a distance along the view into projected depth. Depth is reversed, nearer being
	// larger, so z(20) is the box's minimum and z(10) its maximum. The camera looks along +y,
	// which puts y = 15 inside the slice and 5 and 25 on either side of it.
	const auto z = [&](float d) {
		const MOR::Matrix4& P = camera.m_projection;
		return (P.m[2][2] * d + P.m[2][3]) / (P.m[3][2] * d + P.m[3][3]);
	};
	const float box[6] = {-1, -1, z(20), 1, 1, z(10)};
	TFrustum f;
	FrustumFromBox(f, box, vp);
	ASSERT_EQ(f.m_planeCount, 6);
	for (int i = 0; i < 6; ++i)
		EXPECT_NEAR(std::sqrt(f.m_planes[i][0] * f.m_planes[i][0] + f.m_planes[i][1] * f.m_planes[i][1] +
							  f.m_planes[i][2] * f.m_planes[i][2]),
					1.0f, 1e-5f);
	EXPECT_TRUE(InsideAll(f, {0, 15, 0}));
	EXPECT_FALSE(InsideAll(f, {0, 25, 0}));
	EXPECT_FALSE(InsideAll(f, {0, 5, 0}));
}

TEST(CascadeFit, ASliceWhollyBelowTheFloorKeepsOnlyTheFloorPlane)
{
	const float box[6] = {-1, -1, 0, 1, 1, 1};
	TFrustum receiver;
	FrustumFromBox(receiver, box, kIdentity);
	// The slice reaches up to z = 1, below both floors. With 5 the remaining plane (0, 0, -1, -5)
	// admits only z <= -5, so nothing in the slice passes.
	for (const float c : {5.0f, FLT_MAX}) {
		TFrustum out;
		BuildCasterVolume(out, box, receiver, kIdentity, {0, 0, 1}, 3000, c);
		ASSERT_EQ(out.m_planeCount, 1) << c;
		EXPECT_EQ(out.m_planes[0][0], 0);
		EXPECT_EQ(out.m_planes[0][1], 0);
		EXPECT_EQ(out.m_planes[0][2], -1);
		EXPECT_EQ(out.m_planes[0][3], -c);
	}
}

TEST(CascadeFit, ShortAndLightParallelEdgesMakeNoSilhouettePlane)
{
	struct Case {
		float half;
		MOR::Pointf light;
		int32_t planes;
	} cases[] = {
		// Edges of 0.8 m: the six slice planes alone.
		{0.4f, {1, 0, 0}, 6},
		// Four lit-unlit edges across the light.
		{2.0f, {1, 0, 0}, 10},
		// Tilted, two more edges border a lit face, but they run along the light.
		{2.0f, MOR::Normalize3f({1, 0, 0.001f}), 10},
	};
	for (const Case& c : cases) {
		const float box[6] = {-c.half, -c.half, -c.half, c.half, c.half, c.half};
		TFrustum receiver, out;
		FrustumFromBox(receiver, box, kIdentity);
		// A floor of -FLT_MAX adds no plane, which leaves the count to the slice and its
		// silhouette: 6 for the small box, 6 + 4 = 10 for the large one.
		BuildCasterVolume(out, box, receiver, kIdentity, c.light, 3000, -FLT_MAX);
		EXPECT_EQ(out.m_planeCount, c.planes) << c.half << " " << c.light.z;
		// Whatever lies toward the sun within the extrusion is kept.
		EXPECT_TRUE(InsideAll(out, c.light * 100.0f));
		// The volume is open toward the light and closed behind the slice: for the box of half
		// size 2, x = 100 is kept although the box ends at 2, while x = -100 is cut off.
		EXPECT_FALSE(InsideAll(out, c.light * -100.0f));
	}
}

TEST(CascadeFit, TheFloorCutsTheVolumeBelowTheLowestTerrain)
{
	const float box[6] = {-10, -10, -10, 10, 10, 10};
	TFrustum receiver, out;
	FrustumFromBox(receiver, box, kIdentity);
	const MOR::Pointf light = MOR::Normalize3f({0.3f, 0.2f, 1});
	BuildCasterVolume(out, box, receiver, kIdentity, light, 3000, 0.0f);
	EXPECT_TRUE(InsideAll(out, {0, 0, 5}));
	// This point lies far beyond the box's limit of 10 but toward the light, so it can still cast
	// into the slice. The next one is inside the box, yet below the floor at 0, and only the floor
	// plane rejects it.
	EXPECT_TRUE(InsideAll(out, light * 500.0f));
	EXPECT_FALSE(InsideAll(out, {0, 0, -5}));
}

TEST(CascadeFit, TheHullKeepsItsOutlineCounterClockwise)
{
	TCascadeHull hull;
	// The input mixes corners with a point on an edge, an inner point and a near duplicate of the
	// first corner. (3, 2) comes last and turns the earlier corner (2, 2) into a point on the top
	// edge.
	for (const auto& p : {std::pair{0.0f, 0.0f}, {2.0f, 0.0f}, {1.0f, 0.0f}, {3.0f, 0.0f}, {2.0f, 2.0f},
						  {0.0f, 2.0f}, {1.0f, 1.0f}, {0.00001f, 0.0f}, {3.0f, 2.0f}})
		hull.Insert(p.first, p.second);
	// The outline of the 3 x 2 rectangle, turning left (or straight, where a
	// point on an edge stays) at every corner.
	const auto& points = hull.Points();
	ASSERT_GE(points.size(), 4u);
	double area = 0;
	for (size_t i = 0; i < points.size(); ++i) {
		const auto& a = points[i];
		const auto& b = points[(i + 1) % points.size()];
		const auto& c = points[(i + 2) % points.size()];
		EXPECT_GE((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x), 0.0f) << i;
		// The shoelace sum gives twice the area, positive when counter-clockwise. A lost corner
		// would make it smaller than 2 * 6.
		area += double(a.x) * b.y - double(b.x) * a.y;
	}
	EXPECT_NEAR(area / 2, 6.0, 1e-5);
}

TEST(CascadeFit, ASquareHullFitsItselfAndAnElongatedOneTurnsToTheDiagonalSquare)
{
	TCascadeHull square;
	for (const auto& p : {std::pair{0.0f, 0.0f}, {2.0f, 0.0f}, {2.0f, 2.0f}, {0.0f, 2.0f}})
		square.Insert(p.first, p.second);
	const TCascadeRect rect = MinAreaRect(square.Points());
	EXPECT_NEAR(rect.halfX, 1.0f, 1e-5f);
	EXPECT_NEAR(rect.halfY, 1.0f, 1e-5f);
	EXPECT_NEAR(rect.centre[0], 1.0f, 1e-5f);
	EXPECT_NEAR(rect.centre[1], 1.0f, 1e-5f);

	float angle = 0;
	// Turned by 45 degrees, a rectangle of half sizes 3 and 1 needs a square of half size (3 + 1)
	// * 0.7071 = 2.83, less than 3, so the turn pays. For 2 and 1 it would need 2.12, more than 2,
	// and the square stays unturned. Passing true rules the turn out.
	EXPECT_NEAR(CascadeSquareHalfSize(3, 1, false, angle), 4 * std::cos(0.78539816f), 1e-5f);
	EXPECT_NEAR(angle, 0.78539816f, 1e-6f);
	angle = 0;
	EXPECT_EQ(CascadeSquareHalfSize(3, 1, true, angle), 3.0f);
	EXPECT_EQ(angle, 0.0f);
	EXPECT_EQ(CascadeSquareHalfSize(2, 1, false, angle), 2.0f);
}

TEST(CascadeFit, TheSunStraightAboveTakesTheXAxisAndHalfTheMapUsesItsFirstHalf)
{
	const float box[6] = {-1, -1, 0, 1, 1, 1};
	TDepthOnlyScene scene;
	MOR::Box scissor;
	SetCascadeTightProjection(box, kIdentity, {0, 0, -1}, 1024, 0.5f, true, scene, scissor);
	const MOR::Matrix4& P = scene.camera.m_projection;
	// Using half the map scales x and y by 0.5 and shifts them by -0.5, so -1 to 1 becomes -1 to
	// 0. On a map of 1024 that is 512 texels each way.
	EXPECT_FLOAT_EQ(P.m[0][3], -0.5f);
	EXPECT_FLOAT_EQ(P.m[1][3], -0.5f);
	// The light's axis is the view's third row; the first lies in the x-y plane.
	EXPECT_NEAR(scene.camera.m_view.m[2][2], -1.0f, 1e-6f);
	EXPECT_NEAR(scene.camera.m_view.m[0][2], 0.0f, 1e-6f);
	EXPECT_NEAR(std::fabs(scene.camera.m_view.m[0][0]) + std::fabs(scene.camera.m_view.m[0][1]), 1.0f, 1e-5f);
	// The first half along x; along y the texel rows run down from NDC +1,
	// so NDC [-1, 0] is the lower half of the rows.
	EXPECT_GE(scissor.min.x, 0);
	EXPECT_LE(scissor.max.x, 512);
	EXPECT_GT(scissor.max.x, 500);
	EXPECT_GE(scissor.min.y, 512);
	EXPECT_LE(scissor.max.y, 1024);
	EXPECT_LT(scissor.min.y, 524);
	EXPECT_EQ(scissor.min.z, 0x7FFFFFFF);
	// The top of the slice faces the sun: depth 1 there, 0 at the far end.
	MOR::Matrix4 lightVP;
	MOR::Matrix4x4Product(lightVP, P, scene.camera.m_view);
	// At x = y = 0 only the third row's z factor and offset count, so the box's top at z = 1 and
	// its bottom at z = 0 can be evaluated directly.
	const float top = lightVP.m[2][2] * 1 + lightVP.m[2][3], bottom = lightVP.m[2][3];
	EXPECT_NEAR(top, 1.0f, 1e-5f);
	EXPECT_NEAR(bottom, 0.0f, 1e-5f);
}

TEST(CascadeFit, TheLightBasisOfAnOverheadSunIsTheXAxis)
{
	MOR::Pointf e1, e2;
	// With the light along z, any direction in the x-y plane is perpendicular to it, so e1 has to
	// be settled by rule. The sign of e2 is left open.
	CascadeLightBasis({0, 0, -1}, e1, e2);
	EXPECT_EQ(e1.x, 1.0f);
	EXPECT_EQ(e1.y, 0.0f);
	EXPECT_EQ(e1.z, 0.0f);
	EXPECT_NEAR(std::fabs(e2.y), 1.0f, 1e-6f);
}

TEST(CascadeFit, TheSphereHoldsEveryCornerAndTheSnappedOriginFallsOnATexelCorner)
{
	const float box[6] = {-1, -1, 0.2f, 1, 1, 0.8f};
	float centre[3];
	const float radius = FitCascadeSphere(box, kIdentity, centre, 1.0f);
	EXPECT_EQ(centre[2], 1.0f);
	// From (0, 0, 0.8) the farthest corners are (+-1, +-1, 0.2).
	EXPECT_NEAR(radius, std::sqrt(2.0f + 0.36f), 1e-5f);

	TDepthOnlyScene scene;
	SetCascadeSphereProjection(box, kIdentity, MOR::Normalize3f({0.3f, 0.4f, 1}), radius, 1.0f, 1024, scene);
	MOR::Matrix4 vp;
	MOR::Matrix4x4Product(vp, scene.camera.m_projection, scene.camera.m_view);
	// The last column is where the world origin lands in clip space, and 512 is half the map, so x
	// and y count texels from its centre. Whole numbers keep the texel grid fixed to the world,
	// which stops shadow edges from shimmering as the camera moves.
	const double x = double(vp.m[0][3]) * 512, y = double(vp.m[1][3]) * 512;
	EXPECT_NEAR(x - std::round(x), 0.0, 2e-3);
	EXPECT_NEAR(y - std::round(y), 0.0, 2e-3);
}

} // namespace
} // namespace BT
