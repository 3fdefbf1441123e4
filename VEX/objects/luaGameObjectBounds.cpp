// How big objects are, for scripts: heights, radii and bounding spheres of
// objects, the boxes of their states and surfaces in the world or in entity
// space, box and point tests against an object's box, and the box around a
// list of objects.
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kGetObjHeightName[] = "VEX::l_GetObjHeight";
constexpr char kGetObjRadiusName[] = "VEX::l_GetObjRadius";
constexpr char kGetObjMaxRadiusName[] = "VEX::l_GetObjMaxRadius";
constexpr char kGetObjBSphereName[] = "VEX::l_GetObjBSphere";
constexpr char kGetSurfacesBBoxName[] = "VEX::l_GetSurfacesBBox";
constexpr char kGetEntitySurfacesBBoxName[] = "VEX::l_GetEntitySurfacesBBox";
constexpr char kGetEntityBBoxName[] = "VEX::l_GetEntityBBox";
constexpr char kIntersectBBoxName[] = "VEX::l_IntersectBBox";
constexpr char kGetObjectBBoxName[] = "VEX::l_GetObjectBBox";
constexpr char kGetObjectsBBoxName[] = "VEX::l_GetObjectsBBox";

constexpr char kErrBoundsNoObject[] = "pObj";
constexpr char kErrNoPoint[] = "pPoint";
constexpr char kErrExpectedTable[] = "Expected table";
constexpr char kErrExpectedBox[] = "Expected box";

const Entity::State* BoundsStateOf(const Entity* entity, int32_t state)
{
	return entity && state >= 0 ? entity->GetState(state, true) : nullptr;
}

// The state's local box in the world at the object's clock: a state box of
// zeros without entity or state, both corners ptInvalidPos off the map.
MOR::Box WorldBox(GameObject* object)
{
	const Entity::State* state = BoundsStateOf(object->GetEntity(), object->GetStateIndex());
	MOR::Box box;
	object->GetRelativeBox(box, state ? state->m_box : MOR::Box{}, object->GetObjectTime(), false);
	return box;
}

int PushBSphere(lua_State* L, const MOR::Point& centre, int32_t radius, bool asNumbers)
{
	if (!asNumbers) {
		LuaPushPoint(L, centre);
		lua_pushinteger(L, radius);
		return 2;
	}
	lua_pushinteger(L, centre.x);
	lua_pushinteger(L, centre.y);
	lua_pushinteger(L, centre.z);
	lua_pushinteger(L, radius);
	return 4;
}

} // namespace

int l_GetObjHeight(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetObjHeightName, status, EFailResult::MinusOne);
	int64_t height = 0;
	if (const Entity* entity = object->GetEntity()) {
		const Entity::State* state = BoundsStateOf(entity, object->GetStateIndex());
		const int64_t top = state ? int64_t(state->m_bsphereCenter.z) + state->m_bsphereRadius : 0;
		height = top * object->GetAttachedOrOwnScale() / 100;
	}
	lua_pushinteger(L, height);
	return 1;
}

int l_GetObjRadius(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetObjRadiusName, status, EFailResult::MinusOne);
	lua_pushinteger(L, object->m_radius);
	return 1;
}

// The entity's largest radius at the object's own scale, not the one it
// inherits from a parent.
int l_GetObjMaxRadius(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetObjMaxRadiusName, status, EFailResult::Zero);
	Entity* entity = object->GetEntity();
	const int64_t radius = entity ? ObjectEntities().GetEntityRadius(entity) : 0;
	lua_pushinteger(L, radius * int64_t(object->GetScale()) / 100);
	return 1;
}

// GetBSphere(obj [, as numbers]) or (obj, state [, as numbers]).
int l_GetObjBSphere(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	bool asNumbers = false;
	if (LuaReadArgRange<1>(L, status, 2, 1, object, asNumbers)) {
		state.value = object->GetStateIndex();
	} else {
		asNumbers = false;
		if (!LuaReadArgRange<1>(L, status, 3, 2, object, state, asNumbers))
			return LuaFailWith(L, kGetObjBSphereName, status, EFailResult::Nil);
	}
	MOR::Point centre;
	int32_t radius;
	object->GetBSphere(state.value, centre, radius);
	return PushBSphere(L, centre, radius, asNumbers);
}

int l_GetSurfacesBBox(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t kinds = -1, fallback = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 1, object, kinds, fallback)) {
		LuaFailWith(L, kGetSurfacesBBoxName, status, EFailResult::Nothing);
		LuaPushBox(L, {});
		lua_pushinteger(L, 0);
		return 2;
	}
	MOR::Box box;
	const int32_t found = object->GetSurfacesBBox(box, kinds, fallback);
	LuaPushBox(L, box);
	lua_pushinteger(L, found);
	return 2;
}

// GetEntitySurfacesBBox(entity [, kinds = -1 [, fallback kinds = 0 [, state = 0]]]):
// in entity space.
int l_GetEntitySurfacesBBox(lua_State* L)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t kinds = -1, fallback = 0;
	StateIdx state;
	if (!LuaReadArgRange<1>(L, status, 4, 1, entity, kinds, fallback, state))
		return LuaFailWith(L, kGetEntitySurfacesBBoxName, status, EFailResult::Nil);
	MOR::Box box;
	int32_t found = entity->CalcSurfacesBox(state.value, box, kinds);
	if (found == 0 && fallback != 0)
		found = entity->CalcSurfacesBox(state.value, box, fallback);
	LuaPushBox(L, box);
	lua_pushinteger(L, found);
	return 2;
}

// GetEntityBBox(obj or entity [, state]): a mirrored object's box has its y
// range mirrored.
int l_GetEntityBBox(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	Entity* entity = nullptr;
	StateIdx state;
	if (lua_gettop(L) == 2) {
		LuaCheckArgs(status, L, object, state);
		if (!status.ok)
			LuaCheckArgs(status, L, entity, state);
	} else {
		LuaCheckArgs(status, L, object);
		if (status.ok)
			state.value = object->GetStateIndex();
		else
			LuaCheckArgs(status, L, entity);
	}
	if (!status.ok)
		return LuaFailWith(L, kGetEntityBBoxName, status, EFailResult::False);
	if (object)
		entity = object->GetEntity();
	const Entity::State* record = BoundsStateOf(entity, state.value);
	MOR::Box box = record ? record->m_box : MOR::Box{};
	if (object && object->GetWorldMirrored()) {
		const int32_t minY = box.min.y;
		box.min.y = -box.max.y;
		box.max.y = -minY;
	}
	LuaPushBox(L, box);
	return 1;
}

// IntersectBBox(obj, box or point [, 2D]): for a box 0 apart, 1 inside, 2
// overlapping; for a point whether it lies inside.
int l_IntersectBBox(lua_State* L)
{
	GameObject* object = LuaToLiveRecord(L, 1);
	if (!object)
		return LuaFailWith(L, kIntersectBBoxName, kErrBoundsNoObject, EFailResult::Zero);
	const bool flat = lua_toboolean(L, 3);
	const MOR::Box box = WorldBox(object);
	if (const MOR::Box* other = LuaToBox(L, 2)) {
		lua_pushinteger(L, flat ? box.Intersect2D(*other) : box.Intersect(*other));
		return 1;
	}
	const MOR::Point* p = LuaToPoint(L, 2);
	if (!p)
		return LuaFailWith(L, kIntersectBBoxName, kErrNoPoint, EFailResult::Zero);
	bool inside = box.min.x <= p->x && p->x < box.max.x && box.min.y <= p->y && p->y < box.max.y;
	if (inside && !flat && p->IsValidZ() && box.min.IsValidZ() && box.max.IsValidZ())
		inside = box.min.z <= p->z && p->z < box.max.z;
	lua_pushboolean(L, inside);
	return 1;
}

// GetObjectBBox(obj [, box]): a given box that already holds the object's is
// returned as it is.
int l_GetObjectBBox(lua_State* L)
{
	GameObject* object = LuaToLiveRecord(L, 1);
	if (!object)
		return LuaFailWith(L, kGetObjectBBoxName, kErrBoundsNoObject, EFailResult::False);
	MOR::Box box = WorldBox(object);
	if (const MOR::Box* given = LuaToBox(L, 2)) {
		MOR::Box united = *given;
		united.Extend(box);
		if (united == *given) {
			lua_pushvalue(L, 2);
			return 1;
		}
		box = united;
	}
	LuaPushBox(L, box);
	return 1;
}

// GetObjectsBBox(objects [, box]): elements that are not live objects are
// skipped.
int l_GetObjectsBBox(lua_State* L)
{
	LuaArgsStatus status;
	const int count = status.Begin(L, 2, 1);
	if (count < 1 || count > 2) {
		LuaFailWith(L, kGetObjectsBBoxName, ErrInvalidArgCount, EFailResult::Nothing);
		LuaPushBox(L, {});
		return 1;
	}
	const char* error = lua_type(L, 1) != LUA_TTABLE ? kErrExpectedTable : nullptr;
	const MOR::Box* given = count == 2 ? LuaToBox(L, 2) : nullptr;
	if (!error && count == 2 && !given)
		error = kErrExpectedBox;
	if (error) {
		LuaFailWith(L, kGetObjectsBBoxName, error, EFailResult::Nothing);
		LuaPushBox(L, {});
		return 1;
	}
	MOR::Box box = given ? *given : MOR::Box{};
	const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, 1, i);
		GameObject* object = LuaToLiveRecord(L, -1);
		lua_pop(L, 1);
		if (object && object->GetStaticClass())
			box.Extend(WorldBox(object));
	}
	LuaPushBox(L, box);
	return 1;
}

} // namespace VEX
