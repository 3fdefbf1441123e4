/*
 * Checks the mount table: which mount answers for a path, in what order mounts are asked, and what
 * unmounting and opening do. Priority comes first and the newer mount wins among equals; the
 * see-through flag decides whether a walk goes on below a mount. MountDir puts folders of the
 * scratch area behind one shared file system, and Read returns either the content or the error
 * text. The tests of the walk itself use ForEachMount with an operation that records its visits,
 * so no file is needed there.
 */
#include "MOR/fs/fsMount.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MOR/fs/fsWinFS.h"
#include "MOR/streams/crPageCompress.h"
#include "tests/MOR/fs/fsTestSupport.h"

using FS::CWinFS;
using MOR::IBlock;
using MOR::RCPtr;

namespace {

std::string E(const char* error) { return error ? error : "ok"; }

// The priority is the low 16 bits in two's complement, 65536 - 100 = 65436 = 0xFF9C, so it can be
// combined with the mount flags by a plain or.
constexpr uint32_t kLow = 0xFF9C; // priority -100

// A native file system whose flushes are counted and may fail.
class CountingFS : public CWinFS {
public:
	// Does not call the base class, so the count and the result depend on the test alone.
	const char* Flush(bool) override
	{
		++m_flushes;
		return m_flushResult;
	}
	int m_flushes = 0;
	const char* m_flushResult = nullptr;
};

class MountTest : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	}

	// Mounts the folder of the scratch area (created when missing) at a
	// mount path.
	void MountDir(const char* mountPath, const std::string& folder, uint32_t flags, const char* label = "")
	{
		std::filesystem::create_directories(m_dir / folder);
		// A failed ASSERT leaves this helper but not the test that called it.
		ASSERT_EQ(FS::Mount(mountPath, flags, label, m_fs, (m_dir / folder).c_str()), nullptr);
	}
	std::string Read(const char* path, uint32_t flags = FS::ofRead)
	{
		RCPtr<IBlock> block;
		const char* error = FS::OpenFile(block, path, flags);
		if (error)
			return error;
		return test::Content(block);
	}

	test::TempFolder m_dir;
	// Shared by the mounts of a test, so a file held open through one path is known when it is
	// opened through another.
	RCPtr<CWinFS> m_fs = new CWinFS();
};

TEST_F(MountTest, EqualPrioritiesAnswerNewestFirstAndUnmountNewestFirst)
{
	m_dir.Put("old/x", "old");
	m_dir.Put("new/x", "new");
	MountDir("Data", "old", FS::mfSeeThrough);
	// "Data" and "Data/" are the same mount path, so this goes on top of the first mount. The
	// calls below mix both spellings too.
	MountDir("Data/", "new", FS::mfSeeThrough);
	EXPECT_EQ(FS::MountsByPath("Data"), 2);
	EXPECT_EQ(Read("Data/x"), "new");
	EXPECT_EQ(E(FS::UnmountByPath("Data")), "ok");
	EXPECT_EQ(Read("Data/x"), "old");
	EXPECT_EQ(E(FS::UnmountByPath("Data/")), "ok");
	EXPECT_EQ(Read("Data/x"), "File Not Found");
	EXPECT_EQ(E(FS::UnmountByPath("Data/")), "Mount Not Found");
}

TEST_F(MountTest, ALowPriorityStaysBelowEvenWhenMountedLater)
{
	m_dir.Put("normal/x", "normal");
	m_dir.Put("low/x", "low");
	m_dir.Put("low/only-low", "low");
	MountDir("Data/", "normal", FS::mfSeeThrough);
	// Mounted last, yet asked last: the priority counts before the age. The mount above is
	// see-through, so a file it lacks is still found here.
	MountDir("Data/", "low", kLow | FS::mfSeeThrough, "mods");
	EXPECT_EQ(Read("Data/x"), "normal");
	EXPECT_EQ(Read("Data/only-low"), "low");
	EXPECT_EQ(FS::MountsByLabel("mods"), 1);
}

// Which mounts a walk asks, and with which path inside their file system.
TEST_F(MountTest, TheWalkMatchesPrefixesAndKeepsToSeeThroughAndWriteFlags)
{
	RCPtr<CWinFS> fs = new CWinFS();
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", fs);
	// Not see-through, so a walk that reaches this mount ends here and the native mount is not
	// asked about "Data/x".
	FS::Mount("Data/", 0, "data", fs);
	FS::Mount("Data/w/", FS::mfWrite | FS::mfSeeThrough, "w", fs, "root");
	// Behind the root the path is "root/" plus 4090 = 4095 characters, too long for the first
	// mount, which is skipped. In the next mount it is "w/" plus 4090 = 4092 and still fits.
	const std::string longName(4090, 'n');
	const struct {
		std::string path;
		bool write;
		const char* visits;
	} cases[] = {
		{"Data/x", false, "data:x "},
		{"Data/w/x", false, "w:root/x data:w/x "},
		{"Data", false, "native:Data "},
		{"Datax/y", false, "native:Datax/y "},
		{"Data/x", true, ""}, // the read-only mount ends the walk unasked
		{"Data/w/x", true, "w:root/x "},
		{"Data/w/" + longName, false, "data:w/nnnnn "}, // too long behind the root
	};
	// "Data" lacks the slash and "Datax/y" has another letter in its place, so neither matches the
	// mount at "Data/" and both go to the native one.
	for (const auto& c : cases) {
		std::string visits;
		const char* error = FS::ForEachMount(
			c.path.c_str(), c.write,
			[&](const FS::MountPoint& mount, const char* inside, const char*& result, bool&) {
				visits += mount.m_label + ":" + std::string(inside).substr(0, 7) + " ";
				// The operation is not done, so this result is discarded and the walk returns its
				// default.
				result = "dropped";
			},
			"default");
		EXPECT_EQ(visits, c.visits) << c.path.substr(0, 20) << (c.write ? " for writing" : "");
		EXPECT_EQ(E(error), "default");
	}

	// The first operation that is done ends the walk with its error.
	int runs = 0;
	const char* error = FS::ForEachMount(
		"Data/w/x", false,
		[&](const FS::MountPoint&, const char*, const char*& result, bool& done) {
			++runs;
			// Null is a valid final result: once done is set it replaces the default and reports
			// success, and the mount at "Data/" is not asked.
			result = nullptr;
			done = true;
		},
		"default");
	EXPECT_EQ(E(error), "ok");
	EXPECT_EQ(runs, 1);
}

TEST_F(MountTest, UnmountingFlushesAndRunsTheUnmountFunctionButUnmountAllDoesNeither)
{
	RCPtr<CountingFS> a = new CountingFS, b = new CountingFS;
	int unmountRuns = 0;
	auto onUnmount = [&] {
		++unmountRuns;
		return "written back";
	};
	// Neither mount is see-through, yet flushing reaches both, as the counts below show.
	FS::Mount("", FS::mfWrite, "first", a, nullptr, onUnmount);
	FS::Mount(nullptr, FS::mfWrite, "second", b, nullptr, onUnmount);

	// An empty or null label names no mount. A null path, in contrast, means the empty mount path.
	EXPECT_EQ(E(FS::UnmountByLabel("")), "Mount Not Found");
	EXPECT_EQ(E(FS::UnmountByLabel(nullptr)), "Mount Not Found");
	EXPECT_EQ(FS::MountsByPath(nullptr), 2);

	b->m_flushResult = "Disk Full";
	a->m_flushResult = "Access Denied";
	// The newer b is asked first and fails, but a is still flushed, and its error replaces the one
	// from b.
	EXPECT_EQ(E(FS::FlushMounts(nullptr)), "Access Denied"); // the last failing one in walk order
	// Cleared, so that the error from the unmount below can only come from the unmount function.
	b->m_flushResult = a->m_flushResult = nullptr;

	EXPECT_EQ(E(FS::UnmountByPath(nullptr)), "written back"); // the newest mount of the empty path
	// One flush from FlushMounts and one from unmounting.
	EXPECT_EQ(b->m_flushes, 2);
	EXPECT_EQ(FS::MountsByLabel("second"), 0);
	EXPECT_EQ(FS::MountsByLabel("first"), 1);
	EXPECT_EQ(b->RefCount(), 1); // only the test holds it now

	FS::UnmountAll();
	// Still the one flush from FlushMounts; UnmountAll added none, and the single unmount run was
	// for b.
	EXPECT_EQ(a->m_flushes, 1);
	EXPECT_EQ(unmountRuns, 1);
	EXPECT_EQ(a->RefCount(), 1);
	EXPECT_EQ(FS::MountsByPath(""), 0);
}

TEST_F(MountTest, OpenWithoutAWritableMountNamesTheMissingPiece)
{
	MountDir("", "ro", FS::mfSeeThrough);
	// A file to be created lacks a place to go, so the path is missing; without create it is the
	// file that is missing.
	EXPECT_EQ(Read("new.txt", FS::ofRead | FS::ofWrite | FS::ofCreate), "Path Not Found");
	EXPECT_EQ(Read("new.txt", FS::ofRead | FS::ofWrite), "File Not Found");
	EXPECT_EQ(Read("new.txt"), "File Not Found");
	EXPECT_FALSE(m_dir.Has("ro/new.txt"));
	EXPECT_EQ(Read("a|b"), "File Not Found"); // no mount could take the name

	FS::UnmountAll();
	MountDir("", "rw", FS::mfWrite);
	// The empty string is the content of the new file and so means success.
	EXPECT_EQ(Read("new.txt", FS::ofRead | FS::ofWrite | FS::ofCreate), "");
	EXPECT_TRUE(m_dir.Has("rw/new.txt"));
	EXPECT_EQ(Read("nowhere/new.txt", FS::ofRead | FS::ofWrite | FS::ofCreate), "Path Not Found");
}

TEST_F(MountTest, ARefusalOfTheUpperMountIsNotRetriedBelow)
{
	m_dir.Put("upper/f", "upper");
	m_dir.Put("lower/f", "lower");
	MountDir("S/", "lower", FS::mfWrite | FS::mfSeeThrough);
	MountDir("S/", "upper", FS::mfWrite | FS::mfSeeThrough);
	RCPtr<IBlock> held;
	// Opened by its full path, past the mounts, this is the same file as "S/f" in the upper mount.
	// The lower file is free, but falling back to it would silently write to the wrong one.
	ASSERT_EQ(m_fs->Open(held, (m_dir / "upper/f").c_str(), FS::ofRead | FS::ofWrite), nullptr);
	EXPECT_EQ(Read("S/f", FS::ofRead | FS::ofWrite), "Sharing Violation");
}

// A file that bears a codec's signature but whose stream does not open (cut
// short, or a bad header) is refused as damaged, never handed over as if its
// stored bytes were the content; raw opens still read them.
TEST_F(MountTest, ACompressedFileOpensDecompressedUnlessRawOrWritten)
{
	const std::string text = test::Compressible(300000);
	{
		// Both blocks are released at the end of this scope, before the stored bytes are read from
		// the disk.
		RCPtr<IBlock> file, packed;
		ASSERT_EQ(m_fs->Open(file, (m_dir / "c.lz4").c_str(), 0xF), nullptr);
		ASSERT_EQ(MOR::CreateLZ4Block(packed, file, 0x10000), nullptr);
		ASSERT_EQ(packed->SetSize(text.size()), nullptr);
		ASSERT_EQ(packed->Write(0, text.data(), text.size()), nullptr);
	}
	const std::string stored = m_dir.Get("c.lz4");
	ASSERT_LT(stored.size(), text.size());
	// Shorter than the four bytes of a signature, so it counts as plain content and not as a
	// damaged file.
	m_dir.Put("three", "LZ4");
	m_dir.Put("other", "ZIP!data");
	// The length is given because the bytes contain zeros; without it the string would end after
	// six.
	const std::string broken("LZ4 \xff\xff\0\0\0\0\0\0", 12);
	m_dir.Put("broken", broken);
	m_dir.Put("cut.lz4", stored.substr(0, 20)); // inside the page table
	m_dir.Put("header.lz4", stored.substr(0, 12));
	MountDir("", "", FS::mfWrite);

	const struct {
		const char* name;
		uint32_t flags;
		std::string expected;
	} cases[] = {
		{"c.lz4", FS::ofRead, text},
		{"c.lz4", FS::ofRead | FS::ofRaw, stored},
		{"c.lz4", FS::ofRead | FS::ofWrite, stored},
		{"three", FS::ofRead, "LZ4"},
		{"other", FS::ofRead, "ZIP!data"},
		{"broken", FS::ofRead, "Invalid Format"},
		{"broken", FS::ofRead | FS::ofRaw, broken},
		{"cut.lz4", FS::ofRead, "Invalid Format"},
		{"cut.lz4", FS::ofRead | FS::ofRaw, stored.substr(0, 20)},
		{"header.lz4", FS::ofRead, "Invalid Format"},
	};
	// Compared with == inside EXPECT_TRUE, so a failure prints the name and flags and not 300,000
	// bytes of content.
	for (const auto& c : cases)
		EXPECT_TRUE(Read(c.name, c.flags) == c.expected) << c.name << " with flags " << c.flags;

	RCPtr<IBlock> out;
	EXPECT_EQ(E(FS::WrapDecompressingBlock(nullptr, out)), "File Not Found");
}

} // namespace
