// The animated render object: the render object of a game object whose state
// has a skinned mesh. Every frame it brings its animation channels up to
// date with the game object's (clips started with crossfades, speeds and
// weights eased, component targets handed on), blends them per bone, runs
// the post-blend components, turns the pose into model-space bone matrices
// and copies the skinning matrices into the frame's bone buffer.
//
// Channel 0 plays the state's animation; channels 1 to 4 layer extra
// animations over it, each under its mask and weight. Each channel blends two
// samplers, so that the clip it replaces fades out while the new one fades
// in.
//
// Pose updates of different objects run in parallel on the frame-building
// workers; the only shared write is the bone-buffer reservation, an atomic
// add. Per frame nothing is allocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "BT/frame/btMeshRenderObj.h"
#include "BT/resources/reAnimBlender.h"
#include "BT/resources/reAnimMetaData.h"
#include "MOR/math/crMatrix.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObjectComponents.h"

namespace BT {

class BTACLAnim;
class ShaderEnvBuffers;

// "bt.AnimRetargeting": kept for the scripts; nothing here reads it.
extern VEX::LuaInt AnimRetargeting;

// A channel record placed as the game object keeps its own: the packed
// layout puts its shared references 4 bytes past an 8-byte boundary.
struct PlacedAnimChannel {
	alignas(8) uint32_t m_pad = 0;
	VEX::AnimChannel m_channel;
};
static_assert(offsetof(PlacedAnimChannel, m_channel) == 4 &&
			  (4 + offsetof(VEX::AnimChannel, m_targets)) % alignof(std::shared_ptr<int>) == 0);

// Copies the scalar fields of a game object's channel record (not its
// component targets, which the game thread owns).
void CopyAnimChannelParams(VEX::AnimChannel& to, const VEX::AnimChannel& from);

// What one channel's sampler was built from: the metadata record and the
// component instances of its list (at most eight), owned here.
struct AnimSamplerComponents {
	const AnimMetaData* m_metaData = nullptr;
	std::unique_ptr<AnimComponent> m_components[8];
	// Components with BlendAfterChannel, linked behind the object blender.
	bool m_after[8] = {};
};

struct AnimChannelState {
	AnimChannelState();
	AnimChannelState(const AnimChannelState&) = delete;
	AnimChannelState& operator=(const AnimChannelState&) = delete;

	// The sampler a restart starts on: sampler 0 when neither is in use,
	// else the one not in use; gives the channel blender its entry for it.
	int32_t PickSampler();
	// Binds the clip (null: none) and the metadata record to a sampler,
	// keeping the decoder of the same clip and the components of the same
	// record (which are reset).
	void SetAnimation(int32_t sampler, BTAnimRenderObj& object, const BTACLAnim* clip, const AnimMetaData* metaData);
	// Drops the samplers' clips and components and appends the channel to
	// the object blender at the weight (no slot when it is full).
	void Attach(BTAnimRenderObj& object, float weight);
	// The sampler or its last component placed before the channel blend.
	BTAnimSource* ChainEnd(int32_t sampler);
	bool HasAnimation() const { return m_current >= 0 || m_previous >= 0; }

	BTAnimSampler m_samplers[2];
	AnimSamplerComponents m_bound[2];
	int32_t m_previous = -1; // the sampler fading out
	int32_t m_current = -1;
	uint32_t m_maskName = 0;  // the mask applied, by name
	uint32_t m_maskHandle = 0; // its per-bone table
	BTAnimBlender m_blender;   // entry k is sampler k
	int32_t m_slot = -1;       // the channel's object-blender entry
	// The game channel's parameters at the last start; its targets stay
	// empty.
	PlacedAnimChannel m_placed;
	VEX::AnimChannel& m_params{m_placed.m_channel};
	uint32_t m_crossfadeStart = 0;
	int32_t m_crossfadeDuration = 0;
};

class BTAnimRenderObj : public BTRenderObj {
public:
	explicit BTAnimRenderObj(VEX::GameObject* owner);
	~BTAnimRenderObj() override;

	// The base update, then (unless placement only) the channel changes and
	// the pose with its bone-buffer copy.
	int Update(int32_t time, int32_t flags) override;
	int32_t GetBoneIndex(MOR::StrID name) override;
	// Bone 0's for an index outside the array; null without bones.
	const MOR::Matrix4* GetBoneMatrix(int32_t index) override;
	// The base binding, then the skeleton from the first level that has one
	// (kept once bound) and the retarget skeleton of a "Male" or "Female"
	// base body.
	int SetStateRenderData(StateRenderData* data) override;

	// Restarts the channels whose change bits the game object's Anim
	// component holds (reading clears them).
	void ApplyChannelChanges(VEX::GameObject* owner, int32_t time);
	// Starts a clip (null: stops) on a channel with a crossfade from what it
	// played; a clip of another skeleton is refused.
	void StartChannelAnim(int32_t channel, const VEX::AnimChannel& record, const BTACLAnim* clip,
						  const AnimMetaData* metaData, int32_t time, int32_t crossfade, bool restart);
	// Speeds, component targets, weights and crossfades at the time.
	void UpdateChannel(VEX::GameObject* owner, int32_t channel, uint32_t time);
	// The pose at the time into the bone matrices, copied into the frame's
	// bone buffer when wanted.
	void UpdatePose(int32_t time, bool copy);

	// Channel 0, or an extra channel (null before the block exists).
	AnimChannelState* GetChannel(int32_t channel);
	// The matrix of the main clip's reference transform: the root of the
	// bone matrices.
	MOR::Matrix4 GetBaseMatrix() const;
	// The object's world matrix (metres).
	MOR::Matrix4 GetWorldMatrix() const { return m_transform.ToMatrix(false); }

	const Skeleton* m_skeleton = nullptr;
	const BTACLAnim* m_mainClip = nullptr;
	uint32_t m_boneCount = 0;
	AnimChannelState m_channel0;
	std::unique_ptr<AnimChannelState[]> m_extraChannels; // channels 1 to 4
	std::vector<MOR::Matrix4> m_boneMatrices;            // model space
	BTAnimBlender m_objectBlender;
	BTAnimSource* m_postBlendHead;
	const Skeleton* m_retargetSkeleton = nullptr;

private:
	void LinkPostBlendComponents();
	bool CopySharedPose();
	void AdjustToSurface(uint16_t flags);
	void CopyToBoneBuffer();
};

// Where the bone matrices go each frame: the render engine's shader
// environment unless a test installs another (null restores it).
void SetAnimBoneBuffers(ShaderEnvBuffers* buffers);
ShaderEnvBuffers* GetAnimBoneBuffers();

// The handle of a mask's per-bone table for a skeleton (0 for none), which
// the blenders resolve.
uint32_t GetAnimMaskHandle(const VEX::Entity& entity, uint32_t maskName, const Skeleton& skeleton);

} // namespace BT
