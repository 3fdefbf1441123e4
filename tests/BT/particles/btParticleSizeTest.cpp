// Size behaviours: start sizes drawn at birth, the ramp through the mid size
// over the lifetime or the distance from the emission point, the packed size
// curve, and the band curves over the lifetime, the age or the speed.
#include "BT/particles/btParticleSize.h"

#include <gtest/gtest.h>

#include "tests/BT/particles/particleHarness.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

Particle SizedParticle(int32_t age, int32_t lifetime, float start = 1.0f)
{
	Particle p{};
	p.m_age = age;
	p.m_lifetime = lifetime;
	p.m_resize[0] = p.m_resize[1] = FloatToHalf16(start);
	return p;
}

float Width(const Particle& p)
{
	return Half16ToFloat(p.m_size[0]);
}

TEST(ParticleSizeTest, StartSizesAndMidPoints)
{
	ScriptParticleSystem s("{ class = 'ParticleBehaviorResize', bins = { 'A' }, start_size_min = 1000,"
						   "  start_size_max = 3000, mid_point = 1 },"
						   "{ class = 'ParticleBehaviorResize', bins = { 'A' }, mid_point = 1500 },"
						   "{ class = 'ParticleBehaviorResize', bins = { 'A' }, mid_point = -1000 },"
						   "{ class = 'ParticleBehaviorResize', bins = { 'A' }, start_size_min = 'P2' }");
	std::vector<Particle> particles(300);
	s.Born(0, particles);
	float lo = 10.0f, hi = 0.0f;
	for (const Particle& p : particles) {
		const float w = Half16ToFloat(p.m_resize[0]);
		EXPECT_EQ(+p.m_resize[1], +p.m_resize[0]);
		lo = std::min(lo, w);
		hi = std::max(hi, w);
	}
	EXPECT_GE(lo, 1.0f);
	EXPECT_LE(hi, 3.0f);
	EXPECT_LT(lo, 1.2f);
	EXPECT_GT(hi, 2.8f);

	const struct {
		size_t behavior;
		float midPoint;
	} cases[] = {{0, 0.01f}, {1, 0.99f}, {2, -1.0f}, {3, -1.0f}};
	for (const auto& c : cases)
		EXPECT_FLOAT_EQ(s.Get<Resize>(c.behavior).m_midPoint[0], c.midPoint) << c.behavior;
	EXPECT_FALSE(s.Get(0).UsesDynamicParams());
	EXPECT_TRUE(s.Get(3).UsesDynamicParams());
}

TEST(ParticleSizeTest, RampOverLifetimeAndDistance)
{
	ScriptParticleSystem s("{ class = 'ParticleEmitter', bins = { 'A' } },"
						   "{ class = 'ParticleBehaviorResize', bins = { 'A' }, end_size = 3000 },"
						   "{ class = 'ParticleBehaviorResize', bins = { 'A' }, end_size = 3000, mid_size = 4000,"
						   "  mid_point = 500 },"
						   "{ class = 'ParticleBehaviorResize', bins = { 'A' }, end_size = 3000, distance = 2000 },"
						   "{ class = 'ParticleBehaviorResize', bins = { 'A' }, end_size = 3000, non_square_size = true,"
						   "  end_size2 = 3000, distance = 2000, distance2 = -1 },"
						   // max 1.0, x at 1/3 and 2/3, every y at the maximum
						   "{ class = 'ParticleBehaviorResize', bins = { 'A' }, size_curve = 0x000A55AAFFFFFFFF }");
	const struct {
		size_t behavior;
		int32_t age, lifetime;
		float x; // metres from the emission point
		float width, height;
	} cases[] = {
		{1, 500, 1000, 0.0f, 2.0f, 2.0f},
		{1, 0, 0, 0.0f, 3.0f, 3.0f}, // no lifetime: the end of life
		{2, 250, 1000, 0.0f, 2.5f, 2.5f},
		{2, 750, 1000, 0.0f, 3.5f, 3.5f},
		{3, 100, 1000, 1.0f, 2.0f, 2.0f}, // halfway along the distance, whatever the age
		{3, 900, 1000, 1.0f, 2.0f, 2.0f},
		{3, 900, 1000, 5.0f, 3.0f, 3.0f},
		{4, 0, 1000, 1.0f, 2.0f, 1.0f}, // the height follows the lifetime
		{5, 500, 1000, 0.0f, 1.0f, 1.0f},
		{5, 1000, 1000, 0.0f, 0.0f, 0.0f}, // an active curve ends at 0
	};
	for (const auto& c : cases) {
		std::vector<Particle> particles = {SizedParticle(c.age, c.lifetime)};
		particles[0].m_pos[0] = c.x;
		s.Updated(c.behavior, particles);
		EXPECT_FLOAT_EQ(Width(particles[0]), c.width) << c.behavior << " " << c.age << " " << c.x;
		EXPECT_FLOAT_EQ(Half16ToFloat(particles[0].m_size[1]), c.height) << c.behavior << " " << c.age;
	}
	// By distance the size is set at birth too.
	std::vector<Particle> particles = {SizedParticle(700, 1000)};
	particles[0].m_pos[0] = 1.0f;
	s.Get<Resize>(3).m_startMin[0].m_value = s.Get<Resize>(3).m_startMax[0].m_value = 1.0f;
	s.Born(3, particles);
	EXPECT_FLOAT_EQ(Width(particles[0]), 2.0f);
}

TEST(ParticleSizeTest, BandCurveOverLifetimeAgeOrSpeed)
{
	const std::string curve = "size_curve = { point(0, 0), point(250, 250), point(750, 750), point(1000, 1000),"
							  " scale = 1000 }, max_size = 2000";
	ScriptParticleSystem s("{ class = 'ParticleBehaviorResizeCurve', bins = { 'A' }, resize_type = "
						   "'velocity', max_velocity = 10000, " +
						   curve + " },"
								   "{ class = 'ParticleBehaviorResizeCurve', bins = { 'A' }, resize_type = "
								   "'lifetime_absolute', max_time = 4000, " +
						   curve + " },"
								   "{ class = 'ParticleBehaviorResizeCurve', bins = { 'A' }, resize_type = "
								   "'velocity and lifetime_percent', " +
						   curve + " }");
	const struct {
		size_t behavior;
		int32_t type;
		int32_t age, lifetime;
		float speed, width;
	} cases[] = {
		{0, 2, 0, 1000, 5.0f, 1.0f}, // t = 5 / 10
		{0, 2, 0, 1000, 20.0f, 2.0f},
		{1, 1, 1000, 10000, 0.0f, 0.5f}, // 1 s of 4
		{2, 0, 250, 1000, 0.0f, 0.5f},   // containment: lifetime_percent comes first
		{2, 0, 0, 0, 0.0f, 2.0f},        // no lifetime: the end
	};
	for (const auto& c : cases) {
		EXPECT_EQ(s.Get<ResizeByCurve>(c.behavior).m_type, c.type);
		std::vector<Particle> particles = {SizedParticle(c.age, c.lifetime)};
		particles[0].m_velocity[1] = c.speed;
		s.Updated(c.behavior, particles);
		EXPECT_FLOAT_EQ(Width(particles[0]), c.width) << c.behavior << " " << c.speed;
		EXPECT_EQ(+particles[0].m_size[1], +particles[0].m_size[0]);
	}
}

} // namespace
