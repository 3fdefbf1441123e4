// Objects against the ground and against probes, from scripts, over a flat
// terrain: setting down and tilting, surface walks, the field of view,
// instancing, random-map flags, and segments, rays and boxes measured
// against an object's surfaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

constexpr int32_t kGroundZ = 1000;

class ObjectGroundScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		m_realm.m_terrain = std::make_unique<Terrain>();
		Terrain& terrain = *m_realm.m_terrain;
		terrain.SetSize(161, 81, 0); // 96000 x 48000 world units
		std::fill(terrain.m_heights, terrain.m_heights + size_t(terrain.m_width) * terrain.m_height,
				  uint16_t(kGroundZ / 2));
		g_GameSession = &m_session;
		g_Realm = &m_realm;

		ScriptClass("Crate");
		for (const char* name : {"a", "bare", "seen"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 6000, 6000) bare = Place('Crate', 0, 9000, 6000)"), "");
		// One walk triangle in the plane z = 0 whose normal (C - A) x (B - A)
		// points down, and one collision triangle off to the side.
		const test::Triangle walk{{{-1000, -1000, 0}, {1000, -1000, 0}, {0, 1000, 0}}};
		const test::Triangle solid{{{-1000, 1000, 400}, {-500, 1000, 400}, {-1000, 500, 400}}};
		SetEntity(Obj("a"), KeepEntity(test::MakeEntity({{0, {solid}}, {2, {walk}}})));
		Obj("a")->m_pos = {6000, 6000, 2000};
		Obj("a")->m_radius = 2000;
	}
	void TearDown() override
	{
		g_Realm = nullptr;
		g_GameSession = nullptr;
		m_realm.m_terrain.reset();
		ObjectScriptTest::TearDown();
	}

	Realm m_realm;
	GameSession m_session;
};

TEST_F(ObjectGroundScriptTest, CollisionAdjustSetsTheObjectDownOnFlatTerrain)
{
	// The state box reaches z 401: the object stands half of that above the
	// ground, upright, its angle kept unless one is given.
	Obj("a")->m_angle = 3000;
	RunCases({
		{"CollisionAdjustObject(a, point(7000, 7000))", ""},
		{"check(a:GetPos() == point(7000, 7000, 1200) and a:GetAxis() == point(0, 0, 4096))", ""},
		{"check(a:GetAngle() == 3000)", ""},
		{"CollisionAdjustObject(a, point(7000, 7000), 5400) check(a:GetAngle() == 5400)", ""},
		{"check(CollisionAdjustObject(a, 5) == nil)", "VEX::l_CollisionAdjustObject: Expected point"},
	});
}

TEST_F(ObjectGroundScriptTest, ForEachSurfaceWalksKindByKind)
{
	RunCases({
		// A true result ends the walk of a kind; the next kind still runs.
		{"seen = {} ForEachSurface(a, 1 | 4, function(p1, p2, p3, tag) seen[#seen + 1] = p1 return tag end, 'stop') "
		 "check(#seen == 2 and seen[1] == point(5000, 7000, 2400) and seen[2] == point(5000, 5000, 2000))",
		 ""},
		// The entity form walks in the entity's own frame; without a function
		// it calls nothing.
		{"seen = 0 ForEachSurface(a, 0, 4, function() seen = seen + 1 end) check(seen == 1)", ""},
		{"check(select('#', ForEachSurface(a, 0, 4)) == 0)", ""},
		{"ForEachSurface(a, 0, 'x')", "VEX::l_ForEachSurface: Expected number"},
		{"ForEachSurface(a, 0)", "VEX::l_ForEachSurface: Invalid Number of Arguments"},
	});
}

TEST_F(ObjectGroundScriptTest, FieldOfViewIsAConeAboutTheFacing)
{
	// a faces +x; the ground under a 2D target is at kGroundZ.
	RunCases({
		{"check(a:HasFov(point(5000, 6000), 21600) and a:HasFov(point(7000, 6000, 2000), 600))", ""},
		{"check(not a:HasFov(point(7000, 7000, 2000), 600) and a:HasFov(7000, 6000, 2000, 600))", ""},
		// A half space holds the target beside the object but not behind it.
		{"check(a:HasFov(point(6000, 7000, 2000), 10800) and not a:HasFov(point(5000, 6000, 2000), 10800))", ""},
		// The z offset lifts a target on the ground to the object's height.
		{"check(a:HasFov(point(7000, 6000), 600, 1000) and not a:HasFov(point(8000, 6000), 600, 3000))", ""},
		{"check(select('#', a:HasFov(point(7000, 6000), 0)) == 0)", ""},
		{"check(select('#', a:HasFov(point(7000, 6000), 21601)) == 0)",
		 "VEX::l_HasFov: nFov >= 0 && nFov <= 360 * 60"},
		{"a:HasFov(-2147483648, 0, 0, 600)", "VEX::l_HasFov: ptPos.IsValid()"},
	});
}

TEST_F(ObjectGroundScriptTest, InstancingBindsAndReleasesAnId)
{
	RunCases({
		{"local c = bare:GetComponentFlags() bare:SetInstancing('') "
		 "check(bare:GetComponentFlags() == c and bare:GetInstancingId() == '')",
		 ""},
		{"bare:SetInstancing('trees') check(bare:GetInstancingId() == 'trees')", ""},
		{"bare:SetInstancing('') check(bare:GetInstancingId() == '')", ""},
		{"check(bare:SetInstancing({}) == false)", "VEX::l_SetInstancing: Expected string"},
	});
	const ComponentInstancing* record = Obj("bare")->GetComponentInstancing();
	ASSERT_NE(record, nullptr);
	EXPECT_TRUE(record->m_name.IsEmpty());
}

TEST_F(ObjectGroundScriptTest, SegmentsHitTrianglesFromTheirFrontOnly)
{
	RunCases({
		// Upward through the walk triangle: its normal faces back down.
		{"local p, n = a:IntersectSegment(point(6000, 6000, 1500), point(6000, 6000, 2500)) "
		 "check(p == point(6000, 6000, 2000) and n == point(0, 0, -4096))",
		 ""},
		{"check(select('#', a:IntersectSegment(point(6000, 6000, 2500), point(6000, 6000, 1500))) == 0)", ""},
		// In the triangle's plane: never a hit.
		{"check(select('#', a:IntersectSegment(point(5500, 6000, 2000), point(6500, 6000, 2000))) == 0)", ""},
		// Six coordinates in, six out; the entity's frame finds the same hit,
		// up to the float rounding of the way there and back.
		{"local x, y, z, nx, ny, nz = a:IntersectSegment(6000, 6000, 1500, 6000, 6000, 2500, 4, false) "
		 "check(abs(x - 6000) <= 1 and abs(y - 6000) <= 1 and abs(z - 2000) <= 1)"
		 "check(nx == 0 and ny == 0 and nz == -4096)",
		 ""},
		// No kind of the mask on the entity: no results, no report.
		{"check(select('#', a:IntersectSegment(point(6000, 6000, 1500), point(6000, 6000, 2500), 16)) == 0)", ""},
		{"check(select('#', a:IntersectSegment(point(6000, 6000, 1500), 5)) == 0)",
		 "VEX::l_IntersectSegment: Expected point"},
	});
}

TEST_F(ObjectGroundScriptTest, BoxDistanceIsInUnscaledEntityUnits)
{
	// The mesh box spans x -1000 .. 1000 and y -1000 .. 1000.
	RunCases({
		{"check(a:DistPointToOBB2D(point(6500, 6500)) == 0 and bare:DistPointToOBB2D(point(0, 0)) == -1)", ""},
		{"a:SetScale(200) check(a:DistPointToOBB2D(point(6000 + 2010, 6000 - 2000)) == 5)", ""},
		{"check(a:DistPointToOBB2D(5) == nil)", "VEX::l_DistPointToOBB2D: Expected point"},
	});
}

TEST_F(ObjectGroundScriptTest, RandomMapFlagsKeepTheLowByte)
{
	RunCases({
		{"check(select('#', bare:GetRandomMapFlags()) == 0)", ""},
		{"bare:SetRandomMapFlags(300) check(bare:GetRandomMapFlags() == 44)", ""},
		{"bare:SetRandomMapFlags(1, 2)", "VEX::l_SetRandomMapFlags: Invalid Number of Arguments"},
	});
}

TEST_F(ObjectGroundScriptTest, OrientationFollowsTheGroundAndTheTarget)
{
	Obj("a")->m_angle = 3000;
	RunCases({
		{"check(a:GetGroundOrientation() == point(0, 0, 4096) and a:GetGroundOrientation(nil, nil, 500) == "
		 "point(0, 0, 4096))",
		 ""},
		// A target straight above keeps the heading; another turns toward it.
		{"a:SetGroundOrientation(point(6000, 6000, 9000)) check(a:GetAngle() == 3000)", ""},
		{"a:SetGroundOrientation(point(7000, 7000)) check(a:GetAngle() == 2700 and a:GetAxis() == point(0, 0, 4096))",
		 ""},
		{"a:SetGroundOrientation(5400, 0, 300) check(a:GetAngle() == 5400)", ""},
		{"check(a:GetForwardVector() == point(0, 4096, 0))", ""},
		{"check(a:GetForwardVector(0, 5) == point(4096, 0, 0))",
		 "VEX::l_GetForwardVector: Expected boolean or nil"},
		{"g_CObjectFuncs.SetGroundOrientation(5, 0)", "VEX::l_SetGroundOrientation: obj"},
	});
}

TEST_F(ObjectGroundScriptTest, RaysAndBoxesMeetTheObject)
{
	RunCases({
		{"check(a:TestRay(point(6000, 6000, 9000), point(6000, 6000, 8000)) ~= false)", ""},
		{"check(a:TestRay(point(20000, 6000, 9000), point(20000, 6000, 8000)) == false)", ""},
		{"check(a:IsPointOverObject(point(6000, 6000, 1000)) and not a:IsPointOverObject(point(20000, 6000, 1000)))",
		 ""},
		{"check(a:GetRelativeBox(box(0, 0, 0, 100, 100, 100)) == box(6000, 6000, 2000, 6100, 6100, 2100))", ""},
		{"check(a:GetRelativeBox(5) == box(0, 0, 0, 0))", "VEX::l_GetRelativeBox: Expected box"},
	});
}

TEST_F(ObjectGroundScriptTest, TerrainTypesArePaintedUnderSurfacesAndRestored)
{
	const Terrain& terrain = *m_realm.m_terrain;
	const auto typeAt = [&](int32_t x, int32_t y) {
		return terrain.m_types[size_t(y / 600) * size_t(terrain.m_typeWidth) + size_t(x / 600)];
	};
	const uint8_t before = typeAt(6000, 5500);
	RunCases({
		{"local b = a:SetSurfacesTerrainType(7) check(IsBox(b))", ""},
		{"check(a:SetSurfacesTerrainType() == nil)", "VEX::l_SetSurfacesTerrainType: Invalid Number of Arguments"},
	});
	EXPECT_EQ(typeAt(6000, 5500), 7);
	RunCases({{"a:RestoreTerrainTexture()", ""}});
	EXPECT_EQ(typeAt(6000, 5500), before);
	RunCases({
		{"check(select('#', a:ApplySurfaces()) == 0)", ""},
		{"check(a:ApplySurfaces('x') == false)", "VEX::l_ApplySurfaces: Expected number"},
	});
}

} // namespace
