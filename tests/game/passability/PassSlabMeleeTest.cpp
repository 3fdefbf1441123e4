// Melee range positions: slab links, the strike test between two slabs and
// the lists of positions to strike from, natively and from scripts.
#include <gtest/gtest.h>

#include <string>

#include "game/passability/PassSlab.h"
#include "tests/game/tactics/coversTestSupport.h"

namespace slab_melee_test {

using MOR::Point;
using test::kGround;
using test::SlabAt;
constexpr int32_t NZ = MOR::nInvalidZ;

class SlabMelee : public test::CoverMapTest {
protected:
	void SetUp() override
	{
		CoverMapTest::SetUp();
		// K gives a slab as a packed point, the form in which the position lists hold their
		// entries.
		ASSERT_EQ(test::RunIn(L, "function S(i) return i * 1200 + 600 end "
								 "function K(i, j) return point_pack(point(S(i), S(j))) end"),
				  "");
	}
	void TearDown() override
	{
		// Also clears t and a, the script names of the units the last test spawns.
		test::RunIn(L, "S, K, t, a = nil");
		CoverMapTest::TearDown();
	}
	static Point At(int32_t i, int32_t j, int32_t z = NZ) { return {SlabAt(i), SlabAt(j), z}; }
	test::LogCapture m_log;
};

TEST_F(SlabMelee, NeighbouringSlabsLinkThroughTheCellBetweenThemOrATunnelToExactlyTheOther)
{
	EXPECT_TRUE(VEX::HasSlabLink(At(5, 5), At(6, 5), 1));
	EXPECT_TRUE(VEX::HasSlabLink(At(5, 5), At(6, 6), 1));
	// Slabs 5 and 6 have their centres in cells 10 and 12, so cell 11 is the one between them.
	Cells(kGround, 11, 10, 11, 10, 0);
	EXPECT_FALSE(VEX::HasSlabLink(At(5, 5), At(6, 5), 1)) << "the cell between blocked";
	EXPECT_FALSE(VEX::HasSlabLink(At(5, 5), At(5, 5, 700), 1)) << "another level, no tunnel";
	// The tunnel restores the link although the cell stays closed. Its type is 1, so a mask of 2
	// does not match it.
	Tunnel(At(5, 5), At(6, 5), 1);
	EXPECT_TRUE(VEX::HasSlabLink(At(5, 5), At(6, 5), 1));
	EXPECT_FALSE(VEX::HasSlabLink(At(5, 5), At(6, 5), 2)) << "a tunnel type outside the mask";
	EXPECT_FALSE(VEX::HasSlabLink(At(5, 5), {SlabAt(6), SlabAt(5) + 1, NZ}, 1)) << "not exactly the exit";
}

TEST_F(SlabMelee, WithoutALinkTheStrikeGoesAlongTheSegmentBetweenTheBodies)
{
	VEX::GameObject* target = Spawn("Unit", At(6, 5));
	auto strikes = [&] {
		return VEX::IsMeleeRangeTarget(L, nullptr, At(5, 5), -1, 1, target, At(6, 5), 1, 1, nullptr, nullptr, 0);
	};
	// Removes the link, so that the segment between the bodies decides the result. The cell has
	// its centre at x 7200, and both walls below stand across it.
	Cells(kGround, 11, 10, 11, 10, 0);
	EXPECT_TRUE(strikes()) << "nothing between 1200 above both";
	// The segment runs 1200 above the floors: a top at 1150 stays under it, while the second wall,
	// from 1150 to 1300, cuts it.
	Wall({7150, SlabAt(5) - 100, 0}, {7250, SlabAt(5) + 100, 1150});
	EXPECT_TRUE(strikes()) << "a wall below the segment";
	Wall({7150, SlabAt(5) - 100, 1150}, {7250, SlabAt(5) + 100, 1300});
	EXPECT_FALSE(strikes()) << "a wall across it";
}

TEST_F(SlabMelee, TheAttackersFloorMustLieWithinTheStancesReachOfTheTargets)
{
	// The target's floor is at 1400 and the limits are inclusive: a standing attacker at 300 is
	// exactly 1100 below and strikes, a prone one strikes from 800 (600 below) but not from 799.
	// Upwards the target decides: 2500 is in reach of the standing unit, but only 2000 when no
	// target object is given.
	VEX::GameObject* unit = Spawn("Unit", At(6, 5, 1400));
	const Point T = At(6, 5, 1400);
	struct Case {
		int32_t zA, stance;
		VEX::GameObject* target;
		bool strikes;
	} cases[] = {
		{100, 1, unit, false}, // 1300 below: a standing attacker reaches 1100 below
		{300, 1, unit, true},  {100, 3, unit, false}, // a prone one 600 below
		{800, 3, unit, true},  {799, 3, unit, false}, {2500, 1, unit, true}, // 1100 above a standing target
		{2501, 1, unit, false}, {2000, 1, nullptr, true}, {2001, 1, nullptr, false}, // 600 above any other
	};
	for (const Case& k : cases)
		EXPECT_EQ(VEX::IsMeleeRangeTarget(L, nullptr, At(5, 5, k.zA), -1, k.stance, k.target, T, 1, 1, nullptr, nullptr, 0),
				  k.strikes)
			<< k.zA << " " << k.stance;
	EXPECT_FALSE(VEX::IsMeleeRangeTarget(L, nullptr, At(4, 5, 1400), -1, 1, unit, T, 1, 1, nullptr, nullptr, 0))
		<< "two tiles for a reach of one";
}

TEST_F(SlabMelee, AReachOfTwoStrikesOverTheFreeFrontTileAndTheFreeMiddleTile)
{
	// The slab behind the attacker (tile (3, 5)) gone: it faces north-east,
	// and the front tile (5, 6) lies diagonal to the target beside the middle
	// tile (5, 5).
	Cells(kGround, 6, 10, 6, 10, 0);
	const Point A = At(4, 5), T = At(6, 5);
	auto strikes = [&](int32_t* angle = nullptr) {
		return VEX::IsMeleeRangeTarget(L, nullptr, A, -1, 1, nullptr, T, 0, 2, angle, nullptr, 0);
	};
	int32_t angle = -1;
	EXPECT_TRUE(strikes(&angle));
	// A full turn is 21600, so 2700 is 45 degrees, towards +x and +y, and 18900 further down is
	// 315 degrees, towards +x and -y, over tile (5, 4).
	EXPECT_EQ(angle, 2700);
	VEX::GameObject* dummy = Spawn("TargetDummy", At(5, 5));
	EXPECT_FALSE(strikes()) << "someone on the middle tile";
	// Each dummy is removed before the next step, so that one tile at a time is taken.
	dummy->Destroy(false);
	dummy = Spawn("TargetDummy", At(5, 6));
	EXPECT_TRUE(strikes(&angle));
	EXPECT_EQ(angle, 18900) << "someone on the front tile: over the other diagonal";
	dummy->Destroy(false);
	// With nobody left on the tiles, closing the terrain of the middle tile is enough to stop the
	// strike.
	Cells(kGround, 10, 10, 10, 10, 0);
	EXPECT_FALSE(strikes()) << "the middle tile no pass slab";
}

TEST_F(SlabMelee, ScriptsListThePositionsAroundATargetAndTestAStrike)
{
	// The ring around (6, 6) and its own tile, struck over the tile in front.
	Spawn("Unit", At(6, 6), 0, "t");
	// Halfway between columns 5 and 6, so slabs (5, 5) and (6, 5) are equally near, 600 across and
	// 1200 along y. This makes the tie in which the first position listed wins.
	Spawn("Unit", {SlabAt(5) + 600, SlabAt(4), NZ}, 0, "a");
	// Takes the ninth position of the ring, which drops the filtered list from 9 to 8.
	Spawn("TargetDummy", At(7, 7));
	const std::string checks =
		"local p = GetMeleeRangePositionsC(nil, t) "
		"check(#p == 9 and p[1] == K(5, 5) and p[2] == K(6, 5) and p[5] == K(6, 6) and p[9] == K(7, 7), 'in box order') "
		"check(#GetMeleeRangePositionsC(a, t, nil, true) == 8, 'the occupied one filtered out') "
		"check(#GetMeleeRangePositionsC(a, nil, point(S(6), S(6))) == 9 and #GetMeleeRangePositionsC(a, nil, K(6, 6)) == 9) "
		"check(GetMeleeRangePositionsC(nil, nil) == nil) "
		"check(GetClosestMeleeRangePosC(a, t) == point(S(5), S(5)), 'a tie: the first') "
		"check(GetClosestMeleeRangePosC(nil, t) == point(S(5), S(5)), 'no attacker: the first') "
		"local ok, angle = IsMeleeRangeTargetC(a, point(S(5), S(6)), 'Standing', t, nil, nil, 1200) "
		"check(ok == true and angle == 1200, 'within 30 degrees the wanted angle') "
		"ok, angle = IsMeleeRangeTargetC(a, point(S(5), S(6)), nil, t, nil, nil, 2400) "
		"check(ok == true and angle == 0, 'further off the direction to the target') "
		"check(IsMeleeRangeTargetC(a, point(S(4), S(6)), nil, t) == false, 'two tiles away') ";
	// From (5, 6) the target lies at angle 0. A wanted angle of 1200 is 20 degrees off and is
	// kept; 2400 is 40 degrees off, beyond the 30 allowed, and gives 0.
	EXPECT_EQ(test::RunIn(L, checks.c_str()), "");
	// Nothing may be reported so far, even for the list asked for without a target. Taking the
	// lines here also keeps the two reports expected next apart from earlier ones.
	EXPECT_EQ(m_log.TakeLines(), "");
	EXPECT_EQ(test::RunIn(L, "check(IsMeleeRangeTargetC(nil, nil, nil, t) == false) "
							 "check(IsMeleeRangeTargetC(a, nil, nil, nil) == false)"),
			  "");
	const std::string log = m_log.TakeLines();
	EXPECT_NE(log.find("VEX::l_IsMeleeRangeTarget: attacker"), std::string::npos) << log;
	EXPECT_NE(log.find("VEX::l_IsMeleeRangeTarget: target"), std::string::npos) << log;
}

} // namespace slab_melee_test
