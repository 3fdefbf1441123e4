// Placing objects from scripts: moves at once or over time within the sanity
// limits, moves with a heading, the ground-following z, the cheap validity
// questions, the level of detail drawn, and placement at a spot of another
// object.
#include "BT/frame/btRenderObj.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kSetPosName[] = "VEX::l_SetPos";
constexpr char kSetPosAngleName[] = "VEX::l_SetPosAngle";
constexpr char kSetInvalidZName[] = "VEX::l_SetInvalidZ";
constexpr char kClearCachedZName[] = "VEX::l_ClearCachedZ";
constexpr char kIsValidZName[] = "VEX::l_IsValidZ";
constexpr char kIsOutsiderName[] = "VEX::l_IsOutsider";
constexpr char kGetCurrentLODName[] = "VEX::l_GetCurrentLOD";
constexpr char kObjSpotName[] = "VEX::l_SetLocationToObjSpot";
constexpr char kRandomObjSpotName[] = "VEX::l_SetLocationToRandomObjSpot";
constexpr char kRandomObjStateSpotName[] = "VEX::l_SetLocationToRandomObjStateSpot";

// These texts are what a failing call reports. CheckSanePos hands the first two back by pointer,
// so its null result can stand for a position that passed.
constexpr char kErrSaneZ[] = "pt.z == MOR::nInvalidZ || (pt.z > -saneZ && pt.z < saneZ) || pt == ptInvalidPos";
constexpr char kErrSaneXY[] = "pt == ptInvalidPos || sane.Point2DInside(pt)";
constexpr char kErrPosInvalid[] = "pos.IsValid()";
constexpr char kErrSpotOffMap[] = "result";

// The stored position as scripts read it: 2D for an object on the ground.
MOR::Point ScriptStoredPos(const GameObject* object) { return object->GetSurfacePos(); }

// The sanity limits of a position: null when it passes, else the text of the
// first test it fails.
const char* CheckSanePos(const MOR::Point& p)
{
	// The invalid position is let through before either range test, whatever its coordinates are;
	// both error texts name it as an exception.
	if (p == ptInvalidPos)
		return nullptr;
	// Held in 64 bits, so negating a 32-bit limit below cannot overflow.
	const int64_t saneZ = SanePosMaxZ.m_value;
	// Both bounds are exclusive: with a limit of 1000, z may run from -999 to 999. The invalid z
	// marks an object that follows the ground and skips this test.
	if (p.z != MOR::nInvalidZ && !(p.z > -saneZ && p.z < saneZ))
		return kErrSaneZ;
	const MOR::Box& sane = g_SanePosBox;
	// Half-open on both axes: x equal to sane.min.x passes and x equal to sane.max.x fails. The z
	// of the box plays no part.
	if (!(sane.min.x <= p.x && p.x < sane.max.x && sane.min.y <= p.y && p.y < sane.max.y))
		return kErrSaneXY;
	return nullptr;
}

// Places the object at the other object's spot (its position and world
// orientation) over the time; false, changing nothing, when the spot lies
// outside the map or no map is loaded.
bool SetLocationToSpot(GameObject* object, GameObject* other, int32_t spot, int32_t time)
{
	MOR::Point p;
	other->GetSpotPos(p, spot);
	// Tested before any setter runs, which is what leaves the object untouched on failure.
	if (!IsInsideMap(p))
		return false;
	int32_t angle;
	MOR::Point axis;
	other->GetSpotAxisAngle(spot, angle, axis);
	// One clock reading serves the three setters, so position, angle and axis start at the same
	// moment and run over the same time.
	const int32_t t = object->GetObjectTime();
	object->SetPos(p, t, time);
	object->SetAngle(angle, t, time);
	object->SetAxis(axis, t, time);
	return true;
}

// Shared tail of the three spot functions. A missing map ends the call silently, while a spot off
// the map is reported under the caller's name. SetLocationToSpot answers false for both, so the
// map has to be tested first to tell them apart.
int FinishSpotPlacement(lua_State* L, const char* name, GameObject* object, GameObject* other, int32_t spot,
						int32_t time)
{
	if (!IsMapLoaded())
		return 0;
	if (!SetLocationToSpot(object, other, spot, time))
		return LuaFailWith(L, name, kErrSpotOffMap, EFailResult::Nil);
	return 0;
}

} // namespace

bool IsMapLoaded() { return MapGridExists(); }

// Only x and y count, each from 0 up to but not including the grid size: for a width of 100, x =
// 99 is inside and x = 100 is not.
bool IsInsideMap(const MOR::Point& p)
{
	// The grid may be fetched only once it is known to exist.
	if (!MapGridExists())
		return false;
	const MOR::Point& size = GetMapGrid().size;
	return p.x >= 0 && p.x < size.x && p.y >= 0 && p.y < size.y;
}

// SetPos(obj, x, y [, z [, time]]) or SetPos(obj, pos [, time]).
int l_SetPos(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	// The z starts out invalid, so a call with just x and y puts the object on the ground.
	MOR::Point pos{0, 0, MOR::nInvalidZ};
	int32_t time = 0;
	bool ok;
	// The type of the second argument picks the form. The two counts are the maximum and the
	// minimum of arguments, the object included: here z and time may be left out.
	if (lua_type(L, 2) == LUA_TNUMBER) {
		ok = LuaReadArgRange<1>(L, status, 5, 3, object, pos.x, pos.y, pos.z, time);
	} else {
		ObjPos at;
		ok = LuaReadArgRange<1>(L, status, 3, 2, object, at, time);
		pos = at;
	}
	if (!ok)
		return LuaFailWith(L, kSetPosName, status, EFailResult::Nothing);
	// Checked before the object is touched, so a rejected position moves nothing.
	if (const char* error = CheckSanePos(pos))
		return LuaFailWith(L, kSetPosName, error, EFailResult::Nothing);
	// A negative time counts as 0 and moves at once. A positive one goes through AddInterpolation,
	// whose result replaces the object; the clock read and the move below must use that result.
	if (time < 0)
		time = 0;
	else if (time > 0)
		object = AddInterpolation(L, object);
	object->SetPos(pos, object->GetObjectTime(), time);
	return 0;
}

// SetPosAngle(obj, x, y, z, angle [, time]), (obj, other [, time]) or
// (obj, pos [, angle [, time]]).
int l_SetPosAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point pos;
	Angle angle;
	int32_t time = 0;
	bool ok;
	// A number starts the coordinate form, a table is another object whose place and heading are
	// copied, and anything else is read as a position value.
	if (lua_type(L, 2) == LUA_TNUMBER) {
		ok = LuaReadArgRange<1>(L, status, 6, 5, object, pos.x, pos.y, pos.z, angle, time);
	} else if (lua_type(L, 2) == LUA_TTABLE) {
		GameObject* other = nullptr;
		ok = LuaReadArgRange<1>(L, status, 3, 2, object, other, time);
		// The other object may still be null when reading failed, so it is used only on success.
		if (ok) {
			pos = ScriptStoredPos(other);
			angle.value = other->GetAngle();
		}
	} else {
		ok = LuaReadArgRange<1>(L, status, 4, 2, object, pos, angle, time);
	}
	if (!ok)
		return LuaFailWith(L, kSetPosAngleName, status, EFailResult::Nothing);
	// Never read, but its lifetime matters: as a named local it spans the three setters below,
	// where a temporary would end at once.
	PassEditSuspension suspended;
	const int32_t t = object->GetObjectTime();
	// With the axis straight up, the angle is a plain heading.
	constexpr MOR::Point up{0, 0, 4096};
	// Has to run before SetAxis, while the object still has its old axis; an immediate change
	// skips it.
	if (time > 0)
		FlipToward(object, up, t);
	object->SetAxis(up, t, time);
	object->SetAngle(angle.value, t, time);
	object->SetPos(pos, object->GetObjectTime(), time);
	return 0;
}

int l_ObjSetInvalidZ(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kSetInvalidZName, status, EFailResult::Nil);
	// An object already on the ground has nothing to give up, so repeating the call changes
	// nothing.
	if (object->m_gameFlags & gofOnTerrain)
		return 0;
	const MOR::Point pos = ScriptStoredPos(object);
	if (!pos.IsValid())
		return LuaFailWith(L, kSetInvalidZName, kErrPosInvalid, EFailResult::Nil);
	// Keeps x and y, drops the height and takes effect at once.
	object->SetPos({pos.x, pos.y, MOR::nInvalidZ}, object->GetObjectTime(), 0);
	return 0;
}

int l_ClearCachedZ(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kClearCachedZName, status, EFailResult::Nothing);
	// The transform is marked dirty for every object, but the stored z is cleared only on the
	// ground and on the map. Elsewhere z is the object's own height and must survive.
	object->SetGameFlags(gofDirtyTransform);
	if ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap())
		object->SetStoredZ(MOR::nInvalidZ);
	return 0;
}

// IsValidZ(point), IsValidZ(box) or IsValidZ(obj).
int l_ObjIsValidZ(lua_State* L)
{
	// Points and boxes are tried first, because LuaCheckArgs would report them as bad objects.
	if (const MOR::Point* p = LuaToPoint(L, 1)) {
		lua_pushboolean(L, p->IsValidZ());
		return 1;
	}
	if (const MOR::Box* box = LuaToBox(L, 1)) {
		lua_pushboolean(L, box->min.IsValidZ() && box->max.IsValidZ());
		return 1;
	}
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kIsValidZName, status, EFailResult::Nothing);
	// Decided by the flag and not by the stored z: an object on the ground has no height of its
	// own and answers false.
	lua_pushboolean(L, !(object->m_gameFlags & gofOnTerrain));
	return 1;
}

// IsValidPos(obj), (x, y [, z]) or (point); every failure answers false.
int l_IsValidPos(lua_State* L)
{
	bool valid = false;
	if (lua_type(L, 1) == LUA_TTABLE) {
		const GameObject* object = LuaToLiveRecord(L, 1);
		valid = object && ScriptStoredPos(object).IsValid();
	} else if (lua_type(L, 1) == LUA_TNUMBER) {
		// An absent or nil z stays invalid and the pair is tested as a ground position; a third
		// argument that is present but not a number makes the answer false.
		lua_Integer x, y, z = MOR::nInvalidZ;
		valid = LuaToIntegerIfNumber(L, 1, x) && LuaToIntegerIfNumber(L, 2, y) &&
				(lua_isnoneornil(L, 3) || LuaToIntegerIfNumber(L, 3, z)) &&
				MOR::Point{int32_t(x), int32_t(y), int32_t(z)}.IsValid();
	} else if (const MOR::Point* p = LuaToPoint(L, 1)) {
		valid = p->IsValid();
	}
	lua_pushboolean(L, valid);
	return 1;
}

int l_IsOutsider(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kIsOutsiderName, status, EFailResult::Nothing);
	// IsInsideMap also answers false without a map, so without the first test each object would
	// then count as an outsider.
	lua_pushboolean(L, IsMapLoaded() && !IsInsideMap(ScriptStoredPos(object)));
	return 1;
}

int l_GetCurrentLOD(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetCurrentLODName, status, EFailResult::Nothing);
	const BT::RenderObj* renderObj = FindRenderObj(object);
	// -1 tells the script that the object has no render object at present.
	lua_pushinteger(L, renderObj ? renderObj->GetLOD() : -1);
	return 1;
}

// SetLocationToObjSpot(obj, other, spot [, time]), the count exact.
int l_SetLocationToObjSpot(lua_State* L)
{
	LuaArgsStatus status;
	GameObject *object = nullptr, *other = nullptr;
	int32_t spot = 0, time = 0;
	// Only a count of exactly four reads a time; any other count goes through the form without it
	// and leaves the time at 0.
	if (lua_gettop(L) == 4)
		LuaCheckArgs(status, L, object, other, spot, time);
	else
		LuaCheckArgs(status, L, object, other, spot);
	if (!status.ok)
		return LuaFailWith(L, kObjSpotName, status, EFailResult::Nil);
	if (time != 0)
		object = AddInterpolation(L, object);
	return FinishSpotPlacement(L, kObjSpotName, object, other, spot, time);
}

// SetLocationToRandomObjSpot(obj, other, spot type [, time]).
int l_SetLocationToRandomObjSpot(lua_State* L)
{
	LuaArgsStatus status;
	GameObject *object = nullptr, *other = nullptr;
	SpotArg type;
	int32_t time = 0;
	if (lua_gettop(L) == 4)
		LuaCheckArgs(status, L, object, other, type, time);
	else
		LuaCheckArgs(status, L, object, other, type);
	if (!status.ok)
		return LuaFailWith(L, kRandomObjSpotName, status, EFailResult::Nil);
	// Picks among the spots of the state the other object is in now; the state variant below takes
	// the state from the script instead.
	const int32_t spot = other->GetRandomSpot(other->GetStateIndex(), type.spotId);
	return FinishSpotPlacement(L, kRandomObjSpotName, object, other, spot, time);
}

// SetLocationToRandomObjStateSpot(obj, other, state, spot type [, time]).
int l_SetLocationToRandomObjStateSpot(lua_State* L)
{
	LuaArgsStatus status;
	GameObject *object = nullptr, *other = nullptr;
	StateIdx state;
	SpotArg type;
	int32_t time = 0;
	if (lua_gettop(L) == 5)
		LuaCheckArgs(status, L, object, other, state, type, time);
	else
		LuaCheckArgs(status, L, object, other, state, type);
	if (!status.ok)
		return LuaFailWith(L, kRandomObjStateSpotName, status, EFailResult::Nil);
	const int32_t spot = other->GetRandomSpot(state.value, type.spotId);
	return FinishSpotPlacement(L, kRandomObjStateSpotName, object, other, spot, time);
}

} // namespace VEX
