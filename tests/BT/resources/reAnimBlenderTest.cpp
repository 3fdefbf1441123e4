/*
 * Drives the blender, the animation clock and the clip sampler through stub sources and a small
 * synthetic clip, comparing results with values worked out by hand. The blend tests add weighted
 * entries to one blender, sample a bone and check the mix of translation, scale and rotation.
 * Per-bone mask weights come from a process-wide resolver, which the fixture replaces for the
 * length of each of its tests. The sampler test ties the pieces together: Update moves the owner's
 * clock, and SampleBone then reads the clip at that time.
 */
#include "BT/resources/reAnimBlender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "BT/resources/reAnimDecoder.h"
#include "tests/BT/resources/animClipTestSupport.h"

namespace {

// A node that answers one fixed transform for every bone and notes updates.
struct BlendTestNode : BT::BTAnimSource {
	// Translation becomes t, 2t, 3t, so a mix-up between axes shows in the results; scale is s on
	// all three.
	BlendTestNode(float t, float q[4], float s)
	{
		for (int c = 0; c < 3; ++c)
			pose.m_translation[c] = t * float(c + 1), pose.m_scale[c] = s;
		for (int c = 0; c < 4; ++c)
			pose.m_rotation[c] = q[c];
	}
	void Prepare() override { ++prepared; }
	void Update(uint32_t timeMs, float delta) override { updates.push_back({float(timeMs), delta}); }
	// Clears the dirty flag after the copy, so the 1 that SampleBlendTest expects has to be set by
	// the blender and cannot leak through from a source.
	BT::TBoneTransform& SampleBone(BT::TBoneTransform& out, uint32_t) override
	{
		++samples;
		out = pose;
		out.m_matrixDirty = 0;
		return out;
	}
	BT::TBoneTransform pose;
	int prepared = 0, samples = 0;
	std::vector<std::pair<float, float>> updates;
};

// 0.36 + 0.64 = 1, so these are unit quaternions. kBlendTurnZNegated flips every sign of
// kBlendTurnZ and therefore stands for the same rotation.
float kBlendTurnZ[4] = {0, 0, 0.6f, 0.8f};
float kBlendTurnX[4] = {0.6f, 0, 0, 0.8f};
float kBlendTurnZNegated[4] = {0, 0, -0.6f, -0.8f};

// Mask handle 7: bone 0 weighs 0.25, bone 1 0; the table ends there.
BT::AnimMaskTable BlendTestMasks(uint32_t mask)
{
	// Static so that the array outlives the call that hands it out.
	static const BT::AnimMaskBone bones[] = {{0, 0.25f}, {0, 0}};
	return mask == 7 ? BT::AnimMaskTable{bones, 2} : BT::AnimMaskTable{};
}

// A failed ASSERT leaves just this helper, not the test that called it, so the test still runs on
// without the entry.
void AddBlendTestEntry(BT::BTAnimBlender& blender, BT::BTAnimSource& node, float weight,
					   uint8_t flags = BT::kBlendAllParts, uint32_t mask = 0)
{
	BT::BlendEntry* entry = blender.AddEntry(&node);
	ASSERT_NE(entry, nullptr);
	entry->m_weight = weight;
	entry->m_flags = flags;
	entry->m_mask = mask;
}

// Fills the output with stale values first: a blender that left the bone untouched would give back
// 42 and a flag of 0.
BT::TBoneTransform SampleBlendTest(BT::BTAnimBlender& blender, uint32_t bone)
{
	BT::TBoneTransform out;
	out.m_translation[0] = 42;
	out.m_matrixDirty = 0;
	blender.SampleBone(out, bone);
	EXPECT_EQ(out.m_matrixDirty, 1);
	return out;
}

// Keeps the resolver that SetAnimMaskResolver returns and puts it back afterwards, since the
// setting is global and would otherwise reach tests outside this fixture.
struct AnimBlend : ::testing::Test {
	void SetUp() override { m_engineMasks = BT::SetAnimMaskResolver(BlendTestMasks); }
	void TearDown() override { BT::SetAnimMaskResolver(m_engineMasks); }
	void Add(BT::BTAnimSource& node, float weight, uint8_t flags = BT::kBlendAllParts, uint32_t mask = 0)
	{
		AddBlendTestEntry(blender, node, weight, flags, mask);
	}
	BT::TBoneTransform Sample(uint32_t bone = 0) { return SampleBlendTest(blender, bone); }
	BT::AnimMaskResolver m_engineMasks = nullptr;
	BT::BTAnimBlender blender;
	// Sampled alone, a gives translation (1, 2, 3) and scale 2, b gives (4, 8, 12) and scale 5.
	BlendTestNode a{1, kBlendTurnZ, 2}, b{4, kBlendTurnX, 5};
};

void ExpectBlendIdentity(const BT::TBoneTransform& out)
{
	const BT::TBoneTransform identity;
	for (int c = 0; c < 3; ++c) {
		EXPECT_EQ(out.m_translation[c], 0);
		EXPECT_EQ(out.m_scale[c], 1);
	}
	for (int c = 0; c < 4; ++c)
		EXPECT_EQ(out.m_rotation[c], identity.m_rotation[c]);
}

TEST_F(AnimBlend, NothingAcceptedGivesTheIdentity)
{
	ExpectBlendIdentity(Sample());
	Add(a, 0);
	Add(b, 0.5f, BT::kBlendAllParts, 7); // mask 0 on bone 1
	ExpectBlendIdentity(Sample(1));
	// Entries whose weight comes to 0 are rejected before their source is sampled, not multiplied
	// by 0 afterwards.
	EXPECT_EQ(a.samples + b.samples, 0);
}

// With a at weight 0, b is the sole accepted entry. Its translation and scale come through
// although its flags name rotation alone, and the exact comparisons leave no room for scaling by
// 0.3 and back.
TEST_F(AnimBlend, OneEntryIsTakenWholeWhateverItsFlags)
{
	Add(a, 0);
	Add(b, 0.3f, BT::kBlendRotation);
	const BT::TBoneTransform out = Sample();
	for (int c = 0; c < 3; ++c) {
		EXPECT_EQ(out.m_translation[c], b.pose.m_translation[c]);
		EXPECT_EQ(out.m_scale[c], 5);
	}
	for (int c = 0; c < 4; ++c)
		EXPECT_EQ(out.m_rotation[c], kBlendTurnX[c]);
}

// Weights 0.3 and 0.6 count as 1/3 and 2/3: x is (1 + 2 x 4) / 3 = 3 and scale is (2 + 10) / 3 =
// 4.
TEST_F(AnimBlend, LaterEntriesAddTheirPartsAtTheirRelativeWeight)
{
	Add(a, 0.3f);
	Add(b, 0.6f);
	BT::TBoneTransform out = Sample();
	for (int c = 0; c < 3; ++c) {
		EXPECT_FLOAT_EQ(out.m_translation[c], (a.pose.m_translation[c] + 2 * b.pose.m_translation[c]) / 3);
		EXPECT_FLOAT_EQ(out.m_scale[c], (2 + 2 * 5) / 3.0f);
	}
	float len2 = 0;
	for (int c = 0; c < 4; ++c)
		len2 += out.m_rotation[c] * out.m_rotation[c];
	EXPECT_NEAR(len2, 1, 1e-6f);

	// A rotation-only entry leaves translation and scale, sums included.
	BlendTestNode turn{100, kBlendTurnZ, 100};
	// If 0.9 entered the translation sum, x would jump from 3 to (0.3 + 2.4 + 90) / 1.8 = 51.5.
	Add(turn, 0.9f, BT::kBlendRotation);
	const BT::TBoneTransform withTurn = Sample();
	for (int c = 0; c < 3; ++c) {
		EXPECT_FLOAT_EQ(withTurn.m_translation[c], out.m_translation[c]);
		EXPECT_FLOAT_EQ(withTurn.m_scale[c], out.m_scale[c]);
	}
	EXPECT_GT(withTurn.m_rotation[2], out.m_rotation[2]);
}

// Adding the two quaternions as they stand would cancel to zero and leave nothing to normalise, so
// the blend has to bring them to one sign first.
TEST_F(AnimBlend, OppositeSignsOfOneRotationBlendAsTheSame)
{
	BlendTestNode same{1, kBlendTurnZ, 1}, negated{1, kBlendTurnZNegated, 1};
	Add(a, 0.5f);
	Add(negated, 0.5f);
	const BT::TBoneTransform out = Sample();
	for (int c = 0; c < 4; ++c)
		EXPECT_NEAR(out.m_rotation[c], kBlendTurnZ[c], 1e-6f) << c;
}

// The mask value multiplies b's weight: 0.25 on bone 0, or 1 - 0.25 = 0.75 when inverted. The
// first case gives x = (1 + 0.25 x 4) / 1.25 = 1.6.
TEST_F(AnimBlend, MasksWeighEachBone)
{
	struct Case {
		uint8_t flags;
		uint32_t bone;
		float weightOfB; // relative to a's 1
	};
	const Case cases[] = {
		{BT::kBlendAllParts, 0, 0.25f},
		{BT::kBlendAllParts | BT::kBlendInvertMask, 0, 0.75f},
		{BT::kBlendAllParts | BT::kBlendIgnoreMask, 0, 1},
		{BT::kBlendAllParts | BT::kBlendInvertMask, 1, 1},
		{BT::kBlendAllParts, 5, 0}, // beyond the table
	};
	for (const Case& c : cases) {
		// A new blender for each case, because entries accumulate and would mix one case into the
		// next.
		BT::BTAnimBlender masked;
		AddBlendTestEntry(masked, a, 1);
		AddBlendTestEntry(masked, b, 1, c.flags, 7);
		const BT::TBoneTransform out = SampleBlendTest(masked, c.bone);
		const float expected = (a.pose.m_translation[0] + c.weightOfB * b.pose.m_translation[0]) / (1 + c.weightOfB);
		EXPECT_FLOAT_EQ(out.m_translation[0], expected) << int(c.flags) << " bone " << c.bone;
	}
	// A handle that names no mask leaves the weight alone.
	AddBlendTestEntry(blender, a, 1);
	// The resolver answers 99 with an empty table, which counts as weight 1, unlike a bone beyond
	// the end of a real table, which counts as 0. Here x is (1 + 4) / 2 = 2.5.
	AddBlendTestEntry(blender, b, 1, BT::kBlendAllParts, 99);
	EXPECT_FLOAT_EQ(Sample().m_translation[0], (a.pose.m_translation[0] + b.pose.m_translation[0]) / 2);
}

// The delta is scaled by the entry's weight: 2 x 0.5 = 1 for a and 0 for b, which is still
// updated. The second call, with delta 0, reaches neither source.
TEST_F(AnimBlend, UpdatesAndPreparesReachEveryEntryAtItsWeight)
{
	Add(a, 0.5f);
	Add(b, 0);
	blender.Prepare();
	blender.Update(120, 2);
	blender.Update(130, 0);
	EXPECT_EQ(a.prepared + b.prepared, 2);
	EXPECT_EQ(a.updates, (std::vector<std::pair<float, float>>{{120, 1}}));
	EXPECT_EQ(b.updates, (std::vector<std::pair<float, float>>{{120, 0}}));
	// Five entries at most.
	for (int i = 0; i < 3; ++i)
		EXPECT_NE(blender.AddEntry(&a), nullptr);
	// Two entries from above and three more fill the blender, so the sixth is refused with null.
	// The same source may fill several entries.
	EXPECT_EQ(blender.AddEntry(&a), nullptr);
	EXPECT_EQ(blender.GetEntryCount(), 5u);
}

// Phase is the start phase plus elapsed time x speed / 1000, then looped or clamped to the
// duration. Starting at 200, 2000 ms at speed 500 give 1200, which loops to 200 or clamps to 1000.
// Time before the start counts as negative, -400 looping to 600, while the largest uint32_t is a
// real late time: 4294967295 mod 1000 = 295.
TEST(AnimClock, PhasesLoopOrClamp)
{
	struct Case {
		int32_t duration, startPhase, speed;
		uint32_t startTime;
		uint8_t clamp;
		uint32_t time;
		int32_t phase;
	};
	const Case cases[] = {
		{1000, 0, -1000, 0, 0, 100, 900},
		{1000, 0, -1000, 0, 1, 100, 0},
		{1000, 200, 500, 100, 0, 2100, 200},
		{1000, 200, 500, 100, 1, 2100, 1000},
		{1000, 0, 1000, 500, 0, 100, 600}, // before the start time
		{1000, 0, 1000, 0, 0, 0xFFFFFFFF, 295},
	};
	for (const Case& c : cases) {
		BT::AnimClock clock;
		clock.m_duration = c.duration, clock.m_startPhase = c.startPhase, clock.m_speed = c.speed;
		clock.m_startTime = c.startTime, clock.m_clamp = c.clamp;
		EXPECT_EQ(clock.GetPhase(c.time), c.phase) << c.time << " clamp " << int(c.clamp);
		EXPECT_EQ(clock.m_seconds, float(c.phase) / 1000);
	}
	// A clock left at its defaults answers phase 0 and does not write m_seconds.
	BT::AnimClock still;
	still.m_seconds = 3;
	EXPECT_EQ(still.GetPhase(500), 0);
	EXPECT_EQ(still.m_seconds, 3);
}

TEST(AnimSampler, PlaysItsClipOnTheOwnersClock)
{
	const BT::AnimClipSource source = test::AnimTestSource(2, 11, 10);
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(test::AnimTestFile(source));
	ASSERT_NE(clip, nullptr);
	BT::BTAnimSampler sampler;
	sampler.m_clock.m_duration = 1000;
	BT::TBoneTransform out;
	out.m_translation[0] = 7;
	sampler.SampleBone(out, 0); // neither owner nor decoder
	EXPECT_EQ(out.m_translation[0], 0);

	sampler.SetDecoder(clip->CreateDecoder(nullptr));
	sampler.SetOwner(&sampler.m_clock);
	sampler.Update(300, 0); // no delta: no seek
	sampler.Update(300, 1);
	EXPECT_EQ(sampler.m_clock.m_seconds, 0.3f);
	sampler.SampleBone(out, 1);
	// At 10 samples per second 0.3 s falls on sample 3, so the result is compared with a source
	// pose directly. Poses are stored sample by sample: 3 x 2 bones + bone 1.
	EXPECT_NEAR(out.m_translation[0], source.m_poses[3 * 2 + 1].m_translation[0], 1e-4f);
	out.m_translation[0] = 7;
	sampler.SampleBone(out, 2); // 3 x 2 is not below the 6 sub-tracks
	EXPECT_EQ(out.m_translation[0], 0);
}

} // namespace
