// The hierarchical depth buffer filled on Mesa's processor driver, with
// "HiZ.fx" and the mip shader compiled from the content folder.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/frame/btHiZ.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/BT/device/passRoundTrip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// Runs the engine's hierarchical depth pass on a small known depth image and checks each mip
// against values computed on the processor. The fixture mounts the content folder, gives the
// device a shader cache and installs a global render engine, all of which the pass needs before it
// is recorded. The test queues the depth upload, the constants upload, the reduction and the
// download in that order, then runs the graph and waits for the bytes. Mip 0 is compared with a
// formula, and each later mip with a reduction of the one before.
BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

// Halving with a floor of 1 gives 40x24, 20x12, 10x6, 5x3, 2x1 and 1x1, hence six levels. A change
// of size must keep the count in step.
constexpr uint32_t kHiZWidth = 40, kHiZHeight = 24, kHiZMips = 6;
constexpr float kHiZNear = 0.5f, kHiZFar = 100.0f;
constexpr uint32_t kDepthLinearizationOffset = 512; // in the frame constants

// The 24-bit depth of a texel: a ramp along x and y that wraps, so that the
// nearest texel of a 2 x 2 block moves around.
uint32_t HiZRampDepth(uint32_t x, uint32_t y) { return ((x * 7 + y * 13) % 64) << 18; }

// The level below as the mip shader reduces it: each texel the minimum of the
// 2 x 2 texels from twice its position, clamped to the level above.
std::vector<float> MinReduce(const std::vector<float>& level, uint32_t width, uint32_t height)
{
	// An odd last column or row is left out: 5x3 becomes 2x1, which reads columns 0 to 3 and rows
	// 0 and 1. The clamp below matters once a side is 1, as in 2x1 to 1x1, where row 1 would lie
	// outside the level.
	const uint32_t below[2] = {std::max(width / 2, 1u), std::max(height / 2, 1u)};
	std::vector<float> out(size_t(below[0]) * below[1]);
	for (uint32_t y = 0; y < below[1]; ++y)
		for (uint32_t x = 0; x < below[0]; ++x) {
			float nearest = INFINITY;
			for (uint32_t dy = 0; dy < 2; ++dy)
				for (uint32_t dx = 0; dx < 2; ++dx)
					nearest = std::min(nearest, level[size_t(std::min(y * 2 + dy, height - 1)) * width +
														std::min(x * 2 + dx, width - 1)]);
			out[size_t(y) * below[0] + x] = nearest;
		}
	return out;
}

std::vector<float> HiZFloats(const std::string& bytes)
{
	// Bytes beyond a whole number of floats are dropped, so callers compare sizes to notice a
	// short read-back.
	std::vector<float> out(bytes.size() / 4);
	memcpy(out.data(), bytes.data(), out.size() * 4);
	return out;
}

class VulkanHiZ : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_device = GpuTestRenderDevice();
		ASSERT_NE(m_device, nullptr);
		ASSERT_EQ(FS::Mount("", 0, "hiz", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
		const uint32_t model = m_device->m_shaderModel;
		// The model is captured by value, so programs made later don't depend on this local.
		m_cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		m_device->SetShaderCache(m_cache.get());
		m_engine = new BT::RenderEngine();
		BT::g_RenderEngine.store(m_engine);
		// The consumer slot is global, so its old entry is kept for TearDown to put back.
		m_previousConsumer = std::exchange(BT::g_HiZConsumers[0], [] { return true; });
	}
	// Runs even when an assertion in SetUp failed, hence the device check. The global engine
	// pointer is cleared before the engine is deleted, and the device lets go of the cache before
	// the cache is destroyed.
	void TearDown() override
	{
		BT::g_HiZConsumers[0] = m_previousConsumer;
		BT::g_RenderEngine.store(nullptr);
		delete m_engine;
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FS::UnmountByLabel("hiz");
	}

	BT::HiZConsumerCheck m_previousConsumer = nullptr;

	// For a buffer, width is the size in bytes and height is ignored.
	MOR::RCPtr<BT::GFXResource> Make(uint32_t kind, uint32_t flags, MOR::EDataFormat format, uint32_t width,
									 uint32_t height)
	{
		BT::GFXResourceDesc desc;
		desc.Init(kind);
		desc.m_flags = flags;
		desc.m_format = format;
		desc.m_extent[0] = width;
		if (kind != BT::kResourceBuffer)
			desc.m_extent[1] = height;
		return m_device->CreateResource(desc);
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::ShaderCache> m_cache;
	BT::RenderEngine* m_engine = nullptr;
};

TEST_F(VulkanHiZ, TheMipChainOfADepthRampMatchesAProcessorReduction)
{
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
	m_engine->m_screen = Make(BT::kResourceTexture2D, BT::GFXResourceFlagUsageRTV | BT::GFXResourceFlagUsageSRV,
							  MOR::fmt_unorm8_c4, kHiZWidth, kHiZHeight);
	m_engine->m_depth = Make(BT::kResourceTexture2D, BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV,
							 m_device->m_depthFormat, kHiZWidth, kHiZHeight);
	ASSERT_NE(m_engine->m_depth, nullptr);
	ASSERT_TRUE(BT::UpdateHiZBuffer(true));
	const MOR::RCPtr<BT::GFXResource> hiZ = BT::GetHiZTexture();
	ASSERT_EQ(hiZ->m_desc.m_extent[3], kHiZMips);

	BT::TMainView view;
	view.viewRect[3] = kHiZWidth;
	view.viewRect[4] = kHiZHeight;
	view.viewConstantBuffer = Make(BT::kResourceBuffer, BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageCBV,
								   MOR::fmt_invalid, BT::TMainView::kViewConstantBytes, 0);
	uint8_t constants[BT::TMainView::kViewConstantBytes] = {};
	// Linear depth is 1 / (a * d + b), here with a = 1.99 and b = 0.01. Depth 0 gives 100, the far
	// plane, and depth 1 gives 0.5, the near one, so depth is reversed and the minimum of the
	// linear values is the nearest surface.
	const float linearization[2] = {(kHiZFar - kHiZNear) / (kHiZFar * kHiZNear), 1 / kHiZFar};
	memcpy(constants + kDepthLinearizationOffset, linearization, sizeof linearization);

	std::vector<uint32_t> depth(size_t(kHiZWidth) * kHiZHeight);
	std::vector<float> expected(depth.size());
	for (uint32_t y = 0; y < kHiZHeight; ++y)
		for (uint32_t x = 0; x < kHiZWidth; ++x) {
			// The ramp peaks at 63 << 18, below 2^24, so it never reaches the stencil byte.
			// Stencil bits leaking into the depth would show up as wrong values in mip 0.
			depth[size_t(y) * kHiZWidth + x] = HiZRampDepth(x, y) | 0x5A000000; // stencil in the top byte
			const float d = float(HiZRampDepth(x, y)) / 16777215.0f;
			expected[size_t(y) * kHiZWidth + x] = 1 / (linearization[0] * d + linearization[1]);
		}

	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
	ASSERT_EQ(upload->UploadTexture(m_engine->m_depth, 0, 0, 0, kHiZWidth, kHiZHeight, depth.data()), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	// One upload a pass.
	const MOR::RCPtr<BT::TUploadPass> frame = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
	ASSERT_EQ(frame->UploadBytes(view.viewConstantBuffer, 0, 0, sizeof constants, constants), S_OK);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(frame.get()));
	BT::AddHiZPass(&queue, view, 0x40);
	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
	// The pass holds a plain pointer to result, which must therefore outlive the graph run.
	download->m_listener = &result;
	for (uint32_t mip = 0; mip < kHiZMips; ++mip) {
		BT::TDownloadRegion region;
		region.m_resource = hiZ;
		region.m_mip = mip;
		download->AddRegion(region);
	}
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	// Taken before the graph runs, so the wait below has a future to watch; the time limit turns a
	// lost read-back into a failure instead of a hang.
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(graph, queue.m_items);
	ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);

	// Mip 0: the linear depth, to float rounding of the depth's conversion.
	const std::vector<float> top = HiZFloats(result.m_bytes[0]);
	ASSERT_EQ(top.size(), expected.size());
	for (size_t i = 0; i < top.size(); ++i)
		ASSERT_NEAR(top[i], expected[i], expected[i] * 1e-4f) << "texel " << i;
	// Each level below: exactly the minima of the level above as the GPU
	// made it.
	uint32_t width = kHiZWidth, height = kHiZHeight;
	// Starting from the GPU's own mip 0 keeps its rounding error out of the later levels, which
	// can then be compared exactly.
	std::vector<float> above = top;
	for (uint32_t mip = 1; mip < kHiZMips; ++mip) {
		const std::vector<float> reduced = MinReduce(above, width, height);
		width = std::max(width / 2, 1u);
		height = std::max(height / 2, 1u);
		const std::vector<float> got = HiZFloats(result.m_bytes[mip]);
		EXPECT_EQ(got, reduced) << "mip " << mip;
		// A level of the wrong size would make the next MinReduce read out of bounds, so the
		// expected level takes its place and the remaining mips are still checked.
		above = got.size() == reduced.size() ? got : reduced;
	}
}

} // namespace
