// The compression and pack operations of the script table "async".
#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/serial/luaSerialize.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "tests/VEX/serial/asyncTestSupport.h"

namespace {

using MOR::RCPtr;

// A scratch folder mounted writable at the empty path; the ops run
// synchronously (mode nil) unless the test is about their dispatch.
class AsyncCompressOps : public test::AsyncOpsTest {
protected:
	void SetUp() override
	{
		AsyncOpsTest::SetUp();
		VEX::RegisterLuaSerialize(L);
		// Mounts are shared by the whole process. Dropping those of earlier tests leaves the
		// scratch folder as what the empty path refers to.
		FS::UnmountAll();
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		FS::Mount("", FS::mfWrite, "scratch", m_fs, m_dir.Path().c_str());
	}
	void TearDown() override
	{
		// Lua fills up a short value list with nil, so this one statement clears all five globals
		// and lets the collector have the large strings and the pstr.
		EXPECT_EQ(Run("text, p, id, id2, list = nil"), "");
		AsyncOpsTest::TearDown();
		FS::UnmountAll();
	}

	// The stored bytes of a file inside a pack, as the pack holds them.
	std::string Stored(const std::string& pack, const std::string& name)
	{
		// An error text is returned in place of the bytes, so a mount or open that fails shows up
		// in the caller's output.
		if (const char* error = FS::MountPack("P/", pack.c_str(), "", 0))
			return error;
		RCPtr<MOR::IBlock> file;
		// Without ofRaw the read would give the unpacked content, and the codec's mark at the
		// start of the stored data could not be seen.
		const char* error = FS::OpenFile(file, ("P/" + name).c_str(), FS::ofRead | FS::ofRaw);
		const std::string bytes = error ? error : test::Content(file);
		// The file is released before its pack is unmounted, and "P/" has to be free again because
		// the next call mounts another pack there.
		file.reset();
		FS::UnmountByPath("P/");
		return bytes;
	}

	// Members are destroyed in reverse order, so the fixture gives up its reference to m_fs before
	// the folder object goes.
	test::TempFolder m_dir;
	RCPtr<FS::CWinFS> m_fs = new FS::CWinFS();
};

TEST_F(AsyncCompressOps, CompressAndDecompressRoundTripInBothModes)
{
	// With mode nil a call returns the error and the result directly. The input may be a string or
	// a pstr; the argument after it decides which of the two comes back. Results are compared with
	// the synchronous Compress, so both ways must produce the same bytes. An empty input succeeds
	// even with 'lz4hc', a name that 'abc' is refused for, and 'zstd\0' fails because the name
	// counts with its full length.
	EXPECT_EQ(Run("text = string.rep('round trip ', 500)\n"
				  "for _, algorithm in ipairs({'lz4', 'zstd'}) do\n"
				  "  local e, block = async.AsyncCompress(nil, text, nil, algorithm)\n"
				  "  check(e == nil and block == Compress(text, algorithm))\n"
				  "  local e, back = async.AsyncDecompress(nil, block)\n"
				  "  check(e == nil and back == text)\n"
				  "  local e, pblock = async.AsyncCompress(nil, pstr(text), true, algorithm)\n"
				  "  check(e == nil and IsPStr(pblock) and Decompress(pblock) == text)\n"
				  "  local e, pback = async.AsyncDecompress(nil, pblock, true)\n"
				  "  check(e == nil and IsPStr(pback) and Compress(pback, algorithm) == block)\n"
				  "end\n"
				  "local e, empty = async.AsyncCompress(nil, '', nil, 'lz4hc')\n"
				  "check(e == nil and empty == '')\n"
				  "check(select(2, async.AsyncCompress(nil, 12345)) == Compress('12345'))\n"
				  "check(async.AsyncCompress(nil, 'abc', false, 'lz4hc') == 'Unknown format')\n"
				  "check(async.AsyncCompress(nil, 'abc', false, 'zstd\\0') == 'Unknown format')\n"
				  "check(async.AsyncDecompress(nil, '\\1\\0\\0\\xC0x') == 'Unknown format')\n"
				  "check(async.AsyncDecompress(nil, 'ab') == 'Unknown format')\n"
				  "check(async.AsyncDecompress(nil, '\\9\\0\\0\\x80x') == 'Unable to decompress')"),
			  "");

	// Started in the background, the results come through AsyncOpDone.
	EXPECT_EQ(Run("got = {}\n"
				  "function AsyncOpDone(id, ...) got[id] = {...} end\n"
				  "id = async.AsyncCompress(true, text, true)\n"),
			  "");
	ASSERT_TRUE(DispatchUntil("got[id] ~= nil"));
	// The first result is a pstr and goes straight into the second op, which is not asked for a
	// pstr and so must deliver a plain string that equals text.
	EXPECT_EQ(Run("check(got[id][1] == nil and IsPStr(got[id][2]))\n"
				  "id2 = async.AsyncDecompress(true, got[id][2])\n"),
			  "");
	ASSERT_TRUE(DispatchUntil("got[id2] ~= nil"));
	EXPECT_EQ(Run("check(got[id2][1] == nil and got[id2][2] == text)"), "");
}

TEST_F(AsyncCompressOps, TheInputIsCopiedWhenTheOpStarts)
{
	// The pstr's bytes are freed and overwritten while the op may still be
	// waiting for its worker.
	ASSERT_EQ(Run("got = {}\n"
				  "function AsyncOpDone(id, ...) got[id] = {...} end\n"
				  "text = string.rep('copied at start ', 4000)\n"
				  "p = pstr(text)\n"
				  "id = async.AsyncCompress(true, p)\n"),
			  "");
	lua_getglobal(L, "p");
	VEX::LuaPStr* p = VEX::lua_topstr(L, -1);
	ASSERT_NE(p, nullptr);
	// The op was given 16 * 4000 = 64000 bytes, and p holds just the seven of "changed" from here
	// on. An op that read p later than its start could not give back text.
	ASSERT_TRUE(p->Realloc(L, 0));
	ASSERT_TRUE(p->Append(L, "changed", 7));
	lua_pop(L, 1);
	ASSERT_TRUE(DispatchUntil("got[id] ~= nil"));
	EXPECT_EQ(Run("check(got[id][1] == nil and Decompress(got[id][2]) == text)"), "");
}

TEST_F(AsyncCompressOps, ArgumentErrorsReturnTheirTextInPlaceOfAnId)
{
	struct Case {
		// Appended to "async." to form the call.
		const char* call;
		// The one value the call returns. It is pasted between single quotes in the Lua chunk, so
		// it must not contain any itself.
		const char* result;
		// The end of the logged line. Indices in it count from the argument after the mode: the
		// folder is the third argument of AsyncPack but index 2 here. A folder left out is not nil
		// to lua_isnil, which is why AsyncPack(true, 'x.rpk') is refused while an explicit nil
		// gets past this test.
		const char* report;
	} cases[] = {
		{"AsyncCompress(true)", "Could not read string param", "VEX::AsyncCompress::ReadParams: pData != nullptr"},
		{"AsyncCompress(true, {})", "Could not read string param", "VEX::AsyncCompress::ReadParams: pData != nullptr"},
		{"AsyncDecompress(true, false)", "Could not read string param",
		 "VEX::AsyncDecompress::ReadParams: pCompressed != nullptr"},
		{"AsyncDecompress(true, '')", "String length is 0", "VEX::AsyncDecompress::ReadParams: nLength != 0"},
		{"AsyncPack(true, 'x.rpk')", "folder(string) or nil expected",
		 "VEX::AsyncPack::ReadParams: lua_isstring(L, 2) || lua_isnil(L, 2)"},
		{"AsyncPack(true, {}, 'F')", "file expected", "VEX::AsyncPack::ReadParams: lua_isstring(L, 1)"},
		{"AsyncPack(true, 'x.rpk', nil, 5)", "table or nil expected.",
		 "VEX::AsyncPack::ReadParams: lua_istable(L, 3) || lua_isnil(L, 3)"},
		{"AsyncPack(true, 'x.rpk', nil, {{src = 'a'}})", "table or nil expected.",
		 "VEX::AsyncPack::ReadParams: entry.src and entry.dst"},
		{"AsyncPack(true, 'x.rpk', nil, {'a'})", "table or nil expected.",
		 "VEX::AsyncPack::ReadParams: entry.src and entry.dst"},
		{"AsyncPack(true, 'x.rpk', 'F', nil, 'fast')", "params should be table",
		 "VEX::AsyncPack::ReadParams: lua_istable(L, 4) || lua_isnil(L, 4)"},
		{"AsyncUnpack(true)", "bad params", "VEX::AsyncUnpack::ReadParams: Invalid Number of Arguments"},
		{"AsyncUnpack(true, 'p.rpk', {})", "bad params", "VEX::AsyncUnpack::ReadParams: Expected string"},
		{"AsyncUnpack(true, 'p.rpk', 'out', 1)", "bad params", "VEX::AsyncUnpack::ReadParams: Expected boolean or nil"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.call);
		// The table constructor collects whatever the call returns, so a length of 1 shows that no
		// id follows the error text.
		const std::string code = std::string("local r = {async.") + c.call + "}\n" +
								 "check(#r == 1 and r[1] == '" + c.result + "', tostring(r[1]))";
		EXPECT_EQ(Run(code.c_str()), "");
		// Take also empties the log, so a case cannot pass on the report of the one before. The
		// added line end makes the report match up to its last character.
		EXPECT_NE(log.Take().find(std::string(c.report) + "\n"), std::string::npos);
	}
	// An algorithm of the wrong type is the exception: it raises a Lua error instead of returning
	// a text.
	EXPECT_NE(Run("async.AsyncCompress(nil, 'x', false, {})").find("string expected"), std::string::npos);
	EXPECT_FALSE(m_dir.Has("x.rpk"));
}

TEST_F(AsyncCompressOps, PacksAreBuiltFromAFolderOrAListAndUnpackedAgain)
{
	const std::string big = test::Compressible(5000);
	m_dir.Put("F/a.txt", big);
	m_dir.Put("F/sub/b.lua", "return 1");
	m_dir.Put("c.txt", big);
	// An empty pack path names the pack after its folder and counts up.
	EXPECT_EQ(Run("local e, messages = async.AsyncPack(nil, '', 'F')\n"
				  "check(e == nil and #messages > 0)\n"
				  "check(async.AsyncPack(nil, '', 'F', nil, {compress_algorithm = 'lz4'}) == nil)"),
			  "");
	// The first build took the plain name F.rpk, so the second one had to move on to F0001.rpk.
	EXPECT_TRUE(m_dir.Has("F.rpk"));
	EXPECT_TRUE(m_dir.Has("F0001.rpk"));
	// The first build names no algorithm and the stored data starts with the zstd mark; the second
	// asked for lz4 and must not have it.
	EXPECT_EQ(Stored("F.rpk", "a.txt").substr(0, 4), "ZSTD");
	EXPECT_NE(Stored("F0001.rpk", "a.txt").substr(0, 4), "ZSTD");

	// A list with a missing source fails the build and names the source.
	EXPECT_EQ(Run("local e, m = async.AsyncPack(nil, 'list.rpk', nil, {{src = 'c.txt', dst = 'in/c.txt'},\n"
				  "  {src = 'gone.txt', dst = 'gone.txt'}})\n"
				  "check(e == 'File Not Found')\n"
				  "local found\n"
				  "for _, line in ipairs(m) do found = found or line[1] == 'gone.txt' and line[2] == 'Not found' end\n"
				  "check(found)"),
			  "");
	// A build that fails must not leave a pack behind, not even one with the source that was
	// found.
	EXPECT_FALSE(m_dir.Has("list.rpk"));

	// An unknown codec is reported and the pack is written as it is.
	EXPECT_EQ(Run("local e = async.AsyncPack(nil, 'plain.rpk', nil, {{src = 'c.txt', dst = 'in/c.txt'}},\n"
				  "  {compress_algorithm = 'brotli', page_size = '4096', compress_level = 3.5})\n"
				  "check(e == nil)"),
			  "");
	EXPECT_NE(log.Take().find("Compress algorithm does not match any of the available options."), std::string::npos);
	// Raw bytes equal to the source mean that nothing was compressed. The page size given as a
	// string and the fractional level did not stop the build either.
	EXPECT_TRUE(Stored("plain.rpk", "in/c.txt") == big);

	// Unpacking lists what it wrote; with print on, each line goes to the
	// standard output.
	testing::internal::CaptureStdout();
	EXPECT_EQ(Run("local e, names = async.AsyncUnpack(nil, 'F.rpk', 'out', true)\n"
				  "check(e == nil and #names == 2, e)\n"
				  "check(async.AsyncUnpack(nil, 'nothing.rpk', 'out2') ~= nil)"),
			  "");
	// This call also ends the capture, so output of the checks below reaches the console again.
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_NE(out.find("a.txt: Unpacking ... "), std::string::npos) << out;
	EXPECT_EQ(m_dir.Get("out/a.txt"), big);
	EXPECT_EQ(m_dir.Get("out/sub/b.lua"), "return 1");
}

} // namespace
