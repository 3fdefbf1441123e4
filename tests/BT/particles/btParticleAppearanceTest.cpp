// Dissolve, fade, emissive, rotation and frame behaviours: alpha-test values
// from birth to end, curve values per particle, frames picked at birth in
// turn or fixed, and frames played over the life; and the curve reader they
// share.
#include "BT/particles/btParticleAppearance.h"

#include <gtest/gtest.h>

#include "BT/particles/btParRenderer.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/particles/particleHarness.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

// Fields other than these three stay zero, so a value that an update leaves alone reads back as 0.
// With the default lifetime of 1000, the age is also the position on a curve that runs from 0 to
// 1000.
Particle LookParticle(int32_t age, int32_t lifetime = 1000, uint32_t random = 0)
{
	Particle p{};
	p.m_age = age;
	p.m_lifetime = lifetime;
	p.m_random = random;
	return p;
}

TEST(ParticleAppearanceTest, DissolveFromStartToEnd)
{
	// Behaviour 0 serves the draw at birth, 1 and 2 put the middle at the two ends of the life,
	// and 3 takes its end value from a word of the instance. The traces below have f at 1 and
	// 65535 for the extreme middles, so neither divisor, f or 65536 - f, becomes 0.
	ScriptParticleSystem s("{ class = 'ParticleBehaviorDissolve', bins = { 'A' }, start_alpha_test_min = 20,"
						   "  start_alpha_test_max = 40 },"
						   "{ class = 'ParticleBehaviorDissolve', bins = { 'A' }, type = 'Interpolate through mid',"
						   "  mid_alpha_test = 100, middle_pos = 0 },"
						   "{ class = 'ParticleBehaviorDissolve', bins = { 'A' }, type = 'Interpolate through mid',"
						   "  mid_alpha_test = 100, middle_pos = 1000 },"
						   "{ class = 'ParticleBehaviorDissolve', bins = { 'A' }, type = 'Interpolate to end',"
						   "  start_alpha_test_min = 100, start_alpha_test_max = 100, end_alpha_test = 'P1' }");
	std::vector<Particle> born(500);
	for (size_t i = 0; i < born.size(); ++i)
		born[i].m_random = uint32_t(i * 131);
	// The multiples of 131 need not hit the ends of the range, so two chosen numbers supply them
	// and both bounds can be checked exactly.
	born[0].m_random = 0x9067; // the lowest draw
	born[1].m_random = 0x6F98; // the highest
	s.Born(0, born);
	uint8_t lo = 255, hi = 0;
	for (const Particle& p : born) {
		// Birth stores the draw twice: element 1 is the start that later updates interpolate from,
		// element 0 the current value they write.
		EXPECT_EQ(p.m_dissolve[0], p.m_dissolve[1]);
		lo = std::min(lo, p.m_dissolve[1]);
		hi = std::max(hi, p.m_dissolve[1]);
	}
	EXPECT_EQ(lo, 51); // 20 x 255 / 100
	EXPECT_EQ(hi, 102);
	EXPECT_TRUE(s.Get(3).UsesDynamicParams());
	// Word 1 feeds 'P1' and is used as it stands, not as a percentage: halfway from 255 to 55 is
	// 155, while 55 percent of 255 would end near 198.
	s.instance.SetWords({0, 55});

	// Half a life is h = 32768. For behaviour 2, 255 x 32768 / 65535 = 127.5 is cut to 127; for
	// behaviour 1, 127 is taken off the middle's 255, which leaves 128.
	const struct {
		size_t behavior;
		int32_t age, lifetime;
		uint8_t start, value;
	} cases[] = {
		{1, 500, 1000, 0, 128},   // f = 1: mid + (end - mid) x 32767 / 65535
		{1, 0, 1000, 0, 0},       // h = 0 < f
		{2, 500, 1000, 0, 127},   // f = 65535: start + (mid - start) x 32768 / 65535
		{3, 500, 1000, 255, 155}, // to the bound end value, 55
		{3, 500, 0, 255, 255},    // no lifetime: the start value stays
		{3, 500, 1000000000, 255, 255},
	};
	for (const auto& c : cases) {
		std::vector<Particle> particles = {LookParticle(c.age, c.lifetime)};
		particles[0].m_dissolve[1] = particles[0].m_dissolve[0] = c.start;
		s.Updated(c.behavior, particles);
		EXPECT_EQ(particles[0].m_dissolve[0], c.value) << c.behavior << " " << c.age;
		// The start has to survive an update. If it were overwritten, the next update would
		// interpolate from an already moved value and the fade would run too fast.
		EXPECT_EQ(particles[0].m_dissolve[1], c.start);
	}
}

TEST(ParticleAppearanceTest, CurveValuesPerParticle)
{
	ScriptParticleSystem s("{ class = 'ParticleBehaviorFadeInOut', bins = { 'A' } },"
						   "{ class = 'ParticleBehaviorFadeInOut', bins = { 'A' }, fade_curve = { point(0, 0),"
						   "  point(500, 1000), point(750, 1000), point(1000, 0), scale = 1000 } },"
						   "{ class = 'ParticleBehaviorEmissive', bins = { 'A' }, emissive_curve = { point(0, 500),"
						   "  point(100, 500), point(200, 500), point(1000, 500), scale = 1000 } },"
						   "{ class = 'ParticleBehaviorRotate', bins = { 'A' }, rpm_curve = { point(0, 100),"
						   "  point(100, 100), point(200, -100), point(1000, -100) } }");
	// Age 250 lies halfway between the points at 0 and 500, so the opacity is 500 / 1000 = 0.5.
	// The emissive value 0.5 x 255 = 127.5 is stored as 128. Zeros in the other columns show that
	// a behaviour leaves the other two fields alone.
	const struct {
		size_t behavior;
		int32_t age;
		float opacity;
		uint8_t emissive;
		float turn;
	} cases[] = {
		{0, 500, 0.0f, 0, 0.0f}, // no curve: 0
		{1, 250, 0.5f, 0, 0.0f},
		{1, 600, 1.0f, 0, 0.0f},
		{2, 600, 0.0f, 128, 0.0f},
		{3, 50, 0.0f, 0, 60.0f}, // 10 rpm: 60 degrees per second
		{3, 500, 0.0f, 0, -60.0f},
	};
	for (const auto& c : cases)
		for (uint32_t random : {0u, 0xFFFFFFFFu}) { // points without z: one value for all
			std::vector<Particle> particles = {LookParticle(c.age, 1000, random)};
			s.Updated(c.behavior, particles);
			// Exact comparison works because 0, 0.5, 1 and 60 can all be held in a half float
			// without rounding.
			EXPECT_EQ(Half16ToFloat(particles[0].m_color[3]), c.opacity) << c.behavior << " " << c.age;
			EXPECT_EQ(particles[0].m_emissive, c.emissive) << c.behavior;
			EXPECT_EQ(Half16ToFloat(particles[0].m_angularVelocity), c.turn) << c.behavior << " " << c.age;
		}

	// The switch is global, so it is put back before the check; later tests then see the old value
	// even if the check fails.
	const int64_t overdraw = BT::ParticlesShowOverdraw.m_value;
	BT::ParticlesShowOverdraw.m_value = 1;
	std::vector<Particle> particles = {LookParticle(0)};
	// The same behaviour without a curve gave opacity 0 above; with overdraw shown it has to give
	// 1, or its particles would not be visible.
	s.Updated(0, particles);
	BT::ParticlesShowOverdraw.m_value = overdraw;
	EXPECT_EQ(Half16ToFloat(particles[0].m_color[3]), 1.0f);
}

// Frames as (column, row) pairs.
using Frames = std::vector<std::pair<int, int>>;

Frames FramesOf(const std::vector<Particle>& particles)
{
	Frames frames;
	for (const Particle& p : particles)
		frames.emplace_back(p.m_frameX, p.m_frameY);
	return frames;
}

TEST(ParticleAppearanceTest, FramesPickedAtBirth)
{
	// Ping-Pong shows both end frames twice, so three frames repeat after six births: 0 1 2 2 1 0.
	// Fixed frames count from 1: the words 3 and 2 mean column 2, row 1 counted from 0, and column
	// 3 of a two-column atlas is held at its last column.
	const struct {
		const char* atlas;
		const char* picker;
		Frames frames;
	} cases[] = {
		{"point(2, 2)", "anim_type = 'Cycle'", {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0, 0}}},
		{"point(3, 1)", "anim_type = 'Ping-Pong'", {{0, 0}, {1, 0}, {2, 0}, {2, 0}, {1, 0}, {0, 0}, {0, 0}, {1, 0}}},
		{"point(2, 2)", "anim_type = 'Fixed Frame', fixed_frame = point(3, 1)", {{1, 0}, {1, 0}}},
		{"point(4, 4)", "anim_type = 'Fixed Frame', fixed_frame = 'P13'", {{2, 1}}}, // words 13 and 14
		{"point(2, 2)", "anim_type = 'Cycle Once'", {{0, 0}, {0, 0}}},
		{"point(1, 1)", "anim_type = 'Random'", {{0, 0}, {0, 0}, {0, 0}}},
	};
	for (const auto& c : cases) {
		// The emitter at index 0 supplies the atlas size to the picker at index 1. Building a new
		// system for each case makes the turn start at the first frame again.
		ScriptParticleSystem s(std::string("{ class = 'ParticleEmitter', bins = { 'A' }, frames = ") + c.atlas +
							   " }, { class = 'ParticleBehaviorPickFrame', bins = { 'A' }, " + c.picker + " }");
		s.instance.SetWords({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2});
		s.harness.InitInstance(s.instance);
		std::vector<Particle> particles(c.frames.size());
		s.Born(1, particles);
		EXPECT_EQ(FramesOf(particles), c.frames) << c.picker;
	}
	// A binding needs two words: the last parameter cannot hold one.
	ScriptParticleSystem last("{ class = 'ParticleBehaviorPickFrame', bins = { 'A' }, anim_type = 'Fixed Frame',"
							  "  fixed_frame = 'P14' }");
	// An index of -1 means not bound. The instance has words 0 to 14, so a pair starting at 14
	// would need a word 15.
	EXPECT_EQ(last.Get<TexturePickFrame>(0).m_fixedIndex, -1);
	EXPECT_FALSE(last.Get(0).UsesDynamicParams());
}

TEST(ParticleAppearanceTest, FramesPlayedOverTheLife)
{
	// A straight line as remap leaves the order of the four frames as it is, so the expected
	// numbers follow from the age alone.
	const char* linear = "sequence_time_remap = { point(0, 0), point(100, 100), point(200, 200), point(300, 300),"
						 " scale = 300 }";
	// At 10 fps a frame lasts 100 ms. Age 700 is step 7: Cycle shows 7 mod 4 = 3, Cycle Once stays
	// on 3, and Ping-Pong is at the last of its eight steps, frame 0, before step 8 starts over on
	// frame 0.
	const struct {
		const char* animation;
		int32_t ages[6];
		int frames[6];
	} cases[] = {
		{"anim_type = 'Cycle Once', fps = 10", {0, 100, 300, 400, 900, 5000}, {0, 1, 3, 3, 3, 3}},
		{"anim_type = 'Cycle', fps = 10", {0, 100, 300, 400, 500, 700}, {0, 1, 3, 0, 1, 3}},
		{"anim_type = 'Ping-Pong', fps = 10", {0, 300, 400, 500, 700, 800}, {0, 3, 3, 2, 0, 0}},
		{"anim_type = 'Cycle', fps = 0", {0, 100, 300, 400, 500, 700}, {-1, -1, -1, -1, -1, -1}}, // kept
	};
	for (const auto& c : cases) {
		ScriptParticleSystem s(std::string("{ class = 'ParticleEmitter', bins = { 'A' }, frames = point(4, 1) },"
										   "{ class = 'ParticleBehaviorAnimate', bins = { 'A' }, ") +
							   c.animation + ", " + linear + " }");
		std::vector<Particle> particles;
		for (int32_t age : c.ages) {
			particles.push_back(LookParticle(age, 10000));
			// No atlas has a column -1, so the mark tells a frame that was never written from a
			// real frame 0.
			particles.back().m_frameX = -1;
		}
		s.Updated(1, particles);
		for (size_t i = 0; i < particles.size(); ++i) {
			EXPECT_EQ(particles[i].m_frameX, c.frames[i]) << c.animation << " " << c.ages[i];
			EXPECT_EQ(particles[i].m_frameY, 0);
		}
	}
	// Without a remap curve every counter goes back to its cycle's start.
	ScriptParticleSystem s("{ class = 'ParticleEmitter', bins = { 'A' }, frames = point(2, 2) },"
						   "{ class = 'ParticleBehaviorAnimate', bins = { 'A' }, anim_type = 'Cycle', fps = 10 }");
	// Ten steps pass through the four frames two and a half times, so a counter that still
	// advanced would show up in the list.
	std::vector<Particle> particles;
	for (int32_t age = 0; age < 1000; age += 100)
		particles.push_back(LookParticle(age, 10000));
	s.Updated(1, particles);
	EXPECT_EQ(FramesOf(particles), Frames(particles.size(), {0, 0}));
}

TEST(ParticleAppearanceTest, CurveTablesOfTheWrongShape)
{
	test::LuaState lua;
	VEX::RegisterLuaPoint(lua);
	test::LogCapture log;
	float curve[4][3];
	// A table with three points is no Lua error: it is logged and the curve becomes 0. Without a
	// scale the values are divided by 255000. A property that is not a table leaves the curve
	// untouched, and a bad second point raises an error before the first is stored.
	const struct {
		const char* table;
		const char* error;
		float first; // the first point's low value after the read
	} cases[] = {
		{"{ curve = { point(0, 1000), point(500, 2000), point(1000, 0), scale = 1000 } }", "", 0.0f},
		{"{ curve = { point(0, 1000), point(500, 2000), point(600, 0), point(1000, 0) } }", "", 1000.0f / 255000},
		{"{ curve = 5 }", "", 7.0f},
		{"{ curve = { point(0, 1000), 'x', point(600, 0), point(1000, 0) } }", "'point' expected", 7.0f},
	};
	for (const auto& c : cases) {
		// 7 is a value none of the tables produces, so finding it afterwards proves that the read
		// did not write the slot.
		for (auto& point : curve)
			point[0] = point[1] = point[2] = 7.0f;
		ASSERT_EQ(lua.Run((std::string("Curve = ") + c.table).c_str()), "");
		// The read can raise a Lua error, which needs a protected call around it. A lambda can
		// serve as a lua_CFunction only if it captures nothing, so the array travels as light
		// userdata.
		lua_pushcfunction(lua, [](lua_State* L) {
			auto* out = static_cast<float(*)[4][3]>(lua_touserdata(L, 1));
			lua_getglobal(L, "Curve");
			ReadCurveProperty(*out, L, lua_gettop(L), "curve");
			return 0;
		});
		lua_pushlightuserdata(lua, &curve);
		const int status = lua_pcall(lua, 1, 0, 0);
		std::string error;
		if (status != LUA_OK) {
			error = lua_tostring(lua, -1);
			lua_pop(lua, 1);
		}
		EXPECT_NE(error.find(c.error), std::string::npos) << c.table;
		// An empty expected text is found in any string, so the check above passes for it
		// regardless; this one ties success to the cases that expect no error.
		EXPECT_EQ(status == LUA_OK, !*c.error) << c.table;
		EXPECT_EQ(curve[0][1], c.first) << c.table;
	}
	EXPECT_NE(log.TakeLines().find("Points in lua table not equal to point slots in CurvePoints"), std::string::npos);
}

} // namespace
