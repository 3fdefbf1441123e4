// Object positions from scripts: stored and visual readers, roll, pitch and
// yaw, the visual-state hash, and the box and sphere of a hierarchy.
#include <gtest/gtest.h>

#include "VEX/objects/geObject.h"
#include "VEX/values/luaValueTypes.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

// Crates have no entity until a test gives them one, so the readers of positions run on bare
// objects and the box and sphere tests choose the geometry themselves. Tests that need a hierarchy
// switch on Attach before they place anything.
class ObjectPosScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		crate = ScriptClass("Crate");
		// h1 and h2 carry hashes from one script to the next, since locals end with their script.
		for (const char* name : {"a", "b", "c", "h1", "h2"})
			Global(name);
	}
	// An entity of one state: a triangle of surfaces around the origin, the
	// state box, and the state's bounding sphere and radius.
	Entity* BoxEntity(const MOR::Box& box, const Point& centre = {}, int32_t radius = 0)
	{
		// Spans 100 to both sides in x and y and 0 to 50 in z. Boxes exclude their upper edge, so
		// its box ends at 101, 101 and 51.
		const test::Triangle t{{{-100, -100, 0}, {100, -100, 0}, {0, 100, 50}}};
		// The 2 is the kind of the surfaces, and the masks in the box test select it by bit: 1 <<
		// 2 = 4 meets it, 1 does not.
		Entity* entity = KeepEntity(test::MakeEntity({{2, {t}}}));
		entity->m_states[0].m_box = box;
		entity->m_states[0].m_bsphereCenter = centre;
		entity->m_states[0].m_bsphereRadius = radius;
		entity->m_meshes[0].m_radius = radius;
		return entity;
	}
	uint16_t crate = 0;
};

TEST_F(ObjectPosScriptTest, StoredPositionHasNoZForObjectsOnTheGround)
{
	// Three kinds of stored position: a has a z of its own, b has none and c has no position at
	// all.
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 2000, 300) b = Place('Crate', 0, 1000, 2000) "
							 "c = Place('Crate', 0)"),
			  "");
	Obj("b")->m_pos.z = 50; // only the ground height's cache
	Obj("c")->SetGameFlags(gofOnTerrain);
	// select('#') tells a missing result from nil: GetZ returns no value for b, and GetPosXYZ
	// returns two instead of three. A wrong argument count also gives no value from GetZ, but with
	// a report.
	RunCases({
		{"check(a:GetPos() == point(1000, 2000, 300) and a:GetZ() == 300)", ""},
		{"check(select('#', a:GetPosXYZ()) == 3 and select(3, a:GetPosXYZ()) == 300)", ""},
		{"check(b:GetPos() == point(1000, 2000) and select('#', b:GetZ()) == 0)", ""},
		{"check(select('#', b:GetPosXYZ()) == 2)", ""},
		// Off the map the position is the invalid point, z included.
		{"check(c:GetZ() == -2147483648)", ""},
		{"local x, y = g_CObjectFuncs.GetPosXYZ(5) check(x == 0 and y == 0)", "Expected luaGameObject"},
		{"check(g_CObjectFuncs.GetPos({}) == point(0, 0, 0))", "VEX::l_GetPos: Expected luaGameObject"},
		{"check(select('#', a:GetZ(1)) == 0)", "VEX::l_GetZ: Invalid Number of Arguments"},
	});
}

TEST_F(ObjectPosScriptTest, VisualReadersTakeATimeOffsetAndAPrecision)
{
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1500, -2000, 300)"), "");
	// The time offset and the flag may be given together, and the flag may also stand alone in
	// first place. GetVisualPosPrecise multiplies by 10 unless told otherwise, so 1500 reads as
	// 15000. A bad argument yields zeros.
	RunCases({
		{"check(a:GetVisualPos() == point(1500, -2000, 300) and a:GetVisualPos(100, true) == point(1500, -2000, 300))",
		 ""},
		{"check(a:GetVisualPos(true) == point(1500, -2000, 300) and a:GetVisualZ(0) == 300)", ""},
		{"check(a:GetVisualPos2D() == point(1500, -2000) and a:GetVisualPos2D(true) == point(1500, -2000))", ""},
		{"local x, y, z = a:GetVisualPosXYZ() check(x == 1500 and y == -2000 and z == 300)", ""},
		{"check(a:GetVisualPosPrecise(1) == point(1500, -2000, 300))", ""},
		{"check(a:GetVisualPosPrecise() == point(15000, -20000, 3000))", ""},
		{"check(a:GetVisualPosPrecise(1, 2) == point(0, 0, 0))", "VEX::l_GetVisualPosPrecise: Invalid Number of Arguments"},
		{"local x, y, z = a:GetVisualPosXYZ('x') check(x == 0 and y == 0 and z == 0)",
		 "VEX::l_GetVisualPosXYZ: Expected number"},
		{"check(a:GetVisualZ(1, 5) == 0)", "VEX::l_GetVisualZ: Expected boolean or nil"},
	});
}

TEST_F(ObjectPosScriptTest, RollPitchYawTurnTheObjectAndReadBack)
{
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000, 0)"), "");
	// The rows turn about one axis at a time and then about all three, with the fourth argument
	// left out, nil or 0.
	struct Case {
		const char* set;
		int32_t roll, pitch, yaw;
	} cases[] = {
		{"a:SetRollPitchYaw(0, 0, 5400)", 0, 0, 5400},
		{"a:SetRollPitchYaw(5400, 0, 0, nil)", 5400, 0, 0},
		{"a:SetRollPitchYaw(0, 1800, 0, 0)", 0, 1800, 0},
		{"a:SetRollPitchYaw(2700, -1800, 10000)", 2700, -1800, 10000},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(test::RunIn(L, c.set), "") << c.set;
		lua_getglobal(L, "a");
		lua_getfield(L, -1, "GetRollPitchYaw");
		// Moves the method below the object, which leaves the stack in the order lua_pcall
		// expects: function, then self.
		lua_insert(L, -2);
		ASSERT_EQ(lua_pcall(L, 1, 3, 0), LUA_OK);
		// The angles go through a stored axis and angle in whole numbers, so the way back may be
		// off by a unit or two.
		EXPECT_NEAR(lua_tointeger(L, -3), c.roll, 2) << c.set;
		EXPECT_NEAR(lua_tointeger(L, -2), c.pitch, 2) << c.set;
		EXPECT_NEAR(lua_tointeger(L, -1), c.yaw, 2) << c.set;
		lua_pop(L, 3);
	}
	// A pure yaw needs no tilt, so it must be stored exactly, as the upright axis and the angle
	// itself, without the tolerance above.
	ASSERT_EQ(test::RunIn(L, "a:SetRollPitchYaw(0, 0, 5400)"), "");
	EXPECT_EQ(Obj("a")->GetStoredAxis(), (Point{0, 0, 4096}));
	EXPECT_EQ(Obj("a")->m_angle, 5400);
	RunCases({
		{"a:SetRollPitchYaw(1, 2)", "VEX::l_SetRollPitchYaw: Invalid Number of Arguments"},
		{"local r, p, y = a:GetRollPitchYaw('x') check(r == 0 and p == 0 and y == 0)",
		 "VEX::l_GetRollPitchYaw: Expected number"},
	});
}

TEST_F(ObjectPosScriptTest, VisualStateHashFollowsWhatIsDrawn)
{
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000, 0) b = Place('Crate', 0, 1000, 1000, 0)"), "");
	// Two objects that look alike hash alike, so the hash does not depend on which object it is.
	// The first argument changes the result. Setting efVisible separates a from b, and passing
	// false as the second argument makes them equal again, so that form leaves the difference out.
	RunCases({
		{"check(a:GetVisualStateHash() == b:GetVisualStateHash())", ""},
		{"check(a:GetVisualStateHash(1) ~= a:GetVisualStateHash())", ""},
		{"h1 = a:GetVisualStateHash() a:SetEnumFlags(const.efVisible)", ""},
		{"check(a:GetVisualStateHash() ~= h1 and a:GetVisualStateHash() ~= b:GetVisualStateHash())", ""},
		{"check(a:GetVisualStateHash(0x12345678, false) == b:GetVisualStateHash(0x12345678, false))", ""},
		{"h2 = b:GetVisualStateHash() b:SetGameFlags(const.gofMirrored) check(b:GetVisualStateHash() ~= h2)", ""},
		{"check(select('#', a:GetVisualStateHash('x')) == 0)", "VEX::l_GetVisualStateHash: Expected number"},
		{"check(select('#', a:GetVisualStateHash(1, 5)) == 0)", "VEX::l_GetVisualStateHash: Expected boolean or nil"},
	});
}

TEST_F(ObjectPosScriptTest, HierarchyBoxGrowsByWhatPassesTheFilters)
{
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 2000, 300)"), "");
	// Without entity: the one-unit box at the visual position.
	RunCases({
		{"check(ObjectHierarchyBBox(a) == box(1000, 2000, 300, 1001, 2001, 301))", ""},
		{"local n = {ObjectHierarchyBBox(a, true)} check(#n == 6 and n[1] == 1000 and n[6] == 301)", ""},
		// Arguments that fit no form give the empty box, unreported.
		{"check(ObjectHierarchyBBox(5) == box(0, 0, 0, 0))", ""},
		{"check(ObjectHierarchyBBox(a, 'x') == box(0, 0, 0, 0))", ""},
	});
	// The state box reaches 200 in y but the triangle only 100, so the results show which of the
	// two was used.
	SetEntity(Obj("a"), BoxEntity({{-100, -200, 0}, {101, 201, 51}}));
	// Gives the class filter something to meet: cfLight lets the object through and cfDecal does
	// not.
	Class(crate)->m_classFlags = cfLight;
	// Position (1000, 2000, 300) plus the state box gives 900 to 1101, 1800 to 2201 and 300 to
	// 351. With the final true only the surfaces count and y shrinks to 1900 to 2101. When a
	// filter drops the object, or no surface kind matches, the one-unit box at its position
	// remains. -1 lets everything through a mask.
	RunCases({
		{"check(ObjectHierarchyBBox(a) == box(900, 1800, 300, 1101, 2201, 351))", ""},
		// The state box and the surfaces' box of the kinds together.
		{"check(ObjectHierarchyBBox(a, -1, false, 4) == box(900, 1800, 300, 1101, 2201, 351))", ""},
		// The world corners of the surfaces of the kinds.
		{"check(ObjectHierarchyBBox(a, -1, false, 4, true) == box(900, 1900, 300, 1101, 2101, 351))", ""},
		{"check(ObjectHierarchyBBox(a, -1, false, 1, true) == box(1000, 2000, 300, 1001, 2001, 301))", ""},
		// Filters: any-of, none-of, class and game masks.
		{"check(ObjectHierarchyBBox(a, const.efUnit, false, -1, false) == box(1000, 2000, 300, 1001, 2001, 301))", ""},
		{"check(ObjectHierarchyBBox(a, -1, const.cfLight, false, -1, false) == box(900, 1800, 300, 1101, 2201, 351))",
		 ""},
		{"check(ObjectHierarchyBBox(a, -1, const.cfDecal, false, -1, false) == box(1000, 2000, 300, 1001, 2001, 301))",
		 ""},
		{"check(ObjectHierarchyBBox(a, -1, -1, -1, false, -1, 0, const.efRoot, 0) == "
		 "box(1000, 2000, 300, 1001, 2001, 301))",
		 ""},
		{"check(ObjectHierarchyBBox(a, -1, -1, const.gofMirrored, false, -1, false) == "
		 "box(1000, 2000, 300, 1001, 2001, 301))",
		 ""},
	});
}

TEST_F(ObjectPosScriptTest, HierarchyBoxWalksAttachesButNotBelowObjectsOffTheMap)
{
	// Set before placing, as the objects are about to be hung on one another.
	Class(crate)->m_componentFlags = 1u << ComponentBit::Attach;
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 5000, 5000, 0) b = Place('Crate', 0, 5000, 5000, 0) "
							 "c = Place('Crate', 0, 5000, 5000, 0)"),
			  "");
	Entity* entity = BoxEntity({{-100, -100, 0}, {101, 101, 51}});
	// A chain of a, b and c in which only c has an entity, so the large box can only come from two
	// levels down.
	Attach(Obj("a"), {Obj("b")});
	Attach(Obj("b"), {Obj("c")});
	SetEntity(Obj("c"), entity);
	RunCases({{"check(ObjectHierarchyBBox(a) == box(4900, 4900, 0, 5101, 5101, 51))", ""}});
	Obj("b")->m_pos = ptInvalidPos; // ends the walk of b's subtree
	// c still has its entity, but it is reached only through b, so a's one-unit box is all that is
	// left.
	RunCases({{"check(ObjectHierarchyBBox(a) == box(5000, 5000, 0, 5001, 5001, 1))", ""}});
}

TEST_F(ObjectPosScriptTest, HierarchySphereMergesTheSpheresOfTheAttaches)
{
	Class(crate)->m_componentFlags = 1u << ComponentBit::Attach;
	Class(crate)->m_classFlags = cfLight;
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 5000, 5000, 0) b = Place('Crate', 0, 5000, 5000, 0)"), "");
	SetEntity(Obj("a"), BoxEntity({}, {}, 500));
	// The default form returns the radius and a point, and true returns four plain numbers. When
	// nothing contributes the radius is 0, without a report unless the argument is no object.
	RunCases({
		{"local r, c = ObjectHierarchyBSphere(a) check(r == 500 and c == point(5000, 5000, 0))", ""},
		{"local r, x, y, z = ObjectHierarchyBSphere(a, true) check(r == 500 and x == 5000 and z == 0)", ""},
		// Masks that meet none of the flags: nothing contributes.
		{"check(ObjectHierarchyBSphere(a, const.efUnit) == 0)", ""},
		{"check(ObjectHierarchyBSphere(a, -1, const.cfDecal, false) == 0)", ""},
		{"check(ObjectHierarchyBSphere(5) == 0)", "VEX::l_ObjectHierarchyBSphere: Expected luaGameObject"},
	});
	// The scale is in percent: half of 500 is 250. It goes back to 100 below so that the merge
	// cases work with the full radius.
	Obj("a")->SetScaleField(50);
	RunCases({{"check(ObjectHierarchyBSphere(a) == 250)", ""}});
	Obj("a")->SetScaleField(100);

	// Against a's sphere of radius 500 at 5000: 200 + 100 lies within 500, so nothing changes. At
	// distance 1000 with radius 100 the two reach from -500 to 1100, which makes radius 800 and
	// centre +300. For radius 2000, 100 + 500 lies within it, so the larger sphere is taken as it
	// is.
	struct Case {
		Point centre;
		int32_t radius;
		int32_t expectedRadius;
		Point expectedCentre;
	} cases[] = {
		{{200, 0, 0}, 100, 500, {5000, 5000, 0}},   // inside: nothing changes
		{{1000, 0, 0}, 100, 800, {5300, 5000, 0}},  // beside: the sphere around both
		{{100, 0, 0}, 2000, 2000, {5100, 5000, 0}}, // around the parent's: the attach's sphere
	};
	Attach(Obj("a"), {Obj("b")});
	for (const Case& c : cases) {
		// Replaces the entity of the previous case. b hangs at a's own position, so its sphere's
		// centre is simply added to 5000.
		SetEntity(Obj("b"), BoxEntity({}, c.centre, c.radius));
		lua_getglobal(L, "ObjectHierarchyBSphere");
		lua_getglobal(L, "a");
		// Two results are asked for, the radius at -2 and the centre at -1.
		ASSERT_EQ(lua_pcall(L, 1, 2, 0), LUA_OK);
		EXPECT_EQ(lua_tointeger(L, -2), c.expectedRadius) << c.centre.x;
		const Point* centre = LuaToPoint(L, -1);
		ASSERT_NE(centre, nullptr);
		// Compared before the pop, while the stack still holds the Lua value the point was read
		// from.
		EXPECT_EQ(*centre, c.expectedCentre) << c.centre.x;
		lua_pop(L, 2);
	}
}

} // namespace
