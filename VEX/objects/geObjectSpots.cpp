// The entity's geometry of an object in the world: points and boxes brought
// back to the local frame, bounding spheres and radii, spot orientations,
// scales and choices, the ground under the object, and spot locations
// followed through the attach chain.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "MOR/math/crIntMath.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "BT/frame/btRenderObj.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/world/geVoxelGrid.h"

namespace VEX {

namespace {

// v / 1000 to the nearest integer, halves away from zero.
int64_t Milli(int64_t v) { return MOR::DivRound(v, 1000); }

// Whether the object takes its orientation and scale at a time from its
// transitions and its chain rather than from its stored fields.
bool UsesChain(GameObject* object)
{
	// A child attached with efRoot and without transitions therefore counts as a free object and
	// uses its stored fields.
	return object->GetComponentInterpolation() || (object->GetParent() && !(object->m_enumFlags & efRoot));
}

// A spot's fixed local transform from the entity's spot tables: a missing
// table entry reads as the origin, the unit z axis, and a scale of none (0).
struct FixedSpot {
	MOR::Point pos;
	MOR::Point axis{0, 0, 4096};
	int32_t angle = 0;
	int32_t scale = 0;
};
bool GetFixedSpot(const Entity* entity, int32_t spot, FixedSpot& out)
{
	// On false, out keeps its contents. Callers that ignore the result rely on that: a freshly
	// declared FixedSpot then stands for the origin, no turn and no scale.
	const Entity::Attach* record = entity ? entity->GetSpot(spot) : nullptr;
	if (!record)
		return false;
	const EntityTables& tables = GetEntityTables();
	out = {};
	if (record->m_offset < tables.m_spotOffsets.size())
		out.pos = tables.m_spotOffsets[record->m_offset];
	if (size_t(record->m_axis) < tables.m_spotAxes.size())
		out.axis = tables.m_spotAxes[size_t(record->m_axis)];
	out.angle = record->m_angle;
	out.scale = int32_t(record->Scale());
	return true;
}

// The rotation (a1 about k1) followed by (a2 about k2), as an axis and angle.
void Compose(int32_t a1, const MOR::Point& k1, MOR::Point& axis, int32_t& angle)
{
	// axis and angle go in as the second rotation and come out as the result, so a chain can build
	// up in one pair. Each new turn is applied to a local point before those already collected.
	const MOR::Quaternion r = MOR::ComposeRotations(a1, k1, angle, axis);
	axis = r.axis;
	angle = r.angle;
}

MOR::Point RotatePoint(const MOR::Point& p, const MOR::Point& axis, int32_t angle)
{
	// No turn means the axis is not looked at, so a zero axis does no harm here.
	if (angle == 0)
		return p;
	float sine, cosine;
	MOR::SinCosF(angle, sine, cosine);
	// An invalid z is a marker and not a height. About a tilted axis it would spill into x and y,
	// so the rotation uses 0 in its place and the marker is put back afterwards.
	const bool flat = !p.IsValidZ();
	MOR::Point r = MOR::RotateAxisSinCos(flat ? MOR::Point{p.x, p.y, 0} : p, axis, sine, cosine);
	if (flat)
		r.z = MOR::nInvalidZ;
	return r;
}

// The spot range of the type in the state, falling back to the base type;
// false for none.
bool SpotRange(const Entity* entity, int32_t state, int32_t type, int32_t& first, int32_t& end)
{
	if (!entity)
		return false;
	// The range is half-open: first 3 and end 5 mean spots 3 and 4. An empty range of another type
	// is looked up again as the base type.
	entity->FindSpotRange(state, type, first, end);
	if (first >= end && type != kSpotTypeBase)
		entity->FindSpotRange(state, kSpotTypeBase, first, end);
	return first >= 0 && first < end;
}

// The animation the main channel shows and its phase at the time, in ms.
void CurrentAnim(const GameObject* object, int32_t time, int32_t& anim, int32_t& phase)
{
	anim = object->GetAnim(0);
	int32_t duration;
	phase = object->GetAnimPhase(0, time, duration);
}

} // namespace

// --- Points and boxes ----------------------------------------------------------------------

void GameObject::WorldToLocal(MOR::Point& out, MOR::Point& p, int32_t time, bool visualPos)
{
	// Changes the caller's point: a p without height is given the terrain's, and the caller sees
	// that afterwards.
	if (!p.IsValidZ())
		p.z = ObjectRealm().GetTerrainHeight(p);
	// From here the placement is undone from the outside in: position, rotation, mirroring, scale
	// and last the skew. Each step expects the result of the one before, so they cannot be
	// reordered.
	const MOR::Point origin = GetVisualPos(time, visualPos);
	MOR::Point d{p.x - origin.x, p.y - origin.y, origin.IsValidZ() ? p.z - origin.z : MOR::nInvalidZ};
	int32_t angle, scale;
	MOR::Point axis;
	bool mirrored;
	// Transitions and parents make orientation and scale depend on the time, so they are evaluated
	// for it. The stored fields suffice for other objects.
	if (UsesChain(this)) {
		angle = GetVisualAngle(time);
		axis = GetVisualAxis(time);
		mirrored = GetWorldMirrored();
		scale = GetWorldScale(time);
	} else {
		angle = m_angle;
		axis = GetStoredAxis();
		mirrored = m_gameFlags & gofMirrored;
		scale = int32_t(GetScale());
	}
	d = RotatePoint(d, axis, -angle);
	if (mirrored)
		d.y = -d.y;
	// Scale 0 shrinks everything to one point and has no inverse. The result is the local origin
	// without height, and the divisions below are avoided.
	if (scale == 0) {
		d = {0, 0, MOR::nInvalidZ};
	} else {
		// Scale is in percent, and the division drops the fraction toward zero: 100 at scale 150
		// gives 66. The product is taken in 64 bits to avoid overflow.
		d.x = int32_t(int64_t(d.x) * 100 / scale);
		d.y = int32_t(int64_t(d.y) * 100 / scale);
		if (d.IsValidZ())
			d.z = int32_t(int64_t(d.z) * 100 / scale);
	}
	// The skew is per thousand of the local x and y, so it comes after unscaling. With x 2000 and
	// m_skewX 100, z drops by 200.
	if (const ComponentExtraTransform* extra = GetComponentExtraTransform(); extra && d.IsValidZ())
		d.z = int32_t(d.z - Milli(int64_t(d.x) * extra->m_skewX) - Milli(int64_t(d.y) * extra->m_skewY));
	out = d;
}

void GameObject::GetRelativeBox(MOR::Box& out, const MOR::Box& local, int32_t time, bool noScale)
{
	if (!IsOnMap()) {
		out = {ptInvalidPos, ptInvalidPos};
		return;
	}
	const MOR::Point& a = local.min;
	const MOR::Point& b = local.max;
	MOR::Point corners[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {a.x, b.y, a.z}, {b.x, b.y, a.z},
							 {a.x, a.y, b.z}, {b.x, a.y, b.z}, {a.x, b.y, b.z}, {b.x, b.y, b.z}};
	// The result is the upright box around the transformed corners, which can be larger than the
	// local one: a square of side 100 turned by 45 degrees needs about 141 on each side.
	LocalToWorld(corners, time, 8, false, noScale);
	out = {corners[0], corners[0]};
	bool flat = false;
	for (const MOR::Point& c : corners) {
		out.min.x = std::min(out.min.x, c.x), out.max.x = std::max(out.max.x, c.x);
		out.min.y = std::min(out.min.y, c.y), out.max.y = std::max(out.max.y, c.y);
		out.min.z = std::min(out.min.z, c.z), out.max.z = std::max(out.max.z, c.z);
		flat |= !c.IsValidZ();
	}
	// One corner without height makes the whole box count as having no lower bound, whatever
	// minimum the loop found. The widening in z below is then skipped.
	if (flat)
		out.min.z = MOR::nInvalidZ;
	// A box that is not inverted covers at least one unit on each axis, so
	// a box around a single point still contains that point (max is
	// exclusive).
	const bool zRange = a.IsValidZ() && b.IsValidZ();
	// A box around the single world point (10, 20, 5) ends with max (11, 21, 6).
	if (a.x <= b.x && a.y <= b.y && (!zRange || a.z <= b.z)) {
		out.max.x = std::max(out.max.x, out.min.x + 1);
		out.max.y = std::max(out.max.y, out.min.y + 1);
		if (out.min.IsValidZ() && out.max.IsValidZ())
			out.max.z = std::max(out.max.z, out.min.z + 1);
	}
}

void GameObject::GetObjectBBox(MOR::Box& out)
{
	const Entity* entity = GetEntity();
	const Entity::State* record =
		entity && GetState() != InvalidState ? entity->GetState(int32_t(GetState()), true) : nullptr;
	if (!record) {
		out = {};
		return;
	}
	GetRelativeBox(out, record->m_box, GetObjectTime(), false);
}

int32_t GameObject::ComputeRadius()
{
	const CStaticClass* cls = GetStaticClass();
	// A radius set on the class takes precedence; the entity is measured only when the class gives
	// 0.
	int64_t radius = cls ? cls->m_radius : 0;
	if (!radius && GetEntity())
		radius = ObjectEntities().GetEntityRadius(GetEntity());
	// Scale is in percent, so a radius of 150 at scale 200 becomes 300.
	return int32_t(radius * GetAttachedOrOwnScale() / 100);
}

void GameObject::SetRadius(int32_t radius)
{
	// An equal radius stops here, which spares the collider rebuild. The field is stored before
	// that rebuild so that it can see the new value; -1 tells it that no state change is involved.
	if (radius == m_radius)
		return;
	m_radius = radius;
	ObjectGeometry().UpdateCollider(this, -1);
}

// --- Spots -----------------------------------------------------------------------------------

void GameObject::GetSpotAxisAngle(int32_t spot, int32_t& angle, MOR::Point& axis)
{
	axis = GetFinalAxis();
	angle = GetAngle();
	const Entity* entity = GetEntity();
	// Spot -1 stands for the object itself, whose own orientation is already in the outputs.
	if (!entity || spot == -1)
		return;
	FixedSpot fixed;
	// The result can be ignored: an unknown spot leaves a turn by 0, and composing with that keeps
	// the object's orientation.
	GetFixedSpot(entity, spot, fixed);
	if (GetWorldMirrored()) {
		angle = -angle;
		fixed.angle = -fixed.angle;
	}
	Compose(fixed.angle, fixed.axis, axis, angle);
}

int32_t GameObject::GetSpotScale(int32_t spot)
{
	const int32_t scale = GetAttachedOrOwnScale();
	FixedSpot fixed;
	// A spot scale of 0 means that the spot sets none, so the object's scale passes through
	// instead of shrinking to nothing. Otherwise the percentages multiply: 200 with 50 gives 100.
	if (spot == -1 || !GetFixedSpot(GetEntity(), spot, fixed) || fixed.scale == 0)
		return scale;
	return int32_t(int64_t(scale) * fixed.scale / 100);
}

int32_t GameObject::GetRandomSpot(int32_t state, int32_t type)
{
	int32_t first, end;
	if (!SpotRange(GetEntity(), state, type, first, end))
		return -1;
	// A single candidate is returned without drawing a random number.
	if (end - first == 1)
		return first;
	// The remainder picks an offset inside the range: with first 4 and end 7, a draw of 11 leaves
	// 2 and gives spot 6.
	return first + int32_t(uint64_t(MOR::AsyncRand()) % uint64_t(end - first));
}

int32_t GameObject::GetNearestSpot(int32_t state, int32_t type, const MOR::Point& p)
{
	const Entity* entity = GetEntity();
	int32_t first, end;
	if (!SpotRange(entity, state, type, first, end))
		return -1;
	const int32_t time = GetObjectTime();
	const MOR::Point axis = GetVisualAxis(time);
	int32_t best = -1;
	uint64_t bestDist = 0;
	auto consider = [&](int32_t spot, uint64_t dist) {
		// The strict comparison keeps the lowest index among equally near spots.
		if (best == -1 || dist < bestDist)
			best = spot, bestDist = dist;
	};
	// On a tilted object the local x and y of p would depend on the height it lacks. The
	// comparison is therefore made in world coordinates, on x and y alone.
	if ((axis.x != 0 || axis.y != 0) && !p.IsValidZ()) {
		// The animated spots where the renderer has them, else the entity's.
		BT::RenderObj* renderObj = FindRenderObj(this);
		for (int32_t spot = first; spot < end; ++spot) {
			MOR::Point s;
			// Decided spot by spot, so a spot the renderer cannot place still takes part with the
			// entity's position.
			if (!renderObj || !renderObj->GetSpotPos(spot, s))
				GetSpotPos(s, spot);
			// Widened before subtracting, so that far-apart coordinates overflow neither the
			// difference nor its square.
			const int64_t dx = int64_t(s.x) - p.x, dy = int64_t(s.y) - p.y;
			consider(spot, uint64_t(dx * dx + dy * dy));
		}
		return best;
	}
	// Here p is brought into the local frame once, which saves placing each spot in the world.
	// Distances come out in unscaled entity units, which leaves their order as it is.
	const MOR::Point origin = GetVisualPos(time);
	const bool flat = !p.IsValidZ() || !origin.IsValidZ();
	MOR::Point d{p.x - origin.x, p.y - origin.y, flat ? MOR::nInvalidZ : p.z - origin.z};
	d = RotatePoint(d, axis, -GetVisualAngle(time));
	const int32_t scale = GetScaleAt(time);
	if (scale == 0) {
		d = {0, 0, MOR::nInvalidZ};
	} else {
		d.x = int32_t(int64_t(d.x) * 100 / scale);
		d.y = int32_t(int64_t(d.y) * 100 / scale);
		if (d.IsValidZ())
			d.z = int32_t(int64_t(d.z) * 100 / scale);
	}
	const bool mirrored = GetWorldMirrored();
	for (int32_t spot = first; spot < end; ++spot) {
		FixedSpot fixed;
		GetFixedSpot(entity, spot, fixed);
		// p was not unmirrored above, so the spot is mirrored instead; the distance is the same
		// either way.
		if (mirrored)
			fixed.pos.y = -fixed.pos.y;
		const int64_t dx = int64_t(fixed.pos.x) - d.x, dy = int64_t(fixed.pos.y) - d.y;
		uint64_t dist = uint64_t(dx * dx + dy * dy);
		// Height counts only when both sides have one; otherwise the spot is judged by x and y.
		if (d.IsValidZ() && fixed.pos.IsValidZ()) {
			const int64_t dz = int64_t(fixed.pos.z) - d.z;
			dist += uint64_t(dz * dz);
		}
		consider(spot, dist);
	}
	return best;
}

int32_t GameObject::GetNearestSpotPlaneZ(int32_t state, int32_t type, int32_t z)
{
	const Entity* entity = GetEntity();
	int32_t first, end;
	if (!SpotRange(entity, state, type, first, end))
		return -1;
	const int32_t time = GetObjectTime();
	const MOR::Point axis = GetVisualAxis(time);
	// Turning about a vertical axis leaves heights alone, so the fixed spot table is enough. A
	// tilted object needs each spot's full world position.
	const bool upright = axis.x == 0 && axis.y == 0;
	const int32_t originZ = upright ? GetVisualPos(time).z : 0;
	const int64_t scale = upright ? GetScaleAt(time) : 0;
	int32_t best = -1;
	int64_t bestDist = 0;
	for (int32_t spot = first; spot < end; ++spot) {
		int64_t dist;
		if (upright) {
			FixedSpot fixed;
			GetFixedSpot(entity, spot, fixed);
			const bool valid = fixed.pos.IsValidZ() && originZ != MOR::nInvalidZ;
			// With origin z 1000, spot z 50, scale 200 and target 1080, the spot stands at 1100
			// and the distance is 20. A height missing on either side counts as distance 0.
			dist = valid ? std::abs(originZ + int64_t(fixed.pos.z) * scale / 100 - z) : 0;
		} else {
			MOR::Point s;
			GetSpotPos(s, spot);
			dist = std::abs((s.IsValidZ() ? int64_t(s.z) : 0) - z);
		}
		if (best == -1 || dist < bestDist)
			best = spot, bestDist = dist;
	}
	return best;
}

// --- Ground ----------------------------------------------------------------------------------

int32_t GameObject::GetGroundZ(const MOR::Point& p)
{
	IObjectRealm& realm = ObjectRealm();
	if (!realm.HasGround())
		return MOR::nInvalidZ;
	// The flags are tested in order of precedence, and the first one that applies decides. This
	// first case stands on water where that is higher than the terrain.
	if (m_gameFlags & gofOnSurface)
		return std::max(realm.GetTerrainHeight(p), realm.GetWaterHeight(p));
	// Objects that climb stairs and slabs stand on the step of their voxel level.
	if (m_gameFlags & gofAdjustZ)
		return FindVoxelStepZ(p, nullptr, false);
	// Objects that follow a pass grid stand at the step height of their
	// pathfinding class (the first class without a Path component).
	if (m_gameFlags & Gof(18)) {
		const ComponentPath* path = GetComponent<ComponentPath>();
		const size_t pfClass = path ? path->m_flags & ComponentPath::kClassMask : 0;
		// A class number without a path context falls through to the walkable surface below.
		if (pfClass < g_PathContext.size()) {
			MOR::Point q = p;
			return g_PathContext[pfClass].GetStepZ(q, 0, 600);
		}
	}
	return realm.GetWalkableZ(p);
}

// --- Spot locations along the attach chain ---------------------------------------------------

bool GameObject::ApplyEntitySpot(int32_t state, int32_t phase, int32_t spot, SpotLoc& loc, bool exact)
{
	const Entity* entity = GetEntity();
	const Entity::Attach* record = entity && spot != -1 ? entity->GetSpot(spot) : nullptr;
	if (!record)
		return false;
	FixedSpot fixed;
	// Read from the record because the transform calls below supply only position, axis and angle.
	fixed.scale = int32_t(record->Scale());
	const bool found = exact ? entity->GetSpotTransformCached(state, phase, spot, &fixed.pos, &fixed.axis, &fixed.angle)
							 : entity->CalcSpotTransforms(state, phase, &spot, 1, &fixed.pos, &fixed.axis, &fixed.angle);
	// loc is still untouched here. GetSpotLoc depends on that: when a parent lacks the spot, the
	// child hangs on the parent's own frame.
	if (!found)
		return false;
	MOR::Point local = fixed.pos;
	if (!local.IsValidZ())
		local.z = 0;
	// Mirroring a rotation mirrors its axis and reverses its sense, so the angle changes sign
	// along with both y components. A turn by 600 about z becomes one by -600 about z.
	if (GetWorldMirrored()) {
		fixed.angle = -fixed.angle;
		local.y = -local.y;
		fixed.axis.y = -fixed.axis.y;
	}
	// Uses the scale and orientation gathered so far, before the spot's own are mixed in below. At
	// loc.scale 200 a spot at x 50 moves 100 units; the spot's scale affects only what hangs on
	// it.
	const MOR::Point moved = RotatePoint(local.MulDivRound(loc.scale, 100), loc.axis, loc.angle);
	loc.pos.x += moved.x;
	loc.pos.y += moved.y;
	if (loc.pos.IsValidZ())
		loc.pos.z += moved.z;
	if (fixed.scale != 0)
		loc.scale = int32_t(int64_t(loc.scale) * fixed.scale / 100);
	// A zero axis gives no direction to turn about, so such a rotation is skipped.
	if (fixed.angle != 0 && !(fixed.axis == MOR::Point{}))
		Compose(fixed.angle, fixed.axis, loc.axis, loc.angle);
	return true;
}

void GameObject::ApplyAttachOffset(SpotLoc& loc)
{
	const ComponentAttach* attach = GetComponentAttach();
	const AttachOffset* block = attach ? ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock) : nullptr;
	if (block && (block->m_offset[0] != 0 || block->m_offset[1] != 0 || block->m_offset[2] != 0)) {
		const MOR::Point offset{block->m_offset[0], block->m_offset[1], block->m_offset[2]};
		// Turned by the attach spot's orientation, before this object's own rotation joins in. The
		// scale is not applied to it.
		const MOR::Point moved = RotatePoint(offset, loc.axis, loc.angle);
		loc.pos.x += moved.x;
		loc.pos.y += moved.y;
		if (loc.pos.IsValidZ() && offset.IsValidZ())
			loc.pos.z += moved.z;
	}
	const int32_t time = GetObjectTime();
	// A locked object keeps its own orientation and drops the one collected from its parents; its
	// position still follows them.
	if (m_gameFlags & gofLockedOrientation) {
		loc.axis = GetAxisAt(time);
		loc.angle = GetAngleAt(time);
	} else {
		// Compose puts each new turn innermost, so a local point is turned by the object's own
		// angle first, then by the attach block's, then by the chain's.
		if (block && block->m_angle != 0 && (block->m_axis[0] != 0 || block->m_axis[1] != 0 || block->m_axis[2] != 0))
			Compose(block->m_angle, {block->m_axis[0], block->m_axis[1], block->m_axis[2]}, loc.axis, loc.angle);
		if (const int32_t own = GetAngleAt(time); own != 0)
			Compose(own, GetAxisAt(time), loc.axis, loc.angle);
	}
	// Comes last because the ground is looked up under the final x and y. m_pos.z then serves as
	// height above ground: ground 300 and z 40 give 340, or 300 with gofOnTerrain. An invalid
	// ground is passed on as it is, since adding to it would make the marker look like a height.
	if (m_gameFlags & gofAttachedOnGround) {
		const int32_t ground = GetGroundZ(loc.pos);
		loc.pos.z = (m_gameFlags & gofOnTerrain) || ground == MOR::nInvalidZ ? ground : ground + m_pos.z;
	}
}

bool GameObject::GetSpotLoc(int32_t state, int32_t phase, int32_t spot, SpotLoc& loc, int32_t time, bool visualPos,
							bool exact)
{
	// Recurses up to the object without a parent, which sets the starting frame. On the way back
	// each level adds the parent's spot, then its own attach offset, then the spot asked for.
	if (GameObject* parent = GetParent()) {
		int32_t anim, animPhase;
		CurrentAnim(parent, time, anim, animPhase);
		// Children with efRoot hang on spot 0. The others must have an attach component, as it is
		// read without a test.
		const int32_t attachSpot = (m_enumFlags & efRoot) ? 0 : GetComponentAttach()->m_spot;
		parent->GetSpotLoc(anim, animPhase, attachSpot, loc, time, visualPos, exact);
		ApplyAttachOffset(loc);
	} else {
		loc.pos = GetVisualPos(time, visualPos);
		// An object off the map is placed at the default point, so the additions that follow do
		// not work on an invalid position.
		if (!loc.pos.IsValid())
			loc.pos = {};
		loc.axis = GetAxisAt(time);
		loc.angle = GetAngleAt(time);
		loc.scale = GetScaleAt(time);
	}
	// False says only that this object's spot was not applied; loc then holds the object's own
	// frame.
	return ApplyEntitySpot(state, phase, spot, loc, exact);
}

bool GameObject::GetRelativeAttachSpotLoc(int32_t state, int32_t phase, GameObject* o, int32_t spot, SpotLoc& loc,
										  bool exact)
{
	// Climbs from o until it reaches this object, or an object without a parent.
	GameObject* parent = o == this ? nullptr : o->GetParent();
	if (!parent) {
		// Starts from a default frame instead of a world position, so the result is relative to
		// this object. Its stored scale is still included.
		loc = {};
		loc.scale = int32_t(GetScale());
		return o->ApplyEntitySpot(state, phase, spot, loc, exact);
	}
	const int32_t attachSpot = (o->m_enumFlags & efRoot) ? 0 : o->GetComponentAttach()->m_spot;
	// state and phase describe the top of the chain and are handed up unchanged. The objects below
	// it use the animation they are showing now.
	GetRelativeAttachSpotLoc(state, phase, parent, attachSpot, loc, exact);
	o->ApplyAttachOffset(loc);
	int32_t anim, animPhase;
	CurrentAnim(o, o->GetObjectTime(), anim, animPhase);
	return o->ApplyEntitySpot(anim, animPhase, spot, loc, exact);
}

} // namespace VEX
