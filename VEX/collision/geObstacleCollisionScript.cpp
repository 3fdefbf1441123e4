// The scripts' obstacle functions: spheres and spheroids against the map
// objects or one object, the nearest collision surface, distances to object
// boxes, the pass-field walk, the position containers and the cursor's
// target near an object.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geObject.h"
#include "VEX/collision/geObstacleCollision.h"
#include "VEX/collision/geObstacleSweep.h"
#include "VEX/collision/luaCollision.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"
#include "MOR/math/crCone.h"
#include "MOR/math/crPointf.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "MOR/core/appRegistry.h"

namespace VEX {

namespace {

using MOR::Point;

// Reads arguments in order until one fails; the first failure is kept.
class Args {
public:
	// Failure messages are kept as bare pointers, so whatever is passed to Fail must outlive this
	// object; string literals do.
	explicit Args(lua_State* L) : m_L(L) {}

	// Exactly n arguments, or at least n when atLeast (trailing nils above n
	// not counted).
	Args& Count(int n, bool atLeast = false)
	{
		// In the at-least form nils are dropped only above n: with n = 6, eight arguments ending
		// in two nils count as 6, while a nil in sixth place still counts and is left for its
		// reader to judge.
		int count = lua_gettop(m_L);
		if (atLeast)
			while (count > n && lua_isnil(m_L, count))
				--count;
		if (atLeast ? count < n : count != n)
			Fail(ErrInvalidArgCount);
		return *this;
	}
	template <class T>
	Args& operator()(int index, T& out)
	{
		// After a failure nothing more is read, so later outputs keep the values the caller gave
		// them. A null result from Read means success, and passing it to Fail changes nothing.
		if (!m_error)
			Fail(Read(index, out));
		return *this;
	}
	bool Ok() const { return !m_error; }
	// Reports the failure under the function's name and returns the
	// integer 0 as the one result.
	int Report(const char* name)
	{
		// Leaves one value on the stack. Callers that answer nil instead of 0 pop it before
		// pushing their own result.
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
	const char* Read(int index, Point& out) { return LuaReadArg(m_L, index, out); }
	const char* Read(int index, int32_t& out) { return LuaReadArg(m_L, index, out); }
	const char* Read(int index, GameObject*& out) { return LuaReadArg(m_L, index, out); }
	const char* Read(int index, StateIdx& out) { return LuaReadValue(m_L, index, out); }

	lua_State* m_L;
	const char* m_error = nullptr;
};

Point Offset(const Point& p, const Point& d)
{
	// The height survives only when both parts have one; adding to the invalid marker would turn
	// it into a number that looks like a height.
	return {p.x + d.x, p.y + d.y, p.IsValidZ() && d.IsValidZ() ? p.z + d.z : MOR::nInvalidZ};
}

// Where an object is seen now, raised by dz.
Point RaisedVisualPos(GameObject* object, int32_t dz)
{
	// A position without a height keeps its invalid marker and ignores dz.
	Point p = object->GetVisualPos(object->GetObjectTime());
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
		lua_pop(L, 1);
		lua_pushnil(L);
		return 1;
	}
	LuaPushPoint(L, WalkPassField(pos, delta));
	return 1;
}

int l_CollideSpheroid(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t dz = 0, a = 0, b = 0;
	Point direction;
	Args args(L);
	if (!args.Count(5)(1, object)(2, dz)(3, a)(4, b)(5, direction).Ok())
		return args.Report("VEX::l_CollideSpheroid");
	// The object serves only as the source of the centre; the query itself runs over the map's
	// objects and is not told which one asked.
	return PushBool(L, CountSpheroidCollisions(RaisedVisualPos(object, dz), a, b, direction) > 0);
}

int l_CollideSphere(lua_State* L)
{
	Point centre, direction;
	int32_t radius = 0;
	Args args(L);
	if (!args.Count(3)(1, centre)(2, radius)(3, direction).Ok())
		return args.Report("VEX::l_CollideSphere");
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
	// CollideSpheroidWithObject adds to the counter and does not reset it, so it has to start at
	// 0. The answer is whether it moved.
	int32_t count = 0;
	CollideSpheroidWithObject(object, centre, radius, radius, direction, 0, count);
	return PushBool(L, count > 0);
}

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
	// The state is read before the object, so when both are bad the state's message is the one
	// reported. At least six arguments are accepted because the seventh is optional and read
	// separately below.
	args.Count(6, true)(2, state)(1, object)(3, other)(4, dz)(5, rx)(6, rz);
	if (args.Ok() && !lua_isnoneornil(L, 7))
		args(7, g);
	if (!args.Ok())
		return args.Report("VEX::l_CollideSpheroidAndObjectBBox");
	// One number grows the box equally along all three axes. A growth of 0, given or by default,
	// is passed as no growth at all.
	const Point grow{g, g, g};
	return PushBool(L, CollideSpheroidWithObjectBox(object, state.value, nullptr, RaisedVisualPos(other, dz), rx, rz,
													g ? &grow : nullptr));
}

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
	// Without a hit the script gets no results rather than nils or a zero point.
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
	// A missing position becomes (0, 0) without a height, and a missing offset or growth is left
	// out. An absent or dead object gives 0x7FFFFFFF, the value DistanceToObjectBox also uses for
	// an unmeasurable distance.
	GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1));
	const Point* given = OptionalPoint(L, 2);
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
	// Trailing nils are counted here: a nil in fifth place makes the count 5 and is then read as
	// the growth. With a wrong count the failure is set first, so none of the reads below run.
	const int count = lua_gettop(L);
	if (count != 4 && count != 5)
		args.Fail(ErrInvalidArgCount);
	args(1, object)(2, objPos)(3, pos)(4, offset);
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

float* ToContainer(lua_State* L, int index)
{
	// Light userdata has its own type tag, so the type test already turns it away. The length test
	// must come before any caller touches the three floats.
	if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) != kContainerBytes)
		return nullptr;
	// lua_getmetatable pushes only when there is a metatable, so the pop belongs in this branch
	// alone; the stack is level on both ways out.
	if (lua_getmetatable(L, index)) {
		lua_pop(L, 1);
		return nullptr;
	}
	return static_cast<float*>(lua_touserdata(L, index));
}

float* NewContainer(lua_State* L)
{
	// Lua does not clear new userdata, hence the memset. The block stays on the stack as the
	// caller's result, which also keeps it from being collected while the pointer is in use.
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
	// The source is still argument 1 while the copy is allocated, so a collection triggered by
	// that allocation cannot free it. Anything other than a single container yields no results.
	const float* source = lua_gettop(L) == 1 ? ToContainer(L, 1) : nullptr;
	if (!source)
		return 0;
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
	char text[160];
	// The longest finite float takes 1 + 39 + 1 + 4 = 45 characters here, so three with two
	// separators need 139 of the 160. The clamp covers snprintf's negative error result and its
	// habit of returning the untruncated length.
	const int n = std::snprintf(text, sizeof text, "%.4f, %.4f, %.4f", double(c[0]), double(c[1]), double(c[2]));
	lua_pushlstring(L, text, size_t(std::clamp(n, 0, int(sizeof text) - 1)));
	return 1;
}

// --- Moving circles through the flat obstacle set ----------------------------------------------

const MOR::StrID& UnitClass()
{
	// Built on first use, so the name is not created during static initialisation.
	static const MOR::StrID unit("Unit");
	return unit;
}

// The two extreme int32 values are left out, so a clamped result can be negated without overflow.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }
// Truncates towards zero: -2.7 gives -2. NaN and infinities give 0. The clamp to 4e18 comes before
// the integer conversion because converting a value outside int64 is undefined; 1e20 ends as
// 2147483646.
int32_t Trunc(float v) { return std::isfinite(v) ? Clamp32(int64_t(std::clamp(double(v), -4e18, 4e18))) : 0; }
Vec2f Scaled(Vec2f v, float k) { return {v.x * k, v.y * k}; }
Vec2f Plus(Vec2f a, Vec2f b) { return {a.x + b.x, a.y + b.y}; }
Vec2f Minus(Vec2f a, Vec2f b) { return {a.x - b.x, a.y - b.y}; }
// Products are formed in double, since squares of map coordinates soon need more digits than a
// float holds.
double Dot2(Vec2f a, Vec2f b) { return double(a.x) * b.x + double(a.y) * b.y; }
float Length(Vec2f v) { return float(std::sqrt(Dot2(v, v))); }
Vec2f Normalised(Vec2f v)
{
	// A zero vector stays zero instead of being divided by its length.
	const float l = Length(v);
	return l > 0 ? Scaled(v, 1 / l) : Vec2f{};
}
Vec2f Flat(const Point& p) { return {float(p.x), float(p.y)}; }

int CountWithoutTrailingNils(lua_State* L)
{
	int count = lua_gettop(L);
	while (count > 0 && lua_isnil(L, count))
		--count;
	return count;
}

// The shared arguments of the moves: position, radius, vector, the scale
// (Collide only), the units flag or a class name, and the slide flag.
struct MoveArgs {
	// These are the values an omitted argument leaves in place: no height, scale 1, no class
	// filter, no slide.
	Point pos{0, 0, MOR::nInvalidZ};
	int32_t radius = 0;
	Point vec{0, 0, MOR::nInvalidZ};
	int32_t scale = 1;
	MOR::StrID classFilter = MOR::StrID::empty;
	bool slide = false;
};

// Reads the arguments up to count; position and vector are needed when
// required. The class argument is a name when named, else the units flag.
const char* ReadMoveArgs(lua_State* L, int count, bool collide, bool named, MoveArgs& out)
{
	// Collide has the scale as its fourth argument, which moves the class argument from 4 to 5.
	const int classIndex = collide ? 5 : 4;
	auto has = [&](int index) { return index <= count; };
	const char* error = nullptr;
	auto read = [&](int index, auto& value) {
		// Arguments past count are skipped and keep their defaults. In the Collide form the
		// position (1) and the vector (3) are read even then, so that leaving them out produces
		// the reader's error. After the first error nothing else is read.
		if (!error && (collide && (index == 1 || index == 3) ? true : has(index)))
			error = LuaReadArg(L, index, value);
	};
	read(1, out.pos);
	read(2, out.radius);
	read(3, out.vec);
	if (collide)
		read(4, out.scale);
	if (named) {
		read(classIndex, out.classFilter);
	} else {
		bool units = false;
		read(classIndex, units);
		out.classFilter = units ? UnitClass() : MOR::StrID::empty;
	}
	if (collide)
		read(6, out.slide);
	return error;
}

// Tries the units-flag form, then the class-name form; the second form's
// message is the one reported.
bool ReadMove(lua_State* L, bool collide, const char* name, MoveArgs& out)
{
	// The class-name form is tried only when the units-flag form fails, so a call that omits the
	// class argument is settled by the first attempt.
	const int count = CountWithoutTrailingNils(L);
	if (!ReadMoveArgs(L, count, collide, false, out))
		return true;
	// The failed attempt may already have filled some fields; without the reset they would leak
	// into the second reading as if they were defaults.
	out = MoveArgs{};
	const char* error = ReadMoveArgs(L, count, collide, true, out);
	if (!error)
		return true;
	LuaReportArgError(L, name, error, 1);
	LuaPushPoint(L, Point{0, 0, 0});
	return false;
}

// 0 is not a valid Lua stack index, so it can stand for no filter function. Any other result
// refers to the current call's stack.
int FilterIndex(lua_State* L, int index) { return lua_type(L, index) == LUA_TFUNCTION ? index : 0; }

// Moves a circle from pos along vec and returns where it stops, optionally sliding along the first
// contact. The order is fixed: pick the start, gather obstacles, adjust the circles to the start,
// sweep, then slide or recheck the end. The script gets the end point alone, or with a flag and
// the object hit.
int l_Collide(lua_State* L)
{
	MoveArgs a;
	if (!ReadMove(L, true, "VEX::l_Collide", a))
		return 1;
	// The scale divides every coordinate below, so 0 has to be turned away first.
	if (a.scale == 0) {
		LuaReportArgError(L, "VEX::l_Collide", "scale must not be 0", 1);
		LuaPushPoint(L, Point{0, 0, 0});
		return 1;
	}
	float* container = ToContainer(L, 7);
	const Vec2f P = Flat(a.pos);
	// Without a container F equals P and the choice below is the same either way. With scale 10,
	// position x 1000 and the same y, a container at 1012.4 is within 30 and becomes the start;
	// one at 1031 is taken as stale and the start is 1000.
	const Vec2f F = container ? Vec2f{container[0], container[1]} : P;
	// A container close to the position keeps the fraction the integers lose.
	Vec2f S = Length(Minus(P, F)) < 3.0f * float(a.scale) ? F : P;

	// Objects and terrain are gathered in world units.
	const int64_t s = a.scale;
	const Point p0{Clamp32(a.pos.x / s), Clamp32(a.pos.y / s), a.pos.z};
	// The sum is formed in 64 bits and divided before clamping, so a long move near the edge of
	// the int32 range does not wrap.
	const Point p1{Clamp32((int64_t(a.pos.x) + a.vec.x) / s), Clamp32((int64_t(a.pos.y) + a.vec.y) / s), a.pos.z};
	const int64_t R = a.radius / s + int64_t(a.vec.Len()) / s;
	// Objects are gathered with a much wider margin than terrain steps: for R = 530 the objects
	// use 15530 and the terrain box below uses 1130.
	const int32_t m = Clamp32(R + 15000);
	// Taking the minimum and maximum per axis keeps the box ordered whichever way the move points.
	// Its heights are invalid, so it bounds x and y only.
	auto boxAround = [](const Point& u, const Point& v, int64_t by) {
		return MOR::Box{{Clamp32(std::min(u.x, v.x) - by), Clamp32(std::min(u.y, v.y) - by), MOR::nInvalidZ},
						{Clamp32(std::max(u.x, v.x) + by), Clamp32(std::max(u.y, v.y) + by), MOR::nInvalidZ}};
	};
	auto around = [&](int64_t by) { return boxAround(p0, p1, by); };
	ObstacleTriangles triangles;
	ObstacleCircles circles;
	ObstacleRuns runs;
	// The gather holds pointers to the three lists and is reused for the slide, so the lists must
	// live as long as it does and must not be replaced in between.
	ObstacleGather gather{around(m), &triangles, p0, a.classFilter, L, FilterIndex(L, 8), &circles, &runs};
	GatherObstaclesAlong(p0, p1, m, gather);
	const MOR::Box steps = around(R + 600);
	if (const Terrain* terrain = GetTerrain())
		CollectTerrainStepObstacles(*terrain, steps, triangles);

	const Vec2f V = Flat(a.vec);
	const float L2 = Length(V);
	Vec2f T = Plus(S, V), dir;
	const float r = float(a.radius), rs = r * float(a.scale);
	// The circles are adjusted to the start before any sweep reads them. Circles gathered later
	// for the slide go through the same step against the same start.
	ShrinkOverlappingCircles(circles, S, r);
	int32_t triangle = -1, circle = -1;
	// T goes in as the wanted end and comes back as the point reached. The two indices tell which
	// list the contact came from; -1 means none.
	const bool hit = SweepCircle2D(S, rs, T, dir, triangle, circle, triangles, circles, &runs);
	// The object is looked up now, while the indices belong to this sweep and before the lists can
	// grow. A circle takes precedence over a triangle.
	GameObject* object = circle >= 0 ? circles[size_t(circle)].object
									 : triangle >= 0 ? triangles[size_t(triangle)].object : nullptr;
	Vec2f E = T;
	if (hit && a.slide) {
		// Slide along the contact so that the whole move covers its length
		// from the start.
		const double D = Length(Minus(T, S));
		// c is the cosine between the contact direction and the move; a zero direction or move
		// gives 0 rather than a division by zero.
		const double norms = double(Length(dir)) * L2;
		const double c = norms > 0 ? Dot2(dir, V) / norms : 0;
		// This is the discriminant of k² + 2Dck + D² - L2² = 0, where k is the distance to slide.
		// With D = 6, L2 = 10 and c = 0.6 it is 307.84, its root about 17.55, and the larger
		// solution k about 5.17.
		const double disc = 4 * c * c * D * D - 4 * (D * D - double(L2) * L2);
		// When D is no more than L2 neither term is negative. The test protects the square root
		// from a larger D, and then E stays at the contact point.
		if (disc >= 0) {
			const double root = std::sqrt(disc);
			const double k = std::max((-2 * D * c - root) / 2, (root - 2 * D * c) / 2);
			// The direction is turned to agree with the move, but k was solved with the negative
			// c. With D = 6, L2 = 10 and c = -0.6, k is about 12.37, which is how the end gets
			// past the length of 10.
			if (c < 0)
				dir = {-dir.x, -dir.y};
			E = Plus(T, Scaled(Normalised(dir), float(k)));
			// A slide turned back along the contact runs on past the move's
			// length, and may leave what was gathered for the move: what a
			// move from T to E would gather is added first.
			const float beyond = DistPointSegment2D(E, P, Plus(P, V)) - L2 - Length(Minus(S, P));
			if (beyond > 1 + L2 * 1e-5f) {
				const Point t1{Clamp32(Trunc(T.x) / s), Clamp32(Trunc(T.y) / s), a.pos.z};
				const Point e1{Clamp32(Trunc(E.x) / s), Clamp32(Trunc(E.y) / s), a.pos.z};
				const int64_t R1 = a.radius / s + int64_t(Length(Minus(E, T))) / s;
				// Marks where the new circles will start, since the gather appends to the same
				// list and the earlier circles have already been adjusted.
				const size_t known = circles.size();
				gather.box = boxAround(t1, e1, R1 + 15000);
				GatherObstaclesBeyond(t1, e1, Clamp32(R1 + 15000), {p0, p1, m}, gather);
				if (const Terrain* terrain = GetTerrain())
					CollectTerrainStepObstacles(*terrain, boxAround(t1, e1, R1 + 600), triangles, &steps);
				// Only the new tail is adjusted, in a copy that is written back to the same
				// places. The copy must keep its size, or the write back would run past the end of
				// circles.
				ObstacleCircles added(circles.begin() + std::ptrdiff_t(known), circles.end());
				ShrinkOverlappingCircles(added, S, r);
				std::copy(added.begin(), added.end(), circles.begin() + std::ptrdiff_t(known));
			}
			int32_t unusedT, unusedC;
			Vec2f unusedDir;
			// This sweep cuts the slide short at the next obstacle. Its contact goes into
			// throwaway variables, so the object and flag returned still describe the first
			// contact.
			SweepCircle2D(T, rs, E, unusedDir, unusedT, unusedC, triangles, circles, &runs);
		}
	} else if (!IsPositionFree2D(T, r, triangles, &runs)) {
		// The first sweep may have shortened T, so the full end of the move is put back before
		// sweeping again from the start.
		T = Plus(S, V);
		int32_t again = -1;
		SweepCircle2D(S, r, T, dir, triangle, again, triangles, circles, &runs);
		circle = again;
		E = T;
	}
	// The container keeps the fraction that the returned point drops: an end at x 1012.4 is
	// returned as 1012, and the next call, given 1012 and this container, resumes from 1012.4.
	if (container)
		container[0] = E.x, container[1] = E.y, container[2] = 0;
	LuaPushPoint(L, Point{Trunc(E.x), Trunc(E.y), MOR::nInvalidZ});
	if (!object)
		return 1;
	// True when no circle index is recorded, that is, when the object was met through its
	// triangles.
	lua_pushboolean(L, circle == -1);
	PushCObject(L, object);
	return 3;
}

// The object's "collision_height" property; absent reads as 0x80000001.
int32_t CollisionHeight(lua_State* L, GameObject* object)
{
	// The value pushed here is popped on every path, so the caller's stack is level again whether
	// or not the property exists.
	PushCObject(L, object);
	int32_t h = int32_t(0x80000001);
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, "collision_height");
		// Only Lua's integer subtype counts; a float such as 180.0 is treated as absent.
		if (lua_isinteger(L, -1))
			h = int32_t(lua_tointeger(L, -1));
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	return h;
}

// The first circle the move from start to end meets, in order.
bool FirstCircleHit(const ObstacleCircles& circles, Vec2f start, float r, Vec2f& end, Vec2f& dir)
{
	// The radius is cut to an integer and raised by one so that the search box is not narrower
	// than the moving circle: a radius of 120.5 gives 121.
	const int32_t k = int32_t(r) + 1;
	const MOR::Box box{{Trunc(std::min(start.x, end.x)) - k, Trunc(std::min(start.y, end.y)) - k, MOR::nInvalidZ},
					   {Trunc(std::max(start.x, end.x)) + k, Trunc(std::max(start.y, end.y)) + k, MOR::nInvalidZ}};
	// The order is that of the list, not of distance: the loop ends at the first circle whose
	// sweep reports a hit, with end and dir as that sweep left them.
	for (const ObstacleCircle& c : circles)
		if (c.OverlapsBox(box) && SweepCircleCircle2D(start, r, end, dir, c))
			return true;
	return false;
}

// The units are circles in world units, the mover's own.
int l_CollideUnits(lua_State* L)
{
	std::vector<GameObject*> units;
	Point pos, vec;
	int32_t radius = 0;
	bool slide = false;
	const char* error = lua_gettop(L) != 5 ? ErrInvalidArgCount : LuaReadValue(L, 1, units);
	if (!error)
		error = LuaReadArg(L, 2, pos);
	if (!error)
		error = LuaReadArg(L, 3, radius);
	if (!error)
		error = LuaReadArg(L, 4, vec);
	if (!error)
		error = LuaReadArg(L, 5, slide);
	if (error) {
		LuaReportArgError(L, "VEX::l_CollideUnits", error, 1);
		LuaPushPoint(L, Point{0, 0, 0});
		return 1;
	}
	ObstacleCircles circles;
	for (GameObject* unit : units) {
		// Either flag is enough; a unit is dropped for its flags only when it has neither.
		if (!unit || !(unit->m_enumFlags & (efCollision | efVisible)) || !unit->GetEntity())
			continue;
		const int32_t h = CollisionHeight(L, unit);
		const Point q = unit->GetVisualPos(unit->GetObjectTime());
		// A unit standing exactly at the start, such as the mover itself if it is in the list,
		// would block its own move.
		if (q == pos)
			continue;
		// Unsigned subtraction wraps instead of overflowing, which matters because an absent
		// collision height is an extreme value.
		const int32_t dz = int32_t(uint32_t(pos.z) - uint32_t(q.z));
		const int32_t dzh = int32_t(uint32_t(dz) - uint32_t(h));
		// A unit is kept when the start lies within 250 of its foot or of its foot plus h. With dz
		// = 300, h = 180 leaves 120 and keeps it, while h = 600 leaves -300 and drops it. For an
		// absent h the second difference is huge at ordinary heights, so the foot alone decides.
		if (std::abs(int64_t(dz)) >= 250 && std::abs(int64_t(dzh)) >= 250)
			continue;
		const Point at = unit->GetVisualPos(unit->GetObjectTime());
		circles.push_back({float(at.x), float(at.y), float(unit->m_radius), unit});
	}
	const Vec2f S = Flat(pos), V = Flat(vec);
	const float r = float(radius);
	Vec2f T = Plus(S, V), E = T, dir;
	ShrinkOverlappingCircles(circles, S, r);
	if (FirstCircleHit(circles, S, r, T, dir) && slide) {
		// D is the part of the move already used, so a move of 1000 stopped at 400 may slide 600
		// more. The contact direction is turned to agree with the move first.
		const float D = Length(Minus(T, S)), Lv = float(vec.Len());
		if (Dot2(dir, V) < 0)
			dir = {-dir.x, -dir.y};
		dir = Normalised(dir);
		E = {std::floor(T.x + (Lv - D) * dir.x + 0.5f), std::floor(T.y + (Lv - D) * dir.y + 0.5f)};
		// The slide is swept too and may be cut short by another circle; only one slide is made.
		FirstCircleHit(circles, T, r, E, dir);
	} else {
		E = T;
	}
	// The result is the displacement from the start, not a position.
	LuaPushPoint(L, Point{Trunc(E.x - S.x), Trunc(E.y - S.y), MOR::nInvalidZ});
	return 1;
}

// Obstacle triangles are in tenths: the candidates are tested there.
int l_GetTeleportPoint(lua_State* L)
{
	MoveArgs a;
	if (!ReadMove(L, false, "VEX::l_GetTeleportPoint", a))
		return 1;
	// The end is formed in 64 bits and clamped, so a long vector cannot wrap round to the far side
	// of the map.
	const Point end{Clamp32(int64_t(a.pos.x) + a.vec.x), Clamp32(int64_t(a.pos.y) + a.vec.y), MOR::nInvalidZ};
	const int32_t D = Clamp32(int64_t(a.radius) + 10000 + int64_t(a.vec.Len()));
	const MOR::Box box{{Clamp32(int64_t(std::min(a.pos.x, end.x)) - D), Clamp32(int64_t(std::min(a.pos.y, end.y)) - D),
						MOR::nInvalidZ},
					   {Clamp32(int64_t(std::max(a.pos.x, end.x)) + D), Clamp32(int64_t(std::max(a.pos.y, end.y)) + D),
						MOR::nInvalidZ}};
	ObstacleTriangles triangles;
	ObstacleCircles circles;
	ObstacleRuns runs;
	// The optional filter function is argument 6 here and argument 8 in Collide.
	ObstacleGather gather{box, &triangles, a.pos, a.classFilter, L, FilterIndex(L, 6), &circles, &runs};
	GatherObstaclesAlong(a.pos, {end.x, end.y, a.pos.z}, D, gather);
	const Vec2f S = Flat(a.pos), V = Flat(a.vec);
	ShrinkOverlappingCircles(circles, S, float(a.radius));
	const float len = Length(V);
	Vec2f C = S;
	// A vector this short is answered with no displacement, which also keeps t / len below from
	// dividing by zero.
	if (len >= 0.001f) {
		const Terrain* terrain = GetTerrain();
		// Without terrain both sizes are 0, so no candidate passes the bounds test.
		const int32_t width = terrain ? terrain->m_worldWidth : 0, height = terrain ? terrain->m_worldHeight : 0;
		// Candidates run from the full length back towards the start, so the farthest free one
		// wins. A length of 1200 tries 1200, 700 and 200; the start itself is tried only when the
		// length is a multiple of 500. C holds the last candidate tried.
		for (float t = len; t >= 0; t -= 500) {
			C = Plus(S, Scaled(V, t / len));
			const int32_t x = Trunc(C.x), y = Trunc(C.y);
			if (x >= 0 && x < width && y >= 0 && y < height &&
				IsPositionFree2D(Scaled(C, 10), float(a.radius) * 10, triangles, &runs))
				break;
		}
	}
	LuaPushPoint(L, Point{Trunc(C.x - S.x), Trunc(C.y - S.y), MOR::nInvalidZ});
	return 1;
}

// --- Segment queries ------------------------------------------------------------------------------

constexpr int kMaxSegments = kMaxSegmentPoints / 2;

int CollideSegmentsHelper(lua_State* L, ESegmentMode mode)
{
	Point points[kMaxSegmentPoints];
	int count = 0;
	// A false return means the error has been reported and nothing was pushed. Arguments in no
	// known form come back as true with a count of 0, and the pair check below rejects those with
	// its integer 0.
	if (!ReadSegmentList(L, points, count))
		return 0;
	if (!CheckSegmentPairs(L, count))
		return 1;
	Point hits[kMaxSegments];
	GameObject* objects[kMaxSegments] = {};
	// n is passed by reference and the passing mode lowers it, so the number of segments is taken
	// from count instead.
	int32_t n = count, found = 0;
	const int segments = count / 2;
	const bool hit = CollideSegmentsTerrainAndObjects(points, n, 0, mode, found, hits, objects);
	// In this mode the result means that some segment is unobstructed, the opposite sense to the
	// other modes, and no hit data goes with it.
	if (mode == smPassing)
		return PushBool(L, hit);
	lua_pushboolean(L, hit);
	if (!hit)
		return 1;
	switch (mode) {
	case smAny:
		lua_createtable(L, 1, 0);
		LuaPushPoint(L, hits[0]);
		lua_rawseti(L, -2, 1);
		return 2;
	case smNearestObj:
		// The query can succeed through a later segment while slot 0 stays empty; only the first
		// segment is described here, so the script then gets just true.
		if (hits[0] == ptInvalidPos && !objects[0])
			return 1;
		// The nil holds the second place so that the object is always the third result.
		if (hits[0] == ptInvalidPos)
			lua_pushnil(L);
		else
			LuaPushPoint(L, hits[0]);
		if (!objects[0])
			return 2;
		PushCObject(L, objects[0]);
		return 3;
	default:
		PushHitTable(L, hits, segments);
		lua_pushinteger(L, found);
		return 3;
	}
}

int l_CollideSegmentsAll(lua_State* L) { return CollideSegmentsHelper(L, smFirst); }
int l_CollideSegmentsAny(lua_State* L) { return CollideSegmentsHelper(L, smAny); }
int l_CollideSegmentsAnyPassing(lua_State* L) { return CollideSegmentsHelper(L, smPassing); }
int l_CollideSegmentsCamera(lua_State* L) { return CollideSegmentsHelper(L, smCamera); }
int l_CollideSegmentsObj(lua_State* L) { return CollideSegmentsHelper(L, smNearestObj); }

// (radius, a, b) or (radius, ax, ay, az, bx, by, bz); reported under name.
bool ReadRadiusSegment(lua_State* L, const char* name, int32_t& radius, Point& a, Point& b)
{
	// A failure of the three-argument form is not reported. A call with three arguments of which
	// one is bad therefore ends with the count error of the seven-argument form.
	Args first(L);
	if (first.Count(3)(1, radius)(2, a)(3, b).Ok())
		return true;
	Args second(L);
	second.Count(7)(1, radius)(2, a.x)(3, a.y)(4, a.z)(5, b.x)(6, b.y)(7, b.z);
	if (second.Ok())
		return true;
	second.Report(name);
	return false;
}

Point Add(const Point& p, const Point& d, bool validZ)
{
	return {p.x + d.x, p.y + d.y, validZ ? p.z + d.z : MOR::nInvalidZ};
}

// Approximates a thick segment by three thin ones around it. Returns true, the point on a-b at the
// nearest hit, the object or nil, and a normal built from the three hit points; a miss returns
// false alone.
int l_CollideSegmentRadius(lua_State* L)
{
	int32_t radius = 0;
	Point a, b;
	if (!ReadRadiusSegment(L, "VEX::l_CollideSegmentRadius", radius, a, b))
		return 1;
	const bool dz = a.IsValidZ() && b.IsValidZ();
	const Point d{b.x - a.x, b.y - a.y, dz ? b.z - a.z : MOR::nInvalidZ};
	// Three parallel segments at the radius, 120 degrees apart around a-b.
	Point side, up, forward;
	MOR::MakeAxisFrame(a, b, side, up, forward);
	constexpr double kCos = -0.5, kSin = 0.86602540378443864676;
	// Cosine and sine of 0, 120 and -120 degrees. With radius 100 the offsets along side and up
	// are (100, 0), (-50, 87) and (-50, -87).
	const double turns[3][2] = {{1, 0}, {kCos, kSin}, {kCos, -kSin}};
	Point points[6];
	for (int k = 0; k < 3; ++k) {
		auto axis = [&](int32_t s, int32_t u) {
			// The frame axes are fixed-point vectors; dividing by kFrameOne takes their scale out
			// again, and rounding keeps the offsets even on both sides.
			return int32_t(std::lround(radius * (turns[k][0] * s + turns[k][1] * u) / MOR::kFrameOne));
		};
		const Point offset{axis(side.x, up.x), axis(side.y, up.y), axis(side.z, up.z)};
		points[2 * k] = Add(a, offset, a.IsValidZ());
		// Adding the same d to every start keeps the three segments parallel and equally long,
		// which the shared fraction below relies on.
		points[2 * k + 1] = Add(points[2 * k], d, a.IsValidZ() && dz);
	}
	Point hits[3];
	GameObject* objects[3] = {};
	int32_t n = 6, found = 0;
	if (!CollideSegmentsTerrainAndObjects(points, n, 0, smNearestObj, found, hits, objects))
		return PushBool(L, false);

	const double dd = double(d.x) * d.x + double(d.y) * d.y + (dz ? double(d.z) * d.z : 0);
	// Projects the hit onto the segment: 250 along a length of 1000 gives 0.25. Measuring from the
	// first start suits all three segments, since their offsets are perpendicular to d. A segment
	// of no length gives 0.
	auto fraction = [&](const Point& h) {
		const Point& s0 = points[0];
		const double dzh = dz && h.IsValidZ() && s0.IsValidZ() ? double(h.z - s0.z) * d.z : 0;
		return dd > 0 ? float((double(h.x - s0.x) * d.x + double(h.y - s0.y) * d.y + dzh) / dd) : 0.0f;
	};
	float best = 1;
	GameObject* object = nullptr;
	for (int k = 0; k < 3; ++k) {
		if (hits[k] == ptInvalidPos) {
			hits[k] = points[2 * k + 1];
			continue;
		}
		const float f = fraction(hits[k]);
		// The first segment sets the object even when it is null. A nearer hit of a later segment
		// always moves the point, but replaces the object only when it has one itself.
		if (k == 0 ? f < 1 : f < best) {
			best = f;
			if (objects[k] || k == 0)
				object = objects[k];
		}
	}
	// A fraction below 0, from a hit behind the start, leaves the result at a.
	Point at = a;
	if (best > 1)
		at = b;
	else if (best >= 0)
		at = {a.x + int32_t(d.x * best), a.y + int32_t(d.y * best), dz ? a.z + int32_t(d.z * best) : MOR::nInvalidZ};
	auto sub = [](const Point& p, const Point& q) {
		return MOR::Pointf{float(p.x - q.x), float(p.y - q.y),
						   p.IsValidZ() && q.IsValidZ() ? float(p.z - q.z) : 0.0f};
	};
	MOR::Pointf normal = Cross(sub(hits[2], hits[0]), sub(hits[1], hits[0]));
	const float length = std::sqrt(Dot(normal, normal));
	// Three points in a line have no normal; the zero vector is then returned as it is.
	if (length > 0)
		normal = {normal.x / length, normal.y / length, normal.z / length};
	lua_pushboolean(L, true);
	LuaPushPoint(L, at);
	if (object)
		PushCObject(L, object);
	else
		lua_pushnil(L);
	LuaPushPoint(L, {int32_t(normal.x * 4096), int32_t(normal.y * 4096), int32_t(normal.z * 4096)});
	return 4;
}

int l_CollidePointSetsAll(lua_State* L)
{
	std::vector<Point> from, to;
	Point offset{0, 0, 0};
	const char* error = CountWithoutTrailingNils(L) < 2 ? ErrInvalidArgCount : nullptr;
	if (!error && !LuaReadPointArray(L, 1, from))
		error = "Expected vector<MOR::Point>";
	if (!error && !LuaReadPointArray(L, 2, to))
		error = "Expected vector<MOR::Point>";
	if (!error && !lua_isnoneornil(L, 3))
		error = LuaReadArg(L, 3, offset);
	// Every pair is a segment of two points: the count must stay in range.
	const uint64_t segments = uint64_t(from.size()) * to.size();
	if (!error && segments > uint64_t(INT32_MAX / 2))
		error = "too many segments";
	if (error) {
		LuaReportArgError(L, "VEX::l_CollidePointSetsAll", error, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	std::vector<Point> points;
	points.reserve(size_t(segments) * 2);
	for (const Point& p : from)
		for (const Point& q : to) {
			// Pairs are stored with the second set running fastest: with 3 and 4 points, pair (i,
			// j) counted from 0 is segment 4i + j, and the result table has the same order.
			points.push_back(Add(p, offset, p.IsValidZ() && offset.IsValidZ()));
			points.push_back(Add(q, offset, q.IsValidZ() && offset.IsValidZ()));
		}
	// At least one slot is kept, so that data() refers to real storage even when a set is empty.
	std::vector<Point> hits(std::max<size_t>(size_t(segments), 1));
	int32_t n = int32_t(points.size()), found = 0;
	// When nothing is hit the script gets no results, not a table of false values. Otherwise true
	// marks a blocked pair.
	if (!CollideSegmentsTerrainAndObjects(points.data(), n, 0, smFirst, found, hits.data(), nullptr))
		return 0;
	lua_createtable(L, int(segments), 0);
	for (size_t k = 0; k < segments; ++k) {
		lua_pushboolean(L, !(hits[k] == ptInvalidPos));
		lua_rawseti(L, -2, lua_Integer(k + 1));
	}
	return 1;
}

int l_CollideCylinder(lua_State* L)
{
	int32_t radius = 0;
	Point points[2];
	if (!ReadRadiusSegment(L, "VEX::l_CollideCylinder", radius, points[0], points[1]))
		return 1;
	int32_t n = 2, found = 0;
	// Only a yes or no is wanted, so the search may stop at its first hit and no hit or object
	// slots are supplied.
	return PushBool(L, CollideSegmentsTerrainAndObjects(points, n, radius, smAny, found, nullptr, nullptr));
}

// --- Cursor target ------------------------------------------------------------------------------

// Camera metres to world units.
Point FromMetres(const MOR::Pointf& p)
{
	// A product that lands just under a whole unit, such as 1233.9999, would truncate to 1233; the
	// added 0.1 lifts it to 1234.
	auto unit = [](float v) { return Trunc(v * 1000 + 0.1f); };
	return {unit(p.x), unit(p.y), unit(p.z)};
}

int64_t IntLength(const Point& p) { return int64_t(std::min<uint64_t>(p.Len(), INT64_MAX)); }

// a * k / c clamped into 32 bits; c must not be 0.
int32_t MulDiv32(int64_t a, int64_t k, int64_t c)
{
	// The product can exceed 64 bits. The quotient is clamped in 128 bits first, because a plain
	// narrowing would drop its high bits and could change its sign.
	const __int128 q = __int128(a) * k / c;
	return Clamp32(int64_t(std::clamp<__int128>(q, INT64_MIN, INT64_MAX)));
}

// v * k / c per component (z invalid when v's is); c must not be 0.
Point ScaleBy(const Point& v, int64_t k, int64_t c)
{
	return {MulDiv32(v.x, k, c), MulDiv32(v.y, k, c), v.IsValidZ() ? MulDiv32(v.z, k, c) : MOR::nInvalidZ};
}

// c + v * s / n, rounded half away from zero; z invalid when c's or the
// offset's is.
Point Along(const Point& c, const Point& v, int32_t s, int32_t n)
{
	const Point o = v.MulDivRound(s, n);
	return {Clamp32(int64_t(c.x) + o.x), Clamp32(int64_t(c.y) + o.y),
			c.IsValidZ() && o.IsValidZ() ? Clamp32(int64_t(c.z) + o.z) : MOR::nInvalidZ};
}

// GetOffsetCursorPos(obj, h, maxAngle, band): the cursor's view ray cut to
// the height band about the object and to the elevation cone maxAngle seen
// from it, its first hit (or its crossing of the object's height h above
// it), then that point slid towards the camera while it stays within h of
// the walkable surface. Returns the slid point and the hit.
int l_GetOffsetCursorPos(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t h = 0, maxAngle = 0, band = 0;
	Args args(L);
	args.Count(4)(1, object)(2, h)(3, maxAngle)(4, band);
	if (!args.Ok()) {
		args.Report("VEX::l_GetOffsetCursorPos");
		lua_pop(L, 1);
		lua_pushnil(L);
		return 1;
	}
	// An object off the map has no place to aim around, so the script gets no results.
	Point P = object->GetVisualPos(object->GetObjectTime());
	if (P == ptInvalidPos || !P.IsValid())
		return 0;
	// The reference height is the object's height plus h, counted from 0 when it has none. P is
	// raised to it, so the elevation cone has its tip there and not at the object's foot.
	const int32_t D = Clamp32(int64_t(P.IsValidZ() ? P.z : 0) + h);
	P.z = D;

	ICursorCamera& camera = CursorCamera();
	MOR::Pointf eyeMetres, rayMetres, rayEye;
	// NaN has to be caught before the conversion, because Trunc would turn it into 0 and an unset
	// camera would look like one at the origin.
	if (!camera.GetEye(eyeMetres) || std::isnan(eyeMetres.x))
		return 0;
	const Point E = FromMetres(eyeMetres);
	if (!camera.ScreenToWorldRay(GetCursorClientPos(), rayMetres, rayEye))
		return 0;
	const Point R = FromMetres(rayMetres);
	// Points back along the view ray, from the ray's point to the eye.
	const Point dir{Clamp32(int64_t(E.x) - R.x), Clamp32(int64_t(E.y) - R.y), Clamp32(int64_t(E.z) - R.z)};
	// A level ray crosses no height: the object's own x and y stand in.
	const bool level = dir.z == 0;

	// The lower limit stops at 0 unless the reference height is itself negative: with a band of
	// 2000, D = 3000 gives 1000, D = 1500 gives 0 and D = -200 stays at -200.
	const int32_t zL = D - int64_t(band) > 0 ? Clamp32(int64_t(D) - band) : D < 0 ? D : 0;
	// The upper limit is not above the eye, but not below D either: D = 3000, band 2000 and an eye
	// at 4000 give 4000, and an eye at 2500 gives 3000.
	const int32_t zU = E.z < D ? D : Clamp32(std::min<int64_t>(E.z, int64_t(D) + band));
	auto at = [&](int32_t z) {
		if (level)
			return Point{P.x, P.y, z};
		const int64_t dz = int64_t(z) - E.z;
		// Follows the ray from the eye to height z. With the eye at height 10000, dir = (3000, 0,
		// 6000) and z = 4000, dz is -6000 and x comes out 3000 below the eye's.
		return Point{Clamp32(int64_t(E.x) + MulDiv32(dz, dir.x, dir.z)), Clamp32(int64_t(E.y) + MulDiv32(dz, dir.y, dir.z)),
					 z};
	};
	const Point X = at(D);
	Point U = at(zU), Lo = at(zL);

	// The elevation cone: U and L no steeper than maxAngle seen from P.
	const int32_t sinMax = MOR::Sin(MOR::NormalizeAngle(maxAngle));
	// Sines are on a scale of 4096: a rise of 1000 over a distance of 2000 gives 2048, which is 30
	// degrees. When U coincides with P the sine is taken as 0.
	const int64_t toU = int64_t(MOR::ISqrt64(P.Dist2(U)));
	const int64_t sinU = toU ? 4096 * (int64_t(zU) - D) / toU : 0;
	if (sinMax < sinU && !level) {
		// X, P and a crossing with the cone form a triangle. alpha is its angle at X between the
		// ray and the level line to P, and beta the angle at P.
		const Point v{Clamp32(int64_t(P.x) - X.x), Clamp32(int64_t(P.y) - X.y), 0};
		const int64_t l = IntLength(v), len = IntLength(dir);
		const int64_t sRay = len ? 4096 * int64_t(dir.z) / len : 0;
		const int32_t alpha = l ? MOR::AngleBetween(dir, v) : 0;
		// Writing the crossing's height once along the ray and once along the cone, and applying
		// the law of sines, gives sin(beta) = sin(alpha) * sinMax / sRay.
		const int64_t sinBeta = sRay ? int64_t(MOR::Sin(alpha)) * sinMax / sRay : 0;
		const int32_t beta = MOR::ASin(int32_t(std::clamp<int64_t>(sinBeta, -4096, 4096)));
		// The law of sines again: the distance from X to the upper crossing is l * sin(beta) /
		// sin(alpha + beta). Dividing by the length of dir as well turns it into a factor for dir,
		// and the 4096 scales cancel.
		const int64_t k = l * sinBeta;
		const int64_t c = int64_t(MOR::Sin(alpha + beta)) * len;
		if (k && c) {
			const Point o = ScaleBy(dir, k, c);
			// The cone may only shorten the segment: a crossing above the height band leaves U
			// where it was.
			if (int64_t(D) + o.z < zU)
				U = {Clamp32(int64_t(X.x) + o.x), Clamp32(int64_t(X.y) + o.y), Clamp32(int64_t(D) + o.z)};
		}
		// Below X the triangle's third angle is alpha - beta. If that is not positive the ray does
		// not meet the cone on that side, and the lower end stays at the band's limit.
		const int64_t c2 = int64_t(MOR::Sin(alpha - beta)) * len;
		if (alpha > beta && k && c2) {
			const Point o = ScaleBy(dir, k, c2);
			if (int64_t(D) - o.z > zL)
				Lo = {Clamp32(int64_t(X.x) - o.x), Clamp32(int64_t(X.y) - o.y), Clamp32(int64_t(D) - o.z)};
		}
	}

	Point segment[2] = {U, Lo}, hit[1];
	int32_t n = 2, found = 0;
	const bool hitSomething = CollideSegmentsTerrainAndObjects(segment, n, 0, smNearestObj, found, hit, nullptr);
	// When nothing is hit the ray's crossing of the reference height serves as the hit, so a
	// result is still returned.
	const Point C = hitSomething && hit[0] != ptInvalidPos && hit[0].IsValid() ? hit[0] : X;

	// Slide towards the camera in steps of 500 while within h of the
	// walkable surface; the last step is cut where the height reaches h.
	Point target = C;
	const Point V{Clamp32(int64_t(E.x) - C.x), Clamp32(int64_t(E.y) - C.y),
				  E.IsValidZ() && C.IsValidZ() ? Clamp32(int64_t(E.z) - C.z) : MOR::nInvalidZ};
	const int64_t dist = IntLength(V);
	// N divides in Along, so a distance below 1 must not get past this test; h = 0 turns the slide
	// off.
	if (h != 0 && C != E && dist >= 1) {
		const int32_t N = int32_t(std::min<int64_t>(dist, INT32_MAX));
		int64_t previous = 0; // the height of the last step within the band
		for (int64_t s = 0; s < N; s += 500) {
			const Point S = Along(C, V, int32_t(s), N);
			const int64_t d = S.IsValidZ() ? int64_t(S.z) - GetWalkableSurfaceZ(S) : 0;
			// Heights from -h up to but not including h count as near the surface. A point without
			// a height gets d = 0.
			if (-int64_t(h) <= d && d < h) {
				target = S;
				previous = d;
				continue;
			}
			if (s > 0 && d >= h && std::abs(int64_t(S.z) - target.z) < 500) {
				// Interpolates where the height reaches h between the last two steps. With h =
				// 1000, 800 at step 1000 and 1200 at step 1500, the cut is 1500 + 500 * (-200) /
				// 400 = 1250. The divisor is positive because previous is below h and d is not.
				const int64_t cut = s + 500 * (int64_t(h) - d) / (d - previous);
				target = Along(C, V, int32_t(std::clamp<int64_t>(cut, 0, N)), N);
			}
			// The first step outside the band ends the walk, even if the ray would come near the
			// surface again farther on.
			break;
		}
	}
	LuaPushPoint(L, target);
	LuaPushPoint(L, C);
	return 2;
}

// In the order of the module's table.
constexpr luaL_Reg kFunctions[] = {
	{"Collide", l_Collide},
	{"CollidePF", l_CollidePF},
	{"CollideUnits", l_CollideUnits},
	{"CollideSpheroid", l_CollideSpheroid},
	{"CollideSphere", l_CollideSphere},
	{"CollideSegmentsAll", l_CollideSegmentsAll},
	{"CollideSegmentsAny", l_CollideSegmentsAny},
	{"CollideSegmentsAnyPassing", l_CollideSegmentsAnyPassing},
	{"CollideSegmentsCamera", l_CollideSegmentsCamera},
	{"CollideSegmentRadius", l_CollideSegmentRadius},
	{"CollidePointSetsAll", l_CollidePointSetsAll},
	{"CollideCylinder", l_CollideCylinder},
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
	{"GetTeleportPoint", l_GetTeleportPoint},
	{"GetOffsetCursorPos", l_GetOffsetCursorPos},
	{"CollideSegmentsObj", l_CollideSegmentsObj},
};

void RegisterObstacleCollisionFunctions(lua_State* L)
{
	// The rows have no null terminator, so the table suits this loop but not luaL_setfuncs.
	// lua_register makes each function a global.
	for (const luaL_Reg& row : kFunctions)
		lua_register(L, row.name, row.func);
}

LuaModuleRegistration s_geObstacleCollisionScriptRegistration("geObstacleCollision", RegisterObstacleCollisionFunctions);

// No camera list exists before the renderer's cameras: no camera is active.
class CNoCamera final : public ICursorCamera {
public:
	// With this camera in place GetOffsetCursorPos returns no results.
	bool GetEye(MOR::Pointf&) override { return false; }
	bool ScreenToWorldRay(const Point&, MOR::Pointf&, MOR::Pointf&) override { return false; }
};
constinit CNoCamera s_noCamera;
// Constant initialisation means the pointer is already set before any dynamic initialiser runs, so
// a camera installed early is not overwritten later.
constinit ICursorCamera* s_cursorCamera = &s_noCamera;

} // namespace

// --- Segment lists, shared with the game's segment functions ---------------------------------

bool ReadSegmentList(lua_State* L, Point (&points)[kMaxSegmentPoints], int& count)
{
	// Accepts a table, a list of points or a flat list of coordinates. Arguments in none of these
	// forms give true with a count of 0, so callers must still run CheckSegmentPairs.
	count = 0;
	const int top = lua_gettop(L);
	if (lua_type(L, 1) == LUA_TTABLE) {
		if (LuaReadSegmentPoints(L, points, count))
			return true;
		LuaReportError(L, "CollideSegments: arguments (table)", 1);
		return false;
	}
	if (top >= 2 && LuaToPoint(L, 1) && LuaToPoint(L, 2)) {
		// The limit is checked before anything is copied, because points is a fixed array and the
		// loop below does not check it.
		if (top > kMaxSegmentPoints) {
			LuaReportError(L, "CollideSegments: arguments (over max points)", 1);
			return false;
		}
		for (int i = 1; i <= top; ++i) {
			const Point* p = LuaToPoint(L, i);
			if (!p) {
				LuaReportError(L, "CollideSegments: arguments (read point)", 1);
				return false;
			}
			points[count++] = *p;
		}
		return true;
	}
	// The first six arguments must be real numbers, enough for two points; lua_type does not
	// accept numeric strings.
	bool numbers = top >= 6;
	for (int i = 1; numbers && i <= 6; ++i)
		numbers = lua_type(L, i) == LUA_TNUMBER;
	if (!numbers)
		return true;
	if (top / 3 > kMaxSegmentPoints) {
		LuaReportError(L, "CollideSegments: arguments (over max points 2)", 1);
		return false;
	}
	// Takes whole triples only: eight numbers give two points and the last two are ignored.
	for (int i = 1; i + 2 <= top; i += 3) {
		int32_t c[3];
		for (int k = 0; k < 3; ++k)
			if (LuaReadArg(L, i + k, c[k])) {
				LuaReportError(L, "CollideSegments: arguments (read point\tvalue)", 1);
				return false;
			}
		points[count++] = {c[0], c[1], c[2]};
	}
	return true;
}

void PushHitTable(lua_State* L, const Point* hits, int segments)
{
	lua_createtable(L, segments, 0);
	for (int k = 0; k < segments; ++k) {
		// A miss is stored as false and not nil, so the table has no holes and entry k + 1 always
		// belongs to segment k.
		if (hits[k] == ptInvalidPos)
			lua_pushboolean(L, false);
		else
			LuaPushPoint(L, hits[k]);
		lua_rawseti(L, -2, k + 1);
	}
}

bool CheckSegmentPairs(lua_State* L, int count)
{
	// Rejects an empty list as well as an odd one. On failure the integer 0 is already on the
	// stack and the caller returns it as its one result.
	if (count >= 2 && count % 2 == 0)
		return true;
	LuaReportArgError(L, "VEX::LuaCollideSegmentsHelper", "segments_points >= 2 && segments_points % 2 == 0", 1);
	lua_pushinteger(L, 0);
	return false;
}

// Only the pointer is kept: the caller still owns the camera and must install another, or null,
// before destroying it. The stored pointer is never null, which is why CursorCamera can return a
// reference.
void SetCursorCamera(ICursorCamera* camera) { s_cursorCamera = camera ? camera : &s_noCamera; }
ICursorCamera& CursorCamera() { return *s_cursorCamera; }

Point GetCursorClientPos()
{
	// The window pointer is loaded once, so the null test and the uses after it see the same
	// window.
	const AppWindow* w = g_MainWindow.load();
	if (!w)
		return {0, 0, MOR::nInvalidZ};
	if (w->m_hwnd && platform::GetForegroundWindow() == w->m_hwnd) {
		const platform::Pos p = platform::ScreenToClient(w->m_hwnd, platform::GetCursorPos());
		return {p.x, p.y, MOR::nInvalidZ};
	}
	return w->m_cursorPos;
}

} // namespace VEX
