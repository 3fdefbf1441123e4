#include "app/appGame.h"

#include "BT/frame/btAssetReload.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/resources/crResourceRequest.h"
#include "BT/ui/btUIL.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crSystem.h"
#include "MOR/tasks/crTask.h"
#include "MOR/tasks/crThread.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/collision/geObstacleCollision.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geGameServices.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/serial/asyncLuaOp.h"
#include "MOR/core/appConfig.h"
#include "VEX/script/appConsole.h"
#include "app/appGameApp.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "app/crDebug.h"
#include "app/crash/appCrash.h"
#include "VEX/input/appTerminal.h"
#include "app/input/luaTerminalTarget.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <strings.h>
#include <thread>
#include <utility>

namespace VEX {

namespace {

// The code of a process whose game thread never ended its shutdown: as an
// immediate quit's -1.
constexpr int kStuckShutdownExitCode = 255;

// An event: auto-reset for the wake, manual-reset for the game thread's end.
class Event {
public:
	explicit Event(bool autoReset) : m_autoReset(autoReset) {}
	void Set()
	{
		{
			std::lock_guard<std::mutex> guard(m_lock);
			m_set = true;
		}
		m_cv.notify_all();
	}
	void Reset()
	{
		std::lock_guard<std::mutex> guard(m_lock);
		m_set = false;
	}
	// Negative: without limit. True when the event was set.
	bool Wait(int32_t timeoutMs)
	{
		std::unique_lock<std::mutex> guard(m_lock);
		const auto isSet = [this] { return m_set; };
		const bool set = timeoutMs < 0 ? (m_cv.wait(guard, isSet), true)
									   : m_cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSet);
		if (set && m_autoReset)
			m_set = false;
		return set;
	}

private:
	std::mutex m_lock;
	std::condition_variable m_cv;
	bool m_set = false;
	bool m_autoReset;
};

Event s_wake(true);
Event s_gameThreadDone(false);
// Set when the main thread's waits ran out: the quit sequence ends at its
// next step so the thread finishes before anything is freed.
std::atomic<bool> s_abandonQuit{false};
std::atomic<bool> s_mainLoopRunning{false};
std::atomic<uint32_t> s_mainThreadId{0};

// Work another thread hands to the main thread, one call at a time: queued
// in s_mainCall, taken by the main thread's next frame, done when m_done.
struct MainThreadCall {
	void (*m_work)(void*);
	void* m_context;
	bool m_done = false;
};
std::mutex s_mainCallLock;
std::condition_variable s_mainCallDone;
MainThreadCall* s_mainCall;    // queued, not taken yet
MainThreadCall* s_runningCall; // taken, running on the main thread
std::atomic<bool> s_mainCallsServed{false};

// The terrain on its way from the game thread to the renderer.
std::mutex s_terrainLock;
std::atomic<bool> s_terrainPending{false};
void* s_pendingTerrain;

int64_t NowMs() { return int64_t(MOR::GetPreciseTicks(1000)); }

// The renderer and the cursor record take the terrain over together.
void ApplyTerrainHandOver(void* terrain)
{
	BT::SetTerrain(terrain);
	if (g_ViewSet)
		BT::SetCursorPickTerrain(*g_ViewSet, static_cast<Terrain*>(terrain), g_Realm);
}

// The binary-assets folders: the one the scripts asked for and the one
// loaded, both kept by the game thread; the request flag is read by any.
std::string s_requestedAssets;
std::string s_loadedAssets = "::invalid path::";
std::atomic<bool> s_assetsRequested{false};

// The render-asset reload between the game thread, which raises the request
// and waits for the refresh, and the main loop, which serves it.
std::atomic<bool> s_reloadRequested{false};
std::atomic<bool> s_refreshDone{false};
// The main loop's own: reloading (refresh, then batches), the refresh still
// polled, the resource batch due (after the late initialisation and after
// every reload's releases), and that batch.
bool s_reloading = false;
bool s_refreshPending = false;
bool s_reloadBatchDue = false;
MOR::TRequestsBatch* s_reloadBatch = nullptr;

// A quit ends a reload where it stands: the batch's pending requests are
// cancelled (they would never finish it) and the batch freed before the
// renderer and the resource manager go.
void AbandonAssetReload()
{
	if (s_reloadBatch) {
		s_reloadBatch->Cancel();
		MOR::TRequestsBatch::Delete(s_reloadBatch);
	}
	s_reloading = s_refreshPending = s_reloadBatchDue = false;
	s_reloadRequested.store(false);
	s_refreshDone.store(false);
}

// The console's script calls run on the running script thread, if any.
void DeliverConsoleLines(lua_State*, int) { ConsoleDeliverLines(GetCurrentScriptState()); }

CallbackRegistration<VoidCallback> s_wakeRegistration(WakeCallbacks, "appGame", WakeGameThread);
CallbackRegistration<TickCallback> s_consoleRegistration(FrameCallbacks, "appConsole", DeliverConsoleLines);

void QuitSequence(lua_State* L)
{
	LuaCallGlobal(L, "OnApplicationQuitting");
	while (!s_abandonQuit.load()) {
		bool done = false;
		// A missing or failing OnApplicationQuit has nothing left to wait for.
		if (!LuaCallGlobalBool(L, "OnApplicationQuit", &done) || done)
			break;
		LuaCallGlobal(L, "AdvanceRealTime", int64_t(RealTime()));
		ProcessDoneAsyncOps(L);
	}
}

} // namespace

void WakeGameThread() { s_wake.Set(); }

static int32_t GameThreadGuarded(void*);

// The game thread runs inside the crash guard.
uint32_t GameThreadMain(void*) { return uint32_t(MOR::CallWithCrashGuard(GameThreadGuarded, nullptr, nullptr)); }

static int32_t GameThreadGuarded(void*)
{
	const uint32_t self = platform::CurrentThreadId();
	MOR::SetThreadName("Lua", self);
	SetGameThreadId(self);
	{
		std::lock_guard lock(GameLock);
		ConsoleFlushQueue();
	}
	int64_t last = NowMs();
	GameLock.lock();
	lua_State* L = GetMainLuaState();
	bool paused = false;
	int32_t lastFrame = 0;
	while (!g_Quit.load()) {
		const bool pause = g_Paused.load();
		if (pause != paused) {
			LuaCallGlobalWithReason(L, pause ? "Pause" : "Resume");
			paused = pause;
		}
		int64_t now = NowMs();
		if (now - last <= 0) {
			const int32_t levels = GameLock.ReleaseAll();
			s_wake.Wait(1);
			GameLock.Reacquire(levels);
			now = NowMs();
		}
		last = now;
		TickCallbacks.Fire(L, int(now));
		DispatchTerminalEvents();
		if (g_GameSession)
			g_GameSession->AdvanceTime(int32_t(now));
		const BT::RenderEngine* engine = BT::g_RenderEngine.load();
		const int32_t frame = engine ? engine->m_presentedFrames.load() : 0;
		if (frame != lastFrame) {
			FrameCallbacks.Fire(L, int(now));
			LuaMsg(L, "OnRender");
			lastFrame = frame;
		}
		if (s_assetsRequested.load())
			ReloadAssetsFromFolder();
	}
	QuitSequence(L);
	ShutdownAsyncLuaOps(L);
	s_gameThreadDone.Set();
	GameLock.unlock();
	return 0;
}

bool StartGameThread()
{
	if (!g_ViewSet)
		g_ViewSet = new ViewSet();
	s_mainThreadId = platform::CurrentThreadId();
	s_gameThreadDone.Reset();
	s_abandonQuit.store(false);
	ResumeAsyncLuaOps();
	g_ViewSet->m_running = true;
	// Up before the game thread runs: its first waits for the main loop
	// (a hand-over, a frame) are served once the loop starts.
	s_mainLoopRunning.store(true);
	uint32_t id = 0;
	if (!MOR::CreateThread(&g_ViewSet->m_gameThread, 0x200000, GameThreadMain, nullptr, &id)) {
		s_mainLoopRunning.store(false);
		g_ViewSet->m_running = false;
		return false;
	}
	MOR::SetThreadName("Render", s_mainThreadId.load());
	return true;
}

void StopGameThread()
{
	if (!g_ViewSet || !g_ViewSet->m_running)
		return;
	g_Quit.store(true);
	WakeGameThread();
	if (!s_gameThreadDone.Wait(10000)) {
		MOR::LogDebug.PrintError("The game thread's quit sequence did not end within 10 s; ending it");
		s_abandonQuit.store(true);
		// An abandoned sequence ends at its next step. A thread stuck in one
		// native call never gets there, and the world it uses cannot be freed
		// under it: the process ends here, with its log written out.
		if (!s_gameThreadDone.Wait(1000)) {
			Debug::DoneAtOnce("The game thread did not end within the shutdown's bound; the process ends.\n");
			std::_Exit(kStuckShutdownExitCode);
		}
	}
	AbandonAssetReload();
	BT::ResetFrameState();
	uint32_t exitCode = 0;
	if (!platform::JoinThread(g_ViewSet->m_gameThread, 1000, &exitCode))
		platform::JoinThread(g_ViewSet->m_gameThread, -1, &exitCode); // past its last act: only unwinding
	platform::CloseThread(g_ViewSet->m_gameThread);
	g_ViewSet->m_gameThread = nullptr;
	g_ViewSet->m_running = false;
	s_mainLoopRunning.store(false);
	g_Quit.store(false);
	SetGameThreadId(0);
}

bool CanWaitForMainLoop() { return s_mainLoopRunning.load() && platform::CurrentThreadId() != s_mainThreadId.load(); }

bool RunOnMainThread(void (*work)(void*), void* context)
{
	const uint32_t mainThread = s_mainThreadId.load();
	if (mainThread == 0 || mainThread == platform::CurrentThreadId()) {
		work(context);
		return true;
	}
	MainThreadCall call{work, context};
	const int32_t levels = GameLock.ReleaseAll();
	bool ran = false;
	{
		std::unique_lock guard(s_mainCallLock);
		for (;;) {
			if (call.m_done) {
				ran = true;
				break;
			}
			const bool served = s_mainCallsServed.load() && !g_Quit.load();
			if (s_mainCall == &call && !served) {
				s_mainCall = nullptr; // withdrawn before the main thread took it
				break;
			}
			if (!s_mainCall && s_runningCall != &call) {
				if (!served)
					break;
				s_mainCall = &call;
			}
			// The quit flag has no signal of its own: it is looked at each 1 ms.
			s_mainCallDone.wait_for(guard, std::chrono::milliseconds(1));
		}
	}
	GameLock.Reacquire(levels);
	return ran;
}

void ServeMainThreadCalls(bool on)
{
	if (on)
		s_mainThreadId.store(platform::CurrentThreadId());
	s_mainCallsServed.store(on);
}

void RunMainThreadCall()
{
	MainThreadCall* call;
	{
		std::lock_guard guard(s_mainCallLock);
		call = std::exchange(s_mainCall, nullptr);
		s_runningCall = call;
	}
	if (!call)
		return;
	call->m_work(call->m_context);
	{
		std::lock_guard guard(s_mainCallLock);
		call->m_done = true;
		s_runningCall = nullptr;
	}
	s_mainCallDone.notify_all();
}

void HandOverTerrain(void* terrain)
{
	if (!CanWaitForMainLoop()) {
		// Nobody else would take it: the renderer gets it at once.
		ApplyTerrainHandOver(terrain);
		return;
	}
	{
		std::lock_guard<std::mutex> guard(s_terrainLock);
		s_pendingTerrain = terrain;
		s_terrainPending.store(true);
	}
	const int32_t levels = GameLock.ReleaseAll();
	while (s_terrainPending.load() && !g_Quit.load())
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	GameLock.Reacquire(levels);
}

void HandOverRealm(Realm* realm)
{
	if (!realm)
		return;
	{
		const int32_t levels = GameLock.ReleaseAll();
		WaitForMapTasks();
		GameLock.Reacquire(levels);
	}
	HandOverTerrain(realm->m_terrain.get());
	// A realm read from a save rebuilds its derived grids only now: the
	// renderer holds its terrain and no map task reads it.
	realm->Activate();
}

void ChangeMap(const char* name, const MapParams& params)
{
	std::string folder = name ? name : "";
	if (!folder.empty() && folder.back() != '/')
		folder += '/';
	// The renderer lets go of the old terrain before anything of it goes.
	HandOverTerrain(nullptr);
	MapChangeCallbacks.Fire();
	{
		const int32_t levels = GameLock.ReleaseAll();
		WaitForMapTasks();
		GameLock.Reacquire(levels);
	}
	if (!g_GameSession)
		return;
	if (g_Realm)
		g_GameSession->UnloadRealm();
	if (folder.empty())
		return;
	Realm* realm = g_GameApp ? g_GameApp->CreateRealm(folder.c_str(), params) : nullptr;
	if (!realm)
		return;
	g_GameSession->SetRealm(realm);
	HandOverRealm(realm);
}

void RequestAssetsFolder(std::string folder)
{
	s_requestedAssets = std::move(folder);
	s_assetsRequested.store(true);
}

bool IsAssetsRequestPending() { return s_assetsRequested.load(); }

void ForgetLoadedAssetsFolder() { s_loadedAssets = "::invalid path::"; }

void ReloadAssetsFromFolder()
{
	const std::string candidate = s_requestedAssets + "/BinAssets";
	bool exists = false;
	FS::FileExists(candidate.c_str(), &exists);
	const std::string folder = exists ? candidate + "/" : "BinAssets/";
	if (!BT::g_RenderEngine.load()) {
		// Nothing would serve the refresh: the request ends here, and the
		// folder counts as not loaded, so that a request once the renderer
		// runs loads it.
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("*** Assets from folder %s not reloaded: the render engine is not started\n\n",
								folder.c_str());
	} else if (strcasecmp(folder.c_str(), s_loadedAssets.c_str()) != 0) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("*** Reloading assets from folder %s\n\n", folder.c_str());
		const int32_t levels = GameLock.ReleaseAll();
		const int64_t start = int64_t(MOR::GetPreciseTicks(1000000));
		const uint64_t bytesBefore = FS::WinFSBytesRead.load(), readsBefore = FS::WinFSReads.load();
		// A reload draws no faster than 60 frames a second.
		const int64_t maxFps = BT::MaxFps.m_value;
		if (maxFps > 60)
			BT::MaxFps.Set(60);
		// Without a main loop on another thread nobody would serve the
		// request. The refresh runs on render workers; this thread helps.
		const bool served = CanWaitForMainLoop();
		if (served) {
			s_refreshDone.store(false);
			s_reloadRequested.store(true);
		}
		while (served && !s_refreshDone.load() && !g_Quit.load())
			MOR::RenderTasks.RunOne();
		if (BT::MaxFps.m_value != maxFps)
			BT::MaxFps.Set(maxFps);
		const double seconds = double(int64_t(MOR::GetPreciseTicks(1000000)) - start) / 1e6;
		const uint64_t bytes = FS::WinFSBytesRead.load() - bytesBefore, reads = FS::WinFSReads.load() - readsBefore;
		const double megabytes = double(bytes) / double(1 << 20);
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("*** Assets reloaded in %.1f s, read %.1f MB, read speed %.1f MB/s, average read %zu bytes.",
								seconds, megabytes, seconds > 0 ? megabytes / seconds : 0.0,
								size_t(reads ? (bytes + reads / 2) / reads : 0));
		GameLock.Reacquire(levels);
		s_loadedAssets = folder;
	}
	s_assetsRequested.store(false);
}

void MainLoopIteration()
{
	// The log is written out once a frame: a user can follow it while the
	// game runs, and an end at any moment loses at most a frame's lines.
	Debug::FlushLog();
	if (!PumpMessages()) {
		// Said before the flag goes up: the game thread's quit sequence,
		// which the flag starts, logs after it.
		MOR::LogDebug.Print("\n\nStopping the game threads after receiving WM_QUIT.\n\n");
		g_Quit.store(true);
		return;
	}
	if (!s_reloading && s_terrainPending.load()) {
		void* terrain;
		{
			std::lock_guard<std::mutex> guard(s_terrainLock);
			terrain = s_pendingTerrain;
		}
		ApplyTerrainHandOver(terrain);
		// The game thread waits until the renderer holds the new terrain:
		// only then may it free the old one or change the realm.
		s_terrainPending.store(false);
	}
	AppWindow* window = g_MainWindow.load();
	if (window && !window->m_active.load() && BackgroundSleepTime.m_value > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(BackgroundSleepTime.m_value));
	if (!ServeAssetReload())
		return;
	RenderFrameByMode();
}

namespace {

// "bt.TR_ForceReloadTextures" goes back to 0 for the first resource batch.
void ClearForcedTextureReload()
{
	LuaVar* var = FindLuaVar("bt.TR_ForceReloadTextures");
	if (auto* number = dynamic_cast<LuaInt*>(var))
		number->Set(0);
	else if (auto* flag = dynamic_cast<LuaBool*>(var))
		flag->Set(false);
}

// The reload's own batch is freed once its requests have all finished;
// true while it runs.
bool ReloadBatchInFlight()
{
	if (s_reloadBatch && s_reloadBatch->IsFinished())
		MOR::TRequestsBatch::Delete(s_reloadBatch);
	return s_reloadBatch != nullptr;
}

} // namespace

bool ServeAssetReload()
{
	BT::RenderEngine* engine = BT::g_RenderEngine.load();
	// A request made before the renderer exists waits for it; one made while
	// a reload still runs waits for its end: its batch fills the textures
	// that a new reload releases.
	if (s_reloadRequested.load() && engine && !s_reloading) {
		if (!engine->m_lateInitialised) {
			// The first request only completes the renderer's start-up; the
			// reload itself follows on the next iteration.
			BT::EngineLateInit(*engine);
			s_reloadBatchDue = true;
		} else {
			s_reloadRequested.store(false);
			s_reloading = true;
			s_refreshDone.store(false);
			BT::ReloadPendingEntities();
			BT::BeginReloadRenderAssets();
			s_refreshPending = true;
			BT::g_FrameFeatures.m_releaseTerrainRenderer();
			BT::g_FrameFeatures.m_releaseBillboardTextures();
			// The batch asks again for what the releases let go.
			s_reloadBatchDue = true;
		}
	}
	if (!s_reloading)
		return true;
	if (s_refreshPending) {
		if (!BT::PollReloadRenderAssets() || !engine || !engine->m_lateInitialised) {
			RenderFrameByMode();
			return false;
		}
		s_refreshPending = false;
		s_refreshDone.store(true);
	}
	if (s_reloadBatchDue) {
		ClearForcedTextureReload();
		s_reloadBatch = new MOR::TRequestsBatch;
		s_reloadBatch->m_fill = [](MOR::TRequestsBatch* batch) { BT::g_FrameFeatures.m_fillReloadBatch(*batch); };
		MOR::IOTasks.Submit(s_reloadBatch);
		s_reloadBatchDue = false;
	}
	// The manager's batch is awaited, not freed: its owner frees it.
	const MOR::TRequestsBatch* managerBatch = MOR::g_CancellableRequestsBatch;
	if (ReloadBatchInFlight() || (managerBatch && !managerBatch->IsFinished())) {
		RenderFrameByMode();
		return false;
	}
	BT::EngineReloadAssets();
	s_reloading = false;
	return true;
}

void RenderFrameByMode()
{
	// Before the engine is read: the call may be the one that starts it.
	RunMainThreadCall();
	BT::RenderEngine* engine = BT::g_RenderEngine.load();
	if (!engine) { // nothing to draw yet: the loop still must not spin
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return;
	}
	const int32_t requested = g_RequestedRenderMode.load();
	const int32_t current = g_RenderMode.load();
	if (requested != current) {
		if ((current == 2 && requested == 3) || (current == 3 && requested == 2)) {
			engine->m_completedFrameStamp.store(0);
			engine->m_builtFrameStamp.store(0);
			BT::FlushExecDelayed();
		} else {
			BT::ResetFrameState();
		}
		g_RenderMode.store(requested);
		engine->m_movieMode = requested == 3;
		if (requested != 3)
			engine->m_movieFrameRequested = false;
	}
	if (requested >= 2) {
		BT::RenderScene();
	}
	else {
		// Before the game thread runs, the main thread rebuilds the UI itself.
		if (requested == 0)
			BT::UIL::UpdateDrawStream();
		BT::RenderLoadingScene();
	}
}

void PrepareViewSet()
{
	if (!g_ViewSet)
		g_ViewSet = new ViewSet();
	g_ViewSet->SetCount(1);
	BT::InitMainViewFov(g_ViewSet->m_views[0].m_camera);
	std::lock_guard<std::recursive_mutex> guard(MOR::Terminal::TargetListLock);
	g_ViewSet->m_gameKeyboard = new GameKeyboard();
	MOR::Terminal::RegisterTarget(g_ViewSet->m_gameKeyboard);
	g_ViewSet->m_luaTarget = new CLuaTerminalTarget();
	MOR::Terminal::RegisterTarget(g_ViewSet->m_luaTarget);
	ConsoleSetViewSetExists(true);
}

void DestroyViewSet()
{
	if (!g_ViewSet)
		return;
	ConsoleSetViewSetExists(false);
	delete g_ViewSet->m_gameKeyboard;
	delete g_ViewSet->m_luaTarget;
	g_ViewSet->ResetControllers();
	g_ViewSet->DestroyViews();
	delete g_ViewSet;
	g_ViewSet = nullptr;
}

namespace {

// The engine's modules reach the game thread's services through this.
struct ShellGameServices final : IGameServices {
	void ChangeMap(const char* name, const MapParams& params) override { VEX::ChangeMap(name, params); }
	void HandOverRealm(Realm* realm) override { VEX::HandOverRealm(realm); }
	void RequestAssetsFolder(std::string folder) override { VEX::RequestAssetsFolder(std::move(folder)); }
	bool IsAssetsRequestPending() override { return VEX::IsAssetsRequestPending(); }
	void ForgetLoadedAssetsFolder() override { VEX::ForgetLoadedAssetsFolder(); }
	bool CanWaitForMainLoop() override { return VEX::CanWaitForMainLoop(); }
	bool RunOnMainThread(void (*work)(void*), void* context) override { return VEX::RunOnMainThread(work, context); }
	MOR::Point GamepadCursorPos() override { return g_GameApp ? g_GameApp->m_gamepadCursorPos : MOR::Point{0, 0, 0}; }
	bool ActiveCursorPath(std::string* path) override
	{
		const CGameApp* app = g_GameApp;
		if (!app)
			return false;
		if (app->m_waitCursor)
			*path = app->m_waitCursorPath;
		else
			*path = app->m_uiCursorPath.empty() ? app->m_appCursorPath : app->m_uiCursorPath;
		return true;
	}
	void SetAppCursorPath(std::string_view path) override
	{
		if (g_GameApp)
			g_GameApp->m_appCursorPath = path;
	}
	void SetUICursorPath(std::string_view path) override
	{
		if (g_GameApp)
			g_GameApp->m_uiCursorPath = path;
	}
};
ShellGameServices s_gameServices;

struct InstallGameServices {
	InstallGameServices() { SetGameServices(&s_gameServices); }
} s_installGameServices;

} // namespace

} // namespace VEX
