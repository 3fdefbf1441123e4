/*
 * Checks the debug log from the channels down to the file, the debugger and the console. Most
 * tests put a LogCapture in place, print through a channel or WriteLogLine and compare the text
 * that comes out, either raw or with the time stamps taken off. Since buffer, log file, debugger
 * switch and console queue are shared by the whole process, tests that change them put them back.
 * The last two tests cover the search for a script position in a line and the scope names kept for
 * each thread.
 */
#include "MOR/core/crDebug.h"

#include "MOR/core/appConfig.h"
#include "VEX/script/appConsole.h"
#include "platform/debugout.h"
#include "platform/thread.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>
#include <vector>

using MOR::LogChannel;
using test::LogCapture;

namespace {

TEST(LogChannel, ErrorLinesCarryTheChannelTagAfterAnySourcePosition)
{
	LogCapture log;
	// The text formats to f.lua(12)word. The position stays in front, followed by a colon and the
	// tag, so the line still starts with the place it speaks of. A text without a position gets
	// the tag first.
	MOR::LogDebug.PrintError("%s(%d)word", "f.lua", 12);
	MOR::LogDebug.PrintError("plain %d", 5);
	// The newline already there is kept and no second one is added.
	MOR::LogDebug.PrintError("has newline\n");
	MOR::LogPersist.PrintError("No such persistent class with PID %u (0x%08x).", 7u, 7u);
	EXPECT_EQ(log.TakeLines(), "f.lua(12): [Debug Error] word\n"
							   "[Debug Error] plain 5\n"
							   "[Debug Error] has newline\n"
							   "[Persist Error] No such persistent class with PID 7 (0x00000007).\n");
}

TEST(LogChannel, PrintEndsEveryLineWithOneNewline)
{
	// The text is cut to 2046 characters and the newline comes on top, so the line end survives
	// the cut: 2047 and 3000 characters both come out as 2046 and a newline, and exactly 2046 lose
	// nothing. An empty text still gives an empty line, unlike Write below.
	struct Case {
		std::string text, expected;
	} cases[] = {
		{"", "\n"},
		{"abc", "abc\n"},
		{"abc\n", "abc\n"},
		{std::string(2047, 'x'), std::string(2046, 'x') + "\n"},
		{std::string(3000, 'y'), std::string(2046, 'y') + "\n"},
		{std::string(2046, 'z'), std::string(2046, 'z') + "\n"},
	};
	LogCapture log;
	for (const Case& c : cases) {
		MOR::LogDebug.Print("%s", c.text.c_str());
		EXPECT_EQ(log.TakeLines(), c.expected) << c.text.size();
	}
}

TEST(LogChannel, OnceTextsPrintOncePerChannel)
{
	// The once filter lasts as long as the process: each run of this test
	// prints texts of its own.
	static int s_run;
	const std::string n = std::to_string(++s_run);
	const std::string written = "w" + n + "\n";
	LogCapture log;
	// The same text twice on one channel gives one line, but LogSystem prints it again because the
	// filter goes by channel. For Write the flag decides: the two calls with true give one line
	// and the call with false adds another, hence written twice at the end.
	MOR::LogDebug.PrintOnce("once %s", n.c_str());
	MOR::LogDebug.PrintOnce("once %s", n.c_str());
	MOR::LogSystem.PrintOnce("once %s", n.c_str());
	MOR::LogDebug.PrintErrorOnce("err %s", n.c_str());
	MOR::LogDebug.PrintErrorOnce("err %s", n.c_str());
	MOR::LogDebug.Write(written.c_str(), true);
	MOR::LogDebug.Write(written.c_str(), true);
	MOR::LogDebug.Write(written.c_str(), false);
	EXPECT_EQ(log.TakeLines(), "once " + n + "\nonce " + n + "\n[Debug Error] err " + n + "\n" + written + written);
}

TEST(LogChannel, EmptyWriteDoesNothing)
{
	LogCapture log;
	MOR::LogDebug.Write("", false);
	MOR::LogDebug.Write(nullptr, false);
	// Take returns the raw text, so this also shows that no time stamp was written.
	EXPECT_EQ(log.Take(), "");
}

TEST(LogChannel, ChannelTableHasEveryChannelOnceNewestFirst)
{
	std::vector<std::pair<std::string, int>> channels;
	// The channels form a linked list with the newest at its head, so Persist comes first and
	// ConsoleInput last. A new channel changes the count, and may change the ends as well.
	for (LogChannel* c = MOR::FirstLogChannel(); c; c = c->Next())
		channels.emplace_back(c->Name(), c->Flags());
	ASSERT_EQ(channels.size(), 23u);
	EXPECT_EQ(channels.front(), std::make_pair(std::string("Persist"), 15));
	EXPECT_EQ(channels.back(), std::make_pair(std::string("ConsoleInput"), 5));
	int testListed = 0;
	for (auto& c : channels)
		testListed += (c.second & LogChannel::fTestList) != 0;
	EXPECT_EQ(testListed, 8);
}

// Matches a stamp line. The groups are the indentation, the thread name, then hours, minutes,
// seconds and milliseconds.
const std::regex kStamp("^(\t+)([^\t\n]*) time (\\d+):(\\d\\d):(\\d\\d):(\\d\\d\\d)$");

TEST(WriteLogLine, StampsOnlyWhenTheMillisecondMoves)
{
	LogCapture log;
	// Lets the clock move on from any earlier line, so that the first long line below is sure to
	// need a stamp.
	std::this_thread::sleep_for(std::chrono::milliseconds(2));
	MOR::WriteLogLine("\n", false); // one byte: never stamped
	for (int i = 0; i < 50; ++i)
		MOR::WriteLogLine("line\n", false);
	std::string out = log.Take();
	int stamps = 0, lines = 0;
	size_t start = 0;
	for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
		std::string line = out.substr(start, end - start);
		if (std::regex_match(line, kStamp))
			++stamps;
		else
			++lines;
	}
	// The single newline comes out bare, and the tab after it begins the first stamp.
	EXPECT_EQ(out.substr(0, 2), "\n\t");
	// The 50 lines and the empty one from the single newline; stamps are counted apart.
	EXPECT_EQ(lines, 51);
	EXPECT_GE(stamps, 1);
	EXPECT_LT(stamps, 50); // lines within one millisecond share a stamp
}

TEST(WriteLogLine, EachNewThreadIsIndentedOneTabMore)
{
	LogCapture log;
	std::vector<std::string> names = {"logA", "logB"};
	std::vector<size_t> tabs;
	for (const std::string& name : names) {
		// Each thread is joined before its output is taken, so the log holds the lines of one
		// thread at a time.
		std::thread([&] {
			MOR::SetThreadName(name.c_str(), platform::CurrentThreadId());
			// A stamp is written when the millisecond has moved. Without the wait the line could
			// go out without the stamp that carries the name and indentation.
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
			MOR::WriteLogLine("from a thread\n", false);
		}).join();
		std::string out = log.Take();
		std::smatch m;
		std::string firstLine = out.substr(0, out.find('\n'));
		ASSERT_TRUE(std::regex_match(firstLine, m, kStamp)) << out;
		EXPECT_EQ(m[2].str(), name);
		tabs.push_back(m[1].length());
	}
	// How many threads have logged before depends on the tests that ran earlier, so the step of
	// one tab is checked while the indentation can still grow.
	if (tabs[0] < 104) { // the 101st and later threads share the first indentation
		EXPECT_EQ(tabs[1], tabs[0] + 1);
	}
}

TEST(WriteLogLine, LinesFromManyThreadsStayWhole)
{
	LogCapture log;
	constexpr int kThreads = 8, kLines = 2000;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([t] {
			char line[64];
			for (int i = 0; i < kLines; ++i) {
				// Thread and line number make each text unique, so the set built below can count
				// them.
				snprintf(line, sizeof line, "thread %d line %d ........................\n", t, i);
				MOR::WriteLogLine(line, false);
			}
		});
	for (auto& t : threads)
		t.join();
	std::string out = LogCapture::StripStamps(log.Take());
	std::set<std::string> seen;
	size_t start = 0;
	for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
		seen.insert(out.substr(start, end - start));
	// 8 threads with 2000 lines each must give 16000 different lines. A lost line would make the
	// set smaller, and two lines mixed together would put a text in it that nobody wrote.
	EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
	char expected[64];
	snprintf(expected, sizeof expected, "thread %d line %d ........................", 7, 1999);
	EXPECT_TRUE(seen.count(expected));
}

// The clock was read before the buffer lock: a thread that waited for the
// lock could stamp an earlier time after another's later one. Lines are
// written in stamp order now.
TEST(WriteLogLine, StampsNeverGoBackBetweenThreads)
{
	LogCapture log;
	constexpr int kThreads = 8, kLines = 4000;
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([] {
			for (int i = 0; i < kLines; ++i)
				MOR::WriteLogLine("a line long enough to fill the buffer now and then ..........\n", false);
		});
	for (auto& t : threads)
		t.join();
	const std::string out = log.Take();
	// Starts below any possible time, so the first stamp passes.
	int64_t last = -1, stamps = 0;
	size_t start = 0;
	for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
		const std::string line = out.substr(start, end - start);
		std::smatch m;
		if (!std::regex_match(line, m, kStamp))
			continue;
		// Turns the stamp into milliseconds so that two of them compare as numbers: 1:02:03:004 is
		// (1 * 60 + 2) * 60 + 3 = 3723 seconds, which gives 3723004.
		const int64_t time = ((std::stoll(m[3]) * 60 + std::stoll(m[4])) * 60 + std::stoll(m[5])) * 1000 + std::stoll(m[6]);
		// Equal times are allowed, because two threads may each write a stamp within one
		// millisecond.
		ASSERT_GE(time, last) << "stamp " << stamps;
		last = time;
		++stamps;
	}
	EXPECT_GT(stamps, 1);
}

TEST(WriteLogLine, LongTextsAreCutAndTheBufferFlushesWhenFull)
{
	LogCapture log;
	// More than one call can write: of the 70000 characters the first 65279 are kept and the rest
	// is dropped.
	std::string huge(70000, 'h');
	MOR::WriteLogLine(huge.c_str(), false);
	for (int i = 0; i < 3; ++i)
		MOR::WriteLogLine(std::string(40000, char('a' + i)).c_str(), false);
	std::string out = LogCapture::StripStamps(log.Take());
	// Two texts of 40000 are more than the longest text kept, so the buffer has to be written out
	// between them. All three must arrive whole and in order.
	EXPECT_EQ(out, std::string(65279, 'h') + std::string(40000, 'a') + std::string(40000, 'b') +
					   std::string(40000, 'c'));
	// Nothing may be left to write once the log has been taken.
	EXPECT_EQ(MOR::FlushLogBuffer(), 0u);
}

// Records what is sent to the debugger and whether it went as wide text. The list is static
// because the sink is a plain function without an object. The destructor removes the sink and
// turns the debugger switch back on, which also happens when a failed ASSERT leaves the test
// early.
struct DebuggerSink {
	static std::vector<std::pair<std::string, bool>> calls;
	static void Sink(const char* text, bool wide) { calls.emplace_back(text, wide); }
	DebuggerSink()
	{
		calls.clear();
		platform::SetDebugOutputSink(Sink);
	}
	~DebuggerSink()
	{
		platform::SetDebugOutputSink(nullptr);
		MOR::SetLogToDebugger(true);
	}
};
std::vector<std::pair<std::string, bool>> DebuggerSink::calls;

TEST(WriteLogLine, DebuggerGetsWellFormedUtf8WideAndAnythingElseAsItStands)
{
	LogCapture log;
	DebuggerSink sink;
	// C3 A9 is a complete two-byte sequence, so the text goes out wide. A lone 80 is a
	// continuation byte with nothing before it, and E2 82 is a three-byte sequence without its
	// last byte, so both of those go out as bytes.
	MOR::WriteLogLine("caf\xC3\xA9\n", true);
	MOR::WriteLogLine("stray \x80 byte\n", true);
	MOR::WriteLogLine("cut \xE2\x82", true);
	MOR::WriteLogLine("not for the debugger\n", false);
	MOR::SetLogToDebugger(false);
	MOR::WriteLogLine("switched off\n", true);
	// Two of the five lines stay away: one was written with the flag false, the other after the
	// switch was turned off.
	ASSERT_EQ(sink.calls.size(), 3u);
	EXPECT_EQ(sink.calls[0], std::make_pair(std::string("caf\xC3\xA9\n"), true));
	EXPECT_EQ(sink.calls[1], std::make_pair(std::string("stray \x80 byte\n"), false));
	EXPECT_EQ(sink.calls[2], std::make_pair(std::string("cut \xE2\x82"), false));
}

TEST(WriteLogLine, OutputDebugStringVariableDrivesTheDebuggerSwitch)
{
	LogCapture log;
	DebuggerSink sink;
	// Setting the variable is enough; the test does not call SetLogToDebugger itself. Of the three
	// lines printed below one arrives, since LogCore does not send to the debugger even with the
	// switch on.
	VEX::OutputDebugStringVar.Set(false);
	MOR::LogDebug.Print("hidden");
	VEX::OutputDebugStringVar.Set(true);
	MOR::LogDebug.Print("shown");
	MOR::LogCore.Print("core has no debugger flag");
	ASSERT_EQ(sink.calls.size(), 1u);
	EXPECT_EQ(sink.calls[0].first, "shown\n");
}

TEST(LogChannel, ConsoleChannelsQueueUntilTheConsoleExists)
{
	auto* luaConsole = static_cast<VEX::LuaBool*>(VEX::FindLuaVar("LuaConsole"));
	ASSERT_NE(luaConsole, nullptr);
	// Lines other tests left queued go first.
	luaConsole->Set(true);
	VEX::ConsoleSetViewSetExists(true);
	VEX::ConsoleFlushQueue();
	luaConsole->Set(false);
	VEX::ConsoleSetViewSetExists(false);
	VEX::ConsoleTakePendingLines();

	LogCapture log;
	MOR::LogEntity.Print("first");
	MOR::LogEntity.PrintError("second");
	MOR::LogDebug.Print("not echoed");
	// The entity lines are queued by now but not handed over, because the console does not exist
	// yet.
	EXPECT_TRUE(VEX::ConsoleTakePendingLines().empty());

	luaConsole->Set(true);
	VEX::ConsoleSetViewSetExists(true);
	// The first print after the console appears brings the queued lines along ahead of its own, so
	// the order of printing is kept.
	MOR::LogEntity.Print("third");
	auto lines = VEX::ConsoleTakePendingLines();
	// Switched back before the checks, so that a failed ASSERT does not leave the console on for
	// later tests.
	luaConsole->Set(false);
	VEX::ConsoleSetViewSetExists(false);

	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0].text, "first\n");
	EXPECT_EQ(lines[1].text, "[Entity Error] second\n");
	EXPECT_EQ(lines[2].text, "third\n");
	// The log gets the lines in order whether there is a console or not, including the one from
	// LogDebug that the console does not show.
	EXPECT_EQ(log.TakeLines(), "first\n[Entity Error] second\nnot echoed\nthird\n");
}

TEST(DebugDone, WritesTheClosingLinesAndClosesTheFile)
{
	// Text still in the buffer belongs to the previous file. Written out later, it would land in
	// the temporary one and spoil the comparison.
	MOR::FlushLogBuffer();
	FILE* previous = MOR::GetLogFile();
	char path[] = "/tmp/mirt-log-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	// mkstemp is used for a unique name; the file is opened again by path for the log.
	close(fd);
	MOR::SetLogFile(fopen(path, "wb"));
	Debug::Done();
	// Done closes the file and forgets it, so the test opens it again by path to read it and puts
	// the previous log file back afterwards.
	EXPECT_EQ(MOR::GetLogFile(), nullptr);
	FILE* f = fopen(path, "rb");
	std::string out(4096, 0);
	out.resize(fread(out.data(), 1, out.size(), f));
	fclose(f);
	unlink(path);
	MOR::SetLogFile(previous);
	out = LogCapture::StripStamps(out);
	EXPECT_TRUE(std::regex_match(out, std::regex("\r\n\r\n\\*\\*\\* Debug::Done\\(\\)\r\nTime \\(ms\\)\t\\d+\r\n\r\n\r\n")))
		<< out;
}

TEST(FindSourceReference, FindsTheLastScriptReference)
{
	// The last reference in a line wins. A hyphen ends a name, so my-file.lua gives file.lua,
	// while slashes and a drive colon belong to it. An opening bracket needs its closing one.
	// Twelve digits are refused but eleven are taken and wrap around: 12345678901 becomes
	// -539222987 as an int.
	struct Case {
		const char* line;
		const char* name; // null: no reference
		int number;
		const char* rest; // what follows the reference
	} cases[] = {
		{"error in CommonLua/Core/a.lua:12: boom", "CommonLua/Core/a.lua", 12, ": boom"},
		{"a.lua:1 then b.lua:22", "b.lua", 22, ""},
		{"at f.lua(7) here", "f.lua", 7, " here"},
		{"at f.lua ( 7 ) here", "f.lua", 7, " here"},
		{"x f.lua : 9", "f.lua", 9, ""},
		{"my-file.lua:3", "file.lua", 3, ""},
		{"C:/data/x.lua:5", "C:/data/x.lua", 5, ""},
		{"f.lua(7 here", nullptr, 0, nullptr},
		{"file.txt:12", nullptr, 0, nullptr},
		{"no digits", nullptr, 0, nullptr},
		{"f.lua:123456789012", nullptr, 0, nullptr},
		{"f.lua:12345678901", "f.lua", int(12345678901ll), ""},
	};
	for (const Case& c : cases) {
		std::string name;
		int number = 0;
		const char* end = nullptr;
		const char* start = MOR::FindSourceReference(c.line, &name, &number, &end);
		if (!c.name) {
			EXPECT_EQ(start, nullptr) << c.line;
			continue;
		}
		ASSERT_NE(start, nullptr) << c.line;
		EXPECT_EQ(name, c.name) << c.line;
		// The returned pointer must stand on the name inside the line that was passed in, and end
		// just after the reference.
		EXPECT_EQ(std::string(start, name.size()), c.name) << c.line;
		EXPECT_EQ(number, c.number) << c.line;
		EXPECT_STREQ(end, c.rest) << c.line;
	}
}

TEST(ThreadScopes, JoinStopsBeforeANameThatDoesNotFit)
{
	MOR::ThreadScopes* scopes = MOR::GetThreadScopes();
	// A second call on the same thread gives the same object, so the names set below are the ones
	// that JoinAll finds.
	EXPECT_EQ(MOR::GetThreadScopes(), scopes);
	scopes->m_count = 3;
	scopes->m_names[0] = "Game";
	scopes->m_names[1] = "Map";
	scopes->m_names[2] = "Objects";
	char buffer[64];
	// 4 + 4 + 3 + 4 + 7 = 22 characters with the two separators. The terminator is not counted, so
	// a buffer of 22 bytes is one short and Join drops the whole last name instead of cutting it.
	EXPECT_EQ(scopes->Join(buffer, sizeof buffer), 22u);
	EXPECT_STREQ(buffer, "Game :: Map :: Objects");
	EXPECT_EQ(scopes->Join(buffer, 22), 11u); // "Objects" would need 11 + 7 + 5
	EXPECT_STREQ(buffer, "Game :: Map");

	// The thread has ended before JoinAll runs, yet its names must still be listed.
	std::thread([] {
		MOR::ThreadScopes* other = MOR::GetThreadScopes();
		other->m_count = 1;
		other->m_names[0] = "Worker";
	}).join();
	char all[4096];
	size_t n = MOR::ThreadScopes::JoinAll(all);
	std::string text(all, n);
	EXPECT_NE(text.find("Game :: Map :: Objects\n"), std::string::npos) << text;
	EXPECT_EQ(text.substr(text.size() - 6), "Worker"); // newest last, no newline after it
	// These scopes belong to the thread that runs the tests, so they are emptied for whatever
	// comes next.
	scopes->m_count = 0;
}

} // namespace
