// Copies of the water and grass grids into script grids, and the point list
// that the passable-tile search answers with.
#include <gtest/gtest.h>

#include <vector>

#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geObjectSurfaces.h"
#include "VEX/terrain/geTerrainGridCopy.h"
#include "testSupport.h"

namespace {

TEST(TerrainGridCopy, WaterLosesItsFlagBitsAndGrassCopiesAsItIs)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	// Two tiles across and down: the first gets a block, the rest stay
	// uniform (2002 reads 2000).
	MOR::HierarchicalGrid<64, 16> water(70, 66, 2002);
	water.SetValue(0, 0, 7);
	water.SetValue(1, 0, 3);
	water.SetValue(63, 63, 0x1236);
	MOR::ComputeGrid<MOR::uint16> denseWater;
	ASSERT_TRUE(VEX::CopyWaterGrid(water, denseWater));
	ASSERT_EQ(denseWater.m_width, 70);
	ASSERT_EQ(denseWater.m_height, 66);
	EXPECT_EQ(denseWater.GetValue(0, 0), 4u);
	EXPECT_EQ(denseWater.GetValue(1, 0), 0u);
	for (int32_t y = 0; y < 66; ++y)
		for (int32_t x = 0; x < 70; ++x)
			ASSERT_EQ(denseWater.GetValue(x, y), water.GetValue(x, y) & 0xFFFC) << x << ", " << y;

	MOR::HierarchicalGrid<16, 8> grass(20, 35, 9);
	for (int32_t i = 0; i < 20; ++i)
		grass.SetValue(i, i + 3, uint32_t(i * 13));
	MOR::ComputeGrid<MOR::uint8> denseGrass;
	ASSERT_TRUE(VEX::CopyGrassGrid(grass, denseGrass));
	for (int32_t y = 0; y < 35; ++y)
		for (int32_t x = 0; x < 20; ++x)
			ASSERT_EQ(denseGrass.GetValue(x, y), grass.GetValue(x, y)) << x << ", " << y;
}

TEST(TerrainGridCopy, NoPointsPushAnEmptyTable)
{
	test::LuaState L;
	VEX::LuaPushPoints(L, {});
	ASSERT_TRUE(lua_istable(L, -1));
	EXPECT_EQ(lua_rawlen(L, -1), 0u);
	lua_pushnil(L);
	EXPECT_EQ(lua_next(L, -2), 0);
}

} // namespace
