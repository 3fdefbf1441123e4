// Distances and position comparison read from scripts: integer distances to
// objects, points and boxes with their invalid answers, nearness in its six
// forms, equal positions, and the argument errors with their fallbacks.
#include <gtest/gtest.h>

#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

class ObjectDistScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		ScriptClass("Crate");
		for (const char* name : {"a", "b", "c", "d", "e"})
			Global(name);
		// a, b and d in a row along x, c and e off the map.
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 0, 0, 0) b = Place('Crate', 0, 100, 0, 0) "
								 "d = Place('Crate', 0, 200, 0, 0) c = Place('Crate', 0) e = Place('Crate', 0)"),
				  "");
	}
};

TEST_F(ObjectDistScriptTest, DistancesSquareWideAndLoseLowBitsPastSixteenBits)
{
	Global("f");
	Global("g");
	Global("h");
	ASSERT_EQ(test::RunIn(L, "f = Place('Crate', 0, 0, 0) g = Place('Crate', 0, 100001, 0) "
							 "h = Place('Crate', 0, 2147483647, 2147483647, 2147483646)"),
			  "");
	RunCases({
		// 10000200001 is shifted once by two bits: the root of 2500050000 is
		// 50000, scaled back to 100000.
		{"check(f:GetDist(g) == 100000 and g:GetDist2D(f) == 100000 and f:GetVisualDist(g) == 100000)", ""},
		{"check(f:GetDist(100001, 0) == 100000 and f:GetDist(3, 4) == 5)", ""},
		{"check(b:GetDist(100, 300, 400) == 500 and b:GetDist2D(100, 300, 400) == 300)", ""},
		// A coordinate 0x80000000 and an object off the map measure nothing.
		{"check(a:GetDist(point(-2147483648, 0, 0)) == 2147483647 and a:GetDist(0, -2147483648) == 2147483647)", ""},
		{"check(a:GetDist(c) == 2147483647 and c:GetDist(a) == 2147483647 and c:GetDist(0, 0) == 2147483647)", ""},
		// Far apart, the squares pass 2^64 and the distance 32 bits: it saturates.
		{"check(h:GetDist(-2147483647, -2147483647, -2147483647) == 2147483647)", ""},
		{"check(h:IsCloser(point(-2147483647, -2147483647, -2147483647), point(2147483647, -2147483647, -2147483647)) "
		 "== false)",
		 ""},
	});
}

TEST_F(ObjectDistScriptTest, BoxesMeasureTheGapWithMaxExclusive)
{
	Obj("a")->m_pos = {50, 50, 100};
	RunCases({
		{"check(a:GetDist(box(0, 0, 0, 100, 100, 100)) == 1)", ""},
		{"check(a:GetDist(box(0, 0, 0, 100, 100, 101)) == 0 and a:GetDist2D(box(0, 0, 0, 100, 100, 100)) == 0)", ""},
		{"check(a:GetDist(box(0, 0, 100, 100)) == 0)", ""}, // the box has no z range
		{"check(a:GetDist(box(80, 90, 0, 100, 100, 100)) == 50)", ""},
	});
	Obj("a")->m_pos.z = 99;
	RunCases({{"check(a:GetDist(box(0, 0, 0, 100, 100, 100)) == 0)", ""}});
}

TEST_F(ObjectDistScriptTest, ObjectsOnTheGroundAreMeasuredAndComparedIn2D)
{
	Obj("b")->m_pos = {0, 0, 0};
	Obj("a")->SetGameFlags(gofOnTerrain);
	RunCases({
		{"check(a:GetDist(point(300, 400, 1000)) == 500 and b:GetDist(point(300, 400, 1000)) == 1118)", ""},
		{"check(not a:IsEqualPos(b) and a:IsEqualPos2D(b) and b:IsEqualPos(0, 0, 0))", ""},
		{"check(not b:IsEqualPos(0, 0) and b:IsEqualPos2D(0, 0) and b:IsEqualPos(point(0, 0, 0)))", ""},
		// Drawn, its stored height counts again.
		{"check(a:IsEqualVisualPos(b) and a:IsEqualVisualPos2D(0, 0, 5))", ""},
		// Off the map both keep their stored coordinates.
		{"check(c:IsEqualPos(e) and not c:IsEqualPos(a))", ""},
	});
}

TEST_F(ObjectDistScriptTest, NearnessInEachForm)
{
	RunCases({
		{"check(a:IsCloser(b) and a:IsCloser(b, nil) and a:IsCloser(b, false) and not a:IsCloser(c))", ""},
		{"check(not a:IsCloser(b, 0) and a:IsCloser(b, 101) and not a:IsCloser(b, 100))", ""},
		{"check(a:IsCloser(b, d) and not a:IsCloser(d, b) and not a:IsCloser(b, b))", ""},
		{"check(a:IsCloser(b, c) and not c:IsCloser(a, b) and not a:IsCloser(c, b))", ""},
		{"check(a:IsCloser(100, 0, 0, 101) and not a:IsCloser(100, 0, 0, 100) and a:IsCloser2D(100, 0, 101))", ""},
		{"check(a:IsCloser(point(100, 0, 0), 101) and not a:IsCloser(point(-2147483648, 0, 0), 101))", ""},
		{"check(a:IsCloser(point(100, 0, 0), point(200, 0, 0)) and not a:IsCloser(point(200, 0), point(100, 0)))",
		 ""},
		{"check(not a:IsCloser(point(-2147483648, 0, 0), point(200, 0, 0)))", ""},
		// z counts where both have it, and never in 2D.
		{"check(not a:IsCloser(point(0, 0, 300), 200) and a:IsCloser2D(point(0, 0, 300), 200))", ""},
		{"check(a:IsCloser(point(0, 0), 1) and not a:IsCloser(point(150, 0), point(0, 0, 140)))", ""},
	});
}

TEST_F(ObjectDistScriptTest, ArgumentErrorsAreReportedWithTheGroupNameAndAFallback)
{
	RunCases({
		{"check(a:GetDist(5) == 0)", "VEX::l_GetDist: Invalid Number of Arguments"},
		{"check(a:GetVisualDist2D('x') == 0)", "VEX::l_GetDist: Expected point"},
		{"check(a:GetDist({}) == 0)", "VEX::l_GetDist: Expected luaGameObject"},
		{"check(a:GetDist(b, 1) == 0)", "VEX::l_GetDist: Invalid Number of Arguments"},
		{"check(a:IsCloser(b, -1) == false)", "VEX::l_IsCloser: nDist >= 0"},
		{"check(a:IsCloser(100, 0, -1, -5) == false)", "VEX::l_IsCloser: nDist >= 0"},
		{"check(a:IsCloser() == false)", "VEX::l_IsCloser: Invalid Number of Arguments"},
		{"check(a:IsCloser(b, nil, 1) == false)", "VEX::l_IsCloser: Invalid Number of Arguments"},
		{"check(a:IsCloser(100, 0, 101) == false)", "VEX::l_IsCloser: Invalid Number of Arguments"},
		{"check(a:IsCloser2D(point(0, 0), 'x') == false)", "VEX::l_IsCloser: Expected point"},
		{"check(a:IsCloser(point(0, 0)) == false)", "VEX::l_IsCloser: Expected luaGameObject"},
		{"check(select('#', a:IsEqualPos()) == 0)", "VEX::l_IsEqualPos: Invalid Number of Arguments"},
		{"check(select('#', a:IsEqualVisualPos2D(box(0, 0, 1, 1))) == 0)", "VEX::l_IsEqualPos: Expected point"},
	});
}

} // namespace
