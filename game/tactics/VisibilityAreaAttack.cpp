// GetAreaAttackTargets: the combat objects around a point that an area
// attack (an explosion, a cone of fire) reaches by line of sight, each with
// how much of it is seen.
#include <algorithm>

#include "MOR/math/crBox.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/GameSpecificUnits.h"
#include "game/tactics/VisibilityLOF.h"
#include "game/tactics/VisibilityLOS.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Turns a script's description of an area attack into two parallel lists: the objects reached and
// how much of each is seen. The arguments are read into one record, which supplies the attacker's
// sight points and the range or cone of the area. A map enumeration gathers sight points of the
// objects that pass its filters, and one batch line-of-sight call then tests them against the
// attacker's points. The candidate index kept in each gathered point ties the results back to the
// objects, so the two lists have to grow in step.
constexpr char kAreaAttackName[] = "VEX::l_GetAreaAttackTargets";
constexpr char kAreaAttackExpectedBoolOrNil[] = "Expected boolean or nil";

uint32_t DefaultEnumFlagsOf(MOR::StrID name)
{
	const CStaticClass* cls = CStaticClass::Get(name);
	return cls ? cls->m_enumFlags : 0;
}

struct AreaAttackArgs {
	Point pos;
	int32_t stance = 1;
	bool visibleOnly = false;
	int32_t range = 0, minRange = 0, coneAngle = -1;
	int32_t heading = 0;
	Point direction = MOR::InvalidPoint;
	Point occupiedPos;
	bool skipAdjacentCovers = false;
};

// The arguments, or the message of the first that cannot be read.
const char* ReadAreaAttackArgs(lua_State* L, AreaAttackArgs& a)
{
	int n = lua_gettop(L);
	// Trailing nils count as not given, but the count stops at the four required arguments, so a
	// nil range still reaches its own reader and error.
	while (n > 4 && lua_isnil(L, n))
		--n;
	if (n < 4)
		return ErrInvalidArgCount;
	const Point* pos = LuaToPoint(L, 1);
	if (!pos)
		return ErrExpectedPoint;
	a.pos = a.occupiedPos = *pos;
	if (lua_type(L, 2) == LUA_TNUMBER || lua_type(L, 2) == LUA_TSTRING)
		a.stance = ReadStanceArg(L, 2, nullptr);
	if (!lua_isnil(L, 3) && lua_type(L, 3) != LUA_TBOOLEAN)
		return kAreaAttackExpectedBoolOrNil;
	a.visibleOnly = lua_toboolean(L, 3);
	if (const char* error = LuaReadArg(L, 4, a.range))
		return error;
	if (n >= 5 && !lua_isnil(L, 5))
		if (const char* error = LuaReadArg(L, 5, a.minRange))
			return error;
	if (n >= 6 && !lua_isnil(L, 6))
		if (const char* error = LuaReadArg(L, 6, a.coneAngle))
			return error;
	// A direction matters just for a cone. A number is taken as the heading, while a point or an
	// object's visual position is taken as the direction.
	if (a.coneAngle >= 0 && n >= 7) {
		lua_Integer heading = 0;
		if (LuaToIntegerIfNumber(L, 7, heading))
			a.heading = int32_t(heading);
		else if (const Point* p = LuaToPoint(L, 7))
			a.direction = *p;
		else if (GameObject* o = LuaToGameObjectArg(L, 7))
			a.direction = o->GetVisualPos(o->GetObjectTime());
	}
	if (n >= 8)
		if (const Point* p = LuaToPoint(L, 8))
			a.occupiedPos = *p;
	if (n >= 9 && lua_type(L, 9) == LUA_TBOOLEAN)
		a.skipAdjacentCovers = lua_toboolean(L, 9);
	return nullptr;
}

} // namespace

int l_GetAreaAttackTargets(lua_State* L)
{
	AreaAttackArgs a;
	if (const char* error = ReadAreaAttackArgs(L, a)) {
		LuaReportArgError(L, kAreaAttackName, error, 1);
		return 0;
	}
	LOSPointList attack;
	AddUnitLOSPoints(L, attack, nullptr, a.pos, 0, MOR::StrID(), a.stance, a.range, 1, 0);
	Point origin = a.pos;
	// Without a cone the first attack point moves over the given position but keeps its own
	// height, and the area is centred there. With a cone the origin stays the given position.
	if (a.coneAngle < 0 && !attack.empty()) {
		attack[0].pos.x = a.pos.x;
		attack[0].pos.y = a.pos.y;
		origin = attack[0].pos;
	}
	LOFObjectList adjacent;
	if (a.skipAdjacentCovers)
		GetAdjacentCoverObjects(L, adjacent, a.occupiedPos);
	if (origin.z == nInvalidZ)
		origin.z = GetWalkableSurfaceZ(origin);
	ViewRangeCone area;
	area.Init(origin, a.range, a.coneAngle, a.heading, a.direction, a.minRange);

	static const MOR::StrID destroyable("Destroyable"), combatObject("CombatObject");
	// Keeps the bits both classes share: 0b0110 and 0b0011 would give 0b0010. An unknown class
	// contributes 0 and empties the mask.
	const uint32_t flags = DefaultEnumFlagsOf(destroyable) & (DefaultEnumFlagsOf(combatObject) & StaticClassEnumFlags);
	LOSPointList points;
	LOFObjectList candidates;
	auto consider = [&](GameObject* o) {
		if (!(o->m_enumFlags & efRoot))
			return esContinue;
		if (!IsObjKindOf(o, g_ClassCombatObject) && !IsObjKindOf(o, g_ClassDestroyable))
			return esContinue;
		const bool unit = IsObjKindOf(o, g_ClassUnit);
		// Hidden units still count unless visibleOnly is set; other hidden objects drop out either
		// way.
		if (!(o->m_enumFlags & efVisible) && (a.visibleOnly || !unit))
			return esContinue;
		if (IsDeadOrDestroyed(L, o) || (!unit && IsInvulnerable(L, o)))
			return esContinue;
		if (std::find(adjacent.begin(), adjacent.end(), o) != adjacent.end())
			return esContinue;
		// The points are tagged with the index the object will get. An object that adds no points
		// is not appended, so the next one reuses that index.
		const size_t before = points.size();
		AddObjectLOSPoints(L, points, o, o->GetVisualPos(o->GetObjectTime()), o->GetAngle(), -1, -1, 1, &area,
			int32_t(candidates.size()));
		if (points.size() > before)
			candidates.push_back(o);
		return esContinue;
	};
	if (MapGridExists()) {
		// In 64 bits: a range near the integer limit must not wrap.
		const int64_t radius = int64_t(a.range) + 3600 + ParamValue(UnitHitRadius);
		// A range of 10000 searches 13600 plus UnitHitRadius. A radius of zero or less, from a
		// negative range, falls back to the single map cell under the origin.
		if (radius > 0) {
			MapEnumCircle(MOR::Circle{origin, int32_t(std::min<int64_t>(radius, INT32_MAX))}, consider, flags, 0);
		} else if (const MapCell* cell = MapGetCell(origin); cell && (cell->m_flags & (flags | 1)) == (flags | 1)) {
			cell->Enum(consider, flags | 1, 1);
		}
	}

	std::vector<int32_t> kinds(candidates.size(), 0);
	LOSHits hits;
	const int32_t m = int32_t(attack.size()), n = int32_t(points.size());
	if (m > 0 && n > 0 && ComputeLOSHits(hits, attack.data(), m, points.data(), n, losSkipOwn, false)) {
		for (int32_t i = 0; i < n; ++i) {
			const LOSPoint& t = points[size_t(i)];
			for (int32_t j = 0; j < m; ++j) {
				// The counts form one row of m entries per target point: with m = 3, point 2 and
				// attack point 1 meet at entry 7. One clear line is enough for a point, and the
				// object keeps the highest kind among its seen points.
				if (hits.counts[size_t(i) * size_t(m) + size_t(j)] > 0) {
					kinds[size_t(t.index)] = std::max(kinds[size_t(t.index)], t.kind);
					break;
				}
			}
		}
	}
	lua_createtable(L, int(candidates.size()), 0);
	lua_createtable(L, int(candidates.size()), 0);
	int32_t k = 0;
	for (size_t c = 0; c < candidates.size(); ++c) {
		if (kinds[c] == 0)
			continue;
		// Counted apart from c, so unseen candidates leave no holes in the script lists.
		++k;
		PushCObject(L, candidates[c]);
		// With the value on top, the object list lies at -3; once it is popped and the kind is
		// pushed, the same holds for the kind list at -2.
		lua_rawseti(L, -3, k);
		lua_pushinteger(L, kinds[c]);
		lua_rawseti(L, -2, k);
	}
	return 2;
}

} // namespace VEX
