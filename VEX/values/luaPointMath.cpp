// Exact integer maths on points for scripts: lengths and length changes,
// distance comparisons without roots, per-mille scaling, multiply-then-divide
// with a stated rounding, clamping into boxes, cross products, normals and
// interpolation. No floating point: the results are what the game rules are
// written against.
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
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
uint64_t Square(int32_t v) { return uint64_t(int64_t(v) * v); }
// A missing z must be left out, or the marker itself would be squared into the length.
uint64_t Len2(const Point& p) { return Square(p.x) + Square(p.y) + (IsSet(p.z) ? Square(p.z) : 0); }
uint64_t Len2D2(const Point& p) { return Square(p.x) + Square(p.y); }



int PushPoint(lua_State* L, const Point& p)
{
	LuaPushPoint(L, p);
	return 1;
}

// Hands back the script's own value, not a copy, so a later Inplace call on the result also
// changes the argument.
int PushSame(lua_State* L, int index)
{
	lua_pushvalue(L, index);
	return 1;
}

// The point at index itself when r equals it, else a new one.
int PushPointOrSame(lua_State* L, int index, const Point& original, const Point& r)
{
	// Needs original to be the point held at index, since the comparison stands in for a look at
	// the stack.
	return r == original ? PushSame(L, index) : PushPoint(L, r);
}

// Reports and lets the caller go on; the callers then push their own fallback value.
int Report(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// The scripts' length change: 2D for a point without z.
Point WithLen(Point p, int32_t length)
{
	// p is a copy, so the caller's point stays unchanged.
	if (IsSet(p.z))
		p.SetLen(length);
	else
		p.SetLen2D(length);
	return p;
}

// --- Lengths ----------------------------------------------------------------------

int l_Normalize(lua_State* L)
{
	// The form with plain numbers has no point to hand back, so it makes a new one. A third
	// argument that is not a number gives a point without z.
	if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 2) == LUA_TNUMBER) {
		Point p{LuaCheckInt32(L, 1), LuaCheckInt32(L, 2), lua_type(L, 3) == LUA_TNUMBER ? LuaCheckInt32(L, 3) : nInvalidZ};
		if (IsSet(p.z))
			MOR::NormalizeAxis(p);
		else
			MOR::NormalizeAxis2D(p.x, p.y);
		return PushPoint(L, p);
	}
	const Point& p = LuaCheckPoint(L, 1);
	// Worked on a copy, because p refers to the script's own point.
	Point r = p;
	if (IsSet(r.z))
		MOR::NormalizeAxis(r);
	else
		MOR::NormalizeAxis2D(r.x, r.y);
	return PushPointOrSame(L, 1, p, r);
}

// A vector of length zero has no direction to keep. It is reported like an invalid one, and both
// give a vector along x with the requested length: SetLen(point(0, 0), 500) gives point(500, 0).
int l_SetLen(lua_State* L)
{
	static const char* const name = "VEX::lua_PointSetLen";
	const Point& p = LuaCheckPoint(L, 1);
	const int32_t length = LuaCheckInt32(L, 2);
	const char* message = p == MOR::InvalidPoint ? "*pt != ptInvalidPos" : Len2(p) == 0 ? "pt->Length2() > 0" : nullptr;
	if (message) {
		Report(L, name, message);
		return PushPoint(L, {length, 0, nInvalidZ});
	}
	return PushPointOrSame(L, 1, p, WithLen(p, length));
}

// Takes x, y, z and the length, all four required. The normal result is three numbers, while a
// rejected vector gives a single point value, as in l_SetLen.
int l_SetLenXYZ(lua_State* L)
{
	static const char* const name = "VEX::lua_PointSetLenXYZ";
	Point p;
	int32_t length;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 4, 4, p.x, p.y, p.z, length)) {
		LuaReportArgs(L, name, status);
		return 0;
	}
	const char* message = p == MOR::InvalidPoint ? "pt != ptInvalidPos" : Len2(p) == 0 ? "pt.Length2() > 0" : nullptr;
	if (message) {
		Report(L, name, message);
		return PushPoint(L, {length, 0, nInvalidZ});
	}
	const Point r = WithLen(p, length);
	lua_pushinteger(L, r.x);
	lua_pushinteger(L, r.y);
	// z goes out as stored; a missing one is not turned into nil or dropped.
	lua_pushinteger(L, r.z);
	return 3;
}

int l_SetLen2D(lua_State* L)
{
	static const char* const name = "VEX::lua_PointSetLen2D";
	const Point& p = LuaCheckPoint(L, 1);
	const int32_t length = LuaCheckInt32(L, 2);
	// The sum exceeds INT64_MAX only when x and y are both INT32_MIN: 2^62 + 2^62 = 2^63.
	const char* message = p == MOR::InvalidPoint ? "*pt != ptInvalidPos"
		: Len2D2(p) > uint64_t(INT64_MAX)      ? "(MOR::int64)pt->Length2D2() >= 0"
											   : nullptr;
	if (message) {
		Report(L, name, message);
		return PushPoint(L, {length, 0, nInvalidZ});
	}
	Point r = p;
	r.SetLen2D(length);
	return PushPointOrSame(L, 1, p, r);
}

int l_GetLen(lua_State* L)
{
	// Without a third number, z keeps this default and the length is that of x and y.
	Point p{0, 0, nInvalidZ};
	LuaArgsStatus status;
	if (lua_type(L, 1) == LUA_TNUMBER)
		LuaReadArgRange<1>(L, status, 3, 2, p.x, p.y, p.z);
	else
		LuaCheckArgs(status, L, p);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_PointGetLen", status);
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, lua_Integer(p.Len()));
	return 1;
}

int l_LimitLen(lua_State* L)
{
	const Point& p = LuaCheckPoint(L, 1);
	const int32_t max = LuaCheckInt32(L, 2);
	if (p == MOR::InvalidPoint) {
		Report(L, "VEX::lua_PointLimitLen", "*pt != ptInvalidPos");
		return PushPoint(L, {max, 0, nInvalidZ});
	}
	// Comparing squares needs no root, so rounding cannot shorten a point that lies exactly on the
	// limit: for (3, 4) and a limit of 5, 25 >= 25 returns the point itself.
	if (Square(max) >= Len2(p))
		return PushSame(L, 1);
	return PushPoint(L, WithLen(p, max));
}

// Shorten and Lengthen: the point scaled to its length plus delta.
template <int Sign>
int ChangeLen(lua_State* L)
{
	const Point& p = LuaCheckPoint(L, 1);
	const int32_t n = LuaCheckInt32(L, 2);
	// Sign is fixed by the template argument: a point of length 5 lengthened by 10 is given length
	// 15. A new point is made even when n is 0.
	const int32_t length = WrapAdd(int32_t(p.Len()), Sign * n);
	return PushPoint(L, WithLen(p, length));
}

// --- Scaling ----------------------------------------------------------------------

int32_t ScaleCoord(int32_t c, int32_t s) { return WrapMul(c, s) / 1000; }

// The argument count picks the meaning: four arguments scale x, y and z separately, three scale x
// and y and keep z, and otherwise one factor serves all coordinates. Factors are per mille, so
// 1000 leaves a small coordinate unchanged.
int l_ScalePoint(lua_State* L)
{
	Point p;
	int32_t s[3] = {};
	LuaArgsStatus status;
	const int count = lua_gettop(L);
	if (count == 4) {
		LuaCheckArgs(status, L, p, s[0], s[1], s[2]);
	} else if (count == 3) {
		LuaCheckArgs(status, L, p, s[0], s[1]);
		s[2] = 0; // z is kept as it is
	} else {
		LuaCheckArgs(status, L, p, s[0]);
		s[1] = s[2] = s[0];
		if (!status.ok && status.index == 2)
			status.message = LuaToPoint(L, 2) ? ErrExpectedNumber : ErrExpectedPoint;
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_PointScale", status);
		// A failed read still gives the script a point, so that it can go on.
		return PushPoint(L, {-1, -1, -1});
	}
	const int32_t z = !IsSet(p.z) ? nInvalidZ : count == 3 ? p.z : ScaleCoord(p.z, s[2]);
	// ScaleCoord wraps the product in 32 bits and then truncates: 1999 at 500 is 999500 / 1000 =
	// 999. l_ScaleXY differs on both counts, as it multiplies in 64 bits and rounds.
	return PushPoint(L, {ScaleCoord(p.x, s[0]), ScaleCoord(p.y, s[1]), z});
}

// The runtime's integer conversion, 0 for what does not convert.
int32_t ToInt32(lua_State* L, int index) { return int32_t(uint32_t(uint64_t(lua_tointeger(L, index)))); }

int l_ScaleXY(lua_State* L)
{
	const int count = lua_gettop(L);
	const Point* p = LuaToPoint(L, 1);
	// With no point in first place, the remaining arguments are returned as they came, since the
	// top count - 1 stack values are arguments 2 onwards.
	if (!p)
		return count > 0 ? count - 1 : 0;
	// One value is pushed for each factor, which can exceed the stack space Lua guarantees to a C
	// function.
	luaL_checkstack(L, count, nullptr);
	for (int i = 2; i <= count; ++i) {
		// Factors alternate between x and y by their position: for point(200, 300) the factors 500
		// and 250 give 200 * 500 / 1000 = 100 and 300 * 250 / 1000 = 75.
		const int32_t c = (i % 2 == 0) ? p->x : p->y;
		lua_pushinteger(L, MOR::DivRound(int64_t(ToInt32(L, i)) * c, 1000));
	}
	return count - 1;
}

// --- Distance comparisons ------------------------------------------------------------

uint64_t Dist2(Point a, Point b, bool flat)
{
	// Both points are passed by value, so clearing z here does not reach the caller's.
	if (flat)
		a.z = b.z = nInvalidZ;
	return a.Dist2(b);
}

// IsCloser and IsCloser2D: whether p2 is closer to p1 than p3 or than r.
template <bool Flat>
int IsCloser(lua_State* L)
{
	static const char* const name = Flat ? "VEX::lua_IsCloser2D" : "VEX::lua_IsCloser";
	// The flat number forms read no z and rely on this default.
	Point p[3] = {{0, 0, nInvalidZ}, {0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	int32_t r = 0;
	bool withRadius = false;
	LuaArgsStatus status;
	const int count = lua_gettop(L);
	PointOrObj p1, p2, p3;
	// The argument count tells the number forms apart, and the same count can differ between the
	// variants: five arguments are a point, x, y, z and a radius in 3D, but two x, y pairs and a
	// radius in 2D. These tests must come before the look at argument 3, which is also a number in
	// many of them.
	if (!Flat && count == 9) {
		LuaCheckArgs(status, L, p[0].x, p[0].y, p[0].z, p[1].x, p[1].y, p[1].z, p[2].x, p[2].y, p[2].z);
	} else if (!Flat && count == 7) {
		LuaCheckArgs(status, L, p[0].x, p[0].y, p[0].z, p[1].x, p[1].y, p[1].z, r);
		withRadius = true;
	} else if (!Flat && count == 5) {
		LuaCheckArgs(status, L, p1, p[1].x, p[1].y, p[1].z, r);
		p[0] = p1;
		withRadius = true;
	} else if (Flat && count == 6) {
		LuaCheckArgs(status, L, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
	} else if (Flat && count == 5) {
		LuaCheckArgs(status, L, p[0].x, p[0].y, p[1].x, p[1].y, r);
		withRadius = true;
	} else if (Flat && count == 4) {
		LuaCheckArgs(status, L, p1, p[1].x, p[1].y, r);
		p[0] = p1;
		withRadius = true;
	} else if (lua_type(L, 3) == LUA_TNUMBER) {
		// A number in third place is a radius; otherwise a third point or object is expected.
		LuaCheckArgs(status, L, p1, p2, r);
		p[0] = p1, p[1] = p2;
		withRadius = true;
	} else {
		LuaCheckArgs(status, L, p1, p2, p3);
		p[0] = p1, p[1] = p2, p[2] = p3;
	}
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		return 0;
	}
	const uint64_t d = Dist2(p[0], p[1], Flat);
	// Strictly closer: from (0, 0) to (3, 4) with radius 5, 25 < 25 is false, and equal distances
	// are false too.
	lua_pushboolean(L, d < (withRadius ? Square(r) : Dist2(p[0], p[2], Flat)));
	return 1;
}

template <bool Flat>
int IsSmaller(lua_State* L)
{
	Point v, w;
	int32_t n = 0;
	LuaArgsStatus status;
	// The second argument is a length to compare with or another vector. Squares are compared: (3,
	// 4) is smaller than 6, as 25 < 36, but not smaller than 5.
	const bool withNumber = lua_type(L, 2) == LUA_TNUMBER;
	if (withNumber)
		LuaCheckArgs(status, L, v, n);
	else
		LuaCheckArgs(status, L, v, w);
	if (!status.ok) {
		LuaReportArgs(L, Flat ? "VEX::lua_IsSmaller2D" : "VEX::lua_IsSmaller", status);
		lua_pushboolean(L, false);
		return 1;
	}
	const auto len2 = Flat ? Len2D2 : Len2;
	lua_pushboolean(L, len2(v) < (withNumber ? Square(n) : len2(w)));
	return 1;
}

// --- Multiply and divide ---------------------------------------------------------------

int64_t CheckInteger(lua_State* L, int index) { return int64_t(luaL_checkinteger(L, index)); }

template <bool Round>
int MulDiv(lua_State* L)
{
	static const char* const name = Round ? "VEX::lua_MulDivRound" : "VEX::lua_MulDivTrunc";
	// Read before the first argument is examined, so a bad multiplier or divisor raises a Lua
	// error whatever is being scaled.
	int64_t m = CheckInteger(L, 2);
	int64_t d = CheckInteger(L, 3);
	const Point* point = LuaToPoint(L, 1);
	const Box* box = point ? nullptr : LuaToBox(L, 1);
	if (!point && !box && !lua_isnumber(L, 1)) {
		Report(L, name, "lua_isnumber(L, 1) || pPoint || pBox");
		lua_pushinteger(L, 0);
		return 1;
	}
	// Division by zero reports and leaves the value unscaled; a plain number comes back converted
	// to an integer.
	if (d == 0) {
		Report(L, name, "d");
		if (point || box)
			return PushSame(L, 1);
		lua_pushinteger(L, lua_tointeger(L, 1));
		return 1;
	}
	// Moves the divisor's sign to the multiplier: 10 * 3 / -4 becomes 10 * -3 / 4. This also
	// removes a divisor of -1, with which INT64_MIN would overflow in the 64-bit division below.
	if (d < 0) // negated as the products wrap
		m = int64_t(0 - uint64_t(m)), d = int64_t(0 - uint64_t(d));
	// A ratio of one returns the argument itself, without the rounding or wrapping of the steps
	// below.
	if (m == d)
		return PushSame(L, 1);
	const auto div64 = [](int64_t n, int64_t q) { return Round ? MOR::DivRound(n, q) : n / q; };
	if (!point && !box) {
		lua_pushinteger(L, div64(MOR::WrapMul64(lua_tointeger(L, 1), m), d));
		return 1;
	}
	// Points and boxes use only the low 32 bits of both factors. A divisor of 2^32 passed the
	// first zero test but is 0 here, hence the second test.
	const int32_t m32 = int32_t(m), d32 = int32_t(d);
	if (d32 == 0) { // a divisor that is 0 in its low 32 bits
		Report(L, name, "d");
		return PushSame(L, 1);
	}
	// The product of two 32-bit values fits in 64 bits, so only the final quotient is cut to 32.
	// For 4 * 2 / 3, that is 8 / 3, truncation gives 2 and rounding gives 3.
	const auto scale = [&](int32_t c) { return int32_t(div64(int64_t(c) * m32, d32)); };
	if (point) {
		const Point& p = *point;
		return PushPoint(L, {scale(p.x), scale(p.y), IsSet(p.z) ? scale(p.z) : nInvalidZ});
	}
	const Box& b = *box;
	// Without z the marker is passed through unscaled, so the result has no z either.
	const bool withZ = b.HasZ();
	LuaPushBox(L, {{scale(b.min.x), scale(b.min.y), withZ ? scale(b.min.z) : nInvalidZ},
					  {scale(b.max.x), scale(b.max.y), withZ ? scale(b.max.z) : nInvalidZ}});
	return 1;
}

int l_DivRound(lua_State* L)
{
	const int64_t a = CheckInteger(L, 1), b = CheckInteger(L, 2);
	// Tested here because an integer division by zero is undefined in C++; the script gets a
	// report and 0.
	if (b == 0) {
		LuaReportError(L, "MulDiv: division by zero", 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, MOR::DivRound(a, b));
	return 1;
}

int l_MulDivAdd(lua_State* L)
{
	const int64_t a = CheckInteger(L, 1), b = CheckInteger(L, 2), c = CheckInteger(L, 3), d = CheckInteger(L, 4);
	if (c == 0) {
		LuaReportError(L, "MulDiv: division by zero", 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	// The divisor is the third argument and the addend the fourth, added before the division: 7,
	// 3, 4, 5 gives (21 + 5) / 4 = 6. The sum is unsigned so that overflow wraps.
	const int64_t n = int64_t(uint64_t(MOR::WrapMul64(a, b)) + uint64_t(d));
	// The one quotient that overflows wraps like the products.
	lua_pushinteger(L, c == -1 ? int64_t(0 - uint64_t(n)) : n / c);
	return 1;
}

// --- Clamping, products and interpolation ---------------------------------------------

int32_t Clamp(int32_t c, int32_t min, int32_t max, int32_t border)
{
	// The box's maximum is outside it, hence the extra 1: from 0 to 100 with border 10, values are
	// held between 10 and 89.
	const int32_t lo = WrapAdd(min, border), hi = WrapSub(WrapSub(max, border), 1);
	return c < lo ? lo : std::min(c, hi);
}

int l_PointMathClampPoint(lua_State* L)
{
	static const char* const name = "VEX::lua_ClampPoint";
	const bool numbers = lua_type(L, 1) == LUA_TNUMBER;
	// Plain numbers take up three places, x, y and z, which moves the box to the fourth. An
	// optional border follows it.
	const int first = numbers ? 4 : 2; // the box or target
	Point p{0, 0, nInvalidZ};
	int32_t border = 0;
	Box box;
	LuaArgsStatus status;
	const int count = status.Begin(L, first + 1, first);
	bool ok = count >= first && count <= first + 1;
	if (!ok) {
		status.message = ErrInvalidArgCount;
	} else {
		if (numbers)
			ok = LuaReadArgsAt<1>(status, 3, L, p.x, p.y, p.z);
		else
			ok = LuaReadArgsAt<1>(status, 1, L, p);
		PointOrObj target;
		// A point or object is tried first, and its failure is not recorded in status. Only the
		// box read after it leaves the message that is reported.
		if (ok && LuaReadArg(L, first, target) == nullptr) {
			// A target point becomes a box one unit wide: a target x of 5 gives 5 to 6, whose only
			// value is 5, so without a border x moves to the target.
			if (target.IsValid())
				box = {target, {WrapAdd(target.x, 1), WrapAdd(target.y, 1), IsSet(target.z) ? WrapAdd(target.z, 1) : nInvalidZ}};
			else
				box = {{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
		} else if (ok) {
			ok = detail::ReadArgInto(status, L, first, box);
		}
		ok = ok && (count == first || detail::ReadArgInto(status, L, first + 1, border));
	}
	if (!ok) {
		status.ok = false;
		LuaReportArgs(L, name, status);
		// A failed read returns p as far as it was filled, in the same form, point or numbers, in
		// which it was passed.
		if (!numbers)
			return PushPoint(L, p);
		lua_pushinteger(L, p.x);
		lua_pushinteger(L, p.y);
		lua_pushinteger(L, p.z);
		return 3;
	}
	Point r = p;
	if (!p.IsValid())
		Report(L, name, "pt.IsValid()");
	else
		r = {Clamp(p.x, box.min.x, box.max.x, border), Clamp(p.y, box.min.y, box.max.y, border), p.z};
	// z is held inside the box only when both have one; otherwise the point's own z stays.
	if (p.IsValid() && IsSet(p.z) && box.HasZ())
		r.z = Clamp(p.z, box.min.z, box.max.z, border);
	if (!numbers)
		return PushPointOrSame(L, 1, p, r);
	lua_pushinteger(L, r.x);
	lua_pushinteger(L, r.y);
	if (!IsSet(r.z))
		return 2;
	lua_pushinteger(L, r.z);
	return 3;
}

int l_Cross(lua_State* L)
{
	static const char* const name = "VEX::lua_Cross";
	Point a, b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		return PushPoint(L, {0, 0, 0});
	}
	// Checked before the product, which would treat the marker coordinates as real numbers.
	if (!a.IsValid() || !b.IsValid()) {
		Report(L, name, "pt1.IsValid() && pt2.IsValid()");
		return PushPoint(L, {0, 0, 0});
	}
	return PushPoint(L, MOR::Cross(a, b));
}

int l_Cross2D(lua_State* L)
{
	static const char* const name = "VEX::lua_Cross2D";
	Point a, b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a, b);
	const char* message = !status.ok ? status.Text() : !a.IsValid() || !b.IsValid() ? "pt1.IsValid() && pt2.IsValid()" : nullptr;
	if (message) {
		Report(L, name, message);
		lua_pushinteger(L, 0);
		return 1;
	}
	// Widened before multiplying. Each product is at most 2^62 in size, and their difference still
	// fits in 64 bits. The sign tells the turn from a to b: (1, 0) and (0, 1) give 1, and swapping
	// them gives -1.
	lua_pushinteger(L, int64_t(a.x) * b.y - int64_t(a.y) * b.x);
	return 1;
}

int l_NormalVector(lua_State* L)
{
	const Point* a = nullptr;
	const Point* b = nullptr;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 2, 1, a, b)) {
		LuaReportArgs(L, "VEX::lua_NormalVector", status);
		return PushPoint(L, {4096, 0, nInvalidZ});
	}
	// Without a second point the origin is used. Its z of 0 counts as set, so the result has a z
	// whenever a has one.
	const Point o = b ? *b : Point{0, 0, 0};
	const int32_t z = IsSet(a->z) && IsSet(o.z) ? 0 : nInvalidZ;
	// The difference a - o turned by a right angle, with its length kept: (10, 0) from the origin
	// gives (0, -10).
	Point r{WrapSub(a->y, o.y), WrapSub(o.x, a->x), z};
	// Equal x and y leave no direction, so the result falls back to the x axis.
	if (r.x == 0 && r.y == 0)
		r.x = 4096;
	return PushPoint(L, r);
}

int l_Lerp(lua_State* L)
{
	Point a;
	const Point* b;
	int32_t num, den;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a, b, num, den);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_Lerp", status);
		lua_pushnil(L);
		return 1;
	}
	// The ends return the arguments themselves. The order decides the case 0 / 0, which gives the
	// first point; any other numerator over 0 gives the second.
	if (num == 0)
		return PushSame(L, 1);
	if (num == den || den == 0)
		return PushSame(L, 2);
	const auto lerp = [&](int32_t c0, int32_t c1) {
		// The product is 64-bit and the division truncates towards the start: from 10 to 20 at 1 /
		// 3 the step is 10 / 3 = 3, giving 13, and from 20 to 10 it is -3, giving 17. Ratios
		// outside 0 to 1 extrapolate: 3 / 2 from 10 to 20 gives 25.
		return WrapAdd(c0, int32_t(int64_t(WrapSub(c1, c0)) * num / den));
	};
	return PushPoint(L, {lerp(a.x, b->x), lerp(a.y, b->y), IsSet(a.z) && IsSet(b->z) ? lerp(a.z, b->z) : nInvalidZ});
}

} // namespace

// Lerp is a method of points, while the others are globals, as many of them also accept plain
// numbers, boxes or objects in place of a point.
void RegisterLuaPointMath(lua_State* L)
{
	static const LuaValueTypeRow methods[] = {
		{"Lerp", l_Lerp},
	};
	static const LuaValueTypeRow globals[] = {
		{"Normalize", l_Normalize},
		{"SetLen", l_SetLen},
		{"SetLenXYZ", l_SetLenXYZ},
		{"SetLen2D", l_SetLen2D},
		{"GetLen", l_GetLen},
		{"LimitLen", l_LimitLen},
		{"Shorten", ChangeLen<-1>},
		{"Lengthen", ChangeLen<1>},
		{"ScalePoint", l_ScalePoint},
		{"ScaleXY", l_ScaleXY},
		{"IsCloser", IsCloser<false>},
		{"IsCloser2D", IsCloser<true>},
		{"IsSmaller", IsSmaller<false>},
		{"IsSmaller2D", IsSmaller<true>},
		{"MulDivTrunc", MulDiv<false>},
		{"MulDivRound", MulDiv<true>},
		{"DivRound", l_DivRound},
		{"MulDivAdd", l_MulDivAdd},
		{"ClampPoint", l_PointMathClampPoint},
		{"Cross", l_Cross},
		{"Cross2D", l_Cross2D},
		{"NormalVector", l_NormalVector},
	};
	RegisterLuaValueType(L, "VEX.Point", methods, int(std::size(methods)), globals, int(std::size(globals)),
		g_LuaPointMetaRef);
}

} // namespace VEX
