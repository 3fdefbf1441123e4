// The "Visibility" module: its parameters, names and statistics, and the
// registration of its script functions.
#include "game/tactics/Visibility.h"

#include "game/tactics/VisibilityLOF.h"
#include "game/tactics/VisibilityLOS.h"

#include "MOR/core/appRegistry.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace VEX {

// Defines the tuning values and class names of the line of sight and line of fire code, and hands
// its script functions to Lua. The static registration object at the end passes RegisterVisibility
// to the module system, which fills the script globals from the function table.
LuaInt MaxLOFRange("const.MaxLOFRange", 169200);
LuaInt CombatObjectMaxRadius("const.CombatObjectMaxRadius", 1200);
LuaInt LOSProneHeight("const.LOSProneHeight", 400);
LuaInt LOSCrouchHeight("const.LOSCrouchHeight", 900);
LuaInt LOSStandingHeight("const.LOSStandingHeight", 1300);
LuaInt LOSPointsDistForward("const.LOSPointsDistForward", 300);
LuaInt LOSPointsDistAside("const.LOSPointsDistAside", 300);
LuaInt LOSCoverMaxConeAngle("const.LOSCoverMaxConeAngle", 7200);
LuaInt LOSSlabMaxConeAngle("const.LOSSlabMaxConeAngle", 9600);
LuaInt UnitHitRadius("const.UnitHitRadius", 400);

const MOR::StrID g_ClassHittableObject("HittableObject");
const MOR::StrID g_ClassTerrainCollision("TerrainCollision");
const MOR::StrID g_ClassWaterPlane("WaterPlane");
const MOR::StrID g_ClassSmokeObj("SmokeObj");

// One object shared by all callers, built on the first call; a change or reset through the
// reference is seen by everyone.
LOSProfileStats& GetLOSProfileStats()
{
	static LOSProfileStats stats;
	return stats;
}

namespace {

struct VisibilityFunction {
	const char* name;
	lua_CFunction func;
};

// In registration order.
constexpr VisibilityFunction kVisibilityFunctions[] = {
	{"UpdateUnitColliders", l_UpdateUnitColliders},
	{"SetAreaAttackProneHitPos", l_SetAreaAttackProneHitPos},
	{"SetAreaAttackStandingHitPos", l_SetAreaAttackStandingHitPos},
	{"GetBodyHitArea", l_GetBodyHitArea},
	{"CheckLOS", l_CheckLOS},
	{"CheckLOSRange", l_CheckLOSRange},
	{"GetAreaAttackTargets", l_GetAreaAttackTargets},
	{"GetLOSVoxelsInRadius", l_GetLOSVoxelsInRadius},
	{"CheckLOF", l_CheckLOF},
	{"DebugLOS", l_DebugLOS},
	{"GetAttackDummies", l_GetAttackDummies},
	{"ProfileLOSInRadius", l_ProfileLOSInRadius},
	{"SetEntityObstructionMasks", l_SetEntityObstructionMasks},
	{"SetCameraObscureSpots", l_SetCameraObscureSpots},
	{"IsVisibleFromCamera", l_IsVisibleFromCamera},
};
// Adding or removing a row fails to compile until this count is changed too.
static_assert(std::size(kVisibilityFunctions) == 15);

void RegisterVisibility(lua_State* L)
{
	// The globals table stays on the stack during the loop. With the function pushed above it the
	// table is at -2, and lua_setfield pops the function again, so one pop at the end restores the
	// stack.
	lua_pushglobaltable(L);
	for (const VisibilityFunction& f : kVisibilityFunctions) {
		lua_pushcfunction(L, f.func);
		lua_setfield(L, -2, f.name);
	}
	lua_pop(L, 1);
	// The "const" table has to exist by now, since the mask is stored into it as a field scripts
	// can read.
	LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, kCollideMaskAnyLOS);
	lua_setfield(L, -2, "collideMaskAnyLOS");
	lua_pop(L, 1);
}

// Nothing refers to this object by name, but its construction registers the module; removing it
// would leave the functions above out of the scripts.
LuaModuleRegistration s_visibilityRegistration("Visibility", RegisterVisibility);

} // namespace

} // namespace VEX
