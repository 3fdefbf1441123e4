// A chunk baked on Mesa's processor driver with the terrain shaders of the
// content folder: a two-type checkerboard over flat-colour materials, the
// colour layer read back and its BC1 blocks decoded on the processor.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

BT::D3D12RenderDevice* GpuTestRenderDevice();

namespace {

constexpr int32_t kSplatCells = 64;
constexpr int32_t kSplatTexels = 128;
constexpr int32_t kSquareCells = 8;
// The materials' colours (linear bytes) of types 0 and 1.
constexpr uint8_t kMaterialColors[2][3] = {{200, 40, 40}, {30, 160, 90}};

uint8_t SplatTestSrgb(float linear)
{
	const float v = linear <= 0.0031308f ? linear * 12.92f : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
	return uint8_t(std::clamp(std::lround(v * 255.0f), 0L, 255L));
}

int32_t SplatTestType(int32_t x, int32_t y)
{
	x = std::clamp(x, 0, kSplatCells - 1);
	y = std::clamp(y, 0, kSplatCells - 1);
	return ((x / kSquareCells) + (y / kSquareCells)) & 1;
}

// The bake's blend of texel (i, j) as the splat shader makes it: the types'
// masks taken bilinearly between cell centres.
void SplatTestReference(int32_t i, int32_t j, uint8_t (&out)[3])
{
	const float scale = float(kSplatCells) / float(kSplatTexels);
	const float cx = (float(i) + 0.5f) * scale - 0.5f, cy = (float(j) + 0.5f) * scale - 0.5f;
	const float bx = std::floor(cx), by = std::floor(cy), fx = cx - bx, fy = cy - by;
	float color[3] = {};
	for (int32_t k = 0; k < 4; ++k) {
		const float w = ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
		const int32_t type = SplatTestType(int32_t(bx) + (k & 1), int32_t(by) + (k >> 1));
		for (int32_t c = 0; c < 3; ++c)
			color[c] += w * float(kMaterialColors[type][c]) / 255.0f;
	}
	for (int32_t c = 0; c < 3; ++c)
		out[c] = SplatTestSrgb(color[c]);
}

uint32_t SplatTestExpand(uint32_t v, uint32_t bits)
{
	return bits == 5 ? (v << 3) | (v >> 2) : (v << 2) | (v >> 4);
}

// The four colours of a BC1 block's palette, channel values 0-255.
void SplatTestPalette(uint16_t c0, uint16_t c1, int32_t (&palette)[4][3])
{
	const int32_t e0[3] = {int32_t(SplatTestExpand(c0 >> 11, 5)), int32_t(SplatTestExpand((c0 >> 5) & 63, 6)),
						   int32_t(SplatTestExpand(c0 & 31, 5))};
	const int32_t e1[3] = {int32_t(SplatTestExpand(c1 >> 11, 5)), int32_t(SplatTestExpand((c1 >> 5) & 63, 6)),
						   int32_t(SplatTestExpand(c1 & 31, 5))};
	for (int32_t c = 0; c < 3; ++c) {
		palette[0][c] = e0[c];
		palette[1][c] = e1[c];
		if (c0 > c1) {
			palette[2][c] = (2 * e0[c] + e1[c]) / 3;
			palette[3][c] = (e0[c] + 2 * e1[c]) / 3;
		} else {
			palette[2][c] = (e0[c] + e1[c]) / 2;
			palette[3][c] = 0;
		}
	}
}

// The renderer over a 64-cell checkerboard of types 0 and 1 (flat, or
// rolling when hills), baked at T = 128 from flat-colour materials in slices
// 0 and 1 without blur; false when the renderer did not start.
bool SplatTestScene(BT::TerrainRenderer& renderer, VEX::Terrain& terrain, BT::D3D12SubmissionQueue& queue, bool hills)
{
	BT::TR_ChunkSize.m_value = kSplatTexels;
	BT::TR_MaxChunks.m_value = 4;
	BT::TR_TerrainTreeRows.m_value = 1;
	BT::ForcedMinNodeSize.m_value = kSplatCells;
	BT::TR_BakeTerrainDecals.m_value = 0;
	terrain.SetSize(kSplatCells + 1, kSplatCells + 1, 0);
	for (int32_t y = 0; y <= kSplatCells; ++y)
		for (int32_t x = 0; x <= kSplatCells; ++x)
			terrain.m_heights[size_t(y) * (kSplatCells + 1) + size_t(x)] =
				uint16_t(hills ? 800 + 600 * std::sin(float(x) * 0.2f) * std::cos(float(y) * 0.15f) : 100);
	for (int32_t y = 0; y < terrain.m_typeHeight; ++y)
		for (int32_t x = 0; x < terrain.m_typeWidth; ++x)
			terrain.m_types[size_t(y) * size_t(terrain.m_typeWidth) + size_t(x)] = uint8_t(SplatTestType(x, y));

	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(queue.m_graph);
	renderer.Setup(queue);
	renderer.SetTerrain(queue, &terrain);
	EXPECT_TRUE(renderer.m_initialised);
	if (!renderer.m_initialised)
		return false;
	for (std::unique_ptr<BT::TRoot>& root : renderer.m_roots)
		root->WaitTasks();

	renderer.m_materialArrays[0].m_texture = BT::TerrainCreateTexture(
		BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4, 4, 4, 2, 1);
	for (uint32_t slice = 0; slice < 2; ++slice) {
		MOR::RCPtr<BT::TUploadPass> upload(static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40)));
		uint8_t texels[4 * 4 * 4];
		for (int32_t k = 0; k < 16; ++k) {
			std::memcpy(texels + 4 * k, kMaterialColors[slice], 3);
			texels[4 * k + 3] = 255;
		}
		EXPECT_EQ(upload->UploadTexture(renderer.m_materialArrays[0].m_texture.get(), 0, 0, 0, slice, 4, 4, 1, texels),
				  S_OK);
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
	}
	std::vector<BT::TMaterialParams> params(size_t(std::max(1, renderer.m_typeCount)));
	for (size_t t = 0; t < params.size(); ++t) {
		params[t] = {};
		params[t].m_size = 10;
		params[t].m_cosRotation = 1;
		params[t].m_materialSlice = int32_t(t);
	}
	BT::TerrainUploadBuffer(queue, renderer.m_materialParamBuffer.get(), params.data(),
							params.size() * sizeof(BT::TMaterialParams));
	return true;
}

class VulkanTerrainSplat : public ::testing::Test {
protected:
	void SetUp() override
	{
		m_device = GpuTestRenderDevice();
		ASSERT_NE(m_device, nullptr);
		ASSERT_EQ(FS::Mount("", 0, "terrainsplat", new FS::CWinFS(MIRT_GPU_TEST_DIR "/../../../../content/")), nullptr);
		const uint32_t model = m_device->m_shaderModel;
		m_cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		m_device->SetShaderCache(m_cache.get());
		MOR::CreateObjectPool();
		for (size_t i = 0; i < std::size(m_ints); ++i)
			m_saved[i] = m_ints[i]->m_value;
	}
	void TearDown() override
	{
		m_renderer->Unbind();
		m_renderer->ReleaseResources(true);
		m_renderer->ReleaseGridTextures();
		m_renderer.reset();
		for (size_t i = 0; i < std::size(m_ints); ++i)
			m_ints[i]->m_value = m_saved[i];
		if (m_device)
			m_device->SetShaderCache(nullptr);
		m_cache.reset();
		FS::UnmountByLabel("terrainsplat");
	}

	BT::D3D12RenderDevice* m_device = nullptr;
	std::unique_ptr<BT::ShaderCache> m_cache;
	std::unique_ptr<BT::TerrainRenderer> m_renderer = std::make_unique<BT::TerrainRenderer>();
	VEX::LuaInt* const m_ints[6] = {&BT::TR_ChunkSize,		&BT::TR_MaxChunks,		 &BT::TR_TerrainTreeRows,
									&BT::ForcedMinNodeSize, &BT::TR_BakeTerrainDecals, &BT::TerrainSplatMaskCompute};
	int64_t m_saved[6] = {};
};

TEST_F(VulkanTerrainSplat, ACheckerboardBakesWithinEightLevelsOfItsBlendAndFlatBlocksTakeTheTablesPair)
{
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	VEX::Terrain terrain;
	ASSERT_TRUE(SplatTestScene(*m_renderer, terrain, queue, false));

	BT::TChunk& chunk = m_renderer->m_chunks[m_renderer->m_roots[0]->m_chunk];
	for (int32_t way = 0; way < 2; ++way) {
		BT::TerrainSplatMaskCompute.m_value = way;
		m_renderer->SplatChunk(queue, chunk, 0, 0, float(kSplatCells), float(kSplatCells));

		test::ReadBackRows result;
		MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
		download->m_listener = &result;
		BT::TDownloadRegion region;
		region.m_resource = m_renderer->m_chunkLayers[0].m_texture;
		region.m_z = chunk.m_index;
		region.m_depth = 1;
		download->AddRegion(region);
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
		download.reset();
		std::future<void> done = result.m_done.get_future();
		test::RunGraphFrames(graph, queue.m_items);
		ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);

		const std::string& bytes = result.m_bytes[0];
		constexpr int32_t kBlocks = kSplatTexels / 4;
		ASSERT_GE(bytes.size(), size_t(kBlocks) * kBlocks * 8);
		uint32_t table[BT::kBCEndpointTableSize / 4];
		BT::FillBCEndpointTable(table);
		int32_t worst = 0, flatBlocks = 0;
		for (int32_t by = 0; by < kBlocks; ++by)
			for (int32_t bx = 0; bx < kBlocks; ++bx) {
				const uint8_t* block = reinterpret_cast<const uint8_t*>(bytes.data()) + (size_t(by) * kBlocks + bx) * 8;
				const uint16_t c0 = uint16_t(block[0] | block[1] << 8), c1 = uint16_t(block[2] | block[3] << 8);
				uint32_t indices;
				std::memcpy(&indices, block + 4, 4);
				int32_t palette[4][3];
				SplatTestPalette(c0, c1, palette);
				bool flat = true;
				uint8_t first[3];
				SplatTestReference(bx * 4, by * 4, first);
				for (int32_t k = 0; k < 16; ++k) {
					uint8_t expected[3];
					SplatTestReference(bx * 4 + (k & 3), by * 4 + (k >> 2), expected);
					const int32_t* decoded = palette[(indices >> (2 * k)) & 3];
					for (int32_t c = 0; c < 3; ++c) {
						worst = std::max(worst, std::abs(decoded[c] - int32_t(expected[c])));
						flat = flat && expected[c] == first[c];
					}
				}
				if (!flat)
					continue;
				// One colour: each channel's endpoints are the table's pair for
				// the colour's byte, drawn at two thirds of the first.
				++flatBlocks;
				const uint16_t hi = std::max(c0, c1), lo = std::min(c0, c1);
				const uint32_t parts[3][2] = {{uint32_t(hi >> 11), uint32_t(lo >> 11)},
											  {uint32_t((hi >> 5) & 63), uint32_t((lo >> 5) & 63)},
											  {uint32_t(hi & 31), uint32_t(lo & 31)}};
				for (int32_t c = 0; c < 3; ++c) {
					const uint32_t* a = table + (c == 1 ? 608 : 96);
					const uint32_t* b = table + (c == 1 ? 864 : 352);
					const uint32_t bits = c == 1 ? 6 : 5;
					bool paired = false;
					for (int32_t v = std::max(0, first[c] - 1); v <= std::min(255, first[c] + 1); ++v)
						if ((a[v] == parts[c][0] && b[v] == parts[c][1]) || (a[v] == parts[c][1] && b[v] == parts[c][0]))
							paired = paired || int32_t(2 * SplatTestExpand(a[v], bits) + SplatTestExpand(b[v], bits)) / 3 ==
												   palette[(indices & 3)][c];
					EXPECT_TRUE(paired) << "block " << bx << ", " << by << " channel " << c;
				}
			}
		EXPECT_LE(worst, 8) << "mask way " << way;
		EXPECT_GT(flatBlocks, kBlocks * kBlocks / 4) << "mask way " << way;
	}
}

constexpr int32_t kFrameWidth = 320, kFrameHeight = 180;
constexpr char kTerrainFrameGolden[] = MIRT_GPU_TEST_DIR "/goldens/terrainFrame.png";

MOR::RCPtr<BT::GFXResource> TerrainFrameTarget(BT::D3D12RenderDevice* device, MOR::EDataFormat format, uint32_t flags)
{
	BT::GFXResourceDesc desc;
	desc.Init(BT::kResourceTexture2D);
	desc.m_flags = BT::GFXResourceFlagPersistent | flags;
	desc.m_format = format;
	desc.m_extent[0] = kFrameWidth;
	desc.m_extent[1] = kFrameHeight;
	if (flags & BT::GFXResourceFlagUsageDSV) {
		desc.m_clear.m_depthStencil.m_depth = 0.0f; // the far plane: depth is reversed
	} else {
		desc.m_clear.m_color[0] = 0.3f;
		desc.m_clear.m_color[1] = 0.45f;
		desc.m_clear.m_color[2] = 0.7f;
		desc.m_clear.m_color[3] = 1.0f;
	}
	return device->CreateResource(desc);
}

// The baked checkerboard on rolling hills seen from above one edge: the
// root's part goes through the main scene's submission, is drawn with the
// terrain queue's binding and "Terrain.fx" as the queue records it, and the
// scene is blitted to the back buffer.
TEST(VulkanTerrainFrame, ABakedChunkOnScreenMatchesItsStoredImage)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("terrainframe", kFrameWidth, kFrameHeight));
	VEX::LuaInt* const ints[5] = {&BT::TR_ChunkSize, &BT::TR_MaxChunks, &BT::TR_TerrainTreeRows,
								  &BT::ForcedMinNodeSize, &BT::TR_BakeTerrainDecals};
	int64_t saved[5];
	for (size_t i = 0; i < 5; ++i)
		saved[i] = ints[i]->m_value;
	MOR::CreateObjectPool();
	BT::D3D12RenderDevice* device = rig.m_device;
	BT::RenderEngine* engine = rig.m_engine.get();
	engine->m_renderWidth = kFrameWidth;
	engine->m_renderHeight = kFrameHeight;
	const int32_t rect[4] = {0, 0, kFrameWidth, kFrameHeight};
	std::copy(std::begin(rect), std::end(rect), engine->m_viewportRect);
	engine->m_screen = TerrainFrameTarget(device, device->m_renderTargetFormat,
										  BT::GFXResourceFlagUsageRTV | BT::GFXResourceFlagUsageSRV);
	engine->m_depth = TerrainFrameTarget(device, device->m_depthFormat, BT::GFXResourceFlagUsageDSV);
	ASSERT_TRUE(engine->m_screen && engine->m_depth);
	engine->m_mainView = std::make_unique<BT::TMainView>();
	engine->m_mainView->scene = std::make_unique<BT::TMainScene>();
	BT::TMainScene& scene = *engine->m_mainView->scene;
	scene.view = engine->m_mainView.get();
	int32_t* viewRect = engine->m_mainView->viewRect;
	viewRect[0] = 0, viewRect[1] = 0, viewRect[2] = 0, viewRect[3] = kFrameWidth, viewRect[4] = kFrameHeight,
	viewRect[5] = 1;
	// 9 m above the south edge's middle, looking north.
	test::PlaceCameraAlongY(scene.camera, kFrameWidth, kFrameHeight, {19.2f, -6.0f, 9.0f});
	scene.frustum.FromCamera(scene.camera);

	auto renderer = std::make_unique<BT::TerrainRenderer>();
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	VEX::Terrain terrain;
	ASSERT_TRUE(SplatTestScene(*renderer, terrain, queue, true));
	BT::TRoot& root = *renderer->m_roots[0];
	BT::TChunk& chunk = renderer->m_chunks[root.m_chunk];
	renderer->SplatChunk(queue, chunk, 0, 0, float(kSplatCells), float(kSplatCells));
	renderer->UpdateChunkIndexTexture(queue);

	float box[6];
	const float m = renderer->m_metresPerCell;
	const float values[6] = {0, 0, 0, float(kSplatCells) * m, float(kSplatCells) * m, 5};
	std::copy(values, values + 6, box);
	root.SubmitMain(scene, 0, root.m_area, scene.frustum.TestBox(box, BT::kFrustumAllPlanes), 1);
	BT::TRenderQueue& terrainQueue = *scene.queues[BT::TMainScene::kTerrainQueue];
	ASSERT_EQ(terrainQueue.items.size(), 1u);

	queue.AddPass(queue.CreateClearPass(engine->m_screen.get()));
	queue.AddPass(queue.CreateClearPass(engine->m_depth.get()));
	MOR::RCPtr<BT::TRenderPass> made(rig.Graph()->CreateGraphicsPass());
	auto* pass = static_cast<BT::TGraphicsPass*>(made.get());
	renderer->BindQueueResources(pass, &scene, BT::kSceneInputBegin);
	for (const BT::RenderItem& item : terrainQueue.items) {
		pass->SetProgram(item.program);
		BT::DrawGeometry geometry;
		item.op->GetGeometry(geometry);
		pass->SetVertexBuffer(0, geometry.vertexBuffers[0].get(), geometry.vertexStrides[0], 0);
		pass->SetIndexBuffer(geometry.indexBuffer.get(), MOR::fmt_uint16_c1);
		uint8_t record[256] = {};
		item.op->WriteInstanceData(item.program, &scene, record, 0);
		const MOR::RCPtr<BT::GFXResource> constants = queue.UploadBuffer(record, sizeof record, BT::kQueueGraphics);
		pass->SetRootConstantBuffer(0, BT::TSubresourceBinding(constants, 0, 0));
		pass->SetRootConstantBuffer(1, BT::TSubresourceBinding(constants, 0, 0));
		pass->DrawIndexed(geometry.indexCount, 0, 0, 1, 0);
	}
	queue.AddPass(std::move(made));
	BT::BlitSceneToBackBuffer(queue);
	std::string bytes;
	const bool arrived = rig.ReadBack(queue, bytes);
	renderer->Unbind();
	renderer->ReleaseResources(true);
	renderer->ReleaseGridTextures();
	for (size_t i = 0; i < 5; ++i)
		ints[i]->m_value = saved[i];
	ASSERT_TRUE(arrived);

	const std::vector<uint8_t> rgba = test::BgraToRgba(bytes);
	if (test::ExpectMatchesGolden(rgba, kFrameWidth, kFrameHeight, kTerrainFrameGolden))
		GTEST_SKIP() << "wrote " << kTerrainFrameGolden;
	// Both materials show: reddish and greenish pixels.
	size_t red = 0, green = 0;
	for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
		red += rgba[i] > rgba[i + 1] + 40;
		green += rgba[i + 1] > rgba[i] + 40;
	}
	EXPECT_GT(red, 500u);
	EXPECT_GT(green, 500u);
}

} // namespace
