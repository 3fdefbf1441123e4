// The post-process pass "Export Register" on the processor driver: the lit
// scene ("#screen") read back and written through a writable mount as an
// EXR file of half floats, whose pixels are the scene's.
#include "BT/frame/btScene.h"
#include "BT/lighting/btEnginePostproc.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>
#include <tinyexr.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Fills a 64 by 32 half-float texture with a computed pattern, runs it through a one-stage
// post-process graph and compares the resulting EXR file with the same pattern. ExportTexel is the
// single source of expected values: ExportHalf packs them for the upload, and the final loop
// recomputes them as floats. The texture and the back buffer are bound to the graph as external
// registers before it is built. The upload pass is queued ahead of the recorded graph, and the
// file is looked for only after the queue's read-back.
constexpr int32_t kExportWidth = 64, kExportHeight = 32;

// Halves of the values below are exact, so the file holds them as they are.
uint16_t ExportHalf(float value)
{
	// Rebiases the exponent from 127 to 15 and keeps the top ten mantissa bits without rounding.
	// For 0.25 the stored exponent 125 becomes 13, giving 0x3400. Zero is split off because its
	// rebiased exponent would be -112; other inputs must lie in the normal half range.
	uint32_t bits;
	std::memcpy(&bits, &value, 4);
	const int32_t exponent = int32_t((bits >> 23) & 0xFF) - 127 + 15;
	return value == 0 ? 0 : uint16_t(((bits >> 16) & 0x8000) | uint32_t(exponent) << 10 | ((bits >> 13) & 0x3FF));
}

float ExportTexel(int32_t x, int32_t y, int32_t channel)
{
	// Colours are quarters from 0 to 3.75, and alpha is 1. At x=5, y=2, channel 1 the sum 5+6+7=18
	// wraps to 2, giving 0.5.
	return channel == 3 ? 1.0f : float((x + y * 3 + channel * 7) % 16) * 0.25f;
}

TEST(VulkanExportRegister, TheSceneIsWrittenAsAnExrOfHalfFloats)
{
	namespace PP = BT::PostProcess;
	const std::filesystem::path folder =
		std::filesystem::temp_directory_path() / ("mirt-export-" + std::to_string(getpid()));
	std::filesystem::create_directories(folder);
	test::VulkanFrameRig rig;
	// Declared after the rig, so it is destroyed first: the graph is released while the rig still
	// exists, even when an ASSERT returns early.
	struct GraphRelease {
		~GraphRelease() { PP::ReleaseAll(); }
	} release;
	ASSERT_TRUE(rig.Start("exportregister", kExportWidth, kExportHeight));
	ASSERT_EQ(FS::Mount("exports/", FS::mfWrite, "exportfolder", new FS::CWinFS((folder.string() + "/").c_str())), nullptr);
	BT::RenderEngine* engine = rig.m_engine.get();
	engine->m_renderWidth = kExportWidth;
	engine->m_renderHeight = kExportHeight;
	engine->m_mainView = std::make_unique<BT::TMainView>();

	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV | BT::GFXResourceFlagUsageRTV;
	desc.m_format = MOR::fmt_float16_c4;
	desc.m_extent[0] = kExportWidth;
	desc.m_extent[1] = kExportHeight;
	const MOR::RCPtr<BT::GFXResource> scene = rig.m_device->CreateResource(desc);
	ASSERT_NE(scene, nullptr);
	std::vector<uint16_t> texels(size_t(kExportWidth) * kExportHeight * 4);
	for (int32_t y = 0; y < kExportHeight; ++y)
		for (int32_t x = 0; x < kExportWidth; ++x)
			for (int32_t c = 0; c < 4; ++c)
				texels[size_t(y * kExportWidth + x) * 4 + size_t(c)] = ExportHalf(ExportTexel(x, y, c));

	PP::ReleaseAll();
	PP::StageDef stage;
	stage.m_custom = "Export Register";
	stage.m_inputs = {{"#screen", 0}};
	stage.m_outputs = {{"exports/scene.exr", MOR::fmt_float16_c4}};
	PP::GetGraph().m_stageDefs = {stage};
	PP::SetExternalRegister(MOR::StrID("#screen"), true, false, scene);
	PP::SetExternalRegister(MOR::StrID("#BackBuffer"), false, true, rig.m_backBuffer->m_resource);
	PP::BuildGraph();

	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(rig.Graph()->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadTexture(scene, 0, 0, 0, 0, 0, 0, 1, texels.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	PP::Record(queue);
	std::string backBuffer;
	ASSERT_TRUE(rig.ReadBack(queue, backBuffer));

	// The file is written once the export's own read-back is done.
	const std::filesystem::path file = folder / "scene.exr";
	// Polls for up to about a minute, 600 waits of 100 ms.
	for (int i = 0; i < 600 && !std::filesystem::exists(file); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
	// A file can exist before its last bytes are written, hence one more wait.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	float* rgba = nullptr;
	int width = 0, height = 0;
	const char* error = nullptr;
	ASSERT_EQ(LoadEXR(&rgba, &width, &height, file.c_str(), &error), TINYEXR_SUCCESS) << (error ? error : "");
	EXPECT_EQ(width, kExportWidth);
	EXPECT_EQ(height, kExportHeight);
	// Counting mismatches yields one failure instead of up to 8192. Exact comparison works because
	// quarters survive the half-to-float conversion unchanged.
	int32_t wrong = 0;
	for (int32_t y = 0; y < height; ++y)
		for (int32_t x = 0; x < width; ++x)
			for (int32_t c = 0; c < 4; ++c)
				wrong += rgba[size_t(y * width + x) * 4 + size_t(c)] != ExportTexel(x, y, c);
	EXPECT_EQ(wrong, 0);
	free(rgba);
	FS::UnmountByLabel("exportfolder");
	std::filesystem::remove_all(folder);
}

} // namespace
