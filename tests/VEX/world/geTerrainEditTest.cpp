// Terrain editing: heights in a circle, types by box, circle, slope,
// replacement and remapping, the forced-passability grids and clearing pass
// data, with the XOR masks cleared and the changed areas announced.
#include <gtest/gtest.h>

#include <vector>

#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using MOR::Box;
using MOR::Point;
using test::Z;

// Both corners carry the same Z; cases that need a range of levels write out their z values
// instead.
Box B(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0, Z}, {x1, y1, Z}}; }

// What the edited terrain announced, by kind.
const VEX::Terrain* s_listening = nullptr;
// Cleared in SetUp and again between steps, so a size of 1 means that one edit made exactly one
// announcement.
std::vector<std::pair<int32_t, Box>> s_heard;
void Hear(VEX::Terrain* terrain, int32_t kind, const Box& box)
{
	// Changes of other terrains are ignored. Empty boxes are dropped too, so an empty s_heard
	// means that no area was announced.
	if (terrain == s_listening && !box.IsEmpty())
		s_heard.push_back({kind, box});
}
struct Registration {
	// Runs during static initialisation and is not undone here, so s_listening decides whether a
	// call counts.
	Registration() { VEX::Terrain::RegisterChangeCallback("zzTerrainEditTest", Hear); }
} s_registration;

// 11 x 11 vertices (6000 x 6000 world units), flat at 0.
class TerrainEditTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		// 11 x 11 vertices enclose 10 x 10 type cells, hence the 121 heights and 100 types filled
		// below.
		m_terrain.SetSize(11, 11, 0);
		std::fill_n(m_terrain.m_heights, 121, 0);
		std::fill_n(m_terrain.m_types, 100, 0);
		// Set only after SetSize, so nothing announced while sizing is counted.
		s_listening = &m_terrain;
		s_heard.clear();
	}
	// The terrain dies with the fixture; without this the pointer would outlive it.
	void TearDown() override { s_listening = nullptr; }
	// Rows of 11, in stored units of half a world unit: a target of 2000 reads back as 1000.
	int32_t H(int32_t i, int32_t j) const { return m_terrain.m_heights[j * 11 + i]; }
	int32_t T(int32_t i, int32_t j) const { return m_terrain.m_types[j * 10 + i]; }

	VEX::Terrain m_terrain;
};

TEST_F(TerrainEditTest, HeightCirclesBlendFromTheTargetToTheOldHeights)
{
	const Point c{3000, 3000, Z}; // vertex (5, 5)
	std::fill_n(m_terrain.m_heights, 121, 100);
	m_terrain.m_heightXor->SetValue(5, 5, 7);
	m_terrain.m_heightXor->SetValue(9, 9, 7);
	// The box is the centre plus and minus the outer radius: 3000 - 1800 = 1200 up to 4800. Vertex
	// (7, 5) is 1200 away, midway between the radii 600 and 1800, so it gets (1000 + 100) / 2 =
	// 550.
	EXPECT_EQ(m_terrain.SetHeightCircle(c, 600, 1800, 2000, 0), B(1200, 1200, 4800, 4800));
	EXPECT_EQ(H(5, 5), 1000);
	EXPECT_EQ(H(6, 5), 1000) << "on the inner radius: the target";
	EXPECT_EQ(H(7, 5), 550) << "half-way";
	EXPECT_EQ(H(8, 5), 100) << "on the outer radius: the old height";
	EXPECT_EQ(H(9, 5), 100);
	EXPECT_EQ(m_terrain.m_heightXor->GetValue(5, 5), 0u) << "an edited height is the new base";
	// Vertex (9, 9) lies outside the circle, so its mask survives.
	EXPECT_EQ(m_terrain.m_heightXor->GetValue(9, 9), 7u);
	ASSERT_EQ(s_heard.size(), 1u);
	EXPECT_EQ(s_heard[0], (std::pair<int32_t, Box>{VEX::tcHeight, B(1200, 1200, 4800, 4800)}));

	// Equal radii set the disc alone.
	std::fill_n(m_terrain.m_heights, 121, 100);
	// With no ring to blend over, the radius itself still counts as inside: (7, 5) is exactly 1200
	// away and set, (7, 6) about 1342 away and kept.
	m_terrain.SetHeightCircle(c, 1200, 1200, 0, 0);
	EXPECT_EQ(H(7, 5), 0);
	EXPECT_EQ(H(8, 5), 100);
	EXPECT_EQ(H(6, 6), 0);
	EXPECT_EQ(H(7, 6), 100) << "just outside the disc";

	// Lowering to a target above every height changes nothing.
	s_heard.clear();
	// The last argument is the mode: 0 sets and 1 only lowers, while 2 raises the centre below.
	// The target 60000 is stored as 30000, above every height here, so lowering finds nothing to
	// do.
	EXPECT_EQ(m_terrain.SetHeightCircle(c, 1200, 2400, 60000, 1), B(0, 0, 0, 0));
	EXPECT_TRUE(s_heard.empty());
	EXPECT_EQ(m_terrain.SetHeightCircle(c, 0, 600, 60000, 2), B(2400, 2400, 3600, 3600));
	EXPECT_EQ(H(5, 5), 30000);
	EXPECT_EQ(H(6, 5), 0) << "on the outer radius";
	// The last column and row are never edited.
	m_terrain.SetHeightCircle({6000, 6000, Z}, 1200, 1200, 4000, 0);
	// Vertex (10, 10) is the very centre and keeps its 100, while (9, 9), about 849 away, becomes
	// 4000 / 2.
	EXPECT_EQ(H(10, 10), 100);
	EXPECT_EQ(H(9, 9), 2000);
}

TEST_F(TerrainEditTest, TypePaintingClearsTheMaskAndAnnouncesTheArea)
{
	m_terrain.m_typeXor->SetValue(3, 3, 9);
	m_terrain.SetTypeBox(B(0, 0, 6000, 6000), 4);
	EXPECT_EQ(T(0, 0), 4);
	EXPECT_EQ(T(9, 9), 4);
	EXPECT_EQ(m_terrain.m_typeXor->GetValue(3, 3), 0u);
	ASSERT_EQ(s_heard.size(), 1u);
	EXPECT_EQ(s_heard[0].second, B(0, 0, 6000, 6000)) << "the last type column is announced too";
	s_heard.clear();
	m_terrain.SetTypeBox(B(0, 0, 6000, 6000), 4);
	EXPECT_TRUE(s_heard.empty()) << "nothing changed";

	// Cell i has its centre at 300 + 600 i, so the nearest centres are about 424 away.
	m_terrain.SetTypeCircle({3000, 3000, Z}, 300, 2); // centres within 300: none
	EXPECT_TRUE(s_heard.empty());
	m_terrain.SetTypeCircle({3300, 3300, Z}, 300, 2); // the centre of cell (5, 5)
	EXPECT_EQ(T(5, 5), 2);
	EXPECT_EQ(T(4, 5), 4);
	ASSERT_EQ(s_heard.size(), 1u);

	// Cell (4, 4) is within reach too, but holds 4 rather than 2.
	m_terrain.ReplaceTypeInCircle({3000, 3000, Z}, 1000, 2, 7);
	EXPECT_EQ(T(5, 5), 7);
	EXPECT_EQ(T(4, 4), 4) << "only the old type is replaced";

	// Flat ground gets the first type, steep ground the second. The centre of cell (2, 2) is about
	// 424 away, beyond the radius of 100, yet the cell is painted: its minimum corner is at (1200,
	// 1200).
	m_terrain.SetTypeCircleBySlope({1200, 1200, Z}, 100, 1, 3); // flat ground
	EXPECT_EQ(T(2, 2), 1);
	std::fill_n(m_terrain.m_heights, 121, 0);
	for (int32_t j = 0; j < 11; ++j)
		for (int32_t i = 0; i < 11; ++i)
			m_terrain.m_heights[j * 11 + i] = uint16_t(1000 * i); // rising 2000 every 600
	m_terrain.SetTypeCircleBySlope({3000, 1200, Z}, 100, 1, 3);
	EXPECT_EQ(T(5, 2), 3);

	// A table of 255 keeps every type but the masks are cleared.
	uint8_t keep[256];
	std::fill_n(keep, 256, 255);
	m_terrain.m_typeXor->SetValue(1, 1, 5);
	s_heard.clear();
	m_terrain.RemapTypes(keep);
	EXPECT_EQ(m_terrain.m_typeXor->GetValue(1, 1), 0u);
	EXPECT_EQ(T(5, 5), 7);
	EXPECT_TRUE(s_heard.empty());
	uint8_t remap[256];
	std::fill_n(remap, 256, 255);
	// Only cell (5, 5) holds 7. It spans 3000 to 3600, and 600 more on each side gives 2400 to
	// 4200.
	remap[7] = 8;
	m_terrain.RemapTypes(remap);
	EXPECT_EQ(T(5, 5), 8);
	ASSERT_EQ(s_heard.size(), 1u);
	EXPECT_EQ(s_heard[0].second, B(2400, 2400, 4200, 4200)) << "the changed cell and one around";
}

TEST_F(TerrainEditTest, PassDataIsPaintedAndClearedByBoxAndLevel)
{
	// Origin 300: pass cell i starts at 300 + 600 i; 9 x 9 cells.
	VEX::PassGrid& forced = *m_terrain.m_forcedPassable;
	// Cell (2, 2) starts at the centre. Its side neighbours start exactly 600 away and count; the
	// diagonal ones start about 849 away and do not.
	m_terrain.SetPassCircle(forced, {1500, 1500, Z}, 600, 1);
	std::vector<std::pair<int32_t, int32_t>> set;
	for (int32_t y = 0; y < 9; ++y)
		for (int32_t x = 0; x < 9; ++x)
			if (forced.GetValue(x, y))
				set.push_back({x, y});
	EXPECT_EQ(set, (std::vector<std::pair<int32_t, int32_t>>{{2, 1}, {1, 2}, {2, 2}, {3, 2}, {2, 3}}))
		<< "cells whose minimum corner lies within the radius";
	// Overlap counts here: cell 1 spans 900 to 1500 and cell 2 1500 to 2100, so both meet the box,
	// while cell 3 starts at 2100.
	m_terrain.MarkForcedImpassable(B(1000, 1000, 2000, 2000), 1);
	EXPECT_TRUE(m_terrain.m_forcedImpassable->GetValue(1, 1) && m_terrain.m_forcedImpassable->GetValue(2, 2));
	EXPECT_FALSE(m_terrain.m_forcedImpassable->GetValue(3, 3));

	VEX::PassGrid& level = *m_terrain.GetPassLevelGrid(2);
	VEX::PassGrid& ground = *m_terrain.m_passGround;
	struct Case {
		bool ground;
		// Pass cells in x and y, a range of levels in z: 0 to 3 holds level 2, 3 to 5 does not.
		// With -32768 at one end only, nothing is cleared.
		Box box;
		int32_t cleared; // cells of the 2 x 2 box
	};
	for (const Case& c : std::initializer_list<Case>{
			 {false, {{2, 2, 0}, {4, 4, 3}}, 4},
			 {false, {{2, 2, 3}, {4, 4, 5}}, 0},
			 {false, B(2, 2, 4, 4), 0},            // a level grid needs a level range
			 {true, B(2, 2, 4, 4), 4},             // the ground without one: everything
			 {true, {{2, 2, 0}, {4, 4, 1}}, 4},    // ground heights 0 lie in level 0
			 {true, {{2, 2, 1}, {4, 4, -32768}}, 0},
			 {true, {{2, 2, -32768}, {4, 4, 1}}, 0},
		 }) {
		VEX::PassGrid& grid = c.ground ? ground : level;
		// Refilled for each case, and all 81 cells are counted, so clearing outside the box would
		// show as well.
		grid.Fill(1);
		m_terrain.ClearPassabilityInBox(grid, c.ground ? VEX::Terrain::kGroundLevel : 2, c.box);
		int32_t cleared = 0;
		for (int32_t y = 0; y < 9; ++y)
			for (int32_t x = 0; x < 9; ++x)
				cleared += !grid.GetValue(x, y);
		EXPECT_EQ(cleared, c.cleared) << c.ground << " " << c.box.min.z << ".." << c.box.max.z;
	}

	VEX::PassTypeGrid& types = *m_terrain.GetPassTypeGrid(VEX::Terrain::kGroundLevel);
	types.Fill(3);
	// Pass types have cells twice as wide. With the maximum excluded, x 2 to 4 halves to 1 and 2,
	// and y 2 to 3 to 1. The z range 5 to 6 does not hold the ground grid back.
	m_terrain.ClearPassTypesInBox({{2, 2, 5}, {5, 4, 6}}); // half cells 1..2 x 1..1
	EXPECT_EQ(types.GetValue(1, 1), 0u);
	EXPECT_EQ(types.GetValue(2, 1), 0u);
	EXPECT_EQ(types.GetValue(3, 1), 3u);
	EXPECT_EQ(types.GetValue(1, 2), 3u);
	m_terrain.ClearPassTypesInBox(B(1, 1, 8, 8));
	EXPECT_TRUE(types.IsFilledWith(0));
}

} // namespace
