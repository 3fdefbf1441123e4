// The unit functions of the table "pf": requests and steps along paths, the
// path itself, and the path constants of "const". The movement parameters
// and the tunnels have files of their own (luaPFExecMove.cpp,
// luaPFExecTunnels.cpp); this module stores them all.
#include "VEX/pathfinding/luaPFExec.h"

#include <algorithm>

#include "MOR/core/appRegistry.h"
#include "MOR/core/crHash.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/luaPFTable.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {
// The movement step compares corner cosines against these.
int32_t TurnCosine(const LuaVar* var) { return MOR::Sin(int32_t(static_cast<const LuaInt*>(var)->m_value) + 5400); }
// The callbacks keep the cached cosines in step when a script changes an angle. TurnCosine adds
// 5400, a quarter turn, because sin(a + 90 degrees) = cos(a). The cosine falls as the angle grows,
// so the minimum angle has the larger one.
void OnTurnMinAngleChanged(LuaVar* var) { g_PathTurnMinCos = TurnCosine(var); }
void OnTurnMaxAngleChanged(LuaVar* var) { g_PathTurnMaxCos = TurnCosine(var); }
} // namespace

LuaInt PathMaxZTolerance("const.PathMaxZTolerance", 500);
// How far GetPosPath, HasPosPath and PosPathLen may move an impassable start.
LuaInt PathMaxImpassableSourceDist("const.PathMaxImpassableSourceDist", 10000);
// Angles are in minutes of arc: 300 is 5 degrees and 7200 below is 120 degrees.
LuaInt PathTurnMinAngle("const.PathTurnMinAngle", 300, OnTurnMinAngleChanged);
LuaInt PathTurnMaxAngle("const.PathTurnMaxAngle", 7200, OnTurnMaxAngleChanged);
LuaInt PathTurnMinTime("const.PathTurnMinTime", 300);
LuaInt PathTurnMinTimeLarge("const.PathTurnMinTimeLarge", 600);
LuaInt PathTurnRadius("const.PathTurnRadius", 1000);
LuaInt PathTurnRadiusLarge("const.PathTurnRadiusLarge", 3000);
LuaInt PathTurnAnimRadius("const.PathTurnAnimRadius", 500);
LuaInt PathTurnAnimRadiusLarge("const.PathTurnAnimRadiusLarge", 1500);
LuaInt PathTurnAnimChnl("const.PathTurnAnimChnl", 0);
LuaInt PathTurnAnimBlendTime("const.PathTurnAnimBlendTime", 500);
// The largest radius of a unit or a destination lock: searches for nearby
// units widen by it.
LuaInt PathMaxUnitRadius("const.PathMaxUnitRadius", 1000);

// Starting values for the defaults 300 and 7200 above. The callbacks replace them on a change, so
// a new default has to be entered here as well.
int32_t g_PathTurnMinCos = MOR::Sin(300 + 5400);
int32_t g_PathTurnMaxCos = MOR::Sin(7200 + 5400);

// --- What the functions share ---------------------------------------------------------------

void PathCall::Report(const char* text) const { LuaReportArgError(L, context, text, 1); }

// Pushes the answer chosen for this function's failures and returns the number of values pushed,
// without reporting anything. It is for callers whose error has been reported already; Fail does
// both.
int PathCall::Failed() const
{
	switch (onError) {
	case PathOnError::Nothing:
		return 0;
	case PathOnError::Nil:
		lua_pushnil(L);
		return 1;
	case PathOnError::False:
		lua_pushboolean(L, 0);
		return 1;
	case PathOnError::Zero:
		lua_pushinteger(L, 0);
		return 1;
	case PathOnError::EmptyString:
		lua_pushliteral(L, "");
		return 1;
	case PathOnError::Failed:
		lua_pushinteger(L, pfFailed);
		return 1;
	}
	return 0;
}

int PathCall::Fail(const char* text) const
{
	Report(text);
	return Failed();
}

// Trailing nils are dropped, but not below the minimum: with a minimum of 1, f(unit, nil, nil)
// counts as one argument. The Lua stack itself stays as it was; callers compare count to see which
// optional arguments were given, and a nil before a later value still counts.
bool PathCall::Count(int minimum, int maximum)
{
	count = lua_gettop(L);
	while (count > minimum && lua_isnil(L, count))
		--count;
	if (count < minimum || count > maximum) {
		Report(ErrInvalidArgCount);
		return false;
	}
	return true;
}

// Has to succeed before unit or path is used. On false the callers return Failed() alone, because
// the reason is reported on the way.
bool PathCall::Begin(int minimum, int maximum, const char* missingPath)
{
	if (!Count(minimum, maximum) || !Read(1, unit))
		return false;
	path = unit->GetComponentPath();
	if (!path) {
		Report(missingPath);
		return false;
	}
	return true;
}

Point PathUnitPosition(GameObject* unit)
{
	Point pos = unit->GetVisualPos(unit->GetObjectTime());
	const uint64_t flags = unit->m_gameFlags;
	// A unit standing on the terrain is given as a 2D point, its height being that of the ground.
	// An invalid position is left untouched.
	if ((flags & gofOnTerrain) && pos.IsValid())
		pos.z = nInvalidZ;
	return pos;
}

// Returns how many values were pushed, 3 when split and 1 otherwise. A 2D point pushes its z
// unchanged, so a script sees the invalid-height number.
int PushPathPoint(lua_State* L, const Point& p, bool split)
{
	if (!split) {
		LuaPushPoint(L, p);
		return 1;
	}
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	lua_pushinteger(L, p.z);
	return 3;
}

// Adds to the shared table "pf" rather than replacing it, so several modules can register in turn;
// a repeated name overwrites the earlier function.
void RegisterPathFunctions(lua_State* L, std::span<const luaL_Reg> functions)
{
	LuaGetGlobalTable(L, "pf");
	for (const luaL_Reg& f : functions) {
		lua_pushcfunction(L, f.func);
		lua_setfield(L, -2, f.name);
	}
	lua_pop(L, 1);
}

namespace {

// A 1-based path index (negative: from the target end) as a 0-based one;
// -1 outside 1 .. count + extra.
int64_t PathIndex(int64_t index, size_t count, size_t extra = 0)
{
	// With 5 points, -1 becomes 5 and ends as index 4, and -5 becomes 1 and ends as 0. An index of
	// 0 or below -5 falls out in the check that follows.
	if (index < 0)
		index += int64_t(count) + 1;
	// With extra = 1 the index just past the end is allowed too, which SetPathPoint uses to
	// append.
	if (index < 1 || index > int64_t(count + extra))
		return -1;
	return index - 1;
}

// The flag decides, not the point list: m_path can hold points without forming a current path, as
// after a refused SetForcedPath.
bool HoldsPath(const ComponentPath* path) { return path->m_flags & pfHasPath; }

// --- Requests and stepping ------------------------------------------------------------------

int l_FindPath(lua_State* L)
{
	PathCall call(L, "VEX::l_FindPath", PathOnError::Failed);
	if (!call.Begin(2, 8))
		return call.Failed();
	GameObject* unit = nullptr;
	ComponentPath* path = nullptr;
	Point pos;
	bool impassable = false, searched = false;
	const char* refused = nullptr;
	// RequestPath gets the Lua state itself and fills in the unit, path, position and the two
	// marks; a refusal comes back as text to be reported here.
	const int32_t answer = RequestPath(L, unit, path, pos, impassable, searched, &refused);
	if (refused)
		call.Report(refused);
	// A finished request returns the single value 0; other outcomes return three values.
	if (answer == pfFinished) {
		lua_pushinteger(L, 0);
		return 1;
	}
	const bool partial = path->LoadResult() & pfrPartial;
	// A search that succeeded with only a partial path is turned into pfFailed, so a 0 stands for
	// a complete one. The second value lets the script tell this from a real failure.
	lua_pushinteger(L, answer == 0 && partial ? pfFailed : answer);
	lua_pushboolean(L, partial);
	lua_pushboolean(L, searched);
	return 3;
}

// Requests a path as FindPath does and then moves along it, returning the step's answer and
// whether a search was made.
int l_Step(lua_State* L)
{
	PathCall call(L, "VEX::l_Step", PathOnError::Failed);
	if (!call.Begin(2, 8))
		return call.Failed();
	GameObject* unit = nullptr;
	ComponentPath* path = nullptr;
	Point pos;
	bool impassable = false, searched = false;
	const char* refused = nullptr;
	int32_t answer = RequestPath(L, unit, path, pos, impassable, searched, &refused);
	if (refused)
		call.Report(refused);
	// A request refused before it read the position (a class that was not
	// read) leaves the unit where it stands rather than off the map.
	if (!pos.IsValid())
		pos = unit->GetPos();
	// Negative answers end the path through FinishPath, which may replace the answer; pfTunnel is
	// excepted and goes to the script as it is. Only 0 leads to an actual step, and positive
	// answers pass through unchanged.
	if (answer < 0 && answer != pfTunnel)
		answer = FinishPath(answer, unit, path, pos, false);
	else if (answer == 0)
		answer = StepPath(unit, path, pos);
	lua_pushinteger(L, answer);
	lua_pushboolean(L, searched);
	return 2;
}

// Ends the unit's current path and returns nothing to the script.
int l_Stop(lua_State* L)
{
	PathCall call(L, "VEX::l_Stop", PathOnError::Nothing);
	if (!call.Begin(1, 1))
		return call.Failed();
	// A pending search has to be over before the path is touched; the functions below that read or
	// change the points wait in the same way.
	call.path->WaitSearch();
	// A resting unit is left alone: nothing is logged or finished for it.
	if (call.unit->m_enumFlags & efResting)
		return 0;
	const Point pos = PathUnitPosition(call.unit);
	// The position is logged before FinishPath runs, so the line shows the state in which the stop
	// was asked for.
	if (PathSyncLogged(call.unit)) {
		NetHashLogLine line;
		line.AddString("pf.Stop");
		line.AddObject(call.unit);
		line.AddPoint(pos);
		line.Commit();
	}
	FinishPath(pfFinished, call.unit, call.path, pos, false);
	return 0;
}

// The destination nearest the unit; false (reported) when there is none.
bool ResolveGotoTarget(PathCall& call, Point& best, int32_t& maxRange)
{
	if (!call.Begin(2, 8))
		return false;
	PathDestinations dests;
	best = MOR::InvalidPoint;
	// A nonzero answer means the destinations could not be read. best then stays invalid and is
	// caught by the check after this block, as is an empty list.
	if (!ReadPathDestinations(call.L, call.unit, dests)) {
		const Point pos = PathUnitPosition(call.unit);
		uint64_t best2 = UINT64_MAX;
		for (const Point& d : dests.points)
			if (const uint64_t d2 = pos.Dist2(d); d2 < best2)
				best2 = d2, best = d;
	}
	if (!best.IsValid()) {
		call.Report("bestDest.IsValid()");
		return false;
	}
	maxRange = dests.maxRange;
	return true;
}

// Returns the nearest destination as a point, followed by the maximum range.
int l_ResolveGotoTarget(lua_State* L)
{
	PathCall call(L, "VEX::l_ResolveGotoTarget", PathOnError::Nothing);
	Point best;
	int32_t maxRange = 0;
	if (!ResolveGotoTarget(call, best, maxRange))
		return call.Failed();
	LuaPushPoint(L, best);
	lua_pushinteger(L, maxRange);
	return 2;
}

// As l_ResolveGotoTarget, but with the point as three numbers, which makes four values with the
// range.
int l_ResolveGotoTargetXYZ(lua_State* L)
{
	PathCall call(L, "VEX::l_ResolveGotoTarget", PathOnError::Nothing);
	Point best;
	int32_t maxRange = 0;
	if (!ResolveGotoTarget(call, best, maxRange))
		return call.Failed();
	PushPathPoint(L, best, true);
	lua_pushinteger(L, maxRange);
	return 4;
}

// --- The path -------------------------------------------------------------------------------

int l_GetPath(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPath", PathOnError::Nothing);
	if (!call.Begin(1, 1))
		return call.Failed();
	call.path->WaitSearch();
	if (!HoldsPath(call.path))
		return 0;
	// Points are returned in stored order, end first: the last entry is the one the unit heads for
	// next, and the invalid markers between tunnel ends are included.
	const std::vector<Point>& points = call.path->m_path;
	lua_createtable(L, int(points.size()), 0);
	for (size_t i = 0; i < points.size(); ++i) {
		LuaPushPoint(L, points[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

// Length from the unit along the path to the point at the index, by default 1, the path's end. The
// second argument asks for 3D lengths.
int l_GetPathLen(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPathLen", PathOnError::Zero);
	bool in3D = false;
	int64_t index = 1;
	if (!call.Begin(1, 3) || (call.count >= 2 && !call.Read(2, in3D)) || (call.count >= 3 && !call.Read(3, index)))
		return call.Failed();
	call.path->WaitSearch();
	const std::vector<Point>& points = call.path->m_path;
	if (!HoldsPath(call.path) || points.empty()) {
		lua_pushinteger(L, 0);
		return 1;
	}
	auto leg = [in3D](const Point& a, const Point& b) {
		uint64_t d2 = Dist2D2(a, b);
		// Height joins in only when both ends have one; a 2D end makes the leg flat, and no
		// terrain height is looked up.
		if (in3D && a.IsValidZ() && b.IsValidZ()) {
			const int64_t dz = int64_t(a.z) - b.z;
			d2 += uint64_t(dz * dz);
		}
		return int64_t(RoundedLength(d2));
	};
	// An index outside the path becomes -1 and is clamped to 0, which measures the whole path.
	// Index 3 of 5 points gives last = 2, so the legs run from the unit to points 4, 3 and 2.
	const int64_t last = std::clamp<int64_t>(PathIndex(index, points.size()), 0, int64_t(points.size()) - 1);
	// The first leg runs from the unit to the back of the list, its next point. With index -1 this
	// is the whole answer, as the loop does not run.
	int64_t length = leg(PathUnitPosition(call.unit), points.back());
	const Point* from = &points.back();
	for (int64_t i = int64_t(points.size()) - 2; i >= last; --i) {
		// from stays at the tunnel's entrance, so the next leg is the straight distance to its
		// exit.
		if (!points[size_t(i)].IsValid())
			continue;
		length += leg(*from, points[size_t(i)]);
		from = &points[size_t(i)];
	}
	lua_pushinteger(L, length);
	return 1;
}

// Hashes the points in stored order; an optional seed replaces the default, so a script can feed
// one hash into the next.
int l_GetPathHash(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPathHash", PathOnError::Nothing);
	int64_t seed = int64_t(MOR::kHashSeed);
	if (!call.Begin(1, 2) || (call.count >= 2 && !call.Read(2, seed)))
		return call.Failed();
	call.path->WaitSearch();
	if (!HoldsPath(call.path))
		return 0;
	const std::vector<Point>& points = call.path->m_path;
	// The hash covers the raw memory of the points, so changing the layout of Point changes its
	// value. Values with the top bit set appear negative in Lua.
	lua_pushinteger(L, lua_Integer(MOR::HashXXH64::Of(points.data(), points.size() * sizeof(Point), uint64_t(seed))));
	return 1;
}

// Tunnel markers count as points, so the number matches the indices GetPathPoint accepts. Without
// a path it is 0.
int l_GetPathPointCount(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPathPointCount", PathOnError::Zero);
	if (!call.Begin(1, 1))
		return call.Failed();
	call.path->WaitSearch();
	lua_pushinteger(L, HoldsPath(call.path) ? lua_Integer(call.path->m_path.size()) : 0);
	return 1;
}

// Index 1 is the path's end and -1 the point the unit heads for next. Outside the path, or without
// one, nothing is returned.
int l_GetPathPoint(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPathPoint", PathOnError::Nothing);
	int64_t index = 0;
	bool split = false;
	if (!call.Begin(2, 3) || !call.Read(2, index) || (call.count >= 3 && !call.Read(3, split)))
		return call.Failed();
	call.path->WaitSearch();
	const std::vector<Point>& points = call.path->m_path;
	const int64_t at = PathIndex(index, points.size());
	if (!HoldsPath(call.path) || at < 0)
		return 0;
	return PushPathPoint(L, points[size_t(at)], split);
}

// Overwrites, appends or deletes one point, depending on the index and on whether a point is
// given. Appending at count + 1 makes the new point the unit's next one, because the path is
// stored end first.
int l_SetPathPoint(lua_State* L)
{
	PathCall call(L, "VEX::l_SetPathPoint", PathOnError::Nothing);
	int64_t index = 0;
	Point p;
	if (!call.Begin(2, 3) || !call.Read(2, index) || (call.count >= 3 && !call.Read(3, p)))
		return call.Failed();
	call.path->WaitSearch();
	if (!HoldsPath(call.path))
		return 0;
	std::vector<Point>& points = call.path->m_path;
	const size_t n = points.size();
	const int64_t at = PathIndex(index, n, 1);
	if (at < 0)
		return 0;
	// No third argument means delete, and a trailing nil counts as none. At the index just past
	// the end there is nothing to delete.
	if (call.count < 3) {
		if (size_t(at) < n)
			points.erase(points.begin() + at);
	} else if (size_t(at) == n)
		points.push_back(p);
	else
		points[size_t(at)] = p;
	// The box is derived from the points and has to be renewed after each change to them.
	call.path->UpdatePathBox();
	return 0;
}

int l_IsPathPartial(lua_State* L)
{
	PathCall call(L, "VEX::l_IsPathPartial", PathOnError::Nil);
	if (!call.Begin(1, 1))
		return call.Failed();
	call.path->WaitSearch();
	// Judges the last search result and does not ask whether the unit still holds a path.
	lua_pushboolean(L, call.path->LoadResult() & pfrPartial);
	return 1;
}

// The first tunnel of the path from the start index towards its end whose
// type meets the mask: the 0-based index of its entrance, -1 for none.
// lookup: the record is wanted (always looked up).
int64_t NextPathTunnel(PathCall& call, bool lookup, TunnelRecord& record)
{
	uint32_t mask = 0xFFFFFFFF;
	int64_t start = -1;
	// -2 marks a failed call and keeps it apart from -1, a path without a matching tunnel; callers
	// must test for it first.
	if (!call.Begin(1, 3) || (call.count >= 2 && !call.Read(2, mask)) || (call.count >= 3 && !call.Read(3, start)))
		return -2;
	call.path->WaitSearch();
	const std::vector<Point>& points = call.path->m_path;
	const int64_t from = PathIndex(start, points.size());
	const TunnelMap* tunnels = GetTunnelMap();
	// A marker needs a neighbour on both sides, hence the range from 1 to size - 2. For end, exit,
	// marker, entrance, next, the search from -1 starts at min(4, 3) = 3, finds the marker at 2
	// and returns 3, which scripts see as 4. A start outside the path gives -1, and the loop does
	// not run.
	for (int64_t i = std::min<int64_t>(from, int64_t(points.size()) - 2); i >= 1; --i) {
		if (points[size_t(i)].IsValid())
			continue;
		const Point& entrance = points[size_t(i) + 1];
		const Point& exit = points[size_t(i) - 1];
		// With the full mask and no record wanted, the marker alone is proof enough and the tunnel
		// map is not needed.
		if (!lookup && mask == 0xFFFFFFFF)
			return i + 1;
		// A marker whose tunnel is not found, or does not meet the mask, is passed over and the
		// search goes on towards the end.
		if (tunnels && tunnels->Find(entrance, exit, mask, 0, record))
			return i + 1;
	}
	return -1;
}

// Returns the 1-based index of the tunnel's entrance, usable with GetPathPoint, or nothing when
// there is none.
int l_GetPathNextTunnelIdx(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPathNextTunnelIdx", PathOnError::Nothing);
	TunnelRecord record;
	const int64_t entrance = NextPathTunnel(call, false, record);
	if (entrance == -2)
		return call.Failed();
	if (entrance < 0)
		return 0;
	lua_pushinteger(L, entrance + 1);
	return 1;
}

// Always looks the tunnel up, since the first value returned is the record's owner; the second is
// the entrance index.
int l_GetPathNextTunnel(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPathNextTunnel", PathOnError::Nothing);
	TunnelRecord record;
	const int64_t entrance = NextPathTunnel(call, true, record);
	if (entrance == -2)
		return call.Failed();
	if (entrance < 0)
		return 0;
	PushCObject(L, record.owner);
	lua_pushinteger(L, entrance + 1);
	return 2;
}

// Returns the list of destinations, the maximum range and the minimum range of the path component,
// even when no path is held.
int l_GetPathDest(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPathDest", PathOnError::Nothing);
	if (!call.Begin(1, 1))
		return call.Failed();
	const std::vector<Point>& dests = call.path->m_dests;
	lua_createtable(L, int(dests.size()), 0);
	for (size_t i = 0; i < dests.size(); ++i) {
		LuaPushPoint(L, dests[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	lua_pushinteger(L, call.path->m_maxRange);
	lua_pushinteger(L, call.path->m_minRange);
	return 3;
}

int l_PathEndsBlocked(lua_State* L)
{
	PathCall call(L, "VEX::l_PathEndsBlocked", PathOnError::False);
	if (!call.Begin(1, 1))
		return call.Failed();
	const ComponentPath* path = call.path;
	const std::vector<Point>& points = path->m_path;
	// Blocked means that no search is running, no path is held and at most two points are left
	// over.
	bool blocked = !path->IsSearchPending() && !HoldsPath(path) && points.size() <= 2;
	// The end must also lie within 500 of the unit in 2D: an offset of (300, 400) is exactly 500
	// and still counts. With no points left, the first test alone decides.
	if (blocked && !points.empty())
		blocked = Dist2D2(points.front(), PathUnitPosition(call.unit)) <= 500 * 500;
	lua_pushboolean(L, blocked);
	return 1;
}

// The optional mask picks the bits to return; without it the whole flag word comes back, the class
// in its low byte included.
int l_GetPathFlags(lua_State* L)
{
	PathCall call(L, "VEX::l_GetPathFlags", PathOnError::False);
	uint32_t mask = 0xFFFFFFFF;
	if (!call.Begin(1, 2) || (call.count >= 2 && !call.Read(2, mask)))
		return call.Failed();
	// Signed, as the flag constants are: pfDebug is the sign bit.
	lua_pushinteger(L, int32_t(call.path->m_flags & mask));
	return 1;
}

// Bits are cleared first and set afterwards, so a bit given in both arguments ends up set. The
// class byte is combined like other bits: setting 1 on class 2 gives class 3, and switching to
// class 1 needs the old byte cleared as well.
int l_ChangePathFlags(lua_State* L)
{
	PathCall call(L, "VEX::l_ChangePathFlags", PathOnError::Nil);
	uint32_t set = 0, clear = 0;
	if (!call.Begin(2, 3) || !call.Read(2, set) || (call.count >= 3 && !call.Read(3, clear)))
		return call.Failed();
	// The low byte is the pathfinding class: a new one must exist, as
	// SetPfClass requires, or every later request would find no class.
	const uint32_t flags = (call.path->m_flags & ~clear) | set;
	const uint32_t pfClass = flags & pfClassMask;
	// Checked only when the class changes, and before the flags are stored, so a refused call
	// leaves them as they were.
	if (pfClass != (call.path->m_flags & pfClassMask) && pfClass >= g_PathContext.size())
		return call.Fail(kErrNoSuchPfClass);
	call.path->m_flags = flags;
	return 0;
}

// Replaces the unit's path with points from a script, listed from first to last, without a search.
int l_SetForcedPath(lua_State* L)
{
	PathCall call(L, "VEX::l_SetForcedPath", PathOnError::Nothing);
	if (!call.Begin(2, 2))
		return call.Failed();
	ComponentPath* path = call.path;
	path->WaitSearch();
	const Point pos = PathUnitPosition(call.unit);
	// The old path is ended before the table is read, so even a refused table leaves the unit
	// without its former path.
	FinishPath(pfFinished, call.unit, path, pos, false);
	std::vector<Point> points;
	const bool table = lua_type(L, 2) == LUA_TTABLE;
	const size_t n = table ? lua_rawlen(L, 2) : 0;
	// False for an argument that is not a table, and from the first entry that is not a point.
	bool whole = table;
	for (size_t i = 1; i <= n && whole; ++i) {
		lua_rawgeti(L, 2, lua_Integer(i));
		if (const Point* p = LuaToPoint(L, -1))
			points.push_back(*p);
		else
			whole = false;
		lua_pop(L, 1);
	}
	// Scripts give the walking order and the component stores the end first: A, B, C becomes C, B,
	// A, with A at the back as the next point.
	path->m_path.assign(points.rbegin(), points.rend());
	path->UpdatePathBox();
	// Points read before the bad entry are already stored, but pfHasPath is not set below, so they
	// do not count as a held path.
	if (!whole)
		return call.Fail("tbPath.Get(i, pt)");
	path->m_start = pos;
	// The last point given becomes the only destination. An empty table leaves no destination, yet
	// the flags below still mark a path as held.
	if (points.empty())
		path->m_dests.clear();
	else
		path->m_dests = {points.back()};
	path->m_flags |= pfHasPath | pfDirty | pfStraightPath;
	path->m_maxRange = path->m_minRange = 0;
	ComponentPath::Unwatch(call.unit, path);
	// Comes after the new destination and flags are in place, since it is handed the component
	// that holds them.
	ComponentPath::UpdateDestlock(call.unit, path);
	return 0;
}

// The names under which scripts find these functions in "pf"; a function not listed here cannot be
// called from a script.
constexpr luaL_Reg kPathFunctions[] = {
	{"FindPath", l_FindPath},
	{"Step", l_Step},
	{"Stop", l_Stop},
	{"ResolveGotoTarget", l_ResolveGotoTarget},
	{"ResolveGotoTargetXYZ", l_ResolveGotoTargetXYZ},
	{"GetPath", l_GetPath},
	{"GetPathLen", l_GetPathLen},
	{"GetPathHash", l_GetPathHash},
	{"GetPathPointCount", l_GetPathPointCount},
	{"GetPathPoint", l_GetPathPoint},
	{"SetPathPoint", l_SetPathPoint},
	{"IsPathPartial", l_IsPathPartial},
	{"GetPathNextTunnelIdx", l_GetPathNextTunnelIdx},
	{"GetPathNextTunnel", l_GetPathNextTunnel},
	{"GetPathDest", l_GetPathDest},
	{"PathEndsBlocked", l_PathEndsBlocked},
	{"GetPathFlags", l_GetPathFlags},
	{"ChangePathFlags", l_ChangePathFlags},
	{"SetForcedPath", l_SetForcedPath},
};

// --- Registration ---------------------------------------------------------------------------

struct Constant {
	const char* name;
	// Wide enough for both views of a 32-bit word: pfDebug is entered as a negative number,
	// pfImpassableCost as its unsigned bits.
	int64_t value;
};
constexpr Constant kConstants[] = {
	{"pfDirty", pfDirty},
	{"pfInterrupt", pfInterrupt},
	{"pfAnimEnd", pfAnimEnd},
	{"pfmOrient", pfmOrient},
	{"pfmDestlock", pfmDestlock},
	{"pfmDestlockSmart", pfmDestlockSmart},
	{"pfmCollisionAvoidance", pfmCollisionAvoidance},
	{"pfmSmallerUnitAvoids", pfmSmallerUnitAvoids},
	{"pfmVoxelAligned", pfmVoxelAligned},
	{"pfmImpassableSource", pfmImpassableSource},
	{"pfmGroundOrient", pfmGroundOrient},
	{"pfDebug", int32_t(pfDebug)}, // the flag word's sign bit, as scripts see it
	{"pfSmartDestlockDist", pfSmartDestlockDist},
	{"pfImpassableCost", uint32_t(pfImpassableCost)}, // the cost word's bits, as scripts write it
	{"pfLevelHeight", 700},
	{"pfFinished", pfFinished},
	{"pfFailed", pfFailed},
	{"pfDestLocked", pfDestLocked},
	{"pfTunnel", pfTunnel},
	{"pfInterrupted", pfInterrupted},
	{"pfStranded", pfStranded},
	{"pfImpassable", pfImpassable},
	{"pfInvalidPos", pfInvalidPos},
	{"pfOutOfPath", pfOutOfPath},
	{"fTunnelActiveOnImpassable", fTunnelActiveOnImpassable},
	{"pfPassTypeGridBits", 2},
	{"pfWater", 1},
};

// Fills "pf" from this table and from the tunnel and movement functions, then enters the fixed
// constants in "const", the table that the LuaInt names above also refer to.
void RegisterPathExec(lua_State* L)
{
	RegisterPathFunctions(L, kPathFunctions);
	RegisterPathTunnelFunctions(L);
	RegisterPathMoveFunctions(L);
	LuaGetGlobalTable(L, "const");
	for (const Constant& c : kConstants) {
		lua_pushinteger(L, lua_Integer(c.value));
		lua_setfield(L, -2, c.name);
	}
	lua_pop(L, 1);
}

LuaModuleRegistration s_luaPFExecRegistration("luaPFExec", RegisterPathExec);

} // namespace

} // namespace VEX
