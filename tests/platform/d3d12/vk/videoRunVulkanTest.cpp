// The engine on the processor driver plays a video whose frame size changes
// from frame to frame in its UI (tests/app/scripts/videoSizes.lua): each upload reads a frame of
// one size while the next decode may make one of the other.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BT/ui/btVideoPlayer.h"
#include "lua.hpp"
#include "tests/app/appTestSupport.h"
#include "tools/ivfFileWriter.h"

namespace {

// Key frames of two sizes by turns, one a millisecond: a large flat frame,
// whose upload takes a while, and a small one, which decodes at once.
std::string AlternatingSizesVideo(int frames)
{
	const auto keyFrame = [](int width, int height, uint8_t luma) {
		const std::string one = tools::WriteIVF(width, height, 1000, 1, {tools::FlatYUVFrame(width, height, luma, 128, 128)});
		constexpr size_t kFirst = BT::kIVFHeaderBytes + BT::kIVFFrameHeaderBytes;
		if (one.size() <= kFirst)
			return std::string();
		const auto* size = reinterpret_cast<const uint8_t*>(one.data() + BT::kIVFHeaderBytes);
		return one.substr(kFirst, size_t(size[0]) | size_t(size[1]) << 8 | size_t(size[2]) << 16);
	};
	const std::string large = keyFrame(1920, 1088, 200), small = keyFrame(16, 16, 40);
	if (large.empty() || small.empty())
		return {};
	std::string out = tools::IVFHeaderBytes(1920, 1088, 1000, 1, uint32_t(frames));
	for (int i = 0; i < frames; ++i) {
		const std::string& frame = i % 2 ? small : large;
		tools::IVFAppendFrame(out, frame.data(), frame.size(), uint64_t(i));
	}
	return out;
}

void RegisterVideoRunNatives(lua_State*) {}

TEST(VulkanVideoRun, AVideoWhoseFrameSizeChangesPlaysToItsEnd)
{
	test::ScratchHome home{VEX::kAppName};
	const std::string code = test::ReadCheckedScript("tests/app/scripts/videoSizes.lua");
	ASSERT_FALSE(code.empty());
	const std::string video = AlternatingSizesVideo(240);
	ASSERT_FALSE(video.empty());
	test::LinkContentShaders(home);
	test::PutEngineTree(home, code);
	home.Root().Put("src/Movies/sizes.ivf", video);
	auto run = [&home] { test::RunOffscreenEngineInThisProcess(home, "zz video run natives", RegisterVideoRunNatives); };
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0),
		::testing::AllOf(::testing::HasSubstr("video ok\n"), ::testing::Not(::testing::HasSubstr("video check failed"))));
}

} // namespace
