// The "GameSpecific" script module: the game's own tactical script functions,
// registered as globals in one table order, and the constants it adds to
// "const" (fade states, stealth flags, the opacity-one game flag).
#include <cstdint>
#include <utility>

#include "VEX/script/luaState.h"
#include "app/appRegistry.h"
#include "game/tactics/CameraObstruction.h"
#include "game/tactics/FadeSets.h"
#include "game/tactics/StealthVoxels.h"
#include "lua.hpp"

namespace VEX {

namespace {

constexpr luaL_Reg kGameSpecificFunctions[] = {
	{"DebugGetVoxelStealthParams", l_DebugGetVoxelStealthParams},
	{"GetVoxelStealthParams", l_GetVoxelStealthParams},
	{"ResetVoxelStealthParamsCache", l_ResetVoxelStealthParamsCache},
	{"ForEachStealthParamVoxel", l_ForEachStealthParamVoxel},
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
};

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

void RegisterGameSpecific(lua_State* L)
{
	for (const luaL_Reg& f : kGameSpecificFunctions)
		lua_register(L, f.name, f.func);
	LuaGetGlobalTable(L, "const");
	for (const auto& [name, value] : kGameSpecificConstants) {
		lua_pushinteger(L, value);
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

LuaModuleRegistration s_gameSpecificRegistration("GameSpecific", RegisterGameSpecific);

} // namespace

} // namespace VEX
