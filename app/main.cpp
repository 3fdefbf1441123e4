// Process entry.
#include "MOR/crDebug.h"
#include "MOR/crSystem.h"
#include "MOR/fsMount.h"
#include "MOR/fsWinFS.h"
#include "VEX/luaState.h"
#include "app/appRegistry.h"
#include "app/appStartup.h"
#include "platform/thread.h"
#include "lua.hpp"

#include <cstring>

int main(int argc, char** argv)
{
	MOR::SetThreadName("Render", platform::CurrentThreadId());
	VEX::CommandLineArgs = {argc, argv, ""};
	for (int i = 1; i < argc; ++i) {
		if (strncmp(argv[i], "-tup=", 5) == 0)
			MOR::SetTupMode(true);
	}
	// No log file is opened yet: the log goes to standard output.
	MOR::SetLogStdoutEcho(true);
	VEX::PreMainCallbacks.Fire();
	MOR::LogDebug.Print("Mirt engine: %d script modules registered, user language %s", VEX::g_LuaModules.m_count,
						MOR::GetUserLanguage().c_str());
	// The native file system answers every path the other mounts leave, as
	// the start-up's first mount.
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", new FS::CWinFS());
	lua_State* L = VEX::CreateLuaState();
	VEX::RegisterLuaModules(L);
	const int top = lua_gettop(L);
	VEX::RunAutorun();
	lua_settop(L, top);
	VEX::PostMainCallbacks.Fire();
	Debug::Done();
	return 0;
}
