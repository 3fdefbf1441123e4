// The shared utility library: the engine functions every script may call.
#include "VEX/serial/asyncLuaOp.h"
#include "MOR/core/appConfig.h"
#include "VEX/serial/luaSerialize.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/values/luaValueTypes.h"
#include "MOR/core/appRegistry.h"

namespace VEX {

// Hands one script state to each part's register function in a fixed sequence, so if two parts set
// the same global, the later call decides its value.
static void RegisterSharedLib(lua_State* L)
{
	RegisterSharedTextFunctions(L);
	RegisterSystemFunctions(L);
	RegisterRandomFunctions(L);
	RegisterMathFunctions(L);
	RegisterBitAndColorFunctions(L);
	RegisterEasingFunctions(L);
	RegisterTableUtilityFunctions(L);
	RegisterPropertyObjectFunctions(L);
	RegisterLuaPoint(L);
	RegisterLuaBox(L);
	RegisterProcessUsageFunctions(L);
	RegisterLuaQuaternion(L);
	RegisterEngineVarFunctions(L);
	RegisterLuaSerialize(L);
	RegisterAddressFunctions(L);
	RegisterAsyncLuaOps(L);
	RegisterPathAndAppFunctions(L);
}

// Being a static object, it is constructed during static initialisation and ties the routine above
// to the module name.
static LuaModuleRegistration s_luaSharedLibRegistration("luaSharedLib", RegisterSharedLib);

} // namespace VEX
