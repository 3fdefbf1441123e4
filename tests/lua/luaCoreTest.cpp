#include "lua/luaCore.h"

#include "VEX/script/luaState.h"
#include "fuzz/luaChunkExercise.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Restores the process-wide load switches after each test.
class LuaCore : public ::testing::Test {
protected:
	void TearDown() override
	{
		VEX::g_LuaLoadParams = {};
		VEX::LuaDebugInfo.Set(false);
	}

	// Runs code that returns one value; that value as text, or the error.
	std::string Eval(const char* code)
	{
		if (luaL_loadstring(L, code) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
			std::string error = std::string("error: ") + lua_tostring(L, -1);
			lua_settop(L, 0);
			return error;
		}
		std::string value = luaL_tolstring(L, -1, nullptr);
		lua_settop(L, 0);
		return value;
	}

	std::string Dump(const char* code, bool strip = false)
	{
		EXPECT_EQ(luaL_loadstring(L, code), LUA_OK);
		std::string bytes;
		lua_dump(
			L,
			[](lua_State*, const void* p, size_t n, void* out) {
				static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
				return 0;
			},
			&bytes, strip);
		lua_settop(L, 0);
		return bytes;
	}

	// Loads a binary chunk; "" when it loaded (left on the stack), else the error.
	std::string Load(const std::string& bytes)
	{
		if (luaL_loadbufferx(L, bytes.data(), bytes.size(), "=chunk", "b") == LUA_OK)
			return "";
		std::string error = lua_tostring(L, -1);
		lua_settop(L, 0);
		return error;
	}

	test::LuaState L;
};

TEST_F(LuaCore, TokenFilterDropsDebugCallsWhenTurnedOff)
{
	struct Case {
		int keepAsserts, keepDbg;
		const char* code;
		const char* expected;
	} cases[] = {
		// Dropped with their arguments: nothing inside is evaluated.
		{0, 0, "local n = 0 local function f() n = n + 1 return n end assert(f() == 5, f()) return n", "0"},
		{0, 0, "local n = 0 local function p() n = n + 1 end dbg(p('x', (p()))) return n", "0"},
		{0, 0, "assert(false,\n 'x')\n\nerror('here')", "error: [string \"assert(false,...\"]:4: here"},
		// A string or table argument, a field and a longer name stay.
		{0, 0, "local n = 0 local assert = function() n = n + 1 end assert 'x' assert {} return n", "2"},
		{0, 0, "local t = {assert = 1, dbg = 2} return t.assert + t.dbg", "3"},
		{0, 0, "local assertx = function() return 5 end return assertx()", "5"},
		// An argument list still open at the end ends the chunk there.
		{0, 0, "do return 7 end assert(1, (", "7"},
		// Each switch acts alone; with both on nothing changes.
		{1, 0, "local a, d = 0, 0 local assert = function() a = a + 1 end local dbg = function() d = d + 1 end "
			   "assert(1) dbg(1) return a .. d",
		 "10"},
		{1, 1, "local n = 0 local dbg = function() n = n + 1 end dbg(1) assert(true) return n", "1"},
		{1, 1, "assert(false, 'kept')", "error: [string \"assert(false, 'kept')\"]:1: kept"},
	};
	for (const Case& c : cases) {
		VEX::g_LuaLoadParams.keepAsserts = c.keepAsserts;
		VEX::g_LuaLoadParams.keepDbg = c.keepDbg;
		EXPECT_EQ(Eval(c.code), c.expected) << c.code;
	}
}

TEST_F(LuaCore, ScriptsSetTheLoadSwitches)
{
	lua_State* M = test::MainLuaState();
	EXPECT_EQ(test::RunIn(M, "set_loadfile_params(false, nil, 1)\n"
							 "local f = load('assert(false, \\'x\\') dbg(print(\\'x\\')) return 1')\n"
							 "check(f() == 1)"),
			  "");
	EXPECT_EQ(VEX::g_LuaLoadParams.bigEndianDumps, 1);
	// Missing arguments count as false.
	// The engine's assert reports rather than raises: a kept call runs its
	// arguments.
	test::LogCapture log;
	EXPECT_EQ(test::RunIn(M, "set_loadfile_params(true, true)\n"
							 "n = 0 load('assert(false, (function() n = n + 1 return \\'kept\\' end)())')()\n"
							 "check(n == 1) n = nil"),
			  "");
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR] kept\n"), 0u);
	EXPECT_EQ(VEX::g_LuaLoadParams.bigEndianDumps, 0);
}

TEST_F(LuaCore, ChunksCarryTheEngineHeader)
{
	const std::string bytes = Dump("return 1");
	const unsigned char header[] = {0x1B, 'L', 'u', 'a', 0x53, 0x00, 0x19, 0x93, 0x0D, 0x0A, 0x1A, 0x0A, 4, 4, 8};
	ASSERT_GT(bytes.size(), sizeof header + 16);
	EXPECT_EQ(bytes.compare(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header), 0);
	lua_Integer integer;
	double number;
	memcpy(&integer, bytes.data() + sizeof header, 8);
	memcpy(&number, bytes.data() + sizeof header + 8, 8);
	EXPECT_EQ(integer, 0x5678);
	EXPECT_EQ(number, 370.5);

	// Round trip, with a string longer than a length byte holds.
	ASSERT_EQ(Load(Dump("local s = string.rep('ab', 300) return #s .. s:sub(-3)")), "");
	lua_call(L, 0, 1);
	EXPECT_STREQ(lua_tostring(L, -1), "600bab");
	lua_settop(L, 0);
}

TEST_F(LuaCore, ForeignOrDamagedChunksFailToLoad)
{
	std::string stock("\x1bLua\x53\x00\x19\x93\r\n\x1a\n\x04\x08\x04\x08\x08", 17);
	EXPECT_EQ(Load(stock + std::string(40, '\0')), "chunk: Instruction size mismatch in precompiled chunk");

	const std::string good = Dump("return 1");
	EXPECT_EQ(Load(good.substr(0, good.size() - 3)), "chunk: truncated precompiled chunk");
	std::string badVersion = good;
	badVersion[4] = 0x52;
	EXPECT_EQ(Load(badVersion), "chunk: version mismatch in precompiled chunk");

	VEX::g_LuaLoadParams.bigEndianDumps = 1;
	const std::string reversed = Dump("return 1");
	EXPECT_EQ(reversed.substr(15, 8), std::string("\0\0\0\0\0\0\x56\x78", 8));
	EXPECT_EQ(Load(reversed), "chunk: endianness mismatch in precompiled chunk");
}

// Chunks come from packs and mods: a damaged one is refused with the
// loader's texts. A string constant of length byte 0 was stored as a null
// string and crashed the first reader of it; a deep nest of functions used
// up the native stack.
TEST_F(LuaCore, DamagedChunksAreRefusedWithTheLoadersTexts)
{
	const std::string& good = fuzz::BaseChunk();
	ASSERT_EQ(Load(good), "");
	lua_settop(L, 0);

	std::string nullConstant = good;
	const size_t at = nullConstant.find("\x04\x06short");
	ASSERT_NE(at, std::string::npos);
	nullConstant[at + 1] = 0;
	EXPECT_EQ(Load(nullConstant), "chunk: corrupted precompiled chunk");

	// Functions each holding the next: source, lines, parameters, no code,
	// constants or upvalues, then one nested function; the debug counts close
	// each level.
	std::string nested = good.substr(0, 31) + '\0';
	const std::string open = std::string(1, '\0') + std::string(8, '\0') + "\0\0\2" + std::string(12, '\0') + "\1\0\0\0";
	for (int i = 0; i < 50000; ++i)
		nested += open;
	nested += std::string(4, '\0');
	for (int i = 0; i < 50000; ++i)
		nested += std::string(12, '\0');
	EXPECT_EQ(Load(nested), "chunk: corrupted precompiled chunk");

	// Every prefix is cut short; every byte after the first (which chooses
	// the loader) replaced gives a loaded chunk or one of the texts (the
	// sanitizer build watches the reads).
	for (size_t n = 1; n < good.size(); ++n)
		ASSERT_EQ(Load(good.substr(0, n)), "chunk: truncated precompiled chunk") << n;
	for (size_t i = 1; i < good.size(); ++i)
		for (uint8_t value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
			std::string damaged = good;
			damaged[i] = char(value);
			const std::string result = Load(damaged);
			ASSERT_TRUE(result.empty() || fuzz::IsChunkError(result)) << i << " " << int(value) << ": " << result;
			lua_settop(L, 0);
		}
}

TEST_F(LuaCore, BinaryChunksLoseDebugInfoUnlessConfigured)
{
	const std::string bytes = Dump("local up = 1\nlocal function f(p)\n local x = up\n error('boom')\nend\nreturn f");
	struct Case {
		bool keep;
		const char* error;
		const char* parameter;
		const char* upvalue;
	} cases[] = {
		{false, "boom", "nil", "(*no name)"},
		{true, "[string \"local up = 1...\"]:4: boom", "p", "up"},
	};
	for (const Case& c : cases) {
		VEX::LuaDebugInfo.Set(c.keep);
		ASSERT_EQ(Load(bytes), "");
		lua_call(L, 0, 1);
		lua_setglobal(L, "f");
		EXPECT_EQ(Eval("local ok, e = pcall(f) return e"), c.error);
		EXPECT_EQ(Eval("return tostring(debug.getlocal(f, 1))"), c.parameter);
		EXPECT_EQ(Eval("return tostring(debug.getupvalue(f, 1))"), c.upvalue);
		EXPECT_EQ(Eval("return debug.getinfo(f, 'S').source"), c.keep ? "local up = 1\nlocal function f(p)\n local x = up\n error('boom')\nend\nreturn f" : "");
	}
	// Functions compiled from source keep theirs.
	EXPECT_EQ(Eval("local ok, e = pcall(function()\n error('src')\n end) return e"),
			  "[string \"local ok, e = pcall(function()...\"]:2: src");
}

TEST_F(LuaCore, ClearingATableKeepsItsIdentityAndMetatable)
{
	lua_State* M = test::MainLuaState();
	ASSERT_EQ(test::RunIn(M, "t = setmetatable({}, {__index = function() return 'meta' end})\n"
							 "for i = 1, 1000 do t[i] = i t['k' .. i] = i end\n"
							 "alias = t collectgarbage() before = collectgarbage('count')\n"
							 "table.clear(t)\n"
							 "assert(alias == t and next(t) == nil and #t == 0 and t.missing == 'meta')\n"
							 "assert(before - collectgarbage('count') > 40)\n"
							 "t[1] = 'again' t.x = 1 assert(#t == 1 and t.x == 1)\n"
							 "table.clear(t) table.clear(t) assert(next(t) == nil)\n"
							 "local kept = {1, 2, a = 3} table.clear(kept, true) assert(next(kept) == nil)\n"
							 "table.clear('not a table')\n"
							 "t, alias, before = nil"),
			  "");
}

// The pointer lookup in an upvalue's table finds what lua_rawgetp finds, for
// keys whose chains are long and for keys that are missing or of another type.
TEST_F(LuaCore, PointerLookupsInAnUpvaluesTableMatchTheRawGet)
{
	static char keys[600];
	lua_newtable(L);
	for (size_t i = 0; i < sizeof keys; i += 2) { // every other address: the rest stay missing
		lua_pushinteger(L, lua_Integer(i));
		lua_rawsetp(L, -2, keys + i);
	}
	lua_pushboolean(L, 1); // other key types, which a pointer never matches
	lua_rawseti(L, -2, lua_Integer(uintptr_t(keys + 1) & 0x7FFFFFFF));
	lua_pushboolean(L, 1);
	lua_setfield(L, -2, "k");
	const int table = lua_gettop(L);
	// Without a hint, and twice through one hint that every key shares, so
	// that it names the key's own node, another key's, or a node of an
	// older node array.
	lua_pushvalue(L, table);
	lua_pushcclosure(
		L,
		[](lua_State* S) {
			static const void* hint;
			const auto* key = static_cast<const char*>(lua_touserdata(S, 1));
			lua_rawgetp(S, lua_upvalueindex(1), key);
			bool same = true;
			for (const void** through : {static_cast<const void**>(nullptr), &hint, &hint}) {
				const int type = VEX::LuaRawGetPointerInUpvalue(S, 1, key, through);
				same = same && type == lua_type(S, -2) && lua_rawequal(S, -1, -2);
				lua_pop(S, 1);
			}
			lua_pushboolean(S, same);
			return 1;
		},
		1);
	const int lookup = lua_gettop(L);
	for (int pass = 0; pass < 3; ++pass) {
		for (size_t i = 0; i < sizeof keys; ++i) {
			lua_pushvalue(L, lookup);
			lua_pushlightuserdata(L, keys + i);
			lua_call(L, 1, 1);
			EXPECT_TRUE(lua_toboolean(L, -1)) << "pass " << pass << ", key " << i;
			lua_pop(L, 1);
		}
		// Between passes: entries removed, then added until the table grows.
		for (size_t i = pass; i < sizeof keys; i += 6) {
			lua_pushnil(L);
			lua_rawsetp(L, table, keys + i);
		}
		for (size_t i = 1 + pass; i < sizeof keys; i += 4) {
			lua_pushinteger(L, lua_Integer(i + 1000));
			lua_rawsetp(L, table, keys + i);
		}
	}
	// No table in the upvalue, or no upvalue at all: nil.
	for (int upvalues : {0, 1}) {
		if (upvalues)
			lua_pushinteger(L, 5);
		lua_pushcclosure(
			L,
			[](lua_State* S) {
				lua_pushboolean(S, VEX::LuaRawGetPointerInUpvalue(S, 1, keys) == LUA_TNIL && lua_isnil(S, -1));
				return 1;
			},
			upvalues);
		lua_call(L, 0, 1);
		EXPECT_TRUE(lua_toboolean(L, -1)) << upvalues << " upvalues";
		lua_pop(L, 1);
	}
	lua_settop(L, 0);
}

// viaCall(lean, handler or nil, f, args...): f called through lua_pcall or
// the lean protected call with no results; its status, the values left on
// the stack and the text of the top one.
int ViaCall(lua_State* S)
{
	const bool lean = lua_toboolean(S, 1);
	lua_remove(S, 1);
	const bool handler = !lua_isnil(S, 1);
	if (!handler)
		lua_remove(S, 1);
	const int nargs = lua_gettop(S) - (handler ? 2 : 1);
	const int status = lean ? VEX::LuaPCallNoResults(S, nargs, handler ? 1 : 0)
							: lua_pcall(S, nargs, 0, handler ? 1 : 0);
	const int left = lua_gettop(S);
	if (left > 0)
		luaL_tolstring(S, left, nullptr);
	else
		lua_pushliteral(S, "none");
	lua_pushinteger(S, status);
	lua_pushinteger(S, left);
	return 3;
}

TEST_F(LuaCore, TheLeanProtectedCallEndsAsLuaPcallDoes)
{
	lua_register(L, "viaCall", ViaCall);
	lua_register(L, "check", test::LuaCheck);
	lua_register(L, "throwNative", [](lua_State*) -> int { throw std::runtime_error("native"); });
	EXPECT_EQ(L.Run("local cases = {\n"
					"  {nil, function(a) return a, 2 end, 7},\n"
					"  {nil, function() error('boom') end},\n"
					"  {function(e) return 'handled: ' .. e end, function() error('boom') end},\n"
					"  {function(e) return type(e) end, function() error({}) end},\n"
					"  {function(e) error('again') end, function() error('boom') end},\n"
					"  {nil, function() local function f() return f() + 1 end return f() end},\n"
					"  {nil, function() coroutine.yield(1) end},\n"
					"  {nil, throwNative},\n"
					"}\n"
					"local function same(a, b, what)\n"
					"  check(#a == #b and a[1] == b[1] and a[2] == b[2] and a[3] == b[3],\n"
					"        what .. ': ' .. table.concat(a, ' | ') .. ' / ' .. table.concat(b, ' | '))\n"
					"end\n"
					"for i, c in ipairs(cases) do\n"
					"  same({viaCall(false, c[1], c[2], c[3])}, {viaCall(true, c[1], c[2], c[3])}, 'case ' .. i)\n"
					"end\n"
					// A yield inside a coroutine cannot cross either call.
					"local function inside(lean)\n"
					"  return {coroutine.wrap(function() return viaCall(lean, nil, coroutine.yield, 1) end)()}\n"
					"end\n"
					"local refused = inside(true)\n"
					"same(inside(false), refused, 'in a coroutine')\n"
					"check(refused[1]:find('yield across'), refused[1])"),
			  "");
}

// The hinted read gives what lua_gettable gives, through own fields, chains
// of __index tables, __index functions and missing keys, while the script
// changes the tables between reads; one set of hints serves every read, so
// stale hints meet other tables and keys.
TEST_F(LuaCore, HintedReadsMatchTheInterpretersRead)
{
	static VEX::LuaGetHints hints;
	lua_register(L, "same", [](lua_State* S) {
		lua_settop(S, 2);
		lua_pushvalue(S, 2);
		const int hintedType = VEX::LuaGetTableHinted(S, 1, hints);
		lua_pushvalue(S, 2);
		const int type = lua_gettable(S, 1);
		lua_pushboolean(S, hintedType == type && lua_rawequal(S, -1, -2));
		return 1;
	});
	ASSERT_EQ(L.Run(R"(
		local Base = {m = 'base', [1] = 'one'} Base.__index = Base
		local Mid = setmetatable({n = 'mid'}, Base) Mid.__index = Mid
		local obj = setmetatable({own = 'own'}, Mid)
		local deep = obj
		for i = 1, 5 do deep = setmetatable({}, {__index = deep}) end
		local called = setmetatable({}, {__index = function(t, k) return 'f' .. tostring(k) end})
		local keys = {'own', 'n', 'm', 'missing', 1, 2, 2.5, 1.0, true, string.rep('long', 20)}
		local function all(step)
			for _, t in ipairs({obj, deep, called, Mid, {}}) do
				for _, k in ipairs(keys) do
					for _ = 1, 2 do
						if not same(t, k) then error(step .. ': ' .. tostring(k)) end
					end
				end
			end
		end
		all('first')
		Mid.n = 'changed' all('value changed')
		obj.n = 'shadow' all('shadowed')
		obj.n = nil Mid.n = nil collectgarbage() all('removed')
		for i = 1, 40 do Mid['x' .. i] = i end all('rehashed')
		Mid.__index = nil all('__index gone')
		Mid.__index = function(t, k) return 'now ' .. tostring(k) end all('__index a function')
		Mid.__index = Base setmetatable(Base, {__index = function() return 'top' end}) all('top function')
		setmetatable(obj, nil) all('no metatable')
		assert(same('text', 'len'), 'a string')
	)"),
			  "");
}

// A hint that does not name a node of the table's hash part, as one left by
// a freed table whose nodes now lie across this table's at another offset,
// is never read as a node. Each value here is its own key, so a hint nudged
// half a node back would find the key in the next node's value.
TEST_F(LuaCore, AHintOffTheNodesOfTheTableIsNotUsed)
{
	ASSERT_EQ(L.Run("t = {} for _, k in ipairs({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}) do t[k] = k end"), "");
	lua_settop(L, 0);
	lua_getglobal(L, "t");
	for (const char* key : {"a", "b", "c", "d", "e", "f", "g", "h"}) {
		VEX::LuaGetHints hints;
		lua_pushstring(L, key);
		VEX::LuaGetTableHinted(L, 1, hints); // learns where the key lies
		lua_pop(L, 1);
		const char* node = static_cast<const char*>(hints.nodes[0]);
		ASSERT_NE(node, nullptr);
		for (int offset = -31; offset <= 31; ++offset) {
			hints.nodes[0] = node + offset;
			lua_pushstring(L, key);
			EXPECT_EQ(VEX::LuaGetTableHinted(L, 1, hints), LUA_TSTRING) << key << " " << offset;
			EXPECT_STREQ(lua_tostring(L, -1), key) << key << " " << offset;
			lua_pop(L, 1);
		}
	}
}

// A new userdata gets the registry entry under the reference as its
// metatable, finalizer included; a nil entry or no reference gives none.
TEST_F(LuaCore, NewUserDataTakesItsMetatableFromTheRegistry)
{
	ASSERT_EQ(L.Run("finalized = 0 withGc = {__gc = function() finalized = finalized + 1 end} plain = {}"), "");
	lua_getglobal(L, "withGc");
	const int withGc = luaL_ref(L, LUA_REGISTRYINDEX);
	lua_getglobal(L, "plain");
	const int plain = luaL_ref(L, LUA_REGISTRYINDEX);
	const struct {
		int ref;
		const char* metatable; // global name, or null for none
	} cases[] = {{withGc, "withGc"}, {plain, "plain"}, {LUA_NOREF, nullptr}, {LUA_REFNIL, nullptr}, {1000, nullptr}};
	for (const auto& c : cases) {
		*static_cast<int*>(VEX::LuaNewUserDataRef(L, sizeof(int), c.ref)) = 7;
		EXPECT_EQ(lua_rawlen(L, -1), sizeof(int));
		if (c.metatable) {
			ASSERT_TRUE(lua_getmetatable(L, -1)) << c.ref;
			lua_getglobal(L, c.metatable);
			EXPECT_TRUE(lua_rawequal(L, -1, -2)) << c.ref;
			lua_pop(L, 2);
		} else {
			EXPECT_FALSE(lua_getmetatable(L, -1)) << c.ref;
		}
		lua_pop(L, 1);
	}
	lua_gc(L, LUA_GCCOLLECT, 0);
	EXPECT_EQ(L.Run("assert(finalized == 1, 'finalized ' .. finalized)"), "");
	luaL_unref(L, LUA_REGISTRYINDEX, withGc);
	luaL_unref(L, LUA_REGISTRYINDEX, plain);
}

// The kept string of an upvalue is pushed only for the very same bytes, and
// only when the upvalue is a string.
TEST_F(LuaCore, UpvalueStringsArePushedForTheSameBytesOnly)
{
	lua_pushliteral(L, "rfnPing");
	lua_pushinteger(L, 123);
	lua_pushcclosure(
		L,
		[](lua_State* S) {
			size_t n;
			const char* bytes = lua_tolstring(S, 2, &n);
			const int top = lua_gettop(S);
			const char* text = VEX::LuaPushUpvalueStringIf(S, int(lua_tointeger(S, 1)), bytes, n);
			const bool pushed = lua_gettop(S) == top + 1;
			lua_pushboolean(S, text ? pushed && lua_rawequal(S, -1, lua_upvalueindex(1)) && text == lua_tostring(S, -1)
									: !pushed);
			lua_pushboolean(S, text != nullptr);
			return 2;
		},
		2);
	const struct {
		int upvalue;
		const char* bytes;
		bool found;
	} cases[] = {{1, "rfnPing", true}, {1, "rfnPong", false}, {1, "rfnPin", false}, {1, "rfnPingX", false},
				 {2, "123", false},    {3, "rfnPing", false}, {0, "rfnPing", false}};
	for (const auto& c : cases) {
		lua_pushvalue(L, -1);
		lua_pushinteger(L, c.upvalue);
		lua_pushstring(L, c.bytes);
		lua_call(L, 2, 2);
		EXPECT_TRUE(lua_toboolean(L, -2)) << c.upvalue << " " << c.bytes;
		EXPECT_EQ(lua_toboolean(L, -1) != 0, c.found) << c.upvalue << " " << c.bytes;
		lua_pop(L, 2);
	}
	lua_settop(L, 0);
	// Every length the short compare covers and past it, a byte changed at
	// every place.
	for (size_t n = 0; n <= 24; ++n) {
		std::string kept(n, '\0');
		for (size_t i = 0; i < n; ++i)
			kept[i] = char('a' + i);
		lua_pushlstring(L, kept.data(), n);
		lua_pushcclosure(
			L,
			[](lua_State* S) {
				size_t length;
				const char* bytes = lua_tolstring(S, 1, &length);
				lua_pushboolean(S, VEX::LuaPushUpvalueStringIf(S, 1, bytes, length) != nullptr);
				return 1;
			},
			1);
		for (size_t at = 0; at <= n; ++at) {
			std::string asked = kept;
			if (at < n)
				asked[at] ^= 0x20;
			lua_pushvalue(L, -1);
			lua_pushlstring(L, asked.data(), n);
			lua_call(L, 1, 1);
			EXPECT_EQ(lua_toboolean(L, -1) != 0, at == n) << "length " << n << ", changed at " << at;
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
	}
}

// A pushed string holds exactly the bytes it was made of, at every length
// of the short strings, of the long ones copied in fixed-size moves and past
// them, with its terminating zero.
TEST_F(LuaCore, PushedStringsHoldExactlyTheirBytes)
{
	std::string source(300, '\0');
	for (size_t i = 0; i < source.size(); ++i)
		source[i] = char(i * 7 + 1);
	for (size_t length = 0; length <= 200; ++length) {
		VEX::LuaPushLString(L, source.data() + 3, length);
		size_t got;
		const char* text = lua_tolstring(L, -1, &got);
		EXPECT_EQ(std::string(text, got), source.substr(3, length));
		EXPECT_EQ(text[got], '\0') << length;
		lua_pop(L, 1);
	}
}

} // namespace
