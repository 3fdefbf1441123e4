/*
 * Checks how folders and packs are mounted from option strings, and what becomes of a pack when it
 * is unmounted. The native file system sits at the empty mount path, so absolute paths into the
 * scratch folder work as FS paths, and the packs themselves are opened through it. Put and Get go
 * through the mount table, while m_dir looks at the disk directly. Most pack tests run in a cycle
 * of mounting, writing, unmounting and mounting again, because what counts is what the file holds
 * afterwards.
 */
#include "MOR/fs/fsMountOps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MOR/fs/fsFileOps.h"
#include "MOR/fs/fsPath.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "tests/MOR/fs/fsTestSupport.h"

using MOR::IBlock;
using MOR::RCPtr;

namespace {

std::string E(const char* error) { return error ? error : "ok"; }

TEST(MountOptions, WordsGiveFlagsAndTheLabelRunsToTheEnd)
{
	struct Case {
		const char* m_options;
		uint32_t m_flags;
		const char* m_label;
	};
	// The low 16 bits hold the priority as a two's complement number: -1000 is 65536 - 1000 =
	// 0xFC18, and -100 is 0xFF9C. The option "create" brings the write flag with it.
	const Case cases[] = {
		{"priority:verylow,label:mods", 0xFC18, "mods"},
		{"priority:low", 0xFF9C, nullptr},
		{"priority:high,seethrough", 100 | FS::mfSeeThrough, nullptr},
		{"priority:veryhigh", 1000, nullptr},
		{"create", FS::mfCreate | FS::mfWrite, nullptr},
		{"write,compress,in_mem", FS::mfWrite | FS::mfCompress | FS::mfInMem, nullptr},
		{"", 0, nullptr},
		// The label is not searched for options.
		{"label:mods,write", 0, "mods,write"},
		{"seethrough,label:create,priority:high", FS::mfSeeThrough, "create,priority:high"},
	};
	for (const Case& c : cases) {
		// Preset, so that options without a label must set the pointer to null and not just leave
		// it alone.
		const char* label = "unset";
		EXPECT_EQ(FS::ParsePackOptions(c.m_options, &label), c.m_flags) << c.m_options;
		EXPECT_EQ(label ? std::string(label) : "null", c.m_label ? c.m_label : "null") << c.m_options;
	}
}

// The user's setting: the native file system at the empty mount path, the
// codecs registered.
class MountOpsTest : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", m_native);
	}

	std::string Path(const std::string& name) const { return m_dir / name; }
	std::string Put(const std::string& path, const std::string& bytes)
	{
		RCPtr<MOR::CMemBlock> block = new MOR::CMemBlock();
		block->SetSize(bytes.size());
		block->Write(0, bytes.data(), bytes.size());
		return E(FS::SaveBlockToFile(block, path.c_str()));
	}
	std::string Get(const std::string& path)
	{
		RCPtr<IBlock> file;
		if (const char* error = FS::OpenFileForRead(path.c_str(), file))
			return error;
		return test::Content(file);
	}
	// The flags of the first mount at a mount path.
	uint32_t FlagsAt(const char* mountPath, FS::IFileSystem** fs = nullptr)
	{
		// Stays 0 when no mount matches, which looks the same as a mount without flags.
		uint32_t flags = 0;
		FS::ForEachMount(
			mountPath, false,
			[&](const FS::MountPoint& mount, const char*, const char*&, bool& done) {
				flags = mount.m_flags;
				if (fs)
					*fs = mount.m_fileSystem;
				// Stops at the mount that answers first. Otherwise a see-through mount would let
				// the walk go on, and a lower mount would overwrite the flags.
				done = true;
			},
			nullptr);
		return flags;
	}

	test::TempFolder m_dir;
	RCPtr<FS::CWinFS> m_native = new FS::CWinFS();
};

TEST_F(MountOpsTest, AFolderMountsThroughTheMountThatHasIt)
{
	// Without the create flag the folder has to exist already. With it, as in the next call, the
	// missing parents are made too.
	EXPECT_EQ(E(FS::MountFolder("A/", 0, "", Path("missing").c_str())), "Path Not Found");
	EXPECT_EQ(E(FS::MountFolder("A/", FS::mfCreate, "a", Path("made/here").c_str())), "ok");
	EXPECT_TRUE(m_dir.Has("made/here"));
	FS::IFileSystem* fs = nullptr;
	EXPECT_EQ(FlagsAt("A/", &fs), FS::mfCreate | FS::mfWrite); // writable through the native mount
	// No second file system is made: the mount shares the native one and differs in its root path.
	EXPECT_EQ(fs, m_native.get());
	EXPECT_EQ(Put("A/x.txt", "through A"), "ok");
	EXPECT_EQ(m_dir.Get("made/here/x.txt"), "through A");

	// Read-only wins over write when both are given, and the write flag is dropped from the mount.
	EXPECT_EQ(E(FS::MountFolder("R/", FS::mfReadOnly | FS::mfWrite, "", Path("made").c_str())), "ok");
	EXPECT_EQ(FlagsAt("R/"), FS::mfReadOnly);
	EXPECT_EQ(Get("R/here/x.txt"), "through A");
	// The mount does not let the walk see through, so the save is refused here and not passed on
	// to the native mount.
	EXPECT_EQ(Put("R/y.txt", "no"), "Path Not Found");
}

// As a new user would: make a pack through the mount table, copy a folder
// into it, unmount it, mount it again and read everything back.
TEST_F(MountOpsTest, APackMadeThroughTheMountsReadsBackAfterRemounting)
{
	const std::vector<std::pair<std::string, std::string>> files = {
		{"readme.txt", "hello"},
		{"data/big.bin", test::Compressible(300000)},
		{"data/empty", ""},
		{"data/deep/er/x.lua", "return 1"},
	};
	for (const auto& [name, bytes] : files)
		m_dir.Put("src/" + name, bytes);
	const std::string pack = Path("mine.rpk");
	ASSERT_EQ(E(FS::MountPack("P/", pack.c_str(), "create,label:mine", 0)), "ok");
	for (const auto& [name, bytes] : files) {
		const std::string target = "P/" + name;
		// Parents must exist before a copy. "P/data/deep/er/x.lua" needs "P/data/deep/er", made in
		// one call, while "P/readme.txt" leaves just "P", the mount itself, which has to succeed
		// as well.
		ASSERT_EQ(E(FS::CreatePath(target.substr(0, target.rfind('/')).c_str())), "ok");
		ASSERT_EQ(E(FS::CopyFile(Path("src/" + name).c_str(), target.c_str(), false, 0, 0)), "ok") << name;
	}
	ASSERT_EQ(E(FS::UnmountByLabel("mine")), "ok");
	EXPECT_EQ(m_dir.Get("mine.rpk").substr(0, 4), "BPUL");

	// Empty options give neither create nor write, so the pack is opened as it is and can only be
	// read.
	ASSERT_EQ(E(FS::MountPack("P/", pack.c_str(), "", 0)), "ok");
	for (const auto& [name, bytes] : files)
		EXPECT_EQ(Get("P/" + name), bytes) << name;
	std::vector<std::string> names;
	EXPECT_EQ(E(FS::ListFolder(&names, "P/data")), "ok");
	// The listing covers one level, so "er" is absent, and the folder comes after the two files.
	EXPECT_EQ(names, (std::vector<std::string>{"P/data/big.bin", "P/data/empty", "P/data/deep"}));
	EXPECT_EQ(Put("P/new.txt", "refused"), "Path Not Found"); // mounted without write
}

TEST_F(MountOpsTest, CreateStartsAnEmptyPackAndMissingPacksAreReported)
{
	const std::string pack = Path("p.rpk");
	ASSERT_EQ(E(FS::MountPack("P/", pack.c_str(), "create", 0)), "ok");
	ASSERT_EQ(Put("P/a", "a"), "ok");
	ASSERT_EQ(E(FS::UnmountByPath("P/")), "ok");
	// Mounting with create again discards the existing content, so "a" is gone. To keep a pack's
	// files, mount it without create.
	ASSERT_EQ(E(FS::MountPack("P/", pack.c_str(), "create", 0)), "ok");
	std::vector<std::string> names;
	EXPECT_EQ(E(FS::ListFolder(&names, "P/")), "ok");
	EXPECT_TRUE(names.empty());
	EXPECT_EQ(FlagsAt("P/"), FS::mfCreate | FS::mfWrite);

	EXPECT_EQ(E(FS::MountPack("Q/", Path("none.rpk").c_str(), "", 0)), "File Not Found");
	// Create makes the pack file but not the folder it lies in.
	EXPECT_EQ(E(FS::MountPack("Q/", Path("none/p.rpk").c_str(), "create", 0)), "Path Not Found");
	// Long enough to be read as a header, so it is refused for its content and not for its length.
	m_dir.Put("text.rpk", "a text file, long enough for a pool header, but no pool");
	EXPECT_EQ(E(FS::MountPack("Q/", Path("text.rpk").c_str(), "", 0)), "Invalid Format");
	EXPECT_EQ(E(FS::MountPack("Q/", Path("text.rpk").c_str(), "compress", 0)), "Invalid Format");
	// Without a file name there is nothing to load into memory.
	EXPECT_EQ(E(FS::MountPack("Q/", nullptr, "in_mem", 0)), "Invalid Parameter");
	// None of the failed calls may leave a mount behind.
	EXPECT_EQ(FS::MountsByPath("Q/"), 0);
}

// A pack built in memory reaches its file only when unmounted by path or
// label. It is mounted at the empty path here, so the write-back itself
// walks past where the pack was mounted.
TEST_F(MountOpsTest, APackMadeInMemoryIsWrittenBackWhenUnmountedByPathOrLabel)
{
	const std::string byLabel = Path("label.rpk"), byPath = Path("path.rpk"), dropped = Path("dropped.rpk");
	// A size together with create builds the pack in memory, here 1 MiB. The null mount path is
	// the same as the empty one.
	ASSERT_EQ(E(FS::MountPack(nullptr, byLabel.c_str(), "create,label:mem", 1 << 20)), "ok");
	// mfInMemory marks a pack that lives in memory, whatever the reason; mfInMem stands for the
	// option "in_mem", which was not given here.
	EXPECT_EQ(FlagsAt(""), FS::mfCreate | FS::mfWrite | FS::mfInMemory);
	EXPECT_FALSE(m_dir.Has("label.rpk"));
	// Pack and native mount share the empty path and priority, so the newer one, the pack, takes
	// the file.
	ASSERT_EQ(Put("inside.txt", "in memory"), "ok");
	ASSERT_EQ(E(FS::UnmountByLabel("mem")), "ok");
	ASSERT_TRUE(m_dir.Has("label.rpk"));

	ASSERT_EQ(E(FS::MountPack("M/", byPath.c_str(), "create,compress", 1 << 20)), "ok");
	ASSERT_EQ(Put("M/inside.txt", test::Compressible(100000)), "ok");
	ASSERT_EQ(E(FS::UnmountByPath("M/")), "ok");
	EXPECT_EQ(m_dir.Get("path.rpk").substr(0, 4), "LZ4 ");

	ASSERT_EQ(E(FS::MountPack("D/", dropped.c_str(), "create", 1 << 20)), "ok");
	ASSERT_EQ(Put("D/x", "x"), "ok");
	// Drops the mounts without writing back, so the pack's content is lost. The native mount goes
	// too and has to be mounted again below.
	FS::UnmountAll();
	EXPECT_FALSE(m_dir.Has("dropped.rpk"));

	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", m_native);
	ASSERT_EQ(E(FS::MountPack("L/", byLabel.c_str(), "", 0)), "ok");
	EXPECT_EQ(Get("L/inside.txt"), "in memory");
	ASSERT_EQ(E(FS::MountPack("C/", byPath.c_str(), "compress", 0)), "ok");
	EXPECT_EQ(Get("C/inside.txt"), test::Compressible(100000));
	ASSERT_EQ(E(FS::MountPack("T/", byPath.c_str(), "", 0)), "ok"); // decompressed as it opens
	EXPECT_EQ(Get("T/inside.txt"), test::Compressible(100000));
}

TEST_F(MountOpsTest, APackInMemoryWithoutCreateIsASnapshotOfFixedSize)
{
	const std::string pack = Path("snap.rpk");
	ASSERT_EQ(E(FS::MountPack("S/", pack.c_str(), "create", 0)), "ok");
	ASSERT_EQ(Put("S/kept", "original"), "ok");
	ASSERT_EQ(E(FS::UnmountByPath("S/")), "ok");
	const std::string stored = m_dir.Get("snap.rpk");

	// The memory is 256 KiB and does not grow, so the 300 KiB file below cannot fit.
	ASSERT_EQ(E(FS::MountPack("S/", pack.c_str(), "in_mem,write", 256 << 10)), "ok");
	EXPECT_EQ(FlagsAt("S/"), FS::mfInMem | FS::mfWrite | FS::mfInMemory);
	EXPECT_EQ(Get("S/kept"), "original");
	ASSERT_EQ(Put("S/kept", "changed"), "ok");
	EXPECT_EQ(Get("S/kept"), "changed");
	EXPECT_EQ(Put("S/huge", std::string(300 << 10, 'h')), "Block Error"); // past the memory
	ASSERT_EQ(E(FS::UnmountByPath("S/")), "ok");
	// Without create nothing is written back, even though the mount was writable and its file had
	// changed.
	EXPECT_EQ(m_dir.Get("snap.rpk"), stored);

	ASSERT_EQ(E(FS::MountPack("S/", pack.c_str(), "in_mem", 0)), "ok"); // sized by the file
	EXPECT_EQ(Get("S/kept"), "original");
}

} // namespace
