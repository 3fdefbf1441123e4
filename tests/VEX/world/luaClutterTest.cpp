// Clutter: the camera rect and its hysteresis, the rules scripts set, the
// patches kept in step with terrain edits, the save filter, and the
// instances the generator emits.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObjectInstancing.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geViews.h"
#include "VEX/world/luaClutter.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/objects/geMapTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

namespace {

using MOR::Point;
using VEX::Clutter;
using VEX::ClutterRect;
constexpr int32_t P = Clutter::kPatchSize;

TEST(ClutterRects, CameraRectCoversItsPatchAndTheNeighboursAndDifferencesComeInOrder)
{
	EXPECT_EQ(VEX::CameraPatchRect(100.0f, 100.0f), (ClutterRect{P, P, 4 * P - 1, 4 * P - 1}));
	EXPECT_EQ(VEX::CameraPatchRect(0.0f, 0.0f), (ClutterRect{-P, -P, P - 1, P - 1})); // on a patch border
	EXPECT_TRUE(VEX::CameraPatchRect(NAN, 1.0f).IsEmpty());
	EXPECT_EQ(VEX::CameraPatchRect(1e9f, -1e9f).maxX, INT32_MAX); // far outside: clamped, no overflow

	const ClutterRect a{0, 0, 99, 99};
	struct Case {
		const char* name;
		ClutterRect b;
		std::vector<ClutterRect> pieces;
	} cases[] = {
		{"empty", {}, {a}},
		{"inside", {10, 20, 89, 79}, {{0, 0, 9, 99}, {90, 0, 99, 99}, {10, 0, 89, 19}, {10, 80, 89, 99}}},
		{"shifted right", {50, 0, 149, 99}, {{0, 0, 49, 99}}},
		{"covers", {-10, -10, 200, 200}, {}},
		{"everything", ClutterRect::Everything(), {}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::SubtractRect(a, c.b), c.pieces) << c.name;
}

// The dense, tinted definition the world's cases grow (the pinned-hash
// cases among them).
VEX::ClutterObjectDef DenseDef(uint32_t classId, uint8_t terrainType, bool alignToTerrain)
{
	VEX::ClutterObjectDef def;
	def.m_class.m_id = classId;
	def.m_terrainType = terrainType;
	def.m_footprint = 0.18f;
	def.m_density = 1.0f;
	def.m_alignToTerrain = alignToTerrain;
	def.m_scaleMin = 80;
	def.m_scaleMax = 120;
	def.m_color1 = 0xFF204060;
	def.m_color2 = 0x80A0C0E0;
	return def;
}

// A terrain of 7 x 5 patches, flat at 1000 with grass 100 everywhere and
// type 0, over the map object grid, with the class "ClutterGrass" of a small
// entity, the clutter system and a view whose camera the test moves.
class ClutterWorld : public ::testing::Test {
protected:
	static constexpr Point kMapSize{7 * P, 5 * P, 0};

	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		m_band = VEX::MapSlotsBand.m_value;
		VEX::MapSlotsBand.m_value = 0;
		VEX::SetObjectRealm(&m_fakeRealm);
		VEX::SetObjectGeometry(&m_geometry);
		VEX::MapInit(kMapSize);
		VEX::RegisterLuaModules(L);
		ASSERT_EQ(test::RunIn(L, "__cobjectToCObject = {}"), "");

		m_realm.m_terrain = std::make_unique<VEX::Terrain>();
		VEX::Terrain& t = Terrain();
		t.SetSize(kMapSize.x / 600 + 1, kMapSize.y / 600 + 1, 0);
		std::fill(t.m_heights, t.m_heights + size_t(t.m_width) * t.m_height, uint16_t(500));
		t.m_grass->Fill(100);
		VEX::g_GameSession = &m_session;
		VEX::g_Realm = &m_realm;

		const int32_t r = 300;
		VEX::Entity* grass = test::MakeEntity({{2, {{{{-r, 0, 0}, {r, 0, 0}, {0, r, 0}}}}}});
		grass->m_maxExtent = r + 1; // the footprints follow the entity's radius
		VEX::AddEntity(MOR::StrID("ClutterGrass"), grass);
		ASSERT_EQ(test::RunIn(L, "ReloadStaticClass('ClutterGrass', {})"), "");
		m_was = std::exchange(VEX::g_ViewSet, &m_views);
		VEX::CreateClutter();
		m_blur = VEX::ClutterTerrainGrassBlur.m_value;
	}
	void TearDown() override
	{
		VEX::ClutterTerrainGrassBlur.m_value = m_blur;
		VEX::ClutterDetail.m_value = 1.0f;
		VEX::DestroyClutter();
		m_views.DestroyViews();
		VEX::g_ViewSet = m_was;
		m_fakeRealm.MapDone();
		VEX::g_Realm = nullptr;
		VEX::g_GameSession = nullptr;
		m_realm.m_terrain.reset();
		VEX::SetObjectRealm(nullptr);
		VEX::SetObjectGeometry(nullptr);
		VEX::MapSlotsBand.m_value = m_band;
		VEX::ClearEntities();
		// The class lets go of the entity that is gone.
		test::RunIn(L, "ReloadStaticClass('ClutterGrass', {}) __cobjectToCObject = nil clutter = nil");
	}

	VEX::Terrain& Terrain() { return *m_realm.m_terrain; }
	// The count and an FNV-1a hash of every field of every instance of a
	// corner patch and the opposite one, without and with the tint.
	std::pair<size_t, uint64_t> HashInstances(uint32_t cls)
	{
		uint64_t hash = 0xCBF29CE484222325ull;
		size_t count = 0;
		for (const Point& pos : {Point{31 * 600, 31 * 600, 1000}, Point{6 * P + 31 * 600, 4 * P + 31 * 600, 1200}})
			for (bool colorize : {false, true})
				C().GenerateInstances(Terrain(), pos, cls, colorize, [&](const VEX::ClutterInstance& i) {
					const int32_t fields[] = {i.pos.x, i.pos.y, i.pos.z, i.angle, i.axis.x, i.axis.y, i.axis.z,
											  i.scale, int32_t(i.color)};
					for (int32_t f : fields)
						for (int b = 0; b < 32; b += 8)
							hash = (hash ^ (uint32_t(f) >> b & 0xFF)) * 0x100000001B3ull;
					++count;
				});
		return {count, hash};
	}
	static Clutter& C() { return *VEX::GetClutter(); }
	void SetCamera(float x, float y) { m_views.View(-1).m_camera.m_transform.m_translation = {x, y, 10.0f}; }
	static uint32_t GrassId() { return MOR::StrID("ClutterGrass").m_id; }
	// One definition of the class on type 0 with coverage 1.
	static void Grass(uint8_t type = 0, bool onWater = false)
	{
		VEX::ClutterObjectDef def = DenseDef(GrassId(), type, false);
		def.m_onWater = onWater;
		C().AddObjectDef(def);
	}
	// The patch objects, by patch.
	static std::map<std::pair<int, int>, std::vector<VEX::GameObject*>> Patches()
	{
		std::map<std::pair<int, int>, std::vector<VEX::GameObject*>> out;
		for (int py = 0; py < 5; ++py)
			for (int px = 0; px < 7; ++px)
				if (auto objects = C().PatchObjects(px, py); !objects.empty())
					out[{px, py}] = objects;
		return out;
	}
	std::vector<VEX::ClutterInstance> Generate(const Point& pos = {31 * 600, 31 * 600, 1000})
	{
		std::vector<VEX::ClutterInstance> out;
		C().GenerateInstances(Terrain(), pos, GrassId(), false, [&](const VEX::ClutterInstance& i) { out.push_back(i); });
		return out;
	}

	// The world coordinate of an emitted offset. Offsets go out through
	// floats with 0.1 added: a negative one comes out a unit nearer the
	// object (-1 gives 0, as 0 does).
	static int32_t Absolute(int32_t offset, int32_t origin) { return origin + offset - (offset < 0); }

	lua_State* L = test::MainLuaState();
	test::FakeRealm m_fakeRealm;
	test::FakeGeometry m_geometry{m_fakeRealm};
	VEX::Realm m_realm;
	VEX::GameSession m_session;
	VEX::ViewSet m_views;

private:
	VEX::ViewSet* m_was = nullptr;
	int64_t m_band = 0;
	int64_t m_blur = 0;
};

TEST_F(ClutterWorld, TheCameraRectFollowsWithHysteresisAndActivationBuildsOnce)
{
	Grass();
	SetCamera(100.0f, 100.0f);
	C().Activate(true);
	const auto first = Patches();
	ASSERT_EQ(first.size(), 25u); // patches 0..4 on both axes
	EXPECT_EQ(first.begin()->first, std::make_pair(0, 0));
	EXPECT_EQ(first.rbegin()->first, std::make_pair(4, 4));
	for (const auto& [patch, objects] : first) {
		ASSERT_EQ(objects.size(), 1u);
		EXPECT_EQ(objects[0]->GetClassName().m_id, GrassId());
		ASSERT_NE(objects[0]->GetComponentInstancing(), nullptr);
		EXPECT_EQ(objects[0]->GetComponentInstancing()->m_name, MOR::StrID("grass"));
	}

	C().Activate(true);
	EXPECT_EQ(Patches(), first);
	SetCamera(140.0f, 100.0f); // the neighbouring patch: still inside
	C().UpdateCameraRect(false);
	EXPECT_EQ(Patches(), first);

	SetCamera(180.0f, 100.0f); // one further: columns 0 and 1 go, 5 and 6 come
	C().UpdateCameraRect(false);
	const auto moved = Patches();
	EXPECT_EQ(moved.size(), 25u);
	for (int py = 0; py < 5; ++py) {
		EXPECT_FALSE(moved.count({0, py}) || moved.count({1, py})) << py;
		EXPECT_TRUE(moved.count({5, py}) && moved.count({6, py})) << py;
		for (int px = 2; px <= 4; ++px)
			EXPECT_EQ(moved.at({px, py}), first.at({px, py})) << px << "," << py;
	}

	C().Activate(false);
	EXPECT_FALSE(C().IsActive());
	EXPECT_TRUE(Patches().empty());
	EXPECT_TRUE(C().GetRect().IsEmpty());
}

TEST_F(ClutterWorld, TerrainEditsRegenerateOnlyThePatchesTheyOverlapWhileActive)
{
	Grass();
	SetCamera(100.0f, 100.0f);
	C().Activate(true);
	// Patches (0, 0) and (1, 0) turn to a type without a rule; only the
	// first is announced.
	VEX::Terrain& t = Terrain();
	for (int32_t y = 0; y < 64; ++y)
		for (int32_t x = 0; x < 128; ++x)
			t.m_types[size_t(y) * t.m_typeWidth + x] = 9;
	C().OnTerrainChanged(VEX::tcType, {{0, 0, 0}, {P, P, 0}});
	auto patches = Patches();
	EXPECT_FALSE(patches.count({0, 0}));
	EXPECT_TRUE(patches.count({1, 0}));
	EXPECT_EQ(patches.size(), 24u);
	C().OnTerrainChanged(VEX::tcWind, {{P, 0, 0}, {2 * P, P, 0}}); // not a kind clutter grows from
	EXPECT_TRUE(Patches().count({1, 0}));

	C().Activate(false);
	C().OnTerrainChanged(VEX::tcHeight, {{0, 0, 0}, {kMapSize.x, kMapSize.y, 0}});
	EXPECT_TRUE(Patches().empty());
}

TEST_F(ClutterWorld, ScriptsSetRulesAndWorkOnBoxes)
{
	test::LogCapture log;
	auto run = [&](const char* code) {
		log.Take();
		EXPECT_EQ(test::RunIn(L, code), "") << code;
		return log.TakeLines();
	};
	EXPECT_NE(run("check(clutter.AddObjectDef('ClutterGrass', 3, 50, 0, nil, nil, 80, 120, 0) == false)")
				  .find("VEX::l_AddClutterObjectDef: Invalid Number of Arguments"),
			  std::string::npos);
	EXPECT_EQ(C().FindType(3), nullptr);
	run("clutter.AddObjectDef('ClutterGrass', 5, 50, 10, true, nil, 80, 120, 0xFF00FF00, 0xFF00AA00)");
	ASSERT_NE(C().FindType(5), nullptr);
	EXPECT_EQ(C().FindType(5)->m_coverage, 1.0f);
	ASSERT_EQ(C().FindType(5)->m_defs.size(), 1u);
	const VEX::ClutterObjectDef& def = C().FindType(5)->m_defs[0];
	EXPECT_FLOAT_EQ(def.m_density, 0.5f);
	EXPECT_FLOAT_EQ(def.m_noiseFactor, 0.1f);
	EXPECT_TRUE(def.m_alignToTerrain);
	EXPECT_FALSE(def.m_onWater);
	EXPECT_EQ(def.m_color1, 0xFF00FF00u);
	EXPECT_GT(def.m_footprint, 0.0f);

	run("clutter.AddObjectDef('ClutterGrass', 3, 50, 0, nil, nil, 80, 120, 0, 0) "
		"clutter.AddObjectDef('ClutterGrass', 3, 60, 0, nil, nil, 80, 120, 0, 0) "
		"clutter.AddObjectDef('NoSuchClass', 3, 60, 0, nil, nil, 80, 120, 0, 0)");
	EXPECT_EQ(C().FindType(3)->m_defs.size(), 2u);
	run("clutter.AddTerrainType(3, 500)");
	EXPECT_TRUE(C().FindType(3)->m_defs.empty());
	EXPECT_FLOAT_EQ(C().FindType(3)->m_coverage, 0.5f);
	EXPECT_NE(run("check(clutter.AddTerrainType(300, 1) == false)").find("VEX::l_AddTerrainType: "), std::string::npos);

	// Boxes: a box makes the patches it overlaps, none makes the whole map;
	// the current rect stays as it was.
	run("clutter.ClearObjectDefs() clutter.AddObjectDef('ClutterGrass', 0, 50, 0, nil, nil, 80, 120, 0, 0)");
	EXPECT_EQ(C().FindType(5), nullptr);
	run("clutter.CreateObjects(box(0, 0, 40000, 1000))");
	EXPECT_EQ(Patches().size(), 2u);
	run("clutter.DestroyObjects(box(0, 0, 1000, 1000))");
	EXPECT_EQ(Patches().size(), 1u);
	run("clutter.CreateObjects()");
	EXPECT_EQ(Patches().size(), 35u);
	EXPECT_TRUE(C().GetRect().IsEmpty());
	run("check(not clutter.IsActive()) clutter.Regenerate() check(not clutter.IsActive())");
	run("clutter.DestroyObjects(box(0, 0, 0, 0))"); // empty: everything
	EXPECT_TRUE(Patches().empty());
	EXPECT_NE(run("check(clutter.CreateObjects('x') == false)").find("VEX::l_CreateClutterObjects: "), std::string::npos);

	SetCamera(100.0f, 100.0f);
	run("clutter.Activate(true) check(clutter.IsActive())");
	EXPECT_EQ(Patches().size(), 25u);
	run("clutter.Activate(false) check(not clutter.IsActive())");
	EXPECT_TRUE(Patches().empty());
}

TEST_F(ClutterWorld, SavesLeaveClutterObjectsOut)
{
	Grass();
	C().CreatePatches({0, 0, 1, 1});
	const auto patches = Patches();
	ASSERT_EQ(patches.size(), 1u);
	bool keep = true;
	VEX::MapSaveFilterList.Fire(patches.begin()->second[0], &keep);
	EXPECT_FALSE(keep);

	VEX::GameObject* other = VEX::GameObject::Create(uint16_t(VEX::CStaticClass::IndexOf(MOR::StrID("ClutterGrass"))),
													 {1000, 1000, 0}, 1u << VEX::ComponentBit::Instancing);
	ASSERT_NE(other, nullptr);
	other = VEX::SetInstancing(other, MOR::StrID("trees"), nullptr, {}, -1);
	keep = true;
	VEX::MapSaveFilterList.Fire(other, &keep);
	EXPECT_TRUE(keep);
}

TEST_F(ClutterWorld, GeneratorRunsRepeatAndStayInsideTheirRanges)
{
	Grass();
	const auto a = Generate();
	ASSERT_GT(a.size(), 1000u);
	const auto b = Generate();
	ASSERT_EQ(a.size(), b.size());
	for (size_t i = 0; i < a.size(); ++i) {
		ASSERT_EQ(a[i].pos, b[i].pos) << i;
		ASSERT_EQ(std::tie(a[i].angle, a[i].scale, a[i].color), std::tie(b[i].angle, b[i].scale, b[i].color)) << i;
	}
	for (const VEX::ClutterInstance& i : a) {
		EXPECT_GE(i.scale, 80);
		EXPECT_LE(i.scale, 120);
		for (int shift : {24, 16, 8, 0}) {
			const uint32_t c = i.color >> shift & 0xFF, lo = 0x80204060u >> shift & 0xFF, hi = 0xFFA0C0E0u >> shift & 0xFF;
			EXPECT_TRUE(c >= lo && c <= hi) << std::hex << i.color;
		}
		EXPECT_EQ(i.pos.z, 0); // flat ground at the object's height
		EXPECT_TRUE(i.axis.x == 0 && i.axis.y == 0 && i.axis.z != 0) << i.axis.z; // not aligned: about z
		EXPECT_TRUE(i.angle >= 0 && i.angle < 21600) << i.angle;
	}

	VEX::ClutterDetail.m_value = 2.0f;
	const double twice = double(Generate().size());
	EXPECT_NEAR(twice / double(a.size()), 2.0, 0.02);
	VEX::ClutterDetail.m_value = 0.0f;
	EXPECT_TRUE(Generate().empty());
}

TEST_F(ClutterWorld, WithoutJitterInstancesSitOnHaltonPointsAndHolesEmptyTheirBlock)
{
	Grass();
	VEX::ClutterTerrainGrassBlur.m_value = 0;
	std::set<std::pair<int32_t, int32_t>> halton;
	for (int64_t h = 0; h < 200000; ++h) {
		auto inverse = [](int64_t n, int b) {
			float f = 1, s = 0;
			for (; n > 0; n /= b)
				f /= float(b), s += float(n % b) * f;
			return int32_t(2400.0f * s);
		};
		halton.insert({inverse(h, 2), inverse(h, 3)});
	}
	// The patch object stands at the middle of patch (0, 0).
	const Point pos{31 * 600, 31 * 600, 1000};
	std::set<std::pair<int32_t, int32_t>> blocks;
	for (const VEX::ClutterInstance& i : Generate(pos)) {
		const int32_t x = Absolute(i.pos.x, pos.x), y = Absolute(i.pos.y, pos.y);
		bool found = false;
		for (int32_t dx = 0; dx <= (i.pos.x == 0); ++dx)
			for (int32_t dy = 0; dy <= (i.pos.y == 0); ++dy)
				found = found || halton.count({(x - dx) % 2400, (y - dy) % 2400});
		EXPECT_TRUE(found) << x << "," << y;
		blocks.insert({x / 2400, y / 2400});
	}
	EXPECT_EQ(blocks.size(), 256u);

	// One hole vertex inside block (2, 3) empties it alone; a negative jitter
	// radius works as none.
	Terrain().m_holes->SetValue(2 * 4 + 1, 3 * 4 + 2, 1);
	VEX::ClutterTerrainGrassBlur.m_value = -5;
	blocks.clear();
	for (const VEX::ClutterInstance& i : Generate(pos))
		blocks.insert({Absolute(i.pos.x, pos.x) / 2400, Absolute(i.pos.y, pos.y) / 2400});
	EXPECT_EQ(blocks.size(), 255u);
	EXPECT_FALSE(blocks.count({2, 3}));
}

// Holes filling whole tiles of their grid (uniform tiles, no cell blocks)
// empty every block on them.
TEST_F(ClutterWorld, HolesFillingWholeTilesEmptyEveryBlock)
{
	Grass();
	ASSERT_FALSE(Generate().empty());
	Terrain().m_holes->Fill(1);
	EXPECT_TRUE(Generate().empty());
}

// Every field of every instance, over hills with water above and below the
// ground (uniform and mixed water tiles), tinted by the colorization grid,
// with jitter that carries points past the map's edges, in a corner patch
// and the opposite one: the generator's output is pinned exactly.
TEST_F(ClutterWorld, InstancesMatchTheirPinnedHashOverHillsWaterAndMapEdges)
{
	VEX::Terrain& t = Terrain();
	for (int32_t y = 0; y < t.m_height; ++y)
		for (int32_t x = 0; x < t.m_width; ++x)
			t.m_heights[size_t(y) * t.m_width + x] = uint16_t(500 + (x * 37 + y * 11 + x * y % 7 * 23) % 300);
	t.m_water->Fill(0x25E); // 1208: above the lower ground
	for (int32_t y = 0; y < t.m_waterHeight; ++y)
		for (int32_t x = 0; x < 40; ++x)
			t.m_water->SetValue(x, y, (x * 7 + y * 5) % 13 < 5 ? 0 : uint32_t(480 + (x + y) % 9 * 40 + x % 4));
	for (int32_t y = 0; y < t.m_colorHeight; ++y)
		for (int32_t x = 0; x < t.m_colorWidth; ++x)
			t.m_colorization->SetValue(x, y, 0x7F000000u | (uint32_t(x * 0x10305 + y * 0x20107) & 0xFFFFFF));
	// The class id seeds the random stream: a fixed one, not the interned
	// name's, whose number depends on the names interned before.
	constexpr uint32_t kClass = 0x5EED;
	for (bool align : {false, true})
		C().AddObjectDef(DenseDef(kClass, 0, align));
	VEX::ClutterTerrainGrassBlur.m_value = 700;

	const auto [count, hash] = HashInstances(kClass);
	EXPECT_EQ(count, 45524u);
	EXPECT_EQ(hash, 0x3D9AE495D5F4DC8Eull);
}

// Jitter carries points up to 1300 units past the map's edges (and the
// slope's points 500 more): every instance stands on the ground as the
// terrain reads it there, clamped to the edge, in a corner patch and the
// opposite one.
TEST_F(ClutterWorld, InstancesPastTheMapEdgesStandOnTheClampedGround)
{
	VEX::Terrain& t = Terrain();
	for (int32_t y = 0; y < t.m_height; ++y)
		for (int32_t x = 0; x < t.m_width; ++x)
			t.m_heights[size_t(y) * t.m_width + x] = uint16_t(500 + (x * 37 + y * 11 + x * y % 7 * 23) % 300);
	for (bool align : {false, true})
		C().AddObjectDef(DenseDef(GrassId(), 0, align));
	VEX::ClutterTerrainGrassBlur.m_value = 1300;
	size_t checked = 0, past = 0;
	for (const Point& pos : {Point{31 * 600, 31 * 600, 1000}, Point{6 * P + 31 * 600, 4 * P + 31 * 600, 1200}})
		for (const VEX::ClutterInstance& i : Generate(pos)) {
			// A zero offset is one of two points.
			if (i.pos.x == 0 || i.pos.y == 0 || i.pos.z == 0)
				continue;
			const int32_t x = Absolute(i.pos.x, pos.x), y = Absolute(i.pos.y, pos.y);
			ASSERT_EQ(Absolute(i.pos.z, pos.z), t.GetHeight({x, y, 0})) << x << "," << y;
			++checked;
			past += x < 0 || y < 0 || x > t.m_worldWidth || y > t.m_worldHeight;
		}
	EXPECT_GT(checked, 10000u);
	EXPECT_GT(past, 200u);
}

// A map that is no whole number of patches: its last patch grows only on
// the map, not on the cells past its edge, where no ground is drawn.
TEST_F(ClutterWorld, NothingGrowsOnThePartOfAPatchPastTheMap)
{
	VEX::Terrain& t = Terrain();
	t.SetSize(109, 109, 0); // 64.8 m: the second patch ends 12 m past the map
	std::fill(t.m_heights, t.m_heights + size_t(t.m_width) * t.m_height, uint16_t(500));
	t.m_grass->Fill(100);
	Grass();
	VEX::ClutterTerrainGrassBlur.m_value = 0;
	const Point pos{P + 31 * 600, P + 31 * 600, 1000};
	size_t inside = 0;
	for (const VEX::ClutterInstance& i : Generate(pos)) {
		const int32_t x = Absolute(i.pos.x, pos.x), y = Absolute(i.pos.y, pos.y);
		ASSERT_TRUE(x <= t.m_worldWidth && y <= t.m_worldHeight) << x << "," << y;
		++inside;
	}
	EXPECT_GT(inside, 1000u);
}

TEST_F(ClutterWorld, InstancesMatchTheirPinnedHashOverMixedTerrainTypes)
{
	// Blocks of one type, of several, and with a single cell of a rare type,
	// where candidates often miss and may all miss.
	VEX::Terrain& t = Terrain();
	for (int32_t y = 0; y < t.m_typeHeight; ++y)
		for (int32_t x = 0; x < t.m_typeWidth; ++x)
			t.m_types[size_t(y) * t.m_typeWidth + x] =
				(x * x + y * 3) % 29 == 0 ? 2 : ((x / 3 + y / 2) % 5 == 0 ? 1 : 0);
	constexpr uint32_t kClass = 0x5EED;
	for (uint8_t type : {0, 1, 2})
		C().AddObjectDef(DenseDef(kClass, type, type == 1));
	const auto [count, hash] = HashInstances(kClass);
	EXPECT_EQ(count, 45500u);
	EXPECT_EQ(hash, 0x5928C140026FD489ull);
}

// Dense enough that a block takes over a thousand draws (each definition
// some 130 instances per block).
TEST_F(ClutterWorld, InstancesMatchTheirPinnedHashWhereBlocksTakeOverAThousandDraws)
{
	VEX::Terrain& t = Terrain();
	for (int32_t y = 0; y < t.m_height; ++y)
		for (int32_t x = 0; x < t.m_width; ++x)
			t.m_heights[size_t(y) * t.m_width + x] = uint16_t(500 + (x * 13 + y * 29) % 90);
	constexpr uint32_t kClass = 0x5EED;
	for (bool align : {false, true})
		C().AddObjectDef(DenseDef(kClass, 0, align));
	VEX::ClutterDetail.m_value = 6.0f;
	const auto [count, hash] = HashInstances(kClass);
	EXPECT_EQ(count, 273056u);
	EXPECT_EQ(hash, 0xE66D8F147B29C369ull);
}

TEST_F(ClutterWorld, OnWaterDefinitionsStandOnWaterAboveTheGround)
{
	Grass(0, true);
	VEX::Terrain& t = Terrain();
	// Water at 1200 over the ground at 1000 in the left half of the patch,
	// at 800 (under the ground) in the right half.
	for (int32_t y = 0; y < t.m_waterHeight; ++y)
		for (int32_t x = 0; x < t.m_waterWidth; ++x)
			t.m_water->SetValue(x, y, x < 16 ? 602 : 402);
	const Point pos{31 * 600, 31 * 600, 1000};
	const auto instances = Generate(pos);
	ASSERT_FALSE(instances.empty());
	for (const VEX::ClutterInstance& i : instances) {
		EXPECT_EQ(i.pos.z, 200);
		EXPECT_LT(i.pos.x + pos.x, 16 * 1200 + 150);
	}
	// No water at all: nothing.
	t.m_water->Fill(0);
	EXPECT_TRUE(Generate(pos).empty());
}

} // namespace
