// The engine's cursor, screen and sky script functions on the flat test map
// (19200 units square) seen by view 0 of a view set, with a 1000 x 1000 back
// buffer and a headless main window whose stored mouse position stands at
// the centre: the terrain cursor, picking, cycling through stacked objects,
// precise selection, projections, pixel read-back requests, the sun and
// depth of field.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "BT/cameras/btCursorPick.h"
#include "BT/cameras/btPreciseSelection.h"
#include "BT/frame/btPixelRequest.h"
#include "BT/frame/btRenderEngine.h"
#include "VEX/input/appWindow.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geSceneParams.h"
#include "VEX/world/geViews.h"
#include "VEX/world/geWalkable.h"
#include "tests/BT/cameras/cursorPickTestSupport.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using test::TerrainCall;

// Fixture that puts its own render engine, main window and view set behind the process-wide
// pointers that the script functions read. Window and back buffer have the same 1000 x 1000 size,
// so a mouse position is also a pixel. TearDown takes the pointers back before the members they
// refer to are destroyed. Scripts run in the state L, so globals made for one test are cleared
// there as well.
class CursorExportsTest : public test::TerrainMapTest {
protected:
	void SetUp() override
	{
		test::TerrainMapTest::SetUp();
		VEX::InitWalkables(&m_realm);
		m_realm.m_maxObjRadius = 10000;
		m_engine.m_swapChain.m_width.store(1000);
		m_engine.m_swapChain.m_height.store(1000);
		BT::g_RenderEngine.store(&m_engine);
		m_window.m_fullscreenMode = 1;
		m_window.m_fullscreenWidth = m_window.m_fullscreenHeight = 1000;
		m_window.m_cursorPos = {500, 500, MOR::nInvalidZ};
		m_oldWindow = VEX::g_MainWindow.exchange(&m_window);
		m_views->SetCount(1);
		m_views->SelectController(VEX::ECameraKind::Max, 0);
		m_oldViews = std::exchange(VEX::g_ViewSet, m_views.get());
		BT::SetCursorPickTerrain(*m_views, &Ground(), &m_realm);
		// The centre ray drops 10 m over 16 m along y = 9600, so it is 5 m up at x = 10000 and
		// meets the ground at x = 18000. The ground is given to the cursor pick before this call,
		// which refreshes the cursor record from it.
		Look({2, 9.6f, 10}, {18, 9.6f, 0});
		// The frame's read-back requests are the process's: fresh ones.
		for (BT::TPixelRequestBase* request : {static_cast<BT::TPixelRequestBase*>(&BT::s_PixelRequest),
											   static_cast<BT::TPixelRequestBase*>(&BT::s_PixelWorldPosRequest)}) {
			request->m_requested.store(false);
			request->m_inFlight.store(false);
		}
		BT::s_PixelRequest.m_value = 0;
		BT::s_PixelWorldPosRequest.m_result = {0, 0, 0};
	}
	void TearDown() override
	{
		// Lua gives nil to the targets without a value, so one nil clears the whole list. A
		// ChangingMap left true would keep later picking calls in this state silent.
		test::RunIn(L, "CollideLuaObjectGetBBox, CollideLuaObjectTestRay, ChangingMap, A, B, C, D, P = nil");
		m_views->DestroyViews();
		VEX::g_ViewSet = m_oldViews;
		VEX::g_MainWindow.store(m_oldWindow);
		BT::g_RenderEngine.store(nullptr);
		VEX::DoneWalkables(&m_realm);
		test::TerrainMapTest::TearDown();
	}

	// Places view 0 (metres) as a frame would and refreshes the cursor record.
	void Look(const MOR::Pointf& eye, const MOR::Pointf& at)
	{
		test::PlaceViewAsAFrame(*m_views, m_engine, eye, at, m_window.m_cursorPos);
	}

	// An object at (x, y) in the global name whose ray tests the scripts
	// answer: every ray through its 3 x 3 x 20 m box hits, at the box.
	VEX::GameObject* Collided(const char* global, int32_t x, int32_t y, uint32_t flags = VEX::efVisible)
	{
		// Zero means the class isn't made yet: the first object of a test defines the two
		// answering functions and the class, later ones share them.
		if (!m_collided) {
			EXPECT_EQ(test::RunIn(L, "function CollideLuaObjectGetBBox() return box(-1500, -1500, 0, 1500, 1500, 20000) end "
									 "function CollideLuaObjectTestRay() return true end"),
				"");
			m_collided = MakeClass("CollideLuaObject");
		}
		VEX::GameObject* object = VEX::GameObject::Create(m_collided, {x, y, 0}, 1u << VEX::ComponentBit::Attach);
		EXPECT_NE(object, nullptr);
		object->SetEnumFlags(flags);
		VEX::PushCObject(L, object);
		lua_setglobal(L, global);
		return object;
	}

	// A case holds an expression, the text of its results and the report it logs. Results are
	// joined by spaces: '5 0' is two values, 'nil' is one nil and an empty text means that nothing
	// was returned.
	void CheckCases(std::initializer_list<test::TerrainScriptCase> cases) { CheckCalls(cases); }
	std::string Results(const std::string& expression) { return Call(expression).results; }

	BT::RenderEngine m_engine;
	VEX::AppWindow m_window;
	VEX::AppWindow* m_oldWindow = nullptr;
	std::unique_ptr<VEX::ViewSet> m_views = std::make_unique<VEX::ViewSet>();
	VEX::ViewSet* m_oldViews = nullptr;
	uint16_t m_collided = 0;
};

TEST_F(CursorExportsTest, TerrainCursorPointsWithBordersAndWithoutAMap)
{
	{
		std::lock_guard<std::mutex> guard(m_views->m_cursorPick.m_cursorLock);
		m_views->m_cursorPick.m_cursorPos = {100, 5000, 40};
		m_views->m_cursorPick.m_centerPos = {19000, 300, 40};
	}
	const MOR::Point xy = BT::ScreenToTerrainPos(300, 400, &m_views->m_views[0].m_transform, &m_views->m_views[0].m_camera);
	const std::string xyText = "(" + std::to_string(xy.x) + ", " + std::to_string(xy.y) + ", " + std::to_string(xy.z) + ")";
	// A border keeps the point inside the 19200 square and drops z: with 1000 the range is 1000 to
	// 18200, so (100, 5000) becomes (1000, 5000) and (19000, 300) becomes (18200, 1000). A border
	// of 0 or one that isn't a number leaves the point as stored, z included. The XY calls are
	// compared with what the engine gives for the same pixel.
	CheckCases({
		{"GetTerrainCursor(1000)", "(1000, 5000)", ""},
		{"GetTerrainCursor(0)", "(100, 5000, 40)", ""},
		{"GetTerrainCursor('a')", "(100, 5000, 40)", ""},
		{"GetTerrainGamepadCursor(1000)", "(18200, 1000)", ""},
		{"GetTerrainCursorXY(300, 400)", xyText.c_str(), ""},
		{"GetTerrainCursorXY(point(300, 400), nil)", xyText.c_str(), ""},
		{"GetTerrainCursorXY('x')", "(0, 0)", "VEX::l_GetTerrainCursorPointXY: Expected point"},
		{"GetTerrainCursorXY(1)", "(0, 0)", "VEX::l_GetTerrainCursorPointXY: Invalid Number of Arguments"},
		{"DebugSetBlockPassPos(point(1, 2), 3)", "", ""},
		{"DebugSetBlockPassPos('x')", "0", "VEX::l_DebugSetBlockPassPos: Expected point"},
	});
	// The rebuild of the cell runs here, with whatever the map's scripts say of it.
	EXPECT_EQ(Results("DebugSetBlockPassPos(point(5000, 5000))"), "");

	// Turning the view moves the point under the mouse, so the hand-written (100, 5000, 40)
	// survives only while updates are paused. After resuming, the view is placed again so that
	// there is an update to see.
	ASSERT_EQ(Results("PauseTerrainCursorUpdate()"), "");
	Look({2, 9.6f, 10}, {10, 9.6f, 0});
	EXPECT_EQ(Results("GetTerrainCursor()"), "(100, 5000, 40)") << "paused";
	ASSERT_EQ(Results("ResumeTerrainCursorUpdate()"), "");
	Look({2, 9.6f, 10}, {10, 9.6f, 0});
	EXPECT_NE(Results("GetTerrainCursor()"), "(100, 5000, 40)") << "resumed";

	// A null realm stands for having no map: the cursor functions return nothing and log nothing.
	// It is put back for the calls and the TearDown that follow.
	VEX::Realm* realm = std::exchange(VEX::g_Realm, nullptr);
	CheckCases({{"GetTerrainCursor()", "", ""}, {"GetTerrainGamepadCursor()", "", ""},
		{"GetTerrainCursorXY(300, 400)", "", ""}, {"GameToScreen(1, 2, 3)", "false (0, 0)", ""}});
	VEX::g_Realm = realm;
	m_views->SelectController(VEX::ECameraKind::None, 0);
	CheckCases({{"GetTerrainCursorXY(300, 400)", "(0, 0)",
		"VEX::l_GetTerrainCursorPointXY: VEX::g_pGame->GetFrameController()"}});
}

TEST_F(CursorExportsTest, PickingObjectsAndSurfacesUnderTheCursor)
{
	CheckCases({
		{"GetClosestSurfHitPoint()", "(0, 0)", ""},
		{"GetSurfaceCursorFanPt(0, 600)", "(0, 0)", ""},
		{"GetSurfaceCursorFanPt(1)", "(0, 0)", "VEX::l_GetSurfaceCursorFanPt: Invalid Number of Arguments"},
		{"GetCursorObjSel(point(500, 500), {})", "nil", ""},
		{"GetCursorObjSel(point(500, 500))", "nil", "VEX::l_GetCursorObjSel: Invalid Number of Arguments"},
		{"GetCursorObjSel(point(500, 500), 1)", "nil", "VEX::l_GetCursorObjSel: Expected table of objects"},
		{"GetCursorObjSel(point(500, 500), {}, 1)", "nil", "VEX::l_GetCursorObjSel: Expected boolean or nil"},
	});
	Collided("A", 10000, 9600);
	Collided("B", 10000, 9600);
	// A and B share one place and so one hit distance: the plain pick may return either, while the
	// pick from a list returns the first one listed. The boxes reach 1500 from the centre, so the
	// ray enters at x = 10000 - 1500 = 8500, give or take 5 for rounding. Pixel (500, 990) looks
	// down in front of the boxes and hits neither.
	CheckCases({
		{"GetTerrainCursorObj(point(0, 0)) == nil", "true", ""},
		{"(function() local o = GetTerrainCursorObj() return o == A or o == B end)()", "true", ""},
		{"tco(point(500, 500)) == GetTerrainCursorObj()", "true", ""},
		{"GetTerrainCursorObj(point(500, 990)) == nil", "true", ""},
		{"GetTerrainCursorObjSel() == nil", "true", ""},
		{"GetCursorObjSel(point(500, 500), {B, A}) == B", "true", ""},
		{"GetCursorObjSel(point(500, 500), {A, B}) == A", "true", ""},
		{"GetCursorObjSel(point(500, 990), {A, B}) == nil", "true", ""},
		{"(function() local x = GetClosestSurfHitPoint():x() return x >= 8495 and x <= 8505 end)()", "true", ""},
		{"GetClosestWalkSurfHitPoint()", "(0, 0)", ""},
	});
	const std::string surface = Results("GetSurfaceCursorFanPt(1, 600)");
	EXPECT_NE(surface, "(0, 0)");
	// A fan casts at most 1024 rays, however many are asked for (-1e12 keeps
	// 727379968 in its low 32 bits).
	const std::string widest = Results("GetSurfaceCursorFanPt(1024, 600)");
	// Both counts are above 1024 once they are 32 bits wide, so each must give the point found
	// with 1024 rays.
	for (const char* count : {"2147483647", "-1e12"})
		EXPECT_EQ(Results((std::string("GetSurfaceCursorFanPt(") + count + ", 600)").c_str()), widest) << count;
}

TEST_F(CursorExportsTest, CyclingThroughStackedObjects)
{
	// Along the centre ray, nearest first.
	Collided("A", 6000, 9600);
	Collided("B", 10000, 9600);
	Collided("C", 14000, 9600);
	// The boxes are 20 m high and the ray passes over x = 6000, 10000 and 14000 at 7.5, 5 and 2.5
	// m, so it meets all three. A call without an object starts with the nearest, a call with one
	// returns the next behind it, and after the last it wraps to the first. Unusable arguments are
	// reported, but the nearest object is still returned.
	CheckCases({
		{"GetNextObjectAtScreenPos() == A", "true", ""},
		{"GetNextObjectAtScreenPos(A) == B", "true", ""},
		{"GetNextObjectAtScreenPos(point(500, 500), B) == C", "true", ""},
		{"GetNextObjectAtScreenPos(C) == A", "true", ""},
		{"GetNextObjectAtScreenPos(point(500, 990))", "", ""},
		{"GetNextObjectAtScreenPos(function(o) return o ~= A end) == B", "true", ""},
		{"GetNextObjectAtScreenPos(function(o) return false end)", "", ""},
		{"GetNextObjectAtScreenPos('other', true) == A", "true", "GetNextObjectAtScreenPos - arguments mismatch!"},
	});
	test::RunIn(L, "ChangingMap = true");
	CheckCases({{"GetNextObjectAtScreenPos()", "", ""}, {"GetPreciseCursorObj()", "", ""},
		{"GetPreciseCursorObjsArea()", "", ""}});
}

TEST_F(CursorExportsTest, TopmostFoldsChildrenIntoTheirParentAtTheNearerHit)
{
	VEX::GameObject* parent = Collided("P", 10000, 1000, 0); // off the ray, not a candidate
	VEX::GameObject* near = Collided("A", 6000, 9600);
	Collided("B", 10000, 9600);
	VEX::GameObject* far = Collided("C", 14000, 9600);
	// Attach returns null on success. The parent lies off the ray, so it can be found through its
	// children only.
	ASSERT_EQ(parent->Attach(near, -1, true, true), nullptr);
	ASSERT_EQ(parent->Attach(far, -1, true, true), nullptr);
	// With 'topmost' the hits on A and C both count for P, at A's distance: the order is P, B and
	// then P again. If the farther hit counted, B would come first.
	CheckCases({
		{"GetNextObjectAtScreenPos() == A", "true", ""},
		{"GetNextObjectAtScreenPos('topmost') == P", "true", ""},
		{"GetNextObjectAtScreenPos('topmost', P) == B", "true", ""},
		{"GetNextObjectAtScreenPos('topmost', B) == P", "true", ""},
	});
}

TEST_F(CursorExportsTest, PreciseSelectionResults)
{
	VEX::GameObject* a = Collided("A", 1000, 1000);
	VEX::GameObject* dead = Collided("B", 2000, 1000);
	{
		BT::PreciseSelectionResults& r = BT::g_PreciseSelectionResults;
		std::lock_guard<std::mutex> guard(r.m_lock);
		r.m_current = 1;
		r.m_areas[1][0] = {{a, dead}, {0, 1414}, {75, 6}};
		r.m_areas[0][0] = {{dead}, {5}, {5}}; // not published
		r.m_selected[0] = a;
	}
	// Destroyed after it was stored: the query has to drop B from all three lists, so that 0 and
	// 75 still belong to A. The six results are two sets of three tables, the second one empty.
	dead->Destroy(false);
	CheckCases({
		{"GetPreciseCursorObj() == A", "true", ""},
		{"select(2, GetPreciseCursorObj())", "nil", ""},
		{"select('#', GetPreciseCursorObjsArea())", "6", ""},
		{"(function() local o, d, n, o2, d2, n2 = GetPreciseCursorObjsArea() "
		 "return #o, o[1] == A, d[1], n[1], #d, #n, #o2, #d2, #n2 end)()",
			"1 true 0 75 1 1 0 0 0", ""},
	});
	BT::PreciseSelectionResults& r = BT::g_PreciseSelectionResults;
	std::lock_guard<std::mutex> guard(r.m_lock);
	// The results are global and hold pointers to this test's objects, so they are emptied before
	// those objects go away.
	r.m_areas[0][0] = r.m_areas[1][0] = {};
	r.m_selected[0] = nullptr;
}

TEST_F(CursorExportsTest, ProjectionsBetweenWorldAndScreen)
{
	// The terrain point under the stored mouse position lands on that pixel.
	const TerrainCall round = Call("GameToScreen(GetTerrainCursor())");
	ASSERT_EQ(round.results.substr(0, 5), "true ");
	int x = 0, y = 0;
	ASSERT_EQ(sscanf(round.results.c_str(), "true (%d, %d)", &x, &y), 2) << round.results;
	EXPECT_LE(std::abs(x - 500), 1);
	EXPECT_LE(std::abs(y - 500), 1);

	const BT::TCamera& camera = m_views->m_views[0].m_camera;
	MOR::Point front;
	camera.GameToScreen({9000, 9600, 2000}, front, false);
	MOR::Pointf eye, point;
	camera.ScreenToWorldRay(300, 200, eye, point);
	// The script call passes a precision of 10, so a metre is 1000 x 10 = 10000 units. Adding 0.1
	// before cutting the fraction saves values that float rounding left just below a whole number:
	// 95999.95 becomes 96000.
	auto units = [](float v) { return std::to_string(int32_t(std::trunc(double(v) * 10000 + 0.1))); };
	const std::string unprojected = "(" + units(point.x) + ", " + units(point.y) + ", " + units(point.z) + ") (" +
									units(eye.x) + ", " + units(eye.y) + ", " + units(eye.z) + ")";
	// Behind the eye, mirrored through the camera plane onto the point above.
	const MOR::Pointf f = camera.GetAxis(2);
	const MOR::Pointf e = camera.GetEye();
	const MOR::Pointf ahead{9 - e.x, 9.6f - e.y, 2 - e.z};
	// d is the point's depth along the view axis. Taking away 2 * d * f turns it into d - 2d = -d
	// and leaves the sideways offsets alone; here (9000, 9600, 2000) becomes about (-8258, 9600,
	// 12787).
	const float d = ahead.x * f.x + ahead.y * f.y + ahead.z * f.z;
	const MOR::Point behind{int32_t(std::lround((9 - 2 * d * f.x) * 1000)), int32_t(std::lround((9.6f - 2 * d * f.y) * 1000)),
		int32_t(std::lround((2 - 2 * d * f.z) * 1000))};
	const std::string behindCall = "GameToScreen(" + std::to_string(behind.x) + ", " + std::to_string(behind.y) + ", " +
								   std::to_string(behind.z) + ")";
	const TerrainCall mirrored = Call(behindCall);
	int mx = 0, my = 0;
	// The result is false because the point is behind the eye, yet the pixel is that of the point
	// in front, within one.
	ASSERT_EQ(sscanf(mirrored.results.c_str(), "false (%d, %d)", &mx, &my), 2) << mirrored.results;
	EXPECT_LE(std::abs(mx - front.x), 1);
	EXPECT_LE(std::abs(my - front.y), 1);

	// GetCameraLH takes angles of 21600 to the turn: 27000 - 21600 = 5400 gives the same as 5400,
	// and 10800, half a turn, flips the sign. GameToScreenFromView returns one pixel for each
	// point after eye and target, nothing when there are none, and its own target lands in the
	// centre, (500, 500).
	CheckCases({
		{"GameToScreen(1, 2)", "", "VEX::l_GameToScreen: Invalid Number of Arguments"},
		{"GameToScreenXY('a')", "", "VEX::l_GameToScreen: Expected point"},
		{"ScreenToGame(point(300, 200), 10)", unprojected.c_str(), ""},
		{"ScreenToGame()", "nil", "VEX::l_ScreenToGame: Invalid Number of Arguments"},
		{"GameToScreenFromView(point(2000, 9600, 10000), point(18000, 9600, 0))", "", ""},
		{"select('#', GameToScreenFromView(point(2000, 9600, 10000), point(18000, 9600, 0), point(10000, 9600), "
		 "point(10000, 9600, -90000)))",
			"2", ""},
		{"GameToScreenFromView(point(2000, 9600, 10000), point(18000, 9600, 0), 0, 0, point(18000, 9600, 0)) == "
		 "point(500, 500)",
			"true", ""},
		{"GameToScreenFromView(point(1, 2))", "nil", "VEX::l_GameToScreenFromView: Invalid Number of Arguments"},
		{"GameToCamera(point(1, 2, 3), point(18000, 9600, 0), point(0, 0))", "false", ""},
		{"GameToCamera(point(1, 2, 3))", "nil", "VEX::l_GameToCamera: Invalid Number of Arguments"},
		{"CameraPosLastRenderedFrame()", "(2000, 9600, 10000)", ""},
		{"GetCameraLH(0, 5)", "5 0", ""},
		{"GetCameraLH(5400, 4096)", "0 4096", ""},
		{"GetCameraLH(27000, 4096)", "0 4096", ""},
		{"GetCameraLH(10800, 100)", "-100 0", ""},
		{"GetCameraLH(1)", "nil", "VEX::l_GetCameraLH: Invalid Number of Arguments"},
		{"GetPosHash(1, 2) == GetPosHash(point(1, 2)), GetPosHash(1, 2) ~= GetPosHash(1, 2, 0)", "true true", ""},
		{"GetPosHash(1, 2, nil) == GetPosHash(1, 2), GetPosHash(1, 2, 3, 'x') == GetPosHash(1, 2, 3)", "true true", ""},
		{"GetPosHash(1)", "", "VEX::l_GetPosHash: Invalid Number of Arguments"},
		{"SetCameraOffset(1024, 512)", "", ""},
		{"SetCameraOffset(1)", "nil", "VEX::l_SetCameraOffset: Invalid Number of Arguments"},
	});
	const std::string raised = Results("(GameToScreenFromView(point(1, 2), point(3, 4), 5))");
	EXPECT_NE(raised.find("bad argument #3 to 'GameToScreenFromView' ('point' expected)"), std::string::npos) << raised;
	EXPECT_EQ(Results("GetPosHash(1, 2, 3)"), std::to_string(int64_t(MOR::HashPoint{}({1, 2, 3}))));
	// One pixel is 2 / 1000 of the clip range -1 to 1, and 1024 counts as one pixel: 1024 gives
	// 0.002, 512 gives 0.001, negated because screen y runs downwards.
	EXPECT_FLOAT_EQ(m_views->m_views[0].m_camera.m_jitter[0], 0.002f);
	EXPECT_FLOAT_EQ(m_views->m_views[0].m_camera.m_jitter[1], -0.001f);

	m_views->m_views[0].m_camera = BT::TCamera();
	CheckCases({{"GameToScreen(point(1, 2, 3))", "false (0, 0, 0)", ""}, {"GameToScreenXY(1, 2, 3)", "false 0 0", ""}});
}

TEST_F(CursorExportsTest, PixelReadBackRequests)
{
	BT::TPixelRequest& colour = BT::s_PixelRequest;
	BT::TPixelWorldPosRequest& world = BT::s_PixelWorldPosRequest;
	CheckCases({{"ReturnPixel()", "0", ""}, {"ReturnPixelWorldPos()", "(0, 0, 0)", ""},
		{"RequestPixel('x')", "nil", "VEX::l_RequestPixel: Expected point"},
		{"RequestPixel(1)", "nil", "VEX::l_RequestPixel: Invalid Number of Arguments"},
		{"RequestPixelWorldPos(1, 'y')", "nil", "VEX::l_RequestPixelWorldPos: Expected number"}});
	EXPECT_FALSE(colour.m_requested.load());
	EXPECT_FALSE(world.m_requested.load());

	// The frame's part: take up, then complete.
	auto takeUp = [](BT::TPixelRequestBase& r) {
		ASSERT_TRUE(r.m_requested.load());
		// In flight is set before requested is cleared. The other way round there would be a
		// moment with both flags down, in which ReturnPixel would hand out the old value.
		r.m_inFlight.store(true);
		r.m_requested.store(false);
	};
	// Coordinates are stored as fractions of the back buffer: 250 / 1000 = 0.25. Until the frame
	// completes the request, ReturnPixel returns nothing.
	CheckCases({{"RequestPixel(250, point(1, 1))", "nil", "VEX::l_RequestPixel: Expected number"},
		{"RequestPixel(250, 750)", "", ""}, {"ReturnPixel()", "", ""}});
	float u = 0, v = 0;
	colour.GetCoords(u, v);
	EXPECT_EQ(u, 0.25f);
	EXPECT_EQ(v, 0.75f);
	takeUp(colour);
	EXPECT_EQ(Results("ReturnPixel()"), "") << "in flight";
	colour.m_value = 0xFF00FF00u;
	colour.m_inFlight.store(false);
	EXPECT_EQ(Results("ReturnPixel()"), "4278255360");

	// Pixels outside the buffer are clamped: 5000 to 1.0 and -10 to 0.0. The third coordinate
	// plays no part.
	CheckCases({{"RequestPixelWorldPos(point(5000, -10, 7))", "", ""}, {"ReturnPixelWorldPos()", "", ""}});
	world.GetCoords(u, v);
	EXPECT_EQ(u, 1.0f);
	EXPECT_EQ(v, 0.0f);
	takeUp(world);
	world.m_result = {-2.5f, 2.5f, 0.001f};
	world.m_inFlight.store(false);
	// Metres become units by adding 0.1 and cutting the fraction towards zero: 2500.1 gives 2500,
	// but -2499.9 gives -2499.
	EXPECT_EQ(Results("ReturnPixelWorldPos()"), "(-2499, 2500, 1)");
	// A pixel in no viewport: the frame answers the origin without a read-back.
	ASSERT_EQ(Results("RequestPixelWorldPos(10, 10)"), "");
	world.m_result = {0, 0, 0};
	world.m_requested.store(false);
	EXPECT_EQ(Results("ReturnPixelWorldPos()"), "(0, 0, 0)");
	colour.m_value = 0;
}

TEST_F(CursorExportsTest, SunPositionAndTheDayClock)
{
	m_engine.UpdateSunModel();
	CheckCases({
		{"SetTimeOfDay(720000, 1000)", "", ""},
		{"(function() local a, e = GetSunPos() local b, f = GetSunPos(720000) return a == b and e == f, e > 0 end)()",
			"true true", ""},
		{"(function() local a, e = GetSunPos(1, 2) local b, f = GetSunPos() return a == b and e == f end)()", "true",
			""},
		{"SetTimeOfDay(0, 0)", "nil", "VEX::l_SetTimeOfDay: Invalid Parameter"},
		{"SetTimeOfDay(0)", "nil", "VEX::l_SetTimeOfDay: Invalid Number of Arguments"},
		{"GetSunPos('x')", "nil", "VEX::l_GetSunPos: Expected number"},
	});
	// 720000 * 1000 / 60000 = 12000 ms have passed in the day, so on a clock standing at 0 it
	// began at -12000. The rejected calls in between changed neither value.
	EXPECT_EQ(m_engine.m_msPerHour.load(), 1000);
	EXPECT_EQ(m_engine.m_dayStart.load(), -12000);
}

TEST_F(CursorExportsTest, DepthOfFieldParameters)
{
	VEX::g_SceneParamsDirty = false;
	// GetDOFParams returns six values. Four arguments are enough to derive them all, seven give
	// the six directly plus one that isn't read back, and five change nothing and report nothing.
	// Extreme input still has to keep the four distances in order, and (100, 0, 0) puts both far
	// distances at 2047000.
	CheckCases({
		{"SetDOFParams(10, 30, 5, 0)", "", ""},
		{"GetDOFParams()", "5 3 10 3 30 90", ""},
		{"SetDOFParams(1, 2, 3, 4, 5)", "", ""},
		{"GetDOFParams()", "5 3 10 3 30 90", ""},
		{"SetDOFParams(1, 2, 3, 4, 5, 6, 0)", "", ""},
		{"GetDOFParams()", "1 2 3 4 5 6", ""},
		{"SetDOFParams(1, 2, 'x')", "nil", "VEX::l_SetDOFParams: Expected number"},
		{"(function() SetDOFParams(50, 20, 0) local s, nd, nf, fs, ff, fd = GetDOFParams() "
		 "return s == 20 and fs == 20, nd <= nf and nf <= ff and ff <= fd end)()",
			"true true", ""},
		{"(function() SetDOFParams(100, 0, 0) local s, nd, nf, fs, ff, fd = GetDOFParams() "
		 "return fs, ff, fd end)()",
			"0 2047000 2047000", ""},
	});
	EXPECT_TRUE(VEX::g_SceneParamsDirty);
	test::RunIn(L, "SetDOFParams(0, 0, 0, 0, 0, 0, 0)");
}

} // namespace
