// The script state in saved games: byte layout of the items, round trips of
// shared and cyclic values, functions and suspended coroutines into a fresh
// state, the workarounds and their records, and damaged or hostile sections.
#include "VEX/serial/luaPersist.h"

#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/values/luaValueTypes.h"
#include "fuzz/luaPersistExercise.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lopcodes.h"
#include "lstate.h"
#include "mirtPaths.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Taken from the fuzz driver's header and not repeated here, so the streams that the engine test
// at the end opens carry the tag and version the driver defines.
constexpr uint32_t kTag = fuzz::kPersistTag;
constexpr uint16_t kVersion = fuzz::kPersistVersion;

// The entry points give a null pointer for success, and a std::string must not be built from null.
// Null becomes "", so a comparison with "" means success, and a failed one prints the error text.
std::string Text(const char* error) { return error ? error : ""; }

// The section's bytes of the state's save; error gets the save's result.
Bytes Save(lua_State* L, std::string* error = nullptr)
{
	// With no error pointer a failed save fails the test at once; a test that expects a failure
	// must pass one and check it itself. EXPECT and not ASSERT, since ASSERT needs a function that
	// returns void. The section is returned in both cases, so after a failure it may be
	// incomplete.
	std::string result;
	Bytes section = fuzz::SaveSection(L, &result);
	if (error)
		*error = result;
	else
		EXPECT_EQ(result, "");
	return section;
}

// Gives "" on success and the error text otherwise. What was read ends up in the global loaded of
// that state, where the tests look for it.
std::string Load(lua_State* L, const Bytes& section) { return fuzz::LoadSection(L, section.data(), section.size()); }

// Puts the four header bytes before a hand-written item, so a case lists only the item.
// Section({0x01}) is the five bytes 'L' 'U' 'A' 0 0x01, the same section that a saved nil gives.
Bytes Section(std::initializer_list<uint8_t> item)
{
	Bytes bytes{'L', 'U', 'A', 0};
	bytes.insert(bytes.end(), item);
	return bytes;
}

// A state with the scripts' side of a save (fuzz::kPersistScriptSide) and
// the global check.
struct ScriptState : fuzz::PersistState {
	// Registered in the constructor, so a script may call check in the saving and in the loading
	// state alike, before or after a load.
	ScriptState() { lua_register(L, "check", test::LuaCheck); }
};

// Two states that share nothing: what a test finds in the second can only have come through the
// bytes or through its own setup there. The framework builds a new fixture for each test, so
// permanents and globals set by one test do not reach the next.
class LuaPersist : public ::testing::Test {
protected:
	// Runs code in the saving state, saves, and loads into the fresh one.
	std::string RoundTrip(const char* code)
	{
		EXPECT_EQ(from.Run(code), "");
		return Load(to, Save(from));
	}

	ScriptState from;
	ScriptState to;
};

// The low half of an integer's item byte holds a small value or selects the bytes that follow. 5
// has code 7 and -1 has code 3, with no further byte. Code 8 adds one byte for 6 to 255; code 9
// adds one byte from which 256 is subtracted, so 0xFE is -2 and 0x00 is -256. Codes 10, 12 and 14
// add two, four and eight bytes, lowest first: -257 is 0xFEFF, written FF FE. The cases sit on
// both sides of these limits.
TEST_F(LuaPersist, IntegersTakeTheShortestCodeAndFloatsKeepTheirBytes)
{
	struct Case {
		const char* value;
		Bytes item;
	};
	const Case cases[] = {
		{"5", {0x17}},
		{"6", {0x18, 6}},
		{"255", {0x18, 0xFF}},
		{"256", {0x1A, 0x00, 0x01}},
		{"-1", {0x13}},
		{"-2", {0x19, 0xFE}},
		{"-256", {0x19, 0x00}},
		{"-257", {0x1A, 0xFF, 0xFE}},
		{"32767", {0x1A, 0xFF, 0x7F}},
		{"32768", {0x1C, 0x00, 0x80, 0x00, 0x00}},
		{"1 << 40", {0x1E, 0, 0, 0, 0, 0, 1, 0, 0}},
		{"2.5", {0x05, 0, 0, 0, 0, 0, 0, 0x04, 0x40}},
		{"nil", {0x01}},
		{"true", {0x02}},
		{"false", {0x03}},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(from.Run((std::string("data = ") + c.value).c_str()), "");
		// The header is added by hand because Section takes a braced list, while the item here is
		// a vector.
		Bytes expected{'L', 'U', 'A', 0};
		expected.insert(expected.end(), c.item.begin(), c.item.end());
		const Bytes section = Save(from);
		EXPECT_EQ(section, expected) << c.value;
		ASSERT_EQ(Load(to, section), "") << c.value;
		// math.type is compared as well as the value, since in Lua 5 == 5.0 holds and an integer
		// that came back as a float would pass the plain comparison.
		EXPECT_EQ(to.Run((std::string("check(math.type(loaded) == math.type(") + c.value + ") and loaded == " +
						  c.value + ")")
							 .c_str()),
				  "")
			<< c.value;
	}
}

TEST_F(LuaPersist, RepeatedStringsAndPermanentsAreWrittenByReference)
{
	// Table #1, "abc" #2 then two references to it.
	ASSERT_EQ(from.Run("data = {'abc', 'abc', 'abc'}"), "");
	// Lengths and reference numbers use the small integer codes, where 5 stands for 3 and 4 for 2.
	// So 0x55 opens a table of three array items, 0x01 is its missing metatable, 0x25 a string of
	// three bytes, each 0x34 a reference to object 2, and the last 0x01 ends the key pairs.
	EXPECT_EQ(Save(from), Section({0x55, 0x01, 0x25, 'a', 'b', 'c', 0x34, 0x34, 0x01}));

	// A permanent is written as its key alone, so the table's content never reaches the section.
	// The loading side must know the key, or the load gives "Failed". It may map the key to a
	// value of another kind: here a table is saved and a string comes back.
	ASSERT_EQ(from.Run("token = {} savePermanents[token] = 'tok' data = token"), "");
	const Bytes section = Save(from);
	EXPECT_EQ(section, Section({0xC5, 't', 'o', 'k'}));
	EXPECT_EQ(Load(to, section), "Failed");
	ASSERT_EQ(to.Run("loadPermanents.tok = 'the token'"), "");
	ASSERT_EQ(Load(to, section), "");
	EXPECT_EQ(to.Run("check(loaded == 'the token')"), "");
}

TEST_F(LuaPersist, SharedAndCyclicValuesComeBackAsOne)
{
	// The functions inc and get share the local n, which is still 0 when saved because neither has
	// run. The keys cover what a reader could mix up: the integer 1 beside the string '1', and
	// array items beside float and negative keys.
	ASSERT_EQ(RoundTrip(R"(
		local t = {} t.self = t
		local n = 0
		local function inc() n = n + 1 return n end
		local function get() return n end
		data = {
			t = t, inc = inc, get = get,
			mixed = {'a', 'b', ['1'] = 'x'},
			keys = {10, 20, [1.5] = 'float key', [-3] = 'negative'},
			f = 2.5, half = function() return 0.5 end,
		}
		data.again = data.t
	)"),
			  "");
	// Identity is tested with == on tables, so two equal copies would fail. Calling inc and get in
	// turn must give 1, 1, 2, 2; with a copy of n for each function, get would stay at 0.
	EXPECT_EQ(to.Run(R"(
		local d = loaded
		check(d.t.self == d.t and d.again == d.t, 'cycle')
		check(d.inc() == 1 and d.get() == 1 and d.inc() == 2 and d.get() == 2, 'shared upvalue')
		check(d.mixed[1] == 'a' and d.mixed[2] == 'b' and d.mixed['1'] == 'x', 'mixed keys')
		check(d.keys[1] == 10 and d.keys[2] == 20 and d.keys[1.5] == 'float key' and d.keys[-3] == 'negative', 'keys')
		check(d.f == 2.5 and math.type(d.f) == 'float' and d.half() == 0.5, 'floats')
	)"),
			  "");
}

TEST_F(LuaPersist, CompiledFunctionsOfEveryKindLoadAndRunAlike)
{
	// Constructs whose code pairs instructions or relies on register
	// contents: long constructors (SETLIST with an extra argument), method
	// calls with a key beyond the first 256 constants (SELF with a register
	// key), varargs, open calls, generic and numeric loops with captured
	// variables, breaks and gotos out of blocks with upvalues, concatenation.
	std::string code = R"(
		local obj = {m299 = function(self, x) return x * 2 end}
		local function program(...)
			local consts = {)";
	// An instruction operand can name only the first 256 constants directly. These 300 strings
	// come first in the function, so the key m299, used after them, gets a higher index and must
	// go through a register.
	for (int i = 0; i < 300; ++i)
		code += "'c" + std::to_string(i) + "',";
	code += "}\nlocal big = {";
	// A constructor stores its items in batches of 50, and the instruction's own field can number
	// 511 batches, which is 25550 items. 26000 items make 520 batches, so the last ones need the
	// extra argument in a following instruction.
	for (int i = 0; i < 26000; ++i)
		code += "1,";
	code += R"(}
			local out = {}
			local a, b = ...
			out[#out + 1] = obj:m299(a) .. '|' .. select('#', ...) .. '|' .. #big .. '|' .. #consts
			local t = {a, b, ...}
			out[#out + 1] = table.concat(t, ',')
			local fs = {}
			for i = 1, 5 do fs[i] = function() return i * a end if i == 4 then break end end
			for k, v in ipairs({10, 20, 30}) do
				local captured = v
				fs[#fs + 1] = function() return captured + k end
			end
			do
				local x = 0
				::again::
				x = x + 1
				local y = x
				fs[#fs + 1] = function() return y end
				if x < 3 then goto again end
			end
			for _, f in ipairs(fs) do out[#out + 1] = f() end
			out[#out + 1] = (a > b and 'gt' or 'le') .. (a ~= b and '!' or '=')
			return table.concat(out, ';'), select(2, ...)
		end
		data = program
		expected = {program(3, 4, 5)}
	)";
	ASSERT_EQ(from.Run(code.c_str()), "");
	ASSERT_EQ(Load(to, Save(from)), "");
	// Two states cannot compare values with each other, so the expected text is carried over as a
	// C++ string. It is copied before the pop, because the pointer belongs to the Lua value. For
	// the arguments 3, 4, 5 it starts with "6|3|26000|300;3,4,3,4,5".
	lua_getglobal(from, "expected");
	lua_rawgeti(from, -1, 1);
	const std::string expected = lua_tostring(from, -1);
	lua_pop(from, 2);
	// The function returns its text and then select(2, ...), which is 4 and 5. Three results
	// therefore show that the open call at the end of the return kept its count.
	ASSERT_EQ(to.Run("result = {loaded(3, 4, 5)} check(#result == 3 and result[2] == 4)"), "");
	lua_getglobal(to, "result");
	lua_rawgeti(to, -1, 1);
	EXPECT_EQ(lua_tostring(to, -1), expected);
	lua_pop(to, 2);

	// Every chunk of the repository's scripts loads back.
	std::vector<std::string> paths = {"content/CommonLua/Core/autorun.lua", "content/CommonLua/Core/postprocess.lua",
									  "content/developer.lua"};
	for (const char* name : {"closures", "coroutines", "numbers", "strings"})
		paths.push_back(std::string("tests/lua/scripts/") + name + ".lua");
	ASSERT_EQ(from.Run("data = {}"), "");
	for (const std::string& path : paths) {
		// A path that cannot be opened gives an empty text, just like an empty file, and is
		// skipped. The check of at least two loaded chunks at the end keeps the loop from passing
		// with nothing read.
		std::ifstream file(std::string(MIRT_SOURCE_ROOT) + "/" + path);
		std::stringstream text;
		text << file.rdbuf();
		if (text.str().empty())
			continue;
		lua_getglobal(from, "data");
		ASSERT_EQ(luaL_loadbuffer(from, text.str().data(), text.str().size(), path.c_str()), LUA_OK) << path;
		// The chunk is on top of the stack and the data table below it, so the table's length plus
		// one is the next free index. The chunks are only compiled and never called.
		lua_rawseti(from, -2, lua_Integer(lua_rawlen(from, -2)) + 1);
		lua_pop(from, 1);
	}
	ASSERT_EQ(Load(to, Save(from)), "");
	EXPECT_EQ(to.Run("check(#loaded >= 2)"), "");
}

// A coroutine suspended in nested calls, inside a table constructor, a
// concatenation, a metamethod and a loop's iterator, with a local that a
// closure outside shares; Step resumes it once and notes what it yields.
constexpr char kCoroutineSetup[] = R"(
	log, steps = {}, {}
	meta = setmetatable({}, {__index = function(t, k) return coroutine.yield(k) end})
	local shared = 10
	local function inner(a)
		local b = a * 2
		local t = {a, coroutine.yield(b), b}
		log[#log + 1] = 'inner ' .. a .. ' ' .. b .. ' ' .. #t
		local s = 'x' .. coroutine.yield(b + 1) .. 'y'
		log[#log + 1] = s
		log[#log + 1] = 'meta ' .. meta.field
		for k in function() return coroutine.yield('iterator') end do
			log[#log + 1] = 'loop ' .. k
			break
		end
		return b
	end
	local function outer(x)
		local r = inner(x + shared)
		shared = shared + 1
		log[#log + 1] = 'outer ' .. r .. ' ' .. shared
		return r
	end
	co = coroutine.create(function(s)
		local n = 0
		count = function() return n end
		n = n + 1
		local v = outer(s)
		n = n + 1
		log[#log + 1] = 'done ' .. v
		return 'end'
	end)
	coroutine.resume(co, 1)
	function Step()
		local results = table.pack(coroutine.resume(co, 'r' .. #steps))
		for i = 1, results.n do results[i] = tostring(results[i]) end
		steps[#steps + 1] = table.concat(results, ',') .. ' ' .. count()
		return coroutine.status(co) == 'suspended'
	end
	function Trace() return table.concat(steps, ';') .. '|' .. table.concat(log, ';') end
	function Carry() data = {co = co, count = count, log = log, steps = steps} end
	function Take() co, count, log, steps = loaded.co, loaded.count, loaded.log, loaded.steps end
)";

// Works on the finished or the suspended state alike, since the script's Trace only joins the two
// logs. The text is copied before the pop releases the Lua string.
std::string Trace(lua_State* L)
{
	lua_getglobal(L, "Trace");
	lua_call(L, 0, 1);
	std::string trace = lua_tostring(L, -1);
	lua_pop(L, 1);
	return trace;
}

TEST_F(LuaPersist, SuspendedCoroutineResumesAsIfNeverSaved)
{
	// The reference run: the same script stepped to its end in one state, with no save between.
	ScriptState straight;
	ASSERT_EQ(straight.Run(kCoroutineSetup), "");
	ASSERT_EQ(straight.Run("while Step() do end"), "");

	// Saved and loaded into a fresh state at every suspension.
	auto current = std::make_unique<ScriptState>();
	// The setup already resumes the coroutine once with 1, so it is suspended before the first
	// save: inner has a = 1 + 10 = 11 and has yielded b = 22.
	ASSERT_EQ(current->Run(kCoroutineSetup), "");
	ASSERT_EQ(current->Run("Carry() more = true"), "");
	for (int step = 0; step < 10; ++step) {
		auto next = std::make_unique<ScriptState>();
		// The fresh state runs the setup too, because it needs its own Step, Trace, Carry and
		// Take. The coroutine and logs this makes are then replaced by Take with the loaded ones.
		// Step also records count(), which reads a local living on the coroutine's stack, so a
		// lost link between closure and coroutine shows in the trace.
		ASSERT_EQ(next->Run(kCoroutineSetup), "");
		ASSERT_EQ(Load(*next, Save(*current)), "") << step;
		ASSERT_EQ(next->Run("Take() more = Step() Carry()"), "") << step;
		// This destroys the state just saved, so a loaded value that still pointed into it could
		// not go unnoticed for long. Four steps finish the coroutine; the loop's limit of ten only
		// bounds a run that goes wrong.
		current = std::move(next);
		lua_getglobal(*current, "more");
		const bool more = lua_toboolean(*current, -1);
		lua_pop(*current, 1);
		if (!more)
			break;
	}
	EXPECT_EQ(Trace(*current), Trace(straight));
	// Equal traces could both be wrong, so the end is also checked against fixed text. The third
	// step sends 'r2' into the __index call and the fourth 'r3' into the iterator; then inner
	// returns 22 and shared has gone from 10 to 11.
	EXPECT_NE(Trace(*current).find("meta r2;loop r3;outer 22 11;done 22"), std::string::npos) << Trace(*current);
}

TEST_F(LuaPersist, SavingTheRunningCoroutineFails)
{
	// The save is called from inside the coroutine and with the coroutine's own state as L, which
	// is what makes it the running thread. The error goes through the pointer, so Save does not
	// fail the test for it. The script then checks that the garbage collector is running again
	// after the refusal.
	lua_register(from, "save", [](lua_State* L) {
		std::string error;
		Save(L, &error);
		lua_pushstring(L, error.c_str());
		return 1;
	});
	ASSERT_EQ(from.Run(R"(
		co = coroutine.create(function() data = {coroutine.running()} return save() end)
		ok, result = coroutine.resume(co)
		check(ok and result == "Can't persist currently running thread", result)
		check(collectgarbage('isrunning'))
	)"),
			  "");
}

TEST_F(LuaPersist, ACoroutineThatCouldNotGoOnAfterALoadFailsTheSave)
{
	// Inside pcall or xpcall the coroutine goes on through the protected
	// call's continuation, which no permanent names: written, it would load
	// dead, so the save fails.
	for (const char* call : {"pcall(coroutine.yield, 1)", "xpcall(coroutine.yield, print, 1)"}) {
		// The yield is called by pcall or xpcall itself, so the suspended coroutine has the
		// protected call's frame right below the yield.
		ASSERT_EQ(from.Run((std::string("co = coroutine.create(function() ") + call +
							" return 2 end) coroutine.resume(co) data = {co}")
							   .c_str()),
				  "");
		std::string error;
		Save(from, &error);
		EXPECT_EQ(error, VEX::kLuaPersistUnresumableThread) << call;
	}
}

TEST_F(LuaPersist, CoroutineThatCannotGoOnLoadsDead)
{
	// Inside pcall the coroutine needs the protected call's continuation: a
	// stream whose permanent for it is no native function on the reading
	// side (the saving side names it, the loading one gives a table) loads
	// the coroutine dead, since resuming it would call nothing.
	ASSERT_EQ(from.Run(R"(
		co = coroutine.create(function() pcall(function() coroutine.yield(1) end) return 2 end)
		coroutine.resume(co)
		data = co
	)"),
			  "");
	lua_getglobal(from, "co");
	// The top frame is the yield, the one before it the function given to pcall, and the one
	// before that pcall itself. The ASSERT on its status flag confirms this before the
	// continuation is read from the frame.
	const CallInfo* inPcall = lua_tothread(from, -1)->ci->previous->previous;
	lua_pop(from, 1);
	ASSERT_TRUE(inPcall->callstatus & CIST_YPCALL);
	lua_getglobal(from, "savePermanents");
	// The continuation has another function type than lua_CFunction, so the cast goes through a
	// plain function pointer. It serves only as a table key and is not called here. A C function
	// without upvalues is compared by its address, so the save finds this entry when it meets the
	// same pointer in the frame.
	lua_pushcfunction(from, reinterpret_cast<lua_CFunction>(reinterpret_cast<void (*)()>(inPcall->u.c.k)));
	lua_pushliteral(from, "finish");
	lua_rawset(from, -3);
	lua_pop(from, 1);
	ASSERT_EQ(to.Run("loadPermanents.finish = {}"), "");
	EXPECT_EQ(Load(to, Save(from)), "");
	EXPECT_EQ(to.Run(R"(
		check(coroutine.status(loaded) == 'dead')
		local ok, message = coroutine.resume(loaded)
		check(not ok and message == 'cannot resume dead coroutine', message)
	)"),
			  "");
}

// Userdata made by the test: a plain one, and one that its metatable
// writes and reads as four bytes.
int NewPlainUserdata(lua_State* L)
{
	// Four bytes without a terminating zero, and no metatable: the save has nothing that tells it
	// how to write this one, so it records an error and a placeholder is loaded.
	memcpy(lua_newuserdata(L, 4), "abcd", 4);
	return 1;
}

int NewWrittenUserdata(lua_State* L)
{
	const uint32_t value = uint32_t(luaL_checkinteger(L, 1));
	memcpy(lua_newuserdata(L, 4), &value, 4);
	// Looked up at each call, so written_mt must be set in a state before the first object is made
	// or read there. A missing one would give an object without a metatable.
	lua_getglobal(L, "written_mt");
	lua_setmetatable(L, -2);
	return 1;
}

int WriteUserdata(lua_State* L)
{
	// The save calls __write with the object first and the stream second, while __read gets the
	// stream as its first argument.
	auto* stream = static_cast<MOR::PersistWriteStream*>(lua_touserdata(L, 2));
	const void* payload = lua_touserdata(L, 1);
	// The payload with all bits set stands for a failing write, so a test picks the failure by the
	// value it gives the object. luaL_error does not return, so nothing is written for it.
	if (memcmp(payload, "\xFF\xFF\xFF\xFF", 4) == 0)
		return luaL_error(L, "disk full");
	stream->WriteBytes(payload, 4);
	return 0;
}

int ReadUserdata(lua_State* L)
{
	auto* stream = static_cast<MOR::PersistReadStream*>(lua_touserdata(L, 1));
	uint32_t value = 0;
	stream->Read(value);
	lua_pushinteger(L, value);
	// The stream in slot 1 is replaced by the value read, since NewWrittenUserdata takes its
	// number from argument 1. Exactly the four bytes that WriteUserdata wrote are taken; another
	// count would shift the items after it.
	lua_replace(L, 1);
	return NewWrittenUserdata(L);
}

int UserdataValue(lua_State* L)
{
	uint32_t value = 0;
	memcpy(&value, lua_touserdata(L, 1), 4);
	lua_pushinteger(L, value);
	return 1;
}

TEST_F(LuaPersist, UserdataAndTablesDecideHowTheyAreWritten)
{
	// Both states need the functions, and need them before the metatable script runs, because that
	// script reads write_ud and read_ud from the globals at that moment. The metatable is then a
	// permanent on both sides, so its C functions are not written.
	for (lua_State* L : {from.L, to.L}) {
		lua_register(L, "plain", NewPlainUserdata);
		lua_register(L, "written", NewWrittenUserdata);
		lua_register(L, "value", UserdataValue);
		lua_pushcfunction(L, WriteUserdata);
		lua_setglobal(L, "write_ud");
		lua_pushcfunction(L, ReadUserdata);
		lua_setglobal(L, "read_ud");
	}
	const char* metatable = "written_mt = {__write = write_ud, __read = read_ud}";
	ASSERT_EQ(from.Run(metatable), "");
	ASSERT_EQ(to.Run(metatable), "");
	ASSERT_EQ(from.Run("savePermanents[written_mt] = 'written_mt'"), "");
	ASSERT_EQ(to.Run("loadPermanents.written_mt = written_mt"), "");

	// One save covers four values that cannot be written as they are, and it still succeeds: each
	// leaves a record in __error_table__ and something usable in its place. The proxy appears
	// three times in data to show that its function runs once on loading and that all three places
	// get the same result.
	ASSERT_EQ(RoundTrip(R"(
		__error_table__ = {}
		local proxy = setmetatable({}, {__persist = function(t)
			return function(version) made = (made or 0) + 1 return {version = version} end
		end})
		data = {
			a = proxy, b = proxy, c = {proxy},
			w = written(77),
			plain = plain(),
			cfunc = string.rep,
			notfunction = setmetatable({}, {__persist = 42}),
			badresult = setmetatable({}, {__persist = function() return 'not a function' end}),
		}
		-- A key that stands for the table being replaced has no value yet
		-- when the function that replaces it is read: that pair is dropped.
		local early = {}
		local holder = {first = true, last = true}
		holder[early] = 'dropped'
		setmetatable(early, {__persist = function() return function() return {holder = holder} end end})
		data.early = early
		__unpersisted_function__ = function() return 'stand-in' end
	)"),
			  "");
	// The order in which a table's pairs are visited is not fixed, so the texts are sorted, and
	// the address in one of them is replaced by P. Comparing the joined text also proves that
	// there is no fifth record.
	EXPECT_EQ(from.Run(R"(
		local records = {}
		for i, record in ipairs(__error_table__) do records[i] = record.error end
		table.sort(records)
		local text = table.concat(records, '|'):gsub('0x%x+', 'P')
		check(text == 'Attempt to persist a C function: P |' ..
			'__persist meta-method did not return a function|' ..
			'__persist meta-method of a table is not a function|' ..
			'userdata without a metatable cannot be persisted', text)
		check(__error_table__[1][1] == savePermanents and __error_table__[1][3] == data)
	)"),
			  "");
	// For the holder, next is called three times in a row: the first two calls give the keys first
	// and last, and the third must give nil, so the dropped pair left no trace.
	EXPECT_EQ(to.Run(R"(
		local d = loaded
		check(d.a == d.b and d.c[1] == d.a and d.a.version == 7 and made == 1, 'persist function')
		check(value(d.w) == 77 and getmetatable(d.w) == written_mt, 'written userdata')
		check(d.plain['fake value'] == true and d.notfunction['fake value'] == true, 'placeholders')
		check(d.badresult['fake value'] == true, 'placeholder for a bad __persist')
		check(d.cfunc() == 'stand-in', 'stand-in function')
		local h = d.early.holder
		check(h.first and h.last and next(h, next(h, next(h))) == nil, 'pair of an unfinished key')
	)"),
			  "");

	// An error of __write is the save's error.
	std::string error;
	// The record table is emptied first, so index 1 is the record of this save and not one of the
	// earlier four.
	ASSERT_EQ(from.Run("__error_table__ = {} data = {written(0xFFFFFFFF)}"), "");
	Save(from, &error);
	EXPECT_NE(error.find("disk full"), std::string::npos) << error;
	EXPECT_EQ(from.Run("check(__error_table__[1].error == 'err on userdata:__write')"), "");
}

TEST_F(LuaPersist, AnErrorOnTheWayIsTheResultAndLeavesTheStateClean)
{
	// This section is saved while print is no permanent, so it needs no lookup of print on
	// loading. It is kept for the end, to show that the state that just failed can still load.
	ASSERT_EQ(from.Run("savePermanents[print] = nil data = {{print}, string.rep}"), "");
	const Bytes section = Save(from);
	ASSERT_EQ(to.Run("setmetatable(loadPermanents, {__index = function(t, k) error('no permanent ' .. k) end})"), "");
	ASSERT_EQ(from.Run("savePermanents[print] = 'print' data = {print}"), "");
	const Bytes withPermanent = Save(from);
	// Without this the lookup would find print directly; now it falls through to the __index
	// function, which raises in the middle of the load.
	ASSERT_EQ(to.Run("loadPermanents.print = nil"), "");
	lua_pushinteger(to, 1); // the caller's value stays
	const std::string error = Load(to, withPermanent);
	EXPECT_NE(error.find("no permanent print"), std::string::npos) << error;
	EXPECT_EQ(lua_gettop(to), 1);
	EXPECT_EQ(lua_tointeger(to, 1), 1);
	lua_settop(to, 0);
	// A load that failed halfway must not leave the collector switched off, or the state would
	// grow from then on.
	EXPECT_TRUE(lua_gc(to, LUA_GCISRUNNING, 0));
	EXPECT_EQ(Load(to, section), "");
	EXPECT_EQ(to.Run("check(loaded[1][1]['fake value'])"), "");

	// A nest deeper than the reader takes is refused when saving.
	std::string saveError;
	ASSERT_EQ(from.Run("local t = {} data = t for i = 1, 2000 do t[1] = {} t = t[1] end"), "");
	Save(from, &saveError);
	EXPECT_EQ(saveError, MOR::kPersistError);
	EXPECT_TRUE(lua_gc(from, LUA_GCISRUNNING, 0));
}

// The first instruction that is op in the code of a section whose value is
// a table replaced by the function its __persist returns.
size_t CodeAt(const Bytes& section, OpCode op)
{
	// Offset 4 + 1 + 1 + 3 + 4 = 13 is the instruction count. It must have the form 0x18 with one
	// byte, so the test function needs between 6 and 255 instructions; the count is then at 14 and
	// the code starts at 15. The checks here fail when a changed layout makes these offsets wrong.
	size_t at = 4 + 1 + 1 + 3 + 4; // "LUA", 0, 0xD2, 0xA0, three bytes, two lines
	EXPECT_EQ(section[4], 0xD2); // one upvalue, the globals
	EXPECT_EQ(section[at], 0x18);
	EXPECT_EQ(section[5], 0xA0);
	const size_t n = section[at + 1];
	at += 2;
	for (size_t i = 0; i < n; ++i, at += 4) {
		Instruction instruction;
		// Copied and not read through a pointer, since offset 15 is not aligned for a four-byte
		// instruction.
		memcpy(&instruction, &section[at], 4);
		if (GET_OPCODE(instruction) == op)
			return at;
	}
	ADD_FAILURE() << "no such instruction";
	return 0;
}

TEST_F(LuaPersist, DamagedCodeIsRefusedBeforeItRuns)
{
	// The function that __persist returns is run by the load itself, which makes this the shortest
	// way from section bytes to running code. It sets ran and counts i up to #t, so an undamaged
	// load leaves 3 in loaded.
	ASSERT_EQ(from.Run(R"(
		data = setmetatable({}, {__persist = function() return function()
			ran = true
			local t = {1, 2, 3}
			local i = 0
			while i < #t do i = i + 1 end
			return i
		end end})
	)"),
			  "");
	const Bytes section = Save(from);
	ASSERT_EQ(Load(to, section), "");
	// Proves that the section works before it is damaged, then clears both globals, so that after
	// each damaged load nil means the code did not start.
	ASSERT_EQ(to.Run("check(ran and loaded == 3) ran, loaded = nil, nil"), "");

	struct Case {
		const char* what;
		OpCode op;
		std::function<Instruction(Instruction)> damage;
	};
	const Case cases[] = {
		{"a jump outside the code", OP_JMP, [](Instruction i) { SETARG_sBx(i, 200); return i; }},
		{"a register beyond the frame", OP_ADD, [](Instruction i) { SETARG_A(i, 200); return i; }},
		{"a constant beyond the constants", OP_LOADK, [](Instruction i) { SETARG_Bx(i, 200); return i; }},
		{"a list stored into a register that holds no table", OP_NEWTABLE,
			[](Instruction i) { return CREATE_ABC(OP_LOADNIL, GETARG_A(i), 0, 0); }},
		{"an opcode the machine does not have", OP_LOADK, [](Instruction i) { SET_OPCODE(i, 60); return i; }},
		{"a table size beyond an int", OP_NEWTABLE, [](Instruction i) { SETARG_B(i, 255); return i; }},
	};
	for (const Case& c : cases) {
		// Each case changes one instruction of a fresh copy, so damage does not add up and a
		// refusal belongs to that case alone.
		Bytes damaged = section;
		const size_t at = CodeAt(damaged, c.op);
		Instruction instruction;
		memcpy(&instruction, &damaged[at], 4);
		instruction = c.damage(instruction);
		memcpy(&damaged[at], &instruction, 4);
		EXPECT_EQ(Load(to, damaged), "bad stream") << c.what;
		EXPECT_EQ(to.Run("check(ran == nil and loaded == nil)"), "") << c.what;
	}
}

Bytes Nested(size_t depth)
{
	// Each level opens with a table of one array item and no metatable. The innermost item is nil,
	// and then one byte per level ends the pairs. Nested(2) is the header and 52 01 52 01 01 01
	// 01, so the size is 5 + 3 * depth.
	Bytes bytes{'L', 'U', 'A', 0};
	for (size_t i = 0; i < depth; ++i)
		bytes.insert(bytes.end(), {0x52, 0x01}); // a table of one item, no metatable
	bytes.push_back(0x01);
	for (size_t i = 0; i < depth; ++i)
		bytes.push_back(0x01); // end of pairs
	return bytes;
}

// The fuzz target's driver over damaged saves, so that every test run (and
// the sanitizer build) loads and runs them: bytes of a valid section
// replaced at random, and random items.
TEST(LuaPersistDamage, DamagedSavesGiveErrorsNotCrashes)
{
	const Bytes& base = fuzz::BasePersistSection();
	ASSERT_GT(base.size(), 200u);
	// The fixed seed gives the same inputs in each run, so a failure can be repeated.
	std::mt19937 random(24);
	for (int i = 0; i < 160; ++i) {
		// One leading byte and one to three groups of three, so 4, 7 or 10 bytes. The leading byte
		// alternates between 0 and 1 to give both kinds of damage an equal share of the 160 runs.
		Bytes input(1 + 3 * (1 + random() % 3));
		for (uint8_t& byte : input)
			byte = uint8_t(random());
		input[0] = uint8_t(i & 1);
		fuzz::ExercisePersist(input.data(), input.size());
	}
	// The undamaged section loads and runs.
	const uint8_t whole = 1;
	fuzz::ExercisePersist(&whole, 1);
}

TEST_F(LuaPersist, DamagedSectionsGiveTheirErrorText)
{
	struct Case {
		const char* what;
		Bytes section;
		const char* error;
	};
	const uint8_t nan[8] = {0, 0, 0, 0, 0, 0, 0xF8, 0x7F};
	// The top is given in the one-byte form, so a case can choose it freely against the 45 slots:
	// 100 lies beyond them and 20 within.
	auto coroutine = [](uint8_t top) {
		// Stack of 45 slots, 2 used (nil, nil), status 0, errfunc 0, one
		// frame: func 0, top, nresults 0, callstatus 0; no open upvalues.
		return Section({0x98, 45, 0x14, 0x01, 0x01, 0x00, 0x11, 0x12, 0x11, 0x18, top, 0, 0, 0, 0x13});
	};
	const Case cases[] = {
		{"another section", {'L', 'U', 'B', 0, 0x01}, "Invalid Format"},
		{"integer code 0", Section({0x10}), "bad stream"},
		{"integer code 15", Section({0x1F}), "bad stream"},
		{"integer code 11", Section({0x1B, 0, 0, 0}), "bad stream"},
		{"an upvalue for a value", Section({0x60, 0x01}), "Failed"},
		{"a prototype for a value", Section({0xA0}), "Failed"},
		{"a string longer than the stream", Section({0x28, 0xFF, 'a'}), "bad stream"},
		{"a reference never handed out", Section({0x52, 0x01, 0x35, 0x01}), "bad stream"},
		{"a table larger than the stream", Section({0x5A, 0xFF, 0x7F}), "bad stream"},
		{"a NaN key", Section({0x51, 0x01, 0x05, nan[0], nan[1], nan[2], nan[3], nan[4], nan[5], nan[6], nan[7], 0x02, 0x01}),
			"bad stream"},
		{"raw bytes under a metatable that does not ask for them", Section({0x75, 'a', 'b', 'c', 0x51, 0x01, 0x01}),
			"bad stream"},
		{"a permanent the load does not know", Section({0xC5, 'z', 'z', 'z'}), "Failed"},
		{"a function without code", Section({0x81, 0xA0, 0, 0, 2, 0, 0, 0, 0, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}),
			"bad stream"},
		{"the stream ends inside an item", Section({0x52, 0x01, 0x02}), "End of stream"},
		{"nesting deeper than the reader takes", Nested(5000), "bad stream"},
		{"a frame's top above the stack", coroutine(100), "bad stream"},
		{"a frame's top inside the stack", coroutine(20), ""},
		{"a raw address", Section({0x4E, 1, 2, 3, 4, 5, 6, 7, 8}), ""},
		{"nesting the reader takes", Nested(900), ""},
	};
	for (const Case& c : cases) {
		// A failed load must not hand anything to the scripts. The marker is a string, and no case
		// that succeeds yields a string, so the type of loaded afterwards tells whether a value
		// was delivered.
		ASSERT_EQ(to.Run("loaded = 'untouched'"), "");
		EXPECT_EQ(Load(to, c.section), c.error) << c.what;
		lua_getglobal(to, "loaded");
		EXPECT_EQ(std::string(lua_typename(to, lua_type(to, -1))) == "string", *c.error != 0) << c.what;
		lua_pop(to, 1);
	}
	ASSERT_EQ(to.Run("loaded = nil"), "");
	ASSERT_EQ(Load(to, coroutine(20)), "");
	// The loaded frame has nil where its function should be. The coroutine counts as suspended,
	// and resuming it tries to call nil, which must come back as an ordinary error.
	EXPECT_EQ(to.Run("check(coroutine.status(loaded) == 'suspended' and not coroutine.resume(loaded))"), "");
}

// On the engine's own state: the entry points without a state, points and
// their metatable as a permanent, and engine objects of the save stream
// named through __indexSavePermanents and __indexLoadPermanents.
struct Marker : MOR::IPersistent {
	static constexpr uint32_t PersistID = MOR::FourCC("lpmk");
	const char* Persist(MOR::PersistWriteStream&) override { return nullptr; }
	const char* Persist(MOR::PersistReadStream&) override { return nullptr; }
	uint32_t GetPersistID() const override { return PersistID; }
};
MOR::PersistentClassRegistration<Marker> s_marker;

TEST(LuaPersistEngine, PointsAndEngineObjectsGoThroughTheSaveStream)
{
	// This state is shared with other tests of the program, unlike the fixture's own, which is why
	// the globals set here are cleared at the end.
	lua_State* L = test::MainLuaState();
	VEX::RegisterLuaModules(L);
	MOR::CreateObjectPool();
	const int top = lua_gettop(L);
	ASSERT_EQ(test::RunIn(L, R"(
		local mt = getmetatable(point(1, 2, 3))
		savePermanents = setmetatable({[mt] = 'point'}, {__index = __indexSavePermanents})
		loadPermanents = setmetatable({point = mt}, {__index = __indexLoadPermanents})
		function GetLuaSaveGameData() return savePermanents, {p = point(1, -2, 3), o = marker, p2 = point(4, 5)} end
		function GetLuaLoadGamePermanents() return loadPermanents end
		function LuaLoadGameData(value) loaded = value end
		function LoadMissingPermanent(t, k) raise('missing ' .. tostring(k)) end
	)"),
			  "");
	Marker marker;
	MOR::RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock;
	{
		MOR::RCPtr<MOR::PersistWriteStream> out;
		ASSERT_EQ(MOR::OpenPersistWrite(out, block, kTag, kVersion, 0x10000, 0), nullptr);
		// The object goes into the stream before the Lua state, so the light userdata holding its
		// address can be written as a reference to it. Reading must keep the same order.
		ASSERT_EQ(out->WriteObject(&marker), nullptr);
		lua_pushlightuserdata(L, &marker);
		lua_setglobal(L, "marker");
		EXPECT_EQ(Text(VEX::PersistLuaState(*out)), "");
		// An object inside the object pool that the stream has not written.
		lua_pushlightuserdata(L, MOR::ObjectPoolBase() + 64);
		lua_setglobal(L, "marker");
		EXPECT_EQ(Text(VEX::PersistLuaState(*out)), "invalid permanent");
		// Called even after the refused save. The reader takes the marker and the first save only,
		// so it does not touch what follows them.
		EXPECT_EQ(out->Finish(), nullptr);
	}
	MOR::RCPtr<MOR::PersistReadStream> in;
	ASSERT_EQ(MOR::OpenPersistRead(in, block, kTag, 0x10000, 0), nullptr);
	MOR::IPersistent* read = nullptr;
	ASSERT_EQ(in->ReadObject(read), nullptr);
	ASSERT_NE(read, nullptr);
	EXPECT_EQ(Text(VEX::UnpersistLuaState(*in)), "");
	EXPECT_EQ(lua_gettop(L), 0);
	lua_getglobal(L, "loaded");
	lua_getfield(L, -1, "o");
	// The loaded value must be the new object the stream created, not the address of the marker
	// that was saved.
	EXPECT_EQ(lua_touserdata(L, -1), read);
	lua_getfield(L, -2, "p");
	const MOR::Point* p = VEX::LuaToPoint(L, -1);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->x, 1);
	EXPECT_EQ(p->y, -2);
	EXPECT_EQ(p->z, 3);
	lua_getfield(L, -3, "p2");
	ASSERT_NE(VEX::LuaToPoint(L, -1), nullptr);
	// point(4, 5) was made without a z, and that absence has to survive as the special value and
	// not turn into 0.
	EXPECT_EQ(VEX::LuaToPoint(L, -1)->z, MOR::nInvalidZ);
	// The values are dropped from the stack first; ReadObject left the new object to the test,
	// which deletes it.
	lua_settop(L, 0);
	delete read;

	// A point's metatable on a payload of another size is refused, and a
	// permanent key the load does not have goes to LoadMissingPermanent.
	EXPECT_EQ(Load(L, Section({0x75, 1, 2, 3, 0xC7, 'p', 'o', 'i', 'n', 't'})), "bad stream");
	const std::string missing = Load(L, Section({0xC5, 'z', 'z', 'z'}));
	EXPECT_NE(missing.find("missing zzz"), std::string::npos) << missing;
	lua_settop(L, top);
	test::RunIn(L, "savePermanents, loadPermanents, loaded, GetLuaSaveGameData, GetLuaLoadGamePermanents = nil\n"
				   "LuaLoadGameData, LoadMissingPermanent, marker = nil");
}

} // namespace
