// Attachment: children hang on a spot of their parent, with an optional
// offset and rotation relative to that spot kept in an attach-offset block
// from the object arena, and follow the parent's moves (CarryAttached).
#include <cstdlib>

#include "MOR/core/crDebug.h"
#include "MOR/math/crQuat.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crPersist.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/script/appConsole.h"

namespace VEX {

namespace {

// An Attach failure with this text means that one of the two objects has no ComponentAttach; bad
// arguments return MOR::kInvalidParameter instead.
constexpr char kFailed[] = "Failed";
const MOR::Point kUnitZ{0, 0, 4096};

bool IsZero(const int32_t v[3]) { return v[0] == 0 && v[1] == 0 && v[2] == 0; }

// An offset without x and y counts as none, whether or not it has a z.
bool IsZeroOffset(const MOR::Point& p) { return p.x == 0 && p.y == 0 && (p.z == 0 || p.z == MOR::nInvalidZ); }

// The record keeps an arena offset, not a pointer. An offset of 0 stands for no block, so callers
// test the result for null.
AttachOffset* OffsetBlock(const ComponentAttach* attach)
{
	return ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock);
}

// The block, made zeroed in the arena when missing; null (with an error
// line) when the arena has no room.
AttachOffset* MakeOffsetBlock(GameObject* object, ComponentAttach* attach)
{
	// Reusing the block matters: setting the offset must not lose an axis and angle stored
	// earlier.
	if (AttachOffset* block = OffsetBlock(attach))
		return block;
	void* memory = MOR::ObjectPoolAlloc(sizeof(AttachOffset), 8);
	if (!memory) {
		MOR::LogGameObject.PrintError("Out of object memory for the attach offset of a %s", object->GetClassName().Text());
		return nullptr;
	}
	AttachOffset* block = new (memory) AttachOffset{};
	attach->m_offsetBlock = ObjectArena::ToOffset(block);
	return block;
}

MOR::Point PointOf(const int32_t v[3]) { return {v[0], v[1], v[2]}; }

// a - b per coordinate, times 100 / scale; an invalid z on either side stays
// invalid.
MOR::Point OffsetFromDifference(const MOR::Point& a, const MOR::Point& b, int32_t scale)
{
	// Undoes a scaling by scale percent: a difference of 300 at scale 150 is stored as 200, which
	// scales back to 300. The work is done in 64 bits because two 32-bit coordinates can lie
	// further apart than 32 bits hold. The scale must not be 0; Attach checks that before calling.
	auto scaled = [scale](int64_t d) { return int32_t(d * 100 / scale); };
	MOR::Point r{scaled(int64_t(a.x) - b.x), scaled(int64_t(a.y) - b.y), MOR::nInvalidZ};
	if (a.IsValidZ() && b.IsValidZ())
		r.z = scaled(int64_t(a.z) - b.z);
	return r;
}

// Hamilton product, with the result listed as x, y, z, w. The order of the operands matters: the
// product turns by b first and then by a.
MOR::Quat Multiply(const MOR::Quat& a, const MOR::Quat& b)
{
	return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
			a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

MOR::Quat Rotation(const MOR::Point& axis, int32_t angle)
{
	// No angle or no axis means no rotation, and a zero-length axis has no direction to build a
	// quaternion from.
	if (angle == 0 || (axis.x == 0 && axis.y == 0 && axis.z == 0))
		return {};
	return MOR::QuatFromAxisAngle(axis, angle);
}

// Repositions the directly attached objects from the object's current pose.
void CarryFromPose(GameObject* object)
{
	// The object itself has not moved; it is carried to its own current pose so that its children
	// are placed again with their changed offsets.
	object->SetHierarchyGameFlags(gofDirtyTransform);
	object->CarryAttached(object->GetPos(), object->GetObjectTime(), object->GetFinalAxis(), object->GetAngle());
}

} // namespace

// Returns null on success and an error text otherwise. The child leaves its old parent, is linked
// here, and is then either put on the spot or, with keepWorld, given the offset and rotation that
// leave it where it was seen. keepWorld has an effect only when both objects are on the map.
const char* GameObject::Attach(GameObject* child, int32_t spot, bool append, bool keepWorld)
{
	if (!child || child == this)
		return MOR::kInvalidParameter;
	ComponentAttach* link = GetComponentAttach();
	ComponentAttach* childLink = child->GetComponentAttach();
	if (!link || !childLink) {
		constexpr char kNote[] = "(should inherit ComponentAttach)";
		ConsolePrintf("Attach %s%s to %s%s failed", child->GetClassName().Text(), childLink ? "" : kNote,
					  GetClassName().Text(), link ? "" : kNote);
		return kFailed;
	}
	// A child that is this object's ancestor would close a loop that every
	// walk up the chain would follow forever.
	for (GameObject* up = GetParent(); up; up = up->GetParent())
		if (up == child)
			return MOR::kInvalidParameter;
	// Already on this spot: this counts as success and changes nothing, not even the order among
	// siblings when append is set.
	if (child->GetParent() == this && childLink->m_spot == spot)
		return nullptr;

	const int32_t t = child->GetObjectTime();
	bool recorded = false;
	MOR::Point seenPos, seenAxis;
	int32_t seenAngle = 0;
	// The pose has to be read before the old parent detaches the child, since Detach clears the
	// links and frees the offset block that the pose depends on.
	if (keepWorld && IsOnMap() && child->IsOnMap()) {
		seenPos = child->GetVisualPos(t);
		seenAxis = child->GetVisualAxis(t);
		seenAngle = child->GetVisualAngle(t);
		recorded = true;
	}
	PassEditSuspension suspension;
	ObjectGeometry().InvalidateSurfaces(child, -1, nullptr, false);
	if (GameObject* old = child->GetParent())
		old->Detach(child, false);
	if ((m_gameFlags & gofSyncObject) && (child->m_gameFlags & gofSyncObject) && ObjectSyncLog().IsOn())
		ObjectSyncLog().LogPair("Attach", child, this);

	// Parent and spot are set before UpdateAttachScale below, which reads both to work out the
	// cached scale.
	childLink->m_parent = ObjectArena::ToOffset(this);
	childLink->m_spot = int16_t(spot);
	const Entity* entity = GetEntity();
	// Spot -1 names no spot, so it makes a bone attachment only through the object's own flag.
	const bool bone = (m_gameFlags & gofIsBoneAttach) || (entity && spot != -1 && entity->GetSpot(spot));
	child->UpdateBoneAttachFlags(bone);
	child->ClearEnumFlags(efRoot);
	child->SetHierarchyGameFlags(gofDirtyTransform);
	child->UpdateAttachScale();

	const uint32_t childOffset = ObjectArena::ToOffset(child);
	// Prepending A and then B gives the chain B, A; appending gives A, B. An empty chain takes
	// this branch in both cases, and the child's next link becomes 0.
	if (!append || !link->m_firstChild) {
		childLink->m_nextSibling = link->m_firstChild;
		link->m_firstChild = childOffset;
	} else {
		GameObject* last = ObjectArena::FromOffset<GameObject>(link->m_firstChild);
		// Each object in the chain has a ComponentAttach, because Attach refuses a child without
		// one; the walk relies on that.
		while (const uint32_t next = last->GetComponentAttach()->m_nextSibling)
			last = ObjectArena::FromOffset<GameObject>(next);
		childLink->m_nextSibling = 0;
		last->GetComponentAttach()->m_nextSibling = childOffset;
	}
	if (!IsOnMap())
		return nullptr;

	// A child seen at an invalid position has no place to keep, so it is put on the spot as well.
	if (!recorded || !seenPos.IsValid()) {
		MOR::Point pos;
		GetSpotPos(pos, spot);
		if (child->m_gameFlags & gofAttachedOnGround)
			pos.z = MOR::nInvalidZ;
		// The stored offset is meant for a parent at scale 100: an offset of 200 under a parent at
		// scale 150 puts the child 300 away. It is then turned by the spot's axis and angle. The z
		// is added only when both heights are valid, so a child on the ground keeps its invalid z.
		if (const AttachOffset* block = OffsetBlock(childLink); block && !IsZero(block->m_offset)) {
			const MOR::Point offset = PointOf(block->m_offset).MulDivRound(int32_t(GetScale()), 100);
			int32_t angle;
			MOR::Point axis;
			GetSpotAxisAngle(spot, angle, axis);
			float sine, cosine;
			MOR::SinCosF(angle, sine, cosine);
			const MOR::Point turned = MOR::RotateAxisSinCos(offset, axis, sine, cosine);
			pos.x += turned.x;
			pos.y += turned.y;
			if (pos.IsValidZ() && offset.IsValidZ())
				pos.z += turned.z;
		}
		child->SetPos(pos, t, 0);
		child->SetAxis(kUnitZ, t, 0);
		child->SetAngle(0, t, 0);
		return nullptr;
	}

	// Keep the world transform: the offset and rotation that bring the
	// child from where the new link puts it to where it was seen.
	child->UpdateAttachTransform(t, true);
	// The pose under the new link before any correction; the difference to the seen pose is what
	// must be stored.
	const MOR::Point nowPos = child->GetVisualPos(t);
	const MOR::Point nowAxis = child->GetVisualAxis(t);
	const int32_t nowAngle = child->GetVisualAngle(t);
	MOR::Quat inverse = Rotation(nowAxis, nowAngle);
	// Negating x, y and z inverts a unit quaternion. The inverse of the present rotation times the
	// seen one is the rotation still lacking: 1800 now and 5400 seen about the same axis leave
	// 3600.
	inverse.x = -inverse.x, inverse.y = -inverse.y, inverse.z = -inverse.z;
	const MOR::Quaternion relative = Multiply(inverse, Rotation(seenAxis, seenAngle)).Normalize().GetAxisAngle();
	// The axis goes first, because SetAttachAngle fills in an upright axis when it finds none.
	child->SetAttachAxis(relative.axis);
	child->SetAttachAngle(relative.angle);
	// The offset is applied turned by this object's orientation, so the
	// difference is turned back before it is stored.
	const int32_t now = GetObjectTime();
	// A scale of 0 cannot be divided out, so no offset is stored then.
	if (const int32_t scale = GetScaleAt(now); scale != 0) {
		MOR::Point offset = OffsetFromDifference(seenPos, nowPos, scale);
		if (const int32_t angle = GetVisualAngle(now); angle != 0) {
			const int32_t z = offset.z;
			// An invalid z is a marker, not a height. It is turned as 0 so that it cannot leak
			// into x and y, and is put back afterwards.
			offset = MOR::RotateAxis({offset.x, offset.y, z == MOR::nInvalidZ ? 0 : z}, GetVisualAxis(now), -angle);
			if (z == MOR::nInvalidZ)
				offset.z = z;
		}
		child->SetAttachOffset(offset);
	}
	// SetAttachOffset returns early for a zero or unchanged offset, and the axis and angle setters
	// do not carry, so the children are carried here in every case.
	CarryFromPose(this);
	child->UpdateAttachTransform(t, true);
	return nullptr;
}

// Does nothing when the child is not in this object's chain. With keepWorld false the child's own
// pose is left for the caller to set, as Attach does.
void GameObject::Detach(GameObject* child, bool keepWorld)
{
	ComponentAttach* link = GetComponentAttach();
	ComponentAttach* childLink = child ? child->GetComponentAttach() : nullptr;
	if (!link || !childLink)
		return;
	const uint32_t childOffset = ObjectArena::ToOffset(child);
	// Points at the link field that names the child, so the first child and later ones are removed
	// by the same store. In the chain A, B, C, removing B ends at A's next link, which then names
	// C.
	uint32_t* previous = &link->m_firstChild;
	while (*previous && *previous != childOffset)
		previous = &ObjectArena::FromOffset<GameObject>(*previous)->GetComponentAttach()->m_nextSibling;
	if (!*previous)
		return;

	const int32_t t = child->GetObjectTime();
	const bool keep = keepWorld && IsOnMap();
	MOR::Point seenPos, seenAxis;
	int32_t seenAngle = 0;
	// Read while the child is still linked, as the visual pose comes from the attachment.
	if (keep) {
		seenPos = child->GetVisualPos(t);
		if (child->m_gameFlags & gofAttachedOnGround)
			seenPos.z = MOR::nInvalidZ;
		seenAxis = child->GetVisualAxis(t);
		seenAngle = child->GetVisualAngle(t);
	}
	*previous = childLink->m_nextSibling;
	// Back to the values InitAttach gives to an unattached record.
	childLink->m_spot = -1;
	childLink->m_nextSibling = 0;
	childLink->m_parent = 0;
	child->UpdateBoneAttachFlags(false);
	child->SetEnumFlags(efRoot);
	child->SetHierarchyGameFlags(gofDirtyTransform);
	// The offset was relative to the old parent's spot. Left in place, it would shift the child at
	// its next Attach.
	if (AttachOffset* block = OffsetBlock(childLink)) {
		MOR::ObjectPoolFree(block);
		childLink->m_offsetBlock = 0;
	}
	if (keep && child->IsAlive()) {
		// With the parent link gone, this resets the cached scale to the child's own scale.
		child->UpdateAttachScale();
		PassEditSuspension suspension;
		child->SetPos(seenPos, t, 0);
		child->SetAxis(seenAxis, t, 0);
		child->SetAngle(seenAngle, t, 0);
	} else if (keepWorld && child->IsAlive()) {
		// Under a parent off the map the child was nowhere to be seen: it
		// leaves the map with the upright orientation.
		child->UpdateAttachScale();
		PassEditSuspension suspension;
		child->SetPos(ptInvalidPos, t, 0);
		child->SetAxis({0, 0, 4096}, t, 0);
		child->SetAngle(0, t, 0);
	}
}

void GameObject::SetAttachOffset(const MOR::Point& offset)
{
	ComponentAttach* attach = GetComponentAttach();
	// No block is allocated just to hold zeros. Once there is one, a zero offset is stored like
	// any other, which is how an offset is removed.
	if (!attach || (!attach->m_offsetBlock && IsZeroOffset(offset)))
		return;
	AttachOffset* block = MakeOffsetBlock(this, attach);
	if (!block || PointOf(block->m_offset) == offset)
		return;
	block->m_offset[0] = offset.x, block->m_offset[1] = offset.y, block->m_offset[2] = offset.z;
	// The parent places its children, so the carry starts there; an object flagged efRoot is left
	// out.
	if (GameObject* parent = GetParent(); parent && !(m_enumFlags & efRoot))
		CarryFromPose(parent);
	ObjectGeometry().UpdateCollider(this, -1);
}

void GameObject::SetAttachAxis(const MOR::Point& axis)
{
	ComponentAttach* attach = GetComponentAttach();
	if (!attach || (!attach->m_offsetBlock && axis == MOR::Point{}))
		return;
	AttachOffset* block = MakeOffsetBlock(this, attach);
	if (!block || PointOf(block->m_axis) == axis)
		return;
	block->m_axis[0] = axis.x, block->m_axis[1] = axis.y, block->m_axis[2] = axis.z;
	UpdateAttachTransform(GetObjectTime(), true);
	if (GameObject* parent = GetParent(); parent && !(m_enumFlags & efRoot))
		parent->SetHierarchyGameFlags(gofDirtyTransform);
}

void GameObject::SetAttachAngle(int32_t angle)
{
	ComponentAttach* attach = GetComponentAttach();
	// The remainder keeps the sign: 21700 becomes 100, while -100 stays -100 and differs from
	// 21500 in the test below.
	angle %= 21600;
	if (!attach || (!attach->m_offsetBlock && angle == 0))
		return;
	AttachOffset* block = MakeOffsetBlock(this, attach);
	if (!block || block->m_angle == angle)
		return;
	block->m_angle = angle;
	// An angle has no effect without an axis, so upright is taken until SetAttachAxis stores
	// another.
	if (IsZero(block->m_axis))
		block->m_axis[2] = 4096;
	UpdateAttachTransform(GetObjectTime(), true);
	if (GameObject* parent = GetParent(); parent && !(m_enumFlags & efRoot))
		parent->SetHierarchyGameFlags(gofDirtyTransform);
}

void GameObject::UpdateAttachScale()
{
	ComponentAttach* attach = GetComponentAttach();
	if (!attach)
		return;
	const GameObject* parent = GetParent();
	const Entity* entity = parent ? parent->GetEntity() : nullptr;
	// Without a parent that has an entity, the cached scale is the object's own.
	int64_t scale = GetScale();
	if (entity) {
		const ComponentAttach* parentLink = parent->GetComponentAttach();
		// The cached scale of a parent that is itself attached already includes everything above
		// it. With parent 150, own 80 and spot 50 the result is 150 * 80 * 50 / 10000 = 60.
		const int64_t parentScale = parent->GetParent() ? parentLink->m_cachedScale : parent->GetScale();
		const Entity::Attach* spot = entity->GetSpot(attach->m_spot);
		scale = parentScale * scale * (spot ? spot->Scale() : 100) / 10000;
	}
	// The cache field has 16 bits, so larger products stop at 65535 instead of wrapping.
	attach->m_cachedScale = uint16_t(std::min<int64_t>(scale, 0xFFFF));
	// Children come after the store above, because they read this object's cached scale.
	ForEachChild([](GameObject* child) { child->UpdateAttachScale(); });
}

} // namespace VEX
