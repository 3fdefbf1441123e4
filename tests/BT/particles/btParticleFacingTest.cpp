// Facing behaviours: the packed orientation and facing bits they give, the
// slow particles they leave alone, the sphere segment, the point seen from
// the other space, the ground normal asked for, and the constant direction
// handed to the emitters of a bin.
#include "BT/particles/btParticleFacing.h"

#include <gtest/gtest.h>

#include <set>

#include "BT/frame/btRenderWorld.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticlePlacement.h"
#include "MOR/math/crRenderMath.h"
#include "tests/BT/particles/particleHarness.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

constexpr uint32_t kFacingUp = 0x80008000;   // (0, 0, 1)
constexpr uint32_t kFacingPlusX = 0x8000FFFF; // (1, 0, 0)
constexpr uint32_t kUntouched = 0x12345678;

Particle FacingParticle(float vx, float vy, float vz)
{
	Particle p{};
	p.m_velocity[0] = vx, p.m_velocity[1] = vy, p.m_velocity[2] = vz;
	p.m_normal = kUntouched;
	p.m_lifetime = kNeverDies;
	return p;
}

TEST(ParticleFacingTest, MovementAndFixedDirection)
{
	ScriptParticleSystem s("{ class = 'FaceMovement', bins = { 'A' } },"
						   "{ class = 'FaceAlongMovement', bins = { 'A' }, rotate = true },"
						   "{ class = 'FaceAlongMovement', bins = { 'A' } },"
						   "{ class = 'FaceDirection', bins = { 'A' }, direction = point(0, 0, 5000) },"
						   "{ class = 'FaceDirection', bins = { 'A' } }");
	const struct {
		size_t behavior;
		float v[3];
		uint32_t normal;
		uint8_t flags;
	} cases[] = {
		{0, {0.0f, 0.05f, 0.05f}, kUntouched, 0}, // |v|^2 = 0.005: too slow to turn
		{0, {0.0f, 0.0f, 0.2f}, kFacingUp, kFacingFixed},
		{1, {0.0f, 0.0f, 0.2f}, kFacingUp, 0}, // follows movement, never fixed
		{1, {0.0f, 0.0f, 0.09f}, kUntouched, 0},
		{3, {0.0f, 0.0f, 0.0f}, kFacingUp, kFacingFixed},
		{4, {0.0f, 0.0f, 0.0f}, kFacingUp, kFacingFixed}, // no direction: (0, 0, 1)
	};
	for (const auto& c : cases) {
		std::vector<Particle> particles = {FacingParticle(c.v[0], c.v[1], c.v[2])};
		s.Updated(c.behavior, particles);
		EXPECT_EQ(+particles[0].m_normal, c.normal) << c.behavior << " " << c.v[2];
		EXPECT_EQ(particles[0].m_flags, c.flags) << c.behavior << " " << c.v[2];
	}

	// Along movement: 0x28 with rotate, else 0x08, at birth only.
	for (const auto& [behavior, flags] : {std::pair{size_t(1), uint8_t(0x28)}, std::pair{size_t(2), uint8_t(0x08)}}) {
		std::vector<Particle> particles = {FacingParticle(0, 0, 0), FacingParticle(0, 0, 0)};
		s.Born(behavior, particles);
		EXPECT_EQ(particles[1].m_flags, flags);
		EXPECT_EQ(+particles[1].m_normal, kUntouched);
	}
}

TEST(ParticleFacingTest, SphereSegment)
{
	ScriptParticleSystem s("{ class = 'FaceSphere', bins = { 'A' }, max_theta = 3600 },"
						   "{ class = 'FaceSphere', bins = { 'A' }, min_phi = 0, max_phi = 900, max_theta = 3600 }");
	std::vector<Particle> particles(200, FacingParticle(0, 0, 0));
	for (size_t i = 0; i < particles.size(); ++i)
		particles[i].m_random = uint32_t(i * 2654435761u);
	std::vector<Particle> flat = particles;
	s.Born(0, flat);
	for (const Particle& p : flat) {
		EXPECT_EQ(+p.m_normal, kFacingUp);
		EXPECT_EQ(p.m_flags, kFacingFixed);
	}
	s.Born(1, particles);
	std::set<uint32_t> seen;
	for (const Particle& p : particles) {
		// Phi lies in [-89.9, 89.9] degrees: the upper hemisphere.
		EXPECT_GE(MOR::DecodeOctahedralNormal(p.m_normal).z, 0.0f);
		seen.insert(+p.m_normal);
	}
	EXPECT_GT(seen.size(), 150u);
}

TEST(ParticleFacingTest, PointSeenFromTheOtherSpace)
{
	ScriptParticleSystem s("{ class = 'FacePoint', bins = { 'A' }, world_space = true, center = point(12000, 0, 0) },"
						   "{ class = 'FacePoint', bins = { 'A' }, center = point(0, 0, 3000) }");
	s.instance.m_transform.m_translation = {10.0f, 0.0f, 0.0f};
	for (float turn : {0.0f, 1.0f}) {
		// The object's rotation does not take part.
		s.instance.m_transform.m_rotation[0][0] = 1.0f - turn;
		s.instance.m_transform.m_rotation[0][1] = turn;
		std::vector<Particle> particles = {FacingParticle(0, 0, 0)};
		particles[0].m_pos[0] = 1.0f; // emitter space, 11 m in the world
		s.Updated(0, particles);
		EXPECT_EQ(+particles[0].m_normal, kFacingPlusX);
		EXPECT_EQ(particles[0].m_flags, kFacingFixed);
	}
	// An emitter-space behaviour and a world particle at world (10, 0, 3): the
	// centre is 10 m back along x.
	std::vector<Particle> particles = {FacingParticle(0, 0, 0)};
	particles[0].m_flags = kParticleWorldSpace;
	particles[0].m_pos[0] = 20.0f;
	particles[0].m_pos[2] = 3.0f;
	s.Updated(1, particles);
	EXPECT_EQ(+particles[0].m_normal, PackDirection(-1.0f, 0.0f, 0.0f));
}

class FacingRenderWorld final : public BT::IRenderWorld {
public:
	MOR::Pointf GetWalkableNormal(const MOR::Point& p) override
	{
		asked.push_back(p);
		return {0.0f, 1.0f, 0.0f};
	}
	std::vector<MOR::Point> asked;
};

TEST(ParticleFacingTest, TerrainNormalAtTheParticle)
{
	FacingRenderWorld world;
	BT::SetRenderWorld(&world);
	ScriptParticleSystem s("{ class = 'FaceTerrain', bins = { 'A' } }");
	// The emitter sits at (100, 0, 0) turned a quarter about z.
	s.harness.localToWorld[0][0] = 0, s.harness.localToWorld[0][1] = 1;
	s.harness.localToWorld[1][0] = -1, s.harness.localToWorld[1][1] = 0;
	s.harness.localToWorld[3][0] = 100;
	s.harness.worldToLocal[0][0] = 0, s.harness.worldToLocal[0][1] = -1;
	s.harness.worldToLocal[1][0] = 1, s.harness.worldToLocal[1][1] = 0;
	s.harness.worldToLocal[3][1] = 100;
	std::vector<Particle> particles = {FacingParticle(0, 0, 0), FacingParticle(0, 0, 0)};
	particles[0].m_flags = kParticleWorldSpace;
	particles[0].m_pos[0] = 1.2345f, particles[0].m_pos[1] = 2.0f, particles[0].m_pos[2] = 0.5f;
	particles[1].m_pos[0] = 1.0f;
	s.Updated(0, particles);
	BT::SetRenderWorld(nullptr);
	ASSERT_EQ(world.asked.size(), 2u);
	EXPECT_EQ(world.asked[0], MOR::Point(1234, 2000, 500));
	EXPECT_EQ(world.asked[1], MOR::Point(100000, 1000, 0));
	EXPECT_EQ(+particles[0].m_normal, PackDirection(0, 1, 0));
	// World +y is emitter +x.
	EXPECT_EQ(+particles[1].m_normal, PackDirection(1, 0, 0));
	EXPECT_EQ(particles[1].m_flags, kFacingFixed);
}

TEST(ParticleFacingTest, ConstantDirectionForTheEmittersOfItsBins)
{
	ScriptParticleSystem s("{ class = 'ParticleEmitter', bins = { 'A' } },"
						   "{ class = 'ParticleEmitter', bins = { 'A' } },"
						   "{ class = 'ParticleEmitter', bins = { 'B' } },"
						   "{ class = 'FaceAlongConstDir', bins = { 'A' }, direction = point(3000, 0, 4000) }");
	for (size_t i = 0; i < 3; ++i) {
		const EmitterRenderSettings& rs = *s.Get(i).GetRenderSettings();
		const bool inBin = i < 2;
		EXPECT_EQ((rs.m_renderFlags & kRenderConstDirection) != 0, inBin) << i;
		EXPECT_FLOAT_EQ(rs.m_faceDirection[0], inBin ? 0.6f : 0.0f) << i;
		EXPECT_FLOAT_EQ(rs.m_faceDirection[2], inBin ? 0.8f : 0.0f) << i;
	}
	// The direction takes part in whether emitters share a render op.
	EXPECT_TRUE(PlainEmitter::CanShareRenderOp(s.Get(0), s.Get(1)));
	EXPECT_FALSE(PlainEmitter::CanShareRenderOp(s.Get(0), s.Get(2)));
}

} // namespace
