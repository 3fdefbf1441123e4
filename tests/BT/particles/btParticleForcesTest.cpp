// Force behaviours: the speed limit of gravity in both directions and across
// spaces, exact random speeds and spray cones, friction rescaled to the
// simulation rate, wind towards its target and from the wind grid, the
// instance-wide turbulence, the vortex's step transforms, the wobble's start
// height, and the stored records.
#include "BT/particles/btParticleForces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <memory>
#include <random>

#include "BT/particles/btParticleCollision.h"
#include "MOR/core/crFlatHashMap.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crRandom.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "tests/BT/particles/particleHarness.h"

namespace VEX {
// Declared here so that the wind tests can set the scale; their fixture saves and restores it.
extern LuaFloat WindScale;
}

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

// A seed whose next draw has its low three bytes zero.
constexpr int64_t kSeedZeroBytes = 6932868;

// By default the particle is in world space; flags of 0 put it in the emitter's space. It never
// dies, so a test that needs a place in its life sets lifetime and age itself.
Particle MovingParticle(float vx, float vy, float vz, uint8_t flags = kParticleWorldSpace)
{
	Particle p{};
	p.m_velocity[0] = vx, p.m_velocity[1] = vy, p.m_velocity[2] = vz;
	p.m_flags = flags;
	p.m_lifetime = kNeverDies;
	return p;
}

// The length of a particle's packed vector field.
float ForceLength(const void* packed)
{
	// Takes an untyped pointer and unpacks a copy, as the vector may not be aligned for floats.
	const UnpackedVec3 u(packed);
	return std::sqrt(u.v[0] * u.v[0] + u.v[1] * u.v[1] + u.v[2] * u.v[2]);
}

// A quarter turn about z: emitter x is world y.
void ForceTurnQuarter(test::ParticleHarness& h)
{
	// Rows are the images of the axes: emitter x goes to world +y and emitter y to world -x, and
	// the second matrix undoes this turn. Translations stay as the test set them.
	h.localToWorld[0][0] = 0, h.localToWorld[0][1] = 1;
	h.localToWorld[1][0] = -1, h.localToWorld[1][1] = 0;
	h.worldToLocal[0][0] = 0, h.worldToLocal[0][1] = -1;
	h.worldToLocal[1][0] = 1, h.worldToLocal[1][1] = 0;
}

// Checks that the limit is tested before a pull and not by clamping after it, with the pull along
// and against the direction, and then that a pull is turned into the space of the particle.
TEST(ParticleForcesTest, GravityPullsUpToTheSpeedLimitEitherWay)
{
	ScriptParticleSystem s("{ class = 'ParticleBehaviorGravityWind', bins = { 'A' }, direction = point(0, 0, 5000),"
						   "acceleration = 2000, max_vel = 1000 },"
						   "{ class = 'ParticleBehaviorGravityWind', bins = { 'A' }, direction = point(0, 0, 5000),"
						   "acceleration = -2000, max_vel = 1000 },"
						   "{ class = 'ParticleBehaviorGravityWind', bins = { 'A' }, direction = point(1000, 0, 0),"
						   "acceleration = 3000, max_vel = 100000 }");
	// The script gives a limit of 1000, but with a negative acceleration it is stored with that
	// sign, so that speed and limit are compared along the same direction.
	EXPECT_EQ(s.Get<Gravity>(1).m_maxVel.m_value, -1.0f);
	s.harness.InitInstance(s.instance);
	// The world-space forms are made when the transform is applied.
	for (size_t i : {0u, 1u})
		s.Get(i).OnTransformChanged(s.instance, s.harness.localToWorld, s.harness.worldToLocal,
									s.harness.localToWorld, 1);
	// Script values are in thousandths: 2 m/s^2 over a thirtieth of a second.
	const float step = 2.0f / 30.0f;
	// The sign mirrors the second behaviour, so both can be checked as if they pulled upwards.
	for (const auto& [index, sign] : {std::pair{size_t(0), 1.0f}, std::pair{size_t(1), -1.0f}}) {
		std::vector<Particle> particles = {MovingParticle(0, 0, 0)};
		float before = 0.0f;
		int pulls = 0;
		for (int k = 0; k < 30; ++k) {
			s.Updated(index, particles);
			const float v = particles[0].m_velocity[2];
			// Steps that change nothing are those after the limit is reached; only real pulls are
			// measured and counted.
			if (v != before) {
				EXPECT_NEAR((v - before) * sign, step, 1e-6f) << k;
				EXPECT_LT(before * sign, 1.0f) << "pulled past the limit at step " << k;
				++pulls;
			}
			before = v;
		}
		// The last pull starts just below the limit, so the final speed may pass it by less than
		// one step.
		EXPECT_GE(before * sign, 1.0f);
		EXPECT_LT(before * sign, 1.0f + step);
		// 1.0 / (2 / 30) is 15 pulls. Rounding may leave the fifteenth sum a little short of 1,
		// which allows one more.
		EXPECT_GE(pulls, 15);
		EXPECT_LE(pulls, 16);
	}

	// An emitter-space pull along x, on a world particle of an emitter
	// turned a quarter about z, pulls along world y.
	ForceTurnQuarter(s.harness);
	// The turned matrices have to be handed over again, as the world-space direction is worked out
	// in this call and not during the update.
	s.Get(2).OnTransformChanged(s.instance, s.harness.localToWorld, s.harness.worldToLocal, s.harness.localToWorld, 1);
	// The second particle lives in the emitter's space and so keeps the pull along x. Each gets 3
	// / 30 = 0.1.
	std::vector<Particle> particles = {MovingParticle(0, 0, 0), MovingParticle(0, 0, 0, 0)};
	s.Updated(2, particles);
	EXPECT_NEAR(+particles[0].m_velocity[0], 0.0f, 1e-6f);
	EXPECT_NEAR(+particles[0].m_velocity[1], 0.1f, 1e-6f);
	EXPECT_NEAR(+particles[1].m_velocity[0], 0.1f, 1e-6f);
}

TEST(ParticleForcesTest, RandomSpeedsAreExactAndSpraysStayInTheirCone)
{
	// Equal speed limits leave only the direction to chance. The sprays name their angles the
	// wrong way round, 90 degrees as the minimum and 30 as the maximum, and the direction of
	// length 7 shows that only its heading counts.
	ScriptParticleSystem s("{ class = 'ParticleBehaviorRandomSpeedSphere', bins = { 'A' }, vel_min = 2000,"
						   "vel_max = 2000 },"
						   "{ class = 'ParticleBehaviorRandomSpeedSpray', bins = { 'A' }, direction = point(0, 0, 1000),"
						   "spread_angle_min = 9000, spread_angle = 3000, vel_min = 1000, vel_max = 1000 },"
						   "{ class = 'ParticleBehaviorRandomSpeedSpray', bins = { 'A' }, direction = point(0, 0, -7),"
						   "spread_angle_min = 9000, spread_angle = 3000, vel_min = 1000, vel_max = 1000 },"
						   "{ class = 'ParticleBehaviorRandomSpeedSpray', bins = { 'A' }, direction = point(0, 0, -7),"
						   "vel_min = 1000, vel_max = 1000 }");
	// With the low three bytes of the draw at zero the direction is exactly +x, so the speed can
	// be compared without a tolerance.
	MOR::AsyncSetSeed(kSeedZeroBytes);
	std::vector<Particle> first = {MovingParticle(0, 0, 0)};
	s.Born(0, first);
	EXPECT_EQ(+first[0].m_velocity[0], 2.0f);
	EXPECT_EQ(+first[0].m_velocity[1], 0.0f);
	EXPECT_EQ(+first[0].m_velocity[2], 0.0f);
	std::vector<Particle> many(100, MovingParticle(0, 0, 0));
	s.Born(0, many);
	for (const Particle& p : many)
		EXPECT_NEAR(ForceLength(p.m_velocity), 2.0f, 1e-5f);

	// Angles come in hundredths of a degree and are stored in order, 30 before 90. The half angles
	// are in sixtieths of a degree: 15 * 60 = 900 and 45 * 60 = 2700.
	const RandomSpeedSpray& spray = s.Get<RandomSpeedSpray>(1);
	EXPECT_EQ(spray.m_spreadAngleMin, 30.0f);
	EXPECT_EQ(spray.m_spreadAngle, 90.0f);
	EXPECT_EQ(spray.m_halfAngleMin, 15 * 60);
	EXPECT_EQ(spray.m_halfAngleMax, 45 * 60);
	// Turning +z onto -z has no single axis, as the two are parallel. The half turn about x is the
	// one expected, down to the byte.
	const MOR::Matrix4 flip = MOR::Matrix4FromAxisAngle({1, 0, 0}, std::numbers::pi_v<float>);
	EXPECT_EQ(std::memcmp(s.Get<RandomSpeedSpray>(2).m_rotation, flip.m, sizeof flip.m), 0);
	// The axis sign turns the downward spray upright, so one set of bounds serves both.
	for (const auto& [index, axis] : {std::pair{size_t(1), 1.0f}, std::pair{size_t(2), -1.0f}}) {
		std::vector<Particle> particles(200, MovingParticle(0, 0, 0));
		s.Born(index, particles);
		// Both start at the far end of the range, so the first particle replaces them.
		float lo = 180.0f, hi = 0.0f;
		for (const Particle& p : particles) {
			EXPECT_NEAR(ForceLength(p.m_velocity), 1.0f, 1e-5f);
			// Rounding can take the cosine slightly past 1, for which acos gives NaN, so it is
			// clamped first.
			const float polar = std::acos(std::clamp(p.m_velocity[2] * axis, -1.0f, 1.0f)) * 180.0f / 3.14159265f;
			lo = std::min(lo, polar), hi = std::max(hi, polar);
		}
		EXPECT_GE(lo, 15.0f - 1e-3f) << index;
		EXPECT_LE(hi, 45.0f + 1e-3f) << index;
		// Staying within 15 to 45 degrees would also hold for a spray stuck at one angle; these
		// two bounds require 200 particles to reach near both edges.
		EXPECT_LT(lo, 20.0f) << index;
		EXPECT_GT(hi, 40.0f) << index;
	}
	// No spread: exactly along the direction.
	std::vector<Particle> straight(5, MovingParticle(0, 0, 0));
	s.Born(3, straight);
	for (const Particle& p : straight)
		EXPECT_NEAR(+p.m_velocity[2], -1.0f, 1e-6f);
	// Angles read back as NaN or past a half turn spread nothing and all round.
	RandomSpeedSpray& loaded = s.Get<RandomSpeedSpray>(3);
	loaded.m_spreadAngleMin = std::numeric_limits<float>::quiet_NaN();
	loaded.m_spreadAngle = 1e30f;
	// The half angles are worked out in Prepare, so a change to the angles shows only after this
	// call. NaN becomes 0, and 1e30 is held at a full half angle of 180 * 60 = 10800.
	loaded.Prepare(nullptr);
	EXPECT_EQ(loaded.m_halfAngleMin, 0);
	EXPECT_EQ(loaded.m_halfAngleMax, 180 * 60);
}

TEST(ParticleForcesTest, FrictionFollowsTheSimulationRate)
{
	// With a scale of 1000, 810 is a factor of 0.81. Without a scale, 255000 stands for the full
	// factor 1.0. The four values of each curve are equal, so the place on the curve does not
	// matter.
	ScriptParticleSystem s("{ class = 'ParticleBehaviorFriction', bins = { 'A' }, friction = { point(0, 810),"
						   "point(300, 810), point(600, 810), point(1000, 810), scale = 1000 } },"
						   "{ class = 'ParticleBehaviorFriction', bins = { 'A' }, friction = { point(0, 255000),"
						   "point(300, 255000), point(600, 255000), point(1000, 255000) } }");
	const struct {
		size_t index;
		int32_t fps;
		float factor;
	} cases[] = {{0, 30, 0.81f}, {0, 60, 0.9f}, {1, 60, 1.0f}, {1, 30, 1.0f}};
	for (const auto& c : cases) {
		// The factor is meant for 30 steps a second. At 60 it is the square root, as 0.9 * 0.9 =
		// 0.81 over two steps; a factor of 1.0 stays 1.0 at either rate.
		s.Get(c.index).SetSimulationFps(c.fps);
		std::vector<Particle> particles = {MovingParticle(2, -4, 8)};
		// A finite lifetime with the age inside it gives the curve a real place to be read at, 0.4
		// of the way.
		particles[0].m_lifetime = 1000, particles[0].m_age = 400;
		s.Updated(c.index, particles);
		EXPECT_NEAR(+particles[0].m_velocity[0], 2 * c.factor, 1e-5f) << c.index << " " << c.fps;
		EXPECT_NEAR(+particles[0].m_velocity[2], 8 * c.factor, 1e-5f) << c.index << " " << c.fps;
	}
}

// A realm whose 96 x 48 m terrain has the default wind grid (0x7F7F).
class ParticleWindTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Grid cells live in the object pool.
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		// 161 by 81 points span 160 by 80 tiles; at 0.6 m each that is 96 by 48 m.
		m_realm.m_terrain->SetSize(161, 81, 0);
		// The wind and turbulence code finds the session and the realm through these globals, so
		// they are set before a test body runs.
		VEX::g_GameSession = &m_session;
		VEX::g_Realm = &m_realm;
		m_scale = VEX::WindScale.m_value;
	}
	void TearDown() override
	{
		VEX::WindScale.m_value = m_scale;
		// The globals are cleared before the terrain goes, so that they never lead to a realm
		// without one.
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		m_realm.m_terrain.reset();
	}

	VEX::Realm m_realm;
	VEX::GameSession m_session;
	float m_scale = 1.0f;
};

// Covers the constant wind first and then the two grid modes. In each the target speed is the wind
// times the multiplier times the global scale.
TEST_F(ParticleWindTest, WindPullsTowardsItsTarget)
{
	// 1.5 times the multiplier of 2 gives the 3 m/s that the first two behaviours aim at.
	VEX::WindScale.m_value = 1.5f;
	ScriptParticleSystem s("{ class = 'ParticleBehaviorWind', bins = { 'A' }, multiplier = 2000 },"
						   "{ class = 'ParticleBehaviorWind', bins = { 'A' }, multiplier = 2000, friction = 2000 },"
						   "{ class = 'ParticleBehaviorWind', bins = { 'A' }, wind_mode = 'windfield_per_particle' },"
						   "{ class = 'ParticleBehaviorWind', bins = { 'A' }, wind_mode = 'windfield_per_obj' }");
	// Without friction, 3 m/s^2 along x; with 2 per second at 30 steps, a
	// fifteenth of the way to the 3 m/s target a step.
	std::vector<Particle> particles = {MovingParticle(0, 0, 0)};
	s.Updated(0, particles);
	EXPECT_NEAR(+particles[0].m_velocity[0], 3.0f / 30.0f, 1e-6f);
	particles = {MovingParticle(0, 1.5f, 0)};
	s.Updated(1, particles);
	EXPECT_NEAR(+particles[0].m_velocity[0], 3.0f / 15.0f, 1e-6f);
	// Friction pulls the sideways speed towards the target's zero as well: 1.5 loses a fifteenth,
	// 0.1, and becomes 1.4.
	EXPECT_NEAR(+particles[0].m_velocity[1], 1.5f - 1.5f / 15.0f, 1e-6f);

	// The grid's default cell has no wind; cell (1, 1) blows along +y.
	m_realm.m_terrain->m_wind->SetValue(1, 1, 0xFF7F);
	float wind[3];
	// Wind cells are 4.8 m wide, so (5, 5) lies just inside cell (1, 1).
	SampleWind(5.0f, 5.0f, wind);
	EXPECT_EQ(wind[0], 0.0f);
	// The low byte 0x7F gives no wind along x, and the high byte 0xFF gives about 1.008 along y.
	EXPECT_EQ(wind[1], 4128.0f / 4096.0f);
	particles = {MovingParticle(0, 0, 0), MovingParticle(0, 0, 0), MovingParticle(0, 0, 0, 0)};
	particles[0].m_pos[0] = 5.0f, particles[0].m_pos[1] = 5.0f;
	// x = 50 falls in a cell that was not written, so this particle must stay at rest.
	particles[1].m_pos[0] = 50.0f, particles[1].m_pos[1] = 5.0f;
	particles[2].m_pos[0] = 1.0f, particles[2].m_pos[1] = 1.0f; // emitter space, in the same cell
	// The third particle's (1, 1) becomes (5.9, 5.9) in the world. If its position were not
	// transformed, it would read cell (0, 0) and feel nothing.
	s.harness.localToWorld[3][0] = 4.9f, s.harness.localToWorld[3][1] = 4.9f;
	s.Updated(2, particles);
	EXPECT_NEAR(+particles[0].m_velocity[1], 1.5f * wind[1] / 30.0f, 1e-6f);
	EXPECT_EQ(+particles[1].m_velocity[1], 0.0f);
	EXPECT_NEAR(+particles[2].m_velocity[1], 1.5f * wind[1] / 30.0f, 1e-6f);
	// Per object: the emitter's cell, turned into emitter space.
	ForceTurnQuarter(s.harness);
	// The turn keeps the translation of 4.9, so the emitter is still in the windy cell. World +y
	// is emitter +x, which is why the speed appears along x.
	particles = {MovingParticle(0, 0, 0, 0)};
	s.Updated(3, particles);
	EXPECT_NEAR(+particles[0].m_velocity[0], 1.5f * wind[1] / 30.0f, 1e-6f);
	EXPECT_NEAR(+particles[0].m_velocity[1], 0.0f, 1e-6f);
}

// Wind from the grid per particle over a crowd on and around the map: cells
// with and without wind, the map's edges and the default beyond them, points
// that are not finite or past the int range, both spaces, unselected ones,
// and a count that is no multiple of the vector width. Both loops give the
// same pinned bytes, with and without friction.
TEST_F(ParticleWindTest, WindFieldCrowdsArePinned)
{
	VEX::WindScale.m_value = 1.5f;
	VEX::Terrain& terrain = *m_realm.m_terrain;
	// The grid's own size is used, so that the last column and row really are the edge cells.
	const int32_t w = terrain.m_windWidth, h = terrain.m_windHeight;
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x)
			if ((x + 2 * y) % 5 != 0) // the rest keep 0x7F7F, no wind
				terrain.m_wind->SetValue(x, y, uint32_t((x * 37 + y * 11) % 256) | uint32_t((x * 5 + y * 71) % 256) << 8);
	// The lowest and the highest value a cell can hold, one on the left edge and one in the far
	// corner.
	terrain.m_wind->SetValue(0, 1, 0x0000);
	terrain.m_wind->SetValue(w - 1, h - 1, 0xFFFF);
	// From here on the default is no longer still air, so a particle that reads beyond the map is
	// moved and shows in the hash.
	terrain.m_wind->m_default = 0x2AD0;

	// The seed is fixed, so each run sees the same numbers. The top 24 bits times 2^-24 give a
	// float in [0, 1) without rounding.
	std::mt19937 rng(31);
	const auto unit = [&rng] { return float(rng() >> 8) * 0x1p-24f; };
	// The map's far edges in metres, from cells of 4.8 m.
	const float right = 4.8f * float(w), top = 4.8f * float(h);
	// 1003 is 125 * 8 + 3 and also 62 * 16 + 11, so a loop over 8 or 16 particles at a time has
	// some left over at the end.
	std::vector<Particle> crowd(1003);
	// All bits set means selected by the behaviour; case 7 below clears a whole selector to be
	// skipped.
	std::vector<uint64_t> selectors(crowd.size(), ~uint64_t(0));
	for (size_t i = 0; i < crowd.size(); ++i) {
		Particle& p = crowd[i];
		p = MovingParticle(8 * unit() - 4, 8 * unit() - 4, 8 * unit() - 4, i % 3 == 1 ? 0 : kParticleWorldSpace);
		// Positions reach 10 m past each edge of the map, so ordinary particles read the default
		// too.
		p.m_pos[0] = (right + 20) * unit() - 10;
		p.m_pos[1] = (top + 20) * unit() - 10;
		p.m_pos[2] = 10 * unit();
		// 19 has no common factor with the 3 that chooses the space, so each special case occurs
		// in world space and in emitter space.
		switch (i % 19) {
		case 1: p.m_pos[0] = 4.8f; break;                                   // on a cell's edge
		case 2: p.m_pos[0] = -0.0001f, p.m_pos[1] = -4.9f; break;           // truncated to 0; below the map
		case 3: p.m_pos[0] = right - 0.001f, p.m_pos[1] = top; break;       // last column; above the map
		case 4: p.m_pos[0] = std::numeric_limits<float>::quiet_NaN(); break;
		case 5: p.m_pos[1] = -std::numeric_limits<float>::infinity(); break;
		case 6: p.m_pos[0] = 3e9f, p.m_pos[1] = -3e9f; break;
		case 7: selectors[i] = 0; break;
		case 8: p.m_velocity[2] = std::numeric_limits<float>::quiet_NaN(); break;
		}
	}
	// The same quarter turn as in ForceTurnQuarter, here with a translation. Rows are the axes and
	// the last row is the offset.
	const Matrix4 toWorld = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {3, -2, 1, 1}};
	const Matrix4 toLocal = {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {-2, -3, -1, 1}};
	test::FakeParticleInstance instance;
	const struct {
		float friction, multiplier;
		uint64_t hash;
	} winds[] = {{2.0f, 1.0f, 0x1F1F17D618FA2061ull}, {0.0f, -2.0f, 0xFD9362D1FC61476Cull}};
	// Both loops are held to the same hash, so a difference between them fails even if each
	// repeats its own result.
	for (const bool avx2 : {true, false}) {
		AllowParticleForcesAvx2(avx2);
		for (const auto& c : winds) {
			// This behaviour does not come from a script, so its bin, its selector mask and its
			// rate have to be set by hand before it can update.
			Wind wind;
			wind.m_mode = kWindPerParticle;
			wind.m_friction = c.friction;
			wind.m_multiplier = c.multiplier;
			wind.m_bins = 1;
			wind.m_selectorMask = MakeSelectorMask(1, 0);
			wind.SetSimulationFps(30);
			// Each run starts from an untouched copy of the crowd; three steps let the result of
			// one feed the next.
			std::vector<Particle> out = crowd;
			for (int i = 0; i < 3; ++i)
				wind.UpdateParticles(instance, out.data(), selectors.data(), int32_t(out.size()), 0, toWorld, toLocal);
			// The hash covers the raw bytes of the records, so a single changed bit in a field
			// that should have been left alone also fails.
			EXPECT_EQ(MOR::Fnv1a64(out.data(), out.size() * sizeof(Particle)), c.hash)
				<< c.friction << " avx2 " << avx2;
		}
	}
	// The switch outlives the test, so it is turned on again for those that follow.
	AllowParticleForcesAvx2(true);
}

TEST_F(ParticleWindTest, TurbulencePushesWorldParticlesAlike)
{
	// Turbulence depends on the animation time, which is fixed here and passed to TurbulenceAt
	// below to get the same push.
	m_session.m_animTime = 12345;
	ScriptParticleSystem s("{ class = 'ParticleBehaviorTurbulence', bins = { 'A' }, friction = 500 }");
	EXPECT_EQ(s.Get<Turbulence>(0).m_strength, 0.5f);
	s.harness.InitInstance(s.instance);
	// The emitter's own place, (100, 200), decides the push; the particles' positions play no
	// part.
	s.harness.localToWorld[3][0] = 100.0f, s.harness.localToWorld[3][1] = 200.0f;
	s.Get(0).OnTransformChanged(s.instance, s.harness.localToWorld, s.harness.worldToLocal, s.harness.localToWorld, 1);
	float push[3];
	TurbulenceAt(100.0f, 200.0f, 12345, push);
	// If the push were zero here, the checks below would pass without any turbulence at all.
	ASSERT_NE(push[0] * push[0] + push[1] * push[1], 0.0f);
	// The third particle is in the emitter's space and has to keep its speed.
	std::vector<Particle> particles = {MovingParticle(1, 1, 1), MovingParticle(0, 0, 0), MovingParticle(1, 1, 1, 0)};
	s.Updated(0, particles);
	for (int k = 0; k < 3; ++k) {
		// The push times the strength of 0.5 is added as it is, not scaled by the length of a
		// step.
		EXPECT_FLOAT_EQ(+particles[0].m_velocity[k], 1.0f + push[k] * 0.5f) << k;
		EXPECT_FLOAT_EQ(+particles[1].m_velocity[k], push[k] * 0.5f) << k;
		EXPECT_EQ(+particles[2].m_velocity[k], 1.0f) << k;
	}
}

TEST(ParticleForcesTest, TornadoStepsAndOscillateStart)
{
	// The first vortex turns at the same speed all its life and the second speeds up from 0 to 60
	// rpm, as 6000 is in hundredths. The wobble is given a size scale but no size period.
	ScriptParticleSystem s("{ class = 'ParticleBehaviorTornado', bins = { 'A' }, direction = point(0, 0, 1000),"
						   "start_rpm = 6000, mid_rpm = 6000, end_rpm = 6000, mid_point = 500,"
						   "friction_by_distance = { point(0, 30000), point(1000, 30000), point(2000, 30000),"
						   "point(100000, 30000) } },"
						   "{ class = 'ParticleBehaviorTornado', bins = { 'A' }, direction = point(0, 0, 1000),"
						   "start_rpm = 0, mid_rpm = 3000, end_rpm = 6000, mid_point = 500,"
						   "friction_by_distance = { point(0, 30000), point(1000, 30000), point(2000, 30000),"
						   "point(100000, 30000) } },"
						   "{ class = 'Oscillate', bins = { 'A' }, y_strength = { from = 500, to = 1500 },"
						   "size_scale = 50 }");
	// One transform is kept for each step of a particle's life. With equal speeds at the start,
	// middle and end they must all be the same, down to the byte.
	const Tornado& steady = s.Get<Tornado>(0);
	for (int i = 1; i < Tornado::kSteps; ++i)
		EXPECT_EQ(std::memcmp(steady.m_stepTransforms[i], steady.m_stepTransforms[0], sizeof(Matrix4)), 0) << i;

	// 0 rpm at the start of life; a particle of lifetime 0 stays there. At
	// its end, 60 rpm turn a particle 1 m out by 12 degrees a step.
	const struct {
		int32_t lifetime, age;
		float vy;
	} cases[] = {{0, 900, 0.0f}, {1000, 0, 0.0f}, {1000, 1000, std::sin(2 * 3.14159265f / 30) * 30}};
	// 60 rpm is 360 degrees a second, or 12 in a step. A particle 1 m out moves sin(12 degrees),
	// about 0.208 m, sideways in that step, which is 6.24 m/s at 30 steps.
	for (const auto& c : cases) {
		std::vector<Particle> particles = {MovingParticle(0, 0, 0)};
		particles[0].m_pos[0] = 1.0f;
		particles[0].m_lifetime = c.lifetime, particles[0].m_age = c.age;
		s.Updated(1, particles);
		EXPECT_NEAR(+particles[0].m_velocity[1], c.vy, 1e-3f) << c.lifetime << " " << c.age;
	}

	// The wobble: random value 0 starts exactly yFrom higher; with no size
	// period the size is left alone.
	std::vector<Particle> particles = {MovingParticle(0, 0, 0), MovingParticle(0, 0, 0)};
	// The largest random value lands at the upper end, 1.5, within a small tolerance.
	particles[1].m_random = 0xFFFFFFFF;
	s.Born(2, particles);
	EXPECT_EQ(+particles[0].m_pos[1], 0.5f);
	EXPECT_NEAR(+particles[1].m_pos[1], 1.5f, 1e-6f);
	particles[0].m_size[0] = FloatToHalf16(2.0f);
	// At age 250 a wobble of the size would show, if a missing period were taken for a real one.
	particles[0].m_age = 250;
	s.Updated(2, particles);
	EXPECT_EQ(+particles[0].m_size[0], FloatToHalf16(2.0f));
}

// Gravity, friction, the vortex and the wobble over a crowd whose odd members (no
// lifetime, ages past the float range, unselected, in the emitter's space, at
// the centre, not finite) mix with ordinary ones: the stepped records are
// pinned byte for byte, so a faster loop must give exactly what the plain one
// gave.
TEST(ParticleForcesTest, GravityFrictionTornadoAndOscillateCrowdsArePinned)
{
	std::mt19937 rng(29);
	const auto unit = [&rng] { return float(rng() >> 8) * 0x1p-24f; };
	std::vector<Particle> crowd(1003);
	std::vector<uint64_t> selectors(crowd.size(), ~uint64_t(0));
	for (size_t i = 0; i < crowd.size(); ++i) {
		Particle& p = crowd[i];
		// Every fifth particle is in the emitter's space. 5 and the 17 of the switch below share
		// no factor, so each odd case meets both spaces.
		p = MovingParticle(8 * unit() - 4, 8 * unit() - 4, 8 * unit() - 4, i % 5 == 3 ? 0 : kParticleWorldSpace);
		for (int k = 0; k < 3; ++k)
			p.m_pos[k] = 60 * unit() - 30;
		// Lifetimes run from 1 to 5000 and ages from 0 to 5999, so some particles are older than
		// their lifetime.
		p.m_lifetime = 1 + int32_t(rng() % 5000);
		p.m_age = int32_t(rng() % 6000);
		p.m_random = uint32_t(rng());
		switch (i % 17) {
		case 1: p.m_lifetime = 0; break;
		case 2: p.m_lifetime = -300; break;
		case 3: p.m_lifetime = kNeverDies; break;
		case 4: p.m_age = -50; break;
		case 5: p.m_age = 1 << 23; break;
		case 6: selectors[i] = 0; break;
		case 7: p.m_pos[0] = 30, p.m_pos[1] = 30, p.m_pos[2] = 2; break;
		case 8: p.m_velocity[1] = std::numeric_limits<float>::quiet_NaN(); break;
		case 9: p.m_pos[2] = std::numeric_limits<float>::infinity(); break;
		}
	}
	const Matrix4 identity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
	const Matrix4 toWorld = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {3, -2, 1, 1}};
	const Matrix4 toLocal = {{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {-2, -3, -1, 1}};
	// One instance serves all behaviours; stepOver initialises it again for each of them.
	test::FakeParticleInstance instance;
	// The velocity's stores leave the angle after it as it was, bit for bit,
	// whatever the bits (signalling NaNs among them).
	std::vector<Particle> turned = crowd;
	for (Particle& p : turned) {
		// Setting these bits makes every value a NaN: the exponent is all ones and the fraction is
		// not zero. The remaining random bits decide whether it is quiet or signalling.
		const uint32_t bits = rng() | 0x7F800001u;
		// Copied as bytes, because passing a signalling NaN through a float can change its bits.
		std::memcpy(&p.m_angle, &bits, sizeof bits);
	}
	// Runs one update and compares the angles as bytes, since NaN never equals itself. The
	// behaviour must already have its mask, its rate and whatever it prepares, as nothing is set
	// up here.
	const auto keepsAngles = [&](Behavior& b) {
		std::vector<Particle> out = turned;
		b.UpdateParticles(instance, out.data(), selectors.data(), int32_t(out.size()), 0, toWorld, toLocal);
		for (size_t i = 0; i < out.size(); ++i)
			if (std::memcmp(&out[i].m_angle, &turned[i].m_angle, sizeof(float)) != 0)
				return false;
		return true;
	};
	// Does by hand what a build from script and a placed instance would do. Rate and step come
	// before Prepare, and the instance is initialised before the transform is applied, as that
	// call works out world-space forms for it. The crowd is taken by value, so the caller's copy
	// stays as it was.
	const auto stepOver = [&](Behavior& b, int32_t fps, std::vector<Particle> out) {
		b.m_bins = 1;
		b.m_selectorMask = MakeSelectorMask(1, 0);
		b.SetSimulationFps(fps);
		b.SetTimeStep(1.0f / float(fps));
		b.Prepare(nullptr);
		b.InitInstance(instance);
		b.OnTransformChanged(instance, toWorld, toLocal, identity, 1);
		for (int i = 0; i < 3; ++i)
			b.UpdateParticles(instance, out.data(), selectors.data(), int32_t(out.size()), 0, toWorld, toLocal);
		return MOR::Fnv1a64(out.data(), out.size() * sizeof(Particle));
	};
	const auto step = [&](Behavior& b, int32_t fps) { return stepOver(b, fps, crowd); };

	// Pulls with and against a tilted direction, a limit some particles are
	// past, and one in the world's space.
	const struct {
		float acceleration, maxVel;
		uint32_t flags;
		uint64_t hash;
	} gravities[] = {{9.81f, 1.5f, 0, 0xB4B19ACA19944275ull},
					 {-4.0f, 2.0f, 0, 0x69D27FB24DED69FDull},
					 {9.81f, 1.5f, kWorldSpace, 0xAF397190E0108CC3ull}};
	for (const auto& c : gravities) {
		Gravity gravity;
		// Added to the flags the constructor set, not put in their place.
		gravity.m_flags |= c.flags;
		gravity.m_direction.m_value[0] = 0.3f, gravity.m_direction.m_value[2] = -1.0f;
		// The fields are written directly, so the sign that a script's limit takes from the
		// acceleration is not applied on this path.
		gravity.m_acceleration.m_value = c.acceleration;
		gravity.m_maxVel.m_value = c.maxVel;
		EXPECT_EQ(step(gravity, 30), c.hash) << c.acceleration << " " << c.flags;
	}

	// The first column is the place on the curve and must normally rise. This curve repeats 0.25,
	// which gives a segment of no width; the next one goes from 0.6 back to 0.3.
	const float ordered[4][3] = {{0, 0.5f, 0.99f}, {0.25f, 0.9f, 0.7f}, {0.25f, 0.8f, 1.0f}, {0.9f, 0.3f, 0.6f}};
	const float unordered[4][3] = {{0, 0.5f, 0.99f}, {0.6f, 0.9f, 0.7f}, {0.3f, 0.8f, 1.0f}, {0.9f, 0.3f, 0.6f}};
	// The row at 45 steps a second needs the factors rescaled, and the two at 30 use them as they
	// are.
	const struct {
		const float (*curve)[3];
		int32_t fps;
		uint64_t hash;
	} frictions[] = {{ordered, 30, 0x345C09CA9D843791ull},
					 {ordered, 45, 0x9A47757CB9B190A9ull},
					 {unordered, 30, 0x391DC94869F88FB1ull}};
	// Every loop and curve lookup the processor has: AVX-512, AVX2, neither.
	const struct {
		bool avx2, avx512;
	} paths[] = {{true, true}, {true, false}, {false, false}};
	// The expected hashes belong to the curve and the rate, not to the path, so all paths must
	// agree bit for bit.
	for (const auto& path : paths) {
		AllowParticleForcesAvx2(path.avx2);
		AllowParticleForcesAvx512(path.avx512);
		for (const auto& c : frictions) {
			Friction friction;
			std::memcpy(friction.m_friction, c.curve, sizeof friction.m_friction);
			EXPECT_EQ(step(friction, c.fps), c.hash) << c.fps << " avx2 " << path.avx2 << " avx512 " << path.avx512;
		}
		// A fresh behaviour that has not gone through stepOver, so it gets its mask and rate here.
		Friction friction;
		std::memcpy(friction.m_friction, ordered, sizeof friction.m_friction);
		friction.m_selectorMask = MakeSelectorMask(1, 0);
		friction.SetSimulationFps(30);
		EXPECT_TRUE(keepsAngles(friction)) << "avx2 " << path.avx2 << " avx512 " << path.avx512;
	}

	// Here the first column is a distance. The second curve has 25 before 20, so its points are
	// out of order.
	const float byDistance[4][3] = {{0, 3, 3}, {5, 2, 2}, {20, 1, 1}, {40, 0, 0}};
	const float backwards[4][3] = {{0, 3, 3}, {25, 2, 2}, {20, 1, 1}, {40, 0, 0}};
	const struct {
		const float (*curve)[3];
		uint32_t flags;
		uint64_t hash;
	} tornadoes[] = {{byDistance, 0, 0x69C95117349AC95Cull},
					{byDistance, kWorldSpace, 0x4CA7AB48B4EDA845ull},
					{backwards, 0, 0x3DA2F9C72911986Bull}};
	for (const auto& path : paths) {
		AllowParticleForcesAvx2(path.avx2);
		AllowParticleForcesAvx512(path.avx512);
		for (const auto& c : tornadoes) {
			Tornado tornado;
			tornado.m_flags |= c.flags;
			tornado.m_position[0] = 5.0f, tornado.m_position[1] = -3.0f, tornado.m_position[2] = 2.0f;
			// Already of unit length, as 0.36 + 0.64 = 1.
			tornado.m_direction[0] = 0.6f, tornado.m_direction[2] = 0.8f;
			// Three different speeds make the transforms differ from step to step, so reading the
			// wrong one changes the hash.
			tornado.m_startRpm = 10.0f, tornado.m_midRpm = 30.0f, tornado.m_endRpm = 5.0f;
			tornado.m_midPoint = 0.4f, tornado.m_centrifugal = 0.2f;
			std::memcpy(tornado.m_frictionByDistance, c.curve, sizeof tornado.m_frictionByDistance);
			EXPECT_EQ(step(tornado, 30), c.hash) << c.flags << " avx2 " << path.avx2 << " avx512 " << path.avx512;
			// Relies on the step above, which set the mask and rate and prepared this same vortex.
			EXPECT_TRUE(keepsAngles(tornado)) << c.flags << " avx2 " << path.avx2 << " avx512 " << path.avx512;
		}
	}
	// Both switches go back on, whatever the last path left them at.
	AllowParticleForcesAvx2(true);
	AllowParticleForcesAvx512(true);

	// The wobble on all three axes, size and alpha, over the crowd's scattered
	// ages and over ages shared by many particles, as those born in one step
	// share theirs.
	std::vector<Particle> stepped = crowd;
	// Rounds ages down to whole hundreds, so 1234 becomes 1200. The age of -50 becomes 0, because
	// the remainder keeps the sign.
	for (Particle& p : stepped)
		p.m_age -= p.m_age % 100;
	const struct {
		const std::vector<Particle>* particles;
		uint64_t hash;
	} wobbles[] = {{&crowd, 0xCBE6DC33A122BF09ull}, {&stepped, 0xF27B72198BF0F1B7ull}};
	for (const auto& c : wobbles) {
		Oscillate oscillate;
		// The third axis has a period of zero beside two that move, and the second axis has equal
		// strength limits, so its random range is empty.
		oscillate.m_period[0] = 0.7f, oscillate.m_period[1] = 2.5f, oscillate.m_period[2] = 0.0f;
		oscillate.m_strengthFrom[0] = 0.5f, oscillate.m_strengthTo[0] = 1.5f;
		oscillate.m_strengthFrom[1] = 0.25f, oscillate.m_strengthTo[1] = 0.25f;
		oscillate.m_sizePeriod = 0.3f, oscillate.m_sizeScale = 0.2f;
		oscillate.m_alphaPeriod = 1.1f, oscillate.m_alphaScale = -0.4f;
		EXPECT_EQ(stepOver(oscillate, 30, *c.particles), c.hash) << (c.particles == &crowd ? "scattered" : "stepped");
	}
}

// Saves and reloads one behaviour of each kind, with several values that are out of range or bound
// to a parameter, and checks first how the script values were taken.
TEST(ParticleForcesTest, RecordsRoundTrip)
{
	ScriptParticleSystem s(
		"{ class = 'ParticleBehaviorGravityWind', direction = 'P1', acceleration = 500, max_vel = 'P4' },"
		"{ class = 'ParticleBehaviorGravityWell', position = point(1000, 2000, 3000), acceleration = 7 },"
		"{ class = 'ParticleBehaviorRandomSpeedSphere', vel_min = 100, vel_max = 300 },"
		"{ class = 'ParticleBehaviorRandomSpeedSpray', direction = point(0, 1, 0), vel_max = 'P5',"
		"spread_angle = 4500 },"
		"{ class = 'ParticleBehaviorFriction', friction = { point(0, 1), point(1, 2), point(2, 3), point(3, 4) } },"
		"{ class = 'ParticleBehaviorWind', wind_mode = 'windfield_per_obj', friction = 250 },"
		"{ class = 'ParticleBehaviorTurbulence', friction = 300 },"
		"{ class = 'TerrainGradientVelocity', prev_speed = -5, grad_speed = 900 },"
		"{ class = 'ParticleBehaviorTornado', position = point(0, 0, 1000), mid_point = 2000, centrifugal = 40 },"
		"{ class = 'Oscillate', z_period = 2500, size_period = 100, alpha_scale = 30 },"
		"{ class = 'ParticleBehaviorCollision', quality = 'medium-high', radius = 50, xorbins = { 'B' } },"
		"{ class = 'ParticleBehaviorCollision', quality = 'anything' },"
		"{ class = 'ParticleBehaviorSurfaceCollision', kill = true, terrain_surface = true, offset = 0.5 }");
	// The checks below pick behaviours by index, so a table that failed to build has to stop the
	// test here.
	ASSERT_EQ(s.harness.behaviors.size(), 13u);
	// Some fields name parameters such as 'P1' instead of numbers, which the harness has to
	// notice.
	EXPECT_TRUE(s.harness.dynamicParams);
	// The negative speed of -5 is held at zero.
	EXPECT_EQ(s.Get<TerrainGradientVelocity>(7).m_prevSpeed, 0.0f);
	// 2000 would be 2.0, past the end of the particle's life, so it is held at 1.0.
	EXPECT_EQ(s.Get<Tornado>(8).m_midPoint, 1.0f);
	EXPECT_EQ(s.Get<Wind>(5).m_mode, kWindPerObject);
	// 'medium-high' has no level of its own here and counts as medium.
	EXPECT_EQ(s.Get<Collision>(10).m_quality, cqMedium);
	EXPECT_EQ(s.Get<Collision>(11).m_quality, cqTerrain) << "an unknown word keeps the default";
	EXPECT_EQ(s.Get<Collision>(11).m_friction, 1.0f);
	EXPECT_EQ(s.Get<SurfaceCollision>(12).m_surfaceFlags, kSurfaceKill | kSurfaceTerrain);
	EXPECT_EQ(s.Get<SurfaceCollision>(12).m_offset, 0.5f);
	for (const auto& written : s.harness.behaviors) {
		// The stored bytes come from the behaviour as built from the script, so a loaded one must
		// save to exactly these.
		const std::string bytes = test::SavedBehavior(*written);
		// The class name alone is enough to make an empty behaviour of the right type for the
		// record to fill.
		std::unique_ptr<Behavior> loaded(CreateBehavior(written->GetClassName()));
		ASSERT_EQ(test::LoadBehavior(*loaded, bytes), nullptr) << written->GetClassName();
		EXPECT_EQ(test::SavedBehavior(*loaded), bytes) << written->GetClassName();
		// Starts with an empty record and never reaches the full length, so a missing tail must be
		// reported for each class.
		for (size_t cut = 0; cut < bytes.size(); cut += 3) {
			std::unique_ptr<Behavior> partial(CreateBehavior(written->GetClassName()));
			EXPECT_NE(test::LoadBehavior(*partial, bytes.substr(0, cut)), nullptr) << written->GetClassName() << cut;
		}
	}
}

} // namespace
