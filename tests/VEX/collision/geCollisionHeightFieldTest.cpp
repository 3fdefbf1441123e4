#include "VEX/collision/geCollisionHeightField.h"

#include "tests/VEX/collision/geCollisionMeshFixtures.h"
#include "tests/VEX/collision/geCollisionTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using glm::vec2;
using glm::vec3;
using test::GridTerrain;
using test::MakeField;
using VEX::CollisionQuery;
using VEX::HeightFieldTree;

TEST(HeightFieldTree, LeavesAreHalfTheFinestBroadPhaseCell)
{
	// A 120 m map under a depth-6 broad phase over the same 120 m: cells of
	// 1.875 m, leaves of 0.9375 m seven levels below the root.
	const vec2 leaf = HeightFieldTree::LeafSize({{0, 0, -100}, {120, 120, 100}}, 6);
	EXPECT_FLOAT_EQ(leaf.x, 0.9375f);
	EXPECT_FLOAT_EQ(leaf.y, 0.9375f);
	MOR::RCPtr<HeightFieldTree> tree = new HeightFieldTree;
	tree->Build({120, 120}, leaf, [](const vec2&) { return 2.5f; }, [](const vec2&) { return vec3(0, 0, 1); });
	EXPECT_EQ(tree->m_depth, 7);
	uint32_t corner = 1; // the lowest corner's leaf: child 0 at every level
	for (int level = 0; level < 7; ++level) {
		ASSERT_NE(tree->FindNode(corner), nullptr) << level;
		corner = corner * 4;
	}
	ASSERT_NE(tree->FindNode(corner), nullptr);
	EXPECT_EQ(tree->FindNode(corner)->m_children, 0);
	EXPECT_EQ(tree->m_nodes.Size(), size_t((1 << 16) - 1) / 3); // 4^0 + ... + 4^7
	// Flat ground: every node spans the height ± 0.005.
	int nodes = 0;
	tree->m_nodes.ForEachNode([&](const HeightFieldTree::Node& n) {
		++nodes;
		EXPECT_FLOAT_EQ(n.m_minZ, 2.495f);
		EXPECT_FLOAT_EQ(n.m_maxZ, 2.505f);
	});
	EXPECT_GT(nodes, 0);
	// Subdivision stops at the deepest level whatever the leaf size asked.
	MOR::RCPtr<HeightFieldTree> deep = new HeightFieldTree;
	deep->Build({1, 1}, {1e-9f, 1e-9f}, [](const vec2&) { return 0.0f; }, [](const vec2&) { return vec3(0, 0, 1); });
	uint32_t code = 1;
	for (int level = 0; level < HeightFieldTree::kMaxLevels; ++level)
		code *= 4;
	EXPECT_NE(deep->FindNode(code), nullptr);
	EXPECT_EQ(deep->FindNode(code)->m_children, 0);
}

TEST(HeightFieldTree, CellTrianglesAlternateTheirDiagonalAndFaceUp)
{
	GridTerrain terrain(4, 4, 0);
	auto tree = MakeField(terrain);
	const auto even = tree->GetCellTriangles({0, 0});
	test::ExpectNear(even[0].b, {0.6f, 0.6f, 0}); // P00, P11, P10: along P00-P11
	const auto odd = tree->GetCellTriangles({0.6f, 0});
	test::ExpectNear(odd[0].b, {0.6f, 0.6f, 0}); // P00, P01, P10: along P01-P10
	test::ExpectNear(odd[0].c, {1.2f, 0, 0});
	for (const auto* pair : {&even, &odd})
		for (const VEX::Triangle& t : *pair)
			EXPECT_GT(t.GetPlane().normal.z, 0);
	EXPECT_EQ(tree->GetCellId({0.6f, 1.2f}), 1 + 2 * 3);
}

TEST(HeightFieldTree, BelowSurfaceIncludesTheRectangleEdges)
{
	GridTerrain terrain(11, 11, 1);
	auto tree = MakeField(terrain); // 6 m square
	struct Case {
		vec3 p;
		bool below;
	} cases[] = {
		{{3, 3, 0.5f}, true}, {{3, 3, 1.5f}, false}, {{6, 6, 0.5f}, true}, {{0, 3, 1}, true},
		{{6.01f, 3, 0.5f}, false}, {{-0.01f, 3, 0.5f}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(tree->IsBelowSurface(c.p), c.below) << c.p;
}

// Hits of a segment against the tree.
std::vector<CollisionQuery::Hit> Cast(const HeightFieldTree& tree, vec3 from, vec3 motion, uint32_t flags)
{
	CollisionQuery query;
	query.m_flags = flags;
	VEX::ColliderDesc point;
	point.kind = VEX::ckPoint;
	point.centre = from;
	query.m_shapes.push_back({point, motion});
	CollisionQuery::ShapeState state(query, 0);
	const uint8_t signs = uint8_t((motion.x < 0) | (motion.y < 0) << 1 | (motion.z < 0) << 2);
	tree.RayCast({&state, nullptr, state.m_segment, signs}, 1, tree.m_rect);
	return {query.m_hits.begin(), query.m_hits.end()};
}

TEST(HeightFieldTree, RaysHitTheSurfaceFromAbove)
{
	GridTerrain terrain(21, 21, 1); // 12 m square at height 1
	auto tree = MakeField(terrain);
	auto down = Cast(*tree, {3.3f, 4.1f, 5}, {0, 0, -10}, 0);
	ASSERT_EQ(down.size(), 1u); // on no diagonal: one triangle
	EXPECT_NEAR(down[0].t, 0.4f, 1e-5);
	EXPECT_EQ(down[0].triangle, tree->GetCellId({3.0f, 3.6f}));
	EXPECT_EQ(down[0].node, 0u);
	EXPECT_TRUE(Cast(*tree, {3.3f, 4.1f, -5}, {0, 0, 10}, 0).empty());
	EXPECT_EQ(Cast(*tree, {3.3f, 4.1f, -5}, {0, 0, 10}, VEX::cqfFrontAndBack).size(), 1u);
	// A slanted ray over many cells: the first crossing of a slope.
	terrain.At(10, 10) = 4;
	auto hill = MakeField(terrain);
	auto slant = Cast(*hill, {0.2f, 6, 3}, {11, 0, 0}, VEX::cqfSingleResult | VEX::cqfSorted);
	ASSERT_EQ(slant.size(), 1u);
	const vec3 p = vec3(0.2f, 6, 3) + vec3(11, 0, 0) * slant[0].t;
	EXPECT_NEAR(p.z, terrain.Height({p.x, p.y}), 1e-4);
	EXPECT_NEAR(p.x, 6 - 0.6f / 3, 1e-4); // a third of the way down from the peak
	// A ray that ends before the ground, and one beside the map.
	EXPECT_TRUE(Cast(*tree, {3.3f, 4.1f, 5}, {0, 0, -3.9f}, 0).empty());
	EXPECT_TRUE(Cast(*tree, {13, 4, 5}, {0, 0, -10}, 0).empty());
}

// A peak at one grid corner, between the points a leaf would sample if it
// stepped from its own edge: its box must still reach the top.
TEST(HeightFieldTree, NodeHeightsReachPeaksAtGridCorners)
{
	GridTerrain terrain(21, 21, 0);
	terrain.At(6, 6) = 10; // (3.6, 3.6)
	auto tree = MakeField(terrain);
	EXPECT_GE(tree->GetBBox().max.z, 10);
	auto hits = Cast(*tree, {0, 3.6f, 9.5f}, {10, 0, 0}, VEX::cqfSingleResult | VEX::cqfSorted);
	ASSERT_EQ(hits.size(), 1u);
	EXPECT_NEAR(hits[0].t * 10, 3.6f - 0.03f, 1e-3);
}

TEST(HeightFieldTree, TraverseCellsVisitsTheCellsAlongARay)
{
	struct Case {
		vec2 origin, direction;
		std::vector<vec2> cells;
	} cases[] = {
		{{0.5f, 0.5f}, {2, 0}, {{0, 0}, {1, 0}, {2, 0}}},
		{{2.5f, 0.5f}, {-2, 1}, {{2, 0}, {1, 0}, {1, 1}, {0, 1}}},
		{{0.5f, 0.5f}, {0, 0}, {{0, 0}}},
	};
	for (const Case& c : cases) {
		std::vector<vec2> seen;
		float last = -VEX::kInf;
		HeightFieldTree::TraverseCells(c.origin, c.direction, {0, 1}, {0, 0}, {1, 1}, [&](const vec2& cell, float a, float b) {
			EXPECT_LE(a, b);
			EXPECT_LE(last, b);
			last = b;
			seen.push_back(cell);
			return int(VEX::esContinue);
		});
		ASSERT_EQ(seen.size(), c.cells.size()) << c.origin.x << ", " << c.direction.x;
		for (size_t i = 0; i < seen.size(); ++i)
			EXPECT_EQ(seen[i], c.cells[i]);
	}
}

TEST(HeightFieldTree, EnumerateCellsOffersTheCellsUnderABox)
{
	GridTerrain terrain(21, 21, 1);
	auto tree = MakeField(terrain);
	std::vector<vec2> cells;
	tree->EnumerateCells({{1.3f, 1.3f, 0}, {1.4f, 1.4f, 2}}, [&](const vec2& c) {
		cells.push_back(c);
		return VEX::teContinue;
	});
	ASSERT_EQ(cells.size(), 1u);
	test::ExpectNear(vec3(cells[0], 0), {1.2f, 1.2f, 0});
	// Leaves are 0.75 m here: four of them meet at (1.5, 1.5), and each
	// offers the cell there.
	cells.clear();
	tree->EnumerateCells({{1.3f, 1.3f, 0}, {1.5f, 1.5f, 2}}, [&](const vec2& c) {
		cells.push_back(c);
		return VEX::teContinue;
	});
	EXPECT_EQ(cells.size(), 4u);
	cells.clear();
	tree->EnumerateCells({{1.3f, 1.3f, 3}, {1.4f, 1.4f, 4}}, [&](const vec2& c) { // above the ground
		cells.push_back(c);
		return VEX::teContinue;
	});
	EXPECT_TRUE(cells.empty());
}

} // namespace
