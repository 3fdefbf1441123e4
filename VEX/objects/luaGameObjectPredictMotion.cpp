// Motion settings and predictions for scripts: an object's gravity,
// acceleration and curvature flag, how long a fall takes, and which constant
// acceleration joins two speeds over a distance. All integer arithmetic;
// scripts feed the results back into synchronised game logic, so the
// rounding below is part of the answer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crKinematics.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"

namespace VEX {

namespace {

// The strings ending in Name tell the reporting helpers which method rejected its arguments; the
// others spell out the condition that failed.
constexpr char kSetGravityName[] = "VEX::l_SetGravity";
constexpr char kGetGravityName[] = "VEX::l_GetGravity";
constexpr char kFallTimeName[] = "VEX::l_GetGravityFallTime";
constexpr char kSetAccelerationName[] = "VEX::l_SetAcceleration";
constexpr char kGetAccelerationName[] = "VEX::l_GetAcceleration";
constexpr char kAccelerationAndTimeName[] = "VEX::l_GetAccelerationAndTime";
constexpr char kAngleTimeName[] = "VEX::l_GetGravityAngleTime";
constexpr char kStartSpeedName[] = "VEX::l_GetAccelerationAndStartSpeed";
constexpr char kFinalSpeedName[] = "VEX::l_GetAccelerationAndFinalSpeed";
constexpr char kFinalSpeedAndTimeName[] = "VEX::l_GetFinalSpeedAndTime";
constexpr char kFinalPosAndTimeName[] = "VEX::l_GetFinalPosAndTime";
constexpr char kNoAccelerationNorSpeed[] = "a || v0";
constexpr char kNoAcceleration[] = "a";
constexpr char kHeightTimeName[] = "VEX::l_GetGravityHeightTime";
constexpr char kCurvatureTimeName[] = "VEX::l_GetCurvatureTime";
constexpr char kCurvatureAccelerationName[] = "VEX::l_GetCurvatureAccelerationAndTime";
constexpr char kNoTerrain[] = "terrain";
constexpr char kHeightNotPositive[] = "height > 0";
constexpr char kInvalidThrow[] = "target.IsValid() && ptSrc.IsValid()";
constexpr char kApexWithoutZ[] = "ref.IsValidZ()";
constexpr char kInvalidEnd[] = "ptEndPos.IsValid()";
constexpr char kInvalidStart[] = "ptStartPos.IsValid() && ptStartPos != ptEndPos";
constexpr char kNoTurn[] = "nStartAngle != nEndAngle || ptStartAxis != ptEndAxis";
constexpr char kSpeedNotPositive[] = "nSpeed > 0";
constexpr char kSetCurvatureName[] = "VEX::l_SetCurvature";
constexpr char kGetCurvatureName[] = "VEX::l_GetCurvature";

// Stored by l_SetGravity when the script gives no value. Readers do not fall back to it: an object
// without the Curvature component reads as gravity 0.
constexpr int32_t kDefaultGravity = 9807;
// An optional integer the call left out.
constexpr int32_t kNotGiven = INT32_MIN;
constexpr uint32_t kCurvatureComponentBit = 1u << ComponentBit::Curvature;

// A 64-bit intermediate cut to its low 32 bits, read as signed.
int32_t MotionLow32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// A target point of the gravity methods: a point value, or an object
// standing for its visual position.
//
// The argument forms live in a named namespace: their readers, found by
// argument lookup, would otherwise hide the shared readers from every other
// anonymous namespace of a unity unit.
namespace motion_args {
struct GravityTarget {
	MOR::Point point;
};
const char* LuaReadArg(lua_State* L, int index, GravityTarget& out) { return LuaReadValue(L, index, out.point); }
} // namespace motion_args
using motion_args::GravityTarget;

MOR::Point CurrentPos(GameObject* object) { return object->GetVisualPos(object->GetObjectTime()); }

// The speed of the running position move, 3D when it has a z.
int32_t CurrentSpeed(GameObject* object)
{
	return MotionLow32(int64_t(object->GetVelocityVector(object->GetObjectTime(), false).Len()));
}

// t = sqrt(2h/g) s in ms; a negative gravity has no such time.
int32_t StraightFallTime(int64_t h, int32_t g)
{
	// The factor is 2 times 1000 squared, which turns seconds into milliseconds under the root.
	// For h = 1000 and g = 9807 the quotient is 203936, whose root lies between 451 and 452.
	// Callers must rule out g = 0, the divisor.
	const int32_t q = MotionLow32(MOR::DivRound(2000000 * h, g));
	return q <= 0 ? 0 : int32_t(MOR::ISqrt64(uint64_t(q)));
}

// Reads the object of a setter that adds the Curvature component; the
// record to go on with, null after a report.
GameObject* CurvatureObject(lua_State* L, GameObject* object)
{
	return ChangeComponentFlags(object, kCurvatureComponentBit, L, 1);
}

// The setter casts to uint32_t and this casts back, so a negative gravity survives the round trip.
// Without the component the result is 0, which l_GetGravityFallTime answers with a time of 0.
int32_t StoredGravity(GameObject* object)
{
	const ComponentCurvature* curve = object->GetComponentCurvature();
	return curve ? int32_t(curve->m_gravity) : 0;
}

int32_t StoredAcceleration(GameObject* object)
{
	const ComponentCurvature* curve = object->GetComponentCurvature();
	return curve ? int32_t(curve->m_acceleration) : 0;
}

// A target without height is on the terrain (0 without a map).
MOR::Point OnTerrain(MOR::Point p)
{
	if (!p.IsValidZ())
		p.z = ObjectRealm().GetTerrainHeight(p);
	return p;
}

// Both values are cut to 32 bits before they are pushed, and the return value is the count of Lua
// results. The failure paths use it with two zeros so that scripts still receive a pair.
int PushMotionPair(lua_State* L, int64_t first, int64_t second)
{
	lua_pushinteger(L, MotionLow32(first));
	lua_pushinteger(L, MotionLow32(second));
	return 2;
}

// An optional end axis: absent, nil or with an invalid coordinate it is not
// given.
namespace motion_args {
// The invalid default is what marks a missing axis: ReadTurn tests it with IsValid and then keeps
// the object's current axis.
struct CurveAxis {
	MOR::Point axis = ptInvalidPos;
};
const char* LuaReadArg(lua_State* L, int index, CurveAxis& out)
{
	// The VEX:: qualifier is needed, because the LuaReadArg overloads of this namespace hide the
	// outer ones. Nil counts as a successful read and leaves the invalid default in place.
	return lua_isnil(L, index) ? nullptr : VEX::LuaReadArg(L, index, out.axis);
}
} // namespace motion_args
using motion_args::CurveAxis;

struct Pose {
	MOR::Point pos;
	int32_t angle = 0;
	MOR::Point axis;
};

// The orientation at the object's clock: an attached object's world one
// (unless its orientation is locked), else its own.
void CurrentOrientation(GameObject* object, int32_t t, int32_t& angle, MOR::Point& axis)
{
	if (object->GetParent() && !(object->m_gameFlags & gofLockedOrientation)) {
		// The cached axis and angle below are read for time t, so the transform has to be updated
		// to t first.
		object->UpdateAttachTransform(t, false);
		const ComponentAttach* attach = object->GetComponentAttach();
		axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
		angle = attach->m_cachedAngle;
		return;
	}
	angle = object->GetAngleAt(t);
	axis = object->GetAxisAt(t);
}

// The forward vector of a pose.
MOR::Point Heading(const Pose& pose)
{
	float sine, cosine;
	MOR::SinCosF(pose.angle, sine, cosine);
	// The x axis, scaled to 4096, is turned by the pose. With a tilted axis the result can have a
	// z part, which CurvaturePathLength ignores.
	return MOR::RotateAxisSinCos({4096, 0, 0}, pose.axis, sine, cosine);
}

int64_t CurveRadius(const MOR::Point& c, const MOR::Point& p)
{
	const int64_t dx = int64_t(p.x) - c.x, dy = int64_t(p.y) - c.y;
	return int64_t(MOR::ISqrt64(uint64_t(dx * dx) + uint64_t(dy * dy)));
}

// The length of the turn from one pose to another in the ground plane: the
// mean distance to the centre of the turn times its angle in radians, pi
// taken as 22/7.
int64_t CurvaturePathLength(const Pose& from, const Pose& to)
{
	const MOR::Point h0 = Heading(from), h1 = Heading(to);
	const int32_t a0 = MOR::Atan2(h0.y, h0.x), a1 = MOR::Atan2(h1.y, h1.x);
	// A full circle is 21600 units, so the two candidates are the same turn taken either way
	// round, and the shorter one wins. For headings 600 and 21000, delta is 20400 and other is
	// -1200, so the turn is -1200. At an exact half turn the positive one is taken, though only
	// the magnitude enters the length.
	const int32_t delta = a1 - a0, other = a0 <= a1 ? delta - 21600 : delta + 21600;
	const int32_t turn = std::abs(delta) < std::abs(other)   ? delta
						 : std::abs(other) < std::abs(delta) ? other
															 : std::max(delta, other);
	MOR::Point centre;
	// The cross product of the two headings. It is zero when they are parallel or opposite; the
	// lines across them then have no single meeting point, and the midpoint serves as the centre.
	const int64_t den = int64_t(h0.x) * h1.y - int64_t(h1.x) * h0.y;
	if (den == 0) {
		centre.x = int32_t((int64_t(from.pos.x) + to.pos.x) / 2);
		centre.y = int32_t((int64_t(from.pos.y) + to.pos.y) / 2);
	} else {
		// Where the lines through each point across its heading meet.
		const float f = -(float(to.pos.x) * float(h1.x) + float(to.pos.y) * float(h1.y));
		// Each line is written as h.x * X + h.y * Y + c = 0, with f the constant for the end pose
		// and g the one for the start pose. The products are formed in float, so another precision
		// could shift the rounded centre and with it the result.
		const float g = -(float(from.pos.x) * float(h0.x) + float(from.pos.y) * float(h0.y));
		const float d = float(den);
		// Cramer's rule for the two lines. From (0, 0) heading along x to (1000, 1000) heading
		// along y, f is -4096000, g is 0 and den is 4096 squared, which puts the centre at (0,
		// 1000).
		centre.x = MOR::RoundToInt((float(h0.y) * f - float(h1.y) * g) / d);
		centre.y = MOR::RoundToInt((float(h1.x) * g - float(h0.x) * f) / d);
	}
	const int64_t radii = CurveRadius(centre, from.pos) + CurveRadius(centre, to.pos);
	// The divisor is 2 * 10800 * 7: 2 for the mean of the two radii, 10800 units per half turn,
	// and 7 from 22/7. Radii of 1000 each and a quarter turn of 5400 give 1571.
	return MOR::DivRound(radii * std::abs(turn) * 22, 151200);
}

// Steps shared by the curvature methods: the end pose read (point, angle,
// optional axis) and checked against the current one. False after a report.
bool ReadTurn(lua_State* L, const char* name, GameObject* object, const MOR::Point& end, int32_t endAngle,
			  const CurveAxis& endAxis, Pose& from, Pose& to)
{
	if (!end.IsValid()) {
		LuaReportArgError(L, name, kInvalidEnd, 1);
		return false;
	}
	// One clock value serves both position and orientation, so the start pose describes a single
	// moment.
	const int32_t t = object->GetObjectTime();
	from.pos = object->GetVisualPos(t);
	if (!from.pos.IsValid() || from.pos == end) {
		LuaReportArgError(L, name, kInvalidStart, 1);
		return false;
	}
	CurrentOrientation(object, t, from.angle, from.axis);
	to = {end, endAngle, endAxis.axis.IsValid() ? endAxis.axis : from.axis};
	// Angles are compared as given, so 0 and 21600 count as different here even though they are a
	// full circle apart. A turn that passes can therefore still have length 0.
	if (from.angle == to.angle && from.axis == to.axis) {
		LuaReportArgError(L, name, kNoTurn, 1);
		return false;
	}
	return true;
}

// Passes true where CurrentSpeed passes false, so the two can give different speeds for one
// object. The curvature methods take their default speed from here.
int32_t LastMoveSpeed(GameObject* object)
{
	return MotionLow32(int64_t(object->GetVelocityVector(object->GetObjectTime(), true).Len()));
}

// A distance in whole units. Callers test it for 0 before they divide by it.
int32_t SquaredDistanceRoot(const MOR::Point& a, const MOR::Point& b)
{
	return MotionLow32(int64_t(MOR::ISqrt64(a.Dist2(b))));
}

} // namespace

int l_SetGravity(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t gravity = kNotGiven;
	LuaArgsStatus status;
	// The two numbers after status are the most and the fewest arguments accepted. An omitted
	// gravity stays kNotGiven and becomes the default below, while an explicit 0 is stored as 0.
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, gravity))
		return LuaFailWith(L, kSetGravityName, status, EFailResult::Nothing);
	// Adding the component may yield another record to go on with, so the component has to be
	// looked up through the returned pointer and not the one read from the arguments.
	object = CurvatureObject(L, object);
	if (ComponentCurvature* curve = object->GetComponentCurvature())
		curve->m_gravity = uint32_t(gravity == kNotGiven ? kDefaultGravity : gravity);
	return 0;
}

int l_GetGravity(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetGravityName, status, EFailResult::Zero);
	const ComponentCurvature* curve = object->GetComponentCurvature();
	lua_pushinteger(L, curve ? int32_t(curve->m_gravity) : 0);
	return 1;
}

int l_GetGravityFallTime(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t height = 0, vz = kNotGiven, gravity = kNotGiven;
	GravityTarget target;
	LuaArgsStatus status;
	// The type of argument 2 picks the form: a number is the height itself, anything else is read
	// as a target whose height is compared with the object's.
	const bool heightForm = lua_type(L, 2) == LUA_TNUMBER;
	const bool ok = heightForm ? LuaReadArgRange<1>(L, status, 4, 2, object, height, vz, gravity)
							   : LuaReadArgRange<1>(L, status, 4, 2, object, target, vz, gravity);
	if (!ok)
		return LuaFailWith(L, kFallTimeName, status, EFailResult::Zero);
	int64_t h = height;
	if (!heightForm) {
		MOR::Point& p = target.point;
		if (!p.IsValidZ())
			p.z = object->GetGroundZ(p);
		// Only the size of the height difference counts, so a target 500 above gives the same h as
		// one 500 below. A height passed as a number is not made positive and yields 0 when
		// negative.
		h = int64_t(p.z) - CurrentPos(object).z;
		h = h < 0 ? -h : h;
	}
	if (gravity == kNotGiven) {
		const ComponentCurvature* curve = object->GetComponentCurvature();
		gravity = curve ? int32_t(curve->m_gravity) : 0;
	}
	if (vz == kNotGiven) {
		vz = object->GetVelocityVector(object->GetObjectTime(), false).z;
		if (vz == MOR::nInvalidZ) // a move without height has no vertical speed
			vz = 0;
	}
	int32_t time = 0;
	// These tests keep zero out of the divisor in both branches. Without gravity or height to fall
	// the answer stays 0.
	if (gravity != 0 && h > 0) {
		if (vz == 0) {
			time = StraightFallTime(h, gravity);
		} else {
			// t = (vz + sqrt(vz^2 + 2gh)) / g: an upward speed first lifts it.
			const int64_t d = int64_t(vz) * vz + 2 * int64_t(gravity) * h;
			// Since h is positive here, d can be negative only with a negative gravity that stops
			// the object before it has covered h. The time then stays 0.
			if (d >= 0) {
				// With vz = 1000, g = 9807 and h = 1000, d is 20614000, its root 4540 and s 5540,
				// which gives 565 ms. With vz = -1000, s is 3540 and the time 361 ms.
				const int32_t s = MotionLow32(int64_t(MOR::ISqrt64(uint64_t(d))) + vz);
				time = MotionLow32(MOR::DivRound(1000 * int64_t(s), gravity));
			}
		}
	}
	lua_pushinteger(L, time);
	return 1;
}

int l_GetGravityAngleTime(lua_State* L)
{
	GameObject* object = nullptr;
	GravityTarget target;
	int32_t angle = 0, gravity = kNotGiven;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 4, 3, object, target, angle, gravity))
		return LuaFailWith(L, kAngleTimeName, status, EFailResult::Zero);
	MOR::Point& p = target.point;
	// A target without height gets its z from the object's own GetGroundZ, not from OnTerrain as
	// in l_GetGravityHeightTime.
	if (!p.IsValidZ())
		p.z = object->GetGroundZ(p);
	if (gravity == kNotGiven)
		gravity = StoredGravity(object);
	lua_pushinteger(L, MOR::GravityAngleTime(CurrentPos(object), p, angle, gravity));
	return 1;
}

int l_GetGravityHeightTime(lua_State* L)
{
	// Checked before any argument is read, because targets without height are placed on the
	// terrain further down. Without a map the script gets no result at all.
	if (!IsMapLoaded()) {
		LuaReportArgError(L, kHeightTimeName, kNoTerrain, 1);
		return 0;
	}
	GameObject* object = nullptr;
	GravityTarget target, apexPoint;
	int32_t height = 0, gravity = kNotGiven;
	LuaArgsStatus status;
	const bool heightForm = lua_type(L, 3) == LUA_TNUMBER;
	const bool ok = heightForm ? LuaReadArgRange<1>(L, status, 4, 3, object, target, height, gravity)
							   : LuaReadArgRange<1>(L, status, 4, 3, object, target, apexPoint, gravity);
	if (!ok)
		return LuaFailWith(L, kHeightTimeName, status, EFailResult::Zero);
	const MOR::Point source = CurrentPos(object);
	int32_t apex = 0;
	if (heightForm) {
		if (height <= 0)
			return LuaFailWith(L, kHeightTimeName, kHeightNotPositive, EFailResult::Nothing);
		if (!target.point.IsValid() || !source.IsValid())
			return LuaFailWith(L, kHeightTimeName, kInvalidThrow, EFailResult::Nothing);
		target.point = OnTerrain(target.point);
		// The height is measured from the higher end of the throw, so the apex lies above both
		// ends. A target at 500, a source at 800 and a height of 200 give an apex of 1000.
		apex = MotionLow32(int64_t(std::max(target.point.z, source.z)) + height);
	} else {
		if (!apexPoint.point.IsValidZ())
			return LuaFailWith(L, kHeightTimeName, kApexWithoutZ, EFailResult::Zero);
		target.point = OnTerrain(target.point);
		// In the point form the z is the apex itself, not a height above the ends; the x and y of
		// that point are not used.
		apex = apexPoint.point.z;
	}
	if (gravity == kNotGiven)
		gravity = StoredGravity(object);
	lua_pushinteger(L, MOR::GravityHeightTime(source, target.point, apex, gravity));
	return 1;
}

int l_SetAcceleration(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t acceleration = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, acceleration);
	if (!status.ok)
		return LuaFailWith(L, kSetAccelerationName, status, EFailResult::Nothing);
	object = CurvatureObject(L, object);
	if (ComponentCurvature* curve = object->GetComponentCurvature())
		curve->m_acceleration = uint32_t(acceleration);
	return 0;
}

int l_GetAcceleration(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetAccelerationName, status, EFailResult::Zero);
	const ComponentCurvature* curve = object->GetComponentCurvature();
	lua_pushinteger(L, curve ? int32_t(curve->m_acceleration) : 0);
	return 1;
}

int l_GetAccelerationAndTime(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point target;
	// The marker here is -1 and not kNotGiven, so a script that passes -1 also gets the current
	// speed. Other negative speeds end in the (0, 0) result below.
	int32_t v = 0, u = -1; // -1: no start speed given
	LuaArgsStatus status;
	const bool ok = lua_type(L, 2) == LUA_TNUMBER
						? LuaReadArgRange<1>(L, status, 6, 5, object, target.x, target.y, target.z, v, u)
						: LuaReadArgRange<1>(L, status, 4, 3, object, target, v, u);
	if (!ok)
		return LuaFailWith(L, kAccelerationAndTimeName, status, EFailResult::Nil);
	// Unlike PushMotionPair this pushes the full 64-bit values, so large results are not cut to 32
	// bits.
	auto pushResults = [L](int64_t acceleration, int64_t time) {
		lua_pushinteger(L, acceleration);
		lua_pushinteger(L, time);
		return 2;
	};
	// Only an object on the map moves.
	const MOR::Point& stored = object->m_pos;
	// INT32_MIN in x or y marks an object that is not on the map. A missing z alone is accepted
	// when gofOnTerrain is set.
	if (stored.x == INT32_MIN || stored.y == INT32_MIN || (stored.z == INT32_MIN && !(object->m_gameFlags & gofOnTerrain)))
		return pushResults(0, 0);
	if (u == -1)
		u = CurrentSpeed(object);
	if (!target.IsValidZ())
		target.z = ObjectRealm().GetTerrainHeight(target);
	const int32_t d = SquaredDistanceRoot(CurrentPos(object), target);
	// Besides rejecting negative speeds, this keeps both divisors below from being zero: h when
	// the object is already at the target, g when both speeds are 0.
	if (d == 0 || v < 0 || u < 0 || (u == 0 && v == 0))
		return pushResults(0, 0);
	// a = (v^2 - u^2) / 2d, t = 2d / (u + v).
	const int64_t h = 2 * int64_t(d);
	// The difference of squares is factored into (v - u) * (v + u), so g serves both results. For
	// u = 1000, v = 3000 and d = 2000, h and g are both 4000, giving an acceleration of 2000 and a
	// time of 1000 ms.
	const int32_t g = MotionLow32(int64_t(u) + v);
	return pushResults(MOR::DivRound((int64_t(v) - u) * g, h), MOR::DivRound(1000 * h, g));
}

int l_GetAccelerationAndStartSpeed(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point target;
	int32_t v = 0, time = 0;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, target, v, time);
	if (!status.ok) {
		LuaReportArgs(L, kStartSpeedName, status);
		return PushMotionPair(L, 0, 0);
	}
	int32_t u = 0, acceleration = 0;
	MOR::AccelerationAndStartSpeed(CurrentPos(object), OnTerrain(target), u, v, acceleration, time);
	return PushMotionPair(L, acceleration, u);
}

int l_GetAccelerationAndFinalSpeed(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point target;
	int32_t u = kNotGiven, time = 0;
	LuaArgsStatus status;
	// The forms differ by their count: (x, y, z, t), (target, u, t), (target, t).
	const int count = lua_gettop(L);
	// Any other count, or five arguments without a number in second place, is checked against the
	// (target, t) form. Only the four-argument form carries a start speed; the others use the
	// current one.
	if (count == 5 && lua_type(L, 2) == LUA_TNUMBER)
		LuaCheckArgs(status, L, object, target.x, target.y, target.z, time);
	else if (count == 4)
		LuaCheckArgs(status, L, object, target, u, time);
	else
		LuaCheckArgs(status, L, object, target, time);
	if (!status.ok) {
		LuaReportArgs(L, kFinalSpeedName, status);
		return PushMotionPair(L, 0, 0);
	}
	if (u == kNotGiven)
		u = CurrentSpeed(object);
	int32_t v = 0, acceleration = 0;
	MOR::AccelerationAndFinalSpeed(CurrentPos(object), OnTerrain(target), u, v, acceleration, time);
	return PushMotionPair(L, acceleration, v);
}

int l_GetFinalSpeedAndTime(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point target;
	int32_t a = kNotGiven, u = kNotGiven;
	LuaArgsStatus status;
	const bool ok = lua_type(L, 2) == LUA_TNUMBER
						? LuaReadArgRange<1>(L, status, 6, 5, object, target.x, target.y, target.z, a, u)
						: LuaReadArgRange<1>(L, status, 4, 2, object, target, a, u);
	if (!ok) {
		LuaReportArgs(L, kFinalSpeedAndTimeName, status);
		return PushMotionPair(L, 0, 0);
	}
	if (u == kNotGiven)
		u = CurrentSpeed(object);
	if (a == kNotGiven)
		a = StoredAcceleration(object);
	// With neither speed nor acceleration the object never covers the distance. The test also
	// guarantees that u is not 0 in the constant-speed division below.
	if (a == 0 && u == 0) {
		LuaReportArgError(L, kFinalSpeedAndTimeName, kNoAccelerationNorSpeed, 1);
		return PushMotionPair(L, 0, 0);
	}
	const int64_t d = SquaredDistanceRoot(CurrentPos(object), target);
	if (d == 0)
		return PushMotionPair(L, u, 0);
	if (a == 0)
		return PushMotionPair(L, u, 1000 * d / u);
	// Times in 1/1024 s: the first non-negative root of a/2 t^2 + u t = d.
	const __int128 disc = __int128(u) * u + __int128(2) * a * d;
	// A negative discriminant means the object brakes to a stop short of the target, and no result
	// is returned. With u = 1000 and a = -1000 it covers only 500, so d = 1000 is out of reach.
	if (disc < 0)
		return 0;
	const int64_t w = int64_t(MOR::ISqrt64(disc > __int128(UINT64_MAX) ? UINT64_MAX : uint64_t(disc)));
	// For u = 1000, a = 1000 and d = 1500, w is 2000 and the roots are -3072 and 1024. The second
	// is chosen, so the speed is 2000 and the time 1000 ms.
	const int64_t t1 = 1024 * (-int64_t(u) - w) / a, t2 = 1024 * (w - u) / a;
	int64_t tau = -1;
	// When braking, both roots can be positive; the smaller is the first arrival and the larger
	// the pass on the way back. The roots come in no fixed order, since their order depends on the
	// sign of a.
	for (int64_t t : {t1, t2})
		if (t >= 0 && (tau < 0 || t < tau))
			tau = t;
	if (tau < 0)
		return 0;
	return PushMotionPair(L, u + tau * a / 1024, tau * 1000 / 1024);
}

int l_GetFinalPosAndTime(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t v = 0, a = kNotGiven;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, v, a))
		return LuaFailWith(L, kFinalPosAndTimeName, status, EFailResult::Nothing);
	if (a == kNotGiven)
		a = StoredAcceleration(object);
	if (a == 0)
		return LuaFailWith(L, kFinalPosAndTimeName, kNoAcceleration, EFailResult::Nothing);
	const int32_t clock = object->GetObjectTime();
	const MOR::Point vel = object->GetVelocityVector(clock, true);
	const int64_t s = int64_t(vel.Len());
	// Without velocity there is no direction to split the acceleration along, and s is the divisor
	// in offset.
	if (s == 0)
		return 0;
	// Time in 1/1024 s until speed v is reached. It is negative when the acceleration leads away
	// from v, for example when braking towards a higher speed; then nothing is returned.
	const int64_t tau = 1024 * (int64_t(v) - s) / a;
	if (tau < 0)
		return 0;
	// (vel + a t / 2) t per axis, with a split along the velocity.
	auto offset = [&](int32_t c) {
		// The axis gets the share c / s of the acceleration. For velocity (3000, 4000, 0), a =
		// 1000 and v = 6000, tau is 1024 and ac is 600 on x, so x moves by 3300 and y by 4400.
		// Dividing by 2048 joins the 1024 time scale with the half of a t / 2.
		const int64_t ac = MOR::DivRound(int64_t(a) * c, s);
		return MotionLow32((ac * tau / 2048 + c) * tau / 1024);
	};
	const MOR::Point p = object->GetVisualPos(clock);
	lua_pushinteger(L, MotionLow32(int64_t(p.x) + offset(vel.x)));
	lua_pushinteger(L, MotionLow32(int64_t(p.y) + offset(vel.y)));
	// If the position or the velocity has no height, the marker itself is returned, because
	// arithmetic on it would give a meaningless z.
	if (!p.IsValidZ() || !vel.IsValidZ())
		lua_pushinteger(L, MOR::nInvalidZ);
	else
		lua_pushinteger(L, MotionLow32(int64_t(p.z) + offset(vel.z)));
	lua_pushinteger(L, MotionLow32(tau * 1000 / 1024));
	return 4;
}

int l_GetCurvatureTime(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point end;
	int32_t endAngle = 0, speed = kNotGiven;
	CurveAxis endAxis;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 5, 3, object, end, endAngle, endAxis, speed))
		return LuaFailWith(L, kCurvatureTimeName, status, EFailResult::Zero);
	Pose from, to;
	if (!ReadTurn(L, kCurvatureTimeName, object, end, endAngle, endAxis, from, to)) {
		lua_pushinteger(L, 0);
		return 1;
	}
	if (speed == kNotGiven)
		speed = LastMoveSpeed(object);
	// Speed is the divisor below, so an object at rest with no speed given ends here with a report
	// and 0.
	if (speed <= 0)
		return LuaFailWith(L, kCurvatureTimeName, kSpeedNotPositive, EFailResult::Zero);
	lua_pushinteger(L, MotionLow32(MOR::DivRound(1000 * CurvaturePathLength(from, to), speed)));
	return 1;
}

int l_GetCurvatureAccelerationAndTime(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point end;
	int32_t endAngle = 0, v = 0, u = kNotGiven;
	CurveAxis endAxis;
	LuaArgsStatus status;
	// The final speed v is required and so comes before the optional axis, whereas
	// l_GetCurvatureTime takes the axis before its speed.
	if (!LuaReadArgRange<1>(L, status, 6, 4, object, end, endAngle, v, endAxis, u))
		return LuaFailWith(L, kCurvatureAccelerationName, status, EFailResult::Zero);
	Pose from, to;
	if (!ReadTurn(L, kCurvatureAccelerationName, object, end, endAngle, endAxis, from, to)) {
		lua_pushinteger(L, 0);
		return 1;
	}
	if (u == kNotGiven)
		u = LastMoveSpeed(object);
	// The same formulas as in l_GetAccelerationAndTime, with the length of the curved path in
	// place of the straight distance. The test that follows again keeps both divisors from being
	// zero.
	const int64_t length = CurvaturePathLength(from, to);
	if ((u == 0 && v == 0) || v < 0 || u < 0 || length == 0)
		return PushMotionPair(L, 0, 0);
	const int64_t h = 2 * length;
	const int32_t g = MotionLow32(int64_t(u) + v);
	return PushMotionPair(L, MOR::DivRound((int64_t(v) - u) * g, h), MOR::DivRound(1000 * h, g));
}

int l_SetCurvature(lua_State* L)
{
	GameObject* object = nullptr;
	bool on = false;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, on);
	if (!status.ok)
		return LuaFailWith(L, kSetCurvatureName, status, EFailResult::Nothing);
	const ComponentCurvature* curve = object->GetComponentCurvature();
	// A missing component counts as off. Switching off an object that never had one therefore
	// returns here without adding the component, and repeating the current state does nothing.
	if ((curve && curve->m_enabled) == on)
		return 0;
	object = CurvatureObject(L, object);
	object->SetCurvature(on);
	return 0;
}

int l_GetCurvature(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetCurvatureName, status, EFailResult::False);
	const ComponentCurvature* curve = object->GetComponentCurvature();
	lua_pushboolean(L, curve && curve->m_enabled);
	return 1;
}

} // namespace VEX
