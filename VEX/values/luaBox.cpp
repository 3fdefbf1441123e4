// The box value: an integer axis-aligned box, max exclusive, whose z range
// is optional (a z bound of MOR::nInvalidZ is no z; the box has valid z only
// when both bounds are set). Constructors, accessors, in-place setters,
// arithmetic and text forms; moved, resized, scaled and tile-aligned copies;
// centre and radius.
//
// Nothing normalises a box: constructors store what they are given. A box
// value changes only through the Inplace setters; operations whose result
// equals their box argument return that argument itself. Bounds wrap around
// in 32 bits.
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace VEX {
namespace {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;
using MOR::WrapAdd;
using MOR::WrapSub;

constexpr Box kClearedBox{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
// Max below min: not a valid box. What the moving functions give on failure.
constexpr Box kDefaultBox{{0, 0, nInvalidZ}, {-1, -1, nInvalidZ}};

Box* ToBox(lua_State* L, int index) { return static_cast<Box*>(LuaTestUserData(L, index, g_LuaBoxMetaRef)); }



bool HasValidZ(const Box& b) { return b.min.z != nInvalidZ && b.max.z != nInvalidZ; }
bool IsSet(int32_t z) { return z != nInvalidZ; }

int32_t Size(int32_t min, int32_t max) { return std::max(WrapSub(max, min), 0); }

int PushBox(lua_State* L, const Box& b)
{
	LuaPushBox(L, b);
	return 1;
}

int PushSame(lua_State* L, int index)
{
	lua_pushvalue(L, index);
	return 1;
}

void PushIntegers(lua_State* L, std::initializer_list<lua_Integer> values)
{
	for (lua_Integer v : values)
		lua_pushinteger(L, v);
}

// Per-axis minimum and maximum of two corners (no cell added); no z as soon
// as one corner lacks it.
Box Diagonal(const Point& a, const Point& b)
{
	Box r{{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)},
		{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}};
	if (!IsSet(a.z) || !IsSet(b.z))
		r.min.z = r.max.z = nInvalidZ;
	return r;
}

// min = corner, max = corner + size; max z only when both z are set (the
// min z stays the corner's).
Box CornerAndSize(const Point& p, const Point& s)
{
	return {p, {WrapAdd(p.x, s.x), WrapAdd(p.y, s.y), IsSet(p.z) && IsSet(s.z) ? WrapAdd(p.z, s.z) : nInvalidZ}};
}

// --- Constructors ---------------------------------------------------------------

// box(x1, y1, z1, x2, y2, z2), box(x1, y1, x2, y2), box(p, rx, ry[, rz]),
// box(p, r), box(p1, p2); any other shape gives the cleared box.
int l_box(lua_State* L)
{
	static const char* const name = "VEX::lua_BoxNew";
	const int n = lua_gettop(L);
	LuaArgsStatus status;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		Box b;
		if (n == 6) {
			LuaCheckArgs(status, L, b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
		} else if (n == 4) {
			LuaCheckArgs(status, L, b.min.x, b.min.y, b.max.x, b.max.y);
			b.min.z = b.max.z = nInvalidZ;
		} else {
			return PushBox(L, kClearedBox);
		}
		if (!status.ok) {
			LuaReportArgs(L, name, status);
			return 0;
		}
		return PushBox(L, b);
	}
	if (lua_type(L, 2) == LUA_TNUMBER) {
		// Centred: box(p, rx, ry[, rz]), else read again as box(p, r).
		PointOrObj p;
		int32_t rx, ry, rz = 0;
		const int count = status.Begin(L, 4, 3);
		status.ok = count >= 3 && LuaReadArgsAt<1>(status, count, L, p, rx, ry, rz);
		bool withZ = count >= 4;
		if (!status.ok) {
			LuaCheckArgs(status, L, p, rx);
			if (!status.ok) {
				LuaReportArgs(L, name, status);
				return 0;
			}
			ry = rz = rx;
			withZ = true;
		}
		withZ = withZ && IsSet(p.z);
		return PushBox(L, {{WrapSub(p.x, rx), WrapSub(p.y, ry), withZ ? WrapSub(p.z, rz) : nInvalidZ},
							  {WrapAdd(WrapAdd(p.x, rx), 1), WrapAdd(WrapAdd(p.y, ry), 1),
								  withZ ? WrapAdd(WrapAdd(p.z, rz), 1) : nInvalidZ}});
	}
	if (n != 2)
		return PushBox(L, kClearedBox);
	Point a, b;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		return 0;
	}
	return PushBox(L, {a, b});
}

// boxdiag: two corners in any order, as six numbers, four, or two
// point-or-objects.
int l_boxdiag(lua_State* L)
{
	const int n = lua_gettop(L);
	Point a{0, 0, nInvalidZ}, b{0, 0, nInvalidZ};
	LuaArgsStatus status;
	if (n >= 5) {
		LuaCheckArgs(status, L, a.x, a.y, a.z, b.x, b.y, b.z);
	} else if (n >= 3) {
		LuaCheckArgs(status, L, a.x, a.y, b.x, b.y);
	} else {
		PointOrObj p1, p2;
		LuaCheckArgs(status, L, p1, p2);
		a = p1;
		b = p2;
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_BoxDiag", status);
		return 0;
	}
	return PushBox(L, Diagonal(a, b));
}

// sizebox: a corner and a size: (p, s), (p, sx, sy), (x, y, s), (x, y, sx, sy).
int l_sizebox(lua_State* L)
{
	const int n = lua_gettop(L);
	Point p{0, 0, nInvalidZ}, s{0, 0, nInvalidZ};
	LuaArgsStatus status;
	if (n == 2) {
		LuaCheckArgs(status, L, p, s);
	} else if (const Point* corner = LuaToPoint(L, 1); n == 3 && corner) {
		p = *corner;
		// The sizes are converted without a type check.
		s.x = int32_t(uint32_t(uint64_t(lua_tointegerx(L, 2, nullptr))));
		s.y = int32_t(uint32_t(uint64_t(lua_tointegerx(L, 3, nullptr))));
		status.ok = true;
	} else if (n == 3) {
		LuaCheckArgs(status, L, p.x, p.y, s);
		s.z = nInvalidZ;
	} else if (n == 4) {
		LuaCheckArgs(status, L, p.x, p.y, s.x, s.y);
	} else {
		LuaReportError(L, "sizebox: invalid parameters", 1);
		return 0;
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_SizeBox", status);
		lua_pushnil(L);
		return 1;
	}
	return PushBox(L, CornerAndSize(p, s));
}

int l_IsBox(lua_State* L)
{
	lua_pushboolean(L, ToBox(L, 1) != nullptr);
	return 1;
}

// --- Accessors ---------------------------------------------------------------------

int l_min(lua_State* L)
{
	LuaPushPoint(L, LuaCheckBox(L, 1).min);
	return 1;
}

int l_max(lua_State* L)
{
	LuaPushPoint(L, LuaCheckBox(L, 1).max);
	return 1;
}

template <int32_t Point::*Coord, bool Max>
int Bound(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	lua_pushinteger(L, (Max ? b.max : b.min).*Coord);
	return 1;
}

template <bool Max>
int BoundZ(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	if (HasValidZ(b))
		lua_pushinteger(L, Max ? b.max.z : b.min.z);
	else
		lua_pushnil(L);
	return 1;
}

template <bool Max>
int BoundXYZ(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	const Point& p = Max ? b.max : b.min;
	if (!HasValidZ(b)) {
		PushIntegers(L, {p.x, p.y});
		return 2;
	}
	PushIntegers(L, {p.x, p.y, p.z});
	return 3;
}

int l_sizex(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	lua_pushinteger(L, Size(b.min.x, b.max.x));
	return 1;
}

int l_sizey(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	lua_pushinteger(L, Size(b.min.y, b.max.y));
	return 1;
}

int l_sizez(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	if (HasValidZ(b))
		lua_pushinteger(L, Size(b.min.z, b.max.z));
	else
		lua_pushnil(L);
	return 1;
}

int l_sizexyz(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	PushIntegers(L, {Size(b.min.x, b.max.x), Size(b.min.y, b.max.y)});
	if (!HasValidZ(b))
		return 2;
	lua_pushinteger(L, Size(b.min.z, b.max.z));
	return 3;
}

int l_size(lua_State* L)
{
	const Box* b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_BoxGetSize", status);
		lua_pushnil(L);
		return 1;
	}
	LuaPushPoint(L, {Size(b->min.x, b->max.x), Size(b->min.y, b->max.y),
						HasValidZ(*b) ? Size(b->min.z, b->max.z) : nInvalidZ});
	return 1;
}

int l_xyxy(lua_State* L)
{
	const Box* b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_BoxXYXY", status);
		PushIntegers(L, {0, 0, 0, 0});
		return 4;
	}
	PushIntegers(L, {b->min.x, b->min.y, b->max.x, b->max.y});
	return 4;
}

int l_xyzxyz(lua_State* L)
{
	const Box* b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_BoxXYZXYZ", status);
		PushIntegers(L, {0, 0, 0, 0, 0, 0});
		return 6;
	}
	const bool z = HasValidZ(*b);
	PushIntegers(L, {b->min.x, b->min.y});
	z ? lua_pushinteger(L, b->min.z) : lua_pushnil(L);
	PushIntegers(L, {b->max.x, b->max.y});
	z ? lua_pushinteger(L, b->max.z) : lua_pushnil(L);
	return 6;
}

// --- Predicates ----------------------------------------------------------------------

int PushBool(lua_State* L, bool value)
{
	lua_pushboolean(L, value);
	return 1;
}

int l_IsValidZ(lua_State* L) { return PushBool(L, HasValidZ(LuaCheckBox(L, 1))); }

int l_IsValid(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	return PushBool(L, b.max.x >= b.min.x && b.max.y >= b.min.y &&
						   (!IsSet(b.min.z) || !IsSet(b.max.z) || b.max.z >= b.min.z));
}

int l_IsEmpty(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	return PushBool(L, b.min.x >= b.max.x || b.min.y >= b.max.y || (HasValidZ(b) && b.min.z >= b.max.z));
}

int l_IsEmpty2D(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	return PushBool(L, !(b.min.x < b.max.x && b.min.y < b.max.y));
}

int l_IsMinMaxEqual(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	return PushBool(L, b.min == b.max);
}

// --- In-place setters ------------------------------------------------------------------

// The box by reference and two corners: two point-or-objects (3 arguments in
// all), four numbers without z (5) or six numbers (7, chosen when argument 6
// is a number).
bool ReadInplaceCorners(lua_State* L, const char* qualifiedName, Box*& box, Point& a, Point& b)
{
	const Box* target;
	LuaArgsStatus status;
	if (lua_type(L, 6) == LUA_TNUMBER) {
		LuaCheckArgs(status, L, target, a.x, a.y, a.z, b.x, b.y, b.z);
	} else if (lua_type(L, 2) == LUA_TNUMBER) {
		LuaCheckArgs(status, L, target, a.x, a.y, b.x, b.y);
		a.z = b.z = nInvalidZ;
	} else {
		PointOrObj p1, p2;
		LuaCheckArgs(status, L, target, p1, p2);
		a = p1;
		b = p2;
	}
	if (!status.ok) {
		LuaReportArgs(L, qualifiedName, status);
		return false;
	}
	box = const_cast<Box*>(target); // the userdata's own payload
	return true;
}

int l_InplaceSet(lua_State* L)
{
	Box* box;
	Point a, b;
	if (ReadInplaceCorners(L, "VEX::lua_BoxInplaceSet", box, a, b))
		*box = {a, b};
	return 0;
}

int l_InplaceSetSize(lua_State* L)
{
	Box* box;
	Point a, b;
	if (ReadInplaceCorners(L, "VEX::lua_BoxInplaceSetSize", box, a, b))
		*box = CornerAndSize(a, b);
	return 0;
}

int l_InplaceSetDiag(lua_State* L)
{
	Box* box;
	Point a, b;
	if (ReadInplaceCorners(L, "VEX::lua_BoxInplaceSetDiag", box, a, b))
		*box = Diagonal(a, b);
	return 0;
}

int l_InplaceClear(lua_State* L)
{
	const Box* box;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, box);
	if (!status.ok)
		LuaReportArgs(L, "VEX::lua_BoxInplaceClear", status);
	else
		*const_cast<Box*>(box) = kClearedBox;
	return 0;
}

// --- Metamethods --------------------------------------------------------------------

int l_Eq(lua_State* L)
{
	const Box* a = ToBox(L, 1);
	const Box* b = ToBox(L, 2);
	return PushBool(L, lua_gettop(L) == 2 && a && b && *a == *b);
}

// One bound combined with the other operand's: no z when either z is unset;
// x and y always combine.
template <bool Subtract>
int32_t Combine(int32_t bound, int32_t other, bool isZ)
{
	if (isZ && (!IsSet(bound) || !IsSet(other)))
		return nInvalidZ;
	return Subtract ? WrapSub(bound, other) : WrapAdd(bound, other);
}

template <bool Subtract>
Point CombinePoint(const Point& a, const Point& b)
{
	return {Combine<Subtract>(a.x, b.x, false), Combine<Subtract>(a.y, b.y, false), Combine<Subtract>(a.z, b.z, true)};
}

// box ± box, point ± box, box ± point, number ± box, box ± number. A number
// takes part in a z bound only when that bound is set.
template <bool Subtract>
bool BoxAddSub(lua_State* L, Box& out)
{
	if (lua_gettop(L) != 2)
		return false;
	const Box* b1 = ToBox(L, 1);
	const Box* b2 = ToBox(L, 2);
	if (b1 && b2) {
		out = {CombinePoint<Subtract>(b1->min, b2->min), CombinePoint<Subtract>(b1->max, b2->max)};
		return true;
	}
	if (const Point* p = LuaToPoint(L, 1); p && b2) {
		// point - box subtracts each bound from the point, without a swap.
		out = {CombinePoint<Subtract>(*p, b2->min), CombinePoint<Subtract>(*p, b2->max)};
		return true;
	}
	if (const Point* p = LuaToPoint(L, 2); b1 && p) {
		out = {CombinePoint<Subtract>(b1->min, *p), CombinePoint<Subtract>(b1->max, *p)};
		return true;
	}
	int32_t n = 0;
	const auto withNumber = [&n](const Point& bound, bool numberFirst) {
		const auto one = [&](int32_t c, bool isZ) {
			if (isZ && !IsSet(c))
				return nInvalidZ;
			return Subtract ? (numberFirst ? WrapSub(n, c) : WrapSub(c, n)) : WrapAdd(c, n);
		};
		return Point{one(bound.x, false), one(bound.y, false), one(bound.z, true)};
	};
	if (b2 && LuaReadArg(L, 1, n) == nullptr) {
		out = {withNumber(b2->min, true), withNumber(b2->max, true)};
		return true;
	}
	if (b1 && LuaReadArg(L, 2, n) == nullptr) {
		out = {withNumber(b1->min, false), withNumber(b1->max, false)};
		return true;
	}
	return false;
}

int l_Add(lua_State* L)
{
	Box r;
	if (!BoxAddSub<false>(L, r)) {
		LuaReportError(L, "box add: invalid parameters", 1);
		lua_pushnil(L);
		return 1;
	}
	return PushBox(L, r);
}

int l_Sub(lua_State* L)
{
	Box r;
	if (!BoxAddSub<true>(L, r)) {
		LuaReportError(L, "box sub: invalid parameters", 1);
		lua_pushnil(L);
		return 1;
	}
	return PushBox(L, r);
}

// Every bound through op, z bounds only when set.
template <class Op>
Box MapBounds(const Box& b, Op op)
{
	const auto z = [&](int32_t c) { return IsSet(c) ? op(c) : nInvalidZ; };
	return {{op(b.min.x), op(b.min.y), z(b.min.z)}, {op(b.max.x), op(b.max.y), z(b.max.z)}};
}

// box * n or n * box: the full userdata operand is the box.
int l_Mul(lua_State* L)
{
	const int at = lua_type(L, 1) == LUA_TUSERDATA ? 1 : 2;
	const Box& b = LuaCheckBox(L, at);
	const int32_t n = LuaCheckInt32(L, 3 - at);
	if (n == 1)
		return PushSame(L, at);
	return PushBox(L, MapBounds(b, [n](int32_t c) { return MOR::WrapMul(c, n); }));
}

// Truncating division in 64 bits (INT32_MIN / -1 wraps); / 0 gives the
// cleared box.
int l_Div(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	const int32_t n = LuaCheckInt32(L, 2);
	if (n == 1)
		return PushSame(L, 1);
	if (n == 0)
		return PushBox(L, kClearedBox);
	return PushBox(L, MapBounds(b, [n](int32_t c) { return int32_t(uint32_t(uint64_t(int64_t(c) / n))); }));
}

int l_ToString(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	char text[128];
	if (HasValidZ(b))
		snprintf(text, sizeof text, "(%d, %d, %d)-(%d, %d, %d)", b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z);
	else
		snprintf(text, sizeof text, "(%d, %d)-(%d, %d)", b.min.x, b.min.y, b.max.x, b.max.y);
	lua_pushstring(L, text);
	return 1;
}

// __toluacode(box, indent, buffer): the constructor call that makes the box
// again, appended to the buffer and the buffer returned, or as a string.
int l_ToLuaCode(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	const bool z = HasValidZ(b);
	const int32_t bounds3D[] = {b.min.x, b.min.y, b.min.z, b.max.x, b.max.y, b.max.z};
	const int32_t bounds2D[] = {b.min.x, b.min.y, b.max.x, b.max.y};
	const int32_t* bounds = z ? bounds3D : bounds2D;
	const int count = z ? 6 : 4;
	LuaPStr* buffer = lua_topstr(L, 3);
	if (!buffer) {
		char text[128];
		if (z)
			snprintf(text, sizeof text, "box(%d, %d, %d, %d, %d, %d)", bounds[0], bounds[1], bounds[2], bounds[3],
				bounds[4], bounds[5]);
		else
			snprintf(text, sizeof text, "box(%d, %d, %d, %d)", bounds[0], bounds[1], bounds[2], bounds[3]);
		lua_pushstring(L, text);
		return 1;
	}
	buffer->Append(L, "box(", 4);
	for (int i = 0; i < count; ++i) {
		if (i > 0)
			buffer->Append(L, ", ", 2);
		buffer->AppendInt(L, bounds[i]);
	}
	buffer->Append(L, ")", 1);
	return PushSame(L, 3);
}

// --- Moved, resized, scaled and aligned copies ----------------------------------------

// The operands of Offset, Resize and MoveTo: the box and a point, or two or
// three numbers (a missing z meaning no z). Offset drops trailing nils and
// ignores arguments after the fourth; the others take exactly 2, 3 or 4.
bool ReadBoxAndVector(lua_State* L, bool tail, const Box*& box, Point& v, LuaArgsStatus& status)
{
	v.z = nInvalidZ;
	if (lua_type(L, 2) != LUA_TNUMBER) {
		LuaCheckArgs(status, L, box, v);
	} else if (tail) {
		const int count = status.Begin(L, 4, 3);
		status.ok = count >= 3 && LuaReadArgsAt<1>(status, count, L, box, v.x, v.y, v.z);
	} else if (lua_gettop(L) == 4) {
		LuaCheckArgs(status, L, box, v.x, v.y, v.z);
	} else {
		LuaCheckArgs(status, L, box, v.x, v.y);
	}
	return status.ok;
}

// The argument itself when the result equals it.
int PushBoxOrSame(lua_State* L, const Box& original, const Box& result)
{
	return result == original ? PushSame(L, 1) : PushBox(L, result);
}

int l_Offset(lua_State* L)
{
	const Box* b;
	Point d;
	LuaArgsStatus status;
	if (!ReadBoxAndVector(L, true, b, d, status)) {
		LuaReportArgs(L, "VEX::lua_BoxOffset", status);
		return PushBox(L, kDefaultBox);
	}
	return PushBoxOrSame(L, *b, {CombinePoint<false>(b->min, d), CombinePoint<false>(b->max, d)});
}

int l_Resize(lua_State* L)
{
	const Box* b;
	Point s;
	LuaArgsStatus status;
	if (!ReadBoxAndVector(L, false, b, s, status)) {
		LuaReportArgs(L, "VEX::lua_BoxResize", status);
		return PushBox(L, kDefaultBox);
	}
	return PushBoxOrSame(L, *b, CornerAndSize(b->min, s));
}

int l_MoveTo(lua_State* L)
{
	const Box* b;
	Point p;
	LuaArgsStatus status;
	if (!ReadBoxAndVector(L, false, b, p, status)) {
		LuaReportArgs(L, "VEX::lua_BoxMoveTo", status);
		return PushBox(L, kDefaultBox);
	}
	if (b->min == p)
		return PushSame(L, 1);
	const bool z = IsSet(b->max.z) && IsSet(b->min.z) && IsSet(p.z);
	return PushBox(L, {p, {WrapAdd(b->max.x, WrapSub(p.x, b->min.x)), WrapAdd(b->max.y, WrapSub(p.y, b->min.y)),
							  z ? WrapAdd(WrapSub(b->max.z, b->min.z), p.z) : nInvalidZ}});
}

// c * f / 1000 in 64 bits, halves away from zero, saturating at the ends of
// the range (below no z for a z bound, which would lose the box's z): cut
// to 32 bits, a large bound would come back on the other side of the box.
int32_t ScaleBound(int32_t c, int32_t f, int32_t top = INT32_MAX)
{
	const int64_t v = int64_t(c) * f;
	return int32_t(std::clamp<int64_t>(v >= 0 ? (v + 500) / 1000 : (v - 500) / 1000, INT32_MIN, top));
}

// ScaleBox(box, s), (box, point), (box, sx, sy), (box, sx, sy, sz): about the
// origin in thousandths.
int l_ScaleBox(lua_State* L)
{
	const Box* b;
	Point f{1000, 1000, 1000};
	LuaArgsStatus status;
	const int n = lua_gettop(L);
	if (n == 2 && LuaToPoint(L, 2)) {
		Point p;
		LuaCheckArgs(status, L, b, p);
		f = {p.x, p.y, IsSet(p.z) ? p.z : 1000};
	} else if (n == 2) {
		int32_t s;
		LuaCheckArgs(status, L, b, s);
		f = {s, s, s};
	} else if (n == 4) {
		LuaCheckArgs(status, L, b, f.x, f.y, f.z);
	} else {
		LuaCheckArgs(status, L, b, f.x, f.y);
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_BoxScale", status);
		const Box* original = ToBox(L, 1);
		return PushBox(L, original ? *original : kClearedBox);
	}
	Box r{{ScaleBound(b->min.x, f.x), ScaleBound(b->min.y, f.y), b->min.z},
		{ScaleBound(b->max.x, f.x), ScaleBound(b->max.y, f.y), b->max.z}};
	if (HasValidZ(*b)) {
		r.min.z = ScaleBound(b->min.z, f.z, nInvalidZ - 1);
		r.max.z = ScaleBound(b->max.z, f.z, nInvalidZ - 1);
	}
	return PushBoxOrSame(L, *b, r);
}

// Align(box, nTile): min bounds down and max bounds up to tile multiples, by
// truncating division (a negative min therefore rounds toward zero).
int l_Align(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	lua_Integer tile = 0;
	if (!LuaToIntegerIfNumber(L, 2, tile) || int32_t(uint32_t(uint64_t(tile))) == 0) {
		LuaReportArgError(L, "VEX::lua_BoxAlign", "nTile", 1);
		return PushSame(L, 1);
	}
	const int64_t t = int32_t(uint32_t(uint64_t(tile)));
	const auto down = [t](int32_t m) { return MOR::WrapMul(int32_t(int64_t(m) / t), int32_t(t)); };
	const auto up = [t](int32_t m) { return MOR::WrapMul(int32_t((int64_t(m) - 1 + t) / t), int32_t(t)); };
	return PushBox(L, {{down(b.min.x), down(b.min.y), IsSet(b.min.z) ? down(b.min.z) : nInvalidZ},
						  {up(b.max.x), up(b.max.y), IsSet(b.max.z) ? up(b.max.z) : nInvalidZ}});
}

int l_SetInvalidZ(lua_State* L)
{
	const Box* b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_BoxSetInvalidZ", status);
		lua_pushnil(L);
		return 1;
	}
	return PushBox(L, {{b->min.x, b->min.y, nInvalidZ}, {b->max.x, b->max.y, nInvalidZ}});
}

// --- Measures ------------------------------------------------------------------------

Point Center(const Box& b)
{
	return {WrapAdd(b.min.x, b.max.x) / 2, WrapAdd(b.min.y, b.max.y) / 2,
		HasValidZ(b) ? WrapAdd(b.min.z, b.max.z) / 2 : nInvalidZ};
}

// Half the diagonal: the wide root of the squared sizes, halved. The root
// of a large box passes 2^31; halved first, every radius fits 32 bits.
int32_t Radius(const Box& b, bool withZ)
{
	const auto square = [](int32_t s) { return uint64_t(s) * uint64_t(s); }; // sizes are >= 0
	uint64_t sum = square(Size(b.min.x, b.max.x)) + square(Size(b.min.y, b.max.y));
	if (withZ && HasValidZ(b))
		sum += square(Size(b.min.z, b.max.z));
	return int32_t(MOR::ISqrt64(sum) / 2);
}

int l_Center(lua_State* L)
{
	LuaPushPoint(L, Center(LuaCheckBox(L, 1)));
	return 1;
}

int l_Radius(lua_State* L)
{
	lua_pushinteger(L, Radius(LuaCheckBox(L, 1), true));
	return 1;
}

int l_Radius2D(lua_State* L)
{
	lua_pushinteger(L, Radius(LuaCheckBox(L, 1), false));
	return 1;
}

int l_GetBSphere(lua_State* L)
{
	const Box& b = LuaCheckBox(L, 1);
	LuaPushPoint(L, Center(b));
	lua_pushinteger(L, Radius(b, true));
	return 2;
}

} // namespace

void RegisterLuaBox(lua_State* L)
{
	static const LuaValueTypeRow methods[] = {
		{"min", l_min},
		{"max", l_max},
		{"minx", Bound<&Point::x, false>},
		{"miny", Bound<&Point::y, false>},
		{"minz", BoundZ<false>},
		{"minxyz", BoundXYZ<false>},
		{"maxx", Bound<&Point::x, true>},
		{"maxy", Bound<&Point::y, true>},
		{"maxz", BoundZ<true>},
		{"maxxyz", BoundXYZ<true>},
		{"sizex", l_sizex},
		{"sizey", l_sizey},
		{"sizez", l_sizez},
		{"sizexyz", l_sizexyz},
		{"size", l_size},
		{"xyxy", l_xyxy},
		{"xyzxyz", l_xyzxyz},
		{"IsValidZ", l_IsValidZ},
		{"IsValid", l_IsValid},
		{"IsEmpty", l_IsEmpty},
		{"IsEmpty2D", l_IsEmpty2D},
		{"IsMinMaxEqual", l_IsMinMaxEqual},
		{"Center", l_Center},
		{"Radius", l_Radius},
		{"Radius2D", l_Radius2D},
		{"GetBSphere", l_GetBSphere},
		{"Align", l_Align},
		{"__mul", l_Mul},
		{"__div", l_Div},
		{"__add", l_Add},
		{"__sub", l_Sub},
		{"__eq", l_Eq},
		{"__tostring", l_ToString},
		{"__toluacode", l_ToLuaCode},
		{"SetInvalidZ", l_SetInvalidZ},
		{"InplaceSet", l_InplaceSet},
		{"InplaceSetSize", l_InplaceSetSize},
		{"InplaceSetDiag", l_InplaceSetDiag},
		{"InplaceClear", l_InplaceClear},
	};
	static const LuaValueTypeRow globals[] = {
		{"box", l_box},
		{"boxdiag", l_boxdiag},
		{"sizebox", l_sizebox},
		{"IsBox", l_IsBox},
		{"Offset", l_Offset},
		{"Resize", l_Resize},
		{"ScaleBox", l_ScaleBox},
		{"MoveTo", l_MoveTo},
	};
	RegisterLuaValueType(L, "VEX.Box", methods, int(std::size(methods)), globals, int(std::size(globals)),
		g_LuaBoxMetaRef);

	LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, MOR::irInside);
	lua_setfield(L, -2, "irInside");
	lua_pushinteger(L, MOR::irOutside);
	lua_setfield(L, -2, "irOutside");
	lua_pushinteger(L, MOR::irIntersect);
	lua_setfield(L, -2, "irIntersect");
	lua_pop(L, 1);
	RegisterLuaBoxGeometry(L);
}

} // namespace VEX
