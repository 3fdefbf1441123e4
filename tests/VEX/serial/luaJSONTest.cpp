// JSON for scripts: JSONToLua and LuaToJSON on the engine's main script state.
#include "MOR/core/appRegistry.h"
#include "VEX/serial/luaPStr.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// gtest builds a new fixture object for each test, so log starts afresh, while L is the engine's
// main state and keeps its globals from one test to the next.
class Json : public ::testing::Test {
protected:
	void SetUp() override { VEX::RegisterLuaModules(L); }

	std::string Run(const char* code) { return test::RunIn(L, code); }

	// The JSON text of LuaToJSON(arguments), or its error text.
	std::string ToJson(const std::string& arguments)
	{
		// The stack may end up holding a result, a load error or a raised error. Restoring the
		// saved top removes whichever it is.
		const int top = lua_gettop(L);
		// This text remains if the code fails to load or raises, which keeps a raised error
		// distinct from an error text that LuaToJSON returns.
		std::string out = "<raised>";
		const std::string code = "local e, p = LuaToJSON(" + arguments + ") return e or p";
		if (luaL_loadstring(L, code.c_str()) == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK) {
			size_t n;
			const char* bytes = VEX::LuaToStringOrPStr(L, -1, &n);
			// The bytes belong to the value on the stack, so they are copied before lua_settop
			// drops it and lets it be collected.
			out = bytes ? std::string(bytes, n) : "<none>";
		}
		lua_settop(L, top);
		return out;
	}

	lua_State* L = test::MainLuaState();
	test::LogCapture log;
};

TEST_F(Json, TextBecomesScriptValues)
{
	// Escapes pass through three readers. Four backslashes before n in the C++ source are two in
	// the script and one in the JSON text, where \n then becomes a newline. With a repeated member
	// name the later value wins, and a null member is simply absent. 18446744073709551615 is past
	// the signed range and becomes a float. A parsed null still returns two values, which sets it
	// apart from a failure, where only the error text is returned.
	EXPECT_EQ(Run("local e, t = JSONToLua('[1,null,3]')\n"
				  "check(e == nil and t[1] == 1 and t[2] == nil and t[3] == 3)\n"
				  "local e, t = JSONToLua(' {\"a\": 1, \"a\": [true, false], \"b\": null, \"c\": {\"d\": \"x\\\\ny\"}} ')\n"
				  "check(t.a[1] == true and t.a[2] == false and t.b == nil and t.c.d == 'x\\ny')\n"
				  "check(select(2, JSONToLua('\"\\\\u00e9\\\\ud83d\\\\ude00\"')) == '\\xC3\\xA9\\xF0\\x9F\\x98\\x80')\n"
				  // Integers that fit 64 signed bits stay integers.
				  "check(tostring(select(2, JSONToLua('9223372036854775807'))) == '9223372036854775807')\n"
				  "check(tostring(select(2, JSONToLua('-9223372036854775808'))) == '-9223372036854775808')\n"
				  "check(tostring(select(2, JSONToLua('18446744073709551615'))) == '1.844674407371e+19')\n"
				  "check(tostring(select(2, JSONToLua('1.0'))) == '1.0')\n"
				  "check(tostring(select(2, JSONToLua('1e2'))) == '100.0')\n"
				  // A pstr, a number, and text up to its first zero byte.
				  "check(select(2, JSONToLua(pstr('[\"p\"]')))[1] == 'p' and select(2, JSONToLua(12)) == 12)\n"
				  "check(select(2, JSONToLua('[7]\\0 trailing'))[1] == 7)\n"
				  "check(select('#', JSONToLua('null')) == 2 and select(2, JSONToLua('null')) == nil)"),
			  "");
}

TEST_F(Json, ParseErrorsGiveTheTextAndOffset)
{
	// Offsets count bytes from zero and point at where reading stopped: in '[1,]' offset 3 is the
	// closing bracket, and in '[1, 2' offset 5 is the end of the text. Comments and NaN are not
	// accepted. Arguments of the wrong type return a text too and raise nothing.
	struct Case {
		const char* argument;
		const char* result;
	} cases[] = {
		{"'   '", "The document is empty. (3)"},
		{"''", "The document is empty. (0)"},
		{"'1 2'", "The document root must not be followed by other values. (2)"},
		{"'[1,]'", "Invalid value. (3)"},
		{"'{\"a\" 1}'", "Missing a colon after a name of object member. (5)"},
		{"'[1, 2'", "Missing a comma or ']' after an array element. (5)"},
		{"'\"abc'", "Missing a closing quotation mark in string. (4)"},
		{"'// c\\n1'", "Invalid value. (0)"},
		{"'NaN'", "Invalid value. (0)"},
		{"{}", "string or pstr expected"},
		{"nil", "string or pstr expected"},
	};
	for (const Case& c : cases) {
		// Collecting the results in a table shows that a failure returns exactly one value. Long
		// brackets let the expected texts contain quote marks unescaped, but a text containing two
		// closing brackets in a row would end them early.
		const std::string code = std::string("local r = {JSONToLua(") + c.argument + ")}\n" +
								 "check(#r == 1 and r[1] == [[" + c.result + "]], tostring(r[1]))";
		EXPECT_EQ(Run(code.c_str()), "") << c.argument;
	}
	// Nesting far deeper than a recursive reader's native stack takes.
	EXPECT_EQ(Run("local r = {JSONToLua(string.rep('[', 100000))}\n"
				  "check(#r == 1 and r[1]:find('(100000)', 1, true), r[1])"),
			  "");
}

// In the depth checks below, nest(n) wraps an empty table n times and so has n + 1 levels:
// nest(15) has the 16 allowed by default and nest(16) one too many, just as nest(199) reaches the
// bound of 200 and nest(200) passes it. A max_depth given as numeric text counts, while 'deep'
// does not raise the limit.
TEST_F(Json, ValuesBecomeText)
{
	// A table without string keys is written as an array: holes become null, and negative or
	// fractional keys are dropped, so keys -1, 0.5 and 2 give [null,3]. Mixing in a string key is
	// an error. sort_keys orders by byte value, which puts "B" before "a". A __json_keys list
	// takes precedence over sorting, and a listed name with no value is written as null. The
	// lowest integer is spelled as a subtraction because Lua reads 9223372036854775808 as a float.
	struct Case {
		const char* arguments;
		const char* json;
	} cases[] = {
		{"{}", "[]"},
		{"{1, 'two', true, false, 2.5}", "[1,\"two\",true,false,2.5]"},
		{"{[1] = 1, [3] = 3}", "[1,null,3]"},
		{"{[-1] = 1, [0.5] = 2, [2] = 3}", "[null,3]"},
		{"{a = {b = {}}}", "{\"a\":{\"b\":[]}}"},
		{"{s = 'q\"\\\\\\n\\1'}", "{\"s\":\"q\\\"\\\\\\n\\u0001\"}"},
		{"0.1", "0.1"},
		{"-9223372036854775807 - 1", "-9223372036854775808"},
		{"1e300", "1e300"},
		{"nil", "null"},
		{"{b = 1, a = 2, B = 3}, {sort_keys = true}", "{\"B\":3,\"a\":2,\"b\":1}"},
		// Keys keep all their bytes.
		{"{['a\\0b'] = 1, a = 2}, {sort_keys = 1}", "{\"a\":2,\"a\\u0000b\":1}"},
		{"setmetatable({a = 1, c = 3}, {__index = {__json_keys = {'c', 'b', 'a'}}}), {sort_keys = true}",
		 "{\"c\":3,\"b\":null,\"a\":1}"},
		{"{a = {1, 2}, b = {}}, {pretty = true, sort_keys = true}",
		 "{\n\t\"a\": [\n\t\t1,\n\t\t2\n\t],\n\t\"b\": []\n}"},
		{"{1, a = 2}", "JSON objects do not support non-string keys."},
		{"{a = 1, __json_keys = {'a', 5}}", "JSON objects do not support non-string keys."},
		{"setmetatable({a = 1}, {__index = {__json_keys = 'a'}})", "__json_keys is not a table(or nil)"},
		// Every failure is walked; the last object's message is the result.
		{"{{[1] = 1, a = 2}, setmetatable({b = 1}, {__index = {__json_keys = 's'}})}", "__json_keys is not a table(or nil)"},
		{"{print}", "Can not convert to JSON!"},
		{"{a = 0/0}", "Can not convert to JSON!"},
		{"{pstr('x')}", "Can not convert to JSON!"},
		{"{point(1, 2)}", "Can not convert to JSON!"},
		{"print", "Can not convert to JSON!"},
		// A sparse array whose holes alone pass what a pstr holds.
		{"{[2^40 | 0] = 1}", "Can not convert to JSON!"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ToJson(c.arguments), c.json) << c.arguments;

	// 16 levels by default; max_depth raises that; the native bound of 200
	// holds whatever it says.
	EXPECT_EQ(Run("local function nest(n) local t = {} for i = 1, n do t = {t} end return t end\n"
				  "check(LuaToJSON(nest(15)) == nil and LuaToJSON(nest(16)) == 'Can not convert to JSON!')\n"
				  "check(LuaToJSON(nest(16), {max_depth = 20}) == nil)\n"
				  "check(LuaToJSON(nest(16), {max_depth = '20.5'}) == nil)\n"
				  "check(LuaToJSON(nest(16), {max_depth = 'deep'}) == 'Can not convert to JSON!')\n"
				  "check(LuaToJSON(nest(199), {max_depth = 1000}) == nil)\n"
				  "check(LuaToJSON(nest(200), {max_depth = 1000}) == 'Can not convert to JSON!')\n"
				  "check(LuaToJSON({}, nil) == nil and IsPStr(select(2, LuaToJSON({}))))\n"
				  "local t = {list = {1, 2, {x = 'y'}}, n = -5, f = 0.25, s = 'text'}\n"
				  "local back = select(2, JSONToLua(select(2, LuaToJSON(t))))\n"
				  "check(back.list[3].x == 'y' and back.n == -5 and back.f == 0.25 and back.s == 'text')"),
			  "");
	// An explicit nil is accepted as the options argument above, but any other non-table such as 5
	// raises instead of returning an error text.
	EXPECT_NE(Run("LuaToJSON({}, 5)").find("bad argument #2 to 'LuaToJSON' (table expected, got number)"),
			  std::string::npos);
}

} // namespace
