// The point value: construction, accessors, copies with one coordinate
// changed, arithmetic, comparison, text forms and the in-place changes.
//
// Points behave as values: an operation whose result equals one of its
// arguments returns that argument instead of a new point, and only the
// Inplace methods change an existing point, which every holder of it sees.
// Coordinates wrap around in 32 bits; a z of MOR::nInvalidZ means no z.
#include "MOR/math/crIntMath.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"

#include <cstdio>
#include <iterator>

namespace VEX {
namespace {

using MOR::nInvalidZ;
using MOR::Point;
using MOR::WrapAdd;
using MOR::WrapSub;

constexpr int32_t kInvalidCoord = INT32_MIN;

Point* ToPoint(lua_State* L, int index) { return static_cast<Point*>(LuaTestUserData(L, index, g_LuaPointMetaRef)); }

// The accessors and metamethods raise the standard argument error.
Point& CheckPoint(lua_State* L, int index)
{
	Point* p = ToPoint(L, index);
	if (!p)
		luaL_argerror(L, index, "'point' expected");
	return *p;
}


bool IsValid(const Point& p) { return p.x != kInvalidCoord && p.y != kInvalidCoord && p.z != kInvalidCoord; }

int PushPoint(lua_State* L, const Point& p)
{
	LuaPushPoint(L, p);
	return 1;
}

// The argument at index itself: the result equals it.
int PushSame(lua_State* L, int index)
{
	lua_pushvalue(L, index);
	return 1;
}

// --- Construction and type tests -------------------------------------------------

// point(), point(x, y), point(x, y, z); a nil z gives no z.
int l_point(lua_State* L)
{
	if (lua_gettop(L) == 0)
		return PushPoint(L, {0, 0, nInvalidZ});
	const int32_t x = LuaCheckInt32(L, 1);
	const int32_t y = LuaCheckInt32(L, 2);
	const int32_t z = lua_isnoneornil(L, 3) ? nInvalidZ : LuaCheckInt32(L, 3);
	return PushPoint(L, {x, y, z});
}

int l_InvalidPos(lua_State* L) { return PushPoint(L, MOR::InvalidPoint); }

int l_IsPoint(lua_State* L)
{
	lua_pushboolean(L, ToPoint(L, 1) != nullptr);
	return 1;
}

// --- Accessors -------------------------------------------------------------------

int l_x(lua_State* L)
{
	lua_pushinteger(L, CheckPoint(L, 1).x);
	return 1;
}

int l_y(lua_State* L)
{
	lua_pushinteger(L, CheckPoint(L, 1).y);
	return 1;
}

int l_z(lua_State* L)
{
	const Point& p = CheckPoint(L, 1);
	if (p.z == nInvalidZ)
		lua_pushnil(L);
	else
		lua_pushinteger(L, p.z);
	return 1;
}

int l_xy(lua_State* L)
{
	const Point& p = CheckPoint(L, 1);
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	return 2;
}

int l_xyz(lua_State* L)
{
	const Point& p = CheckPoint(L, 1);
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	if (p.z == nInvalidZ)
		return 2;
	lua_pushinteger(L, p.z);
	return 3;
}

// --- Copies with one coordinate changed ----------------------------------------

// pt:SetX(n) and the like (Add: n added), pt itself when nothing changes.
template <int32_t Point::*Coord, bool Add>
int SetOrAddCoord(lua_State* L, const char* qualifiedName)
{
	const Point* p;
	int32_t n;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, p, n);
	if (!status.ok) {
		LuaReportArgs(L, qualifiedName, status);
		lua_pushnil(L);
		return 1;
	}
	const int32_t value = Add ? WrapAdd(p->*Coord, n) : n;
	if (value == p->*Coord)
		return PushSame(L, 1);
	Point r = *p;
	r.*Coord = value;
	return PushPoint(L, r);
}

int l_SetX(lua_State* L) { return SetOrAddCoord<&Point::x, false>(L, "VEX::lua_PointSetX"); }
int l_SetY(lua_State* L) { return SetOrAddCoord<&Point::y, false>(L, "VEX::lua_PointSetY"); }
int l_SetZ(lua_State* L) { return SetOrAddCoord<&Point::z, false>(L, "VEX::lua_PointSetZ"); }
int l_AddX(lua_State* L) { return SetOrAddCoord<&Point::x, true>(L, "VEX::lua_PointAddX"); }
int l_AddY(lua_State* L) { return SetOrAddCoord<&Point::y, true>(L, "VEX::lua_PointAddY"); }
int l_AddZ(lua_State* L) { return SetOrAddCoord<&Point::z, true>(L, "VEX::lua_PointAddZ"); }

int l_SetInvalidZ(lua_State* L)
{
	const Point& p = CheckPoint(L, 1);
	if (p.z == nInvalidZ)
		return PushSame(L, 1);
	return PushPoint(L, {p.x, p.y, nInvalidZ});
}

// pt:SetTerrainZ([dz]): z becomes the walkable height at the point plus dz.
int l_SetTerrainZ(lua_State* L)
{
	Point p;
	int32_t dz = 0;
	LuaArgsStatus status;
	const int count = status.Begin(L, 2, 1);
	status.ok = count >= 1 && LuaReadArgsAt<1>(status, count, L, p, dz);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_PointSetTerrainZ", status);
		lua_pushnil(L);
		return 1;
	}
	const int32_t z = WrapAdd(GetWalkableSurfaceZ(p), dz);
	if (z == p.z)
		return PushSame(L, 1);
	return PushPoint(L, {p.x, p.y, z});
}

int l_PointIsValid(lua_State* L)
{
	lua_pushboolean(L, IsValid(CheckPoint(L, 1)));
	return 1;
}

int l_IsValidZ(lua_State* L)
{
	lua_pushboolean(L, CheckPoint(L, 1).z != nInvalidZ);
	return 1;
}

// --- Arithmetic --------------------------------------------------------------------

// Add(a, b), a + b, a - b, and the number form (pt, dx, dy[, dz]), where a
// missing dz means no z. z takes part only when both operands have one.
// Failures report and give false.
template <bool Subtract>
int AddOrSub(lua_State* L, const char* qualifiedName)
{
	Point a, b;
	LuaArgsStatus status;
	const bool numberForm = lua_type(L, 2) == LUA_TNUMBER;
	if (numberForm) {
		b.z = nInvalidZ;
		const int count = status.Begin(L, 4, 3);
		status.ok = count >= 3 && LuaReadArgsAt<1>(status, count, L, a, b.x, b.y, b.z);
	} else {
		LuaCheckArgs(status, L, a, b);
	}
	if (!status.ok) {
		LuaReportArgs(L, qualifiedName, status);
		lua_pushboolean(L, 0);
		return 1;
	}
	const auto op = Subtract ? WrapSub : WrapAdd;
	const Point r{op(a.x, b.x), op(a.y, b.y), a.z != nInvalidZ && b.z != nInvalidZ ? op(a.z, b.z) : nInvalidZ};
	if (!numberForm) {
		if (r == a)
			return PushSame(L, 1);
		if (r == b)
			return PushSame(L, 2);
	}
	return PushPoint(L, r);
}

int l_Add(lua_State* L) { return AddOrSub<false>(L, "VEX::lua_PointAdd"); }
int l_Sub(lua_State* L) { return AddOrSub<true>(L, "VEX::lua_PointSub"); }

// pt * n or n * pt: the full userdata operand is the point.
int l_Mul(lua_State* L)
{
	const int at = lua_type(L, 1) == LUA_TUSERDATA ? 1 : 2;
	const Point& p = CheckPoint(L, at);
	const int32_t n = LuaCheckInt32(L, 3 - at);
	if (n == 1)
		return PushSame(L, at);
	const auto mul = [n](int32_t c) { return MOR::WrapMul(c, n); };
	return PushPoint(L, {mul(p.x), mul(p.y), p.z == nInvalidZ ? nInvalidZ : mul(p.z)});
}

// Truncating division and the remainder with the dividend's sign, worked in
// 64 bits so that INT32_MIN / -1 wraps instead of trapping. A divisor of 0
// gives (0, 0) without z.
template <bool Remainder>
int DivOrMod(lua_State* L)
{
	const Point& p = CheckPoint(L, 1);
	const int32_t n = LuaCheckInt32(L, 2);
	if (n == 0)
		return PushPoint(L, {0, 0, nInvalidZ});
	if (!Remainder && n == 1)
		return PushSame(L, 1);
	const auto op = [n](int32_t c) {
		return int32_t(uint32_t(uint64_t(Remainder ? int64_t(c) % n : int64_t(c) / n)));
	};
	return PushPoint(L, {op(p.x), op(p.y), p.z == nInvalidZ ? nInvalidZ : op(p.z)});
}

int l_Div(lua_State* L) { return DivOrMod<false>(L); }
int l_Mod(lua_State* L) { return DivOrMod<true>(L); }

int l_Unm(lua_State* L)
{
	const Point& p = CheckPoint(L, 1);
	return PushPoint(L, {WrapSub(0, p.x), WrapSub(0, p.y), p.z == nInvalidZ ? nInvalidZ : WrapSub(0, p.z)});
}

// --- Comparison ------------------------------------------------------------------

// The operands of Equal and Equal2D: two points, or a point and (x, y[, z])
// with a missing z meaning no z. False for anything that does not read.
bool ReadComparison(lua_State* L, Point& a, Point& b)
{
	LuaArgsStatus status;
	if (lua_type(L, 2) != LUA_TNUMBER) {
		LuaCheckArgs(status, L, a, b);
		return status.ok;
	}
	b.z = nInvalidZ;
	const int count = status.Begin(L, 4, 3);
	return count >= 3 && LuaReadArgsAt<1>(status, count, L, a, b.x, b.y, b.z);
}

int l_Equal(lua_State* L)
{
	Point a, b;
	lua_pushboolean(L, ReadComparison(L, a, b) && a == b);
	return 1;
}

int l_Equal2D(lua_State* L)
{
	Point a, b;
	lua_pushboolean(L, ReadComparison(L, a, b) && a.x == b.x && a.y == b.y);
	return 1;
}

// x decides, then y, then z as stored (no z compares as the largest).
int l_Lt(lua_State* L)
{
	const Point& a = CheckPoint(L, 1);
	const Point& b = CheckPoint(L, 2);
	const bool less = a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
	lua_pushboolean(L, less);
	return 1;
}

// --- Text forms ------------------------------------------------------------------

int l_ToString(lua_State* L)
{
	const Point& p = CheckPoint(L, 1);
	char text[64];
	if (p.z == nInvalidZ)
		snprintf(text, sizeof text, "(%d, %d)", p.x, p.y);
	else
		snprintf(text, sizeof text, "(%d, %d, %d)", p.x, p.y, p.z);
	lua_pushstring(L, text);
	return 1;
}

// __toluacode(pt, level, buffer): the point as script source, appended to
// the buffer and the buffer returned, or returned as a string without one.
int l_ToLuaCode(lua_State* L)
{
	const Point& p = CheckPoint(L, 1);
	LuaPStr* buffer = lua_topstr(L, 3);
	if (!IsValid(p)) {
		static const char invalid[] = "InvalidPos()";
		if (!buffer) {
			lua_pushstring(L, invalid);
			return 1;
		}
		buffer->Append(L, invalid, sizeof invalid - 1);
		return PushSame(L, 3);
	}
	if (!buffer) {
		char text[64];
		if (p.z == nInvalidZ)
			snprintf(text, sizeof text, "point(%d, %d)", p.x, p.y);
		else
			snprintf(text, sizeof text, "point(%d, %d, %d)", p.x, p.y, p.z);
		lua_pushstring(L, text);
		return 1;
	}
	// Piece by piece, as the buffer's integer writer formats numbers.
	buffer->Append(L, "point(", 6);
	buffer->AppendInt(L, p.x);
	buffer->Append(L, ", ", 2);
	buffer->AppendInt(L, p.y);
	if (p.z != nInvalidZ) {
		buffer->Append(L, ", ", 2);
		buffer->AppendInt(L, p.z);
	}
	buffer->Append(L, ")", 1);
	return PushSame(L, 3);
}

// --- In place ----------------------------------------------------------------------

// The operands of InplaceSet and InplaceAdd: the point by reference and
// either (x, y[, z]), a missing z meaning no z, or a point-or-object.
bool ReadInplaceArgs(lua_State* L, const char* qualifiedName, Point*& p, Point& value)
{
	const Point* target;
	LuaArgsStatus status;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		value.z = nInvalidZ;
		const int count = status.Begin(L, 4, 3);
		status.ok = count >= 3 && LuaReadArgsAt<1>(status, count, L, target, value.x, value.y, value.z);
	} else {
		PointOrObj other;
		LuaCheckArgs(status, L, target, other);
		value = other;
	}
	if (!status.ok) {
		LuaReportArgs(L, qualifiedName, status);
		return false;
	}
	p = const_cast<Point*>(target); // the userdata's own payload
	return true;
}

int l_InplaceSet(lua_State* L)
{
	Point* p;
	Point value;
	if (ReadInplaceArgs(L, "VEX::lua_InplacePoint", p, value))
		*p = value;
	return PushSame(L, 1);
}

int l_InplaceAdd(lua_State* L)
{
	static const char* const name = "VEX::lua_InplacePoint";
	Point* p;
	Point d;
	if (!ReadInplaceArgs(L, name, p, d))
		return PushSame(L, 1);
	if (!IsValid(*p)) {
		LuaReportArgError(L, name, "pt->IsValid()", 1);
		return 0;
	}
	if (!IsValid(d)) {
		LuaReportArgError(L, name, "value.IsValid()", 1);
		return 0;
	}
	p->x = WrapAdd(p->x, d.x);
	p->y = WrapAdd(p->y, d.y);
	if (p->z != nInvalidZ && d.z != nInvalidZ)
		p->z = WrapAdd(p->z, d.z);
	return PushSame(L, 1);
}

// pt:InplaceSetX(n), pt:InplaceAddX(n) and the like. Adding needs a valid
// point; InplaceAddZ adds to the stored z even when it means no z.
template <int32_t Point::*Coord, bool Add>
int InplaceCoord(lua_State* L)
{
	static const char* const name = "VEX::lua_InplacePointCoord";
	const Point* target;
	int32_t n;
	LuaArgsStatus status;
	const int count = status.Begin(L, 2, 2);
	status.ok = count >= 2 && LuaReadArgsAt<1>(status, count, L, target, n);
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		return PushSame(L, 1);
	}
	Point* p = const_cast<Point*>(target);
	if (Add && !IsValid(*p)) {
		LuaReportArgError(L, name, "pt->IsValid()", 1);
		return 0;
	}
	p->*Coord = Add ? WrapAdd(p->*Coord, n) : n;
	return PushSame(L, 1);
}

int l_InplaceSetX(lua_State* L) { return InplaceCoord<&Point::x, false>(L); }
int l_InplaceSetY(lua_State* L) { return InplaceCoord<&Point::y, false>(L); }
int l_InplaceSetZ(lua_State* L) { return InplaceCoord<&Point::z, false>(L); }
int l_InplaceAddX(lua_State* L) { return InplaceCoord<&Point::x, true>(L); }
int l_InplaceAddY(lua_State* L) { return InplaceCoord<&Point::y, true>(L); }
int l_InplaceAddZ(lua_State* L) { return InplaceCoord<&Point::z, true>(L); }

} // namespace

void RegisterLuaPoint(lua_State* L)
{
	const LuaValueTypeRow methods[] = {
		{"x", l_x},
		{"y", l_y},
		{"z", l_z},
		{"xy", l_xy},
		{"xyz", l_xyz},
		{"SetX", l_SetX},
		{"SetY", l_SetY},
		{"SetZ", l_SetZ},
		{"Add", l_Add},
		{"AddX", l_AddX},
		{"AddY", l_AddY},
		{"AddZ", l_AddZ},
		{"SetTerrainZ", l_SetTerrainZ},
		{"SetStepZ", g_LuaPointSetStepZ},
		{"IsValid", l_PointIsValid},
		{"IsValidZ", l_IsValidZ},
		{"SetInvalidZ", l_SetInvalidZ},
		{"Equal", l_Equal},
		{"Equal2D", l_Equal2D},
		{"InplaceSet", l_InplaceSet},
		{"InplaceSetX", l_InplaceSetX},
		{"InplaceSetY", l_InplaceSetY},
		{"InplaceSetZ", l_InplaceSetZ},
		{"InplaceAdd", l_InplaceAdd},
		{"InplaceAddX", l_InplaceAddX},
		{"InplaceAddY", l_InplaceAddY},
		{"InplaceAddZ", l_InplaceAddZ},
		{"__add", l_Add},
		{"__sub", l_Sub},
		{"__mul", l_Mul},
		{"__div", l_Div},
		{"__mod", l_Mod},
		{"__eq", l_Equal},
		{"__lt", l_Lt},
		{"__tostring", l_ToString},
		{"__toluacode", l_ToLuaCode},
		{"__unm", l_Unm},
	};
	static const LuaValueTypeRow globals[] = {
		{"point", l_point},
		{"IsPoint", l_IsPoint},
		{"InvalidPos", l_InvalidPos},
	};
	RegisterLuaValueType(L, "VEX.Point", methods, int(std::size(methods)), globals, int(std::size(globals)),
		g_LuaPointMetaRef);

	LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, nInvalidZ);
	lua_setfield(L, -2, "InvalidZ");
	lua_pushinteger(L, 4096); // the length of a unit axis of the rotations
	lua_setfield(L, -2, "AxisUnit");
	lua_pop(L, 1);
	RegisterLuaPointGeometry(L);
}

} // namespace VEX
