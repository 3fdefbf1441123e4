// What the pathfinding sees at one position: the pass type and cost, whether
// a unit of a class may stand there or enter a tunnel there, and the nearest
// passable position, cell or height.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "VEX/pathfinding/pfPassableSearch.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainPass.h"
#include "VEX/terrain/luaTerrainPassRead.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {


// Answers script questions about passability around one position. Each entry function reads its
// arguments from the Lua stack and, apart from the pass-type query, looks up the PathContext of a
// pathfinding class and puts its question to that context. The cost, passable and tunnel queries
// share ReadPassPosAndContext, which builds on LuaReadPassPos, while the searches work out their
// stack slots themselves. When arguments are bad, the queries push a fallback value and the
// searches return no value. An object in the first slot supplies its stored position and, where it
// has unit data, its class.
const char* const kPassNoContext = "pPFContext";
const char* const kPassPointValid = "pt.IsValid()";

namespace {

constexpr char kGetPassTypeName[] = "VEX::l_GetPassType";
constexpr char kGetPassCostName[] = "VEX::l_GetPassCost";
constexpr char kIsPassableName[] = "VEX::l_IsPassable";
constexpr char kIsTunnelPassableName[] = "VEX::l_IsTunnelPassable";
constexpr char kFindPassableName[] = "VEX::l_FindPassable";
constexpr char kFindPassableTileName[] = "VEX::l_FindPassableTile";
constexpr char kFindPassableZName[] = "VEX::l_FindPassableZ";

constexpr char kTileDistOrder[] = "nMaxDist > nMinDist";
constexpr char kTileClassArg[] = "lua_istable(L, idx) || lua_isnoneornilorbool(L, idx)";
constexpr char kTileFilterArg[] = "lua_isfunction(L, idx) || lua_isnoneornilorbool(L, idx)";
constexpr char kTileLockObject[] = "o";
constexpr char kTileLockOwnPath[] = "pObj && pObj->GetComponentPath()";
constexpr char kTileListXYZ[] = "!nListSize || !bReturnXYZ";
constexpr char kTileListUnbounded[] = "nListSize >= 0 || nMaxDist < INT_MAX";

// Bits that take arguments are served in rising order, and each moves the slot index on: the
// distance limit takes two slots, the class, destlock, list and filter bits one each, the
// voxel-centre and xyz bits none. With a point in slot 1 and options 0x5, slots 3 and 4 hold the
// maximum and minimum distance and slot 5 the lock.
constexpr uint32_t kTileLimitDist = 0x1, kTilePassClass = 0x2, kTileCanDestlock = 0x4, kTileVoxelCenters = 0x8,
				   kTileReturnXYZ = 0x10, kTileCollectList = 0x20, kTileLuaFilter = 0x400;

constexpr int32_t kPassDefaultCost = 100;
constexpr int32_t kPassZLimit = 131070;

// A slab centre: world x and y both 600 modulo 1200.
bool OnPassSlabCentre(const MOR::Point& p)
{
	// C++ remainders keep the sign of the dividend, so the second modulo folds negatives back:
	// -600 gives -600, then 600, and counts as a centre. The 64-bit step keeps the addition from
	// overflowing.
	auto centred = [](int32_t v) { return ((int64_t(v) % 1200) + 1200) % 1200 == 600; };
	return centred(p.x) && centred(p.y);
}

// Tests the Lua type itself, so numeric text such as "1200" does not count, unlike with
// lua_isnumber.
bool IsPassFloor(lua_State* L, int index) { return lua_type(L, index) == LUA_TNUMBER; }

// A number or numeric text as a coordinate: floored, the low 32 bits kept,
// anything else (and a non-finite number) 0.
int32_t PassCoordAt(lua_State* L, int index)
{
	const lua_Number n = lua_tonumber(L, index);
	// The bounds keep the floored value inside int64_t, where the cast is defined. Inside them 3.7
	// becomes 3, -0.5 becomes -1 and 4294967297 wraps to 1.
	if (!std::isfinite(n) || n <= -9.2e18 || n >= 9.2e18)
		return 0;
	return int32_t(uint32_t(uint64_t(int64_t(std::floor(n)))));
}

// Pushes a found position: a point, or x, y[, z].
int PushPassResult(lua_State* L, const MOR::Point& p, bool xyz)
{
	if (!xyz) {
		LuaPushPoint(L, p);
		return 1;
	}
	lua_pushinteger(L, p.x);
	lua_pushinteger(L, p.y);
	// A position without a height yields two values instead of three; callers must hand this count
	// back to Lua unchanged.
	if (p.z == MOR::nInvalidZ)
		return 2;
	lua_pushinteger(L, p.z);
	return 3;
}

int ReportPassQuery(lua_State* L, const char* name, const char* message)
{
	// The zero returned afterwards lets a caller report and leave without a result in one
	// statement.
	LuaReportArgError(L, name, message, 1);
	return 0;
}

} // namespace

// Returns null on success, otherwise the text to report. The accepted layouts are x, y, z, class;
// x, y and an optional class; an object; or a point, the last two with an optional class in slot
// 2. The class stays 0 when nothing supplies one, and object is set only for the object form.
const char* LuaReadPassPos(lua_State* L, MOR::Point& p, int32_t& pfClass, GameObject*& object)
{
	object = nullptr;
	pfClass = 0;
	const int top = lua_gettop(L);
	if (IsPassFloor(L, 1)) {
		p.z = MOR::nInvalidZ;
		// Exactly four arguments make the third one a height; with any other count it is the
		// class. So (x, y, 3) selects class 3 without a height, and (x, y, nil, 3) does the same
		// through the four-argument form.
		if (top == 4) {
			if (const char* error = LuaGetArgs(-1, 2, L, 1, p.x, p.y))
				return error;
			if (!lua_isnil(L, 3))
				if (const char* error = LuaReadArg(L, 3, p.z))
					return error;
			return LuaReadArg(L, 4, pfClass);
		}
		int count = top;
		// Trailing nils are dropped so that (x, y, nil) counts as two arguments and leaves the
		// class at 0.
		while (count > 2 && lua_isnil(L, count))
			--count;
		if (count < 2)
			return ErrInvalidArgCount;
		return LuaGetArgs(2, std::min(count, 3), L, 1, p.x, p.y, pfClass);
	}
	if (lua_type(L, 1) == LUA_TTABLE) {
		object = PassObjectAt(L, 1);
		if (!object)
			return ErrExpectedLuaGameObject;
		p = PassObjectStoredPos(object);
		PassUnitData unit;
		if (ReadPassUnitData(object, unit))
			pfClass = unit.pfClass;
	} else {
		const MOR::Point* point = LuaToPoint(L, 1);
		if (!point)
			return ErrExpectedPoint;
		p = *point;
	}
	// Read after the object's own class, so an explicit class in slot 2 overrides it.
	if (top >= 2 && !lua_isnil(L, 2))
		return LuaReadArg(L, 2, pfClass);
	return nullptr;
}

// Runs the search with small radii first and returns the first valid hit, so the full distance is
// searched only when the trials fail. A negative maximum means no limit and reaches the last
// search as -1.
MOR::Point FindPassableByTrials(int32_t maxDistance, MOR::FunctionRef<MOR::Point(int32_t radius)> search)
{
	for (const int32_t radius : {10000, 50000}) {
		// A trial is worth its cost only if the limit is at least twice its radius. A limit of
		// 20000 tries 10000 and then 20000; 19999 goes straight to the full search; 150000 tries
		// 10000, 50000 and then 150000.
		if (maxDistance >= 0 && int64_t(maxDistance) < 2 * int64_t(radius))
			break;
		const MOR::Point found = search(radius);
		if (found.IsValid())
			return found;
	}
	return search(maxDistance >= 0 ? maxDistance : -1);
}

int l_GetPassType(lua_State* L)
{
	// The height starts as invalid so that a call with just x and y asks about a position without
	// one.
	MOR::Point p{0, 0, MOR::nInvalidZ};
	const char* error;
	if (IsPassFloor(L, 1)) {
		error = LuaGetArgs(2, LuaCountArgs(L), L, 1, p.x, p.y, p.z);
	} else {
		PointOrObj position;
		error = LuaGetArgs(-1, lua_gettop(L), L, 1, position);
		p = position;
	}
	if (error) {
		ReportPassQuery(L, kGetPassTypeName, error);
		lua_pushinteger(L, 0);
		lua_pushinteger(L, 0);
		return 2;
	}
	lua_pushinteger(L, PassVoxelOf(p).GetPassType());
	return 1;
}

namespace {

// The position and the pathfinding class's context of GetPassCost,
// IsPassable and IsTunnelPassable; null, or the text to report.
const char* ReadPassPosAndContext(lua_State* L, MOR::Point& p, const PathContext*& context)
{
	int32_t pfClass = 0;
	GameObject* object = nullptr;
	if (const char* error = LuaReadPassPos(L, p, pfClass, object))
		return error;
	// A class number may have no context. Turning that into an error text here means that callers
	// can use the context without a null check once this returns null.
	context = PassContextOf(pfClass);
	return context ? nullptr : kPassNoContext;
}

} // namespace

int l_GetPassCost(lua_State* L)
{
	MOR::Point p;
	const PathContext* context = nullptr;
	if (const char* error = ReadPassPosAndContext(L, p, context)) {
		ReportPassQuery(L, kGetPassCostName, error);
		// Scripts still get a number to calculate with after a reported error.
		lua_pushinteger(L, kPassDefaultCost);
		return 1;
	}
	lua_pushinteger(L, context->CheckClearance(PassVoxelOf(p)));
	return 1;
}

int l_IsPassable(lua_State* L)
{
	MOR::Point p;
	const PathContext* context = nullptr;
	if (const char* error = ReadPassPosAndContext(L, p, context)) {
		ReportPassQuery(L, kIsPassableName, error);
		lua_pushboolean(L, false);
		return 1;
	}
	// Validity is tested first, so an invalid point is answered with false and is not turned into
	// a voxel.
	lua_pushboolean(L, p.IsValid() && context->IsPassableVoxel(PassVoxelOf(p)));
	return 1;
}

int l_IsTunnelPassable(lua_State* L)
{
	MOR::Point p;
	const PathContext* context = nullptr;
	if (const char* error = ReadPassPosAndContext(L, p, context)) {
		ReportPassQuery(L, kIsTunnelPassableName, error);
		lua_pushboolean(L, false);
		return 1;
	}
	const TunnelMap* tunnels = GetTunnelMap();
	TunnelRecord tunnel;
	// A class with a zero tunnel mask uses no tunnels and skips the lookup. The lookup works on
	// the voxel, which many points share, so the last comparison demands that the position equals
	// the entrance itself.
	const bool found = p.IsValid() && context->tunnel_mask != 0 && tunnels &&
					   tunnels->FindTunnel(PassVoxelOf(p), kInvalidVoxel, context->tunnel_mask,
										   context->tunnel_flags | 1, tunnel) &&
					   tunnel.entrance == p;
	lua_pushboolean(L, found);
	return 1;
}

int l_FindPassable(lua_State* L)
{
	MOR::Point p{0, 0, MOR::nInvalidZ};
	int k;
	GameObject* owner = nullptr;
	PassUnitData unit;
	if (lua_isnumber(L, 1)) {
		p = {PassCoordAt(L, 1), PassCoordAt(L, 2), IsPassFloor(L, 3) ? PassCoordAt(L, 3) : MOR::nInvalidZ};
		// The coordinate form reserves three slots even when z is left out, so the options start
		// at slot 4.
		k = 4;
	} else if (lua_type(L, 1) == LUA_TTABLE) {
		owner = PassObjectAt(L, 1);
		if (!owner)
			return 0;
		p = PassObjectStoredPos(owner);
		ReadPassUnitData(owner, unit);
		k = 2;
	} else {
		const MOR::Point* point = LuaToPoint(L, 1);
		if (!point)
			return 0;
		p = *point;
		k = 2;
	}
	if (!p.IsValid())
		return 0;

	// Slots k to k + 4 hold the class or an object to take it from, the maximum distance, the lock
	// radius or an object, the flags and the xyz switch. The values start from the object in slot
	// 1, if there is one.
	int32_t pfClass = unit.pfClass, maxDistance = -1, lockRadius = 0;
	uint32_t flags = unit.flags;
	if (GameObject* classObject = PassObjectAt(L, k)) {
		PassUnitData other;
		if (ReadPassUnitData(classObject, other))
			pfClass = other.pfClass, flags = other.flags;
	} else {
		LuaReadArg(L, k, pfClass);
	}
	LuaReadArg(L, k + 1, maxDistance);
	if (GameObject* lockObject = PassObjectAt(L, k + 2)) {
		PassUnitData other;
		if (ReadPassUnitData(lockObject, other))
			lockRadius = other.destlockRadius;
		// The lock object also replaces the object in slot 1 as the owner passed to the search.
		owner = lockObject;
	} else {
		LuaReadArg(L, k + 2, lockRadius);
	}
	// Explicit flags come after the class argument and so win over the flags taken from either
	// object.
	LuaReadArg(L, k + 3, flags);
	bool xyz = false;
	LuaReadValue(L, k + 4, xyz);

	const PathContext* context = PassContextOf(pfClass);
	if (!context)
		return ReportPassQuery(L, kFindPassableName, kPassNoContext);
	const MOR::Point found = FindPassableByTrials(maxDistance, [&](int32_t radius) {
		return FindNearestPassable(context, p, radius, flags, lockRadius, owner);
	});
	if (!found.IsValid())
		return 0;
	return PushPassResult(L, found, xyz);
}

int l_FindPassableTile(lua_State* L)
{
	MOR::Point p{0, 0, MOR::nInvalidZ};
	uint32_t options = 0;
	int k;
	GameObject* owner = nullptr;
	PassUnitData unit;
	const char* error = nullptr;
	if (lua_isnumber(L, 1)) {
		// A nil z reads as none, a nil flag word as 0.
		const int count = LuaCountArgs(L);
		error = LuaGetArgs(2, std::min(count, 2), L, 1, p.x, p.y);
		if (!error && count >= 3 && !lua_isnil(L, 3))
			error = LuaReadArg(L, 3, p.z);
		if (!error && count >= 4 && !lua_isnil(L, 4))
			error = LuaReadArg(L, 4, options);
		k = 5;
	} else if (lua_type(L, 1) == LUA_TTABLE) {
		owner = PassObjectAt(L, 1);
		if (!owner) {
			error = ErrExpectedLuaGameObject;
		} else {
			p = PassObjectStoredPos(owner);
			ReadPassUnitData(owner, unit);
			if (!lua_isnoneornil(L, 2))
				error = LuaReadArg(L, 2, options);
		}
		k = 3;
	} else {
		const MOR::Point* point = LuaToPoint(L, 1);
		if (!point)
			error = ErrExpectedPoint;
		else
			p = *point;
		if (!error && !lua_isnoneornil(L, 2))
			error = LuaReadArg(L, 2, options);
		k = 3;
	}
	if (error)
		return ReportPassQuery(L, kFindPassableTileName, error);
	if (!p.IsValid())
		return 0;

	// INT_MAX stands for no distance limit; the check on unbounded lists below relies on it.
	int32_t maxDistance = INT_MAX, minDistance = 0, pfClass = unit.pfClass, lockRadius = 0, listSize = 0;
	uint32_t flags = unit.flags;
	LuaFunction filter;
	if (options & kTileLimitDist) {
		LuaReadArg(L, k, maxDistance);
		LuaReadArg(L, k + 1, minDistance);
		k += 2;
		// A negative minimum counts as 0 and the maximum must lie strictly above it: 1200 with -5
		// searches from 0 to 1200, while a maximum of 0 is reported.
		minDistance = std::max(minDistance, 0);
		if (maxDistance <= minDistance)
			return ReportPassQuery(L, kFindPassableTileName, kTileDistOrder);
	}
	if (options & kTilePassClass) {
		if (lua_type(L, k) == LUA_TTABLE) {
			PassUnitData other;
			GameObject* classObject = PassObjectAt(L, k);
			if (classObject && ReadPassUnitData(classObject, other))
				pfClass = other.pfClass, flags = other.flags;
		} else if (IsPassFloor(L, k)) {
			// A plain number changes the class but keeps the flags read so far; an object replaces
			// both.
			LuaReadArg(L, k, pfClass);
		} else if (!lua_isnoneornil(L, k) && !lua_isboolean(L, k)) {
			return ReportPassQuery(L, kFindPassableTileName, kTileClassArg);
		}
		++k;
	}
	if (options & kTileCanDestlock) {
		// The slot holds an object, whose radius is used and which becomes the owner, or true for
		// the radius of the object in slot 1, or the radius as a number.
		if (lua_type(L, k) == LUA_TTABLE) {
			GameObject* lockObject = PassObjectAt(L, k);
			if (!lockObject)
				return ReportPassQuery(L, kFindPassableTileName, kTileLockObject);
			PassUnitData other;
			if (ReadPassUnitData(lockObject, other))
				lockRadius = other.destlockRadius;
			owner = lockObject;
		} else if (lua_isboolean(L, k) && lua_toboolean(L, k)) {
			PassUnitData own;
			if (!ReadPassUnitData(owner, own))
				return ReportPassQuery(L, kFindPassableTileName, kTileLockOwnPath);
			lockRadius = own.destlockRadius;
		} else {
			LuaReadArg(L, k, lockRadius);
		}
		++k;
	}
	// Must follow the class argument, since a class object can replace the flags and with them the
	// voxel-aligned bit.
	const bool voxelCentres = (options & kTileVoxelCenters) || (flags & pfmVoxelAligned);
	const bool xyz = options & kTileReturnXYZ;
	if (options & kTileCollectList) {
		// A number caps the list, true collects without a cap (-1), and anything else leaves 0,
		// which means a single result.
		if (IsPassFloor(L, k)) {
			LuaReadArg(L, k, listSize);
			if (listSize <= 0)
				return 0;
		} else {
			listSize = lua_toboolean(L, k) ? -1 : 0;
		}
		++k;
	}
	if (options & kTileLuaFilter) {
		if (lua_isfunction(L, k))
			LuaReadArg(L, k, filter);
		else if (!lua_isnoneornil(L, k) && !lua_isboolean(L, k))
			return ReportPassQuery(L, kFindPassableTileName, kTileFilterArg);
	}
	if (listSize != 0 && xyz)
		return ReportPassQuery(L, kFindPassableTileName, kTileListXYZ);
	// An uncapped list does not end the search by itself, so a distance limit has to.
	if (listSize < 0 && maxDistance == INT_MAX)
		return ReportPassQuery(L, kFindPassableTileName, kTileListUnbounded);

	const PathContext* context = PassContextOf(pfClass);
	if (!context)
		return ReportPassQuery(L, kFindPassableTileName, kPassNoContext);

	const Terrain* terrain = GetTerrain();
	std::vector<MOR::Point> list;
	bool aborted = false;
	// The callback returns 0 to go on, 1 to stop at this candidate, or kShellAbort. The script
	// filter runs last, so it sees only candidates that passed the centre and destlock tests.
	const MOR::Point found =
		FindPassablePointInShells(context, p, maxDistance, minDistance, [&](const MOR::Point& candidate) -> int {
			if (voxelCentres && !OnPassSlabCentre(candidate))
				return 0;
			if (lockRadius && !CanPlaceDestlock(candidate, lockRadius, owner, nullptr, false))
				return 0;
			if (filter.L) {
				// The filter runs script code that may replace the terrain or this level's grid.
				// The grid is noted before the call and compared afterwards, because the search
				// must not go on over a grid that has been exchanged.
				const PassGrid* grid = context->GetPassGrid(PassVoxelOf(candidate).level);
				const bool accepted = filter.TestXYZ(candidate.x, candidate.y, candidate.z);
				if (GetTerrain() != terrain || context->GetPassGrid(PassVoxelOf(candidate).level) != grid) {
					aborted = true;
					return kShellAbort;
				}
				if (!accepted)
					return 0;
			}
			if (listSize == 0)
				return 1;
			if (listSize < 0 || int32_t(list.size()) < listSize)
				list.push_back(candidate);
			// With a cap of 3, the third push brings the size to 3 and ends the search here.
			return listSize > 0 && int32_t(list.size()) >= listSize ? 1 : 0;
		});
	// An abort also discards the points collected up to then.
	if (aborted)
		return 0;
	if (listSize == 0)
		return found.IsValid() ? PushPassResult(L, found, xyz) : 0;
	if (list.empty())
		return 0;
	lua_createtable(L, int(list.size()), 0);
	for (size_t i = 0; i < list.size(); ++i) {
		LuaPushPoint(L, list[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

int l_FindPassableZ(lua_State* L)
{
	MOR::Point p{0, 0, MOR::nInvalidZ};
	// INT_MIN marks an upward range that was not given; it is replaced by the downward one further
	// down.
	int32_t pfClass = 0, down = INT_MAX, up = INT_MIN;
	const char* error;
	if (IsPassFloor(L, 1)) {
		error = LuaGetArgs(2, LuaCountArgs(L), L, 1, p.x, p.y, p.z, pfClass, down, up);
	} else if (lua_type(L, 1) == LUA_TTABLE) {
		GameObject* object = PassObjectAt(L, 1);
		// The object form has no class slot: slots 2 and 3 are down and up. With a point, slot 2
		// is the class and the ranges follow it.
		error = object ? LuaGetArgs(1, LuaCountArgs(L), L, 2, down, up) : ErrExpectedLuaGameObject;
		if (object) {
			p = PassObjectStoredPos(object);
			PassUnitData unit;
			if (ReadPassUnitData(object, unit))
				pfClass = unit.pfClass;
		}
	} else {
		const MOR::Point* point = LuaToPoint(L, 1);
		error = point ? LuaGetArgs(1, LuaCountArgs(L), L, 2, pfClass, down, up) : ErrExpectedPoint;
		if (point)
			p = *point;
	}
	if (!error && !p.IsValid())
		error = kPassPointValid;
	const PathContext* context = error ? nullptr : PassContextOf(pfClass);
	if (!error && !context)
		error = kPassNoContext;
	if (error)
		return ReportPassQuery(L, kFindPassableZName, error);
	if (up == INT_MIN)
		up = down;
	// The cap comes after the copy, so with neither range given both are 131070, and a lone down
	// of 500 searches 500 each way.
	const int32_t z = context->FindPassableZ(p, std::min(down, kPassZLimit), std::min(up, kPassZLimit));
	// INT32_MIN is the search's answer for no height; the script then gets no value.
	if (z == INT32_MIN)
		return 0;
	lua_pushinteger(L, z);
	return 1;
}

} // namespace VEX
