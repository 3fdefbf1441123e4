// The "Visibility" module: its parameters, names and statistics, and the
// registration of its script functions.
#include "game/tactics/Visibility.h"

#include "game/tactics/VisibilityLOS.h"

#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "app/appRegistry.h"
#include "lua.hpp"

namespace VEX {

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

LOSProfileStats& GetLOSProfileStats()
{
	static LOSProfileStats stats;
	return stats;
}

namespace {

constexpr char kVisibilityNotImplemented[] = "Not Implemented";

// The functions of line of sight, line of fire, area attacks and camera
// visibility that this build does not have yet: each reports itself under
// its qualified name (its upvalue) and returns nothing.
int l_VisibilityNotImplemented(lua_State* L)
{
	LuaReportArgError(L, lua_tostring(L, lua_upvalueindex(1)), kVisibilityNotImplemented, 1);
	return 0;
}

struct VisibilityFunction {
	const char* name;
	lua_CFunction func; // null: not in this build
};

// In registration order.
constexpr VisibilityFunction kVisibilityFunctions[] = {
	{"UpdateUnitColliders", l_UpdateUnitColliders},
	{"SetAreaAttackProneHitPos", l_SetAreaAttackProneHitPos},
	{"SetAreaAttackStandingHitPos", l_SetAreaAttackStandingHitPos},
	{"GetBodyHitArea", l_GetBodyHitArea},
	{"CheckLOS", l_CheckLOS},
	{"CheckLOSRange", l_CheckLOSRange},
	{"GetAreaAttackTargets", nullptr},
	{"GetLOSVoxelsInRadius", l_GetLOSVoxelsInRadius},
	{"CheckLOF", nullptr},
	{"DebugLOS", nullptr},
	{"GetAttackDummies", nullptr},
	{"ProfileLOSInRadius", l_ProfileLOSInRadius},
	{"SetEntityObstructionMasks", l_SetEntityObstructionMasks},
	{"SetCameraObscureSpots", l_SetCameraObscureSpots},
	{"IsVisibleFromCamera", l_IsVisibleFromCamera},
};
static_assert(std::size(kVisibilityFunctions) == 15);

void RegisterVisibility(lua_State* L)
{
	lua_pushglobaltable(L);
	for (const VisibilityFunction& f : kVisibilityFunctions) {
		if (f.func) {
			lua_pushcfunction(L, f.func);
		} else {
			lua_pushfstring(L, "VEX::l_%s", f.name);
			lua_pushcclosure(L, l_VisibilityNotImplemented, 1);
		}
		lua_setfield(L, -2, f.name);
	}
	lua_pop(L, 1);
	LuaGetGlobalTable(L, "const");
	lua_pushinteger(L, kCollideMaskAnyLOS);
	lua_setfield(L, -2, "collideMaskAnyLOS");
	lua_pop(L, 1);
}

LuaModuleRegistration s_visibilityRegistration("Visibility", RegisterVisibility);

} // namespace

} // namespace VEX
