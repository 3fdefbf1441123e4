// Colour grading on Mesa's processor driver, with "ColorGrading.fx" compiled
// from the content folder: the table made at start-up holds the identity,
// read back one depth slice at a time.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/lighting/btColorGrading.h"
#include "BT/lighting/btEnginePostproc.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "app/appConfig.h"
#include "tests/BT/device/passRoundTrip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

TEST(VulkanColorGrading, TheStartUpTableIsTheIdentity)
{
	BT::D3D12RenderDevice* device = GpuTestRenderDevice();
	ASSERT_NE(device, nullptr);
	ASSERT_EQ(FS::Mount("", 0, "grading", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
	const uint32_t model = device->m_shaderModel;
	auto cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
	device->SetShaderCache(cache.get());
	auto& size = *static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.ColorGradingLUTSize"));
	constexpr uint32_t kLutSize = 8;
	size.m_value = kLutSize;

	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	auto grading = std::make_unique<BT::ColorGrading>();
	grading->Init(queue);
	ASSERT_NE(grading->m_lut, nullptr);
	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
	download->m_listener = &result;
	for (uint32_t z = 0; z < kLutSize; ++z) {
		BT::TDownloadRegion region;
		region.m_resource = grading->m_lut;
		region.m_z = z;
		region.m_width = region.m_height = kLutSize;
		region.m_depth = 1;
		download->AddRegion(region);
	}
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(graph, queue.m_items);
	ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);

	for (uint32_t z = 0; z < kLutSize; ++z) {
		const std::string& bytes = result.m_bytes[z];

		ASSERT_EQ(bytes.size(), size_t(kLutSize) * kLutSize * 4) << "slice " << z;
		for (uint32_t y = 0; y < kLutSize; ++y)
			for (uint32_t x = 0; x < kLutSize; ++x) {
				uint32_t texel = 0;
				std::memcpy(&texel, bytes.data() + (size_t(y) * kLutSize + x) * 4, 4);
				const uint32_t expected[3] = {x, y, z};
				for (int c = 0; c < 3; ++c) {
					const double value = double((texel >> (10 * c)) & 0x3FF) / 1023.0;
					ASSERT_NEAR(value, double(expected[c]) / (kLutSize - 1), 1.0 / 1023)
						<< "texel " << x << ", " << y << ", " << z << " channel " << c;
				}
			}
	}

	grading.reset();
	BT::PostProcess::SetExternalRegister(MOR::StrID("#ColorGradingLUT"), true, false, {});
	size.m_value = 64;
	device->SetShaderCache(nullptr);
	cache.reset();
	FS::UnmountByLabel("grading");
}

} // namespace
