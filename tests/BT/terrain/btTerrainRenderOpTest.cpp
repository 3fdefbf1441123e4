/*
 * Tests what the terrain submits for drawing and the tables it builds about its chunks. The
 * fixture gives the root one chunk, and GiveChild attaches further pool chunks to its quadrants; a
 * test then sets priorities, flags or normal cones and submits through the root or builds a table.
 * Queued items are identified by the addresses of their ops and programs, so nothing has to be
 * rendered. Two tests need no terrain and cover the instance record and the item flags on their
 * own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "BT/device/reSubmissionQueue.h"
#include "BT/frame/btScene.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/terrain/btTerrainRender.h"
#include "tests/BT/terrain/terrainRendererTestSupport.h"

namespace {

using namespace BT;

// A renderer over a flat 256-cell terrain with one root; the chunk parts
// draw with stand-in programs.
class TerrainSubmitTest : public test::TerrainRendererFixture {
protected:
	void SetUp() override
	{
		TerrainRendererFixture::SetUp();
		// A fatal assertion in the base SetUp returns from that function only, so without this
		// check the code below would go on with a half-built renderer.
		if (HasFatalFailure())
			return;
		ASSERT_TRUE(Root().HasChildren(0));
		for (TChunk& chunk : m_renderer.m_chunks)
			Programs(chunk);
	}
	void Programs(TChunk& chunk)
	{
		for (TerrainRenderOp& op : chunk.m_ops) {
			// Slots 0 to 3 serve the main ops and slot 4 the shadow program, so a test can tell
			// from the address which kind was chosen.
			for (int32_t i = 0; i < 4; ++i)
				op.m_programs[i] = &m_programs[i];
			op.m_shadowProgram = &m_programs[4];
		}
	}
	// Gives a free pool chunk to child i of the root.
	TChunk& GiveChild(int32_t i)
	{
		// The qualified name is needed: this method hides the base one, and a plain call would
		// recurse forever.
		TChunk& chunk = test::TerrainRendererFixture::GiveChild(i);
		Programs(chunk);
		return chunk;
	}
	// The ops of the items of a queue, in insertion order.
	static std::vector<const IRenderOp*> Ops(const TRenderQueue& queue)
	{
		std::vector<const IRenderOp*> ops;
		for (const RenderItem& item : queue.items)
			ops.push_back(item.op);
		return ops;
	}

	ProgramHandle m_programs[5];
};

TEST(TerrainRenderOp, InstanceRecordSizesFollowTheItemFlagsAndCarryTheProjectedTransform)
{
	TerrainRenderOp op;
	// Element [r][c] holds r * 4 + c, so [1][1] is 5 and can be recognised in the output.
	for (int32_t r = 0; r < 4; ++r)
		for (int32_t c = 0; c < 4; ++c)
			op.m_transform[r][c] = float(r * 4 + c);
	op.m_origin[0] = 16;
	op.m_origin[1] = 32;
	op.m_cellsPerStep = 0.5f;
	op.m_invN = 0.25f;
	op.m_invStepCount = 0.125f;
	MOR::Matrix4 twice = MOR::Matrix4::Identity();
	for (int32_t i = 0; i < 4; ++i)
		twice.m[i][i] = 2;
	// A record starts with a matrix of 64 bytes. Flag 4 adds a second one, and the tail is five
	// floats, or three with flag 1: 64 + 20 = 84, 64 + 64 + 20 = 148, 64 + 12 = 76 and 64 + 64 +
	// 12 = 140.
	const struct {
		uint32_t flags, bytes;
	} cases[] = {{0, 84}, {4, 148}, {1, 76}, {5, 140}};
	for (const auto& c : cases) {
		float out[40] = {};
		EXPECT_EQ(op.WriteInstanceFields(c.flags, MOR::Matrix4::Identity(), twice, reinterpret_cast<uint8_t*>(out)),
				  c.bytes)
			<< c.flags;
		EXPECT_EQ(out[5], 5.0f) << c.flags;
		// The tail moves from float 16 to float 32 when the previous transform is written before
		// it.
		const float* tail = out + (c.flags & 4 ? 32 : 16);
		if (c.flags & 4) {
			EXPECT_EQ(out[16 + 5], 10.0f); // the previous projection doubles
		}
		EXPECT_EQ(tail[0], 16.0f);
		EXPECT_EQ(tail[1], 32.0f);
		EXPECT_EQ(tail[2], 0.5f);
		// Flag 1 drops m_invN and m_invStepCount, the last two floats.
		if (!(c.flags & 1)) {
			EXPECT_EQ(tail[3], 0.25f);
			EXPECT_EQ(tail[4], 0.125f);
		}
	}
}

TEST(TerrainRenderOp, TheItemFlagsComeFromTheTerrainProgramsVariant)
{
	// TerrainVariant writes the variant into each key, and ItemFlagsOf has to recover the item
	// flags from the program alone.
	ProgramHandle main, motion, depth;
	TerrainVariant(TerrainShaderFlags, 0, main.key.flags);
	TerrainVariant(TerrainShaderFlags, 4, motion.key.flags);
	TerrainVariant(TerrainShaderFlags, 1, depth.key.flags);
	EXPECT_EQ(TerrainRenderOp::ItemFlagsOf(&main), 0u);
	EXPECT_EQ(TerrainRenderOp::ItemFlagsOf(&motion), kTerrainItemMotion);
	EXPECT_EQ(TerrainRenderOp::ItemFlagsOf(&depth), kTerrainItemDepthOnly);
}

TEST_F(TerrainSubmitTest, OneResidentChildOfFourDrawsItsChunkAndThreeQuadrantsOfTheParent)
{
	TChunk& child = GiveChild(2);
	// A priority equal to the threshold is already enough to descend to the children.
	RootChunk().m_priority = m_renderer.m_sizes.m_threshold;
	TMainScene scene;
	Root().SubmitMain(scene, 0, Root().m_area, 0, 7);
	// Op 0 covers a chunk's whole area and ops 1 to 4 its quadrants; child 2 replaces op 2 with
	// its own op 0, in quadrant order.
	const std::vector<const IRenderOp*> expected = {&RootChunk().m_ops[1], &child.m_ops[0], &RootChunk().m_ops[3],
													&RootChunk().m_ops[4]};
	EXPECT_EQ(Ops(*scene.queues[TMainScene::kTerrainQueue]), expected);
	EXPECT_EQ(child.m_frameStamp, 7);
	EXPECT_EQ(RootChunk().m_frameStamp, 7);
	// Items are packed: their fields are copied before they are compared.
	const ProgramHandle* drawn = scene.queues[TMainScene::kTerrainQueue]->items[0].program;
	EXPECT_EQ(drawn, &m_programs[0]);

	// Below the threshold the parent stands for its whole area.
	RootChunk().m_priority = m_renderer.m_sizes.m_threshold - 1;
	TMainScene whole;
	Root().SubmitMain(whole, 0, Root().m_area, 0, 8);
	EXPECT_EQ(Ops(*whole.queues[TMainScene::kTerrainQueue]), std::vector<const IRenderOp*>{&RootChunk().m_ops[0]});
	// The child wasn't drawn in frame 8, so it keeps the stamp of frame 7.
	EXPECT_EQ(child.m_frameStamp, 7);
}

TEST_F(TerrainSubmitTest, ConeModeTwoSkipsPartsWhoseNormalsAllFaceTheLight)
{
	// With gamma 0.2 the limits are about 1.37 and 1.77 radians. Mode 2 skips below the first,
	// mode 1 above the second, and mode 0 skips neither; grazing light at 1.57 lies between them.
	TNode& node = Root().m_nodes[0];
	node.m_cone.m_axis[0] = node.m_cone.m_axis[1] = 0;
	node.m_cone.m_axis[2] = 1;
	node.m_cone.m_halfAngle = 0.2f;
	const struct {
		float direction[3];
		int32_t mode;
		size_t items;
	} cases[] = {
		{{0, 0, -1}, 2, 0}, // straight down on a flat node: phi 0 < pi/2 - gamma
		{{0, 0, -1}, 0, 1},
		{{1, 0, 0}, 2, 1},   // grazing: phi = pi/2
		{{0, 0, 1}, 1, 0},   // from below: phi = pi > pi/2 + gamma
		{{0, 0, -1}, 1, 1},
	};
	for (const auto& c : cases) {
		TDepthOnlyScene scene;
		// Row 2 of the camera's rotation is the light direction that the cone is tested against,
		// with phi measured from its reverse.
		for (int32_t i = 0; i < 3; ++i)
			scene.camera.m_transform.m_rotation[2][i] = c.direction[i];
		Root().SubmitDepth(scene, 0, Root().m_area, 0, c.mode);
		EXPECT_EQ(scene.queues[TDepthOnlyScene::kTerrainQueue]->items.size(), c.items) << c.mode;
		for (const RenderItem& item : scene.queues[TDepthOnlyScene::kTerrainQueue]->items) {
			const ProgramHandle* program = item.program;
			EXPECT_EQ(program, &m_programs[4]);
		}
	}
}

TEST_F(TerrainSubmitTest, TheChunkTablePublishesChunksWhoseParentIsDrawnAndSortsBySize)
{
	TChunk& child = GiveChild(1);
	// The baked flag shows up as 0x100 on top of the index in the root's word.
	RootChunk().m_flags |= kChunkBaked;
	RootChunk().m_priority = m_renderer.m_sizes.m_threshold;
	TerrainRenderer::TChunkTable table;
	m_renderer.BuildChunkTable(table);
	const TerrainRenderer::TChunkRecord& root = table[RootChunk().m_index];
	EXPECT_EQ(root.size, 256);
	EXPECT_EQ(root.word, RootChunk().m_index + 0x100u);
	const TerrainRenderer::TChunkRecord& published = table[child.m_index];
	EXPECT_EQ(published.size, 128);
	EXPECT_EQ(published.word, child.m_index);
	// A pool chunk serving no node, and an index past the pool.
	const uint8_t idle = uint8_t(child.m_index + 1);
	// A chunk without a node gets word 255 and size 0, whereas an index past the pool stays 0.
	EXPECT_EQ(table[idle].word, 255u);
	EXPECT_EQ(table[idle].size, 0);
	EXPECT_EQ(table[200].word, 0u);
	// The second part of the table, from entry 256, lists chunks from largest to smallest.
	EXPECT_EQ(table[256].size, 256);
	EXPECT_EQ(table[257].size, 128);
	EXPECT_EQ(table[258].size, 0);
	const size_t used = m_renderer.m_roots.size() + m_renderer.m_chunks.size();
	EXPECT_EQ(table[256 + used].word, 0u);

	// The parent's chunk falls below the threshold: the child is hidden.
	RootChunk().m_priority = 0;
	// The same table is passed again, so the child's earlier record has to be overwritten, not
	// just left out.
	m_renderer.BuildChunkTable(table);
	EXPECT_EQ(table[child.m_index].word, 255u);
	EXPECT_EQ(table[child.m_index].size, 0);
}

TEST_F(TerrainSubmitTest, NeighbourSizesAreTheSmallestChunkAcrossEachEdge)
{
	TChunk& left = GiveChild(1);
	TChunk& right = GiveChild(2);
	TerrainRenderer::TNeighbourTable table;
	m_renderer.BuildNeighbourTable(table);
	// Each chunk has four entries, in the order left, right, above, below. INT_MAX marks the map's
	// edge, which can never win a minimum.
	const int32_t* l = &table[size_t(left.m_index) * 4];
	EXPECT_EQ(l[0], INT_MAX); // left of the map
	EXPECT_EQ(l[1], 128);     // the right child
	EXPECT_EQ(l[2], INT_MAX);
	EXPECT_EQ(l[3], 256); // only the root covers the cell below
	const int32_t* r = &table[size_t(right.m_index) * 4];
	EXPECT_EQ(r[0], 128);
	EXPECT_EQ(r[1], INT_MAX);
}

} // namespace
