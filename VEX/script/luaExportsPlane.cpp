// The engine's geometry script functions on the map plane: lines, segments
// and rays, convex hulls and offset polygons, circles, segment-to-point
// distances, polygon centres, bounds and transforms, and polygon
// intersections. Integer world coordinates, x and y unless stated; the
// arithmetic widths are part of the results, so every 32-bit step wraps on
// purpose and every float-to-integer step is checked.
#include "MOR/math/crGeometry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crSpline.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <algorithm>

namespace VEX {

using MOR::Point;
using MOR::WrapAdd;
using MOR::WrapMul;
using MOR::WrapMul64;
using MOR::WrapSub;

const char* const ErrExpectedPointList = "Expected vector<MOR::Point>";

// Follows the readers' convention: null means success, anything else is the text to report.
const char* LuaReadArg(lua_State* L, int index, LuaPointList& out)
{
	return LuaReadPointArray(L, index, out.points) ? nullptr : ErrExpectedPointList;
}

// An entry that is not a table fails the whole list and leaves out empty. A table that is not a
// live object is skipped, so three entries with one dead object give two positions and still
// succeed.
bool LuaReadObjectPositions(lua_State* L, int index, std::vector<Point>& out)
{
	out.clear();
	if (lua_type(L, index) != LUA_TTABLE)
		return false;
	const lua_Integer n = lua_Integer(lua_rawlen(L, index));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, index, i);
		if (lua_type(L, -1) != LUA_TTABLE) {
			// Each path out of the loop body pops the entry it fetched; a missed pop would grow
			// the Lua stack with every element.
			lua_pop(L, 1);
			out.clear();
			return false;
		}
		if (GameObject* object = LuaToLiveGameObject(LuaToCObject(L, -1)))
			out.push_back(GetGameObjectModel().GetVisualPos(object));
		lua_pop(L, 1);
	}
	return true;
}

// This helper and the two below report the error, push one value and return 1, so a script
// function can return their result directly. They differ in the value: false, a given integer or
// nil.
int LuaFailFalse(lua_State* L, const char* qualifiedName, const char* text)
{
	LuaReportArgError(L, qualifiedName, text, 1);
	lua_pushboolean(L, 0);
	return 1;
}

int LuaFailInt(lua_State* L, const char* qualifiedName, const char* text, lua_Integer value)
{
	LuaReportArgError(L, qualifiedName, text, 1);
	lua_pushinteger(L, value);
	return 1;
}

int LuaFailNil(lua_State* L, const char* qualifiedName, const char* text)
{
	LuaReportArgError(L, qualifiedName, text, 1);
	lua_pushnil(L);
	return 1;
}

namespace {

constexpr char kErrRadius[] = "radius >= 0";
constexpr char kErrCenter[] = "center.IsValid()";
constexpr char kErrNoHullPoints[] = "no points for convex hull";
constexpr char kErrOffsetHull[] = "Offset convex hull failed";
constexpr char kErrNotPolygon[] = "not a polygon";
constexpr char kErrNotConvex[] = "not a convex polygon";
constexpr char kErrOrientationPoints[] = "pts.size() > 2";
constexpr char kErrPolyEmpty1[] = "pts1.size() > 0";
constexpr char kErrPolyEmpty2[] = "pts2.size() > 0";
constexpr char kErrWidth[] = "width > 0";
constexpr char kErrDenominator[] = "ad != 0 && bd != 0 && cd != 0 && dd != 0";
constexpr char kDistSegmentToPtName[] = "VEX::l_DistSegmentToPt";
// Marks a coordinate as unset; DistSegmentToPt refuses to measure with it.
constexpr int32_t kInvalidCoord = INT32_MIN;

// The module's scratch lists of the polygon intersections: cleared by each
// call, their storage kept. Script thread only.
std::vector<Point> s_pts1, s_pts2;

// Both ends count as inside and may come in either order. Applied to x and y of a point already
// known to lie on a line, the test tells whether it lies on the segment between a and b.
bool PlaneWithin(int32_t v, int32_t a, int32_t b) { return std::min(a, b) <= v && v <= std::max(a, b); }
bool PlaneWithinXY(const Point& x, const Point& a, const Point& b) { return PlaneWithin(x.x, a.x, b.x) && PlaneWithin(x.y, a.y, b.y); }

// Keeps the low 32 bits of each coordinate, so results beyond the range wrap, and marks z as
// missing.
Point FlatPoint(int64_t x, int64_t y) { return {int32_t(x), int32_t(y), MOR::nInvalidZ}; }

// The crossing of the lines a-b and c-d, rounded; false for a zero
// determinant.
bool CrossLines(const Point& a, const Point& b, const Point& c, const Point& d, Point& x)
{
	x.z = MOR::nInvalidZ;
	return MOR::IntersectLineWithLine2D(a, b, c, d, x);
}

// The two crossings of the whole line p1-p2 with the circle: differences and
// the discriminant in doubles, its root rounded to single precision, each
// coordinate truncated before the centre is added. A tangent line misses.
bool CrossLineCircle(const Point& p1, const Point& p2, const Point& c, int32_t r, Point& out1, Point& out2)
{
	const int64_t r2 = int64_t(r) * r;
	// Two equal points give no direction. The point itself is the crossing, provided it lies
	// exactly on the circle: (3, 4) does for radius 5 around the origin, since 9 + 16 is 25.
	if (p1.x == p2.x && p1.y == p2.y) {
		const int64_t dx = int64_t(p1.x) - c.x, dy = int64_t(p1.y) - c.y;
		if (uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy) != uint64_t(r2))
			return false;
		out1 = out2 = FlatPoint(p1.x, p1.y);
		return true;
	}
	const double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y, cx = c.x, cy = c.y;
	const double dx = x2 - x1, dy = y2 - y1;
	// D is the cross product of the two points taken relative to the centre. The discriminant is
	// positive exactly when the line passes nearer to the centre than r, apart from rounding.
	const double D = (x1 - cx) * (y2 - cy) - (x2 - cx) * (y1 - cy);
	const double dr2 = dx * dx + dy * dy;
	const double disc = double(r2) * dr2 - D * D;
	// Written as a negation so that a NaN is refused as well.
	if (!(disc > 0))
		return false;
	double s = float(std::sqrt(disc));
	// The root takes the sign of dy, which makes out1 the crossing with the greater y. For a level
	// line dy is 0 and the root is negated: from (-10, 0) to (10, 0) with radius 5 around the
	// origin, s is -100 and out1 is (-5, 0), out2 (5, 0).
	if (!(dy > 0))
		s = -s;
	out1 = FlatPoint(WrapAdd(GeoTrunc((D * dy + s * dx) / dr2), c.x), WrapAdd(GeoTrunc((s * dy - D * dx) / dr2), c.y));
	out2 = FlatPoint(WrapAdd(GeoTrunc((D * dy - s * dx) / dr2), c.x), WrapAdd(GeoTrunc((-D * dx - s * dy) / dr2), c.y));
	return true;
}

// (b - a) x (c - b) with 32-bit differences and a 64-bit product.
int64_t PlaneTurn(const Point& a, const Point& b, const Point& c)
{
	// Positive for a left turn when y points up: (0, 0), (10, 0), (10, 10) gives 100. The
	// subtraction is unsigned so that it wraps instead of overflowing.
	return int64_t(uint64_t(WrapMul64(WrapSub(b.x, a.x), WrapSub(c.y, b.y))) -
		uint64_t(WrapMul64(WrapSub(b.y, a.y), WrapSub(c.x, b.x))));
}

// The polygon grown (r > 0) or shrunk by r along each edge's outward normal,
// as the intersection of the shifted edges' half-planes with the bounding
// box grown by r. False when nothing is left.
bool OffsetPolygon(const std::vector<Point>& poly, int32_t r, std::vector<Point>& out)
{
	out.clear();
	const MOR::Box box = MOR::Poly2DBoundingBox(poly.data(), int(poly.size()));
	// A negative r pulls the box inwards. When it turns inside out nothing can be left: a box from
	// 0 to 100 with r = -60 runs from 60 to 40 and is refused.
	const int64_t minX = int64_t(box.min.x) - r, minY = int64_t(box.min.y) - r;
	const int64_t maxX = int64_t(box.max.x) + r, maxY = int64_t(box.max.y) + r;
	if (minX > maxX || minY > maxY)
		return false;
	// The result starts as the whole box, and each edge of the polygon then cuts a piece off. The
	// corner order shows the winding for which the shifts below point outwards.
	std::vector<Point> q = {FlatPoint(minX, minY), FlatPoint(minX, maxY), FlatPoint(maxX, maxY), FlatPoint(maxX, minY)};
	const int64_t r2 = WrapMul(r, r);
	for (size_t i = 0, n = poly.size(); i < n; ++i) {
		const Point& from = poly[(i + n - 1) % n];
		const Point& to = poly[i];
		// A repeated point makes an edge of length 0, which has no normal and would divide by zero
		// in the shift.
		if (from.x == to.x && from.y == to.y)
			continue;
		const int64_t dx = WrapSub(to.x, from.x), e = WrapSub(from.y, to.y);
		// In 128 bits: at the ends of the range the 64-bit terms overflow.
		const __int128 len2 = __int128(dx) * dx + __int128(e) * e;
		// Gives the size of one component of the normal scaled to r; the sign is set below. For
		// the edge (0, 0) to (30, 40) and r = 10 the quotients are 64 and 36, so the sizes are 8
		// and 6, again a vector of length 10.
		auto shift = [&](int64_t k) {
			const __int128 q = (__int128(r2) * (k * k) + len2 / 2) / len2;
			return int32_t(MOR::ISqrt(uint32_t(q)));
		};
		int32_t ox = shift(e), oy = shift(dx);
		// Squaring lost the signs. They are put back so that the shift points along r * (e, dx),
		// to the left of the edge for a positive r when y points up. A polygon wound the other way
		// round would be shifted inwards.
		if ((r < 0 && e > 0) || (r > 0 && e < 0))
			ox = -ox;
		if ((r < 0 && dx > 0) || (r > 0 && dx < 0))
			oy = -oy;
		const Point a{WrapAdd(from.x, ox), WrapAdd(from.y, oy), MOR::nInvalidZ};
		const Point b{WrapAdd(to.x, ox), WrapAdd(to.y, oy), MOR::nInvalidZ};
		MOR::ClipPolyByLine2D(a, b, q.data(), int(q.size()), out);
		if (out.empty())
			return false;
		// The clipped polygon becomes the input of the next cut, so q holds the current result
		// after every round and is handed to out at the end.
		q.swap(out);
	}
	out.swap(q);
	return true;
}

// Reads the four points of a segment call; `fail` pushes the failure result.
bool ReadFourPoints(lua_State* L, const char* name, Point (&p)[4])
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, p[0], p[1], p[2], p[3]);
	if (!status.ok)
		LuaReportArgs(L, name, status);
	// The failure is reported but nothing is pushed: each caller adds its own failure value, false
	// for the crossings and 0 for the segment distances.
	return status.ok;
}

bool ReadThreePoints(lua_State* L, const char* name, Point (&p)[3])
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, p[0], p[1], p[2]);
	if (!status.ok)
		LuaReportArgs(L, name, status);
	return status.ok;
}

// The eight-number form (a number first) or the four-point form.
bool ReadSegmentPair(lua_State* L, const char* name, Point (&p)[4], bool& numbers)
{
	// Set before anything can fail, because the callers use it to choose the form of their
	// results. A call that begins with a number gets its crossing back as numbers.
	numbers = lua_type(L, 1) == LUA_TNUMBER;
	if (!numbers)
		return ReadFourPoints(L, name, p);
	LuaArgsStatus status;
	for (Point& q : p)
		q.z = MOR::nInvalidZ;
	LuaCheckArgs(status, L, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
	if (!status.ok)
		LuaReportArgs(L, name, status);
	return status.ok;
}

int PushCrossing(lua_State* L, bool numbers, bool hit, const Point& x)
{
	// A miss puts false in front and still returns the coordinates after it, so scripts have to
	// test the first result. The number form gives x, y or false, x, y; the point form gives a
	// point or false and a point.
	int n = 0;
	if (!hit) {
		lua_pushboolean(L, 0);
		++n;
	}
	if (numbers) {
		lua_pushinteger(L, x.x);
		lua_pushinteger(L, x.y);
		return n + 2;
	}
	LuaPushPoint(L, FlatPoint(x.x, x.y));
	return n + 1;
}

// The foot of p on the line a-b (b itself for a = b).
Point PlaneFoot(const Point& a, const Point& b, const Point& p)
{
	const int64_t dx = WrapSub(b.x, a.x), dy = WrapSub(b.y, a.y);
	const __int128 dot = __int128(WrapSub(p.x, a.x)) * dx + __int128(WrapSub(p.y, a.y)) * dy;
	const __int128 len2 = __int128(dx) * dx + __int128(dy) * dy;
	if (len2 == 0)
		return b;
	// The product is taken before the division, since dot / len2 alone would be 0 for a foot
	// between a and b. For a (0, 0), b (10, 0), p (7, 5): dot is 70, len2 is 100 and x is 10 * 70
	// / 100 = 7. The foot is not held between a and b.
	return FlatPoint(int64_t(uint64_t(a.x) + uint64_t(int64_t(dx * dot / len2))),
		int64_t(uint64_t(a.y) + uint64_t(int64_t(dy * dot / len2))));
}

uint64_t PlaneDist2(const Point& a, const Point& b)
{
	// A difference can need 33 bits with its sign, and its square can pass the signed 64-bit
	// range, so the products are unsigned.
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return uint64_t(dx) * uint64_t(dx) + uint64_t(dy) * uint64_t(dy);
}

// A polygon argument of the exact-one-argument functions; false after the
// report (nil) or the "not a polygon" error (no value).
bool ReadPlanePolygon(lua_State* L, const char* name, std::vector<Point>& poly, int& results)
{
	LuaArgsStatus status;
	LuaPointList list;
	LuaCheckArgs(status, L, list);
	// results is set on failure and left untouched on success, so a caller may read it just after
	// a false answer. An empty list is a different failure from an unreadable one and returns no
	// value.
	if (!status.ok) {
		results = LuaFailNil(L, name, status.Text());
		return false;
	}
	if (list.points.empty()) {
		LuaReportError(L, kErrNotPolygon, 1);
		results = 0;
		return false;
	}
	poly.swap(list.points);
	return true;
}

// The point lists of ConvexHull2D and IsPointInsidePoly2D: point values, or
// failing that the positions of game objects.
bool ReadPointsOrObjects(lua_State* L, int index, std::vector<Point>& out)
{
	// The second reader clears the list before it starts, so nothing from a failed first attempt
	// remains, and the list is empty when both fail.
	return LuaReadPointArray(L, index, out) || LuaReadObjectPositions(L, index, out);
}

// The Flat kinds leave z out, the Space kinds use it when every point has one; the 2 stands for
// the squared distance.
enum class EDistKind { Flat2, Flat, Space2, Space };

// The four segment-to-point distances; see l_DistSegmentToPt2D2.
int DistSegmentToPt(lua_State* L, EDistKind kind)
{
	LuaArgsStatus status;
	Point a, b;
	PointOrObj pa, pb, pp;
	bool relative = false;
	// The longest form is tried first. Each form takes its own counts, 7 or 8, 5 or 6, 3 or 4, so
	// none can take another's call. relative is cleared before every new attempt because a failed
	// one may already have set it.
	if (LuaReadArgRange<1>(L, status, 8, 7, a.x, a.y, a.z, b.x, b.y, b.z, pp, relative)) {
	} else if (relative = false, LuaReadArgRange<1>(L, status, 6, 5, pa, b.x, b.y, b.z, pp, relative)) {
		a = pa;
	} else if (relative = false, LuaReadArgRange<1>(L, status, 4, 3, pa, pb, pp, relative)) {
		a = pa, b = pb;
	} else {
		return LuaFailInt(L, kDistSegmentToPtName, status.Text(), 0);
	}
	Point p = pp;
	// An unset coordinate gives the largest 32-bit distance as the single result, with no closest
	// point. The test has to come before the relative step, where adding a to b could turn the
	// marker into an ordinary number.
	for (const Point* q : {&a, &b, &p})
		if (q->x == kInvalidCoord || q->y == kInvalidCoord || q->z == kInvalidCoord) {
			lua_pushinteger(L, INT32_MAX);
			return 1;
		}
	const bool space = kind == EDistKind::Space2 || kind == EDistKind::Space;
	// In the relative form b is an offset: a (100, 100) with b (50, 0) ends at (150, 100). The z
	// is added only when both are valid, or the missing-z marker would be shifted into a height.
	if (relative) {
		b.x = WrapAdd(b.x, a.x), b.y = WrapAdd(b.y, a.y);
		if (space && a.IsValidZ() && b.IsValidZ())
			b.z = WrapAdd(b.z, a.z);
	}
	// A single point without z makes the whole measurement flat. All three heights are then set to
	// 0, so they add nothing to the distance.
	const bool withZ = space && a.IsValidZ() && b.IsValidZ() && p.IsValidZ();
	if (!withZ)
		a.z = b.z = p.z = 0;
	MOR::Pointf c;
	// The squared distance is a float. Above 16777216 a float cannot hold every whole number, so
	// large results are rounded.
	const float d2 = MOR::SegmentPointDist2(MOR::ToPointf(p), MOR::ToPointf(a), MOR::ToPointf(b), &c);
	uint64_t d = GeoTruncU64(d2);
	// The root is taken from the squared distance after it was cut to a whole number: 99.9 becomes
	// 99 and then 9.
	if (kind == EDistKind::Flat || kind == EDistKind::Space)
		d = MOR::ISqrt64(d);
	lua_pushinteger(L, lua_Integer(d));
	lua_pushinteger(L, GeoTrunc(c.x));
	lua_pushinteger(L, GeoTrunc(c.y));
	lua_pushinteger(L, withZ ? GeoTrunc(c.z) : MOR::nInvalidZ);
	return 4;
}

// Reads a polygon, a valid centre and a radius of at least 0.
bool ReadPolyCircle(lua_State* L, const char* name, Point& center, int32_t& radius)
{
	LuaArgsStatus status;
	LuaPointList list;
	LuaCheckArgs(status, L, list, center, radius);
	// The read status comes first, since the list, centre and radius mean nothing until the
	// arguments have been read. The first failing test supplies the text.
	const char* error = !status.ok ? status.Text()
		: list.points.empty()      ? kErrPolyEmpty1
		: radius < 0               ? kErrRadius
		: !center.IsValid()        ? kErrCenter
								   : nullptr;
	if (error) {
		LuaFailFalse(L, name, error);
		return false;
	}
	// The polygon is left in s_pts1 and not returned; on failure false is already pushed, so the
	// caller returns 1.
	s_pts1.swap(list.points);
	return true;
}

// A line or segment against a circle: the arguments, the refusals, the
// crossings. False after the failure result is pushed.
bool ReadLineCircle(lua_State* L, const char* name, Point (&p)[3], int32_t& radius)
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, p[0], p[1], p[2], radius);
	// p[2] is the centre; the other two points are the line and are not tested for validity.
	const char* error = !status.ok ? status.Text() : radius < 0 ? kErrRadius : !p[2].IsValid() ? kErrCenter : nullptr;
	if (error)
		LuaFailFalse(L, name, error);
	return !error;
}

int PushOneOrTwo(lua_State* L, const Point& p1, const Point& p2)
{
	LuaPushPoint(L, p1);
	// Two crossings that meet in one point are returned once. l_IntersectSegmentWithCircle2D
	// relies on this to return a single crossing.
	if (p1 == p2)
		return 1;
	LuaPushPoint(L, p2);
	return 2;
}

} // namespace

// --- Lines, segments and rays -----------------------------------------------------------------

int l_IntersectLineWithLine2D(lua_State* L)
{
	Point p[4];
	if (!ReadFourPoints(L, "VEX::l_IntersectLineWithLine2D", p)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	Point x;
	if (!CrossLines(p[0], p[1], p[2], p[3], x)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	LuaPushPoint(L, x);
	return 1;
}

int l_IntersectSegmentWithSegment2D(lua_State* L)
{
	Point p[4];
	bool numbers;
	if (!ReadSegmentPair(L, "VEX::l_IntersectSegmentWithSegment2D", p, numbers)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// The coordinates are pushed even after a miss, so x needs a defined value in case the lines
	// are parallel.
	Point x{0, 0, MOR::nInvalidZ};
	// The lines are crossed first and the point is then tested against both segments. (0, 0)-(10,
	// 0) and (20, -5)-(20, 5) cross at (20, 0), outside the first, so the number form answers
	// false, 20, 0.
	const bool hit = CrossLines(p[0], p[1], p[2], p[3], x) && PlaneWithinXY(x, p[0], p[1]) && PlaneWithinXY(x, p[2], p[3]);
	return PushCrossing(L, numbers, hit, x);
}

int l_IntersectRayWithSegment2D(lua_State* L)
{
	Point p[4];
	bool numbers;
	if (!ReadSegmentPair(L, "VEX::l_IntersectRayWithSegment2D", p, numbers)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	const Point &o = p[0], &v = p[1], &c = p[2], &e = p[3];
	// The second point is the ray's direction, not its end, so a second point on the line is made
	// by adding it to the origin.
	const Point ahead{WrapAdd(o.x, v.x), WrapAdd(o.y, v.y), MOR::nInvalidZ};
	Point x;
	// Parallel lines answer false alone. A crossing that misses the segment goes through
	// PushCrossing and brings its coordinates along.
	if (!CrossLines(o, ahead, c, e, x)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// A zero v gives parallel lines above, so the divisor is not 0 here.
	const int64_t num =
		int64_t(uint64_t(WrapMul64(WrapSub(x.x, o.x), v.x)) + uint64_t(WrapMul64(WrapSub(x.y, o.y), v.y)));
	const int64_t len2 = int64_t(v.x) * v.x + int64_t(v.y) * v.y;
	const bool hit = num / len2 >= 0 && PlaneWithinXY(x, c, e);
	return PushCrossing(L, numbers, hit, x);
}

int l_ProjectPointOnLine2D(lua_State* L)
{
	Point p[3];
	if (!ReadThreePoints(L, "VEX::l_ProjectPointOnLine2D", p)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	LuaPushPoint(L, PlaneFoot(p[0], p[1], p[2]));
	return 1;
}

int l_DistPtToLine2D(lua_State* L)
{
	Point p[3];
	if (!ReadThreePoints(L, "VEX::l_DistPtToLine2D", p)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	const Point f = PlaneFoot(p[0], p[1], p[2]);
	// Measures to the whole-number foot on the endless line, so the result contains the foot's
	// rounding. For the line (0, 0)-(10, 0) and the point (13, 4) the foot is (13, 0) and the
	// distance 4.
	lua_pushinteger(L, int32_t(MOR::ISqrt64(PlaneDist2(p[2], f))));
	return 1;
}

int l_DistPtToSegment2D(lua_State* L)
{
	Point p[3];
	if (!ReadThreePoints(L, "VEX::l_DistPtToSegment2D", p)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	lua_pushinteger(L, int32_t(MOR::ISqrt64(uint64_t(MOR::SegmentPointDist2D2(p[0], p[1], p[2])))));
	return 1;
}

int l_DistSegmentToSegment2D(lua_State* L)
{
	Point p[4];
	if (!ReadFourPoints(L, "VEX::l_DistSegmentToSegment2D", p)) {
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, MOR::SegmentSegmentDist2D(p[0], p[1], p[2], p[3]));
	return 1;
}

int l_DistSegmentToSegment2(lua_State* L)
{
	Point p[4];
	if (!ReadFourPoints(L, "VEX::l_DistSegmentToSegment2", p)) {
		lua_pushinteger(L, 0);
		return 1;
	}
	using MOR::ToPointf;
	// Measured with z in single precision, and the squared distance is returned with its fraction
	// cut off.
	const float d2 = MOR::SegmentSegmentDist2(ToPointf(p[0]), ToPointf(p[1]), ToPointf(p[2]), ToPointf(p[3]));
	lua_pushinteger(L, lua_Integer(GeoTruncU64(d2)));
	return 1;
}

int l_IsBehind2D(lua_State* L)
{
	Point q[3];
	if (!ReadThreePoints(L, "VEX::l_IsBehind2D", q)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	const Point &p = q[0], &v = q[1], &t = q[2];
	// Tests whether the dot product of t - p with v is negative. For p (0, 0), v (0, 10), t (5,
	// -3) the terms are 0 and -30, and 0 < 30 makes t behind; a point level with p is not. The
	// products wrap at 32 bits, so wider types would change the answer for distant points.
	const int32_t along = WrapMul(WrapSub(t.x, p.x), v.x);
	const int32_t across = WrapMul(WrapSub(t.y, p.y), v.y);
	lua_pushboolean(L, along < WrapSub(0, across));
	return 1;
}

int l_BoundSegmentInBox(lua_State* L)
{
	LuaArgsStatus status;
	Point a, b;
	MOR::Box box;
	LuaCheckArgs(status, L, a, b, box);
	if (!status.ok)
		return LuaFailFalse(L, "VEX::l_BoundSegmentInBox", status.Text());
	// The test uses x and y alone and leaves the max edges out. With both ends inside or both
	// outside, the segment is returned as it came.
	auto inside = [&box](const Point& p) {
		return box.min.x <= p.x && p.x < box.max.x && box.min.y <= p.y && p.y < box.max.y;
	};
	const bool aIn = inside(a), bIn = inside(b);
	if (aIn == bIn) {
		LuaPushPoint(L, a);
		LuaPushPoint(L, b);
		return 2;
	}
	// From here s is the end inside and e the one outside. The results are the cut point and then
	// s, whichever of a and b that was.
	const Point& s = aIn ? a : b;
	const Point& e = aIn ? b : a;
	// t in 1024ths of the way from s to e, cut at each box face e lies beyond.
	int32_t t = 1024;
	int32_t Point::*const axes[3] = {&Point::x, &Point::y, &Point::z};
	for (int k = 0; k < 3; ++k) {
		const int32_t sv = s.*axes[k], ev = e.*axes[k];
		// An axis without movement cannot leave the box and would divide by zero.
		if (sv == ev)
			continue;
		const int32_t lo = box.min.*axes[k], hi = box.max.*axes[k];
		const int32_t span = WrapSub(ev, sv);
		// The smallest cut of all axes wins. From 100 to 300 with a face at 200, t is 100 * 1024 /
		// 200 = 512, and the point below is 100 + 200 * 512 / 1024 = 200. An end exactly on the
		// max face is not cut here.
		if (ev > hi)
			t = std::min(t, int32_t(int64_t(WrapMul(WrapSub(hi, sv), 1024)) / span));
		else if (ev < lo)
			t = std::min(t, int32_t(int64_t(WrapMul(WrapSub(lo, sv), 1024)) / span));
	}
	Point n;
	for (int k = 0; k < 3; ++k)
		n.*axes[k] = WrapAdd(s.*axes[k], int32_t(int64_t(WrapMul(WrapSub(e.*axes[k], s.*axes[k]), t)) / 1024));
	// A z worked out from a missing height means nothing, so it is replaced by the marker.
	if (!s.IsValidZ() || !e.IsValidZ())
		n.z = MOR::nInvalidZ;
	LuaPushPoint(L, n);
	LuaPushPoint(L, s);
	return 2;
}

int l_CompDistances(lua_State* L)
{
	LuaArgsStatus status;
	Point p, a, b;
	int64_t k = 0;
	LuaCheckArgs(status, L, p, a, b, k);
	if (!status.ok) {
		LuaReportError(L, status.Text(), 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	// k multiplies a squared distance, so k = 4 asks whether p is nearer to a than twice the
	// distance from a to b: distances of 15 and 10 compare 225 with 400 and answer true. Equality
	// answers false.
	lua_pushboolean(L, PlaneDist2(p, a) < PlaneDist2(a, b) * uint64_t(k));
	return 1;
}

// --- Hulls, offsets and orientation -----------------------------------------------------------

int l_ConvexHull2D(lua_State* L)
{
	std::vector<Point> points, hull;
	// The answer of the reader is not needed: an unreadable argument leaves the list empty, and
	// the next test catches both cases.
	ReadPointsOrObjects(L, 1, points);
	if (points.empty()) {
		LuaReportError(L, kErrNoHullPoints, 1);
		lua_newtable(L);
		return 1;
	}
	MOR::ConvexHull2D(points.data(), int(points.size()), hull);
	lua_Integer offset = 0;
	// An offset of 0 or less, or one that is not a number, gives the plain hull.
	if (lua_type(L, 2) == LUA_TNUMBER && LuaToIntegerIfNumber(L, 2, offset) && int32_t(offset) > 0) {
		std::vector<Point> grown;
		// A hull of one point has no edge to shift. When the offset fails the error is reported
		// and the script still receives the plain hull.
		if (hull.size() > 1 && OffsetPolygon(hull, int32_t(offset), grown)) {
			LuaPushPoints(L, grown);
			return 1;
		}
		LuaReportError(L, kErrOffsetHull, 1);
	}
	LuaPushPoints(L, hull);
	return 1;
}

int l_OffsetConvexPoly2D(lua_State* L)
{
	LuaArgsStatus status;
	LuaPointList poly;
	int32_t offset = 0;
	LuaCheckArgs(status, L, poly, offset);
	if (!status.ok)
		return LuaFailNil(L, "VEX::l_OffsetConvexPoly2D", status.Text());
	if (poly.points.empty()) {
		LuaReportError(L, kErrNotPolygon, 1);
		return 0;
	}
	std::vector<Point> out;
	// A negative offset shrinks the polygon, and one that shrinks it to nothing gets the same
	// error as a polygon of fewer than two points.
	if (poly.points.size() < 2 || !OffsetPolygon(poly.points, offset, out)) {
		LuaReportError(L, kErrNotConvex, 1);
		return 0;
	}
	LuaPushPoints(L, out);
	return 1;
}

int l_GetPolyOrientation2D(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetPolyOrientation2D";
	LuaArgsStatus status;
	LuaPointList poly;
	LuaCheckArgs(status, L, poly);
	if (!status.ok)
		return LuaFailInt(L, kName, status.Text(), 0);
	const std::vector<Point>& p = poly.points;
	const size_t n = p.size();
	if (n <= 2)
		return LuaFailInt(L, kName, kErrOrientationPoints, 0);
	// Adds up the turns at all corners, with the first and last points as neighbours. The square
	// (0, 0), (10, 0), (10, 10), (0, 10) gives 4 * 100 and answers 1; the reverse order answers
	// -1. Points on one straight line add up to 0.
	uint64_t sum = 0;
	for (size_t i = 0; i < n; ++i)
		sum += uint64_t(PlaneTurn(p[(i + n - 1) % n], p[i], p[(i + 1) % n]));
	const int64_t s = int64_t(sum);
	lua_pushinteger(L, s > 0 ? 1 : s < 0 ? -1 : 0);
	return 1;
}

int l_IsPointInsidePoly2D(lua_State* L)
{
	Point p;
	if (const Point* value = LuaToPoint(L, 1)) {
		p = *value;
	} else if (GameObject* object = lua_type(L, 1) == LUA_TTABLE ? LuaToLiveGameObject(LuaToCObject(L, 1)) : nullptr) {
		p = GetGameObjectModel().GetVisualPos(object);
	} else {
		LuaReportError(L, ErrExpectedLuaGameObject, 1);
		lua_pushboolean(L, 0);
		return 1;
	}
	std::vector<Point> poly;
	// A second argument that cannot be read answers false without a report; ok is tested first, so
	// the polygon test does not run then.
	const bool ok = ReadPointsOrObjects(L, 2, poly);
	lua_pushboolean(L, ok && MOR::PointInPoly2D(p, poly.data(), int(poly.size())));
	return 1;
}

// --- Circles ------------------------------------------------------------------------------

int l_IntersectLineWithCircle2D(lua_State* L)
{
	Point p[3];
	int32_t radius = 0;
	if (!ReadLineCircle(L, "VEX::l_IntersectLineWithCircle2D", p, radius))
		return 1;
	Point p1, p2;
	if (!CrossLineCircle(p[0], p[1], p[2], radius, p1, p2)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	return PushOneOrTwo(L, p1, p2);
}

int l_IntersectSegmentWithCircle2D(lua_State* L)
{
	Point p[3];
	int32_t radius = 0;
	if (!ReadLineCircle(L, "VEX::l_IntersectSegmentWithCircle2D", p, radius))
		return 1;
	Point p1, p2;
	if (!CrossLineCircle(p[0], p[1], p[2], radius, p1, p2)) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// The crossings belong to the whole line, so each is tested against the segment. A segment
	// lying wholly inside the circle contains neither and answers false.
	const bool in1 = PlaneWithinXY(p1, p[0], p[1]), in2 = PlaneWithinXY(p2, p[0], p[1]);
	if (!in1 && !in2) {
		lua_pushboolean(L, 0);
		return 1;
	}
	// The crossing outside is replaced by the one inside, and PushOneOrTwo then returns one point.
	// From (0, 0) to (10, 0) with radius 5 around the origin, (-5, 0) drops out and (5, 0) is
	// left.
	if (!in1)
		p1 = p2;
	else if (!in2)
		p2 = p1;
	return PushOneOrTwo(L, p1, p2);
}

int l_IntersectCircleWithCircle2D(lua_State* L)
{
	LuaArgsStatus status;
	Point c1, c2;
	int32_t r1 = 0, r2 = 0;
	if (lua_type(L, 1) == LUA_TNUMBER)
		LuaCheckArgs(status, L, c1.x, c1.y, r1, c2.x, c2.y, r2);
	else
		LuaCheckArgs(status, L, c1, r1, c2, r2);
	if (!status.ok)
		return LuaFailFalse(L, "VEX::l_IntersectCircleWithCircle2D", status.Text());
	// 64-bit sums that wrap rather than overflow at the ends of the range.
	auto add = [](int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); };
	const int64_t dx = WrapSub(c2.x, c1.x), dy = WrapSub(c2.y, c1.y);
	const int64_t d2 = add(dx * dx, dy * dy);
	const int64_t r1s = int64_t(r1) * r1, r2s = int64_t(r2) * r2, rr = WrapMul64(2 * int64_t(r1), r2);
	// With radii of 0 or more, k between -rr and rr means that the distance lies between the
	// difference and the sum of the radii. For radii 5 and 5 and a distance of 8, k is -14 and rr
	// is 50; a distance of 11 gives -71 and no result.
	const int64_t k = add(add(r1s, r2s), -d2);
	// Identical circles (d = 0) have no chord direction: no result either.
	if (k < int64_t(0 - uint64_t(rr)) || k > rr || d2 == 0)
		return 0;
	const int64_t d = int64_t(MOR::ISqrt64(uint64_t(d2)));
	// a is the distance from c1 along the line of centres to the chord, and (mx, my) is the point
	// there. With c1 (0, 0), c2 (8, 0) and both radii 5, a is 64 / 16 = 4.
	const int64_t a = add(add(r1s, d2), -r2s) / (2 * d);
	const int64_t mx = add(c1.x, WrapMul64(a, dx) / d), my = add(c1.y, WrapMul64(a, dy) / d);
	// The circles touch, or rounding makes them seem to, so one point is returned. Going on would
	// take the root of a number that is not positive.
	if (WrapMul64(a, a) >= r1s) {
		lua_pushinteger(L, mx);
		lua_pushinteger(L, my);
		return 2;
	}
	// h is half the chord, laid off at right angles on both sides. In the example it is 3, and the
	// four numbers are 4, 3, 4, -3.
	const int64_t h = int64_t(MOR::ISqrt64(uint64_t(r1s - WrapMul64(a, a))));
	lua_pushinteger(L, mx - WrapMul64(h, dy) / d);
	lua_pushinteger(L, my + WrapMul64(h, dx) / d);
	lua_pushinteger(L, mx + WrapMul64(h, dy) / d);
	lua_pushinteger(L, my - WrapMul64(h, dx) / d);
	return 4;
}

// --- Segment-to-point distances -----------------------------------------------------------

// The four members take (ax, ay, az, bx, by, bz, p [, relative]),
// (a, bx, by, bz, p [, relative]) or (a, b, p [, relative]) and return the
// distance and the closest point's x, y and z.
int l_DistSegmentToPt2D2(lua_State* L) { return DistSegmentToPt(L, EDistKind::Flat2); }
int l_DistSegmentToPt2D(lua_State* L) { return DistSegmentToPt(L, EDistKind::Flat); }
int l_DistSegmentToPt2(lua_State* L) { return DistSegmentToPt(L, EDistKind::Space2); }
int l_DistSegmentToPt(lua_State* L) { return DistSegmentToPt(L, EDistKind::Space); }

// --- Polygon centres, bounds and transform --------------------------------------------------

int l_Poly2DGetCenter(lua_State* L)
{
	std::vector<Point> poly;
	int results;
	if (!ReadPlanePolygon(L, "VEX::l_Poly2DGetCenter", poly, results))
		return results;
	LuaPushPoint(L, MOR::Poly2DCenter(poly.data(), int(poly.size())));
	return 1;
}

int l_Poly2DCenter(lua_State* L)
{
	std::vector<Point> poly;
	int results;
	if (!ReadPlanePolygon(L, "VEX::l_Poly2DCenter", poly, results))
		return results;
	// The centre is taken before any corner moves. It is returned after the shifted polygon, so
	// adding it to each corner restores x and y; z is not changed.
	const Point c = MOR::Poly2DCenter(poly.data(), int(poly.size()));
	for (Point& p : poly)
		p.x = WrapSub(p.x, c.x), p.y = WrapSub(p.y, c.y);
	LuaPushPoints(L, poly);
	LuaPushPoint(L, c);
	return 2;
}

int l_Poly2DBoundingCircle(lua_State* L)
{
	std::vector<Point> poly;
	int results;
	if (!ReadPlanePolygon(L, "VEX::l_Poly2DBoundingCircle", poly, results))
		return results;
	const Point c = MOR::Poly2DCenter(poly.data(), int(poly.size()));
	uint64_t farthest = 0;
	for (const Point& p : poly)
		farthest = std::max(farthest, PlaneDist2(p, c));
	// The radius travels in the z of the returned point. It is rounded down, so a squared distance
	// of 50 gives 7 and the farthest corner may lie just outside the circle.
	LuaPushPoint(L, {c.x, c.y, int32_t(MOR::ISqrt64(farthest))});
	return 1;
}

int l_Poly2DBoundingBox(lua_State* L)
{
	std::vector<Point> poly;
	int results;
	if (!ReadPlanePolygon(L, "VEX::l_Poly2DBoundingBox", poly, results))
		return results;
	LuaPushBox(L, MOR::Poly2DBoundingBox(poly.data(), int(poly.size())));
	return 1;
}

int l_Poly2DTransform(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_Poly2DTransform";
	LuaPointList poly;
	if (const char* error = lua_gettop(L) < 1 ? ErrInvalidArgCount : LuaReadArg(L, 1, poly))
		return LuaFailNil(L, kName, error);
	if (poly.points.empty()) {
		LuaReportError(L, kErrNotPolygon, 1);
		return 0;
	}
	// an, ad, bn, bd, cn, cd, dn, dd, tx, ty; a number or numeric text each.
	int32_t v[10] = {0, 1, 0, 1, 0, 1, 0, 1, 0, 0};
	for (int i = 0; i < 10; ++i) {
		int isNumber = 0;
		const lua_Integer n = lua_isnumber(L, i + 2) ? lua_tointegerx(L, i + 2, &isNumber) : 0;
		if (isNumber)
			v[i] = int32_t(uint32_t(uint64_t(n)));
	}
	// Tested after the cut to 32 bits, so a denominator whose low 32 bits are all zero is refused
	// as well.
	if (v[1] == 0 || v[3] == 0 || v[5] == 0 || v[7] == 0)
		return LuaFailNil(L, kName, kErrDenominator);
	const float a = float(v[0]) / float(v[1]), b = float(v[2]) / float(v[3]);
	const float c = float(v[4]) / float(v[5]), d = float(v[6]) / float(v[7]);
	for (Point& p : poly.points) {
		// Both old coordinates are read before p.x is overwritten, since the new y needs the old
		// x. Numerators 0, -1, 1, 0 over 1 turn (10, 0) into (0, 10). The shift is added after
		// truncation and stays exact.
		const float x = float(p.x), y = float(p.y);
		p.x = WrapAdd(GeoTrunc(x * a + y * b), v[8]);
		p.y = WrapAdd(GeoTrunc(x * c + y * d), v[9]);
	}
	LuaPushPoints(L, poly.points);
	return 1;
}

// --- Polygon intersections ------------------------------------------------------------------

int l_IntersectPolyWithCircle2D(lua_State* L)
{
	// The lists outlive the call, so old points have to go before anything can fail or be
	// appended.
	s_pts1.clear();
	s_pts2.clear();
	Point center;
	int32_t radius = 0;
	if (!ReadPolyCircle(L, "VEX::l_IntersectPolyWithCircle2D", center, radius))
		return 1;
	const size_t n = s_pts1.size();
	for (size_t i = 0; i < n; ++i) {
		const Point& v = s_pts1[i];
		// For the first corner this is the last one, which closes the polygon. A corner lying on
		// the circle can be found from both of its edges and then appears twice.
		const Point& prev = s_pts1[(i + n - 1) % n];
		Point p1, p2;
		if (!CrossLineCircle(v, prev, center, radius, p1, p2))
			continue;
		if (PlaneWithinXY(p1, v, prev))
			s_pts2.push_back(p1);
		if (PlaneWithinXY(p2, v, prev))
			s_pts2.push_back(p2);
	}
	// Without a crossing one shape may still contain the other. The first corner within the radius
	// shows the polygon in the circle; the centre inside the polygon shows the reverse. The answer
	// can therefore be true with an empty list of points.
	const bool meet = !s_pts2.empty() || PlaneDist2(center, s_pts1[0]) <= uint64_t(int64_t(radius) * radius) ||
		(n >= 3 && MOR::PointInPoly2D(center, s_pts1.data(), int(n)));
	lua_pushboolean(L, meet);
	LuaPushPoints(L, s_pts2);
	return 2;
}

int l_IntersectPolyWithPoly2D(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_IntersectPolyWithPoly2D";
	s_pts1.clear();
	s_pts2.clear();
	LuaArgsStatus status;
	LuaPointList first, second;
	LuaCheckArgs(status, L, first, second);
	const char* error = !status.ok ? status.Text()
		: first.points.empty()     ? kErrPolyEmpty1
		: second.points.empty()    ? kErrPolyEmpty2
								   : nullptr;
	if (error)
		return LuaFailFalse(L, kName, error);
	s_pts1.swap(first.points);
	s_pts2.swap(second.points);
	lua_pushboolean(L, MOR::IntersectPolyPoly2D(s_pts1.data(), int(s_pts1.size()), s_pts2.data(), int(s_pts2.size())));
	return 1;
}

int l_IntersectPolyWithSpline2D(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_IntersectPolyWithSpline2D";
	s_pts1.clear();
	LuaArgsStatus status;
	LuaPointList poly;
	int64_t width = 0;
	int32_t precision = 0;
	MOR::BS3Spline spline;
	// The arguments are read one by one because the spline comes through LuaReadValue. The first
	// error stops the reading, and precision stays 0 when the fourth argument is left out.
	const int count = status.Begin(L, 4, 3);
	const char* error = count < 3 ? ErrInvalidArgCount : LuaReadArg(L, 1, poly);
	if (!error)
		error = LuaReadValue(L, 2, spline);
	if (!error)
		error = LuaReadArg(L, 3, width);
	if (!error && count >= 4)
		error = LuaReadArg(L, 4, precision);
	if (!error && width == 0)
		error = kErrWidth;
	if (error)
		return LuaFailFalse(L, kName, error);
	s_pts1.swap(poly.points);
	// The width is unsigned: a negative one is very wide. Beyond the 32-bit
	// range every distance on a map is within it.
	const uint64_t w = uint64_t(width);
	// A width of 5000000000 becomes INT32_MAX, and so does -1, which is 2^64 - 1 as an unsigned
	// number.
	const int32_t w32 = w > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(w);
	lua_pushboolean(L, MOR::IntersectPolyWithSpline2D(s_pts1.data(), int(s_pts1.size()), spline, w32, precision));
	return 1;
}

} // namespace VEX
