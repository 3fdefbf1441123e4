// Transfer and special passes through the submission graph of the render
// device on Mesa's processor driver.
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "tests/BT/device/passRoundTrip.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

TEST(VulkanPasses, UploadsAndDownloadsRoundTripEveryFormatByteExact)
{
	BT::D3D12RenderDevice* device = GpuTestRenderDevice();
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(test::RoundTripEveryFormat(device), std::vector<std::string>{});
}

// The level below, each texel the rounded mean of its 2 x 2 texels.
std::vector<uint8_t> BoxFilter(const std::vector<uint8_t>& level, uint32_t size)
{
	const uint32_t half = size / 2;
	std::vector<uint8_t> out(size_t(half) * half * 4);
	for (uint32_t y = 0; y < half; ++y)
		for (uint32_t x = 0; x < half; ++x)
			for (uint32_t c = 0; c < 4; ++c) {
				const auto at = [&](uint32_t dx, uint32_t dy) {
					return uint32_t(level[((size_t(y) * 2 + dy) * size + x * 2 + dx) * 4 + c]);
				};
				out[(size_t(y) * half + x) * 4 + c] = uint8_t((at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1) + 2) / 4);
			}
	return out;
}

// Mip chains generated on the GPU, with the passes' shaders compiled from
// the content folder.
class VulkanMips : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_device = GpuTestRenderDevice();
		ASSERT_NE(m_device, nullptr);
		ASSERT_EQ(FS::Mount("", 0, "passes", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
		const uint32_t model = m_device->m_shaderModel;
		m_cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		m_device->SetShaderCache(m_cache.get());
	}
	void TearDown() override
	{
		BT::ReleaseSinglePassDownsampleCounters();
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FS::UnmountByLabel("passes");
	}

	// Fills the top level of every slice of a 64 x 64 `fmt_unorm8_c4`
	// texture with noise, generates its mips and returns, by slice and mip,
	// the largest difference of a channel from the box filter of the level
	// above as the GPU made it (255 for a level that did not read back).
	std::vector<std::vector<int>> MipErrors(uint32_t flags, uint32_t slices)
	{
		constexpr uint32_t kSize = 64, kMips = 7;
		auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | flags;
		desc.m_format = MOR::fmt_unorm8_c4;
		desc.m_extent[0] = desc.m_extent[1] = kSize;
		desc.m_extent[2] = slices;
		desc.m_extent[3] = kMips;
		const MOR::RCPtr<BT::GFXResource> texture = m_device->CreateResource(desc);
		if (!texture)
			return {};
		BT::D3D12SubmissionQueue queue;
		queue.m_graph = graph;
		// The downsampler's counters, as the engine's start-up makes them.
		BT::CreateSinglePassDownsampleCounters(queue);
		std::vector<std::vector<uint8_t>> tops(slices, std::vector<uint8_t>(size_t(kSize) * kSize * 4));
		uint32_t state = 12345;
		for (uint32_t slice = 0; slice < slices; ++slice) {
			for (uint8_t& byte : tops[slice]) {
				state = state * 1664525u + 1013904223u;
				byte = uint8_t(state >> 24);
			}
			const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
			if (upload->UploadTexture(texture, 0, 0, 0, slice, 0, 0, 1, tops[slice].data()) != S_OK)
				return {};
			queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		}
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(graph->CreateMipGenPass(texture, 0x40)));
		test::ReadBackRows result;
		MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
		download->m_listener = &result;
		for (uint32_t slice = 0; slice < slices; ++slice)
			for (uint32_t mip = 1; mip < kMips; ++mip) {
				BT::TDownloadRegion region;
				region.m_resource = texture;
				region.m_mip = mip;
				region.m_z = slice;
				download->AddRegion(region);
			}
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
		download.reset();
		std::future<void> done = result.m_done.get_future();
		test::RunGraphFrames(graph, queue.m_items);
		if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
			return {};

		std::vector<std::vector<int>> errors(slices);
		uint32_t at = 0;
		for (uint32_t slice = 0; slice < slices; ++slice) {
			std::vector<uint8_t> expected = tops[slice];
			for (uint32_t mip = 1; mip < kMips; ++mip) {
				expected = BoxFilter(expected, kSize >> (mip - 1));
				const std::string& got = result.m_bytes[at++];
				if (got.size() != expected.size()) {
					errors[slice].push_back(255);
					continue;
				}
				int worst = 0;
				for (size_t i = 0; i < expected.size(); ++i)
					worst = std::max(worst, std::abs(int(uint8_t(got[i])) - int(expected[i])));
				errors[slice].push_back(worst);
				// The next level filters what the GPU made of this one.
				expected.assign(got.begin(), got.end());
			}
		}
		return errors;
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::ShaderCache> m_cache;
};

TEST_F(VulkanMips, GeneratedLevelsMatchABoxFilter)
{
	// Drawn: textures only shaders read. Computed: every slice of an array
	// the shaders may write.
	struct Case {
		const char* m_name;
		uint32_t m_flags, m_slices;
	} const cases[] = {
		{"drawn", BT::GFXResourceFlagUsageSRV, 1},
		{"drawn array", BT::GFXResourceFlagUsageSRV, 2},
		{"computed array", BT::GFXResourceFlagUsageSRV | BT::GFXResourceFlagUsageUAV, 3},
	};
	for (const Case& c : cases) {
		// The driver names no format it loads from unordered-access views
		// without a declared format, though its shaders do: the computed
		// case claims the loads for the texture's format.
		const uint8_t caps = m_device->m_formatCaps[MOR::fmt_unorm8_c4];
		if (c.m_flags & BT::GFXResourceFlagUsageUAV)
			m_device->m_formatCaps[MOR::fmt_unorm8_c4] = BT::kFormatTypedUavLoad | BT::kFormatTypedUavStore;
		const std::vector<std::vector<int>> errors = MipErrors(c.m_flags, c.m_slices);
		m_device->m_formatCaps[MOR::fmt_unorm8_c4] = caps;
		ASSERT_EQ(errors.size(), c.m_slices) << c.m_name;
		for (uint32_t slice = 0; slice < c.m_slices; ++slice)
			for (size_t mip = 0; mip < errors[slice].size(); ++mip)
				EXPECT_LE(errors[slice][mip], 1) << c.m_name << ", slice " << slice << ", mip " << mip + 1;
	}
}

} // namespace
