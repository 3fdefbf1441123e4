// States, animation masks, scale and animation timing for scripts: setting and
// playing states (PlayState suspends the calling script thread for the
// animation's length), the states and masks of entities, frozen frames, the
// object's scale, how long animations last and when they end, and the ends
// of running position, angle and axis transitions.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "MOR/core/crDebug.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectAnimSupport.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaThreads.h"

namespace VEX {

namespace {

constexpr char kSetStateName[] = "VEX::l_SetState";
constexpr char kPlayStateName[] = "VEX::l_PlayState";
constexpr char kGetStateName[] = "VEX::l_GetState";
constexpr char kIsCurrentAnimName[] = "VEX::l_IsCurrentAnim";
constexpr char kGetNumStatesName[] = "VEX::l_GetNumStates";
constexpr char kEnumValidStatesName[] = "VEX::l_EnumValidStates";
constexpr char kSetAnimMaskName[] = "VEX::l_SetAnimMask";
constexpr char kHasAnimMaskName[] = "VEX::l_HasAnimMask";
constexpr char kGetAnimMasksName[] = "VEX::l_GetAnimMasks";
constexpr char kSetAnimBlendComponentsName[] = "VEX::l_SetAnimBlendComponents";
constexpr char kSetStaticFrameName[] = "VEX::l_SetStaticFrame";
constexpr char kGetScaleName[] = "VEX::l_GetScale";
constexpr char kGetVisualScaleName[] = "VEX::l_GetVisualScale";
constexpr char kSetScaleName[] = "VEX::l_SetScale";
constexpr char kGetWorldScaleName[] = "VEX::l_GetWorldScale";
constexpr char kGetVisualWorldScaleName[] = "VEX::l_GetVisualWorldScale";
constexpr char kGetEntityAnimNameName[] = "VEX::l_GetEntityAnimName";
constexpr char kGetAnimDurationName[] = "VEX::l_GetAnimDuration";
constexpr char kTimeFromAnimStartName[] = "VEX::l_TimeFromAnimStart";
constexpr char kGetTimeToAnimEndName[] = "VEX::l_GetTimeToAnimEnd";
constexpr char kIsAnimEndName[] = "VEX::l_IsAnimEnd";
constexpr char kGetTimeToPhaseName[] = "VEX::l_GetTimeToPhase";
constexpr char kGetTimeToPosInterpolationEndName[] = "VEX::l_GetTimeToPosInterpolationEnd";
constexpr char kGetTimeToAngleInterpolationEndName[] = "VEX::l_GetTimeToAngleInterpolationEnd";
constexpr char kGetTimeToAxisInterpolationEndName[] = "VEX::l_GetTimeToAxisInterpolationEnd";
constexpr char kGetTimeToInterpolationEndName[] = "VEX::l_GetTimeToInterpolationEnd";
constexpr char kStopInterpolationName[] = "VEX::l_StopInterpolation";

constexpr char kErrPlayStateNotInThread[] = "Not in a thread or within a pcall";
constexpr char kErrMaskDummy[] = "!bdummy";
constexpr char kErrScaleLimits[] = "Scale value exceeds its limits!";
constexpr char kErrNoEntityFormat[] = "GetTimeToAnimEnd called for object of class %s with no entity";
constexpr char kUnknownMaskFormat[] = "Unknown anim mask \"%s\" for entity %s";
// The wait of a PlayState whose animation has no length.
constexpr int32_t kPlayStateFallbackMs = 1000;

// Whether the entity lacks the state or plays it once: then the main channel
// needs a record of its own.
bool StateNeedsChannelRecord(const Entity* entity, int32_t state)
{
	// Without an entity there is no state to look up, so the callers add no Anim component on this
	// account.
	if (!entity)
		return false;
	// A missing state gives null here and therefore true below, the same answer as for a state
	// that does not loop.
	const Entity::State* record = entity->HasStateIdx(state) ? entity->GetState(state, true) : nullptr;
	return !record || !record->m_looping;
}

// The reads of the one-object methods with an optional time offset.
bool ReadScaleOffsetForm(lua_State* L, LuaArgsStatus& status, GameObject*& object, int32_t& dt)
{
	// Callers pass dt uninitialized, so it must be set here for scripts that leave the offset out.
	dt = 0;
	return LuaReadArgRange<1>(L, status, 2, 1, object, dt);
}

} // namespace

// --- States ---------------------------------------------------------------------------

int l_SetState(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	int64_t flags = 0;
	int32_t crossfade = -1, speed = 1000;
	bool onlyIfDifferent = false;
	if (!LuaReadArgRange<1>(L, status, 6, 2, object, state, flags, crossfade, speed, onlyIfDifferent))
		return LuaFailWith(L, kSetStateName, status, EFailResult::Nothing);
	if (flags & eChangeOnly) {
		if (object->GetStateIndex() == state.value)
			return 0;
		// The flag has done its work once the states are known to differ. Left in, it would make
		// flags non-zero below and add an Anim component for a plain looping state.
		flags &= ~int64_t(eChangeOnly);
	} else if (onlyIfDifferent && object->GetStateIndex() == state.value) {
		return 0;
	}
	// A looping state at speed 1000 without flags needs no Anim component. When one is added, the
	// object may be reallocated, so the returned pointer must replace the old one before SetState.
	if (flags != 0 || speed != 1000 || StateNeedsChannelRecord(object->GetEntity(), state.value))
		object = ChangeComponentFlags(object, kAnimComponentBit, L, 1);
	object->SetState(state.value, uint32_t(flags), crossfade, speed, 100, 0);
	return 0;
}

int l_PlayState(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	int32_t count = 1, flags = 0, crossfade = -1;
	if (!LuaReadArgRange<1>(L, status, 5, 2, object, state, count, flags, crossfade))
		return LuaFailWith(L, kPlayStateName, status, EFailResult::Nil);
	if (StateNeedsChannelRecord(object->GetEntity(), state.value))
		object = ChangeComponentFlags(object, kAnimComponentBit, L, 1);
	object->SetState(state.value, uint32_t(flags), crossfade, 1000, 100, 0);
	// A negative count is a wait in milliseconds: -500 waits 500 ms, and 0 gives a wait of 0.
	int64_t wait = -int64_t(count);
	if (count > 0) {
		// Asked after SetState, so it measures the state just set. A count of 3 with 400 ms left
		// gives 1200 ms; the 64-bit product cannot overflow and is capped at INT32_MAX when
		// scheduled.
		wait = int64_t(count) * object->GetTimeToAnimEnd(0);
		if (wait <= 0)
			wait = kPlayStateFallbackMs;
	}
	// luaL_error does not return. The state has been set by this point, so a caller that cannot
	// yield gets the error while the object keeps the new state.
	if (!lua_isyieldable(L))
		return luaL_error(L, "%s", kErrPlayStateNotInThread);
	// The wake-up must be scheduled before the yield, because lua_yield does not come back to this
	// function. The stack is emptied first and no values are yielded.
	ScheduleThread(L, ThreadHeader::Of(L), int32_t(std::min<int64_t>(wait, INT32_MAX)));
	lua_settop(L, 0);
	return lua_yield(L, 0);
}

int l_GetState(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetStateName, status, EFailResult::MinusOne);
	lua_pushinteger(L, object->GetStateIndex());
	return 1;
}

// IsCurrentAnim(obj, state) or (obj, channel, state); a channel outside
// 1 .. 5 plays nothing.
int l_IsCurrentAnim(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 1;
	StateIdx state;
	// Two arguments mean the main channel. Other counts go to the three-argument form, which also
	// reports a call with too few.
	if (lua_gettop(L) == 2)
		LuaCheckArgs(status, L, object, state);
	else
		LuaCheckArgs(status, L, object, ch, state);
	if (!status.ok)
		return LuaFailWith(L, kIsCurrentAnimName, status, EFailResult::Nothing);
	// The range is tested before GetAnim so that a bad channel is not used as an index. Scripts
	// count channels from 1 and the object from 0: channel 5 is index 4, and 6 gives false.
	const bool playing = ch >= 1 && ch <= MaxAnimChannels && object->GetAnim(ch - 1) == state.value;
	lua_pushboolean(L, playing);
	return 1;
}

// HasState(entity or obj, state number or name): false, unreported, for
// anything it cannot read.
int l_HasState(lua_State* L)
{
	int32_t state = -1;
	lua_Integer number;
	if (LuaToIntegerIfNumber(L, 2, number))
		state = int32_t(number);
	else
		state = StateIdxFromName(lua_type(L, 2) == LUA_TSTRING ? MOR::StrID(lua_tostring(L, 2)) : MOR::StrID());
	// The state is resolved before the entity. An argument that is neither a number nor a string
	// becomes an empty name for the lookup.
	Entity* entity = nullptr;
	// LuaReadValue returns an error text, so null means success; the entity is tested as well
	// because a successful read may still leave it null.
	const bool found = !LuaReadValue(L, 1, entity) && entity && entity->HasStateIdx(state);
	lua_pushboolean(L, found);
	return 1;
}

int l_GetNumStates(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	LuaCheckArgs(status, L, entity);
	if (!status.ok)
		return LuaFailWith(L, kGetNumStatesName, status, EFailResult::Zero);
	lua_pushinteger(L, entity->m_numStates);
	return 1;
}

int l_EnumValidStates(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	LuaCheckArgs(status, L, entity);
	// The failure is reported, but the script still receives an empty table and can loop over the
	// result.
	if (!status.ok) {
		LuaFailWith(L, kEnumValidStatesName, status, EFailResult::Nothing);
		lua_newtable(L);
		return 1;
	}
	// An entity without a state map is listed as having the single state 0, so the result is {0}
	// rather than an empty table.
	if (entity->m_stateMap.empty()) {
		lua_createtable(L, 1, 0);
		lua_pushinteger(L, 0);
		lua_rawseti(L, -2, 1);
		return 1;
	}
	lua_newtable(L);
	lua_Integer n = 0;
	// The state number is the position in the map, and a 0 entry marks a state the entity lacks. A
	// map of {5, 0, 7} returns {0, 2}, packed from index 1 without holes.
	for (size_t i = 0; i < entity->m_stateMap.size(); ++i)
		if (entity->m_stateMap[i] != 0) {
			lua_pushinteger(L, lua_Integer(i));
			lua_rawseti(L, -2, ++n);
		}
	return 1;
}

// --- Animation masks ----------------------------------------------------------------------

// SetAnimMask(obj [, false]), (obj, name [, inverse]), (obj, channel, false)
// or (obj, channel, name [, inverse]).
int l_SetAnimMask(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 1;
	const char* name = nullptr; // null: clear
	bool inverse = false;
	const int given = lua_gettop(L);
	// The clearing forms accept false; true yields the dummy error, as there is no mask name to
	// set.
	auto readClear = [&](int at) {
		bool value = false;
		if (const char* error = LuaReadArg(L, at, value))
			return error;
		return value ? kErrMaskDummy : nullptr;
	};
	const char* error = LuaReadArg(L, 1, object);
	if (!error) {
		// Takes the object alone, or with a second argument that is neither string nor number. A
		// string in second place is a mask name for channel 1, and a number selects a channel in
		// the branches below.
		if (given <= 2 && lua_type(L, 2) != LUA_TSTRING && lua_type(L, 2) != LUA_TNUMBER) {
			error = given == 2 ? readClear(2) : nullptr;
		} else if (lua_type(L, 2) == LUA_TSTRING) {
			// The pointer belongs to the Lua string in argument 2, so that value has to stay on
			// the stack until SetAnimMask has been called. An absent third argument reads as
			// false.
			name = lua_tostring(L, 2);
			inverse = lua_toboolean(L, 3);
		} else if (given == 3 && lua_type(L, 3) != LUA_TSTRING) {
			error = LuaReadArg(L, 2, ch);
			if (!error)
				error = readClear(3);
		} else {
			int count = given;
			// Trailing nils count as not given: (obj, 2, nil, nil) shrinks to two arguments, so
			// name stays null and the mask of channel 2 is cleared.
			while (count > 2 && lua_isnil(L, count))
				--count;
			if (count > 4)
				error = ErrInvalidArgCount;
			else if (!(error = LuaReadArg(L, 2, ch)) && count >= 3)
				error = LuaReadArg(L, 3, name);
			inverse = count >= 4 && lua_toboolean(L, 4);
		}
	}
	if (error)
		return LuaFailWith(L, kSetAnimMaskName, error, EFailResult::Nothing);
	const Entity* entity = object->GetEntity();
	// Looked up before the Anim component is added, so an unknown name leaves the object as it
	// was. An empty name skips the lookup and clears the mask like null does.
	if (name && *name && (!entity || entity->FindAnimMask(name) < 0)) {
		if (MOR::LogEntity.m_enabled)
			MOR::LogEntity.PrintOnce(kUnknownMaskFormat, name, entity ? entity->m_name.Text() : "");
		return 0;
	}
	// The mask is kept per channel, so the component must exist first. Use the returned pointer
	// from here on, as adding it may move the object.
	object = ChangeComponentFlags(object, kAnimComponentBit, L, 1);
	object->SetAnimMask(ch - 1, name && *name ? name : nullptr, inverse, 0);
	return 0;
}

int l_HasAnimMask(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	const char* name = nullptr;
	LuaCheckArgs(status, L, entity, name);
	if (!status.ok)
		return LuaFailWith(L, kHasAnimMaskName, status, EFailResult::Nothing);
	const Entity::AnimMask* mask = entity->GetAnimMask(entity->FindAnimMask(name));
	// A mask that exists but lists no bones is answered as false, the same as a missing one.
	lua_pushboolean(L, mask && !mask->m_bones.empty());
	return 1;
}

int l_GetAnimMasks(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	LuaCheckArgs(status, L, entity);
	if (!status.ok)
		return LuaFailWith(L, kGetAnimMasksName, status, EFailResult::Nothing);
	std::vector<const char*> names;
	CollectAnimMaskNames(*entity, names);
	return PushStringArray(L, names);
}

int l_SetAnimBlendComponents(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0;
	bool first = false, second = false, third = false;
	LuaCheckArgs(status, L, object, ch, first, second, third);
	if (!status.ok)
		return LuaFailWith(L, kSetAnimBlendComponentsName, status, EFailResult::Nil);
	object->SetAnimBlendComponents(ch - 1, first, second, third);
	return 0;
}

int l_SetStaticFrame(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	int32_t phase = 0;
	LuaCheckArgs(status, L, object, state, phase);
	if (!status.ok)
		return LuaFailWith(L, kSetStaticFrameName, status, EFailResult::Nil);
	// The state goes onto the main channel first, because the phase set next applies to the
	// animation on that channel.
	object->SetAnim(0, state.value, 0, 0, 0, 100, 0);
	object->SetAnimPhase(0, phase);
	return 0;
}

// --- Scale --------------------------------------------------------------------------------

int l_GetScale(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetScaleName, status, EFailResult::Zero);
	lua_pushinteger(L, object->GetScale());
	return 1;
}

int l_GetVisualScale(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t dt;
	if (!ReadScaleOffsetForm(L, status, object, dt))
		return LuaFailWith(L, kGetVisualScaleName, status, EFailResult::Zero);
	// Samples the scale at the object's own time plus dt, so during a transition dt = 200 asks for
	// the value 200 ms ahead, whereas GetScale takes no time at all.
	lua_pushinteger(L, object->GetScaleAt(object->GetObjectTime() + dt));
	return 1;
}

int l_SetScale(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t scale = 0, time = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, scale, time))
		return LuaFailWith(L, kSetScaleName, status, EFailResult::Nothing);
	if (scale < 0 || scale > int32_t(GameObjectMaxScale))
		LuaReportError(L, kErrScaleLimits, 1);
	// A gradual change needs somewhere to keep its transition, while an immediate one adds
	// nothing. AddInterpolation may return a different pointer, which SetScale must use.
	if (time > 0)
		object = AddInterpolation(L, object);
	object->SetScale(scale, time);
	return 0;
}

int l_GetWorldScale(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetWorldScaleName, status, EFailResult::MinusOne);
	lua_pushinteger(L, object->GetAttachedOrOwnScale());
	return 1;
}

int l_GetVisualWorldScale(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t dt;
	if (!ReadScaleOffsetForm(L, status, object, dt))
		return LuaFailWith(L, kGetVisualWorldScaleName, status, EFailResult::Zero);
	// Evaluated at a moment, like GetVisualScale; GetWorldScale above passes no time.
	lua_pushinteger(L, object->GetWorldScale(object->GetObjectTime() + dt));
	return 1;
}

// --- Animation timing ---------------------------------------------------------------------

int l_GetEntityAnimName(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	StateIdx state;
	LuaCheckArgs(status, L, entity, state);
	if (!status.ok)
		return LuaFailWith(L, kGetEntityAnimNameName, status, EFailResult::Zero);
	// Negative states are not looked up. Those and states without a record return an empty string,
	// so the script gets a string in both cases.
	const Entity::State* record = state.value >= 0 ? entity->GetState(state.value, true) : nullptr;
	lua_pushstring(L, record ? record->m_anim.c_str() : "");
	return 1;
}

// GetAnimDuration(obj [, state]) at the object's speed, or (entity, state).
int l_GetAnimDuration(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	if (lua_gettop(L) == 1) {
		LuaCheckArgs(status, L, object);
		if (!status.ok)
			return LuaFailWith(L, kGetAnimDurationName, status, EFailResult::Zero);
		lua_pushinteger(L, object->GetAnimDuration(object->GetStateIndex(), true));
		return 1;
	}
	// The object form is tried first and its failure is not reported, since the first argument may
	// be an entity. An argument that fits neither is reported once, with the status of the entity
	// read.
	LuaCheckArgs(status, L, object, state);
	if (status.ok) {
		lua_pushinteger(L, object->GetAnimDuration(state.value, true));
		return 1;
	}
	Entity* entity = nullptr;
	LuaCheckArgs(status, L, entity, state);
	if (!status.ok)
		return LuaFailWith(L, kGetAnimDurationName, status, EFailResult::Zero);
	// No object is involved here, so no object speed enters the length, unlike in the two forms
	// above.
	lua_pushinteger(L, StateLengthMs(entity, state.value));
	return 1;
}

int l_TimeFromAnimStart(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kTimeFromAnimStartName, status, EFailResult::MinusOne);
	// Elapsed time is the length minus what remains: 1000 ms long with 300 ms left gives 700. The
	// subtraction is done in 64 bits so that it cannot overflow.
	lua_pushinteger(L, int64_t(object->GetAnimDuration(object->GetStateIndex(), true)) - object->GetTimeToAnimEnd(0));
	return 1;
}

int l_GetTimeToAnimEnd(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 1;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, ch))
		return LuaFailWith(L, kGetTimeToAnimEndName, status, EFailResult::MinusOne);
	// The missing entity is reported, yet 1000 is returned, so a script that sleeps for the result
	// still pauses instead of spinning. The text is cut to fit its buffer if the class name is
	// long.
	if (!object->GetEntity()) {
		char text[256];
		std::snprintf(text, sizeof(text), kErrNoEntityFormat, object->GetClassName().Text());
		LuaReportError(L, text, 1);
		lua_pushinteger(L, kPlayStateFallbackMs);
		return 1;
	}
	lua_pushinteger(L, object->GetTimeToAnimEnd(ch - 1));
	return 1;
}

int l_IsAnimEnd(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 1;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, ch))
		return LuaFailWith(L, kIsAnimEndName, status, EFailResult::False);
	lua_pushboolean(L, object->IsAnimEnd(ch - 1));
	return 1;
}

int l_GetTimeToPhase(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t ch = 0, phase = 0;
	LuaCheckArgs(status, L, object, ch, phase);
	if (!status.ok)
		return LuaFailWith(L, kGetTimeToPhaseName, status, EFailResult::Zero);
	// An unusable channel is folded into the same -1 that TimeToPhase can return. In both cases
	// the function returns no value, which an assignment in Lua sees as nil.
	const int32_t time = ch >= 1 && ch <= MaxAnimChannels ? object->TimeToPhase(ch - 1, phase) : -1;
	if (time == -1)
		return 0;
	lua_pushinteger(L, time);
	return 1;
}

namespace {

// The three single-transition functions below share this body; the method to call is fixed at
// compile time and the name serves the failure report.
template <int32_t (GameObject::*End)()>
int AnimStateTimeToEnd(lua_State* L, const char* name)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, name, status, EFailResult::MinusOne);
	lua_pushinteger(L, (object->*End)());
	return 1;
}

} // namespace

int l_GetTimeToPosInterpolationEnd(lua_State* L)
{
	return AnimStateTimeToEnd<&GameObject::TimeToPosInterpolationEnd>(L, kGetTimeToPosInterpolationEndName);
}

int l_GetTimeToAngleInterpolationEnd(lua_State* L)
{
	return AnimStateTimeToEnd<&GameObject::TimeToAngleInterpolationEnd>(L, kGetTimeToAngleInterpolationEndName);
}

int l_GetTimeToAxisInterpolationEnd(lua_State* L)
{
	return AnimStateTimeToEnd<&GameObject::TimeToAxisInterpolationEnd>(L, kGetTimeToAxisInterpolationEndName);
}

int l_GetTimeToInterpolationEnd(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetTimeToInterpolationEndName, status, EFailResult::MinusOne);
	// The longest of the three remaining times: with 200, 0 and 500 left the result is 500, by
	// when the other two have ended as well.
	lua_pushinteger(L, std::max({object->TimeToPosInterpolationEnd(), object->TimeToAngleInterpolationEnd(),
							 object->TimeToAxisInterpolationEnd()}));
	return 1;
}

// Ends the position, angle and axis transitions where the object is drawn now.
int l_StopInterpolation(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kStopInterpolationName, status, EFailResult::MinusOne);
	// One time is used for the position, axis and angle, and the three are read before the first
	// is set, so they describe the same drawn moment.
	const int32_t t = object->GetObjectTime();
	MOR::Point pos = object->GetVisualPos(t);
	// An object on the terrain gets the invalid height instead of the drawn one, so that stopping
	// does not pin it to a fixed z.
	if (object->m_gameFlags & gofOnTerrain)
		pos.z = MOR::nInvalidZ;
	MOR::Point axis;
	int32_t angle;
	const ComponentAttach* attach = object->GetComponentAttach();
	// For an attached object the drawn orientation is in the attach cache, which must be refreshed
	// for t before it is read. Unattached objects and those with a locked orientation use their
	// own axis and angle.
	if (attach && object->GetParent() && !(object->m_gameFlags & gofLockedOrientation)) {
		object->UpdateAttachTransform(t, true);
		axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
		angle = attach->m_cachedAngle;
	} else {
		axis = object->GetAxisAt(t);
		angle = object->GetAngleAt(t);
	}
	// Writing back the sampled values with a final 0 puts them in force at once, which replaces
	// the running transitions without a visible jump.
	object->SetPos(pos, t, 0);
	object->SetAngle(angle, t, 0);
	object->SetAxis(axis, t, 0);
	return 0;
}

} // namespace VEX
