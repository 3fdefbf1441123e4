// Mesh colliders over the triangle tree: building the tree, segment casts
// (nearest hit, both faces), sphere sweeps and point containment, on closed
// bumpy spheres of 1k to 100k triangles, beside Embree's single-ray
// intersection (build and rays) and Bullet's BVH triangle-mesh shape (build,
// rays, convex casts and an all-hits ray for the parity count) on the same
// meshes and inputs. The terrain's height field: segment casts over 1024²
// cells beside a plain cell-by-cell walk of the same cells. Embree and
// Bullet are linked into this binary only, as the baselines.
#include "VEX/collision/geCollisionMesh.h"

#include "MOR/memory/crObjectPool.h"

#include "benchInputs.h"
#include "tests/VEX/collision/geCollisionMeshFixtures.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <BulletCollision/NarrowPhaseCollision/btRaycastCallback.h>
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

using glm::vec2;
using glm::vec3;
using Rng = std::mt19937_64;
// The timed loops step with (i + 1) & (kCount - 1), which wraps to 0 only if kCount is a power of
// two: with 8, (7 + 1) & 7 is 0. Any other count would skip inputs.
constexpr size_t kCount = bench::kInputCount;

float Uniform(Rng& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
btVector3 Bt(const vec3& v) { return {v.x, v.y, v.z}; }

// A mesh as each peer takes it: ours, and the same triangles as one index
// list for Bullet and Embree.
struct Mesh {
	std::vector<vec3> vertices;
	std::vector<VEX::TriangleIndices> triangles;
	std::vector<int> indices; // the same, as Bullet and Embree take them
};

// The fixtures' bumpy sphere with at least this many triangles.
Mesh BumpySphere(int triangles)
{
	// Counts on the fixture giving 4k(k - 1) triangles for k. Asking for 1000 stops at k = 17 with
	// 1088, since k = 16 gives only 960; 100000 stops at k = 159 with 100488.
	int k = 2;
	while (4 * k * (k - 1) < triangles)
		++k;
	test::Mesh rings = test::BumpySphere(k);
	Mesh mesh{std::move(rings.vertices), std::move(rings.triangles), {}};
	// Flattened in the same triangle order, three ints each. The source indices are 16 bits wide:
	// a closed sphere of 100488 triangles has 100488 / 2 + 2 = 50246 vertices, which still fits
	// under 65536, but about 131000 triangles would not.
	for (const auto& t : mesh.triangles)
		for (uint16_t v : t.v)
			mesh.indices.push_back(v);
	return mesh;
}

// Everything one mesh size needs, made once: the mesh, our tree and
// collider, Bullet's shape and Embree's scene.
struct MeshFixture {
	// Declared first so that it is destroyed last: the Bullet array below points into these
	// vectors instead of copying them. Neither vector may grow or be replaced once the constructor
	// has run.
	Mesh mesh;
	MOR::RCPtr<VEX::TriangleTree> tree = new VEX::TriangleTree;
	std::unique_ptr<VEX::Collider> collider;
	std::unique_ptr<btTriangleIndexVertexArray> bulletArray;
	// Refers to bulletArray for its triangles, so it is declared after it and goes before it on
	// destruction.
	std::unique_ptr<btBvhTriangleMeshShape> bulletShape;
	RTCDevice device = nullptr;
	RTCScene scene = nullptr;

	explicit MeshFixture(int triangles) : mesh(BumpySphere(triangles))
	{
		MOR::CreateObjectPool();
		tree->Build(mesh.vertices, mesh.triangles);
		// Set by hand after Build, from what the generator makes: one connected closed surface
		// with each edge shared by two triangles. A different mesh here would need flags that
		// match it.
		tree->m_topology = VEX::TriangleTree::Manifold | VEX::TriangleTree::Closed | VEX::TriangleTree::Connected;
		VEX::ColliderDesc d;
		d.kind = VEX::ckMesh;
		d.tree = tree.get();
		collider.reset(VEX::MakeCollider(VEX::ckMesh, VEX::cmDefaultObject));
		collider->Init(d);
		// The first count is of triangles, not indices, and both strides are in bytes: 12 for
		// three ints and 12 for a vec3. Bullet reads the vertices through a btScalar pointer, so
		// this compiles only while btScalar is float. The mesh must not be empty, as vertices[0]
		// is taken.
		bulletArray = std::make_unique<btTriangleIndexVertexArray>(int(mesh.triangles.size()), mesh.indices.data(),
			3 * int(sizeof(int)), int(mesh.vertices.size()), &mesh.vertices[0].x, int(sizeof(vec3)));
		// The constructor builds the BVH; true asks for quantized node boxes.
		bulletShape = std::make_unique<btBvhTriangleMeshShape>(bulletArray.get(), true);
		// Keeps Embree's build on one thread, where by default it would use every hardware thread
		// and the build times would not compare.
		device = rtcNewDevice("threads=1");
		scene = EmbreeScene(device, mesh);
	}
	~MeshFixture()
	{
		// These are raw handles that no member frees, so they are let go here, the scene before
		// the device it was made on.
		rtcReleaseScene(scene);
		rtcReleaseDevice(device);
	}

	// Static, so that the build benchmark can make scenes without a whole fixture. The caller owns
	// the returned scene and must release it.
	static RTCScene EmbreeScene(RTCDevice device, const Mesh& mesh)
	{
		RTCScene scene = rtcNewScene(device);
		RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
		// Embree allocates this buffer and the geometry owns it, so v is only for filling it in.
		// Both buffers must be written before the geometry is committed.
		auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
			geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), mesh.vertices.size()));
		for (size_t i = 0; i < mesh.vertices.size(); ++i)
			for (int k = 0; k < 3; ++k)
				v[3 * i + k] = mesh.vertices[i][k];
		auto* t = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
			geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), mesh.triangles.size()));
		// indices holds three entries per triangle, which fills exactly the triangles.size() rows
		// of three asked for above.
		for (size_t i = 0; i < mesh.indices.size(); ++i)
			t[i] = unsigned(mesh.indices[i]);
		rtcCommitGeometry(geometry);
		rtcAttachGeometry(scene, geometry);
		// Attaching gave the scene its own reference, so dropping ours leaves the geometry alive
		// until the scene goes.
		rtcReleaseGeometry(geometry);
		// The BVH is built here, from geometry that must already be committed and attached; no ray
		// may be cast before this.
		rtcCommitScene(scene);
		return scene;
	}
};

// Google Benchmark can call a benchmark function several times while it settles on an iteration
// count, so the costly set-up is kept per size. The key is the count asked for, 1000, not the 1088
// made. References stay valid as other sizes are added, because the map holds pointers.
MeshFixture& Fixture(int triangles)
{
	static std::map<int, std::unique_ptr<MeshFixture>> fixtures;
	auto& f = fixtures[triangles];
	if (!f)
		f = std::make_unique<MeshFixture>(triangles);
	return *f;
}

// Segments from a point around the sphere to another: most cross it.
struct Segment {
	// motion is the whole displacement, not a unit direction, so hit times along it are fractions
	// from 0 to 1.
	vec3 from, motion;
};
// Made once and shared, so each engine gets the same segments in the same order. The loops index
// it up to kCount - 1.
const std::vector<Segment>& Segments()
{
	static const auto segments = bench::Inputs<Segment>([](Rng& rng) {
		// Braces fix the order of the three draws from left to right; as arguments in parentheses
		// their order would be left to the compiler.
		const vec3 a{Uniform(rng, -15, 15), Uniform(rng, -15, 15), Uniform(rng, -15, 15)};
		const vec3 b{Uniform(rng, -15, 15), Uniform(rng, -15, 15), Uniform(rng, -15, 15)};
		return Segment{a, b - a};
	});
	return segments;
}

const std::vector<vec3>& Points()
{
	static const auto points = bench::Inputs<vec3>([](Rng& rng) {
		return vec3{Uniform(rng, -12, 12), Uniform(rng, -12, 12), Uniform(rng, -12, 12)};
	});
	return points;
}

// The hit share also serves as a check that engines agree on the same inputs. It is taken over
// iterations, so 400 hits in 1000 give 40. Runs of different lengths end at different places in
// the inputs, so small differences can come from a partial last pass.
void Report(benchmark::State& state, size_t hits)
{
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

// --- Building ------------------------------------------------------------------------

void BM_MeshTreeBuild(benchmark::State& state)
{
	const Mesh mesh = BumpySphere(int(state.range(0)));
	for (auto _ : state) {
		MOR::RCPtr<VEX::TriangleTree> tree = new VEX::TriangleTree;
		tree->Build(mesh.vertices, mesh.triangles);
		benchmark::DoNotOptimize(tree->m_nodes.Size());
	}
	// Uses the real triangle count, 1088 for the size 1000, so the reported rate is triangles per
	// second.
	state.SetItemsProcessed(state.iterations() * int64_t(mesh.triangles.size()));
}

void BM_MeshTreeBuildBaseline_Bullet(benchmark::State& state)
{
	// Not const, unlike in the other two builds, because Bullet's array takes non-const pointers.
	// The array only refers to the mesh, so it stays outside the loop; the BVH is built by the
	// shape, whose destruction is timed too.
	Mesh mesh = BumpySphere(int(state.range(0)));
	btTriangleIndexVertexArray array(int(mesh.triangles.size()), mesh.indices.data(), 3 * int(sizeof(int)),
		int(mesh.vertices.size()), &mesh.vertices[0].x, int(sizeof(vec3)));
	for (auto _ : state) {
		btBvhTriangleMeshShape shape(&array, true);
		benchmark::DoNotOptimize(shape.getOptimizedBvh());
	}
	state.SetItemsProcessed(state.iterations() * int64_t(mesh.triangles.size()));
}

void BM_MeshTreeBuildBaseline_Embree(benchmark::State& state)
{
	const Mesh mesh = BumpySphere(int(state.range(0)));
	RTCDevice device = rtcNewDevice("threads=1");
	for (auto _ : state) {
		// The time covers copying vertices and indices into Embree's buffers as well as the BVH
		// build and the release below.
		RTCScene scene = MeshFixture::EmbreeScene(device, mesh);
		rtcReleaseScene(scene);
	}
	rtcReleaseDevice(device);
	state.SetItemsProcessed(state.iterations() * int64_t(mesh.triangles.size()));
}

// --- Rays ---------------------------------------------------------------------------------

// As the collision world casts a segment: a one-shape query keeping the
// nearest hit of either face, and the collider's RayCast.
void BM_MeshRay(benchmark::State& state)
{
	MeshFixture& f = Fixture(int(state.range(0)));
	const auto& segments = Segments();
	VEX::CollisionQuery query;
	query.m_flags = VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack;
	query.m_shapes.push_back({});
	query.m_shapes[0].desc.kind = VEX::ckPoint;
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		query.m_shapes[0].desc.centre = segments[i].from;
		query.m_shapes[0].sweep = segments[i].motion;
		// The query is reused to keep its set-up out of the loop, so the last segment's hits must
		// go first or they would be counted again. The state is made after the new start and sweep
		// are in place.
		query.m_hits.clear();
		VEX::CollisionQuery::ShapeState s(query, 0);
		f.collider->RayCast(s);
		hits += query.m_hits.size();
		i = (i + 1) & (kCount - 1);
	}
	Report(state, hits);
}

void BM_MeshRayBaseline_Embree(benchmark::State& state)
{
	MeshFixture& f = Fixture(int(state.range(0)));
	const auto& segments = Segments();
	RTCIntersectContext context;
	rtcInitIntersectContext(&context);
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Segment& s = segments[i];
		RTCRayHit rh{};
		rh.ray.org_x = s.from.x, rh.ray.org_y = s.from.y, rh.ray.org_z = s.from.z;
		rh.ray.dir_x = s.motion.x, rh.ray.dir_y = s.motion.y, rh.ray.dir_z = s.motion.z;
		rh.ray.tnear = 0;
		// With the direction left at full length, a limit of 1 ends the ray at the segment's end
		// and the hit distance comes out as a fraction.
		rh.ray.tfar = 1;
		// The braces above zeroed the mask; with ray masks enabled a zero mask would match no
		// geometry.
		rh.ray.mask = ~0u;
		// Embree writes geomID only on a hit. Left at zero, a miss would read as a hit on geometry
		// 0, the one this scene holds.
		rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
		rtcIntersect1(f.scene, &context, &rh);
		hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
		i = (i + 1) & (kCount - 1);
	}
	Report(state, hits);
}

// Bullet's ray against the mesh shape: each reported hit lowers the limit,
// so it ends with the nearest; `all` keeps the limit and counts every hit.
struct BulletRay : btTriangleRaycastCallback {
	bool all = false;
	int count = 0;
	// Passes no filter flags, so back faces are reported too: this matches cqfFrontAndBack in our
	// ray and is needed by the parity count, which must see exits as well as entries.
	BulletRay(const btVector3& from, const btVector3& to) : btTriangleRaycastCallback(from, to) {}
	btScalar reportHit(const btVector3&, btScalar fraction, int, int) override
	{
		++count;
		// Bullet keeps the returned value as its new limit and drops triangles at or beyond it.
		// Returning 0.4 hides a later hit at 0.7; returning the unchanged 1 lets both count.
		return all ? m_hitFraction : fraction;
	}
};

void BM_MeshRayBaseline_Bullet(benchmark::State& state)
{
	MeshFixture& f = Fixture(int(state.range(0)));
	const auto& segments = Segments();
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Segment& s = segments[i];
		const btVector3 from = Bt(s.from), to = Bt(s.from + s.motion);
		// Made anew for each segment, since both the count and the lowered limit live in it.
		BulletRay ray(from, to);
		f.bulletShape->performRaycast(&ray, from, to);
		// The count can pass 1 when a farther triangle is met before a nearer one, so it is
		// reduced to hit or miss.
		hits += ray.count > 0;
		i = (i + 1) & (kCount - 1);
	}
	Report(state, hits);
}

// --- Sweeps -----------------------------------------------------------------------------

// A sphere of radius 0.5 along each segment against the mesh.
void BM_MeshSweep(benchmark::State& state)
{
	MeshFixture& f = Fixture(int(state.range(0)));
	const auto& segments = Segments();
	VEX::ColliderSphere sphere;
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		VEX::ColliderDesc d;
		d.kind = VEX::ckSphere;
		d.centre = segments[i].from;
		d.radius = 0.5f;
		sphere.Init(d);
		// 2 lies past the end of the motion and stands for no contact. A contact that starts at or
		// before the segment's start still passes the first <= 1 test below.
		float first = 2;
		f.collider->Sweep(sphere, segments[i].motion, [&](VEX::Interval t) {
			first = std::min(first, t.lo);
			return VEX::teStop;
		});
		hits += first <= 1;
		i = (i + 1) & (kCount - 1);
	}
	Report(state, hits);
}

struct BulletSweep : btTriangleConvexcastCallback {
	using btTriangleConvexcastCallback::btTriangleConvexcastCallback;
	int count = 0;
	btScalar reportHit(const btVector3&, const btVector3&, btScalar fraction, int, int) override
	{
		++count;
		return fraction;
	}
};

void BM_MeshSweepBaseline_Bullet(benchmark::State& state)
{
	MeshFixture& f = Fixture(int(state.range(0)));
	const auto& segments = Segments();
	btSphereShape sphere(0.5f);
	btTransform identity;
	identity.setIdentity();
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Segment& s = segments[i];
		btTransform from = identity, to = identity;
		from.setOrigin(Bt(s.from));
		to.setOrigin(Bt(s.from + s.motion));
		// Both transforms keep the identity rotation, so this is a pure translation. The final 0
		// is the margin around the triangles, which leaves the sphere's radius as the contact
		// distance.
		BulletSweep cast(&sphere, from, to, identity, 0);
		const btVector3 lo = Bt(glm::min(s.from, s.from + s.motion) - 0.5f), hi = Bt(glm::max(s.from, s.from + s.motion) + 0.5f);
		f.bulletShape->performConvexcast(&cast, from.getOrigin(), to.getOrigin(), lo - from.getOrigin(), hi - from.getOrigin());
		hits += cast.count > 0;
		i = (i + 1) & (kCount - 1);
	}
	Report(state, hits);
}

// --- Containment --------------------------------------------------------------------------

void BM_MeshContainsPoint(benchmark::State& state)
{
	MeshFixture& f = Fixture(int(state.range(0)));
	const auto& points = Points();
	size_t i = 0, inside = 0;
	for (auto _ : state) {
		inside += f.collider->ContainsPoint(points[i]);
		i = (i + 1) & (kCount - 1);
	}
	Report(state, inside);
}

// The same parity test with Bullet: every crossing of the vertical segment.
void BM_MeshContainsPointBaseline_Bullet(benchmark::State& state)
{
	MeshFixture& f = Fixture(int(state.range(0)));
	const auto& points = Points();
	size_t i = 0, inside = 0;
	for (auto _ : state) {
		// From the lowest point, z = -12, the segment ends at z = 38. The parity means something
		// only if that end lies outside the mesh.
		const btVector3 from = Bt(points[i]), to = Bt(points[i] + vec3(0, 0, 50));
		BulletRay ray(from, to);
		// Without this, a near hit would lower the limit and hide the crossings behind it,
		// spoiling the count.
		ray.all = true;
		f.bulletShape->performRaycast(&ray, from, to);
		// On a closed mesh an odd count means inside: a point within meets one wall on the way
		// out, while one below meets two and adds 0.
		inside += ray.count % 2;
		i = (i + 1) & (kCount - 1);
	}
	Report(state, inside);
}

// Starts with an arrow so that it chains straight onto BENCHMARK(...), and further settings can
// follow it. The sizes are lower bounds; the meshes have 1088, 10200 and 100488 triangles.
#define MESH_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)
BENCHMARK(BM_MeshTreeBuild) MESH_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshTreeBuildBaseline_Bullet) MESH_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshTreeBuildBaseline_Embree) MESH_SIZES->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeshRay) MESH_SIZES;
BENCHMARK(BM_MeshRayBaseline_Embree) MESH_SIZES;
BENCHMARK(BM_MeshRayBaseline_Bullet) MESH_SIZES;
BENCHMARK(BM_MeshSweep) MESH_SIZES;
BENCHMARK(BM_MeshSweepBaseline_Bullet) MESH_SIZES;
BENCHMARK(BM_MeshContainsPoint) MESH_SIZES;
BENCHMARK(BM_MeshContainsPointBaseline_Bullet) MESH_SIZES;

// --- Height field ----------------------------------------------------------------------------

// A rolling terrain of 1024² cells (614.4 m), planar over each cell
// triangle.
struct Terrain {
	// One more than the 1024 cells, as each row of cells needs a corner at both ends.
	static constexpr int kCorners = 1025;
	std::vector<float> corners;
	MOR::RCPtr<VEX::HeightFieldTree> tree = new VEX::HeightFieldTree;

	Terrain() : corners(size_t(kCorners) * kCorners)
	{
		// Heights are 8 with swings of 6 and 1, so the ground stays between 1 and 15.
		// TerrainSegments relies on that range.
		for (int y = 0; y < kCorners; ++y)
			for (int x = 0; x < kCorners; ++x)
				corners[size_t(y) * kCorners + size_t(x)] =
					8 + 6 * std::sin(float(x) * 0.021f) * std::cos(float(y) * 0.017f) + std::sin(float(x + 3 * y) * 0.3f);
		const float size = 0.6f * (kCorners - 1);
		// The height callback gives the same surface as the corner grid; the normal callback
		// answers straight up for every point, whatever the slope.
		tree->Build({size, size}, VEX::HeightFieldTree::LeafSize({vec3(0.0f), vec3(size)}, 6),
			[this](const vec2& p) { return Height(p); }, [](const vec2&) { return vec3(0, 0, 1); });
	}
	float Corner(int x, int y) const
	{
		x = std::clamp(x, 0, kCorners - 1);
		y = std::clamp(y, 0, kCorners - 1);
		return corners[size_t(y) * kCorners + size_t(x)];
	}
	float Height(const vec2& p) const
	{
		// Points off the map take the height of the nearest edge.
		const float fx = std::clamp(p.x / 0.6f, 0.0f, float(kCorners - 1)), fy = std::clamp(p.y / 0.6f, 0.0f, float(kCorners - 1));
		// Held to the last cell so that ix + 1 stays a valid corner: at the far edge fx = 1024
		// gives ix = 1023 and u = 1, not a cell past the end.
		const int ix = std::min(int(fx), kCorners - 2), iy = std::min(int(fy), kCorners - 2);
		const float u = fx - float(ix), v = fy - float(iy);
		const float h00 = Corner(ix, iy), h10 = Corner(ix + 1, iy), h01 = Corner(ix, iy + 1), h11 = Corner(ix + 1, iy + 1);
		// The splitting diagonal alternates like a chessboard. Even cells split from h00 to h11:
		// with h00 = 8, h10 = 10, h11 = 12, u = 0.75 and v = 0.25, the height is 8 + 1.5 + 0.5 =
		// 10. The two formulas agree where u = v, so there is no step.
		if ((ix + iy) % 2 == 0)
			return u >= v ? h00 + (h10 - h00) * u + (h11 - h10) * v : h00 + (h11 - h01) * u + (h01 - h00) * v;
		// Odd cells split from h10 to h01. The far half is measured back from h11, and both halves
		// give (h10 + h01) / 2 at the cell's middle.
		return u + v <= 1 ? h00 + (h10 - h00) * u + (h01 - h00) * v : h11 + (h01 - h11) * (1 - u) + (h10 - h11) * (1 - v);
	}
};

Terrain& TheTerrain()
{
	static Terrain terrain;
	return terrain;
}

// Long slanted segments from 20 to 40 m up down to below the ground, within
// the map.
const std::vector<Segment>& TerrainSegments()
{
	static const auto segments = bench::Inputs<Segment>([](Rng& rng) {
		const vec3 a{Uniform(rng, 210, 400), Uniform(rng, 210, 400), Uniform(rng, 20, 40)};
		const float angle = Uniform(rng, 0, 6.2831853f), reach = Uniform(rng, 20, 200);
		// Starting at 20 or higher, above the ground's top of 15, and ending at -5, below its
		// lowest 1, each segment must cross the surface. Across, the ends stay between 10 and 600,
		// inside the 614.4 m map.
		const vec3 b{a.x + reach * std::cos(angle), a.y + reach * std::sin(angle), -5};
		return Segment{a, b - a};
	});
	return segments;
}

void BM_HeightFieldRay(benchmark::State& state)
{
	Terrain& terrain = TheTerrain();
	const auto& segments = TerrainSegments();
	VEX::CollisionQuery query;
	query.m_flags = VEX::cqfSingleResult | VEX::cqfSorted;
	query.m_shapes.push_back({});
	query.m_shapes[0].desc.kind = VEX::ckPoint;
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Segment& s = segments[i];
		query.m_shapes[0].desc.centre = s.from;
		query.m_shapes[0].sweep = s.motion;
		query.m_hits.clear();
		VEX::CollisionQuery::ShapeState st(query, 0);
		// One bit per axis with negative motion, x lowest: (-3, 4, -25) gives 1 + 0 + 4 = 5. The z
		// bit is set for every segment here, as they all descend.
		const uint8_t signs = uint8_t((s.motion.x < 0) | (s.motion.y < 0) << 1 | (s.motion.z < 0) << 2);
		terrain.tree->RayCast({&st, nullptr, st.m_segment, signs}, 1, terrain.tree->m_rect);
		hits += query.m_hits.size();
		i = (i + 1) & (kCount - 1);
	}
	Report(state, hits);
}

// Every cell under the segment in order, both triangles each, up to the
// first cell with a crossing.
void BM_HeightFieldRayBaseline_CellWalk(benchmark::State& state)
{
	Terrain& terrain = TheTerrain();
	const VEX::HeightFieldTree& tree = *terrain.tree;
	const auto& segments = TerrainSegments();
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Segment& s = segments[i];
		const VEX::Ray ray{s.from, s.motion};
		float nearest = 2;
		VEX::HeightFieldTree::TraverseCells(vec2(s.from), vec2(s.motion), {0, 1}, tree.m_rect.min, tree.m_cellSize,
			[&](const vec2& corner, float, float) {
				// Both triangles are tested and the smaller time kept, because their order within
				// the cell says nothing about which is met first.
				for (const VEX::Triangle& t : tree.GetCellTriangles(corner)) {
					float at;
					vec3 w;
					// Only triangles facing against the motion count. The order of the tests
					// matters: at has no value until IntersectTriangle succeeds.
					if (glm::dot(t.GetPlane().normal, s.motion) < 0 && ray.IntersectTriangle(t, at, w) && at >= 0 && at <= 1)
						nearest = std::min(nearest, at);
				}
				// Cells come in order along the segment, so none further on can hold a nearer
				// crossing.
				return nearest <= 1 ? int(VEX::esStop) : int(VEX::esContinue);
			});
		hits += nearest <= 1;
		i = (i + 1) & (kCount - 1);
	}
	Report(state, hits);
}

BENCHMARK(BM_HeightFieldRay);
BENCHMARK(BM_HeightFieldRayBaseline_CellWalk);

} // namespace
