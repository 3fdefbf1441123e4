/*
 * Checks the height, object and normal that lookups give for terrain and for the surfaces of
 * placed objects. Most cases place objects, call Build to turn their triangles into tiles, and
 * then read through Z. Asking Z for the object as well takes a different route from asking for the
 * height alone, and the two can differ by a unit. The threaded case covers how long a replaced
 * tile lives, and the last two cover ray hits and the plane arithmetic.
 */
#include "VEX/world/geWalkable.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "tests/VEX/world/walkableTestSupport.h"

namespace {

using test::WalkableWorldTest;
constexpr int32_t Z0 = MOR::nInvalidZ;

class Walkables : public WalkableWorldTest {};

TEST(WalkablesUnbound, LookupsAnswerAsWithoutAGrid)
{
	MOR::Point p{5000, 5000, Z0};
	// The address of p merely serves as a recognisable non-null value and is not dereferenced
	// here. Without a grid the lookup leaves it alone, whereas with one a miss sets the object to
	// null.
	VEX::GameObject* object = reinterpret_cast<VEX::GameObject*>(&p);
	EXPECT_EQ(VEX::GetWalkableSurfaceZ(p, &object), 0);
	EXPECT_EQ(object, reinterpret_cast<VEX::GameObject*>(&p)) << "left unchanged";
	EXPECT_EQ(VEX::FindWalkableTriangle(p), nullptr);
	const MOR::Pointf n = VEX::GetWalkableSurfaceNormal(p);
	EXPECT_EQ(n, (MOR::Pointf{0, 0, 1}));
}

TEST_F(Walkables, ARoofAnswersFromTheFastGridAndItsObjectFromTheList)
{
	SetTerrainHeight(1000);
	// 3001: the flat value of the fast grid holds heights halved.
	VEX::GameObject* roof = Place(Roof(2400, 2400, 9600, 9600, 3001));
	Build();
	VEX::GameObject* object = nullptr;
	// The height alone comes from the halved value: 3001 / 2 is 1500, which doubles to 3000.
	// Asking for the object reads the list and gives the exact 3001.
	EXPECT_EQ(Z(6100, 6100), 3000);
	EXPECT_EQ(Z(6100, 6100, object), 3001);
	EXPECT_EQ(object, roof);
	EXPECT_EQ(Z(9600, 9000, object), 3001) << "an edge counts as inside";
	EXPECT_EQ(Z(9601, 9000, object), 1000);
	EXPECT_EQ(object, nullptr);
	EXPECT_EQ(Z(30000, 30000), 1000) << "a tile without triangles";
	// The roof starts at 2400, so this box does not touch it and still counts: the answer is
	// coarser than the triangles.
	EXPECT_TRUE(VEX::HasWalkablesInBox({{0, 0, Z0}, {1000, 1000, Z0}}));
	EXPECT_FALSE(VEX::HasWalkablesInBox({{40000, 20000, Z0}, {50000, 30000, Z0}}));

	// The triangle of a list cell (at the roof's edge).
	MOR::Point at{9600, 9000, Z0};
	const VEX::WalkableTriangle* t = VEX::FindWalkableTriangle(at);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(t->object, roof);
	const MOR::Pointf n = VEX::GetWalkableSurfaceNormal(at);
	EXPECT_NEAR(n.z, 1.0f, 1e-6f);

	// Outside the map: answered at the clamped point, which the caller sees.
	MOR::Point outside{-500, 100000, Z0};
	EXPECT_EQ(VEX::GetWalkableSurfaceZ(outside, nullptr), 1000);
	EXPECT_EQ(outside, (MOR::Point{0, 47999, Z0}));
}

TEST_F(Walkables, NearVerticalTrianglesAreDroppedAndSteepRampsKept)
{
	// Rises over 1000 units of x by 1000 tan(angle).
	auto ramp = [&](double degrees, int32_t x) {
		// At 85 degrees the rise is 11430, so 900 units along the ramp the height is about 10290.
		// At 87 degrees it would be about 17170 if the triangle were kept; the 0 below is the bare
		// terrain.
		const int32_t rise = int32_t(std::lround(1000 * std::tan(degrees * 3.14159265358979 / 180)));
		return Place(MakeEntity({{x, 2400, 0}, {x + 1000, 2400, rise}, {x + 1000, 4800, rise}}, {0, 1, 2}));
	};
	ramp(85, 2400);
	ramp(87, 12000);
	Build();
	EXPECT_GT(Z(3300, 3500), 5000);
	EXPECT_EQ(Z(12900, 3500), 0);
}

TEST_F(Walkables, AnObjectKeepsItsFirst180Triangles)
{
	// One small triangle in each of 200 cells of tile (0, 0), at z 5000.
	std::vector<MOR::Point> vertices;
	std::vector<uint16_t> triangles;
	for (int32_t i = 0; i < 200; ++i) {
		// Each triangle spans 100 to 1100 within its cell of 1200, so none reaches a neighbouring
		// cell and every probe depends on one triangle.
		const int32_t x = i % 16 * 1200 + 100, y = i / 16 * 1200 + 100;
		const uint16_t v = uint16_t(vertices.size());
		vertices.insert(vertices.end(), {{x, y, 5000}, {x + 1000, y, 5000}, {x, y + 1000, 5000}});
		triangles.insert(triangles.end(), {v, uint16_t(v + 1), uint16_t(v + 2)});
	}
	Place(MakeEntity(vertices, triangles, 40000));
	Build();
	auto cell = [](int32_t i) { return MOR::Point{i % 16 * 1200 + 200, i / 16 * 1200 + 200, Z0}; };
	EXPECT_EQ(Z(cell(0).x, cell(0).y), 5000);
	EXPECT_EQ(Z(cell(179).x, cell(179).y), 5000);
	EXPECT_EQ(Z(cell(180).x, cell(180).y), 0);
	EXPECT_EQ(Z(cell(199).x, cell(199).y), 0);
}

TEST_F(Walkables, TheHighestSurfaceWinsAndTheEarlierOneOnEqualHeights)
{
	// In three map cells, so that the enumeration takes them in this order;
	// their points are shifted back onto the same area.
	VEX::GameObject* first = Place(Roof(1200, 1200, 6000, 6000, 3000));
	VEX::GameObject* second = Place(Roof(1200 - 9600, 1200, 6000 - 9600, 6000, 3000), {9600, 0, 0});
	VEX::GameObject* higher = Place(Roof(3600 - 19200, 3600, 6000 - 19200, 6000, 4000), {19200, 0, 0});
	Build();
	VEX::GameObject* object = nullptr;
	EXPECT_EQ(Z(2000, 2000, object), 3000);
	EXPECT_EQ(object, first);
	EXPECT_EQ(Z(4000, 4000, object), 4000);
	EXPECT_EQ(object, higher);

	// A surface whose object died since the build still raises the ground
	// but names no object.
	higher->m_enumFlags &= ~VEX::efAlive;
	// The height and the object may now come from different surfaces: 4000 from the dead one, the
	// object from the best living one at 3000.
	EXPECT_EQ(Z(4000, 4000, object), 4000);
	EXPECT_EQ(object, first);
	higher->m_enumFlags |= VEX::efAlive;
	EXPECT_NE(second, first);
}

TEST_F(Walkables, HeightsBeyondTheFlatRangeStayListsAndExact)
{
	// The height is odd so that a halved value would show, as 99998.
	Place(Roof(0, 0, 4800, 4800, 99999));
	Build();
	EXPECT_EQ(Z(1800, 1800), 99999);
}

TEST_F(Walkables, ObjectsFollowTheirReplacedRecords)
{
	VEX::Entity* roof = Roof(0, 0, 4800, 4800, 2000);
	VEX::GameObject* old = Place(roof);
	Build();
	VEX::GameObject* replacement = Place(roof);
	// No Build follows, so this call alone makes the existing tiles name the new object.
	VEX::OnWalkableObjectReplaced(old, replacement);
	VEX::GameObject* object = nullptr;
	EXPECT_EQ(Z(1800, 1800, object), 2000);
	EXPECT_EQ(object, replacement);
}

TEST_F(Walkables, ATileReplacedDuringALookupIsFreedOnlyAfterIt)
{
	Place(Roof(0, 0, 4800, 4800, 2000));
	Build();
	EXPECT_EQ(VEX::GetRetiredWalkableTileCount(), 0u);

	// The floor of a partly covered cell is read inside the lookup: it
	// holds the lookup open until released.
	static std::atomic<int> s_state;
	// The static is initialised once per process, so a repeated run needs the reset. The states go
	// from 0 to 1 when the reader is inside the lookup, and to 2 when it may leave.
	s_state = 0;
	std::thread reader([] {
		// The roof ends at 4800, and its edge counts as inside, so the cell from 4800 to 6000 is
		// partly covered and the floor gets read.
		MOR::Point p{5000, 100, Z0};
		VEX::GetWalkableSurfaceZ(p, nullptr, [](const MOR::Point&) {
			s_state = 1;
			while (s_state != 2)
				std::this_thread::yield();
			return 0;
		});
	});
	// Building before the reader is inside could let it start on the new tile, and nothing would
	// hold the old one.
	while (s_state != 1)
		std::this_thread::yield();
	Build();
	// An ASSERT would return here with the thread still running, and destroying a joinable
	// std::thread ends the process.
	EXPECT_EQ(VEX::GetRetiredWalkableTileCount(), 1u) << "the reader may hold the old tile";
	s_state = 2;
	reader.join();
	VEX::UpdateWalkables();
	EXPECT_EQ(VEX::GetRetiredWalkableTileCount(), 0u);
}

TEST_F(Walkables, RaysHitTheHeightField)
{
	SetTerrainHeight(2000);
	MOR::Pointf hit;
	// The ray falls 18000 to reach 2000, moving 0.5 * 18000 = 9000 in x, so it hits at x 19000.
	ASSERT_TRUE(VEX::IntersectRayWithHeight({10000, 10000, 20000}, {0.5f, 0.2f, -1}, VEX::GetPickFloorHeight,
											96000, 48000, hit));
	EXPECT_NEAR(hit.z, 2000, 1);
	EXPECT_NEAR(hit.x, 10000 + 0.5f * 18000, 2);
	EXPECT_FALSE(VEX::IntersectRayWithHeight({10000, 10000, 20000}, {0, 0, 0.05f}, VEX::GetPickFloorHeight, 96000,
											 48000, hit));
	EXPECT_FALSE(VEX::IntersectRayWithHeight({10000, 10000, 20000}, {0, 0, 1}, VEX::GetPickFloorHeight, 96000,
											 48000, hit))
		<< "pointing away from the ground";
}

TEST(WalkablePlane, NormalsAreScaledAndDegenerateTrianglesRefused)
{
	MOR::Point n;
	int64_t d = 0;
	// The normal is scaled to length 16384, and d is minus its dot product with a corner: -(16384
	// * 100) = -1638400.
	ASSERT_TRUE(VEX::CalcTrianglePlane({0, 0, 100}, {1000, 0, 100}, {0, 1000, 100}, n, d));
	EXPECT_EQ(n, (MOR::Point{0, 0, 16384}));
	EXPECT_EQ(d, -1638400);
	// Large triangles do not overflow the cross product.
	ASSERT_TRUE(VEX::CalcTrianglePlane({0, 0, 0}, {3000000, 0, 0}, {0, 3000000, 3000000}, n, d));
	EXPECT_EQ(n.x, 0);
	// The plane is tilted by 45 degrees, so y and z each take 16384 / sqrt(2), about 11585.
	EXPECT_NEAR(n.y, -11585, 1);
	EXPECT_NEAR(n.z, 11585, 1);
	// The three points lie on one line, so the cross product is zero and there is no normal to
	// scale.
	EXPECT_FALSE(VEX::CalcTrianglePlane({5, 5, 5}, {10, 10, 10}, {15, 15, 15}, n, d));
}

} // namespace
