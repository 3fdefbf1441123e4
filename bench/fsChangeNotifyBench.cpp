// The file-change watch against a bare inotify reader in the same run. Each
// round writes one byte to each of 100 files of a watched folder (100
// events), then polls: the watch collects and merges them; the baseline
// reads and counts the raw events. A third case makes the same writes with
// nothing watching, so the cost per event is the difference to it. The
// idle cases poll with nothing to read.
#include "MOR/fs/fsChangeNotify.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 100;

// A folder of kFiles files held open for writing, removed at the end.
struct WatchedFolder {
	std::string m_path;
	std::vector<int> m_files;

	WatchedFolder()
	{
		const char* tmp = getenv("TMPDIR");
		std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirt-bench-watch-XXXXXX";
		if (!mkdtemp(pattern.data()))
			abort();
		m_path = pattern + "/";
		for (int i = 0; i < kFiles; ++i)
			m_files.push_back(open((m_path + "f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644));
	}
	~WatchedFolder()
	{
		for (int fd : m_files)
			close(fd);
		std::error_code ignored;
		std::filesystem::remove_all(m_path, ignored);
	}
	void WriteAll()
	{
		for (int fd : m_files) {
			if (pwrite(fd, "x", 1, 0) != 1)
				abort();
		}
	}
};

void BM_WatchEvents(benchmark::State& state)
{
	WatchedFolder folder;
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "watch-bench", new FS::CWinFS());
	const int64_t window = VEX::FSChangeNotifyTimeMs.m_value;
	VEX::FSChangeNotifyTimeMs.m_value = int64_t(1) << 40; // collect only
	FS::StartChangeNotify({folder.m_path});
	for (auto _ : state) {
		folder.WriteAll();
		FS::PollChangeNotify();
	}
	state.SetItemsProcessed(state.iterations() * kFiles);
	FS::ShutdownChangeNotify();
	VEX::FSChangeNotifyTimeMs.m_value = window;
	FS::UnmountByLabel("watch-bench");
}

void BM_InotifyEvents(benchmark::State& state)
{
	WatchedFolder folder;
	const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	inotify_add_watch(fd, folder.m_path.c_str(),
					  IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
	alignas(inotify_event) char buffer[16384];
	int64_t events = 0;
	for (auto _ : state) {
		folder.WriteAll();
		for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
			for (ssize_t at = 0; at < n; ++events)
				at += ssize_t(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(buffer + at)->len);
		}
	}
	benchmark::DoNotOptimize(events);
	state.SetItemsProcessed(state.iterations() * kFiles);
	close(fd);
}

void BM_UnwatchedWrites(benchmark::State& state)
{
	WatchedFolder folder;
	for (auto _ : state)
		folder.WriteAll();
	state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_WatchIdlePoll(benchmark::State& state)
{
	WatchedFolder folder;
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "watch-bench", new FS::CWinFS());
	FS::StartChangeNotify({folder.m_path});
	for (auto _ : state)
		FS::PollChangeNotify();
	FS::ShutdownChangeNotify();
	FS::UnmountByLabel("watch-bench");
}

void BM_InotifyIdleRead(benchmark::State& state)
{
	WatchedFolder folder;
	const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	inotify_add_watch(fd, folder.m_path.c_str(), IN_MODIFY);
	alignas(inotify_event) char buffer[16384];
	for (auto _ : state)
		benchmark::DoNotOptimize(read(fd, buffer, sizeof buffer));
	close(fd);
}

BENCHMARK(BM_WatchEvents);
BENCHMARK(BM_InotifyEvents);
BENCHMARK(BM_UnwatchedWrites);
BENCHMARK(BM_WatchIdlePoll);
BENCHMARK(BM_InotifyIdleRead);

} // namespace
