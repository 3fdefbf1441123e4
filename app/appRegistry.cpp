/*
 * Owns the callback lists that run code at set points of the program's life, and the table of
 * script modules. Static registration objects, such as those in appSteam.cpp, add their functions
 * while the program loads; RegisterLuaModules later runs the collected register functions on a Lua
 * state. ResolveCrashFolder stands apart from this and picks the folder for crash files.
 */
#include "app/appRegistry.h"

#include "VEX/script/luaState.h"
#include "lua.hpp"

#include <strings.h>

namespace VEX {

// constinit has these lists ready before any static constructor runs, so a registration object in
// another file can add to them whatever the link order.
constinit CallbackList<VoidCallback> PreMainCallbacks{};
constinit CallbackList<VoidCallback> InitCallbacks{};
constinit CallbackList<VoidCallback> PreStage2Callbacks{};
constinit CallbackList<VoidCallback> GameSystemsCallbacks{};
constinit CallbackList<TickCallback> TickCallbacks{};
constinit CallbackList<TickCallback> FrameCallbacks{};
constinit CallbackList<VoidCallback> WakeCallbacks{};
constinit CallbackList<VoidCallback> MapLoadedCallbacks{};
constinit CallbackList<VoidCallback> MapChangeCallbacks{};
constinit CallbackList<VoidCallback> SoundListenerCallbacks{};
constinit CallbackList<MapInitCallback> MapInitCallbacks{};
constinit CallbackList<VoidCallback> MapDoneCallbacks{};
constinit CallbackList<ObjectCallback> ObjectDoneCallbacks{};
constinit CallbackList<ObjectCallback> ObjectReleasedCallbacks{};
constinit CallbackList<VoidCallback> OutOfMemoryCallbacks{};
constinit CallbackList<VoidCallback> DoneCallbacks{};
constinit CallbackList<VoidCallback> PostShutdownCallbacks{};
constinit CallbackList<VoidCallback> PostMainCallbacks{};
constinit CallbackList<VoidCallback> FsrOptionCallbacks{};
constinit CallbackList<VoidCallback> CodeRenderableOptionCallbacks{};
constinit CallbackList<VoidCallback> ShaderLibOptionCallbacks{};
constinit CallbackList<VoidCallback> SubmissionPassOptionCallbacks{};

constinit LuaModuleTable g_LuaModules{};

void RegisterLuaModule(const char* name, LuaRegisterFn fn) { g_LuaModules.Add(name, fn); }

void RegisterLuaModules(lua_State* L)
{
	g_LuaModules.Fire(L);
	LuaGetGlobalTable(L, "const");
	lua_pushstring(L, "Mirt");
	lua_setfield(L, -2, "ProjectName");
	lua_pop(L, 1);
}

const char* ResolveCrashFolder(const char* configured, bool developer, int argc, const char* const* argv,
							   char (&out)[1024])
{
	const char* folder = configured;
	if (developer) {
		for (int i = 0; i < argc; ++i) {
			if (strcasecmp(argv[i], "-crash_folder") != 0)
				continue;
			if (i + 1 < argc)
				folder = argv[i + 1];
			break;
		}
	}
	snprintf(out, sizeof out, "%s", folder);
	size_t length = strlen(out);
	// A pointer comparison: only a path taken from the command line loses its quotes.
	if (folder != configured) {
		// Launchers quote the path: one quote at its end, then one at its start.
		if (length > 0 && out[length - 1] == '"')
			out[--length] = 0;
		// With "/tmp/c" in quotes the length is 8; the end quote is gone by now, and the 7 bytes
		// moved are six characters and the closing zero.
		if (out[0] == '"')
			memmove(out, out + 1, length--);
	}
	return out;
}

} // namespace VEX
