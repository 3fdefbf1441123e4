// The "Covers" script functions: argument forms, results and reports.
#include <gtest/gtest.h>

#include <string>

#include "tests/game/tactics/coversTestSupport.h"

namespace {

using test::SlabAt;

// A long full wall on tile column 6, rows 2..12, and a low one on column 10,
// rows 2..4; the globals S(i) (tile i's centre) and count(...).
class CoverScripts : public test::CoverMapTest {
protected:
	// The ray rows of the default grid go up to 1237 above the step, so the 3000 wall stops all of
	// them and gives high cover, while the 900 wall leaves the upper ones open and gives low
	// cover.
	void SetUp() override
	{
		CoverMapTest::SetUp();
		Block(6, 2, 6, 12, 3000);
		Block(10, 2, 10, 4, 900);
		// count tells a call that returns nothing from one that returns nil, which a plain
		// comparison with nil could not do.
		ASSERT_EQ(test::RunIn(L, "function S(i) return i * 1200 + 600 end "
								 "function count(...) return select('#', ...) end"),
				  "");
	}
	void TearDown() override
	{
		test::RunIn(L, "S, count, seen, b = nil");
		CoverMapTest::TearDown();
	}
	// No code may raise, even when a report is expected: the script functions log bad arguments
	// and return normally. With an empty log argument the code must be silent too. The log is
	// taken before the checks, so one call's lines do not reach the next.
	void Expect(const char* code, const char* log = "")
	{
		const std::string raised = test::RunIn(L, code);
		const std::string reported = m_log.TakeLines();
		EXPECT_EQ(raised, "") << code;
		if (*log)
			EXPECT_NE(reported.find(log), std::string::npos) << code << "\n" << reported;
		else
			EXPECT_EQ(reported, "") << code;
	}

	test::LogCapture m_log;
};

TEST_F(CoverScripts, RebuildAndReadTheCovers)
{
	// The patch box is 16 tiles of 1200 wide, hence 19200. Before the rebuild GetCover returns
	// nothing. Afterwards the second result is the +x edge and the fourth the -x edge: tile (5, 7)
	// has the wall on its +x side, tile (7, 7) on its -x side. Tile (3, 7) touches no wall and so
	// has no entry, which again gives no results.
	Expect("check(const.CoverPass == 0 and const.CoverLow == 1 and const.CoverHigh == 2 and const.CoverNone == 3) "
		   "local p = GetCoversVoxelPatchAlignedTaskBox(box(1300, 1300, 2500, 2500)) "
		   "check(p == box(0, 0, 0, 19200, 19200, 130900)) "
		   "check(count(GetCover(S(5), S(7))) == 0) "
		   "b = RebuildCovers() "
		   "check(b:minz() == 300 and b:maxz() == 300 + 112200) "
		   "local a, x, c, d = GetCover(S(5), S(7)) "
		   "check(a == const.CoverPass and x == const.CoverHigh and c == const.CoverPass and d == const.CoverPass) "
		   "check(select(4, GetCover(point(S(7), S(7)))) == const.CoverHigh) "
		   "check(select(2, GetCover(S(5), S(7), 100)) == const.CoverHigh) "
		   "check(count(GetCover(S(3), S(7))) == 0) "
		   "check(count(GetCover('x')) == 0)");
	// Which tiles ForEachCover visits: every one with an entry, or those
	// with high cover.
	Expect("local all, high = 0, 0 "
		   "ForEachCover(box(0, 0, 19200, 19200), 0, function(x, y, z, ...) all = all + 1 check(z == nil) end) "
		   "ForEachCover(box(0, 0, 19200, 19200), 2, function(x, y, z, a, b, c, d) "
		   "  check(x ~= S(9) and x ~= S(11)) high = high + 1 end) "
		   "check(all > high and high > 0)");
	Expect("ForEachCover(5, 2, print)", "VEX::l_ForEachCover: Expected box");
	Expect("ForEachCover(box(0, 0, 1, 1), 2)", "VEX::l_ForEachCover: Invalid Number of Arguments");
	// A rebuild replaces the entries that ForEachCover is walking, so it is refused inside the
	// callback with a report.
	Expect("ForEachCover(box(0, 0, 19200, 19200), 0, function() RebuildCovers() end)",
		   "VEX::l_RebuildCovers: not allowed from a ForEachCover callback");
	// The wall is on the +x side of tile (5, 7), so it covers against tile (8, 7) but not against
	// tile (1, 7). Two arguments that are not points give 0, while a single argument gives no
	// result at all.
	Expect("check(GetCoverFrom(1, 1) == 0) "
		   "check(GetCoverFrom(point(S(5), S(7)), point(S(8), S(7))) == 2) "
		   "check(GetCoverFrom(point(S(5), S(7)), point(S(1), S(7))) == 0) "
		   "check(count(GetCoverFrom(1)) == 0)");
	Expect("GetCoversVoxelPatchAlignedTaskBox()",
		   "VEX::l_GetCoversVoxelPatchAlignedTaskBox: Invalid Number of Arguments");
}

// The optional mask picks edges: 8 is the -x edge alone, which is open on tile (5, 7), so the list
// is empty there.
TEST_F(CoverScripts, CoverObjectsAndPercentages)
{
	// The first collider belongs to the first Block of SetUp, the long wall on column 6.
	VEX::GameObject* wall = m_colliders[0].first->GetOwner();
	VEX::PushObjectTable(L, wall);
	lua_setglobal(L, "wall");
	// The second level stays 2 from either side, while the first level and the percentage depend
	// on where the attacker stands. The script clears wall itself, since TearDown does not.
	Expect("RebuildCovers() "
		   "local list = GetCoverObjects(point(S(5), S(7))) "
		   "check(#list == 1, 'one') check(list[1] == wall, 'the wall') "
		   "check(#GetCoverObjects(point(S(5), S(7)), 8) == 0) "
		   "check(#GetCoverObjects(point(S(3), S(3))) == 0) "
		   "check(count(GetCoverObjects(point(S(5), S(7)), 'x')) == 0) "
		   // Straight across the long wall, and from the open side.
		   "local f, b, p = PosGetCoverPercentageFrom(point(S(5), S(7)), point(S(9), S(7))) "
		   "check(f == 2 and b == 2, 'levels') check(p == 100, tostring(p)) "
		   "f, b, p = PosGetCoverPercentageFrom(point(S(5), S(7)), point(S(1), S(7))) "
		   "check(f == 0 and b == 2 and p == 0) "
		   "check(count(PosGetCoverPercentageFrom(point(S(3), S(3)), point(S(9), S(3)))) == 0) "
		   "wall = nil");
	Expect("PosGetCoverPercentageFrom(point(1, 1))", "VEX::l_PosGetCoverPercentageFrom: Invalid Number of Arguments");
}

TEST_F(CoverScripts, VisibilityFieldStancesAndCollapsing)
{
	// The stance sits in the top two bits, so stance 3 on tile (3, 3) packs to 3221227011, above
	// the signed 32-bit range.
	const uint32_t prone = VEX::PackStancePos({SlabAt(3), SlabAt(3), 0}, 3);
	lua_pushinteger(L, prone);
	lua_setglobal(L, "seen");
	// The masking swaps stance 3 for stance 1 and keeps the tile and level; a + 1 is then the same
	// stance one tile further along x. Height 175 is one packed level up, where the field has
	// nothing.
	Expect("RebuildCovers() RebuildVisField(box(0, 0, 0, 19200, 19200, 2100)) "
		   "check(GetPosStanding(point(S(3), S(3), 0)) > 0) "
		   "check(GetPosStanding(point(S(3), S(3), 175)) == 0) "
		   "check(GetPosStanding() == 0) "
		   "check(stance_head_pos(seen) == point(S(3), S(3), 166)) "
		   "check(stance_head_pos(tostring(seen)) == point(S(3), S(3), 166)) "
		   "local a = seen & ~(3 << 30) | (1 << 30) "
		   "check(stance_pos_visibility(a, a + 1) == true) "
		   "check(CollapsePoints({a}, 1)[1] == a) "
		   "check(count(CollapsePoints({a}, 0)) == 0)");
	// lua_isnumber accepts numeric strings, which is why tostring(seen) worked above while 'a' is
	// reported. These calls return false after the report.
	Expect("check(stance_pos_visibility('a', 1) == false)", "VEX::l_StancePosVisibility: lua_isnumber(L, 1)");
	Expect("check(stance_pos_visibility(1, {}) == false)", "VEX::l_StancePosVisibility: lua_isnumber(L, 2)");
	Expect("check(stance_head_pos(nil) == false)", "VEX::l_GetStanceHeadPosition: lua_isnumber(L, 1)");
	Expect("CollapsePoints('x', 1)", "VEX::l_CollapsePoints: Expected vector<number>");
	Expect("CollapsePoints({1}, 'x')", "VEX::l_CollapsePoints: Expected number");
	Expect("CollapsePoints({1})", "VEX::l_CollapsePoints: Invalid Number of Arguments");
	Expect("RebuildVisField(1)", "VEX::l_RebuildVisField: Expected box");
}

} // namespace
