// Object surface triangles rasterised into the terrain's grids.
#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test::Z;
const MOR::Box kAll{{0, 0, Z}, {1000, 1000, Z}};

// A terrain of 17 x 17 vertices (9600 units a side, pass origin 300), flat
// at 1000, type 3 everywhere.
class TerrainSurfaces : public ::testing::Test {
protected:
	void SetUp() override
	{
		MOR::CreateObjectPool();
		t.SetSize(17, 17, 0);
		std::fill(t.m_heights, t.m_heights + 17 * 17, uint16_t(500));
		std::fill(t.m_types, t.m_types + 16 * 16, uint8_t(3));
		t.m_passGround->Fill(1);
	}
	uint16_t Height(int32_t x, int32_t y) const { return t.m_heights[y * 17 + x]; }
	uint8_t Type(int32_t x, int32_t y) const { return t.m_types[y * 16 + x]; }

	VEX::Terrain t;
};

TEST_F(TerrainSurfaces, PassTrianglesClearTheCellsTheyCoverInsideTheClip)
{
	struct Case {
		int32_t mode, z;
		MOR::Box clip;
		uint32_t cell22, cell33;
	} cases[] = {
		{1, 100, kAll, 0, 0},
		{1, 100, {{2, 2, Z}, {3, 3, Z}}, 0, 1}, // only the clip's cell
		{1, 100, {{5, 5, Z}, {9, 9, Z}}, 1, 1}, // the clip lies beside the triangle
		{2, 3000, kAll, 1, 1},                  // heights compared, nothing cleared
		{3, 500, kAll, 0, 0},                   // bit 0 clears whatever the heights
		{0x21, 500, kAll, 1, 1},                // with bit 5 only where the triangle is not below the terrain
		{0x21, 1000, kAll, 0, 0},
	};
	for (const Case& c : cases) {
		t.m_passGround->Fill(1);
		const MOR::Point tri[3] = {{0, 0, c.z}, {6000, 0, c.z}, {0, 6000, c.z}};
		t.ApplyPassTriangle(c.clip, tri, c.mode);
		EXPECT_EQ(t.m_passGround->GetValue(2, 2), c.cell22) << c.mode << " " << c.z;
		EXPECT_EQ(t.m_passGround->GetValue(3, 3), c.cell33) << c.mode << " " << c.z;
		EXPECT_EQ(t.m_passGround->GetValue(12, 12), 1u);
	}
}

TEST_F(TerrainSurfaces, HeightTrianglesWriteTheirPlaneAndKeepTheMask)
{
	struct Case {
		MOR::Point tri[3];
		uint16_t stored; // at vertex (2, 2)
	} cases[] = {
		{{{0, 0, 3000}, {6000, 0, 3000}, {0, 6000, 3000}}, 1500},
		{{{0, 0, 0}, {6000, 0, 6000}, {0, 6000, 0}}, 600},        // z = x: 1200 at x 1200
		{{{0, 0, -500}, {6000, 0, -500}, {0, 6000, -500}}, 0},    // below 0
		{{{0, 0, 100}, {3000, 3000, 200}, {6000, 6000, 300}}, 0}, // no plane: vertical
		{{{0, 0, 300000}, {6000, 0, 300000}, {0, 6000, 300000}}, 65535}, // the largest height, not wrapped
	};
	for (const Case& c : cases) {
		std::fill(t.m_heights, t.m_heights + 17 * 17, uint16_t(500));
		t.m_heightXor->Fill(0);
		t.ApplyHeightTriangle(kAll, c.tri);
		EXPECT_EQ(Height(2, 2), c.stored) << c.tri[0].z;
		EXPECT_EQ(t.m_heightXor->GetValue(2, 2) ^ Height(2, 2), 500u) << "the mask gives the base back";
		EXPECT_EQ(Height(14, 14), 500);
	}
}

TEST_F(TerrainSurfaces, HoleTrianglesCutTheVerticesUnderThem)
{
	const MOR::Point tri[3] = {{0, 0, 0}, {3000, 0, 0}, {0, 3000, 0}};
	t.ApplyHoleTriangle({{0, 0, Z}, {2, 2, Z}}, tri);
	EXPECT_EQ(t.m_holes->GetValue(1, 1), 1u);
	EXPECT_EQ(t.m_holes->GetValue(2, 1), 0u) << "outside the clip";
	EXPECT_EQ(t.m_holes->GetValue(6, 6), 0u);
}

TEST_F(TerrainSurfaces, TypesArePaintedWhereTheSlopeAllowsAndRestored)
{
	// A cliff at vertex column 10: cells next to it are too steep.
	for (int32_t y = 0; y < 17; ++y)
		t.m_heights[y * 17 + 10] = 2000;
	const MOR::Point tri[3] = {{0, 0, 0}, {9000, 0, 0}, {0, 9000, 0}};
	t.ApplyTypeTriangle(kAll, tri, 5, false);
	EXPECT_EQ(Type(2, 2), 5);
	EXPECT_EQ(t.m_typeXor->GetValue(2, 2), 5u ^ 3u);
	EXPECT_EQ(Type(9, 1), 3) << "beside the cliff";
	EXPECT_EQ(Type(15, 15), 3) << "outside the triangle";

	t.ApplyTypeTriangle(kAll, tri, 5, true);
	for (int32_t y = 0; y < 16; ++y)
		for (int32_t x = 0; x < 16; ++x) {
			EXPECT_EQ(Type(x, y), 3) << x << "," << y;
			EXPECT_EQ(t.m_typeXor->GetValue(x, y), 0u) << x << "," << y;
		}
}

} // namespace
