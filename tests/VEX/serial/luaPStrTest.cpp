// The pstr byte buffer: growth, integer text, creation from scripts, borrowed
// blocks, the staging writer and the script memory it counts as.
#include "VEX/serial/luaPStr.h"

#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using VEX::LuaPStr;

// A buffer without a block has a null m_pData, so an empty literal takes its place. Copying by
// m_nLength keeps zero bytes within the data.
std::string Bytes(const LuaPStr& p) { return std::string(p.m_pData ? p.m_pData : "", size_t(p.m_nLength)); }

// A script state whose allocator refuses blocks above a limit, for the
// paths where the heap cannot give what is asked.
struct LimitedState {
	// Lua's allocator contract: size 0 means free and return null, anything else means allocate or
	// resize. The unnamed parameter is the old size, which realloc does not need.
	static void* Alloc(void* ud, void* block, size_t, size_t size)
	{
		if (size == 0) {
			free(block);
			return nullptr;
		}
		// The limit applies to each single block, not to the total. A refused resize leaves the
		// old block intact, as Lua expects.
		if (size > *static_cast<size_t*>(ud))
			return nullptr;
		return realloc(block, size);
	}
	// Must stay declared before L, because lua_newstate already calls Alloc, which reads the
	// limit. The state keeps this address, so the struct must not be copied or moved.
	size_t limit = SIZE_MAX;
	lua_State* L = lua_newstate(Alloc, &limit);
	~LimitedState() { lua_close(L); }
};

// Runs f(L) as a protected call and returns its status.
template <class F>
int ProtectedCall(lua_State* L, F f)
{
	// A lua_CFunction cannot capture, so the callable is reached through a static pointer. It is
	// set again on every call because a static initialiser would run only once and leave it
	// pointing at an earlier callable.
	static F* s_f;
	s_f = &f;
	lua_pushcfunction(L, [](lua_State* state) {
		(*s_f)(state);
		return 0;
	});
	const int status = lua_pcall(L, 0, 0, 0);
	// Drops the error message along with everything else on the stack, so callers must not keep
	// values there.
	lua_settop(L, 0);
	return status;
}

TEST(PStr, GrowthDoublesUnlessTheRequestIsLarger)
{
	LimitedState s;
	LuaPStr p{};
	std::vector<int32_t> capacities;
	for (int i = 0; i < 8; ++i) {
		ASSERT_TRUE(p.Append(s.L, "x", 1));
		capacities.push_back(p.m_nAllocSize);
	}
	// Each append needs one more byte: from capacity 2, length 3 doubles to 4, and length 5
	// doubles that to 8.
	EXPECT_EQ(capacities, (std::vector<int32_t>{1, 2, 4, 4, 8, 8, 8, 8}));
	const std::string hundred(100, 'y');
	ASSERT_TRUE(p.Append(s.L, hundred.data(), hundred.size()));
	// 8 stored bytes plus 100 need 108, more than the doubled 16, so exactly 108 are taken.
	EXPECT_EQ(p.m_nAllocSize, 108);
	EXPECT_EQ(Bytes(p), std::string(8, 'x') + hundred);
	EXPECT_TRUE(p.Append(s.L, nullptr, 0));

	// When the doubled block is more than the heap gives, the exact size is
	// taken.
	s.limit = 200;
	// 109 bytes are needed. Doubling 108 gives 216, above the limit of 200, so the second try asks
	// for just 109.
	ASSERT_TRUE(p.Append(s.L, "z", 1));
	EXPECT_EQ(p.m_nAllocSize, 109);

	// Shrinking cuts the length; 0 frees the block.
	ASSERT_TRUE(p.Realloc(s.L, 5));
	EXPECT_EQ(Bytes(p), "xxxxx");
	ASSERT_TRUE(p.Realloc(s.L, 0));
	EXPECT_EQ(p.m_pData, nullptr);
	EXPECT_EQ(p.m_nLength, 0);
	EXPECT_EQ(p.m_nAllocSize, 0);
	// A negative size is refused with false and raises nothing.
	EXPECT_FALSE(p.Realloc(s.L, -1));
}

TEST(PStr, GrowthTheHeapCannotGiveOrPast2GiBRaisesOutOfMemory)
{
	LimitedState s;
	LuaPStr p{};
	ASSERT_TRUE(p.Append(s.L, "abc", 3));
	s.limit = 1000;
	// 2000 is above the limit even as an exact size, so there is no smaller request to fall back
	// on.
	EXPECT_EQ(ProtectedCall(s.L, [&](lua_State* L) { p.Reserve(L, 2000); }), LUA_ERRMEM);
	EXPECT_EQ(Bytes(p), "abc"); // nothing stored is lost
	s.limit = SIZE_MAX;
	EXPECT_EQ(ProtectedCall(s.L, [&](lua_State* L) { p.Reserve(L, size_t(INT32_MAX) + 1); }), LUA_ERRMEM);
	// With 3 bytes stored the total is INT32_MAX + 1, one too many. The source holds far fewer
	// bytes than claimed, which is harmless only because the error comes before any copying.
	EXPECT_EQ(ProtectedCall(s.L, [&](lua_State* L) { p.Append(L, "x", size_t(INT32_MAX) - 2); }), LUA_ERRMEM);
	EXPECT_EQ(Bytes(p), "abc");
	EXPECT_EQ(p.m_nAllocSize, 3);
	// p is a plain C++ object that no script state collects, so its block has to be released while
	// s.L is still open.
	p.Realloc(s.L, 0);
}

// The error goes to the script thread that asked for the growth: a coroutine
// ends with it, and the thread that resumed it carries on.
TEST(PStr, OutOfMemoryEndsTheCoroutineThatGrewTheBuffer)
{
	lua_State* L = test::MainLuaState();
	lua_register(L, "GrowPast2GiB", [](lua_State* state) {
		// Passes the state that called the function, not the main one, so that the error unwinds
		// to the coroutine's own resume.
		VEX::lua_topstr(state, 1)->Reserve(state, size_t(INT32_MAX) + 1);
		return 0;
	});
	EXPECT_EQ(test::RunIn(L, "local p = pstr('abc')\n"
							 "local ok, message = coroutine.resume(coroutine.create(function() GrowPast2GiB(p) end))\n"
							 "check(not ok and message == 'not enough memory')\n"
							 "ok, message = pcall(GrowPast2GiB, p)\n"
							 "check(not ok and message == 'not enough memory' and IsPStr(p))\n"
							 "GrowPast2GiB = nil"),
			  "");
}

TEST(PStr, IntegersAsDecimalTextInFullOrAs32Bits)
{
	LimitedState s;
	struct Case {
		// With pstrfForce32 the low 32 bits are kept and read as signed: 2^32 + 5 leaves 5,
		// INT64_MIN leaves 0, and -1 stays -1.
		uint32_t flags;
		int64_t value;
		const char* text;
	} cases[] = {
		{0, -1, "-1"},
		{VEX::pstrfForce32, -1, "-1"},
		{0, (int64_t(1) << 32) + 5, "4294967301"},
		{VEX::pstrfForce32, (int64_t(1) << 32) + 5, "5"},
		{VEX::pstrfForce32, INT64_MIN, "0"},
		{0, INT64_MIN, "-9223372036854775808"},
	};
	for (const Case& c : cases) {
		LuaPStr p{c.flags, 0, 0, nullptr};
		ASSERT_TRUE(p.AppendInt(s.L, c.value));
		EXPECT_EQ(Bytes(p), c.text);
		p.Realloc(s.L, 0);
	}
}

TEST(PStr, ABorrowedBlockIsNeverGrownWrittenPastOrFreed)
{
	lua_State* L = test::MainLuaState();
	char block[8] = "abcdefg";
	// Length 3 and capacity 8 describe the caller's own array, which the buffer uses directly
	// without copying.
	LuaPStr* p = LuaPStr::Create(L, block, 3, sizeof block, VEX::pstrfBorrowed);
	EXPECT_EQ(p->m_pData, block);
	EXPECT_EQ(p->m_nLength, 3);
	EXPECT_TRUE(p->Append(L, "XY", 2));
	// 5 bytes are in use and 10 more would need 15 of the 8 available. The append is refused
	// whole, and the text stays "abcXY".
	EXPECT_FALSE(p->Append(L, "0123456789", 10));
	EXPECT_FALSE(p->Reserve(L, 9));
	EXPECT_FALSE(p->Realloc(L, 0));
	EXPECT_FALSE(p->Reserve(L, size_t(INT32_MAX) + 1)); // refused, not raised
	EXPECT_EQ(Bytes(*p), "abcXY");
	EXPECT_EQ(p->m_nAllocSize, 8);
	// The buffer must be off the stack before the collection, or it would still be reachable and
	// its finaliser would not run.
	lua_pop(L, 1);
	lua_gc(L, LUA_GCCOLLECT, 0); // the finaliser leaves the block alone
	// Only positions 3 and 4 were overwritten; "fg" behind them shows that nothing went past the
	// appended bytes.
	EXPECT_EQ(std::string(block, 7), "abcXYfg");
}

TEST(PStr, CreateMeasuresTextButNotBinary)
{
	lua_State* L = test::MainLuaState();
	const int top = lua_gettop(L);
	EXPECT_EQ(Bytes(*LuaPStr::Create(L, "hello", -1, 0, 0)), "hello");
	// A length of -1 asks for the text to be measured, but binary data has no terminator to rely
	// on, so the length becomes 0.
	EXPECT_EQ(LuaPStr::Create(L, "hello", -1, 0, VEX::pstrfBinary)->m_nLength, 0);
	LuaPStr* p = LuaPStr::Create(L, nullptr, -1, 16, 0);
	EXPECT_EQ(p->m_nLength, 0);
	EXPECT_EQ(p->m_nAllocSize, 16);
	EXPECT_EQ(LuaPStr::Create(L, "ab\0c", 4, 2, 0)->m_nAllocSize, 4); // raised to the length
	EXPECT_EQ(LuaPStr::Create(L, nullptr, 0, 0, 0)->m_pData, nullptr);
	lua_settop(L, top);
}

TEST(PStr, ScriptsCreateBuffersWithTheirFlags)
{
	lua_State* L = test::MainLuaState();
	ASSERT_EQ(test::RunIn(L, "check(const.pstrfForce32 == 1 and const.pstrfLongBrackets == 2 and const.pstrfBinary == 4)\n"
							 "check(IsPStr(pstr()) and not IsPStr('abc') and not IsPStr({}) and select('#', GetPStrStats(1)) == 0)\n"
							 "local p = pstr('x') check(getmetatable(p).__index == getmetatable(p))\n"
							 "made = {pstr('abc', 10), pstr(12), pstr(pstr('abc')), pstr('abc', 5, 9), pstr({}, 'x', 'y'),\n"
							 "        pstr('', '20'), pstr('', 3.9, 6.5), pstr(1.5), pstr('a', -4)}"),
			  "");
	// Rows follow the order of the made table. Flags keep only the three script-visible bits: 9 is
	// 8 + 1 and leaves 1, while 6.5 is cut to 6, which is 2 + 4. The capacity 3.9 is cut to 3,
	// '20' is read as a number, and -4 is raised to the text's length of 1. A table or another
	// pstr as the first argument gives an empty buffer.
	struct Expected {
		const char* bytes;
		int32_t capacity;
		uint32_t flags;
	} expected[] = {
		{"abc", 10, 0}, {"12", 2, 0}, {"", 0, 0}, {"abc", 5, VEX::pstrfForce32}, {"", 0, 0},
		{"", 20, 0}, {"", 3, VEX::pstrfLongBrackets | VEX::pstrfBinary}, {"1.5", 3, 0}, {"a", 1, 0},
	};
	lua_getglobal(L, "made");
	for (int i = 0; i < int(std::size(expected)); ++i) {
		lua_rawgeti(L, -1, i + 1);
		const LuaPStr* p = VEX::lua_topstr(L, -1);
		ASSERT_NE(p, nullptr) << i;
		EXPECT_EQ(Bytes(*p), expected[i].bytes) << i;
		EXPECT_EQ(p->m_nAllocSize, expected[i].capacity) << i;
		EXPECT_EQ(p->m_uFlags, expected[i].flags) << i;
		// Each element is popped so that the made table is back at index -1 for the next lookup.
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	EXPECT_EQ(test::RunIn(L, "made = nil"), "");
}

TEST(PStr, ItsBytesCountAsScriptMemory)
{
	lua_State* L = test::MainLuaState();
	// Garbage from earlier tests is cleared first; freeing it later would distort the difference.
	lua_gc(L, LUA_GCCOLLECT, 0);
	const int before = lua_gc(L, LUA_GCCOUNT, 0);
	ASSERT_EQ(test::RunIn(L, "big = pstr('', 4 * 1024 * 1024)"), "");
	// LUA_GCCOUNT reports KiB, so 4 MiB must show up as at least 4096.
	EXPECT_GE(lua_gc(L, LUA_GCCOUNT, 0) - before, 4 * 1024);
	ASSERT_EQ(test::RunIn(L, "big = nil"), "");
	lua_gc(L, LUA_GCCOLLECT, 0);
	EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0) - before, 64);
}

TEST(PStr, TheWriteBufferFlushesWhenFullAndOnRequest)
{
	LimitedState s;
	LuaPStr p{};
	ASSERT_TRUE(p.Append(s.L, "head:", 5));
	{
		auto writer = std::make_unique<VEX::PStrWriteBuffer>(s.L, p);
		std::string expected;
		// The pieces add up to 20 + 270 + 3600 + 45000 = 48890 bytes. The check after the loop
		// holds only if that fills the area exactly once, so the loop count has to be revisited
		// when kSize changes.
		for (int i = 0; i < 10000; ++i) {
			const std::string piece = std::to_string(i) + ",";
			ASSERT_TRUE(writer->Write(piece.data(), piece.size()));
			expected += piece;
		}
		ASSERT_TRUE(writer->Write('!'));
		expected += '!';
		EXPECT_EQ(writer->Flushed(), int64_t(VEX::PStrWriteBuffer::kSize)); // one full area so far
		ASSERT_TRUE(writer->Flush());
		EXPECT_EQ(writer->Flushed(), int64_t(expected.size()));
		EXPECT_EQ(Bytes(p), "head:" + expected);
		// A writer undoes its output by the count it flushed.
		p.m_nLength -= int32_t(writer->Flushed());
	}
	// The writer has been destroyed by now, and the text it wrote is gone while the text that was
	// there before it remains.
	EXPECT_EQ(Bytes(p), "head:");
	p.Realloc(s.L, 0);

	// Into a borrowed block: what does not fit stays in the area.
	char block[4];
	LuaPStr borrowed{VEX::pstrfBorrowed, 0, 4, block};
	VEX::PStrWriteBuffer writer(s.L, borrowed);
	// Writing succeeds although the target holds only 4 bytes, since the 6 bytes are merely
	// staged. The flush is all or nothing: not even the first 4 are moved, and the flushed count
	// stays 0.
	ASSERT_TRUE(writer.Write("abcdef", 6));
	EXPECT_FALSE(writer.Flush());
	EXPECT_EQ(borrowed.m_nLength, 0);
	EXPECT_EQ(writer.Flushed(), 0);
}

} // namespace
