/*
 * Builds emitters from snippets of Lua table text and checks what they emit, what a new particle
 * holds, which render settings they carry and what a saved record gives back. The fixture runs the
 * script, builds the emitter through the particle harness and initialises one instance, whose
 * emitter state the tests read and also overwrite to reach a case directly. Counts come from
 * stepping the emission at 30 steps a second. Tests that depend on the random generator or the
 * particle count modifier change program-wide values and restore them afterwards. The renderer
 * tests at the end turn render settings into a shader flag word and read it back as a list of
 * defines.
 */
#include "BT/particles/btParticleEmitter.h"

#include <gtest/gtest.h>

#include "BT/particles/btParRenderer.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/math/crRandom.h"
#include "MOR/streams/crBlock.h"
#include "VEX/values/luaValueTypes.h"
#include "tests/BT/particles/particleHarness.h"
#include "tests/testSupport.h"

namespace {

using namespace BT::Particles;

constexpr Matrix4 kIdentity = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

// One emitter built from a script table, with an instance ready to emit.
struct EmitterFixture {
	// Declared first and so destroyed last: the Lua state outlives the harness and the instance
	// built from it.
	test::LuaState lua;
	test::ParticleHarness harness;
	test::FakeParticleInstance instance;

	// The argument is the inside of a table, spliced after the class and bins. Def declares one
	// dynamic parameter, Rate, with index 1, which a field can name in place of a number.
	explicit EmitterFixture(const char* table)
	{
		// The snippets call point(), so it has to be registered before the script runs.
		VEX::RegisterLuaPoint(lua);
		const std::string code = std::string("Def = { DynamicParams = function() return { Rate = { index = 1, type = 'number', default_value = 0 } } end }\n"
											 "List = { { class = 'ParticleEmitter', bins = { 'A' }, ") +
			table + " } }";
		EXPECT_EQ(lua.Run(code.c_str()), "");
		lua_getglobal(lua, "Def");
		lua_getglobal(lua, "List");
		// List was pushed last and is at -1, with Def below it at -2. Both are popped once the
		// build is done.
		harness.Build(lua, -2, -1);
		lua_pop(lua, 2);
		harness.InitInstance(instance);
	}
	// The list holds exactly one behaviour, the emitter, which makes the cast valid. If the build
	// made none, at() throws.
	PlainEmitter& Emitter() { return static_cast<PlainEmitter&>(*harness.behaviors.at(0)); }
	EmitterState& State() { return Emitter().State(instance); }

	// Particles created in each whole second, each step index once.
	std::vector<int32_t> PerSecond(int seconds)
	{
		std::vector<int32_t> counts;
		for (int second = 0; second < seconds; ++second) {
			int32_t n = 0;
			for (int k = 0; k < 30; ++k) {
				const int32_t step = second * 30 + k;
				// The step's start in milliseconds, rounded up: steps 0, 1, 2 and 3 give 0, 34, 67
				// and 100. Rounding down would give 33 for step 1, which still belongs to step 0.
				n += harness.EmitStep(instance, (step * 1000 + 29) / 30);
			}
			counts.push_back(n);
			// No particle dies here, so the live count is cleared each second to keep the cap out
			// of the next one.
			State().m_liveCount = 0;
		}
		return counts;
	}
};

TEST(ParticleEmitterTest, RatePerSecond)
{
	const char* always = "enabled = true, max_live_count = 100000, ";
	// The rate is in hundredths of a particle per second. 150 is 1.5 a second, so the seconds
	// alternate between 2 and 1; 25 is one particle every four seconds, and the fraction has to
	// carry over from step to step.
	EXPECT_EQ(EmitterFixture((std::string(always) + "parts_per_sec = 150").c_str()).PerSecond(6),
			  (std::vector<int32_t>{2, 1, 2, 1, 2, 1}));
	EXPECT_EQ(EmitterFixture((std::string(always) + "parts_per_sec = 25").c_str()).PerSecond(11),
			  (std::vector<int32_t>{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}));

	// The modifier is a program-wide percentage. At 50, a rate of 100 a second becomes 50 for the
	// emitter that has a lifetime.
	const int64_t modifier = ParticleCountModifier.m_value;
	ParticleCountModifier.m_value = 50;
	EXPECT_EQ(EmitterFixture((std::string(always) + "parts_per_sec = 10000, lifetime_max = 1000").c_str()).PerSecond(2),
			  (std::vector<int32_t>{50, 50}));
	EXPECT_EQ(EmitterFixture((std::string(always) + "parts_per_sec = 10000").c_str()).PerSecond(1),
			  (std::vector<int32_t>{100})); // no lifetime: never thinned
	ParticleCountModifier.m_value = modifier;

	// Nothing without "enabled" or below one live particle.
	EXPECT_EQ(EmitterFixture("max_live_count = 10, parts_per_sec = 3000").PerSecond(1)[0], 0);
	// max_live_count is left out here, and with its default the emitter has no room for a single
	// particle.
	EXPECT_EQ(EmitterFixture("enabled = true, parts_per_sec = 3000").PerSecond(1)[0], 0);
}

TEST(ParticleEmitterTest, SixteenBitFieldsOutOfRangeHoldAtTheirEndsAndAreReportedOnce)
{
	test::LogCapture log;
	// The same table is built twice, so a report made per emitter would appear twice in the log.
	for (int i = 0; i < 2; ++i) {
		EmitterFixture fixture("emit_fade = { from = -70000, to = 100000 }, drawing_order = 5");
		EXPECT_EQ(fixture.Emitter().m_emitFadeFrom, -32768);
		EXPECT_EQ(fixture.Emitter().m_emitFadeTo, 32767);
	}
	const std::string text = log.TakeLines();
	const std::string line = "Particle emitter: \"to\" 100000 is out of range; 32767 is used";
	ASSERT_NE(text.find(line), std::string::npos) << text;
	// Searches again from one character past the first hit; finding nothing means that the line
	// occurs once.
	EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << "once";
	EXPECT_NE(text.find("\"from\" -70000 is out of range; -32768 is used"), std::string::npos) << text;
}

TEST(ParticleEmitterTest, LiveCountCapsAStep)
{
	// 15000 is 150 a second, or 5 in each step. With 10 of 12 alive there is room for only 2.
	EmitterFixture f("enabled = true, max_live_count = 12, parts_per_sec = 15000");
	f.State().m_liveCount = 10;
	EXPECT_EQ(f.harness.EmitStep(f.instance, 0), 2);
	EXPECT_EQ(f.State().m_liveCount, 12);
	// A count already above the cap must give zero births, not a negative number that would lower
	// the count.
	f.State().m_liveCount = 13;
	EXPECT_EQ(f.harness.EmitStep(f.instance, 34), 0);
	EXPECT_EQ(f.State().m_liveCount, 13);
}

TEST(ParticleEmitterTest, DistanceFade)
{
	// The expected values are squares. 55 is halfway from 50 to 60, where the fade ends, so 0.5 *
	// 0.5 = 0.25. 9 is nine tenths of the near limit 10, so 0.9 * 0.9 = 0.81.
	const struct {
		const char* fade;
		float distance;
		float expected;
	} cases[] = {
		{"emit_fade = { from = 10, to = 50 }", 55.0f, 0.25f},
		{"emit_fade = { from = 10, to = 50 }", 60.0f, 0.0f},
		{"emit_fade = { from = 10, to = 50 }", 30.0f, 1.0f},
		{"emit_fade = { from = 10, to = 50 }", 9.0f, 0.81f},
		{"parts_per_sec = 100", 1.0f, 0.0f}, // absent: nothing anywhere
	};
	for (const auto& c : cases) {
		EmitterFixture f((std::string("enabled = true, max_live_count = 100, parts_per_sec = 3000, ") + c.fade).c_str());
		Matrix4 view;
		memcpy(view, kIdentity, sizeof view);
		view[3][0] = -c.distance; // camera at (distance, 0, 0)
		// The emitter stands at the origin, so the camera's x is the distance itself.
		f.Emitter().OnTransformChanged(f.instance, kIdentity, kIdentity, view, 1);
		EXPECT_NEAR(f.State().m_distanceFade, c.expected, 1e-5f) << c.fade << " at " << c.distance;
		// An emitter faded to exactly zero also counts as inactive.
		EXPECT_EQ(f.Emitter().IsActiveAt(f.instance, 0), c.expected > 0.0f);
	}
}

TEST(ParticleEmitterTest, VelocityFollowsTheTransformFromTheSecondCall)
{
	EmitterFixture f("enabled = true, emit_fade = { from = 0, to = 1000 }");
	Matrix4 m;
	memcpy(m, kIdentity, sizeof m);
	// The first call has no earlier position to compare with, so the velocity stays zero.
	f.Emitter().OnTransformChanged(f.instance, m, kIdentity, kIdentity, 1);
	EXPECT_EQ(f.State().m_velocity[0], 0.0f);
	m[3][0] = 4.0f; // from x = 0.0, which still counts as a position
	f.Emitter().OnTransformChanged(f.instance, m, kIdentity, kIdentity, 2);
	EXPECT_EQ(f.State().m_velocity[0], 2.0f);
}

TEST(ParticleEmitterTest, BirthValues)
{
	const int64_t seed = MOR::AsyncGetSeed();
	// Steps the generator n times from a given seed. Comparing the result with the seed after a
	// call shows exactly how many numbers the call drew.
	const auto draws = [](int64_t from, int n) {
		for (int i = 0; i < n; ++i)
			from = MOR::AsyncRandStep(from);
		return from;
	};
	{
		// The fixture stays outside the loop because the instance counts its births, and the check
		// on the flags needs that count to run on. The alpha ends 300 and -5 are held at 255 and
		// 0.
		EmitterFixture f("enabled = true, lifetime_min = 0, lifetime_max = 0, alpha = { from = 300, to = -5 },"
						 "size_min = -2000, size_max = 1000");
		EXPECT_EQ(f.Emitter().m_alphaFrom, 255);
		EXPECT_EQ(f.Emitter().m_alphaTo, 0);
		for (int i = 0; i < 50; ++i) {
			Particle p{};
			uint64_t selector = 0;
			MOR::AsyncSetSeed(1000 + i);
			f.Emitter().InitParticle(f.instance, p, selector, 5, 0.0f);
			EXPECT_EQ(MOR::AsyncGetSeed(), draws(1000 + i, 4));
			// A longest lifetime of 0 means that the particle never dies, and no number is drawn
			// for it.
			EXPECT_EQ(+p.m_lifetime, kNeverDies);
			EXPECT_EQ(selector, 0x01u);
			EXPECT_EQ(+p.m_birthTime, 5);
			EXPECT_EQ(+p.m_normal, 0x80008000u);
			const float size = Half16ToFloat(p.m_size[0]);
			// Sizes are in thousandths: the upper end 1000 is 1.0, and the negative lower end must
			// not give a negative size.
			EXPECT_GE(size, 0.0f);
			EXPECT_LE(size, 1.0f);
			EXPECT_EQ(p.m_flags, i < 4 ? kParticleImportant : 0); // the first four of a normal instance
		}
	}
	{
		// With the maximum below the minimum the lifetime is the minimum. The range is not drawn
		// from, so the count stays at four draws.
		EmitterFixture f("enabled = true, lifetime_min = 500, lifetime_max = 499");
		Particle p{};
		uint64_t selector = 0;
		MOR::AsyncSetSeed(77);
		f.Emitter().InitParticle(f.instance, p, selector, 0, 0.0f);
		EXPECT_EQ(+p.m_lifetime, 500);
		EXPECT_EQ(MOR::AsyncGetSeed(), draws(77, 4));
	}
	{
		EmitterFixture f("enabled = true, lifetime_min = 100, lifetime_max = 200");
		Particle p{};
		uint64_t selector = 0;
		MOR::AsyncSetSeed(77);
		f.Emitter().InitParticle(f.instance, p, selector, 0, 0.0f);
		// The second draw picks the lifetime, both ends included: 200 - 100 + 1 = 101 values. This
		// is the fifth draw that the cases above do without.
		EXPECT_EQ(+p.m_lifetime, 100 + int32_t(uint64_t(draws(77, 2)) % 101));
		EXPECT_EQ(MOR::AsyncGetSeed(), draws(77, 5));
	}
	MOR::AsyncSetSeed(seed);
}

TEST(ParticleEmitterTest, SpreadAlongThePath)
{
	EmitterFixture f("enabled = true, world_space = true, emit_fade = { from = 0, to = 1000 }");
	// The movement is written straight into the state, so no transform calls are needed.
	f.State().m_velocity[0] = 1.0f;
	f.State().m_stepFraction = 0.25f;
	for (int i = 0; i < 4; ++i) {
		Particle p{};
		uint64_t selector = 0;
		f.Emitter().InitParticle(f.instance, p, selector, 0, float(i));
		EXPECT_EQ(p.m_flags & kParticleWorldSpace, kParticleWorldSpace);
		// Each birth gets its own stretch of the path behind the emitter, with a random place
		// inside it. For i = 2 that is between -0.5 and -0.75.
		EXPECT_LE(+p.m_pos[0], -0.25f * float(i));
		EXPECT_GE(+p.m_pos[0], -0.25f * float(i + 1));
	}
}

TEST(ParticleEmitterTest, RenderSettingsFromScript)
{
	// Decal groups count from zero. There are five, so 5 is one past the last and stands for a
	// missing or unknown name. An unknown shader name falls back to blending.
	const struct {
		const char* table;
		int32_t shader;
		uint32_t flags;
		int32_t decalGroup;
	} cases[] = {
		{"shader = 'Distortion'", kShaderBlend, kRenderDistortion, 5},
		{"shader = 'Premultiplied', decal_group = 'Default'", kShaderPremultiplied, 0, 2},
		{"geometry_building = 'Decal', decal_group = 'Foo', sort = true", kShaderBlend, kRenderDecal | kRenderSort, 5},
		{"shader = 'Unknown', decal_group = 'Unit'", kShaderBlend, 0, 4},
	};
	for (const auto& c : cases) {
		EmitterFixture f(c.table);
		const EmitterRenderSettings& rs = f.Emitter().m_renderSettings;
		EXPECT_EQ(rs.m_shader, c.shader) << c.table;
		EXPECT_EQ(rs.m_renderFlags, c.flags) << c.table;
		EXPECT_EQ(rs.m_decalGroup, c.decalGroup) << c.table;
		EXPECT_EQ(rs.m_framesX, 1);
	}

	// A negative near or far softness takes the other one's value; when both are negative, the
	// plain softness fills both.
	const struct {
		const char* table;
		int32_t nearSoftness, farSoftness;
	} softness[] = {
		{"far_softness = -1, near_softness = 40", 40, 40},
		{"far_softness = -1, near_softness = -1, softness = 25", 25, 25},
		{"far_softness = 7, near_softness = -1, softness = 25", 7, 7},
	};
	for (const auto& c : softness) {
		EmitterFixture f(c.table);
		EXPECT_EQ(f.Emitter().m_renderSettings.m_nearSoftness, c.nearSoftness) << c.table;
		EXPECT_EQ(f.Emitter().m_renderSettings.m_farSoftness, c.farSoftness) << c.table;
	}

	// Outline coordinates are divided by 4096. The string inside the second outline is passed
	// over, which leaves it four points.
	EmitterFixture outlines("frames = point(2, 0), outlines = { { point(0, 0), point(4096, 0), point(4096, 8192) },"
							"{ point(1, 1), 'skipped', point(2, 2), point(3, 3), point(4, 4) } }");
	const EmitterRenderSettings& rs = outlines.Emitter().m_renderSettings;
	EXPECT_EQ(rs.m_framesX, 2);
	EXPECT_EQ(rs.m_framesY, 1);
	// Starts count floats, not points: three points of two floats put the second outline at 6, and
	// its four points bring the total to 14.
	EXPECT_EQ(rs.m_outlineStarts, (std::vector<uint16_t>{0, 6}));
	ASSERT_EQ(rs.m_outlinePoints.size(), 14u);
	EXPECT_EQ(rs.m_outlinePoints[5], 2.0f);
}

TEST(ParticleEmitterTest, DynamicParamsCountOnlyTheEmittersOwn)
{
	// A parameter bound to time_start alone does not count as the emitter's own use of dynamic
	// parameters.
	EXPECT_FALSE(EmitterFixture("time_start = 'Rate'").Emitter().UsesDynamicParams());
	EmitterFixture bound("part_emit_modifier = 'Rate'");
	EXPECT_TRUE(bound.Emitter().UsesDynamicParams());
	EXPECT_EQ(bound.Emitter().m_partEmitModifier.m_index, 1);
}

TEST(ParticleEmitterTest, RecordRoundTrips)
{
	// The table mixes plain numbers, a bound parameter, curve points of two and three components,
	// and outlines, so that fixed and variable-length parts of the record are both written.
	EmitterFixture f("enabled = true, max_live_count = 'Rate', parts_per_sec = 250, geometry_building = 'Decal',"
					 "distortion_mode = 'Ramp', distortion_start = 0, distortion_end = 1000, distortion_scale = 100,"
					 "distortion_scale_max = 500, far_softness_curve = { point(0, 0), point(1, 2), point(3, 4, 5),"
					 "point(1000, 1000) }, interior = true, position = point(1000, 2000, 3000),"
					 "outlines = { { point(0, 0), point(4096, 4096) } }, alpha = { from = 10, to = 20 }");
	const PlainEmitter& written = f.Emitter();
	ASSERT_EQ(written.m_flags & kAlwaysUpdate, kAlwaysUpdate);
	const std::string bytes = test::SavedBehavior(written);

	std::unique_ptr<Behavior> loaded(CreateBehavior("ParticleEmitter"));
	ASSERT_EQ(test::LoadBehavior(*loaded, bytes), nullptr);
	// Saving the loaded emitter must give the same bytes. The field checks below cover what a
	// matching mistake in save and load would hide.
	EXPECT_EQ(test::SavedBehavior(*loaded), bytes);
	const auto& e = static_cast<const PlainEmitter&>(*loaded);
	EXPECT_EQ(e.m_flags, written.m_flags);
	EXPECT_TRUE(e.m_renderSettings == written.m_renderSettings);
	EXPECT_EQ(e.m_maxLiveCount.m_index, 1);
	EXPECT_FLOAT_EQ(e.m_position.m_value[2], 3.0f);

	// Every cut of the record fails without a crash.
	for (size_t cut = 0; cut < bytes.size(); cut += 7) {
		std::unique_ptr<Behavior> partial(CreateBehavior("ParticleEmitter"));
		EXPECT_NE(test::LoadBehavior(*partial, bytes.substr(0, cut)), nullptr) << cut;
	}
}

TEST(ParticleRendererTest, ShaderFlagWord)
{
	// Declared before the settings that refer to it, so it is destroyed after them.
	MOR::ResourceEntry normalMapEntry(MOR::StrID("normal.dds").m_id);
	const auto settings = [&](int32_t shader, uint32_t flags, int32_t softness, bool normalMap) {
		EmitterRenderSettings s;
		s.m_shader = shader;
		// Interior and exterior are both set, which keeps the volume visibility bit out of the
		// descriptions below. The last check shows that default settings do get it.
		s.m_renderFlags = flags | kRenderInterior | kRenderExterior;
		s.m_nearSoftness = softness;
		if (normalMap)
			s.m_normalMap = MOR::TResourceReference<>::FromEntry(&normalMapEntry);
		return s;
	};
	// Turns a flag word into the shader's name followed by the defines its bits select, so that a
	// failure reads as names rather than as a number.
	const auto defines = [](uint32_t word) {
		BT::ProgramKey key;
		key.flags[0] = word;
		key.defines = BT::GetParticleShaderDefines();
		key.name = BT::g_ParticleShaderName;
		return BT::GetShaderDescription(key);
	};
	const BT::ParticleShaderContext shadows{false, true, false, false};
	const struct {
		EmitterRenderSettings settings;
		const char* description;
	} cases[] = {
		{settings(kShaderPremultiplied, 0, 0, false), "Particle.fx|BPREMUL"},
		{settings(kShaderBlendExposed, 0, 0, false), "Particle.fx|BEXP"},
		{settings(kShaderSolid, 0, 0, false), "Particle.fx"},
		{settings(kShaderBlend, kRenderDecal, 10, false), "Particle.fx|BBLEND"},
		{settings(kShaderBlend, kRenderDecal, 0, false), "Particle.fx|BBLEND|DECAL"},
		{settings(kShaderSolid, kRenderReceiveShadow, 0, true), "Particle.fx|NORMAL_MAP|SHADOW"},
		{settings(kShaderSolid, kRenderReceiveShadow | kRenderNormalAsFlowMap, 0, true),
		 "Particle.fx|NORMAL_MAP|NORMAL_AS_FLOW_MAP"},
	};
	// Two rows show flags that cancel others: a softness of 10 drops DECAL, and a normal map used
	// as a flow map drops SHADOW.
	for (const auto& c : cases)
		EXPECT_EQ(defines(BT::GetParticleShaderFlags(c.settings, shadows)), c.description);
	// The same settings gave NORMAL_MAP and SHADOW above; this pins the two bits themselves.
	EXPECT_EQ(BT::GetParticleShaderFlags(settings(kShaderSolid, kRenderReceiveShadow, 0, true), shadows), 0x90u);
	EXPECT_EQ(BT::GetParticleShaderFlags(settings(kShaderSolid, 0, 0, false), {}) & BT::kParShaderVolumeVisibility, 0u);
	EXPECT_EQ(BT::GetParticleShaderFlags(EmitterRenderSettings(), {}) & BT::kParShaderVolumeVisibility,
			  BT::kParShaderVolumeVisibility);
}

TEST(ParticleRendererTest, DecalGroupsThroughTheEngine)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	// Lua counts from one, so entry 3 is the index 2 expected for 'Default' above, and the length
	// 5 is the value for no group.
	EXPECT_EQ(test::RunIn(L, "assert(const.DecalGroups[3] == 'Default' and #const.DecalGroups == 5)"), "");
}

} // namespace
