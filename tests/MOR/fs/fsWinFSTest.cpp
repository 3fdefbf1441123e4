/*
 * Runs CWinFS against a real scratch folder and checks both its answers and what is left on disk.
 * Path conversion is tested alone through a table. The other tests share a fixture that gives each
 * one a new folder and a file system rooted in it. Files are planted and read back with the
 * folder's own calls, so a fault in the engine's reading cannot hide one in its writing. Errors
 * are texts, with null for success, and are compared as strings.
 */
#include "MOR/fs/fsWinFS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/resource.h>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/MOR/fs/fsTestSupport.h"

using FS::CWinFS;
using MOR::IBlock;
using MOR::RCPtr;

namespace {

// An error text as a string, "ok" for success.
std::string E(const char* error) { return error ? error : "ok"; }

// Gives the native path or the error text in one string, so that a table row needs a single
// expected value.
std::string OSPath(const char* path)
{
	char out[4096];
	const char* error = CWinFS::ToOSPath(path, out, sizeof out);
	return error ? error : out;
}

// The rows come in near pairs that mark where each rule stops. A colon passes only as the second
// character: "a:b" is accepted, "ab:c" refused. A reserved name is refused in any case and with an
// extension ("Aux", "nul.txt"), but "COM10" and "x.CON" pass. A final dot is refused in the last
// name only, so "a./b" passes.
TEST(WinFSPath, NamesFollowTheOriginalPlatformsRules)
{
	const struct {
		const char* path;
		const char* expected; // the native path, or the error
	} cases[] = {
		{"", ""},
		{"C:/Games/a.txt", "C:/Games/a.txt"},
		{"/x/y", "/x/y"},
		{"./a", "./a"},
		{"../a", "../a"},
		{"a\\b\\c.txt", "a/b/c.txt"},
		{"a//b/", "a//b/"},
		{"a./b", "a./b"},
		{"x/..", "x/.."},
		{"\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9/caf\xC3\xA9.txt"},
		{"COM0", "COM0"},
		{"COM10", "COM10"},
		{"CONSOLE", "CONSOLE"},
		{"x.CON", "x.CON"},
		{"\\a", "Invalid Char"},
		{"a|b", "Invalid Char"},
		{"ab:c", "Invalid Char"},
		{"a:b", "a:b"}, // a drive-relative path
		{"a/\x01", "Invalid Char"},
		{"a?", "Invalid Char"},
		{"//x", "Invalid Char"},
		{"a.", "Ends With Dot"},
		{"d/a.", "Ends With Dot"},
		{" a", "Begins With Space"},
		{"a /b", "Begins With Space"},
		{"nul.txt", "Reserved Win Name"},
		{"COM1", "Reserved Win Name"},
		{"d/lpt9.log", "Reserved Win Name"},
		{"Aux", "Reserved Win Name"},
		{"CLOCK$", "Reserved Win Name"},
	};
	for (const auto& c : cases)
		EXPECT_EQ(OSPath(c.path), c.expected) << c.path;
}

class WinFSTest : public ::testing::Test {
protected:
	// Must stay declared before m_fs: members are built in this order and m_fs takes its root from
	// Path(). Destruction runs the other way, so the fixture drops its file system before the
	// folder goes.
	test::TempFolder m_dir;
	RCPtr<CWinFS> m_fs = new CWinFS(m_dir.Path().c_str());

	// Without an error pointer a failed open fails the test. With one, the caller gets the text,
	// null for success, and has to check it. The check does not stop the test, so the block
	// returned may be null.
	RCPtr<IBlock> Open(const char* path, uint32_t flags, const char** error = nullptr)
	{
		RCPtr<IBlock> block;
		const char* e = m_fs->Open(block, path, flags);
		if (error)
			*error = e;
		else
			EXPECT_EQ(E(e), "ok") << path;
		return block;
	}
};

TEST_F(WinFSTest, OpenFailuresGiveTheSystemsTexts)
{
	m_dir.Put("f.txt", "0123456789");
	m_dir.Put("ro.txt", "x");
	std::filesystem::permissions(m_dir / "ro.txt", std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
	std::filesystem::create_directory(m_dir / "sub");
	// Declared outside the table because a row keeps only the pointer from c_str().
	const std::string longPath(1100, 'a');
	// A missing last name gives "File Not Found", while a missing folder before it gives "Path Not
	// Found", even with ofCreate: opening makes no parents. A file used as a folder ("f.txt/x")
	// counts as a missing path too. In the UTF-8 row, the byte C3 needs a continuation byte after
	// it and gets "(".
	const struct {
		const char* path;
		uint32_t flags;
		const char* expected;
	} cases[] = {
		{"missing.txt", FS::ofRead, "File Not Found"},
		{"nowhere/missing.txt", FS::ofRead, "Path Not Found"},
		{"nowhere/new.txt", FS::ofRead | FS::ofWrite | FS::ofCreate, "Path Not Found"},
		{"f.txt/x", FS::ofRead, "Path Not Found"},
		{"sub", FS::ofRead, "Access Denied"},
		{"ro.txt", FS::ofRead | FS::ofWrite, "Access Denied"},
		{"a|b", FS::ofRead, "Invalid Char"},
		{"bad\xC3(.txt", FS::ofRead, "No Unicode Translation"},
		{longPath.c_str(), FS::ofRead, "File System Error"},
	};
	for (const auto& c : cases) {
		const char* error;
		RCPtr<IBlock> block = Open(c.path, c.flags, &error);
		EXPECT_EQ(E(error), c.expected) << c.path;
		EXPECT_EQ(block.get(), nullptr);
	}
	EXPECT_EQ(m_dir.Get("ro.txt"), "x");
}

TEST_F(WinFSTest, RunningOutOfHandlesIsReportedAsSuch)
{
	m_dir.Put("f.txt", "x");
	rlimit saved;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	rlimit low = saved;
	// Only the soft limit is lowered, since a process may raise that again up to the hard limit
	// without privileges.
	low.rlim_cur = 64;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
	// Holds the blocks so that their handles stay in use; dropping them would free a handle each
	// round and the limit would never be reached.
	std::vector<RCPtr<IBlock>> open;
	const char* error = nullptr;
	// The bound of 100 lies above the limit of 64, so it ends the loop only if no open fails. The
	// error is then still null and the check below reports "ok".
	while (!error && open.size() < 100)
		open.push_back(Open("f.txt", FS::ofRead, &error));
	// Restored before the check, so that neither a failure report nor a later test runs short of
	// handles.
	setrlimit(RLIMIT_NOFILE, &saved);
	EXPECT_EQ(E(error), "Too Many Open Files");
}

TEST_F(WinFSTest, ReadsAndWritesStayInsideTheFile)
{
	m_dir.Put("f.bin", "0123456789");
	for (uint32_t flags : {FS::ofRead, FS::ofRead | FS::ofWrite}) {
		RCPtr<IBlock> block = Open("f.bin", flags);
		char buffer[16] = {};
		EXPECT_EQ(block->GetSize(), 10u);
		// Offset 10 is the end of the file: reading nothing there is allowed, reading one byte is
		// not. Past the end, at 11, even an empty read fails.
		EXPECT_EQ(E(block->Read(10, buffer, 0)), "ok") << flags;
		EXPECT_EQ(E(block->Read(10, buffer, 1)), "File System Error") << flags;
		EXPECT_EQ(E(block->Read(11, buffer, 0)), "File System Error") << flags;
		// In 64 bits 4 + (2^64 - 1) wraps round to 3, which would pass a plain "offset + size <=
		// 10" test. The bounds check has to withstand that.
		EXPECT_EQ(E(block->Read(4, buffer, ~0ull)), "File System Error") << flags;
		// Bytes 4 to 9 end exactly at the file's end. The zeroed rest of the buffer terminates the
		// string compared next.
		EXPECT_EQ(E(block->Read(4, buffer, 6)), "ok") << flags;
		EXPECT_EQ(std::string(buffer), "456789");
		// A read that runs past the end moves nothing and counts nothing.
		const uint64_t bytes = FS::WinFSBytesRead, reads = FS::WinFSReads;
		memset(buffer, 'z', sizeof buffer);
		EXPECT_EQ(E(block->Read(5, buffer, 6)), "File System Error") << flags;
		EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'z')) << flags;
		EXPECT_EQ(FS::WinFSBytesRead, bytes) << flags;
		EXPECT_EQ(FS::WinFSReads, reads) << flags;
	}
	// A reader sees the file that others grow.
	m_dir.Put("g.bin", "0123456789");
	RCPtr<IBlock> growing = Open("g.bin", FS::ofRead);
	char buffer[16] = {};
	// This read ends at byte 10, the old size. The one after the rewrite ends at byte 12, so a
	// size remembered from the open would refuse it.
	ASSERT_EQ(E(growing->Read(8, buffer, 2)), "ok");
	m_dir.Put("g.bin", "0123456789ab");
	EXPECT_EQ(E(growing->Read(8, buffer, 4)), "ok");
	EXPECT_EQ(std::string(buffer, 4), "89ab");
	growing.reset();

	RCPtr<IBlock> reader = Open("f.bin", FS::ofRead);
	EXPECT_EQ(E(reader->Write(0, "x", 1)), "Write Protect");
	EXPECT_EQ(E(reader->SetSize(4)), "Write Protect");
	EXPECT_EQ(E(reader->Flush(true)), "ok");
	// The reader has to go first: an open for writing is refused while a plain reader holds the
	// file.
	reader.reset();

	RCPtr<IBlock> writer = Open("f.bin", FS::ofRead | FS::ofWrite);
	// Writing never extends the file. Byte 10 can be written only after SetSize(11) has made room
	// for it.
	EXPECT_EQ(E(writer->Write(10, "x", 1)), "File System Error");
	EXPECT_EQ(E(writer->SetSize(11)), "ok");
	EXPECT_EQ(E(writer->Write(10, "x", 1)), "ok");
	EXPECT_EQ(E(writer->Write(0, "ab", 2)), "ok");
	EXPECT_EQ(E(writer->Flush(true)), "ok");
	writer.reset();
	EXPECT_EQ(m_dir.Get("f.bin"), "ab23456789x");
}

TEST_F(WinFSTest, CreateAndTruncateFollowTheFlags)
{
	m_dir.Put("keep.txt", "kept");
	m_dir.Put("empty.txt", "gone");
	// The returned blocks are dropped at once, which closes each file before its content is
	// checked. ofCreate alone keeps existing content, ofTruncate empties it, and ofCreate makes a
	// new file even without ofWrite.
	Open("keep.txt", FS::ofWrite | FS::ofCreate);
	Open("empty.txt", FS::ofRead | FS::ofWrite | FS::ofCreate | FS::ofTruncate);
	Open("new.txt", FS::ofRead | FS::ofCreate);
	EXPECT_EQ(m_dir.Get("keep.txt"), "kept");
	EXPECT_EQ(m_dir.Get("empty.txt"), "");
	EXPECT_TRUE(m_dir.Has("new.txt"));
}

TEST_F(WinFSTest, OpensOfOneFileShareAsTheirFlagsAllow)
{
	m_dir.Put("f.txt", "content");
	const uint32_t rw = FS::ofRead | FS::ofWrite;
	// A reader and a writer conflict in either order unless both opens carry ofShareWrite.
	// ofDenyRead shuts out even a second reader. The last row needs the sharing check to come
	// before the truncation.
	const struct {
		uint32_t first, second;
		const char* expected;
	} cases[] = {
		{FS::ofRead, FS::ofRead, "ok"},
		{FS::ofRead, rw, "Sharing Violation"},
		{rw, FS::ofRead, "Sharing Violation"}, // the writer does not share writing
		{FS::ofRead | FS::ofShareWrite, rw | FS::ofShareWrite, "ok"},
		{FS::ofRead | FS::ofDenyRead, FS::ofRead, "Sharing Violation"},
		{FS::ofRead, rw | FS::ofCreate | FS::ofTruncate, "Sharing Violation"},
	};
	for (const auto& c : cases) {
		// Both blocks live for one round only, so no row sees the opens of the row before.
		RCPtr<IBlock> first = Open("f.txt", c.first);
		const char* error;
		RCPtr<IBlock> second = Open("f.txt", c.second, &error);
		EXPECT_EQ(E(error), c.expected) << c.first << " then " << c.second;
	}
	EXPECT_EQ(m_dir.Get("f.txt"), "content"); // the refused truncation lost nothing

	RCPtr<IBlock> open = Open("f.txt", FS::ofRead);
	// POSIX systems let an open file be unlinked or renamed, so these refusals have to come from
	// CWinFS itself.
	EXPECT_EQ(E(m_fs->Delete("f.txt")), "Sharing Violation");
	EXPECT_EQ(E(m_fs->Rename("f.txt", "g.txt")), "Sharing Violation");
	open.reset();
	EXPECT_EQ(E(m_fs->Rename("f.txt", "g.txt")), "ok");
	EXPECT_EQ(m_dir.Get("g.txt"), "content");
}

TEST_F(WinFSTest, AttributesMapOntoReadOnlyAndHidden)
{
	m_dir.Put("f.txt", "x");
	// Neither this value nor any expected one is 99, so a call that reports "ok" without storing a
	// result is caught.
	uint32_t attributes = 99;
	// The second argument holds the bits to set, the third those to clear. The directory bit
	// cannot be set, and the refused call leaves the attributes at 0.
	EXPECT_EQ(E(m_fs->SetAttributes("f.txt", FS::faDirectory, 0)), "File System Error");
	EXPECT_EQ(E(m_fs->GetAttributes("f.txt", &attributes)), "ok");
	EXPECT_EQ(attributes, 0u);

	EXPECT_EQ(E(m_fs->SetAttributes("f.txt", FS::faHidden | FS::faReadOnly, 0)), "ok");
	EXPECT_EQ(E(m_fs->GetAttributes("f.txt", &attributes)), "ok");
	EXPECT_EQ(attributes, FS::faHidden | FS::faReadOnly);
	// On POSIX the folder's permissions decide whether a file can be removed, not the file's own,
	// so CWinFS must check the read-only attribute before deleting.
	EXPECT_EQ(E(m_fs->Delete("f.txt")), "Access Denied");

	EXPECT_EQ(E(m_fs->SetAttributes("f.txt", 0, FS::faHidden | FS::faReadOnly)), "ok");
	EXPECT_EQ(E(m_fs->GetAttributes("f.txt", &attributes)), "ok");
	EXPECT_EQ(attributes, 0u);
	EXPECT_EQ(E(m_fs->Delete("f.txt")), "ok");
	EXPECT_FALSE(m_fs->Exists("f.txt"));
	EXPECT_EQ(E(m_fs->GetAttributes("f.txt", &attributes)), "File Not Found");
}

TEST_F(WinFSTest, EnumerateListsNamesWithTheirValues)
{
	m_dir.Put("d/a.txt", "abc");
	m_dir.Put("d/.git/HEAD", "ref");
	m_dir.Put("d/sub/x", "");
	std::vector<std::string> names;
	std::vector<uint32_t> attributes, created, modified;
	std::vector<uint64_t> sizes;
	ASSERT_EQ(E(m_fs->Enumerate(&names, "d", &attributes, &sizes, &created, &modified)), "ok");
	ASSERT_EQ(names.size(), 3u);
	ASSERT_EQ(attributes.size(), 3u);
	ASSERT_EQ(modified.size(), 3u);
	// The vectors run parallel, matched by index, so the names may be sorted only after this loop.
	// A leading dot makes an entry hidden, and folders have size 0.
	for (size_t i = 0; i < names.size(); ++i) {
		const uint32_t expected = names[i] == ".git" ? FS::faDirectory | FS::faHidden
								  : names[i] == "sub" ? FS::faDirectory
													  : 0;
		EXPECT_EQ(attributes[i], expected) << names[i];
		EXPECT_EQ(sizes[i], names[i] == "a.txt" ? 3u : 0u) << names[i];
		EXPECT_NE(created[i], 0u);
	}
	std::sort(names.begin(), names.end());
	EXPECT_EQ(names, (std::vector<std::string>{".git", "a.txt", "sub"}));

	names.clear();
	// A trailing slash is accepted, and each value list may be null when only names are wanted.
	EXPECT_EQ(E(m_fs->Enumerate(&names, "d/sub/", nullptr, nullptr, nullptr, nullptr)), "ok");
	EXPECT_EQ(names, std::vector<std::string>{"x"});
	EXPECT_EQ(E(m_fs->Enumerate(&names, "missing", nullptr, nullptr, nullptr, nullptr)), "Path Not Found");
}

// A link is listed as what it is: one to a folder (or to nothing) as an
// entry that is no folder, one to a file as the file it reads as. Deleting
// it removes the link alone.
TEST_F(WinFSTest, LinksAreListedAndDeletedAsLinks)
{
	m_dir.Put("target/inside.txt", "in");
	m_dir.Put("file.txt", "12345");
	std::filesystem::create_directories(m_dir / "d");
	std::filesystem::create_directory_symlink(m_dir / "target", m_dir / "d/folder");
	std::filesystem::create_symlink(m_dir / "file.txt", m_dir / "d/file");
	std::filesystem::create_symlink(m_dir / "none", m_dir / "d/dangling");
	std::vector<std::string> names;
	std::vector<uint32_t> attributes;
	std::vector<uint64_t> sizes;
	ASSERT_EQ(E(m_fs->Enumerate(&names, "d", &attributes, &sizes, nullptr, nullptr)), "ok");
	std::vector<std::tuple<std::string, uint32_t, uint64_t>> listed;
	// Only the link to a file has its size compared: 5, the length of the target's text. For the
	// other two a 0 is put in, leaving their listed size open.
	for (size_t i = 0; i < names.size(); ++i)
		listed.emplace_back(names[i], attributes[i], names[i] == "file" ? sizes[i] : 0);
	std::sort(listed.begin(), listed.end());
	EXPECT_EQ(listed, (std::vector<std::tuple<std::string, uint32_t, uint64_t>>{
						  {"dangling", 0, 0}, {"file", 0, 5}, {"folder", 0, 0}}));

	// "d/folder" leads to a folder that is not empty, which Delete would refuse if it followed the
	// link.
	for (const char* link : {"d/folder", "d/file", "d/dangling"})
		EXPECT_EQ(E(m_fs->Delete(link)), "ok") << link;
	EXPECT_TRUE(std::filesystem::is_empty(m_dir / "d"));
	EXPECT_EQ(m_dir.Get("target/inside.txt"), "in");
	EXPECT_EQ(m_dir.Get("file.txt"), "12345");
}

TEST_F(WinFSTest, CreateFolderMakesTheParentsAndRefusesAFile)
{
	std::filesystem::create_directory(m_dir / "a");
	m_dir.Put("file", "x");
	EXPECT_EQ(E(m_fs->CreateFolder("a/b/c")), "ok");
	EXPECT_TRUE(std::filesystem::is_directory(m_dir / "a/b/c"));
	// Backslashes and a trailing slash are accepted here as well, and the missing parent "x" is
	// made on the way.
	EXPECT_EQ(E(m_fs->CreateFolder("x\\y/")), "ok");
	EXPECT_TRUE(std::filesystem::is_directory(m_dir / "x/y"));
	EXPECT_EQ(E(m_fs->CreateFolder("a/b")), "ok");
	EXPECT_EQ(E(m_fs->CreateFolder("file")), "A file of the same name exists");
	EXPECT_EQ(E(m_fs->CreateFolder("file/sub")), "A file of the same name exists");

	EXPECT_EQ(E(m_fs->Delete("a/b")), "File System Error"); // not empty
	EXPECT_EQ(E(m_fs->Delete("a/b/c")), "ok");
	EXPECT_FALSE(m_fs->Exists("a/b/c"));
}

TEST_F(WinFSTest, RenameReplacesAFileButNeverAFolder)
{
	m_dir.Put("a", "new");
	m_dir.Put("b", "old");
	std::filesystem::create_directory(m_dir / "folder");
	EXPECT_EQ(E(m_fs->Rename("a", "folder")), "Access Denied");
	EXPECT_EQ(E(m_fs->Rename("a", "b")), "ok");
	EXPECT_EQ(m_dir.Get("b"), "new");
	EXPECT_EQ(E(m_fs->Rename("folder", "moved")), "ok");
	EXPECT_TRUE(m_fs->Exists("moved"));
	// "a" no longer exists, having become "b" above.
	EXPECT_EQ(E(m_fs->Rename("a", "c")), "File Not Found");
}

TEST_F(WinFSTest, TimesSizesAndFullPaths)
{
	m_dir.Put("f.txt", "12345");
	// Starts at 7 so that the 0 after the failed call shows that failure clears the result.
	uint32_t time = 7;
	EXPECT_EQ(E(m_fs->GetModificationTime("missing", &time)), "File Not Found");
	EXPECT_EQ(time, 0u);
	EXPECT_EQ(E(m_fs->SetModificationTime("f.txt", 1000000000)), "ok");
	EXPECT_EQ(E(m_fs->GetModificationTime("f.txt", &time)), "ok");
	EXPECT_EQ(time, 1000000000u);
	EXPECT_EQ(E(m_fs->GetCreationTime("f.txt", &time)), "ok");
	// The file was created just now, so moving its modification time back must not move its
	// creation time with it.
	EXPECT_GT(time, 1000000000u);

	uint64_t size = 9;
	EXPECT_EQ(E(m_fs->GetSize("f.txt", &size)), "ok");
	EXPECT_EQ(size, 5u);
	EXPECT_EQ(E(m_fs->GetSize("missing", &size)), "File Not Found");

	std::string full;
	// There is no folder "x": the ".." is resolved in the text of the path, not on disk. The
	// target need not exist either, as the next call shows.
	EXPECT_EQ(E(m_fs->GetFullPath("x/../f.txt", &full)), "ok");
	EXPECT_EQ(full, m_dir / "f.txt");
	EXPECT_EQ(E(m_fs->GetFullPath("not/there.txt", &full)), "ok");
	EXPECT_EQ(full, m_dir / "not/there.txt");

	const void* data = &size;
	EXPECT_EQ(E(m_fs->GetFilePointer("f.txt", &data, &size)), "Not Implemented");
	EXPECT_EQ(data, nullptr);
	std::string name;
	m_fs->GetName(&name);
	EXPECT_EQ(name, "WinFS: " + m_dir.Path());
}

TEST_F(WinFSTest, ThreadsReadingOneBlockGetTheirOwnBytes)
{
	std::string bytes(1 << 20, 0);
	// The values advance by 131 over every 128 bytes and repeat only after 32768, so a chunk read
	// from a slightly wrong offset does not match.
	for (size_t i = 0; i < bytes.size(); ++i)
		bytes[i] = char(i * 131 >> 7);
	m_dir.Put("big.bin", bytes);
	// One block serves all four threads. If its reads shared a file position, one thread could
	// move it between another's seek and read.
	RCPtr<IBlock> block = Open("big.bin", FS::ofRead);
	std::atomic<int> wrong{0};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&, t] {
			std::string chunk(4096, 0);
			for (int i = 0; i < 200; ++i) {
				// The remainder stays below 1048576 - 4096 = 1044480, so a whole chunk always
				// fits. For t = 1 and i = 10, 1055209 gives position 10729.
				const uint64_t pos = uint64_t((t * 7919 + i * 104729) % (bytes.size() - chunk.size()));
				wrong += block->Read(pos, chunk.data(), chunk.size()) != nullptr ||
						 memcmp(chunk.data(), bytes.data() + pos, chunk.size()) != 0;
			}
		});
	// The threads use the block and the vectors by reference, so they must finish before the count
	// is read and those objects go.
	for (auto& thread : threads)
		thread.join();
	EXPECT_EQ(wrong, 0);
}

} // namespace
