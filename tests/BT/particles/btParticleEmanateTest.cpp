// Emanate: the source a newborn particle picks among the target bins, what
// it copies, and its step back along the source's movement.
#include "BT/particles/btParticleEmanate.h"

#include <gtest/gtest.h>

#include "BT/particles/btParticlePlacement.h"
#include "MOR/math/crRandom.h"
#include "tests/BT/particles/particleHarness.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

// Ten slots: bin A everywhere but slots 3 and 7 (bin B, the targets), and a
// newborn particle in slot 9 that every behaviour selects.
struct EmanateScene {
	// Each slot's x is set to its own index below, so a copied position names the slot it came
	// from.
	std::vector<Particle> particles = std::vector<Particle>(10);
	// Bit 0 is bin A and bit 1 is bin B.
	std::vector<uint64_t> selectors = std::vector<uint64_t>(10, 0x8000000000000001u);
	uint16_t born = 9;

	// A mask other than 0x2 puts slots 3 and 7 in another bin, which leaves bin B empty.
	EmanateScene(uint8_t targetBins = 0x2)
	{
		for (int i = 0; i < 10; ++i)
			particles[size_t(i)].m_pos[0] = float(i);
		selectors[3] = selectors[7] = targetBins | 0x8000000000000000u;
		// Of the low eight bits only bin A's stays set, so the newborn is not one of the targets
		// itself.
		selectors[9] = ~uint64_t(0xFE);
	}
	void Run(ScriptParticleSystem& s)
	{
		s.instance.m_slotCount = particles.size();
		s.Get(0).InitBornParticles(s.instance, particles.data(), selectors.data(), &born, 1, 0,
								   s.harness.localToWorld, s.harness.worldToLocal);
	}
	Particle& Newborn() { return particles[9]; }
};

TEST(ParticleEmanateTest, SourceIsDrawnAmongTheTargets)
{
	ScriptParticleSystem s("{ class = 'Emanate', bins = { 'A' }, target_bins = { 'B' }, copy_pos = true }");
	// The generator's seed is shared by the whole program, so it is kept here and put back at the
	// end.
	const int64_t seed = MOR::AsyncGetSeed();
	int picked[2] = {};
	for (int64_t start = 1; start <= 12; ++start) {
		EmanateScene scene;
		// Seeded right before the run, so that the first draw after it is the choice of source.
		MOR::AsyncSetSeed(start);
		scene.Run(s);
		// Replays that one draw. There are two targets, so an even draw gives slot 3 (x = 3) and
		// an odd one slot 7 (x = 7).
		const uint64_t d = uint64_t(MOR::AsyncRandStep(start));
		// The unary plus passes a copy of the packed field, as gtest takes its arguments by
		// reference.
		EXPECT_EQ(+scene.Newborn().m_pos[0], d % 2 == 0 ? 3.0f : 7.0f) << start;
		++picked[d % 2];
	}
	// Both parities must turn up in the twelve seeds, or the loop would have checked a single
	// target.
	EXPECT_GT(picked[0], 0);
	EXPECT_GT(picked[1], 0);

	// No particle of the target bins: nothing drawn, nothing copied.
	EmanateScene none(0x4);
	MOR::AsyncSetSeed(5);
	none.Run(s);
	// An unchanged seed shows that no number was drawn.
	EXPECT_EQ(MOR::AsyncGetSeed(), 5);
	EXPECT_EQ(+none.Newborn().m_pos[0], 9.0f);
	MOR::AsyncSetSeed(seed);
}

TEST(ParticleEmanateTest, CopiesTheChosenProperties)
{
	// Both targets get the same values, so the result does not depend on which one the unseeded
	// draw picks.
	const auto sourceOf = [](EmanateScene& scene) {
		for (size_t i : {3u, 7u}) {
			Particle& p = scene.particles[i];
			p.m_angle = 30.0f;
			p.m_size[0] = p.m_size[1] = 0x4000;
			p.m_velocity[1] = 2.0f;
			p.m_angularVelocity = 0x4100;
			p.m_color[0] = p.m_color[1] = p.m_color[2] = 0x3F00;
			p.m_color[3] = 0x3E00;
			p.m_normal = 0x12345678;
			p.m_flags = kFacingFixed | kFacingAlongPath;
		}
	};
	{
		ScriptParticleSystem s("{ class = 'Emanate', bins = { 'A' }, target_bins = { 'B' }, copy_rot = true,"
							   "copy_size = true, copy_vel = true, copy_rot_vel = true, copy_color = true,"
							   "copy_orientation = true }");
		EmanateScene scene;
		sourceOf(scene);
		scene.Run(s);
		const Particle& p = scene.Newborn();
		// Without copy_pos the newborn keeps the x of its own slot.
		EXPECT_EQ(+p.m_pos[0], 9.0f);
		EXPECT_EQ(+p.m_angle, 30.0f);
		EXPECT_EQ(+p.m_size[1], 0x4000);
		EXPECT_EQ(+p.m_velocity[1], 2.0f);
		EXPECT_EQ(+p.m_angularVelocity, 0x4100);
		EXPECT_EQ(+p.m_color[2], 0x3F00);
		EXPECT_EQ(+p.m_color[3], 0); // alpha not asked for
		EXPECT_EQ(+p.m_normal, 0x12345678u);
		EXPECT_EQ(p.m_flags, kFacingFixed | kFacingAlongPath);
	}
	{
		// A table without copy properties copies nothing.
		ScriptParticleSystem s("{ class = 'Emanate', bins = { 'A' }, target_bins = { 'B' } }");
		EmanateScene scene;
		sourceOf(scene);
		scene.Run(s);
		// Comparing whole records also catches a write to a field that has no check of its own
		// above.
		Particle untouched{};
		untouched.m_pos[0] = 9.0f;
		EXPECT_EQ(memcmp(&scene.Newborn(), &untouched, sizeof untouched), 0);
	}
}

TEST(ParticleEmanateTest, OrientationOfASourceFacingItsMovement)
{
	ScriptParticleSystem s("{ class = 'Emanate', bins = { 'A' }, target_bins = { 'B' }, copy_orientation = true }");
	EmanateScene scene;
	for (size_t i : {3u, 7u}) {
		scene.particles[i].m_velocity[1] = 2.0f;
		scene.particles[i].m_flags = kFacingMovement | kFacingAlongPath; // bits 2..4: movement
	}
	// The two facing bits must give way to the source's facing, while kParticleImportant has to
	// survive the copy.
	scene.Newborn().m_flags = kFacingFixed | kFacingAlongPath | kParticleImportant;
	scene.Run(s);
	// The source's velocity (0, 2, 0) becomes the unit direction +y.
	EXPECT_EQ(+scene.Newborn().m_normal, PackDirection(0.0f, 1.0f, 0.0f));
	EXPECT_EQ(scene.Newborn().m_flags, kFacingGivenNormal | kParticleImportant);
}

TEST(ParticleEmanateTest, PositionCarriedIntoTheNewbornsSpace)
{
	ScriptParticleSystem s("{ class = 'Emanate', bins = { 'A' }, target_bins = { 'B' }, copy_pos = true }");
	s.harness.worldToLocal[3][0] = -10.0f; // the instance stands at x = 10
	EmanateScene scene;
	for (size_t i : {3u, 7u}) {
		Particle& p = scene.particles[i];
		p.m_flags = kParticleWorldSpace;
		p.m_pos[0] = 12.0f;
		p.m_velocity[0] = 3.0f;
		p.m_random = 0x80000000u; // half a step behind
	}
	scene.Run(s);
	// World x 12 is 2 in the emitter's space. The random value is half of 2^32, so the step back
	// is 3 * 0.5 / 30 = 0.05 and the result 1.95.
	EXPECT_FLOAT_EQ(+scene.Newborn().m_pos[0], 2.0f - 3.0f * 0.5f / 30.0f);
}

} // namespace
