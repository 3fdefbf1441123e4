// The shared library's integer mathematics: absolute values, integer roots
// and lengths, fixed-point trigonometry on minutes of arc, rounding to a
// granularity, angle normalisation, linear and exponential scales; the ray,
// segment and line tests against spheres, boxes and cones, and the Hermite
// and Catmull-Rom point splines.
//
// The geometric tests work in single-precision metres: each millimetre
// coordinate becomes v x 0.001, and a point comes back as (f x 1000 + 0.1)
// truncated toward zero. Bad arguments are reported ("%s: %s" with the
// function's name) and answered with the function's fallback.
#include "MOR/math/crCone.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionMath.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/values/luaValueTypes.h"

#include <array>
#include <cmath>
#include <limits>

namespace VEX {

using MOR::Point;

namespace {

// 10800 minutes of arc are 180 degrees, so one radian is about 3437.75 minutes.
constexpr double kMinutesPerRadian = 10800.0 / 3.14159265358979323846;

// asin(i / 4096) in minutes of arc, rounded: 0 .. 5400.
const std::array<int16_t, 4097>& AsinTable()
{
	// Built on the first call and shared by later ones; C++ makes this initialisation thread-safe.
	// Entry 2048 stands for 0.5 and holds 1800, which is 30 degrees.
	static const auto table = [] {
		std::array<int16_t, 4097> t{};
		for (int i = 0; i <= 4096; ++i)
			t[i] = int16_t(std::lround(std::asin(i / 4096.0) * kMinutesPerRadian));
		return t;
	}();
	return table;
}

// atan(i / 128) in minutes of arc, rounded; entry 129 serves the
// interpolation at a ratio of exactly 1.
const std::array<int16_t, 130>& AtanTable()
{
	// Entry 64 stands for 0.5 and holds 1594; entry 128 stands for 1 and holds 2700, or 45
	// degrees.
	static const auto table = [] {
		std::array<int16_t, 130> t{};
		for (int i = 0; i < 130; ++i)
			t[i] = int16_t(std::lround(std::atan(i / 128.0) * kMinutesPerRadian));
		return t;
	}();
	return table;
}

// Returns the result count along with pushing, so a Lua function can end with a single return
// statement.
int PushInt(lua_State* L, int64_t v)
{
	lua_pushinteger(L, v);
	return 1;
}

int PushBool(lua_State* L, bool v)
{
	lua_pushboolean(L, v);
	return 1;
}

int ReportInt(lua_State* L, const char* name, const LuaArgsStatus& status, int64_t fallback = 0)
{
	LuaReportArgs(L, name, status);
	return PushInt(L, fallback);
}

int ReportFalse(lua_State* L, const char* name, const LuaArgsStatus& status)
{
	LuaReportArgs(L, name, status);
	return PushBool(L, false);
}

// The stripped count of a function of at least n arguments, with the status
// set up; false (status failed) when fewer remain.
bool AtLeast(lua_State* L, LuaArgsStatus& status, int n, int& count)
{
	// Callers chain this with LuaReadArgsAt through ||, so no argument is read when there are too
	// few, and the message set here is the one reported.
	count = status.Begin(L, n, n);
	if (count < n) {
		status.message = ErrInvalidArgCount;
		return false;
	}
	return true;
}

glm::vec3 Metres(const Point& p) { return glm::vec3(p.x * 0.001f, p.y * 0.001f, p.z * 0.001f); }

// The added tenth makes up for float error on positive values: 1234 mm may come back as 1233.9999,
// which plain truncation would turn into 1233.
int32_t Millimetres(float f) { return int32_t(f * 1000.0f + 0.1f); }

void PushMetric(lua_State* L, const glm::vec3& v)
{
	LuaPushPoint(L, {Millimetres(v.x), Millimetres(v.y), Millimetres(v.z)});
}

// --- Integers --------------------------------------------------------------------

int l_Abs(lua_State* L)
{
	int64_t n;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, n);
	if (!status.ok)
		return ReportInt(L, "VEX::l_Abs", status);
	// Negating through unsigned avoids the undefined overflow for the smallest integer, which
	// comes back unchanged because its absolute value does not fit.
	return PushInt(L, n < 0 ? int64_t(0 - uint64_t(n)) : n);
}

int l_Sqrt(lua_State* L)
{
	int64_t n;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, n);
	if (!status.ok)
		return ReportInt(L, "VEX::l_Sqrt", status);
	// Must be caught before the cast, which would turn a negative number into a huge unsigned one.
	if (n < 0) {
		LuaReportArgError(L, "VEX::l_Sqrt", "n >= 0", 1);
		return PushInt(L, 0);
	}
	return PushInt(L, int64_t(MOR::ISqrt64(uint64_t(n))));
}

int l_Hypot(lua_State* L)
{
	int64_t x, y;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, x, y);
	if (!status.ok)
		return ReportInt(L, "VEX::l_Hypot", status);
	// Unsigned arithmetic gives the right square for negative inputs as well and wraps on overflow
	// without undefined behaviour. The root is then narrowed to 32 bits.
	const uint64_t s = uint64_t(x) * uint64_t(x) + uint64_t(y) * uint64_t(y);
	return PushInt(L, int32_t(uint32_t(MOR::ISqrt64(s))));
}

// Maps the value to 0 .. 1 within the range, raises it to a power and maps it back. On 0 .. 100
// with exponent 2, value 50 becomes 0.25 and so 25; the reverse takes the square root and turns 25
// back into 50. The result is truncated, so a round trip may lose a little.
int MapScale(lua_State* L, const char* name, bool toExponential)
{
	int64_t value, exponent, min, max;
	LuaArgsStatus status;
	int count;
	if (!AtLeast(L, status, 4, count) || !LuaReadArgsAt<1>(status, 4, L, value, exponent, min, max))
		return ReportInt(L, name, status);
	// The first broken rule is the one reported. Past these checks the range is not zero and the
	// exponent can be divided by.
	const char* error = min >= max                    ? "min < max"
						: value < min || value > max ? "min <= value && value <= max"
						: exponent <= 0              ? "exponent > 0"
													 : nullptr;
	if (error) {
		LuaReportArgError(L, name, error, 1);
		return PushInt(L, 0);
	}
	const double range = double(max) - double(min);
	const double f = (double(value) - double(min)) / range;
	const double g = std::pow(f, toExponential ? double(exponent) : 1.0 / double(exponent));
	return PushInt(L, int64_t(g * range + double(min)));
}

int l_LinearToExponential(lua_State* L) { return MapScale(L, "VEX::l_LinearToExponential", true); }
int l_ExponentialToLinear(lua_State* L) { return MapScale(L, "VEX::l_ExponentialToLinear", false); }

// --- Trigonometry ----------------------------------------------------------------

int l_Sin(lua_State* L)
{
	int32_t a;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a);
	return status.ok ? PushInt(L, MOR::Sin(a)) : ReportInt(L, "VEX::l_Sin", status);
}

int l_Cos(lua_State* L)
{
	int32_t a;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a);
	return status.ok ? PushInt(L, MOR::Cos(a)) : ReportInt(L, "VEX::l_Cos", status);
}

int l_SinCos(lua_State* L)
{
	int32_t a;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a);
	// A failed call returns a single 0, whereas a good one returns two values.
	if (!status.ok)
		return ReportInt(L, "VEX::l_SinCos", status);
	int16_t s, c;
	MOR::SinCos(a, s, c);
	lua_pushinteger(L, s);
	lua_pushinteger(L, c);
	return 2;
}

int32_t Asin(int32_t x)
{
	// Ratios beyond -1 and 1 are clamped to 90 degrees either way, which also keeps the index
	// inside the table. The table holds one half, and negative ratios mirror it.
	if (x <= -4096)
		return -5400;
	if (x > 4095)
		return 5400;
	return x < 0 ? -AsinTable()[-x] : AsinTable()[x];
}

// x in 1/4096, or x / div scaled to 4096 and rounded half away from zero.
bool ReadRatio(lua_State* L, const char* name, int32_t& x)
{
	int32_t div = 0;
	LuaArgsStatus status;
	// The argument count picks the form, so a second argument is taken as the divisor even if it
	// is nil.
	if (lua_gettop(L) == 2)
		LuaCheckArgs(status, L, x, div);
	else
		LuaCheckArgs(status, L, x);
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		return false;
	}
	if (lua_gettop(L) == 2) {
		if (div == 0) {
			LuaReportArgError(L, name, "div", 1);
			return false;
		}
		// Multiplying in 64 bits keeps x x 4096 from overflowing. A ratio of 1 / 2 becomes 2048.
		x = int32_t(MOR::DivRound(int64_t(x) * 4096, div));
	}
	return true;
}

int l_Asin(lua_State* L)
{
	int32_t x;
	// x is set only when ReadRatio succeeds, and the conditional reads it in no other case.
	return PushInt(L, ReadRatio(L, "VEX::l_Asin", x) ? Asin(x) : 0);
}

int l_Acos(lua_State* L)
{
	int32_t x;
	// The arc cosine is 90 degrees minus the arc sine: 2048 gives 5400 - 1800 = 3600, or 60
	// degrees. Bad arguments answer 0, not 5400.
	return PushInt(L, ReadRatio(L, "VEX::l_Acos", x) ? 5400 - Asin(x) : 0);
}

// u is a ratio in 1/4096 and must not exceed 4096. Each table step covers 32 units, and the
// remainder interpolates to the next entry. For u = 2064 the entries 1594 and 1615 give 1594 +
// ((16 x 21 + 15) >> 5) = 1604.
int32_t AtanInterp(uint32_t u)
{
	const auto& t = AtanTable();
	const uint32_t i = u / 32;
	return t[i] + int32_t(((u % 32) * uint32_t(t[i + 1] - t[i]) + 15) >> 5);
}

// Three forms: two numbers y and x, a single point, or a single ratio in 1/4096. The first two go
// to Atan2 and can tell the quadrants apart; a ratio gives -5400 .. 5400.
int l_Atan(lua_State* L)
{
	LuaArgsStatus status;
	if (lua_gettop(L) == 2) {
		int64_t y, x;
		LuaCheckArgs(status, L, y, x);
		return status.ok ? PushInt(L, MOR::Atan2(y, x)) : ReportInt(L, "VEX::l_Atan", status);
	}
	if (const Point* p = LuaToPoint(L, 1); p && lua_gettop(L) == 1)
		return PushInt(L, MOR::Atan2(p->y, p->x));
	int32_t t;
	LuaCheckArgs(status, L, t);
	if (!status.ok)
		return ReportInt(L, "VEX::l_Atan", status);
	// The magnitude is taken unsigned so that the smallest 32-bit integer has one too; the sign is
	// put back at the end.
	const uint32_t u = t < 0 ? 0 - uint32_t(t) : uint32_t(t);
	int32_t c;
	if (u <= 4096) {
		c = AtanInterp(u);
	} else {
		// Above 1 the angle is 90 degrees minus that of the reciprocal, which in the same scale is
		// 4096 x 4096 / u, rounded. For u = 8192 it is 2048, and the result is 5400 - 1594 = 3806.
		const uint32_t r = uint32_t(((uint64_t(u) >> 1) + 0x1000000) / u);
		c = 5400 - AtanInterp(r);
	}
	return PushInt(L, t < 0 ? -c : c);
}

// Halves round away from zero; granularity > 0.
int32_t RoundTo(int32_t value, int32_t granularity)
{
	// Half a step is added away from zero before the truncating division. With granularity 5, 7
	// gives 9 / 5 = 1 and so 5; 8 gives 10 / 5 = 2 and so 10; -8 gives -10.
	const int32_t h = granularity / 2;
	const int32_t b = value < 0 ? MOR::WrapSub(value, h) : MOR::WrapAdd(value, h);
	return MOR::WrapMul(granularity, b / granularity);
}

int l_Round(lua_State* L)
{
	LuaArgsStatus status;
	if (lua_type(L, 1) != LUA_TNUMBER) {
		const Point* p;
		int32_t g;
		LuaCheckArgs(status, L, p, g);
		if (!status.ok) {
			LuaReportArgs(L, "VEX::l_Round", status);
			LuaPushPoint(L, {0, 0, MOR::nInvalidZ});
			return 1;
		}
		if (g <= 0) {
			LuaReportArgError(L, "VEX::l_Round", "granularity > 0", 1);
			// A bad granularity is reported and the input comes back unrounded; the number form
			// below does the same.
			LuaPushPoint(L, *p);
			return 1;
		}
		// An invalid z is carried over as it is, since rounding would turn the marker into an
		// ordinary height.
		const Point r{RoundTo(p->x, g), RoundTo(p->y, g), p->z == MOR::nInvalidZ ? p->z : RoundTo(p->z, g)};
		// A point already on the grid is returned as the caller's own value, which saves creating
		// a new one.
		if (r == *p)
			lua_pushvalue(L, 1);
		else
			LuaPushPoint(L, r);
		return 1;
	}
	int32_t value, g;
	LuaCheckArgs(status, L, value, g);
	if (!status.ok)
		return ReportInt(L, "VEX::l_Round", status);
	if (g <= 0) {
		LuaReportArgError(L, "VEX::l_Round", "granularity > 0", 1);
		return PushInt(L, value);
	}
	return PushInt(L, RoundTo(value, g));
}

int l_AngleNormalize(lua_State* L)
{
	int32_t a;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a);
	if (!status.ok)
		return ReportInt(L, "VEX::l_AngleNormalize", status);
	// Brings the angle within one full turn either way, so that a single correction below is
	// enough.
	if (a < -21599 || a > 21599)
		a %= 21600;
	// The result lies in -10799 .. 10800, so half a turn has one form: -10800 becomes 10800. 12000
	// becomes -9600, and 30000 is first reduced to 8400 and then stays.
	if (a > 10800)
		a -= 21600;
	else if (a < -10799)
		a += 21600;
	return PushInt(L, a);
}

// --- Rays, segments and spheres ----------------------------------------------------

constexpr float kInf = std::numeric_limits<float>::infinity();

// Entry and exit parameters of the line o + s d against the sphere; an
// empty interval (lo > hi) when it misses.
Interval LineSphere(const glm::vec3& o, const glm::vec3& d, const glm::vec3& c, float r)
{
	// Putting o + s d into the sphere's equation gives a quadratic in s. d is not normalised, so s
	// counts lengths of d and not metres.
	const glm::vec3 oc = o - c;
	Interval s;
	// No root yields a reversed interval, which HitParam and the ray test recognise by hi < lo.
	if (SolveQuadratic(glm::dot(d, d), 2 * glm::dot(oc, d), glm::dot(oc, oc) - r * r, s) == 0)
		s = {kInf, -kInf};
	return s;
}

// The hit parameter: the first of lo, hi within [0, limit]; false for none.
bool HitParam(const Interval& s, float limit, float& out)
{
	if (s.hi < s.lo)
		return false;
	// When the start is inside the sphere or box, lo is negative and the exit is taken: -1 and 2
	// give 2 for a ray. With a limit of 1 the same pair gives no hit, as the segment ends before
	// the surface.
	if (s.lo >= 0 && s.lo <= limit)
		out = s.lo;
	else if (s.hi >= 0 && s.hi <= limit)
		out = s.hi;
	else
		return false;
	return true;
}

// A miss pushes just false, a hit pushes true and the point, so the result count differs.
int PushHit(lua_State* L, const Interval& s, const glm::vec3& o, const glm::vec3& d, float limit)
{
	float t;
	if (!HitParam(s, limit, t))
		return PushBool(L, false);
	lua_pushboolean(L, true);
	PushMetric(L, o + d * t);
	return 2;
}

// Reads (point, point, point, radius): the sphere tests' shared form.
bool ReadSphereArgs(lua_State* L, const char* name, const Point*& a, const Point*& b, const Point*& c, int32_t& r)
{
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a, b, c, r);
	if (!status.ok)
		LuaReportArgs(L, name, status);
	return status.ok;
}

int l_TestRaySphere(lua_State* L)
{
	const Point *o, *d, *c;
	int32_t r;
	if (!ReadSphereArgs(L, "VEX::l_TestRaySphere", o, d, c, r))
		return PushBool(L, false);
	const Interval s = LineSphere(Metres(*o), Metres(*d), Metres(*c), r * 0.001f);
	// The line must meet the sphere, and at least one of the two parameters must not lie behind
	// the origin.
	return PushBool(L, !(s.hi < s.lo) && !(s.lo < 0 && s.hi < 0));
}

int l_RayIntersectsSphere(lua_State* L)
{
	const Point *o, *d, *c;
	int32_t r;
	if (!ReadSphereArgs(L, "VEX::l_RayIntersectsSphere", o, d, c, r))
		return PushBool(L, false);
	const glm::vec3 origin = Metres(*o), dir = Metres(*d);
	// The second point serves as a direction, and an infinite limit lets the ray run on without
	// end.
	return PushHit(L, LineSphere(origin, dir, Metres(*c), r * 0.001f), origin, dir, kInf);
}

int l_SegmentIntersectsSphere(lua_State* L)
{
	const Point *p1, *p2, *c;
	int32_t r;
	if (!ReadSphereArgs(L, "VEX::l_SegmentIntersectsSphere", p1, p2, c, r))
		return PushBool(L, false);
	// The direction is the whole way from p1 to p2, so parameter 1 is p2 and serves as the limit.
	const glm::vec3 origin = Metres(*p1), dir = Metres(*p2) - origin;
	return PushHit(L, LineSphere(origin, dir, Metres(*c), r * 0.001f), origin, dir, 1.0f);
}

int l_SphereTestSphere(lua_State* L)
{
	const Point *c1, *c2;
	int32_t r1, r2;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, c1, r1, c2, r2);
	if (!status.ok)
		return ReportFalse(L, "VEX::l_SphereTestSphere", status);
	const glm::vec3 d = Metres(*c1) - Metres(*c2);
	const float rr = r1 * 0.001f + r2 * 0.001f;
	// Comparing squares saves the square root; spheres that just touch count as a hit.
	return PushBool(L, glm::dot(d, d) <= rr * rr);
}

// --- Boxes -------------------------------------------------------------------------

AABB MetricBox(const MOR::Box& b)
{
	AABB box;
	box.min = Metres(b.min);
	box.max = Metres(b.max);
	return box;
}

int BoxHit(lua_State* L, const char* name, bool segment)
{
	const Point *a, *b;
	const MOR::Box* box;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a, b, box);
	if (!status.ok)
		return ReportFalse(L, name, status);
	Ray ray;
	ray.origin = Metres(*a);
	// For a segment the second point is its end, for a ray it is already the direction.
	ray.direction = segment ? Metres(*b) - ray.origin : Metres(*b);
	Interval s;
	if (!ray.IntersectBox(MetricBox(*box), s))
		return PushBool(L, false);
	return PushHit(L, s, ray.origin, ray.direction, segment ? 1.0f : kInf);
}

int l_RayIntersectsAABB(lua_State* L) { return BoxHit(L, "VEX::l_RayIntersectsAABB", false); }
int l_SegmentIntersectsAABB(lua_State* L) { return BoxHit(L, "VEX::l_SegmentIntersectsAABB", true); }

int l_AABBTestAABB(lua_State* L)
{
	MOR::Box a, b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok)
		return ReportFalse(L, "VEX::l_AABBTestAABB", status);
	const AABB ma = MetricBox(a), mb = MetricBox(b);
	bool hit = true;
	// Boxes overlap when on all three axes the larger minimum does not exceed the smaller maximum.
	// Shared faces count as a hit.
	for (int i = 0; i < 3; ++i)
		hit = hit && std::max(ma.min[i], mb.min[i]) <= std::min(ma.max[i], mb.max[i]);
	return PushBool(L, hit);
}

int l_AABBTestSphere(lua_State* L)
{
	const MOR::Box* box;
	const Point* c;
	int32_t r;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, box, c, r);
	if (!status.ok)
		return ReportFalse(L, "VEX::l_AABBTestSphere", status);
	const AABB b = MetricBox(*box);
	const glm::vec3 centre = Metres(*c);
	// Clamping the centre to the box gives the box's nearest point. For a centre inside, the
	// difference is zero and the test succeeds for any radius.
	const glm::vec3 d = centre - glm::clamp(centre, b.min, b.max);
	const float rm = r * 0.001f;
	return PushBool(L, glm::dot(d, d) <= rm * rm);
}

// --- Cones ---------------------------------------------------------------------------

// (p1, p2, apex, axis, angle [, height]); height -1 leaves the cone open.
bool ReadConeArgs(lua_State* L, const char* name, const Point* (&p)[4], int32_t& angle, int32_t& height)
{
	LuaArgsStatus status;
	int count;
	// Set before the arguments are read, so a call with five arguments keeps the open cone.
	height = -1;
	if (!AtLeast(L, status, 5, count) || !LuaReadArgsAt<1>(status, count, L, p[0], p[1], p[2], p[3], angle, height)) {
		LuaReportArgs(L, name, status);
		// The fallback is already pushed here, so callers just return 1 when this function fails.
		lua_pushboolean(L, false);
		return false;
	}
	return true;
}

Point ConePoint(float s, const MOR::Pointf& origin, const MOR::Pointf& dir)
{
	// Unlike PushMetric this applies no metre scaling: the coordinates are used as they are and
	// truncated toward zero.
	return {int32_t(s * dir.x + origin.x), int32_t(s * dir.y + origin.y), int32_t(s * dir.z + origin.z)};
}

int ConeTest(lua_State* L, const char* name, bool ray)
{
	const Point* p[4];
	int32_t angle, height;
	if (!ReadConeArgs(L, name, p, angle, height))
		return 1;
	float s[2];
	MOR::Pointf origin, dir;
	const int n = MOR::IntersectLineCone(*p[0], *p[1], *p[2], *p[3], angle, height, s, origin, dir);
	if (n == 0)
		return 0;
	// The line's parameters are cut to the part from the origin onward. If the exit lies behind,
	// there is no hit. If the entry alone lies behind, the origin becomes the entry, and an exit
	// at exactly 0 leaves the origin for both.
	if (ray) {
		if (s[1] < 0)
			return 0;
		if (s[1] > 0)
			s[0] = std::max(s[0], 0.0f);
		else
			s[0] = s[1] = 0;
	}
	if (n == 1) {
		LuaPushPoint(L, ConePoint(s[0], origin, dir));
		return 1;
	}
	// An unbounded end has no point to compute, and converting an infinite float to an integer
	// would be undefined, so a text stands in its place.
	if (s[0] == -kInf)
		lua_pushliteral(L, "-infinity");
	else
		LuaPushPoint(L, ConePoint(s[0], origin, dir));
	if (s[1] == kInf)
		lua_pushliteral(L, "infinity");
	else
		LuaPushPoint(L, ConePoint(s[1], origin, dir));
	return 2;
}

int l_LineIntersectsCone(lua_State* L) { return ConeTest(L, "VEX::l_LineIntersectsCone", false); }
int l_RayIntersectsCone(lua_State* L) { return ConeTest(L, "VEX::l_RayIntersectsCone", true); }

int l_SegmentIntersectsCone(lua_State* L)
{
	const Point* p[4];
	int32_t angle, height;
	if (!ReadConeArgs(L, "VEX::l_SegmentIntersectsCone", p, angle, height))
		return 1;
	Point entry, exit;
	const int n = MOR::IntersectSegmentCone(*p[0], *p[1], *p[2], *p[3], angle, height, entry, exit);
	if (n >= 1)
		LuaPushPoint(L, entry);
	if (n >= 2)
		LuaPushPoint(L, exit);
	// n doubles as the count of pushed points, so a miss returns nothing at all, while bad
	// arguments return false.
	return n;
}

// --- Splines ---------------------------------------------------------------------------

// (p0, p1, p2, p3, t [, scale]) with the scale as a float, 65536 by default;
// s = t / scale.
bool ReadSplineArgs(lua_State* L, const char* name, const Point* (&p)[4], float& s)
{
	LuaArgsStatus status;
	int count;
	int32_t t;
	float scale = 65536.0f;
	if (!AtLeast(L, status, 5, count) || !LuaReadArgsAt<1>(status, count, L, p[0], p[1], p[2], p[3], t)) {
		LuaReportArgs(L, name, status);
		return false;
	}
	// The scale is read apart from the rest as a float, so it may be fractional. With the default,
	// t = 32768 gives s = 0.5.
	if (count >= 6) {
		if (const char* message = LuaReadValue(L, 6, scale)) {
			LuaReportArgError(L, name, message, 1);
			return false;
		}
	}
	s = float(t) / scale;
	return true;
}

// Hermite with six integers: quadratic in t, see the closing note on the
// cubic term; p0 at t = 0, p1 at t = scale.
int HermiteNumbers(lua_State* L)
{
	int32_t p0, m0, p1, m1, t, scale;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, p0, m0, p1, m1, t, scale);
	// Zero is refused because DivRound divides by the scale in each step below.
	if (!status.ok || scale == 0) {
		if (status.ok)
			LuaReportArgError(L, "VEX::l_HermiteSpline", "scale != 0", 1);
		else
			LuaReportArgs(L, "VEX::l_HermiteSpline", status);
		lua_pushnil(L);
		return 1;
	}
	const auto R = [scale](int64_t x) { return MOR::DivRound(x, scale); };
	// This is t squared divided by the scale once, so q keeps the same fixed-point scale as t.
	const int64_t q = R(int64_t(t) * t);
	const int64_t d = int64_t(p0) - p1;
	const int64_t c2 = m0 + 5 * d + m1, c3 = m1 + 3 * d;
	// The sum is kept doubled and halved at the end. With p0 = 0, p1 = 10, both slopes 0 and t =
	// scale = 4: q = 4, d = -10, the terms are 50 and -30, and 20 / 2 gives 10, which is p1.
	return PushInt(L, (2 * int64_t(p0) + R(int64_t(m0) * t) - R(c2 * q) + R(c3 * q)) / 2);
}

int l_HermiteSpline(lua_State* L)
{
	// A number in first place selects the integer form; anything else must pass as the point form.
	if (lua_type(L, 1) == LUA_TNUMBER)
		return HermiteNumbers(L);
	const Point* p[4];
	float s;
	if (!ReadSplineArgs(L, "VEX::l_HermiteSpline", p, s)) {
		lua_pushnil(L);
		return 1;
	}
	const float s2 = s * s, s3 = s2 * s;
	// The four weights of the cubic Hermite basis. At s = 0 only h00 is 1 and at s = 1 only h01,
	// so the curve runs from the first point to the third, and the second and fourth act as
	// tangents. At s = 0.5 the weights are 0.5, 0.125, 0.5 and -0.125.
	const float h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = 3 * s2 - 2 * s3, h11 = s3 - s2;
	PushMetric(L, Metres(*p[0]) * h00 + Metres(*p[1]) * h10 + Metres(*p[2]) * h01 + Metres(*p[3]) * h11);
	return 1;
}

int l_CatmullRomSpline(lua_State* L)
{
	const Point* p[4];
	float s;
	if (!ReadSplineArgs(L, "VEX::l_CatmullRomSpline", p, s)) {
		lua_pushnil(L);
		return 1;
	}
	const glm::vec3 p0 = Metres(*p[0]), p1 = Metres(*p[1]), p2 = Metres(*p[2]), p3 = Metres(*p[3]);
	// The cubic is evaluated in nested form. At s = 0 it gives p1; at s = 1 the bracket sums to 2
	// x (p2 - p1), which gives p2. The outer points p0 and p3 merely shape the curve between them.
	const glm::vec3 v = p1 + 0.5f * s * ((p2 - p0) + s * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) +
															s * (3.0f * p1 - p0 - 3.0f * p2 + p3)));
	PushMetric(L, v);
	return 1;
}

} // namespace

// The functions become plain globals such as abs and sqrt; Lua's own math table is not touched.
void RegisterMathFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"abs", l_Abs},
		{"sqrt", l_Sqrt},
		{"hypot", l_Hypot},
		{"LinearToExponential", l_LinearToExponential},
		{"ExponentialToLinear", l_ExponentialToLinear},
		{"sin", l_Sin},
		{"cos", l_Cos},
		{"sincos", l_SinCos},
		{"asin", l_Asin},
		{"acos", l_Acos},
		{"atan", l_Atan},
		{"round", l_Round},
		{"AngleNormalize", l_AngleNormalize},
		{"TestRaySphere", l_TestRaySphere},
		{"RayIntersectsSphere", l_RayIntersectsSphere},
		{"SegmentIntersectsSphere", l_SegmentIntersectsSphere},
		{"SphereTestSphere", l_SphereTestSphere},
		{"RayIntersectsAABB", l_RayIntersectsAABB},
		{"SegmentIntersectsAABB", l_SegmentIntersectsAABB},
		{"AABBTestAABB", l_AABBTestAABB},
		{"AABBTestSphere", l_AABBTestSphere},
		{"LineIntersectsCone", l_LineIntersectsCone},
		{"RayIntersectsCone", l_RayIntersectsCone},
		{"SegmentIntersectsCone", l_SegmentIntersectsCone},
		{"HermiteSpline", l_HermiteSpline},
		{"CatmullRomSpline", l_CatmullRomSpline},
		{nullptr, nullptr},
	};
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

} // namespace VEX
