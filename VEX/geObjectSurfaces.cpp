// The world walk of an object's surfaces and its bounding sphere.
#include "VEX/geEntity.h"
#include "VEX/geObject.h"
#include "VEX/geObjectPlacement.h"

#include <algorithm>

#include "MOR/crRotate.h"
#include "MOR/crTrig.h"

namespace VEX {

namespace {

// The scale is a percentage. Multiplying in 64 bits keeps large coordinates from overflowing, and
// the division drops the fraction toward zero: -15 at 50 gives -7.
int64_t ScaleCoord(int32_t v, int32_t scale) { return int64_t(v) * scale / 100; }

// The entity whose meshes the state (found through entity) indexes: the
// entity itself or the parent it inherits the state from.
const Entity* OwnerOfState(const Entity* entity, const Entity::State* state, int depth = 0)
{
	// The depth limit ends the search even if parents form a loop.
	if (!entity || depth > 8)
		return nullptr;
	const auto& states = entity->m_states;
	// An address inside this entity's own array proves ownership. The state's mesh index counts in
	// the owner's tables, not in those of the entity first asked.
	if (!states.empty() && state >= states.data() && state < states.data() + states.size())
		return entity;
	for (const Entity::Parent& parent : entity->m_parents)
		if (const Entity* owner = OwnerOfState(parent.m_entity, state, depth + 1))
			return owner;
	return nullptr;
}

} // namespace

// Gathers scale, rotation and mirroring once, so that ToWorld can place many points without
// walking the attach chain again.
ObjectPlacement ObjectPlacement::Of(GameObject* object, bool ignoreScale)
{
	ObjectPlacement p;
	const int32_t time = object->GetObjectTime();
	p.pos = object->GetVisualPos(time);
	if (!ignoreScale) {
		int64_t scale = object->GetScaleAt(time);
		for (GameObject* o = object; !(o->m_enumFlags & efRoot) && o->GetComponentAttach();) {
			GameObject* parent = o->GetParent();
			if (!parent)
				break;
			// Percentages multiply up the chain: 50 under a parent of 200 gives 50 * 200 / 100 =
			// 100.
			scale = scale * parent->GetScaleAt(time) / 100;
			o = parent;
		}
		p.scale = int32_t(scale);
	}
	GameObject* parent = object->GetParent();
	// Locked orientation shuts out the parents' rotation only; their scale and mirroring still
	// count.
	if (!parent || (object->m_gameFlags & gofLockedOrientation)) {
		p.angle = object->GetAngleAt(time);
		p.axis = object->GetAxisAt(time);
	} else {
		// Refreshes the cached angle and axis for this time, so it must run before they are read.
		object->UpdateAttachTransform(time, false);
		const ComponentAttach* attach = object->GetComponentAttach();
		p.angle = attach->m_cachedAngle;
		p.axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
	}
	int mirrors = 0;
	for (GameObject* o = object; o;) {
		mirrors += (o->m_gameFlags & gofMirrored) != 0;
		if ((o->m_enumFlags & efRoot) || !o->GetComponentAttach())
			break;
		o = o->GetParent();
	}
	// Two mirrored objects in the chain cancel out; only an odd count mirrors.
	p.mirrored = mirrors & 1;
	MOR::SinCosF(MOR::NormalizeAngle(p.angle), p.sine, p.cosine);
	return p;
}

MOR::Point ObjectPlacement::ToWorld(const MOR::Point& local) const
{
	// A missing z enters as 0, so its marker value is neither scaled nor rotated into x and y.
	MOR::Point v{int32_t(ScaleCoord(local.x, scale)), int32_t(ScaleCoord(local.y, scale)),
		local.IsValidZ() ? int32_t(ScaleCoord(local.z, scale)) : 0};
	// Mirroring acts on the object's own y axis, so it must come before the rotation.
	if (mirrored)
		v.y = -v.y;
	v = MOR::RotateAxisSinCos(v, axis, sine, cosine);
	const bool validZ = local.IsValidZ() && pos.IsValidZ();
	return {pos.x + v.x, pos.y + v.y, validZ ? pos.z + v.z : MOR::nInvalidZ};
}

// Turns a world offset from origin back into the object's axes by rotating with the sine negated.
// Scale and mirroring are not undone.
MOR::Pointf ObjectPlacement::ToFrame(const MOR::Point& world, const MOR::Point& origin) const
{
	MOR::Pointf d{float(int64_t(world.x) - origin.x), float(int64_t(world.y) - origin.y),
		world.IsValidZ() && origin.IsValidZ() ? float(int64_t(world.z) - origin.z) : 0.0f};
	MOR::Pointf out = d;
	MOR::RotateAxisSinCosArrayF(&out, 1, axis, -sine, cosine);
	return out;
}

void GameObject::EnumSurfaces(int32_t type, SurfaceCallback fn, bool ignoreScale)
{
	const Entity* entity = GetEntity();
	if (!entity || type < 0 || type >= kNumSurfaceTypes)
		return;
	const Entity::State* state = entity->GetState(int32_t(GetState()), true);
	const Entity* owner = OwnerOfState(entity, state);
	if (!owner || state->m_mesh >= owner->m_meshes.size())
		return;
	const ObjectPlacement p = ObjectPlacement::Of(this, ignoreScale);
	const auto& vertices = owner->m_vertices;
	const Entity::Mesh& mesh = owner->m_meshes[state->m_mesh];
	const size_t end = std::min<size_t>(size_t(mesh.m_firstSurface) + mesh.m_numSurfaces, owner->m_surfaces.size());
	const size_t numIndices = owner->NumIndices();
	for (size_t s = mesh.m_firstSurface; s < end; ++s) {
		const Entity::Surface& surface = owner->m_surfaces[s];
		if (surface.m_type != type)
			continue;
		if (surface.m_numTriangles == 0)
			return;
		for (size_t t = 0; t < surface.m_numTriangles; ++t) {
			const size_t at = 3 * (size_t(surface.m_firstTriangle) + t);
			// Running out of indices stops the whole walk, while a bad vertex index below skips
			// only its own triangle.
			if (at + 3 > numIndices)
				return;
			const uint32_t a = owner->Index(at), b = owner->Index(at + 1), c = owner->Index(at + 2);
			if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size())
				continue;
			const MOR::Point wa = p.ToWorld(vertices[a]), wb = p.ToWorld(vertices[b]), wc = p.ToWorld(vertices[c]);
			// Mirroring flips the winding, and swapping the first two corners flips it back. A
			// false from fn ends the walk.
			if (!(p.mirrored ? fn(wb, wa, wc, surface.m_value) : fn(wa, wb, wc, surface.m_value)))
				return;
		}
	}
}

// Without an entity the sphere shrinks to the visual position with radius 0. Otherwise the radius
// follows the scale of the whole chain: 300 at 150 gives 450.
void GameObject::GetBSphere(int32_t state, MOR::Point& centre, int32_t& radius)
{
	const Entity* entity = GetEntity();
	if (!entity) {
		centre = GetVisualPos(GetObjectTime());
		radius = 0;
		return;
	}
	const Entity::State* record = entity->GetState(state, true);
	const ObjectPlacement p = ObjectPlacement::Of(this, false);
	centre = p.ToWorld(record ? record->m_bsphereCenter : MOR::Point{});
	radius = record ? int32_t(int64_t(record->m_bsphereRadius) * p.scale / 100) : 0;
}

} // namespace VEX
