// Particle collisions over a flat terrain with box obstacles: the slot limit
// (also under threads racing for slots), the mask each quality sweeps with,
// the sweep's reach, bounce, rest, removal of a particle starting inside,
// bin changes, the surface test; and the voxel grid's blocks, answers,
// cap, eviction across the frame counter's wrap and debug boxes.
#include "BT/particles/btParticleCollision.h"

#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <vector>

#include "BT/debug/btDelayedRenderer.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticleVGrid.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "tests/BT/particles/particleHarness.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

constexpr uint64_t kAllSelected = ~uint64_t(0);

// Restores a config variable when the test ends.
struct CollisionVarRestore {
	VEX::LuaInt& var;
	int64_t value = var.m_value;
	~CollisionVarRestore() { var.m_value = value; }
};

Particle CollidingParticle(float x, float y, float z, float vx, float vy, float vz)
{
	Particle p{};
	p.m_pos[0] = x, p.m_pos[1] = y, p.m_pos[2] = z;
	p.m_velocity[0] = vx, p.m_velocity[1] = vy, p.m_velocity[2] = vz;
	p.m_flags = kParticleWorldSpace;
	p.m_lifetime = kNeverDies;
	return p;
}

// A 96 x 48 m map, flat at height 0, with its collision world and terrain
// collider; obstacles are boxes of obstruction colliders.
class ParticleCollisionTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		MakeClass("TerrainCollision");
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		m_realm.m_terrain->SetSize(161, 81, 0);
		VEX::g_GameSession = &m_session;
		VEX::g_Realm = &m_realm;
		VEX::CollisionWorld::Create({96000, 48000, 0x7FFFFFFF});
		m_realm.m_terrain->InvalidateHeightAll();
		VGrid::Instance().Clear();
		g_CollisionSlotCount = 0;
	}
	void TearDown() override
	{
		std::shared_ptr<VEX::CollisionWorld> world = VEX::GetCollisionWorld();
		for (auto& [collider, key] : m_boxes) {
			world->RemoveCollider(collider, key);
			delete collider;
		}
		world.reset();
		VGrid::Instance().Clear();
		VEX::CollisionWorld::OnMapDone();
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		m_realm.m_terrain.reset();
		g_CollisionSlotCount = 0;
		ObjectMapTest::TearDown();
	}

	// An obstruction box from min to max (metres).
	void Box(const glm::vec3& min, const glm::vec3& max)
	{
		VEX::ColliderDesc d;
		d.kind = VEX::ckBox;
		d.centre = (min + max) * 0.5f;
		d.extent = (max - min) * 0.5f;
		VEX::Collider* c = VEX::MakeCollider(VEX::ckBox, VEX::cmObstruction);
		c->Init(d);
		c->SetOwner(Put({int32_t(d.centre.x * 1000), int32_t(d.centre.y * 1000), 0}));
		m_boxes.push_back({c, 0});
		VEX::GetCollisionWorld()->AddCollider(c, m_boxes.back().second);
	}

	// One collision step of behaviour index over the particles, all selected.
	static void Step(ScriptParticleSystem& s, size_t index, std::vector<Particle>& particles,
					 std::vector<uint64_t>* selectors = nullptr)
	{
		std::vector<uint64_t> all(particles.size(), kAllSelected);
		std::vector<uint64_t>& words = selectors ? *selectors : all;
		s.instance.m_slotCount = particles.size();
		s.Get(index).UpdateParticles(s.instance, particles.data(), words.data(), int32_t(particles.size()), 0,
									 s.harness.localToWorld, s.harness.worldToLocal);
		s.instance.m_slotCount = 0;
	}

	VEX::Realm m_realm;
	VEX::GameSession m_session;
	std::vector<std::pair<VEX::Collider*, uint64_t>> m_boxes;
};

TEST_F(ParticleCollisionTest, SlotsAreLimitedAndReturned)
{
	CollisionVarRestore limit{MaxParticlesWithCollision};
	ScriptParticleSystem s("{ class = 'ParticleEmitter', bins = { 'A' } },"
						   "{ class = 'ParticleBehaviorCollision', bins = { 'A' }, quality = 'perfect' }");
	s.harness.InitInstance(s.instance);
	g_CollisionSlotCount = 298;
	std::vector<Particle> born(4, CollidingParticle(0, 0, 0, 0, 0, 0));
	born[0].m_flags = 0; // emitter space: never a slot
	s.Born(1, born);
	EXPECT_EQ(g_CollisionSlotCount.load(), 300);
	const uint8_t expected[] = {0, kParticleCollisionSlot, kParticleCollisionSlot, 0};
	for (size_t i = 0; i < born.size(); ++i)
		EXPECT_EQ(+born[i].m_flags & kParticleCollisionSlot, expected[i]) << i;

	// Death (through the emitter) and the instance's release give them back.
	s.Get(0).OnParticleDied(s.instance, born[1]);
	EXPECT_EQ(g_CollisionSlotCount.load(), 299);
	EXPECT_EQ(+born[1].m_flags & kParticleCollisionSlot, 0);
	s.instance.m_slotCount = born.size();
	s.Get(1).ReleaseInstance(s.instance, born.data(), nullptr);
	s.instance.m_slotCount = 0;
	EXPECT_EQ(g_CollisionSlotCount.load(), 298);

	// Eight instances spawning at once share out exactly the limit.
	g_CollisionSlotCount = 0;
	std::vector<std::vector<Particle>> batches(8, std::vector<Particle>(100, CollidingParticle(0, 0, 0, 0, 0, 0)));
	std::vector<std::thread> threads;
	for (auto& batch : batches)
		threads.emplace_back([&s, &batch] {
			for (size_t k = 0; k < batch.size(); k += 10) {
				std::vector<uint64_t> selectors(10, kAllSelected);
				uint16_t born[10];
				for (uint16_t i = 0; i < 10; ++i)
					born[i] = i;
				s.Get(1).InitBornParticles(s.instance, batch.data() + k, selectors.data(), born, 10, 0,
										   s.harness.localToWorld, s.harness.worldToLocal);
			}
		});
	for (std::thread& t : threads)
		t.join();
	int32_t flagged = 0;
	for (const auto& batch : batches)
		for (const Particle& p : batch)
			flagged += (p.m_flags & kParticleCollisionSlot) != 0;
	EXPECT_EQ(flagged, 300);
	EXPECT_EQ(g_CollisionSlotCount.load(), 300);
	g_CollisionSlotCount = 0;
}

TEST_F(ParticleCollisionTest, QualityChoosesWhatIsSwept)
{
	CollisionVarRestore grid{EnableVGridCollision};
	Box({10.1f, 9.0f, 0.0f}, {11.0f, 11.0f, 3.0f});
	ScriptParticleSystem s("{ class = 'ParticleBehaviorCollision', bins = { 'A' }, quality = 'high', radius = 50,"
						   "max_distance_from_system = 100000 },"
						   "{ class = 'ParticleBehaviorCollision', bins = { 'A' }, quality = 'perfect', radius = 50,"
						   "max_distance_from_system = 100000 }");
	// 3 m/s at 30 steps: 0.125 m ahead plus the radius, 0.175 m in all.
	const struct {
		size_t index;
		float x;
		uint8_t flags;
		int64_t grid;
		bool bounces;
	} cases[] = {
		{0, 10.0f, 0, 0, false},                      // high without a slot: terrain only
		{0, 10.0f, 0, 1, false},                      // the same on the grid's path
		{0, 10.0f, kParticleCollisionSlot, 0, true},  // high with a slot: obstructions too
		{1, 10.0f, 0, 0, true},                       // perfect: always
		{1, 9.93f, 0, 0, true},                       // 0.17 m away
		{1, 9.92f, 0, 0, false},                      // 0.18 m away
	};
	for (const auto& c : cases) {
		EnableVGridCollision.m_value = c.grid;
		std::vector<Particle> particles = {CollidingParticle(c.x, 10.0f, 1.0f, 3.0f, 0.0f, 0.0f)};
		particles[0].m_flags |= c.flags;
		g_CollisionSlotCount = c.flags ? 1 : 0;
		Step(s, c.index, particles);
		EXPECT_EQ(+particles[0].m_velocity[0] < 0.0f, c.bounces) << c.index << " " << c.x << " " << c.grid;
		g_CollisionSlotCount = 0;
	}
}

TEST_F(ParticleCollisionTest, BounceRestAndRemoval)
{
	Box({20.0f, 20.0f, 0.0f}, {22.0f, 22.0f, 2.0f});
	ScriptParticleSystem s("{ class = 'ParticleBehaviorCollision', bins = { 'A' }, quality = 'terrain', radius = 50,"
						   "friction = 500, xorbins = { 'B' } },"
						   "{ class = 'ParticleBehaviorCollision', bins = { 'A' }, quality = 'perfect', radius = 50,"
						   "friction = 500, rest_velocity_treshold = 2000, clearbins = { 'H' } }");
	// Straight down onto flat ground: half the speed back up, held at the
	// radius above the contact; bins A and C gain B.
	std::vector<Particle> particles = {CollidingParticle(5.0f, 5.0f, 0.05f, 0.0f, 0.0f, -3.0f)};
	std::vector<uint64_t> selectors = {0xFF00 | 0x05};
	Step(s, 0, particles, &selectors);
	EXPECT_NEAR(+particles[0].m_velocity[2], 1.5f, 1e-4f);
	EXPECT_NEAR(+particles[0].m_pos[2], 0.05f, 1e-4f);
	EXPECT_EQ(selectors[0], 0xFF00u | 0x07u);
	EXPECT_EQ(+particles[0].m_flags & kParticleAtRest, 0);

	// Slower than the rest speed after the bounce: at rest, slot back, and
	// still from then on; bin H cleared, the selection bits kept.
	particles = {CollidingParticle(5.0f, 5.0f, 0.05f, 0.0f, 0.0f, -3.0f)};
	particles[0].m_flags |= kParticleCollisionSlot;
	g_CollisionSlotCount = 1;
	selectors = {0xFF00 | 0x81};
	Step(s, 1, particles, &selectors);
	EXPECT_EQ(+particles[0].m_flags & (kParticleAtRest | kParticleCollisionSlot), kParticleAtRest);
	EXPECT_EQ(g_CollisionSlotCount.load(), 0);
	EXPECT_EQ(selectors[0], 0xFF00u | 0x01u);
	particles[0].m_velocity[2] = -5.0f;
	Step(s, 1, particles, &selectors);
	EXPECT_EQ(+particles[0].m_velocity[2], 0.0f);

	// Starting inside the obstacle: removed at the next step. Standing still
	// inside it: nothing is swept.
	particles = {CollidingParticle(21.0f, 21.0f, 1.0f, 1.0f, 0.0f, 0.0f),
				 CollidingParticle(21.0f, 21.0f, 1.0f, 0.0f, 0.0f, 0.0f)};
	Step(s, 1, particles);
	EXPECT_EQ(+particles[0].m_lifetime, INT_MIN);
	EXPECT_EQ(+particles[0].m_age, INT_MIN);
	EXPECT_EQ(+particles[1].m_lifetime, kNeverDies);

	// Switched off: nothing collides.
	CollisionVarRestore enable{ParticleCollisionEnable};
	ParticleCollisionEnable.m_value = 0;
	particles = {CollidingParticle(5.0f, 5.0f, 0.05f, 0.0f, 0.0f, -3.0f)};
	Step(s, 0, particles);
	EXPECT_EQ(+particles[0].m_velocity[2], -3.0f);
}

TEST_F(ParticleCollisionTest, SurfaceTestKillsOrTogglesBins)
{
	ScriptParticleSystem s("{ class = 'ParticleBehaviorSurfaceCollision', bins = { 'A' }, terrain_surface = true,"
						   "kill = true, offset = 0.5 },"
						   "{ class = 'ParticleBehaviorSurfaceCollision', bins = { 'A' }, terrain_surface = true,"
						   "offset = 0.5, xorbins = { 'B' } },"
						   "{ class = 'ParticleBehaviorSurfaceCollision', bins = { 'A' }, terrain_surface = true,"
						   "offset = 0.5, xorbins = { 'A' } }");
	std::vector<Particle> particles = {CollidingParticle(5, 5, 0.4f, 0, 0, 0), CollidingParticle(5, 5, 0.6f, 0, 0, 0)};
	Step(s, 0, particles);
	EXPECT_EQ(+particles[0].m_lifetime, 1);
	EXPECT_EQ(+particles[0].m_age, 1);
	EXPECT_EQ(+particles[1].m_lifetime, kNeverDies);
	std::vector<uint64_t> selectors(2, 0xFF00 | 0x01);
	particles[0].m_lifetime = kNeverDies;
	for (uint64_t bins : {0x03u, 0x01u, 0x03u}) {
		Step(s, 1, particles, &selectors);
		EXPECT_EQ(selectors[0], 0xFF00u | bins);
		EXPECT_EQ(selectors[1], 0xFF01u);
		EXPECT_EQ(+particles[0].m_lifetime, kNeverDies) << "only toggles";
	}
	// Toggled out of its last bin, a particle is a free slot: its collision
	// slot goes back at once, as no death will return it.
	particles[0].m_flags |= kParticleCollisionSlot;
	g_CollisionSlotCount = 1;
	selectors[0] = 0xFF00 | 0x01;
	Step(s, 2, particles, &selectors);
	EXPECT_EQ(selectors[0], 0xFF00u);
	EXPECT_EQ(+particles[0].m_flags & kParticleCollisionSlot, 0);
	EXPECT_EQ(g_CollisionSlotCount.load(), 0);
}

// --- The voxel grid -----------------------------------------------------------------------

VGridLookup& GridLookup(VGridLookup& lookup, float x0, float y0, float z0, float x1, float y1, float z1,
					uint16_t frame = 1)
{
	const float region[6] = {x0, y0, z0, x1, y1, z1};
	VGrid::Instance().BuildLookup(region, lookup, frame);
	return lookup;
}

VGridAnswer GridAsk(const VGridLookup& lookup, float x, float y, float z, float step)
{
	const float p[3] = {x, y, z}, d[3] = {step, 0.0f, 0.0f};
	return VGrid::Query(lookup, p, d);
}

TEST_F(ParticleCollisionTest, GridAnswersFromClearance)
{
	Box({20.0f, 20.0f, 0.0f}, {21.0f, 21.0f, 5.0f});
	VGridLookup lookup;
	GridLookup(lookup, 1.0f, 1.0f, 1.0f, 5.0f, 5.0f, 5.0f);
	ASSERT_EQ(lookup.m_blocks.size(), 1u);
	GridLookup(lookup, -0.5f, 1.0f, 1.0f, 0.5f, 5.0f, 5.0f);
	EXPECT_EQ(lookup.m_blocks.size(), 2u);
	EXPECT_EQ(+lookup.m_origin[0], -6.0f);
	EXPECT_NE(VGrid::Instance().FindBlock(-1, 0, 0), nullptr);

	const struct {
		float x, y, z, step;
		VGridAnswer answer;
	} cases[] = {
		{3.5f, 3.5f, 3.0f, 0.05f, vgFree},  // 3 m above open ground
		{3.5f, 3.5f, 3.0f, 1.2f, vgNear},   // moving further than a metre
		{3.5f, 3.5f, 0.5f, 0.05f, vgNear},  // the cell above the ground
		{19.5f, 20.5f, 2.5f, 0.05f, vgNear}, // beside the obstacle
		{17.5f, 20.5f, 2.5f, 0.05f, vgFree},
		{40.0f, 3.5f, 3.0f, 0.05f, vgNoData}, // outside the region
	};
	GridLookup(lookup, 0.0f, 0.0f, 0.0f, 23.0f, 5.9f, 5.9f);
	const VGridLookup& near = lookup;
	VGridLookup obstacle;
	GridLookup(obstacle, 15.0f, 18.0f, 0.0f, 23.0f, 23.0f, 5.0f);
	for (const auto& c : cases) {
		const VGridLookup& l = c.y > 10.0f ? obstacle : near;
		EXPECT_EQ(GridAsk(l, c.x, c.y, c.z, c.step), c.answer) << c.x << " " << c.y << " " << c.z;
	}

	// A block under the terrain is solid throughout.
	GridLookup(lookup, 1.0f, 1.0f, -11.0f, 5.0f, 5.0f, -7.0f);
	const VGridBlock* under = VGrid::Instance().FindBlock(0, 0, -2);
	ASSERT_NE(under, nullptr);
	for (uint8_t v : under->m_clearance)
		ASSERT_EQ(v, 0);
}

TEST_F(ParticleCollisionTest, GridCapsBlocksAndEvictsOldOnes)
{
	VGridLookup lookup;
	// 72 blocks high in the air, one lookup each.
	for (int32_t i = 0; i < 72; ++i)
		GridLookup(lookup, float(i % 8) * 6 + 1, float(i / 8) * 6 + 1, 61.0f, float(i % 8) * 6 + 2, float(i / 8) * 6 + 2,
			   62.0f, 100);
	EXPECT_EQ(VGrid::Instance().GetBlockCount(), 72u);
	GridLookup(lookup, 1.0f, 1.0f, 31.0f, 2.0f, 2.0f, 32.0f, 100);
	EXPECT_EQ(+lookup.m_blocks[0], nullptr);
	EXPECT_EQ(GridAsk(lookup, 1.5f, 1.5f, 31.5f, 0.01f), vgNoData);
	// A region far wider than the cap could cover is not looked up at all.
	GridLookup(lookup, -50000.0f, -50000.0f, 0.0f, 50000.0f, 50000.0f, 6.0f, 100);
	EXPECT_TRUE(lookup.m_blocks.empty());
	EXPECT_EQ(GridAsk(lookup, 1.5f, 1.5f, 1.5f, 0.01f), vgNoData);

	// Used at 100: kept up to 160, gone at 161; likewise across the wrap.
	VGrid::Instance().FrameUpdate(160);
	EXPECT_EQ(VGrid::Instance().GetBlockCount(), 72u);
	VGrid::Instance().FrameUpdate(161);
	EXPECT_EQ(VGrid::Instance().GetBlockCount(), 0u);
	GridLookup(lookup, 1.0f, 1.0f, 61.0f, 2.0f, 2.0f, 62.0f, 65530);
	VGrid::Instance().FrameUpdate(54);
	EXPECT_EQ(VGrid::Instance().GetBlockCount(), 1u);
	VGrid::Instance().FrameUpdate(55);
	EXPECT_EQ(VGrid::Instance().GetBlockCount(), 0u);
}

TEST_F(ParticleCollisionTest, GridDebugBoxesAboveTheGround)
{
	CollisionVarRestore debug{DebugRenderParticleCollisions};
	VGridLookup lookup;
	GridLookup(lookup, 1.0f, 1.0f, -5.0f, 5.0f, 5.0f, 5.0f);
	std::lock_guard lock(BT::DelayedRenderer::Lock());
	auto& entries = BT::DelayedRenderer::Instance().m_entries;
	entries.clear();
	VGrid::Instance().FrameUpdate(1);
	EXPECT_TRUE(entries.empty()) << "off by default";
	DebugRenderParticleCollisions.m_value = 1;
	VGrid::Instance().FrameUpdate(1);
	ASSERT_FALSE(entries.empty());
	for (const auto& e : entries) {
		EXPECT_GE(e.m_a.z, 0.0f) << "cells below the ground are left out";
		EXPECT_EQ(e.m_b - e.m_a, glm::vec3(1.0f));
		EXPECT_EQ(+e.m_color >> 24, 0xFFu);
		EXPECT_EQ(+e.m_color & 0xFF, 0u);
		EXPECT_EQ((e.m_color >> 8) & 0xFF, (e.m_color >> 16) & 0xFF);
		EXPECT_LT((e.m_color >> 8) & 0xFF, 255u);
	}
	entries.clear();
}

TEST_F(ParticleCollisionTest, GridSkipsTheSweepInOpenAir)
{
	CollisionVarRestore debug{DebugRenderParticleCollisions};
	DebugRenderParticleCollisions.m_value = 1;
	ScriptParticleSystem s("{ class = 'ParticleBehaviorCollision', bins = { 'A' }, quality = 'medium',"
						   "max_distance_from_system = 10000 }");
	s.instance.m_boundsCenter = {3.0f, 3.0f, 3.0f};
	s.instance.m_boundsRadius = 2.0f;
	s.harness.localToWorld[3][0] = s.harness.localToWorld[3][1] = s.harness.localToWorld[3][2] = 3.0f;
	std::vector<Particle> particles = {CollidingParticle(3.5f, 3.5f, 3.0f, 1.5f, 0.0f, 0.0f),
									   CollidingParticle(3.5f, 3.5f, 3.0f, 1.5f, 0.0f, 0.0f)};
	particles[0].m_flags |= kParticleCollisionSlot;
	g_CollisionSlotCount = 1;
	Step(s, 0, particles);
	EXPECT_EQ(+particles[0].m_color[0], 0) << "black: skipped";
	EXPECT_EQ(+particles[0].m_color[3], FloatToHalf16(1.0f));
	EXPECT_EQ(+particles[1].m_color[1], FloatToHalf16(1.0f)) << "green: no slot, terrain only";
	g_CollisionSlotCount = 0;
}

} // namespace
