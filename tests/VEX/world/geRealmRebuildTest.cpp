// The pass-grid rebuild: work boxes, row-segment writes, the ground pass
// rule, the order of a rebuild as the scripts and the sync log see it, and
// the slab levels.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "BT/debug/btDelayedRenderer.h"
#include "MOR/math/crBox.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geRealmRebuild.h"
#include "VEX/world/geWalkable.h"
#include "tests/VEX/world/terrainTestSupport.h"
#include "MOR/core/appRegistry.h"
#include "testSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using MOR::Box;
using MOR::Point;
using test::Z;

Box B(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0, y0, Z}, {x1, y1, Z}}; }

TEST(WorkBoxes, TilesAreCoveredOnceAndNeverShared)
{
	struct Case {
		Box box;
		int32_t tile, offset;
		size_t count;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {B(3, 5, 60, 61), 64, 0, 1},
			 {B(60, 0, 70, 10), 64, 0, 1},       // at most one tile wide: one box across the border
			 {B(0, 0, 128, 64), 64, 0, 2},
			 {B(1, 1, 2047, 2047), 64, 0, 64},   // 32 x 32 tiles fold into 8 x 8 groups
			 {B(1, 1, 4000, 10), 64, 0, 63},     // one row of 63 tiles
			 {B(0, 0, 76800, 76800), 38400, 300, 4}, // the first group reaches the lattice line past 38400
		 }) {
		std::vector<Box> boxes;
		VEX::SplitWorkBoxes(c.box, c.tile, c.offset, boxes);
		EXPECT_EQ(boxes.size(), c.count) << c.box.max.x;
		int64_t area = 0;
		for (size_t i = 0; i < boxes.size(); ++i) {
			const Box& b = boxes[i];
			area += int64_t(b.max.x - b.min.x) * (b.max.y - b.min.y);
			EXPECT_EQ(c.box.Intersect2D(b), MOR::irInside) << c.box.max.x;
			for (size_t j = 0; j < i; ++j) {
				const Box& o = boxes[j];
				EXPECT_TRUE(b.max.x <= o.min.x || o.max.x <= b.min.x || b.max.y <= o.min.y || o.max.y <= b.min.y);
			}
			// Inner borders lie on the lattice.
			for (int32_t v : {b.min.x, b.max.x}) {
				if (v != c.box.min.x && v != c.box.max.x) {
					EXPECT_EQ((v - c.offset) % c.tile, 0) << v;
				}
			}
		}
		EXPECT_EQ(area, int64_t(c.box.max.x - c.box.min.x) * (c.box.max.y - c.box.min.y)) << c.box.max.x;
	}
}

TEST(PassCells, SegmentWritesMatchCellByCellWrites)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	std::mt19937 random(7);
	for (int round = 0; round < 40; ++round) {
		VEX::PassGrid grid(150, 90, round % 2), where(150, 90, 0), oracle(150, 90, round % 2);
		for (int i = 0; i < 300; ++i) {
			const int32_t x = int32_t(random() % 150), y = int32_t(random() % 90);
			where.SetValue(x, y, 1);
			grid.SetValue(y % 150, x % 90, 1 - round % 2);
			oracle.SetValue(y % 150, x % 90, 1 - round % 2);
		}
		where.SetTileUniform(where.TileIndex(64, 0), 1);
		const int32_t x0 = int32_t(random() % 170) - 10, y0 = int32_t(random() % 100) - 10;
		const Box box = B(x0, y0, x0 + int32_t(random() % 140), y0 + int32_t(random() % 100));
		const uint32_t value = random() % 2;
		if (round % 3)
			VEX::SetPassCellsWhere(grid, where, box, value);
		else
			VEX::SetPassCells(grid, box, value);
		for (int32_t y = std::max(box.min.y, 0); y < std::min(box.max.y, 90); ++y)
			for (int32_t x = std::max(box.min.x, 0); x < std::min(box.max.x, 150); ++x)
				if (!(round % 3) || where.GetValue(x, y))
					oracle.SetValue(x, y, value);
		for (int32_t y = 0; y < 90; ++y)
			for (int32_t x = 0; x < 150; ++x)
				ASSERT_EQ(grid.GetValue(x, y), oracle.GetValue(x, y)) << round << ": " << x << ", " << y;
	}
}

// A loaded 129 x 129 map (flat, 127 x 127 pass cells from the origin 300)
// as the current realm, with the rebuild's configuration restored after.
class RebuildTest : public test::MapFolderTest {
protected:
	void SetUp() override
	{
		MapFolderTest::SetUp();
		VEX::MapParams params;
		params.m_width = params.m_height = 129;
		VEX::g_GameSession = &m_session;
		VEX::g_Realm = new VEX::Realm();
		VEX::g_Realm->Load((m_dir / "map").c_str(), params);
		Console();
		m_terrain = VEX::g_Realm->m_terrain.get();
		m_saved = {VEX::MaxPassableTerrainSlope.m_value, VEX::MaxWalkableHeightDiff.m_value,
				   VEX::MaxPassableWaterDepth.m_value, VEX::FloorSlabMaxRadius.m_value};
		VEX::MaxPassableTerrainSlope.m_value = 0;
	}
	void TearDown() override
	{
		VEX::SetWalkableSurfaceZService(nullptr);
		VEX::MaxPassableTerrainSlope.m_value = m_saved[0];
		VEX::MaxWalkableHeightDiff.m_value = m_saved[1];
		VEX::MaxPassableWaterDepth.m_value = m_saved[2];
		VEX::FloorSlabMaxRadius.m_value = m_saved[3];
		m_session.UnloadRealm();
		VEX::g_GameSession = nullptr;
		Console();
		MapFolderTest::TearDown();
	}
	void RebuildAll(int32_t mask = -1) { VEX::g_Realm->RebuildGrids(B(0, 0, 76800, 76800), mask, false); }
	// The cells of the ground pass grid that are clear, inside the ring.
	std::vector<std::pair<int32_t, int32_t>> Blocked() const
	{
		std::vector<std::pair<int32_t, int32_t>> cells;
		for (int32_t y = 1; y < 126; ++y)
			for (int32_t x = 1; x < 126; ++x)
				if (!m_terrain->m_passGround->GetValue(x, y))
					cells.push_back({x, y});
		return cells;
	}
	using Cells = std::vector<std::pair<int32_t, int32_t>>;

	VEX::GameSession m_session;
	VEX::Terrain* m_terrain = nullptr;
	std::vector<int64_t> m_saved;
};

TEST_F(RebuildTest, TheGroundRuleClearsSteepWetAndForcedCells)
{
	ASSERT_EQ(m_terrain->m_passWidth, 127);
	RebuildAll();
	const VEX::PassGrid& ground = *m_terrain->m_passGround;
	EXPECT_EQ(Blocked(), Cells{}) << "a flat map passes";
	for (int32_t i = 0; i < 127; ++i)
		EXPECT_TRUE(!ground.GetValue(i, 0) && !ground.GetValue(0, i) && !ground.GetValue(i, 126) &&
					!ground.GetValue(126, i))
			<< "the outer ring stays closed: " << i;

	// One vertex a unit higher: with no slope allowed, every cell whose
	// samples see it fails. Vertex (20, 20) is the centre of pass cell
	// (19, 19) (origin 300); its neighbours' samples 300 away see half a
	// stored unit, which the interpolation drops. Two units reach the cells
	// whose samples lie on the six triangles around the vertex.
	m_terrain->m_heights[20 * 129 + 20] += 1;
	m_terrain->m_forcedImpassable->SetValue(60, 60, 1);
	RebuildAll();
	EXPECT_EQ(Blocked(), (Cells{{19, 19}, {60, 60}}));
	m_terrain->m_heights[20 * 129 + 20] += 1;
	RebuildAll();
	EXPECT_EQ(Blocked(), (Cells{{18, 18}, {19, 18}, {18, 19}, {19, 19}, {20, 19}, {19, 20}, {20, 20}, {60, 60}}));
	VEX::MaxPassableTerrainSlope.m_value = 60;
	RebuildAll(0x411);
	EXPECT_EQ(Blocked(), (Cells{{60, 60}})) << "a degree of slope allows it";

	// Forced-passable cells are set after everything else.
	m_terrain->m_forcedPassable->SetValue(60, 60, 1);
	RebuildAll(0x1);
	EXPECT_EQ(Blocked(), Cells{});
	m_terrain->m_forcedPassable->SetValue(60, 60, 0);
	m_terrain->m_forcedImpassable->SetValue(60, 60, 0);

	// Water: a value is water only with its low two bits clear; deeper than
	// the limit over the vertex at the cell's centre fails the cell.
	VEX::MaxPassableWaterDepth.m_value = 0x10000 + 200; // the low 16 bits count
	const uint16_t stored = m_terrain->m_heights[0];
	struct Case {
		uint32_t water;
		bool wet;
	};
	for (const Case& c : std::initializer_list<Case>{
			 {3, false},
			 {uint32_t(stored + 100) & ~3u, false}, // 100 stored units: the limit exactly
			 {uint32_t(stored + 104) & ~3u, true},
			 {(uint32_t(stored + 104) & ~3u) | 1, false},
		 }) {
		m_terrain->m_water->SetValue(30, 30, c.water);
		RebuildAll(0x411);
		// Water vertex (30, 30) serves pass cells 60..61 in x and 59..60 in y.
		const Cells expected = c.wet ? Cells{{60, 59}, {61, 59}, {60, 60}, {61, 60}} : Cells{};
		EXPECT_EQ(Blocked(), expected) << c.water;
	}
}

TEST_F(RebuildTest, ARebuildRestoresHeightsAndTellsTheScriptsAndTheSyncLog)
{
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	ASSERT_EQ(test::RunIn(L, R"(
		saved_Msg = Msg
		pass_msgs = {}
		function Msg(name, box)
			pass_msgs[#pass_msgs + 1] = string.format("%s %d %d %d %d", name, box:minx(), box:miny(), box:maxx(), box:maxy())
		end)"),
			  "");
	auto messages = [&] {
		std::string all;
		EXPECT_EQ(test::RunIn(L, "pass_msg_text = table.concat(pass_msgs, '; ') pass_msgs = {}"), "");
		lua_getglobal(L, "pass_msg_text");
		all = lua_tostring(L, -1);
		lua_pop(L, 1);
		return all;
	};
	VEX::NetResetHashLog(1);
	VEX::NetEnableUpdateHash.m_value = true;

	// A height that a surface overwrote comes back from the XOR mask.
	m_terrain->m_heights[5 * 129 + 6] ^= 0x55;
	m_terrain->m_heightXor->SetValue(6, 5, 0x55);
	const uint8_t on = 1;
	VEX::g_Realm->SuspendPassEdits(&on);
	VEX::g_Realm->RebuildGrids(B(3000, 2000, 3300, 3100), VEX::esHeight, false);
	VEX::g_Realm->RebuildGrids(B(100, 100, 200, 200), 0x411, false);
	EXPECT_EQ(messages(), "") << "nothing while suspended";
	VEX::g_Realm->SuspendPassEdits(nullptr);
	EXPECT_EQ(messages(), "OnPassabilityRebuilding 0 0 4800 4800; OnPassabilityChanged 0 0 4800 4800");
	EXPECT_EQ(m_terrain->m_heightXor->GetValue(6, 5), 0u);
	EXPECT_EQ(m_terrain->m_heights[5 * 129 + 6], m_terrain->m_heights[0]);
	const std::string log = VEX::GetNetHashLog().m_ring[0];
	EXPECT_NE(log.find("\"RebuildGrids\", 0, 0, 4800, 4800"), std::string::npos) << log;

	VEX::g_Realm->SuspendPassEdits(nullptr);
	EXPECT_EQ(messages(), "") << "resuming an empty queue rebuilds nothing";

	VEX::NetResetHashLog(1);
	VEX::g_Realm->RebuildGrids(B(100, 100, 200, 200), 0x200, true);
	EXPECT_EQ(messages(), "") << "no pass kind: no pass messages";
	EXPECT_NE(VEX::GetNetHashLog().m_ring[0].find("\"RebuildGrids\", 100, 100, 200, 200"), std::string::npos)
		<< "the caller's box";

	VEX::NetResetHashLog(1);
	VEX::g_LoadingGame = true;
	VEX::g_Realm->RebuildGrids(B(100, 100, 200, 200), 0x411, false);
	VEX::g_LoadingGame = false;
	EXPECT_EQ(messages(), "OnPassabilityRebuilding 0 0 1200 1200") << "no change message while a game loads";
	EXPECT_EQ(VEX::GetNetHashLog().m_ring[0].find("RebuildGrids"), std::string::npos);

	VEX::NetEnableUpdateHash.m_value = false;
	VEX::NetResetHashLog(0);
	EXPECT_EQ(test::RunIn(L, "Msg = saved_Msg saved_Msg, pass_msgs, pass_msg_text = nil"), "");
}

TEST_F(RebuildTest, TheRebuiltBoxCanBeShown)
{
	std::vector<BT::DelayedRenderer::Entry> entries;
	{
		std::lock_guard lock(BT::DelayedRenderer::Lock());
		entries.swap(BT::DelayedRenderer::Instance().m_entries);
	}
	VEX::ShowRebuildBox.m_value = true;
	VEX::g_Realm->RebuildGrids(B(100, 100, 200, 200), 0x411, false); // pass cells 1 .. 1
	VEX::g_Realm->RebuildGrids(B(100, 100, 200, 200), 0x200, false); // no pass kind: no box
	VEX::ShowRebuildBox.m_value = false;
	std::lock_guard lock(BT::DelayedRenderer::Lock());
	std::vector<BT::DelayedRenderer::Entry>& shown = BT::DelayedRenderer::Instance().m_entries;
	ASSERT_EQ(shown.size(), 1u);
	const float h = float(m_terrain->GetHeight({1200, 1200, Z})) * 0.001f;
	EXPECT_EQ(shown[0].m_color, 0xFFFFFF00u);
	EXPECT_EQ(shown[0].m_a, glm::vec3(1.2f, 1.2f, h)) << "from the centre of the first cell";
	EXPECT_EQ(shown[0].m_b, glm::vec3(1.2f, 1.2f, h + 10.0f)) << "to the centre of the last, 10000 up";
	shown.swap(entries);
}

// --- Slab levels ------------------------------------------------------------------------------

TEST_F(RebuildTest, WithoutAFloorRadiusNoLevelGridIsTouched)
{
	VEX::FloorSlabMaxRadius.m_value = 0;
	RebuildAll();
	EXPECT_EQ(m_terrain->LowestPassLevel(), 0x7FFFFFFF);
	EXPECT_EQ(m_terrain->HighestPassLevel(), 0);
}

TEST_F(RebuildTest, SlabSpotsMarkTheirLevelUnlessBlockedOrDrowned)
{
	VEX::FloorSlabMaxRadius.m_value = 2000;
	m_terrain->m_forcedImpassable->SetValue(10, 10, 1); // world 6300 .. 6900
	m_terrain->m_water->SetValue(20, 20, 4000);          // 8000 units of water around (24000, 24000)
	VEX::MaxPassableWaterDepth.m_value = 1000;
	struct Case {
		Point spot;
		int32_t level; // -1: nothing marked
	};
	for (const Case& c : std::initializer_list<Case>{
			 {{3300, 3300, 1400}, 2},
			 {{3300, 3300, 130900}, -1}, // level 187
			 {{3300, 3300, Z}, -1},
			 {{6600, 6600, 1400}, -1},   // on a forced-impassable cell
			 {{24300, 24300, 6000}, -1}, // 2000 under water
			 {{24300, 24300, 7000}, 10}, // 1000 under water: the limit
		 }) {
		VEX::ApplyPFLevelPassEnum task(*m_terrain, B(0, 0, 64, 64));
		task.MarkSlabSpot(c.spot);
		EXPECT_EQ(task.m_highest, c.level) << c.spot.x << ", " << c.spot.z;
		// A slab centre half a pass cell off the pass lattice (origin 300)
		// covers two cells each way.
		if (c.level >= 0) {
			const VEX::PassGrid& grid = *m_terrain->GetPassLevelGrid(c.level);
			const int32_t x = (c.spot.x - 300) / 600, y = (c.spot.y - 300) / 600;
			EXPECT_TRUE(grid.GetValue(x - 1, y - 1) && grid.GetValue(x, y) && !grid.GetValue(x + 1, y)) << c.spot.x;
		}
	}
}

TEST_F(RebuildTest, FloorEdgesAreTrimmedUnlessTheRingContinuesThem)
{
	// Floor height 700 up to x = 38700 (the right edge of pass column 63),
	// the ground (0) beyond: a unit cannot step off there.
	VEX::SetWalkableSurfaceZService([](const Point& p) { return p.x < 38700 ? 700 : 0; });
	auto floor = [&](bool acrossTheBorder) {
		m_terrain->ResetPassBox(B(1, 1, 126, 126));
		VEX::ApplyPFLevelPassEnum task(*m_terrain, B(0, 0, 64, 64));
		// Slab centres at 37500 and, across the work box's border, 38700:
		// columns 61 .. 64, rows 10 and 11.
		task.MarkSlabSpot({37500, 6900, 700});
		if (acrossTheBorder)
			task.MarkSlabSpot({38700, 6900, 700});
		else
			task.MarkSlabBox(B(36900, 6300, 38700, 7500), 700); // the same cells inside the box
		task.TrimSlabEdges();
		const VEX::PassGrid& level = *m_terrain->GetPassLevelGrid(1);
		std::string cells;
		for (int32_t x = 60; x < 65; ++x)
			cells += char('0' + level.GetValue(x, 10) + level.GetValue(x, 11));
		return cells;
	};
	EXPECT_EQ(floor(true), "02220") << "the ring says the floor goes on";
	EXPECT_EQ(floor(false), "02200") << "the last column drops off";
}

TEST(SlabStrips, OneCellRunsBetweenSlabColumnsGoWhenBothAlignedNeighboursAreClear)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	struct Case {
		std::vector<std::pair<int32_t, int32_t>> set, kept;
	};
	// Parity 1: odd columns and rows hold the slab centres.
	for (const Case& c : std::initializer_list<Case>{
			 {{{4, 4}}, {}},                      // a lone cell off the lattice
			 {{{4, 4}, {5, 5}}, {{4, 4}, {5, 5}}}, // an aligned neighbour holds it
			 {{{5, 5}}, {{5, 5}}},                // on the lattice
			 {{{4, 4}, {5, 4}}, {}},              // across, a run of two is two strips down
			 {{{4, 4}, {5, 4}, {4, 5}, {5, 5}}, {{4, 4}, {5, 4}, {4, 5}, {5, 5}}},
		 }) {
		VEX::PassGrid grid(12, 12, 0);
		for (auto [x, y] : c.set)
			grid.SetValue(x, y, 1);
		VEX::RemoveMidSlabPassStrips(grid, B(1, 1, 11, 11), 1);
		std::vector<std::pair<int32_t, int32_t>> kept;
		for (int32_t y = 0; y < 12; ++y)
			for (int32_t x = 0; x < 12; ++x)
				if (grid.GetValue(x, y))
					kept.push_back({x, y});
		EXPECT_EQ(kept, c.kept) << c.set.size();
	}
}

} // namespace
