// Path contexts: the pathfinding classes read from the scripts, pass types
// of voxels, voxel centres, and the step heights on a class's pass grid.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "MOR/memory/crObjectPool.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/world/geWalkable.h"
#include "testSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using MOR::Point;
using VEX::PassPoint;
using test::Z;
using test::kGround;

class PathConfigTest : public ::testing::Test {
protected:
	~PathConfigTest() override
	{
		test::RunIn(L, "pathfind_pass_types, pathfind_pass_grid_types, pathfind_water_pass_type, pathfind = nil");
		VEX::ReadPathfindConfig(L);
	}
	void Read(const char* code)
	{
		ASSERT_EQ(test::RunIn(L, code), "") << code;
		VEX::ReadPathfindConfig(L);
	}
	lua_State* L = test::MainLuaState();
};

TEST_F(PathConfigTest, RowsSetCostsAndLimitsOverTheDefaults)
{
	Read(R"(pathfind_pass_types = {"land", "water", 7}
		pathfind_pass_grid_types = {"swamp", "water", 7}
		pathfind_water_pass_type = "water"
		pathfind = {
			{ land = 100, depth = 300, min_depth = "20", pass_grid = 3, tunnel_mask = 5, heuristic_mul = 2.9 },
			{ water = 0xFFFFFFFF, land = 50, depth = 200, large_unit_pass_radius = -1 },
			12,
			{ depth = {}, max_path_search_radius_coef = "x" },
		})");
	ASSERT_EQ(VEX::g_PathContext.size(), 4u);
	EXPECT_EQ(VEX::g_PassGridTypes, (std::vector<int32_t>{0, 1, 2})) << "an unknown name maps to 0";
	EXPECT_EQ(VEX::g_WaterPassType, 1);
	EXPECT_EQ(VEX::GetMaxPathDepth(), 300);

	const VEX::PathContext& land = VEX::g_PathContext[0];
	EXPECT_EQ(land.m_costs[0], 100);
	EXPECT_EQ(land.m_costs[1], 100) << "a missing type costs what type 0 does";
	EXPECT_EQ(land.m_costs[2], 100);
	EXPECT_FALSE(land.m_hasImpassableType);
	EXPECT_FALSE(land.m_waterMatters);
	EXPECT_EQ(land.depth, 300);
	EXPECT_EQ(land.min_depth, 20) << "a numeric string is a number";
	EXPECT_EQ(land.pass_grid, 0);
	EXPECT_EQ(land.tunnel_mask, 5u);
	EXPECT_EQ(land.heuristic_mul, 2) << "fractions go toward minus infinity";

	const VEX::PathContext& boat = VEX::g_PathContext[1];
	EXPECT_EQ(boat.m_costs[0], 50);
	EXPECT_EQ(boat.m_costs[1], VEX::pfImpassableCost);
	EXPECT_EQ(boat.m_costs[2], 50);
	EXPECT_TRUE(boat.m_hasImpassableType);
	EXPECT_TRUE(boat.m_waterMatters);
	EXPECT_TRUE(boat.m_passTypeGridsMatter) << "grid code 1 is water";
	EXPECT_EQ(boat.large_unit_pass_radius, -1);

	for (size_t i : {2u, 3u}) {
		const VEX::PathContext& c = VEX::g_PathContext[i];
		EXPECT_EQ(c.depth, 0) << i;
		EXPECT_EQ(c.heuristic_mul, 4) << i;
		EXPECT_EQ(c.max_path_search_radius_coef, 1000) << i;
		EXPECT_EQ(c.tunnel_mask, 0xFFFFFFFFu) << i;
		EXPECT_EQ(c.large_unit_collision_cost, 100) << i;
	}
	EXPECT_EQ(VEX::g_PathContext[2].m_costs[0], 0) << "a row that is no table leaves the record alone";
	EXPECT_EQ(VEX::g_PathContext[3].m_costs[0], 100);

	// A second read: the deepest search is that of its own rows; classes
	// that remain keep what the new rows do not set.
	Read(R"(pathfind_pass_types = {"a", "b", "c", "d", "e"}
		pathfind_pass_grid_types, pathfind_water_pass_type = nil
		pathfind = { { depth = 40 } })");
	EXPECT_EQ(VEX::GetMaxPathDepth(), 40);
	ASSERT_EQ(VEX::g_PathContext.size(), 1u);
	EXPECT_EQ(VEX::g_PathContext[0].min_depth, 20);
	EXPECT_EQ(VEX::g_PassTypeNames.size(), 4u) << "past four types the costs have no room";
	EXPECT_TRUE(VEX::g_PassGridTypes.empty());
	EXPECT_EQ(VEX::g_WaterPassType, 0);

	// Depths beyond the node pool's limit, and negative ones taken unsigned,
	// size the pool at the limit.
	for (const char* depth : {"0x7FFFFFFF", "-5"}) {
		Read((std::string("pathfind = { { depth = 40 }, { depth = ") + depth + " } }").c_str());
		EXPECT_EQ(VEX::GetMaxPathDepth(), VEX::kMaxPathDepth) << depth;
	}

	Read("pathfind = nil");
	EXPECT_TRUE(VEX::g_PathContext.empty());
	EXPECT_EQ(VEX::GetMaxPathDepth(), 0);
}

TEST(PassVoxelToWorld, CentresOfCellsAndLevels)
{
	const int32_t saved = VEX::g_PassOrigin;
	VEX::g_PassOrigin = 1200;
	EXPECT_EQ(VEX::PassVoxelToWorld({kGround, kGround, kGround}), MOR::InvalidPoint);
	EXPECT_EQ(VEX::PassVoxelToWorld({2, 3, kGround}), (Point{2700, 3300, Z}));
	EXPECT_EQ(VEX::PassVoxelToWorld({-1, 0, 4}), (Point{900, 1500, 2800}));
	EXPECT_EQ(VEX::PassVoxel({3, 3, 187}).GetPassType(), 0) << "past the levels";
	VEX::g_PassOrigin = saved;
}

// --- Step heights -----------------------------------------------------------------------------

// A 12 x 12 ground pass grid from the origin 0, all passable, and walkable
// heights from a function of x and y.
class StepZTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		m_savedOrigin = VEX::g_PassOrigin;
		m_savedPlayable = VEX::g_PlayableBox;
		VEX::g_PassOrigin = 0;
		VEX::g_PlayableBox = {{0, 0, Z}, {7200, 7200, Z}};
		m_context.m_passGround = &m_ground;
		s_height = [](int32_t, int32_t) { return 0; };
		VEX::SetWalkableSurfaceZService([](const Point& p) { return s_height(p.x, p.y); });
	}
	void TearDown() override
	{
		VEX::SetWalkableSurfaceZService(nullptr);
		VEX::g_PassOrigin = m_savedOrigin;
		VEX::g_PlayableBox = m_savedPlayable;
	}
	int32_t StepZ(Point p, int32_t radius, int32_t tolerance) { return m_context.GetStepZ(p, radius, tolerance); }

	static inline std::function<int32_t(int32_t, int32_t)> s_height;
	VEX::PassGrid m_ground{12, 12, 1};
	VEX::PathContext m_context;
	int32_t m_savedOrigin = 0;
	MOR::Box m_savedPlayable;
};

TEST_F(StepZTest, HeightsInterpolateBetweenPassableCentres)
{
	s_height = [](int32_t x, int32_t y) { return x + 2 * y; };
	EXPECT_EQ(StepZ({3300, 3300, Z}, 0, 600), 9900) << "a cell centre";
	EXPECT_EQ(m_context.GetInterpolatedZ({3450, 3200, Z}), 3450 + 6400);
	m_ground.SetValue(6, 5, 0); // the x neighbour of (5, 5)
	m_ground.SetValue(6, 4, 0); // and the diagonal one
	EXPECT_EQ(m_context.GetInterpolatedZ({3450, 3200, Z}), 3300 + 6400) << "only the y neighbour counts";
	m_ground.SetValue(6, 4, 1);
	EXPECT_EQ(m_context.GetInterpolatedZ({3450, 3200, Z}), 3300 + 6400 + 25) << "the diagonal blends in";
	m_ground.SetValue(5, 5, 0);
	m_ground.SetValue(5, 4, 0);
	// Only the diagonal and the x neighbour pass: the blend meets both
	// neighbours' heights at their centres.
	m_ground.SetValue(6, 5, 1);
	m_ground.SetValue(6, 4, 1);
	EXPECT_EQ(m_context.GetInterpolatedZ({3900, 3000, Z}), s_height(3900, 3000));
	EXPECT_EQ(m_context.GetInterpolatedZ({3900, 3300, Z}), s_height(3900, 3300));
}

TEST_F(StepZTest, AHigherWalkableHeightCountsWithinTheTolerance)
{
	// A ledge 700 above the cell centres at one point.
	s_height = [](int32_t x, int32_t y) { return x == 3400 && y == 3300 ? 700 : 0; };
	EXPECT_EQ(StepZ({3400, 3300, Z}, 0, 600), 0);
	EXPECT_EQ(StepZ({3400, 3300, Z}, 0, 800), 700);
}

TEST_F(StepZTest, ProbesStopAtTheFirstBlockedCellOfTheRowOrColumn)
{
	// High ground left of x = 2400 (cells 0..3).
	s_height = [](int32_t x, int32_t) { return x < 2400 ? 5000 : 0; };
	const Point p{3300, 3300, Z}; // cell (5, 5)
	EXPECT_EQ(StepZ(p, 1200, 600), 5000) << "the left probe reaches the high ground";
	m_ground.SetValue(4, 5, 0);
	EXPECT_EQ(StepZ(p, 1200, 600), 0) << "the wall one cell to the left cuts the left probe at its edge";
	EXPECT_EQ(StepZ(p, 0, 600), 0);
}

} // namespace
