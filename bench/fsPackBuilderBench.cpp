// Building a pack from a tree of 1,000 files (100 MB) against tar on the same
// tree, in the same run: Zstandard-compressed (the builder at level 3 with
// 64 KiB pages, every file matched, against tar --zstd at zstd's default
// level 3) and uncompressed (against plain tar). Both read the tree from the
// page cache and write their output into the same scratch folder.
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsPackBuilder.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/tasks/crTask.h"
#include "platform/process.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kFiles = 1000;
constexpr size_t kFileSize = 100 * 1000;

// The tree "tree/" of 10 folders of 100 files, in a scratch folder removed
// at exit. The text is words and numbers drawn at random: it compresses
// about as well as scripts and data files do.
const std::string& Tree()
{
	static struct Folder {
		std::string m_path;
		Folder()
		{
			const char* tmp = getenv("TMPDIR");
			std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/mirt-bench-build-XXXXXX";
			if (!mkdtemp(pattern.data()))
				abort();
			m_path = pattern + "/";
			static const char* const words[] = {"local", "function", "return", "end", "if", "then", "self",
												"table", "insert", "value", "for", "in", "pairs", "nil", "=",
												"(", ")", ",", "\n", "\t"};
			std::mt19937 random(7);
			for (int i = 0; i < kFiles; ++i) {
				const std::string folder = m_path + "tree/d" + std::to_string(i / 100) + "/";
				std::filesystem::create_directories(folder);
				std::string text;
				while (text.size() < kFileSize) {
					const uint32_t r = random();
					if (r % 4 == 0)
						text += std::to_string(r % 100000);
					else
						text += words[r % std::size(words)];
					text += ' ';
				}
				text.resize(kFileSize);
				std::ofstream(folder + "f" + std::to_string(i) + ".lua", std::ios::binary) << text;
			}
		}
		~Folder()
		{
			std::error_code ignored;
			std::filesystem::remove_all(m_path, ignored);
		}
	} folder;
	return folder.m_path;
}

// The engine's IO workers (as many as it starts on this machine) and the
// native file system at the empty mount path, for the builder.
void PrepareBuilder()
{
	static bool ready = [] {
		const int threads = std::clamp(int(std::thread::hardware_concurrency()) - 1, 1, 8);
		MOR::IOTasks.SetThreadCount(threads, 0x80000);
		return true;
	}();
	(void)ready;
	if (FS::MountsByLabel("build-bench") == 0)
		FS::Mount("", FS::mfWrite | FS::mfSeeThrough, "build-bench", new FS::CWinFS());
}

void Build(benchmark::State& state, const char* mask)
{
	const std::string tree = Tree() + "tree";
	const std::string output = Tree() + "out.rpk";
	PrepareBuilder();
	for (auto _ : state) {
		state.PauseTiming();
		std::filesystem::remove(output);
		state.ResumeTiming();
		if (const char* error =
				FS::BuildPack(output.c_str(), tree.c_str(), {}, 0x10000, 3, mask, FS::CreateZstdCompressor, nullptr)) {
			state.SkipWithError(error);
			break;
		}
	}
	state.counters["output MB"] = double(std::filesystem::file_size(output)) / 1e6;
	state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
	FS::UnmountByLabel("build-bench");
}

void Tar(benchmark::State& state, const char* options)
{
	Tree();
	const std::string output = Tree() + "out.tar";
	const std::string command = std::string("tar ") + options + " -cf " + output + " tree";
	for (auto _ : state) {
		state.PauseTiming();
		std::filesystem::remove(output);
		state.ResumeTiming();
		platform::ProcessRequest request;
		request.m_folder = Tree().c_str();
		request.m_commandLine = command.c_str();
		int32_t code = -1;
		if (platform::RunProcess(request, &code) != platform::ProcessStatus::Done || code != 0) {
			state.SkipWithError("tar failed");
			break;
		}
	}
	state.counters["output MB"] = double(std::filesystem::file_size(output)) / 1e6;
	state.SetBytesProcessed(int64_t(state.iterations()) * kFiles * int64_t(kFileSize));
}

void BM_BuildPackZstd(benchmark::State& state) { Build(state, "*"); }
void BM_TarZstd(benchmark::State& state) { Tar(state, "--zstd"); }
void BM_BuildPackRaw(benchmark::State& state) { Build(state, ""); }
void BM_TarRaw(benchmark::State& state) { Tar(state, ""); }

BENCHMARK(BM_BuildPackZstd)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TarZstd)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_BuildPackRaw)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_TarRaw)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
