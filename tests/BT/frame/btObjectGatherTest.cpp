/*
 * Checks which map objects a gather task hands to the per-object hook, on which patch, how often,
 * and how tasks share a limited set of slots. The fixture swaps `g_GatherObject` for a recorder,
 * so a submitted task runs through the real gathering and ends as entries in `s_records`. The
 * recorder, its lock, the optional claim map and the `s_go` gate are file-wide state, because the
 * hook is a plain function pointer called on worker threads. Tests must wait for their tasks
 * before reading the records, which is done without the lock.
 */
#include "BT/frame/btObjectGather.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneVars.h"
#include "VEX/world/geTerrain.h"
#include "tests/BT/frame/frustumTestSupport.h"
#include "tests/BT/frame/renderQueueTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

// Equals the mask expected for a plain main scene, so objects placed with these flags pass its
// enumeration.
constexpr uint32_t kClassObject = 0x01000009; // alive, bit 3, a script-class object

// The masks build on each other: the shadow scene adds 0x00010000 to 0x01000009, and the
// depth-only scene adds 0x00800000 on top of that, but not while BuildSSO is 1.
TEST(ObjectGatherMasks, EachSceneKindRequiresItsEnumerationBits)
{
	struct Case {
		uint32_t flags;
		int64_t buildSSO;
		uint32_t mask;
	} cases[] = {
		{BT::kSceneMain, 0, 0x01000009},
		{BT::kSceneLightShadow, 0, 0x01010009},
		{BT::kSceneDepthOnly, 0, 0x01810009},
		{BT::kSceneDepthOnly, 1, 0x01010009},
	};
	const int64_t saved = BT::BuildSSO.m_value;
	for (const Case& c : cases) {
		BT::BuildSSO.m_value = c.buildSSO;
		EXPECT_EQ(BT::GatherEnumMask(c.flags), c.mask) << c.flags << " " << c.buildSSO;
	}
	// Reached even after a mismatch, since EXPECT does not leave the test; the setting is global
	// and would otherwise leak into later tests.
	BT::BuildSSO.m_value = saved;
}

// A scene that counts its runs.
class CountingScene final : public BT::TSceneDescr {
public:
	void Run() override { ++runs; }
	std::atomic<int32_t> runs{0};
};

// A render object per game object, claimed as the per-object gathering
// claims it.
class ClaimRenderObj final : public BT::RenderObj {
public:
	using RenderObj::RenderObj;
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
};

// What the per-object gathering was handed.
struct GatherRecord {
	VEX::GameObject* object;
	const BT::TVisPatch* patch;
	std::thread::id thread;
	const BT::TObjectGatherTask* task;
	// Copied at the time of the call, so the values stay as they were during the gather whatever
	// happens to the task afterwards.
	uint8_t slot, generation;
};

std::mutex s_recordLock;
std::vector<GatherRecord> s_records;
// While null, each hand-over is recorded. Once a test points it at a map, an object whose claim
// fails for the current task is left out.
std::map<VEX::GameObject*, std::unique_ptr<ClaimRenderObj>>* s_renderObjs = nullptr;
std::atomic<bool> s_go{true};

void RecordGather(BT::GatherContext& context, VEX::GameObject* object, const BT::TVisPatch* patch)
{
	// Blocks while the gate is false, which lets a test hold tasks in mid-gather. It comes before
	// the lock so that a held thread does not keep the mutex.
	s_go.wait(false);
	std::lock_guard lock(s_recordLock);
	if (s_renderObjs) {
		auto& made = (*s_renderObjs)[object];
		if (!made)
			made = std::make_unique<ClaimRenderObj>(nullptr);
		if (!BT::ClaimForGather(*made, *context.task))
			return;
	}
	s_records.push_back(
		{object, patch, std::this_thread::get_id(), context.task, context.task->slot, context.task->generation});
}

// A 96 x 48 m map (5 x 2.5 patches) with a current render engine, its main
// view and the terrain quadtree of a flat 161 x 81-sample terrain.
class ObjectGather : public test::MapTest {
protected:
	void SetUp() override
	{
		MapTest::SetUp();
		m_engine = std::make_unique<BT::RenderEngine>();
		m_engine->m_mainView = std::make_unique<BT::TMainView>();
		BT::InitMainView(*m_engine->m_mainView);
		BT::g_RenderEngine.store(m_engine.get());
		m_savedGather = BT::g_GatherObject;
		BT::g_GatherObject = RecordGather;
		s_records.clear();
		s_go = true;
		m_scene.flags = BT::kSceneMain;
		// The box ends at 18 m, short of the first patch border at 19.2 m (96 m / 5), so it lies
		// within one patch.
		m_scene.frustum = test::BoxFrustum(1, 1, -100, 18, 18, 100); // block (0, 0)
	}
	void TearDown() override
	{
		// The list is global, so the objects must leave it before the next test gathers.
		for (VEX::GameObject* object : m_alwaysRenderable)
			VEX::AlwaysRenderableList().Remove(object);
		BT::g_GatherObject = m_savedGather;
		BT::RenderMapObjects.m_value = 1;
		s_renderObjs = nullptr;
		// Cleared before the engine is destroyed, so the global does not point at a dead engine.
		BT::g_RenderEngine.store(nullptr);
		m_engine.reset();
		MapTest::TearDown();
	}
	void BuildTerrainTree(int32_t width, int32_t height)
	{
		m_terrain = std::make_unique<VEX::Terrain>();
		m_terrain->SetSize(width, height, 0);
		std::fill(m_terrain->m_heights, m_terrain->m_heights + size_t(width) * size_t(height), uint16_t(500));
		auto tree = std::make_unique<BT::TTerrainMinMaxTree>(BT::TTerrainMinMaxTree::Shape(width, height));
		// The tree keeps a raw pointer to the terrain, so `m_terrain` has to stay alive as long as
		// the engine's tree is in use.
		tree->m_terrain = m_terrain.get();
		tree->m_nodes = new BT::TTerrainMinMaxTree::TNode[tree->m_nodeCount]();
		BT::g_FrameFeatures.m_buildTerrainMinMax(*tree, 0, 1, tree->m_levels, 0, 0, tree->m_size - 1);
		m_engine->m_terrainMinMax = std::move(tree);
	}
	VEX::GameObject* AlwaysRenderable(const MOR::Point& pos)
	{
		VEX::GameObject* object = Put(pos, kClassObject);
		VEX::AlwaysRenderableList().Append(object);
		m_alwaysRenderable.push_back(object);
		return object;
	}
	// Waits for the task first and then for each of its scenes, because a scene is waited for
	// separately and its run count is read right after this returns.
	void Gather(BT::TObjectGatherTask& task)
	{
		BT::SubmitGatherTask(task);
		MOR::RenderTasks.Wait(&task);
		for (const auto& entry : task.scenes)
			MOR::RenderTasks.Wait(entry.scene);
	}
	std::vector<VEX::GameObject*> GatheredObjects() const
	{
		std::vector<VEX::GameObject*> objects;
		for (const GatherRecord& r : s_records)
			objects.push_back(r.object);
		// Workers may record in any order, so sorting by address makes lists comparable.
		// Duplicates are kept, so an object handed over twice breaks the comparison.
		std::sort(objects.begin(), objects.end());
		return objects;
	}

	test::ScopedRenderWorkers m_workers{3};
	std::unique_ptr<BT::RenderEngine> m_engine;
	std::unique_ptr<VEX::Terrain> m_terrain;
	CountingScene m_scene;
	std::vector<VEX::GameObject*> m_alwaysRenderable;
	void (*m_savedGather)(BT::GatherContext&, VEX::GameObject*, const BT::TVisPatch*) = nullptr;
};

TEST_F(ObjectGather, ObjectsOfTheSeenPatchesAndTheirNeighboursAreHandedOnceEach)
{
	BuildTerrainTree(161, 81);
	VEX::GameObject* inSeen = Put({5000, 5000, 0}, kClassObject);
	VEX::GameObject* inNeighbour = Put({30000, 30000, 0}, kClassObject);
	VEX::GameObject* onCorner = Put({19200, 19200, 0}, kClassObject); // where four patches meet
	// With patches of 19200 units this is patch (4, 2), while (30000, 30000) is in patch (1, 1),
	// next to the seen one.
	Put({80000, 40000, 0}, kClassObject);                              // far from the view
	Put({6000, 6000, 0}, VEX::efAlive);                                // not of a script class
	BT::TObjectGatherTask task(&m_scene);
	Gather(task);
	EXPECT_EQ(task.patches.size(), 4u);
	std::vector<VEX::GameObject*> expected = {inSeen, inNeighbour, onCorner};
	std::sort(expected.begin(), expected.end());
	EXPECT_EQ(GatheredObjects(), expected);
	for (const GatherRecord& r : s_records)
		EXPECT_NE(r.patch, nullptr);
	EXPECT_EQ(m_scene.runs, 1);
}

TEST_F(ObjectGather, WithoutMapObjectsNothingIsGatheredButTheScenesStillRun)
{
	BuildTerrainTree(161, 81);
	Put({5000, 5000, 0}, kClassObject);
	AlwaysRenderable({7000, 7000, 0});
	BT::RenderMapObjects.m_value = 0;
	CountingScene second;
	BT::TObjectGatherTask task(&m_scene);
	task.scenes.push_back({&second, 0});
	Gather(task);
	EXPECT_TRUE(s_records.empty());
	EXPECT_EQ(m_scene.runs, 1);
	EXPECT_EQ(second.runs, 1);
}

TEST_F(ObjectGather, WithOneVisiblePatchSpecialObjectsComeFirstOnTheGatheringThread)
{
	BuildTerrainTree(33, 33); // one block
	// Far outside the view box, so it can be reached only through the always-renderable list,
	// which is why its patch is null.
	VEX::GameObject* special = AlwaysRenderable({90000, 40000, 0});
	VEX::GameObject* onPatch = Put({5000, 5000, 0}, kClassObject);
	BT::TObjectGatherTask task(&m_scene);
	Gather(task);
	ASSERT_EQ(task.patches.size(), 1u);
	ASSERT_EQ(s_records.size(), 2u);
	EXPECT_EQ(s_records[0].object, special);
	EXPECT_EQ(s_records[0].patch, nullptr);
	EXPECT_EQ(s_records[1].object, onPatch);
	EXPECT_EQ(s_records[1].patch, &task.patches[0]);
	for (const GatherRecord& r : s_records)
		EXPECT_EQ(r.thread, s_records[0].thread);
}

TEST_F(ObjectGather, AnObjectReachedTwiceInOneGatherIsClaimedOnce)
{
	// Outlives both rounds, so the second task meets a render object already claimed by the first
	// and must still be able to claim it.
	std::map<VEX::GameObject*, std::unique_ptr<ClaimRenderObj>> renderObjs;
	s_renderObjs = &renderObjs;
	BuildTerrainTree(161, 81);
	VEX::GameObject* both = AlwaysRenderable({5000, 5000, 0}); // on a seen patch too
	for (int round = 0; round < 2; ++round) {
		s_records.clear();
		BT::TObjectGatherTask task(&m_scene);
		Gather(task);
		ASSERT_EQ(s_records.size(), 1u) << "round " << round;
		EXPECT_EQ(s_records[0].object, both);
	}
}

TEST_F(ObjectGather, ASeventeenthTaskWaitsAndInheritsTheFirstReleasedSlotWithTheNextGeneration)
{
	AlwaysRenderable({5000, 5000, 0}); // every task blocks on it until released
	// Must be closed before the first submit; otherwise an early task could finish and free its
	// slot, and the seventeenth would not have to wait.
	s_go = false;
	std::vector<std::unique_ptr<CountingScene>> scenes;
	std::vector<std::unique_ptr<BT::TObjectGatherTask>> tasks;
	for (int i = 0; i < 17; ++i) {
		scenes.push_back(std::make_unique<CountingScene>());
		scenes.back()->flags = BT::kSceneMain;
		tasks.push_back(std::make_unique<BT::TObjectGatherTask>(scenes.back().get()));
		BT::SubmitGatherTask(*tasks.back());
	}
	BT::TObjectGatherTask& last = *tasks.back();
	EXPECT_EQ(last.slot, 0xFF);
	EXPECT_FALSE(last.IsIdle()) << "a waiting task counts as pending";
	// An empty free list: the sixteen held tasks have taken every slot.
	EXPECT_EQ(m_engine->m_mainView->gatherSlots.head, BT::TGatherSlots::kNone);
	std::vector<uint8_t> slots;
	for (int i = 0; i < 16; ++i)
		slots.push_back(tasks[size_t(i)]->slot);
	std::sort(slots.begin(), slots.end());
	EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end()) << "no two tasks share a slot";

	s_go = true;
	// Storing true does not wake threads already blocked in `wait`; all are notified because
	// several workers can be held at once.
	s_go.notify_all();
	for (auto& task : tasks)
		MOR::RenderTasks.Wait(task.get());
	for (auto& scene : scenes)
		MOR::RenderTasks.Wait(scene.get());
	ASSERT_EQ(s_records.size(), 17u);
	// Dereferences the search result unchecked, so a match must exist. The count of 17 asserted
	// above, one record per task, provides for that.
	auto recordOf = [&](auto&& match) { return *std::find_if(s_records.begin(), s_records.end(), match); };
	const GatherRecord latest = recordOf([&](const GatherRecord& r) { return r.task == &last; });
	const GatherRecord previous =
		recordOf([&](const GatherRecord& r) { return r.slot == latest.slot && r.task != &last; });
	// The cast keeps the comparison in 8 bits, so a generation of 255 is followed by 0.
	EXPECT_EQ(latest.generation, uint8_t(previous.generation + 1));
	// Every slot is free again.
	const BT::TGatherSlots& table = m_engine->m_mainView->gatherSlots;
	int free = 0;
	// Follows the free list from its head through `next` until the end marker, so a slot that was
	// not returned would lower the count.
	for (uint8_t s = table.head; s != BT::TGatherSlots::kNone; s = table.next[s])
		++free;
	EXPECT_EQ(free, 16);
}

} // namespace
