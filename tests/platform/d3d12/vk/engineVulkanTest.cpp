// The engine on the processor driver: a start-up script starts the render
// engine, a test hook asks for a video mode, and the scripts hear
// "OnDeviceReset" once a frame has applied it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "BT/frame/btRenderEngine.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"

namespace {

void RegisterVulkanEngineRunNatives(lua_State* L)
{
	lua_register(L, "RequestTestVideoMode", [](lua_State*) {
		BT::RequestVideoModeChange(640, 360, 0, 0, true, false);
		return 0;
	});
}

TEST(VulkanEngineRun, TheEngineStartsOnTheDriverAndResetsTheDeviceOnAModeChange)
{
	test::ScratchHome home{VEX::kAppName};
	test::PutEngineTree(home, "function PP_Rebuild() end\n"
							  "function OnDeviceReset()\n"
							  "  DebugPrint('device reset\\n')\n"
							  "  quit()\n"
							  "end\n"
							  "InitRenderEngine()\n"
							  "RequestTestVideoMode()\n");
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz vulkan engine run natives", RegisterVulkanEngineRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("*** graphics info"),
								 ::testing::HasSubstr("API                            \td3d12\r\n"),
								 ::testing::HasSubstr("GPU Driver Version             \t"),
								 ::testing::HasSubstr("ChangeVideoMode end."), ::testing::HasSubstr("device reset\n")));
}

} // namespace
