// The plain-read baseline of the file-parse benchmarks: the whole file read
// into memory with fread, nothing checked or converted.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace bench {

inline void FreadWholeFile(benchmark::State& state, const std::filesystem::path& path, size_t size)
{
	std::vector<char> buffer(size);
	for (auto _ : state) {
		FILE* f = fopen(path.c_str(), "rb");
		if (!f || fread(buffer.data(), 1, buffer.size(), f) != buffer.size()) {
			if (f)
				fclose(f);
			state.SkipWithError("unread");
			return;
		}
		fclose(f);
		benchmark::DoNotOptimize(buffer.data());
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

} // namespace bench
