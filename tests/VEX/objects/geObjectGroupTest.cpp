// Groups of objects moved and turned about a centre, and the collision
// height units read from their scripts.
#include <gtest/gtest.h>

#include <cmath>

#include "VEX/objects/geObjectGroup.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using MOR::Point;
using test::Z;

// Builds bare objects on the map for the rotation tests; the height test creates its object from a
// script class instead, since it needs Lua fields.
class ObjectGroupTest : public test::ObjectMapTest {
protected:
	VEX::GameObject* New(const Point& pos)
	{
		VEX::GameObject* object = VEX::AllocateObjectRecord(0);
		object->m_enumFlags = VEX::efAlive;
		VEX::InitComponents(object);
		// The position is stored before the insert, which files the object on the map.
		object->SetStoredPos(pos);
		EXPECT_TRUE(VEX::MapInsertObject(object));
		return object;
	}
};

// Angles are in minutes of arc: 5400 is a quarter turn and 21600 a full one. A quarter turn takes
// (x, y) to (-y, x), so (3000, 1000) goes to (-1000, 3000), and an object without a z stays
// without one.
TEST_F(ObjectGroupTest, AQuarterTurnAboutTheOriginMovesAndTurnsEachObject)
{
	VEX::GameObject* a = New({1000, 0, 50});
	VEX::GameObject* grounded = New({3000, 1000, Z});
	grounded->m_gameFlags |= VEX::gofOnTerrain;
	VEX::RotateObjectsAroundAxisZ({a, grounded}, 5400, {0, 0, 0}, {0, 0, 0});
	EXPECT_EQ(a->GetPos(), (Point{0, 1000, 50}));
	EXPECT_EQ(a->GetAngle(), 5400);
	EXPECT_EQ(grounded->GetPos(), (Point{-1000, 3000, Z}));
	// An offset alone moves; nothing at all changes nothing.
	VEX::RotateObjectsAroundAxisZ({a}, 0, VEX::ptInvalidPos, {10, 20, 0});
	EXPECT_EQ(a->GetPos(), (Point{10, 1020, 50}));
	// A full turn with no offset has to leave position and angle exactly as they were, without
	// rounding drift.
	VEX::RotateObjectsAroundAxisZ({a}, 21600, VEX::ptInvalidPos, {0, 0, 0});
	EXPECT_EQ(a->GetPos(), (Point{10, 1020, 50}));
	EXPECT_EQ(a->GetAngle(), 5400);
}

TEST_F(ObjectGroupTest, ARotationTurnsAboutItsCentreOrTheCentreOfMasses)
{
	// Sine and cosine of 45 degrees; with the components in x, y, z, w order, {0, 0, h, h} is a
	// quarter turn about z.
	const float h = std::sqrt(0.5f);
	struct Case {
		const char* name;
		MOR::Quat q;
		Point centre, from, to;
		int32_t angle; // -1: not checked
	};
	for (const Case& c : std::initializer_list<Case>{
			 {"a quarter turn about z", {0, 0, h, h}, {1000, 0, 0}, {2000, 0, 50}, {1000, 1000, 50}, 5400},
			 {"a half turn about x", {1, 0, 0, 0}, {0, 0, 0}, {2000, 100, 50}, {2000, -100, -50}, -1},
			 {"a centre without z stands on the terrain (300)", {1, 0, 0, 0}, {0, 0, Z}, {2000, 100, 350},
				 {2000, -100, 250}, -1},
			 {"an unnormalised quarter turn", {0, 0, 2, 2}, {1000, 0, 0}, {2000, 0, 50}, {1000, 1000, 50}, 5400},
		 }) {
		// Used by the row whose centre has no z: the object at 350 is 50 above the centre at 300,
		// so a half turn about x puts it at 250.
		realm.terrainHeight = 300;
		VEX::GameObject* object = New(c.from);
		VEX::RotateObjectsAroundCenter({object}, c.q, c.centre, {0, 0, 0});
		EXPECT_EQ(object->GetPos(), c.to) << c.name;
		if (c.angle >= 0) {
			EXPECT_EQ(object->GetAngle(), c.angle) << c.name;
		}
	}
	// Without a centre the group turns about its centre of masses.
	VEX::GameObject* a = New({0, 0, 0});
	VEX::GameObject* b = New({2000, 0, 0});
	// The centre is (1000, 0, 0), so the objects lie 1000 to either side of it and swing onto the
	// y axis.
	VEX::RotateObjectsAroundCenter({a, b}, {0, 0, h, h}, VEX::ptInvalidPos, {0, 0, 0});
	EXPECT_EQ(a->GetPos(), (Point{1000, -1000, 0}));
	EXPECT_EQ(b->GetPos(), (Point{1000, 1000, 0}));
}

TEST_F(ObjectGroupTest, CentreOfMassesLeavesDetachedObjectsOut)
{
	EXPECT_EQ(VEX::CenterOfMasses({}), VEX::ptInvalidPos);
	VEX::GameObject* off = New({0, 0, 0});
	off->SetStoredPos(VEX::ptInvalidPos);
	EXPECT_EQ(VEX::CenterOfMasses({off}), VEX::ptInvalidPos);
	// The detached object counts neither in the sum nor in the divisor: x is (1000 + 2001) / 2,
	// with the half dropped to give 1500.
	EXPECT_EQ(VEX::CenterOfMasses({off, New({1000, 2000, 0}), New({2001, 0, 100})}), (Point{1500, 1000, 50}));
	// MulDivRound in contrast rounds halves away from zero, 2.5 to 3 and -2.5 to -3, and passes an
	// invalid z through.
	EXPECT_EQ((Point{5, -5, Z}).MulDivRound(1, 2), (Point{3, -3, Z}));
}

TEST_F(ObjectGroupTest, CollisionHeightReadsTheScriptField)
{
	const uint16_t unit = MakeClass("CollisionHeightUnit");
	VEX::GameObject* object = VEX::GameObject::Create(unit, {1000, 1000, 0});
	ASSERT_NE(object, nullptr);
	auto set = [&](const char* code) {
		VEX::PushCObject(L, object);
		lua_setglobal(L, "unit");
		ASSERT_EQ(test::RunIn(L, code), "");
	};
	// Booleans count as 1 and 0, -1.5 becomes -2 and not -1, and a number far out of range gives
	// 0. A field that is missing, is not a number or boolean, or raises an error while being read
	// gives 0x80000001, so a caller can tell "no height" from a height of 0.
	const std::pair<const char*, int64_t> cases[] = {
		{"unit.collision_height = true", 1},
		{"unit.collision_height = false", 0},
		{"unit.collision_height = 250", 250},
		{"unit.collision_height = -1.5", -2},
		{"unit.collision_height = 1e300", 0},
		{"unit.collision_height = 'x'", int32_t(0x80000001)},
		{"unit.collision_height = nil", int32_t(0x80000001)},
		{"unit.collision_height = nil setmetatable(unit, {__index = function() error('boom') end})", int32_t(0x80000001)},
	};
	for (const auto& [code, height] : cases) {
		set(code);
		EXPECT_EQ(VEX::GetObjectCollisionHeight(object), height) << code;
	}
	// Takes off the metatable whose __index raises an error before the object is destroyed, and
	// drops the global reference to it.
	test::RunIn(L, "setmetatable(unit, nil) unit = nil");
	object->Destroy(false);
}

} // namespace
