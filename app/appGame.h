// The game thread and the main loop. The game thread ("Lua") runs every
// script under the game lock: each iteration it fires the per-tick
// callbacks, dispatches the input events and, once per presented frame, fires
// the per-frame callbacks and sends "OnRender". The main thread ("Render")
// pumps the window messages, hands terrain changes to the renderer and draws
// one frame per iteration. Also the view set, the quit sequence and the
// functions through which native code calls script globals.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "MOR/core/appStartup.h"
#include "VEX/world/geViews.h"

struct lua_State;

namespace VEX {

class Realm;
struct MapParams;

// Start-up stage 2: the game keyboard and the scripts' input target, in that
// order; the console can be written from now on.
void PrepareViewSet();
// The shutdown: the targets go, the view set with them.
void DestroyViewSet();

// Starts the game thread with a 2 MB stack; false when it cannot start.
bool StartGameThread();
// Ends both loops and waits for the game thread: 10 s for its quit
// sequence, 1 s for the thread. A thread still running then is told to give
// up the quit sequence and waited for, so nothing it uses is freed under it.
void StopGameThread();
uint32_t GameThreadMain(void* argument);
void MainLoopIteration();
void RenderFrameByMode();

// Fires the wake callbacks' event: the game thread's idle wait ends.
void WakeGameThread();

// Hands a terrain (or null) to the renderer: through the main loop, waiting
// in 1 ms steps with every level of the game lock let go, or at once when
// called on the main thread itself, which would otherwise wait for itself.
void HandOverTerrain(void* terrain);
// Whether the calling thread may wait for the main loop: it runs, on another
// thread.
bool CanWaitForMainLoop();
// Work that must run on the main thread (the render engine's start-up): see
// IGameServices::RunOnMainThread. The main thread records itself and starts
// serving before the start-up's loading frames and stops at the shutdown;
// it serves at each frame it draws.
bool RunOnMainThread(void (*work)(void*), void* context);
void ServeMainThreadCalls(bool on);
void RunMainThreadCall();
// Hands the realm's terrain to the renderer (HandOverTerrain) once no map
// task is in flight, then activates the realm (a realm read from a save
// rebuilds its grids); nothing without a realm.
void HandOverRealm(Realm* realm);

// Replaces the current map (game thread, game lock held): the renderer lets
// go of the old terrain (the lock released meanwhile), the map-change
// callbacks run, the map tasks in flight end, the session unloads the realm
// and, for a name that is not empty, a realm of the folder (the name with a
// "/" appended when it has none) is created, installed and handed over.
void ChangeMap(const char* name, const MapParams& params);

// The scripts' binary-assets folder request (LoadBinAssets). The game thread
// serves it after its tick.
void RequestAssetsFolder(std::string folder);
bool IsAssetsRequestPending();
// The next request reloads even a folder that is already loaded.
void ForgetLoadedAssetsFolder();
// Serves a pending request (game thread, game lock held): the folder's
// "BinAssets/" when it exists through the mounts, else "BinAssets/"; when
// it differs (case aside) from the loaded one, the assets reload from it
// with the game lock let go, between the lines "*** Reloading assets from
// folder ..." and "*** Assets reloaded in ...", while the main loop
// refreshes the render assets (this thread runs render tasks meanwhile;
// without a main loop on another thread nothing waits). It is then the
// loaded folder, and the request is cleared.
void ReloadAssetsFromFolder();
// The main loop's asset-reload steps (main thread): a raised request first
// completes the renderer's start-up, the next one releases every entity's
// render data and starts the refresh, which is polled each iteration, then
// the resource batches are awaited and the reloaded assets uploaded. False
// when this iteration's frame was drawn here (the reload still runs).
bool ServeAssetReload();

} // namespace VEX
