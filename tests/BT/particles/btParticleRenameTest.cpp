// Rename: bins switch once a particle is older than the life time; and a
// definition from the scripts' particle-system list run for a second with a
// ring displacer and a rename.
#include "BT/particles/btParticleRename.h"

#include <gtest/gtest.h>

#include <cmath>

#include "BT/particles/btParticleDisplacers.h"
#include "tests/BT/particles/particleHarness.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

TEST(ParticleRenameTest, SwitchesBinsAfterTheLifeTime)
{
	ScriptParticleSystem s("{ class = 'Rename', bins = { 'A' }, life_time = 500, remove_bins = { 'A', 'H' },"
						   "add_bins = { 'B', 'H' } },"
						   "{ class = 'Rename', bins = { 'A' }, life_time = 500, remove_bins = { 'A' },"
						   "add_bins = { 'B' }, reset_new_flag = 1 }");
	const uint64_t own = uint64_t(1) << 8, other = uint64_t(1) << 20 | uint64_t(1) << 63;
	const struct {
		size_t rename;
		uint64_t selector;
		int32_t age;
		uint64_t after;
	} cases[] = {
		{0, 0x05 | own | other, 500, 0x05 | own | other},        // not older than the life time
		{0, 0x05 | own | other, 501, 0x86 | own | other},        // A + C -> B + C + H
		{0, 0x85 | own | other, 501, 0x86 | own | other},        // H removed and given again
		{0, 0x04 | own | other, 900, 0x04 | own | other},        // no shared bin
		{0, 0x05 | other, 900, 0x05 | other},                    // not selected by its roll
		{0, 0x00, 900, 0x00},                                    // a free slot
	};
	for (const auto& c : cases) {
		Particle p{};
		p.m_age = c.age;
		uint64_t selector = c.selector;
		s.Get(c.rename).UpdateParticles(s.instance, &p, &selector, 1, 0, s.harness.localToWorld,
										s.harness.worldToLocal);
		EXPECT_EQ(selector, c.after) << std::hex << c.selector << " at " << std::dec << c.age;
		EXPECT_EQ(+p.m_age, c.age);
	}
	// The restarted age: newly born at the switching step.
	Particle p{};
	p.m_birthTime = 400;
	p.m_age = 600;
	uint64_t selector = 0x01 | (uint64_t(1) << 9);
	s.Get(1).UpdateParticles(s.instance, &p, &selector, 1, 1000, s.harness.localToWorld, s.harness.worldToLocal);
	EXPECT_EQ(selector, 0x02 | (uint64_t(1) << 9));
	EXPECT_EQ(+p.m_age, 0);
	EXPECT_EQ(+p.m_birthTime, 1000);
}

TEST(ParticleRenameTest, RingSystemFromTheScriptsListRunsASecond)
{
	test::LuaState lua;
	VEX::RegisterLuaPoint(lua);
	ASSERT_EQ(lua.Run("function GetParticleSystemList() return { { id = 'Ring', simul_fps = 30,"
					  "DynamicParams = function() return {} end,"
					  "{ class = 'ParticleEmitter', bins = { 'A' }, enabled = true, max_live_count = 1000,"
					  "  parts_per_sec = 30000, emit_fade = { from = 0, to = 1000 } },"
					  "{ class = 'DisplacerCircle', bins = { 'A' }, inner_radius = 1000, outer_radius = 2000 },"
					  "{ class = 'Rename', bins = { 'A' }, life_time = 500, remove_bins = { 'A' },"
					  "  add_bins = { 'B' } } } } end"),
			  "");
	test::ParticleHarness harness;
	test::FakeParticleInstance instance;
	lua_getglobal(lua, "GetParticleSystemList");
	ASSERT_EQ(lua_pcall(lua, 0, 1, 0), LUA_OK);
	lua_rawgeti(lua, -1, 1);
	harness.Build(lua, -1, -1);
	lua_settop(lua, 0);
	ASSERT_EQ(harness.behaviors.size(), 3u);
	harness.InitInstance(instance);
	for (int32_t t = 33; t <= 1000; t += 33)
		harness.Update(instance, t);

	int renamed = 0;
	ASSERT_GT(harness.particles.size(), 100u);
	for (size_t i = 0; i < harness.particles.size(); ++i) {
		const Particle& p = harness.particles[i];
		const float r = std::sqrt(p.m_pos[0] * p.m_pos[0] + p.m_pos[1] * p.m_pos[1]);
		EXPECT_GE(r, 1.0f - 1e-4f);
		EXPECT_LE(r, 2.0f + 1e-4f);
		EXPECT_EQ(+p.m_pos[2], 0.0f);
		const uint64_t bins = harness.selectors[i] & kBinsMask;
		EXPECT_EQ(bins, p.m_age > 500 ? 0x02u : 0x01u) << p.m_age;
		renamed += bins == 0x02;
	}
	EXPECT_GT(renamed, 0);
	harness.ReleaseInstance(instance);
}

} // namespace
