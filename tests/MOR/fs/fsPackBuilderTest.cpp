/*
 * Tests building a pack from a folder, or from an index of name and path pairs, and unpacking it
 * again, with real files in a temporary folder. The built pack is compared byte by byte, read
 * through a mount, or unpacked and compared with its source. Printed lines are gathered in a log,
 * because some rules show only there, such as which entry was at fault. A second fixture forms
 * packs in memory, can edit their blocks, and saves them for the unpacker to meet. Errors travel
 * as texts, with a null pointer for success.
 */
#include "MOR/fs/fsPackBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "MOR/fs/fsMountOps.h"
#include "MOR/fs/fsPack.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsPool.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "tests/MOR/fs/fsTestSupport.h"

using MOR::IBlock;
using MOR::RCPtr;

namespace {

// A std::string cannot be made from a null pointer, so success becomes "ok" and one comparison
// covers both outcomes.
std::string E(const char* error) { return error ? error : "ok"; }

// Every line printed, as "name|text|detail".
class PrintLog : public FS::PrintContext {
public:
	// A null name or detail becomes "-" while an empty one stays empty, so the two can be told
	// apart: an empty name with the text "Not found" and no detail gives "|Not found|-". The lock
	// lets calls from several threads append one at a time.
	void Print(const char* name, const char* text, const char* detail) override
	{
		std::lock_guard lock(m_lock);
		m_lines.push_back(std::string(name ? name : "-") + "|" + text + "|" + (detail ? detail : "-"));
	}
	// Matches a whole line, not a part of one. It reads without taking the lock, so call it only
	// after the build or unpack has returned.
	bool Has(const std::string& line) const
	{
		return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
	}

	std::mutex m_lock;
	std::vector<std::string> m_lines;
};

// Bytes that no compressor shrinks.
std::string Noise(size_t n)
{
	std::string s(n, '\0');
	// A fixed start gives the same bytes on each run. It must not be zero, because shifts and xors
	// of zero stay zero and the result would compress very well.
	uint64_t x = 0x9E3779B97F4A7C15ull;
	for (char& c : s) {
		x ^= x << 13, x ^= x >> 7, x ^= x << 17;
		c = char(x);
	}
	return s;
}

// Copies each word in the machine's own byte order, so on a little-endian machine U32({2, 0}) is a
// byte 2 followed by seven zero bytes.
std::string U32(std::initializer_list<uint32_t> words)
{
	std::string s;
	for (uint32_t w : words)
		s.append(reinterpret_cast<const char*>(&w), 4);
	return s;
}

// The native file system at the empty mount path and the codecs, as the
// engine starts them.
class PackBuilder : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", m_native);
	}

	std::string Path(const std::string& name) const { return m_dir / name; }
	// With an empty index the pack is made from the folder; the index tests pass an empty folder
	// instead. The result is the packer's own error pointer, null on success, so callers wrap it
	// in E.
	const char* Build(const std::string& output, const std::string& folder, const char* mask = "",
					  const std::vector<FS::PackIndexEntry>& index = {}, int32_t pageSize = 0x10000)
	{
		return FS::BuildPack(output.c_str(), folder.c_str(), index, pageSize, 3, mask, FS::CreateZstdCompressor,
							 &m_print);
	}
	// The stored bytes of a file in a mounted pack.
	std::string Raw(const std::string& path)
	{
		// ofRaw skips decompression, which lets a test see whether a file was stored compressed. A
		// failed open returns its error text as if it were the content, so it shows up in the
		// comparison.
		RCPtr<IBlock> file;
		if (const char* error = FS::OpenFile(file, path.c_str(), FS::ofRead | FS::ofRaw))
			return error;
		return test::Content(file);
	}
	std::string Read(const std::string& path)
	{
		RCPtr<IBlock> file;
		if (const char* error = FS::OpenFileForRead(path.c_str(), file))
			return error;
		return test::Content(file);
	}

	test::TempFolder m_dir;
	RCPtr<FS::CWinFS> m_native = new FS::CWinFS();
	PrintLog m_print;
};

TEST_F(PackBuilder, OneSmallFileGivesTheSmallestPack)
{
	m_dir.Put("src/a.txt", "hello");
	ASSERT_EQ(E(Build(Path("one.rpk"), Path("src"))), "ok");
	// The seven words and the pair {56, 16} fill bytes 0 to 35. "hello" follows at 36 for 5 bytes,
	// and the folder entry at 41 for 15: handle 2, attributes 0, a two-byte name length of 5 and
	// the name. The last four words, at 56 and 16 bytes long, hold the place and size of the
	// folder block (41, 15) and of the file (36, 5). The explicit length 7 is needed because the
	// literal holds a zero byte.
	const std::string expected = U32({FS::kPoolMagic, 36, 1, 0xFFFFFFFF, 0, 0, 1}) + U32({56, 16}) + "hello" +
								 U32({2, 0}) + std::string("\5\0a.txt", 7) + U32({41, 15, 36, 5});
	EXPECT_EQ(m_dir.Get("one.rpk"), expected);
	EXPECT_TRUE(m_print.Has("-|Pack params " + Path("one.rpk") + " " + Path("src") + " 0 65536 3 |-"));
	EXPECT_TRUE(m_print.Has(Path("src/a.txt") + "|packing|-"));
	// The temporary name must not remain after a build that succeeded.
	EXPECT_FALSE(m_dir.Has("one.rpk.saving"));
}

TEST_F(PackBuilder, ANamelessBuildCountsUpAndAnExistingOutputIsLeftAlone)
{
	m_dir.Put("Data/x", "x");
	// With no output name, the pack is named after the folder without its trailing '/', and a
	// four-digit number is added while the name is taken. Each pass therefore finds the packs of
	// the passes before it.
	for (const char* name : {"Data.rpk", "Data0001.rpk", "Data0002.rpk"}) {
		ASSERT_EQ(E(Build("", Path("Data/"))), "ok");
		EXPECT_TRUE(m_dir.Has(name)) << name;
	}
	m_dir.Put("mine.rpk", "not a pack");
	// A name given by the caller is not counted up: the build fails and the file there keeps its
	// bytes.
	EXPECT_EQ(E(Build(Path("mine.rpk"), Path("Data"))), "Output file exists");
	EXPECT_EQ(m_dir.Get("mine.rpk"), "not a pack");
	EXPECT_EQ(E(Build(Path("missing/mine.rpk"), Path("Data"))), "Path Not Found");
	// Neither a folder nor an index leaves nothing to pack, which is an error and not an empty
	// pack.
	EXPECT_EQ(E(Build(Path("none.rpk"), "")), "No More Files");
}

TEST_F(PackBuilder, AnIndexIsCheckedWholeBeforeAnythingIsWritten)
{
	m_dir.Put("a.txt", "a");
	// Only the first entry has a source that exists. The check does not stop at b.txt, so the
	// three missing sources are all reported in one run.
	const std::vector<FS::PackIndexEntry> index = {
		{"in/a.txt", Path("a.txt")}, {"b.txt", Path("b.txt")}, {"c.txt", ""}, {"d.txt", Path("d.txt")}};
	EXPECT_EQ(E(Build(Path("i.rpk"), "", "", index)), "File Not Found");
	EXPECT_TRUE(m_print.Has(Path("b.txt") + "|Not found|-"));
	// This is the entry c.txt, whose source path is empty: the line carries the source path and
	// not the name inside the pack.
	EXPECT_TRUE(m_print.Has("|Not found|-"));
	EXPECT_TRUE(m_print.Has(Path("d.txt") + "|Not found|-"));
	EXPECT_TRUE(m_print.Has("-|index file parsed, 4 entries found\n|-"));
	EXPECT_FALSE(m_dir.Has("i.rpk"));

	// The pairs name the paths inside the pack.
	ASSERT_EQ(E(Build(Path("i.rpk"), "", "", {{"in/side/a.txt", Path("a.txt")}})), "ok");
	ASSERT_EQ(E(FS::MountPack("P/", Path("i.rpk").c_str(), "", 0)), "ok");
	EXPECT_EQ(Read("P/in/side/a.txt"), "a");
}

// Folder mode packs every file and folder in byte order; the mask picks the
// files to compress, except those too small or that would not shrink; the
// unpacker gives back exactly the tree.
TEST_F(PackBuilder, AFolderRoundTripsThroughPackAndUnpack)
{
	// Each file stands for one case. The 31-byte small.lua and 3-byte a/10.txt match the mask but
	// are too small, noise.txt matches but would not shrink, and data.bin would shrink but does
	// not match.
	const std::vector<std::pair<std::string, std::string>> files = {
		{"a/2.txt", test::Compressible(5000)}, {"a/10.txt", "ten"},
		{"big.lua", test::Compressible(200000)}, {"small.lua", std::string(31, 's')},
		{"noise.txt", Noise(3000)}, {"data.bin", test::Compressible(4000)},
		{"e/f/g.lua", test::Compressible(400)}, {"empty", ""},
	};
	for (const auto& [name, bytes] : files)
		m_dir.Put("src/" + name, bytes);
	// Folders without files must survive too, and no file entry would bring them along.
	std::filesystem::create_directories(Path("src/hollow/inner"));

	// The masks are separated by ';' and ignore case, since "*.TXT" has to pick a/2.txt.
	ASSERT_EQ(E(Build(Path("p.rpk"), Path("src"), "*.lua;*.TXT")), "ok");
	EXPECT_TRUE(m_print.Has(Path("src/big.lua") + "|packing (compressed)|-"));
	EXPECT_TRUE(m_print.Has(Path("src/data.bin") + "|packing|-"));
	ASSERT_EQ(E(FS::MountPack("P/", Path("p.rpk").c_str(), "", 0)), "ok");
	std::vector<std::string> names;
	ASSERT_EQ(E(FS::ListFolder(&names, "P/a")), "ok");
	// Byte order compares '1' with '2', so 10.txt comes before 2.txt although the number is
	// larger.
	EXPECT_EQ(names, (std::vector<std::string>{"P/a/10.txt", "P/a/2.txt"}));
	names.clear();
	ASSERT_EQ(E(FS::ListFolder(&names, "P/")), "ok");
	EXPECT_EQ(names, (std::vector<std::string>{"P/a", "P/big.lua", "P/data.bin", "P/e", "P/empty", "P/hollow",
											   "P/noise.txt", "P/small.lua"}));
	struct Stored {
		const char* m_name;
		bool m_compressed;
	} stored[] = {{"big.lua", true}, {"a/2.txt", true}, {"e/f/g.lua", true}, {"small.lua", false},
				  {"noise.txt", false}, {"data.bin", false}, {"a/10.txt", false}};
	for (const Stored& s : stored) {
		const std::string raw = Raw(std::string("P/") + s.m_name);
		// A compressed file is stored with "ZSTD" as its first four bytes; the others are stored
		// as they are.
		EXPECT_EQ(raw.compare(0, 4, "ZSTD") == 0, s.m_compressed) << s.m_name;
	}
	for (const auto& [name, bytes] : files)
		EXPECT_EQ(Read("P/" + name), bytes) << name;
	FS::UnmountByPath("P/");

	std::vector<std::string> written;
	ASSERT_EQ(E(FS::UnpackPack(Path("p.rpk").c_str(), Path("out").c_str(), &written, &m_print)), "ok");
	for (const auto& [name, bytes] : files) {
		EXPECT_EQ(m_dir.Get("out/" + name), bytes) << name;
		EXPECT_NE(std::find(written.begin(), written.end(), Path("out/" + name)), written.end()) << name;
	}
	// Together with the search above, the equal count shows that each file is reported once and
	// that folders, such as hollow/inner, are not reported.
	EXPECT_EQ(written.size(), files.size());
	EXPECT_TRUE(std::filesystem::is_directory(Path("out/hollow/inner")));
	EXPECT_TRUE(m_print.Has("a/10.txt|Unpacking ...|-"));
}

// The file matches the mask and is large enough, so the compressor is reached. The build itself
// answers only "Failed"; the cause is in the printed line, as text and as detail.
TEST_F(PackBuilder, AFileThatFailsToCompressFailsTheBuildAndLeavesNoPack)
{
	m_dir.Put("src/a.lua", test::Compressible(1000));
	// Pages must be a multiple of 256 bytes.
	EXPECT_EQ(E(Build(Path("bad.rpk"), Path("src"), "*.lua", {}, 100)), "Failed");
	EXPECT_TRUE(m_print.Has(Path("src/a.lua") + "|Packing error: Invalid Format|Invalid Format"));
	EXPECT_FALSE(m_dir.Has("bad.rpk"));
	EXPECT_FALSE(m_dir.Has("bad.rpk.saving"));
}

// A name that the unpacker would skip or refuse never gets into a pack: every
// such path is printed with its name, and nothing is written.
TEST_F(PackBuilder, NamesTheUnpackerWouldRefuseAreRefusedWhenPacking)
{
	m_dir.Put("a.txt", "a");
	const char* const refused[] = {"../up.txt", "in/../../up.txt", "./a.txt", "in/.", "in\\a.txt",
								   "c:a.txt",   "",                "in//a.txt", "/a.txt", "in/"};
	// Each entry uses the same existing source, so only its name can be at fault. The fine entry
	// comes first to show that one good name neither gets printed nor causes a partial pack.
	std::vector<FS::PackIndexEntry> index = {{"fine/a.txt", Path("a.txt")}};
	for (const char* name : refused)
		index.push_back({name, Path("a.txt")});
	EXPECT_EQ(E(Build(Path("i.rpk"), "", "", index)), "Invalid File Name");
	for (const char* name : refused)
		EXPECT_TRUE(m_print.Has(std::string(name) + "|Packing error: Invalid File Name|Invalid File Name")) << name;
	EXPECT_FALSE(m_print.Has("fine/a.txt|Packing error: Invalid File Name|Invalid File Name"));
	EXPECT_FALSE(m_dir.Has("i.rpk"));

	// A folder's own names are held to the same rules.
	m_dir.Put("src/ok.txt", "k");
	// POSIX file systems allow ':' in a name, so a real folder can hold a file that the pack rules
	// refuse.
	m_dir.Put("src/sub/x:y.txt", "c");
	EXPECT_EQ(E(Build(Path("f.rpk"), Path("src"))), "Invalid File Name");
	// The path printed here is relative to the packed folder, as it would stand inside the pack.
	EXPECT_TRUE(m_print.Has("sub/x:y.txt|Packing error: Invalid File Name|Invalid File Name"));
	EXPECT_FALSE(m_dir.Has("f.rpk"));
}

// A link in the folder is not walked: a link to a folder (here one back up
// the tree) is left out with a line that says so, instead of packing the
// tree again at every depth or failing the build, and the rest is packed.
TEST_F(PackBuilder, ALinkToAFolderIsLeftOutAndTheRestIsPacked)
{
	m_dir.Put("src/a.txt", "a");
	std::filesystem::create_directory_symlink(Path("src"), Path("src/loop"));
	EXPECT_EQ(E(Build(Path("l.rpk"), Path("src"))), "ok");
	EXPECT_TRUE(m_print.Has(Path("src/loop") + "|skipped: a link to a folder|-"));
	EXPECT_TRUE(m_print.Has(Path("src/a.txt") + "|packing|-"));
	// Counting the lines shows that a.txt was not packed a second time as loop/a.txt.
	EXPECT_EQ(std::count_if(m_print.m_lines.begin(), m_print.m_lines.end(),
							[](const std::string& line) { return line.find("|packing|") != std::string::npos; }),
			  1);
	EXPECT_TRUE(m_dir.Has("l.rpk"));
}

// Packs made by hand, as a hostile or damaged pack could be.
class UnpackTest : public PackBuilder {
protected:
	// A pack with a file at each path (a trailing '/' makes a folder).
	void MakePack(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries)
	{
		// The pack is formed in memory through the pack file system, which accepts names that
		// Build refuses. Paths must not be empty, because back() is called on each. A failed
		// ASSERT here leaves only this function, and the test goes on.
		RCPtr<MOR::CMemBlock> file = new MOR::CMemBlock();
		RCPtr<FS::IPool> pool;
		ASSERT_EQ(E(FS::CreateBlockPool(pool, file, 1)), "ok");
		{
			RCPtr<FS::CPackFS> pack = new FS::CPackFS(pool);
			for (const auto& [path, bytes] : entries) {
				if (path.back() == '/') {
					ASSERT_EQ(E(pack->CreateFolder(path.c_str())), "ok") << path;
					continue;
				}
				// Open does not create folders, so the parent has to exist first.
				if (const size_t slash = path.rfind('/'); slash != std::string::npos) {
					ASSERT_EQ(E(pack->CreateFolder(path.substr(0, slash).c_str())), "ok") << path;
				}
				RCPtr<IBlock> f;
				ASSERT_EQ(E(pack->Open(f, path.c_str(), 0xE)), "ok") << path;
				f->SetSize(bytes.size());
				f->Write(0, bytes.data(), bytes.size());
			}
			ASSERT_EQ(E(pack->Flush(true)), "ok");
		}
		// Kept so that a test can change blocks of the finished pack and save it again.
		m_pool = pool;
		m_image = file;
		Save(name);
	}
	void Save(const std::string& name)
	{
		// The commit has to come before the copy, so that the image includes the latest changes to
		// the pool.
		m_pool->Commit(false);
		m_dir.Put(name, test::Content(m_image));
	}
	const char* Unpack(const std::string& pack, const std::string& folder)
	{
		// Drops the lines of earlier runs, so that Has cannot be satisfied by an old one.
		m_print.m_lines.clear();
		return FS::UnpackPack(Path(pack).c_str(), Path(folder).c_str(), nullptr, &m_print);
	}

	RCPtr<FS::IPool> m_pool;
	RCPtr<MOR::CMemBlock> m_image;
};

TEST_F(UnpackTest, AMissingPackFailsAndCreatesNothing)
{
	EXPECT_EQ(E(Unpack("none.rpk", "out")), "File Not Found");
	EXPECT_EQ(m_print.m_lines, std::vector<std::string>{"-|Error during unpacking !!!\n|-"});
	EXPECT_FALSE(m_dir.Has("out"));
}

TEST_F(UnpackTest, NamesThatCouldLeaveTheFolderAreRefusedBeforeAnythingIsWritten)
{
	const char* names[] = {"..\\evil", "a\\..\\..\\evil", "C:evil", "sub/c:", "."};
	for (const char* name : names) {
		// The bad name is added last, after a good file and a folder. If names were checked while
		// writing, first.txt would already be in "out" when the unpack fails.
		MakePack("bad.rpk", {{"first.txt", "1"}, {"sub/", ""}, {name, "x"}});
		EXPECT_EQ(E(Unpack("bad.rpk", "out")), "Invalid File Name") << name;
		EXPECT_TRUE(m_print.Has("-|Error during unpacking !!!\n|-")) << name;
		EXPECT_FALSE(m_dir.Has("out")) << name;
	}
	// Read as Windows paths, "out\..\evil" and "out\a\..\..\evil" both end here, next to "out".
	EXPECT_FALSE(m_dir.Has("evil"));
	EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(m_dir.Path()).parent_path().parent_path() / "evil"));

	// Entries named ".." are passed over.
	MakePack("dots.rpk", {{"../up.txt", "u"}, {"ok.txt", "k"}});
	// The pack holds a folder whose name is literally "..". It is skipped with its content, and
	// the unpack still succeeds with the rest.
	EXPECT_EQ(E(Unpack("dots.rpk", "out")), "ok");
	EXPECT_EQ(m_dir.Get("out/ok.txt"), "k");
	EXPECT_FALSE(m_dir.Has("up.txt"));
	EXPECT_FALSE(m_dir.Has("out/up.txt"));
}

TEST_F(UnpackTest, AFolderThatContainsItselfIsRefused)
{
	MakePack("loop.rpk", {{"a/x.txt", "x"}});
	// Folder a gets an entry "a" pointing back at a's own block.
	RCPtr<IBlock> root, dir;
	ASSERT_EQ(E(m_pool->OpenBlock(root, m_pool->GetUserData())), "ok");
	FS::PackEntryHead head;
	// The root's first entry is "a", its only one, so the head read at offset 0 gives the handle
	// of that folder.
	ASSERT_EQ(E(root->Read(0, &head, sizeof head)), "ok");
	ASSERT_EQ(E(m_pool->OpenBlock(dir, head.m_handle)), "ok");
	// An 11-byte entry: handle, attributes, a two-byte name length of 1 and the name. It is
	// appended after x.txt, so the folder stays well formed apart from the loop.
	const std::string loop = U32({head.m_handle, FS::faDirectory}) + std::string("\1\0a", 3);
	const uint64_t at = dir->GetSize();
	ASSERT_EQ(E(dir->SetSize(at + loop.size())), "ok");
	ASSERT_EQ(E(dir->Write(at, loop.data(), loop.size())), "ok");
	dir.reset();
	root.reset();
	Save("loop.rpk");

	EXPECT_EQ(E(Unpack("loop.rpk", "out")), "Invalid Format");
	EXPECT_FALSE(m_dir.Has("out"));
}

// A failure part-way removes the files and folders the unpack made, and
// nothing that was there before.
TEST_F(UnpackTest, AFailedUnpackRemovesOnlyWhatItMade)
{
	m_dir.Put("out/keep.txt", "mine");
	m_dir.Put("out/old/replaced.txt", "old");
	// The damaged file is added last, so there are already files and folders to remove when it
	// fails. It starts with the Zstd signature, so it is treated as compressed.
	MakePack("broken.rpk", {{"new/a.txt", "a"}, {"old/replaced.txt", "new"}, {"new/deep/b.txt", "b"},
							{"z.lua", U32({MOR::kSignatureZstd, 100, 7})}}); // a damaged stream
	EXPECT_EQ(E(Unpack("broken.rpk", "out")), "Invalid Format");
	EXPECT_TRUE(m_print.Has("-|Error during unpacking !!!\n|-"));
	EXPECT_EQ(m_dir.Get("out/keep.txt"), "mine");
	// A replaced file is not brought back: it keeps the new bytes, since its name was there before
	// the unpack.
	EXPECT_EQ(m_dir.Get("out/old/replaced.txt"), "new");
	EXPECT_FALSE(m_dir.Has("out/new"));
	EXPECT_FALSE(m_dir.Has("out/z.lua"));
}

} // namespace
