// The module "luaTerrainFuncs": the rows of the table `terrain`, the
// terrain constants and the registration that installs both.
#include "VEX/terrain/luaTerrainFuncs.h"

#include <iterator>

#include "MOR/core/appRegistry.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaState.h"
#include "VEX/terrain/luaTerrainPass.h"
#include "lua.hpp"

namespace VEX {

// Binds each script name to its native function. The two names can differ, as with SetHeight and
// l_SetTerrainHeight, so look up a script call here before searching for its code. Rows bound to
// LuaNoResults or LuaReturnZero share one function and keep the name callable for scripts. Names
// must stay unique: registration stores row after row under its name, so a repeated one would
// replace the earlier function without an error.
const LuaTerrainRow LuaTerrainRows[] = {
	{"Save", l_TerrainSave},
	{"UpdateTerrainDebugDraw", LuaNoResults},
	{"IsPointInBounds", l_IsPointInBounds},
	{"IsVerticalTerrain", l_IsVerticalTerrain},
	{"GetSurfaceNormal", l_GetSurfaceNormal},
	{"GetTerrainNormal", l_GetTerrainNormal},
	{"GetTerrainSlope", l_GetTerrainSlope},
	{"GetSlopeOrientation", l_GetSlopeOrientation},
	{"IntersectRay", l_IntersectRay},
	{"IntersectSegment", l_IntersectSegment},
	{"GetAreaHeight", l_GetAreaHeight},
	{"GetMapWidth", l_GetMapWidth},
	{"GetMapHeight", l_GetMapHeight},
	{"GetMapSize", l_GetMapSize},
	{"GetMapCenter", l_GetMapCenter},
	{"ClampPoint", l_ClampPoint},
	{"ClampBox", l_ClampBox},
	{"ClampVector", l_ClampVector},
	{"IsMapBox", l_IsMapBox},
	{"GetTerrainsCount", l_GetTerrainsCount},
	{"SetHeightAndTypeInLine", l_SetHeightAndTypeInLine},
	{"DumpMemoryUsed", l_DumpMemoryUsed},
	{"SuspendInvalidation", l_TerrainSuspendInvalidation},
	{"ResumeInvalidation", l_TerrainResumeInvalidation},
	{"PassMapSize", l_PassMapSize},
	{"LinePassable", l_LinePassable},
	{"SplinePassable", l_SplinePassable},
	{"BoxPassable", l_BoxPassable},
	{"CirclePassable", l_CirclePassable},
	{"AreaPassable", l_AreaPassable},
	{"ParallelogramPassable", l_ParallelogramPassable},
	{"IsPassable", l_IsPassable},
	{"IsTunnelPassable", l_IsTunnelPassable},
	{"FindPassable", l_FindPassable},
	{"FindPassableZ", l_FindPassableZ},
	{"FindPassableTile", l_FindPassableTile},
	{"FindReachable", l_FindReachable},
	{"FindAreaPassable", l_FindAreaPassable},
	{"CountPassable", l_CountPassable},
	{"IsForcedImpassable", l_IsForcedImpassable},
	{"SetForcedImpassableBox", l_SetForcedImpassableBox},
	{"SetForcedImpassableOutline", l_SetForcedImpassableOutline},
	{"IsRoad", l_IsRoad},
	{"GetPassType", l_GetPassType},
	{"GetPassCost", l_GetPassCost},
	{"RebuildPassability", l_RebuildPassability},
	{"HashPassability", l_HashPassability},
	{"HashPassabilityTunnels", l_HashPassabilityTunnels},
	{"HashGrids", l_HashGrids},
	{"CreateImpassableGuardingArea", l_CreateImpassableGuardingArea},
	{"SavePassabilityToTga", l_SavePassabilityToTga},
	{"FindAndFillPassabilityHoles", l_FindAndFillPassabilityHoles},
	{"FillPassabilityHole", l_FillPassabilityHole},
	{"PathToGame", l_PathToGame},
	{"GameToPath", l_GameToPath},
	{"SnapToPath", l_SnapToPath},
	{"GetPassGrid", l_GetPassGrid},
	{"SetPassability", l_SetPassability},
	{"ClearPassabilityBox", l_ClearPassabilityBox},
	{"GetPassId", l_GetPassId},
	{"GetPassGridsCount", l_GetPassGridsCount},
	{"ForEachPassCenter", l_ForEachPassCenter},
	{"PassTypeCircleOr", l_PassTypeCircleOr},
	{"PassTypeCircleSet", l_PassTypeCircleSet},
	{"PassTypeClear", l_PassTypeClear},
	{"PassTypeInvalidate", l_PassTypeInvalidate},
	{"HeightMapSize", l_HeightMapSize},
	{"SetHeight", l_SetTerrainHeight},
	{"GetHeight", l_GetHeight},
	{"GetSurfaceHeight", l_GetSurfaceHeight},
	{"GetMinMaxHeight", l_GetMinMaxHeight},
	{"SetHeightCircle", l_SetTerrainHeightCircle},
	{"SmoothHeightCircle", l_SmoothTerrainHeightCircle},
	{"ChangeHeightCircle", l_ChangeTerrainHeightCircle},
	{"ScaleHeight", l_ScaleHeight},
	{"GetHeightGrid", l_GetHeightGrid},
	{"SetHeightGrid", l_SetHeightGrid},
	{"IsHeightChanged", l_IsHeightChanged},
	{"ChangeHeight", l_TerrainChangeHeight},
	{"InvalidateHeight", l_TerrainInvalidateHeight},
	{"RestoreHeight", l_RestoreHeight},
	{"ClearHeightRestore", l_ClearHeightRestore},
	{"ImportHeightMap", l_ImportHeightMap},
	{"ExportHeightMap", l_ExportHeightMap},
	{"HasRestoreHeight", l_HasRestoreHeight},
	{"FixHeightBorder", l_FixHeightBorder},
	{"TypeMapSize", l_TypeMapSize},
	{"GetTypeGrid", l_GetTypeGrid},
	{"SetTypeGrid", l_SetTypeGrid},
	{"SetTerrainType", l_SetTerrainType},
	{"GetTerrainType", l_GetTerrainType},
	{"GetAllTerrainTypes", l_GetAllTerrainTypes},
	{"SetTypeBox", l_SetTypeBox},
	{"SetTypeCircle", l_SetTypeCircle},
	{"ReplaceTypeCircle", l_ReplaceTypeCircle},
	{"RemapType", l_RemapType},
	{"InvalidateType", l_TerrainInvalidateType},
	{"RestoreType", l_RestoreType},
	{"SetTypes", l_SetTypes},
	{"ClearTypeRestore", l_ClearTypeRestore},
	{"ImportTypeDithered", l_ImportTypeDithered},
	{"FindAndFillTypeHoles", l_FindAndFillTypeHoles},
	{"HasRestoreType", l_HasRestoreType},
	{"FindTerrainType", l_FindTerrainType},
	{"IsWater", l_IsWater},
	{"GetWaterHeight", l_GetWaterHeight},
	{"GetWaterGrid", l_GetWaterGrid},
	{"UpdateWaterGridFromObject", l_UpdateWaterGridFromObject},
	{"ClearWater", l_ClearWater},
	{"IsWaterNearby", l_IsWaterNearby},
	{"IsLandNearby", l_IsLandNearby},
	{"WaterMapSize", l_WaterMapSize},
	{"ClearWaterArea", l_ClearWaterArea},
	{"MarkWaterArea", l_MarkWaterArea},
	{"GrassMapSize", l_GrassMapSize},
	{"GetGrassGrid", l_GetGrassGrid},
	{"SetGrassGrid", l_SetGrassGrid},
	{"ClearGrassGrid", l_ClearGrassGrid},
	{"GetGrassDensity", l_GetGrassDensity},
	{"ColorizeMapSize", l_ColorizeMapSize},
	{"GetColorizeGrid", l_GetColorizeGrid},
	{"ClearColorizeGrid", l_ClearColorizeGrid},
	{"GetColorization", l_GetColorization},
	{"InvalidateColorization", l_InvalidateColorization},
	{"GetWindDirection", l_GetWindDirection},
	{"GetWindStrength", l_GetWindStrength},
	{"SetWindStrength", l_SetWindStrength},
	{"SetWindBoxStrength", l_SetWindBoxStrength},
	{"CompactWindGrid", l_CompactWindGrid},
	{"GetSoilType", LuaReturnZero},
	{"GetSoilGrid", LuaNoResults},
	{"TerrainTypeToSoilType", LuaReturnZero},
	{"ClearTerrainHolesBaseGrid", LuaNoResults},
	{"SetTerrainHolesBaseGridRect", LuaNoResults},
};
// The header declares the array without a length, so code outside this file cannot apply std::size
// to it and needs this count to walk the rows.
const size_t LuaTerrainRowCount = std::size(LuaTerrainRows);
// Stops the build when a row is added or lost by accident. A deliberate change has to update this
// number and the counts stated in the header.
static_assert(std::size(LuaTerrainRows) == 134);

// tfrDir (16) is registered first, tfrBoxFilter (18) before tfrLuaFilter (17)
// and tfrDbgStats (20) before tfrDbgMap (19): the order of registration is
// kept as it is.
const LuaTerrainConstant LuaTerrainConstants[] = {
	{"TerrainHeightScale", 2},
	{"MaxTerrainHeight", 131070},
	{"MaxMapWidth", 6145},
	{"MaxMapHeight", 6145},
	{"HeightTileSize", 600},
	{"PassTileSize", 600},
	{"TypeTileSize", 600},
	{"GrassTileSize", 2400},
	{"WindTileSize", 4800},
	{"PassTypeTileSize", 1200},
	{"ColorizeType", 8888},
	{"ColorizeTileSize", 1200},
	{"tsoRestore", 3},
	{"tsoSetNoRestore", 1},
	{"tsoSetWithRestore", 2},
	{"tsoSetIgnoreRestore", 0},
	{"hsDefault", 0},
	{"hsMin", 1},
	{"hsMax", 2},
	{"tfrDir", 16},
	{"tfrRandom", 1},
	{"tfrResCount", 2},
	{"tfrResCollect", 3},
	{"tfrLimitDist", 4},
	{"tfrLimitDir", 5},
	{"tfrCenterRadius", 6},
	{"tfrWeightDir", 7},
	{"tfrWeightDist", 8},
	{"tfrWeightRadius", 9},
	{"tfrPassCost", 10},
	{"tfrPassLOS", 11},
	{"tfrPassClass", 12},
	{"tfrPassBorder", 13},
	{"tfrCanDestlock", 14},
	{"tfrVoxelCenters", 15},
	{"tfrBoxFilter", 18},
	{"tfrLuaFilter", 17},
	{"tfrDbgStats", 20},
	{"tfrDbgMap", 19},
	{"tfpLimitDist", 1},
	{"tfpPassClass", 2},
	{"tfpCanDestlock", 4},
	{"tfpVoxelCenters", 8},
	{"tfpReturnXYZ", 16},
	{"tfpCollectList", 32},
	{"tfpLuaFilter", 1024},
};
// Two numbering schemes meet in the table above. The tfr values run from 1 to 20 without a gap or
// a repeat, so they are plain numbers and must not be combined as bits. The tfp values are
// distinct powers of two and can be combined: tfpLimitDist with tfpCanDestlock is 1 + 4 = 5.
const size_t LuaTerrainConstantCount = std::size(LuaTerrainConstants);
// Guards the length as the assertion on the rows does. It does not check values, so related
// entries have to be kept in step by hand: MaxTerrainHeight, 131070, is TerrainHeightScale times
// 65535, the largest 16-bit value.
static_assert(std::size(LuaTerrainConstants) == 46);

// Works in three steps, each leaving the stack level before the next: the functions, the two unit
// globals, then the constants. Every store is a plain overwrite by name, so running it again
// restores these entries, including any that a script has replaced, and does not touch other keys.
void LuaRegisterTerrainFuncs(lua_State* L)
{
	// Leaves the table on top of the stack, where the loop expects it; the pop after the loop
	// removes it.
	LuaGetGlobalTable(L, "terrain");
	for (const LuaTerrainRow& row : LuaTerrainRows) {
		lua_pushcfunction(L, row.function);
		// Storing pops the function, so the table is back on top for the next row. At the moment
		// of the call the function is at -1 and the table at -2.
		lua_setfield(L, -2, row.name);
	}
	lua_pop(L, 1);

	// Unlike the tables, a global needs no pop of its own, because lua_setglobal takes the value
	// off the stack.
	lua_pushinteger(L, kGuim);
	lua_setglobal(L, "guim");
	lua_pushinteger(L, kGuic);
	lua_setglobal(L, "guic");

	LuaGetGlobalTable(L, "const");
	for (const LuaTerrainConstant& constant : LuaTerrainConstants) {
		// Pushed as integers, so scripts can use the values in bit operations and integer division
		// without a conversion. The largest, 131070, is far inside the range of lua_Integer.
		lua_pushinteger(L, lua_Integer(constant.value));
		lua_setfield(L, -2, constant.name);
	}
	lua_pop(L, 1);
}

namespace {
// Nothing refers to this object by name; its constructor does the work, handing the module name
// and the function over during static initialization. The row and constant tables hold only
// literals and function addresses, so they are filled before any such constructor runs. Removing
// the object would leave the function defined but no longer registered from here.
LuaModuleRegistration s_luaTerrainFuncsRegistration("luaTerrainFuncs", LuaRegisterTerrainFuncs);
} // namespace

} // namespace VEX
