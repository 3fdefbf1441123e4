// Spots of an object for scripts: the range of a spot type in an entity
// state, the spot picked from it (at random, free of attaches, nearest to a
// point or a height), and where a spot is in the world and how it is turned.
// Unseeded picks advance the one shared random sequence of the process;
// seeded ones mix the seed and leave it alone.
#include <vector>

#include "MOR/math/crRandom.h"
#include "MOR/math/crRotate.h"
#include "MOR/memory/crFatVector.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kHasSpotName[] = "VEX::l_HasSpot";
constexpr char kGetSpotBeginIndexName[] = "VEX::l_GetSpotBeginIndex";
constexpr char kGetSpotEndIndexName[] = "VEX::l_GetSpotEndIndex";
constexpr char kGetSpotRangeName[] = "VEX::l_GetSpotRange";
constexpr char kGetRandomSpotName[] = "VEX::l_GetRandomSpot";
constexpr char kGetFreeSpotName[] = "VEX::l_GetFreeSpot";
constexpr char kGetSpotAnnotationName[] = "VEX::l_GetSpotAnnotation";
constexpr char kHasEntityName[] = "VEX::l_HasEntity";
constexpr char kGetNearestSpotName[] = "VEX::l_GetNearestSpot";
constexpr char kGetNearestSpotPlaneZName[] = "VEX::l_GetNearestSpotPlaneZ";
constexpr char kGetRandomSpotPosName[] = "VEX::l_GetRandomSpotPos";
constexpr char kGetSpotPosName[] = "VEX::l_GetSpotPos";
constexpr char kGetSpotPosXYZName[] = "VEX::l_GetSpotPosXYZ";
constexpr char kGetSpotAxisAngleName[] = "VEX::l_GetSpotAxisAngle";
constexpr char kGetSpotAxisVecName[] = "VEX::l_GetSpotAxisVec";
constexpr char kGetSpotAxisVecXYZName[] = "VEX::l_GetSpotAxisVecXYZ";

constexpr char kErrNoEntity[] = "pEntity != NULL";
constexpr char kErrSpotObjectPos[] = "pObj->GetPos().IsValid()";
constexpr char kErrNoSpot[] = "pObj->HasSpotIdx(idx)";

// A spot type's range [first, end) in an entity state; empty without an
// entity or for an unknown type name.
struct SpotTypeRange {
	const Entity* entity = nullptr;
	int32_t type = 0;
	int32_t first = 0, end = 0;
	bool known = false; // false for a name not in EntitySpots

	bool IsEmpty() const { return first >= end; }
};

// The two forms of the range queries: (object, type) with the object's
// entity and current state, or (entity, state, type). extra is read after
// the type in the entity form (the seed of GetRandomSpot). object is set in
// the object form.
bool ReadRange(lua_State* L, LuaArgsStatus& status, bool acceptUnknown, SpotTypeRange& range, GameObject*& object,
			   int32_t* extra = nullptr)
{
	SpotArg type;
	type.acceptNamesNotFound = acceptUnknown;
	int32_t state = -1;
	object = nullptr;
	if (lua_gettop(L) == 2) {
		LuaCheckArgs(status, L, object, type);
		if (status.ok) {
			range.entity = object->GetEntity();
			state = object->GetStateIndex();
		}
	} else {
		Entity* entity = nullptr;
		StateIdx given;
		if (extra)
			LuaCheckArgs(status, L, entity, given, type, *extra);
		else
			LuaCheckArgs(status, L, entity, given, type);
		range.entity = entity;
		state = given.value;
	}
	if (!status.ok)
		return false;
	range.type = type.spotId;
	range.known = type.valid;
	if (range.entity && type.valid)
		range.entity->FindSpotRange(state, type.spotId, range.first, range.end);
	return true;
}

int PushSpotPosXYZ(lua_State* L, const MOR::Point& p)
{
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	lua_pushinteger(L, p.z);
	return 3;
}

// The spot's world position, or the visual position after a report for a
// spot the entity lacks.
MOR::Point SpotPosReporting(lua_State* L, const char* name, GameObject* object, int32_t spot)
{
	const Entity* entity = object->GetEntity();
	if (spot != -1 && entity && entity->GetSpot(spot)) {
		MOR::Point p;
		object->GetSpotPos(p, spot);
		return p;
	}
	if (spot != -1)
		LuaFailWith(L, name, kErrNoSpot, EFailResult::Nothing);
	return object->GetVisualPos(object->GetObjectTime());
}

// The (object, type, x) and (object, state, type, x) forms of the nearest
// spot queries.
template <class T>
bool ReadNearestArgs(lua_State* L, LuaArgsStatus& status, GameObject*& object, StateIdx& state, SpotArg& type, T& x)
{
	if (lua_gettop(L) == 4) {
		LuaCheckArgs(status, L, object, state, type, x);
	} else {
		LuaCheckArgs(status, L, object, type, x);
		if (status.ok)
			state.value = object->GetStateIndex();
	}
	return status.ok;
}

} // namespace

int l_HasSpot(lua_State* L)
{
	LuaArgsStatus status;
	SpotTypeRange range;
	GameObject* object;
	if (!ReadRange(L, status, true, range, object))
		return LuaFailWith(L, kHasSpotName, status, EFailResult::False);
	lua_pushboolean(L, range.entity && (range.type == kSpotTypeBase || !range.IsEmpty()));
	return 1;
}

int l_GetSpotBeginIndex(lua_State* L)
{
	LuaArgsStatus status;
	SpotTypeRange range;
	GameObject* object;
	if (!ReadRange(L, status, false, range, object))
		return LuaFailWith(L, kGetSpotBeginIndexName, status, EFailResult::MinusOne);
	lua_pushinteger(L, range.IsEmpty() ? -1 : range.first);
	return 1;
}

int l_GetSpotEndIndex(lua_State* L)
{
	LuaArgsStatus status;
	SpotTypeRange range;
	GameObject* object;
	if (!ReadRange(L, status, false, range, object))
		return LuaFailWith(L, kGetSpotEndIndexName, status, EFailResult::MinusOne);
	lua_pushinteger(L, range.IsEmpty() ? -1 : range.end > 0 ? range.end - 1 : range.end);
	return 1;
}

// (first, last); an empty range gives (-1, -1) for "Origin" and an unknown
// name, and (-1, -2) for another type, so that a loop from first to last runs
// once on the origin and never for a missing type.
int l_GetSpotRange(lua_State* L)
{
	LuaArgsStatus status;
	SpotTypeRange range;
	GameObject* object;
	if (!ReadRange(L, status, true, range, object)) {
		LuaFailWith(L, kGetSpotRangeName, status, EFailResult::MinusOne);
		lua_pushinteger(L, -1);
		return 2;
	}
	if (!range.IsEmpty()) {
		lua_pushinteger(L, range.first);
		lua_pushinteger(L, range.end - 1);
	} else {
		lua_pushinteger(L, -1);
		lua_pushinteger(L, !range.known || range.type == kSpotTypeBase ? -1 : -2);
	}
	return 2;
}

// GetRandomSpot(obj, type) draws from the shared sequence; (entity, state,
// type, seed) uses the seed as the draw.
int l_GetRandomSpot(lua_State* L)
{
	LuaArgsStatus status;
	SpotTypeRange range;
	GameObject* object;
	int32_t seed = 0;
	if (!ReadRange(L, status, false, range, object, &seed))
		return LuaFailWith(L, kGetRandomSpotName, status, EFailResult::MinusOne);
	if (object && !range.entity)
		return LuaFailWith(L, kGetRandomSpotName, kErrNoEntity, EFailResult::MinusOne);
	const int64_t draw = object ? MOR::AsyncRand() : int64_t(seed);
	if (range.IsEmpty()) {
		lua_pushinteger(L, -1);
		return 1;
	}
	const uint32_t low31 = uint32_t(uint64_t(draw)) & 0x7FFFFFFFu;
	lua_pushinteger(L, range.first + int32_t(low31 % uint32_t(range.end - range.first)));
	return 1;
}

// GetFreeSpot(obj, type [, seed]): a spot of the type no attach hangs at.
int l_GetFreeSpot(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	SpotArg type;
	int64_t seed = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, type, seed))
		return LuaFailWith(L, kGetFreeSpotName, status, EFailResult::Nothing);
	const Entity* entity = object->GetEntity();
	if (!entity)
		return 0;
	int32_t first = 0, end = 0;
	entity->FindSpotRange(object->GetStateIndex(), type.spotId, first, end);
	if (first >= end)
		return 0;
	auto pick = [seed](int32_t count) {
		return seed == 0 ? 0 : int32_t(uint64_t(MOR::AsyncRandStep(seed)) % uint64_t(count));
	};
	const ComponentAttach* link = object->GetComponentAttach();
	if (!link || !link->m_firstChild) {
		lua_pushinteger(L, first + pick(end - first));
		return 1;
	}
	MOR::fat_vector<int32_t, 64> free;
	for (int32_t spot = first; spot < end; ++spot)
		free.push_back(spot);
	// A taken spot is overwritten by the last entry, which is not tested
	// again at that position.
	object->ForEachChild([&](GameObject* attach) {
		const ComponentAttach* at = attach->GetComponentAttach();
		const int32_t taken = at && !(attach->m_enumFlags & efRoot) ? at->m_spot : 0;
		for (size_t i = 0; i < free.size(); ++i) {
			if (free[i] == taken) {
				free[i] = free.back();
				free.pop_back();
			}
		}
	});
	if (free.empty())
		return 0;
	lua_pushinteger(L, free[size_t(pick(int32_t(free.size())))]);
	return 1;
}

int l_GetSpotAnnotation(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, entity, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotAnnotationName, status, EFailResult::Nil);
	const Entity::Attach* record = entity->GetSpot(spot);
	const std::vector<MOR::StrID>& notes = GetEntityTables().m_spotNotes;
	if (!record || record->m_note >= notes.size() || notes[record->m_note].IsEmpty())
		return 0;
	lua_pushstring(L, notes[record->m_note].Text());
	return 1;
}

int l_HasEntity(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kHasEntityName, status, EFailResult::False);
	lua_pushboolean(L, object->GetEntity() != nullptr);
	return 1;
}

int l_GetNearestSpot(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	SpotArg type;
	PointOrObj point;
	if (!ReadNearestArgs(L, status, object, state, type, point))
		return LuaFailWith(L, kGetNearestSpotName, status, EFailResult::MinusOne);
	lua_pushinteger(L, object->GetNearestSpot(state.value, type.spotId, point));
	return 1;
}

int l_GetNearestSpotPlaneZ(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	SpotArg type;
	int32_t z = 0;
	if (!ReadNearestArgs(L, status, object, state, type, z))
		return LuaFailWith(L, kGetNearestSpotPlaneZName, status, EFailResult::MinusOne);
	lua_pushinteger(L, object->GetNearestSpotPlaneZ(state.value, type.spotId, z));
	return 1;
}

// GetRandomSpotPos(obj, type) or (obj, state, type).
int l_GetRandomSpotPos(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	SpotArg type;
	if (lua_gettop(L) == 3) {
		LuaCheckArgs(status, L, object, state, type);
	} else {
		LuaCheckArgs(status, L, object, type);
		if (status.ok)
			state.value = object->GetStateIndex();
	}
	if (!status.ok)
		return LuaFailWith(L, kGetRandomSpotPosName, status, EFailResult::MinusOne);
	const int32_t spot = object->GetRandomSpot(state.value, type.spotId);
	if (spot == -1)
		return 0;
	LuaPushPoint(L, SpotPosReporting(L, kGetSpotPosName, object, spot));
	return 1;
}

int l_GetSpotPos(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, object, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotPosName, status, EFailResult::Nothing);
	// An object on the ground has its z from the ground: only x and y count.
	const MOR::Point stored = object->GetPos();
	const bool zFollowsGround = object->m_gameFlags & gofOnTerrain;
	if (stored.x == INT32_MIN || stored.y == INT32_MIN || (!zFollowsGround && stored.z == INT32_MIN))
		return LuaFailWith(L, kGetSpotPosName, kErrSpotObjectPos, EFailResult::Nothing);
	LuaPushPoint(L, SpotPosReporting(L, kGetSpotPosName, object, spot));
	return 1;
}

int l_GetSpotPosXYZ(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, object, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotPosXYZName, status, EFailResult::Nil);
	return PushSpotPosXYZ(L, SpotPosReporting(L, kGetSpotPosXYZName, object, spot));
}

int l_GetSpotAxisAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t spot = 0;
	LuaCheckArgs(status, L, object, spot);
	if (!status.ok)
		return LuaFailWith(L, kGetSpotAxisAngleName, status, EFailResult::Zero);
	int32_t angle;
	MOR::Point axis;
	object->GetSpotAxisAngle(spot, angle, axis);
	LuaPushPoint(L, axis);
	lua_pushinteger(L, angle);
	return 2;
}

namespace {

// The spot axis of GetSpotAxisVec and GetSpotAxisVecXYZ: (obj, spot, axis)
// at the main channel's animation and phase now, or (obj, state, phase,
// spot, axis); axis 1, 2, 3 the spot's x, y, z axis (others x), negative the
// same negated. False after the bad call is reported under qualifiedName,
// with results the count the failure pushed.
bool ReadSpotAxisVec(lua_State* L, const char* qualifiedName, MOR::Point& v, int& results)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	int32_t phase = 0, spot = 0, which = 0;
	if (lua_gettop(L) == 5) {
		LuaCheckArgs(status, L, object, state, phase, spot, which);
	} else {
		LuaCheckArgs(status, L, object, spot, which);
		if (status.ok) {
			state.value = object->GetAnim(0);
			int32_t duration;
			phase = object->GetAnimPhase(0, object->GetObjectTime(), duration);
		}
	}
	if (!status.ok) {
		results = LuaFailWith(L, qualifiedName, status, EFailResult::Nil);
		return false;
	}
	GameObject::SpotLoc loc;
	object->GetSpotLoc(state.value, phase, spot, loc, object->GetObjectTime(), false, false);
	const int32_t sign = which < 0 ? -1 : 1;
	const int32_t k = which < 0 ? -which : which;
	const MOR::Point unit = k == 2 ? MOR::Point{0, 4096 * sign, 0}
						  : k == 3 ? MOR::Point{0, 0, 4096 * sign}
								   : MOR::Point{4096 * sign, 0, 0};
	v = MOR::RotateAxis(unit, loc.axis, loc.angle);
	return true;
}

} // namespace

int l_GetSpotAxisVec(lua_State* L)
{
	MOR::Point v;
	int results = 0;
	if (!ReadSpotAxisVec(L, kGetSpotAxisVecName, v, results))
		return results;
	LuaPushPoint(L, v);
	return 1;
}

int l_GetSpotAxisVecXYZ(lua_State* L)
{
	MOR::Point v;
	int results = 0;
	if (!ReadSpotAxisVec(L, kGetSpotAxisVecXYZName, v, results))
		return results;
	lua_pushinteger(L, v.x);
	lua_pushinteger(L, v.y);
	lua_pushinteger(L, v.z);
	return 3;
}

} // namespace VEX
