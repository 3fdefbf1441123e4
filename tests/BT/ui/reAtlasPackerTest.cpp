/*
 * Checks how the atlas packer divides an area into nodes. Packer sets the area and resets, and
 * Place then finds a node from the root, splits it and records the owner and used area itself.
 * Results are compared as text through Rect, and the last test also checks Find against
 * ReferenceFind, a plain walk over the same nodes.
 */
#include "BT/ui/reAtlasPacker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Node = BT::AtlasPacker::Node;

// The root comes out one smaller than the area each way, so callers pass the wanted size plus one:
// Packer(65, 33) gives a 64x32 root.
BT::AtlasPacker Packer(int32_t right, int32_t bottom)
{
	BT::AtlasPacker packer;
	packer.m_area[3] = right;
	packer.m_area[4] = bottom;
	packer.Reset();
	return packer;
}

// Finds, splits and marks as the owner does; the node, or -1.
int64_t Place(BT::AtlasPacker& packer, int32_t width, int32_t height, int64_t owner = 7)
{
	const int64_t node = packer.Find(width, height, 0);
	if (node >= 0) {
		EXPECT_TRUE(packer.Split(node, width, height));
		// Split may append to m_nodes, so the node is reached by its index again, not through a
		// reference taken earlier.
		packer.m_nodes[size_t(node)].m_owner = owner;
		packer.m_usedArea += width * height;
	}
	return node;
}

std::string Rect(const Node& n)
{
	return std::to_string(n.m_x) + "," + std::to_string(n.m_y) + " " + std::to_string(n.m_width) + "x" +
		   std::to_string(n.m_height) + " s" + std::to_string(n.m_state);
}

TEST(AtlasPacker, TheRootIsTheAreaLessOneEachWay)
{
	BT::AtlasPacker packer;
	packer.m_area[0] = 10;
	packer.m_area[1] = 20;
	packer.m_area[3] = 75;
	packer.m_area[4] = 53;
	packer.Reset();
	ASSERT_EQ(packer.m_nodes.size(), 1u);
	// 75 - 10 - 1 = 64 wide and 53 - 20 - 1 = 32 high.
	EXPECT_EQ(Rect(packer.m_nodes[0]), "10,20 64x32 s0");
	EXPECT_EQ(packer.m_nodes[0].m_owner, BT::AtlasPacker::kFree);
	EXPECT_EQ(packer.m_totalArea, 64 * 32);
	EXPECT_GE(packer.m_nodes.capacity(), 128u);

	BT::AtlasPacker empty = Packer(0, 0);
	EXPECT_EQ(Rect(empty.m_nodes[0]), "0,0 -1x-1 s0");
	// Even a 0x0 request fails here, because the root's sides are -1.
	EXPECT_EQ(empty.Find(0, 0, 0), -1);
	EXPECT_EQ(empty.Find(1, 1, 0), -1);
}

TEST(AtlasPacker, AnExactFitTakesTheNodeWithoutASplit)
{
	BT::AtlasPacker packer = Packer(65, 33);
	EXPECT_EQ(Place(packer, 64, 32), 0);
	EXPECT_EQ(packer.m_nodes.size(), 1u);
	// An exact fit stays in state 0 like a free leaf, so the owner mark alone tells that it is
	// taken.
	EXPECT_EQ(Rect(packer.m_nodes[0]), "0,0 64x32 s0");
	EXPECT_EQ(packer.Find(1, 1, 0), -1) << "nothing is left";
	EXPECT_FALSE(packer.Split(0, 1, 1)) << "a placed node takes no more";
}

TEST(AtlasPacker, TheLargerLeftoverBecomesAFullStripBelowOnATie)
{
	// In the first case 48 is left both ways, so the strip below keeps the full width of 64 and
	// the piece beside is 48x16. In the second, 48 to the right beats 16 below, so the right strip
	// keeps the full height of 32.
	const struct Case {
		int32_t width, height; // of the root
		int32_t w, h;          // placed
		std::vector<std::string> nodes;
	} cases[] = {
		{64, 64, 16, 16, {"0,0 16x16 s2", "0,16 64x48 s0", "16,0 48x16 s0"}}, // square leftover: below
		{64, 32, 16, 16, {"0,0 16x16 s2", "16,0 48x32 s0", "0,16 16x16 s0"}}, // wider leftover: right
		{64, 64, 64, 16, {"0,0 64x16 s1", "0,16 64x48 s0"}},                  // full width: one strip
		{64, 64, 16, 64, {"0,0 16x64 s1", "16,0 48x64 s0"}},                  // full height: one strip
	};
	for (const Case& c : cases) {
		BT::AtlasPacker packer = Packer(c.width + 1, c.height + 1);
		ASSERT_EQ(Place(packer, c.w, c.h), 0);
		std::vector<std::string> nodes;
		for (const Node& n : packer.m_nodes)
			nodes.push_back(Rect(n));
		EXPECT_EQ(nodes, c.nodes) << c.width << "x" << c.height << " " << c.w << "x" << c.h;
		EXPECT_EQ(packer.m_nodes[0].m_first, 1u);
		if (c.nodes.size() == 3) {
			EXPECT_EQ(packer.m_nodes[0].m_second, 2u);
		}
	}
}

// The search as the packer defines it, node by node with no shortcut.
int64_t ReferenceFind(const BT::AtlasPacker& packer, int32_t w, int32_t h, uint64_t i)
{
	// Recursion covers the second remainder and the loop goes on into the first, so the first is
	// reached when the second has no fit.
	for (;;) {
		const Node& n = packer.m_nodes[i];
		if (n.m_state == BT::AtlasPacker::kLeaf)
			return n.m_owner == BT::AtlasPacker::kFree && n.m_width >= w && n.m_height >= h ? int64_t(i) : -1;
		if (n.m_state == BT::AtlasPacker::kTwoRemainders)
			if (const int64_t hit = ReferenceFind(packer, w, h, n.m_second); hit >= 0)
				return hit;
		i = n.m_first;
	}
}

TEST(AtlasPacker, FindTriesTheSecondRemainderFirstAndNeverOverlaps)
{
	BT::AtlasPacker packer = Packer(65, 65);
	ASSERT_EQ(Place(packer, 16, 16), 0); // leaves 0,16 64x48 (first) and 16,0 48x16 (second)
	EXPECT_EQ(packer.Find(8, 8, 0), 2) << "the piece beside, before the strip below";
	EXPECT_EQ(packer.Find(8, 20, 0), 1) << "too tall beside: the strip below";
	EXPECT_EQ(packer.Find(8, 8, 1), 1) << "from a start node";
	EXPECT_EQ(packer.Find(8, 8, 99), -1);
	EXPECT_FALSE(packer.Split(99, 1, 1));
	EXPECT_FALSE(packer.Split(1, 65, 1)) << "larger than the node";

	// Fill the area with rectangles of a few sizes; none may overlap or leave it.
	std::vector<std::vector<int>> cover(64, std::vector<int>(64, 0));
	for (int y = 0; y < 16; ++y)
		for (int x = 0; x < 16; ++x)
			cover[y][x] = 1; // the first rectangle
	for (int i = 0; i < 200; ++i) {
		// Widths run from 1 to 13 and heights from 1 to 11; i = 1 gives 8x6.
		const int32_t w = 1 + i * 7 % 13, h = 1 + i * 5 % 11;
		ASSERT_EQ(packer.Find(w, h, 0), ReferenceFind(packer, w, h, 0)) << i;
		const int64_t node = Place(packer, w, h, i);
		// A size that no longer fits does not end the fill, since a later, smaller one still may.
		if (node < 0)
			continue;
		const Node& n = packer.m_nodes[size_t(node)];
		ASSERT_EQ(n.m_width, w);
		ASSERT_EQ(n.m_height, h);
		for (int y = n.m_y; y < n.m_y + h; ++y)
			for (int x = n.m_x; x < n.m_x + w; ++x) {
				ASSERT_TRUE(x >= 0 && x < 64 && y >= 0 && y < 64) << i;
				ASSERT_EQ(cover[y][x]++, 0) << "overlap at " << x << "," << y;
			}
	}
	EXPECT_LE(packer.m_usedArea, packer.m_totalArea);
	EXPECT_GT(packer.m_usedArea, packer.m_totalArea / 2);
}

} // namespace
