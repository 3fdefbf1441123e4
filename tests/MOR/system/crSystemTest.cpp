/*
 * Checks the Linux system layer: paths and folders, processor and kernel facts, symbol lookup,
 * library loading, the language choice, the settings store and child processes. Text parsers get
 * fixed strings, so their results do not depend on the machine, while live queries are compared
 * with what the operating system reports or held to loose bounds. Tests that use the user's
 * folders or settings create a ScratchHome first, and the paths they expect lie under it. The
 * chosen language and the mounted file systems are shared by the whole process, so the tests that
 * change them clear them before and after.
 */
#include "MOR/system/crSystem.h"

#include "MOR/core/crSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "tests/app/appTestSupport.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dlfcn.h>
#include <filesystem>
#include <sched.h>
#include <thread>

namespace {

TEST(SystemPaths, BackslashesBecomeSlashesButPairsStay)
{
	// A doubled backslash, as at the head of a network path, is kept, while a single one becomes a
	// slash: \\server\share\x gives \\server/share/x.
	struct Case {
		const char* in;
		const char* out;
	} cases[] = {
		{"C:\\Games\\Mirt", "C:/Games/Mirt"},
		{"\\\\server\\share\\x", "\\\\server/share/x"},
		{"a/b", "a/b"},
		{"trailing\\", "trailing/"},
		{"", ""},
	};
	for (const Case& c : cases)
		EXPECT_EQ(MOR::ToForwardSlashes(c.in), c.out) << c.in;
}

TEST(SystemPaths, FolderTreeCreatesEveryMissingLevel)
{
	test::TempFolder root;
	const std::string deep = root / "one/two/three";
	MOR::CreateFolderTree(deep.c_str());
	EXPECT_TRUE(std::filesystem::is_directory(deep));
	MOR::CreateFolderTree(deep.c_str()); // an existing folder is no error
	// An empty path has no level to create; the call only has to return.
	MOR::CreateFolderTree("");
	EXPECT_TRUE(MOR::PathExists(deep.c_str()));
	EXPECT_FALSE(MOR::PathExists((root / "one/none").c_str()));
}

TEST(SystemPaths, UserFoldersFollowTheXdgFoldersAndTheApplicationName)
{
	test::ScratchHome home("Quorvane Test");
	EXPECT_EQ(MOR::GetUserFolder(MOR::UserFolder::AppData), home / "data/Quorvane Test");
	EXPECT_EQ(MOR::GetUserFolder(MOR::UserFolder::Pictures), home / "home/Pictures/Quorvane Test");
	// The same query gives a new answer once this file exists, so the folder has to be looked up
	// again and not remembered from the first call.
	home.Root().Put("config/user-dirs.dirs", "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
	EXPECT_EQ(MOR::GetUserFolder(MOR::UserFolder::Pictures), home / "home/Bilder/Quorvane Test");

	const std::string temp = MOR::GetTempFolder();
	EXPECT_EQ(temp, home / "tmp/Quorvane Test");
	// Asking for the temporary folder also creates it.
	EXPECT_TRUE(std::filesystem::is_directory(temp));

	home.Set("XDG_DATA_HOME", "relative/ignored"); // only absolute values count
	// With the relative value ignored, the default below the home folder applies, not the earlier
	// XDG value.
	EXPECT_EQ(MOR::GetUserFolder(MOR::UserFolder::AppData), home / "home/.local/share/Quorvane Test");
}

TEST(SystemPaths, ExecutablePathsComeFromTheRunningProgram)
{
	// Holds only while the test program is built under this name.
	EXPECT_STREQ(MOR::GetExecFilename(), "mirt_tests");
	const std::string folder = MOR::GetExecDirectory();
	ASSERT_FALSE(folder.empty());
	// The closing slash lets callers append a file name directly, as the next check does.
	EXPECT_EQ(folder.back(), '/');
	EXPECT_TRUE(std::filesystem::exists(folder + "mirt_tests"));
	EXPECT_EQ(MOR::GetCurrentDirectory(), std::filesystem::current_path().string());
}

TEST(SystemFacts, ProcessorDescriptionIsReadWithoutPaddingAndCoresCountOnce)
{
	// Three logical processors on two cores: the first two entries share physical id 0 and core id
	// 0 and count once, the third has core id 1. The clock of 2400.500 is cut to 2400.
	const char* text = "processor\t: 0\nmodel name\t: Test CPU 9000   \ncpu MHz\t\t: 2400.500\nphysical id\t: 0\n"
					   "core id\t\t: 0\n\nprocessor\t: 1\nmodel name\t: Test CPU 9000   \nphysical id\t: 0\n"
					   "core id\t\t: 0\n\nprocessor\t: 2\nphysical id\t: 0\ncore id\t\t: 1\n";
	platform::ProcessorInfo info;
	platform::ParseCpuInfo(text, &info);
	EXPECT_EQ(info.m_name, "Test CPU 9000");
	EXPECT_EQ(info.m_mhz, 2400);
	EXPECT_EQ(info.m_physicalCores, 2);

	platform::ProcessorInfo bare;
	platform::ParseCpuInfo("processor\t: 0\n", &bare);
	EXPECT_EQ(bare.m_name, "unknown");
	EXPECT_EQ(bare.m_mhz, 1000);
	EXPECT_EQ(bare.m_physicalCores, 1);

	const MOR::ProcessorInfo here = MOR::GetProcessorInfo();
	EXPECT_GE(here.m_logicalProcessors, 1);
	EXPECT_GE(here.m_physicalCores, 1);
}

// A process held to some processors (taskset, a cpuset) counts those, not
// every processor online: the worker pools are sized from the count.
TEST(SystemFacts, ProcessorCountIsTheAffinitySet)
{
	cpu_set_t all;
	CPU_ZERO(&all);
	ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
	EXPECT_EQ(platform::UsableProcessorCount(), CPU_COUNT(&all));
	// Processor 0 may lie outside the allowed set, and pinning to it would then fail, so the first
	// allowed one is looked for.
	int first = 0;
	while (!CPU_ISSET(first, &all))
		++first;
	int32_t pinned = 0;
	// With 0 as its first argument sched_setaffinity changes only the calling thread. A thread of
	// its own keeps the rest of the tests unpinned; if pinning fails, pinned stays 0 and the check
	// fails.
	std::thread([&] {
		cpu_set_t one;
		CPU_ZERO(&one);
		CPU_SET(first, &one);
		if (sched_setaffinity(0, sizeof one, &one) == 0)
			pinned = MOR::GetProcessorInfo().m_logicalProcessors;
	}).join();
	EXPECT_EQ(pinned, 1);
}

TEST(SystemFacts, KernelReleaseGivesVersionNumbersAndTheRest)
{
	struct Case {
		const char* release;
		int major, minor, build;
		const char* extra;
	} cases[] = {
		{"6.1.0-18-amd64", 6, 1, 0, "-18-amd64"},
		{"5.15.153.1-microsoft-standard-WSL2", 5, 15, 153, ".1-microsoft-standard-WSL2"},
		{"4.9", 4, 9, 0, ""},
		{"weird", 0, 0, 0, "weird"},
	};
	for (const Case& c : cases) {
		platform::OsVersion v;
		platform::ParseKernelRelease(c.release, &v);
		EXPECT_EQ(v.m_major, c.major) << c.release;
		EXPECT_EQ(v.m_minor, c.minor) << c.release;
		EXPECT_EQ(v.m_build, c.build) << c.release;
		EXPECT_EQ(v.m_extra, c.extra) << c.release;
	}
	EXPECT_STRNE(MOR::GetOSName(), "");
	EXPECT_LE(strlen(MOR::GetMachineID()), 36u);
}

TEST(SystemFacts, AddressesResolveToTheirFunctions)
{
	Dl_info info{};
	void* function = reinterpret_cast<void*>(&MOR::ToForwardSlashes);
	ASSERT_NE(dladdr(function, &info), 0);
	// The symbol lookup takes an offset inside the module, so the load address, which can differ
	// from run to run, is subtracted.
	const uint64_t offset = uint64_t(reinterpret_cast<uintptr_t>(function) - reinterpret_cast<uintptr_t>(info.dli_fbase));
	std::string name;
	uint64_t displacement = 99;
	// Three bytes past the start the lookup must still find the function, and report those three
	// bytes as the displacement.
	ASSERT_TRUE(MOR::SymbolizeAddress(info.dli_fname, offset + 3, &name, &displacement, nullptr));
	// rfind with position 0 tests for a prefix, so the parameter list after the bracket need not
	// be spelled out.
	EXPECT_EQ(name.rfind("MOR::ToForwardSlashes(", 0), 0u) << name;
	EXPECT_EQ(displacement, 3u);
	EXPECT_FALSE(MOR::SymbolizeAddress("/no/such/module", 0, &name, &displacement, nullptr));
	// This file exists but is no module with symbols, unlike the missing path before it; both must
	// fail quietly.
	EXPECT_FALSE(MOR::SymbolizeAddress("/proc/self/status", 0, &name, &displacement, nullptr));
}

TEST(SystemPaths, LibrariesLoadFromTheFirstPrefixThatHasThem)
{
	FS::UnmountAll();
	MOR::RCPtr<FS::IFileSystem> native(new FS::CWinFS(""));
	// Mounted at the empty prefix, the native file system lets absolute paths reach the disk.
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", native.get());
	test::TempFolder empty;
	// The first folder holds nothing, so the search has to go on to the second. That one is the
	// library folder of Debian-like x86-64 systems.
	void* library = MOR::LoadLibraryFromPaths("libm.so.6", {empty.Path(), "/usr/lib/x86_64-linux-gnu/"});
	EXPECT_NE(library, nullptr);
	if (library)
		dlclose(library);
	EXPECT_EQ(MOR::LoadLibraryFromPaths("libnone.so", {empty.Path()}), nullptr);
	FS::UnmountAll();
}

// --- Language and the settings store ----------------------------------------------

TEST(Language, AutoTakesThePlatformLanguageElseTheSystemsAndReportsChangesOnly)
{
	// SetLanguage returns whether the language changed, not whether the name was accepted. From
	// the cleared state "Auto" sets the system's language and returns true; the empty name after
	// it changes nothing and returns false.
	VEX::ClearLanguage();
	VEX::SetPlatformLanguage("Auto");
	EXPECT_TRUE(VEX::SetLanguage("Auto"));
	EXPECT_EQ(VEX::GetLanguage(), MOR::GetUserLanguage());
	EXPECT_FALSE(VEX::SetLanguage(""));

	// "Auto" is resolved anew on each call, so after this the same call gives a different
	// language.
	VEX::SetPlatformLanguage("Polish");
	EXPECT_TRUE(VEX::SetLanguage("Auto"));
	EXPECT_EQ(VEX::GetLanguage(), "Polish");
	EXPECT_TRUE(VEX::SetLanguage("German"));
	EXPECT_FALSE(VEX::SetLanguage("German"));
	VEX::SetPlatformLanguage("");
	VEX::ClearLanguage();
}

TEST(Language, StoredOptionIsReadBack)
{
	test::ScratchHome home;
	EXPECT_EQ(VEX::ReadLanguageOption(), "");
	VEX::WriteLanguageOption("German");
	EXPECT_EQ(VEX::ReadLanguageOption(), "German");
	// A second write replaces the stored value, so one read gives the newest.
	VEX::WriteLanguageOption("French");
	EXPECT_EQ(VEX::ReadLanguageOption(), "French");
	// Without a name of its own ScratchHome stands for the application "Mirt Test", whose settings
	// lie in a folder below the maker's.
	EXPECT_TRUE(std::filesystem::exists(home / "config/Brasswick Games/Mirt Test/values.reg"));
}

TEST(Language, ValueNamedLanguageWinsOverLowerCaseAndOtherSpellingsAreNotFound)
{
	test::ScratchHome home;
	const std::string key = std::string(VEX::kMakerKey) + "Mirt Test";
	// Value names are matched with case, unlike key names. Only "Language" and then "language" are
	// looked for, so this spelling is not found.
	platform::RegWriteValue(key.c_str(), "LANGUAGE", "Spanish");
	EXPECT_EQ(VEX::ReadLanguageOption(), "");
	platform::RegWriteValue(key.c_str(), "language", "Italian");
	EXPECT_EQ(VEX::ReadLanguageOption(), "Italian");
	platform::RegWriteValue(key.c_str(), "Language", "");
	EXPECT_EQ(VEX::ReadLanguageOption(), "Italian"); // an empty "Language" does not count
	platform::RegWriteValue(key.c_str(), "Language", "Danish");
	EXPECT_EQ(VEX::ReadLanguageOption(), "Danish");
}

TEST(SettingsStore, KeysMatchWithoutCaseValuesKeepEveryByteAndNamesStayInside)
{
	test::ScratchHome home;
	// The equals sign, backslash and line breaks are the characters a line-based file of names and
	// values has to escape. The value name holds an equals sign too, so the split must not happen
	// there.
	const std::string tricky = "a=b\\c\nd\re";
	ASSERT_TRUE(platform::RegWriteValue("SOFTWARE\\Maker\\Game", "odd=name", tricky));
	std::vector<platform::RegValue> values;
	// The same key in other letter case, and with a closing backslash, must find the value just
	// written.
	ASSERT_TRUE(platform::RegReadValues("Software\\MAKER\\game\\", &values, false));
	ASSERT_EQ(values.size(), 1u);
	EXPECT_EQ(values[0].m_name, "odd=name");
	EXPECT_EQ(values[0].m_data, tricky);
	EXPECT_FALSE(platform::RegReadValues("Software\\Maker\\Missing", &values, false));

	// Key parts become folder names, so a part that is "." or "..", or that holds a slash, is
	// refused for writing and reading alike. A root key with nothing below it is refused as well.
	for (const char* key : {"Software\\..\\..\\escape", "Software\\a/b", "Software\\.", "SOFTWARE"}) {
		EXPECT_FALSE(platform::RegWriteValue(key, "x", "y")) << key;
		EXPECT_FALSE(platform::RegReadValues(key, &values, true)) << key;
	}
	EXPECT_FALSE(std::filesystem::exists(home / "escape"));
}

TEST(SettingsStore, RunInfoRecordsVersionPathAndLastRun)
{
	test::ScratchHome home;
	VEX::WriteRunInfo("Mirt Test");
	std::vector<platform::RegValue> app, maker;
	ASSERT_TRUE(platform::RegReadValues("SOFTWARE\\Brasswick Games\\Mirt Test", &app, false));
	ASSERT_TRUE(platform::RegReadValues(VEX::kMakerKey, &maker, false));
	const std::string folder = MOR::GetExecDirectory();
	// The exact counts matter: a second write or a stray value would show here, and the indexes
	// below rely on Version coming before Path.
	ASSERT_EQ(app.size(), 2u);
	EXPECT_EQ(app[0].m_name + "=" + app[0].m_data, "Version=0.01");
	EXPECT_EQ(app[1].m_name + "=" + app[1].m_data, "Path=" + folder);
	// The application's key lies below this one, yet its values must not be counted here.
	ASSERT_EQ(maker.size(), 2u);
	EXPECT_EQ(maker[0].m_name + "=" + maker[0].m_data, "LastRun=" + folder + "mirt_tests");
	EXPECT_EQ(maker[1].m_name + "=" + maker[1].m_data, "LastRunPath=" + folder);
}

// --- Processes ------------------------------------------------------------------

TEST(Processes, CommandLinesSplitAtBlanksOutsideQuotes)
{
	// Quotes group blanks and are dropped, even inside a word: a"b c"d is one argument, "ab cd".
	// An empty pair of quotes still makes an empty argument, and a backslash before a quote makes
	// it a plain character.
	struct Case {
		const char* line;
		std::vector<std::string> args;
	} cases[] = {
		{"", {}},
		{"  tool  -a   b ", {"tool", "-a", "b"}},
		{"\"C:/Program Files/x\" \"\" y", {"C:/Program Files/x", "", "y"}},
		{"say \\\"hi\\\"", {"say", "\"hi\""}},
		{"a\"b c\"d", {"ab cd"}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(Processes, ShellCommandsAndProgramsReturnTheirExitCodesAndOutput)
{
	EXPECT_EQ(MOR::RunShellCommand("exit 7"), 7);

	std::string out, err;
	// A value no program here returns, so the check also proves that the code was written.
	int32_t code = -5;
	// A null result means the program ran, whatever its exit code; the 3 is reported only through
	// code. Both output streams are collected apart, and a time limit of 0 does not end the
	// program at once.
	EXPECT_EQ(MOR::RunProcess(nullptr, "/bin/sh -c \"echo out; echo err >&2; exit 3\"", 1, &out, &err, &code, 0),
			  nullptr);
	EXPECT_EQ(code, 3);
	EXPECT_EQ(out, "out\n");
	EXPECT_EQ(err, "err\n");

	// More than a pipe holds: the output is read while the program runs.
	out.clear();
	EXPECT_EQ(MOR::RunProcess(nullptr, "head -c 1000000 /dev/zero", 2, &out, nullptr, &code, 60000), nullptr);
	EXPECT_EQ(out.size(), 1000000u);

	test::TempFolder folder;
	out.clear();
	EXPECT_EQ(MOR::RunProcess(folder.Path().c_str(), "pwd", -1, &out, nullptr, &code, 0), nullptr);
	// The folder's path ends in a slash and pwd prints none, so the last character is cut off.
	EXPECT_EQ(out, folder.Path().substr(0, folder.Path().size() - 1) + "\n");

	// A program that cannot be started gives an error text, and so does an empty command line.
	EXPECT_STREQ(MOR::RunProcess(nullptr, "/no/such/program", 2, nullptr, nullptr, &code, 0), MOR::kProcessError);
	EXPECT_STREQ(MOR::RunProcess(nullptr, "", 2, nullptr, nullptr, &code, 0), MOR::kProcessError);
}

TEST(Processes, ATimedOutProgramIsEndedWithCodeZero)
{
	std::string out;
	int32_t code = -5;
	const auto start = std::chrono::steady_clock::now();
	EXPECT_STREQ(MOR::RunProcess(nullptr, "sleep 30", 2, &out, nullptr, &code, 1), MOR::kProcessTimeOut);
	// The -5 is overwritten although the program never ended by itself, so only the returned text
	// tells a time-out from a normal exit with 0.
	EXPECT_EQ(code, 0);
	// Without output to collect there is no pipe to wait on, and the limit must hold all the same.
	EXPECT_STREQ(MOR::RunProcess(nullptr, "sleep 30", 2, nullptr, nullptr, &code, 1), MOR::kProcessTimeOut);
	EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25)); // not waited out
}

// A program that ends while a child it left behind holds its output ends
// there, and the child with it; a timed-out program's children end too.
TEST(Processes, WhatAProgramLeavesBehindEndsWithIt)
{
	// The process ends within ten seconds (its descriptor is readable once it has).
	const auto ended = [](const std::string& pid) {
		// A descriptor for the process works for one that is not our own child, where waitpid
		// would fail. If it cannot be opened because no such process exists, the process has
		// already ended.
		const int fd = int(syscall(SYS_pidfd_open, pid_t(std::stoi(pid)), 0));
		if (fd < 0)
			return errno == ESRCH;
		pollfd exit{fd, POLLIN, 0};
		const bool done = poll(&exit, 1, 10000) == 1;
		close(fd);
		return done;
	};
	for (const int32_t timeout : {20000, 0}) {
		std::string out;
		int32_t code = -5;
		// The background sleep inherits the shell's output, so the pipe stays open after the shell
		// exits. Reading to its end would take 300 seconds; the call has to end with the shell
		// instead. The shell prints the sleep's process ID, which the check below needs.
		EXPECT_EQ(MOR::RunProcess(nullptr, "/bin/sh -c \"sleep 300 & echo $!; exit 4\"", 2, &out, nullptr, &code, timeout),
				  nullptr)
			<< timeout;
		EXPECT_EQ(code, 4);
		ASSERT_FALSE(out.empty());
		out.pop_back(); // the line's end
		EXPECT_TRUE(ended(out)) << out;
	}
	std::string out;
	int32_t code = -5;
	// Here the shell itself is still running when the limit is reached. What it printed before
	// that must be kept, and its background child must end with it.
	EXPECT_STREQ(MOR::RunProcess(nullptr, "/bin/sh -c \"sleep 300 & echo $!; sleep 300\"", 2, &out, nullptr, &code, 200),
				 MOR::kProcessTimeOut);
	ASSERT_FALSE(out.empty());
	out.pop_back();
	EXPECT_TRUE(ended(out)) << out;
}

TEST(SystemPaths, PicturesFolderComesFromUserDirs)
{
	// The "$HOME" at the start is replaced by the second argument. A missing entry or a relative
	// path gives an empty string, which lets the caller fall back to a default.
	EXPECT_EQ(platform::PicturesDirFromUserDirs("XDG_PICTURES_DIR=\"$HOME/Pics\"\n", "/h"), "/h/Pics");
	EXPECT_EQ(platform::PicturesDirFromUserDirs("XDG_PICTURES_DIR=\"/abs/p\"", "/h"), "/abs/p");
	EXPECT_EQ(platform::PicturesDirFromUserDirs("XDG_MUSIC_DIR=\"$HOME/M\"\n", "/h"), "");
	EXPECT_EQ(platform::PicturesDirFromUserDirs("XDG_PICTURES_DIR=\"relative\"", "/h"), "");
}

} // namespace
