// The engine's entity queries for scripts: which entities are loaded and
// whom they inherit from, the bounds, centre and size of a state, surfaces
// and collision masks, the global state names, the two per-state modifiers
// and the spot-type names. Everything is read from the loaded definitions;
// only the two modifiers are written.
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaExports.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <bit>
#include <cstdint>
#include <string>

namespace VEX {

namespace {

// Given both for arguments that cannot be read and for an index without a name, so a script cannot
// tell the two apart by the result.
constexpr char kInvalidStateText[] = "--invalid state--";
constexpr char kEntityMissing[] = "pEntity";
constexpr char kNegativeState[] = "anim.value >= 0";
// What the modifier getters answer when the entity or its state record is not found.
constexpr int32_t kDefaultSpeedModifier = 1000, kDefaultStepModifier = 100;

constexpr char kGetInheritedEntitiesName[] = "VEX::l_GetInheritedEntities";
constexpr char kGetAnimEntityName[] = "VEX::l_GetAnimEntity";
constexpr char kIsEntityStateInheritedName[] = "VEX::l_IsEntityStateInherited";
constexpr char kGetEntityBoundingBoxName[] = "VEX::l_GetEntityBoundingBox";
constexpr char kGetEntityBoundingSphereName[] = "VEX::l_GetEntityBoundingSphere";
constexpr char kGetEntityCenterName[] = "VEX::l_GetEntityCenter";
constexpr char kGetEntitySizeName[] = "VEX::l_GetEntitySize";
constexpr char kGetEntityMaxSurfacesBoxName[] = "VEX::l_GetEntityMaxSurfacesBox";
constexpr char kGetEntityMaxSurfacesRadiusName[] = "VEX::l_GetEntityMaxSurfacesRadius";
constexpr char kGetEntityNumSurfacesName[] = "VEX::l_GetEntityNumSurfaces";
constexpr char kHasMeshWithCollisionMaskName[] = "VEX::l_HasMeshWithCollisionMask";
constexpr char kStateNameName[] = "VEX::l_StateName";
constexpr char kStateIdxName[] = "VEX::l_StateIdx";
constexpr char kGetStateSpeedModifierName[] = "VEX::l_GetStateSpeedModifier";
constexpr char kSetStateSpeedModifierName[] = "VEX::l_SetStateSpeedModifier";
constexpr char kGetStateStepModifierName[] = "VEX::l_GetStateStepModifier";
constexpr char kSetStateStepModifierName[] = "VEX::l_SetStateStepModifier";
constexpr char kGetSpotNameByTypeName[] = "VEX::l_GetSpotNameByType";

// The state record of an entity name and global index, inherited records
// included (they belong to the parent); null for no entity or no state.
Entity::State* EntityStateOf(MOR::StrID name, int32_t stateIdx)
{
	const Entity* entity = FindEntity(name);
	return entity ? entity->GetState(stateIdx, false) : nullptr;
}

// Reads (entity, state = 0) in one of the two entity forms; the state is an
// optional number.
template <class EntityArg>
bool ReadEntityAndOptionalState(lua_State* L, LuaArgsStatus& status, EntityArg& entity, int32_t& state)
{
	// An omitted state keeps the value the caller set, which is 0 in the functions below.
	return LuaReadArgRange<1>(L, status, 2, 1, entity, state);
}

// Visits the parents of entity depth first, slot order, storing each name.
// Parents are built before their children, so the walk ends; the depth
// bound only guards against a damaged registry.
void StoreParentNames(lua_State* L, int table, const Entity& entity, int depth)
{
	if (depth > 64)
		return;
	// The slot is checked against the entity's own count and against kMaxParents, so a wrong count
	// cannot run past the slots.
	for (int32_t slot = 0; slot < entity.m_numParents && slot < kMaxParents; ++slot) {
		const Entity* parent = entity.m_parents[size_t(slot)].m_entity;
		if (!parent)
			continue;
		lua_pushboolean(L, 1);
		// Names are keys, so a parent reached along two paths appears once. The table index must
		// be absolute, because the value pushed just before would shift a relative one.
		lua_setfield(L, table, parent->m_name.Text());
		StoreParentNames(L, table, *parent, depth + 1);
	}
}

// The entry of the state map for an index, 0 when outside it or without one.
int32_t StateMapEntry(const Entity& entity, int32_t stateIdx)
{
	// The index must lie within both the recorded map size and the real length of the vector,
	// which need not agree.
	if (entity.m_stateMap.empty() || stateIdx < 0 || stateIdx >= entity.m_stateMapSize ||
		size_t(stateIdx) >= entity.m_stateMap.size())
		return 0;
	// A negative entry means the state is inherited, and its value encodes the parent slot as
	// -slot - 1; 0 means there is no state.
	return entity.m_stateMap[size_t(stateIdx)];
}

// The modifier getters: the record's field, or the default for no record.
int GetStateModifier(lua_State* L, const char* name, int32_t Entity::State::*field, int32_t fallback)
{
	MOR::StrID entity;
	int32_t stateIdx = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, entity, stateIdx);
	if (!status.ok)
		return LuaFailWith(L, name, status, EFailResult::Nil);
	const Entity::State* state = EntityStateOf(entity, stateIdx);
	// The fallback covers an unknown entity as well as an unknown state. A stored 0 is returned as
	// 0 and is not replaced by the fallback.
	lua_pushinteger(L, state ? state->*field : fallback);
	return 1;
}

int SetStateModifier(lua_State* L, const char* name, int32_t Entity::State::*field)
{
	MOR::StrID entity;
	int32_t stateIdx = 0, value = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, entity, stateIdx, value);
	if (!status.ok)
		return LuaFailWith(L, name, status, EFailResult::Nil);
	// An inherited record belongs to the parent, so setting a modifier through a child changes it
	// for the parent and for the other entities that share the record. An unknown entity or state
	// is passed over silently.
	if (Entity::State* state = EntityStateOf(entity, stateIdx))
		state->*field = value;
	return 0;
}

} // namespace

// Only entities present in the registry are listed: the name list keeps the
// names of entities a reload cleared.
int l_GetAllEntities(lua_State* L)
{
	EntityTables& tables = GetEntityTables();
	// The result is a set, with names as keys and true as values; the registry size merely
	// reserves room for it.
	lua_createtable(L, 0, int(tables.m_entities.Size()));
	for (MOR::StrID name : tables.m_entityNames) {
		Entity* const* entity = tables.m_entities.Find(name);
		// Find yields a pointer to the stored pointer, so both the missing name and the null entry
		// have to be ruled out.
		if (!entity || !*entity)
			continue;
		lua_pushboolean(L, 1);
		lua_setfield(L, -2, name.Text());
	}
	return 1;
}

int l_GetInheritedEntities(lua_State* L)
{
	MOR::StrID name;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, name);
	if (!status.ok)
		return LuaFailWith(L, kGetInheritedEntitiesName, status, EFailResult::Nil);
	lua_newtable(L);
	// The walk starts at the parents, so the entity's own name is not put in by this call. An
	// unknown entity gives an empty table, while unreadable arguments give nil.
	if (const Entity* entity = FindEntity(name))
		StoreParentNames(L, lua_gettop(L), *entity, 0);
	return 1;
}

int l_GetAnimEntity(lua_State* L)
{
	MOR::StrID name;
	StateIdx state;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, name, state);
	if (!status.ok)
		return LuaFailWith(L, kGetAnimEntityName, status, EFailResult::Nil);
	if (state.value < 0)
		return LuaFailWith(L, kGetAnimEntityName, kNegativeState, EFailResult::Nil);
	const Entity* entity = FindEntity(name);
	if (!entity)
		return LuaFailWith(L, kGetAnimEntityName, kEntityMissing, EFailResult::Nil);
	// One level only: a state the parent inherits in turn still names the parent.
	const int32_t entry = StateMapEntry(*entity, state.value);
	// Turns the map entry back into a parent slot: -1 is slot 0 and -3 is slot 2. The 64-bit
	// negation keeps the lowest 32-bit value from overflowing.
	const int64_t slot = -int64_t(entry) - 1;
	const Entity* owner = entity;
	// The entity itself remains the answer when the state is its own, when there is no such state,
	// or when the slot is out of range or holds no parent.
	if (entry < 0 && slot < kMaxParents && entity->m_parents[size_t(slot)].m_entity)
		owner = entity->m_parents[size_t(slot)].m_entity;
	lua_pushstring(L, owner->m_name.Text());
	return 1;
}

int l_IsValidEntity(lua_State* L)
{
	MOR::StrID name;
	size_t length = 0;
	const int type = lua_type(L, 1);
	// Numbers are accepted as names through their text form. Note that lua_tolstring converts a
	// number argument in place on the stack.
	const char* text = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(L, 1, &length)
																  : LuaToStringOrPStr(L, 1, &length);
	if (text) {
		// Text wins over the object reading, which is tried when the argument gives no text. An
		// object that is not live, or has no entity, leaves the name empty and the answer false.
		name = MOR::StrID(text, int64_t(length));
	} else if (GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1))) {
		if (const Entity* entity = GetGameObjectModel().GetEntity(object))
			name = entity->m_name;
	}
	lua_pushboolean(L, !name.IsEmpty() && FindEntity(name) != nullptr);
	return 1;
}

int l_IsEntityStateInherited(lua_State* L)
{
	MOR::StrID name;
	int32_t stateIdx = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, name, stateIdx);
	if (!status.ok)
		return LuaFailWith(L, kIsEntityStateInheritedName, status, EFailResult::Nil);
	const Entity* entity = FindEntity(name);
	// False also covers an unknown entity, an index outside the map and a state that does not
	// exist, so it does not prove that the entity has the state itself.
	lua_pushboolean(L, entity && StateMapEntry(*entity, stateIdx) < 0);
	return 1;
}

int l_GetEntityBoundingBox(lua_State* L)
{
	MOR::StrID name;
	int32_t stateIdx = 0;
	LuaArgsStatus status;
	if (!ReadEntityAndOptionalState(L, status, name, stateIdx)) {
		// The failure is reported without a result of its own, and the zero box is pushed here
		// instead. Callers therefore get one box in this case too, as they do for a missing state
		// below.
		LuaFailWith(L, kGetEntityBoundingBoxName, status, EFailResult::Nothing);
		LuaPushBox(L, MOR::Box{{0, 0, 0}, {0, 0, 0}});
		return 1;
	}
	const Entity::State* state = EntityStateOf(name, stateIdx);
	LuaPushBox(L, state ? state->m_box : MOR::Box{{0, 0, 0}, {0, 0, 0}});
	return 1;
}

int l_GetEntityBoundingSphere(lua_State* L)
{
	MOR::StrID name;
	int32_t stateIdx = 0;
	LuaArgsStatus status;
	const Entity::State* state = nullptr;
	if (!ReadEntityAndOptionalState(L, status, name, stateIdx))
		LuaFailWith(L, kGetEntityBoundingSphereName, status, EFailResult::Nothing);
	else
		state = EntityStateOf(name, stateIdx);
	// Failed arguments and a missing state meet here with state still null, so two results are
	// pushed on both paths: a centre at the origin and a radius of 0.
	LuaPushPoint(L, state ? state->m_bsphereCenter : MOR::Point{0, 0, 0});
	lua_pushinteger(L, state ? state->m_bsphereRadius : 0);
	return 2;
}

int l_GetEntityCenter(lua_State* L)
{
	// This form reads the entity itself instead of its name. After a good status the pointer is
	// used without another test, so it relies on the reader to have set it.
	Entity* entity = nullptr;
	int32_t stateIdx = 0;
	LuaArgsStatus status;
	const Entity::State* state = nullptr;
	if (!ReadEntityAndOptionalState(L, status, entity, stateIdx))
		LuaFailWith(L, kGetEntityCenterName, status, EFailResult::Nothing);
	else
		state = entity->GetState(stateIdx, false);
	MOR::Point center{0, 0, 0};
	if (state) {
		// 32-bit sums wrap as the coordinates do; the halves truncate toward zero.
		const MOR::Box& b = state->m_box;
		// The sum is made in unsigned arithmetic because signed overflow would be undefined. For
		// -3 and 0 the half is -1, not -2.
		auto half = [](int32_t a, int32_t c) { return int32_t(uint32_t(a) + uint32_t(c)) / 2; };
		center.x = half(b.min.x, b.max.x);
		center.y = half(b.min.y, b.max.y);
		center.z = b.HasZ() ? half(b.min.z, b.max.z) : MOR::nInvalidZ;
	}
	lua_pushinteger(L, center.x);
	lua_pushinteger(L, center.y);
	lua_pushinteger(L, center.z);
	return 3;
}

int l_GetEntitySize(lua_State* L)
{
	Entity* entity = nullptr;
	int32_t stateIdx = 0;
	LuaArgsStatus status;
	if (!ReadEntityAndOptionalState(L, status, entity, stateIdx))
		return LuaFailWith(L, kGetEntitySizeName, status, EFailResult::False);
	const Entity::State* state = entity->GetState(stateIdx, false);
	// A missing state gives a single false where a found one gives two numbers, so scripts can
	// test the first result.
	if (!state) {
		lua_pushboolean(L, 0);
		return 1;
	}
	lua_pushinteger(L, state->m_boxSizeX);
	lua_pushinteger(L, state->m_boxSizeY);
	return 2;
}

int l_GetEntityMaxSurfacesBox(lua_State* L)
{
	MOR::StrID name;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 1, 0, name))
		return LuaFailWith(L, kGetEntityMaxSurfacesBoxName, status, EFailResult::Nil);
	// An omitted name and an empty one both ask for the box kept for the whole registry. A name
	// that is given but unknown is an error instead.
	if (name.IsEmpty()) {
		LuaPushBox(L, GetEntityTables().m_maxSurfacesBox);
		return 1;
	}
	const Entity* entity = FindEntity(name);
	if (!entity)
		return LuaFailWith(L, kGetEntityMaxSurfacesBoxName, kEntityMissing, EFailResult::Nil);
	LuaPushBox(L, entity->m_surfacesBox);
	return 1;
}

int l_GetEntityMaxSurfacesRadius(lua_State* L)
{
	MOR::StrID name;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 1, 0, name))
		return LuaFailWith(L, kGetEntityMaxSurfacesRadiusName, status, EFailResult::Zero);
	// As with the box, no name selects the registry-wide value, which is a stored field; for a
	// named entity the radius comes from a call on that entity. Failures give 0 here, not nil.
	if (name.IsEmpty()) {
		lua_pushinteger(L, GetEntityTables().m_maxSurfacesRadius);
		return 1;
	}
	const Entity* entity = FindEntity(name);
	if (!entity)
		return LuaFailWith(L, kGetEntityMaxSurfacesRadiusName, kEntityMissing, EFailResult::Zero);
	lua_pushinteger(L, entity->CalcMaxSurfacesRadius2D());
	return 1;
}

int l_GetEntityNumSurfaces(lua_State* L)
{
	MOR::StrID name;
	StateIdx state;
	uint32_t mask = 0;
	LuaArgsStatus status;
	// The argument count decides the form: with three the state comes second, otherwise the mask
	// does and state keeps its default value.
	const int count = lua_gettop(L);
	if (count == 3)
		LuaCheckArgs(status, L, name, state, mask);
	else
		LuaCheckArgs(status, L, name, mask);
	if (!status.ok)
		return LuaFailWith(L, kGetEntityNumSurfacesName, status, EFailResult::Zero);
	// A mask without bits names no type.
	const Entity* entity = FindEntity(name);
	// The type is the position of the highest set bit, so lower bits in the mask have no effect: 6
	// is binary 110, has 29 leading zeros and gives type 2.
	const int32_t type = mask ? 31 - std::countl_zero(mask) : -1;
	// The order of the tests matters: the entity must exist before it is asked about the state,
	// and the state must exist before its surfaces are counted.
	lua_pushinteger(L, entity && type >= 0 && entity->HasStateIdx(state.value)
						   ? entity->GetNumSurfaces(state.value, type)
						   : 0);
	return 1;
}

int l_HasMeshWithCollisionMask(lua_State* L)
{
	Entity* entity = nullptr;
	uint32_t mask = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, entity, mask);
	if (!status.ok)
		return LuaFailWith(L, kHasMeshWithCollisionMaskName, status, EFailResult::False);
	lua_pushboolean(L, entity->TestCollisionMask(mask));
	return 1;
}

int l_GetStateName(lua_State* L)
{
	int32_t stateIdx = -1;
	LuaArgsStatus status;
	// A number is taken as a state index directly; anything else must be an object, whose current
	// state index is used.
	if (lua_type(L, 1) == LUA_TNUMBER) {
		LuaCheckArgs(status, L, stateIdx);
	} else {
		GameObject* object = nullptr;
		LuaCheckArgs(status, L, object);
		if (status.ok)
			stateIdx = object->GetStateIndex();
	}
	if (!status.ok) {
		LuaFailWith(L, kStateNameName, status, EFailResult::Nothing);
		lua_pushstring(L, kInvalidStateText);
		return 1;
	}
	const std::vector<MOR::StrID>& names = GetEntityTables().m_stateNames;
	// The sign is tested before the cast to size_t, which would turn a negative index into a huge
	// one.
	lua_pushstring(L, stateIdx >= 0 && size_t(stateIdx) < names.size() ? names[size_t(stateIdx)].Text()
																	   : kInvalidStateText);
	return 1;
}

int l_GetStateIdx(lua_State* L)
{
	MOR::StrID name;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, name);
	if (!status.ok)
		return LuaFailWith(L, kStateIdxName, status, EFailResult::MinusOne);
	// Unreadable arguments give -1, which the name lookup above treats as an invalid state.
	lua_pushinteger(L, StateIdxFromName(name));
	return 1;
}

int l_GetStateSpeedModifier(lua_State* L)
{
	return GetStateModifier(L, kGetStateSpeedModifierName, &Entity::State::m_speed, kDefaultSpeedModifier);
}

int l_SetStateSpeedModifier(lua_State* L)
{
	return SetStateModifier(L, kSetStateSpeedModifierName, &Entity::State::m_speed);
}

int l_GetStateStepModifier(lua_State* L)
{
	return GetStateModifier(L, kGetStateStepModifierName, &Entity::State::m_stepScale, kDefaultStepModifier);
}

int l_SetStateStepModifier(lua_State* L)
{
	return SetStateModifier(L, kSetStateStepModifierName, &Entity::State::m_stepScale);
}

int l_GetSpotNameByType(lua_State* L)
{
	int32_t id = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, id);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotNameByTypeName, status, EFailResult::Nil);
	const EntityTables& tables = GetEntityTables();
	// Spot type ids start at kSpotTypeBase, and the names are stored from 0. Subtracting in 64
	// bits keeps a very low id from wrapping round into the valid range.
	const int64_t n = int64_t(id) - kSpotTypeBase;
	// The index has to be below the number of types in use and also inside the name list. An id
	// that fails still gets a string, while unreadable arguments give nil.
	const bool valid = n >= 0 && n < tables.m_spotTypeCount && size_t(n) < tables.m_spotTypeNames.size();
	lua_pushstring(L, valid ? tables.m_spotTypeNames[size_t(n)].Text() : "");
	return 1;
}

} // namespace VEX
