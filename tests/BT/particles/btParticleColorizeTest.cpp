// The colour behaviour: linear colours per instance, the base colour drawn
// at birth by type, and the colour over the lifetime towards the end,
// through the mid colour or along the colour curve.
#include "BT/particles/btParticleColorize.h"

#include <gtest/gtest.h>

#include "BT/particles/btParRenderer.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/particles/particleHarness.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

// Black to white at birth; red in the middle, green at the end.
constexpr char kColorizeProps[] = "bins = { 'A' }, start_color_min = 0xFF000000, start_color_max = 0xFFFFFFFF,"
								  " mid_color = 0xFFFF0000, end_color = 0xFF00FF00";

// `more` lands straight after the closing quote of the type, so it has to bring its own leading
// comma, as in ", middle_pos = 500".
std::string ColorizeOf(const char* type, const char* more = "")
{
	return std::string("{ class = 'ParticleBehaviorColorize', ") + kColorizeProps + ", type = '" + type + "'" +
		more + " }";
}

// The colour's alpha starts at 0.25, which a half float holds exactly. ExpectRgb relies on it to
// tell whether a behaviour touched alpha.
Particle ColorParticle(uint32_t random, int32_t age = 0, int32_t lifetime = 1000)
{
	Particle p{};
	p.m_random = random;
	p.m_age = age;
	p.m_lifetime = lifetime;
	p.m_color[3] = FloatToHalf16(0.25f);
	return p;
}

// The 1/64 tolerance leaves room for half-float rounding in the three colours, while the alpha is
// compared exactly against the value ColorParticle gave it.
void ExpectRgb(const Particle& p, float r, float g, float b, const char* what)
{
	EXPECT_NEAR(Half16ToFloat(p.m_color[0]), r, 1.0f / 64) << what;
	EXPECT_NEAR(Half16ToFloat(p.m_color[1]), g, 1.0f / 64) << what;
	EXPECT_NEAR(Half16ToFloat(p.m_color[2]), b, 1.0f / 64) << what;
	EXPECT_EQ(Half16ToFloat(p.m_color[3]), 0.25f) << what; // alpha is never written
}

TEST(ParticleColorizeTest, LinearColors)
{
	float c[4];
	// 0x80 is 128 / 255 = 0.50196, and 0.50196 ^ 2.2 = 0.21952: a plain 2.2 power. The piecewise
	// sRGB curve would give about 0.2159 and fail here.
	ColorToLinear(0xFF808080, 1.0f, c);
	for (int k = 0; k < 3; ++k)
		EXPECT_NEAR(c[k], 0.21952f, 1e-5f);
	EXPECT_EQ(c[3], 1.0f);
	float bright[4];
	ColorToLinear(0xFF808080, 2.0f, bright);
	// Doubling the second argument multiplies the colour by 3.0314 = 2 ^ 1.6, not by 2; alpha
	// stays 1 either way.
	EXPECT_NEAR(bright[0] / c[0], 3.0314f, 1e-4f);
	EXPECT_EQ(bright[3], 1.0f);
}

TEST(ParticleColorizeTest, BirthColorsByType)
{
	// The order of these tables is the behaviour index that the cases below use.
	ScriptParticleSystem s(ColorizeOf("One of four") + "," + ColorizeOf("Start color range") + "," +
						   ColorizeOf("Start color only") + "," + ColorizeOf("no such type"));
	s.harness.InitInstance(s.instance);
	// The two rows for behaviour 1 differ only in the low byte of the random value: 0xFF gives the
	// white maximum, 0x00 the black minimum.
	const struct {
		size_t behavior;
		uint32_t random;
		float rgb[3], alpha;
	} cases[] = {
		{0, 0x12345602, {1, 0, 0}, 1}, // bits ending 10: the mid colour
		{0, 0x12345603, {0, 1, 0}, 1},
		{1, 0x123456FF, {1, 1, 1}, 0}, // start max, alpha 0
		{1, 0x12345600, {0, 0, 0}, 0},
		{2, 0x123456FF, {0, 0, 0}, 1},
		{3, 0x123456FF, {0, 0, 0}, 1}, // an unknown type is the start colour only
	};
	for (const auto& c : cases) {
		std::vector<Particle> particles = {ColorParticle(c.random)};
		s.Born(c.behavior, particles);
		ExpectRgb(particles[0], c.rgb[0], c.rgb[1], c.rgb[2], "birth");
		EXPECT_EQ(Half16ToFloat(particles[0].m_baseColor[3]), c.alpha) << c.behavior;
		// The unary plus hands gtest a promoted copy rather than a reference to the member. The
		// raw half-float bits are compared, so base and current colour must match exactly at
		// birth.
		for (int k = 0; k < 3; ++k)
			EXPECT_EQ(+particles[0].m_baseColor[k], +particles[0].m_color[k]);
	}
}

TEST(ParticleColorizeTest, ColorOverTheLifetime)
{
	// Behaviours 1 and 4 share a type and differ only in middle_pos, so that the zero middle is
	// tested apart from the ordinary one.
	ScriptParticleSystem s(ColorizeOf("Interpolate to end") + "," +
						   ColorizeOf("Interpolate through mid", ", middle_pos = 500") + "," +
						   ColorizeOf("InterpolateByCurve") + "," + ColorizeOf("Start color range") + "," +
						   ColorizeOf("Interpolate through mid", ", middle_pos = 0"));
	s.harness.InitInstance(s.instance);
	// Worked rows: 1500 / 1000 = 1.5 runs black to green past the end, giving green 1.5. With the
	// middle at 500, age 250 is halfway from black to red and 750 halfway from red to green, while
	// 1500 stops at green. On the curve 1.5 lies halfway from mid to end, 3.5 gives the end, and
	// -0.5 gives half the mid colour, not black.
	const struct {
		size_t behavior;
		float curve; // the colour curve's constant value
		int32_t age, lifetime;
		float rgb[3];
	} cases[] = {
		{0, 0, 1500, 1000, {0, 1.5f, 0}}, // overshoots
		{0, 0, 0, 0, {0, 1, 0}},          // no lifetime: the end
		{0, 0, 500, kNeverDies, {0, 0, 0}},
		{1, 0, 250, 1000, {0.5f, 0, 0}},
		{1, 0, 750, 1000, {0.5f, 0.5f, 0}},
		{1, 0, 1500, 1000, {0, 1, 0}},
		{4, 0, 0, 1000, {0, 0, 0}}, // the middle kept off 0
		{4, 0, 1000, 1000, {0, 1, 0}},
		{2, 1.5f, 500, 1000, {0.5f, 0.5f, 0}},
		{2, 3.5f, 500, 1000, {0, 1, 0}},
		{2, -0.5f, 500, 1000, {0.5f, 0, 0}},
		{3, 0, 500, 1000, {0, 0, 0}}, // a birth type leaves the colour
	};
	for (const auto& c : cases) {
		// Every point of the curve gets the same value, so the result does not depend on where age
		// / lifetime falls on it.
		for (auto& point : s.Get<Colorize>(c.behavior).m_curve) {
			point[1] = point[2] = c.curve;
		}
		// These particles skip Born; their base colour is the zero left by ColorParticle, which
		// equals the black of start_color_min.
		std::vector<Particle> particles = {ColorParticle(0x12345600, c.age, c.lifetime)};
		s.Updated(c.behavior, particles);
		ExpectRgb(particles[0], c.rgb[0], c.rgb[1], c.rgb[2],
				  (std::to_string(c.behavior) + " " + std::to_string(c.age)).c_str());
	}
}

TEST(ParticleColorizeTest, BoundColorsAndOverdraw)
{
	ScriptParticleSystem s("{ class = 'ParticleBehaviorColorize', bins = { 'A' }, type = 'Interpolate to end',"
						   "  end_color = 'P2' }");
	EXPECT_TRUE(s.Get(0).UsesDynamicParams());
	// 'P2' reads the word at index 2. The cast is needed because 0xFFFF0000 does not fit an
	// int32_t and braces refuse a narrowing conversion.
	s.instance.SetWords({0, 0, int32_t(0xFFFF0000)});
	s.harness.InitInstance(s.instance);
	// Age equals lifetime, so the update shows the bound end colour alone.
	std::vector<Particle> particles = {ColorParticle(0, 1000, 1000)};
	s.Updated(0, particles);
	ExpectRgb(particles[0], 1, 0, 0, "bound");
	s.instance.SetWords({0, 0, int32_t(0xFF0000FF)});
	// The instance is not initialised again: this call alone has to carry the new word to the
	// colour that the next update uses.
	s.Get(0).OnDynamicParamsChanged(s.instance, nullptr);
	s.Updated(0, particles);
	ExpectRgb(particles[0], 0, 0, 1, "changed");

	// The variable is global, so its value is put back before the check. While it is on, neither
	// Born nor Updated may change a single byte of the particle.
	const int64_t overdraw = BT::ParticlesShowOverdraw.m_value;
	BT::ParticlesShowOverdraw.m_value = 1;
	const Particle before = particles[0];
	s.Born(0, particles);
	s.Updated(0, particles);
	BT::ParticlesShowOverdraw.m_value = overdraw;
	EXPECT_EQ(memcmp(&before, particles.data(), sizeof before), 0);
}

} // namespace
