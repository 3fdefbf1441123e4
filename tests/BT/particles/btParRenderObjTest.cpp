/*
 * Drives particle systems step by step with a scripted emitter and checks the state the render
 * object keeps between updates. A fixture builds a definition around the emitter, an object is
 * created from it and placed, and UpdateSimulation is called with chosen clock times. The first
 * call passes 1 as its second argument and later ones 0. The simulation moves in whole steps, asks
 * the emitter for births once per step, and keeps particles and their flag words in parallel
 * arrays of slots. Later tests add game objects, custom data, the main camera and a system built
 * from a script.
 */
#include "BT/particles/btParRenderObj.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/particles/btParticleEmitter.h"
#include "BT/particles/btParticleSystemDef.h"
#include "MOR/math/crRandom.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "tests/BT/particles/particleHarness.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using namespace BT::Particles;
using BT::ParticleRenderObj;
using BT::ParticleSystemDef;

// An emitter that gives birth to a set count per step (a list, one entry a
// step, then m_births) with set lifetimes, and notes what it is told.
class ParTestEmitter final : public Behavior {
public:
	ParTestEmitter() : Behavior(kEmitter) { m_bins = 1; }
	const char* GetClassName() const override { return "ParTestEmitter"; }
	const EmitterRenderSettings* GetRenderSettings() const override { return &m_settings; }
	bool IsActiveAt(const BT::ParRenderObj&, int32_t) const override { return true; }
	// The simulation asks for a count once per step, so the recorded times also serve as the list
	// of steps that ran. An exhausted schedule falls back to m_births, which is 0 unless a test
	// sets it.
	int32_t GetEmitCount(BT::ParRenderObj&, int32_t time) override
	{
		m_stepTimes.push_back(time);
		if (!m_schedule.empty()) {
			const int32_t n = m_schedule.front();
			m_schedule.erase(m_schedule.begin());
			return n;
		}
		return m_births;
	}
	// The lists are indexed by the running birth number and start over at their end, so the third
	// particle born gets entry 2. An empty list selects the fixed default instead.
	void InitParticle(BT::ParRenderObj&, Particle& p, uint64_t& selector, int32_t time, float) override
	{
		// Only the bin bits are supplied here. The bits that select behaviours are added by the
		// simulation, and the tests check them in the slot flags.
		selector = m_selectorMask & kBinsMask;
		p.m_birthTime = time;
		p.m_lifetime = m_lifetimes.empty() ? kNeverDies : m_lifetimes[m_born % m_lifetimes.size()];
		p.m_emitter = int8_t(m_index);
		// At the default step of 1/30 s a speed of 30 moves a particle exactly 1 unit along x per
		// step, which keeps the expected positions simple.
		p.m_velocity[0] = m_speeds.empty() ? 30.0f : m_speeds[m_born % m_speeds.size()];
		p.m_angle = 170.0f;
		// 900 degrees a second is 30 per step, so an angle of 170 crosses the 180 degree limit in
		// its first step.
		p.m_angularVelocity = FloatToHalf16(900.0f);
		p.m_size[0] = p.m_size[1] = FloatToHalf16(1.0f);
		p.m_normal = m_direction;
		p.m_flags = m_flagCycle.empty() ? m_particleFlags : m_flagCycle[m_born % m_flagCycle.size()];
		p.m_random = m_random;
		++m_born;
	}
	void OnParticleDied(BT::ParRenderObj&, Particle&) override { ++m_deaths; }
	void OnTransformChanged(BT::ParRenderObj&, const Matrix4&, const Matrix4&, const Matrix4& view,
							int32_t steps) override
	{
		// Records one entry per call, so a test can tell a call with some step count from no call
		// at all.
		m_transformSteps.push_back(steps);
		std::memcpy(m_view, view, sizeof m_view);
	}

	EmitterRenderSettings m_settings;
	std::vector<int32_t> m_schedule;
	int32_t m_births = 0;
	std::vector<int32_t> m_lifetimes;
	uint32_t m_direction = PackDirection(0, 0, 1);
	uint8_t m_particleFlags = 0;
	std::vector<uint8_t> m_flagCycle; // per birth, in place of m_particleFlags
	std::vector<float> m_speeds;      // x speed per birth
	uint32_t m_random = 0;
	size_t m_born = 0;
	int32_t m_deaths = 0;
	std::vector<int32_t> m_stepTimes;
	std::vector<int32_t> m_transformSteps;
	Matrix4 m_view = {};
};

// A plain behaviour with a probability that notes its calls.
class ParTestBehavior final : public Behavior {
public:
	explicit ParTestBehavior(int32_t probability) : Behavior(kUpdate)
	{
		m_bins = 1;
		// At 100 a behaviour is selected without a random draw, and at 0 it is never selected.
		m_probability.m_value = probability;
	}
	const char* GetClassName() const override { return "ParTestBehavior"; }
	void OnDynamicParamsChanged(BT::ParRenderObj&, const int32_t* words) override
	{
		++m_paramCalls;
		m_firstWord = words[0];
	}
	int32_t m_paramCalls = 0;
	int32_t m_firstWord = 0;
};

// A definition of one test emitter (and behaviours), 1000 per mille speed.
struct ParDefFixture {
	test::ParticleHarness harness;
	// Kept as a plain pointer so that tests can script the emitter and read its notes. The fixture
	// itself does not delete it.
	ParTestEmitter* emitter = new ParTestEmitter;

	explicit ParDefFixture(int32_t speed = 1000, int32_t fps = 30, std::vector<int32_t> probabilities = {})
	{
		harness.fps = fps;
		// The emitter goes in first and has index 0, so the behaviours made from the probabilities
		// start at index 1.
		harness.Append(emitter);
		for (int32_t p : probabilities)
			harness.Append(new ParTestBehavior(p));
		harness.Finish();
		harness.def.m_speedUp = speed;
		// The exact step in seconds, used for motion. The step on the clock is in whole
		// milliseconds: 33 at normal speed and 66 at double speed.
		harness.def.m_stepSeconds = float(speed) / 1000.0f / float(fps);
	}
	ParticleSystemDef& Def() { return harness.def; }
};

// Placed at the origin, as the first placement of an owner would.
void ParPlace(ParticleRenderObj& object)
{
	object.m_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1.0f};
}

// Counts the steps taken since the list had `before` entries, relying on one GetEmitCount call per
// step.
int32_t ParSteps(const ParTestEmitter& emitter, size_t before)
{
	return int32_t(emitter.m_stepTimes.size() - before);
}

TEST(ParticleRecordTest, LayoutHalfFloatsAndGenerator)
{
	std::vector<Particle> slots(3);
	EXPECT_EQ(sizeof(Particle), 82u);
	// Two records span 164 bytes, so an array packs them at 82 bytes without padding. The records
	// in odd slots therefore start at addresses that are not a multiple of 4.
	EXPECT_EQ(reinterpret_cast<uint8_t*>(&slots[2]) - reinterpret_cast<uint8_t*>(&slots[0]), 164);
	EXPECT_EQ(offsetof(Particle, m_random) + 4, sizeof(Particle));
	// This 16-bit format is the upper half of a 32-bit float, 0x3F800000 for 1.0, and not the IEEE
	// half, in which 1.0 is 0x3C00.
	EXPECT_EQ(Half16ToFloat(0x3F80), 1.0f);
	EXPECT_EQ(Half16ToFloat(0xBF80), -1.0f);
	// The value is 1 + 2^-8, halfway between 0x3F80 and 0x3F81, and must come out as the lower
	// one.
	EXPECT_EQ(FloatToHalf16(1.00390625f), 0x3F80);
	// Each result is the state for the next step, so three chained values pin the sequence that
	// starts from 0.
	const int64_t a = MOR::AsyncRandStep(0), b = MOR::AsyncRandStep(a), c = MOR::AsyncRandStep(b);
	EXPECT_EQ(uint64_t(a), 0x21F5A9B2BCD060C4ull);
	EXPECT_EQ(uint64_t(b), 0x17F523F7BFEDE29Cull);
	EXPECT_EQ(uint64_t(c), 0x34263CC853C4EE0Eull);
	// Behaviour 60 shares the last own bit with behaviour 55.
	EXPECT_EQ(MakeSelectorMask(0, 60), uint64_t(1) << 63);
	// Behaviour i has bit 8 + i, above the eight bin bits. Index 55 lands exactly on bit 63, and
	// higher indices are held there.
	EXPECT_EQ(MakeSelectorMask(0, 55), uint64_t(1) << 63);
}

// Whole steps, catch-up limits, backlog skips and restarts: each case runs a
// first update at its start time and then the later clock times.
TEST(ParRenderObjTest, StepsCatchUpSkipsAndRestarts)
{
	struct Case {
		const char* name;
		int32_t speed, presim, maxInitial, startOffset;
		std::vector<int32_t> clock; // first update, then later ones
		int expectedResult;         // of the last update
		int32_t expectedSimTime, expectedSteps, expectedTransformSteps; // of the last update; 0: not told
	};
	// The target lies 1 ms past the scaled clock: at 31 it is 32, short of a 33 ms step, and at 32
	// it is 33, one step. Presim 3000 gives 90 steps, 90 x 33 = 2970. After 20 s the time is 605 x
	// 33 = 19965, but only the last 60 steps run and the other 545 are skipped. With 2970
	// simulated, a clock of -1000 is about 970 ms back and is tolerated, while -1100 exceeds one
	// second and returns 2. A delay of 900 is told as -27 steps.
	const Case cases[] = {
		{"double speed: 66 ms steps", 2000, 0, 0, 0, {0, 1000}, 1, 1980, 30, 30},
		{"presim within the initial catch-up", 1000, 3000, 500, 0, {0}, 1, 2970, 90, 90},
		{"no presim: a first target of 1 ms", 1000, 0, 0, 0, {0}, 1, 0, 0, 1},
		{"a step less 2 ms later", 1000, 0, 0, 0, {0, 31}, 1, 0, 0, 0},
		{"a step less 1 ms later: the first step", 1000, 0, 0, 0, {0, 31, 32}, 1, 33, 1, 1},
		{"20 s backlog: skipped then 2 s", 1000, 0, 0, 0, {0, 20000}, 1, 19965, 60, 60},
		{"clock back 970 ms goes on", 1000, 3000, 500, 0, {0, -1000}, 1, 2970, 0, 0},
		{"clock back over 1 s restarts", 1000, 3000, 500, 0, {0, -1100}, 2, 2970, 0, 0},
		{"start delay 900", 1000, 0, 0, 900, {0}, 1, 0, 0, -27},
		{"start delay 2500 restarts", 1000, 0, 0, 2500, {0}, 2, 0, 0, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ParDefFixture fixture(c.speed);
		fixture.Def().m_presimTime = c.presim;
		fixture.Def().m_maxInitialCatchupTime = c.maxInitial;
		ParticleRenderObj object(nullptr, &fixture.Def(), c.clock[0]);
		ParPlace(object);
		object.m_startOffset = c.startOffset;
		// The object already exists, so the delay is entered by hand in both places: the offset
		// itself and the start time it shifts.
		object.m_startTime += c.startOffset;
		int result = 0;
		size_t before = 0, transformsBefore = 0;
		for (size_t i = 0; i < c.clock.size(); ++i) {
			// The sizes are taken anew before each update, so after the loop they bound just the
			// last one.
			before = fixture.emitter->m_stepTimes.size();
			transformsBefore = fixture.emitter->m_transformSteps.size();
			result = object.UpdateSimulation(c.clock[i], i == 0 ? 1 : 0);
		}
		EXPECT_EQ(result, c.expectedResult);
		EXPECT_EQ(object.m_simTime, c.expectedSimTime);
		EXPECT_EQ(ParSteps(*fixture.emitter, before), c.expectedSteps);
		const auto& told = fixture.emitter->m_transformSteps;
		if (c.expectedTransformSteps) {
			ASSERT_EQ(told.size(), transformsBefore + 1);
			EXPECT_EQ(told.back(), c.expectedTransformSteps);
		} else {
			EXPECT_EQ(told.size(), transformsBefore);
		}
	}
	// 2000 / 30 = 66.67 is cut to 66. The temporary fixture lives to the end of the full
	// expression, so the definition outlasts the object.
	EXPECT_EQ(ParticleRenderObj(nullptr, &ParDefFixture(2000).Def(), 0).GetStepLength(), 66);
}

// Birth lists name slots in 16 bits: a batch past 65536 slots stops there.
TEST(ParRenderObjTest, AnInstanceHoldsAtMost65536Particles)
{
	ParDefFixture fixture;
	fixture.emitter->m_schedule = {70000, 1};
	ParticleRenderObj object(nullptr, &fixture.Def(), 0);
	ParPlace(object);
	// Clocks 0 and 31 do not reach a step; 32 and 65 run the steps at 33 and 66. The first asks
	// for 70000 births and the second for one more.
	for (int32_t clock : {0, 31, 32, 65})
		object.UpdateSimulation(clock, clock == 0 ? 1 : 0);
	EXPECT_EQ(fixture.emitter->m_born, 65536u);
	EXPECT_EQ(object.m_particles.size(), 65536u);
	EXPECT_EQ(object.m_bornCount, 0) << "the next step's birth finds no slot";
}

TEST(ParRenderObjTest, ParticlesMoveAgeDieAndTheirSlotsAreReused)
{
	ParDefFixture fixture;
	ParTestEmitter& emitter = *fixture.emitter;
	emitter.m_schedule = {2, 0, 1};
	// By order of birth: A lives for a single step, B has no limit, and C, born two steps later,
	// lives 5000 ms.
	emitter.m_lifetimes = {33, kNeverDies, 5000};
	ParticleRenderObj object(nullptr, &fixture.Def(), 0);
	ParPlace(object);
	object.UpdateSimulation(0, 1);
	object.UpdateSimulation(33, 0); // step 33: A (lifetime 33) and B are born
	ASSERT_EQ(object.m_particles.size(), 2u);
	ASSERT_EQ(object.m_slotFlags.size(), 2u);
	EXPECT_EQ(object.m_slotFlags[0] & ~kBinsMask, ~kBinsMask); // every behaviour without rolls

	object.UpdateSimulation(66, 0); // A reaches its lifetime: moved, then freed
	// Empty bin bits mark a slot as free. The record is left in place, which is why the final
	// position of A can still be read below.
	EXPECT_EQ(object.m_slotFlags[0] & kBinsMask, 0u);
	EXPECT_NEAR(object.m_particles[0].m_pos[0], 1.0f, 1e-5f);
	EXPECT_EQ(emitter.m_deaths, 1);
	// The braces copy the field first: EXPECT_EQ binds its arguments by reference, and in a packed
	// 82-byte record the field may be unaligned.
	EXPECT_EQ(int32_t{object.m_particles[1].m_age}, 33);
	// 170 degrees and 30 a step wrap once to -160.
	EXPECT_NEAR(object.m_particles[1].m_angle, -160.0f, 1e-3f);

	object.UpdateSimulation(99, 0); // the next birth takes the free slot 0
	// Reuse keeps the array at two slots, and B stays in slot 1, since a living particle does not
	// change its index.
	ASSERT_EQ(object.m_particles.size(), 2u);
	EXPECT_EQ(int32_t{object.m_particles[0].m_birthTime}, 99);
	EXPECT_NE(object.m_slotFlags[0] & kBinsMask, 0u);

	object.UpdateSimulation(3000, 0); // B never dies of age
	EXPECT_NE(object.m_slotFlags[1] & kBinsMask, 0u);
	// The age is measured from the birth step at 33 to the current simulated time, however many
	// steps were run to get there.
	EXPECT_EQ(int32_t{object.m_particles[1].m_age}, object.m_simTime - 33);
	EXPECT_EQ(object.m_billboardCount, 2);
}

TEST(ParRenderObjTest, WhenTheLastParticleDiesBothArraysAreEmpty)
{
	for (bool stopEmitting : {false, true}) {
		SCOPED_TRACE(stopEmitting);
		ParDefFixture fixture;
		fixture.emitter->m_schedule = {3};
		// Born at 33, the three die at 66, 99 and 132. The longest-lived one holds slot 2, so both
		// arrays must keep all three entries until it is gone.
		fixture.emitter->m_lifetimes = {33, 66, 99};
		ParticleRenderObj object(nullptr, &fixture.Def(), 0);
		ParPlace(object);
		object.UpdateSimulation(0, 1);
		object.UpdateSimulation(33, 0);
		ASSERT_EQ(object.m_particles.size(), 3u);
		if (stopEmitting)
			object.StopEmitting();
		object.UpdateSimulation(99, 0); // the first two die, the last slot stays
		EXPECT_EQ(object.m_slotFlags.size(), 3u);
		object.UpdateSimulation(132, 0);
		EXPECT_TRUE(object.m_slotFlags.empty());
		EXPECT_TRUE(object.m_particles.empty());
		EXPECT_EQ(object.GetNumParticles(), 0u);
	}
}

TEST(ParRenderObjTest, BehaviourBitsFollowProbabilities)
{
	{
		ParDefFixture fixture(1000, 30, {100, 100});
		fixture.emitter->m_births = 4;
		ParticleRenderObj object(nullptr, &fixture.Def(), 0);
		ParPlace(object);
		EXPECT_FALSE(object.m_flags & ParticleRenderObj::kProbabilityRolls);
		object.UpdateSimulation(0, 1);
		// The asynchronous generator's seed is global state. If it is unchanged after the update,
		// no random number was drawn for the twelve births.
		const int64_t seed = MOR::AsyncGetSeed();
		object.UpdateSimulation(100, 0);
		EXPECT_EQ(MOR::AsyncGetSeed(), seed); // no draw
		ASSERT_FALSE(object.m_slotFlags.empty());
		// Without rolls all the behaviour bits are set, including those of indices at which the
		// definition has no behaviour.
		for (uint64_t word : object.m_slotFlags)
			EXPECT_EQ(word & ~kBinsMask, ~kBinsMask);
	}
	ParDefFixture fixture(1000, 30, {100, 0});
	fixture.emitter->m_births = 1;
	ParticleRenderObj object(nullptr, &fixture.Def(), 0);
	ParPlace(object);
	EXPECT_TRUE(object.m_flags & ParticleRenderObj::kProbabilityRolls);
	object.UpdateSimulation(0, 1);
	object.UpdateSimulation(1000, 0);
	ASSERT_FALSE(object.m_slotFlags.empty());
	// Bits 8, 9 and 10 belong to the emitter, the behaviour at 100 and the behaviour at 0. The
	// first two must be set and the third clear, while the shared bit 63 stays set although no
	// behaviour uses it here.
	for (uint64_t word : object.m_slotFlags) // probability 0 never selects
		EXPECT_EQ(word & (uint64_t(0x7) << 8 | uint64_t(1) << 63), uint64_t(0x3) << 8 | uint64_t(1) << 63);
}

TEST(ParRenderObjTest, VisibilityThinsWidensDecalsAndFreezes)
{
	ParDefFixture fixture;
	ParTestEmitter& emitter = *fixture.emitter;
	emitter.m_schedule = {1};
	emitter.m_settings.m_geometry = kGeometryDecal;
	emitter.m_settings.m_decalDepth = 4.0f;
	// The decal faces along x, so its depth of 4 widens the box by 2 on either side of x and
	// leaves y and z alone.
	emitter.m_direction = PackDirection(1, 0, 0);
	ParticleRenderObj object(nullptr, &fixture.Def(), 0);
	ParPlace(object);
	object.UpdateSimulation(0, 1);
	object.UpdateSimulation(33, 0);
	ASSERT_EQ(object.m_decalCount, 1);
	EXPECT_EQ(object.m_billboardCount, 0);
	EXPECT_EQ(object.m_visibleBits.at(0), 1);
	// Born at the origin this step: r = hypot(1, 1) / 2, x widened by 4 x 0.5.
	const float r = std::hypot(1.0f, 1.0f) * 0.5f;
	// The first three numbers of a group's box are its minimum and the next three its maximum.
	// With r = 0.707, x runs from -2.707 to 2.707 and y starts at -0.707.
	EXPECT_NEAR(object.m_groupBounds[0][0], -r - 2.0f, 1e-3f);
	EXPECT_NEAR(object.m_groupBounds[0][3], r + 2.0f, 1e-3f);
	EXPECT_NEAR(object.m_groupBounds[0][1], -r, 1e-3f);
	EXPECT_EQ(object.m_groupMaxSize[0], 1.0f);
	object.UpdateBounds();
	// The radius is half the box's diagonal: sqrt(2.707^2 + 2 x 0.707^2), about 2.89.
	EXPECT_NEAR(object.m_sphere[3], std::sqrt((r + 2) * (r + 2) + 2 * r * r), 1e-3f);

	// Frozen: nothing moves, counts and bounds stay.
	const int64_t simulate = BT::SimulateParticles.m_value;
	BT::SimulateParticles.m_value = 0;
	const int32_t simTime = object.m_simTime;
	// A frozen update still returns 1, the result of a normal update, even with the clock far
	// ahead.
	EXPECT_EQ(object.UpdateSimulation(5000, 0), 1);
	EXPECT_EQ(object.m_simTime, simTime);
	EXPECT_EQ(object.m_decalCount, 1);
	// The switch is global and has to be restored, or the tests that follow would run frozen.
	BT::SimulateParticles.m_value = simulate;

	// A stable camera distance centres the sphere on the object.
	object.m_groupBounds[0][0] = 1, object.m_groupBounds[0][3] = 3;
	object.m_flags |= ParticleSystemDef::kStableCamDistance;
	object.UpdateBounds();
	EXPECT_EQ(object.m_sphere[0], 0.0f);
	// The box now spans x from 1 to 3, so its centre lies 2 from the object and its half diagonal
	// is sqrt(1 + 2 r^2) = 1.414. With the sphere held at the object, the radius grows by that
	// distance to 3.414.
	EXPECT_NEAR(object.m_sphere[3], std::sqrt(1 + 2 * r * r) + 2.0f, 1e-3f);
}

TEST(ParRenderObjTest, ThinnedParticlesCountAsLiveButAreNotDrawn)
{
	BT::RenderEngine engine;
	engine.m_particleSpawnScale = 2048;
	// The global pointer refers to an engine on this stack frame, so it is set back to null before
	// the test returns.
	BT::g_RenderEngine.store(&engine);
	for (uint8_t flags : {uint8_t(0), kParticleImportant}) {
		SCOPED_TRACE(int(flags));
		ParDefFixture fixture;
		fixture.emitter->m_schedule = {2};
		// The low 12 bits are the rank. The higher bits are set as well, to show that they do not
		// count.
		fixture.emitter->m_random = 0xF000 | 3000; // rank 3000, above the threshold
		fixture.emitter->m_particleFlags = flags;
		ParticleRenderObj object(nullptr, &fixture.Def(), 0);
		ParPlace(object);
		object.UpdateSimulation(0, 1);
		// The count adds up over updates, so it is cleared right before the one being measured.
		engine.m_viewParticleCount = 0;
		object.UpdateSimulation(33, 0);
		EXPECT_EQ(engine.m_viewParticleCount.load(), 2);
		EXPECT_EQ(object.m_billboardCount, 2);
		// One visibility bit per particle: both bits for important particles, which are exempt
		// from thinning, and none for the others. The largest size likewise comes from drawn
		// particles alone.
		EXPECT_EQ(object.m_visibleBits.at(0), flags ? 3 : 0);
		EXPECT_EQ(object.m_groupMaxSize[0], flags ? 1.0f : 0.0f);
	}
	BT::g_RenderEngine.store(nullptr);
}

TEST(ParRenderObjTest, WorldSpaceParticlesAreBoundedInObjectSpace)
{
	ParDefFixture fixture;
	fixture.emitter->m_schedule = {1};
	fixture.emitter->m_particleFlags = kParticleWorldSpace;
	ParticleRenderObj object(nullptr, &fixture.Def(), 0);
	ParPlace(object);
	object.m_transform.m_translation = {10, 0, 0};
	object.m_transform.m_scale = 2;
	object.UpdateSimulation(0, 1);
	object.UpdateSimulation(33, 0);
	// Group 1 collects the world space particles and group 0 those in object space, which stays
	// empty here.
	ASSERT_EQ(object.m_groupMaxSize[1], 1.0f);
	EXPECT_EQ(object.m_groupMaxSize[0], 0.0f);
	object.UpdateBounds();
	// Born at the world origin: 10 m behind the object, halved by its scale.
	EXPECT_NEAR(object.m_sphere[0], -5.0f, 1e-4f);
	EXPECT_NEAR(object.m_sphere[1], 0.0f, 1e-4f);
	const float r = std::hypot(1.0f, 1.0f) * 0.5f * 0.5f;
	// The world origin maps to (0 - 10) / 2 = -5 in object space. The particle's radius is halved
	// by the same scale, so the box ends at about -4.65.
	EXPECT_NEAR(object.m_box[3], -5.0f + r, 1e-4f);
}

// Particles of both spaces mixed in runs of one to three: each space's box
// and largest size cover exactly its own particles.
TEST(ParRenderObjTest, MixedSpacesKeepABoxEach)
{
	ParDefFixture fixture;
	ParTestEmitter& emitter = *fixture.emitter;
	emitter.m_schedule = {9};
	emitter.m_flagCycle = {0, kParticleWorldSpace, kParticleWorldSpace, 0, 0, 0, kParticleWorldSpace, 0,
						   kParticleWorldSpace};
	emitter.m_speeds = {30, -60, 90, -15, 45, 120, -90, 0, 75};
	ParticleRenderObj object(nullptr, &fixture.Def(), 0);
	ParPlace(object);
	object.UpdateSimulation(0, 1);
	object.UpdateSimulation(33, 0);
	// The first step creates the nine particles and the second moves them by speed / 30. Object
	// space then holds x from -0.5 to 4 and world space from -3 to 3, so a particle put into the
	// wrong group would shift a box.
	object.UpdateSimulation(66, 0);
	ASSERT_EQ(object.m_particles.size(), 9u);
	const float r = std::hypot(1.0f, 1.0f) * 0.5f;
	for (int g = 0; g < 2; ++g) {
		float lo = INFINITY, hi = -INFINITY;
		for (const Particle& p : object.m_particles)
			if (((p.m_flags & kParticleWorldSpace) ? 1 : 0) == g) {
				const UnpackedVec3 pos(p.m_pos);
				lo = std::min(lo, pos.v[0] - r);
				hi = std::max(hi, pos.v[0] + r);
			}
		// The comparison is exact, so the simulation has to form its bounds from the same unpacked
		// position and the same r.
		EXPECT_EQ(object.m_groupBounds[g][0], lo) << g;
		EXPECT_EQ(object.m_groupBounds[g][3], hi) << g;
		EXPECT_NEAR(object.m_groupBounds[g][1], -r, 1e-6f) << g;
		EXPECT_EQ(object.m_groupMaxSize[g], 1.0f) << g;
	}
	// Nine visible particles fill the first byte and one bit of the second.
	EXPECT_EQ(object.m_visibleBits.at(0), 0xFF);
	EXPECT_EQ(object.m_visibleBits.at(1), 0x01);
}

// A system from a script object on a game object: the live count settles at
// the emission rate times the lifetime, and the sphere holds the particles.
class ParRenderObjObjectTest : public test::ObjectMapTest {
protected:
	// Makes an object with or without the custom data component, from which an instance takes its
	// parameters.
	VEX::GameObject* Object(bool customData = true)
	{
		return Unfiled(customData ? 1u << VEX::ComponentBit::CustomData : 0);
	}
};

TEST_F(ParRenderObjObjectTest, ObjectParametersImportanceAndChangedWords)
{
	ParDefFixture fixture(1000, 30, {100});
	fixture.Def().m_flags |= ParticleSystemDef::kDynamicParams;
	fixture.Def().m_instanceDataSize = ParticleSystemDef::kObjectParamsSize;

	VEX::GameObject* object = Object();
	VEX::ComponentCustomData* data = object->GetComponentCustomData();
	// The top bit of word 0 marks the system as important and the remaining bits give its start
	// time. That time, 1234, wins over the clock of 99 passed to the constructor.
	data->m_dwCustom[0] = 0x80000000u | 1234;
	data->m_dwCustom[1] = 77;
	{
		ParticleRenderObj instance(object, &fixture.Def(), 99);
		ParPlace(instance);
		EXPECT_TRUE(instance.m_flags & ParticleRenderObj::kImportant);
		EXPECT_EQ(instance.m_startTime, 1234);
		EXPECT_EQ(CustomWords(instance)[1], 77);

		data->m_dwCustom[1] = 78;
		// Bit n + 1 marks word n as changed; bit 0 means something else. Update must clear the
		// change marks.
		data->m_kinds |= 0x6; // words 0 and 1 changed
		EXPECT_EQ(instance.Update(2000, 1), 1);
		EXPECT_EQ(data->m_kinds & 0xFFFE, 0u);
		EXPECT_EQ(CustomWords(instance)[1], 78);
		auto& behavior = static_cast<ParTestBehavior&>(*fixture.Def().m_behaviors[1]);
		// Two changed words still lead to a single call, which hands over the whole set of words.
		EXPECT_EQ(behavior.m_paramCalls, 1);

		fixture.Def().m_flags |= ParticleSystemDef::kDirty;
		// A definition marked dirty makes the instance return 2, as a restart does. The mark stays
		// on the definition until it is cleared on the next line.
		EXPECT_EQ(instance.Update(2100, 0), 2);
		fixture.Def().m_flags &= ~ParticleSystemDef::kDirty;
	}
	// The frame's creation hook makes this kind, on the owner's clock.
	BT::RenderObj* made = BT::g_FrameFeatures.m_createParticleRenderObj(Object(false), &fixture.Def());
	ASSERT_NE(BT::AsParRenderObj(made), nullptr);
	EXPECT_EQ(made->GetKind(), BT::kParRenderObjKind);
	// The reference obtained from the creation hook belongs to the caller and is given back here.
	made->Release();

	ParticleRenderObj plain(Object(false), &fixture.Def(), 99);
	ParPlace(plain);
	// The definition asks for dynamic parameters, but the owner has no custom data to read them
	// from. The instance drops the flag and keeps the constructor's clock as its start time.
	EXPECT_FALSE(plain.m_flags & ParticleSystemDef::kDynamicParams);
	EXPECT_EQ(plain.m_startTime, 99);
}

// Behaviours see the main camera's view in row-vector form and objects its
// forward direction; UI objects and an unplaced camera see the identity and +z.
TEST_F(ParRenderObjObjectTest, BehavioursSeeTheMainView)
{
	BT::RenderEngine engine;
	BT::InitMainView(*(engine.m_mainView = std::make_unique<BT::TMainView>()));
	BT::TCamera& camera = engine.m_mainView->scene->camera;
	BT::g_RenderEngine.store(&engine);
	struct Case {
		const char* name;
		bool placed, ui;
		// The translation row is the eye measured along the view's axes and negated: right is x
		// and gives -1, up is z and gives -3, forward is y and gives -2.
		float row3[3], dir[3];
	};
	// Eye (1, 2, 3) looking along +y with +z up.
	const Case cases[] = {
		{"placed camera", true, false, {-1, -3, -2}, {0, 1, 0}},
		{"UI object", true, true, {0, 0, 0}, {0, 0, 1}},
		{"unplaced camera", false, false, {0, 0, 0}, {0, 0, 1}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		camera.m_transform = {{{1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {1, 2, 3}, 1.0f};
		// A NaN translation is what marks a camera as not yet placed.
		if (!c.placed)
			camera.m_transform.m_translation.x = std::nanf("");
		camera.UpdateMatrices();
		ParDefFixture fixture;
		ParticleRenderObj instance(Object(false), &fixture.Def(), 0);
		ParPlace(instance);
		instance.m_uiObject = c.ui;
		ASSERT_EQ(instance.Update(0, 1), 1);
		const Matrix4& view = fixture.emitter->m_view;
		for (int i = 0; i < 3; ++i) {
			EXPECT_NEAR(view[3][i], c.row3[i], 1e-5f) << i;
			EXPECT_NEAR(instance.m_viewDir[i], c.dir[i], 1e-6f) << i;
		}
		// Holds in each of the cases, because an identity matrix has the same corner. The view
		// direction has a fourth component of 0, as it is a direction and not a point.
		EXPECT_EQ(view[3][3], 1.0f);
		EXPECT_EQ(instance.m_viewDir[3], 0.0f);
		if (c.placed && !c.ui) {
			EXPECT_NEAR(view[1][2], 1.0f, 1e-6f); // world y is the view's forward (z)
		}
	}
	BT::g_RenderEngine.store(nullptr);
}

TEST_F(ParRenderObjObjectTest, AScriptSystemKeepsItsRateOfLiveParticlesInsideItsSphere)
{
	test::LuaState lua;
	test::ParticleHarness harness;
	VEX::RegisterLuaPoint(lua);
	ASSERT_EQ(lua.Run("Def = {} List = { { class = 'ParticleEmitter', bins = { 'A' }, enabled = true, "
					  "max_live_count = 1000, parts_per_sec = 3000, lifetime_min = 1000, lifetime_max = 1000, "
					  "size_min = 100, size_max = 100 } }"),
			  "");
	lua_getglobal(lua, "Def");
	lua_getglobal(lua, "List");
	// The definition table lies at -2 on the Lua stack and the behaviour list at -1, so the two
	// must be pushed in that order.
	harness.Build(lua, -2, -1);
	lua_pop(lua, 2);
	harness.def.m_speedUp = 1000;
	ASSERT_EQ(harness.def.m_emitters.size(), 1u);

	ParticleRenderObj instance(Object(false), &harness.def, 0);
	ParPlace(instance);
	for (int frame = 0; frame < 120; ++frame) {
		const int32_t now = frame * 33;
		// A result of 1 in each frame shows that the steady clock never causes a restart.
		ASSERT_EQ(instance.UpdateSimulation(now, frame == 0 ? 1 : 0), 1);
		instance.UpdateBounds();
		// The first two seconds are left out so that births and deaths are in balance. From then
		// on the live count must stay within 2 of 30.
		if (now < 2000)
			continue;
		const int32_t live = instance.m_billboardCount + instance.m_decalCount;
		EXPECT_NEAR(live, 30, 2) << now;
		for (size_t i = 0; i < instance.m_slotFlags.size(); ++i) {
			// A freed slot keeps its old record, and that stale position need not lie inside the
			// sphere.
			if (!(instance.m_slotFlags[i] & kBinsMask))
				continue;
			const Particle& p = instance.m_particles[i];
			// The object sits at the origin with scale 1, so particle positions and the sphere can
			// be compared directly.
			const float d = std::hypot(p.m_pos[0] - instance.m_sphere[0], p.m_pos[1] - instance.m_sphere[1],
									   p.m_pos[2] - instance.m_sphere[2]);
			EXPECT_LE(d, instance.m_sphere[3] + 1e-4f);
		}
	}
}

} // namespace
