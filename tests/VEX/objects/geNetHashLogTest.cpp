#include "VEX/objects/geNetHashLog.h"

#include "MOR/core/appRegistry.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaThreads.h"
#include "VEX/serial/luaPStr.h"
#include "tests/VEX/objects/geMapTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace VEX;

// A map with the log's script functions in the main state, game time 0, the
// hash at its start value and a ring of one string.
class NetHashLogTest : public test::ObjectMapTest {
protected:
	void SetUp() override
	{
		ObjectMapTest::SetUp();
		for (int i = 0; i < g_LuaModules.m_count; ++i)
			if (!strcmp(g_LuaModules.m_names[i], "geNetHashLog"))
				g_LuaModules.m_callbacks[i](L);
		m_time = GameTimeScheduler.m_time;
		GameTimeScheduler.m_time = 0;
		NetHashValue.m_value = 1;
		NetEnableUpdateHash.m_value = true;
		NetResetHashLog(1);
	}
	void TearDown() override
	{
		NetEnableUpdateHash.m_value = false;
		NetHashValue.m_value = 1;
		NetResetHashLog(0);
		GameTimeScheduler.m_time = m_time;
		test::RunIn(L, "NetGetHashLog = nil NetResetHashLog = nil NetUpdateHash = nil NetUpdateHashNoStack = nil "
					   "NetHashLogAppend = nil");
		ObjectMapTest::TearDown();
	}

	// The object's table from __cobjectToCObject, made when missing.
	void PushObjectTableFor(GameObject* object) { PushObjectTable(L, object); }

	static std::string Log() { return GetNetHashLog().m_ring.empty() ? "" : GetNetHashLog().m_ring[0]; }
	// The log text fetched by the script function with the arguments after
	// the pstr, or the error it reported.
	std::string Fetch(const char* extra = "")
	{
		const std::string code = std::string("fetched = pstr('') NetGetHashLog(fetched") + extra + ")";
		if (std::string error = test::RunIn(L, code.c_str()); !error.empty())
			return error;
		lua_getglobal(L, "fetched");
		const LuaPStr* pstr = lua_topstr(L, -1);
		std::string text = pstr && pstr->m_nLength ? std::string(pstr->m_pData, size_t(pstr->m_nLength)) : "";
		lua_pop(L, 1);
		test::RunIn(L, "fetched = nil");
		return text;
	}
	// A live object with the components of the mask, filed at pos.
	GameObject* PutWith(uint32_t mask, const MOR::Point& pos)
	{
		GameObject* object = AllocateObjectRecord(mask);
		object->m_enumFlags = efAlive;
		InitComponents(object);
		object->SetStoredPos(pos);
		EXPECT_TRUE(MapInsertObject(object));
		return object;
	}

private:
	int32_t m_time = 0;
};

TEST_F(NetHashLogTest, ALineFoldsItsItemsAndPrintsThemWhileTheyFit)
{
	// "A": s = 0x41 ^ rotr32(1 + 3773, 1) = 0x71E; hash = 0x71E ^ rotr32(time 0, 1).
	{
		NetHashLogLine line;
		line.AddString("A");
		line.Commit();
	}
	EXPECT_EQ(Log(), "\n[0000071e] 0, \"A\"");
	EXPECT_EQ(NetHashValue.m_value, 0x8000071E);

	// Every byte counts, not only the last ones.
	NetHashLogLine ab, bb;
	ab.AddString("ab");
	bb.AddString("bb");
	EXPECT_NE(ab.m_hash, bb.m_hash);

	// Bytes outside 33..126 print as '?' but hash as themselves.
	NetHashLogLine spaced, marked, high;
	spaced.AddString("a b");
	marked.AddString("a?b");
	high.AddString("a\xC3" "b");
	EXPECT_STREQ(spaced.m_text + 11, " 0, \"a?b\"");
	EXPECT_STREQ(high.m_text + 11, " 0, \"a?b\"");
	EXPECT_NE(spaced.m_hash, marked.m_hash);
	EXPECT_NE(high.m_hash, marked.m_hash);

	// An item too long to print still changes the hash.
	NetHashLogLine full;
	const std::string big(NetHashLogLine::kTextSize, 'x');
	const uint32_t before = full.m_hash;
	const uint64_t length = full.m_length;
	full.AddString(big.c_str());
	EXPECT_NE(full.m_hash, before);
	EXPECT_EQ(full.m_length, length);

	// Signed values: a negative one complements the rotated hash first.
	NetHashLogLine values;
	values.m_hash = 6;
	values.AddSigned(-1); // ~rotr(6, 1) = 0xFFFFFFFC; then 0 ^ rotr(that, 1)
	EXPECT_EQ(values.m_hash, 0x7FFFFFFEu);
	values.AddUnsigned(5);
	EXPECT_EQ(values.m_hash, 5u ^ 0x3FFFFFFFu);
	EXPECT_STREQ(values.m_text + 11, " 0, -1, 5");
}

TEST_F(NetHashLogTest, ObjectMovesWriteLinesOnlyForSynchronisedObjectsWhileTheLogIsOn)
{
	GameObject* object = PutWith(1u << ComponentBit::Interpolation, {0, 0, 0});
	object->SetPos({1000, 0, 0}, 0, 0);
	EXPECT_EQ(Log(), "") << "no gofSyncObject";

	object->SetGameFlags(gofSyncObject);
	NetEnableUpdateHash.m_value = false;
	object->SetPos({2000, 0, 0}, 0, 0);
	EXPECT_EQ(Log(), "");
	EXPECT_EQ(NetHashValue.m_value, 1);

	NetEnableUpdateHash.m_value = true;
	GameTimeScheduler.m_time = 7;
	object->SetPos({1000, 0, 0}, 0, 250);
	object->SetPos({1000, 0, 0}, 0, 0); // ends the move: a line
	object->SetPos({1000, 0, 0}, 0, 0); // where it is: none
	object->SetPos({3, 4, MOR::nInvalidZ}, 0, 0);
	const std::string log = Log();
	EXPECT_NE(log.find("] 7, \"SetPos\", (0), pt(1000, 0, 0), 250\n"), std::string::npos) << log;
	EXPECT_NE(log.find("] 7, \"SetPos\", (0), pt(1000, 0, 0), 0\n"), std::string::npos) << log;
	EXPECT_NE(log.find("] 7, \"SetPos\", (0), pt(3, 4), 0"), std::string::npos) << log;
	EXPECT_EQ(std::count(log.begin(), log.end(), '['), 3);

	// Without z the point still folds z: x × 997 + y × 1009 + 0x7FFFFFFF.
	NetHashLogLine a, b;
	a.AddPoint({3, 4, MOR::nInvalidZ});
	b.AddUnsigned(uint32_t(3 * 997 + 4 * 1009 + 0x7FFFFFFFu));
	EXPECT_EQ(a.m_hash, b.m_hash);
}

TEST_F(NetHashLogTest, TheObjectIsNamedByItsScriptHandle)
{
	GameObject* object = GameObject::Create(MakeClass("Crate"), {0, 0, 0});
	ASSERT_NE(object, nullptr);
	PushObjectTableFor(object);
	const int table = lua_gettop(L);
	struct Case {
		const char* handle;
		uint32_t expected;
	} cases[] = {{"17", 17}, {"17.9", 17}, {"-1", 0xFFFFFFFF}, {"'42'", 42}, {"1e300", 0}, {"{}", 0}, {"nil", 0}};
	for (const Case& c : cases) {
		lua_pushliteral(L, "handle");
		ASSERT_EQ(luaL_loadstring(L, (std::string("return ") + c.handle).c_str()), LUA_OK);
		lua_call(L, 0, 1);
		lua_rawset(L, table);
		NetHashLogLine line, onStack, expected;
		line.AddObject(object);
		onStack.AddObject(object, L, table);
		expected.AddUnsigned(c.expected);
		EXPECT_EQ(line.m_hash, expected.m_hash) << c.handle;
		EXPECT_EQ(onStack.m_hash, expected.m_hash) << c.handle;
		EXPECT_EQ(std::string(line.m_text + 11), " 0, Crate(" + std::to_string(c.expected) + ")") << c.handle;
	}
	lua_settop(L, table - 1);
	NetHashLogLine none;
	none.AddObject(nullptr);
	EXPECT_STREQ(none.m_text + 11, " 0, ?\?\?(0)");
	object->Destroy(false);
}

TEST_F(NetHashLogTest, CommitAppendsTheCallersFramesUpToExecuteSyncEvent)
{
	lua_register(L, "LogHere", [](lua_State*) {
		NetHashLogLine line;
		line.AddString("X");
		line.Commit();
		return 0;
	});
	ASSERT_EQ(test::RunIn(L, "function Outer() Inner() end\n"
							 "function Inner()\n LogHere()\nend\n"
							 "function ExecuteSyncEvent() Inner() end\n"
							 "Outer() ExecuteSyncEvent()"),
			  "");
	const std::string log = Log();
	const size_t second = log.find("\n[", 1);
	ASSERT_NE(second, std::string::npos) << log;
	const std::string first = log.substr(0, second), synced = log.substr(second);
	EXPECT_NE(first.find("\"X\"\n\t\t\t\t[string \"function Outer() Inner() end...\"](3): global Inner <<< "),
			  std::string::npos)
		<< first;
	EXPECT_NE(first.find("global Outer"), std::string::npos) << first;
	EXPECT_NE(synced.find("global Inner"), std::string::npos) << synced;
	EXPECT_EQ(synced.find("ExecuteSyncEvent"), std::string::npos) << synced;
	EXPECT_EQ(synced.find(" <<< "), std::string::npos) << synced;
	test::RunIn(L, "LogHere = nil Outer = nil Inner = nil ExecuteSyncEvent = nil");
}

TEST_F(NetHashLogTest, TheRingKeepsTheLatestLinesAndNetGetHashLogReturnsThemOldestFirst)
{
	NetResetHashLog(3);
	// Lines of about 1 KiB numbered in order: 4 MiB of them fill all three
	// strings more than once.
	const std::string filler(1000, 'f');
	int lines = 0;
	for (size_t total = 0; total < 4 * NetHashLog::kStringReserve; ++lines) {
		NetHashLogLine line(false);
		line.AddSigned(lines);
		line.AddString(filler.c_str());
		line.Commit();
		total += line.m_length;
	}
	const NetHashLog& log = GetNetHashLog();
	const size_t current = log.m_current;

	const std::string kept = Fetch(", false");
	ASSERT_GT(kept.size(), 2 * NetHashLog::kStringReserve);
	EXPECT_EQ(GetNetHashLog().m_current, current);
	// The numbers run up to the last line without a gap.
	int expected = -1;
	for (size_t at = kept.find("] 0, "); at != std::string::npos; at = kept.find("] 0, ", at + 1)) {
		const int n = std::stoi(kept.substr(at + 5));
		if (expected >= 0) {
			ASSERT_EQ(n, expected) << at;
		}
		expected = n + 1;
	}
	EXPECT_EQ(expected, lines);

	EXPECT_EQ(Fetch(), kept);
	EXPECT_EQ(GetNetHashLog().m_current, 0u);
	for (const std::string& text : GetNetHashLog().m_ring)
		EXPECT_TRUE(text.empty());
	EXPECT_EQ(Fetch(), "");
}

TEST_F(NetHashLogTest, ScriptFunctionsReportBadArguments)
{
	struct Case {
		const char* code;
		const char* error;
	} cases[] = {
		{"return NetGetHashLog()", "VEX::l_NetGetHashLog: Invalid Number of Arguments"},
		{"return NetGetHashLog(nil, nil)", "VEX::l_NetGetHashLog: Invalid Number of Arguments"},
		{"return NetGetHashLog(1)", "VEX::l_NetGetHashLog: 'pstr' expected"},
		{"return NetGetHashLog(pstr(''), 1)", "VEX::l_NetGetHashLog: Expected boolean"},
		{"return NetResetHashLog()", "VEX::l_export: Invalid Number of Arguments"},
		{"return NetResetHashLog('x')", "VEX::l_export: Expected number"},
		{"return NetResetHashLog(-1)", "VEX::l_export: Invalid Parameter"},
		{"return NetResetHashLog(1 << 40)", "VEX::l_export: Invalid Parameter"},
	};
	test::LogCapture log;
	for (const Case& c : cases) {
		ASSERT_EQ(test::RunIn(L, c.code), "") << c.code;
		EXPECT_NE(log.Take().find(c.error), std::string::npos) << c.code;
	}
	EXPECT_EQ(GetNetHashLog().m_ring.size(), 1u) << "a refused reset changes nothing";
}

TEST_F(NetHashLogTest, ScriptValuesHashIntoOneLine)
{
	RegisterLuaModules(L); // the value types
	// Each value rotates the hash once, then folds by its type's rule.
	struct Case {
		const char* values;
		const char* text; // after "] 0"
		uint32_t hash;    // 0: only compared with the other cases
	} cases[] = {
		{"", "", 0},
		{"nil, true", ", nil, true", 1},
		{"false", ", false", 0x10000},
		{"5", ", 5", 5},
		{"5.7", ", 5", 5},
		{"'5'", ", \"5\"", 0x76A}, // 0x35 ^ rotr(3774, 1)
		{"-5", ", -5", 0xFFFFFFFB}, // ~rotr(0, 1), rotated again, ^ (0xFFFFFFFF ^ 0xFFFFFFFB)
		{"1 << 40", ", 1099511627776", 0x100},
		{"point(1, 2)", ", pt(1, 2)", 0},
		{"point(1, 2, 3)", ", pt(1, 2, 3)", 0},
		{"box(1, 2, 3, 4)", ", box(1, 2 - 3, 4)", 0},
		{"box(1, 2, 3, 4, 5, 6)", ", box(1, 2, 3 - 4, 5, 6)", 0},
		{"'a b\\n\\200'", ", \"a?b??\"", 0},
		{"pstr('a b')", ", \"a?b\"", 0},
		{"print", ", \"[func]\"", 0},
		{"coroutine.create(print)", ", \"[thread]\"", 0},
		{"quaternion(point(0, 0, 4096), 0)", ", \"[userdata]\"", 0},
		{"{}", "", 0},
		{"string.rep('x', 3000)", "", 0},
	};
	std::vector<uint32_t> hashes;
	for (const Case& c : cases) {
		NetResetHashLog(1);
		NetHashValue.m_value = 1;
		ASSERT_EQ(test::RunIn(L, (std::string("NetUpdateHashNoStack(") + c.values + ")").c_str()), "") << c.values;
		const std::string log = Log();
		ASSERT_EQ(log.size() >= 13 ? log.substr(10) : log, std::string("] 0") + c.text) << c.values;
		const uint32_t hash = uint32_t(std::stoul(log.substr(2, 8), nullptr, 16));
		EXPECT_EQ(uint32_t(NetHashValue.m_value), 0x80000000u ^ hash) << c.values;
		if (c.hash) {
			EXPECT_EQ(hash, c.hash) << c.values;
		}
		hashes.push_back(hash);
	}
	// The long string is not printed but is hashed; a table without an
	// object only rotates.
	EXPECT_NE(hashes.back(), 0u);
	EXPECT_EQ(hashes[hashes.size() - 2], 0u);

	// With the stack: the frames follow the values.
	NetResetHashLog(1);
	ASSERT_EQ(test::RunIn(L, "NetUpdateHash(1)"), "");
	EXPECT_NE(Log().find("] 0, 1\n\t\t\t\t"), std::string::npos) << Log();
}

TEST_F(NetHashLogTest, ScriptFunctionsDoNothingWhileTheHashIsOffAndReportUnhashableValues)
{
	NetEnableUpdateHash.m_value = false;
	ASSERT_EQ(test::RunIn(L, "NetUpdateHash(1, 'a') NetUpdateHashNoStack(2)"), "");
	EXPECT_EQ(Log(), "");
	EXPECT_EQ(NetHashValue.m_value, 1);
	NetEnableUpdateHash.m_value = true;

	// A light userdata is reported; the other values still hash.
	lua_pushlightuserdata(L, this);
	lua_setglobal(L, "light");
	test::LogCapture capture;
	ASSERT_EQ(test::RunIn(L, "NetUpdateHashNoStack(1, light, 2) light = nil"), "");
	EXPECT_NE(capture.Take().find("Trying to UpdateHash with an unsupported type"), std::string::npos);
	EXPECT_NE(Log().find("] 0, 1, 2"), std::string::npos) << Log();

	// NetHashLogAppend: a new line with the text, or an empty one.
	NetResetHashLog(1);
	ASSERT_EQ(test::RunIn(L, "NetHashLogAppend('hello') NetHashLogAppend(12) NetHashLogAppend({})"), "");
	EXPECT_EQ(Log(), "\nhello\n12\n");
}

} // namespace
