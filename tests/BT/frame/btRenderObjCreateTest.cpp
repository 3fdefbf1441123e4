/*
 * Tests how a game object gets its render object and how a gathering pass then updates it and adds
 * it to scenes. GetOrCreateRenderObj is checked for linking, stamping, caching, refusal and two
 * threads racing over one object. GatherObjectVisit is checked for its limits: one update per
 * frame stamp, one add per pass and scene, parents updated before attachments. Both fixtures rest
 * on one engine published through g_RenderEngine, and recording render objects log updates and
 * scenes in place of drawing.
 */
#include "BT/frame/btRenderObjCreate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BT/frame/btLights.h"
#include "BT/frame/btObjectGather.h"
#include "BT/frame/btObjectVisit.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjCache.h"
#include "BT/frame/btScene.h"
#include "BT/frame/reProcMesh.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using VEX::GameObject;

constexpr uint32_t kCreateCustomData = 1u << VEX::ComponentBit::CustomData;
constexpr uint32_t kCreateAttach = 1u << VEX::ComponentBit::Attach;
// An object needs all of a scene's mask bits in m_enumFlags to be accepted; clearing just 0x8 is
// enough to have it refused.
constexpr uint32_t kCreateGathered = 0x01000009; // what a main scene asks of an object

// A render object that notes its updates (in one shared order) and the
// scenes it is added to.
class VisitRenderObj final : public BT::RenderObj {
public:
	VisitRenderObj(GameObject* owner, std::vector<VisitRenderObj*>* order) : RenderObj(owner), m_order(order) {}
	int Update(int32_t time, int32_t flags) override
	{
		// The list is shared by all recorders of a test, so it shows the order between objects as
		// well as the number of updates.
		m_order->push_back(this);
		return RenderObj::Update(time, flags);
	}
	void AddToRenderQueues(BT::TSceneDescr& view, BT::RenderItemBatch&) override { added.push_back(&view); }

	std::vector<BT::TSceneDescr*> added;

private:
	std::vector<VisitRenderObj*>* m_order;
};

// A current render engine that has presented a frame, at frame stamp 5,
// with its main view and cache; classes "Lamp" (a light) and "Sparks" (a
// particle system).
class RenderObjCreateTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		VEX::SetObjectRenderLinks(&BT::RenderObjLinks());
		// With no presented frame creation returns null, so the count must be above zero. The
		// stamp 5 is what new objects are expected to carry.
		m_engine.m_presentedFrames = 1;
		m_engine.m_frameStamp = 5;
		m_engine.m_renderObjCache = std::make_unique<BT::RenderObjCache>();
		m_engine.m_mainView = std::make_unique<BT::TMainView>();
		BT::InitMainView(*m_engine.m_mainView);
		BT::g_RenderEngine.store(&m_engine);
		m_lamp = MakeClass("Lamp");
		Class(m_lamp)->m_classFlags |= VEX::cfLight;
		m_sparks = MakeClass("Sparks");
		Class(m_sparks)->m_classFlags |= VEX::cfParticles;
		m_mesh = MakeClass("Mesh");
		Class(m_mesh)->m_classFlags |= VEX::cfCodeRenderable;
	}
	void TearDown() override
	{
		m_engine.m_renderObjCache->Clear();
		// This cache is not part of the fixture, so objects left in it would outlive the game
		// objects they point to.
		BT::GlobalRenderObjCache().Clear();
		// Recorders are linked by hand and never added to a cache, so the fixture owns them and
		// deletes them here.
		for (VisitRenderObj* object : m_visited)
			delete object;
		BT::g_RenderEngine.store(nullptr);
		m_engine.m_mainView.reset();
		ObjectMapTest::TearDown();
		VEX::SetObjectRenderLinks(nullptr);
	}

	GameObject* Object(uint16_t classIndex, uint32_t mask = kCreateCustomData)
	{
		GameObject* object = Unfiled(mask);
		object->m_classIndex = classIndex;
		// Sets all the bits a main scene asks for, so an object is accepted unless a test clears
		// one.
		object->m_enumFlags |= kCreateGathered;
		object->SetStoredPos({1000, 1000, 0});
		return object;
	}
	static BT::RenderObj* Linked(GameObject* object)
	{
		return VEX::ObjectArena::FromOffset<BT::RenderObj>(object->GetRenderObject());
	}
	VisitRenderObj* Visited(GameObject* object)
	{
		auto* made = new VisitRenderObj(object, &m_updates);
		// Linking up front makes a visit find this recorder instead of creating a render object of
		// its own.
		object->m_renderObject = VEX::ObjectArena::ToOffset(made);
		m_visited.push_back(made);
		return made;
	}

	BT::RenderEngine m_engine;
	uint16_t m_lamp = 0, m_sparks = 0, m_mesh = 0;
	std::vector<VisitRenderObj*> m_updates;
	std::vector<VisitRenderObj*> m_visited;
};

// --- Creation ------------------------------------------------------------------------------

TEST_F(RenderObjCreateTest, ALightGetsItsKindLinkedStampedUpdatedAndCached)
{
	GameObject* lamp = Object(m_lamp);
	lamp->m_gameFlags |= VEX::gofDetailClassOptional;
	BT::RenderObj* made = BT::GetOrCreateRenderObj(m_engine, lamp, nullptr);
	BT::LightRenderObj* light = BT::AsLightRenderObj(made);
	ASSERT_NE(light, nullptr);
	EXPECT_EQ(Linked(lamp), made);
	EXPECT_EQ(made->GetOwner(), lamp);
	EXPECT_EQ(made->GetFrameMark(), 5);
	EXPECT_EQ(made->m_updatedFrame.load(), 5);
	// The mask keeps bits 25 and 26 together, so the check also fails if the other bit of the pair
	// is set beside the expected one.
	EXPECT_EQ(light->m_lightFlags & 0x6000000, BT::lofDetailOptional);
	EXPECT_EQ(m_engine.m_renderObjCache->GetLiveCount(), 1u);

	// A code-built class gets what its factory makes.
	GameObject* mesh = Object(m_mesh);
	EXPECT_NE(dynamic_cast<BT::MeshCR*>(BT::GetOrCreateRenderObj(m_engine, mesh, nullptr)), nullptr);
	EXPECT_EQ(m_engine.m_renderObjCache->GetLiveCount(), 2u);

	// Game flag 41 files it in the global cache.
	GameObject* ui = Object(m_lamp);
	ui->m_gameFlags |= BT::kGofGlobalRenderObjCache;
	ASSERT_NE(BT::GetOrCreateRenderObj(m_engine, ui, nullptr), nullptr);
	EXPECT_EQ(m_engine.m_renderObjCache->GetLiveCount(), 2u);
	EXPECT_EQ(BT::GlobalRenderObjCache().GetLiveCount(), 1u);
}

TEST_F(RenderObjCreateTest, WhenNothingCanBeMadeAStalePreviousObjectIsUnlinked)
{
	struct Case {
		const char* what;
		int32_t presented;
		bool particles;
		bool alive;
	} cases[] = {
		{"before the first present", 0, false, true},
		{"a particle system without a definition", 1, true, true},
		{"a dead object", 1, false, false},
	};
	// In each case the previous object is handed in and creation fails. Both directions of the
	// link must then be cut, or the game object would go on drawing through a stale render object.
	for (const Case& c : cases) {
		m_engine.m_presentedFrames = c.presented;
		GameObject* object = Object(c.particles ? m_sparks : m_lamp);
		if (c.particles)
			object->GetComponentCustomData()->m_string = MOR::StrID("NoSuchParticles");
		VisitRenderObj* stale = Visited(object);
		if (!c.alive)
			object->m_enumFlags &= ~VEX::efAlive;
		EXPECT_EQ(BT::GetOrCreateRenderObj(m_engine, object, stale), nullptr) << c.what;
		EXPECT_EQ(object->GetRenderObject(), 0u) << c.what;
		EXPECT_EQ(stale->GetOwner(), nullptr) << c.what;
	}
	// Neither a half-made object nor the stale one was filed in the cache, which is why the
	// fixture can delete the stale ones itself.
	EXPECT_EQ(m_engine.m_renderObjCache->GetLiveCount(), 0u);
}

TEST_F(RenderObjCreateTest, LessThanTheReserveFreeInThePoolMakesNothing)
{
	GameObject* lamp = Object(m_lamp);
	std::vector<void*> blocks;
	// Takes 1 MiB blocks until free space drops below the reserve. The allocation may fail
	// earlier, so the loop also stops on null and the assertion after it confirms the level was
	// reached.
	while (MOR::ObjectPoolFreeBytes() >= BT::kRenderObjPoolReserve) {
		void* block = MOR::ObjectPoolAlloc(1 << 20, 8);
		if (!block)
			break;
		blocks.push_back(block);
	}
	ASSERT_LT(MOR::ObjectPoolFreeBytes(), BT::kRenderObjPoolReserve);
	EXPECT_EQ(BT::GetOrCreateRenderObj(m_engine, lamp, nullptr), nullptr);
	for (void* block : blocks)
		MOR::ObjectPoolFree(block);
	// The same lamp succeeds once memory is back, so the refusal left nothing behind that blocks a
	// later attempt.
	EXPECT_NE(BT::GetOrCreateRenderObj(m_engine, lamp, nullptr), nullptr);
}

TEST_F(RenderObjCreateTest, TwoWorkersCreatingForOneObjectLeaveOneLinkedRenderObject)
{
	constexpr int kRounds = 1000;
	std::vector<GameObject*> lamps;
	// All lamps are made before the threads start, so the workers contend only inside
	// GetOrCreateRenderObj.
	for (int round = 0; round < kRounds; ++round)
		lamps.push_back(Object(m_lamp));
	std::vector<BT::RenderObj*> got[2] = {std::vector<BT::RenderObj*>(kRounds), std::vector<BT::RenderObj*>(kRounds)};
	// Both workers start each round together: they spin, so that a busy
	// machine's scheduler does not stretch every round.
	std::atomic<int> arrived{0};
	// The counter acts as a barrier: round 0 waits for 2 arrivals, round 1 for 4, so neither
	// worker can run a round ahead. Each worker writes only its own result vector, which is sized
	// beforehand and needs no lock.
	auto worker = [&](int i) {
		for (int round = 0; round < kRounds; ++round) {
			arrived.fetch_add(1);
			while (arrived.load() < 2 * (round + 1))
				std::this_thread::yield();
			got[i][size_t(round)] = BT::GetOrCreateRenderObj(m_engine, lamps[size_t(round)], nullptr);
		}
	};
	// Runs off the test thread, which stays free to watch for progress.
	auto race = std::async(std::launch::async, [&] {
		std::thread other(worker, 1);
		worker(0);
		other.join();
	});
	// A hang is 2 s without a round finishing; a loaded machine may stretch
	// the whole run well past that.
	for (int seen = -1; race.wait_for(std::chrono::seconds(2)) != std::future_status::ready;) {
		// Two equal readings 2 s apart mean that no worker arrived at a new round. Starting from
		// -1 lets the first reading pass.
		const int now = arrived.load();
		ASSERT_NE(now, seen) << "no round finished in 2 s";
		seen = now;
	}
	for (int round = 0; round < kRounds; ++round) {
		BT::RenderObj* linked = Linked(lamps[size_t(round)]);
		ASSERT_NE(linked, nullptr) << round;
		// The worker that loses the race must return the winner's object, not the one it made
		// itself.
		EXPECT_EQ(got[0][size_t(round)], linked) << round;
		EXPECT_EQ(got[1][size_t(round)], linked) << round;
		EXPECT_EQ(linked->GetOwner(), lamps[size_t(round)]) << round;
	}
	// The winners are cached, and so are the losers, detached.
	EXPECT_GE(m_engine.m_renderObjCache->GetLiveCount(), size_t(kRounds));
}

// --- The gathering visit ----------------------------------------------------------------------

class ObjectVisitTest : public RenderObjCreateTest {
protected:
	void SetUp() override
	{
		RenderObjCreateTest::SetUp();
		for (auto* task : {&m_first, &m_second}) {
			task->scenes.clear();
			task->allMask = kCreateGathered;
		}
		m_first.scenes.push_back({&m_sceneA, kCreateGathered});
		// Adds bit 0x10000 to the main mask, so an object from the fixture's helper enters this
		// scene only after a test sets that bit.
		m_first.scenes.push_back({&m_sceneB, 0x01010009}); // a light-shadow scene
		m_second.scenes.push_back({&m_sceneC, kCreateGathered});
		// An object is taken once per slot and generation. Separate slots let both passes take the
		// same object within one frame.
		m_first.slot = 0, m_first.generation = 1;
		m_second.slot = 1, m_second.generation = 1;
		for (BT::TSceneDescr* scene : {&m_sceneA, &m_sceneB, &m_sceneC})
			scene->flags = BT::kSceneMain;
	}

	// Declaration order matters here: the tasks take the addresses of the scenes, and the contexts
	// are built from the tasks.
	BT::TSceneDescr m_sceneA, m_sceneB, m_sceneC;
	BT::TObjectGatherTask m_first{&m_sceneA}, m_second{&m_sceneC};
	BT::GatherContext m_firstContext{m_first}, m_secondContext{m_second};
};

TEST_F(ObjectVisitTest, AnObjectNoSceneAcceptsGetsNoRenderObject)
{
	GameObject* lamp = Object(m_lamp);
	lamp->m_enumFlags &= ~0x8u;
	BT::GatherObjectVisit(m_firstContext, lamp, nullptr);
	EXPECT_EQ(lamp->GetRenderObject(), 0u);

	// Accepted, it gets one (a light: drawn in main scenes only).
	lamp->m_enumFlags |= 0x8u;
	// Same slot and generation as the refused visit, so a refusal must not mark the object as
	// taken.
	BT::GatherObjectVisit(m_firstContext, lamp, nullptr);
	EXPECT_NE(BT::AsLightRenderObj(Linked(lamp)), nullptr);
}

TEST_F(ObjectVisitTest, OneUpdatePerFrameAndOneAddPerPassAndScene)
{
	GameObject* object = Object(0);
	VisitRenderObj* drawn = Visited(object);
	object->m_enumFlags |= 0x10000; // the shadow scene's bit as well

	// Reached twice by the first pass (two cells), once by the second.
	BT::GatherObjectVisit(m_firstContext, object, nullptr);
	BT::GatherObjectVisit(m_firstContext, object, nullptr);
	BT::GatherObjectVisit(m_secondContext, object, nullptr);
	// Three visits by two passes give one update, because both passes run at frame stamp 5.
	EXPECT_EQ(m_updates.size(), 1u);
	EXPECT_EQ(drawn->added, (std::vector<BT::TSceneDescr*>{&m_sceneA, &m_sceneB, &m_sceneC}));

	// The next frame updates it again.
	m_engine.m_frameStamp = 6;
	// The new stamp allows another update and the new generation another add. Scenes A and B take
	// the object again, so the adds go from 3 to 5.
	m_first.generation = 2;
	BT::GatherObjectVisit(m_firstContext, object, nullptr);
	EXPECT_EQ(m_updates.size(), 2u);
	EXPECT_EQ(drawn->added.size(), 5u);
}

TEST_F(ObjectVisitTest, AnAttachmentReachedFirstIsUpdatedAfterItsParent)
{
	GameObject* parent = Object(0, kCreateAttach);
	GameObject* child = Object(0, kCreateAttach);
	Attach(parent, {child});
	VisitRenderObj* up = Visited(parent);
	VisitRenderObj* down = Visited(child);
	// With the parent clean, the first visit has no dirty transform of the parent's to hand down.
	parent->m_gameFlags &= ~uint64_t(VEX::gofDirtyTransform);

	BT::GatherObjectVisit(m_firstContext, child, nullptr);
	EXPECT_EQ(m_updates, (std::vector<VisitRenderObj*>{up, down}));
	// The parent was only updated on the child's behalf; it joins a scene when it is gathered
	// itself.
	EXPECT_TRUE(up->added.empty());
	EXPECT_EQ(down->added.size(), 1u);

	// Gathering the parent adds it and walks to the child, which this pass
	// has taken already; the parent's dirty transform reaches the child.
	parent->m_gameFlags |= VEX::gofDirtyTransform;
	BT::GatherObjectVisit(m_firstContext, parent, nullptr);
	EXPECT_EQ(m_updates.size(), 2u);
	EXPECT_EQ(up->added.size(), 1u);
	EXPECT_EQ(down->added.size(), 1u);
	// The flag is passed down even though the child is neither updated nor added again, so its
	// moved parent is not forgotten.
	EXPECT_TRUE(child->m_gameFlags & VEX::gofDirtyTransform);
}

} // namespace
