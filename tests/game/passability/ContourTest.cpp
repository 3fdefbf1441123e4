// Contour cells and their links, traced outline runs, ribbon strips and the
// hidden test of outline corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "VEX/serial/luaPStr.h"
#include "game/passability/Contour.h"
#include "game/tactics/FadeSets.h"
#include "tests/game/passability/passSlabTestSupport.h"

namespace contour_test {

using MOR::Point;
using test::kGround;
using test::SlabAt;
constexpr int32_t NZ = MOR::nInvalidZ;

// Slab tile (i, j)'s centre at z.
Point Tile(int32_t i, int32_t j, int32_t z = 700) { return {SlabAt(i), SlabAt(j), z}; }

bool Linked(const VEX::ContourCellMap& map, const Point& a, int d, const Point& b)
{
	// Index 0 of the links is the neighbour towards -x and 2 the one towards +x. A missing cell
	// counts as not linked.
	const VEX::ContourCell* cell = map.Find(a);
	return cell && cell->links[d] == b;
}
int LinkCount(const VEX::ContourCellMap& map, const Point& a)
{
	const VEX::ContourCell* cell = map.Find(a);
	// A missing cell gives -1, so a test that expects 0 links also proves that the cell exists.
	return cell ? int(std::count_if(std::begin(cell->links), std::end(cell->links), VEX::IsContourLinkSet)) : -1;
}

TEST(ContourCells, KeysAreTileCentresAtTheLevelAtOrAbove)
{
	// The table needs a map without terrain: with one, a position without z takes its level from
	// the ground height instead of keeping no z.
	ASSERT_EQ(VEX::GetTerrain(), nullptr);
	const struct {
		Point p, key;
	} cases[] = {
		{{100, 100, 10}, {600, 600, 700}},    {{1100, 1000, 650}, {600, 600, 700}},
		{{100, 100, 701}, {600, 600, 1400}},  {{1300, 2500, 700}, {1800, 3000, 700}},
		{{-100, 5, -10}, {600, 600, 0}},      {{100, 100, NZ}, {600, 600, NZ}},
		{{100, 100, INT32_MAX - 1}, {600, 600, NZ}}, // its level would leave the int32 range
	};
	// Heights round up to a multiple of 700, so 10 gives 700, 701 gives 1400 and -10 gives 0. For
	// INT32_MAX - 1 the next multiple is 2147483800, above the largest int32 of 2147483647, and
	// the key goes without z.
	for (const auto& c : cases)
		EXPECT_EQ(VEX::GetContourCellKey(c.p), c.key) << c.p.x << " " << c.p.z;
}

TEST(ContourCells, WithoutAMapFlatCellsLinkOnlyToFlatCellsAndPassConnectionLinksNothing)
{
	ASSERT_TRUE(VEX::g_PathContext.empty());
	// A block of two by two tiles, one row without z and one at 700, so every cell has one
	// neighbour of its own sort and one of the other.
	const Point positions[] = {Tile(0, 0, NZ), Tile(1, 0, NZ), Tile(1, 1, 700), Tile(0, 1, 700)};
	VEX::ContourCellMap map;
	VEX::BuildContourCells(map, positions, 4, false, 0xFFFFFFFF);
	ASSERT_EQ(map.Size(), 4u);
	EXPECT_TRUE(Linked(map, Tile(1, 0, NZ), 0, Tile(0, 0, NZ)));
	EXPECT_TRUE(Linked(map, Tile(1, 1), 0, Tile(0, 1)));
	EXPECT_EQ(LinkCount(map, Tile(1, 0, NZ)), 1); // not to (1, 1) at 700
	EXPECT_EQ(LinkCount(map, Tile(0, 1)), 1);

	// The same map object is filled again; the zero counts show that links of the first build
	// don't survive. With no pass data at all, pass connection finds nothing to link over.
	VEX::BuildContourCells(map, positions, 4, true, 0xFFFFFFFF);
	for (const Point& p : positions)
		EXPECT_EQ(LinkCount(map, p), 0);
}

// Wraps the builders so that a test can pass lists and compare lists. TearDown restores the engine
// variables and the hidden set that tests change, since these are global and outlive the fixture.
class ContourMap : public test::PassSlabMapTest {
protected:
	void TearDown() override
	{
		VEX::ClearCCMT();
		VEX::ContoursRadiusSteps.m_value = 1;
		VEX::UseNewFillInContourImpl.m_value = 1;
		// Drops what a test left on the stack, such as a pstr it created and didn't pop.
		lua_settop(L, 0);
		PassSlabMapTest::TearDown();
	}

	VEX::ContourCellMap CellMap(std::vector<Point> positions, bool passConnection = false, uint32_t mask = 0xFFFFFFFF)
	{
		VEX::ContourCellMap map;
		VEX::BuildContourCells(map, positions.data(), positions.size(), passConnection, mask);
		return map;
	}

	// The runs of the positions, each as its list of points.
	std::vector<std::vector<Point>> Runs(const std::vector<Point>& positions, const std::vector<Point>& omitted = {},
										 int32_t offset = 600, int32_t offsetZ = 0)
	{
		std::vector<Point> points;
		std::vector<int32_t> starts;
		// Pass connection is off and the tunnel mask is 0, so these outlines depend on the
		// positions and the omitted tiles alone.
		VEX::BuildContours(points, starts, positions.data(), positions.size(), false, 0, offset, offsetZ,
						   omitted.data(), omitted.size());
		std::vector<std::vector<Point>> runs;
		// A start is an index into the shared point list, and a run ends where the next one
		// starts. Starts {0, 5} with 10 points are two runs of five; the last run ends with the
		// list.
		for (size_t j = 0; j < starts.size(); ++j)
			runs.emplace_back(points.begin() + starts[j], j + 1 < starts.size() ? points.begin() + starts[j + 1]
																				 : points.end());
		return runs;
	}

	// The vertices of a strip written into a new pstr.
	std::vector<VEX::MeshVertex> Strip(const std::vector<Point>& line, int32_t width = 480, int32_t r2d = 240,
									   int32_t rv = 80)
	{
		// The new pstr sits on the Lua stack, which keeps the collector from taking it until the
		// bytes are copied out; the pop has to come after the copy.
		VEX::LuaPStr& pstr = *VEX::LuaPStr::Create(L, nullptr, 0, 0, 0);
		VEX::FillContourStrip(L, pstr, line.data(), line.size(), width, r2d, rv);
		EXPECT_TRUE(pstr.m_uFlags & VEX::pstrfBinary);
		EXPECT_EQ(pstr.m_nLength % 96, 0);
		std::vector<VEX::MeshVertex> vertices(size_t(pstr.m_nLength) / 32);
		// An empty vector may return null from data(), which memcpy must not get even for a length
		// of zero.
		if (!vertices.empty())
			std::memcpy(vertices.data(), pstr.m_pData, size_t(pstr.m_nLength));
		lua_pop(L, 1);
		return vertices;
	}

	VEX::GameObject* SlabObject(const Point& pos)
	{
		// The class is made on first use; 0 means not made yet.
		if (!m_slabClass)
			m_slabClass = MakeClass("ContourSlab");
		VEX::GameObject* object = VEX::GameObject::Create(m_slabClass, pos, 0);
		object->SetEnumFlags(VEX::efPathSlab | VEX::efApplyToGrids);
		return object;
	}

	uint16_t m_slabClass = 0;
};

TEST_F(ContourMap, ACellKeepsTheSlabAndPassStateOfItsLastPosition)
{
	Slab(0, 1, 1, 1);
	Cells(kGround, 1, 1, 3, 3, 0);
	Tunnel(Tile(1, 1, NZ), Tile(4, 1, NZ), 1);
	const Point key{1800, 1800, 700};
	// Both positions fall into one cell, as heights 10 and 700 both round up to 700. The later one
	// decides what the cell keeps, so the reversed order below gives the slab at 0 and pass state
	// 0.
	VEX::ContourCellMap map = CellMap({{1300, 1300, 10}, {2300, 2200, 700}});
	ASSERT_EQ(map.Size(), 1u);
	const VEX::ContourCell* cell = map.Find(key);
	ASSERT_NE(cell, nullptr);
	// The levels above and the ground fail; the tunnel over the blocked
	// ground cell is the slab.
	EXPECT_EQ(cell->position, Tile(1, 1, NZ));
	EXPECT_EQ(cell->passState, 1);
	map = CellMap({{2300, 2200, 700}, {1300, 1300, 10}});
	EXPECT_EQ(map.Find(key)->position, Tile(1, 1, 0));
	EXPECT_EQ(map.Find(key)->passState, 0);

	SetHeight(1000);
	// The position has no z, so the terrain height of 1000 is rounded up to the next level.
	EXPECT_EQ(VEX::GetContourCellKey({100, 100, NZ}), (Point{600, 600, 1400}));
}

TEST_F(ContourMap, NeighboursLinkOnTheirLevelFirstThenALevelUpOrDown)
{
	// (1, 0) at 700 has no -x neighbour on its level: the one above is
	// free and wins; once that is taken by its own level, the one below.
	VEX::ContourCellMap map = CellMap({Tile(1, 0), Tile(0, 0, 1400), Tile(0, 0, 0)});
	EXPECT_TRUE(Linked(map, Tile(1, 0), 0, Tile(0, 0, 1400)));
	// A link is held by both cells, in opposite directions.
	EXPECT_TRUE(Linked(map, Tile(0, 0, 1400), 2, Tile(1, 0)));
	EXPECT_EQ(LinkCount(map, Tile(0, 0, 0)), 0); // one tile, 700 apart: never linked
	map = CellMap({Tile(1, 0), Tile(0, 0, 1400), Tile(0, 0, 0), Tile(1, 0, 1400)});
	EXPECT_TRUE(Linked(map, Tile(1, 0, 1400), 0, Tile(0, 0, 1400)));
	// The upper tile now belongs to the cell on its own level, so the cell at 700 falls back to
	// the one below.
	EXPECT_TRUE(Linked(map, Tile(1, 0), 0, Tile(0, 0, 0)));
	EXPECT_TRUE(Linked(map, Tile(0, 0, 0), 2, Tile(1, 0)));
}

TEST_F(ContourMap, PassConnectionLinksOnlyOverPassableCells)
{
	// With the ground gone, just the slabs placed below are passable, and tile 4 stays without
	// any.
	Cells(kGround, 0, 0, 30, 30, 0);
	for (int32_t i = 1; i <= 3; ++i)
		Slab(0, i, 1, 1);
	Slab(0, 5, 1, 1);
	Cells(0, 3, 2, 3, 2, 0); // between tiles 1 and 2
	// Tile 6: a tunnel entrance on an empty cell (pass state 1); tile 7 open.
	Tunnel(Tile(6, 1, 0), Tile(6, 5, 0), 1);
	Slab(0, 7, 1, 1);
	std::vector<Point> tiles;
	for (int32_t i = 1; i <= 7; ++i)
		tiles.push_back(Tile(i, 1, 0));
	const VEX::ContourCellMap map = CellMap(tiles, true, 0);
	// The pass states seen here are -1 for no pass data, 0 for an open slab and 1 for a tunnel
	// entrance.
	EXPECT_EQ(map.Find(Tile(4, 1, 0))->passState, -1);
	EXPECT_EQ(map.Find(Tile(6, 1, 0))->passState, 1);
	EXPECT_EQ(LinkCount(map, Tile(1, 1, 0)), 0);
	EXPECT_TRUE(Linked(map, Tile(3, 1, 0), 0, Tile(2, 1, 0)));
	// No pass data: it links to its neighbour behind, not to the one ahead.
	EXPECT_TRUE(Linked(map, Tile(4, 1, 0), 0, Tile(3, 1, 0)));
	EXPECT_EQ(LinkCount(map, Tile(4, 1, 0)), 1);
	EXPECT_EQ(LinkCount(map, Tile(6, 1, 0)), 0);
	// Its slab is open, but the neighbour behind it is the tunnel entrance, which takes no link.
	EXPECT_EQ(LinkCount(map, Tile(7, 1, 0)), 0);
	// With pass connection off, the blocked cell between tiles 1 and 2 no longer matters.
	EXPECT_TRUE(Linked(CellMap(tiles, false, 0), Tile(2, 1, 0), 0, Tile(1, 1, 0)));
}

TEST_F(ContourMap, ATunnelReplacesALinkOfGreaterHeightDifference)
{
	// (1, 1) and (3, 1) at 700 link through (2, 1) at 1400, 700 apart; the
	// tunnel from (1, 1) to (3, 1) is level. A tunnel to a tile in neither
	// its row nor its column links nothing.
	Tunnel(Tile(1, 1), Tile(3, 1), 1);
	Tunnel(Tile(1, 4), Tile(2, 5), 1);
	const std::vector<Point> tiles{Tile(1, 1), Tile(2, 1, 1400), Tile(3, 1), Tile(1, 4), Tile(2, 5)};
	VEX::ContourCellMap map = CellMap(tiles, false, 0);
	EXPECT_TRUE(Linked(map, Tile(1, 1), 2, Tile(2, 1, 1400)));
	EXPECT_TRUE(Linked(map, Tile(3, 1), 0, Tile(2, 1, 1400)));
	// Mask 1 takes the tunnels in, while 0 above and 2 below leave them out. The tunnel's height
	// difference of 0 beats the 700 of the links through (2, 1).
	map = CellMap(tiles, false, 1);
	EXPECT_TRUE(Linked(map, Tile(1, 1), 2, Tile(3, 1)));
	EXPECT_TRUE(Linked(map, Tile(3, 1), 0, Tile(1, 1)));
	// Both ends now point at each other, so the cell between them must lose its links too; a link
	// held by one side alone would break the tracing.
	EXPECT_EQ(LinkCount(map, Tile(2, 1, 1400)), 0);
	EXPECT_EQ(LinkCount(map, Tile(1, 4)), 0);
	EXPECT_EQ(LinkCount(CellMap(tiles, false, 2), Tile(2, 1, 1400)), 2); // the mask misses the tunnels
}

// The default z of 0 is the height of the expected outlines, although Tiles places its cells at
// 700.
std::vector<Point> Flat(std::initializer_list<std::pair<int32_t, int32_t>> xy, int32_t z = 0)
{
	std::vector<Point> points;
	for (const auto& [x, y] : xy)
		points.push_back({x, y, z});
	return points;
}

std::vector<Point> Tiles(std::initializer_list<std::pair<int32_t, int32_t>> ij)
{
	std::vector<Point> tiles;
	for (const auto& [i, j] : ij)
		tiles.push_back(Tile(i, j));
	return tiles;
}

TEST_F(ContourMap, OutlinesRunAroundTheAreasAndLeaveTheHolesOut)
{
	// Three tiles span 0 to 3600, and the outline stands 600 outside them: -600 to 4200. A single
	// tile gives -600 to 1800 in the same way. The ring shares this square with its hole yielding
	// no run.
	const std::vector<Point> square = Flat({{-600, -600}, {4200, -600}, {4200, 4200}, {-600, 4200}, {-600, -600}});
	const struct {
		const char* what;
		std::vector<Point> tiles;
		std::vector<std::vector<Point>> runs;
	} cases[] = {
		{"one cell", Tiles({{0, 0}}), {Flat({{-600, -600}, {1800, -600}, {1800, 1800}, {-600, 1800}, {-600, -600}})}},
		{"two cells", Tiles({{0, 0}, {1, 0}}),
		 {Flat({{-600, -600}, {3000, -600}, {3000, 1800}, {-600, 1800}, {-600, -600}})}},
		{"a ring", Tiles({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}}), {square}},
		{"an L", Tiles({{0, 0}, {1, 0}, {0, 1}}),
		 {Flat({{-600, -600}, {3000, -600}, {3000, 1800}, {1800, 1800}, {1800, 3000}, {-600, 3000}, {-600, -600}})}},
		{"diagonal cells", Tiles({{0, 0}, {1, 1}}),
		 {Flat({{-600, -600}, {1800, -600}, {1800, 1800}, {-600, 1800}, {-600, -600}}),
		  Flat({{600, 600}, {3000, 600}, {3000, 3000}, {600, 3000}, {600, 600}})}},
		{"a ring open at a corner", Tiles({{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}}),
		 {Flat({{-600, -600}, {4200, -600}, {4200, 3000}, {3000, 3000}, {3000, 4200}, {-600, 4200}, {-600, -600}})}},
	};
	// A closed run may start at any of its corners (a split outline keeps
	// the start of the whole): each is turned to start at its lowest point.
	auto canonical = [](std::vector<Point> run) {
		// The last point repeats the first, so it is dropped before the rotation and the new first
		// point is appended after it; otherwise the old start would appear twice in the middle.
		run.pop_back();
		std::rotate(run.begin(), std::min_element(run.begin(), run.end(), [](const Point& a, const Point& b) {
						return a.x != b.x ? a.x < b.x : a.y < b.y;
					}),
					run.end());
		run.push_back(run.front());
		return run;
	};
	for (const auto& c : cases) {
		std::vector<std::vector<Point>> runs = Runs(c.tiles);
		for (auto& run : runs)
			run = canonical(run);
		// The order by first x is enough to match the expected lists because the two outlines of
		// the diagonal cells start at -600 and 600.
		std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a[0].x < b[0].x; });
		EXPECT_EQ(runs, c.runs) << c.what;
	}
}

TEST_F(ContourMap, OmittedTilesLeaveTheirStretchesOpen)
{
	// The tiles are added row by row, so (2, 2) comes last and the notched block below can drop it
	// with end() - 1.
	std::vector<Point> block;
	for (int32_t j = 0; j < 3; ++j)
		for (int32_t i = 0; i < 3; ++i)
			block.push_back(Tile(i, j));
	const struct {
		const char* what;
		std::vector<Point> omitted;
		std::vector<std::vector<Point>> runs;
	} cases[] = {
		{"the bottom row", Tiles({{0, 0}, {1, 0}, {2, 0}}),
		 {Flat({{4200, -600}, {4200, 4200}, {-600, 4200}, {-600, -600}})}},
		{"the bottom middle", Tiles({{1, 0}}),
		 {Flat({{600, -600}, {4200, -600}, {4200, 4200}, {-600, 4200}, {-600, -600}})}},
		{"an inner tile", Tiles({{1, 1}}),
		 {Flat({{-600, -600}, {4200, -600}, {4200, 4200}, {-600, 4200}, {-600, -600}})}},
		{"every tile", block, {}},
	};
	for (const auto& c : cases)
		EXPECT_EQ(Runs(block, c.omitted), c.runs) << c.what;
	// The centre of a block without its top-right tile touches the outline
	// at its concave corner only.
	std::vector<Point> notched(block.begin(), block.end() - 1);
	EXPECT_EQ(Runs(notched, Tiles({{1, 1}})), Runs(notched));
}

TEST_F(ContourMap, HeightsAStepApartMakeAVerticalStep)
{
	// Two linked cells; the corners of the second stand higher.
	for (int32_t rise : {174, 175}) {
		std::vector<VEX::ContourVertex> V;
		const Point a{600, 600, 700}, b{1800, 600, 700};
		// The corners go once around both cells, a's first two, b's four and a's last two, so the
		// outline crosses between the heights twice.
		for (auto [key, corner] : {std::pair{a, 0}, {a, 1}, {b, 0}, {b, 1}, {b, 2}, {b, 3}, {a, 2}, {a, 3}})
			V.push_back({key, corner, key, key == b ? 1000 + rise : 1000, 0});
		std::vector<Point> points;
		std::vector<int32_t> starts;
		VEX::EmitContourRun(points, starts, 600, V, 0, V.size(), true);
		ASSERT_EQ(starts, std::vector<int32_t>{0});
		int steps = 0;
		for (size_t i = 1; i < points.size(); ++i)
			steps += points[i].x == points[i - 1].x && points[i].y == points[i - 1].y;
		// A rise of 175 makes a step, one up and one down, and 174 makes none. A step shows as two
		// points in a row with the same x and y.
		EXPECT_EQ(steps, rise == 175 ? 2 : 0) << rise;
		EXPECT_EQ(points.front(), points.back());
	}
}

TEST_F(ContourMap, CornerHeightsFollowTheTerrainUnderFlatCellsAndAddTheOffset)
{
	const std::vector<std::vector<Point>> runs = Runs({Tile(0, 0, NZ)}, {}, 600, 150);
	ASSERT_EQ(runs.size(), 1u);
	// The ground is at 0 here, so the height is the offset alone.
	for (const Point& p : runs[0])
		EXPECT_EQ(p.z, 150);
}

// --- Strips -----------------------------------------------------------------------------------

TEST_F(ContourMap, AClosedSquareWithoutRoundingGetsMitredCorners)
{
	// Zero radius steps turn the rounding off, so each corner gets a single mitred section.
	VEX::ContoursRadiusSteps.m_value = 0;
	const std::vector<Point> square = Flat({{0, 0}, {2400, 0}, {2400, 2400}, {0, 2400}, {0, 0}});
	const std::vector<VEX::MeshVertex> v = Strip(square);
	// Four sides of two triangles with three vertices each.
	ASSERT_EQ(v.size(), 24u);
	// Side 0 runs inside, side 1 outside, both 240 off each corner.
	const Point inside[] = {{240, 240, 0}, {2160, 240, 0}, {2160, 2160, 0}, {240, 2160, 0}, {240, 240, 0}};
	for (size_t s = 0; s < 4; ++s) {
		// Six vertices make one side of the square: 0 and 1 are the two edges of the strip at its
		// start, and 4 is the inner edge at its end.
		const VEX::MeshVertex* t = &v[6 * s];
		EXPECT_EQ((Point{t[0].x, t[0].y, t[0].z}), inside[s]);
		EXPECT_EQ((Point{t[4].x, t[4].y, t[4].z}), inside[s + 1]);
		// The corner lies halfway between the two edges, so inner 240 and outer -240 add up to
		// twice its x of 0.
		EXPECT_EQ(t[1].x + t[0].x, 2 * square[s].x);
		EXPECT_EQ(t[0].u, 240 * s);
		// A side ends at the u where the next one starts, so the texture runs on around the
		// corner.
		EXPECT_EQ(t[2].u, 240 * (s + 1));
		EXPECT_EQ(t[0].v, 0);
		EXPECT_EQ(t[1].v, 1);
	}
	for (const VEX::MeshVertex& x : v) {
		EXPECT_EQ(x.colour, 0xFFFFFFFFu);
		EXPECT_EQ(x.nx | x.ny, 0);
		EXPECT_EQ(x.nz, 4096);
	}
}

TEST_F(ContourMap, AnOpenLineIsOneSectionPairAndAStillSideOneTriangle)
{
	EXPECT_EQ(Strip(Flat({{0, 0}, {3000, 0}})).size(), 6u);
	EXPECT_TRUE(Strip(Flat({{0, 0}})).empty());
	VEX::LuaPStr& pstr = *VEX::LuaPStr::Create(L, nullptr, 0, 0, 0);
	VEX::ContourStrip strip(L, pstr);
	// Both sections have the same point on side 0, so one of the two triangles would have no area.
	// It is left out, and 96 bytes for one triangle remain.
	strip.AddSection({0, 0, 0}, {0, 240, 0}, {0, -240, 0}, 0xFFFFFFFF);
	strip.AddSection({500, 0, 0}, {0, 240, 0}, {500, -240, 0}, 0xFFFFFFFF);
	EXPECT_EQ(pstr.m_nLength, 96);
}

TEST_F(ContourMap, ARoundedCornerOfTheOlderFillInIsAChamferAtTheTangentPoints)
{
	VEX::UseNewFillInContourImpl.m_value = 0;
	const std::vector<VEX::MeshVertex> v = Strip(Flat({{0, 0}, {2400, 0}, {2400, 2400}}));
	// Sections: the start, the two tangent points, the end. Side 0 stays
	// put between the tangent points: one triangle there.
	ASSERT_EQ(v.size(), 15u);
	EXPECT_EQ((Point{v[2].x, v[2].y, v[2].z}), (Point{2160, -240, 0})); // side 1 at the incoming tangent
	EXPECT_EQ((Point{v[8].x, v[8].y, v[8].z}), (Point{2640, 240, 0}));  // and at the outgoing one
	EXPECT_EQ((Point{v[6].x, v[6].y, v[6].z}), (Point{2160, 240, 0}));
	EXPECT_EQ((Point{v[9].x, v[9].y, v[9].z}), (Point{2160, 240, 0}));
}

TEST_F(ContourMap, OnlyAHiddenRoundedCornerOfTheNewerFillInTurnsTransparent)
{
	VEX::HideCCMT(SlabObject({0, 0, 2000}), false);
	const std::vector<Point> square = Flat({{0, 0}, {2400, 0}, {2400, 2400}, {0, 2400}, {0, 0}}, 2000);
	auto transparent = [](const std::vector<VEX::MeshVertex>& v) {
		return std::count_if(v.begin(), v.end(), [](const VEX::MeshVertex& x) { return x.colour == 0x00FFFFFF; });
	};
	const std::vector<VEX::MeshVertex> rounded = Strip(square);
	// Some vertices must turn transparent but not all, as the hidden object stands at one corner
	// of the square.
	EXPECT_GT(transparent(rounded), 0);
	EXPECT_LT(transparent(rounded), std::ptrdiff_t(rounded.size()));
	VEX::UseNewFillInContourImpl.m_value = 0;
	EXPECT_EQ(transparent(Strip(square)), 0);
	// The fill-in is set back first, so the last check differs from the first by the radius steps
	// alone.
	VEX::UseNewFillInContourImpl.m_value = 1;
	VEX::ContoursRadiusSteps.m_value = 0; // mitred only
	EXPECT_EQ(transparent(Strip(square)), 0);
}

TEST_F(ContourMap, APointIsHiddenHighAboveTheTerrainWhenItsNearestSlabObjectIs)
{
	VEX::GameObject* near = SlabObject({1000, 0, 2000});
	VEX::HideCCMT(near, false);
	EXPECT_FALSE(VEX::IsContourPtHidden({0, 0, 600}));
	EXPECT_TRUE(VEX::IsContourPtHidden({0, 0, 2000}));
	EXPECT_FALSE(VEX::IsContourPtHidden({3500, 0, 2000})); // 2500 away
	// The new object is 100 away against 1000 for the hidden one, and only the nearest counts.
	SlabObject({0, 100, 2000});
	EXPECT_FALSE(VEX::IsContourPtHidden({0, 0, 2000})); // a nearer one shows
}

TEST_F(ContourMap, AMapBorderEdgeIsSampledEvery1200)
{
	std::vector<Point> list;
	VEX::WalkMapBorderEdge(list, {0, 0, 0}, {13000, 0, 0}, {0, 600, 11200});
	// With the third point at 1200 and the last at 12000 there are two points per 1200, 10 * 2 +
	// 1. The remaining 1000 of the edge gets none, just as the edge of 1100 below is too short for
	// any.
	ASSERT_EQ(list.size(), 21u);
	EXPECT_EQ(list.front(), (Point{0, 0, 0}));
	EXPECT_EQ(list[2], (Point{1200, 0, 0}));
	EXPECT_EQ(list.back(), (Point{12000, 0, 0}));
	list.clear();
	VEX::WalkMapBorderEdge(list, {0, 0, 0}, {1100, 0, 0}, {0, 600, 11200});
	EXPECT_TRUE(list.empty());
}

} // namespace contour_test
