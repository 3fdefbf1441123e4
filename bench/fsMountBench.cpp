// Path resolution through 1, 10 and 50 mounts against the same prefix scan
// without the table's lock; and reading a file through the mounts against
// raw pread on the same file.
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr char kPath[] = "Data/Maps/Jungle/terrain.grid";

// n mounts: n - 1 whose mount paths do not match, above one at the empty
// path with a root, so the walk passes every entry and builds the path.
std::vector<std::string> MountMany(int n)
{
	FS::UnmountAll();
	static MOR::RCPtr<FS::CWinFS> fs = new FS::CWinFS();
	std::vector<std::string> paths;
	FS::Mount("", FS::mfSeeThrough, "bottom", fs, "/opt/game/");
	paths.push_back("");
	for (int i = 1; i < n; ++i) {
		paths.push_back("Mod" + std::to_string(i) + "/");
		FS::Mount(paths.back().c_str(), FS::mfSeeThrough, "", fs, nullptr);
	}
	return paths;
}

void BM_PrefixScanBaseline(benchmark::State& state)
{
	const std::vector<std::string> paths = MountMany(int(state.range(0)));
	const size_t length = strlen(kPath);
	char buffer[4096];
	for (auto _ : state) {
		for (size_t i = paths.size(); i-- > 0;) {
			if (length < paths[i].size() || memcmp(kPath, paths[i].data(), paths[i].size()) != 0)
				continue;
			memcpy(buffer, "/opt/game/", 10);
			memcpy(buffer + 10, kPath + paths[i].size(), length - paths[i].size() + 1);
			benchmark::DoNotOptimize(buffer);
			break;
		}
	}
	state.SetItemsProcessed(state.iterations());
	FS::UnmountAll();
}
BENCHMARK(BM_PrefixScanBaseline)->Arg(1)->Arg(10)->Arg(50);

void BM_ForEachMount(benchmark::State& state)
{
	MountMany(int(state.range(0)));
	for (auto _ : state) {
		const char* error = FS::ForEachMount(
			kPath, false,
			[](const FS::MountPoint&, const char* inside, const char*&, bool& done) {
				benchmark::DoNotOptimize(inside);
				done = true;
			},
			FS::kFileNotFound);
		benchmark::DoNotOptimize(error);
	}
	state.SetItemsProcessed(state.iterations());
	FS::UnmountAll();
}
BENCHMARK(BM_ForEachMount)->Arg(1)->Arg(10)->Arg(50);
BENCHMARK(BM_ForEachMount)->Arg(10)->Threads(4)->UseRealTime();

// A 32 MiB file in the temporary folder, read whole per iteration in chunks
// of range(0) bytes; the first run brings it into the page cache.
struct BigFile {
	std::string m_path;
	std::vector<char> m_buffer;
	BigFile()
	{
		const char* tmp = getenv("TMPDIR");
		m_path = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirt-bench-read-" + std::to_string(getpid()) + ".bin";
		std::vector<char> bytes(32 << 20);
		for (size_t i = 0; i < bytes.size(); ++i)
			bytes[i] = char(i * 2654435761u >> 13);
		int fd = open(m_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
		if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
			abort();
		close(fd);
		m_buffer.resize(4 << 20);
	}
	~BigFile() { unlink(m_path.c_str()); }
	static BigFile& Get()
	{
		static BigFile file;
		return file;
	}
};

void BM_ReadRawPread(benchmark::State& state)
{
	BigFile& file = BigFile::Get();
	const size_t chunk = size_t(state.range(0));
	for (auto _ : state) {
		int fd = open(file.m_path.c_str(), O_RDONLY | O_CLOEXEC);
		for (size_t pos = 0; pos < (32u << 20); pos += chunk)
			if (pread(fd, file.m_buffer.data(), chunk, off_t(pos)) != ssize_t(chunk))
				state.SkipWithError("short read");
		close(fd);
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * (32 << 20));
}
BENCHMARK(BM_ReadRawPread)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20);

void BM_ReadThroughMounts(benchmark::State& state)
{
	BigFile& file = BigFile::Get();
	MountMany(10); // the file is reached through the bottom mount's root
	FS::UnmountAll();
	MOR::RCPtr<FS::CWinFS> fs = new FS::CWinFS();
	const size_t slash = file.m_path.rfind('/');
	const std::string folder = file.m_path.substr(0, slash + 1), name = "Data/" + file.m_path.substr(slash + 1);
	FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "native", fs);
	FS::Mount("Data/", FS::mfSeeThrough, "", fs, folder.c_str());
	const size_t chunk = size_t(state.range(0));
	for (auto _ : state) {
		MOR::RCPtr<MOR::IBlock> block;
		if (FS::OpenFile(block, name.c_str(), FS::ofRead))
			state.SkipWithError("open failed");
		for (size_t pos = 0; pos < (32u << 20); pos += chunk)
			if (block->Read(pos, file.m_buffer.data(), chunk))
				state.SkipWithError("read failed");
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * (32 << 20));
	FS::UnmountAll();
}
BENCHMARK(BM_ReadThroughMounts)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(4 << 20);

} // namespace
