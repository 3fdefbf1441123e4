// An object against the ground and against probes, for scripts: tilting it
// to the ground under it, its random-map placement flags, and rays,
// segments and thrown arcs tested against its own surfaces.
#include <cmath>
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kSetGroundOrientationName[] = "VEX::l_SetGroundOrientation";
constexpr char kGetGroundOrientationName[] = "VEX::l_GetGroundOrientation";
constexpr char kSetRandomMapFlagsName[] = "VEX::l_SetRandomMapFlags";
constexpr char kGetRandomMapFlagsName[] = "VEX::l_GetRandomMapFlags";
constexpr char kIsPointOverObjectName[] = "VEX::l_IsPointOverObject";
constexpr char kTestRayName[] = "VEX::l_TestRay";
constexpr char kIntersectSegmentName[] = "VEX::l_IntersectSegment";
constexpr char kIntersectParabolaName[] = "VEX::l_IntersectParabola";
constexpr char kDistPointToOBB2DName[] = "VEX::l_DistPointToOBB2D";
constexpr char kGetForwardVectorName[] = "VEX::l_GetForwardVector";
constexpr char kGetRelativeBoxName[] = "VEX::l_GetRelativeBox";
constexpr char kGroundNoObject[] = "obj";
constexpr char kGroundInvalidObjectPos[] = "obj->GetPos().IsValid()";
constexpr char kGroundInvalidPos[] = "pos.IsValid()";
constexpr char kRandomMapNoComponent[] = "pComponent";

constexpr int32_t kFullTurnMinutes = 21600;
// The surface kinds a probe meets unless told: Collision and Walk.
constexpr int32_t kDefaultProbeMask = 5;
// IsPointOverObject casts from its point along this vector.
constexpr MOR::Point kOverObjectRay{0, 0, 1000};
constexpr MOR::Point kForwardAxis{4096, 0, 0};

int32_t WrapHeading(int32_t heading)
{
	heading %= kFullTurnMinutes;
	return heading < 0 ? heading + kFullTurnMinutes : heading;
}

MOR::Point ProbeDiff(const MOR::Point& a, const MOR::Point& b) { return MOR::Point{a.x - b.x, a.y - b.y, a.z - b.z}; }

// The script's integer at the index, anything else 0.
int32_t LooseInteger(lua_State* L, int index) { return int32_t(lua_tointeger(L, index)); }

// The up vector of the ground under pos for the heading: the object's own
// sample pattern without a radius, else three samples around pos.
MOR::Point GroundUp(GameObject* object, const MOR::Point& pos, int32_t heading, int32_t radius)
{
	if (radius < 1)
		return ComputeUnitGroundNormal(object, pos, heading);
	const int32_t h = int32_t(MOR::ISqrt64(2 * uint64_t(radius) * uint64_t(radius)));
	const MOR::Point offsets[3] = {{h, h, 0}, {h, -h, 0}, {0, -radius, 0}};
	return ComputeGroundNormal(pos, heading, offsets);
}

// The heading toward the target from pos; the object's own when the target
// is unusable or straight above or below.
int32_t HeadingToward(GameObject* object, const MOR::Point& pos, const MOR::Point& target)
{
	if (!target.IsValid() || (target.x == pos.x && target.y == pos.y)) {
		MOR::Point up;
		int32_t heading = 0;
		object->GetOrientation(up, heading);
		return heading;
	}
	return WrapHeading(MOR::Atan2(int64_t(target.y) - pos.y, int64_t(target.x) - pos.x));
}

// Pushes a probe's hit and the normal of the triangle it met, facing back
// along the probe: two points, or six integers in the coordinate form.
int PushProbeHit(lua_State* L, const MOR::Point& hit, const MOR::Point (&triangle)[3], bool coordinates)
{
	MOR::Point normal = MOR::Cross(ProbeDiff(triangle[2], triangle[0]), ProbeDiff(triangle[1], triangle[0]));
	normal.SetLen(4096);
	if (!coordinates) {
		LuaPushPoint(L, hit);
		LuaPushPoint(L, normal);
		return 2;
	}
	for (const MOR::Point& p : {hit, normal})
		for (int32_t c : {p.x, p.y, p.z})
			lua_pushinteger(L, c);
	return 6;
}

// The two ends of a probe, from points (or objects) or six coordinates, and
// the arguments after them starting at `next`. The text of a failure.
const char* ReadProbeEnds(lua_State* L, bool coordinates, MOR::Point& p1, MOR::Point& p2, int& next)
{
	if (coordinates) {
		next = 8;
		int32_t* const coords[6] = {&p1.x, &p1.y, &p1.z, &p2.x, &p2.y, &p2.z};
		for (int i = 0; i < 6; ++i)
			if (const char* error = LuaReadArg(L, 2 + i, *coords[i]))
				return error;
		return nullptr;
	}
	next = 4;
	if (const char* error = LuaReadValue(L, 2, p1))
		return error;
	return LuaReadValue(L, 3, p2);
}

// Reads the optional mask and space flag at next and next + 1; count is the
// argument count without trailing nils. The text of a failure.
const char* ReadProbeOptions(lua_State* L, int count, int next, int32_t& mask, bool& world)
{
	if (count > next + 1)
		return ErrInvalidArgCount;
	if (count >= next)
		if (const char* error = LuaReadArg(L, next, mask))
			return error;
	if (count >= next + 1)
		return LuaReadArg(L, next + 1, world);
	return nullptr;
}

} // namespace

// SetGroundOrientation(obj, heading or target [, time [, radius]]).
int l_SetGroundOrientation(lua_State* L)
{
	GameObject* object = LuaToLiveRecord(L, 1);
	if (!object)
		return LuaFailWith(L, kSetGroundOrientationName, kGroundNoObject, EFailResult::Nothing);
	const MOR::Point stored = object->GetPos();
	if (!stored.IsValid())
		return LuaFailWith(L, kSetGroundOrientationName, kGroundInvalidObjectPos, EFailResult::Nothing);
	const int32_t time = LooseInteger(L, 3), radius = LooseInteger(L, 4);
	const int32_t t = object->GetObjectTime();
	MOR::Point pos = object->GetVisualPos(t + time);
	if (!stored.IsValidZ())
		pos.z = MOR::nInvalidZ;
	int32_t heading;
	if (lua_isnumber(L, 2)) {
		heading = LooseInteger(L, 2);
	} else {
		MOR::Point target = ptInvalidPos;
		GameObject* other = nullptr;
		if (!LuaReadArg(L, 2, other))
			target = other->GetVisualPos(other->GetObjectTime() + time);
		else if (const MOR::Point* p = LuaToPoint(L, 2))
			target = *p;
		heading = HeadingToward(object, pos, target);
	}
	MOR::Quaternion q;
	if (MOR::AxisAngleFromOrientation(heading, GroundUp(object, pos, heading, radius), q))
		object->SetOrientation(q.axis, q.angle, t, time);
	return 0;
}

// GetGroundOrientation(obj [, pos [, heading [, radius]]]): the up vector
// of the ground there.
int l_GetGroundOrientation(lua_State* L)
{
	GameObject* object = LuaToLiveRecord(L, 1);
	if (!object)
		return LuaFailWith(L, kGetGroundOrientationName, kGroundNoObject, EFailResult::Nothing);
	const MOR::Point* given = LuaToPoint(L, 2);
	const MOR::Point pos = given ? *given : object->GetVisualPos(object->GetObjectTime());
	if (!pos.IsValid())
		return LuaFailWith(L, kGetGroundOrientationName, kGroundInvalidPos, EFailResult::Nothing);
	int32_t heading;
	if (lua_isinteger(L, 3)) {
		heading = LooseInteger(L, 3);
	} else {
		MOR::Point up;
		object->GetVisualOrientation(up, heading);
	}
	int32_t radius = 0;
	if (lua_type(L, 4) == LUA_TNUMBER)
		radius = lua_isinteger(L, 4) ? LooseInteger(L, 4) : int32_t(std::floor(lua_tonumber(L, 4)));
	LuaPushPoint(L, GroundUp(object, pos, heading, radius));
	return 1;
}

// SetRandomMapFlags(obj, flags): the low byte is kept.
int l_SetRandomMapFlags(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t flags = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, flags);
	if (!status.ok)
		return LuaFailWith(L, kSetRandomMapFlagsName, status, EFailResult::Nothing);
	object = ChangeComponentFlags(object, 1u << ComponentRandomMap::kBit, L, 1);
	ComponentRandomMap* record = object ? object->GetComponentRandomMap() : nullptr;
	if (!record)
		return LuaFailWith(L, kSetRandomMapFlagsName, kRandomMapNoComponent, EFailResult::Nothing);
	record->m_flags = uint8_t(flags);
	return 0;
}

// GetRandomMapFlags(obj): nothing without the component.
int l_GetRandomMapFlags(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetRandomMapFlagsName, status, EFailResult::Nothing);
	const ComponentRandomMap* record = object->GetComponentRandomMap();
	if (!record)
		return 0;
	lua_pushinteger(L, record->m_flags);
	return 1;
}

// IsPointOverObject(obj, point).
int l_IsPointOverObject(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point point;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, point);
	if (!status.ok)
		return LuaFailWith(L, kIsPointOverObjectName, status, EFailResult::Nil);
	MOR::Point hit;
	lua_pushboolean(L, object->TestRay(point, kOverObjectRay, hit, true, nullptr));
	return 1;
}

// TestRay(obj, from, to): where the ray from `from` through `to` enters the
// object, or false.
int l_TestRay(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point from, to;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, from, to);
	if (!status.ok)
		return LuaFailWith(L, kTestRayName, status, EFailResult::Nil);
	MOR::Point hit;
	if (object->TestRay(from, ProbeDiff(to, from), hit, false, nullptr))
		LuaPushPoint(L, hit);
	else
		lua_pushboolean(L, false);
	return 1;
}

// IntersectSegment(obj, p1, p2 [, mask [, world]]) or with six coordinates:
// the nearest front-facing hit from p1 and the triangle's normal.
int l_ObjIntersectSegment(lua_State* L)
{
	GameObject* object = nullptr;
	const bool coordinates = lua_type(L, 2) == LUA_TNUMBER;
	LuaArgsStatus status;
	const int count = status.Begin(L, coordinates ? 9 : 5, coordinates ? 7 : 3);
	MOR::Point p1, p2;
	int next = 0;
	int32_t mask = kDefaultProbeMask;
	bool world = true;
	const char* error = count < (coordinates ? 7 : 3) ? ErrInvalidArgCount : LuaReadArg(L, 1, object);
	if (!error)
		error = ReadProbeEnds(L, coordinates, p1, p2, next);
	if (!error)
		error = ReadProbeOptions(L, count, next, mask, world);
	if (error)
		return LuaFailWith(L, kIntersectSegmentName, error, EFailResult::Nothing);
	MOR::Point hit, triangle[3];
	if (!object->IntersectSegment(p1, p2, mask, &hit, triangle, world))
		return 0;
	return PushProbeHit(L, hit, triangle, coordinates);
}

// IntersectParabola(obj, p1, p2, angle [, mask [, world]]) or with six
// coordinates: the nearest hit along the arc thrown at the angle.
int l_IntersectParabola(lua_State* L)
{
	GameObject* object = nullptr;
	const bool coordinates = lua_type(L, 2) == LUA_TNUMBER;
	LuaArgsStatus status;
	const int count = status.Begin(L, coordinates ? 10 : 6, coordinates ? 8 : 4);
	MOR::Point p1, p2;
	int next = 0;
	int32_t angle = 0, mask = kDefaultProbeMask;
	bool world = false;
	const char* error = count < (coordinates ? 8 : 4) ? ErrInvalidArgCount : LuaReadArg(L, 1, object);
	if (!error)
		error = ReadProbeEnds(L, coordinates, p1, p2, next);
	if (!error)
		error = LuaReadArg(L, next, angle);
	if (!error)
		error = ReadProbeOptions(L, count, next + 1, mask, world);
	if (error)
		return LuaFailWith(L, kIntersectParabolaName, error, EFailResult::Nothing);
	MOR::Point hit, triangle[3];
	if (!object->IntersectParabola(p1, p2, angle, mask, &hit, triangle, world))
		return 0;
	return PushProbeHit(L, hit, triangle, coordinates);
}

// DistPointToOBB2D(obj, point [, state]): how far the point lies outside
// the state mesh's box in x and y, in unscaled entity units; -1 without one.
int l_DistPointToOBB2D(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point point;
	StateIdx state;
	LuaArgsStatus status;
	if (lua_gettop(L) == 3) {
		LuaCheckArgs(status, L, object, point, state);
	} else {
		LuaCheckArgs(status, L, object, point);
		if (status.ok)
			state.value = object->GetStateIndex();
	}
	if (!status.ok)
		return LuaFailWith(L, kDistPointToOBB2DName, status, EFailResult::Nil);
	const Entity* entity = object->GetEntity();
	const Entity::Mesh* mesh = entity ? entity->GetStateMesh(state.value) : nullptr;
	if (!mesh) {
		lua_pushinteger(L, -1);
		return 1;
	}
	const MOR::Box& box = mesh->m_box;
	const MOR::Point pos = object->GetPos();
	const MOR::Point d = MOR::RotatePoint2D(MOR::Point{point.x - pos.x, point.y - pos.y, 0}, -object->GetAngle());
	const int64_t scale = object->GetAttachedOrOwnScale();
	const int64_t lx = scale ? int64_t(d.x) * 100 / scale : 0, ly = scale ? int64_t(d.y) * 100 / scale : 0;
	const auto outside = [](int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo - v : v > hi ? v - hi : 0; };
	const int64_t ex = outside(lx, box.min.x, int64_t(box.max.x) - 1);
	const int64_t ey = outside(ly, box.min.y, int64_t(box.max.y) - 1);
	lua_pushinteger(L, lua_Integer(MOR::ISqrt64(uint64_t(ex * ex + ey * ey))));
	return 1;
}

// GetForwardVector(obj [, time offset [, flag]]): the object's X axis,
// length 4096, as turned at that time.
int l_GetForwardVector(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t offset = 0;
	bool flag = false;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 3, 1, object, offset, flag)) {
		LuaReportArgs(L, kGetForwardVectorName, status);
		LuaPushPoint(L, kForwardAxis);
		return 1;
	}
	const int32_t t = object->GetObjectTime() + offset;
	MOR::Point axis;
	int32_t angle;
	const ComponentAttach* attach = object->GetComponentAttach();
	if (attach && attach->m_parent && !(object->m_gameFlags & gofLockedOrientation)) {
		object->UpdateAttachTransform(t, false);
		axis = MOR::Point{attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
		angle = attach->m_cachedAngle;
	} else {
		axis = object->GetAxisAt(t);
		angle = object->GetAngleAt(t);
	}
	int16_t sine, cosine;
	MOR::SinCos(angle, sine, cosine);
	LuaPushPoint(L, MOR::ForwardVectorFromAxisAngle(axis, sine, cosine));
	return 1;
}

// GetRelativeBox(obj, box [, time offset]): the world box around the
// object-local box.
int l_GetRelativeBox(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Box local{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	int32_t offset = 0;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, local, offset)) {
		LuaReportArgs(L, kGetRelativeBoxName, status);
		LuaPushBox(L, local);
		return 1;
	}
	MOR::Box out;
	object->GetRelativeBox(out, local, object->GetObjectTime() + offset, false);
	LuaPushBox(L, out);
	return 1;
}

} // namespace VEX
