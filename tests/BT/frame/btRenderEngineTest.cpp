/*
 * Starts a whole render engine on the null GPU and a headless desktop and checks what its start-up
 * stages, its per-frame video mode step and its shutdown leave behind. A test writes the
 * configuration variables, calls Start for the first stage and, where needed, EngineLateInit and
 * then EnginePostInit; after that each ChangeVideoMode call stands for one frame and picks up
 * changed settings. Hooks of the frame feature table are replaced by counters in s_engineCalls, so
 * the tests see that a stage asked for the sky or the caches without building them. All of this is
 * process-wide state, which the fixture sets before each test and puts back after it.
 */
#include "BT/frame/btRenderEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSwapchain-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/lighting/btTemporalUpscaler.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/streams/crTypeInfo.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/input/appWindow.h"
#include "VEX/script/luaCallback.h"
#include "VEX/serial/asyncLuaOp.h"
#include "VEX/world/geTerrain.h"
#include "MOR/core/appStartup.h"
#include "VEX/input/appTerminal.h"
#include "platform/window.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/testSupport.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Counts of the hook-table calls a test watches.
struct FeatureCalls {
	int sky = 0, postProcess = 0, renderObjCache = 0, clearCache = 0, minMax = 0;
	// The arguments of the latest call, not counts.
	int32_t minMaxLevels = 0, minMaxExtent = 0;
};
// Static because the hooks that fill it are lambdas without captures; SetUp clears it for each
// test.
FeatureCalls s_engineCalls;

// A headless desktop of one 2560 x 1440 monitor and the null GPU; each test
// makes its engine current, and its end destroys it.
class RenderEngineStart : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		// The monitor is larger than the 1920 x 1080 window asked for below, so the window can
		// have its full configured size.
		test::UseOneHeadlessMonitor(2560, 1440);
		VEX::ConfigWidth.m_value = 1920;
		VEX::ConfigHeight.m_value = 1080;
		// Start-up writes the interface name and the adapter index it really used back into these
		// variables, so each test has to begin from the defaults again.
		BT::GraphicsApi.m_value = "";
		BT::GraphicsAdapterIndex.m_value = 0;
		BT::SwapchainBuffers.m_value = 2;
		BT::ResolutionPercent.m_value = 100;
		s_engineCalls = {};
		m_savedFeatures = BT::g_FrameFeatures;
		// The comma counts the call and then returns true, the answer that lets the late stage go
		// on with a sky.
		BT::g_FrameFeatures.m_createSky = [](BT::TSubmissionQueue&) { return ++s_engineCalls.sky, true; };
		BT::g_FrameFeatures.m_createPostProcessObjects = [](BT::TSubmissionQueue&) { ++s_engineCalls.postProcess; };
		BT::g_FrameFeatures.m_createRenderObjCache = [] { ++s_engineCalls.renderObjCache; };
		BT::g_FrameFeatures.m_clearRenderObjCache = [] { ++s_engineCalls.clearCache; };
		// The build must start at the root: node 0, value 1 and tile origin 0, 0. Only the level
		// count and the extent depend on the terrain, so those two are kept for the test to
		// compare.
		BT::g_FrameFeatures.m_buildTerrainMinMax = [](BT::TTerrainMinMaxTree&, uint32_t node, int32_t value,
													  int32_t levels, int32_t x, int32_t y, int32_t extent) {
			++s_engineCalls.minMax;
			EXPECT_EQ(node, 0u);
			EXPECT_EQ(value, 1);
			EXPECT_EQ(x + y, 0);
			s_engineCalls.minMaxLevels = levels;
			s_engineCalls.minMaxExtent = extent;
		};
	}
	void TearDown() override
	{
		// The engine goes first, while the hooks, the window system and the device support it was
		// started with are still in place.
		Destroy();
		BT::g_FrameFeatures = m_savedFeatures;
		MOR::SetTupMode(false);
		BT::ResolutionUpscale.m_value = "fsr";
		VEX::ConfigWidth.m_value = VEX::ConfigHeight.m_value = 0;
		BT::GraphicsApi.m_value = "";
		BT::GraphicsAdapterIndex.m_value = 0;
		BT::SwapchainBuffers.m_value = 2;
		BT::ResolutionPercent.m_value = 100;
		platform::ShutdownWindowing();
		// The start-up took this thread for the main thread.
		VEX::SetMainThreadId(0);
		DeviceTest::TearDown();
	}

	// A new current engine through stage 1.
	bool Start()
	{
		// Ending the previous engine here lets a test call Start in a loop, once per setting.
		Destroy();
		m_engine = new BT::RenderEngine();
		// The engine is made current before stage 1 runs and stays so when that fails, so a test
		// can look at what a failed start left and still call Destroy.
		BT::g_RenderEngine.store(m_engine);
		return BT::EngineInit(*m_engine);
	}
	void Destroy()
	{
		// Deleted while it is still the current engine; the pointers are cleared afterwards.
		// Without an engine the delete does nothing, so calling this twice is harmless.
		delete m_engine;
		m_engine = nullptr;
		BT::g_RenderEngine.store(nullptr);
	}
	BT::D3D12SubmissionGraph* Graph() const
	{
		// The cast holds because each successful start in these tests ends with the D3D12 device,
		// whatever name was asked for.
		return static_cast<BT::D3D12SubmissionGraph*>(m_engine->m_device->m_graph.get());
	}
	BT::ISwapchain* Swapchain() const { return m_engine->m_device->GetNativeResource(m_engine->m_swapchain.get()); }
	std::pair<uint32_t, uint32_t> BackBufferSize() const
	{
		uint32_t width = 0, height = 0;
		Swapchain()->GetBackBufferSize(&width, &height);
		return {width, height};
	}

	BT::RenderEngine* m_engine = nullptr;
	BT::FrameFeatures m_savedFeatures;
};

TEST_F(RenderEngineStart, TheGraphicsApiIsChosenByNameAndRewrittenWithTheOneMade)
{
	// D3D11 is a known name whose device cannot be made here, so the change to d3d12 is logged. An
	// empty or unknown name goes to d3d12 without that message. The case of the letters makes no
	// difference.
	struct Case {
		const char* requested;
		bool fallbackLogged;
	} cases[] = {{"D3D11", true}, {"d3d11", true}, {"", false}, {"vulkan", false}, {"D3D12", false}};
	for (const Case& c : cases) {
		test::LogCapture log;
		BT::GraphicsApi.m_value = c.requested;
		ASSERT_TRUE(Start()) << c.requested;
		EXPECT_EQ(m_engine->m_device->m_kind, BT::DeviceKindD3D12);
		// The variable ends in lower case even when "D3D12" was asked for, since it is rewritten
		// from the device that was made.
		EXPECT_EQ(BT::GraphicsApi.m_value, "d3d12") << c.requested;
		const std::string lines = log.TakeLines();
		const auto fallback = HasSubstr("Failed creating d3d11 render device created d3d12 instead");
		if (c.fallbackLogged)
			EXPECT_THAT(lines, fallback) << c.requested;
		else
			EXPECT_THAT(lines, Not(HasSubstr("render device created"))) << c.requested;
	}
}

TEST_F(RenderEngineStart, AnAdapterIndexOutOfTheListUsesTheFirstAndIsWrittenBack)
{
	BT::RenderDeviceCreator* creator = BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
	const std::vector<BT::TAdapterDesc> saved = creator->m_adapters;
	// A second adapter, a copy with its own local id, makes the list longer than one. Both 7 and
	// -1 still lie outside it and must give index 0.
	creator->m_adapters.push_back(saved[0]);
	creator->m_adapters.back().m_luid = 77;
	for (int64_t index : {7, -1}) {
		BT::GraphicsAdapterIndex.m_value = index;
		// EXPECT keeps the loop running to the line that restores the adapter list, which the
		// creator holds beyond this test.
		EXPECT_TRUE(Start());
		EXPECT_EQ(BT::GraphicsAdapterIndex.m_value, 0) << index;
		EXPECT_EQ(m_engine->m_device->m_adapterIndex, 0) << index;
	}
	creator->m_adapters = saved;
}

TEST_F(RenderEngineStart, WithoutAnAdapterStageOneFailsAndTheWindowStays)
{
	BT::RenderDeviceCreator* creator = BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
	const std::vector<BT::TAdapterDesc> saved = creator->m_adapters;
	creator->m_adapters.clear();
	test::LogCapture log;
	EXPECT_FALSE(Start());
	// Put back straight after the start, before any check, so that a failed ASSERT below cannot
	// leave later tests without an adapter.
	creator->m_adapters = saved;
	EXPECT_THAT(log.TakeLines(), HasSubstr("Failed creating render device"));
	EXPECT_EQ(BT::g_RenderDevice.load(), nullptr);
	ASSERT_NE(VEX::g_MainWindow.load(), nullptr);
	// The window is made before the device, so it outlives the failure and is already published as
	// the main window. Destroy then takes it away with the engine.
	EXPECT_EQ(VEX::g_MainWindow.load(), m_engine->m_window);
	// The later stages and the shutdown work on what exists.
	EXPECT_TRUE(BT::EngineLateInit(*m_engine));
	EXPECT_TRUE(BT::EnginePostInit());
	Destroy();
	EXPECT_EQ(VEX::g_MainWindow.load(), nullptr);
}

TEST_F(RenderEngineStart, TheGraphicsInfoBlockIsSixPaddedLines)
{
	test::LogCapture log;
	ASSERT_TRUE(Start());
	const BT::RenderDevice* device = m_engine->m_device;
	// The labels are padded to one width and followed by a tab. The heading ends in a bare line
	// feed, the five value lines in carriage return and line feed. The device's own strings are
	// inserted, so only the layout, the interface name and the memory size are fixed.
	const std::string expected = "*** graphics info\n"
								 "GPU                            \t" +
		device->m_gpuDescription +
		"\r\n"
		"API                            \td3d12\r\n"
		"GPU Driver Version             \t" +
		device->m_driverVersion +
		"\r\n"
		"GPU Driver Package Version     \t" +
		device->m_driverPackageVersion +
		"\r\n"
		"GPU Dedicated Video Memory     \t4096 MB\r\n";
	EXPECT_THAT(log.TakeLines(), HasSubstr(expected));
}

TEST_F(RenderEngineStart, TheSwapChainHasTwoToFourBuffersAndTheWindowsSize)
{
	// The setting is clamped to the range 2 to 4: 1 gives 2, 3 stays and 9 gives 4. The third
	// extent of the swap chain's description holds the buffer count.
	for (auto [setting, buffers] : {std::pair{1, 2u}, {3, 3u}, {9, 4u}}) {
		BT::SwapchainBuffers.m_value = setting;
		ASSERT_TRUE(Start());
		EXPECT_EQ(m_engine->m_swapchain->m_desc.m_extent[2], buffers) << setting;
	}
	EXPECT_EQ(BackBufferSize(), std::make_pair(1920u, 1080u));
	EXPECT_EQ(m_engine->m_swapChain.m_height.load(), 1080);
	// 1080 x 12 / 768.
	EXPECT_FLOAT_EQ(m_engine->m_billboardScale, 16.875f);
	// Set runs the callback, which works the scale out again at once without a frame: 1080 x 24 /
	// 768 is 33.75. The default is set back below because TearDown does not cover this variable.
	BT::BillboardDistanceModifier.Set(24);
	EXPECT_FLOAT_EQ(m_engine->m_billboardScale, 33.75f);
	BT::BillboardDistanceModifier.Set(12);
}

TEST_F(RenderEngineStart, TheLaterStagesUploadTheSharedResources)
{
	ASSERT_TRUE(Start());
	// The stages run in this order: the late one and the post one both build on the device and
	// queue that stage 1 made.
	ASSERT_TRUE(BT::EngineLateInit(*m_engine));
	ASSERT_TRUE(BT::EnginePostInit());
	EXPECT_TRUE(m_engine->m_lateInitialised);
	EXPECT_EQ(s_engineCalls.sky, 1);
	EXPECT_EQ(s_engineCalls.postProcess, 1);
	EXPECT_EQ(s_engineCalls.renderObjCache, 1);
	ASSERT_NE(m_engine->m_shadowConstants, nullptr);
	EXPECT_EQ(m_engine->m_shadowConstants->m_desc.BufferSize(), 24608u);
	ASSERT_NE(m_engine->m_ditherTexture, nullptr);
	ASSERT_NE(m_engine->m_quadIndexBuffer, nullptr);
	EXPECT_EQ(m_engine->m_quadIndexBuffer->m_desc.m_flags, 0x101u);
	EXPECT_EQ(m_engine->m_quadIndexBuffer->m_desc.m_format, MOR::fmt_uint16_c1);

	// What the GPU holds after the frames that record the stages' uploads.
	std::vector<BT::QueueItem> none;
	// The stages only record their uploads. Until the graph has run some frames the GPU memory
	// does not hold the data, so the reads below have to come after this.
	test::RunGraphFrames(Graph(), none);
	const auto bytesOf = [](BT::GFXResource* resource) {
		const std::vector<uint8_t> bytes = platform::nullgpu::ResourceBytesOf(resource->m_deviceData->m_resource);
		return std::string(bytes.begin(), bytes.end());
	};
	// The 16 texels are compared as raw memory, so the order of the bytes within each word counts
	// as well as the values.
	const uint32_t texels[16] = {0x01000088, 0x880000CC, 0x22000099, 0xAA0000DD, 0xCC000066, 0x44000022,
								 0xEE000077, 0x66000033, 0x330000EE, 0xBB0000AA, 0x110000FE, 0x990000BB,
								 0xFE000001, 0x77000044, 0xDD000011, 0x55000055};
	EXPECT_EQ(bytesOf(m_engine->m_ditherTexture.get()), std::string(reinterpret_cast<const char*>(texels), sizeof texels));
	// Two quads of four vertices, each split into two triangles. The second six indices are the
	// first six plus 4, so 0, 2, 1 becomes 4, 6, 5.
	const uint16_t indices[12] = {0, 2, 1, 3, 1, 2, 4, 6, 5, 7, 5, 6};
	// The index buffer shares its memory block with other index buffers.
	const int64_t offset =
		static_cast<BT::D3D12RenderDevice*>(m_engine->m_device)->GetSuballocationOffset(m_engine->m_quadIndexBuffer.get());
	// Checked before the cast to size_t below, which would turn a negative offset into a huge
	// position.
	ASSERT_GE(offset, 0);
	// Only 24 bytes at the buffer's own offset are compared, 12 indices of 2 bytes, since the rest
	// of the block belongs to others.
	EXPECT_EQ(bytesOf(m_engine->m_quadIndexBuffer.get()).substr(size_t(offset), sizeof indices),
			  std::string(reinterpret_cast<const char*>(indices), sizeof indices));
}

TEST_F(RenderEngineStart, ShutdownReleasesTheRenderDataOfEveryEntity)
{
	// A null result means that the pool was made; the call returns something else on failure.
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr); // where entities live
	VEX::Entity* entity = test::MakeEntity({});
	VEX::AddEntity(MOR::StrID("ShutdownEntity"), entity);
	// Attached by hand, as drawing would do it. The entity outlives the engine, so shutdown has to
	// reach it through the entity registry and release the data there.
	entity->m_states[0].m_renderData.Reset(new BT::StateRenderData);
	ASSERT_TRUE(Start());
	Destroy();
	EXPECT_EQ(entity->m_states[0].m_renderData.Get(), nullptr);
	VEX::ClearEntities();
}

TEST_F(RenderEngineStart, EditorModeHasNoSkyAndMakesOnlyTheRenderObjectCacheAtTheEnd)
{
	// Set before Start, because the stages read the mode as they run. TearDown switches it off
	// again for the other tests.
	MOR::SetTupMode(true);
	ASSERT_TRUE(Start());
	ASSERT_TRUE(BT::EngineLateInit(*m_engine));
	ASSERT_TRUE(BT::EnginePostInit());
	EXPECT_EQ(s_engineCalls.sky, 0);
	EXPECT_FALSE(m_engine->m_hasSky);
	EXPECT_EQ(s_engineCalls.postProcess, 0);
	EXPECT_EQ(m_engine->m_quadIndexBuffer, nullptr);
	EXPECT_EQ(s_engineCalls.renderObjCache, 1);
}

// --- Video modes -----------------------------------------------------------------

// Completed by "VideoModeChanged" once no request is pending.
class VideoModeTestOp final : public VEX::IMsgLuaAsyncOp {
public:
	VideoModeTestOp() : IMsgLuaAsyncOp(MOR::StrID("VideoModeChanged")) {}
	// Any state but 1 ends the operation, so a failed change completes it as well as a successful
	// one.
	int IsComplete() override { return BT::GetVideoModeChangeState() != 1; }
	int PushResults(lua_State* L) override
	{
		// The return value is the number of results pushed. The script's AsyncOpDone receives this
		// state after the operation's id.
		lua_pushinteger(L, BT::GetVideoModeChangeState());
		return 1;
	}
};

TEST_F(RenderEngineStart, ARequestAppliesAtTheNextFrameOnlyItsLastValues)
{
	ASSERT_TRUE(Start());
	lua_State* L = test::MainLuaState();
	VEX::ResumeAsyncLuaOps();
	lua_register(L, "TestVideoModeOp", VEX::LuaStartAsyncOp<VideoModeTestOp>);
	// The script side only counts: resets for each OnDeviceReset and one done entry for each
	// finished operation. The operation starts before any request is made and waits for the
	// message.
	ASSERT_EQ(test::RunIn(L, "resets, done = 0, {}\n"
							 "function OnDeviceReset() resets = resets + 1 end\n"
							 "function PP_Rebuild() end\n"
							 "function AsyncOpDone(id, state) done[#done + 1] = {id, state} end\n"
							 "op = TestVideoModeOp(true)"),
			  "");
	VEX::FlushQueuedLuaCalls(L);

	test::LogCapture log;
	BT::RequestVideoModeChange(800, 600, 0, 0, true, false);
	// The second request replaces the first, which was never applied. The checks below want 1280 x
	// 720 and a single reset, where a queue of requests would give two.
	BT::RequestVideoModeChange(1280, 720, 0, 0, true, false);
	EXPECT_EQ(BT::GetVideoModeChangeState(), 1);
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(BT::GetVideoModeChangeState(), 0);
	EXPECT_EQ(BackBufferSize(), std::make_pair(1280u, 720u));
	EXPECT_EQ(m_engine->m_renderWidth, 1280);
	EXPECT_THAT(log.TakeLines(), HasSubstr("ChangeVideoMode end."));
	// The queued calls run first and deliver OnDeviceReset, then the finished operations report to
	// AsyncOpDone. Neither happens inside ChangeVideoMode itself.
	VEX::FlushQueuedLuaCalls(L);
	VEX::ProcessDoneAsyncOps(L);
	EXPECT_EQ(test::RunIn(L, "check(resets == 1, resets)\n"
							 "check(#done == 1 and done[1][1] == op and done[1][2] == 0)"),
			  "");
	// A frame without a request applies nothing.
	BT::ChangeVideoMode(*m_engine);
	// The earlier TakeLines removed the first change's lines from the capture, so only the second
	// call could have written this message.
	EXPECT_THAT(log.TakeLines(), Not(HasSubstr("ChangeVideoMode end.")));
	// One nil is enough: Lua fills the missing values of a multiple assignment with nil, so all
	// the names are cleared.
	test::RunIn(L, "OnDeviceReset, PP_Rebuild, AsyncOpDone, TestVideoModeOp, resets, done, op = nil");
}

TEST_F(RenderEngineStart, AsyncChangeVideoModeCompletesWhenTheRendererRaisesVideoModeChanged)
{
	ASSERT_TRUE(Start());
	lua_State* L = test::MainLuaState();
	VEX::ResumeAsyncLuaOps();
	VEX::RegisterAsyncLuaOps(L);
	test::LogCapture log;
	// Leaving out the last argument returns a single nil and logs the message checked below. A nil
	// in place of the first argument returns 'failed'. The complete call returns a number, the id
	// that AsyncOpDone receives later.
	ASSERT_EQ(test::RunIn(L, "done = {}\n"
							 "function OnDeviceReset() end\n"
							 "function PP_Rebuild() end\n"
							 "function AsyncOpDone(...) done[#done + 1] = table.pack(...) end\n"
							 "local r = table.pack(async.AsyncChangeVideoMode(true, 1280, 720, 0, 0, true))\n"
							 "check(r.n == 1 and r[1] == nil)\n"
							 "check(async.AsyncChangeVideoMode(nil, 1280, 720, 0, 0, true, false) == 'failed')\n"
							 "op = async.AsyncChangeVideoMode(true, 1280, 720, 0, 0, true, false)\n"
							 "check(type(op) == 'number')"),
			  "");
	EXPECT_THAT(log.TakeLines(), HasSubstr("VEX::AsyncChangeVideoMode::ReadParams: Invalid Number of Arguments"));
	EXPECT_EQ(BT::GetVideoModeChangeState(), 1);
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(BT::GetVideoModeChangeState(), 0);
	VEX::FlushQueuedLuaCalls(L);
	VEX::ProcessDoneAsyncOps(L);
	// An entry count of 1 shows that this operation passes the id alone and, unlike the test
	// operation above, no state.
	EXPECT_EQ(test::RunIn(L, "check(#done == 1 and done[1].n == 1 and done[1][1] == op)"), "");
	test::RunIn(L, "OnDeviceReset, PP_Rebuild, AsyncOpDone, done, op = nil");
}

TEST_F(RenderEngineStart, TheRenderSizeAndTargetsFollowTheResolutionPercent)
{
	ASSERT_TRUE(Start());
	BT::ResolutionPercent.m_value = 50;
	// No change was requested, yet this frame step still reads the percentage again: 1920 x 1080
	// at 50 gives 960 x 540.
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(m_engine->m_renderWidth, 960);
	EXPECT_EQ(m_engine->m_renderHeight, 540);
	// True means that the targets were made anew. A repeated call at the same size returns false
	// and keeps them, as the second half of the test shows.
	ASSERT_TRUE(m_engine->UpdateRenderTargets());
	ASSERT_NE(m_engine->m_depth, nullptr);
	ASSERT_NE(m_engine->m_screen, nullptr);
	// Asked with flags 24 and 20; the device keeps both.
	EXPECT_EQ(m_engine->m_depth->m_desc.m_flags & ~uint32_t(BT::GFXResourceFlagPersistent), 24u);
	EXPECT_EQ(m_engine->m_screen->m_desc.m_flags & ~uint32_t(BT::GFXResourceFlagPersistent), 20u);
	EXPECT_EQ(m_engine->m_screen->m_desc.m_extent[0], 960u);
	EXPECT_EQ(m_engine->m_screen->m_desc.m_extent[1], 540u);
	// The billboards follow the scene's height once "#screen" exists.
	EXPECT_FLOAT_EQ(m_engine->UpdateBillboardScale(), 540.0f * 12.0f / 768.0f);

	BT::ChangeVideoMode(*m_engine);
	EXPECT_FALSE(m_engine->UpdateRenderTargets()) << "the same size keeps the targets";
	BT::ResolutionPercent.m_value = 100;
	BT::ChangeVideoMode(*m_engine);
	EXPECT_TRUE(m_engine->UpdateRenderTargets());
	EXPECT_EQ(m_engine->m_depth->m_desc.m_extent[0], 1920u);
}

TEST_F(RenderEngineStart, TheSwapChainFollowsItsSettingsAndTheWindowEveryFrame)
{
	ASSERT_TRUE(Start());
	BT::SwapchainBuffers.m_value = 3;
	// The buffer count is compared on each frame without a request. The swap chain gets its third
	// buffer and keeps its size.
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(m_engine->m_swapchain->m_desc.m_extent[2], 3u);
	EXPECT_EQ(BackBufferSize(), std::make_pair(1920u, 1080u));

	// An empty client area (minimised) keeps the window's stored size.
	VEX::AppWindow* window = m_engine->m_window;
	// The client area becomes 0 x 0, which no back buffer can have, so the step uses the window's
	// m_minSize instead.
	ASSERT_TRUE(platform::SetWindowPos(window->m_hwnd, 0, 0, 0, 0, platform::kPosNoMove));
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(BackBufferSize(), std::make_pair(uint32_t(window->m_minSize.x), uint32_t(window->m_minSize.y)));
}

// An upscaler of the tests: it renders at most 1000 pixels wide.
class TestUpscaler final : public BT::TemporalUpscaler {
public:
	void Dispatch(BT::TSubmissionRecorder*, const uint8_t*, const BT::TemporalDispatchParams&) override {}
	void CreateContext(int32_t renderWidth, int32_t renderHeight, int32_t displayWidth, int32_t displayHeight) override
	{
		// Only the width handed to the base class is cut, 1920 to 1000 here. The engine takes its
		// render width from the upscaler afterwards, which is how the test tells the two apart.
		TemporalUpscaler::CreateContext(std::min(renderWidth, 1000), renderHeight, displayWidth, displayHeight);
		++s_made;
	}
	// Static because the engine makes the instances through the factory, and a test needs a count
	// across all of them.
	static inline int s_made = 0;
};

// The test upscaler's type with its two attributes, for one test: the
// attribute values are cleared when it goes, as the engine clears them after
// its main loop, so nothing they hold outlives the test.
struct TestUpscalerType {
	TestUpscalerType()
	{
		MOR::TypeInfo* type = MOR::TypeOf<TestUpscaler>();
		// The type description stays for the whole run while this object comes and goes, so the
		// base is added only if it is missing.
		if (type->m_bases.empty())
			MOR::TypeModifier(type).Base(MOR::TypeOf<BT::TemporalUpscaler>());
		// The unary plus turns each lambda into the plain function pointer that the attribute's
		// type is built from.
		MOR::TypeModifier(type)
			.Attribute(BT::kUpscalerSupportAttribute, BT::TemporalUpscalerSupportTest(+[] { return true; }))
			.Attribute(BT::kUpscalerFactoryAttribute,
					   BT::TemporalUpscalerFactory(+[]() -> BT::TemporalUpscaler* { return new TestUpscaler(); }));
		// This name is what bt.ResolutionUpscale must hold to choose the type.
		MOR::RegisterType(type, "testUpscale");
	}
	~TestUpscalerType()
	{
		for (MOR::TypeAttribute& attribute : MOR::TypeOf<TestUpscaler>()->m_attributes)
			attribute.m_value.Clear();
		MOR::TypeOf<TestUpscaler>()->m_attributes.clear();
	}
};

TEST_F(RenderEngineStart, ARegisteredUpscalerTakesTheRenderSizeItReports)
{
	const TestUpscalerType upscalerType;
	ASSERT_TRUE(Start());
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(m_engine->m_upscaler, nullptr) << "\"fsr\" is not registered here";
	EXPECT_EQ(m_engine->m_renderWidth, 1920);

	BT::ResolutionUpscale.m_value = "testUpscale";
	// Reset just before the choice, so the count of 1 below covers both frames that follow it.
	TestUpscaler::s_made = 0;
	BT::ChangeVideoMode(*m_engine);
	ASSERT_NE(m_engine->m_upscaler, nullptr);
	EXPECT_EQ(BT::g_TemporalUpscaler, m_engine->m_upscaler.get());
	EXPECT_EQ(m_engine->m_renderWidth, 1000);
	EXPECT_EQ(m_engine->m_upscaler->m_displayWidth, 1920);
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(TestUpscaler::s_made, 1) << "an unchanged choice and size keeps the upscaler";

	BT::ResolutionUpscale.m_value = "fsr";
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(m_engine->m_upscaler, nullptr);
	// The global pointer has to go together with the engine's upscaler, or it would point at a
	// deleted object.
	EXPECT_EQ(BT::g_TemporalUpscaler, nullptr);
	EXPECT_EQ(m_engine->m_renderWidth, 1920);
}

// The framework's own upscaler: the base context, nothing dispatched.
class FakeUpscaler final : public BT::TemporalUpscaler {
public:
	// CreateContext is not overridden, so the base class keeps the sizes it is given and the
	// render size follows the percentage alone.
	void Dispatch(BT::TSubmissionRecorder*, const uint8_t*, const BT::TemporalDispatchParams&) override {}
};

struct FakeUpscalerType {
	FakeUpscalerType()
	{
		BT::RegisterTemporalUpscalerType(MOR::TypeOf<FakeUpscaler>(), "fake", +[] { return true; },
										 +[]() -> BT::TemporalUpscaler* { return new FakeUpscaler(); });
	}
	~FakeUpscalerType()
	{
		for (MOR::TypeAttribute& attribute : MOR::TypeOf<FakeUpscaler>()->m_attributes)
			attribute.m_value.Clear();
		MOR::TypeOf<FakeUpscaler>()->m_attributes.clear();
	}
};

TEST_F(RenderEngineStart, TheRenderSizeFollowsThePercentAndAChangeMakesANewUpscaler)
{
	const FakeUpscalerType upscalerType;
	// Replaces the fixture's 2560 x 1440 monitor before Start, so that a window of that size is
	// smaller than the desktop.
	test::UseOneHeadlessMonitor(3840, 2160);
	VEX::ConfigWidth.m_value = 2560;
	VEX::ConfigHeight.m_value = 1440;
	ASSERT_TRUE(Start());
	// The bias checks are relative to this starting value, not to a fixed number. The variable
	// counts thousandths of a level.
	const int64_t bias = BT::MipmapLodBias.m_value;
	BT::ResolutionUpscale.m_value = "fake";
	BT::ChangeVideoMode(*m_engine);
	ASSERT_EQ(BackBufferSize(), std::make_pair(2560u, 1440u));
	ASSERT_NE(m_engine->m_upscaler, nullptr);
	const BT::TemporalUpscaler* full = m_engine->m_upscaler.get();
	// With equal sizes the ratio is 1, and log2(1) - 1 is -1 level, stored as -1000.
	EXPECT_EQ(BT::MipmapLodBias.m_value, bias - 1000) << "equal sizes: -1 level";
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(m_engine->m_upscaler.get(), full) << "nothing changed: the same instance";

	BT::ResolutionPercent.m_value = 50;
	BT::ChangeVideoMode(*m_engine);
	ASSERT_NE(m_engine->m_upscaler, nullptr);
	EXPECT_EQ(m_engine->m_upscaler->m_renderWidth, 1280);
	EXPECT_EQ(m_engine->m_upscaler->m_renderHeight, 720);
	EXPECT_EQ(m_engine->m_upscaler->m_reset.load(), 1);
	// log2(0.5) - 1 is -2 levels. Adding to the earlier bias without removing it would have given
	// -3000.
	EXPECT_EQ(BT::MipmapLodBias.m_value, bias - 2000) << "the old bias removed, log2(0.5) - 1 added";

	// 0.67 in float is 0.66999996: 1715.2 and 964.8, truncated.
	BT::ResolutionPercent.m_value = 67;
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(m_engine->m_renderWidth, 1715);
	EXPECT_EQ(m_engine->m_renderHeight, 964);

	const BT::TemporalUpscaler* before = m_engine->m_upscaler.get();
	VEX::AppWindow* window = m_engine->m_window;
	ASSERT_TRUE(platform::SetWindowPos(window->m_hwnd, 0, 0, 1920, 1080, platform::kPosNoMove));
	BT::ChangeVideoMode(*m_engine);
	EXPECT_NE(m_engine->m_upscaler.get(), before) << "an output change makes a new instance";
	// Compared with the back buffer instead of 1920, so the check holds whatever client area the
	// window really gets.
	EXPECT_EQ(uint32_t(m_engine->m_upscaler->m_displayWidth), BackBufferSize().first);

	// A vendor upscaler cannot run here: no upscaler, and the full size.
	for (const char* vendor : {"dlss", "fsr2", "xess"}) {
		// The percentage is still 67 here, but a known vendor name that cannot run ignores it and
		// renders at full size. Compare the "none" case below, where 67 percent applies again.
		BT::ResolutionUpscale.m_value = vendor;
		BT::ChangeVideoMode(*m_engine);
		EXPECT_EQ(m_engine->m_upscaler, nullptr) << vendor;
		EXPECT_EQ(uint32_t(m_engine->m_renderWidth), BackBufferSize().first) << vendor;
	}
	// With no upscaler left, the last bias has been taken out and the variable is back at its
	// starting value.
	EXPECT_EQ(BT::MipmapLodBias.m_value, bias) << "no upscaler, no bias";
	BT::ResolutionUpscale.m_value = "none";
	BT::ChangeVideoMode(*m_engine);
	EXPECT_EQ(m_engine->m_renderWidth, int32_t(float(BackBufferSize().first) * 0.67f)) << "other names keep the percent";
}

// --- Terrain ---------------------------------------------------------------------

TEST(TerrainMinMaxTree, TheTreeCoversTheNextSquareOfTwoToAPowerPlusOne)
{
	// The longer side decides the size: 1000 grows to 1025, which is 1024 + 1. Tiles span 32 units
	// and a side of n has n - 1 units, rounded up to whole tiles: 600 gives 599 / 32, so 19, and
	// 257 gives exactly 8. 32 tiles halve down to one in 6 levels, and 1 + 4 + 16 + 64 + 256 +
	// 1024 is 1365 nodes.
	struct Case {
		int32_t width, height;
		int32_t size;
		uint16_t tiles, widthTiles, heightTiles;
		int32_t levels;
		uint32_t nodes;
	} cases[] = {
		{1025, 1025, 1025, 32, 32, 32, 6, 1365},
		{1000, 600, 1025, 32, 32, 19, 6, 1365},
		{2, 2, 2, 1, 1, 1, 1, 1},
		{513, 257, 513, 16, 16, 8, 5, 341},
	};
	for (const Case& c : cases) {
		const BT::TTerrainMinMaxTree tree = BT::TTerrainMinMaxTree::Shape(c.width, c.height);
		EXPECT_EQ(tree.m_size, c.size) << c.width << "x" << c.height;
		EXPECT_EQ(tree.m_sizeInTiles, c.tiles) << c.width << "x" << c.height;
		EXPECT_EQ(tree.m_widthInTiles, c.widthTiles) << c.width << "x" << c.height;
		EXPECT_EQ(tree.m_heightInTiles, c.heightTiles) << c.width << "x" << c.height;
		EXPECT_EQ(tree.m_levels, c.levels) << c.width << "x" << c.height;
		EXPECT_EQ(tree.m_nodeCount, c.nodes) << c.width << "x" << c.height;
	}
}

TEST_F(RenderEngineStart, ATerrainChangeBuildsTheMinMaxRecordAndNoTerrainDropsIt)
{
	ASSERT_TRUE(Start());
	ASSERT_TRUE(BT::EnginePostInit()); // the render-object cache
	VEX::Terrain terrain;
	terrain.SetSize(1000, 600, 0);
	BT::SetTerrain(&terrain);
	ASSERT_NE(m_engine->m_terrainMinMax, nullptr);
	EXPECT_EQ(m_engine->m_terrainMinMax->m_terrain, &terrain);
	EXPECT_EQ(m_engine->m_terrainMinMax->m_size, 1025);
	EXPECT_EQ(s_engineCalls.minMax, 1);
	EXPECT_EQ(s_engineCalls.minMaxLevels, 6);
	// One less than the tree's size of 1025, because the extent counts the steps between points
	// and not the points.
	EXPECT_EQ(s_engineCalls.minMaxExtent, 1024);
	// Kept as a baseline, since setting the first terrain may have cleared the cache already.
	const int cleared = s_engineCalls.clearCache;

	BT::SetTerrain(nullptr);
	EXPECT_EQ(m_engine->m_terrainMinMax, nullptr);
	EXPECT_GT(s_engineCalls.clearCache, cleared) << "no terrain destroys every render object";
	// Still 1: dropping the terrain must not call the build hook.
	EXPECT_EQ(s_engineCalls.minMax, 1);
}

// --- Settings --------------------------------------------------------------------

TEST(RenderEngineSettings, EachHasItsKindAndDefault)
{
	// These are the untouched defaults, so the test relies on other tests putting back what they
	// change; start-up, for instance, writes a name into config.GraphicsApi.
	struct Case {
		const char* name;
		const char* type;
		const char* value; // as a script sees it
	} cases[] = {
		{"bt.MiniMapSize", "int64", "256"},
		{"bt.ShadowSoftBS", "int64", "400"},
		{"config.Vsync", "bool", "true"},
		{"config.GraphicsApi", "str", ""},
		{"config.GraphicsAdapterIndex", "int64", "0"},
		{"bt.SwapchainBuffers", "int64", "2"},
		{"bt.UseClearColor", "int64", "0"},
		{"bt.ClearColor", "int64", "0"},
		{"ShadingConst.ConstructionStage0Color", "int64", "509895680"},
		{"ShadingConst.ConstructionStage1Color", "int64", "503342080"},
		{"ShadingConst.ConstructionStage2Color", "int64", "509895780"},
		{"bt.SunPeakLuminance", "float", "10.0"},
		{"bt.ReflectionPeakLuminance", "float", "5.0"},
		{"config.FullscreenMode", "int64", "0"},
		{"config.ClipCursor", "int64", "1"},
		{"bt.WindowsImeFontId", "int64", "-1"},
	};
	lua_State* L = test::MainLuaState();
	for (const Case& c : cases) {
		VEX::LuaVar* var = VEX::FindLuaVar(c.name);
		ASSERT_NE(var, nullptr) << c.name;
		EXPECT_STREQ(var->TypeName(), c.type) << c.name;
		// None of these settings reacts at the moment it is set; the tests above show that the
		// swap chain's settings are read by start-up and the frame step instead.
		EXPECT_EQ(var->m_onChange, nullptr) << c.name;
		var->PushToLua(L);
		// luaL_tolstring pushes its text above the value already on the stack, so two entries are
		// popped below, after the text has been copied. A float is written with its fraction,
		// hence "10.0" and not "10".
		EXPECT_EQ(std::string(luaL_tolstring(L, -1, nullptr)), c.value) << c.name;
		lua_pop(L, 2);
	}
}

} // namespace
