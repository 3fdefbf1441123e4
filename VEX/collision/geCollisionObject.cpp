// The colliders of game objects: up to four world-space colliders per object,
// placed from the colliders of its entity state and kept in its Collider
// component. Colliders are re-initialised in place when only the placement
// changes and replaced when their kind or flags change, because the broad
// phase keeps each collider's flags beside its reference.
#include <cmath>
#include <cstring>

#include "MOR/core/appConfig.h"
#include "MOR/streams/crPersist.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/world/geDebugShapes.h"

namespace VEX {

extern LuaInt CollisionDebugZTest;
// "config.SlabEntityList" (the object module's): entities whose name prefix
// (before the first "_") is not in this text lose cmVisibility; empty: every
// entity keeps it.
extern LuaStr SlabEntityList;

namespace {

// A z of this value means the object has no height of its own yet; ResolvePosZ then works one out
// and stores it.
constexpr int32_t kGroundZ = MOR::nInvalidZ;

// The collider leaves the world before it is deleted, because the octree names it by offset and
// would otherwise keep pointing at freed memory. Resetting the slot also drops the world word, so
// nothing of the old registration passes to the next collider.
void RemoveAndDelete(CollisionWorld* world, ComponentCollider::Slot& slot)
{
	if (!slot.m_collider)
		return;
	if (world)
		world->RemoveCollider(slot.m_collider, slot.m_worldWord);
	delete slot.m_collider;
	slot = {};
}

// Whether the entity may keep cmVisibility under config.SlabEntityList.
bool KeepsVisibility(const Entity* entity)
{
	const std::string& list = SlabEntityList.m_value;
	if (list.empty() || !entity)
		return true;
	const char* name = entity->m_name.Text();
	const char* underscore = std::strchr(name, '_');
	if (!underscore || underscore == name)
		return true;
	// This is a substring search, not a match of whole words: for "Roof_Flat" the prefix is
	// "Roof", and a text holding "RoofTiles" satisfies it too. Names without a prefix have already
	// returned true.
	return list.find(std::string_view(name, size_t(underscore - name))) != std::string::npos;
}

// Collects what selects among an entity state's collider lists: skew, clip plane and mirroring. An
// object without the extra transform keeps the key's defaults for the first two.
ColliderKey MakeColliderKey(GameObject* object)
{
	ColliderKey key;
	if (const ComponentExtraTransform* extra = object->GetComponentExtraTransform()) {
		key.slopeX = extra->m_skewX;
		key.slopeY = extra->m_skewY;
		key.plane = extra->m_clipPlane;
	}
	key.mirrored = (object->m_gameFlags & gofMirrored) ? 1 : 0;
	return key;
}

} // namespace

// --- The object's placement ----------------------------------------------------------------

int32_t ResolvePosZ(GameObject* object)
{
	const MOR::Point pos = object->GetPos();
	if (pos.z != kGroundZ)
		return pos.z;
	int32_t z;
	const ComponentAttach* attach = object->GetComponentAttach();
	// An attached child takes the height of its visual pose, since its parent places it and not
	// the ground below. Roots and unattached objects ask for the ground height at their position.
	if (attach && attach->m_parent && !(object->m_enumFlags & efRoot))
		z = object->GetVisualPos(object->GetObjectTime()).z;
	else
		z = ObjectMotion().GetGroundZ(object, pos);
	object->SetStoredZ(z);
	return z;
}

ColliderTransform GetObjectTransform(GameObject* object)
{
	ColliderTransform transform;
	const MOR::Point pos = object->GetPos();
	const int32_t z = ResolvePosZ(object);
	// Object positions are integers in thousandths of a collision unit, so x = 1500 becomes 1.5.
	transform.position = glm::vec3(float(pos.x), float(pos.y), float(z)) * 0.001f;

	const int32_t angle = object->GetAngle();
	ComponentAttach* attach = object->GetComponentAttach();
	const bool attached = attach && attach->m_parent;
	glm::vec3 axis;
	if (attached) {
		// Colliders take the final pose of a turning parent chain, as the
		// angle does.
		object->UpdateAttachTransform(object->GetObjectTime() + object->TimeToAxisInterpolationEnd(), true);
		axis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
	} else {
		axis = {object->m_axis[0], object->m_axis[1], object->m_axis[2]};
	}
	if (angle != 0) {
		// This is half the rotation angle in radians, as a quaternion needs: the factor is pi /
		// 21600, so an angle of 5400 gives about 0.785, a quarter turn in all.
		const float h = float(angle) * 0.000145444108f;
		const float length2 = glm::dot(axis, axis);
		// An axis of length 4096 takes an exact reciprocal and skips the square root. With an
		// angle of 0 the axis is not read at all, so it needs no length then.
		const float inverse = length2 == 4096.0f * 4096.0f ? 1.0f / 4096 : 1.0f / std::sqrt(length2);
		const glm::vec3 v = axis * (std::sin(h) * inverse);
		transform.rotation = QuatNormalize(MOR::Quat{v.x, v.y, v.z, std::cos(h)});
	}
	// Scales are percentages, 100 giving 1.0. The cached scale of an attached object must be read
	// after UpdateAttachTransform above, like the cached axis.
	transform.scale = float(attached ? attach->m_cachedScale : object->GetScale()) / 100;
	return transform;
}

// --- The component -------------------------------------------------------------------------

namespace ColliderComponent {

// Swaps the collider for one of the same kind and shape with other flags. An index out of range,
// an empty slot or equal flags change nothing.
void SetEntryMask(ComponentCollider& component, GameObject* object, int i, uint32_t flags)
{
	if (i < 0 || i >= kMaxColliders)
		return;
	ComponentCollider::Slot& slot = component.m_slots[i];
	if (!slot.m_collider || slot.m_collider->m_flags == flags)
		return;
	ColliderDesc desc;
	slot.m_collider->GetDesc(desc);
	// The replacement is made before the old collider goes, so when none can be had the slot keeps
	// its working collider with the old flags.
	Collider* collider = MakeCollider(uint32_t(slot.m_collider->GetKind()), flags);
	if (!collider)
		return;
	collider->Init(desc);
	collider->SetOwner(object);
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	RemoveAndDelete(world.get(), slot);
	slot.m_collider = collider;
	if (world)
		world->AddCollider(collider, slot.m_worldWord);
}

void Clear(ComponentCollider& component, GameObject* object)
{
	std::shared_ptr<CollisionWorld> world = object ? GetCollisionWorld() : nullptr;
	for (ComponentCollider::Slot& slot : component.m_slots)
		RemoveAndDelete(world.get(), slot);
}

// Finds the slot through the collider's owner; -1 stands for a null collider, one without owner,
// or one that is not in its owner's slots.
int IndexOf(const Collider* collider)
{
	const GameObject* owner = collider ? collider->GetOwner() : nullptr;
	const ComponentCollider* component = owner ? owner->GetComponentCollider() : nullptr;
	if (!component)
		return -1;
	for (int i = 0; i < kMaxColliders; ++i)
		if (component->m_slots[i].m_collider == collider)
			return i;
	return -1;
}

} // namespace ColliderComponent

// Brings the slots in line with the object's current state, placement and mask. Slot i belongs to
// entry i of the entity's list, so slots past the end of a shorter list are emptied.
void UpdateObjectColliders(GameObject* object, int32_t)
{
	ComponentCollider* component = object->GetComponentCollider();
	if (!component)
		return;
	std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
	if (!world || !object->IsOnMap()) {
		for (ComponentCollider::Slot& slot : component->m_slots)
			RemoveAndDelete(world.get(), slot);
		return;
	}
	const ColliderTransform transform = GetObjectTransform(object);
	const Entity* entity = object->GetEntity();
	const Entity::ColliderList* list =
		entity ? entity->GetStateColliders(int32_t(object->GetState()), MakeColliderKey(object)) : nullptr;
	const uint32_t allowed = uint32_t(component->m_collisionMask);
	for (int i = 0; i < ColliderComponent::kMaxColliders; ++i) {
		ComponentCollider::Slot& slot = component->m_slots[i];
		ColliderDesc desc;
		uint32_t flags = 0;
		if (list && size_t(i) < list->size()) {
			const Entity::ColliderData& data = (*list)[size_t(i)];
			// The entry's own flags and the constant ones both pass through the component's mask,
			// so a mask of 0 switches every collider of the object off. Without a remaining flag
			// the description is not filled in.
			flags = (data.m_mask | ColliderComponent::kAlwaysFlags) & allowed;
			if ((flags & cmVisibility) && !KeepsVisibility(entity))
				flags &= ~uint32_t(cmVisibility);
			if (flags)
				ColliderDesc::Transform(desc, data.m_desc, transform.position, transform.rotation, transform.scale);
		}
		if (desc.kind < ckBox || desc.kind > ckHeightField) {
			RemoveAndDelete(world.get(), slot);
			continue;
		}
		if (slot.m_collider && uint32_t(slot.m_collider->GetKind()) == desc.kind) {
			// SetEntryMask may put a new collider in the slot, so the slot is read again below.
			// The new collider comes with the old description; Init then gives it the new one, and
			// AddCollider runs with the slot's world word because the bounds may have moved.
			if (slot.m_collider->m_flags != flags)
				ColliderComponent::SetEntryMask(*component, object, i, flags);
			slot.m_collider->Init(desc);
			world->AddCollider(slot.m_collider, slot.m_worldWord);
			continue;
		}
		Collider* collider = MakeCollider(desc.kind, flags);
		if (!collider) {
			// The old collider has the wrong kind for this state, so it goes even though nothing
			// can take its place.
			RemoveAndDelete(world.get(), slot);
			continue;
		}
		collider->Init(desc);
		collider->SetOwner(object);
		RemoveAndDelete(world.get(), slot);
		slot.m_collider = collider;
		world->AddCollider(collider, slot.m_worldWord);
	}
}

bool IsOfClass(const GameObject* object, MOR::StrID className)
{
	const CStaticClass* cls = object ? object->GetStaticClass() : nullptr;
	return cls && cls->IsKindOf({className});
}

// --- Debug drawing -------------------------------------------------------------------------

void Collider::DebugDraw(int32_t duration) const
{
	IDebugShapes& shapes = DebugShapes();
	const bool depth = CollisionDebugZTest.m_value != 0;
	ColliderDesc d;
	GetDesc(d);
	auto segment = [&](const glm::vec3& a, const glm::vec3& b, uint32_t colour) {
		shapes.AddSegment(a, b, colour, depth, depth, duration);
	};
	switch (d.kind) {
	case ckPoint:
		// A point shows as a cross of three segments, each one unit long and centred on it.
		for (int axis = 0; axis < 3; ++axis) {
			glm::vec3 half(0.0f);
			half[axis] = 0.5f;
			segment(d.centre - half, d.centre + half, 0xFFFF8080);
		}
		break;
	case ckBox: shapes.AddBox(d.centre - d.extent, d.centre + d.extent, 0xFFFFFF00, depth, depth, duration); break;
	case ckObb: {
		// The twelve edges of the box under (rotation, centre).
		auto corner = [&](int c) {
			const glm::vec3 local{c & 1 ? d.extent.x : -d.extent.x, c & 2 ? d.extent.y : -d.extent.y,
				c & 4 ? d.extent.z : -d.extent.z};
			return d.centre + QuatRotate(d.rotation, local);
		};
		// Bits 0, 1 and 2 of c choose the sign along x, y and z. Drawing just from a clear bit to
		// the same corner with it set gives each edge once: corner 0 draws to 1, 2 and 4, corner 7
		// draws none.
		for (int c = 0; c < 8; ++c)
			for (int bit = 1; bit < 8; bit <<= 1)
				if (!(c & bit))
					segment(corner(c), corner(c | bit), 0xFF00FF00);
		break;
	}
	case ckSphere: shapes.AddSphere(d.centre, d.radius, 0xFFFF0000, depth, depth, duration); break;
	case ckCapsule:
		// For a capsule the extent is the vector from the centre to one end of its axis, not a box
		// size.
		shapes.AddCapsule(d.centre - d.extent, d.centre + d.extent, d.radius, 0xFF00FFFF, depth, depth, duration);
		break;
	case ckMesh: DebugDrawTriangles(d, AABB{glm::vec3(-kInf), glm::vec3(kInf)}, 0xFF8080FF, depth, duration); break;
	case ckHeightField: {
		// The cells within 32 of the view's centre; the terrain object's
		// position stands in for it until the cameras exist.
		const GameObject* owner = GetOwner();
		const MOR::Point p = owner ? owner->GetPos() : MOR::Point{};
		const glm::vec3 centre(p.x * 0.001f, p.y * 0.001f, 0.0f);
		// The reach is 19.2 units each way in x and y and unlimited in z, so the terrain's height
		// does not matter. Without an owner the square lies around the default point.
		const glm::vec3 reach(32 * 0.6f, 32 * 0.6f, kInf);
		DebugDrawTriangles(d, AABB{centre - reach, centre + reach}, 0xFFFF8080, depth, duration);
		break;
	}
	default: break;
	}
}

// --- The object model's collider service ---------------------------------------------------

void DestroyObjectCollider(Collider* collider, uint64_t worldWord)
{
	// With no world there is no registration to undo, and the collider is just deleted.
	if (std::shared_ptr<CollisionWorld> world = GetCollisionWorld())
		world->RemoveCollider(collider, worldWord);
	delete collider;
}

void SetObjectColliderOwner(Collider* collider, uint32_t ownerOffset) { collider->m_owner = ownerOffset; }

// The mask is the one field written. The colliders themselves follow from entity state and
// placement, and UpdateObjectColliders builds them from those.
const char* WriteColliderComponent(MOR::PersistStream<1>& stream, void* record, GameObject*)
{
	return stream.Write(static_cast<ComponentCollider*>(record)->m_collisionMask);
}

const char* ReadColliderComponent(MOR::PersistStream<0>& stream, void* record, GameObject*)
{
	return stream.Read(static_cast<ComponentCollider*>(record)->m_collisionMask);
}

} // namespace VEX
