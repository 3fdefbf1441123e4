/*
 * Implements overlap, containment, ray cast and sweep tests for boxes, oriented boxes, spheres and
 * capsules, and the bookkeeping of query hits. Pair tests are one-sided: a class handles its own
 * kind and those numbered below it. Oriented boxes are handled by moving the other shape into the
 * box's frame, where the box is axis-aligned. A ray cast finds an interval of t along the state's
 * segment and hands it to ReportCrossings, which checks it against GetMaxFraction and records
 * through AddHit. AddHit in turn changes what GetMaxFraction answers next, so the two share the
 * state's slot and the query's hit list.
 */
#include "VEX/collision/geCollision.h"

#include "VEX/objects/geObject.h"

#include <algorithm>
#include <cmath>

namespace VEX {

using glm::vec3;

namespace {

// The other collider's concrete shape when it is of the given class.
template <class T>
const T* As(const Collider& c)
{
	// The cast is sound because each concrete class has its own kKind. Null for another kind lets
	// callers try the classes one after another.
	return c.GetKind() == T::kKind ? static_cast<const T*>(&c) : nullptr;
}

// An interval wholly outside the unit range comes out with lo above hi, which is how emptiness is
// expressed: [1.2, 1.5] becomes [1.2, 1], while [-0.5, 0.4] becomes [0, 0.4].
Interval ClipToUnit(const Interval& t) { return {std::max(t.lo, 0.0f), std::min(t.hi, 1.0f)}; }

// Is the clipped [max(t0, 0), min(t1, limit)] non-empty?
bool TouchesBefore(const Interval& t, float limit) { return std::max(t.lo, 0.0f) <= std::min(t.hi, limit); }

// Squared, so callers compare it with a squared radius and need no square root.
float Distance2(const vec3& a, const vec3& b) { return glm::dot(a - b, a - b); }

// Where a query's hit shape stood at the hit: start + t·motion.
vec3 HitPosition(const CollisionQuery& query, int hit)
{
	// The result is the centre of the query shape, not the contact point, unless the shape is
	// itself a point. With centre x = 2, sweep x = 10 and t = 0.25 it gives x = 4.5.
	const CollisionQuery::Hit& h = query.m_hits[hit];
	const CollisionQuery::Shape& s = query.m_shapes[h.shape];
	return s.desc.centre + s.sweep * h.t;
}

// Reports the entry te and, with cqfFrontAndBack, the exit tx of a segment
// through a collider, each when it lies within [0, the shape's maximum
// fraction]; an exit within 1e-4 of a recorded entry is the same crossing.
int ReportCrossings(const Collider& collider, CollisionQuery::ShapeState& state, const Interval& t)
{
	CollisionQuery& query = *state.m_query;
	CollisionQuery::Hit hit;
	// HitPosition later uses this index to find the shape again, so a recorded hit stays usable
	// after the state is gone.
	hit.shape = uint32_t(state.m_shape);
	hit.collider = &collider;
	bool entered = false;
	float limit = query.GetMaxFraction(state);
	// A negative entry means the segment starts inside, so no entry is reported. For [-0.2, 0.6]
	// only the exit at 0.6 can be, and that needs cqfFrontAndBack.
	if (0 <= t.lo && t.lo <= limit) {
		hit.t = t.lo;
		if (query.AddHit(state, hit) == teStop)
			return teStop;
		entered = true;
	}
	if (!(query.m_flags & cqfFrontAndBack))
		return teContinue;
	if (entered && IsNearZero(t.hi - t.lo))
		return teContinue;
	// Read again because the entry just added may have lowered the limit. With cqfSingleResult and
	// cqfSorted an entry at 0.3 makes the limit 0.3, so an exit at 0.6 is dropped and cannot
	// overwrite the nearer hit. Without cqfSingleResult the limit stays 1 and both are kept.
	limit = query.GetMaxFraction(state);
	if (0 <= t.hi && t.hi <= limit) {
		hit.t = t.hi;
		if (query.AddHit(state, hit) == teStop)
			return teStop;
	}
	return teContinue;
}

// A shape moving along the state's motion against a box, up to its maximum
// fraction: standing shapes by the static test, moving ones by sweeping the
// box the other way.
template <class StaticTest, class SweepTest>
bool OverlapsSwept(const CollisionQuery::ShapeState& state, StaticTest standing, SweepTest sweep)
{
	const vec3& v = state.m_segment.direction;
	if (IsZeroVector(v, kCollisionEpsilon))
		return standing();
	// Only relative motion matters, so the shape stands still and the box moves by -v at the same
	// t. A finished shape has a limit of -inf, which no interval clipped at 0 can meet.
	return TouchesBefore(sweep(-v), state.m_query->GetMaxFraction(state));
}

bool SphereTouchesBox(const Sphere& s, const AABB& box) { return Distance2(s.centre, box.Clamp(s.centre)) <= s.radius * s.radius; }

// The sphere's centre in the oriented box's frame, clamped to its local box.
bool SphereTouchesObb(const Sphere& s, const Obb& obb)
{
	// Rotation and translation keep distances, so the radius needs no conversion.
	const vec3 p = obb.WorldToLocal(s.centre);
	return Distance2(p, obb.LocalBox().Clamp(p)) <= s.radius * s.radius;
}

// The segment of a capsule as a ray from its centre, parameters -1 .. 1.
Ray Axis(const Capsule& c) { return {c.centre, c.half}; }

} // namespace

void Collider::SetOwner(const GameObject* object) { m_owner = ObjectArena::ToOffset(object); }

// SetOwner accepts a const object, but the trip through the offset drops the const: callers get a
// mutable object back.
GameObject* Collider::GetOwner() const { return ObjectArena::FromOffset<GameObject>(m_owner); }

bool CollidersOverlap(const Collider& a, const Collider& b)
{
	// Asking the lower kind would lose contacts: ColliderBox::Overlaps answers false for a sphere,
	// so a box and a sphere must go to the sphere. For equal kinds a answers.
	return a.GetKind() < b.GetKind() ? b.Overlaps(a) : a.Overlaps(b);
}

int RayCastObb(const Collider& collider, const Obb& obb, CollisionQuery::ShapeState& state)
{
	// The direction is transformed with the origin and must not be normalised, because the t found
	// in the box's frame is reported as the fraction of the world segment.
	const Ray local = obb.GetInverseTransform().TransformRay(state.m_segment);
	Interval t;
	if (!local.IntersectBox(obb.LocalBox(), t))
		return teContinue;
	return ReportCrossings(collider, state, t);
}

// The geometry comes from the sphere alone; the collider is just what the hit records.
int RayCastSphere(const Collider& collider, const Sphere& sphere, CollisionQuery::ShapeState& state)
{
	Interval t;
	if (!state.m_segment.IntersectSphere(sphere, t))
		return teContinue;
	return ReportCrossings(collider, state, t);
}

// --- Box -----------------------------------------------------------------------

void ColliderBox::Init(const ColliderDesc& d) { m_box = {d.centre - d.extent, d.centre + d.extent}; }

// Undoes Init: min 2 and max 6 on an axis give extent 2 and centre 4. Fields a box has no use for,
// such as rotation and radius, keep what the caller had in them.
void ColliderBox::GetDesc(ColliderDesc& d) const
{
	d.kind = ckBox;
	d.extent = (m_box.max - m_box.min) * 0.5f;
	d.centre = m_box.min + d.extent;
}

bool ColliderBox::OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const
{
	return OverlapsSwept(
		state, [&] { return m_box.Intersects(box); }, [&](const vec3& v) { return m_box.SweepBox(box, v); });
}

int ColliderBox::RayCast(CollisionQuery::ShapeState& state) const
{
	Interval t;
	if (!state.m_segment.IntersectBox(m_box, t))
		return teContinue;
	return ReportCrossings(*this, state, t);
}

bool ColliderBox::Overlaps(const Collider& other) const
{
	const auto* box = As<ColliderBox>(other);
	return box && m_box.Intersects(box->m_box);
}

void ColliderBox::GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const
{
	const Interval r = plane.GetBoxDistanceRange(m_box);
	lo = r.lo;
	hi = r.hi;
}

int ColliderBox::Sweep(const Collider& other, const vec3& motion, ContactCallback callback) const
{
	const auto* box = As<ColliderBox>(other);
	if (!box)
		return teContinue;
	// The callback is called even when the boxes miss, with an empty interval.
	return callback(ClipToUnit(m_box.SweepBox(box->m_box, motion)));
}

void ColliderBox::GetHitNormal(vec3& normal, const CollisionQuery& query, int hit) const
{
	normal = m_box.GetHitNormal(HitPosition(query, hit));
}

// --- Oriented box -------------------------------------------------------------------

void ColliderObb::Init(const ColliderDesc& d) { m_obb = {d.rotation, d.centre, d.extent}; }

void ColliderObb::GetDesc(ColliderDesc& d) const
{
	d.kind = ckObb;
	d.rotation = m_obb.rotation;
	d.centre = m_obb.centre;
	d.extent = m_obb.half;
}

bool ColliderObb::OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const
{
	return OverlapsSwept(
		state, [&] { return m_obb.IntersectsBox(box); }, [&](const vec3& v) { return m_obb.SweepBox(box, v); });
}

int ColliderObb::RayCast(CollisionQuery::ShapeState& state) const { return RayCastObb(*this, m_obb, state); }

bool ColliderObb::ContainsPoint(const vec3& p) const
{
	const vec3 q = m_obb.WorldToLocal(p);
	return m_obb.LocalBox().ContainsPoint(q, 0);
}

bool ColliderObb::Overlaps(const Collider& other) const
{
	if (const auto* box = As<ColliderBox>(other))
		return m_obb.IntersectsBox(box->m_box);
	if (const auto* obb = As<ColliderObb>(other)) {
		// The test in the other's frame over-reports near corners; boxes
		// whose bounds are apart never touch.
		if (!m_obb.GetBBox().Intersects(obb->m_obb.GetBBox()))
			return false;
		// This box in the other's frame, where the other is axis-aligned.
		const ColliderTransform inv = obb->m_obb.GetInverseTransform();
		// The rotations compose, so about a shared axis a box at 50 degrees seen from one at 30
		// stands at 20. The half extents stay, as the transform has no scale.
		const Obb local{QuatMul(inv.rotation, m_obb.rotation), inv.TransformPoint(m_obb.centre), m_obb.half};
		return local.IntersectsBox(obb->m_obb.LocalBox());
	}
	return false;
}

void ColliderObb::GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const
{
	const Interval r = plane.GetObbDistanceRange(m_obb);
	lo = r.lo;
	hi = r.hi;
}

int ColliderObb::Sweep(const Collider& other, const vec3& motion, ContactCallback callback) const
{
	if (const auto* box = As<ColliderBox>(other))
		return callback(ClipToUnit(m_obb.SweepBox(box->m_box, motion)));
	if (const auto* obb = As<ColliderObb>(other)) {
		// In the moving box's frame it is axis-aligned; this box stands there.
		const ColliderTransform inv = obb->m_obb.GetInverseTransform();
		const Obb local{QuatMul(inv.rotation, m_obb.rotation), inv.TransformPoint(m_obb.centre), m_obb.half};
		// The motion is a displacement, so it is rotated but not translated. Its length is kept,
		// and t means the same in both frames.
		return callback(ClipToUnit(local.SweepBox(obb->m_obb.LocalBox(), QuatRotate(inv.rotation, motion))));
	}
	return teContinue;
}

void ColliderObb::GetHitNormal(vec3& normal, const CollisionQuery& query, int hit) const
{
	const vec3 local = m_obb.WorldToLocal(HitPosition(query, hit));
	// The normal is a direction, so only the rotation takes it back to world space.
	normal = QuatRotate(m_obb.rotation, m_obb.LocalBox().GetHitNormal(local));
}

// --- Sphere ----------------------------------------------------------------------------

void ColliderSphere::Init(const ColliderDesc& d) { m_sphere = {d.centre, d.radius}; }

void ColliderSphere::GetDesc(ColliderDesc& d) const
{
	d.kind = ckSphere;
	d.centre = m_sphere.centre;
	d.radius = m_sphere.radius;
}

void ColliderSphere::GetBBox(AABB& box) const { box = {m_sphere.centre - m_sphere.radius, m_sphere.centre + m_sphere.radius}; }

bool ColliderSphere::OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const
{
	return OverlapsSwept(
		state, [&] { return SphereTouchesBox(m_sphere, box); }, [&](const vec3& v) { return m_sphere.SweepBox(box, v); });
}

int ColliderSphere::RayCast(CollisionQuery::ShapeState& state) const { return RayCastSphere(*this, m_sphere, state); }

bool ColliderSphere::ContainsPoint(const vec3& p) const { return Distance2(p, m_sphere.centre) <= m_sphere.radius * m_sphere.radius; }

bool ColliderSphere::Overlaps(const Collider& other) const
{
	if (const auto* box = As<ColliderBox>(other))
		return SphereTouchesBox(m_sphere, box->m_box);
	if (const auto* obb = As<ColliderObb>(other))
		return SphereTouchesObb(m_sphere, obb->m_obb);
	if (const auto* sphere = As<ColliderSphere>(other)) {
		const float r = m_sphere.radius + sphere->m_sphere.radius;
		// Touching counts as overlap: radii 1 and 2 with centres 3 apart compare 9 <= 9.
		return Distance2(m_sphere.centre, sphere->m_sphere.centre) <= r * r;
	}
	return false;
}

void ColliderSphere::GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const
{
	const Interval r = plane.GetSphereDistanceRange(m_sphere);
	lo = r.lo;
	hi = r.hi;
}

int ColliderSphere::Sweep(const Collider& other, const vec3& motion, ContactCallback callback) const
{
	if (const auto* box = As<ColliderBox>(other))
		return callback(ClipToUnit(m_sphere.SweepBox(box->m_box, motion)));
	if (const auto* obb = As<ColliderObb>(other)) {
		const ColliderTransform inv = obb->m_obb.GetInverseTransform();
		// A sphere looks the same under any rotation, so moving its centre is enough.
		const Sphere local{inv.TransformPoint(m_sphere.centre), m_sphere.radius};
		return callback(ClipToUnit(local.SweepBox(obb->m_obb.LocalBox(), QuatRotate(inv.rotation, motion))));
	}
	if (const auto* sphere = As<ColliderSphere>(other)) {
		// |d + t·m| = r1 + r2, d from this centre to the other's.
		const vec3 d = sphere->m_sphere.centre - m_sphere.centre;
		const float r = m_sphere.radius + sphere->m_sphere.radius;
		Interval t;
		// Squaring both sides gives a quadratic in t. With d = (5, 0, 0), motion (-10, 0, 0) and r
		// = 1 the coefficients are 100, -100 and 24, so contact lasts from t = 0.4 to 0.6.
		SolveQuadratic(glm::dot(motion, motion), 2 * glm::dot(d, motion), glm::dot(d, d) - r * r, t);
		return callback(ClipToUnit(t));
	}
	return teContinue;
}

void ColliderSphere::GetHitNormal(vec3& normal, const CollisionQuery& query, int hit) const
{
	// A hit exactly at the centre has no direction and gives the zero vector.
	normal = NormalizeOrZero(HitPosition(query, hit) - m_sphere.centre);
}

// --- Capsule ----------------------------------------------------------------------------

void ColliderCapsule::Init(const ColliderDesc& d) { m_capsule = {d.centre, d.extent, d.radius}; }

void ColliderCapsule::GetDesc(ColliderDesc& d) const
{
	d.kind = ckCapsule;
	d.centre = m_capsule.centre;
	d.extent = m_capsule.half;
	d.radius = m_capsule.radius;
}

bool ColliderCapsule::OverlapsSweptBox(const AABB& box, const CollisionQuery::ShapeState& state) const
{
	return OverlapsSwept(
		state, [&] { return m_capsule.IntersectsBox(box); }, [&](const vec3& v) { return m_capsule.SweepBox(box, v); });
}

int ColliderCapsule::RayCast(CollisionQuery::ShapeState& state) const
{
	Interval t;
	if (!state.m_segment.IntersectCapsule(m_capsule, t))
		return teContinue;
	return ReportCrossings(*this, state, t);
}

bool ColliderCapsule::ContainsPoint(const vec3& p) const
{
	return Distance2(p, m_capsule.ClosestPoint(p)) <= m_capsule.radius * m_capsule.radius;
}

bool ColliderCapsule::Overlaps(const Collider& other) const
{
	if (const auto* box = As<ColliderBox>(other))
		return m_capsule.IntersectsBox(box->m_box);
	if (const auto* obb = As<ColliderObb>(other)) {
		const Capsule local = obb->m_obb.GetInverseTransform().TransformCapsule(m_capsule);
		return local.IntersectsBox(obb->m_obb.LocalBox());
	}
	if (const auto* sphere = As<ColliderSphere>(other)) {
		const float r = m_capsule.radius + sphere->m_sphere.radius;
		// The capsule is every point within its radius of the segment, so the nearest segment
		// point decides for the whole sphere.
		return Distance2(m_capsule.ClosestPoint(sphere->m_sphere.centre), sphere->m_sphere.centre) <= r * r;
	}
	if (const auto* capsule = As<ColliderCapsule>(other)) {
		const Ray a = Axis(m_capsule), b = Axis(capsule->m_capsule);
		float s, t;
		// The ranges hold both parameters on the segments; -1 and 1 are the ends, since each axis
		// ray starts at the centre and its direction is the half axis.
		a.ClosestParams(b, {-1, 1}, {-1, 1}, s, t);
		const float r = m_capsule.radius + capsule->m_capsule.radius;
		return Distance2(a.PointAt(s), b.PointAt(t)) <= r * r;
	}
	return false;
}

void ColliderCapsule::GetPlaneDistanceRange(float& lo, float& hi, const Plane& plane) const
{
	const float d = plane.Distance(m_capsule.centre);
	// The segment's ends lie at d plus and minus this; the absolute value is needed because the
	// half axis may point either way. With normal (0, 1, 0), d = 3, half (0, -2, 0) and radius 0.5
	// the range is 0.5 to 5.5.
	const float h = std::fabs(glm::dot(plane.normal, m_capsule.half));
	// Scaled by the normal's length so that the radius is in the same units as the dot product
	// when the normal is not of unit length.
	const float r = m_capsule.radius * glm::length(plane.normal);
	lo = d - h - r;
	hi = d + h + r;
}

int ColliderCapsule::Sweep(const Collider& other, const vec3& motion, ContactCallback callback) const
{
	if (const auto* box = As<ColliderBox>(other))
		return callback(ClipToUnit(m_capsule.SweepBox(box->m_box, motion)));
	if (const auto* obb = As<ColliderObb>(other)) {
		const ColliderTransform inv = obb->m_obb.GetInverseTransform();
		const Capsule local = inv.TransformCapsule(m_capsule);
		return callback(ClipToUnit(local.SweepBox(obb->m_obb.LocalBox(), QuatRotate(inv.rotation, motion))));
	}
	Interval t;
	if (const auto* sphere = As<ColliderSphere>(other)) {
		// The moving sphere shrinks to its centre and the capsule grows by its radius, which turns
		// the sweep into a ray cast whose t is the fraction of the motion.
		const Capsule grown{m_capsule.centre, m_capsule.half, m_capsule.radius + sphere->m_sphere.radius};
		// A miss is turned into an empty interval, so the callback still gets its one call.
		if (!Ray{sphere->m_sphere.centre, motion}.IntersectCapsule(grown, t))
			t = kEmptyInterval;
		return callback(ClipToUnit(t));
	}
	const auto* capsule = As<ColliderCapsule>(other);
	if (!capsule)
		return teContinue;
	// The other's centre against this segment swept along the other's
	// segment (their Minkowski sum), thickened by both radii.
	const vec3& e = m_capsule.half;
	const vec3& f = capsule->m_capsule.half;
	const float r = m_capsule.radius + capsule->m_capsule.radius;
	const Ray path{capsule->m_capsule.centre, motion};
	// Parallel half axes would flatten the parallelogram used below into a line, so they are
	// handled as one longer capsule.
	if (IsZeroVector(e - f, kCollisionEpsilon) || IsParallel(e, f, kCollisionEpsilon)) {
		// Parallel segments sum to one segment as long as both together:
		// 2e for equal half axes.
		const float le = glm::length(e), lf = glm::length(f);
		// The longer axis gives the direction, so a zero-length one is not chosen unless both are
		// zero; the next line then discards the quotient. Opposite signs of e and f do not matter,
		// as the segment is symmetric about its centre.
		const vec3 along = le >= lf ? e / le : f / lf;
		// Half lengths 2 and 1 give a half axis of 3.
		const vec3 half = le + lf > 0 ? along * (le + lf) : vec3(0.0f);
		if (!path.IntersectCapsule({m_capsule.centre, half, r}, t))
			t = kEmptyInterval;
		return callback(ClipToUnit(t));
	}
	const vec3 c = m_capsule.centre;
	// The corners go round the parallelogram, neighbours differing by 2e or 2f; another order
	// would make its edges cross.
	const vec3 quad[4] = {c - e - f, c + e - f, c + e + f, c - e + f};
	return callback(ClipToUnit(Sphere{path.origin, r}.SweepQuad(motion, quad)));
}

void ColliderCapsule::GetHitNormal(vec3& normal, const CollisionQuery& query, int hit) const
{
	const vec3 p = HitPosition(query, hit);
	// Points from the nearest axis point outwards; a position on the axis itself gives the zero
	// vector.
	normal = NormalizeOrZero(p - m_capsule.ClosestPoint(p));
}

// --- Queries -----------------------------------------------------------------------------

CollisionQuery::ShapeState::ShapeState(CollisionQuery& query, int shape) : m_shape(shape), m_query(&query)
{
	// The description is copied into the collider and segment, but the query is kept by pointer
	// and must outlive the state.
	const Shape& s = query.m_shapes[shape];
	m_segment = {s.desc.centre, s.sweep};
	auto init = [&](auto& collider) { collider.Init(s.desc); };
	// Kinds without a case, meshes and height fields included, leave the variant empty and so
	// behave as a point at the centre.
	switch (s.desc.kind) {
	case ckBox: init(m_collider.emplace<ColliderBox>()); break;
	case ckObb: init(m_collider.emplace<ColliderObb>()); break;
	case ckSphere: init(m_collider.emplace<ColliderSphere>()); break;
	case ckCapsule: init(m_collider.emplace<ColliderCapsule>()); break;
	default: break; // a point
	}
}

const Collider* CollisionQuery::ShapeState::GetCollider() const
{
	// The pointer leads into this state's own variant, so it must be fetched again after the state
	// is copied or moved. The compile-time branch is needed because the empty alternative is not a
	// Collider.
	return std::visit(
		[](const auto& c) -> const Collider* {
			if constexpr (std::is_base_of_v<Collider, std::decay_t<decltype(c)>>)
				return &c;
			else
				return nullptr;
		},
		m_collider);
}

float CollisionQuery::GetMaxFraction(const ShapeState& state) const
{
	// Looks back exactly one element, so a state with kPreviousSlot must not be first in its array
	// and must follow the state that owns the slot.
	const ShapeState& owner = state.m_slot == kPreviousSlot ? (&state)[-1] : state;
	if (owner.m_slot < 0)
		return 1;
	if (!(m_flags & cqfSorted))
		return -kInf;
	const float t = m_hits[owner.m_slot].t;
	// A hit at t = 0.4 leaves 0.4 as the limit; one at 0.00005 counts as the start, which nothing
	// can beat, so the shape is finished.
	return IsNearZero(t) ? -kInf : t;
}

int CollisionQuery::AddHit(ShapeState& state, const Hit& hit)
{
	// The slot stays unset here, so GetMaxFraction goes on answering 1 and later hits are all
	// appended.
	if (!(m_flags & cqfSingleResult)) {
		m_hits.push_back(hit);
		return teContinue;
	}
	ShapeState& owner = state.m_slot == kPreviousSlot ? (&state)[-1] : state;
	if (owner.m_slot < 0) {
		// The size must be taken before the push, when it equals the index the new hit will get.
		owner.m_slot = int32_t(m_hits.size());
		m_hits.push_back(hit);
	} else {
		// Replaces without comparing t; callers must first check the new hit against
		// GetMaxFraction, as ReportCrossings does, or a farther hit would win.
		m_hits[owner.m_slot] = hit;
	}
	// A sorted search goes on after a hit at 0.4, since a nearer one may follow, and stops at one
	// near 0. Unsorted, the first hit ends it.
	if (m_flags & cqfSorted)
		return IsNearZero(hit.t) ? teStop : teContinue;
	return teStop;
}

} // namespace VEX
