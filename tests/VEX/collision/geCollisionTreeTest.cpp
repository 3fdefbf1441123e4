#include "VEX/collision/geCollisionTree.h"

#include "fuzz/geCollisionTreeExercise.h"
#include "tests/VEX/collision/geCollisionMeshFixtures.h"
#include "tests/VEX/collision/geCollisionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using glm::vec3;
using test::Cube;
using test::MakeTree;
using test::Mesh;
using VEX::AABB;
using VEX::CollisionQuery;
using VEX::TriangleIndices;
using VEX::TriangleTree;

// A box exactly on a split plane goes to the lower half when it ends there,
// to the upper half when it starts there, and stays above when it crosses.
TEST(TriangleTree, CellCodesAtSplitPlanes)
{
	const AABB root{vec3(0.0f), vec3(4.0f)};
	struct Case {
		AABB box;
		int depth;
		uint32_t code;
	} cases[] = {
		{{{1, 1, 1}, {2, 2, 2}}, 1, 8},     // ends on every mid-plane: lower octant
		{{{2, 1, 1}, {3, 2, 2}}, 1, 9},     // starts on the x mid-plane: upper x
		{{{2, 2, 2}, {3, 3, 3}}, 1, 15},    // upper on all three axes
		{{{1, 1, 1}, {3, 2, 2}}, 1, 1},     // crosses x: stays at the root
		{{{2, 2, 2}, {2, 2, 2}}, 1, 8},     // flat on the planes: lower
		{{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}, 2, 64},
		{{{5, 5, 5}, {6, 6, 6}}, 2, 0},     // outside
		{{{4, 4, 4}, {5, 5, 5}}, 1, 15},    // touches the corner: inside
	};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::GetCellCode(root, c.depth, c.box), c.code) << c.box.min << c.box.max;
}

TEST(TriangleTree, BuildPlacesTrianglesInTheDeepestHoldingNode)
{
	// Vertices (0,0,0) and (4,4,4) set the root box; a triangle within x
	// [1, 2] ends on the x split, one within [2, 3] starts on it, one within
	// [1, 3] crosses it.
	Mesh m;
	m.vertices = {{0, 0, 0}, {4, 4, 4}, {1, 0, 0}, {2, 0, 0}, {2, 0.1f, 0}, {3, 0, 0}, {3, 0.1f, 0}};
	m.triangles = {{{0, 0, 1}}, {{2, 3, 4}}, {{3, 5, 6}}, {{2, 5, 6}}};
	auto tree = MakeTree(m, false);
	EXPECT_EQ(tree->m_depth, 6);
	std::vector<std::pair<uint32_t, int>> where; // code, index in m.triangles
	for (uint32_t code = 1; code < (1u << 19); ++code) {
		if (const TriangleTree::Node* node = tree->FindNode(code))
			for (const TriangleIndices& t : tree->GetTriangles(*node))
				for (size_t i = 0; i < m.triangles.size(); ++i)
					if (!memcmp(&t, &m.triangles[i], sizeof t))
						where.push_back({code, int(i)});
	}
	ASSERT_EQ(where.size(), 4u);
	auto codeOf = [&](int i) {
		for (auto& [code, index] : where)
			if (index == i)
				return code;
		return 0u;
	};
	EXPECT_EQ(codeOf(0), 1u); // spans the whole box
	EXPECT_EQ(codeOf(3), 1u); // crosses x = 2
	// The first level below the root is 8 + octant: x bit clear, then set.
	auto firstLevel = [](uint32_t code) {
		while (code >= 64)
			code >>= 3;
		return code;
	};
	EXPECT_EQ(firstLevel(codeOf(1)), 8u);
	EXPECT_EQ(firstLevel(codeOf(2)), 9u);
	EXPECT_GT(codeOf(1), 64u); // and deeper down

	// All vertices on one x: no levels, every triangle at the root. Flat in
	// z still subdivides.
	Mesh wall;
	wall.vertices = {{1, 0, 0}, {1, 4, 0}, {1, 0, 4}, {1, 4, 4}, {1, 0.1f, 0.1f}, {1, 0.2f, 0.1f}, {1, 0.1f, 0.2f}};
	wall.triangles = {{{0, 1, 2}}, {{1, 3, 2}}, {{4, 5, 6}}};
	auto wallTree = MakeTree(wall, false);
	EXPECT_EQ(wallTree->m_depth, 0);
	ASSERT_NE(wallTree->FindNode(1), nullptr);
	EXPECT_EQ(wallTree->FindNode(1)->m_count, 3u);
	EXPECT_EQ(wallTree->FindNode(1)->m_children, 0);
	Mesh floor = wall;
	for (vec3& v : floor.vertices)
		v = {v.y, v.z, 1};
	auto floorTree = MakeTree(floor, false);
	EXPECT_EQ(floorTree->m_depth, 6);
	EXPECT_EQ(floorTree->FindNode(1)->m_count, 2u);

	// Empty: no vertices, no levels, no nodes.
	auto empty = MakeTree(Mesh{}, false);
	EXPECT_EQ(empty->m_depth, 0);
	EXPECT_FALSE(empty->HasNodes());
	EXPECT_EQ(empty->ForEachTriangle([](const TriangleIndices&) { return VEX::teStop; }), VEX::teContinue);
}

TEST(TriangleTree, BuildRefusesIndicesBeyondTheVertices)
{
	Mesh m = Cube();
	m.triangles[5].v[2] = 8;
	MOR::RCPtr<TriangleTree> tree = new TriangleTree;
	EXPECT_STREQ(tree->Build(m.vertices, m.triangles), VEX::kErrBadMesh);
	EXPECT_FALSE(tree->HasNodes());
	EXPECT_TRUE(tree->m_vertices.empty());
	std::vector<vec3> many(0x10000, vec3(0.0f));
	EXPECT_STREQ(tree->Build(many, {}), VEX::kErrBadMesh);
}

TEST(TriangleTree, CreatingANodeCreatesItsAncestors)
{
	MOR::RCPtr<TriangleTree> tree = new TriangleTree;
	EXPECT_EQ(tree->FindNode(69, false), nullptr);
	EXPECT_EQ(tree->FindNode(0, true), nullptr);
	ASSERT_NE(tree->FindNode(69, true), nullptr); // 1·8·8 + 5
	ASSERT_NE(tree->FindNode(8), nullptr);
	ASSERT_NE(tree->FindNode(1), nullptr);
	EXPECT_EQ(tree->FindNode(8)->m_children, 1 << 5);
	EXPECT_EQ(tree->FindNode(1)->m_children, 1 << 0);
	EXPECT_EQ(tree->FindNode(69)->m_count, 0u);
	EXPECT_EQ(tree->m_nodes.Size(), 3u);
}

TEST(TriangleTree, QueryBoxTouchingANodeOnAFaceVisitsIt)
{
	Mesh m;
	m.vertices = {{0, 0, 0}, {4, 4, 4}, {2.5f, 2.5f, 2.5f}, {3.5f, 2.5f, 2.5f}, {2.5f, 3.5f, 2.5f}};
	m.triangles = {{{2, 3, 4}}};
	auto tree = MakeTree(m, false);
	int seen = 0;
	auto count = [&](const TriangleIndices&) {
		++seen;
		return VEX::teContinue;
	};
	// The triangle crosses the splits at 3, so it stays in the upper octant
	// [2, 4]; the query box ends exactly on that node's lower x face.
	const AABB touching{{1, 2.5f, 2.5f}, {2, 3.5f, 3.5f}};
	tree->ForEachTriangle(count, &touching);
	EXPECT_EQ(seen, 1);
	seen = 0;
	const AABB apart{{1, 2.5f, 2.5f}, {1.9f, 3.5f, 3.5f}};
	tree->ForEachTriangle(count, &apart);
	EXPECT_EQ(seen, 0);
}

// Hits of a segment against a tree, as (t, node, triangle).
std::vector<CollisionQuery::Hit> Cast(const TriangleTree& tree, vec3 from, vec3 motion, uint32_t flags)
{
	CollisionQuery query;
	query.m_flags = flags;
	VEX::ColliderDesc point;
	point.kind = VEX::ckPoint;
	point.centre = from;
	query.m_shapes.push_back({point, motion});
	CollisionQuery::ShapeState state(query, 0);
	const uint8_t signs = uint8_t((motion.x < 0) | (motion.y < 0) << 1 | (motion.z < 0) << 2);
	tree.RayCast({&state, nullptr, state.m_segment, signs}, 1, tree.m_bbox);
	return {query.m_hits.begin(), query.m_hits.end()};
}

TEST(TriangleTree, RaysHitFrontFacesAndWithBothSidesBackFaces)
{
	auto tree = MakeTree(Cube());
	// From outside through the cube: the entry face only, then both faces.
	auto front = Cast(*tree, {-1, 0.3f, 0.6f}, {3, 0, 0}, 0);
	ASSERT_EQ(front.size(), 1u);
	EXPECT_NEAR(front[0].t, 1.0f / 3, 1e-6);
	VEX::Triangle hit;
	ASSERT_TRUE(tree->FindTriangle(front[0].node, front[0].triangle, hit));
	EXPECT_LT(hit.GetPlane().normal.x, 0); // the face x = 0, facing -x
	EXPECT_NEAR(front[0].data.x + front[0].data.y + front[0].data.z, 1, 1e-6);
	EXPECT_EQ(Cast(*tree, {-1, 0.3f, 0.6f}, {3, 0, 0}, VEX::cqfFrontAndBack).size(), 2u);
	// From inside outward the face is seen from behind.
	EXPECT_TRUE(Cast(*tree, {0.5f, 0.3f, 0.6f}, {1, 0, 0}, 0).empty());
	EXPECT_EQ(Cast(*tree, {0.5f, 0.3f, 0.6f}, {1, 0, 0}, VEX::cqfFrontAndBack).size(), 1u);
	// Sorted single results keep the nearest; a segment that ends short
	// hits nothing.
	auto nearest = Cast(*tree, {2, 0.3f, 0.6f}, {-3, 0, 0}, VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack);
	ASSERT_EQ(nearest.size(), 1u);
	EXPECT_NEAR(nearest[0].t, 1.0f / 3, 1e-6);
	EXPECT_TRUE(Cast(*tree, {-1, 0.3f, 0.6f}, {0.9f, 0, 0}, 0).empty());
}

TEST(TriangleTree, ContainsPointCountsSharedEdgesOnce)
{
	auto tree = MakeTree(Cube());
	ASSERT_TRUE(tree->m_topology & TriangleTree::Closed);
	struct Case {
		vec3 p;
		bool inside;
	} cases[] = {
		{{0.3f, 0.6f, 0.4f}, true},
		{{0.5f, 0.5f, 0.5f}, true},   // the vertical runs along the diagonals of top and bottom
		{{0.25f, 0.25f, 0.9f}, true}, // along a diagonal
		{{1.5f, 0.5f, 0.5f}, false},
		{{0.5f, 0.5f, -0.5f}, false}, // below, within the footprint
		{{0.5f, 0.5f, 1.5f}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(tree->ContainsPoint(c.p), c.inside) << c.p;

	Mesh open = Cube();
	open.triangles.pop_back();
	auto openTree = MakeTree(open);
	EXPECT_FALSE(openTree->m_topology & TriangleTree::Closed);
	for (const Case& c : cases)
		EXPECT_FALSE(openTree->ContainsPoint(c.p)) << c.p;
}

TEST(TriangleTree, TopologyFlags)
{
	constexpr int kSolid = TriangleTree::Manifold | TriangleTree::Closed | TriangleTree::Connected;
	EXPECT_EQ(MakeTree(Cube())->m_topology, kSolid | TriangleTree::Convex);
	// Turned inside out, in any order of the triangles: the lowest crossing
	// of the vertical decides, wherever the convexity walk stops.
	Mesh inward = test::Reversed(Cube());
	for (size_t r = 0; r < inward.triangles.size(); ++r) {
		Mesh m = inward;
		std::rotate(m.triangles.begin(), m.triangles.begin() + long(r), m.triangles.end());
		EXPECT_EQ(MakeTree(m)->m_topology, kSolid | TriangleTree::InsideOut) << r;
	}
	// A triangle given twice shares its directed edges.
	Mesh twice = Cube();
	twice.triangles.push_back(twice.triangles[3]);
	EXPECT_EQ(MakeTree(twice)->m_topology & (TriangleTree::Manifold | TriangleTree::Closed), 0);
	// An unused vertex: not connected, and not closed around it.
	Mesh extra = Cube();
	extra.vertices.push_back({0.5f, 0.5f, 0.5f});
	EXPECT_EQ(MakeTree(extra)->m_topology, TriangleTree::Manifold | TriangleTree::Convex);
	// Two cubes apart: closed but not connected, and not convex.
	Mesh two = Cube();
	for (const vec3& v : Cube(vec3(3.0f), vec3(4.0f)).vertices)
		two.vertices.push_back(v);
	for (TriangleIndices t : Cube().triangles) {
		for (uint16_t& i : t.v)
			i = uint16_t(i + 8);
		two.triangles.push_back(t);
	}
	EXPECT_EQ(MakeTree(two)->m_topology, TriangleTree::Manifold | TriangleTree::Closed);
	EXPECT_EQ(MakeTree(Mesh{})->m_topology, 0);
}

TEST(TriangleTree, SweepWalksGatherTheContactOfEveryTriangleReached)
{
	auto tree = MakeTree(Cube());
	// A sphere of radius 0.25 moving from x = -1 to x = 1 through the cube:
	// it meets the face x = 0 at t = 0.375 and leaves x = 1 at t = 1.
	VEX::ContactIntervals intervals;
	TriangleTree::SweepWalk<VEX::Sphere> walk{{}, {{-1, 0.5f, 0.5f}, 0.25f}, {2, 0, 0}, &intervals};
	walk.sweptBox = {walk.shape.centre - 0.25f, walk.shape.centre + 0.25f};
	walk.sweptBox.ExtendByVector(walk.motion);
	tree->SweepSphere(walk, 1, tree->m_bbox);
	ASSERT_FALSE(intervals.empty());
	float first = VEX::kInf;
	for (const VEX::Interval& t : intervals) {
		EXPECT_LE(0, t.lo);
		EXPECT_LE(t.lo, t.hi);
		EXPECT_LE(t.hi, 1);
		first = std::min(first, t.lo);
	}
	EXPECT_NEAR(first, 0.375f, 1e-4);
	// A sweep that passes beside the cube gathers nothing.
	intervals.clear();
	walk.shape.centre.y = 2;
	walk.sweptBox = {walk.shape.centre - 0.25f, walk.shape.centre + 0.25f};
	walk.sweptBox.ExtendByVector(walk.motion);
	tree->SweepSphere(walk, 1, tree->m_bbox);
	EXPECT_TRUE(intervals.empty());
}

// Damaged meshes (as the fuzzer drives them): indices beyond the vertices,
// vertices that are not numbers, cut-off input; the sanitizer build catches
// any read out of bounds.
TEST(TriangleTree, DamagedMeshesAreRefusedOrWalkedSafely)
{
	const Mesh cube = Cube();
	std::string seed(1, char(cube.vertices.size()));
	seed.append(reinterpret_cast<const char*>(cube.vertices.data()), cube.vertices.size() * sizeof(vec3));
	seed.append(reinterpret_cast<const char*>(cube.triangles.data()), cube.triangles.size() * sizeof(TriangleIndices));
	std::vector<std::string> inputs = {seed, seed.substr(0, 50), seed.substr(0, 1), std::string(1, char(200)) + seed};
	const float nan = std::nanf(""), inf = VEX::kInf;
	for (float bad : {nan, inf, -inf, 1e30f}) {
		std::string damaged = seed;
		memcpy(&damaged[1 + 12 * 3 + 4], &bad, 4);
		inputs.push_back(damaged);
	}
	for (size_t flip = 1; flip < seed.size(); flip += 5) {
		std::string damaged = seed;
		damaged[flip] = char(damaged[flip] ^ 0x41);
		inputs.push_back(damaged);
	}
	for (const std::string& input : inputs)
		fuzz::ExerciseTriangleTree(reinterpret_cast<const uint8_t*>(input.data()), input.size());
	SUCCEED();
}

} // namespace
