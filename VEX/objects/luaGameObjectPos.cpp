// Where objects are for scripts: the stored position (where the simulation
// put an object) and the visual one (where it is drawn at a moment), turning
// by roll, pitch and yaw, the hash of what an object looks like, and the box
// and sphere around a whole attachment hierarchy.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MOR/core/crHash.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

// The visual readers' arguments: (object [, dt [, extrapolate]]) or
// (object, extrapolate). The time is the object's clock + dt.
bool ReadVisualArgs(lua_State* L, LuaArgsStatus& status, GameObject*& object, int32_t& time, bool& open)
{
	int32_t dt = 0;
	open = false;
	// A boolean in the second place is the extrapolate flag with dt left at 0. On failure the time
	// stays unset, so callers must return before using it.
	const bool ok = lua_type(L, 2) == LUA_TBOOLEAN ? LuaReadArgRange<1>(L, status, 2, 1, object, open)
												   : LuaReadArgRange<1>(L, status, 3, 1, object, dt, open);
	// Added as unsigned so that an overflow wraps instead of being undefined. A clock of 100 with
	// dt = -30 still gives 70.
	if (ok)
		time = int32_t(uint32_t(object->GetObjectTime()) + uint32_t(dt));
	return ok;
}

// Truncated toward zero, saturated to the 32-bit range (NaN reads 0).
int32_t TruncToInt32(float v)
{
	// NaN is the one value unequal to itself. It has to go before the clamp, which would let it
	// through to an undefined cast.
	if (!(v == v))
		return 0;
	// Clamped as double, since a float cannot hold 2147483647 exactly. So 3e9 gives 2147483647 and
	// -2.7 gives -2.
	return int32_t(std::clamp(double(v), -2147483648.0, 2147483647.0));
}

void PushXYZ(lua_State* L, const MOR::Point& p)
{
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	lua_pushinteger(L, p.z);
}

// --- Hierarchy box

struct BoxFilters {
	// The defaults filter nothing out: MeetsMasks takes an all-ones "any" mask as no demand, and a
	// zero "none" mask forbids nothing.
	uint32_t enumAny = ~0u, classAny = ~0u;
	// Signed as scripts pass it; PassesFilters casts it to unsigned, where -1 becomes all ones.
	int64_t gameAny = -1;
	uint32_t enumNone = 0, classNone = 0;
	int64_t gameNone = 0;
	// One bit for each surface kind; -1 selects them all.
	int32_t surfaces = -1;
	bool asNumbers = false, useSurfaces = false;
};

// The argument forms after the object, tried in order; the first whose
// types fit is taken.
bool ReadBoxFilters(lua_State* L, BoxFilters& f)
{
	LuaArgsStatus status;
	// Each attempt starts from the defaults again, because a failed one may already have filled
	// some fields. The counts include the object in slot 1, so nine filters make a maximum of ten.
	f = {};
	if (LuaReadArgRange<2>(L, status, 10, 1, f.enumAny, f.classAny, f.gameAny, f.asNumbers, f.surfaces, f.classNone,
						   f.enumNone, f.gameNone, f.useSurfaces))
		return true;
	f = {};
	if (LuaReadArgRange<2>(L, status, 7, 1, f.enumAny, f.classAny, f.gameAny, f.asNumbers, f.surfaces, f.useSurfaces))
		return true;
	f = {};
	if (LuaReadArgRange<2>(L, status, 6, 1, f.enumAny, f.classAny, f.asNumbers, f.surfaces, f.useSurfaces))
		return true;
	f = {};
	if (LuaReadArgRange<2>(L, status, 5, 1, f.enumAny, f.asNumbers, f.surfaces, f.useSurfaces))
		return true;
	f = {};
	// The last form starts with a boolean instead of a mask. When it does not fit either, the
	// arguments are unreadable and the caller gets false.
	return LuaReadArgRange<2>(L, status, 3, 1, f.asNumbers, f.surfaces);
}

template <class T>
bool MeetsMasks(T flags, T any, T none)
{
	// An all-ones "any" mask passes even flags of 0, which a plain AND would reject. With any = 6
	// and none = 1, flags 2 pass, flags 8 share no wanted bit, and flags 3 fail on the forbidden
	// one.
	return (any == T(~T(0)) || (flags & any)) && !(flags & none);
}

bool PassesFilters(const GameObject& o, const BoxFilters& f)
{
	const CStaticClass* cls = o.GetStaticClass();
	// An object without a class has class flags 0, so it passes only while the class "any" mask is
	// left at all ones.
	const uint32_t classFlags = cls ? cls->m_classFlags : 0;
	return MeetsMasks(o.m_enumFlags, f.enumAny, f.enumNone) && MeetsMasks(classFlags, f.classAny, f.classNone) &&
		   MeetsMasks(o.m_gameFlags, uint64_t(f.gameAny), uint64_t(f.gameNone));
}

// Grows box by what the object and its attach tree contribute; an object
// off the map ends the walk of its subtree.
void GrowByHierarchy(GameObject* object, const BoxFilters& f, MOR::Box& box)
{
	// Returning here skips the children as well, unlike a failed filter, which drops only the
	// object's own share.
	if (object->m_pos == ptInvalidPos)
		return;
	const Entity* entity = object->GetEntity();
	if (entity && PassesFilters(*object, f)) {
		if (f.useSurfaces) {
			// Bit n of the mask selects kind n: a mask of 5 takes kinds 0 and 2.
			for (int32_t kind = 0; kind <= 10; ++kind)
				if (f.surfaces >> kind & 1)
					object->EnumSurfaces(
						kind,
						[&box](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t) {
							for (const MOR::Point* p : {&a, &b, &c})
								box.AddPoint(p->x, p->y, p->z);
							return true;
						},
						false);
		} else {
			const int32_t state = object->GetStateIndex();
			// Starts empty, and stays so when the state is negative or has no record.
			MOR::Box local{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
			if (const Entity::State* record = state < 0 ? nullptr : entity->GetState(state, true))
				local = record->m_box;
			MOR::Box surfaces;
			entity->CalcSurfacesBox(state, surfaces, f.surfaces);
			// The state's box and the surfaces' box are joined in the object's own space, so one
			// transform brings both into the world.
			local.Extend(surfaces);
			// An empty box is left out, so an object with no extent adds nothing to the result.
			if (!local.IsEmpty()) {
				MOR::Box world;
				object->GetRelativeBox(world, local, object->GetObjectTime(), false);
				box.Extend(world);
			}
		}
	}
	object->ForEachChild([&](GameObject* child) { GrowByHierarchy(child, f, box); });
}

// No extent in x or y makes a box empty. The heights count only when both are valid, so a box
// without z can still be non-empty.
bool IsEmptyBox(const MOR::Box& b)
{
	return b.min.x >= b.max.x || b.min.y >= b.max.y ||
		   (b.min.IsValidZ() && b.max.IsValidZ() && b.min.z >= b.max.z);
}

// --- Hierarchy sphere

struct HierarchySphere {
	// Radius 0 means that nothing has been merged yet; the centre then holds the caller's
	// fallback. The radius is 64-bit so that sums of radii and distances do not overflow.
	MOR::Point centre;
	int64_t radius = 0;
};

// v × num / den, rounded half away from zero, saturated to 32 bits.
int32_t MulDivRound64(int64_t v, int64_t num, int64_t den)
{
	// The product of two 64-bit values needs 128 bits. The denominator must be positive, as the
	// rounding test compares the remainder with it.
	const __int128 n = __int128(v) * num;
	__int128 q = n / den;
	const __int128 rem = n % den;
	// Division truncates toward zero, so a remainder of half or more steps away from it by the
	// sign of n: 7 × 1 / 2 gives 3, then 4, and -7 gives -4.
	if (2 * (rem < 0 ? -rem : rem) >= den)
		q += n < 0 ? -1 : 1;
	return int32_t(std::clamp<__int128>(q, INT32_MIN, INT32_MAX));
}

// Merges the sphere (c, r) into s, keeping both inside.
void MergeSphere(HierarchySphere& s, const MOR::Point& c, int64_t r)
{
	// The first sphere replaces the fallback centre instead of being merged with it. For equal
	// centres the larger radius is enough.
	if (s.radius == 0 || c == s.centre) {
		if (s.radius == 0)
			s.centre = c;
		s.radius = std::max(s.radius, r);
		return;
	}
	// Height counts only when both centres have one; otherwise the distance is flat and a newly
	// computed centre has no valid z.
	const bool hasZ = c.IsValidZ() && s.centre.IsValidZ();
	const int64_t dx = int64_t(s.centre.x) - c.x, dy = int64_t(s.centre.y) - c.y;
	const int64_t dz = hasZ ? int64_t(s.centre.z) - c.z : 0;
	auto square = [](int64_t v) { return (unsigned __int128)(__int128(v) * v); };
	const unsigned __int128 d2 = square(dx) + square(dy) + square(dz);
	// The sum of squares can pass 64 bits for far apart points, so it is capped before the root.
	const int64_t d = int64_t(MOR::ISqrt64(d2 > UINT64_MAX ? UINT64_MAX : uint64_t(d2)));
	// A running radius of 10 holds a sphere of radius 3 at distance 5, because 5 <= 10 - 3.
	if (d <= s.radius - r)
		return; // the new sphere lies inside
	if (r >= s.radius + d) { // the new sphere holds the running one
		s = {c, r};
		return;
	}
	// Neither sphere holds the other here, so d is above 0 and can divide. The new diameter spans
	// both: radius 5 at x = 0 and radius 3 at x = 10 give (5 + 10 + 3) / 2 = 9. The centre lies 9
	// - 3 = 6 from the new sphere toward the running one, at x = 4, covering -5 to 13.
	const int64_t merged = (s.radius + d + r) / 2;
	auto toward = [&](int32_t from, int64_t delta) {
		return int32_t(uint32_t(from) + uint32_t(MulDivRound64(delta, merged - r, d)));
	};
	s.centre = {toward(c.x, dx), toward(c.y, dy), hasZ ? toward(c.z, dz) : MOR::nInvalidZ};
	s.radius = merged;
}

void GrowSphereByHierarchy(GameObject* object, uint32_t enumMask, uint32_t classMask, HierarchySphere& sphere)
{
	const CStaticClass* cls = object->GetStaticClass();
	const uint32_t classFlags = cls ? cls->m_classFlags : 0;
	// The masks are plain ANDs here, so an object whose flags are 0 contributes nothing even under
	// full masks. An object that is skipped, even one off the map, still has its children walked.
	if (object->GetEntity() && (enumMask & object->m_enumFlags) && (classMask & classFlags) &&
		!(object->m_pos == ptInvalidPos)) {
		MOR::Point centre;
		int32_t radius;
		object->GetBSphere(object->GetStateIndex(), centre, radius);
		// Both radii come at the object's (world) scale.
		if (const int32_t stateRadius = object->GetStateRadius(); stateRadius > radius) {
			// The larger state radius is taken around the object's position, so the centre has to
			// change along with it.
			centre = object->GetSurfacePos();
			radius = stateRadius;
		}
		// Radius 0 must not reach MergeSphere, where it would move the centre while the sphere
		// still counted as unset.
		if (radius > 0)
			MergeSphere(sphere, centre, radius);
	}
	object->ForEachChild([&](GameObject* child) { GrowSphereByHierarchy(child, enumMask, classMask, sphere); });
}

} // namespace

int l_GetPos(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetPos";
	LuaArgsStatus status;
	GameObject* object;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::ZeroPoint);
	LuaPushPoint(L, object->GetSurfacePos());
	return 1;
}

int l_GetPosXYZ(lua_State* L)
{
	GameObject* object;
	// Failure gives two zeros, so a script that assigns x and y still gets numbers.
	if (const char* error = LuaReadArg(L, 1, object)) {
		LuaReportError(L, error, 1);
		lua_pushinteger(L, 0);
		lua_pushinteger(L, 0);
		return 2;
	}
	const MOR::Point p = object->GetSurfacePos();
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	// An object on the ground returns two values, which leaves a script's third variable nil.
	if (!p.IsValidZ())
		return 2;
	lua_pushinteger(L, p.z);
	return 3;
}

int l_GetZ(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetZ";
	LuaArgsStatus status;
	GameObject* object;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	const MOR::Point p = object->GetSurfacePos();
	if (!p.IsValidZ())
		return 0;
	lua_pushinteger(L, p.z);
	return 1;
}

int l_GetVisualPos(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetVisualPos";
	LuaArgsStatus status;
	GameObject* object;
	int32_t time;
	bool open;
	if (!ReadVisualArgs(L, status, object, time, open))
		return LuaFailWith(L, kName, status, EFailResult::ZeroPoint);
	LuaPushPoint(L, object->GetVisualPos(time, open));
	return 1;
}

int l_GetVisualPosXYZ(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetVisualPosXYZ";
	LuaArgsStatus status;
	GameObject* object;
	int32_t time;
	bool open;
	if (!ReadVisualArgs(L, status, object, time, open)) {
		// Reported and answered by hand, so that failure returns three numbers just as success
		// does.
		LuaReportArgs(L, kName, status);
		PushXYZ(L, {0, 0, 0});
		return 3;
	}
	PushXYZ(L, object->GetVisualPos(time, open));
	return 3;
}

int l_GetVisualZ(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetVisualZ";
	LuaArgsStatus status;
	GameObject* object;
	int32_t time;
	bool open;
	if (!ReadVisualArgs(L, status, object, time, open))
		return LuaFailWith(L, kName, status, EFailResult::Zero);
	lua_pushinteger(L, object->GetVisualPos(time, open).z);
	return 1;
}

int l_GetVisualPos2D(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetVisualPos2D";
	LuaArgsStatus status;
	GameObject* object;
	int32_t time;
	bool open;
	if (!ReadVisualArgs(L, status, object, time, open))
		return LuaFailWith(L, kName, status, EFailResult::ZeroPoint);
	// Without extrapolation the 2D reader leaves the ground height alone.
	MOR::Point p = open ? object->GetVisualPos(time, true) : object->GetVisualPos2D(time);
	// Extrapolation goes through the full reader, which may bring a height; clearing z makes both
	// branches answer with a 2D point.
	p.z = MOR::nInvalidZ;
	LuaPushPoint(L, p);
	return 1;
}

int l_GetVisualPosPrecise(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetVisualPosPrecise";
	LuaArgsStatus status;
	GameObject* object;
	int32_t precision = 10;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, precision))
		return LuaFailWith(L, kName, status, EFailResult::ZeroPoint);
	const MOR::Pointf p = object->GetVisualPosPrecise(object->GetObjectTime());
	// Multiplied in 64 bits, since a precision of 2147484 or more would overflow 32. The default
	// of 10 gives a scale of 10000, so 1.5 becomes 15000; products out of range saturate in
	// TruncToInt32.
	const float scale = float(int64_t(precision) * 1000);
	LuaPushPoint(L, {TruncToInt32(p.x * scale), TruncToInt32(p.y * scale), TruncToInt32(p.z * scale)});
	return 1;
}

int l_SetRollPitchYaw(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_SetRollPitchYaw";
	LuaArgsStatus status;
	GameObject* object;
	int32_t roll, pitch, yaw, time = 0;
	if (!LuaReadArgRange<1>(L, status, 5, 4, object, roll, pitch, yaw, time))
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	// Half angles: pi / 21600 per minute of arc.
	constexpr float kHalf = 0.00014544411f;
	// Angles come in minutes of arc: a yaw of 5400, or 90 degrees, gives a half angle of about
	// 0.785 radians.
	const float r = float(roll) * kHalf, p = float(pitch) * kHalf, y = float(yaw) * kHalf;
	const float cr = std::cos(r), sr = std::sin(r), cp = std::cos(p), sp = std::sin(p), cy = std::cos(y),
				sy = std::sin(y);
	// Combines roll about x, then pitch about y, then yaw about z, with the components in the
	// order x, y, z, w. With roll and pitch 0 only the sine and cosine of the half yaw remain, a
	// turn about z. Normalizing removes the rounding error of the float products.
	const MOR::Quat q = MOR::Quat{sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy,
								  cr * cp * sy - sr * sp * cy, cr * cp * cy + sr * sp * sy}
							.Normalize();
	// SetOrientation takes an axis and an angle, so the quaternion is converted first.
	const MOR::Quaternion orientation = q.GetAxisAngle();
	object->SetOrientation(orientation.axis, orientation.angle, object->GetObjectTime(), time);
	return 0;
}

int l_GetRollPitchYaw(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetRollPitchYaw";
	LuaArgsStatus status;
	GameObject* object;
	int32_t dt = 0;
	if (!LuaReadArgRange<1>(L, status, 2, 1, object, dt)) {
		LuaReportArgs(L, kName, status);
		PushXYZ(L, {0, 0, 0});
		return 3;
	}
	int32_t roll, pitch, yaw;
	// The clock plus dt wraps in unsigned arithmetic, as in ReadVisualArgs.
	object->GetRotationQuat(int32_t(uint32_t(object->GetObjectTime()) + uint32_t(dt))).GetRollPitchYaw(roll, pitch, yaw);
	PushXYZ(L, {roll, pitch, yaw});
	return 3;
}

int l_GetVisualStateHash(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_GetVisualStateHash";
	LuaArgsStatus status;
	GameObject* object;
	int64_t seed = int64_t(MOR::kHashSeed);
	bool withVisibility = true;
	if (!LuaReadArgRange<1>(L, status, 3, 1, object, seed, withVisibility))
		return LuaFailWith(L, kName, status, EFailResult::Nothing);
	// Read once, so that all the time-dependent values below describe the same moment.
	const int32_t t = object->GetObjectTime();
	// The order and width of the updates are part of the result: changing either changes the
	// hashes. Hashes compare only when taken with the same seed and visibility choice.
	MOR::HashXXH64 hash{uint64_t(seed)};
	if (const Entity* entity = object->GetEntity())
		hash.Update(entity->m_name.Text(), std::strlen(entity->m_name.Text()));
	if (const ComponentExtraTransform* extra = object->GetComponentExtraTransform())
		hash.UpdateValue(*extra);
	hash.UpdateValue(int32_t(object->GetStateIndex()));
	hash.UpdateValue(int32_t(object->GetScaleAt(t)));
	hash.UpdateValue(int32_t(object->GetVisualAngle(t)));
	hash.UpdateValue(object->GetVisualPos(t));
	hash.UpdateValue(object->GetVisualAxis(t));
	hash.UpdateValue(uint8_t(object->GetOpacity(t)));
	// Reduced to a 0 or 1 byte, so the other game flags do not affect the hash.
	hash.UpdateValue(uint8_t(object->m_gameFlags & gofMirrored ? 1 : 0));
	// Leaving visibility out lets a hidden object hash the same as a shown one.
	if (withVisibility)
		hash.UpdateValue(uint8_t(object->m_enumFlags & efVisible ? 1 : 0));
	// The unsigned digest is returned as a signed integer, so scripts may see negative values.
	lua_pushinteger(L, lua_Integer(hash.Digest()));
	return 1;
}

// Reports nothing: an argument list it cannot read gives the empty box.
int l_ObjectHierarchyBBox(lua_State* L)
{
	GameObject* object;
	BoxFilters filters;
	// LuaReadArg returns an error text, so a non-null result means failure; the filters are read
	// only once the object is good.
	if (LuaReadArg(L, 1, object) || !ReadBoxFilters(L, filters)) {
		LuaPushBox(L, {{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}});
		return 1;
	}
	MOR::Box box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	GrowByHierarchy(object, filters, box);
	if (IsEmptyBox(box)) { // the one-unit box at the object's visual position
		const MOR::Point p = object->GetVisualPos(object->GetObjectTime());
		// Reset before adding the point, because a box without width or depth also counts as empty
		// and may already hold points.
		box = {{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
		box.AddPoint(p.x, p.y, p.z);
	}
	if (!filters.asNumbers) {
		LuaPushBox(L, box);
		return 1;
	}
	// Six integers, the minimum corner before the maximum.
	PushXYZ(L, box.min);
	PushXYZ(L, box.max);
	return 6;
}

int l_ObjectHierarchyBSphere(lua_State* L)
{
	static constexpr char kName[] = "VEX::l_ObjectHierarchyBSphere";
	LuaArgsStatus status;
	GameObject* object;
	uint32_t enumMask = ~0u, classMask = ~0u;
	bool asNumbers = false;
	bool ok;
	// The form is recognised from the back: a number in slot 3 means both masks, one in slot 2
	// alone only the enum mask. So (obj, 1, true) reads a mask and the number flag.
	if (lua_type(L, 3) == LUA_TNUMBER)
		ok = LuaReadArgRange<1>(L, status, 4, 3, object, enumMask, classMask, asNumbers);
	else if (lua_type(L, 2) == LUA_TNUMBER)
		ok = LuaReadArgRange<1>(L, status, 3, 2, object, enumMask, asNumbers);
	else
		ok = LuaReadArgRange<1>(L, status, 2, 1, object, asNumbers);
	if (!ok)
		return LuaFailWith(L, kName, status, EFailResult::Zero);
	// Without a contribution: radius 0 at the object's position.
	HierarchySphere sphere{object->GetSurfacePos(), 0};
	GrowSphereByHierarchy(object, enumMask, classMask, sphere);
	// The radius comes first in both forms, followed by three coordinates or one point.
	lua_pushinteger(L, sphere.radius);
	if (asNumbers) {
		PushXYZ(L, sphere.centre);
		return 4;
	}
	LuaPushPoint(L, sphere.centre);
	return 2;
}

} // namespace VEX
