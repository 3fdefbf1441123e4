// Spot transforms and step motion of animated states, with render data made
// of an in-memory skeleton and a clip that moves one bone.
#include <gtest/gtest.h>

#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "tests/VEX/entities/entityRenderTestSupport.h"
#include "testSupport.h"

namespace {

using VEX::Entity;
using VEX::EntityTables;
using VEX::GetEntityTables;

// Swaps the shared spot tables for small known ones and builds one entity with the states idle and
// wave. Tests ask for a state, time and spot either through Calc, the direct computation, or
// through Cached, which goes by way of the records in m_spotTransformCache. The tables outlive
// each test, so TearDown has to put back what SetUp saved.
class EntitySpotsTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		MOR::CreateObjectPool();
		EntityTables& t = GetEntityTables();
		// Copies taken before the tables are overwritten. The cache is not emptied, so tests look
		// at its last records or compare sizes instead of expecting it to start at zero.
		m_saved = {t.m_spotOffsets, t.m_spotAxes, t.m_spotMatrices, t.m_bones, t.m_spotTransformCache};
		t.m_spotOffsets = {{0, 0, 0}, {300, -20, 40}, {40000, -100, 5}};
		t.m_spotAxes = {{0, 0, 4096}, {4096, 0, 0}};
		MOR::Matrix4 raised = MOR::Matrix4::Identity();
		raised.m[2][3] = 0.05f;
		t.m_spotMatrices = {MOR::Matrix4::Identity(), raised};
		t.m_bones = {MOR::StrID(), MOR::StrID("hand")};

		entity = new Entity;
		entity->m_name = MOR::StrID("SpotTestEntity");
		entity->m_states.resize(2);
		entity->m_states[0].m_name = MOR::StrID("idle");
		entity->m_states[1].m_name = MOR::StrID("wave");
		for (Entity::State& s : entity->m_states)
			s.m_duration = 1000;
		entity->m_numOwnStates = 2;
		entity->m_stateMapSize = 2;
		// Entries are one-based: 1 leads to m_states[0] and 2 to m_states[1].
		entity->m_stateMap = {1, 2};
		// 0 fixed, 1 on the hand, 2 fixed far out, 3 absent.
		entity->m_spots.resize(4);
		auto spot = [&](int i, uint16_t offset, int32_t axis, uint16_t angle, uint16_t bone, uint32_t matrix) {
			Entity::Attach& a = entity->m_spots[i];
			a.m_name = 1;
			a.m_offset = offset, a.m_axis = axis, a.m_angle = angle, a.m_bone = bone;
			// The matrix index sits above the low ten bits, which hold 100 here: matrix 1 packs to
			// 1 << 10 | 100 = 1124.
			a.m_scaleMatrix = matrix << 10 | 100;
		};
		spot(0, 1, 1, 90, 0, 0);
		spot(1, 0, 0, 0, 1, 1);
		spot(2, 2, 0, 0, 0, 0);
	}
	void TearDown() override
	{
		delete entity;
		EntityTables& t = GetEntityTables();
		t.m_spotOffsets = m_saved.offsets;
		t.m_spotAxes = m_saved.axes;
		t.m_spotMatrices = m_saved.matrices;
		t.m_bones = m_saved.bones;
		t.m_spotTransformCache = m_saved.cache;
	}

	// Gives state 1 render data with the skeleton and a clip.
	BT::StateRenderData& Animate(const char* clip = "spotTest/wave.clip")
	{
		return test::Animate(entity->m_states[1], clip);
	}

	struct Transform {
		MOR::Point pos, axis;
		int32_t angle = -1;
	};
	Transform Calc(int32_t state, int32_t time, int32_t spot)
	{
		Transform r;
		EXPECT_TRUE(entity->CalcSpotTransforms(state, time, &spot, 1, &r.pos, &r.axis, &r.angle));
		return r;
	}
	Transform Cached(int32_t state, int32_t time, int32_t spot, const Entity* from = nullptr)
	{
		Transform r;
		EXPECT_TRUE((from ? from : entity)->GetSpotTransformCached(state, time, spot, &r.pos, &r.axis, &r.angle));
		return r;
	}

	Entity* entity = nullptr;

private:
	// Filled by position from the braced list in SetUp, so the order must match. Offsets and axes
	// share a type, and swapping them would still compile.
	struct {
		std::vector<MOR::Point> offsets, axes;
		std::vector<MOR::Matrix4> matrices;
		std::vector<MOR::StrID> bones;
		std::vector<VEX::SpotTransformCache> cache;
	} m_saved;
};

TEST(MeshResourceIdentity, TheMeshTypeIsNamedAndReadsOnlyMeshFiles)
{
	EXPECT_EQ(BT::g_MeshResourceTypeId, MOR::StrID("MeshResource"));
	EXPECT_EQ(BT::g_MeshResourceExtensions, std::vector<int32_t>{11});
}

TEST_F(EntitySpotsTest, WithoutASkeletonSpotsAreFixed)
{
	Animate().m_lods.clear(); // a clip but no skeleton
	// Two fixed spots, the absent one, and an index past the end of the list.
	const int32_t spots[] = {0, 2, 3, 99};
	MOR::Point pos[4], axes[4];
	int32_t angles[4];
	// State 0 has no render data, state 1 has a clip only, and state 7 does not exist; all three
	// must give the same answers.
	for (int32_t state : {0, 1, 7}) {
		ASSERT_TRUE(entity->CalcSpotTransforms(state, 500, spots, 4, pos, axes, angles));
		EXPECT_EQ(pos[0], (MOR::Point{300, -20, 40}));
		EXPECT_EQ(axes[0], (MOR::Point{4096, 0, 0}));
		EXPECT_EQ(angles[0], 90);
		EXPECT_EQ(pos[1], (MOR::Point{40000, -100, 5}));
		for (int missing : {2, 3}) {
			EXPECT_EQ(pos[missing], (MOR::Point{0, 0, 0}));
			EXPECT_EQ(axes[missing], (MOR::Point{0, 0, 4096}));
			EXPECT_EQ(angles[missing], 0);
		}
	}
	// Outputs the caller does not want may be null, but the list of spots may not.
	EXPECT_TRUE(entity->CalcSpotTransforms(0, 0, spots, 1, nullptr, nullptr, angles));
	EXPECT_FALSE(entity->CalcSpotTransforms(0, 0, nullptr, 1, pos, axes, angles));
}

// The clip moves the hand one unit per millisecond along +x and -y. The height 1050 is 1000 from
// the bone plus 50 from the matrix raised by 0.05. In a state with a skeleton, a spot without a
// bone answers the origin and not its own offset.
TEST_F(EntitySpotsTest, SpotsOnBonesFollowTheAnimation)
{
	Animate();
	struct Case {
		int32_t time;
		MOR::Point pos;
		int32_t angle;
	} cases[] = {
		{0, {0, 0, 1050}, 0},
		{500, {500, -499, 1050}, 2700},
		{1000, {1000, -999, 1050}, 5400},
	};
	for (const Case& c : cases) {
		const Transform r = Calc(1, c.time, 1);
		EXPECT_EQ(r.pos, c.pos) << c.time;
		EXPECT_EQ(r.axis, (MOR::Point{0, 0, 4096})) << c.time;
		EXPECT_NEAR(r.angle, c.angle, 1) << c.time;
	}
	// Fixed spots of the animated state, and a bone the skeleton lacks.
	EXPECT_EQ(Calc(1, 500, 0).pos, (MOR::Point{0, 0, 0}));
	// With no such bone only the spot's matrix is left, hence 50 in place of 1050.
	GetEntityTables().m_bones[1] = MOR::StrID("tail");
	EXPECT_EQ(Calc(1, 500, 1).pos, (MOR::Point{0, 0, 50}));
}

TEST_F(EntitySpotsTest, TheCacheInterpolatesBetweenTheStartAndTheEnd)
{
	Animate();
	// The end is now sampled at 500 ms, where the hand is at {500, -499, 1050}. At 125 ms y is
	// (-499 * 125 + 250) / 500 = -124.25, cut to -124; at 500 ms it is -498.5, cut to -498.
	entity->m_states[1].m_speed = 2000; // the state lasts 500 ms
	struct Case {
		int32_t time;
		MOR::Point pos;
	} cases[] = {
		{0, {0, 0, 1050}},
		{125, {125, -124, 1050}}, // (d * t + duration / 2) / duration per component
		{500, {500, -498, 1050}}, // the rounding term works towards +
		{900, {500, -498, 1050}}, // held at the end
	};
	for (const Case& c : cases)
		EXPECT_EQ(Cached(1, c.time, 1).pos, c.pos) << c.time;
	const std::vector<VEX::SpotTransformCache>& cache = GetEntityTables().m_spotTransformCache;
	// This reference holds only while nothing is appended to the cache. The later call for 250 ms
	// must therefore find this same record, which the size check at the end confirms.
	const VEX::SpotTransformCache& record = cache.back();
	EXPECT_EQ(record.m_duration, 500);
	EXPECT_EQ(record.m_posDelta[1], -499);
	// Zero means that the values fit 16 bits and are stored unscaled.
	EXPECT_EQ(record.m_scale, 0);
	EXPECT_NEAR(Cached(1, 250, 1).angle, 1350, 1);
	EXPECT_EQ(cache.size(), size_t(&record - cache.data()) + 1) << "one record per (state, spot)";
}

TEST_F(EntitySpotsTest, SpotsThatMoveAtMostAUnitAreCachedConstant)
{
	std::vector<VEX::SpotTransformCache>& cache = GetEntityTables().m_spotTransformCache;
	const size_t before = cache.size();
	for (int32_t time : {0, 400, 1000}) {
		const Transform r = Cached(0, time, 0);
		EXPECT_EQ(r.pos, (MOR::Point{300, -20, 40}));
		EXPECT_EQ(r.axis, (MOR::Point{4096, 0, 0}));
		EXPECT_EQ(r.angle, 90);
	}
	ASSERT_EQ(cache.size(), before + 1);
	// A duration of zero marks a constant record: the start is returned whatever the time.
	EXPECT_EQ(cache.back().m_duration, 0);

	// The hand ends one unit from where it starts: the start answers.
	Animate("spotTest/creeping.clip");
	EXPECT_EQ(Calc(1, 1000, 1).pos, (MOR::Point{1, 0, 1050}));
	// The direct computation gives x = 1 at the end, while the cache keeps answering 0, so the two
	// may differ by a unit.
	for (int32_t time : {0, 1000})
		EXPECT_EQ(Cached(1, time, 1).pos, (MOR::Point{0, 0, 1050})) << time;
	EXPECT_EQ(cache.back().m_duration, 0);
}

TEST_F(EntitySpotsTest, FarSpotsAreStoredScaledAndRestoredWithinRounding)
{
	const Transform r = Cached(0, 0, 2);
	// Read in full before the next Cached call, which appends a record and may move the vector's
	// storage.
	const VEX::SpotTransformCache& record = GetEntityTables().m_spotTransformCache.back();
	// This is 5000. Dividing back, 40000 * 4096 / 5000 would be 32768, one more than a signed
	// 16-bit value holds, so the record keeps 32767 and restores about 39999.
	EXPECT_EQ(record.m_scale, 40000 * 4096 / 32767);
	EXPECT_EQ(record.m_pos[0], 32767);
	EXPECT_NEAR(r.pos.x, 40000, 3);
	EXPECT_NEAR(r.pos.y, -100, 1);
	EXPECT_NEAR(r.pos.z, 5, 1);

	// Beyond what the 16-bit scale restores, the farthest it reaches; a
	// start without height keeps none.
	GetEntityTables().m_spotOffsets[2] = {600000, -600000, MOR::nInvalidZ};
	// State 1 is asked because state 0 already has a record for this spot, made from the old
	// offset.
	const Transform far = Cached(1, 0, 2);
	// 600000 would need a scale of 75002, so the scale stops at 65535 and the reach at 32767 *
	// 65535 / 4096 = 524264.
	EXPECT_EQ(GetEntityTables().m_spotTransformCache.back().m_scale, 0xFFFF);
	EXPECT_NEAR(far.pos.x, 32767 * 0xFFFF / 4096, 16);
	EXPECT_NEAR(far.pos.y, -32767 * 0xFFFF / 4096, 16);
	EXPECT_EQ(far.pos.z, MOR::nInvalidZ);
}

TEST_F(EntitySpotsTest, AStateThatDoesNotAdvanceHoldsItsStart)
{
	Animate();
	// No playing time can be derived from a speed of zero, so the state is cached as a constant.
	entity->m_states[1].m_speed = 0;
	EXPECT_EQ(Cached(1, 700, 1).pos, (MOR::Point{0, 0, 1050}));
	EXPECT_EQ(GetEntityTables().m_spotTransformCache.back().m_duration, 0);
}

TEST_F(EntitySpotsTest, LongStatesAreLoggedOncePerStateAndSpot)
{
	Animate();
	entity->m_states[1].m_duration = 70000;
	test::LogCapture log;
	const bool enabled = MOR::LogEntity.m_enabled;
	MOR::LogEntity.m_enabled = true;
	// The first call makes the record and logs, the second finds the record and stays silent, and
	// the third logs again for another spot, even though that spot is fixed.
	Cached(1, 0, 1);
	Cached(1, 30000, 1);
	Cached(1, 0, 0);
	MOR::LogEntity.m_enabled = enabled;
	const std::string line = "SpotTestEntity.wave duration is too long: 70000\n";
	EXPECT_EQ(log.TakeLines(), line + line);
	const std::vector<VEX::SpotTransformCache>& cache = GetEntityTables().m_spotTransformCache;
	// Spot 0 was cached last, so the record of spot 1 is the one before it. Its 70000 ms are held
	// at 65535, the most that 16 bits can store.
	EXPECT_EQ(cache[cache.size() - 2].m_duration, 0xFFFF);
}

TEST_F(EntitySpotsTest, InheritedSpotsAreCachedOnTheirOwner)
{
	Entity child; // not in the pool: only its spot cache is used
	child.m_name = MOR::StrID("SpotTestChild");
	child.m_parents[0].m_entity = entity;
	// An inherited index is (slot + 1) * step + the spot's index in the parent, so one step plus 0
	// is spot 0 of the parent in slot 0.
	EXPECT_EQ(Cached(0, 0, VEX::kInheritedIndexStep + 0, &child).pos, (MOR::Point{300, -20, 40}));
	EXPECT_EQ(child.m_spotCache.Size(), 0u);
	EXPECT_EQ(entity->m_spotCache.Size(), 1u);

	const Transform untouched{{1, 2, 3}, {4, 5, 6}, 7};
	// A negative index, a spot the child does not have itself, and two slots without a parent. A
	// failed call must leave the outputs as they were.
	for (int32_t spot : {-1, 4, 2 * VEX::kInheritedIndexStep, 4 * VEX::kInheritedIndexStep}) {
		Transform r = untouched;
		EXPECT_FALSE(child.GetSpotTransformCached(0, 0, spot, &r.pos, &r.axis, &r.angle)) << spot;
		EXPECT_EQ(r.pos, untouched.pos);
		EXPECT_EQ(r.angle, 7);
	}
}

TEST_F(EntitySpotsTest, AnimatedStatesStepByTheirRootMotion)
{
	Entity::State& wave = entity->m_states[1];
	wave.m_compensation = 2;
	// Looping lets a step run past the clip's end: 2500 ms of a 1000 ms clip are two and a half
	// passes, giving 2500 units.
	wave.m_looping = 1;
	Animate();
	EXPECT_EQ(entity->CalcStepVector(1, 0, 250, 500, 100, false), (MOR::Point{500, -500, 0}));
	EXPECT_EQ(entity->CalcStepVector(1, 0, 0, 2500, 100, false), (MOR::Point{2500, -2500, 0}));
	EXPECT_EQ(entity->CalcStepVector(1, 0, 0, 500, 200, false), (MOR::Point{1000, -1000, 0}));

	// A curved motion: a quarter of the distance is covered at half time.
	Animate("spotTest/curved.clip");
	int32_t distance = 250;
	EXPECT_NEAR(entity->CalcStepTime(1, 0, distance, 100), 500, 10);
	wave.m_looping = 0;
	// Without looping only 500 ms remain from time 500, and they cover 1000 - 250 = 750 units. The
	// distance is passed by reference and comes back as what was really covered.
	distance = 5000;
	EXPECT_EQ(entity->CalcStepTime(1, 500, distance, 100), 500);
	EXPECT_EQ(distance, 750);

	// Without a clip there is no motion.
	wave.m_renderData.Reset();
	distance = 100;
	EXPECT_EQ(entity->CalcStepTime(1, 0, distance, 100), 0);
	EXPECT_EQ(distance, 0);
}

} // namespace
