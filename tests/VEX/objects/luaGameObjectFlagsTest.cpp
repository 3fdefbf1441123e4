// Object flags from scripts: the four flag sets with their masks and
// refusals, class defaults, the entity name, surface flags and surface
// invalidation, and collections.
#include <gtest/gtest.h>

#include "VEX/objects/geObject.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

// The tests share one placed Crate, o. The class index is kept because some tests change the class
// record directly, after o has been placed.
class ObjectFlagsScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		crate = ScriptClass("Crate");
		Global("o"), Global("p");
		ASSERT_EQ(test::RunIn(L, "o = Place('Crate', 0, 1000, 1000)"), "");
	}
	uint16_t crate = 0;
};

TEST_F(ObjectFlagsScriptTest, FlagSetsReadWithMasksAndRefuseBadCalls)
{
	// o already exists at this point, yet its GetClassFlags must return these bits: they are read
	// from the class, not from a copy made at placement.
	Class(crate)->m_classFlags = cfLight | cfDecal;
	// The cases run in order on the same object, so each starts from the flags the last one left.
	// A nil mask reads the whole set. Clearing efVisible together with bit 1 is refused as a
	// whole: the read afterwards gives 9, so both bits are still set, while clearing efVisible
	// alone works.
	RunCases({
		{"o:SetGameFlags(const.gofPermanent | const.gofMirrored)", ""},
		{"check(o:GetGameFlags(const.gofPermanent | const.gofWarped) == const.gofPermanent)", ""},
		{"check(o:GetGameFlags(1, 2) == 0)", "VEX::l_GetGameFlags: Invalid Number of Arguments"},
		{"check(o:GetGameFlags(nil) & const.gofMirrored ~= 0)", ""},
		{"o:ClearGameFlags(const.gofMirrored) check(o:GetGameFlags(const.gofMirrored) == 0)", ""},
		{"check(o:SetGameFlags('x') == nil)", "VEX::l_SetFlags: Expected number"},
		{"check(g_CObjectFuncs.GetEnumFlags({}) == 0)", "VEX::l_GetEnumFlags: Expected luaGameObject"},
		{"o:SetEnumFlags(const.efVisible) check(o:GetEnumFlags(const.efVisible | const.efUnit) == const.efVisible)",
		 ""},
		{"check(select('#', o:ClearEnumFlags(const.efVisible | 1)) == 1 and o:GetEnumFlags(1 | const.efVisible) == 9)",
		 "VEX::l_ClearEnumFlags: !(flags & efAlive)"},
		{"o:ClearEnumFlags(const.efVisible) check(o:GetEnumFlags(const.efVisible) == 0)", ""},
		{"check(o:GetClassFlags() == const.cfLight | const.cfDecal and o:GetClassFlags(const.cfLight) == const.cfLight)",
		 ""},
		{"check(GetClassClassFlags('Crate', const.cfDecal) == const.cfDecal and GetClassClassFlags(o) == o:GetClassFlags())",
		 ""},
		{"check(GetClassEnumFlags('Crate') == 1 | const.efRoot)", ""},
		{"check(GetClassGameFlags('NoSuchClass') == 0)", "VEX::l_GetClassGameFlags: No such class"},
		{"check(GetClassComponentFlags(5) == 0)", "VEX::l_GetClassComponentFlags: Expected string"},
		// A class query reads the class of a destroyed object.
		{"p = Place('Crate', 0, 2000, 1000) __DestroyObject(p) check(GetClassClassFlags(p) == o:GetClassFlags())", ""},
	});
}

TEST_F(ObjectFlagsScriptTest, CollectionIndexAndRelationThroughTheCollectionsTable)
{
	Global("c3"), Global("c5");
	// Collection 5 lies in collection 3, which is at the top.
	ASSERT_EQ(test::RunIn(L, "c3 = Place('Crate', 0) c5 = Place('Crate', 0) c3:SetCollectionIndex(0) "
							 "c5:SetCollectionIndex(3) Collections = {[3] = c3, [5] = c5}"),
			  "");
	// Both ends of the range report the same condition, so 4096 and -1 share this text.
	constexpr char kRange[] = "VEX::l_SetCollectionIndex: index >= 0 && index <= GAMEOBJECT_MAX_COLLECTION_INDEX";
	// A refused index leaves the old one in place, here 4095, and nil stands for 0. Once o has
	// index 5, that collection is its direct parent and answers 'child'. Collection 3 is reached
	// through c5, and 0 by going on from c3, so both answer 'sub'. 7 is not on that chain and
	// gives false. At the start o has no collection, and asking about 0 gives false too.
	RunCases({
		{"check(o:GetCollectionRelation(0) == false)", ""},
		{"o:SetCollectionIndex(4095) check(o:GetCollectionIndex() == 4095)", ""},
		{"check(select('#', o:SetCollectionIndex(4096)) == 1 and o:GetCollectionIndex() == 4095)", kRange},
		{"o:SetCollectionIndex(-1) check(o:GetCollectionIndex() == 4095)", kRange},
		{"o:SetCollectionIndex(nil, nil) check(o:GetCollectionIndex() == 0)", ""},
		{"o:SetCollectionIndex(5)", ""},
		{"check(o:GetCollectionRelation(5) == 'child' and o:GetCollectionRelation(3) == 'sub')", ""},
		{"check(o:GetCollectionRelation(0) == 'sub' and o:GetCollectionRelation(7) == false)", ""},
		{"check(o:GetCollectionRelation(65536) == nil)", "VEX::l_GetCollectionRelation: Expected 16 bit unsigned integer"},
	});
	// The relation queries, including the rejected one, must leave the stored index alone.
	EXPECT_EQ(Obj("o")->GetCollectionIndex(), 5u);
}

TEST_F(ObjectFlagsScriptTest, EntityNameOfObjectsAndOfTablesThatStandForThem)
{
	// An object without an entity gives an empty name. In a table a string under entity wins; the
	// number 5 there is passed over and the class name is used. With neither, the call returns no
	// values at all, not nil, and reports nothing.
	RunCases({
		{"check(o:GetEntity() == '')", ""},
		{"check(g_CObjectFuncs.GetEntity({entity = 'Tree', class = 'Crate'}) == 'Tree')", ""},
		{"check(g_CObjectFuncs.GetEntity({entity = 5, class = 'Crate'}) == 'Crate')", ""},
		{"check(select('#', g_CObjectFuncs.GetEntity({})) == 0 and select('#', g_CObjectFuncs.GetEntity(5)) == 0)", ""},
	});
}

TEST_F(ObjectFlagsScriptTest, SurfaceFlagsFollowTheEntitysSurfacesAndInvalidationKeepsToTheBox)
{
	// Collision (type 0) surfaces only: no walk, no grid kinds but collision.
	const test::Triangle floor{{{-500, -500, 0}, {500, -500, 0}, {0, 500, 0}}};
	Entity* entity = KeepEntity(test::MakeEntity({{0, {floor}}}));
	// The flags go on the class after o was placed, so the object gets them only through the
	// restore call below.
	Class(crate)->m_enumFlags |= efWalkable | efCollision | efApplyToGrids | efVisible;
	GameObject* object = Obj("o");
	SetEntity(object, entity);
	// Restoring needs more than the class flag: efWalkable stays off because the entity has no
	// walk surface, while its collision surface lets efCollision and efApplyToGrids through.
	// efUnit is in the mask but not set on the class, and stays off too.
	RunCases({{"o:RestoreSurfaceEnumFlags(const.efWalkable | const.efCollision | const.efApplyToGrids | const.efUnit)",
			   ""}});
	EXPECT_EQ(object->m_enumFlags & (efWalkable | efCollision | efApplyToGrids | efUnit), efCollision | efApplyToGrids);

	object->SetEnumFlags(efVisible);
	// Rebuilds recorded by the setup steps are dropped, so the count below covers only the calls
	// that follow.
	realm.rebuilds.clear();
	RunCases({{"o:InvalidateSurfaces()", ""}, {"o:InvalidateSurfaces(box(0, 0, 1200, 1200))", ""},
			  {"o:InvalidateSurfaces(box(5000, 5000, 6000, 6000))", ""},
			  {"check(o:InvalidateSurfaces(5) == 0)", "VEX::l_InvalidateSurfaces: Expected box"}});
	// Of the four calls, the one whose box lies away from the object and the one with a wrong
	// argument ask for no rebuild.
	ASSERT_EQ(realm.rebuilds.size(), 2u);
	// The floor reaches 500 to each side of the object at 1000, giving 500 .. 1500; the maximum is
	// exclusive, hence 1501.
	EXPECT_EQ(realm.rebuilds[0].first.min, (MOR::Point{500, 500, 0}));
	EXPECT_EQ(realm.rebuilds[0].first.max.x, 1501);
	// A passed box is cut down to the part shared with the object's: the minimum stays at the
	// object's 500 and the maximum drops from 1501 to 1200. That box had no z range, so the result
	// has an invalid z.
	EXPECT_EQ(realm.rebuilds[1].first.min, (MOR::Point{500, 500, MOR::nInvalidZ}));
	EXPECT_EQ(realm.rebuilds[1].first.max.x, 1200);
}

} // namespace
