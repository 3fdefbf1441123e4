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

#include "BT/cameras/btCursorPick.h"
#include "MOR/streams/crPersist.h"
#include "VEX/world/geViews.h"
#include "platform/thread.h"

struct lua_State;

namespace VEX {

class CLuaTerminalTarget;
class GameKeyboard;
class Realm;
struct MapParams;

// The game-side record of the views, the input targets and the game thread.
// A negative view index means the default view.
struct ViewSet {
	TView m_views[2];
	int32_t m_viewCount = 0; // 1 or 2 once started
	int32_t m_defaultView = 0;
	bool m_layoutFlag = false;
	// The bounding sphere of the scripts' current selection: centre x, y, z
	// and radius in metres; all 0 without a selection.
	float m_selectionSphere[4] = {0, 0, 0, 0};

	// Clamped to 1..2; new views copy view 0's scene parameters, dropped
	// views lose their active controller.
	void SetCount(int32_t n);
	// The active controller passes its lock state on to the new one.
	void SetController(BT::FrameController* controller, int32_t index);
	// The view's own controller of the kind (none for None); other kinds do
	// nothing.
	void SelectController(ECameraKind kind, int32_t index);
	ECameraKind GetControllerKind(int32_t index);
	// The view's active controller or null; a negative index is the current view.
	BT::FrameController* GetFrameController(int32_t index = -1);
	// Locks the view's active controller, if any.
	void LockView(int32_t index);
	// The camera's aspect from the viewport's share of the main render target
	// (kept while that share has no pixels), then, for a perspective camera,
	// the field-of-view update.
	void UpdateAspect(int32_t index);
	void ResetControllers();
	// The view record of the session header; null or the stream's error.
	const char* Persist(MOR::PersistWriteStream& stream);
	const char* Unpersist(MOR::PersistReadStream& stream);
	void DestroyViews();
	// The frame builder's per-frame step for the views in use: the default
	// view takes a pending scene-parameter hand-over, each active controller
	// moves its camera, and each camera takes its view's transform.
	void PrepareFrame(float timeStep);

	TView& View(int32_t index) { return m_views[index < 0 ? (m_defaultView & 1) : (index > 1 ? 1 : index)]; }

	// The terrain points under the cursor and the screen centre, refreshed
	// by the frame.
	BT::CursorPick m_cursorPick;

	CLuaTerminalTarget* m_luaTarget = nullptr;
	GameKeyboard* m_gameKeyboard = nullptr;
	bool m_running = false;
	platform::Thread* m_gameThread = nullptr;
};
extern ViewSet* g_ViewSet;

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

// Set by the main loop on the quit message and by the shutdown.
extern std::atomic<bool> g_Quit;
// Set and cleared by the assertion dialog; the game thread sends Pause and
// Resume with the reason "assert".
extern std::atomic<bool> g_Paused;
// The render modes: 0 "st ui", 1 "ui", 2 "scene", 3 "movie".
extern std::atomic<int32_t> g_RenderMode, g_RequestedRenderMode;

// Fires the wake callbacks' event: the game thread's idle wait ends.
void WakeGameThread();

// Hands a terrain (or null) to the renderer: through the main loop, waiting
// in 1 ms steps with every level of the game lock let go, or at once when
// called on the main thread itself, which would otherwise wait for itself.
void HandOverTerrain(void* terrain);
// Whether the calling thread may wait for the main loop: it runs, on another
// thread.
bool CanWaitForMainLoop();
// Hands the realm's terrain to the renderer (HandOverTerrain); nothing
// without a realm.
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
