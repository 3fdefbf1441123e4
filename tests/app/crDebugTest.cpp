/*
 * Checks the names, pruning and masking of log files, the reading of linker maps, the hex dump and
 * the debug functions offered to scripts. The file tests write small inputs into temporary folders
 * and compare what is left or found. MapFile keeps its records in one shared table: Parse fills
 * it, Find and FormatAddress work on its records, and Free empties it, so a test has to free one
 * map before it reads the next. The script tests run Lua code in a state with the engine's modules
 * registered and compare results or captured log lines.
 */
#include "app/crDebug.h"

#include "tests/MOR/fs/fsTestSupport.h"
#include "VEX/serial/luaPStr.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "app/crash/crMapFile.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/time.h>

namespace {

TEST(LogFiles, NameHoldsExecutableDateTimeAndStamp)
{
	std::tm t{};
	// The tm structure counts years from 1900 and months from 0, so month 2 must come out as 03.
	// The stamp is padded to eight hex digits: 0xABCD becomes 0000abcd.
	t.tm_year = 2024 - 1900;
	t.tm_mon = 2;
	t.tm_mday = 5;
	t.tm_hour = 7;
	t.tm_min = 8;
	t.tm_sec = 9;
	EXPECT_EQ(Debug::FormatLogFileName("tool.exe", t, 0xABCD), "tool.exe-20240305-07.08.09-0000abcd.log");
	EXPECT_EQ(Debug::FormatLogFileName("mirt", t, 0), "mirt-20240305-07.08.09-00000000.log");
}

// A decorated name lists its scopes from the nearest outwards, so the scope right after the
// function name is the one kept: ?f@Outer@Inner@@ gives Outer::f. Names without decoration pass
// through unchanged.
TEST(MapFile, ShortNamesKeepTheInnermostScope)
{
	const std::pair<const char*, const char*> cases[] = {
		{"?Update@Renderer@@QEAAXXZ", "Renderer::Update"},
		{"?Main@@YAHXZ", "Main"},
		{"main", "main"},
		{"?f@Outer@Inner@@QEAAXXZ", "Outer::f"},
	};
	for (const auto& [decorated, expected] : cases) {
		char name[128];
		MOR::MapFile::ShortName(decorated, name);
		EXPECT_STREQ(name, expected) << decorated;
	}
	char name[128];
	// The scope's 118 characters plus "::f" and the terminator come to 122 and would fit into the
	// 128, yet the scope is dropped: it has a smaller limit of its own.
	MOR::MapFile::ShortName(("?f@" + std::string(118, 's') + "@@").c_str(), name);
	EXPECT_STREQ(name, "f") << "a scope too long to show";
	// A plain name is cut to the buffer, 127 characters and the terminator.
	MOR::MapFile::ShortName(std::string(300, 'n').c_str(), name);
	EXPECT_EQ(std::string(name), std::string(127, 'n'));
}

// Only the ending .exe is replaced. Any other ending counts as part of the name, so a.out becomes
// a.out.map, and a.b.exe loses just its last part.
TEST(LogFiles, MapFileNameReplacesTheExtension)
{
	EXPECT_EQ(Debug::MapFileName("tool.exe"), "tool.map");
	EXPECT_EQ(Debug::MapFileName("mirt"), "mirt.map");
	EXPECT_EQ(Debug::MapFileName("a.b.exe"), "a.b.map");
	EXPECT_EQ(Debug::MapFileName("a.out"), "a.out.map");
}

TEST(LogFiles, PruningKeepsTheNewestLogsOnly)
{
	test::TempFolder folder;
	// Created oldest first, with modification times in the same order, so
	// the order holds whether creation times tie or not.
	const time_t base = time(nullptr) - 1000;
	for (int i = 0; i < 25; ++i) {
		char name[32];
		snprintf(name, sizeof name, "old-%02d.log", i);
		folder.Put(name, "x");
		// Log i is dated i seconds after the base. The base lies 1000 seconds back, so all 25
		// times are in the past.
		const timeval times[2] = {{base + i, 0}, {base + i, 0}};
		utimes((folder / name).c_str(), times);
	}
	folder.Put("notes.txt", "kept");
	// A folder whose name ends like a log's must neither be removed nor count towards the 20.
	folder.Put("sub.log/inner.log", "a folder is not a log");
	Debug::PruneOldLogs(folder.Path().c_str(), 20);

	std::set<std::string> left;
	for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
		left.insert(entry.path().filename().string());
	// 20 logs, notes.txt and the folder sub.log make 22. Of the 25 logs the five oldest, 00 to 04,
	// are gone, and 05 is the oldest one left.
	EXPECT_EQ(left.size(), 22u);
	for (int i = 0; i < 5; ++i)
		EXPECT_FALSE(left.count("old-0" + std::to_string(i) + ".log")) << i;
	EXPECT_TRUE(left.count("old-05.log"));
	EXPECT_TRUE(left.count("notes.txt"));
	EXPECT_TRUE(left.count("sub.log"));
}

// A secret's value is masked both after an equals sign and as the next argument. A next argument
// that starts with a dash is an option of its own and stays, as -stdout does after --ticket. The
// secret word counts in the name only, so x=passwd is logged as it is.
TEST(LogFiles, SecretsOnTheCommandLineAreMasked)
{
	struct Case {
		std::vector<const char*> args;
		const char* logged;
	} cases[] = {
		{{}, ""},
		{{"-stdout", "-tup=x"}, "-stdout -tup=x"},
		{{"-password=hunter2", "-AUTH_TYPE=exchangecode"}, "-password=*** -AUTH_TYPE=***"},
		{{"-token", "abc", "-next"}, "-token *** -next"},
		{{"--ticket", "-stdout"}, "--ticket -stdout"},
		{{"user=me", "x=passwd"}, "user=me x=passwd"},
	};
	for (const Case& c : cases) {
		// The arguments are string literals with their const cast away, so MaskSecrets may read
		// them but must not write into them.
		std::vector<char*> argv;
		for (const char* a : c.args)
			argv.push_back(const_cast<char*>(a));
		VEX::CommandLine args{int(argv.size()), argv.data(), ""};
		EXPECT_EQ(Debug::MaskSecrets(args), c.logged);
	}
}

// Each byte takes two digits, a space and one character at the end. Bytes that cannot be printed
// show as a dot, while the space shows as itself, hence "ab. .". Long input is cut to 255 bytes,
// so 300 give 255 * 4 = 1020 characters.
TEST(HexDump, ShowsDigitsThenPrintableBytes)
{
	EXPECT_STREQ(MOR::HexDump("ab\x01 \xFF", 5), "61 62 01 20 FF ab. .");
	EXPECT_STREQ(MOR::HexDump("", 0), "");
	const std::string many(300, 'z');
	EXPECT_EQ(strlen(MOR::HexDump(many.data(), many.size())), 255u * 4);
}

// --- The script functions ------------------------------------------------------------

class DebugScript : public ::testing::Test {
protected:
	lua_State* L = test::MainLuaState();
	test::LogCapture log;

	void SetUp() override { VEX::RegisterLuaModules(L); }
	std::string Logged(const char* code)
	{
		// Drops what was logged before, so the lines returned come from this code alone.
		log.Take();
		EXPECT_EQ(test::RunIn(L, code), "");
		return log.TakeLines();
	}
};

// A map as the build writes it: the image base at the preferred base, two
// symbols at one address, one after them.
const char kMap[] = " mirt\r\n"
					"\r\n"
					"  Address         Publics by Value              Rva+Base               Lib:Object\r\n"
					"\r\n"
					" 0000:00000000       __ImageBase                0000000140000000     <linker-defined>\r\n"
					" 0001:00001000       ?Update@Renderer@@QEAAXXZ  0000000140001000 f   renderer.obj\r\n"
					" 0001:00001000       ?Draw@Renderer@@QEAAXXZ    0000000140001000 f   renderer.obj\r\n"
					" 0001:00002000       Main                       0000000140002000 f   main.obj\r\n"
					"\r\n";

TEST(MapFile, RecordsMoveWithTheLoadAddressAndAreFoundByTheirRange)
{
	test::TempFolder folder;
	folder.Put("a.map", kMap);
	// The map's preferred base is 0x140000000 and the load address 0x140010000, so every record
	// moves up by 0x10000: Main goes from 0x140002000 to 0x140012000.
	ASSERT_TRUE(MOR::MapFile::Parse((folder / "a.map").c_str(), 0x140010000));
	const MOR::MapFile::TAddress* base = MOR::MapFile::Find(0x140010000);
	ASSERT_NE(base, nullptr);
	EXPECT_STREQ(base->name, "__ImageBase");
	// The address is 0x10 past the two symbols at 0x140011000 and below Main, so it belongs to
	// them.
	const MOR::MapFile::TAddress* draw = MOR::MapFile::Find(0x140011010);
	ASSERT_NE(draw, nullptr);
	EXPECT_STREQ(draw->name, "?Draw@Renderer@@QEAAXXZ"); // the smaller name of the two at 0x140011000
	EXPECT_EQ(draw->address, 0x140011000u);
	// Symbols that share an address are linked through next in the order of their names, whatever
	// their order in the map: Update stands first in the text but second here.
	ASSERT_NE(draw->next, nullptr);
	EXPECT_STREQ(draw->next->name, "?Update@Renderer@@QEAAXXZ");
	// The last record has no upper end, so an address far behind Main still finds it. One byte
	// below the first record finds nothing.
	EXPECT_STREQ(MOR::MapFile::Find(0x140020000)->name, "Main");
	EXPECT_EQ(MOR::MapFile::Find(0x14000FFFF), nullptr);

	char line[128];
	ASSERT_TRUE(MOR::MapFile::FormatAddress(0x140011010, draw, line));
	EXPECT_STREQ(line, "0000000140011010 Renderer::Draw+0x0010 (renderer.obj)");
	EXPECT_FALSE(MOR::MapFile::FormatAddress(0x140011000, draw, line)); // a function's start is no return address
	EXPECT_FALSE(MOR::MapFile::FormatAddress(0x140010010, base, line)); // not code
	MOR::MapFile::Free();
	EXPECT_EQ(MOR::MapFile::Find(0x140011010), nullptr);
}

// A map without symbols is accepted and simply leaves nothing to find. The three rejected lines
// lack the object name, the colon between section and offset, and everything after the symbol's
// name. After a rejection no record may be found either.
TEST(MapFile, MapsWithoutSymbolsReadEmptyAndMalformedLinesRejectTheMap)
{
	struct Case {
		const char* text;
		bool parsed;
	} cases[] = {
		{"no sections here\n", true},
		{"  Address         Publics by Value\n\n\n", true},
		{"  Address         Publics by Value\n\n 0001:00001000       Main    0000000140002000 f   \n\n", false},
		{"  Address         Publics by Value\n\n 0001 00001000       Main    0000000140002000 f   main.obj\n\n", false},
		{"  Address         Publics by Value\n\n 0001:00001000       Main\n\n", false},
	};
	test::TempFolder folder;
	for (const Case& c : cases) {
		folder.Put("b.map", c.text);
		EXPECT_EQ(MOR::MapFile::Parse((folder / "b.map").c_str(), 0), c.parsed) << c.text;
		EXPECT_EQ(MOR::MapFile::Find(0x140002000), nullptr) << c.text;
		// Empties the table so that records of one case cannot answer the next.
		MOR::MapFile::Free();
	}
	EXPECT_FALSE(MOR::MapFile::Parse((folder / "missing.map").c_str(), 0));
}

TEST_F(DebugScript, ReadFunctionNameFromMapNamesEverySymbolAtTheAddress)
{
	test::TempFolder folder;
	folder.Put("a.map", kMap);
	const std::string map = folder / "a.map";
	struct Case {
		std::string call;
		const char* result;
	} cases[] = {
		{"ReadFunctionNameFromMap('" + map + "', 0x140011010, 0x140010000)", "Renderer::Draw Renderer::Update"},
		{"ReadFunctionNameFromMap('" + map + "', 0x14000FFFF, 0x140010000)", "Address not found!"},
		{"ReadFunctionNameFromMap('" + folder / "none.map" + "', 0x1400, 0x1000)", "File Not Found"},
		{"ReadFunctionNameFromMap('mirt.map', 0x1400)", "Invalid Number of Arguments"},
		{"ReadFunctionNameFromMap({}, 0x1400, 0x1000)", "Expected string"},
		{"ReadFunctionNameFromMap('mirt.map', 'x', 0x1000)", "Expected number"},
	};
	for (const Case& c : cases) {
		// The function returns an error text first and the list of names second. The script
		// compares whichever it got, so one expected string serves both kinds of case.
		const std::string code = "local e, names = " + c.call +
								 "\nlocal r = e or table.concat(names, ' ')"
								 "\ncheck(r == '" + c.result + "', tostring(r))";
		EXPECT_EQ(test::RunIn(L, code.c_str()), "") << c.call;
	}
}

// An empty text adds neither characters nor a space: 'a', '', 'b' gives one space, and a leading
// '' gives none. A text of 65278 characters is still logged whole, while one of 70000 is replaced
// by the notice.
TEST_F(DebugScript, DebugPrintSpacesOnlyAfterNonEmptyTexts)
{
	struct Case {
		const char* code;
		std::string logged;
	} cases[] = {
		{"DebugPrint('a', '', 'b')", "a b"},
		{"DebugPrint('', 'b')", "b"},
		{"DebugPrint(1, 2.5, true)", "1 2.5 true"},
		{"DebugPrint(nil, 'x')", "nil x"},
		{"DebugPrint(string.rep('y', 70000))", "<TOO LONG STRING!>"},
		{"DebugPrint(string.rep('y', 65278))", std::string(65278, 'y')},
	};
	for (const Case& c : cases)
		EXPECT_EQ(Logged(c.code), c.logged) << c.code;
}

TEST_F(DebugScript, VersionFunctionsAnswerTheBuildsFacts)
{
	const int top = lua_gettop(L);
	ASSERT_EQ(luaL_dostring(L, "return GetExeTimestamp(), select('#', GetLastError()), GetExeBuildVersion()"), LUA_OK);
	// In a Lua list only the last call keeps all its results. The timestamp and the count from
	// select give one value each and GetExeBuildVersion gives three, five in all.
	ASSERT_EQ(lua_gettop(L), top + 5);
	char stamp[16];
	// The script gets the stamp as hex without leading zeros, unlike the padded form in log file
	// names.
	snprintf(stamp, sizeof stamp, "%x", Debug::GetExeTimestamp());
	EXPECT_STREQ(lua_tostring(L, top + 1), stamp);
	EXPECT_TRUE(lua_tointeger(L, top + 2) == 0 || lua_tointeger(L, top + 2) == 2); // nothing, or the last dialog's text and time
	for (int i = 3; i <= 5; ++i)
		EXPECT_EQ(lua_tointeger(L, top + i), 1);
	// The results were left on the stack by luaL_dostring; they are removed before the next script
	// runs.
	lua_settop(L, top);
	EXPECT_EQ(test::RunIn(L, "check(type(GetLogFile()) == 'string') FlushLogFile()"), "");
}

} // namespace
