/*
 * Tests BT::RenderObj, the drawn counterpart of a game object, along with the scene variables it
 * shares a module with. The fixture builds a small entity by hand, links game objects to probe
 * render objects, runs Update and then reads back the transform, bounds, colours, flags and attach
 * bone. A fake world answers the questions about terrain, camera, cursor and collisions and notes
 * what it was asked. Engine, world and entity tables are global, so the fixture installs its own
 * before a test and puts the old ones back afterwards. Game positions are whole millimetres while
 * drawn transforms are in metres, so {1000, 2000, 0} is expected at (1, 2, 0).
 */
#include "BT/frame/btRenderObj.h"

#include <cmath>
#include <string>
#include <vector>

#include "BT/cameras/btCamera.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/frame/btSceneVars.h"
#include "VEX/entities/geEntity.h"
#include "VEX/entities/geEntityRender.h"
#include "tests/VEX/entities/entityRenderTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace VEX;
using BT::RenderObj;
using MOR::Matrix4;
using MOR::Pointf;

// Component mask bit to pass when making an object; the special orientation tests need it because
// the mode word lives in that component.
constexpr uint32_t kRenderObjExtra = 1u << ComponentBit::ExtraTransform;
// Bit of m_gameFlags that a new render object sets on its owner and the first update clears. Tests
// set it by hand to have an attach bone resolved again.
constexpr uint64_t kRenderObjReattach = 0x4000000;

// A render object of the kind the tests need: bounds of radius 1 around
// (0, 0, 0.5), a skeleton with the bone "hand", and a count of placements.
class ProbeRenderObj final : public RenderObj {
public:
	using RenderObj::RenderObj;
	void AddToRenderQueues(BT::TSceneDescr&, BT::RenderItemBatch&) override {}
	void UpdatePlacement(GameObject* object, int32_t time) override
	{
		// Counted before the base class runs, so a test can tell an update that placed the object
		// from one that returned early.
		++placements;
		RenderObj::UpdatePlacement(object, time);
	}
	bool GetLocalBounds(Pointf& centre, float& radius) override
	{
		// The centre is in local space: an unturned object at (1, 2, 0) m must end up with its
		// bounds around (1, 2, 0.5).
		centre = {0, 0, 0.5f};
		radius = 1;
		return true;
	}
	// Names other than "hand" have no bone, which is how the spot on "nobone" comes to fail.
	int32_t GetBoneIndex(MOR::StrID name) override { return name == MOR::StrID("hand") ? 1 : BT::kNoAttachBone; }
	// Gives null until a test sets bones, so the same object can first be tried without a pose and
	// then with one.
	const Matrix4* GetBoneMatrix(int32_t index) override { return index == 1 && bones ? &hand : nullptr; }

	int placements = 0;
	bool bones = false;
	Matrix4 hand = Matrix4::Identity();
};

// The world as the tests set it; notes the walkable normals asked for and
// the segment query.
class FakeRenderWorld final : public BT::IRenderWorld {
public:
	Pointf GetWalkableNormal(const MOR::Point& p) override
	{
		// The order of the calls is kept, and the footprint test compares it point by point.
		samples.push_back(p);
		return normal;
	}
	int32_t GetWalkableZ(const MOR::Point&) override { return walkableZ; }
	MOR::Point GetMapSize() override { return {96000, 48000, 0}; }
	bool GetTerrainColor(int32_t, int32_t, uint32_t& color) override
	{
		color = terrainColor;
		return true;
	}
	// Points at the member itself, so a camera moved by a test is seen by the next update.
	const BT::TCamera* GetFrameCamera() override { return &camera; }
	MOR::Point GetGamepadCursor() override { return cursor; }
	bool CollideSegment(const Pointf& from, const Pointf& to, uint32_t flags, uint32_t mask,
		std::vector<SegmentHit>& out) override
	{
		// Overwritten by each call: a test that makes several queries finds the last one here.
		query = {from, to, flags, mask};
		// The hits are handed out even when the answer is false, so a test can check that they are
		// then disregarded.
		out = hits;
		return hasCollisionWorld;
	}

	Pointf normal{0, 0, 1};
	std::vector<MOR::Point> samples;
	int32_t walkableZ = 0;
	uint32_t terrainColor = 0x7FC8C8C8;
	BT::TCamera camera;
	MOR::Point cursor{0, 0, 0};
	std::vector<SegmentHit> hits;
	bool hasCollisionWorld = true;
	struct Query {
		Pointf from, to;
		uint32_t flags = 0, mask = 0;
	} query;
};

// Objects on a map, drawn by probe render objects, with an entity whose
// spots sit at fixed matrices: 1 "Spot" at (1.2345, 0, 0) m; 2 "Grip" on
// the bone "hand" with the static alternative 5; 3 "Lost" on the bone
// "nobone"; 5 "Rest" at (0, 2, 0) m.
class RenderObjTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		// The base fixture comes first because the rest builds on its map; the engine, links and
		// world must be in place before a test makes its first render object.
		ObjectMapTest::SetUp();
		BT::g_RenderEngine.store(&engine);
		SetObjectRenderLinks(&BT::RenderObjLinks());
		BT::SetRenderWorld(&world);

		EntityTables& tables = GetEntityTables();
		// m_saved starts out empty, so these swaps park the real tables in it and leave empty ones
		// to fill.
		std::swap(m_saved.m_stateNames, tables.m_stateNames);
		std::swap(m_saved.m_spotNames, tables.m_spotNames);
		std::swap(m_saved.m_bones, tables.m_bones);
		std::swap(m_saved.m_spotMatrices, tables.m_spotMatrices);
		// The index is not swapped but cleared, here and in TearDown, so that no entry found under
		// one set of names outlives it.
		tables.m_stateIndex.Clear();
		tables.m_stateNames = {MOR::StrID("idle"), MOR::StrID("stand")};
		// Spots refer to names, bones and matrices by position in these tables; entry 0 is the
		// empty name, so bone 0 means no bone.
		tables.m_spotNames = {MOR::StrID::empty, MOR::StrID("Spot"), MOR::StrID("Grip"), MOR::StrID("Lost"),
			MOR::StrID("Rest")};
		tables.m_bones = {MOR::StrID::empty, MOR::StrID("hand"), MOR::StrID("nobone")};
		tables.m_spotMatrices = {Matrix4::Identity(), Translation(1.2345f, 0, 0), Translation(0, 2, 0)};

		entity = new Entity;
		entity->m_name = MOR::StrID("RenderObjTestEntity");
		entity->m_states.resize(1);
		// The objects are put in state 1, which is "stand" in m_stateNames, and this single state
		// record carries the same name.
		entity->m_states[0].m_name = MOR::StrID("stand");
		entity->m_numOwnStates = 1;
		entity->m_stateMapSize = 2;
		entity->m_stateMap = {0, 1};
		// Entries 0 and 4 keep their defaults. Entry 5 must exist because spot 2 names it as its
		// static alternative.
		entity->m_spots.resize(6);
		SetSpot(1, 1, 0, 1);
		SetSpot(2, 2, 1, 0, 5);
		SetSpot(3, 3, 2, 0);
		SetSpot(5, 4, 0, 2);
	}
	// Undoes SetUp roughly backwards: render objects go while their game objects still exist, and
	// the entity goes after the base teardown because the objects refer to it until then.
	void TearDown() override
	{
		for (RenderObj* object : m_drawn)
			object->Release();
		BT::SetRenderWorld(nullptr);
		ObjectMapTest::TearDown();
		SetObjectRenderLinks(nullptr);
		BT::g_RenderEngine.store(nullptr);
		delete entity;
		EntityTables& tables = GetEntityTables();
		// Swapping again restores the real tables and leaves the test's own in m_saved, which dies
		// with the fixture.
		std::swap(m_saved.m_stateNames, tables.m_stateNames);
		std::swap(m_saved.m_spotNames, tables.m_spotNames);
		std::swap(m_saved.m_bones, tables.m_bones);
		std::swap(m_saved.m_spotMatrices, tables.m_spotMatrices);
		tables.m_stateIndex.Clear();
	}

	static Matrix4 Translation(float x, float y, float z)
	{
		Matrix4 m = Matrix4::Identity();
		// The translation sits in the fourth column, which is also where the tests read the motion
		// in m_prevToCurrent.
		m.m[0][3] = x, m.m[1][3] = y, m.m[2][3] = z;
		return m;
	}
	void SetSpot(size_t index, uint16_t name, uint16_t bone, uint32_t matrix, int16_t alternative = -1)
	{
		Entity::Attach& spot = entity->m_spots[index];
		spot.m_name = name;
		spot.m_bone = bone;
		// The field is unsigned, so the default of -1, no alternative, is stored as 65535.
		spot.m_static = uint16_t(alternative);
		// The matrix index starts at bit 10 and the low ten bits hold the scale, here 100. Matrix
		// 2 gives 2 << 10 | 100 = 2148.
		spot.m_scaleMatrix = matrix << 10 | 100;
	}
	// A live object at pos (millimetres) with the entity in state 1.
	GameObject* Make(const MOR::Point& pos, uint32_t mask = test::kAttach)
	{
		GameObject* object = Unfiled(mask);
		object->m_enumFlags |= efRoot;
		// The entity is stored as an arena offset rather than a pointer, and so is the render
		// object in Draw.
		object->m_entity = ObjectArena::ToOffset(entity);
		object->SetStateField(1);
		object->SetStoredPos(pos);
		return object;
	}
	// Links a new probe to the object and keeps it for release in TearDown. A second call for the
	// same object moves the link to the new probe, while the old one still waits in m_drawn.
	ProbeRenderObj* Draw(GameObject* object)
	{
		auto* drawn = new ProbeRenderObj(object);
		// Matches the state Make gives the object, so the first update does not start from a
		// different state.
		drawn->m_stateIndex = 1;
		object->m_renderObject = ObjectArena::ToOffset(drawn);
		m_drawn.push_back(drawn);
		return drawn;
	}
	// The skeleton of a loaded mesh under the entity's state.
	void GiveSkeleton()
	{
		auto* data = new BT::StateRenderData;
		data->m_lods.resize(1);
		// The mesh is a bare reference by name, and this name is what the report about a missing
		// bone has to print.
		test::Refer(data->m_lods[0].m_mesh, "renderObjTest/body.mesh");
		entity->m_states[0].m_renderData.Reset(data);
	}
	static uint64_t Flags(GameObject* object) { return object->m_gameFlags; }

	BT::RenderEngine engine;
	FakeRenderWorld world;
	Entity* entity = nullptr;

private:
	std::vector<RenderObj*> m_drawn;
	EntityTables m_saved;
};

void ExpectNearRenderObj(const Pointf& a, const Pointf& b, const char* what)
{
	// The values are metres, so the tolerance is a tenth of a millimetre.
	EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
	EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
	EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}
// Each row of the rotation is one of the object's own axes seen in the world: after a quarter turn
// about z, row 0 is (0, 1, 0).
Pointf RenderObjRow(const MOR::Transform& t, int axis) { return {t.m_rotation[axis][0], t.m_rotation[axis][1], t.m_rotation[axis][2]}; }

// --- Settings ----------------------------------------------------------------------------------

TEST(SceneVars, EveryVariableHasItsDefaultAndOnlyTheFovEasingCallsBack)
{
	const std::pair<const char*, int64_t> ints[] = {{"bt.LightShadowsSize", 4096},
		{"bt.LightShadowsBorderPixels", 6}, {"bt.LightShadowsStaticObjThreshold", 60},
		{"bt.MinPreprocessInstances", 256}, {"bt.RopsPerRecordTask", 500}, {"bt.UpdatedInstancesBudget", -1},
		{"bt.RenderMapObjects", 1}, {"bt.ShadowCSMCascades", 4}, {"bt.ShadowFrustumExtrude", 3000}};
	for (const auto& [name, value] : ints) {
		// Looked up by name and cast, so a variable that is missing and one of another type both
		// stop the test here.
		auto* var = dynamic_cast<LuaInt*>(FindLuaVar(name));
		ASSERT_NE(var, nullptr) << name;
		EXPECT_EQ(var->m_value, value) << name;
	}
	EXPECT_FLOAT_EQ(BT::LightShadowsNearZ.m_value, 0.05f);
	EXPECT_FLOAT_EQ(BT::WindFadeDistanceMultiplier.m_value, 2.0f);
	EXPECT_TRUE(BT::ShadowSDSMEnable.m_value);
	EXPECT_EQ(BT::ShadowCSMUpdateFrequency.m_value, "0");
	EXPECT_EQ(BT::CameraFovEasing.m_value, "Linear");

	const LuaVar* all[] = {&BT::LightShadowsSize, &BT::LightShadowsNearZ, &BT::LightShadowsHighQuality,
		&BT::LightShadowsLowQuality, &BT::LightShadowsMaxRenderedEveryFrame, &BT::LightShadowsContribFadeNormDist,
		&BT::LightShadowsMinContribDistance, &BT::LightShadowsOutdoorContribFadeNormDist,
		&BT::LightShadowsDetailLevel, &BT::LightShadowsGOStatistics, &BT::LightShadowsStaticMaps,
		&BT::LightShadowsStaticObjThreshold, &BT::LightShadowsGatherGranularity, &BT::LightShadowsBorderPixels,
		&BT::LightShadowSkipFaces, &BT::RenderMapObjects, &BT::RenderAlwaysRenderableObjects, &BT::CameraFovEasing,
		&BT::ShowSkinnedDecalSpace, &BT::WindFadeDistanceMultiplier, &BT::MinPreprocessInstances,
		&BT::RopsPerRecordTask, &BT::UpdatedInstancesBudget, &BT::MaxUpdatedInstances, &BT::ShadowRangeOverride,
		&BT::ShadowRangeModifier, &BT::ShadowFadeOutRangePercent, &BT::ShadowFrustumExtrude,
		&BT::ShadowReceiversRatio, &BT::ShadowSDSMEnable, &BT::ShadowSDSMReadbackLatency, &BT::ShadowSDSMUpdateDelay,
		&BT::ShadowSDSMMinDepthMultiple, &BT::ShadowSDSMMaxDepthMultiple, &BT::ShadowCSMCascades,
		&BT::ShadowCSMUpdateFrequency, &BT::ShadowCSMRangeMultiplier, &BT::ShadowCSMRangeOverlap,
		&BT::ShadowCSMRangeMinimum, &BT::ShadowCSMCenterZ, &BT::ShadowCSMProjectionFit, &BT::ShadowCSMScissorEnable,
		&BT::ShadowCSMResolutionPercent, &BT::ShadowCSMResolutionMinSize, &BT::ShadowCSMResolutionAdjustFrames,
		&BT::SunDirSnapping};
	for (const LuaVar* var : all) {
		// Comparing addresses also catches two variables registered under one name, since the
		// lookup can return just one of them.
		EXPECT_EQ(FindLuaVar(var->m_name), var) << var->m_name;
		EXPECT_EQ(var->m_onChange != nullptr, var == &BT::CameraFovEasing) << var->m_name;
	}

	EXPECT_EQ(BT::GetCameraFovEasingIndex(), 0);
	// The odd capitals are deliberate: the easing name has to be matched without regard to case.
	BT::CameraFovEasing.Set("cUBIC iN");
	EXPECT_EQ(BT::GetCameraFovEasingIndex(), 1);
	// The variable is global, so the default is put back for the tests that follow.
	BT::CameraFovEasing.Set("Linear");
	EXPECT_EQ(BT::GetCameraFovEasingIndex(), 0);
}

// --- Construction, update and stamps -------------------------------------------------------------

TEST_F(RenderObjTest, ANewRenderObjectIsEmptyAndMarksItsOwnerForAFullUpdate)
{
	GameObject* object = Make({1000, 2000, 0});
	// Wiped so that the marks checked below can come from the constructor alone.
	object->m_gameFlags = 0;
	ProbeRenderObj* drawn = Draw(object);
	EXPECT_EQ(drawn->m_renderFlags, 0x10000000u);
	// The range starts inverted, its low end above its high end, and so contains no level.
	EXPECT_EQ(drawn->m_lodRange[0], 32767);
	EXPECT_EQ(drawn->m_lodRange[1], -32768);
	EXPECT_EQ(drawn->m_attachBone, -32768);
	EXPECT_EQ(drawn->m_boundsRadius, -1.0f);
	// NaN stands for a transform that was never placed; no real position can be mistaken for it.
	EXPECT_TRUE(std::isnan(drawn->m_transform.m_translation.x));
	EXPECT_EQ(drawn->m_transform.m_scale, 1.0f);
	EXPECT_EQ(Flags(object), gofDirtyTransform | gofDirtyVisuals | kRenderObjReattach);

	// The first update places it, computes its bounds and clears those marks.
	EXPECT_EQ(drawn->Update(0, 0), BT::kUpdateChanged);
	EXPECT_EQ(drawn->placements, 1);
	EXPECT_EQ(Flags(object), 0u);
	ExpectNearRenderObj(drawn->m_transform.m_translation, {1, 2, 0}, "position");
	ExpectNearRenderObj(drawn->m_boundsCenter, {1, 2, 0.5f}, "bounds");
	EXPECT_EQ(drawn->m_boundsRadius, 1.0f);
	EXPECT_GT(drawn->m_determinant, 0.0f);
}

TEST_F(RenderObjTest, UpdateAnswersForDetachedInvalidatedAndUnmovedObjects)
{
	GameObject* object = Make({1000, 2000, 0});
	ProbeRenderObj* drawn = Draw(object);
	// Puts the object in class 2, whose bit in the invalidation masks is 1 << 2 = 0x4. That is why
	// the cases with 0x4 reach it and the one with 0x3 does not.
	drawn->m_renderFlags = (drawn->m_renderFlags & ~BT::rofClassMask) | 2;
	// Clears the dirty marks, so that the cases below meet an object with nothing of its own to
	// update.
	drawn->Update(0, 0);

	struct Case {
		uint16_t classes, recreate;
		uint32_t state;
		int32_t flags;
		int result;
		bool stateChanged;
	} cases[] = {
		{0x4, 0x4, 0, 0, BT::kUpdateRecreate, false},               // made anew
		{0x4, 0x4, 0, BT::kUpdateSkipInvalidation, 0, false},       // not checked
		{0x4, 0, 0x10000000, 0, BT::kUpdateUnchanged, true},        // operations rebuilt
		{0x0, 0x4, 0x10000000, 0, BT::kUpdateUnchanged, false},     // class not checked this frame
		{0x3, 0x3, 0, 0, BT::kUpdateUnchanged, false},              // other classes
	};
	for (const Case& c : cases) {
		// The flag is sticky between updates and would otherwise carry over from the case before.
		drawn->m_renderFlags &= ~BT::rofStateChanged;
		drawn->m_prevToCurrent.m[0][3] = 5; // an identity comes back unmoved
		engine.m_frameInvalidation = {c.classes, c.recreate, c.state};
		EXPECT_EQ(drawn->Update(0, c.flags), c.result) << c.classes << " " << c.flags;
		EXPECT_EQ((drawn->m_renderFlags & BT::rofStateChanged) != 0, c.stateChanged) << c.classes;
		// A render object about to be replaced leaves early, so nothing is expected of its motion
		// matrix.
		if (c.result != BT::kUpdateRecreate) {
			EXPECT_EQ(drawn->m_prevToCurrent.m[0][3], 0.0f) << c.classes;
		}
	}
	// Still the one placement from before the loop: invalidation by itself does not place an
	// object again.
	EXPECT_EQ(drawn->placements, 1);

	// Detached: nothing is touched.
	engine.m_frameInvalidation = {};
	drawn->m_owner = nullptr;
	object->m_gameFlags |= gofDirtyTransform;
	EXPECT_EQ(drawn->Update(0, 0), BT::kUpdateChanged);
	EXPECT_EQ(drawn->placements, 1);
	EXPECT_TRUE(Flags(object) & gofDirtyTransform);
	// The owner is put back so that TearDown releases this object in the same condition as the
	// others.
	drawn->m_owner = object;
}

TEST_F(RenderObjTest, AMovedObjectKnowsWhereItWasAndWhatItCostsToWatch)
{
	GameObject* object = Make({1000, 0, 0});
	ProbeRenderObj* drawn = Draw(object);
	ASSERT_EQ(drawn->Update(0, 0), BT::kUpdateChanged);
	// The first placement has no earlier position to compare with, so the motion must be an
	// identity and not something computed from NaN.
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 4; ++j)
			EXPECT_EQ(drawn->m_prevToCurrent.m[i][j], i == j ? 1.0f : 0.0f) << "never placed";
	object->SetStoredPos({3000, 0, 0});
	object->m_gameFlags |= gofDirtyTransform;
	ASSERT_EQ(drawn->Update(0, 0), BT::kUpdateChanged);
	// The matrix leads from the current place back to the previous one: 1 m - 3 m = -2 m.
	EXPECT_NEAR(drawn->m_prevToCurrent.m[0][3], -2.0f, 1e-5f);

	// Placement only: no bounds, distance or opacity.
	object->SetStoredPos({5000, 0, 0});
	object->m_gameFlags |= gofDirtyTransform;
	// A value the update would overwrite if it worked out the opacity; it has to survive.
	drawn->m_color = 0;
	EXPECT_EQ(drawn->Update(0, BT::kUpdatePlacementOnly), BT::kUpdateChanged);
	// The object now stands at 5 m, but its bounds are still those of the full update at 3 m.
	EXPECT_NEAR(drawn->m_boundsCenter.x, 3.0f, 1e-5f);
	EXPECT_EQ(drawn->m_color, 0u);
}

TEST_F(RenderObjTest, TouchAveragesTheFramesBetweenChanges)
{
	GameObject* still = Make({1000, 0, 0});
	GameObject* walking = Make({2000, 0, 0});
	ProbeRenderObj* a = Draw(still);
	ProbeRenderObj* b = Draw(walking);
	// The starting interval depends on this flag: 0 frames for an animated object, which is
	// expected to change at once, and 256 for a still one.
	walking->m_gameFlags |= gofAnimated;
	a->Touch(10, 1);
	b->Touch(10, 1);
	EXPECT_EQ(a->m_changeInterval, 256);
	EXPECT_EQ(b->m_changeInterval, 0);
	EXPECT_EQ(a->m_updatedFrame.load(), 10);

	a->Touch(20, 0); // unchanged: only published
	EXPECT_EQ(a->m_lastChangeFrame, 10);
	EXPECT_EQ(a->m_updatedFrame.load(), 20);
	a->Touch(30, 1);
	// The last change was at frame 10, since the touch at 20 reported none, so 20 frames are
	// averaged with the starting 256 to give 138.
	EXPECT_EQ(a->m_changeInterval, (256 + 20) / 2);
	// Across the wrap the stamps skip 0: 65530 to 4 is 8 frames.
	a->m_lastChangeFrame = 65530;
	a->m_changeInterval = 0;
	a->Touch(4, 1);
	// A plain 16-bit difference would count the skipped 0 as well and make 10 frames, for an
	// average of 5.
	EXPECT_EQ(a->m_changeInterval, 4);
	EXPECT_EQ(a->m_lastChangeFrame, 4);
}

TEST_F(RenderObjTest, DestroyingAnOldRenderObjectLeavesTheNewerLink)
{
	GameObject* object = Make({1000, 0, 0});
	// Made without Draw because the test releases it itself; in m_drawn it would be released a
	// second time by TearDown.
	auto* old = new ProbeRenderObj(object);
	ProbeRenderObj* newer = Draw(object);
	old->Release();
	EXPECT_EQ(object->m_renderObject, ObjectArena::ToOffset(newer));
	// The game object's unlinking detaches the render object.
	object->UnlinkRenderObject();
	EXPECT_EQ(object->m_renderObject, 0u);
	// The render object outlives the unlinking, as m_drawn still holds it; it merely has no owner
	// any more.
	EXPECT_EQ(newer->GetOwner(), nullptr);
}

// --- Colours and flags ---------------------------------------------------------------------------

TEST_F(RenderObjTest, OpacityAndTerrainColourReachTheColourBytes)
{
	// Opacity is scaled to a byte and cut: 50 * 255 / 100 = 127. Terrain colour multiplies each
	// channel by terrain / 200, so 0xC8 changes nothing, while 0xFF turns 0x20 into 0x28 and
	// leaves 0xFF capped. The terrain's top byte plus one goes to the low byte of extra: 0x7F
	// gives 0x80 and 0 gives 1. The highlight adds 50 with the same cap: 0x10 becomes 0x42.
	struct Case {
		uint32_t colour; // modifier RGB and opacity percent in the top byte
		uint64_t flags;
		uint32_t terrain;
		uint32_t color, extra;
	} cases[] = {
		{50u << 24 | 0x405060, 0, 0, 127u << 24 | 0x405060, 0x8080},
		{100u << 24 | 0x405060, 0, 0, 0xFF405060, 0x8080},
		{100u << 24 | 0x405060, gofTerrainColorization, 0x7FC8C8C8, 0xFF405060, 0x8080},
		{100u << 24 | 0xFF1020, gofTerrainColorization, 0x00FFFFFF, 0xFFFF1428, 0x8001},
		{100u << 24 | 0x10F0FF, gofEditorHighlight, 0, 0xFF42FFFF, 0x8080},
	};
	for (const Case& c : cases) {
		GameObject* object = Make({1000, 2000, 0});
		object->m_color = c.colour;
		object->m_gameFlags |= c.flags;
		// Must be set before the update, which is when the terrain is asked for its colour.
		world.terrainColor = c.terrain;
		ProbeRenderObj* drawn = Draw(object);
		drawn->Update(0, 0);
		EXPECT_EQ(drawn->m_color, c.color) << std::hex << c.colour << " " << c.flags;
		EXPECT_EQ(drawn->m_colorExtra, c.extra) << std::hex << c.colour;
		EXPECT_EQ(drawn->m_colorNeutral, 0x80808080u);
		EXPECT_FLOAT_EQ(drawn->m_percentParam, 1.0f);
	}
}

TEST_F(RenderObjTest, MirroringFollowsTheParentAndTheFlagsCopyTheOwner)
{
	GameObject* parent = Make({1000, 0, 0});
	GameObject* child = Make({1000, 0, 0});
	Attach(parent, {child});
	// Spot -1 attaches the child to the parent's origin and keeps the entity's spots out of this
	// test.
	child->GetComponentAttach()->m_spot = -1;
	parent->m_gameFlags |= gofMirrored;
	// Both objects are mirrored, and two mirrorings cancel out: the child is drawn unmirrored,
	// with a positive determinant.
	child->m_gameFlags |= gofMirrored | gofWhiteColored | gofNoDepthTest;
	ProbeRenderObj* up = Draw(parent);
	ProbeRenderObj* down = Draw(child);
	// The parent goes first, so the child is placed against a parent that already has its
	// transform.
	up->Update(0, 0);
	down->Update(0, 0);
	EXPECT_TRUE(up->m_renderFlags & BT::rofMirrored);
	EXPECT_LT(up->m_determinant, 0.0f);
	EXPECT_FALSE(down->m_renderFlags & BT::rofMirrored);
	EXPECT_GT(down->m_determinant, 0.0f);
	// The solid shadow bit is in the mask to show that a flag the owner lacks stays off.
	EXPECT_EQ(down->m_renderFlags & (BT::rofWhiteColored | BT::rofNoDepthTest | BT::rofSolidShadow),
		BT::rofWhiteColored | BT::rofNoDepthTest);

	// A watched bit that changes marks the render state.
	down->m_renderFlags &= ~BT::rofStateChanged;
	// The dirty mark is needed along with the change, as it is what makes the next update read the
	// owner's flags again.
	child->m_gameFlags = (child->m_gameFlags & ~gofWhiteColored) | gofDirtyVisuals;
	down->Update(0, 0);
	EXPECT_EQ(down->m_renderFlags & (BT::rofWhiteColored | BT::rofStateChanged), BT::rofStateChanged);
}

// --- Spots and attachment -----------------------------------------------------------------------

TEST_F(RenderObjTest, SpotQueriesReadTheDrawnTransform)
{
	GameObject* object = Make({0, 0, 0});
	ProbeRenderObj* drawn = Draw(object);
	drawn->Update(0, 0);
	MOR::Point pos, axis, scale;
	int32_t angle = -1;
	ASSERT_TRUE(drawn->GetSpotPos(1, pos));
	// The spot is at 1.2345 m, and the answer is in whole millimetres with the half dropped.
	EXPECT_EQ(pos, (MOR::Point{1234, 0, 0}));
	ASSERT_TRUE(drawn->GetSpotAxisAngle(1, axis, angle));
	// The axis is a fixed-point vector of length 4096; with no rotation it falls back to z and an
	// angle of 0.
	EXPECT_EQ(axis, (MOR::Point{0, 0, 4096}));
	EXPECT_EQ(angle, 0);
	ASSERT_TRUE(drawn->GetSpotScale(1, scale));
	EXPECT_EQ(scale, (MOR::Point{1000, 1000, 1000}));

	// A bone spot without a skeleton stands at its static alternative.
	ASSERT_TRUE(drawn->GetSpotPos(2, pos));
	EXPECT_EQ(pos, (MOR::Point{0, 2000, 0}));
	// With the skeleton it follows the bone.
	GiveSkeleton();
	drawn->bones = true;
	drawn->hand = Translation(0, 0, 1.5f);
	ASSERT_TRUE(drawn->GetSpotPos(2, pos));
	EXPECT_EQ(pos, (MOR::Point{0, 0, 1500}));

	// Without entity (or owner) nothing is answered or written.
	object->m_entity = 0;
	// Arbitrary values that must still be there after the failed query.
	pos = {7, 7, 7};
	EXPECT_FALSE(drawn->GetSpotPos(1, pos));
	EXPECT_FALSE(drawn->GetSpotScale(1, scale));
	EXPECT_EQ(pos, (MOR::Point{7, 7, 7}));
}

TEST_F(RenderObjTest, ABoneAttachResolvesToTheBoneOrTheStaticSpot)
{
	GameObject* parent = Make({0, 0, 0});
	GameObject* child = Make({0, 0, 0});
	Attach(parent, {child});
	child->GetComponentAttach()->m_spot = 2;
	// Without this flag the child would not count as attached to a bone, and spot 2 is the one on
	// "hand".
	child->m_gameFlags |= gofIsBoneAttach;
	ProbeRenderObj* up = Draw(parent);
	ProbeRenderObj* down = Draw(child);
	up->Update(0, 0);

	// No skeleton: the static alternative 5, placed on it.
	down->Update(0, 0);
	// A static spot is stored as its negated index, so -5 means spot 5, whereas -32768 means no
	// bone at all.
	EXPECT_EQ(down->m_attachBone, -5);
	ExpectNearRenderObj(down->m_transform.m_translation, {0, 2, 0}, "static spot");

	// With the skeleton: the bone, placed through its matrix.
	GiveSkeleton();
	up->bones = true;
	up->hand = Translation(0, 0, 1.5f);
	// The attach was already resolved to the static spot, so it has to be marked for another
	// lookup now that there is a skeleton.
	child->m_gameFlags |= kRenderObjReattach;
	down->Update(0, 0);
	EXPECT_EQ(down->m_attachBone, 1);
	ExpectNearRenderObj(down->m_transform.m_translation, {0, 0, 1.5f}, "bone");
	// The game side finds the child where the parent's bone is drawn.
	EXPECT_EQ(child->GetVisualPos(0), (MOR::Point{0, 0, 1500}));
	up->hand = Translation(0, 0.25f, 1.5f);
	// No update runs in between: the position is worked out from the parent's bone at the moment
	// of asking.
	EXPECT_EQ(child->GetVisualPos(0), (MOR::Point{0, 250, 1500}));

	// A bone the skeleton lacks is reported once.
	test::LogCapture log;
	MOR::LogEntity.m_enabled = 1;
	// Spot 3 has neither a bone the probe knows nor a static alternative, so there is nothing left
	// to attach to.
	child->GetComponentAttach()->m_spot = 3;
	for (int i = 0; i < 2; ++i) {
		// Forces the failing lookup a second time, which is when a repeated report would show up.
		child->m_gameFlags |= kRenderObjReattach;
		down->Update(0, 0);
	}
	EXPECT_EQ(down->m_attachBone, -32768);
	const std::string text = log.TakeLines();
	const std::string line =
		"Spot 'Lost' for 'RenderObjTestEntity'(state: 'stand') can't find bone 'nobone' in the mesh "
		"'renderObjTest/body.mesh'!";
	EXPECT_NE(text.find(line), std::string::npos) << text;
	// The first and the last occurrence are the same one, so the line was logged exactly once.
	EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

TEST_F(RenderObjTest, ALockedOrientationKeepsItsOwnRotationWithTheParentsScale)
{
	GameObject* parent = Make({0, 0, 0});
	GameObject* child = Make({0, 0, 0});
	Attach(parent, {child});
	child->GetComponentAttach()->m_spot = -1;
	// Angles are in minutes of arc: 90 * 60 = 5400. The scale below is in percent, so 200 is drawn
	// as 2.
	parent->m_angle = 5400; // a quarter turn about z
	parent->SetScaleField(200);
	child->m_gameFlags |= gofLockedOrientation;
	ProbeRenderObj* up = Draw(parent);
	ProbeRenderObj* down = Draw(child);
	up->Update(0, 0);
	down->Update(0, 0);
	EXPECT_NEAR(down->m_transform.m_scale, 2.0f, 1e-5f);
	ExpectNearRenderObj(RenderObjRow(down->m_transform, 0), {1, 0, 0}, "own rotation");

	child->m_gameFlags &= ~gofLockedOrientation;
	// The placement must be redone for the changed flag to have an effect.
	child->m_gameFlags |= gofDirtyTransform;
	down->Update(0, 0);
	ExpectNearRenderObj(RenderObjRow(down->m_transform, 0), {0, 1, 0}, "parent's rotation");
}

// --- Special orientations -------------------------------------------------------------------------

class SpecialOrientationTest : public RenderObjTest {
protected:
	// A placed object on the ground with the mode word.
	ProbeRenderObj* Oriented(uint32_t modeWord, const MOR::Point& pos = {10000, 10000, 0})
	{
		// Kept in the member because the caller gets just the render object, while several tests
		// go on to change the game object.
		object = Make(pos, test::kAttach | kRenderObjExtra);
		object->m_gameFlags |= gofOnTerrain;
		// The low byte is the mode; the bits above it can carry a signed parameter for that mode.
		object->GetComponentExtraTransform()->m_specialOrientation = modeWord;
		ProbeRenderObj* drawn = Draw(object);
		drawn->Update(0, 0);
		return drawn;
	}
	void PlaceCamera(const Pointf& at, const Pointf& forward)
	{
		world.camera.m_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, 1};
		// The third row is the view direction. The other two stay at x and y whatever the
		// direction, so tests should depend on position and view direction alone.
		world.camera.m_transform.m_rotation[2][0] = forward.x;
		world.camera.m_transform.m_rotation[2][1] = forward.y;
		world.camera.m_transform.m_rotation[2][2] = forward.z;
		world.camera.m_transform.m_translation = at;
		world.camera.m_transform.m_scale = 1;
	}
	GameObject* object = nullptr;
};

TEST_F(SpecialOrientationTest, OffsetsAndTerrainFootprints)
{
	// Mode 7 with -500 in the upper 24 bits: the object is drawn 500 mm lower, at z -0.5 m.
	ExpectNearRenderObj(Oriented(7 | uint32_t(-500) << 8)->m_transform.m_translation, {10, 10, -0.5f}, "soZOffset");

	// Without a radius the normal is taken once, at the object itself. With 600 it is taken at the
	// corners 600 mm away in x and y, and the invalid z leaves the height to the terrain.
	struct Case {
		int32_t radius;
		std::vector<MOR::Point> samples;
	} cases[] = {
		{0, {{10000, 10000, 0}}},
		{600, {{9400, 9400, MOR::nInvalidZ}, {9400, 10600, MOR::nInvalidZ}, {10600, 9400, MOR::nInvalidZ},
				  {10600, 10600, MOR::nInvalidZ}}},
	};
	for (const Case& c : cases) {
		world.samples.clear();
		world.normal = {0, 0, 1};
		object = Make({10000, 10000, 0}, test::kAttach | kRenderObjExtra);
		object->m_gameFlags |= gofOnTerrain;
		object->m_radius = c.radius;
		object->GetComponentExtraTransform()->m_specialOrientation = 2; // soTerrainLarge
		Draw(object)->Update(0, 0);
		EXPECT_EQ(world.samples, c.samples) << c.radius;
	}
	// A huge radius is sampled on at most 65 x 65 points.
	world.samples.clear();
	// Far larger than the map, so a grid that grew with the radius would take an enormous number
	// of samples.
	object->m_radius = 10000000;
	object->m_gameFlags |= gofDirtyTransform;
	Draw(object)->Update(0, 0);
	EXPECT_EQ(world.samples.size(), 65u * 65u);

	// On a slope the object tilts with it and keeps its heading.
	world.normal = MOR::Normalize3f({1, 0, 1});
	// The slope rises along x only, so y lies in it already and can stay the object's side axis
	// unchanged.
	ProbeRenderObj* tilted = Oriented(1);
	ExpectNearRenderObj(RenderObjRow(tilted->m_transform, 2), world.normal, "up");
	ExpectNearRenderObj(RenderObjRow(tilted->m_transform, 1), {0, 1, 0}, "heading");
}

TEST_F(SpecialOrientationTest, CameraAndVelocityModes)
{
	// The camera straight above: the view direction decides.
	PlaceCamera({10, 10, 30}, {0, 1, 0});
	ProbeRenderObj* billboard = Oriented(5);
	ExpectNearRenderObj(RenderObjRow(billboard->m_transform, 2), {0, 0, 1}, "upright");
	// With z up and x facing (0, -1, 0), a right-handed frame leaves (1, 0, 0) for y.
	ExpectNearRenderObj(RenderObjRow(billboard->m_transform, 1), {1, 0, 0}, "side");
	ExpectNearRenderObj(RenderObjRow(billboard->m_transform, 0), {0, -1, 0}, "facing back along the view");

	// Standing still keeps the placement; a move without z points level.
	ProbeRenderObj* still = Oriented(6);
	ExpectNearRenderObj(RenderObjRow(still->m_transform, 0), {1, 0, 0}, "standing still");
	// On the map (whose teardown frees it), where it can move.
	object = AllocateObjectRecord(test::kAttach | kRenderObjExtra | 1u << ComponentBit::Interpolation);
	object->m_enumFlags = efAlive | efRoot;
	// The components must be set up before the object goes on the map and before the mode word is
	// written to one of them.
	InitComponents(object);
	object->SetStoredPos({10000, 10000, test::Z});
	ASSERT_TRUE(MapInsertObject(object));
	// The move runs from y 10000 to 12000 at the same height, so its direction is plain +y.
	object->SetPos({10000, 12000, test::Z}, 0, 1000);
	object->GetComponentExtraTransform()->m_specialOrientation = 6;
	ProbeRenderObj* mover = Draw(object);
	mover->Update(0, 0);
	ExpectNearRenderObj(RenderObjRow(mover->m_transform, 0), {0, 1, 0}, "along the move");
	ExpectNearRenderObj(RenderObjRow(mover->m_transform, 2), {0, 0, 1}, "level");

	// Fixed to the camera: marked dirty while they differ, left alone after.
	PlaceCamera({1, 2, 3}, {0, 0, 1});
	ProbeRenderObj* fixed = Oriented(10);
	object->m_gameFlags &= ~gofOnTerrain;
	ExpectNearRenderObj(fixed->m_transform.m_translation, {1, 2, 3}, "camera position");
	// The object is stored at (10, 10, 0) m but drawn at the camera, so the mark stays on to have
	// the next update place it again.
	EXPECT_TRUE(Flags(object) & gofDirtyTransform);
	// The camera's (1, 2, 3) m in millimetres: now both agree and the mark can go.
	object->SetStoredPos({1000, 2000, 3000});
	fixed->Update(0, 0);
	EXPECT_FALSE(Flags(object) & gofDirtyTransform);
}

TEST_F(SpecialOrientationTest, TheGamepadCursorFollowsTheFirstHitThatCounts)
{
	const uint16_t ignored = MakeClass("CursorPosIgnoreObject");
	const uint16_t terrain = MakeClass("TerrainCollision");
	const uint16_t crate = MakeClass("RenderCrate");
	auto hitObject = [&](uint16_t cls, uint32_t enumFlags) {
		GameObject* o = Make({0, 0, 0});
		o->m_classIndex = cls;
		o->m_enumFlags |= enumFlags;
		return o;
	};
	const uint32_t solid = efVisible | efCollision;
	// Has collision but is not visible, and so must be passed over, like the object of the ignored
	// class.
	GameObject* invisible = hitObject(crate, efCollision);
	GameObject* skipped = hitObject(ignored, solid);
	GameObject* box = hitObject(crate, solid);
	GameObject* ground = hitObject(terrain, solid);
	PlaceCamera({0, 0, 10}, {0, 0, -1});
	world.cursor = {4000, 0, 750};

	// The segment runs from the camera at (0, 0, 10) to (4, 0, 1), a quarter metre above the
	// cursor. The box at fraction 0.5 gives (2, 0, 5.5). Terrain hit first ends the search at the
	// cursor even with a box behind it, and so do a missing collision world and an empty hit list.
	struct Case {
		std::vector<BT::IRenderWorld::SegmentHit> hits;
		bool collisionWorld;
		Pointf at;
	} cases[] = {
		{{{invisible, 0.1f}, {skipped, 0.2f}, {box, 0.5f}}, true, {2, 0, 5.5f}},
		{{{ground, 0.3f}, {box, 0.5f}}, true, {4, 0, 1}},
		{{{box, 0.5f}}, false, {4, 0, 1}},
		{{}, true, {4, 0, 1}},
	};
	for (const Case& c : cases) {
		world.hits = c.hits;
		world.hasCollisionWorld = c.collisionWorld;
		ExpectNearRenderObj(Oriented(11)->m_transform.m_translation, c.at, "cursor");
	}
	// These look at the query of the last case; camera and cursor are the same in each, so one
	// look is enough.
	EXPECT_EQ(world.query.flags, 14u);
	EXPECT_EQ(world.query.mask, 0x30Eu);
	ExpectNearRenderObj(world.query.from, {0, 0, 10}, "from the camera");
	ExpectNearRenderObj(world.query.to, {4, 0, 1}, "to the raised cursor");
}

} // namespace
