// Placing points and boxes for scripts: rotation about any axis through the
// origin or a centre, scaling in per cent and translation (and its inverse),
// the unsigned angle between two vectors, and the reductions of point sets:
// averages, bounding circles and dot products.
//
// Integer sums and products wrap at 32 bits as the scripts expect; a sum or
// difference of z values has no z when either operand has none.
#include "MOR/math/crBox.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace VEX {
namespace {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;
using MOR::WrapAdd;
using MOR::WrapMul;
using MOR::WrapSub;

bool HasZ(int32_t z) { return z != nInvalidZ; }
// A missing z is a marker value, not a number: adding to it would turn it into an ordinary-looking
// height. Hence both operands are tested first, here and in ZSub.
int32_t ZAdd(int32_t a, int32_t b) { return HasZ(a) && HasZ(b) ? WrapAdd(a, b) : nInvalidZ; }
int32_t ZSub(int32_t a, int32_t b) { return HasZ(a) && HasZ(b) ? WrapSub(a, b) : nInvalidZ; }
Point Sub(const Point& a, const Point& b) { return {WrapSub(a.x, b.x), WrapSub(a.y, b.y), ZSub(a.z, b.z)}; }
Point Add(const Point& a, const Point& b) { return {WrapAdd(a.x, b.x), WrapAdd(a.y, b.y), ZAdd(a.z, b.z)}; }

// v·m/d on a wrapped 32-bit product; the quotient is formed in 64 bits so
// that -2147483648 / -1 wraps instead of trapping.
int32_t MulDiv(int32_t v, int32_t m, int32_t d) { return int32_t(uint32_t(uint64_t(int64_t(WrapMul(v, m)) / d))); }
// Scale(250, 50) is 12500 / 100 = 125, truncated toward zero. The product wraps first, so even at
// 100 per cent a value beyond 21474836 in magnitude does not come back unchanged.
int32_t Scale(int32_t v, int32_t scale) { return MulDiv(v, scale, 100); }

// Turns about an axis through the origin. For another centre the caller subtracts it before and
// adds it afterwards, as l_RotateAxis does.
Point RotateAbout(const Point& p, const Point& axis, int32_t angle)
{
	float s, c;
	MOR::SinCosF(angle, s, c);
	return MOR::RotateAxisSinCos(p, axis, s, c);
}

// --- Transform ---------------------------------------------------------------------

struct Placement {
	// The defaults stand for arguments the script leaves out: no turn, the z axis, 100 per cent
	// and the forward direction.
	int32_t angle = 0;
	PointOrObj position{};
	Point axis{0, 0, 4096};
	int32_t scale = 100;
	bool inverse = false;
};

// Reads the arguments Start.. of a form with a minimum and a maximum count;
// arguments past the maximum are ignored.
template <int Start, class... T>
bool ReadForm(lua_State* L, LuaArgsStatus& status, int32_t maximum, int32_t minimum, T&... outs)
{
	// Callers put defaults into the outputs before the call, because optional arguments may be
	// absent. Too few arguments fail before anything is read, and both exits leave their result in
	// status.ok as well.
	const int count = status.Begin(L, maximum, minimum);
	if (count < minimum) {
		status.message = ErrInvalidArgCount;
		return status.ok = false;
	}
	return status.ok = LuaReadArgsAt<Start>(status, std::min(count, int(maximum)), L, outs...);
}

Box TransformBoxValue(Box b, const Placement& t)
{
	// Whole turns skip the rotation, so the corners avoid a needless trip through float
	// arithmetic.
	if (t.angle % MOR::nFullTurn != 0) {
		float s, c;
		MOR::SinCosF(t.angle, s, c);
		b = MOR::TransformBox(b, t.axis, s, c);
	}
	// Each corner is scaled first and moved second: x = 200 at 50 per cent with position 1000
	// gives 1100. The inverse flag is not used for boxes.
	for (Point* corner : {&b.min, &b.max}) {
		corner->x = WrapAdd(Scale(corner->x, t.scale), t.position.x);
		corner->y = WrapAdd(Scale(corner->y, t.scale), t.position.y);
		corner->z = ZAdd(HasZ(corner->z) ? Scale(corner->z, t.scale) : nInvalidZ, t.position.z);
	}
	return b;
}

Point TransformPoint(const Point& p, const Placement& t)
{
	// Undoes the forward steps in reverse order: subtract the position, divide by the scale, turn
	// back. At scale 50 and position 1000, x = 1100 gives 100 * 100 / 50 = 200. The integer steps
	// truncate, so a round trip need not be exact.
	if (t.inverse) {
		Point d{0, 0, nInvalidZ};
		// MulDiv must not get a divisor of 0. A scale of 0 cannot be undone, so d stays at the
		// origin without z.
		if (t.scale != 0) {
			const Point v = Sub(p, t.position);
			d = {MulDiv(v.x, 100, t.scale), MulDiv(v.y, 100, t.scale), HasZ(v.z) ? MulDiv(v.z, 100, t.scale) : nInvalidZ};
		}
		// Negating as unsigned lets an angle of -2147483648 wrap, where signed negation would
		// overflow.
		return RotateAbout(d, t.axis, int32_t(0u - uint32_t(t.angle)));
	}
	const Point r = RotateAbout(p, t.axis, t.angle);
	return {WrapAdd(t.position.x, Scale(r.x, t.scale)), WrapAdd(t.position.y, Scale(r.y, t.scale)),
		HasZ(r.z) && HasZ(t.position.z) ? WrapAdd(t.position.z, Scale(r.z, t.scale)) : nInvalidZ};
}

template <bool XYZ>
int l_Transform(lua_State* L)
{
	Placement t;
	LuaArgsStatus status;
	// The box form needs an angle as well, so a lone box falls through to the point form below.
	if (LuaToBox(L, 1) && lua_gettop(L) >= 2) {
		Box b;
		if (ReadForm<1>(L, status, 5, 2, b, t.angle, t.position, t.axis, t.scale)) {
			LuaPushBox(L, TransformBoxValue(b, t));
			return 1;
		}
		// The failed box read may have filled some fields already, so the defaults are restored
		// before the point form is tried. An error then carries the message of that second
		// attempt.
		t = Placement{};
	}
	PointOrObj p;
	// Coordinates as numbers take two more slots than a point, which moves the limits from 2..6 to
	// 4..8 arguments.
	if (lua_type(L, 1) == LUA_TNUMBER)
		ReadForm<1>(L, status, 8, 4, p.x, p.y, p.z, t.angle, t.position, t.axis, t.scale, t.inverse);
	else
		ReadForm<1>(L, status, 6, 2, p, t.angle, t.position, t.axis, t.scale, t.inverse);
	if (!status.ok) {
		LuaReportArgError(L, "VEX::lua_Transform", status.message, 1);
		lua_pushnil(L);
		return 1;
	}
	const Point r = TransformPoint(p, t);
	// The three-number variant pushes z as it stands, so a missing z arrives as nInvalidZ. A box
	// is returned as a box in both variants.
	if constexpr (XYZ) {
		lua_pushinteger(L, r.x);
		lua_pushinteger(L, r.y);
		lua_pushinteger(L, r.z);
		return 3;
	}
	LuaPushPoint(L, r);
	return 1;
}

// --- RotateAxis --------------------------------------------------------------------

template <bool XYZ>
int l_RotateAxis(lua_State* L)
{
	PointOrObj p, centre;
	Point axis;
	int32_t angle = 0;
	LuaArgsStatus status;
	// Tries point, axis, angle and optional centre first, then the form with seven numbers. With
	// fewer than three arguments only the second form runs, and it sets the error message.
	bool ok = lua_gettop(L) >= 3 && ReadForm<1>(L, status, 4, 3, p, axis, angle, centre);
	if (!ok) {
		// Clears whatever the failed first attempt read into the centre, which is optional in the
		// second form too. The other outputs are required there and get overwritten.
		centre = {};
		ok = ReadForm<1>(L, status, 8, 7, p.x, p.y, p.z, axis.x, axis.y, axis.z, angle, centre);
	}
	if (!ok) {
		LuaReportArgError(L, "VEX::lua_PointRotateAxis", status.message, 1);
		LuaPushPoint(L, {});
		return 1;
	}
	// Moves the centre to the origin, turns, and moves back. z survives only when both the point
	// and the centre have one.
	const Point r = Add(RotateAbout(Sub(p, centre), axis, angle), centre);
	if constexpr (XYZ) {
		lua_pushinteger(L, r.x);
		lua_pushinteger(L, r.y);
		// Without z only two values are returned, unlike TransformXYZ, which returns three for a
		// point.
		if (!HasZ(r.z))
			return 2;
		lua_pushinteger(L, r.z);
		return 3;
	}
	LuaPushPoint(L, r);
	return 1;
}

// --- CalcAngleBetween --------------------------------------------------------------

template <bool Flat>
int l_CalcAngleBetween(lua_State* L)
{
	Point u{0, 0, nInvalidZ}, v{0, 0, nInvalidZ};
	LuaArgsStatus status;
	const int count = lua_gettop(L);
	if (lua_type(L, 1) == LUA_TNUMBER) {
		LuaCheckArgs(status, L, u.x, u.y, u.z, v.x, v.y, v.z);
	} else if (count == 3) {
		PointOrObj a, b, c;
		LuaCheckArgs(status, L, a, b, c);
		// With three points the third is the vertex, and the angle is measured between the
		// directions from it to the other two.
		u = Sub(a, c), v = Sub(b, c);
	} else {
		LuaCheckArgs(status, L, u, v);
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_CalcAngleBetween", status);
		lua_pushinteger(L, 0);
		return 1;
	}
	// The angle in space needs z on both vectors; otherwise the function falls back to the
	// headings in the plane.
	if (!Flat && HasZ(u.z) && HasZ(v.z)) {
		lua_pushinteger(L, MOR::AngleBetween(u, v));
		return 1;
	}
	const int32_t a1 = MOR::Atan2(u.y, u.x), a2 = MOR::Atan2(v.y, v.x);
	const int32_t d = a2 - a1;
	// The turn the other way round, as in l_CalcSignedAngleBetween2D: headings 10000 and -10000
	// give d = -20000 and alt = 1600, hence 1600. The sign is dropped at the end.
	const int32_t alt = a1 <= a2 ? d - MOR::nFullTurn : d + MOR::nFullTurn;
	const int32_t r = std::abs(d) != std::abs(alt) ? (std::abs(d) < std::abs(alt) ? d : alt) : std::max(d, alt);
	lua_pushinteger(L, std::abs(r));
	return 1;
}

// --- Point sets --------------------------------------------------------------------

bool IsInvalidXY(const Point& p) { return p.x == INT32_MIN || p.y == INT32_MIN; }

// Calls add(point) for the set the arguments give: the consecutive points
// (or objects) from argument 1, or the elements of a table. Null on success.
template <class Add>
const char* ForAveragePoints(lua_State* L, Add add)
{
	Point p;
	// This test comes before the table test, so a table that itself reads as a point counts as
	// one. The list ends at the first argument that does not read as a point.
	if (LuaReadValue(L, 1, p) == nullptr) {
		for (int i = 1; LuaReadValue(L, i, p) == nullptr; ++i)
			if (!add(p))
				break;
		return nullptr;
	}
	int64_t count = 0;
	LuaArgsStatus status;
	const int n = status.Begin(L, 2, 1);
	if (lua_type(L, 1) != LUA_TTABLE)
		return "Expected table";
	if (n >= 2 && LuaReadArg(L, 2, count) != nullptr)
		return ErrExpectedNumber;
	// Without a count the raw length of the table is used. Elements that do not read as points are
	// skipped, so they do not weigh on the average.
	if (n < 2)
		count = int64_t(lua_rawlen(L, 1));
	for (int64_t i = 1; i <= count; ++i) {
		lua_geti(L, 1, i);
		const bool read = LuaReadValue(L, -1, p) == nullptr;
		// Popped in every round, before add can end the loop, so the stack stays level.
		lua_pop(L, 1);
		if (read && !add(p))
			break;
	}
	return nullptr;
}

template <bool Flat>
int l_AveragePoint(lua_State* L)
{
	int64_t sx = 0, sy = 0, sz = 0, count = 0;
	bool withZ = !Flat, invalid = false;
	const char* message = ForAveragePoints(L, [&](const Point& p) {
		// The assignment yields true, so the negation returns false and stops the walk. One
		// invalid point spoils the whole average.
		if (IsInvalidXY(p))
			return !(invalid = true);
		sx += p.x, sy += p.y, ++count;
		// Once one point lacks z, withZ stays false and the partial sum in sz is never used. The
		// flat variant starts out false.
		withZ = withZ && HasZ(p.z);
		if (withZ)
			sz += p.z;
		return true;
	});
	if (message)
		LuaReportArgError(L, "VEX::lua_PointAverage", message, 1);
	if (message || invalid || count == 0) {
		LuaPushPoint(L, MOR::InvalidPoint);
		return 1;
	}
	// count is not 0 here, as the empty set has already returned the invalid point. Division
	// truncates toward zero, so a sum of -3 over 2 points gives -1.
	LuaPushPoint(L, {int32_t(sx / count), int32_t(sy / count), withZ ? int32_t(sz / count) : nInvalidZ});
	return 1;
}

// Calls visit(point) for each point value of the set. False for a table
// with further arguments.
template <class Visit>
bool ForBoundPoints(lua_State* L, Visit visit)
{
	if (lua_type(L, 1) == LUA_TTABLE) {
		LuaArgsStatus status;
		if (status.Begin(L, 1, 1) != 1)
			return false;
		const lua_Integer n = lua_Integer(lua_rawlen(L, 1));
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_geti(L, 1, i);
			const Point* p = LuaToPoint(L, -1);
			// Copied before the pop, because a pointer into a Lua value should not be relied on
			// once the value has left the stack. Afterwards p serves only as a found flag.
			const Point copy = p ? *p : Point{};
			lua_pop(L, 1);
			if (p && !visit(copy))
				break;
		}
		return true;
	}
	// In the argument form the first value that is not a point ends the set, while in a table such
	// elements are skipped.
	for (int i = 1; const Point* p = LuaToPoint(L, i); ++i)
		if (!visit(*p))
			break;
	return true;
}

template <bool Circle>
int l_BoundingRadius(lua_State* L)
{
	Box box{};
	bool any = false, invalid = false;
	if (!ForBoundPoints(L, [&](const Point& p) {
			if (IsInvalidXY(p))
				return !(invalid = true);
			if (!any) {
				// The maximum starts one past the first point. A single point at x = 10 gives the
				// box 10..11 and the centre 21 / 2 = 10.
				box = {p, {WrapAdd(p.x, 1), WrapAdd(p.y, 1), HasZ(p.z) ? WrapAdd(p.z, 1) : nInvalidZ}};
				any = true;
			} else {
				box.AddPoint(p.x, p.y, p.z);
			}
			return true;
		})) {
		LuaReportArgError(L, "VEX::lua_BoundingRadius", ErrInvalidArgCount, 1);
		LuaPushPoint(L, MOR::InvalidPoint);
		return 1;
	}
	if (invalid || !any) {
		lua_pushinteger(L, 0);
		return 1;
	}
	const int32_t cx = WrapAdd(box.min.x, box.max.x) / 2, cy = WrapAdd(box.min.y, box.max.y) / 2;
	uint64_t r2 = 0;
	// The second pass takes the largest squared distance in x and y from the box centre. The set
	// is unchanged since the first pass succeeded, so the return value needs no check.
	ForBoundPoints(L, [&](const Point& p) {
		const int64_t dx = int64_t(p.x) - cx, dy = int64_t(p.y) - cy;
		r2 = std::max(r2, uint64_t(dx * dx) + uint64_t(dy * dy));
		return true;
	});
	lua_pushinteger(L, lua_Integer(MOR::ISqrt64(r2)));
	lua_pushinteger(L, cx);
	lua_pushinteger(L, cy);
	if (!Circle || !box.HasZ())
		return 3;
	lua_pushinteger(L, WrapAdd(box.min.z, box.max.z) / 2);
	return 4;
}

template <bool Flat>
int l_Dot(lua_State* L)
{
	static const char* const name = "VEX::lua_Dot";
	Point a, b;
	int64_t denum = 1;
	LuaArgsStatus status;
	// The tests run in this order, so a failed read is reported before the divisor or the points
	// are looked at.
	const char* message = !ReadForm<1>(L, status, 3, 2, a, b, denum) ? status.message
		: denum == 0                                               ? "denum"
		: !a.IsValid() || !b.IsValid()                             ? "pt1->IsValid() && pt2->IsValid()"
																   : nullptr;
	if (message) {
		LuaReportArgError(L, name, message, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	// Three products of 32-bit values can pass 63 bits: the sum wraps.
	uint64_t sum = uint64_t(int64_t(a.x) * b.x) + uint64_t(int64_t(a.y) * b.y);
	if (!Flat && HasZ(a.z) && HasZ(b.z))
		sum += uint64_t(int64_t(a.z) * b.z);
	int64_t dot = int64_t(sum);
	// Dividing the smallest 64-bit value by -1 would overflow, so this case negates the unsigned
	// sum. Other divisors truncate: (3, 4) and (5, 6) give 39, and with denum = 2 the result is
	// 19.
	if (denum == -1)
		dot = int64_t(0 - sum);
	else if (denum != 1)
		dot /= denum;
	lua_pushinteger(L, dot);
	return 1;
}

} // namespace

bool LuaTable::SetPointAt(lua_Integer key, const MOR::Point& p) const
{
	// Needs an index counted from the bottom of the stack: the push below shifts the slots that
	// negative indices refer to. lua_rawseti pops the point again and bypasses metamethods.
	if (!L || index < 0)
		return false;
	LuaPushPoint(L, p);
	lua_rawseti(L, index, key);
	return true;
}

void RegisterLuaPointTransform(lua_State* L)
{
	static const LuaValueTypeRow globals[] = {
		{"Transform", l_Transform<false>},
		{"TransformXYZ", l_Transform<true>},
		{"RotateAxis", l_RotateAxis<false>},
		{"RotateAxisXYZ", l_RotateAxis<true>},
		{"CalcAngleBetween2D", l_CalcAngleBetween<true>},
		{"CalcAngleBetween", l_CalcAngleBetween<false>},
		{"AveragePoint", l_AveragePoint<false>},
		{"AveragePoint2D", l_AveragePoint<true>},
		{"BoundingCircle", l_BoundingRadius<true>},
		{"BoundingSphere", l_BoundingRadius<false>},
		{"Dot", l_Dot<false>},
		{"Dot2D", l_Dot<true>},
	};
	RegisterLuaValueType(L, "VEX.Point", nullptr, 0, globals, int(std::size(globals)), g_LuaPointMetaRef);
}

} // namespace VEX
