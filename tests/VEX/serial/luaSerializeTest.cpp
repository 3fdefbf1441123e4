// The binary serializer of script values and the compressed block, as scripts
// use them, on the engine's main script state.
#include "VEX/serial/luaSerialize.h"

#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "VEX/serial/luaPStr.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <zstd.h>

namespace {

using namespace std::string_literals;

// Gives uppercase hex pairs with one space between them and none at the ends, so an expected byte
// string in a test can be compared as plain text. Empty input gives an empty string.
std::string HexOf(const std::string& bytes)
{
	static const char digits[] = "0123456789ABCDEF";
	std::string out;
	// Reading each byte as unsigned keeps both table indexes within 0 to 15; a signed 0xFF would
	// give a negative index after the shift.
	for (unsigned char c : bytes) {
		if (!out.empty())
			out += ' ';
		out += digits[c >> 4];
		out += digits[c & 15];
	}
	return out;
}

// All tests run on one long-lived script state, so whatever a test leaves behind, such as globals,
// the debug switch or the codec name, would reach the next one. SetUp and TearDown put these back.
class Serializer : public ::testing::Test {
protected:
	void SetUp() override
	{
		VEX::RegisterLuaModules(L);
		// The debug switch is global, so its old value is kept here for TearDown to restore.
		m_debug = MOR::LogDebug.m_enabled;
		MOR::LogDebug.m_enabled = 1;
		VEX::SerializeCompressAlgo.Set("lz4");
	}
	void TearDown() override
	{
		MOR::LogDebug.m_enabled = m_debug;
		VEX::SerializeCompressAlgo.Set("lz4");
		// A single nil clears the whole list, because Lua fills the missing values of an
		// assignment with nil. A test that sets a new global must add its name here.
		EXPECT_EQ(Run("g_Classes, HandleToObject, Thing, Unit, meta, unitMeta, opaque, emptyZstd = nil"), "");
	}

	// Tests compare the result with an empty string, so a failed check shows its text in the test
	// output.
	std::string Run(const char* code) { return test::RunIn(L, code); }

	// The string that the expression gives.
	std::string Eval(const std::string& expression)
	{
		// The stack height is remembered so that a result or an error message is dropped alike at
		// the end.
		const int top = lua_gettop(L);
		std::string out = "<error>";
		// The expression becomes the body of a return statement, and the call asks for one result,
		// so only the first value of a tuple is seen. A failure to load or to run leaves the text
		// "<error>".
		if (luaL_loadstring(L, ("return " + expression).c_str()) == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK) {
			size_t n;
			const char* bytes = VEX::LuaToStringOrPStr(L, -1, &n);
			// The string is built with its length because serialized data holds zero bytes. A
			// value with no bytes to give becomes its type name in angle brackets, which cannot
			// pass for hex output.
			out = bytes ? std::string(bytes, n) : "<" + std::string(luaL_typename(L, -1)) + ">";
		}
		lua_settop(L, top);
		return out;
	}

	lua_State* L = test::MainLuaState();
	test::LogCapture log;
	uint8_t m_debug = 0;
};

// Pins the exact bytes of the format. Integers are stored low byte first with half their range
// added: 127 becomes 127 + 128 = FF after tag 0A, and 128 no longer fits, so it becomes 128 +
// 32768 = 80 80 after tag 0B.
TEST_F(Serializer, ValuesAreWrittenInTheirShortestItems)
{
	// The packed point with tag 2C holds two signed 20-bit coordinates in five bytes without an
	// added bias. For point(100000, 2), x is 186A0 in hex: its top 8 bits, 18, come first, then
	// 6A0 above the 20 bits of y gives 6A000002, written as 02 00 00 6A.
	struct Case {
		const char* values;
		const char* bytes;
	} cases[] = {
		{"", ""},
		{"nil", "01"},
		{"true, false", "02 03"},
		{"0, 1, -1", "0F 10 11"},
		{"127, 128", "0A FF 0B 80 80"},
		{"-128, -129", "0A 00 0B 7F 7F"},
		{"32767, 32768", "0B FF FF 0C 00 80 80"},
		{"2^23 - 1 | 0, 2^23 | 0", "0C FF FF FF 0D 00 00 80 80"},
		{"2^31 - 1 | 0, 2^31 | 0", "0D FF FF FF FF 12 00 00 00 80 00 80"},
		{"2^47 - 1 | 0, 2^47 | 0", "12 FF FF FF FF FF FF 13 00 00 00 00 00 80 00 80"},
		{"-9223372036854775807 - 1, 9223372036854775807", "13 00 00 00 00 00 00 00 00 13 FF FF FF FF FF FF FF FF"},
		// Numbers go through the flooring conversion; floats outside the
		// integer range become 0.
		{"2.7, -2.5, 1e300", "0A 82 0A 7D 0F"},
		{"'', 'ab'", "3C 3E 61 62"},
		{"{}", "1E 1F 20"},
		{"{1, nil, 3}", "1E 10 01 0A 83 1F 20"},
		{"{[1] = 5, ['1'] = 2}", "1E 0A 85 1F 3D 31 0A 82 20"},
		{"point(1, 2)", "28 01 80 02 80"},
		{"point(-32768, 32767)", "28 00 00 FF FF"},
		{"point(100000, 2)", "2C 18 02 00 00 6A"},
		{"point(-524288, 524287)", "2C 80 FF FF 07 00"},
		{"point(600000, 2)", "2A C0 27 09 80 02 00 00 80"},
		{"point(1, 2, 3)", "29 01 80 02 80 03 80"},
		{"point(1, 2, 40000)", "2B 01 00 00 80 02 00 00 80 40 9C 00 80"},
		{"box(0, 0, 10, 10)", "2D 28 00 80 00 80 28 0A 80 0A 80"},
		{"pstr('ab')", "32 02 61 62"},
		{"pstr()", "32 00"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(HexOf(Eval(std::string("Serialize(") + c.values + ")")), c.bytes) << c.values;

	// Lengths: up to 29 bytes in the tag, then 1, 2 and 4 bytes (+ 2^31).
	const struct {
		// A short string has the tag 3C plus its length, so 29 gives 59. With the 4-byte form,
		// 65536 is written as 00 00 01 80, the last byte carrying the added 2^31.
		size_t length;
		const char* head;
	} lengths[] = {{29, "59"}, {30, "15 1E"}, {255, "15 FF"}, {256, "16 00 01"}, {65535, "16 FF FF"},
				   {65536, "17 00 00 01 80"}};
	for (const auto& l : lengths) {
		const std::string text = Eval("Serialize(string.rep('x', " + std::to_string(l.length) + "))");
		// Whatever precedes the text itself is the tag and length, so the head's size follows from
		// the total.
		const size_t head = text.size() - l.length;
		EXPECT_EQ(HexOf(text.substr(0, head)), l.head) << l.length;
		const std::string pstr = Eval("Serialize(pstr(string.rep('x', " + std::to_string(l.length) + ")))");
		// A pstr has no short form: its tag is 50, 51 or 52 for a length of 1, 2 or 4 bytes, even
		// where a plain string of 29 bytes needs no length.
		EXPECT_EQ(pstr[0] - 50, l.length < 256 ? 0 : l.length < 65536 ? 1 : 2) << l.length;
	}
}

TEST_F(Serializer, TuplesReadBackAsTheyWereWritten)
{
	// The point key is found by walking the pairs. For the long table, n counts up over the
	// original and down over the copy, so zero means that no entry was lost or added.
	EXPECT_EQ(Run("local t = {1, 'two', {x = point(1, 2, 3), [point(5, 6)] = box(1, 2, 3, 4)}, false,\n"
				  "  [10] = -2^40 | 0, big = string.rep('y', 70000), [true] = 0}\n"
				  "local n, s, back, p, tail = Unserialize(Serialize(7, 'seven', t, pstr('bytes'), nil))\n"
				  "check(n == 7 and s == 'seven' and select('#', Unserialize(Serialize(1, nil))) == 2)\n"
				  "check(back[1] == 1 and back[2] == 'two' and back[4] == false and back[10] == -2^40)\n"
				  "check(back[3].x == point(1, 2, 3) and back.big == t.big and back[true] == 0)\n"
				  "for key, value in pairs(back[3]) do if IsPoint(key) then k, v = key, value end end\n"
				  "check(k == point(5, 6) and v == box(1, 2, 3, 4))\n"
				  "check(IsPStr(p) and tail == nil)\n"
				  // A pstr, a number and a string as the data.
				  "check(select(2, Unserialize(SerializePstr(1, 'a'))) == 'a')\n"
				  "check(select('#', Unserialize('')) == 0 and select('#', Unserialize({})) == 0)\n"
				  "check(Serialize() == '' and SerializePstr() == '' and SerializeAndCompress() == '')\n"
				  // Tables longer than the reader's chunk, with holes, and pairs.
				  "local long = {}\n"
				  "for i = 1, 3000 do long[i] = i % 7 ~= 0 and i or nil end\n"
				  "for i = 1, 2000 do long['k' .. i] = i end\n"
				  "local back, n = Unserialize(Serialize(long)), 0\n"
				  "for k, v in pairs(long) do check(back[k] == v, k) n = n + 1 end\n"
				  "for k in pairs(back) do n = n - 1 end\n"
				  "check(n == 0 and #back == #long)"),
			  "");
	// SerializePstr's result is a binary pstr; pstrs read back have no flags.
	ASSERT_EQ(luaL_dostring(L, "return SerializePstr(1), Unserialize(Serialize(pstr('x')))"), LUA_OK);
	// The first result lies at -2 and the second at -1. Both are looked at before the stack is
	// emptied, while it still holds them.
	EXPECT_EQ(VEX::lua_topstr(L, -2)->m_uFlags, uint32_t(VEX::pstrfBinary));
	EXPECT_EQ(VEX::lua_topstr(L, -1)->m_uFlags, 0u);
	lua_settop(L, 0);
}

// A refused value gives false and a message instead of raising an error, so scripts must test the
// first result.
TEST_F(Serializer, WriterErrorsReturnFalseAndTheirText)
{
	struct Case {
		const char* values;
		const char* error;
	} cases[] = {
		{"1, print", "Invalid serialize type!"},
		{"coroutine.create(print)", "Invalid serialize type!"},
		{"{a = {print}}", "Invalid serialize type!"},
		{"opaque", "Userdata not supported for serialization!"},
		{"{{{{{{{{1}}}}}}}}", "Maximum table depth reached!"},
		{"setmetatable({}, {__index = function() return 'Thing' end})",
		 "Trying to serialize an object without a handle!"},
	};
	// A userdata cannot be made from script code here, so it is passed in as a global that
	// TearDown clears.
	lua_newuserdata(L, 4);
	lua_setglobal(L, "opaque");
	// The last case answers 'Thing' to every key it is asked for. Listing Thing in g_Classes makes
	// that table count as a class object, which takes it to the handle check instead of the plain
	// table path.
	EXPECT_EQ(Run("g_Classes = {Thing = {}}"), "");
	for (const Case& c : cases) {
		const std::string code = std::string("local ok, e = Serialize(") + c.values + ")\n" +
								 "check(ok == false and e == '" + c.error + "', tostring(e))";
		EXPECT_EQ(Run(code.c_str()), "") << c.values;
	}
	// Seven levels hold a number; an empty eighth table has no items to refuse.
	EXPECT_EQ(Run("check(type(Serialize({{{{{{{1}}}}}}})) == 'string' and type(Serialize({{{{{{{{}}}}}}}})) == 'string')"),
			  "");
	// The script gets the same text for every unsupported type; the log adds which type it was.
	EXPECT_NE(log.TakeLines().find("trying to serialize a value of type 6 (function)"), std::string::npos);
}

TEST_F(Serializer, StringTablesTurnKnownStringsIntoOneByte)
{
	// A known string becomes the tag 100 plus its index: 3 gives 67, and the text '7' is taken as
	// 7 and gives 6B. Index 155 would need 255, so 'far' is written in full, and the pstr is not
	// looked up at all.
	EXPECT_EQ(HexOf(Eval("SerializeStr({move = 3, far = 155, zero = 0, num = '7'}, 'move', 'far', 'num', '', pstr('move'))")),
			  "67 3F 66 61 72 6B 3C 32 04 6D 6F 76 65");
	// The table for reading is turned round, from index to value, and the value need not be a
	// string: index 4 gives the number 44.
	EXPECT_EQ(Run("local a, b, c = UnserializeStr({[3] = 'move', [4] = 44}, '\\x67\\x68\\x69')\n"
				  "check(a == 'move' and b == 44 and c == nil)\n"
				  // Without a table the index cannot be read: the tuple ends there.
				  "check(select('#', Unserialize('\\x10\\x67\\x10')) == 1)\n"
				  "check(select('#', UnserializeEx(1, 'not a table', '\\x67')) == 0)"),
			  "");
	// The same failed index is also reported in the log, with the 100 already taken off.
	EXPECT_NE(log.TakeLines().find("Failed to unserialize a string serialized as index 3"), std::string::npos);
}

TEST_F(Serializer, ClassObjectsGoByCallbackHandleOrSerializeFunction)
{
	// Unit objects take their class from the metatable's __index. unitMeta has both a class and a
	// __serialize, so that the cases can show which of them wins.
	ASSERT_EQ(Run("g_Classes = {Unit = {}, Thing = {}}\n"
				  "Thing = {__unserialize = function(data) return {restored = data} end}\n"
				  "HandleToObject = {[12] = 'twelve', [70000] = 'far'}\n"
				  "Unit = {}\n"
				  "function Unit.new(o) return setmetatable(o, {__index = {class = 'Unit'}}) end\n"
				  "meta = {__serialize = function(t) return 'Thing', t.v end}\n"
				  "unitMeta = {__index = {class = 'Unit'}, __serialize = meta.__serialize}\n"),
			  "");
	// Handles follow the integer scheme: 12 + 32768 is written as 0C 80 after tag 5A, while 70000
	// needs four bytes after 5B. Tag 05 is followed by the class name as a string item and then by
	// the data, here 10 for 1.
	struct Case {
		const char* values;
		const char* bytes;
	} cases[] = {
		{"Unit.new({handle = 12})", "5A 0C 80"},
		{"Unit.new({handle = 70000})", "5B 70 11 01 80"},
		{"Unit.new({handle = false})", "03"},
		{"setmetatable({v = 1}, unitMeta)", "05 41 54 68 69 6E 67 10"},
		{"setmetatable({v = 2}, meta)", "05 41 54 68 69 6E 67 0A 82"},
		// A __serialize that gives no class name writes false; one that fails
		// leaves a plain table.
		{"setmetatable({}, {__serialize = function() return 1 end})", "03"},
		{"setmetatable({}, {__serialize = function() raise('no') end})", "1E 1F 20"},
		// Tables whose class is not in g_Classes are plain.
		{"{class = 'Other'}", "1E 1F 41 63 6C 61 73 73 41 4F 74 68 65 72 20"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(HexOf(Eval(std::string("Serialize(") + c.values + ")")), c.bytes) << c.values;

	// A handle that leads to no object still fills its place in the tuple, unlike damaged data,
	// which ends it. Handle 13 gets nil from the callback, so it is written as a handle, and the
	// reading callback runs once only.
	EXPECT_EQ(Run("local a, b, c = Unserialize(Serialize(Unit.new({handle = 12}), Unit.new({handle = 70000}),\n"
				  "  setmetatable({v = 'x'}, meta)))\n"
				  "check(a == 'twelve' and b == 'far' and c.restored == 'x')\n"
				  "check(select('#', Unserialize('\\x5A\\x01\\x80')) == 1)\n"
				  // The callback replaces class objects; nil and booleans keep the
				  // other ways; the reader hands every tag-92 item to its callback.
				  "local data = SerializeEx(8, function(o) return o.handle == 12 and 'id12' or nil end,\n"
				  "  Unit.new({handle = 12}), Unit.new({handle = 13}))\n"
				  "local seen = {}\n"
				  "local x, y = UnserializeEx(8, function(v) seen[#seen + 1] = v return v .. '!' end, data)\n"
				  "check(x == 'id12!' and y == nil and #seen == 1)\n"
				  "check(select('#', Unserialize(data)) == 0)"),
			  "");
	// The line break in the expected text keeps handle 13 from matching as handle 1.
	EXPECT_NE(log.TakeLines().find("Missing object with handle 1\n"), std::string::npos);
	EXPECT_EQ(HexOf(Eval("SerializeEx(8, function() return 5 end, Unit.new({handle = 1}))")), "5C 0A 85");
}

TEST_F(Serializer, SerializingInsideASerializeFunctionUsesABufferOfItsOwn)
{
	// The inner call runs while the outer tuple is half written. The expected text is built piece
	// by piece: 5 is the class tag, 65 is a string of five bytes, and 16 is the number 1. A shared
	// buffer would mix the 5000 z into it.
	EXPECT_EQ(Run("local inner\n"
				  "local meta = {__serialize = function(t) inner = Serialize('inner', string.rep('z', 5000))\n"
				  "  return 'Thing', 1 end}\n"
				  "local outer = Serialize('a', setmetatable({}, meta), 'b')\n"
				  "check(outer == Serialize('a') .. '\\5\\65Thing\\16' .. Serialize('b'))\n"
				  "check(select(2, Unserialize(inner)) == string.rep('z', 5000))"),
			  "");
}

// Damage keeps the values already read and drops the item in which it occurs, including a
// half-read table.
TEST_F(Serializer, DamagedDataEndsTheTupleWithoutError)
{
	struct Case {
		// The s suffix keeps the zero bytes within the literals. Some literals are split because a
		// hex escape would otherwise swallow following letters such as a, b and c as further
		// digits.
		std::string bytes;
		int values; // read before the damage
	} cases[] = {
		{"\x10\x00\x10"s, 1},                       // tag 0
		{"\x10\x0E\x10"s, 1},                       // tag 14 is not used
		{"\x10\x14"s, 1},                           // nor 20
		{"\x10\xFF"s, 1},                           // nor 255
		{"\x10\x0D\x01\x02"s, 1},                   // integer cut short
		{"\x10\x15\x05" "abc"s, 1},                 // string past the end
		{"\x10\x17\x05\x00\x00\x00" "abcde"s, 1},   // 4-byte length below 2^31
		{"\x10\x34\x01\x00\x00\x80" "a"s, 2},       // pstr with a 4-byte length
		{"\x10\x1E\x10\x1F"s, 1},                   // table without its end
		{"\x10\x1E\x1F\x3D" "a"s, 1},               // a pair cut short
		{"\x10\x2C\x01\x02"s, 1},                   // point cut short
		{"\x10\x2D\x28\x00\x80\x00\x80\x10"s, 1},   // box corner that is no point
		{"\x10\x5C\x10"s, 1},                       // replaced item without a callback
		{"\x10\x05\x10\x10"s, 1},                   // class name that is no string
		{"\x10\x05\x42NoSuch\x10"s, 1},             // class the globals lack
		{"\x10\x05\x45print\x10"s, 1},             // a global that is no table
	};
	for (const Case& c : cases) {
		// With an empty stack before the call, the height afterwards is the number of values
		// returned.
		lua_settop(L, 0);
		lua_getglobal(L, "Unserialize");
		lua_pushlstring(L, c.bytes.data(), c.bytes.size());
		ASSERT_EQ(lua_pcall(L, 1, LUA_MULTRET, 0), LUA_OK) << HexOf(c.bytes) << lua_tostring(L, -1);
		EXPECT_EQ(lua_gettop(L), c.values) << HexOf(c.bytes);
	}
	lua_settop(L, 0);
	// The lines are taken once and kept, since several searches follow.
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("Trying to unserialize an invalid type!"), std::string::npos);
	EXPECT_NE(out.find("Unknown serialize type 14"), std::string::npos);
	EXPECT_NE(out.find("Unknown serialize type 255"), std::string::npos);
	// Damage is written to the log only as debug text, not as a script error.
	EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << out;
}

TEST_F(Serializer, TheReaderBoundsNestingAndCanRefusePointers)
{
	// Builds the opening tags and the innermost 1, then two blanks for each table, which the loop
	// below overwrites with the two closing tags.
	const auto nested = [](int tables) { return std::string(size_t(tables), '\x1E') + '\x10' + std::string(size_t(tables) * 2, ' '); };
	const auto read = [&](const std::string& bytes, bool refusePointers) {
		const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
		const int top = lua_gettop(L);
		const bool ok = VEX::UnserializeValue(p, p + bytes.size(), L, 0, 0, refusePointers);
		// Success leaves exactly one value on the stack and failure leaves nothing, so callers
		// have nothing to pop after a failure.
		EXPECT_EQ(lua_gettop(L), top + (ok ? 1 : 0));
		lua_settop(L, top);
		return ok;
	};
	// The last accepted depth and the first refused one. The reader thus takes far deeper tables
	// than the writer makes.
	for (const int tables : {64, 65}) {
		std::string bytes = nested(tables);
		for (size_t i = size_t(tables) + 1; i < bytes.size(); i += 2) {
			bytes[i] = '\x1F';
			bytes[i + 1] = '\x20';
		}
		EXPECT_EQ(read(bytes, false), tables == 64) << tables;
	}
	// Tag 04 with the number 5 behind it is read or refused depending on the last argument alone.
	EXPECT_TRUE(read("\x04\x0A\x85"s, false));
	EXPECT_FALSE(read("\x04\x0A\x85"s, true));
	// The refusal also reaches a pointer used as a key inside a table.
	EXPECT_FALSE(read("\x1E\x1F\x04\x10\x10\x20"s, true));
}

// Bad flags give no results and a report in the log. A numeric string such as '1' is not accepted
// as a number.
TEST_F(Serializer, SerializeExAndUnserializeExReportBadFlags)
{
	struct Case {
		const char* call;
		const char* report;
	} cases[] = {
		{"SerializeEx()", "VEX::l_SerializeEx: Invalid Number of Arguments"},
		{"SerializeEx('1', 2)", "VEX::l_SerializeEx: Expected number"},
		{"UnserializeEx()", "VEX::l_UnserializeEx: Invalid Number of Arguments"},
		{"UnserializeEx(nil, '')", "VEX::l_UnserializeEx: Expected number"},
	};
	for (const Case& c : cases) {
		const std::string code = std::string("check(select('#', ") + c.call + ") == 0)";
		EXPECT_EQ(Run(code.c_str()), "");
		EXPECT_NE(log.TakeLines().find(c.report), std::string::npos) << c.call;
	}
	// Announced slots are always taken, used only when they hold a table or
	// a function.
	EXPECT_EQ(HexOf(Eval("SerializeEx(9, 'x', 'y', 'move')")), "40 6D 6F 76 65");
	// The fraction is dropped, so 1.9 acts as 1. The table gives index 1, which becomes 101, or 65
	// in hex.
	EXPECT_EQ(HexOf(Eval("SerializeEx(1.9, {move = 1}, 'move')")), "65");
	EXPECT_EQ(Run("check(type(GetMissingObjectHandles()) == 'table' and next(GetMissingObjectHandles()) == nil)"), "");
}

TEST_F(Serializer, CompressedBlocks)
{
	char frame[64];
	// Even empty input gives a frame with bytes of its own, so this block is longer than its
	// header and reaches the decompressor.
	const size_t n = ZSTD_compress(frame, sizeof frame, "", 0, 0);
	ASSERT_FALSE(ZSTD_isError(n));
	// The four zero bytes are the header: a length of 0 with the top bit clear, which marks
	// Zstandard.
	const std::string block = std::string(4, '\0') + std::string(frame, n);
	lua_pushlstring(L, block.data(), block.size());
	lua_setglobal(L, "emptyZstd");
	// The header holds the uncompressed length, low byte first, and its top bit marks lz4: ten
	// characters give 0A 00 00 80.
	EXPECT_EQ(HexOf(Eval("Compress('0123456789', 'lz4')").substr(0, 4)), "0A 00 00 80");
	// A number is compressed as its text, here ten digits, with the configured codec when none is
	// named.
	EXPECT_EQ(HexOf(Eval("Compress(1234567890)").substr(0, 4)), "0A 00 00 80");
	EXPECT_EQ(Eval("Compress(string.rep('ab', 100), 'zstd')")[3] & 0x80, 0);
	// The second argument of Decompress is a position counted from 1, so 4 skips 'xyz'. Empty
	// input returns before the codec name is looked at, which is why 'nonsense' passes there. A
	// position outside the data gives an empty string.
	EXPECT_EQ(Run("for _, a in ipairs({'lz4', 'zstd'}) do\n"
				  "  local text = string.rep('compressible ', 1000)\n"
				  "  local block = Compress(text, a)\n"
				  "  check(#block < #text and Decompress(block) == text and Decompress('xyz' .. block, 4) == text)\n"
				  "  check(IsPStr(CompressPstr(text, a)) and IsPStr(DecompressPstr(CompressPstr(text, a))))\n"
				  "  check(Decompress(CompressPstr(pstr(text), a)) == text)\n"
				  "end\n"
				  "check(Compress('', 'nonsense') == '' and Decompress('') == '' and IsPStr(CompressPstr()))\n"
				  "check(Decompress('abc', 9) == '' and Decompress('abc', -1) == '' and Decompress('abc', 4) == '')\n"
				  // A Zstandard block of nothing is nothing.
				  "check(Decompress(emptyZstd) == '' and select('#', DecompressAndUnserialize(emptyZstd)) == 0)\n"),
			  "");
	ASSERT_EQ(luaL_dostring(L, "return DecompressPstr(emptyZstd)"), LUA_OK);
	// Stops the test on null, as the next line reads through the pointer.
	ASSERT_NE(VEX::lua_topstr(L, -1), nullptr);
	EXPECT_EQ(VEX::lua_topstr(L, -1)->m_nLength, 0);
	lua_settop(L, 0);
	// Confirms that none of the valid and empty uses above was reported as an error, before the
	// failing calls begin.
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR]"), std::string::npos);

	// Bad names are reported; Decompress fails silently, DecompressAndUnserialize
	// reports.
	struct Case {
		// Codec names must match exactly, in case and in length: 'zstd' with a zero byte behind it
		// is another name.
		const char* call;
		const char* report; // null: nothing reported
	} cases[] = {
		{"Compress('data', 'LZ4')", "VEX::l_Compress: Unknown format"},
		{"CompressPstr('data', 'lz4hc')", "VEX::l_Compress: Unknown format"},
		{"Compress('data', 'zstd\\0')", "VEX::l_Compress: Unknown format"},
		{"Decompress('\\1\\0\\0\\xC0rest')", nullptr},
		{"Decompress('ab')", nullptr},
		{"DecompressPstr('\\5\\0\\0\\x80\\0')", nullptr},
		{"DecompressAndUnserialize('\\1\\0\\0\\xC0rest')", "VEX::l_DecompressAndUnserialize: Unknown format"},
		{"DecompressAndUnserialize('ab')", "VEX::l_DecompressAndUnserialize: Unknown format"},
	};
	for (const Case& c : cases) {
		const std::string code = std::string("check(select('#', ") + c.call + ") == 0)";
		EXPECT_EQ(Run(code.c_str()), "") << c.call;
		const std::string out = log.TakeLines();
		if (c.report)
			EXPECT_NE(out.find(std::string("[LUA ERROR] ") + c.report + "\n"), std::string::npos) << out;
		else
			EXPECT_EQ(out.find("[LUA ERROR]"), std::string::npos) << out;
	}
}

TEST_F(Serializer, SerializeAndCompressUsesTheConfiguredCodec)
{
	// The fourth byte holds the header's top bit, so 0x80 or more means lz4. Flags 6 give a result
	// that is both compressed and a pstr.
	EXPECT_EQ(Run("local block = SerializeAndCompress(1, 'two', {3})\n"
				  "check(block:byte(4) >= 0x80)\n"
				  "local a, b, c = DecompressAndUnserialize(block)\n"
				  "check(a == 1 and b == 'two' and c[1] == 3)\n"
				  "check(IsPStr(SerializeEx(6, 'x')) and Decompress(SerializeEx(6, 'x')) == Serialize('x'))"),
			  "");
	// The setting is read at each call, so the change works at once, for Compress without a name
	// too. Reading needs no setting, as the block's header names its codec.
	VEX::SerializeCompressAlgo.Set("zstd");
	EXPECT_EQ(Run("local block = SerializeAndCompress('z')\n"
				  "check(block:byte(4) < 0x80 and DecompressAndUnserialize(block) == 'z')\n"
				  "check(Compress('x'):byte(4) < 0x80)"),
			  "");
	// An unknown name is noticed only when it is used: the call then returns nothing and reports
	// the error. TearDown sets the name back to lz4.
	VEX::SerializeCompressAlgo.Set("gzip");
	EXPECT_EQ(Run("check(select('#', SerializeAndCompress('z')) == 0)"), "");
	EXPECT_NE(log.TakeLines().find("[LUA ERROR] VEX::SerializeTuple: Unknown format\n"), std::string::npos);
}

} // namespace
