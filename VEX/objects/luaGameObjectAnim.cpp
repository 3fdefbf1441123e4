// Animation channels for scripts: starting animations on the main channel and
// the four layers, ramping their weight and speed, setting and randomising
// phases, reading what a channel plays, clearing layers, the object's speed
// modifier, and changing an object's entity while its channels keep playing.
//
// Scripts number channels 1 to 5; the object model counts them from 0. A
// looping main-channel animation with default parameters lives in the
// object's state field alone, so these bindings add the Anim component only
// where a channel record is needed.
#include <algorithm>

#include "MOR/math/crRandom.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectAnimSupport.h"
#include "VEX/objects/luaGameObjectFuncs.h"

namespace VEX {

namespace {

// Each binding passes its qualified name to LuaFailWith, so a reported failure names the native
// function that refused the call.
constexpr char kGetAnimName[] = "VEX::l_GetAnim";
constexpr char kGetAnimFlagsName[] = "VEX::l_GetAnimFlags";
constexpr char kIsAnimLoopingName[] = "VEX::l_IsAnimLooping";
constexpr char kIsAnimReversedName[] = "VEX::l_IsAnimReversed";
constexpr char kIsStaticAnimName[] = "VEX::l_IsStaticAnim";
constexpr char kGetAnimWeightName[] = "VEX::l_GetAnimWeight";
constexpr char kGetAnimSpeedName[] = "VEX::l_GetAnimSpeed";
constexpr char kGetAnimPhaseName[] = "VEX::l_GetAnimPhase";
constexpr char kGetAnimDebugName[] = "VEX::l_GetAnimDebug";
constexpr char kHasAnimName[] = "VEX::l_HasAnim";
constexpr char kFindAnimChannelName[] = "VEX::l_FindAnimChannel";
constexpr char kSetAnimName[] = "VEX::l_SetAnim";
constexpr char kSetAnimWeightName[] = "VEX::l_SetAnimWeight";
constexpr char kSetAnimSpeedName[] = "VEX::l_SetAnimSpeed";
constexpr char kSetAnimPhaseName[] = "VEX::l_SetAnimPhase";
constexpr char kSetRandAnimPhaseName[] = "VEX::l_SetRandAnimPhase";
constexpr char kClearAnimName[] = "VEX::l_ClearAnim";
constexpr char kClearAnimsName[] = "VEX::l_ClearAnims";
constexpr char kGetAnimSpeedModifierName[] = "VEX::l_GetAnimSpeedModifier";
constexpr char kSetAnimSpeedModifierName[] = "VEX::l_SetAnimSpeedModifier";
constexpr char kIsEntityAnimLoopingName[] = "VEX::l_IsEntityAnimLooping";
constexpr char kChangeEntityName[] = "VEX::l_ChangeEntity";

// Condition texts for failures found after the arguments have been read. The channel limits are in
// script numbering, where 1 is the main channel and 2 is the first layer.
constexpr char kErrClearChannel[] = "nChannel >= 2 && nChannel <= MAX_ANIM_CHANNELS";
constexpr char kErrClearStartChannel[] = "nStartChannel >= 2 && nStartChannel <= MAX_ANIM_CHANNELS";
constexpr char kErrAnimNoStates[] = "pEntity->GetNumStates()";

// The forms (object) and (object, channel) of exactly one or two arguments;
// the channel defaults to 1.
bool ReadChannelForm(lua_State* L, LuaArgsStatus& status, GameObject*& object, int32_t& channel)
{
	// Set before either read because callers pass an uninitialised variable: in the one-argument
	// form nothing else writes the channel.
	channel = 1;
	if (lua_gettop(L) == 1) {
		LuaCheckArgs(status, L, object);
		return status.ok;
	}
	LuaCheckArgs(status, L, object, channel);
	return status.ok;
}

// The record of script channel ch as the readers find it: none for a
// channel outside 1 .. 5, for an object without the Anim component (the
// main channel then lives in the state field) or for a layer never written.
const AnimChannel* ScriptChannel(const GameObject* object, int32_t ch)
{
	// The range is tested on the script number before subtracting one, so GetAnimChannel is asked
	// only for indexes 0 to 4.
	return ch >= 1 && ch <= MaxAnimChannels ? object->GetAnimChannel(ch - 1) : nullptr;
}

} // namespace

// Length of a state in milliseconds at its own speed, with 0 standing for no entity, a negative or
// missing state, or a speed of zero. The product is taken in 64 bits because a duration of 3000000
// times 1000 already exceeds int32_t. Division truncates, so duration 1 at speed 3000 gives 0.
int32_t StateLengthMs(const Entity* entity, int32_t state)
{
	const Entity::State* record = entity && state >= 0 ? entity->GetState(state, true) : nullptr;
	return record && record->m_speed != 0 ? int32_t(int64_t(record->m_duration) * 1000 / record->m_speed) : 0;
}

// True when the entity or an ancestor has a state with a non-empty animation name. Own states are
// tried first, then the parents by recursion.
bool IsEntityAnimated(const Entity& entity)
{
	for (const Entity::State& state : entity.m_states)
		if (!state.m_anim.empty())
			return true;
	// Null parents are skipped, and so is an entity listed as its own parent, which would
	// otherwise recurse without end.
	for (const Entity::Parent& parent : entity.m_parents)
		if (parent.m_entity && parent.m_entity != &entity && IsEntityAnimated(*parent.m_entity))
			return true;
	return false;
}

// Shared entry check of the bindings that ramp weight or speed or set a phase. On false the caller
// returns no values. On true the object has the Anim component, and the reference may now point to
// a different record, so a caller must not keep a pointer taken before the call.
bool PassAnimGate(lua_State* L, GameObject*& object, const char* qualifiedName)
{
	const Entity* entity = object->GetEntity();
	if (!entity || !IsEntityAnimated(*entity))
		return false;
	// Reached only for an animated entity, so an empty state list here means the animation was
	// found in a parent. This case is reported, while an unanimated entity is refused silently
	// above.
	if (entity->m_numStates <= 0 && entity->m_states.empty()) {
		LuaFailWith(L, qualifiedName, kErrAnimNoStates, EFailResult::Nothing);
		return false;
	}
	// Done last so that a refused object never gains the component. Index 1 is the object's table
	// in the script call, which has to be pointed at the new record if the object moves.
	object = ChangeComponentFlags(object, kAnimComponentBit, L, 1);
	return true;
}

int l_GetAnim(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 1;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, ch))
		return LuaFailWith(L, kGetAnimName, status, EFailResult::MinusOne);
	// A channel outside 1 to 5 is not an argument error: it reads as -1, the same value a bad call
	// returns.
	lua_pushinteger(L, ch >= 1 && ch <= MaxAnimChannels ? object->GetAnim(ch - 1) : -1);
	return 1;
}

int l_GetAnimFlags(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch;
	if (!ReadChannelForm(L, status, object, ch))
		return LuaFailWith(L, kGetAnimFlagsName, status, EFailResult::MinusOne);
	const AnimChannel* channel = ScriptChannel(object, ch);
	// The low 16 bits are returned as a signed number, so flags 0x8001 reach the script as -32767.
	// A channel without a record reads as 0.
	lua_pushinteger(L, channel ? int16_t(channel->m_animFlags) : 0);
	return 1;
}

int l_IsAnimLooping(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch;
	if (!ReadChannelForm(L, status, object, ch))
		return LuaFailWith(L, kIsAnimLoopingName, status, EFailResult::False);
	bool loops = false;
	if (const Entity* entity = object->GetEntity()) {
		int32_t anim = -1;
		// The main channel is taken from the state field, which is valid even without the Anim
		// component. Layers exist only as channel records, so one without a record keeps -1 and
		// answers false.
		if (ch == 1)
			anim = object->GetStateIndex();
		else if (const AnimChannel* channel = ScriptChannel(object, ch))
			anim = channel->m_anim;
		const Entity::State* record = anim >= 0 ? entity->GetState(anim, true) : nullptr;
		loops = record && record->m_looping;
	}
	lua_pushboolean(L, loops);
	return 1;
}

int l_IsAnimReversed(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch;
	if (!ReadChannelForm(L, status, object, ch))
		return LuaFailWith(L, kIsAnimReversedName, status, EFailResult::False);
	const AnimChannel* channel = ScriptChannel(object, ch);
	lua_pushboolean(L, channel && (channel->m_animFlags & eReverse));
	return 1;
}

// IsStaticAnim answers true after a bad call.
static int FailStaticAnim(lua_State* L, const LuaArgsStatus& status)
{
	// The failure is reported without a result of its own, so the true pushed next is the single
	// value returned.
	LuaFailWith(L, kIsStaticAnimName, status, EFailResult::Nothing);
	lua_pushboolean(L, 1);
	return 1;
}

// IsStaticAnim(obj) or (entity, animation number).
int l_IsStaticAnim(lua_State* L)
{
	LuaArgsStatus status;
	const Entity* entity = nullptr;
	int32_t anim = -1;
	// The argument count alone picks the form: one argument means an object and its current state,
	// anything else is read as an entity with a state number.
	if (lua_gettop(L) == 1) {
		GameObject* object = nullptr;
		LuaCheckArgs(status, L, object);
		if (!status.ok)
			return FailStaticAnim(L, status);
		entity = object->GetEntity();
		anim = object->GetStateIndex();
	} else {
		Entity* read = nullptr;
		LuaCheckArgs(status, L, read, anim);
		if (!status.ok)
			return FailStaticAnim(L, status);
		entity = read;
	}
	// Static means a computed length of 0 ms, so a missing entity, an invalid state and a zero
	// speed answer true as well.
	lua_pushboolean(L, StateLengthMs(entity, anim) == 0);
	return 1;
}

int l_GetAnimWeight(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 1, dt = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 1, object, ch, dt))
		return LuaFailWith(L, kGetAnimWeightName, status, EFailResult::Zero);
	// The optional third argument shifts the object's own clock, so a script can ask for the
	// weight part-way through a ramp, for example 200 ms ahead with 200.
	const int32_t time = object->GetObjectTime() + dt;
	int32_t weight = 100;
	// Without the component there is no ramp to evaluate, and the answer is the default 100
	// whatever channel was named. With it, a channel that has no record weighs 0.
	if (object->GetComponentAnim()) {
		const AnimChannel* channel = ScriptChannel(object, ch);
		weight = channel ? channel->GetWeight(time) : 0;
	}
	lua_pushinteger(L, weight);
	return 1;
}

int l_GetAnimSpeed(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch;
	if (!ReadChannelForm(L, status, object, ch))
		return LuaFailWith(L, kGetAnimSpeedName, status, EFailResult::Zero);
	const AnimChannel* channel = ScriptChannel(object, ch);
	// 1000 is normal speed, the same default SetAnim uses, and stands for a channel without a
	// record.
	lua_pushinteger(L, channel ? channel->GetSpeed(object->GetObjectTime()) : 1000);
	return 1;
}

int l_GetAnimPhase(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 1, dt = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 1, object, ch, dt))
		return LuaFailWith(L, kGetAnimPhaseName, status, EFailResult::Zero);
	int32_t duration = 0;
	// GetAnimPhase also hands back a duration, which this binding discards.
	lua_pushinteger(L, object->GetAnimPhase(ch - 1, object->GetObjectTime() + dt, duration));
	return 1;
}

int l_GetAnimDebug(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch;
	if (!ReadChannelForm(L, status, object, ch))
		return LuaFailWith(L, kGetAnimDebugName, status, EFailResult::Zero);
	char text[256];
	// The record is checked first, so the text buffer is filled and read only for an existing
	// channel. Otherwise the call returns no value.
	if (!ScriptChannel(object, ch) || !object->GetAnimDebug(text, ch - 1))
		return 0;
	lua_pushstring(L, text);
	return 1;
}

int l_HasAnim(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx anim;
	LuaCheckArgs(status, L, object, anim);
	if (!status.ok)
		return LuaFailWith(L, kHasAnimName, status, EFailResult::False);
	lua_pushboolean(L, object->FindAnimChannel(anim.value) >= 0);
	return 1;
}

int l_FindAnimChannel(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx anim;
	LuaCheckArgs(status, L, object, anim);
	if (!status.ok)
		return LuaFailWith(L, kFindAnimChannelName, status, EFailResult::MinusOne);
	// Converts the zero-based index to script numbering: index 0 becomes 1, and a -1 for not found
	// becomes 0. The -1 of a bad call therefore stays distinct from not found.
	lua_pushinteger(L, object->FindAnimChannel(anim.value) + 1);
	return 1;
}

// Starts an animation on a channel. Object, channel and animation are required; the other five
// arguments keep the defaults set here when omitted.
int l_SetAnim(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0;
	StateIdx anim;
	int64_t flags = 0;
	int32_t crossfade = -1, speed = 1000, weight = 100, phase = 0;
	if (!LuaReadArgRange<1>(L, status, 8, 3, object, ch, anim, flags, crossfade, speed, weight, phase))
		return LuaFailWith(L, kSetAnimName, status, EFailResult::Nothing);
	// eChangeOnly is handled entirely here. If the channel already plays this animation, nothing
	// is touched, not even a new speed or weight. Otherwise the bit is removed, since leaving it
	// in would make the flags non-zero and force the component on a plain looping animation.
	if (flags & eChangeOnly) {
		if (object->GetAnim(ch - 1) == anim.value)
			return 0;
		flags &= ~int64_t(eChangeOnly);
	}
	const Entity* entity = object->GetEntity();
	const Entity::State* record = entity && entity->HasStateIdx(anim.value) ? entity->GetState(anim.value, true) : nullptr;
	// The case the state field can hold alone. A looping state on channel 1 with default flags,
	// weight and speed needs no component; the same call with weight 50, or with a non-looping
	// state, does. Crossfade and phase are not part of the test.
	const bool plainMain = ch == 1 && flags == 0 && weight == 100 && speed == 1000 &&
		(!entity || (record && record->m_looping));
	if (!plainMain)
		object = ChangeComponentFlags(object, kAnimComponentBit, L, 1);
	object->SetAnim(ch - 1, anim.value, uint32_t(flags), crossfade, speed, weight, phase);
	return 0;
}

int l_SetAnimWeight(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0, weight = 0, time = 0;
	Easing easing;
	if (!LuaReadArgRange<1>(L, status, 5, 3, object, ch, weight, time, easing))
		return LuaFailWith(L, kSetAnimWeightName, status, EFailResult::Nothing);
	if (!PassAnimGate(L, object, kSetAnimWeightName))
		return 0;
	// Scripts get true when the object accepted the ramp and no value at all when it did not.
	if (!object->SetAnimWeight(ch - 1, weight, time, easing.value))
		return 0;
	lua_pushboolean(L, 1);
	return 1;
}

int l_SetAnimSpeed(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0, speed = 0, time = 0;
	Easing easing; // read and checked, but the ramp is always linear
	if (!LuaReadArgRange<1>(L, status, 5, 3, object, ch, speed, time, easing))
		return LuaFailWith(L, kSetAnimSpeedName, status, EFailResult::Nothing);
	if (!PassAnimGate(L, object, kSetAnimSpeedName))
		return 0;
	// The channel is checked after the gate, so a call with a bad channel returns nothing but has
	// already given the object the component.
	if (ch < 1 || ch > MaxAnimChannels || !object->SetAnimSpeed(ch - 1, speed, time))
		return 0;
	lua_pushboolean(L, 1);
	return 1;
}

int l_SetAnimPhase(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0, phase = 0;
	LuaCheckArgs(status, L, object, ch, phase);
	if (!status.ok)
		return LuaFailWith(L, kSetAnimPhaseName, status, EFailResult::Nil);
	if (!PassAnimGate(L, object, kSetAnimPhaseName))
		return 0;
	if (ch < 1 || ch > MaxAnimChannels)
		return 0;
	object->SetAnimPhase(ch - 1, phase);
	lua_pushboolean(L, 1);
	return 1;
}

int l_SetRandAnimPhase(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 1;
	int64_t seed = 0;
	// Whether a seed was given is decided from the stack, not from its value, so a seed of 0 still
	// counts as one. An explicit nil counts as unseeded.
	const bool seeded = lua_gettop(L) >= 3 && !lua_isnil(L, 3);
	if (!LuaReadArgRange<1>(L, status, 3, 1, object, ch, seed))
		return LuaFailWith(L, kSetRandAnimPhaseName, status, EFailResult::Nil);
	// An unseeded call draws even when it goes no further.
	const uint64_t draw = uint64_t(seeded ? MOR::AsyncRandStep(seed) : MOR::AsyncRand());
	if (!PassAnimGate(L, object, kSetRandAnimPhaseName))
		return 0;
	const int32_t anim = ch >= 1 && ch <= MaxAnimChannels ? object->GetAnim(ch - 1) : -1;
	const int32_t length = object->GetAnimDuration(anim, true);
	// A length of zero or less leaves no range to pick from, and the modulo below would divide by
	// zero.
	if (length <= 0)
		return 0;
	// The remainder is taken unsigned, which keeps the phase within 0 to length - 1 whatever the
	// sign of the draw: a draw of 12345 over 1000 ms gives 345.
	object->SetAnimPhase(ch - 1, int32_t(draw % uint64_t(length)));
	return 0;
}

int l_ClearAnim(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0;
	LuaCheckArgs(status, L, object, ch);
	if (!status.ok)
		return LuaFailWith(L, kClearAnimName, status, EFailResult::Nothing);
	// Channel 1 is refused because only layers can be cleared; the main channel is changed through
	// SetAnim instead.
	if (ch < 2 || ch > MaxAnimChannels)
		return LuaFailWith(L, kClearAnimName, kErrClearChannel, EFailResult::Nothing);
	object->ClearAnim(ch - 1);
	return 0;
}

int l_ClearAnims(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	// The default start is the first layer, which leaves the main channel alone.
	int32_t ch = 2;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, ch))
		return LuaFailWith(L, kClearAnimsName, status, EFailResult::Nothing);
	if (ch < 2 || ch > MaxAnimChannels)
		return LuaFailWith(L, kClearAnimsName, kErrClearStartChannel, EFailResult::Nothing);
	object->ClearAnims(ch - 1);
	return 0;
}

int l_GetAnimSpeedModifier(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetAnimSpeedModifierName, status, EFailResult::Zero);
	const ComponentAnim* anim = object->GetComponentAnim();
	// Reads 1000, the unscaled value, while the object has no Anim component.
	lua_pushinteger(L, anim ? anim->m_timeScale : 1000);
	return 1;
}

int l_SetAnimSpeedModifier(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t modifier = 0;
	LuaCheckArgs(status, L, object, modifier);
	if (!status.ok)
		return LuaFailWith(L, kSetAnimSpeedModifierName, status, EFailResult::Nil);
	const Entity* entity = object->GetEntity();
	// Objects without an animated entity are left unchanged and get no component. Unlike
	// PassAnimGate, this check reports nothing for an entity that has no states of its own.
	if (!entity || !IsEntityAnimated(*entity))
		return 0;
	object = ChangeComponentFlags(object, kAnimComponentBit, L, 1);
	object->SetAnimSpeedModifier(modifier);
	return 0;
}

int l_IsEntityAnimLooping(lua_State* L)
{
	LuaArgsStatus status;
	MOR::StrID name;
	StateIdx anim;
	LuaCheckArgs(status, L, name, anim);
	if (!status.ok)
		return LuaFailWith(L, kIsEntityAnimLoopingName, status, EFailResult::MinusOne);
	const Entity* entity = FindEntity(name);
	// An unknown entity name, a negative state or a missing record all answer false.
	const Entity::State* record = entity && anim.value >= 0 ? entity->GetState(anim.value, true) : nullptr;
	lua_pushboolean(L, record && record->m_looping);
	return 1;
}

// Swaps the entity, then rebuilds each channel against the new entity's states. Animations the new
// entity also has keep their flags, speed, weight and phase; a missing main state falls back to
// state 0 and missing layers are cleared.
int l_ChangeEntity(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::StrID name;
	StateIdx state{int32_t(InvalidState)};
	LuaBoolOrName keepFlags;
	if (!LuaReadArgRange<1>(L, status, 4, 2, object, name, state, keepFlags))
		return LuaFailWith(L, kChangeEntityName, status, EFailResult::Nothing);
	Entity* entity = FindEntity(name);
	// Only the entity is compared, so naming the current one does nothing even when a different
	// state is passed.
	if (entity == object->GetEntity())
		return 0;
	object->SetEntityAndState(entity, uint32_t(state.value));
	// Has to follow the entity change, as the flags are derived from the object with its new
	// entity. A true fourth argument keeps the old flags.
	if (!keepFlags.value) {
		uint32_t set = 0, clear = 0;
		object->DeriveEntityEnumFlags(set, clear);
		object->SetEnumFlags(set);
		object->ClearEnumFlags(clear);
	}
	object->UnlinkRenderObject();
	// With no entity there are no states to match the channels against, so they are left as they
	// are.
	if (!entity)
		return 0;

	// The main channel, read with the new entity's states.
	const int32_t now = object->GetObjectTime();
	int32_t main = object->GetStateIndex();
	uint32_t flags = 0;
	int32_t speed = 1000, weight = 100, phase = 0;
	if (entity->HasStateIdx(main)) {
		int32_t duration;
		weight = object->GetAnimWeight(0, now);
		phase = object->GetAnimPhase(0, now, duration);
		// Without a record the main channel had default flags and speed, which the initial values
		// already hold.
		if (const AnimChannel* channel = object->GetAnimChannel(0)) {
			flags = channel->m_animFlags;
			speed = channel->GetSpeed(now);
		}
	} else {
		main = 0;
	}
	const Entity::State* record = entity->GetState(main, true);
	// The state field alone can carry only a looping animation, so a non-looping or missing state
	// needs the component before SetState. The object may move here, which is why the layers are
	// looked up afterwards.
	if (!record || !record->m_looping)
		object = ChangeComponentFlags(object, kAnimComponentBit, L, 1);
	// The zero after the flags asks for no crossfade, so the animation carries on at its phase
	// instead of blending in from the old one.
	object->SetState(main, flags, 0, speed, weight, phase);

	// Zero-based indexes 1 to 4 are script channels 2 to 5, the layers.
	for (int32_t c = 1; c < MaxAnimChannels; ++c) {
		const AnimChannel* channel = object->GetAnimChannel(c);
		if (!channel || channel->m_anim == -1)
			continue;
		const int32_t anim = channel->m_anim;
		// A layer whose state number does not exist in the new entity cannot go on playing.
		if (!entity->HasStateIdx(anim)) {
			object->ClearAnim(c);
			continue;
		}
		int32_t duration;
		// The phase is read before SetAnim restarts the channel, and at the same instant as every
		// other channel, so the layers stay in step.
		const int32_t at = object->GetAnimPhase(c, now, duration);
		object->SetAnim(c, anim, channel->m_animFlags, 0, channel->GetSpeed(now), channel->GetWeight(now), at);
	}
	return 0;
}

} // namespace VEX
