/*
 * Runs the scripts' file operations on a scratch folder and compares what the script receives with
 * the bytes on disk. The shared fixture mounts that folder at the empty path, so a script name
 * such as 'whole' can be checked directly through m_dir. Synchronous calls return their results at
 * once, while asynchronous ones return an id and hand the results to AsyncOpDone during a
 * dispatch. The long-read tests set the number of I/O workers to zero between start and read,
 * which gives them a fixed moment to change the file, stop the read or close its script state.
 */
#include "VEX/serial/asyncFileOp.h"

#include <xxhash.h>

#include <filesystem>
#include <functional>

#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/serial/asyncTestSupport.h"

namespace {

using MOR::RCPtr;

// The file operations run synchronously (mode nil) unless the test is about
// their dispatch: the same ReadParams, Execute and PushResults run either
// way. A scratch folder is mounted writable at the empty path.
class AsyncFileOps : public test::AsyncOpsTest {
protected:
	void SetUp() override
	{
		AsyncOpsTest::SetUp();
		FS::UnmountAll();
		// Compressed files are opened through this table by signature, so both openers are
		// registered before a test reads such a file back.
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		FS::Mount("", FS::mfWrite, "scratch", m_fs, m_dir.Path().c_str());
	}
	void TearDown() override
	{
		AsyncOpsTest::TearDown();
		// Unmounting comes before the members die, as the mount refers to m_fs and to the folder
		// of m_dir.
		FS::UnmountAll();
	}

	test::TempFolder m_dir;
	RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

TEST_F(AsyncFileOps, StringToFileOverwritesAppendsAndWritesAtOffsets)
{
	m_dir.Put("four", "wxyz");
	// The fourth argument chooses the kind of write: nil replaces the file, -1 appends, and zero
	// or more writes at that offset. A table is joined from its strings, numbers and pstr values,
	// while the nested table and the boolean are skipped: 'ab', 12, 'Pq' and 'cd' become
	// "ab12Pqcd".
	ASSERT_EQ(Run("local p = pstr('Pq')\n"
				  "check(select('#', async.AsyncStringToFile(nil, 'whole', 'old text')) == 0)\n"
				  "check(async.AsyncStringToFile(nil, 'whole', {'ab', 12, p, {'nested'}, true, 'cd'}) == nil)\n"
				  "async.AsyncStringToFile(nil, 'log', 'one')\n"
				  "async.AsyncStringToFile(nil, 'log', '+two', -1)\n"
				  "async.AsyncStringToFile(nil, 'four', '12', 10)\n"
				  "async.AsyncStringToFile(nil, 'num', 2.5)\n"
				  "async.AsyncStringToFile(nil, 'empty', {})\n"
				  // Compression applies only to a file written whole.
				  "async.AsyncStringToFile(nil, 'plainz', 'kept plain', 0, nil, 'zstd')\n"
				  "async.AsyncStringToFile(nil, 'zlib', 'kept plain', nil, nil, 'zlib')"),
			  "");
	EXPECT_EQ(m_dir.Get("whole"), "ab12Pqcd");
	EXPECT_EQ(m_dir.Get("log"), "one+two");
	// Four old bytes, six zero bytes for the gap from 4 to 9, then two new bytes make 12. The
	// literal is split because "\012" would be read as one octal escape, and the length is given
	// because the text holds zero bytes.
	EXPECT_EQ(m_dir.Get("four"), std::string("wxyz\0\0\0\0\0\0" "12", 12));
	EXPECT_EQ(m_dir.Get("num"), "2.5");
	EXPECT_TRUE(m_dir.Has("empty") && m_dir.Get("empty").empty());
	EXPECT_EQ(m_dir.Get("plainz"), "kept plain");
	// The word 'zlib' is accepted, yet the bytes are stored as they are.
	EXPECT_EQ(m_dir.Get("zlib"), "kept plain");
	// A finished whole write leaves no file with the suffix ".saving" beside its target.
	EXPECT_FALSE(m_dir.Has("whole.saving"));

	m_dir.Put("keep", "precious");
	// A missing parent folder is not created by a write, and an offset below -1 is refused. The
	// fifth argument sets the file's time, which the timestamp attribute must give back unchanged.
	EXPECT_EQ(Run("check(async.AsyncStringToFile(nil, 'nofolder/x', 'a') == 'Path Not Found')\n"
				  "check(async.AsyncStringToFile(nil, 'keep', 'a', -7) == 'Invalid Parameter')\n"
				  "check(async.AsyncStringToFile(nil, 'keep', 'a', nil, 1700000000) == nil)\n"
				  "check(async.AsyncSetFileAttribute(nil, 'keep', 'size', 3) == 'Set size not supported, yet')\n"
				  "local e, t = async.AsyncGetFileAttribute(nil, 'keep', 'timestamp')\n"
				  "check(e == nil and t == 1700000000, t)"),
			  "");
	EXPECT_EQ(m_dir.Get("keep"), "a");
}

TEST_F(AsyncFileOps, ArgumentErrorsReturnTheirTextInPlaceOfAnId)
{
	// The call is pasted in behind "async.". The result is what the script gets, and the report is
	// a piece of the log line that names the operation and its failed check.
	struct Case {
		const char* call;
		const char* result;
		const char* report; // null: nothing reported
	} cases[] = {
		{"AsyncStringToFile(true, 'f')", "missing param", "VEX::AsyncStringToFile::ReadParams: nargs >= 2"},
		{"AsyncStringToFile(true, {}, 'x')", "filename expected", "VEX::AsyncStringToFile::ReadParams: name"},
		{"AsyncStringToFile(true, 'f', false)", "string, pstr or string table expected",
		 "VEX::AsyncStringToFile::ReadParams: !m_error"},
		{"AsyncFileToString(true)", "missing param", "VEX::AsyncFileToString::ReadParams: nargs >= 1"},
		{"AsyncFileToString(nil, 'f', -5)", "negative data size", "VEX::AsyncFileToString::ReadParams: nSize >= -1"},
		{"AsyncSetFileAttribute(true, 'f')", "missing param", "VEX::AsyncSetFileAttribute::ReadParams: nargs >= 2"},
		{"AsyncCopyFile(true, 'a')", "bad params", "VEX::AsyncCopyFile::ReadParams: Invalid Number of Arguments"},
		{"AsyncCopyFile(true, 'a', nil)", "bad params", "VEX::AsyncCopyFile::ReadParams: Expected string"},
		{"AsyncCopyFile(true, 'a', {})", "bad params", "VEX::AsyncCopyFile::ReadParams: Expected string"},
		{"AsyncMountPack(true, 'M/', 'm.rpk', '', 'big')", "bad params",
		 "VEX::AsyncMountPack::ReadParams: Expected number"},
		{"AsyncUnmount(true, 'a', nil)", "bad params", "VEX::AsyncUnmount::ReadParams: Invalid Number of Arguments"},
		{"AsyncCreatePath(true)", "bad params", "VEX::AsyncCreatePath::ReadParams: Invalid Number of Arguments"},
		{"AsyncFileDelete(true, {'a', false})", "bad params", "VEX::AsyncFileDelete::ReadParams: Expected vector<string>"},
		{"AsyncFileDelete(true, '')", "Path Not Found", nullptr},
		{"AsyncFileDelete(nil, {})", "Path Not Found", nullptr},
		{"AsyncFileRename(true, 'a', true)", "bad params", "VEX::AsyncFileRename::ReadParams: Expected string"},
		{"AsyncGetFileAttribute(true, false)", "bad params", "VEX::AsyncGetFileAttribute::ReadParams: Expected string"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.call);
		// The table constructor collects all results, so #r == 1 shows that the error text comes
		// alone. With mode true a successful start would have put a number there.
		const std::string code = std::string("local r = {async.") + c.call + "}\n" +
								 "check(#r == 1 and r[1] == '" + c.result + "', tostring(r[1]))";
		EXPECT_EQ(Run(code.c_str()), "");
		// Taken once per case, so the output searched belongs to this call alone.
		const std::string out = log.Take();
		if (c.report)
			EXPECT_NE(out.find(c.report), std::string::npos) << out;
		else
			EXPECT_EQ(out.find("ReadParams"), std::string::npos) << out;
	}
	// An option word outside its list is a script error of the caller.
	EXPECT_NE(Run("async.AsyncStringToFile(nil, 'f', 'x', nil, nil, 'gzip')").find("invalid option 'gzip'"),
			  std::string::npos);
	// An unknown option raises a script error, which Run returns as text; the argument errors
	// above are ordinary return values instead.
	EXPECT_NE(Run("async.AsyncGetFileAttribute(nil, 'f', 'owner')").find("invalid option 'owner'"), std::string::npos);
	// None of the refused calls naming 'f' may have created it.
	EXPECT_FALSE(m_dir.Has("f"));
}

TEST_F(AsyncFileOps, FileToStringFormats)
{
	// Seven bytes: 'a' at 0, CR LF at 1 and 2, 'b' at 3, two LF at 4 and 5, 'c' at 6. The sizes
	// and offsets below count from this layout.
	m_dir.Put("text", "a\r\nb\n\nc");
	m_dir.Put("one", "a\n");
	const std::string text = "a\r\nb\n\nc";
	const uint32_t hash32 = XXH32(text.data(), text.size(), 0x12345678);
	const uint64_t hash64 = XXH64(text.data(), text.size(), 0x12345678);
	// The script sees the 32-bit hash as a signed number, so a hash of 0xFFFFFFFF would be -1.
	// Without the int32_t step, hashes from 0x80000000 on would not compare equal.
	lua_pushinteger(L, lua_Integer(int32_t(hash32)));
	lua_setglobal(L, "hash32");
	lua_pushinteger(L, lua_Integer(hash64));
	lua_setglobal(L, "hash64");
	// The expected line hash goes in without the int32_t step, so it is never negative.
	lua_pushinteger(L, lua_Integer(XXH32("b", 1, 0x12345678)));
	lua_setglobal(L, "hashB");
	// The arguments after the name are size, offset and format; nil or -1 as size reads to the
	// end. Size 2 at offset 3 gives 'b\n', and size 1 there gives the single line whose hash is
	// hashB. Splitting drops the CR and keeps empty lines, but a final line end adds none: 'a\n'
	// is one line. Offset 7 is exactly the end, so hash and byte count are both 0 without an
	// error.
	EXPECT_EQ(Run("local function read(...) return async.AsyncFileToString(nil, ...) end\n"
				  "local e, s = read('text') check(e == nil and s == 'a\\r\\nb\\n\\nc')\n"
				  "local e, lines = read('text', nil, nil, 'lines')\n"
				  "check(#lines == 4 and lines[1] == 'a' and lines[2] == 'b' and lines[3] == '' and lines[4] == 'c')\n"
				  "e, lines = read('one', -1, 0, 'lines') check(#lines == 1 and lines[1] == 'a')\n"
				  "check(select(2, read('text', 2, 3)) == 'b\\n')\n"
				  "local e, h, n = read('text', nil, nil, 'hash32') check(h == hash32 and n == 7)\n"
				  "e, h, n = read('text', nil, nil, 'hash') check(h == hash64 and n == 7)\n"
				  "local e, p = read('text', 3, 0, 'pstr') check(IsPStr(p))\n"
				  "async.AsyncStringToFile(nil, 'back', p)\n"
				  "check(select('#', read('text', nil, nil, 'compress')) == 1)\n"
				  "e, h = read('text', 1, 3, 'hash_lines') check(#h == 1 and h[1] == hashB)\n"
				  // Past the end nothing is read: no bytes, no hash.
				  "e, s = read('text', nil, 100) check(e == nil and s == '')\n"
				  "e, h, n = read('text', nil, 7, 'hash32') check(e == nil and h == 0 and n == 0)\n"
				  "check(read('missing') == 'File Not Found')\n"
				  "check(read('text', nil, -1) == 'Invalid Parameter')\n"
				  "hash32, hash64, hashB = nil"),
			  "");
	// The pstr held the first three bytes, and writing it back restores them exactly.
	EXPECT_EQ(m_dir.Get("back"), "a\r\n");
}

TEST_F(AsyncFileOps, CompressedFilesReadBackDecompressedUnlessRaw)
{
	// Twelve characters repeated 30000 times make 360000 bytes. The word in how serves as file
	// name and as codec. The last argument of the read, true, skips decompression, so its first
	// four bytes are the stored signature, which lz4 and lz4hc share. The size attribute gives the
	// decompressed length, not the length on disk.
	ASSERT_EQ(Run("data = string.rep('compress me ', 30000)\n"
				  "for _, how in ipairs{'lz4', 'lz4hc', 'zstd'} do\n"
				  "  check(async.AsyncStringToFile(nil, how, data, nil, nil, how, 3) == nil)\n"
				  "  local e, s = async.AsyncFileToString(nil, how) check(s == data, how)\n"
				  "  local e, raw = async.AsyncFileToString(nil, how, 4, 0, 'string', true)\n"
				  "  check(raw == (how == 'zstd' and 'ZSTD' or 'LZ4 '), raw)\n"
				  "end\n"
				  "check(async.AsyncCopyFile(nil, 'lz4', 'copy.raw', 'raw') == nil)\n"
				  "check(async.AsyncCopyFile(nil, 'zstd', 'copy.hc', 'lz4hc') == nil)\n"
				  "check(select(2, async.AsyncFileToString(nil, 'copy.hc')) == data)\n"
				  "local e, t, size = async.AsyncGetFileAttribute(nil, 'copy.hc')\n"
				  "check(e == nil and t > 0 and size == #data)\n"
				  "e, size = async.AsyncGetFileAttribute(nil, 'copy.hc', 'size') check(size == #data)\n"
				  "data = nil"),
			  "");
	// A 'raw' copy moves the stored bytes without decoding them, so the two files match byte for
	// byte.
	EXPECT_EQ(m_dir.Get("copy.raw"), m_dir.Get("lz4"));
	EXPECT_EQ(m_dir.Get("copy.hc").substr(0, 4), "LZ4 ");
	// The copy from zstd was decoded and packed again: under 30000 bytes for 360000 bytes of data
	// shows that it is stored compressed.
	EXPECT_LT(m_dir.Get("copy.hc").size(), 30000u);
}

TEST_F(AsyncFileOps, DeleteRenameCreateAndList)
{
	m_dir.Put("d/a", "1");
	m_dir.Put("d/c", "333");
	m_dir.Put("d/sub/x", "");
	m_dir.Put("d/sub2/y", "");
	// The delete goes on past a missing name: 'd/b' supplies the error, while 'd/a' and 'd/c' are
	// gone and counted as 2. The recursive listing then finds two files, d/sub/z and d/sub2/y. The
	// result has a column such as size only when asked for, and a missing folder gives an empty
	// table instead of an error. The names are sorted first because their order is not part of the
	// check.
	EXPECT_EQ(Run("local e, n = async.AsyncFileDelete(nil, {'d/a', 'd/b', 'd/c'})\n"
				  "check(e == 'File Not Found' and n == 2, e)\n"
				  "check(async.AsyncFileRename(nil, 'd/sub/x', 'd/sub/z') == nil)\n"
				  "check(async.AsyncFileRename(nil, 'd/sub/none', 'd/sub/w') == 'File Not Found')\n"
				  "check(async.AsyncCreatePath(nil, 'd/new/deeper') == nil)\n"
				  "local e, names = async.AsyncListFiles(nil, 'd', '*', 'folders relative')\n"
				  "table.sort(names)\n"
				  "check(e == nil and table.concat(names, ' ') == 'new sub sub2', table.concat(names, ' '))\n"
				  "e, names = async.AsyncListFiles(nil, 'd/', '*', 'recursive size attributes')\n"
				  "check(#names == 2 and #names.size == 2 and names.attributes[1] == 0 and names.modified == nil)\n"
				  "e, names = async.AsyncListFiles(nil, 'missing', '*', 'modified')\n"
				  "check(e == nil and next(names) == nil)"),
			  "");
	EXPECT_FALSE(m_dir.Has("d/a") || m_dir.Has("d/c"));
	EXPECT_TRUE(m_dir.Has("d/sub/z") && m_dir.Has("d/new/deeper"));
}

TEST_F(AsyncFileOps, PacksMountAndUnmountByLabel)
{
	// Without 'create' the second mount needs an existing pack, so reading 'packed' through it
	// shows that the write had reached p.rpk by the time it was unmounted. The label is free after
	// the first unmount, which makes the second one fail.
	EXPECT_EQ(Run("check(async.AsyncMountPack(nil, 'P/', 'p.rpk', 'create,label:p') == nil)\n"
				  "check(async.AsyncStringToFile(nil, 'P/in.txt', 'packed') == nil)\n"
				  "check(async.AsyncUnmount(nil, 'p') == nil)\n"
				  "check(async.AsyncUnmount(nil, 'p') == 'Mount Not Found')\n"
				  "check(async.AsyncFileToString(nil, 'P/in.txt') == 'File Not Found')\n"
				  "check(async.AsyncMountPack(nil, 'P/', 'p.rpk') == nil)\n"
				  "check(select(2, async.AsyncFileToString(nil, 'P/in.txt')) == 'packed')"),
			  "");
}

TEST_F(AsyncFileOps, ResultsArriveThroughAsyncOpDone)
{
	m_dir.Put("f", "x\ny");
	m_dir.Put("g", "");
	// Results are filed by id because the three operations may finish in any order.
	ASSERT_EQ(Run("got = {}\n"
				  "function AsyncOpDone(id, ...) got[id] = {...} end\n"
				  "read = async.AsyncFileToString(true, 'f', nil, nil, 'lines')\n"
				  "missing = async.AsyncFileToString(true, 'none')\n"
				  "deleted = async.AsyncFileDelete(true, {'g', 'none'})"),
			  "");
	EXPECT_TRUE(DispatchUntil("got[read] and got[missing] and got[deleted]"));
	// Past the id, the handler gets what a synchronous call returns: error first, then values. A
	// failed read passes the error alone, while the delete adds its count of 1 for 'g'.
	EXPECT_EQ(Run("check(got[read][1] == nil and got[read][2][2] == 'y')\n"
				  "check(#got[missing] == 1 and got[missing][1] == 'File Not Found')\n"
				  "check(got[deleted][1] == 'File Not Found' and got[deleted][2] == 1)\n"
				  "read, missing, deleted = nil"),
			  "");
}

// --- Long reads, whose bytes land in their script string in place --------------

// Bytes that differ from place to place (nibbles, so that a compressed copy
// stays about as long).
std::string LongBytes(size_t n, uint32_t seed)
{
	// A xorshift generator fills the string. Seed 1 becomes 270369, whose low four bits are 1, so
	// the text starts with 'b'; the letters run from 'a' to 'p'. The seed must not be 0, which
	// would stay 0 and give nothing but 'a'.
	std::string s(n, '\0');
	for (char& c : s) {
		seed ^= seed << 13;
		seed ^= seed >> 17;
		seed ^= seed << 5;
		c = char('a' + (seed & 15));
	}
	return s;
}

class AsyncLongReads : public AsyncFileOps {
protected:
	// 1048583 bytes, an odd length, so the data does not end on a block boundary of any even size.
	static constexpr size_t kLong = (1u << 20) + 7;

	// Starts a read with its workers held off; between the start and the
	// read the test may change the file.
	void Start(const std::string& args)
	{
		// With no workers the read stays queued while its start has already returned the id.
		// Finish must follow to let it run, unless the test stops it.
		VEX::IOTaskThreads.Set(0);
		// "got or {}" keeps the answers of earlier reads, so one test can call Start repeatedly
		// and tell them apart by id.
		const std::string code = "got = got or {}\n"
								 "function AsyncOpDone(id, ...) got[id] = {...} end\n"
								 "id = async.AsyncFileToString(true, " + args + ")";
		ASSERT_EQ(Run(code.c_str()), "");
	}
	// Lets the workers read, then dispatches until the read has answered:
	// its error text, or "" and its bytes.
	std::pair<std::string, std::string> Finish()
	{
		VEX::IOTaskThreads.Set(2);
		EXPECT_TRUE(DispatchUntil("got[id]"));
		// The two results are moved to globals because lua_getglobal can fetch those by name.
		Run("readError, readBytes = got[id][1], got[id][2]");
		std::pair<std::string, std::string> result;
		lua_getglobal(L, "readError");
		lua_getglobal(L, "readBytes");
		size_t n = 0;
		// A nil gives a null pointer and leaves the text empty, so a successful read has "" as its
		// error. Copying by length keeps zero bytes in the data.
		if (const char* text = lua_tolstring(L, -2, &n))
			result.first.assign(text, n);
		if (const char* bytes = lua_tolstring(L, -1, &n))
			result.second.assign(bytes, n);
		lua_pop(L, 2);
		Run("readError, readBytes, id = nil");
		return result;
	}
	// The script heap in use after full collections, in KiB.
	double HeapKiB()
	{
		// An object with a finalizer survives the collection that finds it dead and is freed by
		// the next one, so two runs are needed for a steady figure.
		lua_gc(L, LUA_GCCOLLECT, 0);
		lua_gc(L, LUA_GCCOLLECT, 0);
		return lua_gc(L, LUA_GCCOUNT, 0) + lua_gc(L, LUA_GCCOUNTB, 0) / 1024.0;
	}
};

TEST_F(AsyncLongReads, TheResultIsThePlainReadWhateverTheFileDidSinceTheStart)
{
	const std::string first = LongBytes(kLong, 1);
	// The change is made between start and read. The expected text is computed from the file as it
	// is at the read, so a result sized or filled from the earlier state fails.
	struct Case {
		const char* what;
		const char* args;
		std::function<void(test::TempFolder&)> change;
		std::function<std::string(const std::string&)> expected; // of the file at the read
	} cases[] = {
		{"unchanged", "'long'", nullptr, [](const std::string& now) { return now; }},
		{"a part at an offset", "'long', 300000, 5", nullptr,
		 [](const std::string& now) { return now.substr(5, 300000); }},
		{"grown", "'long'", [](test::TempFolder& dir) { dir.Put("long", dir.Get("long") + "tail"); },
		 [](const std::string& now) { return now; }},
		{"shrunk", "'long'", [](test::TempFolder& dir) { dir.Put("long", dir.Get("long").substr(0, 700000)); },
		 [](const std::string& now) { return now; }},
		{"rewritten at the same length", "'long'", [](test::TempFolder& dir) { dir.Put("long", LongBytes(kLong, 2)); },
		 [](const std::string& now) { return now; }},
		{"cut below the part", "'long', nil, 1000", [](test::TempFolder& dir) { dir.Put("long", "short"); },
		 [](const std::string&) { return std::string(); }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		// The previous case may have changed the file, so each one begins with the same bytes.
		m_dir.Put("long", first);
		Start(c.args);
		// The string made at the start lives through full collections.
		lua_gc(L, LUA_GCCOLLECT, 0);
		// An empty function tests false, which is how the first two cases leave the file alone.
		if (c.change)
			c.change(m_dir);
		const auto [error, bytes] = Finish();
		EXPECT_EQ(error, "");
		const std::string expected = c.expected(m_dir.Get("long"));
		// The string was sized at the start, so these cases need another length: 1048587 bytes
		// when grown, 700000 when shrunk, and none when offset 1000 lies past a file of five
		// bytes.
		EXPECT_EQ(bytes.size(), expected.size());
		// Compared as a plain condition, so that a mismatch does not print a megabyte of text.
		EXPECT_TRUE(bytes == expected);
	}

	m_dir.Put("long", first);
	Start("'long'");
	// The file existed at the start, so the error has to come from the read itself.
	std::filesystem::remove(m_dir / "long");
	EXPECT_EQ(Finish().first, "File Not Found");

	// A run at once reads in place too.
	m_dir.Put("long", first);
	lua_pushlstring(L, first.data(), first.size());
	lua_setglobal(L, "first");
	EXPECT_EQ(Run("local e, s = async.AsyncFileToString(nil, 'long') check(e == nil and s == first) first = nil"), "");
}

TEST_F(AsyncLongReads, AReadErrorGivesThePlainReadsText)
{
	// A compressed file whose pages are damaged past its header: it opens,
	// and its read fails.
	const std::string bytes = LongBytes(kLong, 5);
	lua_pushlstring(L, bytes.data(), bytes.size());
	lua_setglobal(L, "bytes");
	ASSERT_EQ(Run("check(async.AsyncStringToFile(nil, 'packed', bytes, nil, nil, 'zstd') == nil) bytes = nil"), "");
	std::string stored = m_dir.Get("packed");
	// Each byte carries four random bits, so the packed file stays near half of 1048583 bytes. At
	// more than 256 KiB, the middle overwritten next lies far behind the header.
	ASSERT_GT(stored.size(), 256u << 10);
	std::fill(stored.begin() + ptrdiff_t(stored.size() / 2), stored.begin() + ptrdiff_t(stored.size() / 2 + 4096), '\xff');
	m_dir.Put("packed", stored);

	RCPtr<MOR::IBlock> file;
	// OpenFile and Read return null on success and an error text otherwise. This direct read
	// supplies the text that the script must receive.
	ASSERT_EQ(FS::OpenFile(file, "packed", FS::ofRead | FS::ofShareWrite), nullptr);
	ASSERT_EQ(file->GetSize(), kLong);
	std::string plain(kLong, '\0');
	const char* expected = file->Read(0, plain.data(), plain.size());
	ASSERT_NE(expected, nullptr);
	file.reset();

	Start("'packed'");
	// The error comes without bytes: what was read before the damaged page is not handed over.
	EXPECT_EQ(Finish(), std::make_pair(std::string(expected), std::string()));
}

TEST_F(AsyncLongReads, AStoppedReadLeavesNothingBehind)
{
	m_dir.Put("long", LongBytes(kLong, 3));
	// The table and the handler exist before the heap is measured, so that the difference seen
	// later is the read's own.
	ASSERT_EQ(Run("got = {} function AsyncOpDone(id, ...) got[id] = {...} end"), "");
	const double before = HeapKiB();
	Start("'long'");
	EXPECT_GT(HeapKiB(), before + kLong / 1024.0); // the string waits for the read
	// No worker runs yet, so the stop reaches an operation that is still queued.
	ASSERT_EQ(Run("check(AsyncOpStop(id))"), "");
	VEX::IOTaskThreads.Set(2);
	// The stopped op ends on its worker; the next dispatch lets its string go.
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	// The waiting string takes about 1024 KiB, far more than the 64 KiB allowed for small changes,
	// so the loop cannot end while it is held. The deadline turns a string that is never released
	// into a failed check instead of an endless loop.
	while (HeapKiB() > before + 64 && std::chrono::steady_clock::now() < deadline) {
		VEX::ProcessDoneAsyncOps(L);
		std::this_thread::yield();
	}
	EXPECT_LE(HeapKiB(), before + 64);
	EXPECT_EQ(Run("check(next(got) == nil) id = nil"), "");
}

TEST_F(AsyncLongReads, AReadWhoseStateClosesIsStillDeliveredWhole)
{
	const std::string bytes = LongBytes(kLong, 4);
	m_dir.Put("long", bytes);
	ASSERT_EQ(Run("got = {} function AsyncOpDone(id, ...) got[id] = {...} end"), "");
	// The script state that started the read closes either while the read is still queued or after
	// its bytes have arrived. In both cases the dispatch on L must deliver all of them.
	for (const bool readFirst : {false, true}) {
		SCOPED_TRACE(readFirst ? "closed after the read" : "closed before the read");
		lua_Integer id = 0;
		{
			test::LuaState other;
			VEX::RegisterAsyncLuaOps(other);
			VEX::IOTaskThreads.Set(readFirst ? 1 : 0);
			ASSERT_EQ(other.Run("id = async.AsyncFileToString(true, 'long')"), "");
			lua_getglobal(other, "id");
			// The id is copied out while the other state still exists; it is what connects the
			// later answer to this read.
			id = lua_tointeger(other, -1);
			lua_pop(other, 1);
			if (readFirst) { // one worker: the task behind the read ends after it
				std::atomic<bool> ran{false};
				auto mark = [&ran] { ran.store(true); };
				// The task lives on this stack frame, so it must be waited for before the block
				// ends.
				MOR::FunctionTask<decltype(mark)> after(mark);
				MOR::IOTasks.Submit(&after);
				MOR::IOTasks.Wait(&after, true);
			}
		}
		VEX::IOTaskThreads.Set(2);
		// Finish looks up got[id] in L, so the id from the closed state is set there as a global.
		lua_pushinteger(L, id);
		lua_setglobal(L, "id");
		const auto [error, got] = Finish();
		EXPECT_EQ(error, "");
		EXPECT_TRUE(got == bytes);
	}
}

} // namespace
