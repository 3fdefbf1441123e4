/*
 * Exercises object records: how components sit behind the header, what ChangeComponents carries
 * over when a new mask moves an object to another record, and when the old record and its handles
 * let go. The fixture plugs one fake into the collider, volume, area map and render link services,
 * so tests can read back what the object code asked for. Its helpers keep a list of live objects
 * in step with reallocation, which lets teardown release what is left. Links between records are
 * arena offsets with 0 for none, so checks compare offsets or turn them back into pointers.
 */
#include "VEX/objects/geObject.h"

#include "MOR/memory/crAlloc.h"
#include "VEX/objects/HandleRegistry.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObjectServices.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace VEX;

// Turns component bit numbers into a mask: Bits({3, 9}) is 0x8 | 0x200 = 0x208, and an empty list
// gives 0. Each number must lie in 0..31, as a larger shift of a 32-bit value is undefined.
constexpr uint32_t Bits(std::initializer_list<int> bits)
{
	uint32_t mask = 0;
	for (int b : bits)
		mask |= 1u << b;
	return mask;
}

// Stand-ins for the subsystems around the records: they note what the
// object code asks of them.
class FakeWorld final : public IObjectColliders,
						public IObjectVolumes,
						public IObjectAreaMaps,
						public IObjectRenderLinks {
public:
	// Only the pointer is stored, never followed, so tests may pass made-up collider addresses. A
	// vector keeps repeats, which makes a second destruction of the same collider visible.
	void DestroyCollider(Collider* collider, uint64_t) override { destroyedColliders.push_back(collider); }
	// A later call for the same collider overwrites the earlier one, so the map shows the last
	// owner, given as an arena offset rather than a pointer.
	void SetColliderOwner(Collider* collider, uint32_t owner) override { colliderOwners[collider] = owner; }
	void AddVolumeObject(GameObject* object) override { volumes.push_back(object); }
	// Add and remove act on one list, so its content is the set of objects registered at that
	// moment. A reallocation has to end with the new record in and the old one out.
	void RemoveVolumeObject(GameObject* object) override { std::erase(volumes, object); }
	// Pairs are kept in call order, so a test can check both the direction, old to new, and that
	// the call came once.
	void RekeyCachedAreaMap(GameObject* old, GameObject* replacement) override { areaMapRekeys.push_back({old, replacement}); }
	void RemoveCachedAreaMap(GameObject*) override {}
	void SetRenderObjectOwner(uint32_t renderObject, GameObject* owner) override { renderOwners[renderObject] = owner; }

	std::vector<std::pair<GameObject*, GameObject*>> areaMapRekeys;
	std::vector<Collider*> destroyedColliders;
	std::map<Collider*, uint32_t> colliderOwners;
	std::vector<GameObject*> volumes;
	std::map<uint32_t, GameObject*> renderOwners;
};

// Owns the objects a test makes. Tests obtain records through New and swap them through Change, so
// that live names the current record of each object and not one already replaced.
class ObjectTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A null result counts as success here. On failure the assertion ends SetUp and gtest
		// skips the test body.
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		// The services are plain global pointers to the fixture's world and must be set before the
		// first New, since initialising a Volume component already registers the object with them.
		SetObjectColliders(&world);
		SetObjectVolumes(&world);
		SetObjectAreaMaps(&world);
		SetObjectRenderLinks(&world);
	}
	void TearDown() override
	{
		// A replaced record goes by the fourth pass, so four passes clear records replaced as late
		// as the last line of a test.
		for (int i = 0; i < 4; ++i)
			FreeDestroyedObjects();
		// Free erases the object from live, which is what ends this loop.
		while (!live.empty())
			Free(live.back());
		// The services are cleared only after the last object is released, because releasing
		// components still calls them. They must not keep pointing at world, which dies with the
		// fixture.
		SetObjectColliders(nullptr);
		SetObjectVolumes(nullptr);
		SetObjectAreaMaps(nullptr);
		SetObjectRenderLinks(nullptr);
	}

	// An alive object with initialised components, freed at the end.
	GameObject* New(uint32_t mask, uint32_t state = 0)
	{
		GameObject* object = AllocateObjectRecord(mask);
		object->m_enumFlags = efAlive;
		// The state has to be in place before InitComponents, because the Anim component takes its
		// first animation from it: state 5 gives m_anim 5.
		object->SetStateField(state);
		InitComponents(object);
		live.push_back(object);
		return object;
	}
	// Changes the components and keeps the list of live objects current.
	GameObject* Change(GameObject* object, uint32_t mask)
	{
		GameObject* replacement = object->ChangeComponents(mask);
		// Must run after every mask change, or TearDown would free the old record a second time
		// and miss the new one. When ChangeComponents returns the same object, this changes
		// nothing.
		std::replace(live.begin(), live.end(), object, replacement);
		return replacement;
	}
	void Free(GameObject* object)
	{
		std::erase(live, object);
		// ReleaseDestroyed gives up what the components own, such as a sound name or a collider,
		// and has to come before the record's memory goes back to the arena.
		object->ReleaseDestroyed();
		FreeObjectRecord(object);
	}
	static size_t WordOf(const GameObject* object, const void* record)
	{
		// Byte distance from the start of the record in units of 8 bytes. The header takes 8
		// words, so the first component sits at word 8, or byte 64.
		return size_t(static_cast<const char*>(record) - reinterpret_cast<const char*>(object)) / 8;
	}

	FakeWorld world;
	std::vector<GameObject*> live;
};

// --- Layout ----------------------------------------------------------------------------------

TEST_F(ObjectTest, ComponentRecordsFollowTheHeaderInBitOrder)
{
	struct Case {
		uint32_t mask;
		int bit;
		long word; // -1: no record
	};
	// A component starts at 8 plus the sizes of the set bits below it. For mask {0, 3, 9}, bit 0
	// is at 8, bit 3 at 8 + 4 = 12 and bit 9 at 12 + 25 = 37. With all bits set, bit 13 is the
	// last word: 8 + 115 - 1 = 122.
	const Case cases[] = {
		{Bits({3, 9}), 3, 8},         {Bits({3, 9}), 9, 33},
		{Bits({0, 3, 9}), 0, 8},      {Bits({0, 3, 9}), 3, 12},   {Bits({0, 3, 9}), 9, 37},
		{0x49, 6, 37},                {0x49, 1, -1},             {0x49, 2, -1}, // clear bits below set ones
		{0, 0, -1},                   {0, 13, -1},
		{Bits({10, 11}), 10, -1},     {Bits({10, 11}), 11, 8},   // bit 10 has no record and takes no words
		{kComponentMaskAll, 13, 8 + 115 - 1}, {Bits({9}), 9 + 32, 8}, // bits taken modulo 32
	};
	for (const Case& c : cases) {
		// These records skip InitComponents, so they own nothing and FreeObjectRecord alone is
		// enough.
		GameObject* object = AllocateObjectRecord(c.mask);
		ASSERT_NE(object, nullptr);
		const void* record = object->FindComponent(c.bit);
		if (c.word < 0)
			EXPECT_EQ(record, nullptr) << std::hex << c.mask << " bit " << std::dec << c.bit;
		else
			EXPECT_EQ(long(WordOf(object, record)), c.word) << std::hex << c.mask << " bit " << std::dec << c.bit;
		FreeObjectRecord(object);
	}
	// Words per component, indexed by bit. Bit 10 has size 0, and the sizes add up to 115.
	const uint32_t words[] = {4, 9, 3, 25, 6, 10, 24, 2, 4, 9, 0, 14, 4, 1};
	uint32_t total = 8;
	for (int b = 0; b < 14; ++b) {
		EXPECT_EQ(ObjectRecordWords(1u << b), 8 + words[b]) << b;
		total += words[b];
	}
	// Bits 14 and up add nothing, so a full mask still gives 8 + 115 = 123 words.
	EXPECT_EQ(ObjectRecordWords(0xFFFFFFFF), total);
	EXPECT_EQ(ObjectRecordWords(0), 8u);
}

TEST_F(ObjectTest, TheArenaNeverHandsOutOffsetZero)
{
	// Offset 0 stands for null in both directions. A real record at offset 0 would look like a
	// missing link, which is why the loop below demands offsets above 0.
	EXPECT_EQ(ObjectArena::ToOffset(nullptr), 0u);
	EXPECT_EQ(ObjectArena::FromOffset<GameObject>(0), nullptr);
	std::vector<GameObject*> records;
	// All 64 records are held at once, so each pass gets fresh memory instead of the block just
	// freed.
	for (int i = 0; i < 64; ++i) {
		records.push_back(AllocateObjectRecord(0));
		EXPECT_GT(ObjectArena::ToOffset(records.back()), 0u);
		EXPECT_EQ(ObjectArena::FromOffset<GameObject>(ObjectArena::ToOffset(records.back())), records.back());
		EXPECT_EQ(reinterpret_cast<uintptr_t>(records.back()) % 8, 0u);
	}
	for (GameObject* record : records)
		FreeObjectRecord(record);
}

TEST_F(ObjectTest, NewRecordsStartWithTheirDefaults)
{
	GameObject* object = New(kComponentMaskAll, 5);
	EXPECT_EQ(object->m_color, 0x64646464u);
	EXPECT_EQ(object->GetScale(), 100u);
	EXPECT_EQ(object->GetSIModulation(), 100u);
	EXPECT_EQ(object->GetPos(), ptInvalidPos);
	EXPECT_EQ(object->m_axis[2], 4096);

	const ComponentColorizationMaterial* material = object->GetComponentColorizationMaterial();
	for (const auto& color : material->m_colors)
		EXPECT_EQ(std::vector<int>(color, color + 4), (std::vector<int>{200, 200, 200, 128}));
	EXPECT_EQ(std::vector<int>(material->m_metallic, material->m_metallic + 3), (std::vector<int>{128, 128, 128}));
	EXPECT_EQ(material->m_modes, 4);
	EXPECT_STREQ(material->m_palette.Text(), "Default colors");

	const ComponentSound* sound = object->GetComponentSound();
	EXPECT_EQ(sound->m_volume, 1000);
	EXPECT_EQ(sound->m_radius2, 400.0f);
	EXPECT_EQ(sound->m_name, nullptr);

	const ComponentAttach* attach = object->GetComponentAttach();
	EXPECT_EQ(attach->m_spot, -1);
	EXPECT_EQ(attach->m_cachedScale, 100);
	EXPECT_EQ(attach->m_cacheTime, -1);
	EXPECT_EQ(attach->m_cachedAxis[2], 4096);

	const ComponentAnim* anim = object->GetComponentAnim();
	EXPECT_EQ(anim->m_main.m_weight, 100);
	EXPECT_EQ(anim->m_main.m_speed, 1000);
	EXPECT_EQ(anim->m_main.m_anim, 5);
	EXPECT_EQ(anim->m_timeScale, 1000);
	// InvalidState is not taken as an animation number; the component starts with -1 instead.
	EXPECT_EQ(New(Bits({ComponentBit::Anim}), InvalidState)->GetComponentAnim()->m_main.m_anim, -1);

	EXPECT_EQ(object->GetComponentInstancing()->m_sphereRadius, -1000);
	EXPECT_EQ(object->GetComponentCollider()->m_collisionMask, -17);
	EXPECT_EQ(object->GetComponentCollider()->m_penetratingDefense, -1);
	const ComponentPath* path = object->GetComponentPath();
	EXPECT_EQ(path->m_moveAnimSpeed, 1000);
	EXPECT_EQ(path->m_start, (MOR::Point{0, 0, MOR::nInvalidZ}));
	EXPECT_EQ(path->m_moveAnim, -1);
}

TEST_F(ObjectTest, APathResetForgetsTheRequestAndKeepsHowTheUnitMoves)
{
	ComponentPath* path = New(Bits({ComponentBit::Path}))->GetComponentPath();
	// The low value 5 and pfmOrient should survive the reset, while the other flags describe the
	// request and its result and should go. Setting both kinds together shows that Reset masks the
	// word rather than clearing it.
	path->m_flags = 5 | pfStraightPath | pfKeepInvalid | pfHasPath | pfInterrupt | pfRangeDest | pfmOrient;
	path->StoreResult(pfrFound | pfrPartial);
	path->m_start = {1, 2, 3};
	path->m_dests = {{4, 5, 6}};
	path->m_path = {{4, 5, 6}, {1, 2, 3}};
	path->m_maxRange = 900, path->m_minRange = 10;
	path->m_speed = 2000, path->m_moveAnim = 3, path->m_collisionRadius = 300, path->m_destlockRadius = 350;
	path->Reset();
	// pfDirty was not set before, so Reset adds it.
	EXPECT_EQ(path->m_flags, 5 | pfDirty | pfmOrient);
	EXPECT_EQ(path->LoadResult(), 0u);
	EXPECT_EQ(path->m_start, MOR::InvalidPoint);
	EXPECT_TRUE(path->m_dests.empty() && path->m_path.empty());
	// The OR is 0 only when both ranges are 0.
	EXPECT_EQ(path->m_maxRange | path->m_minRange, 0);
	EXPECT_EQ(std::vector<int32_t>({path->m_speed, path->m_moveAnim, path->m_collisionRadius, path->m_destlockRadius}),
			  std::vector<int32_t>({2000, 3, 300, 350}));
}

// Needs no fixture: it reads the static component table and the Lua modules and creates no
// objects.
TEST(ObjectComponentTable, HoldsThirteenComponentsAndNamesThemInConst)
{
	const ObjectComponentDesc& table = ObjectComponents();
	for (int bit = 0; bit < kComponentSlots; ++bit) {
		EXPECT_EQ(table.size[bit], kComponentWords[bit]) << bit;
		const bool used = kComponentWords[bit] != 0;
		EXPECT_EQ(table.name[bit] != nullptr, used) << bit;
		// The three callbacks come as a set: a slot with a size has all of them, and the empty
		// slot 10 lacks at least one.
		EXPECT_EQ(table.init[bit] && table.done[bit] && table.copy[bit], used) << bit;
	}
	// A second registration of a bit is ignored.
	RegisterObjectComponent(ComponentBit::Sound, 6, "Other", nullptr, nullptr, nullptr, nullptr, nullptr);
	EXPECT_STREQ(table.name[ComponentBit::Sound], "Sound");

	test::LuaState L;
	// Runs just the two modules that fill in the constants and functions checked below, found by
	// name since their place in the table depends on registration.
	for (int i = 0; i < g_LuaModules.m_count; ++i)
		if (!strcmp(g_LuaModules.m_names[i], "ObjectComponents") || !strcmp(g_LuaModules.m_names[i], "geClass"))
			g_LuaModules.m_callbacks[i](L);
	// Run returns the error text, so an empty string means every assert in the script held. The
	// second argument of assert puts the actual value into that text. Each constant is 1 shifted
	// by its bit, as with Anim, bit 6, which is 64.
	EXPECT_EQ(L.Run(R"(
		local names = {}
		for name, value in pairs(const) do
			if name:find("^cofComponent") then names[#names + 1] = name .. "=" .. value end
		end
		table.sort(names)
		assert(table.concat(names, " ") == "cofComponentAnim=64 cofComponentAttach=1 cofComponentCollider=512 "
			.. "cofComponentColorizationMaterial=4 cofComponentCurvature=4096 cofComponentCustomData=2 cofComponentExtraTransform=128 "
			.. "cofComponentInstancing=2048 cofComponentInterpolation=32 cofComponentPath=8 cofComponentRandomMap=8192 "
			.. "cofComponentSound=16 cofComponentVolume=256", table.concat(names, " "))
		local flags = 0
		for name in pairs(const) do if name:find("^cf") then flags = flags + 1 end end
		assert(flags == 18, flags)
		assert(const.cfLuaObject == 0x100 and const.cfParticles == 0x2000 and const.cfSmokeObj == 0x40000000)
		assert(ClearStaticClasses and ReloadStaticClass and ReloadClassEntities)
	)"),
			  "");
}

// --- Reallocation ----------------------------------------------------------------------------

TEST_F(ObjectTest, TheSameMaskKeepsTheRecord)
{
	GameObject* object = New(Bits({4}));
	object->m_pos = {1, 2, 3};
	EXPECT_EQ(Change(object, Bits({4})), object);
	EXPECT_TRUE(object->IsAlive());
	EXPECT_EQ(object->GetPos(), (MOR::Point{1, 2, 3}));
}

TEST_F(ObjectTest, ANewRecordTakesTheHeaderAndTheOldOneIsLeftDead)
{
	// Nearly every header field gets a value unlike its default, so a field left behind in the
	// move shows up in the comparison.
	GameObject* old = New(Bits({ComponentBit::ExtraTransform}), 7);
	old->m_pos = {100, 200, MOR::nInvalidZ};
	old->m_axis[0] = 4096;
	old->m_axis[2] = 0;
	old->m_angle = 5400;
	old->m_gameFlags = gofOnTerrain | gofAlwaysRenderable | gofAlwaysAudible | gofSyncObject;
	old->m_enumFlags = efAlive | efVisible | efCollision;
	old->m_entity = 1234;
	old->m_color = 0x50112233;
	old->m_radius = 77;
	old->m_stateWord |= 0x0102;
	old->m_collectionWord = 5 | 150u << 12 | 90u << 22;
	old->m_classIndex = 9;
	old->m_renderObject = 4242;
	old->GetComponentExtraTransform()->m_clipPlane = 0x1122334455667788;
	// The flags were written directly above, which does not touch the lists, so the object has to
	// be entered by hand to match its flags.
	AlwaysRenderableList().Append(old);
	AlwaysAudibleList().Append(old);
	MapInit({9600, 9600, 0});
	ASSERT_TRUE(MapInsertObject(old));
	// The snapshot is taken after the map insert, so it includes whatever that changed in the
	// header, and before Change, which alters the old record.
	GameObject header;
	std::memcpy(static_cast<void*>(&header), old, sizeof(GameObject));

	GameObject* now = Change(old, Bits({ComponentBit::Sound, ComponentBit::ExtraTransform}));
	ASSERT_NE(now, old);
	EXPECT_EQ(now->m_componentMask, Bits({ComponentBit::Sound, ComponentBit::ExtraTransform}));
	// The component mask occupies the first 4 bytes and is meant to differ, so the comparison
	// starts behind it.
	EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(now) + 4, reinterpret_cast<char*>(&header) + 4, sizeof(GameObject) - 4), 0);
	EXPECT_EQ(now->GetComponentExtraTransform()->m_clipPlane, 0x1122334455667788u);
	EXPECT_EQ(now->GetComponentSound()->m_volume, 1000); // the new component as init leaves it

	// Reading old is still valid here because its memory is only freed in a later
	// FreeDestroyedObjects pass. It must have lost its position, render object and list flags, or
	// its teardown would undo registrations that now belong to the new record.
	EXPECT_FALSE(old->IsAlive());
	EXPECT_EQ(old->GetPos(), ptInvalidPos);
	EXPECT_EQ(old->GetRenderObject(), 0u);
	EXPECT_EQ(old->m_gameFlags & (gofOnTerrain | gofAlwaysRenderable | gofAlwaysAudible), 0u);
	EXPECT_EQ(world.renderOwners[4242], now);
	// The map cell holds the new record with its flags.
	const MapChunk* chunk = ObjectArena::FromOffset<MapChunk>(MapGetCell(now->GetPos())->m_first);
	// The one object put on the map sits in slot 6 of its cell's chunk. Offset and flags are
	// stored side by side there, so both have to follow the new record.
	EXPECT_EQ(chunk->m_objects[6], ObjectArena::ToOffset(now));
	EXPECT_EQ(chunk->m_flags[6], now->m_enumFlags);
	// The map and the two lists outlive the test, so the record is taken out of them before
	// TearDown frees it.
	MapRemoveObject(now);
	MapGridDone();
	for (ObjectFlagList* list : {&AlwaysRenderableList(), &AlwaysAudibleList()}) {
		EXPECT_EQ(std::count(list->m_objects.begin(), list->m_objects.end(), old), 0);
		EXPECT_EQ(std::count(list->m_objects.begin(), list->m_objects.end(), now), 1);
		list->Remove(now);
	}
}

// Handlers are plain functions without a context argument, so their calls are noted in a global
// that the test clears first. The number is 1 when the two records differ.
std::vector<std::string> s_replaced;
void NoteReplacedB(GameObject* old, GameObject* now) { s_replaced.push_back("b " + std::to_string(old != now)); }
void NoteReplacedA(GameObject* old, GameObject* now) { s_replaced.push_back("a " + std::to_string(old != now)); }

TEST_F(ObjectTest, ReplaceHandlersRunInNameOrderWithOldAndNew)
{
	const int32_t count = ObjectReplaceHandlers.m_count;
	// Registered in the order b, a, so the expected a, b can only come from sorting by name.
	RegisterObjectReplaceHandler("zz test b", NoteReplacedB);
	RegisterObjectReplaceHandler("zz test a", NoteReplacedA);
	s_replaced.clear();
	Change(New(0), Bits({1}));
	ObjectReplaceHandlers.m_count = count; // the test's handlers sort last: drop them
	EXPECT_EQ(s_replaced, (std::vector<std::string>{"a 1", "b 1"}));
}

TEST_F(ObjectTest, AttachLinksFollowTheNewRecord)
{
	const uint32_t attach = Bits({ComponentBit::Attach});
	GameObject* parent = New(attach);
	GameObject* children[3] = {New(attach), New(attach), New(attach)};
	GameObject* grandchild = New(attach);
	// Builds a child chain by hand: the parent points to the first child, each child to the next,
	// and all of them back to the parent. The last child's m_nextSibling stays 0 from
	// initialisation, which ends the chain.
	auto link = [](GameObject* p, std::initializer_list<GameObject*> kids) {
		GameObject* previous = nullptr;
		for (GameObject* kid : kids) {
			kid->GetComponentAttach()->m_parent = ObjectArena::ToOffset(p);
			if (previous)
				previous->GetComponentAttach()->m_nextSibling = ObjectArena::ToOffset(kid);
			else
				p->GetComponentAttach()->m_firstChild = ObjectArena::ToOffset(kid);
			previous = kid;
		}
	};
	link(parent, {children[0], children[1], children[2]});
	link(children[1], {grandchild});
	// The offset block comes from the object pool because the component refers to it by arena
	// offset.
	auto* offset = static_cast<AttachOffset*>(MOR::ObjectPoolAlloc(sizeof(AttachOffset), 8));
	children[1]->GetComponentAttach()->m_offsetBlock = ObjectArena::ToOffset(offset);
	auto chain = [](GameObject* p) {
		std::vector<GameObject*> kids;
		for (uint32_t k = p->GetComponentAttach()->m_firstChild; k;
			 k = ObjectArena::FromOffset<GameObject>(k)->GetComponentAttach()->m_nextSibling)
			kids.push_back(ObjectArena::FromOffset<GameObject>(k));
		return kids;
	};

	// The middle child has a link on every side: the previous sibling, the next one, the parent
	// and a child of its own. From here on children[1] is the dead record and middle the live one.
	GameObject* middle = Change(children[1], attach | Bits({ComponentBit::Sound}));
	EXPECT_EQ(chain(parent), (std::vector<GameObject*>{children[0], middle, children[2]}));
	EXPECT_EQ(middle->GetComponentAttach()->m_parent, ObjectArena::ToOffset(parent));
	EXPECT_EQ(grandchild->GetComponentAttach()->m_parent, ObjectArena::ToOffset(middle));
	EXPECT_EQ(middle->GetComponentAttach()->m_offsetBlock, ObjectArena::ToOffset(offset));
	EXPECT_EQ(children[1]->GetComponentAttach()->m_offsetBlock, 0u); // the old record gives the block up

	// Changing the first child tests the parent's m_firstChild, and changing the parent tests the
	// m_parent of all its children.
	GameObject* first = Change(children[0], attach | Bits({ComponentBit::Anim}));
	GameObject* top = Change(parent, attach | Bits({ComponentBit::RandomMap}));
	EXPECT_EQ(chain(top), (std::vector<GameObject*>{first, middle, children[2]}));
	for (GameObject* kid : chain(top))
		EXPECT_EQ(kid->GetComponentAttach()->m_parent, ObjectArena::ToOffset(top));

	// A record without Attach leaves the chain; its children are detached.
	GameObject* loose = Change(middle, Bits({ComponentBit::Sound}));
	EXPECT_EQ(chain(top), (std::vector<GameObject*>{first, children[2]}));
	EXPECT_EQ(grandchild->GetComponentAttach()->m_parent, 0u);
	EXPECT_EQ(loose->GetComponentAttach(), nullptr);
}

TEST_F(ObjectTest, OwnedResourcesMoveToTheNewRecordAndTheOldOneFreesNothing)
{
	const uint32_t mask = Bits({ComponentBit::Path, ComponentBit::Sound, ComponentBit::Anim, ComponentBit::Volume,
								ComponentBit::Collider, ComponentBit::Instancing});
	GameObject* old = New(mask);
	ComponentSound* sound = old->GetComponentSound();
	// The name must come from MorMalloc, as kOwnsName makes the component free it on release.
	sound->m_name = static_cast<char*>(MorMalloc(8));
	std::strcpy(sound->m_name, "boom");
	sound->m_flags = ComponentSound::kOwnsName;
	sound->m_voice = 17;
	ComponentPath* path = old->GetComponentPath();
	path->m_path = {{1, 2, 3}, {4, 5, 6}};
	path->m_flags = pfWatched | 3;
	auto target = std::make_shared<int>(5);
	// The cast shares the control block, so target.use_count() counts the component's reference: 2
	// while one record holds it, 1 once it is dropped.
	old->GetComponentAnim()->m_main.m_targets[2] = std::reinterpret_pointer_cast<BT::AnimDataItem>(target);
	old->GetComponentAnim()->m_main.m_anim = 12;
	// A made-up address that serves only as a key; the fake never follows it.
	Collider* collider = reinterpret_cast<Collider*>(uintptr_t(0x1000));
	old->GetComponentCollider()->m_slots[1] = {collider, 99};
	old->GetComponentCollider()->m_collisionMask = 0x30E;
	int calls = 0;
	old->GetComponentInstancing()->m_enumerator = [&calls](GameObject*, const InstanceCallback&) { ++calls; };
	old->GetComponentInstancing()->m_name = MOR::StrID("grass");
	// Initialising the Volume component has already registered the object once.
	ASSERT_EQ(world.volumes, std::vector<GameObject*>{old});

	GameObject* now = Change(old, mask | Bits({ComponentBit::CustomData}));
	EXPECT_STREQ(now->GetComponentSound()->m_name, "boom");
	EXPECT_EQ(now->GetComponentSound()->m_voice, 17);
	EXPECT_EQ(now->GetComponentPath()->m_path.size(), 2u);
	EXPECT_EQ(now->GetComponentPath()->m_flags, pfWatched | 3);
	EXPECT_EQ(world.areaMapRekeys, (std::vector<std::pair<GameObject*, GameObject*>>{{old, now}}));
	EXPECT_EQ(now->GetComponentAnim()->m_main.m_anim, 12);
	// Still 2 right after the change: the reference was moved. A plain copy would give 3 until the
	// old record was torn down.
	EXPECT_EQ(target.use_count(), 2);
	EXPECT_EQ(world.colliderOwners[collider], ObjectArena::ToOffset(now));
	EXPECT_EQ(now->GetComponentCollider()->m_collisionMask, 0x30E);
	EXPECT_EQ(world.volumes, std::vector<GameObject*>{now});
	now->GetComponentInstancing()->m_enumerator(now, {});
	EXPECT_EQ(calls, 1);
	EXPECT_STREQ(now->GetComponentInstancing()->m_name.Text(), "grass");

	// The old record's teardown, four passes on, releases nothing of the new one.
	for (int i = 0; i < 4; ++i)
		FreeDestroyedObjects();
	EXPECT_EQ(target.use_count(), 2);
	EXPECT_TRUE(world.destroyedColliders.empty());
	EXPECT_EQ(world.volumes, std::vector<GameObject*>{now});
	EXPECT_STREQ(now->GetComponentSound()->m_name, "boom");

	// Teardown happens once, on the record that now owns everything: the target drops to one
	// reference, the collider is destroyed and the volume is unregistered.
	Free(now); // the sound name is freed once, here
	EXPECT_EQ(target.use_count(), 1);
	EXPECT_EQ(world.destroyedColliders, std::vector<Collider*>{collider});
	EXPECT_TRUE(world.volumes.empty());
}

TEST_F(ObjectTest, WithoutRoomInTheArenaTheObjectKeepsItsComponents)
{
	test::LogCapture log;
	// Made before the arena is filled, as it needs room itself.
	GameObject* object = New(Bits({ComponentBit::Sound}));
	std::vector<void*> filler;
	// Large blocks use up most of the arena, then 64-byte blocks fill the gaps. A bare header is
	// already 8 * 8 = 64 bytes, and the full mask needs 123 * 8 = 984, so no new record fits.
	while (void* p = MOR::ObjectPoolAlloc(1 << 16, 8))
		filler.push_back(p);
	while (void* p = MOR::ObjectPoolAlloc(64, 8))
		filler.push_back(p);
	// On failure ChangeComponents returns the object itself, so a caller can use the result
	// without a null check, but has to look at the mask to learn whether the change took place.
	EXPECT_EQ(Change(object, kComponentMaskAll), object);
	for (void* p : filler)
		MOR::ObjectPoolFree(p);
	EXPECT_TRUE(object->IsAlive());
	EXPECT_EQ(object->m_componentMask, Bits({ComponentBit::Sound}));
	EXPECT_NE(log.TakeLines().find("ChangeComponents: no room in the object arena"), std::string::npos);
}

// --- Deferred freeing and handles ------------------------------------------------------------

TEST_F(ObjectTest, AReplacedRecordIsFreedByTheFourthPass)
{
	GameObject* old = New(0);
	ObjectHandle handle = HandleRegistry::Instance().Acquire(old);
	GameObject* now = Change(old, Bits({1}));
	// The handle was taken on the old record and now yields the new one, as the change retargets
	// the shared handle record.
	EXPECT_EQ(handle.Get(), now);
	// The old record stays readable for three passes; its release then
	// clears the handles that still name it.
	ObjectHandle stale = HandleRegistry::Instance().Acquire(old);
	for (int pass = 1; pass <= 3; ++pass) {
		FreeDestroyedObjects();
		EXPECT_EQ(stale.Get(), old) << pass;
	}
	FreeDestroyedObjects();
	EXPECT_EQ(stale.Get(), nullptr);
	EXPECT_EQ(handle.Get(), now);
}

TEST_F(ObjectTest, HandlesFollowTheObjectAndOutliveIt)
{
	HandleRegistry& registry = HandleRegistry::Instance();
	GameObject* object = New(0);
	ObjectHandle first = registry.Acquire(object);
	ObjectHandle second = registry.Acquire(object);
	// Handles to one object share a single counted record, which is why retargeting that record
	// moves them all.
	EXPECT_EQ(first.Record(), second.Record());
	EXPECT_FALSE(registry.Acquire(nullptr));

	GameObject* moved = Change(object, Bits({ComponentBit::Anim}));
	EXPECT_EQ(first.Get(), moved);
	ObjectHandle third = first; // a copy adds a reference
	EXPECT_EQ(third.Record(), first.Record());

	moved->m_enumFlags &= ~efAlive; // destroyed: the record still targets it
	EXPECT_EQ(first.Get(), moved);
	EXPECT_EQ(first.GetAlive(), nullptr);

	const uint32_t record = first.Record();
	Free(moved); // released: every handle resolves to null, the record lives on
	EXPECT_EQ(first.Get(), nullptr);
	// Detach gives up the record without dropping its reference, so Release can report what is
	// left. Three handles share the record: the first release leaves 2, the second leaves 1, held
	// by first.
	EXPECT_EQ(registry.Release(second.Detach()), 2u);
	EXPECT_EQ(registry.Release(third.Detach()), 1u);
	EXPECT_EQ(ObjectArena::FromOffset<HandleRecord>(record)->m_count, 1u);
	first = ObjectHandle();

	GameObject* again = New(0);
	ObjectHandle a = registry.Acquire(again), b = registry.Acquire(again);
	// Dropping both handles removes the record while the object lives on. The registry must forget
	// it too, or the next Acquire would hand out a freed record.
	a = ObjectHandle();
	b = ObjectHandle();
	ObjectHandle c = registry.Acquire(again); // a new record (its offset may be the freed one)
	EXPECT_EQ(c.Get(), again);
	EXPECT_EQ(ObjectArena::FromOffset<HandleRecord>(c.Record())->m_count, 1u);
}

TEST_F(ObjectTest, HandlesTakenAndDroppedOnTwoThreadsLeaveNoRecord)
{
	HandleRegistry& registry = HandleRegistry::Instance();
	// The registry is shared by the whole process, so the test compares with the count at the
	// start instead of expecting 0.
	const size_t before = registry.Count();
	GameObject* objects[2] = {New(0), New(0)};
	auto churn = [&](int seed) {
		for (int i = 0; i < 20000; ++i) {
			// Each round takes two references and drops both at the end of the scope, so records
			// are created and removed over and over. The seed starts the threads on different
			// objects, and as they drift apart they also meet on the same one.
			ObjectHandle h = registry.Acquire(objects[(i + seed) % 2]);
			ObjectHandle copy = h;
			if (!copy.Get())
				ADD_FAILURE();
		}
	};
	std::thread other(churn, 1);
	churn(0);
	// Both threads must be finished before counting, as a handle still held by the other one would
	// add a record.
	other.join();
	EXPECT_EQ(registry.Count(), before);
}

} // namespace
