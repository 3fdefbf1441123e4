#include "VEX/world/geTerrain.h"

#include "tests/VEX/world/terrainTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// 41 x 41 vertices of ground at 1000 with a wall of 10000 from column 20 on.
class TerrainRayTest : public test::MapFolderTest {
protected:
	void SetUp() override
	{
		MapFolderTest::SetUp();
		m_dir.Put("map/.keep", "");
		std::string folder = m_dir / "map";
		VEX::MapParams params;
		params.m_width = params.m_height = 41;
		m_terrain.Load(folder, params);
		for (int32_t y = 0; y < 41; ++y)
			for (int32_t x = 0; x < 41; ++x)
				m_terrain.m_heights[y * 41 + x] = uint16_t(x >= 20 ? 5000 : 500);
		Console();
	}
	float Ground(const MOR::Pointf& p) const
	{
		return float(m_terrain.GetHeight({int32_t(p.x), int32_t(p.y), MOR::nInvalidZ}));
	}

	VEX::Terrain m_terrain;
};

TEST_F(TerrainRayTest, RaysAndSegmentsFindWhereTheyEnterTheSurface)
{
	struct Case {
		MOR::Pointf origin, vector;
		int flags;
		float z; // of the hit; NaN for none
	};
	const float none = std::numeric_limits<float>::quiet_NaN();
	const Case cases[] = {
		{{3000, 3000, 5000}, {0, 0, 0.09f}, 0, none},              // too short
		{{3000, 3000, 5000}, {300, 0, -1000}, 0, 1000},            // height
		{{3000, 3000, 5000}, {300, 0, -1000}, 0x4, 1000},          // nearest vertex
		{{-100, 3000, 2000}, {-600, 0, -100}, 0, none},            // off the map, pointing away
		{{3000, 3000, 5000}, {2000, 0, 0}, 0x8, none},             // segment above the ground
		{{3000, 3000, 5000}, {24000, 0, 0}, 0, 5000},              // the ray runs into the wall
		{{3000, 3000, 5000}, {0, 0, -5000}, 0x8, 1000},            // vertical segment
		{{3000, 3000, 1000}, {0, 0, -5000}, 0x8, none},            // starting on the surface
		{{3000, 3000, 1000}, {0, 0, 5000}, 0x8, none},
		{{3000, 3000, 5000}, {2000, 0, -3000}, 0x8, none},         // ends above the ground
	};
	for (const Case& c : cases) {
		MOR::Pointf hit{-1, -1, -1};
		const bool found = m_terrain.Intersect(c.origin, c.vector, hit, c.flags);
		EXPECT_EQ(found, c.z == c.z) << c.vector.x << " " << c.vector.z << " flags " << c.flags;
		if (found && c.z == c.z) {
			EXPECT_NEAR(hit.z, c.z, 1) << c.vector.x << " " << c.vector.z << " flags " << c.flags;
			EXPECT_NEAR(hit.z, Ground(hit), 16); // the wall rises 15 units a unit
		}
		if (!found) {
			EXPECT_EQ(hit.x, -1); // untouched without a hit
		}
	}

	// Starting underground, the ray climbs out first and reports where it
	// enters the wall.
	MOR::Pointf hit;
	ASSERT_TRUE(VEX::Terrain::IntersectRayHeight(hit, m_terrain, {3000, 3000, 900}, {600, 0, 100}, 24000, 24000));
	EXPECT_GT(hit.x, 11400);
	EXPECT_LT(hit.x, 12000);
	EXPECT_NEAR(hit.z, Ground(hit), 16);
}

TEST_F(TerrainRayTest, OverWaterTheWaterSurfacesHitThePlane)
{
	m_terrain.m_water->Fill(1500); // a water surface at 3000
	const MOR::Pointf origin{3000, 3000, 6000}, down{600, 0, -3000};
	struct Case {
		int flags;
		float z;
	} cases[] = {{0x1, 3000}, {0x9, 3000}, {0x0, 1000}, {0x8, 1000}, {0x4, 1000}};
	for (const Case& c : cases) {
		MOR::Pointf hit;
		// The segment reaches z 0: long enough for both surfaces.
		const MOR::Pointf vector = c.flags & 0x8 ? MOR::Pointf{1200, 0, -6000} : down;
		ASSERT_TRUE(m_terrain.Intersect(origin, vector, hit, c.flags)) << c.flags;
		EXPECT_NEAR(hit.z, c.z, 1) << c.flags;
	}
	MOR::Pointf hit;
	EXPECT_TRUE(VEX::Terrain::IntersectSegment(hit, m_terrain, {3000, 3000, 6000}, {0, 0, -4000}, 24000, 24000));
	EXPECT_FLOAT_EQ(hit.z, 3000);
	EXPECT_FALSE(
		VEX::Terrain::IntersectSegmentHeight(hit, m_terrain, {3000, 3000, 6000}, {0, 0, -4000}, 24000, 24000));

	// The nearest vertex is read as it is stored, without interpolation.
	m_terrain.m_heights[5 * 41 + 5] = 700;
	EXPECT_TRUE(
		VEX::Terrain::IntersectSegmentVertices(hit, m_terrain, {3100, 2950, 6000}, {0, 0, -6000}, 24000, 24000));
	EXPECT_FLOAT_EQ(hit.z, 1400);
}

} // namespace
