#include "BT/resources/reSkeleton.h"

#include <gtest/gtest.h>

namespace {

using BT::Skeleton;
using BT::TBonePoseBuffer;
using BT::TBoneTransform;

Skeleton MakeSkeleton(int bones)
{
	Skeleton skeleton;
	for (int i = 0; i < bones; ++i)
		skeleton.AddBone(MOR::StrID(("bone" + std::to_string(i)).c_str()), int16_t(i - 1));
	return skeleton;
}

bool IsDefault(const TBoneTransform& t)
{
	const TBoneTransform d;
	return std::equal(t.m_translation, t.m_translation + 3, d.m_translation) &&
		   std::equal(t.m_rotation, t.m_rotation + 4, d.m_rotation) && std::equal(t.m_scale, t.m_scale + 3, d.m_scale) &&
		   t.m_matrix == MOR::Matrix4{} && t.m_matrixDirty == 1;
}

TEST(BonePoseBuffer, BindingSizesTheBufferToTheSkeleton)
{
	EXPECT_TRUE(IsDefault(TBoneTransform{}));
	EXPECT_EQ(TBoneTransform{}.m_rotation[3], 1.0f);
	EXPECT_EQ(TBoneTransform{}.m_scale[0], 1.0f);
	struct Case {
		int records, bones;
	} cases[] = {{0, 4}, {5, 3}, {2, 2}, {3, 0}};
	for (const Case& c : cases) {
		const Skeleton skeleton = MakeSkeleton(c.bones);
		TBonePoseBuffer buffer;
		buffer.m_poses.resize(size_t(c.records));
		for (int i = 0; i < c.records; ++i)
			buffer.m_poses[i].m_translation[0] = float(i + 1);
		ASSERT_TRUE(buffer.BindSkeleton(&skeleton)) << c.records << " on " << c.bones;
		EXPECT_EQ(buffer.m_skeleton, &skeleton);
		ASSERT_EQ(buffer.m_poses.size(), size_t(c.bones));
		for (int i = 0; i < c.bones; ++i) {
			if (i < c.records)
				EXPECT_EQ(buffer.m_poses[i].m_translation[0], float(i + 1)) << "kept record " << i;
			else
				EXPECT_TRUE(IsDefault(buffer.m_poses[i])) << "new record " << i;
		}
	}
}

TEST(BonePoseBuffer, ASecondBindOrANullSkeletonChangesNothing)
{
	const Skeleton four = MakeSkeleton(4), two = MakeSkeleton(2);
	TBonePoseBuffer buffer;
	EXPECT_FALSE(buffer.BindSkeleton(nullptr));
	EXPECT_EQ(buffer.m_skeleton, nullptr);
	ASSERT_TRUE(buffer.BindSkeleton(&four));
	buffer.m_poses[3].m_scale[1] = 2;
	EXPECT_FALSE(buffer.BindSkeleton(&four));
	EXPECT_FALSE(buffer.BindSkeleton(&two));
	EXPECT_FALSE(buffer.BindSkeleton(nullptr));
	EXPECT_EQ(buffer.m_skeleton, &four);
	ASSERT_EQ(buffer.m_poses.size(), 4u);
	EXPECT_EQ(buffer.m_poses[3].m_scale[1], 2.0f);
}

TEST(Skeleton, BoneMatricesChainFromTheRootWhateverTheBoneOrder)
{
	// Bone 0's parent is bone 2, which comes later; bone 3 names a parent
	// outside the skeleton and hangs from the root.
	Skeleton skeleton;
	skeleton.AddBone(MOR::StrID("tip"), 2);
	skeleton.AddBone(MOR::StrID("base"), -1);
	skeleton.AddBone(MOR::StrID("middle"), 1);
	skeleton.AddBone(MOR::StrID("stray"), 40);
	EXPECT_EQ(skeleton.FindBone(MOR::StrID("middle")), 2);
	EXPECT_EQ(skeleton.FindBone(MOR::StrID("nothing")), Skeleton::kNoBone);

	std::vector<TBoneTransform> pose(4);
	for (TBoneTransform& t : pose)
		t.m_translation[0] = 1;
	pose[1].m_rotation[2] = 0.70710678f; // a quarter turn about z
	pose[1].m_rotation[3] = 0.70710678f;
	pose[2].m_scale[0] = pose[2].m_scale[1] = pose[2].m_scale[2] = 2;
	MOR::Matrix4 root = MOR::Matrix4::Identity();
	root.m[2][3] = 5;
	std::vector<MOR::Matrix4> out(4);
	ASSERT_TRUE(skeleton.ComputeBoneMatrices(root, pose.data(), out.data(), false));
	// base at x 1 turned; middle one unit along the turned x (world y);
	// tip two units further (middle doubles its children).
	const float expected[4][3] = {{1, 3, 5}, {1, 0, 5}, {1, 1, 5}, {1, 0, 5}};
	for (int b = 0; b < 4; ++b)
		for (int r = 0; r < 3; ++r)
			EXPECT_NEAR(out[b].m[r][3], expected[b][r], 1e-5) << "bone " << b << " row " << r;
	EXPECT_EQ(pose[0].m_matrixDirty, 0);

	// Only used bones and their ancestors.
	skeleton.m_bones[2].m_used = 1;
	std::vector<MOR::Matrix4> some(4, MOR::Matrix4{});
	skeleton.ComputeBoneMatrices(root, pose.data(), some.data(), true);
	EXPECT_EQ(some[1], out[1]);
	EXPECT_EQ(some[2], out[2]);
	EXPECT_EQ(some[0], MOR::Matrix4{});
	EXPECT_EQ(some[3], MOR::Matrix4{});
}

TEST(Skeleton, AParentLoopEndsAtTheRoot)
{
	Skeleton skeleton;
	skeleton.AddBone(MOR::StrID("a"), 1);
	skeleton.AddBone(MOR::StrID("b"), 0);
	std::vector<TBoneTransform> pose(2);
	pose[0].m_translation[0] = pose[1].m_translation[0] = 1;
	std::vector<MOR::Matrix4> out(2);
	skeleton.ComputeBoneMatrices(MOR::Matrix4::Identity(), pose.data(), out.data(), false);
	EXPECT_EQ(out[1].m[0][3] + out[0].m[0][3], 3.0f);
}

} // namespace
