// Cursor picking on a flat map seen by view 0: the terrain point under a
// pixel, its map-border fallback, objects along the pixel's ray (the map's,
// the scripts' list, behind a hill), the surface fan; and the camera
// table's functions that need a map and a frame (IsPointInView,
// GetViewArea).
#include "BT/cameras/btCursorPick.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"
#include "VEX/world/geWalkable.h"
#include "tests/BT/cameras/cursorPickTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

// A 96 x 48 m map flat at height 0, a render engine with a 1000 x 1000
// back buffer and a view set whose view 0 has an active controller.
class CursorPick : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		test::ObjectMapTest::SetUp();
		VEX::RegisterLuaModules(L);
		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		m_realm.m_terrain->SetSize(161, 81, 0);
		SetHeight(0, 161, 0);
		m_realm.m_maxObjRadius = 10000;
		VEX::g_GameSession = &m_session;
		VEX::g_Realm = &m_realm;
		VEX::InitWalkables(&m_realm);

		m_engine.m_swapChain.m_width.store(1000);
		m_engine.m_swapChain.m_height.store(1000);
		BT::g_RenderEngine.store(&m_engine);
		m_views->SetCount(1);
		m_views->SelectController(VEX::ECameraKind::Max, 0);
		m_was = std::exchange(VEX::g_ViewSet, m_views.get());
		BT::SetCursorPickTerrain(*m_views, m_realm.m_terrain.get(), &m_realm);
		Look({10, 24, 10}, {30, 24, 0});
	}
	void TearDown() override
	{
		test::RunIn(L, "CollideLuaObjectGetBBox, CollideLuaObjectTestRay, g_CollideLuaObjects, area, pt = nil");
		m_views->DestroyViews();
		VEX::g_ViewSet = m_was;
		BT::g_RenderEngine.store(nullptr);
		VEX::DoneWalkables(&m_realm);
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		m_realm.m_terrain.reset();
		test::ObjectMapTest::TearDown();
	}

	// Places view 0 (metres), its camera and the frame's camera, and
	// refreshes the cursor record.
	void Look(const MOR::Pointf& eye, const MOR::Pointf& at)
	{
		test::PlaceViewAsAFrame(*m_views, m_engine, eye, at, {500, 500, MOR::nInvalidZ});
	}
	// Vertex columns [x0, x1) of every row at z millimetres.
	void SetHeight(int32_t x0, int32_t x1, int32_t z)
	{
		VEX::Terrain& t = *m_realm.m_terrain;
		for (int32_t y = 0; y < t.m_height; ++y)
			for (int32_t x = x0; x < x1; ++x)
				t.m_heights[size_t(y) * t.m_width + x] = uint16_t(z / 2);
	}
	// An object of a class whose ray tests the scripts answer: every ray
	// through its 4 x 4 x 5 m box hits.
	VEX::GameObject* Collided(const MOR::Point& pos)
	{
		static const char* const kBox = "function CollideLuaObjectGetBBox(o) return box(-2000, -2000, 0, 2000, 2000, 5000) end "
										"function CollideLuaObjectTestRay() return true end";
		EXPECT_EQ(test::RunIn(L, kBox), "");
		if (!m_collided)
			m_collided = MakeClass("CollideLuaObject");
		VEX::GameObject* object = VEX::GameObject::Create(m_collided, pos);
		EXPECT_NE(object, nullptr);
		return object;
	}
	MOR::Point Pos(int32_t x, int32_t y)
	{
		const VEX::TView& view = m_views->m_views[0];
		return BT::ScreenToTerrainPos(x, y, &view.m_transform, &view.m_camera);
	}

	VEX::Realm m_realm;
	VEX::GameSession m_session;
	BT::RenderEngine m_engine;
	std::unique_ptr<VEX::ViewSet> m_views = std::make_unique<VEX::ViewSet>();
	VEX::ViewSet* m_was = nullptr;
	uint16_t m_collided = 0;
};

bool Near(const MOR::Point& a, const MOR::Point& b, int32_t tolerance)
{
	return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance && a.z == b.z;
}

TEST_F(CursorPick, ThePixelsTerrainPointAndTheBorderBeyondTheHorizon)
{
	EXPECT_EQ(BT::ScreenToTerrainPos(500, 500, nullptr, nullptr), (MOR::Point{0, 0, MOR::nInvalidZ}));
	EXPECT_TRUE(Near(Pos(500, 500), {30000, 24000, 0}, 5)) << Pos(500, 500).x;
	EXPECT_TRUE(Near(m_views->m_cursorPick.m_centerPos, {30000, 24000, 0}, 5)) << "the frame's refresh";
	EXPECT_EQ(m_views->m_cursorPick.m_eye, (MOR::Point{10000, 24000, 10000}));

	Look({48, 24, 5}, {48, 40, 5}); // level, looking along +y
	EXPECT_EQ(Pos(500, 0), (MOR::Point{48000, 48000, 0})) << "above the horizon: the border ahead";
	EXPECT_EQ(Pos(0, 0), (MOR::Point{72000, 48000, 0})) << "the border along the ray's ground track (right is -x)";

	// A view far off the map (a damaged saved game can hold one) picks
	// points at the int32 limits.
	Look({1e30f, 24, 5}, {1e30f, 40, 5});
	EXPECT_EQ(m_views->m_cursorPick.m_eye, (MOR::Point{INT32_MAX, 24000, 5000}));
	EXPECT_EQ(Pos(500, 500).x, INT32_MAX);
}

TEST_F(CursorPick, ObjectsAlongTheRay)
{
	// Beside the ground track of the centre ray but within reach of it.
	VEX::GameObject* object = Collided({25000, 25500, 0});
	VEX::GameObject* elsewhere = Collided({50000, 5000, 0});
	VEX::PushCObject(L, elsewhere);
	VEX::PushCObject(L, object);
	lua_createtable(L, 2, 0);
	lua_insert(L, -3);
	lua_rawseti(L, -3, 2);
	lua_rawseti(L, -2, 1);
	lua_setglobal(L, "listed");

	struct Case {
		const char* what;
		int32_t reach;      // the map's largest object radius
		int32_t hill;       // the height of the ground between eye and object
		const char* listed; // g_CollideLuaObjects
		bool skipTerrain;
		bool hit;
	} cases[] = {
		{"on the map near the ray", 10000, 0, "nil", false, true},
		{"out of the map search", 0, 0, "nil", false, false},
		{"listed by the scripts, last in the list", 0, 0, "listed", false, true},
		{"behind a hill", 10000, 8000, "nil", false, false},
		{"behind a hill without the terrain test", 10000, 8000, "nil", true, true},
	};
	for (const Case& c : cases) {
		m_realm.m_maxObjRadius = c.reach;
		SetHeight(30, 37, c.hill); // 18 to 21.6 m
		ASSERT_EQ(test::RunIn(L, (std::string("g_CollideLuaObjects = ") + c.listed).c_str()), "");
		MOR::Point hit{1, 2, 3};
		std::vector<VEX::GameObject*> objects;
		std::vector<int64_t> distances;
		EXPECT_EQ(BT::GetCursorObject(500, 500, VEX::efRoot, &hit, &objects, &distances, false, c.skipTerrain),
			c.hit ? object : nullptr)
			<< c.what;
		EXPECT_EQ(objects.size(), c.hit ? 1u : 0u) << c.what;
		if (c.hit) {
			EXPECT_EQ(distances[0], int64_t((MOR::Point{10000, 24000, 10000}).Dist2(hit))) << c.what;
			EXPECT_GT(hit.x, 22000) << c.what;
		}
	}
	test::RunIn(L, "listed = nil");
	object->Destroy(false);
	elsewhere->Destroy(false);
}

TEST_F(CursorPick, AOneRayFanTakesTheWalkableHitUnlessAnObjectIsInTheWay)
{
	const BT::CursorFan fan{{10000, 24000, 10000}, {20000, 0, -10000}, {0, 1, 0}, 1, 600};
	EXPECT_TRUE(Near(BT::CursorFanPoint(fan, {}), {30000, 24000, 0}, 5));
	VEX::GameObject* object = Collided({25000, 24000, 0});
	VEX::GameObject* const candidates[] = {object};
	EXPECT_LT(BT::CursorFanPoint(fan, candidates).x, 24000) << "the object's face";
	object->Destroy(false);
}

TEST_F(CursorPick, CameraFunctionsThatNeedAMapAndAFrame)
{
	m_engine.m_mainView = std::make_unique<BT::TMainView>();
	m_engine.m_mainView->scene = std::make_unique<BT::TMainScene>();
	BT::TFrustum& frustum = m_engine.m_mainView->scene->frustum;
	frustum.FromCamera(m_views->m_views[0].m_camera);
	// A point whose pixel lies 5 pixels inside the viewport's left edge.
	VEX::LuaPushPoint(L, Pos(5, 500));
	lua_setglobal(L, "pt");
	ASSERT_EQ(test::RunIn(L, "assert(camera.IsPointInView(0, pt) and not camera.IsPointInView(10, pt))"), "");
	ASSERT_EQ(test::RunIn(L, "assert(camera.IsPointInView(1, 4, pt) and not camera.IsPointInView(1, 6, pt))"), "");

	ASSERT_EQ(test::RunIn(L, "area = {camera.GetViewArea()} assert(#area == 4 and area[1]:x() < area[2]:x())"), "");
	frustum.m_planes[4][0] = frustum.m_planes[4][1] = 0; // a level top plane
	ASSERT_EQ(test::RunIn(L, "local ok, text = camera.GetViewArea() assert(ok == false and text == 'math error')"), "");
	m_engine.m_mainView.reset();
	ASSERT_EQ(test::RunIn(L, "assert(select('#', camera.GetViewArea()) == 0)"), "");
}

} // namespace
