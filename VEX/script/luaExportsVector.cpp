// The engine's script functions of vector geometry and orientation: sign
// extension, a ray cut at a box, an object's axes, projections onto planes
// and lines, closest points on rays and segments, a ray against a plane, the
// packed plane of three points, and the conversions and compositions of
// axis-angle orientations, with the rotations of objects and groups.
// Directions are fixed point with 4096 for 1.0; angles are minutes of arc.
#include "MOR/math/crIntMath.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionMath.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectGroup.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "lua.hpp"

#include <cmath>

namespace VEX {

using MOR::Point;
using MOR::Pointf;
using MOR::WrapAdd;
using MOR::WrapMul;
using MOR::WrapSub;

namespace {

// These functions read script arguments, compute in wrapped integers, floats or doubles, and push
// the result, or report an error under the function's name. The order is the same throughout:
// arguments are checked first, then degenerate geometry that would divide by zero, and only then
// is a result pushed. Families of orientation functions share one helper whose flags choose flat
// or full direction and packed or separate results. No state is kept between calls; apart from the
// functions that rotate objects, they only compute answers.
constexpr char kErrThreeAxes[] = "x && y || x && z || y && z";
constexpr char kErrPrimaryAxis[] = "primary >= 1 && primary <= 3";
constexpr char kErrZeroVector[] = "!vector.IsZero()";
constexpr char kErrCollinear[] = "CrossProduct(q - p, r - p).Length2() > 0";
constexpr char kErrLineLength[] = "(b - a).Length2() > 0";
constexpr char kErrRayParallel[] = "Dot(n, q - s) != 0";
constexpr char kErrRayBoxEdge[] = "ray parallel to a box edge";
constexpr char kErrPlaneP[] = "p.IsValid() && p.IsValidZ()";
constexpr char kErrPlaneQ[] = "q.IsValid() && q.IsValidZ()";
constexpr char kErrPlaneR[] = "r.IsValid() && r.IsValidZ()";

// A script number's float: read as an integer, held as a float.
Pointf VecOf(const Point& p) { return MOR::ToPointf(p); }
float VecDot(const Pointf& a, const Pointf& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Each component truncated toward zero, checked.
Point VecTrunc(const Pointf& p) { return {GeoTrunc(p.x), GeoTrunc(p.y), GeoTrunc(p.z)}; }

// Returns the number of values pushed, which callers pass straight on to Lua: axis point and angle
// make 2, three separate components and the angle make 4.
int PushAxisAngle(lua_State* L, const MOR::Quaternion& q, bool xyz)
{
	if (!xyz) {
		LuaPushPoint(L, q.axis);
		lua_pushinteger(L, q.angle);
		return 2;
	}
	lua_pushinteger(L, q.axis.x);
	lua_pushinteger(L, q.axis.y);
	lua_pushinteger(L, q.axis.z);
	lua_pushinteger(L, q.angle);
	return 4;
}

// Keeps a failed call of the separate-number form at its usual count of results, so a script that
// unpacks four numbers still gets numbers.
int VecPushZeros(lua_State* L, int n)
{
	for (int i = 0; i < n; ++i)
		lua_pushinteger(L, 0);
	return n;
}

// The unit vector of an axis index at 4096; X for any other value.
Point VecUnitOfAxis(int32_t index)
{
	switch (index) {
	case 2: return {0, 4096, 0};
	case 3: return {0, 0, 4096};
	case -1: return {-4096, 0, 0};
	case -2: return {0, -4096, 0};
	case -3: return {0, 0, -4096};
	default: return {4096, 0, 0};
	}
}

// The OrientAxisToObjAxis family: (k, obj [, j = 1]); the orientation that
// points axis k along the object's axis j.
int OrientAxisToObjAxis(lua_State* L, const char* name, bool flat, bool xyz)
{
	LuaArgsStatus status;
	int32_t k = 0, j = 1;
	GameObject* object = nullptr;
	if (!LuaReadArgRange<1>(L, status, 3, 2, k, object, j))
		return LuaFailNil(L, name, status.Text());
	// One time is used for both the phase and the spot, so the orientation belongs to a single
	// moment of the animation.
	const int32_t time = object->GetObjectTime();
	int32_t duration;
	const int32_t state = object->GetAnim(0);
	const int32_t phase = object->GetAnimPhase(0, time, duration);
	GameObject::SpotLoc loc;
	object->GetSpotLoc(state, phase, -1, loc, time, false, false);
	const Point& a = loc.axis;
	// Pointing axis k along the object's own axis k is the object's orientation itself, so it is
	// returned without recomputing. The flat form may do this only when the object turns about the
	// vertical, since such a turn has no tilt to remove.
	if (j == k && (!flat || (a.x == 0 && a.y == 0)))
		return PushAxisAngle(L, {a, loc.angle}, xyz);
	// This is the object's axis j as it points in the world. The flat form then drops its height
	// and keeps only the heading.
	Point d = MOR::RotateAxis(VecUnitOfAxis(j), a, loc.angle);
	if (flat)
		d.z = 0;
	return PushAxisAngle(L, MOR::OrientAxisToVector(k, d), xyz);
}

// OrientAxisToVector's forms: (k, v) or (k, x, y, z).
int OrientAxisToVector(lua_State* L, const char* name, bool xyz)
{
	LuaArgsStatus status;
	int32_t k = 0;
	Point v;
	// Exactly four arguments mean separate components; any other count is read as an axis index
	// and a point, and a wrong count fails there.
	if (lua_gettop(L) == 4)
		LuaCheckArgs(status, L, k, v.x, v.y, v.z);
	else
		LuaCheckArgs(status, L, k, v);
	const char* error = status.ok ? nullptr : status.Text();
	// Only the separate-number form rejects a zero vector here. A z that is not valid counts as
	// zero in this test.
	if (!error && xyz && v.x == 0 && v.y == 0 && (v.z == 0 || !v.IsValidZ()))
		error = kErrZeroVector;
	// Both forms report the error, but one answers four zeros and the other nil.
	if (error) {
		LuaReportArgError(L, name, error, 1);
		if (xyz)
			return VecPushZeros(L, 4);
		lua_pushnil(L);
		return 1;
	}
	return PushAxisAngle(L, MOR::OrientAxisToVector(k, v), xyz);
}

// The live objects of a table of objects; entries without one are dropped.
bool VecReadObjectList(lua_State* L, int index, std::vector<GameObject*>& out, const char*& error)
{
	error = LuaReadValue(L, index, out);
	if (error)
		return false;
	// The list is compacted in place. The write position never passes the read position, so no
	// unread entry is overwritten and the order of the survivors stays the same.
	size_t kept = 0;
	for (GameObject* object : out)
		if (GameObject* live = LuaToLiveGameObject(object))
			out[kept++] = live;
	out.resize(kept);
	return true;
}

} // namespace

// --- Vectors, planes and rays --------------------------------------------------------------

int l_SignExtend(lua_State* L)
{
	LuaArgsStatus status;
	int64_t n = 0;
	LuaCheckArgs(status, L, n);
	if (!status.ok)
		return LuaFailNil(L, "VEX::l_SignExtend", status.Text());
	// Only the low 32 bits count, and bit 31 becomes the sign: 0xFFFFFFFF gives -1 and 0x7FFFFFFF
	// stays 2147483647.
	lua_pushinteger(L, int32_t(uint32_t(uint64_t(n))));
	return 1;
}

// Moves e onto the box edges that the line from a crosses, working in x and y only; e keeps its z,
// and comes back unchanged if no edge is hit. The last hit wins: a = (0, 5), e = (20, 5) and a box
// from (10, 0) to (15, 10) move e to (10, 5) and then to (15, 5).
int l_IntersectRayWithBox(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_IntersectRayWithBox";
	LuaArgsStatus status;
	Point a, e;
	MOR::Box box;
	LuaCheckArgs(status, L, a, e, box);
	if (!status.ok)
		return LuaFailNil(L, kName, status.Text());
	// Each test works on e as the tests before left it; a later test of a
	// pair can meet a divisor of 0 when a lies on an edge's line.
	auto across = [](int32_t a0, int32_t a1, int32_t b0, int32_t b1, int32_t edge) {
		// Interpolates along the line, with a0 different from a1 as the precondition. For a0 = 0,
		// a1 = 10, b0 = 0, b1 = 5 and edge 4 the result is 4 * 5 / 10 = 2. The product wraps to 32
		// bits, but the division is done in 64 bits, so the lowest value over -1 does not
		// overflow.
		return int32_t(WrapAdd(b0, int32_t(int64_t(WrapMul(WrapSub(edge, a0), WrapSub(b1, b0))) / WrapSub(a1, a0))));
	};
	if (a.x != e.x) {
		for (const int32_t edge : {box.min.x, box.max.x}) {
			if (a.x == e.x)
				return LuaFailNil(L, kName, kErrRayBoxEdge);
			const int32_t y = across(a.x, e.x, a.y, e.y, edge);
			// The bounds are strict, so a crossing exactly at a corner does not count.
			if (box.min.y < y && y < box.max.y)
				e.x = edge, e.y = y;
		}
	}
	if (a.y != e.y) {
		for (const int32_t edge : {box.min.y, box.max.y}) {
			if (a.y == e.y)
				return LuaFailNil(L, kName, kErrRayBoxEdge);
			const int32_t x = across(a.y, e.y, a.x, e.x, edge);
			if (box.min.x < x && x < box.max.x)
				e.x = x, e.y = edge;
		}
	}
	LuaPushPoint(L, e);
	return 1;
}

// Turns the three unit axes by the object's orientation and pushes them as three points of length
// 4096, in the order X, Y, Z.
int l_GetAxisVectors(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	const int count = status.Begin(L, 1, 1);
	const char* error = count < 1 ? ErrInvalidArgCount : LuaReadArg(L, 1, object);
	if (error)
		return LuaFailFalse(L, "VEX::l_GetAxisVectors", error);
	const Pointf axis = MOR::Normalize3f(VecOf(object->GetFinalAxis()));
	// The factor is pi / 10800, radians per minute of arc: 5400 minutes become about 1.571, and
	// half of that goes into the quaternion.
	const float half = float(object->GetAngle()) * 0.0002908882086657216f * 0.5f;
	const float s = std::sin(half);
	const MOR::Quat q{axis.x * s, axis.y * s, axis.z * s, std::cos(half)};
	const MOR::Quat conj{-q.x, -q.y, -q.z, q.w};
	for (const Pointf& unit : {Pointf{1, 0, 0}, Pointf{0, 1, 0}, Pointf{0, 0, 1}}) {
		// The product q * v * conj(q) rotates v. The conjugate serves as the inverse because q has
		// unit length, which is why the axis is normalized first.
		const MOR::Quat r = MOR::Quat::Multiply(MOR::Quat::Multiply(q, {unit.x, unit.y, unit.z, 0}), conj);
		// Truncation alone would turn 4095.95 into 4095; the added 0.1 lets it reach 4096.
		LuaPushPoint(L, {GeoTrunc(r.x * 4096 + 0.1f), GeoTrunc(r.y * 4096 + 0.1f), GeoTrunc(r.z * 4096 + 0.1f)});
	}
	return 3;
}

int l_ProjectPointOnPlane(lua_State* L)
{
	LuaArgsStatus status;
	Point a, n, b;
	const int count = status.Begin(L, 3, 3);
	if (count < 3 || !LuaReadArgsAt<1>(status, 3, L, a, n, b))
		return LuaFailFalse(L, "VEX::l_ProjectPointOnPlane", count < 3 ? ErrInvalidArgCount : status.message);
	// The normal is only scaled, not normalized, so it must arrive with length 4096 for the
	// distance to be true.
	const Pointf unit = VecOf(n) * (1.0f / 4096);
	const float d = VecDot(VecOf(a), unit);
	// The part of a along the normal is taken away from b. With a = (10, 20, 30), n = (0, 0, 4096)
	// and b = (110, 120, 230), d is 30 and the result is (110, 120, 200). A b without a valid z
	// gives a result without one.
	const Point r{WrapSub(b.x, GeoRound(unit.x * d)), WrapSub(b.y, GeoRound(unit.y * d)),
		b.IsValidZ() ? WrapSub(b.z, GeoRound(unit.z * d)) : MOR::nInvalidZ};
	LuaPushPoint(L, r);
	return 1;
}

int l_ProjectPointOnLine(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_ProjectPointOnLine";
	LuaArgsStatus status;
	Point a, b, p;
	const int count = status.Begin(L, 3, 3);
	if (count < 3 || !LuaReadArgsAt<1>(status, 3, L, a, b, p))
		return LuaFailFalse(L, kName, count < 3 ? ErrInvalidArgCount : status.message);
	const Pointf w = VecOf(b) - VecOf(a);
	const float ww = VecDot(w, w);
	// Equal end points leave no direction, and the division below would be by zero.
	if (ww == 0)
		return LuaFailFalse(L, kName, kErrLineLength);
	// t is 0 at a and 1 at b and is not clamped, so the foot may lie beyond either end. For a =
	// (0, 0, 0), b = (10, 0, 0) and p = (4, 7, 0), t is 0.4 and the result is (4, 0, 0).
	const float t = VecDot(VecOf(p) - VecOf(a), w) / ww;
	const Point r{WrapAdd(a.x, GeoRound(t * w.x)), WrapAdd(a.y, GeoRound(t * w.y)),
		a.IsValidZ() ? WrapAdd(a.z, GeoRound(t * w.z)) : MOR::nInvalidZ};
	LuaPushPoint(L, r);
	return 1;
}

int l_IsPointInFrontOfPlane(lua_State* L)
{
	LuaArgsStatus status;
	Point o, n, p;
	const int count = status.Begin(L, 3, 3);
	if (count < 3 || !LuaReadArgsAt<1>(status, 3, L, o, n, p))
		return LuaFailFalse(L, "VEX::l_IsPointInFrontOfPlane", count < 3 ? ErrInvalidArgCount : status.message);
	Pointf unit = VecOf(n);
	NormalizeVector(unit);
	// Compares the heights of p and o along the normal. The test is strict, so a point on the
	// plane answers false.
	lua_pushboolean(L, VecDot(VecOf(p), unit) - VecDot(VecOf(o), unit) > 0);
	return 1;
}

// ClosestPtPointRay(a, b, p) and ClosestPtPointSegment(a, b, p): the
// parameter of p's foot on the line a-b, unclamped.
static bool ReadClosestPt(lua_State* L, const char* name, Point& a, Point& b, float& t, Pointf& w)
{
	LuaArgsStatus status;
	Point p;
	LuaCheckArgs(status, L, a, b, p);
	if (!status.ok) {
		// The failure value is already on the stack when this returns false, so callers must
		// return 1 at once and push nothing more.
		LuaFailInt(L, name, status.Text(), 0);
		return false;
	}
	w = VecOf(b) - VecOf(a);
	const float ww = VecDot(w, w);
	if (ww == 0) {
		LuaFailInt(L, name, kErrLineLength, 0);
		return false;
	}
	t = VecDot(VecOf(p) - VecOf(a), w) / ww;
	return true;
}

int l_ClosestPtPointRay(lua_State* L)
{
	Point a, b;
	float t;
	Pointf w;
	if (!ReadClosestPt(L, "VEX::l_ClosestPtPointRay", a, b, t, w))
		return 1;
	// A negative t is used as it is: for a at x = 0, b at x = 10 and p at x = -5 the result lies
	// at x = -5.
	LuaPushPoint(L, VecTrunc(VecOf(a) + w * t));
	return 1;
}

int l_ClosestPtPointSegment(lua_State* L)
{
	Point a, b;
	float t;
	Pointf w;
	if (!ReadClosestPt(L, "VEX::l_ClosestPtPointSegment", a, b, t, w))
		return 1;
	// The point is held to the segment, and an end is returned as its exact integers without
	// passing through floats. The second result keeps the unclamped parameter: t = 1.5 gives b
	// together with 6144.
	LuaPushPoint(L, t < 0 ? a : t > 1 ? b : VecTrunc(VecOf(a) + w * t));
	lua_pushinteger(L, GeoTrunc(t * 4096));
	return 2;
}

int l_IntersectRayPlane(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_IntersectRayPlane";
	LuaArgsStatus status;
	Point s, q, p0, p1, p2;
	LuaCheckArgs(status, L, s, q, p0, p1, p2);
	if (!status.ok)
		return LuaFailInt(L, kName, status.Text(), 0);
	// The normal's differences in floats, its cross product and length in
	// doubles.
	const Pointf u = VecOf(p0) - VecOf(p1), v = VecOf(p0) - VecOf(p2);
	const double nx = double(u.y) * v.z - double(u.z) * v.y, ny = double(u.z) * v.x - double(u.x) * v.z,
				 nz = double(u.x) * v.y - double(u.y) * v.x;
	const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
	// Three points on one line have no normal. The zero vector stands in for it, makes den 0 and
	// so ends in the parallel error below.
	const Pointf n = len > 0 ? Pointf{float(nx / len), float(ny / len), float(nz / len)} : Pointf{};
	const Pointf dir = VecOf(q) - VecOf(s);
	const float den = VecDot(n, dir);
	if (den == 0)
		return LuaFailInt(L, kName, kErrRayParallel, 0);
	// t counts in lengths of s to q and is not limited to 0..1. From s at z = 100 through q at z =
	// 50, the plane z = 0 is met at t = 2, pushed as 8192.
	const float t = (VecDot(n, VecOf(p0)) - VecDot(n, VecOf(s))) / den;
	LuaPushPoint(L, VecTrunc(VecOf(s) + dir * t));
	lua_pushinteger(L, GeoTrunc(t * 4096));
	return 2;
}

int l_PlaneFromPoints(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_PlaneFromPoints";
	LuaArgsStatus status;
	Point p, q, r;
	bool flag = false;
	// The type of the first argument picks the form: nine coordinates or three points, each with
	// an optional flag at the end.
	if (lua_type(L, 1) == LUA_TNUMBER)
		LuaReadArgRange<1>(L, status, 10, 9, p.x, p.y, p.z, q.x, q.y, q.z, r.x, r.y, r.z, flag);
	else
		LuaReadArgRange<1>(L, status, 4, 3, p, q, r, flag);
	// Argument errors come first, then p, q and r in turn, so the first bad point is the one
	// reported.
	const char* error = !status.ok ? status.Text()
		: !(p.IsValid() && p.IsValidZ()) ? kErrPlaneP
		: !(q.IsValid() && q.IsValidZ()) ? kErrPlaneQ
		: !(r.IsValid() && r.IsValidZ()) ? kErrPlaneR
										 : nullptr;
	if (error)
		return LuaFailInt(L, kName, error, 0);
	const Point u{WrapSub(q.x, p.x), WrapSub(q.y, p.y), WrapSub(q.z, p.z)};
	const Point v{WrapSub(r.x, p.x), WrapSub(r.y, p.y), WrapSub(r.z, p.z)};
	// x and y of the normal from 32-bit products, z from 64-bit ones kept
	// to 32 bits.
	Point n{WrapSub(WrapMul(u.y, v.z), WrapMul(u.z, v.y)), WrapSub(WrapMul(u.z, v.x), WrapMul(u.x, v.z)),
		int32_t(MOR::WrapMul64(u.x, v.y) - MOR::WrapMul64(u.y, v.x))};
	// Each square can reach 2^62, and three of them exceed the signed 64-bit range but fit the
	// unsigned one, so the sum cannot wrap around to a false 0.
	const uint64_t len2 = uint64_t(int64_t(n.x) * n.x) + uint64_t(int64_t(n.y) * n.y) + uint64_t(int64_t(n.z) * n.z);
	if (len2 == 0)
		return LuaFailInt(L, kName, kErrCollinear, 0);
	// At length 0x7FFF each component fits the 16 bits it gets in the packed value. The zero check
	// above has to come first, as a zero vector cannot be scaled.
	n.SetLen(0x7FFF);
	const int64_t dot = int64_t(uint64_t(int64_t(n.x) * p.x) + uint64_t(int64_t(n.y) * p.y) + uint64_t(int64_t(n.z) * p.z));
	// Rounds to the nearest thousand with halves away from zero, so 1500 gives 2 and -1500 gives
	// -2. A normal of (0, 0, 32767) with p at z = 100 has a dot of 3276700 and a distance of 3277.
	const int64_t distance = dot >= 0 ? (dot + 500) / 1000 : (dot - 500) / 1000;
	// From the lowest bit up: 16 bits of x, 16 of y, 30 of signed distance, the sign of z, then
	// the flag. The size of z need not be stored, because it follows from x, y and the fixed
	// length. A set flag makes the Lua integer negative.
	const uint64_t packed = uint64_t(uint16_t(n.x)) | uint64_t(uint16_t(n.y)) << 16 |
		(uint64_t(distance) & 0x3FFFFFFF) << 32 | uint64_t(n.z < 0) << 62 | uint64_t(flag) << 63;
	lua_pushinteger(L, lua_Integer(packed));
	return 1;
}

// --- Orientation and rotation ------------------------------------------------------------

int l_ComposeRotation(lua_State* L)
{
	LuaArgsStatus status;
	Point axis1, axis2;
	int32_t angle1 = 0, angle2 = 0;
	LuaCheckArgs(status, L, axis1, angle1, axis2, angle2);
	if (!status.ok)
		return LuaFailNil(L, "VEX::l_ComposeRotation", status.Text());
	return PushAxisAngle(L, MOR::ComposeRotations(angle1, axis1, angle2, axis2), false);
}

int l_OrientationToAxisAngle(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_OrientationToAxisAngle";
	LuaArgsStatus status;
	Point axes[3];
	int32_t primary = 0;
	LuaCheckArgs(status, L, axes[0], axes[1], axes[2], primary);
	if (!status.ok)
		return LuaFailNil(L, kName, status.Text());
	const Point* given[3];
	int present = 0;
	for (int i = 0; i < 3; ++i) {
		const Point& a = axes[i];
		const uint64_t len2 = uint64_t(int64_t(a.x) * a.x) + uint64_t(int64_t(a.y) * a.y) +
			(a.IsValidZ() ? uint64_t(int64_t(a.z) * a.z) : 0);
		// A zero axis means that it was not given. A z that is not valid adds nothing to the
		// length, so an axis with only such a z counts as missing too.
		given[i] = len2 ? &a : nullptr;
		present += len2 != 0;
	}
	if (present < 2)
		return LuaFailNil(L, kName, kErrThreeAxes);
	// The axis followed exactly must be one of those given.
	if (primary < 1 || primary > 3 || !given[primary - 1])
		return LuaFailNil(L, kName, kErrPrimaryAxis);
	return PushAxisAngle(L, MOR::OrientationToAxisAngle(given[0], given[1], given[2], primary - 1), false);
}

int l_OrientationFromAxisAngle(lua_State* L)
{
	LuaArgsStatus status;
	Point axis;
	int32_t angle = 0;
	LuaCheckArgs(status, L, axis, angle);
	if (!status.ok)
		return LuaFailNil(L, "VEX::l_OrientationFromAxisAngle", status.Text());
	// One sine and cosine pair serves both rotations, so the two turned axes belong to exactly the
	// same angle.
	int16_t s, c;
	MOR::SinCos(angle, s, c);
	const Point x = MOR::RotateAxisFixed({4096, 0, 0}, axis, s, c);
	const Point up = MOR::RotateAxisFixed({0, 0, 4096}, axis, s, c);
	// The yaw is the heading of the turned X axis in the xy plane. A negative angle is moved up by
	// a full turn: -5400 becomes 16200.
	int32_t yaw = MOR::Atan2(x.y, x.x);
	if (yaw < 0)
		yaw += MOR::nFullTurn;
	LuaPushPoint(L, up);
	lua_pushinteger(L, yaw);
	return 2;
}

int l_OrientAxisToVector(lua_State* L) { return OrientAxisToVector(L, "VEX::l_OrientAxisToVector", false); }
int l_OrientAxisToVectorXYZ(lua_State* L) { return OrientAxisToVector(L, "VEX::l_OrientAxisToVectorXYZ", true); }

int l_OrientAxisToObjAxis(lua_State* L) { return OrientAxisToObjAxis(L, "VEX::l_OrientAxisToObjAxis", false, false); }
int l_OrientAxisToObjAxisXYZ(lua_State* L)
{
	return OrientAxisToObjAxis(L, "VEX::l_OrientAxisToObjAxisXYZ", false, true);
}
// The flat variants follow only the heading of the object's axis, so a tilted object does not tilt
// the result.
int l_OrientAxisToObjAxis2D(lua_State* L)
{
	return OrientAxisToObjAxis(L, "VEX::l_OrientAxisToObjAxis2D", true, false);
}
int l_OrientAxisToObjAxis2DXYZ(lua_State* L)
{
	return OrientAxisToObjAxis(L, "VEX::l_OrientAxisToObjAxis2DXYZ", true, true);
}

int l_GetRotationBetweenObjects(lua_State* L)
{
	LuaArgsStatus status;
	GameObject *a = nullptr, *b = nullptr;
	LuaCheckArgs(status, L, a, b);
	if (!status.ok)
		return LuaFailFalse(L, "VEX::l_GetRotationBetweenObjects", status.Text());
	const MOR::Quat q1 = a->GetRotationQuat(a->GetObjectTime());
	const MOR::Quat q2 = b->GetRotationQuat(b->GetObjectTime());
	// Multiplying b's rotation by the inverse of a's gives the turn that leads from a's
	// orientation to b's. Normalizing afterwards removes the rounding error of the product.
	LuaPushQuaternion(L, MOR::Quat::Multiply(q2, {-q1.x, -q1.y, -q1.z, q1.w}).Normalize());
	return 1;
}

int l_RotateObject(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	Point axis1, axis2;
	int32_t angle1 = 0, angle2 = 0;
	LuaCheckArgs(status, L, object, axis1, angle1, axis2, angle2);
	if (!status.ok)
		return LuaFailFalse(L, "VEX::l_RotateObject", status.Text());
	// The composed rotation replaces the object's orientation; the present one is not read or
	// added to.
	const MOR::Quaternion r = MOR::ComposeRotations(angle1, axis1, angle2, axis2);
	// The time is read once, so that axis and angle are both set for the same moment.
	const int32_t time = object->GetObjectTime();
	object->SetAxis(r.axis, time, 0);
	object->SetAngle(r.angle, time, 0);
	return 0;
}

int l_RotateObjectsAroundCenter(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_RotateObjectsAroundCenter";
	LuaArgsStatus status;
	const int count = status.Begin(L, 4, 2);
	std::vector<GameObject*> objects;
	int32_t angle = 0;
	const MOR::Quat* q = nullptr;
	Point center = ptInvalidPos, offset = ptInvalidPos;
	// A number as second argument means an angle about the Z axis; anything else has to be a
	// quaternion.
	const bool byAngle = lua_type(L, 2) == LUA_TNUMBER;
	// From here on each step runs only while no error is set, so the first one found is reported
	// and no object has moved by then.
	const char* error = count < 2 || count > 4 ? ErrInvalidArgCount : nullptr;
	if (!error)
		VecReadObjectList(L, 1, objects, error);
	if (!error && byAngle)
		error = LuaReadArg(L, 2, angle);
	if (!error && !byAngle && !(q = LuaToQuaternion(L, 2)))
		error = "Expected quaternion";
	if (!error && count >= 3)
		error = LuaReadArg(L, 3, center);
	if (!error && count >= 4)
		error = LuaReadArg(L, 4, offset);
	if (error)
		return LuaFailNil(L, kName, error);
	// The group's routines move by any offset they are given: none is 0.
	if (offset == ptInvalidPos)
		offset = {0, 0, 0};
	// The center goes on as ptInvalidPos when the script gave none; only the offset is replaced
	// before the call.
	if (byAngle)
		RotateObjectsAroundAxisZ(objects, angle, center, offset);
	else
		RotateObjectsAroundCenter(objects, *q, center, offset);
	return 0;
}

int l_CenterOfMasses(lua_State* L)
{
	std::vector<GameObject*> objects;
	// The count must be exactly 1. The list is then filtered to live objects, so dropped entries
	// have no influence on the center.
	const char* error = lua_gettop(L) != 1 ? ErrInvalidArgCount : nullptr;
	if (!error)
		VecReadObjectList(L, 1, objects, error);
	if (error)
		return LuaFailFalse(L, "VEX::l_CenterOfMasses", error);
	LuaPushPoint(L, CenterOfMasses(objects));
	return 1;
}

} // namespace VEX
