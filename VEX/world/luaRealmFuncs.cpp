// The realm's global script functions: the loaded map's name and box, the
// suspension of pass-grid edits and explicit rebuilds, destination locks, and
// the searches for passable and lockable points.
//
// Each function reports a bad call as "<its context>: <message>" and then
// returns what its callers test for: the searches nil, the cones false, the
// rest nothing (a few return false or nil for particular failures).
#include <algorithm>
#include <climits>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crRandom.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfDestlock.h"
#include "VEX/pathfinding/pfPassableSearch.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathFlags.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

using MOR::InvalidPoint;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

// What a failed call leaves for its caller.
enum class After { Nothing, Nil, False };

// The returned number is the count of Lua results pushed, so a binding can end with "return
// Fail(...)" and give the script exactly what the After value names.
int Fail(lua_State* L, const char* context, const char* message, After after)
{
	LuaReportArgError(L, context, message, 1);
	switch (after) {
	case After::Nothing: return 0;
	case After::Nil: lua_pushnil(L); return 1;
	case After::False: lua_pushboolean(L, 0); return 1;
	}
	return 0;
}

// The argument count with trailing nils dropped, never below minimum.
int Count(lua_State* L, int minimum)
{
	// A call f(unit, nil, nil) with minimum 1 starts at 3 and ends at 1, so both nils count as
	// absent. A list shorter than the minimum keeps its real length, which is why callers still
	// test for too few arguments.
	int count = lua_gettop(L);
	while (count > minimum && count > 0 && lua_isnil(L, count))
		--count;
	return count;
}

// Reads argument index into out when it is within count; an absent one
// keeps out. Null on success, else the reader's message.
template <class T>
const char* ReadOptional(lua_State* L, int count, int index, T& out)
{
	// With count 2 and index 3 the argument is absent: out keeps the default its caller gave it,
	// and the null result counts as success.
	return count < index ? nullptr : LuaReadArg(L, index, out);
}

// A filter argument and its extras, when one is within count.
const char* ReadFilter(lua_State* L, int count, int index, LuaFunction& out)
{
	return count < index ? nullptr : LuaReadValue(L, index, out);
}

// Reads consecutive optional arguments from index on, stopping at the
// first failure.
template <class... T>
const char* ReadFrom(lua_State* L, int count, int index, T&... outs)
{
	// The fold over && reads left to right and moves index on by one per value. Outputs read
	// before a failure stay written, so a caller that goes on to try another form must reset them
	// first.
	const char* error = nullptr;
	(void)((error = ReadOptional(L, count, index++, outs), error == nullptr) && ...);
	return error;
}

// The record of a class a script names; null for one that was not read.
const PathContext* ContextOf(int64_t pfClass)
{
	// The range is tested on the full 64 bits before the value is narrowed. Narrowed first,
	// 4294967296 would become 0 and pass for class 0.
	return pfClass >= 0 && uint64_t(pfClass) < g_PathContext.size() ? GetPathContext(int32_t(pfClass)) : nullptr;
}

// The class is held in some of the bits of the component's flags, so the other bits are masked off
// before the lookup.
const PathContext* ContextOf(const ComponentPath& path) { return ContextOf(path.m_flags & pfClassMask); }

// The voxel of a world point; the invalid voxel for a point whose cell or
// level lies beyond what a voxel can hold.
PassVoxel SafeVoxel(const Point& p)
{
	if (p == InvalidPoint)
		return kInvalidVoxel;
	// Widened to 64 bits so that subtracting the origin from a coordinate near the end of the
	// 32-bit range cannot overflow.
	const int64_t origin = g_PassOrigin;
	const int64_t x = (int64_t(p.x) - origin) / Terrain::kCellSize, y = (int64_t(p.y) - origin) / Terrain::kCellSize;
	// A point without a height takes the ground code in place of a computed level, and the range
	// test below then skips the level.
	const int64_t level = p.z == nInvalidZ ? PassVoxel::kGroundLevelCode : p.z / Terrain::kLevelHeight;
	// INT16_MIN itself is refused, so -32767 is the lowest cell or level accepted and 32767 the
	// highest.
	auto fits = [](int64_t v) { return v > INT16_MIN && v <= INT16_MAX; };
	if (!fits(x) || !fits(y) || (p.z != nInvalidZ && !fits(level)))
		return kInvalidVoxel;
	return {int16_t(x), int16_t(y), int16_t(level)};
}

// A protected filter call on a cell centre: whether it ran, and its answer.
bool AskFilter(const LuaFunction& filter, int32_t x, int32_t y, bool& accepted)
{
	LuaBoolOrName answer;
	// A failed call leaves accepted false, and the return value tells it apart from a filter that
	// said no. The callers differ here: the ring search in l_GetPassablePointNearby takes a cell
	// whose filter failed, while the test of its start point and the random search turn it down.
	const bool ran = filter.CallXY(answer, x, y);
	accepted = ran && answer.value;
	return ran;
}

void PushXY(lua_State* L, const Point& p)
{
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
}

// The unit's visual position now, 2D when it stands on the terrain.
Point UnitPosition(GameObject* unit)
{
	Point p = unit->GetVisualPos(unit->GetObjectTime());
	// The invalid point is passed through unchanged, so the caller's own validity test still sees
	// it as it came.
	if ((unit->m_gameFlags & gofOnTerrain) && p != InvalidPoint)
		p.z = nInvalidZ;
	return p;
}

// The one request of a full rebuild at the next resume.
bool s_fullRebuildRequested = false;

// --- The map and pass edits ------------------------------------------------------------------

int l_GetMap(lua_State* L)
{
	// With no realm the script gets an empty string and no error is reported.
	lua_pushstring(L, g_Realm ? g_Realm->m_mapFolder.c_str() : "");
	return 1;
}

// An optional true as first argument also asks for a full rebuild. The request is kept until the
// next resume: a later suspend without the argument does not withdraw it.
int l_SuspendPassEdits(lua_State* L)
{
	if (!g_Realm)
		return Fail(L, "VEX::l_SuspendPassEdits", "pRealm != 0", After::Nil);
	if (lua_type(L, 1) == LUA_TBOOLEAN && lua_toboolean(L, 1))
		s_fullRebuildRequested = true;
	// The realm takes a pointer: one to a value suspends edits, and the null that
	// l_ResumePassEdits passes lifts the suspension.
	const uint8_t on = 1;
	g_Realm->SuspendPassEdits(&on);
	return 0;
}

// Does the rebuilding first and lifts the suspension last. A pending full rebuild wins over a box
// argument, which is then not even read; with neither, the call just lifts the suspension.
int l_ResumePassEdits(lua_State* L)
{
	constexpr char kName[] = "VEX::l_ResumePassEdits";
	Realm* realm = g_Realm;
	if (!realm)
		return Fail(L, kName, "pRealm != 0", After::Nil);
	if (s_fullRebuildRequested) {
		// Cleared before the terrain is looked up, so the request is used up even when there is no
		// terrain to rebuild.
		s_fullRebuildRequested = false;
		if (Terrain* terrain = realm->m_terrain.get()) {
			realm->RebuildGrids({{0, 0, nInvalidZ}, {terrain->m_worldWidth, terrain->m_worldHeight, nInvalidZ}}, -1, false);
			terrain->CompactGrids();
		}
	} else if (lua_gettop(L) == 1) {
		// A box is expected only when the call has exactly one argument. If it cannot be read, the
		// function returns before the suspension is lifted.
		MOR::Box box;
		if (const char* error = LuaReadArg(L, 1, box))
			return Fail(L, kName, error, After::Nil);
		realm->RebuildGrids(box, -1, false);
	}
	realm->SuspendPassEdits(nullptr);
	return 0;
}

// Returns two booleans: whether edits are suspended now, and whether a full rebuild is waiting for
// the next resume.
int l_IsPassEditSuspended(lua_State* L)
{
	if (!g_Realm)
		return Fail(L, "VEX::l_IsPassEditSuspended", "pRealm != 0", After::Nothing);
	lua_pushboolean(L, g_Realm->m_passEditsSuspended != 0);
	lua_pushboolean(L, s_fullRebuildRequested);
	return 2;
}

// Success returns nothing and failure returns false, so a script has to compare with false; a
// plain truth test sees both as false. The suspension flag is not consulted here.
int l_RebuildGrids(lua_State* L)
{
	constexpr char kName[] = "VEX::l_RebuildGrids";
	if (!g_Realm)
		return Fail(L, kName, "pRealm", After::False);
	LuaArgsStatus status;
	MOR::Box box;
	LuaCheckArgs(status, L, box);
	if (!status.ok)
		return Fail(L, kName, status.Text(), After::False);
	g_Realm->RebuildGrids(box, -1, false);
	return 0;
}

int l_GetMapBox(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetMapBox";
	int32_t border = 0;
	if (const char* error = ReadOptional(L, Count(L, 0), 1, border))
		return Fail(L, kName, error, After::Nothing);
	const Terrain* terrain = g_Realm ? g_Realm->m_terrain.get() : nullptr;
	if (!terrain)
		return Fail(L, kName, "pRealm", After::Nothing);
	// The subtraction is done in 64 bits and then cut to the low 32, which gives wraparound in
	// place of signed overflow. A world 1000 wide with a border of 10 yields x from 10 to 990; a
	// border of -10 widens that to -10 to 1010.
	const int64_t w = terrain->m_worldWidth, h = terrain->m_worldHeight;
	auto wrap = [](int64_t v) { return int32_t(uint32_t(uint64_t(v))); };
	LuaPushBox(L, {{border, border, nInvalidZ}, {wrap(w - border), wrap(h - border), nInvalidZ}});
	return 1;
}

// Reads no arguments and returns no results; the table below keeps the name callable from scripts.
int l_TestSuperCells(lua_State*) { return 0; }

// --- Destination locks -----------------------------------------------------------------------

int l_CanDestlock(lua_State* L)
{
	// Four call forms are told apart: point and radius; x, y, z and radius; unit, x, y with
	// optional z and lock; unit with optional point and lock. The first two have no unit and bring
	// their own radius, while the unit forms take the radius from the unit's path component.
	constexpr char kName[] = "VEX::l_CanDestlock";
	const int top = lua_gettop(L);
	{
		PointOrObj point;
		int32_t radius = 0;
		// A reader that fails here is not reported: it only means that this form does not fit. A
		// unit with a point has two arguments as well, but the point does not read as a radius, so
		// the call falls through to the unit forms.
		if (top == 2 && !LuaReadArg(L, 1, point) && !LuaReadArg(L, 2, radius)) {
			lua_pushboolean(L, CanPlaceDestlock(point, radius, nullptr, nullptr, false));
			return 1;
		}
		int32_t x = 0, y = 0, z = 0;
		if (top == 4 && !LuaReadArg(L, 1, x) && !LuaReadArg(L, 2, y) && !LuaReadArg(L, 3, z) &&
			!LuaReadArg(L, 4, radius)) {
			lua_pushboolean(L, CanPlaceDestlock({x, y, z}, radius, nullptr, nullptr, false));
			return 1;
		}
	}
	GameObject* unit = nullptr;
	Point point = InvalidPoint;
	GameObjectOrNil lock;
	const char* error;
	// A number in second place means loose coordinates; anything else there is taken as a point,
	// an object or nothing.
	if (lua_type(L, 2) == LUA_TNUMBER) {
		const int count = Count(L, 3);
		int32_t x = 0, y = 0, z = nInvalidZ;
		error = count < 3 || count > 5 ? ErrInvalidArgCount : LuaReadArg(L, 1, unit);
		if (!error)
			error = ReadFrom(L, count, 2, x, y, z);
		if (!error && count >= 5)
			error = LuaReadValue(L, 5, lock);
		point = {x, y, z};
	} else {
		// Trailing nils are dropped down to the unit alone, so (unit, nil) counts as 1 and tests
		// the place where the unit stands.
		const int count = Count(L, 1);
		PointOrObj given;
		error = count > 3 ? ErrInvalidArgCount : LuaReadArg(L, 1, unit);
		// The reader's result is assigned inside the condition, so point is set only after a
		// successful read, and a failure is kept for the report below.
		if (!error && count >= 2 && !(error = LuaReadArg(L, 2, given)))
			point = given;
		if (!error && count >= 3)
			error = LuaReadValue(L, 3, lock);
		if (!error && count < 2)
			point = UnitPosition(unit);
	}
	if (error)
		return Fail(L, kName, error, After::Nothing);
	const ComponentPath* path = unit->GetComponentPath();
	if (!path)
		return Fail(L, kName, "pPath", After::False);
	if (!point.IsValid())
		return Fail(L, kName, "ptPoint.IsValid()", After::False);
	// A lock passed by the script takes the place of the unit's own lock in the check.
	GameObject* own = lock.object ? lock.object : path->m_destlock;
	lua_pushboolean(L, CanPlaceDestlock(point, path->m_destlockRadius, unit, own, false));
	return 1;
}

int l_PlaceDestlock(lua_State* L)
{
	// Returns the lock alone when it already stands at the point, the lock and true when it was
	// moved or created, and nothing when the place is refused. The second result thus tells a
	// script whether anything changed.
	constexpr char kName[] = "VEX::l_PlaceDestlock";
	GameObject* unit = nullptr;
	Point point;
	LuaArgsStatus status;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		int32_t x = 0, y = 0, z = nInvalidZ;
		LuaReadArgRange<1>(L, status, 4, 3, unit, x, y, z);
		point = {x, y, z};
	} else {
		PointOrObj given;
		LuaCheckArgs(status, L, unit, given);
		point = given;
	}
	if (!status.ok)
		return Fail(L, kName, status.Text(), After::Nothing);
	ComponentPath* path = unit->GetComponentPath();
	if (!path)
		return Fail(L, kName, "pPath", After::Nothing);
	// Tested before the radius and the placement check, so asking again for the same point
	// succeeds without either.
	if (GameObject* lock = path->m_destlock; lock && DestlockPos(lock) == point) {
		PushObjectTable(L, lock);
		return 1;
	}
	if (path->m_destlockRadius <= 0)
		return Fail(L, kName, "nRadius > 0", After::Nothing);
	// A refused place is an ordinary outcome: nothing is returned and no error is reported.
	if (!CanPlaceDestlock(point, path->m_destlockRadius, unit, path->m_destlock, false))
		return 0;
	// An existing lock is moved, not replaced, so references to it stay good and the unit keeps a
	// single lock.
	if (GameObject* lock = path->m_destlock)
		lock->SetPos(point, lock->GetObjectTime(), 0);
	else
		path->m_destlock = CreateDestlock(point, path->m_destlockRadius);
	// Read again because the creation above may have left it null. The owner distance is then set
	// to 0 for moved and new locks alike.
	GameObject* lock = path->m_destlock;
	if (!lock)
		return 0;
	SetDestlockOwnerDist(lock, 0);
	PushObjectTable(L, lock);
	lua_pushboolean(L, 1);
	return 2;
}

int l_GetDestlockBlockers(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetDestlockBlockers";
	GameObject* unit = nullptr;
	PointOrObj point;
	// Stays true when the script leaves out the third argument.
	bool owners = true;
	LuaArgsStatus status;
	LuaReadArgRange<1>(L, status, 3, 2, unit, point, owners);
	if (!status.ok)
		return Fail(L, kName, status.Text(), After::Nothing);
	const ComponentPath* path = unit->GetComponentPath();
	if (!path)
		return Fail(L, kName, "pPath", After::Nothing);
	std::vector<GameObject*> blockers;
	CollectDestlockBlockers(point, path->m_destlockRadius, unit, blockers, owners);
	// No blockers means no result, so the script sees nil and not an empty array.
	if (blockers.empty())
		return 0;
	return LuaPushObjectArray(L, blockers);
}

// Only the lock is required. Radius and flags keep the defaults set here when they are left out,
// and the result of the search is pushed as the single return value.
int l_FindDestlockOwner(lua_State* L)
{
	GameObject* lock = nullptr;
	int32_t radius = 10000;
	uint32_t flags = 0x200;
	LuaArgsStatus status;
	LuaReadArgRange<1>(L, status, 3, 1, lock, radius, flags);
	if (!status.ok)
		return Fail(L, "VEX::l_FindDestlockOwner", status.Text(), After::Nothing);
	PushObjectTable(L, FindDestlockOwner(lock, radius, flags));
	return 1;
}

// --- Point searches --------------------------------------------------------------------------

int l_GetPassablePointNearby(lua_State* L)
{
	// Accepts a point or object, or loose x and y, and answers in kind: one point for the first
	// form, two numbers for the second.
	constexpr char kName[] = "VEX::l_GetPassablePointNearby";
	const int count = Count(L, 2);
	if (count < 2)
		return Fail(L, kName, ErrInvalidArgCount, After::Nil);
	const bool xy = lua_type(L, 1) == LUA_TNUMBER;
	Point start;
	const char* error;
	if (xy) {
		int32_t x = 0, y = 0;
		error = ReadFrom(L, count, 1, x, y);
		start = {x, y, nInvalidZ};
	} else {
		PointOrObj p;
		error = LuaReadArg(L, 1, p);
		start = p;
	}
	// Loose coordinates take one more argument, which shifts the rest: class, maximum, minimum and
	// filter sit at 3 to 6 after x and y, and at 2 to 5 after a point.
	const int next = xy ? 3 : 2;
	int32_t pfClass = 0, maxDistance = -1, minDistance = -1;
	LuaFunction filter;
	if (!error)
		error = ReadFrom(L, count, next, pfClass, maxDistance, minDistance);
	if (!error)
		error = ReadFilter(L, count, next + 3, filter);
	if (error)
		return Fail(L, kName, error, After::Nil);
	const PathContext* context = ContextOf(pfClass);
	if (!context)
		return Fail(L, kName, "pPFContext", After::Nil);
	if (!start.IsValid())
		return Fail(L, kName, "ptPoint.IsValid()", After::Nil);
	const MOR::Box& play = g_PlayableBox;
	// No terrain or an empty playable box ends the call without a report. The test must come
	// before the clamp, since std::clamp needs a lower bound that is not above the upper one.
	if (!GetTerrain() || play.IsEmpty())
		return 0;
	// The box's maximum is exclusive, hence the - 1: with x from 0 to 1000, a start at 1200
	// becomes 999.
	const Point clamped{std::clamp(start.x, play.min.x, play.max.x - 1), std::clamp(start.y, play.min.y, play.max.y - 1),
						nInvalidZ};
	const PassVoxel from = SafeVoxel(clamped);
	// Distances become whole rings of cells, rounded down, so a minimum of two and a half cells
	// gives ring 2. A maximum of zero or less means no limit.
	const int32_t minRing = minDistance > 0 ? minDistance / Terrain::kCellSize : 0;
	const int32_t maxRing = maxDistance > 0 ? maxDistance / Terrain::kCellSize : INT32_MAX;

	Point result = InvalidPoint;
	// The start is tried first when no minimum ring applies. If it passes, the exact clamped point
	// is the result and not the centre of its cell.
	if (minRing == 0 && context->IsPassableVoxel(from)) {
		bool accepted = true;
		if (filter.L)
			AskFilter(filter, clamped.x, clamped.y, accepted);
		if (accepted)
			result = clamped;
	}
	if (result == InvalidPoint) {
		PassVoxel found;
		if (filter.L) {
			// Here a filter that fails takes the cell.
			found = context->FindFilteredInRings(from, [&](int32_t x, int32_t y) {
				bool accepted;
				return !AskFilter(filter, x, y, accepted) || accepted;
			}, maxRing, minRing);
		} else {
			found = context->FindPassableInRings(from, maxRing, minRing);
		}
		if (found.IsInvalid())
			return 0;
		result = PassVoxelToWorld(found);
		result.z = nInvalidZ;
	}
	if (xy) {
		PushXY(L, result);
		return 2;
	}
	// When the answer has the same x and y as the script's own point, that very value is returned,
	// with its height intact, and no new point is pushed.
	const Point* given = LuaToPoint(L, 1);
	if (given && given->x == result.x && given->y == result.y)
		lua_pushvalue(L, 1);
	else
		LuaPushPoint(L, result);
	return 1;
}

int l_GetRandomPassablePoint(lua_State* L)
{
	// The forms are tried in turn: seed first, then a point, an object, or x and y as centre. A
	// non-null error means that no form has matched so far. The point form may fail and let the
	// next ones try; the object form and the last one report their failure.
	constexpr char kName[] = "VEX::l_GetRandomPassablePoint";
	const int count = Count(L, 0);
	Point centre = InvalidPoint;
	bool centreGiven = false;
	int32_t maxDistance = INT32_MAX, minDistance = 0, pfClass = 0;
	int64_t seed = 0;
	int seedIndex = 1; // where the chosen form reads the seed
	LuaFunction filter;
	// The centre's forms share their tail: max [, min [, seed [, pfClass [, filter...]]]].
	auto readTail = [&](int index) {
		// Each centre form must give at least the maximum distance; the rest of the tail is
		// optional.
		const char* error = count < index ? ErrInvalidArgCount : ReadFrom(L, count, index, maxDistance, minDistance, seed, pfClass);
		return error ? error : ReadFilter(L, count, index + 4, filter);
	};
	const char* error = ErrInvalidArgCount;
	// A leading number may be a seed or an x. In (5000, 8000, 3000) the third value is no
	// function, so the seed form fails and the call is read again as x, y and maximum distance.
	if (count == 0 || lua_type(L, 1) == LUA_TNUMBER) {
		error = ReadFrom(L, count, 1, seed, pfClass);
		if (!error)
			error = ReadFilter(L, count, 3, filter);
		if (error) { // the later forms may read it
			seed = 0, pfClass = 0;
			filter = {};
		}
	}
	if (error && count >= 2 && LuaToPoint(L, 1) && lua_type(L, 2) == LUA_TNUMBER) {
		centre = *LuaToPoint(L, 1);
		centreGiven = true;
		seedIndex = 4;
		// The tail may have been partly read, so each value goes back to its default before the
		// next form is tried.
		if ((error = readTail(2)) != nullptr)
			maxDistance = INT32_MAX, minDistance = 0, seed = 0, pfClass = 0, filter = {};
	}
	if (error && count >= 2) {
		// Once the first argument proves to be a live object, no other form can fit, so a bad tail
		// is reported at once.
		if (GameObject* unit = LuaToLiveGameObject(LuaToCObject(L, 1))) {
			if ((error = readTail(2)) != nullptr)
				return Fail(L, kName, error, After::Nil);
			centre = unit->GetVisualPos(unit->GetObjectTime());
			centreGiven = true;
			seedIndex = 4;
		}
	}
	if (error) {
		int32_t x = 0, y = 0;
		error = count < 3 ? ErrInvalidArgCount : ReadFrom(L, count, 1, x, y);
		if (!error)
			error = readTail(3);
		if (error)
			return Fail(L, kName, error, After::Nil);
		centre = {x, y, nInvalidZ};
		centreGiven = true;
		seedIndex = 5;
	}
	// The flag separates two cases: without a centre, InvalidPoint goes on to the search as it is,
	// while a centre that was given but turned out invalid, such as an object with no position, is
	// an error.
	if (centreGiven && centre == InvalidPoint)
		return Fail(L, kName, "center != ptInvalidPos", After::Nil);
	if (!g_Realm)
		return Fail(L, kName, "pRealm != 0", After::Nil);
	const PathContext* context = ContextOf(pfClass);
	if (!context)
		return Fail(L, kName, "pPFContext", After::Nil);
	// Trailing nils are already dropped from count, so a nil seed at the end also counts as
	// missing. The mask keeps the drawn seed between 0 and 2147483647.
	if (count < seedIndex) // no seed given: draw one
		seed = MOR::AsyncRand() & 0x7FFFFFFF;
	auto accept = [&](int32_t x, int32_t y) {
		bool accepted;
		AskFilter(filter, x, y, accepted);
		return accepted;
	};
	const PassVoxel found = FindRandomPassable(filter.L ? CellFilter(accept) : CellFilter(), context, uint64_t(seed),
											   centre, minDistance, maxDistance);
	if (found.IsInvalid())
		return 0;
	PushXY(L, PassVoxelToWorld(found));
	return 2;
}

int l_GetDestlockablePointNearby(lua_State* L)
{
	// A number in second place is a radius, and the search then knows no unit or lock and takes
	// its class from the arguments. Otherwise the first argument is a unit, whose path component
	// supplies class, lock and radius.
	constexpr char kName[] = "VEX::l_GetDestlockablePointNearby";
	Point point;
	bool passableOnly = false;
	DestlockQuery query;
	const PathContext* context = nullptr;
	LuaArgsStatus status;
	if (lua_type(L, 2) == LUA_TNUMBER) {
		PointOrObj p;
		int32_t pfClass = 0;
		LuaReadArgRange<1>(L, status, 4, 2, p, query.radius, passableOnly, pfClass);
		if (!status.ok)
			return Fail(L, kName, status.Text(), After::Nil);
		if (!(context = ContextOf(pfClass)))
			return Fail(L, kName, "pPFContext", After::Nil);
		point = p;
	} else {
		GameObject* unit = nullptr;
		PointOrObj p;
		LuaReadArgRange<1>(L, status, 3, 2, unit, p, passableOnly);
		if (!status.ok)
			return Fail(L, kName, status.Text(), After::Nil);
		const ComponentPath* path = unit->GetComponentPath();
		if (!path)
			return Fail(L, kName, "pPath", After::Nil);
		if (!(context = ContextOf(*path)))
			return Fail(L, kName, "pPFContext", After::Nil);
		query = {unit, path->m_destlock, path->m_destlockRadius};
		point = p;
	}
	const PassVoxel found = FindDestlockableInRings(context, SafeVoxel(point), query, passableOnly);
	if (found.IsInvalid())
		return 0;
	// The height that comes from the voxel is kept here, whereas l_GetPassablePointNearby drops
	// it.
	LuaPushPoint(L, PassVoxelToWorld(found));
	return 1;
}

// The cone of arguments from..from + 5: origin, direction, angle, min, max,
// step.
struct ConeArgs {
	PointOrObj origin, direction;
	int32_t angle = 0, minDistance = 0, maxDistance = 0, step = 0;
};

int l_GetDestlockablePointCone(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetDestlockablePointCone";
	GameObject* unit = nullptr;
	ConeArgs c;
	LuaArgsStatus status;
	LuaReadArgRange<1>(L, status, 7, 7, unit, c.origin, c.direction, c.angle, c.minDistance, c.maxDistance, c.step);
	if (!status.ok)
		return Fail(L, kName, status.Text(), After::False);
	if (c.step == 0)
		return Fail(L, kName, "nStep != 0", After::False);
	const ComponentPath* path = unit->GetComponentPath();
	if (!path)
		return Fail(L, kName, "pPath", After::False);
	const PathContext* context = ContextOf(*path);
	if (!context)
		return Fail(L, kName, "pPFContext", After::False);
	const Point found =
		FindDestlockableInCone(unit, context, c.origin, c.direction, c.angle, c.minDistance, c.maxDistance, c.step);
	// False stands for "no point found" as well as for a bad call; only the bad call is also
	// reported.
	if (found == InvalidPoint)
		lua_pushboolean(L, 0);
	else
		LuaPushPoint(L, found);
	return 1;
}

int l_ForeachPointInCone(lua_State* L)
{
	// Reports from this function carry this name, which differs from the one scripts call.
	constexpr char kName[] = "VEX::l_GetPointInCone";
	ConeArgs c;
	LuaArgsStatus status;
	const int count = Count(L, 6);
	if (count < 6)
		return Fail(L, kName, ErrInvalidArgCount, After::False);
	if (const char* error = ReadFrom(L, count, 1, c.origin, c.direction, c.angle, c.minDistance, c.maxDistance, c.step))
		return Fail(L, kName, error, After::False);
	// The function has a fixed place after the six cone arguments, and a table with a call
	// metamethod is refused.
	if (lua_type(L, 7) != LUA_TFUNCTION)
		return Fail(L, kName, "lua_type(L, 7) == LUA_TFUNCTION", After::False);
	if (c.step == 0)
		return Fail(L, kName, "nStep != 0", After::False);
	// Unprotected: an error in the function is the caller's.
	ForEachConePoint(c.origin, c.direction, c.angle, c.minDistance, c.maxDistance, c.step, [L](const Point& p) {
		// lua_call consumes the function it calls, so a fresh copy is pushed for each point while
		// the original stays at index 7.
		lua_pushvalue(L, 7);
		LuaPushPoint(L, p);
		lua_call(L, 1, 1);
		// Only an explicit false stops the walk; a function that returns nothing or nil goes on to
		// the next point.
		const bool stop = lua_type(L, -1) == LUA_TBOOLEAN && !lua_toboolean(L, -1);
		// Keeps the stack level from growing with the number of points.
		lua_pop(L, 1);
		return !stop;
	});
	return 0;
}

// Pairs each global name with its function; a new entry here is enough to register another one.
constexpr luaL_Reg kRealmFunctions[] = {
	{"GetMap", l_GetMap},
	{"SuspendPassEdits", l_SuspendPassEdits},
	{"ResumePassEdits", l_ResumePassEdits},
	{"IsPassEditSuspended", l_IsPassEditSuspended},
	{"RebuildGrids", l_RebuildGrids},
	{"CanDestlock", l_CanDestlock},
	{"PlaceDestlock", l_PlaceDestlock},
	{"GetDestlockBlockers", l_GetDestlockBlockers},
	{"FindDestlockOwner", l_FindDestlockOwner},
	{"GetPassablePointNearby", l_GetPassablePointNearby},
	{"GetRandomPassablePoint", l_GetRandomPassablePoint},
	{"GetDestlockablePointNearby", l_GetDestlockablePointNearby},
	{"GetDestlockablePointCone", l_GetDestlockablePointCone},
	{"ForeachPointInCone", l_ForeachPointInCone},
	{"TestSuperCells", l_TestSuperCells},
	{"GetMapBox", l_GetMapBox},
};

void RegisterRealmFunctions(lua_State* L)
{
	for (const luaL_Reg& f : kRealmFunctions)
		lua_register(L, f.name, f.func);
}

// Nothing else here calls RegisterRealmFunctions; constructing this static object is what hands it
// over.
LuaModuleRegistration s_luaRealmFuncsRegistration("luaRealmFuncs", RegisterRealmFunctions);

} // namespace

} // namespace VEX
