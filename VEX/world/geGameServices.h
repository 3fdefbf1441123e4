// What the engine asks of the shell that runs the game thread and the main
// loop: map changes, asset reloads, whether the main loop can be waited
// for, and what the application object keeps for the engine (the gamepad
// cursor's point, the mouse cursors' paths). The shell implements it and
// installs it before main.
#pragma once
#include <string>
#include <string_view>

#include "MOR/math/crPoint.h"

namespace VEX {

class Realm;
struct MapParams;

class IGameServices {
public:
	// Replaces the current map (game thread, game lock held): the renderer lets
	// go of the old terrain (the lock released meanwhile), the map-change
	// callbacks run, the map tasks in flight end, the session unloads the realm
	// and, for a name that is not empty, a realm of the folder (the name with a
	// "/" appended when it has none) is created, installed and handed over.
	virtual void ChangeMap(const char* name, const MapParams& params) = 0;
	// Hands the realm's terrain to the renderer; nothing without a realm.
	virtual void HandOverRealm(Realm* realm) = 0;
	// The scripts' binary-assets folder request (LoadBinAssets). The game
	// thread serves it after its tick.
	virtual void RequestAssetsFolder(std::string folder) = 0;
	virtual bool IsAssetsRequestPending() = 0;
	// The next request reloads even a folder that is already loaded.
	virtual void ForgetLoadedAssetsFolder() = 0;
	// Whether the calling thread may wait for the main loop: it runs, on
	// another thread.
	virtual bool CanWaitForMainLoop() = 0;
	// Runs work on the main thread, which owns the window and the render
	// device: at once when called there (or before the shell has recorded a
	// main thread), else on the main thread's next pass through the start-up's
	// loading frames or the main loop, the caller waiting with every level of
	// the game lock let go. False, work not run, once the main thread no
	// longer draws frames (the shutdown has begun, or a quit came first).
	virtual bool RunOnMainThread(void (*work)(void*), void* context) = 0;
	// The gamepad cursor's world point in millimetres, read by objects that
	// follow it; (0, 0, 0) without the application object.
	virtual MOR::Point GamepadCursorPos() = 0;
	// The mouse cursor's path in use: the wait cursor while the application
	// is busy, else the UI cursor when one is set, else the application's.
	// False without the application object.
	virtual bool ActiveCursorPath(std::string* path) = 0;
	// The application's and the UI's cursor paths; "" is no UI cursor.
	// Nothing without the application object.
	virtual void SetAppCursorPath(std::string_view path) = 0;
	virtual void SetUICursorPath(std::string_view path) = 0;

protected:
	~IGameServices() = default;
};

void SetGameServices(IGameServices* services);
// The services the shell installed.
IGameServices& GameServices();

} // namespace VEX
