// Object sizes and bounding volumes from scripts: heights and radii at a
// scale, spheres, the state box in entity space and mirrored, box and point
// tests against an object's world box, and boxes around lists of objects.
#include <gtest/gtest.h>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

// o (at 10000, 10000, 0) carries an entity whose state box is (-100, -200,
// 0) .. (300, 400, 500) and whose sphere reaches from z 100 by 500; c is
// attached to o; bare has no entity.
class ObjectBoundsScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		// The class gets the attach component before the objects are placed; the mirroring test
		// later attaches c to o.
		Class(ScriptClass("Crate"))->m_componentFlags = 1u << ComponentBit::Attach;
		for (const char* name : {"o", "c", "bare"})
			Global(name);
		// The entity is made without surfaces, so its box and sphere are filled in by hand. o and
		// c share it, so a change to its state or extent shows in both.
		entity = KeepEntity(test::MakeEntity({}));
		Entity::State& state = entity->m_states[0];
		state.m_box = {{-100, -200, 0}, {300, 400, 500}};
		state.m_bsphereCenter = {0, 0, 100};
		state.m_bsphereRadius = 500;
		ASSERT_EQ(test::RunIn(L, "o = Place('Crate', 0, 10000, 10000, 0) c = Place('Crate', 0, 10000, 10000, 0) "
								 "bare = Place('Crate', 0, 20000, 20000, 0)"),
				  "");
		SetEntity(Obj("o"), entity);
		SetEntity(Obj("c"), entity);
	}
	Entity* entity = nullptr;
};

TEST_F(ObjectBoundsScriptTest, HeightsAndRadiiFollowTheScale)
{
	// The maximum radius comes from this field, not from the sphere: 800 at full scale and 400 at
	// half.
	entity->m_maxExtent = 800;
	// Height is the top of the sphere, 100 + 500 = 600, not the top of the state box at 500.
	RunCases({{"check(o:GetHeight() == 600 and bare:GetHeight() == 0 and o:GetMaxRadius() == 800)", ""}});
	// Half scale applies to the sphere's centre as well as its radius: z 100 becomes 50 and radius
	// 500 becomes 250, so the height is 300.
	Obj("o")->SetScale(50, 0);
	// GetRadius returns this stored number as it stands: 321 even at half scale.
	Obj("o")->m_radius = 321;
	RunCases({
		{"check(o:GetHeight() == 300)", ""},
		{"local p, r = o:GetBSphere() check(p == point(10000, 10000, 50) and r == 250)", ""},
		{"local x, y, z, r = o:GetBSphere(true) check(x == 10000 and z == 50 and r == 250)", ""},
		{"local p, r = o:GetBSphere(0, false) check(r == 250)", ""},
		{"local p, r = bare:GetBSphere() check(p == point(20000, 20000, 0) and r == 0)", ""},
		{"check(bare:GetMaxRadius() == 0 and o:GetMaxRadius() == 400 and o:GetRadius() == 321)", ""},
		{"check(o:GetHeight(1) == -1)", "VEX::l_GetObjHeight: Invalid Number of Arguments"},
		{"check(o:GetBSphere(0, true, 1) == nil)", "VEX::l_GetObjBSphere: Invalid Number of Arguments"},
	});
}

// The world box is the state box moved by the object's position, for example y from 10000 - 200 to
// 10000 + 400. Its maximum is exclusive, so x 10299 is inside and 10300 is not. A true third
// argument leaves z out. For boxes the answer is 0 when apart, 1 when the tested box lies inside
// the object's, and 2 when it encloses it. A box passed to GetObjectBBox is grown to take in the
// object.
TEST_F(ObjectBoundsScriptTest, BoxTestsAgainstTheObjectsWorldBox)
{
	// The world box: (9900, 9800, 0) .. (10300, 10400, 500).
	RunCases({
		{"check(IntersectBBox(o, point(10299, 10000, 0)) and not IntersectBBox(o, point(10300, 10000, 0)))", ""},
		{"check(not IntersectBBox(o, point(10000, 10000, 600)) and IntersectBBox(o, point(10000, 10000, 600), true))", ""},
		{"check(IntersectBBox(o, point(10000, 10000)))", ""}, // no z: x and y only
		{"check(IntersectBBox(o, box(0, 0, 0, 20000, 20000, 1000)) == 2)", ""},
		{"check(IntersectBBox(o, box(10000, 10000, 100, 10100, 10100, 200)) == 1)", ""},
		{"check(IntersectBBox(o, box(0, 0, 0, 100, 100, 100)) == 0)", ""},
		{"check(IntersectBBox(o, 5) == 0)", "VEX::l_IntersectBBox: pPoint"},
		{"check(IntersectBBox(5, point(0, 0)) == 0)", "VEX::l_IntersectBBox: pObj"},
		{"check(GetObjectBBox(o) == box(9900, 9800, 0, 10300, 10400, 500))", ""},
		{"local b = box(0, 0, 0, 20000, 20000, 1000) check(rawequal(GetObjectBBox(o, b), b))", ""},
		{"check(GetObjectBBox(o, box(0, 0, 0, 10, 10, 10)) == box(0, 0, 0, 10300, 10400, 500))", ""},
		{"check(GetObjectBBox(nil) == false)", "VEX::l_GetObjectBBox: pObj"},
	});
}

TEST_F(ObjectBoundsScriptTest, BoxesAroundListsOfObjects)
{
	// An empty list gives a zero box, or the passed box unchanged. Entries that are not objects
	// are skipped without a report, while a wrong list or box argument is reported.
	RunCases({
		{"check(GetObjectsBBox({}) == box(0, 0, 0, 0, 0, 0))", ""},
		{"local b = box(1, 2, 3, 4, 5, 6) check(GetObjectsBBox({}, b) == b)", ""},
		{"check(GetObjectsBBox({o, 'x', 5, {}}) == box(9900, 9800, 0, 10300, 10400, 500))", ""},
		{"check(GetObjectsBBox(5) == box(0, 0, 0, 0, 0, 0))", "VEX::l_GetObjectsBBox: Expected table"},
		{"GetObjectsBBox({}, 5)", "VEX::l_GetObjectsBBox: Expected box"},
	});
}

TEST_F(ObjectBoundsScriptTest, MirroringAnOddNumberOfLevelsMirrorsTheEntityBox)
{
	RunCases({{"check(GetEntityBBox(o) == box(-100, -200, 0, 300, 400, 500))", ""},
			  {"o:Attach(c)", ""}});
	// Mirroring negates y and swaps its ends, so -200 .. 400 becomes -400 .. 200 while x and z
	// stay. Only o has the flag, yet c reads the same box through its parent.
	Obj("o")->SetGameFlags(gofMirrored);
	RunCases({
		{"check(GetEntityBBox(o) == box(-100, -400, 0, 300, 200, 500))", ""},
		{"check(GetEntityBBox(c) == box(-100, -400, 0, 300, 200, 500))", ""}, // under a mirrored parent
		{"check(GetEntityBBox(c, 0) == box(-100, -400, 0, 300, 200, 500))", ""},
		{"check(GetEntityBBox(bare) == box(0, 0, 0, 0, 0, 0) and GetEntityBBox(o, 5) == box(0, 0, 0, 0, 0, 0))", ""},
	});
	// With both levels mirrored the two flips cancel, and c reads the original box again.
	Obj("c")->SetGameFlags(gofMirrored);
	RunCases({{"check(GetEntityBBox(c) == box(-100, -200, 0, 300, 400, 500))", ""}});
}

} // namespace
