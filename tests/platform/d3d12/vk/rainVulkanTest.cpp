// Rain on the processor driver: on the lowest quality row, with the
// generated streak images loaded into the streak array, the streak update
// and the "Rain Streaks" draw change a 320 x 180 frame that stays as it was
// with the rain off.
#include "BT/frame/btFrameSettings.h"
#include "BT/weather/reRainRenderer.h"
#include "MOR/images/crImageDDS.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int32_t kRainWidth = 320, kRainHeight = 180;

// The generated image's four levels into its slice of the array.
bool UploadRainImage(BT::TSubmissionQueue& queue, BT::GFXResource* array, const std::string& path, uint32_t slice)
{
	std::ifstream file(path, std::ios::binary);
	const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	MOR::TDDSLayout layout;
	if (bytes.size() < 148 ||
		MOR::ReadDDSLayout(reinterpret_cast<const uint8_t*>(bytes.data()), 148, bytes.size(), MOR::EDDSReader::Load,
						   layout))
		return false;
	for (int32_t mip = 0; mip < layout.m_levels; ++mip) {
		MOR::RCPtr<BT::TUploadPass> upload(static_cast<BT::TUploadPass*>(queue.m_graph->CreateUploadPass(0x40)));
		const uint8_t* level = reinterpret_cast<const uint8_t*>(bytes.data()) + layout.m_dataOffset +
							   layout.m_levelOffset[mip];
		if (upload->UploadTexture(array, uint32_t(mip), 0, 0, slice, std::max(1u, layout.m_width >> mip),
								  std::max(1u, layout.m_height >> mip), 1, level, uint32_t(layout.m_rowBytes[mip])) !=
			S_OK)
			return false;
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	}
	return true;
}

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
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(queue.m_graph->CreateClearPass(target, 0x40)));
	MOR::RCPtr<BT::TUploadPass> constants(static_cast<BT::TUploadPass*>(queue.m_graph->CreateUploadPass(0x40)));
	EXPECT_EQ(constants->UploadBytes(scene.constantBuffer.get(), 0, 0, BT::kSceneConstantBytes, scene.sceneConstants),
			  S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(constants.get()));

	BT::RainResources& rain = BT::GetRainResources();
	if (on) {
		const BT::RainQualityLevel& q = BT::RainQualityRow(4);
		for (int32_t j = 0; j < 2; ++j)
			for (int32_t k = 0; k < 4; ++k)
				for (int32_t l = 0; l < 5; ++l)
					EXPECT_TRUE(UploadRainImage(queue, rain.streakArrays[0].get(),
												std::string(MIRT_BINARY_DIR "/") + BT::RainStreakTextureName(q, 0, j, k, l),
												uint32_t(BT::RainStreakSlice(q, j, k, l))));
	}
	BT::RainSetActive(on);
	BT::RainUpdate(queue, kRainWidth, kRainHeight, 1000);
	BT::RainDrawStreaks(queue, &scene, target.get(), nullptr);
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
	rain.applied.quality = 4;
	BT::D3D12SubmissionQueue build;
	build.m_graph = rig.Graph();
	BT::RainBuildResources(build);
	struct RainRelease {
		~RainRelease() { BT::RainReleaseResources(); }
	} release;
	ASSERT_NE(rain.streakArrays[0], nullptr);
	ASSERT_NE(rain.programs[0], nullptr);
	std::string built;
	ASSERT_TRUE(rig.ReadBack(build, built));

	const std::string off = DrawRain(rig, false);
	const std::string on = DrawRain(rig, true);
	ASSERT_EQ(on.size(), off.size());
	ASSERT_FALSE(off.empty());
	size_t changed = 0;
	for (size_t i = 0; i < on.size(); i += 4)
		changed += on.compare(i, 4, off, i, 4) != 0;
	EXPECT_GT(changed, 100u) << "streaks cover some of the frame";
	EXPECT_EQ(off.find_first_not_of('\0'), std::string::npos) << "without rain the cleared frame stays";
}

} // namespace
