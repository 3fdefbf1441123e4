// The obstacle segment test of line of fire (CollideSegmentsWithObstacles):
// 64 segments of 30 m among 200 box walls in a 100 m square, as one
// collision query, beside the same segments tested one query each in the
// same run. Items: segments.
#include "game/tactics/VisibilityBodies.h"

#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using MOR::Point;
using VEX::HitSegment;

constexpr int kWalls = 200;
constexpr int kSegments = 64;
constexpr int32_t kArea = 100000; // world units

// The walls as the current collision world, for as long as the scene lives.
struct WallScene {
	WallScene()
	{
		MOR::CreateObjectPool();
		const VEX::AABB box{{0, 0, 0}, {float(kArea) / 1000, float(kArea) / 1000, 131.07f}};
		// The second argument is a 64th of the box on each axis: 1.5625 m in x and y, about 2.05 m
		// in z.
		world = std::make_shared<VEX::CollisionWorld>(box, (box.max - box.min) / 64.0f);
		// The world that was current is kept, so that the destructor can put it back.
		previous = VEX::ExchangeCollisionWorld(world);
		// Each benchmark builds its own scene, and the fixed seed gives both the same walls and
		// segments. Without it their times and hit counts could not be compared.
		std::mt19937 rng{7};
		auto uniform = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
		for (int i = 0; i < kWalls; ++i) {
			VEX::ColliderDesc d;
			d.kind = VEX::ckBox;
			const bool alongX = i % 2;
			d.centre = {uniform(2, 98), uniform(2, 98), 1.5f};
			// Half sizes: a wall is 2 m long, 0.2 m thick and 3 m high, with odd ones along x and
			// even ones along y.
			d.extent = alongX ? glm::vec3(1.0f, 0.1f, 1.5f) : glm::vec3(0.1f, 1.0f, 1.5f);
			VEX::Collider* c = VEX::MakeCollider(VEX::ckBox, VEX::cmObstruction);
			c->Init(d);
			colliders.push_back(c);
			// keys runs parallel to colliders: the key at index i goes with collider i when it is
			// added and again when it is removed.
			keys.push_back(0);
		}
		for (size_t i = 0; i < colliders.size(); ++i)
			world->AddCollider(colliders[i], keys[i]);
		for (int i = 0; i < kSegments; ++i) {
			HitSegment s;
			const float angle = uniform(0, 6.2831853f);
			s.start = {int32_t(uniform(20000, 80000)), int32_t(uniform(20000, 80000)), 1000};
			// From x = 50000 at angle 0 the segment ends at x = 80000. It rises from 1000 to 1200,
			// below the wall tops at 3000, so only the plan decides whether a wall is crossed.
			s.end = {s.start.x + int32_t(30000 * std::cos(angle)), s.start.y + int32_t(30000 * std::sin(angle)), 1200};
			s.origin = s.start;
			s.targetPoint = s.end;
			segments.push_back(s);
		}
	}
	~WallScene()
	{
		// Each collider leaves the world before it is deleted, so the world holds no pointer to
		// freed memory.
		for (size_t i = 0; i < colliders.size(); ++i) {
			world->RemoveCollider(colliders[i], keys[i]);
			delete colliders[i];
		}
		VEX::ExchangeCollisionWorld(std::move(previous));
	}

	std::shared_ptr<VEX::CollisionWorld> world, previous;
	std::vector<VEX::Collider*> colliders;
	std::vector<uint64_t> keys;
	std::vector<HitSegment> segments;
};

constexpr uint32_t kFlags = VEX::cqfSorted | VEX::cqfSingleResult;

void BM_ObstacleSegmentsOneQuery(benchmark::State& state)
{
	WallScene scene;
	size_t hits = 0;
	for (auto _ : state) {
		VEX::SegmentHits out;
		VEX::CollideSegmentsWithObstacles(out, scene.segments.data(), kSegments, kFlags, VEX::cmObstruction, false,
			nullptr);
		hits = out.size();
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["hits"] = double(hits);
	state.SetItemsProcessed(int64_t(state.iterations()) * kSegments);
}
BENCHMARK(BM_ObstacleSegmentsOneQuery);

void BM_ObstacleSegmentsQueryEach(benchmark::State& state)
{
	WallScene scene;
	size_t hits = 0;
	for (auto _ : state) {
		VEX::SegmentHits out;
		// The hits of all 64 queries gather in one list, so its final size is the total for the
		// whole set, as in the single query.
		for (int i = 0; i < kSegments; ++i)
			VEX::CollideSegmentsWithObstacles(out, &scene.segments[size_t(i)], 1, kFlags, VEX::cmObstruction, false,
				nullptr);
		hits = out.size();
		benchmark::DoNotOptimize(out.data());
	}
	state.counters["hits"] = double(hits);
	state.SetItemsProcessed(int64_t(state.iterations()) * kSegments);
}
BENCHMARK(BM_ObstacleSegmentsQueryEach);

} // namespace
