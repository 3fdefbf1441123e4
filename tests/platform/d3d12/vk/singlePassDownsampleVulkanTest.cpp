// The single-pass downsampler on Mesa's processor driver, with
// "SinglePassDownsample.fx" compiled from the content folder.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/BT/device/passRoundTrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <utility>
#include <memory>
#include <vector>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

constexpr uint32_t kSpdSize = 256;

// The level below as a box filter: each texel the mean of the 2 x 2 texels
// from twice its position.
std::vector<float> SpdBoxReduce(const std::vector<float>& level, uint32_t size)
{
	const uint32_t below = std::max(size / 2, 1u);
	std::vector<float> out(size_t(below) * below);
	for (uint32_t y = 0; y < below; ++y)
		for (uint32_t x = 0; x < below; ++x) {
			float sum = 0;
			for (uint32_t dy = 0; dy < 2; ++dy)
				for (uint32_t dx = 0; dx < 2; ++dx)
					sum += level[size_t(std::min(y * 2 + dy, size - 1)) * size + std::min(x * 2 + dx, size - 1)];
			out[size_t(y) * below + x] = sum / 4;
		}
	return out;
}

class VulkanSinglePassDownsample : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_device = GpuTestRenderDevice();
		ASSERT_NE(m_device, nullptr);
		m_savedCaps = m_device->m_formatCaps[MOR::fmt_float32_c1];
		ASSERT_EQ(FS::Mount("", 0, "spd", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
		const uint32_t model = m_device->m_shaderModel;
		m_cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		m_device->SetShaderCache(m_cache.get());
	}
	void TearDown() override
	{
		BT::ReleaseSinglePassDownsampleCounters();
		if (m_device) {
			m_device->m_formatCaps[MOR::fmt_float32_c1] = m_savedCaps;
			m_device->SetShaderCache(nullptr);
		}
		m_cache.reset();
		FS::UnmountByLabel("spd");
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::ShaderCache> m_cache;
	uint8_t m_savedCaps = 0;
};

TEST_F(VulkanSinglePassDownsample, TheMipsOfAGradientMatchABoxFilter)
{
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagGenerateMips | BT::GFXResourceFlagUsageSRV;
	desc.m_format = MOR::fmt_float32_c1;
	desc.m_extent[0] = desc.m_extent[1] = kSpdSize;
	desc.m_extent[3] = 9;
	// The driver names no format it loads from unordered-access views without
	// a declared format, though its shaders do: claim the loads.
	m_savedCaps = std::exchange(m_device->m_formatCaps[MOR::fmt_float32_c1],
								BT::kFormatTypedUavLoad | BT::kFormatTypedUavStore);
	ASSERT_TRUE(BT::CanSinglePassDownsample(desc));
	// Textures made before the counters exist get render-target mips.
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	BT::CreateSinglePassDownsampleCounters(queue);
	ASSERT_NE(BT::GetSinglePassDownsampleCounters(), nullptr);
	const MOR::RCPtr<BT::GFXResource> texture = m_device->CreateResource(desc);
	ASSERT_NE(texture, nullptr);
	ASSERT_TRUE(texture->m_desc.m_flags & BT::GFXResourceFlagUsageUAV);
	const uint32_t mips = BT::ResourceMipCount(texture->m_desc);
	ASSERT_EQ(mips, 9u);

	std::vector<float> top(size_t(kSpdSize) * kSpdSize);
	for (uint32_t y = 0; y < kSpdSize; ++y)
		for (uint32_t x = 0; x < kSpdSize; ++x)
			top[size_t(y) * kSpdSize + x] = float(x) / 511 + float(y * y) / (2 * 255 * 255);

	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadTexture(texture, 0, 0, 0, kSpdSize, kSpdSize, top.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	// Twice: the second dispatch finds the counters reset by the first.
	for (int run = 0; run < 1; ++run)
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(graph->CreateMipGenPass(texture, 0x40)));
	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
	download->m_listener = &result;
	for (uint32_t mip = 0; mip < mips; ++mip) {
		BT::TDownloadRegion region;
		region.m_resource = texture;
		region.m_mip = mip;
		download->AddRegion(region);
	}
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(graph, queue.m_items);
	ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);

	std::vector<float> expected = top;
	uint32_t size = kSpdSize;
	for (uint32_t mip = 1; mip < mips; ++mip) {
		expected = SpdBoxReduce(expected, size);
		size = std::max(size / 2, 1u);
		std::vector<float> got(result.m_bytes[mip].size() / 4);
		std::memcpy(got.data(), result.m_bytes[mip].data(), got.size() * 4);
		ASSERT_EQ(got.size(), expected.size()) << "mip " << mip;
		for (size_t i = 0; i < got.size(); ++i)
			ASSERT_NEAR(got[i], expected[i], 1.0f / 512) << "mip " << mip << " texel " << i << " of " << got.size();
	}
}

} // namespace
