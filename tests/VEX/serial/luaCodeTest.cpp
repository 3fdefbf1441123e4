// Script values as Lua code and back: the writer's indented and compact
// forms, literals, keys and limits; the fast literal reader and its
// messages; the line reader of buffers; and the pstr methods.
#include "MOR/core/appRegistry.h"
#include "MOR/core/crHash.h"
#include "MOR/streams/crPersist.h"
#include "VEX/script/luaSharedLib.h"
#include "VEX/serial/luaCode.h"
#include "VEX/serial/luaPersist.h"
#include "testSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// eq(a, b) raises with both texts when they differ.
constexpr char kEq[] = "function eq(a, b) if a ~= b then error(('%q ~= %q'):format(tostring(a), tostring(b)), 2) end end";

// The cases given to RunCases pair a script with the text it is expected to log, empty where no
// message is named.
class LuaCode : public test::ScriptLibTest {
protected:
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		test::RunIn(L, kEq);
	}
	// Removes the globals that the scripts leave behind. The GetFuncSourceStringIndent stub
	// matters most: left in place, it would supply the source of functions written by later tests.
	void TearDown() override { test::RunIn(L, "t, obj, ud, result, GetFuncSourceStringIndent, Msg, eq = nil"); }

	// Reads a global as bytes with an explicit length, so zero bytes, which a checksum header may
	// contain, do not cut the text. The copy is made before the pop because Lua guarantees the
	// pointer only while the value is on the stack.
	std::string Global(const char* name)
	{
		lua_getglobal(L, name);
		size_t n = 0;
		const char* s = lua_tolstring(L, -1, &n);
		std::string out = s ? std::string(s, n) : "<none>";
		lua_pop(L, 1);
		return out;
	}
};

// A number as the second argument of appendv selects the indented form and is the starting depth;
// a blank selects the compact form, which has no trailing comma. Keyed entries come before the
// array part. Keys sort as false, true, numbers, then strings by byte, so "2x" precedes _x1, which
// precedes "end"; a reserved word or a non-identifier gets brackets and quotes.
TEST_F(LuaCode, TablesAreWrittenIndentedOrCompactWithSortedKeys)
{
	// Numbers are floored, keys included: 1.9 becomes 1, -2.5 becomes -3 and [2.5] becomes [2]. A
	// table at depth 50 is written as {} whatever it holds, and since the starting indent counts
	// as depth, {1} at indent 50 loses its 1. A refused self-reference drops a keyed entry but
	// leaves nil in an array slot, so later elements keep their positions; hence '{nil}' for a
	// table holding itself under a, b and 1.
	RunCases({
		{"local p = TupleToLuaCodePStr(1, nil, 'a') check(p:str() == '1,nil,\"a\"' and IsPStr(p))", ""},
		{"check(TupleToLuaCodePStr() == '' and TupleToLuaCodeChecksumPStr() == '')", ""},
		{"local t = {a = 1, 10, 20} check(pstr():appendv(t, 0):str() == '{\\n\\ta = 1,\\n\\t10,\\n\\t20,\\n}')\n"
		 "check(pstr():appendv(t, ' '):str() == '{a = 1,10,20}' and TupleToLuaCodePStr(t):str() == '{a = 1,10,20}')\n"
		 "check(pstr():appendv({x = {1}}, 1):str() == '{\\n\\t\\tx = {\\n\\t\\t\\t1,\\n\\t\\t},\\n\\t}')",
			""},
		{"local function c(v) return TupleToLuaCodePStr(v):str() end\n"
		 "eq(c({['end'] = 1, ['2x'] = 2, _x1 = 3}), '{[\"2x\"] = 2,_x1 = 3,[\"end\"] = 1}')\n"
		 "eq(c({[2.5] = 1}), '{[2] = 1}') eq(c({[true] = 1, [false] = 2, b = 3, [7] = 4}), "
		 "'{[false] = 2,[true] = 1,[7] = 4,b = 3}')\n"
		 "check(c({__index = 1}) == '{}' and pstr():appendv({__index = 1}, 0):str() == '{\\n}' and c({}) == '{}')\n"
		 "check(c({1, nil, 3}) == '{1,nil,3}' and c({1.9, -2.5}) == '{1,-3}')",
			""},
		// The depth limit, in both forms.
		{"check(pstr():appendv({1}, 50):str() == '{}' and pstr():appendv({}, 49):str() == '{}')\n"
		 "local t = {} for i = 1, 60 do t = {t} end\n"
		 "check(TupleToLuaCodePStr(t):str() == ('{'):rep(50) .. '{}' .. ('}'):rep(50))",
			""},
		// A table inside its own constructor is refused at once, reported
		// once per write; a table reached twice but not inside itself is
		// written twice.
		{"local t = {} t.a = t t.b = t t[1] = t check(TupleToLuaCodePStr(t):str() == '{nil}')", "Table contains itself!"},
		{"local t = {u = {2}} t.u.back = t check(pstr():appendv(t, 0):str() == '{\\n\\tu = {\\n\\t\\t2,\\n\\t},\\n}')",
			"Table contains itself!"},
		{"obj = setmetatable({x = 1}, {__toluacode = function(v, i, p) return p:appendt(v, i) end}) obj.me = obj\n"
		 "check(TupleToLuaCodePStr(obj):str() == '{x = 1}')",
			"Table contains itself!"},
		{"local s = {1} check(TupleToLuaCodePStr({s, s, {s}}):str() == '{{1},{1},{{1}}}')", ""},
		// Tables that share tables stand for text far larger than themselves
		// (here 32 functions of 16 MiB each): a write that grows past its
		// bound is dropped whole.
		{"GetFuncSourceStringIndent = function() return big end Msg = function() end big = ('x'):rep(1 << 24)\n"
		 "local t = {print} for i = 1, 5 do t = {t, t} end\n"
		 "local p = pstr('keep') p:appendv(t, ' ') big = nil check(p:str() == 'keep')",
			"Lua code too long!"},
		{"local t = {1, 2, a = 3} check(pstr():appendt(t, ' ', true):str() == '{1,2}')", ""},
	});
}

// Text containing only double quotes is put in single quotes; with both kinds present, double
// quotes and escapes are used. Long brackets need the flag and a line break, and a zero byte still
// forces the quoted form.
TEST_F(LuaCode, StringLiteralsChooseQuotesEscapesAndBrackets)
{
	// The bracket level is the first whose closing sequence does not occur in the text: ']]=]'
	// contains both ]] and ]=], so two equals signs are used. The blank before the bracket is
	// needed for keys, since [ directly followed by [[ would be read by Lua as the start of a long
	// string. In appends, the second argument picks the quotes: double when absent, single for
	// true, chosen by content for 'auto'.
	RunCases({
		{"local function c(s, flags) return pstr('', 0, flags or 0):appendv(s):str() end\n"
		 "check(c('a\"b') == [['a\"b']] and c(\"it's \\\"x\\\"\") == [[\"it's \\\"x\\\"\"]] and c('') == '\"\"')\n"
		 "check(c('a\\0b\\26\\r\\n\\\\') == [[\"a\\000b\\026\\r\\n\\\\\"]])\n"
		 "check(c('a\\0b\\n', const.pstrfLongBrackets) == [[\"a\\000b\\n\"]])\n"
		 "check(c('a\\nb', const.pstrfLongBrackets) == ' [[a\\nb]]')\n"
		 "check(c('a]]\\nb', const.pstrfLongBrackets) == ' [=[a]]\\nb]=]' and c('\\na]', const.pstrfLongBrackets) == ' [=[\\na]]=]')\n"
		 "check(c(']]=]\\n', const.pstrfLongBrackets) == ' [==[]]=]\\n]==]')\n"
		 "check(load('return ' .. c(']]=]\\n', const.pstrfLongBrackets))() == ']]=]\\n')",
			""},
		{"local p = pstr() p:appends('a\"') p:appends('a\"', 'auto') p:appends(5, true) p:appends({})\n"
		 "check(p:str() == [[\"a\\\"\"'a\"''5'\"\"]])",
			""},
		{"local k = pstr('', 0, const.pstrfLongBrackets) check(TupleToLuaCodePStr({['a\\nb'] = 1}):str() == "
		 "'{[\"a\\\\nb\"] = 1}')\n"
		 "k:appendv({['a\\nb'] = 1}, ' ') check(k:str() == '{[ [[a\\nb]]] = 1}')",
			""},
	});
}

// __toluacode receives the value, the indent, the target pstr and, as fifth argument, the extra
// value given to appendv. Its return value decides the outcome: without a pstr, even text it
// already appended is taken back, as with the 'X' below.
TEST_F(LuaCode, ValuesWriteThemselvesThroughTheirMethod)
{
	// Made through the C API so that the scripts have a userdata with no metatable, and so no
	// method to call.
	lua_newuserdata(L, 4); // no metatable
	lua_setglobal(L, "ud");
	// What an unwritable value leaves depends on where it stands: a keyed table entry disappears,
	// a tuple position becomes nil so that later values do not move, and a lone appendv adds
	// nothing. appendt skips the method and writes the table's own content, hence '{}' for obj.
	RunCases({
		{"check(TupleToLuaCodePStr(point(1, 2), box(1, 2, 3, 4)):str() == 'point(1, 2),box(1, 2, 3, 4)')", ""},
		// A method that does not return a pstr writes nothing: the entry goes.
		{"obj = setmetatable({}, {__toluacode = function(v, i, p) p:append('X') return 'x' end})\n"
		 "check(TupleToLuaCodePStr({a = obj, b = 1}):str() == '{b = 1}' and TupleToLuaCodePStr(obj):str() == 'nil')\n"
		 "local p = pstr('q') check(p:appendv(obj):str() == 'q')",
			""},
		{"local got obj = setmetatable({}, {__toluacode = function(v, i, p, _, e) got = e return p:append('o', i) end})\n"
		 "check(pstr():appendv({obj}, 0, 'E'):str() == '{\\n\\to1,\\n}' and got == 'E')\n"
		 "check(pstr():appendt(obj, ' '):str() == '{}')",
			""},
		{"check(TupleToLuaCodePStr(coroutine.create(print), 1):str() == 'nil,1')", ""},
		{"check(pstr('a'):appendv(ud):str() == 'a')", "Userdata without __toluacode method!"},
		{"GetFuncSourceStringIndent = function(i, f) return 'function() return ' .. i .. ' end' end Msg = function() end\n"
		 "check(pstr():appendv(print, 3):str() == 'function() return 3 end')",
			""},
	});
}

// An error raised inside __toluacode does not reach the caller: the tuple still gets nil in that
// position. A function with no GetFuncSourceStringIndent to ask is written as an empty one.
TEST_F(LuaCode, FailuresOfMethodsAndSourcesAreReportedAndWriteFallbacks)
{
	// Drops what was logged earlier, so that the search below can match only this test's messages.
	log.Take();
	EXPECT_EQ(test::RunIn(L, "obj = setmetatable({}, {__toluacode = function() return nil + 1 end})\n"
							 "check(TupleToLuaCodePStr(obj, 1):str() == 'nil,1')\n"
							 "GetFuncSourceStringIndent = nil check(TupleToLuaCodePStr(print):str() == 'function() end')"),
		"");
	EXPECT_NE(log.TakeLines().find("Failed to execute __toluacode!"), std::string::npos);
}

// The header is six bytes placed before the text and computed from that text alone.
// append_tuple_checksum without arguments still writes a header, the one for empty text, whereas
// TupleToLuaCodeChecksumPStr without arguments gives an empty pstr.
TEST_F(LuaCode, TheChecksumHeaderCoversTheTupleText)
{
	ASSERT_EQ(test::RunIn(L, "result = TupleToLuaCodeChecksumPStr(1, 'x'):str()\n"
							 "local p = pstr('abc') p:append_tuple_checksum() p:append_tuple(2, {}) t = p:str()"),
		"");
	const std::string text = Global("result");
	// Six header bytes plus the five of 1,"x" make 11. Stopping on another size keeps the fixed
	// offsets below inside the text.
	ASSERT_EQ(text.size(), 11u);
	char header[VEX::kChecksumHeaderSize];
	VEX::ChecksumHeader(text.data() + 6, 5, header);
	EXPECT_EQ(text, std::string(header, 6) + "1,\"x\"");
	// The tuple 2,{} was appended by a separate call, so the header in front of it does not cover
	// it.
	VEX::ChecksumHeader("", 0, header);
	EXPECT_EQ(Global("t"), "abc" + std::string(header, 6) + "2,{}");
}

// On success the reader returns nil first and the values after it, so blank text gives one result
// and three values give four. An argument that is not text, or a negative start, gives no results.
TEST_F(LuaCode, TheReaderReadsLiteralsTablesColoursPointsAndBoxes)
{
	// Colours pack as alpha, red, green, blue from the top byte: RGBA(1, 2, 3, 4) is 0x04010203,
	// or 67174915, and RGB fills alpha with 255. Empty table slots are skipped, so {1,,2,} has 2
	// at index 2. The range arguments are a zero-based start and an exclusive end: '1234' from 1
	// to 3 reads 23. A text with a header is verified before its values are returned, and the same
	// text without the header is read unverified. Nesting is accepted to 255 tables and fails on
	// the 256th.
	RunCases({
		{"local n, a, b, c, d = select('#', LuaCodeToTupleFast('1, nil,\"s\"')), LuaCodeToTupleFast('1, nil,\"s\"')\n"
		 "check(n == 4 and a == nil and b == 1 and c == nil and d == 's')\n"
		 "check(select('#', LuaCodeToTupleFast(' \\t\\n')) == 1 and select('#', LuaCodeToTupleFast({})) == 0)",
			""},
		{"local _, r, g, p, q, i = LuaCodeToTupleFast('RGB(255, 0, 0), RGBA( 1,2 ,3, 4),point(1, 2),point(1,-2,3),InvalidPos()')\n"
		 "check(r == 4294901760 and g == 67174915 and tostring(p) == '(1, 2)' and p == point(1, 2) and q == point(1, -2, 3))\n"
		 "check(i == InvalidPos())\n"
		 "local _, b = LuaCodeToTupleFast('box(4, 5, 1, 2)') check(b == box(1, 2, 4, 5))",
			""},
		{"local _, t = LuaCodeToTupleFast('{[5] = \"a\", \"b\", x = {1,,2,}, [\"y z\"] = -7, [\"\\\\065\\\\x\"] = true,}')\n"
		 "check(t[5] == 'a' and t[1] == 'b' and t.x[1] == 1 and t.x[2] == 2 and t['y z'] == -7 and t.A == true)",
			""},
		{"local _, s = LuaCodeToTupleFast([['a\\'b\\\\\\n\\t\\r\\\"']]) check(s == 'a\\'b\\\\\\n\\t\\r\"')\n"
		 "check(select(2, LuaCodeToTupleFast('xx12', 2)) == 12 and select('#', LuaCodeToTupleFast('12', 1, 1)) == 0)\n"
		 "check(select(2, LuaCodeToTupleFast('1234', 1, 3)) == 23 and select('#', LuaCodeToTupleFast('1', -1)) == 0)",
			""},
		// Round trip through the writer, behind the checksum header.
		{"local t = {a = point(1, 2), b = {true, false, 'x\\n\\0y'}, [3] = -4}\n"
		 "local _, n, u = LuaCodeToTupleFast(TupleToLuaCodeChecksumPStr(1, t))\n"
		 "check(n == 1 and u.a == point(1, 2) and u.b[1] == true and u.b[2] == false and u.b[3] == 'x\\n\\0y' and u[3] == -4)\n"
		 "local s = TupleToLuaCodeChecksumPStr(1, 2):str() check(LuaCodeToTupleFast(s:sub(1, -2) .. '3') == 'checksum')\n"
		 "check(select(2, LuaCodeToTupleFast(s:sub(7))) == 1)",
			""},
		{"check(select('#', LuaCodeToTupleFast(('{'):rep(255) .. ('}'):rep(255))) == 2)\n"
		 "check(LuaCodeToTupleFast(('{'):rep(256)) == 'maximal nested tables number exceeded, At char: 256')",
			""},
	});
}

// The position is not measured the same way for every message. Some give the zero-based start of
// the offending item, such as 0 for '@' or for the whole point(...); others count the characters
// consumed, such as 1 for '}'. The RGB range error reports 14, the length of the whole text, so it
// is raised after the closing bracket.
TEST_F(LuaCode, TheReaderNamesWhatIsWrongAndWhere)
{
	static const std::pair<const char*, const char*> kCases[] = {
		{"{} {}", "expects comma, At char: 4"},
		{"1.5", "expects comma, At char: 2"},
		{"{[true] = 1}", "Missing identifier, At char: 8"},
		{"{'a', [''] = 1}", "Missing identifier, At char: 11"},
		{"RGB(256, 0, 0)", "expects number between 0 and 255, At char: 14"},
		{"RGB 1", "expects open bracket, At char: 5"},
		{"RGB(1 2)", "expects comma, At char: 7"},
		{"point(1, 2, 3, 4)", "Could not read point arguments, At char: 0"},
		{"box(1, 2, 3, 4, 5, 6)", "expecting number, At char: 15"},
		{"'abc", "eof reached while literal end expected, At char: 4"},
		{"-x", "bad syntax, expecting number, At char: 1"},
		{"@", "unknown symbol, At char: 0"},
		{"{ab 1}", "assignment sign '=' expected after identifier, At char: 1"},
		{"a = 1", "identifier declaration found outside table, At char: 4"},
		{"{a = }", "identifier without value found, At char: 6"},
		{"{a = ,1}", "identifier without value found, At char: 6"},
		{"}", "table end without begin found, At char: 1"},
		{"{[[", "Identifiers require just a single opening bracket, At char: 3"},
		{"{]", "Missing opening bracket '[', At char: 2"},
		{"{1", "'end of file while expecting closing bracket, At char: 2"},
	};
	for (const auto& [text, message] : kCases) {
		lua_getglobal(L, "LuaCodeToTupleFast");
		lua_pushstring(L, text);
		ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), LUA_OK);
		// An error comes back as the only result, with no nil before it. Counting by the absolute
		// stack top works because the stack is emptied after each case.
		ASSERT_EQ(lua_gettop(L), 1) << text;
		EXPECT_STREQ(lua_tostring(L, 1), message) << text;
		lua_settop(L, 0);
	}
}

// The lines are read as separate tuples, and a failure is either a reader or checksum message or a
// value returned by the callback.
TEST_F(LuaCode, ParseTuplesCallsTheFunctionPerLineAndListsWhatFailed)
{
	RunCases({
		{"local seen = {} local r = pstr('1,2\\n\\n3'):parseTuples(function(a, b) seen[#seen + 1] = a + (b or 0) end)\n"
		 "check(type(r) == 'table' and next(r) == nil and seen[1] == 3 and seen[2] == 3 and #seen == 2)",
			""},
		{"local n = 0 check(pstr('\\0\\0001\\r\\n2\\n\\r3\\n'):parseTuples(function() n = n + 1 end) == nil and n == 3)", ""},
		{"local p = pstr(TupleToLuaCodeChecksumPStr(5):str() .. '\\n' .. TupleToLuaCodeChecksumPStr(6):str():sub(1, -2) .. '7\\n{\\n8')\n"
		 "local r = p:parseTuples(function(v) if v == 8 then return 'eight' end end)\n"
		 "check(r[1] == 'checksum' and r[2] == \"'end of file while expecting closing bracket, At char: 1\" and r[3] == 'eight' and #r == 3)",
			""},
		{"local p = pstr('1\\n2\\n3') local n = 0 check(p:parseTuples(function() n = n + 1 p:free() p:append('xxxxxxxx') end) == nil and n == 3)", ""},
		{"check(pstr():parseTuples(print) == nil)", ""},
		{"check(pstr('1'):parseTuples() == 'params')", "VEX::lua_PStrParseTuples: nargs == 2"},
		{"check(pstr('1'):parseTuples(1) == 'params')", "VEX::lua_PStrParseTuples: lua_isfunction(L, 2)"},
	});
}

// The index bases differ between methods. sub, byte and find count from 1, with -1 for the last
// byte, while find_newline returns a zero-based start and the offset just past the break: 2 and 4
// for 'ab\r\ncd'.
TEST_F(LuaCode, PStrMethodsReadWriteAndSearchBytes)
{
	// sub with only a start reads one byte and clamps past the end, so sub(10) of 'hello' is 'o'.
	// find stops at a zero byte, which hides the last 'abc'. setInt addresses four-byte slots by
	// allocated size, not by length: with 8 bytes slots 0 and 1 work, slot 2 would begin at byte 8
	// and is refused, and the length stays 1. resize pads with zero bytes, and fill sets the
	// length as well as the content, using the low byte of its value.
	RunCases({
		{"local p = pstr('hello') check(p:sub(2) == 'e' and p:sub(2, -1) == 'ello' and p:sub(10) == 'o' and pstr():sub(1) == '')\n"
		 "check(#p == 5 and p:size() == 5 and tostring(p) == 'hello' and p:flags() == 0)",
			""},
		{"check(pstr('hello'):sub(0) == '')", "VEX::lua_PStrSub: start > 0 && end >= start"},
		{"local a, b, c = pstr('ABC'):byte(1, 3) check(a == 65 and b == 66 and c == 67 and pstr('ABC'):byte(-1) == 67)\n"
		 "check(select('#', pstr():byte(1)) == 0)",
			""},
		{"check(pstr('ABC'):byte() == 0)", "VEX::lua_PStrByte: Invalid Number of Arguments"},
		{"local function nl(s, pos) return pstr(s):find_newline(pos) end\n"
		 "local a, b = nl('ab\\r\\ncd') local c, d = nl('ab\\n\\rcd') local e, f = nl('ab\\n\\ncd') local g, h = nl('ab\\n\\ncd', 3)\n"
		 "check(a == 2 and b == 4 and c == 2 and d == 4 and e == 2 and f == 3 and g == 3 and h == 4 and nl('ab', 0) == nil)",
			""},
		{"local p = pstr('abcabc\\0abc') check(p:find('bc') == 2 and p:find('bc', 3) == 5 and p:find('x') == nil and p:find('abc', 7) == nil)", ""},
		{"local p = pstr('', 8) check(p:setInt(5, 0) == nil and select('#', p:getInt(0)) == 0)\n"
		 "p = pstr('a', 8) p:setInt(-2, 0) p:setInt(7, 1) check(p:getInt(0) == -2 and p:getInt(1) == 7 and #p == 1)",
			""},
		{"check(pstr('a', 8):setInt(1, 2) == nil)",
			"VEX::lua_PStrSetInt: pos >= 0 && pos * sizeof(MOR::int32) < (size_t)str->m_nAllocSize"},
		{"check(pstr('a', 6):getInt(1) == nil)",
			"VEX::lua_PStrGetInt: pos >= 0 && pos * sizeof(MOR::int32) < (size_t)str->m_nAllocSize"},
		{"local p = pstr('xy') check(p:resize(4) and p:str() == 'xy\\0\\0' and p:resize(1) and p:str() == 'x' and p:reserve(100))\n"
		 "p:fill(3, 65 + 256) check(p:str() == 'AAA') p:clear() check(#p == 0) p:free() check(#p == 0 and p:append('z'):str() == 'z')",
			""},
		{"check(pstr('a'):resize(-1) == false)", "VEX::lua_PStrResize: size >= 0 && size <= 0x7FFFFFFF"},
		{"check(pstr('a'):reserve(1 << 40) == false)", "VEX::lua_PStrReserve: size >= 0 && size <= 0x7FFFFFFF"},
		{"local p = pstr('a') p:fill(-5) check(p:str() == 'a')", ""},
	});
}

// Appending methods return the same pstr, which allows chaining, and a refused argument undoes the
// whole call: the 'b' before the nil is taken back.
TEST_F(LuaCode, PStrMethodsAppendCompareAndConcatenate)
{
	// p == 'ab' is false because Lua does not call __eq for operands of different types; equals
	// exists for that and also accepts numbers. Ordering stops at a zero byte, so 'a\0z' <= 'a'
	// holds. append_sub takes an inclusive range from 1, so 2 to 3 of 'abcdef' is 'bc'. Appending
	// a pstr to itself uses its content from before the call. Repeating two bytes 1 << 30 times
	// needs 2^31 bytes, one more than an int can hold, and is refused.
	RunCases({
		{"local p = pstr('>') check(rawequal(p:append(1.9, 'x', pstr('yz'), -3), p) and p:str() == '>1xyz-3')\n"
		 "check(p:append(p):str() == '>1xyz-3>1xyz-3')",
			""},
		{"local p = pstr('a') check(p:append('b', nil) == nil and p:str() == 'a')", "Invalid value type!"},
		{"local p = pstr('a') .. 5 .. 'b' check(IsPStr(p) and p:str() == 'a5b')", ""},
		{"check(('s' .. pstr('a')) == nil)", "VEX::lua_PStrConcat: str1"},
		{"local p = pstr('ab') check(p:equals('ab') and not (p == 'ab') and p == pstr('ab') and not p:equals(pstr('abc')) and not p:equals({}))\n"
		 "check(pstr('12'):equals(12) and pstr('a') < pstr('b') and pstr('a\\0z') <= pstr('a') and not (pstr('b') <= pstr('a')))",
			""},
		{"local p = pstr('x') check(p:append_sub('abcdef', 2, 3):append_sub('abc', 0, 10):append_sub('abc', 3, 1):str() == 'xbcabc')\n"
		 "check(p:append_sub('abc', 1.5):str() == 'xbcabcabc')",
			""},
		{"check(pstr():append_sub(5) == nil)", "VEX::lua_PStrAppendSubstr: lua_type(L, 2) == LUA_TSTRING"},
		{"local p = pstr('-') check(p:appendr('ab', 3):str() == '-ababab' and p:appendr('ab', 0):str() == '-ababab')\n"
		 "check(p:appendr(p, 2):str() == ('-ababab'):rep(3))",
			""},
		{"check(pstr():appendr('ab', 1 << 30) == nil)",
			"VEX::lua_PStrRepeat: pStr->Reserve(pStr->m_nLength + int(str.m_uLen * nCount))"},
		{"check(pstr():appendr('ab') == nil)", "VEX::lua_PStrRepeat: Invalid Number of Arguments"},
	});
}

// The pstr is cut back to its earlier content when a later option fails: '%s' has already produced
// 'abc' when '%d' meets 'x', yet only 'k' remains.
TEST_F(LuaCode, AppendfFormatsArgumentsAndUndoesAFailedCall)
{
	// With pstrfForce32 only the low 32 bits of an integer are printed, which are 0 for 2^40. %v
	// writes its argument as indented Lua code, and a value that has no code, such as a coroutine,
	// fails the call here instead of becoming nil. Widths have at most two digits, so '%123d' is
	// an invalid option.
	RunCases({
		{"local function f(flags, ...) return pstr('', 0, flags):appendf(...):str() end\n"
		 "check(f(0, '%d', 2^40) == '1099511627776' and f(const.pstrfForce32, '%d', 2^40) == '0')\n"
		 "check(f(0, '%5.2f|%x|%c|%%|%-3d|', 3.14159, 255, 65, 7) == ' 3.14|ff|A|%|7  |')\n"
		 "check(f(0, '%s|%q|%5s|%.2s', 'a\\0b', 'a\"\\n\\0', 'xy', pstr('xyz')) == 'a\\0b|\"a\\\\\"\\\\\\n\\\\000\"|   xy|xy')\n"
		 "check(f(0, '%v %v', {1, a = 'b'}, 'z') == '{\\n\\ta = \"b\",\\n\\t1,\\n} \"z\"' and f(0, 12) == '12')\n"
		 "local p = pstr() check(rawequal(p:appendf({}), p))",
			""},
		{"local p = pstr('k') check(p:appendf('%s%d', 'abc', 'x') == nil and p:str() == 'k')", "Number expected!"},
		{"local p = pstr('k') check(p:appendf('ab%', 1) == nil and p:str() == 'k')", "Invalid format option!"},
		{"local p = pstr('k') check(p:appendf('%123d', 1) == nil and p:str() == 'k')", "Invalid format option!"},
		{"local p = pstr('k') check(p:appendf('%s', {}) == nil)", "String expected!"},
		{"local p = pstr('k') check(p:appendf('%5s', ('x'):rep(5000)) == nil and p:str() == 'k')", "String too long!"},
		{"local p = pstr('k') check(p:appendf('%v', coroutine.create(print)) == nil and p:str() == 'k')", ""},
		{"check(pstr().appendf(1, 2) == nil)", "VEX::pstr_Format: pStr"},
	});
}

TEST_F(LuaCode, HashMatchesTheBytesItCovers)
{
	// The range is inclusive and counts from 1, so 1 to 3 covers "hel". An empty pstr gives no
	// result rather than the hash of nothing.
	ASSERT_EQ(test::RunIn(L, "local p = pstr('hello') result = tostring(p:hash(1, 3)) t = tostring(p:hash())\n"
							 "check(select('#', pstr():hash()) == 0)"),
		"");
	EXPECT_EQ(Global("result"), std::to_string(MOR::HashXXH32("hel", 3)));
	EXPECT_EQ(Global("t"), std::to_string(MOR::HashXXH32("hello", 5)));
}

// A pstr kept in a saved game writes its length and bytes and reads them
// back; any other stream is refused.
TEST_F(LuaCode, PStrsTravelThroughTheSaveStreamOnly)
{
	RunCases({
		{"check(pstr('x'):__write(LightUserData(1)) == false)", "VEX::lua_PStrWrite: pStr && pStream"},
		{"check(pstr().__read(LightUserData(1)) == false)", "VEX::lua_PStrRead: pStr && pStream"},
	});
	// The metatable is listed as a permanent, so the save stores the name 'pstr' for it and
	// loading maps the name back to the live metatable; IsPStr on the loaded value depends on
	// this. These are globals because the persist functions called from C++ look them up by name.
	ASSERT_EQ(test::RunIn(L, R"(
		local mt = getmetatable(pstr())
		savePermanents = {[mt] = 'pstr'}
		loadPermanents = {pstr = mt}
		function GetLuaSaveGameData() return savePermanents, {a = pstr('abc'), b = pstr()} end
		function GetLuaLoadGamePermanents() return loadPermanents end
		function LuaLoadGameData(value) loaded = value end
	)"),
		"");
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		// The writer lives in its own scope, so it is finished and released before the same block
		// is opened for reading.
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, 0x54534554, 1, 0x10000, 0), nullptr);
		EXPECT_EQ(VEX::PersistLuaState(L, *out), nullptr);
		EXPECT_EQ(out->Finish(), nullptr);
	}
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, 0x54534554, 0x10000, 0), nullptr);
	EXPECT_EQ(VEX::UnpersistLuaState(L, *in), nullptr);
	EXPECT_EQ(test::RunIn(L, "check(IsPStr(loaded.a) and loaded.a:str() == 'abc' and #loaded.b == 0)"), "");
	// These names are not in the fixture's TearDown list, so the test removes them itself.
	test::RunIn(L, "savePermanents, loadPermanents, loaded, GetLuaSaveGameData, GetLuaLoadGamePermanents = nil\n"
				   "LuaLoadGameData = nil");
}

} // namespace
