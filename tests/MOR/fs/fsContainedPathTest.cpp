// Paths that outside input names stay inside the mounts.
#include "MOR/fs/fsPath.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/scratchFolder.h"

namespace {

TEST(ContainedPath, PartsThatCouldLeaveAMountsFolderAreRefused)
{
	struct Case {
		const char* path;
		bool contained;
	} cases[] = {
		{"shot.png", true},
		{"shots/2024/a.png", true},
		{"saves:/shot.png", true},
		{"./shot.png", true},
		{"a..b/c.png", true},
		{"", false},
		{"../shot.png", false},
		{"shots/../../shot.png", false},
		{"shots\\..\\shot.png", false},
		{"/tmp/shot.png", false},
		{"\\tmp\\shot.png", false},
		{"C:/shot.png", false},
		{"saves://etc/shot.png", false},
		{"saves:/a:b.png", false},
		{"shots//a.png", false},
		{"shots/", false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(FS::CheckContainedPath(c.path) == nullptr, c.contained) << c.path;
}

// A symbolic link inside a mount's folder does not lead a write out of it.
TEST(ContainedPath, LinksThatLeadOutOfTheMountsFolderAreRefused)
{
	test::ScratchFolder root("contained"), outside("outside");
	root.Put("in/keep.txt", "");
	std::filesystem::create_directory_symlink(outside.Path(), root / "out");
	std::filesystem::create_directory_symlink(root / "in", root / "alias");
	FS::UnmountAll();
	ASSERT_EQ(FS::Mount("shots/", FS::mfWrite, "shots", new FS::CWinFS(root.Path().c_str())), nullptr);
	// The same folder as the root path of a mount of the whole disk.
	ASSERT_EQ(FS::Mount("rooted/", FS::mfWrite, "rooted", new FS::CWinFS(), root.Path().c_str()), nullptr);
	struct Case {
		const char* path;
		bool contained;
	} cases[] = {
		{"shots/in/a.png", true},
		{"shots/alias/a.png", true},
		{"shots/new/deeper/a.png", true},
		{"shots/a.png", true},
		{"shots/out/a.png", false},
		{"shots/out/new/a.png", false},
		{"rooted/in/a.png", true},
		{"rooted/a.png", true},
		{"rooted/out/a.png", false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(FS::CheckContainedPath(c.path) == nullptr, c.contained) << c.path;
	FS::UnmountAll();
}

} // namespace
