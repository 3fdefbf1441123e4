// Animation channels of objects: the clock of a channel, the setters that
// start, blend and stop animations on the main channel and the four extra
// channels, and the questions the renderer and scripts ask of them.
//
// A channel keeps no running phase. Its base phase is the phase at the start
// of its speed change; the phase at any time follows from the speed ramp
// since then. Every setter that changes the speed first re-bases the phase at
// the current time, so the animation never jumps.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "MOR/math/crEasing.h"
#include "MOR/math/crQuat.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"

namespace VEX {

// Crossfade in milliseconds that SetAnim uses when its caller passes a negative crossfade; SetAnim
// clamps it to 0 or more.
LuaInt ObjAnimDefaultCrossfadeTime("bt.ObjAnimDefaultCrossfadeTime", 200);

// --- Channel timing ---------------------------------------------------------------------

namespace {

// An easing row outside the table reads as "Linear".
float Ease(int32_t easing, float x)
{
	if (easing < 0 || easing >= MOR::kEasingCount)
		easing = 0;
	return MOR::EasingCurves[easing].value(x);
}

// Value of a ramp at a time: the start value plus the eased share of delta. Linear example: value
// 100, delta -100, duration 200, 50 ms after start gives 100 - 25 = 75. Before the start it reads
// value, past the end value + delta.
int32_t Eased(int32_t value, int32_t delta, int32_t easing, int32_t start, int32_t duration, int32_t time)
{
	// A ramp without duration reads as its start value and ignores delta, so setters that change
	// at once must put the target in the value itself. This also keeps the division below from
	// seeing zero.
	if (duration <= 0)
		return value;
	// The difference is taken in 64 bits, since two far apart 32-bit times can overflow when
	// subtracted.
	const int64_t elapsed = std::clamp<int64_t>(int64_t(time) - start, 0, duration);
	const float x = float(elapsed) / float(duration);
	return value + int32_t(float(delta) * Ease(easing, x));
}

// Narrows a 64-bit time to 32 bits. kAnimNever is the upper bound, so a wait too long to store
// reads as one that doesn't end.
int32_t ClampTime(int64_t ms) { return int32_t(std::clamp<int64_t>(ms, INT32_MIN, kAnimNever)); }

} // namespace

int32_t AnimChannel::GetWeight(int32_t time) const
{
	return Eased(m_weight, m_weightDelta, m_weightEasing, m_weightStart, m_weightDuration, time);
}

int32_t AnimChannel::GetSpeed(int32_t time) const
{
	return Eased(m_speed, m_speedDelta, m_speedEasing, m_speedStart, m_speedDuration, time);
}

// Phase in 0..duration-1, found by integrating the speed since m_speedStart. With base 0, speed
// 1000, no ramp and factor 1000, 1500 ms later p is 1500: a looping animation of 1000 reads 500,
// one played once stays at 999. The result counts forward even on a reversed channel; callers
// mirror it.
int32_t AnimChannel::GetPhase(int32_t time, int32_t duration, int32_t factor) const
{
	if (duration <= 0)
		return 0;
	const int64_t since = int64_t(time) - m_speedStart;
	const int64_t D = m_speedDuration, v = m_speed, delta = m_speedDelta;
	const int64_t after = since - D;
	// Phase units gained since the change began, before the factor; the ramp
	// is taken as a straight line even when eased.
	const int64_t gained = after < 0 ? (GetSpeed(time) + v) * since / 2000 : (D * (v + delta / 2) + after * (v + delta)) / 1000;
	const int64_t p = m_basePhase + int64_t(factor) * gained / 1000;
	if ((m_animFlags & eDontLoop) && p >= duration)
		return duration - 1;
	// The remainder is negative when the phase is, for example for a time before m_speedStart, so
	// it is shifted back into range.
	const int64_t r = p % duration;
	return int32_t(r < 0 ? r + duration : r);
}

// Milliseconds until the channel reaches a phase, given as it is seen, that is mirrored on a
// reversed channel. Gives -1 when an animation played once is already past it, and kAnimNever when
// the speed ends at 0 short of it.
int32_t AnimChannel::GetTimeToPhase(int32_t phase, int32_t time, int32_t duration, int32_t factor) const
{
	if (duration <= 0)
		return 0;
	if (factor <= 0)
		return kAnimNever;
	const bool loops = !(m_animFlags & eDontLoop);
	const bool backwards = m_animFlags & eReverse;
	// GetPhase counts forward, so for a reversed channel the position is mirrored first: 299 of
	// 1000 becomes 700, which is 700 units before phase 0.
	int64_t e = GetPhase(time, duration, factor);
	if (backwards)
		e = duration - e - 1;
	int64_t f = backwards ? e - phase : phase - e;
	if (f < 0) {
		if (!loops)
			return -1;
		f += duration;
	}
	// Standing exactly on the target, a looping channel waits a full round, while one played once
	// has arrived.
	if (f == 0) {
		if (!loops)
			return 0;
		f = duration;
	}
	const int64_t k = factor, v = m_speed, delta = m_speedDelta, D = m_speedDuration;
	const int64_t since = int64_t(time) - m_speedStart;
	const int64_t m = since - D;
	// The speed once the ramp is over; it alone decides whether a target beyond the ramp is ever
	// reached.
	const int64_t final = v + delta;
	if (m < 0) {
		// r: the phase still to come while the change runs.
		int64_t r = D * k * (v + delta / 2) / 1000000;
		if (since > 0)
			r -= since * k * (v + GetSpeed(time)) / 2000000;
		// The target falls inside the ramp: the remaining ramp time is shared out in proportion to
		// phase, as if the speed were even over it. The floor of 1 ms keeps a target still ahead
		// from reading as reached.
		if (f < r)
			return ClampTime(std::max<int64_t>(f * -m / r, 1));
		if (f == r)
			return ClampTime(std::max<int64_t>(-m, 1));
		// The rest of the ramp, then the remaining phase at the final speed. Without a ramp only
		// the second part counts: 500 units at factor 1000 and speed 500 take 500 * 1000000 /
		// 500000 = 1000 ms.
		if (final != 0)
			return ClampTime(std::max<int64_t>(-m + (f - r) * 1000000 / (k * final), 1));
	} else if (final != 0)
		return ClampTime(std::max<int64_t>(f * 1000000 / (k * final), 1));
	return kAnimNever;
}

// --- Object channels ----------------------------------------------------------------------

namespace {

bool LogsSync(const GameObject* object) { return (object->m_gameFlags & gofSyncObject) && ObjectSyncLog().IsOn(); }

// Maps a state number to what the state field can hold: negative numbers and those above
// GameObjectMaxState become InvalidState.
uint32_t StateField(int32_t state)
{
	return state < 0 || uint32_t(state) > GameObjectMaxState ? InvalidState : uint32_t(state);
}

// The entity's record of a state, null without one.
const Entity::State* StateRecord(const GameObject* object, int32_t anim)
{
	const Entity* entity = object->GetEntity();
	return entity && anim >= 0 ? entity->GetState(anim, true) : nullptr;
}

// The animation's own speed (per mille), 1000 without a record.
int32_t RecordSpeed(const Entity::State* record) { return record ? record->m_speed : 1000; }

// Time scale in per mille; an object without an animation component runs at the neutral 1000.
int32_t TimeScale(const GameObject* object)
{
	const ComponentAnim* anim = object->GetComponentAnim();
	return anim ? anim->m_timeScale : 1000;
}

// The speed factor of an animation on this object: its own speed at the
// object's time scale.
int32_t Factor(const GameObject* object, const Entity::State* record)
{
	return int32_t(int64_t(RecordSpeed(record)) * TimeScale(object) / 1000);
}

// Records a change for the component's readers. Setters of weight, speed, phase, mask and blending
// pass the channel number, while starting or clearing an animation passes 16 + channel, so the two
// kinds stay apart.
void MarkChanged(GameObject* object, int bit)
{
	if (ComponentAnim* anim = object->GetComponentAnim())
		anim->m_changeBits |= int32_t(1u << bit);
}

// Calls fn on each directly attached object with gofSyncState when this one
// has it and the flags allow.
template <class Fn>
void Propagate(GameObject* object, uint32_t flags, Fn&& fn)
{
	// The other setters pass the flags stored on the channel, so an animation started with
	// eIgnoreSyncState also keeps its later weight, speed and phase changes to this object. Deeper
	// descendants are reached because fn calls the child's own setter, which propagates again.
	if (!(object->m_gameFlags & gofSyncState) || (flags & eIgnoreSyncState))
		return;
	object->ForEachChild([&](GameObject* child) {
		if (child->m_gameFlags & gofSyncState)
			fn(child);
	});
}

uint32_t ChannelFlags(const GameObject* object, int32_t channel)
{
	const AnimChannel* ch = object->GetAnimChannel(channel);
	return ch ? ch->m_animFlags : 0;
}

// The lowest state the entity defines; -1 without any, 0 without a state
// table.
int32_t LowestState(const Entity* entity)
{
	if (entity->m_stateMap.empty())
		return 0;
	for (size_t i = 0; i < entity->m_stateMap.size(); ++i)
		if (entity->m_stateMap[i] != 0)
			return int32_t(i);
	return -1;
}

MOR::StrID StateNameOf(int32_t anim)
{
	const auto& names = GetEntityTables().m_stateNames;
	return anim >= 0 && size_t(anim) < names.size() ? names[anim] : MOR::StrID::empty;
}

// The guard of a component-target slot: the game thread writes slots while
// frame-building tasks copy them. Striped spin locks keep a copy from racing
// a write; either holds its lock for a pointer copy only.
struct alignas(64) TargetSlotStripe {
	std::atomic<bool> flag{false};
};
constexpr size_t kTargetSlotStripes = 64;
TargetSlotStripe s_targetSlotStripes[kTargetSlotStripes];

// Holds the stripe of one slot for the life of the guard. Different slots can share a stripe and
// the lock is not recursive, so a thread must not take a second guard while it holds one: it could
// wait for itself forever.
class TargetSlotGuard {
public:
	explicit TargetSlotGuard(const void* slot)
		: m_flag(s_targetSlotStripes[(reinterpret_cast<uintptr_t>(slot) >> 3) % kTargetSlotStripes].flag)
	{
		// The exchange takes the lock; while it is held elsewhere the inner loop only reads, which
		// avoids fighting over the cache line with repeated writes. The acquire pairs with the
		// release in the destructor, so the new holder sees the pointer last stored.
		while (m_flag.exchange(true, std::memory_order_acquire))
			while (m_flag.load(std::memory_order_relaxed))
				;
	}
	~TargetSlotGuard() { m_flag.store(false, std::memory_order_release); }
	TargetSlotGuard(const TargetSlotGuard&) = delete;
	TargetSlotGuard& operator=(const TargetSlotGuard&) = delete;

private:
	std::atomic<bool>& m_flag;
};

void StoreTarget(std::shared_ptr<BT::AnimDataItem>& slot, std::shared_ptr<BT::AnimDataItem> item)
{
	{
		TargetSlotGuard guard(&slot);
		// Swapping leaves the old item in the by-value parameter, which is destroyed when the
		// function returns. Assigning here could run the item's destructor with the stripe locked.
		slot.swap(item);
	}
	// The previous item dies outside the guard.
}

// Empties the slots of a channel one guard at a time, so a reader may see some already empty and
// others not. The test needs no guard because it runs on the thread that writes the slots.
void ReleaseTargets(AnimChannel& channel)
{
	for (auto& target : channel.m_targets)
		if (target)
			StoreTarget(target, nullptr);
}

} // namespace

// Finds a channel: 0 lies in the component, the others share one block that is allocated on the
// first request with create. Null means no component, a channel out of range, no block yet without
// create, or a full pool, so callers must check even when they ask for creation.
AnimChannel* GameObject::GetAnimChannel(int32_t channel, bool create) const
{
	ComponentAnim* anim = GetComponentAnim();
	if (!anim || channel < 0 || channel >= MaxAnimChannels)
		return nullptr;
	if (channel == 0)
		return &anim->m_main;
	auto* extra = ObjectArena::FromOffset<AnimExtraChannels>(anim->m_extraChannels);
	if (!extra && create) {
		extra = static_cast<AnimExtraChannels*>(MOR::ObjectPoolAlloc(sizeof(AnimExtraChannels), 8));
		if (!extra)
			return nullptr;
		// The four extra channels come into being together, each with animation -1, which marks an
		// empty channel throughout this code.
		extra->m_count = 4;
		for (auto& entry : extra->m_entries) {
			entry.m_pad = 0;
			entry.m_channel.Init(-1);
		}
		// The block is stored as an arena offset, so it is turned back into a pointer on each
		// lookup.
		anim->m_extraChannels = ObjectArena::ToOffset(extra);
	}
	return extra ? &extra->m_entries[channel - 1].m_channel : nullptr;
}

// Changes the object's state and, through SetAnim on channel 0, the animation that shows it.
// Attached objects with gofSyncState get the request first, with the state as asked for, so each
// one resolves it against its own entity.
void GameObject::SetState(int32_t state, uint32_t flags, int32_t crossfade, int32_t speed, int32_t weight, int32_t phase)
{
	if (LogsSync(this))
		ObjectSyncLog().LogObject("SetState", this, {state, int64_t(flags), crossfade, speed, weight, phase});
	PassEditSuspension suspension;
	if (m_gameFlags & gofSyncState)
		ForEachChild([&](GameObject* child) {
			if (child->m_gameFlags & gofSyncState)
				child->SetState(state, flags, crossfade, speed, weight, phase);
		});
	const Entity* entity = GetEntity();
	if (!entity) {
		// Without an entity there are no surfaces, spots or animation records to update; only the
		// number is kept.
		SetStateField(StateField(state));
		return;
	}
	if (!entity->HasStateIdx(state))
		state = LowestState(entity);
	const int32_t old = GetStateIndex();
	// Setting the current state again restarts its animation but skips the surface and collider
	// work, as neither can have changed.
	if (state == old) {
		// The attached objects were served above, so eIgnoreSyncState keeps SetAnim from passing
		// the change on a second time.
		SetAnim(0, state, flags | eIgnoreSyncState, crossfade, speed, weight, phase);
		return;
	}
	// One bit for each surface type whose count differs between the two states: differences in
	// types 0 and 2 give 5.
	int32_t changed = 0;
	for (int32_t type = 0; type < kNumSurfaceTypes; ++type)
		if (entity->GetNumSurfaces(old, type) != entity->GetNumSurfaces(state, type))
			changed |= 1 << type;
	// Invalidated twice on purpose: here while the object is still in its old state, and again
	// after SetAnim has moved it to the new one.
	if (changed)
		ObjectGeometry().InvalidateSurfaces(this, changed, nullptr, false);
	SetAnim(0, state, flags | eIgnoreSyncState, crossfade, speed, weight, phase);
	if (changed)
		ObjectGeometry().InvalidateSurfaces(this, changed, nullptr, false);
	ObjectGeometry().UpdateCollider(this, old);
	SetGameFlags(gofDirtyTransform);
}

// Starts an animation on a channel. The order matters: the state field and the attached objects
// come first, because they apply even without an entity or animation component, and only then the
// channel's own clock, weight and flags. A state the entity doesn't have is refused before
// anything changes.
void GameObject::SetAnim(int32_t channel, int32_t anim, uint32_t flags, int32_t crossfade, int32_t speed, int32_t weight,
						 int32_t phase)
{
	if (channel < 0 || channel >= MaxAnimChannels)
		return;
	// Speed and weight are stored in 16-bit signed fields, hence the upper limit; a negative
	// weight asks for the full 100.
	speed = std::clamp(speed, 0, 32767);
	weight = weight < 0 ? 100 : std::min(weight, 32767);
	if (crossfade < 0)
		crossfade = int32_t(std::clamp<int64_t>(ObjAnimDefaultCrossfadeTime.m_value, 0, INT32_MAX));
	const Entity* entity = GetEntity();
	if (entity && !entity->HasStateIdx(anim))
		return;
	if (LogsSync(this))
		ObjectSyncLog().LogObject("SetAnim", this, {channel, anim, int64_t(flags), crossfade, speed, weight, phase});

	const Entity::State* record = StateRecord(this, anim);
	if (record && record->m_compensation == 2) {
		// The move follows the animation's steps: re-issue it from here.
		const ComponentCurvature* curve = GetComponentCurvature();
		if (!curve || (curve->m_gravity == 0 && curve->m_acceleration == 0 && !curve->m_enabled)) {
			MOR::Point pos = GetPos();
			if ((m_gameFlags & gofOnTerrain) && !(pos == ptInvalidPos))
				pos.z = MOR::nInvalidZ;
			const int32_t now = GetObjectTime();
			// The new move gets the time left of the running one, so it still ends on schedule:
			// start 1000, duration 500 and now 1200 leave 300 ms. A finished move leaves 0.
			int64_t left = 0;
			if (const ComponentInterpolation* interp = GetComponentInterpolation())
				left = std::max<int64_t>(int64_t(interp->m_start[ComponentInterpolation::Pos]) +
											 interp->m_duration[ComponentInterpolation::Pos] - now,
										 0);
			SetPos(pos, now, int32_t(std::min<int64_t>(left, INT32_MAX)));
		}
	}

	// Read before the state field is overwritten below; later on the collider and attach spot
	// checks could no longer tell that the state changed.
	const int32_t previous = GetStateIndex();
	ComponentAnim* component = GetComponentAnim();
	if (channel == 0) {
		SetStateField(StateField(anim));
		if (component)
			component->m_moveStartPhase = 0;
		if (anim != previous)
			ObjectGeometry().UpdateCollider(this, -1);
	}
	// An attached object whose entity lacks this animation plays 0 instead. It starts at phase 0
	// rather than the caller's phase, unless eKeepPhase makes it derive one from its own channel.
	Propagate(this, flags, [&](GameObject* child) {
		const Entity* childEntity = child->GetEntity();
		const int32_t childAnim = !childEntity || childEntity->HasStateIdx(anim) ? anim : 0;
		child->SetAnim(channel, childAnim, flags, crossfade, speed, weight, 0);
	});
	if (!entity)
		return;
	if (channel == 0 && anim != previous && GetComponentAttach())
		RemapAttachSpots(anim, previous);
	if (!component)
		return;

	AnimChannel* ch = GetAnimChannel(channel, true);
	if (!ch)
		return;
	const int32_t now = GetObjectTime();
	// Carries the relative position over to the new animation: phase 400 of 1000 becomes 200 of
	// 500. This must run before the fields below are overwritten, since GetPhase still needs the
	// old speed ramp, base phase and flags.
	if ((flags & eKeepPhase) && ch->m_anim != -1) {
		const Entity::State* from = StateRecord(this, ch->m_anim);
		const int64_t d0 = from ? from->m_duration : 0, d1 = record ? record->m_duration : 0;
		if (d0 != 0 && d1 != 0) {
			int64_t p = int64_t(ch->GetPhase(now, int32_t(d0), Factor(this, from))) * d1 / d0;
			if ((flags & eDontLoop) && p >= d1)
				p = d1 - 1;
			// Stored phases count forward and are mirrored when read, so a change of direction has
			// to mirror the stored one to keep the same frame in view: 200 of 500 becomes 299.
			if ((ch->m_animFlags ^ flags) & eReverse)
				p = d1 - p - 1;
			phase = int32_t(p);
		}
	}
	ch->m_crossfade = crossfade;
	ch->m_basePhase = phase;
	// Cuts a running speed ramp at the present and keeps only its rest, because the clock restarts
	// now. A linear ramp from 1000 to 0 over 400 ms, cut after 100 ms, becomes 750 with delta -750
	// over 300 ms.
	if (flags & eKeepSpeed) {
		const int32_t current = ch->GetSpeed(now);
		const int32_t target = ch->m_speed + ch->m_speedDelta;
		const int64_t left = int64_t(ch->m_speedStart) + ch->m_speedDuration - now;
		ch->m_speed = int16_t(current);
		ch->m_speedDelta = int16_t(target - current);
		ch->m_speedDuration = int32_t(std::clamp<int64_t>(left, 0, INT32_MAX));
	} else {
		ch->m_speed = int16_t(speed);
		ch->m_speedDelta = 0;
		ch->m_speedDuration = 0;
	}
	ch->m_speedStart = now;
	if (!(flags & eKeepComponentTargets))
		ReleaseTargets(*ch);
	// With duration 0 the weight reads as m_weight alone, so an old delta can stay in place
	// without effect.
	if (!(flags & eKeepWeight)) {
		ch->m_weight = int16_t(weight);
		ch->m_weightDuration = 0;
	}
	ch->m_anim = int16_t(anim);
	// The inverse bit belongs to the channel's mask and outlives the animation. The other flags
	// come from this call, so components switched off by SetAnimBlendComponents come back unless
	// the flags name them again.
	uint16_t stored = uint16_t((ch->m_animFlags & eInverseAnimMask) | (flags & 0x7FFF));
	// A state that doesn't loop forces eDontLoop; a caller may also pass the flag to play a
	// looping state just once.
	if (!record || !record->m_looping)
		stored |= eDontLoop;
	ch->m_animFlags = stored;
	MarkChanged(this, 16 + channel);
	UpdateAnimatedFlag();
}

// Ramps the weight from its present value to a new one. Unlike most setters it doesn't create the
// extra channels, so it returns false for a channel that has no block yet.
bool GameObject::SetAnimWeight(int32_t channel, int32_t weight, int32_t duration, int32_t easing)
{
	if (weight < 0 || duration < 0)
		return false;
	AnimChannel* ch = GetAnimChannel(channel);
	if (!ch)
		return false;
	weight = std::min(weight, 32767);
	const int32_t now = GetObjectTime();
	if (duration != 0) {
		// Starting from the weight as it is now lets a new blend interrupt a running one without a
		// step. It has to be read before the start and duration below are replaced.
		const int32_t current = ch->GetWeight(now);
		ch->m_weight = int16_t(current);
		ch->m_weightDelta = int16_t(weight - current);
	} else {
		ch->m_weight = int16_t(weight);
		ch->m_weightDelta = 0;
	}
	ch->m_weightStart = now;
	ch->m_weightDuration = duration;
	ch->m_weightEasing = int16_t(easing >= 0 && easing < MOR::kEasingCount ? easing : 0);
	MarkChanged(this, channel);
	Propagate(this, ch->m_animFlags, [&](GameObject* child) { child->SetAnimWeight(channel, weight, duration, 0); });
	return true;
}

bool GameObject::SetAnimSpeed(int32_t channel, int32_t speed, int32_t duration)
{
	if (duration < 0)
		return false;
	AnimChannel* ch = GetAnimChannel(channel, true);
	if (!ch)
		return false;
	speed = std::clamp(speed, 0, 32767);
	const int32_t now = GetObjectTime();
	const Entity::State* record = StateRecord(this, ch->m_anim);
	// Moves the phase reached so far into the base before the speed changes. After 300 ms at speed
	// 1000 the base becomes 300, and 200 ms at speed 500 then lead to 400; without this the new
	// speed would also apply to the past.
	ch->m_basePhase = record ? ch->GetPhase(now, record->m_duration, Factor(this, record)) : 0;
	if (duration != 0) {
		const int32_t current = ch->GetSpeed(now);
		ch->m_speed = int16_t(current);
		ch->m_speedDelta = int16_t(speed - current);
	} else {
		ch->m_speed = int16_t(speed);
		ch->m_speedDelta = 0;
	}
	ch->m_speedStart = now;
	ch->m_speedDuration = duration;
	ch->m_speedEasing = 0;
	MarkChanged(this, channel);
	Propagate(this, ch->m_animFlags, [&](GameObject* child) { child->SetAnimSpeed(channel, speed, duration); });
	return true;
}

// Takes the phase in milliseconds at the animation's own speed, the unit GetAnimPhase returns, and
// stores it in phase units. A duration of 1000 at record speed 500 lasts 2000 ms, so phase 600 is
// stored as 300.
void GameObject::SetAnimPhase(int32_t channel, int32_t phase)
{
	AnimChannel* ch = GetAnimChannel(channel, true);
	if (!ch)
		return;
	const Entity::State* record = StateRecord(this, ch->m_anim);
	const int64_t f = record && record->m_speed > 0 ? int64_t(record->m_duration) * 1000 / record->m_speed : 0;
	// Restarts the clock at the present with the current speed held constant, which ends any speed
	// ramp. The base phase written below then counts from now.
	SetAnimSpeed(channel, ch->GetSpeed(GetObjectTime()), 0);
	int64_t p = phase;
	if (f <= 0)
		p = 0;
	else if (IsAnimLooping(channel))
		p %= f;
	else
		p = std::clamp<int64_t>(p, 0, f - 1);
	if (f > 0 && (ch->m_animFlags & eReverse))
		p = f - p - 1;
	ch->m_basePhase = int32_t(int64_t(RecordSpeed(record)) * p / 1000);
	MarkChanged(this, channel);
	Propagate(this, ch->m_animFlags, [&](GameObject* child) { child->SetAnimPhase(channel, int32_t(p)); });
}

// Sets the mask by name, or takes fallback when the name is null or the entity doesn't know it.
// Attached objects get the mask found here as their fallback, so one that lacks the name uses its
// parent's mask.
void GameObject::SetAnimMask(int32_t channel, const char* name, bool inverse, uint32_t fallback)
{
	AnimChannel* ch = GetAnimChannel(channel, true);
	if (!ch)
		return;
	uint32_t mask = fallback;
	if (const Entity* entity = GetEntity(); entity && name)
		if (const Entity::AnimMask* found = entity->GetAnimMask(entity->FindAnimMask(name)))
			mask = found->m_name.m_id;
	const uint16_t flags = inverse ? ch->m_animFlags | eInverseAnimMask : ch->m_animFlags & ~eInverseAnimMask;
	if (mask != ch->m_mask || flags != ch->m_animFlags) {
		ch->m_mask = mask;
		ch->m_animFlags = flags;
		MarkChanged(this, channel);
	}
	Propagate(this, ch->m_animFlags, [&](GameObject* child) { child->SetAnimMask(channel, name, inverse, mask); });
}

// The flags record which components are off, so a channel without any of them blends all three.
// Asking for first and third sets only eBlendOff2; switching off all three is refused.
bool GameObject::SetAnimBlendComponents(int32_t channel, bool first, bool second, bool third)
{
	if (!(first || second || third))
		return false;
	AnimChannel* ch = GetAnimChannel(channel, true);
	if (!ch)
		return false;
	uint32_t off = 0;
	if (!first)
		off |= eBlendOff1;
	if (!second)
		off |= eBlendOff2;
	if (!third)
		off |= eBlendOff3;
	ch->m_animFlags = uint16_t((ch->m_animFlags & ~(eBlendOff1 | eBlendOff2 | eBlendOff3)) | off);
	MarkChanged(this, channel);
	Propagate(this, ch->m_animFlags,
			  [&](GameObject* child) { child->SetAnimBlendComponents(channel, first, second, third); });
	return true;
}

// Empties one extra channel but keeps the block allocated. Channel 0 is refused, since the main
// channel shows the object's state.
void GameObject::ClearAnim(int32_t channel)
{
	if (channel < 1 || channel >= MaxAnimChannels)
		return;
	if (AnimChannel* ch = GetAnimChannel(channel); ch && ch->m_anim != -1) {
		ch->m_anim = -1;
		ReleaseTargets(*ch);
		MarkChanged(this, 16 + channel);
		UpdateAnimatedFlag();
	}
	// The flags are 0 here, so attached objects are cleared even if the channel was started with
	// eIgnoreSyncState, and even if this object's channel was already empty.
	Propagate(this, 0, [&](GameObject* child) { child->ClearAnim(channel); });
}

void GameObject::ClearAnims(int32_t firstChannel)
{
	firstChannel = std::max(firstChannel, 1);
	if (firstChannel >= MaxAnimChannels)
		return;
	// The animated flag depends on all channels together, so it is worked out once after the loop.
	bool cleared = false;
	for (int32_t c = firstChannel; c < MaxAnimChannels; ++c)
		if (AnimChannel* ch = GetAnimChannel(c); ch && ch->m_anim != -1) {
			ch->m_anim = -1;
			ReleaseTargets(*ch);
			MarkChanged(this, 16 + c);
			cleared = true;
		}
	if (cleared)
		UpdateAnimatedFlag();
	Propagate(this, 0, [&](GameObject* child) { child->ClearAnims(firstChannel); });
}

int32_t GameObject::GetAnim(int32_t channel) const
{
	if (!GetComponentAnim())
		return channel == 0 ? GetStateIndex() : -1;
	const AnimChannel* ch = GetAnimChannel(channel);
	return ch ? ch->m_anim : -1;
}

int32_t GameObject::GetAnimWeight(int32_t channel, int32_t time) const
{
	if (!GetComponentAnim())
		return 100;
	const AnimChannel* ch = GetAnimChannel(channel);
	return ch ? ch->GetWeight(time) : 0;
}

int32_t GameObject::GetAnimSpeed(int32_t channel) const
{
	const AnimChannel* ch = GetAnimChannel(channel);
	return ch ? ch->GetSpeed(GetObjectTime()) : 1000;
}

// Phase and duration as seen from outside: mirrored for a reversed channel and in milliseconds at
// the animation's own speed, without the object's time scale. Phase 300 of 1000 at record speed
// 500 gives 600 of 2000. Whenever there is nothing to measure both are 0.
int32_t GameObject::GetAnimPhase(int32_t channel, int32_t time, int32_t& duration) const
{
	duration = 0;
	const AnimChannel* ch = GetAnimChannel(channel);
	if (!ch || !GetEntity())
		return 0;
	// For the main channel the state field decides, not the animation number stored in the
	// channel.
	const int32_t anim = channel == 0 ? GetStateIndex() : ch->m_anim;
	const Entity::State* record = StateRecord(this, anim);
	const int64_t D = record ? record->m_duration : 0, r = RecordSpeed(record);
	if (r <= 0)
		return 0;
	int64_t phase = 0;
	if (D > 0) {
		phase = ch->GetPhase(time, int32_t(D), Factor(this, record));
		if (ch->m_animFlags & eReverse)
			phase = D - phase - 1;
	}
	duration = int32_t(D * 1000 / r);
	return int32_t(phase * 1000 / r);
}

int32_t GameObject::GetAnimMetaData(int32_t channel) const
{
	const Entity* entity = GetEntity();
	if (!entity || (channel != 0 && !GetAnimChannel(channel)))
		return 0;
	const int32_t anim = GetAnim(channel);
	return anim < 0 ? 0 : std::max(entity->GetStateAnimMetadataIdx(anim), 0);
}

int32_t GameObject::FindAnimChannel(int32_t anim) const
{
	// Empty channels hold -1, so searching for it would otherwise report the first empty channel.
	// For a real animation the lowest matching channel wins.
	if (anim == -1)
		return -1;
	const ComponentAnim* component = GetComponentAnim();
	if (!component)
		return GetStateIndex() == anim ? 0 : -1;
	for (int32_t c = 0; c < MaxAnimChannels; ++c)
		if (const AnimChannel* ch = GetAnimChannel(c); ch && ch->m_anim == anim)
			return c;
	return -1;
}

// Answers from the state's record alone; a looping state that was started with eDontLoop still
// counts as looping here.
bool GameObject::IsAnimLooping(int32_t channel) const
{
	if (channel != 0 && !GetAnimChannel(channel))
		return false;
	const Entity::State* record = StateRecord(this, GetAnim(channel));
	return record && record->m_looping;
}

bool GameObject::GetAnimDebug(char (&text)[256], int32_t channel) const
{
	const AnimChannel* ch = GetAnimChannel(channel);
	if (!ch)
		return false;
	const int32_t now = GetObjectTime();
	int32_t duration = 0;
	const int32_t phase = GetAnimPhase(channel, now, duration);
	const uint16_t f = ch->m_animFlags;
	auto letter = [f](uint32_t bit, char c) { return (f & bit) ? c : '_'; };
	std::snprintf(text, sizeof(text),
				  "s(%d,%s) m(%s) v(%d) w(%d) d(%d) phase(%d, %d) speed(%d, %d) time_speed(%d, %d) "
				  "f(%c%c%c%c%c%c%c%c%c%c%c)",
				  ch->m_anim, StateNameOf(ch->m_anim).Text(), MOR::StrID(ch->m_mask).Text(), ch->GetSpeed(now),
				  ch->GetWeight(now), duration, phase, ch->m_basePhase, ch->m_speed, ch->m_speedDelta,
				  ch->m_speedStart, ch->m_speedDuration, letter(eReverse, 'R'), letter(eIgnoreMask, 'M'),
				  letter(eIgnoreSyncState, 'Y'), letter(eKeepPhase, 'P'), letter(eKeepSpeed, 'S'),
				  letter(eKeepWeight, 'W'), letter(eKeepComponentTargets, 'T'), letter(eInverseAnimMask, 'I'),
				  letter(eBlendOff1, 'A'), letter(eBlendOff2, 'O'), letter(eBlendOff3, 'L'));
	return true;
}

// Keeps gofAnimated in step with the channels: it is set while the current state or an extra
// channel has a record that names an animation. It must run after each change of m_anim.
void GameObject::UpdateAnimatedFlag()
{
	auto animates = [this](int32_t anim) {
		const Entity::State* record = StateRecord(this, anim);
		return record && !record->m_anim.empty();
	};
	bool animated = animates(GetStateIndex());
	for (int32_t c = 1; c < MaxAnimChannels && !animated; ++c)
		if (const AnimChannel* ch = GetAnimChannel(c))
			animated = ch->m_anim != -1 && animates(ch->m_anim);
	// Only a real change goes through the flag operation and its side
	// effects.
	if (animated && !(m_gameFlags & gofAnimated))
		SetGameFlags(gofAnimated);
	else if (!animated && (m_gameFlags & gofAnimated))
		ClearGameFlags(gofAnimated);
}

// Moves attached objects to the matching spots of a new state. Within spots of the same type the
// position in the range is kept and wrapped: index 13 in the old range 10 to 13 is the fourth, and
// with new spots 20 and 21 it lands on 20 + 3 % 2 = 21.
void GameObject::RemapAttachSpots(int32_t newState, int32_t previousState)
{
	const Entity* entity = GetEntity();
	const bool boneParent = m_gameFlags & gofIsBoneAttach;
	ForEachChild([&](GameObject* child) {
		ComponentAttach* attach = child->GetComponentAttach();
		if (!entity) {
			attach->m_spot = -1;
			child->UpdateBoneAttachFlags(boneParent);
			return;
		}
		const int32_t g = attach->m_spot;
		if (g == -1)
			return;
		if (const Entity::Attach* spot = entity->GetSpot(g)) {
			const auto& names = GetEntityTables().m_spotNames;
			const MOR::StrID name = spot->m_name < names.size() ? names[spot->m_name] : MOR::StrID::empty;
			const int32_t type = SpotTypeFromName(name);
			int32_t l, m, e, d;
			entity->FindSpotRange(previousState, type, l, m);
			// Only a spot inside the previous state's range for its type is moved; the range is
			// half open, and other spots stay as they are.
			if (l <= g && g < m) {
				entity->FindSpotRange(newState, type, e, d);
				if (e >= 0 && d > e)
					attach->m_spot = int16_t(e + (g - l) % (d - e));
				else {
					// The new state has no spot of this type: use its first base spot, or -1 when
					// it has none of those either.
					entity->FindSpotRange(newState, kSpotTypeBase, e, d);
					attach->m_spot = int16_t(e >= 0 && d > e ? e : -1);
				}
			}
		}
		// Looked up again because the spot may just have changed; bone attachment depends on the
		// new spot or is inherited from this object.
		const Entity::Attach* now = entity->GetSpot(attach->m_spot);
		child->UpdateBoneAttachFlags(boneParent || (now && now->m_bone != 0));
	});
}

// With bone set, the whole tree below is flagged at once. Otherwise the flag is cleared here and
// each attached object is judged by its own spot: one that sits on a spot of this entity gets its
// tree flagged, any other repeats the test for its own children.
void GameObject::UpdateBoneAttachFlags(bool bone)
{
	constexpr uint64_t kBoneAttachTree = Gof(26);
	if (bone) {
		SetHierarchyGameFlags(gofIsBoneAttach | kBoneAttachTree);
		return;
	}
	ClearGameFlags(gofIsBoneAttach);
	SetGameFlags(kBoneAttachTree);
	const Entity* entity = GetEntity();
	ForEachChild([&](GameObject* child) {
		const ComponentAttach* attach = child->GetComponentAttach();
		if (entity && attach && entity->GetSpot(attach->m_spot))
			child->SetHierarchyGameFlags(gofIsBoneAttach | kBoneAttachTree);
		else
			child->UpdateBoneAttachFlags(false);
	});
}

// --- Animation queries --------------------------------------------------------------------

int32_t GameObject::GetAnimDuration(int32_t anim, bool scaled) const
{
	const Entity::State* record = StateRecord(this, anim);
	const int64_t duration = record && record->m_speed != 0 ? int64_t(record->m_duration) * 1000 / record->m_speed : 0;
	if (!scaled)
		return int32_t(duration);
	const ComponentAnim* component = GetComponentAnim();
	// Both factors are per mille, hence the million below. A duration of 2000 ms at time scale
	// 1000 and main channel speed 2000 gives 2000 * 1000000 / 2000000 = 1000 ms. A standstill
	// gives kAnimNever.
	const int64_t divisor =
		int64_t(component ? component->m_timeScale : 1000) * (component ? component->m_main.GetSpeed(GetObjectTime()) : 1000);
	if (divisor == 0)
		return kAnimNever;
	return ClampTime(duration * 1000000 / divisor);
}

MOR::Point GameObject::GetStepVector(int32_t anim, int32_t angle, int32_t phase, int32_t length,
								  int32_t scalePercent) const
{
	const Entity* entity = GetEntity();
	if (!entity)
		return {0, 0, 0};
	return entity->CalcStepVector(anim, angle, phase, length, int32_t(int64_t(scalePercent) * GetScale() / 100),
								  GetWorldMirrored());
}

// Time to cover a distance by steps at the main channel's present speed: a step time of 400 at
// speed 500 takes 800 ms. A distance of 0 after the calculation means no wait; otherwise the
// result is at least 1 ms.
int32_t GameObject::GetStepTime(int32_t anim, int32_t phase, int32_t& distance, int32_t speedModifier) const
{
	const Entity* entity = GetEntity();
	if (!entity)
		return 0;
	const int32_t speed = GetAnimSpeed(0);
	if (speed == 0)
		return kAnimNever;
	const int64_t time =
		entity->CalcStepTime(anim, phase, distance, int32_t(int64_t(speedModifier) * GetScale() / 100));
	if (distance == 0)
		return 0;
	return ClampTime(std::max<int64_t>(1, time * 1000 / speed));
}

int32_t GameObject::TimeToPhase(int32_t channel, int32_t phase) const
{
	const AnimChannel* ch = GetAnimChannel(channel);
	if (!ch || !GetEntity())
		return -1;
	const Entity::State* record = StateRecord(this, ch->m_anim);
	if (!record || record->m_duration <= 0)
		return 0;
	// Converts milliseconds at the animation's own speed into phase units, 600 at record speed 500
	// being 300, and stops at the last frame so that a target past the end can still be reached.
	const int64_t target = std::min<int64_t>(int64_t(phase) * record->m_speed / 1000, record->m_duration - 1);
	return ch->GetTimeToPhase(int32_t(target), GetObjectTime(), record->m_duration, Factor(this, record));
}

bool GameObject::IsChannelReversed(int32_t channel) const { return ChannelFlags(this, channel) & eReverse; }

int32_t GameObject::GetTimeToAnimEnd(int32_t channel) const
{
	if (IsChannelReversed(channel))
		return std::max(TimeToPhase(channel, 0), 0);
	const AnimChannel* ch = GetAnimChannel(channel);
	const Entity::State* record = ch && GetEntity() ? StateRecord(this, ch->m_anim) : nullptr;
	if (!record || record->m_duration <= 0)
		return 0;
	const int32_t D = record->m_duration, factor = Factor(this, record), now = GetObjectTime();
	// The end lies past the last frame: a looping channel ends where it wraps
	// to phase 0, one played once a phase after its last frame, so that an
	// animation just started takes its whole length.
	if (!(ch->m_animFlags & eDontLoop))
		return std::max(ch->GetTimeToPhase(0, now, D, factor), 0);
	const int32_t toLast = ch->GetTimeToPhase(D - 1, now, D, factor);
	const int64_t finalSpeed = int64_t(ch->m_speed) + ch->m_speedDelta;
	// No extra frame is added when the last frame is already reached or passed, or when the
	// channel won't get there; the negative result for a passed phase becomes 0.
	if (toLast <= 0 || toLast >= kAnimNever || finalSpeed <= 0 || factor <= 0)
		return std::max(toLast, 0);
	// Adds the time of one phase unit at the final speed. With a duration of 1000, factor 1000 and
	// speed 500, a fresh start needs 1998 ms to phase 999 and 2 ms more, 2000 in all.
	return ClampTime(toLast + std::max<int64_t>(1000000 / (int64_t(factor) * finalSpeed), 1));
}

bool GameObject::IsAnimEnd(int32_t channel) const
{
	int32_t duration = 0;
	const int32_t phase = GetAnimPhase(channel, GetObjectTime(), duration);
	// A reversed channel ends at phase 0, where its time to the end is 0.
	if (IsChannelReversed(channel))
		return phase == 0;
	// The sum is made in 64 bits so that the largest phase can't overflow. A duration of 0, as
	// without a channel or record, counts as ended.
	return int64_t(phase) + 1 >= duration;
}

MOR::Quat GameObject::GetRotationQuat(int32_t time)
{
	MOR::Point axis;
	int32_t angle;
	ComponentAttach* attach = GetComponentAttach();
	if (attach && GetParent() && !(m_gameFlags & gofLockedOrientation)) {
		// The cached axis and angle are only valid for a given time after this update, so it has
		// to come before they are read.
		UpdateAttachTransform(time, false);
		axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
		angle = attach->m_cachedAngle;
	} else {
		axis = GetAxisAt(time);
		angle = GetAngleAt(time);
	}
	// A zero axis has no direction to turn around, so the vertical one stands in for it.
	if (axis.x == 0 && axis.y == 0 && axis.z == 0)
		axis = {0, 0, 4096};
	return MOR::QuatFromAxisAngle(axis, angle).Normalize();
}

// Changes the object's time scale. An unchanged value returns at once, so the attached objects
// aren't visited either.
void GameObject::SetAnimSpeedModifier(int32_t modifier)
{
	ComponentAnim* component = GetComponentAnim();
	if (!component)
		return;
	modifier = std::clamp(modifier, 0, 65535);
	if (modifier == component->m_timeScale)
		return;
	int32_t mask = 0;
	for (int32_t c = 0; c < MaxAnimChannels; ++c)
		if (const AnimChannel* ch = GetAnimChannel(c); ch && ch->m_anim != -1) {
			// The time scale is part of the phase factor, so each running channel must be re-based
			// while the old scale still holds. 300 ms at scale 1000 are 300 units; switching to
			// 2000 without this would turn them into 600 and make the animation jump.
			ResyncChannelSpeed(c);
			mask |= 1 << c;
		}
	ForEachChild([&](GameObject* child) {
		if (child->m_gameFlags & gofSyncState)
			child->SetAnimSpeedModifier(modifier);
	});
	// Looked up again because the calls above ran setters on this object and on its children.
	component = GetComponentAnim();
	component->m_timeScale = uint16_t(modifier);
	component->m_changeBits |= mask;
	ObjectMotion().UpdatePathSpeed(this);
}

// Restarts the clock at the present without changing the course of the speed: same final speed,
// with only the time left of the ramp. SetAnimSpeed does the re-basing.
void GameObject::ResyncChannelSpeed(int32_t channel)
{
	const AnimChannel* ch = GetAnimChannel(channel);
	if (!ch)
		return;
	const int64_t left = std::max<int64_t>(int64_t(ch->m_speedStart) + ch->m_speedDuration - GetObjectTime(), 0);
	SetAnimSpeed(channel, ch->m_speed + ch->m_speedDelta, int32_t(std::min<int64_t>(left, INT32_MAX)));
}

// Returns a reference to the slot itself without taking its guard, so it is meant for the thread
// that writes the slots; other threads take a copy through LoadAnimComponentTarget. The static
// empty pointer gives invalid requests something to refer to.
const std::shared_ptr<BT::AnimDataItem>& GameObject::GetAnimComponentTarget(int32_t channel, int32_t target) const
{
	static const std::shared_ptr<BT::AnimDataItem> empty;
	const AnimChannel* ch = GetAnimChannel(channel);
	return ch && target >= 0 && target < 8 ? ch->m_targets[target] : empty;
}

bool GameObject::SetAnimComponentTarget(int32_t channel, int32_t target, std::shared_ptr<BT::AnimDataItem> item)
{
	AnimChannel* ch = GetAnimChannel(channel);
	if (!ch || target < 0 || target >= 8)
		return false;
	// Only the slot is replaced: no change bit is set and attached objects are not told.
	StoreTarget(ch->m_targets[target], std::move(item));
	return true;
}

std::shared_ptr<BT::AnimDataItem> GameObject::LoadAnimComponentTarget(int32_t channel, int32_t target) const
{
	const AnimChannel* ch = GetAnimChannel(channel);
	if (!ch || target < 0 || target >= 8)
		return nullptr;
	const auto& slot = ch->m_targets[target];
	TargetSlotGuard guard(&slot);
	// The returned copy is made before the guard is destroyed, so its reference is counted while
	// no writer can swap the slot. The item then lives at least as long as the caller's copy.
	return slot;
}

void GameObject::ClearAnimComponentTargets(int32_t channel)
{
	if (AnimChannel* ch = GetAnimChannel(channel))
		ReleaseTargets(*ch);
}

} // namespace VEX
