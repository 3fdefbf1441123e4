// What an object looks like and how it moves along its path: its entity and
// state with everything that follows from them (surfaces, extra animation
// channels, colliders, attach spots, radius and walking speed), the enum
// flags its entity implies, and the arc its next move follows.
#include <algorithm>
#include <cmath>

#include "MOR/core/crDebug.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"

namespace VEX {

namespace {

using Interp = ComponentInterpolation;

// The lowest state index the entity defines, -1 for none.
int32_t FirstState(const Entity* entity)
{
	for (int32_t s = 0; s < entity->m_stateMapSize; ++s)
		if (entity->HasStateIdx(s))
			return s;
	return -1;
}

// The surface types whose triangle counts differ between two states.
int32_t ChangedSurfaces(const Entity* from, int32_t fromState, const Entity* to, int32_t toState)
{
	// Bit n stands for surface type n, so a difference in type 2 alone gives 4. A result of 0
	// means the counts agree for each type, which lets SetEntityAndState skip invalidation.
	int32_t mask = 0;
	for (int32_t type = 0; type < kNumSurfaceTypes; ++type)
		if (from->GetNumSurfaces(fromState, type) != to->GetNumSurfaces(toState, type))
			mask |= 1 << type;
	return mask;
}

// The union covers the meshes of the entity as a whole, whatever state the object is in, so flags
// derived from it do not depend on the state.
uint32_t SurfaceTypes(const Entity* entity)
{
	uint32_t types = 0;
	for (const Entity::Mesh& mesh : entity->m_meshes)
		types |= mesh.m_surfaceTypes;
	return types;
}

// The unit x vector (4096) turned by the rotation.
MOR::Point Forward(const MOR::Point& axis, int32_t angle)
{
	float sine, cosine;
	MOR::SinCosF(angle, sine, cosine);
	return MOR::RotateAxisSinCos({4096, 0, 0}, axis, sine, cosine);
}

// The squares are taken in 64 bits: a difference above 46340 would already overflow a 32-bit one.
int32_t Distance(int64_t dx, int64_t dy) { return int32_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy))); }

} // namespace

// InvalidState as the argument means "keep the current state index". If the new entity lacks the
// wanted index, its lowest state is taken: an object in state 7 given an entity that defines only
// 0 and 3 ends in state 0.
void GameObject::SetEntityAndState(Entity* entity, uint32_t state)
{
	Entity* previous = GetEntity();
	// Inside this method -1 stands for InvalidState, so that it compares directly with what
	// FirstState returns; it is turned back when the state is stored.
	const int32_t current = GetState() == InvalidState ? -1 : int32_t(GetState());
	const int32_t wanted = state == InvalidState ? current : int32_t(state);
	int32_t next = 0;
	if (entity)
		next = entity->HasStateIdx(wanted) ? wanted : FirstState(entity);
	if (entity == previous && next == current)
		return;

	// A change of entity alone keeps the extra channels whose animation the new entity also
	// defines. An explicit state, or the loss of the entity, drops them.
	if (GetComponentAnim() && GetAnimChannel(1)) {
		if (entity && state == InvalidState) {
			for (int32_t channel = 1; channel < MaxAnimChannels; ++channel)
				if (const AnimChannel* ch = GetAnimChannel(channel); ch && ch->m_anim != -1 && !entity->HasStateIdx(ch->m_anim))
					ClearAnim(channel);
		} else {
			ClearAnims(1);
		}
	}
	// With an entity missing on either side there is nothing to compare, and -1 sets the bits of
	// all surface types.
	const int32_t surfaces = previous && entity ? ChangedSurfaces(previous, current, entity, next) : -1;
	PassEditSuspension suspension;
	// This call must come before m_entity and the state change, while the object still has its old
	// shape; the matching call after the swap sees the new one.
	if (surfaces != 0)
		ObjectGeometry().InvalidateSurfaces(this, surfaces, nullptr, false);
	m_entity = ObjectArena::ToOffset(entity);
	SetStateField(next < 0 ? InvalidState : uint32_t(next));
	// From here on the steps read the entity and state just stored, so they cannot move above
	// those writes.
	ObjectGeometry().UpdateCollider(this, -1);
	RemapAttachSpots(next, current);
	if (surfaces != 0)
		ObjectGeometry().InvalidateSurfaces(this, surfaces, nullptr, false);
	SetRadius(ComputeRadius());
	UpdateAnimatedFlag();
	UpdateMoveSpeed();
}

// An empty name takes the entity away. An unknown one is reported and replaced by the error mesh;
// if that is not found either, the object is left without an entity. The state index is kept where
// the new entity has it.
void GameObject::SetEntityByName(MOR::StrID name)
{
	if (name == MOR::StrID::empty) {
		SetEntityAndState(nullptr, InvalidState);
		return;
	}
	Entity* entity = FindEntity(name);
	if (!entity) {
		if (MOR::LogEntity.m_enabled)
			MOR::LogEntity.PrintErrorOnce("Unable to load entity '%s' for class '%s' (wrong name?)!", name.Text(),
										  GetClassName().Text());
		entity = FindEntity(MOR::StrID("ErrorAnimatedMesh"));
	}
	SetEntityAndState(entity, InvalidState);
}

// A flag the class does not carry lands in neither mask, so the caller can tell "leave alone" from
// "clear". Without an entity, those of the three flags that the class carries go to clear.
void GameObject::DeriveEntityEnumFlags(uint32_t& set, uint32_t& clear) const
{
	set = clear = 0;
	const CStaticClass* cls = GetStaticClass();
	if (!cls)
		return;
	const uint32_t classFlags = cls->m_enumFlags;
	const Entity* entity = GetEntity();
	const uint32_t types = entity ? SurfaceTypes(entity) : 0;
	auto rule = [&](uint32_t flag, bool on) {
		if (classFlags & flag)
			(on ? set : clear) |= flag;
	};
	rule(efWalkable, types & (1u << 2));
	// The mask 0x715 selects surface types 0, 2, 4, 8, 9 and 10.
	rule(efApplyToGrids, entity && (entity->TestCollisionMask(kBoxColliderBit) || (types & 0x715)));
	rule(efCollision, entity && (entity->TestCollisionMask(uint32_t(kCollisionMaskColliding)) || (types & 1)));
}

void GameObject::UpdateMoveSpeed()
{
	ComponentPath* path = GetComponentPath();
	if (!path || path->m_moveAnim <= 0)
		return;
	const Entity* entity = GetEntity();
	const Entity::State* record = entity ? entity->GetState(path->m_moveAnim, true) : nullptr;
	// The step of the whole animation, at scale 100.
	int64_t step = record ? int64_t(record->m_stepVector.Len()) : 0;
	if (step == 0)
		step = 1000;
	// An m_speed of 1000 leaves the duration as it is, and 2000 halves it. The zero test also
	// guards the division.
	const int64_t animTime = record && record->m_speed != 0 ? int64_t(record->m_duration) * 1000 / record->m_speed : 0;
	const ComponentAnim* anim = GetComponentAnim();
	// The third path parameter is the move speed, the fourth its modifier.
	const int64_t k = int64_t(anim ? anim->m_timeScale : 1000) * path->m_moveAnimSpeed;
	int64_t speed;
	// q is the animation time after both time factors, each neutral at 1000. A step of 2000 over
	// 1000 at neutral factors gives speed 2000; doubling m_moveAnimSpeed makes q 500 and the speed
	// 4000. A q of 0, as when there is no record, yields the step itself.
	if (k != 0) {
		const int64_t q = animTime * 1000000 / k;
		speed = q == 0 ? step : q < 0 ? 0 : step * 1000 / q;
	} else {
		// A factor of zero counts as an almost endless animation: the speed is 0 for a step below
		// one million.
		speed = step * 1000 / 999999999;
	}
	// The path is marked dirty only when a value really changes, so repeated calls with the same
	// animation cost nothing further.
	if (path->m_stepLen != step || path->m_speed != speed) {
		path->m_stepLen = int32_t(step);
		path->m_speed = int32_t(speed);
		path->m_flags |= pfDirty;
	}
}

void GameObject::SetCurvature(bool on)
{
	ComponentCurvature* curve = GetComponentCurvature();
	if (!curve || bool(curve->m_enabled) == on)
		return;
	curve->m_enabled = on;
	if (on)
		UpdateCurvature();
	else
		curve->m_arcAngle = curve->m_arcStartRadius = curve->m_arcEndRadius = curve->m_arcCenterX = curve->m_arcCenterY = 0;
}

void GameObject::UpdateCurvature()
{
	ComponentCurvature* curve = GetComponentCurvature();
	if (!curve)
		return;
	// The arc is cleared first, so each early return below leaves the object with no arc and not
	// with that of its previous move.
	curve->m_arcAngle = curve->m_arcStartRadius = curve->m_arcEndRadius = curve->m_arcCenterX = curve->m_arcCenterY = 0;
	const Interp* interp = GetComponentInterpolation();
	if (!interp || !curve->m_enabled || interp->m_duration[Interp::Pos] == 0)
		return;
	const MOR::Point from = interp->m_fromPos, to = m_pos;
	if (from == to)
		return;
	MOR::Point startAxis, endAxis = GetFinalAxis();
	int32_t startAngle, endAngle = GetAngle();
	// For an attached object the starting heading is the one cached in the attachment; otherwise
	// it is read at the time the position interpolation began.
	if (const ComponentAttach* attach = GetComponentAttach(); attach && attach->m_parent) {
		startAxis = {attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2]};
		startAngle = attach->m_cachedAngle;
	} else {
		const int32_t start = interp->m_start[Interp::Pos];
		startAxis = GetAxisAt(start);
		startAngle = GetAngleAt(start);
	}
	if (startAngle == endAngle && startAxis == endAxis)
		return;
	const MOR::Point v0 = Forward(startAxis, startAngle), v1 = Forward(endAxis, endAngle);
	const int32_t h0 = MOR::Atan2(v0.y, v0.x), h1 = MOR::Atan2(v1.y, v1.x);
	// The difference is brought into (-10800, 10800] to turn the short way: from 21000 to 600 is
	// -20400, which becomes 1200.
	int32_t arc = (h1 - h0) % 21600;
	if (arc > 10800)
		arc -= 21600;
	else if (arc <= -10800)
		arc += 21600;
	if (arc == 0)
		return;

	// The centre lies on the normals of both headings through their points:
	// (c - from) . d0 = 0 and (c - to) . d1 = 0.
	const int64_t d0x = v0.x, d0y = v0.y, d1x = v1.x, d1y = v1.y;
	const int64_t det = d0x * d1y - d0y * d1x;
	int64_t cx, cy;
	// Headings that differ but are parallel point opposite ways. Their normals have no single
	// crossing, so the midpoint of the move serves as the centre.
	if (det == 0) {
		cx = (int64_t(from.x) + to.x) / 2;
		cy = (int64_t(from.y) + to.y) / 2;
	} else {
		// Cramer's rule on the two equations. Leaving (0, 0) along +x and reaching (1000, 1000)
		// along +y gives the centre (0, 1000), both radii 1000 and an arc of 5400.
		const double b0 = double(d0x * from.x + d0y * from.y), b1 = double(d1x * to.x + d1y * to.y);
		cx = std::llround((b0 * double(d1y) - b1 * double(d0y)) / double(det));
		cy = std::llround((double(d0x) * b1 - double(d1x) * b0) / double(det));
	}
	const int32_t r0 = Distance(cx - from.x, cy - from.y);
	if (r0 == 0)
		return;
	curve->m_arcAngle = arc;
	curve->m_arcStartRadius = r0;
	// The end radius is measured separately, because the crossing of the normals need not be
	// equally far from both points.
	curve->m_arcEndRadius = Distance(cx - to.x, cy - to.y);
	curve->m_arcCenterX = int32_t(cx);
	curve->m_arcCenterY = int32_t(cy);
}

} // namespace VEX
