/*
 * Checks the scripts' os functions by running Lua snippets that carry their own check calls, with
 * errors listed separately as the text they must raise. The first fixture covers clock, date and
 * process functions. The second derives from it but replaces its set-up with a mount table of two
 * writable folders, so that renames and copies can be tried within one mount and across two. There
 * the snippets build on each other, and the files left on disk are inspected from C++ afterwards.
 */
#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/script/scriptLibTestSupport.h"

#include <gtest/gtest.h>

namespace {

class ScriptOs : public test::ScriptLibTest {};

TEST_F(ScriptOs, ClockDateAndTime)
{
	// The exclamation mark selects UTC, so 3600 is hour 01 in whatever zone the test runs, and
	// 86400 * 365 lands on 1971-01-01 because 1970 has 365 days. The local table for time 0 may
	// still be in 1969, hence the two years. A time of -1 formats the current time. A date without
	// an hour means noon, and its fields take numeric strings and drop fractions: month 1.7 is
	// January.
	RunCases({
		{"check(isint(os.clock()) and os.clock() % 1000 == 0)", ""},
		{"check(os.date('!%H', 3600) == '01')", ""},
		{"check(os.date('!%Y-%m-%d %H:%M:%S', 86400 * 365) == '1971-01-01 00:00:00')", ""},
		{"local t = os.date('*t', 0)\n"
		 "check((t.year == 1970 or t.year == 1969) and t.month >= 1 and t.month <= 12)\n"
		 "check(t.wday >= 1 and t.wday <= 7 and t.yday >= 1 and type(t.isdst) == 'boolean')",
		 ""},
		{"check(os.date('!%Y', -1) == os.date('!%Y'))", ""},
		{"local noon = os.time{year = 2000, month = 1, day = 1}\n"
		 "check(noon == os.time{year = 2000, month = 1, day = 1, hour = 12, min = 0, sec = 0})\n"
		 "check(os.date('%H:%M:%S', noon) == '12:00:00')\n"
		 "check(os.time{year = '2000', month = 1.7, day = 1} == noon)",
		 ""},
		{"check(os.difftime(5) == 5 and isint(os.difftime(7.9, 2)) and os.difftime(7.9, 2) == 5)", ""},
		{"check(type(os.setlocale()) == 'string')", ""},
		{"check(os.getenv('PATH') ~= nil and os.getenv('NO_SUCH_VARIABLE_HERE') == nil)", ""},
	});
	// An empty format gives the same error as one whose result is too long. A field of the wrong
	// type, such as a table for the month, is reported as missing.
	ExpectRaises({
		{"os.date('')", "`date' format too long"},
		{"os.date(string.rep('%c', 200))", "`date' format too long"},
		{"os.time{year = 2000, month = 1}", "field `day' missing in date table"},
		{"os.time{year = 2000, month = {}, day = 1}", "field `month' missing in date table"},
		{"os.time(5)", "table expected, got number)"},
		{"os.difftime('x')", "number expected, got string)"},
		{"os.tmpname()", "`tmpname' not supported"},
		{"os.setlocale(nil, 'colour')", "invalid option 'colour')"},
		{"os.setlocale({})", "string expected, got table)"},
	});
}

TEST_F(ScriptOs, ExecRunsProgramsWithoutAShell)
{
	// The zero byte inside 'one\0two' shows that input and output are carried by length. A program
	// that cannot be started gives code 2 and a message in third place instead of raising. The
	// search for 'mirt_tests' needs a running process of that name, so renaming the test program
	// breaks it.
	RunCases({
		{"local code, out, err, pid = os.exec('true')\n"
		 "check(code == 0 and out == '' and err == '' and isint(pid) and pid > 0)",
		 ""},
		// The standard input arrives through its file; the output comes back.
		{"local code, out, err, pid = os.exec{command = 'cat', stdin = 'one\\0two', wait = true}\n"
		 "check(code == 0 and out == 'one\\0two' and err == '' and pid > 0, out)",
		 ""},
		{"local code, out, err = os.exec{command = 'sh -c \"echo out; echo err >&2; exit 3\"', wait = true}\n"
		 "check(code == 3 and out == 'out\\n' and err == 'err\\n', out .. err)",
		 ""},
		// Shell syntax is no syntax here: the words are the arguments.
		{"local code, out = os.exec{command = 'echo a; echo b', wait = true}\n"
		 "check(code == 0 and out == 'a; echo b\\n', out)",
		 ""},
		{"local code, out, message = os.exec{command = 'no-such-program-anywhere', wait = true}\n"
		 "check(code == 2 and out == '' and type(message) == 'string')",
		 ""},
		{"check(os.execute('exit 7') == 7)", ""},
		{"local names = os.enumprocesses()\n"
		 "local found for _, name in ipairs(names) do found = found or name == 'mirt_tests' end\n"
		 "check(found)",
		 ""},
	});
	// Option types are strict: 1 or 'yes' does not pass for a boolean.
	ExpectRaises({
		{"os.exec(true)", "table or string expected."},
		{"os.exec{}", "'command' string expected"},
		{"os.exec{command = 'true', stdin = {}}", "'stdin' should be a string"},
		{"os.exec{command = 'true', title = true}", "'title' should be a string"},
		{"os.exec{command = 'true', wait = 1}", "'wait' should be a boolean"},
		{"os.exec{command = 'true', hidden = 'yes'}", "'hidden' should be a boolean"},
		{"os.exec{command = 'true', minimized = 0}", "'minimized' should be a boolean"},
		{"os.execute({})", "string expected, got table)"},
	});
}

// Two writable mounts, "a/" and "b/".
class ScriptOsFiles : public ScriptOs {
protected:
	void SetUp() override
	{
		// The base set-up is not called; the table is emptied so that paths resolve through these
		// two mounts alone.
		FS::UnmountAll();
		FS::Mount("a/", FS::mfWrite, "a", m_fs, m_a.Path().c_str());
		FS::Mount("b/", FS::mfWrite, "b", m_fs, m_b.Path().c_str());
	}
	void TearDown() override { FS::UnmountAll(); }

	test::TempFolder m_a, m_b;
	// One file system object serves both mounts, each with its own root folder. It is declared
	// after the folders and so is released before them.
	MOR::RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

TEST_F(ScriptOsFiles, RemoveRenameAndCopyGoThroughTheMounts)
{
	m_a.Put("x.txt", "content");
	// The order matters. The refused rename must leave a/x.txt in place for the next one, the copy
	// needs the y.txt that this makes, and the second remove fails because the first succeeded.
	RunCases({
		{"local ok, e = os.rename('a/x.txt', 'b/x.txt') check(ok == nil and e == 'Invalid File Name', e)", ""},
		{"check(os.rename('a/x.txt', 'a/y.txt') == true)", ""},
		{"check(os.copy('a/y.txt', 'b/z.txt') == true)", ""},
		{"local ok, e = os.copy('a/missing', 'b/w') check(ok == nil and e == 'File Not Found', e)", ""},
		{"local ok, e = os.copy('a/y.txt') check(ok == nil and type(e) == 'string')", ""},
		{"check(os.remove('a/y.txt') == true)", ""},
		{"local ok, e = os.remove('a/y.txt') check(ok == nil and type(e) == 'string')", ""},
	});
	EXPECT_FALSE(m_a.Has("x.txt"));
	EXPECT_FALSE(m_a.Has("y.txt"));
	EXPECT_EQ(m_b.Get("z.txt"), "content");
	// The failed copy must not leave an empty target behind.
	EXPECT_FALSE(m_b.Has("w"));
}

} // namespace
