// Object position, orientation and scale over time. The header holds the
// targets: where the object is, or will be when its running transitions end.
// The Interpolation record holds where each transition started, when and for
// how long; readers compute the value at a time on the object's clock.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "BT/frame/btRenderObj.h"
#include "MOR/math/crIntMath.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapLock.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectServices.h"

namespace VEX {

namespace {

using Interp = ComponentInterpolation;

bool LogsSync(const GameObject* object) { return (object->m_gameFlags & gofSyncObject) && ObjectSyncLog().IsOn(); }

// A time on the child's clock read on the parent's.
int32_t ToParentClock(GameObject* child, GameObject* parent, int32_t time)
{
	// With the parent's clock at 500 and the child's at 200, the child's 250 is the parent's 550.
	return time + (parent->GetObjectTime() - child->GetObjectTime());
}

bool IsZero(const MOR::Point& p) { return p.x == 0 && p.y == 0 && p.z == 0; }

MOR::Point AxisOf(const int16_t axis[3]) { return {axis[0], axis[1], axis[2]}; }
MOR::Point AxisOf(const int32_t axis[3]) { return {axis[0], axis[1], axis[2]}; }

MOR::AxisAngle16 Rotation16(const MOR::Point& axis, int32_t angle)
{
	return {int16_t(axis.x), int16_t(axis.y), int16_t(axis.z), int16_t(angle)};
}

// p + offset, z added only when both are valid.
MOR::Point AddOffset(const MOR::Point& p, const MOR::Point& offset)
{
	MOR::Point r{p.x + offset.x, p.y + offset.y, p.z};
	if (p.IsValidZ() && offset.IsValidZ())
		r.z = p.z + offset.z;
	return r;
}

// An offset scaled by a percent (an invalid z stays invalid).
MOR::Point ScaleOffset(const MOR::Point& offset, int32_t percent) { return offset.MulDivRound(percent, 100); }

MOR::Point RotateBy(const MOR::Point& p, const MOR::Point& axis, int32_t angle)
{
	if (angle == 0)
		return p;
	MOR::Point r = MOR::RotateAxis(p, axis, angle);
	// The rotation would mix the marker for a missing height into its result, so the marker is put
	// back afterwards.
	if (!p.IsValidZ())
		r.z = MOR::nInvalidZ;
	return r;
}

// Runs a change of the transform with everything around it: pass edits
// suspended and surfaces invalidated before and after, the hierarchy's
// transform marked dirty, colliders rebuilt, the animated-transform flag
// refreshed and the attached objects carried along.
template <class Change>
void ChangeTransform(GameObject* object, int32_t time, Change&& change)
{
	PassEditSuspension suspension;
	// Invalidated here for the area the object still covers and again at the end for the one it
	// moves to; leaving out either would keep stale surfaces there.
	ObjectGeometry().InvalidateSurfaces(object, -1, nullptr, false);
	change();
	object->SetHierarchyGameFlags(gofDirtyTransform);
	ObjectGeometry().UpdateCollider(object, -1);
	object->SetAnimatedTransform(object->GetTransformEndTime() != 0);
	// Must follow the change: the end time, final axis and angle read for the attached objects are
	// the new ones.
	object->CarryAttached(object->GetPos(), time, object->GetFinalAxis(), object->GetAngle());
	ObjectGeometry().InvalidateSurfaces(object, -1, nullptr, false);
}

void InvalidateBillboard(GameObject* object)
{
	if (object->m_enumFlags & efHasBillboard) {
		MOR::Box box = ObjectGeometry().GetObjectBBox(object);
		InvalidateBillboardBox(box);
	}
}

// e of a transition at a time, clamped to 0..D.
int64_t Elapsed(int32_t time, int32_t start, int32_t duration)
{
	// The subtraction is done in 64 bits so that distant times can't overflow. For a start of 1000
	// and a duration of 400, time 900 gives 0, 1100 gives 100 and 1500 gives 400.
	return std::clamp<int64_t>(int64_t(time) - start, 0, duration);
}

} // namespace

// --- Position ------------------------------------------------------------------------

int GameObject::SetPos(const MOR::Point& target, int32_t time, int32_t duration)
{
	// Copied because the reference may be to m_pos itself, which is overwritten further down while
	// the target is still needed.
	const MOR::Point p = target;
	int32_t d = std::max(duration, 0);
	if (p == ptInvalidPos)
		d = 0;
	const MOR::Point stored = m_pos;
	// An object on the terrain is compared as having no height, so giving it an explicit z equal
	// to the stored one still counts as a change.
	const int32_t storedZ = (m_gameFlags & gofOnTerrain) ? MOR::nInvalidZ : stored.z;
	Interp* interp = GetComponentInterpolation();
	// The same target is a no-op only while no move is running. During a move the call must go on,
	// to restart it with the new duration or to stop it.
	if (p.x == stored.x && p.y == stored.y && p.z == storedZ && (!interp || interp->m_duration[Interp::Pos] == 0))
		return 0;
	if (LogsSync(this))
		ObjectSyncLog().LogPos(this, p, d);

	PassEditSuspension suspension;
	ObjectGeometry().InvalidateSurfaces(this, -1, nullptr, false);
	if (interp) {
		// Where the object is seen at this time, read before the target and the record are
		// overwritten, so that a new move starts without a jump. With no duration it equals the
		// target, and the branch below clears the record.
		const MOR::Point from = d > 0 ? GetVisualPos(time, false) : p;
		if (from == p) {
			interp->m_fromPos = {};
			interp->m_duration[Interp::Pos] = 0;
			interp->m_start[Interp::Pos] = 0;
		} else {
			interp->m_fromPos = from;
			interp->m_duration[Interp::Pos] = d;
			interp->m_start[Interp::Pos] = time;
		}
		// Remembers the animation phase at the start of the move; GetVisualPos measures the
		// animation's steps from it.
		if (ComponentAnim* anim = GetComponentAnim())
			anim->m_moveStartPhase = d > 0 ? ObjectMotion().GetAnimPhase(this, GetObjectTime()) : 0;
	}
	InvalidateBillboard(this);
	// UI objects are in no cell.
	{
		// The cell change and the new stored position happen under one lock, so whoever holds the
		// lock never sees one without the other.
		std::unique_lock lock(MapObjectsLock());
		if (!(m_gameFlags & gofUILObject) && IsAlive())
			MapMoveObject(this, stored, p);
		SetStoredPos(p);
	}
	// A target without a valid z means the object stands on the terrain; an explicit z takes it
	// off.
	if (p.z == MOR::nInvalidZ)
		SetGameFlags(gofOnTerrain | gofDirtyTransform);
	else {
		ClearGameFlags(gofOnTerrain);
		SetGameFlags(gofDirtyTransform);
	}
	InvalidateBillboard(this);
	ObjectGeometry().UpdateCollider(this, -1);
	ObjectMotion().UpdateCurvature(this);
	// Runs after the record and the position are written, because the end time is derived from the
	// record.
	SetAnimatedTransform(GetTransformEndTime() != 0);
	if (m_gameFlags & gofTerrainColorization)
		SetGameFlags(gofDirtyVisuals);
	// An object in no hierarchy has nothing to carry, and its final axis
	// and angle are stored ones, read without side effects.
	if (GetComponentAttach())
		CarryAttached(p, time, GetFinalAxis(), GetAngle());
	ObjectGeometry().InvalidateSurfaces(this, -1, nullptr, false);
	return 0;
}

// Gives each child a new target from this object's position q and rotation, and starts the child's
// move for the time this object still needs. The child's SetPos carries its own children in turn,
// so a change runs down the whole hierarchy.
void GameObject::CarryAttached(const MOR::Point& q, int32_t time, const MOR::Point& axis, int32_t angle)
{
	const int32_t end = GetTransformEndTime();
	// Time left until the last running transition ends: an end of 1400 at time 1000 gives 400. An
	// end of 0 means nothing is running, and the children are placed at once.
	const int32_t d = end ? end - time : 0;
	const MOR::AxisAngle16 parentRotation = Rotation16(axis, angle);
	ForEachChild([&](GameObject* child) {
		ComponentAttach* attach = child->GetComponentAttach();
		const bool locked = child->m_gameFlags & gofLockedOrientation;
		// A bone-attached child just stores the parent's position. Where it is seen comes from the
		// spot on the parent, worked out in GetVisualPos.
		if (child->m_gameFlags & gofIsBoneAttach) {
			child->SetPos(q, time, d);
			if (!locked) {
				const MOR::AxisAngle16 r = MOR::ComposeRotations16(
					Rotation16(child->GetAxisAt(time), child->GetAngleAt(time)), parentRotation);
				// Copies x, y and z through the address of x, so the three must stay adjacent and
				// in this order in AxisAngle16.
				std::copy_n(&r.x, 3, attach->m_cachedAxis);
				attach->m_cachedAngle = r.angle;
			}
			return;
		}
		MOR::Point spotPos;
		int16_t spotAxis[3] = {0, 0, 4096};
		int32_t spotAngle = 0;
		const bool hasSpot = attach->m_spot >= 0 && m_entity &&
							 ObjectMotion().GetAttachSpot(this, attach->m_spot, spotPos, spotAxis, spotAngle);
		// Stays invalid when the parent has no valid position, so the children leave the map along
		// with it.
		MOR::Point target = ptInvalidPos;
		if (!(q == ptInvalidPos)) {
			MOR::Point offset{};
			const AttachOffset* block = ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock);
			// A nonzero offset block takes precedence; the spot's position is used only without
			// one.
			if (block && !IsZero(AxisOf(block->m_offset)))
				offset = AxisOf(block->m_offset);
			else if (hasSpot)
				offset = spotPos;
			// Mirroring flips the local y axis, so it has to come before the rotation into the
			// parent's orientation.
			if (GetWorldMirrored())
				offset.y = -offset.y;
			// Scaled before it is turned: at a scale of 150 percent an offset of 200 becomes 300.
			offset = RotateBy(ScaleOffset(offset, int32_t(GetScale())), axis, angle);
			target = AddOffset(q, offset);
		}
		// A child attached on the ground ignores the height computed above. It keeps its own z if
		// it is on the map and off the terrain, and otherwise goes to the terrain.
		if (child->m_gameFlags & gofAttachedOnGround)
			target.z = child->IsOnMap() && !(child->m_gameFlags & gofOnTerrain) ? child->m_pos.z : MOR::nInvalidZ;
		if (!locked) {
			MOR::AxisAngle16 r = parentRotation;
			if (hasSpot)
				r = MOR::ComposeRotations16(Rotation16(AxisOf(spotAxis), spotAngle), r);
			const int32_t parentNow = GetObjectTime();
			r = MOR::ComposeRotations16(Rotation16(child->GetAxisAt(parentNow), child->GetAngleAt(parentNow)), r);
			std::copy_n(&r.x, 3, attach->m_cachedAxis);
			attach->m_cachedAngle = r.angle;
		}
		child->SetPos(target, time, d);
		// A key one before this time makes the next UpdateAttachTransform at this time recompute.
		// It is set after SetPos, which can refresh the cache itself through GetFinalAxis and
		// GetAngle.
		attach->m_cacheTime = time - 1;
		ObjectGeometry().UpdateCollider(child, -1);
	});
}

// The position comes from one of three sources: the parent's position and spot for an attached
// object, the running transition, or the stored target. With open set, a move still running on the
// object's clock may be evaluated outside its start and end.
MOR::Point GameObject::GetVisualPos(int32_t time, bool open)
{
	// Frame building asks too (the camera's follow), without the game lock.
	const MOR::Point stored = LoadStoredPos();
	if (!stored.IsValid())
		return stored;

	if (GameObject* parent = GetParent()) {
		const ComponentAttach* attach = GetComponentAttach();
		// Parent and child may run on different clocks, so everything asked of the parent below
		// uses this time.
		const int32_t t = ToParentClock(this, parent, time);
		if (parent->m_pos == ptInvalidPos)
			return ptInvalidPos;
		const AttachOffset* block = ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock);
		const bool offset = block && !IsZero(AxisOf(block->m_offset));
		MOR::Point r;
		if (m_gameFlags & gofIsBoneAttach) {
			// The spot where the parent is drawn (its bone animates it), else
			// where its entity puts it; the offset turns with the spot.
			BT::RenderObj* drawn = FindRenderObj(parent);
			if (!drawn || !drawn->GetSpotPos(attach->m_spot, r))
				parent->GetSpotPos(r, attach->m_spot);
			if (offset) {
				MOR::Point axis;
				int32_t angle = 0;
				if (!drawn || !drawn->GetSpotAxisAngle(attach->m_spot, axis, angle))
					parent->GetSpotAxisAngle(attach->m_spot, angle, axis);
				r = AddOffset(r, RotateBy(ScaleOffset(AxisOf(block->m_offset), parent->GetScaleAt(t)), axis, angle));
			}
		} else {
			// Recurses up the hierarchy, so each ancestor's own running transition is included.
			r = parent->GetVisualPos(t, open);
			const MOR::Point parentAxis = parent->GetVisualAxis(t);
			const int32_t parentAngle = parent->GetVisualAngle(t);
			MOR::Point spotPos;
			int16_t spotAxis[3];
			int32_t spotAngle = 0;
			if (attach->m_spot >= 0 && parent->m_entity &&
				ObjectMotion().GetAttachSpot(parent, attach->m_spot, spotPos, spotAxis, spotAngle)) {
				if (parent->GetWorldMirrored())
					spotPos.y = -spotPos.y;
				r = AddOffset(r, RotateBy(ScaleOffset(spotPos, parent->GetWorldScale(t)), parentAxis, parentAngle));
			}
			if (offset)
				r = AddOffset(r, RotateBy(ScaleOffset(AxisOf(block->m_offset), parent->GetScaleAt(t)), parentAxis,
										  parentAngle));
		}
		// Only x and y follow the parent here. Off the terrain the stored z serves as a height
		// above the ground: ground 1200 and stored z 300 give 1500.
		if (m_gameFlags & gofAttachedOnGround) {
			const int32_t ground = ObjectMotion().GetGroundZ(this, r);
			r.z = (m_gameFlags & gofOnTerrain) ? ground : ground + stored.z;
		} else if (!r.IsValidZ()) {
			r.z = parent->GetVisualPos(t, open).z;
		}
		return r;
	}

	const Interp* interp = GetComponentInterpolation();
	const int32_t D = interp ? interp->m_duration[Interp::Pos] : 0;
	if (D != 0) {
		const ComponentCurvature* curve = GetComponentCurvature();
		const int64_t gravity = curve ? int32_t(curve->m_gravity) : 0;
		const int64_t accel = curve ? int32_t(curve->m_acceleration) : 0;
		const MOR::Point from = interp->m_fromPos;
		const int32_t start = interp->m_start[Interp::Pos];
		// With equal ends and no gravity nothing moves, and the stored position is the answer.
		// With gravity a jump in place still has heights to compute.
		if (!(stored == from && gravity == 0)) {
			int64_t e = int64_t(time) - start;
			const bool running = int64_t(GetObjectTime()) <= int64_t(start) + D;
			// Unless an open query meets a move still running, times before the start give the
			// start, and times after the end give the target.
			if (!(open && running))
				e = std::clamp<int64_t>(e, 0, D);
			// At the end the code falls through to the stored position, so the object arrives
			// exactly, without rounding from the division.
			if (e != D) {
				const int64_t dx = int64_t(stored.x) - from.x, dy = int64_t(stored.y) - from.y;
				// Height is interpolated only if both ends have one; otherwise the cases below
				// choose a z.
				const bool zs = stored.IsValidZ() && from.IsValidZ();
				const int64_t dz = zs ? int64_t(stored.z) - from.z : 0;
				MOR::Point r;

				if (ObjectMotion().MovesWithAnimation(this) &&
					(!curve || (gravity == 0 && accel == 0 && !curve->m_enabled))) {
					// The path follows the animation's steps.
					const ComponentAnim* anim = GetComponentAnim();
					// A time scale of 1000 is normal speed, so 500 halves the distance stepped. It
					// is also the value used without an animation component.
					const int64_t speed = int64_t(ObjectMotion().GetAnimSpeed(this)) *
										  (anim ? anim->m_timeScale : 1000) / 1000;
					const int32_t phase = anim ? anim->m_moveStartPhase : 0;
					// The animation's travel over the whole move; s2 is its travel up to now.
					// Their ratio, not the plain time, sets how far along the path the object is.
					const MOR::Point s1 = ObjectMotion().GetStepVector(this, phase, int32_t(speed * D / 1000));
					MOR::Point s2 = ObjectMotion().GetStepVector(this, phase, int32_t(speed * e / 1000));
					const uint64_t len1 = MOR::Point{s1.x, s1.y, MOR::nInvalidZ}.Len();
					// An animation that hardly travels gives no dependable direction or scale, so
					// the move is linear in time. This also keeps a zero len1 out of the divisions
					// below.
					if (len1 < 100) {
						r.x = int32_t(from.x + dx * e / D);
						r.y = int32_t(from.y + dy * e / D);
					} else {
						const uint64_t moveLen = MOR::Point{int32_t(dx), int32_t(dy), MOR::nInvalidZ}.Len();
						// The turn from the animation's direction to the move's, in units of 21600
						// to the full circle. Wrapping picks the short way: 19000 becomes -2600.
						int32_t turn = MOR::Atan2(dy, dx) - MOR::Atan2(s1.y, s1.x);
						if (turn > 10800)
							turn -= 21600;
						else if (turn < -10800)
							turn += 21600;
						// Stretches the steps to the length of the move: if the animation covers
						// 800 and the move 1000, a step of 400 counts as 500.
						const int64_t sx = int64_t(s2.x) * int64_t(moveLen) / int64_t(len1);
						const int64_t sy = int64_t(s2.y) * int64_t(moveLen) / int64_t(len1);
						int16_t sine, cosine;
						MOR::SinCos(turn, sine, cosine);
						// Sine and cosine are fixed point with 4096 as 1, hence the division after
						// the products are summed.
						r.x = from.x + int32_t(MOR::DivRound(sx * cosine - sy * sine, 4096));
						r.y = from.y + int32_t(MOR::DivRound(sx * sine + sy * cosine, 4096));
					}
					if (m_gameFlags & gofOnTerrain)
						r.z = ObjectMotion().GetGroundZ(this, r) + (s2.IsValidZ() ? s2.z : 0);
					else if (zs)
						r.z = int32_t(from.z + e * (dz - (s1.IsValidZ() ? s1.z : 0)) / D + (s2.IsValidZ() ? s2.z : 0));
					else
						r.z = stored.z;
					return r;
				}

				// Multiplies before dividing, in 64 bits, to keep the precision: dx 1000 at 250 of
				// 1000 ms adds 250.
				r.x = int32_t(from.x + dx * e / D);
				r.y = int32_t(from.y + dy * e / D);
				if ((m_gameFlags & gofOnTerrain) && gravity == 0) {
					r.z = ObjectMotion().GetGroundZ(this, r);
				} else {
					if (zs)
						r.z = int32_t(from.z + dz * e / D);
					else if (stored.IsValidZ())
						r.z = stored.z;
					else // a move without z: the ground under it
						r.z = ObjectMotion().GetGroundZ(this, r);
					// Gravity adds e * g * (D - e) / 2000000 to z, which is 0 at both ends and
					// highest halfway. With g 9810 and D 1000, the height at 500 ms is 1226. An
					// arc or an acceleration first changes the path itself.
					if (curve) {
						if (curve->m_enabled) {
							const int32_t r0 = curve->m_arcStartRadius, r1 = curve->m_arcEndRadius;
							// The start radius is a divisor below, so a zero radius leaves the
							// path straight.
							if (curve->m_arcAngle != 0 && r0 != 0) {
								const MOR::Point centre{curve->m_arcCenterX, curve->m_arcCenterY, 0};
								const MOR::Point rel = MOR::RotatePoint2D(
									{from.x - centre.x, from.y - centre.y, 0}, int32_t(curve->m_arcAngle * e / D));
								// The radius runs evenly from start to end. From 1000 to 2000 it
								// is 1500 halfway, so the rotated start vector is stretched by
								// 1.5.
								const int64_t radius = r0 + (int64_t(r1) - r0) * e / D;
								r.x = int32_t(centre.x + rel.x * radius / r0);
								r.y = int32_t(centre.y + rel.y * radius / r0);
							}
						} else if (accel != 0) {
							const uint64_t len = MOR::Point{int32_t(dx), int32_t(dy), zs ? int32_t(dz) : MOR::nInvalidZ}.Len();
							// The shift along the path is zero at both ends, and negative between
							// them for a positive acceleration, so the object starts slowly and
							// catches up. With D, the length and the acceleration all 1000, k is
							// -0.125 at 500 ms, which moves the object from 500 back to 375.
							const float k = float(e - D) * float(e) * 5.0000006e-7f * float(accel) /
											float(std::max<uint64_t>(len, 1));
							r.x += int32_t(float(dx) * k);
							r.y += int32_t(float(dy) * k);
							if (zs)
								r.z += int32_t(float(dz) * k);
						}
						// Taken in 64 bits: e × g × (D − e) passes 2^31 in ordinary throws.
						r.z = int32_t(r.z + e * gravity * (D - e) / 2000000);
					}
				}
				return r;
			}
		}
	}
	MOR::Point r = stored;
	// An object without a height of its own is shown at ground level, so callers get a usable z
	// for a valid position.
	if (!r.IsValidZ())
		r.z = ObjectMotion().GetGroundZ(this, r);
	return r;
}

// Gives x and y only, and avoids the ground lookup of GetVisualPos for an object that is neither
// attached nor moving at this time.
MOR::Point GameObject::GetVisualPos2D(int32_t time)
{
	const MOR::Point stored = m_pos;
	const Interp* interp = GetComponentInterpolation();
	const int32_t D = interp ? interp->m_duration[Interp::Pos] : 0;
	// A move that has not ended by the time, or a parent, places x and y:
	// take them from the full position.
	const bool moving = D != 0 && std::clamp<int64_t>(int64_t(time) - interp->m_start[Interp::Pos], 0, D) != D;
	if (stored.IsValid() && (moving || GetParent())) {
		const MOR::Point r = GetVisualPos(time);
		return {r.x, r.y, MOR::nInvalidZ};
	}
	return {stored.x, stored.y, MOR::nInvalidZ};
}

// The same path as GetVisualPos, in floating-point metres, where 1000 position units make one
// metre. The formulas of the two must be kept in step, or an object would be seen in two places.
MOR::Pointf GameObject::GetVisualPosPrecise(int32_t time)
{
	constexpr float kMetres = 0.001f;
	auto metres = [](const MOR::Point& p) {
		return MOR::Pointf{p.x * kMetres, p.y * kMetres, p.z * kMetres};
	};
	const Interp* interp = GetComponentInterpolation();
	const int32_t D = interp ? interp->m_duration[Interp::Pos] : 0;
	const ComponentCurvature* curve = GetComponentCurvature();
	const bool followsAnimation = ObjectMotion().MovesWithAnimation(this) &&
								  (!curve || (curve->m_gravity == 0 && curve->m_acceleration == 0 && !curve->m_enabled));
	// Cases this function has no formula of its own for take the integer result, converted.
	if (!m_pos.IsValid() || GetParent() || D == 0 || followsAnimation)
		return metres(GetVisualPos(time, false));
	const MOR::Point stored = m_pos, from = interp->m_fromPos;
	const float gravity = curve ? float(int32_t(curve->m_gravity)) : 0.f;
	if (stored == from && gravity == 0)
		return metres(GetVisualPos(time, false));
	const float e = float(Elapsed(time, interp->m_start[Interp::Pos], D));
	const float f = e / float(D);
	const bool zs = stored.IsValidZ() && from.IsValidZ();
	MOR::Pointf r{(from.x * (1 - f) + stored.x * f) * kMetres, (from.y * (1 - f) + stored.y * f) * kMetres, 0};
	if ((m_gameFlags & gofOnTerrain) && gravity == 0) {
		// The ground lookup works in integer position units, so the metres are converted back for
		// it and its answer is converted again.
		r.z = ObjectMotion().GetGroundZ(this, {int32_t(r.x / kMetres), int32_t(r.y / kMetres), 0}) * kMetres;
		return r;
	}
	if (zs)
		r.z = (from.z * (1 - f) + stored.z * f) * kMetres;
	else
		r.z = (stored.IsValidZ() ? stored.z
								 : ObjectMotion().GetGroundZ(this, {int32_t(r.x / kMetres), int32_t(r.y / kMetres), 0})) *
			  kMetres;
	if (curve) {
		if (curve->m_enabled) {
			if (curve->m_arcAngle != 0 && curve->m_arcStartRadius != 0) {
				const float cx = curve->m_arcCenterX * kMetres, cy = curve->m_arcCenterY * kMetres;
				// The factor is pi / 10800, turning angle units into radians.
				const float a = curve->m_arcAngle * f * 0.00029088822f;
				const float rx = from.x * kMetres - cx, ry = from.y * kMetres - cy;
				const float r0 = float(curve->m_arcStartRadius);
				// How far the radius has grown relative to the start radius; it scales the start
				// vector after the rotation.
				const float k = (r0 + (curve->m_arcEndRadius - r0) * f) / r0;
				r.x = cx + (rx * std::cos(a) - ry * std::sin(a)) * k;
				r.y = cy + (rx * std::sin(a) + ry * std::cos(a)) * k;
			}
		} else if (curve->m_acceleration != 0) {
			const float dx = float(stored.x - from.x) * kMetres, dy = float(stored.y - from.y) * kMetres;
			const float dz = zs ? float(stored.z - from.z) * kMetres : 0.f;
			const float len = std::max(std::sqrt(dx * dx + dy * dy + dz * dz), kMetres);
			// The factor is a thousandth of the one in GetVisualPos because the length here is in
			// metres while the acceleration is still in position units. For the same reason the
			// smallest length is 0.001 instead of 1.
			const float k = (e - D) * e * 5.000001e-10f * float(int32_t(curve->m_acceleration)) / len;
			r.x += dx * k;
			r.y += dy * k;
			r.z += dz * k;
		}
		r.z += e * gravity * (D - e) / 2000000.f * kMetres;
	}
	return r;
}

// The derivative of the path in GetVisualPos, in position units per second: the average velocity
// first, then the effect of the curve. It does not model movement that follows the animation's
// steps.
MOR::Point GameObject::GetVelocityVector(int32_t time, bool force)
{
	const Interp* interp = GetComponentInterpolation();
	const int32_t D = interp ? interp->m_duration[Interp::Pos] : 0;
	const int32_t start = interp ? interp->m_start[Interp::Pos] : 0;
	// Without a move the result is the zero vector. After the end it is too, unless force asks for
	// the velocity the formula still gives.
	if (D == 0 || !(force || int64_t(time) <= int64_t(start) + D))
		return {};
	const int64_t e = int64_t(time) - start;
	const MOR::Point stored = m_pos, from = interp->m_fromPos;
	const bool zs = stored.IsValidZ() && from.IsValidZ();
	const int64_t dx = int64_t(stored.x) - from.x, dy = int64_t(stored.y) - from.y;
	const int64_t dz = zs ? int64_t(stored.z) - from.z : 0;
	// Times are in milliseconds, hence the 1000: 2000 units in 500 ms are 4000 per second. Without
	// both heights z is marked invalid instead of zero.
	MOR::Point v{int32_t(dx * 1000 / D), int32_t(dy * 1000 / D), zs ? int32_t(dz * 1000 / D) : MOR::nInvalidZ};
	const ComponentCurvature* curve = GetComponentCurvature();
	if (!curve)
		return v;
	const int64_t arc = curve->m_arcAngle, r0 = curve->m_arcStartRadius, r1 = curve->m_arcEndRadius;
	if (curve->m_enabled && arc != 0 && r0 != 0) {
		const int64_t rho = r0 + (r1 - r0) * e / D;
		int16_t sine, cosine;
		MOR::SinCos(int32_t(arc * e / D), sine, cosine);
		const int64_t fx = int64_t(from.x) - curve->m_arcCenterX, fy = int64_t(from.y) - curve->m_arcCenterY;
		const int64_t nx = fx * cosine - fy * sine, ny = fx * sine + fy * cosine;
		// Two parts: the change of radius along the current direction, and the turning at right
		// angles to it. 22 / 75600 is 22/7 divided by 10800, which takes the arc to radians.
		// Dividing by r0 * 4096 removes the start radius and the fixed-point scale.
		v.x = int32_t(((r1 - r0) * nx - rho * ny * arc * 22 / 75600) / (r0 * 4096) * 1000 / D);
		v.y = int32_t(((r1 - r0) * ny + rho * nx * arc * 22 / 75600) / (r0 * 4096) * 1000 / D);
		return v;
	}
	// Time measured from the middle of the move, where gravity and acceleration add nothing. With
	// g 9810 and D 1000, z gains 4905 at the start and loses as much at the end.
	const double half = double(e) - double(D) / 2;
	if (const int32_t g = int32_t(curve->m_gravity); g != 0 && v.IsValidZ())
		v.z -= int32_t(g * half * 0.001);
	if (const int32_t a = int32_t(curve->m_acceleration); a != 0) {
		// On the terrain, or without both heights, the acceleration acts along the horizontal path
		// only, so z is left out of the length as well.
		const bool flat = (m_gameFlags & gofOnTerrain) || !zs;
		const double len = std::max<double>(
			double(MOR::Point{int32_t(dx), int32_t(dy), flat ? MOR::nInvalidZ : int32_t(dz)}.Len()), 1);
		v.x += int32_t(dx * a * half * 0.001 / len);
		v.y += int32_t(dy * a * half * 0.001 / len);
		if (v.IsValidZ() && !flat)
			v.z += int32_t(dz * a * half * 0.001 / len);
	}
	return v;
}

// The latest end of this object's running transitions, or 0 if none ends after now. SetPos,
// ChangeTransform, SetScale and CarryAttached all rely on 0 meaning at rest.
int32_t GameObject::GetTransformEndTime()
{
	const Interp* interp = GetComponentInterpolation();
	if (!interp)
		return 0;
	const int32_t now = GetObjectTime();
	int32_t h = 0;
	// An attached object moves for as long as its parent does, so the parent's end is the starting
	// value. One flagged efRoot does not look further up.
	if (GameObject* parent = GetParent(); parent && !(m_enumFlags & efRoot))
		h = parent->GetTransformEndTime();
	if (h == 0)
		h = now;
	for (int channel : {Interp::Pos, Interp::Angle, Interp::Axis, Interp::Scale})
		if (interp->m_duration[channel] > 0)
			h = std::max(h, interp->m_start[channel] + interp->m_duration[channel]);
	// Transitions that ended earlier can't raise h above now. With now at 1000, ends at 1200 and
	// 1400 give 1400, while ends at 800 and 900 give 0.
	return h == now ? 0 : h;
}

// Refreshes the cached orientation that GetVisualAxis, GetVisualAngle, GetFinalAxis and GetAngle
// read for attached objects. The cache holds one time only.
void GameObject::UpdateAttachTransform(int32_t time, bool force)
{
	ComponentAttach* attach = GetComponentAttach();
	GameObject* parent = GetParent();
	// The time is the cache's only key. A caller that changes the orientation without a change of
	// time has to pass force, or the old value stays.
	if (!parent || (attach->m_cacheTime == time && !force))
		return;
	MOR::AxisAngle16 r{attach->m_cachedAxis[0], attach->m_cachedAxis[1], attach->m_cachedAxis[2],
					   attach->m_cachedAngle};
	// True only for a bone attachment whose orientation is not locked; both flags are masked so
	// one comparison tests them together.
	if ((m_gameFlags & (gofLockedOrientation | gofIsBoneAttach)) == gofIsBoneAttach) {
		// The spot's orientation as drawn, else from the entity.
		MOR::Point axis;
		int32_t angle = 0;
		BT::RenderObj* drawn = FindRenderObj(parent);
		if (!drawn || !drawn->GetSpotAxisAngle(attach->m_spot, axis, angle))
			parent->GetSpotAxisAngle(attach->m_spot, angle, axis);
		r = Rotation16(axis, angle);
	} else if (!(m_gameFlags & gofLockedOrientation)) {
		const int32_t t = ToParentClock(this, parent, time);
		// Asking the parent first refreshes the parent's own cache, so a chain of attachments is
		// resolved from the top down.
		r = Rotation16(parent->GetVisualAxis(t), parent->GetVisualAngle(t));
		MOR::Point spotPos;
		int16_t spotAxis[3];
		int32_t spotAngle = 0;
		// A zero angle is no rotation whatever the axis, so composing it is skipped, here and for
		// the object's own angle below.
		if (attach->m_spot >= 0 && parent->m_entity &&
			ObjectMotion().GetAttachSpot(parent, attach->m_spot, spotPos, spotAxis, spotAngle) && spotAngle != 0)
			r = MOR::ComposeRotations16(Rotation16(AxisOf(spotAxis), spotAngle), r);
		if (const int32_t own = GetAngleAt(time); own != 0)
			r = MOR::ComposeRotations16(Rotation16(GetAxisAt(time), own), r);
	}
	if (const AttachOffset* block = ObjectArena::FromOffset<AttachOffset>(attach->m_offsetBlock);
		block && block->m_angle != 0 && !IsZero(AxisOf(block->m_axis)))
		r = MOR::ComposeRotations16(Rotation16(AxisOf(block->m_axis), block->m_angle), r);
	std::copy_n(&r.x, 3, attach->m_cachedAxis);
	attach->m_cachedAngle = r.angle;
	// Written last, so that the key names the time the axis and angle above were computed for.
	attach->m_cacheTime = time;
}

// --- Orientation and scale ---------------------------------------------------------------

MOR::Point GameObject::GetAxisAt(int32_t time)
{
	const Interp* interp = GetComponentInterpolation();
	const int32_t D = interp ? interp->m_duration[Interp::Axis] : 0;
	if (D == 0)
		return GetStoredAxis();
	const int64_t e = Elapsed(time, interp->m_start[Interp::Axis], D);
	// Progress is passed as a fixed-point fraction with 4096 as the whole: 100 of 400 ms is 1024.
	return MOR::SlerpAxis(AxisOf(interp->m_fromAxis), GetStoredAxis(), int32_t(e * 4096 / D));
}

namespace {
// The shorter signed arc from one angle to another (±10800 stays).
int32_t ShorterArc(int32_t from, int32_t to)
{
	// From 10000 to -10000 the plain difference is -20000; adding a full circle gives 1600, the
	// short way round.
	int32_t delta = (to - from) % 21600;
	if (delta < -10800)
		delta += 21600;
	else if (delta > 10800)
		delta -= 21600;
	return delta;
}
} // namespace

int32_t GameObject::GetAngleAt(int32_t time)
{
	const Interp* interp = GetComponentInterpolation();
	const int32_t D = interp ? interp->m_duration[Interp::Angle] : 0;
	if (D == 0)
		return m_angle;
	const int64_t e = Elapsed(time, interp->m_start[Interp::Angle], D);
	const int64_t delta = ShorterArc(interp->m_fromAngle, m_angle);
	// Interpolates along the shorter arc, then brings the sum back into range. From 10000 to
	// -10000 the midpoint is 10000 + 800.
	return MOR::NormalizeAngle(int32_t((interp->m_fromAngle + e * delta / D) % 21600));
}

// Unlike GetAngleAt, the result isn't brought back into range: a turn from 10000 to -10000 ends at
// 11600, the same direction as -10000 but one full circle on.
float GameObject::GetAngleAtPrecise(int32_t time)
{
	const Interp* interp = GetComponentInterpolation();
	const int32_t D = interp ? interp->m_duration[Interp::Angle] : 0;
	if (D == 0)
		return float(m_angle);
	const float e = float(Elapsed(time, interp->m_start[Interp::Angle], D));
	return float(interp->m_fromAngle) + float(ShorterArc(interp->m_fromAngle, m_angle)) * e / float(D);
}

MOR::Pointf GameObject::GetAxisAtPrecise(int32_t time)
{
	const Interp* interp = GetComponentInterpolation();
	const MOR::Point stored = GetStoredAxis();
	const MOR::Pointf to{float(stored.x), float(stored.y), float(stored.z)};
	const int32_t D = interp ? interp->m_duration[Interp::Axis] : 0;
	if (D == 0 || AxisOf(interp->m_fromAxis) == stored)
		return to;
	const MOR::Pointf from{float(interp->m_fromAxis[0]), float(interp->m_fromAxis[1]), float(interp->m_fromAxis[2])};
	const float la = std::sqrt(from.x * from.x + from.y * from.y + from.z * from.z);
	const float lb = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
	// A zero-length end has no direction, and its length would be a divisor.
	if (la == 0 || lb == 0)
		return to;
	const float cosine = (from.x * to.x + from.y * to.y + from.z * to.z) / (la * lb);
	// Parallel or opposite axes make sin(theta) zero, or leave the plane of the turn undefined, so
	// the target is returned directly.
	if (cosine >= 1 || cosine <= -1)
		return to;
	const float theta = std::acos(cosine);
	const float f = float(Elapsed(time, interp->m_start[Interp::Axis], D)) / float(D);
	// Weights of a spherical interpolation: at f = 0 they are 1 and 0, at f = 1 they are 0 and 1,
	// and in between the axis turns at an even rate.
	const float wa = std::sin((1 - f) * theta) / std::sin(theta), wb = std::sin(f * theta) / std::sin(theta);
	// Both ends taken at the stored axis's scale.
	const float k = lb / la;
	return {from.x * k * wa + to.x * wb, from.y * k * wa + to.y * wb, from.z * k * wa + to.z * wb};
}

// For an attached object that isn't locked this is the combined orientation with the parent's,
// taken from the cache; otherwise it is the object's own axis.
MOR::Point GameObject::GetVisualAxis(int32_t time)
{
	if (GetParent() && !(m_gameFlags & gofLockedOrientation)) {
		UpdateAttachTransform(time, false);
		return AxisOf(GetComponentAttach()->m_cachedAxis);
	}
	return GetAxisAt(time);
}

int32_t GameObject::GetVisualAngle(int32_t time)
{
	if (GetParent() && !(m_gameFlags & gofLockedOrientation)) {
		UpdateAttachTransform(time, false);
		return GetComponentAttach()->m_cachedAngle;
	}
	return GetAngleAt(time);
}

// The axis once its transition has ended. For an attached object this read has a side effect: it
// moves the cache to that later time, and the next read for another time computes it again.
MOR::Point GameObject::GetFinalAxis()
{
	if (GetParent()) {
		UpdateAttachTransform(GetObjectTime() + TimeToAxisInterpolationEnd(), false);
		return AxisOf(GetComponentAttach()->m_cachedAxis);
	}
	return GetStoredAxis();
}

// The counterpart of GetFinalAxis for the angle, evaluated when the angle's transition ends. It
// moves the attachment cache in the same way.
int32_t GameObject::GetAngle()
{
	if (GetParent() && !(m_gameFlags & gofLockedOrientation)) {
		UpdateAttachTransform(GetObjectTime() + TimeToAngleInterpolationEnd(), false);
		return GetComponentAttach()->m_cachedAngle;
	}
	return m_angle;
}

void GameObject::SetAxis(MOR::Point axis, int32_t time, int32_t duration)
{
	const int32_t d = std::max(duration, 0);
	// A vertical axis needs only its sign, and a zero vector becomes straight up, so an axis with
	// length is stored either way.
	if (axis.x == 0 && axis.y == 0)
		axis = {0, 0, axis.z >= 0 ? 4096 : -4096};
	else if (!axis.IsValidZ()) {
		MOR::NormalizeAxis2D(axis.x, axis.y);
		axis.z = -1; // the low 16 bits of the invalid z
	} else
		MOR::NormalizeAxis(axis);
	Interp* interp = GetComponentInterpolation();
	// Compared after normalizing, so (0, 0, 10) matches a stored (0, 0, 4096). A running
	// transition still has to be replaced, even for an equal target.
	if (axis == GetStoredAxis() && (!interp || interp->m_duration[Interp::Axis] == 0))
		return;
	if (LogsSync(this))
		ObjectSyncLog().LogObject("SetAxis", this, {axis.x, axis.y, axis.z});
	auto store = [&] {
		m_axis[0] = int16_t(axis.x);
		m_axis[1] = int16_t(axis.y);
		m_axis[2] = int16_t(axis.z);
	};
	// UI objects take the new axis at once, without a transition or any of the work in
	// ChangeTransform.
	if (m_gameFlags & gofUILObject) {
		store();
		return;
	}
	ChangeTransform(this, time, [&] {
		if (interp) {
			// Read before store() replaces the target that the running transition leads to. With
			// no duration it equals the new axis, which clears the record.
			const MOR::Point start = d > 0 ? GetVisualAxis(time) : axis;
			if (start == axis) {
				std::fill_n(interp->m_fromAxis, 3, int16_t(0));
				interp->m_start[Interp::Axis] = 0;
				interp->m_duration[Interp::Axis] = 0;
			} else {
				interp->m_fromAxis[0] = int16_t(start.x);
				interp->m_fromAxis[1] = int16_t(start.y);
				interp->m_fromAxis[2] = int16_t(start.z);
				interp->m_start[Interp::Axis] = time;
				interp->m_duration[Interp::Axis] = d;
			}
		}
		store();
	});
}

void GameObject::SetAngle(int32_t angle, int32_t time, int32_t duration)
{
	const int32_t d = std::max(duration, 0);
	const int32_t a = MOR::NormalizeAngle(angle);
	Interp* interp = GetComponentInterpolation();
	// Compared after normalizing, so an angle a full turn away from the stored one changes
	// nothing.
	if (m_angle == a && (!interp || interp->m_duration[Interp::Angle] == 0))
		return;
	if (LogsSync(this))
		ObjectSyncLog().LogObject("SetAngle", this, {angle, time, d});
	ChangeTransform(this, time, [&] {
		if (interp) {
			int32_t start = a;
			if (d > 0) {
				const bool worldAngle =
					(m_enumFlags & efRoot) && GetParent() && !(m_gameFlags & gofLockedOrientation);
				// An efRoot object that is attached and not locked starts from its combined angle;
				// others start from their own, since the parent's part is added when the cache is
				// computed.
				start = MOR::NormalizeAngle(worldAngle ? GetVisualAngle(time) : GetAngleAt(time));
			}
			if (start != a) {
				interp->m_fromAngle = int16_t(start);
				interp->m_start[Interp::Angle] = time;
				interp->m_duration[Interp::Angle] = d;
			} else {
				interp->m_fromAngle = 0;
				interp->m_start[Interp::Angle] = 0;
				interp->m_duration[Interp::Angle] = 0;
			}
		}
		m_angle = int16_t(a);
		InvalidateBillboard(this);
		// Forced because the cache may already hold this time with the old angle.
		UpdateAttachTransform(GetObjectTime(), true);
	});
}

void GameObject::SetOrientation(const MOR::Point& axis, int32_t angle, int32_t time, int32_t duration)
{
	if (duration > 0) {
		const MOR::Point visual = GetVisualAxis(time);
		// Only the sign matters: it is negative when the two axes are more than a quarter circle
		// apart.
		const int64_t dot = int64_t(axis.x) * visual.x + int64_t(axis.y) * visual.y +
							(axis.IsValidZ() && visual.IsValidZ() ? int64_t(axis.z) * visual.z : 0);
		if (dot < 0) {
			// Read before SetAxis, which can change the combined angle of an attached object.
			const int32_t visualAngle = GetVisualAngle(time);
			// A rotation about an axis equals the opposite rotation about the reversed axis. With
			// (0, 0, 4096) at 600 and a target axis of (0, 0, -4096), the object is first restated
			// as (0, 0, -4096) at -600. It looks the same, and only the angle is left to
			// interpolate.
			SetAxis({-visual.x, -visual.y, visual.IsValidZ() ? -visual.z : MOR::nInvalidZ}, time, 0);
			SetAngle(-visualAngle, time, 0);
		}
	}
	SetAxis(axis, time, duration);
	SetAngle(angle, time, duration);
}

void GameObject::Rotate(const MOR::Point& axis, int32_t angle, int32_t time, int32_t duration)
{
	MOR::Point unit = axis;
	if (!MOR::NormalizeAxis(unit))
		unit = {0, 0, 4096};
	// Builds on the final orientation and not the one seen now, so several calls during a running
	// turn add up in full.
	const MOR::AxisAngle16 r =
		MOR::ComposeRotations16(Rotation16(GetFinalAxis(), GetAngle()), Rotation16(unit, MOR::NormalizeAngle(angle)));
	SetOrientation({r.x, r.y, r.z}, r.angle, time, duration);
}

void GameObject::Face3D(const MOR::Point& point, int32_t duration)
{
	const int32_t t = GetObjectTime();
	const MOR::Point here = GetVisualPos(t, false);
	MOR::Point d{point.x - here.x, point.y - here.y,
				 point.IsValidZ() && here.IsValidZ() ? point.z - here.z : MOR::nInvalidZ};
	// A point at the object's own position gives no direction to face.
	if (d.x == 0 && d.y == 0 && (!d.IsValidZ() || d.z == 0))
		return;
	// A length of 1000 makes z / 1000 the sine of the pitch, used below.
	d.SetLen(1000);
	// Heading first and at once: the object is set upright and turned to the point, so only the
	// pitch is left for the timed rotation.
	SetAxis({0, 0, 4096}, t, 0);
	SetAngle(MOR::Atan2(d.y, d.x), t, 0);
	// Without a height difference the object only turns.
	int32_t pitch = 0;
	if (d.IsValidZ()) {
		const int32_t s = d.z * 4096 / 1000;
		// The arcsine as a quarter circle minus the arccosine, with steep values cut to exactly a
		// quarter circle. A z of 500 gives s = 2048, an arccosine of 3600 and a pitch of 1800, or
		// 30 degrees.
		pitch = s > 4095 ? 5400 : s < -4095 ? -5400 : 5400 - MOR::ACos(s);
	}
	// The object's sideways direction in the world. It has to be taken after the turn above, as it
	// is the axis the pitch turns about.
	const MOR::Point side = MOR::Point(ObjectMotion().LocalToWorld(this, {0, 1000, 0}));
	const MOR::Point sideAxis{side.x - here.x, side.y - here.y, side.IsValidZ() && here.IsValidZ() ? side.z - here.z : 0};
	Rotate(sideAxis, MOR::NormalizeAngle(-pitch), t, duration);
}

void GameObject::SetScale(int32_t scale, int32_t duration)
{
	const int32_t now = GetObjectTime();
	if (Interp* interp = GetComponentInterpolation()) {
		// The scale seen now, read before the field changes, so that a timed change starts from
		// there. Without a duration it equals the target and the record is cleared.
		const int32_t current = duration != 0 ? GetScaleAt(now) : scale;
		if (scale != current) {
			interp->m_fromScale = uint16_t(current);
			interp->m_start[Interp::Scale] = now;
			interp->m_duration[Interp::Scale] = duration;
		} else {
			interp->m_fromScale = 0;
			interp->m_start[Interp::Scale] = 0;
			interp->m_duration[Interp::Scale] = 0;
		}
	}
	// The record above is already updated here, so a running scale change is restarted or ended
	// even if the target stays the same.
	if (scale == int32_t(GetScale()))
		return;
	const int32_t s = std::clamp<int32_t>(scale, 0, int32_t(GameObjectMaxScale));
	auto store = [&] {
		SetScaleField(uint32_t(s));
		ObjectMotion().UpdateAttachScale(this);
		ObjectMotion().UpdateRadius(this);
	};
	// Only objects flagged this way have surfaces that depend on the scale; for the rest the
	// invalidation is saved.
	if (m_gameFlags & gofScaleSurfaces) {
		if (LogsSync(this))
			ObjectSyncLog().LogObject("SetScale", this, {s});
		PassEditSuspension suspension;
		ObjectGeometry().InvalidateSurfaces(this, -1, nullptr, false);
		store();
		ObjectGeometry().InvalidateSurfaces(this, -1, nullptr, false);
	} else {
		store();
	}
	ForEachChild([](GameObject* child) { ObjectMotion().UpdateRadius(child); });
	InvalidateBillboard(this);
	SetHierarchyGameFlags(gofDirtyTransform);
	ObjectGeometry().UpdateCollider(this, -1);
	ObjectMotion().UpdatePathSpeed(this);
	SetAnimatedTransform(GetTransformEndTime() != 0);
}

// Mirroring twice cancels out, so the result is whether an odd number of objects is mirrored, from
// this one up to the first flagged efRoot or the top.
bool GameObject::GetWorldMirrored() const
{
	bool odd = false;
	for (const GameObject* o = this; o; o = (o->m_enumFlags & efRoot) ? nullptr : o->GetParent())
		odd ^= (o->m_gameFlags & gofMirrored) != 0;
	return odd;
}

void GameObject::SetMirrored(bool mirrored)
{
	if (((m_gameFlags & gofMirrored) != 0) == mirrored)
		return;
	if (LogsSync(this))
		ObjectSyncLog().LogBool("SetMirrored", this, mirrored);
	PassEditSuspension suspension;
	ObjectGeometry().InvalidateSurfaces(this, -1, nullptr, false);
	if (mirrored)
		SetGameFlags(gofMirrored);
	else
		ClearGameFlags(gofMirrored);
	SetHierarchyGameFlags(gofDirtyTransform);
	ObjectGeometry().InvalidateSurfaces(this, -1, nullptr, false);
	// CarryAttached flips the y of the children's offsets by the mirrored state, so it runs after
	// the flag is set.
	CarryAttached(m_pos, GetObjectTime(), GetFinalAxis(), GetAngle());
	ObjectGeometry().UpdateCollider(this, -1);
}

// Turns the final axis and angle into an up vector and a heading by rotating the local z and x
// axes. A negative heading gets a full circle added: -5400 becomes 16200.
void GameObject::GetOrientation(MOR::Point& up, int32_t& heading)
{
	const MOR::Point axis = GetFinalAxis();
	int16_t sine, cosine;
	MOR::SinCos(GetAngle(), sine, cosine);
	up = MOR::RotateAxisFixed({0, 0, 4096}, axis, sine, cosine);
	const MOR::Point forward = MOR::RotateAxisFixed({4096, 0, 0}, axis, sine, cosine);
	heading = MOR::Atan2(forward.y, forward.x);
	if (heading < 0)
		heading += 21600;
}

void GameObject::GetVisualOrientation(MOR::Point& up, int32_t& heading)
{
	const int32_t t = GetObjectTime();
	const MOR::Point axis = GetVisualAxis(t);
	int16_t sine, cosine;
	MOR::SinCos(GetVisualAngle(t), sine, cosine);
	up = MOR::RotateAxisFixed({0, 0, 4096}, axis, sine, cosine);
	MOR::Point forward = MOR::RotateAxisFixed({4096, 0, 0}, axis, sine, cosine);
	// Level the forward vector: half a turn about the bisector of up and the
	// vertical takes up to the vertical, and reverses the forward vector's
	// horizontal direction, which is turned back (an upright object's visual
	// heading is its heading).
	MOR::Point bisector{up.x / 2, up.y / 2, up.IsValidZ() ? (up.z + 4096) / 2 : MOR::nInvalidZ};
	// Fails when up points straight down, since the bisector is then zero. The forward vector is
	// used as it is in that case.
	if (MOR::NormalizeAxis(bisector)) {
		// Sine 0 and cosine -4096 stand for half a turn.
		forward = MOR::RotateAxisFixed(forward, bisector, 0, -4096);
		forward.x = -forward.x;
		forward.y = -forward.y;
	}
	heading = MOR::Atan2(forward.y, forward.x);
	if (heading < 0)
		heading += 21600;
}

// Tests whether a point lies in a cone of the full width angle around the object's forward
// direction. Cosines and squared distances are compared, so no square root or arccosine is needed.
bool GameObject::HasFov(const MOR::Point& point, int32_t angle)
{
	if (angle == 0)
		return false;
	if (angle >= 21600)
		return true;
	// The cosine of half the width, as a sine shifted by a quarter circle. A width of 7200, or 120
	// degrees, gives 2048.
	const int64_t c = MOR::Sin(angle / 2 + 5400);
	if (c < -4095)
		return true;
	const int32_t t = GetObjectTime();
	int16_t sine, cosine;
	MOR::SinCos(GetVisualAngle(t), sine, cosine);
	const MOR::Point f = MOR::ForwardVectorFromAxisAngle(GetVisualAxis(t), sine, cosine);
	const MOR::Point here = GetVisualPos(t, false);
	// If either height is missing, the test is made in x and y only.
	const bool flat = !point.IsValidZ() || !here.IsValidZ();
	const int64_t dx = int64_t(point.x) - here.x, dy = int64_t(point.y) - here.y;
	const int64_t dz = flat ? 0 : int64_t(point.z) - here.z;
	const int64_t m = f.x * dx + f.y * dy + (flat ? 0 : f.z * dz);
	const int64_t r = dx * dx + dy * dy + dz * dz;
	// For a cone narrower than a half circle, m / c exceeds the distance exactly when the point is
	// inside. With c 2048 and a point 1000 straight ahead, m is 4096000 and q is 2000, so it is
	// seen. Points behind, and the object's own position, fail at m < 1.
	if (c >= 1) {
		if (m < 1)
			return false;
		const int64_t q = m / c;
		return q * q > r;
	}
	if (c == 0)
		return m >= 0;
	// A cone wider than a half circle holds everything ahead, so only a point behind can fail, and
	// it does when it is close enough to the opposite direction for q to reach the distance.
	const int64_t q = m / c;
	return !(m < 0 && q * q >= r);
}

} // namespace VEX
