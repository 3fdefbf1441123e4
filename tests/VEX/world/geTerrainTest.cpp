/*
 * Checks the numbers a terrain derives from its vertex counts and pass border, and its answers
 * about heights, normals, water, pass cells and clipped segments. Tests that read a terrain call
 * SetSize first, since it sets the dimensions and makes the grids, then often write stored heights
 * straight into m_heights and compare results in world units. A cell is 600 world units wide and a
 * stored height counts double, so 300 stored is 600 high. The height and type buffers and the pass
 * globals are shared, so sizing one terrain also affects the others.
 */
#include "VEX/world/geTerrain.h"

#include "MOR/memory/crObjectPool.h"
#include "testSupport.h"
#include "tests/VEX/world/mapTestConstants.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using test::Z;

class TerrainTest : public ::testing::Test {
protected:
	void SetUp() override { MOR::CreateObjectPool(); }

	// A terrain of w x h vertices whose stored values are given row by row.
	static void Fill(VEX::Terrain& terrain, std::initializer_list<uint16_t> values)
	{
		// The copy is unchecked and starts at vertex 0, so SetSize must come first and the list
		// must not hold more values than the terrain has vertices.
		std::copy(values.begin(), values.end(), terrain.m_heights);
	}
};

TEST_F(TerrainTest, SizesFollowTheVerticesAndThePassBorder)
{
	// A side of 513 vertices is 512 * 600 = 307200 units. Border 1000 gives origin 900, which
	// leaves 307200 - 1800 = 305400 units, or 509 pass cells. With 9 rows, 4800 - 2 * 2700 is
	// negative and the count becomes 0.
	struct Case {
		int32_t w, h, border;
		int32_t origin, passWidth, passHeight;
	} cases[] = {
		{513, 513, 1000, 900, (307200 - 1800 + 599) / 600, (307200 - 1800 + 599) / 600},
		{513, 513, 0, 300, 511, 511},
		{513, 513, -2000, 300, 511, 511}, // no border is 0
		{513, 9, 2500, 2700, 503, 0},     // wider than half the short side: no pass rows
		{9, 9, 5000, 0, 8, 8},            // wider than half the map: no origin at all
	};
	for (const Case& c : cases) {
		VEX::Terrain terrain;
		terrain.SetSize(c.w, c.h, c.border);
		EXPECT_EQ(terrain.m_passOrigin, c.origin) << c.border;
		// The globals describe the terrain sized last, so they are compared before another SetSize
		// runs.
		EXPECT_EQ(VEX::g_PassOrigin, c.origin);
		EXPECT_EQ(terrain.m_passWidth, c.passWidth) << c.border;
		EXPECT_EQ(terrain.m_passHeight, c.passHeight) << c.border;
		EXPECT_EQ(VEX::g_PlayableBox, (MOR::Box{{c.origin, c.origin, Z},
												{terrain.m_worldWidth - c.origin, terrain.m_worldHeight - c.origin, Z}}));
		EXPECT_EQ(terrain.m_passGround->m_width, c.passWidth);
	}

	VEX::Terrain terrain;
	terrain.SetSize(513, 257, 0);
	EXPECT_EQ(terrain.m_worldWidth, 307200);
	EXPECT_EQ(terrain.m_worldHeight, 153600);
	EXPECT_EQ(terrain.m_typeXor->m_width, 512);
	// The coarser grids divide the 512 cells: by 4 for grass, 2 for colorization and 8 for wind.
	// Water has 512 / 2 + 1 = 257 columns, while the holes grid has one row per vertex, here also
	// 257.
	EXPECT_EQ(terrain.m_grass->m_width, 128);
	EXPECT_EQ(terrain.m_colorization->m_width, 256);
	EXPECT_EQ(terrain.m_colorization->GetValue(5, 5), 0x7FC8C8C8u);
	EXPECT_EQ(terrain.m_wind->m_width, 64);
	EXPECT_EQ(terrain.m_wind->GetValue(0, 0), 0x7F7Fu);
	EXPECT_EQ(terrain.m_water->m_width, 257);
	EXPECT_EQ(terrain.m_holes->m_height, 257);

	// Every terrain shares the height and type buffers: the next one starts
	// flat at 0 with type 0, not with what this one left.
	terrain.m_heights[7] = 900;
	terrain.m_types[7] = 3;
	VEX::Terrain next;
	// The first terrain is still alive, and this call clears the memory it reads as well.
	next.SetSize(65, 65, 0);
	EXPECT_EQ(next.m_heights[7], 0);
	EXPECT_EQ(next.m_types[7], 0);
}

TEST_F(TerrainTest, SizesBeyondTheSharedBuffersAreClampedAndLogged)
{
	// The capture must exist before SetSize, which logs the clamping. The sizes are corrected in
	// opposite directions: 100000 down to the maximum, 1 up to 2, the fewest vertices that enclose
	// a cell.
	test::LogCapture log;
	VEX::Terrain terrain;
	terrain.SetSize(100000, 1, 0);
	EXPECT_EQ(terrain.m_width, VEX::Terrain::kMaxVertices);
	EXPECT_EQ(terrain.m_height, 2);
	EXPECT_NE(log.TakeLines().find("VEX/geTerrain("), std::string::npos);
	// The last vertex of the largest map is memory of its own.
	terrain.m_heights[size_t(terrain.m_width) * terrain.m_height - 1] = 7;
}

TEST_F(TerrainTest, HeightsInterpolateOverTheCellsTwoTriangles)
{
	VEX::Terrain terrain;
	terrain.SetSize(2, 2, 0);
	Fill(terrain, {100, 400, 700, 1000});
	// At (300, 150) the stored value is 100 + 300 * 300 / 600 + 600 * 150 / 600 = 400, so 800. The
	// division truncates before the doubling: at (599, 0) 399.5 becomes 399 and then 798, not 799.
	// Positions off the map take the nearest edge, so x 5000 interpolates along the right side.
	struct Case {
		int32_t x, y, height;
	} cases[] = {
		{300, 150, 800},  {150, 300, 950},
		{300, 300, 1100}, // on the diagonal: the second triangle
		{599, 0, 798},    // fx 599, fy 0: the triangle of V00, V10, V11
		{-5, -5, 200},    {0, 0, 200},    {600, 600, 2000}, {5000, 100, (400 * 500 + 1000 * 100) / 600 * 2},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(terrain.GetHeight({c.x, c.y, Z}), c.height) << c.x << "," << c.y;
		EXPECT_EQ(VEX::GetTerrainHeightAt({c.x, c.y, 0}, terrain.m_heights, nullptr, 2, 2), c.height);
	}
	// A mask's value is XORed into each vertex first.
	terrain.m_heightXor->SetValue(1, 1, 1000 ^ 100);
	// 1000 ^ (1000 ^ 100) is 100 again, so this corner reads as 200 although m_heights still holds
	// 1000.
	EXPECT_EQ(VEX::GetTerrainHeightAt({600, 600, Z}, terrain.m_heights, terrain.m_heightXor.get(), 2, 2), 200);
}

TEST_F(TerrainTest, ScaledNormalsAreIntegerAxesTruncatedToTheLength)
{
	VEX::Terrain terrain;
	terrain.SetSize(3, 3, 0);
	// On the 45 degree ramp 4096 / sqrt(2) truncates to 2896, and 2896 * 1000 / 4096 to 707. A
	// negative length turns the normal round, so the last case points down.
	struct Case {
		std::array<uint16_t, 9> heights;
		int32_t length;
		MOR::Point normal;
	} cases[] = {
		{{0, 0, 0, 0, 0, 0, 0, 0, 0}, 4096, {0, 0, 4096}},
		{{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1000, {0, 0, 1000}},
		// 45 degrees up in x: (-1000, 0, 1000) as a 4096 axis, then scaled.
		{{0, 300, 600, 0, 300, 600, 0, 300, 600}, 4096, {-2896, 0, 2896}},
		{{0, 300, 600, 0, 300, 600, 0, 300, 600}, 1000, {-707, 0, 707}},
		{{0, 0, 0, 300, 300, 300, 600, 600, 600}, -1000, {0, 707, -707}},
	};
	for (const Case& c : cases) {
		std::copy(c.heights.begin(), c.heights.end(), terrain.m_heights);
		EXPECT_EQ(terrain.GetScaledNormal({600, 600, Z}, c.length), c.normal) << c.length;
	}
}

TEST_F(TerrainTest, NormalsStatisticsAndWater)
{
	VEX::Terrain terrain;
	terrain.SetSize(3, 3, 0);
	// A ramp rising 300 stored (600 world) per vertex in x.
	Fill(terrain, {0, 300, 600, 0, 300, 600, 0, 300, 600});
	const MOR::Pointf n = terrain.GetNormal({600, 600, Z});
	EXPECT_NEAR(n.x, -1.0f / std::sqrt(2.0f), 1e-5f);
	EXPECT_NEAR(n.y, 0.0f, 1e-6f);
	EXPECT_NEAR(n.z, 1.0f / std::sqrt(2.0f), 1e-5f);

	int32_t min, max, avg;
	terrain.GetHeightStats({{0, 0, Z}, {1200, 1200, Z}}, min, max, avg);
	EXPECT_EQ(std::make_tuple(min, max, avg), std::make_tuple(0, 1200, 600));
	// The first column at or after x 900 is 2, and x 5000 is cut to the last column, also 2. The
	// row range ends at 0, so one vertex is counted.
	terrain.GetHeightStats({{900, -5000, Z}, {5000, 0, Z}}, min, max, avg); // columns 2..2, row 0
	EXPECT_EQ(std::make_tuple(min, max, avg), std::make_tuple(1200, 1200, 1200));
	// The lattice points within 300: (600, 300), (300, 600), (600, 600).
	terrain.GetAreaHeight({600, 600, Z}, 300, min, max, avg);
	EXPECT_EQ(std::make_tuple(min, max, avg), std::make_tuple(300, 600, (600 + 300 + 600) / 3));
	// With no sample the minimum keeps its huge starting value, and the average is 0 instead of a
	// division by zero.
	terrain.GetAreaHeight({600, 600, Z}, 0, min, max, avg);
	EXPECT_EQ(std::make_tuple(min, max, avg), std::make_tuple(0x7FFFFFFF, 0, 0));

	// Water values lose their low two bits; the water surface raises the
	// surface normal where it lies above the terrain.
	terrain.m_water->SetValue(0, 0, 1003);
	// 1003 without its low two bits is 1000 stored, 2000 in world units. Both positions lie off
	// the map and still get an answer.
	EXPECT_EQ(terrain.GetWaterHeight({-10, 50, Z}), 2000);
	EXPECT_EQ(terrain.GetWaterHeight({5000, 5000, Z}), 2000);
	// 2000 stored is 4000 in world units, above the ramp's top of 1200, so the flat water decides
	// the normal.
	terrain.m_water->Fill(2000);
	const MOR::Pointf flat = terrain.GetSurfaceNormal({600, 600, Z});
	EXPECT_FLOAT_EQ(flat.z, 1.0f);
}

// Every sample of the disc's lattice read one by one, off the map too.
std::tuple<int32_t, int32_t, int32_t> AreaHeightOneByOne(const VEX::Terrain& terrain, MOR::Point c, int32_t r)
{
	int32_t min = 0x7FFFFFFF, max = 0;
	int64_t sum = 0, count = 0;
	// The sums need 64 bits because centre plus radius can pass the int32_t range. The upper end
	// is excluded: radius 300 samples offsets -300 and 0, but not 300.
	for (int64_t y = int64_t(c.y) - r; y < int64_t(c.y) + r; y += 300)
		for (int64_t x = int64_t(c.x) - r; x < int64_t(c.x) + r; x += 300) {
			// Radius 1 has the single offset (-1, -1), whose squared distance 2 exceeds 1, so the
			// disc counts nothing and the result is {0x7FFFFFFF, 0, 0}.
			if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) > int64_t(r) * r)
				continue;
			const int32_t h = terrain.GetHeight({int32_t(x), int32_t(y), 0});
			min = std::min(min, h), max = std::max(max, h), sum += h, ++count;
		}
	return {min, max, count ? int32_t(sum / count) : 0};
}

TEST_F(TerrainTest, AreaHeightsOffTheMapAreCountedNotRead)
{
	VEX::Terrain terrain;
	terrain.SetSize(9, 7, 0); // 4800 x 3600
	// Stored values stay below 5000, which is what the bound of 2 * 5000 at the end of the test
	// rests on.
	for (int32_t i = 0; i < 9 * 7; ++i)
		terrain.m_heights[i] = uint16_t((i * 7919) % 5000);
	const MOR::Point centres[] = {{0, 0, Z},      {2400, 1800, Z}, {-700, 1000, Z}, {5100, -200, Z},
								  {4799, 3599, Z}, {1, 3601, Z},    {-9000, -9000, Z}};
	for (const MOR::Point& c : centres)
		for (int32_t r : {1, 299, 300, 301, 850, 2400, 5000, 13001}) {
			int32_t min, max, avg;
			terrain.GetAreaHeight(c, r, min, max, avg);
			EXPECT_EQ(std::make_tuple(min, max, avg), AreaHeightOneByOne(terrain, c, r)) << c.x << "," << c.y << " r " << r;
		}

	// A radius the lattice of which could never be read one by one.
	int32_t min, max, avg;
	// About 14 million lattice steps per axis rule out the slow reference, so only the order and
	// the upper bound are checked. An empty result would fail too, since its minimum is larger
	// than its average.
	terrain.GetAreaHeight({INT32_MAX, INT32_MIN, Z}, INT32_MAX, min, max, avg);
	EXPECT_LE(min, avg);
	EXPECT_LE(avg, max);
	EXPECT_LE(max, 2 * 5000);
}

TEST_F(TerrainTest, WorldBoxesBecomePassBoxesInsideTheOuterRing)
{
	VEX::Terrain terrain;
	terrain.SetSize(513, 513, 0); // origin 300, 511 x 511 pass cells
	// Lower bounds round down and upper bounds round up: x 2100 is (2100 - 300) / 600 = 3, while y
	// 2101 as an upper bound gives 4. Heights use levels of 700, so 1401 ends at 3, and are held
	// within 0 to 187. A box wholly in the outer ring comes out inverted, from 1 to 0, and so
	// covers no cell.
	struct Case {
		MOR::Box world, pass;
	} cases[] = {
		{{{0, 0, 0}, {307200, 307200, 700}}, {{1, 1, 0}, {510, 510, 1}}},
		{{{0, 0, Z}, {307200, 307200, Z}}, {{1, 1, Z}, {510, 510, Z}}},
		{{{0, 0, 1400}, {1, 1, 1401}}, {{1, 1, 2}, {0, 0, 3}}},
		{{{1500, 2100, -700}, {2100, 2101, 200000}}, {{2, 3, 0}, {3, 4, 187}}},
		{{{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MAX, INT32_MAX - 1}}, {{1, 1, 0}, {510, 510, 187}}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(terrain.WorldBoxToPassBox(c.world), c.pass) << c.world.min.x << "," << c.world.min.z;
}

TEST_F(TerrainTest, LevelGridsAreMadeOnFirstRequestFromAnyThread)
{
	VEX::Terrain terrain;
	terrain.SetSize(65, 65, 0);
	// Level 187 is already one past the last. The ground is reached both as 0x8000 and as -32768,
	// the same 16 bits read unsigned and signed.
	EXPECT_EQ(terrain.GetPassLevelGrid(187), nullptr);
	EXPECT_EQ(terrain.GetPassLevelGrid(-1), nullptr);
	EXPECT_EQ(terrain.GetPassLevelGrid(0x8000), terrain.m_passGround.get());
	EXPECT_EQ(terrain.GetPassLevelGrid(-32768), terrain.m_passGround.get());
	EXPECT_EQ(terrain.GetPassTypeGrid(0x8000), terrain.m_passTypeGround.get());
	EXPECT_EQ(terrain.FindPassTypeGrid(4), nullptr);
	EXPECT_EQ(terrain.LowestPassLevel(), 0x7FFFFFFF);

	std::vector<VEX::PassGrid*> seen(8);
	std::vector<std::thread> threads;
	// Even threads ask for level 9 and odd ones for level 2, so four race to create each grid and
	// must all get the one that was kept. Each thread writes its own element of a vector that is
	// not resized, and the elements are read only after the joins.
	for (size_t i = 0; i < seen.size(); ++i)
		threads.emplace_back([&, i] { seen[i] = terrain.GetPassLevelGrid(int32_t(9 - i % 2 * 7)); });
	for (std::thread& t : threads)
		t.join();
	for (size_t i = 0; i < seen.size(); ++i)
		EXPECT_EQ(seen[i], terrain.LevelPassGrids()[9 - i % 2 * 7].load()) << i;
	EXPECT_NE(seen[0], seen[1]);
	EXPECT_EQ(terrain.LowestPassLevel(), 2);
	EXPECT_EQ(terrain.HighestPassLevel(), 9);
	EXPECT_EQ(terrain.GetPassLevelGrid(2)->m_width, terrain.m_passWidth);
	EXPECT_NE(terrain.GetPassTypeGrid(4), nullptr);
	// Find does not create a grid, as the null result for this level showed earlier; it succeeds
	// now because the line above requested it.
	EXPECT_EQ(terrain.FindPassTypeGrid(4), terrain.GetPassTypeGrid(4));
}

TEST_F(TerrainTest, PassGridHashesSkipLevelsWithoutAPassGrid)
{
	VEX::Terrain terrain;
	terrain.SetSize(65, 65, 0);
	auto hash = [&] {
		MOR::HashXXH64 accumulator;
		terrain.HashPassGrids(accumulator);
		return accumulator.Digest();
	};
	// The expected hash is built up in the order the terrain must use: pass grid before type grid,
	// ground before levels. It keeps accumulating after Digest has been read.
	MOR::HashXXH64 expected;
	expected.UpdateValue(terrain.m_passGround->GetHash());
	expected.UpdateValue(terrain.m_passTypeGround->GetHash());
	const uint64_t ground = hash();
	EXPECT_EQ(ground, expected.Digest());

	// Requesting the type grid creates level 3 without a pass grid. Once the pass grid exists, the
	// type grid's value 2 enters the hash as well.
	terrain.GetPassTypeGrid(3)->SetValue(1, 1, 2);
	EXPECT_EQ(hash(), ground); // a type grid alone adds nothing
	terrain.GetPassLevelGrid(3);
	expected.UpdateValue(terrain.GetPassLevelGrid(3)->GetHash());
	expected.UpdateValue(terrain.GetPassTypeGrid(3)->GetHash());
	EXPECT_EQ(hash(), expected.Digest());
}

TEST_F(TerrainTest, BorderRingCompactionAndSerials)
{
	VEX::Terrain terrain;
	terrain.SetSize(129, 129, 0); // 127 x 127 pass cells: tile 0 is whole
	terrain.m_passGround->Fill(1);
	terrain.SetBorderImpassable();
	const int32_t last = terrain.m_passWidth - 1;
	for (int32_t i = 0; i <= last; ++i) {
		EXPECT_EQ(terrain.m_passGround->GetValue(i, 0) | terrain.m_passGround->GetValue(i, last) |
					  terrain.m_passGround->GetValue(0, i) | terrain.m_passGround->GetValue(last, i),
				  0u)
			<< i;
	}
	EXPECT_EQ(terrain.m_passGround->GetValue(1, 1), 1u);
	EXPECT_LT(terrain.m_passGround->m_tiles[0], 0); // a block
	// Refilling the ring makes the 64 x 64 cells of tile 0 equal again, but compaction is what
	// must turn the block back into the plain value 1.
	for (int32_t i = 0; i < 64; ++i)
		terrain.m_passGround->SetValue(0, i, 1), terrain.m_passGround->SetValue(i, 0, 1);
	terrain.CompactGrids();
	EXPECT_EQ(terrain.m_passGround->m_tiles[0], 1); // uniform again

	VEX::Terrain a, b;
	EXPECT_EQ(b.m_serial, a.m_serial + 1);
}

TEST_F(TerrainTest, SegmentsAreClippedToTheMap)
{
	VEX::Terrain terrain;
	terrain.SetSize(11, 11, 0); // 6000 x 6000
	MOR::Point a, b;
	EXPECT_TRUE(terrain.ClipSegmentToMap({10, 10, Z}, {5000, 20, 100}, a, b));
	EXPECT_EQ(a, (MOR::Point{10, 10, Z}));
	EXPECT_FALSE(terrain.ClipSegmentToMap({-5, 7000, Z}, {-5, 7000, 10}, a, b)); // vertical outside
	// The right end becomes 5999, not 6000, as the map's far edge is exclusive.
	EXPECT_TRUE(terrain.ClipSegmentToMap({-1000, 3000, Z}, {7000, 3000, Z}, a, b));
	EXPECT_EQ(a, (MOR::Point{0, 3000, Z}));
	EXPECT_EQ(b, (MOR::Point{5999, 3000, Z}));
	// The x range crosses the map, but y stays at -10, so no part of the segment is inside.
	EXPECT_FALSE(terrain.ClipSegmentToMap({-1000, -10, Z}, {7000, -10, Z}, a, b));
	// The segment starts below height 0 and passes it halfway, so it is shortened to begin there
	// rather than rejected.
	EXPECT_TRUE(terrain.ClipSegmentToMap({3000, 3000, -1000}, {3000, 3010, 1000}, a, b));
	EXPECT_EQ(a.z, 0);
}

} // namespace
