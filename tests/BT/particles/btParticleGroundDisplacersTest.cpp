// Plane and ground displacers: the plane from its script normal and
// distance, carried into the other space; the height band above the
// terrain, a walkable deck and a lake, at birth and after each update.
#include "BT/particles/btParticleGroundDisplacers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/BT/particles/particleHarness.h"
#include "tests/VEX/world/walkableTestSupport.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

Particle GroundParticle(float x, float y, float z, uint8_t flags = kParticleWorldSpace)
{
	Particle p{};
	p.m_pos[0] = x, p.m_pos[1] = y, p.m_pos[2] = z;
	p.m_flags = flags;
	p.m_lifetime = kNeverDies;
	return p;
}

TEST(ParticleGroundDisplacerTest, PlaneFromNormalAndDistance)
{
	ScriptParticleSystem s("{ class = 'DisplacerPlaneBirth', bins = { 'A' }, normal = point(0, 0, 1000),"
						   "distance = 2000 },"
						   "{ class = 'DisplacerPlaneBirth', bins = { 'A' }, normal = point(0, 1000, 0),"
						   "distance = 2000 },"
						   "{ class = 'DisplacerPlane', bins = { 'A' } },"
						   "{ class = 'DisplacerPlane', bins = { 'A' }, normal = point(1000, 0, 0), distance = 1000 }");
	const struct {
		float plane[4];
		int axis;
		float lands;
	} cases[] = {
		{{0.0f, -0.0f, 1.0f, -2.0f}, 2, 2.0f},
		{{0.0f, -1.0f, 0.0f, -2.0f}, 1, -2.0f}, // the y component is stored negated
		{{0.0f, -0.0f, 1.0f, -0.0f}, 2, 0.0f},  // no normal: horizontal, through the origin
	};
	for (size_t i = 0; i < std::size(cases); ++i) {
		const auto& plane = s.Get<DisplacerPlaneBirth>(i).m_plane;
		for (int k = 0; k < 4; ++k) {
			EXPECT_EQ(plane[k], cases[i].plane[k]) << i;
			EXPECT_EQ(std::signbit(plane[k]), std::signbit(cases[i].plane[k])) << i << " " << k;
		}
		std::vector<Particle> particles = {GroundParticle(3.0f, 4.0f, 5.0f, 0)};
		s.Born(i, particles);
		EXPECT_FLOAT_EQ(+particles[0].m_pos[cases[i].axis], cases[i].lands) << i;
	}

	// A local plane x = 1 on an instance turned 90 degrees about z holds
	// world-space particles on world y = 1, also after they moved.
	s.harness.localToWorld[0][0] = 0, s.harness.localToWorld[0][1] = 1;
	s.harness.localToWorld[1][0] = -1, s.harness.localToWorld[1][1] = 0;
	s.harness.worldToLocal[0][0] = 0, s.harness.worldToLocal[0][1] = -1;
	s.harness.worldToLocal[1][0] = 1, s.harness.worldToLocal[1][1] = 0;
	std::vector<Particle> particles = {GroundParticle(3.0f, 4.0f, 5.0f)};
	s.Born(3, particles);
	EXPECT_FLOAT_EQ(+particles[0].m_pos[1], 1.0f);
	particles[0].m_pos[1] = 7.0f;
	uint64_t selector = ~uint64_t(0);
	for (size_t i : {0u, 3u}) // the Birth class leaves live particles alone
		s.Get(i).UpdateParticles(s.instance, particles.data(), &selector, 1, 0, s.harness.localToWorld,
								 s.harness.worldToLocal);
	EXPECT_FLOAT_EQ(+particles[0].m_pos[1], 1.0f);
	EXPECT_FLOAT_EQ(+particles[0].m_pos[0], 3.0f);
}

class ParticleGroundTest : public test::WalkableWorldTest {};

TEST_F(ParticleGroundTest, BirthHeightOverTerrainDeckAndWater)
{
	SetTerrainHeight(1000);
	Place(Roof(10000, 10000, 20000, 20000, 3000)); // a deck over x, y in [10, 20) m
	Build();
	GetTerrain().m_water->SetValue(25, 25, 1000); // 2 m of water around (30, 30) m
	ScriptParticleSystem s("{ class = 'DisplacerTerrainBirth', bins = { 'A' } },"
						   "{ class = 'DisplacerSurfaceBirth', bins = { 'A' } },"
						   "{ class = 'DisplacerWaterBirth', bins = { 'A' } },"
						   "{ class = 'DisplacerTerrainBirth', bins = { 'A' }, range_min = 500, range_max = 1500 }");
	const struct {
		size_t displacer;
		float x, y;
		float z;
	} cases[] = {
		{0, 15.0f, 15.0f, 1.0f}, // the terrain under the deck
		{1, 15.0f, 15.0f, 3.0f}, // the deck
		{1, 5.0f, 5.0f, 1.0f},   // beside it
		{2, 30.0f, 30.0f, 2.0f}, // the lake's surface
		{2, 5.0f, 5.0f, 1.0f},   // dry land
		{2, -50.0f, -50.0f, 1.0f}, // off the map: the edge
	};
	for (const auto& c : cases) {
		std::vector<Particle> particles = {GroundParticle(c.x, c.y, 9.0f)};
		s.Born(c.displacer, particles);
		EXPECT_FLOAT_EQ(+particles[0].m_pos[2], c.z) << c.displacer << " at " << c.x;
		EXPECT_FLOAT_EQ(+particles[0].m_pos[0], c.x);
	}
	// In the band by the particle's random value, drawing nothing.
	std::vector<Particle> band = {GroundParticle(5.0f, 5.0f, 0.0f), GroundParticle(5.0f, 5.0f, 0.0f)};
	band[0].m_random = 0x80000;
	band[1].m_random = 0xFFF00000;
	s.Born(3, band);
	EXPECT_FLOAT_EQ(+band[0].m_pos[2], 2.0f);
	EXPECT_FLOAT_EQ(+band[1].m_pos[2], 1.5f);

	// A local particle of an instance 5 m up keeps its x and y and takes the
	// local height of the ground.
	s.harness.localToWorld[3][2] = 5.0f;
	s.harness.worldToLocal[3][2] = -5.0f;
	std::vector<Particle> local = {GroundParticle(15.0f, 15.0f, 0.0f, 0)};
	s.Born(1, local);
	EXPECT_FLOAT_EQ(+local[0].m_pos[2], -2.0f);
	EXPECT_FLOAT_EQ(+local[0].m_pos[1], 15.0f);
}

TEST_F(ParticleGroundTest, LiveParticlesKeptInTheBand)
{
	ScriptParticleSystem s("{ class = 'DisplacerTerrain', bins = { 'A' }, range_min = 500, range_max = 1000,"
						   "kill_out_of_range = true },"
						   "{ class = 'DisplacerTerrain', bins = { 'A' }, range_min = 500, range_max = 1000 },"
						   "{ class = 'DisplacerTerrain', bins = { 'A' }, range_min = 1000, range_max = 500 },"
						   "{ class = 'DisplacerTerrainBirth', bins = { 'A' } }");
	EXPECT_EQ(s.Get(0).m_flags & kAlwaysUpdate, kAlwaysUpdate);
	EXPECT_EQ(s.Get(3).m_flags & kAlwaysUpdate, 0u);
	const struct {
		size_t displacer;
		float z, after;
		bool killed;
	} cases[] = {
		{0, 2.0f, 1.0f, true}, {0, 0.7f, 0.7f, false}, {1, 0.0f, 0.5f, false}, {1, 2.0f, 1.0f, false},
		{2, 0.2f, 1.0f, false}, // an empty band: to its top from below the maximum,
		{2, 0.7f, 0.5f, false}, // else to the maximum
	};
	for (const auto& c : cases) {
		std::vector<Particle> particles = {GroundParticle(5.0f, 5.0f, c.z)};
		uint64_t selector = ~uint64_t(0);
		s.Get(c.displacer).UpdateParticles(s.instance, particles.data(), &selector, 1, 0, s.harness.localToWorld,
										   s.harness.worldToLocal);
		EXPECT_FLOAT_EQ(+particles[0].m_pos[2], c.after) << c.displacer << " from " << c.z;
		EXPECT_EQ(particles[0].m_lifetime == -1, c.killed) << c.displacer << " from " << c.z;
	}
}

} // namespace
