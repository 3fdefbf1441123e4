// The quaternion value for scripts: a float rotation (MOR::Quat) built from an
// integer axis and an angle in minutes of arc, with normalisation, the
// conjugate, products with rotations and points, comparison within a float
// tolerance, and the way back to axis and angle or roll, pitch and yaw.
// Every operation returns a new value.
#include "MOR/math/crQuat.h"
#include "MOR/math/crVector.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace VEX {
namespace {

using MOR::nInvalidZ;
using MOR::Point;
using MOR::Quat;

// Raises a Lua error for anything but a quaternion. luaL_argerror does not return, so the
// dereference never sees null.
const Quat& CheckQuat(lua_State* L, int index)
{
	const Quat* q = LuaToQuaternion(L, index);
	if (!q)
		luaL_argerror(L, index, "'quaternion' expected");
	return *q;
}

int Push(lua_State* L, const Quat& q)
{
	LuaPushQuaternion(L, q);
	return 1;
}

int l_QuatNew(lua_State* L)
{
	Point axis{0, 0, 4096};
	int32_t angle = 0;
	LuaArgsStatus status;
	// Both arguments are optional and extra ones are ignored. With none the result is built from
	// the z axis and angle 0.
	const int count = std::min(status.Begin(L, 2, 0), 2);
	const char* message = nullptr;
	// The zero test counts a missing z as 0, so it must come before the missing-z test to give its
	// own message. Every failure returns a default Quat, so the script still gets a quaternion.
	if (!LuaReadArgsAt<1>(status, count, L, axis, angle))
		message = status.message;
	else if (axis.x == 0 && axis.y == 0 && (axis.z == 0 || axis.z == nInvalidZ))
		message = "!axis.IsZero()";
	else if (axis.z == nInvalidZ)
		message = "axis.IsValidZ()";
	else if (!axis.IsValid())
		message = "axis.IsValid()";
	if (message) {
		LuaReportArgError(L, "VEX::lua_QuatNew", message, 1);
		return Push(L, Quat{});
	}
	// Only reached with a nonzero axis, since a zero one has no direction to normalise.
	MOR::NormalizeAxis(axis);
	return Push(L, MOR::QuatFromAxisAngle(axis, angle));
}

int l_IsQuaternion(lua_State* L)
{
	lua_pushboolean(L, LuaToQuaternion(L, 1) != nullptr);
	return 1;
}

int l_Norm(lua_State* L) { return Push(L, CheckQuat(L, 1).Normalize()); }

// The conjugate by sign bits: a zero component becomes -0.0.
int l_Inv(lua_State* L)
{
	// Does not normalise, so this is the inverse rotation only for a unit quaternion. Unary minus
	// uses the same function.
	const Quat& q = CheckQuat(L, 1);
	return Push(L, {-q.x, -q.y, -q.z, q.w});
}

int l_GetAxisAngle(lua_State* L)
{
	// Normalised first, because a script may hold a quaternion of another length and the
	// conversion should see a pure rotation.
	const MOR::Quaternion r = CheckQuat(L, 1).Normalize().GetAxisAngle();
	LuaPushPoint(L, r.axis);
	lua_pushinteger(L, r.angle);
	return 2;
}

int l_GetRollPitchYaw(lua_State* L)
{
	int32_t roll, pitch, yaw;
	CheckQuat(L, 1).Normalize().GetRollPitchYaw(roll, pitch, yaw);
	lua_pushinteger(L, roll);
	lua_pushinteger(L, pitch);
	lua_pushinteger(L, yaw);
	return 3;
}

int l_Mul(lua_State* L)
{
	// The quaternion must be argument 1 and is the left factor, as the order of a product matters.
	// Both factors are normalised, so lengths do not build up over repeated products.
	const Quat q = CheckQuat(L, 1).Normalize();
	if (const Quat* other = LuaToQuaternion(L, 2))
		return Push(L, Quat::Multiply(q, other->Normalize()));
	const Point* p = LuaToPoint(L, 2);
	if (!p)
		luaL_argerror(L, 2, "'quaternion' or 'point' expected");
	LuaPushPoint(L, q.RotatePoint(*p));
	return 1;
}

int l_Eq(lua_State* L)
{
	const Quat& a = CheckQuat(L, 1);
	const Quat& b = CheckQuat(L, 2);
	// The limit on the squared distance allows about 0.00005 in all: a difference of 0.00004 in
	// one component is equal, 0.00006 is not. Components are compared as stored, so q and -q
	// differ although they describe the same rotation.
	const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
	lua_pushboolean(L, dx * dx + dy * dy + dz * dz + dw * dw <= 2.4999998e-9f);
	return 1;
}

int l_ToString(lua_State* L)
{
	const MOR::Quaternion r = CheckQuat(L, 1).Normalize().GetAxisAngle();
	char text[256];
	const int n = snprintf(text, sizeof text, "(%d, %d, %d) %d", r.axis.x, r.axis.y, r.axis.z, r.angle);
	// snprintf returns the length it wanted to write, or a negative value on failure. The clamp
	// keeps the count between 0 and 255, within the buffer.
	lua_pushlstring(L, text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
	return 1;
}

} // namespace

void RegisterLuaQuaternion(lua_State* L)
{
	// Names with two underscores are the metamethods Lua calls for operators and tostring; the
	// others are called by name on the value.
	static const LuaValueTypeRow methods[] = {
		{"Norm", l_Norm},
		{"Inv", l_Inv},
		{"GetAxisAngle", l_GetAxisAngle},
		{"GetRollPitchYaw", l_GetRollPitchYaw},
		{"__mul", l_Mul},
		{"__eq", l_Eq},
		{"__tostring", l_ToString},
		{"__unm", l_Inv},
	};
	static const LuaValueTypeRow globals[] = {
		{"quaternion", l_QuatNew},
		{"IsQuaternion", l_IsQuaternion},
	};
	RegisterLuaValueType(L, "VEX.Quaternion", methods, int(std::size(methods)), globals, int(std::size(globals)),
		g_LuaQuaternionMetaRef);
}

} // namespace VEX
