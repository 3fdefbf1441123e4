/*
 * Checks which mounts the start-up code and the source tree search add to the file system table,
 * and which native path each virtual path resolves to. Every test works on scratch folders and
 * asks the table through FirstMount, NativePath or the mount counts. The fixtures build on
 * MountTableTest, whose SetUp and TearDown must run around their own steps.
 */
#include "app/appMounts.h"

#include "MOR/streams/crPageCompress.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPath.h"
#include "VEX/script/luaState.h"
#include "MOR/core/appStartup.h"
#include "tests/app/appTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

namespace {

// The first mount that answers a path: its mount path and flags.
struct Answer {
	std::string m_mountPath;
	uint32_t m_flags = 0;
};
// Setting done ends the walk at the first mount. If none answers, the result is an empty path with
// flags 0; the catch-all mount has an empty path too, so only its flags tell the two apart.
Answer FirstMount(const char* path)
{
	Answer answer;
	FS::ForEachMount(
		path, false,
		[&](const FS::MountPoint& mount, const char*, const char*&, bool& done) {
			answer = {mount.m_mountPath, mount.m_flags};
			done = true;
		},
		FS::kFileNotFound);
	return answer;
}

// Stays empty if GetFullPath writes nothing, which then shows up as a mismatch in the comparison.
std::string NativePath(const char* path)
{
	std::string full;
	FS::GetFullPath(path, &full);
	return full;
}

class StartupMounts : public test::MountTableTest {
protected:
	test::ScratchHome home;
	void TearDown() override
	{
		// Tool mode is global, so it is switched off here even when a test ended early.
		MOR::SetTupMode(false);
		test::MountTableTest::TearDown();
	}
};

TEST_F(StartupMounts, PerUserFoldersMountWithTheirFlags)
{
	test::LogCapture log;
	EXPECT_EQ(VEX::AppMountFileSystems(), nullptr);
	EXPECT_EQ(log.TakeLines(), "");
	EXPECT_EQ(FS::MountsByLabel("native"), 1);
	struct Case {
		const char* path;
		const char* mountPath;
		uint32_t flags;
		std::string native;
	} cases[] = {
		{"saves:/a.sav", "saves:/", 0x50000, home / "data/Mirt Test/Save/a.sav"},
		{"AppData/a.txt", "AppData/", 0x503E8, home / "data/Mirt Test/a.txt"},
		{"TmpData/a.tmp", "TmpData/", 0x503E8, home / "tmp/Mirt Test/a.tmp"},
		{"AppPictures/a.png", "AppPictures/", 0x50000, home / "home/Pictures/Mirt Test/a.png"},
		{"/abs/file", "", 0x30000, "/abs/file"},
	};
	// Each path is checked for the mount that answers first, its flags and its place on disk. The
	// absolute path matches none of the named mounts and passes through unchanged.
	for (const Case& c : cases) {
		const Answer answer = FirstMount(c.path);
		EXPECT_EQ(answer.m_mountPath, c.mountPath) << c.path;
		EXPECT_EQ(answer.m_flags, c.flags) << c.path;
		EXPECT_EQ(NativePath(c.path), c.native) << c.path;
	}
	// Registering the codecs again keeps one entry per tag.
	const int32_t codecs = MOR::BlockCodecTable.Count();
	VEX::AppMountFileSystems();
	EXPECT_EQ(MOR::BlockCodecTable.Count(), codecs);
}

TEST_F(StartupMounts, ToolModeHasNoPicturesMount)
{
	MOR::SetTupMode(true);
	EXPECT_EQ(VEX::AppMountFileSystems(), nullptr);
	// TmpData shows that mounting went through, so the missing pictures mount is down to tool
	// mode.
	EXPECT_EQ(FS::MountsByPath("TmpData/"), 1);
	EXPECT_EQ(FS::MountsByPath("AppPictures/"), 0);
}

TEST_F(StartupMounts, AFailingAppDataMountIsLoggedAndSkipsTheRest)
{
	// A plain file can't contain folders, so whatever has to be created below the data folder
	// fails.
	home.Root().Put("blocked", "a file where the data folder should be");
	home.Set("XDG_DATA_HOME", home / "blocked");
	test::LogCapture log;
	const char* error = VEX::AppMountFileSystems();
	ASSERT_NE(error, nullptr);
	const std::string lines = log.TakeLines();
	EXPECT_NE(lines.find("[Debug Error] Mounting save FS: "), std::string::npos) << lines;
	// A failed save mount is only logged, and mounting carries on. The AppData failure is the one
	// returned, with the same text as in the log, and it stops the mounts that would follow.
	EXPECT_NE(lines.find(std::string("[Debug Error] Mounting AppData: ") + error + "\n"), std::string::npos) << lines;
	EXPECT_EQ(FS::MountsByLabel("native"), 1);
	EXPECT_EQ(FS::MountsByPath("TmpData/"), 0);
	EXPECT_EQ(FS::MountsByPath("AppPictures/"), 0);
}

class SourceTree : public test::MountTableTest {
protected:
	test::TempFolder root;
	void SetUp() override
	{
		// The start-up mounts go into the table the base class has prepared, so this order
		// matters.
		test::MountTableTest::SetUp();
		VEX::AppMountFileSystems();
	}
};

TEST_F(SourceTree, FoundAboveTheFolderAndMountedWithTheProject)
{
	root.Put("src/CommonLua/Core/autorun.lua", "-- common");
	root.Put("src/Mirt/Lua/game.lua", "-- project");
	root.Put("src/a/b/.keep", "");
	// The search starts two levels down and climbs to src, the folder that holds
	// CommonLua/Core/autorun.lua.
	ASSERT_TRUE(VEX::MountSourceTree((root / "src/a/b").c_str()));
	EXPECT_EQ(NativePath("svnSrc/x"), root / "src/x");
	EXPECT_EQ(NativePath("CommonLua/Core/autorun.lua"), root / "src/CommonLua/Core/autorun.lua");
	EXPECT_EQ(NativePath("Lua/game.lua"), root / "src/Mirt/Lua/game.lua");
	EXPECT_EQ(NativePath("svnProject/Lua/game.lua"), root / "src/Mirt/Lua/game.lua");
	EXPECT_EQ(FS::MountsByLabel("Lua"), 2);
}

TEST_F(SourceTree, ACodeFolderBesideTheAssetsIsFoundToo)
{
	root.Put("proj/Code/CommonLua/Core/autorun.lua", "-- common");
	root.Put("proj/Code/Mirt/Lua/.keep", "");
	root.Put("proj/work/.keep", "");
	// Neither work nor proj holds CommonLua directly; it is found in proj/Code. The assets mount
	// then points at proj and the source mount at its Code folder.
	ASSERT_TRUE(VEX::MountSourceTree((root / "proj/work").c_str()));
	EXPECT_EQ(NativePath("svnAssets/x"), root / "proj/x");
	EXPECT_EQ(NativePath("svnSrc/x"), root / "proj/Code/x");
	EXPECT_EQ(NativePath("CommonLua/x"), root / "proj/Code/CommonLua/x");
}

TEST_F(SourceTree, NoTreeOrAnOverlongFolderMountsNothing)
{
	root.Put("empty/.keep", "");
	EXPECT_FALSE(VEX::MountSourceTree((root / "empty").c_str()));
	root.Put("src/CommonLua/Core/autorun.lua", "");
	// The tree above this folder is a valid one, so only the length of the path can make the
	// search fail.
	const std::string deep = root / "src/" + std::string(3900, 'd');
	EXPECT_FALSE(VEX::MountSourceTree(deep.c_str()));
	EXPECT_EQ(FS::MountsByPath("svnSrc"), 0);
}

} // namespace
