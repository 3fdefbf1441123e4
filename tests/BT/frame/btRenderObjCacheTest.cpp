/*
 * Runs the render object cache through chosen frame stamps and checks its two-step eviction: one
 * EvictUnused call detaches and parks an object last drawn before the given frame, and the next
 * call releases it. The fixture links game objects and render objects in both directions, and a
 * released object logs its address in a shared list, which lets a test tell parked from freed. The
 * last test runs a cache owned by a render engine.
 */
#include "BT/frame/btRenderObjCache.h"

#include <algorithm>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/geMapTestSupport.h"

#include <gtest/gtest.h>

namespace {

using VEX::GameObject;

// Holds addresses of objects already deleted, so entries may be compared but not dereferenced.
// SetUp empties it because it outlives each test.
std::vector<const BT::RenderObj*> s_releasedRenderObjs;

// Notes its release.
class CachedRenderObj final : public BT::RenderObj {
public:
	using RenderObj::RenderObj;
	void Release() override
	{
		s_releasedRenderObjs.push_back(this);
		delete this;
	}
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
};

class RenderObjCacheTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		VEX::SetObjectRenderLinks(&BT::RenderObjLinks());
		s_releasedRenderObjs.clear();
	}
	void TearDown() override
	{
		// Cached objects point back to their game objects, so they go while the map still stands.
		m_cache.Clear();
		ObjectMapTest::TearDown();
		VEX::SetObjectRenderLinks(nullptr);
	}

	// A render object drawn last at stamp, linked from a new game object with
	// the game flags (or from none), added to the cache.
	CachedRenderObj* Drawn(uint16_t stamp, uint64_t gameFlags = 0, bool owned = true)
	{
		GameObject* owner = owned ? Unfiled() : nullptr;
		auto* object = new CachedRenderObj(owner);
		object->m_requestFrame.store(stamp);
		if (owner) {
			owner->m_gameFlags |= gameFlags;
			owner->m_renderObject = VEX::ObjectArena::ToOffset(object);
		}
		m_cache.Add(object);
		return object;
	}
	static bool Released(const BT::RenderObj* object)
	{
		// Exactly one entry is required, so a double release fails the check just as a missing one
		// does.
		return std::count(s_releasedRenderObjs.begin(), s_releasedRenderObjs.end(), object) == 1;
	}

	BT::RenderObjCache m_cache;
};

TEST_F(RenderObjCacheTest, ObjectsNotDrawnSinceTheFrameAreDetachedThenReleasedByTheNextEviction)
{
	CachedRenderObj* stale = Drawn(99);
	CachedRenderObj* fresh = Drawn(100);
	CachedRenderObj* ownerless = Drawn(50, 0, false);
	GameObject* owner = stale->GetOwner();

	m_cache.EvictUnused(100);
	EXPECT_EQ(m_cache.GetLiveCount(), 1u);
	EXPECT_EQ(m_cache.GetParkedCount(), 2u);
	EXPECT_TRUE(s_releasedRenderObjs.empty());
	EXPECT_EQ(owner->m_renderObject, 0u);
	EXPECT_EQ(stale->GetOwner(), nullptr);
	EXPECT_NE(fresh->GetOwner()->m_renderObject, 0u);

	// Same frame, yet the parked pair goes now, while the object stamped 100 still counts as drawn
	// at frame 100.
	m_cache.EvictUnused(100);
	EXPECT_TRUE(Released(stale));
	EXPECT_TRUE(Released(ownerless));
	EXPECT_EQ(s_releasedRenderObjs.size(), 2u);
	EXPECT_EQ(m_cache.GetParkedCount(), 0u);
	EXPECT_EQ(m_cache.GetLiveCount(), 1u);
}

TEST_F(RenderObjCacheTest, AlwaysRenderableObjectsAreNeverEvictedByAge)
{
	CachedRenderObj* kept = Drawn(1, VEX::gofAlwaysRenderable);
	CachedRenderObj* other = Drawn(1, VEX::gofUILObject);
	m_cache.EvictUnused(1000);
	// Release takes two evictions, so a single call would not show whether the flag or mere
	// parking kept the object alive.
	m_cache.EvictUnused(2000);
	EXPECT_EQ(m_cache.GetLiveCount(), 1u);
	EXPECT_FALSE(Released(kept));
	EXPECT_TRUE(Released(other));
	EXPECT_NE(kept->GetOwner(), nullptr);
}

TEST_F(RenderObjCacheTest, ANewerRenderObjectKeepsTheLinkWhileTheOldOneGoes)
{
	CachedRenderObj* old = Drawn(10);
	GameObject* owner = old->GetOwner();
	auto* newer = new CachedRenderObj(owner);
	owner->m_renderObject = VEX::ObjectArena::ToOffset(newer);

	m_cache.EvictUnused(20);
	// Eviction zeroes the owner's link only if it still names the evicted object; otherwise the
	// newer object would be lost to its owner.
	EXPECT_EQ(owner->m_renderObject, VEX::ObjectArena::ToOffset(newer));
	EXPECT_EQ(old->GetOwner(), owner); // keeps its back link, parked all the same
	m_cache.EvictUnused(20);
	EXPECT_TRUE(Released(old));
	EXPECT_EQ(owner->m_renderObject, VEX::ObjectArena::ToOffset(newer));
	newer->Release();
}

TEST_F(RenderObjCacheTest, StampsCompareAcrossTheWrap)
{
	// The expected results match a signed 16-bit difference: 2 - 65530 wraps to 8, so it stays,
	// while 40000 - 7000 = 33000 exceeds 32767, wraps to -32536 and counts as older.
	struct Case {
		uint16_t stamp, frame;
		bool stays;
	} cases[] = {{65535, 5, false}, {2, 65530, true}, {99, 100, false}, {100, 100, true}, {40000, 7000, false}};
	for (const Case& c : cases) {
		EXPECT_EQ(BT::IsStampAtOrAfter(c.stamp, c.frame), c.stays) << c.stamp << " " << c.frame;
		Drawn(c.stamp);
		m_cache.EvictUnused(c.frame);
		EXPECT_EQ(m_cache.GetLiveCount(), c.stays ? 1u : 0u) << c.stamp << " " << c.frame;
		m_cache.Clear();
	}
}

TEST_F(RenderObjCacheTest, ClearReleasesLiveAndParkedObjectsAndLeavesNothingForTheNextEviction)
{
	m_cache.Clear();
	EXPECT_TRUE(s_releasedRenderObjs.empty());
	Drawn(1);
	Drawn(9);
	// Parks the object stamped 1 and keeps the one stamped 9, so Clear meets one of each kind.
	m_cache.EvictUnused(5);
	m_cache.Clear();
	EXPECT_EQ(s_releasedRenderObjs.size(), 2u);
	m_cache.EvictUnused(5);
	EXPECT_EQ(s_releasedRenderObjs.size(), 2u);
	EXPECT_EQ(m_cache.GetLiveCount() + m_cache.GetParkedCount(), 0u);
}

TEST_F(RenderObjCacheTest, TheEnginesCacheEmptiesWithTheFrameStateAndGoesAtShutdown)
{
	BT::RenderEngine engine;
	// ResetFrameState takes no engine and reaches this one through the global pointer, which must
	// be reset before the local engine goes out of scope.
	BT::g_RenderEngine.store(&engine);
	BT::g_FrameFeatures.m_createRenderObjCache();
	engine.m_hasRenderObjCache = true;
	ASSERT_TRUE(engine.m_renderObjCache);
	auto* object = new CachedRenderObj(nullptr);
	engine.m_renderObjCache->Add(object);
	BT::ResetFrameState();
	EXPECT_TRUE(Released(object));
	BT::EngineShutdown(engine);
	EXPECT_FALSE(engine.m_renderObjCache);
	BT::g_RenderEngine.store(nullptr);
}

} // namespace
