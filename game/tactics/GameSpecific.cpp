// The "GameSpecific" script module: the game's own tactical script functions,
// registered as globals in one table order, the constants it adds to
// "const" (fade states, stealth flags, the opacity-one game flag) and the
// trailer flag of trailer branches; and "GameSpecificMaterialFeatures", the
// unit-lighting game flag and material feature.
#include <cstdint>
#include <cstring>
#include <utility>

#include "BT/shaders/reShaderLib.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "VEX/sound/soundEnvironment.h"
#include "game/tactics/CameraObstruction.h"
#include "game/tactics/FadeSets.h"
#include "game/tactics/GameSpecific.h"
#include "game/tactics/StealthVoxels.h"
#include "lua.hpp"
#include "platform/steam.h"

namespace VEX {

// The default of 1 selects the arc-set builder; setting it to 0 selects the other one.
LuaInt UseNewCircleUnionImpl("bt.UseNewCircleUnionImpl", 1);

const MOR::StrID g_ClassSlab("Slab");
const MOR::StrID g_ClassSlabWallWindow("SlabWallWindow");
const MOR::StrID g_ClassPointLight("PointLight");
const MOR::StrID g_ClassSpotLight("SpotLight");

namespace {

// The left-hand names are what scripts call, and some differ from the function behind them, such
// as C_ShouldHideObj. C_CMT_ and C_CCMT_ rows are separate functions one letter apart. The table
// has no closing null row because it is walked by range; adding one would register a null name.
constexpr luaL_Reg kGameSpecificFunctions[] = {
	{"stance_pos_pack", l_StancePosPack},
	{"stance_pos_unpack", l_StancePosUnpack},
	{"stance_pos_dist", l_StancePosDist},
	{"sector_pack", l_SectorPack},
	{"sector_unpack", l_SectorUnpack},
	{"CollideSegmentsNearest", l_CollideSegmentsNearest},
	{"CollideSegmentsObjs", l_CollideSegmentsObjs},
	{"AppendVerticesAOETilesMesh", l_AppendVerticesAOETilesMesh},
	{"AppendVerticesAOETilesWithDF", l_AppendVerticesAOETilesWithDF},
	{"AppendVerticesUnionCirclesMesh", l_AppendVerticesUnionCirclesMesh},
	{"ACVisibilityBatchTest", l_ACVisibilityBatchTest},
	{"C_GetActionCameraTargetPos", l_C_GetActionCameraTargetPos},
	{"GetClosestRayObj", l_GetClosestRayObj},
	{"GetClosestVisibleRayObj", l_GetClosestVisibleRayObj},
	{"GetConeBBox", l_GetConeBBox},
	{"GetBoxRenderingStats", l_GetBoxRenderingStats},
	{"DebugGetVoxelStealthParams", l_DebugGetVoxelStealthParams},
	{"GetVoxelStealthParams", l_GetVoxelStealthParams},
	{"ResetVoxelStealthParamsCache", l_ResetVoxelStealthParamsCache},
	{"ForEachStealthParamVoxel", l_ForEachStealthParamVoxel},
	{"GetVisualStateHashForDestroyedObj", l_GetVisualStateHashForDestroyedObj},
	{"IsLightSetupToAffectStealth", l_IsLightSetupToAffectStealth},
	{"GetLightOrientation", l_GetLightOrientation},
	{"IsVoxelIlluminatedByObjects", l_IsVoxelIlluminatedByObjects},
	{"ReloadCMTTargets", l_ReloadCMTTargets},
	{"C_CMT_Thread_Func", l_C_CMT_Thread_Func},
	{"C_CCMT_Thread_Func", l_C_CCMT_Thread_Func},
	{"C_CCMT_Hide", l_C_CCMT_Hide},
	{"C_CCMT_Reset", l_C_CCMT_Reset},
	{"C_CMT_Reset", l_C_CMT_Reset},
	{"C_CCMT_ShowAllAndReset", l_C_CCMT_ShowAllAndReset},
	{"C_CCMT_GetObjCMTState", l_C_CCMT_GetObjCMTState},
	{"C_CCMT_SetObjOpacityOneMode", l_C_CCMT_SetObjOpacityOneMode},
	{"C_ShouldHideObj", l_WallVisibility_ShouldHideObj},
	{"C_HideShowObjects", l_WallVisibility_HideShowObjects},
	{"UILDrawSatelliteViewMap", l_UILDrawSatelliteViewMap},
	{"UILDrawSatelliteViewLines", l_UILDrawSatelliteViewLines},
	{"Destruction_CheckForHangingObjs", l_Destruction_CheckForHangingObjs},
	{"GetReverbIndex", l_GetReverbIndex},
};

// The rows are not in numeric order: cmtHidden is 2 and cmtFadingIn is 1. Values come from the
// native enums and flags, so a change there reaches the scripts without an edit here.
constexpr std::pair<const char*, int64_t> kGameSpecificConstants[] = {
	{"cmtVisible", cmtVisible},
	{"cmtHidden", cmtHidden},
	{"cmtFadingIn", cmtFadingIn},
	{"cmtFadingOut", cmtFadingOut},
	{"efVsGrass", efVsGrass},
	{"efVsPointLight", efVsPointLight},
	{"efVsSpotLight", efVsSpotLight},
	{"gofCMTOpacityOne", int64_t(gofCMTOpacityOne)},
};

// This is a bit of an object's game flags, next to gofCMTOpacityOne at bit 30. The material
// feature below is bit 28 of a different mask, so the two values must not be interchanged.
constexpr int64_t kGofUnitLighting = 0x20000000; // game flag bit 29
constexpr uint64_t kUnitLightingFeature = uint64_t(1) << 28;
constexpr size_t kBetaNameSize = 256;

// Trailer builds run from a beta branch whose name says so.
void MarkTrailerBranch(lua_State* L)
{
	platform::ISteamApps* apps = platform::SteamApps();
	if (!apps)
		return;
	char beta[kBetaNameSize] = {};
	// The buffer starts zeroed and the call is told of 255 of its 256 bytes, so the last byte
	// stays zero and strstr finds an end even for a name that fills the rest.
	apps->GetCurrentBetaName(beta, int32_t(sizeof beta - 1));
	// A case-sensitive substring test: a branch named trailer_2 matches, Trailer does not.
	if (!std::strstr(beta, "trailer"))
		return;
	lua_getglobal(L, "Platform");
	if (lua_istable(L, -1)) {
		lua_pushboolean(L, true);
		lua_setfield(L, -2, "trailer");
	}
	// Pops whatever the global lookup pushed, table or not, so the stack is level on both paths.
	// If Platform is no table, the flag is simply not set.
	lua_pop(L, 1);
}

void RegisterGameSpecific(lua_State* L)
{
	for (const luaL_Reg& f : kGameSpecificFunctions)
		lua_register(L, f.name, f.func);
	// The table stays on the stack during the loop. Once a value is pushed it sits at -2, which is
	// where lua_setfield stores it before popping the value.
	LuaGetGlobalTable(L, "const");
	for (const auto& [name, value] : kGameSpecificConstants) {
		lua_pushinteger(L, value);
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
	MarkTrailerBranch(L);
}

void RegisterMaterialFeatureConstants(lua_State* L)
{
	LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, kGofUnitLighting);
	lua_setfield(L, -2, "gofUnitLighting");
	lua_pop(L, 1);
}

// The unit-lighting feature goes in front of the feature list's closing
// all-zero entry.
void RegisterUnitLightingFeature()
{
	std::vector<BT::ShaderDefine>& table = BT::GetDefaultProgramStates();
	// Needs a table that already holds its closing entry, since end() - 1 of an empty vector is
	// invalid. Appending instead would put the feature behind the terminator, where a reader
	// stopping there would miss it. The insertion can reallocate, so pointers taken into the table
	// earlier do not survive it.
	table.insert(table.end() - 1, BT::ShaderDefine{"UNIT", {kUnitLightingFeature, 0}, {kUnitLightingFeature, 0}, nullptr});
}

// These objects register on construction, before main runs, and the functions they name are called
// later by the module and callback lists. The feature must be added through the callback, not at
// construction, because the table belongs to another module.
LuaModuleRegistration s_gameSpecificRegistration("GameSpecific", RegisterGameSpecific);
LuaModuleRegistration s_materialFeaturesRegistration("GameSpecificMaterialFeatures", RegisterMaterialFeatureConstants);
const CallbackRegistration<VoidCallback> s_unitLightingFeature(ShaderLibOptionCallbacks, "GameSpecificMaterialFeatures",
															   RegisterUnitLightingFeature);

// The listener hears the map's rooms.
void InstallGameSoundEnvironment() { SetListenerSoundEnvironment(&GetMirtSoundEnvironment()); }
// l_GetReverbIndex asks the listener's environment for its slot, so once this callback has run,
// its answers come from the environment installed here.
const CallbackRegistration<VoidCallback> s_gameSoundEnvironment(SoundListenerCallbacks, "GameSpecific",
																InstallGameSoundEnvironment);

} // namespace

} // namespace VEX
