// Turning and orienting points for scripts: rotations about the vertical and
// the three axes, headings, signed and unsigned angles, pitch and yaw,
// axis-angle pairs, shape tests in a box and the camera interpolation.
// Angles are minutes of arc, 21600 to the turn, from +x towards +y.
//
// The float paths are compiled without contracted multiply-adds so that
// every platform rounds them alike; a float result outside the 32-bit range
// becomes -2147483648, as the scripts expect.
#include "MOR/math/crBox.h"
#include "MOR/math/crGeometry.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace VEX {
namespace {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;
using MOR::WrapAdd;
using MOR::WrapSub;

bool IsSet(int32_t z) { return z != nInvalidZ; }

// Truncation toward zero; out of range (or NaN) gives -2147483648.
int32_t ToInt(float v) { return v >= -2147483648.0f && v < 2147483648.0f ? int32_t(v) : INT32_MIN; }




int PushPoint(lua_State* L, const Point& p)
{
	LuaPushPoint(L, p);
	return 1;
}

// Pushes the values in list order and returns how many there are. A Lua C function must return its
// result count, so callers can return this call directly.
int PushInts(lua_State* L, std::initializer_list<lua_Integer> values)
{
	for (lua_Integer v : values)
		lua_pushinteger(L, v);
	return int(values.size());
}

// Pushes nothing and returns 0. GetPitchYaw ignores that count and pushes two zeros after the
// report, so a script that unpacks two values still gets numbers.
int Report(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// The difference with z only when both have it.
Point Sub(const Point& a, const Point& b)
{
	// nInvalidZ marks a missing z and must not enter the arithmetic. One missing z leaves the
	// result without z, while x and y are still computed.
	return {WrapSub(a.x, b.x), WrapSub(a.y, b.y), IsSet(a.z) && IsSet(b.z) ? WrapSub(a.z, b.z) : nInvalidZ};
}
// Undoes Sub for the same centre: l_Rotate subtracts the centre, turns the offset and adds the
// centre back. The z is kept only if both points have one.
Point Add(const Point& a, const Point& b)
{
	return {WrapAdd(a.x, b.x), WrapAdd(a.y, b.y), IsSet(a.z) && IsSet(b.z) ? WrapAdd(a.z, b.z) : nInvalidZ};
}

// --- Rotation ---------------------------------------------------------------------

int l_Rotate(lua_State* L)
{
	// The plain-number form (x, y, angle) is recognised by arguments 1 and 3 both being numbers,
	// and it answers with two integers instead of a point.
	if (lua_type(L, 1) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER) {
		const Point r = MOR::RotatePoint2D({LuaCheckInt32(L, 1), LuaCheckInt32(L, 2), nInvalidZ}, LuaCheckInt32(L, 3));
		return PushInts(L, {r.x, r.y});
	}
	// An angle that is missing or not a number counts as 0 here; it raises no error.
	const int32_t angle = lua_type(L, 2) == LUA_TNUMBER ? LuaCheckInt32(L, 2) : 0;
	if (const Box* b = LuaToBox(L, 1)) {
		// Without a turn the box goes back as it came, untouched by the integer sine and cosine.
		// The box form does not read a centre.
		if (angle == 0) {
			LuaPushBox(L, *b);
			return 1;
		}
		int16_t s, c;
		MOR::SinCos(angle, s, c);
		LuaPushBox(L, MOR::RotateBox2D(*b, s, c));
		return 1;
	}
	const Point* p = LuaToPoint(L, 1);
	// luaL_argerror does not return, so p is not null below this test.
	if (!p)
		luaL_argerror(L, 1, "'point' or 'box' expected");
	if (lua_isnoneornil(L, 3))
		return PushPoint(L, MOR::RotatePoint2D(*p, angle));
	const Point& center = LuaCheckPoint(L, 3);
	return PushPoint(L, Add(MOR::RotatePoint2D(Sub(*p, center), angle), center));
}

int l_RotatePrecise(lua_State* L)
{
	const Point& p = LuaCheckPoint(L, 1);
	const Point& center = LuaCheckPoint(L, 2);
	const int32_t angle = LuaCheckInt32(L, 3);
	// Minutes become degrees and then radians in double, with one rounding to float at the end:
	// 5400 / 60 = 90 degrees, about 1.5708. The angle itself passes through float first, which is
	// exact up to 16777216 in magnitude.
	const float radians = float((double(float(angle)) / 60) * 0.017453292519943295);
	const float s = std::sin(radians), c = std::cos(radians);
	// The subtraction is done in 64 bits, so points at opposite ends of the 32-bit range do not
	// overflow before the conversion to float.
	const float dx = float(int64_t(p.x) - center.x), dy = float(int64_t(p.y) - center.y);
	return PushInts(L, {ToInt(dx * c - dy * s), ToInt(dy * c + dx * s)});
}

int l_RotateRadius(lua_State* L)
{
	static const char* const name = "VEX::lua_PointRotateRadius";
	int32_t r, angle;
	PointOrObj center;
	center.x = center.y = center.z = 0;
	bool asNumbers = false;
	LuaArgsStatus status;
	// A number as argument 3 is the z of a centre at x = y = 0, and a fourth argument may then ask
	// for plain numbers. Otherwise argument 3 is an optional centre point or object, with the
	// zeros set above as its default.
	if (lua_type(L, 3) == LUA_TNUMBER)
		LuaReadArgRange<1>(L, status, 4, 3, r, angle, center.z, asNumbers);
	else
		LuaReadArgRange<1>(L, status, 4, 2, r, angle, center, asNumbers);
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		lua_pushnil(L);
		return 1;
	}
	const int32_t a = MOR::NormalizeAngle(angle);
	float s, c;
	MOR::SinCosF(a, s, c);
	const float fr = float(r);
	// Rounds to nearest before ToInt, where RotateAbout truncates: an offset of 999.9999 becomes
	// 1000 here and 999 there. With r = 1000 and an angle of 5400 the offset is (0, 1000). The
	// centre is added with wrapping, and z is taken from it unchanged.
	const Point p{WrapAdd(ToInt(std::round(fr * c)), center.x), WrapAdd(ToInt(std::round(fr * s)), center.y), center.z};
	if (asNumbers)
		return PushInts(L, {p.x, p.y, p.z});
	return PushPoint(L, p);
}

// One step of RotateXYZ: the float matrix of the axis rotations, each
// output truncated (see ToInt).
Point RotateAbout(const Point& p, int axis, int32_t angle)
{
	float s, c;
	MOR::SinCosF(angle, s, c);
	const float x = float(p.x), y = float(p.y), z = float(p.z);
	// A turn about z leaves z out of the float arithmetic, so a z beyond the 24 bits a float holds
	// exactly, or a missing one, passes through unchanged.
	if (axis == 2)
		return {ToInt(x * c - y * s), ToInt(y * c + x * s), p.z};
	// The unit-axis matrix entries as the general rotation forms them.
	const float u = 1 - c;
	// For axis 0, k is (1, 0, 0) and the rows become (u + c, 0, 0), (0, c, -s) and (0, s, c). As
	// floats, u + c need not be exactly 1, so simplifying the matrix could change truncated
	// results.
	const float k[3] = {axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, 0.0f};
	const float m[3][3] = {
		{k[0] * k[0] * u + c, k[0] * k[1] * u - k[2] * s, k[0] * k[2] * u + k[1] * s},
		{k[0] * k[1] * u + k[2] * s, k[1] * k[1] * u + c, k[1] * k[2] * u - k[0] * s},
		{k[0] * k[2] * u - k[1] * s, k[1] * k[2] * u + k[0] * s, k[2] * k[2] * u + c},
	};
	auto row = [&](int r) { return ToInt(m[r][0] * x + m[r][1] * y + m[r][2] * z); };
	return {row(0), row(1), row(2)};
}

int l_RotateXYZ(lua_State* L)
{
	Point p;
	int32_t a[3];
	LuaArgsStatus status;
	LuaCheckArgs(status, L, p, a[0], a[1], a[2]);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_PointRotateXYZ", status);
		return PushPoint(L, {0, 0, 0});
	}
	// The turns are applied about x, then y, then z. Each step starts from the truncated integers
	// of the one before, so neither another order nor a single combined matrix would give the same
	// points.
	for (int axis = 0; axis < 3; ++axis)
		p = RotateAbout(p, axis, a[axis]);
	return PushPoint(L, p);
}

// --- Orientation ------------------------------------------------------------------

int32_t Heading(int64_t dx, int64_t dy) { return MOR::Atan2(dy, dx); }

// Takes six numbers, a point or object and three numbers, or one or two points or objects; the
// argument count selects the form. The result is the heading from the first to the second, without
// a sign.
int l_CalcOrientation(lua_State* L)
{
	PointOrObj a, b;
	LuaArgsStatus status;
	const int count = lua_gettop(L);
	if (count == 6) {
		LuaCheckArgs(status, L, a.x, a.y, a.z, b.x, b.y, b.z);
	} else if (count == 4) {
		LuaCheckArgs(status, L, a, b.x, b.y, b.z);
	} else if (LuaReadArgRange<1>(L, status, 2, 1, a, b) && lua_isnoneornil(L, 2)) {
		// With one argument the vector itself becomes the target and the origin the start. z plays
		// no part in the heading, so a.z can stay as it is.
		b = a; // the heading of one vector
		a.x = a.y = 0;
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_CalcOrientation", status);
		lua_pushinteger(L, 0);
		return 1;
	}
	const int32_t h = Heading(int64_t(b.x) - a.x, int64_t(b.y) - a.y);
	// Moves negative headings into the positive turn: -5400 becomes 16200.
	lua_pushinteger(L, h < 0 ? h + MOR::nFullTurn : h);
	return 1;
}

int l_CalcSignedAngleBetween2D(lua_State* L)
{
	Point a{0, 0, nInvalidZ}, b{0, 0, nInvalidZ};
	LuaArgsStatus status;
	if (lua_gettop(L) == 4)
		LuaCheckArgs(status, L, a.x, a.y, b.x, b.y);
	else
		LuaCheckArgs(status, L, a, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_CalcSignedAngleBetween2D", status);
		lua_pushinteger(L, 0);
		return 1;
	}
	const int32_t ha = Heading(a.x, a.y), hb = Heading(b.x, b.y);
	const int32_t diff = hb - ha;
	// alt is the same turn taken the other way round, and the one with the smaller magnitude wins.
	// Headings -10000 and 10000 give diff = 20000 and alt = -1600, so the result is -1600. For
	// opposite vectors both are 10800 in magnitude, and std::max picks the positive one.
	const int32_t alt = ha <= hb ? diff - MOR::nFullTurn : diff + MOR::nFullTurn;
	const int32_t r = std::abs(diff) != std::abs(alt) ? (std::abs(diff) < std::abs(alt) ? diff : alt) : std::max(diff, alt);
	lua_pushinteger(L, r);
	return 1;
}

int l_GetAngle(lua_State* L)
{
	lua_pushinteger(L, MOR::AngleBetween(LuaCheckPoint(L, 1), LuaCheckPoint(L, 2)));
	return 1;
}

int l_GetPitchYaw(lua_State* L)
{
	static const char* const name = "VEX::lua_GetPitchYaw";
	Point d{0, 0, nInvalidZ};
	LuaArgsStatus status;
	// d is the direction to measure: three numbers, a single vector, or the difference from the
	// first point to the second. With two points, z is set only if both have one.
	if (lua_type(L, 1) == LUA_TNUMBER) {
		LuaCheckArgs(status, L, d.x, d.y, d.z);
	} else if (lua_gettop(L) == 1) {
		LuaCheckArgs(status, L, d);
	} else {
		PointOrObj a, b;
		LuaCheckArgs(status, L, a, b);
		d = Sub(b, a);
	}
	// The order of the tests decides the message. A vector with x = y = 0 and no z is reported as
	// zero, and only a vector with some x or y gets as far as the missing-z test.
	const char* message = !status.ok                                      ? status.Text()
		: d.x == 0 && d.y == 0 && (!IsSet(d.z) || d.z == 0) ? "!dp.IsZero()"
		: !IsSet(d.z)                                         ? "dp.IsValidZ()"
															  : nullptr;
	if (message) {
		Report(L, name, message);
		return PushInts(L, {0, 0});
	}
	const int32_t yaw = Heading(d.x, d.y);
	// The point is built without z, so that the length is the horizontal one. A positive d.z gives
	// a negative pitch: (1000, 0, 1000) has pitch -2700 and yaw 0. The negation is done in 64 bits
	// and cannot overflow.
	const int64_t length = int64_t(Point{d.x, d.y, nInvalidZ}.Len());
	return PushInts(L, {MOR::Atan2(-int64_t(d.z), length), yaw});
}

int l_AxisAngleFromOrientation(lua_State* L)
{
	Point dir;
	int32_t angle;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, dir, angle);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_AxisAngleFromOrientation", status);
		// A failed read still returns two values, the z axis with length 4096 and angle 0, where
		// GetAxisAngle below returns a single nil.
		PushPoint(L, {0, 0, 4096});
		lua_pushinteger(L, 0);
		return 2;
	}
	MOR::Quaternion q{{0, 0, nInvalidZ}, angle};
	MOR::AxisAngleFromOrientation(angle, dir, q);
	PushPoint(L, q.axis);
	lua_pushinteger(L, q.angle);
	return 2;
}

int l_GetAxisAngle(lua_State* L)
{
	Point a, b;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_GetAxisAngle", status);
		lua_pushnil(L);
		return 1;
	}
	PushPoint(L, MOR::Cross(a, b));
	lua_pushinteger(L, MOR::AngleBetween(a, b));
	return 2;
}

// --- Shapes -----------------------------------------------------------------------

struct BoxShape {
	float w, h;  // sizes, never negative
	float dx, dy; // the point's offset from the min corner
};

BoxShape ShapeOf(const Point& p, const Box& b)
{
	// Sizes are taken in 64 bits and an inverted box is clamped to size 0. The point's offsets
	// wrap at 32 bits instead.
	return {float(std::max<int64_t>(0, int64_t(b.max.x) - b.min.x)), float(std::max<int64_t>(0, int64_t(b.max.y) - b.min.y)),
		float(WrapSub(p.x, b.min.x)), float(WrapSub(p.y, b.min.y))};
}

template <bool Vertical>
int InHex(lua_State* L)
{
	const Point& p = LuaCheckPoint(L, 1);
	const BoxShape s = ShapeOf(p, LuaCheckBox(L, 2));
	bool inside;
	if (!Vertical) {
		// The corners lie at the middle of the left and right sides and a quarter of the width in
		// from each end of the top and bottom. By symmetry one slanted edge is enough. For a 400
		// by 200 box q = f = 100; the offset (350, 50) gives d = 150, g = 50 and 20000 - 15000 -
		// 5000 = 0, on the edge and therefore inside.
		const float q = s.w / 4, f = s.h / 2;
		const float d = std::fabs(s.dx - 2 * q), g = std::fabs(s.dy - f);
		inside = d <= 2 * q && g <= f && 2 * f * q - d * f - g * q >= 0;
	} else {
		// The same test with the axes exchanged, so the corners point up and down: at d = 0 the
		// limit for g is 2 * q, at d = b it is q.
		const float b = s.w / 2, q = s.h / 4;
		const float d = std::fabs(s.dx - b), g = std::fabs(s.dy - 2 * q);
		inside = d <= b && g <= 2 * q && 2 * q * b - q * d - g * b >= 0;
	}
	lua_pushboolean(L, inside);
	return 1;
}

// The centre (integer, truncating) and the half sizes (float) of the box.
struct HalfBox {
	int64_t cx, cy;
	float hw, hh;
};

HalfBox HalfOf(const Box& b)
{
	// The 64-bit sum cannot overflow. Sides 0 and 5 give centre 2 but half size 2.5, since only
	// the centre is truncated.
	return {(int64_t(b.min.x) + b.max.x) / 2, (int64_t(b.min.y) + b.max.y) / 2,
		float(std::max<int64_t>(0, int64_t(b.max.x) - b.min.x)) / 2, float(std::max<int64_t>(0, int64_t(b.max.y) - b.min.y)) / 2};
}

int l_InEllipse(lua_State* L)
{
	const Point& p = LuaCheckPoint(L, 1);
	const HalfBox h = HalfOf(LuaCheckBox(L, 2));
	const float x = float(p.x - h.cx) / h.hw, y = float(p.y - h.cy) / h.hh;
	// A zero half size gives NaN or infinity off the centre line: outside.
	lua_pushboolean(L, x * x + y * y <= 1);
	return 1;
}

int l_InRhombus(lua_State* L)
{
	const Point& p = LuaCheckPoint(L, 1);
	const HalfBox h = HalfOf(LuaCheckBox(L, 2));
	lua_pushboolean(L, float(std::abs(p.x - h.cx) + std::abs(p.y - h.cy)) <= h.hw);
	return 1;
}

// A number argument read as a float.
struct FloatArg {
	// Starts at 0 because IsInsideTriangle copies all twelve values before it looks at the status,
	// even after a failed read.
	float value = 0;
};
// The overload for FloatArg, which passes on the result of LuaReadValue. It must stay in the
// namespace of FloatArg, so that templates calling LuaReadArg find it by argument-dependent
// lookup.
const char* LuaReadArg(lua_State* L, int index, FloatArg& out) { return LuaReadValue(L, index, out.value); }

int l_IsInsideTriangle(lua_State* L)
{
	MOR::Pointf f[4];
	LuaArgsStatus status;
	// Twelve arguments are read as floats and keep their fractions; any other count is read as
	// four points with integer coordinates. A failed read returns no value at all, not false.
	if (lua_gettop(L) == 12) {
		FloatArg v[12];
		LuaCheckArgs(status, L, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11]);
		for (int i = 0; i < 4; ++i)
			f[i] = {v[3 * i].value, v[3 * i + 1].value, v[3 * i + 2].value};
	} else {
		Point p[4];
		LuaCheckArgs(status, L, p[0], p[1], p[2], p[3]);
		for (int i = 0; i < 4; ++i)
			f[i] = {float(p[i].x), float(p[i].y), float(p[i].z)};
	}
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_IsInsideTriangle", status);
		return 0;
	}
	lua_pushboolean(L, MOR::IsInsideTriangle(f[0], f[1], f[2], f[3]));
	return 1;
}

// --- Camera interpolation -----------------------------------------------------------

struct Vec {
	float x, y, z;
	Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
	Vec operator-(const Vec& o) const { return {x - o.x, y - o.y, z - o.z}; }
	Vec operator*(float k) const { return {x * k, y * k, z * k}; }
	float Dot(const Vec& o) const { return x * o.x + y * o.y + z * o.z; }
	float Len() const { return std::sqrt(Dot(*this)); }
};

Vec Metres(const Point& p) { return {float(p.x) * 0.001f, float(p.y) * 0.001f, float(p.z) * 0.001f}; }
Point Millimetres(const Vec& v) { return {ToInt(v.x * 1000 + 0.1f), ToInt(v.y * 1000 + 0.1f), ToInt(v.z * 1000 + 0.1f)}; }

int l_CameraLerp(lua_State* L)
{
	Point p[4];
	int32_t time, duration, mode, easing;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, p[0], p[1], p[2], p[3], time, duration, mode, easing);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::lua_CameraLerp", status);
		return 0;
	}
	const Vec pos0 = Metres(p[0]), look0 = Metres(p[1]), pos1 = Metres(p[2]), look1 = Metres(p[3]);
	// A duration of 0 counts as 1 to avoid dividing by zero. u is not clamped, so a time outside
	// 0..duration carries on past the end points.
	float u = float(time) / float(duration == 0 ? 1 : duration);
	// The easings keep 0 at 0 and 1 at 1 up to rounding. Halfway, easing 1 gives 0.5 and is slow
	// at both ends, easing 2 gives about 0.29 and starts slowly, easing 3 gives about 0.71 and
	// ends slowly. Other values leave u linear.
	if (easing == 1)
		u = (std::sin((u - 0.5f) * 3.141592f) + 1) * 0.5f;
	else if (easing == 2)
		u = std::sin((u - 1) * 0.5f * 3.141592f) + 1;
	else if (easing == 3)
		u = std::sin(u * 0.5f * 3.141592f);
	Vec d0 = look0 - pos0, d1 = look1 - pos1;
	// The lengths are taken before the directions are normalised, as they are interpolated
	// separately. The threshold guards the division when a camera position and its look point
	// coincide.
	const float l0 = d0.Len(), l1 = d1.Len();
	if (l0 > 0.0001f)
		d0 = d0 * (1 / l0);
	if (l1 > 0.0001f)
		d1 = d1 * (1 / l1);
	const Vec look = look0 + (look1 - look0) * u;
	const float length = l0 + (l1 - l0) * u;
	Vec pos;
	if (mode == 1) {
		const float k = d0.Dot(d1);
		Vec d;
		// k is the cosine of the angle between the directions. Above 0.995, within about 5.7
		// degrees, sw gets too small to divide by, so the directions are blended linearly instead
		// of along the arc.
		if (k > 0.995f) {
			d = d0 + (d1 - d0) * u;
		} else {
			const float w = std::acos(k), sw = std::sin(w);
			d = d0 * (std::sin(w - w * u) / sw) + d1 * (std::sin(w * u) / sw);
		}
		pos = look - d * length;
	} else if (mode == 2) {
		// Splits each direction into its angle from +z and its yaw, and interpolates the two
		// separately.
		const float a0 = std::acos(d0.z), a1 = std::acos(d1.z);
		const float pitch = a0 + (a1 - a0) * u;
		const float y0 = std::atan2(d0.y, d0.x);
		float y1 = std::atan2(d1.y, d1.x);
		// Takes y1 a full turn lower when that is nearer to y0. With y0 = -3 and y1 = 3 it becomes
		// about -3.28, a turn of 0.28 instead of 6.
		if (std::fabs(y1 - 6.283184f - y0) < std::fabs(y1 - y0))
			y1 -= 6.283184f;
		const float yaw = y0 + (y1 - y0) * u;
		pos = look - Vec{std::cos(yaw) * std::sin(pitch), std::sin(yaw) * std::sin(pitch), std::cos(pitch)} * length;
	} else {
		// Any other mode moves the position along a straight line. The look point does so in all
		// modes, and modes 1 and 2 place the position back from it by the interpolated length.
		pos = pos0 + (pos1 - pos0) * u;
	}
	PushPoint(L, Millimetres(pos));
	PushPoint(L, Millimetres(look));
	return 2;
}

} // namespace

void RegisterLuaPointRotation(lua_State* L)
{
	// These rows become methods of the point, which arrives as argument 1; the rows below become
	// globals. RegisterLuaPointTransform registers under the same type name and adds globals only.
	static const LuaValueTypeRow methods[] = {
		{"InHHex", InHex<false>},
		{"InVHex", InHex<true>},
		{"InEllipse", l_InEllipse},
		{"InRhombus", l_InRhombus},
	};
	static const LuaValueTypeRow globals[] = {
		{"Rotate", l_Rotate},
		{"RotatePrecise", l_RotatePrecise},
		{"RotateRadius", l_RotateRadius},
		{"RotateXYZ", l_RotateXYZ},
		{"CalcOrientation", l_CalcOrientation},
		{"CalcSignedAngleBetween2D", l_CalcSignedAngleBetween2D},
		{"GetAngle", l_GetAngle},
		{"GetPitchYaw", l_GetPitchYaw},
		{"AxisAngleFromOrientation", l_AxisAngleFromOrientation},
		{"GetAxisAngle", l_GetAxisAngle},
		{"IsInsideTriangle", l_IsInsideTriangle},
		{"CameraLerp", l_CameraLerp},
	};
	RegisterLuaValueType(L, "VEX.Point", methods, int(std::size(methods)), globals, int(std::size(globals)),
		g_LuaPointMetaRef);
}

} // namespace VEX
