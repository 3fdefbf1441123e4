// Where an object's animated transform puts things in the world, for
// scripts: the location of a spot of its entity at a moment, how fast the
// object moves, object-local points brought to the world and back, and the
// step rotation of an entity state.
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kGetSpotLocName[] = "VEX::l_GetSpotLoc";
constexpr char kGetSpotLocPosName[] = "VEX::l_GetSpotLocPos";
constexpr char kGetVelocityVectorName[] = "VEX::l_GetVelocityVector";
constexpr char kGetRelativePointName[] = "VEX::l_GetRelativePoint";
constexpr char kGetLocalPointName[] = "VEX::l_GetLocalPoint";
constexpr char kGetStepAxisAngleName[] = "VEX::l_GetStepAxisAngle";
constexpr char kNotOnMap[] = "pObj && pObj->IsOnMap()";

int32_t ClockPlus(const GameObject* object, int32_t dt)
{
	return int32_t(uint32_t(object->GetObjectTime()) + uint32_t(dt));
}

int PushSpotXYZ(lua_State* L, const MOR::Point& p)
{
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	lua_pushinteger(L, p.z);
	return 3;
}

// --- Spot locations

enum class ESpotResults { Loc, LocXYZ, Pos, PosXYZ };

// Reads a spot call in its three forms, tried in turn: (obj, state, phase,
// spot [, dt [, extrapolate [, cached]]]), (obj, spot, cached) of exactly
// three, and (obj, spot [, dt [, extrapolate [, cached]]]). The short forms
// take the object's current state and the main channel's phase at clock +
// dt. A failure is reported with the last form's text.
int ReadSpotLocation(lua_State* L, const char* name, ESpotResults results)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	StateIdx state;
	int32_t phase = 0, spot = 0, dt = 0;
	bool extrapolate = false, cached = false;
	const bool longForm = LuaReadArgRange<1>(L, status, 7, 4, object, state, phase, spot, dt, extrapolate, cached);
	if (!longForm) {
		dt = 0, extrapolate = false, cached = false;
		LuaCheckArgs(status, L, object, spot, cached);
		if (!status.ok && !LuaReadArgRange<1>(L, status, 5, 2, object, spot, dt, extrapolate, cached)) {
			LuaReportArgs(L, name, status);
			return 0;
		}
		state.value = object->GetAnim(0);
		int32_t duration;
		phase = object->GetAnimPhase(0, ClockPlus(object, dt), duration);
	}
	if ((results == ESpotResults::Pos || results == ESpotResults::PosXYZ) && object->GetPos() == ptInvalidPos)
		return 0;
	GameObject::SpotLoc loc;
	object->GetSpotLoc(state.value, phase, spot, loc, ClockPlus(object, dt), extrapolate, cached);
	switch (results) {
	case ESpotResults::Loc:
		LuaPushPoint(L, loc.pos);
		lua_pushinteger(L, loc.angle);
		LuaPushPoint(L, loc.axis);
		lua_pushinteger(L, loc.scale);
		return 4;
	case ESpotResults::LocXYZ:
		PushSpotXYZ(L, loc.pos);
		lua_pushinteger(L, loc.angle);
		PushSpotXYZ(L, loc.axis);
		lua_pushinteger(L, loc.scale);
		return 8;
	case ESpotResults::Pos:
		LuaPushPoint(L, loc.pos);
		return 1;
	case ESpotResults::PosXYZ:
		return PushSpotXYZ(L, loc.pos);
	}
	return 0;
}

// --- Velocity

// (obj, dt [, afterEnd]) when argument 2 is a number, else (obj [, afterEnd]).
bool ReadVelocityArgs(lua_State* L, GameObject*& object, MOR::Point& velocity)
{
	LuaArgsStatus status;
	int32_t dt = 0;
	bool afterEnd = false;
	const bool ok = lua_type(L, 2) == LUA_TNUMBER ? LuaReadArgRange<1>(L, status, 3, 2, object, dt, afterEnd)
												  : LuaReadArgRange<1>(L, status, 2, 1, object, afterEnd);
	if (!ok) {
		LuaReportArgs(L, kGetVelocityVectorName, status);
		return false;
	}
	velocity = object->GetVelocityVector(ClockPlus(object, dt), afterEnd);
	return true;
}

// --- Relative points

// (obj, x, y, z [, dt [, extrapolate]]) when argument 2 is a number, else
// (obj, p [, dt [, extrapolate]]) with p a point or an object's current
// position. The object must be on the map. False after a report.
bool ReadRelativePointArgs(lua_State* L, const char* name, GameObject*& object, MOR::Point& p, int32_t& time,
						   bool& extrapolate)
{
	LuaArgsStatus status;
	int32_t dt = 0;
	extrapolate = false;
	PointOrObj given;
	bool ok;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		ok = LuaReadArgRange<1>(L, status, 6, 4, object, p.x, p.y, p.z, dt, extrapolate);
	} else {
		ok = LuaReadArgRange<1>(L, status, 4, 2, object, given, dt, extrapolate);
		p = given;
	}
	if (!ok) {
		LuaReportArgs(L, name, status);
		return false;
	}
	if (!object->IsOnMap()) {
		LuaReportArgError(L, name, kNotOnMap, 1);
		return false;
	}
	time = ClockPlus(object, dt);
	return true;
}

// --- Step rotation

// (entity or object, state) or (obj): the state record's step axis and
// angle; (0, 0, 0) and 0 without entity or state record. False after a
// report.
bool ReadStepRotation(lua_State* L, MOR::Point& axis, int32_t& angle)
{
	LuaArgsStatus status;
	Entity* entity = nullptr;
	int32_t state = -1;
	if (lua_gettop(L) == 2) {
		StateIdx index;
		LuaCheckArgs(status, L, entity, index);
		state = index.value;
	} else {
		GameObject* object = nullptr;
		LuaCheckArgs(status, L, object);
		if (status.ok) {
			entity = object->GetEntity();
			state = object->GetStateIndex();
		}
	}
	if (!status.ok) {
		LuaReportArgs(L, kGetStepAxisAngleName, status);
		return false;
	}
	const Entity::State* record = entity ? entity->GetState(state, false) : nullptr;
	axis = record ? record->m_stepAxis : MOR::Point{};
	angle = record ? record->m_stepAngle : 0;
	return true;
}

} // namespace

int l_GetSpotLoc(lua_State* L) { return ReadSpotLocation(L, kGetSpotLocName, ESpotResults::Loc); }
int l_GetSpotLocXYZ(lua_State* L) { return ReadSpotLocation(L, kGetSpotLocName, ESpotResults::LocXYZ); }
int l_GetSpotLocPos(lua_State* L) { return ReadSpotLocation(L, kGetSpotLocPosName, ESpotResults::Pos); }
int l_GetSpotLocPosXYZ(lua_State* L) { return ReadSpotLocation(L, kGetSpotLocPosName, ESpotResults::PosXYZ); }

int l_GetVelocityVector(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point v;
	if (!ReadVelocityArgs(L, object, v))
		return 0;
	LuaPushPoint(L, v);
	return 1;
}

int l_GetVelocityVectorXYZ(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point v;
	if (!ReadVelocityArgs(L, object, v))
		return 0;
	return PushSpotXYZ(L, v);
}

int l_GetRelativePoint(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point p;
	int32_t time;
	bool extrapolate;
	if (!ReadRelativePointArgs(L, kGetRelativePointName, object, p, time, extrapolate))
		p = {};
	else
		object->LocalToWorld(&p, time, 1, extrapolate, false);
	LuaPushPoint(L, p);
	return 1;
}

int l_GetRelativePointXYZ(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point p;
	int32_t time;
	bool extrapolate;
	if (!ReadRelativePointArgs(L, kGetRelativePointName, object, p, time, extrapolate))
		p = {};
	else
		object->LocalToWorld(&p, time, 1, extrapolate, false);
	return PushSpotXYZ(L, p);
}

int l_GetLocalPoint(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point p, local;
	int32_t time;
	bool extrapolate;
	if (!ReadRelativePointArgs(L, kGetLocalPointName, object, p, time, extrapolate))
		local = {};
	else
		object->WorldToLocal(local, p, time, extrapolate);
	LuaPushPoint(L, local);
	return 1;
}

int l_GetLocalPointXYZ(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point p, local;
	int32_t time;
	bool extrapolate;
	if (!ReadRelativePointArgs(L, kGetLocalPointName, object, p, time, extrapolate))
		local = {};
	else
		object->WorldToLocal(local, p, time, extrapolate);
	return PushSpotXYZ(L, local);
}

int l_GetStepAxisAngle(lua_State* L)
{
	MOR::Point axis;
	int32_t angle;
	if (!ReadStepRotation(L, axis, angle)) {
		lua_pushinteger(L, 0);
		return 1;
	}
	LuaPushPoint(L, axis);
	lua_pushinteger(L, angle);
	return 2;
}

int l_GetStepAngle(lua_State* L)
{
	MOR::Point axis;
	int32_t angle = 0;
	ReadStepRotation(L, axis, angle);
	lua_pushinteger(L, angle);
	return 1;
}

} // namespace VEX
