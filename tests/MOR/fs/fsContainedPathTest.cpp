// Paths that outside input names stay inside the mounts.
#include "MOR/fs/fsPath.h"

#include <gtest/gtest.h>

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

} // namespace
