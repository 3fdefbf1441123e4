/*
 * Checks how main and depth-only scenes are built and run as tasks. A scene first takes the
 * terrain roots inside its frustum from the global terrain source, if its flags ask for terrain,
 * and its queues then preprocess and record what they hold. The fixture swaps in a fake source
 * that notes the roots submitted, and gives the queues empty pass set-ups. Results may be read
 * only after the waits, and a main scene needs a second wait for its record task.
 */
#include "BT/frame/btScene.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <vector>

#include "BT/frame/btRenderConfig.h"
#include "tests/BT/frame/frustumTestSupport.h"
#include "tests/BT/frame/renderQueueTestSupport.h"

namespace {

using test::FakeRenderOp;
using test::MakeItem;

// Bucket and order are compared as a pair because they have to agree: BucketByReverseDistance
// gives far items the lower buckets, which suits a back-to-front sort.
struct QueueKind {
	BT::BucketFn bucket;
	BT::CompareFn order;
};

TEST(SceneQueues, EachQueueHasTheBucketsAndOrderOfWhatItDraws)
{
	const QueueKind hash{BT::BucketByStateHash, BT::SortByState};
	const QueueKind near{BT::BucketByDistance, BT::SortFrontToBack};
	const QueueKind far{BT::BucketByReverseDistance, BT::SortBackToFront};
	const QueueKind decal{BT::BucketByKeyTopByte, BT::SortByKeyThenHeight};
	// Indexed by queue number, so the table must gain an entry whenever kQueueCount grows; the
	// loop reads up to that count.
	const QueueKind main[] = {hash, near, hash, hash, near, decal, far, far, far, far, far, hash, hash};
	BT::TMainScene scene;
	for (int i = 0; i < BT::TMainScene::kQueueCount; ++i) {
		EXPECT_EQ(scene.queues[i]->bucketFn, main[i].bucket) << "main queue " << i;
		EXPECT_EQ(scene.queues[i]->compareFn, main[i].order) << "main queue " << i;
		EXPECT_EQ(scene.queues[i]->scene, &scene);
		EXPECT_EQ(scene.queues[i]->viewScale, 1.0f);
	}
	const QueueKind depth[] = {near, hash, near};
	BT::TDepthOnlyScene shadow;
	for (int i = 0; i < BT::TDepthOnlyScene::kQueueCount; ++i) {
		EXPECT_EQ(shadow.queues[i]->bucketFn, depth[i].bucket) << "depth queue " << i;
		EXPECT_EQ(shadow.queues[i]->compareFn, depth[i].order) << "depth queue " << i;
	}
}

// A terrain renderer whose roots are 10 m squares along x; notes which roots
// the scenes hand back and adds one item per root to the terrain queue.
class FakeTerrainSource final : public BT::ITerrainSceneSource {
public:
	bool IsReady() override { return true; }
	int32_t RootCount() override { return int32_t(roots.size()); }
	void RootBox(int32_t i, float (&box)[6]) override
	{
		// A root's value is both its name in the tests and its x position, so root 100 covers x
		// from 100 to 110. The box holds the three minima, then the three maxima.
		const float x = float(roots[size_t(i)]);
		const float values[6] = {x, 0, 0, x + 10, 10, 1};
		std::copy(values, values + 6, box);
	}
	void SubmitMain(BT::TMainScene& scene, int32_t i, uint32_t, uint16_t) override
	{
		added.push_back(roots[size_t(i)]);
		// Goes straight to AddItem with one instance, so the item is in the queue when the call
		// returns and no batch has to be flushed.
		scene.queues[BT::TMainScene::kTerrainQueue]->AddItem(MakeItem(&op, program, float(roots[size_t(i)])), 1);
	}
	void SubmitDepth(BT::TDepthOnlyScene& scene, int32_t i, uint32_t) override
	{
		added.push_back(roots[size_t(i)]);
		scene.queues[BT::TDepthOnlyScene::kTerrainQueue]->AddItem(MakeItem(&op, program, float(roots[size_t(i)])),
																  1);
	}
	void SetLastGatheredFrame(uint16_t) override { ++gatheredFrames; }

	std::vector<int32_t> roots = {0, 100, 200};
	std::vector<int32_t> added;
	int32_t gatheredFrames = 0;
	FakeRenderOp op{0, 16};
	// An item with a null program is never drawn, so the fixture sets this before a scene runs.
	BT::ProgramHandle* program = nullptr;
};

class SceneRun : public test::RenderQueueTest {
protected:
	void SetUp() override
	{
		RenderQueueTest::SetUp();
		m_terrain.program = &m_programA;
		m_source = BT::g_TerrainSceneSource;
		// The scenes reach terrain through this global pointer; the earlier source is kept for
		// TearDown.
		BT::g_TerrainSceneSource = &m_terrain;
	}
	void TearDown() override
	{
		// The fake is a member of the fixture and dies with it, so the global must stop pointing
		// at it first.
		BT::g_TerrainSceneSource = m_source;
		BT::RenderTerrain.m_value = 1;
		RenderQueueTest::TearDown();
	}
	// Submits the main scene as gathering does and waits for its queues.
	void RunMain(BT::TMainScene& scene)
	{
		// Queues call setupPass when they begin a pass, and the functions must be in place before
		// the scene is submitted.
		for (BT::TRenderQueue* queue : scene.queues)
			queue->setupPass = [](BT::TGraphicsPass*, const BT::TSceneDescr*, uint32_t) {};
		MOR::RenderTasks.Submit(&scene);
		MOR::RenderTasks.Wait(&scene);
		// Recording is a task of its own, so the scene's completion alone does not mean that the
		// passes are there.
		MOR::RenderTasks.Wait(&scene.recordTask);
	}

	FakeTerrainSource m_terrain;
	BT::ITerrainSceneSource* m_source = nullptr;
};

// Empty queues still have to complete, or whoever waits for the scene would hang. The terrain
// source is installed but stays unused, because the flags leave terrain out.
TEST_F(SceneRun, AMainSceneWithNothingGatheredStillRunsAndEveryQueueCompletesEmpty)
{
	BT::TMainView view;
	BT::InitMainView(view);
	BT::TMainScene& scene = *view.scene;
	scene.Reset();
	scene.flags = BT::kSceneMain; // no terrain, no billboards
	RunMain(scene);
	for (int i = 0; i < BT::TMainScene::kQueueCount; ++i) {
		EXPECT_TRUE(scene.queues[i]->IsIdle()) << i;
		EXPECT_TRUE(scene.queues[i]->passes.empty()) << i;
	}
	EXPECT_TRUE(m_terrain.added.empty());
}

// The deferred queue is recorded as the scene runs. The marking queue stops after preprocessing:
// its constants are written and a pass slot exists, but the slot stays null until RecordAll fills
// it.
TEST_F(SceneRun, EarlyQueuesRecordTheirPassesAndLateOnesArePreprocessedForTheirConsumer)
{
	BT::TMainView view;
	BT::InitMainView(view);
	BT::TMainScene& scene = *view.scene;
	scene.flags = BT::kSceneMain;
	FakeRenderOp deferred(32, 16), marking(32, 16);
	scene.queues[BT::TMainScene::kDeferredQueue]->AddItem(MakeItem(&deferred, &m_programA, 1.0f), 1);
	scene.queues[BT::TMainScene::kMarkingQueue]->AddItem(MakeItem(&marking, &m_programA, 1.0f), 1);
	RunMain(scene);
	BT::TRenderQueue& early = *scene.queues[BT::TMainScene::kDeferredQueue];
	BT::TRenderQueue& late = *scene.queues[BT::TMainScene::kMarkingQueue];
	ASSERT_EQ(early.passes.size(), 1u);
	EXPECT_NE(early.passes[0], nullptr);
	EXPECT_EQ(deferred.m_draws, 1);
	ASSERT_EQ(late.passes.size(), 1u);
	EXPECT_EQ(late.passes[0], nullptr) << "recorded by its post-process pass";
	EXPECT_EQ(marking.m_objectParams, 1) << "its constants are written in the same wave";
	EXPECT_EQ(marking.m_draws, 0);
	// Plays the part of the consumer, recording on the calling thread from the constants already
	// written.
	late.RecordAll();
	EXPECT_NE(late.passes[0], nullptr);
	EXPECT_EQ(marking.m_draws, 1);
}

TEST_F(SceneRun, TerrainRootsInTheFrustumJoinOnlyWhileTerrainIsRendered)
{
	for (const int64_t renderTerrain : {1, 0}) {
		BT::RenderTerrain.m_value = renderTerrain;
		m_terrain.added.clear();
		BT::TMainScene scene;
		// SceneGatherFlags reads RenderTerrain, so the value must be set before this line.
		scene.flags = BT::kSceneMain | BT::SceneGatherFlags();
		// The box ends at x = 150, so the roots at 0 and 100 fall inside and the one at 200 stays
		// out.
		scene.frustum = test::BoxFrustum(-1, -1, -1, 150, 50, 50); // the first two roots
		RunMain(scene);
		const size_t terrainItems = scene.queues[BT::TMainScene::kTerrainQueue]->items.size();
		if (renderTerrain) {
			EXPECT_EQ(m_terrain.added, (std::vector<int32_t>{0, 100}));
			EXPECT_EQ(terrainItems, 2u);
			// The counter is not cleared between rounds, so it is compared only in the first,
			// which has terrain on.
			EXPECT_EQ(m_terrain.gatheredFrames, 1);
		} else {
			EXPECT_TRUE(m_terrain.added.empty());
			EXPECT_EQ(terrainItems, 0u);
		}
		EXPECT_TRUE(scene.queues[BT::TMainScene::kTerrainDepthQueue]->items.empty());
	}
}

// A single wait suffices here: when a depth-only scene completes, its queues are idle and their
// passes recorded.
TEST_F(SceneRun, ADepthOnlySceneAddsItsTerrainAndWaitsForItsQueues)
{
	BT::TDepthOnlyScene scene;
	scene.flags = BT::kSceneDepthOnly | BT::kSceneTerrain;
	// Starting at x = 150 leaves out the root that ends at 110 and keeps the one from 200 to 210.
	scene.frustum = test::BoxFrustum(150, -1, -1, 500, 50, 50); // the last root
	for (BT::TRenderQueue* queue : scene.queues)
		queue->setupPass = [](BT::TGraphicsPass*, const BT::TSceneDescr*, uint32_t) {};
	MOR::RenderTasks.Submit(&scene);
	MOR::RenderTasks.Wait(&scene);
	EXPECT_EQ(m_terrain.added, (std::vector<int32_t>{200}));
	BT::TRenderQueue& terrain = *scene.queues[BT::TDepthOnlyScene::kTerrainQueue];
	EXPECT_TRUE(terrain.IsIdle());
	ASSERT_EQ(terrain.passes.size(), 1u);
	EXPECT_NE(terrain.passes[0], nullptr);
}

// The free slots form a linked list by index: head 0, slot j leads to j + 1, and 255 in slot 15
// ends the chain, so taking a slot needs no search.
TEST_F(SceneRun, TheMainViewStartsWithEveryGatherSlotFreeAndItsScenesBuffers)
{
	BT::TMainView view;
	BT::InitMainView(view);
	EXPECT_EQ(view.gatherSlots.head, 0);
	for (int j = 0; j < 15; ++j)
		EXPECT_EQ(view.gatherSlots.next[j], j + 1);
	EXPECT_EQ(view.gatherSlots.next[15], 255);
	ASSERT_NE(view.scene, nullptr);
	EXPECT_EQ(view.scene->view, &view);
	ASSERT_NE(view.scene->constantBuffer, nullptr);
	// The extents are the exact byte sizes of the constant blocks; neither 472 nor 1220 is rounded
	// up to a multiple of 256.
	EXPECT_EQ(view.scene->constantBuffer->m_desc.m_extent[0], 472u);
	ASSERT_NE(view.viewConstantBuffer, nullptr);
	EXPECT_EQ(view.viewConstantBuffer->m_desc.m_extent[0], 1220u);
}

} // namespace
