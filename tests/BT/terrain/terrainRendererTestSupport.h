// A terrain renderer over a flat terrain with one root on the null device,
// for the tests of what the renderer records.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "BT/device/reSubmissionQueue.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"
#include "tests/BT/device/deviceTestSupport.h"

namespace test {

// Gives every test a null device, a flat terrain and a renderer bound to it, and puts the four
// global settings it changes back afterwards. SetUp lends the queue the device's graph before the
// renderer records into it, and fixes the settings before the renderer reads them. Tests then
// start from Root and RootChunk, and use GiveChild to refine the root by hand.
class TerrainRendererFixture : public DeviceTest {
protected:
	// cells: the terrain's side; chunkSize: bt.TR_ChunkSize.
	explicit TerrainRendererFixture(int32_t cells = 256, int32_t chunkSize = 64) : m_cells(cells), m_chunkSize(chunkSize)
	{
	}
	void SetUp() override
	{
		DeviceTest::SetUp();
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		ASSERT_NE(MakeDevice(), nullptr);
		m_queue.m_graph = m_device->m_graph.get();
		for (size_t i = 0; i < std::size(m_ints); ++i)
			m_saved[i] = m_ints[i]->m_value;
		BT::TR_TerrainTreeRows.m_value = 1;
		BT::ForcedMinNodeSize.m_value = 64;
		BT::TR_ChunkSize.m_value = m_chunkSize;
		BT::TR_MaxChunks.m_value = 8;
		m_terrain = std::make_unique<VEX::Terrain>();
		// Heights lie on cell corners, so 256 cells need 257 by 257 samples.
		m_terrain->SetSize(m_cells + 1, m_cells + 1, 0);
		std::fill(m_terrain->m_heights, m_terrain->m_heights + size_t(m_cells + 1) * size_t(m_cells + 1), uint16_t(0));
		m_renderer.Setup(m_queue);
		m_renderer.SetTerrain(m_queue, m_terrain.get());
		ASSERT_TRUE(m_renderer.m_initialised);
	}
	void TearDown() override
	{
		// The renderer lets go of the terrain and its resources while the device still exists, so
		// the base class tears down last.
		m_renderer.Unbind();
		m_renderer.ReleaseResources(true);
		m_renderer.ReleaseGridTextures();
		m_queue.m_items.clear();
		for (size_t i = 0; i < std::size(m_ints); ++i)
			m_ints[i]->m_value = m_saved[i];
		DeviceTest::TearDown();
	}
	BT::TRoot& Root() { return *m_renderer.m_roots[0]; }
	BT::TChunk& RootChunk() { return m_renderer.m_chunks[Root().m_chunk]; }
	// Gives a free pool chunk to child i of the root.
	BT::TChunk& GiveChild(int32_t i)
	{
		// A chunk without a root counts as free.
		for (BT::TChunk& chunk : m_renderer.m_chunks)
			if (!chunk.m_root) {
				chunk.Assign(m_queue, &Root(), uint32_t(i), BT::ChildArea(Root().m_area, i));
				return chunk;
			}
		// ADD_FAILURE does not end the function, and a reference must still be returned, so the
		// first chunk stands in.
		ADD_FAILURE() << "no free chunk";
		return m_renderer.m_chunks[0];
	}

	int32_t m_cells, m_chunkSize;
	BT::TSubmissionQueue m_queue;
	BT::TerrainRenderer m_renderer;
	std::unique_ptr<VEX::Terrain> m_terrain;
	VEX::LuaInt* const m_ints[4] = {&BT::TR_TerrainTreeRows, &BT::ForcedMinNodeSize, &BT::TR_ChunkSize,
									&BT::TR_MaxChunks};
	int64_t m_saved[4] = {};
};

} // namespace test
