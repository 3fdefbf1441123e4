// The game object module's start-up registrations: its configuration
// variables, the class names it looks up by id, and the "pbo" table of
// frame-animation playback orders.
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crStrID.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaState.h"
#include "lua/luaCore.h"

namespace VEX {

// Game flags left out when objects are saved.
LuaInt DontPersistGameFlags("const.DontPersistGameFlags", 0);
// Entity name prefixes whose colliders keep the slab bit.
LuaStr SlabEntityList("config.SlabEntityList", "");
LuaInt DebugRelativeBox("DebugRelativeBox", 1000);
LuaInt ForceColorizationRGB("bt.ForceColorizationRGB", 0);

namespace {

// Interned at start-up, so lookups by id never add to the string table from
// another thread.
const MOR::StrID s_classNames[] = {MOR::StrID("MaterialResource"), MOR::StrID("AnimatedTextureObject"),
								   MOR::StrID("UnpersistedMissingClass"), MOR::StrID("ParticlePlaceholder")};

void RegisterObjectFunctions(lua_State* L)
{
	LuaGetGlobalTable(L, "pbo");
	lua_pushinteger(L, 0);
	lua_setfield(L, -2, "Normal");
	lua_pushinteger(L, 1);
	lua_setfield(L, -2, "PingPong");
	lua_pop(L, 1);
}

LuaModuleRegistration s_geObjectModuleRegistration("geObject", RegisterObjectFunctions);

} // namespace

} // namespace VEX
