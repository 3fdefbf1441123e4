/*
 * Checks how entities answer queries and how the registry loads, replaces, clears and saves them.
 * One fixture asks about sample entities built in memory and finalised; the other writes files to
 * a mounted temporary folder and also looks at the results from Lua. Both work on the shared
 * tables behind GetEntityTables, so each resets them around its tests. An index that refers to a
 * parent's spot or mask carries the parent's slot as a multiple of 16000: 16002 is item 2 of slot
 * 0, and 32001 is item 1 of slot 1.
 */
#include "VEX/entities/geEntity.h"

#include "BT/resources/reAnimMetaData.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "fuzz/geEntityFileExercise.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using VEX::Entity;
using VEX::GetEntityTables;
using VEX::kSpotTypeBase;

// Null when no entity has the name; the registry tests rely on this to see that a load or clear
// took effect.
Entity* Find(const char* name) { return VEX::FindEntity(MOR::StrID(name)); }

// The samples of fuzz/geEntityFileExercise.h, finalised, and "Grand", whose
// parent "Child" inherits "walk" from "Unit", and "Second", whose parent
// "Unit" sits in slot 1.
class EntityQueries : public ::testing::Test {
protected:
	// The samples come first because the added entities point at them. Finalising comes last,
	// since it settles the state maps of everything registered.
	void SetUp() override
	{
		fuzz::BuildSampleEntities();
		crate = Find("Crate"), unit = Find("Unit"), child = Find("Child");
		grand = Add("Grand", child, 0);
		second = Add("Second", unit, 1);
		VEX::FinalizeEntities();
	}
	void TearDown() override { fuzz::ResetEntities(); }

	static Entity* Add(const char* name, Entity* parent, int slot)
	{
		auto* e = new Entity;
		e->m_name = MOR::StrID(name);
		e->m_meshes.emplace_back();
		e->m_states = {fuzz::SampleState("idle", name, 0)};
		e->m_numOwnStates = 1;
		// For slot 1 this counts two parents and leaves slot 0 empty, so lookups must cope with a
		// gap.
		e->m_numParents = slot + 1;
		e->m_stateMapSize = 3;
		// One entry per state name, in the order idle, walk, _mesh. A positive entry is a
		// one-based own state, a negative one a one-based parent slot, and zero no state: slot 1
		// gives {1, -2, 0}.
		e->m_stateMap = {1, -(slot + 1), 0};
		e->m_parents[slot] = {parent, nullptr, parent->m_name.Text()};
		// The registry holds the entity from here on; no test deletes it.
		VEX::AddEntity(e->m_name, e);
		return e;
	}

	Entity *crate, *unit, *child, *grand, *second;
};

TEST_F(EntityQueries, StatesResolveThroughTheMapParentsAndOverrides)
{
	struct Case {
		Entity* entity;
		int32_t index;
		// True lets an override in the entity itself win over the inherited state; false follows
		// the state map alone.
		bool useOwn;
		const Entity::State* state;
	} cases[] = {
		{crate, 0, true, &crate->m_states[0]}, // no state map: only index 0
		{crate, 1, true, nullptr},
		{unit, 1, true, &unit->m_states[1]},
		{unit, 2, true, nullptr},
		{unit, 3, true, nullptr},
		{unit, -1, true, nullptr},
		{child, 1, false, &unit->m_states[1]},  // inherited
		{child, 1, true, &child->m_states[1]},  // its own "_mesh" overrides it
		{grand, 1, false, nullptr},             // a grandparent's state is not inherited
		{second, 1, false, &unit->m_states[1]}, // through slot 1
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.entity->GetState(c.index, c.useOwn), c.state) << c.entity->m_name.Text() << " " << c.index;
	// Add wrote -1 here, for slot 0. Finalising cleared it because Child only inherits walk and
	// has no such state to pass on.
	EXPECT_EQ(grand->m_stateMap[1], 0);

	EXPECT_TRUE(crate->HasStateIdx(0));
	EXPECT_FALSE(crate->HasStateIdx(1)) << "no own state is called walk";
	EXPECT_FALSE(crate->HasStateIdx(3)) << "beyond the map size";
	EXPECT_TRUE(child->HasStateIdx(1));
	EXPECT_FALSE(unit->HasStateIdx(2));
	EXPECT_EQ(child->GetStateNumLods(1), 1);
	EXPECT_EQ(child->GetStateNumLods(2), 0);
}

// Ranges are half-open. A known state and type without a matching spot give -1, -1, while an
// unknown state or type gives 0, 0, so both failures are empty but can be told apart.
TEST_F(EntityQueries, SpotRangesAndSpotsCarryTheSlotOfInheritedStates)
{
	const int32_t origin = kSpotTypeBase, head = kSpotTypeBase + 1;
	struct Case {
		Entity* entity;
		int32_t state, type, first, end;
	} cases[] = {
		{unit, 0, origin, 2, 3},      // the one spot
		{unit, 0, head, -1, -1},      // one spot, of another type
		{unit, 1, head, 0, 2},        // the range table
		{unit, 1, origin, 2, 3},      //
		{child, 1, head, 16000, 16002}, // inherited from slot 0
		{second, 1, head, 32000, 32002},
		{child, 0, head, -1, -1}, // no spot
		{unit, 2, head, 0, 0},    // no state
		{unit, 1, head + 1, 0, 0}, // no such type
		{unit, 1, origin - 1, 0, 0},
	};
	for (const Case& c : cases) {
		// The starting 7 appears in no expected result, so an output left unwritten would show up.
		int32_t first = 7, end = 7;
		c.entity->FindSpotRange(c.state, c.type, first, end);
		EXPECT_EQ(first, c.first) << c.entity->m_name.Text() << " " << c.state << " " << c.type;
		EXPECT_EQ(end, c.end) << c.entity->m_name.Text() << " " << c.state << " " << c.type;
	}

	EXPECT_EQ(child->GetSpot(16002), &unit->m_spots[2]);
	EXPECT_EQ(second->GetSpot(32001), &unit->m_spots[1]);
	EXPECT_EQ(child->GetSpot(32000), nullptr) << "slot 1 is empty";
	EXPECT_EQ(unit->GetSpot(3), nullptr);
	EXPECT_EQ(unit->GetSpot(64000), nullptr);
	// Done last, because the checks above need this spot to be present.
	unit->m_spots[1].m_name = 0;
	EXPECT_EQ(unit->GetSpot(1), nullptr) << "a spot without a name is absent";
}

TEST_F(EntityQueries, MasksFoundInParentsCarryTheirSlotOneLevelUp)
{
	// Names match regardless of case: UPPER and upper find the same mask.
	EXPECT_EQ(unit->FindAnimMask("UPPER"), 0);
	EXPECT_EQ(child->FindAnimMask("upper"), 16000);
	EXPECT_EQ(second->FindAnimMask("upper"), 32000);
	// The index has room for one slot only. Grand would need the slot of Child and then that of
	// Unit, so the search gives up.
	EXPECT_EQ(grand->FindAnimMask("upper"), -1) << "two levels up cannot be encoded";
	EXPECT_EQ(crate->FindAnimMask("upper"), -1);
	EXPECT_EQ(second->GetAnimMask(32000), &unit->m_animMasks[0]);
	EXPECT_EQ(child->GetAnimMask(16001), nullptr);
	// 80000 / 16000 - 1 is slot 4, which holds no parent.
	EXPECT_EQ(child->GetAnimMask(80000), nullptr);
}

TEST_F(EntityQueries, SurfacesBoxesAndRadii)
{
	EXPECT_EQ(crate->GetNumSurfaces(0, 0), 10);
	EXPECT_EQ(crate->GetNumSurfaces(0, 2), 2);
	EXPECT_EQ(crate->GetNumSurfaces(0, 11), 0);
	EXPECT_EQ(crate->GetNumSurfaces(1, 0), 0);

	// The box collider reaches 0.6 m on x, past the mesh's 0.5 m.
	MOR::Box box;
	// A mask of -1 takes in the colliders as well as the mesh. The upper corner lies one unit past
	// the geometry, so a reach of 600 is stored as 601.
	EXPECT_EQ(crate->CalcSurfacesBox(0, box, -1), 5);
	EXPECT_EQ(box, (MOR::Box{{-499, -499, 0}, {601, 501, 1001}}));
	// The mask has one bit per surface type: 4 is bit 2 and selects type 2, while 2 is bit 1 and
	// selects type 1, which this state lacks.
	EXPECT_EQ(crate->CalcSurfacesBox(0, box, 4), 4);
	EXPECT_EQ(box, (MOR::Box{{500, -500, 0}, {501, 501, 1001}})) << "the walk surface is the +x face";
	EXPECT_EQ(crate->CalcSurfacesBox(0, box, 2), 0);
	EXPECT_TRUE(box.IsEmpty());
	// Measured from the origin to the far corner, not from the centre: the root of 601² + 501² +
	// 1001² is 1270.5, cut to 1270.
	EXPECT_EQ(crate->CalcStateRadius(0), 1270);
	// The middle of the extended box: (-499 + 601) / 2 = 51, (-499 + 501) / 2 = 1 and 1001 / 2 =
	// 500.
	EXPECT_EQ(crate->CalcStateCenter(0), (MOR::Point{51, 1, 500}));
	// The root of 601² + 501² is 782.4. The walk corners below give the root of 500² + 500², which
	// is 707.1.
	EXPECT_EQ(crate->CalcSurfacesRadius2D(0, -1), 782); // the extended box
	EXPECT_EQ(crate->CalcSurfacesRadius2D(0, 4), 707);  // the walk corners only
	EXPECT_EQ(crate->CalcMaxSurfacesRadius2D(), 750);   // the box collider's corner

	EXPECT_TRUE(crate->StateHasBoxCollider(0));
	EXPECT_FALSE(child->StateHasBoxCollider(0));
	EXPECT_TRUE(unit->TestCollisionMask(0x8));
	EXPECT_FALSE(unit->TestCollisionMask(0x100));

	// A walk stops at the first surface of its type without triangles.
	crate->m_surfaces[1].m_numTriangles = 0;
	// The result stays 4 although nothing was added to the box, so a nonzero result does not
	// promise a box with content.
	EXPECT_EQ(crate->CalcSurfacesBox(0, box, 4), 4);
	EXPECT_TRUE(box.IsEmpty());
}

TEST_F(EntityQueries, TransformedColliderListsAreMadeOnceAndDropWhatAPlaneCutsAway)
{
	// An empty key asks for no transform and returns the mesh's own list, not a copy.
	const Entity::ColliderList* own = crate->GetStateColliders(0, {});
	ASSERT_EQ(own, &crate->m_meshes[0].m_colliders);
	EXPECT_EQ(child->GetStateColliders(0, {}), nullptr) << "a mesh without colliders";

	const VEX::ColliderKey mirrored{0, 0, 1, 0};
	const Entity::ColliderList* list = crate->GetStateColliders(0, mirrored);
	ASSERT_NE(list, nullptr);
	ASSERT_EQ(list->size(), 3u) << "the height field without a tree and the empty shape drop out";
	for (const Entity::ColliderData& c : *list)
		EXPECT_EQ(c.m_desc.centre.y, -0.2f);
	EXPECT_EQ((*list)[0].m_mask, 0x30Eu);
	// The same pointer again: the list is kept under its key and not rebuilt.
	EXPECT_EQ(crate->GetStateColliders(0, mirrored), list);

	// Planes z + offset >= 0 keep: above everything, below, and through.
	auto plane = [](float offset) {
		// Bit 63 marks the plane as set, and the 30 bits from bit 32 hold the negated offset in
		// steps of 1/32767. The cast goes through int32_t because converting a negative float
		// straight to an unsigned type is undefined. An offset of -0.5 gives 16383.5, cut to
		// 16383.
		return (uint64_t(1) << 63) | (uint64_t(uint32_t(int32_t(-offset * 32767)) & 0x3FFFFFFF) << 32);
	};
	// When the plane removes everything the result is null, not an empty list; when it removes
	// nothing, the mesh's own list comes back.
	EXPECT_EQ(crate->GetStateColliders(0, {0, 0, 0, plane(-10)}), nullptr);
	EXPECT_EQ(crate->GetStateColliders(0, {0, 0, 0, plane(10)}), own);
	const Entity::ColliderList* cut = crate->GetStateColliders(0, {0, 0, 0, plane(-0.5f)});
	ASSERT_NE(cut, nullptr);
	ASSERT_FALSE(cut->empty());
	for (const Entity::ColliderData& c : *cut) {
		// Shapes the plane cuts through no longer fit their old kind and come back as meshes.
		EXPECT_EQ(c.m_desc.kind, VEX::ckMesh);
		// The tolerance covers the packing: 16383 / 32767 lies slightly below 0.5.
		EXPECT_GE(VEX::ColliderDesc::GetBBox(c.m_desc).min.z, 0.5f - 1e-4f);
	}

	// A slope shears the mesh: z grows by x · slope.
	const Entity::ColliderList* sloped = unit->GetStateColliders(0, {500, 0, 0, 0});
	ASSERT_NE(sloped, nullptr);
	const VEX::AABB bounds = VEX::ColliderDesc::GetBBox((*sloped)[0].m_desc);
	EXPECT_NEAR(bounds.max.z, 1.5f, 1e-4f);
}

TEST_F(EntityQueries, AnimationMetadataIsFoundThroughTheParentAndKept)
{
	const int32_t walk = BT::AddAnimMetaDataName(MOR::StrID("Unit.walk"));
	// The name looked up is that of the entity owning the state, Unit.walk, even when the child is
	// asked.
	EXPECT_EQ(child->GetStateAnimMetadataIdx(1), walk);
	EXPECT_EQ(unit->m_states[1].m_animMetaIdx, walk) << "kept in the parent's state";
	// Zero means the state exists but has no metadata under its name; -1, as for the crate below,
	// means there is no such state.
	EXPECT_EQ(second->GetStateAnimMetadataIdx(0), 0);
	EXPECT_EQ(crate->GetStateAnimMetadataIdx(1), -1);
	const int32_t idle = BT::AddAnimMetaDataName(MOR::StrID("Crate.__default__"));
	crate->m_states[0].m_animMetaIdx = 5;
	EXPECT_EQ(crate->GetStateAnimMetadataIdx(0), 5) << "looked up once";
	// -1000 marks an index not looked up yet. Putting it back forces a new search, which now finds
	// the name added above.
	crate->m_states[0].m_animMetaIdx = -1000;
	EXPECT_EQ(crate->GetStateAnimMetadataIdx(0), idle);
}

// --- The registry ----------------------------------------------------------------------

class EntityRegistry : public ::testing::Test {
protected:
	// The pool must exist before any entity is created. Older mounts are dropped so that paths
	// resolve only in this test's temporary folder.
	void SetUp() override
	{
		MOR::CreateObjectPool();
		fuzz::ResetEntities();
		FS::UnmountAll();
		FS::Mount("", FS::mfWrite, "scratch", m_fs, m_dir.Path().c_str());
		lua_register(L, "PersistEntitiesToFile", VEX::l_PersistEntitiesToFile);
	}
	void TearDown() override
	{
		fuzz::ResetEntities();
		FS::UnmountAll();
		// The script tables outlive a clear of the registry, so without this the next test would
		// start with the ids of this one.
		test::RunIn(L, "PersistEntitiesToFile = nil EntityStates = nil EntitySpots = nil");
	}
	// Evaluates a Lua expression and returns its integer value, or -999 for anything else, nil
	// included. It empties the Lua stack before and after, so nothing may be kept there across a
	// call.
	int64_t Global(const char* expression)
	{
		lua_settop(L, 0);
		EXPECT_EQ(luaL_loadstring(L, (std::string("return ") + expression).c_str()), LUA_OK);
		lua_call(L, 0, 1);
		const int64_t value = lua_isinteger(L, -1) ? lua_tointeger(L, -1) : -999;
		lua_settop(L, 0);
		return value;
	}

	lua_State* L = test::MainLuaState();
	test::TempFolder m_dir;
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
	test::LogCapture log;
};

TEST_F(EntityRegistry, IdsOfStatesAndSpotTypesSurviveAClearInTheScriptTables)
{
	EXPECT_EQ(VEX::StateIdxFromName(MOR::StrID("idle")), 0) << "even with no state names";
	EXPECT_EQ(VEX::GetSpotTypeCount(), 0);
	m_dir.Put("e.dat", fuzz::SampleEntityFile());
	ASSERT_EQ(VEX::ReloadEntities("e.dat"), nullptr);
	EXPECT_EQ(VEX::StateIdxFromName(MOR::StrID("walk")), 1);
	EXPECT_EQ(VEX::StateIdxFromName(MOR::StrID("_mesh")), 2);
	EXPECT_EQ(VEX::StateIdxFromName(MOR::StrID("run")), -1);
	// An index past the last name yields a placeholder text instead of a null name.
	EXPECT_STREQ(VEX::GetStateName(3).Text(), "--invalid state--");
	EXPECT_EQ(VEX::SpotTypeFromName(MOR::StrID("Head")), kSpotTypeBase + 1);
	EXPECT_EQ(VEX::GetSpotTypeCount(), 2);
	EXPECT_EQ(VEX::FindEntity(MOR::StrID()), nullptr);
	EXPECT_EQ(Global("EntityStates.walk"), 1);
	EXPECT_EQ(Global("EntitySpots.Head"), kSpotTypeBase + 1);

	// Clearing forgets the names natively, except idle, which stays 0. The Lua tables keep their
	// ids, so scripts that stored one still hold the same number.
	VEX::ClearEntities();
	EXPECT_EQ(Find("Unit"), nullptr);
	EXPECT_EQ(VEX::SpotTypeFromName(MOR::StrID("Head")), -1);
	EXPECT_EQ(VEX::StateIdxFromName(MOR::StrID("idle")), 0);
	EXPECT_EQ(VEX::StateIdxFromName(MOR::StrID("walk")), -1);
	EXPECT_EQ(Global("EntityStates.walk"), 1);
	EXPECT_EQ(Global("EntitySpots.Head"), kSpotTypeBase + 1);
	EXPECT_EQ(GetEntityTables().m_spotNames.size(), 3u) << "the spot tables stay";
}

// Lookups answer from the index as it is at each call, whatever was asked
// just before: after a name is added and after the names are replaced by as
// many others.
TEST_F(EntityRegistry, AStateNameIsLookedUpInTheIndexAsItIsNow)
{
	VEX::EntityTables& t = GetEntityTables();
	const MOR::StrID idle("idle"), walk("walk"), run("run"), jump("jump");
	t.m_stateNames = {idle, walk, run};
	// An empty index is filled from m_stateNames by the next lookup: run is found at 2 below
	// although it was never set here.
	t.m_stateIndex.Clear();
	EXPECT_EQ(VEX::StateIdxFromName(jump), -1);
	// Asked twice so that a remembered miss would be caught when jump is added next.
	EXPECT_EQ(VEX::StateIdxFromName(jump), -1);
	t.m_stateIndex.Set(jump, 3); // as an entity build adds a new state
	t.m_stateNames.push_back(jump);
	EXPECT_EQ(VEX::StateIdxFromName(jump), 3);
	EXPECT_EQ(VEX::StateIdxFromName(run), 2);
	// As many names as before but in another order, so comparing counts alone would not notice the
	// change.
	t.m_stateNames = {idle, run, walk, jump};
	t.m_stateIndex.Clear();
	EXPECT_EQ(VEX::StateIdxFromName(run), 1);
	EXPECT_EQ(VEX::StateIdxFromName(walk), 2);
	// Emptied, then filled by additions alone to the size it had when walk
	// was last looked up: walk is gone.
	t.m_stateNames.clear();
	t.m_stateIndex.Clear();
	EXPECT_EQ(VEX::StateIdxFromName(walk), -1);
	for (const MOR::StrID& name : {jump, run, MOR::StrID("crouch"), MOR::StrID("swim")}) {
		// The size is read before the name is appended, which makes it the index the name is about
		// to get: jump 0, run 1.
		t.m_stateIndex.Set(name, int32_t(t.m_stateNames.size()));
		t.m_stateNames.push_back(name);
	}
	EXPECT_EQ(VEX::StateIdxFromName(walk), -1);
	EXPECT_EQ(VEX::StateIdxFromName(run), 1);
}

TEST_F(EntityRegistry, AnEntityAddedUnderATakenNameReplacesItForItsChildren)
{
	fuzz::BuildSampleEntities();
	Entity* old = Find("Unit");
	auto* unit = new Entity;
	unit->m_name = old->m_name;
	VEX::AddEntity(unit->m_name, unit);
	EXPECT_EQ(Find("Unit"), unit);
	EXPECT_EQ(Find("Child")->m_parents[0].m_entity, unit);
	// The old entity is set aside, not deleted, so pointers to it stay valid after the
	// replacement.
	EXPECT_EQ(GetEntityTables().m_replaced, std::vector<Entity*>{old});
	EXPECT_EQ(GetEntityTables().m_entityNames.size(), 3u);
}

TEST_F(EntityRegistry, StartupLoadsTheFileWhenThereIsOneAndAlwaysFinalises)
{
	struct Case {
		const char* name;
		const std::string* file; // null: none
		bool loaded;
		const char* logged;
	};
	const std::string sample = fuzz::SampleEntityFile();
	// Only the last record is damaged, yet Unit must not be found either: a file that fails part
	// way contributes nothing.
	const std::string cut = sample.substr(0, sample.size() - 30); // inside the last record
	const Case cases[] = {
		{"no file", nullptr, false, ""},
		{"the samples", &sample, true, ""},
		{"a cut file", &cut, false, "[Entity Error] BinAssets/entities.dat: End of stream\n"},
	};
	for (const Case& c : cases) {
		fuzz::ResetEntities();
		// Removes the previous case's file, which would otherwise be loaded again.
		std::filesystem::remove_all(m_dir / "BinAssets");
		if (c.file)
			m_dir.Put("BinAssets/entities.dat", *c.file);
		VEX::LoadStartupEntities();
		EXPECT_EQ(Find("Unit") != nullptr, c.loaded) << c.name;
		EXPECT_EQ(log.TakeLines(), c.logged) << c.name;
		const auto& materials = GetEntityTables().m_meshMaterials;
		// Two entries are there even without a file, the error mesh's among them; the samples add
		// three.
		EXPECT_EQ(materials.size(), c.loaded ? 5u : 2u) << c.name;
		const std::string* fallback = VEX::FindMeshMaterial("CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.qdm");
		ASSERT_NE(fallback, nullptr);
		EXPECT_EQ(*fallback, "CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.mtl");
		if (c.loaded) {
			EXPECT_EQ(*VEX::FindMeshMaterial("unit_mesh.qdm"), "Materials/unit.mtl");
			// Only walk, at index 1, is overridden by the child; -1 marks states without an
			// override.
			EXPECT_EQ(Find("Child")->m_ownStateMap, (std::vector<int32_t>{-1, 2, -1}));
		}
	}
}

TEST_F(EntityRegistry, PersistedEntitiesReloadWithTheirNamesStatesAndSpots)
{
	fuzz::BuildSampleEntities();
	VEX::PushEntityStatesTable();
	VEX::PushEntitySpotsTable();
	// Putting a file there creates the folder, which saving does not do: the last check fails on a
	// missing one.
	m_dir.Put("tmp/.keep", "");
	// Success returns no values at all, whereas wrong arguments return nil.
	ASSERT_EQ(test::RunIn(L, "check(select('#', PersistEntitiesToFile('tmp/e.dat')) == 0)"), "");
	// Saving must reproduce the sample file byte for byte.
	EXPECT_EQ(m_dir.Get("tmp/e.dat"), fuzz::SampleEntityFile());

	fuzz::ResetEntities();
	ASSERT_EQ(VEX::ReloadEntities("tmp/e.dat"), nullptr);
	for (const char* name : {"Crate", "Unit", "Child"})
		EXPECT_NE(Find(name), nullptr) << name;
	EXPECT_EQ(Global("EntityStates.idle"), 0);
	EXPECT_EQ(Global("EntityStates._mesh"), 2);
	EXPECT_EQ(Global("EntitySpots.Origin"), kSpotTypeBase);
	EXPECT_EQ(VEX::SpotTypeFromName(MOR::StrID("Head")), kSpotTypeBase + 1);

	// Files that cannot be read leave the registry as it was.
	Entity* const unit = Find("Unit");
	// The length is given because the text contains zero bytes, at which a plain C string would
	// end. The data stops after these eight bytes.
	m_dir.Put("bad.dat", std::string("mtne\x0C\0\x01\0", 8));
	EXPECT_STREQ(VEX::ReloadEntities("missing.dat"), "File Not Found");
	EXPECT_STREQ(VEX::ReloadEntities("tmp/missing.dat"), "File Not Found");
	EXPECT_STREQ(VEX::ReloadEntities("no/such/folder/e.dat"), "Path Not Found");
	EXPECT_STREQ(VEX::ReloadEntities("bad.dat"), "End of stream");
	EXPECT_EQ(Find("Unit"), unit);
	// Only the damaged file is logged; a missing file or folder is reported through the return
	// value alone.
	EXPECT_EQ(log.TakeLines(), "[Entity Error] bad.dat: End of stream\n");

	ASSERT_EQ(test::RunIn(L, "check(PersistEntitiesToFile() == nil)"), "");
	// Compares the start of the log only, so text following the message does not matter.
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR] VEX::l_PersistEntitiesToFile: Invalid Number of Arguments\n"), 0u);
	ASSERT_EQ(test::RunIn(L, "check(select('#', PersistEntitiesToFile('no/such/folder/e.dat')) == 0)"), "");
	EXPECT_EQ(log.TakeLines().find("[Entity Error] PersistEntitiesToFile no/such/folder/e.dat: "), 0u);
}

} // namespace
