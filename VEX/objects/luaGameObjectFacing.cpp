// Turning objects from scripts: the axis and angle read in the forms scripts
// want, set at once or over time, objects turned toward points and other
// objects, set on the terrain normal or at a camera, and vectors turned by an
// object's orientation. A timed turn toward an opposed axis first takes the
// same orientation with the opposite axis, so it swings the short way.
#include <cmath>

#include "BT/cameras/btCameraList.h"
#include "BT/frame/btRenderObj.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

namespace {

// These names go in front of the failure text in reports, so they keep the qualified form even
// where the script method is called something else.
constexpr char kGetAxisXYZName[] = "VEX::l_GetAxisXYZ";
constexpr char kGetVisualAxisXYZName[] = "VEX::l_GetVisualAxisXYZ";
constexpr char kRotateAxisName[] = "VEX::l_RotateAxis";
constexpr char kInvertAxisName[] = "VEX::l_InvertAxis";
constexpr char kSetAxisName[] = "VEX::l_SetAxis";
constexpr char kSetAxisAngleName[] = "VEX::l_SetAxisAngle";
constexpr char kSetOrientationName[] = "VEX::l_SetOrientation";
constexpr char kNormalOrientationName[] = "VEX::l_SetPosAndNormalOrientation";
constexpr char kGetOrientationName[] = "VEX::l_GetOrientation";
constexpr char kGetVisualOrientationName[] = "VEX::l_GetVisualOrientation";
constexpr char kGetOrientationAngleName[] = "VEX::l_GetOrientationAngle";
constexpr char kGetVisualOrientationAngleName[] = "VEX::l_GetVisualOrientationAngle";
constexpr char kSetAngleName[] = "VEX::l_SetAngle";
constexpr char kFaceName[] = "VEX::l_Face";
constexpr char kFacePt3DName[] = "VEX::l_FacePt3D";
constexpr char kRotateName[] = "VEX::l_Rotate";
constexpr char kGetFaceDirName[] = "VEX::l_GetFaceDir";

// The failure texts spell out the condition that did not hold. Scripts see them after the
// binding's name, in the form "%s: %s".
constexpr char kErrAxis[] = "pt.IsValid() && pt.IsValidZ()";
constexpr char kErrFaceNoObject[] = "pObj";
constexpr char kErrNoOther[] = "pOther";
constexpr char kErrFaceObjectPos[] = "pObj->GetPos().IsValid()";
constexpr char kErrTarget[] = "ptTarget.IsValid()";
constexpr char kErrOther[] = "ptOther.IsValid()";

// Axis vectors here are scaled so that 4096 stands for a length of 1, the same scale as the sine
// and cosine in l_GetFaceDir.
constexpr MOR::Point kUpAxis{0, 0, 4096};

// A missing z is a marker, not a number, so it is carried over as it is; negating it would turn it
// into a value that no longer reads as missing.
MOR::Point Negated(const MOR::Point& a) { return {-a.x, -a.y, a.IsValidZ() ? -a.z : MOR::nInvalidZ}; }

// An axis needs all three components. A point without a z is a good position elsewhere in this
// file, but not a direction to turn about.
bool IsValidAxis(const MOR::Point& a) { return a.IsValid() && a.IsValidZ(); }

// p turned by the rotation (angle about axis).
MOR::Point TurnedBy(const MOR::Point& p, const MOR::Point& axis, int32_t angle)
{
	float sine, cosine;
	MOR::SinCosF(angle, sine, cosine);
	return MOR::RotateAxisSinCos(p, axis, sine, cosine);
}

int PushAxisXYZ(lua_State* L, const MOR::Point& p)
{
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	lua_pushinteger(L, p.z);
	return 3;
}

// The axis readers' failure: the text alone, then the upward axis as numbers.
int FailAxisXYZ(lua_State* L, const LuaArgsStatus& status)
{
	LuaReportError(L, status.Text(), 1);
	return PushAxisXYZ(L, kUpAxis);
}

// A time given as an integer, a float (rounded down) or a text that reads as
// a number; anything else, or a float beyond 64 bits, is 0.
int64_t LooseTime(lua_State* L, int index)
{
	const int type = lua_type(L, index);
	// The type is tested first because the integer and float reads below are meant for numbers and
	// numeric texts. A text such as "1500" then gives 1500.
	if (type != LUA_TNUMBER && type != LUA_TSTRING)
		return 0;
	int isNumber = 0;
	const lua_Integer integer = lua_tointegerx(L, index, &isNumber);
	if (isNumber)
		return integer;
	const lua_Number number = lua_tonumberx(L, index, &isNumber);
	// The test is written as a negated range so that a NaN, which fails every comparison, also
	// ends up as 0. The upper bound is exclusive because 2^63 itself does not fit in int64_t. In
	// range, 2.7 gives 2 and -1.5 gives -2.
	if (!isNumber || !(number >= -0x1p63 && number < 0x1p63))
		return 0;
	return int64_t(std::floor(number));
}

// Sets the upright axis and the heading toward the target over the time.
void TurnUpright(lua_State* L, GameObject* object, int32_t heading, int32_t time)
{
	// The component has to be there before the timed change, and adding it can move the record, so
	// the returned pointer replaces the old one before anything is read or set through it.
	if (time != 0)
		object = AddInterpolation(L, object);
	// One start time serves the flip, the axis and the angle, so both interpolations begin
	// together from the flipped orientation.
	const int32_t t = object->GetObjectTime();
	if (time > 0)
		FlipToward(object, kUpAxis, t);
	object->SetAxis(kUpAxis, t, time);
	object->SetAngle(heading, t, time);
}

} // namespace

GameObject* LuaToLiveRecord(lua_State* L, int index)
{
	void* record = LuaToCObject(L, index);
	// The arena test comes before the cast and the IsAlive call, so nothing is read through a
	// pointer that is not an object record.
	if (!IsArenaRecord(record))
		return nullptr;
	auto* object = static_cast<GameObject*>(record);
	return object->IsAlive() ? object : nullptr;
}

GameObject* AddInterpolation(lua_State* L, GameObject* object, int index)
{
	// An object that already has the component is returned unchanged. Otherwise the record may be
	// replaced, so a caller must go on with the result and drop the pointer it passed in.
	if (object->GetComponentInterpolation())
		return object;
	return ChangeComponentFlags(object, 1u << ComponentBit::Interpolation, L, index);
}

void FlipToward(GameObject* object, const MOR::Point& n, int32_t t)
{
	// Turning by an angle about an axis equals turning by the opposite angle about the opposite
	// axis. With the visual axis at (0, 0, -4096), the angle at 1200 and n = (0, 0, 4096), the dot
	// product is negative, so the object takes (0, 0, 4096) with -1200. It looks the same, but the
	// axis no longer has to swing through half a turn.
	const MOR::Point c = object->GetVisualAxis(t);
	// The products are 64-bit because n may come straight from a script at any length. The z term
	// counts only when both vectors have one.
	const int64_t dot = int64_t(c.x) * n.x + int64_t(c.y) * n.y +
						(c.IsValidZ() && n.IsValidZ() ? int64_t(c.z) * n.z : 0);
	// A perpendicular axis (dot product 0) is left alone, since neither direction is shorter.
	if (dot >= 0)
		return;
	// The angle is read before the axis is set, so the pair written back belongs to one and the
	// same orientation.
	const int32_t angle = object->GetVisualAngle(t);
	object->SetAxis(Negated(c), t, 0);
	object->SetAngle(-angle, t, 0);
}

int l_GetAxisXYZ(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return FailAxisXYZ(L, status);
	// The axis is copied and the copy normalised, so the reader leaves the object's own axis as it
	// was.
	MOR::Point axis = object->GetFinalAxis();
	MOR::NormalizeAxis(axis);
	return PushAxisXYZ(L, axis);
}

int l_GetVisualAxisXYZ(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t dt = 0;
	// The two numbers are the most and the fewest arguments accepted. An optional argument that is
	// left out keeps its initial value, here a dt of 0, which means the object's present time.
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, dt))
		return FailAxisXYZ(L, status);
	// The sum is made in unsigned arithmetic so that a large dt wraps around instead of
	// overflowing a signed integer, which would be undefined.
	return PushAxisXYZ(L, object->GetVisualAxis(int32_t(uint32_t(object->GetObjectTime()) + uint32_t(dt))));
}

// RotateAxis(obj, x [, y [, z]]) or (obj, point).
int l_ObjRotateAxis(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point v{0, 0, 0};
	// The type of argument 2 picks the form. Both branches must yield a bool, hence the comma
	// expression around LuaCheckArgs. In the number form y and z may be left out and stay 0.
	const bool ok = lua_type(L, 2) == LUA_TNUMBER ? LuaReadArgRange<1>(L, status, 4, 2, object, v.x, v.y, v.z)
												  : (LuaCheckArgs(status, L, object, v), status.ok);
	if (!ok)
		return LuaFailWith(L, kRotateAxisName, status, EFailResult::ZeroPoint);
	// This uses the final axis and the object's angle, not the visual ones, so the result does not
	// follow an axis interpolation that is still running.
	LuaPushPoint(L, TurnedBy(v, object->GetFinalAxis(), object->GetAngle()));
	return 1;
}

int l_InvertAxis(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kInvertAxisName, status, EFailResult::Nil);
	// Writes the visible orientation back with both axis and angle negated, which is the same
	// rotation. Both values are read before either is set, and both are set with a time of 0.
	const int32_t t = object->GetObjectTime();
	const MOR::Point axis = object->GetVisualAxis(t);
	const int32_t angle = object->GetVisualAngle(t);
	object->SetAxis(Negated(axis), t, 0);
	object->SetAngle(-angle, t, 0);
	return 0;
}

// SetAxis(obj, point [, time]) with exactly 2 or 3 arguments, else
// (obj, x, y, z [, time]).
int l_SetAxis(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point axis;
	int32_t time = 0;
	const int count = lua_gettop(L);
	// The argument count alone picks the form. A single argument falls through to the number form,
	// which needs at least four, and is reported there.
	if (count == 2)
		LuaCheckArgs(status, L, object, axis);
	else if (count == 3)
		LuaCheckArgs(status, L, object, axis, time);
	else
		LuaReadArgRange<1>(L, status, 5, 4, object, axis.x, axis.y, axis.z, time);
	if (!status.ok)
		return LuaFailWith(L, kSetAxisName, status, EFailResult::Nothing);
	if (!IsValidAxis(axis))
		return LuaFailWith(L, kSetAxisName, kErrAxis, EFailResult::Nothing);
	// Unlike l_SetAxisAngle there is no FlipToward here: flipping would also change the angle, and
	// this call sets the axis alone.
	if (time != 0)
		object = AddInterpolation(L, object);
	object->SetAxis(axis, object->GetObjectTime(), time);
	return 0;
}

// SetAxisAngle(obj, x, y, z, angle [, time]) or (obj, point, angle [, time]).
int l_SetAxisAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point axis;
	int32_t angle = 0, time = 0;
	// A number in argument 2 means the axis comes as x, y, z; anything else is read as a point,
	// which makes the accepted counts two lower.
	if (lua_type(L, 2) == LUA_TNUMBER)
		LuaReadArgRange<1>(L, status, 6, 5, object, axis.x, axis.y, axis.z, angle, time);
	else
		LuaReadArgRange<1>(L, status, 4, 3, object, axis, angle, time);
	if (!status.ok)
		return LuaFailWith(L, kSetAxisAngleName, status, EFailResult::Nothing);
	if (!IsValidAxis(axis))
		return LuaFailWith(L, kSetAxisAngleName, kErrAxis, EFailResult::Nothing);
	if (time != 0)
		object = AddInterpolation(L, object);
	const int32_t t = object->GetObjectTime();
	// The flip must come before the two timed sets, which start from what it leaves. From axis (0,
	// 0, -4096) and angle 1200 toward (0, 0, 4096) and 600, the object first takes (0, 0, 4096)
	// and -1200; then only the angle still has to change.
	if (time > 0)
		FlipToward(object, axis, t);
	object->SetAxis(axis, t, time);
	object->SetAngle(angle, t, time);
	return 0;
}

// SetOrientation(obj, up [, angle [, time]]), the count exact.
int l_SetOrientation(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point up;
	int32_t angle = 0, time = 0;
	switch (lua_gettop(L)) {
	case 2:
		LuaCheckArgs(status, L, object, up);
		break;
	case 3:
		LuaCheckArgs(status, L, object, up, angle);
		break;
	// Any count other than 2 or 3 is checked against the full four-argument form, so too few or
	// too many arguments are reported there.
	default:
		LuaCheckArgs(status, L, object, up, angle, time);
		break;
	}
	if (!status.ok)
		return LuaFailWith(L, kSetOrientationName, status, EFailResult::Nil);
	// q carries an axis and an angle, the form the object stores. The conversion runs before
	// AddInterpolation, so an unusable up vector leaves the object without even a new component.
	MOR::Quaternion q;
	if (!MOR::AxisAngleFromOrientation(angle, up, q))
		return 0; // no up vector: no orientation to take
	if (time != 0)
		object = AddInterpolation(L, object);
	object->SetOrientation(q.axis, q.angle, object->GetObjectTime(), time);
	return 0;
}

// SetPosAndNormalOrientation(obj [, pos [, angle or direction [, time [, tilt]]]]).
int l_SetPosAndNormalOrientation(lua_State* L)
{
	// The arguments after the object are read leniently: one of an unexpected type falls back to a
	// default instead of being reported. Only a missing or dead object is an error.
	GameObject* object = LuaToLiveRecord(L, 1);
	if (!object)
		return LuaFailWith(L, kNormalOrientationName, kErrFaceNoObject, EFailResult::Nothing);
	const MOR::Point* given = LuaToPoint(L, 2);
	const MOR::Point pos = given ? *given : object->GetSurfacePos();
	int32_t angle;
	// The heading is a number taken as it is, or the ground direction of a point, or else the
	// object's present angle.
	if (lua_type(L, 3) == LUA_TNUMBER) {
		lua_Integer value = 0;
		LuaToIntegerIfNumber(L, 3, value);
		angle = int32_t(value);
	} else if (const MOR::Point* direction = LuaToPoint(L, 3)) {
		angle = MOR::Atan2(direction->y, direction->x);
	} else {
		angle = object->GetAngle();
	}
	const Terrain* terrain = GetTerrain();
	// Without a terrain the normal is straight up, so the object is set upright with the chosen
	// heading.
	MOR::Point n = terrain ? terrain->GetScaledNormal(pos, 4096) : kUpAxis;
	if (lua_type(L, 5) == LUA_TNUMBER) {
		lua_Integer g = 0;
		LuaToIntegerIfNumber(L, 5, g);
		if (g > 0) {
			// The span covers -g to g with both ends included. For g = 2 it is 5, the remainder
			// runs from 0 to 4, and taking off 2 gives -2 to 2. Each component draws its own
			// random number.
			const uint64_t span = uint64_t(2 * g + 1);
			for (int32_t* c : {&n.x, &n.y, &n.z})
				*c += int32_t(int64_t(uint64_t(MOR::AsyncRand()) % span) - g);
		} else {
			for (int32_t* c : {&n.x, &n.y, &n.z})
				*c += int32_t(-g);
		}
	} else if (const MOR::Point* tilt = LuaToPoint(L, 5)) {
		n.x += tilt->x;
		n.y += tilt->y;
		if (n.IsValidZ() && tilt->IsValidZ())
			n.z += tilt->z;
	}
	const int32_t time = int32_t(LooseTime(L, 4));
	const int32_t t = object->GetObjectTime();
	// The position is set before the orientation is worked out, so the object still moves when the
	// tilted normal gives no usable orientation; its axis and angle then stay as they are.
	object->SetPos(pos, t, time);
	MOR::Quaternion q;
	if (MOR::AxisAngleFromOrientation(angle, n, q))
		object->SetOrientation(q.axis, q.angle, t, time);
	return 0;
}

// SnapToCamera(obj [, camera = 1]): a camera number past the list, or an
// unplaced camera, does nothing; nothing is reported.
int l_SnapToCamera(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t number = 1;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, number))
		return 0;
	BT::ICameraList& cameras = BT::CameraList();
	// Script numbers start at 1, so 1 becomes index 0. Zero or a negative number picks the active
	// camera.
	const int32_t index = number <= 0 ? cameras.GetActive() : number - 1;
	BT::CameraEye camera;
	if (!cameras.GetCamera(index, camera) || std::isnan(camera.eye.x))
		return 0;
	const int32_t t = object->GetObjectTime();
	// The conversion cuts off the fraction, so the 0.1 keeps a positive product that lands just
	// under a whole number from losing a unit: 1233.95 becomes 1234.05 and then 1234.
	auto units = [](float metres) { return int32_t(metres * 1000.0f + 0.1f); };
	object->SetPos({units(camera.eye.x), units(camera.eye.y), units(camera.eye.z)}, t, 0);
	const MOR::Pointf& d = camera.look;
	const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
	// Written as a negation so that a NaN length also stops here. The object has already been
	// moved to the camera and keeps its old orientation.
	if (!(length > 0))
		return 0;
	// Scales the look direction to the length of an axis. (0, 3, 4) has length 5, so k is 819.2
	// and look becomes (0, 2457, 3276), the fractions cut off.
	const float k = 4096.0f / length;
	const MOR::Point look{int32_t(d.x * k), int32_t(d.y * k), int32_t(d.z * k)};
	MOR::Quaternion q;
	// The look direction goes in as the up vector, and its own direction on the ground as the
	// heading.
	if (!MOR::AxisAngleFromOrientation(MOR::Atan2(look.y, look.x), look, q))
		return 0;
	object->SetAxis(q.axis, t, 0);
	object->SetAngle(q.angle, t, 0);
	return 0;
}

int l_GetOrientation(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetOrientationName, status, EFailResult::ZeroPoint);
	// A good call returns two values, the up vector and the heading; a bad one gives the zero
	// point as its failure result.
	MOR::Point up;
	int32_t heading;
	object->GetOrientation(up, heading);
	LuaPushPoint(L, up);
	lua_pushinteger(L, heading);
	return 2;
}

int l_GetVisualOrientation(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetVisualOrientationName, status, EFailResult::ZeroPoint);
	MOR::Point up;
	int32_t heading;
	object->GetVisualOrientation(up, heading);
	LuaPushPoint(L, up);
	lua_pushinteger(L, heading);
	return 2;
}

int l_GetOrientationAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetOrientationAngleName, status, EFailResult::Zero);
	const MOR::Point axis = object->GetFinalAxis();
	int32_t heading = object->GetAngle();
	if (axis.x != 0 || axis.y != 0) {
		MOR::Point up;
		object->GetVisualOrientation(up, heading);
	}
	lua_pushinteger(L, heading);
	return 1;
}

int l_GetVisualOrientationAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetVisualOrientationAngleName, status, EFailResult::Zero);
	const MOR::Point axis = object->GetFinalAxis();
	int32_t heading;
	// The final axis can already be upright while the visible one is still on its way there, so a
	// running axis interpolation also needs the full orientation. Only a settled upright axis lets
	// the visual angle serve as the heading.
	if (axis.x != 0 || axis.y != 0 || object->TimeToAxisInterpolationEnd() != 0) {
		MOR::Point up;
		object->GetVisualOrientation(up, heading);
	} else {
		heading = object->GetVisualAngle(object->GetObjectTime());
	}
	lua_pushinteger(L, heading);
	return 1;
}

int l_SetAngle(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	Angle angle;
	int32_t time = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, angle, time))
		return LuaFailWith(L, kSetAngleName, status, EFailResult::Nothing);
	// A negative time counts as 0 here: no component is added and the angle changes at once.
	if (time > 0)
		object = AddInterpolation(L, object);
	object->SetAngle(angle.value, object->GetObjectTime(), time < 0 ? 0 : time);
	return 0;
}

// Face(obj, point [, time]) or Face(obj, other [, time [, spot [, offset]]])
// or Face(obj, other [, time [, offset]]).
int l_Face(lua_State* L)
{
	GameObject* object = LuaToLiveRecord(L, 1);
	if (!object)
		return LuaFailWith(L, kFaceName, kErrFaceNoObject, EFailResult::Nothing);
	if (!object->GetPos().IsValid())
		return LuaFailWith(L, kFaceName, kErrFaceObjectPos, EFailResult::Nothing);
	MOR::Point target;
	// A point in argument 2 is the target itself; the spot and offset arguments are read only when
	// argument 2 is an object.
	if (const MOR::Point* p = LuaToPoint(L, 2)) {
		target = *p;
	} else {
		GameObject* other = LuaToLiveRecord(L, 2);
		if (!other)
			return LuaFailWith(L, kFaceName, kErrNoOther, EFailResult::Nothing);
		// Argument 4 names a spot type (its first spot in the other object's
		// state) or, failing that, is the offset.
		SpotArg type;
		int32_t spot = -1;
		// Also records which form was used: 5 means argument 4 named a spot type and the offset
		// follows it, 4 means argument 4 is the offset itself.
		int offsetIndex = 4;
		if (LuaReadValue(L, 4, type) == nullptr && type.valid) {
			offsetIndex = 5;
			int32_t first = -1, end = -1;
			if (const Entity* entity = other->GetEntity())
				entity->FindSpotRange(other->GetStateIndex(), type.spotId, first, end);
			// An empty range, or an object without an entity, leaves the spot at -1.
			spot = first < end ? first : -1;
			// The render object is asked for the spot first; when there is none, or it cannot
			// answer, the object works the position out itself.
			BT::RenderObj* renderObj = FindRenderObj(other);
			if (!renderObj || !renderObj->GetSpotPos(spot, target))
				other->GetSpotPos(target, spot);
		} else {
			target = other->GetVisualPos(other->GetObjectTime());
		}
		const MOR::Point* offset = LuaToPoint(L, offsetIndex);
		// A zero offset without a z would move nothing, so the rotation is skipped for it.
		if (offset && !(*offset == MOR::Point{0, 0, MOR::nInvalidZ})) {
			MOR::Point axis;
			int32_t angle;
			// The offset is given in the frame of what it belongs to: the spot's rotation when a
			// spot type was named, otherwise the other object's.
			if (offsetIndex == 5) {
				other->GetSpotAxisAngle(spot, angle, axis);
			} else {
				axis = other->GetFinalAxis();
				angle = other->GetAngle();
			}
			const MOR::Point turned = TurnedBy(*offset, axis, angle);
			target.x += turned.x;
			target.y += turned.y;
			if (target.IsValidZ() && turned.IsValidZ())
				target.z += turned.z;
		}
	}
	if (!target.IsValid())
		return LuaFailWith(L, kFaceName, kErrTarget, EFailResult::Nothing);
	lua_Integer time = 0;
	if (lua_type(L, 3) == LUA_TNUMBER)
		LuaToIntegerIfNumber(L, 3, time);
	const MOR::Point p = object->GetVisualPos(object->GetObjectTime());
	// With the target straight above, below or at the object there is no direction on the ground,
	// so the object keeps its orientation and the call ends without a report.
	if (p.x == target.x && p.y == target.y)
		return 0;
	// The differences are taken in 64 bits so that distant coordinates cannot overflow. A full
	// turn is 21600, so an angle of -5400 becomes 16200.
	int32_t heading = MOR::Atan2(int64_t(target.y) - p.y, int64_t(target.x) - p.x);
	if (heading < 0)
		heading += 21600;
	TurnUpright(L, object, heading, int32_t(time));
	return 0;
}

// Face3D(obj, point or object [, time]).
int l_FacePt3D(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	PointOrObj target;
	int32_t time = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, target, time))
		return LuaFailWith(L, kFacePt3DName, status, EFailResult::Nothing);
	if (!object->GetPos().IsValid())
		return LuaFailWith(L, kFacePt3DName, kErrFaceObjectPos, EFailResult::Nothing);
	if (!target.IsValid())
		return LuaFailWith(L, kFacePt3DName, kErrOther, EFailResult::Nothing);
	// The checks on the object's position and the target come first, so a refused call does not
	// leave a new component behind.
	if (time != 0)
		object = AddInterpolation(L, object);
	object->Face3D(target, time);
	return 0;
}

int l_ObjRotate(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	MOR::Point axis;
	int32_t angle = 0, time = 0;
	if (!LuaReadArgRange<1>(L, status, 4, 3, object, axis, angle, time))
		return LuaFailWith(L, kRotateName, status, EFailResult::Nil);
	// Adding the component may move the record, so the pointer is replaced before the object's
	// time is read and Rotate is called.
	if (time != 0)
		object = AddInterpolation(L, object);
	object->Rotate(axis, angle, object->GetObjectTime(), time);
	return 0;
}

int l_GetFaceDir(lua_State* L)
{
	LuaArgsStatus status;
	GameObject* object = nullptr;
	int32_t length = 0;
	LuaCheckArgs(status, L, object, length);
	if (!status.ok)
		return LuaFailWith(L, kGetFaceDirName, status, EFailResult::ZeroPoint);
	const int32_t angle = object->GetVisualAngle(object->GetObjectTime());
	// At angle 0 the vector lies along x at exactly the given length, so no sine, product or
	// rounding is needed.
	if (angle == 0) {
		LuaPushPoint(L, {length, 0, 0});
		return 1;
	}
	int16_t sine, cosine;
	MOR::SinCos(angle, sine, cosine);
	// Sine and cosine are scaled by 4096. A length of 1000 with a sine of 4096 and a cosine of 0
	// gives (0, 1000, 0). The product is 64-bit because a 32-bit one would overflow from a length
	// of 524288 on.
	LuaPushPoint(L, {int32_t(MOR::DivRound(int64_t(length) * cosine, 4096)),
					 int32_t(MOR::DivRound(int64_t(length) * sine, 4096)), 0});
	return 1;
}

} // namespace VEX
