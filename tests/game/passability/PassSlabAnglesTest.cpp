// Neighbour slabs and unit angles: the slabs a large unit covers, the open
// directions around a slab and the facings of prone and large units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/passability/PassSlab.h"
#include "tests/game/tacticalTestSupport.h"

namespace slab_angles_test {

using MOR::Point;
using test::kGround;
using test::SlabAt;
constexpr int32_t NZ = MOR::nInvalidZ;

class SlabAngles : public test::TacticalMapTest {
protected:
	// Slab (5, 5) on the ground with every neighbour tile but (6, 5) blocked.
	void OpenOnlyEast()
	{
		for (int32_t j = 4; j <= 6; ++j)
			for (int32_t i = 4; i <= 6; ++i)
				if ((i != 5 || j != 5) && (i != 6 || j != 5))
					Slab(kGround, i, j, 0);
	}
	const Point S{SlabAt(5), SlabAt(5), NZ};
};

TEST_F(SlabAngles, AProneUnitWithRoomOnlyEastLiesWithItsLegsThereWhateverItWants)
{
	OpenOnlyEast();
	for (int32_t wanted : {0, 2700, 5400, 10800, 16200, 21000})
		EXPECT_EQ(VEX::FindProneAngleAt(L, nullptr, S, wanted, -1), 10800) << wanted;
	EXPECT_EQ(VEX::FindProneAngleAt(L, nullptr, S, 8100, 2700), 10800) << "the free one within the deviation";
	EXPECT_EQ(VEX::FindProneAngleAt(L, nullptr, S, 0, 2700), 0) << "none free within it: the nearest";
	EXPECT_EQ(VEX::FindProneAngleAt(L, nullptr, S, 1350, 1000), -1) << "no octant within 1000";

	std::vector<int32_t> angles;
	VEX::ForEachProneRoomDirection(S, 1, [&](int32_t a) { angles.push_back(a); });
	EXPECT_EQ(angles, std::vector<int32_t>{0});
	uint8_t mask = 0;
	VEX::GetNeighbourSlabDirMask(S, 1, S, mask);
	EXPECT_EQ(mask, 1u << 4) << "the octant opposite to the neighbour at +x";
}

TEST_F(SlabAngles, EqualProneScoresGoToTheOctantNearerTheUnitElseToTheLaterOne)
{
	EXPECT_EQ(VEX::FindProneAngleAt(L, nullptr, S, 1350, -1), 2700);
	VEX::GameObject* unit = Spawn("Unit", S);
	for (const auto& [own, facing] : {std::pair{0, 0}, {21000, 0}, {2700, 2700}, {1349, 0}, {1351, 2700}}) {
		unit->SetAngle(own, 0, 0);
		EXPECT_EQ(VEX::FindProneAngleAt(L, unit, S, 1350, -1), facing) << own;
	}
}

TEST_F(SlabAngles, TheLegsOfAProneNeighbourCostLessThanAnOccupiedTile)
{
	// A prone dummy on (6, 6) facing +y has its legs on (6, 5), east of S,
	// and a standing one holds (5, 6). Within 2700 of 13500: 13500 puts the
	// legs on the prone dummy's tile (occupied, 10000), 16200 on the
	// standing one's (10045), 10800 on the prone legs (1045).
	VEX::GameObject* prone = Spawn("TargetDummy", {SlabAt(6), SlabAt(6), NZ}, 0, "p");
	prone->SetAngle(5400, 0, 0);
	ASSERT_EQ(test::RunIn(L, "p.stance = 'Prone'"), "");
	Spawn("TargetDummy", {SlabAt(5), SlabAt(6), NZ});
	EXPECT_EQ(VEX::FindProneAngleAt(L, nullptr, S, 13500, 2700), 10800);
	ASSERT_EQ(test::RunIn(L, "p.stance = 'Standing'"), "");
	EXPECT_EQ(VEX::FindProneAngleAt(L, nullptr, S, 13500, 2700), 10800) << "a standing body leaves the tile free";
	EXPECT_EQ(VEX::FindProneAngleAt(L, nullptr, S, 13500, 0), 13500) << "the only octant allowed";
	test::RunIn(L, "p = nil");
}

TEST_F(SlabAngles, ALargeUnitTurnsFreelyOrOnlyAlongItsFacingAndNeedsItsOwnSlabFree)
{
	VEX::GameObject* unit = Spawn("Unit", S);
	struct Case {
		int32_t own, wanted;
		bool freeTurn;
		int32_t facing;
	} cases[] = {
		{0, 5400, true, 5400},
		{0, 5400, false, 0},        // only 0 and 10800 count; the tie goes to the facing
		{21500, 5400, false, 0},    // rounds to 21600, which is 0
		{10800, 4000, false, 0},    // nearer the wanted angle than its own facing
		{5400, 2700, false, 5400},  // 5400 nearer the wanted angle than 16200
		{0, 2700, true, 2700},      // a diagonal with every side free
	};
	for (const Case& k : cases) {
		unit->SetAngle(k.own, 0, 0);
		int32_t facing = -2;
		EXPECT_TRUE(VEX::FindLargeUnitAngleAt(L, unit, S, k.wanted, k.freeTurn, -1, facing)) << k.own << " " << k.wanted;
		EXPECT_EQ(facing, k.facing) << k.own << " " << k.wanted << " " << k.freeTurn;
	}
	unit->SetAngle(0, 0, 0);
	Spawn("TargetDummy", S);
	int32_t facing = -2;
	EXPECT_FALSE(VEX::FindLargeUnitAngleAt(L, unit, S, 0, true, -1, facing)) << "someone else on its slab";
	EXPECT_EQ(facing, 0);
	Slab(kGround, 5, 5, 0);
	EXPECT_FALSE(VEX::FindLargeUnitAngleAt(L, unit, S, 0, true, -1, facing)) << "no slab";
	EXPECT_EQ(facing, -1);
}

TEST_F(SlabAngles, ALargeUnitCoversItsSlabAndTheJoinedTilesAheadAndBehind)
{
	Point P{SlabAt(5) + 100, SlabAt(5) - 100, NZ};
	VEX::SlabPointList body;
	VEX::LargeUnitBodySlabs(P, 0, body);
	ASSERT_EQ(body.size(), 3u);
	EXPECT_EQ(P, S);
	EXPECT_EQ(body[0], S);
	EXPECT_EQ(body[1], (Point{SlabAt(4), SlabAt(5), NZ})) << "behind";
	EXPECT_EQ(body[2], (Point{SlabAt(6), SlabAt(5), NZ})) << "ahead";
	Slab(kGround, 4, 5, 0);
	VEX::LargeUnitBodySlabs(P, 10800, body);
	ASSERT_EQ(body.size(), 2u) << "the blocked tile is no body slab";
	EXPECT_EQ(body[1], (Point{SlabAt(6), SlabAt(5), NZ}));
	Point nowhere{SlabAt(4), SlabAt(5), NZ};
	VEX::LargeUnitBodySlabs(nowhere, 0, body);
	EXPECT_TRUE(body.empty());
	EXPECT_EQ(nowhere, VEX::ptInvalidPos);
}

TEST_F(SlabAngles, ScriptsAskForProneAndLargeUnitFacings)
{
	OpenOnlyEast();
	Spawn("Unit", S, 0, "u")->SetAngle(5400, 0, 0);
	ASSERT_EQ(test::RunIn(L, "function S(i) return i * 1200 + 600 end"), "");
	const std::string checks = "check(FindProneAngle(u) == 10800 and FindProneAngle(nil) == 0) "
							   "check(FindProneAngle(u, point(S(10), S(10)), '5400') == 5400, 'open ground elsewhere') "
							   "check(FindProneAngle(u, nil, 8100, 2700) == 10800 and FindProneAngle(u, nil, 0, 2700) == 0) "
							   "check(FindLargeUnitAngle(u) == nil and select('#', FindLargeUnitAngle(u)) == 2) "
							   "check(select(2, FindLargeUnitAngle(u)) == 0, 'the only way on: blocked sides') "
							   "check(select('#', FindLargeUnitAngle(nil)) == 0 and select('#', FindLargeUnitAngle(1)) == 0) "
							   "u, S = nil";
	EXPECT_EQ(test::RunIn(L, checks.c_str()), "");
}

} // namespace slab_angles_test
