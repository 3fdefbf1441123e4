// A chunk baked on Mesa's processor driver with the terrain shaders of the
// content folder: a two-type checkerboard over flat-colour materials, the
// colour layer read back and its BC1 blocks decoded on the processor.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/resources/reMeshResource.h"
#include "BT/resources/reTexture.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntityRender.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"
#include "BT/frame/btFrameSettings.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneInputs.h"
#include "tests/BT/device/passRoundTrip.h"
#include "tests/platform/d3d12/vk/deferredFrameSupport.h"
#include "tests/platform/d3d12/vk/goldenImage.h"
#include "tests/platform/d3d12/vk/vulkanFrameRig.h"
#include "tests/scratchFolder.h"
#include "tools/meshFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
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
// masks taken bilinearly between cell centres, type 1's averaged over the
// centre and 16 points of a spiral out to `blur` cells.
void SplatTestReference(int32_t i, int32_t j, uint8_t (&out)[3], float blur = 0)
{
	const auto mask = [](int32_t type, float x, float y) {
		const float bx = std::floor(x), by = std::floor(y), fx = x - bx, fy = y - by;
		float w = 0;
		for (int32_t k = 0; k < 4; ++k)
			if (SplatTestType(int32_t(bx) + (k & 1), int32_t(by) + (k >> 1)) == type)
				w += ((k & 1) ? fx : 1 - fx) * ((k >> 1) ? fy : 1 - fy);
		return w;
	};
	const float scale = float(kSplatCells) / float(kSplatTexels);
	const float cx = (float(i) + 0.5f) * scale - 0.5f, cy = (float(j) + 0.5f) * scale - 0.5f;
	float weights[2] = {mask(0, cx, cy), 0};
	const int32_t samples = blur > 0 ? 16 : 0;
	for (int32_t s = 0; s <= samples; ++s) {
		const float r = blur * float(s) / 16.0f, a = float(s) * 2.39996f;
		weights[1] += mask(1, cx + r * std::cos(a), cy + r * std::sin(a));
	}
	weights[1] /= float(samples + 1);
	for (int32_t c = 0; c < 3; ++c)
		out[c] = SplatTestSrgb((weights[0] * float(kMaterialColors[0][c]) + weights[1] * float(kMaterialColors[1][c])) /
							   (255.0f * (weights[0] + weights[1])));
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

// Mip 0 of one layer of the resource, read back after the queue's work;
// empty when nothing arrived.
std::string SplatTestReadBack(BT::D3D12SubmissionGraph* graph, BT::D3D12SubmissionQueue& queue,
							  const MOR::RCPtr<BT::GFXResource>& resource, uint32_t layer)
{
	test::ReadBackRows result;
	MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
	download->m_listener = &result;
	BT::TDownloadRegion region;
	region.m_resource = resource;
	region.m_z = layer;
	region.m_depth = 1;
	download->AddRegion(region);
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
	download.reset();
	std::future<void> done = result.m_done.get_future();
	test::RunGraphFrames(graph, queue.m_items);
	if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready || result.m_bytes.empty())
		return {};
	return std::move(result.m_bytes[0]);
}

// The chunk's colour layer (mip 0) read back and its BC1 blocks decoded:
// channel values 0-255, texel by texel; empty when nothing arrived.
std::vector<std::array<int32_t, 3>> SplatTestReadColour(BT::D3D12SubmissionGraph* graph, BT::D3D12SubmissionQueue& queue,
														 const BT::TerrainRenderer& renderer, const BT::TChunk& chunk)
{
	const std::string bytes = SplatTestReadBack(graph, queue, renderer.m_chunkLayers[0].m_texture, chunk.m_index);
	constexpr int32_t kBlocks = kSplatTexels / 4;
	std::vector<std::array<int32_t, 3>> texels;
	if (bytes.size() < size_t(kBlocks) * kBlocks * 8)
		return texels;
	texels.resize(size_t(kSplatTexels) * kSplatTexels);
	for (int32_t by = 0; by < kBlocks; ++by)
		for (int32_t bx = 0; bx < kBlocks; ++bx) {
			const uint8_t* block = reinterpret_cast<const uint8_t*>(bytes.data()) + (size_t(by) * kBlocks + bx) * 8;
			int32_t palette[4][3];
			SplatTestPalette(uint16_t(block[0] | block[1] << 8), uint16_t(block[2] | block[3] << 8), palette);
			uint32_t indices;
			std::memcpy(&indices, block + 4, 4);
			for (int32_t k = 0; k < 16; ++k) {
				const int32_t* decoded = palette[(indices >> (2 * k)) & 3];
				texels[size_t(by * 4 + (k >> 2)) * kSplatTexels + size_t(bx * 4 + (k & 3))] = {decoded[0], decoded[1],
																								decoded[2]};
			}
		}
	return texels;
}

// The renderer over a 64-cell checkerboard of types 0 and 1 (flat, or
// rolling when hills), baked at T = 128 from flat-colour materials in slices
// 0 and 1, type 1 blurred over typeOneBlur cells; false when the renderer
// did not start. The root is split down to nodes of minNode cells.
bool SplatTestScene(BT::TerrainRenderer& renderer, VEX::Terrain& terrain, BT::D3D12SubmissionQueue& queue, bool hills,
					int32_t minNode = kSplatCells, float typeOneBlur = 0)
{
	BT::TR_ChunkSize.m_value = kSplatTexels;
	BT::TR_MaxChunks.m_value = 4;
	BT::TR_TerrainTreeRows.m_value = 1;
	BT::ForcedMinNodeSize.m_value = minNode;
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
		params[t].m_blurRadius = t == 1 ? typeOneBlur : 0;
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
		// The decal test starts a map: its collision world ends with it.
		VEX::CollisionWorld::OnMapDone();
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

// Type 1 blurred over three cells: its weight at a texel is the mean of
// its mask at the centre and along the spiral, type 0's the plain mask, so
// the blend leans towards type 1 across every edge of the checkerboard.
TEST_F(VulkanTerrainSplat, ABlurredTypeWeighsItsMaskAlongTheSpiral)
{
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	VEX::Terrain terrain;
	constexpr float kBlur = 3;
	ASSERT_TRUE(SplatTestScene(*m_renderer, terrain, queue, false, kSplatCells, kBlur));

	BT::TChunk& chunk = m_renderer->m_chunks[m_renderer->m_roots[0]->m_chunk];
	m_renderer->SplatChunk(queue, chunk, 0, 0, float(kSplatCells), float(kSplatCells));
	// The blend before compression: the splat's colour target, RGBA rows.
	const std::string texels = SplatTestReadBack(graph, queue, m_renderer->m_splatTargets[1], 0);
	ASSERT_EQ(texels.size(), size_t(kSplatTexels) * kSplatTexels * 4);

	// Away from the map's edges, where the mask's margin ends.
	constexpr int32_t kEdge = 2 * (int32_t(kBlur) + 3);
	int32_t worst = 0, leaning = 0;
	for (int32_t j = kEdge; j < kSplatTexels - kEdge; ++j)
		for (int32_t i = kEdge; i < kSplatTexels - kEdge; ++i) {
			uint8_t expected[3], plain[3];
			SplatTestReference(i, j, expected, kBlur);
			SplatTestReference(i, j, plain);
			const uint8_t* got =
				reinterpret_cast<const uint8_t*>(texels.data()) + (size_t(j) * kSplatTexels + size_t(i)) * 4;
			for (int32_t c = 0; c < 3; ++c)
				worst = std::max(worst, std::abs(int32_t(got[c]) - int32_t(expected[c])));
			leaning += std::abs(int32_t(expected[1]) - int32_t(plain[1])) > 16;
		}
	// A spiral a sixteenth short already misses by 4 levels.
	EXPECT_LE(worst, 2);
	EXPECT_GT(leaning, 500) << "the blur moves the blend along the edges";
}

// A flat square of side 2 half metres around the mesh's origin, with
// texture coordinates over it.
BT::MeshFile SplatTestDecalFile(float half)
{
	BT::MeshFile file;
	for (int32_t i = 0; i < 3; ++i) {
		file.boxMin[i] = i < 2 ? -half : 0.0f;
		file.boxMax[i] = i < 2 ? half : 0.1f;
	}
	BT::MeshFileSubMesh sub;
	sub.layout = BT::MeshLayoutOf({{"pos", MOR::fmt_float32_c3}, {"tc1", MOR::fmt_float32_c2}});
	for (int32_t c = 0; c < 4; ++c) {
		const float corner[3] = {c & 1 ? half : -half, c & 2 ? half : -half, 0};
		const float uv[2] = {float(c & 1), float(c >> 1)};
		BT::PutMeshValue(sub.vertices, corner);
		BT::PutMeshValue(sub.vertices, uv);
	}
	sub.indices = {0, 1, 3, 0, 3, 2};
	file.subMeshes.push_back(std::move(sub));
	return file;
}

// A decal object off the chunk's diagonal (so that a swap of x and y shows)
// whose entity state draws a square through a "Decal" material with a blue
// base-colour map: the baked colour turns blue under it and keeps the
// checkerboard's blend everywhere a block away from its edges.
TEST_F(VulkanTerrainSplat, ADecalObjectColoursTheBakeUnderItAndNowhereElse)
{
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(m_device->m_graph.get());
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = graph;
	VEX::Terrain terrain;
	ASSERT_TRUE(SplatTestScene(*m_renderer, terrain, queue, false));
	BT::TR_BakeTerrainDecals.m_value = 1;
	constexpr float kHalf = 3.0f;

	// The map: 4 x 4 opaque blue texels, loaded through its file.
	test::ScratchFolder folder("mirt-decal");
	ASSERT_EQ(FS::Mount("", FS::mfWrite, "terraindecal", new FS::CWinFS(folder.Path().c_str())), nullptr);
	uint8_t blue[4 * 4 * 4];
	for (int32_t k = 0; k < 16; ++k)
		blue[4 * k] = 0, blue[4 * k + 1] = 0, blue[4 * k + 2] = 255, blue[4 * k + 3] = 255;
	MOR::TImageHeader header;
	header.m_width = header.m_height = 4;
	header.m_format = MOR::fmt_unorm8_c4;
	header.m_levels = 1;
	const MOR::TImageLevel level{blue, 16};
	std::filesystem::create_directories(folder.Path() + "TerrainDecal");
	const char* saved = MOR::SaveImageDDS("TerrainDecal/blue.dds", header, &level);
	ASSERT_EQ(saved, nullptr) << saved;
	MOR::TResourceReference<BT::TTexture> map;
	MOR::TResourceReference<BT::TTexture>::FromId(MOR::GetResourceManager().GetResourceID("TerrainDecal/blue.dds"), map);
	FS::UnmountByLabel("terraindecal");
	ASSERT_NE(map.Get(), nullptr);
	if (BT::TTextureResourceLoader* textures = BT::g_TextureResourceLoader.load())
		textures->OnFrame();

	BT::MeshResourceLoader loader;
	auto material = std::make_unique<BT::Material>();
	material->m_specialType = BT::stDecal;
	material->m_renderFlags = 0;
	material->m_textures[BT::mapBaseColor] = map;
	const MOR::TResourceReference<> materialRef =
		MOR::GetResourceManager().AddResource(MOR::StrID("VulkanTerrainSplat/decal.mtl").m_id, std::move(material));
	auto mesh = std::make_unique<BT::BTMesh>();
	const std::string bytes = BT::WriteMeshFile(SplatTestDecalFile(kHalf));
	MOR::RCPtr<MOR::PersistReadStream> in = BT::OpenMeshBytes(bytes);
	ASSERT_TRUE(in);
	ASSERT_EQ(mesh->Persist(*in), nullptr);
	mesh->ComputeQuantization();
	mesh->m_material = MOR::TResourceReference<BT::Material>::FromEntry(materialRef.GetEntry());
	MOR::ResourceEntry uploaded(0);
	mesh->OnLoaded(uploaded);
	loader.OnFrame();
	const MOR::TResourceReference<> meshRef =
		MOR::GetResourceManager().AddResource(MOR::StrID("VulkanTerrainSplat/decal.mesh").m_id, std::move(mesh));

	auto entity = std::make_unique<VEX::Entity>();
	entity->m_states.resize(1);
	entity->m_numOwnStates = 1;
	entity->m_stateMapSize = 1;
	entity->m_stateMap = {1};
	const int32_t half = int32_t(kHalf * 1000);
	entity->m_states[0].m_box = {{-half, -half, 0}, {half, half, 100}};
	auto* data = new BT::StateRenderData;
	data->m_lods.resize(1);
	data->m_lods[0].m_mesh = MOR::TResourceReference<BT::BTMesh>::FromEntry(meshRef.GetEntry());
	entity->m_states[0].m_renderData.Reset(data);

	const float m = m_renderer->m_metresPerCell;
	const float centre[2] = {20 * m, 40 * m}; // cells (20, 40)
	VEX::MapInit({int32_t(float(kSplatCells) * m * 1000), int32_t(float(kSplatCells) * m * 1000), 0});
	VEX::GameObject* decal = VEX::AllocateObjectRecord(0);
	ASSERT_NE(decal, nullptr);
	decal->m_enumFlags = VEX::efAlive | VEX::efBakedTerrainDecal | VEX::efVisible;
	decal->m_entity = VEX::ObjectArena::ToOffset(entity.get());
	decal->SetStateField(0);
	decal->SetStoredPos({int32_t(centre[0] * 1000), int32_t(centre[1] * 1000), 0});
	const bool filed = VEX::MapInsertObject(decal);

	BT::TChunk& chunk = m_renderer->m_chunks[m_renderer->m_roots[0]->m_chunk];
	m_renderer->SplatChunk(queue, chunk, 0, 0, float(kSplatCells), float(kSplatCells));
	const std::vector<std::array<int32_t, 3>> texels = SplatTestReadColour(graph, queue, *m_renderer, chunk);
	if (filed)
		VEX::MapRemoveObject(decal);
	VEX::FreeObjectRecord(decal);
	VEX::MapGridDone();
	ASSERT_TRUE(filed);
	ASSERT_FALSE(texels.empty());

	// The square in texels, two a cell.
	const float perMetre = float(kSplatTexels) / (float(kSplatCells) * m);
	const float square[4] = {(centre[0] - kHalf) * perMetre, (centre[1] - kHalf) * perMetre,
							 (centre[0] + kHalf) * perMetre, (centre[1] + kHalf) * perMetre};
	constexpr int32_t kBlue[3] = {0, 0, 255};
	int32_t inside = 0, outside = 0, worstInside = 0, worstOutside = 0;
	for (int32_t j = 0; j < kSplatTexels; ++j)
		for (int32_t i = 0; i < kSplatTexels; ++i) {
			const float x = float(i) + 0.5f, y = float(j) + 0.5f;
			// How far inside the square (negative: outside).
			const float depth = std::min({x - square[0], square[2] - x, y - square[1], square[3] - y});
			const std::array<int32_t, 3>& got = texels[size_t(j) * kSplatTexels + size_t(i)];
			if (depth >= 4) {
				++inside;
				for (int32_t c = 0; c < 3; ++c)
					worstInside = std::max(worstInside, std::abs(kBlue[c] - got[c]));
			} else if (depth <= -4) {
				++outside;
				uint8_t expected[3];
				SplatTestReference(i, j, expected);
				for (int32_t c = 0; c < 3; ++c)
					worstOutside = std::max(worstOutside, std::abs(got[c] - int32_t(expected[c])));
			}
		}
	EXPECT_GT(inside, 100);
	EXPECT_LE(worstInside, 8) << "the map's blue under the decal";
	EXPECT_LE(worstOutside, 8) << "the checkerboard elsewhere";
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

// The lit frame's state, undone however the test ends: the settings the
// scene changes, the deferred lighting and the terrain renderer.
struct TerrainFrameState {
	VEX::LuaInt* const ints[5] = {&BT::TR_ChunkSize, &BT::TR_MaxChunks, &BT::TR_TerrainTreeRows,
								  &BT::ForcedMinNodeSize, &BT::TR_BakeTerrainDecals};
	int64_t saved[5] = {};
	std::unique_ptr<BT::TerrainRenderer> renderer = std::make_unique<BT::TerrainRenderer>();
	BT::TMainScene* scene = nullptr;
	bool lighting = false;

	TerrainFrameState()
	{
		for (size_t i = 0; i < std::size(ints); ++i)
			saved[i] = ints[i]->m_value;
	}
	~TerrainFrameState()
	{
		if (scene)
			scene->queues[BT::TMainScene::kTerrainQueue]->passes.clear();
		if (lighting)
			test::StopDeferredLighting();
		renderer->Unbind();
		renderer->ReleaseResources(true);
		renderer->ReleaseGridTextures();
		for (size_t i = 0; i < std::size(ints); ++i)
			ints[i]->m_value = saved[i];
	}
};

// A recorded pass of one of the main scene's terrain queues: its items
// drawn after the set-up, each with its own instance record.
MOR::RCPtr<BT::TGraphicsPass> TerrainFrameQueuePass(BT::D3D12SubmissionQueue& queue, BT::TMainScene& scene,
													BT::TRenderQueue& items,
													const std::function<void(BT::TGraphicsPass*)>& setup)
{
	MOR::RCPtr<BT::TGraphicsPass> pass(static_cast<BT::TGraphicsPass*>(queue.m_graph->CreateGraphicsPass()));
	setup(pass.get());
	for (const BT::RenderItem& item : items.items) {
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
	return pass;
}

// The baked checkerboard on rolling hills seen from above one edge: the
// root's part goes through the main scene's submission, is drawn into the
// G-buffer with the terrain queue's binding and "Terrain.fx" as the queue
// records it, lit by the sun under the sky by the deferred lighting, and
// the scene is blitted to the back buffer. With the depth pre-pass the part
// draws its depth first and the G-buffer pass must still cover the same
// pixels: one stored image for both.
class VulkanTerrainFrame : public ::testing::TestWithParam<bool> {};

TEST_P(VulkanTerrainFrame, ABakedChunkLitOnScreenMatchesItsStoredImage)
{
	const bool prepass = GetParam();
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("terrainframe", kFrameWidth, kFrameHeight));
	MOR::CreateObjectPool();
	TerrainFrameState state;
	BT::D3D12RenderDevice* device = rig.m_device;
	BT::RenderEngine* engine = rig.m_engine.get();
	engine->m_depthPrepass.m_on = engine->m_depthPrepass.m_terrain = prepass;
	engine->m_screen = TerrainFrameTarget(device, device->m_renderTargetFormat,
										  BT::GFXResourceFlagUsageRTV | BT::GFXResourceFlagUsageSRV);
	engine->m_depth = TerrainFrameTarget(device, device->m_depthFormat,
										 BT::GFXResourceFlagUsageDSV | BT::GFXResourceFlagUsageSRV);
	ASSERT_TRUE(engine->m_screen && engine->m_depth);
	test::StartMainView(*engine, kFrameWidth, kFrameHeight);
	BT::TMainScene& scene = *engine->m_mainView->scene;
	state.scene = &scene;
	// 9 m above the south edge's middle, looking north.
	test::PlaceCameraAlongY(scene.camera, kFrameWidth, kFrameHeight, {19.2f, -6.0f, 9.0f});
	scene.frustum.FromCamera(scene.camera);

	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	state.lighting = test::StartDeferredLighting(queue);
	ASSERT_TRUE(state.lighting);
	BT::TerrainRenderer& renderer = *state.renderer;
	VEX::Terrain terrain;
	ASSERT_TRUE(SplatTestScene(renderer, terrain, queue, true));
	BT::TRoot& root = *renderer.m_roots[0];
	BT::TChunk& chunk = renderer.m_chunks[root.m_chunk];
	renderer.SplatChunk(queue, chunk, 0, 0, float(kSplatCells), float(kSplatCells));
	renderer.UpdateChunkIndexTexture(queue);

	float box[6];
	const float m = renderer.m_metresPerCell;
	const float values[6] = {0, 0, 0, float(kSplatCells) * m, float(kSplatCells) * m, 5};
	std::copy(values, values + 6, box);
	root.SubmitMain(scene, 0, root.m_area, scene.frustum.TestBox(box, BT::kFrustumAllPlanes), 1);
	BT::TRenderQueue& terrainQueue = *scene.queues[BT::TMainScene::kTerrainQueue];
	BT::TRenderQueue& depthQueue = *scene.queues[BT::TMainScene::kTerrainDepthQueue];
	ASSERT_EQ(terrainQueue.items.size(), 1u);
	ASSERT_EQ(depthQueue.items.size(), prepass ? 1u : 0u);

	// A softer sun than the objects' test: bright materials keep their
	// shading short of white.
	test::UploadSunlitViewConstants(queue, *engine->m_mainView, kFrameWidth, kFrameHeight, 1.1f);
	queue.AddPass(queue.CreateClearPass(engine->m_screen.get()));
	queue.AddPass(queue.CreateClearPass(engine->m_depth.get()));
	for (int i = 0; i < BT::Deferred::kGBufferCount; ++i)
		queue.AddPass(queue.CreateClearPass(BT::Deferred::GetGBuffer(i)));
	if (prepass)
		queue.AddPass(TerrainFrameQueuePass(queue, scene, depthQueue, [&](BT::TGraphicsPass* pass) {
			BT::MainQueueSetup1(pass, &scene, BT::kSceneInputBegin);
			renderer.BindResources(pass, &scene, BT::kSceneInputBegin);
		}));
	// The terrain queue's recorded pass, which the deferred record appends
	// among the G-buffer passes.
	terrainQueue.passes = {TerrainFrameQueuePass(queue, scene, terrainQueue, [&](BT::TGraphicsPass* pass) {
		renderer.BindQueueResources(pass, &scene, BT::kSceneInputBegin);
	})};
	BT::g_FrameFeatures.m_prepareSky(queue);
	BT::Deferred::Record(queue, scene);
	BT::BlitSceneToBackBuffer(queue);
	std::string bytes;
	ASSERT_TRUE(rig.ReadBack(queue, bytes));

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

INSTANTIATE_TEST_SUITE_P(DepthPrepass, VulkanTerrainFrame, ::testing::Bool(),
						 [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// A 32-cell chunk in the corner of the 64-cell root's, each layer one flat
// colour (blue and red): in the G-buffer the finer chunk fades into the
// coarser one along its two inner edges, so mixed pixels show there, and
// nowhere else could a pixel mix the two.
TEST(VulkanTerrainEdges, AFinerChunkFadesIntoItsCoarserNeighbourAtTheEdge)
{
	test::VulkanFrameRig rig;
	ASSERT_TRUE(rig.Start("terrainedges", kFrameWidth, kFrameHeight));
	MOR::CreateObjectPool();
	TerrainFrameState state;
	BT::D3D12RenderDevice* device = rig.m_device;
	BT::RenderEngine* engine = rig.m_engine.get();
	engine->m_depth = TerrainFrameTarget(device, device->m_depthFormat,
										 BT::GFXResourceFlagUsageDSV | BT::GFXResourceFlagUsageSRV);
	test::StartMainView(*engine, kFrameWidth, kFrameHeight);
	BT::TMainScene& scene = *engine->m_mainView->scene;
	state.scene = &scene;
	test::PlaceCameraAlongY(scene.camera, kFrameWidth, kFrameHeight, {19.2f, -6.0f, 9.0f});
	scene.frustum.FromCamera(scene.camera);

	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig.Graph();
	state.lighting = test::StartDeferredLighting(queue);
	ASSERT_TRUE(state.lighting);
	BT::TerrainRenderer& renderer = *state.renderer;
	VEX::Terrain terrain;
	ASSERT_TRUE(SplatTestScene(renderer, terrain, queue, false, kSplatCells / 2));
	BT::TRoot& root = *renderer.m_roots[0];
	ASSERT_TRUE(root.HasChildren(0));
	BT::TChunk& coarse = renderer.m_chunks[root.m_chunk];
	coarse.m_priority = 1e30f; // drawn: its children may show
	BT::TChunk& fine = renderer.m_chunks[root.m_chunk == 0 ? 1 : 0];
	fine.Assign(queue, &root, 1, BT::ChildArea(root.m_area, 1));
	fine.m_priority = 1e30f;
	// Flat BC1 blocks, all texels the first endpoint: red and blue.
	const BT::TTerrainTextureRecord& colour = renderer.m_chunkLayers[0];
	for (const auto& [chunk, endpoint] : {std::pair{&coarse, 0xF800u}, std::pair{&fine, 0x001Fu}})
		for (uint32_t mip = 0; mip < colour.m_texture->m_desc.m_extent[3]; ++mip) {
			const uint32_t side = uint32_t(kSplatTexels) >> mip;
			std::vector<uint32_t> words(size_t(side / 4) * (side / 4) * 2, 0);
			for (size_t k = 0; k < words.size(); k += 2)
				words[k] = endpoint;
			MOR::RCPtr<BT::TUploadPass> upload(static_cast<BT::TUploadPass*>(rig.Graph()->CreateUploadPass(0x40)));
			ASSERT_EQ(upload->UploadTexture(colour.m_texture.get(), mip, 0, 0, chunk->m_index, side, side, 1, words.data()),
					  S_OK);
			queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		}
	renderer.UpdateChunkIndexTexture(queue);
	renderer.UpdateChunkNeighbours(queue);

	float box[6];
	const float m = renderer.m_metresPerCell;
	const float values[6] = {0, 0, 0, float(kSplatCells) * m, float(kSplatCells) * m, 5};
	std::copy(values, values + 6, box);
	root.SubmitMain(scene, 0, root.m_area, scene.frustum.TestBox(box, BT::kFrustumAllPlanes), 1);
	BT::TRenderQueue& terrainQueue = *scene.queues[BT::TMainScene::kTerrainQueue];
	ASSERT_EQ(terrainQueue.items.size(), 4u); // the fine chunk and three quadrants of the coarse one

	test::UploadSunlitViewConstants(queue, *engine->m_mainView, kFrameWidth, kFrameHeight, 1.1f);
	queue.AddPass(queue.CreateClearPass(engine->m_depth.get()));
	BT::GFXResource* baseColour = BT::Deferred::GetGBuffer(1);
	queue.AddPass(queue.CreateClearPass(baseColour));
	queue.AddPass(TerrainFrameQueuePass(queue, scene, terrainQueue, [&](BT::TGraphicsPass* pass) {
		renderer.BindQueueResources(pass, &scene, BT::kSceneInputBegin);
	}));
	test::ReadBackRows result;
	BT::TDownloadRegion region;
	region.m_resource = baseColour;
	ASSERT_TRUE(test::ReadBackAfter(rig.Graph(), queue, {region}, result));
	const std::string& bytes = result.m_bytes[0];
	ASSERT_GE(bytes.size(), size_t(kFrameWidth) * kFrameHeight * 4);
	size_t red = 0, blue = 0, mixed = 0;
	for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
		const int32_t r = uint8_t(bytes[i]), b = uint8_t(bytes[i + 2]);
		red += r > 200 && b < 40;
		blue += b > 200 && r < 40;
		mixed += r > 60 && b > 60;
	}
	EXPECT_GT(red, 1000u);
	EXPECT_GT(blue, 1000u);
	EXPECT_GT(mixed, 100u) << "no fade at the fine chunk's inner edges";
}

} // namespace
