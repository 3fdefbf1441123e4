// Displacers: where newborn particles start, from script tables through
// their births, with the generator's draws replayed where they matter.
#include "BT/particles/btParticleDisplacers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "BT/particles/btParticleCustomPath.h"
#include "BT/particles/btParticlePlacement.h"
#include "MOR/math/crRandom.h"
#include "MOR/streams/crBlock.h"
#include "tests/BT/particles/particleHarness.h"

namespace {

using namespace BT::Particles;
using test::ScriptParticleSystem;

// The particles are zeroed, so they start at the origin and whatever position they have after Born
// came from the displacer. `flags` picks their space: 0 is local, kParticleWorldSpace is world.
std::vector<Particle> NewbornParticles(size_t n, uint8_t flags = 0)
{
	std::vector<Particle> particles(n);
	for (Particle& p : particles)
		p.m_flags = flags;
	return particles;
}

// For a displacer without a position this distance from the origin is the radius it drew.
float DisplacerLength(const Particle& p)
{
	return std::sqrt(p.m_pos[0] * p.m_pos[0] + p.m_pos[1] * p.m_pos[1] + p.m_pos[2] * p.m_pos[2]);
}

// The generator's value after n draws from the seed.
int64_t DisplacerDraw(int64_t seed, int n)
{
	for (int i = 0; i < n; ++i)
		seed = MOR::AsyncRandStep(seed);
	return seed;
}

// Script lengths are in thousandths. The first table tests the repairs made on reading (radii in
// the wrong order, a negative radius, a zero normal), the second a radius bound to a parameter.
TEST(ParticleDisplacerTest, CircleReadsRadiiAndNormal)
{
	ScriptParticleSystem s("{ class = 'DisplacerCircle', bins = { 'A' }, inner_radius = 500, outer_radius = 200,"
						   "normal = point(0, 0, 0), secondary_radius = -100 },"
						   "{ class = 'DisplacerCircle', bins = { 'A' }, inner_radius = -300, outer_radius = 'P2',"
						   "normal = point(2000, 0, 0) }");
	const auto& swapped = s.Get<DisplacerCircle>(0);
	// 500 and 200 come back as 0.2 and 0.5: the smaller radius becomes the inner one.
	EXPECT_FLOAT_EQ(swapped.m_innerRadius.m_value, 0.2f);
	EXPECT_FLOAT_EQ(swapped.m_outerRadius.m_value, 0.5f);
	// The secondary radius of -100 is raised to 0, and the zero normal, which has no direction,
	// becomes +z.
	EXPECT_EQ(swapped.m_secondaryRadius.m_value, 0.0f);
	EXPECT_EQ(swapped.m_normal.m_value[2], 1.0f);
	// n = (0, 0, 1): U = (0, 1, 0), V = (-1, 0, 0).
	EXPECT_NEAR(swapped.m_axisU[1], 1.0f, 1e-6f);
	EXPECT_NEAR(swapped.m_axisV[0], -1.0f, 1e-6f);
	EXPECT_FALSE(swapped.UsesDynamicParams());

	const auto& bound = s.Get<DisplacerCircle>(1);
	// -300 is raised to 0. The outer radius has no value of its own yet, only the index of its
	// parameter.
	EXPECT_EQ(bound.m_innerRadius.m_value, 0.0f);
	EXPECT_EQ(bound.m_outerRadius.m_index, 2);
	EXPECT_TRUE(bound.UsesDynamicParams());
	// n = (1, 0, 0) takes (0, 1, 0) as its reference: the ring is upright.
	EXPECT_NEAR(bound.m_axisU[2], 1.0f, 1e-6f);

	std::vector<Particle> particles = NewbornParticles(64);
	s.Born(0, particles);
	// The normal is +z, so the ring lies in the xy plane and z must stay exactly 0; the lengths
	// get a small margin for float rounding.
	for (const Particle& p : particles) {
		EXPECT_EQ(+p.m_pos[2], 0.0f);
		EXPECT_GE(DisplacerLength(p), 0.2f - 1e-5f);
		EXPECT_LE(DisplacerLength(p), 0.5f + 1e-5f);
	}
}

TEST(ParticleDisplacerTest, RadiusDrawFollowsTheDistribution)
{
	// The generator is shared, so its seed is kept here and restored at the end of the test.
	const int64_t seed = MOR::AsyncGetSeed();
	// The exponent is distribution / 100. For t = 0.25 the laws give 0.5, 0.25 and 0.0625, which
	// over radii from 1 to 3 means 2.0, 1.5 and 1.125.
	const struct {
		int distribution;
		float (*law)(float);
	} cases[] = {
		{50, [](float t) { return std::sqrt(t); }},
		{100, [](float t) { return t; }},
		{200, [](float t) { return std::pow(t, 2.0f); }},
	};
	for (const auto& c : cases) {
		const std::string params = "inner_radius = 1000, outer_radius = 3000, distribution = " +
			std::to_string(c.distribution);
		ScriptParticleSystem s("{ class = 'DisplacerCircle', bins = { 'A' }, " + params +
							   " }, { class = 'DisplacerSphere', bins = { 'A' }, " + params + " }");
		for (size_t index : {0u, 1u}) {
			// One particle only: the replay below counts draws from the seed, and the radius of a
			// second particle would lie further along the sequence.
			std::vector<Particle> particles = NewbornParticles(1);
			// The seed is set right before the birth so that nothing else can draw in between and
			// shift the count.
			MOR::AsyncSetSeed(77);
			s.Born(index, particles);
			// The circle draws two directions first, the sphere three.
			const float t = UnitRandomOf(uint64_t(DisplacerDraw(77, index == 0 ? 3 : 4)));
			EXPECT_NEAR(DisplacerLength(particles[0]), 1.0f + 2.0f * c.law(t), 1e-4f)
				<< c.distribution << " class " << index;
		}
	}
	MOR::AsyncSetSeed(seed);
}

// These displacers draw nothing at random: each birth takes the next point, and a counter kept in
// the instance remembers where the walk stands. InitInstance therefore has to come before the
// first Born.
TEST(ParticleDisplacerTest, RegularDisplacersWalkTheirPoints)
{
	ScriptParticleSystem s("{ class = 'DisplacerCircleRegular', bins = { 'A' }, segments = 4, radius = 1000 },"
						   "{ class = 'DisplacerLineRegular', bins = { 'A' }, segments = 3, length = 2000,"
						   "direction = point(1000, 0, 0) },"
						   "{ class = 'DisplacerLineRegular', bins = { 'A' }, segments = 1, length = 2000,"
						   "direction = point(0, 3000, 0), position = point(0, 0, 500) },"
						   "{ class = 'DisplacerCircleRegular', bins = { 'A' }, radius = 1000 }");
	s.harness.InitInstance(s.instance);
	// Four segments put the points 90 degrees apart; the fifth birth wraps round to the first.
	const float circle[5][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 0}};
	for (int i = 0; i < 5; ++i) { // across steps: the counter lives in the instance
		std::vector<Particle> particles = NewbornParticles(1);
		s.Born(0, particles);
		EXPECT_NEAR(+particles[0].m_pos[0], circle[i][0], 1e-6f) << i;
		EXPECT_NEAR(+particles[0].m_pos[1], circle[i][1], 1e-6f) << i;
	}
	std::vector<Particle> line = NewbornParticles(4);
	s.Born(1, line);
	// Three points over a length of 2, centred on the position, lie at -1, 0 and 1. Starting at
	// point 1 gives 0, 1, then the wrap to -1, then 0 again.
	const float expected[4] = {0.0f, 1.0f, -1.0f, 0.0f}; // the counter starts at point 1
	for (int i = 0; i < 4; ++i)
		EXPECT_FLOAT_EQ(+line[size_t(i)].m_pos[0], expected[i]) << i;

	// With one segment both births land on the same point. The direction (0, 3, 0) is made unit
	// length first: 0 - 0.5 x 1 x 2 = -1, where the raw vector would give -3.
	std::vector<Particle> single = NewbornParticles(2);
	s.Born(2, single);
	for (const Particle& p : single) {
		EXPECT_FLOAT_EQ(+p.m_pos[1], -1.0f); // position - 0.5 x direction x length
		EXPECT_FLOAT_EQ(+p.m_pos[2], 0.5f);
	}
	std::vector<Particle> none = NewbornParticles(1); // no segments: does nothing
	s.Born(3, none);
	EXPECT_EQ(DisplacerLength(none[0]), 0.0f);
}

TEST(ParticleDisplacerTest, OffsetsCarryIntoTheOtherSpace)
{
	// A world-space circle of radius 1 around (1, 0, 0) seen by local
	// particles of an instance turned 90 degrees about z and scaled by 2:
	// the centre goes through world-to-local, the radius stays.
	ScriptParticleSystem s("{ class = 'DisplacerCircleRegular', bins = { 'A' }, segments = 4, radius = 1000,"
						   "world_space = true, position = point(1000, 0, 0) }");
	// The rows are the images of the axes: local x goes to (0, 2), and world x to (0, -0.5). The
	// two matrices are set by hand and must remain each other's inverse.
	s.harness.localToWorld[0][0] = 0.0f, s.harness.localToWorld[0][1] = 2.0f;
	s.harness.localToWorld[1][0] = -2.0f, s.harness.localToWorld[1][1] = 0.0f;
	s.harness.worldToLocal[0][0] = 0.0f, s.harness.worldToLocal[0][1] = -0.5f;
	s.harness.worldToLocal[1][0] = 0.5f, s.harness.worldToLocal[1][1] = 0.0f;
	// The object's scale of 3 differs on purpose from the matrices' 2, so the results show which
	// of them was applied. Only the world-space particle below takes the 3.
	s.instance.m_flags |= kInstanceScalesParticles;
	s.instance.m_transform.m_scale = 3.0f;
	s.harness.InitInstance(s.instance);
	std::vector<Particle> local = NewbornParticles(1);
	s.Born(0, local);
	EXPECT_NEAR(+local[0].m_pos[0], 1.0f, 1e-6f); // (0, -0.5) + (1, 0)
	EXPECT_NEAR(+local[0].m_pos[1], -0.5f, 1e-6f);
	// The same behaviour is born a second time, so the counter has moved on to the point (0, 1);
	// times 3 and moved by the centre (1, 0) that is (1, 3).
	std::vector<Particle> world = NewbornParticles(1, kParticleWorldSpace);
	s.Born(0, world); // the second point, radius times the object's scale
	EXPECT_NEAR(+world[0].m_pos[0], 1.0f, 1e-6f);
	EXPECT_NEAR(+world[0].m_pos[1], 3.0f, 1e-6f);
}

// The place in the rectangle is derived from m_random, so two particles with the same value must
// land on the same point.
TEST(ParticleDisplacerTest, RectAreaFollowsTheParticlesRandomValue)
{
	ScriptParticleSystem s("{ class = 'DisplacerRectArea', bins = { 'A' }, length_x = 2000, length_y = 4000 }");
	std::vector<Particle> particles = NewbornParticles(2);
	particles[0].m_random = particles[1].m_random = 0x34619221u ^ 0xFFFF0000u; // f = 0, e = 1
	// The seed is read to prove that the birth leaves the generator alone; there is nothing to
	// restore afterwards.
	const int64_t seed = MOR::AsyncGetSeed();
	s.Born(0, particles);
	EXPECT_EQ(MOR::AsyncGetSeed(), seed); // nothing drawn
	for (const Particle& p : particles) {
		EXPECT_FLOAT_EQ(+p.m_pos[0], 0.0f);
		// length_y = 4000 with e = 1 gives -4: the length reaches from the centre to the edge and
		// is not halved.
		EXPECT_FLOAT_EQ(+p.m_pos[1], -4.0f);
	}
}

// A sweeping displacer's parameter after each update, from its births: with
// u drawn as 0 the particle sits at the previous parameter, so the spread is
// seen through Random and a fixed seed instead.
TEST(ParticleDisplacerTest, LineSweepsBySpread)
{
	ScriptParticleSystem s("{ class = 'DisplacerLine', bins = { 'A' }, position2 = point(2000, 0, 0), speed = 15000,"
						   "spread = 'Cycle' },"
						   "{ class = 'DisplacerLine', bins = { 'A' }, position2 = point(2000, 0, 0), speed = 15000,"
						   "spread = 'Ping-pong' },"
						   "{ class = 'DisplacerLine', bins = { 'A' }, position2 = point(2000, 0, 0), speed = 15000,"
						   "spread = 'Random' }");
	s.harness.InitInstance(s.instance);
	// 15 m/s over a 2 m segment: 7.5 per second, 0.2475 per 33 ms step.
	const float v = 7.5f * 0.033f;
	const BT::Particles::Matrix4& m = s.harness.localToWorld;
	std::vector<float> cycle, pingPong;
	for (int update = 0; update < 6; ++update) {
		// All three matrices are the same, so the object stands still and the parameter moves by
		// the displacer's own speed.
		for (size_t i = 0; i < 3; ++i)
			s.Get(i).OnTransformChanged(s.instance, m, m, m, 5);
		cycle.push_back(InstanceState<SweepState>(s.instance, s.Get(0).m_stateOffset).m_param);
		pingPong.push_back(InstanceState<SweepState>(s.instance, s.Get(1).m_stateOffset).m_param);
		// Random keeps no sweep: its parameter stays at 0 through every update.
		EXPECT_EQ(InstanceState<SweepState>(s.instance, s.Get(2).m_stateOffset).m_param, 0.0f);
	}
	// Four steps reach 4v = 0.99, and the fifth would be 1.2375. Cycle restarts at exactly 0 and
	// Ping-pong stops at exactly 1, both dropping the overshoot; the sixth step then goes on from
	// there, forwards or back.
	const std::vector<float> expectedCycle = {v, 2 * v, 3 * v, 4 * v, 0.0f, v};
	const std::vector<float> expectedPingPong = {v, 2 * v, 3 * v, 4 * v, 1.0f, 1.0f - v};
	for (size_t i = 0; i < 6; ++i) {
		EXPECT_NEAR(cycle[i], expectedCycle[i], 1e-5f) << i;
		EXPECT_NEAR(pingPong[i], expectedPingPong[i], 1e-5f) << i;
	}
	// Newborn particles lie on the stretch swept in the last update.
	std::vector<Particle> particles = NewbornParticles(16);
	// The last ping-pong update went from 1 to 1 - v = 0.7525. On a segment 2 long that is x from
	// 1.505 to 2, the range checked below.
	s.Born(1, particles);
	for (const Particle& p : particles) {
		EXPECT_GE(+p.m_pos[0], 2.0f * (1.0f - v) - 1e-5f);
		EXPECT_LE(+p.m_pos[0], 2.0f + 1e-5f);
	}
}

TEST(ParticleDisplacerTest, RectWalksTheOutline)
{
	// The first rectangle is 2 by 1, so half its outline is 3 long. The second has both corners in
	// one place, leaving it no outline at all.
	ScriptParticleSystem s("{ class = 'DisplacerRect', bins = { 'A' }, position2 = point(2000, 1000, 0),"
						   "spread = 'Random' },"
						   "{ class = 'DisplacerRect', bins = { 'A' }, position1 = point(500, 500, 300),"
						   "position2 = point(500, 500, 300), spread = 'Random' }");
	s.harness.InitInstance(s.instance);
	// Replays the draw of t and checks the point the outline gives it: x
	// edges take two thirds of each half (f = 2/3).
	const int64_t seed = MOR::AsyncGetSeed();
	// Each seed yields one t from the first draw, so 39 seeds sample the outline at 39 known
	// places.
	for (int64_t start = 1; start < 40; ++start) {
		std::vector<Particle> particles = NewbornParticles(1);
		MOR::AsyncSetSeed(start);
		s.Born(0, particles);
		const float t = UnitRandomOf(uint64_t(DisplacerDraw(start, 1)));
		// t picks the half of the outline, and t2 stretches that half to 0..1. The walk runs (0,
		// 1) to (2, 1) to (2, 0) in the first half, then through (0, 0) back to (0, 1).
		const bool side = t > 0.5f;
		const float t2 = 2.0f * t - (side ? 1.0f : 0.0f);
		const bool xEdge = t2 <= 2.0f / 3.0f;
		// s2 runs from 0 to 1 over the last third of the half, the y edge. For t = 0.95, t2 = 0.9
		// and s2 = 0.7, so the point is (0, 0.7); for t = 0.25, t2 = 0.5 is still on the x edge,
		// at (1.5, 1).
		const float s2 = 3.0f * (t2 - 2.0f / 3.0f);
		const float x = xEdge ? (side ? 2.0f - 3.0f * t2 : 3.0f * t2) : (side ? 0.0f : 2.0f);
		const float y = xEdge ? (side ? 0.0f : 1.0f) : (side ? s2 : 1.0f - s2);
		EXPECT_NEAR(+particles[0].m_pos[0], x, 1e-4f) << t;
		EXPECT_NEAR(+particles[0].m_pos[1], y, 1e-4f) << t;
	}
	MOR::AsyncSetSeed(seed);
	// Coincident corners: the corner itself, never NaN.
	std::vector<Particle> particles = NewbornParticles(8);
	// Both edges are 0 long here, so the x edge's share of the half, x / (x + y), would be 0 / 0.
	s.Born(1, particles);
	for (const Particle& p : particles) {
		EXPECT_FLOAT_EQ(+p.m_pos[0], 0.5f);
		EXPECT_FLOAT_EQ(+p.m_pos[1], 0.5f);
		EXPECT_FLOAT_EQ(+p.m_pos[2], 0.3f);
	}
}

TEST(ParticleDisplacerTest, CustomPathReadsWholeRecords)
{
	// A record takes 32 bytes, so 70 bytes hold two of them and 6 left over, which the reader has
	// to drop.
	uint8_t bytes[70] = {};
	const int32_t values[2][3] = {{1000, -2000, 0}, {3000, 4000, 5000}};
	memcpy(bytes, values[0], 12);
	// The second record starts at byte 32; its third word is the length. The values come back as
	// the raw integers, not divided by 1000.
	memcpy(bytes + 32, values[1], 12);
	const std::vector<CustomPathRecord> records = ReadCustomPath(bytes, sizeof bytes);
	ASSERT_EQ(records.size(), 2u);
	EXPECT_EQ(records[0].y, -2000);
	EXPECT_EQ(records[1].length, 5000);
	// One byte short of a record yields an empty list, not a partly filled record.
	EXPECT_TRUE(ReadCustomPath(bytes, 31).empty());
	// Without an object that pins a pstr in the slot the word names nothing.
	test::FakeParticleInstance instance;
	instance.SetWords({0, 12345});
	EXPECT_TRUE(CopyCustomPath(instance, kCustomPathWord).empty());
}

TEST(ParticleDisplacerTest, RecordsRoundTrip)
{
	ScriptParticleSystem s(
		"{ class = 'DisplacerCircle', bins = { 'A' }, inner_radius = 100, outer_radius = 'P4', position = 'P1' },"
		"{ class = 'DisplacerCircleRegular', bins = { 'B' }, segments = 5, normal_rotation = 450 },"
		"{ class = 'DisplacerLineRegular', length = 3000, direction = point(0, 0, 5) },"
		"{ class = 'DisplacerRectArea', length_x = 'P2', length_y = 700 },"
		"{ class = 'DisplacerSphere', position = point(1, 2, 3), inner_radius = 10, distribution = 'P3' },"
		"{ class = 'DisplacerLine', position1 = point(1000, 0, 0), spread = 'Ping-pong', speed = 500 },"
		"{ class = 'DisplacerRect', position2 = point(0, 1000, 0), spread = 'Anything' },"
		"{ class = 'DisplacerPolyLine', emit_start = 2500, emit_end = 'P5' }");
	// The checks at the end of the test use fixed indices, so all eight tables must have made a
	// behaviour.
	ASSERT_EQ(s.harness.behaviors.size(), 8u);
	for (const auto& written : s.harness.behaviors) {
		// A behaviour is saved, loaded into a fresh one of the same class and saved again. Equal
		// bytes mean that loading restored everything saving writes, bound parameters included,
		// without comparing field by field.
		const std::string bytes = test::SavedBehavior(*written);
		std::unique_ptr<Behavior> loaded(CreateBehavior(written->GetClassName()));
		ASSERT_EQ(test::LoadBehavior(*loaded, bytes), nullptr) << written->GetClassName();
		EXPECT_EQ(test::SavedBehavior(*loaded), bytes) << written->GetClassName();
		// Any shortened record, the empty one included, must make the load return an error instead
		// of nullptr. Each cut gets a new object, so no values are left from an earlier attempt.
		for (size_t cut = 0; cut < bytes.size(); cut += 5) {
			std::unique_ptr<Behavior> partial(CreateBehavior(written->GetClassName()));
			EXPECT_NE(test::LoadBehavior(*partial, bytes.substr(0, cut)), nullptr) << written->GetClassName() << cut;
		}
	}
	EXPECT_FLOAT_EQ(s.Get<DisplacerLine>(5).m_speed, 0.5f);
	// (0, 0, 5) is only 0.005 long, yet it is read as a unit vector, so z is 1.
	EXPECT_FLOAT_EQ(s.Get<DisplacerLineRegular>(2).m_direction.m_value[2], 1.0f);
}

} // namespace
