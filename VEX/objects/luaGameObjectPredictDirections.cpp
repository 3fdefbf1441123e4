// Directions and motion of objects for scripts: the turn toward an object or
// a point, vectors between objects, speeds and predicted positions, the
// nearest object of a list, and per-object random numbers. Positions are
// visual ones, read at an object's clock.
#include <algorithm>
#include <cstdint>

#include "MOR/math/crRandom.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

constexpr char kAngleToObjectName[] = "VEX::l_AngleToObject";
constexpr char kAngleToPointName[] = "VEX::l_AngleToPoint";
constexpr char kVectorTo2DName[] = "VEX::l_VectorTo2D";
constexpr char kVectorToName[] = "VEX::l_VectorTo";
constexpr char kGetVelocityName[] = "VEX::l_GetVelocity";
constexpr char kPredictPosName[] = "VEX::l_PredictPos";
constexpr char kFindNearestName[] = "VEX::l_FindNearestObject";
constexpr char kObjRandomName[] = "VEX::l_ObjRandom";
constexpr char kRangeNotNumber[] = "lua_type(L, 2) == LUA_TNUMBER";
constexpr char kNegativeRange[] = "range >= 0";
constexpr char kInteractionRand[] = "InteractionRand";
constexpr char kObjRandomLabel[] = "ObjRandom";

constexpr int32_t kFullTurn = 21600;
constexpr int32_t kHalfTurn = 10800;

using DirSquare128 = unsigned __int128;

// The turn from the object's final angle to the direction from `from` to
// `to`, in -10799 .. 10800: straight behind is a positive half turn.
int32_t TurnToward(GameObject* object, const MOR::Point& from, const MOR::Point& to)
{
	int32_t heading = MOR::Atan2(int64_t(to.y) - from.y, int64_t(to.x) - from.x);
	if (heading < 0)
		heading += kFullTurn;
	int32_t turn = (heading - object->GetAngle()) % kFullTurn;
	if (turn < 0)
		turn += kFullTurn;
	return turn <= kHalfTurn ? turn : turn - kFullTurn;
}

// A coordinate difference kept in 32 bits as the scripts' points are.
int32_t DirDiff(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

int PushNoVector(lua_State* L)
{
	LuaPushPoint(L, MOR::Point{0, 0, MOR::nInvalidZ});
	return 1;
}

int PushVectorBetween(lua_State* L, const char* name, bool in3D)
{
	GameObject *from = nullptr, *to = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, from, to);
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		return PushNoVector(L);
	}
	const int32_t clock = to->GetObjectTime();
	const MOR::Point a = from->GetVisualPos(clock), b = to->GetVisualPos(clock);
	MOR::Point v{DirDiff(b.x, a.x), DirDiff(b.y, a.y), MOR::nInvalidZ};
	if (in3D && a.IsValidZ() && b.IsValidZ())
		v.z = DirDiff(b.z, a.z);
	LuaPushPoint(L, v);
	return 1;
}

DirSquare128 DirSquareOf(int64_t d)
{
	const uint64_t m = d < 0 ? uint64_t(-d) : uint64_t(d);
	return DirSquare128(m) * m;
}

// The nearest-object query as read: the list, the point, the bound on the
// squared distance and the filter with its extra arguments.
struct NearestQuery {
	LuaTable list;
	MOR::Point point;
	DirSquare128 bound = ~DirSquare128(0);
	LuaFunction filter;
	bool filtered = false;
};

// (list, point [, filter, ...]) or (list, point, distance [, filter, ...]);
// a nil filter is none. The text of the failing form, or null.
const char* ReadNearestQuery(lua_State* L, NearestQuery& q)
{
	if (const char* error = LuaReadArg(L, 1, q.list))
		return error;
	if (const char* error = LuaReadValue(L, 2, q.point))
		return error;
	int filterAt = 3;
	if (lua_type(L, 3) == LUA_TNUMBER) {
		int32_t distance = 0;
		if (const char* error = LuaReadArg(L, 3, distance))
			return error;
		q.bound = DirSquareOf(distance);
		filterAt = 4;
	} else if (!lua_isnoneornil(L, 3) && lua_type(L, 3) != LUA_TFUNCTION) {
		return ErrExpectedNumber; // neither a filter nor a distance
	}
	if (lua_isnoneornil(L, filterAt))
		return nullptr;
	if (const char* error = LuaReadArg(L, filterAt, q.filter))
		return error;
	q.filtered = true;
	return nullptr;
}

// The visual position as the nearest-object search needs it. A free object
// that is neither attached nor moving is drawn where it is stored, so its
// position is read in place and the object clock is not consulted.
MOR::Point NearestPosOf(GameObject* object)
{
	constexpr uint32_t kMoves = 1u << ComponentAttach::kBit | 1u << ComponentInterpolation::kBit;
	const MOR::Point p = object->m_pos;
	if (!(object->m_componentMask & kMoves) && p.IsValid() && p.IsValidZ())
		return p;
	return object->GetVisualPos(object->GetObjectTime());
}

// The squared distance from the query point; within the map every
// difference fits 32 bits and the sum 64, so the 128-bit sum is the rare case.
DirSquare128 NearestDist2(const MOR::Point& p, const MOR::Point& q, bool withZ)
{
	const int64_t dx = int64_t(p.x) - q.x, dy = int64_t(p.y) - q.y, dz = withZ ? int64_t(p.z) - q.z : 0;
	constexpr int64_t kSmall = int64_t(1) << 31;
	if (dx > -kSmall && dx < kSmall && dy > -kSmall && dy < kSmall && dz > -kSmall && dz < kSmall)
		return DirSquare128(uint64_t(dx * dx) + uint64_t(dy * dy) + uint64_t(dz * dz));
	return DirSquareOf(dx) + DirSquareOf(dy) + DirSquareOf(dz);
}

bool PassesFilter(const NearestQuery& q, GameObject* object)
{
	const int n = q.filter.PushWithObject(object);
	LuaBoolOrName result;
	return q.filter.CallAndReadResults(n, result) && result.value;
}

// The object tested by Random and IsSyncObject: any record holding a game
// object with the sync flag, alive or not.
bool IsSyncRecord(void* record)
{
	return record && GetGameObjectModel().IsGameObject(record) &&
		   (static_cast<GameObject*>(record)->m_gameFlags & gofSyncObject) != 0;
}

} // namespace

int l_AngleToObject(lua_State* L)
{
	GameObject *object = nullptr, *other = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, other);
	if (!status.ok)
		return LuaFailWith(L, kAngleToObjectName, status, EFailResult::Zero);
	const int32_t clock = object->GetObjectTime();
	lua_pushinteger(L, TurnToward(object, object->GetVisualPos(clock), other->GetVisualPos(clock)));
	return 1;
}

int l_AngleToPoint(lua_State* L)
{
	GameObject* object = nullptr;
	MOR::Point target;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, target);
	if (!status.ok)
		return LuaFailWith(L, kAngleToPointName, status, EFailResult::Zero);
	lua_pushinteger(L, TurnToward(object, object->GetVisualPos(object->GetObjectTime()), target));
	return 1;
}

int l_VectorTo2D(lua_State* L) { return PushVectorBetween(L, kVectorTo2DName, false); }

int l_VectorTo(lua_State* L) { return PushVectorBetween(L, kVectorToName, true); }

int l_GetVelocity(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t offset = 0;
	bool sinceLast = false;
	LuaArgsStatus status;
	if (lua_type(L, 2) == LUA_TNUMBER)
		LuaReadArgRange<1>(L, status, 3, 2, object, offset, sinceLast);
	else
		LuaReadArgRange<1>(L, status, 2, 1, object, sinceLast);
	if (!status.ok)
		return LuaFailWith(L, kGetVelocityName, status, EFailResult::Zero);
	const int32_t time = int32_t(uint32_t(object->GetObjectTime()) + uint32_t(offset));
	lua_pushinteger(L, lua_Integer(object->GetVelocityVector(time, sinceLast).Len()));
	return 1;
}

int l_PredictPos(lua_State* L)
{
	GameObject* object = nullptr;
	int32_t offset = 0;
	bool extrapolate = false;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, object, offset, extrapolate);
	if (!status.ok) {
		LuaReportArgs(L, kPredictPosName, status);
		return PushNoVector(L);
	}
	const int32_t time = int32_t(uint32_t(object->GetObjectTime()) + uint32_t(offset));
	LuaPushPoint(L, object->GetVisualPos(time, extrapolate));
	return 1;
}

int l_FindNearestObject(lua_State* L)
{
	NearestQuery q;
	if (const char* error = ReadNearestQuery(L, q)) {
		LuaReportArgError(L, kFindNearestName, error, 1);
		return 0;
	}
	const bool pointHasZ = q.point.IsValidZ();
	const lua_Unsigned count = lua_rawlen(L, q.list.index);
	DirSquare128 best = q.bound;
	lua_Integer bestIndex = 0;
	for (lua_Unsigned i = 1; i <= count; ++i) {
		// The record under t[true] of the entry, read in place.
		void* record = LuaRawGetElementUserDataAt(L, q.list.index, lua_Integer(i), true);
		GameObject* object = LuaToLiveGameObject(record);
		if (!object || (q.filtered && !PassesFilter(q, object)))
			continue;
		const MOR::Point p = NearestPosOf(object);
		const DirSquare128 d2 = NearestDist2(p, q.point, pointHasZ && p.IsValidZ());
		if (d2 < best) {
			best = d2;
			bestIndex = lua_Integer(i);
		}
	}
	if (bestIndex == 0)
		return 0;
	lua_rawgeti(L, q.list.index, bestIndex);
	lua_pushinteger(L, bestIndex);
	return 2;
}

int l_ObjRandom(lua_State* L)
{
	lua_Integer range = INT64_MAX;
	if (!lua_isnoneornil(L, 2)) {
		if (lua_type(L, 2) != LUA_TNUMBER)
			return LuaFailWith(L, kObjRandomName, kRangeNotNumber, EFailResult::Zero);
		// A float range is truncated, held inside the 64-bit integers.
		range = lua_isinteger(L, 2) ? lua_tointeger(L, 2)
									: lua_Integer(std::clamp<lua_Number>(lua_tonumber(L, 2), -9.0e18, 9.0e18));
		if (range < 0)
			return LuaFailWith(L, kObjRandomName, kNegativeRange, EFailResult::Zero);
	}
	if (IsSyncRecord(LuaToCObject(L, 1))) {
		const bool labelled = lua_gettop(L) >= 3;
		lua_pushvalue(L, 1);
		const int object = lua_gettop(L);
		LuaGetFunction(L, nullptr, kInteractionRand);
		lua_pushinteger(L, range);
		if (labelled)
			lua_pushvalue(L, 3);
		else
			lua_pushstring(L, kObjRandomLabel);
		lua_pushvalue(L, object);
		if (LuaCallFunction(L, kObjRandomLabel, 3, 1, 0) != LUA_OK) {
			lua_settop(L, object - 1);
			lua_pushinteger(L, 0);
		}
		return 1;
	}
	lua_pushinteger(L, range == 0 ? 0 : lua_Integer(uint64_t(MOR::AsyncRand()) % uint64_t(range)));
	return 1;
}

int l_IsSyncObject(lua_State* L)
{
	lua_pushboolean(L, IsSyncRecord(LuaToCObject(L, 1)));
	return 1;
}

} // namespace VEX
