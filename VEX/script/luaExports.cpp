// The engine's general script functions (module "luaExports").
#include "MOR/memory/crAlloc.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "VEX/entities/geEntityPersist.h"
#include "app/appGameApp.h"
#include "app/appRegistry.h"
#include "app/appStartup.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "lua.hpp"

#include <cstring>

namespace VEX {

// quit(): asks the application to end after this tick. quit("restart") also
// starts the executable anew with this run's arguments. Any other true
// argument ends the process at once with -1.
static int l_quit(lua_State* L)
{
	RequestQuit();
	if (lua_isnoneornil(L, 1) || (lua_isboolean(L, 1) && !lua_toboolean(L, 1)))
		return 0;
	if (lua_type(L, 1) == LUA_TSTRING && strcmp(lua_tostring(L, 1), "restart") == 0) {
		const std::vector<std::string> arguments(CommandLineArgs.argv, CommandLineArgs.argv + CommandLineArgs.argc);
		if (!platform::StartDetached(platform::ExecutablePath(), arguments))
			MOR::LogDebug.PrintError("The executable could not be started again");
		return 0;
	}
	Debug::Done();
	MOR::NotifyAllocatorShutdown();
	FS::UnmountAll();
	QuitApp(-1);
}

// ResaveEntityXMLs(): rewrites every entity file under "Entities/" in normal form.
static int l_ResaveEntityXMLs(lua_State*)
{
	ResaveEntityFiles();
	return 0;
}

static void RegisterExports(lua_State* L)
{
	lua_register(L, "quit", l_quit);
	lua_register(L, "ResaveEntityXMLs", l_ResaveEntityXMLs);
}

static LuaModuleRegistration s_luaExportsRegistration("luaExports", RegisterExports);

} // namespace VEX
