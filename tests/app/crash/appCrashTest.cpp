#include "app/crash/appCrash.h"

#include "MOR/core/crDebug.h"
#include "tests/MOR/fs/fsTestSupport.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appStartup.h"
#include "app/crash/crCrashReport.h"
#include "app/crDebug.h"
#include "app/crash/crMinidump.h"
#include "MOR/system/crSystem.h"
#include "platform/crash.h"
#include "platform/thread.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

TEST(CrashGuard, ExceptionsAreNamedByTheirCode)
{
	struct Case {
		uint32_t code;
		const char* name;
	} cases[] = {{0xC0000005, "Access violation"},       {0x80000002, "Datatype misalignment"},
				 {0xC0000094, "Integer divide by zero"}, {0xC00000FD, "Stack overflow"},
				 {0xE06D7363, "Unknown exception"},      {platform::kExceptionAbort, "Unknown exception"}};
	for (const Case& c : cases)
		EXPECT_STREQ(Debug::ExceptionName(c.code), c.name) << std::hex << c.code;
}

// Crashing tests run their fault in a death test's child, which starts the
// test binary afresh: the folder both sides use is passed in the environment.
constexpr char kHomeVariable[] = "MIRT_CRASH_TEST_HOME";

class CrashRuns : public ::testing::Test {
protected:
	std::unique_ptr<test::TempFolder> m_own;
	std::string m_home;

	void SetUp() override
	{
		if (const char* shared = getenv(kHomeVariable)) {
			m_home = shared; // the child
			return;
		}
		m_own = std::make_unique<test::TempFolder>();
		m_home = m_own->Path();
		setenv(kHomeVariable, m_home.c_str(), 1);
	}
	void TearDown() override
	{
		if (m_own)
			unsetenv(kHomeVariable);
	}

	std::string UserFolder() const { return m_home + "data/Mirt Crash Test/"; }
	std::string Latest(const char* name) const { return UserFolder() + "LatestCrash/" + name; }

	// In the child: logging into the shared folder, as the application starts
	// it; settingsKnown as once the scripts' configuration has run.
	void StartLogging(const char* curlExitCode = nullptr, bool settingsKnown = true) const
	{
		MOR::SetCrashUploadSettingsKnown(settingsKnown);
		setenv("HOME", (m_home + "home").c_str(), 1);
		setenv("XDG_DATA_HOME", (m_home + "data").c_str(), 1);
		setenv("XDG_CONFIG_HOME", (m_home + "config").c_str(), 1);
		if (curlExitCode) {
			// A curl first on the path, which answers with the given code.
			const std::string bin = m_home + "bin/";
			fs::create_directories(bin);
			FILE* script = fopen((bin + "curl").c_str(), "w");
			fprintf(script, "#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%scurl-args'\nexit %s\n", m_home.c_str(),
					curlExitCode);
			fclose(script);
			chmod((bin + "curl").c_str(), 0755);
			setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
			VEX::CrashUploadURL.m_value = "https://crash.invalid/api/1/minidump/";
		}
		VEX::AppName = "Mirt Crash Test";
		VEX::ResetUserFolderName();
		const std::string folder = MOR::GetUserFolder(MOR::UserFolder::AppData) + "/";
		Debug::Init((folder + "logs/").c_str(), (folder + "crashes/").c_str());
	}

	std::string LogText() const
	{
		std::string text; // every run's log
		std::error_code error;
		for (const auto& entry : fs::directory_iterator(UserFolder() + "logs/", error))
			text += ReadFile(entry.path().string());
		return text;
	}
	std::vector<std::string> CrashFiles() const
	{
		std::vector<std::string> names;
		if (fs::exists(UserFolder() + "crashes/"))
			for (const auto& entry : fs::recursive_directory_iterator(UserFolder() + "crashes/"))
				if (entry.is_regular_file())
					names.push_back(entry.path().string());
		std::sort(names.begin(), names.end());
		return names;
	}
};

// Runs the fault on a thread of its own inside the crash guard, then ends
// the child with 7 when the guard let it go on (or the thread was stopped).
[[noreturn]] void FaultOnAGuardedThread(void (*fault)())
{
	uint32_t id = 0;
	platform::Thread* thread = platform::StartThread(
		0,
		[](void* f) -> uint32_t {
			MOR::SetThreadName("Crasher", platform::CurrentThreadId());
			return uint32_t(MOR::CallWithCrashGuard(
				[](void* g) {
					reinterpret_cast<void (*)()>(g)();
					return int32_t(0);
				},
				f, nullptr));
		},
		reinterpret_cast<void*>(fault), &id);
	uint32_t code = 0;
	platform::JoinThread(thread, 1000, &code);
	_exit(7);
}

void WriteToSixteen()
{
	volatile uintptr_t address = 0x10;
	*reinterpret_cast<volatile int*>(address) = 1;
}

void Abort() { abort(); }

template <typename T>
T ReadAt(const std::string& bytes, size_t at)
{
	T value{};
	if (at + sizeof value <= bytes.size())
		memcpy(&value, bytes.data() + at, sizeof value);
	return value;
}

TEST_F(CrashRuns, AFaultOnAGuardedThreadIsLoggedDumpedCopiedAndEndsTheProcessWith255)
{
	EXPECT_EXIT(
		{
			StartLogging();
			MOR::LogGossip("the last thing said");
			FaultOnAGuardedThread(WriteToSixteen);
		},
		::testing::ExitedWithCode(255), "");

	const std::string log = LogText();
	size_t at = 0;
	for (const char* part : {"\r\n =================[ CRASH ]=================", "\t\tMinidump Done",
							 "Thread:        \t", "\"Crasher\"", "Error:         \tAccess violation",
							 "Details:       \tWrite to location 0x10", "Registers:\r\n", "RIP=", "Stack:\r\n",
							 "Calls:\r\n", "Modules:\r\n", "Last 1 Gossips:\n", "the last thing said\n",
							 "Available memory:", "*** Debug::Done()"}) {
		const size_t found = log.find(part, at);
		ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << part << "\n" << log;
		at = found;
	}
	EXPECT_EQ(log.find("Function:"), std::string::npos); // the test binary has no map

	// Every handler succeeded (uploading is off): LatestCrash holds only the
	// summary; the crash folder has the log and the dump under the user's name.
	EXPECT_EQ(ReadFile(Latest("crashhandler.log")).substr(0, 17), "CrashReport time ");
	EXPECT_NE(ReadFile(Latest("crashhandler.log")).find(". LocalLog yes. Handlers:\ncrashlog ok\nsentry ok\n"),
			  std::string::npos);
	EXPECT_FALSE(fs::exists(Latest("default.dmp")));
	EXPECT_FALSE(fs::exists(Latest("default.log")));
	const std::vector<std::string> files = CrashFiles();
	ASSERT_EQ(files.size(), 2u);
	const std::string prefix = UserFolder() + "crashes/" + Debug::GetUserName() + "-";
	EXPECT_EQ(files[0].rfind(prefix, 0), 0u) << files[0];
	EXPECT_EQ(files[0].substr(files[0].size() - 6), ".crash");
	EXPECT_EQ(files[1].substr(files[1].size() - 4), ".dmp");

	// The dump names the crashing thread and the faulting address.
	const std::string dump = ReadFile(files[1]);
	ASSERT_GE(dump.size(), sizeof(Debug::Minidump::Header));
	const auto header = ReadAt<Debug::Minidump::Header>(dump, 0);
	EXPECT_EQ(header.signature, Debug::Minidump::kSignature);
	EXPECT_EQ(header.version & 0xFFFF, Debug::Minidump::kVersion);
	uint32_t crashedThread = 0, listedThread = 0, modules = 0;
	uint64_t faultAddress = 0, stackStart = 0;
	uint32_t code = 0;
	for (uint32_t i = 0; i < header.streamCount; ++i) {
		const auto entry = ReadAt<Debug::Minidump::Directory>(dump, header.directoryRva + 12 * i);
		if (entry.streamType == Debug::Minidump::kExceptionStream) {
			const auto e = ReadAt<Debug::Minidump::ExceptionStream>(dump, entry.location.rva);
			crashedThread = e.threadId, code = e.code, faultAddress = e.parameters[1];
			EXPECT_EQ(e.context.dataSize, uint32_t(Debug::Minidump::kContextSize));
			EXPECT_EQ(ReadAt<uint64_t>(dump, e.context.rva + 0xF8), e.address); // the context's instruction pointer
		} else if (entry.streamType == Debug::Minidump::kThreadListStream) {
			ASSERT_EQ(ReadAt<uint32_t>(dump, entry.location.rva), 1u);
			const auto t = ReadAt<Debug::Minidump::Thread>(dump, entry.location.rva + 4);
			listedThread = t.threadId;
			stackStart = t.stack.start;
			EXPECT_GT(t.stack.memory.dataSize, 0u);
		} else if (entry.streamType == Debug::Minidump::kModuleListStream) {
			modules = ReadAt<uint32_t>(dump, entry.location.rva);
		}
	}
	EXPECT_EQ(code, 0xC0000005u);
	EXPECT_EQ(faultAddress, 0x10u);
	EXPECT_NE(crashedThread, 0u);
	EXPECT_EQ(listedThread, crashedThread);
	EXPECT_NE(stackStart, 0u);
	EXPECT_GT(modules, 0u);
}

TEST_F(CrashRuns, AnAbortIsAnUnknownException)
{
	EXPECT_EXIT(
		{
			StartLogging();
			FaultOnAGuardedThread(Abort);
		},
		::testing::ExitedWithCode(255), "");
	EXPECT_NE(LogText().find("Error:         \tUnknown exception"), std::string::npos) << LogText();
}

TEST_F(CrashRuns, ACrashAfterTheAssertDialogsAbortIsNotReported)
{
	EXPECT_EXIT(
		{
			StartLogging();
			MOR::SetCrashInProgress(); // as the assert dialog's Abort does
			FaultOnAGuardedThread(WriteToSixteen);
		},
		::testing::ExitedWithCode(7), "");
	EXPECT_EQ(LogText().find("[ CRASH ]"), std::string::npos);
}

// curl fails: the copy is done and marked, the upload waits for the next
// start, which runs only the upload and then empties the folder.
TEST_F(CrashRuns, AFailedUploadIsRetriedAloneAtTheNextStart)
{
	EXPECT_EXIT(
		{
			StartLogging("6");
			FaultOnAGuardedThread(WriteToSixteen);
		},
		::testing::ExitedWithCode(255), "");
	std::string summary = ReadFile(Latest("crashhandler.log"));
	EXPECT_NE(summary.find("Handlers:\ncrashlog ok\nsentry exitcode\n"), std::string::npos) << summary;
	EXPECT_TRUE(fs::exists(Latest("crashlog.sent")));
	EXPECT_FALSE(fs::exists(Latest("sentry.sent")));
	EXPECT_TRUE(fs::exists(Latest("default.dmp")));
	const std::string crashedLog = ReadFile(Latest("default.log"));
	EXPECT_NE(crashedLog.find("[ CRASH ]"), std::string::npos);
	ASSERT_EQ(CrashFiles().size(), 2u);

	EXPECT_EXIT(
		{
			StartLogging("0");
			const bool waiting = Debug::PrepareCrashReport();
			Debug::RunCrashHandlers();
			Debug::Done();
			_exit(waiting ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
	summary = ReadFile(Latest("crashhandler.log"));
	EXPECT_NE(summary.find(". LocalLog yes. Handlers:\ncrashlog ok\nsentry ok\n"), std::string::npos) << summary;
	for (const char* name : {"default.dmp", "default.log", "crashlog.sent", "sentry.sent", "logfile.name.sent"})
		EXPECT_FALSE(fs::exists(Latest(name))) << name;
	EXPECT_EQ(CrashFiles().size(), 2u); // the copy was not made again
	// curl got an argument vector: HTTPS only, the key in the address (never
	// in the log), no Steam user.
	const std::string args = ReadFile(m_home + "curl-args");
	for (const char* arg : {"--proto\n=https\n-X\nPOST\nhttps://crash.invalid/api/1/minidump/?sentry_key=e0b8f2a49d6075be13c8a0f2d4b69e07\n",
							"-F\nsentry[release]=1.01.000001r0\n", "-F\nuser_id=\"0\"\n", "default.dmp\"\n", "default.log\"\n"})
		EXPECT_NE(args.find(arg), std::string::npos) << arg << "\n" << args;
	EXPECT_NE(LogText().find("?sentry_key=*** -F"), std::string::npos);
	EXPECT_EQ(LogText().find("e0b8f2a49d6075be13c8a0f2d4b69e07"), std::string::npos);

	// Nothing waits: no handler runs and the summary stays as it was.
	EXPECT_EXIT(
		{
			StartLogging("0");
			_exit(Debug::PrepareCrashReport() ? 1 : 0);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_EQ(ReadFile(Latest("crashhandler.log")), summary);
}

// The other guarded threads are in the dump with their registers and the
// top of their stacks, copied by each thread when the crash asked.
TEST_F(CrashRuns, TheDumpListsTheOtherGuardedThreads)
{
	EXPECT_EXIT(
		{
			StartLogging();
			static std::atomic<bool> s_waiting;
			std::thread([] {
				MOR::CallWithCrashGuard(
					[](void*) {
						s_waiting.store(true);
						s_waiting.notify_all();
						for (;;)
							pause();
						return int32_t(0);
					},
					nullptr, nullptr);
			}).detach();
			s_waiting.wait(false);
			FaultOnAGuardedThread(WriteToSixteen);
		},
		::testing::ExitedWithCode(255), "");
	const std::vector<std::string> files = CrashFiles();
	ASSERT_EQ(files.size(), 2u);
	const std::string dump = ReadFile(files[1]);
	const auto header = ReadAt<Debug::Minidump::Header>(dump, 0);
	uint32_t crashedThread = 0;
	std::vector<Debug::Minidump::Thread> threads;
	for (uint32_t i = 0; i < header.streamCount; ++i) {
		const auto entry = ReadAt<Debug::Minidump::Directory>(dump, header.directoryRva + 12 * i);
		if (entry.streamType == Debug::Minidump::kExceptionStream)
			crashedThread = ReadAt<Debug::Minidump::ExceptionStream>(dump, entry.location.rva).threadId;
		else if (entry.streamType == Debug::Minidump::kThreadListStream)
			for (uint32_t t = 0; t < ReadAt<uint32_t>(dump, entry.location.rva); ++t)
				threads.push_back(ReadAt<Debug::Minidump::Thread>(dump, entry.location.rva + 4 + 48 * t));
	}
	ASSERT_EQ(threads.size(), 2u);
	EXPECT_EQ(threads[0].threadId, crashedThread);
	const Debug::Minidump::Thread& other = threads[1];
	EXPECT_NE(other.threadId, crashedThread);
	EXPECT_GT(other.stack.memory.dataSize, 0u);
	const uint64_t rsp = ReadAt<uint64_t>(dump, other.context.rva + 0x98);
	EXPECT_GE(rsp, other.stack.start);
	EXPECT_LT(rsp, other.stack.start + other.stack.memory.dataSize);
}

// A crash before the scripts have set the upload address leaves the upload
// pending, and so does a retry started before then; a second crash meanwhile
// is copied as its own. Once the address is known the retry sends.
TEST_F(CrashRuns, AnUploadWaitsUntilTheScriptsHaveSetItsAddress)
{
	for (int crash = 0; crash < 2; ++crash)
		EXPECT_EXIT(
			{
				StartLogging(nullptr, false);
				FaultOnAGuardedThread(WriteToSixteen);
			},
			::testing::ExitedWithCode(255), "");
	EXPECT_NE(ReadFile(Latest("crashhandler.log")).find("Handlers:\ncrashlog ok\nsentry asked\n"), std::string::npos);
	EXPECT_EQ(CrashFiles().size(), 4u);

	EXPECT_EXIT(
		{
			StartLogging(nullptr, false);
			Debug::PrepareCrashReport();
			Debug::RunCrashHandlers();
			_exit(0);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_NE(ReadFile(Latest("crashhandler.log")).find("Handlers:\ncrashlog ok\nsentry asked\n"), std::string::npos);
	EXPECT_TRUE(fs::exists(Latest("default.dmp")));

	EXPECT_EXIT(
		{
			StartLogging("0");
			Debug::PrepareCrashReport();
			Debug::RunCrashHandlers();
			_exit(0);
		},
		::testing::ExitedWithCode(0), "");
	EXPECT_NE(ReadFile(Latest("crashhandler.log")).find("Handlers:\ncrashlog ok\nsentry ok\n"), std::string::npos);
	EXPECT_FALSE(fs::exists(Latest("default.dmp")));
	EXPECT_TRUE(fs::exists(m_home + "curl-args"));
	EXPECT_EQ(CrashFiles().size(), 4u);
}

// The crash section gets out when the log's lock cannot be had: the fault
// came inside a log write on the crashing thread, or another thread holds
// the lock and never returns. The log goes to a stream whose writes fault or
// block; the crash section reaches standard output by write().
TEST_F(CrashRuns, TheCrashSectionIsWrittenWhenTheLogLockIsHeld)
{
	static std::atomic<bool> s_blocked;
	struct Case {
		const char* name;
		ssize_t (*write)(void*, const char*, size_t);
		void (*run)();
	} cases[] = {
		{"fault inside a log write",
		 [](void*, const char*, size_t size) -> ssize_t {
			 WriteToSixteen();
			 return ssize_t(size);
		 },
		 [] { FaultOnAGuardedThread([] { MOR::FlushLogBuffer(); }); }},
		{"lock kept by a stopped thread",
		 [](void*, const char*, size_t) -> ssize_t {
			 s_blocked.store(true);
			 s_blocked.notify_all();
			 for (;;)
				 pause();
		 },
		 [] {
			 std::thread([] { MOR::FlushLogBuffer(); }).detach();
			 s_blocked.wait(false);
			 FaultOnAGuardedThread(WriteToSixteen);
		 }},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string out = m_home + "stdout";
		EXPECT_EXIT(
			{
				alarm(30); // a hang ends the child, and fails the test
				StartLogging();
				const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
				dup2(fd, STDOUT_FILENO);
				MOR::SetLogStdoutEcho(true);
				FILE* log = fopencookie(nullptr, "w", {nullptr, c.write, nullptr, nullptr});
				setvbuf(log, nullptr, _IONBF, 0);
				MOR::SetLogFile(log);
				MOR::LogDebug.Print("before the crash");
				c.run();
			},
			::testing::ExitedWithCode(255), "");
		const std::string text = ReadFile(out);
		size_t at = 0;
		for (const char* part : {"[ CRASH ]", "Registers:\r\n", "Modules:\r\n", "*** Debug::Done()"}) {
			at = text.find(part, at);
			EXPECT_NE(at, std::string::npos) << part << "\n" << text;
		}
	}
}

// The C library's heap finds its top block damaged and aborts while it
// holds the heap's lock: the crash path must not allocate from it again.
TEST_F(CrashRuns, ACrashInsideMallocIsReported)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "the instrumented build has its own heap";
#endif
	EXPECT_EXIT(
		{
			alarm(30); // a hang ends the child, and fails the test
			StartLogging();
			MOR::CallWithCrashGuard(
				[](void*) {
					// A block taken from the top of the main heap, then the top's
					// size field after it made impossible.
					char* block = static_cast<char*>(malloc(100 * 1024));
					*reinterpret_cast<size_t*>(block + malloc_usable_size(block)) = ~size_t(0xF);
					return int32_t(malloc(96 * 1024) != nullptr);
				},
				nullptr, nullptr);
			_exit(7);
		},
		::testing::ExitedWithCode(255), "");
	const std::string log = LogText();
	EXPECT_NE(log.find("[ CRASH ]"), std::string::npos) << log;
	EXPECT_NE(log.find("*** Debug::Done()"), std::string::npos) << log;
	EXPECT_EQ(CrashFiles().size(), 2u);
}

TEST(CrashReport, FreeNamesNumberBeforeTheExtension)
{
	test::TempFolder folder;
	folder.Put("u-log.crash", "");
	folder.Put("u-log-0.crash", "");
	folder.Put("dir.d/plain", "");
	struct Case {
		std::string path, free;
	} cases[] = {
		{folder / "u-log.dmp", folder / "u-log.dmp"},
		{folder / "u-log.crash", folder / "u-log-1.crash"},
		{folder / "dir.d/plain", folder / "dir.d/plain-0"}, // a dot before the last '/' is no extension
	};
	for (const Case& c : cases)
		EXPECT_EQ(Debug::FreeFileName(c.path), c.free) << c.path;
	EXPECT_EQ(Debug::MakeCrashFileName("c", "log", ".dmp"), std::string("c/") + Debug::GetUserName() + "-log.dmp");
	EXPECT_EQ(Debug::MakeCrashFileName("c/", "log", ".dmp"), std::string("c/") + Debug::GetUserName() + "-log.dmp");
}

TEST(CrashReport, ResultsAreKeptUpToFour)
{
	MOR::CrashReport report;
	for (const char* name : {"a", "b", "c", "d"})
		EXPECT_TRUE(report.SetResult(name, "failed"));
	EXPECT_FALSE(report.SetResult("e", "failed"));
	EXPECT_TRUE(report.SetResult("a", "again"));
	EXPECT_STREQ(report.results[0].result, "again");
	EXPECT_TRUE(report.IsDone("b")); // listed: asked before
	EXPECT_EQ(report.resultCount, 4);
}

} // namespace
