// Stairs and voxel corner heights: the stair object at a position, and the
// walkable height at the four corners of the tile around a position, a stair
// there turned into a clean step of one level.
#include <cstdlib>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geVoxelGrid.h"
#include "game/passability/PassSlab.h"
#include "game/passability/PassSlabLua.h"
#include "lua/luaCore.h"

namespace VEX {

using MOR::nInvalidZ;

namespace {

// What a failed read or a missing map answers.
enum class StairFailure { False, Nothing };

bool IsStairSlab(const GameObject* object)
{
	const CStaticClass* cls = object ? object->GetStaticClass() : nullptr;
	return cls && cls->IsKindOf({g_ClassStairSlab});
}

// A stair's stored position with its z on the ground where it follows the
// ground or has none.
MOR::Point StairPos(const GameObject* stair, const Terrain& terrain)
{
	MOR::Point at = stair->GetPos();
	if (((stair->m_gameFlags & gofOnTerrain) && at.IsValid()) || !at.IsValidZ())
		at.z = terrain.GetHeight(at);
	return at;
}

// The position argument of both functions (a point, an object or x, y [,
// z]), given its z from the terrain where it has none; after a report false
// with the failure's answer.
bool ReadStairPos(lua_State* L, const char* name, MOR::Point& out, StairFailure& failure)
{
	const char* error = nullptr;
	if (const MOR::Point* p = LuaToPoint(L, 1)) {
		out = *p;
	} else if (GameObject* object = LuaToGameObjectArg(L, 1)) {
		out = StoredSlabPos(object);
	} else {
		LuaArgsStatus status;
		const int count = status.Begin(L, 3, 2);
		int32_t x = 0, y = 0;
		if (count < 2)
			error = ErrInvalidArgCount;
		else if (!LuaReadArgsAt<1>(status, count, L, x, y))
			error = status.message;
		lua_Integer z;
		out = {x, y, LuaToIntegerOrText(L, 3, z) ? int32_t(uint32_t(uint64_t(z))) : nInvalidZ};
	}
	failure = StairFailure::False;
	if (!error && !out.IsValid())
		error = kPassSlabPointInvalid;
	const Terrain* terrain = GetTerrain();
	if (!error && !terrain) {
		error = kPassSlabNoTerrain;
		failure = StairFailure::Nothing;
	}
	if (error) {
		LuaReportArgError(L, name, error, 1);
		return false;
	}
	if (!out.IsValidZ())
		out.z = terrain->GetHeight(out);
	return true;
}

int StairFailed(lua_State* L, StairFailure failure)
{
	if (failure == StairFailure::Nothing)
		return 0;
	lua_pushboolean(L, 0);
	return 1;
}

} // namespace

int l_GetStairs(lua_State* L)
{
	MOR::Point P;
	StairFailure failure;
	if (!ReadStairPos(L, "VEX::l_GetStairs", P, failure)) {
		// An invalid position answers nothing here.
		return P.IsValid() ? StairFailed(L, failure) : 0;
	}
	const Terrain& terrain = *GetTerrain();
	const int64_t floor = int64_t(P.z / kSlabLevel) * kSlabLevel;
	GameObject* best = nullptr;
	MOR::Point bestAt;
	MapEnumBox(
		{{P.x - 600, P.y - 600, nInvalidZ}, {P.x + 601, P.y + 601, nInvalidZ}},
		[&](GameObject* stair) {
			if (!IsStairSlab(stair))
				return esContinue;
			const MOR::Point at = StairPos(stair, terrain);
			if (at.z < floor - 699 || at.z > floor + 1399)
				return esContinue;
			// The highest stair wins, then the larger x, then the larger y;
			// one on the ground without a stored z always replaces.
			const bool stored = best && !(best->m_gameFlags & gofOnTerrain) && best->GetPos().IsValidZ() &&
				!(stair->m_gameFlags & gofOnTerrain) && stair->GetPos().IsValidZ();
			const bool keep = stored &&
				(at.z < bestAt.z ||
				 (at.z == bestAt.z && (at.x < bestAt.x || (at.x == bestAt.x && at.y <= bestAt.y))));
			if (!keep)
				best = stair, bestAt = at;
			return esContinue;
		},
		efPathSlab | efApplyToGrids, 0);
	if (!best)
		return 0;
	PushCObject(L, best);
	return 1;
}

int l_GetVoxelCornersHeight(lua_State* L)
{
	MOR::Point P;
	StairFailure failure;
	if (!ReadStairPos(L, "VEX::l_GetVoxelCornersHeight", P, failure))
		return StairFailed(L, failure);
	const Terrain& terrain = *GetTerrain();
	static constexpr int32_t kCornerOffsets[4][2] = {{-600, -600}, {600, -600}, {600, 600}, {-600, 600}};
	MOR::Point corners[4];
	for (int32_t i = 0; i < 4; ++i)
		corners[i] = {P.x + kCornerOffsets[i][0], P.y + kCornerOffsets[i][1], P.z};
	for (MOR::Point& corner : corners) {
		GameObject* carrier = nullptr;
		corner.z = FindWalkableSlabZ(corner, false, &carrier, ~uint64_t(0));
		if (!IsStairSlab(carrier))
			continue;
		// A stair levels the corners over it: its floor, one level lower on
		// the side it descends toward.
		const MOR::Point S = StairPos(carrier, terrain);
		const int32_t F = S.z / kSlabLevel * kSlabLevel;
		const int32_t angle = carrier->GetAngle() + (carrier->m_gameFlags & gofMirrored ? 10800 : 0);
		const int32_t quadrant = angle / 5400 % 4;
		for (MOR::Point& c : corners) {
			const int64_t dx = int64_t(c.x) - S.x, dy = int64_t(c.y) - S.y;
			if (std::abs(dx) > 600 || std::abs(dy) > 600)
				continue;
			const bool low = quadrant == 0 ? dy < 0 : quadrant == 1 ? dx > 0 : quadrant == 2 ? dy > 0 : dx < 0;
			c.z = low ? F - kSlabLevel : F;
		}
	}
	for (const MOR::Point& corner : corners)
		lua_pushinteger(L, corner.z);
	return 4;
}

} // namespace VEX
