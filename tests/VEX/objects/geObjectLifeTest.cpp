/*
 * Follows a game object from its creation to the release of its record, on the fixture's test map.
 * Two callbacks registered at start-up write into the containers a running test has hooked up, and
 * RenderLinks keeps the last owner reported for each render object. The creation tests check class
 * defaults, entity states, filing in cells and the undo when the map has no room. The destruction
 * tests drive Destroy, the Lua delete methods and the delayed FreeDestroyedObjects passes. The
 * last two cover leaving the map and walking attached children while the tree changes.
 */
#include "VEX/objects/geObject.h"

#include "VEX/objects/HandleRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "testSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace VEX;
using test::ObjectMapTest;

using test::kAttach;

// Orders by address, so that two lists compare equal whatever order a cell's chain holds its
// objects in.
std::vector<GameObject*> Sorted(std::vector<GameObject*> objects)
{
	std::sort(objects.begin(), objects.end());
	return objects;
}

// Objects the created-object callbacks were fired with, while a test listens.
std::vector<GameObject*>* s_created = nullptr;
// The registration below lasts as long as the process, so this is also called for objects of other
// tests. The null check makes it do nothing unless an ObjectLifeTest is running.
void NoteCreated(GameObject* object)
{
	if (s_created)
		s_created->push_back(object);
}
CallbackRegistration<ObjectCallback> s_createdNote(ObjectCreatedCallbacks, "zz test", NoteCreated);

// Frees of records, while a test listens.
std::map<GameObject*, int>* s_freed = nullptr;
// Counts per object rather than listing them, so a record released twice shows as a 2.
void NoteFreed(GameObject* object)
{
	if (s_freed)
		++(*s_freed)[object];
}
CallbackRegistration<ObjectCallback> s_freedNote(ObjectReleasedCallbacks, "zz test", NoteFreed);

// Keeps the last owner reported for each render object. An entry that holds null after a
// destruction means the link was cut.
class RenderLinks final : public IObjectRenderLinks {
public:
	void SetRenderObjectOwner(uint32_t renderObject, GameObject* owner) override { owners[renderObject] = owner; }
	std::map<uint32_t, GameObject*> owners;
};

class ObjectLifeTest : public ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		s_created = &created;
		s_freed = &freed;
		SetObjectRenderLinks(&renderLinks);
	}
	void TearDown() override
	{
		// The map is torn down while both listeners still point at live members of the fixture.
		// They are cleared afterwards, because created and freed die with the fixture and the
		// callbacks stay registered.
		ObjectMapTest::TearDown();
		s_created = nullptr;
		s_freed = nullptr;
		SetObjectRenderLinks(nullptr);
		test::RunIn(L, "LifeUnit, CObject, NativeDestroy, deleted = nil");
	}

	static std::vector<GameObject*> ChainOf(const MOR::Point& pos) { return ChainObjects(*MapGetCell(pos)); }

	std::vector<GameObject*> created;
	std::map<GameObject*, int> freed;
	RenderLinks renderLinks;
	// Outlive the objects, which are freed after the test.
	std::vector<std::unique_ptr<Entity>> entities;
};

// --- Creation ------------------------------------------------------------------------------

TEST_F(ObjectLifeTest, CreationRefusesClassesThatAreNotValid)
{
	const uint16_t crate = MakeClass("LifeCrate");
	Class(crate)->m_enumFlags &= ~efAlive; // no longer valid
	// Three ways for an index to be refused: 0, one past the last class, and a class in the table
	// whose efAlive bit was cleared above.
	for (uint32_t index : {0u, CStaticClass::Count() + 1, uint32_t(crate)})
		EXPECT_EQ(GameObject::Create(uint16_t(index), {100, 100, 0}), nullptr) << index;
	EXPECT_TRUE(created.empty());
	EXPECT_TRUE(ChainOf({100, 100, 0}).empty());
}

TEST_F(ObjectLifeTest, ANewObjectStartsFromItsClassAndEntersItsCell)
{
	const uint16_t crate = MakeClass("LifeCrate", "{radius = 700}");
	Class(crate)->m_enumFlags |= efVisible;
	Class(crate)->m_gameFlags = gofPermanent;
	Class(crate)->m_componentFlags = 1u << ComponentBit::Sound;
	const uint32_t collider = 1u << ComponentBit::Collider;

	// The z of nInvalidZ asks for the ground, which is why gofOnTerrain is expected below. The
	// second object gives z as 300 and must not get that flag.
	GameObject* grounded = GameObject::Create(crate, {1000, 2000, MOR::nInvalidZ}, collider);
	ASSERT_NE(grounded, nullptr);
	// The mask is the union of what the caller asks for, the Collider, and what the class brings,
	// the Sound.
	EXPECT_EQ(grounded->m_componentMask, collider | 1u << ComponentBit::Sound);
	EXPECT_EQ(grounded->m_color, 0x64646464u);
	EXPECT_EQ(grounded->GetScale(), 100u);
	EXPECT_EQ(grounded->GetSIModulation(), 100u);
	EXPECT_EQ(grounded->m_radius, 700);
	EXPECT_EQ(grounded->m_enumFlags, efAlive | efRoot | efVisible);
	EXPECT_EQ(uint64_t(grounded->m_gameFlags), gofPermanent | gofDirtyTransform | gofDirtyVisuals | gofOnTerrain);
	// Not colliding: the Collider's mask without the collision bits.
	EXPECT_EQ(grounded->GetComponentCollider()->m_collisionMask, -17 & ~kCollisionMaskColliding);
	EXPECT_EQ(ChainOf({1000, 2000, 0}), std::vector<GameObject*>{grounded});
	// This object is alone in the cell, so the cell's flags must equal its own flags exactly.
	EXPECT_EQ(MapGetCell({1000, 2000, 0})->m_flags, grounded->m_enumFlags);

	// With the class now colliding, the second object keeps the Collider's full mask of -17,
	// including the bits the first one lost.
	Class(crate)->m_enumFlags |= efCollision;
	GameObject* raised = GameObject::Create(crate, {1000, 2000, 300}, collider);
	EXPECT_FALSE(raised->m_gameFlags & gofOnTerrain);
	EXPECT_EQ(raised->GetComponentCollider()->m_collisionMask, -17);
	EXPECT_EQ(created, (std::vector<GameObject*>{grounded, raised}));

	// Objects of UI classes enter no cell.
	const uint16_t label = MakeClass("LifeLabel");
	Class(label)->m_gameFlags = gofUILObject;
	GameObject* ui = GameObject::Create(label, ptInvalidPos);
	ASSERT_NE(ui, nullptr);
	EXPECT_TRUE(ChainObjects(MapDetachedCell()).empty());
	// No cell holds this object, so the test destroys it here instead of leaving it to the map.
	ui->Destroy(false);
}

TEST_F(ObjectLifeTest, ANewObjectTakesItsClassEntityAtItsFirstStateWithTheFlagsTheEntityImplies)
{
	// State maps: entry s names own state entry s (0: the entity lacks s).
	struct Case {
		// Goes into each failure message, as the three cases share the same checks.
		const char* what;
		std::vector<int32_t> stateMap;
		uint8_t surface; // 0 "collision", 2 "walk"
		uint32_t state;
		uint32_t flags;
	};
	// In {1, 2} entry 0 is not zero, so state 0 is there and is taken. In {0, 0, 1} entries 0 and
	// 1 are zero, so the lowest state is 2, held in the first own state. In {0} there is nothing
	// to take, and the object still gets its flag from the surface.
	const Case cases[] = {
		{"state 0 kept", {1, 2}, 0, 0, efCollision},
		{"the lowest state without state 0", {0, 0, 1}, 2, 2, efWalkable},
		{"no state", {0}, 2, InvalidState, efWalkable},
	};
	const test::Triangle t{{{-500, -500, 0}, {500, -500, 0}, {0, 500, 0}}};
	for (const Case& c : cases) {
		Entity* entity = entities.emplace_back(test::MakeEntity({{c.surface, {t}}})).get();
		entity->m_stateMap = c.stateMap;
		entity->m_stateMapSize = int32_t(c.stateMap.size());
		// Two own states are declared because the first case's map names entries 1 and 2.
		entity->m_numOwnStates = 2;
		entity->m_states.resize(2);
		const uint16_t crate = MakeClass("LifeCrate");
		Class(crate)->m_entity = entity;
		// The class allows both flags; the entity decides.
		Class(crate)->m_enumFlags |= efWalkable | efCollision;
		GameObject* object = GameObject::Create(crate, {1000, 2000, 0});
		ASSERT_NE(object, nullptr) << c.what;
		EXPECT_EQ(object->GetEntity(), entity) << c.what;
		EXPECT_EQ(object->GetState(), c.state) << c.what;
		EXPECT_EQ(object->m_enumFlags & (efWalkable | efCollision), c.flags) << c.what;
		object->Destroy(false);
	}
	// The entity belongs to the fixture and dies with it, so the class must not keep pointing at
	// it.
	Class(MakeClass("LifeCrate"))->m_entity = nullptr;
}

TEST_F(ObjectLifeTest, WithoutRoomOnTheMapCreateLeavesNothingBehind)
{
	const uint16_t lamp = MakeClass("LifeLamp");
	// The flag and the Anim component give a failed Create more to undo than the bare record: an
	// entry in the always-renderable list and a component.
	Class(lamp)->m_gameFlags = gofAlwaysRenderable;
	Class(lamp)->m_componentFlags = 1u << ComponentBit::Anim;
	Put({100, 100, 0}); // the grid has chunks
	std::vector<void*> blocks;
	// Takes all the 4096-byte blocks the object pool can give. Together with the draining of the
	// chunk pool below, this lets Create get its record and then fail when it needs a map chunk.
	while (void* block = MOR::ObjectPoolAlloc(4096, 8))
		blocks.push_back(block);
	MOR::ObjectPoolFree(blocks.back()); // room for a record, not for a block of chunks
	blocks.pop_back();
	// GetMapGrid hands out a const grid. The test needs to allocate from its chunk pool directly,
	// hence the cast.
	MapChunkPool& pool = const_cast<MapChunkPool&>(GetMapGrid().pool);
	std::vector<MapChunk*> chunks;
	test::LogCapture log;
	while (MapChunk* chunk = pool.Alloc())
		chunks.push_back(chunk);

	// The baseline is taken after both pools are drained, so the equal byte count below shows that
	// the object's own record was given back.
	const int64_t freeBytes = MOR::ObjectPoolFreeBytes();
	const size_t renderable = AlwaysRenderableList().m_objects.size();
	// Far from the object put at (100, 100), so the chunk that one uses is of no help and a new
	// one is needed.
	EXPECT_EQ(GameObject::Create(lamp, {50000, 30000, 0}), nullptr);
	EXPECT_EQ(MOR::ObjectPoolFreeBytes(), freeBytes);
	EXPECT_EQ(AlwaysRenderableList().m_objects.size(), renderable);
	EXPECT_TRUE(created.empty());
	EXPECT_TRUE(ChainOf({50000, 30000, 0}).empty());
	EXPECT_NE(log.TakeLines().find("not filed"), std::string::npos);

	// Everything taken is returned, so that the pools can serve the teardown and later tests
	// again.
	for (void* block : blocks)
		MOR::ObjectPoolFree(block);
	for (MapChunk* chunk : chunks)
		pool.Free(chunk);
}

// --- Destruction ---------------------------------------------------------------------------

TEST_F(ObjectLifeTest, DestroyingAParentTakesItsWholeTree)
{
	const uint16_t unit = MakeClass("LifeUnit");
	Class(unit)->m_classFlags = cfLuaObject;
	Class(unit)->m_componentFlags = kAttach;
	// The delete method logs the object's name followed by its argument, so the string compared
	// below shows the order of the calls and also the flag that Destroy passed on.
	ASSERT_EQ(test::RunIn(L, "deleted = {}\n"
							 "LifeUnit = {delete = function(self, done) deleted[#deleted + 1] = self.name .. tostring(done) end}\n"
							 "LifeUnit.__index = LifeUnit"),
			  "");
	GameObject* parent = GameObject::Create(unit, {100, 100, 0});
	// The three objects lie in different places, so the destruction has to take each one out of
	// its own cell.
	GameObject* a = GameObject::Create(unit, {20000, 100, 0});
	GameObject* b = GameObject::Create(unit, {-500, 100, 0});
	Attach(parent, {a, b});
	const char* names[] = {"parent", "a", "b"};
	GameObject* tree[] = {parent, a, b};
	std::vector<ObjectHandle> handles;
	for (int i = 0; i < 3; ++i) {
		PushCObject(L, tree[i]);
		lua_pushstring(L, names[i]);
		lua_setfield(L, -2, "name");
		lua_pop(L, 1);
		// Arbitrary nonzero numbers, 100 to 102, so that a link exists to be cut. The checks below
		// look up the same numbers in renderLinks.
		tree[i]->m_renderObject = 100 + i;
		handles.push_back(HandleRegistry::Instance().Acquire(tree[i]));
	}

	FreeDestroyedObjects(); // right after a pass
	parent->Destroy(true);
	// The parent's delete runs before those of its children, which follow in the order they were
	// attached. The children get true as well, though Destroy was called on the parent alone.
	EXPECT_EQ(test::RunIn(L, "check(table.concat(deleted, ' ') == 'parenttrue atrue btrue', table.concat(deleted, ' '))"), "");
	for (int i = 0; i < 3; ++i) {
		EXPECT_FALSE(tree[i]->IsAlive()) << names[i];
		EXPECT_EQ(tree[i]->GetPos(), ptInvalidPos) << names[i];
		EXPECT_EQ(tree[i]->GetRenderObject(), 0u) << names[i];
		EXPECT_EQ(renderLinks.owners[uint32_t(100 + i)], nullptr) << names[i];
	}
	EXPECT_TRUE(ChainOf({100, 100, 0}).empty());
	EXPECT_TRUE(ChainOf({20000, 100, 0}).empty());
	// The dead objects now have an invalid position, but that must not file them in the cell for
	// positions outside the map.
	EXPECT_TRUE(ChainObjects(MapOutsideCell()).empty());

	parent->Destroy(true); // dead: nothing happens
	EXPECT_EQ(test::RunIn(L, "check(#deleted == 3)"), "");
	// Release is delayed: three passes after the destruction free nothing, and the fourth frees
	// each record exactly once.
	for (int pass = 1; pass <= 3; ++pass) {
		FreeDestroyedObjects();
		EXPECT_TRUE(freed.empty()) << pass;
	}
	FreeDestroyedObjects();
	EXPECT_EQ(freed, (std::map<GameObject*, int>{{parent, 1}, {a, 1}, {b, 1}}));
	// The handles were taken while the objects lived. After the release they must give null, not a
	// pointer to freed memory.
	for (const ObjectHandle& handle : handles)
		EXPECT_EQ(handle.Get(), nullptr);
}

// Lets a script destroy an object through native code. The argument is resolved to a live object
// first, so a dead one is ignored. Destroy gets false, and the calling Lua state is handed on.
// Nothing is returned to the script.
int l_NativeDestroy(lua_State* L)
{
	if (GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1)))
		object->Destroy(false, L);
	return 0;
}

TEST_F(ObjectLifeTest, ScriptDeletesRunOnceEachAndTheirFailuresAreLogged)
{
	// The two classes take different ways to their delete: LifeUnit is a Lua class with its own
	// method, while LifeProp has none and ends up at CObject's.
	const uint16_t unit = MakeClass("LifeUnit");
	Class(unit)->m_classFlags = cfLuaObject;
	Class(unit)->m_componentFlags = kAttach;
	const uint16_t prop = MakeClass("LifeProp"); // deleted through CObject
	Class(prop)->m_componentFlags = kAttach;
	lua_register(L, "NativeDestroy", l_NativeDestroy);
	ASSERT_EQ(test::RunIn(L, "deleted = {}\n"
							 "local function note(self) deleted[#deleted + 1] = self.name end\n"
							 "CObject = {delete = note}\n"
							 "LifeUnit = {delete = function(self)\n"
							 "  note(self)\n"
							 "  if self.fails then raise('no way', 0) end\n"
							 "  if self.destroys then NativeDestroy(self) end\n"
							 "end}\n"
							 "LifeUnit.__index = LifeUnit"),
			  "");
	// Creates an object and sets fields on its Lua table. The table is at -2 once the value is
	// pushed, and the final pop leaves the stack as it was. The optional extra is the name of a
	// flag, "fails" or "destroys", which LifeUnit's delete looks at.
	auto make = [&](uint16_t cls, const char* name, const char* extra = nullptr) {
		GameObject* object = GameObject::Create(cls, {100, 100, 0});
		PushCObject(L, object);
		lua_pushstring(L, name);
		lua_setfield(L, -2, "name");
		if (extra) {
			lua_pushboolean(L, 1);
			lua_setfield(L, -2, extra);
		}
		lua_pop(L, 1);
		return object;
	};
	test::LogCapture log;

	// A failing delete is logged and the destruction goes on.
	GameObject* failing = make(unit, "failing", "fails");
	failing->Destroy(true);
	EXPECT_FALSE(failing->IsAlive());
	const std::string lines = log.TakeLines();
	EXPECT_NE(lines.find("Error calling Lua function \"delete\" from C: no way"), std::string::npos) << lines;

	// The script destroying its own object: its delete does not run again,
	// its children's do; a native destroy from within a delete is queued once.
	GameObject* self = make(unit, "self", "destroys");
	GameObject* child = make(prop, "child");
	Attach(self, {child});
	// Empties the log, which still holds the entry of the failing object.
	ASSERT_EQ(test::RunIn(L, "deleted = {}"), "");
	self->Destroy(true);
	EXPECT_EQ(test::RunIn(L, "check(table.concat(deleted, ' ') == 'self child', table.concat(deleted, ' '))"), "");
	EXPECT_FALSE(self->IsAlive() || child->IsAlive());

	// From script (DestroyObject passes false): only the children's deletes.
	GameObject* owner = make(unit, "owner");
	Attach(owner, {make(prop, "kid")});
	ASSERT_EQ(test::RunIn(L, "deleted = {}"), "");
	// False keeps the owner's own delete from running, but the child's still runs: the log holds
	// "kid" and not "owner".
	owner->Destroy(false);
	EXPECT_EQ(test::RunIn(L, "check(table.concat(deleted, ' ') == 'kid', table.concat(deleted, ' '))"), "");

	// Four passes are what a release takes. The object that was destroyed again from within its
	// own delete must still be freed once.
	for (int pass = 0; pass < 4; ++pass)
		FreeDestroyedObjects();
	EXPECT_EQ(freed[self], 1);
	EXPECT_EQ(freed[child], 1);
}

TEST_F(ObjectLifeTest, ADestroyedChildLeavesItsParentsChain)
{
	const uint16_t unit = MakeClass("LifeUnit");
	Class(unit)->m_componentFlags = kAttach;
	GameObject* parent = GameObject::Create(unit, {100, 100, 0});
	GameObject* kids[3] = {GameObject::Create(unit, {100, 100, 0}), GameObject::Create(unit, {100, 100, 0}),
						   GameObject::Create(unit, {100, 100, 0})};
	Attach(parent, {kids[0], kids[1], kids[2]});
	// The middle child goes, so its two neighbours have to be linked to each other and the order
	// of the rest must hold.
	kids[1]->Destroy(true);
	std::vector<GameObject*> left;
	parent->ForEachChild([&left](GameObject* child) { left.push_back(child); });
	EXPECT_EQ(left, (std::vector<GameObject*>{kids[0], kids[2]}));
	EXPECT_TRUE(parent->IsAlive());
}

// --- Off the map -----------------------------------------------------------------------------

TEST_F(ObjectLifeTest, DetachingFromTheMapMovesTheTreeToTheDetachedCell)
{
	const uint16_t unit = MakeClass("LifeUnit");
	Class(unit)->m_componentFlags = kAttach | 1u << ComponentBit::Interpolation;
	// The parent stands on the ground, so it has gofOnTerrain to lose. The child lies in another
	// cell, so the detaching has to empty more than one.
	GameObject* parent = GameObject::Create(unit, {100, 100, MOR::nInvalidZ});
	GameObject* child = GameObject::Create(unit, {30000, 100, 0});
	Attach(parent, {child});
	// A duration that is not zero stands for a move in progress. Leaving the map must end it,
	// which shows as 0 below.
	parent->GetComponentInterpolation()->m_duration[0] = 500;
	parent->m_gameFlags |= gofAnimatedTransform;
	// Drops what creating and attaching have recorded, so that the check below sees just the
	// effect of the detaching.
	geometry.surfaceInvalidations.clear();

	parent->DetachFromMap();
	for (GameObject* object : {parent, child}) {
		EXPECT_EQ(object->GetPos(), ptInvalidPos);
		EXPECT_FALSE(object->m_gameFlags & (gofOnTerrain | gofAnimatedTransform));
		EXPECT_TRUE(object->IsAlive());
	}
	EXPECT_EQ(parent->GetComponentInterpolation()->m_duration[0], 0);
	EXPECT_EQ(Sorted(ChainObjects(MapDetachedCell())), Sorted({parent, child}));
	EXPECT_TRUE(ChainOf({100, 100, 0}).empty());
	EXPECT_TRUE(geometry.surfaceInvalidations.empty());
	// The list of collider updates was not cleared above, so this counts the updates of the parent
	// over the whole test so far.
	EXPECT_EQ(std::count(geometry.colliderUpdates.begin(), geometry.colliderUpdates.end(), parent), 1);

	// Already off the map: still one entry in the detached cell.
	parent->m_gameFlags |= gofAnimatedTransform;
	parent->DetachFromMap();
	EXPECT_EQ(ChainObjects(MapDetachedCell()).size(), 2u);
	// The second call finds the object in the detached cell already, yet it still has to clear the
	// flag set again above.
	EXPECT_FALSE(parent->m_gameFlags & gofAnimatedTransform);
}

TEST_F(ObjectLifeTest, TheWalkOverAttachedObjectsSkipsRootsAndTakesLateChildren)
{
	const uint16_t unit = MakeClass("LifeUnit");
	Class(unit)->m_componentFlags = kAttach;
	GameObject* parent = GameObject::Create(unit, {100, 100, 0});
	GameObject* rooted = GameObject::Create(unit, {100, 100, 0});
	GameObject* plain = GameObject::Create(unit, {100, 100, 0});
	GameObject* late = GameObject::Create(unit, {100, 100, 0});
	Attach(parent, {rooted, plain});
	// Still attached to the parent but marked as a root of its own, which is what the walk has to
	// skip.
	rooted->SetEnumFlags(efRoot);
	std::vector<GameObject*> visited;
	// The plain child is the last in the chain when it is visited, and the callback then attaches
	// another behind it. The walk finds the late one only if it reads the next link after the
	// callback has returned.
	ForEachAttachedObject(parent, [&](GameObject* child) {
		visited.push_back(child);
		if (child == plain)
			Attach(parent, {late});
	});
	EXPECT_EQ(visited, (std::vector<GameObject*>{plain, late}));
}

} // namespace
