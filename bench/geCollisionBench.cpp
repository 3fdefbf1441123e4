// The convex collider tests in nanoseconds per test: a segment cast, an
// overlap and a sweep of two shapes of one kind (box, oriented box, sphere,
// capsule), each beside Bullet's convex casts and GJK pair test on the same
// inputs. Bullet is linked into this binary only, as the baseline.
#include "VEX/collision/geCollision.h"

#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"

#include "benchInputs.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkConvexCast.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btSubSimplexConvexCast.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using glm::vec3;
using Rng = std::mt19937_64;
constexpr size_t kCount = bench::kInputCount;

float Uniform(Rng& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
vec3 RandomVec(Rng& rng, float s) { return {Uniform(rng, -s, s), Uniform(rng, -s, s), Uniform(rng, -s, s)}; }
MOR::Quat RandomRotation(Rng& rng)
{
	std::normal_distribution<float> n;
	return VEX::QuatNormalize({n(rng), n(rng), n(rng), n(rng)});
}

btVector3 Bt(const vec3& v) { return {v.x, v.y, v.z}; }
btTransform Bt(const MOR::Quat& q, const vec3& p) { return btTransform(btQuaternion(q.x, q.y, q.z, q.w), Bt(p)); }

// One shape in both libraries: our collider and Bullet's shape with its
// transform.
struct Shape {
	VEX::ColliderDesc desc;
	std::unique_ptr<VEX::Collider> collider; // from the object pool
	std::unique_ptr<btConvexShape> bullet;
	btTransform transform;
};

// The quaternion that turns +z onto the unit vector u.
MOR::Quat FromZ(const vec3& u)
{
	const vec3 axis = glm::cross(vec3(0, 0, 1), u);
	const float c = u.z, s = glm::length(axis);
	if (s < 1e-6f)
		return c > 0 ? MOR::Quat{0, 0, 0, 1} : MOR::Quat{1, 0, 0, 0};
	const float h = std::atan2(s, c) / 2;
	const vec3 k = axis / s * std::sin(h);
	return {k.x, k.y, k.z, std::cos(h)};
}

Shape MakeShape(uint32_t kind, const vec3& centre, Rng& rng)
{
	Shape s;
	VEX::ColliderDesc& d = s.desc;
	d.kind = kind;
	d.centre = centre;
	switch (kind) {
	case VEX::ckBox:
	case VEX::ckObb: {
		d.extent = vec3(Uniform(rng, 0.3f, 1), Uniform(rng, 0.3f, 1), Uniform(rng, 0.3f, 1));
		if (kind == VEX::ckObb)
			d.rotation = RandomRotation(rng);
		auto box = std::make_unique<btBoxShape>(Bt(d.extent));
		s.bullet = std::move(box);
		s.transform = Bt(d.rotation, centre);
		break;
	}
	case VEX::ckSphere: {
		d.radius = Uniform(rng, 0.3f, 1);
		s.bullet = std::make_unique<btSphereShape>(d.radius);
		s.transform = Bt(MOR::Quat{}, centre);
		break;
	}
	default: {
		const vec3 axis = glm::normalize(RandomVec(rng, 1) + vec3(0, 0, 0.01f));
		const float half = Uniform(rng, 0.3f, 1);
		d.extent = axis * half;
		d.radius = Uniform(rng, 0.2f, 0.5f);
		s.bullet = std::make_unique<btCapsuleShapeZ>(d.radius, 2 * half);
		s.transform = Bt(FromZ(axis), centre);
		break;
	}
	}
	switch (kind) {
	case VEX::ckBox: s.collider.reset(new VEX::ColliderBox); break;
	case VEX::ckObb: s.collider.reset(new VEX::ColliderObb); break;
	case VEX::ckSphere: s.collider.reset(new VEX::ColliderSphere); break;
	default: s.collider.reset(new VEX::ColliderCapsule); break;
	}
	s.collider->Init(d);
	return s;
}

// Pairs of shapes of one kind: one at the origin, the other within reach and
// moving past it (about half of them touch).
struct Pair {
	Shape standing, moving;
	vec3 motion;
};

std::vector<Pair> MakePairs(uint32_t kind)
{
	// The pool is the process's: made at the size every benchmark's scenes fit in.
	if (!MOR::ObjectPoolBase())
		VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
	if (MOR::CreateObjectPool())
		std::abort();
	Rng rng(kind);
	std::vector<Pair> pairs;
	pairs.reserve(kCount);
	for (size_t i = 0; i < kCount; ++i) {
		Pair p;
		p.standing = MakeShape(kind, vec3(0.0f), rng);
		p.moving = MakeShape(kind, RandomVec(rng, 2.5f), rng);
		p.motion = (RandomVec(rng, 1.5f) - p.moving.desc.centre) * 2.0f;
		pairs.push_back(std::move(p));
	}
	return pairs;
}

const std::vector<Pair>& Pairs(uint32_t kind)
{
	static std::vector<Pair> pairs[5];
	if (pairs[kind].empty())
		pairs[kind] = MakePairs(kind);
	return pairs[kind];
}

// --- Segment casts ----------------------------------------------------------------

// The segment of a point from the moving shape's centre along its motion,
// cast as the collision world casts it: a one-shape query and the collider's
// RayCast.
template <uint32_t Kind>
void BM_CollisionRay(benchmark::State& state)
{
	const auto& pairs = Pairs(Kind);
	VEX::CollisionQuery query;
	query.m_shapes.push_back({});
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Pair& p = pairs[i];
		query.m_shapes[0].desc.kind = VEX::ckPoint;
		query.m_shapes[0].desc.centre = p.moving.desc.centre;
		query.m_shapes[0].sweep = p.motion;
		query.m_hits.clear();
		VEX::CollisionQuery::ShapeState s(query, 0);
		p.standing.collider->RayCast(s);
		hits += query.m_hits.size();
		i = (i + 1) & (kCount - 1);
	}
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

// Bullet's ray cast against a convex shape: a point cast by the subsimplex
// convex cast (the faster of its two casts here).
template <uint32_t Kind>
void BM_CollisionRayBaseline_Bullet(benchmark::State& state)
{
	const auto& pairs = Pairs(Kind);
	btSphereShape point(0);
	btVoronoiSimplexSolver simplex;
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Pair& p = pairs[i];
		btSubsimplexConvexCast cast(&point, p.standing.bullet.get(), &simplex);
		btConvexCast::CastResult result;
		result.m_fraction = 1;
		const btTransform from = Bt(MOR::Quat{}, p.moving.desc.centre), to = Bt(MOR::Quat{}, p.moving.desc.centre + p.motion);
		hits += cast.calcTimeOfImpact(from, to, p.standing.transform, p.standing.transform, result) && result.m_fraction <= 1;
		i = (i + 1) & (kCount - 1);
	}
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

// --- Overlaps ---------------------------------------------------------------------

template <uint32_t Kind>
void BM_CollisionOverlap(benchmark::State& state)
{
	const auto& pairs = Pairs(Kind);
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Pair& p = pairs[i];
		hits += VEX::CollidersOverlap(*p.standing.collider, *p.moving.collider);
		i = (i + 1) & (kCount - 1);
	}
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

// Bullet's convex-convex test: GJK, with EPA for penetrating pairs.
template <uint32_t Kind>
void BM_CollisionOverlapBaseline_Bullet(benchmark::State& state)
{
	const auto& pairs = Pairs(Kind);
	btVoronoiSimplexSolver simplex;
	btGjkEpaPenetrationDepthSolver epa;
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Pair& p = pairs[i];
		btGjkPairDetector gjk(p.standing.bullet.get(), p.moving.bullet.get(), &simplex, &epa);
		btDiscreteCollisionDetectorInterface::ClosestPointInput input;
		input.m_transformA = p.standing.transform;
		input.m_transformB = p.moving.transform;
		btPointCollector output;
		gjk.getClosestPoints(input, output, nullptr);
		hits += output.m_hasResult && output.m_distance <= 0;
		i = (i + 1) & (kCount - 1);
	}
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

// --- Sweeps -----------------------------------------------------------------------

template <uint32_t Kind>
void BM_CollisionSweep(benchmark::State& state)
{
	const auto& pairs = Pairs(Kind);
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Pair& p = pairs[i];
		p.standing.collider->Sweep(*p.moving.collider, p.motion, [&](VEX::Interval t) {
			hits += !t.IsEmpty();
			return VEX::teContinue;
		});
		i = (i + 1) & (kCount - 1);
	}
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

// Bullet's GJK convex cast of the moving shape against the standing one.
template <uint32_t Kind>
void BM_CollisionSweepBaseline_Bullet(benchmark::State& state)
{
	const auto& pairs = Pairs(Kind);
	btVoronoiSimplexSolver simplex;
	size_t i = 0, hits = 0;
	for (auto _ : state) {
		const Pair& p = pairs[i];
		btGjkConvexCast cast(p.moving.bullet.get(), p.standing.bullet.get(), &simplex);
		btConvexCast::CastResult result;
		result.m_fraction = 1;
		btTransform to = p.moving.transform;
		to.setOrigin(to.getOrigin() + Bt(p.motion));
		hits += cast.calcTimeOfImpact(p.moving.transform, to, p.standing.transform, p.standing.transform, result) &&
			result.m_fraction <= 1;
		i = (i + 1) & (kCount - 1);
	}
	benchmark::DoNotOptimize(hits);
	state.SetItemsProcessed(state.iterations());
	state.counters["hit%"] = 100.0 * double(hits) / double(state.iterations());
}

#define COLLISION_BENCHMARKS(Test)                                  \
	BENCHMARK_TEMPLATE(BM_Collision##Test, VEX::ckBox);                 \
	BENCHMARK_TEMPLATE(BM_Collision##Test##Baseline_Bullet, VEX::ckBox); \
	BENCHMARK_TEMPLATE(BM_Collision##Test, VEX::ckObb);                 \
	BENCHMARK_TEMPLATE(BM_Collision##Test##Baseline_Bullet, VEX::ckObb); \
	BENCHMARK_TEMPLATE(BM_Collision##Test, VEX::ckSphere);              \
	BENCHMARK_TEMPLATE(BM_Collision##Test##Baseline_Bullet, VEX::ckSphere); \
	BENCHMARK_TEMPLATE(BM_Collision##Test, VEX::ckCapsule);             \
	BENCHMARK_TEMPLATE(BM_Collision##Test##Baseline_Bullet, VEX::ckCapsule)

COLLISION_BENCHMARKS(Ray);
COLLISION_BENCHMARKS(Overlap);
COLLISION_BENCHMARKS(Sweep);

} // namespace
