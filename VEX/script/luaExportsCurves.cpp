// The engine's curve script functions: the distance from a point to a
// trajectory parabola, parabolas and catenaries of a given arc length from
// the origin to a point and their values, four-point value curves packed into
// one integer, and a seeded pick from a range. Fitted curves travel as their
// coefficients times a scale S; every float-to-integer step is checked and no
// division by a zero scale or maximum is made.
#include "MOR/math/crGeometry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crPointf.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <algorithm>
#include <cmath>

namespace VEX {

using MOR::Point;
using MOR::Pointf;

namespace {

constexpr char kDistParabolaName[] = "VEX::l_DistParabolaToPt";
constexpr char kErrEnds[] = "ptFrom.IsValid() && ptTo.IsValid() && ptRef.IsValid()";
constexpr char kErrEndsZ[] = "ptFrom.IsValidZ() && ptTo.IsValidZ() && ptRef.IsValidZ()";
constexpr char kErrMiddle[] = "ptMiddle.IsValid()";
constexpr char kErrMiddleZ[] = "ptMiddle.IsValidZ()";
constexpr char kErrScale[] = "S != 0";
constexpr char kErrCatenaryA[] = "a != 0";
constexpr char kErrSampleScale[] = "scale != 0";
constexpr char kErrNotInteger[] = "Not an integer";
constexpr float kCurveUnit = 255000; // a curve point's 1.0 on the script side

bool CurveValidXYZ(const Point& p) { return p.IsValid(); }

// The arguments of the arc-length fits: pt, length [, iterations [, S]].
bool ReadCurveFit(lua_State* L, const char* name, Point& pt, int32_t& length, int32_t& iterations, int32_t& scale)
{
	// Omitted arguments keep the values the caller set beforehand. After a failure the caller must
	// return 1 at once and push nothing more.
	LuaArgsStatus status;
	if (LuaReadArgRange<1>(L, status, 4, 2, pt, length, iterations, scale))
		return true;
	LuaFailInt(L, name, status.Text(), 0);
	return false;
}

// The scale goes out as the fourth result because the value functions need it to undo the
// multiplication. A negative scale negates the coefficients too.
int PushCurveFit(lua_State* L, double p1, double p2, double p3, int64_t scale)
{
	lua_pushinteger(L, GeoTrunc64(p1 * double(scale)));
	lua_pushinteger(L, GeoTrunc64(p2 * double(scale)));
	lua_pushinteger(L, GeoTrunc64(p3 * double(scale)));
	lua_pushinteger(L, scale);
	return 4;
}

// The integer value of a script value: an integer as is, a float rounded
// down within the 64-bit range, a numeric text converted; else 0.
int64_t PackedCurveArg(lua_State* L, int index)
{
	if (lua_isinteger(L, index))
		return lua_tointeger(L, index);
	const int type = lua_type(L, index);
	if (type != LUA_TNUMBER && type != LUA_TSTRING)
		return 0;
	int isNumber = 0;
	// Text is tried as an integer first because a detour through double would lose low bits above
	// 2^53. Text such as "2.7" fails here and is floored to 2 below.
	if (type == LUA_TSTRING) {
		const lua_Integer i = lua_tointegerx(L, index, &isNumber);
		if (isNumber)
			return i;
	}
	const double n = std::floor(lua_tonumberx(L, index, &isNumber));
	// The upper bound is exclusive: 2^63 is one past the largest int64_t. NaN fails both
	// comparisons and gives 0.
	return isNumber && n >= -9223372036854775808.0 && n < 9223372036854775808.0 ? int64_t(n) : 0;
}

} // namespace

int l_DistParabolaToPt(lua_State* L)
{
	LuaArgsStatus status;
	PointOrObj from, to, ref, middle;
	int32_t angle = 0;
	const bool byAngle = lua_type(L, 3) == LUA_TNUMBER;
	if (byAngle)
		LuaCheckArgs(status, L, from, to, angle, ref);
	else
		LuaCheckArgs(status, L, from, to, middle, ref);
	// Status comes first because the points mean nothing until they were read, and middle is
	// tested only in the form that reads it.
	const char* error = !status.ok ? status.Text()
		: !(CurveValidXYZ(from) && CurveValidXYZ(to) && CurveValidXYZ(ref)) ? kErrEnds
		: !(from.IsValidZ() && to.IsValidZ() && ref.IsValidZ())   ? kErrEndsZ
		: !byAngle && !CurveValidXYZ(middle)                          ? kErrMiddle
		: !byAngle && !middle.IsValidZ()                           ? kErrMiddleZ
																   : nullptr;
	if (error)
		return LuaFailInt(L, kDistParabolaName, error, INT32_MAX);
	const Pointf f = MOR::ToPointf(from), t = MOR::ToPointf(to);
	MOR::Parabola arc;
	if (byAngle) {
		MOR::ParabolaFromPointsAndAngle(f, t, angle, arc);
	} else {
		const Pointf m = MOR::ToPointf(middle);
		// The arc is A t^2 + B t + C, with middle at t = 1/2. For ends at height 0 and middle at
		// 100, B is 400 and A is -400, and at one half -100 + 200 gives back 100.
		const Pointf b = (m - f) * 4 - (t - f);
		arc = {(t - f) - b, b, f};
	}
	Pointf closest;
	const float d2 = MOR::DistParabolaToPt2(MOR::ToPointf(ref), arc, &closest, 0.25f);
	lua_pushinteger(L, GeoRound(std::sqrt(d2)));
	lua_pushinteger(L, GeoRound(closest.x));
	lua_pushinteger(L, GeoRound(closest.y));
	lua_pushinteger(L, GeoRound(closest.z));
	return 4;
}

// Finds a in y = a x^2 + b x, through the origin and the point at horizontal distance m and height
// h, by Newton's method on arc length minus wanted length.
int l_ParabolaToPointArcLength(lua_State* L)
{
	Point pt;
	int32_t length = 0, iterations = 1000, scale = 1000000;
	if (!ReadCurveFit(L, "VEX::l_ParabolaToPointArcLength", pt, length, iterations, scale))
		return 1;
	// Here m would be 0 and h / m undefined, so the script gets no results.
	if (pt.x == 0 && pt.y == 0)
		return 0;
	const double m = std::sqrt(double(MOR::WrapAdd(MOR::WrapMul(pt.x, pt.x), MOR::WrapMul(pt.y, pt.y))));
	const double h = pt.z, o = h / m, L0 = length;
	// The length formula divides by t, so a level target starts from 1 instead of 0.
	double t = h == 0 ? 1 : o, v = 0;
	for (int32_t i = 0; i < iterations; ++i) {
		// v is still 0 before the first step, so the convergence test waits for one.
		if (i > 0 && std::fabs(v) <= 1e-10)
			break;
		const double w = m * t, s1 = o - w, s2 = o + w;
		const double D = std::sqrt(s1 * s1 + 1), F = std::sqrt(s2 * s2 + 1);
		const double H = (std::log(F + s2) + F * s2) * 0.5, I = (std::log(D + s1) + D * s1) * 0.5;
		const double f = (H - I) * 0.5 / t - L0;
		const double df = ((F + D) * w + I - H) * 0.5 / (t * t);
		v = f / df;
		t -= v;
	}
	// Negating t swaps the end slopes and keeps the length, so the positive value serves and the
	// curve opens upward. b makes it meet the point: m = 10, h = 20, a = 1 give b = -8, and 100 -
	// 80 = 20.
	const double a = std::fabs(t), b = o - m * a;
	return PushCurveFit(L, a, b, 0, scale);
}

int l_CatenaryToPointArcLength(lua_State* L)
{
	Point pt;
	int32_t length = 0, iterations = 1000, scale = 1;
	if (!ReadCurveFit(L, "VEX::l_CatenaryToPointArcLength", pt, length, iterations, scale))
		return 1;
	if (pt.x == 0 && pt.y == 0)
		return 0;
	const bool alongX = std::abs(int64_t(pt.x)) >= std::abs(int64_t(pt.y));
	double d = alongX ? pt.x : pt.y, h = pt.z;
	if (d < 0) {
		d = -d;
		if (pt.IsValidZ())
			h = -h;
	}
	const double L0 = length;
	// With u = d / (2a) the length condition becomes sinh(u) = k u, solved by Newton's method.
	const double k = std::sqrt(L0 * L0 - h * h) / d;
	double u = std::cosh(k) + 1, previous = -1;
	for (int32_t i = 0; i < iterations && std::fabs(u - previous) > 1e-10; ++i) {
		previous = u;
		u -= (std::sinh(u) - u * k) / (std::cosh(u) - k);
	}
	const double a = d / (2 * u);
	// x0 is the lowest point; ends at equal height make the logarithm 0 and put it at d / 2. y0
	// then makes the curve pass through the origin.
	const double x0 = (d - a * std::log((L0 + h) / (L0 - h))) * 0.5;
	const double y0 = -a * std::cosh(x0 / a);
	return PushCurveFit(L, a, x0, y0, alongX ? int64_t(scale) : -int64_t(scale));
}

int l_ParabolaValueAt(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_ParabolaValueAt";
	LuaArgsStatus status;
	int64_t x = 0, a = 0, b = 0, c = 0, scale = 0;
	LuaCheckArgs(status, L, x, a, b, c, scale);
	if (!status.ok || scale == 0)
		return LuaFailInt(L, kName, status.ok ? kErrScale : status.Text(), 0);
	// With a = 2000000, b = 3000000, c = 0, scale = 1000000 and x = 10 the result is (2 * 10 + 3)
	// * 10 = 230.
	const double s = std::fabs(double(scale)), xd = double(x);
	lua_pushinteger(L, GeoTrunc64(((double(a) / s) * xd + double(b) / s) * xd + double(c) / s));
	return 1;
}

int l_CatenaryValueAt(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_CatenaryValueAt";
	LuaArgsStatus status;
	int64_t x = 0, a = 0, x0 = 0, y0 = 0, scale = 0;
	LuaCheckArgs(status, L, x, a, x0, y0, scale);
	const char* error = !status.ok ? status.Text() : scale == 0 ? kErrScale : a == 0 ? kErrCatenaryA : nullptr;
	if (error)
		return LuaFailInt(L, kName, error, 0);
	const double s = std::fabs(double(scale)), A = double(a) / s;
	lua_pushinteger(L, GeoTrunc64(A * std::cosh((double(x) - double(x0) / s) / A) + double(y0) / s));
	return 1;
}

int l_PackCurveParams(lua_State* L)
{
	// Arguments: (x, y) pairs of four points and the maximum after them.
	float xy[8] = {};
	int maxIndex;
	// An integer first argument selects eight plain numbers with the maximum ninth; otherwise four
	// points are expected with the maximum fifth.
	if (lua_isinteger(L, 1)) {
		for (int i = 0; i < 8; ++i) {
			if (!lua_isinteger(L, i + 1)) {
				LuaReportError(L, kErrNotInteger, 1);
				return 0;
			}
			xy[i] = float(lua_tointeger(L, i + 1));
		}
		maxIndex = 9;
	} else {
		// Too few arguments, or one that is not a point, leave the remaining coordinates at 0, and
		// the curve is still packed.
		if (lua_gettop(L) >= 4)
			for (int i = 0; i < 4; ++i) {
				const Point* p = LuaToPoint(L, i + 1);
				if (!p)
					break;
				xy[2 * i] = float(p->x), xy[2 * i + 1] = float(p->y);
			}
		maxIndex = 5;
	}
	// The maximum arrives in tenths, so 25 means 2.5. A y of 127500 is then stored as 0.5 * 2.5 =
	// 1.25.
	const float maximum = lua_isinteger(L, maxIndex) ? float(lua_tointeger(L, maxIndex)) / 10 : 1.0f;
	auto clamp = [](float v, float hi) { return v < 0 ? 0 : v > hi ? hi : v; };
	float x[4], y[4];
	for (int i = 0; i < 4; ++i) {
		x[i] = clamp(xy[2 * i] / kCurveUnit, 1);
		y[i] = clamp(xy[2 * i + 1] / kCurveUnit * maximum, maximum);
	}
	FloatCurve curve{x[0], y[0], x[1], y[1], x[2], y[2], x[3], y[3], maximum};
	if (maximum == 0) // no height to divide by: every y is 0
		curve.maximum = 1, curve.y0 = curve.y1 = curve.y2 = curve.y3 = 0;
	uint64_t packed = PackCurvePoints(curve);
	// The maximum was set to 1 just for the packing; clearing the top 16 bits takes it out again,
	// and unpacking tests for that 0.
	if (maximum == 0)
		packed &= ~(uint64_t(0xFFFF) << 48);
	lua_pushinteger(L, lua_Integer(packed));
	return 1;
}

int l_UnpackCurveParams(lua_State* L)
{
	FloatCurve c;
	UnpackCurvePoints(c, uint64_t(PackedCurveArg(L, 1)));
	const float xs[4] = {c.x0, c.x1, c.x2, c.x3}, ys[4] = {c.y0, c.y1, c.y2, c.y3};
	for (int i = 0; i < 4; ++i)
		LuaPushPoint(L, {GeoTrunc(xs[i] * kCurveUnit), c.maximum == 0 ? 0 : GeoTrunc(ys[i] / c.maximum * kCurveUnit),
							MOR::nInvalidZ});
	lua_pushinteger(L, GeoTrunc(c.maximum * 10));
	return 5;
}

int l_CurveParamsSample(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_CurveParamsSample";
	LuaArgsStatus status;
	int64_t packed = 0;
	float x = 0, scale = 0;
	if (lua_gettop(L) != 3)
		return LuaFailInt(L, kName, ErrInvalidArgCount, 0);
	const char* error = LuaReadArg(L, 1, packed);
	if (!error)
		error = LuaReadValue(L, 2, x);
	if (!error)
		error = LuaReadValue(L, 3, scale);
	if (!error && scale == 0)
		error = kErrSampleScale;
	if (error)
		return LuaFailInt(L, kName, error, 0);
	FloatCurve c;
	UnpackCurvePoints(c, uint64_t(packed));
	const float xs[4] = {c.x0, c.x1, c.x2, c.x3}, ys[4] = {c.y0, c.y1, c.y2, c.y3};
	const float t = x / scale;
	float g = 0;
	// Takes the first point right of t and interpolates from its predecessor; if there is none, g
	// stays 0. Between (0.25, 0) and (0.75, 1), x = 500 with scale 1000 gives t = 0.5, g = 0.5 and
	// the result 500.
	for (int k = 1; k < 4; ++k) {
		if (!(xs[k] > t))
			continue;
		// Only a t below 0 can meet two points at one x.
		const float span = xs[k] - xs[k - 1];
		g = span == 0 ? 0 : (t - xs[k - 1]) / span * (ys[k] - ys[k - 1]) + ys[k - 1];
		break;
	}
	lua_pushinteger(L, GeoTrunc(scale * g));
	return 1;
}

int l_LerpRandRange(lua_State* L)
{
	LuaArgsStatus status;
	int64_t seed = 0, a = 0, b = 0;
	const bool range = lua_gettop(L) == 3;
	if (range)
		LuaCheckArgs(status, L, seed, a, b);
	else
		LuaCheckArgs(status, L, seed, a);
	if (!status.ok)
		return LuaFailInt(L, "VEX::l_LerpRandRange", status.Text(), 0);
	// Folds both halves of the seed into 31 bits, so c / 2^31 is below 1 and a positive n yields 0
	// to n - 1. The same seed and bounds give the same pick.
	const int64_t c = ((seed >> 32) ^ seed) & 0x7FFFFFFF;
	// floor(c n / 2^31) without overflow: the low and high words of n apart.
	auto pick = [c](int64_t n) {
		return int64_t((uint64_t(c) * (uint64_t(n) & 0xFFFFFFFF)) >> 31) + MOR::WrapMul64(2 * c, n >> 32);
	};
	if (!range) {
		lua_pushinteger(L, pick(a));
		return 1;
	}
	const int64_t lo = std::min(a, b), hi = std::max(a, b);
	// Both ends are included: 3 and 7 give n = 5, a pick of 0 to 4 and a result of 3 to 7.
	// Unsigned arithmetic lets wide spans wrap without undefined overflow.
	lua_pushinteger(L, int64_t(uint64_t(lo) + uint64_t(pick(int64_t(uint64_t(hi) - uint64_t(lo) + 1)))));
	return 1;
}

} // namespace VEX
