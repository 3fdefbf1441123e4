// Walks over pass cells between levels and the straight-move cost.
#include <gtest/gtest.h>

#include <string>

#include "game/passability/PassSlab.h"
#include "tests/game/tacticalTestSupport.h"

namespace pass_levels_test {

using MOR::Point;
using test::kGround;
using test::SlabAt;
using VEX::PassPoint;
constexpr int32_t NZ = MOR::nInvalidZ;
// Stands for the terrain where a floor would have its number. Floors lie 700 apart, so level 3 is
// at 2100 and level 4 at 2800.
constexpr int16_t G = PassPoint::kGroundLevelCode;

class PassLevels : public test::TacticalMapTest {};

// The height gap decides the step: terrain at 2300 or 1900 is 200 from level 3 and can be reached,
// 2302 cannot. Terrain at 2460 is 360 above level 3 and 340 below level 4, too far from both.
TEST_F(PassLevels, AStepChangesLevelOnlyWhereTheHeightsMeet)
{
	struct Case {
		const char* what;
		int16_t fromLevel;
		int32_t height;     // of the terrain
		int32_t openLevel;  // where cell (7, 6) passes (kGround: the terrain)
		bool steps;
		// Compared only when steps is true, so the 0 in the failing rows checks nothing.
		int16_t toLevel;
	} cases[] = {
		{"level 3 onto the terrain at 2300", 3, 2300, kGround, true, G},
		{"level 3 onto the terrain at 2302", 3, 2302, kGround, false, 0},
		{"level 3 onto the terrain at 1900", 3, 1900, kGround, true, G},
		{"the terrain at 2250 onto level 3", G, 2250, 3, true, 3},
		{"the terrain at 2460 onto level 3", G, 2460, 3, false, 0},
		{"the terrain at 2460 onto level 4", G, 2460, 4, false, 0},
		{"the terrain at 2700 onto level 4", G, 2700, 4, true, 4},
		{"on its own level", 5, 0, 5, true, 5},
	};
	for (const Case& k : cases) {
		ResetPass();
		SetHeight(k.height);
		// Closing the terrain first and then opening one level leaves the step a single place to
		// land.
		Cells(kGround, 7, 6, 7, 6, 0);
		Cells(k.openLevel, 7, 6, 7, 6, 1);
		PassPoint to{7, 6, 99};
		EXPECT_EQ(VEX::StepToAdjacentPassCell(*m_context, {6, 6, k.fromLevel}, to), k.steps) << k.what;
		if (k.steps) {
			EXPECT_EQ(to.level, k.toLevel) << k.what;
		}
	}
}

TEST_F(PassLevels, LineWalksReportTheLastLevelAndWhetherItChanged)
{
	// Terrain at 2100 is flush with level 3, so a walk can pass from cell 8 on the terrain to cell
	// 9 on the floor, the only way on from there.
	SetHeight(2100);
	Cells(kGround, 9, 0, 30, 30, 0);
	Cells(3, 9, 4, 12, 8, 1);
	VEX::PassLineWalk walk;
	EXPECT_TRUE(VEX::WalkPassLine(*m_context, {4, 6, G}, 0, 0, walk));
	EXPECT_EQ(walk.current, (PassPoint{4, 6, G}));
	EXPECT_TRUE(walk.sameLevel);
	EXPECT_FALSE(VEX::WalkPassLine(*m_context, {10, 6, G}, 0, 0, walk)) << "an impassable start";
	// The two numbers are offsets in cells: from (4, 6), 7 and 1 lead to (11, 7).
	EXPECT_TRUE(VEX::WalkPassLine(*m_context, {4, 6, G}, 7, 1, walk));
	EXPECT_EQ(walk.current, (PassPoint{11, 7, 3}));
	EXPECT_FALSE(walk.sameLevel);
	EXPECT_FALSE(VEX::WalkPassLine(*m_context, {4, 6, G}, 9, 0, walk)) << "off the floor";
	// A failed walk leaves the last cell it reached, here the floor's last column.
	EXPECT_EQ(walk.current, (PassPoint{12, 6, 3}));
	// The scripts' form: cell centres are 600 x + 600.
	const std::string code =
		"local a, b, c = IsPassableBetweenPFLevels(0, 4800, 4200, nil, 5400, 4200) "
		"check(a == true and b == nil and c == true) "
		"a, b, c = IsPassableBetweenPFLevels(0, 3000, 4200, nil, 6600, 4800) "
		"check(a == true and b == 2100 and c == false) "
		"a, b, c = IsPassableBetweenPFLevels(0, 6600, 4200, '2100', 7200, 4200) "
		"check(a == true and b == 2100 and c == true) "
		"check(select('#', IsPassableBetweenPFLevels(0, 3000, 4200, nil, 9000, 4200)) == 1) "
		"check(IsPassableBetweenPFLevels(7, 3000, 4200, nil, 3000, 4200) == false) "
		"check(IsPassableBetweenPFLevels('x', 3000, 4200, {}, '3000', 4200) == true)";
	// The second result is the height of the level reached, nil for the terrain. An x of 9000 is
	// cell 14, past the floor's end at 12, and then a single value comes back.
	EXPECT_EQ(test::RunIn(L, code.c_str()), "");
}

TEST_F(PassLevels, StraightMovesCostTheCellsOnTheWayAndNoteWhoStandsThere)
{
	const int32_t c = SlabAt(4);
	// Starts nonzero so that the check for 0 below proves the first call writes it.
	uint8_t occupied = 7;
	// Each call overwrites occupied, so it has to be checked before the next call.
	auto cost = [&](const Point& from, const Point& to, bool destinationOnly = false, bool occupants = false,
					const Point& exempt = VEX::ptInvalidPos, const VEX::SlabPointSet* blocked = nullptr) {
		return VEX::GetStraightMoveCost(from, to, occupied, destinationOnly, nullptr, nullptr, nullptr, occupants, exempt,
										blocked);
	};
	EXPECT_EQ(cost({c, c, NZ}, {c + 500, c - 500, NZ}), 0) << "the same slab";
	EXPECT_EQ(occupied, 0);
	EXPECT_EQ(cost({c, c, NZ}, {c + 1200, c, NZ}), 100);
	EXPECT_EQ(cost({c + 100, c - 200, NZ}, {c - 1200, c - 1200, NZ}), 141) << "snapped to slab centres";
	EXPECT_EQ(cost({c, c, NZ}, {c + 3600, c, NZ}), 300);
	VEX::SlabPointSet blocked;
	// This is the cell midway between the two slabs. A cost of 0 means no way here, but also no
	// move, as in the same-slab case above.
	blocked.Emplace({c + 600, c, NZ}, 1);
	EXPECT_EQ(cost({c, c, NZ}, {c + 1200, c, NZ}, false, false, VEX::ptInvalidPos, &blocked), 0);
	EXPECT_EQ(cost({c, c, NZ}, {c + 1200, c, NZ}, true, false, VEX::ptInvalidPos, &blocked), 100)
		<< "the destination alone";

	Spawn("Unit", {c + 1200, c, 0}, VEX::efResting);
	EXPECT_EQ(cost({c, c, NZ}, {c + 1200, c, NZ}, false, true), 100);
	EXPECT_EQ(occupied, 1);
	EXPECT_EQ(cost({c, c, NZ}, {c + 1200, c, NZ}, false, false), 100);
	EXPECT_EQ(occupied, 0);
	// The exempt cell is not tested, but the cell beside the unit still is.
	EXPECT_EQ(cost({c, c, NZ}, {c + 1200, c, NZ}, false, true, {c + 1200, c, NZ}), 100);
	EXPECT_EQ(occupied, 1);
	EXPECT_EQ(cost({c, c, NZ}, {c - 1200, c, NZ}, false, true, {c + 1200, c, NZ}), 100);
	EXPECT_EQ(occupied, 0);

	// Slab i has its centre in cell 2 * i, so these close the cells of slabs (4, 4) and (5, 5) and
	// leave the slabs beside them open.
	Cells(kGround, 2 * 4, 2 * 4, 2 * 4, 2 * 4, 0);
	Cells(kGround, 2 * 5, 2 * 5, 2 * 5, 2 * 5, 0);
	EXPECT_EQ(cost({c, c, NZ}, {c + 1200, c + 1200, NZ}), 0) << "nowhere to go";
	EXPECT_EQ(cost({c, c, NZ}, {c + 1200, c, NZ}), 100) << "from an impassable cell: the destination alone";
}

} // namespace pass_levels_test
