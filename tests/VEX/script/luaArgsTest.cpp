#include "VEX/script/luaArgs.h"

#include "VEX/script/luaLibs.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/values/luaValueTypes.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// A native function as the bindings write them: read, report, return nothing.
int l_X(lua_State* L)
{
	int32_t a = 0, b = 0;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, a, b);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "VEX::l_X", status);
		return 0;
	}
	lua_pushinteger(L, a + b);
	return 1;
}

class LuaArgs : public ::testing::Test {
protected:
	void SetUp() override { lua_register(L, "X", l_X); }
	// Pushes the values a chunk returns; the stack holds only them.
	void Push(const char* code)
	{
		lua_settop(L, 0);
		ASSERT_EQ(luaL_loadstring(L, code), LUA_OK);
		lua_call(L, 0, LUA_MULTRET);
	}
	test::LogCapture log;
	test::LuaState L;
};

TEST_F(LuaArgs, NativeFunctionsReportBadArgumentsAndReturnNothing)
{
	struct Case {
		const char* call;
		const char* report; // "" when the call succeeds
	} cases[] = {
		{"return X(2.9, -2.5)", ""},
		{"return X(1)", "[LUA ERROR] VEX::l_X: Invalid Number of Arguments\n"},
		{"return X(1, 2, 3)", "[LUA ERROR] VEX::l_X: Invalid Number of Arguments\n"},
		{"return X(1, '5')", "[LUA ERROR] VEX::l_X: Expected number\n"},
	};
	for (const Case& c : cases) {
		Push(c.call);
		const std::string out = log.TakeLines();
		if (!*c.report) {
			ASSERT_EQ(lua_gettop(L), 1);
			EXPECT_EQ(lua_tointeger(L, 1), -1); // 2 + -3: floats read floored
			EXPECT_EQ(out, "");
			continue;
		}
		EXPECT_EQ(lua_gettop(L), 0) << c.call;
		EXPECT_EQ(out.find(c.report), 0u) << out;
		EXPECT_NE(out.find("[string \"" + std::string(c.call) + "\"](1):  <>\n"), std::string::npos) << out;
		EXPECT_NE(out.find("        --- end of stack\nLocals:"), std::string::npos) << out;
	}
}

TEST_F(LuaArgs, SingleValueReaders)
{
	Push("return 256, 4294967301, -32769, 'auto', 5, nil, 1.5");
	uint8_t byte = 7;
	EXPECT_STREQ(VEX::LuaReadValue(L, 1, byte), "Expected 8 bit unsigned integer");
	EXPECT_EQ(byte, 7);
	EXPECT_EQ(VEX::LuaReadValue(L, 2, byte), nullptr);
	EXPECT_EQ(byte, 5); // the low 32 bits of 2^32 + 5
	EXPECT_STREQ(VEX::LuaReadValue(L, 4, byte), "Expected number");
	int16_t shortValue = 0;
	EXPECT_STREQ(VEX::LuaReadValue(L, 3, shortValue), "Expected 16 bit signed integer");
	float f = 0;
	EXPECT_EQ(VEX::LuaReadValue(L, 7, f), nullptr);
	EXPECT_EQ(f, 1.5f);

	bool flag = true;
	EXPECT_EQ(VEX::LuaReadValue(L, 6, flag), nullptr);
	EXPECT_FALSE(flag);
	EXPECT_STREQ(VEX::LuaReadValue(L, 8, flag), "Expected boolean or nil"); // above the top

	VEX::LuaBoolOrName name;
	name.name = "auto";
	VEX::LuaReadValue(L, 4, name);
	EXPECT_TRUE(name.value && name.matched);
	VEX::LuaReadValue(L, 5, name);
	EXPECT_TRUE(name.value && !name.matched);
	VEX::LuaReadValue(L, 6, name);
	EXPECT_FALSE(name.value || name.matched);

	int32_t a = 0, b = 0;
	EXPECT_EQ(VEX::LuaReadValues(L, 4, a, b), 1);
	EXPECT_EQ(b, 5);
	EXPECT_EQ(lua_gettop(L), 7);
}

TEST_F(LuaArgs, TableFieldsReadAsBooleanOrNil)
{
	Push("return {yes = true, no = false, one = 1}");
	VEX::LuaTable table;
	ASSERT_EQ(VEX::LuaReadValue(L, 1, table), nullptr);
	bool yes = false, no = true, missing = true, one = true;
	EXPECT_TRUE(table.GetField("yes", yes) && table.GetField("no", no) && table.GetField("missing", missing));
	EXPECT_TRUE(yes);
	EXPECT_FALSE(no || missing);
	EXPECT_FALSE(table.GetField("one", one)); // another type: reported, out kept
	EXPECT_TRUE(one);
	EXPECT_EQ(lua_gettop(L), 1);
}

TEST_F(LuaArgs, OptionalAndRunTimeIndexReaders)
{
	Push("return 'f', 10, {}");
	VEX::LuaArgsStatus status;
	int32_t number = -1;
	bool flag = true;
	EXPECT_TRUE((VEX::LuaReadArgsAt<2, int32_t, bool>(status, 2, L, number, flag)));
	EXPECT_EQ(number, 10);
	EXPECT_TRUE(flag); // argument 3 is beyond the count: the default stays
	EXPECT_FALSE((VEX::LuaReadArgsAt<2, int32_t, bool>(status, 3, L, number, flag)));
	EXPECT_STREQ(status.message, "Expected boolean or nil");
	EXPECT_EQ(status.index, 3);
	EXPECT_STREQ(status.typeName, "table");

	Push("return 1, nil, nil");
	EXPECT_EQ(status.Begin(L, 3, 1), 1); // trailing nils above the minimum do not count
	int32_t x = 0, y = 0;
	EXPECT_EQ(VEX::LuaGetArgs(1, 1, L, 1, x, y), nullptr);
	EXPECT_EQ(x, 1);
	EXPECT_STREQ(VEX::LuaGetArgs(-1, 1, L, 1, x, y), VEX::ErrInvalidArgCount);
	EXPECT_STREQ(VEX::LuaGetArgs(-1, 3, L, 1, x), VEX::ErrInvalidArgCount);
	EXPECT_EQ(VEX::LuaGetArgs(1, 3, L, 1, x), nullptr);

	Push("return 1, 2, 3");
	status = {};
	VEX::LuaCheckArgs(status, L, x, y);
	EXPECT_FALSE(status.ok);
	EXPECT_STREQ(status.Text(), VEX::ErrInvalidArgCount);
}

TEST_F(LuaArgs, TypedUserDataAndTexts)
{
	luaL_newmetatable(L, "point");
	const int pointRef = luaL_ref(L, LUA_REGISTRYINDEX);
	luaL_newmetatable(L, "box");
	const int boxRef = luaL_ref(L, LUA_REGISTRYINDEX);
	const int mainPStrRef = VEX::g_LuaPStrMetaRef;
	VEX::RegisterLuaPStr(L);

	lua_settop(L, 0);
	auto* box = static_cast<int32_t*>(VEX::LuaNewUserData(L, 24, boxRef));
	box[0] = 1;
	EXPECT_EQ(VEX::LuaTestUserData(L, 1, pointRef), nullptr);
	EXPECT_EQ(VEX::LuaTestUserData(L, 1, boxRef), box);
	EXPECT_EQ(lua_gettop(L), 1);

	// The point and box kinds, through the references their module keeps.
	const int savedRefs[] = {VEX::g_LuaPointMetaRef, VEX::g_LuaBoxMetaRef};
	VEX::g_LuaPointMetaRef = pointRef;
	VEX::g_LuaBoxMetaRef = boxRef;
	*static_cast<MOR::Point*>(VEX::LuaNewUserData(L, sizeof(MOR::Point), pointRef)) = {1, 2, MOR::nInvalidZ};
	lua_pushinteger(L, 7);
	MOR::Point point;
	int32_t number = 0;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, point, point, number);
	EXPECT_FALSE(status.ok);
	EXPECT_STREQ(status.Text(), "Expected point");
	const MOR::Box* boxArg = nullptr;
	VEX::LuaCheckArgs(status, L, boxArg, point, number);
	EXPECT_TRUE(status.ok);
	EXPECT_EQ(boxArg, reinterpret_cast<MOR::Box*>(box));
	EXPECT_EQ(point, (MOR::Point{1, 2, MOR::nInvalidZ}));
	EXPECT_STREQ(VEX::LuaReadArg(L, 1, point), "Expected point");
	EXPECT_STREQ(VEX::LuaReadArg(L, 2, boxArg), "Expected box");
	VEX::g_LuaPointMetaRef = savedRefs[0];
	VEX::g_LuaBoxMetaRef = savedRefs[1];
	lua_settop(L, 1);

	VEX::LuaPStr::Create(L, "bytes", 5, 0, 0);
	std::string text;
	EXPECT_EQ(VEX::LuaReadArg(L, 2, text), nullptr);
	EXPECT_EQ(text, "bytes");
	lua_pushinteger(L, 5);
	EXPECT_STREQ(VEX::LuaReadArg(L, 3, text), "Expected string");

	lua_settop(L, 0);
	Push("return {'a', 'b'}, {'a', 3}");
	std::vector<std::string> list;
	EXPECT_EQ(VEX::LuaReadArg(L, 1, list), nullptr);
	EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
	EXPECT_STREQ(VEX::LuaReadArg(L, 2, list), "Expected vector<string>");
	EXPECT_EQ(lua_gettop(L), 2);
	VEX::g_LuaPStrMetaRef = mainPStrRef;
}

} // namespace

namespace {

// The readers of the engine libraries' argument lists.
TEST_F(LuaArgs, ExactCountsAndTheOptionalInteger)
{
	VEX::LuaArgsStatus status;
	bool flag = true;
	Push("return 0");
	VEX::LuaCheckArgs(status, L, flag);
	EXPECT_FALSE(status.ok);
	EXPECT_STREQ(status.Text(), "Expected boolean or nil");
	EXPECT_STREQ(status.typeName, "number");
	EXPECT_EQ(status.index, 1);
	Push("return");
	VEX::LuaCheckArgs(status, L, flag);
	EXPECT_STREQ(status.message, "");
	EXPECT_STREQ(status.Text(), VEX::ErrInvalidArgCount);

	struct Case {
		const char* args;
		int32_t minimum;
		bool ok;
		int32_t value; // read, or the default 99 left
	} cases[] = {
		{"return 2.7", 0, true, 2}, {"return -2.5, 'ignored'", 1, true, -3}, {"return nil, nil", 0, true, 99},
		{"return", 1, false, 99},   {"return 'x'", 0, false, 99},            {"return nil", 1, false, 99},
	};
	for (const Case& c : cases) {
		Push(c.args);
		VEX::LuaOptInt out{99};
		VEX::LuaCheckArgs(status, c.minimum, L, out);
		EXPECT_EQ(status.ok, c.ok) << c.args;
		EXPECT_EQ(out.value, c.value) << c.args;
	}

	Push("return 1, 2, 3, 4");
	int32_t a = 0, b = 0, d = -7;
	EXPECT_TRUE((VEX::LuaReadArgsAt<3, int32_t, int32_t, int32_t>(status, 4, L, a, b, d)));
	EXPECT_EQ(a, 3);
	EXPECT_EQ(b, 4);
	EXPECT_EQ(d, -7);
	int32_t x[5] = {};
	Push("return 1, 2");
	EXPECT_EQ(VEX::LuaGetArgs(2, 2, L, 1, x[0], x[1], x[2], x[3], x[4]), nullptr);
	EXPECT_STREQ(VEX::LuaGetArgs(-1, 2, L, 1, x[0], x[1], x[2], x[3], x[4]), VEX::ErrInvalidArgCount);
	EXPECT_EQ(VEX::LuaGetExactArgs(L, x[0], x[1]), nullptr);
	EXPECT_STREQ(VEX::LuaGetExactArgs(L, x[0]), VEX::ErrInvalidArgCount);
	EXPECT_STREQ(VEX::LuaGetExactArgs(L, x[0], x[1], x[2]), VEX::ErrInvalidArgCount);
	Push("return");
	EXPECT_STREQ(VEX::LuaGetExactArgs(L, x[0]), VEX::ErrInvalidArgCount);
	Push("return 1, 'a'");
	EXPECT_STREQ(VEX::LuaGetExactArgs(L, x[0], x[1]), VEX::ErrExpectedNumber);
}

TEST_F(LuaArgs, TextsTakeNumbersAndByteBuffers)
{
	const int mainPStrRef = VEX::g_LuaPStrMetaRef;
	VEX::RegisterLuaPStr(L);
	Push("return 'ab', 12, {}");
	VEX::LuaPStr* pstr = VEX::LuaPStr::Create(L, "p\0q", 3, 0, 0);
	VEX::LuaArgsStatus status;
	VEX::LuaText texts[2];
	uint32_t bits = 0;
	VEX::LuaPStr* buffer = nullptr;
	VEX::LuaCheckArgs(status, L, texts[0], texts[1], bits, buffer);
	EXPECT_STREQ(status.Text(), "Expected number"); // the table at 3
	EXPECT_EQ(std::string(texts[0].text, texts[0].length), "ab");
	EXPECT_EQ(std::string(texts[1].text, texts[1].length), "12");
	EXPECT_EQ(std::string(lua_tostring(L, 2)), "12"); // converted in place
	EXPECT_EQ(VEX::LuaReadArg(L, 4, texts[0]), nullptr);
	EXPECT_EQ(std::string(texts[0].text, texts[0].length), std::string("p\0q", 3));
	EXPECT_STREQ(VEX::LuaReadArg(L, 3, texts[0]), "Expected string");
	EXPECT_STREQ(VEX::LuaReadArg(L, 1, buffer), "'pstr' expected");
	EXPECT_EQ(VEX::LuaReadArg(L, 4, buffer), nullptr);
	EXPECT_EQ(buffer, pstr);
	MOR::StrID id;
	EXPECT_EQ(VEX::LuaReadArg(L, 2, id), nullptr);
	EXPECT_EQ(id, MOR::StrID("12"));
	lua_pushinteger(L, -1);
	EXPECT_EQ(VEX::LuaReadArg(L, 5, bits), nullptr);
	EXPECT_EQ(bits, 0xFFFFFFFFu);
	VEX::g_LuaPStrMetaRef = mainPStrRef;
}

TEST_F(LuaArgs, BoxesAndSplineControlPoints)
{
	luaL_newmetatable(L, "point");
	const int pointRef = luaL_ref(L, LUA_REGISTRYINDEX);
	luaL_newmetatable(L, "box");
	const int boxRef = luaL_ref(L, LUA_REGISTRYINDEX);
	const int savedRefs[] = {VEX::g_LuaPointMetaRef, VEX::g_LuaBoxMetaRef};
	VEX::g_LuaPointMetaRef = pointRef;
	VEX::g_LuaBoxMetaRef = boxRef;
	auto pushPoint = [&](int32_t x, int32_t y, int32_t z) {
		*static_cast<MOR::Point*>(VEX::LuaNewUserData(L, sizeof(MOR::Point), pointRef)) = {x, y, z};
	};

	MOR::Box box;
	const MOR::Box flat{{0, 0, MOR::nInvalidZ}, {10, 10, MOR::nInvalidZ}};
	Push("return 0, 0, 10, 10");
	EXPECT_EQ(VEX::LuaReadBox(L, 1, box), 4);
	EXPECT_EQ(box, flat);
	Push("return 1, 2, 3, 4, 5, 6");
	EXPECT_EQ(VEX::LuaReadBox(L, -6, box), 6);
	EXPECT_EQ(box, (MOR::Box{{1, 2, 3}, {4, 5, 6}}));
	Push("return 1, 2, 3");
	EXPECT_EQ(VEX::LuaReadBox(L, 1, box), 0);
	lua_settop(L, 0);
	pushPoint(1, 2, 3);
	pushPoint(4, 5, 6);
	*static_cast<MOR::Box*>(VEX::LuaNewUserData(L, sizeof(MOR::Box), boxRef)) = flat;
	EXPECT_EQ(VEX::LuaReadBox(L, 1, box), 2);
	EXPECT_EQ(box, (MOR::Box{{1, 2, 3}, {4, 5, 6}}));
	EXPECT_EQ(VEX::LuaReadBox(L, 3, box), 1);
	EXPECT_EQ(box, flat);
	const MOR::Point* point = nullptr;
	EXPECT_EQ(VEX::LuaReadArg(L, 2, point), nullptr);
	EXPECT_EQ(*point, (MOR::Point{4, 5, 6}));

	lua_settop(L, 0);
	lua_createtable(L, 4, 0);
	for (int i = 1; i <= 3; ++i) {
		pushPoint(i, i, i);
		lua_rawseti(L, 1, i);
	}
	MOR::BS3Spline spline;
	EXPECT_STREQ(VEX::LuaReadValue(L, 1, spline), "Table of 4 points expected");
	pushPoint(4, 4, 4);
	lua_rawseti(L, 1, 4);
	EXPECT_EQ(VEX::LuaReadValue(L, 1, spline), nullptr);
	EXPECT_EQ(spline.p[3], (MOR::Point{4, 4, 4}));
	lua_pushinteger(L, 5);
	lua_rawseti(L, 1, 2);
	EXPECT_STREQ(VEX::LuaReadValue(L, 1, spline), "Table of 4 points expected");
	EXPECT_EQ(lua_gettop(L), 1);
	VEX::g_LuaPointMetaRef = savedRefs[0];
	VEX::g_LuaBoxMetaRef = savedRefs[1];
}

} // namespace
