#include "app/appGameApp.h"

#include "MOR/memory/crAlloc.h"
#include "MOR/core/crDebug.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/math/crRandom.h"
#include "MOR/core/crSystem.h"
#include "MOR/tasks/crTask.h"
#include "MOR/tasks/crThread.h"
#include "MOR/fs/fsChangeNotify.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "MOR/sound/soundLib.h"
#include "MOR/sound/soundReverb.h"
#include "VEX/sound/soundListener.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/world/geRealm.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/ui/luaUIL.h"
#include "MOR/core/appConfig.h"
#include "app/appGame.h"
#include "app/crash/appCrash.h"
#include "app/appMounts.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "app/services/appSteam.h"
#include "app/input/appXInput.h"
#include "app/crash/crCrashReport.h"
#include "app/crDebug.h"
#include "MOR/system/crSystem.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "lua.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <xxhash.h>

namespace VEX {

CGameApp* g_GameApp;
std::atomic<CriticalErrorHook> g_CriticalErrorHook{nullptr};

namespace {

uint32_t s_gameThreadId;
// Allocated from the object pool for render objects without an animation
// state of their own.
void* s_defaultAnimState;

// Loads the entity definitions; first of the two start-up tasks.
class LoadEntitiesTask : public MOR::Task {
public:
	void Run() override
	{
		std::lock_guard lock(GameLock);
		LoadStartupEntities();
	}
};

// Sends the scripts "Autorun" once the entities are loaded.
class LuaAutorunTask : public MOR::Task {
public:
	void Run() override
	{
		std::lock_guard lock(GameLock);
		if (GetMainLuaState())
			LuaMsg(GetCurrentScriptState(), "Autorun");
	}
};

LoadEntitiesTask s_loadEntitiesTask;
LuaAutorunTask s_luaAutorunTask;

// The default animation state: 172 bytes, zero but for three fields after
// the first 28 bytes, then eight channel records of 16 zero bytes.
struct __attribute__((packed, aligned(4))) DefaultAnimState {
	uint8_t m_head[28];
	uint32_t m_hundred;
	uint64_t m_duration;
	uint32_t m_mask;
	uint8_t m_channels[8][16];
};
static_assert(sizeof(DefaultAnimState) == 172 && offsetof(DefaultAnimState, m_channels) == 44);

} // namespace

WorkerCounts WorkerThreadCounts(int32_t n)
{
	const int64_t render = std::max<int64_t>(int64_t(n) - 1, 1);
	return {render, render, std::min<int64_t>(render, 8), 1};
}

// --- The application object ---------------------------------------------------

void CGameApp::Init(const char* appName, const char* windowTitle)
{
	AppName = appName;
	WindowTitle = windowTitle ? windowTitle : appName;
	ResetUserFolderName();
	ClearLanguage();

	std::string folder = MOR::GetUserFolder(MOR::UserFolder::AppData);
	MOR::CreateFolderTree(folder.c_str());
	if (folder.back() != '/' && folder.back() != '\\')
		folder += '/';
	Debug::Init((folder + "logs/").c_str(), (folder + "crashes/").c_str());

	if (HasArgumentPrefix(CommandLineArgs, "-tup="))
		MOR::SetTupMode(true);
	InitCallbacks.Fire();
}

static int32_t RunGuarded(void*)
{
	GameAppMain();
	return 0;
}

void CGameApp::Run() { MOR::CallWithCrashGuard(RunGuarded, nullptr, nullptr); }

void CGameApp::MountLuaSources() { VEX::MountLuaSources(); }

void CGameApp::InitLua()
{
	lua_State* L = GetMainLuaState();
	const int top = lua_gettop(L);
	s_gameThreadId = platform::CurrentThreadId();
	RegisterLuaModules(L);
	if (!RunAutorun()) {
		// Without its scripts the game cannot run: the process ends as after
		// a crash.
		MOR::LogDebug.PrintError("Running \"CommonLua/Core/autorun.lua\" failed");
		Debug::Done();
		MOR::SetAllocatorCrashHandled();
		MOR::NotifyAllocatorShutdown();
		FS::UnmountAll();
		fflush(nullptr);
		_Exit(-1);
	}
	char folder[1024];
	ResolveCrashFolder(CrashFolder.m_value.c_str(), IsDeveloper(), CommandLineArgs.argc, CommandLineArgs.argv, folder);
	if (folder[0])
		MOR::SetCrashReportFolder(folder);
	// Only now are the upload address and the crash folder known.
	Debug::StartPendingCrashReport();
	lua_settop(L, top);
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
	if (folder != configured) {
		// Launchers quote the path: one quote at its end, then one at its start.
		if (length > 0 && out[length - 1] == '"')
			out[--length] = 0;
		if (out[0] == '"')
			memmove(out, out + 1, length--);
	}
	return out;
}

GameSession* CGameApp::CreateGame() { return new GameSession(); }

Realm* CGameApp::CreateRealm(const char* mapFolder, const MapParams& params)
{
	Realm* realm = new Realm();
	realm->Load(mapFolder, params);
	realm->m_passEditsSuspended = 1;
	const Terrain& terrain = *realm->m_terrain;
	realm->RebuildGrids({{0, 0, MOR::nInvalidZ}, {terrain.m_worldWidth, terrain.m_worldHeight, MOR::nInvalidZ}}, -1,
						false);
	realm->m_terrain->CompactGrids();
	return realm;
}

// The scripts' last message, then the script state closes; once.
static void CloseScripts()
{
	if (lua_State* L = GetMainLuaState()) {
		std::lock_guard lock(GameLock);
		LuaMsg(L, "Autodone");
	}
	CloseLuaState();
}

CGameApp::~CGameApp()
{
	g_GameApp = nullptr;
	CloseScripts();
	FS::ShutdownChangeNotify();
	Debug::Done();
	g_CriticalErrorHook.store(nullptr);
	MOR::StopPeriodicTasks();
	FS::UnmountAll();
	MOR::ShutdownGamepads();
	DoneCallbacks.Fire();
	DestroyLuaVarMap();
}

static void DeleteGameApp() { delete g_GameApp; }
static CallbackRegistration<VoidCallback> s_postMain(PostMainCallbacks, "appGameApp", DeleteGameApp);

// --- The sequence ---------------------------------------------------------------

void AppMain()
{
	PreMainCallbacks.Fire();
	if (ExitCode.load() == 0) {
		g_GameApp = new CGameApp();
		g_GameApp->Init(kAppName, nullptr);
		g_GameApp->Run();
	}
	Exiting.store(true);
	PostMainCallbacks.Fire();
}

void AppStartup()
{
	const WorkerCounts counts = WorkerThreadCounts(MOR::GetProcessorInfo().m_logicalProcessors);
	// Set only when different: each change starts that queue's workers.
	RenderTaskThreads.Set(counts.m_render);
	GameTaskThreads.Set(counts.m_game);
	IOTaskThreads.Set(counts.m_io);
	AudioTaskThreads.Set(counts.m_audio);

	AppMountFileSystems();
	if (MOR::IsTupMode()) {
		RunUnpacked.Set(HasArgument(CommandLineArgs, "-unpacked"));
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("*** Tup!\r\n\r\n");
	}
	SetPlatformLanguage(GetSteamLanguage().c_str());
	SetLanguage(ReadLanguageOption().c_str());
	CreateLuaState();
	g_GameApp->MountLuaSources();
	g_CriticalErrorHook.store(CriticalError);
	MOR::AsyncSetSeed(int64_t(MOR::GetPreciseTicks(1000000)));
	WriteRunInfo(AppName.c_str());
	g_GameApp->InitLua();
}

void AppStartupRender()
{
	PrepareViewSet();
	if (const char* error = MOR::CreateObjectPool())
		MOR::LogDebug.Print("PageAllocator error: %s", error);
	g_GameSession = g_GameApp->CreateGame();
	// From the loading frames on, a script off this thread (a handler of
	// "Autorun" on its worker, later the game thread) starts the render
	// engine through this thread, whose frames use the device.
	ServeMainThreadCalls(true);
	if (!MOR::IsTupMode())
		DrawStartupSplash();
	RenderFrameByMode();

	MOR::Task* prerequisite = &s_loadEntitiesTask;
	MOR::GameTasks.Submit(
		&s_luaAutorunTask, [&](int32_t i) { return i == 0 ? prerequisite : nullptr; }, true);
	MOR::StartGamepads();
	// The loading frames, while the scripts' autorun runs on a worker.
	while (!s_luaAutorunTask.IsIdle())
		RenderFrameByMode();
	MOR::GameTasks.Wait(&s_luaAutorunTask, true);
	AppInitGameSystems();
}

void AppInitGameSystems()
{
	std::lock_guard lock(GameLock);
	BT::EnginePostInit();
	if (void* p = MOR::ObjectPoolAlloc(sizeof(DefaultAnimState), 8)) {
		DefaultAnimState* state = new (p) DefaultAnimState{};
		state->m_hundred = 100;
		state->m_duration = 65536000;
		state->m_mask = 0xFFFF;
		s_defaultAnimState = state;
	}
	if (lua_State* L = GetMainLuaState() ? GetCurrentScriptState() : nullptr) {
		const int top = lua_gettop(L);
		LuaGetFunction(L, nullptr, "ShowConsoleLog");
		lua_pushboolean(L, IsDeveloper() && !MOR::IsTupMode());
		LuaCallFunction(L, "ShowConsoleLog", 1, 0, 0);
		lua_settop(L, top);
	}
	MOR::InitSoundLib();
	MOR::ResetReverbSlots();
	CreateSoundListener();
	GameSystemsCallbacks.Fire();
}

void GameAppMain()
{
	AppStartup();
	PreStage2Callbacks.Fire();
	AppStartupRender();
	if (!g_Quit.load()) {
		Debug::FlushLog();
		if (StartGameThread())
			while (!g_Quit.load())
				MainLoopIteration();
	}
	AppShutdown();
	delete g_GameSession;
	g_GameSession = nullptr;
	PostShutdownCallbacks.Fire();
}

void AppShutdown()
{
	// No frame serves a call any more: a script waiting for one is let go.
	ServeMainThreadCalls(false);
	StopGameThread();
	// No background search may read the world the steps below free.
	PathTask::StopAndWait();
	DestroySoundListener();
	MOR::ShutdownSoundLib();
	if (g_GameSession)
		g_GameSession->Shutdown();
	{
		std::lock_guard lock(GameLock);
		if (lua_State* L = GetMainLuaState() ? GetCurrentScriptState() : nullptr) {
			const int top = lua_gettop(L);
			LuaGetFunction(L, nullptr, "DestroyConsole");
			LuaCallFunction(L, "DestroyConsole", 0, 0, 0);
			lua_settop(L, top);
		}
	}
	DestroyViewSet();
	BT::ShutdownRenderEngine();
	platform::ShutdownWindowing();
	if (s_defaultAnimState) {
		MOR::ObjectPoolFree(s_defaultAnimState);
		s_defaultAnimState = nullptr;
	}
	// Script values (grids, object tables) point into the object pool: the
	// script state closes before the pool goes.
	CloseScripts();
	{
		std::lock_guard lock(GameLock);
		ClearEntities(); // entities live in the object pool
	}
	if (const char* error = MOR::ReleaseObjectPool())
		MOR::LogDebug.Print("PageAllocator error: %s", error);
}

// --- Ending the process ------------------------------------------------------------

std::string CriticalErrorMessage(const char* kind, const char* sourceFile, int line)
{
	if (strcmp(kind, "VideoDriverError") == 0)
		return VideoDriverError.m_value;
	if (strcmp(kind, "VideoModeError") == 0)
		return VideoModeError.m_value;
	// The code names the source file by its lower-cased base name, the
	// backslash before it included, so it does not depend on the folder.
	std::string name = sourceFile ? sourceFile : "";
	for (char& c : name)
		c = c == '/' ? '\\' : char(tolower((unsigned char)c));
	const size_t cut = name.rfind('\\');
	if (cut != std::string::npos)
		name.erase(0, cut);
	char code[32];
	snprintf(code, sizeof code, "%08X:%04X", XXH32(name.data(), name.size(), 0x12345678), unsigned(line));
	// The configured text is data, not a format: only its first "%s" is
	// replaced (by the code) and "%%" is a percent sign.
	const std::string& text = CriticalErrorText.m_value;
	std::string message;
	bool replaced = false;
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '%' && i + 1 < text.size()) {
			if (text[i + 1] == 's' && !replaced) {
				message += code;
				replaced = true;
				++i;
				continue;
			}
			if (text[i + 1] == '%') {
				message += '%';
				++i;
				continue;
			}
		}
		message += text[i];
	}
	return message;
}

void CriticalError(const char* kind, const char* sourceFile, int line)
{
	MOR::ShowMessageBox(CriticalErrorTitle.m_value.c_str(), "%s", CriticalErrorMessage(kind, sourceFile, line).c_str());
	Debug::Done();
	MOR::NotifyAllocatorShutdown();
	FS::UnmountAll();
	QuitApp(-1);
}

} // namespace VEX
