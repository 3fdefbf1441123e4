// The shared utility library: the engine functions every script may call.
#include "VEX/asyncLuaOp.h"
#include "app/appConfig.h"
#include "VEX/luaSerialize.h"
#include "VEX/luaValueTypes.h"
#include "app/appRegistry.h"

namespace VEX {

static void RegisterSharedLib(lua_State* L)
{
	RegisterLuaPoint(L);
	RegisterLuaBox(L);
	RegisterLuaQuaternion(L);
	RegisterEngineVarFunctions(L);
	RegisterLuaSerialize(L);
	RegisterAsyncLuaOps(L);
}

static LuaModuleRegistration s_registration("luaSharedLib", RegisterSharedLib);

} // namespace VEX
