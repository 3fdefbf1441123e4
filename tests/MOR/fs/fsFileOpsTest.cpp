/*
 * Checks the open-mode, path, cursor, copy, listing and delete functions of FS, first those that
 * need no mounts and then the rest on a scratch folder mounted at "T/". The fixture gives two
 * views of the same files: m_dir handles the bytes on disk, while Get goes through FS::OpenFile
 * and so sees decompressed content. Comparing the two shows how a copy was stored. Each test
 * starts with its own scratch folder and puts the files it needs there.
 */
#include "MOR/fs/fsFileOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "tests/MOR/fs/fsTestSupport.h"

using MOR::IBlock;
using MOR::RCPtr;

namespace {

// Success is a null pointer, from which a std::string must not be built. Comparing strings also
// compares the error texts instead of their addresses.
std::string E(const char* error) { return error ? error : "ok"; }

TEST(FileOps, OpenModesGiveOpenFlags)
{
	// The results are sums of bits: "r+" gives 0x10 + 0x2 + 0x1 = 0x13, and '~' adds 0x40 to the
	// 0x1 of "r". A 'b' adds nothing, and an empty or null mode gives 0.
	const std::pair<const char*, uint32_t> cases[] = {
		{"r", 0x1},   {"r+", 0x13}, {"w", 0xE},   {"w+", 0x1F}, {"a", 0x6},
		{"a+", 0x17}, {"rb", 0x1},  {"r~", 0x41}, {"", 0},      {nullptr, 0},
	};
	for (const auto& [mode, flags] : cases)
		EXPECT_EQ(FS::ParseOpenMode(mode), flags) << (mode ? mode : "null");
}

TEST(FileOps, PathsSplitAtTheLastSlashElseAtTheLastBackslash)
{
	// One slash anywhere makes backslashes ordinary characters, so "a/b\c" splits into "a" and
	// "b\c" although the backslash comes later.
	const char* const cases[][3] = {
		{"a\\b/c.txt", "a\\b", "c.txt"}, {"a/b\\c", "a", "b\\c"}, {"a\\b\\c", "a\\b", "c"},
		{"c.txt", "", "c.txt"},          {"dir/", "dir", ""},     {"", "", ""},
	};
	for (const auto& c : cases) {
		// Filled beforehand, so that a part the call leaves unset shows up: "c.txt" must clear the
		// folder, "dir/" the name.
		std::string folder = "x", name = "y";
		FS::SplitDirAndName(c[0], &folder, &name);
		EXPECT_EQ(folder, c[1]) << c[0];
		EXPECT_EQ(name, c[2]) << c[0];
	}
}

TEST(FileOps, ACursorMovesOnlyWithinItsBlock)
{
	FS::BlockCursor cursor;
	// Without a block even a move to 0 is refused.
	EXPECT_FALSE(cursor.Seek(0, 0));
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(100);
	cursor.m_block = block.get();
	struct Case {
		int64_t m_offset;
		int32_t m_origin;
		bool m_moves;
		int64_t m_pos; // afterwards
	};
	// The rows share one cursor, so their order matters: 10, then 5 further is 15, then the end at
	// 100. From there -101 would give -1 and is refused, while -100 reaches 0. The unknown origin
	// 7 in the last row is not taken as the end, since 100 past the end would be refused.
	const Case cases[] = {
		{10, 0, true, 10},   {5, 1, true, 15},     {0, 2, true, 100},        {1, 2, false, 100},
		{-101, 1, false, 100}, {-100, 1, true, 0}, {INT64_MAX, 1, false, 0}, {100, 7, true, 100},
	};
	for (const Case& c : cases) {
		EXPECT_EQ(cursor.Seek(c.m_offset, c.m_origin), c.m_moves) << c.m_offset << " from " << c.m_origin;
		EXPECT_EQ(cursor.m_pos, c.m_pos);
	}
}

// A folder of the scratch area at "T/" through the native file system.
class FileOpsTest : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		RCPtr<FS::CWinFS> native = new FS::CWinFS();
		// The mount keeps its own reference to the file system, so the local pointer may go.
		// "T/src.txt" now names src.txt in the scratch folder.
		FS::Mount("T/", FS::mfWrite, "", native, m_dir.Path().c_str());
	}
	// Gives the content, or the error text when the open fails, so one comparison covers both.
	std::string Get(const char* path, uint32_t flags = FS::ofRead)
	{
		RCPtr<IBlock> file;
		if (const char* error = FS::OpenFile(file, path, flags))
			return error;
		return test::Content(file);
	}

	test::TempFolder m_dir;
};

TEST_F(FileOpsTest, CopiesAreCompressedByKindAndOpenDecompressed)
{
	const std::string text = test::Compressible(400000);
	m_dir.Put("src.txt", text);
	struct Case {
		int32_t m_kind;
		const char* m_signature; // the target's first bytes
	};
	// Kind 0 stores the text as it is, so the file begins with the first letters of the text
	// itself.
	const Case cases[] = {{FS::ckLZ4HC, "LZ4 "}, {FS::ckLZ4, "LZ4 "}, {FS::ckZstd, "ZSTD"}, {0, "moun"}};
	for (const Case& c : cases) {
		// The target exists before each copy, so the copy has to replace it completely and leave
		// no older bytes behind.
		m_dir.Put("dst.txt", "an older file");
		ASSERT_EQ(E(FS::CopyFile("T/src.txt", "T/dst.txt", false, c.m_kind, 3)), "ok") << c.m_kind;
		const std::string stored = m_dir.Get("dst.txt");
		EXPECT_EQ(stored.substr(0, 4), c.m_signature) << c.m_kind;
		if (c.m_kind) {
			EXPECT_LT(stored.size(), text.size() / 4) << c.m_kind;
		}
		EXPECT_EQ(Get("T/dst.txt"), text) << c.m_kind;
	}
	// Raw copies the stored bytes of a compressed file.
	ASSERT_EQ(E(FS::CopyFile("T/src.txt", "T/lz4.txt", false, FS::ckLZ4, 0)), "ok");
	ASSERT_EQ(E(FS::CopyFile("T/lz4.txt", "T/raw.txt", true, 0, 0)), "ok");
	EXPECT_EQ(m_dir.Get("raw.txt"), m_dir.Get("lz4.txt"));
	// Without raw the source is decompressed on reading, and kind 0 then writes it plain.
	ASSERT_EQ(E(FS::CopyFile("T/lz4.txt", "T/plain.txt", false, 0, 0)), "ok");
	EXPECT_EQ(m_dir.Get("plain.txt"), text);

	EXPECT_EQ(E(FS::CopyFile("T/none.txt", "T/x.txt", false, 0, 0)), "File Not Found");
	// A missing target folder is an error and is not created, which the check for "no" below
	// confirms.
	EXPECT_EQ(E(FS::CopyFile("T/src.txt", "T/no/x.txt", false, 3, 0)), "Path Not Found");
	EXPECT_FALSE(m_dir.Has("x.txt"));
	// No side file ending in ".saving" may remain, neither after a copy that succeeded nor after
	// one that failed.
	for (const char* temp : {"dst.txt.saving", "lz4.txt.saving", "no"})
		EXPECT_FALSE(m_dir.Has(temp)) << temp;
}

TEST_F(FileOpsTest, RecursiveListingsPutWhatIsBelowAFolderBeforeIt)
{
	m_dir.Put("a/b/c.txt", "c");
	m_dir.Put("a/d.lua", "d");
	std::vector<std::string> names;
	std::vector<uint32_t> attributes;
	ASSERT_EQ(E(FS::ListFiles(&names, "T/", "*", true, &attributes)), "ok");
	// The folders count as entries too: a, a/b, a/b/c.txt and a/d.lua.
	EXPECT_EQ(names.size(), 4u);
	// Gives the position in the list, or the list's size for an absent name. The order among
	// siblings is left open; what matters is that an entry comes before its folder.
	const auto at = [&](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
	EXPECT_LT(at("T/a/b/c.txt"), at("T/a/b"));
	EXPECT_LT(at("T/a/b"), at("T/a"));
	EXPECT_LT(at("T/a/d.lua"), at("T/a"));
	EXPECT_EQ(attributes[size_t(at("T/a"))], FS::faDirectory);

	names.clear();
	// The pattern ignores case and filters what is reported, not where the walk goes: neither "a"
	// nor "b" matches, yet c.txt below them is found. The folder may be given without its slash.
	ASSERT_EQ(E(FS::ListFiles(&names, "T", "*.TXT", true)), "ok");
	EXPECT_EQ(names, std::vector<std::string>{"T/a/b/c.txt"});
	names.clear();
	ASSERT_EQ(E(FS::ListFiles(&names, "T/a", "*", false)), "ok");
	EXPECT_EQ(names.size(), 2u);
	EXPECT_EQ(E(FS::ListFiles(&names, "T/none", "*", true)), "Path Not Found");
}

TEST_F(FileOpsTest, AFolderTreeIsDeletedDeepestFirst)
{
	m_dir.Put("tree/a/b/c.txt", "c");
	m_dir.Put("tree/a/d.txt", "d");
	m_dir.Put("tree/e.txt", "e");
	std::filesystem::create_directories(m_dir / "tree/empty");
	EXPECT_EQ(E(FS::DeleteFolderTree("T/tree")), "ok");
	EXPECT_FALSE(m_dir.Has("tree"));
	EXPECT_EQ(E(FS::DeleteFolderTree("T/tree")), "Path Not Found");
}

// A link is an entry of its own: a delete takes the link and never what it
// names, whether it lies in the tree or is the folder given.
TEST_F(FileOpsTest, DeletingATreeRemovesItsLinksButNotWhatTheyName)
{
	m_dir.Put("sibling/keep.txt", "k");
	m_dir.Put("sibling/inner/keep.txt", "k");
	m_dir.Put("tree/a.txt", "a");
	std::filesystem::create_directories(m_dir / "tree/deeper");
	std::filesystem::create_directory_symlink(m_dir / "sibling", m_dir / "tree/to-sibling");
	std::filesystem::create_directory_symlink(m_dir / "sibling", m_dir / "tree/deeper/to-sibling");
	// The target does not exist, so a delete that followed the link would find nothing to remove
	// and leave the folder non-empty.
	std::filesystem::create_symlink(m_dir / "gone", m_dir / "tree/dangling");
	ASSERT_EQ(E(FS::DeleteFolderTree("T/tree")), "ok");
	EXPECT_FALSE(m_dir.Has("tree"));

	// With a slash at the end the system resolves the link to the folder behind it, so this form
	// could reach the sibling's files where the plain one does not.
	for (const char* given : {"T/link", "T/link/"}) {
		std::filesystem::create_directory_symlink(m_dir / "sibling", m_dir / "link");
		EXPECT_EQ(E(FS::DeleteFolderTree(given)), "ok") << given;
		EXPECT_FALSE(std::filesystem::is_symlink(m_dir / "link")) << given;
	}
	EXPECT_EQ(m_dir.Get("sibling/keep.txt"), "k");
	EXPECT_EQ(m_dir.Get("sibling/inner/keep.txt"), "k");
}

// A link back up the tree is listed once, as a link, not walked round.
TEST_F(FileOpsTest, RecursiveListingsDoNotWalkIntoLinkedFolders)
{
	m_dir.Put("tree/a.txt", "a");
	std::filesystem::create_directory_symlink(m_dir / "tree", m_dir / "tree/loop");
	std::vector<std::string> names;
	std::vector<uint32_t> attributes;
	ASSERT_EQ(E(FS::ListFiles(&names, "T/tree", "*", true, &attributes)), "ok");
	std::vector<std::pair<std::string, uint32_t>> listed;
	for (size_t i = 0; i < names.size(); ++i)
		listed.emplace_back(names[i], attributes[i]);
	// A folder's entries come in no fixed order, so they are sorted as pairs, which keeps each
	// attribute with its name. The link has attributes 0 and does not count as a directory.
	std::sort(listed.begin(), listed.end());
	EXPECT_EQ(listed, (std::vector<std::pair<std::string, uint32_t>>{{"T/tree/a.txt", 0}, {"T/tree/loop", 0}}));
}

} // namespace
