// The movement settings of units ("const.Path*") and the path flag
// constants scripts hand to the path functions.
#include "MOR/crTrig.h"
#include "VEX/luaState.h"
#include "VEX/pfUnitPath.h"
#include "app/appRegistry.h"

extern "C" {
#include <lua.h>
}

namespace VEX {

namespace {
// The movement step compares corner cosines against these.
int32_t TurnCosine(const LuaVar* var) { return MOR::Sin(int32_t(static_cast<const LuaInt*>(var)->m_value) + 5400); }
void OnTurnMinAngleChanged(LuaVar* var) { g_PathTurnMinCos = TurnCosine(var); }
void OnTurnMaxAngleChanged(LuaVar* var) { g_PathTurnMaxCos = TurnCosine(var); }
} // namespace

LuaInt PathMaxZTolerance("const.PathMaxZTolerance", 500);
LuaInt PathMaxImpassableSourceDist("const.PathMaxImpassableSourceDist", 10000);
LuaInt PathTurnMinAngle("const.PathTurnMinAngle", 300, OnTurnMinAngleChanged);
LuaInt PathTurnMaxAngle("const.PathTurnMaxAngle", 7200, OnTurnMaxAngleChanged);
LuaInt PathTurnMinTime("const.PathTurnMinTime", 300);
LuaInt PathTurnMinTimeLarge("const.PathTurnMinTimeLarge", 600);
LuaInt PathTurnRadius("const.PathTurnRadius", 1000);
LuaInt PathTurnRadiusLarge("const.PathTurnRadiusLarge", 3000);
LuaInt PathTurnAnimRadius("const.PathTurnAnimRadius", 500);
LuaInt PathTurnAnimRadiusLarge("const.PathTurnAnimRadiusLarge", 1500);
LuaInt PathTurnAnimChnl("const.PathTurnAnimChnl", 0);
LuaInt PathTurnAnimBlendTime("const.PathTurnAnimBlendTime", 500);
// The largest radius of a unit or a destination lock: searches for nearby
// units widen by it.
LuaInt PathMaxUnitRadius("const.PathMaxUnitRadius", 1000);

int32_t g_PathTurnMinCos = MOR::Sin(300 + 5400);
int32_t g_PathTurnMaxCos = MOR::Sin(7200 + 5400);

namespace {

struct Constant {
	const char* name;
	int64_t value;
};
constexpr Constant kConstants[] = {
	{"pfDirty", pfDirty},
	{"pfInterrupt", pfInterrupt},
	{"pfAnimEnd", pfAnimEnd},
	{"pfmOrient", pfmOrient},
	{"pfmDestlock", pfmDestlock},
	{"pfmDestlockSmart", pfmDestlockSmart},
	{"pfmCollisionAvoidance", pfmCollisionAvoidance},
	{"pfmSmallerUnitAvoids", pfmSmallerUnitAvoids},
	{"pfmVoxelAligned", pfmVoxelAligned},
	{"pfmImpassableSource", pfmImpassableSource},
	{"pfmGroundOrient", pfmGroundOrient},
	{"pfDebug", int32_t(pfDebug)}, // the flag word's sign bit, as scripts see it
	{"pfSmartDestlockDist", pfSmartDestlockDist},
};

void RegisterPathExecConstants(lua_State* L)
{
	LuaGetGlobalTable(L, "const");
	for (const Constant& c : kConstants) {
		lua_pushinteger(L, lua_Integer(c.value));
		lua_setfield(L, -2, c.name);
	}
	lua_pop(L, 1);
}

LuaModuleRegistration s_registration("luaPFExec", RegisterPathExecConstants);

} // namespace

} // namespace VEX
