// Line of fire: the aimed spots, the line-of-sight table of the attack
// positions, the segments and their batched hits, the walk of each
// segment's hits under the penetration rules and the seeded choice of one
// line per body part and of the best attack position.
#include <algorithm>
#include <cmath>

#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/Covers.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/VisibilityLOF.h"
#include "game/tactics/VisibilityLOS.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Spot type that counts as present in any animation state, and the fallback when a target has no
// usable spot of its own.
constexpr int32_t kLOFOriginSpot = 0x100000;
const MOR::StrID s_lofHead("Head");
const MOR::StrID s_lofArms("Arms");
const MOR::StrID s_lofTorso("Torso");

bool LOFBothZ(const Point& a, const Point& b) { return a.IsValidZ() && b.IsValidZ(); }

int32_t LOFDist(const Point& a, const Point& b)
{
	// Differences are widened to 64 bits before squaring, so far-apart points don't overflow.
	// Height counts only when both points have one: (0, 0, no z) to (3000, 4000, 700) gives 5000.
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
	if (LOFBothZ(a, b)) {
		const int64_t dz = int64_t(b.z) - a.z;
		d2 += uint64_t(dz * dz);
	}
	return int32_t(MOR::ISqrt64(d2));
}

int32_t LOFDist2D(const Point& a, const Point& b) { return LOFDist({a.x, a.y, nInvalidZ}, {b.x, b.y, nInvalidZ}); }

// The body part the species' target spots give the spot type, empty when
// they do not list it.
MOR::StrID LOFBodyPartOf(MOR::StrID species, int32_t spotType)
{
	const TargetSpotSet* set = FindTargetSpotSet(species);
	if (!set)
		return {};
	// spots and bodyParts are parallel lists. A spot past the end of a shorter bodyParts gets the
	// empty part.
	for (size_t i = 0; i < set->spots.size(); ++i)
		if (set->spots[i] == spotType)
			return i < set->bodyParts.size() ? set->bodyParts[i] : MOR::StrID();
	return {};
}

bool LOFStateHasSpot(const Entity* entity, int32_t state, int32_t spotType)
{
	int32_t first = 0, last = 0;
	// The range is half open, so equal bounds mean the state has no such spot.
	entity->FindSpotRange(state, spotType, first, last);
	return first < last;
}

// The LOS byte that applies to a line at the body part of a body in the
// stance: the upper points for the upper body of a standing or crouching
// target, else the low points.
bool UsesUpperLOS(int32_t stance, MOR::StrID bodyPart)
{
	return (stance == 1 || stance == 2) && (bodyPart == s_lofHead || bodyPart == s_lofArms || bodyPart == s_lofTorso);
}

bool LOFListHas(const LOFObjectList& list, const GameObject* object)
{
	return std::find(list.begin(), list.end(), object) != list.end();
}

// The penetrating defense of the object: what the scripts set on its
// collider component, counted only for an obstructing component with a
// seen or obstructing collider.
int32_t PenetratingDefense(const GameObject* object)
{
	const ComponentCollider* component = object ? object->GetComponentCollider() : nullptr;
	// A negative defense passes this test on purpose of its value: EvaluateLineOfFire lets it stop
	// any penetration class.
	if (!component || component->m_penetratingDefense == 0 || !(uint32_t(component->m_collisionMask) & cmObstruction))
		return 0;
	for (const ComponentCollider::Slot& slot : component->m_slots)
		if (slot.m_collider && (slot.m_collider->m_flags & (cmVisibility | cmObstruction)))
			return component->m_penetratingDefense;
	return 0;
}

uint32_t ClassFlagsOf(const GameObject* object)
{
	const CStaticClass* cls = object ? object->GetStaticClass() : nullptr;
	// Flags of 0 for a null object or a missing class let callers test bits without checking
	// first.
	return cls ? cls->m_classFlags : 0;
}

// --- Segments -------------------------------------------------------------------------------

struct LOFSegmentBuild {
	// Borrows the caller's list, parameters and arrays, so it must not outlive the
	// BuildLOFSegments call that fills it.
	HitSegmentList& out;
	const LOFParams& lp;
	const AttackPosition* positions;
	TargetBody* bodies;
};

void AddLOFSegment(LOFSegmentBuild& b, const Point& origin, const Point& aimed, int32_t target, int32_t position,
	int32_t spotIndex, bool eye)
{
	const TargetBody& body = b.bodies[target];
	const AttackPosition& a = b.positions[position];
	// For bodies checked spot by spot, the range area is tested at the body's position but the
	// cone and sectors at the aimed point, so one spot can drop out while its neighbours stay.
	if (b.lp.insideAttackAreaCheck && body.perSpotAreaCheck &&
		!(b.lp.attackArea.Contains(body.position) && a.TestConeAndSectors(aimed)))
		return;
	HitSegment segment;
	MakeLOFSegment(segment, b.lp, a, body, origin, aimed, target, position, spotIndex, eye);
	// A segment without length has no direction to collide along and is dropped. Callers therefore
	// can't assume one segment per aimed point.
	if (segment.start == segment.end)
		return;
	b.out.push_back(segment);
}

} // namespace

void SelectTargetSpots(TargetBody* bodies, int32_t count, MOR::StrID g)
{
	for (int32_t b = 0; b < count; ++b) {
		TargetBody& body = bodies[b];
		// Without an entity there are no spots to compute. The empty list makes BuildLOFSegments
		// aim at the body's position instead.
		if (!body.entity) {
			body.spots.clear();
			continue;
		}
		const TargetSpotSet* set = FindTargetSpotSet(body.species);
		if (!set)
			continue;
		// Spots already listed on the body take precedence over the species' full set.
		if (body.spots.empty())
			body.spots.append(set->spots.data(), set->spots.size());
		// With no part requested all spots stay, including those the current state lacks, and the
		// group counts as found.
		if (g == MOR::StrID()) {
			body.targetGroupFound = true;
			continue;
		}
		SpotList kept;
		for (int32_t spot : body.spots)
			if (spot == kLOFOriginSpot || LOFStateHasSpot(body.entity, body.state, spot))
				kept.push_back(spot);
		// The list must not end up empty here, as an empty list would mean aiming at the body's
		// position.
		if (kept.empty())
			kept.push_back(kLOFOriginSpot);
		body.targetGroupFound = false;
		const bool unit = IsObjKindOf(body.object, g_ClassUnit);
		SpotList matching;
		for (int32_t spot : kept) {
			// A unit only gets the found flag and keeps all its usable spots, because
			// ComputeLinesOfFire filters its lines by part at the end. For other objects the spots
			// themselves are narrowed to the matching ones.
			if (LOFBodyPartOf(body.species, spot) != g)
				continue;
			body.targetGroupFound = true;
			if (unit)
				break;
			matching.push_back(spot);
		}
		// When nothing matches, the usable spots remain as targets and targetGroupFound stays
		// false.
		body.spots = matching.empty() ? kept : matching;
	}
}

void ComputeAttackPositionLOS(lua_State* L, std::vector<uint8_t>& los, const LOFParams& lp,
	const AttackPosition* positions, int32_t positionCount, const TargetBody* bodies, int32_t bodyCount)
{
	// The table is sized and zeroed before any early return, since later steps index it
	// unconditionally. The pair for a body and position starts at (body * positionCount +
	// position) * 2: with 3 positions, body 1 and position 2 use bytes 10 and 11.
	los.assign(size_t(std::max(bodyCount, 0)) * size_t(std::max(positionCount, 0)) * 2, 0);
	if (lp.ignoreLOS || los.empty())
		return;
	LOSPointList observers, targets;
	// The observer points are gathered once for the whole attack area. They are matched to attack
	// positions further down by their stance position.
	AddUnitLOSPoints(L, observers, lp.obj, lp.attackArea.position, lp.objAngle, lp.bodyType, lp.losStance, -1,
		lp.canUseCovers ? 1 : 0, 0);
	// One non-unit target switches the mode of the whole batch, units included, because all rays
	// are cast in a single call.
	bool other = false;
	for (int32_t i = 0; i < bodyCount; ++i) {
		const TargetBody& body = bodies[i];
		AddObjectLOSPoints(L, targets, body.object, body.position, body.angle, body.stance, -1, 0, &lp.attackArea, i);
		other = other || (body.object && !IsObjKindOf(body.object, g_ClassUnit));
	}
	const int32_t m = int32_t(observers.size()), n = int32_t(targets.size());
	if (m == 0 || n == 0)
		return;
	LOSHits hits;
	if (!ComputeLOSHits(hits, observers.data(), m, targets.data(), n, other ? losSkipOwn : losBlockAll, false))
		return;
	for (int32_t a = 0; a < positionCount; ++a) {
		for (int32_t j = 0; j < m; ++j) {
			// An observer counts for a position only when it stands on exactly the same snapped
			// slab. A position whose slabPos matches no observer keeps zero counts.
			if (!(observers[size_t(j)].stancePos == positions[a].slabPos))
				continue;
			for (int32_t i = 0; i < n; ++i) {
				// Counts are stored by target point first, then by observer, hence the stride of
				// m.
				const uint8_t v = hits.counts[size_t(i) * size_t(m) + size_t(j)];
				const LOSPoint& t = targets[size_t(i)];
				if (v == 0 || t.index < 0 || t.index >= bodyCount)
					continue;
				uint8_t* pair = &los[(size_t(t.index) * size_t(positionCount) + size_t(a)) * 2];
				if (t.kind == kLOSUpperPoint)
					pair[0] = uint8_t(pair[0] + v);
				else if (t.kind == kLOSLowPoint)
					pair[1] = uint8_t(pair[1] + v);
			}
		}
	}
}

void MakeLOFSegment(HitSegment& s, const LOFParams& lp, const AttackPosition& a, const TargetBody& body,
	const Point& O, const Point& P, int32_t target, int32_t positionIndex, int32_t spotIndex, bool eye)
{
	int64_t R = lp.attackArea.maxRange;
	Point start;
	// An emplacement's line starts at the weapon itself. The attack range is measured from the
	// attacker's position, so the weapon's horizontal offset is taken off, except for eye lines.
	if (lp.emplacementWeapon) {
		start = O;
		if (!eye)
			R -= LOFDist2D(a.pos, O);
	} else {
		// Q is the attacker's position raised or lowered to the height of the line's origin.
		const Point Q{a.pos.x, a.pos.y, O.z};
		const int32_t d1 = LOFDist(Q, P), d2 = LOFDist2D(a.pos, O);
		if (int64_t(d1) > int64_t(d2) + 500) {
			// Lines also cover what stands between the attacker's body and
			// its weapon: the start is Q's foot on the line.
			const bool z = LOFBothZ(O, P) && Q.IsValidZ();
			const float ox = float(O.x), oy = float(O.y), oz = z ? float(O.z) : 0.0f;
			const float dx = float(P.x) - ox, dy = float(P.y) - oy, dz = z ? float(P.z) - oz : 0.0f;
			const float len2 = dx * dx + dy * dy + dz * dz;
			// t is negative when the weapon is ahead of the body, which moves the start backwards.
			// With Q (0, 0), origin (600, 300) and aimed point (5600, 300), t is -3000000 /
			// 25000000 = -0.12 and the start comes out at about (0, 300).
			const float t = len2 > 0 ? ((float(Q.x) - ox) * dx + (float(Q.y) - oy) * dy + (z ? (float(Q.z) - oz) * dz : 0.0f)) / len2 : 0.0f;
			start = {int32_t(ox + t * dx), int32_t(oy + t * dy), z ? int32_t(oz + t * dz) : O.z};
		} else {
			// When the aimed point is hardly farther away than the weapon, the line starts at Q
			// itself instead of at a projected point.
			start = Q;
		}
	}
	Point end = P;
	// The end lies R from the start, whether that is beyond the aimed point or short of it.
	// Starting at (0, 300) and aiming at (5600, 300) with R 20000, it is (20000, 300). Without a
	// positive range, or when clamped, the segment ends at the aimed point.
	if (R > 0 && !lp.clampToTarget) {
		const int32_t range = int32_t(std::min<int64_t>(R, INT32_MAX));
		// There is no direction to extend along, so +x is used, capped to stay within 32 bits.
		if (start == P) {
			end = {int32_t(std::min<int64_t>(int64_t(P.x) + range, INT32_MAX)), P.y, P.z};
		} else {
			const bool z = LOFBothZ(start, P);
			Point v{P.x - start.x, P.y - start.y, z ? P.z - start.z : nInvalidZ};
			v.SetLen(range);
			end = {start.x + v.x, start.y + v.y, z ? start.z + v.z : nInvalidZ};
		}
	}
	s = HitSegment{};
	s.start = start;
	s.end = end;
	s.origin = O;
	s.targetPoint = P;
	s.target = target;
	s.source = positionIndex;
	s.spotIndex = spotIndex;
	s.eye = eye;
	s.blocked = 0;
	// Bodies aimed at by position arrive with spot index 0 and an empty list, so they take the
	// fallback: the origin spot for an entity, -1 for a bare point.
	if (spotIndex >= 0 && size_t(spotIndex) < body.spots.size())
		s.targetSpot = body.spots[size_t(spotIndex)];
	else
		s.targetSpot = body.entity ? kLOFOriginSpot : -1;
	s.bodyPart = s.targetSpot >= 0 ? LOFBodyPartOf(body.species, s.targetSpot) : MOR::StrID();
}

// Appends segments in an order ComputeLinesOfFire depends on: by body, then by attack position,
// then by aimed point, with each eye segment directly before its weapon segment. Reordering these
// loops would break both the grouping by pair and the eye-to-weapon matching.
void BuildLOFSegments(HitSegmentList& out, const LOFParams& lp, const AttackPosition* positions,
	int32_t positionCount, TargetBody* bodies, int32_t bodyCount, const std::vector<uint8_t>& los)
{
	if (positionCount <= 0 || bodyCount <= 0)
		return;
	LOFSegmentBuild b{out, lp, positions, bodies};
	MOR::fat_vector<Point, 64> aimed;
	for (int32_t i = 0; i < bodyCount; ++i) {
		const TargetBody& body = bodies[i];
		if (!body.perSpotAreaCheck && !lp.attackArea.Contains(body.position))
			continue;
		aimed.clear();
		if (body.entity && !body.spots.empty()) {
			aimed.resize(body.spots.size());
			body.CalcSpotsWorld(aimed.data());
		}
		for (int32_t a = 0; a < positionCount; ++a) {
			const AttackPosition& ap = positions[a];
			const uint8_t* pair = &los[(size_t(i) * size_t(positionCount) + size_t(a)) * 2];
			// One clear ray to either the upper or the low points is enough to keep the position.
			if (ap.requiresLOS && pair[0] == 0 && pair[1] == 0)
				continue;
			// One aimed point inside both the area and the cone admits all the points of the body.
			// Bodies checked per spot are left to AddLOFSegment.
			if (lp.insideAttackAreaCheck && !body.perSpotAreaCheck) {
				bool inside = false;
				if (aimed.empty())
					inside = lp.attackArea.Contains(body.position) && ap.TestConeAndSectors(body.position);
				for (const Point& P : aimed)
					inside = inside || (lp.attackArea.Contains(P) && ap.TestConeAndSectors(P));
				if (!inside)
					continue;
			}
			auto aimAt = [&](Point P, int32_t spot) {
				if (lp.forcedHitOnEyeContact && ap.headOffset.IsValid()) {
					// The head offset is stored unturned, so it is rotated to the firing direction
					// for each aimed point. Height is added separately because the turn is only in
					// the plane.
					const Point turned = MOR::RotatePoint2D(ap.headOffset, ap.GetFiringDirection(P));
					const bool z = ap.pos.IsValidZ() && ap.headOffset.IsValidZ();
					const Point eye{ap.pos.x + turned.x, ap.pos.y + turned.y, z ? ap.pos.z + ap.headOffset.z : nInvalidZ};
					if (eye.IsValid())
						AddLOFSegment(b, eye, P, i, a, spot, true);
				}
				AddLOFSegment(b, ap.GetWeaponOrigin(P), P, i, a, spot, false);
			};
			if (aimed.empty()) {
				Point P = body.position;
				// With the weapon attached to the attacker, the point is raised by the weapon's
				// height above the attacker's origin.
				if (lp.fireRelativePointAttack && lp.weaponVisual && lp.weaponVisual->GetParent() == lp.obj &&
					lp.obj && P.IsValidZ())
					P.z += ap.relativeAttackPos.z;
				aimAt(P, 0);
			} else {
				for (size_t l = 0; l < aimed.size(); ++l)
					aimAt(aimed[l], int32_t(l));
			}
		}
	}
}

void CollectLOFBodies(lua_State* L, TargetBodyList& out, const LOFParams& lp, const TargetBody* bodies,
	int32_t bodyCount)
{
	LOFObjectList marked;
	for (int32_t i = 0; i < bodyCount; ++i) {
		const TargetBody& body = bodies[i];
		// Targets are taken without the filters below, so a target listed in ignore_colliders
		// still has a body to be hit.
		if (body.object && body.object->GetEntity() && lp.attackArea.Contains(body.position)) {
			out.push_back(body);
			marked.push_back(body.object);
		}
	}
	auto consider = [&](GameObject* object) {
		// Shared filter for everything that isn't a target. The marked list keeps an object from
		// being added twice when it is both a target and in a global list, or is repeated in
		// additional colliders.
		if (!object || object == lp.obj || LOFListHas(marked, object) ||
			(lp.prediction && !(object->m_enumFlags & efVisible)) || LOFListHas(lp.ignoreColliders, object) ||
			IsDeadOrDestroyed(L, object))
			return;
		TargetBody body;
		body.InitFromObject(L, object);
		if (lp.attackArea.Contains(body.position)) {
			out.push_back(body);
			marked.push_back(object);
		}
	};
	for (const char* global : {"g_Units", "g_Animals"}) {
		lua_getglobal(L, global);
		if (lua_type(L, -1) == LUA_TTABLE) {
			const lua_Integer n = lua_Integer(lua_rawlen(L, -1));
			// Only the unit list reserves room up front. The third character tells g_Units from
			// g_Animals.
			if (global[2] == 'U')
				out.reserve(out.size() + size_t(n));
			for (lua_Integer k = 1; k <= n; ++k) {
				lua_rawgeti(L, -1, k);
				consider(LuaToGameObjectArg(L, -1));
				lua_pop(L, 1);
			}
		}
		lua_pop(L, 1);
	}
	// These go through the same filter, so an object in both lists is ignored.
	for (GameObject* object : lp.additionalColliders)
		consider(object);
}

void GetAdjacentCoverObjects(lua_State* L, LOFObjectList& out, const Point& p)
{
	if (!p.IsValid())
		return;
	std::vector<GameObject*> found;
	CollectCoverObjects(found, p, 15);
	for (GameObject* object : found)
		if (!LOFListHas(out, object))
			out.push_back(object);
	// Runs backwards so that the last element, which replaces a removed one, has already been
	// checked. Entries the caller passed in are filtered too.
	for (size_t k = out.size(); k-- > 0;) {
		GameObject* object = out[k];
		bool obstructs = false;
		// An object without an entity has no obstructing mesh and so can stay.
		if (const Entity* entity = object->GetEntity())
			for (const Entity::Mesh& mesh : entity->m_meshes)
				obstructs = obstructs || mesh.HasColliderFlags(cmTerrain | cmObstruction);
		if (obstructs || IsInvulnerable(L, object) || IsDeadOrDestroyed(L, object)) {
			out[k] = out.back();
			out.pop_back();
		}
	}
}

// --- Evaluation -----------------------------------------------------------------------------

void EvaluateLineOfFire(LineOfFire& line, const LOFParams& lp, const TargetBody& body, const HitSegment& S,
	SegmentHit* hits, int32_t firstHit, int32_t n, const uint8_t los[2], bool forced, const LOFObjectList& adjacent)
{
	line.start = S.start;
	line.end = S.end;
	line.origin = S.origin;
	line.targetPoint = S.targetPoint;
	line.target = S.target;
	line.attackPosition = S.source;
	line.spotIndex = S.spotIndex;
	line.bodyPart = S.bodyPart;
	line.targetSpot = S.targetSpot;
	line.eye = S.eye != 0;
	line.firstHit = firstHit;
	line.hitCount = line.consideredHits = n;
	// The line carries one of the two counts: for a standing target's head the upper one, for a
	// prone target's the low one.
	line.los = UsesUpperLOS(body.stance, S.bodyPart) ? los[0] : los[1];
	line.forced = forced;
	line.adjacentIgnored = false;
	line.targetDistance = line.stopDistance = line.lastObstacleDistance = -1;
	line.allyHits = line.enemyHits = 0;
	line.aimedSpotHit = line.grazing = false;
	int32_t pierced = 0;
	bool smoke = false;
	int32_t stop = -1;
	for (int32_t k = 0; k < n; ++k) {
		// The marks are written into the query's shared hit list, so a second walk over the same
		// segment finds those of the first.
		SegmentHit& h = hits[firstHit + k];
		GameObject* O = h.object;
		h.grazing = smoke;
		const uint32_t classFlags = ClassFlagsOf(O);
		if (classFlags & cfWaterObj)
			continue;
		// Smoke does not stop or count as pierced. Unless it is disregarded, it makes the later
		// hits grazing, and the line too if the target comes after it.
		if (classFlags & cfSmokeObj) {
			if (!lp.ignoreSmoke) {
				smoke = true;
				h.grazing = 1;
			}
			h.ignored = 1;
			continue;
		}
		if (h.isTarget) {
			// Only the first hit on the target sets the distance, the grazing state and whether
			// the aimed spot was struck. Later hits on it leave them alone.
			if (line.targetDistance < 0) {
				line.targetDistance = h.distance;
				line.grazing = smoke;
				line.aimedSpotHit = h.targetSpot == S.targetSpot;
			}
		} else if (!h.ignored && !adjacent.empty() && O && line.targetDistance < 0 && LOFListHas(adjacent, O)) {
			h.ignored = 1;
			line.adjacentIgnored = true;
			continue;
		}
		bool blocks = false;
		if (IsObjKindOf(O, g_ClassTerrainCollision)) {
			blocks = true;
		} else {
			const int32_t D = PenetratingDefense(O);
			// A positive defense stops lower penetration classes: class 2 is stopped by defense 3,
			// class 3 goes through. A negative defense stops all classes, while a negative class
			// is stopped only by that and by terrain.
			blocks = D < 0 || (lp.penetrationClass >= 0 && lp.penetrationClass < D);
		}
		if (blocks && forced && line.targetDistance < 0) {
			h.ignored = 1;
			continue;
		}
		if (O) {
			// Units count as pierced only when the parameters ask for it, whereas any other object
			// counts and is remembered as the last obstacle.
			if (IsObjKindOf(O, g_ClassUnit)) {
				if (h.relation == 1)
					++line.allyHits;
				else if (h.relation == 2)
					++line.enemyHits;
				if (lp.canStuckOnUnit)
					++pierced;
			} else {
				line.lastObstacleDistance = h.distance;
				++pierced;
			}
		}
		// Before the target, a forced shot is exempt from the pierce and range limits too. It thus
		// ends with a target hit or with nothing stopping it, and has a target distance either
		// way.
		if (forced && line.targetDistance < 0)
			continue;
		// The limit is how many objects may be passed: with 1, the first goes through and the
		// second stops the shot. The target counts like any other hit, so the walk can end on it
		// after its distance is recorded.
		if (pierced > lp.maxPiercedObjects || h.distance > lp.maxPenetrationRange || blocks) {
			stop = k;
			break;
		}
	}
	// Nothing stopped the shot and no target body was hit, so the aimed point counts as reached,
	// at its distance from the start.
	if (line.targetDistance < 0 && stop < 0) {
		line.targetDistance = LOFDist(S.targetPoint, S.start);
		line.stopDistance = -1;
	} else {
		line.stopDistance = stop >= 0 ? hits[firstHit + stop].distance : -1;
	}
	// The stopping hit is included: a stop at index 2 of 5 hits gives 3.
	line.consideredHits = stop >= 0 ? std::min(n, stop + 1) : n;
}

// The rules are ranked, and the first one on which the lines differ decides. Sight as such comes
// early, while the number of clear rays is weighed only after reach, forcing, cover and ally hits.
int CompareLinesOfFire(const LineOfFire& a, const LineOfFire& b)
{
	// Each rule: the value that is better, as a boolean or a number where
	// larger wins.
	auto rule = [](auto va, auto vb) { return va > vb ? 1 : va < vb ? -1 : 0; };
	if (int r = rule(!a.eye, !b.eye))
		return r;
	if (int r = rule(a.los != 0, b.los != 0))
		return r;
	if (int r = rule(a.targetDistance >= 0, b.targetDistance >= 0))
		return r;
	if (int r = rule(!a.forced, !b.forced))
		return r;
	if (int r = rule(!a.adjacentIgnored, !b.adjacentIgnored))
		return r;
	if (int r = rule(a.aimedSpotHit, b.aimedSpotHit))
		return r;
	if (a.attackPosition != b.attackPosition) {
		// Exactly 1200 decides nothing.
		auto side = [](int32_t d) { return d > 1200 ? 1 : d < 1200 ? -1 : 0; };
		// Across positions, a last obstacle beyond 1200 beats one nearer: 2000 wins over 800. A
		// line that passed no obstacle has -1 and falls on the near side.
		const int sa = side(a.lastObstacleDistance), sb = side(b.lastObstacleDistance);
		if (sa != 0 && sb != 0 && sa != sb)
			return sa;
	}
	// Negated so that fewer allies hit is better.
	if (int r = rule(-a.allyHits, -b.allyHits))
		return r;
	if (int r = rule(a.los, b.los))
		return r;
	if (int r = rule(a.enemyHits, b.enemyHits))
		return r;
	// The lower position index wins, so only lines from the same position can tie.
	return rule(-a.attackPosition, -b.attackPosition);
}

void GroupLinesOfFire(LineOfFireList& lines, const LOFParams& lp, int64_t& state)
{
	// All lines stay here, eye lines included.
	if (lp.outputAllSegments)
		return;
	// Results are compacted in place. o never passes i, and the picked line is at i or later, so
	// no line still to be processed is overwritten.
	size_t o = 0;
	MOR::fat_vector<size_t, 64> candidates;
	for (size_t i = 0; i < lines.size(); ++i) {
		if (lines[i].grouped)
			continue;
		lines[i].grouped = true;
		if (lines[i].eye)
			continue;
		candidates.clear();
		candidates.push_back(i);
		auto keyOf = [&](const LineOfFire& l) { return lp.groupSpots ? int64_t(l.bodyPart.m_id) : int64_t(l.targetSpot); };
		const int64_t key = keyOf(lines[i]);
		for (size_t j = i + 1; j < lines.size(); ++j) {
			LineOfFire& other = lines[j];
			if (other.eye || keyOf(other) != key)
				continue;
			other.grouped = true;
			// The candidates are ties with each other, so the first can speak for them. A better
			// line replaces the whole set.
			const int c = CompareLinesOfFire(lines[candidates[0]], other);
			if (c == 0) {
				candidates.push_back(j);
			} else if (c < 0) {
				candidates.clear();
				candidates.push_back(j);
			}
		}
		size_t pick = candidates[0];
		// The generator advances only on a real tie, so the same seed and lines give the same
		// choice. With three candidates, a draw of 7 picks index 1.
		if (candidates.size() > 1)
			pick = candidates[size_t(LOFRandomDraw(state) % candidates.size())];
		lines[o++] = lines[pick];
	}
	lines.resize(o);
}

namespace {

// The line that stands for a result when results are compared: the best
// when it is a torso line, else the first torso line that is no worse in
// reaching, forcing and adjacency, else the best.
int32_t RepresentativeLine(const LineOfFireList& lines, int32_t b)
{
	// Covers -1, the index of the best line in an empty list.
	if (b < 0 || size_t(b) >= lines.size())
		return b;
	const LineOfFire& best = lines[size_t(b)];
	if (best.bodyPart == s_lofTorso)
		return b;
	for (size_t k = 0; k < lines.size(); ++k) {
		const LineOfFire& l = lines[k];
		if (l.bodyPart == s_lofTorso && (best.targetDistance < 0 || l.targetDistance >= 0) &&
			(best.forced || !l.forced) && (best.adjacentIgnored || !l.adjacentIgnored))
			return int32_t(k);
	}
	return b;
}

int32_t BestLine(const LineOfFireList& lines)
{
	if (lines.empty())
		return -1;
	int32_t best = 0;
	// Strictly better is required, so the earlier line stays on a tie.
	for (size_t i = 1; i < lines.size(); ++i)
		if (CompareLinesOfFire(lines[size_t(best)], lines[i]) < 0)
			best = int32_t(i);
	return best;
}

} // namespace

void ComputeLinesOfFire(lua_State* L, LOFTargetResults& results, SegmentHits& hits, LOFParams& lp,
	const AttackPosition* positions, int32_t positionCount, TargetBody* bodies, int32_t bodyCount)
{
	results.assign(size_t(std::max(bodyCount, 0)), LOFTargetResult{});
	// Naming the target up front lets a slot for which no segment was built still tell its body.
	for (int32_t i = 0; i < bodyCount; ++i)
		if (bodies[i].resultSlot >= 0 && bodies[i].resultSlot < bodyCount)
			results[size_t(bodies[i].resultSlot)].target = i;
	hits.clear();

	std::vector<uint8_t> los;
	ComputeAttackPositionLOS(L, los, lp, positions, positionCount, bodies, bodyCount);
	HitSegmentList segments;
	BuildLOFSegments(segments, lp, positions, positionCount, bodies, bodyCount, los);
	const int32_t segmentCount = int32_t(segments.size());
	if (segmentCount > 0) {
		CollideSegmentsWithObstacles(hits, segments.data(), segmentCount, cqfSorted | cqfResultIfStartInside,
			cmTerrain | cmVisibility | cmObstruction, lp.prediction, bodies);
		TargetBodyList colliders;
		CollectLOFBodies(L, colliders, lp, bodies, bodyCount);
		if (!colliders.empty())
			CollideSegmentsWithBodies(L, hits, segments.data(), segmentCount, colliders.data(),
				int32_t(colliders.size()), lp.obj, bodies);
		// Sorting by segment lets the loop below walk the list with one cursor, and the walk of
		// each line needs ascending distance. The sequence number fixes the order of equal
		// distances, which std::sort alone would not.
		std::sort(hits.begin(), hits.end(), [](const SegmentHit& a, const SegmentHit& b) {
			if (a.segment != b.segment)
				return a.segment < b.segment;
			if (a.distance != b.distance)
				return a.distance < b.distance;
			return a.sequence < b.sequence;
		});
	}
	LOFObjectList adjacent;
	GetAdjacentCoverObjects(L, adjacent, lp.occupiedPos);

	// A local copy shared by all groups, so each draw continues from the previous one and the seed
	// in the parameters stays as it was.
	int64_t state = lp.seed;
	size_t hit = 0;
	LineOfFireList group;
	for (int32_t s = 0; s < segmentCount;) {
		const int32_t t = segments[size_t(s)].target, a = segments[size_t(s)].source;
		const uint8_t* pair = &los[(size_t(t) * size_t(positionCount) + size_t(a)) * 2];
		const TargetBody& body = bodies[t];
		group.clear();
		LOFTargetResult record;
		record.attackPosition = a;
		record.target = t;
		record.los[0] = pair[0];
		record.los[1] = pair[1];
		// The segments of one (target, position) pair are consecutive.
		for (; s < segmentCount && segments[size_t(s)].target == t && segments[size_t(s)].source == a; ++s) {
			const size_t first = hit;
			while (hit < hits.size() && hits[hit].segment == uint32_t(s))
				++hit;
			group.push_back({});
			LineOfFire& line = group.back();
			// Set here because EvaluateLineOfFire leaves it alone, and a forced second walk needs
			// it to find the segment again.
			line.segment = s;
			EvaluateLineOfFire(line, lp, body, segments[size_t(s)], hits.data(), int32_t(first), int32_t(hit - first),
				pair, false, adjacent);
		}
		auto reevaluate = [&](LineOfFire& line) {
			EvaluateLineOfFire(line, lp, body, segments[size_t(line.segment)], hits.data(), line.firstHit,
				line.hitCount, pair, true, adjacent);
		};
		const bool anyReaches =
			std::any_of(group.begin(), group.end(), [](const LineOfFire& l) { return l.targetDistance >= 0; });
		if (anyReaches && lp.forcedHitOnEyeContact) {
			// The attacker sees the aimed point: what stands before it does
			// not stop the shot.
			for (size_t k = 1; k < group.size(); ++k) {
				// The eye line, if there is one, directly precedes its weapon line. Comparing the
				// aimed points guards against a neighbour that belongs to another spot.
				const LineOfFire& eye = group[k - 1];
				LineOfFire& line = group[k];
				if (line.los != 0 && !line.eye && line.targetDistance < 0 && eye.eye && eye.targetDistance >= 0 &&
					eye.targetPoint == line.targetPoint)
					reevaluate(line);
			}
		} else if (!anyReaches && lp.forceHitSeenTarget && (pair[0] != 0 || pair[1] != 0)) {
			// The count is fixed before copies are appended, so a forced copy is not itself forced
			// again.
			const size_t present = group.size();
			for (size_t k = 0; k < present; ++k) {
				if (group[k].bodyPart != s_lofHead || group[k].eye)
					continue;
				// Worked on as a separate copy, since push_back may move the list. The original
				// stays but loses to the copy, which reaches the target; that rule ranks above the
				// one against forced lines.
				LineOfFire copy = group[k];
				reevaluate(copy);
				group.push_back(copy);
				record.forcedSeen = true;
			}
		}
		GroupLinesOfFire(group, lp, state);
		record.best = BestLine(group);
		record.lines = group;
		if (body.resultSlot < 0 || body.resultSlot >= bodyCount)
			continue;
		LOFTargetResult& result = results[size_t(body.resultSlot)];
		// The first record for a slot is taken even without lines. Later ones must have a line and
		// be strictly better.
		if (result.attackPosition < 0) {
			result = record;
			continue;
		}
		const int32_t stored = RepresentativeLine(result.lines, result.best);
		const int32_t fresh = RepresentativeLine(record.lines, record.best);
		if (fresh < 0)
			continue;
		if (stored < 0 || CompareLinesOfFire(result.lines[size_t(stored)], record.lines[size_t(fresh)]) < 0)
			result = record;
	}

	if (lp.targetSpotGroup == MOR::StrID())
		return;
	for (LOFTargetResult& result : results) {
		// If the requested part was not found on the target, its lines are kept unfiltered.
		if (result.target < 0 || !bodies[result.target].targetGroupFound)
			continue;
		LineOfFireList kept;
		for (const LineOfFire& line : result.lines)
			if (line.bodyPart == lp.targetSpotGroup)
				kept.push_back(line);
		result.lines = kept;
		// The summary describes a line that is still listed.
		result.best = BestLine(result.lines);
	}
}

} // namespace VEX
