// The integer geometry of points and boxes as scripts use it, on the
// engine's main script state.
#include "MOR/core/appRegistry.h"
#include "VEX/values/luaValueTypes.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Chunks run and checked by the script-library fixture.
class Geometry : public test::ScriptLibTest {
protected:
	// Registers the modules on L before a test body runs, because the chunks call the point and
	// box functions straight away. The override does not call the base class SetUp, so any work
	// put there would be skipped for these tests.
	void SetUp() override { VEX::RegisterLuaModules(L); }

	// For errors that stop a chunk, as opposed to the failures in the case tables, where the call
	// still returns a value that the chunk can check.
	void ExpectRaises(const char* code, const char* text)
	{
		// RunIn hands the error back as a string, so a raised script error does not escape into
		// the test.
		const std::string message = test::RunIn(L, code);
		// Only a part of the message has to match, so the position and function name that Lua puts
		// around it may vary. A chunk that raises nothing fails here, since its message lacks the
		// text.
		EXPECT_NE(message.find(text), std::string::npos) << code << "\n" << message;
	}
};

// The layout these numbers pin is x in bits 0 to 21, y in bits 22 to 43 and z in the top 20 bits,
// as signed fields. For point(1, 2, 3) that is 1 + 2 * 2^22 + 3 * 2^44 = 52776566521857. Packed
// values that were stored earlier can only be read back while this layout holds.
TEST_F(Geometry, PackingClampsEachFieldAndReadsItsEndsBack)
{
	// The ends of a field have a meaning of their own. A z of 0x7FFFF stands for no z, so 600000
	// is clamped onto it and unpacks to two values. The lowest end reads back as -2147483648 and
	// is not multiplied by the granularity. Otherwise packing subtracts the origin and divides:
	// (1050 - 50) / 100 = 10. The division truncates toward zero, so -150 at granularity 100 packs
	// as -1 and returns as -100. An invalid or nil origin counts as no origin. Refused arguments
	// give 0 together with the named report.
	RunCases({
		{"local v = point_pack(point(1, 2, 3)) check(v == 52776566521857) "
		 "check(table.concat({point_unpack(v)}, ',') == '1,2,3')",
			""},
		{"check(point_pack(point(-1, -1, -1)) == -1 and table.concat({point_unpack(-1)}, ',') == '-1,-1,-1')", ""},
		{"local v = point_pack(point(5, 6)) check(v >> 44 == 0x7FFFF and select('#', point_unpack(v)) == 2)", ""},
		{"check(point_pack(point(3000000, 0, 0)) & 0x3FFFFF == 2097151)", ""},
		{"check(point_unpack(point_pack(point(-3000000, 0, 0))) == -2147483648)", ""},
		{"check(select('#', point_unpack(point_pack(point(1000, 2000, 600000)))) == 2)", ""},
		{"check(select(3, point_unpack(point_pack(point(0, 0, -600000)))) == -2147483648)", ""},
		// Granularity and origin, in the point and the number forms.
		{"local v = point_pack(point(1000, 2000, 300), 100) check(v == point_pack(10, 20, 3)) "
		 "check(table.concat({point_unpack(v, 100)}, ',') == '1000,2000,300')",
			""},
		{"local o = point(50, 50) local v = point_pack(point(1050, 2050), o, 100) check(v == point_pack(10, 20)) "
		 "check(table.concat({point_unpack(v, o, 100)}, ',') == '1050,2050')",
			""},
		{"check(point_pack(1050, 2050, 7, point(50, 50, 7), 100) == point_pack(10, 20, 0))", ""},
		{"check(point_unpack(point_pack(point(-150, 0, 0), 100), 100) == -100)", ""},
		{"check(point_pack(point(5, 6, 7), InvalidPos()) == point_pack(5, 6, 7) and point_pack(point(5, 6), nil) == point_pack(5, 6))", ""},
		{"check(point_unpack(point_pack(-3000000, 1), 100) == -2147483648)", ""},
		{"check(point_pack(InvalidPos()) == 0)", "VEX::lua_PointPack: pt.IsValid()"},
		{"check(point_pack(point(1, 2), -1) == 0)", "VEX::lua_PointPack: nGranularity >= 0"},
		{"check(point_pack(1) == 0)", "VEX::lua_PointPack: Invalid Number of Arguments"},
		{"check(point_pack('a', 1) == 0)", "VEX::lua_PointPack: Expected point"},
		{"check(point_pack(1, 2, 3, 4, 5, 6) == 0)", "VEX::lua_PointPack: Invalid Number of Arguments"},
		{"check(table.concat({point_unpack('x')}, ',') == '0,0,0')", "VEX::lua_PointUnpack: Expected number"},
	});
}

// Two kinds of failure have different results. Wrong arguments give 0, while an invalid point
// gives the largest value of the result type, 2147483647 for a length and 9223372036854775807 for
// a squared one, so an invalid position never passes for a near one.
TEST_F(Geometry, PointLengthsAndDistancesWithTheirInvalidResults)
{
	// Dist uses z only if both points have it: from point(0, 0, 0) to point(3, 4) the result is 5,
	// and the squared distance to point(3, 4, 12) is 9 + 16 + 144 = 169. The 2D forms ignore z
	// even when it is given. A nil third coordinate is the same as leaving it out. A point is
	// already invalid when z alone is -2147483648, as the Dist case with that value shows.
	RunCases({
		{"local p = point(3, 4, 12) check(p:Len() == 13 and p:Len2D() == 5 and p:Len2() == 169 and p:Len2D2() == 25)",
			""},
		// Above 32 bits the root drops bit pairs: its low bits are 0.
		{"local n = point(100000, 100000):Len() check(n % 4 == 0 and n > 141417 and n <= 141421)", ""},
		{"check(point(0, 0, 0):Dist(point(3, 4)) == 5 and point(0, 0, 0):Dist2(point(3, 4, 12)) == 169)", ""},
		{"local p = point(0, 0, 0) check(p:Dist2D(3, 4, 12) == 5 and p:Dist2D2(point(3, 4, 12)) == 25)", ""},
		{"check(point(0, 0):Dist(3, 4) == 5 and point(0, 0):Dist(3, 4, nil) == 5)", ""},
		{"check(point(0, 0):Dist(3) == 0)", "VEX::lua_PointDist: Invalid Number of Arguments"},
		{"check(point(0, 0):Dist('a') == 0)", "VEX::lua_PointDist: Expected point"},
		{"check(InvalidPos():Len() == 2147483647)", "VEX::lua_PointLen: pt.IsValid()"},
		{"check(InvalidPos():Len2() == 9223372036854775807)", "VEX::lua_PointLen: pt.IsValid()"},
		{"check(point(1, 2):Len(3) == 0)", "VEX::lua_PointLen: Invalid Number of Arguments"},
		{"check(point(0, 0):Dist2(InvalidPos()) == 9223372036854775807)",
			"VEX::lua_PointDist: p1.IsValid() && p2.IsValid()"},
		{"check(point(0, 0):Dist(point(0, 0, -2147483648)) == 2147483647)",
			"VEX::lua_PointDist: p1.IsValid() && p2.IsValid()"},
		// Max exclusive; z only when the point and both z bounds have it.
		{"local b = box(0, 0, 10, 10) check(not point(10, 5):InBox(b) and point(9, 9, 99):InBox(b))", ""},
		{"local b = box(0, 0, 0, 10, 10, 10) check(not point(5, 5, 99):InBox(b) and point(5, 5, 99):InBox2D(b))", ""},
		{"check(select('#', point(1, 1):InBox(5)) == 0)", "VEX::lua_PointInBox: Expected luaGameObject"},
	});
}

// The union and intersection functions return one of their operands itself when the result equals
// it, and the rawequal checks pin that. A script that then changes the result in place also
// changes the operand.
TEST_F(Geometry, BoxUnionIntersectionAndRelation)
{
	// IntersectRects does not repair the result for boxes that are apart: the larger minimum and
	// the smaller maximum give 20 and 10, an inverted box. IntersectSize turns the same case into
	// 0,0. AddRects ignores a box whose minimum equals its maximum, so box(0, 0, 0, 0) does not
	// pull the union to the origin. Boxes without z count as outside each other for Intersect even
	// if one covers the other, and Intersect2D is the call that answers irInside for them.
	RunCases({
		{"local b = IntersectRects(box(0, 0, 10, 10), box(20, 20, 30, 30)) "
		 "check(b:minx() == 20 and b:miny() == 20 and b:maxx() == 10 and b:maxy() == 10)",
			""},
		{"check(table.concat({IntersectSize(box(0, 0, 10, 10), box(20, 20, 30, 30))}, ',') == '0,0')", ""},
		{"check(table.concat({IntersectSize(box(0, 0, 0, 10, 10, 10), 5, 5, 5, 20, 20, 7)}, ',') == '5,5,2')", ""},
		{"check(select('#', IntersectSize(box(0, 0, 1, 1), 'x')) == 0)",
			"VEX::lua_IntersectSize: LuaReadBox(L, 2, b2)"},
		{"local b, c = box(0, 0, 10, 10), box(2, 2, 5, 5) check(rawequal(AddRects(b, c), b))", ""},
		{"local b, c = box(0, 0, 0, 0), box(2, 2, 5, 5) check(rawequal(AddRects(b, c), c))", ""},
		{"check(AddRects(box(0, 0, 1, 1), box(5, 5, 6, 6)) == box(0, 0, 6, 6))", ""},
		{"local b, c = box(0, 0, 10, 10), box(2, 2, 5, 5) check(rawequal(IntersectRects(b, c), c))", ""},
		{"local b, c = box(0, 0, 10, 10), box(2, 2, 5, 5) "
		 "check(b:Intersect(c) == const.irOutside and b:Intersect2D(c) == const.irInside)",
			""},
		{"check(box(0, 0, 10, 10):Intersect2D(box(5, 5, 15, 15)) == const.irIntersect)", ""},
		{"check(box(0, 0, 0, 10, 10, 10):Intersect(point(2, 2, 2), point(5, 5, 5)) == const.irInside)", ""},
		{"check(box(0, 0, 10, 10):Intersect() == false)", "VEX::lua_BoxIntersect: param_count > 1"},
		{"check(box(0, 0, 10, 10):Intersect2D() == false)", "VEX::lua_BoxIntersect2D: param_count > 1"},
	});
	// A second operand that is no box stops the script here, whereas IntersectSize reports it and
	// returns nothing.
	ExpectRaises("AddRects(box(0, 0, 1, 1), 5)", "'box' expected");
	// A point as first argument selects the form with two corner points, so the second one must be
	// a point as well.
	ExpectRaises("return box(0, 0, 1, 1):Intersect(point(0, 0), 5)", "'point' expected");
}

// Maximum edges are exclusive throughout: a point occupies the unit from its coordinate to the
// next, and the last coordinate inside a box is its maximum minus 1. The results for extending,
// corners and containment follow from that.
TEST_F(Geometry, BoxExtendGrowCornersAndContainment)
{
	// Extending an empty box by point(5, 5) gives 5 to 6, without the old origin. In the list form
	// the two numbers are the first and last index, so entries 1 to 3 are used, 'x' is skipped and
	// point(9, 9) is left out. GrowBox with one to three numbers moves both sides outward, but
	// four numbers are added to the edges as they are: 1, 2, 3, 4 turn box(0, 0, 10, 10) into
	// box(1, 2, 13, 14). A leading boolean in PointInside means one point is enough if true and
	// that no point may be outside if false; with no points both answer false.
	RunCases({
		{"check(Extend(box(0, 0, 0, 0), point(5, 5)) == box(5, 5, 6, 6))", ""},
		{"local b = box(0, 0, 10, 10) check(rawequal(Extend(b, point(3, 3)), b) and rawequal(Extend(b, 'x'), b))", ""},
		{"check(Extend(box(0, 0, 1, 1), 5, 5, 5) == box(0, 0, 5, 6, 6, 6))", ""},
		{"local b = box(0, 0, 1, 1) check(rawequal(Extend(b, 5), b))", "VEX::lua_BoxExtend: Invalid Number of Arguments"},
		{"local b = box(0, 0, 1, 1) check(rawequal(b:InplaceExtend({point(4, 4), 'x', box(-2, -2, -1, -1), point(9, 9)}, 1, 3), b)) "
		 "check(b == box(-2, -2, 5, 5))",
			""},
		{"check(Extend(box(0, 0, 1, 1), {point(4, 4), point(9, 9)}, 2) == box(0, 0, 10, 10))", ""},
		{"check(GrowBox(box(0, 0, 10, 10), 2) == box(-2, -2, 12, 12))", ""},
		{"check(GrowBox(box(0, 0, 10, 10), 1, 2, 3, 4) == box(1, 2, 13, 14))", ""},
		{"local b = box(0, 0, 10, 10) check(rawequal(GrowBox(b, 0, 0), b) and rawequal(b:grow(0), b))", ""},
		{"check(GrowBox(box(0, 0, 0, 10, 10, 10), 1, 2, 3) == box(-1, -2, -3, 11, 12, 13))", ""},
		{"check(GrowBox(box(0, 0, 10, 10), point(1, 2, 3)) == box(-1, -2, 11, 12))", ""},
		{"check(GrowBox(box(0, 0, 0, 10, 10, 10), box(1, 1, 1, 2, 2, 2)) == box(-1, -1, -1, 12, 12, 12))", ""},
		{"local b = box(0, 0, 10, 10) b:InplaceGrow(1) check(b == box(-1, -1, 11, 11))", ""},
		{"check(GrowBox(5, 1):IsMinMaxEqual())", "VEX::lua_BoxGrow: Expected box"},
		{"check(GrowBox(box(0, 0, 1, 1), 'x'):IsMinMaxEqual())", "VEX::lua_BoxGrow: Expected point"},
		{"local p = {box(0, 0, 1, 1):ToPoints()} check(#p == 4 and p[1] == point(0, 0) and p[3] == point(0, 0))", ""},
		{"local p = {box(0, 0, 0, 2, 3, 4):ToPoints()} check(#p == 8 and p[3] == point(1, 2, 0) and p[8] == point(0, 2, 3))",
			""},
		{"check(select('#', box(0, 0, 0, 2, 3, 4):ToPoints2D()) == 4)", ""},
		{"local b = box(0, 0, 10, 10) check(not b:PointInside(10, 5) and b:PointInsideInclusive(10, 5))", ""},
		{"check(box(0, 0, 0, 10, 10, 10):PointInside(5, 5) and not box(0, 0, 0, 10, 10, 10):PointInside(5, 5, 10))", ""},
		{"check(box(0, 0, 0, 10, 10, 10):Point2DInside(5, 5, 10))", ""},
		{"local b = box(0, 0, 10, 10) check(not b:PointInside(true, {}) and not b:PointInside(false))", ""},
		{"local b = box(0, 0, 10, 10) check(b:PointInside(false, {point(1, 1), point(2, 2)}) "
		 "and not b:PointInside(false, point(1, 1), point(20, 2)) and b:PointInside(true, point(20, 1), point(2, 2)))",
			""},
		{"check(not box(0, 0, 10, 10):PointInside(true, {1}))", "VEX::lua_BoxPointInside: Expected point"},
		{"check(not box(0, 0, 10, 10):PointInside(point(1, 1), 5))",
			"VEX::lua_BoxPointInside: Invalid Number of Arguments"},
		{"check(not box(0, 0, 10, 10).PointInside(5, point(1, 1)))", "VEX::lua_BoxPointInside: Expected box"},
	});
	// With plain coordinates a wrong receiver raises an error, while the same receiver with a
	// point argument is only reported and answers false.
	ExpectRaises("return box(0, 0, 1, 1).PointInside(5, 1, 1)", "'box' expected");
}

// A point is measured to the last coordinate inside the box, so from x 12 to a box ending at 10
// the gap is 12 - 9 = 3 and Dist2 is 9. Between two boxes the edges themselves count: from 10 to
// 20 is 10.
TEST_F(Geometry, BoxDistancesToPointsAndBoxes)
{
	// With z the squares add up: 3 * 3 for x and 5 * 5 for z, from 14 down to 9, give 34, and
	// Dist2D2 leaves the z part out. As with points, wrong arguments yield 0, which looks the same
	// as touching, so only the report tells them apart.
	RunCases({
		{"local b = box(0, 0, 10, 10) check(b:Dist2(point(12, 5)) == 9 and b:Dist2(point(9, 9)) == 0)", ""},
		{"local b = box(0, 0, 0, 10, 10, 10) check(b:Dist2(12, 5, 14) == 34 and b:Dist2D2(12, 5, 14) == 9)", ""},
		{"check(box(0, 0, 10, 10):Dist2D(box(20, 0, 30, 10)) == 10)", ""},
		// Crossing 2D boxes do not intersect in 3D: measured from corners.
		{"local a, b = box(0, 4, 10, 6), box(4, 0, 6, 10) check(a:Dist(b) == 4 and a:Dist2D(b) == 0)", ""},
		{"check(box(0, 0, 1, 1):Dist(3) == 0)", "VEX::lua_BoxDist: Invalid Number of Arguments"},
		{"check(box(0, 0, 1, 1):Dist('a') == 0)", "VEX::lua_BoxDist: Expected point"},
		{"check(box(0, 0, 1, 1).Dist(5, 5) == 0)", "VEX::lua_BoxDist: Expected box"},
	});
}

// Directions have a length of 4096, and coordinates are truncated after scaling. Normalizing
// point(3, 4) gives 3 * 4096 / 5 = 2457 and 4 * 4096 / 5 = 3276. A point that needs no change is
// returned as the same object.
TEST_F(Geometry, LengthChangesAndScaling)
{
	// A zero vector has no direction, so the x axis stands in: silently as point(4096, 0, 0) in
	// Normalize, with a report in SetLen and SetLenXYZ. In the number forms 2147483647 means no z
	// and passes through unscaled. ScalePoint takes factors in thousandths and truncates, 7 * 1500
	// / 1000 = 10, and with two factors it leaves z alone. ScaleXY rounds instead: 1500 * 1001 /
	// 1000 = 1501.5 becomes 1502, and -1501.5 becomes -1502. With one factor ScaleXY returns just
	// x, and without a point it passes the remaining arguments on.
	RunCases({
		{"check(Normalize(point(3, 4)) == point(2457, 3276) and Normalize(point(0, 0, 0)) == point(4096, 0, 0))", ""},
		{"local p = point(4096, 0, 0) check(rawequal(Normalize(p), p) and Normalize(3, 4) == point(2457, 3276))", ""},
		{"check(Normalize(0, 0, 0) == point(4096, 0, 0) and Normalize(3, 4, 2147483647) == point(2457, 3276))", ""},
		{"check(SetLen(point(3, 4), 10) == point(6, 8) and SetLen(point(3, 4, 0), 10) == point(6, 8, 0))", ""},
		{"check(SetLen(point(0, 0, 0), 5) == point(5, 0))", "VEX::lua_PointSetLen: pt->Length2() > 0"},
		{"check(SetLen(InvalidPos(), 5) == point(5, 0))", "VEX::lua_PointSetLen: *pt != ptInvalidPos"},
		{"check(table.concat({SetLenXYZ(3, 4, 2147483647, 10)}, ',') == '6,8,2147483647')", ""},
		{"check(SetLenXYZ(0, 0, 0, 10) == point(10, 0))", "VEX::lua_PointSetLenXYZ: pt.Length2() > 0"},
		{"check(select('#', SetLenXYZ(1, 2, 3)) == 0)", "VEX::lua_PointSetLenXYZ: Invalid Number of Arguments"},
		{"check(SetLen2D(point(3, 4, 9), 10) == point(6, 8))", ""},
		{"check(GetLen(point(3, 4, 12)) == 13 and GetLen(3, 4) == 5 and GetLen(3, 4, 12) == 13)", ""},
		{"check(GetLen() == 0)", "VEX::lua_PointGetLen: Invalid Number of Arguments"},
		{"local p = point(30, 40) check(rawequal(LimitLen(p, 100), p) and LimitLen(p, 10) == point(6, 8))", ""},
		{"check(Shorten(point(30, 40), 40) == point(6, 8) and Lengthen(point(3, 4), 5) == point(6, 8))", ""},
		{"check(ScalePoint(point(1000, -1000, 7), 1500) == point(1500, -1500, 10) and ScalePoint(point(5, 5), 100) == point(0, 0))",
			""},
		{"check(ScalePoint(point(10, 10, 2000000000), 2000, 3000) == point(20, 30, 2000000000))", ""},
		{"check(ScalePoint(point(10, 10, 10), 2000, 3000, 500) == point(20, 30, 5))", ""},
		{"check(ScalePoint(point(1, 1), point(1, 1)) == point(-1, -1, -1))", "VEX::lua_PointScale: Expected number"},
		{"check(ScalePoint(point(1, 1), 'a') == point(-1, -1, -1))", "VEX::lua_PointScale: Expected point"},
		{"check(table.concat({ScaleXY(point(1500, 500), 1001, 1001)}, ',') == '1502,501')", ""},
		{"check(table.concat({ScaleXY(point(-1500, 500), 1001)}, ',') == '-1502')", ""},
		{"check(table.concat({ScaleXY(5, 6, 7)}, ',') == '6,7' and select('#', ScaleXY()) == 0)", ""},
	});
	// A value of the wrong type raises an error, unlike an invalid point, which SetLen reports and
	// answers with a fallback.
	ExpectRaises("Normalize('a')", "'point' expected");
	// The length is checked as strictly as the point, so there is no fallback for a missing
	// number.
	ExpectRaises("SetLen(point(1, 1), 'a')", "number expected");
}

// The comparisons are strict: point(3, 4) is 5 away from the origin, so it is closer than 6 but
// not closer than 5. The limit may also be a third point, in which case its distance from the
// first point is the limit.
TEST_F(Geometry, ComparisonsMulDivClampingAndProducts)
{
	// The Round functions move halves away from zero, 2.5 to 3 and -2.5 to -3, while the Trunc
	// ones cut toward zero. A factor equal to the divisor returns the value untouched, which is
	// why 2.5 survives. On a zero divisor MulDivTrunc returns its first argument, but DivRound and
	// MulDivAdd return 0. ClampPoint stops at the last coordinate inside, 9 for a box ending at
	// 10, and a margin of 2 narrows that to 2 through 7. Lerp with a zero total returns the end
	// point itself.
	RunCases({
		{"check(not IsCloser(point(0, 0), point(3, 4), 5) and IsCloser(point(0, 0), point(3, 4), 6))", ""},
		{"check(IsCloser(0, 0, 0, 3, 4, 0, 0, 0, 6) and not IsCloser(0, 0, 0, 3, 4, 12, 13))", ""},
		{"check(IsCloser(point(0, 0, 0), 3, 4, 0, 6) and IsCloser(point(0, 0), point(1, 1), point(2, 2)))", ""},
		{"check(IsCloser2D(0, 0, 3, 4, 0, 6) and IsCloser2D(0, 0, 3, 4, 6) and IsCloser2D(point(0, 0), 3, 4, 6))", ""},
		{"check(IsCloser2D(point(0, 0, 0), point(3, 4, 100), 6))", ""},
		{"check(select('#', IsCloser(point(0, 0), 'a', 5)) == 0)", "VEX::lua_IsCloser: Expected point"},
		{"check(IsSmaller(point(3, 4, 12), 14) and not IsSmaller(point(3, 4, 12), 13) and IsSmaller2D(point(3, 4, 12), 6))",
			""},
		{"check(IsSmaller(point(1, 1), point(2, 0)) and IsSmaller(1, 2) == false)", "VEX::lua_IsSmaller: Expected point"},
		{"check(MulDivRound(5, 1, 2) == 3 and MulDivRound(-5, 1, 2) == -3 and MulDivTrunc(-5, 1, 2) == -2)", ""},
		{"check(MulDivRound(-5, -1, -2) == -3 and MulDivRound(point(5, -5), 1, 2) == point(3, -3))", ""},
		{"check(MulDivTrunc(box(0, 0, 0, 5, 7, 9), 1, 2) == box(0, 0, 0, 2, 3, 4))", ""},
		{"check(MulDivTrunc(box(0, 0, 5, 7), 1, 2) == box(0, 0, 2, 3))", ""},
		{"check(MulDivRound(2.5, 3, 3) == 2.5 and MulDivTrunc('7', 2, 1) == 14)", ""},
		{"check(MulDivTrunc(7, 3, 0) == 7)", "VEX::lua_MulDivTrunc: d"},
		{"check(MulDivRound({}, 3, 1) == 0)", "VEX::lua_MulDivRound: lua_isnumber(L, 1) || pPoint || pBox"},
		{"check(DivRound(5, 2) == 3 and DivRound(-5, 2) == -3 and DivRound(7, -2) == -4)", ""},
		{"check(DivRound(1, 0) == 0)", "MulDiv: division by zero"},
		{"check(MulDivAdd(7, 3, 2, 1) == 11 and MulDivAdd(-7, 3, 2, 0) == -10)", ""},
		{"check(MulDivAdd(1, 1, 0, 1) == 0)", "MulDiv: division by zero"},
		{"local b = box(0, 0, 10, 10) check(ClampPoint(point(-5, 50), b) == point(0, 9) and ClampPoint(point(-5, 50), b, 2) == point(2, 7))",
			""},
		{"local p = point(5, 5) check(rawequal(ClampPoint(p, box(0, 0, 10, 10)), p))", ""},
		{"check(table.concat({ClampPoint(3, 20, 0, box(0, 0, 0, 10, 10, 10))}, ',') == '3,9,0')", ""},
		{"check(table.concat({ClampPoint(3, 20, 0, point(7, 7))}, ',') == '7,7,0' and ClampPoint(point(0, 0, 0), point(7, 7, 7)) == point(7, 7, 7))",
			""},
		{"local p = InvalidPos() check(rawequal(ClampPoint(p, box(0, 0, 1, 1)), p))", "VEX::lua_ClampPoint: pt.IsValid()"},
		{"check(ClampPoint(point(1, 2), 'x') == point(1, 2))", "VEX::lua_ClampPoint: Expected box"},
		{"check(Cross(point(1, 0, 0), point(0, 1, 0)) == point(0, 0, 1) and Cross(point(1, 0), point(0, 1)) == point(0, 0, 1))",
			""},
		{"check(Cross2D(point(2, 0), point(0, 3)) == 6)", ""},
		{"check(Cross2D(point(2, 0), InvalidPos()) == 0)", "VEX::lua_Cross2D: pt1.IsValid() && pt2.IsValid()"},
		{"check(NormalVector(point(1, 0)) == point(0, -1) and NormalVector(point(0, 0, 5)) == point(4096, 0, 0))", ""},
		{"check(NormalVector(point(1, 1, 1), point(0, 0, 0)) == point(1, -1, 0))", ""},
		{"local a, b = point(0, 0), point(10, 10) check(a:Lerp(b, 1, 3) == point(3, 3) and rawequal(a:Lerp(b, 0, 3), a) "
		 "and rawequal(a:Lerp(b, 3, 3), b) and rawequal(a:Lerp(b, 1, 0), b))",
			""},
		{"check(point(0, 0):Lerp(point(1, 1), 1) == nil)", "VEX::lua_Lerp: Invalid Number of Arguments"},
	});
}

// Angles are in minutes of arc: 5400 is a quarter turn, 21600 a full one, and positive angles turn
// from the x axis toward the y axis. CalcOrientation counts up from 0, giving 16200 for straight
// down the y axis, whereas the signed angle would be -5400 for a quarter turn the other way and
// 10800 for a half turn in both directions.
TEST_F(Geometry, RotationOrientationAndShapes)
{
	// Rotate by 0 still makes a new point, so its result can be changed in place without touching
	// the source. With a centre, Rotate adds it back: 500 from the centre turns to (0, 500) and
	// lands on (500, 500). RotatePrecise leaves it out and returns the offset 0,1000. Pitch is
	// negative for upward directions, and GetPitchYaw needs a z, but a zero difference is reported
	// first. An ellipse in a box of zero width contains nothing.
	RunCases({
		{"check(table.concat({Rotate(1000, 0, 5400)}, ',') == '0,1000' and Rotate(point(1000, 0, 5), 10800) == point(-1000, 0, 5))",
			""},
		{"check(Rotate(point(1000, 0), 5400, point(500, 0)) == point(500, 500))", ""},
		{"local p = point(7, 9) local q = Rotate(p, 0) check(q == p and not rawequal(q, p) and Rotate(p, 21600) == p)", ""},
		{"check(Rotate(point(1000, 0), 'x') == point(1000, 0))", ""},
		{"check(Rotate(box(0, 0, 10, 10), 0) == box(0, 0, 10, 10))", ""},
		{"check(table.concat({RotatePrecise(point(1100, 0), point(100, 0), 5400)}, ',') == '0,1000')", ""},
		{"check(RotateRadius(1000, 5400, 7) == point(0, 1000, 7) and RotateRadius(1000, 0, point(5, 5, 5)) == point(1005, 5, 5))",
			""},
		{"check(RotateRadius(1000, 0) == point(1000, 0, 0) and table.concat({RotateRadius(1000, 0, 7, true)}, ',') == '1000,0,7')",
			""},
		{"check(RotateRadius(1000, -5400) == point(0, -1000, 0))", ""},
		{"check(RotateRadius('a', 0) == nil)", "VEX::lua_PointRotateRadius: Expected number"},
		{"local p = point(1, 2, 3) local q = RotateXYZ(p, 0, 0, 0) check(q == p and not rawequal(p, q))", ""},
		{"check(RotateXYZ(point(1, 2), 0, 0, 0):z() == -2147483648)", ""},
		{"check(RotateXYZ(point(1000, 0, 0), 0, 0, 5400) == point(0, 1000, 0))", ""},
		{"check(RotateXYZ(point(1, 2, 3), 0, 0) == point(0, 0, 0))", "VEX::lua_PointRotateXYZ: Invalid Number of Arguments"},
		{"check(CalcOrientation(point(0, 0), point(0, -10)) == 16200 and CalcOrientation(point(-1, 0)) == 10800)", ""},
		{"check(CalcOrientation(point(0, 0)) == 0 and CalcOrientation(point(1, 1)) == 2700 and CalcOrientation(point(1, 1), nil) == 2700)",
			""},
		{"check(CalcOrientation(1, 1, 0, 1, 2, 0) == 5400 and CalcOrientation(point(1, 1), 0, 1, 0) == 10800)", ""},
		{"check(CalcOrientation(1, 2, 3) == 0)", "VEX::lua_CalcOrientation: Invalid Number of Arguments"},
		{"local f = CalcSignedAngleBetween2D check(f(point(1, 0), point(0, 1)) == 5400 and f(point(0, 1), point(1, 0)) == -5400)",
			""},
		{"local f = CalcSignedAngleBetween2D check(f(point(1, 0), point(-1, 0)) == 10800 and f(point(-1, 0), point(1, 0)) == 10800)",
			""},
		{"check(CalcSignedAngleBetween2D(1, 0, 0, -1) == -5400)", ""},
		{"check(GetAngle(point(1, 0, 0), point(0, 1, 0)) == 5400 and GetAngle(point(0, 0, 0), point(1, 0, 0)) == 0)", ""},
		{"check(table.concat({GetPitchYaw(point(0, 0, 5))}, ',') == '-5400,0')", ""},
		{"check(table.concat({GetPitchYaw(point(10, 0, 0))}, ',') == '0,0' and table.concat({GetPitchYaw(0, 10, 10)}, ',') == '-2700,5400')",
			""},
		{"check(table.concat({GetPitchYaw(point(1, 1, 1), point(1, 1, 6))}, ',') == '-5400,0')", ""},
		{"check(table.concat({GetPitchYaw(point(0, 0, 0))}, ',') == '0,0')", "VEX::lua_GetPitchYaw: !dp.IsZero()"},
		{"check(table.concat({GetPitchYaw(point(0, 0))}, ',') == '0,0')", "VEX::lua_GetPitchYaw: !dp.IsZero()"},
		{"check(table.concat({GetPitchYaw(point(10, 0))}, ',') == '0,0')", "VEX::lua_GetPitchYaw: dp.IsValidZ()"},
		{"local a, n = AxisAngleFromOrientation(point(0, 0, 5), 100) check(a == point(0, 0, 4096) and n == 100)", ""},
		{"local a, n = AxisAngleFromOrientation(point(0, 0, 0), 100) check(a == point(0, 0) and n == 100)", ""},
		{"local a, n = GetAxisAngle(point(1, 0, 0), point(0, 1, 0)) check(a == point(0, 0, 1) and n == 5400)", ""},
		{"local b = box(0, 0, 10, 100) check(point(5, 50):InRhombus(b) and not point(5, 56):InRhombus(b))", ""},
		{"local b = box(0, 0, 10, 100) check(point(5, 90):InEllipse(b) and not point(5, 101):InEllipse(b))", ""},
		{"check(not point(1, 50):InEllipse(box(0, 0, 0, 100)))", ""},
		// The hexagons' pointed ends touch the middle of two opposite edges.
		{"local b = box(0, 0, 100, 100) check(point(0, 50):InHHex(b) and not point(0, 40):InHHex(b) and point(30, 5):InHHex(b))",
			""},
		{"local b = box(0, 0, 100, 100) check(point(50, 0):InVHex(b) and not point(40, 0):InVHex(b) and point(5, 30):InVHex(b))",
			""},
		{"local a, b, c = point(0, 0, 0), point(10, 0, 0), point(0, 10, 0) "
		 "check(IsInsideTriangle(point(1, 1, 0), a, b, c) and not IsInsideTriangle(point(9, 9, 0), a, b, c))",
			""},
		{"check(IsInsideTriangle(1, 1, 0, 0, 0, 0, 10, 0, 0, 0, 10, 0))", ""},
		{"check(select('#', IsInsideTriangle(point(1, 1), 2)) == 0)", "VEX::lua_IsInsideTriangle: Invalid Number of Arguments"},
	});
	// The receiver may be a point or a box, so the message names both types. A bad angle, by
	// contrast, leaves a point unchanged.
	ExpectRaises("Rotate('a', 5)", "'point' or 'box' expected");
	// The third argument is the centre and has to be a point; a number is not taken as its x.
	ExpectRaises("Rotate(point(1, 1), 5, 7)", "'point' expected");
	// The shape tests need a box to take their extent from, and raise an error without one.
	ExpectRaises("return point(1, 1):InHHex(point(1, 1))", "'box' expected");
}

// The arguments are the first position and look-at point, the second pair, the elapsed and total
// time, and two mode numbers. The results are the position and the look-at point for that time.
TEST_F(Geometry, CameraLerpBetweenTwoPlacements)
{
	// At time 0 the position is still computed and not handed back: y -1234 comes out as -1233,
	// while x 1234 stays. Halfway, 50 of 100, the position goes from 0 to 1000 on its way to 2000
	// and the look-at point from 1000 to 2000. The mode 1 case compares squares with 1 to accept
	// one unit of rounding either way. A total time of 0 must not fail. Refused arguments give no
	// results, so a caller's variables become nil.
	RunCases({
		{"local p, l = CameraLerp(point(1234, -1234, 0), point(0, 0, 0), point(0, 0, 0), point(5, 5, 5), 0, 100, 0, 0) "
		 "check(p == point(1234, -1233, 0) and l == point(0, 0, 0))",
			""},
		{"local p, l = CameraLerp(point(0, 0, 0), point(1000, 0, 0), point(2000, 0, 0), point(3000, 0, 0), 50, 100, 0, 0) "
		 "check(p == point(1000, 0, 0) and l == point(2000, 0, 0))",
			""},
		// Mode 1 keeps the distance to the look-at point along the turned direction.
		{"local p = CameraLerp(point(0, 0, 0), point(1000, 0, 0), point(0, 0, 0), point(0, 1000, 0), 100, 100, 1, 0) "
		 "check(p:x() * p:x() <= 1 and p:y() * p:y() <= 1)",
			""},
		{"local p, l = CameraLerp(point(0, 0, 0), point(1000, 0, 0), point(0, 0, 0), point(1000, 0, 0), 5, 0, 2, 3) "
		 "check(l == point(1000, 0, 0))",
			""},
		{"check(select('#', CameraLerp(point(0, 0, 0), point(1, 0, 0), 1, 2)) == 0)",
			"VEX::lua_CameraLerp: Invalid Number of Arguments"},
		{"check(select('#', CameraLerp(1, 2, 3, 4, 5, 6, 7, 8)) == 0)", "VEX::lua_CameraLerp: Expected point"},
	});
}

} // namespace
