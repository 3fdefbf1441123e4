// Screenshots: the script functions' rules for filing a request, and the
// frame's capture, accumulation and resolve on the null GPU with its
// 320 x 180 back buffer, written through a scratch mount.
#include "BT/frame/luaScreenshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "BT/frame/btRenderConfig.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/values/luaValueTypes.h"
#include "app/appGame.h"
#include "MOR/core/appRegistry.h"
#include "BT/shaders/btShaderRegistry.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/BT/shaders/shaderCompileTestSupport.h"
#include "tests/scratchFolder.h"
#include "testSupport.h"

namespace {

// The script functions of "luaScreenshot" and the box values they take.
void RegisterScreenshotFunctions(lua_State* L)
{
	// Points and boxes come first because the scripts build box(...) values as arguments.
	VEX::RegisterLuaPoint(L);
	VEX::RegisterLuaBox(L);
	// The module is found by its name in the module table. If no entry has that name, nothing is
	// registered here and the scripts fail later, when they call the functions.
	for (int i = 0; i < VEX::g_LuaModules.m_count; ++i)
		if (!strcmp(VEX::g_LuaModules.m_names[i], "luaScreenshot"))
			VEX::g_LuaModules.m_callbacks[i](L);
}

// The request, the interface option, the render mode and the mounts are all global, so SetUp and
// TearDown bring them to a known state around each test.
class ScreenshotTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		test::FrameDeviceTest::SetUp();
		FS::UnmountAll();
		// Mount returns null on success and an error otherwise. With the scratch folder as the
		// writable root, a script's 'a.png' ends up directly in m_folder.
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "test", new FS::CWinFS(), m_folder.Path().c_str()), nullptr);
		// Captures read the back buffer from the engine, so a test can take their source away by
		// resetting this reference.
		m_engine->m_backBuffer = m_backBuffer;
		// The old mode is kept for TearDown. Mode 2 takes requests while the interface option is
		// 0.
		m_mode = VEX::g_RenderMode.exchange(2);
		RegisterScreenshotFunctions(L);
	}
	void TearDown() override
	{
		// This has to come before UnmountAll, because the listeners write their pictures through
		// the mount.
		m_queue.m_items.clear(); // runs the read-back listeners
		m_engine->m_backBuffer.reset();
		BT::TScreenshotRequest& request = BT::s_ScreenshotRequest;
		// A test may file a request that no frame takes; left set, these flags would carry over
		// into the next test.
		request.m_captureRequested.store(false);
		request.m_discardAccumulation.store(false);
		request.m_accumulating.store(false);
		BT::InterfaceInScreenshot.Set(0);
		VEX::g_RenderMode.store(m_mode);
		FS::UnmountAll();
		test::FrameDeviceTest::TearDown();
	}

	std::string Eval(const std::string& expression)
	{
		test::LogCapture log;
		// The inner parentheses cut the call to exactly one value. A function that returns nothing
		// then gives "nil" instead of an error from tostring, and the second result of
		// ScreenshotWritten is dropped.
		const std::string error = test::RunIn(L, ("result = tostring((" + expression + "))").c_str());
		lua_getglobal(L, "result");
		std::string out = error.empty() ? lua_tostring(L, -1) : "error: " + error;
		lua_pop(L, 1);
		// Replaced on every call, so m_reported holds only what the last expression logged.
		m_reported = log.TakeLines();
		test::RunIn(L, "result = nil");
		return out;
	}
	// This overload hides the base class's Passes() without arguments inside this fixture.
	int Passes(BT::EPassKind kind) const
	{
		int n = 0;
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item); pass && (*pass)->GetKind() == kind)
				++n;
		return n;
	}

	lua_State* L = test::MainLuaState();
	test::ScratchFolder m_folder{"screenshot"};
	std::string m_reported;
	int32_t m_mode = 0;
};

TEST_F(ScreenshotTest, ARequestIsFiledOnlyInAFormAndARenderModeThatTakeIt)
{
	// A result of "false" is a quiet refusal, "nil" a refusal with a report, and "true" a filed
	// request. Mode 1 takes a request only with the interface option on, mode 2 also with it off.
	struct Case {
		int32_t mode;
		int64_t withInterface;
		const char* call;
		const char* result;
		const char* report;
	} cases[] = {
		{2, 0, "WriteScreenshot('a.png', 1, 2, box(0, 0, 5, 5), 90, false, 7)", "false", ""},
		{2, 0, "WriteScreenshot()", "false", ""},
		{3, 0, "WriteScreenshot('a.png')", "false", ""},
		{1, 0, "WriteScreenshot('a.png')", "false", ""},
		{1, 1, "WriteScreenshot('a.png')", "true", ""},
		{2, 0, "WriteScreenshot('a.png', 10, 20)", "true", ""},
		{2, 0, "WriteScreenshot('a.png', 'x', 20)", "nil", "BT::l_WriteScreenshot: Expected number"},
		{2, 0, "WriteScreenshot('a.png', 10)", "nil", "BT::l_WriteScreenshot: Expected box"},
		{2, 0, "WriteScreenshot('a.png', 1, 2, box(0, 0, 5, 5), 90, 3)", "nil",
		 "BT::l_WriteScreenshot: Expected boolean or nil"},
		// Sizes no texture has, and types the writer does not write, are refused.
		{2, 0, "WriteScreenshot('a.png', 100000, 100000)", "nil",
		 "BT::l_WriteScreenshot: width >= 0 && width <= 16384 && height >= 0 && height <= 16384"},
		{2, 0, "WriteScreenshot('a.png', -5, 20)", "nil",
		 "BT::l_WriteScreenshot: width >= 0 && width <= 16384 && height >= 0 && height <= 16384"},
		{2, 0, "WriteScreenshot('a.bmp', 10, 20)", "nil", "BT::l_WriteScreenshot: the file type is jpg, jpeg, png or tga"},
		{2, 0, "WriteScreenshot('a', 10, 20)", "nil", "BT::l_WriteScreenshot: the file type is jpg, jpeg, png or tga"},
		// Outside the mounts nothing is filed.
		{2, 0, "WriteScreenshot('../a.png')", "false", ""},
	};
	for (const Case& c : cases) {
		// Cleared for each row, so the flag tested at the end can only come from this row's call.
		BT::s_ScreenshotRequest.m_captureRequested.store(false);
		VEX::g_RenderMode.store(c.mode);
		BT::InterfaceInScreenshot.Set(c.withInterface);
		EXPECT_EQ(Eval(c.call), c.result) << c.call;
		EXPECT_NE(m_reported.find(c.report), std::string::npos) << c.call << ": " << m_reported;
		// An empty string is found in any text, so the check above proves nothing for rows without
		// a report. These must have logged nothing at all.
		if (!*c.report) {
			EXPECT_EQ(m_reported, "") << c.call;
		}
		EXPECT_EQ(BT::s_ScreenshotRequest.m_captureRequested.load(), std::string(c.result) == "true") << c.call;
	}
}

TEST_F(ScreenshotTest, TheCropIsTheBoxClampedToTheSourceOrTheWholeSource)
{
	// Boxes with a far corner before the near one, such as x from 100 to 50, give the whole
	// source. In the third row the far corner is clamped to 1920 x 1080, which leaves 1920 - 1900
	// = 20 by 1080 - 1000 = 80. The second row keeps its origin of -10 and its full width of 30.
	struct Case {
		MOR::Box box;
		int32_t origin[2], size[2];
	} cases[] = {
		{{{100, 100, 0}, {50, 400, 0}}, {0, 0}, {1920, 1080}},
		{{{-10, 0, 0}, {20, 10, 0}}, {-10, 0}, {30, 10}},
		{{{1900, 1000, 0}, {2000, 1200, 0}}, {1900, 1000}, {20, 80}},
		{{{10, 10, 0}, {-5, 20, 0}}, {0, 0}, {1920, 1080}},
	};
	for (const Case& c : cases) {
		int32_t origin[2], size[2];
		BT::ScreenshotCrop(c.box, 1920, 1080, origin, size);
		EXPECT_EQ(origin[0], c.origin[0]);
		EXPECT_EQ(origin[1], c.origin[1]);
		EXPECT_EQ(size[0], c.size[0]);
		EXPECT_EQ(size[1], c.size[1]);
	}
}

TEST_F(ScreenshotTest, ACaptureIsReadBackAndWrittenByItsExtension)
{
	// Before the interface: only the first capture point takes it.
	ASSERT_EQ(Eval("WriteScreenshot('shot.png', 32, 18)"), "true");
	// The wrong capture point comes first, to show that it leaves the request for the right one.
	BT::TakeScreenshot(BT::EScreenshotStage::AfterUI, m_queue);
	EXPECT_EQ(Passes(BT::PassKindDownload), 0);
	BT::TakeScreenshot(BT::EScreenshotStage::BeforeUI, m_queue);
	// The request is used up as soon as the passes are queued, although the file is written only
	// after the read-back.
	EXPECT_FALSE(BT::s_ScreenshotRequest.m_captureRequested.load());
	ASSERT_EQ(Passes(BT::PassKindGraphics), 1);
	ASSERT_EQ(Passes(BT::PassKindDownload), 1);
	EXPECT_EQ(Eval("ScreenshotWritten()"), "false");
	// Destroying the download pass runs its listener, which stands in here for the GPU finishing
	// the frame.
	m_queue.m_items.clear();
	EXPECT_EQ(Eval("ScreenshotWritten()"), "true");
	// A PNG file starts with the byte 0x89 followed by the letters "PNG", hence the offset of 1.
	EXPECT_EQ(m_folder.Get("shot.png").substr(1, 3), "PNG");

	ASSERT_EQ(Eval("WriteScreenshot('a.png', box(0, 0, 64, 36))"), "true");
	BT::TakeScreenshot(BT::EScreenshotStage::BeforeUI, m_queue);
	// The pass is borrowed from the queue, so its regions are checked before the queue is cleared
	// below.
	const auto* download = [&]() -> const BT::TDownloadPass* {
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item);
				pass && (*pass)->GetKind() == BT::PassKindDownload)
				return static_cast<const BT::TDownloadPass*>(pass->get());
		return nullptr;
	}();
	ASSERT_NE(download, nullptr);
	// Without a width and height in the call, the picture takes the size of the box, 64 x 36.
	EXPECT_EQ(download->m_regions[0].m_width, 64u);
	EXPECT_EQ(download->m_regions[0].m_height, 36u);
	// The read-back uses the plain unorm format, although the swap chain was made as sRGB.
	EXPECT_EQ(download->m_regions[0].m_resource->m_desc.m_format, MOR::fmt_unorm8_bgra);
	m_queue.m_items.clear();
	EXPECT_EQ(m_folder.Get("a.png").substr(1, 3), "PNG");
}

// From the filing until the listener ran the write is in progress, also
// while the frame makes the picture on another thread; a capture that could
// queue no read-back ends it at once.
TEST_F(ScreenshotTest, AWriteIsInProgressUntilItsPictureIsWrittenOrCannotBe)
{
	// Calls the function directly for two results. The first, at -2, tells whether the write is
	// over, and both are popped so that polling does not grow the stack.
	const auto written = [this] {
		lua_getglobal(L, "ScreenshotWritten");
		lua_call(L, 0, 2);
		const bool value = lua_toboolean(L, -2);
		lua_pop(L, 2);
		return value;
	};
	ASSERT_EQ(Eval("WriteScreenshot('race.png', 32, 18)"), "true");
	std::atomic<bool> taken{false};
	// Only the capture runs on the second thread; the Lua state stays with this one.
	std::thread frame([&] {
		BT::TakeScreenshot(BT::EScreenshotStage::BeforeUI, m_queue);
		taken.store(true);
	});
	int early = 0;
	// Counts each poll that claims the write is over while the capture still runs. The loop may
	// not run at all if the thread is quick, in which case the count stays 0.
	while (!taken.load())
		early += written();
	// Joined before this thread touches m_queue, which the capture was filling.
	frame.join();
	EXPECT_EQ(early, 0);
	EXPECT_FALSE(written());
	m_queue.m_items.clear();
	EXPECT_TRUE(written());
	EXPECT_TRUE(m_folder.Has("race.png"));

	// Without a back buffer there is nothing to read back, so the request must end in the capture
	// itself and leave no file.
	m_engine->m_backBuffer.reset();
	ASSERT_EQ(Eval("WriteScreenshot('none.png')"), "true");
	BT::TakeScreenshot(BT::EScreenshotStage::BeforeUI, m_queue);
	EXPECT_TRUE(written());
	EXPECT_FALSE(m_folder.Has("none.png"));
}

TEST_F(ScreenshotTest, AccumulatedSamplesAreResolvedOrDiscarded)
{
	ASSERT_EQ(Eval("AddUpsampledScreenshotSample(1, 2)"), "nil");
	BT::TakeScreenshot(BT::EScreenshotStage::BeforeUI, m_queue);
	ASSERT_NE(m_engine->m_screenshotAccum, nullptr);
	EXPECT_EQ(m_engine->m_screenshotAccum->m_desc.m_format, MOR::fmt_float32_c4);
	// The first sample creates the accumulation target, which has to be cleared before anything is
	// added to it.
	EXPECT_EQ(Passes(BT::PassKindClear), 1);
	EXPECT_EQ(Passes(BT::PassKindGraphics), 1);
	m_queue.m_items.clear();
	// Clearing the queue finishes no write here: the accumulation itself counts as in progress
	// until it is ended.
	EXPECT_EQ(Eval("ScreenshotWritten()"), "false");

	ASSERT_EQ(Eval("EndAAMotionBlurScreenshot('blur.tga', 4, nil)"), "nil");
	EXPECT_EQ(m_reported, "");
	BT::TakeScreenshot(BT::EScreenshotStage::BeforeUI, m_queue);
	// The engine lets go of the target as soon as the resolve is queued, so a later sample starts
	// a new one.
	EXPECT_EQ(m_engine->m_screenshotAccum, nullptr);
	std::vector<BT::D3D12ComputePass*> resolves = ComputePasses();
	ASSERT_EQ(resolves.size(), 1u);
	std::vector<uint32_t> groups;
	std::vector<uint8_t> constants;
	// Read before the queue is cleared, because the constants come from its upload passes.
	DispatchShape(*resolves[0], groups, constants);
	// The counts match the 320 x 180 picture in blocks of 32 rounded up: 320 / 32 = 10, and 180 /
	// 32 = 5.6 gives 6.
	EXPECT_EQ(groups, (std::vector<uint32_t>{10, 6, 1}));
	ASSERT_GE(constants.size(), 4u);
	float scale;
	// The first constant is the weight of one sample. Four samples give 1 / 4 = 0.25, which a
	// float holds exactly, so plain equality works.
	std::memcpy(&scale, constants.data(), 4);
	EXPECT_EQ(scale, 0.25f);
	EXPECT_EQ(Eval("ScreenshotWritten()"), "false");
	m_queue.m_items.clear();
	EXPECT_EQ(Eval("ScreenshotWritten()"), "true");
	EXPECT_TRUE(m_folder.Has("blur.tga"));

	// Samples given up: nothing is written.
	ASSERT_EQ(Eval("AddUpsampledScreenshotSample(0, 0)"), "nil");
	BT::TakeScreenshot(BT::EScreenshotStage::BeforeUI, m_queue);
	ASSERT_EQ(Eval("EndUpsampledScreenshot('x.png', 1, 2)"), "nil");
	// Giving up is only a request too: the target is dropped by the next capture, and until then
	// the write counts as in progress.
	EXPECT_EQ(Eval("ScreenshotWritten()"), "false");
	BT::TakeScreenshot(BT::EScreenshotStage::BeforeUI, m_queue);
	EXPECT_EQ(m_engine->m_screenshotAccum, nullptr);
	EXPECT_EQ(Eval("ScreenshotWritten()"), "true");
	EXPECT_EQ(Eval("EndUpsampledScreenshot()"), "nil");
	// The call returns nil with or without its arguments, so only the report tells the two apart.
	EXPECT_NE(m_reported.find("BT::l_EndUpsampledScreenshot: Invalid Number of Arguments"), std::string::npos);
}

TEST(ScreenshotShader, EveryProgramCompilesCleanly)
{
	// The providers fill the registry, so they must run before the lookup.
	BT::RunShaderSetProviders(BT::GetShaderRegistry());
	const BT::ShaderDefine* defines = BT::GetShaderRegistry().Find(MOR::StrID(BT::kScreenshotShader));
	ASSERT_NE(defines, nullptr);
	test::RegisterMiscRootSignatures();
	const std::string source = test::ReadContentShader(BT::kScreenshotShader);
	ASSERT_FALSE(source.empty());
	for (uint64_t variant : {0, 1, 2, 4, 6}) {
		// The helper returns the compiler's messages, so an empty string means success.
		EXPECT_EQ(test::CompileShaderVariant(BT::kScreenshotShader, source, {variant, 0}, defines), "");
	}
}

TEST(ScreenshotWithoutEngine, NothingCanBeInProgress)
{
	lua_State* L = test::MainLuaState();
	RegisterScreenshotFunctions(L);
	// Needs every earlier fixture to have put the global back to null.
	ASSERT_EQ(BT::g_RenderEngine.load(), nullptr);
	EXPECT_EQ(test::RunIn(L, "check(WriteScreenshot('a.png') == false)\n"
							 "check(ScreenshotWritten() == true and select(2, ScreenshotWritten()) == false)\n"
							 "EndUpsampledScreenshot('a.png')"),
			  "");
}

} // namespace
