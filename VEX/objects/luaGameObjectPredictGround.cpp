// An object's shape against the ground for scripts: setting an object down
// on whatever lies under a position, walking the triangles of its surfaces,
// its field of view, and the instancing through which many copies of one
// kind are drawn together.
#include <cstdint>

#include "MOR/math/crPoint.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectInstancing.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

namespace {

constexpr char kCollisionAdjustName[] = "VEX::l_CollisionAdjustObject";
constexpr char kForEachSurfaceName[] = "VEX::l_ForEachSurface";
constexpr char kHasFovName[] = "VEX::l_HasFov";
constexpr char kGetInstancingIdName[] = "VEX::l_GetInstancingId";
constexpr char kSetInstancingName[] = "VEX::l_SetInstancing";
constexpr char kFovInvalidPos[] = "ptPos.IsValid()";
constexpr char kFovOutOfRange[] = "nFov >= 0 && nFov <= 360 * 60";
constexpr char kFovNoTerrain[] = "GetGameTerrain()";

constexpr int32_t kFullFov = 360 * 60;
// Surface kinds a walk visits: the bits 0 .. 10 of a kinds mask.
constexpr int32_t kWalkedSurfaceKinds = 11;
// The bounds parameter SetInstancing stores when none is given.
constexpr int32_t kNoInstancingParameter = -1000;

// The ground probes start this far above the terrain and look this far down,
// against the colliders of these collision flags.
constexpr int32_t kProbeLift = 100000;
constexpr int32_t kProbeDepth = 2000000;
constexpr uint32_t kProbeCollisionMask = 12;
constexpr int kProbeSide = 5;
constexpr int kProbeCount = kProbeSide * kProbeSide;
// The probe at the grid's centre, which the collider normals lean from.
constexpr int kCentreProbe = 7;

// The height of the terrain vertex nearest to (x, y): each coordinate
// rounded to the 600-unit vertex lattice, clamped to the map.
int32_t NearestVertexHeight(const Terrain& terrain, const MOR::Point& p)
{
	const auto index = [](int32_t c, int32_t worldSize) {
		const int64_t shifted = int64_t(c) + 300;
		return int32_t((shifted < 0 ? 0 : shifted > worldSize ? worldSize : shifted) / 600);
	};
	const int32_t i = index(p.x, terrain.m_worldWidth), j = index(p.y, terrain.m_worldHeight);
	return 2 * int32_t(terrain.m_heights[size_t(j) * size_t(terrain.m_width) + size_t(i)]);
}

// The five coordinates of one side of the probe grid, in probe order: ends,
// middle, then the quarters.
void ProbeCoordinates(int32_t lo, int32_t hi, int32_t (&out)[kProbeSide])
{
	const int32_t mid = (lo + hi) / 2;
	out[0] = lo;
	out[1] = hi;
	out[2] = mid;
	out[3] = (lo + mid) / 2;
	out[4] = (hi + mid) / 2;
}

// Sets the object down on the colliders or the terrain under the position
// and tilts it to the averaged ground normal, turned by the angle (0: its
// own).
void CollisionAdjust(GameObject* object, MOR::Point pos, int32_t angle)
{
	if (angle == 0)
		angle = object->GetAngle();
	const Entity* entity = object->GetEntity();
	const Entity::State* state =
		entity && object->GetStateIndex() >= 0 ? entity->GetState(object->GetStateIndex(), true) : nullptr;
	const MOR::Box box = state ? state->m_box : MOR::Box{};
	const Terrain* terrain = GetTerrain();
	if (!terrain || !terrain->m_heights)
		return;
	pos.z = NearestVertexHeight(*terrain, pos) + kProbeLift;

	int32_t xs[kProbeSide], ys[kProbeSide];
	ProbeCoordinates(box.min.x, box.max.x, xs);
	ProbeCoordinates(box.min.y, box.max.y, ys);
	// Probe order: x from the outer loop, y in (y0, y4, y2, y1, y3).
	MOR::Point probes[kProbeCount];
	for (int i = 0; i < kProbeCount; ++i) {
		const MOR::Point r = MOR::RotatePoint2D(MOR::Point{xs[i / kProbeSide], ys[i % kProbeSide], 0}, angle);
		probes[i] = MOR::Point{pos.x + r.x, pos.y + r.y, pos.z};
	}

	int64_t heightSum = 0;
	int32_t normalSum[3] = {0, 0, 0};
	for (MOR::Point& probe : probes) {
		const MOR::Point segment[2] = {probe, MOR::Point{probe.x, probe.y, probe.z - kProbeDepth}};
		MOR::Point hit = ptInvalidPos;
		const bool hitSomething = CollideSegmentsObjects(segment, 2, &hit, kProbeCollisionMask, nullptr) > 0 &&
								  hit.IsValid() && hit.z >= NearestVertexHeight(*terrain, hit);
		int32_t height;
		MOR::Point normal;
		if (!hitSomething) {
			height = NearestVertexHeight(*terrain, probe);
			normal = terrain->GetScaledNormal(probe, 4096);
		} else {
			probe = hit;
			height = hit.z;
			const MOR::Point& centre = probes[kCentreProbe];
			const int32_t lean = int32_t(MOR::ISqrt64(hit.Dist2(centre)) / 5);
			normal = MOR::Point{3 * (pos.x - hit.x) - lean, 3 * (pos.y - hit.y) - lean,
								3 * (pos.z - NearestVertexHeight(*terrain, hit)) - lean};
		}
		heightSum += height;
		normalSum[0] += normal.x;
		normalSum[1] += normal.y;
		if (normal.IsValidZ())
			normalSum[2] += normal.z;
	}
	const MOR::Point placed{pos.x, pos.y, int32_t(heightSum / kProbeCount) + box.max.z / 2};
	const MOR::Point up{normalSum[0] / kProbeCount, normalSum[1] / kProbeCount, normalSum[2] / kProbeCount};
	const int32_t t = object->GetObjectTime();
	object->SetPos(placed, t, 0);
	MOR::Quaternion q;
	if (MOR::AxisAngleFromOrientation(angle, up, q)) {
		object->SetAxis(q.axis, t, 0);
		object->SetAngle(q.angle, t, 0);
	}
}

// Whether ForEachSurface was called in its object form: a live object, a
// number and a function.
bool IsObjectSurfaceWalk(lua_State* L)
{
	GameObject* object = nullptr;
	return !LuaReadArg(L, 1, object) && lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TFUNCTION;
}

} // namespace

// CollisionAdjustObject(obj, pos [, angle]).
int l_CollisionAdjustObject(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point pos;
	int32_t angle = 0;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 3, 2, object, pos, angle))
		return LuaFailWith(L, kCollisionAdjustName, status, EFailResult::Nil);
	CollisionAdjust(object, pos, angle);
	return 0;
}

// ForEachSurface(obj, mask, fn, ...) or (entity, state, mask [, fn, ...]):
// each triangle of the kinds in the mask handed to fn until it returns a
// true value, kind by kind.
int l_ForEachSurface(lua_State* L)
{
	if (IsObjectSurfaceWalk(L)) {
		GameObject* object = nullptr;
		int32_t mask = 0;
		LuaFunction fn;
		LuaReadArg(L, 1, object);
		LuaReadArg(L, 2, mask);
		LuaReadArg(L, 3, fn);
		for (int32_t kind = 0; kind < kWalkedSurfaceKinds; ++kind) {
			if (!(mask & (1 << kind)))
				continue;
			object->EnumSurfaces(kind,
				[&fn](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t) {
					return !LuaCallTriangleFunction(fn, a, b, c);
				},
				false);
		}
		return 0;
	}
	Entity* entity = nullptr;
	StateIdx state;
	int32_t mask = 0;
	LuaFunction fn;
	LuaArgsStatus status;
	const int count = status.Begin(L, 4, 3);
	const char* error = count < 3 ? ErrInvalidArgCount : nullptr;
	if (!error)
		error = LuaGetArgs(3, 3, L, 1, entity, state, mask);
	if (!error && count >= 4)
		error = LuaReadArg(L, 4, fn);
	if (error) {
		LuaFailWith(L, kForEachSurfaceName, error, EFailResult::Nothing);
		return 0;
	}
	// Without a function the walk would call nothing: there is nothing to do.
	if (!fn.L)
		return 0;
	for (int32_t kind = 0; kind < kWalkedSurfaceKinds; ++kind)
		if (mask & (1 << kind))
			ForEachEntitySurfaceTriangle(*entity, state.value, kind, fn);
	return 0;
}

// HasFov(obj, pos or object [, fov [, dz]]) or (obj, x, y, z, fov [, dz]):
// whether the point lies in the object's view cone of the full angle fov
// (arc-minutes); nothing for fov 0.
int l_HasFov(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point target;
	int32_t fov = 0, dz = 0;
	LuaArgsStatus status;
	bool ok;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		ok = LuaReadArgRange<1>(L, status, 6, 5, object, target.x, target.y, target.z, fov, dz);
	} else {
		const int count = status.Begin(L, 4, 2);
		const char* error = count < 2 || count > 4 ? ErrInvalidArgCount : nullptr;
		if (!error)
			error = LuaReadArg(L, 1, object);
		if (!error)
			error = LuaReadValue(L, 2, target);
		if (!error && count >= 3)
			error = LuaReadArg(L, 3, fov);
		if (!error && count >= 4)
			error = LuaReadArg(L, 4, dz);
		if (error)
			return LuaFailWith(L, kHasFovName, error, EFailResult::Nothing);
		ok = true;
	}
	if (!ok)
		return LuaFailWith(L, kHasFovName, status, EFailResult::Nothing);
	if (!target.IsValid())
		return LuaFailWith(L, kHasFovName, kFovInvalidPos, EFailResult::Nothing);
	if (fov < 0 || fov > kFullFov)
		return LuaFailWith(L, kHasFovName, kFovOutOfRange, EFailResult::Nothing);
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return LuaFailWith(L, kHasFovName, kFovNoTerrain, EFailResult::Nothing);
	if (fov == 0)
		return 0;
	if (fov == kFullFov) {
		lua_pushboolean(L, true);
		return 1;
	}
	if (!target.IsValidZ())
		target.z = terrain->GetHeight(target);
	target.z += dz;
	lua_pushboolean(L, object->HasFov(target, fov));
	return 1;
}

// GetInstancingId(obj): "" without the component or an id.
int l_GetInstancingId(lua_State* L)
{
	GameObject* object = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object);
	if (!status.ok)
		return LuaFailWith(L, kGetInstancingIdName, status, EFailResult::False);
	const ComponentInstancing* record = object->GetComponentInstancing();
	lua_pushstring(L, record ? record->m_name.Text() : "");
	return 1;
}

// SetInstancing(obj, id [, box [, point [, parameter]]]): an empty id
// releases the binding; without a usable box and parameter the bounds come
// from the entity state.
int l_SetInstancing(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::StrID id;
	MOR::Box box{};
	MOR::Point centre{};
	int32_t parameter = kNoInstancingParameter;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 5, 2, object, id, box, centre, parameter))
		return LuaFailWith(L, kSetInstancingName, status, EFailResult::False);
	const bool adding = !object->GetComponentInstancing() && !id.IsEmpty();
	// The component is added through the script frame so that the object's
	// table follows the moved record.
	if (adding)
		object = ChangeComponentFlags(object, 1u << ComponentInstancing::kBit, L, 1);
	object = SetInstancing(object, id, &box, centre, parameter);
	if (adding)
		object->UnlinkRenderObject(); // built again, now with its instances
	return 0;
}

} // namespace VEX
