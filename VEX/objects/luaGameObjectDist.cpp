// How far objects are from objects, points and boxes, for scripts: integer
// distances, nearness against a limit or between two targets, and equal
// positions. The stored flavour measures where the simulation put an object
// (an object on the ground has no height there), the visual one where it is
// drawn at its clock.
//
// Squares are summed in 128 bits: coordinates differ by up to 2^32, so three
// squares can pass 2^64.
#include <algorithm>

#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaError.h"

namespace VEX {

namespace {

using Square128 = unsigned __int128;

constexpr char kGetDistName[] = "VEX::l_GetDist";
constexpr char kIsCloserName[] = "VEX::l_IsCloser";
constexpr char kIsEqualPosName[] = "VEX::l_IsEqualPos";
constexpr char kNegativeDist[] = "nDist >= 0";
// What a distance that cannot be measured reads.
constexpr int32_t kNoDistance = 0x7FFFFFFF;

bool AnyInvalidCoord(const MOR::Point& p) { return !p.IsValid(); }

// |d| < 2^32: its square fits 64 bits unsigned, not signed.
uint64_t SquareOf(int64_t d)
{
	const uint64_t m = d < 0 ? uint64_t(-d) : uint64_t(d);
	return m * m;
}

// The squared distance, with z only when both points have it and the pair
// is measured in 3D.
Square128 DistSquare(const MOR::Point& a, const MOR::Point& b, bool in3D)
{
	Square128 s = Square128(SquareOf(int64_t(a.x) - b.x)) + SquareOf(int64_t(a.y) - b.y);
	if (in3D && a.IsValidZ() && b.IsValidZ())
		s += SquareOf(int64_t(a.z) - b.z);
	return s;
}

// The root of the sum: its low bits are dropped two at a time until it fits
// in 32 bits, and the root is scaled back; saturated to 32 bits.
int32_t DistRoot(Square128 s)
{
	int shift = 0;
	while (s > 0xFFFFFFFFu) {
		s >>= 2;
		++shift;
	}
	return int32_t(std::min<uint64_t>(uint64_t(MOR::ISqrt(uint32_t(s))) << shift, uint64_t(kNoDistance)));
}

// Gap from v to the cells lo .. hi - 1 of one axis.
int64_t AxisGap(int32_t v, int32_t lo, int32_t hi)
{
	if (v < lo)
		return int64_t(lo) - v;
	if (int64_t(v) > int64_t(hi) - 1)
		return int64_t(v) - (int64_t(hi) - 1);
	return 0;
}

// --- Which positions are compared

enum class EFlavour { Stored, Visual };

// Stored: the position as surfaces see it (no height on the ground); visual:
// at the given clock, not extrapolated.
MOR::Point PositionOf(GameObject* object, EFlavour flavour, int32_t clock)
{
	return flavour == EFlavour::Stored ? object->GetSurfacePos() : object->GetVisualPos(clock, false);
}

// --- Distance arguments

struct DistTarget {
	enum { Object, Point, Box } kind = Point;
	GameObject* other = nullptr;
	MOR::Point point;
	MOR::Box box;
};

// (obj, other) of exactly two when argument 2 is a table; (obj, x, y [, z])
// when it is a number (at least three, trailing nils dropped); else (obj,
// box) or (obj, point), exactly two. The point reading's text is reported
// when neither fits.
bool ReadDistArgs(lua_State* L, const char* name, GameObject*& object, DistTarget& target)
{
	LuaArgsStatus status;
	switch (lua_type(L, 2)) {
	case LUA_TTABLE:
		target.kind = DistTarget::Object;
		LuaCheckArgs(status, L, object, target.other);
		break;
	case LUA_TNUMBER:
		target.point.z = MOR::nInvalidZ;
		LuaReadArgRange<1>(L, status, 4, 3, object, target.point.x, target.point.y, target.point.z);
		break;
	default:
		target.kind = DistTarget::Box;
		LuaCheckArgs(status, L, object, target.box);
		if (!status.ok) {
			target.kind = DistTarget::Point;
			LuaCheckArgs(status, L, object, target.point);
		}
		break;
	}
	if (!status.ok)
		LuaReportArgs(L, name, status);
	return status.ok;
}

int32_t MeasureDistance(lua_State* L, EFlavour flavour, bool in3D)
{
	GameObject* object = nullptr;
	DistTarget target;
	if (!ReadDistArgs(L, kGetDistName, object, target))
		return 0;
	const int32_t clock = flavour == EFlavour::Visual ? object->GetObjectTime() : 0;
	if (target.kind == DistTarget::Object) {
		target.point = PositionOf(target.other, flavour, clock);
		if (target.point == ptInvalidPos)
			return kNoDistance;
	} else if (target.kind == DistTarget::Point && AnyInvalidCoord(target.point)) {
		return kNoDistance;
	}
	const MOR::Point own = PositionOf(object, flavour, clock);
	if (own == ptInvalidPos)
		return kNoDistance;
	if (target.kind != DistTarget::Box)
		return DistRoot(DistSquare(own, target.point, in3D));
	const MOR::Box& b = target.box;
	const int64_t dx = AxisGap(own.x, b.min.x, b.max.x), dy = AxisGap(own.y, b.min.y, b.max.y);
	Square128 s = Square128(SquareOf(dx)) + SquareOf(dy);
	if (in3D && own.IsValidZ() && b.HasZ())
		s += SquareOf(AxisGap(own.z, b.min.z, b.max.z));
	return DistRoot(s);
}

// --- Nearness

// Squared distances of IsCloser (3D where both z are valid) or IsCloser2D.
struct Nearness {
	bool in3D;
	MOR::Point Pos(GameObject* o) const { return o->GetVisualPos(o->GetObjectTime(), false); }
	Square128 D2(const MOR::Point& a, const MOR::Point& b) const { return DistSquare(a, b, in3D); }
	// Whether pos lies strictly nearer to target than dist (not negative).
	bool Within(const MOR::Point& pos, const MOR::Point& target, int32_t dist) const
	{
		if (pos == ptInvalidPos || AnyInvalidCoord(target) || dist == 0)
			return false;
		return D2(pos, target) < Square128(SquareOf(dist));
	}
};

// The forms, chosen in order: (obj, a [, nil or false]); (obj, a, b) with b
// an object; (obj, a, dist) with a an object; (obj, x, y, z, dist) or, in
// 2D, (obj, x, y, dist); (obj, point, dist); (obj, p1, p2).
bool TestCloser(lua_State* L, const Nearness& n)
{
	LuaArgsStatus status;
	GameObject *object = nullptr, *a = nullptr, *b = nullptr;
	MOR::Point p1, p2;
	int32_t dist = 0;
	const int count = lua_gettop(L);
	const int type2 = lua_type(L, 2), type3 = lua_type(L, 3);
	auto fail = [&] {
		LuaReportArgs(L, kIsCloserName, status);
		return false;
	};
	auto failCount = [&] {
		LuaReportArgError(L, kIsCloserName, ErrInvalidArgCount, 1);
		return false;
	};
	auto checkDist = [&] {
		if (dist >= 0)
			return true;
		LuaReportArgError(L, kIsCloserName, kNegativeDist, 1);
		return false;
	};
	if (count < 2)
		return failCount();
	if (!lua_toboolean(L, 3)) {
		// Without a limit the answer is whether both are on the map.
		if (count > 3)
			return failCount();
		if (!LuaReadArgsAt<1>(status, 2, L, object, a))
			return fail();
		return !(object->GetPos() == ptInvalidPos) && !(a->GetPos() == ptInvalidPos);
	}
	if (type3 == LUA_TTABLE) {
		LuaCheckArgs(status, L, object, a, b);
		if (!status.ok)
			return fail();
		const MOR::Point own = n.Pos(object), pa = n.Pos(a), pb = n.Pos(b);
		if (own == ptInvalidPos || pa == ptInvalidPos)
			return false;
		return pb == ptInvalidPos || n.D2(own, pa) < n.D2(own, pb);
	}
	if (type2 == LUA_TTABLE) {
		LuaCheckArgs(status, L, object, a, dist);
		if (!status.ok)
			return fail();
		return checkDist() && n.Within(n.Pos(object), n.Pos(a), dist);
	}
	if (type2 == LUA_TNUMBER) {
		p1.z = MOR::nInvalidZ;
		if (n.in3D)
			LuaCheckArgs(status, L, object, p1.x, p1.y, p1.z, dist);
		else
			LuaCheckArgs(status, L, object, p1.x, p1.y, dist);
		if (!status.ok)
			return fail();
		return checkDist() && n.Within(n.Pos(object), p1, dist);
	}
	if (type3 == LUA_TNUMBER) {
		LuaCheckArgs(status, L, object, p1, dist);
		if (!status.ok)
			return fail();
		return checkDist() && n.Within(n.Pos(object), p1, dist);
	}
	LuaCheckArgs(status, L, object, p1, p2);
	if (!status.ok)
		return fail();
	const MOR::Point own = n.Pos(object);
	if (own == ptInvalidPos || AnyInvalidCoord(p1) || AnyInvalidCoord(p2))
		return false;
	return n.D2(own, p1) < n.D2(own, p2);
}

// --- Equal positions

// The forms of the distance methods without the box: (obj, other), (obj, x,
// y [, z]), (obj, point). Each object at its own clock in the visual flavour.
// No results after a report.
int TestEqualPos(lua_State* L, EFlavour flavour, bool in3D)
{
	GameObject* object = nullptr;
	DistTarget target;
	LuaArgsStatus status;
	switch (lua_type(L, 2)) {
	case LUA_TTABLE:
		target.kind = DistTarget::Object;
		LuaCheckArgs(status, L, object, target.other);
		break;
	case LUA_TNUMBER:
		target.point.z = MOR::nInvalidZ;
		LuaReadArgRange<1>(L, status, 4, 3, object, target.point.x, target.point.y, target.point.z);
		break;
	default:
		LuaCheckArgs(status, L, object, target.point);
		break;
	}
	if (!status.ok) {
		LuaReportArgs(L, kIsEqualPosName, status);
		return 0;
	}
	const MOR::Point own = PositionOf(object, flavour, object->GetObjectTime());
	const MOR::Point other = target.kind == DistTarget::Object
								 ? PositionOf(target.other, flavour, target.other->GetObjectTime())
								 : target.point;
	lua_pushboolean(L, own.x == other.x && own.y == other.y && (!in3D || own.z == other.z));
	return 1;
}

} // namespace

int l_GetDist(lua_State* L)
{
	lua_pushinteger(L, MeasureDistance(L, EFlavour::Stored, true));
	return 1;
}

int l_GetVisualDist(lua_State* L)
{
	lua_pushinteger(L, MeasureDistance(L, EFlavour::Visual, true));
	return 1;
}

int l_GetDist2D(lua_State* L)
{
	lua_pushinteger(L, MeasureDistance(L, EFlavour::Stored, false));
	return 1;
}

int l_GetVisualDist2D(lua_State* L)
{
	lua_pushinteger(L, MeasureDistance(L, EFlavour::Visual, false));
	return 1;
}

int l_IsCloser(lua_State* L)
{
	lua_pushboolean(L, TestCloser(L, Nearness{true}));
	return 1;
}

int l_IsCloser2D(lua_State* L)
{
	lua_pushboolean(L, TestCloser(L, Nearness{false}));
	return 1;
}

int l_IsEqualPos(lua_State* L) { return TestEqualPos(L, EFlavour::Stored, true); }
int l_IsEqualPos2D(lua_State* L) { return TestEqualPos(L, EFlavour::Stored, false); }
int l_IsEqualVisualPos(lua_State* L) { return TestEqualPos(L, EFlavour::Visual, true); }
int l_IsEqualVisualPos2D(lua_State* L) { return TestEqualPos(L, EFlavour::Visual, false); }

} // namespace VEX
