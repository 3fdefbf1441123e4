// The application: the process's main body, the one application object and
// its start-up stages, the shutdown in its fixed order, and the ways the
// process ends (ExitApp, CriticalError).
//
//   AppMain: pre-main callbacks; the application object's Init and Run;
//            post-main callbacks, which delete the application object.
//   Run:     stage 1 (AppStartup): worker threads, mounts, language, the
//            script state, the script sources, the script modules and
//            "CommonLua/Core/autorun.lua";
//            stage 2 (AppStartupRender): object pool, game session, the
//            entity-loading and autorun tasks, then the game systems;
//            the main loop; AppShutdown.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "MOR/core/appStartup.h"
#include "MOR/math/crPoint.h"

namespace VEX {

class GameSession;
class Realm;
struct MapParams;

// The crash folder from "config.CrashFolder", which a developer may replace
// with "-crash_folder <path>" on the command line.
const char* ResolveCrashFolder(const char* configured, bool developer, int argc, const char* const* argv,
							   char (&out)[1024]);

class CGameApp {
public:
	virtual ~CGameApp(); // the application's teardown
	// Per-user folder, logging, tool mode, the init callbacks.
	virtual void Init(const char* appName, const char* windowTitle);
	// Start-up, main loop and shutdown, inside the crash guard.
	virtual void Run();
	virtual void MountLuaSources();
	// Records the game thread, registers every script module and runs the
	// autorun script.
	virtual void InitLua();
	virtual GameSession* CreateGame();
	// A realm loaded from the map folder, with pass edits suspended and one
	// whole-map rebuild queued for the scripts' resume.
	virtual Realm* CreateRealm(const char* mapFolder, const MapParams& params);

	// The cursor shown: the wait cursor while the flag is set, else the UI
	// cursor when set, else the application's.
	bool m_waitCursor = false;
	std::string m_waitCursorPath = "CommonAssets/UI/waitcursor.tga";
	std::string m_uiCursorPath;
	std::string m_appCursorPath = "CommonAssets/UI/cursor.tga";
	// The gamepad cursor's world point in millimetres, read by objects that
	// follow it.
	MOR::Point m_gamepadCursorPos{0, 0, 0};
};

// The application object; null before AppMain makes it and after the
// post-main callbacks delete it.
extern CGameApp* g_GameApp;
inline constexpr char kAppName[] = "Quorvane 3";

// The program's main body: returns when the run is over (ExitCode holds
// the code).
void AppMain();
void GameAppMain();
void AppStartup();
void AppStartupRender();
void AppInitGameSystems();
void AppShutdown();

// Shows the critical-error message and ends the process with -1.
[[noreturn]] void CriticalError(const char* kind, const char* sourceFile, int line);
using CriticalErrorHook = void (*)(const char* kind, const char* sourceFile, int line);
// Installed from the end of stage 1 until the application object goes.
extern std::atomic<CriticalErrorHook> g_CriticalErrorHook;
// The text of a critical error: the configured text with the code (a hash
// of the source file's name, and the line) in place of its "%s".
std::string CriticalErrorMessage(const char* kind, const char* sourceFile, int line);

// Worker threads of the four task queues for a count of logical processors.
struct WorkerCounts {
	int64_t m_render, m_game, m_io, m_audio;
};
WorkerCounts WorkerThreadCounts(int32_t logicalProcessors);

} // namespace VEX
