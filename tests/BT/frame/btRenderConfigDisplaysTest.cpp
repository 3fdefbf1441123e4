// The display, video-mode and adapter script globals on a headless desktop
// and the null GPU's adapter list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BT/device/reRenderDevice.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "VEX/input/appWindow.h"
#include "VEX/script/luaCallback.h"
#include "platform/window.h"
#include "testSupport.h"

namespace {

// Runs script expressions on the main Lua state against one headless monitor. SetUp makes a window
// but leaves VEX::g_MainWindow alone, so a test sees no main window until it stores &m_window
// itself.
class RenderConfigDisplaysTest : public ::testing::Test {
protected:
	static constexpr char kWindowClass[] = "RenderConfigDisplaysWindow";

	void SetUp() override
	{
		BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
		// The module callback that registers the btRenderConfig globals is looked up by name and
		// run on this state. If no module had that name, the loop would do nothing and the
		// expressions below would call nil.
		for (int i = 0; i < VEX::g_LuaModules.m_count; ++i)
			if (!strcmp(VEX::g_LuaModules.m_names[i], "btRenderConfig"))
				VEX::g_LuaModules.m_callbacks[i](L);
		// Windowing is shut down before it starts again, so the monitor list and window class set
		// here do not mix with those of an earlier test.
		platform::ShutdownWindowing();
		platform::InitWindowing(true);
		platform::headless::MonitorSpec monitor;
		monitor.rect = monitor.work = {0, 0, 1280, 720};
		monitor.primary = true;
		monitor.current = monitor.registry = {1280, 720, 60};
		monitor.monitorName = "Test Monitor";
		// The second entry differs in its number after the mode, 3 instead of 4, and is the one
		// GetVideoModes leaves out. The last entry repeats the first on purpose, so three of the
		// four remain.
		monitor.modes = {{{1920, 1080, 60}, 4}, {{1920, 1080, 144}, 3}, {{1280, 720, 60}, 4}, {{1920, 1080, 60}, 4}};
		platform::headless::SetMonitors({monitor});
		platform::RegisterWindowClass(kWindowClass, [](const platform::Message&) -> int64_t { return 0; });
		m_window.m_hwnd = platform::CreateWindow(kWindowClass, platform::kStyleVisible, 0, 0, 640, 360);
		// Takes and drops the mode changes recorded up to here, so that later calls return the
		// test's own changes only.
		platform::headless::TakeModeChanges();
	}
	void TearDown() override
	{
		// The global pointer is cleared first because m_window is a member of the fixture and goes
		// away with it.
		VEX::g_MainWindow.store(nullptr);
		// The applied changes queued "OnDeviceReset" calls.
		VEX::FlushQueuedLuaCalls(L);
		// Removed only after the flush, since the queued calls still look the function up by this
		// name.
		test::RunIn(L, "OnDeviceReset = nil");
		platform::ShutdownWindowing();
	}

	// The value of a script expression as text, and what was reported.
	std::string Eval(const std::string& expression)
	{
		test::LogCapture log;
		// The inner parentheses cut the expression to exactly one value. A call that returns
		// nothing therefore reads as "nil", and one that returns several gives its first.
		const std::string error = test::RunIn(L, ("result = tostring((" + expression + "))").c_str());
		lua_getglobal(L, "result");
		// The text is copied into out before the pop, because Lua's pointer holds only while the
		// value is on the stack. The global is fetched after an error too, so the pop balances
		// either way.
		std::string out = error.empty() ? lua_tostring(L, -1) : "error: " + error;
		lua_pop(L, 1);
		m_reported = log.TakeLines();
		test::RunIn(L, "result = nil");
		return out;
	}

	lua_State* L = test::MainLuaState();
	VEX::AppWindow m_window;
	std::string m_reported;
};

TEST_F(RenderConfigDisplaysTest, DisplaysAndTheirModes)
{
	// Display numbers past the list raise no script error: they give an empty name, an empty mode
	// table or a zero width. A minimum width of 1281 drops the 1280 mode and leaves both equal
	// 1920 entries. GetResolution returns two values, but the concatenation keeps only the first.
	struct Case {
		const char* expression;
		const char* value;
	} cases[] = {
		{"GetNumDisplays()", "1"},
		{"GetDisplayName(0)", "Test Monitor"},
		{"GetDisplayName(1)", ""},
		{"#GetVideoModes(99, 0, 0)", "0"},
		// 32 bits a pixel only, in the driver's order, equal entries kept.
		{"#GetVideoModes(0, 1281, 0)", "2"},
		{"(function() local m = GetVideoModes(0, 0, 0) return #m .. ' ' .. m[2].Width .. 'x' .. m[2].Height .. '@' .. "
		 "m[2].RefreshRate end)()",
		 "3 1280x720@60"},
		{"GetDisplayMode(0).displayWidth .. ' ' .. GetDisplayMode(0).displayRefreshRate", "1280 60"},
		{"GetDisplayMode(5).displayWidth", "0"},
		{"select('#', GetResolution()) .. ' ' .. GetResolution()", "2 0"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
	}
}

TEST_F(RenderConfigDisplaysTest, AModeChangeIsStoredAndAppliedByTheNextFrame)
{
	// The engine is never initialised; ChangeVideoMode needs it only as an argument in these
	// cases.
	BT::RenderEngine engine;
	ASSERT_EQ(test::RunIn(L, "function OnDeviceReset() end"), "");
	// Four arguments store nothing.
	EXPECT_EQ(Eval("ChangeVideoMode(1920, 1080, 1, false)"), "nil");
	EXPECT_NE(m_reported.find("BT::l_ChangeVideoMode: Invalid Number of Arguments"), std::string::npos);
	// The status is 0 when nothing waits or the last change worked, 1 while a request waits for
	// the frame step, and 2 after a failed change.
	EXPECT_EQ(Eval("GetVideoModeChangeStatus()"), "0");

	// Without a window to change, the change fails.
	EXPECT_EQ(Eval("ChangeVideoMode(1920, 1080, 1, false, false)"), "nil");
	EXPECT_EQ(m_reported, "");
	EXPECT_EQ(Eval("GetVideoModeChangeStatus()"), "1");
	BT::ChangeVideoMode(engine);
	EXPECT_EQ(Eval("GetVideoModeChangeStatus()"), "2");

	// Trailing nils are accepted; the refresh rate defaults to 0.
	VEX::g_MainWindow.store(&m_window);
	EXPECT_EQ(Eval("ChangeVideoMode(1920, 1080, 1, false, false, nil, nil)"), "nil");
	EXPECT_EQ(m_reported, "");
	BT::ChangeVideoMode(engine);
	EXPECT_EQ(Eval("GetVideoModeChangeStatus()"), "0");
	EXPECT_EQ(platform::headless::TakeModeChanges(), std::vector<std::string>{"1920x1080@0+s"});

	// Sizes no back buffer can have fail without a change.
	for (const char* size : {"-5, -5", "0, 600", "100000, 100000", "800, 16385"}) {
		// The script call itself returns nil for bad sizes too. The failure shows only in the
		// status after the frame step. 16385 is one more than the 16384 texels Direct3D 12 allows
		// for a side of a 2D texture.
		EXPECT_EQ(Eval((std::string("ChangeVideoMode(") + size + ", 0, false, false)").c_str()), "nil") << size;
		BT::ChangeVideoMode(engine);
		EXPECT_EQ(Eval("GetVideoModeChangeStatus()"), "2") << size;
		EXPECT_EQ(platform::headless::TakeModeChanges(), std::vector<std::string>{}) << size;
	}
}

TEST_F(RenderConfigDisplaysTest, AdaptersOfTheGraphicsInterfaces)
{
	// An index equal to the adapter count is one past the end and returns no values at all. An
	// adapter table without fields matches nothing, which gives the first adapter, or -1 when the
	// interface has no adapters.
	struct Case {
		const char* expression;
		const char* value;
	} cases[] = {
		{"GetNumRenderDeviceAdapters('D3D12') > 0", "true"},
		{"GetNumRenderDeviceAdapters('d3d11')", "0"},
		{"GetNumRenderDeviceAdapters('glide')", "0"},
		{"select('#', GetRenderDeviceAdapterData('d3d12', GetNumRenderDeviceAdapters('d3d12')))", "0"},
		{"type(GetRenderDeviceAdapterData('d3d12', 0).name)", "string"},
		{"type(GetRenderDeviceAdapterData('d3d12', 0).isIntegrated)", "boolean"},
		{"GetRenderDeviceAdapterIndex('d3d11', {})", "-1"},
		{"GetRenderDeviceAdapterIndex('d3d12', {})", "0"},
		{"GetDefaultGraphicsApi()", "d3d12"},
		{"table.concat(GetSupportedGraphicsApis(), ',')", "d3d12"},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(Eval(c.expression), c.value) << c.expression;
	}
	EXPECT_EQ(Eval("GetRenderDeviceAdapterIndex('d3d12')"), "nil");
	EXPECT_NE(m_reported.find("BT::l_GetRenderDeviceAdapterIndex: Invalid Number of Arguments"), std::string::npos);

	// A name on the command line narrows the list when it is in it.
	for (const char* name : {"D3D12", "d3d11"}) {
		const char* argv[] = {"mirt", "-graphicsapi", name};
		VEX::ParsedCommandLine parsed;
		VEX::ParseCommandLine(3, argv, &parsed);
		// The process-wide arguments are put back within the same round, so neither the next name
		// nor another test sees the override.
		const VEX::CommandLine saved = VEX::CommandLineArgs;
		VEX::CommandLineArgs = parsed.View();
		EXPECT_EQ(Eval("table.concat(GetSupportedGraphicsApis(), ',')"), "d3d12") << name;
		VEX::CommandLineArgs = saved;
	}
}

// A local id counts only together with its vendor and device. {7, 8, 101} gives 3 although adapter
// 1 has id 101, because adapter 1 is device 9. {7, 9, 55} knows no such id and takes the first 7/9
// adapter, index 1. {3, 3, 101} matches nothing and falls back to 0.
TEST(RenderDeviceAdapterMatch, VendorDeviceAndLocalIdWinThenVendorAndDevice)
{
	std::vector<BT::TAdapterDesc> adapters(4);
	const uint32_t ids[4][2] = {{1, 1}, {7, 9}, {7, 9}, {7, 8}};
	for (size_t i = 0; i < adapters.size(); ++i) {
		adapters[i].m_vendorId = ids[i][0];
		adapters[i].m_deviceId = ids[i][1];
		adapters[i].m_luid = 100 + i;
	}
	struct Case {
		uint32_t vendor, device;
		uint64_t luid;
		int32_t index;
	} cases[] = {{7, 9, 102, 2}, {7, 9, 55, 1}, {7, 8, 101, 3}, {3, 3, 101, 0}, {1, 1, 103, 0}};
	for (const Case& c : cases) {
		EXPECT_EQ(BT::FindRenderDeviceAdapter(adapters, c.vendor, c.device, c.luid), c.index) << c.luid;
	}
	// An empty list has no first adapter to fall back to, hence -1.
	EXPECT_EQ(BT::FindRenderDeviceAdapter({}, 7, 9, 102), -1);
}

} // namespace
