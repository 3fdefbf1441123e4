// Boxes as sets of integer cells: union and intersection, the overlap
// relation, extending and growing, corner cells, point containment and the
// distances from a box to a point or to another box.
//
// As everywhere with box values, an operation whose result equals one of its
// box arguments returns that argument itself, and only the Inplace methods
// change an existing box.
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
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
using MOR::WrapSub;

// GrowBox and InplaceGrow push this as their result when an argument is bad: zero x and y bounds
// with both z bounds unset.
constexpr Box kClearedBox{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};

Box* ToBox(lua_State* L, int index) { return static_cast<Box*>(LuaTestUserData(L, index, g_LuaBoxMetaRef)); }

// Raises a Lua error for anything but a box, and luaL_argerror does not return, so the dereference
// never meets null. Callers that report and carry on use ToBox and test the pointer instead.
Box& CheckBox(lua_State* L, int index)
{
	Box* b = ToBox(L, index);
	if (!b)
		luaL_argerror(L, index, "'box' expected");
	return *b;
}



// nInvalidZ marks a missing z rather than a height, so z arithmetic has to be guarded by this
// test.
bool IsSet(int32_t z) { return z != nInvalidZ; }

int PushBox(lua_State* L, const Box& b)
{
	LuaPushBox(L, b);
	return 1;
}

// Pushes the argument already on the stack, so the script gets back the identical object and no
// new box is created.
int PushSame(lua_State* L, int index)
{
	lua_pushvalue(L, index);
	return 1;
}

int PushBool(lua_State* L, bool value)
{
	lua_pushboolean(L, value);
	return 1;
}

// The result of a two-box operation: argument 1 or 2 itself when equal.
int PushBoxOf2(lua_State* L, const Box& a, const Box& b, const Box& r)
{
	// The first argument is tested first, so two equal boxes give back argument 1.
	if (r == a)
		return PushSame(L, 1);
	if (r == b)
		return PushSame(L, 2);
	return PushBox(L, r);
}

// --- Union and intersection -------------------------------------------------------

int l_AddRects(lua_State* L)
{
	const Box& a = CheckBox(L, 1);
	const Box& b = CheckBox(L, 2);
	// Works on a copy, because a and b refer to the script's own boxes and must stay unchanged. If
	// a already covers b, r equals a and argument 1 is returned.
	Box r = a;
	r.Extend(b);
	return PushBoxOf2(L, a, b, r);
}

// Disjoint boxes give min > max: no emptiness test.
int l_IntersectRects(lua_State* L)
{
	const Box& a = CheckBox(L, 1);
	const Box& b = CheckBox(L, 2);
	Box r = a;
	r.IntersectWith(b);
	return PushBoxOf2(L, a, b, r);
}

int64_t Overlap(int32_t min1, int32_t max1, int32_t min2, int32_t max2)
{
	return std::max<int64_t>(0, int64_t(std::min(max1, max2)) - std::max(min1, min2));
}

// Returns the overlap per axis as separate integers: x and y, then z only if both boxes have one.
// An unreadable second argument is reported and yields no values at all.
int l_IntersectSize(lua_State* L)
{
	const Box a = CheckBox(L, 1);
	Box b;
	if (LuaReadBox(L, 2, b) == 0) {
		LuaReportArgError(L, "VEX::lua_IntersectSize", "LuaReadBox(L, 2, b2)", 1);
		return 0;
	}
	lua_pushinteger(L, Overlap(a.min.x, a.max.x, b.min.x, b.max.x));
	lua_pushinteger(L, Overlap(a.min.y, a.max.y, b.min.y, b.max.y));
	if (!a.HasZ() || !b.HasZ())
		return 2;
	lua_pushinteger(L, Overlap(a.min.z, a.max.z, b.min.z, b.max.z));
	return 3;
}

// --- Relation ---------------------------------------------------------------------

// b:Intersect(b2) or b:Intersect(p1, p2): irOutside, irInside or irIntersect.
template <bool Flat>
int Relation(lua_State* L, const char* qualifiedName)
{
	// The argument count, self included, picks the form: 2 means a second box, more means two
	// corner points. Too few arguments are reported and return false instead of a relation code,
	// while a wrong type raises an error.
	const int count = lua_gettop(L);
	if (count < 2) {
		LuaReportArgError(L, qualifiedName, "param_count > 1", 1);
		return PushBool(L, false);
	}
	const Box& a = CheckBox(L, 1);
	Box b;
	if (count == 2)
		b = CheckBox(L, 2);
	else
		b = {LuaCheckPoint(L, 2), LuaCheckPoint(L, 3)};
	lua_pushinteger(L, Flat ? a.Intersect2D(b) : a.Intersect(b));
	return 1;
}

int l_Intersect(lua_State* L) { return Relation<false>(L, "VEX::lua_BoxIntersect"); }
int l_Intersect2D(lua_State* L) { return Relation<true>(L, "VEX::lua_BoxIntersect2D"); }

// --- Extending --------------------------------------------------------------------

// Adds a point's cell or merges a box; other values are skipped.
void ExtendBy(lua_State* L, int index, Box& r)
{
	if (const Point* p = LuaToPoint(L, index))
		r.AddPoint(p->x, p->y, p->z);
	else if (const Box* b = ToBox(L, index))
		r.Extend(*b);
}

// The extended box, or false after a reported reading error.
bool ExtendArgs(lua_State* L, Box& r)
{
	// Starts from a copy of the box and gathers everything there, so a failed read leaves the
	// script's box untouched. A non-box first argument raises here, which lets both callers
	// dereference ToBox(L, 1) afterwards.
	r = CheckBox(L, 1);
	if (lua_type(L, 2) == LUA_TNUMBER) {
		// The number form needs x and y, hence a count of at least 3 with the box. z stays unset
		// unless a fourth argument supplies it.
		Point p{0, 0, nInvalidZ};
		LuaArgsStatus status;
		const int count = status.Begin(L, 4, 3);
		status.ok = count >= 3 && LuaReadArgsAt<2>(status, std::min(count, 4), L, p.x, p.y, p.z);
		if (!status.ok) {
			LuaReportArgs(L, "VEX::lua_BoxExtend", status);
			return false;
		}
		r.AddPoint(p.x, p.y, p.z);
		return true;
	}
	if (lua_type(L, 2) == LUA_TTABLE) {
		// Optional arguments 3 and 4 select a slice, clamped to the list: with 3 elements, 0 and
		// 99 become 1 and 3. An empty slice skips the loop and leaves the box as it was.
		lua_Integer first = 1;
		lua_Integer last = lua_Integer(lua_rawlen(L, 2));
		if (lua_type(L, 3) == LUA_TNUMBER)
			first = std::max<lua_Integer>(1, lua_tointeger(L, 3));
		if (lua_type(L, 4) == LUA_TNUMBER)
			last = std::min(last, lua_tointeger(L, 4));
		for (lua_Integer i = first; i <= last; ++i) {
			lua_rawgeti(L, 2, i);
			ExtendBy(L, -1, r);
			lua_pop(L, 1);
		}
		return true;
	}
	const int top = lua_gettop(L);
	for (int i = 2; i <= top; ++i)
		ExtendBy(L, i, r);
	return true;
}

int l_Extend(lua_State* L)
{
	// A failed read and an extension that changes nothing both end in argument 1 itself.
	Box r;
	if (!ExtendArgs(L, r) || r == *ToBox(L, 1))
		return PushSame(L, 1);
	return PushBox(L, r);
}

int l_InplaceExtend(lua_State* L)
{
	Box r;
	if (ExtendArgs(L, r))
		*ToBox(L, 1) = r;
	return PushSame(L, 1);
}

// --- Growing ----------------------------------------------------------------------

// min - d, max + d on x, y and, with dz, on each set z bound.
void GrowBy(Box& r, int32_t dx, int32_t dy, const int32_t* dz)
{
	// Bounds move outwards by wrapping arithmetic: x 10..20 with dx 3 becomes 7..23, and a
	// negative amount shrinks the box.
	r.min.x = WrapSub(r.min.x, dx), r.min.y = WrapSub(r.min.y, dy);
	r.max.x = WrapAdd(r.max.x, dx), r.max.y = WrapAdd(r.max.y, dy);
	if (!dz)
		return;
	// The z bounds are tested one by one, since adding to an unset bound would turn the marker
	// into an ordinary number.
	if (IsSet(r.min.z))
		r.min.z = WrapSub(r.min.z, *dz);
	if (IsSet(r.max.z))
		r.max.z = WrapAdd(r.max.z, *dz);
}

// The grown box, or null with the message of a bad argument.
const char* GrowArgs(lua_State* L, Box& r)
{
	const Box* b = ToBox(L, 1);
	if (!b)
		return "Expected box";
	r = *b;
	const int top = lua_gettop(L);
	if (lua_type(L, 2) == LUA_TNUMBER) {
		LuaArgsStatus status;
		if (top == 5) {
			int32_t d[4];
			LuaCheckArgs(status, L, b, d[0], d[1], d[2], d[3]);
			if (!status.ok)
				return status.Text();
			// With four numbers the values are signed offsets added to min and max alike, unlike
			// the other forms, which subtract from min. x 10..20 with -2 for min and 5 for max
			// becomes 8..25.
			r.min.x = WrapAdd(r.min.x, d[0]), r.min.y = WrapAdd(r.min.y, d[1]);
			r.max.x = WrapAdd(r.max.x, d[2]), r.max.y = WrapAdd(r.max.y, d[3]);
			return nullptr;
		}
		const int count = std::min(status.Begin(L, 4, 2), 4);
		int32_t d[3] = {};
		status.ok = LuaReadArgsAt<2>(status, count, L, d[0], d[1], d[2]);
		if (!status.ok)
			return status.message;
		// count includes the box. One number grows x and y equally, two set them separately, and z
		// changes only when a third is given.
		GrowBy(r, d[0], count >= 3 ? d[1] : d[0], count >= 4 ? &d[2] : nullptr);
		return nullptr;
	}
	if (top < 2)
		return ErrInvalidArgCount;
	if (const Point* p = LuaToPoint(L, 2)) {
		GrowBy(r, p->x, p->y, IsSet(p->z) ? &p->z : nullptr);
		return nullptr;
	}
	if (const Box* g = ToBox(L, 2)) {
		// Growing by a box subtracts its min and adds its max. A z bound unset on either side
		// comes out unset, whereas growing by a point without z keeps the box's own z.
		auto sub = [](int32_t c, int32_t d) { return IsSet(c) && IsSet(d) ? WrapSub(c, d) : nInvalidZ; };
		auto add = [](int32_t c, int32_t d) { return IsSet(c) && IsSet(d) ? WrapAdd(c, d) : nInvalidZ; };
		r.min = {WrapSub(r.min.x, g->min.x), WrapSub(r.min.y, g->min.y), sub(r.min.z, g->min.z)};
		r.max = {WrapAdd(r.max.x, g->max.x), WrapAdd(r.max.y, g->max.y), add(r.max.z, g->max.z)};
		return nullptr;
	}
	return ErrExpectedPoint;
}

int l_GrowBox(lua_State* L)
{
	Box r;
	if (const char* message = GrowArgs(L, r)) {
		LuaReportArgError(L, "VEX::lua_BoxGrow", message, 1);
		return PushBox(L, kClearedBox);
	}
	return r == *ToBox(L, 1) ? PushSame(L, 1) : PushBox(L, r);
}

int l_InplaceGrow(lua_State* L)
{
	Box r;
	// On a bad argument the script's box keeps its value and the result is a separate cleared box,
	// not argument 1.
	if (const char* message = GrowArgs(L, r)) {
		LuaReportArgError(L, "VEX::lua_BoxGrow", message, 1);
		return PushBox(L, kClearedBox);
	}
	*ToBox(L, 1) = r;
	return PushSame(L, 1);
}

// --- Corners ----------------------------------------------------------------------

// The corner cells (the last included cell on the max side), the bottom
// ring first.
int CornerPoints(lua_State* L, bool flat)
{
	const Box& b = CheckBox(L, 1);
	const bool withZ = !flat && b.HasZ();
	// Max bounds are exclusive, so the last cell is one less: x 0..10 has its corners at 0 and 9.
	// A box one cell wide yields coinciding corners.
	const int32_t x0 = b.min.x, y0 = b.min.y, x1 = WrapSub(b.max.x, 1), y1 = WrapSub(b.max.y, 1);
	const int32_t zs[2] = {withZ ? b.min.z : nInvalidZ, WrapSub(b.max.z, 1)};
	for (int ring = 0; ring < (withZ ? 2 : 1); ++ring) {
		const int32_t z = zs[ring];
		LuaPushPoint(L, {x0, y0, z});
		LuaPushPoint(L, {x1, y0, z});
		LuaPushPoint(L, {x1, y1, z});
		LuaPushPoint(L, {x0, y1, z});
	}
	// Must match the number of points pushed above, since Lua takes this many values from the top
	// of the stack as results.
	return withZ ? 8 : 4;
}

int l_ToPoints(lua_State* L) { return CornerPoints(L, false); }
int l_ToPoints2D(lua_State* L) { return CornerPoints(L, true); }

// --- Containment ------------------------------------------------------------------

template <bool Inclusive, bool Flat>
bool Contains(const Box& b, const Point& p)
{
	// Inclusive only decides whether the max bound itself counts: for 0..10, a coordinate of 10 is
	// inside with it and outside without it.
	auto in = [](int32_t c, int32_t min, int32_t max) { return min <= c && (Inclusive ? c <= max : c < max); };
	if (!in(p.x, b.min.x, b.max.x) || !in(p.y, b.min.y, b.max.y))
		return false;
	// A z missing from either the point or the box places no limit on height, so x and y alone
	// decide.
	if (Flat || !IsSet(p.z) || !b.HasZ())
		return true;
	return in(p.z, b.min.z, b.max.z);
}

// Accepts plain coordinates, a boolean followed by a list or several values, or a single point or
// object. The coordinate form raises an error for a non-box; the others report it and return
// false.
template <bool Inclusive, bool Flat>
int PointInside(lua_State* L)
{
	static const char* const name = "VEX::lua_BoxPointInside";
	const int top = lua_gettop(L);
	if (lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER) {
		const Box& b = CheckBox(L, 1);
		const Point p{LuaCheckInt32(L, 2), LuaCheckInt32(L, 3), lua_type(L, 4) == LUA_TNUMBER ? LuaCheckInt32(L, 4) : nInvalidZ};
		return PushBool(L, Contains<Inclusive, Flat>(b, p));
	}
	const Box* b = ToBox(L, 1);
	if (lua_type(L, 2) == LUA_TBOOLEAN) {
		if (!b) {
			LuaReportArgError(L, name, "Expected box", 1);
			return PushBool(L, false);
		}
		// true: whether any point is inside; false: whether all are.
		const bool any = lua_toboolean(L, 2);
		if (top < 3)
			return PushBool(L, false);
		PointOrObj p;
		if (lua_type(L, 3) == LUA_TTABLE) {
			// Reads up to the first nil, so entries after a hole are not examined. Each element is
			// popped before any return.
			for (lua_Integer i = 1;; ++i) {
				if (lua_rawgeti(L, 3, i) == LUA_TNIL) {
					lua_pop(L, 1);
					break;
				}
				const char* message = LuaReadArg(L, -1, p);
				lua_pop(L, 1);
				if (message) {
					LuaReportArgError(L, name, message, 1);
					return PushBool(L, false);
				}
				// One comparison serves both modes: "any" stops with true at the first point
				// inside, "all" stops with false at the first point outside. Running out of points
				// gives the opposite, so an empty list is false for "any" and true for "all".
				if (Contains<Inclusive, Flat>(*b, p) == any)
					return PushBool(L, any);
			}
			return PushBool(L, !any);
		}
		for (int i = 3; i <= top; ++i) {
			// Unlike the list form, an unreadable value here returns false without a report.
			if (LuaReadArg(L, i, p))
				return PushBool(L, false);
			if (Contains<Inclusive, Flat>(*b, p) == any)
				return PushBool(L, any);
		}
		return PushBool(L, !any);
	}
	PointOrObj p;
	const char* message = !b ? "Expected box" : top != 2 ? ErrInvalidArgCount : LuaReadArg(L, 2, p);
	if (message) {
		LuaReportArgError(L, name, message, 1);
		return PushBool(L, false);
	}
	return PushBool(L, Contains<Inclusive, Flat>(*b, p));
}

// --- Distances --------------------------------------------------------------------

// Squared distance from the box to the point (z only when the point and
// both z bounds are set) or to a second box.
template <bool Flat, bool Root>
int BoxDist(lua_State* L)
{
	// Finds the squared distance first and takes the integer root only at the end when Root is
	// set: gaps of 3 and 4 give 25, or 5 with Root. Errors are collected in message and end in a
	// reported 0.
	const Box* a = ToBox(L, 1);
	const char* message = a ? nullptr : "Expected box";
	uint64_t s = 0;
	if (!message && lua_gettop(L) == 2 && ToBox(L, 2)) {
		const Box& b = *ToBox(L, 2);
		s = Flat ? a->DistToBox2D2(b) : a->DistToBox2(b);
	} else if (!message) {
		Point p{0, 0, nInvalidZ};
		LuaArgsStatus status;
		if (lua_type(L, 2) == LUA_TNUMBER) {
			const int count = status.Begin(L, 4, 3);
			status.ok = count >= 3 && LuaReadArgsAt<2>(status, std::min(count, 4), L, p.x, p.y, p.z);
		} else {
			PointOrObj q;
			LuaCheckArgs(status, L, a, q);
			p = q;
		}
		if (!status.ok)
			message = status.Text();
		else
			s = Flat ? a->Dist2D2(p) : [&] {
				// Each product is formed in 64 bits and can reach 2^62. Three of them may exceed
				// int64 but fit in uint64, so the sum is unsigned.
				const Point g = a->DistVector(p);
				return uint64_t(int64_t(g.x) * g.x) + uint64_t(int64_t(g.y) * g.y) +
					(IsSet(g.z) ? uint64_t(int64_t(g.z) * g.z) : 0);
			}();
	}
	if (message) {
		LuaReportArgError(L, "VEX::lua_BoxDist", message, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, lua_Integer(Root ? MOR::ISqrt64(s) : s));
	return 1;
}

} // namespace

void RegisterLuaBoxGeometry(lua_State* L)
{
	// A colon call passes the box as argument 1, so the same functions serve as methods and as
	// globals: b:grow(5) and GrowBox(b, 5) run identical code.
	static const LuaValueTypeRow methods[] = {
		{"Intersect", l_Intersect},
		{"Intersect2D", l_Intersect2D},
		{"InplaceExtend", l_InplaceExtend},
		{"grow", l_GrowBox},
		{"InplaceGrow", l_InplaceGrow},
		{"ToPoints", l_ToPoints},
		{"ToPoints2D", l_ToPoints2D},
		{"PointInside", PointInside<false, false>},
		{"PointInsideInclusive", PointInside<true, false>},
		{"Point2DInside", PointInside<false, true>},
		{"Point2DInsideInclusive", PointInside<true, true>},
		{"Dist", BoxDist<false, true>},
		{"Dist2D", BoxDist<true, true>},
		{"Dist2", BoxDist<false, false>},
		{"Dist2D2", BoxDist<true, false>},
	};
	static const LuaValueTypeRow globals[] = {
		{"AddRects", l_AddRects},
		{"IntersectRects", l_IntersectRects},
		{"IntersectSize", l_IntersectSize},
		{"Extend", l_Extend},
		{"GrowBox", l_GrowBox},
	};
	RegisterLuaValueType(L, "VEX.Box", methods, int(std::size(methods)), globals, int(std::size(globals)),
		g_LuaBoxMetaRef);
}

} // namespace VEX
