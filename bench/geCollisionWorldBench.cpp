// The collision world's broad phase: collider churn (add, move, remove) and
// ray and sphere-sweep queries over 10k and 100k colliders, beside Bullet's
// dynamic AABB tree (btDbvt) doing the same broad phase in front of the same
// narrow tests, and beside a brute-force loop over every collider. Also the
// world lock's uncontended shared acquisition against std::shared_mutex.
#include "VEX/collision/geCollisionWorld.h"

#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crRWLock.h"
#include "VEX/collision/geCollisionMesh.h"

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <shared_mutex>
#include <vector>

namespace {

using glm::vec3;
using VEX::Collider;
using VEX::CollisionQuery;

constexpr float kMapSize = 1000;     // metres, square
constexpr float kMapHeight = 131.07f; // an unbounded map
constexpr size_t kQueries = 1024;

float Uniform(std::mt19937& rng, float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }

// A snapshot of the collider's present box, so it has to be taken again after each Init that moves
// the collider.
btDbvtVolume Volume(const Collider& c)
{
	VEX::AABB box;
	c.GetBBox(box);
	return btDbvtVolume::FromMM(btVector3(box.min.x, box.min.y, box.min.z), btVector3(box.max.x, box.max.y, box.max.z));
}

// Colliders scattered over the lower 20 m of the map: spheres and boxes of
// 0.25 to 1.5 m, a quarter of them in the group the masked queries ask for.
struct Scene {
	// Seeded by the count, so a given size yields the same scene and the same queries in every
	// run.
	explicit Scene(size_t count)
	{
		MOR::CreateObjectPool();
		std::mt19937 rng{uint32_t(count)};
		for (size_t i = 0; i < count; ++i) {
			VEX::ColliderDesc d;
			// Odd indices are spheres and even ones boxes, while the visibility group below takes
			// each fourth index. Of 0 to 7, that is 0 and 4, so the masked queries can hit boxes
			// only.
			d.kind = i % 2 ? VEX::ckSphere : VEX::ckBox;
			d.centre = {Uniform(rng, 0, kMapSize), Uniform(rng, 0, kMapSize), Uniform(rng, 0, 20)};
			d.extent = vec3(Uniform(rng, 0.25f, 1.5f));
			d.radius = d.extent.x;
			Collider* c = VEX::MakeCollider(d.kind, i % 4 ? VEX::cmObstruction : VEX::cmVisibility);
			c->Init(d);
			colliders.push_back(c);
			// Kept in step with colliders by index, so that the churn runs can put each collider
			// back where it began.
			descs.push_back(d);
		}
		for (size_t i = 0; i < kQueries; ++i) {
			const vec3 from{Uniform(rng, 0, kMapSize), Uniform(rng, 0, kMapSize), Uniform(rng, 0, 20)};
			// The small vertical part keeps the 30 m paths shallow, mostly within the 20 m layer
			// where the colliders lie. A path near the border may end outside the map.
			const vec3 dir = glm::normalize(vec3(Uniform(rng, -1, 1), Uniform(rng, -1, 1), Uniform(rng, -0.2f, 0.2f)));
			starts.push_back(from);
			sweeps.push_back(dir * 30.0f);
		}
	}
	~Scene()
	{
		// The scene owns the colliders; the worlds and trees only hold pointers to them and must
		// let go first.
		for (Collider* c : colliders)
			delete c;
	}

	std::vector<Collider*> colliders;
	std::vector<VEX::ColliderDesc> descs;
	std::vector<vec3> starts, sweeps;
};

// The first call makes both scenes, whichever size it asks for, and any count but 10000 gets the
// large one, so a new size needs its own case here. The scenes are shared by all the benchmarks,
// so whoever moves a collider must restore it.
Scene& SceneOf(size_t count)
{
	static Scene small(10000), large(100000);
	return count == 10000 ? small : large;
}

std::unique_ptr<VEX::CollisionWorld> MakeWorld()
{
	const VEX::AABB box{{0, 0, 0}, {kMapSize, kMapSize, kMapHeight}};
	// A 64th of the box along each axis: 15.625 m by 15.625 m by about 2.05 m.
	return std::make_unique<VEX::CollisionWorld>(box, (box.max - box.min) / 64.0f);
}

// A query of one shape: a point or a sphere of 0.3 m, moving along sweep.
void Fill(CollisionQuery& q, const vec3& start, const vec3& sweep, bool sphere, uint32_t maskAny)
{
	q.m_flags = VEX::cqfSingleResult | VEX::cqfSorted;
	q.m_maskAny = maskAny;
	CollisionQuery::Shape s;
	s.desc.kind = sphere ? VEX::ckSphere : VEX::ckPoint;
	s.desc.centre = start;
	s.desc.radius = 0.3f;
	s.sweep = sweep;
	q.m_shapes.push_back(s);
}

// The narrow test of a run against one collider, for the baselines: the
// same collider operations the world's run applies.
struct Narrow {
	// The state is made from the query's shape 0, so Fill must run first, and the query must
	// outlive this object, which keeps a reference to it.
	Narrow(CollisionQuery& q) : query(q), state(q, 0) {}
	void Test(const Collider& c)
	{
		// The mask passes a collider that has at least one of the asked bits. A negative limit
		// makes every remaining collider return at once.
		if (!(c.m_flags & query.m_maskAny) || query.GetMaxFraction(state) < 0)
			return;
		// A swept sphere has a collider of its own; a point has none and takes the ray path below.
		if (const Collider* own = state.GetCollider()) {
			auto contact = [&](VEX::Interval t) {
				// Drops empty intervals, where lo is above hi, and contacts past the present
				// limit. The limit is read at each contact because hits added before may have
				// changed it.
				if (t.lo <= t.hi && t.lo <= query.GetMaxFraction(state)) {
					CollisionQuery::Hit hit;
					hit.t = t.lo;
					hit.collider = &c;
					return query.AddHit(state, hit);
				}
				return int(VEX::teContinue);
			};
			// The collider of the higher kind does the sweep. When the roles swap, the motion is
			// negated: a sphere moving +10 in x towards a still box meets it at the same fraction
			// as the box moving -10 towards a still sphere.
			c.GetKind() >= own->GetKind() ? c.Sweep(*own, state.m_segment.direction, contact)
										  : own->Sweep(c, -state.m_segment.direction, contact);
		} else {
			c.RayCast(state);
		}
	}
	CollisionQuery& query;
	CollisionQuery::ShapeState state;
};

enum Kind { kRay, kRayMasked, kSweep };

// engine picks the broad phase: 0 the collision world, 1 Bullet's tree, anything else the loop
// over all colliders. Filling the world or tree happens before the timed loop.
void Query(benchmark::State& st, Kind kind, int engine)
{
	Scene& scene = SceneOf(size_t(st.range(0)));
	const bool sphere = kind == kSweep;
	const uint32_t mask = kind == kRayMasked ? uint32_t(VEX::cmVisibility) : ~0u;
	std::unique_ptr<VEX::CollisionWorld> world;
	std::vector<uint64_t> keys(scene.colliders.size(), 0);
	btDbvt tree;
	if (engine == 0) {
		world = MakeWorld();
		for (size_t i = 0; i < scene.colliders.size(); ++i)
			world->AddCollider(scene.colliders[i], keys[i]);
	} else if (engine == 1) {
		for (Collider* c : scene.colliders)
			tree.insert(Volume(*c), c);
	}
	struct Collect : btDbvt::ICollide {
		Narrow* narrow = nullptr;
		// data is the pointer handed to insert, hence the cast back. narrow must be set before
		// each traversal, as it changes with every query.
		void Process(const btDbvtNode* leaf) override { narrow->Test(*static_cast<Collider*>(leaf->data)); }
	} collect;
	size_t i = 0, hits = 0;
	for (auto _ : st) {
		// A fresh query for each run, so no hits or limits carry over; its cost falls on all three
		// engines alike.
		CollisionQuery q;
		Fill(q, scene.starts[i], scene.sweeps[i], sphere, mask);
		if (engine == 0) {
			hits += world->Collide(q);
		} else {
			Narrow narrow(q);
			if (engine == 1) {
				collect.narrow = &narrow;
				const vec3 a = scene.starts[i], b = a + scene.sweeps[i];
				if (sphere) {
					// Boxes the whole path, padded by the 0.3 m radius that Fill sets; the two
					// must change together. A level diagonal path of 30 m gives a box of about 21
					// by 21 m, so many leaves far from the path also reach the narrow test.
					VEX::AABB box{glm::min(a, b) - 0.3f, glm::max(a, b) + 0.3f};
					tree.collideTV(tree.m_root,
						btDbvtVolume::FromMM(btVector3(box.min.x, box.min.y, box.min.z), btVector3(box.max.x, box.max.y, box.max.z)),
						collect);
				} else {
					// Visits the leaves whose boxes the full segment crosses; a hit already found
					// does not shorten it, and only Narrow's limit saves work.
					btDbvt::rayTest(tree.m_root, btVector3(a.x, a.y, a.z), btVector3(b.x, b.y, b.z), collect);
				}
			} else {
				for (Collider* c : scene.colliders)
					narrow.Test(*c);
			}
			hits += !q.m_hits.empty();
		}
		i = (i + 1) % kQueries;
	}
	st.counters["hit%"] = benchmark::Counter(100.0 * double(hits) / double(st.iterations()));
	st.SetItemsProcessed(int64_t(st.iterations()));
	// The colliders outlive this world, so they are taken out with the keys they were added under
	// before it is destroyed.
	if (world)
		for (size_t k = 0; k < scene.colliders.size(); ++k)
			world->RemoveCollider(scene.colliders[k], keys[k]);
}

void BM_CollisionWorldRay(benchmark::State& st) { Query(st, kRay, 0); }
void BM_BulletDbvtRay(benchmark::State& st) { Query(st, kRay, 1); }
void BM_BruteForceRay(benchmark::State& st) { Query(st, kRay, 2); }
void BM_CollisionWorldRayMasked(benchmark::State& st) { Query(st, kRayMasked, 0); }
void BM_BulletDbvtRayMasked(benchmark::State& st) { Query(st, kRayMasked, 1); }
void BM_BruteForceRayMasked(benchmark::State& st) { Query(st, kRayMasked, 2); }
void BM_CollisionWorldSweep(benchmark::State& st) { Query(st, kSweep, 0); }
void BM_BulletDbvtSweep(benchmark::State& st) { Query(st, kSweep, 1); }
void BM_BruteForceSweep(benchmark::State& st) { Query(st, kSweep, 2); }

#define QUERY_BENCH(name) BENCHMARK(name)->Arg(10000)->Arg(100000)->Unit(benchmark::kNanosecond)
QUERY_BENCH(BM_CollisionWorldRay);
QUERY_BENCH(BM_BulletDbvtRay);
// A fixed count bounds the run: 2000 queries over 100000 colliders are already 200 million narrow
// tests. It covers the 1024 queries not quite twice, so the hit share can differ slightly from the
// other engines'.
QUERY_BENCH(BM_BruteForceRay)->Iterations(2000);
QUERY_BENCH(BM_CollisionWorldRayMasked);
QUERY_BENCH(BM_BulletDbvtRayMasked);
QUERY_BENCH(BM_BruteForceRayMasked)->Iterations(2000);
QUERY_BENCH(BM_CollisionWorldSweep);
QUERY_BENCH(BM_BulletDbvtSweep);
QUERY_BENCH(BM_BruteForceSweep)->Iterations(2000);

// Churn: every collider added, moved by up to 2 m and removed; the time per
// operation.
void BM_CollisionWorldChurn(benchmark::State& st)
{
	Scene& scene = SceneOf(size_t(st.range(0)));
	std::vector<uint64_t> keys(scene.colliders.size(), 0);
	std::mt19937 rng(3);
	std::vector<vec3> moves;
	// Drawn from a fixed seed before timing, level and up to 2 m along each of x and y. The Bullet
	// churn draws the same moves.
	for (size_t i = 0; i < scene.colliders.size(); ++i)
		moves.push_back({Uniform(rng, -2, 2), Uniform(rng, -2, 2), 0});
	for (auto _ : st) {
		// Making and destroying the world is part of the measured time, as the tree's is in the
		// Bullet run.
		auto world = MakeWorld();
		for (size_t i = 0; i < scene.colliders.size(); ++i)
			world->AddCollider(scene.colliders[i], keys[i]);
		for (size_t i = 0; i < scene.colliders.size(); ++i) {
			VEX::ColliderDesc d = scene.descs[i];
			d.centre += moves[i];
			scene.colliders[i]->Init(d);
			// A move is an Init at the new place followed by AddCollider again with the key from
			// the first call.
			world->AddCollider(scene.colliders[i], keys[i]);
		}
		for (size_t i = 0; i < scene.colliders.size(); ++i) {
			world->RemoveCollider(scene.colliders[i], keys[i]);
			// Puts the collider back once it is out of the world, so that the next iteration and
			// the other benchmarks start from the same scene.
			scene.colliders[i]->Init(scene.descs[i]);
		}
	}
	// Three operations for each collider: 10000 colliders make 30000 items per iteration. The Init
	// calls are included in their time.
	st.SetItemsProcessed(int64_t(st.iterations() * scene.colliders.size() * 3));
}

void BM_BulletDbvtChurn(benchmark::State& st)
{
	Scene& scene = SceneOf(size_t(st.range(0)));
	std::mt19937 rng(3);
	std::vector<vec3> moves;
	for (size_t i = 0; i < scene.colliders.size(); ++i)
		moves.push_back({Uniform(rng, -2, 2), Uniform(rng, -2, 2), 0});
	// The leaf handles from insert are what update and remove work on. Each dies with its removal,
	// so every iteration fills them anew.
	std::vector<btDbvtNode*> leaves(scene.colliders.size());
	for (auto _ : st) {
		btDbvt tree;
		for (size_t i = 0; i < scene.colliders.size(); ++i)
			leaves[i] = tree.insert(Volume(*scene.colliders[i]), scene.colliders[i]);
		for (size_t i = 0; i < scene.colliders.size(); ++i) {
			VEX::ColliderDesc d = scene.descs[i];
			d.centre += moves[i];
			scene.colliders[i]->Init(d);
			// Needs a name because update takes the volume by non-const reference. The leaf is
			// taken out and inserted again with exactly this box, with no margin added.
			btDbvtVolume volume = Volume(*scene.colliders[i]);
			tree.update(leaves[i], volume);
		}
		for (size_t i = 0; i < scene.colliders.size(); ++i) {
			tree.remove(leaves[i]);
			scene.colliders[i]->Init(scene.descs[i]);
		}
	}
	st.SetItemsProcessed(int64_t(st.iterations() * scene.colliders.size() * 3));
}
BENCHMARK(BM_CollisionWorldChurn)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulletDbvtChurn)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The lock's uncontended shared acquisition and release.
void BM_ReentrantRWLockShared(benchmark::State& st)
{
	MOR::CReentrantRWLock lock(2000);
	for (auto _ : st) {
		// Taken and released in pairs on one thread, so no iteration waits and no shared hold is
		// left over for the next.
		lock.LockShared();
		lock.UnlockShared();
	}
}
void BM_StdSharedMutexShared(benchmark::State& st)
{
	std::shared_mutex lock;
	for (auto _ : st) {
		lock.lock_shared();
		lock.unlock_shared();
	}
}
BENCHMARK(BM_ReentrantRWLockShared);
BENCHMARK(BM_StdSharedMutexShared);

} // namespace
