// The line-of-sight hits (ComputeLOSHits): 10 observers by 500 targets among
// 200 box walls in a 100 m square, 15000 rays. Beside it in the same run: the
// same pairs in one block on the calling thread, and a voxel walk of the same
// rays over a 600-unit occupancy grid of the same boxes, which also checks
// the counts (the walls fill whole cells, so both must agree). Items: rays.
#include "game/tactics/VisibilityLOS.h"

#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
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
using VEX::LOSPoint;

constexpr int kLOSWalls = 200;
constexpr int kLOSObservers = 10;
constexpr int kLOSTargets = 500;
constexpr int32_t kLOSArea = 100000; // world units
constexpr int32_t kLOSCell = 600;
constexpr int32_t kLOSCellsXY = kLOSArea / kLOSCell + 1;
constexpr int32_t kLOSCellsZ = 8;

struct LOSScene {
	LOSScene()
	{
		MOR::CreateObjectPool();
		const VEX::AABB box{{0, 0, 0}, {float(kLOSArea) / 1000, float(kLOSArea) / 1000, 131.07f}};
		world = std::make_shared<VEX::CollisionWorld>(box, (box.max - box.min) / 64.0f);
		previous = VEX::ExchangeCollisionWorld(world);
		occupied.assign(size_t(kLOSCellsXY) * kLOSCellsXY * kLOSCellsZ, 0);
		std::mt19937 rng{11};
		auto cell = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
		for (int i = 0; i < kLOSWalls; ++i) {
			// Whole cells: 1 by 4 cells, 5 cells (3000) high.
			const int cx = cell(4, kLOSCellsXY - 9), cy = cell(4, kLOSCellsXY - 9);
			const int sx = i % 2 ? 4 : 1, sy = i % 2 ? 1 : 4;
			VEX::ColliderDesc d;
			d.kind = VEX::ckBox;
			d.centre = glm::vec3((cx + sx * 0.5f) * 0.6f, (cy + sy * 0.5f) * 0.6f, 1.5f);
			d.extent = glm::vec3(sx * 0.3f, sy * 0.3f, 1.5f);
			VEX::Collider* c = VEX::MakeCollider(VEX::ckBox, VEX::cmObstruction);
			c->Init(d);
			colliders.push_back(c);
			keys.push_back(0);
			for (int x = cx; x < cx + sx; ++x)
				for (int y = cy; y < cy + sy; ++y)
					for (int z = 0; z < 5; ++z)
						occupied[(size_t(z) * kLOSCellsXY + size_t(y)) * kLOSCellsXY + size_t(x)] = 1;
		}
		for (size_t i = 0; i < colliders.size(); ++i)
			world->AddCollider(colliders[i], keys[i]);
		// Points off the cell borders, so that no ray grazes a wall's face.
		auto point = [&](int32_t lo, int32_t hi) {
			LOSPoint p;
			p.pos = {cell(lo, hi) * kLOSCell + 250, cell(lo, hi) * kLOSCell + 250, cell(1, 4) * kLOSCell + 250};
			p.stancePos = p.pos;
			p.kind = VEX::kLOSLowPoint;
			return p;
		};
		for (int i = 0; i < kLOSObservers; ++i)
			observers.push_back(point(60, 105));
		for (int i = 0; i < kLOSTargets; ++i)
			targets.push_back(point(30, 135));
		params = VEX::LOSParams::Current();
		params.distForward = params.distAside = 0; // ray ends inside their cells
	}
	~LOSScene()
	{
		for (size_t i = 0; i < colliders.size(); ++i) {
			world->RemoveCollider(colliders[i], keys[i]);
			delete colliders[i];
		}
		VEX::ExchangeCollisionWorld(std::move(previous));
	}

	// One block over every pair, on this thread.
	int64_t RunOneBlock(std::vector<HitSegment>& rays, std::vector<uint8_t>& counts)
	{
		VEX::LOSVisibilityHitsTask task;
		task.m_observers = observers.data();
		task.m_targets = targets.data();
		task.m_m = task.m_observerCount = kLOSObservers;
		task.m_n = task.m_targetCount = kLOSTargets;
		task.m_counts = counts.data();
		task.m_rays = rays.data();
		task.m_params = &params;
		task.RunAhead();
		return task.m_rayCount;
	}

	bool Occupied(int x, int y, int z) const
	{
		if (x < 0 || y < 0 || z < 0 || x >= kLOSCellsXY || y >= kLOSCellsXY || z >= kLOSCellsZ)
			return false;
		return occupied[(size_t(z) * kLOSCellsXY + size_t(y)) * kLOSCellsXY + size_t(x)] != 0;
	}
	// Walks the cells the segment crosses (a 3D grid traversal).
	bool VoxelBlocked(const Point& a, const Point& b) const
	{
		const double p[3] = {double(a.x), double(a.y), double(a.z)};
		const double d[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
		int c[3], step[3];
		double tMax[3], tDelta[3];
		for (int k = 0; k < 3; ++k) {
			c[k] = int(std::floor(p[k] / kLOSCell));
			step[k] = d[k] > 0 ? 1 : -1;
			if (d[k] == 0) {
				tMax[k] = tDelta[k] = INFINITY;
				continue;
			}
			const double border = (c[k] + (d[k] > 0 ? 1 : 0)) * double(kLOSCell);
			tMax[k] = (border - p[k]) / d[k];
			tDelta[k] = kLOSCell / std::abs(d[k]);
		}
		for (;;) {
			if (Occupied(c[0], c[1], c[2]))
				return true;
			const int k = tMax[0] < tMax[1] ? (tMax[0] < tMax[2] ? 0 : 2) : (tMax[1] < tMax[2] ? 1 : 2);
			if (tMax[k] > 1.0)
				return false;
			c[k] += step[k];
			tMax[k] += tDelta[k];
		}
	}

	std::shared_ptr<VEX::CollisionWorld> world, previous;
	std::vector<VEX::Collider*> colliders;
	std::vector<uint64_t> keys;
	std::vector<uint8_t> occupied;
	VEX::LOSPointList observers, targets;
	VEX::LOSParams params;
};

constexpr int64_t kLOSRays = int64_t(3) * kLOSObservers * kLOSTargets;

void BM_LOSHitsFourWorkers(benchmark::State& state)
{
	LOSScene scene;
	const int64_t previous = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(4, 0x100000);
	for (auto _ : state) {
		VEX::LOSHits hits;
		VEX::ComputeLOSHits(hits, scene.observers.data(), kLOSObservers, scene.targets.data(), kLOSTargets,
			VEX::losBlockAll, false);
		benchmark::DoNotOptimize(hits.counts[0]);
	}
	MOR::GameTasks.SetThreadCount(previous, 0x100000);
	state.SetItemsProcessed(state.iterations() * kLOSRays);
}
BENCHMARK(BM_LOSHitsFourWorkers)->UseRealTime();

void BM_LOSHitsOneBlock(benchmark::State& state)
{
	LOSScene scene;
	std::vector<HitSegment> rays(static_cast<size_t>(kLOSRays));
	std::vector<uint8_t> counts(size_t(kLOSObservers) * kLOSTargets);
	for (auto _ : state)
		benchmark::DoNotOptimize(scene.RunOneBlock(rays, counts));
	state.SetItemsProcessed(state.iterations() * kLOSRays);
}
BENCHMARK(BM_LOSHitsOneBlock)->UseRealTime();

// The baseline: the same rays walked cell by cell. "mismatches" counts the
// rays on which it and the collision world disagree (0 expected).
void BM_LOSVoxelWalk(benchmark::State& state)
{
	LOSScene scene;
	std::vector<HitSegment> rays(static_cast<size_t>(kLOSRays));
	std::vector<uint8_t> counts(size_t(kLOSObservers) * kLOSTargets);
	const int64_t n = scene.RunOneBlock(rays, counts);
	int64_t mismatches = 0;
	for (int64_t r = 0; r < n; ++r)
		mismatches += scene.VoxelBlocked(rays[size_t(r)].start, rays[size_t(r)].end) != (rays[size_t(r)].blocked != 0);
	for (auto _ : state) {
		int64_t blocked = 0;
		for (int64_t r = 0; r < n; ++r)
			blocked += scene.VoxelBlocked(rays[size_t(r)].start, rays[size_t(r)].end);
		benchmark::DoNotOptimize(blocked);
	}
	state.counters["mismatches"] = double(mismatches);
	state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LOSVoxelWalk)->UseRealTime();

} // namespace
