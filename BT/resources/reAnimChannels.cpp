// The animation channels of the animated render object: starting clips with
// crossfades, binding metadata components to samplers, and the per-frame
// speed, target, weight and crossfade update.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "BT/frame/btRenderObjSupport.h"
#include "BT/resources/reAnimDecoder.h"
#include "BT/resources/reAnimRenderObj.h"
#include "BT/resources/reAnimResource.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geObject.h"

namespace BT {

namespace {

// Channel flags of the game object's records.
constexpr uint16_t kChannelReverse = 0x0001;
constexpr uint16_t kChannelIgnoreMask = 0x0004;
constexpr uint16_t kChannelInvertMask = 0x0080;
constexpr uint16_t kChannelNoTranslation = 0x1000;
constexpr uint16_t kChannelNoRotation = 0x2000;
constexpr uint16_t kChannelNoScale = 0x4000;
constexpr uint16_t kChannelDontLoop = 0x8000;

// Object-blender entry flags that follow the channel's part flags.
uint8_t ChannelPartFlags(uint16_t flags)
{
	// The channel flags switch parts off, so a record with none of the three set blends
	// translation, rotation and scale.
	uint8_t parts = kBlendAllParts;
	if (flags & kChannelNoTranslation)
		parts &= ~kBlendTranslation;
	if (flags & kChannelNoRotation)
		parts &= ~kBlendRotation;
	if (flags & kChannelNoScale)
		parts &= ~kBlendScale;
	return parts;
}

uint8_t ChannelMaskFlags(uint16_t flags)
{
	return uint8_t(((flags & kChannelInvertMask) ? kBlendInvertMask : 0) |
				   ((flags & kChannelIgnoreMask) ? kBlendIgnoreMask : 0));
}

// The speed (per mille) the entity gives the state's animation; 1000
// without a state.
int32_t StateSpeed(const VEX::GameObject* owner, int32_t anim)
{
	const VEX::Entity* entity = owner->GetEntity();
	const VEX::Entity::State* state = entity && anim >= 0 ? entity->GetState(anim, true) : nullptr;
	return state ? state->m_speed : 1000;
}

// Per mille like StateSpeed, so a product of the two is divided by 1000 once to be per mille
// again.
int32_t ObjectSpeed(const VEX::GameObject* owner)
{
	const VEX::ComponentAnim* anim = owner->GetComponentAnim();
	return anim ? anim->m_timeScale : 1000;
}

// The clip of a state's render data, when it is one of ours.
const BTACLAnim* StateClip(const StateRenderData* data)
{
	return data ? dynamic_cast<const BTACLAnim*>(data->m_animation.Get()) : nullptr;
}

// The top-most ancestor that an object sharing its parent's animation
// reaches; the object itself when it does not share.
VEX::GameObject* SharingAncestor(VEX::GameObject* owner)
{
	// Climbs while the object it stands on has the flag and a parent, so from a flagged child of a
	// flagged parent it returns the grandparent, even if that one does not share.
	VEX::GameObject* at = owner;
	while ((LoadOwnerFlags(at) & VEX::gofSyncState))
		if (VEX::GameObject* parent = at->GetParent())
			at = parent;
		else
			break;
	return at;
}

} // namespace

void CopyAnimChannelParams(VEX::AnimChannel& to, const VEX::AnimChannel& from)
{
	// Copies only the bytes in front of m_targets, so the destination keeps its own targets. This
	// relies on the member order: a field declared after m_targets is not carried over.
	std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), offsetof(VEX::AnimChannel, m_targets));
}

// Index -1 stands for no animation, so the first valid state index differs from it and makes
// ApplyChannelChanges start the main channel.
AnimChannelState::AnimChannelState() { m_params.Init(-1); }

BTAnimSource* AnimChannelState::ChainEnd(int32_t sampler)
{
	// SetAnimation chains components upward from the sampler, so the highest slot that is not a
	// post-blend one is the end. Without such a component the sampler itself feeds the blender.
	const AnimSamplerComponents& bound = m_bound[sampler];
	for (int k = 7; k >= 0; --k)
		if (bound.m_components[k] && !bound.m_after[k])
			return bound.m_components[k].get();
	return &m_samplers[sampler];
}

int32_t AnimChannelState::PickSampler()
{
	// Picks the sampler that neither the current nor the fading clip uses. StartChannelAnim clears
	// m_current first and moves the old index to m_previous when it fades, so a fade out of
	// sampler 0 gives 1 and a hard cut gives 0.
	const int32_t sampler = (m_current < 0 && m_previous < 0) ? 0 : (m_current == 0 || m_previous == 0) ? 1 : 0;
	// Blender entries are added on first use and share the index of their sampler. Sampler 1 is
	// picked only while 0 is in use, so entry 0 is added first.
	if (sampler == 0 && m_blender.GetEntryCount() == 0) {
		if (BlendEntry* entry = m_blender.AddEntry(ChainEnd(0)))
			entry->m_weight = 1;
	} else if (sampler == 1 && m_blender.GetEntryCount() == 1) {
		m_blender.AddEntry(ChainEnd(1));
	}
	return sampler;
}

void AnimChannelState::SetAnimation(int32_t sampler, BTAnimRenderObj& object, const BTACLAnim* clip,
									const AnimMetaData* metaData)
{
	BTAnimSampler& node = m_samplers[sampler];
	const BTACLAnimDecoder* decoder = node.GetDecoder();
	if (!decoder || decoder->GetClip() != clip)
		node.SetDecoder(clip ? clip->CreateDecoder(nullptr) : nullptr);
	node.SetOwner(&node.m_clock);

	AnimSamplerComponents& bound = m_bound[sampler];
	// The same metadata keeps its components and only resets them; other metadata has them
	// destroyed and built anew.
	if (metaData == bound.m_metaData) {
		for (auto& component : bound.m_components)
			if (component)
				component->Reset();
		return;
	}
	for (auto& component : bound.m_components)
		component.reset();
	std::fill(std::begin(bound.m_after), std::end(bound.m_after), false);
	bound.m_metaData = metaData;
	if (!metaData)
		return;
	// The top of the chain so far. With components A, B and C of which only B blends after the
	// channel, A reads the sampler, C reads A and ChainEnd gives C, while B waits for
	// LinkPostBlendComponents to set its input.
	BTAnimSource* end = &node;
	const size_t count = std::min<size_t>(metaData->m_components.size(), 8);
	for (size_t k = 0; k < count; ++k) {
		const AnimMetaComponent& element = metaData->m_components[k];
		AnimComponent* component = element.m_def->CreateComponent(end);
		if (!component)
			continue;
		component->m_renderObj = &object;
		bound.m_components[k].reset(component);
		bound.m_after[k] = element.m_blendAfterChannel != 0;
		if (!bound.m_after[k]) {
			component->SetInput(end);
			end = component;
		}
	}
}

// Empties both samplers and adds the channel's own blender as an entry of the object blender.
// m_slot is that entry's index, or -1 when none could be had, so it must be checked before the
// entry is used.
void AnimChannelState::Attach(BTAnimRenderObj& object, float weight)
{
	for (int s = 0; s < 2; ++s) {
		BTAnimSampler& node = m_samplers[s];
		if (node.GetDecoder())
			node.SetDecoder(nullptr);
		node.SetOwner(&node.m_clock);
		AnimSamplerComponents& bound = m_bound[s];
		if (bound.m_metaData) {
			for (auto& component : bound.m_components)
				component.reset();
			bound.m_metaData = nullptr;
		} else {
			for (auto& component : bound.m_components)
				if (component)
					component->Reset();
		}
	}
	BlendEntry* entry = object.m_objectBlender.AddEntry(&m_blender);
	if (!entry) {
		m_slot = -1;
		return;
	}
	entry->m_weight = weight;
	m_slot = int32_t(object.m_objectBlender.GetEntryCount()) - 1;
}

AnimChannelState* BTAnimRenderObj::GetChannel(int32_t channel)
{
	if (channel == 0)
		return &m_channel0;
	if (channel < 1 || channel > 4 || !m_extraChannels)
		return nullptr;
	return &m_extraChannels[size_t(channel) - 1];
}

void BTAnimRenderObj::ApplyChannelChanges(VEX::GameObject* owner, int32_t time)
{
	VEX::ComponentAnim* anim = owner->GetComponentAnim();
	uint32_t word = 0;
	int32_t mainIndex;
	int32_t crossfade;
	PlacedAnimChannel placed;
	VEX::AnimChannel& fallback = placed.m_channel;
	const VEX::AnimChannel* mainRecord = &fallback;
	if (anim) {
		// The exchange reads and clears in one step, so a bit set by another thread in between is
		// not lost but seen by the next call.
		word = uint32_t(std::atomic_ref<int32_t>(anim->m_changeBits).exchange(0, std::memory_order_relaxed));
		// An upper bit also marks its channel in the lower half: 0x20000 becomes 0x20002, which
		// starts channel 1.
		word |= word >> 16;
		mainRecord = &anim->m_main;
		mainIndex = anim->m_main.m_anim;
		crossfade = anim->m_main.m_crossfade;
	} else {
		fallback.Init(-1);
		mainIndex = owner->GetStateIndex();
		crossfade = std::max<int32_t>(int32_t(VEX::ObjAnimDefaultCrossfadeTime.m_value), 0);
	}
	// Catches a changed index for which no bit was set. It also repeats a start that was refused,
	// because a refused start leaves m_params as it was.
	if (mainIndex != m_channel0.m_params.m_anim)
		word |= 0x10001;
	if (word == 0)
		return;

	const VEX::Entity* entity = owner->GetEntity();
	auto startFrom = [&](int32_t channel, const VEX::AnimChannel& record, int32_t index, int32_t fade) {
		const StateRenderData* data =
			index != -1 && entity && entity->HasStateIdx(index) ? BuildStateRenderData(*entity, index, false, true)
																: nullptr;
		const BTACLAnim* clip = StateClip(data);
		// The main channel goes on with the clip it has when the new state has none; an extra
		// channel passes the null clip on, which stops it.
		if (channel == 0 && !clip)
			return;
		StartChannelAnim(channel, record, clip, data ? data->m_animMetadata : nullptr, time, fade,
						 (word & 0x10000) != 0);
	};
	if ((word & 1) && mainIndex != -1)
		startFrom(0, *mainRecord, mainIndex, crossfade);
	if (anim && anim->m_extraChannels && (word & 0xFE)) {
		for (int32_t channel = 1; channel <= 4; ++channel) {
			if (!(word & (1u << channel)))
				continue;
			if (const VEX::AnimChannel* record = owner->GetAnimChannel(channel))
				startFrom(channel, *record, record->m_anim, record->m_crossfade);
		}
	}
}

// Applies a record to a channel: turns away clips that do not fit the skeleton, updates the mask,
// decides on a restart, then sets parameters and clock. The comparisons with m_params must come
// before CopyAnimChannelParams, which would make old and new equal.
void BTAnimRenderObj::StartChannelAnim(int32_t channel, const VEX::AnimChannel& record, const BTACLAnim* clip,
									   const AnimMetaData* metaData, int32_t time, int32_t crossfade, bool restart)
{
	VEX::GameObject* owner = GetOwner();
	if (!owner || !owner->GetEntity())
		return;
	if (clip) {
		// A signature of 0 on either side skips this comparison, but the sub-track count must
		// still be three per bone, such as 180 for 60 bones.
		const int32_t signature = m_skeleton ? m_skeleton->m_value1 : 0;
		if (signature != 0 && clip->m_skeletonSignature != 0 && signature != clip->m_skeletonSignature)
			return;
		if (clip->GetSubTrackCount() != 3 * m_boneCount)
			return;
	}

	if (channel == 0)
		m_mainClip = clip;
	// The main channel enters the empty object blender before the extra ones, at full weight; the
	// extras start at weight 0 and get theirs from UpdateChannel.
	if (m_channel0.m_slot < 0 && m_objectBlender.GetEntryCount() == 0)
		m_channel0.Attach(*this, 1);
	if (channel != 0 && !m_extraChannels) {
		m_extraChannels = std::make_unique<AnimChannelState[]>(4);
		for (int32_t k = 0; k < 4; ++k)
			m_extraChannels[size_t(k)].Attach(*this, 0);
	}
	AnimChannelState* state = GetChannel(channel);
	if (!state)
		return;
	BlendEntry* entry = state->m_slot >= 0 ? &m_objectBlender.GetEntry(uint32_t(state->m_slot)) : nullptr;

	bool maskChanged = false;
	if (record.m_mask != 0) {
		const uint32_t handle = m_skeleton ? GetAnimMaskHandle(*owner->GetEntity(), record.m_mask, *m_skeleton) : 0;
		const uint16_t maskFlags = kChannelInvertMask | kChannelIgnoreMask;
		// A handle of 0 leaves the mask now in force. Otherwise a new handle or a change of the
		// invert or ignore flag counts as a mask change.
		if (handle != 0 &&
			(handle != state->m_maskHandle || ((record.m_animFlags ^ state->m_params.m_animFlags) & maskFlags))) {
			state->m_maskName = record.m_mask;
			state->m_maskHandle = handle;
			if (entry) {
				entry->m_mask = handle;
				entry->m_flags = uint8_t((entry->m_flags & ~(kBlendInvertMask | kBlendIgnoreMask)) |
										 ChannelMaskFlags(record.m_animFlags));
			}
			maskChanged = true;
		}
	} else {
		state->m_maskName = 0;
		state->m_maskHandle = 0;
		if (entry) {
			entry->m_mask = 0;
			entry->m_flags &= ~(kBlendInvertMask | kBlendIgnoreMask);
		}
	}

	const VEX::ComponentAnim* anim = owner->GetComponentAnim();
	int32_t animIndex = anim ? record.m_anim : owner->GetStateIndex();
	if (!clip)
		animIndex = -1;
	// A repeated start of the same animation with crossfade 0 and with mask and metadata unchanged
	// keeps the running sampler and only sets its clock anew below.
	const bool needRestart = maskChanged || record.m_mask != state->m_params.m_mask ||
							 (restart && (animIndex != state->m_params.m_anim || crossfade != 0)) ||
							 state->m_current < 0 || state->m_bound[state->m_current].m_metaData != metaData;

	const int64_t speedFactor = int64_t(StateSpeed(owner, animIndex)) * ObjectSpeed(owner);
	CopyAnimChannelParams(state->m_params, record);
	state->m_params.m_anim = int16_t(animIndex);

	if (needRestart) {
		// A channel has two samplers, so a start in the middle of a crossfade cuts off the clip
		// that was fading out and frees its sampler.
		if (state->m_previous >= 0) {
			state->m_blender.GetEntry(uint32_t(state->m_previous)).m_weight = 0;
			state->m_previous = -1;
		}
		const int32_t old = state->m_current;
		state->m_current = -1;
		state->m_crossfadeDuration = 0;
		if (old >= 0) {
			BlendEntry& oldEntry = state->m_blender.GetEntry(uint32_t(old));
			// Both samplers sit under one object-blender entry and so under one mask. After a mask
			// change the old clip could only fade under the new mask, so it is cut.
			if (crossfade == 0 || maskChanged || animIndex == -1) {
				oldEntry.m_weight = 0;
			} else {
				state->m_previous = old;
				oldEntry.m_weight = 1;
				state->m_crossfadeStart = uint32_t(time);
				state->m_crossfadeDuration = crossfade;
			}
		}
	}

	if (clip) {
		const int32_t duration = clip->GetDurationMs();
		int32_t phase = state->m_params.GetPhase(time, duration, int32_t(speedFactor / 1000));
		// A reversed clip counts from the other end: phase 200 of 1000 ms becomes 800.
		if (record.m_animFlags & kChannelReverse)
			phase = duration - phase;
		if (needRestart) {
			const int32_t sampler = state->PickSampler();
			state->m_current = sampler;
			state->SetAnimation(sampler, *this, clip, metaData);
			BlendEntry& samplerEntry = state->m_blender.GetEntry(uint32_t(sampler));
			samplerEntry.m_node = state->ChainEnd(sampler);
			// The weight stays 0 until UpdateChannel sets it. Relinking must follow, because
			// SetAnimation may have destroyed components that the post-blend chain still points
			// to.
			samplerEntry.m_weight = 0;
			LinkPostBlendComponents();
		}
		AnimClock& clock = state->m_samplers[state->m_current].m_clock;
		clock.m_startTime = uint32_t(time);
		clock.m_startPhase = phase;
		clock.m_duration = duration;
		clock.m_speed = 1000;
		clock.m_clamp = (record.m_animFlags & kChannelDontLoop) ? 1 : 0;
	}

	if (entry) {
		if (state->m_params.m_anim != -1)
			entry->m_flags = uint8_t((entry->m_flags & ~kBlendAllParts) | ChannelPartFlags(record.m_animFlags));
		else
			entry->m_weight = 0;
	}
}

// Rebuilds the chain from the object blender upward on each call: channel 0 before the extra ones,
// and in each channel the fading sampler before the current one, so the current clip's components
// work on the result of the old clip's.
void BTAnimRenderObj::LinkPostBlendComponents()
{
	BTAnimSource* head = &m_objectBlender;
	auto linkChannel = [&head](AnimChannelState& state) {
		for (const int32_t sampler : {state.m_previous, state.m_current}) {
			if (sampler < 0)
				continue;
			AnimSamplerComponents& bound = state.m_bound[sampler];
			for (int k = 0; k < 8; ++k) {
				if (bound.m_components[k] && bound.m_after[k]) {
					bound.m_components[k]->SetInput(head);
					head = bound.m_components[k].get();
				}
			}
		}
	};
	linkChannel(m_channel0);
	if (m_extraChannels)
		for (size_t k = 0; k < 4; ++k)
			linkChannel(m_extraChannels[k]);
	m_postBlendHead = head;
}

void BTAnimRenderObj::UpdateChannel(VEX::GameObject* owner, int32_t channel, uint32_t time)
{
	AnimChannelState* state = GetChannel(channel);
	if (!state || !state->HasAnimation())
		return;
	const VEX::AnimChannel& params = state->m_params;

	// Each of the three speeds is per mille: 2000 for the state and 1500 for the object give a
	// factor of 3000, and a channel speed of 500 then gives 1500.
	const int64_t factor = int64_t(StateSpeed(owner, params.m_anim)) * ObjectSpeed(owner) / 1000;
	int64_t speed = int64_t(params.GetSpeed(int32_t(time))) * factor / 1000;
	if (params.m_animFlags & kChannelReverse)
		speed = -speed;
	for (const int32_t sampler : {state->m_current, state->m_previous}) {
		if (sampler < 0)
			continue;
		AnimClock& clock = state->m_samplers[sampler].m_clock;
		// A new speed takes over at the phase reached so far. Otherwise it would also apply to the
		// time already played, and the pose would jump.
		if (clock.m_speed != int32_t(speed)) {
			clock.m_startPhase = clock.GetPhase(time);
			clock.m_startTime = time;
			clock.m_speed = int32_t(speed);
		}
	}

	if (state->m_current >= 0) {
		VEX::GameObject* source = SharingAncestor(owner);
		AnimSamplerComponents& bound = state->m_bound[state->m_current];
		for (int32_t k = 0; k < 8 && bound.m_components[k]; ++k)
			bound.m_components[k]->m_target = source->LoadAnimComponentTarget(channel, k);
	}

	if (state->m_slot >= 0) {
		BlendEntry& entry = m_objectBlender.GetEntry(uint32_t(state->m_slot));
		entry.m_flags = uint8_t((entry.m_flags & ~kBlendAllParts) | ChannelPartFlags(params.m_animFlags));
		entry.m_weight = float(params.GetWeight(int32_t(time))) / 100.0f;
	}

	if (state->m_crossfadeDuration > 0) {
		// A time before the start counts as 0. With a duration of 200 ms and 50 ms gone, f is
		// 0.25, so the new clip weighs 0.25 and the old one 0.75.
		const int64_t x = std::clamp<int64_t>(int64_t(time) - int64_t(state->m_crossfadeStart), 0,
											  state->m_crossfadeDuration);
		if (x < state->m_crossfadeDuration) {
			const float f = float(x) / float(state->m_crossfadeDuration);
			if (state->m_current >= 0)
				state->m_blender.GetEntry(uint32_t(state->m_current)).m_weight = f;
			if (state->m_previous >= 0)
				state->m_blender.GetEntry(uint32_t(state->m_previous)).m_weight = 1 - f;
			return;
		}
		// Letting go of m_previous frees its sampler for the next start and ends the clock updates
		// for it.
		state->m_crossfadeDuration = 0;
		if (state->m_previous >= 0)
			state->m_blender.GetEntry(uint32_t(state->m_previous)).m_weight = 0;
		state->m_previous = -1;
	}
	if (state->m_current >= 0)
		state->m_blender.GetEntry(uint32_t(state->m_current)).m_weight = 1;
}

} // namespace BT
