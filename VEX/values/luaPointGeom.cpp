// Points packed into one script integer, and the integer measures of points:
// lengths, distances and containment in a box or an object's bounds.
//
// Squares are 64-bit products of 32-bit differences; the roots are the
// engine's wide integer root, exact below 2^32.
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"

#include <algorithm>
#include <iterator>

namespace VEX {
namespace {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;
using MOR::WrapAdd;
using MOR::WrapMul;
using MOR::WrapSub;

bool IsSet(int32_t z) { return z != nInvalidZ; }

// The largest square, of INT32_MIN, is 2^62, so a sum of three still fits in the unsigned 64 bits.
uint64_t Square(int32_t v) { return uint64_t(int64_t(v) * v); }

// --- Packing ----------------------------------------------------------------------

// The offset from a valid origin; no z when either lacks it.
Point Relative(const Point& p, const Point* origin, bool add)
{
	// A missing or invalid origin is ignored without a report and leaves p as it was.
	if (!origin || !origin->IsValid())
		return p;
	const auto op = add ? WrapAdd : WrapSub;
	return {op(p.x, origin->x), op(p.y, origin->y), IsSet(p.z) && IsSet(origin->z) ? op(p.z, origin->z) : nInvalidZ};
}

// Reads a point-or-object or plain numbers, each with an optional origin and granularity. The
// origin is subtracted before the division, so l_PointUnpack must multiply first and add the
// origin last. For example x 1050 with origin 1000 and granularity 20 packs 50 / 20 = 2, and
// unpacks as 2 * 20 + 1000 = 1040: the remainder is lost.
int l_PointPack(lua_State* L)
{
	static const char* const name = "VEX::lua_PointPack";
	PointOrObj pt, origin;
	int32_t g = 0;
	bool hasOrigin = false;
	LuaArgsStatus status;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		pt.z = nInvalidZ;
		// Tried first as (x, y[, z[, g]]). When that fails with four or more arguments, the fourth
		// may be an origin, so the list is read again as (x, y, z, origin[, g]). g and z go back
		// to their defaults first, so that nothing from the failed read remains.
		if (!LuaReadArgRange<1>(L, status, 4, 2, pt.x, pt.y, pt.z, g) && status.actual >= 4) {
			g = 0;
			pt.z = nInvalidZ;
			hasOrigin = LuaReadArgRange<1>(L, status, 5, 4, pt.x, pt.y, pt.z, origin, g);
		}
	} else if (lua_type(L, 2) == LUA_TNUMBER || lua_isnoneornil(L, 2)) {
		LuaReadArgRange<1>(L, status, 2, 1, pt, g);
	} else {
		hasOrigin = LuaReadArgRange<1>(L, status, 3, 2, pt, origin, g);
	}
	// The order matters: pt and g mean something only once the arguments have been read.
	const char* message = !status.ok ? status.Text() : !pt.IsValid() ? "pt.IsValid()" : g < 0 ? "nGranularity >= 0" : nullptr;
	if (message) {
		LuaReportArgError(L, name, message, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	Point p = Relative(pt, hasOrigin ? &origin : nullptr, false);
	// Granularities 0 and 1 both mean no division. A missing z must skip it too, or the marker
	// would turn into an ordinary height.
	if (g > 1) {
		p.x /= g, p.y /= g;
		if (IsSet(p.z))
			p.z /= g;
	}
	lua_pushinteger(L, p.Pack());
	return 1;
}

int l_PointUnpack(lua_State* L)
{
	int64_t v = 0;
	PointOrObj origin;
	int32_t g = 0;
	bool hasOrigin = false;
	LuaArgsStatus status;
	// A number, nil or nothing in second place means there is no origin, and the number is the
	// granularity.
	if (lua_type(L, 2) == LUA_TNUMBER || lua_isnoneornil(L, 2))
		LuaReadArgRange<1>(L, status, 2, 1, v, g);
	else
		hasOrigin = LuaReadArgRange<1>(L, status, 3, 2, v, origin, g);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_PointUnpack", status);
		for (int i = 0; i < 3; ++i)
			lua_pushinteger(L, 0);
		return 3;
	}
	Point p = MOR::UnpackPoint(v);
	// An invalid point is handed out with its stored coordinates, since scaling or shifting them
	// would make it look like a real position.
	if (p.IsValid()) {
		if (g > 1) {
			p.x = WrapMul(p.x, g), p.y = WrapMul(p.y, g);
			if (IsSet(p.z))
				p.z = WrapMul(p.z, g);
		}
		p = Relative(p, hasOrigin ? &origin : nullptr, true);
	}
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	if (!IsSet(p.z))
		return 2;
	lua_pushinteger(L, p.z);
	return 3;
}

// --- Lengths and distances -----------------------------------------------------------

// Len, Len2D, Len2, Len2D2 (Root: the wide root of the square).
template <bool Flat, bool Root>
int PointLen(lua_State* L)
{
	static const char* const name = "VEX::lua_PointLen";
	const Point* p;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, p);
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		lua_pushinteger(L, 0);
		return 1;
	}
	if (!p->IsValid()) {
		LuaReportArgError(L, name, "pt.IsValid()", 1);
		// The largest value of the result's range, so that an invalid point does not pass for a
		// near one. Unreadable arguments give 0 instead.
		lua_pushinteger(L, Root ? INT32_MAX : INT64_MAX);
		return 1;
	}
	const uint64_t s = Square(p->x) + Square(p->y) + (!Flat && IsSet(p->z) ? Square(p->z) : 0);
	lua_pushinteger(L, lua_Integer(Root ? MOR::ISqrt64(s) : s));
	return 1;
}

// Dist, Dist2, Dist2D, Dist2D2: to a point-or-object or to (x, y[, z]).
template <bool Flat, bool Root>
int PointDist(lua_State* L)
{
	static const char* const name = "VEX::lua_PointDist";
	const Point* a;
	// The z set here stays when the script passes only x and y.
	Point b{0, 0, nInvalidZ};
	LuaArgsStatus status;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		const int count = status.Begin(L, 4, 3);
		status.ok = count >= 3 && LuaReadArgsAt<1>(status, std::min(count, 4), L, a, b.x, b.y, b.z);
	} else {
		PointOrObj q;
		LuaCheckArgs(status, L, a, q);
		b = q;
	}
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		lua_pushinteger(L, 0);
		return 1;
	}
	if (!a->IsValid() || !b.IsValid()) {
		LuaReportArgError(L, name, "p1.IsValid() && p2.IsValid()", 1);
		lua_pushinteger(L, Root ? INT32_MAX : INT64_MAX);
		return 1;
	}
	// The flat forms clear z on copies, because a points at the script's own value.
	Point pa = *a;
	if (Flat)
		pa.z = b.z = nInvalidZ;
	const uint64_t s = pa.Dist2(b);
	lua_pushinteger(L, lua_Integer(Root ? MOR::ISqrt64(s) : s));
	return 1;
}

// InBox, InBox2D: a box value or a live object's world bounding box.
template <bool Flat>
int PointInBox(lua_State* L)
{
	const Point* p;
	const Box* box = nullptr;
	Box objectBox;
	LuaArgsStatus status;
	if (LuaToBox(L, 2)) {
		LuaCheckArgs(status, L, p, box);
	} else {
		GameObject* object;
		LuaCheckArgs(status, L, p, object);
		if (status.ok) {
			// Looked up only after a successful read, as object has no value before that.
			// objectBox is declared outside the branch because box still points at it below.
			objectBox = ObjectGeometry().GetObjectBBox(object);
			box = &objectBox;
		}
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_PointInBox", status);
		return 0;
	}
	// The maximum is outside: a box from 0 to 10 holds 0 and 9 but not 10.
	const auto in = [](int32_t c, int32_t min, int32_t max) { return min <= c && c < max; };
	bool inside = in(p->x, box->min.x, box->max.x) && in(p->y, box->min.y, box->max.y);
	// Height counts only when both the point and the box have one.
	if (!Flat && inside && IsSet(p->z) && box->HasZ())
		inside = in(p->z, box->min.z, box->max.z);
	lua_pushboolean(L, inside);
	return 1;
}

} // namespace

// Called by RegisterLuaPoint after its own rows are registered, and passes on to the maths,
// rotation and transform parts. The same type name and metatable reference are used for these
// rows.
void RegisterLuaPointGeometry(lua_State* L)
{
	static const LuaValueTypeRow methods[] = {
		{"Len", PointLen<false, true>},
		{"Len2D", PointLen<true, true>},
		{"Len2", PointLen<false, false>},
		{"Len2D2", PointLen<true, false>},
		{"Dist", PointDist<false, true>},
		{"Dist2", PointDist<false, false>},
		{"Dist2D", PointDist<true, true>},
		{"Dist2D2", PointDist<true, false>},
		{"InBox", PointInBox<false>},
		{"InBox2D", PointInBox<true>},
	};
	static const LuaValueTypeRow globals[] = {
		{"point_pack", l_PointPack},
		{"point_unpack", l_PointUnpack},
	};
	RegisterLuaValueType(L, "VEX.Point", methods, int(std::size(methods)), globals, int(std::size(globals)),
		g_LuaPointMetaRef);
	RegisterLuaPointMath(L);
	RegisterLuaPointRotation(L);
	RegisterLuaPointTransform(L);
}

} // namespace VEX
