// The engine's segment queries: segments and swept spheres against the game
// objects of the map (their surface triangles through the object grid, or
// their colliders through the collision world), and segments, lines and arcs
// against upright cylinders, meshes in byte buffers, triangles and boxes.
#include "MOR/math/crBox.h"
#include "MOR/math/crGeometry.h"
#include "MOR/math/crPointf.h"
#include "MOR/math/crPoly2D.h"
#include "MOR/math/crSegmentBox.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaExportsGeometry.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "lua.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VEX {

using MOR::Point;
using MOR::Pointf;

namespace {

// Answers geometric questions from Lua: each entry point reads its arguments, does its search or
// arithmetic and pushes the answer, often pushing nothing when nothing is met. Two families share
// a worker each. SegmentWithObj walks the object grid and tests surfaces, while ObjectsOnSegment
// sweeps a shape through the collision world; both can pass candidates to a Lua filter through
// SegmentFilterPasses. The primitives further down work on their arguments alone, apart from the
// object whose transform or box they may use. Map queries depend on the realm, the grid or the
// collision world, and give no result when what they need is absent.
constexpr char kIntersectSegmentWithObjectsName[] = "VEX::l_IntersectSegmentWithObjects";
// Both the AnyObj and the ClosestObj form report their argument errors under this name.
constexpr char kIntersectSegmentWithObjName[] = "VEX::l_IntersectSegmentWithObj";
constexpr char kIntersectObjectsOnSegmentName[] = "VEX::l_IntersectObjectsOnSegment";
constexpr char kIntersectSegmentCylinderName[] = "VEX::l_IntersectSegmentCylinder";
constexpr char kIntersectRayMeshName[] = "VEX::l_IntersectRayMesh";
constexpr char kIntersectParabolaTriName[] = "VEX::l_IntersectParabolaTri";
constexpr char kClipSegmentWithBox3DName[] = "VEX::l_ClipSegmentWithBox3D";

constexpr char kErrSegmentBaseClass[] = "idBaseClass == MOR::StrID::empty || CStaticClass::Get(idBaseClass)";
constexpr char kErrSegmentInvalid[] = "ptA.IsValid() && ptB.IsValid()";
constexpr char kErrExpectedString[] = "Expected string";
constexpr char kErrExpectedFunction[] = "Expected function";
constexpr char kErrCylinderZ[] = "pt1.IsValidZ() && pt2.IsValidZ() && center.IsValidZ()";
constexpr const char* kErrParabolaPoint[5] = {
	"ptFrom.IsValid() && ptFrom.IsValidZ()", "ptTo.IsValid() && ptTo.IsValidZ()", "pt1.IsValid() && pt1.IsValidZ()",
	"pt2.IsValid() && pt2.IsValidZ()", "pt3.IsValid() && pt3.IsValidZ()"};

// The surface kinds the segment walks test: collision and walk.
constexpr int32_t kSegmentSurfaceMask = 5;
// The least reach of the walks around a segment: objects whose surfaces
// stick out this far from their position are still met.
constexpr int32_t kSegmentMinWalkRadius = 10100;
constexpr uint32_t kSegmentDefaultMask = efCollision | efVisible;
constexpr int32_t kSegmentInvalidCoord = INT32_MIN;
constexpr float kMetresPerUnit = 0.001f;

// The reach of the object-grid walks around a segment.
int32_t SegmentWalkRadius()
{
	// With no realm loaded the minimum alone applies. A largest surface radius of 4000 still gives
	// 10100, while 15000 gives 15000.
	return std::max(g_Realm ? g_Realm->m_maxSurfRadius2D : 0, kSegmentMinWalkRadius);
}

uint64_t SegmentDist2(const Point& a, const Point& b)
{
	// Coordinates are widened before subtracting, because the difference of two int32 values may
	// not fit in 32 bits. If either point lacks z the distance is measured in plan only: (0, 0) to
	// (3000, 4000) gives 25000000.
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	const int64_t dz = a.IsValidZ() && b.IsValidZ() ? int64_t(a.z) - b.z : 0;
	return uint64_t(dx * dx) + uint64_t(dy * dy) + uint64_t(dz * dz);
}

// a - b, wrapping; a missing z stays missing.
Point SegmentSub(const Point& a, const Point& b)
{
	return {MOR::WrapSub(a.x, b.x), MOR::WrapSub(a.y, b.y),
			a.IsValidZ() && b.IsValidZ() ? MOR::WrapSub(a.z, b.z) : MOR::nInvalidZ};
}

// An empty name means no class restriction, so every object passes.
bool SegmentKindOf(GameObject* object, MOR::StrID name)
{
	return name == MOR::StrID() || object->IsKindOfAny(std::span(&name, 1));
}

// Calls filter(object, extra...) protected; true when it ran and answered
// neither nil nor false. Without a filter every object passes.
bool SegmentFilterPasses(const LuaFunction& filter, GameObject* object)
{
	if (!filter.L)
		return true;
	// A call that fails counts as a rejection, just like nil or false.
	LuaBoolOrName result;
	return filter.CallAndReadResults(filter.PushWithObject(object), result) && result.value;
}

// Drops trailing nils above minimum; the count left.
int SegmentArgCount(lua_State* L, int minimum)
{
	// Five arguments ending in two nils count as three with a minimum of 2. Nils within the
	// minimum are kept, so the readers of the required arguments get to see them.
	int count = lua_gettop(L);
	while (count > minimum && lua_isnil(L, count))
		--count;
	return count;
}

// The optional groups of IntersectSegmentWithAnyObj / ...ClosestObj.
struct SegmentFilters {
	MOR::StrID baseClass;
	// The caller takes the smaller of this and the normal walk radius, so the default leaves that
	// radius alone and a script can only narrow the walk.
	int32_t searchRadius = INT32_MAX;
	uint32_t enumMask = kSegmentDefaultMask;
	uint64_t requiredGameFlags = 0;
	uint32_t excludedEnumFlags = 0;
	uint64_t excludedGameFlags = 0;
	bool worldSpace = true;
	int32_t offset = 0;
	LuaFunction filter;
};

// Each group is taken when the argument at the position has its type;
// otherwise the next group is tried at the same position.
const char* ReadSegmentFilters(lua_State* L, int at, int count, SegmentFilters& out)
{
	// A nil in the middle matches no group, so the position stops there and everything after it is
	// left unread.
	auto has = [&](int type) { return at <= count && lua_type(L, at) == type; };
	auto optionalNumber = [&](auto& value) {
		if (has(LUA_TNUMBER)) {
			int64_t v = 0;
			LuaReadArg(L, at++, v);
			// Adding 0 yields the field's plain value type instead of a reference. The number is
			// read as 64 bits and then converted, so -1 sets all the bits of an unsigned mask.
			value = decltype(value + 0)(v);
		}
	};
	if (has(LUA_TSTRING)) {
		LuaReadArg(L, at++, out.baseClass);
		optionalNumber(out.searchRadius);
	}
	// Numbers are told apart by order alone. Without a class name the first number is the enum
	// mask, not a radius; three numbers in a row fill enumMask, requiredGameFlags and
	// excludedEnumFlags. The exclusions are therefore reached only when both numbers before them
	// were given.
	if (has(LUA_TNUMBER)) {
		optionalNumber(out.enumMask);
		optionalNumber(out.requiredGameFlags);
	}
	if (has(LUA_TNUMBER)) {
		optionalNumber(out.excludedEnumFlags);
		optionalNumber(out.excludedGameFlags);
	}
	if (has(LUA_TBOOLEAN)) {
		out.worldSpace = lua_toboolean(L, at++);
		optionalNumber(out.offset);
	}
	if (has(LUA_TFUNCTION)) {
		// The extras run to the last argument given.
		lua_settop(L, count);
		LuaReadArg(L, at, out.filter);
	}
	// An unknown class name is an argument error here, not a search that silently matches nothing.
	if (out.baseClass != MOR::StrID() && !CStaticClass::Get(out.baseClass))
		return kErrSegmentBaseClass;
	return nullptr;
}

// The segment of the two grid-walk forms: six numbers or two points.
const char* ReadSegmentEnds(lua_State* L, int count, Point& a, Point& b, int& next)
{
	// The type of the first argument picks the form. The position of the first optional argument,
	// 7 or 3, goes back through next for ReadSegmentFilters to continue from.
	if (lua_type(L, 1) == LUA_TNUMBER) {
		if (count < 6)
			return ErrInvalidArgCount;
		int32_t* coords[6] = {&a.x, &a.y, &a.z, &b.x, &b.y, &b.z};
		for (int i = 0; i < 6; ++i)
			if (const char* error = LuaReadArg(L, i + 1, *coords[i]))
				return error;
		next = 7;
		return nullptr;
	}
	if (count < 2)
		return ErrInvalidArgCount;
	PointOrObj pa, pb;
	if (const char* error = LuaReadArg(L, 1, pa))
		return error;
	if (const char* error = LuaReadArg(L, 2, pb))
		return error;
	a = pa, b = pb;
	next = 3;
	return nullptr;
}

// The shared walk of the AnyObj and ClosestObj forms: pushes their results.
int SegmentWithObj(lua_State* L, bool closest)
{
	const int count = SegmentArgCount(L, 2);
	Point a, b;
	int next = 0;
	SegmentFilters filters;
	const char* error = ReadSegmentEnds(L, count, a, b, next);
	if (!error)
		error = ReadSegmentFilters(L, next, count, filters);
	if (!error)
		for (const int32_t v : {a.x, a.y, a.z, b.x, b.y, b.z})
			if (v == kSegmentInvalidCoord)
				error = kErrSegmentInvalid;
	if (error) {
		LuaReportArgError(L, kIntersectSegmentWithObjName, error, 1);
		return 0;
	}
	const Terrain* terrain = g_Realm ? g_Realm->m_terrain.get() : nullptr;
	if (!MapGridExists() || !terrain)
		return 0;
	// The terrain is sampled at the original x and y, before the offset moves them, and the height
	// found is then shifted as well. An offset of 100 turns (0, 0, 500) into (100, 100, 600).
	for (Point* p : {&a, &b}) {
		if (!p->IsValidZ())
			p->z = terrain->GetHeight(*p);
		p->x = MOR::WrapAdd(p->x, filters.offset);
		p->y = MOR::WrapAdd(p->y, filters.offset);
		p->z = MOR::WrapAdd(p->z, filters.offset);
	}
	const int32_t radius = std::min(filters.searchRadius, SegmentWalkRadius());
	GameObject* best = nullptr;
	Point bestHit, bestNormal;
	uint64_t bestDist2 = UINT64_MAX;
	MapEnumSegment(
		MOR::Capsule{a, b, radius},
		[&](GameObject* object) {
			// One excluded bit is enough to reject, but all required bits must be present: with 6
			// required, flags of 2 fail because 2 & 6 is 2. These cheap tests come before the
			// surface test and the Lua call.
			if ((object->m_enumFlags & filters.excludedEnumFlags) || (object->m_gameFlags & filters.excludedGameFlags) ||
				(object->m_gameFlags & filters.requiredGameFlags) != filters.requiredGameFlags ||
				!SegmentKindOf(object, filters.baseClass))
				return esContinue;
			if (!closest) {
				// The first object that passes ends the walk, so the answer depends on walk order
				// and need not be the nearest. No hit point is requested since none is returned.
				if (!object->IntersectSegment(a, b, kSegmentSurfaceMask, nullptr, nullptr, filters.worldSpace) ||
					!SegmentFilterPasses(filters.filter, object))
					return esContinue;
				best = object;
				return esStop;
			}
			Point hit, triangle[3];
			if (!object->IntersectSegment(a, b, kSegmentSurfaceMask, &hit, triangle, filters.worldSpace))
				return esContinue;
			const uint64_t d2 = SegmentDist2(a, hit);
			// Distance is compared before the filter runs, so Lua is asked only about objects that
			// would become the new best. On equal distances the earlier object stays, and a
			// rejected object leaves the best unchanged.
			if (d2 >= bestDist2 || !SegmentFilterPasses(filters.filter, object))
				return esContinue;
			best = object, bestHit = hit, bestDist2 = d2;
			// The normal comes from two edges sharing corner 0, and is kept at its raw length;
			// only the final winner is normalized, after the walk.
			bestNormal = MOR::Cross(SegmentSub(triangle[2], triangle[0]), SegmentSub(triangle[1], triangle[0]));
			return esContinue;
		},
		filters.enumMask, 0);
	if (!best)
		return 0;
	PushCObject(L, best);
	if (!closest)
		return 1;
	// A normal without a valid z can only be scaled in the plane.
	if (bestNormal.IsValidZ())
		MOR::NormalizeAxis(bestNormal);
	else
		MOR::NormalizeAxis2D(bestNormal.x, bestNormal.y);
	LuaPushPoint(L, bestHit);
	LuaPushPoint(L, bestNormal);
	return 3;
}

// Uses z as it stands, so a missing height must be filled in beforehand, as withZ does. 1500 units
// become about 1.5.
Pointf SegmentToMetres(const Point& p) { return {p.x * kMetresPerUnit, p.y * kMetresPerUnit, p.z * kMetresPerUnit}; }

// The collider forms: a point or a sphere of the radius swept from a to b.
int ObjectsOnSegment(lua_State* L, bool sphere)
{
	// The sphere form has a required radius in third place, which moves each optional argument one
	// place along.
	const int minimum = sphere ? 3 : 2;
	const int count = SegmentArgCount(L, minimum);
	const Point *a = nullptr, *b = nullptr;
	int32_t radius = 0;
	uint32_t mask = kSegmentDefaultMask;
	MOR::StrID baseClass;
	LuaFunction filter;
	const char* error = count < minimum ? ErrInvalidArgCount : LuaReadArg(L, 1, a);
	if (!error)
		error = LuaReadArg(L, 2, b);
	int at = 3;
	if (!error && sphere)
		error = LuaReadArg(L, at++, radius);
	// A nil keeps an optional argument's default, so a filter can follow.
	if (!error && at <= count && !lua_isnil(L, at))
		error = LuaReadArg(L, at, mask);
	// The position advances whether or not the mask was given. Unlike in ReadSegmentFilters, mask,
	// class and filter have fixed places here, and a nil must hold the place of one that is
	// skipped.
	++at;
	if (!error && at <= count && !lua_isnil(L, at))
		error = lua_type(L, at) == LUA_TSTRING ? (LuaReadArg(L, at, baseClass), nullptr) : kErrExpectedString;
	++at;
	if (!error && at <= count) {
		lua_settop(L, count);
		error = LuaReadArg(L, at, filter) ? kErrExpectedFunction : nullptr;
	}
	if (error)
		return LuaFailNil(L, kIntersectObjectsOnSegmentName, error);
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world)
		return 0;
	// A missing height is taken from the terrain, as the grid walks do.
	const Terrain* terrain = g_Realm ? g_Realm->m_terrain.get() : nullptr;
	auto withZ = [terrain](Point p) {
		if (!p.IsValidZ())
			p.z = terrain ? terrain->GetHeight(p) : 0;
		return p;
	};
	const Point from = withZ(*a), to = withZ(*b);
	CollisionQuery::Shape shape;
	shape.desc.kind = sphere ? ckSphere : ckPoint;
	const Pointf centre = SegmentToMetres(from), end = SegmentToMetres(to);
	shape.desc.centre = glm::vec3(centre.x, centre.y, centre.z);
	shape.desc.radius = float(radius) * kMetresPerUnit;
	// The sweep is a displacement, not an end point: from x = 1000 to x = 4000 it is about 3
	// metres along x.
	shape.sweep = glm::vec3(end.x - centre.x, end.y - centre.y, end.z - centre.z);
	CollisionQuery query;
	query.m_flags = cqfSorted | cqfFrontAndBack;
	query.m_maskAny = ~1u;
	query.m_shapes.push_back(shape);
	std::vector<CollisionWorld::ResolvedHit> resolved;
	world->Collide(query, resolved);
	// Gives up this reference to the world before any Lua filter is called.
	world.reset();
	// The hits were resolved under the lock; a filter may change the map.
	int results = 0;
	for (const CollisionWorld::ResolvedHit& hit : resolved) {
		// An earlier filter call in this loop may have destroyed the owner, so each handle is
		// checked again just before use.
		GameObject* owner = hit.owner.GetAlive();
		// All bits of the mask must be set on the owner. The default asks for both efCollision and
		// efVisible, and a mask of 0 accepts any flags.
		if (!owner || (owner->m_enumFlags & mask) != mask || !SegmentKindOf(owner, baseClass) ||
			!SegmentFilterPasses(filter, owner))
			continue;
		// The table is created at the first accepted owner, so a query without matches returns
		// nothing instead of an empty table.
		if (!results)
			lua_newtable(L);
		PushCObject(L, owner);
		lua_rawseti(L, -2, ++results);
	}
	return results ? 1 : 0;
}

} // namespace

int l_IntersectSegmentWithObjects(lua_State* L)
{
	LuaArgsStatus status;
	PointOrObj a, b;
	uint32_t mask = 0;
	if (!LuaReadArgRange<1>(L, status, 3, 2, a, b, mask)) {
		LuaReportArgs(L, kIntersectSegmentWithObjectsName, status);
		return 0;
	}
	if (!MapGridExists())
		return 0;
	std::vector<GameObject*> found;
	MapEnumSegment(
		MOR::Capsule{a, b, SegmentWalkRadius()},
		[&](GameObject* object) {
			// No hit details are requested, and the walk runs to its end so that all objects met
			// are collected.
			if (object->IntersectSegment(a, b, kSegmentSurfaceMask, nullptr, nullptr, true))
				found.push_back(object);
			return esContinue;
		},
		mask, 0);
	if (found.empty())
		return 0;
	return LuaPushObjectArray(L, found);
}

int l_IntersectSegmentWithAnyObj(lua_State* L) { return SegmentWithObj(L, false); }
int l_IntersectSegmentWithClosestObj(lua_State* L) { return SegmentWithObj(L, true); }
int l_IntersectObjectsOnSegment(lua_State* L) { return ObjectsOnSegment(L, false); }
int l_IntersectObjectsSphereCast(lua_State* L) { return ObjectsOnSegment(L, true); }

// --- Primitives -----------------------------------------------------------------------------

int l_IntersectSegmentCylinder(lua_State* L)
{
	LuaArgsStatus status;
	Point p1, p2, c;
	int32_t r = 0, h = 0;
	LuaCheckArgs(status, L, p1, p2, c, r, h);
	if (!status.ok)
		return LuaFailFalse(L, kIntersectSegmentCylinderName, status.Text());
	if (!p1.IsValidZ() || !p2.IsValidZ() || !c.IsValidZ())
		return LuaFailFalse(L, kIntersectSegmentCylinderName, kErrCylinderZ);
	// Sorting the ends by height lets the clamps below rely on lo.z <= hi.z. It also means that
	// hits on a sloping or vertical segment come back lower one first, whatever the argument
	// order.
	const Point& lo = p2.z < p1.z ? p2 : p1;
	const Point& hi = p2.z < p1.z ? p1 : p2;
	// Formed in 64 bits, as base plus height may exceed the int32 range.
	const int64_t top = int64_t(c.z) + h;
	auto pushFalse = [L] {
		lua_pushboolean(L, 0);
		return 1;
	};
	auto pushHit = [L](const Point& a, const Point& b) {
		lua_pushboolean(L, 1);
		LuaPushPoint(L, a);
		LuaPushPoint(L, b);
		return 3;
	};
	if (hi.z < c.z || lo.z > top)
		return pushFalse();
	auto axisDist = [&c](const Point& p) {
		const int64_t dx = int64_t(p.x) - c.x, dy = int64_t(p.y) - c.y;
		return int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy)));
	};
	// A cylinder is convex, so two inner ends mean the whole segment is inside and never crosses
	// the surface. The answer is then false, true, which differs from the single false of a miss.
	if (lo.z >= c.z && hi.z <= top && axisDist(lo) < r && axisDist(hi) < r) {
		lua_pushboolean(L, 0);
		lua_pushboolean(L, 1);
		return 2;
	}
	// A vertical segment is parallel to the axis and has no length in plan, which the slope
	// division below could not handle. Only heights need clamping: a cylinder from 0 to 2000 and a
	// segment from 500 to 3000 give hits at 500 and 2000.
	if (lo.x == hi.x && lo.y == hi.y) {
		const double dx = double(lo.x) - c.x, dy = double(lo.y) - c.y;
		if (dx * dx + dy * dy > double(r) * r)
			return pushFalse();
		return pushHit({lo.x, lo.y, std::max(c.z, lo.z)}, {lo.x, lo.y, int32_t(std::min<int64_t>(top, hi.z))});
	}
	Point onSegment, onAxis;
	double s = 0, t = 0;
	// Only the direction of the axis matters here, so any point straight above c would do.
	const Point axisTop{c.x, c.y, MOR::WrapAdd(c.z, 1000)};
	if (!MOR::ClosestPointsOfLines3D(lo, hi, c, axisTop, onSegment, onAxis, s, t))
		return pushFalse();
	// B is how far the segment's line passes from the axis. Merely touching the side counts as a
	// miss, which also keeps the square root below positive.
	const int64_t B = int64_t(MOR::ISqrt64(SegmentDist2(onSegment, onAxis)));
	if (B >= r)
		return pushFalse();
	if (lo.z != hi.z) {
		const double dx = double(lo.x) - hi.x, dy = double(lo.y) - hi.y, dz = double(lo.z) - hi.z;
		// Half the chord in plan, times the slope, gives the half height O of the stretch inside
		// the radius. With r = 500 and B = 300 the half chord is 400; a segment dropping 1000 over
		// 2000 in plan gives O = 200.
		const double O = std::abs(std::sqrt(double(r) * r - double(B) * B) * dz / std::sqrt(dx * dx + dy * dy));
		// The result is the overlap of three height ranges: cylinder, segment and chord. A chord
		// from 800 to 1200 under a top of 1000 ends at 1000, on the cap. An end of the segment
		// inside the cylinder is returned as a hit itself.
		const double z1 = std::max({double(c.z), double(lo.z), onSegment.z - O});
		const double z2 = std::min({double(hi.z), double(top), onSegment.z + O});
		if (z1 > z2)
			return pushFalse();
		auto at = [&](double z) {
			const double k = z - onSegment.z;
			return Point{GeoTrunc(onSegment.x + dx / dz * k), GeoTrunc(onSegment.y + dy / dz * k), GeoTrunc(z)};
		};
		return pushHit(at(z1), at(z2));
	}
	// A level segment has dz = 0, so points cannot be found from their height; the circle is
	// intersected in plan instead.
	Point i0, i1;
	if (!MOR::IntersectSegmentCircle2D(lo, hi, c, r, i0, i1))
		return pushFalse();
	// The points already lie on the segment's line, so a test against its bounding rectangle is
	// enough to place them between the ends.
	auto onSeg = [&](const Point& p) {
		return std::min(lo.x, hi.x) <= p.x && p.x <= std::max(lo.x, hi.x) && std::min(lo.y, hi.y) <= p.y &&
			p.y <= std::max(lo.y, hi.y);
	};
	const bool in0 = onSeg(i0), in1 = onSeg(i1);
	i0.z = i1.z = lo.z;
	if (in0 && in1)
		return pushHit(i0, i1);
	// With one crossing the same point is returned twice, so callers still receive two points.
	if (in0 || in1)
		return pushHit(in0 ? i0 : i1, in0 ? i0 : i1);
	return pushFalse();
}

int l_IntersectRayMesh(lua_State* L)
{
	GameObject* object = nullptr;
	Point p1, p2;
	LuaPStr* mesh = nullptr;
	const char* error = lua_gettop(L) < 4 ? ErrInvalidArgCount : LuaGetArgs(4, 4, L, 1, object, p1, p2, mesh);
	if (error)
		return LuaFailFalse(L, kIntersectRayMeshName, error);
	constexpr size_t kVertexBytes = 32;
	// A triangle takes 96 bytes, and an incomplete one at the end is ignored: 200 bytes hold two.
	// A negative length counts as empty.
	const size_t triangles = size_t(std::max(mesh->m_nLength, 0)) / (3 * kVertexBytes);
	// Taken once so that all corners are transformed for the same moment.
	const int32_t now = object->GetObjectTime();
	const Pointf o = MOR::ToPointf(p1), e = MOR::ToPointf(p2);
	for (size_t i = 0; i < triangles; ++i) {
		Point corners[3];
		for (int k = 0; k < 3; ++k) {
			int32_t xyz[3];
			// The position is the first three int32 values of each vertex. Copying them avoids any
			// demand on the buffer's alignment.
			std::memcpy(xyz, mesh->m_pData + (i * 3 + size_t(k)) * kVertexBytes, sizeof xyz);
			corners[k] = {xyz[0], xyz[1], xyz[2]};
		}
		object->LocalToWorld(corners, now, 3, false, false);
		Pointf hit;
		if (!MOR::IntersectLineTriangle(o, e, MOR::ToPointf(corners[0]), MOR::ToPointf(corners[1]),
										 MOR::ToPointf(corners[2]), hit))
			continue;
		const Point at{GeoTrunc(hit.x), GeoTrunc(hit.y), GeoTrunc(hit.z)};
		LuaPushPoint(L, at);
		// The first triangle met in buffer order ends the search. The distance is measured from p1
		// to the hit point after its truncation to integers.
		lua_pushinteger(L, lua_Integer(MOR::ISqrt64(SegmentDist2(at, p1))));
		return 2;
	}
	return 0;
}

int l_IntersectParabolaTri(lua_State* L)
{
	Point from, to, mid, tri[3];
	int32_t angle = 0;
	// The type of the third argument chooses between a launch angle and a point on the arc.
	const bool byAngle = lua_type(L, 3) == LUA_TNUMBER;
	const char* error = byAngle ? LuaGetExactArgs(L, from, to, angle, tri[0], tri[1], tri[2])
								: LuaGetExactArgs(L, from, to, mid, tri[0], tri[1], tri[2]);
	if (!error) {
		const Point* points[5] = {&from, &to, &tri[0], &tri[1], &tri[2]};
		for (int i = 0; i < 5 && !error; ++i)
			if (points[i]->x == kSegmentInvalidCoord || points[i]->y == kSegmentInvalidCoord ||
				!points[i]->IsValidZ() || points[i]->z == kSegmentInvalidCoord)
				error = kErrParabolaPoint[i];
	}
	if (error) {
		LuaReportArgError(L, kIntersectParabolaTriName, error, 1);
		return 0;
	}
	const Pointf f = MOR::ToPointf(from), t = MOR::ToPointf(to);
	MOR::Parabola arc;
	if (byAngle) {
		MOR::ParabolaFromPointsAndAngle(f, t, angle, arc);
	} else {
		// The arc is A*s*s + B*s + f, running from f at s = 0 through mid at s = 1/2 to t at s =
		// 1; solving for B gives this line. For heights 0, 100 and 0, B is 400 and A is -400, and
		// s = 1/2 gives -100 + 200 = 100.
		const Pointf B = (MOR::ToPointf(mid) - f) * 4 - (t - f);
		arc = {(t - f) - B, B, f};
	}
	const Pointf a = MOR::ToPointf(tri[0]), b = MOR::ToPointf(tri[1]), c = MOR::ToPointf(tri[2]);
	const MOR::PointPlane plane{a, MOR::Normalize3f(MOR::Cross(b - a, c - a))};
	Pointf hits[2];
	const int n = MOR::IntersectParabolaTriangle(arc, plane, hits);
	for (int i = 0; i < n; ++i) {
		// Written as a negated <= so that a NaN, as a triangle without area can produce, is
		// rejected too.
		if (!(std::abs(MOR::Dot(hits[i] - a, plane.normal)) <= 1) || !MOR::IsInsideTriangle(hits[i], a, b, c))
			continue;
		lua_pushinteger(L, GeoRound(hits[i].x));
		lua_pushinteger(L, GeoRound(hits[i].y));
		lua_pushinteger(L, GeoRound(hits[i].z));
		return 3;
	}
	return 0;
}

int l_ClipSegmentWithBox3D(lua_State* L)
{
	Point p1, p2;
	MOR::Box box;
	GameObject* object = nullptr;
	// The box form is tried first and the object form only if that fails, so a call matching
	// neither reports the object form's error.
	if (LuaGetExactArgs(L, p1, p2, box)) {
		if (const char* error = LuaGetExactArgs(L, p1, p2, object))
			return LuaFailInt(L, kClipSegmentWithBox3DName, error, 0);
		object->GetObjectBBox(box);
	}
	// Clipping moves p1 and p2 in place, so the points pushed below are the clipped ends.
	if (!MOR::ClipSegmentToBox(p1, p2, box))
		return 0;
	LuaPushPoint(L, p1);
	LuaPushPoint(L, p2);
	return 2;
}

} // namespace VEX
