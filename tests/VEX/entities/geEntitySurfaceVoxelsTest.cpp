// An entity state's surfaces as slab voxels and tiles, with the hash of
// each list, natively and through the script functions.
#include <gtest/gtest.h>

#include <vector>

#include "MOR/core/crHash.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/world/geVoxelGrid.h"
#include "VEX/grids/luaBuildGrids.h"
#include "MOR/core/appRegistry.h"
#include "tests/VEX/entities/entitySurfaceTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

namespace {

using MOR::Point;
using test::Triangle;
using Points = std::vector<Point>;
using test::Z;

// Two triangles covering x and y in [lo, hi] at height z.
std::vector<Triangle> Quad(int32_t lo, int32_t hi, int32_t z)
{
	return {{{{lo, lo, z}, {hi, lo, z}, {hi, hi, z}}}, {{{lo, lo, z}, {hi, hi, z}, {lo, hi, z}}}};
}

// Entities live in the object pool.
class EntitySurfaceVoxels : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(MOR::CreateObjectPool(), nullptr); }
};
using SurfaceTileShape = EntitySurfaceVoxels;

Points Voxels(const VEX::Entity& entity, int32_t mask, int32_t zThreshold)
{
	Points out;
	VEX::MapEntitySurfaceVoxels(entity, 0, mask, zThreshold, out);
	return out;
}

TEST_F(EntitySurfaceVoxels, LevelsStartAboveTheThresholdAndEachListCountsOnce)
{
	// Type 0: a floor at 100 and a box collider from -50 to 50; type 2: a
	// floor at 0 and one at 800; type 4: a wall on the voxel border x = 600.
	VEX::Entity* entity = test::MakeEntity({
		{0, Quad(-600, 600, 100)},
		{2, Quad(-600, 600, 0)},
		{2, Quad(-600, 600, 800)},
		{4, {{{{600, 0, 100}, {600, 500, 100}, {600, 0, 600}}}}},
	});
	test::AddBoxCollider(entity, {0.6f, 0.6f, 0.05f});
	std::unique_ptr<VEX::Entity> owned(entity);
	struct Case {
		const char* name;
		int32_t mask, zThreshold;
		Points voxels;
	} cases[] = {
		// A level's test box starts one unit above its base: the floor at 0
		// is in none, the one at 800 in level 1; only the first walk record
		// of a type counts.
		{"walk mask", 0x4, 0, {{0, 0, 1}}},
		{"highest bit of 0x6", 0x6, 0, {{0, 0, 1}}},
		// The floor and the collider's top face both meet level 0; the
		// collider's bottom face meets level -1.
		{"no mask with colliders", 0, 0, {{0, 0, -1}, {0, 0, 0}, {0, 0, 0}}},
		{"negative mask", -1, 0, {{0, 0, -1}, {0, 0, 0}, {0, 0, 0}}},
		{"threshold above the floor", 0, 100, {{0, 0, -1}}},
		{"threshold 700", 0, 700, {}},
		{"wall on the border", 0x10, 0, {}},
		{"type without surfaces", 0x100, 0, {}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Voxels(*entity, c.mask, c.zThreshold), c.voxels) << c.name;
}

TEST_F(EntitySurfaceVoxels, TrianglesAreTestedAgainstTheWholeVoxelOrderedByColumn)
{
	// A slope through several voxels, and its list in discovery order: x
	// outer, then y, then the level.
	std::unique_ptr<VEX::Entity> entity(test::MakeEntity({{2, {{{{-100, -100, 100}, {1900, -100, 1500}, {-100, 100, 100}}}}}}));
	const Points voxels = Voxels(*entity, 0x4, 0);
	const Points expected{{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {2, 0, 2}};
	EXPECT_EQ(voxels, expected);
	EXPECT_EQ(Voxels(*entity, 0x4, 0), voxels);
}

TEST_F(EntitySurfaceVoxels, HashIsOverLittleEndianTriplesAndZeroForNone)
{
	const Points points{{1, -2, 3}, {0, 0, Z}};
	const int32_t raw[6] = {1, -2, 3, 0, 0, Z};
	EXPECT_EQ(VEX::HashVoxelList(points), MOR::HashXXH64::Of(raw, sizeof raw, 0x12345678));
	EXPECT_EQ(VEX::HashVoxelList({}), 0u);
}

TEST_F(SurfaceTileShape, TypeFollowsTheValueAndSquaresKeepTheirHalfSize)
{
	// Type 2: a small triangle around (0, 0); type 3: one around (10000, 0).
	std::unique_ptr<VEX::Entity> entity(test::MakeEntity({
		{2, {{{{-100, -100, 0}, {100, -100, 0}, {0, 100, 0}}}}},
		{3, {{{{9900, -100, 0}, {10100, -100, 0}, {10000, 100, 0}}}}},
	}));
	struct Case {
		const char* name;
		int32_t s;
		int64_t size, half;
		bool found;
		Points tiles;
	} cases[] = {
		{"1 looks for type 1", 1, 5000, 2500, false, {}},
		{"4 is type 2", 4, 5000, 2500, true, {{0, 0, Z}}},
		{"6 is type 3", 6, 5000, 2500, true, {{2, 0, Z}}},
		// Squares of twice the size overlap their neighbours.
		{"doubled squares", 6, 5000, 5000, true,
			{{1, -1, Z}, {1, 0, Z}, {1, 1, Z}, {2, -1, Z}, {2, 0, Z}, {2, 1, Z}, {3, -1, Z},
				{3, 0, Z}, {3, 1, Z}}},
		// A larger size with the old half size moves the centres apart: no
		// square reaches the triangle.
		{"centres move, squares do not grow", 6, 20000, 2500, true, {}},
	};
	for (const Case& c : cases) {
		Points tiles{{7, 7, 7}};
		EXPECT_EQ(VEX::GetSurfaceTileShape(*entity, 0, c.s, c.size, c.half, tiles), c.found) << c.name;
		EXPECT_EQ(tiles, c.tiles) << c.name;
	}
}

// The script functions read an entity of the registry by name.
class SurfaceVoxelScripts : public test::ScriptLibTest {
protected:
	static void SetUpTestSuite()
	{
		ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
		VEX::Entity* entity = test::MakeEntity({{2, Quad(-600, 600, 100)}, {3, Quad(-100, 100, 0)}});
		VEX::AddEntity(MOR::StrID("SurfaceVoxelsFixture"), entity);
	}
	static void TearDownTestSuite() { VEX::ClearEntities(); }
	void SetUp() override { VEX::RegisterLuaModules(L); }
	void TearDown() override { VEX::TileSize.Set(5000); }
};

TEST_F(SurfaceVoxelScripts, ListsHashesAndArgumentErrors)
{
	const std::string voxelHash = std::to_string(int64_t(VEX::HashVoxelList({{0, 0, 0}})));
	const std::string tileHash = std::to_string(int64_t(VEX::HashVoxelList({{0, 0, Z}})));
	RunCases({
		{("local v, h = MapEntitySurfaceVoxels('SurfaceVoxelsFixture', 0, 4) "
		  "check(#v == 1 and v[1] == point(0, 0, 0) and h == " + voxelHash + ")").c_str(), ""},
		{"check(MapEntitySurfaceVoxels('SurfaceVoxelsFixture', 0, 4, 699) == nil)", ""},
		{"check(select('#', MapEntitySurfaceVoxels('SurfaceVoxelsFixture', 0, 4, 700)) == 0)",
			"Specified zThreshold exceeds voxel size"},
		{"check(select('#', MapEntitySurfaceVoxels('SurfaceVoxelsFixture', 0, 8)) == 0)", ""},
		{"check(MapEntitySurfaceVoxels('SurfaceVoxelsFixture') == nil)",
			"VEX::l_MapEntitySurfaceVoxels: Invalid Number of Arguments"},
		{"check(MapEntitySurfaceVoxels('SurfaceVoxelsFixture', 0, 'x') == nil)",
			"VEX::l_MapEntitySurfaceVoxels: Expected number"},
		{("local t, h = GetSurfaceTileShape('SurfaceVoxelsFixture', 0) "
		  "check(#t == 1 and t[1] == point(0, 0) and h == " + tileHash + ")").c_str(), ""},
		{"check(select('#', GetSurfaceTileShape('SurfaceVoxelsFixture', 0, 1)) == 0)", ""},
		{"check(GetSurfaceTileShape('SurfaceVoxelsFixture', 0, 6, 1) == nil)",
			"VEX::l_GetSurfaceTileShape: Invalid Number of Arguments"},
		{"SetEngineVar('const.', 'TileSize', 0) check(GetSurfaceTileShape('SurfaceVoxelsFixture', 0) == nil)",
			"VEX::l_GetSurfaceTileShape: const.TileSize > 0"},
	});
}

} // namespace
