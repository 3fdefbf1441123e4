/*
 * Drives the flag setters of game objects and checks what each change touches besides the flag
 * word itself: dirty bits, decal repaints, object lists, animation phase, map cell copies,
 * collision masks, surfaces and the attach tree. The fixture installs a recording sync log, and
 * the realm and geometry recorders of the base fixture collect the other effects. Most cases write
 * the starting flags straight into the fields, so that only the setter under test leaves a trace.
 * Recorders are emptied between cases that count their entries.
 */
#include "VEX/objects/geObject.h"

#include "VEX/script/luaThreads.h"
#include "tests/VEX/objects/geMapTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace VEX;
using test::ObjectMapTest;

// Keeps one line of text per logged call so that a test can compare the whole log at once. Only
// LogObject writes its values; the other calls leave just the operation's name.
class SyncLog final : public IObjectSyncLog {
public:
	bool IsOn() override { return on; }
	void LogObject(const char* operation, GameObject*, std::initializer_list<int64_t> values) override
	{
		// LogObject("SetEnumFlags", object, {640, 128}) gives "SetEnumFlags, 640, 128", the form
		// the expected lines use.
		std::string line = operation;
		for (int64_t value : values)
			line += ", " + std::to_string(value);
		lines.push_back(line);
	}
	void LogBool(const char* operation, GameObject*, bool) override { lines.push_back(operation); }
	void LogPos(GameObject*, const MOR::Point&, int64_t) override { lines.push_back("SetPos"); }
	void LogPair(const char* operation, GameObject*, GameObject*) override { lines.push_back(operation); }
	// Returned by IsOn; a test clears it to check that callers log nothing while the log is off.
	bool on = true;
	std::vector<std::string> lines;
};

class ObjectFlagsTest : public ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		SetObjectSyncLog(&syncLog);
	}
	void TearDown() override
	{
		// The base teardown runs with the log still installed. The pointer is reset afterwards,
		// since syncLog is a member and dies with the fixture.
		ObjectMapTest::TearDown();
		SetObjectSyncLog(nullptr);
	}
	SyncLog syncLog;
};

// --- Game flags ------------------------------------------------------------------------------

TEST_F(ObjectFlagsTest, GameFlagsMarkTransformAndVisualsDirtyOrRepaintUnderDecals)
{
	// A transform or visual flag that really changes adds its dirty bit, and gofOnTerrain adds
	// both. On a baked terrain decal a visual change asks for a type repaint instead, and a
	// gofDirtyVisuals already present is dropped, which is why clearing the contour there ends at
	// 0. Bits already in the wanted state cause nothing.
	struct Case {
		const char* what;
		uint32_t enumFlags;
		uint64_t before;
		bool set;
		uint64_t bits;
		uint64_t after;
		size_t repaints;
	} cases[] = {
		{"mirrored", 0, 0, true, gofMirrored, gofMirrored | gofDirtyTransform, 0},
		{"contour", 0, 0, true, gofContourOuter, gofContourOuter | gofDirtyVisuals, 0},
		{"contour on a baked decal", efBakedTerrainDecal, 0, true, gofContourOuter, gofContourOuter, 1},
		{"on terrain marks both", 0, 0, true, gofOnTerrain, gofOnTerrain | gofDirtyTransform | gofDirtyVisuals, 0},
		{"already set", efBakedTerrainDecal, gofMirrored, true, gofMirrored, gofMirrored, 0},
		{"a flag of neither mask", 0, 0, true, gofPermanent, gofPermanent, 0},
		{"cleared mirror", 0, gofMirrored, false, gofMirrored, gofDirtyTransform, 0},
		{"cleared contour on a baked decal", efBakedTerrainDecal, gofContourOuter | gofDirtyVisuals, false,
		 gofContourOuter, 0, 1},
		{"clearing what is not set", 0, gofPermanent, false, gofMirrored, gofPermanent, 0},
	};
	for (const Case& c : cases) {
		GameObject* object = Unfiled();
		object->m_enumFlags |= c.enumFlags;
		// Written directly, as SetGameFlags would add dirty bits or a repaint of its own.
		object->m_gameFlags = c.before;
		realm.typeRepaints.clear();
		if (c.set)
			object->SetGameFlags(c.bits);
		else
			object->ClearGameFlags(c.bits);
		EXPECT_EQ(uint64_t(object->m_gameFlags), c.after) << c.what;
		EXPECT_EQ(realm.typeRepaints.size(), c.repaints) << c.what;
	}
}

// Removal does not keep the order: taking objects[1] out of 0, 1, 2, 3 puts the last entry in its
// place and leaves 0, 3, 2. Code that walks the list while clearing the flag must allow for that.
TEST_F(ObjectFlagsTest, ClearingAlwaysRenderableMovesTheLastEntryIntoTheGap)
{
	std::vector<GameObject*>& list = AlwaysRenderableList().m_objects;
	const size_t before = list.size();
	GameObject* objects[4] = {Unfiled(), Unfiled(), Unfiled(), Unfiled()};
	for (GameObject* object : objects)
		object->SetGameFlags(gofAlwaysRenderable | gofAlwaysAudible);
	objects[1]->ClearGameFlags(gofAlwaysRenderable);
	// Only the tail from the old size on is compared, so entries that were in the list beforehand
	// do not matter.
	EXPECT_EQ(std::vector<GameObject*>(list.begin() + long(before), list.end()),
			  (std::vector<GameObject*>{objects[0], objects[3], objects[2]}));
	for (GameObject* object : objects)
		object->ClearGameFlags(gofAlwaysRenderable | gofAlwaysAudible);
	EXPECT_EQ(list.size(), before);
	EXPECT_EQ(AlwaysAudibleList().m_objects.size(), before);
}

// The phase reached on the old clock is stored in values[4] and the base time in values[3]
// restarts on the new one. With game time 5000 and base 1000, 4000 units have passed: at speed 500
// per mille the phase is 4000 * 500 / 1000 = 2000, at -500 it is -2000. An object whose class
// lacks the AnimatedTextureObject ancestor keeps its values, as they may mean something else
// there.
TEST_F(ObjectFlagsTest, ChangingClocksKeepsTheFrameOfAnAnimatedTexture)
{
	const uint16_t texture = MakeClass("FlagsWaterfall", "{__ancestors = {AnimatedTextureObject = true}}");
	const uint16_t other = MakeClass("FlagsPlain");
	const int32_t gameTime = GameTimeScheduler.m_time;
	GameTimeScheduler.m_time = 5000;
	struct Case {
		uint16_t cls;
		int32_t speed; // per mille, 13 bits signed
		int32_t phase; // afterwards
	} cases[] = {{texture, 500, 2000}, {texture, -500, -2000}, {texture, 1000, 4000}, {other, 500, 0}};
	for (const Case& c : cases) {
		GameObject* object = Unfiled(1u << ComponentBit::CustomData);
		object->m_classIndex = c.cls;
		uint32_t* values = object->GetComponentCustomData()->m_dwCustom;
		values[3] = 1000; // base time on the game clock
		// The mask keeps the low 13 bits in two's complement: -500 is stored as 7692 and must be
		// sign-extended when read.
		values[6] = uint32_t(c.speed) & 0x1FFF;
		object->SetGameFlags(gofRealTimeAnim);
		EXPECT_EQ(int32_t(values[4]), c.phase) << c.speed;
		EXPECT_EQ(int32_t(values[3]), c.cls == texture ? object->GetObjectTime() : 1000) << c.speed;
		// And back: the phase moves on by the time passed on the new clock.
		if (c.cls == texture) {
			object->ClearGameFlags(gofRealTimeAnim);
			// Game time has stood still at 5000, so that is the new base.
			EXPECT_EQ(int32_t(values[3]), 5000) << c.speed;
		}
	}
	// The scheduler is global, so its time is put back for whatever runs next.
	GameTimeScheduler.m_time = gameTime;
}

// --- Enum flags ------------------------------------------------------------------------------

TEST_F(ObjectFlagsTest, EnumFlagsReachTheMapCellTheCollisionMaskAndTheSurfaces)
{
	GameObject* object = Put({100, 100, 0});
	GameObject* other = Put({100, 100, 0}); // shares the chunk
	(void)other;
	const MapCell& cell = *MapGetCell({100, 100, 0});
	const auto* chunk = ObjectArena::FromOffset<MapChunk>(cell.m_first);

	object->SetEnumFlags(efUnit | efWalkable);
	EXPECT_EQ(chunk->m_flags[6], efAlive | efUnit | efWalkable);
	// The cell holds the union of the flags of the objects in it; the second object adds only
	// efAlive.
	EXPECT_EQ(cell.m_flags, efAlive | efUnit | efWalkable);
	// Surfaces go to the grids with the realm's pass edits suspended, then resumed.
	ASSERT_EQ(geometry.surfaceInvalidations.size(), 1u);
	EXPECT_EQ(geometry.surfaceInvalidations[0], std::make_pair(object, true));
	EXPECT_FALSE(realm.suspended);

	object->ClearEnumFlags(efUnit | efAlive); // the alive bit stays
	EXPECT_EQ(chunk->m_flags[6], efAlive | efWalkable);
	// Clearing has to work the union out again, because a bit may go only when no other object in
	// the cell has it.
	EXPECT_EQ(cell.m_flags, efAlive | efWalkable);
	EXPECT_EQ(geometry.surfaceInvalidations.size(), 1u);

	// While a saved game loads, the cell keeps its copy.
	g_LoadingSavedGame = true;
	object->SetEnumFlags(efMarker);
	g_LoadingSavedGame = false;
	EXPECT_EQ(chunk->m_flags[6], efAlive | efWalkable);

	// Collision: 0x30E while set; clearing takes those bits out of the
	// Collider's mask.
	GameObject* collider = Unfiled(1u << ComponentBit::Collider);
	collider->SetEnumFlags(efCollision);
	EXPECT_EQ(collider->GetComponentCollider()->m_collisionMask, 0x30E);
	EXPECT_EQ(geometry.colliderUpdates.back(), collider);
	// Bits outside 0x30E are set too, to show that clearing the flag leaves them alone: 0xFFF
	// becomes 0xCF1.
	collider->GetComponentCollider()->m_collisionMask = 0xFFF;
	collider->ClearEnumFlags(efCollision);
	EXPECT_EQ(collider->GetComponentCollider()->m_collisionMask, 0xFFF & ~0x30E);
}

TEST_F(ObjectFlagsTest, EnumFlagSideEffectsFollowTheObjectsKind)
{
	// Logging needs three things together: a synchronised object, a log that is on, and a bit that
	// is worth logging, such as efResting but not efUnit. Repaints depend only on the baked decal
	// flag and a real change. The row that sets efUnit again shows that neither happens when the
	// word stays the same.
	struct Case {
		const char* what;
		uint32_t enumFlags;
		uint64_t gameFlags;
		bool logOn;
		uint32_t bits;
		std::vector<std::string> log;
		size_t repaints;
	} cases[] = {
		{"resting on a synchronised object", 0, gofSyncObject, true, efResting | efUnit, {"SetEnumFlags, 640, 128"}, 0},
		{"log off", 0, gofSyncObject, false, efResting, {}, 0},
		{"not synchronised", 0, 0, true, efDestlock, {}, 0},
		{"nothing logged for other bits", 0, gofSyncObject, true, efUnit, {}, 0},
		{"any change on a baked decal repaints", efBakedTerrainDecal, 0, true, efUnit, {}, 1},
		{"no change, no effect", efUnit | efBakedTerrainDecal, gofSyncObject, true, efUnit, {}, 0},
	};
	for (const Case& c : cases) {
		GameObject* object = Unfiled();
		// Added directly, so that the setup itself neither logs nor repaints.
		object->m_enumFlags |= c.enumFlags;
		object->m_gameFlags = c.gameFlags;
		syncLog.on = c.logOn;
		syncLog.lines.clear();
		realm.typeRepaints.clear();
		object->SetEnumFlags(c.bits);
		EXPECT_EQ(syncLog.lines, c.log) << c.what;
		EXPECT_EQ(realm.typeRepaints.size(), c.repaints) << c.what;
	}
}

TEST_F(ObjectFlagsTest, HierarchyFormsCoverTheAttachTree)
{
	const uint16_t unit = MakeClass("FlagsUnit");
	Class(unit)->m_componentFlags = 1u << ComponentBit::Attach;
	// Set before the objects are created, because they take their starting flags from the class.
	Class(unit)->m_enumFlags |= efSelectable;
	GameObject* parent = GameObject::Create(unit, {100, 100, 0});
	GameObject* child = GameObject::Create(unit, {100, 100, 0});
	GameObject* grandchild = GameObject::Create(unit, {100, 100, 0});
	Attach(parent, {child});
	Attach(child, {grandchild});
	// Drops what creating and attaching may have recorded, so that the count below is one per
	// object in the tree.
	geometry.surfaceInvalidations.clear();

	parent->SetHierarchyEnumFlags(efWalkable);
	EXPECT_EQ(geometry.surfaceInvalidations.size(), 3u);
	for (GameObject* object : {parent, child, grandchild})
		EXPECT_TRUE(object->m_enumFlags & efWalkable);

	// Starts at the child, so the parent above it keeps both bits while the grandchild loses them.
	child->ClearHierarchyEnumFlags(efSelectable | efWalkable);
	EXPECT_EQ(parent->m_enumFlags & (efSelectable | efWalkable), efSelectable | efWalkable);
	EXPECT_EQ(grandchild->m_enumFlags & (efSelectable | efWalkable), 0u);

	// Goes back to the class's flags, which returns efSelectable and removes efWalkable. efRoot is
	// left out of the reset, as it tells an object's place in the tree and not its class.
	parent->RestoreHierarchyEnumFlags();
	for (GameObject* object : {parent, child, grandchild})
		EXPECT_EQ(object->m_enumFlags & ~efRoot, Class(unit)->m_enumFlags & ~efRoot);
	EXPECT_TRUE(parent->m_enumFlags & efRoot);
	EXPECT_FALSE(child->m_enumFlags & efRoot);

	// An animated parent animates its attached objects.
	parent->SetAnimatedTransform(true);
	// Has no lasting effect while the parent is animated: the child and the grandchild below it
	// keep the flag until the parent itself is switched off.
	child->SetAnimatedTransform(false);
	EXPECT_TRUE(child->m_gameFlags & grandchild->m_gameFlags & gofAnimatedTransform);
	parent->SetAnimatedTransform(false);
	EXPECT_FALSE((parent->m_gameFlags | child->m_gameFlags | grandchild->m_gameFlags) & gofAnimatedTransform);
}

} // namespace
