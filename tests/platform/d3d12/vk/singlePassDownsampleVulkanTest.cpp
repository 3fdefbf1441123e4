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

// The level below as a box filter: each texel the mean of the 2 x 2 texels
// from twice its position, reads clamped to the level's last texel.
std::vector<float> SpdBoxReduce(const std::vector<float>& level, uint32_t width, uint32_t height)
{
	const uint32_t belowWidth = std::max(width / 2, 1u), belowHeight = std::max(height / 2, 1u);
	std::vector<float> out(size_t(belowWidth) * belowHeight);
	for (uint32_t y = 0; y < belowHeight; ++y)
		for (uint32_t x = 0; x < belowWidth; ++x) {
			float sum = 0;
			for (uint32_t dy = 0; dy < 2; ++dy)
				for (uint32_t dx = 0; dx < 2; ++dx)
					sum += level[size_t(std::min(y * 2 + dy, height - 1)) * width + std::min(x * 2 + dx, width - 1)];
			out[size_t(y) * belowWidth + x] = sum / 4;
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

// A power of two; odd levels, whose last texels no level below reads; a
// strip two texels high, whose levels of one row read their row twice, down
// to the levels that the slice's last group builds; and a chain rebuilt over
// a region two tiles in, which must leave it as it was.
TEST_F(VulkanSinglePassDownsample, TheMipsOfAGradientMatchABoxFilter)
{
	struct SpdCase {
		uint32_t width, height, mips, regionX;
	};
	const SpdCase cases[] = {{256, 256, 9, 0}, {202, 118, 8, 0}, {512, 2, 10, 0}, {512, 512, 10, 128}};
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
	// The driver names no format it loads from unordered-access views without
	// a declared format, though its shaders do: claim the loads.
	m_savedCaps = std::exchange(m_device->m_formatCaps[MOR::fmt_float32_c1],
								BT::kFormatTypedUavLoad | BT::kFormatTypedUavStore);
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	BT::CreateSinglePassDownsampleCounters(queue);
	ASSERT_NE(BT::GetSinglePassDownsampleCounters(), nullptr);
	for (const SpdCase& c : cases) {
		SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " from x " << c.regionX);
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagGenerateMips | BT::GFXResourceFlagUsageSRV;
		desc.m_format = MOR::fmt_float32_c1;
		desc.m_extent[0] = c.width;
		desc.m_extent[1] = c.height;
		desc.m_extent[3] = c.mips;
		ASSERT_TRUE(BT::CanSinglePassDownsample(desc));
		// Made after the counters: textures made before them get render-target mips.
		const MOR::RCPtr<BT::GFXResource> texture = m_device->CreateResource(desc);
		ASSERT_NE(texture, nullptr);
		ASSERT_TRUE(texture->m_desc.m_flags & BT::GFXResourceFlagUsageUAV);
		const uint32_t mips = BT::ResourceMipCount(texture->m_desc);
		ASSERT_EQ(mips, c.mips);

		std::vector<float> top(size_t(c.width) * c.height);
		for (uint32_t y = 0; y < c.height; ++y)
			for (uint32_t x = 0; x < c.width; ++x)
				top[size_t(y) * c.width + x] = float(x) / (2 * c.width) + float(y * y) / (2 * c.height * c.height);

		const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
		ASSERT_EQ(upload->UploadTexture(texture, 0, 0, 0, c.width, c.height, top.data()), S_OK);
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(graph->CreateMipGenPass(texture, 0x40)));
		if (c.regionX)
			BT::SinglePassDownsample::Record(&queue, 0x40, texture, c.regionX, 0, 0, c.width - c.regionX, c.height, 1, 0,
											 0, 0);
		std::vector<BT::TDownloadRegion> regions(mips);
		for (uint32_t mip = 0; mip < mips; ++mip) {
			regions[mip].m_resource = texture;
			regions[mip].m_mip = mip;
		}
		test::ReadBackRows result;
		ASSERT_TRUE(test::ReadBackAfter(graph, queue, regions, result));

		std::vector<float> expected = top;
		uint32_t width = c.width, height = c.height;
		for (uint32_t mip = 1; mip < mips; ++mip) {
			expected = SpdBoxReduce(expected, width, height);
			width = std::max(width / 2, 1u);
			height = std::max(height / 2, 1u);
			std::vector<float> got(result.m_bytes[mip].size() / 4);
			std::memcpy(got.data(), result.m_bytes[mip].data(), got.size() * 4);
			ASSERT_EQ(got.size(), expected.size()) << "mip " << mip;
			for (size_t i = 0; i < got.size(); ++i)
				ASSERT_NEAR(got[i], expected[i], 1.0f / 512)
					<< "mip " << mip << " texel " << i % width << ", " << i / width;
		}
	}
}

} // namespace
