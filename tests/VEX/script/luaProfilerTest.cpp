/*
 * Runs small Lua programs under the profiler and reads back the HTML report that profiler.stop
 * writes to profile.html in a scratch folder. Rows turns one table of the report into a map keyed
 * by function name, and Ns turns a time cell into a number that can be compared. The scripts hand
 * their own return values back through the global results. Each test has to leave the profiler
 * stopped, which the fixture checks at the end. A separate test covers the formatting of times.
 */
#include "VEX/script/luaProfiler.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "MOR/fs/fsWinFS.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

// One row of a report table.
struct Row {
	// The times stay as text because a cell need not hold a time: the average of a function with
	// no calls is "NA".
	int m_percent;
	int m_calls;
	std::string m_max, m_average, m_total;
};

// The rows of the report's table with this title, by name; every row must
// have the report's exact layout.
std::map<std::string, Row> Rows(const std::string& report, const char* title)
{
	const size_t from = report.find(std::string("<th colspan=\"4\">") + title);
	// The search for the footer starts at the title, since each table ends with the same text and
	// the first footer would otherwise be taken for a later table.
	const size_t to = report.find("\t\t<pr/>\n\t</table>\n<br/><hr/><br/>\n", from);
	EXPECT_NE(to, std::string::npos) << title;
	const std::string table = report.substr(from, to - from);
	// Six groups: name, percentage, calls, maximum, average and total. The uneven spacing, such as
	// align =\"right\" in the percentage cell only, is part of the layout and has to match
	// exactly.
	static const std::regex row("\t\t<tr>\n\t\t\t<td align = \"left\">\n([^\n]*)\n\t\t\t</td>\n"
								"\t\t\t<td align =\"right\">\n\t\t\t *([0-9]+)%\n\t\t\t</td>\n"
								"\t\t\t<td align = \"right\">\n([0-9]+)\t\t\t</td>\n"
								"\t\t\t<td align = \"right\">\n\t\t\t([^\n]*)\n\t\t\t</td>\n"
								"\t\t\t<td align = \"right\">\n\t\t\t([^\n]*)\n\t\t\t</td>\n"
								"\t\t\t<td align = \"right\">\n\t\t\t([^\n]*)\n\t\t\t</td>\n\t\t</tr>\n");
	std::map<std::string, Row> rows;
	size_t count = 0;
	for (std::sregex_iterator it(table.begin(), table.end(), row), end; it != end; ++it, ++count) {
		const std::smatch& m = *it;
		rows[m[1]] = {std::stoi(m[2]), std::stoi(m[3]), m[4], m[5], m[6]};
	}
	// The iterator passes silently over text that does not match, so a malformed row would simply
	// be absent from the map. Counting the row openings separately exposes it. Header rows are not
	// counted because no td follows their tr.
	size_t opened = 0;
	for (size_t at = table.find("\t\t<tr>\n\t\t\t<td"); at != std::string::npos; at = table.find("\t\t<tr>\n\t\t\t<td", at + 1))
		++opened;
	EXPECT_EQ(count, opened) << "a row of another layout in\n" << table;
	return rows;
}

// A time cell in nanoseconds.
double Ns(const std::string& cell)
{
	// Exactly three decimals and one unit, so "NA" fails here and gives -1. For example "1.500s"
	// becomes 1.5e9 and "2.500ms" becomes 2.5e6.
	static const std::regex time("([0-9]+\\.[0-9]{3})(s|ms|us|ns)");
	std::smatch m;
	EXPECT_TRUE(std::regex_match(cell, m, time)) << cell;
	if (m.empty())
		return -1;
	const double scale = m[2] == "s" ? 1e9 : m[2] == "ms" ? 1e6 : m[2] == "us" ? 1e3 : 1;
	return std::stod(m[1]) * scale;
}

// The main script state with the profiler, and "profile.html" in a scratch
// folder; the standard coroutine functions are put back at the end.
class Profiler : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "scratch", new FS::CWinFS(m_dir.Path().c_str()));
		VEX::RegisterProfiler(L);
		// The functions are kept in a Lua global, from which TearDown copies them back into the
		// coroutine table.
		ASSERT_EQ(test::RunIn(L, "saved = {create = coroutine.create, resume = coroutine.resume, yield = "
								 "coroutine.yield}"),
				  "");
	}
	void TearDown() override
	{
		// A test that returns early between start and stop is caught here, before it can affect
		// the next one.
		EXPECT_FALSE(VEX::IsProfiling());
		EXPECT_EQ(test::RunIn(L, "for k, f in pairs(saved) do coroutine[k] = f end\n"
								 "saved, profiler, results = nil"),
				  "");
		MountTableTest::TearDown();
	}
	// Runs a chunk named name; the error, or "".
	std::string Run(const char* code, const char* name)
	{
		const int top = lua_gettop(L);
		std::string error;
		if (luaL_loadbuffer(L, code, strlen(code), name) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
			error = lua_tostring(L, -1);
		lua_settop(L, top);
		return error;
	}
	std::string Results()
	{
		lua_getglobal(L, "results");
		const std::string out = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
		lua_pop(L, 1);
		return out;
	}

	lua_State* L = test::MainLuaState();
	test::TempFolder m_dir;
};

// Compared byte for byte with the start of the file, so any change to the report's style sheet has
// to be repeated here.
constexpr char kHead[] =
	"\t<head>\n\t\t<style type=\"text/css\">\n\t\t\tbody { font-family: Tahoma; font-size: 9pt; background-color: "
	"white; } table { font-family: Tahoma; font-size: 9pt; text-align=\"center\"; border: 1px solid; "
	"border-collapse: collapse; border-color: #333; } td { border: 1px solid;  border-color: #333;} th{ "
	"font-size: 11 pt; background-color: #EEEEEE; border-color: #333; }th.alleft { text-align=\"left\"; "
	"}</style>\n\t</head>\n";
constexpr char kLinks[] = "<a href = \"#C\" >C functions  </a> <br/> <a href = \"#lua_local\" >lua script:local "
						  "time  </a> <br/> <a href = \"#lua_total\" >lua script:total time</a><br/>";

TEST_F(Profiler, StartThenStopReportsTheProfilerAndTheActiveFunctions)
{
	// The first stop has nothing to stop and returns nil and a message. Once is already running
	// when start is called, so it appears in the report with time but no calls, and its average is
	// "NA".
	ASSERT_EQ(Run("function Once()\n"
				  "  local a, b = profiler.stop()\n"
				  "  local ok = profiler.start()\n"
				  "  profiler.stop()\n"
				  "  results = tostring(a) .. ',' .. b .. ',' .. tostring(ok)\n"
				  "end",
				  "@once.lua"),
			  "");
	ASSERT_EQ(Run("Once()", "=call"), "");
	EXPECT_EQ(Results(), "nil,the profiler is stopped already,true");
	const std::string first = m_dir.Get("profile.html");
	// Searching backwards from position 0 can match only at the start, which makes this a prefix
	// test.
	EXPECT_EQ(first.rfind(std::string(kHead) + kLinks + "<a name = \"lua_local\"></a><br/>Total profiled time :", 0), 0u)
		<< first;
	EXPECT_NE(first.find(std::string(kLinks) + "<a name = \"lua_total\"></a><br/>"), std::string::npos);
	for (const char* title : {"Local time", "Total time"}) {
		const std::map<std::string, Row> rows = Rows(first, title);
		ASSERT_TRUE(rows.count("start - C/C++ export") && rows.count("stop - C/C++ export")) << first;
		// Both calls that delimit the measurement are counted, the start that began it included.
		EXPECT_EQ(rows.at("start - C/C++ export").m_calls, 1);
		EXPECT_EQ(rows.at("stop - C/C++ export").m_calls, 1);
		ASSERT_TRUE(rows.count("Once - @once.lua(1)")) << first;
		EXPECT_EQ(rows.at("Once - @once.lua(1)").m_calls, 0);
		EXPECT_EQ(rows.at("Once - @once.lua(1)").m_average, "NA");
	}

	// A second report follows the first, after "<br/>" and without the head.
	ASSERT_EQ(Run("Once()", "=call"), "");
	const std::string both = m_dir.Get("profile.html");
	ASSERT_EQ(both.compare(0, first.size(), first), 0);
	// The 5 is the length of "<br/>", which separates the two reports.
	EXPECT_EQ(both.compare(first.size(), 5 + strlen(kLinks), std::string("<br/>") + kLinks), 0);
	EXPECT_EQ(both.find("<head>", first.size()), std::string::npos);
}

// Recursion counts its outermost activation in the total, tail-called
// functions run in their caller's frame, a coroutine's time is its own, and
// a second start is refused without touching the counts.
TEST_F(Profiler, TimeGoesToTheFunctionThatSpentIt)
{
	// The rows are named after the line on which each function is defined, so moving a line of
	// this script changes the names expected below. The body of the coroutine has no caller to
	// name it and is listed as "unknown name". The three resumes take it to its yield, to its end,
	// and then into the error for a dead coroutine.
	ASSERT_EQ(Run("local function rec(n) if n > 0 then rec(n - 1) end end\n"
				  "local function tailee() local x = 0 for i = 1, 1000 do x = x + i end return x end\n"
				  "local function tailer() return tailee() end\n"
				  "local function body() local x = 0 for i = 1, 3000000 do x = x + i end coroutine.yield(x) end\n"
				  "local function resumer(co) return coroutine.resume(co) end\n"
				  "function Work()\n"
				  "  profiler.start()\n"
				  "  local again, why = profiler.start()\n"
				  "  rec(3) tailer()\n"
				  "  local co = coroutine.create(body)\n"
				  "  local ok, x = resumer(co)\n"
				  "  local done = resumer(co)\n"
				  "  local dead, message = resumer(co)\n"
				  "  profiler.stop()\n"
				  "  results = table.concat({tostring(again), why, tostring(ok), x, tostring(done), tostring(dead), "
				  "message}, ',')\n"
				  "end",
				  "@work.lua"),
			  "");
	ASSERT_EQ(Run("Work()", "=call"), "");
	// The loop's sum is 3000000 * 3000001 / 2 = 4500001500000.
	EXPECT_EQ(Results(), "nil,the profiler is started already,true,4500001500000,true,false,cannot resume dead coroutine");

	const std::string report = m_dir.Get("profile.html");
	const std::map<std::string, Row> local = Rows(report, "Local time"), total = Rows(report, "Total time");
	ASSERT_TRUE(local.count("rec - @work.lua(1)") && local.count("resumer - @work.lua(5)") &&
				local.count("unknown name - @work.lua(4)") && local.count("tailer - @work.lua(3)"))
		<< report;
	// rec(3) runs for 3, 2, 1 and 0. It calls nothing but itself, so its total must equal its
	// local time; adding up every nested activation would make the total larger.
	EXPECT_EQ(local.at("rec - @work.lua(1)").m_calls, 4);
	EXPECT_EQ(total.at("rec - @work.lua(1)").m_total, local.at("rec - @work.lua(1)").m_total);
	EXPECT_EQ(local.at("tailer - @work.lua(3)").m_calls, 1);
	for (const auto& [name, row] : local)
		EXPECT_EQ(name.find("tailee"), std::string::npos) << name;
	// Resuming the coroutine again continues the same call and does not count as a second one.
	EXPECT_EQ(local.at("unknown name - @work.lua(4)").m_calls, 1);
	EXPECT_EQ(local.at("resumer - @work.lua(5)").m_calls, 3);
	// The refused start is a call like any other and is counted.
	EXPECT_EQ(local.at("start - C/C++ export").m_calls, 2);
	// The coroutine's loop is its own time, not its resumer's.
	EXPECT_LT(Ns(total.at("resumer - @work.lua(5)").m_total) * 4, Ns(local.at("unknown name - @work.lua(4)").m_total))
		<< report;
}

TEST(ProfilerTime, CellsUseTheLargestUnitThatIsAtLeastOne)
{
	// At a frequency of 1000000000 one count is one nanosecond. 999999 has to stay "999.999us" and
	// not be rounded up into the next unit, and 0, which reaches no unit, falls to nanoseconds.
	const std::pair<int64_t, const char*> cases[] = {
		{1500000000, "1.500s"}, {1000000000, "1.000s"}, {2500000, "2.500ms"}, {1000000, "1.000ms"},
		{999999, "999.999us"},  {1000, "1.000us"},      {999, "999.000ns"},   {0, "0.000ns"},
	};
	for (const auto& [counts, text] : cases) {
		char out[64];
		VEX::FormatProfilerTime(counts, 1000000000, out, sizeof out);
		EXPECT_STREQ(out, text) << counts;
	}
}

} // namespace
