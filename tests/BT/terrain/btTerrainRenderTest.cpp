#include "BT/terrain/btTerrainRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <vector>

#include "BT/cameras/btFrustum.h"
#include "BT/device/reSubmissionQueue.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/world/geTerrain.h"
#include "BT/frame/btFrameFeatures.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/testSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using namespace BT;

// The settings the tests change, put back afterwards.
class SavedTerrainSettings {
public:
	SavedTerrainSettings()
	{
		for (VEX::LuaInt* var : kInts)
			m_ints.push_back(var->m_value);
		m_budget = TR_MaxChunksPerFrame.m_value;
		m_base = TR_ChunkBasePerUpdate.m_value;
	}
	~SavedTerrainSettings()
	{
		for (size_t i = 0; i < std::size(kInts); ++i)
			kInts[i]->m_value = m_ints[i];
		TR_MaxChunksPerFrame.m_value = m_budget;
		TR_ChunkBasePerUpdate.m_value = m_base;
	}

private:
	static inline VEX::LuaInt* const kInts[] = {&TR_TerrainTreeRows, &ForcedMinNodeSize, &TR_ChunkSize, &TR_MaxChunks,
												&TR_ChunkCameraOffset, &TR_UseDetailedTerrainDecals,
												&TerrainDebugInvalidateChunkLevel, &TR_ForceReloadNoTextures,
												&TR_DetailedDecalSearchRadius, &TR_ChunkPriorityModifier};
	std::vector<int64_t> m_ints;
	float m_budget, m_base;
};

// An orthographic view looking straight down at the map's corner: metres
// across the 1000-pixel square viewport.
TTerrainView TerrainTopDownView(float metres)
{
	TTerrainView view;
	view.m_viewProjection = MOR::Matrix4::Identity();
	view.m_viewProjection.m[0][0] = 2.0f / metres;
	view.m_viewProjection.m[0][3] = -1.0f;
	view.m_viewProjection.m[1][1] = -2.0f / metres;
	view.m_viewProjection.m[1][3] = 1.0f;
	view.m_viewProjection.m[2][2] = 0;
	view.m_viewport[2] = view.m_viewport[3] = 1000;
	view.m_forward[0] = view.m_forward[1] = 0;
	view.m_forward[2] = -1;
	return view;
}

// A renderer over a flat terrain of cells x cells on the null device.
class TerrainRendererTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		// Hole and water cells live in the object pool's blocks.
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		ASSERT_NE(MakeDevice(), nullptr);
		m_queue.m_graph = m_device->m_graph.get();
		TR_ForceReloadNoTextures.m_value = 0;
		TR_ChunkCameraOffset.m_value = 0;
		TR_MaxChunksPerFrame.m_value = 1.0f;
		TR_ChunkBasePerUpdate.m_value = 0.5f;
		// Nothing outside is drawn: the frustum of m_culled has a plane no
		// point satisfies.
		m_never.m_planeCount = 1;
		m_never.m_planes[0][3] = -1;
	}
	void TearDown() override
	{
		m_renderer.Unbind();
		// The setup's resources go before the device.
		m_renderer.ReleaseResources(true);
		m_renderer.ReleaseGridTextures();
		m_queue.m_items.clear();
		DeviceTest::TearDown();
	}

	void Build(int32_t cells, int32_t rows, int32_t minNodeSize, int32_t chunkSize, int32_t poolSize)
	{
		TR_TerrainTreeRows.m_value = rows;
		ForcedMinNodeSize.m_value = minNodeSize;
		TR_ChunkSize.m_value = chunkSize;
		TR_MaxChunks.m_value = poolSize;
		m_terrain = std::make_unique<VEX::Terrain>();
		m_terrain->SetSize(cells + 1, cells + 1, 0);
		std::fill(m_terrain->m_heights, m_terrain->m_heights + size_t(cells + 1) * size_t(cells + 1), uint16_t(0));
		m_renderer.Setup(m_queue);
		m_renderer.SetTerrain(m_queue, m_terrain.get());
		ASSERT_TRUE(m_renderer.m_initialised);
	}
	void Update(const TTerrainView& view)
	{
		m_queue.m_items.clear();
		m_renderer.Update(m_queue, view);
	}
	// The view sees nothing: every node measures 0.
	static TTerrainView Hidden() { return {}; }
	TTerrainView Culled(float metres)
	{
		TTerrainView view = TerrainTopDownView(metres);
		view.m_frustum = &m_never;
		return view;
	}
	TRoot& Root(size_t i = 0) { return *m_renderer.m_roots[i]; }
	TChunkRequest& Request(uint32_t node, float priority)
	{
		const TNodeArea area = Root().m_area;
		TChunkRequest& request = m_renderer.FindOrAddRequest(&Root(), node, AreaOf(node));
		request.m_flags |= kRequestDisplay;
		request.m_priority = priority;
		request.Grow(float(area.x), float(area.y), float(area.x + 1), float(area.y + 1));
		return request;
	}
	// The area of a node of root 0, from its path.
	TNodeArea AreaOf(uint32_t node)
	{
		std::vector<int32_t> path;
		for (; node; node = (node - 1) / 4)
			path.push_back(int32_t((node - 1) % 4) + 1);
		TNodeArea area = Root().m_area;
		for (auto it = path.rbegin(); it != path.rend(); ++it)
			area = ChildArea(area, *it);
		return area;
	}
	std::set<uint8_t> SplatChunks() const
	{
		std::set<uint8_t> chunks;
		for (const TSplatTask* task : m_renderer.m_splats)
			chunks.insert(task->m_chunk->m_index);
		return chunks;
	}

	SavedTerrainSettings m_saved;
	TSubmissionQueue m_queue;
	TFrustum m_never;
	std::unique_ptr<VEX::Terrain> m_terrain;
	TerrainRenderer m_renderer;
};

TEST_F(TerrainRendererTest, RootsCoverTheMapAndTheFirstUpdateBakesEveryRootPastTheBudget)
{
	Build(1024, 4, 4, 512, 100);
	EXPECT_EQ(m_renderer.m_sizes.m_leafSize, 2);
	EXPECT_EQ(m_renderer.m_rootSize, 256);
	ASSERT_EQ(m_renderer.m_roots.size(), 16u);
	for (size_t i = 0; i < 16; ++i) {
		EXPECT_EQ(Root(i).m_chunk, i);
		EXPECT_EQ(Root(i).m_area.x, int32_t(i % 4) * 256);
		EXPECT_EQ(Root(i).m_area.y, int32_t(i / 4) * 256);
		EXPECT_EQ(Root(i).m_levels, 8);
		EXPECT_EQ(Root(i).m_nodes.size(), 21845u);
		EXPECT_TRUE(m_renderer.m_chunks[i].m_flags & kChunkPinned);
	}
	Update(Hidden());
	std::set<uint8_t> expected;
	for (uint8_t i = 0; i < 16; ++i)
		expected.insert(i);
	EXPECT_EQ(m_renderer.m_splats.size(), 16u);
	EXPECT_EQ(SplatChunks(), expected);
	Update(Hidden());
	EXPECT_TRUE(m_renderer.m_splats.empty());
}

TEST_F(TerrainRendererTest, AMapNotAMultipleOfTheRootSizeHasNoRootlessStrip)
{
	Build(100, 4, 4, 512, 100); // R = 32: 4 roots per side reach cell 128
	EXPECT_EQ(m_renderer.m_rootSize, 32);
	EXPECT_EQ(m_renderer.m_roots.size(), 16u);
	Update(Hidden());
	// The last root, mostly past the grid, samples the grid's edge.
	EXPECT_EQ(Root(15).m_nodes[0].m_minHeight, 0);
	EXPECT_EQ(Root(15).m_nodes[0].m_maxHeight, 0);
}

TEST_F(TerrainRendererTest, APoolNoLargerThanTheRootCountGrowsPastIt)
{
	Build(64, 4, 4, 512, 3); // 4 x 4 roots of 16 cells
	EXPECT_EQ(m_renderer.m_chunks.size(), 17u);
	EXPECT_EQ(TR_MaxChunks.m_value, 17);
	EXPECT_EQ(TR_ForceReloadNoTextures.m_value, 1);
	TR_MaxChunks.m_value = 1000;
	m_renderer.Setup(m_queue);
	EXPECT_EQ(m_renderer.m_chunks.size(), size_t(kMaxPoolChunks));
	EXPECT_EQ(TR_MaxChunks.m_value, kMaxPoolChunks);
	EXPECT_EQ(TR_ForceReloadNoTextures.m_value, 0);
}

TEST_F(TerrainRendererTest, ChunkSizesOutOfRangeAreHeldToTheSupportedOnes)
{
	Build(64, 4, 4, 512, 3);
	for (const auto& [asked, used] : {std::pair{1 << 20, kMaxChunkSize}, {-5, kMinChunkSize}, {256, 256}}) {
		TR_ChunkSize.m_value = asked;
		m_renderer.Setup(m_queue);
		EXPECT_EQ(m_renderer.m_sizes.m_chunkSize, used) << asked;
	}
}

TEST_F(TerrainRendererTest, NodePriorityIsTheAreaOfTheBoxFacesOnScreen)
{
	TerrainRenderer renderer;
	renderer.m_metresPerCell = 0.6f;
	renderer.m_rootSize = 256;
	const TNode flat{kNoChunk, 0, 0, 0, {}};
	const TNodeArea area{0, 0, 16}; // 9.6 m: 100 pixels
	const TTerrainView view = TerrainTopDownView(96.0f);
	EXPECT_NEAR(renderer.ComputeNodePriority(flat, view, area), 68284.27f, 0.05f);
	// Looking straight down there is no direction to shift the box along.
	TR_ChunkCameraOffset.m_value = 20;
	EXPECT_NEAR(renderer.ComputeNodePriority(flat, view, area), 68284.27f, 0.05f);
	TR_ChunkPriorityModifier.m_value = 2;
	EXPECT_NEAR(renderer.ComputeNodePriority(flat, view, area), 2 * 68284.27f, 0.1f);
	TR_ChunkPriorityModifier.m_value = 1;
}

TEST_F(TerrainRendererTest, TheBudgetAndTheCandidatesLimitAssignment)
{
	Build(64, 1, 16, 64, 10);
	Update(Hidden()); // the root's own bake
	EXPECT_EQ(SplatChunks(), std::set<uint8_t>{0});

	// Three small bakes for a budget of two.
	Request(1, 1e6f);
	Request(2, 2e6f);
	Request(3, 3e6f);
	Update(Culled(38.4f));
	EXPECT_EQ(m_renderer.m_splats.size(), 2u);
	EXPECT_EQ(Root().m_nodes[1].m_chunk, kNoChunk);
	EXPECT_NE(Root().m_nodes[2].m_chunk, kNoChunk);
	EXPECT_NE(Root().m_nodes[3].m_chunk, kNoChunk);
	EXPECT_TRUE(m_renderer.m_requests.Empty());

	// A candidate at least as important as the request stays where it is.
	for (TChunk& chunk : m_renderer.m_chunks)
		if (!(chunk.m_flags & kChunkPinned))
			chunk.m_priority = 5;
	Request(1, 5);
	Update(Culled(38.4f));
	EXPECT_TRUE(m_renderer.m_splats.empty());
	EXPECT_EQ(Root().m_nodes[1].m_chunk, kNoChunk);
	Request(1, 6);
	Update(Culled(38.4f));
	EXPECT_EQ(m_renderer.m_splats.size(), 1u);
	EXPECT_NE(Root().m_nodes[1].m_chunk, kNoChunk);

	// An infinite request passes a spent budget.
	TR_MaxChunksPerFrame.m_value = 0;
	Request(5, std::numeric_limits<float>::infinity());
	Update(Culled(38.4f));
	EXPECT_EQ(m_renderer.m_splats.size(), 1u);
	EXPECT_NE(Root().m_nodes[5].m_chunk, kNoChunk);
}

TEST_F(TerrainRendererTest, AChunkKeepsItsNodeWhileItsRaisedAreaBeatsTheBestRequest)
{
	Build(64, 1, 16, 64, 3); // one root of 1000 pixels, two free chunks
	const TTerrainView view = TerrainTopDownView(38.4f);
	Update(view);
	EXPECT_EQ(m_renderer.m_splats.size(), 3u); // the root and two of its quadrants
	std::vector<uint32_t> holders, others;
	for (uint32_t node = 1; node <= 4; ++node)
		(Root().m_nodes[node].m_chunk != kNoChunk ? holders : others).push_back(node);
	ASSERT_EQ(holders.size(), 2u);

	// Drawn chunks do not decay; the other quadrants' areas are no match
	// for 1.2 times their own.
	m_renderer.SetLastMainSceneStamp(0);
	Update(view);
	EXPECT_TRUE(m_renderer.m_splats.empty());
	for (uint32_t node : holders)
		EXPECT_NE(Root().m_nodes[node].m_chunk, kNoChunk);

	const float area = m_renderer.m_chunks[Root().m_nodes[holders[0]].m_chunk].m_priority / 1.2f;
	Request(others[0], 1.3f * area);
	Update(view);
	EXPECT_EQ(m_renderer.m_splats.size(), 1u);
	EXPECT_NE(Root().m_nodes[others[0]].m_chunk, kNoChunk);
}

TEST_F(TerrainRendererTest, UndrawnChunksDecayAndCulledRootsAskForNothing)
{
	Build(64, 1, 16, 64, 3);
	Update(TerrainTopDownView(38.4f));
	m_renderer.m_chunks[0].m_priority = 10;
	m_renderer.SetLastMainSceneStamp(1);
	Update(Culled(38.4f));
	EXPECT_TRUE(m_renderer.m_splats.empty());
	EXPECT_TRUE(m_renderer.m_requests.Empty());
	EXPECT_NEAR(m_renderer.m_chunks[0].m_priority, 7.0f, 1e-5f);
	Update(Culled(38.4f));
	EXPECT_NEAR(m_renderer.m_chunks[0].m_priority, 4.9f, 1e-5f);
}

TEST_F(TerrainRendererTest, ReloadSwitchesRebuildOnceAndTheDebugLevelAsksForTheCentreNode)
{
	Build(64, 1, 16, 64, 10);
	Update(Hidden());
	TR_ForceReloadNoTextures.Set(1); // as a script's SetEngineVar does
	Update(Hidden());
	EXPECT_EQ(TR_ForceReloadNoTextures.m_value, 0);
	EXPECT_TRUE(m_renderer.m_splats.empty());
	EXPECT_EQ(m_renderer.m_requests.Size(), 1u); // the new root's first bake
	Update(Hidden());
	EXPECT_EQ(SplatChunks(), std::set<uint8_t>{0});

	TR_ChunkSize.Set(128);
	EXPECT_EQ(TR_ForceReloadNoTextures.m_value, 1);
	Update(Hidden());
	EXPECT_EQ(m_renderer.m_sizes.m_chunkSize, 128);
	EXPECT_EQ(TR_ForceReloadNoTextures.m_value, 0);
	Update(Hidden());

	const struct {
		int64_t level;
		int32_t node; // -1: no request
	} cases[] = {{-1, -1}, {1, 4}, {2, 4 * 4 + 1}, {20, -1}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.level);
		TerrainDebugInvalidateChunkLevel.m_value = c.level;
		Update(Hidden());
		if (c.node < 0) {
			EXPECT_TRUE(m_renderer.m_splats.empty());
			continue;
		}
		ASSERT_EQ(m_renderer.m_splats.size(), 1u);
		EXPECT_EQ(m_renderer.m_splats[0]->m_chunk->m_node, uint32_t(c.node));
	}
}

// Through the render engine's hooks, on its main view (a camera not yet
// placed), with the switch set by a script.
class TerrainRendererInTheEngine : public test::FrameDeviceTest {
protected:
	void TearDown() override
	{
		g_FrameFeatures.m_resetTerrainChunks();
		FrameDeviceTest::TearDown();
	}
	size_t FrameUpdate()
	{
		std::vector<TFrameSplatTask> splats;
		g_FrameFeatures.m_updateTerrain(m_queue, splats);
		for (const TFrameSplatTask& splat : splats) {
			EXPECT_NE(splat.m_queue, nullptr);
			delete splat.m_queue; // the frame hands them over; nothing recorded into them here
		}
		g_FrameFeatures.m_resetSplatTasks(splats);
		return splats.size();
	}

	SavedTerrainSettings m_saved;
};

TEST_F(TerrainRendererInTheEngine, AScriptsRebuildSwitchRebuildsOnceAndReadsZeroAfter)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	TR_TerrainTreeRows.m_value = 1;
	ForcedMinNodeSize.m_value = 16;
	TR_ChunkSize.m_value = 64;
	VEX::Terrain terrain;
	terrain.SetSize(65, 65, 0);
	g_FrameFeatures.m_setupTerrainRenderer(&terrain, m_queue);
	ASSERT_TRUE(g_TerrainRenderer.m_initialised);
	EXPECT_EQ(FrameUpdate(), 1u); // the root's first bake

	lua_State* L = test::MainLuaState();
	VEX::RegisterEngineVarFunctions(L);
	EXPECT_EQ(test::RunIn(L, "check(SetEngineVar('bt.', 'TR_ForceReloadNoTextures', 1))"), "");
	EXPECT_EQ(FrameUpdate(), 0u); // rebuilt
	EXPECT_EQ(test::RunIn(L, "check(GetEngineVar('bt.', 'TR_ForceReloadNoTextures') == 0)"), "");
	EXPECT_EQ(FrameUpdate(), 1u); // the new root's first bake, and no second rebuild
	EXPECT_EQ(FrameUpdate(), 0u);

	g_FrameFeatures.m_resetTerrainChunks();
	EXPECT_FALSE(g_TerrainRenderer.m_initialised);
	EXPECT_EQ(FrameUpdate(), 0u);
}

// --- Analysis --------------------------------------------------------------------------

TEST(TerrainNodeAnalysis, SamplingStepsAndHoleBufferSizes)
{
	EXPECT_EQ(TerrainRenderer::SampleStep(16), 1);  // 18 samples
	EXPECT_EQ(TerrainRenderer::SampleStep(256), 3); // 66 samples
	VEX::Terrain terrain;
	terrain.SetSize(513, 513, 0);
	std::vector<uint16_t> indices;
	const struct {
		int32_t size, vertices;
		size_t bytes;
	} cases[] = {{16, 19, 3888}, {64, 67, 52272}, {256, 67, 52272}, {1, 4, 108}};
	for (const auto& c : cases) {
		EXPECT_EQ(TerrainRenderer::HoleGridVertices(c.size), c.vertices);
		const int32_t count = TerrainRenderer::WriteHoleIndices(terrain, {128, 128, c.size}, indices);
		EXPECT_EQ(indices.size() * sizeof(uint16_t), c.bytes);
		EXPECT_EQ(size_t(count), indices.size()); // no holes: every quad whole
	}
}

TEST(TerrainNodeAnalysis, MergeNormalCone)
{
	const float quarter = std::numbers::pi_v<float> / 4;
	const struct {
		TNormalCone a, b, expected;
	} cases[] = {
		{{{0, 0, 1}, 0.5f}, {{0, 0, 1}, 0.1f}, {{0, 0, 1}, 0.5f}},
		{{{0, 0, 1}, 0}, {{0, 0, -1}, 0}, {{0, 0, 1}, 2 * quarter}},
		{{{0, 0, 1}, 0}, {{1, 0, 0}, 0}, {{0.70710678f, 0, 0.70710678f}, quarter}},
		{{{0, 0, 1}, 0}, {{0, 0, 1}, 0.3f}, {{0, 0, 1}, 0.3f}},
	};
	for (const auto& c : cases) {
		TNormalCone a = c.a;
		TerrainRenderer::MergeNormalCone(a, c.b);
		for (int i = 0; i < 3; ++i)
			EXPECT_NEAR(a.m_axis[i], c.expected.m_axis[i], 1e-5f);
		EXPECT_NEAR(a.m_halfAngle, c.expected.m_halfAngle, 1e-5f);
	}
}

TEST_F(TerrainRendererTest, HeightRangesOnlyWidenAndWaterRaisesTheMaximum)
{
	Build(64, 1, 16, 64, 10);
	Root().WaitTasks();
	const uint32_t leaf = 21; // (0, 0) of 8 cells
	EXPECT_EQ(Root().m_nodes[leaf].m_minHeight, 0);
	EXPECT_EQ(Root().m_nodes[leaf].m_maxHeight, 0);
	for (int32_t v = 0; v < 9; ++v)
		for (int32_t u = 0; u < 9; ++u)
			m_terrain->m_heights[size_t(v) * 65 + size_t(u)] = 1000;
	m_terrain->m_water->SetValue(1, 1, 0x1003);
	CalculateTerrainMinMax& task = Root().m_minMaxTask;
	task.m_minHeight = Root().m_nodes[0].m_minHeight;
	task.m_maxHeight = Root().m_nodes[0].m_maxHeight;
	task.m_cone = {};
	m_terrain->m_heights[1 * 65 + 17] = 2000; // in leaf 25 at (16, 0), outside the rectangle
	const float rect[4] = {0, 0, 8, 8};
	std::copy(rect, rect + 4, task.m_rect);
	MOR::RenderTasks.Submit(&task);
	MOR::RenderTasks.Wait(&task);
	EXPECT_EQ(Root().m_nodes[leaf].m_minHeight, 0);
	EXPECT_EQ(Root().m_nodes[leaf].m_maxHeight, 0x1000);
	EXPECT_EQ(Root().m_nodes[0].m_maxHeight, 0x1000);
	// Touching leaves are revisited; a leaf apart from the rectangle is not.
	EXPECT_EQ(Root().m_nodes[leaf + 1].m_maxHeight, 1000);
	EXPECT_EQ(Root().m_nodes[25].m_maxHeight, 0);
	EXPECT_FLOAT_EQ(Root().m_nodes[25].m_cone.m_axis[2], 1.0f);
}

TEST_F(TerrainRendererTest, WithoutDetailedDecalsNoMinimumSizeNodeSplits)
{
	TR_UseDetailedTerrainDecals.m_value = 0;
	Build(64, 1, 16, 64, 10);
	EXPECT_EQ(m_renderer.m_sizes.m_leafSize, 16);
	const TRoot& root = Root();
	for (uint32_t node = 0; node < root.m_nodes.size(); ++node) {
		const int32_t size = AreaOf(node).size;
		EXPECT_EQ((root.m_nodes[node].m_flags & kNodeSplit) != 0, size > 16) << node;
	}
}

// A quad of a one-cell part at (4, 4) with hole corners: the centre quad is
// quad (1, 1) of its 3 x 3, vertices numbered from (3, 3) in rows of 4.
TEST(TerrainNodeAnalysis, HoleCornersDecideAQuadsTriangles)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	VEX::Terrain terrain;
	terrain.SetSize(65, 65, 0);
	const struct {
		std::vector<std::pair<int, int>> holes;
		int32_t count;
	} cases[] = {{{{4, 4}, {5, 4}}, 54}, {{{4, 4}, {5, 4}, {4, 5}}, 51}, {{{4, 4}, {5, 4}, {4, 5}, {5, 5}}, 48}};
	std::vector<uint16_t> indices;
	for (const auto& c : cases) {
		terrain.m_holes->Fill(0);
		for (const auto& [u, v] : c.holes)
			terrain.m_holes->SetValue(u, v, 1);
		EXPECT_EQ(TerrainRenderer::WriteHoleIndices(terrain, {4, 4, 1}, indices), c.count);
	}
	// Three holes: only the solid bottom-right corner's triangle is left
	// (k = 5, c = 4; the centre quad lies in the lower-left half).
	terrain.m_holes->Fill(0);
	for (const auto& [u, v] : cases[1].holes)
		terrain.m_holes->SetValue(u, v, 1);
	TerrainRenderer::WriteHoleIndices(terrain, {4, 4, 1}, indices);
	EXPECT_EQ(std::vector<uint16_t>(indices.begin() + 24, indices.begin() + 27), (std::vector<uint16_t>{9, 6, 10}));
}

// Root 0 of a 128-cell map in roots of 64 meets the map's edge; its fourth
// quadrant, (32, 32, 32), lies inside the map.
TEST_F(TerrainRendererTest, APartWhoseNodeLosesItsLastHoleReturnsToTheSharedGridUnlessItMeetsTheMapsEdge)
{
	Build(128, 2, 16, 64, 10);
	m_terrain->m_holes->SetValue(40, 40, 1);
	Root().SubmitHoles(0, 0, 64, 64);
	Update(Hidden());
	TChunk& chunk = m_renderer.m_chunks[0];
	EXPECT_TRUE(Root().m_nodes[0].m_flags & kNodeHoles);
	ASSERT_NE(chunk.m_ops[0].m_holeIndexBuffer, nullptr);
	EXPECT_EQ(chunk.m_ops[0].m_holeIndexBuffer->m_desc.m_extent[0], 52272u);
	// From the map's edge to one step past the root: 65 x 65 quads, none
	// with more than one hole corner.
	EXPECT_EQ(chunk.m_ops[0].m_holeIndexCount, 65 * 65 * 6);
	// The hole's quadrant part has its own buffer too, skirt quads included.
	ASSERT_NE(chunk.m_ops[4].m_holeIndexBuffer, nullptr);
	EXPECT_EQ(chunk.m_ops[4].m_holeIndexCount, 34 * 34 * 6);

	m_terrain->m_holes->SetValue(40, 40, 0);
	Root().SubmitHoles(0, 0, 64, 64);
	Root().WaitTasks();
	EXPECT_EQ(m_renderer.m_dirtyMasks[0] & (kDirtyDrop0 | kDirtyDrop0 << 4), kDirtyDrop0 | kDirtyDrop0 << 4);
	Update(Hidden());
	EXPECT_EQ(m_renderer.m_dirtyMasks[0], 0u);
	EXPECT_FALSE(Root().m_nodes[0].m_flags & kNodeHoles);
	EXPECT_EQ(chunk.m_ops[4].m_holeIndexBuffer, nullptr);
	EXPECT_EQ(chunk.m_ops[4].m_holeIndexCount, 0);
	// The root keeps quads of its own, which stop at the map's edge.
	ASSERT_NE(chunk.m_ops[0].m_holeIndexBuffer, nullptr);
	EXPECT_EQ(chunk.m_ops[0].m_holeIndexCount, 65 * 65 * 6);
}

// --- Detailed decals -----------------------------------------------------------------

class TerrainDetailedDecals : public test::MapTest {
protected:
	SavedTerrainSettings m_saved;
	TerrainRenderer m_renderer;
};

TEST_F(TerrainDetailedDecals, ADecalObjectNearTheAreaCounts)
{
	VEX::GameObject* decal = Put({5000, 5000, 0}, VEX::efBakedTerrainDecal);
	decal->m_gameFlags |= VEX::gofDetailedDecal;
	VEX::GameObject* plain = Put({40000, 5000, 0}, VEX::efBakedTerrainDecal);
	VEX::GameObject* unflagged = Put({70000, 5000, 0});
	unflagged->m_gameFlags |= VEX::gofDetailedDecal;
	(void)plain;
	TR_DetailedDecalSearchRadius.m_value = 5;
	const struct {
		TNodeArea area;
		int64_t detailed;
		bool expected;
	} cases[] = {
		{{0, 0, 1}, 1, true},     // the box reaches 5.6 m
		{{0, 0, 1}, 0, false},    // switched off
		{{14, 0, 1}, 1, true},    // from 8.4 m - 5 m = 3.4 m: the object at 5 m lies inside
		{{20, 0, 1}, 1, false},   // from 7 m: the object lies outside
		{{66, 0, 1}, 1, false},   // the object there lacks the bit
		{{116, 0, 1}, 1, false},  // the one there lacks the map flag
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.area.x);
		TR_UseDetailedTerrainDecals.m_value = c.detailed;
		EXPECT_EQ(m_renderer.HasDetailedDecalNear(c.area), c.expected);
	}
}

} // namespace
