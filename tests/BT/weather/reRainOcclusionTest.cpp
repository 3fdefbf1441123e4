// The rain occlusion scene gathers what stands on the map: objects over the
// camera's first bt.RainOcclusionDepth metres of view, however high above
// them, and nothing beyond.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "BT/frame/btObjectGather.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btTerrainMinMax.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/weather/reRainOcclusion.h"
#include "VEX/objects/geObjectServices.h"
#include "VEX/world/geTerrain.h"
#include "MOR/core/appConfig.h"
#include "tests/BT/frame/renderQueueTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

// An object's render object with a 1 m bounding sphere about its position,
// noting the scenes it is added to.
class RoofRenderObj final : public BT::RenderObj {
public:
	using RenderObj::RenderObj;
	bool GetLocalBounds(MOR::Pointf& centre, float& radius) override
	{
		centre = {0, 0, 0};
		radius = 1.0f;
		return true;
	}
	void AddToRenderQueues(BT::TSceneDescr& view, BT::RenderItemBatch&) override { added.push_back(&view); }

	std::vector<BT::TSceneDescr*> added;
};

// A 96 x 48 m map on flat ground 1 m high, a current render engine with its
// main view, and the occlusion scene; the main camera 2 m up at (4 m, 24 m)
// looks along x.
class RainOcclusionGather : public test::MapTest {
protected:
	void SetUp() override
	{
		MapTest::SetUp();
		VEX::SetObjectRenderLinks(&BT::RenderObjLinks());
		m_engine.m_presentedFrames = 1;
		m_engine.m_frameStamp = 5;
		m_engine.m_mainView = std::make_unique<BT::TMainView>();
		BT::InitMainView(*m_engine.m_mainView);
		BT::g_RenderEngine.store(&m_engine);

		m_terrain.SetSize(161, 81, 0);
		std::fill(m_terrain.m_heights, m_terrain.m_heights + 161 * 81, uint16_t(500));
		auto tree = std::make_unique<BT::TTerrainMinMaxTree>(BT::TTerrainMinMaxTree::Shape(161, 81));
		tree->m_terrain = &m_terrain;
		tree->m_nodes = new BT::TTerrainMinMaxTree::TNode[tree->m_nodeCount]();
		BT::g_FrameFeatures.m_buildTerrainMinMax(*tree, 0, 1, tree->m_levels, 0, 0, tree->m_size - 1);
		m_engine.m_terrainMinMax = std::move(tree);

		BT::RainCreateOcclusionScene(256);
		BT::TCamera& camera = m_engine.m_mainView->scene->camera;
		camera.m_transform = {{{0, -1, 0}, {0, 0, 1}, {1, 0, 0}}, {4, 24, 2}, 1.0f};
		camera.UpdateMatrices();
	}
	void TearDown() override
	{
		for (const auto& made : m_made)
			made->m_owner.store(nullptr);
		BT::RainDestroyOcclusionScene();
		BT::g_RenderEngine.store(nullptr);
		m_engine.m_mainView.reset();
		MapTest::TearDown();
		VEX::SetObjectRenderLinks(nullptr);
	}

	// An object on the map at (x, y, z) metres with its render object.
	RoofRenderObj* Place(float x, float y, float z)
	{
		VEX::GameObject* object =
			Put({int32_t(x * 1000), int32_t(y * 1000), int32_t(z * 1000)}, BT::GatherEnumMask(12));
		m_made.push_back(std::make_unique<RoofRenderObj>(object));
		object->m_renderObject = VEX::ObjectArena::ToOffset(m_made.back().get());
		return m_made.back().get();
	}
	bool Gathered(const RoofRenderObj* made) const
	{
		return std::count(made->added.begin(), made->added.end(), BT::RainOcclusionScene()) == 1;
	}

	test::ScopedRenderWorkers m_workers{3};
	BT::RenderEngine m_engine;
	VEX::Terrain m_terrain;
	std::vector<std::unique_ptr<RoofRenderObj>> m_made;
};

TEST_F(RainOcclusionGather, ObjectsOverTheFirstSeventyMetresAreGatheredHoweverHigh)
{
	RoofRenderObj* roof = Place(24, 24, 4);     // 20 m ahead, 4 m up
	RoofRenderObj* canopy = Place(30, 20, 300); // 26 m ahead, far above the view
	RoofRenderObj* beyond = Place(90, 24, 4);   // 86 m ahead
	RoofRenderObj* behind = Place(1, 24, 4);    // behind the camera
	BT::RainGatherOcclusion(*m_engine.m_mainView->scene);
	ASSERT_EQ(BT::RainOcclusionFlags(), 12u);
	EXPECT_TRUE(Gathered(roof));
	EXPECT_TRUE(Gathered(canopy)) << "the slice reaches up bt.RainOcclusionFrustumExtrude metres";
	EXPECT_FALSE(Gathered(beyond)) << "past bt.RainOcclusionDepth";
	EXPECT_FALSE(Gathered(behind));
	EXPECT_NEAR(roof->m_boundsCenter.x, 24.0f, 1e-3f) << "the bounds follow the object's place";

	// The limit follows the setting.
	auto* depth = static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.RainOcclusionDepth"));
	ASSERT_NE(depth, nullptr);
	const int64_t saved = std::exchange(depth->m_value, 100);
	for (const auto& made : m_made)
		made->added.clear();
	m_engine.m_frameStamp = 6;
	BT::RainGatherOcclusion(*m_engine.m_mainView->scene);
	depth->m_value = saved;
	EXPECT_TRUE(Gathered(beyond)) << "within 100 m";
	EXPECT_TRUE(Gathered(roof));
}

} // namespace
