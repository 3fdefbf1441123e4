// The engine's plane functions on live game objects: a point against an
// object's surfaces, turning an object to face a point, the time a moving
// object needs to come within range of a position, and boxes around points
// and objects.
#include "MOR/math/crBox.h"
#include "MOR/math/crGeometry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaThreads.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <cstdlib>

namespace VEX {

using MOR::Point;

namespace {

constexpr char kIsPointInsideObject2DName[] = "VEX::l_IsPointInsideObject2D";
constexpr char kCalcTimeToClosestPosName[] = "VEX::l_CalcTimeToClosestPos";
constexpr char kErrClosestRange[] = "pObj && range > 0";
constexpr char kErrBBoxPosition[] = "point or object expected!";
constexpr char kErrBBoxSize[] = "point or number expected!";
// A turn takes this many milliseconds per whole degree.
constexpr int32_t kTurnMsPerDegree = 4;

int64_t PlaneDist2(const Point& a, const Point& b)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	const int64_t dz = a.IsValidZ() && b.IsValidZ() ? int64_t(a.z) - b.z : 0;
	return dx * dx + dy * dy + dz * dz;
}

// An integer argument of ToBBox's size form: 0 when missing or no number.
int32_t PlaneOptInt(lua_State* L, int index)
{
	lua_Integer v = 0;
	return LuaToIntegerIfNumber(L, index, v) ? int32_t(uint32_t(uint64_t(v))) : 0;
}

int32_t HalfToZero(int64_t v) { return int32_t(v / 2); }

// Reports the text and returns no value.
int PlaneFailNothing(lua_State* L, const char* name, const char* text)
{
	LuaReportArgError(L, name, text, 1);
	return 0;
}

} // namespace

int l_IsPointInsideObject2D(lua_State* L)
{
	LuaArgsStatus status;
	Point p;
	GameObject* object = nullptr;
	int32_t mask = 1;
	const bool numbers = lua_type(L, 1) == LUA_TNUMBER;
	// Trailing nils after the required arguments are dropped; arguments past
	// the mask are not read.
	const int minimum = numbers ? 3 : 2;
	const int count = std::min(status.Begin(L, minimum + 1, minimum), minimum + 1);
	const char* error = nullptr;
	if (count < minimum) {
		error = ErrInvalidArgCount;
	} else if (numbers) {
		p.z = MOR::nInvalidZ;
		if (!LuaReadArgsAt<1>(status, count, L, p.x, p.y, object, mask))
			error = status.message;
	} else {
		PointOrObj at;
		if (!LuaReadArgsAt<1>(status, count, L, at, object, mask))
			error = status.message;
		p = at;
	}
	if (error)
		return LuaFailFalse(L, kIsPointInsideObject2DName, error);
	lua_pushboolean(L, object->IsPointInside2D(p, mask));
	return 1;
}

int l_SetOrientationTo(lua_State* L)
{
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1));
	const Point* target = LuaToPoint(L, 2);
	if (lua_gettop(L) != 2 || !object || !target)
		return 0;
	const Point pos = object->GetVisualPos(object->GetObjectTime());
	const int64_t dx = int64_t(target->x) - pos.x, dy = int64_t(target->y) - pos.y;
	if (dx * dx + dy * dy <= 100)
		return 0;
	int32_t angle = MOR::Atan2(dy, dx);
	if (angle < 0)
		angle += 21600;
	int32_t degrees = (angle - object->GetAngle()) / 60 % 360;
	if (degrees < 0)
		degrees += 360;
	if (degrees > 180)
		degrees -= 360;
	const int32_t duration = std::abs(degrees) * kTurnMsPerDegree;
	if (duration > 0)
		object = AddInterpolation(L, object, 1);
	object->SetAngle(angle, GameTime(), duration);
	return 0;
}

int l_CalcTimeToClosestPos(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	PointOrObj target;
	int32_t range = 0, time = 0;
	const int count = status.Begin(L, 4, 4);
	if (count < 4)
		return PlaneFailNothing(L, kCalcTimeToClosestPosName, ErrInvalidArgCount);
	if (!LuaReadArgsAt<1>(status, 4, L, object, target, range, time))
		return PlaneFailNothing(L, kCalcTimeToClosestPosName, status.message);
	if (range <= 0)
		return PlaneFailNothing(L, kCalcTimeToClosestPosName, kErrClosestRange);

	const int32_t now = object->GetObjectTime();
	const Point p0 = object->GetVisualPos(now, false);
	const int64_t range2 = int64_t(range) * range;
	if (PlaneDist2(target, p0) <= range2) {
		lua_pushinteger(L, 0);
		return 1;
	}
	if (time == 0 || object->TimeToPosInterpolationEnd() == 0)
		return 0;
	const Point p1 = object->GetVisualPos(MOR::WrapAdd(now, time), true);
	if (p1 == p0)
		return 0;
	// The approach is measured in x and y alone when any of the three
	// points lacks a height, as the distance tests around it are.
	const bool flat = !target.IsValidZ() || !p0.IsValidZ() || !p1.IsValidZ();
	auto toFloat = [flat](const Point& p) { return MOR::Pointf{float(p.x), float(p.y), flat ? 0.0f : float(p.z)}; };
	MOR::Pointf closest;
	const float dc2 = MOR::SegmentPointDist2(toFloat(target), toFloat(p0), toFloat(p1), &closest);
	if (GeoTruncU64(dc2) > uint64_t(range2))
		return 0;
	const Point v = object->GetVelocityVector(now, false);
	const uint64_t speed2 = uint64_t(int64_t(v.x) * v.x) + uint64_t(int64_t(v.y) * v.y) +
		(v.IsValidZ() ? uint64_t(int64_t(v.z) * v.z) : 0);
	const int64_t speed = int64_t(MOR::ISqrt64(speed2));
	// A move too slow to have a speed in whole units never arrives.
	if (speed == 0)
		return 0;
	const Point c{GeoTrunc(closest.x), GeoTrunc(closest.y), flat ? MOR::nInvalidZ : GeoTrunc(closest.z)};
	const int64_t dist = int64_t(MOR::ISqrt64(uint64_t(PlaneDist2(p0, c))));
	lua_pushinteger(L, int32_t((dist * 1000 * 2 + speed) / (2 * speed)));
	return 1;
}

int l_ToBBox(lua_State* L)
{
	Point pos;
	if (LuaReadValue(L, 1, pos)) {
		LuaReportError(L, kErrBBoxPosition, 1);
		return 0;
	}
	const bool posZ = pos.IsValidZ();
	lua_Integer r = 0;
	if (lua_type(L, 2) == LUA_TNUMBER && LuaToIntegerIfNumber(L, 2, r)) {
		const int32_t radius = int32_t(uint32_t(uint64_t(r)));
		MOR::Box box{{MOR::WrapSub(pos.x, radius), MOR::WrapSub(pos.y, radius), MOR::nInvalidZ},
					 {MOR::WrapAdd(pos.x, radius), MOR::WrapAdd(pos.y, radius), MOR::nInvalidZ}};
		if (posZ)
			box.min.z = MOR::WrapSub(pos.z, radius), box.max.z = MOR::WrapAdd(pos.z, radius);
		LuaPushBox(L, box);
		return 1;
	}
	const Point* size = LuaToPoint(L, 2);
	if (!size) {
		LuaReportError(L, kErrBBoxSize, 1);
		return 0;
	}
	const int32_t angle = PlaneOptInt(L, 3), lift = PlaneOptInt(L, 4);
	// Doubled coordinates keep odd sizes exact until the final halving.
	const int64_t x2 = 2 * int64_t(pos.x), y2 = 2 * int64_t(pos.y);
	MOR::Box box{{int32_t(x2 - size->x), int32_t(y2 - size->y), MOR::nInvalidZ},
				 {int32_t(x2 + size->x), int32_t(y2 + size->y), MOR::nInvalidZ}};
	if (posZ) {
		const int64_t z2 = 2 * int64_t(pos.z);
		if (!size->IsValidZ()) {
			box.min.z = box.max.z = int32_t(z2);
		} else {
			const int64_t raise = lift ? int64_t(size->z) * lift : 0;
			box.min.z = int32_t(z2 - size->z + raise);
			box.max.z = int32_t(z2 + size->z + raise);
		}
	}
	if (angle % 10800 != 0 && (size->x || size->y)) {
		int16_t sine = 0, cosine = 0;
		MOR::SinCos(angle, sine, cosine);
		box = MOR::RotateBox2D(box, sine, cosine);
	}
	box.min.x = HalfToZero(box.min.x), box.min.y = HalfToZero(box.min.y);
	box.max.x = HalfToZero(box.max.x), box.max.y = HalfToZero(box.max.y);
	if (box.min.z != MOR::nInvalidZ)
		box.min.z = HalfToZero(box.min.z);
	if (box.max.z != MOR::nInvalidZ)
		box.max.z = HalfToZero(box.max.z);
	LuaPushBox(L, box);
	return 1;
}

} // namespace VEX
