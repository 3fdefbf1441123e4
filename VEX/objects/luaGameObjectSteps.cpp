// Steps and destinations for scripts: how far and where a state's animation
// carries an object, how long it needs for a distance, which compensation a
// state uses, the destination lock of a moving unit and where its path ends,
// and taking an object off the map.
#include <utility>

#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kEntityStepVectorName[] = "VEX::l_EntityStepVector";
constexpr char kGetStepVectorName[] = "VEX::l_GetStepVector";
constexpr char kGetStepLengthName[] = "VEX::l_GetStepLength";
constexpr char kGetStepTimeName[] = "VEX::l_GetStepTime";
constexpr char kGetAnimCompensateName[] = "VEX::l_GetAnimCompensate";
constexpr char kGetDestlockName[] = "VEX::l_GetDestlock";
constexpr char kRemoveDestlockName[] = "VEX::l_RemoveDestlock";
constexpr char kGetDestinationName[] = "VEX::l_GetDestination";
constexpr char kDetachFromMapName[] = "VEX::l_DetachFromMap";

// Indexed by a state's m_compensation. l_GetAnimCompensate lets only 0 to 2 through, so a new name
// here needs a wider check there.
constexpr const char* kCompensationNames[] = {"None", "CME", "VDA"};

// The argument count without trailing nils, never below minimum.
int CountStepArgs(lua_State* L, int minimum)
{
	// Only nils at the end are dropped: with minimum 1, (obj, 5, nil, nil) counts as 2, while
	// (obj, nil, 90) stays 3.
	int count = lua_gettop(L);
	while (count > minimum && lua_isnil(L, count))
		--count;
	return count;
}

// The entity of argument 1 for the entity queries: a live object's own (null
// without one), else the entity reader's.
const char* ReadStepEntity(lua_State* L, Entity*& entity, GameObject*& object)
{
	object = nullptr;
	entity = nullptr;
	// A string goes straight to the entity reader. LuaReadArg gives null on success, so the branch
	// runs for an argument that was read as an object. Its entity may be null without an error,
	// which callers have to check.
	if (lua_type(L, 1) != LUA_TSTRING && !LuaReadArg(L, 1, object)) {
		entity = object->GetEntity();
		return nullptr;
	}
	return LuaReadValue(L, 1, entity);
}

} // namespace

// GetEntityStepVector(entity name, state [, angle, x]); any other count
// answers (0, 0, 0) unreported.
int l_EntityStepVector(lua_State* L)
{
	const int count = lua_gettop(L);
	if (count != 2 && count != 4) {
		LuaPushPoint(L, {0, 0, 0});
		return 1;
	}
	MOR::StrID name;
	StateIdx state;
	int32_t angle = 0, unused = 0;
	const char* error = LuaReadArg(L, 1, name);
	if (!error)
		error = LuaReadArg(L, 2, state);
	// The fourth argument is read only so that a bad one is reported; its value does not affect
	// the step.
	if (!error && count == 4 && !(error = LuaReadArg(L, 3, angle)))
		error = LuaReadArg(L, 4, unused);
	if (error)
		return LuaFailWith(L, kEntityStepVectorName, error, EFailResult::Zero);
	const Entity* entity = FindEntity(name);
	MOR::Point step{0, 0, 0};
	// An unknown entity name or state leaves the step at (0, 0, 0) without a report.
	if (entity && entity->HasStateIdx(state.value))
		step = entity->CalcStepVector(state.value, angle, 0, -1, 100, false);
	LuaPushPoint(L, step);
	return 1;
}

// GetStepVector(obj [, state [, angle [, phase, length [, scale]]]]).
int l_GetStepVector(lua_State* L)
{
	const int count = CountStepArgs(L, 1);
	GameObject* object = nullptr;
	StateIdx state;
	int64_t angle = 0, phase = 0, length = -1, scale = 100;
	// Four arguments would give a phase without its length, so that count is refused. A trailing
	// nil does not help, as it is trimmed before this test.
	const char* error = count == 4 || count > 6 ? ErrInvalidArgCount : LuaReadArg(L, 1, object);
	if (!error) {
		// The object's own state and angle are set before the optional arguments are read, so a
		// call with the object alone uses them.
		state.value = object->GetStateIndex();
		angle = object->GetAngle();
		LuaArgsStatus status;
		status.Begin(L, 6, 1);
		if (!LuaReadArgsAt<2>(status, count, L, state, angle, phase, length, scale))
			error = status.message;
	}
	if (error)
		return LuaFailWith(L, kGetStepVectorName, error, EFailResult::ZeroPoint);
	// The numbers were read as 64-bit; the casts keep the low 32 bits.
	LuaPushPoint(L, object->GetStepVector(state.value, int32_t(angle), int32_t(phase), int32_t(length), int32_t(scale)));
	return 1;
}

// Takes (obj) or (entity or object, state). An object's scale is applied to the result; an entity
// alone counts as 100 percent.
int l_GetStepLength(lua_State* L)
{
	const int count = lua_gettop(L);
	Entity* entity = nullptr;
	GameObject* object = nullptr;
	StateIdx state;
	const char* error = count == 1 || count == 2 ? ReadStepEntity(L, entity, object) : ErrInvalidArgCount;
	// With one argument the state comes from the object, so an entity alone is refused here,
	// before object is dereferenced below.
	if (!error && count == 1 && !object)
		error = ErrExpectedLuaGameObject;
	if (!error) {
		if (count == 2)
			error = LuaReadArg(L, 2, state);
		else
			state.value = object->GetStateIndex();
	}
	if (error)
		return LuaFailWith(L, kGetStepLengthName, error, EFailResult::Zero);
	if (!entity) {
		lua_pushinteger(L, 0);
		return 1;
	}
	const int64_t scale = object ? object->GetScale() : 100;
	const Entity::State* record = state.value >= 0 ? entity->GetState(state.value, true) : nullptr;
	// Both scales are percentages, applied in 64 bits with each division truncating. A length of
	// 150 at step scale 80 gives 120, and an object scale of 50 then makes it 60.
	const int64_t step = record ? int64_t(record->m_stepLength) * record->m_stepScale / 100 : -1;
	lua_pushinteger(L, scale * step / 100);
	return 1;
}

// GetStepTime(obj, distance) or (obj, distance, state [, phase [, modifier]]).
int l_GetStepTime(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t distance = 0, phase = 0, modifier = -1;
	StateIdx state;
	if (!LuaReadArgRange<1>(L, status, 5, 2, object, distance, state, phase, modifier))
		return LuaFailWith(L, kGetStepTimeName, status, EFailResult::Zero);
	const ComponentAnim* anim = object->GetComponentAnim();
	// An object without an animation component gets 1000 as its modifier.
	const int32_t ownModifier = anim ? anim->m_timeScale : 1000;
	// With just an object and a distance, the time is measured from the current state and phase.
	// Once a state is given, an omitted phase stays 0.
	if (status.Begin(L, 5, 2) == 2) {
		int32_t duration;
		state.value = object->GetStateIndex();
		phase = object->GetAnimPhase(0, object->GetObjectTime(), duration);
	}
	// A modifier of -1, whether passed or left out, selects the object's own.
	if (modifier == -1)
		modifier = ownModifier;
	const int32_t time = object->GetStepTime(state.value, phase, distance, modifier);
	lua_pushinteger(L, time);
	lua_pushinteger(L, distance);
	return 2;
}

// Takes the same argument forms as l_GetStepLength. A bad call is reported with a zero result,
// while a missing entity or state returns no value.
int l_GetAnimCompensate(lua_State* L)
{
	const int count = lua_gettop(L);
	Entity* entity = nullptr;
	GameObject* object = nullptr;
	StateIdx state;
	const char* error = count == 1 || count == 2 ? ReadStepEntity(L, entity, object) : ErrInvalidArgCount;
	if (!error && count == 1 && !object)
		error = ErrExpectedLuaGameObject;
	if (!error) {
		if (count == 2)
			error = LuaReadArg(L, 2, state);
		else
			state.value = object->GetStateIndex();
	}
	if (error)
		return LuaFailWith(L, kGetAnimCompensateName, error, EFailResult::Zero);
	if (!entity || !entity->HasStateIdx(state.value))
		return 0;
	const Entity::State* record = entity->GetState(state.value, true);
	// A missing record counts as kind 0 and answers "None".
	const int32_t kind = record ? record->m_compensation : 0;
	if (kind < 0 || kind > 2)
		return 0;
	lua_pushstring(L, kCompensationNames[kind]);
	return 1;
}

// An object without a path component is treated like one without a lock: both push a null object.
int l_GetDestlock(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetDestlockName, status, EFailResult::Nil);
	const ComponentPath* path = object->GetComponentPath();
	PushCObject(L, path ? path->m_destlock : nullptr);
	return 1;
}

// Returns true only when there was a lock to destroy, and no value when there was none.
int l_RemoveDestlock(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kRemoveDestlockName, status, EFailResult::Nil);
	ComponentPath* path = object->GetComponentPath();
	if (!path || !path->m_destlock)
		return 0;
	// The reference goes first, so nothing reaches the lock while it dies.
	GameObject* lock = std::exchange(path->m_destlock, nullptr);
	lock->Destroy(true, nullptr);
	lua_pushboolean(L, 1);
	return 1;
}

// Answers with a point even for a bad call, which gets ptInvalidPos after the report.
int l_GetDestination(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok) {
		LuaFailWith(L, kGetDestinationName, status, EFailResult::Nothing);
		LuaPushPoint(L, ptInvalidPos);
		return 1;
	}
	const ComponentPath* path = object->GetComponentPath();
	MOR::Point destination;
	// The destination is the front of m_path, not its back. The empty test must come before
	// front(), which is undefined on an empty container.
	if (path && (path->m_flags & pfHasPath) && !path->m_path.empty()) {
		destination = path->m_path.front();
	} else {
		// Without a path the object's own position is the answer. On terrain its z follows the
		// ground, so z is marked invalid instead of passing on the stored height.
		destination = object->GetPos();
		if ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap())
			destination.z = MOR::nInvalidZ;
	}
	LuaPushPoint(L, destination);
	return 1;
}

// Returns no value on success; a bad call is reported with nil.
int l_DetachFromMap(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kDetachFromMapName, status, EFailResult::Nil);
	object->DetachFromMap();
	return 0;
}

} // namespace VEX
