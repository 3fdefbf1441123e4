// The engine on the processor driver counts the colours of a rendered frame
// for a script (tests/app/scripts/screenHistogram.lua): a frame of one grey
// puts every pixel into bin 127.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lua.hpp"
#include "tests/app/appTestSupport.h"

namespace {

void RegisterHistogramRunNatives(lua_State*) {}

TEST(VulkanHistogramRun, AGreyFrameCountsEveryPixelInBin127)
{
	const std::string code = test::ReadCheckedScript("tests/app/scripts/screenHistogram.lua");
	ASSERT_FALSE(code.empty());
	test::ScratchHome home{VEX::kAppName};
	test::LinkContentShaders(home);
	test::PutEngineTree(home, code);
	auto run = [&home] {
		test::RunOffscreenEngineInThisProcess(home, "zz histogram run natives", RegisterHistogramRunNatives);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
				::testing::AllOf(::testing::HasSubstr("histogram ok\n"),
								 ::testing::Not(::testing::HasSubstr("histogram check failed"))));
}

} // namespace
