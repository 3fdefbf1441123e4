// The debug drawing script functions and the unit log, run by scripts in the
// engine's main state over a flat map at height 300, and the double-update
// report of the animation code.
#include "BT/debug/luaDebugDraw.h"

#include <gtest/gtest.h>

#include <string>

#include "BT/debug/btDebugRenderables.h"
#include "BT/debug/luaUnitLog.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaCallback.h"
#include "VEX/script/luaThreads.h"
#include "tests/BT/debug/debugDrawTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

// Runs up for the whole life of the test program and is not reset between tests, so a test has to
// compare it with a value it read beforehand.
int s_dbgWakeUps = 0;
void CountDbgWakeUp() { ++s_dbgWakeUps; }
VEX::CallbackRegistration<VEX::VoidCallback> s_dbgWake(VEX::WakeCallbacks, "zzDebugDrawTest", CountDbgWakeUp);

// Shared fixture. The base SetUp has to run first, because the registration after it works on L,
// and the base TearDown has to run last for the same reason. Tests keep their placed objects in
// the Lua global "units", which is where TearDown looks for them.
class DebugDrawScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		BT::RegisterDebugDrawFunctions(L);
		// Tests overwrite the global game time to control the gaps between log entries, so the
		// value found here is put back in TearDown.
		m_time = VEX::GameTimeScheduler.m_time;
		ScriptClass("Unit");
	}
	// Slots are released while "units" still leads to the objects; clearing the global first would
	// leave nothing to walk. The slot pool outlives a test, so a slot left taken would also upset
	// the exact count in the pool test.
	void TearDown() override
	{
		// Slots are bound to records, which the next test reuses.
		// Every entry: a test may fill the table with gaps.
		lua_getglobal(L, "units");
		// A test that never set "units" leaves nil here, and lua_next needs a table.
		if (lua_istable(L, -1)) {
			lua_pushnil(L);
			while (lua_next(L, -2)) {
				BT::UnitLogObjectDone(static_cast<VEX::GameObject*>(VEX::LuaToCObject(L, -1)));
				// Pops the value only: lua_next needs the key left on the stack to find the
				// following entry.
				lua_pop(L, 1);
			}
		}
		lua_pop(L, 1);
		test::RunIn(L, "units = nil");
		// The functions were registered as globals in a state that outlives the test, so each name
		// is unset again.
		for (const luaL_Reg& entry : BT::DebugDrawFunctions())
			test::RunIn(L, (std::string(entry.name) + " = nil").c_str());
		VEX::GameTimeScheduler.m_time = m_time;
		ObjectScriptTest::TearDown();
	}
	// Returns the live list, not a copy, so each call sees what the scripts have added or cleared
	// since. A reference to an element must not be used after the list is cleared.
	static const std::vector<BT::DbgVector>& Vectors() { return BT::DbgVectorsRenderable::Instance().m_items; }

	test::FlatDebugWorld m_world{300};

private:
	int32_t m_time = 0;
};

TEST_F(DebugDrawScriptTest, BadCallsReportAndAddNothing)
{
	// Each case pairs a script with the error it must report, and an empty text means no report.
	// Cases run in order in one state: the bad LogUnit colour case uses the unit placed by the
	// case before it.
	RunCases({
		{"DbgAddVector()", "BT::l_DbgAddVector: Invalid Number of Arguments"},
		{"DbgAddVector(point(0, 0), 'up')", "BT::l_DbgAddVector: Expected point"},
		{"DbgAddVector({}, 100)", "BT::l_DbgAddVector: Expected luaGameObject"},
		{"DbgAddSegment(point(0, 0), point(1, 1), 'red')", "BT::l_DbgAddSegment: Expected number"},
		{"DbgAddTriangle(point(0, 0), 5)", "BT::l_DbgAddTriangle: Expected point"},
		{"DbgAddCircle(point(0, 0), 500, -1, 'auto')", "BT::l_DbgAddCircle: Expected number"},
		{"check(select('#', DbgAddSpline({point(0, 0), point(1, 1), point(2, 2)})) == 1)",
		 "BT::l_DbgAddSpline: spline.size() >= 4"},
		{"check(DbgAddSpline({point(0, 0), 5}) == nil)", "BT::l_DbgAddSpline: Expected vector<MOR::Point>"},
		{"DbgAddPoly({point(0, 0), point(1000, 0)}, 255, 1)", "BT::l_DbgAddPoly: Expected boolean or nil"},
		{"DbgAddPoly('x')", "BT::l_DbgAddPoly: Expected vector<MOR::Point>"},
		{"check(select('#', DbgAddTerrainRect(point(0, 0))) == 1)", "BT::l_DbgAddTerrainRect: Expected box"},
		{"DbgAddBox(point(1000, 1000, 500))", "BT::l_DbgAddBox: Expected box"},
		{"DbgAddBox()", "BT::l_DbgAddBox: Invalid Number of Arguments"},
		{"DbgAddBox(box(0, 0, 0, 10, 10, 10), 'x')", "BT::l_DbgAddBox: Expected number"},
		{"DbgAddText({}, point(0, 0)) DbgAddText('', point(0, 0)) DbgAddText('a', 'b')", ""},
		{"DbgDrawCutCone(point(0, 0))", ""},
		{"LogUnit(point(0, 0), point(0, 0), 1)", "BT::l_LogUnit: Expected luaGameObject"},
		{"units = {Place('Unit', 0, 1000, 1000)} check(LogUnit(units[1], 5, 1) == nil)",
		 "BT::l_LogUnit: Expected point"},
		{"LogUnit(units[1], point(0, 0), 'v')", "BT::l_LogUnit: Expected number"},
		{"LogUnitDraw()", "BT::l_LogUnitDraw: Invalid Number of Arguments"},
	});
	// The cut cone of too few arguments is the one thing drawn: 109 arrows
	// at the origin.
	EXPECT_EQ(test::DebugGeometryCount(), 109u);
	EXPECT_TRUE(BT::DbgTextRenderable::Instance().m_items.empty());
}

TEST_F(DebugDrawScriptTest, FunctionsAddWhatTheirArgumentsSay)
{
	RunCases({
		{"DbgAddVector(point(0, 0, 0)) DbgAddVector(point(0, 0, 0), 2500) "
		 "DbgAddVector(point(0, 0, 0), point(1, 2, 3), 255)",
		 ""},
		{"DbgSetVectorOffset(300) check(DbgGetVectorOffset() == point(0, 0, 300))", ""},
		{"DbgSetVectorOffset(point(1, 2)) check(DbgGetVectorOffset() == point(1, 2))", ""},
		{"DbgSetVectorOffset() check(DbgGetVectorOffset() == point(0, 0, 0))", ""},
		{"DbgSetVectorZTest(false) check(true)", ""},
	});
	// With no second argument the vector is 10000 straight up and white. A number there is taken
	// as the height, a point as the vector itself.
	ASSERT_EQ(Vectors().size(), 3u);
	EXPECT_EQ(Vectors()[0].vector, (MOR::Point{0, 0, 10000}));
	EXPECT_EQ(Vectors()[0].colour, 0xFFFFFFFFu);
	EXPECT_EQ(Vectors()[1].vector, (MOR::Point{0, 0, 2500}));
	EXPECT_EQ(Vectors()[2].vector, (MOR::Point{1, 2, 3}));
	EXPECT_EQ(Vectors()[2].colour, 255u);
	EXPECT_FALSE(BT::DbgVectorZTest.load());
	RunCases({{"DbgSetVectorZTest(0)", ""}}); // 0 is true
	EXPECT_TRUE(BT::DbgVectorZTest.load());

	// A point needs a size to make a box. The odd 301 shows the rounding: half is 150, so x runs
	// from 1000 - 150 = 850 to 1000 + 150 - 1 = 1149, stored as 0.85 and 1.149.
	RunCases({{"DbgAddBox(point(1000, 1000, 500), 301)", ""}});
	const BT::DbgBox& box = BT::DbgBoxRenderable::Instance().m_items.at(0);
	EXPECT_FLOAT_EQ(box.corners[0].x, 0.85f);
	EXPECT_FLOAT_EQ(box.corners[0].z, 0.35f);
	EXPECT_FLOAT_EQ(box.corners[6].x, 1.149f);
	EXPECT_FLOAT_EQ(box.corners[6].z, 0.649f);

	RunCases({
		{"DbgAddSpline({point(0, 0), point(1000, 0), point(2000, 0), point(3000, 0), point(9, 9)}, 7, 600, 3)", ""},
		{"DbgAddPoly({point(0, 0, 10), point(1000, 0, 20)}, 5, true)", ""},
		{"DbgAddCircle(point(5000, 5000), 10000, 9, -1, 100)", ""},
		{"DbgAddTerrainRect(box(0, 0, 2500, 1000), 3)", ""},
		{"DbgAddSegment(point(1, 1, 1))", ""},
		{"DbgAddTriangle(point(1, 1, 1), point(1000, 0))", ""},
	});
	const BT::DbgSpline& spline = BT::DbgSplinesRenderable::Instance().m_items.at(0);
	// The curve uses the first four points and ignores the fifth: it ends at x 3000, stored as
	// 3.0, and not at 9.
	ASSERT_EQ(spline.points.size(), 3u);
	EXPECT_FLOAT_EQ(spline.points[2].x, 3.0f);
	EXPECT_FLOAT_EQ(spline.points[2].z, 0.6f); // the given z, not the terrain's
	EXPECT_TRUE(BT::DbgPolygonesRenderable::Instance().m_items.at(0).open);
	const BT::DbgTerrainCircle& circle = BT::DbgTerrainCircleRenderable::Instance().m_items.at(0);
	EXPECT_EQ(circle.points.size(), 125u);
	// Terrain height 300 plus the offset of 100 passed last.
	EXPECT_EQ(circle.points[0].z, 400);
	EXPECT_EQ(circle.colour, 9u);
	EXPECT_EQ(BT::DbgTerrainRectRenderable::Instance().m_items.at(0).points.size(), 10u);
	const BT::DbgSegment& segment = BT::DbgSegmentRenderable::Instance().m_items.at(0);
	// The missing second point becomes the origin, set on the terrain at 300. The triangle's
	// missing third vertex does the same, but is stored as 0.3.
	EXPECT_EQ(segment.b, (MOR::Point{0, 0, 300}));
	EXPECT_FLOAT_EQ(BT::DbgTriangleRenderable::Instance().m_items.at(0).vertices[2].z, 0.3f);

	BT::ClearDebugRenderables();
	RunCases({{"DbgDrawCutCone(point(0, 0, 0), point(0, 0, 5000), 1000, 500)", ""}});
	// One arrow for the axis, then 36 groups of three. The loop below steps by 3 from index 1 to
	// visit the first arrow of each group.
	ASSERT_EQ(Vectors().size(), 109u);
	EXPECT_EQ(Vectors()[0].vector, (MOR::Point{0, 0, 5000}));
	// Each spoke of the base lies in the plane of a, 1000 long.
	for (size_t i = 1; i < Vectors().size(); i += 3) {
		const MOR::Point& s = Vectors()[i].vector;
		EXPECT_EQ(s.z, 0) << i;
		EXPECT_NEAR(std::hypot(s.x, s.y), 1000, 1) << i;
	}

	RunCases({{"DbgAddText('hello', point(1000, 1000), 5, nil, 0x80000000) DbgAddText(42, point(0, 0, 7))", ""}});
	// Bound to the live list, so the last check of this test sees it emptied by DbgClearTexts.
	const std::vector<BT::DbgText>& texts = BT::DbgTextRenderable::Instance().m_items;
	ASSERT_EQ(texts.size(), 2u);
	EXPECT_EQ(texts[0].text, "hello");
	EXPECT_EQ(texts[0].pos, (MOR::Point{1000, 1000, 300}));
	EXPECT_EQ(texts[0].background, 0x80000000u);
	EXPECT_EQ(texts[1].text, "42");
	RunCases({{"DbgClearVectors() DbgClearTexts()", ""}});
	EXPECT_EQ(test::DebugGeometryCount(), 0u);
	EXPECT_TRUE(texts.empty());
}

TEST_F(DebugDrawScriptTest, TheUnitLogSkipsNearbyEntriesAndDrawsItsRing)
{
	struct Case {
		int32_t dx, dt;
		// A lone entry draws no arrow, so 0 means the second entry was dropped and 1 that it was
		// kept. Either enough distance or enough time is sufficient: 500 away after 1000 is
		// dropped, while 1001 away after 1000, or 500 away after 5000, is kept.
		size_t vectors; // drawn after the second entry
	} const cases[] = {{500, 1000, 0}, {1001, 1000, 1}, {500, 5000, 1}};
	ASSERT_EQ(test::RunIn(L, "units = {}"), "");
	int n = 0;
	for (const Case& c : cases) {
		BT::ClearDebugRenderables();
		// A new unit for each case, so that its log starts empty.
		const std::string unit = "units[" + std::to_string(++n) + "]";
		ASSERT_EQ(test::RunIn(L, (unit + " = Place('Unit', 0, 1000, 1000)").c_str()), "");
		VEX::GameTimeScheduler.m_time = 10000;
		RunCases({{("LogUnit(" + unit + ", point(0, 0, 100), 7)").c_str(), ""}});
		VEX::GameTimeScheduler.m_time = 10000 + c.dt;
		RunCases({{("LogUnit(" + unit + ", point(" + std::to_string(c.dx) + ", 0, 200), 8) LogUnitDraw(" + unit + ")")
					   .c_str(),
				   ""}});
		EXPECT_EQ(Vectors().size(), c.vectors) << c.dx << " " << c.dt;
	}
	// The drawn arrow starts bt.LogDrawHeight up and along from the first.
	const BT::DbgVector& v = Vectors().at(0);
	// From the last case: the first entry (0, 0, 100) is shifted by 1200 on each axis. The vector
	// is the second entry less the first, (500, 0, 200) - (0, 0, 100), and the colour is the
	// second entry's.
	EXPECT_EQ(v.origin, (MOR::Point{1200, 1200, 1300}));
	EXPECT_EQ(v.vector, (MOR::Point{500, 0, 100}));
	EXPECT_EQ(v.colour, 8u);

	// 201 entries 2 m apart: entries 2 .. 199, then 0, give 198 arrows.
	BT::ClearDebugRenderables();
	// The loop index doubles as the colour, so an arrow's colour tells which entry it ends at.
	// Time stands still here, and the 2000 spacing alone gets each entry kept.
	RunCases({{"units[9] = Place('Unit', 0, 1000, 1000) "
			   "for i = 0, 200 do LogUnit(units[9], point(i * 2000, 0), i) end LogUnitDraw(units[9])",
			   ""}});
	ASSERT_EQ(Vectors().size(), 198u);
	EXPECT_EQ(Vectors().front().colour, 3u);  // from entry 2 to entry 3
	EXPECT_EQ(Vectors().back().colour, 200u); // from entry 199 to entry 0 (the 201st)
	EXPECT_EQ(Vectors().back().origin.z, 300); // no height: the terrain's, at draw
	// Never logged: nothing.
	BT::ClearDebugRenderables();
	RunCases({{"units[10] = Place('Unit', 0, 1000, 1000) LogUnitDraw(units[10])", ""}});
	EXPECT_TRUE(Vectors().empty());
}

TEST_F(DebugDrawScriptTest, TheSlotPoolHoldsTwoThousandFiveHundredUnits)
{
	// Two entries 5000 apart give one arrow for a unit that holds a slot and none for a unit that
	// got no slot. Logging without a slot raises no script error.
	ASSERT_EQ(test::RunIn(L, "units = {} for i = 1, 2501 do units[i] = Place('Unit', 0, 1000, 1000) end "
							 "for i = 1, 2501 do LogUnit(units[i], point(0, 0), 1) LogUnit(units[i], point(5000, 0), 1) end"),
			  "");
	const auto drawn = [&](const char* unit) {
		BT::ClearDebugRenderables();
		EXPECT_EQ(test::RunIn(L, (std::string("LogUnitDraw(") + unit + ")").c_str()), "");
		return Vectors().size();
	};
	EXPECT_EQ(drawn("units[2500]"), 1u);
	EXPECT_EQ(drawn("units[2501]"), 0u);
	lua_getglobal(L, "units");
	lua_rawgeti(L, -1, 7);
	// Gives up the slot of unit 7 together with its log, leaving exactly one slot free.
	BT::UnitLogObjectDone(static_cast<VEX::GameObject*>(VEX::LuaToCObject(L, -1)));
	lua_pop(L, 2);
	EXPECT_EQ(drawn("units[7]"), 0u);
	// Both entries are logged again because the earlier ones were dropped. This also shows that
	// drawing units 7 and 2501 did not take the free slot.
	ASSERT_EQ(test::RunIn(L, "LogUnit(units[2501], point(0, 0), 1) LogUnit(units[2501], point(5000, 0), 1)"), "");
	EXPECT_EQ(drawn("units[2501]"), 1u);
}

TEST_F(DebugDrawScriptTest, ADoubleUpdateIsLoggedAndQueuedForTheScripts)
{
	ScriptClass("Cls");
	ASSERT_EQ(test::RunIn(L, "units = {Place('Cls', 0, 1, 2)} "
							 "function ReportAnimDoubleUpdate(text) reported = text end"),
			  "");
	Global("reported");
	Global("ReportAnimDoubleUpdate");
	lua_getglobal(L, "units");
	lua_rawgeti(L, -1, 1);
	VEX::GameObject* object = static_cast<VEX::GameObject*>(VEX::LuaToCObject(L, -1));
	lua_pop(L, 2);
	ASSERT_NE(object, nullptr);
	// With this flag set the report prints the position as (1, 2); without it, further down, the
	// same stored position prints as (1, 2, 300).
	object->m_gameFlags |= VEX::gofOnTerrain;
	object->SetStoredPos({1, 2, 300});

	const int wakeUps = s_dbgWakeUps;
	BT::ReportAnimDoubleUpdate(object, "", 1, 2, 3);
	EXPECT_NE(log.TakeLines().find("  DoubleUpdate!  Cls, , , (1, 2), 1, 2, 3\n"), std::string::npos);
	// The wake callback has already run once by the time the report returns, before the queue is
	// flushed.
	EXPECT_EQ(s_dbgWakeUps, wakeUps + 1);
	// The script function is only queued by the report, so "reported" is not set until this flush.
	VEX::FlushQueuedLuaCalls(L);
	RunCases({{"check(reported == 'Cls, , , (1, 2), 1, 2, 3', reported)", ""}});

	object->m_gameFlags &= ~VEX::gofOnTerrain;
	BT::ReportAnimDoubleUpdate(object, "x", -1, 0, 0);
	VEX::FlushQueuedLuaCalls(L);
	RunCases({{"check(reported == 'Cls, , x, (1, 2, 300), -1, 0, 0', reported)", ""}});
}

} // namespace
