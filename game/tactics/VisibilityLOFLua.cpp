// The line-of-fire script functions: CheckLOF and its result tables,
// GetAttackDummies and DebugLOS.
#include <algorithm>
#include <vector>

#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollision.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/VisibilityLOF.h"
#include "game/tactics/VisibilityLOS.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr char kCheckLOFName[] = "VEX::l_CheckLOF";
constexpr char kGetAttackDummiesName[] = "VEX::l_GetAttackDummies";
// Spot types are numbered from this base, so a type minus the base is its index in the name table:
// 0x100002 is entry 2.
constexpr int32_t kLOFSpotTypeBase = 0x100000;

// Gives the straight-line distance in 3D when both points have a z, otherwise in 2D, so a missing
// height never enters the sum. From (0,0) to (300,400) without z it is 500.
int32_t LOFLuaDist(const Point& a, const Point& b)
{
	// Widened to 64 bits before subtracting, because the difference of two far-apart 32-bit
	// coordinates may not fit in 32 bits.
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	uint64_t d2 = uint64_t(dx * dx) + uint64_t(dy * dy);
	if (a.IsValidZ() && b.IsValidZ()) {
		const int64_t dz = int64_t(b.z) - a.z;
		d2 += uint64_t(dz * dz);
	}
	return int32_t(MOR::ISqrt64(d2));
}

// start + (end - start) scaled to the distance; no z when either has none.
Point LOFPointAlong(const Point& start, const Point& end, int32_t distance)
{
	const bool z = start.IsValidZ() && end.IsValidZ();
	Point v{end.x - start.x, end.y - start.y, z ? end.z - start.z : nInvalidZ};
	// The direction is rescaled rather than multiplied by a fraction. From (0,0) toward (1000,0)
	// at distance 250 the result is (250,0).
	v.SetLen(distance);
	return {start.x + v.x, start.y + v.y, z ? start.z + v.z : nInvalidZ};
}

// A stance outside 0 to 3 takes the name of stance 0, which keeps the index inside the name array.
const char* LOFStanceName(int32_t stance) { return StanceIDs[stance >= 0 && stance < 4 ? stance : 0].Text(); }

const char* SpotTypeText(int32_t spotType)
{
	const EntityTables& tables = GetEntityTables();
	// Subtracted in 64 bits so that a very negative spot type gives a negative index instead of
	// wrapping round to a valid one.
	const int64_t index = int64_t(spotType) - kLOFSpotTypeBase;
	// The index must pass both the recorded count and the real size of the name list; a type that
	// fails gives empty text, never null.
	if (index < 0 || index >= tables.m_spotTypeCount || size_t(index) >= tables.m_spotTypeNames.size())
		return "";
	return tables.m_spotTypeNames[size_t(index)].Text();
}

// Like the other setters here, it expects the destination table on the stack top. The pushed value
// moves the table to -2, and lua_setfield pops the value again, so the stack ends as it began.
void LOFSetPointField(lua_State* L, const char* key, const Point& p)
{
	LuaPushPoint(L, p);
	lua_setfield(L, -2, key);
}

void LOFSetBoolField(lua_State* L, const char* key, bool value)
{
	lua_pushboolean(L, value);
	lua_setfield(L, -2, key);
}

void LOFSetIntField(lua_State* L, const char* key, lua_Integer value)
{
	lua_pushinteger(L, value);
	lua_setfield(L, -2, key);
}

void LOFSetTextField(lua_State* L, const char* key, const char* text)
{
	lua_pushstring(L, text);
	lua_setfield(L, -2, key);
}

void LOFSetObjectField(lua_State* L, const char* key, GameObject* object)
{
	PushCObject(L, object);
	lua_setfield(L, -2, key);
}

// The fields that describe an attack position toward a target, into the
// table on the stack top. body may be null (a slot no target carries).
void PushAttackDummyFields(lua_State* L, const LOFParams& lp, const AttackPosition& a, const TargetBody* body,
	const uint8_t los[2])
{
	if (a.attacker)
		LOFSetObjectField(L, "obj", a.attacker);
	LOFSetTextField(L, "stance", LOFStanceName(a.stance));
	LOFSetPointField(L, "step_pos", a.slabPos);
	// With no target body the direction is asked for an invalid point. This value is provisional:
	// a position with a cone overwrites it below with the middle direction of that cone.
	LOFSetIntField(L, "angle", a.GetFiringDirection(body ? body->position : MOR::InvalidPoint));
	LOFSetPointField(L, "occupied_pos", lp.occupiedPos);
	LOFSetTextField(L, "anim", a.anim == -1 ? "" : GetStateName(a.anim).Text());
	// A negative cone angle means the position is not limited to a cone, so no cone_angle field is
	// written.
	if (a.coneAngle >= 0) {
		LOFSetIntField(L, "angle", a.direction);
		LOFSetIntField(L, "cone_angle", a.coneAngle);
	}
	// The target field has three forms: the object, the aimed point when there is no object, or
	// false when there is neither. Scripts have to tell them apart by type.
	if (body && body->object)
		LOFSetObjectField(L, "target", body->object);
	else if (body && body->position.IsValid())
		LOFSetPointField(L, "target", body->position);
	else
		LOFSetBoolField(L, "target", false);
	if (body && IsObjKindOf(body->object, g_ClassHittableObject) && lp.targetSpotGroup != MOR::StrID())
		LOFSetTextField(L, "target_spot_group", lp.targetSpotGroup.Text());
	if (lp.ignoreLOS)
		LOFSetBoolField(L, "ignore_los", true);
	// Sight is folded into one number: -1 when it is ignored, 2 when the second flag is set
	// whatever the first says, 1 when just the first is set, and 0 for none.
	LOFSetIntField(L, "los", lp.ignoreLOS ? -1 : los[1] ? 2 : los[0] ? 1 : 0);
	LOFSetBoolField(L, "prediction", lp.prediction);
}

// The session_id field of the object's table, nil when it has none.
void PushSessionId(lua_State* L, GameObject* object)
{
	PushCObject(L, object);
	// One value is left on the stack in either case. When the object has a table, the table is
	// removed from beneath the field; otherwise the pushed value itself stays as the result.
	if (lua_istable(L, -1)) {
		lua_getfield(L, -1, "session_id");
		lua_remove(L, -2);
	}
}

void PushLineTable(lua_State* L, const LOFParams& lp, const AttackPosition& a, const TargetBody* body,
	const LOFTargetResult& r, const LineOfFire& line, const SegmentHit* hits, bool& clear)
{
	lua_createtable(L, 0, 16);
	PushAttackDummyFields(L, lp, a, body, r.los);
	LOFSetPointField(L, "attack_pos", line.origin);
	LOFSetPointField(L, "target_pos", line.targetPoint);
	LOFSetPointField(L, "lof_pos1", line.start);
	LOFSetPointField(L, "lof_pos2", line.end);
	// The hits of all lines share one array. A line owns the slice that begins at firstHit, and
	// just its first consideredHits entries are reported here.
	const SegmentHit* considered = hits + line.firstHit;
	const int32_t n = line.consideredHits;
	// The line ended early, so the point where it stuck is the place of its last considered hit.
	if (line.stopDistance >= 0 && n > 0)
		LOFSetPointField(L, "stuck_pos", LOFPointAlong(line.start, line.end, considered[n - 1].distance));
	if (body && body->object) {
		// Replaces the requested group written by PushAttackDummyFields with the body part this
		// line really aims at.
		LOFSetTextField(L, "target_spot_group", line.bodyPart.Text());
		if (line.spotIndex >= 0 && size_t(line.spotIndex) < body->spots.size())
			LOFSetTextField(L, "target_spot", SpotTypeText(body->spots[size_t(line.spotIndex)]));
	}
	// Hit distances run from the segment start, which may differ from the weapon origin. The gap
	// is taken off so that scripts get distances from attack_pos. With a gap of 200, a segment of
	// 5000 and a last hit at 3200, max_distance is 4800 and distance is 3000.
	const int32_t behind = LOFLuaDist(line.origin, line.start);
	const int32_t maxDistance = std::max(0, LOFLuaDist(line.start, line.end) - behind);
	LOFSetIntField(L, "max_distance", maxDistance);
	LOFSetIntField(L, "distance", n > 0 ? std::max(0, considered[n - 1].distance - behind) : maxDistance);
	// For a target in stance 1 or 2, the weaker first sight flag is enough when the line aims at
	// the head, arms or torso. Other parts and stances need the second flag.
	const bool upper = body && (body->stance == 1 || body->stance == 2) &&
		(line.bodyPart == MOR::StrID("Head") || line.bodyPart == MOR::StrID("Arms") || line.bodyPart == MOR::StrID("Torso"));
	LOFSetBoolField(L, "target_los", r.los[1] != 0 || (r.los[0] != 0 && upper));
	LOFSetBoolField(L, "prediction", lp.prediction);
	LOFSetBoolField(L, "stuck", line.targetDistance < 0);
	LOFSetIntField(L, "ally_hits_count", line.allyHits);
	LOFSetIntField(L, "enemy_hits_count", line.enemyHits);
	LOFSetBoolField(L, "target_grazing_hit", line.grazing);
	LOFSetBoolField(L, "forced_target_hit", line.forced);
	if (line.eye)
		LOFSetBoolField(L, "eye_hit", true);
	// allyHit changes type with the count: the session id of the one ally hit, the text "multiple"
	// for several, or false for none.
	if (line.allyHits == 1) {
		for (int32_t k = 0; k < n; ++k) {
			if (considered[k].relation == 1) {
				PushSessionId(L, considered[k].object);
				lua_setfield(L, -2, "allyHit");
				break;
			}
		}
	} else if (line.allyHits > 1) {
		LOFSetTextField(L, "allyHit", "multiple");
	} else {
		LOFSetBoolField(L, "allyHit", false);
	}
	// Finds the 1-based place of the target among the hits that are not ignored. For an ignored
	// hit, a wall and then the target, counted reaches 1 and the index is 2.
	int32_t counted = 0, targetIndex = -1;
	for (int32_t k = 0; k < n && targetIndex < 0; ++k) {
		if (considered[k].isTarget)
			targetIndex = 1 + counted;
		else if (!considered[k].ignored)
			++counted;
	}
	// The line counts as clear when no unignored hit comes before the target; a line that never
	// reaches the target keeps -1 and is not clear.
	clear = targetIndex == 1;
	if (targetIndex > 0)
		LOFSetIntField(L, "target_hit_idx", targetIndex);
	else
		LOFSetBoolField(L, "target_hit_idx", false);
	if (lp.outputCollisions && n > 0) {
		// Distances in the hits list are measured from the attacker's position raised to weapon
		// height. The sideways weapon offset is left out, so they can differ from the distance
		// field above.
		const Point from{a.pos.x, a.pos.y, a.pos.IsValidZ() ? a.pos.z + a.relativeAttackPos.z : nInvalidZ};
		PushLOFHits(L, considered, n, line.start, line.end, from, lp.outputCollisionsNorm, lp.outputIgnoredHits);
		lua_setfield(L, -2, "hits");
	}
}

void PushResultTable(lua_State* L, const LOFParams& lp, const AttackPositionList& positions,
	const TargetBodyList& bodies, const LOFTargetResult& r, const SegmentHits& hits)
{
	lua_createtable(L, 0, 16);
	// The empty table still goes back to the caller, so the results after it keep their places in
	// the list.
	if (r.target < 0 || positions.empty())
		return; // a slot no target carries
	// A negative attackPosition falls back to the first position, which exists because an empty
	// list has returned above.
	const AttackPosition& a = positions[size_t(std::max(r.attackPosition, 0))];
	const TargetBody& body = bodies[size_t(r.target)];
	PushAttackDummyFields(L, lp, a, &body, r.los);
	const LineOfFire* best = r.best >= 0 && size_t(r.best) < r.lines.size() ? &r.lines[size_t(r.best)] : nullptr;
	LOFSetBoolField(L, "stuck", !best || best->targetDistance < 0);
	if (best) {
		LOFSetIntField(L, "best_ally_hits_count", best->allyHits);
		LOFSetBoolField(L, "forced_target_hit", best->forced);
		LOFSetBoolField(L, "target_grazing_hit", best->grazing);
	}
	// No line was computed for this target. One segment is still built so that scripts can see
	// where the shot would have gone, but it is not tested for collisions and lof stays unset.
	if (r.lines.empty()) {
		LOFSetBoolField(L, "outside_attack_area", true);
		if (body.position.IsValid()) {
			Point aimed = body.position;
			if (body.object && body.entity && !body.spots.empty()) {
				MOR::fat_vector<Point, 64> spots;
				// Sized before the call, since CalcSpotsWorld writes through the bare pointer, one
				// point for each spot of the body.
				spots.resize(body.spots.size());
				body.CalcSpotsWorld(spots.data());
				aimed = spots[0];
			} else if (lp.fireRelativePointAttack && aimed.IsValidZ()) {
				// A bare point is raised by the weapon height, so the shot runs level with the
				// ground point instead of down into it.
				aimed.z += a.relativeAttackPos.z;
			}
			const Point origin = a.GetWeaponOrigin(aimed);
			HitSegment segment;
			MakeLOFSegment(segment, lp, a, body, origin, aimed, 0, 0, 0, false);
			lua_createtable(L, 0, 16);
			PushAttackDummyFields(L, lp, a, &body, r.los);
			LOFSetPointField(L, "attack_pos", origin);
			LOFSetPointField(L, "target_pos", aimed);
			LOFSetPointField(L, "lof_pos1", segment.start);
			LOFSetPointField(L, "lof_pos2", segment.end);
			lua_setfield(L, -2, "outside_attack_area_lof");
		}
		LOFSetIntField(L, "clear_attacks", 0);
		return;
	}
	lua_createtable(L, int(r.lines.size()), 0);
	int32_t clearAttacks = 0;
	for (size_t k = 0; k < r.lines.size(); ++k) {
		bool clear = false;
		PushLineTable(L, lp, a, &body, r, r.lines[k], hits.data(), clear);
		clearAttacks += clear;
		lua_rawseti(L, -2, lua_Integer(k + 1));
	}
	lua_setfield(L, -2, "lof");
	LOFSetIntField(L, "clear_attacks", clearAttacks);
}

} // namespace

void PushLOFHits(lua_State* L, const SegmentHit* hits, int32_t count, const Point& start, const Point& end,
	const Point& from, bool normals, bool ignored)
{
	// The first pass counts the hits that will be listed, to size the Lua array; the counter then
	// restarts and serves as the array key.
	int32_t listed = 0;
	for (int32_t k = 0; k < count; ++k)
		listed += !hits[k].ignored || ignored;
	lua_createtable(L, listed, 0);
	listed = 0;
	for (int32_t k = 0; k < count; ++k) {
		const SegmentHit& h = hits[k];
		if (h.ignored && !ignored)
			continue;
		lua_createtable(L, 0, 7);
		GameObject* O = h.object;
		// Terrain gets a plain flag instead of an object, and none of the object fields. The
		// position and distance below are written for it all the same.
		if (IsObjKindOf(O, g_ClassTerrainCollision)) {
			LOFSetBoolField(L, "terrain", true);
		} else if (O) {
			LOFSetObjectField(L, "obj", O);
			if (h.bodyPart != MOR::StrID())
				LOFSetTextField(L, "spot_group", h.bodyPart.Text());
			if (IsObjKindOf(O, g_ClassWaterPlane))
				LOFSetBoolField(L, "water", true);
			if (h.targetSpot >= 0)
				LOFSetTextField(L, "spot", SpotTypeText(h.targetSpot));
			if (h.grazing)
				LOFSetBoolField(L, "grazing", true);
			if (h.relation == 1)
				LOFSetBoolField(L, "ally_hit", true);
			else if (h.relation == 2)
				LOFSetBoolField(L, "enemy_hit", true);
		}
		const Point pos = LOFPointAlong(start, end, h.distance);
		LOFSetPointField(L, "pos", pos);
		// An all-zero normal means that none is known, so the field is left out.
		if (normals && (h.normal[0] || h.normal[1] || h.normal[2]))
			LOFSetPointField(L, "norm", {h.normal[0], h.normal[1], h.normal[2]});
		// Measured from the caller's reference point, not from the segment start that h.distance
		// refers to.
		LOFSetIntField(L, "distance", LOFLuaDist(from, pos));
		if (h.isTarget)
			LOFSetBoolField(L, "is_target", true);
		if (ignored && h.ignored)
			LOFSetBoolField(L, "ignored", true);
		// The counter moves just for listed hits, so skipped ones leave no gaps in the array.
		lua_rawseti(L, -2, ++listed);
	}
}

int l_CheckLOF(lua_State* L)
{
	TargetBodyList bodies;
	// Tells whether argument 1 was a list, which decides the shape of the answer: an array with
	// one table per result, or a single bare table.
	const bool list = ReadLOFTargets(L, 1, bodies, 0);
	if (bodies.empty())
		return 0;
	LOFParams lp;
	ReadLOFParams(L, 2, lp);
	// An explicit attack position is enough by itself. Without one there must be an attacker, and
	// its step position must be valid; a missing attacker is reported, an invalid step position
	// just returns nothing.
	if (!lp.attackPos.IsValid()) {
		if (!lp.obj) {
			LuaReportArgError(L, kCheckLOFName, kLOFNoAttacker, 1);
			return 0;
		}
		if (!lp.stepPos.IsValid())
			return 0;
	}
	SelectTargetSpots(bodies.data(), int32_t(bodies.size()), lp.targetSpotGroup);
	AttackPositionList positions;
	BuildAttackPositions(L, lp, positions);
	LOFTargetResults results;
	SegmentHits hits;
	ComputeLinesOfFire(L, results, hits, lp, positions.data(), int32_t(positions.size()), bodies.data(),
		int32_t(bodies.size()));
	if (list)
		lua_createtable(L, int(results.size()), 0);
	for (size_t r = 0; r < results.size(); ++r) {
		// The result lines hold offsets into hits, so both must come from the same
		// ComputeLinesOfFire call.
		PushResultTable(L, lp, positions, bodies, results[r], hits);
		if (!list)
			return 1;
		lua_rawseti(L, -2, lua_Integer(r + 1));
	}
	return 1;
}

// Lists the positions that CheckLOF would fire from, built by the same function but without
// targets. An attacker is required here even when attack_pos is given.
int l_GetAttackDummies(lua_State* L)
{
	LOFParams lp;
	ReadLOFParams(L, 1, lp);
	if (!lp.obj) {
		LuaReportArgError(L, kGetAttackDummiesName, kLOFNoAttacker, 1);
		return 0;
	}
	AttackPositionList positions;
	BuildAttackPositions(L, lp, positions);
	lua_createtable(L, int(positions.size()), 0);
	for (size_t k = 0; k < positions.size(); ++k) {
		const AttackPosition& a = positions[k];
		lua_createtable(L, 0, 10);
		LOFSetObjectField(L, "obj", a.attacker);
		LOFSetTextField(L, "stance", LOFStanceName(a.stance));
		if (a.slabPos.IsValid())
			LOFSetPointField(L, "step_pos", a.slabPos);
		// The raw animation number, where the CheckLOF tables carry the animation's name.
		LOFSetIntField(L, "anim", a.anim);
		if (a.coneAngle >= 0) {
			LOFSetIntField(L, "angle", a.direction);
			LOFSetIntField(L, "cone_angle", a.coneAngle);
		}
		lua_rawseti(L, -2, lua_Integer(k + 1));
	}
	return 1;
}

int l_DebugLOS(lua_State* L)
{
	LOSPointList targets, observers;
	ReadLOSPoints(L, 1, targets, -1, -1, 0, nullptr, -1, nullptr, 0);
	lua_Integer number = 0;
	// A missing or unreadable range is passed on as -1.
	const int32_t range = LuaToIntegerOrText(L, 3, number) ? int32_t(number) : -1;
	int32_t stance = -1;
	if (lua_type(L, 4) == LUA_TNUMBER || lua_type(L, 4) == LUA_TSTRING)
		stance = ReadStanceArg(L, 4, nullptr);
	ReadLOSPoints(L, 2, observers, stance, range, kStepOutIfAware, nullptr, -1, nullptr, 0);
	// Leaves room for three rays per observer and target pair: 2 observers and 4 targets give 24.
	// BuildLOSRays returns how many it filled, and with no room it is not called.
	const size_t room = 3 * observers.size() * targets.size();
	std::vector<HitSegment> rays(room);
	const int32_t count = room ? BuildLOSRays(rays.data(), observers.data(), 0, int32_t(observers.size()),
									 targets.data(), 0, int32_t(targets.size()), false, LOSParams::Current())
							   : 0;
	SegmentHits hits;
	if (count > 0)
		CollideSegmentsWithObstacles(hits, rays.data(), count, cqfSorted | cqfFrontAndBack | cqfResultIfStartInside,
			cmTerrain | cmObstruction, false, nullptr);
	// Groups the hits by ray for the single pass below. The sort must be stable, because it keeps
	// the hits of one ray in the order the query returned them.
	std::stable_sort(hits.begin(), hits.end(), [](const SegmentHit& a, const SegmentHit& b) { return a.segment < b.segment; });
	lua_createtable(L, count, 0);
	size_t next = 0;
	for (int32_t r = 0; r < count; ++r) {
		const HitSegment& ray = rays[size_t(r)];
		lua_createtable(L, 0, 3);
		LOFSetPointField(L, "pos1", ray.start);
		LOFSetPointField(L, "pos2", ray.end);
		const size_t first = next;
		// next only moves forward, taking the run of hits that belongs to ray r. A ray without
		// hits leaves it in place and gets no hits field.
		while (next < hits.size() && hits[next].segment == uint32_t(r))
			++next;
		if (next > first) {
			PushLOFHits(L, hits.data() + first, int32_t(next - first), ray.start, ray.end, ray.start, false, false);
			lua_setfield(L, -2, "hits");
		}
		lua_rawseti(L, -2, r + 1);
	}
	return 1;
}

} // namespace VEX
