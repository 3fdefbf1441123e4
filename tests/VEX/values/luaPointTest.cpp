// The point value as scripts use it, on the engine's main script state.
#include "MOR/core/appRegistry.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geWalkable.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Chunks run and checked by the script-library fixture.
class PointValues : public test::ScriptLibTest {
protected:
	// The point functions and their metatable have to be on L before a chunk runs. The base class
	// SetUp is not called from here.
	void SetUp() override { VEX::RegisterLuaModules(L); }

	// The chunk raises a script error containing text.
	void ExpectRaises(const char* code, const char* text)
	{
		// The error comes back as text, and the script state stays usable for the next call.
		const std::string message = test::RunIn(L, code);
		// Matching a part is enough, and a chunk that ends normally fails because its message does
		// not contain the text.
		EXPECT_NE(message.find(text), std::string::npos) << code << "\n" << message;
	}
};

// Coordinates are 32-bit integers. Fractions round down, so -1.1 becomes -2, and larger integers
// wrap, so 2^32 + 5 becomes 5.
TEST_F(PointValues, ConstructionAccessorsAndTypeTests)
{
	// A missing z is a state of its own, different from 0: z() then gives nil and xyz() returns
	// two values. Passing const.InvalidZ creates that state, while InvalidPos() has -2147483648 in
	// its coordinates and fails IsValid.
	RunCases({
		{"local p = point(1.9, -1.1) check(p:x() == 1 and p:y() == -2 and p:z() == nil)", ""},
		{"check(point():xyz() == 0 and select('#', point():xyz()) == 2)", ""},
		{"local x, y, z = point(1, 2, 3):xyz() check(x == 1 and y == 2 and z == 3)", ""},
		{"check(point(1, 2, nil):z() == nil and select('#', point(1, 2):xy()) == 2)", ""},
		{"check(point('7', 2 ^ 32 + 5):x() == 7 and point('7', 2 ^ 32 + 5):y() == 5)", ""},
		{"check(point(0, 0, const.InvalidZ):z() == nil and const.AxisUnit == 4096)", ""},
		{"local p = InvalidPos() check(p:x() == -2147483648 and p:z() == -2147483648 and not p:IsValid())", ""},
		{"check(point(1, 2):IsValid() and not point(1, 2):IsValidZ() and point(1, 2, 0):IsValidZ())", ""},
		{"check(IsPoint(point(1, 2)) and not IsPoint({x = 1, y = 2, z = 3}) and not IsPoint(box(0, 0, 1, 1)))", ""},
		// Methods are looked up in the metatable: p.x is the method itself.
		{"local p = point(4, 5) check(type(p.x) == 'function' and p.x(p) == 4)", ""},
		{"check(getmetatable(point(1, 2)).__persist == true and getmetatable(point(1, 2)).__name == 'VEX.Point')", ""},
	});
	// One coordinate is not enough, although none at all is accepted and gives x and y of 0.
	ExpectRaises("point(1)", "number expected, got no value");
	ExpectRaises("point(1, 'a')", "number expected, got string");
	// 2^70 does not fit a 64-bit integer, so it raises an error before any wrapping to 32 bits
	// could happen.
	ExpectRaises("point(2 ^ 70, 1)", "number has no integer representation");
	ExpectRaises("return point(1, 2).x({})", "'point' expected");
	ExpectRaises("return point(1, 2).IsValidZ(5)", "'point' expected");
}

// Returning the same object saves an allocation, but it means a later in-place change to the
// result also reaches the original.
TEST_F(PointValues, CopiesWithOneCoordinateChangedReturnThePointItselfWhenNothingChanges)
{
	// Additions wrap at 32 bits: 2147483647 + 1 gives -2147483648. These methods take real numbers
	// only, so the string '3' is refused although the constructor converts '7'. A refused call
	// returns nil along with its report.
	RunCases({
		{"local p = point(1, 2, 3) check(p:SetX(1) == p and rawequal(p:SetX(1), p) and p:SetX(9):x() == 9)", ""},
		{"local p = point(1, 2) check(rawequal(p:AddY(0), p) and p:AddY(-5):y() == -3)", ""},
		{"check(point(1, 2, 3):SetZ(const.InvalidZ):z() == nil and point(1, 2):SetZ(4):z() == 4)", ""},
		{"check(point(2147483647, 0):AddX(1):x() == -2147483648)", ""},
		// AddZ adds to the no-z value too: the result is an invalid point.
		{"local p = point(1, 2):AddZ(1) check(p:z() == -2147483648 and not p:IsValid())", ""},
		{"local p = point(1, 2) check(rawequal(p:SetInvalidZ(), p) and point(1, 2, 3):SetInvalidZ():z() == nil)", ""},
		{"check(point(1, 2):SetX('3') == nil)", "VEX::lua_PointSetX: Expected number"},
		{"check(point(1, 2):AddZ() == nil)", "VEX::lua_PointAddZ: Invalid Number of Arguments"},
		{"check(point(1, 2).SetY({}, 1) == nil)", "VEX::lua_PointSetY: Expected point"},
	});
}

TEST_F(PointValues, SetTerrainZAddsItsOffsetToTheWalkableHeight)
{
	VEX::SetWalkableSurfaceZService([](const MOR::Point& p) { return p.x * 10; });
	RunCases({
		{"local p = point(5, 6) local q = p:SetTerrainZ() check(q:z() == 50 and q:x() == 5 and p:z() == nil)", ""},
		{"local p = point(5, 6, 60) check(rawequal(p:SetTerrainZ(10), p) and rawequal(p:SetTerrainZ(10, nil), p))", ""},
		{"check(point(5, 6):SetTerrainZ('1') == nil)", "VEX::lua_PointSetTerrainZ: Expected number"},
		{"check(point(5, 6).SetTerrainZ() == nil)", "VEX::lua_PointSetTerrainZ: Invalid Number of Arguments"},
	});
	// The service is set outside the script state, so it has to be cleared here or later tests
	// would get these heights.
	VEX::SetWalkableSurfaceZService(nullptr);
	// Without a service the ground counts as 0, and z is the offset alone.
	RunCases({{"check(point(5, 6):SetTerrainZ(3):z() == 3)", ""}});
}

// Adding a point without z drops the z of the other operand, whichever side it is on; it does not
// count as 0.
TEST_F(PointValues, AdditionAndSubtractionCombineZOnlyWhenBothHaveIt)
{
	// The operators return an operand itself if the result equals it, even the right one: (2, 4) -
	// (1, 2) returns the second point. The form with plain numbers makes a new point even when it
	// adds zeros. Refused arguments give false.
	RunCases({
		{"local p = point(1, 2, 3) + point(10, 20) check(p == point(11, 22) and p:z() == nil)", ""},
		{"check(point(1, 2, 3):Add(10, 20) == point(11, 22))", ""},
		{"check(point(1, 2, 3):Add(10, 20, 30) == point(11, 22, 33))", ""},
		{"check(point(1, 2, 3):Add(10, 20, nil, nil) == point(11, 22))", ""},
		{"check(point(1, 2) + point(3, 4, 5) == point(4, 6))", ""},
		{"check(point(5, 5, 5) - point(1, 2, 3) == point(4, 3, 2) and point(5, 5):__sub(1, 2) == point(4, 3))", ""},
		{"check(point(2147483647, 0) + point(1, 0) == point(-2147483648, 0))", ""},
		// Identity: the operand itself when the sum equals it.
		{"local p = point(1, 2, 3) check(rawequal(p + point(0, 0, 0), p) and rawequal(point(0, 0, 0) + p, p))", ""},
		{"local p = point(1, 2, 3) local q = p + point(0, 0) check(not rawequal(q, p) and q == point(1, 2))", ""},
		{"local p = point(1, 2, 3) check(not rawequal(p:Add(0, 0, 0), p))", ""},
		{"local p = point(2, 4) local h = point(1, 2) check(rawequal(p - h, h))", ""},
		{"check((point(1, 2, 3) + 5) == false)", "VEX::lua_PointAdd: Invalid Number of Arguments"},
		{"check((5 + point(1, 2, 3)) == false)", "VEX::lua_PointAdd: Expected point"},
		{"check((point(1, 2) - {}) == false)", "VEX::lua_PointSub: Expected point"},
		{"check(point(1, 2):Add(1, 'a') == false)", "VEX::lua_PointAdd: Expected number"},
	});
}

// The factor is cut to an integer first, so 2.7 multiplies by 2. Division and remainder follow
// C++: -7 / 2 is -3 and -7 % 2 is -1.
TEST_F(PointValues, ScalingDivisionRemainderAndNegation)
{
	// Division by 0 yields point(0, 0) and loses z. The lowest value divided by -1 needs its own
	// handling, as the true quotient does not fit in 32 bits: it stays -2147483648, and its
	// remainder is 0.
	RunCases({
		{"check(3 * point(1, 2) == point(3, 6) and point(1, 2) * 3 == point(3, 6))", ""},
		{"check(point(1, 2, 3) * 2 == point(2, 4, 6) and point(1, 2) * 2.7 == point(2, 4))", ""},
		{"local p = point(1, 2) check(rawequal(p * 1, p) and rawequal(p / 1, p))", ""},
		{"check(point(7, -7) / 2 == point(3, -3) and point(7, -7) % 2 == point(1, -1))", ""},
		{"check(point(5, 5, 5) / 0 == point(0, 0) and point(5, 5, 5) % 0 == point(0, 0))", ""},
		{"check(point(-2147483648, 6) / -1 == point(-2147483648, -6))", ""},
		{"check(point(-2147483648, 7, 9) % -1 == point(0, 0, 0))", ""},
		{"check(-point(1, -2) == point(-1, 2) and -point(1, 2, 3) == point(-1, -2, -3))", ""},
	});
	ExpectRaises("return point(1, 2) * 'x'", "number expected");
	ExpectRaises("return point(1, 2) * point(1, 2)", "number expected");
	// Multiplication accepts the number on either side, but division needs the point on the left.
	ExpectRaises("return 2 / point(1, 2)", "'point' expected");
}

// Order goes by x, then y, then z. A point without z sorts after one with z 0, so the two are
// neither equal nor tied.
TEST_F(PointValues, ComparisonAndOrder)
{
	// Equal and Equal2D answer false for arguments they cannot use, where the order operators
	// raise an error.
	RunCases({
		{"check(point(1, 2) == point(1, 2) and point(1, 2) ~= point(1, 2, 0))", ""},
		{"check(point(1, 2):Equal(1, 2) and point(1, 2, 3):Equal(1, 2, 3) and not point(1, 2, 3):Equal(1, 2))", ""},
		{"check(point(1, 2, 5):Equal2D(1, 2) and point(1, 2, 5):Equal2D(point(1, 2)) and not point(1, 2):Equal2D(1, 3))", ""},
		{"check(not point(1, 2):Equal(1) and not point(1, 2):Equal() and not point(1, 2):Equal2D(1, 2, 'z'))", ""},
		{"check(not point().Equal({}, 1, 2) and not point(1, 2):Equal(point(1, 2), 3) and point(1, 2) ~= box(1, 2, 3, 4))", ""},
		{"check(point(1, 5) < point(2, 0) and not (point(1, 2) < point(1, 2, 0)) and point(1, 2, 0) < point(1, 2))", ""},
		{"check(point(1, 2) <= point(1, 3) and point(-1, 0) < point(0, -9))", ""},
	});
	ExpectRaises("return point(1, 2) < 5", "'point' expected");
}

TEST_F(PointValues, TextAndScriptSource)
{
	// An invalid point is written as InvalidPos() even if only y is -2147483648. Given a buffer,
	// __toluacode appends to it and returns that buffer instead of a new string.
	RunCases({
		{"check(tostring(point(1, 2)) == '(1, 2)' and tostring(point(-1, 2, 3)) == '(-1, 2, 3)')", ""},
		{"local p = point(1, 2) check(p:__toluacode(0) == 'point(1, 2)' and point(1, -2, 3):__toluacode() == 'point(1, -2, 3)')", ""},
		{"check(InvalidPos():__toluacode(0) == 'InvalidPos()' and point(1, -2147483648):__toluacode() == 'InvalidPos()')", ""},
		{"local b = pstr('x', 0, const.pstrfForce32) check(rawequal(point(1, 2, -3):__toluacode(0, b), b))\n"
		 "check(rawequal(InvalidPos():__toluacode(0, b), b)) buffer = b",
			""},
	});
	// The global carries the buffer from the chunk above to the C++ code below.
	EXPECT_EQ(test::RunIn(L, "check(IsPStr(buffer))"), "");
	lua_getglobal(L, "buffer");
	const VEX::LuaPStr* buffer = VEX::lua_topstr(L, -1);
	// Stops the test before the pointer is used below.
	ASSERT_NE(buffer, nullptr);
	// The text is taken by its stored length and holds both appended values after the initial x.
	EXPECT_EQ(std::string(buffer->m_pData, size_t(buffer->m_nLength)), "xpoint(1, 2, -3)InvalidPos()");
	// Popped after the read, so the value stays on the stack while its data is in use.
	lua_pop(L, 1);
	// The state is shared, so the global is removed for the chunks that follow.
	EXPECT_EQ(test::RunIn(L, "buffer = nil"), "");
	ExpectRaises("return tostring(point(1, 2).__tostring({}))", "'point' expected");
}

// Adding point(0, 0) to a point without z returns that point itself, so the in-place change of y
// from 2 to 5 shows in both variables.
TEST_F(PointValues, InplaceChangesAreSeenByEveryHolder)
{
	// InplaceSet with two numbers removes z, but InplaceAdd with two keeps it, unlike the +
	// operator. An invalid point or result makes the call return nothing, whereas wrong arguments
	// return the point. InplaceAddZ on a point without z does go through and leaves it invalid.
	RunCases({
		{"local p = point(1, 2) local q = p:InplaceSetX(5) check(rawequal(q, p) and p:x() == 5)", ""},
		{"local p = point(1, 2) local same = p + point(0, 0) p:InplaceAddY(3) check(same:y() == 5)", ""},
		{"local p = point(1, 2, 3) p:InplaceSet(7, 8) check(p == point(7, 8))", ""},
		{"local p = point(1, 2) p:InplaceSet(7, 8, 9, nil) check(p == point(7, 8, 9))", ""},
		{"local p = point(1, 2) p:InplaceSet(point(4, 5, 6)) check(p == point(4, 5, 6))", ""},
		{"local p = point(1, 2, 3) p:InplaceAdd(1, 1) check(p == point(2, 3, 3))", ""},
		{"local p = point(1, 2) p:InplaceAdd(1, 1, 1) check(p == point(2, 3))", ""},
		{"local p = point(1, 2, 3) check(rawequal(p:InplaceAdd(point(1, 1, 1)), p) and p == point(2, 3, 4))", ""},
		{"local p = point(1, 2) p:InplaceSetZ(4) p:InplaceAddZ(1) check(p:z() == 5)", ""},
		{"local p = point(1, 2) p:InplaceSetZ(const.InvalidZ, nil, 'ignored') check(p:z() == nil)", ""},
		{"local p = point(1, 2) p:InplaceAddZ(1) check(not p:IsValid())", ""},
		// Failures leave the point as it was.
		{"local p = InvalidPos() check(select('#', p:InplaceAdd(1, 1)) == 0 and p == InvalidPos())",
			"VEX::lua_InplacePoint: pt->IsValid()"},
		{"local p = InvalidPos() check(select('#', p:InplaceAddX(1)) == 0 and p == InvalidPos())",
			"VEX::lua_InplacePointCoord: pt->IsValid()"},
		{"local p = point(1, 2) check(select('#', p:InplaceAdd(-2147483648, 0)) == 0 and p == point(1, 2))",
			"VEX::lua_InplacePoint: value.IsValid()"},
		{"local p = point(1, 2, 3) check(select('#', p:InplaceAdd(InvalidPos())) == 0 and p == point(1, 2, 3))",
			"VEX::lua_InplacePoint: value.IsValid()"},
		{"local p = point(1, 2) check(rawequal(p:InplaceSet(1), p) and p == point(1, 2))",
			"VEX::lua_InplacePoint: Invalid Number of Arguments"},
		{"local p = point(1, 2) check(rawequal(p:InplaceSet({}), p) and p == point(1, 2))",
			"VEX::lua_InplacePoint: Expected luaGameObject"},
		{"local p = point(1, 2) check(rawequal(p:InplaceSetY('1'), p) and p == point(1, 2))",
			"VEX::lua_InplacePointCoord: Expected number"},
	});
}

} // namespace
