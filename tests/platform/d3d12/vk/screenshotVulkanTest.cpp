// Screenshots on the processor driver: a back buffer cleared to one colour
// is captured through "ScreenshotFilters.fx", read back and written as a
// PNG of that colour, and scaled as a small JPEG.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "BT/frame/luaScreenshot.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/tasks/crTask.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tests/scratchFolder.h"

namespace {

constexpr int32_t kShotWidth = 160, kShotHeight = 90;

// Clears the back buffer, captures it into path at the size (0: the back
// buffer's) and waits for the file to be written.
bool CaptureVulkanScreenshot(test::VulkanFrameRig& rig, const char* path, int32_t width, int32_t height)
{
	BT::TScreenshotRequest& request = BT::s_ScreenshotRequest;
	{
		std::lock_guard guard(request.m_lock);
		request.m_writePath = path;
		request.m_writeQuality = 100;
		request.m_writeAlpha = false;
	}
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	queue.AddPass(queue.CreateClearPass(rig.m_engine->m_backBuffer.get()));
	BT::CaptureScreenshot(queue, width, height, MOR::Box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}});
	if (!request.m_writePending.load())
		return false;
	test::RunGraphFrames(rig.Graph(), queue.m_items);
	for (int i = 0; i < 6000 && request.m_writePending.load(); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	return !request.m_writePending.load();
}

TEST(VulkanScreenshot, AOneColourFrameIsWrittenInThatColourWholeOrScaled)
{
	// The pictures are written on an "IO Task" worker.
	const int32_t workers = MOR::IOTasks.ThreadCount();
	MOR::IOTasks.SetThreadCount(1, 0x80000);
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("screenshot", kShotWidth, kShotHeight));
	test::ScratchFolder folder("vkshot");
	ASSERT_EQ(FS::Mount("shots/", FS::mfWrite, "vkshot", new FS::CWinFS(), folder.Path().c_str()), nullptr);
	// The frame's back buffer: a texture of the swap chain's format.
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_format = rig.m_device->m_backBufferFormat;
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageRTV | BT::GFXResourceFlagUsageSRV;
	desc.m_extent[0] = kShotWidth, desc.m_extent[1] = kShotHeight;
	// (200, 100, 50) once written through the sRGB format.
	const float linear[4] = {0.577580f, 0.127438f, 0.031896f, 1.0f};
	std::copy(linear, linear + 4, desc.m_clear.m_color);
	rig.m_engine->m_backBuffer = rig.m_device->CreateResource(desc);
	ASSERT_NE(rig.m_engine->m_backBuffer, nullptr);

	ASSERT_TRUE(CaptureVulkanScreenshot(rig, "shots/shot.png", 0, 0));
	ASSERT_TRUE(CaptureVulkanScreenshot(rig, "shots/small.jpg", 32, 18));
	struct Case {
		const char* file;
		int32_t width, height, tolerance;
	} cases[] = {{"shot.png", kShotWidth, kShotHeight, 1}, {"small.jpg", 32, 18, 3}};
	for (const Case& c : cases) {
		const std::string bytes = folder.Get(c.file);
		MOR::TImageData image;
		MOR::DecodeImage(bytes.data(), bytes.size(), image);
		ASSERT_EQ(image.width, c.width) << c.file;
		ASSERT_EQ(image.height, c.height) << c.file;
		const auto* pixel = static_cast<const uint8_t*>(image.level[0][0].pixels);
		ASSERT_NE(pixel, nullptr) << c.file;
		EXPECT_NEAR(pixel[0], 200, c.tolerance) << c.file;
		EXPECT_NEAR(pixel[1], 100, c.tolerance) << c.file;
		EXPECT_NEAR(pixel[2], 50, c.tolerance) << c.file;
	}
	rig.m_engine->m_backBuffer.reset();
	FS::UnmountByLabel("vkshot");
	MOR::IOTasks.SetThreadCount(workers, 0x80000);
}

} // namespace
