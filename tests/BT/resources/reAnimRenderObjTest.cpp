/*
 * Starts clips on the channels of an animated render object, updates its pose at chosen times and
 * checks the weights, bone positions, matrices and skinning rows that result. The fixture builds
 * one entity and a two-bone mesh, makes game objects from them and keeps the render objects until
 * tear-down. A test clip gives both bones the same x translation, so a blended x shows how much
 * each clip contributed. Times and crossfades are in milliseconds. A final test apart from the
 * fixture reads an old section of saved games and checks where the stream stands afterwards.
 */
#include "BT/resources/reAnimRenderObj.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BT/resources/reAnimDecoder.h"
#include "BT/resources/reAnimIK.h"
#include "BT/shaders/reShaderEnv.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "tests/BT/frame/meshRenderObjTestSupport.h"
#include "tests/BT/resources/animClipTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include <gtest/gtest.h>

namespace {

using BT::AnimChannelState;
using BT::BTAnimRenderObj;

// A clip of the bones whose translation x is value + slope x seconds for
// every bone, over 1000 ms.
std::unique_ptr<BT::BTACLAnim> AnimObjClip(uint32_t bones, float value, float slope = 0, int32_t signature = 0)
{
	BT::AnimClipSource source;
	source.m_boneCount = bones;
	// Eleven samples at 10 per second span 0 to 1.0 s, both ends included.
	source.m_sampleCount = 11;
	source.m_sampleRate = 10;
	for (uint32_t s = 0; s < source.m_sampleCount; ++s)
		for (uint32_t b = 0; b < bones; ++b) {
			BT::AnimClipPose pose;
			// With value 2 and slope 1, sample 6 stands for 0.6 s and holds 2.6. Poses are stored
			// sample by sample, with the bones of one sample side by side.
			pose.m_translation[0] = value + slope * float(s) / 10;
			source.m_poses.push_back(pose);
		}
	BT::AnimClipFile file;
	file.m_tracks = BT::CompressAnimTracks(source);
	std::unique_ptr<BT::BTACLAnim> clip = test::ReadAnimTestClip(BT::WriteAnimClipFile(file));
	// The signature is set on the loaded clip, not in the file. A clip left at 0 is accepted by
	// the mesh of signature 7 in these tests, while 8 is refused.
	if (clip)
		clip->m_skeletonSignature = signature;
	return clip;
}

// A loaded skinned mesh of two bones, "root" and "hand" (bind matrix: a
// translation of -1 in z), with the signature given.
MOR::TResourceReference<BT::BTMesh> AnimObjMesh(int32_t signature)
{
	// The counter gives each mesh its own name, so meshes with different signatures are never
	// mixed up.
	static int serial = 0;
	const std::string name = "animObj/mesh" + std::to_string(++serial) + ".mesh";
	const auto material = test::MakeMeshMaterial({});
	// The maker captures by value because it is stored in a table that outlives this call.
	test::MeshFixtures().makers[name] = [material, signature]() {
		auto mesh = std::make_unique<BT::BTMesh>();
		mesh->m_material.Assign(material);
		mesh->m_numSubMeshes = 1;
		mesh->m_subMeshes = std::make_unique<BT::SubMeshDev[]>(1);
		mesh->m_subMeshes[0].m_numVertices = 3;
		mesh->m_subMeshes[0].m_numIndices = 3;
		mesh->m_sphereRadius = 1;
		mesh->m_skeleton = std::make_unique<BT::Skeleton>();
		mesh->m_skeleton->AddBone(MOR::StrID("root"), -1);
		mesh->m_skeleton->AddBone(MOR::StrID("hand"), 0);
		MOR::Matrix4 bind = MOR::Matrix4::Identity();
		// The bind matrix shifts the hand by -1 in z, so its skinning matrix differs visibly from
		// its bone matrix.
		bind.m[2][3] = -1;
		mesh->m_skeleton->m_bindMatrices = {MOR::Matrix4::Identity(), bind};
		// Clips and retarget skeletons are matched against this value.
		mesh->m_skeleton->m_value1 = signature;
		return mesh;
	};
	return test::LoadMeshFixture<BT::BTMesh>(name);
}

class AnimRenderObjTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		entity = std::make_unique<VEX::Entity>();
		entity->m_name = MOR::StrID("AnimObjTestEntity");
		entity->m_states.resize(2);
		entity->m_states[0].m_name = MOR::StrID("idle");
		entity->m_states[1].m_name = MOR::StrID("walk");
		entity->m_numOwnStates = 2;
		entity->m_stateMapSize = 3;
		entity->m_stateMap = {0, 1, 2};
		VEX::Entity::AnimMask mask;
		mask.m_name = MOR::StrID("Upper");
		// Only the hand is listed. The root is missing from the mask and so gets weight 0.
		mask.m_bones = {{MOR::StrID("hand"), 0.5f}};
		entity->m_animMasks.push_back(mask);
		data = test::MakeMeshData({AnimObjMesh(7)});
	}
	void TearDown() override
	{
		// The render objects were made over owners that come from the base fixture, so they go
		// before it is torn down.
		objects.clear();
		ObjectMapTest::TearDown();
	}

	BTAnimRenderObj* Make(VEX::GameObject* owner = nullptr)
	{
		if (!owner)
			owner = Object();
		auto object = std::make_unique<BTAnimRenderObj>(owner);
		object->m_transform = MOR::Transform{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 0, 0}, 1};
		// The owner refers to its render object by arena offset, so the object must not move. The
		// vector below holds pointers, and its growth leaves the objects in place.
		owner->m_renderObject = VEX::ObjectArena::ToOffset(object.get());
		EXPECT_EQ(object->SetStateRenderData(data.get()), BT::kStateDataBound);
		objects.push_back(std::move(object));
		// The pointer is borrowed and stays valid until tear-down.
		return objects.back().get();
	}
	VEX::GameObject* Object()
	{
		VEX::GameObject* owner = Unfiled(1u << VEX::ComponentBit::Attach | 1u << VEX::ComponentBit::Anim);
		owner->m_entity = VEX::ObjectArena::ToOffset(entity.get());
		owner->SetStateField(1);
		return owner;
	}
	// A channel record placed as the game object keeps its own.
	struct TestRecord {
		BT::PlacedAnimChannel placed;
		// The conversion gives a reference into the record. A temporary passed straight to
		// StartChannelAnim lives until that call has returned.
		operator const VEX::AnimChannel&() const { return placed.m_channel; }
	};
	// Weights are percentages: 100 is full weight and 50 is 0.5. An animation of -1 stops the
	// channel.
	static TestRecord Record(int16_t anim, int16_t weight = 100, uint16_t flags = 0)
	{
		TestRecord record;
		record.placed.m_channel.Init(anim);
		record.placed.m_channel.m_weight = weight;
		record.placed.m_channel.m_animFlags = flags;
		return record;
	}
	static float Weight(AnimChannelState& channel, int32_t sampler)
	{
		return channel.m_blender.GetEntry(uint32_t(sampler)).m_weight;
	}

	std::unique_ptr<VEX::Entity> entity;
	std::unique_ptr<BT::StateRenderData> data;
	std::vector<std::unique_ptr<BTAnimRenderObj>> objects;
	// Clip A holds x at 1. Clip B runs from x = 2 and gains 1 per second, so its x also tells how
	// far its clock has come.
	std::unique_ptr<BT::BTACLAnim> clipA = AnimObjClip(2, 1);
	std::unique_ptr<BT::BTACLAnim> clipB = AnimObjClip(2, 2, 1);
};

TEST_F(AnimRenderObjTest, RestartsCrossfadeAndSpeedChangesRebaseWithoutAJump)
{
	BTAnimRenderObj* object = Make();
	AnimChannelState& channel = object->m_channel0;
	object->StartChannelAnim(0, Record(1), clipA.get(), nullptr, 0, 0, true);
	EXPECT_EQ(object->m_mainClip, clipA.get());
	EXPECT_EQ(channel.m_current, 0);
	object->UpdatePose(100, false);
	EXPECT_EQ(Weight(channel, 0), 1);

	// Crossfade 300: the new clip fades in linearly, the old keeps its clock.
	object->StartChannelAnim(0, Record(2), clipB.get(), nullptr, 1000, 300, true);
	EXPECT_EQ(channel.m_previous, 0);
	EXPECT_EQ(channel.m_current, 1);
	EXPECT_EQ(channel.m_samplers[0].m_clock.m_startTime, 0u);
	// 150 of the 300 ms have passed, so both clips stand at one half.
	object->UpdatePose(1150, false);
	EXPECT_FLOAT_EQ(Weight(channel, 1), 0.5f);
	EXPECT_FLOAT_EQ(Weight(channel, 0), 0.5f);

	// A second restart within the 300 ms drops the fading clip at once.
	object->StartChannelAnim(0, Record(1), clipA.get(), nullptr, 1200, 300, true);
	// Sampler 0 is free once its fading clip is dropped, so clip A starts there, and clip B on
	// sampler 1 becomes the one fading out.
	EXPECT_EQ(channel.m_previous, 1);
	EXPECT_EQ(channel.m_current, 0);
	object->UpdatePose(1350, false);
	EXPECT_FLOAT_EQ(Weight(channel, 0), 0.5f);
	EXPECT_FLOAT_EQ(Weight(channel, 1), 0.5f);
	// At 1500 the 300 ms are over: the old clip is released and the new one has the full weight.
	object->UpdatePose(1500, false);
	EXPECT_EQ(channel.m_previous, -1);
	EXPECT_EQ(Weight(channel, 0), 1);
	EXPECT_EQ(Weight(channel, 1), 0);

	// Crossfade 0 switches in the same update, on the sampler it frees.
	object->StartChannelAnim(0, Record(2), clipB.get(), nullptr, 2000, 0, true);
	EXPECT_EQ(channel.m_previous, -1);
	EXPECT_EQ(channel.m_current, 0);
	EXPECT_EQ(channel.m_samplers[0].GetDecoder()->GetClip(), clipB.get());
	object->UpdatePose(2000, false);
	EXPECT_EQ(Weight(channel, 0), 1);
	EXPECT_EQ(Weight(channel, 1), 0);

	// A speed change rebases the clock: the phase runs on from where it was.
	BT::AnimClock& clock = channel.m_samplers[0].m_clock;
	object->UpdatePose(2400, false);
	EXPECT_EQ(clock.GetPhase(2400), 400);
	// Speed is in thousandths, so 2000 is double. The update at the same time 2400 passes it to
	// the clock without moving the phase from 400; the next 100 ms then count as 200 and give 600.
	channel.m_params.m_speed = 2000;
	object->UpdatePose(2400, false);
	EXPECT_EQ(clock.GetPhase(2400), 400);
	EXPECT_EQ(clock.GetPhase(2500), 600);
	object->UpdatePose(2500, false);
	// A phase of 600 ms in clip B is 2 + 0.6 = 2.6.
	EXPECT_NEAR(object->m_objectBlender.m_pose.m_poses[1].m_translation[0], 2.6f, 2e-3f);
}

TEST_F(AnimRenderObjTest, ClipsOfAnotherSkeletonAreRefused)
{
	BTAnimRenderObj* object = Make();
	object->StartChannelAnim(0, Record(1), clipA.get(), nullptr, 0, 0, true);
	// One clip has a bone too many; the other has two bones but signature 8 where the mesh has 7.
	const auto threeBones = AnimObjClip(3, 5);
	const auto otherSignature = AnimObjClip(2, 5, 0, 8);
	const auto sameSignature = AnimObjClip(2, 5, 0, 7);
	for (const BT::BTACLAnim* refused : {threeBones.get(), otherSignature.get()}) {
		object->StartChannelAnim(0, Record(2), refused, nullptr, 100, 0, true);
		EXPECT_EQ(object->m_mainClip, clipA.get());
		// A refusal changes nothing: the channel's parameters still name animation 1, not the 2
		// that was asked for.
		EXPECT_EQ(object->m_channel0.m_params.m_anim, 1);
	}
	object->StartChannelAnim(0, Record(2), sameSignature.get(), nullptr, 100, 0, true);
	EXPECT_EQ(object->m_mainClip, sameSignature.get());
}

TEST_F(AnimRenderObjTest, ExtraChannelsBlendByWeightMaskAndPartFlags)
{
	BTAnimRenderObj* object = Make();
	const auto three = AnimObjClip(2, 3);
	object->StartChannelAnim(0, Record(1), clipA.get(), nullptr, 0, 0, true);
	TestRecord masked = Record(2, 50);
	// The record names its mask by string id, which must match the name the entity gives the mask.
	masked.placed.m_channel.m_mask = MOR::StrID("Upper").m_id;
	object->StartChannelAnim(1, masked, three.get(), nullptr, 0, 0, true);
	object->StartChannelAnim(2, Record(-1), nullptr, nullptr, 0, 0, true);
	object->UpdatePose(100, false);
	// The pointer is used again after later updates, so it relies on the pose buffer staying where
	// it is.
	const BT::TBoneTransform* pose = object->m_objectBlender.m_pose.m_poses.data();
	// The hand's mask weight 0.5 x channel weight 0.5: 0.25 of channel 0's.
	EXPECT_NEAR(pose[1].m_translation[0], (1 + 0.25f * 3) / 1.25f, 2e-3f);
	EXPECT_NEAR(pose[0].m_translation[0], 1, 2e-3f); // mask weight 0
	AnimChannelState* stopped = object->GetChannel(2);
	ASSERT_NE(stopped, nullptr);
	// The stopped channel still exists and keeps its slot in the object blender, but with weight 0
	// it adds nothing.
	EXPECT_EQ(object->m_objectBlender.GetEntry(uint32_t(stopped->m_slot)).m_weight, 0);
	// The mask's bones changed where it lies, as in an entity made again
	// where a freed one was: the new weights apply, not the old table.
	entity->m_animMasks[0].m_bones[0].m_weight = 1.0f;
	object->StartChannelAnim(1, masked, three.get(), nullptr, 0, 0, true);
	object->UpdatePose(150, false);
	// The mask weight is now 1.0, times the channel's 0.5: 2.5 / 1.5, about 1.67. The old table
	// would give 1.4 again.
	EXPECT_NEAR(pose[1].m_translation[0], (1 + 0.5f * 3) / 1.5f, 2e-3f);

	// 0x1000: no translation, even at full weight and without a mask.
	object->StartChannelAnim(1, Record(2, 100, 0x1000), three.get(), nullptr, 200, 0, true);
	// Without the flag, two full weights would average to (1 + 3) / 2 = 2 on both bones.
	object->UpdatePose(300, false);
	EXPECT_NEAR(pose[0].m_translation[0], 1, 2e-3f);
	EXPECT_NEAR(pose[1].m_translation[0], 1, 2e-3f);
}

TEST_F(AnimRenderObjTest, MetadataComponentsAreChainedAndCappedAtEight)
{
	BTAnimRenderObj* object = Make();
	BT::AnimIKLookAtDef before(MOR::StrID("animObjBefore")), after(MOR::StrID("animObjAfter"));
	BT::AnimMetaData meta(MOR::StrID("animObj.meta"));
	// The number beside a component places it: 1 after the blend, 0 before it. With the nine
	// below, the list asks for ten.
	meta.m_components.push_back({&after, 1});
	for (int i = 0; i < 9; ++i)
		meta.m_components.push_back({&before, 0});
	object->StartChannelAnim(0, Record(1), clipA.get(), &meta, 0, 0, true);
	AnimChannelState& channel = object->m_channel0;
	int made = 0;
	for (const auto& component : channel.m_bound[0].m_components)
		made += component != nullptr;
	EXPECT_EQ(made, 8);
	// The sampler feeds the first component before the blend; the one after
	// the blend wraps the object blender and heads the chain.
	EXPECT_EQ(channel.m_bound[0].m_components[1]->GetInput(), &channel.m_samplers[0]);
	// Components 1 to 7 are stacked in list order, each fed by the one before it, so the blender
	// reads from the last.
	EXPECT_EQ(channel.m_blender.GetEntry(0).m_node, channel.m_bound[0].m_components[7].get());
	EXPECT_EQ(object->m_postBlendHead, channel.m_bound[0].m_components[0].get());
	EXPECT_EQ(channel.m_bound[0].m_components[0]->GetInput(), &object->m_objectBlender);
}

TEST_F(AnimRenderObjTest, SharedAnimationCopiesTheParentsMatrices)
{
	VEX::GameObject* parentOwner = Object();
	VEX::GameObject* childOwner = Object();
	Attach(parentOwner, {childOwner});
	// Being attached is combined here with this flag, which makes the child take its parent's
	// animation.
	childOwner->m_gameFlags |= VEX::gofSyncState;
	BTAnimRenderObj* parent = Make(parentOwner);
	BTAnimRenderObj* child = Make(childOwner);
	parent->StartChannelAnim(0, Record(2), clipB.get(), nullptr, 0, 0, true);
	child->StartChannelAnim(0, Record(1), clipA.get(), nullptr, 0, 0, true);
	// The parent is updated first, because the child copies the matrices the parent has just
	// computed.
	parent->UpdatePose(500, false);
	child->UpdatePose(500, false);
	EXPECT_EQ(child->m_boneMatrices, parent->m_boneMatrices);
	// Clip B is at 2.5 after 500 ms. The hand adds its own 2.5 to the root's, giving 5, where the
	// child's own clip would give 2.
	EXPECT_NEAR(child->m_boneMatrices[1].m[0][3], 2 * (2 + 0.5f), 4e-3f); // root and hand move alike
	// The child's own clip was neither advanced nor sampled.
	EXPECT_EQ(child->m_channel0.m_samplers[0].m_clock.m_seconds, 0);
}

TEST_F(AnimRenderObjTest, BoneBufferGetsSkinningRowsAtTheReservedOffset)
{
	BTAnimRenderObj* object = Make();
	object->StartChannelAnim(0, Record(1), clipA.get(), nullptr, 0, 0, true);
	BT::ShaderEnvBuffers buffers;
	// The filler -7 marks floats that nothing has written.
	std::vector<float> memory(64, -7.0f);
	buffers.m_bones.m_pointer = reinterpret_cast<uint8_t*>(memory.data());
	// There is room for one palette: two bones of 48 bytes, three rows of four floats each, behind
	// the 16 bytes already in use.
	buffers.m_bones.m_capacity = 16 + 2 * 48;
	buffers.m_bones.m_used = 16;
	BT::SetAnimBoneBuffers(&buffers);
	object->UpdatePose(100, true);
	EXPECT_EQ(object->m_bonePalettes[0], 1); // 16 bytes in, in 16-byte units
	MOR::Matrix4 skin;
	MOR::Matrix4x4Product(skin, object->m_boneMatrices[1], object->m_skeleton->m_bindMatrices[1]);
	// The palette starts at float 4 and a bone takes 12 floats, so bone 1 starts at 16. Only the
	// first three rows of the 4x4 matrix are stored.
	EXPECT_EQ(std::memcmp(&memory[4 + 12], &skin, 48), 0);
	EXPECT_NEAR(memory[4 + 12 + 11], object->m_boneMatrices[1].m[2][3] - 1, 1e-6f);
	// Float 28 is byte 112, the first one past the capacity, and must still hold the filler.
	EXPECT_EQ(memory[4 + 24], -7.0f);

	// Full: the offset stays unset for the frame, the previous one moves on.
	object->UpdatePose(200, true);
	EXPECT_EQ(object->m_bonePalettes[0], BT::kNoBonePalette);
	EXPECT_EQ(object->m_bonePalettes[1], 1);
	// The buffers are local to this test, so the global pointer to them is cleared before they go.
	BT::SetAnimBoneBuffers(nullptr);
}

TEST_F(AnimRenderObjTest, ARetargetSkeletonComesOnlyFromAMatchingBaseBody)
{
	VEX::Entity male;
	male.m_name = MOR::StrID("Male");
	male.m_states.resize(1);
	male.m_numOwnStates = 1;
	male.m_stateMapSize = 1;
	male.m_stateMap = {1};
	entity->m_parents[0].m_entity = &male;
	struct Case {
		int32_t signature;
		bool kept;
	};
	for (const Case c : {Case{7, true}, Case{9, false}}) {
		// The signature 7 equals that of the fixture's mesh and 9 does not. Release hands the
		// render data over to the state.
		male.m_states[0].m_renderData.Reset(test::MakeMeshData({AnimObjMesh(c.signature)}).release());
		// A new object is made for each case, because Make binds the state data and the retarget
		// skeleton is looked up in doing so.
		BTAnimRenderObj* object = Make();
		EXPECT_EQ(object->m_retargetSkeleton != nullptr, c.kept) << c.signature;
	}
	// The fixture's entity outlives the local one, so the link to it is cut here.
	entity->m_parents[0].m_entity = nullptr;
	male.m_states[0].m_renderData.Reset(nullptr);
}

TEST_F(AnimRenderObjTest, SpotTargetsReadTheBoneOfAnAnimatedObject)
{
	BTAnimRenderObj* object = Make();
	// The bone matrix is written by hand; no clip or pose update is needed for the spot to read
	// it.
	object->m_boneMatrices[1].m[0][3] = -1.5f;
	object->m_boneMatrices[1].m[1][3] = 0.25f;
	BT::AnimSpotData spot;
	spot.m_target = VEX::HandleRegistry::Instance().Acquire(object->GetOwner());
	spot.m_targetSpot = MOR::StrID("hand");
	BT::UpdateAnimSpotTarget(spot);
	// Metres become millimetres with 0.1 added before truncation: -1500 + 0.1 = -1499.9 gives
	// -1499, and 250.1 gives 250.
	EXPECT_EQ(spot.m_targetPos, (MOR::Point{-1499, 250, 0}));

	spot.m_targetSpot = MOR::StrID("tail");
	BT::UpdateAnimSpotTarget(spot);
	EXPECT_EQ(spot.m_targetPos, BT::kUnsetPoint);

	VEX::GameObject* still = Object();
	auto plain = std::make_unique<BT::BTRenderObj>(still); // in the object pool, as arena offsets need
	still->m_renderObject = VEX::ObjectArena::ToOffset(plain.get());
	spot.m_target = VEX::HandleRegistry::Instance().Acquire(still);
	spot.m_targetSpot = MOR::StrID("hand");
	BT::UpdateAnimSpotTarget(spot);
	EXPECT_EQ(spot.m_targetPos, BT::kUnsetPoint);
	// The game object outlives the plain render object, so its offset is cleared before that is
	// freed.
	still->m_renderObject = 0;
}

} // namespace

namespace {

// Saves of version 20 and below carry the former animation-data tracker's
// section: a count of keyed items (empty references here: the items' own
// old layouts are their readers' business), then two words; later saves
// carry nothing.
TEST(AnimDataTrackerSection, OldSavesReadAndDropItNewerOnesReadNothing)
{
	for (const uint16_t version : {uint16_t(20), uint16_t(21)}) {
		MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
		{
			// The inner scope releases the writer before the block is opened for reading.
			MOR::RCPtr<MOR::PersistWriteStream> out;
			ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::FourCC("test"), version, 0x1000, 0), nullptr);
			if (version == 20) {
				out->Write(uint32_t(2));
				for (const uint32_t key : {77u, 78u}) {
					out->Write(key);
					ASSERT_EQ(out->WriteObject(nullptr), nullptr);
				}
				out->Write(uint32_t(5));
				out->Write(uint32_t(6));
			}
			// This word follows the section, or stands alone in version 21. Reading it back intact
			// shows that exactly the section's bytes were consumed.
			out->Write(uint32_t(0xC0FFEE));
			ASSERT_EQ(out->Finish(), nullptr);
		}
		MOR::RCPtr<MOR::PersistReadStream> in;
		ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::FourCC("test"), 0x1000, 0), nullptr);
		EXPECT_EQ(BT::ReadLegacyAnimDataSection(*in), nullptr) << version;
		uint32_t after = 0;
		EXPECT_EQ(in->Read(after), nullptr);
		EXPECT_EQ(after, 0xC0FFEEu) << version;
	}
	// A section cut short reports the stream's error.
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, MOR::FourCC("test"), 20, 0x1000, 0), nullptr);
		// The count promises three items and the stream ends right after it.
		out->Write(uint32_t(3));
		ASSERT_EQ(out->Finish(), nullptr);
	}
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, MOR::FourCC("test"), 0x1000, 0), nullptr);
	EXPECT_NE(BT::ReadLegacyAnimDataSection(*in), nullptr);
}

} // namespace
