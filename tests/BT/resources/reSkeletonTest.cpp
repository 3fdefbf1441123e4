/*
 * Checks how bone poses and skeletons behave in memory and in streams. The pose tests bind a
 * buffer to a skeleton and look at the size and content of its records. The matrix tests give a
 * skeleton local poses and a root matrix and compare the resulting translations with values worked
 * out by hand. The stream tests write a plain stored record at a chosen version, read it back
 * through Persist, and look at the fields or at the error text, where a null pointer means
 * success.
 */
#include "BT/resources/reSkeleton.h"

#include <gtest/gtest.h>

#include "tools/meshFileWriter.h"

namespace {

using BT::Skeleton;
using BT::TBonePoseBuffer;
using BT::TBoneTransform;

// Builds a single chain: bone i hangs from bone i - 1, so bone 0 gets parent -1 and is the root.
// Zero bones gives an empty skeleton.
Skeleton MakeSkeleton(int bones)
{
	Skeleton skeleton;
	for (int i = 0; i < bones; ++i)
		skeleton.AddBone(MOR::StrID(("bone" + std::to_string(i)).c_str()), int16_t(i - 1));
	return skeleton;
}

// Compares with a freshly constructed transform, and also requires a zeroed matrix whose dirty
// flag is still set, so a record whose matrix was already computed does not count as default.
bool IsDefault(const TBoneTransform& t)
{
	const TBoneTransform d;
	return std::equal(t.m_translation, t.m_translation + 3, d.m_translation) &&
		   std::equal(t.m_rotation, t.m_rotation + 4, d.m_rotation) && std::equal(t.m_scale, t.m_scale + 3, d.m_scale) &&
		   t.m_matrix == MOR::Matrix4{} && t.m_matrixDirty == 1;
}

TEST(BonePoseBuffer, BindingSizesTheBufferToTheSkeleton)
{
	// IsDefault takes its reference values from the constructor, so the w of the rotation and a
	// scale are also checked against literal numbers here.
	EXPECT_TRUE(IsDefault(TBoneTransform{}));
	EXPECT_EQ(TBoneTransform{}.m_rotation[3], 1.0f);
	EXPECT_EQ(TBoneTransform{}.m_scale[0], 1.0f);
	// The cases cover growing from nothing (0 to 4), cutting (5 to 3), an exact fit (2 and 2) and
	// a skeleton without bones, which empties the buffer.
	struct Case {
		int records, bones;
	} cases[] = {{0, 4}, {5, 3}, {2, 2}, {3, 0}};
	for (const Case& c : cases) {
		const Skeleton skeleton = MakeSkeleton(c.bones);
		TBonePoseBuffer buffer;
		buffer.m_poses.resize(size_t(c.records));
		// Numbering from 1 keeps a kept record distinct from a new one, whose translation is 0.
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
	// Changes a record after the first bind, so a refused bind that still resized or reset the
	// poses would be noticed below.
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
	// The rotation is a quaternion stored x, y, z, w. A quarter turn has a half angle of 45
	// degrees, so z and w are both about 0.7071.
	pose[1].m_rotation[2] = 0.70710678f; // a quarter turn about z
	pose[1].m_rotation[3] = 0.70710678f;
	pose[2].m_scale[0] = pose[2].m_scale[1] = pose[2].m_scale[2] = 2;
	MOR::Matrix4 root = MOR::Matrix4::Identity();
	// Translation sits in the last column, so this lifts the root to z 5, which then shows up in
	// every expected row.
	root.m[2][3] = 5;
	std::vector<MOR::Matrix4> out(4);
	ASSERT_TRUE(skeleton.ComputeBoneMatrices(root, pose.data(), out.data(), false));
	// base at x 1 turned; middle one unit along the turned x (world y);
	// tip two units further (middle doubles its children).
	const float expected[4][3] = {{1, 3, 5}, {1, 0, 5}, {1, 1, 5}, {1, 0, 5}};
	for (int b = 0; b < 4; ++b)
		for (int r = 0; r < 3; ++r)
			EXPECT_NEAR(out[b].m[r][3], expected[b][r], 1e-5) << "bone " << b << " row " << r;
	// Computing the bone matrices also refreshed the cached local matrix, which clears the flag.
	EXPECT_EQ(pose[0].m_matrixDirty, 0);

	// Only used bones and their ancestors.
	skeleton.m_bones[2].m_used = 1;
	// Zeroed outputs reveal which entries get written. Bone 2 alone is flagged, yet bone 1 must be
	// computed too because bone 2 is placed relative to it; bones 0 and 3 stay zero.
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
	// The bones are each other's parent, so the chain has to be cut at one of them. That bone
	// lands at x 1 and the other at x 2; the sum is 3 whichever one is cut.
	EXPECT_EQ(out[1].m[0][3] + out[0].m[0][3], 3.0f);
}

// A skeleton record alone in a stream of that version, read back.
const char* ReadStoredSkeleton(const BT::MeshFileSkeleton& stored, uint16_t version, Skeleton& skeleton)
{
	// Any failure while writing yields "unwritten", so a caller can tell it from an error of the
	// read it means to test. The inner scope releases the writer before the block is opened for
	// reading.
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		if (MOR::OpenPersistWrite(out, block, BT::kMeshStreamTag, version, 4096, 0) ||
			BT::WriteMeshSkeleton(*out, stored, version) || out->Finish())
			return "unwritten";
	}
	MOR::RCPtr<MOR::PersistReadStream> in;
	if (const char* error = MOR::OpenPersistRead(in, block, BT::kMeshStreamTag, 4096, 0))
		return error;
	return skeleton.Persist(*in);
}

BT::MeshFileSkeleton ThreeStoredBones()
{
	BT::MeshFileSkeleton s;
	s.root = 0;
	s.value1 = 7;
	s.value2 = 9;
	s.bones = {{"hips", -1}, {"spine", 0}, {"head", 1}};
	// Bone 2's matrix carries a translation where a by-columns file keeps it.
	std::array<float, 16> m = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	// Elements 12 to 14 are the last row when the sixteen numbers are taken row by row, and the
	// last column when taken column by column.
	m[12] = 4;
	m[13] = 5;
	m[14] = 6;
	s.matrices = {m, m, m};
	return s;
}

TEST(Skeleton, ReadsEveryVersionOfItsRecord)
{
	struct Case {
		uint16_t version;
		bool transposed;
		int32_t value2;
	} cases[] = {{6, true, 0}, {7, true, 0}, {11, true, 9}, {12, false, 0}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.version);
		BT::MeshFileSkeleton stored = ThreeStoredBones();
		// The low 16 bits are 0xFFFF, which is -1 as a signed 16-bit parent. Reading all 32 bits
		// would give 131071 instead.
		if (c.version < 7)
			stored.bones[0].second = 0x0001FFFF; // only the low 16 bits count
		Skeleton skeleton;
		ASSERT_EQ(ReadStoredSkeleton(stored, c.version, skeleton), nullptr);
		EXPECT_EQ(skeleton.m_name, "skeleton");
		EXPECT_EQ(skeleton.m_rootBone, 0);
		EXPECT_EQ(skeleton.m_value1, 7);
		// The second value is taken from the record from version 11 on; older versions leave it 0.
		EXPECT_EQ(skeleton.m_value2, c.version >= 11 ? 9 : 0);
		ASSERT_EQ(skeleton.GetBoneCount(), 3u);
		EXPECT_EQ(skeleton.m_bones[0].m_parent, -1);
		EXPECT_EQ(skeleton.m_bones[2].m_parent, 1);
		for (int16_t i = 0; i < 3; ++i)
			EXPECT_EQ(skeleton.FindBone(MOR::StrID(stored.bones[i].first.c_str())), i);
		const MOR::Matrix4& m = skeleton.m_bindMatrices[2];
		const float translation[3] = {m.m[0][3], m.m[1][3], m.m[2][3]};
		const float bottom[3] = {m.m[3][0], m.m[3][1], m.m[3][2]};
		const float expected[3] = {4, 5, 6}, none[3] = {0, 0, 0};
		// Before version 12 the 4, 5, 6 must end up in the last column. Version 12 keeps the
		// stored order, so the same numbers stay in the bottom row.
		EXPECT_TRUE(std::equal(translation, translation + 3, c.transposed ? expected : none));
		EXPECT_TRUE(std::equal(bottom, bottom + 3, c.transposed ? none : expected));
	}
}

TEST(Skeleton, WritesWhatItReads)
{
	// One version on each side of 11, where the second value joins the record.
	for (uint16_t version : {uint16_t(10), uint16_t(12)}) {
		Skeleton read;
		ASSERT_EQ(ReadStoredSkeleton(ThreeStoredBones(), 12, read), nullptr);
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		{
			MOR::RCPtr<MOR::PersistWriteStream> out;
			ASSERT_EQ(MOR::OpenPersistWrite(out, block, BT::kMeshStreamTag, version, 4096, 0), nullptr);
			ASSERT_EQ(read.Persist(*out), nullptr);
			ASSERT_EQ(out->Finish(), nullptr);
		}
		MOR::RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, block, BT::kMeshStreamTag, 4096, 0), nullptr);
		Skeleton again;
		ASSERT_EQ(again.Persist(*in), nullptr);
		// Nothing may be left over, which shows that reading consumes exactly what writing
		// produced.
		EXPECT_EQ(in->Remaining(), 0u);
		EXPECT_EQ(again.m_value2, version >= 11 ? 9 : 0) << version;
		EXPECT_EQ(again.m_bones.size(), 3u);
		if (version == 12) {
			EXPECT_EQ(again.m_bindMatrices, read.m_bindMatrices);
		}
	}
}

TEST(Skeleton, DamagedRecordsFailBeforeTheirBonesAreUsed)
{
	// A parent must be -1 or the index of an earlier bone, and the root must be -1 or an existing
	// bone. With three bones, root 3 is the first index out of range.
	struct Case {
		const char* name;
		void (*damage)(BT::MeshFileSkeleton& s);
		const char* error;
	} cases[] = {
		{"a parent after its bone", [](BT::MeshFileSkeleton& s) { s.bones[1].second = 2; }, BT::kSkeletonInvalid},
		{"a bone its own parent", [](BT::MeshFileSkeleton& s) { s.bones[1].second = 1; }, BT::kSkeletonInvalid},
		{"a parent below -1", [](BT::MeshFileSkeleton& s) { s.bones[2].second = -2; }, BT::kSkeletonInvalid},
		{"a root beyond the bones", [](BT::MeshFileSkeleton& s) { s.root = 3; }, BT::kSkeletonInvalid},
		{"no root", [](BT::MeshFileSkeleton& s) { s.root = -1; }, nullptr},
	};
	for (const Case& c : cases) {
		BT::MeshFileSkeleton stored = ThreeStoredBones();
		c.damage(stored);
		Skeleton skeleton;
		const char* error = ReadStoredSkeleton(stored, 12, skeleton);
		EXPECT_STREQ(error, c.error) << c.name;
	}

	// A bone count the stream cannot hold is refused before anything is sized.
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, BT::kMeshStreamTag, 12, 4096, 0), nullptr);
		// A record head written by hand in stream order: name, bone count, root, then the two
		// values. No bones follow, so the claimed 2147483647 cannot be there.
		out->WriteString("s");
		out->Write(uint32_t(0x7FFFFFFF));
		out->Write(int16_t(0));
		out->Write(int32_t(0));
		out->Write(int32_t(0));
		ASSERT_EQ(out->Finish(), nullptr);
	}
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, BT::kMeshStreamTag, 4096, 0), nullptr);
	Skeleton skeleton;
	EXPECT_STREQ(skeleton.Persist(*in), MOR::kInvalidFormat);
	EXPECT_TRUE(skeleton.m_bones.empty());
}

TEST(Skeleton, MarkingABoneMarksItsAncestorsOnly)
{
	Skeleton skeleton;
	skeleton.AddBone(MOR::StrID("root"), -1);
	skeleton.AddBone(MOR::StrID("arm"), 0);
	skeleton.AddBone(MOR::StrID("hand"), 1);
	skeleton.AddBone(MOR::StrID("leg"), 0);
	// Bone 2 leads to 1 and then 0. Bone 3 shares the root but is not on that path, so it stays
	// unmarked.
	skeleton.MarkUsed(2);
	const uint8_t used[] = {skeleton.m_bones[0].m_used, skeleton.m_bones[1].m_used, skeleton.m_bones[2].m_used,
							skeleton.m_bones[3].m_used};
	EXPECT_EQ(std::vector<uint8_t>(used, used + 4), (std::vector<uint8_t>{1, 1, 1, 0}));
}

TEST(BoneTransform, PersistsFortyBytesAndDirtiesTheMatrix)
{
	TBoneTransform t;
	t.m_translation[0] = 1;
	t.m_rotation[2] = 0.5f;
	t.m_scale[1] = 3;
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::kRawStreamTag, 1, 4096, 0), nullptr);
		ASSERT_EQ(t.Persist(*out), nullptr);
		ASSERT_EQ(out->Finish(), nullptr);
	}
	// Three translation, four rotation and three scale floats make 10 * 4 = 40 bytes; the matrix
	// and its flag are not stored.
	EXPECT_EQ(block->GetSize(), 40u);
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::kRawStreamTag, 4096, 0), nullptr);
	TBoneTransform back;
	// Computes the matrix first to clear the flag, since it starts at 1 and the check after
	// Persist would otherwise prove nothing.
	back.GetMatrix();
	ASSERT_EQ(back.m_matrixDirty, 0);
	ASSERT_EQ(back.Persist(*in), nullptr);
	EXPECT_EQ(back.m_matrixDirty, 1);
	EXPECT_EQ(back.m_translation[0], 1);
	EXPECT_EQ(back.m_rotation[2], 0.5f);
	EXPECT_EQ(back.m_scale[1], 3);
}

} // namespace
