// Rain on the processor driver: on the lowest quality row, with the
// generated streak images loaded into the streak array, the streak update
// and the "Rain Streaks" draw change a 320 x 180 frame that stays as it was
// with the rain off.
#include "BT/frame/btFrameSettings.h"
#include "BT/weather/reRainRenderer.h"
#include "tests/platform/d3d12/vk/rainTestSupport.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Draws the same small scene twice, rain off and then on, and compares the two targets texel by
// texel. The test body places the camera and builds the rain resources once, running that queue
// before either frame; DrawRain then records clear, constants, rain update and rain draw, in that
// order, and returns the read-back. Both calls share the rain resources and the active flag.
constexpr int32_t kRainWidth = 320, kRainHeight = 180;

// The target's bytes after rain, on or off.
std::string DrawRain(test::VulkanFrameRig& rig, bool on)
{
	BT::TMainScene& scene = *rig.m_engine->m_mainView->scene;
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV | BT::GFXResourceFlagUsageRTV;
	desc.m_format = MOR::fmt_float_r11g11b10;
	desc.m_extent[0] = kRainWidth;
	desc.m_extent[1] = kRainHeight;
	const MOR::RCPtr<BT::GFXResource> target = rig.m_device->CreateResource(desc);
	EXPECT_NE(target, nullptr);
	// Queued ahead of the rain passes: the frame without rain is expected to be exactly what this
	// clear leaves.
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(queue.m_graph->CreateClearPass(target, 0x40)));
	MOR::RCPtr<BT::TUploadPass> constants(static_cast<BT::TUploadPass*>(queue.m_graph->CreateUploadPass(0x40)));
	EXPECT_EQ(constants->UploadBytes(scene.constantBuffer.get(), 0, 0, BT::kSceneConstantBytes, scene.sceneConstants),
			  S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(constants.get()));

	BT::RainResources& rain = BT::GetRainResources();
	if (on)
		test::UploadLowRowRainImages(queue, rain.streakArrays[0].get());
	BT::RainSetActive(on);
	BT::RainUpdate(queue, kRainWidth, kRainHeight, 1000);
	BT::RainDrawStreaks(queue, &scene, target.get(), nullptr);
	// The flag outlives this call, so it is put back once the update and the draw have been
	// recorded.
	BT::RainSetActive(false);
	test::ReadBackRows result;
	BT::TDownloadRegion region;
	region.m_resource = target;
	EXPECT_TRUE(test::ReadBackAfter(rig.Graph(), queue, {region}, result));
	return result.m_bytes[0];
}

TEST(VulkanRain, StreaksChangeTheFrame)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("rain", kRainWidth, kRainHeight));
	rig.SetRenderSize(kRainWidth, kRainHeight);
	BT::InitMainView(*rig.m_engine->m_mainView);
	BT::TMainScene& scene = *rig.m_engine->m_mainView->scene;
	test::PlaceCameraAlongY(scene.camera, kRainWidth, kRainHeight, {10, 10, 2});
	BT::WriteSceneCameraConstants(scene, kRainWidth, kRainHeight);

	BT::RainResources& rain = BT::GetRainResources();
	rain.applied = BT::RainSettings{};
	// Must be the row that UploadLowRowRainImages takes, since it computes its slices from
	// RainQualityRow(4).
	rain.applied.quality = 4;
	BT::D3D12SubmissionQueue build;
	build.m_graph = rig.Graph();
	BT::RainBuildResources(build);
	// Declared after the rig, so it runs before the rig goes, and also when a failed ASSERT
	// returns early.
	struct RainRelease {
		~RainRelease() { BT::RainReleaseResources(); }
	} release;
	ASSERT_NE(rain.streakArrays[0], nullptr);
	ASSERT_NE(rain.programs[0], nullptr);
	std::string built;
	// The bytes go unread; the call runs the build's passes before DrawRain queues its own.
	ASSERT_TRUE(rig.ReadBack(build, built));

	const std::string off = DrawRain(rig, false);
	const std::string on = DrawRain(rig, true);
	ASSERT_EQ(on.size(), off.size());
	ASSERT_FALSE(off.empty());
	size_t changed = 0;
	// A texel of r11g11b10 is four bytes, so this counts texels: more than 100 of 57600 must
	// differ.
	for (size_t i = 0; i < on.size(); i += 4)
		changed += on.compare(i, 4, off, i, 4) != 0;
	EXPECT_GT(changed, 100u) << "streaks cover some of the frame";
	EXPECT_EQ(off.find_first_not_of('\0'), std::string::npos) << "without rain the cleared frame stays";
}

} // namespace
