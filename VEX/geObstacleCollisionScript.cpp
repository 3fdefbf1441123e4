// The scripts' obstacle functions: spheres and spheroids against the map
// objects or one object, the nearest collision surface, distances to object
// boxes, the pass-field walk and the position containers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "VEX/geObject.h"
#include "VEX/geObstacleCollision.h"
#include "VEX/luaArgs.h"
#include "VEX/luaError.h"
#include "VEX/luaGameObject.h"
#include "VEX/luaGameValues.h"
#include "VEX/luaValueTypes.h"
#include "app/appRegistry.h"

namespace VEX {

namespace {

using MOR::Point;

// Reads arguments in order until one fails; the first failure is kept.
class Args {
public:
	explicit Args(lua_State* L) : m_L(L) {}

	// Exactly n arguments, or at least n when atLeast (trailing nils above n
	// not counted).
	Args& Count(int n, bool atLeast = false)
	{
		int count = lua_gettop(m_L);
		if (atLeast)
			while (count > n && lua_isnil(m_L, count))
				--count;
		// Count goes before the reads in a chain, so that a wrong count is the error reported.
		if (atLeast ? count < n : count != n)
			Fail(ErrInvalidArgCount);
		return *this;
	}
	template <class T>
	Args& operator()(int index, T& out)
	{
		// After a failure nothing more is read, and the remaining outputs keep their initial
		// values. Returning *this lets calls chain, which also fixes the order of the checks.
		if (!m_error)
			Fail(Read(index, out));
		return *this;
	}
	bool Ok() const { return !m_error; }
	// Reports the failure under the function's name and returns the
	// integer 0 as the one result.
	int Report(const char* name)
	{
		// Called only after a check has failed, so m_error is set here.
		LuaReportArgError(m_L, name, m_error, 1);
		lua_pushinteger(m_L, 0);
		return 1;
	}
	void Fail(const char* message)
	{
		if (!m_error)
			m_error = message;
	}

private:
	// The type of out picks the overload; a new argument type needs its own Read here.
	const char* Read(int index, Point& out) { return LuaReadArg(m_L, index, out); }
	const char* Read(int index, int32_t& out) { return LuaReadArg(m_L, index, out); }
	const char* Read(int index, GameObject*& out) { return LuaReadArg(m_L, index, out); }
	const char* Read(int index, StateIdx& out) { return LuaReadValue(m_L, index, out); }

	lua_State* m_L;
	// Null as long as no check has failed.
	const char* m_error = nullptr;
};

// A z missing on either side stays missing: (100, 200, no z) plus (10, 0, 50) gives (110, 200, no
// z).
Point Offset(const Point& p, const Point& d)
{
	return {p.x + d.x, p.y + d.y, p.IsValidZ() && d.IsValidZ() ? p.z + d.z : MOR::nInvalidZ};
}

// Where an object is seen now, raised by dz.
Point RaisedVisualPos(GameObject* object, int32_t dz)
{
	Point p = object->GetVisualPos(object->GetObjectTime());
	// Adding dz to a missing z would turn the marker into an ordinary height.
	if (p.IsValidZ())
		p.z += dz;
	return p;
}

int PushBool(lua_State* L, bool value)
{
	lua_pushboolean(L, value);
	return 1;
}

int l_CollidePF(lua_State* L)
{
	Point pos, delta;
	Args args(L);
	if (!args.Count(2)(1, pos)(2, delta).Ok()) {
		args.Report("VEX::l_CollidePF");
		// Report leaves an integer 0 on the stack. This function answers nil instead, so the 0 is
		// popped first.
		lua_pop(L, 1);
		lua_pushnil(L);
		return 1;
	}
	LuaPushPoint(L, WalkPassField(pos, delta));
	return 1;
}

// Centres the spheroid on the object's visual position raised by dz. The script learns only
// whether anything was hit, not how often.
int l_CollideSpheroid(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t dz = 0, a = 0, b = 0;
	Point direction;
	Args args(L);
	if (!args.Count(5)(1, object)(2, dz)(3, a)(4, b)(5, direction).Ok())
		return args.Report("VEX::l_CollideSpheroid");
	return PushBool(L, CountSpheroidCollisions(RaisedVisualPos(object, dz), a, b, direction) > 0);
}

int l_CollideSphere(lua_State* L)
{
	Point centre, direction;
	int32_t radius = 0;
	Args args(L);
	if (!args.Count(3)(1, centre)(2, radius)(3, direction).Ok())
		return args.Report("VEX::l_CollideSphere");
	// A sphere is a spheroid with both radii equal.
	return PushBool(L, CountSpheroidCollisions(centre, radius, radius, direction) > 0);
}

int l_CollideSphereAndObject(lua_State* L)
{
	GameObject* object = nullptr;
	Point centre, direction;
	int32_t radius = 0;
	Args args(L);
	if (!args.Count(4)(1, object)(2, centre)(3, radius)(4, direction).Ok())
		return args.Report("VEX::l_CollideSphereAndObject");
	// The hits come back through count, so it starts at 0.
	int32_t count = 0;
	CollideSpheroidWithObject(object, centre, radius, radius, direction, 0, count);
	return PushBool(L, count > 0);
}

// The first object is the one tested; the second only supplies the centre, its visual position
// raised by dz. Arguments beyond the sixth are ignored.
int l_CollideSpheroidAndObject(lua_State* L)
{
	GameObject *object = nullptr, *other = nullptr;
	int32_t dz = 0, rx = 0, rz = 0;
	Point direction;
	Args args(L);
	if (!args.Count(6, true)(1, object)(2, other)(3, dz)(4, rx)(5, rz)(6, direction).Ok())
		return args.Report("VEX::l_CollideSpheroidAndObject");
	int32_t count = 0;
	CollideSpheroidWithObject(object, RaisedVisualPos(other, dz), rx, rz, direction, 0, count);
	return PushBool(L, count > 0);
}

int l_CollideSpheroidAndObjectBBox(lua_State* L)
{
	GameObject *object = nullptr, *other = nullptr;
	StateIdx state;
	int32_t dz = 0, rx = 0, rz = 0, g = 0;
	Args args(L);
	// The state is read ahead of the object, so when both are bad the state's error is the one
	// reported.
	args.Count(6, true)(2, state)(1, object)(3, other)(4, dz)(5, rx)(6, rz);
	// The seventh argument is optional: absent or nil leaves g at 0, which is passed on below as
	// no growth at all.
	if (args.Ok() && !lua_isnoneornil(L, 7))
		args(7, g);
	if (!args.Ok())
		return args.Report("VEX::l_CollideSpheroidAndObjectBBox");
	const Point grow{g, g, g};
	return PushBool(L, CollideSpheroidWithObjectBox(object, state.value, nullptr, RaisedVisualPos(other, dz), rx, rz,
													g ? &grow : nullptr));
}

// Unlike the plain box test, this takes the object's position from the caller, so a place the
// object does not stand at can be tested.
int l_CollideSpheroidAndObjectPredictedBBox(lua_State* L)
{
	GameObject* object = nullptr;
	StateIdx state;
	Point objPos, centre, grow;
	int32_t rx = 0, rz = 0;
	Args args(L);
	if (!args.Count(7)(1, object)(2, state)(3, objPos)(4, centre)(5, rx)(6, rz)(7, grow).Ok())
		return args.Report("VEX::l_CollideSpheroidAndObjectPredictedBBox");
	return PushBool(L, CollideSpheroidWithObjectBox(object, state.value, &objPos, centre, rx, rz, &grow));
}

int l_NearestCollisionToPoint(lua_State* L)
{
	Point p;
	int32_t radius = 0;
	Args args(L);
	if (!args.Count(2)(1, p)(2, radius).Ok())
		return args.Report("VEX::l_NearestCollisionToPoint");
	Point nearest, normal;
	// With no surface found there are no results at all, while bad arguments give the single 0
	// from Report.
	if (!NearestCollisionToPoint(p, radius, nearest, normal))
		return 0;
	LuaPushPoint(L, nearest);
	LuaPushPoint(L, normal);
	return 2;
}

// A point argument when present and a point value.
const Point* OptionalPoint(lua_State* L, int index) { return index <= lua_gettop(L) ? LuaToPoint(L, index) : nullptr; }

// Checks nothing: a missing object measures as far as can be.
int l_DistanceToObjBBox(lua_State* L)
{
	// A value that is no live object becomes null here and is answered with the largest 32-bit
	// integer instead of an error.
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1));
	const Point* given = OptionalPoint(L, 2);
	// Without a position the start is (0, 0) with no z. An offset then moves x and y only, since
	// Offset keeps a missing z missing.
	Point pos = given ? *given : Point{0, 0, MOR::nInvalidZ};
	if (const Point* offset = OptionalPoint(L, 3))
		pos = Offset(pos, *offset);
	const Point* grow = OptionalPoint(L, 4);
	lua_pushinteger(L, object ? DistanceToObjectBox(object, nullptr, pos, grow) : 0x7FFFFFFF);
	return 1;
}

int l_DistanceToObjPredictedBBox(lua_State* L)
{
	GameObject* object = nullptr;
	Point objPos, pos, offset, grow;
	Args args(L);
	const int count = lua_gettop(L);
	// Count cannot express "4 or 5", so the failure is set by hand; coming first, it also stops
	// the reads below.
	if (count != 4 && count != 5)
		args.Fail(ErrInvalidArgCount);
	args(1, object)(2, objPos)(3, pos)(4, offset);
	// An explicit nil in fifth place still counts as an argument and is read as a point.
	if (count == 5)
		args(5, grow);
	if (!args.Ok())
		return args.Report("VEX::l_DistanceToObjPredictedBBox");
	lua_pushinteger(L, DistanceToObjectBox(object, &objPos, Offset(pos, offset), count == 5 ? &grow : nullptr));
	return 1;
}

// Position containers: a full userdata of exactly three floats without a
// metatable. A light userdata is no container: its pointer proves nothing.
constexpr size_t kContainerBytes = 3 * sizeof(float);

const float* ToContainer(lua_State* L, int index)
{
	if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) != kContainerBytes)
		return nullptr;
	// lua_getmetatable pushes only when there is a metatable, so the pop belongs to this branch
	// alone.
	if (lua_getmetatable(L, index)) {
		lua_pop(L, 1);
		return nullptr;
	}
	// The pointer holds only while Lua still references the userdata, as it does for an argument
	// on the stack.
	return static_cast<const float*>(lua_touserdata(L, index));
}

float* NewContainer(lua_State* L)
{
	// Lua owns the block and frees it on collection. lua_newuserdata does not clear it, hence the
	// memset.
	auto* floats = static_cast<float*>(lua_newuserdata(L, kContainerBytes));
	std::memset(floats, 0, kContainerBytes);
	return floats;
}

int l_CollideRealPosContainer(lua_State* L)
{
	NewContainer(L);
	return 1;
}

int l_CloneRealPosContainer(lua_State* L)
{
	const float* source = lua_gettop(L) == 1 ? ToContainer(L, 1) : nullptr;
	if (!source)
		return 0;
	// Allocating may start a collection, but the source is still argument 1 on the stack and so
	// outlives the copy.
	std::memcpy(NewContainer(L), source, kContainerBytes);
	return 1;
}

int l_RealPosContainerToString(lua_State* L)
{
	const float* c = lua_gettop(L) == 1 ? ToContainer(L, 1) : nullptr;
	if (!c) {
		lua_pushliteral(L, "");
		return 1;
	}
	// Room for the extremes: a float has up to 39 digits before the point, so with sign, point and
	// four decimals 45 characters. Three of them and two separators make 139.
	char text[160];
	const int n = std::snprintf(text, sizeof text, "%.4f, %.4f, %.4f", double(c[0]), double(c[1]), double(c[2]));
	// snprintf returns the length it wanted, or a negative value on error; the clamp keeps the
	// length inside the buffer and off the terminator.
	lua_pushlstring(L, text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
	return 1;
}

// In the order of the module's table; the segment and movement functions
// join them where they stand in it.
constexpr luaL_Reg kFunctions[] = {
	{"CollidePF", l_CollidePF},
	{"CollideSpheroid", l_CollideSpheroid},
	{"CollideSphere", l_CollideSphere},
	{"CollideSphereAndObject", l_CollideSphereAndObject},
	{"CollideSpheroidAndObject", l_CollideSpheroidAndObject},
	{"CollideSpheroidAndObjectBBox", l_CollideSpheroidAndObjectBBox},
	{"CollideSpheroidAndObjectPredictedBBox", l_CollideSpheroidAndObjectPredictedBBox},
	{"NearestCollisionToPoint", l_NearestCollisionToPoint},
	{"DistanceToObjBBox", l_DistanceToObjBBox},
	{"DistanceToObjPredictedBBox", l_DistanceToObjPredictedBBox},
	{"CollideRealPosContainer", l_CollideRealPosContainer},
	{"CloneRealPosContainer", l_CloneRealPosContainer},
	{"RealPosContainerToString", l_RealPosContainerToString},
};

void RegisterObstacleCollisionFunctions(lua_State* L)
{
	// lua_register sets a global, so a global already using one of these names is replaced.
	for (const luaL_Reg& row : kFunctions)
		lua_register(L, row.name, row.func);
}

// Constructing this static hands the callback over under the module's name; nothing here calls it
// directly.
LuaModuleRegistration s_registration("geObstacleCollision", RegisterObstacleCollisionFunctions);

} // namespace

} // namespace VEX
