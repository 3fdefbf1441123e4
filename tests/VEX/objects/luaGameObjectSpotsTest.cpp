// Spot locations, velocity, relative points and step rotation read from
// scripts: the argument forms of the spot methods, a moving object's
// positions and velocity over time, points brought into and out of a turned
// object's frame, and the errors with their fallbacks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

class ObjectSpotScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		crate = ScriptClass("Crate");
		Class(crate)->m_componentFlags = 1u << ComponentBit::Interpolation;
		for (const char* name : {"a", "b", "EntityStates"})
			Global(name);
		// Spot 1 of the entity sits 100 units along x.
		std::swap(m_savedOffsets, GetEntityTables().m_spotOffsets);
		std::swap(m_savedCache, GetEntityTables().m_spotTransformCache);
		GetEntityTables().m_spotOffsets = {{0, 0, 0}, {100, 0, 0}};
		entity = KeepEntity(test::MakeEntity({}));
		entity->m_spots.resize(2);
		entity->m_spots[1].m_name = 1;
		entity->m_spots[1].m_offset = 1;
		ASSERT_EQ(test::RunIn(L, "EntityStates = {} a = Place('Crate', 0, 1000, 2000, 0) b = Place('Crate', 0)"), "");
	}
	void TearDown() override
	{
		std::swap(m_savedOffsets, GetEntityTables().m_spotOffsets);
		std::swap(m_savedCache, GetEntityTables().m_spotTransformCache);
		ObjectScriptTest::TearDown();
	}
	// a moves from (1000, 2000, 0) to (2000, 2000, 0) over a second from now.
	void MoveA()
	{
		GameObject* object = Obj("a");
		object->SetPos({2000, 2000, 0}, object->GetObjectTime(), 1000);
	}
	uint16_t crate = 0;
	Entity* entity = nullptr;

private:
	std::vector<Point> m_savedOffsets;
	std::vector<SpotTransformCache> m_savedCache;
};

TEST_F(ObjectSpotScriptTest, SpotCallsAreReadInTheLongTheThreeArgumentOrTheShortForm)
{
	MoveA();
	RunCases({
		// Spot -1: the object's own transform at clock + dt.
		{"local p, angle, axis, scale = a:GetSpotLoc(-1) "
		 "check(p == point(1000, 2000, 0) and angle == 0 and axis == point(0, 0, 4096) and scale == 100)",
		 ""},
		{"check(a:GetSpotLoc(-1, 500) == point(1500, 2000, 0))", ""},              // short: spot, dt
		{"check(a:GetSpotLoc(-1, true) == point(1000, 2000, 0))", ""},             // spot, cached
		{"check(a:GetSpotLoc(0, 0, -1) == point(1000, 2000, 0))", ""},             // long: state, phase, spot
		{"check(a:GetSpotLoc(0, 0, -1, 500, false, true) == point(1500, 2000, 0))", ""},
		{"check(a:GetSpotLoc(0, 0, -1, nil, nil) == point(1000, 2000, 0))", ""},
		// Past the move's end: clamped, or followed on with extrapolate.
		{"check(a:GetSpotLocPos(-1, 2000) == point(2000, 2000, 0))", ""},
		{"check(a:GetSpotLocPos(-1, 2000, true) == point(3000, 2000, 0))", ""},
		{"local n = {a:GetSpotLocXYZ(-1, 500)} check(#n == 8 and n[1] == 1500 and n[7] == 4096 and n[8] == 100)", ""},
		{"local x, y, z = a:GetSpotLocPosXYZ(-1) check(x == 1000 and y == 2000 and z == 0)", ""},
		{"check(select('#', a:GetSpotLoc(-1, 'x')) == 0)", "VEX::l_GetSpotLoc: Expected number"},
		{"check(select('#', a:GetSpotLoc(-1, 0, true, 'x')) == 0)", "VEX::l_GetSpotLoc: Expected boolean or nil"},
		{"check(select('#', a:GetSpotLocPos()) == 0)", "VEX::l_GetSpotLocPos: Invalid Number of Arguments"},
		{"check(select('#', g_CObjectFuncs.GetSpotLocPosXYZ({}, 1)) == 0)", "VEX::l_GetSpotLocPos: Expected luaGameObject"},
	});
	// A state name EntityStates lacks: the long form fails (the state reader
	// notes the name), and the short form's text is reported.
	log.Take();
	EXPECT_EQ(test::RunIn(L, "check(select('#', a:GetSpotLoc('bogus', 0, -1)) == 0)"), "");
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("[LUA ERROR] VEX::l_GetSpotLoc: Expected number\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("[LUA ERROR]"), out.rfind("[LUA ERROR]")) << out;
}

TEST_F(ObjectSpotScriptTest, SpotsOfTheEntityMoveTheLocationAndObjectsOffTheMapKeepOnlyTheFullForm)
{
	SetEntity(Obj("a"), entity);
	SetEntity(Obj("b"), entity);
	RunCases({
		{"check(a:GetSpotLoc(1) == point(1100, 2000, 0) and a:GetSpotLoc(0, 0, 1, 0, false, true) == point(1100, 2000, 0))",
		 ""},
		{"check(a:GetSpotLoc(5) == point(1000, 2000, 0))", ""}, // a spot the entity lacks
		// Off the map the location starts at (0, 0, 0); the Pos forms answer nothing.
		{"check(b:GetSpotLoc(1) == point(100, 0, 0))", ""},
		{"check(select('#', b:GetSpotLocPos(1)) == 0 and select('#', b:GetSpotLocPosXYZ(1)) == 0)", ""},
	});
}

TEST_F(ObjectSpotScriptTest, VelocityIsTheMovesRateUntilItEndsUnlessAfterEnd)
{
	RunCases({{"check(a:GetVelocityVector() == point(0, 0, 0))", ""}});
	MoveA();
	RunCases({
		{"check(a:GetVelocityVector() == point(1000, 0, 0) and a:GetVelocityVector(500, false) == point(1000, 0, 0))",
		 ""},
		{"check(a:GetVelocityVector(2000) == point(0, 0, 0))", ""},
		{"check(a:GetVelocityVector(2000, true) == point(1000, 0, 0))", ""},
		{"local x, y, z = a:GetVelocityVectorXYZ(true) check(x == 1000 and y == 0 and z == 0)", ""},
		{"check(select('#', a:GetVelocityVector('x')) == 0)", "VEX::l_GetVelocityVector: Expected boolean or nil"},
		{"check(select('#', a:GetVelocityVectorXYZ(1, 2)) == 0)", "VEX::l_GetVelocityVector: Expected boolean or nil"},
	});
}

TEST_F(ObjectSpotScriptTest, RelativePointsGoThroughTheObjectsFrameAndNeedItOnTheMap)
{
	Obj("a")->m_angle = 5400; // a quarter turn about z
	RunCases({
		{"check(a:GetRelativePoint(100, 0, 0) == point(1000, 2100, 0))", ""},
		{"check(a:GetRelativePoint(point(0, 100, 50)) == point(900, 2000, 50))", ""},
		{"local x, y, z = a:GetRelativePointXYZ(100, 0, 0, 0, false) check(x == 1000 and y == 2100 and z == 0)", ""},
		{"check(a:GetLocalPoint(point(1000, 2100, 0)) == point(100, 0, 0))", ""},
		{"check(a:GetLocalPoint(1000, 2100, 7) == point(100, 0, 7))", ""},
		{"local x, y, z = a:GetLocalPointXYZ(a) check(x == 0 and y == 0 and z == 0)", ""}, // an object: its position
		{"check(b:GetRelativePoint(100, 0, 0) == point(0, 0, 0))", "VEX::l_GetRelativePoint: pObj && pObj->IsOnMap()"},
		{"local x, y, z = b:GetLocalPointXYZ(point(1, 2, 3)) check(x == 0 and y == 0 and z == 0)",
		 "VEX::l_GetLocalPoint: pObj && pObj->IsOnMap()"},
		{"check(a:GetRelativePoint(100, 0) == point(0, 0, 0))", "VEX::l_GetRelativePoint: Invalid Number of Arguments"},
		{"check(a:GetLocalPoint('x') == point(0, 0, 0))", "VEX::l_GetLocalPoint: Expected point"},
	});
}

TEST_F(ObjectSpotScriptTest, StepRotationComesFromTheStateRecord)
{
	entity->m_states[0].m_stepAxis = {0, 0, 4096};
	entity->m_states[0].m_stepAngle = 300;
	SetEntity(Obj("a"), entity);
	RunCases({
		{"local axis, angle = a:GetStepAxisAngle() check(axis == point(0, 0, 4096) and angle == 300)", ""},
		{"local axis, angle = GetStepAxisAngle(a, 0) check(axis == point(0, 0, 4096) and angle == 300)", ""},
		{"check(GetStepAngle(a) == 300 and GetStepAngle(a, 3) == 0)", ""}, // a state the entity lacks
		{"local axis, angle = GetStepAxisAngle(b) check(axis == point(0, 0, 0) and angle == 0)", ""},
		{"check(GetStepAngle(b) == 0)", ""},
		{"local r = {GetStepAxisAngle(b, 0)} check(#r == 1 and r[1] == 0)",
		 "VEX::l_GetStepAxisAngle: The object given has no entity"},
		{"check(GetStepAngle() == 0)", "VEX::l_GetStepAxisAngle: Invalid Number of Arguments"},
	});
}

} // namespace
