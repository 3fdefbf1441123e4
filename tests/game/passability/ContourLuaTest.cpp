// The "Contour" script functions: the argument forms and their defaults, and
// the strips they hand back.
#include <gtest/gtest.h>

#include <string>

#include "game/passability/Contour.h"
#include "tests/game/passability/passSlabTestSupport.h"

namespace contour_lua_test {

// Runs the checks as Lua code, with S giving a tile's centre (S(1) is 1800) and K packing a tile's
// position; K without a z packs a point without one.
class ContourScripts : public test::PassSlabMapTest {
protected:
	void SetUp() override
	{
		PassSlabMapTest::SetUp();
		ASSERT_EQ(test::RunIn(L, "function S(i) return i * 1200 + 600 end "
								 "function K(i, j, z) return point_pack(point(S(i), S(j), z)) end"),
				  "");
	}
	void TearDown() override
	{
		// The switch is a global of the engine, so it is put back here even if a test's checks
		// failed. Both this and the clearing of S and K come before the base TearDown, as the
		// latter still needs L.
		VEX::ContoursPassConnection.m_value = false;
		test::RunIn(L, "S, K = nil");
		PassSlabMapTest::TearDown();
	}
	void Expect(const std::string& code) { EXPECT_EQ(test::RunIn(L, code.c_str()), "") << code; }
};

TEST_F(ContourScripts, OutlinesOfPackedPositionsComeBackAsOneStripPerRun)
{
	// A strip's length is a multiple of 96 bytes, one triangle of three 32-byte vertices. The 'x'
	// among the positions is skipped, while an empty table, a non-table and a missing argument all
	// give an empty table rather than nil.
	Expect("local t = GetContoursPStr({K(1, 1, 700)}) "
		   "check(#t == 1 and #t[1] > 0 and #t[1] % 96 == 0, #t) "
		   "check(#GetContoursPStr({K(1, 1), 'x', K(3, 1)}) == 2, 'two') "
		   "check(next(GetContoursPStr({})) == nil and next(GetContoursPStr('x')) == nil and next(GetContoursPStr()) == nil) "
		   "check(GetEngineVar('const.', 'ContoursTunnelMask') == 167935) "
		   "check(GetEngineVar('bt.', 'UseNewFillInContourImpl') == 1)");
	// Widths read as integers rounded down; a numeric text is no number.
	Expect("local t = {K(1, 1)} "
		   "check(GetContoursPStr(t, nil, nil, 300.5)[1] == GetContoursPStr(t, nil, nil, 300)[1]) "
		   "check(GetContoursPStr(t, nil, nil, '300')[1] == GetContoursPStr(t)[1]) "
		   "check(GetContoursPStr(t, nil, nil, 300)[1] ~= GetContoursPStr(t)[1]) "
		   "check(#GetContoursPStr({K(1, 1), K(2, 1), K(3, 1)}, nil, nil, nil, nil, nil, nil, nil, {K(2, 1)}) == 2)");
}

TEST_F(ContourScripts, AnExplicitNilTurnsPassConnectionOff)
{
	Cells(test::kGround, 3, 2, 3, 2, 0); // between tiles 1 and 2
	// With the switch on, a missing second argument takes its value and the blocked cell splits
	// the tiles into two strips. A nil that is passed counts as false, so the tiles join into one.
	VEX::ContoursPassConnection.m_value = true;
	Expect("local t = {K(1, 1), K(2, 1)} "
		   "check(#GetContoursPStr(t) == 2 and #GetContoursPStr(t, true) == 2) "
		   "check(#GetContoursPStr(t, nil) == 1 and #GetContoursPStr(t, false) == 1)");
}

TEST_F(ContourScripts, RectanglesAndMapBordersNeedABoxWithAnArea)
{
	// Unlike the call for packed positions, these return a single string, and on unusable input no
	// value at all, which is why select('#') is compared with 0. A box of zero width, a border box
	// of 1000 by 1000 and one without z are such inputs.
	Expect("local s = GetRectContourPStr(box(0, 0, 0, 1200, 2400, 700)) "
		   "check(IsPStr(s) and #s % 96 == 0 and #s > 0) "
		   "check(#GetRectContourPStr(box(0, 0, 0, 1200, 2400, 700), 300) ~= 0) "
		   "check(select('#', GetRectContourPStr(box(0, 0, 0, 0, 2400, 700))) == 0) "
		   "check(select('#', GetRectContourPStr()) == 0) "
		   "local b = GetMapBorderPstr(box(0, 0, 0, 13000, 13000, 100)) "
		   "check(IsPStr(b) and #b % 96 == 0 and #b > 0) "
		   "check(select('#', GetMapBorderPstr(box(0, 0, 0, 1000, 1000, 100))) == 0) "
		   "check(select('#', GetMapBorderPstr(box(0, 0, 13000, 13000))) == 0) "
		   "check(ContourPtIsHidden() == false and ContourPtIsHidden(point(0, 0, 5000)) == false)");
}

} // namespace contour_lua_test
