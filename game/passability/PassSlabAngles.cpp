// Neighbour slabs and unit angles: the slabs a large unit covers, the open
// directions around a slab, and the facings that fit a prone unit (lying
// across its own tile and the one behind) and a large unit (its own, the one
// ahead and the one behind). Every scan is the first context's neighbour
// scan with "const.TunnelMaskWalkFlat" tunnels.
#include <cstdlib>

#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfPathFlags.h"
#include "VEX/script/luaExports.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/values/luaValueTypes.h"
#include "game/passability/PassSlab.h"
#include "lua/luaCore.h"
#include "game/passability/PassSlabLua.h"
#include "game/tactics/GameSpecificUnits.h"

namespace VEX {


namespace {

// The direction from a to b in 0..21599 (0 when they share x and y).
int32_t SlabDirAngle(const MOR::Point& a, const MOR::Point& b)
{
	return MOR::NormalizeAngle(MOR::Atan2(int64_t(b.y) - a.y, int64_t(b.x) - a.x));
}

uint32_t WalkFlatMask() { return uint32_t(TunnelMaskWalkFlat.m_value); }

// The unit's class context, else the first; and its ignore list, the unit
// and its target dummy.
struct AngleSearchUnit {
	const PathContext* context = nullptr;
	GameObject* ignore[2] = {};
	int32_t count = 0;

	AngleSearchUnit(lua_State* L, GameObject* unit)
	{
		const ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
		context = path ? GetPathContext(int32_t(path->m_flags & pfClassMask)) : nullptr;
		if (!unit)
			return;
		ignore[count++] = unit;
		if (GameObject* dummy = GetTargetDummy(L, unit))
			ignore[count++] = dummy;
	}
	bool Occupied(const MOR::Point& p) const { return FindPosOccupant(p, ignore, count) != nullptr; }
};

int32_t AbsDiff(int32_t a, int32_t b) { return std::abs(AngleDiff(a, b)); }

} // namespace

void LargeUnitBodySlabs(MOR::Point& P, int32_t angle, SlabPointList& out)
{
	out.clear();
	P = GetPassSlabPos(P, nullptr);
	if (!P.IsValid())
		return;
	out.push_back(P);
	const MOR::Point D = SlabBackOffset(angle);
	const int64_t behindX = int64_t(P.x) + D.x, behindY = int64_t(P.y) + D.y;
	const int64_t aheadX = int64_t(P.x) - D.x, aheadY = int64_t(P.y) - D.y;
	ForEachPassSlabNeighbour(P, WalkFlatMask(), [&](const MOR::Point& n) {
		if ((n.x == behindX && n.y == behindY) || (n.x == aheadX && n.y == aheadY))
			out.push_back(n);
	});
}

void ForEachProneRoomDirection(const MOR::Point& slab, uint32_t mask, MOR::FunctionRef<void(int32_t)> callback)
{
	ForEachPassSlabNeighbour(slab, mask, [&](const MOR::Point& n) { callback(SlabDirAngle(slab, n)); });
}

void GetNeighbourSlabDirMask(const MOR::Point& slab, uint32_t tunnelMask, const MOR::Point& reference, uint8_t& mask)
{
	ForEachPassSlabNeighbour(slab, tunnelMask, [&](const MOR::Point& n) {
		mask |= uint8_t(1u << ((AngleOctant(SlabDirAngle(reference, n)) + 4) % 8));
	});
}

int32_t FindProneAngleAt(lua_State* L, GameObject* unit, const MOR::Point& pos, int32_t angle, int32_t maxDeviation)
{
	passslab::AssertGameThread();
	const AngleSearchUnit who(L, unit);
	int32_t flags[8] = {};
	const MOR::Point S = GetPassSlabPos(pos, who.context);
	if (S.IsValid()) {
		ForEachPassSlabNeighbour(S, WalkFlatMask(), [&](const MOR::Point& n) {
			flags[AngleOctant(SlabDirAngle(S, n))] |= 1;
			GameObject* occupant = FindPosOccupant(n, who.ignore, who.count);
			if (!occupant)
				return;
			flags[AngleOctant(SlabDirAngle(S, n))] |= 2;
			if (GetUnitStance(L, occupant) != 3)
				return;
			// A prone occupant's legs lie on the tile behind it, and a
			// diagonal body crosses one more tile beside it.
			const MOR::Point back = SlabBackOffset(occupant->GetAngle());
			const MOR::Point B{n.x + back.x, n.y + back.y, n.z};
			if (std::abs(int64_t(B.x) - S.x) <= kSlabTile && std::abs(int64_t(B.y) - S.y) <= kSlabTile)
				flags[AngleOctant(SlabDirAngle(S, B))] |= 4;
			if (B.x != n.x && B.y != n.y) {
				MOR::Point crossed{n.x, B.y, n.z};
				if (crossed.x == S.x && crossed.y == S.y)
					crossed = {B.x, n.y, n.z};
				flags[AngleOctant(SlabDirAngle(S, crossed))] |= 4;
			}
		});
	}
	const int32_t own = unit ? unit->GetAngle() : 0;
	int32_t best = -1;
	int64_t bestScore = 0;
	for (int32_t i = 0; i < 8; ++i) {
		const int32_t candidate = 2700 * i;
		const int32_t dev = AbsDiff(candidate, angle);
		if (maxDeviation >= 0 && dev > maxDeviation)
			continue;
		const int32_t legs = flags[(i + 4) % 8];
		const int64_t score = dev / 60 + (!(legs & 1) ? 100000 : (legs & 2) ? 10000 : (legs & 4) ? 1000 : 0);
		const bool wins = best < 0 || score < bestScore ||
			(score == bestScore && (unit ? AbsDiff(candidate, own) < AbsDiff(best, own) : true));
		if (wins)
			best = candidate, bestScore = score;
	}
	return best;
}

bool FindLargeUnitAngleAt(lua_State* L, GameObject* unit, const MOR::Point& pos, int32_t angle, bool freeTurn,
						  int32_t maxDeviation, int32_t& outAngle)
{
	passslab::AssertGameThread();
	const AngleSearchUnit who(L, unit);
	// The unit's facing to the nearest octant; 21600 stands for 0.
	const int32_t R = unit ? (unit->GetAngle() + 1350) / 2700 * 2700 : 0;
	bool reach[8] = {}, occupied[8] = {};
	const MOR::Point S = GetPassSlabPos(pos, who.context);
	if (S.IsValid()) {
		ForEachPassSlabNeighbour(S, WalkFlatMask(), [&](const MOR::Point& n) {
			const int32_t b = (SlabDirAngle(S, n) + 1350) / 2700 * 2700;
			if (!freeTurn && b % 21600 != R % 21600 && b % 21600 != (R + 10800) % 21600)
				return;
			const int32_t k = b / 2700 % 8;
			reach[k] = true;
			if (who.Occupied(n))
				occupied[k] = true;
		});
	}
	auto blocked = [&](int32_t k) { return !reach[k] || occupied[k]; };
	const int32_t blockedSides = blocked(0) + blocked(2) + blocked(4) + blocked(6);
	int32_t best = -1;
	int64_t bestScore = 0;
	for (int32_t i = 0; i < 8; ++i) {
		if (!reach[i])
			continue;
		const int32_t candidate = 2700 * i;
		const int32_t dev = AbsDiff(candidate, angle);
		int64_t score = dev / 60;
		if (maxDeviation > 0 && dev > maxDeviation)
			score += 10000000;
		if (occupied[i])
			score += 1000000;
		if (blocked((i + 4) % 8))
			score += 100000;
		if (i % 2)
			score += 1000 * blockedSides;
		if (best < 0 || score < bestScore || (score == bestScore && AbsDiff(candidate, R) < AbsDiff(best, R)))
			best = candidate, bestScore = score;
	}
	outAngle = best;
	return best >= 0 && bestScore <= 180 && !who.Occupied(S);
}

// --- Script functions ------------------------------------------------------------------------------

int l_FindProneAngle(lua_State* L)
{
	// Never reports: what does not read keeps its default.
	GameObject* unit = LuaToGameObjectArg(L, 1);
	MOR::Point pos = unit ? StoredSlabPos(unit) : ptInvalidPos;
	lua_Integer angle = unit ? unit->GetAngle() : 0, deviation = -1;
	if (const MOR::Point* p = LuaToPoint(L, 2))
		pos = *p;
	LuaToIntegerOrText(L, 3, angle);
	LuaToIntegerOrText(L, 4, deviation);
	lua_pushinteger(L, FindProneAngleAt(L, unit, pos, int32_t(angle), int32_t(deviation)));
	return 1;
}

int l_FindLargeUnitAngle(lua_State* L)
{
	// Without a live unit there is no facing to search from.
	GameObject* unit = LuaToGameObjectArg(L, 1);
	if (!unit)
		return 0;
	const MOR::Point* p = LuaToPoint(L, 2);
	const MOR::Point pos = p ? *p : StoredSlabPos(unit);
	lua_Integer angle = 0;
	if (!LuaToIntegerIfNumber(L, 3, angle))
		angle = unit->GetAngle();
	const bool freeTurn = !(lua_type(L, 4) == LUA_TBOOLEAN && !lua_toboolean(L, 4));
	int32_t found = -1;
	if (FindLargeUnitAngleAt(L, unit, pos, int32_t(angle), freeTurn, -1, found)) {
		lua_pushinteger(L, found);
		return 1;
	}
	if (found < 0)
		return 0;
	lua_pushnil(L);
	lua_pushinteger(L, found);
	return 2;
}

} // namespace VEX
