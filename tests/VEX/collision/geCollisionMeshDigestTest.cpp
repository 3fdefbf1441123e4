// Every hit of many segment casts against mesh colliders, with its normal,
// and many containment answers, folded into one digest per mesh: the
// triangle tree may change its layout and its walk but not one hit, nor
// which of two equal hits wins (shared edges and corners, rays along
// faces), nor one answer of ContainsPoint.
#include "VEX/collision/geCollisionMesh.h"

#include "MOR/memory/crObjectPool.h"
#include "tests/VEX/collision/geCollisionMeshFixtures.h"

#include <gtest/gtest.h>

#include "testSupport.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace {

using glm::vec3;
using test::Mesh;
using test::TriangleIndices;
using VEX::CollisionQuery;

// A closed box of side n whose faces are grids of unit squares, each split
// along a diagonal: corners, edges and faces lie on the tree's split planes.
Mesh DigestGridBox(int n)
{
	Mesh mesh;
	std::vector<int> index(size_t((n + 1) * (n + 1) * (n + 1)), -1);
	auto vertex = [&](int x, int y, int z) {
		int& i = index[size_t((z * (n + 1) + y) * (n + 1) + x)];
		if (i < 0) {
			i = int(mesh.vertices.size());
			mesh.vertices.push_back({float(x), float(y), float(z)});
		}
		return uint16_t(i);
	};
	// Face of axis a at side s (0 or n), the square (u, v) in the other two.
	for (int a = 0; a < 3; ++a) {
		for (int s = 0; s <= n; s += n) {
			for (int u = 0; u < n; ++u) {
				for (int v = 0; v < n; ++v) {
					auto at = [&](int du, int dv) {
						int p[3];
						p[a] = s;
						p[(a + 1) % 3] = u + du;
						p[(a + 2) % 3] = v + dv;
						return vertex(p[0], p[1], p[2]);
					};
					const uint16_t q[4] = {at(0, 0), at(1, 0), at(1, 1), at(0, 1)};
					TriangleIndices t0{{q[0], q[1], q[2]}}, t1{{q[0], q[2], q[3]}};
					if (s == 0) { // (u, v) turn toward +a on the far side only
						std::swap(t0.v[0], t0.v[1]);
						std::swap(t1.v[0], t1.v[1]);
					}
					mesh.triangles.push_back(t0);
					mesh.triangles.push_back(t1);
				}
			}
		}
	}
	return mesh;
}

// A point swept from `from` along `motion`: a segment cast.
void SetPointCast(CollisionQuery& query, uint32_t flags, const vec3& from, const vec3& motion)
{
	query.m_flags = flags;
	query.m_shapes.push_back({});
	query.m_shapes[0].desc.kind = VEX::ckPoint;
	query.m_shapes[0].desc.centre = from;
	query.m_shapes[0].sweep = motion;
}

// Adds the query's hits to the digest, each with whether first made it when
// first is given; the number of hits.
size_t AddHits(test::Fnv1aDigest& digest, const CollisionQuery& query, const void* first = nullptr)
{
	digest.Add(uint32_t(query.m_hits.size()));
	for (const CollisionQuery::Hit& hit : query.m_hits) {
		digest.Add(&hit.t, sizeof hit.t);
		digest.Add(hit.triangle);
		digest.Add(hit.node);
		digest.Add(&hit.data, sizeof hit.data);
		if (first)
			digest.Add(hit.collider == first);
	}
	return query.m_hits.size();
}

uint64_t MeshDigest(const Mesh& mesh, const VEX::ColliderDesc& placement, int casts, size_t& hits, size_t& inside)
{
	MOR::RCPtr<VEX::TriangleTree> tree = test::MakeTree(mesh);
	EXPECT_TRUE(tree->m_topology & VEX::TriangleTree::Closed);
	VEX::ColliderDesc d = placement;
	d.kind = VEX::ckMesh;
	d.tree = tree.get();
	std::unique_ptr<VEX::Collider> collider(VEX::MakeCollider(VEX::ckMesh, VEX::cmDefaultObject));
	collider->Init(d);
	VEX::AABB box;
	collider->GetBBox(box);
	const vec3 lo = box.min - 2.0f, hi = box.max + 2.0f;

	std::mt19937 rng(uint32_t(mesh.triangles.size()));
	auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
	auto anywhere = [&] { return vec3{uniform(lo.x, hi.x), uniform(lo.y, hi.y), uniform(lo.z, hi.z)}; };
	// A point of the placed mesh: a corner, the middle of an edge, or the
	// middle of a triangle.
	auto onMesh = [&] {
		const TriangleIndices& t = mesh.triangles[rng() % mesh.triangles.size()];
		vec3 p[3] = {mesh.vertices[t.v[0]], mesh.vertices[t.v[1]], mesh.vertices[t.v[2]]};
		const int pick = int(rng() % 3);
		const vec3 local = pick == 0 ? p[0] : pick == 1 ? (p[0] + p[1]) * 0.5f : (p[0] + p[1] + p[2]) / 3.0f;
		VEX::ColliderTransform placed{VEX::QuatNormalize(placement.rotation), placement.centre, placement.scale};
		return placed.TransformPoint(local);
	};
	const uint32_t flagSets[] = {VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack,
		VEX::cqfSingleResult | VEX::cqfSorted, VEX::cqfFrontAndBack, VEX::cqfSingleResult, 0};

	test::Fnv1aDigest digest;
	for (int q = 0; q < casts; ++q) {
		vec3 from = anywhere(), motion;
		switch (q % 8) {
		case 0:
		case 1: motion = anywhere() - from; break;
		case 2: motion = (onMesh() - from) * 1.5f; break;  // through a corner, an edge or a face
		case 3: from = onMesh(), motion = anywhere() - from; break; // from the surface
		case 4: motion = vec3(0.0f), motion[rng() % 3] = uniform(-30, 30); break;
		case 5: { // along an axis through a corner or an edge
			const vec3 p = onMesh();
			const int axis = int(rng() % 3);
			from = p, from[axis] = lo[axis];
			motion = vec3(0.0f), motion[axis] = hi[axis] - lo[axis];
			break;
		}
		case 6: motion = (onMesh() - from) * (rng() % 2 ? 1.0f : 0.999f); break; // ending on the surface
		default: motion = rng() % 4 ? (anywhere() - from) * 0.01f : vec3(0.0f); break;
		}
		CollisionQuery query;
		SetPointCast(query, flagSets[q / 8 % 5], from, motion);
		CollisionQuery::ShapeState state(query, 0);
		digest.Add(collider->RayCast(state));
		digest.Add(uint32_t(query.m_hits.size()));
		for (int h = 0; h < int(query.m_hits.size()); ++h) {
			const CollisionQuery::Hit& hit = query.m_hits[size_t(h)];
			uint32_t bits;
			std::memcpy(&bits, &hit.t, 4);
			digest.Add(bits);
			digest.Add(hit.triangle);
			digest.Add(hit.node);
			digest.Add(&hit.data, sizeof hit.data);
			vec3 normal;
			collider->GetHitNormal(normal, query, h);
			digest.Add(&normal, sizeof normal);
		}
		hits += query.m_hits.size();
	}
	for (int q = 0; q < casts; ++q) {
		vec3 p = anywhere();
		if (q % 4 == 1)
			p = onMesh(); // on the surface
		else if (q % 4 == 2)
			p.x = onMesh().x, p.y = onMesh().y; // its vertical through a random spot
		else if (q % 4 == 3) {
			const vec3 on = onMesh(); // the vertical through a corner or an edge
			p = {on.x, on.y, uniform(lo.z, hi.z)};
		}
		const bool in = collider->ContainsPoint(p);
		digest.Add(in);
		inside += in;
	}
	return digest.h;
}

struct PinnedMeshDigest {
	const char* name;
	Mesh mesh;
	VEX::ColliderDesc placement;
	size_t hits, inside;
	uint64_t digest;
};

VEX::ColliderDesc DigestPlacement(vec3 centre, MOR::Quat rotation, float scale)
{
	VEX::ColliderDesc d;
	d.centre = centre;
	d.rotation = rotation;
	d.scale = scale;
	return d;
}

// The digests were taken before the tree's walks last changed; hits and
// points inside are counted too, so that a failure says which side moved.
TEST(MeshColliderDigest, EveryHitAndContainmentOfManyQueriesStaysAsItWas)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const MOR::Quat turn{0.1830127f, 0.1830127f, 0.6830127f, 0.6830127f};
	const PinnedMeshDigest meshes[] = {
		{"cube", test::Cube(), {}, 11234, 3877, 0x15fdc44aade1b7b0ull},
		{"grid box", DigestGridBox(12), {}, 14954, 10953, 0x20225a740d5f9b52ull},
		{"turned grid box", DigestGridBox(7), DigestPlacement({3, -2, 5}, turn, 1.5f), 13644, 4742, 0x94cd35c157577966ull},
		{"sphere 1k", test::BumpySphere(16), {}, 16978, 7166, 0xc8942ae24086cc45ull},
		{"turned sphere 10k", test::BumpySphere(50), DigestPlacement({-4, 1, 2}, turn, 0.7f), 15968, 4802, 0x492f166478feaac0ull},
	};
	for (const PinnedMeshDigest& m : meshes) {
		size_t hits = 0, inside = 0;
		const uint64_t digest = MeshDigest(m.mesh, m.placement, 16000, hits, inside);
		EXPECT_EQ(digest, m.digest) << m.name;
		EXPECT_EQ(hits, m.hits) << m.name;
		EXPECT_EQ(inside, m.inside) << m.name;
	}
}

// The crossings ContainsPoint weighs, in its order, at points of the tree's
// own frame: their t bits and facings decide the answer, so a walk that
// finds a crossing more or less, or orders equal ones otherwise, shows here
// even where the parity holds. The verticals run through corners, edges and
// faces of the mesh and along the faces of the tree's node boxes.
std::vector<vec3> CrossingPoints(const Mesh& mesh, const VEX::TriangleTree& tree, int points)
{
	const VEX::AABB& root = tree.m_bbox;
	const vec3 lo = root.min - 0.5f, hi = root.max + 0.5f;
	std::mt19937 rng(uint32_t(mesh.triangles.size()) * 7u);
	auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
	auto onMesh = [&] {
		const TriangleIndices& t = mesh.triangles[rng() % mesh.triangles.size()];
		const vec3 p[3] = {mesh.vertices[t.v[0]], mesh.vertices[t.v[1]], mesh.vertices[t.v[2]]};
		const int pick = int(rng() % 3);
		return pick == 0 ? p[0] : pick == 1 ? (p[0] + p[1]) * 0.5f : (p[0] + p[1] + p[2]) / 3.0f;
	};
	auto nodeCorner = [&] { // a corner of a node box some levels down
		VEX::AABB box = root;
		for (int level = int(rng() % uint32_t(tree.m_depth + 1)); level > 0; --level)
			box = VEX::GetChildBox(box, int(rng() % 8));
		return vec3{rng() % 2 ? box.max.x : box.min.x, rng() % 2 ? box.max.y : box.min.y, uniform(lo.z, hi.z)};
	};
	std::vector<vec3> out;
	for (int q = 0; q < points; ++q) {
		vec3 p{uniform(lo.x, hi.x), uniform(lo.y, hi.y), uniform(lo.z, hi.z)};
		switch (q % 6) {
		case 1: p = onMesh(); break;
		case 2: p.x = onMesh().x, p.y = onMesh().y; break;
		case 3: p = onMesh(), p.z = uniform(lo.z, hi.z); break;
		case 4: p = nodeCorner(); break;
		case 5: p = nodeCorner(), p.y = onMesh().y; break;
		default: break;
		}
		out.push_back(p);
	}
	return out;
}

uint64_t CrossingDigest(const Mesh& mesh, int points, size_t& crossings)
{
	MOR::RCPtr<VEX::TriangleTree> tree = test::MakeTree(mesh);
	test::Fnv1aDigest digest;
	std::vector<VEX::TriangleTree::Crossing> list;
	for (const vec3& p : CrossingPoints(mesh, *tree, points)) {
		tree->GetCrossings(p, list);
		digest.Add(uint32_t(list.size()));
		for (const VEX::TriangleTree::Crossing& c : list) {
			digest.Add(&c.t, sizeof c.t);
			digest.Add(&c.facing, sizeof c.facing);
		}
		crossings += list.size();
	}
	return digest.h;
}

// Pinned before the containment walk left the ray walk.
TEST(MeshColliderDigest, EveryCrossingOfTheContainmentVerticalStaysAsItWas)
{
	const struct {
		const char* name;
		Mesh mesh;
		size_t crossings;
		uint64_t digest;
	} meshes[] = {
		{"cube", test::Cube(), 11663, 0x394996e5e8b6258cull},
		{"grid box 12", DigestGridBox(12), 30337, 0x066cecfe7d52413dull},
		{"grid box 7", DigestGridBox(7), 23942, 0x30d2fb224dc29a7dull},
		{"sphere 1k", test::BumpySphere(16), 31724, 0x3b09252bc67d58aaull},
		{"sphere 10k", test::BumpySphere(50), 39696, 0xa13b302b3b35fe51ull},
	};
	for (const auto& m : meshes) {
		size_t crossings = 0;
		const uint64_t digest = CrossingDigest(m.mesh, 16000, crossings);
		EXPECT_EQ(digest, m.digest) << m.name;
		EXPECT_EQ(crossings, m.crossings) << m.name;
	}
}

// A vertex that is not a number keeps a tree off its containment columns;
// unused, it leaves the nodes and triangles as they were, so the ray walk
// must find what the columns find.
TEST(MeshColliderDigest, ContainmentColumnsFindTheCrossingsOfTheRayWalk)
{
	for (const Mesh& mesh : {DigestGridBox(12), test::BumpySphere(16), test::BumpySphere(50)}) {
		MOR::RCPtr<VEX::TriangleTree> columns = test::MakeTree(mesh);
		Mesh spoilt = mesh;
		spoilt.vertices.push_back(vec3(std::nanf("")));
		MOR::RCPtr<VEX::TriangleTree> walked = test::MakeTree(spoilt, false);
		walked->m_topology = columns->m_topology;
		ASSERT_FALSE(columns->m_columnRuns.empty());
		ASSERT_TRUE(walked->m_columnRuns.empty());
		std::vector<VEX::TriangleTree::Crossing> a, b;
		int differ = 0;
		for (const vec3& p : CrossingPoints(mesh, *columns, 4000)) {
			columns->GetCrossings(p, a);
			walked->GetCrossings(p, b);
			differ += a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) != 0 ||
				columns->ContainsPoint(p) != walked->ContainsPoint(p);
		}
		EXPECT_EQ(differ, 0) << mesh.triangles.size() << " triangles";
	}
}

// A box flat in an axis far from the origin (its root box's 1 mm of growth
// is lost to rounding) or wider than a float spans gets no columns and
// answers containment by the walk (a damaged entity file made such a mesh,
// and its column indices came out of infinite scales).
TEST(MeshColliderDigest, TreesWithoutFiniteColumnScalesTakeTheWalk)
{
	for (int axis = 0; axis < 3; ++axis) {
		vec3 lo(0.0f), hi(1.0f);
		lo[axis] = hi[axis] = 1e8f;
		for (const auto& [from, to] : {std::pair{lo, hi}, std::pair{vec3(-3e38f), vec3(3e38f)}}) {
			MOR::RCPtr<VEX::TriangleTree> tree = test::MakeTree(test::Cube(from, to));
			EXPECT_TRUE(tree->m_columnRuns.empty()) << axis;
			(void)tree->ContainsPoint((from + to) * 0.5f);
			EXPECT_FALSE(tree->ContainsPoint(vec3(-1.0f)));
		}
	}
	MOR::RCPtr<VEX::TriangleTree> thin = test::MakeTree(test::Cube(vec3(0.0f), vec3(1, 1, 1e-6f)));
	EXPECT_FALSE(thin->m_columnRuns.empty());
	EXPECT_TRUE(thin->ContainsPoint(vec3(0.5f, 0.5f, 5e-7f)));
}

// Segments whose direction has axes near zero (the walk takes an axis
// within 1e-4 of zero as parallel) or values that are not finite, through
// meshes on split planes, a mesh wider than a float spans and one with a
// vertex that is not a number: every hit as in the digest above, and no
// crash. Pinned before the ray walk tested four boxes at a time.
TEST(MeshColliderDigest, CastsAlongNearlyParallelAndNotFiniteSegmentsStayAsTheyWere)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	Mesh spoilt = test::BumpySphere(16);
	spoilt.vertices.push_back(vec3(std::nanf("")));
	spoilt.triangles.push_back({{0, 1, uint16_t(spoilt.vertices.size() - 1)}});
	const struct {
		const char* name;
		Mesh mesh;
		size_t hits;
		uint64_t digest;
	} meshes[] = {
		{"grid box", DigestGridBox(12), 3138, 0x4309e47b5303318dull},
		{"sphere 1k", test::BumpySphere(16), 1784, 0x39850f190f20551cull},
		{"spoilt sphere", spoilt, 1784, 0xf9e329ee34ea0924ull},
		{"wide cube", test::Cube(vec3(-3e38f), vec3(3e38f)), 0, 0x374f474f938fff83ull},
	};
	const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
	const float axes[] = {0.0f, 3e-5f, -1e-4f, 1.0001e-4f, -2e-4f, 0.37f, -12.0f, 30.0f, 1e30f};
	const uint32_t flagSets[] = {VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack,
		VEX::cqfSingleResult | VEX::cqfSorted, VEX::cqfFrontAndBack};
	for (const auto& m : meshes) {
		MOR::RCPtr<VEX::TriangleTree> tree = test::MakeTree(m.mesh, false);
		VEX::ColliderDesc d;
		d.kind = VEX::ckMesh;
		d.tree = tree.get();
		std::unique_ptr<VEX::Collider> collider(VEX::MakeCollider(VEX::ckMesh, VEX::cmDefaultObject));
		collider->Init(d);
		const VEX::AABB& root = tree->m_bbox;
		std::mt19937 rng(7);
		auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
		test::Fnv1aDigest digest;
		size_t hits = 0;
		for (int q = 0; q < 6000; ++q) {
			vec3 from, motion;
			for (int i = 0; i < 3; ++i) {
				// On a split plane of the root, or anywhere about the mesh.
				const float lo = std::max(root.min[i], -20.0f), hi = std::min(root.max[i], 20.0f);
				from[i] = rng() % 3 ? uniform(lo - 2, hi + 2) : lo + (hi - lo) * float(rng() % 9) / 8;
				motion[i] = axes[rng() % std::size(axes)] * (rng() % 2 ? 1.0f : -1.0f);
			}
			if (q % 50 == 7)
				(q % 100 == 7 ? from : motion)[rng() % 3] = q % 200 == 7 ? nan : inf;
			CollisionQuery query;
			SetPointCast(query, flagSets[q % 3], from, motion);
			CollisionQuery::ShapeState state(query, 0);
			digest.Add(collider->RayCast(state));
			hits += AddHits(digest, query);
		}
		EXPECT_EQ(digest.h, m.digest) << m.name;
		EXPECT_EQ(hits, m.hits) << m.name;
	}
}

// Casts of one query through two mesh colliders, the second meeting the
// limit the first left (and its equal hits): scenes that share faces and
// edges, and a scene far from the origin, where the boxes' slab ends round
// coarsely. Pinned on the walk before casts took the run hierarchy.
TEST(MeshColliderDigest, CastsOfOneQueryThroughTwoCollidersStayAsTheyWere)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const MOR::Quat turn{0.1830127f, 0.1830127f, 0.6830127f, 0.6830127f};
	const struct {
		const char* name;
		Mesh first, second;
		VEX::ColliderDesc place[2];
		size_t hits;
		uint64_t digest;
	} scenes[] = {
		{"grid boxes sharing a face", DigestGridBox(6), DigestGridBox(6), {{}, DigestPlacement({6, 0, 0}, {}, 1)}, 10005,
			0x61d07ab4d94c8e24ull},
		{"sphere in a grid box", DigestGridBox(8), test::BumpySphere(40), {{}, DigestPlacement({4, 4, 4}, turn, 0.4f)}, 9923,
			0xe3bbb4814272325dull},
		{"far spheres", test::BumpySphere(60), test::BumpySphere(24),
			{DigestPlacement({4000, -3000, 2500}, {}, 1), DigestPlacement({4003, -3000, 2500}, turn, 0.5f)}, 9577,
			0xcadb1bb4f8fb2e27ull},
	};
	const uint32_t flagSets[] = {VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack,
		VEX::cqfSingleResult | VEX::cqfSorted};
	for (const auto& scene : scenes) {
		MOR::RCPtr<VEX::TriangleTree> trees[2] = {test::MakeTree(scene.first), test::MakeTree(scene.second)};
		std::unique_ptr<VEX::Collider> colliders[2];
		VEX::AABB bounds;
		for (int c = 0; c < 2; ++c) {
			VEX::ColliderDesc d = scene.place[c];
			d.kind = VEX::ckMesh;
			d.tree = trees[c].get();
			colliders[c].reset(VEX::MakeCollider(VEX::ckMesh, VEX::cmDefaultObject));
			colliders[c]->Init(d);
			VEX::AABB box;
			colliders[c]->GetBBox(box);
			bounds.min = glm::min(bounds.min, box.min);
			bounds.max = glm::max(bounds.max, box.max);
		}
		const vec3 lo = bounds.min - 1.0f, hi = bounds.max + 1.0f;
		std::mt19937 rng(11);
		auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
		auto anywhere = [&] { return vec3{uniform(lo.x, hi.x), uniform(lo.y, hi.y), uniform(lo.z, hi.z)}; };
		// A corner, an edge's middle or a face's middle of either mesh.
		auto onMesh = [&] {
			const int c = int(rng() % 2);
			const Mesh& mesh = c ? scene.second : scene.first;
			const TriangleIndices& t = mesh.triangles[rng() % mesh.triangles.size()];
			const vec3 p[3] = {mesh.vertices[t.v[0]], mesh.vertices[t.v[1]], mesh.vertices[t.v[2]]};
			const int pick = int(rng() % 3);
			const vec3 local = pick == 0 ? p[0] : pick == 1 ? (p[0] + p[1]) * 0.5f : (p[0] + p[1] + p[2]) / 3.0f;
			const VEX::ColliderDesc& at = scene.place[c];
			return VEX::ColliderTransform{VEX::QuatNormalize(at.rotation), at.centre, at.scale}.TransformPoint(local);
		};
		test::Fnv1aDigest digest;
		size_t hits = 0;
		for (int q = 0; q < 12000; ++q) {
			vec3 from = anywhere(), motion;
			switch (q % 4) {
			case 0: motion = anywhere() - from; break;
			case 1: motion = (onMesh() - from) * 1.5f; break; // through a corner, an edge or a face
			case 2: motion = (onMesh() - from) * (rng() % 2 ? 1.0f : 0.999f); break; // ending on the surface
			default: from = onMesh(), motion = anywhere() - from; break;
			}
			CollisionQuery query;
			SetPointCast(query, flagSets[q / 4 % 2], from, motion);
			CollisionQuery::ShapeState state(query, 0);
			for (int c = 0; c < 2; ++c)
				digest.Add(colliders[(q / 8 + c) % 2]->RayCast(state));
			hits += AddHits(digest, query, colliders[0].get());
		}
		EXPECT_EQ(digest.h, scene.digest) << scene.name;
		EXPECT_EQ(hits, scene.hits) << scene.name;
	}
}

// Casts that keep the nearest hit take the run hierarchy; with it switched
// off they take the node walk. Both must give every hit alike, on a mesh of
// 100k triangles far from the origin and on grid faces along split planes.
TEST(MeshColliderDigest, CastsThroughTheRunHierarchyGiveTheHitsOfTheWalk)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const MOR::Quat turn{0.1830127f, 0.1830127f, 0.6830127f, 0.6830127f};
	const struct {
		const char* name;
		Mesh mesh;
		VEX::ColliderDesc placement;
	} meshes[] = {
		{"sphere 100k far away", test::BumpySphere(160), DigestPlacement({-6000, 2000, 900}, turn, 1.3f)},
		{"grid box", DigestGridBox(12), {}},
	};
	for (const auto& m : meshes) {
		size_t hits[2] = {}, inside[2] = {};
		uint64_t digests[2];
		for (int on = 0; on < 2; ++on) {
			VEX::TriangleTree::AllowRunHierarchy(on == 1);
			digests[on] = MeshDigest(m.mesh, m.placement, 16000, hits[on], inside[on]);
		}
		EXPECT_EQ(digests[1], digests[0]) << m.name;
		EXPECT_EQ(hits[1], hits[0]) << m.name;
	}
}

} // namespace

namespace {

// Triangles whose crossings round badly, moved by `shift`:
// slivers and needles, triangles with a repeated corner or all corners on
// one line, huge ones across the whole box, tiny ones, exact duplicates
// (equal crossings, in more than one run) and fans about shared corners.
Mesh StrainSoup(int count, vec3 shift, uint32_t seed)
{
	std::mt19937 rng(seed);
	auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
	auto point = [&] { return vec3{uniform(-10, 10), uniform(-10, 10), uniform(-10, 10)}; };
	Mesh mesh;
	auto add = [&](vec3 a, vec3 b, vec3 c) {
		const uint16_t first = uint16_t(mesh.vertices.size());
		for (const vec3& v : {a, b, c})
			mesh.vertices.push_back(v + shift);
		mesh.triangles.push_back({{first, uint16_t(first + 1), uint16_t(first + 2)}});
	};
	for (int i = 0; i < count; ++i) {
		const vec3 a = point(), b = a + point() * uniform(0.01f, 0.3f);
		switch (rng() % 8) {
		case 0: add(a, b, a + (b - a) * uniform(0, 1) + point() * 1e-5f); break; // sliver
		case 1: add(a, b, b + point() * 1e-4f); break;                          // needle
		case 2: add(a, a, b); break;                                            // a repeated corner
		case 3: add(a, b, a + (b - a) * 2.0f); break;                           // corners on one line
		case 4: add(point() * 3.0f, point() * 3.0f, point() * 3.0f); break;     // huge
		case 5: add(a, a + point() * 1e-4f, a + point() * 1e-4f); break;      // tiny
		case 6: { // duplicates, more than a run holds: equal crossings in two runs
			const vec3 c = a + point() * 0.2f;
			for (int k = 0; k < 6; ++k, ++i)
				k % 3 == 2 ? add(c, b, a) : add(a, b, c);
			break;
		}
		default: { // a fan about a
			vec3 last = b;
			for (int k = 0; k < 5; ++k, ++i) {
				const vec3 next = a + point() * 0.2f;
				add(a, last, next);
				last = next;
			}
			break;
		}
		}
	}
	return mesh;
}

// Seven copies of one triangle in the root between two big triangles: a
// run of a big triangle and three copies, then a run of four copies, which
// holds the copy the walk reports last among the equal crossings.
Mesh EqualCrossingsInTwoRuns()
{
	Mesh mesh;
	mesh.vertices = {{-10, -10, -10}, {10, -10, -10}, {-10, -10, 10}, {-1, -1, 0.5f}, {1, -1, 0.5f}, {0, 1, 0.5f},
		{10, 10, 10}, {-10, 10, 10}, {10, -10, 10}};
	mesh.triangles.push_back({{0, 1, 2}});
	for (int k = 0; k < 7; ++k)
		mesh.triangles.push_back({{3, 4, 5}});
	mesh.triangles.push_back({{6, 7, 8}});
	return mesh;
}

} // namespace

// Casts that keep the nearest hit through the run hierarchy must give the
// node walk's hit to the bit, its distance, its triangle and its weights,
// on meshes of triangles that round badly and with segments from inside
// boxes, along faces, through shared edges and corners, and from far off.
TEST(MeshColliderDigest, CastsThroughTheRunHierarchyOfStrainedMeshesGiveTheHitsOfTheWalk)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	const struct {
		const char* name;
		Mesh mesh;
	} meshes[] = {
		{"bumpy sphere", test::BumpySphere(60)},
		{"soup", StrainSoup(6000, vec3(0.0f), 7)},
		{"soup far away", StrainSoup(6000, {30000, -20000, 12000}, 8)},
		{"soup very far away", StrainSoup(3000, {3e6f, 1e6f, -2e6f}, 9)},
		{"grid box", DigestGridBox(10)},
		{"equal crossings in two runs", EqualCrossingsInTwoRuns()},
	};
	for (const auto& m : meshes) {
		MOR::RCPtr<VEX::TriangleTree> tree = test::MakeTree(m.mesh, false);
		EXPECT_FALSE(tree->m_runNodes.empty()) << m.name;
		VEX::ColliderDesc d;
		d.kind = VEX::ckMesh;
		d.tree = tree.get();
		std::unique_ptr<VEX::Collider> collider(VEX::MakeCollider(VEX::ckMesh, VEX::cmDefaultObject));
		collider->Init(d);
		const vec3 lo = tree->m_bbox.min - 2.0f, hi = tree->m_bbox.max + 2.0f;
		std::mt19937 rng(uint32_t(m.mesh.triangles.size()));
		auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
		auto anywhere = [&] { return vec3{uniform(lo.x, hi.x), uniform(lo.y, hi.y), uniform(lo.z, hi.z)}; };
		auto corners = [&](vec3 (&p)[3]) {
			const TriangleIndices& t = m.mesh.triangles[rng() % m.mesh.triangles.size()];
			for (int i = 0; i < 3; ++i)
				p[i] = m.mesh.vertices[t.v[i]];
		};
		size_t hits = 0, mismatches = 0;
		constexpr int kCasts = 24000;
		for (int q = 0; q < kCasts; ++q) {
			vec3 p[3];
			corners(p);
			vec3 from = anywhere(), motion;
			switch (q % 8) {
			case 0: motion = anywhere() - from; break;
			case 1: motion = (p[0] - from) * 1.5f; break;                     // through a corner
			case 2: motion = ((p[0] + p[1]) * 0.5f - from) * 1.5f; break;     // through an edge
			case 3: from = (p[0] + p[1] + p[2]) / 3.0f, motion = anywhere() - from; break; // from a face
			case 4: { // along a face, just off its plane
				const vec3 n = glm::cross(p[1] - p[0], p[2] - p[0]);
				from = p[0] - (p[1] - p[0]) * 2.0f;
				motion = (p[1] - p[0]) * 5.0f + n * uniform(-1e-6f, 1e-6f);
				break;
			}
			case 5: from = p[1], motion = (anywhere() - from) * 0.05f; break; // short, inside boxes
			case 6: motion = vec3(0.0f), motion[rng() % 3] = hi.x - lo.x; from = (p[0] + p[2]) * 0.5f - motion * 0.5f; break;
			default: motion = (p[2] - from) * 1.1f, from -= motion * 40.0f, motion *= 41.0f; break; // from far off
			}
			const uint32_t flags =
				VEX::cqfSingleResult | VEX::cqfSorted | (q / 8 % 2 ? VEX::cqfFrontAndBack : 0u);
			CollisionQuery queries[2];
			int results[2];
			for (int on = 0; on < 2; ++on) {
				VEX::TriangleTree::AllowRunHierarchy(on == 1);
				SetPointCast(queries[on], flags, from, motion);
				CollisionQuery::ShapeState state(queries[on], 0);
				results[on] = collider->RayCast(state);
			}
			VEX::TriangleTree::AllowRunHierarchy(true);
			const auto& walk = queries[0].m_hits;
			const auto& runs = queries[1].m_hits;
			bool same = results[0] == results[1] && walk.size() == runs.size();
			for (size_t h = 0; same && h < walk.size(); ++h)
				same = std::memcmp(&walk[h].t, &runs[h].t, sizeof walk[h].t) == 0 &&
					walk[h].triangle == runs[h].triangle && walk[h].node == runs[h].node &&
					std::memcmp(&walk[h].data, &runs[h].data, sizeof walk[h].data) == 0;
			if (!same && mismatches++ < 5)
				ADD_FAILURE() << m.name << ": cast " << q << " from " << from.x << ", " << from.y << ", " << from.z
							  << " along " << motion.x << ", " << motion.y << ", " << motion.z;
			hits += walk.size();
		}
		EXPECT_EQ(mismatches, 0u) << m.name;
		EXPECT_GT(hits, size_t(kCasts) / 4) << m.name;
	}
}
