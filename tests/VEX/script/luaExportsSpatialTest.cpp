// The engine's spatial script functions on the flat test map (31 x 31
// passable pass cells from 300): turning objects and their approach times,
// boxes around points, walkable and step heights, summon points, the pass
// walk with its tunnels, the map's object radii, the passable outline, and
// segments against object surfaces and primitives.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VEX/objects/geObject.h"
#include "VEX/script/luaExportsPass.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using test::TerrainCall;

struct SpatialCase {
	const char* expression;
	const char* results;
	const char* report; // the one report, "" for none
};

class SpatialScriptTest : public test::TerrainMapTest {
protected:
	void TearDown() override
	{
		test::RunIn(L, "seen = nil");
		test::TerrainMapTest::TearDown();
	}

	void RunSpatialCases(std::initializer_list<SpatialCase> cases)
	{
		for (const SpatialCase& c : cases) {
			const TerrainCall call = Call(c.expression);
			EXPECT_EQ(call.results, c.results) << c.expression;
			if (*c.report) {
				ASSERT_EQ(call.reports.size(), 1u) << c.expression;
				EXPECT_EQ(call.reports[0], c.report) << c.expression;
			} else {
				EXPECT_TRUE(call.reports.empty()) << c.expression << ": " << call.reports[0];
			}
		}
	}

	VEX::GameObject* Object(const char* global)
	{
		lua_getglobal(L, global);
		auto* object = static_cast<VEX::GameObject*>(VEX::LuaToCObject(L, -1));
		lua_pop(L, 1);
		return object;
	}

	// A unit at (x, y) whose entity holds a double-sided square of collision
	// triangles 2000 wide at height z around its position.
	void PlaceSlab(const std::string& global, int32_t x, int32_t y, int32_t z)
	{
		PlaceUnit(global, x, y);
		const MOR::Point a{-1000, -1000, z}, b{1000, -1000, z}, c{1000, 1000, z}, d{-1000, 1000, z};
		m_entities.emplace_back(test::MakeEntity({{0, {{a, b, c}, {a, c, d}, {c, b, a}, {d, c, a}}}}));
		VEX::GameObject* object = Object(global.c_str());
		object->m_entity = VEX::ObjectArena::ToOffset(m_entities.back().get());
		object->SetStateField(0);
		object->SetEnumFlags(VEX::efCollision | VEX::efVisible);
		object->m_radius = 1500; // the reach of the surface tests

	}

	std::vector<std::unique_ptr<VEX::Entity>> m_entities;
};

TEST_F(SpatialScriptTest, TurningTowardAPointTakesFourMillisecondsADegree)
{
	// The turn gives the object an interpolation record: read it afresh.
	PlaceUnit("u", 5000, 5000);
	RunSpatialCases({{"SetOrientationTo(u, point(5006, 5008))", "", ""}});
	EXPECT_EQ(Object("u")->GetAngle(), 0) << "10 units away: nothing";
	RunSpatialCases({{"SetOrientationTo(u, point(5000, 9000))", "", ""}});
	EXPECT_EQ(Object("u")->GetAngle(), 5400);
	EXPECT_EQ(Object("u")->GetAngleInterpolationDuration(), 360);
	RunSpatialCases({{"SetOrientationTo(u, point(5000, 1000))", "", ""}});
	EXPECT_EQ(Object("u")->GetAngle(), 16200);
	EXPECT_EQ(Object("u")->GetAngleInterpolationDuration(), 720) << "a half turn";
	RunSpatialCases({{"SetOrientationTo(u)", "", ""}}); // no report, nothing changes
	EXPECT_EQ(Object("u")->GetAngle(), 16200);
}

TEST_F(SpatialScriptTest, ApproachTimesAndBoxes)
{
	PlaceUnit("u", 5000, 5000);
	RunSpatialCases({
		{"CalcTimeToClosestPos(u, point(5100, 5000), 200, 1000)", "0", ""},
		{"select('#', CalcTimeToClosestPos(u, point(9000, 5000), 200, 1000))", "0", ""},
		{"select('#', CalcTimeToClosestPos(u, point(9000, 5000), 0, 1000))", "0",
		 "VEX::l_CalcTimeToClosestPos: pObj && range > 0"},
		{"select('#', CalcTimeToClosestPos(u, point(9000, 5000), 200))", "0",
		 "VEX::l_CalcTimeToClosestPos: Invalid Number of Arguments"},
		{"ToBBox(point(10, 20), 0) == box(10, 20, 10, 20)", "true", ""},
		{"ToBBox(point(10, 20, 30), 5) == box(5, 15, 25, 15, 25, 35)", "true", ""},
		{"ToBBox(point(0, 0), point(3, 5)) == box(-1, -2, 1, 2)", "true", ""},
		{"ToBBox(point(100, 100, 0), point(40, 20, 10), 10800, 1) == box(80, 90, 0, 120, 110, 10)", "true", ""},
		{"ToBBox(point(100, 100), point(40, 20), 5400) == box(90, 80, 110, 120)", "true", ""},
		{"ToBBox(u, 10) == box(4990, 4990, 5010, 5010)", "true", ""},
		{"select('#', ToBBox(1, 2))", "0", "point or object expected!"},
		{"select('#', ToBBox(point(0, 0), 'x'))", "0", "point or number expected!"},
		{"IsPointInsideObject2D(5000, 5000, u)", "false", ""},
		{"IsPointInsideObject2D(5000, 5000)", "false", "VEX::l_IsPointInsideObject2D: Invalid Number of Arguments"},
		{"IsPointInsideObject2D(point(1, 1), 3)", "false", "VEX::l_IsPointInsideObject2D: Expected luaGameObject"},
	});
}

TEST_F(SpatialScriptTest, WalkableAndStepHeights)
{
	RunSpatialCases({
		{"GetWalkableZInRadius(point(5000, 5000), 1000)", "0 0 false false", ""},
		{"GetWalkableZInRadius(point(5000, 5000), 0)", "0 0 false false", ""},
		{"GetWalkableZ(5000, 5000), GetWalkableZ(point(5000, 5000))", "0 0", ""},
		{"GetWalkableObject(point(5000, 5000))", "nil 0", ""},
		{"GetStepZ(point(5000, 5000))", "0", ""},
		{"(function() local p = point(5000, 5000, 0) return rawequal(p:SetStepZ(), p), "
		 "p:SetStepZ(30) == point(5000, 5000, 30) end)()",
		 "true true", ""},
		{"point(5000, 5000, 70):SetStepZ() == point(5000, 5000, 0)", "true", ""},
		{"GetWalkableZ(point(1, 1), 2)", "nil", "VEX::l_GetWalkableZ: Invalid Number of Arguments"},
		{"GetStepZ(1)", "nil", "VEX::l_GetStepZ: Expected point"},
	});
}

TEST_F(SpatialScriptTest, SummonPointsAreSeededFreeAndPassable)
{
	PlaceUnit("u", 6000, 6000);
	Block(10, 0, 12, 30); // x 6300 .. 8100
	RunSpatialCases({
		{"select('#', GetSummonPt({u}, point(6000, 6000), 3000, 'x', 500, 0, 1))", "0", ""},
		{"GetSummonPt({}, point(6000, 6000), 3000, 'x', 0, 5, 7) == GetSummonPt({}, point(6000, 6000), 3000, 'x', 0, 5, 7)",
		 "true", ""},
		{"GetSummonPt({}, point(6000, 6000), 1, 'x', 0, 1) == point(6000, 6000)", "true", ""},
		{"select('#', GetSummonPt({}, point(6000, 6000), 0, 'x', 0, 5))", "0", "VEX::l_GetSummonPt: radius > 0"},
		{"select('#', GetSummonPt(1, point(6000, 6000), 10, 'x', 0, 5))", "0",
		 "VEX::l_GetSummonPt: Expected table of objects"},
	});
	RunSpatialCases({{R"(
		(function()
			local found = 0
			for seed = 1, 200 do
				local p = GetSummonPt({u}, point(6000, 6000), 3000, 'x', 1000, 10, seed)
				if p then
					found = found + 1
					assert(not p:IsValidZ() and p:Dist2D(u:GetPos()) >= 1000, tostring(p))
					assert(p:x() < 6300 or p:x() >= 8100, tostring(p))
				end
			end
			return found > 150
		end)())",
					  "true", ""}});
	// A radius beyond the range of 32-bit squares still draws from its disc.
	const std::optional<MOR::Point> far = VEX::FindSummonPoint(*m_context, {}, {9000, 9000, MOR::nInvalidZ}, 50000, 1000, 3);
	ASSERT_TRUE(far.has_value());
	EXPECT_LT(int64_t(far->x - 9000) * (far->x - 9000) + int64_t(far->y - 9000) * (far->y - 9000), int64_t(50000) * 50000);
}

TEST_F(SpatialScriptTest, PassWalksCallEveryPassablePositionOnce)
{
	Block(0, 0, 30, 30);
	m_grid->SetValue(3, 4, 1);
	m_grid->SetValue(4, 4, 1);
	test::RunIn(L, "seen = {} function note(x, y, z, tag) seen[#seen + 1] = x .. ',' .. y .. ',' .. z .. tag end");
	RunSpatialCases({
		{"ForEachPass(box(0, 0, 1800, 1800), note, '') .. #seen", "0", ""},
		{"ForEachPass(box(0, 0, 6000, 6000), note, '!') and table.concat(seen, ' ')",
		 "2400,3000,2147483647! 3000,3000,2147483647!", ""},
		{"ForEachPass(box(0, 0, 100, 100))", "nil", "VEX::l_ForEachPass: Invalid Number of Arguments"},
		{"ForEachPass(1, print)", "nil", "VEX::l_ForEachPass: Expected box"},
	});
	// Two entrances in one impassable voxel, one on a passable cell.
	// Only tunnels active on impassable ground count.
	for (const auto& [entrance, exit] : {std::pair<MOR::Point, MOR::Point>{{900, 900, MOR::nInvalidZ}, {9000, 9000, MOR::nInvalidZ}},
										 {{950, 950, MOR::nInvalidZ}, {9600, 9000, MOR::nInvalidZ}},
										 {{2400, 3000, MOR::nInvalidZ}, {9000, 9600, MOR::nInvalidZ}}})
		m_realm.m_tunnels->Add(nullptr, entrance, exit, 0, 1, VEX::fTunnelActiveOnImpassable, 0);
	AddTunnel({1500, 900, MOR::nInvalidZ}, {9000, 9000, MOR::nInvalidZ}, 1);
	test::RunIn(L, "seen = {}");
	RunSpatialCases({{"ForEachPass(box(0, 0, 6000, 6000), note, '') and table.concat(seen, ' ')",
					  "2400,3000,2147483647 3000,3000,2147483647 900,900,2147483647", ""}});
}

TEST_F(SpatialScriptTest, MapObjectRadiiAndThePassableOutline)
{
	PlaceUnit("u", 5000, 5000);
	test::RunIn(L, "function pts(list) local t = {} for i, p in ipairs(list) do t[i] = tostring(p) end "
				   "return table.concat(t, ' ') end");
	RunSpatialCases({
		{"SetMapMaxObjRadius(1500, 2500)", "", ""},
		{"GetMapMaxObjRadius()", "1500 2500", ""},
		{"SetMapMaxObjRadius(1)", "", "VEX::l_SetMapMaxObjRadius: Invalid Number of Arguments"},
		{"GetMapMaxObjRadius(point(1, 1))", "0 0", ""},
		{"GetMapMaxObjRadius('x')", "0 0", "VEX::l_GetMapMaxObjRadius: Expected point"},
		{"PassabilityConvexHull(box(0, 0, 10000, 10000), {}, 600, #pathfind)", "nil",
		 "VEX::l_PassabilityConvexHull: pPFContext"},
		{"#PassabilityConvexHull(box(0, 0, 10000, 10000), {}, 0, 0)", "0", "VEX::l_PassabilityConvexHull: step > 0"},
		{"#PassabilityConvexHull(box(0, 0, 10000, 10000), {}, 600)", "0",
		 "VEX::l_PassabilityConvexHull: Invalid Number of Arguments"},
	});
	// A box of at most two steps has no samples: the hull of the extra points.
	RunSpatialCases({{"pts(PassabilityConvexHull(box(0, 0, 1200, 1200), "
					  "{point(0, 0), point(1000, 0), point(0, 1000), point(100, 100)}, 600, 0))",
					  "(0, 1000) (1000, 0) (0, 0)", ""}});
	// Open ground contributes nothing; a blocked cell adds the first blocked
	// neighbour of each passable sample beside it.
	RunSpatialCases({{"#PassabilityConvexHull(box(3000, 3000, 9000, 9000), {}, 600, 0)", "0", ""}});
	Block(9, 9, 11, 11); // x and y 5700 .. 7500
	RunSpatialCases({{"pts(PassabilityConvexHull(box(3000, 3000, 9000, 9000), {}, 600, 0))",
					  "(6000, 7200) (7200, 7200) (7200, 6000) (6000, 6000)", ""}});
}

TEST_F(SpatialScriptTest, SegmentsAgainstObjectSurfaces)
{
	PlaceSlab("low", 5000, 5000, 500);
	PlaceSlab("high", 5000, 5000, 900);
	test::RunIn(L, "function names(list) local t = {} for i, o in ipairs(list or {}) do t[i] = o == low and 'low' or 'high' end "
			 "table.sort(t) return table.concat(t, ' ') end");
	RunSpatialCases({
		{"select('#', IntersectSegmentWithObjects(point(1000, 1000, 2000), point(1000, 1000, 0)))", "0", ""},
		{"names(IntersectSegmentWithObjects(point(5000, 5000, 2000), point(5000, 5000, 0)))", "high low", ""},
		{"IntersectSegmentWithAnyObj(point(3950, 5000, 2000), point(3950, 5000, 0), 0) == nil", "true", ""},
		{"IntersectSegmentWithAnyObj(point(3950, 5000, 2000), point(3950, 5000, 0), true, 100) ~= nil", "true", ""},
		{"select('#', IntersectSegmentWithAnyObj(point(1, 1, 1), point(2, 2, 2), 'NoSuchClass'))", "0",
		 "VEX::l_IntersectSegmentWithObj: idBaseClass == MOR::StrID::empty || CStaticClass::Get(idBaseClass)"},
		{"select('#', IntersectSegmentWithAnyObj(1, -2147483648, 1, 2, 2, 2))", "0",
		 "VEX::l_IntersectSegmentWithObj: ptA.IsValid() && ptB.IsValid()"},
		{"IntersectSegmentWithAnyObj(point(5000, 5000, 2000), point(5000, 5000, 0), 0, function(o) return o == low end) == low",
		 "true", ""},
		{"(function() local o, hit, n = IntersectSegmentWithClosestObj(5000, 5000, 2000, 5000, 5000, 0) "
		 "return o == high, hit == point(5000, 5000, 900), n:Len() end)()",
		 "true true 4096", ""},
		{"(function() local o, hit = IntersectSegmentWithClosestObj(point(5000, 5000, 0), point(5000, 5000, 2000)) "
		 "return o == low, hit == point(5000, 5000, 500) end)()",
		 "true true", ""},
		{"select('#', IntersectObjectsSphereCast(point(1, 1, 1), point(2, 2, 2)))", "1",
		 "VEX::l_IntersectObjectsOnSegment: Invalid Number of Arguments"},
	});
	// A mesh of one triangle at height 500 in the unit's frame: the line
	// through a segment that ends short of it still meets it.
	PlaceUnit("u", 5000, 5000);
	test::RunIn(L, "function vertex(x, y, z) return string.pack('<i4i4i4', x, y, z) .. string.rep('\\0', 20) end "
				   "mesh = pstr(vertex(-1000, -1000, 500) .. vertex(1000, -1000, 500) .. vertex(0, 1000, 500) .. 'x')");
	RunSpatialCases({
		{"IntersectRayMesh(u, point(5000, 5000, 2000), point(5000, 5000, 1500), mesh)", "(5000, 5000, 500) 1500", ""},
		{"select('#', IntersectRayMesh(u, point(5000, 5000, 2000), point(5000, 5000, 1500), pstr('')))", "0", ""},
		{"IntersectRayMesh(u, point(5000, 5000, 2000), point(5000, 5000, 1500), 'x')", "false",
		 "VEX::l_IntersectRayMesh: 'pstr' expected"},
	});
	test::RunIn(L, "vertex, mesh = nil");
	// A filter that raises keeps its object out; the error is logged.
	const TerrainCall raising = Call(
		"IntersectSegmentWithAnyObj(point(5000, 5000, 2000), point(5000, 5000, 0), 0, function(o) error('no') end)");
	EXPECT_EQ(raising.results, "");
	EXPECT_FALSE(raising.reports.empty());
}

TEST_F(SpatialScriptTest, SegmentsAgainstPrimitives)
{
	RunSpatialCases({
		// A cylinder on (0, 0, 0) of radius 100 and height 200.
		{"IntersectSegmentCylinder(point(10, 0, 50), point(-10, 0, 150), point(0, 0, 0), 100, 200)", "false true", ""},
		{"IntersectSegmentCylinder(point(0, 0, 250), point(0, 0, 300), point(0, 0, 0), 100, 200)", "false", ""},
		{"IntersectSegmentCylinder(point(10, 10, -50), point(10, 10, 500), point(0, 0, 0), 100, 200)",
		 "true (10, 10, 0) (10, 10, 200)", ""},
		{"IntersectSegmentCylinder(point(0, 0, 50), point(300, 0, 50), point(0, 0, 0), 100, 200)",
		 "true (100, 0, 50) (100, 0, 50)", ""},
		{"IntersectSegmentCylinder(point(-300, 0, 0), point(300, 0, 200), point(0, 0, 0), 100, 200)",
		 "true (-100, 0, 66) (100, 0, 133)", ""},
		{"IntersectSegmentCylinder(point(0, 0, 50))", "false",
		 "VEX::l_IntersectSegmentCylinder: Invalid Number of Arguments"},
		{"HideShowRoom(5)", "nil", "VEX::l_HideShowRoom: Expected table"},
		{"HideFloorsAboveC('x')", "false", "VEX::l_HideFloorsAbove: Expected number"},
		{"ForEachVolumeOnSegment(point(0, 0), point(1, 1))", "nil",
		 "VEX::l_ForEachVolumeOnSegment: Invalid Number of Arguments"},
		{"IntersectParabolaTri(point(0, 0, 0), point(1000, 0, 0), 2700, "
		 "point(500, -100, 0), point(500, 100, 0), point(500, 0, 1000))",
		 "500 0 250", ""},
		{"select('#', IntersectParabolaTri(point(0, 0, 0), point(1000, 0, 0), 2700, point(500, -100), "
		 "point(500, 100, 0), point(500, 0, 1000)))",
		 "0", "VEX::l_IntersectParabolaTri: pt1.IsValid() && pt1.IsValidZ()"},
		{"ClipSegmentWithBox3D(point(0, 0, 0), point(1000, 0, 0), box(100, -10, -10, 200, 10, 10))",
		 "(100, 0, 0) (200, 0, 0)", ""},
		{"ClipSegmentWithBox3D(point(150, 0, 0), point(160, 0, 0), box(100, -10, -10, 200, 10, 10))",
		 "(150, 0, 0) (160, 0, 0)", ""},
		{"select('#', ClipSegmentWithBox3D(point(0, 50, 0), point(1000, 50, 0), box(100, -10, -10, 200, 10, 10)))",
		 "0", ""},
		{"ClipSegmentWithBox3D(point(0, 0, 0), point(1, 1, 1), 5)", "0",
		 "VEX::l_ClipSegmentWithBox3D: Expected luaGameObject"},
	});
}

} // namespace
