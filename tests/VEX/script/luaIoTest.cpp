#include "VEX/script/luaIo.h"

#include "MOR/streams/crPageCompress.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

using MOR::RCPtr;

// Scripts on the main state with a scratch folder mounted writable at the
// empty path.
class ScriptIo : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		FS::Mount("", FS::mfWrite, "io", m_fs, m_dir.Path().c_str());
	}
	void TearDown() override
	{
		// The defaults hold their files until replaced: they go, and the
		// collector closes what the test left open.
		EXPECT_EQ(test::RunIn(L, "local files = debug.getregistry()['VEX.File']\n"
								 "files._input, files._output, got = nil\n"
								 "collectgarbage()"),
				  "");
		MountTableTest::TearDown();
	}
	std::string Run(const char* code) { return test::RunIn(L, code); }

	test::LogCapture log;
	test::TempFolder m_dir;
	RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
	lua_State* L = test::MainLuaState();
};

TEST_F(ScriptIo, OpeningAndMisusedHandles)
{
	m_dir.Put("ten", "0123456789");
	EXPECT_EQ(Run("local f, e = io.open('nofolder/x', 'w') check(f == nil and e == 'Path Not Found', e)\n"
				  "f, e = io.open('missing') check(f == nil and e == 'File Not Found', e)\n"
				  "f = io.open('ten')\n"
				  "check(io.type(f) == 'file' and tostring(f) == 'FILE: open' and io.type(5) == nil)\n"
				  "check(f:close() == true and io.type(f) == 'closed file' and tostring(f) == 'FILE: closed')\n"
				  "check(getmetatable(f).__tostring({}) == 'FILE: invalid handle')\n"
				  "check(select('#', getmetatable(f).__persist(f)) == 0)\n"
				  "got = f"),
			  "");
	struct Case {
		const char* code;
		const char* error; // the end of the raised message
	} cases[] = {
		{"got:close()", "attempt to use a closed file"},
		{"got:read()", "attempt to use a closed file"},
		{"getmetatable(got).read({})", "bad argument #1 to 'read' (bad file)"},
		{"io.read()", "bad argument #1 to 'read' (bad file)"},
		{"io.input('missing')", "bad argument #1 to 'input' (missing: File Not Found)"},
		{"io.lines('missing')", "bad argument #1 to 'lines' (File Not Found)"},
		{"io.open({})", "bad argument #1 to 'open' (string expected, got table)"},
		{"io.popen('ls')", "`popen' not supported"},
		{"io.tmpfile()", "`tmpfile' not supported"},
		{"io.open('ten'):read('*w')", "obsolete option `*w' to `read'"},
		{"io.open('ten'):read('*x')", "bad argument #1 to 'read' (invalid format)"},
		{"io.open('ten'):read('l')", "bad argument #1 to 'read' (invalid option)"},
		{"io.open('ten'):seek('top')", "bad argument #1 to 'seek' (invalid option 'top')"},
		{"io.open('other', 'w'):write(true)", "bad argument #1 to 'write' (string expected, got boolean)"},
	};
	for (const Case& c : cases) {
		const std::string error = Run(c.code);
		EXPECT_TRUE(error.size() >= strlen(c.error) && error.compare(error.size() - strlen(c.error), strlen(c.error), c.error) == 0)
			<< c.code << " raised: " << error;
	}
}

TEST_F(ScriptIo, ReadFormats)
{
	m_dir.Put("n", " -42x\xff");
	EXPECT_EQ(Run("local f = io.open('n')\n"
				  "check(f:read('*n') == -42 and f:seek() == 4)\n"
				  "check(f:read('*n') == 0 and f:seek() == 4)\n"
				  "check(f:read(1) == 'x' and f:read(0) == '' and f:read(5) == '\\xff')\n"
				  "check(f:read(0) == nil and f:read('*n') == nil and f:read('*a') == '')\n"
				  "f:seek('set', 1)\n"
				  "local a, b, c, d = f:read(2, '*a', 1, 2)\n"
				  "check(a == '-4' and b == '2x\\xff' and c == nil and d == nil)\n"
				  "check(select('#', f:read(1, 1)) == 1)\n"
				  "check(f:seek('end', -1) == 5 and f:seek('cur', 2) == 7 and f:read(1) == nil)\n"
				  "io.input(f) check(io.input() == f and io.read('*a') == '')"),
			  "");
}

TEST_F(ScriptIo, WritesGrowTheFileAndAppendModeStartsAtTheEnd)
{
	EXPECT_EQ(Run("local f = io.open('w', 'w')\n"
				  "check(f:write(1.9, -2.5, 'ab', {1.5, 'x', {}, 2}) == true)\n"
				  "check(f:seek('set', 12) == 12 and f:write('!') and f:seek('end') == 13)\n"
				  "f:close()\n"
				  "f = io.open('w', 'a') check(f:seek() == 13) f:write('+') f:close()\n"
				  "io.output('o') io.write('out') io.close() check(io.type(io.output()) == 'closed file')\n"
				  "check(io.open('w', 'r'):write('x') == nil)"),
			  "");
	EXPECT_EQ(m_dir.Get("w"), std::string("1-3ab1.5x2\0\0!+", 14));
	EXPECT_EQ(m_dir.Get("o"), "out");
	EXPECT_EQ(Run("local ok, e = io.open('w', 'r'):write('x') check(ok == nil and type(e) == 'string', e)"), "");
}

TEST_F(ScriptIo, RawModeReadsTheStoredBytesOfACompressedFile)
{
	const std::string text = test::Compressible(50000);
	{
		RCPtr<MOR::IBlock> file, packed;
		ASSERT_EQ(m_fs->Open(file, (m_dir / "c").c_str(), 0xF), nullptr);
		ASSERT_EQ(MOR::CreateLZ4Block(packed, file, 0x10000), nullptr);
		ASSERT_EQ(packed->SetSize(text.size()), nullptr);
		ASSERT_EQ(packed->Write(0, text.data(), text.size()), nullptr);
	}
	lua_pushlstring(L, text.data(), text.size());
	lua_setglobal(L, "got");
	EXPECT_EQ(Run("check(io.open('c'):read('*a') == got)\n"
				  "local stored = io.open('c', 'r~'):read('*a')\n"
				  "check(stored:sub(1, 4) == 'LZ4 ' and #stored < #got and io.getsize('c', true) == #stored)\n"
				  "check(io.getsize('c') == #got and io.getsize('missing') == 0 and io.getsize() == 0)"),
			  "");
}

TEST_F(ScriptIo, LineIteratorsAndTheirEnd)
{
	m_dir.Put("lines", "a\nb\r\nc");
	EXPECT_EQ(Run("local all = {}\n"
				  "for line in io.lines('lines') do all[#all + 1] = line end\n"
				  "check(#all == 2 and all[1] == 'a\\nb' and all[2] == 'c')\n"
				  "local f = io.open('lines')\n"
				  "local it = f:lines() check(it() == 'a\\nb' and it() == 'c' and it() == nil and io.type(f) == 'file')\n"
				  "f:close()\n"
				  "local ok, e = pcall(it) check(not ok and e:find('file is already closed$'), e)\n"
				  "io.input('lines') check(io.read() == 'a\\nb' and io.read('*l') == 'c' and io.read() == nil)\n"
				  "for line in io.lines() do check(false) end"),
			  "");
}

// The line rules over a block of memory and over a file, whose bytes the
// reader sees through a window.
TEST_F(ScriptIo, LinesEndAtTheFirstTerminatorOfThePreferenceOrder)
{
	const std::string longLine(70000, 'z');
	// More short lines than the reader's buffer holds.
	std::string manyLines;
	std::vector<std::string> manyExpected(60000, "line");
	for (size_t i = 0; i < manyExpected.size(); ++i)
		manyLines += "line\n";
	manyLines += "end";
	manyExpected.push_back("end");
	struct Case {
		std::string bytes;
		std::vector<std::string> lines;
	} cases[] = {
		{"a\nb\r\nc", {"a\nb", "c"}},     // CR LF anywhere in the window wins
		{"x\ny\n\nz", {"x", "y", "", "z"}},
		{"a\n\rb\rc", {"a", "b", "c"}},    // then LF CR
		{"a\rb\r", {"a", "b"}},
		{"last", {"last"}},
		{"", {}},
		{longLine + "\n" + longLine, {longLine, longLine}},
		{std::string(32767, 'w') + "\r\nv", {std::string(32767, 'w'), "v"}},
		// A CR LF beyond the first window does not end its first line.
		{"a\n" + std::string(40000, 'q') + "\r\nb", {"a", std::string(40000, 'q'), "b"}},
		{manyLines, manyExpected},
	};
	for (const Case& c : cases) {
		m_dir.Put("f", c.bytes);
		RCPtr<MOR::IBlock> memory = new MOR::CMemBlock();
		ASSERT_EQ(memory->SetSize(c.bytes.size()), nullptr);
		ASSERT_EQ(memory->Write(0, c.bytes.data(), c.bytes.size()), nullptr);
		RCPtr<MOR::IBlock> file;
		ASSERT_EQ(FS::OpenFile(file, "f", FS::ofRead), nullptr);
		for (MOR::IBlock* block : {memory.get(), file.get()}) {
			block->AddRef(); // the handle's reference
			VEX::LuaFile handle{block, 0, nullptr};
			std::vector<std::string> lines;
			while (VEX::LuaReadLine(L, &handle)) {
				size_t length;
				const char* text = lua_tolstring(L, -1, &length);
				lines.emplace_back(text, length);
				lua_pop(L, 1);
			}
			EXPECT_EQ(lines, c.lines) << c.bytes.substr(0, 20);
			EXPECT_EQ(handle.position, c.bytes.size());
			VEX::CloseLuaFile(&handle);
		}
	}
}

// A file is read through a buffer that is refilled as the lines go by, a
// block in memory in place: on text longer than the buffer, with stretches
// of LF lines between stretches of every kind of terminator, both give the
// same lines.
TEST_F(ScriptIo, BufferedAndInMemoryLinesAgree)
{
	std::string bytes;
	uint32_t seed = 7;
	const char* const ends[] = {"\n", "\n", "\n", "\n", "\r", "\r\n", "\n\r", ""};
	while (bytes.size() < 700000) {
		seed = seed * 1103515245 + 12345;
		bytes.append(1 + (seed >> 16) % 90, char('a' + seed % 26));
		bytes += ends[bytes.size() / 50000 % 3 == 0 ? (seed >> 8) % 8 : 0];
	}
	m_dir.Put("f", bytes);
	RCPtr<MOR::IBlock> memory = new MOR::CMemBlock();
	ASSERT_EQ(memory->SetSize(bytes.size()), nullptr);
	ASSERT_EQ(memory->Write(0, bytes.data(), bytes.size()), nullptr);
	RCPtr<MOR::IBlock> file;
	ASSERT_EQ(FS::OpenFile(file, "f", FS::ofRead), nullptr);
	std::vector<std::string> lines[2];
	for (int i = 0; i < 2; ++i) {
		MOR::IBlock* block = i == 0 ? memory.get() : file.get();
		block->AddRef(); // the handle's reference
		VEX::LuaFile handle{block, 0, nullptr};
		while (VEX::LuaReadLine(L, &handle)) {
			size_t length;
			const char* text = lua_tolstring(L, -1, &length);
			lines[i].emplace_back(text, length);
			lua_pop(L, 1);
		}
		EXPECT_EQ(handle.position, bytes.size());
		VEX::CloseLuaFile(&handle);
	}
	EXPECT_GT(lines[0].size(), 5000u);
	EXPECT_EQ(lines[0], lines[1]);
}

// A position so far past the end that its line's window would wrap around
// the number range read bytes in front of the buffer as a line.
TEST_F(ScriptIo, ALineReadFarPastTheEndGivesNil)
{
	std::string bytes;
	while (bytes.size() < 100000)
		bytes += "line\n";
	m_dir.Put("f", bytes);
	EXPECT_EQ(Run("local f = io.open('f')\n"
				  "for _, offset in ipairs{-1, -5, -32767, -65536} do\n"
				  "  f:seek('set', 5) check(f:read() == 'line')\n"
				  "  f:seek('set', offset) check(f:read() == nil, offset)\n"
				  "end\n"
				  "f:close()"),
			  "");
}

// Short lines are the interned strings of their bytes: the same object as
// the text made any other way, and their own blocks, however often the
// collector has freed the earlier lines in between. A string of the same
// size made right after a line would take the line's block were it free.
TEST_F(ScriptIo, ShortLinesAreTheInternedStringsOfTheirBytes)
{
	// Every length up to the longest interned one and past it, over and over:
	// more than a window of the reader's buffer.
	std::string bytes;
	for (int round = 0; round < 100; ++round) {
		for (int n = 0; n <= 42; ++n)
			bytes += std::string(size_t(n), char('a' + n % 26)) + "\n";
	}
	m_dir.Put("f", bytes);
	EXPECT_EQ(Run("local function text(n) return string.rep(string.char(97 + n % 26), n) end\n"
				  "local lines = 0\n"
				  "for round = 1, 4 do\n"
				  "  local n = 0\n"
				  "  for line in io.lines('f') do\n"
				  "    local other = string.rep('#', n)\n"
				  "    check(#line == n and rawequal(line, text(n)), line)\n"
				  "    n = (n + 1) % 43\n"
				  "    lines = lines + 1\n"
				  "    if lines % 500 == 0 then collectgarbage() end\n"
				  "  end\n"
				  "  collectgarbage()\n"
				  "end"),
			  "");
}

// A pack whose folder loops back to its root made the recursive listing
// recurse until the stack overflowed; it lists nothing now.
TEST_F(ScriptIo, RecursiveListingOfALoopingPackListsNothing)
{
	const std::string image = test::PackImageWithALoop();
	RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock();
	file->SetSize(image.size());
	file->Write(0, image.data(), image.size());
	RCPtr<FS::IPool> pool;
	ASSERT_EQ(FS::OpenBlockPool(pool, file), nullptr);
	ASSERT_EQ(FS::Mount("loop/", 0, "", new FS::CPackFS(pool)), nullptr);
	EXPECT_EQ(Run("check(#io.listfiles('loop') == 0)\n"
				  "check(#io.listfiles('loop/a', '*', 'flat') == 2)"),
			  "");
}

// The empty folder is what the mounts make of the empty path (here, through a
// native mount without a root, the working folder), never the root that "/"
// names.
TEST_F(ScriptIo, TheEmptyFolderListsTheWorkingFolder)
{
	m_dir.Put("work/a.txt", "a");
	m_dir.Put("work/sub/b.txt", "b");
	ASSERT_EQ(FS::Mount("", 0, "cwd", new FS::CWinFS()), nullptr);
	// The working folder belongs to the process: it changes in a process of its own.
	const auto run = [this] {
		if (chdir((m_dir / "work").c_str()) != 0)
			_exit(2);
		const std::string error = Run("local function set(list) table.sort(list) return table.concat(list, ' ') end\n"
									  "local flat = set(io.listfiles('', '*', 'flat'))\n"
									  "check(flat == 'a.txt sub', flat)\n"
									  "check(set(io.listfiles('')) == 'a.txt sub sub/b.txt')");
		fputs(error.c_str(), stderr);
		_exit(error.empty() ? 0 : 1);
	};
	EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ScriptIo, FolderQueries)
{
	m_dir.Put("d/a.txt", "1");
	m_dir.Put("d/b.lua", "2");
	m_dir.Put("d/sub.txt/c.txt", "3");
	m_dir.Put("d/sub.txt/d.bin", "4");
	EXPECT_EQ(Run("local function set(list) table.sort(list) return table.concat(list, ' ') end\n"
				  "local r = io.listfiles('d', '*.txt')\n"
				  "local sub, inner\n"
				  "for i, e in ipairs(r) do if e == 'd/sub.txt' then sub = i elseif e == 'd/sub.txt/c.txt' then inner = i end end\n"
				  "check(#r == 3 and inner < sub and set(r) == 'd/a.txt d/sub.txt d/sub.txt/c.txt', set(r))\n"
				  "check(set(io.listfiles('d/', '*', 'folders')) == 'd/sub.txt')\n"
				  "check(set(io.listfiles('d', '*', 'flat')) == 'd/a.txt d/b.lua d/sub.txt')\n"
				  "check(#io.listfiles('missing') == 0 and io.listfiles() == nil)\n"
				  "check(io.exists('d/a.txt') and not io.exists('d/none') and not io.exists(''))\n"
				  "check(io.createpath('e/f') == true and io.exists('e/f'))\n"
				  "check(io.getmetadata('d', 'isdirectory') == true and io.getmetadata('d/a.txt', 'isdirectory') == false)\n"
				  "check(io.getmetadata('d/a.txt', 'modification_time') > 0 and io.getmetadata('d/a.txt', 'other') == nil)\n"
				  "local none, e = io.getmetadata('nope', 'creation_time') check(none == nil and e == 'File Not Found')\n"
				  "check(io.getmetadata('d/a.txt', 'os_path'):find('/d/a.txt$'))\n"
				  "check(io.getmetadata('d') == nil)\n"
				  "check(io.getsizeondisk('d/a.txt') >= 0 and io.getsizeondisk() == nil)"),
			  "");
	const std::string out = log.TakeLines();
	EXPECT_NE(out.find("[LUA ERROR] VEX::io_listfiles: Invalid Number of Arguments\n"), std::string::npos) << out;
	EXPECT_NE(out.find("[LUA ERROR] VEX::io_getmetadata: Invalid Number of Arguments\n"), std::string::npos) << out;

	lua_pushstring(L, m_dir.Path().c_str());
	lua_setglobal(L, "got");
	EXPECT_EQ(Run("local name = io.gettmpfilename(got, 'tst')\n"
				  "check(name:sub(1, #got + 3) == got .. 'tst' and #name == #got + 9, name)\n"
				  "check(io.gettmpfilename(got .. 'no/such/folder') == '')"),
			  "");
}

} // namespace
