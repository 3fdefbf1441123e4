/*
 * Defines the callback lists and the script-module table that modules fill from their static
 * initialisers. Each registration goes through CallbackList::Add, which inserts by name, so firing
 * order does not depend on the order in which modules are initialised, except among equal names.
 */
#include "MOR/core/appRegistry.h"

namespace VEX {

// constinit makes the compiler reject any initialiser that would run at start-up; one that did
// could wipe entries other modules had already added. From all zeros, the first Add finds count
// equal to capacity and allocates four slots.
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
// FireAndClear resets only the count of such a list, so its arrays are reused by later additions.
constinit CallbackList<VoidCallback> FsrOptionCallbacks{};
constinit CallbackList<VoidCallback> CodeRenderableOptionCallbacks{};
constinit CallbackList<VoidCallback> ShaderLibOptionCallbacks{};
constinit CallbackList<VoidCallback> SubmissionPassOptionCallbacks{};

constinit LuaModuleTable g_LuaModules{};

void RegisterLuaModule(const char* name, LuaRegisterFn fn) { g_LuaModules.Add(name, fn); }

} // namespace VEX
