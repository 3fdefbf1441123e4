// Motion settings and predictions for scripts: an object's gravity,
// acceleration and curvature flag, how long a fall takes, and which constant
// acceleration joins two speeds over a distance. All integer arithmetic;
// scripts feed the results back into synchronised game logic, so the
// rounding below is part of the answer.
#include <cstdint>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"

namespace VEX {

namespace {

constexpr char kSetGravityName[] = "VEX::l_SetGravity";
constexpr char kGetGravityName[] = "VEX::l_GetGravity";
constexpr char kFallTimeName[] = "VEX::l_GetGravityFallTime";
constexpr char kSetAccelerationName[] = "VEX::l_SetAcceleration";
constexpr char kGetAccelerationName[] = "VEX::l_GetAcceleration";
constexpr char kAccelerationAndTimeName[] = "VEX::l_GetAccelerationAndTime";
constexpr char kSetCurvatureName[] = "VEX::l_SetCurvature";
constexpr char kGetCurvatureName[] = "VEX::l_GetCurvature";

constexpr int32_t kDefaultGravity = 9807;
// An optional integer the call left out.
constexpr int32_t kNotGiven = INT32_MIN;
constexpr uint32_t kCurvatureComponentBit = 1u << ComponentBit::Curvature;

// A 64-bit intermediate cut to its low 32 bits, read as signed.
int32_t MotionLow32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// A target point of the gravity methods: a point value, or an object
// standing for its visual position.
struct GravityTarget {
	MOR::Point point;
};
const char* LuaReadArg(lua_State* L, int index, GravityTarget& out) { return LuaReadValue(L, index, out.point); }

MOR::Point CurrentPos(GameObject* object) { return object->GetVisualPos(object->GetObjectTime()); }

// The speed of the running position move, 3D when it has a z.
int32_t CurrentSpeed(GameObject* object)
{
	return MotionLow32(int64_t(object->GetVelocityVector(object->GetObjectTime(), false).Len()));
}

// t = sqrt(2h/g) s in ms; a negative gravity has no such time.
int32_t StraightFallTime(int64_t h, int32_t g)
{
	const int32_t q = MotionLow32(MOR::DivRound(2000000 * h, g));
	return q <= 0 ? 0 : int32_t(MOR::ISqrt64(uint64_t(q)));
}

// Reads the object of a setter that adds the Curvature component; the
// record to go on with, null after a report.
GameObject* CurvatureObject(lua_State* L, GameObject* object)
{
	return ChangeComponentFlags(object, kCurvatureComponentBit, L, 1);
}

int32_t SquaredDistanceRoot(const MOR::Point& a, const MOR::Point& b)
{
	return MotionLow32(int64_t(MOR::ISqrt64(a.Dist2(b))));
}

} // namespace

int l_SetGravity(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t gravity = kNotGiven;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, gravity))
		return LuaFailWith(L, kSetGravityName, status, EFailResult::Nothing);
	object = CurvatureObject(L, object);
	if (ComponentCurvature* curve = object->GetComponentCurvature())
		curve->m_gravity = uint32_t(gravity == kNotGiven ? kDefaultGravity : gravity);
	return 0;
}

int l_GetGravity(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetGravityName, status, EFailResult::Zero);
	const ComponentCurvature* curve = object->GetComponentCurvature();
	lua_pushinteger(L, curve ? int32_t(curve->m_gravity) : 0);
	return 1;
}

int l_GetGravityFallTime(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t height = 0, vz = kNotGiven, gravity = kNotGiven;
	GravityTarget target;
	LuaArgsStatus status;
	const bool heightForm = lua_type(L, 2) == LUA_TNUMBER;
	const bool ok = heightForm ? LuaReadArgRange<1>(L, status, 4, 2, object, height, vz, gravity)
							   : LuaReadArgRange<1>(L, status, 4, 2, object, target, vz, gravity);
	if (!ok)
		return LuaFailWith(L, kFallTimeName, status, EFailResult::Zero);
	int64_t h = height;
	if (!heightForm) {
		MOR::Point& p = target.point;
		if (!p.IsValidZ())
			p.z = object->GetGroundZ(p);
		h = int64_t(p.z) - CurrentPos(object).z;
		h = h < 0 ? -h : h;
	}
	if (gravity == kNotGiven) {
		const ComponentCurvature* curve = object->GetComponentCurvature();
		gravity = curve ? int32_t(curve->m_gravity) : 0;
	}
	if (vz == kNotGiven) {
		vz = object->GetVelocityVector(object->GetObjectTime(), false).z;
		if (vz == MOR::nInvalidZ) // a move without height has no vertical speed
			vz = 0;
	}
	int32_t time = 0;
	if (gravity != 0 && h > 0) {
		if (vz == 0) {
			time = StraightFallTime(h, gravity);
		} else {
			// t = (vz + sqrt(vz^2 + 2gh)) / g: an upward speed first lifts it.
			const int64_t d = int64_t(vz) * vz + 2 * int64_t(gravity) * h;
			if (d >= 0) {
				const int32_t s = MotionLow32(int64_t(MOR::ISqrt64(uint64_t(d))) + vz);
				time = MotionLow32(MOR::DivRound(1000 * int64_t(s), gravity));
			}
		}
	}
	lua_pushinteger(L, time);
	return 1;
}

int l_SetAcceleration(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t acceleration = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, acceleration);
	if (!status.ok)
		return LuaFailWith(L, kSetAccelerationName, status, EFailResult::Nothing);
	object = CurvatureObject(L, object);
	if (ComponentCurvature* curve = object->GetComponentCurvature())
		curve->m_acceleration = uint32_t(acceleration);
	return 0;
}

int l_GetAcceleration(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetAccelerationName, status, EFailResult::Zero);
	const ComponentCurvature* curve = object->GetComponentCurvature();
	lua_pushinteger(L, curve ? int32_t(curve->m_acceleration) : 0);
	return 1;
}

int l_GetAccelerationAndTime(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point target;
	int32_t v = 0, u = -1; // -1: no start speed given
	LuaArgsStatus status;
	const bool ok = lua_type(L, 2) == LUA_TNUMBER
						? LuaReadArgRange<1>(L, status, 6, 5, object, target.x, target.y, target.z, v, u)
						: LuaReadArgRange<1>(L, status, 4, 3, object, target, v, u);
	if (!ok)
		return LuaFailWith(L, kAccelerationAndTimeName, status, EFailResult::Nil);
	auto pushResults = [L](int64_t acceleration, int64_t time) {
		lua_pushinteger(L, acceleration);
		lua_pushinteger(L, time);
		return 2;
	};
	// Only an object on the map moves.
	const MOR::Point& stored = object->m_pos;
	if (stored.x == INT32_MIN || stored.y == INT32_MIN || (stored.z == INT32_MIN && !(object->m_gameFlags & gofOnTerrain)))
		return pushResults(0, 0);
	if (u == -1)
		u = CurrentSpeed(object);
	if (!target.IsValidZ())
		target.z = ObjectRealm().GetTerrainHeight(target);
	const int32_t d = SquaredDistanceRoot(CurrentPos(object), target);
	if (d == 0 || v < 0 || u < 0 || (u == 0 && v == 0))
		return pushResults(0, 0);
	// a = (v^2 - u^2) / 2d, t = 2d / (u + v).
	const int64_t h = 2 * int64_t(d);
	const int32_t g = MotionLow32(int64_t(u) + v);
	return pushResults(MOR::DivRound((int64_t(v) - u) * g, h), MOR::DivRound(1000 * h, g));
}

int l_SetCurvature(lua_State* L)
{
	GameObject* object = nullptr;
	bool on = false;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, on);
	if (!status.ok)
		return LuaFailWith(L, kSetCurvatureName, status, EFailResult::Nothing);
	const ComponentCurvature* curve = object->GetComponentCurvature();
	if ((curve && curve->m_enabled) == on)
		return 0;
	object = CurvatureObject(L, object);
	object->SetCurvature(on);
	return 0;
}

int l_GetCurvature(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetCurvatureName, status, EFailResult::False);
	const ComponentCurvature* curve = object->GetComponentCurvature();
	lua_pushboolean(L, curve && curve->m_enabled);
	return 1;
}

} // namespace VEX
