// Target bodies, the segment tests against bodies and obstacles, the body
// hit query of the scripts and the stored area-attack hit positions.
#include "game/tactics/VisibilityBodies.h"

#include <algorithm>
#include <cmath>

#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/core/crSystem.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/CombatPath.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/GameSpecificUnits.h"
#include "lua.hpp"
#include "lua/luaCore.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Describes units as placed bodies and finds where segments hit them or the obstacles of the
// collision world. A body is filled from an object, a point or a script table, and its bounding
// sphere then serves as a cheap filter before the species' colliders are placed and tested. Both
// batch tests append to a hit list owned by the caller and refer to segments by index, so the
// segment array must keep its order while the hits are in use. The two lists here are separate
// state, replaced by script calls and handed out by reference.
AreaAttackHitPositions s_proneHitPos;
AreaAttackHitPositions s_standingHitPos;

bool BodyHasZ(const Point& a, const Point& b) { return a.IsValidZ() && b.IsValidZ(); }

// z resolved to the walkable surface when it is the ground marker and x and
// y are valid.
void ResolveGroundZ(Point& p)
{
	// Points with an unset x or y are left alone, since there is no place to look up a surface.
	if (p.z == nInvalidZ && p.x != INT32_MIN && p.y != INT32_MIN)
		p.z = GetWalkableSurfaceZ(p);
}

// The distance between two points (2D when either lacks a z), the root taken
// with the wide shifting.
int32_t BodyHitDistance(const Point& a, const Point& b)
{
	// The differences are widened first, because two int32 coordinates can lie further apart than
	// an int32 holds. From (0, 0) to (3000, 4000) the result is 5000.
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
	if (BodyHasZ(a, b)) {
		const int64_t dz = int64_t(b.z) - a.z;
		d2 += uint64_t(dz * dz);
	}
	return int32_t(MOR::ISqrt64(d2));
}

glm::vec3 Metres(const Point& p) { return glm::vec3(float(p.x), float(p.y), float(p.z)) * 0.001f; }

Point FromMetres(const glm::vec3& v)
{
	// The small offset makes up for truncation: a coordinate that float rounding left at 1999.95
	// becomes 2000.05 and so 2000, not 1999.
	const glm::vec3 w = v * 1000.0f + 0.1f;
	return {int32_t(w.x), int32_t(w.y), int32_t(w.z)};
}

// The first point of the segment within the roots' interval, clamped to the
// segment; false when the interval misses it.
bool FirstInside(const glm::vec3& s, const glm::vec3& d, Interval roots, Point& out)
{
	// Roots of -0.2 and 0.4 mean the start lies inside, giving t = 0. Roots of 1.2 and 1.5 lie
	// past the end, so t1 exceeds t2 and there is no hit. The negated comparison also turns away
	// NaN roots.
	const float t1 = std::max(roots.lo, 0.0f), t2 = std::min(roots.hi, 1.0f);
	if (!(t1 <= t2))
		return false;
	out = FromMetres(s + d * t1);
	return true;
}

// A packed point as point_pack makes it.
Point UnpackTargetPos(int64_t v)
{
	// Shifting left by 10 and back copies bit 21 into the upper bits, so 0x3FFFFF reads as -1. The
	// lowest 22-bit value, -2097152, marks an unset coordinate.
	auto field22 = [](int64_t bits) {
		const int32_t c = int32_t(uint32_t(uint64_t(bits) << 10)) >> 10;
		return c == -(1 << 21) ? INT32_MIN : c;
	};
	// z is the signed top 20 bits. Its highest value, 524287, is the ground marker and its lowest,
	// -524288, an unset z.
	const int32_t z = int32_t(v >> 44);
	return {field22(v & 0x3FFFFF), field22((v >> 22) & 0x3FFFFF),
		z == (1 << 19) - 1 ? nInvalidZ : z == -(1 << 19) ? INT32_MIN : z};
}

int32_t StanceOfName(lua_State* L, int index)
{
	size_t length = 0;
	const char* text = lua_tolstring(L, index, &length);
	const MOR::StrID name(text, int64_t(length));
	// Indices 1 to 3 are the named stances; a name that matches none of them gives 0.
	for (int32_t i = 1; i < 4; ++i)
		if (name == StanceIDs[i])
			return i;
	return 0;
}

// A script field of an object's table as text, interned; empty otherwise.
MOR::StrID ObjectTextField(lua_State* L, GameObject* object, const char* field)
{
	const int top = lua_gettop(L);
	PushCObject(L, object);
	MOR::StrID id;
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, field);
		if (lua_type(L, -1) == LUA_TSTRING) {
			size_t length = 0;
			const char* text = lua_tolstring(L, -1, &length);
			id = MOR::StrID(text, int64_t(length));
		}
	}
	// Restoring the saved top drops whatever was pushed on either path, so callers can use this
	// amid their own stack work.
	lua_settop(L, top);
	return id;
}

GameObject* ObjectObjectField(lua_State* L, GameObject* object, const char* field)
{
	const int top = lua_gettop(L);
	PushCObject(L, object);
	GameObject* found = nullptr;
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, field);
		found = LuaToGameObjectArg(L, -1);
	}
	lua_settop(L, top);
	return found;
}

// Whether the object's entity has, in its current state, a spot of one of
// the types.
bool HasAnySpotOf(const GameObject* object, const SpotList& spots)
{
	const Entity* entity = object->GetEntity();
	if (!entity)
		return false;
	for (int32_t spot : spots)
		if (FirstSpotOfType(entity, object->GetStateIndex(), spot) >= 0)
			return true;
	return false;
}

void SetAreaAttackHitPos(lua_State* L, AreaAttackHitPositions& list)
{
	// Cleared before the type check, so passing anything but a table empties the list. Entries
	// that are not valid points are skipped, and later ones move up to fill the gap.
	list.clear();
	if (lua_type(L, 1) != LUA_TTABLE)
		return;
	const size_t n = lua_rawlen(L, 1);
	for (size_t i = 1; i <= n; ++i) {
		lua_rawgeti(L, 1, lua_Integer(i));
		const Point* p = LuaToPoint(L, -1);
		if (p && p->IsValid())
			list.push_back(*p);
		lua_pop(L, 1);
	}
}

} // namespace

// --- Target bodies ------------------------------------------------------------------------

void TargetBody::InitFromObject(lua_State* L, GameObject* o)
{
	// From here object is the unit that gets hit, while o is the thing whose placement is read.
	// Given a dummy, the unit comes from its obj field; given a unit with a dummy, o switches to
	// that dummy.
	if (IsObjKindOf(o, g_ClassTargetDummy)) {
		object = ObjectObjectField(L, o, "obj");
	} else {
		object = o;
		if (GameObject* dummy = GetTargetDummy(L, o))
			o = dummy;
	}
	stance = GetUnitStanceIndex(L, o);
	perSpotAreaCheck = true;
	species = MOR::StrID();
	// Other kinds of object keep the empty species and so take the default target spots.
	if (IsObjKindOf(object, g_ClassHittableObject)) {
		perSpotAreaCheck = false;
		species = ObjectTextField(L, object, "species");
	}
	spots.clear();
	if (const TargetSpotSet* set = FindTargetSpotSet(species))
		spots.append(set->spots.data(), set->spots.size());
	// A landmine without an entity of its own is represented by its first child that has one of
	// the aim spots. This has to come before the reads below, which take entity, state and
	// placement from o.
	if (!o->GetEntity() && IsObjKindOf(o, g_ClassLandmine) && !spots.empty()) {
		GameObject* found = nullptr;
		o->ForEachChild([&](GameObject* child) {
			if (!found && HasAnySpotOf(child, spots))
				found = child;
		});
		if (found)
			o = found;
	}
	entity = o->GetEntity();
	state = o->GetStateIndex();
	const int32_t time = o->GetObjectTime();
	int32_t duration = 0;
	phase = o->GetAnimPhase(0, time, duration);
	position = o->GetPos();
	// Objects standing on the terrain get a fresh surface height even when their stored z is a
	// real number.
	if (((o->m_gameFlags & gofOnTerrain) && o->IsOnMap()) || position.z == nInvalidZ)
		position.z = GetWalkableSurfaceZ(position);
	axis = ObjectWorldAxis(o);
	angle = o->GetAngle();
	scale = int32_t(o->GetScale());
	mirrored = o->GetWorldMirrored();
	Point centre;
	int32_t radius = 0;
	o->GetBSphere(state, centre, radius);
	const Point visual = o->GetVisualPos(time);
	// Carries the sphere from the visual position over to the resolved one: with a centre x of
	// 950, a visual x of 900 and a position x of 1000, it lands at 1050. The z survives when all
	// three points have one.
	boundCenter = {centre.x + position.x - visual.x, centre.y + position.y - visual.y,
		centre.IsValidZ() && BodyHasZ(position, visual) ? centre.z + position.z - visual.z : nInvalidZ};
	boundRadius = radius;
	ignoreTargetHit = false;
}

void TargetBody::InitFromPoint(const Point& p)
{
	// A null object makes the body test pass over this body, so a bare point can be aimed at but
	// yields no body hits.
	object = nullptr;
	entity = nullptr;
	species = MOR::StrID();
	state = -1;
	phase = 0;
	position = p;
	ResolveGroundZ(position);
	scale = 100;
	mirrored = false;
	perSpotAreaCheck = true;
	ignoreTargetHit = false;
	axis = {0, 0, 4096};
	angle = 0;
	spots.clear();
}

void TargetBody::CalcSpotsWorld(Point* out) const
{
	// Spot types become indices for the body's state, with -1 for a type the entity lacks. The
	// output must have room for spots.size() points, in the order of spots.
	MOR::fat_vector<int32_t, 64> indices;
	indices.resize(spots.size());
	for (size_t i = 0; i < spots.size(); ++i)
		indices[i] = FirstSpotOfType(entity, state, spots[i]);
	CalcEntitySpotsWorld(entity, state, phase, position, axis, angle, scale, mirrored, indices.data(),
		int32_t(spots.size()), out);
}

void ReadTargetBody(lua_State* L, int index, TargetBody& body)
{
	// Made absolute because the field reads below push values, which would shift a relative index.
	index = lua_absindex(L, index);
	if (const Point* p = LuaToPoint(L, index)) {
		body.InitFromPoint(*p);
		return;
	}
	// Game objects can themselves be script tables, so this test must come before the plain table
	// branch.
	if (GameObject* object = LuaToGameObjectArg(L, index)) {
		body.InitFromObject(L, object);
		return;
	}
	if (lua_type(L, index) != LUA_TTABLE)
		return;
	const int top = lua_gettop(L);
	// Each call first drops the previous field, so the value read sits at -1 and the stack grows
	// by one slot at most.
	auto field = [&](const char* name) {
		lua_settop(L, top);
		lua_getfield(L, index, name);
		return lua_type(L, -1);
	};
	auto integer = [&](int32_t& out) {
		lua_Integer value = 0;
		if (LuaToIntegerOrText(L, -1, value))
			out = int32_t(uint64_t(value));
	};
	// Read first, because it fills the whole body; the fields after it then override single values
	// of that placement.
	if (field("obj") == LUA_TTABLE)
		if (GameObject* object = LuaToGameObjectArg(L, -1))
			body.InitFromObject(L, object);
	if (field("entity") == LUA_TSTRING) {
		size_t length = 0;
		const char* name = lua_tolstring(L, -1, &length);
		body.entity = FindEntity(MOR::StrID(name, int64_t(length)));
	}
	if (field("stance") == LUA_TSTRING)
		body.stance = StanceOfName(L, -1);
	if (const int type = field("anim"); type == LUA_TNUMBER || type == LUA_TSTRING) {
		// The reader returns an error text or null, so an animation that cannot be read keeps the
		// earlier state.
		StateIdx state;
		if (!LuaReadValue(L, lua_gettop(L), state))
			body.state = state.value;
	}
	if (field("phase") == LUA_TNUMBER)
		integer(body.phase);
	// A number or text is a packed position, anything else is tried as a point. Both ways a
	// ground-marker z is resolved at once.
	if (const int type = field("pos"); type == LUA_TNUMBER || type == LUA_TSTRING) {
		lua_Integer packed = 0;
		if (LuaToIntegerOrText(L, -1, packed))
			body.position = UnpackTargetPos(packed);
		ResolveGroundZ(body.position);
	} else if (const Point* p = LuaToPoint(L, -1)) {
		body.position = *p;
		ResolveGroundZ(body.position);
	}
	if (field("axis") == LUA_TUSERDATA)
		if (const Point* p = LuaToPoint(L, -1))
			body.axis = *p;
	field("angle");
	integer(body.angle);
	field("scale");
	integer(body.scale);
	if (field("mirrored") == LUA_TBOOLEAN)
		body.mirrored = lua_toboolean(L, -1);
	if (field("per_spot_area_check") == LUA_TBOOLEAN)
		body.perSpotAreaCheck = lua_toboolean(L, -1);
	// Unlike the other switches, a missing field counts here and sets false.
	if (const int type = field("ignore_target_hit"); type == LUA_TBOOLEAN || type == LUA_TNIL)
		body.ignoreTargetHit = lua_toboolean(L, -1);
	if (field("spots") == LUA_TTABLE)
		ReadSpotList(L, body.spots);
	lua_settop(L, top);
	if (!body.entity)
		return;
	// The fields may have changed the placement, so the bound is rebuilt from the entity's state.
	// Without an entity the earlier bound stays; without a state the radius becomes 0.
	const Entity::State* state = body.entity->GetState(body.state, true);
	Point centre = state ? state->m_bsphereCenter : Point{};
	if (!centre.IsValidZ())
		centre.z = 0;
	// Scale is in percent, so 40 at 150 gives 60; the product is taken in 64 bits. Scaling and
	// mirroring happen in the entity's own frame and must precede the rotation.
	centre = {int32_t(int64_t(centre.x) * body.scale / 100), int32_t(int64_t(centre.y) * body.scale / 100),
		int32_t(int64_t(centre.z) * body.scale / 100)};
	if (body.mirrored)
		centre.y = -centre.y;
	centre = MOR::RotateAxis(centre, body.axis, body.angle);
	const Point& p = body.position;
	body.boundCenter = {p.x + centre.x, p.y + centre.y, p.IsValidZ() && centre.IsValidZ() ? p.z + centre.z : nInvalidZ};
	body.boundRadius = int32_t(int64_t(body.scale) * (state ? state->m_bsphereRadius : 0) / 100);
}

// --- Segment tests ------------------------------------------------------------------------

bool SegmentHitsSphere(const Point& start, const Point& end, const Point& centre, int32_t radius, Point& out)
{
	const glm::vec3 s = Metres(start), d = Metres(end) - s, m = s - Metres(centre);
	const float r = float(radius) * 0.001f;
	Interval roots;
	// Solves |s + t*d - centre| = r for t. A segment from x = 0 to 10000 against a sphere at 5000
	// with radius 1000 gives 100t² - 100t + 24 = 0, with roots 0.4 and 0.6, so the hit is at x =
	// 4000.
	if (SolveQuadratic(glm::dot(d, d), 2.0f * glm::dot(d, m), glm::dot(m, m) - r * r, roots) == 0)
		return false;
	return FirstInside(s, d, roots, out);
}

bool SegmentHitsCapsule(const Point& start, const Point& end, const Point& a, const Point& b, int32_t radius,
	Point& out)
{
	const glm::vec3 s = Metres(start), d = Metres(end) - s;
	Capsule capsule;
	capsule.centre = (Metres(a) + Metres(b)) * 0.5f;
	// half runs from the middle to end b, so equal ends would leave the capsule without an axis.
	// The body test sends that case to the sphere test instead.
	capsule.half = Metres(b) - capsule.centre;
	capsule.radius = float(radius) * 0.001f;
	Interval roots;
	if (!Ray{s, d}.IntersectCapsule(capsule, roots))
		return false;
	return FirstInside(s, d, roots, out);
}

void CollideSegmentsWithBodies(lua_State* L, SegmentHits& hits, const HitSegment* segments, int32_t segmentCount,
	const TargetBody* bodies, int32_t bodyCount, GameObject* attacker, const TargetBody* targets)
{
	if (segmentCount <= 0 || bodyCount <= 0)
		return;
	const bool relations = attacker && IsObjKindOf(attacker, g_ClassHittableObject);
	int32_t bodyHits = 0;
	GameObject* relationOf = nullptr;
	int32_t relation = 0;
	MOR::fat_vector<Point, 64> spotPos;
	for (int32_t b = 0; b < bodyCount; ++b) {
		const TargetBody& body = bodies[b];
		if (!body.object || !body.object->GetEntity())
			continue;
		const UnitColliderSet* set = nullptr;
		bool spotsDone = false;
		for (int32_t s = 0; s < segmentCount; ++s) {
			const HitSegment& seg = segments[s];
			// An attacker is not hit by its own segments.
			if (attacker && attacker == body.object)
				continue;
			// Compared by object, so another body record of the same unit also counts as the aimed
			// one.
			const bool isTarget = targets && seg.target >= 0 && targets[seg.target].object == body.object;
			if (isTarget && targets[seg.target].ignoreTargetHit)
				continue;
			// A segment without length has no direction to intersect with.
			if (seg.start == seg.end)
				continue;
			// The bound prefilter: its centre within the segment's box grown
			// by its radius, then the sphere itself.
			const Point& c = body.boundCenter;
			const int32_t r = body.boundRadius;
			auto outside = [r](int32_t v, int32_t a, int32_t e) {
				// With a segment from 0 to 1000 and a radius of 200, a centre at 1300 lies beyond
				// 1200 and is outside. The 64-bit sums keep extreme coordinates from wrapping.
				return int64_t(v) < int64_t(std::min(a, e)) - r || int64_t(v) > int64_t(std::max(a, e)) + r;
			};
			if (outside(c.x, seg.start.x, seg.end.x) || outside(c.y, seg.start.y, seg.end.y) ||
				(c.IsValidZ() && BodyHasZ(seg.start, seg.end) && outside(c.z, seg.start.z, seg.end.z)))
				continue;
			Point h;
			if (!SegmentHitsSphere(seg.start, seg.end, c, r, h))
				continue;
			// The set is looked up once a segment passes the bound. A species without one can't be
			// hit by the remaining segments either, so the body is left.
			if (!set && !(set = FindUnitColliderSet(body.species)))
				break;
			// Placing the spots is put off until needed and done once per body. The buffer is
			// shared between bodies, so the flag has to start false for each.
			if (!spotsDone) {
				spotPos.resize(set->spots.size());
				CalcObjectSpotsWorld(body.object, body.state, body.phase, body.position, body.angle,
					set->spots.data(), int32_t(set->spots.size()), spotPos.data());
				spotsDone = true;
			}
			int32_t best = -1, targetSpot = -1;
			MOR::StrID bodyPart;
			// An aimed body starts with a hit at the target point, so once its bound is met it is
			// reported even if no collider is. Colliders of other body parts are then ignored.
			if (isTarget) {
				best = BodyHitDistance(seg.start, seg.targetPoint);
				targetSpot = seg.targetSpot;
				bodyPart = seg.bodyPart;
			}
			for (const UnitCollider& collider : set->colliders) {
				if (isTarget && collider.bodyPart != seg.bodyPart)
					continue;
				const Point& p1 = spotPos[size_t(collider.spot1)];
				bool hit;
				if (collider.type == ucSphere)
					hit = SegmentHitsSphere(seg.start, seg.end, p1, collider.radius, h);
				else if (const Point& p2 = spotPos[size_t(collider.spot2)]; p1 == p2)
					hit = SegmentHitsSphere(seg.start, seg.end, p1, collider.radius, h);
				else
					hit = SegmentHitsCapsule(seg.start, seg.end, p1, p2, collider.radius, h);
				if (!hit)
					continue;
				const int32_t d = BodyHitDistance(seg.start, h);
				// On equal distance the later collider wins, and a collider also replaces the
				// assumed hit at the target point.
				if (best < 0 || d <= best) {
					best = d;
					targetSpot = collider.targetSpot;
					bodyPart = collider.bodyPart;
				}
			}
			if (best < 0)
				continue;
			// The team lookup goes through the scripts, so its result is kept while the body's
			// object stays the same.
			if (relations && relationOf != body.object) {
				relationOf = body.object;
				relation = GetTeamRelation(L, attacker, body.object);
			}
			SegmentHit out;
			out.segment = uint32_t(s);
			// The high base keeps these numbers apart from obstacle sequences, which follow the
			// size of the hit list, as long as that list stays under a million.
			out.sequence = 1000000 + bodyHits++;
			out.distance = best;
			out.relation = relations ? relation : 0;
			out.object = body.object;
			out.targetSpot = targetSpot;
			out.bodyPart = bodyPart;
			out.isTarget = isTarget;
			hits.push_back(out);
		}
	}
}

void CollideSegmentsWithObstacles(SegmentHits& hits, const HitSegment* segments, int32_t segmentCount,
	uint32_t queryFlags, uint32_t collisionMask, bool skipHiddenLandmines, const TargetBody* targets)
{
	if (segmentCount <= 0)
		return;
	CollisionQuery query;
	query.m_flags = queryFlags;
	query.m_maskAny = collisionMask;
	query.m_shapes.reserve(size_t(segmentCount));
	for (int32_t i = 0; i < segmentCount; ++i) {
		// One shape is added per segment in the same order, so a hit's shape number also indexes
		// segments.
		query.m_shapes.push_back({});
		CollisionQuery::Shape& shape = query.m_shapes.back();
		shape.desc.kind = ckPoint;
		shape.desc.centre = Metres(segments[i].start);
		shape.sweep = Metres(segments[i].end) - shape.desc.centre;
	}
	const uint64_t started = MOR::GetPreciseTicks(1000);
	// The shared pointer keeps the world alive during the query. Without a world no hits are
	// added, though the statistics still count the rays.
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (world) {
		// Normals are read under the lock, while every collider hit is
		// certain to exist.
		MOR::SharedLock lock(world->GetLock());
		world->Collide(query);
		for (int i = 0; i < int(query.m_hits.size()); ++i) {
			const CollisionQuery::Hit& qh = query.m_hits[size_t(i)];
			const Collider* collider = qh.collider;
			GameObject* owner = collider ? collider->GetOwner() : nullptr;
			GameObject* object = owner;
			if (owner) {
				const ComponentAttach* attach = owner->GetComponentAttach();
				// A non-root part attached to a landmine reports the mine itself as the object
				// hit.
				GameObject* parent = attach && !(owner->m_enumFlags & efRoot) ? owner->GetParent() : nullptr;
				if (parent && IsObjKindOf(parent, g_ClassLandmine))
					object = parent;
			}
			// Visibility is tested on the part that owns the collider, but the kind on the object
			// reported, so a hidden part of a mine is skipped too.
			if (skipHiddenLandmines && owner && !(owner->m_enumFlags & efVisible) &&
				IsObjKindOf(object, g_ClassLandmine))
				continue;
			const HitSegment& seg = segments[qh.shape];
			const CollisionQuery::Shape& shape = query.m_shapes[qh.shape];
			const Point at = FromMetres(shape.desc.centre + shape.sweep * qh.t);
			glm::vec3 normal(0.0f);
			if (collider)
				collider->GetHitNormal(normal, query, i);
			SegmentHit out;
			out.segment = qh.shape;
			// Counts the hits already in the list, including those the caller passed in; skipped
			// mines leave no gap.
			out.sequence = int32_t(hits.size());
			out.distance = BodyHitDistance(seg.start, at);
			out.object = object;
			out.normal[0] = int32_t(normal.x * 1000.0f + 0.1f);
			out.normal[1] = int32_t(normal.y * 1000.0f + 0.1f);
			out.normal[2] = int32_t(normal.z * 1000.0f + 0.1f);
			out.targetSpot = -1;
			out.isTarget = targets && seg.target >= 0 && object && targets[seg.target].object == object;
			hits.push_back(out);
		}
	}
	LOSProfileStats& stats = GetLOSProfileStats();
	// Both figures add up over calls. The time covers the wait for the lock and the building of
	// hits as well as the query.
	stats.lastCollideMs += int32_t(MOR::GetPreciseTicks(1000) - started);
	stats.lastRayCount += uint64_t(segmentCount);
}

// --- Script functions ---------------------------------------------------------------------

int l_GetBodyHitArea(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetBodyHitArea";
	const Point* p1 = LuaToPoint(L, 1);
	if (!p1)
		return luaL_argerror(L, 1, "'point' expected");
	const Point* p2 = LuaToPoint(L, 2);
	if (!p2)
		return luaL_argerror(L, 2, "'point' expected");
	if (!p1->IsValid() || !p2->IsValid()) {
		LuaReportArgError(L, kName, p1->IsValid() ? kBodyHitP2Invalid : kBodyHitP1Invalid, 1);
		return 0;
	}
	TargetBody body;
	ReadTargetBody(L, 3, body);
	// A bare point or an unreadable value leaves object null and ends here with an error and no
	// results.
	if (!body.object) {
		LuaReportArgError(L, kName, kBodyHitNoObject, 1);
		return 0;
	}
	HitSegment segment;
	segment.start = *p1;
	segment.end = *p2;
	ResolveGroundZ(segment.start);
	ResolveGroundZ(segment.end);
	segment.origin = segment.start;
	segment.targetPoint = segment.end;
	SegmentHits hits;
	// With no targets given, the segment aims at no body part, so the nearest collider of any part
	// decides. One body and one segment give at most one hit.
	CollideSegmentsWithBodies(L, hits, &segment, 1, &body, 1, nullptr, nullptr);
	if (hits.empty())
		return 0;
	const SegmentHit& hit = hits[0];
	lua_pushstring(L, hit.bodyPart.Text());
	Point along = {segment.end.x - segment.start.x, segment.end.y - segment.start.y,
		BodyHasZ(segment.start, segment.end) ? segment.end.z - segment.start.z : nInvalidZ};
	// A hit stores its distance, not its point, so the point is rebuilt by cutting the segment's
	// direction to that length: 4000 along a segment from x = 0 to 10000 gives x = 4000.
	along.SetLen(hit.distance);
	LuaPushPoint(L, {segment.start.x + along.x, segment.start.y + along.y,
						along.IsValidZ() && segment.start.IsValidZ() ? segment.start.z + along.z : nInvalidZ});
	return 2;
}

int l_SetAreaAttackProneHitPos(lua_State* L)
{
	SetAreaAttackHitPos(L, s_proneHitPos);
	return 0;
}

int l_SetAreaAttackStandingHitPos(lua_State* L)
{
	SetAreaAttackHitPos(L, s_standingHitPos);
	return 0;
}

// These return the live lists, so a held reference sees the contents change at the next script
// call that sets them.
const AreaAttackHitPositions& GetAreaAttackProneHitPos() { return s_proneHitPos; }
const AreaAttackHitPositions& GetAreaAttackStandingHitPos() { return s_standingHitPos; }

} // namespace VEX
