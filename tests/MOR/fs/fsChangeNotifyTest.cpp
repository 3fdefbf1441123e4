#include "MOR/fs/fsChangeNotify.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "MOR/fs/fsWinFS.h"
#include "testSupport.h"
#include "tests/MOR/fs/fsTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writes a file as another program would: open, write, close.
void Write(const std::string& path, const std::string& bytes)
{
	std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Each batch as "kind:path;..." with the kinds' letters C, M, D.
class Recorder : public FS::IChangeNotificationsMonitor {
public:
	void OnFileChanges(const std::vector<FS::FileChange>& changes) override
	{
		std::string batch;
		for (const FS::FileChange& change : changes)
			batch += std::string(1, "CMD"[change.kind]) + ":" + change.path + ";";
		m_batches.push_back(batch);
	}
	std::vector<std::string> m_batches;
};

// The native file system at the empty mount path and a scratch folder.
class ChangeNotify : public test::MountTableTest {
protected:
	void SetUp() override
	{
		MountTableTest::SetUp();
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", m_native);
	}
	void TearDown() override
	{
		FS::ShutdownChangeNotify();
		VEX::FSChangeNotifyTimeMs.m_value = 2000;
		MountTableTest::TearDown();
	}
	void Start(const std::vector<std::string>& folders, int64_t windowMs)
	{
		VEX::FSChangeNotifyTimeMs.m_value = windowMs;
		FS::StartChangeNotify(folders);
		FS::RegisterChangeMonitor(&m_recorder);
	}
	// Polls as the game thread does, once a millisecond, until a batch has
	// arrived or the time is up; the batches seen.
	std::vector<std::string> Await(std::chrono::milliseconds limit = std::chrono::milliseconds(10000))
	{
		const auto end = Clock::now() + limit;
		while (m_recorder.m_batches.empty() && Clock::now() < end) {
			FS::ChangeNotifyTick(nullptr, 1);
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return std::exchange(m_recorder.m_batches, {});
	}

	test::TempFolder m_dir;
	MOR::RCPtr<FS::CWinFS> m_native = new FS::CWinFS();
	Recorder m_recorder;
};

// Within one window of the default 2,000 ms, as the scripts see it.
TEST_F(ChangeNotify, OneWindowReportsEachFileOnceWithItsDecisiveChange)
{
	lua_State* L = test::MainLuaState();
	ASSERT_EQ(test::RunIn(L, "seen = {}\n"
							 "function FileSystemChanged(list)\n"
							 "  for _, e in ipairs(list) do seen[#seen + 1] = e.change .. ' ' .. e.filename end\n"
							 "end"),
			  "");
	m_dir.Put("saved.txt", "v1");
	m_dir.Put("gone.txt", "old");
	const std::string folder = m_dir.Path();
	test::TempFolder other;
	ASSERT_EQ(test::RunIn(L, ("CNSMonitor({'" + other.Path() + "missing', '" + folder + "'})").c_str()), "");
	std::filesystem::create_directory(other / "missing"); // too late to be watched

	Write(m_dir / "saved.txt", "v2");
	Write(m_dir / "saved.txt", "v3");
	Write(m_dir / "new.txt", "");
	Write(m_dir / "new.txt", "written");
	Write(m_dir / "gone.txt", "more");
	std::filesystem::remove(m_dir / "gone.txt");
	std::filesystem::create_directories(m_dir / "sub/deeper");
	Write(m_dir / "sub/deeper/inner.txt", "inside");
	Write(other / "missing/unseen.txt", "x");

	const auto end = Clock::now() + std::chrono::seconds(10);
	std::string seen;
	while (seen.empty() && Clock::now() < end) {
		ASSERT_EQ(test::RunIn(L, "CNSProcess()"), "");
		lua_getglobal(L, "seen");
		for (lua_Integer i = 1, n = lua_Integer(lua_rawlen(L, -1)); i <= n; ++i) {
			lua_rawgeti(L, -1, i);
			seen += std::string(lua_tostring(L, -1)) + "\n";
			lua_pop(L, 1);
		}
		lua_pop(L, 1);
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	EXPECT_EQ(seen, "Modified " + folder + "saved.txt\n" + "Created " + folder + "new.txt\n" + "Deleted " + folder +
						"gone.txt\n" + "Created " + folder + "sub/deeper/inner.txt\n");
	EXPECT_EQ(test::RunIn(L, "seen, FileSystemChanged = nil"), "");
}

// A file still being written, by another program or through an open of
// this process, waits for the next dispatch after the writing ends, and is
// then reported once.
TEST_F(ChangeNotify, AFileBeingWrittenIsHeldBackUntilItIsClosed)
{
	m_dir.Put("engine.bin", "");
	Start({m_dir.Path()}, 0);
	MOR::RCPtr<MOR::IBlock> file;
	ASSERT_EQ(FS::OpenFile(file, (m_dir / "engine.bin").c_str(), FS::ofRead | FS::ofWrite), nullptr);
	Write(m_dir / "engine.bin", "e"); // another program, while the engine holds it open for writing
	const int fd = open((m_dir / "other.bin").c_str(), O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, "abc", 3), 3);

	EXPECT_EQ(Await(std::chrono::milliseconds(50)), std::vector<std::string>{});
	close(fd);
	Write(m_dir / "other.bin", "d"); // written again meanwhile: still one entry
	EXPECT_EQ(Await(), std::vector<std::string>{"C:" + m_dir.Path() + "other.bin;"});
	file.reset();
	EXPECT_EQ(Await(), std::vector<std::string>{"M:" + m_dir.Path() + "engine.bin;"});
}

// When the system's queue overflows the trees are walked again: what was
// written meanwhile is reported, folders made meanwhile are watched.
TEST_F(ChangeNotify, AnOverflowedQueueIsMadeGoodByAWalk)
{
	long limit = 0;
	std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
	if (limit <= 0 || limit > 1000000)
		GTEST_SKIP() << "queue limit " << limit;
	m_dir.Put("a", "");
	m_dir.Put("b", "");
	Start({m_dir.Path()}, 0);
	// Alternate between two files: the system merges repeated equal events.
	const int fa = open((m_dir / "a").c_str(), O_WRONLY), fb = open((m_dir / "b").c_str(), O_WRONLY);
	ASSERT_GE(fa, 0);
	ASSERT_GE(fb, 0);
	for (long i = 0; i <= limit / 2 + 10; ++i) {
		ASSERT_EQ(write(fa, "x", 1), 1);
		ASSERT_EQ(write(fb, "x", 1), 1);
	}
	close(fa);
	close(fb);
	std::filesystem::create_directory(m_dir / "late");
	Write(m_dir / "late/x.txt", "lost event");

	std::vector<std::string> batches = Await();
	ASSERT_EQ(batches.size(), 1u);
	for (const char* name : {"a;", "b;", "late\\x.txt;"})
		EXPECT_NE(batches[0].find("M:" + m_dir.Path() + name), std::string::npos) << name << "\n" << batches[0];
	Write(m_dir / "late/y.txt", "seen");
	EXPECT_EQ(Await(), std::vector<std::string>{"C:" + m_dir.Path() + "late\\y.txt;"});
}

} // namespace
