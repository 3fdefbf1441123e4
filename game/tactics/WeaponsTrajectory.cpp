// Bouncing trajectories of thrown objects: gravity parabolas sampled at a
// fixed time step, refined where the flight meets water, windows and solid
// obstacles, and reflected at each bounce.
#include <algorithm>
#include <vector>

#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "game/passability/CombatPath.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/Visibility.h"
#include "game/tactics/Weapons.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Simulates the flight of a thrown object for scripts and returns it as a Lua array of timed
// points. The arguments are read and checked first, then a builder flies one segment per pass: it
// samples a gravity parabola, corrects those samples against the collision world, and reflects the
// end velocity to start the next segment. All passes work on one shared point list, in which a
// segment begins at the previous segment's last point. A solid hit cuts the list short, water and
// windows only mark it, and a broken window rules out further bounces.
constexpr char kTrajectoryName[] = "VEX::l_CalcBounceParabolaTrajectory";
// Sampling stops after this many points of one flight segment.
constexpr int64_t kMaxSamplesPerSegment = 65536;
// The hit loop in Collide needs hits grouped by step and in flight order within a step, hence the
// sorted query.
constexpr uint32_t kTrajectoryQueryFlags = cqfSorted | cqfFrontAndBack | cqfResultIfStartInside;
constexpr uint32_t kTrajectoryMask = cmPassability | cmVisibility | cmObstruction;

// Bits, since one point can carry several: a ground hit that starts another segment has both
// tfGround and tfBounce.
enum ETrajectoryFlags : int32_t {
	tfBounce = 1,
	tfGround = 2,
	tfWater = 4,
	tfWindow = 8,
};

struct TrajectoryPoint {
	Point pos;
	int32_t t = 0;
	int32_t flags = 0;
	GameObject* obj = nullptr;
};

// The initial values are the defaults for omitted script arguments. Times are in thousandths of
// the unit that speed and gravity use.
struct TrajectoryArgs {
	Point start, speed;
	int32_t gravity = 9807;
	int32_t maxTime = 2147483647;
	int32_t step = 20;
	int32_t bounces = 0;
	int32_t bouncePercent = 100;
};

// a / b rounded half away from zero.
int64_t DivRoundAway(int64_t a, int64_t b)
{
	const int64_t q = a / b, r = a % b;
	// Division truncates towards zero and the remainder takes the sign of a: -5 / 2 gives q = -2
	// and r = -1, and as 2 >= 2 the result moves on to -3.
	if (2 * (r < 0 ? -r : r) >= (b < 0 ? -b : b))
		return q + ((a < 0) != (b < 0) ? -1 : 1);
	return q;
}

uint64_t Length(const Point& v)
{
	// Each square is at most 2^62, so three of them fit an unsigned 64-bit sum but could overflow
	// a signed one.
	return MOR::ISqrt64(uint64_t(int64_t(v.x) * v.x) + uint64_t(int64_t(v.y) * v.y) + uint64_t(int64_t(v.z) * v.z));
}

uint64_t Distance2D(const Point& a, const Point& b)
{
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	return MOR::ISqrt64(uint64_t(dx * dx) + uint64_t(dy * dy));
}

// The arguments; a message after the qualified name on failure.
const char* ReadTrajectoryArgs(lua_State* L, TrajectoryArgs& args)
{
	int count = lua_gettop(L);
	// Trailing nils count as omitted, so their defaults stay. A nil before a given argument is
	// still passed to LuaReadArg.
	while (count > 2 && lua_isnil(L, count))
		--count;
	if (count == 0)
		return ErrInvalidArgCount;
	if (const char* error = LuaReadArg(L, 1, args.start))
		return error;
	if (count == 1)
		return ErrInvalidArgCount;
	if (const char* error = LuaReadArg(L, 2, args.speed))
		return error;
	// In script argument order, positions 3 to 7.
	int32_t* optional[] = {&args.gravity, &args.maxTime, &args.step, &args.bounces, &args.bouncePercent};
	for (int i = 0; i < 5 && i + 3 <= count; ++i)
		if (const char* error = LuaReadArg(L, i + 3, *optional[i]))
			return error;
	if (!args.start.IsValid())
		return kTrajectoryStartInvalid;
	if (!args.speed.IsValid())
		return kTrajectorySpeedInvalid;
	// Sample advances by this step; with zero it would pile up points at the origin until its cap.
	if (args.step <= 0)
		return kTrajectoryStepInvalid;
	return nullptr;
}

// Whether the scripts' IsBreakableWindow(object) answers true; a missing
// function or a failed call answers false.
bool IsBreakableWindow(lua_State* L, GameObject* object)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "IsBreakableWindow");
	bool breakable = false;
	if (lua_isfunction(L, -1)) {
		PushCObject(L, object);
		breakable = LuaCallFunction(L, "IsBreakableWindow", 1, 1, 0) == LUA_OK && lua_toboolean(L, -1);
	}
	lua_settop(L, top);
	return breakable;
}

// Good for one Run, which moves the point list out. The arguments and the terrain are held by
// reference and must outlive the builder.
class TrajectoryBuilder {
public:
	TrajectoryBuilder(lua_State* L, const TrajectoryArgs& args, const Terrain& terrain)
		: m_L(L), m_args(args), m_terrain(terrain), m_width(int64_t(terrain.m_width - 1) * Terrain::kCellSize),
		  m_height(int64_t(terrain.m_height - 1) * Terrain::kCellSize)
	{
	}

	std::vector<TrajectoryPoint> Run()
	{
		Point start = m_args.start;
		const int32_t ground = m_terrain.GetHeight(start);
		if (start.z == nInvalidZ || start.z < ground)
			start.z = ground;
		m_points.push_back({start, 0, 0, nullptr});
		Point v = m_args.speed;
		// Straight up, in the 4096 scale Collide uses for normals. It serves a bounce off the
		// terrain height when no solid hit has supplied a normal.
		Point normal{0, 0, 4096};
		// One segment more than there are bounces; a negative count flies none and leaves the
		// two-point fallback below.
		for (int32_t i = 0; i <= m_args.bounces; ++i) {
			const size_t first = m_points.size() - 1;
			// A copy, because Sample and Collide grow the vector and could invalidate a reference.
			const TrajectoryPoint origin = m_points[first];
			Sample(origin, v);
			const bool window = Collide(first, normal);
			const TrajectoryPoint& last = m_points.back();
			if (window || last.t >= m_args.maxTime || i == m_args.bounces)
				break;
			m_points.back().flags |= tfBounce;
			// Gravity changes only the vertical speed, so this gives the velocity at impact: 9807
			// over a flight time of 500 takes 4904 off v.z.
			v.z = int32_t(v.z - DivRoundAway(int64_t(m_args.gravity) * (int64_t(last.t) - origin.t), 1000));
			v = Reflect(v, normal);
		}
		// A solid hit at time 0 replaces the start point and drops the rest. A second point, 100
		// along the launch direction at time 1, keeps the path at two points or more.
		if (m_points.size() == 1) {
			Point step = m_args.speed;
			step.SetLen(100);
			m_points.push_back({{start.x + step.x, start.y + step.y, start.z + step.z}, 1, 0, nullptr});
		}
		return std::move(m_points);
	}

private:
	bool OnMap(const Point& p) const { return p.x >= 0 && p.x < m_width && p.y >= 0 && p.y < m_height; }

	// The samples of the parabola from origin with velocity v.
	void Sample(const TrajectoryPoint& origin, const Point& v)
	{
		const int64_t left = int64_t(m_args.maxTime) - origin.t;
		for (int64_t n = 1; n <= kMaxSamplesPerSegment; ++n) {
			// The last step is shortened to end exactly at maxTime.
			const int64_t s = std::min<int64_t>(n * m_args.step, left);
			// Half the speed gained by falling, so that s * (v.z + h) is the parabola. With
			// gravity 9807, s = 20 and v.z = 5000, h is -98 and the rise is 20 * 4902 / 1000 = 98.
			const int64_t h = DivRoundAway(-int64_t(m_args.gravity) * s, 2000);
			const Point p{int32_t(origin.pos.x + DivRoundAway(int64_t(v.x) * s, 1000)),
				int32_t(origin.pos.y + DivRoundAway(int64_t(v.y) * s, 1000)),
				int32_t(origin.pos.z + DivRoundAway(s * (v.z + h), 1000))};
			TrajectoryPoint& point = m_points.emplace_back(TrajectoryPoint{p, int32_t(origin.t + s), 0, nullptr});
			// The map test comes first so that the height is not asked for a sample outside the
			// map; leaving the map ends the segment as the ground does.
			if (!OnMap(p) || p.z <= m_terrain.GetHeight(p)) {
				point.flags |= tfGround;
				return;
			}
			if (s >= left)
				return;
		}
	}

	// The hit time between points a and b.
	static int32_t HitTime(const TrajectoryPoint& a, const TrajectoryPoint& b, const Point& h)
	{
		if (a.t >= b.t)
			return b.t;
		const int64_t span = int64_t(b.t) - a.t;
		int64_t w;
		// Horizontal speed is constant within a step, so horizontal distance measures time; height
		// serves only for vertical steps. From t = 100 to 120 over a distance of 200, a hit at 50
		// gives 20 * 50 / 200 = 5, so 105.
		if (a.pos.x != b.pos.x || a.pos.y != b.pos.y)
			w = DivRoundAway(span * int64_t(Distance2D(a.pos, h)), int64_t(Distance2D(a.pos, b.pos)));
		else if (a.pos.z != b.pos.z)
			w = DivRoundAway(span * std::abs(int64_t(a.pos.z) - h.z), std::abs(int64_t(a.pos.z) - b.pos.z));
		else
			return b.t;
		return int32_t(std::min<int64_t>(a.t + w, b.t));
	}

	// Puts the point at index: merged into a point of the same time without
	// an object, else inserted there.
	void Put(size_t index, const TrajectoryPoint& point)
	{
		// Keeps one point per time where possible; a point that already names an object is not
		// overwritten, so that both objects stay in the path.
		if (index < m_points.size() && m_points[index].t == point.t && !m_points[index].obj) {
			TrajectoryPoint& merged = m_points[index];
			merged.pos = point.pos;
			merged.flags |= point.flags;
			merged.obj = point.obj;
			return;
		}
		m_points.insert(m_points.begin() + ptrdiff_t(index), point);
	}

	// Tests the segment's steps from point first on in one query and applies
	// its hits in flight order; true when a window was broken.
	bool Collide(size_t first, Point& normal)
	{
		CollisionQuery query;
		query.m_flags = kTrajectoryQueryFlags;
		query.m_maskAny = kTrajectoryMask;
		const size_t steps = m_points.size() - 1 - first;
		query.m_shapes.reserve(steps);
		// Shape i covers the step from point first + i to the next, which is how the hits below
		// find their points again.
		for (size_t i = first; i + 1 < m_points.size(); ++i) {
			query.m_shapes.push_back({});
			CollisionQuery::Shape& shape = query.m_shapes.back();
			const Point& a = m_points[i].pos;
			const Point& b = m_points[i + 1].pos;
			shape.desc.kind = ckPoint;
			shape.desc.centre = glm::vec3(float(a.x), float(a.y), float(a.z)) * 0.001f;
			shape.sweep = glm::vec3(float(b.x - a.x), float(b.y - a.y), float(b.z - a.z)) * 0.001f;
		}
		std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
		if (!world || steps == 0)
			return false;
		struct Found {
			uint32_t shape;
			Point at;
			Point normal;
			GameObject* object;
		};
		std::vector<Found> found;
		{
			// Owners and normals are read while the colliders surely exist;
			// the script hooks run after the lock is released.
			MOR::SharedLock lock(world->GetLock());
			world->Collide(query);
			for (int i = 0; i < int(query.m_hits.size()); ++i) {
				const CollisionQuery::Hit& hit = query.m_hits[size_t(i)];
				GameObject* object = hit.collider ? hit.collider->GetOwner() : nullptr;
				// The flight passes through landmines, smoke and objects that are not both visible
				// and colliding. Hits without an owner are kept.
				if (object && (IsObjKindOf(object, g_ClassLandmine) || IsObjKindOf(object, g_ClassSmokeObj) ||
								  (object->m_enumFlags & (efVisible | efCollision)) != (efVisible | efCollision)))
					continue;
				const CollisionQuery::Shape& shape = query.m_shapes[hit.shape];
				// The 0.1 offsets float error before the cut to integers: 2999.95 becomes 3000,
				// not 2999.
				const glm::vec3 p = (shape.desc.centre + shape.sweep * hit.t) * 1000.0f + 0.1f;
				glm::vec3 n(0.0f);
				if (hit.collider)
					hit.collider->GetHitNormal(n, query, i);
				n = n * 4096.0f + 0.1f;
				found.push_back({hit.shape, {int32_t(p.x), int32_t(p.y), int32_t(p.z)},
					{int32_t(n.x), int32_t(n.y), int32_t(n.z)}, object});
			}
		}
		bool window = false;
		size_t inserted = 0;    // points added before the current shape's end
		uint32_t shapeOf = UINT32_MAX;
		size_t shapeInserted = 0;
		for (const Found& f : found) {
			// Points inserted for earlier steps shift the later ones. After one insertion in step
			// 2 with first = 0, another hit in that step has a = 2 and b = 4, and a hit in step 4
			// has a = 5 and b = 6.
			if (f.shape != shapeOf) {
				inserted += shapeInserted;
				shapeInserted = 0;
				shapeOf = f.shape;
			}
			const size_t a = first + f.shape + inserted;
			const size_t b = a + 1 + shapeInserted;
			const int32_t t = HitTime(m_points[a], m_points[b], f.at);
			// A hit that rounds to the step's start time goes onto the start point unless that
			// already has an object; otherwise it goes at or just before the step's end.
			const size_t index = t == m_points[a].t && !m_points[a].obj ? a : b;
			if (f.object && IsObjKindOf(f.object, g_ClassWaterPlane)) {
				const size_t before = m_points.size();
				Put(index, {f.at, t, tfWater, f.object});
				shapeInserted += m_points.size() - before;
				continue;
			}
			if (f.object && IsBreakableWindow(m_L, f.object)) {
				const size_t before = m_points.size();
				Put(index, {f.at, t, tfWindow, f.object});
				shapeInserted += m_points.size() - before;
				// No break here: the flight goes on through the window to the end of this segment
				// or a solid hit, and Run then stops.
				window = true;
				continue;
			}
			const int32_t flags = f.object && IsObjKindOf(f.object, g_ClassTerrainCollision) ? tfGround : 0;
			m_points[index] = {f.at, t, flags, f.object};
			// Whatever was sampled beyond the obstacle was never flown.
			m_points.resize(index + 1);
			normal = f.normal == Point{0, 0, 0} ? Point{0, 0, 4096} : f.normal;
			break;
		}
		return window;
	}

	// v reflected about the normal, at the kept share of its speed.
	Point Reflect(const Point& v, const Point& n) const
	{
		const uint64_t nl = Length(n);
		const uint64_t vl = Length(v);
		Point p = n;
		if (nl != 0) {
			const int64_t dot = int64_t(v.x) * n.x + int64_t(v.y) * n.y + int64_t(v.z) * n.z;
			// p becomes the part of v along n. The dot product is negative when flying into the
			// surface, so SetLen must turn the vector round for a negative length.
			p.SetLen(int32_t(DivRoundAway(dot, int64_t(nl))));
		}
		Point r{int32_t(v.x - 2 * int64_t(p.x)), int32_t(v.y - 2 * int64_t(p.y)), int32_t(v.z - 2 * int64_t(p.z))};
		// For v = (3000, 0, -4000) and an upward normal, r is (3000, 0, 4000); at 60 percent its
		// length goes from 5000 to 3000, giving (1800, 0, 2400).
		r.SetLen(int32_t(DivRoundAway(int64_t(m_args.bouncePercent) * int64_t(vl), 100)));
		return r;
	}

	lua_State* m_L;
	const TrajectoryArgs& m_args;
	const Terrain& m_terrain;
	int64_t m_width, m_height;
	std::vector<TrajectoryPoint> m_points;
};

} // namespace

int l_CalcBounceParabolaTrajectory(lua_State* L)
{
	TrajectoryArgs args;
	if (const char* error = ReadTrajectoryArgs(L, args)) {
		LuaReportArgError(L, kTrajectoryName, error, 1);
		return 0;
	}
	// Without a realm or terrain the script gets an empty table, not an error.
	const Terrain* terrain = g_Realm ? g_Realm->m_terrain.get() : nullptr;
	std::vector<TrajectoryPoint> points;
	if (terrain)
		points = TrajectoryBuilder(L, args, *terrain).Run();
	lua_createtable(L, int(points.size()), 0);
	for (size_t i = 0; i < points.size(); ++i) {
		const TrajectoryPoint& p = points[i];
		lua_createtable(L, 0, 4);
		LuaPushPoint(L, p.pos);
		lua_setfield(L, -2, "pos");
		lua_pushinteger(L, p.t);
		lua_setfield(L, -2, "t");
		if (p.obj) {
			PushCObject(L, p.obj);
			lua_setfield(L, -2, "obj");
		}
		// Only flags that are set become fields, so scripts read nil for the others; tfGround is
		// not passed on.
		for (const auto& [flag, name] : {std::pair{tfBounce, "bounce"}, std::pair{tfWater, "water"},
				 std::pair{tfWindow, "window"}})
			if (p.flags & flag) {
				lua_pushboolean(L, 1);
				lua_setfield(L, -2, name);
			}
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

} // namespace VEX
