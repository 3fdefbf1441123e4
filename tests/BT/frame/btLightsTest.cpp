/*
 * Checks the light render objects and the atlas of shadow tiles that local lights share. LightTest
 * builds lights from the custom-data words of game objects and reads back what Update derives.
 * LightShadowTest skips the game objects and hands records to AssignLightShadowTiles, which sorts
 * them by score, gives out tiles and marks the lights. LightShadowPassTest goes on through
 * building the scenes and recording the passes, in that order. The atlas state and the config
 * variables are global, so the fixtures put the default values back in TearDown.
 */
#include "BT/frame/btLights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <variant>
#include <vector>

#include "BT/frame/btLightShadows.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneVars.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geObject.h"
#include "lua.hpp"
#include "tests/BT/frame/frameDeviceTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"

namespace {

using VEX::GameObject;

// A full colour channel comes out of Update as pi, so the expected colours below are multiples of
// it.
constexpr float kLightsPi = std::numbers::pi_v<float>;

struct LightReleaser {
	// Lights are given back through Release instead of delete.
	void operator()(BT::LightRenderObj* light) const { light->Release(); }
};
using LightPtr = std::unique_ptr<BT::LightRenderObj, LightReleaser>;

// Light objects (custom-data records) on a map with a current engine.
class LightTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		VEX::SetObjectRenderLinks(&BT::RenderObjLinks());
		BT::g_RenderEngine.store(&m_engine);
	}
	void TearDown() override
	{
		// The lights go first, while the engine and the map's objects that they were made on still
		// exist.
		m_lights.clear();
		BT::LightsRadiusModifier.m_value = 100;
		BT::g_RenderEngine.store(nullptr);
		ObjectMapTest::TearDown();
		VEX::SetObjectRenderLinks(nullptr);
	}

	// A light of the words (index, value) at (1, 2, 3) m, updated once as new.
	BT::LightRenderObj* Light(std::initializer_list<std::pair<int, uint32_t>> words, int32_t time = 0)
	{
		GameObject* object = Unfiled(1u << VEX::ComponentBit::CustomData);
		// Stored positions are in millimetres: 1000 becomes the 1 m that the tests expect.
		object->SetStoredPos({1000, 2000, 3000});
		for (const auto& [index, value] : words)
			object->GetComponentCustomData()->m_dwCustom[index] = value;
		m_lights.emplace_back(new BT::LightRenderObj(object));
		BT::LightRenderObj* light = m_lights.back().get();
		object->m_renderObject = VEX::ObjectArena::ToOffset(light);
		light->Update(time, BT::kUpdateSkipInvalidation);
		return light;
	}
	static void ExpectColor(const MOR::Pointf& color, float r, float g, float b, const char* what)
	{
		EXPECT_NEAR(color.x, r, 1e-4f) << what;
		EXPECT_NEAR(color.y, g, 1e-4f) << what;
		EXPECT_NEAR(color.z, b, 1e-4f) << what;
	}

	BT::RenderEngine m_engine;
	std::vector<LightPtr> m_lights;
};

TEST_F(LightTest, RangeAndSizeFollowTheModifierWithTheirFloors)
{
	// The modifier is a percentage: 4000 mm at 50 gives a range of 2 m, and a radius of 0 is
	// lifted to 0.01 m. A size of 8 mm counts as none, while 10 mm is kept as 0.01 m.
	struct Case {
		int64_t modifier;
		uint32_t radius, size;
		float range, lightSize;
	} cases[] = {
		{50, 4000, 0, 2.0f, 0.0f},
		{50, 0, 0, 0.01f, 0.0f},
		{100, 1000, 8, 1.0f, 0.0f},
		{100, 1000, 10, 1.0f, 0.01f},
	};
	for (const Case& c : cases) {
		BT::LightsRadiusModifier.m_value = c.modifier;
		BT::LightRenderObj* light = Light({{BT::lwRadius, c.radius}, {BT::lwSize, c.size}});
		EXPECT_FLOAT_EQ(light->m_range, c.range) << c.modifier << " " << c.radius;
		EXPECT_FLOAT_EQ(light->m_lightSize, c.lightSize) << c.modifier << " " << c.size;
		// The plain radius ignores the modifier: the first case keeps 4 m here although its range
		// is 2 m.
		EXPECT_FLOAT_EQ(light->m_radius, float(c.radius) * 0.001f);
		EXPECT_NEAR(light->m_position.x, 1.0f, 1e-5f);
		EXPECT_NEAR(light->m_position.z, 3.0f, 1e-5f);
	}
}

TEST_F(LightTest, ASpotConeIsNeverNarrowerOutsideThanInside)
{
	BT::LightRenderObj* spot =
		Light({{BT::lwFlags, BT::eLightTypeSpot}, {BT::lwInnerAngle, 60}, {BT::lwOuterAngle, 30}, {BT::lwRadius, 5000}});
	const float inner = 60 * 0.017453292f;
	// The outer angle of 30 degrees is below the inner 60, so it is raised to the inner one plus
	// 0.1 degree (0.0017453292 rad). With equal angles the two cosines below would cancel and the
	// cone scale would divide by zero.
	EXPECT_FLOAT_EQ(spot->m_innerAngle, inner);
	EXPECT_FLOAT_EQ(spot->m_outerAngle, inner + 0.0017453292f);
	EXPECT_FLOAT_EQ(spot->m_coneScale, 1.0f / (std::cos(inner / 2) - std::cos(spot->m_outerAngle / 2)));
	// Pointing down the object's -z axis.
	EXPECT_NEAR(spot->m_direction.z, -1.0f, 1e-5f);
	EXPECT_FLOAT_EQ(spot->m_localRadius, 5.0f);
}

TEST_F(LightTest, AnimatedColoursRampBetweenTheirTimesAndFlickerRepeats)
{
	BT::LightRenderObj* ramp = Light(
		{{BT::lwColor, 0xFFFF0000}, {BT::lwColor2, 0xFF0000FF}, {BT::lwAnimStart, 1000}, {BT::lwAnimEnd, 2000}}, 1000);
	// The words are ARGB, so the light goes from pure red to pure blue. At 1500, half way between
	// 1000 and 2000, each colour counts half; past the end the second one stays.
	ExpectColor(ramp->m_lightColor, kLightsPi, 0, 0, "at the start");
	ramp->Update(1500, 0);
	ExpectColor(ramp->m_lightColor, kLightsPi / 2, 0, kLightsPi / 2, "half way");
	ramp->Update(2500, 0);
	ExpectColor(ramp->m_lightColor, 0, 0, kLightsPi, "after the end");

	const float first[] = {0.6144687f, 0.7503019f, 0.9170194f, 0.6378681f, 0.8208966f, 0.14125596f};
	for (size_t i = 0; i < std::size(first); ++i)
		EXPECT_FLOAT_EQ(BT::LightFlickerTable()[i], first[i]);
	for (float value : BT::LightFlickerTable()) {
		EXPECT_GE(value, 0.0f);
		EXPECT_LE(value, 1.0f);
	}
	BT::LightRenderObj* flicker = Light({{BT::lwColor, 0}, {BT::lwColor2, 0xFFFFFFFF}, {BT::lwAnimStart, 1000},
										 {BT::lwAnimEnd, 1500}, {BT::lwFlags, BT::elfFlicker}},
										1000);
	// The light flickers from black to white, so any channel shows the table value itself, times
	// pi. At the start time that is the table's first entry.
	EXPECT_NEAR(flicker->m_lightColor.x, first[0] * kLightsPi, 1e-4f);
	// The period is the end minus the start, 500. Times 1037, 1537 and 6037 all lie 37 into a
	// period and must give the same value.
	for (int32_t time : {1037, 1222, 1499}) {
		flicker->Update(time, 0);
		const float value = flicker->m_lightColor.x;
		flicker->Update(time + 500, 0);
		EXPECT_FLOAT_EQ(flicker->m_lightColor.x, value) << time;
		flicker->Update(time + 5000, 0);
		EXPECT_FLOAT_EQ(flicker->m_lightColor.x, value) << time;
	}
}

TEST_F(LightTest, OnlyTheMainSceneListsLightsAndAFullListDropsTheRest)
{
	// The light stands at (1, 2, 3) and the camera below at (1, 2, 0), which puts the light 3 m
	// straight ahead.
	BT::LightRenderObj* light = Light({{BT::lwColor, 0xFFFFFFFF}, {BT::lwRadius, 2000}});
	BT::TMainView view;
	BT::InitMainView(view);
	BT::TSceneDescr shadow;
	shadow.flags = BT::kSceneLightShadow;
	view.scene->flags = BT::kSceneMain;
	EXPECT_TRUE(light->SkipInView(shadow));
	EXPECT_FALSE(light->SkipInView(*view.scene));

	BT::TCamera& camera = view.scene->camera;
	for (int i = 0; i < 3; ++i)
		camera.m_transform.m_rotation[i][i] = 1;
	camera.m_transform.m_translation = {1, 2, 0};
	// The view matrices are derived from the transform, so they have to be computed again after it
	// is set by hand.
	camera.UpdateMatrices();
	// One light is enough to fill the list, since a light already in it is not refused. The next
	// append returns false and leaves the list as it is.
	for (int32_t i = 0; i < BT::kMaxViewLights; ++i)
		ASSERT_TRUE(light->AppendToLightList(view, *view.scene)) << i;
	EXPECT_FALSE(light->AppendToLightList(view, *view.scene));
	const BT::LightRecord& record = view.lights[0];
	EXPECT_EQ(record.light, light);
	EXPECT_FLOAT_EQ(record.radius, 2.0f);
	EXPECT_NEAR(record.center[0], 0.0f, 1e-5f);
	EXPECT_NEAR(record.center[2], 3.0f, 1e-5f) << "the view looks along z";
	EXPECT_EQ(record.volumeIndex, 0xFFFF);
}

TEST_F(LightTest, ScriptsSeeTheLightConstants)
{
	// Runs the registration callback of the lights' module alone, on the test's own Lua state.
	for (int i = 0; i < VEX::g_LuaModules.m_count; ++i)
		if (!strcmp(VEX::g_LuaModules.m_names[i], "btLights"))
			VEX::g_LuaModules.m_callbacks[i](L);
	for (const auto& [name, value] : {std::pair{"eLightTypeSpot", 1}, {"elfCastShadows", 2048}, {"eLightDirZ", 32},
									  {"elAnimPeriodMask", 65280}, {"elfInteriorAndExteriorWhenHasShadowmap", 8192}}) {
		lua_getglobal(L, "const");
		lua_getfield(L, -1, name);
		EXPECT_EQ(lua_tointeger(L, -1), value) << name;
		// Takes off both the value and the table under it, so the stack does not grow from one
		// constant to the next.
		lua_pop(L, 2);
	}
}

// --- Local-light shadow tiles -------------------------------------------------------------

class LightShadowTest : public LightTest {
protected:
	void SetUp() override
	{
		LightTest::SetUp();
		ApplyAtlas();
	}
	void TearDown() override
	{
		BT::LightShadowsSize.m_value = 4096;
		BT::LightShadowsStaticMaps.m_value = 1;
		BT::LightShadowSkipFaces.m_value = 1;
		// After the resets, since the layout is built from the variables' current values.
		ApplyAtlas();
		LightTest::TearDown();
	}
	static void ApplyAtlas()
	{
		// Clearing the flag makes the update lay the atlas out again though no setting changed,
		// which also drops the tiles held so far. After a changed size or layer setting the update
		// alone is enough.
		BT::LightShadowData().configured = false;
		BT::UpdateLightShadowAtlas();
	}
	// A shadow-casting light of the type and flags, its score radius /
	// distance.
	BT::LightRecord Entry(uint32_t flags, float distance, float radius = 10, float range = 10, uint8_t faces = 0)
	{
		// The light has no game object, so nothing is derived: the fields that the tile assignment
		// reads are set by hand.
		m_lights.emplace_back(new BT::LightRenderObj(nullptr));
		BT::LightRenderObj* light = m_lights.back().get();
		light->m_lightFlags = flags | BT::elfCastShadows;
		light->m_cameraDistance = distance;
		light->m_boundsRadius = radius;
		light->m_range = range;
		light->m_faceMask = faces;
		BT::LightRecord record{};
		record.light = light;
		// The record carries its own copy of the flags, taken after elfCastShadows was added to
		// those of the light.
		record.flags = light->m_lightFlags;
		return record;
	}
	// A negative entry means a face without a tile, so the count is of the faces that got one.
	static int32_t Tiles(const BT::LightRecord& record)
	{
		int32_t n = 0;
		for (int32_t tile : record.tiles)
			n += tile >= 0;
		return n;
	}
	static int32_t Owned(int32_t level)
	{
		int32_t n = 0;
		for (const BT::LightShadowTile& tile : BT::LightShadowData().levels[level].tiles)
			n += tile.light != nullptr;
		return n;
	}
};

TEST_F(LightShadowTest, TheDefaultAtlasHasEightLargeTilesLeftAndOneHundredTwentyEightSmallRight)
{
	const BT::LightShadowState& state = BT::LightShadowData();
	const BT::LightShadowLevel& high = state.levels[0];
	const BT::LightShadowLevel& low = state.levels[1];
	ASSERT_EQ(high.tiles.size(), 8u);
	ASSERT_EQ(low.tiles.size(), 128u);
	EXPECT_EQ(high.tileSize, 1024);
	EXPECT_EQ(low.tileSize, 256);
	// Ids count along rows of four 1024-texel tiles: the two left columns are 0 and 1 in the first
	// row, 4 and 5 in the second. The small level has sixteen to a row, and its eight right
	// columns over sixteen rows make 128.
	const int32_t ids[] = {0, 1, 4, 5, 8, 9, 12, 13};
	for (size_t i = 0; i < 8; ++i) {
		EXPECT_EQ(high.tiles[i].id, ids[i]);
		int32_t rect[3];
		high.TileRect(high.tiles[i].id, rect);
		EXPECT_LT(rect[0] + rect[2], 2049) << "left half";
		EXPECT_EQ(rect[1], int32_t(i / 2) * 1024);
	}
	for (const BT::LightShadowTile& tile : low.tiles) {
		int32_t rect[3];
		low.TileRect(tile.id, rect);
		EXPECT_GE(rect[0], 2048) << "right half";
		EXPECT_LE(rect[1] + rect[2], 4096);
	}
	static_assert(BT::kLightShadowConstantBytes == 20480 + 4096 + 32);
	const uint8_t* tail = state.constants + 20480 + 4096;
	int32_t ints[4];
	float floats[3];
	int32_t active;
	// The constants are raw bytes, so the tail is copied out: four ints, three floats and one int,
	// 32 bytes in all.
	std::memcpy(ints, tail, 16);
	std::memcpy(floats, tail + 16, 12);
	std::memcpy(&active, tail + 28, 4);
	EXPECT_EQ(std::vector<int32_t>(ints, ints + 4), (std::vector<int32_t>{16, 4, 16, 2}));
	// The first two floats are the reciprocals of the first two ints, 1/16 and 1/4; the third is
	// six texels of the 4096 wide atlas.
	EXPECT_FLOAT_EQ(floats[0], 0.0625f);
	EXPECT_FLOAT_EQ(floats[1], 0.25f);
	EXPECT_FLOAT_EQ(floats[2], 6.0f / 4096);
	EXPECT_EQ(active, 1);
}

TEST_F(LightShadowTest, SkippedFacesTakeNoTilesAndAPointLightTakesAllOfALevelOrNone)
{
	// The mask 0x30 has bits 4 and 5 set, so those two of the six faces are skipped and four tiles
	// are taken.
	std::vector<BT::LightRecord> list = {Entry(BT::eLightTypePoint, 10, 20, 10, 0x30)};
	BT::AssignLightShadowTiles(list.data(), int32_t(list.size()));
	EXPECT_EQ(Tiles(list[0]), 4);
	EXPECT_EQ(list[0].tiles[4], -1);
	EXPECT_EQ(list[0].tiles[5], -1);
	EXPECT_EQ(list[0].level, 1) << "not detailed: low quality";
	EXPECT_TRUE(list[0].light->m_lightFlags & BT::lofHasShadowMap);
	EXPECT_TRUE(list[0].flags & BT::kLightRecordScheduled);

	// Three detailed spots outscore a detailed point light: five high tiles
	// are left for its six faces, so it goes to the low level whole.
	ApplyAtlas();
	BT::LightShadowSkipFaces.m_value = 0;
	const uint32_t detailed = BT::elfDetailedShadows;
	list = {Entry(BT::eLightTypePoint | detailed, 10, 10), Entry(BT::eLightTypeSpot | detailed, 10, 30),
			Entry(BT::eLightTypeSpot | detailed, 10, 40), Entry(BT::eLightTypeSpot | detailed, 10, 50)};
	BT::AssignLightShadowTiles(list.data(), int32_t(list.size()));
	// The call reorders the list. The scores are radius over distance, 1, 3, 4 and 5 as entered,
	// so the point light entered first is now last.
	EXPECT_EQ(list[0].shadowPriority, 5) << "sorted by score";
	EXPECT_EQ(list[3].shadowPriority, 1);
	EXPECT_EQ(list[3].level, 1);
	EXPECT_EQ(Tiles(list[3]), 6);
	EXPECT_FALSE(list[3].light->m_lightFlags & BT::lofHighQualityShadow);
	EXPECT_TRUE(list[0].light->m_lightFlags & BT::lofHighQualityShadow);
	EXPECT_EQ(Owned(0), 3);
	EXPECT_EQ(Owned(1), 6);

	// A light going away lets its tiles go.
	const BT::LightRenderObj* gone = list[3].light;
	// Dropping the pointer releases the light, which must clear its tiles. The record in the list
	// still holds the old address, so it is not used after this.
	std::erase_if(m_lights, [&](const LightPtr& light) { return light.get() == gone; });
	EXPECT_EQ(Owned(1), 0);
}

TEST_F(LightShadowTest, AFarLightGetsNoShadowAndAKeptTileKeepsItsLight)
{
	// With range 10: max(4 x 10, 50) + 0.99 x 10 = 59.9 m.
	std::vector<BT::LightRecord> list = {Entry(BT::eLightTypeSpot, 60), Entry(BT::eLightTypeSpot, 59)};
	BT::AssignLightShadowTiles(list.data(), int32_t(list.size()));
	// Sorting may have moved the records, so the far one is found by its distance of 60, just past
	// the limit; 59 lies inside it.
	const BT::LightRecord& far = list[0].light->m_cameraDistance == 60 ? list[0] : list[1];
	const BT::LightRecord& near = &far == &list[0] ? list[1] : list[0];
	EXPECT_EQ(Tiles(far), 0);
	EXPECT_FALSE(far.light->m_lightFlags & BT::lofHasShadowMap);
	ASSERT_EQ(Tiles(near), 1);
	// A copy, because the assignments below overwrite the tile itself. The entries of a record
	// index the level's tile list; they are not tile ids.
	const BT::LightShadowTile kept = BT::LightShadowData().levels[1].tiles[size_t(near.tiles[0])];
	EXPECT_EQ(kept.light, near.light);
	EXPECT_EQ(kept.changed, 1);

	// Next frame: the same tile, unchanged.
	BT::PrepareLightShadowTiles(); // the lights have no game objects: their tiles go
	EXPECT_EQ(Owned(1), 0);
	BT::AssignLightShadowTiles(list.data(), int32_t(list.size()));
	// The first call after the drop takes the tile anew. Only the second finds the light already
	// on it and reports no change.
	BT::AssignLightShadowTiles(list.data(), int32_t(list.size()));
	const BT::LightShadowTile& again = BT::LightShadowData().levels[1].tiles[size_t(near.tiles[0])];
	EXPECT_EQ(again.id, kept.id);
	EXPECT_EQ(again.changed, 0);

	// Map unload and a new atlas size both drop every assignment.
	BT::ClearLightShadowTiles();
	EXPECT_EQ(Owned(1), 0);
	BT::AssignLightShadowTiles(list.data(), int32_t(list.size()));
	EXPECT_EQ(Owned(1), 1);
	BT::LightShadowsSize.m_value = 2048;
	BT::UpdateLightShadowAtlas();
	EXPECT_EQ(Owned(1), 0);
	// Still sixteen tiles to a row: 2048 / 16 = 128.
	EXPECT_EQ(BT::LightShadowData().levels[1].tileSize, 128);
}

TEST_F(LightShadowTest, WithoutStaticMapsTheAtlasHasOneLayer)
{
	BT::LightShadowsStaticMaps.m_value = 0;
	BT::UpdateLightShadowAtlas();
	EXPECT_EQ(BT::LightShadowData().layers, 1);
	EXPECT_FALSE(BT::LightShadowData().StaticMapsActive());
}

// On the null device: a spot light's tile over two frames of a scene that
// does not change.
class LightShadowPassTest : public test::FrameDeviceTest {
protected:
	void SetUp() override
	{
		FrameDeviceTest::SetUp();
		// The object pool belongs to the process and may already have been made by an earlier
		// test. CreateObjectPool returns null on success.
		if (!MOR::ObjectPoolBase()) {
			ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		}
		BT::LightShadowsSize.m_value = 512;
		BT::LightShadowData().configured = false;
		BT::UpdateLightShadowAtlas();
		m_engine->m_frameStamp = 1;
	}
	void TearDown() override
	{
		// The light is released while the atlas is still there, so it can give up its tile.
		m_light.reset();
		BT::LightShadowsSize.m_value = 4096;
		BT::LightShadowsStaticMaps.m_value = 1;
		BT::ReleaseLightShadowResources();
		FrameDeviceTest::TearDown();
	}
	// Schedules, builds and records a frame; the clear passes it added.
	int32_t Frame()
	{
		m_queue.m_items.clear();
		BT::AssignLightShadowTiles(&m_record, 1);
		BT::BuildLightShadowScenes();
		BT::RecordLightShadowPasses(m_queue);
		int32_t clears = 0;
		// The queue holds items of several kinds; get_if passes over everything that is not a
		// render pass.
		for (const BT::QueueItem& item : m_queue.m_items)
			if (const auto* pass = std::get_if<MOR::RCPtr<BT::TRenderPass>>(&item))
				clears += (*pass)->GetKind() == BT::PassKindClear;
		// The stamp is 16 bits wide and wraps, hence the cast. It has to move on for the next call
		// to count as a new frame.
		m_engine->m_frameStamp = uint16_t(m_engine->m_frameStamp + 1);
		return clears;
	}
	void MakeSpot()
	{
		m_light.reset(new BT::LightRenderObj(nullptr));
		m_light->m_lightFlags = BT::eLightTypeSpot | BT::elfCastShadows;
		m_light->m_outerAngle = 1.0f;
		m_light->m_range = m_light->m_radius = 10;
		m_light->m_transform.m_translation = m_light->m_position = {5, 5, 5};
		m_light->m_cameraDistance = 10;
		m_light->m_boundsRadius = 10;
		m_record = {};
		m_record.light = m_light.get();
		m_record.flags = m_light->m_lightFlags;
	}

	LightPtr m_light;
	BT::LightRecord m_record{};
};

TEST_F(LightShadowPassTest, AStillSceneDrawsItsStaticPartOnceThenOnlyTheDynamicOne)
{
	MakeSpot();
	ASSERT_NE(BT::LightShadowData().atlas, nullptr);
	EXPECT_EQ(Frame(), 2) << "layer 0, and the tile of layer 1";
	EXPECT_EQ(BT::LightShadowData().sceneCount, 1);
	EXPECT_EQ(Frame(), 1) << "layer 0 only";

	// A moved light draws its static part again.
	m_light->m_position = {6, 5, 5};
	// Moving m_position alone is enough for the static part to count as out of date.
	EXPECT_EQ(Frame(), 2);

	// Without static maps, the static part is never drawn.
	BT::LightShadowsStaticMaps.m_value = 0;
	BT::UpdateLightShadowAtlas();
	// The atlas was laid out again with a single layer, so the count drops to one and a move no
	// longer adds a pass.
	EXPECT_EQ(Frame(), 1);
	m_light->m_position = {7, 5, 5};
	EXPECT_EQ(Frame(), 1);
}

} // namespace
