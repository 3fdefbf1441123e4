/*
 * Runs the game thread, the main loop and the Lua console queue inside the test process and checks
 * how they hand work to each other. The test thread plays the main loop by calling
 * MainLoopIteration itself, while StartGameThread supplies the other side; both share one Lua
 * state, which is touched under GameLock while the game thread runs. Scripts record what reached
 * them in Lua globals, and the renderer is a bare RenderEngine whose hooks are replaced by
 * counters. Each fixture stops or drains what it started in TearDown, because the Lua state, the
 * hooks and the console queue outlive a single test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/resources/crResourceRequest.h"
#include "MOR/core/appStartup.h"
#include "MOR/tasks/crTask.h"
#include "VEX/entities/geEntity.h"
#include "VEX/script/appConsole.h"
#include "VEX/world/geTerrain.h"
#include "app/appGame.h"
#include "platform/window.h"
#include "testSupport.h"

namespace {

// Conditions on the game thread's work are polled, bounded in time, so a
// loaded machine only slows the test down.
template <class Condition>
bool WaitFor(Condition condition)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (std::chrono::steady_clock::now() < deadline) {
		{
			// The condition runs under GameLock, so it may read Lua globals the game thread
			// writes. The inner scope ends before the sleep; holding the lock through it would
			// keep the game thread from making the progress being waited for.
			std::lock_guard lock(VEX::GameLock);
			if (condition())
				return true;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return false;
}

// Gives each test a Lua state with recording handlers and an engine that draws nothing. Tests
// start the game thread themselves, so they can change handlers or hooks before it runs.
class GameThreadTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		L = test::MainLuaState();
		BT::g_RenderEngine.store(&m_engine);
		VEX::ConsoleTakePendingLines();
		// OnApplicationQuit answers true only once calls has four entries. From an empty list that
		// means "quitting" first, then three "quit" entries, the third of which ends the sequence.
		ASSERT_EQ(test::RunIn(L, R"(
			calls = {}
			function Msg(m) if m == "OnRender" then renders = (renders or 0) + 1 end end
			function OnApplicationQuitting() calls[#calls + 1] = "quitting" end
			function OnApplicationQuit() calls[#calls + 1] = "quit" return #calls == 4 end
		)"), "");
	}
	void TearDown() override
	{
		// The thread has to stop first: it still uses the Lua globals and the engine that are
		// taken away below.
		VEX::StopGameThread();
		VEX::DestroyViewSet();
		// m_engine dies with the fixture, so the global pointer must not outlive it.
		BT::g_RenderEngine.store(nullptr);
		// Lua fills missing values of an assignment with nil, so this one statement clears every
		// name listed.
		test::RunIn(L, "calls, renders, Msg, OnApplicationQuitting, OnApplicationQuit, Pause, Resume = nil");
	}
	// A global that was never set reads as 0, which is how "renders" counts before the first
	// OnRender. No lock is taken here; the caller holds GameLock while the game thread runs.
	int64_t Global(const char* name)
	{
		lua_getglobal(L, name);
		const int64_t value = lua_tointeger(L, -1);
		lua_pop(L, 1);
		return value;
	}
	// Joins the recorded calls through a temporary global, which is removed again. Like Global, it
	// relies on the caller for the lock, or on the game thread having stopped.
	std::string Calls()
	{
		test::RunIn(L, "joined = table.concat(calls, ',')");
		lua_getglobal(L, "joined");
		// The text is copied before the pop, since Lua may free a string that is no longer on its
		// stack.
		std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
		lua_pop(L, 1);
		test::RunIn(L, "joined = nil");
		return text;
	}

	lua_State* L = nullptr;
	BT::RenderEngine m_engine;
};

TEST_F(GameThreadTest, OnRenderOncePerPresentedFrame)
{
	ASSERT_TRUE(VEX::StartGameThread());
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	{
		std::lock_guard lock(VEX::GameLock);
		EXPECT_EQ(Global("renders"), 0) << "no frame, no OnRender";
	}
	for (int frame = 1; frame <= 3; ++frame) {
		// Nothing draws here, so the test advances the frame counter by hand. It waits for each
		// count before adding the next frame, which ties every OnRender to one increment.
		m_engine.m_presentedFrames.fetch_add(1);
		ASSERT_TRUE(WaitFor([&] { return Global("renders") == frame; })) << frame;
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(20)); // many ticks, no new frame
	std::lock_guard lock(VEX::GameLock);
	EXPECT_EQ(Global("renders"), 3);
}

TEST_F(GameThreadTest, QuitMessageRunsTheQuitSequence)
{
	test::LogCapture log;
	ASSERT_TRUE(VEX::StartGameThread());
	platform::PostQuitMessage(0);
	// The posted message only takes effect when the main loop runs, and this iteration turns it
	// into g_Quit. StopGameThread then sees the sequence through and clears the flag for a later
	// start.
	VEX::MainLoopIteration();
	EXPECT_TRUE(VEX::g_Quit.load());
	VEX::StopGameThread();
	EXPECT_FALSE(VEX::g_Quit.load());
	EXPECT_NE(log.Take().find("\n\nStopping the game threads after receiving WM_QUIT.\n\n"), std::string::npos);
	// OnApplicationQuit is asked again after each answer that is not true: calls grows to 2, 3 and
	// then 4 entries, and at 4 it agrees. No lock is needed, as the thread has stopped.
	EXPECT_EQ(Calls(), "quitting,quit,quit,quit");
}

TEST_F(GameThreadTest, MissingQuitHandlersEndTheSequence)
{
	test::LogCapture log;
	// With no handler left to answer true, the failed call itself must end the sequence, or
	// StopGameThread would not return.
	test::RunIn(L, "OnApplicationQuitting, OnApplicationQuit = nil, nil");
	ASSERT_TRUE(VEX::StartGameThread());
	VEX::StopGameThread();
	EXPECT_NE(log.Take().find("Error calling Lua function \"OnApplicationQuit\""), std::string::npos);
}

TEST_F(GameThreadTest, PauseFlagBecomesPauseAndResume)
{
	test::RunIn(L, "function Pause(r) calls[#calls + 1] = 'pause ' .. r end "
				   "function Resume(r) calls[#calls + 1] = 'resume ' .. r end "
				   "OnApplicationQuit = function() return true end");
	ASSERT_TRUE(VEX::StartGameThread());
	// The script sees the change of the flag, not its value: one Pause and one Resume, each given
	// "assert" as its reason. Waiting for the first before clearing the flag keeps the game thread
	// from missing the change.
	VEX::g_Paused.store(true);
	ASSERT_TRUE(WaitFor([&] { return Calls() == "pause assert"; }));
	VEX::g_Paused.store(false);
	ASSERT_TRUE(WaitFor([&] { return Calls() == "pause assert,resume assert"; }));
}

TEST_F(GameThreadTest, TerrainHandOverLetsGoOfEveryLevelOfTheGameLock)
{
	VEX::Terrain terrain; // the render engine reads its size
	terrain.m_width = terrain.m_height = 2;
	VEX::HandOverTerrain(&terrain); // no main loop yet: at once, without waiting
	EXPECT_EQ(m_engine.m_terrain, &terrain);

	ASSERT_TRUE(VEX::StartGameThread());
	std::atomic<bool> handed{false};
	std::thread game([&] {
		std::lock_guard outer(VEX::GameLock);
		// GameLock is recursive, so this thread now holds two levels. Letting go of just one while
		// waiting would still shut out every other thread.
		std::lock_guard inner(VEX::GameLock);
		VEX::HandOverTerrain(nullptr);
		// Read while both guards are still in scope, so it tells whether the hand-over took the
		// lock back before returning.
		handed.store(VEX::GameLock.HeldByCurrentThread());
	});
	// The main loop takes it; meanwhile the lock is free for others.
	while (m_engine.m_terrain != nullptr)
		VEX::MainLoopIteration();
	{
		std::lock_guard lock(VEX::GameLock);
	}
	game.join();
	EXPECT_TRUE(handed.load()) << "both levels are held again afterwards";
}

// What the main loop's asset reload reaches of the renderer, counted; the
// first resource batch holds until the test lets it finish.
std::atomic<int> s_reloadTerrainReleases{0}, s_reloadBillboardReleases{0};
// The frame rate cap as it stood when the terrain renderer was released, which is early in a
// reload.
std::atomic<int64_t> s_reloadFpsAtStart{0};
std::atomic<bool> s_reloadBatchMayFinish{false};
std::atomic<int> s_reloadBatchFills{0};

// A texture request that stays pending until it is cancelled.
struct PendingTextureRequest : MOR::IResourceManagerRequest {
	const char* Execute() override
	{
		// Occupies its worker until TryCancel sets the flag, then ends within about one sleep.
		while (!m_cancelled.load())
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		return nullptr;
	}
	bool TryCancel() override
	{
		m_cancelled.store(true);
		return true;
	}
	std::atomic<bool> m_cancelled{false};
};
// A reference of the test's own, so the request can still be examined after its batch is gone.
MOR::RCPtr<PendingTextureRequest> s_pendingTextures;
// Expires with the batch that holds the pending request; the fill, on an I/O
// worker, raises the flag once both are set.
std::weak_ptr<int> s_pendingBatchAlive;
std::atomic<bool> s_pendingBatchFilled{false};

// Adds a reload whose course the test controls. The hooks count calls and hold the batch, and
// everything global that is replaced in SetUp is put back in TearDown.
class AssetReloadTest : public GameThreadTest {
protected:
	void SetUp() override
	{
		GameThreadTest::SetUp();
		m_savedFeatures = BT::g_FrameFeatures;
		BT::g_FrameFeatures.m_releaseTerrainRenderer = [] {
			++s_reloadTerrainReleases;
			s_reloadFpsAtStart.store(BT::MaxFps.m_value);
		};
		BT::g_FrameFeatures.m_releaseBillboardTextures = [] { ++s_reloadBillboardReleases; };
		BT::g_FrameFeatures.m_fillReloadBatch = [](MOR::TRequestsBatch&) {
			++s_reloadBatchFills;
			while (!s_reloadBatchMayFinish.load())
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		};
		s_reloadTerrainReleases = s_reloadBillboardReleases = s_reloadBatchFills = 0;
		s_reloadBatchMayFinish = false;
		// The reload works on empty entity tables; the real ones wait in the fixture.
		m_savedTables = std::exchange(VEX::GetEntityTables(), VEX::EntityTables{});
		m_ioWorkers = MOR::IOTasks.ThreadCount();
		MOR::IOTasks.SetThreadCount(1, 0x80000);
		m_savedFps = BT::MaxFps.m_value;
		// Differs from the 60 expected during a reload, so lowering the cap and restoring it can
		// be told apart.
		BT::MaxFps.Set(144);
	}
	void TearDown() override
	{
		// The base class stops the game thread before the hooks, tables and workers it could be
		// using are changed back.
		GameThreadTest::TearDown();
		BT::SetTerrain(nullptr);
		BT::MaxFps.Set(m_savedFps);
		MOR::IOTasks.SetThreadCount(m_ioWorkers, 0x80000);
		VEX::GetEntityTables() = std::move(m_savedTables);
		BT::g_FrameFeatures = m_savedFeatures;
		s_pendingTextures.reset();
		s_pendingBatchFilled.store(false);
	}
	static void RequestReload()
	{
		// Both steps happen under one hold of the lock. Every call names the same folder, so the
		// loaded one is forgotten first.
		std::lock_guard lock(VEX::GameLock);
		VEX::ForgetLoadedAssetsFolder();
		VEX::RequestAssetsFolder("no such folder");
	}
	template <class Condition>
	static bool IterateUntil(Condition done)
	{
		// Unlike WaitFor, this drives the main loop on the calling thread and tests the condition
		// without GameLock. The condition runs once more after the loop, so it must stay true once
		// it has been met.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
		while (!done() && std::chrono::steady_clock::now() < deadline)
			VEX::MainLoopIteration();
		return done();
	}
	// The first request only completes the renderer's start-up; the next
	// iteration starts the reload, and the game thread's wait ends with the
	// refresh while the batch still holds the main loop.
	void StartFirstReload()
	{
		ASSERT_TRUE(VEX::StartGameThread());
		RequestReload();
		ASSERT_TRUE(IterateUntil([&] { return m_engine.m_lateInitialised; }));
		EXPECT_EQ(s_reloadTerrainReleases.load(), 0);
		ASSERT_TRUE(IterateUntil([] { return !VEX::IsAssetsRequestPending(); }));
	}

	BT::FrameFeatures m_savedFeatures;
	VEX::EntityTables m_savedTables;
	int32_t m_ioWorkers = 0;
	int64_t m_savedFps = 0;
};

TEST_F(AssetReloadTest, StartsTheRendererThenRefreshesWhileFramesDrawAndEveryReloadRefills)
{
	test::LogCapture log;
	StartFirstReload();
	EXPECT_EQ(s_reloadTerrainReleases.load(), 1);
	EXPECT_EQ(s_reloadBillboardReleases.load(), 1);
	// The cap is 60 while the reload begins and is already back at 144 here, although the batch
	// has not finished.
	EXPECT_EQ(s_reloadFpsAtStart.load(), 60);
	EXPECT_EQ(BT::MaxFps.m_value, 144);

	VEX::Terrain terrain;
	terrain.m_width = terrain.m_height = 2;
	// HandOverTerrain blocks until the main loop takes the terrain, so it needs a thread of its
	// own. The sleep gives that thread time to get its request in before the iterations that must
	// leave it waiting.
	std::thread game([&] { VEX::HandOverTerrain(&terrain); });
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	for (int i = 0; i < 20; ++i)
		VEX::MainLoopIteration();
	EXPECT_EQ(m_engine.m_terrain, nullptr) << "no terrain change while reloading";
	s_reloadBatchMayFinish.store(true);
	EXPECT_TRUE(IterateUntil([&] { return m_engine.m_terrain == &terrain; }));
	game.join();
	EXPECT_EQ(s_reloadTerrainReleases.load(), 1);
	EXPECT_NE(log.Take().find("*** Assets reloaded in "), std::string::npos);
	EXPECT_EQ(s_reloadBatchFills.load(), 1);

	// Each later reload releases the billboard textures again, so its batch
	// requests them again.
	for (int reload = 2; reload <= 3; ++reload) {
		RequestReload();
		EXPECT_TRUE(IterateUntil([&] { return s_reloadBatchFills.load() == reload && !VEX::IsAssetsRequestPending(); }))
			<< reload;
		EXPECT_EQ(s_reloadBillboardReleases.load(), reload);
		// Remembers a match, so the last evaluation in IterateUntil need not find the text in the
		// log a second time.
		bool reloaded = false;
		EXPECT_TRUE(IterateUntil(
			[&] { return reloaded = reloaded || log.Take().find("*** Assets reloaded in ") != std::string::npos; }));
	}
}

TEST_F(AssetReloadTest, QuitDuringTheReloadCancelsAndFreesItsBatch)
{
	// This batch can't finish by itself: its one request reports to the batch's completion count
	// but runs until it is cancelled.
	BT::g_FrameFeatures.m_fillReloadBatch = [](MOR::TRequestsBatch& batch) {
		s_pendingTextures = new PendingTextureRequest;
		s_pendingTextures->AddCompletionCallback(batch.CountCompletion());
		batch.m_requests.emplace_back(s_pendingTextures.get());
		const auto alive = std::make_shared<int>(0);
		s_pendingBatchAlive = alive;
		// The callback holds the last strong reference once the fill returns, so the weak pointer
		// expires exactly when the batch lets its callback go.
		batch.m_done = [alive](MOR::TRequestsBatch*) {};
		s_pendingBatchFilled.store(true);
	};
	StartFirstReload();
	ASSERT_TRUE(IterateUntil([] { return s_pendingBatchFilled.load(); }));
	ASSERT_FALSE(s_pendingBatchAlive.expired());
	for (int i = 0; i < 5; ++i)
		VEX::MainLoopIteration(); // the batch still holds the reload

	platform::PostQuitMessage(0);
	VEX::MainLoopIteration();
	EXPECT_TRUE(VEX::g_Quit.load());
	VEX::StopGameThread();
	EXPECT_TRUE(s_pendingBatchAlive.expired());
	EXPECT_TRUE(s_pendingTextures->IsIdle());
	// Cancelling may reach the request through TryCancel or leave it in the cancelled state;
	// either outcome counts.
	EXPECT_TRUE(s_pendingTextures->m_cancelled.load() || s_pendingTextures->GetState() == MOR::rsCancelled);

	// Nothing of the abandoned reload is left to hold the next one.
	s_reloadBatchMayFinish.store(true);
	BT::g_FrameFeatures.m_fillReloadBatch = [](MOR::TRequestsBatch&) { ++s_reloadBatchFills; };
	ASSERT_EQ(test::RunIn(L, "calls = {}"), ""); // the next quit sequence counts afresh
	ASSERT_TRUE(VEX::StartGameThread());
	RequestReload();
	// One fill is expected, because the hook of the abandoned batch did not count itself. The
	// billboard releases do include that first reload, hence 2 below.
	EXPECT_TRUE(IterateUntil([] { return s_reloadBatchFills.load() == 1 && !VEX::IsAssetsRequestPending(); }));
	EXPECT_EQ(s_reloadBillboardReleases.load(), 2);
}

TEST(GameLockTest, ReleaseAllAndReacquire)
{
	VEX::GameLock.lock();
	VEX::GameLock.lock();
	VEX::GameLock.lock();
	const int32_t levels = VEX::GameLock.ReleaseAll();
	EXPECT_EQ(levels, 3);
	bool free = false;
	std::thread([&] {
		// Tried from another thread, because a recursive lock would let its own holder in at any
		// level.
		if ((free = VEX::GameLock.try_lock()))
			VEX::GameLock.unlock();
	}).join();
	EXPECT_TRUE(free);
	// Takes back all three levels at once, so it needs exactly three unlocks to become free again.
	VEX::GameLock.Reacquire(levels);
	EXPECT_TRUE(VEX::GameLock.HeldByCurrentThread());
	for (int i = 0; i < 3; ++i)
		VEX::GameLock.unlock();
	EXPECT_FALSE(VEX::GameLock.HeldByCurrentThread());
	EXPECT_EQ(VEX::GameLock.ReleaseAll(), 0) << "a thread that holds nothing lets go of nothing";
}

// --- The console -----------------------------------------------------------------

class ConsoleTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		L = test::MainLuaState();
		VEX::ConsoleSetViewSetExists(true);
		VEX::LuaConsole.m_value = true; // drains what other tests queued
		// Flushing moves the queued lines on to the pending ones, and taking those throws them
		// away. Both steps are needed to start empty.
		VEX::ConsoleFlushQueue();
		VEX::ConsoleTakePendingLines();
		VEX::LuaConsole.m_value = false;
		test::RunIn(L, "lines = {} function AddConsoleLog(text, flag) lines[#lines + 1] = text end");
	}
	void TearDown() override
	{
		VEX::LuaConsole.m_value = false;
		VEX::ConsoleSetViewSetExists(false);
		VEX::ConsoleFlushQueue();
		VEX::ConsoleTakePendingLines();
		test::RunIn(L, "lines, AddConsoleLog, joined = nil");
	}
	// Passes the pending lines to the script's AddConsoleLog and returns them joined by bars. The
	// list is emptied as well, so each call reports only what arrived since the last one.
	std::string Delivered()
	{
		VEX::ConsoleDeliverLines(L);
		test::RunIn(L, "joined = table.concat(lines, '|') lines = {}");
		lua_getglobal(L, "joined");
		std::string text = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
		lua_pop(L, 1);
		return text;
	}
	lua_State* L = nullptr;
};

TEST_F(ConsoleTest, LinesBeforeTheConsoleArriveInOrderAfterwards)
{
	VEX::LuaConsole.m_value = false;
	VEX::ConsolePrint("one");
	VEX::ConsolePrintAndLog("two");
	VEX::ConsolePrintNoLog("three");
	EXPECT_EQ(Delivered(), "");
	VEX::LuaConsole.m_value = true;
	// Printing with the console present brings the three waiting lines along, ahead of the new
	// one.
	VEX::ConsolePrintf("%s", "four");
	EXPECT_EQ(Delivered(), "one|two|three|four");
}

// Scripts that never make their console (a headless game) do not keep every
// line for ever: the queue holds the newest ones, in order.
TEST_F(ConsoleTest, TheQueueKeepsTheNewestLinesWhileNoConsoleExists)
{
	VEX::LuaConsole.m_value = false;
	const size_t printed = VEX::kMaxQueuedConsoleLines * 3;
	for (size_t i = 0; i < printed; ++i)
		VEX::ConsolePrintNoLog(std::to_string(i).c_str());
	VEX::LuaConsole.m_value = true;
	VEX::ConsoleFlushQueue();
	const std::vector<VEX::ConsoleLine> lines = VEX::ConsoleTakePendingLines();
	ASSERT_EQ(lines.size(), VEX::kMaxQueuedConsoleLines);
	// With a limit of N, the lines are numbered 0 to 3N-1, and the N newest run from 2N to 3N-1.
	EXPECT_EQ(lines.front().text, std::to_string(printed - VEX::kMaxQueuedConsoleLines));
	EXPECT_EQ(lines.back().text, std::to_string(printed - 1));
}

TEST_F(ConsoleTest, PrintfIsCutAt511)
{
	VEX::LuaConsole.m_value = true;
	// The limit applies to the formatted result: of 600 characters, the first 511 arrive and the
	// rest are dropped.
	VEX::ConsolePrintf("%s", std::string(600, 'x').c_str());
	EXPECT_EQ(Delivered(), std::string(511, 'x'));
}

TEST_F(ConsoleTest, SourceReferenceIsLoggedWithTheFullPath)
{
	VEX::LuaConsole.m_value = true;
	test::LogCapture log;
	VEX::ConsolePrint("Lua/none.lua(12): cannot happen");
	EXPECT_EQ(Delivered(), "Lua/none.lua(12): cannot happen") << "the console gets the line unchanged";
	// A file no mount has keeps its path as written.
	EXPECT_NE(log.TakeLines().find("Lua/none.lua(12): cannot happen"), std::string::npos);
}

} // namespace
