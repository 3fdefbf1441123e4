/*
 * Tests how terrain edits reach the textures, node trees and queued passes of the renderer. A
 * fixture builds a flat terrain on a null device; the edit tests change the terrain's arrays,
 * report a world-space box or fill the pending list themselves, run a processing step and search
 * the submission queue for the passes it made. The queue is emptied after the build and between
 * steps, so that older passes aren't counted. A terrain cell is 600 world units wide, a water or
 * colour cell 1200. The shore field tests need neither device nor queue and call the computation
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/grids/crHierarchicalGrid.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"
#include "tests/BT/device/deviceTestSupport.h"

namespace {

using namespace BT;

// A renderer over a flat terrain of cells x cells on the null device, with
// minimum node size 4.
class TerrainGridsTest : public test::DeviceTest {
protected:
	// The queue takes its graph from the device, so the device has to exist first. The settings
	// are process-wide and are saved before the first one is changed, since TearDown writes back
	// whatever was saved here.
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		ASSERT_NE(MakeDevice(), nullptr);
		m_queue.m_graph = m_device->m_graph.get();
		for (size_t i = 0; i < std::size(m_ints); ++i)
			m_saved[i] = m_ints[i]->m_value;
		TR_ForceReloadNoTextures.m_value = 0;
	}
	void TearDown() override
	{
		// The renderer lets go of its textures and the queue of its passes before the base class
		// tears down the device they were made on.
		m_renderer->Unbind();
		m_renderer->ReleaseGridTextures();
		m_renderer.reset();
		m_queue.m_items.clear();
		for (size_t i = 0; i < std::size(m_ints); ++i)
			m_ints[i]->m_value = m_saved[i];
		DeviceTest::TearDown();
	}

	// The terrain has cells x cells types but one more vertex than cells on each side, hence the
	// two array sizes. The settings are written before Setup and SetTerrain so that the renderer
	// is built with them. Updates that the renderer itself still holds as pending survive the
	// build; the water test relies on that.
	void Build(int32_t cells, int32_t rows = 4)
	{
		TR_TerrainTreeRows.m_value = rows;
		ForcedMinNodeSize.m_value = 4;
		TR_ChunkSize.m_value = 512;
		TR_MaxChunks.m_value = 100;
		m_terrain = std::make_unique<VEX::Terrain>();
		m_terrain->SetSize(cells + 1, cells + 1, 0);
		// The arrays are filled by hand, so a non-zero height or type found later can only come
		// from the test.
		std::fill_n(m_terrain->m_heights, size_t(cells + 1) * size_t(cells + 1), uint16_t(0));
		std::fill_n(m_terrain->m_types, size_t(cells) * size_t(cells), uint8_t(0));
		m_renderer->Setup(m_queue);
		m_renderer->SetTerrain(m_queue, m_terrain.get());
		ASSERT_TRUE(m_renderer->m_initialised);
		// Root tasks are finished before the queue is emptied, so a test starts with no build work
		// still running.
		for (std::unique_ptr<TRoot>& root : m_renderer->m_roots)
			root->WaitTasks();
		m_queue.m_items.clear();
	}
	// The pointers are borrowed from the queue's items: use them before m_items is cleared. Items
	// of other kinds, passes of other types and uploads to other textures are passed over.
	std::vector<D3D12UploadPass*> UploadsTo(const GFXResource* texture)
	{
		std::vector<D3D12UploadPass*> found;
		for (const QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item))
				if (auto* upload = dynamic_cast<D3D12UploadPass*>(pass->get());
					upload && upload->m_destination.get() == texture)
					found.push_back(upload);
		return found;
	}
	// The staged texels of row y of an upload, as uint32 values of bytes each.
	std::vector<uint32_t> StagedRow(D3D12UploadPass* upload, uint32_t y, uint32_t bytes)
	{
		void* mapped = nullptr;
		ID3D12Resource* staging = upload->m_staging->m_deviceData->m_resource;
		EXPECT_EQ(staging->Map(0, nullptr, &mapped), S_OK);
		// A negative offset is taken as the start of the resource.
		const int64_t offset = std::max<int64_t>(m_device->GetSuballocationOffset(upload->m_staging), 0);
		// Direct3D 12 wants rows of texture data in a buffer to start at multiples of 256 bytes,
		// so 33 texels of 2 bytes take 256 bytes, not 66. Both x and y count from the corner of
		// the uploaded region, not of the texture.
		const uint32_t pitch = (upload->m_region.m_width * bytes + 255) & ~255u;
		std::vector<uint32_t> row(upload->m_region.m_width);
		for (uint32_t x = 0; x < row.size(); ++x) {
			// Cleared for each texel because one or two byte formats fill only the low bytes.
			uint32_t v = 0;
			std::memcpy(&v, static_cast<const uint8_t *>(mapped) + offset + size_t(y) * pitch + size_t(x) * bytes,
						bytes);
			row[x] = v;
		}
		staging->Unmap(0, nullptr);
		return row;
	}
	// The cast also accepts classes derived from Pass, so those count too.
	template <class Pass>
	size_t CountPasses() const
	{
		size_t count = 0;
		for (const QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item))
				count += dynamic_cast<Pass*>(pass->get()) != nullptr;
		return count;
	}
	// Copies into any mip of the texture count; the mip itself isn't looked at.
	size_t CopiesInto(const GFXResource* texture) const
	{
		size_t count = 0;
		for (const QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item))
				if (auto* copy = dynamic_cast<D3D12MemCopyPass*>(pass->get()))
					count += copy->m_destination.m_resource.get() == texture;
		return count;
	}
	// The box is in world units and goes straight to the renderer's change handler. It carries no
	// data: a test writes the terrain's arrays itself, before the processing step reads them.
	void Edit(int32_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1)
	{
		const int32_t box[4] = {x0, y0, x1, y1};
		m_renderer->OnTerrainChange(m_terrain.get(), kind, box);
	}
	// Corners are cells and both are included, so {8, 8, 13, 13} is 6 x 6 cells.
	std::vector<std::array<int32_t, 4>> TypeAreas()
	{
		std::vector<std::array<int32_t, 4>> areas;
		for (const TCellRect& r : m_renderer->m_typeAreas)
			areas.push_back({r.x0, r.y0, r.x1, r.y1});
		return areas;
	}

	// A test that changes another setting must have it added here, or the value leaks into later
	// tests. The length has to match m_saved, as both are walked with one index.
	VEX::LuaInt* const m_ints[7] = {&TR_TerrainTreeRows, &ForcedMinNodeSize, &TR_ChunkSize,		  &TR_MaxChunks,
									 &TR_MaxInvAreaPerFrame, &TR_ForceReloadNoTextures, &TR_UseDetailedTerrainDecals};
	int64_t m_saved[7] = {};
	TSubmissionQueue m_queue;
	std::unique_ptr<VEX::Terrain> m_terrain;
	std::unique_ptr<TerrainRenderer> m_renderer = std::make_unique<TerrainRenderer>();
};

TEST_F(TerrainGridsTest, SetTerrainMakesTheGridTexturesAndThePresenceTable)
{
	Build(128);
	struct Case {
		const MOR::RCPtr<GFXResource>& texture;
		uint32_t width, height, mips;
		EDataFormat format;
	} cases[] = {
		{m_renderer->m_heightTexture, 129, 129, 1, MOR::fmt_uint16_c1},
		{m_renderer->m_typeTexture, 128, 128, 1, MOR::fmt_uint8_c1},
		{m_renderer->m_colorTexture, 64, 64, 0, MOR::fmt_unorm8_c4},
		{m_renderer->m_waterTexture, 65, 65, 1, MOR::fmt_uint16_c1},
		{m_renderer->m_shoreTexture, 64, 64, 1, MOR::fmt_unorm16_c1},
		{m_renderer->m_normalMap, 129, 129, 5, MOR::fmt_unorm8_c2},
		{m_renderer->m_chunkIndexTexture, 64, 64, 1, MOR::fmt_uint8_c1}, // T / leaf size 2
	};
	for (const Case& c : cases) {
		ASSERT_TRUE(c.texture);
		EXPECT_EQ(c.texture->m_desc.m_extent[0], c.width);
		EXPECT_EQ(c.texture->m_desc.m_extent[1], c.height);
		EXPECT_EQ(c.texture->m_desc.m_format, c.format);
	}
	// The two temporaries have the sizes of mips 1 and 3 of the 129 texel normal map: 129 >> 1 is
	// 64 and 129 >> 3 is 16.
	EXPECT_EQ(m_renderer->m_normalTemps[0]->m_desc.m_extent[0], 64u);
	EXPECT_EQ(m_renderer->m_normalTemps[1]->m_desc.m_extent[0], 16u);
	// A presence tile covers 16 x 16 cells, so 128 cells make 8 tiles a side and 64 in all. The
	// flat terrain has type 0 everywhere, which is why the last tile has 0 and not 1.
	EXPECT_EQ(m_renderer->m_typeTilesX, 8);
	ASSERT_EQ(m_renderer->m_typePresence.size(), 64u);
	EXPECT_TRUE(m_renderer->TypeTile(7, 7).Has(0));
	EXPECT_FALSE(m_renderer->TypeTile(7, 7).Has(1));
}

TEST_F(TerrainGridsTest, SmallTypeEditsMergeAndEditsInsideAnAreaAddNothing)
{
	Build(256);
	// Margin 2 (no blur): a two-cell edit becomes 6 x 6 cells.
	Edit(VEX::tcType, 6000, 6000, 7200, 7200); // cells 10 .. 11
	EXPECT_EQ(TypeAreas(), (std::vector<std::array<int32_t, 4>>{{8, 8, 13, 13}}));
	Edit(VEX::tcType, 8400, 6000, 9600, 7200); // cells 14 .. 15: union 60 <= 36 + 36
	EXPECT_EQ(TypeAreas(), (std::vector<std::array<int32_t, 4>>{{8, 8, 17, 13}}));
	Edit(VEX::tcType, 6600, 6000, 7200, 6600); // inside
	EXPECT_EQ(TypeAreas().size(), 1u);
	// Cells 100 .. 101 widen to 98 .. 103. A union with the first area would be 96 x 96 = 9216
	// cells against 60 + 36 for the two apart, so they stay separate.
	Edit(VEX::tcType, 60000, 60000, 61200, 61200); // far away: union too large
	EXPECT_EQ(TypeAreas().size(), 2u);
	Edit(VEX::tcType, 0, 0, 256 * 600, 256 * 600); // the whole grid replaces them
	EXPECT_EQ(TypeAreas(), (std::vector<std::array<int32_t, 4>>{{0, 0, 255, 255}}));
	EXPECT_EQ(m_renderer->m_typeProgress, 0u);
	// Clamped at the map's edge; a box past it is dropped.
	m_renderer->m_typeAreas.clear();
	// Cell 0 widens to -2 .. 2 and is cut to 0 .. 2.
	Edit(VEX::tcType, 0, 0, 600, 600);
	EXPECT_EQ(TypeAreas(), (std::vector<std::array<int32_t, 4>>{{0, 0, 2, 2}}));
	// Cell 300 less the margin is 298, still past the last cell 255, so nothing is left to add.
	Edit(VEX::tcType, 300 * 600, 0, 301 * 600, 600);
	EXPECT_EQ(TypeAreas().size(), 1u);
}

TEST_F(TerrainGridsTest, OneUpdateTakesTypeAreasUntilTheirSumReachesTheLimit)
{
	Build(256);
	TR_MaxInvAreaPerFrame.m_value = 100;
	// Pushed directly, which skips the margin and the merging, so the sizes are exactly those
	// written.
	for (int32_t i = 0; i < 4; ++i)
		m_renderer->m_typeAreas.push_back({40 * i, 0, 40 * i + 5, 5}); // 36 cells each
	m_renderer->ProcessTypeChanges(m_queue);
	EXPECT_EQ(m_renderer->m_typeProgress, 3u); // 36 + 36 < 100, then 108
	EXPECT_EQ(UploadsTo(m_renderer->m_typeTexture.get()).size(), 3u);
	m_queue.m_items.clear();
	m_renderer->ProcessTypeChanges(m_queue);
	// Once the last area is taken the list is emptied and the progress, the index of the next area
	// to take, returns to 0.
	EXPECT_TRUE(m_renderer->m_typeAreas.empty());
	EXPECT_EQ(m_renderer->m_typeProgress, 0u);
	ASSERT_EQ(UploadsTo(m_renderer->m_typeTexture.get()).size(), 1u);

	// One area larger than the limit is still taken.
	TR_MaxInvAreaPerFrame.m_value = 10;
	// The sum is compared after an area is taken. If it were compared before, these 10000 cells
	// would never fit a limit of 10 and would wait for ever.
	m_renderer->m_typeAreas.push_back({0, 0, 99, 99});
	m_queue.m_items.clear();
	m_renderer->ProcessTypeChanges(m_queue);
	EXPECT_TRUE(m_renderer->m_typeAreas.empty());
	const std::vector<D3D12UploadPass*> uploads = UploadsTo(m_renderer->m_typeTexture.get());
	ASSERT_EQ(uploads.size(), 1u);
	EXPECT_EQ(uploads[0]->m_region.m_width, 100u);
	EXPECT_EQ(uploads[0]->m_region.m_height, 100u);
}

TEST_F(TerrainGridsTest, AnAreaEndingOnATileBoundaryRefreshesThatTile)
{
	Build(64);
	// Cell (16, 16) is the first cell of tile (1, 1), as 16 / 16 = 1. The area's end is included,
	// so a refresh that treated it as exclusive would miss this tile.
	m_terrain->m_types[16 * 64 + 16] = 200;
	m_terrain->m_types[0] = 65;
	m_renderer->m_typeAreas.push_back({0, 0, 16, 16});
	m_renderer->ProcessTypeChanges(m_queue);
	EXPECT_TRUE(m_renderer->TypeTile(1, 1).Has(200));
	EXPECT_TRUE(m_renderer->TypeTile(0, 0).Has(65));
	// The set holds every type in the tile, so the new 65 doesn't push out the 0 of the other
	// cells.
	EXPECT_TRUE(m_renderer->TypeTile(0, 0).Has(0));
	EXPECT_FALSE(m_renderer->TypeTile(2, 2).Has(200));
	// The rebuild replaces a tile's set: a type painted over disappears.
	m_terrain->m_types[16 * 64 + 16] = 0;
	// The rectangle names a single cell, yet its whole tile is scanned again; that is how a type
	// can be seen to be gone.
	m_renderer->RefreshTypeTiles(16, 16, 16, 16);
	EXPECT_FALSE(m_renderer->TypeTile(1, 1).Has(200));
}

TEST_F(TerrainGridsTest, AOneCellHeightEditUploadsItsVerticesWidenedAndRerunsOnlyOverlappingNodes)
{
	Build(256); // 4 x 4 roots of 64 cells
	const int32_t cx = 100, cy = 40; // in root 1 (64 .. 127, 0 .. 63)
	// Rows of heights are 257 long, one more than the cells.
	m_terrain->m_heights[size_t(cy) * 257 + cx] = 500;
	Edit(VEX::tcHeight, cx * 600, cy * 600, cx * 600 + 600, cy * 600 + 600);
	m_renderer->ProcessHeightChanges(m_queue);
	const std::vector<D3D12UploadPass*> uploads = UploadsTo(m_renderer->m_heightTexture.get());
	ASSERT_EQ(uploads.size(), 1u);
	// Vertices cx, cx + 1 and two more on each side for the 1200 units.
	EXPECT_EQ(uploads[0]->m_region.m_x, uint32_t(cx - 2));
	EXPECT_EQ(uploads[0]->m_region.m_y, uint32_t(cy - 2));
	EXPECT_EQ(uploads[0]->m_region.m_width, 6u);
	EXPECT_EQ(uploads[0]->m_region.m_height, 6u);
	// The region starts at (cx - 2, cy - 2), so texel (2, 2) is the edited vertex.
	EXPECT_EQ(StagedRow(uploads[0], 2, 2)[2], 500u);

	// The node heights are recomputed in tasks and may be read only when these are done.
	for (std::unique_ptr<TRoot>& root : m_renderer->m_roots)
		root->WaitTasks();
	const auto& roots = m_renderer->m_roots;
	// Roots are numbered by rows of four: root 0 ends at column 63, short of the edit's 98, and
	// root 5 begins at row 64, past its 43. Node 0 covers a whole root and nodes 1 to 4 its
	// quadrants.
	EXPECT_EQ(roots[1]->m_nodes[0].m_maxHeight, 500);
	EXPECT_EQ(roots[0]->m_nodes[0].m_maxHeight, 0);
	EXPECT_EQ(roots[5]->m_nodes[0].m_maxHeight, 0);
	// Of root 1's quadrants only the last (96 .. 127, 32 .. 63) meets the
	// widened edit (cells 98 .. 103, 38 .. 43).
	EXPECT_EQ(roots[1]->m_nodes[4].m_maxHeight, 500);
	for (uint32_t node : {1u, 2u, 3u})
		EXPECT_EQ(roots[1]->m_nodes[node].m_maxHeight, 0) << node;

	// The normal map follows: one pass for the area, four mip steps and two
	// copies.
	EXPECT_EQ(CountPasses<D3D12GraphicsPass>(), 5u);
	EXPECT_EQ(CopiesInto(m_renderer->m_normalMap.get()), 2u);

	// Nothing pending: nothing happens.
	m_queue.m_items.clear();
	// The first call used up the pending edit, so this one must not even queue a normal map pass.
	m_renderer->ProcessHeightChanges(m_queue);
	EXPECT_TRUE(m_queue.m_items.empty());
}

TEST_F(TerrainGridsTest, ColourisationOutsideItsGridUploadsTheDefaultAndNoGridAFixedGrey)
{
	Build(64); // 32 colour cells
	m_renderer->ProcessColorizationChanges(m_queue);
	EXPECT_TRUE(m_queue.m_items.empty());

	// Without a grid there is nothing to sample, and the upload must hold the fixed value instead.
	m_terrain->m_colorization.reset();
	Edit(VEX::tcColorization, 0, 0, 600, 600);
	m_renderer->ProcessColorizationChanges(m_queue);
	std::vector<D3D12UploadPass*> uploads = UploadsTo(m_renderer->m_colorTexture.get());
	ASSERT_EQ(uploads.size(), 1u);
	EXPECT_EQ(uploads[0]->m_region.m_width, 2u); // 0 .. 1799 after the widening
	EXPECT_EQ(StagedRow(uploads[0], 0, 4)[0], 0x7FC8C8C8u);
	// The edit also asks for the types around it.
	EXPECT_EQ(TypeAreas().size(), 1u);

	// This grid has 16 cells a side under a texture of 32, so half of each row lies outside it.
	// Different values for the contents and the default show which one a texel came from.
	m_terrain->m_colorization = std::make_unique<MOR::HierarchicalGrid<16, 32>>();
	m_terrain->m_colorization->Init(16, 16, 0x11223344);
	m_terrain->m_colorization->m_default = 0x55667788;
	m_queue.m_items.clear();
	// The box starts at cell 15 and is widened by 1200 units, one colour cell, so the upload
	// begins at 14 and crosses the grid's edge at 16.
	Edit(VEX::tcColorization, 15 * 1200, 0, 17 * 1200, 1200);
	m_renderer->ProcessColorizationChanges(m_queue);
	uploads = UploadsTo(m_renderer->m_colorTexture.get());
	ASSERT_EQ(uploads.size(), 1u);
	ASSERT_EQ(uploads[0]->m_region.m_x, 14u);
	const std::vector<uint32_t> row = StagedRow(uploads[0], 0, 4);
	EXPECT_EQ(row[0], 0x11223344u); // cells 14, 15 inside
	EXPECT_EQ(row[1], 0x11223344u);
	EXPECT_EQ(row[2], 0x55667788u);
}

TEST_F(TerrainGridsTest, WaterChangesUploadTheWholeGridAndShoreFieldUnlessHeldBack)
{
	Build(64); // the build queued a whole-map water update
	m_terrain->m_water->Init(m_terrain->m_waterWidth, m_terrain->m_waterHeight, 0);
	// The low two bits of a water value are flags: 4003 is 4000 with both set.
	m_terrain->m_water->SetValue(10, 10, 4003);
	// While invalidation is suspended the update is held back but not lost: the call after the
	// matching resume uploads it with no new edit.
	m_terrain->SuspendInvalidation(1);
	m_renderer->ProcessWaterChanges(m_queue);
	EXPECT_TRUE(m_queue.m_items.empty());
	m_terrain->ResumeInvalidation(1);
	m_renderer->ProcessWaterChanges(m_queue);
	const std::vector<D3D12UploadPass*> water = UploadsTo(m_renderer->m_waterTexture.get());
	ASSERT_EQ(water.size(), 1u);
	EXPECT_EQ(water[0]->m_region.m_width, 33u);
	EXPECT_EQ(water[0]->m_region.m_height, 33u);
	EXPECT_EQ(StagedRow(water[0], 10, 2)[10], 4000u); // the flag bits cleared
	const std::vector<D3D12UploadPass*> shore = UploadsTo(m_renderer->m_shoreTexture.get());
	ASSERT_EQ(shore.size(), 1u);
	EXPECT_EQ(shore[0]->m_region.m_width, 32u);
	// 32 samples over 38400 units: 1200 each, so sample (10, 10) is that
	// water cell.
	EXPECT_GT(StagedRow(shore[0], 10, 2)[10], 256u);
	// Sample (16, 16) is dry, and 256 is the shore line between the two.
	EXPECT_LT(StagedRow(shore[0], 16, 2)[16], 256u);

	m_queue.m_items.clear();
	m_renderer->ProcessWaterChanges(m_queue);
	EXPECT_TRUE(m_queue.m_items.empty());
}

TEST(TerrainNormalMapRect, WorldRectanglesBecomeFifteenCellBlocks)
{
	// World corners are included, the resulting cell ends are not. A block is 15 cells or 9000
	// units, so 8999 stays in the first block and ends at 15, while 9000 opens the second and ends
	// at 30. In the last case 614399 falls in block 68, whose end 69 * 15 = 1035 is cut to 1025.
	struct Case {
		int32_t world[4];
		int32_t n;
		int32_t cells[4];
	} cases[] = {
		{{0, 0, 8999, 8999}, 1025, {0, 0, 15, 15}},
		{{0, 0, 9000, 8999}, 1025, {0, 0, 30, 15}},
		{{9000, 18000, 9600, 18000}, 1025, {15, 30, 30, 45}},
		{{0, 0, 614399, 614399}, 1025, {0, 0, 1025, 1025}}, // clamped to N
	};
	for (const Case& c : cases) {
		int32_t cells[4];
		ASSERT_TRUE(NormalMapCellRect(c.world, c.n, cells));
		EXPECT_EQ((std::array<int32_t, 4>{cells[0], cells[1], cells[2], cells[3]}),
				  (std::array<int32_t, 4>{c.cells[0], c.cells[1], c.cells[2], c.cells[3]}));
	}
	int32_t cells[4];
	// The right edge lies left of the left one: an empty rectangle gives false, and cells isn't to
	// be used.
	EXPECT_FALSE(NormalMapCellRect({10, 0, 9, 100}, 1025, cells));
}

TEST_F(TerrainGridsTest, TheMipWalkNeverReadsWhatItWrites)
{
	Build(128);
	const int32_t cells[4] = {0, 0, 30, 30};
	m_renderer->UpdateNormalMapMips(m_queue, cells);
	GFXResource* normal = m_renderer->m_normalMap.get();
	GFXResource* temps[2] = {m_renderer->m_normalTemps[0].get(), m_renderer->m_normalTemps[1].get()};
	std::vector<std::pair<const GFXResource*, const GFXResource*>> steps; // target, source
	std::vector<std::array<uint32_t, 4>> copies; // destination mip, x, width, source is temp 0
	for (const QueueItem& item : m_queue.m_items) {
		const auto* made = std::get_if<MOR::RCPtr<TRenderPass>>(&item);
		if (!made)
			continue;
		if (auto* copy = dynamic_cast<D3D12MemCopyPass*>(made->get())) {
			if (copy->m_destination.m_resource.get() != normal)
				continue; // the constants' uploads
			copies.push_back({copy->m_destination.m_mip, copy->m_destination.m_x, copy->m_width,
							  copy->m_source.m_resource.get() == temps[0] ? 1u : 0u});
		} else if (auto* graphics = dynamic_cast<D3D12GraphicsPass*>(made->get())) {
			const GFXResource *target = nullptr, *source = nullptr;
			// A pass that reads a texture while drawing to it is ruled out by going back and forth
			// between the normal map and a temporary. Each pass here is reduced to its one target
			// and one source.
			graphics->ForEachResourceUsage([&](GFXResource* resource, ResourcePassUsage usage) {
				if (usage & kUsageRenderTarget)
					target = resource;
				else if (usage & kUsageShaderResource)
					source = resource;
			});
			EXPECT_NE(target, source);
			steps.push_back({target, source});
		}
	}
	using Step = std::pair<const GFXResource*, const GFXResource*>;
	// Mip 1 is drawn to the first temporary and copied back, mip 2 is drawn from that temporary,
	// mip 3 goes to the second one and is copied back, and mip 4 is drawn from it. Only the odd
	// mips need a copy.
	EXPECT_EQ(steps,
			  (std::vector<Step>{{temps[0], normal}, {normal, temps[0]}, {temps[1], normal}, {normal, temps[1]}}));
	// The widths are the 30 cells scaled to the mip: 30 >> 1 = 15 and 30 >> 3 = 3.
	EXPECT_EQ(copies, (std::vector<std::array<uint32_t, 4>>{{1, 0, 15, 1}, {3, 0, 3, 0}}));
}

// Shore fields over a terrain of 64 x 64 cells at height 0 whose water grid
// (1200-unit cells) is set per test; one field cell per water cell.
class TerrainShoreFieldTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		m_terrain.SetSize(65, 65, 0);
		std::fill_n(m_terrain.m_heights, 65 * 65, uint16_t(0));
		m_terrain.m_water->Init(m_terrain.m_waterWidth, m_terrain.m_waterHeight, 0);
	}
	// The output starts as 0xFFFF so that a sample left unwritten stands out. The row pitch is in
	// bytes, not in samples.
	std::vector<uint16_t> Field(int32_t size)
	{
		std::vector<uint16_t> out(size_t(size) * size_t(size), 0xFFFF);
		TShoreFieldDesc desc;
		desc.m_cellX = desc.m_cellY = desc.m_cellSize = 1200;
		desc.m_width = desc.m_height = size;
		desc.m_data = out.data();
		desc.m_rowPitch = size_t(size) * sizeof(uint16_t);
		TerrainRenderer::ComputeShoreField(size, size, m_terrain, desc);
		return out;
	}

	VEX::Terrain m_terrain;
};

TEST_F(TerrainShoreFieldTest, DistancesAreSignedAroundTheShoreAndTheBorderIsWet)
{
	m_terrain.m_water->SetValue(10, 10, 4); // the smallest wet value
	m_terrain.m_water->SetValue(20, 20, 3); // flags only: dry
	const int32_t size = 32;
	const std::vector<uint16_t> field = Field(size);
	// In the field 256 is the shore, higher is wet and lower is dry. The step of 16 * 0.414 * 1.2
	// is about 7.95, and the cast drops the fraction, so the dry neighbour reads 248 and the wet
	// cell 263.
	const auto at = [&](int32_t x, int32_t y) { return int32_t(field[size_t(y) * size + size_t(x)]); };
	// A dry interior cell next to a wet one: 256 + 16 (1 - sqrt 2) 1.2.
	EXPECT_EQ(at(11, 10), int32_t(256 + 16 * (1 - std::sqrt(2.0f)) * 1.2f));
	EXPECT_EQ(at(10, 10), int32_t(256 + 16 * (std::sqrt(2.0f) - 1) * 1.2f));
	EXPECT_LT(at(20, 20), 256);
	// The three outer columns and rows at the low end, two at the high end.
	for (int32_t i : {0, 1, 2, size - 2, size - 1}) {
		EXPECT_GT(at(i, 16), 256) << i;
		EXPECT_GT(at(16, i), 256) << i;
	}
	// Columns 3 and 29 are the first ones inside the border and are dry like the water grid, which
	// pins the border's width at both ends.
	EXPECT_LT(at(3, 16), 256);
	EXPECT_LT(at(size - 3, 16), 256);
	// Further inland reads lower, clamped at 0 never below.
	EXPECT_LT(at(16, 16), at(12, 12));
}

TEST_F(TerrainShoreFieldTest, AllWaterClampsTheDistanceToDryAtTheDiagonal)
{
	m_terrain.m_water->Fill(400);
	const std::vector<uint16_t> field = Field(32);
	// With no dry cell there is no distance to measure, and the grid's diagonal stands in:
	// sqrt(2048) is about 45.25, so every sample is 44.25 * 1.2 * 16 + 256, cut to 1105. The 65535
	// limit isn't reached at this size.
	const float d = std::sqrt(32.0f * 32 + 32 * 32);
	const uint16_t expected = uint16_t(std::min((d - 1) * 1.2f * 16 + 256, 65535.0f));
	for (uint16_t v : field)
		ASSERT_EQ(v, expected);
}

} // namespace
