// Cubic Bézier splines for scripts: evaluation, coefficients, bounds, lengths
// and travel, shape tests and construction, and closest-approach searches.
// The engine keeps no spline: each call takes the four control points as a
// table or as four point arguments, computes on the stack and pushes plain
// numbers, booleans, points and boxes.
#include "VEX/values/luaBezierSpline.h"

#include "MOR/core/appRegistry.h"
#include "MOR/math/crBox.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crSpline.h"
#include "MOR/math/crTrig.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"

#include <algorithm>
#include <initializer_list>

namespace VEX {

// Binds the engine's cubic spline routines to script globals that keep no state between calls. A
// call normally reads its arguments through one of the shared readers, converts integer coefs to
// the float parameter t, runs a MOR routine and pushes the results, returning how many it pushed.
// Scripts see a coef as an integer from 0 to kSplineRange, while the engine works with t from 0 to
// 1, so both directions of that conversion sit in shared helpers. Bad arguments are reported,
// after which the function returns nothing or a fixed 0 or false. A table of names is walked once
// at registration to publish the functions and the range constant.
int BS3_PushSpline(lua_State* L, const MOR::Point& p0, const MOR::Point& p1, const MOR::Point& p2,
	const MOR::Point& p3)
{
	for (const MOR::Point* p : {&p0, &p1, &p2, &p3})
		LuaPushPoint(L, *p);
	return 4;
}

namespace {

using MOR::BS3Spline;
using MOR::BS3SplineCoefs;
using MOR::kSplineRange;
using MOR::nInvalidZ;
using MOR::Point;
using MOR::Pointf;

// Turns a script coef into t: 0 gives 0, half of kSplineRange gives 0.5 and kSplineRange gives 1.
// ToCoef goes the other way.
constexpr float kCoefToT = 1.0f / kSplineRange;

// Returns 0, the result count, so that a caller can write return Report(...) and hand the script
// no values. Callers that owe the script a number or a boolean call it as a statement and push
// their fallback afterwards.
int Report(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// Returns 1 for the pushed value. Functions with several results add it to the count of what they
// pushed before, as in 2 + PushInt(L, coef) for two points and a coef.
int PushInt(lua_State* L, lua_Integer v)
{
	lua_pushinteger(L, v);
	return 1;
}

int PushFalse(lua_State* L)
{
	lua_pushboolean(L, 0);
	return 1;
}

int PushSpline(lua_State* L, const BS3Spline& s) { return BS3_PushSpline(L, s.p[0], s.p[1], s.p[2], s.p[3]); }

// Converts control points to the polynomial form that several MOR routines take, so that repeated
// evaluations need not derive it again.
BS3SplineCoefs Coefs(const BS3Spline& s)
{
	BS3SplineCoefs k;
	MOR::BS3_CalcSplineCoefs(s, k);
	return k;
}

// Reads the spline (a table of four points at argument 1, or four point
// arguments) and the arguments after it into outs. `required` of the outs
// must be present, trailing nils above them dropped; an exact function takes
// all of them and no more. Later arguments are ignored. Null on success.
template <class... T>
const char* ReadSplineArgs(lua_State* L, bool exact, int required, BS3Spline& s, T&... outs)
{
	// The type of argument 1 alone selects the form: a table moves the remaining arguments to
	// index 2, anything else is taken as four points with the rest from index 5.
	const bool table = lua_type(L, 1) == LUA_TTABLE;
	const int first = table ? 2 : 5;
	// Both counts include the spline itself. With one required out of three, the table form gives
	// minimum 2 and listed 4, and the four-point form gives 5 and 7.
	const int minimum = first - 1 + required, listed = first - 1 + int(sizeof...(T));
	int count = lua_gettop(L);
	// Nils are dropped only down to the minimum, so a nil in a required place still counts as
	// present and is left for the value reader to judge. An exact function counts its nils, so a
	// trailing one can make the count wrong.
	if (!exact)
		while (count > minimum && lua_isnil(L, count))
			--count;
	if (count < minimum || (exact && count != listed))
		return ErrInvalidArgCount;
	if (table) {
		if (const char* error = LuaReadValue(L, 1, s))
			return error;
	} else {
		for (int i = 0; i < 4; ++i)
			if (const char* error = LuaReadArg(L, i + 1, s.p[i]))
				return error;
	}
	const int last = std::min(count, listed);
	// The fold below runs left to right and stops at the first error. Once index passes last, the
	// remaining outs are not touched, so callers must set defaults for optional outs before the
	// call.
	int index = first;
	const char* error = nullptr;
	(void)((index > last || (error = LuaReadArg(L, index++, outs)) == nullptr) && ...);
	return error;
}

// A spline that must come as a table, at argument index.
const char* ReadSplineTable(lua_State* L, int index, BS3Spline& s) { return LuaReadValue(L, index, s); }

// The arguments from first on, `required` of them present after trailing nils
// are dropped; later arguments ignored.
template <class... T>
const char* ReadTail(lua_State* L, int first, int required, T&... outs)
{
	// Counts work as in ReadSplineArgs, but from a first index the caller gives. With first 2 and
	// required 1, at least 2 arguments must be there.
	const int minimum = first - 1 + required, listed = first - 1 + int(sizeof...(T));
	int count = lua_gettop(L);
	while (count > minimum && lua_isnil(L, count))
		--count;
	if (count < minimum)
		return ErrInvalidArgCount;
	const int last = std::min(count, listed);
	int index = first;
	const char* error = nullptr;
	(void)((index > last || (error = LuaReadArg(L, index++, outs)) == nullptr) && ...);
	return error;
}

// The product is formed in double so that float precision does not shift the result before it is
// rounded; a value outside 32 bits saturates.
int32_t ToCoef(float t) { return MOR::SaturateRound(double(t) * kSplineRange); }

// The integer 2D distance between two result points; 0 when they are equal.
lua_Integer ResultDist(const Point& a, const Point& b)
{
	if (a == b)
		return 0;
	// The coordinates are widened before subtracting, because the difference of two 32-bit values
	// may not fit 32 bits. Offsets of 3 and 4 give 5; z plays no part.
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return lua_Integer(MOR::ISqrt64(uint64_t(dx * dx) + uint64_t(dy * dy)));
}

// --- Evaluation ----------------------------------------------------------------------

enum EvalOut { kPos = 1, kDir = 2, kCurve = 4 };

// One body serves all the position, direction and curvature getters: Outs is a mask of EvalOut
// bits and Flat forces the 2D form. Results are plain numbers rather than points, grouped as
// position, direction, curvature, so position with direction gives four numbers in 2D and six in
// 3D.
template <int Outs, bool Flat>
int l_EvalSpline(lua_State* L)
{
	static const char* const name = "VEX::l_BS3_EvalSpline";
	BS3Spline s;
	int32_t n = 0, m = kSplineRange;
	bool extrapolate = false;
	if (const char* error = ReadSplineArgs(L, false, 1, s, n, m, extrapolate))
		return Report(L, name, error);
	// A script may give the coef as n out of m. It is rescaled to kSplineRange with a 64-bit
	// product and truncating division: 1 of 4 becomes a quarter of the range. Zero must be refused
	// before the division.
	if (m != kSplineRange) {
		if (m == 0)
			return Report(L, name, "nMaxCoef != 0");
		n = int32_t(uint32_t(uint64_t(int64_t(n) * kSplineRange / m)));
	}
	// Clamping comes after the rescaling, since only then is n in units of kSplineRange: 5 of 4
	// becomes one and a quarter ranges and is cut to the end of the curve. With extrapolate set it
	// stays beyond the end.
	if (!extrapolate)
		n = std::clamp(n, 0, kSplineRange);
	const float t = float(n) * kCoefToT;
	Pointf v[3];
	// A null pointer tells the evaluator to skip that output, and the push loop below skips the
	// same entries, so the mask is applied in one place.
	Pointf* out[3] = {Outs & kPos ? &v[0] : nullptr, Outs & kDir ? &v[1] : nullptr, Outs & kCurve ? &v[2] : nullptr};
	// The first control point alone decides whether the spline has z. The 3D getters then return
	// two numbers per group instead of three, which callers unpacking several groups have to allow
	// for.
	const bool flat = Flat || !s.p[0].IsValidZ();
	if (flat)
		MOR::BS3_EvalSpline2D(s, t, out[0], out[1], out[2]);
	else
		MOR::BS3_EvalSplineCoefs3D(Coefs(s), t, out[0], out[1], out[2]);
	int pushed = 0;
	for (const Pointf* p : out) {
		if (!p)
			continue;
		lua_pushinteger(L, MOR::SaturateTrunc(p->x));
		lua_pushinteger(L, MOR::SaturateTrunc(p->y));
		pushed += 2;
		if (!flat) {
			lua_pushinteger(L, MOR::SaturateTrunc(p->z));
			++pushed;
		}
	}
	return pushed;
}

// Returns four points in the order p0, c, b, a, not the control points; scripts rely on that order
// to tell the terms apart.
int l_GetSplineCoefs(lua_State* L)
{
	BS3Spline s;
	if (const char* error = ReadSplineArgs(L, true, 0, s))
		return Report(L, "VEX::l_BS3_GetSplineCoefs", error);
	const BS3SplineCoefs k = Coefs(s);
	return BS3_PushSpline(L, k.p0, k.c, k.b, k.a);
}

// The end tangents of a cubic Bézier point along p1 - p0 and p3 - p2, so a control point lying on
// its end point leaves that end without a direction. Such a spline is the one called invalid here.
int l_IsSplineValid(lua_State* L)
{
	BS3Spline s;
	if (const char* error = ReadSplineArgs(L, true, 0, s))
		return Report(L, "VEX::l_BS3_IsSplineValid", error);
	lua_pushboolean(L, !(s.p[0] == s.p[1] || s.p[2] == s.p[3]));
	return 1;
}

// A Bézier curve stays inside the hull of its control points, so their box holds the whole curve
// without evaluating it. The box can be larger than the curve needs.
int l_BBox(lua_State* L)
{
	BS3Spline s;
	if (const char* error = ReadSplineArgs(L, true, 0, s))
		return Report(L, "VEX::l_BS3_BBox", error);
	LuaPushBox(L, MOR::Box::FromPoints(s.p, s.p + 4));
	return 1;
}

// The 64-bit parameters make the subtractions 64-bit, and the squares are added unsigned for one
// more bit of room than a signed sum has.
uint64_t Dist2D2From(const Point& p, int64_t x, int64_t y)
{
	const int64_t dx = p.x - x, dy = p.y - y;
	return uint64_t(dx * dx) + uint64_t(dy * dy);
}

// Centres the circle between the two end points and makes it reach the farthest control point. The
// result is one point whose z carries the radius, not a height. For ends (0, 0) and (10, 0) with
// an inner control point at (5, 12), the centre is (5, 0) and the radius 12.
int l_BCircle(lua_State* L)
{
	BS3Spline s;
	if (const char* error = ReadSplineArgs(L, true, 0, s))
		return Report(L, "VEX::l_BS3_BCircle", error);
	const Point &p0 = s.p[0], &p3 = s.p[3];
	const int32_t cx = MOR::WrapAdd(p0.x, p3.x) / 2, cy = MOR::WrapAdd(p0.y, p3.y) / 2;
	// The shift by 2 quarters the squared chord, which is the square of half its length: a chord
	// of 10 gives 100 >> 2 = 25, radius 5. Taking it from the chord avoids the rounding already in
	// cx and cy.
	const uint64_t r2 = std::max({Dist2D2From(p0, p3.x, p3.y) >> 2, Dist2D2From(s.p[1], cx, cy), Dist2D2From(s.p[2], cx, cy)});
	LuaPushPoint(L, {cx, cy, int32_t(MOR::ISqrt64(r2))});
	return 1;
}

// --- Length and travel ---------------------------------------------------------------

template <bool Flat>
int l_GetSplineLength(lua_State* L)
{
	BS3Spline s;
	int32_t steps = 4;
	// Bad arguments are reported but still yield 0, so a script can go on computing with the
	// result.
	if (const char* error = ReadSplineArgs(L, false, 0, s, steps)) {
		Report(L, "VEX::l_BS3_GetSplineLength", error);
		return PushInt(L, 0);
	}
	return PushInt(L, Flat ? MOR::BS3SplineLength2D(s, steps) : MOR::BS3SplineLength(s, steps));
}

// Answers with the limit itself when the spline is shorter, else with false. A limit of 0 would
// still be true in a Lua condition.
template <bool Flat>
int l_IsSplineShorter(lua_State* L)
{
	BS3Spline s;
	int32_t limit = 0, steps = 20;
	if (const char* error = ReadSplineArgs(L, false, 0, s, limit, steps))
		return Report(L, "VEX::l_BS3_IsSplineShorter", error);
	const bool shorter = Flat ? MOR::BS3IsSplineShorter2D(s, limit, steps) : MOR::BS3IsSplineShorter3D(s, limit, steps);
	return shorter ? PushInt(L, limit) : PushFalse(L);
}

int l_GetSplineCoefForLength2D(lua_State* L)
{
	BS3Spline s;
	int32_t length = 0;
	bool fromStart = true;
	if (const char* error = ReadSplineArgs(L, false, 1, s, length, fromStart)) {
		Report(L, "VEX::l_BS3_GetSplineCoefForLength2D", error);
		return PushInt(L, 0);
	}
	return PushInt(L, MOR::BS3SplineCoefForLength2D(s, length, fromStart));
}

// Finds a coef past c0 whose point lies between minDist and maxDist, in a straight line, from the
// point just after c0. Success gives position, direction and coef; failure gives false and a
// number.
int l_AdvanceSpline2D(lua_State* L)
{
	BS3Spline s;
	int32_t c0 = 0, endCoef = 0, minDist = 0, maxDist = 0;
	if (const char* error = ReadSplineArgs(L, true, 4, s, c0, endCoef, minDist, maxDist))
		return Report(L, "VEX::l_BS3_AdvanceSpline2D", error);
	// No curve is left to travel, so the distance reported with false is 0.
	if (c0 >= endCoef) {
		lua_pushboolean(L, 0);
		return 1 + PushInt(L, 0);
	}
	const BS3SplineCoefs k = Coefs(s);
	const auto at = [&k](int32_t coef) {
		Point p{0, 0, nInvalidZ};
		MOR::BS3_EvalSplineCoefsInt2D(k, coef, &p, nullptr);
		return p;
	};
	const auto dist2 = [](const Point& a, const Point& b) {
		const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
		return uint64_t(dx * dx) + uint64_t(dy * dy);
	};
	// Distances are compared squared throughout, which spares a root in each step of the search.
	const uint64_t min2 = uint64_t(int64_t(minDist) * minDist), max2 = uint64_t(int64_t(maxDist) * maxDist);
	const int32_t start = c0 + 1;
	const Point ps = at(start);
	Point pos = at(endCoef);
	int32_t coef = endCoef;
	const uint64_t d2 = dist2(pos, ps);
	// Even the end of the stretch is too near. The script gets false and the distance that the end
	// does reach, so it can tell how much was left.
	if (d2 < min2) {
		lua_pushboolean(L, 0);
		return 1 + PushInt(L, lua_Integer(MOR::ISqrt64(d2)));
	}
	// The end is at or past the maximum, so a nearer coef is searched by halving. This treats
	// distance from the start as growing with the coef; on a curve that bends back, the coef found
	// need not be the first that fits.
	if (d2 >= max2) {
		int32_t lo = start, hi = endCoef;
		coef = int32_t((int64_t(lo) + hi) / 2);
		for (;;) {
			pos = at(coef);
			const uint64_t m2 = dist2(pos, ps);
			if (m2 < min2)
				lo = coef;
			else if (m2 <= max2)
				break;
			else
				hi = coef;
			// The midpoint repeating means that lo and hi can close no further. From 11 and 20
			// with each point too near, coef goes 15, 17, 18, 19 and then 19 again, and the loop
			// ends. Without this test it would not end when no coef falls within the limits; pos
			// and coef then hold the last midpoint tried.
			const int32_t next = int32_t((int64_t(lo) + hi) / 2);
			if (next == coef)
				break;
			coef = next;
		}
	}
	// The direction is evaluated once, for the coef finally chosen, since the search needs
	// positions only.
	Point dir{0, 0, nInvalidZ};
	MOR::BS3_EvalSplineCoefsInt2D(k, coef, nullptr, &dir);
	LuaPushPoint(L, pos);
	LuaPushPoint(L, dir);
	return 2 + PushInt(L, coef);
}

// --- Shape tests and construction ----------------------------------------------------

int l_GetSplineCurvature2D(lua_State* L)
{
	BS3Spline s;
	int32_t dist = 0;
	if (const char* error = ReadSplineArgs(L, true, 1, s, dist)) {
		Report(L, "VEX::l_BS3_GetSplineCurvature2D", error);
		return PushInt(L, 0);
	}
	// The engine routine returns a compound result; scripts get its x alone.
	return PushInt(L, MOR::BS3SplineCurvature2D(s, dist).x);
}

int l_IsTooSharp2D(lua_State* L)
{
	BS3Spline s;
	// These need no defaults, because the exact read either fills both or fails before they are
	// used.
	int32_t radius, samples;
	if (const char* error = ReadSplineArgs(L, true, 2, s, radius, samples))
		return Report(L, "VEX::l_BS3_IsTooSharp2D", error);
	lua_pushboolean(L, MOR::BS3IsTooSharp2D(s, radius, samples));
	return 1;
}

int l_GetTurnCenterPrecise2D(lua_State* L)
{
	BS3Spline s;
	int32_t coef;
	if (const char* error = ReadSplineArgs(L, true, 1, s, coef))
		return Report(L, "VEX::l_BS3_GetTurnCenterPrecise2D", error);
	Point centre, point;
	// When no turn centre can be given, the script gets no values at all, without a report, so
	// callers must test the first result for nil.
	if (!MOR::BS3TurnCenterPrecise2D(Coefs(s), float(coef) * kCoefToT, centre, point))
		return 0;
	LuaPushPoint(L, centre);
	LuaPushPoint(L, point);
	return 2;
}

int l_IsSplineLinear2D(lua_State* L)
{
	BS3Spline s;
	int32_t tolerance = 60;
	if (const char* error = ReadSplineArgs(L, false, 0, s, tolerance))
		return Report(L, "VEX::l_BS3_IsSplineLinear2D", error);
	lua_pushboolean(L, MOR::BS3IsSplineLinear2D(s, tolerance));
	return 1;
}

// Takes exactly a point and a direction for each end, in the order start, start direction, end,
// end direction, and returns the four control points of the new spline.
template <bool Flat>
int l_CreateSmoothSpline(lua_State* L)
{
	Point a, dirA, b, dirB;
	if (const char* error = LuaGetExactArgs(L, a, dirA, b, dirB))
		return Report(L, "VEX::l_BS3_CreateSmoothSpline", error);
	return PushSpline(
		L, Flat ? MOR::BS3CreateSmoothSpline2D(a, dirA, b, dirB) : MOR::BS3CreateSmoothSpline3D(a, dirA, b, dirB));
}

// Unlike the smooth constructors, this one gives false on bad arguments, so the first result is
// either a point or false.
int l_GetMinCurveSpline2D(lua_State* L)
{
	Point a, dirA, b, dirB;
	int32_t unused = 0;
	if (const char* error = ReadTail(L, 1, 4, a, dirA, b, dirB, unused)) {
		Report(L, "VEX::l_GetMinCurveSpline2D", error);
		return PushFalse(L);
	}
	return PushSpline(L, MOR::BS3MinCurveSpline2D(a, dirA, b, dirB));
}

// --- Distances -----------------------------------------------------------------------

// Checks a coef range bound; the message names the bound.
bool InRange(int32_t coef) { return coef >= 0 && coef <= kSplineRange; }

// Searches the whole curve, t from 0 to 1, and returns the point and its coef. The distance is not
// among the results, so the engine's return value is dropped.
int l_GetSplineClosestPoint2D(lua_State* L)
{
	BS3Spline s;
	Point q;
	int32_t precision = 5;
	if (const char* error = ReadSplineArgs(L, false, 1, s, q, precision))
		return Report(L, "VEX::l_BS3_GetSplineClosestPoint2D", error);
	Point closest;
	float t = 0;
	MOR::BS3SplineToPointDist2D(Coefs(s), q, precision, 0, 1, &closest, &t);
	LuaPushPoint(L, closest);
	return 1 + PushInt(L, ToCoef(t));
}

// Takes the spline as a table only, with an optional coef range to search. Returns the integer
// distance, the closest point and its coef.
int l_GetSplineToPointDist2D(lua_State* L)
{
	static const char* const name = "VEX::l_GetSplineToPointDist2D";
	BS3Spline s;
	Point q;
	int32_t precision = 0, start = 0, end = kSplineRange;
	bool flag = false;
	const char* error = ReadSplineTable(L, 1, s);
	if (!error)
		error = ReadTail(L, 2, 1, q, precision, start, end, flag);
	if (error)
		return Report(L, name, error);
	// Checked before conversion so that the engine only gets t values from 0 to 1. The message
	// names the start bound if both are wrong, and the script gets false.
	if (!InRange(start) || !InRange(end)) {
		Report(L, name, !InRange(start) ? "nCoefStart >= 0 && nCoefStart <= BS3RANGE" : "nCoefEnd >= 0 && nCoefEnd <= BS3RANGE");
		return PushFalse(L);
	}
	Point closest;
	float t = 0;
	MOR::BS3SplineToPointDist2D(Coefs(s), q, precision, float(start) * kCoefToT, float(end) * kCoefToT, &closest, &t);
	PushInt(L, ResultDist(closest, q));
	LuaPushPoint(L, closest);
	return 2 + PushInt(L, ToCoef(t));
}

int l_GetSplineToLineDist2D(lua_State* L)
{
	static const char* const name = "VEX::l_GetSplineToLineDist2D";
	BS3Spline s;
	Point a, b{0, 0, nInvalidZ};
	int32_t precision = 0, start = 0, end = kSplineRange;
	bool flag = false;
	const char* error = ReadSplineTable(L, 1, s);
	if (!error)
		error = ReadTail(L, 2, 1, a, b, precision, start, end, flag);
	if (error)
		return Report(L, name, error);
	if (!InRange(start) || !InRange(end)) {
		Report(L, name, !InRange(start) ? "nCoefStart >= 0 && nCoefStart <= BS3RANGE" : "nCoefEnd >= 0 && nCoefEnd <= BS3RANGE");
		return PushFalse(L);
	}
	// The engine takes a segment as an origin and a vector, so b is made relative to a. Without z
	// on both ends the vector gets none, because subtracting the no-z marker would give a
	// meaningless height.
	const Point dir{MOR::WrapSub(b.x, a.x), MOR::WrapSub(b.y, a.y),
		a.IsValidZ() && b.IsValidZ() ? MOR::WrapSub(b.z, a.z) : nInvalidZ};
	Point onSpline, onSegment;
	float t = 0;
	MOR::BS3SplineToSegmentDist2D(Coefs(s), a, dir, precision, float(start) * kCoefToT, float(end) * kCoefToT,
		&onSpline, &onSegment, &t);
	PushInt(L, ResultDist(onSpline, onSegment));
	LuaPushPoint(L, onSpline);
	LuaPushPoint(L, onSegment);
	return 3 + PushInt(L, ToCoef(t));
}

// Returns the distance, the point on the spline, the point on the circle and the spline's coef.
// The centre and radius are both required.
int l_GetSplineToCircleDist2D(lua_State* L)
{
	static const char* const name = "VEX::l_GetSplineToCircleDist2D";
	BS3Spline s;
	Point c;
	int32_t radius = 0, precision = 0, start = 0, end = kSplineRange;
	bool flag = false;
	const char* error = ReadSplineTable(L, 1, s);
	if (!error)
		error = ReadTail(L, 2, 2, c, radius, precision, start, end, flag);
	if (error)
		return Report(L, name, error);
	if (!InRange(start) || !InRange(end)) {
		Report(L, name, !InRange(start) ? "nCoefStart >= 0 && nCoefStart <= BS3RANGE" : "nCoefEnd >= 0 && nCoefEnd <= BS3RANGE");
		return PushFalse(L);
	}
	const BS3SplineCoefs k = Coefs(s);
	const float t0 = float(start) * kCoefToT, t1 = float(end) * kCoefToT;
	// onCircle starts as the centre because the point search used for a radius of 0 or less does
	// not set it; the distance is then measured to the centre.
	Point onSpline, onCircle = c;
	float t = 0;
	if (radius > 0)
		MOR::BS3SplineToCircleDist2D(k, c, radius, precision, t0, t1, &onSpline, &onCircle, &t);
	else
		MOR::BS3SplineToPointDist2D(k, c, precision, t0, t1, &onSpline, &t);
	PushInt(L, ResultDist(onSpline, onCircle));
	LuaPushPoint(L, onSpline);
	LuaPushPoint(L, onCircle);
	return 3 + PushInt(L, ToCoef(t));
}

// Returns five values: the distance, a point on each spline, and the coef of each point in the
// same order. Both splines must be tables; whatever follows them is optional.
int l_GetSplineToSplineDist2D(lua_State* L)
{
	static const char* const name = "VEX::l_GetSplineToSplineDist2D";
	BS3Spline s1, s2;
	// Holds start and end for the first spline, then start and end for the second. kRangeMessages
	// follows the same order, since one index serves both.
	int32_t precision = 0, range[4] = {0, kSplineRange, 0, kSplineRange};
	bool flag = false;
	const char* error = ReadSplineTable(L, 1, s1);
	if (!error)
		error = ReadSplineTable(L, 2, s2);
	if (!error)
		error = ReadTail(L, 3, 0, precision, range[0], range[1], range[2], range[3], flag);
	if (error)
		return Report(L, name, error);
	static const char* const kRangeMessages[4] = {
		"nCoefStart1 >= 0 && nCoefStart1 <= BS3RANGE",
		"nCoefEnd1 >= 0 && nCoefEnd1 <= BS3RANGE",
		"nCoefStart2 >= 0 && nCoefStart2 <= BS3RANGE",
		"nCoefEnd2 >= 0 && nCoefEnd2 <= BS3RANGE",
	};
	// A bound out of range ends the call with no results here, where the point, line and circle
	// searches return false.
	for (int i = 0; i < 4; ++i)
		if (!InRange(range[i]))
			return Report(L, name, kRangeMessages[i]);
	Point on1, on2;
	float t1 = 0, t2 = 0;
	MOR::BS3SplineToSplineDist2D(Coefs(s1), Coefs(s2), precision, float(range[0]) * kCoefToT,
		float(range[1]) * kCoefToT, float(range[2]) * kCoefToT, float(range[3]) * kCoefToT, &on1, &on2, &t1, &t2);
	PushInt(L, ResultDist(on1, on2));
	LuaPushPoint(L, on1);
	LuaPushPoint(L, on2);
	PushInt(L, ToCoef(t1));
	return 4 + PushInt(L, ToCoef(t2));
}

// The control points' box as cells: a spline lying along an axis still has
// a box one unit thick, so box gaps measure to the points themselves.
MOR::Box CellBox(const BS3Spline& s)
{
	// The box holds the whole curve because its control points do. Only x and y are widened, since
	// the gaps are measured in 2D: points all at y = 5 get a y range of 5 to 6.
	MOR::Box b = MOR::Box::FromPoints(s.p, s.p + 4);
	b.max.x = MOR::WrapAdd(b.max.x, 1);
	b.max.y = MOR::WrapAdd(b.max.y, 1);
	return b;
}

// Tests whether a spline comes nearer than dist to a point or to another spline, the type of
// argument 2 choosing which. A cheap comparison of boxes comes first, and the curve search runs
// only if that cannot settle it.
int l_IsCloser2D(lua_State* L)
{
	static const char* const name = "VEX::l_BS3_IsCloser2D";
	BS3Spline s, other;
	Point q;
	int32_t dist = 0, precision = 0;
	const bool withSpline = lua_type(L, 2) == LUA_TTABLE;
	const char* error = ReadSplineTable(L, 1, s);
	if (!error && withSpline)
		error = ReadSplineTable(L, 2, other);
	if (!error)
		error = withSpline ? ReadTail(L, 3, 1, dist, precision) : ReadTail(L, 2, 2, q, dist, precision);
	if (error)
		return Report(L, name, error);
	if (dist <= 0) {
		lua_pushboolean(L, 1);
		return 1;
	}
	const MOR::Box box = CellBox(s);
	uint64_t gap2;
	if (withSpline) {
		gap2 = box.DistToBox2D2(CellBox(other));
	} else {
		const Point g = box.DistVector2D(q);
		gap2 = uint64_t(int64_t(g.x) * g.x) + uint64_t(int64_t(g.y) * g.y);
	}
	// The curves lie inside their boxes, so they are at least the box gap apart. If dist does not
	// exceed that gap, nothing can be strictly nearer than dist and the costly search is skipped.
	if (uint64_t(int64_t(dist) * dist) <= gap2)
		return PushFalse(L);
	// A negative precision asks for the box test alone: true then means only that the boxes are
	// near enough, not that the curves are.
	if (precision < 0) {
		lua_pushboolean(L, 1);
		return 1;
	}
	const float d2 = withSpline ? MOR::BS3SplineToSplineDist2D(Coefs(s), Coefs(other), precision, 0, 1, 0, 1)
								: MOR::BS3SplineToPointDist2D(Coefs(s), q, precision, 0, 1);
	// The search returns a squared distance in thousands of units, so dist is scaled before
	// squaring: 2000 becomes 2, compared as 4. Comparing with the unscaled square would accept
	// nearly everything.
	const float limit = 0.001f * float(dist);
	lua_pushboolean(L, d2 < limit * limit);
	return 1;
}

// Script names and their functions. The 2D and 3D variants share one template, so a change to that
// body reaches each row that names it.
const LuaValueTypeRow kFunctions[] = {
	{"BS3_AdvanceSpline2D", l_AdvanceSpline2D},
	{"BS3_GetSplineLength2D", l_GetSplineLength<true>},
	{"BS3_GetSplineLength3D", l_GetSplineLength<false>},
	{"BS3_IsSplineShorter2D", l_IsSplineShorter<true>},
	{"BS3_IsSplineShorter3D", l_IsSplineShorter<false>},
	{"BS3_GetSplineClosestPoint2D", l_GetSplineClosestPoint2D},
	{"BS3_GetSplineCoefForLength2D", l_GetSplineCoefForLength2D},
	{"BS3_GetSplineCoefs", l_GetSplineCoefs},
	{"BS3_GetSplinePos", l_EvalSpline<kPos, false>},
	{"BS3_GetSplinePos2D", l_EvalSpline<kPos, true>},
	{"BS3_GetSplinePosDir", l_EvalSpline<kPos | kDir, false>},
	{"BS3_GetSplinePosDir2D", l_EvalSpline<kPos | kDir, true>},
	{"BS3_GetSplinePosDirCurve", l_EvalSpline<kPos | kDir | kCurve, false>},
	{"BS3_GetSplinePosDirCurve2D", l_EvalSpline<kPos | kDir | kCurve, true>},
	{"BS3_GetSplineDir", l_EvalSpline<kDir, false>},
	{"BS3_GetSplineDir2D", l_EvalSpline<kDir, true>},
	{"BS3_CreateSmoothSpline2D", l_CreateSmoothSpline<true>},
	{"BS3_CreateSmoothSpline3D", l_CreateSmoothSpline<false>},
	{"BS3_GetSplineCurvature2D", l_GetSplineCurvature2D},
	{"BS3_IsTooSharp2D", l_IsTooSharp2D},
	{"BS3_GetTurnCenterPrecise2D", l_GetTurnCenterPrecise2D},
	{"BS3_IsSplineLinear2D", l_IsSplineLinear2D},
	{"BS3_IsSplineValid", l_IsSplineValid},
	{"BS3_GetMinCurveSpline2D", l_GetMinCurveSpline2D},
	{"BS3_GetSplineToSplineDist2D", l_GetSplineToSplineDist2D},
	{"BS3_GetSplineToLineDist2D", l_GetSplineToLineDist2D},
	{"BS3_GetSplineToPointDist2D", l_GetSplineToPointDist2D},
	{"BS3_IsCloser2D", l_IsCloser2D},
	{"BS3_GetSplineToCircleDist2D", l_GetSplineToCircleDist2D},
	{"BS3_BBox", l_BBox},
	{"BS3_BCircle", l_BCircle},
	{"BS3_StatsUsage", LuaNoResults},
	{"BS3_StatsReset", LuaNoResults},
};
// Catches a row lost or added by accident; change the number together with the table.
static_assert(std::size(kFunctions) == 33);

void RegisterBezierSplines(lua_State* L)
{
	// The table stays on the stack during the loop, at index -2 once a function is pushed above
	// it. lua_setfield pops the function, and the final pop leaves the stack as it was found.
	lua_pushglobaltable(L);
	for (const LuaValueTypeRow& row : kFunctions) {
		lua_pushcfunction(L, row.function);
		lua_setfield(L, -2, row.name);
	}
	lua_pop(L, 1);
	LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, kSplineRange);
	lua_setfield(L, -2, "SplineRange");
	lua_pop(L, 1);
}

// Constructing this object is what hands the registrar to the module system. Nothing else here
// refers to RegisterBezierSplines, so without this line scripts would have none of these
// functions.
LuaModuleRegistration s_luaBezierSplineRegistration("luaBezierSpline", RegisterBezierSplines);

} // namespace

} // namespace VEX
