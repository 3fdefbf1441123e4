/*
 * Drives the path-level FS calls through a mount table that points into a temporary folder, and
 * checks the error texts they return together with what is then on disk. PathTest sets up three
 * mounts over one CWinFS, and the tests add "Data/" mounts to layer folders; a later mount on the
 * same path is asked before an earlier one. BreakingBlock and Unstorable supply input that fails
 * part-way, so that failed saves can be compared with good ones. Calls report success as a null
 * error, which ErrorText turns into "ok".
 */
#include "MOR/fs/fsPath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sys/stat.h>

#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "MOR/streams/crPersist.h"
#include "tests/MOR/fs/fsTestSupport.h"

using FS::CWinFS;
using MOR::IBlock;
using MOR::RCPtr;

namespace {

std::string ErrorText(const char* error) { return error ? error : "ok"; }

RCPtr<MOR::CMemBlock> MemBlockOf(const std::string& text)
{
	RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
	block->SetSize(text.size());
	block->Write(0, text.data(), text.size());
	return block;
}

// Reads fine up to a point, then fails, like a stream that breaks.
class BreakingBlock : public MOR::CMemBlock {
public:
	// The limit is on the end of the read: bytes 0 to 3 can be fetched, while Read(0, dst, 5) or
	// Read(4, dst, 1) fails.
	const char* Read(uint64_t pos, void* dst, uint64_t n) override
	{
		return pos + n > 4 ? MOR::kBlockError : CMemBlock::Read(pos, dst, n);
	}
	// With no direct pointer to offer, the block forces its user through Read; a pointer would let
	// a save copy the memory and miss the failure.
	void* GetPtr() override { return nullptr; }
};

// Tells whether a file was replaced: a save that moves a new file into place gives the path
// another inode, even when the bytes are equal. A missing file gives 0, so two zeros compare equal
// as well, and the tests check content or size besides.
ino_t Inode(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The user's folders as the application mounts them: the native file system
// at the empty path, and folders of it under "saves:/" and "AppData/".
class PathTest : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		// Reading a compressed file by path depends on this entry, which ties the LZ4 signature to
		// the function that opens such a block.
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		std::filesystem::create_directories(m_dir / "saves");
		std::filesystem::create_directories(m_dir / "appdata");
		// The empty path covers any name, so a lookup that the other mounts do not settle ends up
		// here. The label lets a test take this mount away.
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", m_fs);
		FS::Mount("saves:/", FS::mfWrite, "", m_fs, (m_dir / "saves").c_str());
		FS::Mount("AppData/", FS::mfWrite | 1000, "", m_fs, (m_dir / "appdata").c_str());
	}

	test::TempFolder m_dir;
	RCPtr<CWinFS> m_fs = new CWinFS();
};

TEST_F(PathTest, QueriesAnswerFromTheFirstMountThatHasThePath)
{
	// The two copies of "both" differ in length, 3 bytes in top and 6 in pack, so the size tells
	// which mount answered. top is mounted last and asked first; "only-below" is missing there,
	// and the search goes on to pack.
	m_dir.Put("pack/only-below", "b");
	m_dir.Put("top/both", "top");
	m_dir.Put("pack/both", "below!");
	FS::Mount("Data/", FS::mfSeeThrough, "", m_fs, (m_dir / "pack").c_str());
	FS::Mount("Data/", FS::mfSeeThrough, "", m_fs, (m_dir / "top").c_str());

	bool exists = false;
	EXPECT_EQ(ErrorText(FS::FileExists("Data/only-below", &exists)), "ok");
	EXPECT_TRUE(exists);
	uint64_t size = 0;
	EXPECT_EQ(ErrorText(FS::GetFileSize("Data/both", &size)), "ok");
	EXPECT_EQ(size, 3u);
	uint32_t attributes = 9, time = 0;
	EXPECT_EQ(ErrorText(FS::GetAttributes("Data/both", &attributes)), "ok");
	EXPECT_EQ(attributes, 0u);
	EXPECT_EQ(ErrorText(FS::GetAttributes("Data/missing", &attributes)), "File Not Found");
	EXPECT_EQ(ErrorText(FS::GetModificationTime("Data/both", &time)), "ok");
	EXPECT_NE(time, 0u);
	// time still holds the nonzero value of the call before, so the zero shows that a failed query
	// clears its output.
	EXPECT_EQ(ErrorText(FS::GetCreationTime("Data/missing", &time)), "File Not Found");
	EXPECT_EQ(time, 0u);

	// A mount that is not seethrough hides what lies below it.
	FS::Mount("Data/", 0, "", m_fs, (m_dir / "empty").c_str());
	// exists is true and size is 3 from the calls above, so the checks here also prove that a
	// failure resets them.
	EXPECT_EQ(ErrorText(FS::FileExists("Data/only-below", &exists)), "File Not Found");
	EXPECT_FALSE(exists);
	EXPECT_EQ(ErrorText(FS::GetFileSize("Data/both", &size, true)), "File Not Found");
	EXPECT_EQ(size, 0u);
}

TEST_F(PathTest, FullPathsNameTheFileOrWhereItWouldBe)
{
	m_dir.Put("saves/a.sav", "x");
	std::string full;
	EXPECT_EQ(ErrorText(FS::GetFullPath("saves:/a.sav", &full)), "ok");
	EXPECT_EQ(full, m_dir / "saves/a.sav");
	// The lookup fails but still fills in the path, so a caller can learn where a new file would
	// go.
	EXPECT_EQ(ErrorText(FS::GetFullPath("saves:/b.sav", &full)), "File Not Found");
	EXPECT_EQ(full, m_dir / "saves/b.sav");

	EXPECT_EQ(MOR::ResolveNativePath("saves:/a.sav"), m_dir / "saves/a.sav");
	for (const char* unchanged : {"", ":memory", "saves:/b.sav", "Nowhere/x.lua"})
		EXPECT_EQ(MOR::ResolveNativePath(unchanged), unchanged);
}

TEST_F(PathTest, WritesGoToTheFirstWritableMountOnly)
{
	m_dir.Put("below/f", "kept");
	m_dir.Put("saves/a", "save");
	// The native mount is writable and covers "Data/f" as well, so it goes away to leave the
	// decision to the two "Data/" mounts.
	FS::UnmountByLabel("native");
	FS::Mount("Data/", FS::mfWrite | FS::mfSeeThrough, "", m_fs, (m_dir / "below").c_str());
	FS::Mount("Data/", FS::mfWrite | FS::mfSeeThrough, "", m_fs, (m_dir / "above").c_str());
	std::filesystem::create_directories(m_dir / "above");

	// Reading would find f through the seethrough mount, but a delete ends at the first writable
	// one, so below/f must survive although its name is visible.
	EXPECT_EQ(ErrorText(FS::DeleteFile("Data/f")), "File Not Found"); // decided above
	EXPECT_TRUE(m_dir.Has("below/f"));
	EXPECT_EQ(ErrorText(FS::SetModificationTime("Data/f", 1000000000)), "ok"); // passed on while missing
	uint32_t time = 0;
	EXPECT_EQ(ErrorText(FS::GetModificationTime("Data/f", &time)), "ok");
	EXPECT_EQ(time, 1000000000u);

	// Both mounts share one file system object, yet a rename across them is refused and the source
	// stays where it was.
	EXPECT_EQ(ErrorText(FS::RenameFile("saves:/a", "AppData/b")), "Invalid File Name");
	EXPECT_TRUE(m_dir.Has("saves/a"));
	EXPECT_EQ(ErrorText(FS::RenameFile("saves:/a", "saves:/b")), "ok");
	EXPECT_EQ(m_dir.Get("saves/b"), "save");
	EXPECT_EQ(ErrorText(FS::RenameFile("saves:/a", "saves:/c")), "File Not Found");
	EXPECT_EQ(ErrorText(FS::DeleteFile("saves:/b")), "ok");
	EXPECT_FALSE(m_dir.Has("saves/b"));
}

TEST_F(PathTest, CreatePathMakesFoldersOnTheFirstWritableMount)
{
	m_dir.Put("appdata/file", "x");
	// Three levels are made in one call. Asking again for a folder that exists counts as success;
	// a plain file of that name does not.
	EXPECT_EQ(ErrorText(FS::CreatePath("AppData/a/b/c")), "ok");
	EXPECT_TRUE(std::filesystem::is_directory(m_dir / "appdata/a/b/c"));
	EXPECT_EQ(ErrorText(FS::CreatePath("AppData/a/b")), "ok");
	EXPECT_EQ(ErrorText(FS::CreatePath("AppData/file")), "A file of the same name exists");

	FS::Mount("Data/", FS::mfSeeThrough, "", m_fs, (m_dir / "appdata").c_str());
	EXPECT_EQ(ErrorText(FS::CreatePath("Data/a/b")), "ok"); // exists, so no write is asked
	// A writable mount at the empty path could take the new folder, so it has to go for the
	// failure to show.
	FS::UnmountByLabel("native");
	EXPECT_EQ(ErrorText(FS::CreatePath("Data/new")), "Path Not Found");
}

TEST_F(PathTest, ListingMergesTheMountsAndListsANameOnce)
{
	m_dir.Put("top/Maps/shared.map", "top");
	m_dir.Put("top/Maps/top.map", "t");
	m_dir.Put("below/Maps/shared.map", "below!");
	m_dir.Put("below/Maps/below.map", "b");
	FS::Mount("Data/", FS::mfSeeThrough, "", m_fs, (m_dir / "below").c_str());
	FS::Mount("Data/", FS::mfSeeThrough, "", m_fs, (m_dir / "top").c_str());

	std::vector<std::string> names;
	std::vector<uint64_t> sizes;
	EXPECT_EQ(ErrorText(FS::ListFolder(&names, "Data/Maps", nullptr, &sizes)), "ok");
	// The counts are checked before the map is built, because a name listed twice would vanish in
	// the map. The loop also needs sizes to be as long as names.
	ASSERT_EQ(names.size(), 3u);
	ASSERT_EQ(sizes.size(), 3u);
	std::map<std::string, uint64_t> listed;
	for (size_t i = 0; i < names.size(); ++i)
		listed[names[i]] = sizes[i];
	EXPECT_EQ(listed, (std::map<std::string, uint64_t>{
						  {"Data/Maps/below.map", 1}, {"Data/Maps/shared.map", 3}, {"Data/Maps/top.map", 1}}));
	// Appended to, not cleared.
	EXPECT_EQ(ErrorText(FS::ListFolder(&names, "Data/Maps/")), "ok");
	EXPECT_EQ(names.size(), 6u);

	// One mount that lists is enough; none gives the last error.
	std::filesystem::remove_all(m_dir / "below/Maps");
	names.clear();
	EXPECT_EQ(ErrorText(FS::ListFolder(&names, "Data/Maps")), "ok");
	EXPECT_EQ(names.size(), 2u);
	EXPECT_EQ(ErrorText(FS::ListFolder(&names, "Data/None")), "Path Not Found");
	EXPECT_EQ(ErrorText(FS::ListFolder(&names, nullptr)), "Path Not Found");
	FS::UnmountAll();
	EXPECT_EQ(ErrorText(FS::ListFolder(&names, "Data/Maps")), "Path Not Found");
}

TEST_F(PathTest, CompressedFilesReportTheirUncompressedSize)
{
	const std::string text = test::Compressible(100000);
	{
		// Both references end with this scope, so the file is let go before its size is asked for
		// by path.
		RCPtr<IBlock> file, packed;
		ASSERT_EQ(FS::OpenFile(file, "AppData/c.bin", 0xF), nullptr);
		ASSERT_EQ(MOR::CreateLZ4Block(packed, file, 0x10000), nullptr);
		packed->SetSize(text.size());
		packed->Write(0, text.data(), text.size());
	}
	uint64_t size = 0, stored = 0;
	EXPECT_EQ(ErrorText(FS::GetFileSize("AppData/c.bin", &size)), "ok");
	EXPECT_EQ(size, text.size());
	EXPECT_EQ(ErrorText(FS::GetFileSize("AppData/c.bin", &stored, true)), "ok");
	EXPECT_EQ(stored, m_dir.Get("appdata/c.bin").size());
	EXPECT_LT(stored, size);
	EXPECT_EQ(ErrorText(FS::GetFileSize("AppData/none", &size)), "File Not Found");

	RCPtr<IBlock> read;
	EXPECT_EQ(ErrorText(FS::OpenFileForRead("AppData/c.bin", read)), "ok");
	EXPECT_TRUE(test::Content(read) == text);
	// Starts out equal to read, so that a failed open which cleared or replaced the reference
	// would show.
	RCPtr<IBlock> untouched = read;
	EXPECT_EQ(ErrorText(FS::OpenFileForRead("AppData/none", untouched)), "File Not Found");
	EXPECT_EQ(untouched.get(), read.get());

	// The same content is not written again, though stored differently.
	const ino_t inode = Inode(m_dir / "appdata/c.bin");
	// The comparison has to work on unpacked bytes, since the stored ones differ from this plain
	// block and would cause a write.
	EXPECT_EQ(ErrorText(FS::SaveFileIfChanged(MemBlockOf(text), "AppData/c.bin")), "ok");
	EXPECT_EQ(Inode(m_dir / "appdata/c.bin"), inode);
	EXPECT_EQ(m_dir.Get("appdata/c.bin").size(), stored);
}

TEST_F(PathTest, SavingReplacesTheFileOnlyWhenTheContentChanged)
{
	EXPECT_EQ(ErrorText(FS::SaveBlockToFile(MemBlockOf("first"), "saves:/slot.sav")), "ok");
	EXPECT_EQ(m_dir.Get("saves/slot.sav"), "first");
	const ino_t inode = Inode(m_dir / "saves/slot.sav");
	EXPECT_EQ(ErrorText(FS::SaveFileIfChanged(MemBlockOf("first"), "saves:/slot.sav")), "ok");
	EXPECT_EQ(Inode(m_dir / "saves/slot.sav"), inode); // nothing written
	EXPECT_EQ(ErrorText(FS::SaveFileIfChanged(MemBlockOf("second"), "saves:/slot.sav")), "ok");
	EXPECT_EQ(m_dir.Get("saves/slot.sav"), "second");
	EXPECT_EQ(ErrorText(FS::SaveFileIfChanged(MemBlockOf("new"), "saves:/other.sav")), "ok");
	EXPECT_EQ(m_dir.Get("saves/other.sav"), "new");

	// A save that fails half-way leaves the old file whole and no leftovers.
	RCPtr<BreakingBlock> breaking = new BreakingBlock();
	breaking->SetSize(100);
	EXPECT_EQ(ErrorText(FS::SaveBlockToFile(breaking, "saves:/slot.sav")), "Block Error");
	EXPECT_EQ(m_dir.Get("saves/slot.sav"), "second");
	std::vector<std::string> names;
	FS::ListFolder(&names, "saves:/");
	// These are slot.sav and other.sav; a temporary file left behind would be a third name.
	EXPECT_EQ(names.size(), 2u);

	EXPECT_EQ(ErrorText(FS::SaveBlockToFile(nullptr, "saves:/x")), "Invalid Parameter");
	EXPECT_EQ(ErrorText(FS::SaveBlockToFile(MemBlockOf("x"), nullptr)), "Invalid Parameter");
	EXPECT_EQ(ErrorText(FS::SaveBlockToFile(MemBlockOf("x"), "saves:/no/such/folder.sav")), "Path Not Found");

	// A reader elsewhere keeps the file from being replaced, as on Windows.
	RCPtr<IBlock> reader;
	ASSERT_EQ(FS::OpenFile(reader, "saves:/slot.sav", FS::ofRead), nullptr);
	EXPECT_EQ(ErrorText(FS::SaveBlockToFile(MemBlockOf("third"), "saves:/slot.sav")), "Sharing Violation");
	EXPECT_EQ(test::Content(reader), "second");
}

// An object that no stream can store: writing it fails half-way.
struct Unstorable : MOR::IPersistent {
	const char* Persist(MOR::PersistWriteStream&) override { return nullptr; }
	const char* Persist(MOR::PersistReadStream&) override { return nullptr; }
	// Both Persist methods report success, so this null ID is what makes WriteObject fail.
	uint32_t GetPersistID() const override { return MOR::kPidNull; }
};

// A save writes a new temporary file beside the file. One of the same name
// that was there already (a user's file named "x.saving", or what a save
// that died left) used to be emptied and then deleted; it stays as it was,
// on disk and in packs, whatever writes the save, and a failed save leaves
// the old file whole.
TEST_F(PathTest, SavesLeaveFilesTheyDidNotMakeAlone)
{
	RCPtr<MOR::CMemBlock> packFile = new MOR::CMemBlock();
	RCPtr<FS::IPool> pool;
	ASSERT_EQ(ErrorText(FS::CreateBlockPool(pool, packFile, 4)), "ok");
	ASSERT_EQ(ErrorText(FS::Mount("pack:/", FS::mfWrite, "", new FS::CPackFS(pool))), "ok");
	// The file is closed when the lambda returns; left open, it could make the following save
	// fail, as a reader does in the test above.
	const auto put = [](const std::string& path, const std::string& bytes) {
		RCPtr<IBlock> file;
		ASSERT_EQ(ErrorText(FS::OpenFile(file, path.c_str(), FS::ofWrite | FS::ofCreate | FS::ofTruncate)), "ok") << path;
		ASSERT_EQ(ErrorText(file->SetSize(bytes.size())), "ok");
		ASSERT_EQ(ErrorText(file->Write(0, bytes.data(), bytes.size())), "ok");
	};
	// A failed open comes back as its error text, so a lost file shows up in the comparison.
	const auto get = [](const std::string& path) {
		RCPtr<IBlock> file;
		const char* error = FS::OpenFile(file, path.c_str(), FS::ofRead);
		return error ? std::string(error) : test::Content(file);
	};
	// Errors of the single writes are not looked at here: the stream keeps them and Finish reports
	// them, which is how the failed WriteObject becomes "Persist Error".
	const auto stream = [](const char* path, const std::string& bytes, bool breaks) {
		RCPtr<MOR::PersistWriteStream> out;
		if (const char* error = MOR::OpenPersistWriteFile(out, path, MOR::kRawStreamTag, 1, 64, 0))
			return error;
		out->WriteBytes(bytes.data(), bytes.size());
		Unstorable unstorable;
		if (breaks)
			out->WriteObject(&unstorable);
		return out->Finish();
	};
	// Lies on a third mount, so the copy case crosses mounts for both target folders.
	put("AppData/source", "new");
	struct Case {
		const char* m_what;
		std::function<const char*(const char* path)> m_save;
		const char* m_error; // a failed save leaves "old"
	};
	const Case cases[] = {
		{"block", [](const char* path) { return FS::SaveBlockToFile(MemBlockOf("new"), path); }, nullptr},
		{"stream", [&](const char* path) { return stream(path, "new", false); }, nullptr},
		{"copy", [](const char* path) { return FS::CopyFile("AppData/source", path, false, 0, 0); }, nullptr},
		{"breaking block",
		 [](const char* path) {
			 RCPtr<BreakingBlock> breaking = new BreakingBlock();
			 breaking->SetSize(100);
			 return FS::SaveBlockToFile(breaking, path);
		 },
		 "Block Error"},
		{"breaking stream", [&](const char* path) { return stream(path, "new", true); }, "Persist Error"},
	};
	for (const char* folder : {"saves:/", "pack:/"})
		for (const Case& c : cases) {
			// Both files are written afresh for each case, so the result of one cannot pass for
			// that of the next. With 2 folders and 5 cases this runs 10 times.
			const std::string x = std::string(folder) + "x", temp = x + ".saving";
			put(x, "old");
			put(temp, "other");
			EXPECT_EQ(ErrorText(c.m_save(x.c_str())), ErrorText(c.m_error)) << folder << c.m_what;
			EXPECT_EQ(get(x), c.m_error ? "old" : "new") << folder << c.m_what;
			EXPECT_EQ(get(temp), "other") << folder << c.m_what;
			std::vector<std::string> names;
			ASSERT_EQ(ErrorText(FS::ListFolder(&names, folder)), "ok");
			// The listing order is not relied on; once sorted, x comes before x.saving because it
			// is its prefix.
			std::sort(names.begin(), names.end());
			EXPECT_EQ(names, (std::vector<std::string>{x, temp})) << folder << c.m_what << ": no leftovers";
		}
}

} // namespace
