// The box value as scripts use it, on the engine's main script state.
#include "MOR/core/appRegistry.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

// One live game object whose visual position is (100, 200, 300); the
// global unit is its table.
class OneObject final : public VEX::IGameObjectModel {
public:
	// Identity is the address of m_record alone, so an empty table or a point is refused as an
	// object and the constructors' error paths can be reached.
	bool IsGameObject(const void* record) override { return record == &m_record; }
	// Only a non-null handle: m_record is a plain int, so nothing may be read through this pointer
	// as a class.
	VEX::CStaticClass* GetClass(const void*) override { return reinterpret_cast<VEX::CStaticClass*>(&m_record); }
	VEX::CStaticClass* FindClass(MOR::StrID) override { return nullptr; }
	VEX::Entity* GetEntity(VEX::GameObject*) override { return nullptr; }
	// The position the box functions are expected to use; box(unit, 1, 1, 1) becomes (99, 199,
	// 299)-(102, 202, 302).
	MOR::Point GetVisualPos(VEX::GameObject*) override { return {100, 200, 300}; }
	// Differs from the visual position on every axis, so a box built from the stored one would
	// fail the expected texts.
	MOR::Point GetStoredPos(VEX::GameObject*, bool& noHeight) override
	{
		// Reports that the stored position has a height, as its z is a real one.
		noHeight = false;
		return {1, 2, 3};
	}
	int32_t GetAngle(void*) override { return 0; }
	// Pushes a nil so that the stack still grows by one value.
	void PushObject(lua_State* L, VEX::GameObject*) override { lua_pushnil(L); }
	bool Summarize(const void*, VEX::GameObjectSummary&) override { return false; }

	// Its address stands for the object; the value is not used here.
	int m_record = 0;
};

// Chunks run and checked by the script-library fixture.
class BoxValues : public test::ScriptLibTest {
protected:
	// Installs the object model and builds the global unit, a table that holds the record's
	// address under the key true.
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		// The model must be in place before a chunk passes unit to a box function, as it is what
		// recognises the record and gives its position.
		VEX::SetGameObjectModel(&m_objects);
		lua_newtable(L);
		lua_pushboolean(L, 1);
		lua_pushlightuserdata(L, &m_objects.m_record);
		// Takes the key true and the pointer off the stack and leaves the table on top for
		// lua_setglobal, which pops it, so the stack ends as it began.
		lua_rawset(L, -3);
		lua_setglobal(L, "unit");
	}
	// Undoes SetUp on the engine's state, which outlives the fixture.
	void TearDown() override
	{
		// m_objects dies with the fixture, so the engine must not keep a pointer to it.
		VEX::SetGameObjectModel(nullptr);
		EXPECT_EQ(test::RunIn(L, "unit = nil"), "");
	}

	// For misuse that raises a Lua error and ends the chunk, unlike the cases in RunCases, where
	// the call logs a report and the chunk goes on with a fallback value.
	void ExpectRaises(const char* code, const char* text)
	{
		const std::string message = test::RunIn(L, code);
		// RunIn gives an empty text on success, so a chunk that raises nothing fails here as well.
		EXPECT_NE(message.find(text), std::string::npos) << code << "\n" << message;
	}

	// A member, so the address stored in unit stays valid for the whole test.
	OneObject m_objects;
};

// Boxes around a centre end one past the radius: centre 10 with radius 5 spans 5 to 16. The z
// range survives only if both the centre and the radii cover it, so two radii drop a centre's z
// while one or three keep it. Two corners likewise need a z each.
TEST_F(BoxValues, Constructors)
{
	// box keeps its corners in the order given, even reversed, whereas boxdiag sorts each axis:
	// (5, 0) and (0, 5) become (0, 0)-(5, 5). sizebox adds the size to the minimum, reading text
	// as 0 and cutting 2.5 to 2, so point(1, 2) ends at (1, 4). Three bare numbers give the
	// default box without a report. A refused box or boxdiag returns nil, while sizebox(1) returns
	// no value.
	RunCases({
		{"check(tostring(box()) == '(0, 0)-(0, 0)' and tostring(box(1, 2, 3)) == '(0, 0)-(0, 0)' and not box():IsValidZ())", ""},
		{"check(tostring(box(1, 2, 3, 4)) == '(1, 2)-(3, 4)' and tostring(box(1, 2, 3, 4, 5, 6)) == '(1, 2, 3)-(4, 5, 6)')", ""},
		{"check(tostring(box(5, 5, 5, 0, 0, 0)) == '(5, 5, 5)-(0, 0, 0)' and box(1.5, 2, 3, 4) == box(1, 2, 3, 4))", ""},
		{"check(tostring(box(point(10, 20, 30), 5)) == '(5, 15, 25)-(16, 26, 36)')", ""},
		{"check(tostring(box(point(10, 20), 1, 2)) == '(9, 18)-(12, 23)' and not box(point(10, 20), 1, 2):IsValidZ())", ""},
		{"check(tostring(box(point(10, 20, 30), 1, 2)) == '(9, 18)-(12, 23)')", ""},
		{"check(tostring(box(point(10, 20, 30), 1, 2, 3, 'ignored')) == '(9, 18, 27)-(12, 23, 34)')", ""},
		{"check(tostring(box(point(10, 20), 5)) == '(5, 15)-(16, 26)')", ""},
		{"check(tostring(box(unit, 1, 1, 1)) == '(99, 199, 299)-(102, 202, 302)')", ""},
		{"check(tostring(box(point(1, 2, 3), point(0, 0))) == '(1, 2)-(0, 0)' and box(point(1, 2, 3), point(0, 0)):minz() == nil)", ""},
		{"check(box(1, 2, 'x', 4) == nil)", "VEX::lua_BoxNew: Expected number"},
		{"check(box({}, 5) == nil)", "VEX::lua_BoxNew: Expected luaGameObject"},
		{"check(box(point(1, 1), 5, 'x') == nil)", "VEX::lua_BoxNew: Invalid Number of Arguments"},
		{"check(box(unit, point(1, 1)) == nil)", "VEX::lua_BoxNew: Expected point"},
		{"check(tostring(boxdiag(5, 0, 0, 5)) == '(0, 0)-(5, 5)' and tostring(boxdiag(5, 0, 1, 0, 5, 0)) == '(0, 0, 0)-(5, 5, 1)')", ""},
		{"check(tostring(boxdiag(point(5, 0, 1), point(0, 5))) == '(0, 0)-(5, 5)' and boxdiag(unit, point(0, 0, 0)):maxz() == 300)", ""},
		{"check(boxdiag(1, 2, 3, 4, 5) == nil)", "VEX::lua_BoxDiag: Invalid Number of Arguments"},
		{"check(boxdiag(point(1, 2)) == nil)", "VEX::lua_BoxDiag: Invalid Number of Arguments"},
		{"local b = sizebox(point(1, 2, 3), 10, 20) check(b:minz() == nil and not b:IsValidZ() and b:minxyz() == 1)\n"
		 "check(tostring(b) == '(1, 2)-(11, 22)' and select(3, b:xyzxyz()) == nil)",
			""},
		{"check(tostring(sizebox(point(1, 2, 3), point(10, 20, 30))) == '(1, 2, 3)-(11, 22, 33)')", ""},
		{"check(tostring(sizebox(1, 2, point(10, 20, 30))) == '(1, 2)-(11, 22)' and tostring(sizebox(1, 2, 3, 4)) == '(1, 2)-(4, 6)')", ""},
		{"check(tostring(sizebox(point(1, 2), 'a', 2.5)) == '(1, 2)-(1, 4)')", ""},
		{"check(sizebox(1, 2) == nil)", "VEX::lua_SizeBox: Expected point"},
		{"check(select('#', sizebox(1)) == 0)", "sizebox: invalid parameters"},
		{"check(IsBox(box(0, 0, 1, 1)) and not IsBox(point(0, 0)) and not IsBox({}) and const.irInside == 1)", ""},
		{"check(const.irOutside == 0 and const.irIntersect == 2 and getmetatable(box()).__persist == true)", ""},
	});
}

// Sizes are maximum minus minimum and never negative: a reversed axis counts as 0. So does the
// full int32 range, whose width of 2^32 - 1 wraps to -1. A missing z shows as nil, but xyzxyz
// still returns six values so that positions stay fixed.
TEST_F(BoxValues, AccessorsAndPredicates)
{
	// Calls with a dot instead of a colon pass another value as the box. Some accessors then
	// report and fall back to zeros or nil, others raise, so both kinds are covered. A box flat in
	// z is empty but not empty in 2D. Validity asks for minimum <= maximum on each axis and skips
	// z when the maximum has none.
	RunCases({
		{"local b = box(1, 2, 3, 4, 6, 8) check(b:min() == point(1, 2, 3) and b:max() == point(4, 6, 8))\n"
		 "check(b:minx() == 1 and b:maxy() == 6 and b:minz() == 3 and b:maxz() == 8 and b:size() == point(3, 4, 5))\n"
		 "local x, y, z = b:maxxyz() check(x == 4 and y == 6 and z == 8 and select('#', b:sizexyz()) == 3)",
			""},
		{"local b = box(5, 5, 1, 1) check(b:sizex() == 0 and b:sizey() == 0 and b:sizez() == nil and b:size() == point(0, 0))", ""},
		{"local b = box(-2147483648, 0, 2147483647, 1) check(b:sizex() == 0)", ""},
		{"check(select('#', box(1, 2, 3, 4):xyzxyz()) == 6 and select(6, box(1, 2, 3, 4):xyzxyz()) == nil)", ""},
		{"local a, b, c, d = box(1, 2, 3, 4):xyxy() check(a == 1 and b == 2 and c == 3 and d == 4)", ""},
		{"local a, b, c, d = box().xyxy(point(1, 1)) check(a == 0 and d == 0)", "VEX::lua_BoxXYXY: Expected box"},
		{"check(select(6, box().xyzxyz()) == 0)", "VEX::lua_BoxXYZXYZ: Invalid Number of Arguments"},
		{"check(box().size(box(), 1) == nil)", "VEX::lua_BoxGetSize: Invalid Number of Arguments"},
		{"check(box(0, 0, 5, 10, 10, 5):IsEmpty() and not box(0, 0, 5, 10, 10, 5):IsEmpty2D())", ""},
		{"check(not box(0, 0, 10, 10):IsEmpty() and not box(0, 0, 10, 10):IsEmpty2D() and box(0, 0, 0, 10):IsEmpty2D())", ""},
		{"check(box(0, 0, 0, 0):IsValid() and not box(1, 0, 0, 0):IsValid() and not box(0, 0, 5, 1, 1, 4):IsValid())", ""},
		{"check(box(0, 0, 5, 1, 1, const.InvalidZ):IsValid() and box():IsMinMaxEqual() and not box(0, 0, 1, 0):IsMinMaxEqual())", ""},
	});
	// These two check the receiver strictly and raise instead of falling back.
	ExpectRaises("return box().minx(point(1, 1))", "'box' expected");
	ExpectRaises("return box().IsEmpty()", "'box' expected");
}

// Setters write into the existing userdata, so every reference sees the change. b * 1 returns b
// itself, which lets the first case watch the box through a second name.
TEST_F(BoxValues, InplaceSettersChangeTheBoxAndNothingElseOnFailure)
{
	// The failure cases have valid leading arguments and a bad or missing later one. The box must
	// still be unchanged, so all arguments have to be read before the first bound is written.
	// InplaceSetSize with a size lacking z leaves the minimum's z at 3 and the maximum without
	// one, and InplaceSetDiag sorts the corners as boxdiag does.
	RunCases({
		{"local b = box() local same = b * 1 b:InplaceSet(point(1, 2, 3), point(4, 5, 6)) check(tostring(same) == '(1, 2, 3)-(4, 5, 6)')", ""},
		{"local b = box() b:InplaceSet(1, 2, 3, 4) check(tostring(b) == '(1, 2)-(3, 4)' and b:minz() == nil)", ""},
		{"local b = box() check(select('#', b:InplaceSet(1, 2, 3, 4, 5, 6)) == 0 and tostring(b) == '(1, 2, 3)-(4, 5, 6)')", ""},
		{"local b = box() b:InplaceSetSize(1, 2, 3, 10, 20, 30) check(tostring(b) == '(1, 2, 3)-(11, 22, 33)')", ""},
		{"local b = box() b:InplaceSetSize(point(1, 2, 3), point(10, 20)) check(b:max() == point(11, 22) and b:min() == point(1, 2, 3))", ""},
		{"local b = box() b:InplaceSetDiag(5, 0, 0, 5) check(tostring(b) == '(0, 0)-(5, 5)')", ""},
		{"local b = box() b:InplaceSetDiag(unit, point(0, 0, 0)) check(tostring(b) == '(0, 0, 0)-(100, 200, 300)')", ""},
		{"local b = box(1, 2, 3, 4) b:InplaceClear() check(b == box())", ""},
		{"local b = box(1, 2, 3, 4) b:InplaceSet(1, 2, 3) check(b == box(1, 2, 3, 4))", "VEX::lua_BoxInplaceSet: Invalid Number of Arguments"},
		{"local b = box(1, 2, 3, 4) b:InplaceSetSize(1, 2, 'x', 4) check(b == box(1, 2, 3, 4))", "VEX::lua_BoxInplaceSetSize: Expected number"},
		{"local b = box(1, 2, 3, 4) b:InplaceSetDiag(point(1, 1), {}) check(b == box(1, 2, 3, 4))", "VEX::lua_BoxInplaceSetDiag: Expected luaGameObject"},
		{"box().InplaceClear(point(1, 1))", "VEX::lua_BoxInplaceClear: Expected box"},
	});
}

// Operators work bound by bound and do not sort afterwards: 10 - box(0, 0, 1, 2) is (10, 10)-(9,
// 8). If either operand lacks z, so does the result.
TEST_F(BoxValues, ArithmeticAndEquality)
{
	// Multiplying or dividing by 1 returns the same object, not a copy, so a later in-place change
	// to the result also changes the operand. Division cuts toward zero, 7 / 2 = 3 and -7 / 2 =
	// -3, and dividing by 0 gives the default box. The lowest int32 divided by -1 has no 32-bit
	// result and stays as it is. Bad operands of + and - are reported and give nil.
	RunCases({
		{"check(box(1, 1, 2, 2) == box(1, 1, 2, 2) and box(1, 1, 2, 2) ~= box(1, 1, 2, 3) and box() ~= point(0, 0))", ""},
		{"local b = box(1, 1, 2, 2) check(not getmetatable(b).__eq(b, b, b))", ""},
		{"check(tostring(box(1, 1, 1, 2, 2, 2) + box(10, 10, 10, 20, 20, 20)) == '(11, 11, 11)-(22, 22, 22)')", ""},
		{"check(tostring(box(1, 1, 1, 2, 2, 2) + box(10, 10, 20, 20)) == '(11, 11)-(22, 22)')", ""},
		{"check(box(0, 0, 10, 10) + point(1, 2) == box(1, 2, 11, 12))", ""},
		// With the point first, the point's own __add runs, which takes only
		// points; the box's metamethod takes the pair when called itself.
		{"local b = box(0, 0, 10, 10) check(getmetatable(b).__add(point(1, 2), b) == box(1, 2, 11, 12))", ""},
		{"check(point(1, 2) + box(0, 0, 10, 10) == false)", "VEX::lua_PointAdd: Expected point"},
		{"check(tostring(box(0, 0, 0, 10, 10, 10) + 5) == '(5, 5, 5)-(15, 15, 15)' and 5 + box(0, 0, 1, 1) == box(5, 5, 6, 6))", ""},
		{"check(tostring(box(0, 0, 0, 10, 10, 10) - point(1, 1)) == '(-1, -1)-(9, 9)')", ""},
		{"local b = box(0, 0, 0, 10, 10, 10) check(tostring(getmetatable(b).__sub(point(5, 5, 5), b)) == '(5, 5, 5)-(-5, -5, -5)')", ""},
		{"check(10 - box(0, 0, 1, 2) == box(10, 10, 9, 8) and box(0, 0, 1, 2) - 1 == box(-1, -1, 0, 1))", ""},
		{"check(box(5, 5, 6, 6) - box(1, 1, 1, 1) == box(4, 4, 5, 5))", ""},
		{"check(box(0, 0, 1, 1) + 'x' == nil)", "box add: invalid parameters"},
		{"check(box(0, 0, 1, 1) - {} == nil)", "box sub: invalid parameters"},
		{"local b = box(0, 0, 1, 1) check(rawequal(b * 1, b) and rawequal(1 * b, b) and rawequal(b / 1, b))", ""},
		{"check(box(1, 2, 3, 4, 5, 6) * 2 == box(2, 4, 6, 8, 10, 12) and 2 * box(1, 2, 3, 4) == box(2, 4, 6, 8))", ""},
		{"check(box(7, -7, 9, 9) / 2 == box(3, -3, 4, 4) and box(1, 2, 3, 4, 5, 6) / 0 == box())", ""},
		{"check(box(-2147483648, 0, 0, 1) / -1 == box(-2147483648, 0, 0, -1))", ""},
	});
	// Scaling raises on a bad operand, where + and - only report.
	ExpectRaises("return box(0, 0, 1, 1) * 'x'", "number expected");
	// 2 ^ 70 is a float beyond the integer range, so Lua's own integer conversion raises.
	ExpectRaises("return box(0, 0, 1, 1) * 2 ^ 70", "number has no integer representation");
	// Division is not symmetric like multiplication: the box has to be on the left.
	ExpectRaises("return 2 / box(0, 0, 1, 1)", "'box' expected");
	// A box scales only with a number on the other side, and a point is none.
	ExpectRaises("return point(1, 1) * box(0, 0, 1, 1)", "number expected");
}

// The source text has four numbers for a box without a valid z and six otherwise, so loading it
// gives back the same kind of box. Given a pstr, __toluacode appends to it and returns that same
// object instead of a new string.
TEST_F(BoxValues, TextAndScriptSource)
{
	// The last case leaves its pstr in the global buffer, so that the C++ code below can look at
	// its bytes.
	RunCases({
		{"check(box(0, 0, 0, 10, 10, 10):__toluacode() == 'box(0, 0, 0, 10, 10, 10)' and box(-1, 2, 3, 4):__toluacode(0) == 'box(-1, 2, 3, 4)')", ""},
		// A box with min z set and max z absent has no valid z.
		{"local b = box(1, 2, 3, 4, 5, const.InvalidZ) check(tostring(b) == '(1, 2)-(4, 5)' and b:__toluacode() == 'box(1, 2, 4, 5)')", ""},
		{"local p = pstr('return ') check(rawequal(box(0, 0, 0, 10, 10, 10):__toluacode(1, p), p)) buffer = p", ""},
	});
	lua_getglobal(L, "buffer");
	// Points into the value on the stack, so that value must stay there until the text has been
	// copied.
	const VEX::LuaPStr* buffer = VEX::lua_topstr(L, -1);
	// Stops the test here, as the next lines read through the pointer.
	ASSERT_NE(buffer, nullptr);
	EXPECT_EQ(std::string(buffer->m_pData, size_t(buffer->m_nLength)), "return box(0, 0, 0, 10, 10, 10)");
	// The text reads back as the same box.
	lua_pushlstring(L, buffer->m_pData, size_t(buffer->m_nLength));
	// Takes the copied text off the stack, which leaves the buffer on top for the pop that
	// follows.
	lua_setglobal(L, "text");
	lua_pop(L, 1);
	// Runs the text as a chunk and compares by value, then clears both globals, as TearDown only
	// removes unit.
	RunCases({{"check(load(text)() == box(0, 0, 0, 10, 10, 10)) text, buffer = nil, nil", ""}});
	ExpectRaises("return box().__tostring(5)", "'box' expected");
	ExpectRaises("return box().__toluacode(point(0, 0))", "'box' expected");
}

// Copying functions return the box itself when nothing would change, and a new one otherwise.
// Losing z counts as a change: Offset(b, 0, 0) on a box with z makes a flat copy, while Offset(b,
// 0, 0, 0) returns b. Refused calls to Offset, Resize and MoveTo give the box (0, 0)-(-1, -1).
TEST_F(BoxValues, MovedResizedScaledAndAlignedCopies)
{
	// Scales are in thousandths and round halves away from zero: -3 at 500 is -1.5 and becomes -2.
	// With two scales z keeps its value. Align moves the minimum down and the maximum up to a
	// multiple of the tile, 1 to 0 and 9 to 12, but cuts a negative minimum toward zero, so -5
	// becomes -4. A tile of 0 or one given as text is reported and returns the same box.
	RunCases({
		{"local b = box(0, 0, 0, 10, 10, 10) local o = Offset(b, 0, 0) check(not rawequal(o, b) and not o:IsValidZ())", ""},
		{"local b = box(0, 0, 0, 10, 10, 10) check(rawequal(Offset(b, 0, 0, 0), b) and rawequal(Offset(b, 0, 0, 0, nil), b))", ""},
		{"check(tostring(Offset(box(0, 0, 0, 10, 10, 10), point(1, 2))) == '(1, 2)-(11, 12)')", ""},
		{"check(tostring(Offset(box(0, 0, 0, 10, 10, 10), 1, 2, 3, 'x')) == '(1, 2, 3)-(11, 12, 13)')", ""},
		{"check(tostring(Offset(box(1, 1, 2, 2), 5)) == '(0, 0)-(-1, -1)')", "VEX::lua_BoxOffset: Invalid Number of Arguments"},
		{"check(Offset(point(1, 1), point(1, 1)) == box(0, 0, -1, -1))", "VEX::lua_BoxOffset: Expected box"},
		{"local b = Resize(box(0, 0, 0, 10, 10, 10), 5, 5) check(b:min() == point(0, 0, 0) and not b:IsValidZ() and b:maxx() == 5)", ""},
		{"local b = box(0, 0, 0, 10, 10, 10) check(rawequal(Resize(b, point(10, 10, 10)), b) and Resize(b, 1, 2, 3) == box(0, 0, 0, 1, 2, 3))", ""},
		{"check(Resize(box(0, 0, 1, 1), 1, 2, nil) == box(0, 0, -1, -1))", "VEX::lua_BoxResize: Expected number"},
		{"local b = box(1, 1, 5, 5) check(rawequal(MoveTo(b, 1, 1), b) and MoveTo(b, 3, 4) == box(3, 4, 7, 8))", ""},
		{"check(tostring(MoveTo(box(0, 0, 0, 10, 10, 10), point(5, 5, 5))) == '(5, 5, 5)-(15, 15, 15)')", ""},
		{"check(tostring(MoveTo(box(0, 0, 0, 10, 10, 10), 5, 5)) == '(5, 5)-(15, 15)')", ""},
		{"check(MoveTo(box(0, 0, 1, 1)) == box(0, 0, -1, -1))", "VEX::lua_BoxMoveTo: Invalid Number of Arguments"},
		{"check(tostring(ScaleBox(box(-3, 3, 10, 10), 500)) == '(-2, 2)-(5, 5)')", ""},
		{"local b = box(1, 2, 3, 4, 5, 6) check(rawequal(ScaleBox(b, 1000), b) and ScaleBox(b, 2000, 1000) == box(2, 2, 3, 8, 5, 6))", ""},
		{"check(ScaleBox(box(1, 2, 3, 4, 5, 6), 1000, 1000, 3000) == box(1, 2, 9, 4, 5, 18))", ""},
		{"check(ScaleBox(box(1, 2, 3, 4, 5, 6), point(2000, 1000)) == box(2, 2, 3, 8, 5, 6))", ""},
		// Bounds scaled past the int32 range saturate, a z bound below no z.
		{"check(ScaleBox(box(-2000000000, 0, 2000000000, 10), 2000) == box(-2147483648, 0, 2147483647, 20))", ""},
		{"local b = ScaleBox(box(0, 0, 2000000000, 10, 10, 2000000000), 1000, 1000, 2000) "
		 "check(b:IsValidZ() and b:minz() == 2147483646 and b:maxz() == 2147483646)", ""},
		{"local b = box(1, 2, 3, 4) local c = ScaleBox(b, 'x') check(c == b and not rawequal(c, b))", "VEX::lua_BoxScale: Expected number"},
		{"check(ScaleBox(point(1, 1), 5) == box())", "VEX::lua_BoxScale: Expected box"},
		{"check(tostring(box(1, 1, 9, 9):Align(4)) == '(0, 0)-(12, 12)' and box(-5, 0, 4, 4):Align(4):minx() == -4)", ""},
		{"check(tostring(box(1, 1, 1, 9, 9, 9):Align(4.5)) == '(0, 0, 0)-(12, 12, 12)')", ""},
		{"check(tostring(box(1, 1, 1, 9, 9, const.InvalidZ):Align(4)) == '(0, 0)-(12, 12)' and box(1, 1, 1, 9, 9, const.InvalidZ):Align(4):min() == point(0, 0, 0))", ""},
		{"local b = box(1, 1, 9, 9) check(rawequal(b:Align(0), b))", "VEX::lua_BoxAlign: nTile"},
		{"local b = box(1, 1, 9, 9) check(rawequal(b:Align('4'), b))", "VEX::lua_BoxAlign: nTile"},
		{"local b = box(1, 2, 3, 4, 5, 6):SetInvalidZ() check(tostring(b) == '(1, 2)-(4, 5)' and b:min():z() == nil)", ""},
		{"check(box().SetInvalidZ(point(1, 1)) == nil)", "VEX::lua_BoxSetInvalidZ: Expected box"},
	});
	ExpectRaises("return box().Align(point(1, 1), 4)", "'box' expected");
}

// The centre halves toward zero, so -3 to 0 has its middle at -1. The radius is half the diagonal,
// cut to an integer: sides 3 and 4 give 5 / 2 = 2. A reversed box has radius 0.
TEST_F(BoxValues, CenterAndRadius)
{
	// Radius includes z where Radius2D leaves it out: sides 6, 8 and 100 give 50 against 5. The
	// last case stops z at 2147483646 because the next value stands for a missing z.
	RunCases({
		{"check(box(0, 0, 1, 1):Center() == point(0, 0) and box(-3, -3, 0, 0):Center() == point(-1, -1))", ""},
		{"check(box(0, 0, 0, 10, 10, 10):Center() == point(5, 5, 5))", ""},
		{"check(box(0, 0, 0, 3, 4, 0):Radius() == 2 and box(5, 5, 0, 0):Radius() == 0)", ""},
		{"check(box(0, 0, 0, 6, 8, 100):Radius2D() == 5 and box(0, 0, 0, 6, 8, 100):Radius() == 50)", ""},
		{"local c, r = box(0, 0, 0, 6, 8, 0):GetBSphere() check(c == point(3, 4, 0) and r == 5)", ""},
		// Sizes wrap: this one is -1 wide, so 0.
		{"check(box(-2147483648, -2147483648, 2147483647, 2147483647):Radius() == 0)", ""},
		// The root passes 2^31 and is halved before it is cut to 32 bits; the
		// wide root drops low bits above 2^32 (exactly 1518500249 otherwise).
		{"check(box(0, 0, 2147483647, 2147483647):Radius() == 1518469120)", ""},
		{"check(box(0, 0, 0, 2147483647, 2147483647, 2147483646):Radius() == 1859747840)", ""},
	});
	// Both calls raise on a wrong or missing receiver, so neither can return a made-up radius.
	ExpectRaises("return box().Radius({})", "'box' expected");
	ExpectRaises("return box().GetBSphere()", "'box' expected");
}

} // namespace
