// The precise questions asked of one object's surfaces: where a ray first
// enters its box and meets its triangles, where a segment or a thrown arc
// first meets its surfaces of chosen types, and whether a point lies inside
// its footprint seen from above. Objects of classes derived from
// "CollideLuaObject" answer the ray through the scripts.
#include <cmath>
#include <limits>

#include "MOR/math/crGeometry.h"
#include "MOR/math/crMatrix.h"
#include "MOR/math/crRenderMath.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollisionMath.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPlacement.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

using MOR::Pointf;

// Copies z as it stands, even when it marks a point without a height, so callers that care must
// check IsValidZ first.
Pointf ToF(const MOR::Point& p) { return {float(p.x), float(p.y), float(p.z)}; }
// Cuts toward zero, so -2.7 gives -2, and stays defined for input a plain cast can't take: NaN
// gives 0 and 3e9 gives 2147483647.
int32_t Trunc(float v)
{
	if (!(v == v))
		return 0;
	// The clamp is done in double because float can't hold 2147483647; it would round up to
	// 2147483648, which no longer fits the cast.
	return int32_t(std::clamp(double(v), -2147483648.0, 2147483647.0));
}
MOR::Point ToI(const Pointf& p) { return {Trunc(p.x), Trunc(p.y), Trunc(p.z)}; }
float Dist2(const Pointf& a, const Pointf& b)
{
	const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
	return dx * dx + dy * dy + dz * dz;
}
Pointf Sub(const Pointf& a, const Pointf& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Pointf Add(const Pointf& a, const Pointf& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Pointf Mul(const Pointf& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
using MOR::Cross;
using MOR::Dot;

// Turns the unsigned InvalidState into -1, the signed form in which states are handed to the
// entity here.
int32_t StateOf(const GameObject* object)
{
	const uint32_t state = object->GetState();
	return state == InvalidState ? -1 : int32_t(state);
}

// Squared distance from p to the segment a-b, in the plane when a point
// has no z.
uint64_t DistToSegment2(const MOR::Point& p, const MOR::Point& a, const MOR::Point& b)
{
	// One missing height flattens all three points, since a real z set against a marker value
	// would make a meaningless distance.
	const bool flat = !p.IsValidZ() || !a.IsValidZ() || !b.IsValidZ();
	auto f = [flat](const MOR::Point& q) { return Pointf{float(q.x), float(q.y), flat ? 0.0f : float(q.z)}; };
	const float d2 = f(p).DistToSegment2(f(a), f(b));
	// 1.8e19 lies just below 2^64 (about 1.845e19). Larger floats would overflow the cast, so they
	// become the maximum, which fails any radius test.
	return d2 >= 1.8e19f ? UINT64_MAX : uint64_t(d2);
}

// Looks at x and y alone, because a box without z is still usable. Zero width or depth counts as
// invalid.
bool BoxValid(const MOR::Box& b) { return b.min.x < b.max.x && b.min.y < b.max.y; }

// The box a ray must enter: the state's box joined with its mesh's (grown
// by the colliders that count for boxes).
MOR::Box RayBox(const Entity& entity, int32_t state)
{
	const Entity::State* record = entity.GetState(state, true);
	const MOR::Box stateBox = record ? record->m_box : MOR::Box{};
	const Entity::Mesh* mesh = entity.GetStateMesh(state);
	if (!mesh)
		return stateBox;
	MOR::Box meshBox = mesh->m_box;
	if (mesh->HasColliderFlags(kBoxColliderBit))
		entity.ExtendBoxByColliders(meshBox);
	// An invalid box must not take part in the join, or its corners would stretch the result
	// towards wherever they happen to lie. When both are invalid the state's box is returned.
	if (!BoxValid(meshBox))
		return stateBox;
	if (!BoxValid(stateBox))
		return meshBox;
	MOR::Box box = stateBox;
	box.min.x = std::min(box.min.x, meshBox.min.x);
	box.min.y = std::min(box.min.y, meshBox.min.y);
	box.max.x = std::max(box.max.x, meshBox.max.x);
	box.max.y = std::max(box.max.y, meshBox.max.y);
	// Heights are joined when both boxes have them, otherwise taken from the one that does. If
	// neither has any, the result stays without z and EnterBox treats it as endlessly tall.
	if (stateBox.HasZ() && meshBox.HasZ()) {
		box.min.z = std::min(box.min.z, meshBox.min.z);
		box.max.z = std::max(box.max.z, meshBox.max.z);
	} else if (!stateBox.HasZ() && meshBox.HasZ()) {
		box.min.z = meshBox.min.z;
		box.max.z = meshBox.max.z;
	}
	return box;
}

// The object's frame for the ray: turned about its world axis by its final
// angle, scaled and moved to its visual position (row vectors: v·M).
struct RayFrame {
	// m takes the object's frame to the world and inverse takes it back. Both are valid only after
	// Init returned true.
	MOR::Matrix4 m, inverse;
	// Mirroring is not part of m. EnterBox and NearestTriangleHit flip the y of boxes and
	// triangles instead, so what they compute can go through ToWorld with no further flip.
	bool mirrored = false;

	bool Init(GameObject* object)
	{
		const int32_t time = object->GetObjectTime();
		MOR::Point axis = object->GetFinalAxis();
		int32_t scale = int32_t(object->GetScale());
		if (ComponentAttach* attach = object->GetComponentAttach(); attach && attach->m_parent) {
			// An attached object takes its axis and scale from the attachment's cache, so the
			// update has to run before the three reads below.
			object->UpdateAttachTransform(time + object->TimeToAxisInterpolationEnd(), false);
			axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
			scale = attach->m_cachedScale;
		}
		mirrored = object->GetWorldMirrored();
		float sine, cosine;
		MOR::SinCosF(MOR::NormalizeAngle(object->GetAngle()), sine, cosine);
		// The scale is a percentage: 50 gives 0.5, 100 leaves sizes alone.
		const float s = float(scale) / 100.0f;
		m = MOR::Matrix4::Identity();
		const Pointf units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
		for (int i = 0; i < 3; ++i) {
			// With row vectors, v·M of a unit vector is simply the matching row of M, so the
			// turned and scaled unit vectors are the rows themselves.
			const Pointf row = MOR::RotateAxisSinCosF(units[i], ToF(axis), sine, cosine);
			m.m[i][0] = row.x * s;
			m.m[i][1] = row.y * s;
			m.m[i][2] = row.z * s;
		}
		MOR::Point pos = object->GetVisualPos(time);
		// An object without its own height stands on the terrain, and the matrix needs a real
		// number there.
		if (!pos.IsValidZ())
			pos.z = ObjectRealm().GetTerrainHeight(pos);
		m.m[3][0] = float(pos.x);
		m.m[3][1] = float(pos.y);
		m.m[3][2] = float(pos.z);
		// A scale of 0 leaves nothing to hit.
		return MOR::InvertMatrix4x4(&inverse, m) != nullptr;
	}
	// w is 1 for a point, which picks up the translation row, and 0 for a direction, which must be
	// turned and scaled but not moved.
	static Pointf Apply(const MOR::Matrix4& t, const Pointf& p, float w)
	{
		const MOR::Vec4f v = MOR::MulVec4Matrix({p.x, p.y, p.z, w}, t);
		if (w != 0 && v.w != 1 && v.w != 0)
			return {v.x / v.w, v.y / v.w, v.z / v.w};
		return {v.x, v.y, v.z};
	}
	Pointf ToWorld(const Pointf& p) const { return Apply(m, p, 1); }
};

// Where a ray enters the object's box (its exit when it starts inside), in
// the object's frame; false when it misses the box or meets it beyond limit2.
struct BoxEntry {
	// The direction is not normalised after the transform. A distance t along it therefore means
	// the same point in the object's frame and in the world.
	Pointf origin, direction; // the ray in the object's frame
	Pointf hit;               // world
	// A squared distance in world units, measured from the ray's world origin.
	float limit2 = 0;
};

// Picks the squared distance beyond which hits don't count: the caller's own limit, else the point
// where the ray meets the terrain, else a value so large that it hardly restricts anything.
float RayLimit(const MOR::Point& origin, const MOR::Point& direction, const float* limit2)
{
	if (limit2)
		return *limit2;
	MOR::Point ground;
	if (ObjectRealm().IntersectTerrainRay(origin, direction, ground))
		return Dist2(ToF(origin), ToF(ground));
	return 1e21f;
}

bool EnterBox(const RayFrame& frame, MOR::Box box, const MOR::Point& origin, const MOR::Point& direction,
	const float* limit2, BoxEntry& out)
{
	// Negating y reverses the order of the two bounds, so they also change places: -10..30 becomes
	// -30..10. The box is a copy, so the caller's stays as it was.
	if (frame.mirrored) {
		const int32_t lo = box.min.y;
		box.min.y = -box.max.y;
		box.max.y = -lo;
	}
	out.limit2 = RayLimit(origin, direction, limit2);
	out.origin = RayFrame::Apply(frame.inverse, ToF(origin), 1);
	out.direction = RayFrame::Apply(frame.inverse, ToF(direction), 0);
	// A box without heights becomes an endless column, leaving x and y to decide.
	const bool flat = !box.HasZ();
	AABB aabb;
	aabb.min = {float(box.min.x), float(box.min.y), flat ? -kInf : float(box.min.z)};
	aabb.max = {float(box.max.x), float(box.max.y), flat ? kInf : float(box.max.z)};
	Ray ray;
	ray.origin = {out.origin.x, out.origin.y, out.origin.z};
	ray.direction = {out.direction.x, out.direction.y, out.direction.z};
	Interval t;
	ray.IntersectBox(aabb, t);
	// An empty interval means the ray passes the box by; an interval wholly below 0 means the box
	// lies behind the origin.
	if (t.hi < t.lo || (t.lo < 0 && t.hi < 0))
		return false;
	// An interval of 10..30 starts ahead and gives the entry at 10; one of -5..20 means the origin
	// is inside, so the exit at 20 is used.
	const float at = t.lo >= 0 ? t.lo : t.hi;
	out.hit = frame.ToWorld(Add(out.origin, Mul(out.direction, at)));
	// The comparison is made in world units, since the object's scale distorts distances in its
	// own frame. A hit exactly at the limit still counts.
	return !(out.limit2 < Dist2(ToF(origin), out.hit));
}

// The nearest hit of the frame's ray on a type's triangles in the object's
// frame; false when none was hit.
bool NearestTriangleHit(const Entity& entity, int32_t state, int32_t type, const BoxEntry& ray, bool mirrored,
	Pointf& best)
{
	float bestD2 = 1e12f;
	bool hit = false;
	entity.EnumStateSurfaces(state, type, [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
		Pointf v0 = ToF(a), v1 = ToF(b), v2 = ToF(c);
		// Mirroring turns a triangle's winding round, so two corners are swapped to keep the same
		// side facing out.
		if (mirrored) {
			v0.y = -v0.y;
			v1.y = -v1.y;
			v2.y = -v2.y;
			std::swap(v1, v2);
		}
		Pointf at;
		if (MOR::IntersectRayTriangle(ray.origin, ray.direction, v0, v1, v2, &at)) {
			hit = true;
			// Distances are compared in the object's frame; the scale is uniform, so the order
			// from near to far is the same as in the world.
			const float d2 = Dist2(ray.origin, at);
			if (d2 < bestD2) {
				bestD2 = d2;
				best = at;
			}
		}
		// Keeps the enumeration going, as a later triangle may be nearer.
		return true;
	});
	return hit;
}

// --- Objects whose shape lives in the scripts ---------------------------------------------

bool IsScriptCollided(const GameObject* object)
{
	// Matches the class itself or any of its ancestors by name; an object without a class is
	// tested by its entity's surfaces.
	const CStaticClass* cls = object->GetStaticClass();
	if (!cls)
		return false;
	const MOR::StrID id = CollideLuaObjectClassName();
	if (cls->m_name == id)
		return true;
	for (const MOR::StrID& ancestor : cls->Ancestors())
		if (ancestor == id)
			return true;
	return false;
}

// The scripts' box of the object in its own frame; the point box (nothing
// to hit) when the callback fails or answers something else.
MOR::Box ScriptBox(lua_State* L, GameObject* object)
{
	// The stack height is remembered and restored at the end, so a failed call or an unexpected
	// result leaves nothing behind on the Lua stack.
	const int top = lua_gettop(L);
	MOR::Box box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	LuaGetFunction(L, nullptr, "CollideLuaObjectGetBBox");
	PushCObject(L, object);
	// The box is copied out while its value is still on the stack, because the pointer must not be
	// relied on once the value is popped.
	if (LuaCallFunction(L, "CollideLuaObjectGetBBox", 1, 1, 0) == 0)
		if (const MOR::Box* result = LuaToBox(L, -1))
			box = *result;
	lua_settop(L, top);
	return box;
}

bool ScriptTestRay(lua_State* L, GameObject* object, const Pointf& origin, const Pointf& direction)
{
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, "CollideLuaObjectTestRay");
	PushCObject(L, object);
	LuaPushPoint(L, ToI(origin));
	LuaPushPoint(L, ToI(direction));
	bool answer = false;
	// Accepts just nil or a boolean. A number or table, which Lua itself would take as true,
	// counts as a miss, and so does a failed call.
	if (LuaCallFunction(L, "CollideLuaObjectTestRay", 3, 1, 0) == 0 && (lua_isnil(L, -1) || lua_isboolean(L, -1)))
		answer = lua_toboolean(L, -1) != 0;
	lua_settop(L, top);
	return answer;
}

// The script says whether the ray hits but not where, so the reported point is where the ray meets
// the script's box.
bool TestScriptRay(GameObject* object, const MOR::Point& origin, const MOR::Point& direction, MOR::Point& hit,
	const float* limit2)
{
	lua_State* L = GetMainLuaState();
	if (!L)
		return false;
	const MOR::Box box = ScriptBox(L, object);
	// Equal corners are what ScriptBox returns on failure, so this ends the test before the second
	// script call.
	if (box.min == box.max)
		return false;
	RayFrame frame;
	BoxEntry entry;
	if (!frame.Init(object) || !EnterBox(frame, box, origin, direction, limit2, entry))
		return false;
	const bool answer = ScriptTestRay(L, object, entry.origin, entry.direction);
	// hit is written even when the script answers no; callers should read it only after a true
	// result.
	hit = ToI(entry.hit);
	return answer;
}

// --- Segments and arcs ---------------------------------------------------------------------

// The object's frame for segment and arc tests: its placement at its clock,
// with scale, mirroring and skew left to the entity-space walk's caller.
struct LocalFrame {
	ObjectPlacement p;

	// Undoes ToWorld step by step in reverse: move, turn back, unscale, unmirror. With scale 200,
	// mirrored and no turn, an offset of (100, 40, 0) becomes (50, 20, 0) and then (50, -20, 0);
	// ToWorld brings it back to (100, 40, 0).
	Pointf ToLocal(const Pointf& world) const
	{
		Pointf d = Sub(world, ToF(p.pos));
		// Without a height in the placement there is nothing to subtract, so the world z is kept.
		// ToWorld likewise adds x and y alone.
		if (!p.pos.IsValidZ())
			d.z = world.z;
		// Negating the sine while keeping the cosine turns by the opposite angle.
		MOR::RotateAxisSinCosArrayF(&d, 1, p.axis, -p.sine, p.cosine);
		// A scale of 0 would divide by zero; here it collapses the point to the origin.
		const float s = p.scale ? 100.0f / float(p.scale) : 0.0f;
		d = Mul(d, s);
		if (p.mirrored)
			d.y = -d.y;
		return d;
	}
	Pointf ToWorld(const Pointf& local) const
	{
		Pointf d = Mul(local, float(p.scale) / 100.0f);
		if (p.mirrored)
			d.y = -d.y;
		d = MOR::RotateAxisSinCosF(d, ToF(p.axis), p.sine, p.cosine);
		return p.pos.IsValidZ() ? Add(d, ToF(p.pos)) : Pointf{d.x + float(p.pos.x), d.y + float(p.pos.y), d.z};
	}
};

// A cheap refusal before any geometry. It is also the null check for the entity: WalkTypes uses
// the entity unchecked and relies on its callers having passed this first.
bool PassesSurfacePrecheck(const GameObject* object, int32_t mask)
{
	const Entity* entity = object->GetEntity();
	if ((mask & 1) && entity && entity->TestCollisionMask(kBoxColliderBit))
		return true;
	return entity && (entity->m_surfaceTypes & mask);
}

// Walks the mask's types in order with a per-triangle test, in world space
// or in the entity's; stops after a type when stopAtFirst and something was
// hit. The test answers whether the walk may go on.
template <class Test>
void WalkTypes(GameObject* object, int32_t mask, bool worldSpace, bool stopAtFirst, bool& found, Test test)
{
	const Entity* entity = object->GetEntity();
	for (int32_t t = 0; t < kNumSurfaceTypes; ++t) {
		// Bit t of the mask selects type t, so a mask of 5 walks types 0 and 2.
		if (!(mask & (1 << t)))
			continue;
		if (worldSpace)
			object->EnumSurfaces(
				t, [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t) { return test(a, b, c); },
				false);
		else
			entity->EnumStateSurfaces(StateOf(object), t, test);
		// found belongs to the caller and is set by its test. A false from the test concerns the
		// current type's triangles, so this check is what ends the walk over the remaining types.
		if (found && stopAtFirst)
			return;
	}
}

// The hit and triangle of the best candidate, brought back to the world.
void WriteResults(const LocalFrame* frame, const Pointf& best, const MOR::Point (&tri)[3], MOR::Point* hit,
	MOR::Point* triangle)
{
	// A null frame means the walk ran in world space and the corners need no transform. Either
	// output may be null.
	if (triangle)
		for (int k = 0; k < 3; ++k)
			triangle[k] = frame ? ToI(frame->ToWorld(ToF(tri[k]))) : tri[k];
	if (hit)
		*hit = frame ? ToI(frame->ToWorld(best)) : ToI(best);
}

// The 2D side products of the probe against a triangle: inside when all
// three have one sign; on an edge or degenerate is outside.
bool Inside2D(const MOR::Point& p, const MOR::Point& a, const MOR::Point& b, const MOR::Point& c)
{
	// The products are taken in 64 bits, as differences above about 46340 would already overflow
	// 32. Probe (1, 1) in the triangle (0, 0), (4, 0), (0, 4) gives 4, 8 and 4: one sign, so
	// inside. Both windings pass.
	const int64_t ax = int64_t(a.x) - p.x, ay = int64_t(a.y) - p.y;
	const int64_t bx = int64_t(b.x) - p.x, by = int64_t(b.y) - p.y;
	const int64_t cx = int64_t(c.x) - p.x, cy = int64_t(c.y) - p.y;
	const int64_t cab = ax * by - ay * bx, cbc = bx * cy - by * cx, cca = cx * ay - cy * ax;
	return (cab > 0 && cbc > 0 && cca > 0) || (cab < 0 && cbc < 0 && cca < 0);
}

} // namespace

// --- Ray ---------------------------------------------------------------------------------

bool GameObject::TestRay(const MOR::Point& origin, const MOR::Point& direction, MOR::Point& hit, bool precise,
	const float* limit2)
{
	if (IsScriptCollided(this))
		return TestScriptRay(this, origin, direction, hit, limit2);
	const Entity* entity = GetEntity();
	if (!entity)
		return false;
	const int32_t state = StateOf(this);
	RayFrame frame;
	BoxEntry entry;
	// Entering the box within the limit is enough for a true result. The triangles below can only
	// refine the hit point.
	if (!frame.Init(this) || !EnterBox(frame, RayBox(*entity, state), origin, direction, limit2, entry))
		return false;
	Pointf result = entry.hit;
	const Pointf from = ToF(origin);
	// Checks a triangle hit against the limit, not against an earlier hit, so with two accepted
	// hits the later call decides the result.
	auto nearer = [&](const Pointf& local) {
		const Pointf world = frame.ToWorld(local);
		if (Dist2(from, world) < entry.limit2)
			result = world;
	};
	Pointf best;
	if (precise && entity->GetNumSurfaces(state, 2) > 0 &&
		NearestTriangleHit(*entity, state, 2, entry, frame.mirrored, best))
		nearer(best);
	// Type 0 is preferred and type 3 stands in when the state has none of it. Type 7 is tried only
	// if the chosen one was not hit.
	const int32_t solid = entity->GetNumSurfaces(state, 0) > 0 ? 0 : 3;
	if (NearestTriangleHit(*entity, state, solid, entry, frame.mirrored, best) ||
		NearestTriangleHit(*entity, state, 7, entry, frame.mirrored, best))
		nearer(best);
	hit = ToI(result);
	return true;
}

// --- Segment -------------------------------------------------------------------------------

bool GameObject::IntersectSegment(const MOR::Point& start, const MOR::Point& end, int32_t mask, MOR::Point* hit,
	MOR::Point* triangle, bool worldSpace)
{
	if (!PassesSurfacePrecheck(this, mask))
		return false;
	const int64_t r = m_radius;
	// Compares squares to avoid a root: if the whole segment stays farther from the object's
	// position than its radius, no triangle is looked at.
	if (uint64_t(r * r) < DistToSegment2(GetVisualPos(GetObjectTime()), start, end))
		return false;
	// A caller that asks for neither the point nor the triangle just wants yes or no, so the first
	// hit settles it.
	const bool stopAtFirst = !hit && !triangle;
	LocalFrame frame;
	Pointf s = ToF(start), e = ToF(end);
	// Moving the two ends once into the object's frame is cheaper than moving every triangle to
	// the world.
	if (!worldSpace) {
		frame.p = ObjectPlacement::Of(this, false);
		frame.p.skewX = frame.p.skewY = 0;
		s = frame.ToLocal(s);
		e = frame.ToLocal(e);
	}
	const Pointf direction = Sub(e, s);
	float best = std::numeric_limits<float>::max();
	Pointf bestPoint{};
	MOR::Point bestTriangle[3];
	bool found = false;
	WalkTypes(this, mask, worldSpace, stopAtFirst, found, [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
		const Pointf p0 = ToF(a), p1 = ToF(b), p2 = ToF(c);
		const Pointf n = Cross(Sub(p0, p1), Sub(p0, p2));
		const float den = Dot(direction, n);
		// Accepts triangles the segment crosses along their normal. Opposite-facing, parallel and
		// degenerate ones are skipped, which also keeps the division below from having a zero
		// divisor.
		if (!(den > 0))
			return true;
		// The fraction of the segment at which it meets the triangle's plane: from z 100 down to
		// 0, a plane at z 25 gives 0.75. Both ends, 0 and 1, still count.
		const float u = Dot(Sub(p0, s), n) / den;
		if (u < 0 || u > 1)
			return true;
		const Pointf candidate = Add(s, Mul(direction, u));
		if (!MOR::IsInsideTriangle(candidate, p0, p1, p2))
			return true;
		found = true;
		if (stopAtFirst)
			return false;
		// Distances are measured in the frame of the walk. On a tie the triangle found first
		// stays.
		if (const float d2 = Dist2(candidate, s); d2 < best) {
			best = d2;
			bestPoint = candidate;
			bestTriangle[0] = a, bestTriangle[1] = b, bestTriangle[2] = c;
		}
		return true;
	});
	if (!found)
		return false;
	if (!stopAtFirst)
		WriteResults(worldSpace ? nullptr : &frame, bestPoint, bestTriangle, hit, triangle);
	return true;
}

// --- Parabola ------------------------------------------------------------------------------

bool GameObject::IntersectParabola(const MOR::Point& start, const MOR::Point& end, int32_t angle, int32_t mask,
	MOR::Point* hit, MOR::Point* triangle, bool worldSpace)
{
	if (!PassesSurfacePrecheck(this, mask))
		return false;
	MOR::Parabola arc;
	// When no arc joins the points at this angle there is nothing to test, and the answer is no
	// hit.
	if (!MOR::ParabolaFromPointsAndAngle(ToF(start), ToF(end), angle, arc))
		return false;
	const float r = float(m_radius);
	if (r * r < MOR::DistParabolaToPt2(ToF(GetVisualPos(GetObjectTime())), arc, nullptr, r * r))
		return false;
	LocalFrame frame;
	if (!worldSpace) {
		// The arc's ends and middle in the object's frame give the arc there.
		frame.p = ObjectPlacement::Of(this, false);
		frame.p.skewX = frame.p.skewY = 0;
		const Pointf p0 = frame.ToLocal(arc.origin);
		// The arc is a·t² + v·t + origin with t from 0 to 1, so its middle at t = 0.5 is a/4 + v/2
		// + origin.
		const Pointf half = frame.ToLocal(Add(Add(Mul(arc.a, 0.25f), Mul(arc.v, 0.5f)), arc.origin));
		const Pointf p1 = frame.ToLocal(Add(Add(arc.a, arc.v), arc.origin));
		const Pointf whole = Sub(p1, p0);
		arc.origin = p0;
		// Four times (half - p0) is a + 2v, and taking away whole, a + v, leaves v. With ends at
		// height 0 and middle at 30, v is 120 and a is -120, which gives 60 - 30 = 30 at t = 0.5.
		arc.v = Sub(Mul(Sub(half, p0), 4.0f), whole);
		arc.a = Sub(whole, arc.v);
	}
	const bool stopAtFirst = !hit && !triangle;
	float best = std::numeric_limits<float>::max();
	Pointf bestPoint{};
	MOR::Point bestTriangle[3];
	bool found = false;
	WalkTypes(this, mask, worldSpace, stopAtFirst, found, [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
		const Pointf p0 = ToF(a), p1 = ToF(b), p2 = ToF(c);
		Pointf n = Cross(Sub(p0, p1), Sub(p0, p2));
		const float len = std::sqrt(Dot(n, n));
		// A degenerate triangle has a zero normal, which is left as it is rather than divided by
		// zero.
		if (len > 0)
			n = Mul(n, 1.0f / len);
		Pointf points[2];
		const int count = MOR::IntersectParabolaTriangle(arc, {p0, n}, points);
		const Pointf* candidate = nullptr;
		// The curve can cross the plane twice; the first returned point that lies within the
		// triangle is taken.
		for (int i = 0; i < count && !candidate; ++i)
			if (MOR::IsInsideTriangle(points[i], p0, p1, p2))
				candidate = &points[i];
		if (!candidate)
			return true;
		found = true;
		if (stopAtFirst)
			return false;
		// Nearest means straight-line distance from the arc's start, not the length travelled
		// along the arc.
		if (const float d2 = Dist2(*candidate, arc.origin); d2 < best) {
			best = d2;
			bestPoint = *candidate;
			bestTriangle[0] = a, bestTriangle[1] = b, bestTriangle[2] = c;
		}
		return true;
	});
	if (!found)
		return false;
	if (!stopAtFirst)
		WriteResults(worldSpace ? nullptr : &frame, bestPoint, bestTriangle, hit, triangle);
	return true;
}

// --- Footprint -----------------------------------------------------------------------------

bool GameObject::IsPointInside2D(const MOR::Point& point, int32_t mask)
{
	const Entity* entity = GetEntity();
	int64_t radius;
	// When box colliders take part, the larger of the two radii is used so the circle test below
	// doesn't cut them off. Past this branch the entity is known not to be null.
	if ((mask & 1) && entity && entity->TestCollisionMask(kBoxColliderBit)) {
		radius = std::max(GetStateRadius(), m_radius);
	} else {
		if (!entity || !(entity->m_surfaceTypes & mask))
			return false;
		radius = GetStateRadius();
	}
	const int32_t time = GetObjectTime();
	MOR::Point centre = entity->CalcStateCenter(StateOf(this));
	LocalToWorld(&centre, time, 1, false, false);
	const int64_t dx = int64_t(point.x) - centre.x, dy = int64_t(point.y) - centre.y;
	// Rejects by a circle around the state's centre, moved to the world: with radius 100 an offset
	// of (80, 70) gives 11300 against 10000 and fails.
	if (radius * radius < dx * dx + dy * dy)
		return false;
	// Clearing the lowest set bit leaves 0 when just one was set: 4 & 3 is 0, while 6 & 5 is 4. An
	// empty mask has already been turned away above.
	const bool singleType = (mask & (mask - 1)) == 0;
	MOR::Point axis = GetFinalAxis();
	if (ComponentAttach* attach = GetComponentAttach(); attach && attach->m_parent) {
		UpdateAttachTransform(time + TimeToAxisInterpolationEnd(), false);
		axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
	}
	// An upright object turns within the ground plane, so the point can be taken into its frame
	// once. A tilted one changes its outline seen from above, so its triangles must be tested in
	// the world.
	const bool upright = axis.x == 0 && axis.y == 0 && axis.z > 0;
	MOR::Point probe = point;
	if (upright) {
		MOR::Point world = point;
		WorldToLocal(probe, world, time, false);
	}
	for (int32_t t = 0; t < kNumSurfaceTypes; ++t) {
		if (!(mask & (1 << t)))
			continue;
		bool visited = false, inside = false;
		auto test = [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c) {
			visited = true;
			// The walk stops at the first triangle that contains the probe, so inside still holds
			// that answer afterwards.
			inside = Inside2D(probe, a, b, c);
			return !inside;
		};
		if (upright)
			entity->EnumStateSurfaces(StateOf(this), t, test);
		else
			EnumSurfaces(
				t, [&](const MOR::Point& a, const MOR::Point& b, const MOR::Point& c, uint32_t) { return test(a, b, c); },
				false);
		if (inside)
			return true;
		// With a single type in the mask no later type could match, so the answer is final.
		if ((visited || !upright) && singleType)
			return false;
	}
	return false;
}

} // namespace VEX
