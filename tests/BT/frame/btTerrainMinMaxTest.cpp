/*
 * Builds a terrain and its tree of height ranges, then checks the node values and the patches that
 * frustum queries return. Build creates flat ground, Sample edits single heights, and Rebuild or
 * UpdateRegion has to follow before the tree reflects an edit. A block spans 32 x 32 cells, 19.2 m
 * a side, and neighbouring blocks share their border samples.
 */
#include "BT/frame/btTerrainMinMax.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "BT/cameras/btFrustum.h"
#include "BT/frame/btFrameFeatures.h"
#include "VEX/world/geTerrain.h"
#include "tests/BT/frame/frustumTestSupport.h"

namespace {

// A terrain of flat samples (value 500: 1 m) and its tree, built as a
// terrain change builds it.
class TerrainMinMax : public ::testing::Test {
protected:
	void Build(int32_t width, int32_t height, uint16_t value = 500)
	{
		m_terrain = std::make_unique<VEX::Terrain>();
		m_terrain->SetSize(width, height, 0);
		std::fill(m_terrain->m_heights, m_terrain->m_heights + size_t(width) * size_t(height), value);
		Rebuild();
	}
	// Shape yields the node count, the fixture owns the node storage, and the tree merely points
	// into it. The pointer is taken after assign, which may move the storage.
	void Rebuild()
	{
		m_tree = BT::TTerrainMinMaxTree::Shape(m_terrain->m_width, m_terrain->m_height);
		m_tree.m_terrain = m_terrain.get();
		m_nodes.assign(m_tree.m_nodeCount, {});
		m_tree.m_nodes = m_nodes.data();
		BT::g_FrameFeatures.m_buildTerrainMinMax(m_tree, 0, 1, m_tree.m_levels, 0, 0, m_tree.m_size - 1);
	}
	uint16_t& Sample(int32_t x, int32_t y) { return m_terrain->m_heights[size_t(y) * size_t(m_terrain->m_width) + size_t(x)]; }
	// The leaf of block (bx, by), found by walking down the heap.
	const BT::TTerrainMinMaxTree::TNode& Leaf(int32_t bx, int32_t by) const
	{
		uint32_t node = 0;
		for (int32_t level = m_tree.m_levels - 1; level > 0; --level) {
			const int32_t bit = 1 << (level - 1);
			// The children of node n are 4n + 1 to 4n + 4, with x adding 1 and y adding 2. With
			// six levels, block (1, 1) is reached through 1, 5, 21 and 85 to 4 * 85 + 1 + 1 + 2 =
			// 344.
			node = 4 * node + 1 + ((bx & bit) ? 1 : 0) + ((by & bit) ? 2 : 0);
		}
		return m_nodes[node];
	}
	std::vector<BT::TVisPatch> Query(const std::vector<const BT::TFrustum*>& frusta, float cx = 0, float cy = 0)
	{
		std::vector<BT::TMinMaxView> views;
		for (const BT::TFrustum* f : frusta)
			views.push_back({f, nullptr});
		std::vector<BT::TVisPatch> patches;
		const float camera[2] = {cx, cy};
		// The views carry a null range pointer, so this helper asks for patches without height
		// ranges.
		m_tree.Query(views.data(), int32_t(views.size()), camera, &patches);
		return patches;
	}

	std::unique_ptr<VEX::Terrain> m_terrain;
	BT::TTerrainMinMaxTree m_tree;
	std::vector<BT::TTerrainMinMaxTree::TNode> m_nodes;
};

TEST_F(TerrainMinMax, LeavesHoldTheirSamplesRaisedByTheVisibleHeightAndInnerNodesMergeThem)
{
	Build(1025, 1025);
	// 500 units are one metre, so this is 3 m. The 4 m corner at (64, 64) overrides it in block
	// (1, 1), whose samples run from 32 to 64 inclusive.
	Sample(40, 40) = 1500;  // block (1, 1)
	Sample(1000, 3) = 100;  // block (31, 0)
	Sample(64, 64) = 2000;  // a corner shared by blocks (1, 1) to (2, 2)
	Rebuild();
	ASSERT_EQ(m_tree.m_levels, 6);
	EXPECT_FLOAT_EQ(Leaf(0, 0).m_min, 1.0f);
	EXPECT_FLOAT_EQ(Leaf(0, 0).m_max, 1.0f + 5);
	EXPECT_FLOAT_EQ(Leaf(1, 1).m_max, 4.0f + 5) << "33 samples per side: the shared corner counts";
	EXPECT_FLOAT_EQ(Leaf(2, 2).m_max, 4.0f + 5);
	EXPECT_FLOAT_EQ(Leaf(3, 3).m_max, 1.0f + 5);
	EXPECT_FLOAT_EQ(Leaf(31, 0).m_min, 0.2f);
	EXPECT_FLOAT_EQ(m_nodes[0].m_min, 0.2f);
	EXPECT_FLOAT_EQ(m_nodes[0].m_max, 4.0f + 5);
}

TEST_F(TerrainMinMax, AHalfHeightTerrainMarksOnlyItsOwnBlocksAndLeavesTheRestAtTheVisibleHeight)
{
	Build(1025, 513);
	EXPECT_EQ(m_tree.m_size, 1025);
	EXPECT_EQ(m_tree.m_sizeInTiles, 32);
	EXPECT_EQ(m_tree.m_widthInTiles, 32);
	EXPECT_EQ(m_tree.m_heightInTiles, 16);
	// Row 16 lies past the 16 rows of real blocks. Such a leaf has no samples and keeps 0 to 5 m,
	// the visible height alone.
	EXPECT_FLOAT_EQ(Leaf(3, 16).m_min, 0.0f);
	EXPECT_FLOAT_EQ(Leaf(3, 16).m_max, 5.0f);

	const BT::TFrustum all = test::BoxFrustum(-1, -1, -100, 1000, 1000, 100);
	float range[2];
	const BT::TMinMaxView view{&all, range};
	std::vector<BT::TVisPatch> patches;
	const float camera[2] = {0, 0};
	m_tree.Query(&view, 1, camera, &patches);
	EXPECT_EQ(patches.size(), 32u * 16u);
	for (const BT::TVisPatch& patch : patches) {
		EXPECT_LT(patch.blockY, 16);
		EXPECT_TRUE(patch.direct);
	}
	// Padding leaves would have pulled the minimum down to 0, so they do not count towards the
	// range.
	EXPECT_FLOAT_EQ(range[0], 1.0f);
	EXPECT_FLOAT_EQ(range[1], 6.0f);
}

TEST_F(TerrainMinMax, AFrustumHoldingNoTerrainLeavesItsRangeEmptyAndFindsNoPatch)
{
	Build(1025, 1025);
	const BT::TFrustum above = test::BoxFrustum(-1, -1, 1000, 1000, 1000, 2000);
	float range[2] = {0, 0};
	const BT::TMinMaxView view{&above, range};
	std::vector<BT::TVisPatch> patches;
	const float camera[2] = {0, 0};
	m_tree.Query(&view, 1, camera, &patches);
	// An inverted range means empty, and it replaces the zeros passed in.
	EXPECT_EQ(range[0], FLT_MAX);
	EXPECT_EQ(range[1], -FLT_MAX);
	EXPECT_TRUE(patches.empty());
}

TEST_F(TerrainMinMax, ASeenBlockBringsInItsNeighboursAndTwoViewsShareEachBlockOnce)
{
	Build(1025, 1025);
	Sample(5 * 32 + 3, 5 * 32 + 3) = 1000; // block (5, 5): max 2 m + 5
	Rebuild();
	// The box stays 1 m inside the block's edges, so block (5, 5) alone is hit directly and the
	// other eight patches are its ring of neighbours.
	const BT::TFrustum only55 = test::BoxFrustum(5 * 19.2f + 1, 5 * 19.2f + 1, -10, 6 * 19.2f - 1, 6 * 19.2f - 1, 10);
	const BT::TFrustum only65 = test::BoxFrustum(6 * 19.2f + 1, 5 * 19.2f + 1, -10, 7 * 19.2f - 1, 6 * 19.2f - 1, 10);

	std::vector<BT::TVisPatch> patches = Query({&only55});
	ASSERT_EQ(patches.size(), 9u);
	EXPECT_EQ(std::make_pair(patches[0].blockX, patches[0].blockY), std::make_pair(uint16_t(5), uint16_t(5)));
	EXPECT_TRUE(patches[0].direct);
	for (size_t i = 1; i < patches.size(); ++i) {
		EXPECT_FALSE(patches[i].direct);
		// The neighbours are flat and would have 6 m of their own; 7 m comes from the raised
		// sample, 2 + 5.
		EXPECT_FLOAT_EQ(patches[i].maxHeight, 7.0f) << "a neighbour takes the range of the patch that brought it";
		EXPECT_TRUE(patches[i].HasView(0));
	}

	patches = Query({&only55, &only65});
	std::set<std::pair<int, int>> blocks;
	for (const BT::TVisPatch& patch : patches) {
		EXPECT_TRUE(blocks.insert({patch.blockX, patch.blockY}).second) << "one patch per block";
		EXPECT_EQ(patch.viewCount, 2);
		const bool nearFirst = patch.blockX <= 6, nearSecond = patch.blockX >= 5;
		EXPECT_EQ(patch.HasView(0), nearFirst) << patch.blockX << "," << patch.blockY;
		EXPECT_EQ(patch.HasView(1), nearSecond) << patch.blockX << "," << patch.blockY;
	}
	// The rings around blocks 5 and 6 overlap: x from 4 to 7 and y from 4 to 6 give 4 x 3 blocks.
	EXPECT_EQ(blocks.size(), 12u);
}

TEST_F(TerrainMinMax, SortedPatchListsRunByDistanceFromTheCamera)
{
	Build(1025, 1025);
	// Block (1, 0) starts at x = 19.2, so the camera at 10 is 9.2 m away, squared 84.64; y lies
	// within the block and adds nothing.
	EXPECT_FLOAT_EQ(BT::BlockDistanceSq(1, 0, 10, 10), 84.64f);
	EXPECT_FLOAT_EQ(BT::BlockDistanceSq(0, 0, 10, 10), 0.0f);
	// SortVis is global, so its value is put back right after the query.
	const int64_t saved = VEX::SortVis.m_value;
	VEX::SortVis.m_value = 1;
	const BT::TFrustum all = test::BoxFrustum(-1, -1, -100, 1000, 1000, 100);
	const std::vector<BT::TVisPatch> patches = Query({&all}, 300, 300);
	VEX::SortVis.m_value = saved;
	ASSERT_EQ(patches.size(), 1024u);
	for (size_t i = 1; i < patches.size(); ++i)
		ASSERT_LE(patches[i - 1].distanceSq, patches[i].distanceSq);
	EXPECT_EQ(patches[0].distanceSq, 0.0f);
}

TEST_F(TerrainMinMax, ARegionUpdateRaisesALeafAndItsAncestorsButNeverLowersThem)
{
	Build(1025, 1025);
	Sample(100, 100) = 3000; // block (3, 3): 6 m
	const int32_t box[4] = {100, 100, 100, 100};
	m_tree.UpdateRegion(box);
	EXPECT_FLOAT_EQ(Leaf(3, 3).m_max, 6.0f + 5);
	EXPECT_FLOAT_EQ(m_nodes[0].m_max, 6.0f + 5);
	EXPECT_FLOAT_EQ(Leaf(4, 4).m_max, 1.0f + 5) << "outside the box";

	// Lowering the sample widens the minimum to 10 / 500 = 0.02 m but leaves the old maximum. The
	// range may be too large after an update, yet it still encloses the ground.
	Sample(100, 100) = 10;
	m_tree.UpdateRegion(box);
	EXPECT_FLOAT_EQ(Leaf(3, 3).m_max, 6.0f + 5);
	EXPECT_FLOAT_EQ(Leaf(3, 3).m_min, 0.02f) << "the lower sample widens the minimum";
	EXPECT_FLOAT_EQ(m_nodes[0].m_max, 6.0f + 5);
}

TEST_F(TerrainMinMax, TerrainsSmallerThanOneBlockAreOneBlock)
{
	Build(20, 9);
	// With one level the root is itself the leaf, and no neighbours outside the terrain are added
	// to the query's single patch.
	EXPECT_EQ(m_tree.m_levels, 1);
	EXPECT_EQ(m_tree.m_widthInTiles, 1);
	EXPECT_EQ(m_tree.m_heightInTiles, 1);
	const BT::TFrustum all = test::BoxFrustum(-1, -1, -100, 1000, 1000, 100);
	const std::vector<BT::TVisPatch> patches = Query({&all});
	ASSERT_EQ(patches.size(), 1u);
	EXPECT_EQ(patches[0].blockX, 0);
	EXPECT_FLOAT_EQ(patches[0].maxHeight, 6.0f);
}

} // namespace
