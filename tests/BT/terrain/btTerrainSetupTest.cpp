/*
 * Checks the terrain renderer's set-up in two stages. Plain tests call the size, grid,
 * endpoint-table, material and shader-flag functions with small inputs whose results can be worked
 * out by hand, and need no device. The TerrainSetupTest fixture then makes a null device with a
 * shader cache whose factory returns null, runs the renderer's set-up on it and compares the chunk
 * pool, textures, meshes and program tables with the same formulas. Some tests write global
 * settings such as TR_ChunkSize and ForcedMinNodeSize, which the whole process shares, so the old
 * values are put back by the test itself or in TearDown.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reSlotsLayout.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "BT/terrain/btTerrainRender.h"
#include "VEX/world/geTerrainTextures.h"
#include "tests/BT/device/deviceTestSupport.h"

namespace {

using namespace BT;

TEST(TerrainSetupSizes, ChunkMipsAlignmentAndNodeSizesFollowTheChunkAndMaterialSizes)
{
	// The counts fit halving while the result stays at 64 or more: 512, 256, 128, 64 makes four
	// mips, and 96 keeps one because its half, 48, would be too small.
	struct Case {
		int32_t t, k;
	} cases[] = {{512, 4}, {64, 1}, {128, 2}, {1024, 5}, {96, 1}};
	for (const Case& c : cases) {
		EXPECT_EQ(TerrainChunkMipCount(c.t), c.k) << c.t;
	}
	// x = 8: B = 1024 over T = 512 halves it; B = 256 under T = 512 doubles it.
	EXPECT_EQ(TerrainMinNodeSize(8, 512, 1024), 4);
	EXPECT_EQ(TerrainMinNodeSize(8, 512, 256), 16);
	EXPECT_EQ(TerrainMinNodeSize(8, 512, 0), 8); // no material textures yet
	// 1 x 128 / 4096 is far below one cell, so the result stops at 1 instead of falling to zero.
	EXPECT_EQ(TerrainMinNodeSize(1, 128, 4096), 1);
}

TEST(TerrainSetupSizes, TheGridMeshesHaveASkirtRingAndTwoTrianglesPerQuad)
{
	// With n = 64 >> lod quads a side, the skirt adds one quad at each border, which gives (n + 3)
	// squared vertices and (n + 2) squared x 6 indices. LOD 6 has n = 1, so 16 and 54; LOD 0 has n
	// = 64, so 67 x 67 = 4489 and 66 x 66 x 6 = 26136.
	const std::vector<float> lod6 = TerrainRenderer::GridVertices(6, -1000);
	EXPECT_EQ(lod6.size(), 16u * 3);
	EXPECT_EQ(TerrainRenderer::GridIndices(6).size(), 54u);
	EXPECT_EQ(TerrainRenderer::GridVertices(0, -1000).size(), 4489u * 3);
	const std::vector<uint16_t> lod0 = TerrainRenderer::GridIndices(0);
	ASSERT_EQ(lod0.size(), 26136u);
	// The highest index is the last of the 4489 vertices, so the finest grid still fits 16-bit
	// indices.
	EXPECT_EQ(*std::max_element(lod0.begin(), lod0.end()), 4488);
	// LOD 6: vertices (-1 .. 2) x (-1 .. 2); the ring hangs at depth x 0.001
	// x (n + 3).
	for (int32_t i = 0; i < 16; ++i) {
		const int32_t u = i % 4 - 1, v = i / 4 - 1;
		EXPECT_EQ(lod6[size_t(i) * 3], float(u));
		EXPECT_EQ(lod6[size_t(i) * 3 + 1], float(v));
		EXPECT_FLOAT_EQ(lod6[size_t(i) * 3 + 2], (u == -1 || v == -1 || u == 2 || v == 2) ? -4.0f : 0.0f)
			<< u << "," << v;
	}
	// Rows are four vertices wide, so the first quad has the corners 0, 1, 4 and 5. Both triangles
	// share the diagonal from 0 to 5 and turn the same way.
	const std::vector<uint16_t> first = TerrainRenderer::GridIndices(6);
	EXPECT_EQ(std::vector<uint16_t>(first.begin(), first.begin() + 6), (std::vector<uint16_t>{0, 1, 5, 0, 5, 4}));
}

TEST(TerrainSetupSizes, TheEndpointTableHoldsTheOptimalSingleColourPairs)
{
	// The 1120 words are 32 expanded 5-bit values, 64 expanded 6-bit values, then four runs of
	// 256: the first and second endpoints for 5 bits at 96 and 352, and for 6 bits at 608 and 864.
	uint32_t table[kBCEndpointTableSize / 4];
	FillBCEndpointTable(table);
	EXPECT_EQ(sizeof table, 4480u);
	EXPECT_EQ(table[31], 255u);  // expand5[31]
	EXPECT_EQ(table[32 + 63], 255u); // expand6[63]
	EXPECT_EQ(table[32 + 1], 4u);
	const auto pair = [&](int32_t bits, int32_t v) {
		const size_t a = bits == 5 ? 96 : 608, b = bits == 5 ? 352 : 864;
		return std::make_pair(table[a + size_t(v)], table[b + size_t(v)]);
	};
	EXPECT_EQ(pair(5, 0), std::make_pair(0u, 0u));
	EXPECT_EQ(pair(6, 0), std::make_pair(0u, 0u));
	EXPECT_EQ(pair(5, 255), std::make_pair(31u, 31u));
	EXPECT_EQ(pair(6, 255), std::make_pair(63u, 63u));
	// Endpoints 15 and 17 expand to 123 and 140, and (2 x 123 + 140) / 3 is 128.67. For 6 bits, 34
	// and 27 expand to 138 and 109, which mix to 128.33. The first endpoint carries two thirds of
	// the weight, so the order within a pair matters.
	EXPECT_EQ(pair(5, 128), std::make_pair(15u, 17u));
	EXPECT_EQ(pair(6, 128), std::make_pair(34u, 27u));
}

TEST(TerrainSetupSizes, TypesGiveTheirSplatParametersMarginAndSmallestTile)
{
	VEX::TerrainType grass, rock, unloaded;
	grass.m_materialName = "B";
	grass.m_size = 10.5f;
	grass.m_blurRadius = 1.2f;
	grass.m_red = 0.5f;
	grass.m_factor2 = -1.0f;
	grass.m_rotation = 90.0f;
	grass.m_inside = true;
	rock.m_materialName = "A";
	rock.m_size = 30.0f;
	unloaded.m_materialName = "C";
	unloaded.m_size = 40.0f;

	auto renderer = std::make_unique<TerrainRenderer>();
	// A type's slice is its material's position in this list, not the type's own position: grass
	// with "B" gets 1 and rock with "A" gets 0.
	renderer->m_uniqueMaterials = {"A", "B"};
	const VEX::TerrainType* types[] = {&grass, &rock, &unloaded};
	const std::vector<TMaterialParams> params = renderer->BuildMaterialParams(types);
	ASSERT_EQ(params.size(), 3u);
	EXPECT_EQ(params[0].m_materialSlice, 1);
	EXPECT_EQ(params[1].m_materialSlice, 0);
	EXPECT_EQ(params[2].m_materialSlice, 2); // not loaded: the list's size
	EXPECT_FLOAT_EQ(params[0].m_color[0], 0.5f);
	EXPECT_FLOAT_EQ(params[0].m_factors[1], -1.0f);
	EXPECT_NEAR(params[0].m_sinRotation, 1.0f, 1e-6f);
	EXPECT_NEAR(params[0].m_cosRotation, 0.0f, 1e-6f);
	EXPECT_FLOAT_EQ(renderer->m_sizes.m_splatMargin, 4.0f); // ceil(1.2) + 2
	// Bit 0 belongs to the first type, grass, the only one marked inside.
	EXPECT_EQ(renderer->m_sizes.m_insideMask[0], 1u);

	// Both settings are global and are saved before the sizes are derived. With a forced size of 0
	// the node size comes from the tile and texture sizes.
	const int64_t forced = ForcedMinNodeSize.m_value, detailed = TR_UseDetailedTerrainDecals.m_value;
	ForcedMinNodeSize.m_value = 0;
	TR_UseDetailedTerrainDecals.m_value = 1;
	renderer->m_sizes.m_chunkSize = 512;
	renderer->m_materialWidth = 1024;
	renderer->DeriveNodeSizes();
	EXPECT_EQ(renderer->m_sizes.m_smallestTile, 8.0f); // 12.5 down to a power of two
	// 8 x 512 / 1024 = 4 cells, and the leaf here is half of that.
	EXPECT_EQ(renderer->m_sizes.m_minNodeSize, 4);
	EXPECT_EQ(renderer->m_sizes.m_leafSize, 2);
	// The smallest tile is kept: larger types later do not raise it.
	const VEX::TerrainType* larger[] = {&rock};
	renderer->BuildMaterialParams(larger);
	renderer->DeriveNodeSizes();
	EXPECT_EQ(renderer->m_sizes.m_smallestTile, 8.0f);
	ForcedMinNodeSize.m_value = forced;
	TR_UseDetailedTerrainDecals.m_value = detailed;
}

TEST(TerrainPrograms, FlagSetsPlaceTheirCombinationInTheirByteAndEmitTheTableDefines)
{
	struct Case {
		const TTerrainFlagSet* set;
		uint32_t v;
		uint64_t variant;
		const char* defines;
	} cases[] = {
		{&SplatShaderFlags, 9, 0x900, "|RT_COUNT 0|SAMPLE_SPIRAL|COLORIZATION_BC_ROUGHNESS"},
		{&DecalShaderFlags, 7, 0x7000000, "|RT_COUNT 0|SI|MIRRORED|COLORIZATION_BC_ROUGHNESS"},
		{&TerrainShaderFlags, 1, 0x10000, "|RT_COUNT 0|PASS_DEPTH_ONLY|SHADOW_BIAS Terrain"},
		{&BuildSplatShaderFlags, 2, 0x2, "|RT_COUNT 2"},
		{&CompressionShaderFlags, 6, 0x600000000, "|RT_COUNT 0|BC 4|LOW_QUALITY"},
		{&SplatBlurShaderFlags, 2, 0x20000000000, "|RT_COUNT 0|VERTICAL"},
	};
	for (const Case& c : cases) {
		ProgramKey key;
		// Each flag set has its own byte of flags[0]: build-splat 0, splat 1, terrain 2, decal 3,
		// compression 4 and blur 5. Combination 9 of the splat set becomes 9 << 8 = 0x900. As no
		// two sets overlap, the effects can share one define table.
		TerrainVariant(*c.set, c.v, key.flags);
		EXPECT_EQ(key.flags[0], c.variant) << c.set->m_effect;
		EXPECT_EQ(key.flags[1], 0u);
		// RT_COUNT is written with its value even at 0, while a switch such as SI or VERTICAL
		// appears only when its bit is set.
		key.defines = TerrainDefines();
		char text[kShaderDefinesSize];
		ASSERT_TRUE(FormatShaderDefines(key, text));
		EXPECT_STREQ(text, c.defines) << c.set->m_effect << " " << c.v;
	}
}

TEST(TerrainPrograms, TheProviderAddsOnlyTheMissingNamesOfTheSet)
{
	static constexpr ShaderDefine kOther[] = {{"OTHER", {1, 0}, {1, 0}, nullptr}, {nullptr, {0, 0}, {0, 0}, nullptr}};
	ShaderRegistry registry;
	// Terrain.fx gets its own table before the provider runs, so a provider that replaced existing
	// names would lose kOther. The size of six then means that five names were added.
	registry.Insert(MOR::StrID("Terrain.fx"), kOther);
	TerrainShaderSetProvider(registry);
	EXPECT_EQ(registry.Size(), 6u);
	for (const char* effect : kTerrainShaderSet)
		EXPECT_EQ(registry.Find(MOR::StrID(effect)),
				  std::string(effect) == "Terrain.fx" ? static_cast<const ShaderDefine*>(kOther) : TerrainDefines())
			<< effect;
	EXPECT_EQ(registry.Find(MOR::StrID("TerrainNormalMap.fx")), nullptr);
}

TEST(TerrainPrograms, TheTerrainLayoutsHoldTheirSlotRecords)
{
	const TSlotLists layouts = GatherSlotsLayouts(DeviceKindD3D12);
	// Flattens each record to visibility, kind, register and count, in list order, so a record
	// that moves within the layout fails the comparison as surely as a changed one.
	const auto bytes = [](const TSlotList& list) {
		std::vector<uint8_t> out;
		for (const TSlotRecord& r : list)
			out.insert(out.end(), {r.m_visibility, r.m_kind, r.m_register, r.m_count});
		return out;
	};
	EXPECT_EQ(bytes(layouts[SlotsLayoutTerrainCompute]),
			  (std::vector<uint8_t>{5, 5, 0, 1, 5, 2, 0, 3, 5, 3, 0, 5, 5, 4, 3, 1}));
	EXPECT_EQ(
		bytes(layouts[SlotsLayoutTerrainProcess]),
		(std::vector<uint8_t>{0, 5, 0, 1, 4, 5, 0, 1, 4, 2, 0, 5, 4, 2, 5, 6, 4, 0, 0, 6, 0, 4, 1, 3, 4, 4, 3, 1}));
	// Table 7 holds the queue set-up's five frame textures at t8-t12.
	EXPECT_EQ(bytes(layouts[SlotsLayoutTerrainRender]),
			  (std::vector<uint8_t>{0, 5, 0, 1, 4, 5, 0, 1, 4, 2, 0, 0, 4, 1, 0, 0, 4, 1, 6, 2, 0, 2, 0, 1,
									4, 2, 0, 8, 4, 2, 8, 5, 0, 0, 0, 0, 4, 0, 0, 6, 0, 4, 1, 3, 4, 4, 1, 4}));
}

// A renderer set up on the null device with a shader cache that compiles
// nothing.
class TerrainSetupTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		// The base fixture comes up before MakeDevice is called, and the queue then borrows the
		// graph that this device owns.
		DeviceTest::SetUp();
		ASSERT_NE(MakeDevice(), nullptr);
		m_queue.m_graph = m_device->m_graph.get();
		m_cache = std::make_unique<ShaderCache>([]() -> ShaderProgram* { return nullptr; });
		m_device->SetShaderCache(m_cache.get());
		m_chunkSize = TR_ChunkSize.m_value;
		m_maxChunks = TR_MaxChunks.m_value;
		m_forced = ForcedMinNodeSize.m_value;
	}
	void TearDown() override
	{
		// The renderer goes first because its program tables point at handles from the cache. The
		// device then lets go of the cache before the cache is destroyed, and the base fixture is
		// torn down last.
		m_renderer.reset();
		m_queue.m_items.clear();
		m_device->SetShaderCache(nullptr);
		m_cache.reset();
		TR_ChunkSize.m_value = m_chunkSize;
		TR_MaxChunks.m_value = m_maxChunks;
		ForcedMinNodeSize.m_value = m_forced;
		DeviceTest::TearDown();
	}

	std::unique_ptr<TerrainRenderer> m_renderer = std::make_unique<TerrainRenderer>();
	std::unique_ptr<ShaderCache> m_cache;
	TSubmissionQueue m_queue;
	int64_t m_chunkSize = 0, m_maxChunks = 0, m_forced = 0;
};

TEST_F(TerrainSetupTest, SetupMakesThePoolLayersBakeTargetsMeshesAndProgramTables)
{
	TR_ChunkSize.m_value = 512;
	TR_MaxChunks.m_value = 300; // clamped below the no-chunk index
	ForcedMinNodeSize.m_value = 4;
	m_renderer->m_uniqueMaterials = {"A"};
	m_renderer->Setup(m_queue);
	const TTerrainSizes& sizes = m_renderer->m_sizes;
	// Four mips at 512 give an alignment of 4 << 3 = 32 texels, and the threshold equals 512 x
	// 512. The clamped chunk count is also written back to the setting.
	EXPECT_EQ(sizes.m_mipCount, 4);
	EXPECT_EQ(sizes.m_alignment, 32);
	EXPECT_EQ(sizes.m_threshold, 262144.0f);
	EXPECT_EQ(m_renderer->m_chunks.size(), 255u);
	EXPECT_EQ(TR_MaxChunks.m_value, 255);
	for (const TTerrainTextureRecord& layer : m_renderer->m_chunkLayers) {
		ASSERT_TRUE(layer.m_texture) << layer.m_name;
		EXPECT_EQ(layer.m_texture->m_desc.m_extent[0], 512u);
		EXPECT_EQ(layer.m_texture->m_desc.m_extent[2], 255u);
		EXPECT_EQ(layer.m_texture->m_desc.m_extent[3], 4u);
		EXPECT_EQ(layer.m_texture->m_desc.m_format, layer.m_format);
	}
	for (const TTerrainTextureRecord& temp : m_renderer->m_bakeTemps) {
		ASSERT_TRUE(temp.m_texture) << temp.m_name;
		// The temporaries have one texel for each 4 x 4 block of the chunk, so 512 / 4 = 128.
		EXPECT_EQ(temp.m_texture->m_desc.m_extent[0], 128u);
	}
	ASSERT_TRUE(m_renderer->m_bcEndpointTable);
	EXPECT_EQ(m_renderer->m_bcEndpointTable->m_desc.m_extent[0], 4480u);
	for (int32_t lod = 0; lod < kTerrainGridLods; ++lod) {
		ASSERT_TRUE(m_renderer->m_gridIndexBuffers[lod]);
		const int32_t n = 64 >> lod;
		// Each quad takes six 2-byte indices: LOD 0 needs 66 x 66 x 12 = 52272 bytes.
		EXPECT_EQ(m_renderer->m_gridIndexBuffers[lod]->m_desc.m_extent[0], uint32_t((n + 2) * (n + 2) * 6 * 2));
		EXPECT_EQ(m_renderer->m_gridVertexCounts[lod], (n + 3) * (n + 3));
	}
	const auto built = [](const TTerrainProgramTable& table) {
		std::vector<size_t> entries;
		for (size_t v = 0; v < table.m_entries.size(); ++v)
			if (table.m_entries[v])
				entries.push_back(v);
		return entries;
	};
	// The missing numbers are combinations left null: in the splat table those whose low two bits
	// are 0 or 3, in the compression table those whose low two bits are 0. Entries are program
	// handles, so they exist although nothing compiles.
	EXPECT_EQ(built(m_renderer->m_splatPrograms), (std::vector<size_t>{1, 2, 5, 6, 9, 10, 13, 14}));
	EXPECT_EQ(built(m_renderer->m_compressionPrograms), (std::vector<size_t>{1, 2, 3, 5, 6, 7}));
	EXPECT_EQ(built(m_renderer->m_blurPrograms), (std::vector<size_t>{1, 2}));
	EXPECT_EQ(built(m_renderer->m_terrainPrograms).size(), 8u);
	EXPECT_EQ(built(m_renderer->m_buildSplatPrograms).size(), 4u);
	EXPECT_EQ(m_renderer->m_splatPrograms[9]->key.flags[0], 0x900u);
	EXPECT_NE(m_renderer->m_normalMapProgram, nullptr);
	EXPECT_NE(m_renderer->m_normalMipProgram, nullptr);

	// A second setup finds the same programs and keeps the meshes.
	GFXResource* mesh = m_renderer->m_gridVertexBuffers[0].get();
	ProgramHandle* splat = m_renderer->m_splatPrograms[9];
	m_renderer->Setup(m_queue);
	EXPECT_EQ(m_renderer->m_gridVertexBuffers[0].get(), mesh);
	EXPECT_EQ(m_renderer->m_splatPrograms[9], splat);
}

TEST_F(TerrainSetupTest, APartDrawsTheGridOfItsSizeScaledToItsCells)
{
	// CreatePrograms is all the set-up these parts need, so the test runs without the full Setup.
	m_renderer->CreatePrograms();
	m_renderer->m_metresPerCell = 0.6f;
	TRoot root(m_renderer.get(), nullptr, {0, 0, 256}, 2);
	TChunk chunk;
	chunk.m_root = &root;
	struct Case {
		int32_t s, lod, indices, step;
		float cellsPerStep;
	} cases[] = {{16, 2, 1944, 19, 1.0f}, {256, 0, 26136, 67, 4.0f}, {64, 0, 26136, 67, 1.0f}, {1, 6, 54, 4, 1.0f}};
	// A part of up to 64 cells gets one grid step a cell. Size 16 picks LOD 2, with 18 x 18 x 6 =
	// 1944 indices and rows of 16 + 3 = 19 vertices. Size 256 stays at the 64 steps of LOD 0, so
	// each step covers 4 cells.
	for (const Case& c : cases) {
		TerrainRenderOp op;
		op.SetupPart(&chunk, 32, 64, c.s, 1025, 7);
		EXPECT_EQ(op.m_lod, c.lod) << c.s;
		EXPECT_EQ(op.m_indexCount, c.indices) << c.s;
		EXPECT_EQ(op.m_gridStep, c.step) << c.s;
		EXPECT_FLOAT_EQ(op.m_cellsPerStep, c.cellsPerStep) << c.s;
		// Grid vertex (u, v, z) lands on m (x + I u), m (y + I v), 0.002 z.
		EXPECT_FLOAT_EQ(op.m_transform[0][0] * 2 + op.m_transform[0][3], 0.6f * (32 + c.cellsPerStep * 2));
		EXPECT_FLOAT_EQ(op.m_transform[1][1] * 3 + op.m_transform[1][3], 0.6f * (64 + c.cellsPerStep * 3));
		EXPECT_FLOAT_EQ(op.m_transform[2][2], 0.002f);
		EXPECT_FLOAT_EQ(op.m_invN, 1.0f / 1025);
		EXPECT_EQ(op.m_chunkIndex, 7);
	}
	TerrainRenderOp op;
	op.SetupPart(&chunk, 0, 0, 16, 1025, 0);
	EXPECT_EQ(op.m_programs[0], m_renderer->m_terrainPrograms[0]);
	EXPECT_EQ(op.m_programs[1], m_renderer->m_terrainPrograms[4]);
	EXPECT_EQ(op.m_programs[2], m_renderer->m_terrainPrograms[1]);
	EXPECT_EQ(op.m_programs[3], m_renderer->m_terrainPrograms[2]);
	// The shadow program has the same variant bits as the depth-only program in slot 2, but is a
	// separate handle because its state key holds another depth format.
	ASSERT_NE(op.m_shadowProgram, nullptr);
	EXPECT_NE(op.m_shadowProgram, op.m_programs[2]);
	EXPECT_EQ(op.m_shadowProgram->key.flags[0], 0x10000u);
	EXPECT_EQ(op.m_shadowProgram->stateKey.depthFormat, uint8_t(MOR::fmt_unorm16_c1));
}

} // namespace
