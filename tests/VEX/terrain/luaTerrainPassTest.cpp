// The pass functions of the table `terrain` on the 33 x 33 vertex path map:
// 31 x 31 pass cells of 600 from the pass origin 300, all passable unless a
// test blocks some; cell (x, y) has its centre at (600 x + 600, 600 y + 600).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crImageLoad.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainPass.h"
#include "scratchFolder.h"
#include "tests/VEX/terrain/terrainTestSupport.h"

namespace {

using MOR::nInvalidZ;
using MOR::Point;

// Base for the pass tests. They change the grids directly through these helpers and then ask the
// script functions, so grid and script answers are checked against each other.
class TerrainPass : public test::TerrainMapTest {
protected:
	// Two classes alike, so that class 1 has a context too.
	void TwoClasses() { SetClasses("{'land'}", "{{ land = 10 }, { land = 10 }}"); }
	// Refers to the map's own grid, so writes take effect at once. The tests also use it to bring
	// a level into being: level 1 counts as having no grid until a test has called Level(1).
	VEX::PassGrid& Level(int32_t level) { return *Ground().GetPassLevelGrid(level); }
	// Reads the mark from the map itself, so the result does not depend on the script function
	// that queries it.
	bool Forced(int32_t x, int32_t y) { return Ground().m_forcedImpassable->GetValue(x, y) != 0; }
};

TEST_F(TerrainPass, QueriesReadTheClassAndTheLevelOfAPosition)
{
	TwoClasses();
	// A level is z / 700 and a cell (x - 300) / 600, so this opens the cell of (9900, 9900) at z
	// 1400. Level 0 is a grid of its own, apart from the ground, which is meant when a position
	// has no z.
	Level(2).SetValue(16, 16, 1);
	Level(0).SetValue(16, 16, 1);
	Block(5, 5, 5, 5);
	// With three numbers the last is the class; with four the third is z. Truncation puts z -1 on
	// level 0, while -700 is level -1, which has no grid. FindPassableZ answers 2147483647, the
	// mark for no z, when the ground itself is passable. An unknown class is reported and answered
	// with a default, such as cost 100.
	CheckCalls({
		{"terrain.IsPassable(9900, 9900)", "true", ""},
		{"terrain.IsPassable(3300, 3300)", "false", ""},
		{"terrain.IsPassable(9900, 9900, 1)", "true", ""}, // 1 is the class, not z
		{"terrain.IsPassable(9900, 9900, 1400, 1)", "true", ""},
		{"terrain.IsPassable(9900, 9900, 2100, 1)", "false", ""}, // level 3 has no grid
		{"terrain.IsPassable(point(9900, 9900, -1))", "true", ""}, // level 0
		{"terrain.IsPassable(point(9900, 9900, -700))", "false", ""},
		{"terrain.IsPassable(9900, 9900, 7)", "false", "VEX::l_IsPassable: pPFContext"},
		{"terrain.IsPassable(9900)", "false", "VEX::l_IsPassable: Invalid Number of Arguments"},
		{"terrain.IsPassable('x')", "false", "VEX::l_IsPassable: Expected point"},
		{"terrain.GetPassCost(9900, 9900, 5)", "100", "VEX::l_GetPassCost: pPFContext"},
		{"terrain.GetPassCost(9900, 9900)", "10", ""},
		{"terrain.GetPassType(9900, 9900)", "0", ""},
		{"terrain.GetPassType(point(1, 2), 3)", "0 0", "VEX::l_GetPassType: Invalid Number of Arguments"},
		{"terrain.FindPassableZ(9900, 9900)", "2147483647", ""},
		{"terrain.FindPassableZ(point(9900, 9900, 1400))", "1400", ""},
		{"terrain.IsTunnelPassable(9900, 9900)", "false", ""},
	});
	// Its start lies at (9900, 9900) with no z. Position (9901, 9900) is in the same pass cell and
	// still does not match, so the lookup goes by exact position, not by cell.
	m_realm.m_tunnels->Add(nullptr, {9900, 9900, nInvalidZ}, {3900, 3900, nInvalidZ}, 0, 1, 1, 0);
	CheckCalls({
		{"terrain.IsTunnelPassable(9900, 9900)", "true", ""},
		{"terrain.IsTunnelPassable(9901, 9900)", "false", ""}, // not the tunnel's own start point
	});
}

TEST_F(TerrainPass, FindPassableWidensItsRadiusUntilTheMaximum)
{
	// The rows fit a rule that tries a fixed radius only if twice that radius is within the
	// maximum: 10000 is skipped for 15000 but tried for 20000, and 50000 is tried for 100000. The
	// maximum itself always comes last, and -1 is passed on unchanged.
	struct Case {
		int32_t maxDistance;
		std::vector<int32_t> radii;
	};
	for (const Case& c : std::initializer_list<Case>{{15000, {15000}}, {-1, {10000, 50000, -1}}, {20000, {10000, 20000}},
													 {100000, {10000, 50000, 100000}}}) {
		std::vector<int32_t> radii;
		// Never finds anything, so the search has to run through its whole list of radii, which is
		// recorded on the way.
		const Point found = VEX::FindPassableByTrials(c.maxDistance, [&radii](int32_t radius) {
			radii.push_back(radius);
			return MOR::InvalidPoint;
		});
		EXPECT_FALSE(found.IsValid());
		EXPECT_EQ(radii, c.radii) << c.maxDistance;
	}
	int calls = 0;
	VEX::FindPassableByTrials(-1, [&calls](int32_t) {
		++calls;
		return Point{1, 2, nInvalidZ};
	});
	EXPECT_EQ(calls, 1) << "a valid answer ends the trials";

	// Covers 9300 to 11100 on both axes. From (9900, 9900) the near sides are 600 away and the far
	// ones 1200, so the answer lies one unit outside a near side, at 9299.
	Block(15, 15, 17, 17);
	// A true as the last argument turns the answer from a point into plain numbers. An unknown
	// class is reported, but a bad position gets no answer and no report.
	CheckCalls({
		{"terrain.FindPassable(9900, 9900)", "(9900, 9299)", ""}, // the nearest passable point
		{"terrain.FindPassable(point(9900, 9900), 0, -1, 0, 0, true)", "9900 9299", ""},
		{"terrain.FindPassable(9900, 9900, nil, 7)", "", "VEX::l_FindPassable: pPFContext"},
		{"terrain.FindPassable('x')", "", ""},
	});
}

TEST_F(TerrainPass, FindPassableTileReadsItsOptionsByFlags)
{
	// The flags say which further arguments follow and in what shape the answer comes. With 0x21
	// the maximum and minimum distance are read before the list size; 0x400 reads a filter and a
	// value handed to it after x, y and z. A list without a size limit needs a distance limit, or
	// it would have no bound, and 0x10, which asks for plain numbers, cannot be joined with a
	// list. The plain answer is the start position itself, not its cell's centre.
	CheckCalls({
		{"terrain.FindPassableTile(9900, 9900)", "(9900, 9900)", ""}, // the start itself first
		{"terrain.FindPassableTile(9900, 9900, nil, 0x10)", "9900 9900", ""},
		{"#terrain.FindPassableTile(9900, 9900, nil, 0x21, 1000, 0, 3)", "3", ""},
		{"terrain.FindPassableTile(9900, 9900, nil, 0x20, 0)", "", ""},
		{"terrain.FindPassableTile(9900, 9900, nil, 0x400, function(x, y, z, want) return x == want end, 9000)",
		 "(9000, 9600)", ""},
		{"terrain.FindPassableTile(9900, 9900, nil, 0x20, true)", "",
		 "VEX::l_FindPassableTile: nListSize >= 0 || nMaxDist < INT_MAX"},
		{"terrain.FindPassableTile(9900, 9900, nil, 0x30, 3)", "", "VEX::l_FindPassableTile: !nListSize || !bReturnXYZ"},
		{"terrain.FindPassableTile(9900, 9900, nil, 0x1, 10, 20)", "", "VEX::l_FindPassableTile: nMaxDist > nMinDist"},
		{"terrain.FindPassableTile(9900, 9900, nil, 0x2, 'x')", "",
		 "VEX::l_FindPassableTile: lua_istable(L, idx) || lua_isnoneornilorbool(L, idx)"},
		{"terrain.FindPassableTile(9900, 9900, nil, 0x400, 5)", "",
		 "VEX::l_FindPassableTile: lua_isfunction(L, idx) || lua_isnoneornilorbool(L, idx)"},
	});
}

TEST_F(TerrainPass, FindReachableFloodsFromTheStartCell)
{
	// Builds Lua text that joins all points found into one string, since FindReachable returns
	// them as separate values and == would compare just the first.
	auto seeded = [](int seed) {
		return "(function(...) local t = {} for i, p in ipairs{...} do t[i] = tostring(p) end return "
			   "table.concat(t) end)(terrain.FindReachable(point(9900, 9900), const.tfrResCount, 4, const.tfrRandom, " +
			   std::to_string(seed) + "))";
	};
	// Both searches run within one expression, so a generator that carried its state from one call
	// to the next would make them differ.
	const std::string sameSeed = seeded(7) + " == " + seeded(7);
	// Rules come as a constant followed by its arguments; an unknown one stops the call with a
	// report. tfrLimitDist takes the maximum first, and a minimum above it answers nothing without
	// a report. tfrResCollect without a table returns a new one and its size; given a table it
	// appends and returns the new size, so {1} plus two points gives 3. Under the box filter the
	// centre at 9000 is not inside a box ending there, so (8400, 8400) is the nearest.
	CheckCalls({
		{"terrain.FindReachable(point(9900, 9900))", "(10200, 10200)", ""},
		{"terrain.FindReachable(9900, 9900, 700)", "", "VEX::l_FindReachable: grid0"}, // level 1 has no grid
		{"terrain.FindReachable(point(9900, 9900), const.tfrResCount, 0)", "", ""},
		{"terrain.FindReachable(point(9900, 9900), 19)", "", "VEX::l_FindReachable: Unknown rule: 19"},
		{"terrain.FindReachable(point(9900, 9900), const.tfrLimitDist, 0xFFFF, -1)", "",
		 "VEX::l_FindReachable: nMinDist >= 0 && nMaxDist <= 0xffff"},
		{"terrain.FindReachable(point(9900, 9900), const.tfrLimitDist, 100, 200)", "", ""},
		{"select('#', terrain.FindReachable(point(9900, 9900), const.tfrResCount, 5))", "5", ""},
		{"(function(t, n) return type(t), #t, n end)(terrain.FindReachable(point(9900, 9900), const.tfrResCollect, "
		 "nil, nil, const.tfrResCount, 3))",
		 "table 3 3", ""},
		{"(function(t) return terrain.FindReachable(point(9900, 9900), const.tfrResCollect, t, nil, const.tfrResCount, "
		 "2), #t end)({1})",
		 "3 3", ""},
		{sameSeed.c_str(), "true", ""},
		// From a cell's corner its four cells are seeds 424 away; from its
		// centre only that cell, then its sides 600 away (diagonals: 848).
		{"select('#', terrain.FindReachable(point(9900, 9900), const.tfrResCount, -1, const.tfrLimitDist, 600, 0))",
		 "4", ""},
		{"select('#', terrain.FindReachable(point(10200, 10200), const.tfrResCount, -1, const.tfrLimitDist, 600, 0))",
		 "5", ""},
		{"terrain.FindReachable(point(10200, 10200), const.tfrResCount, 2, const.tfrLimitDist, 600, 600)",
		 "(9600, 10200) (10800, 10200)", ""},
		{"terrain.FindReachable(point(9900, 9900), const.tfrBoxFilter, box(0, 0, 9000, 9000), const.tfrResCount, 1)",
		 "(8400, 8400)", ""},
	});
	// The ground is closed completely and level 1 opened completely, so the start has to change
	// level and the answer carries z 700.
	Level(1).Fill(1);
	Block(0, 0, 30, 30);
	// The cell centre found is 300 away on both axes, 424 in all, so a limit of 100 leaves nothing
	// even though the start could be moved.
	CheckCalls({
		{"terrain.FindReachable(point(9900, 9900))", "(10200, 10200, 700)", ""}, // moved to the nearest passable cell
		{"terrain.FindReachable(point(9900, 9900), const.tfrLimitDist, 100, 0)", "", ""},
	});
}

TEST_F(TerrainPass, ShapesTestTheirCellsOnTheFirstPositionsLevel)
{
	// Level 2 is open everywhere while the ground gets a wall in column 10, so the same shape
	// passes or fails depending on the level it is tested on.
	Level(2).Fill(1);
	Block(10, 5, 10, 25);
	// A failing line also names the centre of the cell that stopped it: column 10 is 6600, and y
	// 9900 lies in row 16, centre 10200. The level comes from the first position alone, so a z on
	// the second does not lift the line. The wall covers x 6300 to 6900, which a circle of 1300
	// around 5100 reaches and one of 500 does not. CountPassable with 600 counts a full block of 3
	// x 3, diagonals included.
	CheckCalls({
		{"terrain.LinePassable(point(3300, 9900), point(3300, 3300))", "true", ""},
		{"terrain.LinePassable(point(3300, 9900), point(9900, 9900))", "false (6600, 10200)", ""},
		{"terrain.LinePassable(point(3300, 9900), point(9900, 9900, 1400))", "false (3300, 9900)", ""},
		{"terrain.LinePassable(3300, 9900, 1400, 9900, 9900, 1400)", "true", ""},
		{"terrain.LinePassable(point(1, 1))", "", "VEX::l_LinePassable: Invalid Number of Arguments"},
		{"terrain.SplinePassable({point(3300, 9900), point(3300, 9900), point(9900, 9900), point(9900, 9900)}, 1)",
		 "true", ""},
		{"terrain.SplinePassable({point(3300, 9900), point(3300, 9900), point(9900, 9900), point(9900, 9900)})",
		 "false (6600, 10200)", ""},
		{"terrain.SplinePassable({point(1, 1), point(2, 2), point(3, 3)})", "false",
		 "VEX::l_SplinePassable: points.size() >= 4"},
		{"terrain.ParallelogramPassable(point(3300, 3300), point(2400, 0), point(0, 2400))", "true", ""},
		{"terrain.ParallelogramPassable(point(3300, 3300), point(6000, 0), point(0, 2400))", "false (6600, 3600)", ""},
		{"terrain.BoxPassable(box(3300, 3300, 4500, 4500))", "true", ""},
		{"terrain.BoxPassable(box(6300, 6300, 6400, 6400))", "", ""},
		{"terrain.BoxPassable(box(6300, 6300, 6400, 6400), 9)", "false", "VEX::l_BoxPassable: pPFContext"},
		{"terrain.CirclePassable(point(5100, 9900), 500)", "true", ""},
		{"terrain.CirclePassable(point(5100, 9900), 1300)", "", ""},
		{"terrain.CountPassable(point(10200, 10200), 0)", "1", ""},
		{"terrain.CountPassable(point(9900, 9900), 0)", "0", ""}, // no centre within 299 of a corner
		{"terrain.CountPassable(point(6300, 9900), 0)", "0", ""},
		{"terrain.CountPassable(point(10200, 10200), 600)", "9", ""},
		{"terrain.CountPassable(9900, 9900)", "0", "VEX::l_CountPassable: Invalid Number of Arguments"},
	});
}

TEST_F(TerrainPass, WalkPassLineEndsOnTheEndCellOrItsBound)
{
	std::vector<std::pair<int32_t, int32_t>> cells;
	// Starts a fresh list on each call and returns true to keep the walk going, so the size is the
	// full number of cells visited.
	auto walk = [&cells](const Point& a, const Point& b) {
		cells.clear();
		VEX::WalkPassLine(a, b, [&cells](int32_t x, int32_t y) {
			cells.emplace_back(x, y);
			return true;
		});
		return cells.size();
	};
	EXPECT_EQ(walk({900, 900, nInvalidZ}, {900, 900, nInvalidZ}), 1u) << "a point tests its own cell";
	// x 900 is cell 1 and 4500 is cell 7, both ends included: 7 cells.
	EXPECT_EQ(walk({900, 900, nInvalidZ}, {4500, 900, nInvalidZ}), 7u);
	// From cell (1, 1) to (4, 4) there are three steps along each axis plus the start, which makes
	// 7; steps across corners would visit only 4.
	EXPECT_EQ(walk({900, 900, nInvalidZ}, {2700, 2700, nInvalidZ}), 7u) << "a diagonal steps by sides";
	EXPECT_EQ(cells.back(), std::make_pair(4, 4));
	// The widest line possible, since the smallest 32-bit integer itself marks an invalid
	// coordinate. Each axis spans about 4294967294 / 600 = 7158279 cells, so the walk must end
	// within twice that and a few more, however the differences are computed.
	EXPECT_LE(walk({INT32_MAX, INT32_MIN + 1, nInvalidZ}, {INT32_MIN + 1, INT32_MAX, nInvalidZ}), 14316560u);
}

TEST_F(TerrainPass, AreasCountTheCellsConnectedToTheStart)
{
	// The upper part holds 10 rows of 31 cells, 310 in all, which puts the limit between areas of
	// 310 and 311.
	Block(0, 10, 30, 10); // rows 0..9 lie apart from rows 11..30
	// A start on the wall has no area. From there the search for 400 cells passes over the upper
	// part with its 310 and settles in row 11, centre 7200, where 20 rows of 31 give 620. An area
	// too small is answered with nothing, an unknown class with false and a report.
	CheckCalls({
		{"terrain.AreaPassable(point(9900, 3300), 1)", "true", ""},
		{"terrain.AreaPassable(point(9900, 6300), 1)", "", ""},
		{"terrain.AreaPassable(point(9900, 3300), 310)", "true", ""},
		{"terrain.AreaPassable(point(9900, 3300), 311)", "", ""},
		{"terrain.AreaPassable(9900, 3300, nil, 311)", "", "VEX::l_AreaPassable: Expected number"},
		{"terrain.AreaPassable(point(9900, 3300), 1, 4)", "false", "VEX::l_AreaPassable: pPFContext"},
		{"terrain.FindAreaPassable(point(9900, 3300), 311, 0)", "", ""},
		{"terrain.FindAreaPassable(point(9900, 6300), 400, 1200)", "(9600, 7200)", ""},
		{"terrain.FindAreaPassable(point(9900, 3300), 0, 10)", "", "VEX::l_FindAreaPassable: nArea > 0"},
		{"terrain.FindAreaPassable(point(9900, 3300), 1, -1)", "", "VEX::l_FindAreaPassable: nRadius >= 0"},
	});
	// The filter refuses every place offered, so the search has to try all of them and n counts
	// how many lie within the radius.
	const std::string counting = "(function() local n = 0 terrain.FindAreaPassable(point(10200, 3600), 1, %d, 0, "
								 "false, 0, function() n = n + 1 return false end) return n end)()";
	// The counts are 1, 3 x 3 and 5 x 5: the ring k cells out joins at a radius of 600 (k + 1), so
	// 1200 is needed for the first ring. The start is a cell centre, and rings 1 and 2 span rows 3
	// to 7, clear of the wall in row 10.
	for (const auto& [radius, calls] : {std::pair{1199, "1"}, {1200, "9"}, {1800, "25"}}) {
		char expression[256];
		snprintf(expression, sizeof expression, counting.c_str(), radius);
		EXPECT_EQ(Call(expression).results, calls) << radius;
	}
}

TEST_F(TerrainPass, HolesAtMostTheMinimumAreCloseAndMiddleSizedOnesListed)
{
	// A pocket of 3 x 3 cells at (2..4, 2..4) and one of 5 x 5 at (20..24,
	// 20..24), each walled in.
	Block(1, 1, 5, 5);
	// The blocks are filled solid; the loops below reopen their insides and leave a wall one cell
	// thick around each pocket.
	Block(19, 19, 25, 25);
	for (int32_t y = 2; y <= 4; ++y)
		for (int32_t x = 2; x <= 4; ++x)
			m_grid->SetValue(x, y, 1);
	for (int32_t y = 20; y <= 24; ++y)
		for (int32_t x = 20; x <= 24; ++x)
			m_grid->SetValue(x, y, 1);
	// With a minimum of 10 the pocket of 9 cells is closed. The one of 25 lies between 10 and 100
	// and is listed by its first cell, (20, 20), centre 12600. The open ground around them is
	// larger than 100 cells and is neither closed nor listed.
	EXPECT_EQ(Call("(function(t) return #t, t[1] end)(terrain.FindAndFillPassabilityHoles(10, 100))").results,
			  "1 (12600, 12600)");
	// Closing a pocket sets the forced mark on its cells, here checked at two opposite corners.
	// The listed pocket and the open ground stay unmarked.
	EXPECT_TRUE(Forced(2, 2));
	EXPECT_TRUE(Forced(4, 4));
	EXPECT_FALSE(Forced(20, 20));
	EXPECT_FALSE(Forced(10, 10));
	// With both limits at 0 no pocket is small enough to close or to list.
	EXPECT_EQ(Call("#terrain.FindAndFillPassabilityHoles(0, 0)").results, "0");
}

TEST_F(TerrainPass, ForcedMarksAndClearedBoxesStayInsideTheBorderRing)
{
	// Leaving out the flag clears the marks instead of setting them. x 3400 is cell 5, inside the
	// box, and y 4000 is cell 6, just outside. The oversized box is cut to the grid's interior:
	// cells 0 and 30, at 600 and 18600, remain passable, while cell 1 at 1200 is cleared.
	CheckCalls({
		{"terrain.SetForcedImpassableBox(box(3300, 3300, 3900, 3900), true)", "", ""},
		{"terrain.IsForcedImpassable(3400, 3400)", "true", ""},
		{"terrain.IsForcedImpassable(point(3400, 4000))", "false", ""},
		{"terrain.IsForcedImpassable('x')", "false", "VEX::l_IsForcedImpassable: obj"},
		{"terrain.SetForcedImpassableBox(box(3300, 3300, 3900, 3900))", "", ""},
		{"terrain.IsForcedImpassable(3400, 3400)", "false", ""},
		{"terrain.SetForcedImpassableBox('x')", "false", "VEX::l_SetForcedImpassableBox: Expected box"},
		{"terrain.ClearPassabilityBox(box(-100000, -100000, 100000, 100000))", "", ""},
		{"terrain.IsPassable(600, 600)", "true", ""},
		{"terrain.IsPassable(1200, 1200)", "false", ""},
		{"terrain.IsPassable(18600, 18600)", "true", ""},
	});
}

TEST_F(TerrainPass, GridsHashCopyAndDumpAsWholes)
{
	// Comparing two hashes of the same state first matters, because the check for a difference
	// below would also pass with a hash that varies by itself. Level 2 does not exist yet, so
	// GetPassGrid(1400) has no result.
	CheckCalls({
		{"terrain.HashPassability() == terrain.HashPassability()", "true", ""},
		{"terrain.GetPassGridsCount()", "1", ""},
		{"terrain.GetPassGrid(1400)", "", ""},
		{"terrain.PassTypeInvalidate(box(0, 0, 10, 10), 1)", "",
		 "VEX::l_PassTypeInvalidate: Invalid Number of Arguments"},
		{"terrain.HashGrids('x')", "false", "VEX::l_HashGrids: Expected boolean or nil"},
		{"terrain.ForEachPassCenter(5)", "nil", "VEX::l_ForEachPassCenter: Expected function"},
	});
	const std::string before = Call("terrain.HashPassability()").results;
	// A single changed ground cell must be enough to change the hash.
	m_grid->SetValue(7, 7, 0);
	EXPECT_NE(Call("terrain.HashPassability()").results, before);

	Level(2).SetValue(4, 5, 1);
	// Cell (4, 5) on level 2 has its centre at 600 x 4 + 600 = 3000 and 3600, with z 2 x 700 =
	// 1400. It is the one centre visited, so the open ground cells are not part of this walk.
	CheckCalls({
		{"(function(g) return g:get(4, 5), g:get(5, 5) end)(terrain.GetPassGrid(1400))", "1 0", ""},
		{"(function() local s = '' terrain.ForEachPassCenter(function(x, y, z) s = s .. x .. ',' .. y .. ',' .. z .. "
		 "' ' end) return s end)()",
		 "3000,3600,1400 ", ""},
		{"(function() local n = 0 terrain.ForEachPassCenter(function() n = n + 1 end, box(0, 0, 9000, 9000)) return n "
		 "end)()",
		 "0", ""}, // a box without z visits no level
	});

	// Undoes the cell closed for the hash check, since a closed cell could leave other bytes in
	// the image.
	m_grid->Fill(1);
	test::ScratchFolder folder("pass124tga");
	// The image goes through the mounts: the native files under the folder.
	MOR::RCPtr<FS::CWinFS> native = new FS::CWinFS();
	ASSERT_EQ(FS::Mount("", FS::mfWrite, "passTga", native.get()), nullptr);
	const std::string path = folder.Path() + "pass.tga";
	EXPECT_EQ(Call("terrain.SavePassabilityToTga('" + path + "')").results, "");
	// The mount is no longer needed: the file is read back below directly from the disk.
	FS::UnmountByLabel("passTga");
	std::ifstream file(path, std::ios::binary);
	ASSERT_TRUE(file.good()) << path;
	const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
	MOR::TImageData image;
	MOR::DecodeImage(bytes.data(), bytes.size(), image);
	// Fatal, because the scan below reads 31 x 31 x 4 bytes and must not run over a smaller image.
	ASSERT_EQ(image.width, 31);
	ASSERT_EQ(image.height, 31);
	const auto* pixels = static_cast<const uint8_t*>(image.level[0][0].pixels);
	// Fully passable ground gives pixels whose four bytes are all zero. Level 2, passable in just
	// one cell, leaves no trace.
	EXPECT_TRUE(std::all_of(pixels, pixels + 31 * 31 * 4, [](uint8_t b) { return b == 0; }));
}

// --- Pass-type discs --------------------------------------------------------------------------------

int g_passTypeStops = 0;
// Lua takes a plain function pointer, which cannot carry captured state, so the hook counts in a
// global.
int CountedPassTypeCircleSet(lua_State* L)
{
	return VEX::LuaPassTypeCircle(L, false, [] { ++g_passTypeStops; });
}
// The same call in its other mode, where the type is written only over cells that lack one of its
// bits.
int CountedPassTypeCircleOr(lua_State* L)
{
	return VEX::LuaPassTypeCircle(L, true, [] { ++g_passTypeStops; });
}

// Registers both counting versions of the disc function, so the tests see the cells written and
// also how often the hook ran.
class TerrainPassType : public TerrainPass {
protected:
	void SetUp() override
	{
		TerrainPass::SetUp();
		// The counter is a global and would otherwise carry over from the test before.
		g_passTypeStops = 0;
		lua_register(L, "CountedSet", CountedPassTypeCircleSet);
		lua_register(L, "CountedOr", CountedPassTypeCircleOr);
	}
	void TearDown() override
	{
		// Takes the two functions out of the Lua globals before the base tears down its part.
		test::RunIn(L, "CountedSet, CountedOr = nil");
		TerrainPass::TearDown();
	}
	// Not valid once a test has reset the ground's pass-type grid, since it dereferences that
	// pointer.
	VEX::PassTypeGrid& Types() { return *Ground().m_passTypeGround; }
	int CountCells(const VEX::PassTypeGrid& grid, uint32_t value)
	{
		int n = 0;
		for (int32_t y = 0; y < grid.m_height; ++y)
			for (int32_t x = 0; x < grid.m_width; ++x)
				n += grid.GetValue(x, y) == value;
		return n;
	}
};

TEST_F(TerrainPassType, TheDiscTakesTheInnerSquareAndStripCellsByTheirFirstPassCell)
{
	// Pass-type cells are 1200 wide from origin 300, so the box spans cells 3 to 7: 300 + 3 x 1200
	// = 3900 and 300 + 8 x 1200 = 9900.
	EXPECT_EQ(Call("CountedSet(point(6300, 6300), 2800, 2)").results, "(3900, 3900)-(9900, 9900)");
	EXPECT_EQ(g_passTypeStops, 1);
	// 16 cells come from the inner square and two from the strips. The square's half side is 2800
	// / sqrt(2), about 1980, which reaches cells 3 to 6. Outside it a cell counts by the centre of
	// its first pass cell: (7, 5) has (9000, 6600), 2716 away and inside, while (7, 4) has (9000,
	// 5400), 2846 away and outside.
	EXPECT_EQ(CountCells(Types(), 2), 18);
	for (int32_t j = 3; j <= 6; ++j)
		for (int32_t i = 3; i <= 6; ++i)
			EXPECT_EQ(Types().GetValue(i, j), 2u) << i << ", " << j;
	EXPECT_EQ(Types().GetValue(7, 5), 2u);
	EXPECT_EQ(Types().GetValue(5, 7), 2u);
	EXPECT_EQ(Types().GetValue(2, 5), 0u) << "the disc reaches it, its first pass cell's centre does not";
	EXPECT_EQ(Types().GetValue(7, 4), 0u);

	// A box comes back only when some cell changed, so painting the same type again returns no
	// value, and painting 0 over it returns the same box.
	CheckCalls({
		{"select('#', CountedSet(point(6300, 6300), 2800, 2))", "0", ""},
		{"CountedSet(point(6300, 6300), 2800, 0)", "(3900, 3900)-(9900, 9900)", ""},
	});
	EXPECT_EQ(CountCells(Types(), 0), Types().m_width * Types().m_height);
	EXPECT_TRUE(Types().IsFilledWith(0)) << "the painted tile is uniform again";
	EXPECT_EQ(Call("CountedSet(6300, 6300, nil, 0, 1)").results, "");
	// z 1400 selects level 2. Its cell (5, 5) starts at 300 + 5 x 1200 = 6300, which gives the
	// box, and the next two lines check that the write landed in that level's own grid.
	EXPECT_EQ(Call("CountedSet(6300, 6300, 1400, 0, 1)").results, "(6300, 6300)-(7500, 7500)");
	EXPECT_NE(Ground().FindPassTypeGrid(2), nullptr);
	EXPECT_EQ(Ground().FindPassTypeGrid(2)->GetValue(5, 5), 1u);
	EXPECT_EQ(CountCells(Types(), 0), Types().m_width * Types().m_height) << "the ground grid is not touched";
	EXPECT_TRUE(m_grid->IsFilledWith(1)) << "nor the ground pass grid";
}

TEST_F(TerrainPassType, OrWritesTheTypeWhereTheCellLacksOneOfItsBits)
{
	// This mode does not merge bits: the type replaces the old value, or nothing happens. 1 over 2
	// gives 1, not 3; 3 already has the bit of 1 and stays; 0 has no bit a cell could lack, so it
	// is never written.
	struct Case {
		uint32_t before, type, after;
		bool written;
	};
	for (const Case& c : {Case{1, 3, 3, true}, Case{2, 1, 1, true}, Case{3, 1, 3, false}, Case{2, 0, 2, false}}) {
		Types().SetValue(10, 10, c.before);
		// Radius 0 is enough because (12600, 12600) is exactly the centre of the first pass cell
		// of cell (10, 10), which itself starts at 12300.
		const std::string expression = "CountedOr(point(12600, 12600), 0, " + std::to_string(c.type) + ")";
		EXPECT_EQ(Call(expression).results, c.written ? "(12300, 12300)-(13500, 13500)" : "") << c.before << c.type;
		EXPECT_EQ(Types().GetValue(10, 10), c.after);
	}
}

TEST_F(TerrainPassType, BadCallsWriteNothingAndLeaveThePathTaskAlone)
{
	// The radius is checked before the type: the last row breaks both rules and reports only the
	// radius.
	CheckCalls({
		{"CountedSet(6300, 6300, 130900, 100, 1)", "",
		 "VEX::l_PassTypeCircle: cCenter.z == Cell::TerrainZ || cCenter.z >= PF_LEVEL_MIN && cCenter.z < "
		 "PF_LEVEL_MAX"},
		{"CountedSet(6300, 6300, 100, 1)", "", "VEX::l_PassTypeCircle: Expected luaGameObject"},
		{"CountedSet(point(6300, 6300), 100, 'x')", "", "VEX::l_PassTypeCircle: Expected luaGameObject"},
		{"CountedSet(point(6300, 6300), -1, 1)", "", "VEX::l_PassTypeCircle: nRadius >= 0"},
		{"CountedSet(point(6300, 6300), 100, 4)", "", "VEX::l_PassTypeCircle: nType >= 0 && nType <= 3"},
		{"CountedSet(point(6300, 6300), -1, 4)", "", "VEX::l_PassTypeCircle: nRadius >= 0"},
	});
	// The hook must not run for a refused call, so a script error does not disturb the path task.
	EXPECT_EQ(g_passTypeStops, 0);
	EXPECT_TRUE(Types().IsFilledWith(0));
	// From here on Types() must not be called, as the grid is gone. The call has to notice that
	// before it runs the hook.
	Ground().m_passTypeGround.reset();
	EXPECT_EQ(Call("CountedSet(point(6300, 6300), 100, 1)").reports,
			  std::vector<std::string>{"VEX::l_PassTypeCircle: type_grid"});
	VEX::g_Realm = nullptr;
	EXPECT_EQ(Call("CountedSet(point(6300, 6300), 100, 1)").reports,
			  std::vector<std::string>{"VEX::l_PassTypeCircle: pTerrain"});
	VEX::g_Realm = &m_realm;
	EXPECT_EQ(g_passTypeStops, 0);
}

TEST_F(TerrainPassType, HugeRadiiStayInsideTheGrid)
{
	// The pass-type grid has the pass grid's size.
	EXPECT_EQ(Call("CountedSet(point(6300, 6300), 2000000000, 3)").results, "(300, 300)-(37500, 37500)");
	// With 31 cells of 1200 the grid ends at 300 + 37200 = 37500, beyond the map's 19200, and all
	// 961 cells are painted. The square of such a radius is far above 32 bits.
	EXPECT_EQ(CountCells(Types(), 3), 31 * 31);
}

// --- Water and land nearby --------------------------------------------------------------------------

TEST_F(TerrainPass, TheWaterLatticeStartsAtTheDiscsCorner)
{
	std::vector<Point> samples;
	// Answers false for each sample so that the walk visits them all.
	auto walk = [&samples](int64_t radius) {
		samples.clear();
		VEX::WalkWaterLandLattice(9900, 9900, radius, 19200, 19200, [&samples](int32_t x, int32_t y) {
			samples.push_back({x, y, nInvalidZ});
			return false;
		});
		return samples.size();
	};
	// Points lie 300 apart, starting at the centre minus the radius. For 175 the best one is 125
	// off on both axes, 176.8 away and so outside the disc. For 176 it is 124 off, 175.4 away, and
	// is sampled. Small radii can therefore find nothing at all.
	EXPECT_EQ(walk(175), 0u);
	EXPECT_EQ(walk(0), 0u);
	EXPECT_EQ(walk(-300), 0u);
	EXPECT_GT(walk(176), 0u);
	// The lines are 9600 and 9900 on each axis; 10200 is not reached, as the upper end is
	// exclusive. Corner (9600, 9600) is 424 away and drops out, which leaves three.
	ASSERT_EQ(walk(300), 3u);
	EXPECT_EQ(samples[0], (Point{9900, 9600, nInvalidZ}));
	EXPECT_EQ(samples[1], (Point{9600, 9900, nInvalidZ}));
	EXPECT_EQ(samples[2], (Point{9900, 9900, nInvalidZ}));
	// Off the map every sample reads the edge: one lattice line on each side.
	EXPECT_LE(walk(1000000000), size_t(67 * 67));
	for (const Point& p : samples)
		EXPECT_TRUE(p.x >= -300 && p.x < 19500 && p.y >= -300 && p.y < 19500) << p.x << ", " << p.y;
	int answered = 0;
	// The walk returns true as soon as a sample answers yes, here the second of the three.
	EXPECT_TRUE(VEX::WalkWaterLandLattice(9900, 9900, 300, 19200, 19200, [&answered](int32_t, int32_t) {
		return ++answered == 2;
	}));
	EXPECT_EQ(answered, 2) << "the first yes ends the walk";
}

TEST_F(TerrainPass, WaterAndLandNearbyCompareTheTwoSurfaces)
{
	SetGroundHeight(3000);
	// Ground at 3000 without water is land. Radius 175 takes no sample, so it finds nothing, and a
	// position off the map is reported and gets no result.
	CheckCalls({
		{"terrain.IsLandNearby(9900, 9900, 300)", "true", ""},
		{"terrain.IsWaterNearby(9900, 9900, 300)", "false", ""},
		{"terrain.IsWaterNearby(9900, 9900, 175)", "false", ""},
		{"terrain.IsWaterNearby(19200, 9900, 300)", "", "VEX::l_IsWaterLandNearby: terrain && POINT_INSIDE_MAP"},
		{"terrain.IsWaterNearby(1, 'a', 300)", "false", "VEX::l_IsWaterLandNearby: Expected number"},
		{"terrain.IsWaterNearby(point(9900, 9900))", "false", "VEX::l_IsWaterLandNearby: Invalid Number of Arguments"},
	});
	// Goes one past the map's 16 water cells of 1200 on each axis, so samples on or beyond the far
	// edge meet the same water.
	for (int32_t y = 0; y < 17; ++y)
		for (int32_t x = 0; x < 17; ++x)
			SetWater(x, y, 1500); // the surface at 3000: equal heights
	// Both comparisons are strict, so a place where water and ground are level is neither land nor
	// water.
	CheckCalls({
		{"terrain.IsLandNearby(9900, 9900, 300)", "false", ""},
		{"terrain.IsWaterNearby(9900, 9900, 300)", "false", ""},
	});
	for (int32_t y = 0; y < 17; ++y)
		for (int32_t x = 0; x < 17; ++x)
			SetWater(x, y, 2000);
	// Water at 4000 now lies above the ground at 3000. Radius 175 still answers false in the
	// middle of it, having no sample to test, and the z of the position plays no part.
	CheckCalls({
		{"terrain.IsLandNearby(9900, 9900, 300)", "false", ""},
		{"terrain.IsWaterNearby(9900, 9900, 300)", "true", ""},
		{"terrain.IsWaterNearby(9900, 9900, 175)", "false", ""},
		{"terrain.IsWaterNearby(point(9900, 9900, 99999), 300)", "true", ""},
	});
}

} // namespace
