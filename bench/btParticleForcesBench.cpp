// Particle forces and collisions against their raw work, in the same run.
//
// Forces: one UpdateParticles over 100,000 selected world-space particles
// (the 82-byte records) for Gravity, Friction, Wind per particle (mode 2,
// over a terrain's wind grid) and Tornado, against a plain v += a * dt loop
// over the same array. Items: particles.
//
// Collisions: the voxel grid's Query against one swept segment query for
// the same particles 2 to 4 m above a ground box, among 2000 obstacles; and one Collision step of 300
// slot holders in open air, whose counter "skipped" is the share of them
// the grid spared a sweep. Items: particles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "BT/particles/btParticleCollision.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticleForces.h"
#include "BT/particles/btParticleVGrid.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

namespace particle_forces_bench {

using namespace BT::Particles;

constexpr int32_t kParticles = 100000;
constexpr float kStep = 1.0f / 30.0f;

class BenchInstance final : public BT::ParRenderObj {
public:
	BenchInstance() : BT::ParRenderObj(nullptr) { m_instanceData = m_state.data(); }
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	size_t GetNumParticles() const override { return m_count; }

	std::vector<uint8_t> m_state = std::vector<uint8_t>(1024);
	size_t m_count = 0;
};

constexpr Matrix4 kIdentity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// Particles spread over 50 x 50 m, 1 to 5 m up, moving a few m/s.
struct Cloud {
	Cloud(int32_t count, float z0 = 1.0f, float z1 = 5.0f, float speed = 3.0f)
	{
		std::mt19937 rng(7);
		std::uniform_real_distribution<float> u(0.0f, 1.0f);
		particles.resize(size_t(count));
		selectors.assign(size_t(count), ~uint64_t(0));
		for (Particle& p : particles) {
			p = {};
			p.m_pos[0] = 5.0f + 50.0f * u(rng);
			p.m_pos[1] = 5.0f + 50.0f * u(rng);
			p.m_pos[2] = z0 + (z1 - z0) * u(rng);
			for (float& v : p.m_velocity)
				v = speed * (u(rng) - 0.5f);
			p.m_flags = kParticleWorldSpace;
			p.m_lifetime = 1000 + int32_t(2000 * u(rng));
			p.m_age = int32_t(1000 * u(rng));
			p.m_random = uint32_t(rng());
		}
	}
	std::vector<Particle> particles;
	std::vector<uint64_t> selectors;
};

// A realm whose terrain has a varied wind grid, for the wind's samples. No
// cell is calm along x or y: a speed pulled towards 0 over thousands of
// steps would end in denormals, whose slow arithmetic would then set the
// figure (it did, from about the 1300th step on, in every loop).
struct WindWorld {
	WindWorld()
	{
		MOR::CreateObjectPool();
		realm.m_terrain = std::make_unique<VEX::Terrain>();
		realm.m_terrain->SetSize(161, 161, 0);
		VEX::Terrain& t = *realm.m_terrain;
		for (int32_t y = 0; y < t.m_windHeight; ++y)
			for (int32_t x = 0; x < t.m_windWidth; ++x)
				t.m_wind->SetValue(x, y, uint32_t(0x80 + (x * 37 + y * 11) % 127) | uint32_t((x * 5 + y * 71) % 127) << 8);
		VEX::g_GameSession = &session;
		VEX::g_Realm = &realm;
	}
	~WindWorld()
	{
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		realm.m_terrain.reset();
	}
	VEX::Realm realm;
	VEX::GameSession session;
};

// The baseline's loop: one pass of loads, adds and stores per particle. Its
// components are written out, as a loop over them stays a loop at -O2 (three
// taken branches a particle, whose speed swung 1.5 times with the loop's place
// in the cache line); the function starts a cache line of its own, so the
// figure does not move with the code the build puts before it.
__attribute__((noinline, aligned(64))) void PlainVelocityStep(Particle* particles, int32_t count, float dx, float dy,
															   float dz)
{
	for (int32_t i = 0; i < count; ++i) {
		particles[i].m_velocity[0] += dx;
		particles[i].m_velocity[1] += dy;
		particles[i].m_velocity[2] += dz;
	}
}

void BM_PlainVelocityStep(benchmark::State& state)
{
	Cloud cloud(kParticles);
	const float a[3] = {0.0f, 0.0f, -9.81f};
	for (auto _ : state) {
		PlainVelocityStep(cloud.particles.data(), kParticles, a[0] * kStep, a[1] * kStep, a[2] * kStep);
		benchmark::DoNotOptimize(cloud.particles.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kParticles);
}

// Runs a force's UpdateParticles over the cloud.
void RunForce(benchmark::State& state, Behavior& force, BenchInstance& instance, Cloud& cloud)
{
	force.m_bins = 1;
	force.m_selectorMask = MakeSelectorMask(1, 0);
	force.SetSimulationFps(30);
	force.SetTimeStep(kStep);
	force.Prepare(nullptr);
	force.InitInstance(instance);
	force.OnTransformChanged(instance, kIdentity, kIdentity, kIdentity, 1);
	for (auto _ : state) {
		force.UpdateParticles(instance, cloud.particles.data(), cloud.selectors.data(), kParticles, 0, kIdentity,
							  kIdentity);
		benchmark::DoNotOptimize(cloud.particles.data());
	}
	state.SetItemsProcessed(state.iterations() * kParticles);
}

void BM_Gravity(benchmark::State& state)
{
	Gravity gravity;
	gravity.m_direction.m_value[2] = -1.0f;
	gravity.m_acceleration.m_value = 9.81f;
	gravity.m_maxVel.m_value = 1e30f; // always pulling
	BenchInstance instance;
	Cloud cloud(kParticles);
	RunForce(state, gravity, instance, cloud);
}

void BM_Friction(benchmark::State& state)
{
	Friction friction;
	// A band of 1: the same work as any curve, and no speeds decaying into
	// denormals over the run.
	for (int i = 0; i < 4; ++i) {
		friction.m_friction[i][0] = float(i) / 3.0f;
		friction.m_friction[i][1] = friction.m_friction[i][2] = 1.0f;
	}
	BenchInstance instance;
	Cloud cloud(kParticles);
	RunForce(state, friction, instance, cloud);
}

void BM_WindPerParticle(benchmark::State& state)
{
	WindWorld world;
	Wind wind;
	wind.m_mode = kWindPerParticle;
	wind.m_friction = 2.0f;
	BenchInstance instance;
	Cloud cloud(kParticles);
	// The wind has no z, so a rising or falling speed would only decay.
	for (Particle& p : cloud.particles)
		p.m_velocity[2] = 0.0f;
	RunForce(state, wind, instance, cloud);
}

void BM_Tornado(benchmark::State& state)
{
	Tornado tornado;
	tornado.m_position[0] = tornado.m_position[1] = 30.0f;
	tornado.m_direction[2] = 1.0f;
	tornado.m_startRpm = 10.0f;
	tornado.m_midRpm = 30.0f;
	tornado.m_endRpm = 5.0f;
	tornado.m_midPoint = 0.5f;
	tornado.m_centrifugal = 0.2f;
	const float curve[4][3] = {{0, 3, 3}, {5, 2, 2}, {20, 1, 1}, {40, 0, 0}};
	std::memcpy(tornado.m_frictionByDistance, curve, sizeof curve);
	BenchInstance instance;
	Cloud cloud(kParticles);
	RunForce(state, tornado, instance, cloud);
}

// --- Collisions ---------------------------------------------------------------------------

// A 100 x 100 m collision world with a ground box in the terrain group and
// 2000 obstruction boxes.
struct GroundWorld {
	GroundWorld()
	{
		MOR::CreateObjectPool();
		const VEX::AABB box{{0, 0, -10}, {100, 100, 121.07f}};
		world = std::make_shared<VEX::CollisionWorld>(box, (box.max - box.min) / 64.0f);
		Add(VEX::cmTerrain, {50, 50, -0.5f}, {50, 50, 0.5f});
		// Objects of a busy map around the probes' open patch (15 .. 35 m).
		std::mt19937 rng(11);
		std::uniform_real_distribution<float> u(0.0f, 1.0f);
		while (colliders.size() < 2001) {
			const glm::vec3 at{100.0f * u(rng), 100.0f * u(rng), 3.0f * u(rng)};
			if (at.x > 15.0f && at.x < 35.0f && at.y > 15.0f && at.y < 35.0f)
				continue;
			Add(VEX::cmObstruction, at, glm::vec3(0.3f + 1.2f * u(rng)));
		}
		previous = VEX::ExchangeCollisionWorld(world);
		VGrid::Instance().Clear();
	}
	~GroundWorld()
	{
		VGrid::Instance().Clear();
		VEX::ExchangeCollisionWorld(previous);
		for (auto& [collider, key] : colliders) {
			world->RemoveCollider(collider, key);
			delete collider;
		}
	}
	void Add(uint32_t group, const glm::vec3& centre, const glm::vec3& extent)
	{
		VEX::ColliderDesc d;
		d.kind = VEX::ckBox;
		d.centre = centre;
		d.extent = extent;
		VEX::Collider* c = VEX::MakeCollider(VEX::ckBox, group);
		c->Init(d);
		colliders.push_back({c, 0});
		world->AddCollider(c, colliders.back().second);
	}

	std::shared_ptr<VEX::CollisionWorld> world, previous;
	std::vector<std::pair<VEX::Collider*, uint64_t>> colliders;
};

constexpr int32_t kProbes = 1024;

// Probes in the air over a 10 x 10 m patch, moving 0.05 m a step.
Cloud Probes()
{
	Cloud cloud(kProbes, 2.0f, 4.0f, 1.5f);
	for (Particle& p : cloud.particles) {
		p.m_pos[0] = 20.0f + std::fmod(p.m_pos[0], 10.0f);
		p.m_pos[1] = 20.0f + std::fmod(p.m_pos[1], 10.0f);
	}
	return cloud;
}

void BM_VGridQuery(benchmark::State& state)
{
	GroundWorld ground;
	Cloud probes = Probes();
	VGridLookup lookup;
	const float region[6] = {18, 18, 0, 32, 32, 6};
	VGrid::Instance().BuildLookup(region, lookup, 1);
	int64_t free = 0;
	for (auto _ : state) {
		for (const Particle& p : probes.particles) {
			const float d[3] = {p.m_velocity[0] * kStep, p.m_velocity[1] * kStep, p.m_velocity[2] * kStep};
			free += VGrid::Query(lookup, p.m_pos, d) == vgFree;
		}
		benchmark::DoNotOptimize(free);
	}
	state.SetItemsProcessed(state.iterations() * kProbes);
}

void BM_SweptQuery(benchmark::State& state)
{
	GroundWorld ground;
	Cloud probes = Probes();
	int64_t hits = 0;
	for (auto _ : state) {
		for (const Particle& p : probes.particles) {
			VEX::CollisionQuery query;
			query.m_flags = VEX::cqfSingleResult | VEX::cqfSorted | VEX::cqfFrontAndBack | VEX::cqfResultIfStartInside;
			query.m_maskAny = VEX::cmTerrain | VEX::cmObstruction;
			query.m_shapes.push_back({});
			VEX::CollisionQuery::Shape& shape = query.m_shapes.back();
			shape.desc.kind = VEX::ckPoint;
			shape.desc.centre = {p.m_pos[0], p.m_pos[1], p.m_pos[2]};
			shape.sweep = glm::vec3(p.m_velocity[0], p.m_velocity[1], p.m_velocity[2]) * (kStep * 1.25f);
			hits += ground.world->Collide(query);
		}
		benchmark::DoNotOptimize(hits);
	}
	state.SetItemsProcessed(state.iterations() * kProbes);
}

void BM_CollisionStepOpenAir(benchmark::State& state)
{
	GroundWorld ground;
	Cloud holders = Probes();
	holders.particles.resize(300);
	holders.selectors.resize(300);
	for (Particle& p : holders.particles)
		p.m_flags |= kParticleCollisionSlot;
	Collision collision;
	collision.m_quality = cqMedium;
	collision.m_maxDistance = 20.0f;
	collision.m_radius = 0.05f;
	collision.m_bins = 1;
	collision.m_selectorMask = MakeSelectorMask(1, 0);
	collision.SetTimeStep(kStep);
	BenchInstance instance;
	instance.m_count = holders.particles.size();
	instance.m_boundsCenter = {25.0f, 25.0f, 3.0f};
	instance.m_boundsRadius = 8.0f;
	Matrix4 system = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {25, 25, 3, 1}};
	const int64_t debug = DebugRenderParticleCollisions.m_value;
	// One painted step counts the particles the grid spared (black).
	DebugRenderParticleCollisions.m_value = 1;
	std::vector<Particle> painted = holders.particles;
	collision.UpdateParticles(instance, painted.data(), holders.selectors.data(), 300, 0, system, kIdentity);
	collision.UpdateParticles(instance, painted.data(), holders.selectors.data(), 300, 0, system, kIdentity);
	int32_t skipped = 0;
	for (const Particle& p : painted)
		skipped += p.m_color[0] == 0 && p.m_color[1] == 0 && p.m_color[2] == 0;
	DebugRenderParticleCollisions.m_value = debug;
	for (auto _ : state) {
		collision.UpdateParticles(instance, holders.particles.data(), holders.selectors.data(), 300, 0, system,
								  kIdentity);
		benchmark::DoNotOptimize(holders.particles.data());
	}
	state.counters["skipped"] = double(skipped) / 300.0;
	state.SetItemsProcessed(state.iterations() * 300);
	for (Particle& p : holders.particles)
		p.m_flags &= uint8_t(~kParticleCollisionSlot);
}

BENCHMARK(BM_PlainVelocityStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Gravity)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Friction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WindPerParticle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tornado)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VGridQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SweptQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CollisionStepOpenAir)->Unit(benchmark::kMicrosecond);

} // namespace particle_forces_bench
