// Ray and segment tests for the scripts: sight-segment batches, the nearest
// (visible) object on a ray, segment batches against everything solid, the
// action camera's aim point and the footprint box of a cone.
#include <algorithm>
#include <cmath>

#include "MOR/math/crBox.h"
#include "MOR/math/crRotate.h"
#include "MOR/math/crTrig.h"
#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/collision/luaCollision.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "game/tactics/GameSpecific.h"
#include "lua.hpp"

namespace VEX {

namespace {

// Unlike the flags below, these also ask for results when the segment starts inside something. The
// closest-object scans rely on cqfSorted in both sets, since they return the first hit that passes
// their tests.
constexpr uint32_t kRayQueryFlags = cqfSorted | cqfFrontAndBack | cqfResultIfStartInside;
constexpr uint32_t kVisibleRayQueryFlags = cqfSorted | cqfFrontAndBack;
// The nearest hit of each segment of a batch.
constexpr uint32_t kSegmentBatchFlags = cqfSingleResult | cqfSorted;
constexpr float kSightSphereRadius = 0.1f; // metres
constexpr char kExpectedFunction[] = "Expected function";
constexpr char kExpectedTable[] = "Expected table";

// The stack top without the nils that trail past keep.
int RaysTopWithoutTrailingNils(lua_State* L, int keep)
{
	// Optional script arguments may be passed as nil, and cutting them off lets callers test an
	// argument's presence by the count alone. With keep 2, the arguments (p, q, nil, nil) give 2,
	// while (p, nil) still gives 2, so a required nil reaches the reader and is reported there.
	// The stack itself is not changed here.
	int top = lua_gettop(L);
	while (top > keep && lua_isnil(L, top))
		--top;
	return top;
}

// World coordinates are whole thousandths of a metre and the collision code works in metres, so
// 1500 becomes 1.5.
glm::vec3 RaysInMetres(const MOR::Point& p) { return glm::vec3(float(p.x), float(p.y), float(p.z)) * 0.001f; }

// The hit of a segment query shape in world units: truncated per axis after
// a nudge of 0.1.
MOR::Point RaysHitPoint(const CollisionQuery& query, const CollisionQuery::Hit& hit)
{
	const CollisionQuery::Shape& shape = query.m_shapes[hit.shape];
	// The hit's t is a fraction of the sweep, so this walks that far from the start and goes back
	// to thousandths. Without the nudge, float error would lose a unit in the truncation: 1499.95
	// gives 1500 with it and 1499 without.
	const glm::vec3 p = (shape.sweep * hit.t + shape.desc.centre) * 1000.0f + 0.1f;
	return {int32_t(p.x), int32_t(p.y), int32_t(p.z)};
}

MOR::Point RaysHitNormal(const CollisionQuery& query, int hitIndex)
{
	// The normal stays zero when the hit has no collider. Otherwise it is scaled so that a length
	// of 1 becomes 4096; the 0.1 keeps a component just under a whole number from being cut to the
	// one below.
	glm::vec3 normal(0.0f);
	if (const Collider* collider = query.m_hits[size_t(hitIndex)].collider)
		collider->GetHitNormal(normal, query, hitIndex);
	return {int32_t(normal.x * 4096.0f + 0.1f), int32_t(normal.y * 4096.0f + 0.1f), int32_t(normal.z * 4096.0f + 0.1f)};
}

GameObject* RaysHitObject(const CollisionQuery::Hit& hit) { return hit.collider ? hit.collider->GetOwner() : nullptr; }

// Whether a ray's ends can be tested: every coordinate valid, both with z.
bool RaysEndsUsable(const MOR::Point& a, const MOR::Point& b)
{
	// RaysAddSegment computes with z as an ordinary number, so a point that carries the no-z
	// marker has to be turned away before it gets there.
	return a.IsValid() && b.IsValid() && a.IsValidZ() && b.IsValidZ();
}

void RaysAddSegment(CollisionQuery& query, const MOR::Point& a, const MOR::Point& b)
{
	// The reference to the new shape holds only until the next push_back, so the shape is filled
	// in completely before returning. The sweep runs from a to b, which makes a hit's t 0 at a and
	// 1 at b.
	query.m_shapes.push_back({});
	CollisionQuery::Shape& shape = query.m_shapes.back();
	shape.desc.kind = ckPoint;
	shape.desc.centre = RaysInMetres(a);
	// Subtracting as integers first keeps the difference exact; two large coordinates turned to
	// float first could each be rounded.
	shape.sweep = glm::vec3(float(b.x - a.x), float(b.y - a.y), float(b.z - a.z)) * 0.001f;
}

// A table argument of points, entry i at out[i - 1].
const char* RaysReadPointTable(lua_State* L, int index, std::vector<MOR::Point>& out)
{
	// Gives null on success, or the message to report, so that calls can be chained on one error
	// variable.
	if (lua_type(L, index) != LUA_TTABLE)
		return kExpectedTable;
	return LuaReadPointArray(L, index, out) ? nullptr : ErrExpectedPoint;
}

// The offset of a sight hit from the segment's start: the fraction kept to
// millionths, rounded half away from zero; no z when either end has none.
MOR::Point SightHitOffset(float t, const MOR::Point& a, const MOR::Point& b)
{
	// For t = 0.5 this is 500000. Over a span of 1001 the product is 500500000, the added half
	// makes it 501000000 and the division gives 501; a span of -1001 gives -501. The product needs
	// 64 bits, since half of a 10000 span already exceeds 32.
	const int32_t millionths = int32_t(t * 1000000.0f);
	auto along = [millionths](int32_t from, int32_t to) {
		const int64_t product = int64_t(millionths) * (int64_t(to) - int64_t(from));
		const int64_t half = product >= 0 ? 500000 : -500000;
		return int32_t((product + half) / 1000000);
	};
	// Without this test the no-z marker would be interpolated as if it were a height.
	const bool flat = !a.IsValidZ() || !b.IsValidZ();
	return {along(a.x, b.x), along(a.y, b.y), flat ? MOR::nInvalidZ : along(a.z, b.z)};
}

// The position of the first spot of the type in the object's current
// state, at its current animation phase.
bool GetObjSpotPos(GameObject* object, int32_t spotType, MOR::Point& out)
{
	const Entity* entity = object->GetEntity();
	if (!entity)
		return false;
	int32_t first = 0, end = 0;
	// The range is half open, so first equal to end means that the state has no spot of this type.
	entity->FindSpotRange(object->GetStateIndex(), spotType, first, end);
	if (first >= end)
		return false;
	// The time is read once and used for both the phase and the spot's location, so that the two
	// belong to the same moment.
	const int32_t time = object->GetObjectTime();
	int32_t duration = 0;
	const int32_t phase = object->GetAnimPhase(0, time, duration);
	GameObject::SpotLoc loc;
	if (!object->GetSpotLoc(object->GetStateIndex(), phase, first, loc, time, true, false))
		return false;
	// Written on success only; a caller's point is untouched when false is returned.
	out = loc.pos;
	return true;
}

// A failed read becomes null instead of a reported error, so callers treat a bad argument like an
// absent object.
GameObject* RaysLiveObjectAt(lua_State* L, int index)
{
	GameObject* object = nullptr;
	return LuaReadArg(L, index, object) ? nullptr : object;
}

int RaysCollideSegments(lua_State* L, bool withObjects)
{
	MOR::Point points[kMaxSegmentPoints];
	int count = 0;
	if (!ReadSegmentList(L, points, count))
		return 0;
	// Returning 1 hands the script the value that is on top of the stack after the failed check,
	// whereas an unreadable list returns nothing.
	if (!CheckSegmentPairs(L, count))
		return 1;
	constexpr int kMaxSegments = kMaxSegmentPoints / 2;
	MOR::Point hits[kMaxSegments];
	// Cleared up front, because a segment for which no object is filled in must read as null in
	// the loop below.
	GameObject* objects[kMaxSegments] = {};
	const int segments = count / 2;
	const bool hit = CollideSegmentsObjects(points, count, hits, kSegmentBatchFlags, objects, kSegmentBatchMask) > 0;
	lua_pushboolean(L, hit);
	if (!hit)
		return 1;
	PushHitTable(L, hits, segments);
	if (!withObjects)
		return 2;
	// A segment without an object gets false, not nil, so the table has no holes and its index k +
	// 1 always matches segment k.
	lua_createtable(L, segments, 0);
	for (int k = 0; k < segments; ++k) {
		if (objects[k])
			PushCObject(L, objects[k]);
		else
			lua_pushboolean(L, false);
		lua_rawseti(L, -2, k + 1);
	}
	return 3;
}

} // namespace

// Angles are in sixtieths of a degree: 10800 is a half turn. The spread is measured from the
// cone's middle line to its edge. With range 10000, spread 1800 and no yaw or pitch, the edges end
// at about (8660, 5000) and (8660, -5000), and the arc between them reaches about (10000, 0), so
// the box spans x 0 to 10000 and y -5000 to 5000.
MOR::Box CalcConeBBox(int32_t range, int32_t spread, int32_t yaw, int32_t pitch)
{
	MOR::Point e{range, 0, 0};
	if (spread != 0) {
		int16_t sine, cosine;
		MOR::SinCos(spread, sine, cosine);
		e = {int32_t(MOR::MulDivRound(range, cosine, MOR::nFixedOne)), int32_t(MOR::MulDivRound(range, sine, MOR::nFixedOne)), 0};
	}
	float pitchSine, pitchCosine;
	MOR::SinCosF(pitch, pitchSine, pitchCosine);
	// Pitch turns the edge about the y axis, which shortens x and leaves y. The length and half
	// angle are therefore taken again from the flattened edge: a steeper cone has a shorter but
	// wider footprint.
	e = MOR::RotateAxisSinCos(e, {0, MOR::nFixedOne, 0}, pitchSine, pitchCosine);
	const int32_t length = int32_t(MOR::ISqrt64(uint64_t(int64_t(e.x) * e.x + int64_t(e.y) * e.y)));
	const int32_t halfWidth = MOR::NormalizeAngle(MOR::Atan2(e.y, e.x));

	MOR::Box box{};
	// The apex is the one point added with a z; the others extend the footprint in x and y.
	box.AddPoint(0, 0, 0);
	const MOR::Point edge = yaw == 0 ? e : MOR::RotatePoint2D({e.x, e.y, 0}, yaw);
	const MOR::Point mirrored = MOR::RotatePoint2D({e.x, -e.y, 0}, yaw);
	box.AddPoint(edge.x, edge.y, MOR::nInvalidZ);
	box.AddPoint(mirrored.x, mirrored.y, MOR::nInvalidZ);
	// Between its two edges the arc can reach further only where it crosses a world axis. Each
	// entry is an axis direction relative to the cone's yaw, with the point the arc would touch
	// there.
	const struct {
		int32_t angle, x, y;
	} axes[] = {{-yaw, length, 0}, {10800 - yaw, -length, 0}, {5400 - yaw, 0, length}, {-5400 - yaw, 0, -length}};
	for (const auto& axis : axes) {
		int32_t relative = MOR::NormalizeAngle(axis.angle);
		// Folds the angle to at most a half turn either way, so an axis just on the other side of
		// the middle counts as near: 21000 becomes -600, whose size 600 is then compared with the
		// half angle.
		if (relative > 10800)
			relative -= MOR::nFullTurn;
		if (halfWidth >= std::abs(relative))
			box.AddPoint(axis.x, axis.y, MOR::nInvalidZ);
	}
	return box;
}

int l_CollideSegmentsNearest(lua_State* L) { return RaysCollideSegments(L, false); }
int l_CollideSegmentsObjs(lua_State* L) { return RaysCollideSegments(L, true); }

int l_ACVisibilityBatchTest(lua_State* L)
{
	constexpr char kName[] = "VEX::l_ACVisibilityBatchTest";
	const int top = RaysTopWithoutTrailingNils(L, 3);
	// Drops the trailing nils for real, so that indices 4 to top are exactly the extra arguments
	// passed on to the callback.
	lua_settop(L, top);
	std::vector<MOR::Point> starts, ends;
	const char* error = top < 3 ? ErrInvalidArgCount : RaysReadPointTable(L, 1, starts);
	if (!error)
		error = RaysReadPointTable(L, 2, ends);
	if (!error && lua_type(L, 3) != LUA_TFUNCTION)
		error = kExpectedFunction;
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	// Segments pair the two tables entry by entry, as far as both reach.
	const size_t segments = std::min(starts.size(), ends.size());
	CollisionQuery query;
	query.m_flags = kRayQueryFlags;
	query.m_maskAll = 0;
	query.m_maskAny = 0xFFFFFFFF;
	for (size_t i = 0; i < segments; ++i) {
		query.m_shapes.push_back({});
		CollisionQuery::Shape& shape = query.m_shapes.back();
		// A thin sphere is swept instead of a point, so geometry within 0.1 m of the line also
		// counts as a hit.
		shape.desc.kind = ckSphere;
		shape.desc.radius = kSightSphereRadius;
		shape.desc.centre = RaysInMetres(starts[i]);
		shape.sweep = glm::vec3(float(ends[i].x - starts[i].x), float(ends[i].y - starts[i].y),
								float(ends[i].z - starts[i].z)) * 0.001f;
	}
	if (segments == 0 || !CollideWorld(query))
		return 0;
	const LuaFunction callback{L, 3, top};
	// The query does not ask for a single result, so one segment can lead to several callback
	// calls, one for each of its hits.
	for (const CollisionQuery::Hit& hit : query.m_hits) {
		const MOR::Point& a = starts[hit.shape];
		const MOR::Point offset = SightHitOffset(hit.t, a, ends[hit.shape]);
		const MOR::Point point{a.x + offset.x, a.y + offset.y, offset.IsValidZ() ? a.z + offset.z : MOR::nInvalidZ};
		// The squares are summed in 64 bits, as an offset of 50000 already squares to 2500000000.
		// Without a z the distance is the one in the plane.
		const uint64_t squared = uint64_t(int64_t(offset.x) * offset.x) + uint64_t(int64_t(offset.y) * offset.y) +
								 (offset.IsValidZ() ? uint64_t(int64_t(offset.z) * offset.z) : 0);
		// The handler goes below the function and its arguments, the order a protected Lua call
		// needs.
		LuaPushErrorHandler(L);
		lua_pushvalue(L, 3);
		PushCObject(L, RaysHitObject(hit));
		lua_pushinteger(L, lua_Integer(hit.shape) + 1);
		LuaPushPoint(L, point);
		lua_pushinteger(L, lua_Integer(MOR::ISqrt64(squared)));
		for (int i = 4; i <= top; ++i)
			lua_pushvalue(L, i);
		LuaBoolOrName ignored;
		// Four values of its own plus the script's extras: with top 5 the callback gets 6
		// arguments. Its result is not used, so it cannot end the loop.
		callback.CallAndReadResults(4 + top - 3, ignored);
	}
	return 0;
}

int l_GetClosestRayObj(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetClosestRayObj";
	const int top = RaysTopWithoutTrailingNils(L, 2);
	lua_settop(L, top);
	MOR::Point from, to;
	uint32_t enumFlags = 0, maskAll = 0, maskAny = 0xFFFFFFFF;
	int64_t gameFlags = 0;
	const char* error = top < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, from);
	if (!error)
		error = LuaReadArg(L, 2, to);
	// Optional numbers: nil leaves the default.
	auto optional = [&](int index, auto& out) {
		// Does nothing once an error is set, so the message reported is that of the first bad
		// argument.
		if (!error && top >= index && !lua_isnil(L, index))
			error = LuaReadArg(L, index, out);
	};
	optional(3, enumFlags);
	optional(4, gameFlags);
	const bool filtered = top >= 5 && !lua_isnil(L, 5);
	if (!error && filtered && lua_type(L, 5) != LUA_TFUNCTION)
		error = kExpectedFunction;
	optional(6, maskAll);
	optional(7, maskAny);
	if (error) {
		LuaReportArgError(L, kName, error, 1);
		return 0;
	}
	if (!RaysEndsUsable(from, to) || !GetCollisionWorld())
		return 0;
	CollisionQuery query;
	query.m_flags = kRayQueryFlags;
	query.m_maskAll = maskAll;
	query.m_maskAny = maskAny;
	RaysAddSegment(query, from, to);
	CollideWorld(query);
	const LuaFunction filter{L, 5, top};
	for (size_t i = 0; i < query.m_hits.size(); ++i) {
		GameObject* object = RaysHitObject(query.m_hits[i]);
		// An object needs all the requested enum flags but is dropped for a single matching game
		// flag. Zero for either turns that test off.
		if (!object || (object->m_enumFlags & enumFlags) != enumFlags || (object->m_gameFlags & uint64_t(gameFlags)))
			continue;
		const MOR::Point point = RaysHitPoint(query, query.m_hits[i]);
		if (filtered) {
			LuaPushErrorHandler(L);
			lua_pushvalue(L, 5);
			PushCObject(L, object);
			lua_pushinteger(L, point.x);
			lua_pushinteger(L, point.y);
			lua_pushinteger(L, point.z);
			// The extras start at 6, so the filter also receives the two mask arguments when they
			// are given.
			for (int k = 6; k <= top; ++k)
				lua_pushvalue(L, k);
			LuaBoolOrName accepted;
			// A filter call that fails counts as a refusal, and the scan goes on to the next hit
			// further along the ray.
			if (!filter.CallAndReadResults(4 + std::max(top - 5, 0), accepted) || !accepted.value)
				continue;
		}
		PushCObject(L, object);
		LuaPushPoint(L, point);
		LuaPushPoint(L, RaysHitNormal(query, int(i)));
		return 3;
	}
	return 0;
}

int l_GetClosestVisibleRayObj(lua_State* L)
{
	const int top = RaysTopWithoutTrailingNils(L, 2);
	MOR::Point from, to;
	const char* error = top < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, from);
	if (!error)
		error = LuaReadArg(L, 2, to);
	if (error) {
		LuaReportArgError(L, "VEX::l_GetClosestVisibleRayObj", error, 1);
		return 0;
	}
	if (!RaysEndsUsable(from, to) || !GetCollisionWorld())
		return 0;
	CollisionQuery query;
	query.m_flags = kVisibleRayQueryFlags;
	query.m_maskAll = 0;
	query.m_maskAny = cmDefaultObject;
	RaysAddSegment(query, from, to);
	CollideWorld(query);
	for (size_t i = 0; i < query.m_hits.size(); ++i) {
		GameObject* object = RaysHitObject(query.m_hits[i]);
		if (!object || !(object->m_enumFlags & efVisible))
			continue;
		// Shadow-only geometry is not seen, unless it is a contour's inside.
		if ((object->m_gameFlags & gofSolidShadow) && !(object->m_gameFlags & gofContourInner))
			continue;
		PushCObject(L, object);
		LuaPushPoint(L, RaysHitPoint(query, query.m_hits[i]));
		LuaPushPoint(L, RaysHitNormal(query, int(i)));
		return 3;
	}
	return 0;
}

int l_C_GetActionCameraTargetPos(lua_State* L)
{
	SpotArg spot;
	// A spot that cannot be read, or is not valid, is treated as no spot at all and raises no
	// error.
	const bool hasSpot = !lua_isnoneornil(L, 2) && !LuaReadValue(L, 2, spot) && spot.valid;
	if (const MOR::Point* target = LuaToPoint(L, 1)) {
		if (target->IsValidZ()) {
			// A point that already has a z is returned as the same value; the spot and object
			// arguments have no effect on it.
			lua_pushvalue(L, 1);
			return 1;
		}
		// The caller's point is left as it is: the aim comes back as a new one.
		MOR::Point aim = *target;
		GameObject* object = hasSpot ? RaysLiveObjectAt(L, 3) : nullptr;
		MOR::Point spotPos;
		// The spot supplies the height only, while x and y stay the caller's. If there is no
		// object or spot to use, the walkable surface decides.
		if (object && GetObjSpotPos(object, spot.spotId, spotPos))
			aim.z = spotPos.z;
		else
			aim.z = GetWalkableSurfaceZ(aim);
		LuaPushPoint(L, aim);
		return 1;
	}
	GameObject* object = RaysLiveObjectAt(L, 1);
	if (!object)
		return 0;
	MOR::Point aim;
	if (!hasSpot) {
		aim = object->GetPos();
		// An object standing on the terrain yields a point without z, so its stored height is not
		// passed on.
		if ((object->m_gameFlags & gofOnTerrain) && object->IsOnMap())
			aim.z = MOR::nInvalidZ;
	} else if (!GetObjSpotPos(object, spot.spotId, aim)) {
		// Unlike the point form there is no fallback here: a requested spot that the object lacks
		// returns nothing.
		return 0;
	}
	LuaPushPoint(L, aim);
	return 1;
}

int l_GetConeBBox(lua_State* L)
{
	MOR::Point pos;
	int32_t range = 0, spread = 0, yaw = 0, pitch = 0;
	const char* error = lua_gettop(L) != 5 ? ErrInvalidArgCount : LuaReadValue(L, 1, pos);
	// Listed in argument order, as entry i is read from stack index i + 2.
	int32_t* numbers[] = {&range, &spread, &yaw, &pitch};
	for (int i = 0; i < 4 && !error; ++i)
		error = LuaReadArg(L, i + 2, *numbers[i]);
	if (error) {
		LuaReportArgError(L, "VEX::l_GetConeBBox", error, 1);
		return 0;
	}
	MOR::Box box = CalcConeBBox(range, spread, yaw, pitch);
	box.min.x += pos.x, box.max.x += pos.x;
	box.min.y += pos.y, box.max.y += pos.y;
	// The cone's box is relative to its apex. Its z moves only when both sides have one, since
	// adding to the no-z marker would turn it into an ordinary number.
	if (box.HasZ() && pos.IsValidZ())
		box.min.z += pos.z, box.max.z += pos.z;
	LuaPushBox(L, box);
	return 1;
}

} // namespace VEX
