#include "VEX/serial/asyncFileOp.h"

#include <xxhash.h>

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
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		FS::Mount("", FS::mfWrite, "scratch", m_fs, m_dir.Path().c_str());
	}
	void TearDown() override
	{
		AsyncOpsTest::TearDown();
		FS::UnmountAll();
	}

	test::TempFolder m_dir;
	RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

TEST_F(AsyncFileOps, StringToFileOverwritesAppendsAndWritesAtOffsets)
{
	m_dir.Put("four", "wxyz");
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
	EXPECT_EQ(m_dir.Get("four"), std::string("wxyz\0\0\0\0\0\0" "12", 12));
	EXPECT_EQ(m_dir.Get("num"), "2.5");
	EXPECT_TRUE(m_dir.Has("empty") && m_dir.Get("empty").empty());
	EXPECT_EQ(m_dir.Get("plainz"), "kept plain");
	EXPECT_EQ(m_dir.Get("zlib"), "kept plain");
	EXPECT_FALSE(m_dir.Has("whole.saving"));

	m_dir.Put("keep", "precious");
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
		const std::string code = std::string("local r = {async.") + c.call + "}\n" +
								 "check(#r == 1 and r[1] == '" + c.result + "', tostring(r[1]))";
		EXPECT_EQ(Run(code.c_str()), "");
		const std::string out = log.Take();
		if (c.report)
			EXPECT_NE(out.find(c.report), std::string::npos) << out;
		else
			EXPECT_EQ(out.find("ReadParams"), std::string::npos) << out;
	}
	// An option word outside its list is a script error of the caller.
	EXPECT_NE(Run("async.AsyncStringToFile(nil, 'f', 'x', nil, nil, 'gzip')").find("invalid option 'gzip'"),
			  std::string::npos);
	EXPECT_NE(Run("async.AsyncGetFileAttribute(nil, 'f', 'owner')").find("invalid option 'owner'"), std::string::npos);
	EXPECT_FALSE(m_dir.Has("f"));
}

TEST_F(AsyncFileOps, FileToStringFormats)
{
	m_dir.Put("text", "a\r\nb\n\nc");
	m_dir.Put("one", "a\n");
	const std::string text = "a\r\nb\n\nc";
	const uint32_t hash32 = XXH32(text.data(), text.size(), 0x12345678);
	const uint64_t hash64 = XXH64(text.data(), text.size(), 0x12345678);
	lua_pushinteger(L, lua_Integer(int32_t(hash32)));
	lua_setglobal(L, "hash32");
	lua_pushinteger(L, lua_Integer(hash64));
	lua_setglobal(L, "hash64");
	lua_pushinteger(L, lua_Integer(XXH32("b", 1, 0x12345678)));
	lua_setglobal(L, "hashB");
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
	EXPECT_EQ(m_dir.Get("back"), "a\r\n");
}

TEST_F(AsyncFileOps, CompressedFilesReadBackDecompressedUnlessRaw)
{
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
	EXPECT_EQ(m_dir.Get("copy.raw"), m_dir.Get("lz4"));
	EXPECT_EQ(m_dir.Get("copy.hc").substr(0, 4), "LZ4 ");
	EXPECT_LT(m_dir.Get("copy.hc").size(), 30000u);
}

TEST_F(AsyncFileOps, DeleteRenameCreateAndList)
{
	m_dir.Put("d/a", "1");
	m_dir.Put("d/c", "333");
	m_dir.Put("d/sub/x", "");
	m_dir.Put("d/sub2/y", "");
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
	ASSERT_EQ(Run("got = {}\n"
				  "function AsyncOpDone(id, ...) got[id] = {...} end\n"
				  "read = async.AsyncFileToString(true, 'f', nil, nil, 'lines')\n"
				  "missing = async.AsyncFileToString(true, 'none')\n"
				  "deleted = async.AsyncFileDelete(true, {'g', 'none'})"),
			  "");
	EXPECT_TRUE(DispatchUntil("got[read] and got[missing] and got[deleted]"));
	EXPECT_EQ(Run("check(got[read][1] == nil and got[read][2][2] == 'y')\n"
				  "check(#got[missing] == 1 and got[missing][1] == 'File Not Found')\n"
				  "check(got[deleted][1] == 'File Not Found' and got[deleted][2] == 1)\n"
				  "read, missing, deleted = nil"),
			  "");
}

} // namespace
