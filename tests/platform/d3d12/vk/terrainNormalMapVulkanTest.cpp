// The terrain normal map rendered on Mesa's processor driver from the height
// texture, with "TerrainNormalMap.fx" and "TerrainNormalMapMip.fx" compiled
// from the content folder.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"
#include "tests/BT/device/passRoundTrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Renders the normal map of a plane with a constant slope and checks that each texel, borders
// included, holds the same two-channel normal. The fixture lends the shared device a shader cache
// and saves the global terrain settings, which the test overwrites and the teardown restores.
// Setup, SetTerrain and the download share one queue, so the read-back follows the rendering work
// recorded before it.
BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

class VulkanTerrainNormalMap : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_device = GpuTestRenderDevice();
		ASSERT_NE(m_device, nullptr);
		ASSERT_EQ(FS::Mount("", 0, "terrainnm", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
		const uint32_t model = m_device->m_shaderModel;
		m_cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		m_device->SetShaderCache(m_cache.get());
		MOR::CreateObjectPool();
		for (size_t i = 0; i < std::size(m_ints); ++i)
			m_saved[i] = m_ints[i]->m_value;
	}
	void TearDown() override
	{
		// The renderer lets go of its resources while the device still has its shader cache; the
		// cache is detached next and destroyed after that.
		m_renderer->Unbind();
		m_renderer->ReleaseResources(true);
		m_renderer->ReleaseGridTextures();
		m_renderer.reset();
		for (size_t i = 0; i < std::size(m_ints); ++i)
			m_ints[i]->m_value = m_saved[i];
		// GoogleTest runs TearDown even when an ASSERT in SetUp failed, so the device can be null
		// here.
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FS::UnmountByLabel("terrainnm");
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::ShaderCache> m_cache;
	std::unique_ptr<BT::TerrainRenderer> m_renderer = std::make_unique<BT::TerrainRenderer>();
	// Paired by index with m_saved, so both arrays need the same length when a setting is added.
	VEX::LuaInt* const m_ints[4] = {&BT::TR_ChunkSize, &BT::TR_MaxChunks, &BT::TR_TerrainTreeRows,
									&BT::ForcedMinNodeSize};
	int64_t m_saved[4] = {};
};

TEST_F(VulkanTerrainNormalMap, ATiltedPlaneReadsBackAsOneNormal)
{
	constexpr int32_t kVertices = 65;
	BT::TR_ChunkSize.m_value = 64;
	BT::TR_MaxChunks.m_value = 4;
	BT::TR_TerrainTreeRows.m_value = 1;
	BT::ForcedMinNodeSize.m_value = 4;
	VEX::Terrain terrain;
	terrain.SetSize(kVertices, kVertices, 0);
	// Heights run from 1000 to 1000 + 640 + 320 = 1960, well within 16 bits, so the slope has no
	// wrap or clamp in it.
	for (int32_t y = 0; y < kVertices; ++y)
		for (int32_t x = 0; x < kVertices; ++x)
			terrain.m_heights[size_t(y) * kVertices + size_t(x)] = uint16_t(1000 + 10 * x + 5 * y);

	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	m_renderer->Setup(queue);
	m_renderer->SetTerrain(queue, &terrain);
	ASSERT_TRUE(m_renderer->m_initialised);
	for (std::unique_ptr<BT::TRoot>& root : m_renderer->m_roots)
		root->WaitTasks();

	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
	download->m_listener = &result;
	BT::TDownloadRegion region;
	region.m_resource = m_renderer->m_normalMap;
	download->AddRegion(region);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(graph, queue.m_items);
	// Stops before m_bytes[0] is read if the download has not arrived.
	ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);

	// Heights rise 10 values (20 world units) a column and 5 a row over 600
	// units between vertices.
	const float dx = 20.0f / 600, dy = 10.0f / 600;
	const float length = std::sqrt(dx * dx + dy * dy + 1);
	// A normal component from -1 to 1 is stored as a byte from 0 to 255. Here that gives about
	// 123.3 and 125.4; level ground would give 127.5 in both, which the tolerance of 2 rejects in
	// the first channel.
	const float expected[2] = {(-dx / length * 0.5f + 0.5f) * 255, (-dy / length * 0.5f + 0.5f) * 255};
	const std::string& bytes = result.m_bytes[0];
	// One texel per vertex and two bytes per texel, with no row padding: 65 * 65 * 2 = 8450.
	ASSERT_EQ(bytes.size(), size_t(kVertices) * kVertices * 2);
	// The cast to uint8_t matters: where char is signed, a byte of 128 or more would otherwise
	// compare as negative.
	for (size_t i = 0; i < bytes.size(); i += 2)
		for (int32_t c = 0; c < 2; ++c)
			ASSERT_NEAR(float(uint8_t(bytes[i + size_t(c)])), expected[c], 2.0f)
				<< "texel " << i / 2 << " channel " << c;
}

} // namespace
