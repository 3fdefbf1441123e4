// Object validity, topmost parents, the orders of objects, copying and
// re-classing, and the detail-class switches, from scripts.
#include <gtest/gtest.h>

#include <cstdint>

#include "MOR/core/crHash.h"
#include "VEX/objects/geObject.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using MOR::Point;

// Each bit of x sits just above the same bit of y in the key. So (0, 1) has key 1, (1, 0) has 2
// and (0, 2) has 4, while (3, 1) has 8 + 2 + 1 = 11 and therefore does not sort before (0, 2).
TEST(MortonOrder, InterleavesXBeforeYAndPutsNegativesLast)
{
	struct Case {
		Point a, b;
		// Whether a sorts strictly before b. Listing pairs in both directions, and one point
		// against itself, also checks that the order is strict.
		bool less;
	} cases[] = {
		{{0, 1, 0}, {1, 0, 0}, true},  // x's bit 0 decides before y's
		{{1, 0, 0}, {0, 1, 0}, false},
		{{0, 0, 0}, {0, 1, 0}, true},
		{{1, 0, 0}, {0, 2, 0}, true},  // y's bit 1 lies above x's bit 0
		{{3, 1, 0}, {0, 2, 0}, false},
		{{1, 0, 0}, {-1, 0, 0}, true}, // negative x has the top bit set
		{{0, 5, 0}, {0, -5, 0}, true},
		{{7, 7, 3}, {7, 7, -4}, false}, // equal x and y: z, signed
		{{7, 7, -4}, {7, 7, 3}, true},
		{{7, 7, 3}, {7, 7, 3}, false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MortonXYLess(c.a, c.b), c.less) << c.a.x << "," << c.a.y << "," << c.a.z << " < " << c.b.x << ","
												 << c.b.y << "," << c.b.z;
}

// Provides two classes, so that tests can tell a rule about the class from one about the object.
// Placing is left to the tests.
class ObjectOrderScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		crate = ScriptClass("Crate");
		barrel = ScriptClass("Barrel");
		for (const char* name : {"a", "b", "c", "dead", "copy"})
			Global(name);
	}
	uint16_t crate = 0, barrel = 0;
};

TEST_F(ObjectOrderScriptTest, ValidityOfValuesAndLists)
{
	// The variable dead still holds its table after the destruction, which is the case IsValid has
	// to see through.
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000) dead = Place('Crate', 0) __DestroyObject(dead)"), "");
	// An empty list is all valid but not any valid. Numbers, strings and bare handles count as
	// invalid and raise no error, so scripts may pass unchecked values.
	RunCases({
		{"check(IsValid(a) and not IsValid(dead) and not IsValid(5) and not IsValid('a') and not IsValid())", ""},
		{"check(not IsValid({[true] = 5}) and not IsValid({}))", ""},
		{"check(AllValid({}) and not AnyValid({}))", ""},
		{"check(AllValid({a, a}) and not AllValid({a, dead}) and not AllValid({a, 5}) and not AllValid(a[true]))", ""},
		{"check(AnyValid({dead, a}) and not AnyValid({dead, 5}) and not AnyValid(7))", ""},
	});
}

TEST_F(ObjectOrderScriptTest, TopmostParentClimbsToTheRootOrTheHighestOfAClass)
{
	// Set before the objects are placed, so that they are created with the component that
	// attaching relies on.
	Class(crate)->m_componentFlags = Class(barrel)->m_componentFlags = 1u << ComponentBit::Attach;
	// a (Crate) holds b (Barrel), which holds c (Crate).
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000) b = Place('Barrel', 0, 1000, 1000) "
							 "c = Place('Crate', 0, 1000, 1000)"),
			  "");
	Attach(Obj("a"), {Obj("b")});
	Attach(Obj("b"), {Obj("c")});
	// With a class name the climb goes on past the first match: c is a Crate itself, yet the
	// answer is a, the highest one. If no object on the way matches, the starting object comes
	// back, and a value that is no object is returned unchanged. An empty or non-string class name
	// returns nothing.
	RunCases({
		{"check(GetTopmostParent(c) == a and c:GetTopmostParent() == a and GetTopmostParent(a) == a)", ""},
		{"check(GetTopmostParent(c, 'Barrel') == b and GetTopmostParent(c, 'Crate') == a)", ""},
		{"check(GetTopmostParent(b, 'Tree') == b and GetTopmostParent(7) == 7)", ""},
		{"check(select('#', GetTopmostParent(c, '')) == 0)", "VEX::l_GetTopmostParent: strClass"},
		{"check(select('#', GetTopmostParent(c, 5)) == 0)", "VEX::l_GetTopmostParent: strClass"},
	});
	// An attached object marked as a root ends the climb at itself.
	Obj("b")->SetEnumFlags(efRoot);
	RunCases({{"check(GetTopmostParent(c) == b and GetTopmostParent(b) == b)", ""}});
}

TEST_F(ObjectOrderScriptTest, OrdersAreTotalAndTheSameForEqualObjects)
{
	// The three positions separate the two orders. Morton order puts c last, because its x is
	// negative, while ObjectCompare compares signed values and puts c before a.
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 0, 1000) b = Place('Crate', 0, 1000, 0) "
							 "c = Place('Crate', 0, -1000, 0)"),
			  "");
	RunCases({
		{"check(MortonXYPosCompare(a, b) == -1 and MortonXYPosCompare(b, a) == 1 and MortonXYPosCompare(a, a) == 0)",
		 ""},
		{"check(MortonXYPosCompare(b, c) == -1)", ""},
		{"check(MortonXYPosCompare(a, 5) == 0)", "VEX::l_MortonXYPosCompare: Expected luaGameObject"},
		{"check(ObjectCompare(a) == 0)", "VEX::l_ObjectCompare: Invalid Number of Arguments"},
		{"check(ObjectCompare(a, b) == -1 and ObjectCompare(c, a) == -1)", ""},
	});
	// At one position the angle decides; with all else equal, the class name.
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 500, 500) b = Place('Crate', 0, 500, 500) "
							 "c = Place('Barrel', 0, 500, 500)"),
			  "");
	// a and b differ in nothing and compare as 0. Against c the name decides, and Barrel comes
	// before Crate.
	RunCases({{"check(ObjectCompare(a, b) == 0 and ObjectCompare(a, c) == 1 and ObjectCompare(c, a) == -1)", ""}});
	Obj("a")->m_angle = 100;
	Obj("c")->m_angle = 100;
	// The angle outranks the name: b with angle 0 precedes c with 100, although Crate sorts after
	// Barrel. a and c share the angle, so the name decides again.
	RunCases({{"check(ObjectCompare(a, b) == 1 and ObjectCompare(b, c) == -1 and ObjectCompare(a, c) == 1)", ""}});
	// The z of an object on the ground only caches the height: its key has
	// none, which sorts after every z.
	Obj("a")->ClearGameFlags(gofOnTerrain);
	Obj("a")->m_pos.z = 30;
	Obj("b")->m_pos.z = 20;
	// Now a keeps its z of 30 in the key while the 20 of b is left out, so a comes first although
	// its z is the larger number.
	RunCases({{"check(MortonXYPosCompare(a, b) == -1 and MortonXYPosCompare(b, a) == 1)", ""}});
}

TEST_F(ObjectOrderScriptTest, CloneCopiesAndChangeClassAsksTheScriptsFirst)
{
	// Only Crate gets the flag. Barrel stays without it, which is what makes the last ChangeClass
	// below silent.
	Class(crate)->m_classFlags = cfLuaObject;
	Global("CreateLuaObject"), Global("CCopyProperties"), Global("calls");
	// ChangeClassMeta logs the new class name and reads the flags of the object it is given.
	// CreateLuaObject and CCopyProperties are empty, so whatever reaches a copy was not carried
	// over by them.
	ASSERT_EQ(test::RunIn(L, "calls = {}\n"
							 "function CreateLuaObject() end\n"
							 "function CCopyProperties() end\n"
							 "function ChangeClassMeta(o, name) calls[#calls + 1] = name .. ' ' .. o:GetGameFlags() end\n"
							 "a = Place('Crate', 0, 1000, 2000) a:SetGameFlags(const.gofPermanent)"),
			  "");
	// An unknown class makes Clone return nil and ChangeClass do nothing, without an error or a
	// call to the script. Clone(nil) works like Clone().
	RunCases({
		{"copy = a:Clone() check(copy ~= a and IsValid(copy) and copy:GetGameFlags(const.gofPermanent) ~= 0)", ""},
		{"check(a:Clone('Barrel'):GetGameFlags(const.gofPermanent) ~= 0 and a:Clone('NoSuchClass') == nil)", ""},
		{"check(a:Clone(nil) ~= nil)", ""},
		{"check(select('#', g_CObjectFuncs.Clone(5)) == 0)", "VEX::l_Clone: Expected luaGameObject"},
		{"a:ChangeClass('NoSuchClass') a:ChangeClass() check(#calls == 0)", ""},
		{"a:ChangeClass('Barrel') check(#calls == 1 and calls[1]:find('^Barrel '))", ""},
		// Barrel objects carry no script object: no call.
		{"a:ChangeClass('Crate') check(#calls == 1)", ""},
	});
	EXPECT_EQ(Obj("copy")->GetPos(), (Point{1000, 2000, MOR::nInvalidZ}));
	// The object went to Barrel and back, so the change without a script call took effect too.
	EXPECT_EQ(Obj("a")->m_classIndex, crate);
}

TEST_F(ObjectOrderScriptTest, EssentialCheckWantsABoxedEntityThatShapesTheWorld)
{
	const test::Triangle t{{{-500, -500, 0}, {500, -500, 0}, {0, 500, 100}}};
	Entity* boxed = KeepEntity(test::MakeEntity({{0, {t}}}));
	// The upper corner lies one past the triangle's largest coordinates, 500 and 100.
	boxed->m_surfacesBox = {{-500, -500, 0}, {501, 501, 101}};
	Entity* flat = KeepEntity(test::MakeEntity({{0, {t}}}));
	// Equal x on both sides makes this box empty, although the triangle is the same.
	flat->m_surfacesBox = {{-500, -500, 0}, {-500, 501, 101}};
	// With collision or grid flags, an entity with a real box answers false. Visibility alone, an
	// empty box or no entity at all answers true.
	struct Case {
		Entity* entity;
		uint32_t flags;
		bool essential;
	} cases[] = {
		{boxed, efCollision, false}, {boxed, efApplyToGrids, false}, {boxed, efVisible, true},
		{flat, efCollision, true},   {nullptr, efCollision, true},
	};
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000)"), "");
	for (const Case& c : cases) {
		GameObject* object = Obj("a");
		// The record stores an offset into the arena, not a pointer, so the entity has to be
		// converted.
		object->m_entity = ObjectArena::ToOffset(c.entity);
		// Assigned as a whole so that no flag survives from the previous case. efAlive must be
		// included, or the record would no longer count as a live object.
		object->m_enumFlags = efAlive | c.flags;
		EXPECT_EQ(test::RunIn(L, c.essential ? "check(ObjEssentialCheck(a) == true)" : "check(ObjEssentialCheck(a) == false)"),
				  "");
	}
	// The entity was written into the record by hand, so it is taken out again before the fixture
	// cleans up.
	Obj("a")->m_entity = 0;
}

// Recomputes the hash on its own, so that tests can choose positions for which the outcome is
// known in advance.
class DetailClassTest : public ObjectOrderScriptTest {
protected:
	// The byte that picks the objects that stay: from the position and the
	// class name id.
	static uint8_t HashByte(const Point& key, MOR::StrID className)
	{
		// Sixteen bytes in a fixed order: x, y, z and the id of the class name. Another order or
		// width would give another hash, and the chosen positions would no longer fit.
		const uint32_t bytes[4] = {uint32_t(key.x), uint32_t(key.y), uint32_t(key.z), className.m_id};
		return uint8_t(MOR::HashXXH64::Of(bytes, sizeof bytes));
	}
	// A position on the map whose hash byte for the class is 0.
	static Point ZeroHashPos(MOR::StrID className)
	{
		// Roughly one position in 256 matches, so the search normally ends after a few thousand
		// units. The z is left invalid, as it will be on the objects placed there, because it is
		// part of the hash.
		for (int32_t x = 1000;; x += 10)
			if (HashByte({x, 1000, MOR::nInvalidZ}, className) == 0)
				return {x, 1000, MOR::nInvalidZ};
	}
	// Creates the object natively and makes it visible, so that a later hidden state is the work
	// of the call under test.
	GameObject* Put(uint16_t cls, const Point& pos, uint64_t detail)
	{
		GameObject* object = GameObject::Create(cls, pos);
		object->SetGameFlags(detail);
		object->SetEnumFlags(efVisible);
		return object;
	}
	static bool Visible(const GameObject* o) { return o->m_enumFlags & efVisible; }
};

TEST_F(DetailClassTest, HidingKeepsEssentialsAndTheObjectsWhoseHashByteIsZero)
{
	const Point kept = ZeroHashPos(MOR::StrID("Crate"));
	const Point other{kept.x + 10, 1000, MOR::nInvalidZ};
	// The neighbour must not hash to 0 as well, or the objects put there would stay visible and
	// the checks below would fail for the wrong reason.
	ASSERT_NE(HashByte(other, MOR::StrID("Crate")), 0);
	GameObject* keptOptional = Put(crate, kept, gofDetailClassOptional);
	GameObject* optional = Put(crate, other, gofDetailClassOptional);
	GameObject* eyeCandy = Put(crate, other, gofDetailClassEyeCandy);
	GameObject* essential = Put(crate, other, gofDetailClassEssential);
	GameObject* plain = Put(crate, other, 0);
	GameObject* outside = Put(crate, {-5000000, 1000, MOR::nInvalidZ}, gofDetailClassEyeCandy);
	// These two start hidden to show who gets written to: the essential object has to stay as it
	// is, while the plain one has to be shown.
	essential->ClearEnumFlags(efVisible);
	plain->ClearEnumFlags(efVisible);

	RunCases({{"HideObjectsByDetailClass(0, 0, 0)", ""}});
	EXPECT_TRUE(Visible(keptOptional));
	EXPECT_FALSE(Visible(optional));
	EXPECT_FALSE(Visible(eyeCandy));
	EXPECT_FALSE(Visible(outside));
	EXPECT_FALSE(Visible(essential)); // as it was
	EXPECT_TRUE(Visible(plain));      // the default class is shown

	// Raising the first and third arguments brings the Optional and Eye Candy objects back, so the
	// hiding is reversible. The second stays at 0, and a nil as fourth argument is accepted.
	RunCases({{"HideObjectsByDetailClass(100, 0, 100, nil)", ""}});
	EXPECT_TRUE(Visible(optional) && Visible(eyeCandy) && Visible(outside));
	EXPECT_FALSE(Visible(essential));

	RunCases({
		{"HideObjectsByDetailClass(0, 0)", "VEX::l_HideObjectsByDetailClass: Invalid Number of Arguments"},
		{"HideObjectsByDetailClass(0, 0, 'x')", "VEX::l_HideObjectsByDetailClass: Expected number"},
		{"HideObjectsByDetailClass(0, 0, 0, 5)", "VEX::l_HideObjectsByDetailClass: Expected boolean or nil"},
	});
	// The rejected calls were passing zeros, which would have hidden this object; arguments are
	// checked before anything is changed.
	EXPECT_TRUE(Visible(optional));
}

TEST_F(DetailClassTest, LightsAndEditorObjectsHaveTheirOwnRules)
{
	const uint16_t pointLight = ScriptClass("PointLight");
	// A light by ancestry only, while PointLight is recognised by its own name.
	const uint16_t lamp = ScriptClass("WallLamp", "{__ancestors = {SpotLight = true}}");
	const uint16_t editorOnly = ScriptClass("EditorMarker", "{__ancestors = {EditorVisibleObject = true}}");
	// A position whose hash byte is non-zero for all three classes: the
	// bytes follow the classes' string ids, which depend on what the process
	// interned before.
	Point at{3000, 1000, MOR::nInvalidZ};
	while (!HashByte(at, MOR::StrID("WallLamp")) || !HashByte(at, MOR::StrID("PointLight")) ||
		   !HashByte(at, MOR::StrID("EditorMarker")))
		at.x += 10;
	ASSERT_NE(HashByte(at, MOR::StrID("WallLamp")), 0);
	ASSERT_NE(HashByte(at, MOR::StrID("PointLight")), 0);
	ASSERT_NE(HashByte(at, MOR::StrID("EditorMarker")), 0);
	GameObject* spot = Put(lamp, at, gofDetailClassOptional);
	GameObject* kept = Put(pointLight, at, gofDetailClassOptional);
	// ChangeComponents moves the object and returns the new record, so the pointer has to be
	// replaced before the custom data is reached through it.
	kept = kept->ChangeComponents(1u << ComponentBit::CustomData);
	// Added with |= to leave the other kinds untouched. This bit keeps the light visible in the
	// second call below.
	kept->GetComponentCustomData()->m_kinds |= 0x800;
	GameObject* marker = Put(editorOnly, at, gofDetailClassOptional);

	// The fourth argument spares both lights, but not the marker, which has the same detail class.
	RunCases({{"HideObjectsByDetailClass(0, 0, 0, true)", ""}});
	EXPECT_TRUE(Visible(spot) && Visible(kept)); // lights kept
	EXPECT_FALSE(Visible(marker));
	RunCases({{"HideObjectsByDetailClass(0, 0, 0)", ""}});
	EXPECT_FALSE(Visible(spot));
	EXPECT_TRUE(Visible(kept)); // its custom flag keeps it shown
	// Outside the editor an editor object is not shown again.
	RunCases({{"HideObjectsByDetailClass(100, 0, 100)", ""}});
	EXPECT_TRUE(Visible(spot));
	EXPECT_FALSE(Visible(marker));
	// Switched on for a single call and off again before the check, so that the setting does not
	// leak into other tests when the check fails.
	EditorActive.m_value = true;
	RunCases({{"HideObjectsByDetailClass(100, 0, 100)", ""}});
	EditorActive.m_value = false;
	EXPECT_TRUE(Visible(marker));
}

} // namespace
