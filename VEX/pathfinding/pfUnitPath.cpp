/*
 * Turns a script's path request into a path held in the unit's path component, or into a code
 * telling why there is none. RequestPath drives it: it reads the destinations, takes in a finished
 * queued search, answers at once when the unit has arrived, keeps the held path when the same
 * request returns, and otherwise lays a straight line, queues a search or runs one on the spot.
 * Paths are stored end first, so the front of m_path is the destination end. A point without z
 * means the ground, and positions on terrain are brought to that form before they are compared or
 * searched.
 */
#include "VEX/pathfinding/pfUnitPath.h"

#include <algorithm>
#include <cstdlib>

#include "MOR/math/crPoly2D.h"
#include "MOR/math/crTrig.h"
#include "MOR/memory/crFatVector.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"

extern "C" {
#include <lua.h>
}

namespace VEX {

using MOR::InvalidPoint;
using MOR::nInvalidZ;
using MOR::Point;

// --- Shared measures and log lines --------------------------------------------------------

uint64_t PathDist2(const Point& a, const Point& b)
{
	// Works on copies, since the missing z is filled in for the measure only. When neither point
	// has a z the last line falls back to the plain 2D value.
	Point p = a, q = b;
	if (p.IsValidZ() != q.IsValidZ()) {
		Point& missing = p.IsValidZ() ? q : p;
		missing.z = GetWalkableSurfaceZ(missing);
	}
	const uint64_t d2 = Dist2D2(p, q);
	return p.IsValidZ() && q.IsValidZ() ? SaturatingSum(d2, SquareOfDiff(p.z, q.z)) : d2;
}

bool PathSyncLogged(GameObject* unit)
{
	const uint64_t flags = unit->m_gameFlags;
	return NetEnableUpdateHash.m_value && (flags & gofSyncObject);
}

void AddPathPoints(NetHashLogLine& line, const std::vector<Point>& points)
{
	line.Fold(uint32_t(points.size()) ^ 0x10000000u);
	line.PrintReserved(8, ", [[VEC");
	for (const Point& p : points)
		line.AddPoint(p);
	line.PrintReserved(2, "]]");
}

namespace {

// The position at time now, without z for a unit on terrain, so that it maps to the ground voxel
// and compares equal to ground destinations, which carry no z either.
Point UnitPosition(GameObject* unit, int32_t now)
{
	Point pos = unit->GetVisualPos(now);
	const uint64_t flags = unit->m_gameFlags;
	if ((flags & gofOnTerrain) && pos.IsValid())
		pos.z = nInvalidZ;
	return pos;
}

// Slabs are 1200 wide, so 600, 1800 and 3000 are centres while 0 and 1200 are not. Negative values
// are ruled out first.
bool IsSlabCentre(int32_t v) { return v >= 0 && v % 1200 == 600; }

// Passable for the class at its own level, or a tunnel of the class starts there.
bool CanStartAt(const PathContext& context, const PassVoxel& v)
{
	return context.IsPassableVoxel(v) || context.HasTunnelAt(v);
}

// Null without a realm or when its pathfinder is of another kind; RequestPath then runs no search
// and reports the request as failed.
AStarPathfinder* RealmPathfinder()
{
	return g_Realm ? dynamic_cast<AStarPathfinder*>(g_Realm->m_pathfinder.get()) : nullptr;
}

// A level of the class near z (ground first) where a unit may stand at the
// spot; nInvalidZ when none lies within the tolerance.
int32_t PassableZNear(const PathContext& context, const Point& p, int32_t tolerance)
{
	PassVoxel v;
	WorldToPassVoxel(v, {p.x, p.y, nInvalidZ});
	const int32_t ground = GetWalkableSurfaceZ({p.x, p.y, nInvalidZ});
	// v still holds the ground voxel here, so this test has to come before the loop below
	// overwrites its level.
	if (std::abs(int64_t(ground) - p.z) <= tolerance && context.IsPassableVoxel(v))
		return ground;
	// A pass level spans 700 units of height. For z 1500 and tolerance 100 the bounds are 1400 /
	// 700 = 2 and 1600 / 700 = 2, so only level 2 is tried and the answer is 1400. The lowest
	// passable level wins. The 64-bit sums cannot overflow near the ends of the coordinate range.
	const int64_t low = std::max<int64_t>(0, (int64_t(p.z) - tolerance) / 700);
	const int64_t high = std::min<int64_t>(Terrain::kPassLevels - 1, (int64_t(p.z) + tolerance) / 700);
	for (int64_t level = low; level <= high; ++level) {
		v.level = int16_t(level);
		if (context.IsPassableVoxel(v))
			return int32_t(level * 700);
	}
	return nInvalidZ;
}

} // namespace

bool PlaceSpots(GameObject* unit, GameObject* object, int32_t spotType, int32_t zLow, int32_t zHigh,
				std::vector<Point>& out)
{
	const ComponentPath* path = unit->GetComponentPath();
	// Without a path component there is no class to test levels for; the context stays null and
	// the window with zHigh < zLow then accepts no spot.
	const PathContext* context = path ? GetPathContext(int32_t(path->m_flags & pfClassMask)) : nullptr;
	const int32_t tolerance = int32_t(PathMaxZTolerance.m_value);
	const int32_t now = object->GetObjectTime();
	const Entity* entity = object->GetEntity();
	const int32_t state = int32_t(object->GetState());
	int32_t first = 0, end = 0;
	if (entity && spotType >= 0)
		entity->FindSpotRange(state, spotType, first, end);
	// Covers an object without an entity, a negative spot type and a state that has no such spot,
	// since the range stays empty in all three cases.
	if (first >= end)
		return false;
	int32_t duration = 0;
	const int32_t phase = object->GetAnimPhase(0, now, duration);
	for (int32_t spot = first; spot < end; ++spot) {
		GameObject::SpotLoc loc;
		if (!object->GetSpotLoc(state, phase, spot, loc, now, true, false))
			continue;
		Point p = loc.pos;
		if (zHigh < zLow) {
			// The height comes from the object and not from the spot, whose own z is discarded in
			// this mode. An object without a z yields no spot here.
			p.z = object->GetVisualPos(now).z;
			p.z = context && p.IsValidZ() ? PassableZNear(*context, p, tolerance) : nInvalidZ;
			if (!p.IsValidZ())
				continue;
		} else if (zLow == zHigh) {
			if (!p.IsValidZ() || std::abs(int64_t(p.z) - GetWalkableSurfaceZ({p.x, p.y, nInvalidZ})) > tolerance)
				continue;
		} else if (!p.IsValidZ() || p.z < zLow || p.z > zHigh)
			continue;
		out.push_back(p);
	}
	// True even when the window refused every spot: the object does have the type, so
	// ReadSpotDestinations must not fall back to the object's own position.
	return true;
}

namespace {

// The spots of the type of each target object, with their z settled by the
// window; an object without such a spot stands for itself.
const char* ReadSpotDestinations(lua_State* L, GameObject* unit, PathDestinations& out)
{
	std::vector<GameObject*> targets;
	GameObject* single = nullptr;
	// LuaReadArg answers non-zero on an error, so the negation reads as success; the second test
	// rules out a null object.
	if (!LuaReadArg(L, 2, single) && single) {
		targets.push_back(single);
		// Only a single object becomes the target. It lets RequestPath keep a path while the
		// object moves a little; a list leaves target null, and its path is kept only for
		// identical points.
		out.target = single;
	} else if (lua_type(L, 2) == LUA_TTABLE) {
		for (lua_Integer i = 1;; ++i) {
			lua_rawgeti(L, 2, i);
			GameObject* object = nullptr;
			const bool ok = !LuaReadArg(L, -1, object) && object && object->IsAlive();
			lua_pop(L, 1);
			// The list ends at its first entry that is no living object, be it the nil behind the
			// last one or a dead object in the middle; entries after it are not read.
			if (!ok)
				break;
			targets.push_back(object);
		}
	} else
		return "the target is no object";
	int32_t spotType = -1;
	if (const char* name = lua_tostring(L, 3))
		spotType = SpotTypeFromName(MOR::StrID(name));
	// An equal pair, such as the two zeros set here, selects the ground test of PlaceSpots.
	int32_t zLow = 0, zHigh = 0;
	LuaReadArg(L, 4, zLow);
	LuaReadArg(L, 5, zHigh);
	LuaReadArg(L, 6, out.maxRange);
	LuaReadArg(L, 7, out.minRange);
	bool rangeDest = false;
	if (!LuaReadArg(L, 8, rangeDest) && rangeDest)
		out.flags |= pfRangeDest;
	for (GameObject* object : targets)
		if (!PlaceSpots(unit, object, spotType, zLow, zHigh, out.points)) {
			const Point pos = object->GetVisualPos(object->GetObjectTime());
			if (pos.IsValid())
				out.points.push_back(pos);
		}
	// Empty when each object had spots but none passed the window, or when the objects without
	// spots had no valid position.
	return out.points.empty() ? "no destination" : nullptr;
}

} // namespace

// --- Finishing ----------------------------------------------------------------------------

int32_t FinishPath(int32_t result, GameObject* unit, ComponentPath* path, const Point& pos, bool keep)
{
	if (result >= 0 || result == pfTunnel)
		return result;
	unit->SetEnumFlags(efResting);
	unit->SetPos(pos, unit->GetObjectTime(), 0);
	if (const ComponentCurvature* curvature = unit->GetComponentCurvature(); curvature && curvature->m_enabled)
		unit->SetCurvature(false);
	unit->SetAnimSpeed(0, 1000, 0);
	const int32_t channel = int32_t(PathTurnAnimChnl.m_value);
	// Channel 0 carries the base animation and must not be cleared, hence the test above for a
	// channel other than 0. Its weight goes back to 100 before the turn animation is removed, and
	// the turn channel's own weight and speed are then restored for its next use.
	if (channel != 0 && unit->GetAnim(channel) != -1) {
		unit->SetAnimWeight(0, 100, 0, 0);
		unit->ClearAnim(channel);
		unit->SetAnimWeight(channel, 100, 0, 0);
		unit->SetAnimSpeed(channel, 1000, 0);
	}
	// The reset comes before the two updates below, so that they work on the component as it is
	// left.
	if (!keep)
		path->Reset();
	ComponentPath::UpdatePathWatch(unit, path, keep);
	ComponentPath::UpdateDestlock(unit, path);
	return result;
}

// --- Destinations -------------------------------------------------------------------------

const char* ReadPathDestinations(lua_State* L, GameObject* unit, PathDestinations& out)
{
	out = {};
	if (lua_type(L, 3) == LUA_TSTRING) {
		// "sl" asks for a straight path and goes on to the ordinary forms of argument 2; any other
		// string names a spot type. As argument 3 is then no number, a straight request keeps both
		// ranges at 0.
		if (std::string_view(lua_tostring(L, 3)) != "sl")
			return ReadSpotDestinations(L, unit, out);
		out.flags |= pfStraightPath;
	}
	GameObject* object = nullptr;
	if (!LuaReadArg(L, 2, object) && object) {
		Point pos = object->GetPos();
		if (!pos.IsValid())
			return "the target is off the map";
		const uint64_t flags = object->m_gameFlags;
		// The same rule as in UnitPosition, so a unit and a target standing on terrain at one spot
		// compare equal.
		if (flags & gofOnTerrain)
			pos.z = nInvalidZ;
		out.points.push_back(pos);
		out.target = object;
	} else if (lua_type(L, 2) == LUA_TTABLE) {
		MOR::fat_vector<Point, 64> points;
		if (LuaReadValue(L, 2, points) || points.empty())
			return "no destination";
		out.points.assign(points.begin(), points.end());
	} else {
		Point p;
		if (LuaReadArg(L, 2, p) || !p.IsValid())
			return "the destination is no valid point";
		out.points.push_back(p);
	}
	if (lua_type(L, 3) == LUA_TNUMBER) {
		LuaReadArg(L, 3, out.maxRange);
		LuaReadArg(L, 4, out.minRange);
		bool rangeDest = false;
		if (!LuaReadArg(L, 5, rangeDest) && rangeDest)
			out.flags |= pfRangeDest;
	}
	if (out.maxRange < out.minRange)
		return "the maximal range is below the minimal one";
	return nullptr;
}

// --- Range trimming -----------------------------------------------------------------------

bool ComponentPath::TrimToRange(ComponentPath* path, const Point& pos, int32_t maxRange, int32_t minRange)
{
	// Shortens a path that leads to the destination itself so that it ends between the two ranges,
	// dropping points from the front. False means no fitting end was found and the caller has to
	// search with the ranges; the path may already be shortened by then.
	std::vector<Point>& points = path->m_path;
	if (points.size() < 2 || path->m_dests.empty())
		return true;
	// With several destinations the ranges are measured from the one nearest to the path's end.
	const Point end = points.front();
	Point dest = path->m_dests.front();
	for (const Point& d : path->m_dests)
		if (PathDist2(end, d) < PathDist2(end, dest))
			dest = d;
	const uint64_t max2 = uint64_t(int64_t(maxRange) * maxRange), min2 = uint64_t(int64_t(minRange) * minRange);
	auto outsideMin = [&](const Point& p) { return PathDist2(p, dest) > min2; };
	auto outsideMax = [&](const Point& p) { return PathDist2(p, dest) > max2; };
	// The path ends no nearer than the maximal range, so there is nothing to cut off.
	if (PathDist2(end, dest) >= max2)
		return true;
	// From the end towards the unit: the first point whose successor leaves
	// the minimal range.
	size_t newEnd = 0;
	for (size_t i = 0; i + 1 < points.size(); ++i) {
		const Point& next = points[i + 1];
		// An invalid point stops the walk, so the end is never moved beyond it.
		if (!next.IsValid())
			break;
		if (!outsideMin(next))
			continue;
		if (outsideMax(next))
			newEnd = i;
		else {
			// Goes on to the last consecutive point still within the maximal range. With the
			// destination at 0, points at 0, 1000, 3000 and 6000, and ranges 500 to 4000, the walk
			// leaves the minimum at 1000, continues to 3000 and makes that the new end.
			size_t k = i + 1;
			while (k + 1 < points.size() && points[k + 1].IsValid() && !outsideMax(points[k + 1]))
				++k;
			newEnd = k;
		}
		break;
	}
	points.erase(points.begin(), points.begin() + ptrdiff_t(newEnd));
	if (outsideMin(points.front()))
		return true;
	// Where an invalid point follows the end, the unit's position serves as the other end of the
	// segment to cut.
	const Point next = points.size() > 1 && points[1].IsValid() ? points[1] : pos;
	// From here on the end is too near and a new one must be cut out of this segment, which works
	// only if it crosses the whole ring between the ranges.
	if (!outsideMax(next))
		return false;
	const int32_t segment = RoundedLength(PathDist2(points.front(), next));
	const int32_t toDest = RoundedLength(PathDist2(points.front(), dest));
	// Aims at the middle of the segment, held within the ranges. Points at 0 and 1000 with ranges
	// 600 to 800 give 1000 / 2 + 0 = 500, raised to 600, so the path ends 600 from the
	// destination.
	const int32_t radius = std::clamp(segment / 2 + toDest, minRange, maxRange);
	Point hits[2];
	if (!MOR::IntersectSegmentCircle2D(points.front(), next, dest, radius, hits[0], hits[1]))
		return false;
	const int32_t x0 = std::min(points.front().x, next.x), x1 = std::max(points.front().x, next.x);
	const int32_t y0 = std::min(points.front().y, next.y), y1 = std::max(points.front().y, next.y);
	int inside = 0;
	Point chosen;
	for (const Point& h : hits)
		if (h.x >= x0 && h.x <= x1 && h.y >= y0 && h.y <= y1)
			++inside, chosen = h;
	// The hits lie on the line and may fall outside the segment, hence the box test. None or two
	// inside leave no clear end.
	if (inside != 1)
		return false;
	// The end keeps its z only when both ends of the segment have one; otherwise the new point
	// counts as on the ground.
	chosen.z = points.front().IsValidZ() && next.IsValidZ() ? points.front().z : nInvalidZ;
	points.front() = chosen;
	return true;
}

// --- The request --------------------------------------------------------------------------

int32_t RequestPath(lua_State* L, GameObject*& unit, ComponentPath*& path, Point& pos, bool& startImpassable,
					bool& searched, const char** refused)
{
	// The outputs are set before the first return, so the caller finds them defined whatever the
	// answer. While a search is pending, pos stays the invalid point.
	unit = nullptr, path = nullptr, pos = InvalidPoint;
	startImpassable = searched = false;
	if (refused)
		*refused = nullptr;
	if (LuaReadArg(L, 1, unit) || !unit) {
		unit = nullptr;
		return pfFailed;
	}
	path = unit->GetComponentPath();
	if (!path)
		return pfFailed;
	const PathContext* context = GetPathContext(int32_t(path->m_flags & pfClassMask));
	if (!context)
		return pfFailed;
	// The component is left alone until the queued search is done; the script is told to ask again
	// after the wait.
	if (path->IsSearchPending())
		return context->task_sleep;

	const int32_t now = unit->GetObjectTime();
	pos = UnitPosition(unit, now);
	if (!pos.IsValid())
		return pfInvalidPos;
	PathDestinations request;
	if (const char* why = ReadPathDestinations(L, unit, request)) {
		if (refused)
			*refused = why;
		return pfFailed;
	}
	std::vector<Point>& dests = request.points;
	const bool straight = request.flags & pfStraightPath;

	// A finished queued search is adopted by the next request.
	if (const uint32_t result = path->LoadResult(); result & pfrDone) {
		// With pfKeepInvalid set, a path found by the queue is not taken as held.
		if ((result & pfrFound) && !(path->m_flags & pfKeepInvalid))
			path->m_flags |= pfHasPath;
		// Only the queue bits go, so the result is adopted once. The others remain for the reuse
		// test and for the final status.
		path->StoreResult(result & ~(pfrQueued | pfrDone));
		ComponentPath::UpdatePathWatch(unit, path, false);
		ComponentPath::UpdateDestlock(unit, path);
	}
	if (!straight) {
		const Terrain* terrain = GetTerrain();
		if (!terrain || pos.x < 0 || pos.y < 0 || pos.x >= terrain->m_worldWidth || pos.y >= terrain->m_worldHeight)
			return pfInvalidPos;
	}
	// Answered only after a finished search was adopted, so its done bit does not linger through
	// an interruption.
	if (path->m_flags & pfInterrupt)
		return pfInterrupted;
	const bool rangeMode = (request.flags & pfRangeDest) && request.maxRange >= 1;
	const int32_t maxRange = request.maxRange, minRange = request.minRange;

	if (!straight) {
		PassVoxel v;
		WorldToPassVoxel(v, pos);
		startImpassable = !CanStartAt(*context, v);
	}
	if (!startImpassable) {
		// With both ranges 0 only the exact point counts as arrival. Otherwise both limits are
		// inclusive: for 300 to 1000 a distance of 1000 is there and 299 is not. The products are
		// taken in 64 bits since squares of large ranges overflow 32.
		const bool ranged = maxRange != 0 || minRange != 0;
		const uint64_t max2 = uint64_t(int64_t(maxRange) * maxRange), min2 = uint64_t(int64_t(minRange) * minRange);
		bool there = false;
		for (const Point& d : dests) {
			if (ranged) {
				const uint64_t d2 = PathDist2(pos, d);
				there = Dist2D2(pos, d) <= max2 && d2 >= min2 && d2 <= max2;
			} else
				there = pos == d;
			if (there)
				break;
		}
		if (there) {
			if (straight)
				return FinishPath(pfFinished, unit, path, pos, true);
			// In range mode merely being within range does not end the movement: the unit must
			// have walked its held path down to the last point.
			const bool counts = !rangeMode || ((path->m_flags & pfHasPath) && path->m_path.size() == 1);
			const bool aligned = !(path->m_flags & pfmVoxelAligned) || (IsSlabCentre(pos.x) && IsSlabCentre(pos.y));
			const bool locked = !(path->m_flags & (pfmDestlock | pfmDestlockSmart)) ||
								CanPlaceDestlock(pos, path->m_destlockRadius, unit, nullptr, true);
			// If one of the three fails, the request goes on below like that of a unit still on
			// its way.
			if (counts && aligned && locked)
				return FinishPath(pfFinished, unit, path, pos, true);
		}
	}

	// A destination on a level where the class cannot stand but which stands
	// on the walkable ground may end on the ground.
	for (Point& d : dests) {
		// Done before the reuse test, because m_dests was stored from points treated the same way
		// and the two are compared.
		if (!d.IsValidZ())
			continue;
		PassVoxel own, ground;
		WorldToPassVoxel(own, d);
		WorldToPassVoxel(ground, {d.x, d.y, nInvalidZ});
		if (!CanStartAt(*context, own) && CanStartAt(*context, ground) && d.z == GetWalkableSurfaceZ({d.x, d.y, nInvalidZ}))
			d.z = nInvalidZ;
	}

	// The held path stays while the same request comes again.
	const uint32_t requestBits = (straight ? pfStraightPath : 0) | (rangeMode ? pfRangeDest : 0);
	const uint32_t result = path->LoadResult();
	// The m_start test covers a request that found no path: while the unit stands where it asked,
	// the old failure is repeated without a new search. A partial or destlocked result with fewer
	// than two points is not worth holding and is searched again.
	bool reuse = ((path->m_flags & pfHasPath) || path->m_start == pos) &&
				 (path->m_flags & (pfStraightPath | pfRangeDest)) == requestBits &&
				 path->m_dests.size() == dests.size() && path->m_maxRange == maxRange &&
				 path->m_minRange == minRange && (!path->m_destlock || path->m_destlock->IsOnMap()) &&
				 !((result & (pfrPartial | pfrDestLocked)) && path->m_path.size() < 2);
	if (reuse) {
		if (request.target) {
			// A moving target keeps the path while the distance left is at least five times its
			// shift. With 10000 to go, a shift of 1500 keeps it (7500) and one of 2500 forces a
			// new path (12500).
			const int64_t ahead = std::max<int64_t>(0, int64_t(RoundedLength(PathDist2(pos, dests[0]))) - maxRange);
			reuse = ahead >= 5 * int64_t(RoundedLength(PathDist2(path->m_dests[0], dests[0])));
		} else
			reuse = path->m_dests == dests;
	}
	bool newPath = !reuse;
	// A smart destlock is settled late, once the unit is within about 8165 units of the path's end
	// (the root of 66666666). If the place is taken by then, a new path is sought.
	if (reuse && (path->m_flags & (pfmDestlockSmart | pfHasPath | pfStraightPath)) == (pfmDestlockSmart | pfHasPath) &&
		!path->m_destlock && !path->m_path.empty() && PathDist2(pos, path->m_path.front()) < 66666666) {
		if (CanPlaceDestlock(path->m_path.front(), path->m_destlockRadius, unit, nullptr, false))
			ComponentPath::UpdateDestlock(unit, path);
		else {
			if (PathSyncLogged(unit)) {
				NetHashLogLine line;
				line.AddString("DestlockFail");
				line.AddObject(unit);
				line.AddPoint(path->m_path.front());
				line.Commit();
			}
			newPath = true;
		}
	}

	if (newPath) {
		path->Reset();
		// Halts a unit in mid-move at its present position, so that it stands where the new path
		// begins.
		unit->SetPos(pos, now, 0);
		// The request is stored before its outcome is known, so that a failed one is recognised
		// when it comes again. m_start stays pos even if the search starts from a passable point
		// nearby.
		path->m_start = pos;
		path->m_dests = dests;
		path->m_maxRange = maxRange, path->m_minRange = minRange;
		ComponentPath::UpdatePathWatch(unit, path, false);
		ComponentPath::UpdateDestlock(unit, path);

		Point start = pos;
		if (startImpassable) {
			if (!(path->m_flags & pfmImpassableSource))
				return FinishPath(pfImpassable, unit, path, pos, true);
			start = FindNearestPassable(context, pos, int32_t(PathMaxImpassableSourceDist.m_value), path->m_flags, 0,
										unit);
			if (!start.IsValid())
				return FinishPath(pfImpassable, unit, path, pos, true);
		}
		if (straight) {
			// Both ends have to agree on having a z, so the start drops its own for a ground
			// destination.
			if (!dests[0].IsValidZ())
				start.z = nInvalidZ;
			path->m_path = {dests[0], start};
			path->m_flags |= pfHasPath | pfDirty | pfStraightPath;
			ComponentPath::Unwatch(unit, path);
			ComponentPath::UpdateDestlock(unit, path);
		} else {
			if (rangeMode)
				path->m_flags |= pfRangeDest;
			if (PathSyncLogged(unit)) {
				NetHashLogLine line;
				line.AddString("FindPath");
				line.AddObject(unit);
				line.AddPoint(start);
				line.AddSigned(minRange);
				line.AddSigned(maxRange);
				line.AddPoint(path->m_restrictCentre);
				line.AddSigned(path->m_restrictRadius);
				line.AddSigned(int32_t(path->m_flags));
				line.AddSigned(path->m_destlockRadius);
				line.AddObject(path->m_destlock);
				AddPathPoints(line, path->m_dests);
				line.Commit();
			}
			if (context->task_sleep != 0) {
				// The outcome comes with a later request: the script calls again after task_sleep
				// ms, is put off while the search is pending, and then adopts the result near the
				// top of this function. searched stays false.
				PathTask::Instance().Enqueue(unit, {start, path->m_dests, path->m_flags, path->m_restrictCentre,
													path->m_restrictRadius, maxRange, minRange});
				return context->task_sleep;
			}
			// The search below runs in this call on the realm's pathfinder, so the path task has
			// to be idle first.
			PathTask::StopAndWait();
			uint32_t found = 0;
			if (AStarPathfinder* pathfinder = RealmPathfinder()) {
				auto search = [&](int32_t max, int32_t min) {
					return pathfinder->FindPath(start, path->m_dests, context, path->m_flags, path->m_restrictCentre,
												path->m_restrictRadius, max, min, unit, path->m_path, false);
				};
				// In range mode the first search ignores the ranges and leads to the destination
				// itself, and TrimToRange then cuts the path. The ranges are searched for directly
				// only if the destination was locked or the cut failed; a plain failure is not
				// tried twice.
				found = search(rangeMode ? 0 : maxRange, rangeMode ? 0 : minRange);
				if (rangeMode && ((found & pfrDestLocked) ||
								  ((found & pfrFound) && !ComponentPath::TrimToRange(path, pos, maxRange, minRange))))
					found = search(maxRange, minRange);
			}
			path->StoreResult(path->LoadResult() | found);
			if (found & pfrFound)
				path->m_flags |= pfHasPath;
			searched = true;
			ComponentPath::UpdatePathWatch(unit, path, false);
			ComponentPath::UpdateDestlock(unit, path);
			if ((path->m_flags & pfHasPath) && PathSyncLogged(unit)) {
				NetHashLogLine line;
				line.AddString("FindPath result");
				line.AddObject(unit);
				line.AddSigned(int32_t(path->LoadResult()));
				AddPathPoints(line, path->m_path);
				line.Commit();
			}
		}
	}

	// Read afresh, so a new result and a held one are answered alike. A held path outranks the
	// failure bits, even if it is partial.
	const uint32_t bits = path->LoadResult();
	int32_t status = pfFailed;
	if (path->m_flags & pfHasPath)
		status = 0;
	else if (bits & pfrStranded)
		status = pfStranded;
	else if (bits & pfrDestLocked)
		status = pfDestLocked;
	if (bits & pfrDebugCallback) {
		// Cleared before the call, so that a request made inside the callback does not report the
		// same result again.
		path->StoreResult(bits & ~pfrDebugCallback);
		const int top = lua_gettop(L);
		PushObjectTable(L, unit);
		if (lua_type(L, -1) == LUA_TTABLE) {
			lua_getfield(L, -1, "FindPathDebugCallback");
			if (lua_isfunction(L, -1)) {
				lua_pushvalue(L, -2);
				lua_pushinteger(L, status);
				for (int i = 2; i <= top; ++i)
					lua_pushvalue(L, i);
				// The arguments are the unit's table, the status and the request's arguments from
				// 2 on: 1 + 1 + (top - 1) = top + 1. An error in the callback is dropped and does
				// not change the answer.
				if (lua_pcall(L, top + 1, 0, 0) != LUA_OK)
					lua_pop(L, 1);
			}
		}
		lua_settop(L, top);
	}
	// A failure stops the unit but keeps the component's request, which the reuse test needs next
	// time; status 0 passes through untouched.
	return FinishPath(status, unit, path, pos, true);
}

} // namespace VEX
