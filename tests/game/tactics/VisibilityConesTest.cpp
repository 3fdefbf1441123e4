// Attack positions' cones, sectors and weapon origins, view ranges with and
// without cones, and pass-slab snapping.
#include <gtest/gtest.h>

#include <cmath>

#include "MOR/math/crTrig.h"
#include "game/tactics/VisibilityCones.h"
#include "tests/game/tactics/visibilityTestSupport.h"

namespace {

using namespace VEX;
using MOR::nInvalidZ;
using MOR::Point;
using test::SlabAt;

class ConeTest : public test::VisibilityMapTest {};

// A point 100000 along x from origin whose direction from it is exactly the
// angle (within 80 degrees of +x).
Point AtAngle(const Point& origin, int32_t angle)
{
	const int32_t want = angle > 10800 ? angle - 21600 : angle;
	const int32_t guess = int32_t(std::tan(want * 3.14159265 / 10800) * 100000);
	for (int32_t y = guess - 5000; y <= guess + 5000; ++y)
		if (MOR::Atan2(y, 100000) == want)
			return {origin.x + 100000, origin.y + y, origin.z};
	ADD_FAILURE() << angle;
	return origin;
}

TEST_F(ConeTest, AttackPositionsTestConesAndSectors)
{
	AttackPosition ap;
	ap.pos = {10000, 10000, 0};
	ap.sectorMask = 1;
	struct Case {
		int32_t angle;
		bool passes;
	} sectors[] = {{0, true}, {1349, true}, {1350, false}, {20249, false}, {20251, true}};
	for (const Case& c : sectors)
		EXPECT_EQ(ap.TestConeAndSectors(AtAngle(ap.pos, c.angle)), c.passes) << c.angle;

	// A fixed direction with a cone of 90 degrees; towards the target any
	// cone passes.
	ap.sectorMask = 255;
	ap.coneAngle = 5400;
	EXPECT_TRUE(ap.TestConeAndSectors(AtAngle(ap.pos, 2000)));
	ap.direction = 0;
	EXPECT_EQ(ap.GetFiringDirection({0, 0, 0}), 0);
	EXPECT_TRUE(ap.TestConeAndSectors(AtAngle(ap.pos, 2700)));
	EXPECT_FALSE(ap.TestConeAndSectors(AtAngle(ap.pos, 2701)));
	EXPECT_TRUE(ap.TestConeAndSectors(AtAngle(ap.pos, 18900)));
	EXPECT_FALSE(ap.TestConeAndSectors({10000, 20000, 0}));
}

TEST_F(ConeTest, WeaponOriginsTurnTheOffsetUnlessGiven)
{
	AttackPosition ap;
	ap.pos = {1000, 1000, 0};
	ap.relativeAttackPos = {100, 50, 1500};
	EXPECT_EQ(ap.GetWeaponOrigin({1000, 5000, 0}), (Point{950, 1100, 1500}));
	ap.pos.z = nInvalidZ;
	EXPECT_EQ(ap.GetWeaponOrigin({5000, 1000, 0}), (Point{1100, 1050, nInvalidZ}));
	ap.attackPos = {7, 8, 9};
	EXPECT_EQ(ap.GetWeaponOrigin({5000, 1000, 0}), (Point{7, 8, 9}));
	EXPECT_EQ(ap.GetWeaponOrigin(MOR::InvalidPoint), (Point{7, 8, 9}));
}

TEST_F(ConeTest, ViewRangesWithoutConeReachAboveTheStandingHeight)
{
	ViewRangeCone v;
	v.Init({5000, 5000, nInvalidZ}, 1000, 5400, 0, {5000, 5000, 0}, 0);
	EXPECT_EQ(v.position, (Point{5000, 5000, 0}));
	EXPECT_EQ(v.coneAngle, -1); // the direction point is the position
	EXPECT_EQ(v.hitRadius, 400);
	EXPECT_TRUE(v.Contains({5000, 5000, 2700}));
	EXPECT_FALSE(v.Contains({5000, 5000, 2701}));
	EXPECT_TRUE(v.Contains({6400, 5000, 700}));
	EXPECT_FALSE(v.Contains({6401, 5000, 700}));
	EXPECT_TRUE(v.Contains({6400, 5000, nInvalidZ}));

	v.Init({5000, 5000, 0}, 0, -1, 0, MOR::InvalidPoint, 1000);
	EXPECT_FALSE(v.Contains({5599, 5000, 0}));
	EXPECT_TRUE(v.Contains({5600, 5000, 0}));
	EXPECT_TRUE(v.Contains({500000, 5000, 0}));
}

TEST_F(ConeTest, ConesAreSetBackByTheHitRadius)
{
	ViewRangeCone v;
	// Along +x, 90 degrees: the apex 566 behind the centre.
	v.Init({5000, 5000, 0}, 0, 5400, 0, {8000, 5000, 0}, 0);
	EXPECT_EQ(v.axis, (Point{4096, 0, 0}));
	EXPECT_EQ(v.apex, (Point{4434, 5000, 0}));
	struct Case {
		Point q;
		bool inside;
	} cases[] = {
		{{9000, 5000, 0}, true},
		{{9000, 8000, 0}, true},   // within 45 degrees of the apex's axis
		{{9000, 9800, 0}, false},
		{{4700, 5000, 0}, true},   // behind, but within the hit radius
		{{4550, 5000, 0}, false},  // behind, in the widened cone only
		{{5000, 5300, 0}, true},
	};
	for (const Case& c : cases)
		EXPECT_EQ(v.Contains(c.q), c.inside) << c.q.x << " " << c.q.y;

	// Without a direction point the cone follows the heading.
	v.Init({5000, 5000, 0}, 0, 5400, 5400, MOR::InvalidPoint, 0);
	EXPECT_EQ(v.apex, (Point{5000, 4434, 0}));
	EXPECT_TRUE(v.Contains({5000, 9000, 0}));
	EXPECT_FALSE(v.Contains({9000, 5000, 0}));
	EXPECT_TRUE(v.Contains({5000, 4700, 0}));
	EXPECT_FALSE(v.Contains({5000, 4550, 0}));
}

TEST_F(ConeTest, SnappingFallsBackToTheSlabCentreAtTheStepHeight)
{
	// On open ground: the terrain's slab, without z.
	EXPECT_EQ(SnapToPassSlab({SlabAt(3) + 100, SlabAt(4) - 200, 300}), (Point{SlabAt(3), SlabAt(4), nInvalidZ}));
	Block(3, 4, 3, 4, 0);
	EXPECT_EQ(SnapToPassSlab({SlabAt(3) + 100, SlabAt(4) - 200, 800}), (Point{SlabAt(3), SlabAt(4), 700}));
	EXPECT_EQ(SnapToPassSlab({SlabAt(3) + 100, SlabAt(4) - 200, nInvalidZ}), (Point{SlabAt(3), SlabAt(4), 0}));
}

} // namespace
