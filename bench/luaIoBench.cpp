// Reading a 100 MB text file through the scripts' io library, line by line
// and whole, against fread on the same file: lines split with memchr from
// 64 KiB reads, and one read into a buffer of the file's size.
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"
#include "tests/scratchFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileSize = 100u << 20;

// Lines of 1 to 120 characters with LF ends, written once per run.
const std::string& TextFile()
{
	// Declared before the path, whose initialiser uses it; statics are destroyed in reverse order,
	// so the folder object also outlives the path.
	static const test::ScratchFolder folder("mirt-io-bench");
	static const std::string path = [] {
		if (folder.Path().empty())
			abort();
		const std::string file = folder / "lines.txt";
		FILE* out = fopen(file.c_str(), "wb");
		std::string line;
		uint32_t seed = 1;
		// The size is checked before a line is written, so the file can end up to 120 bytes past
		// kFileSize. The throughput figures therefore ask for the real file size.
		for (size_t written = 0; written < kFileSize;) {
			// The unsigned arithmetic wraps by definition, which gives the same file on every run.
			// The first step yields 1103527590; shifted right by 16 that is 16838, and 16838 % 120
			// = 38, so the first line has 39 characters.
			seed = seed * 1103515245 + 12345;
			line.assign(1 + (seed >> 16) % 120, 'x');
			line += '\n';
			fwrite(line.data(), 1, line.size(), out);
			written += line.size();
		}
		fclose(out);
		return file;
	}();
	return path;
}

lua_State* State()
{
	// Runs once: it takes the main script state if there is one, and mounts the scratch folder as
	// "bench/", the path the scripts open. Calling TextFile here also makes sure that the file
	// exists.
	static lua_State* L = [] {
		lua_State* state = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		static MOR::RCPtr<FS::CWinFS> fs = new FS::CWinFS();
		FS::Mount("bench/", 0, "bench", fs, std::filesystem::path(TextFile()).parent_path().c_str());
		return state;
	}();
	return L;
}

void RunScript(benchmark::State& state, const char* code)
{
	lua_State* L = State();
	if (luaL_loadstring(L, code) != LUA_OK)
		abort();
	for (auto _ : state) {
		// lua_pcall consumes the function it calls, so each pass calls a copy and the compiled
		// chunk stays on the stack for the next.
		lua_pushvalue(L, -1);
		if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
			state.SkipWithError(lua_tostring(L, -1));
			break;
		}
		benchmark::DoNotOptimize(lua_tointeger(L, -1));
		lua_pop(L, 1);
	}
	lua_pop(L, 1);
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(TextFile())));
}

void BM_ReadLines_FreadBaseline(benchmark::State& state)
{
	std::vector<char> buffer(65536);
	for (auto _ : state) {
		FILE* in = fopen(TextFile().c_str(), "rb");
		size_t lines = 0, carried = 0, n;
		// Each read goes in behind the unfinished line kept from the last one. With 50 bytes
		// carried over, the next read asks for 65,486. A line must be shorter than the buffer, or
		// no room would remain and the loop would stop early; here lines take at most 121 bytes.
		while ((n = fread(buffer.data() + carried, 1, buffer.size() - carried, in)) > 0) {
			const char* at = buffer.data();
			const char* end = at + carried + n;
			while (const char* lf = static_cast<const char*>(memchr(at, '\n', size_t(end - at)))) {
				benchmark::DoNotOptimize(at);
				++lines;
				at = lf + 1;
			}
			carried = size_t(end - at);
			// The two ranges can overlap, hence memmove and not memcpy.
			memmove(buffer.data(), at, carried);
		}
		fclose(in);
		benchmark::DoNotOptimize(lines);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(TextFile())));
}
BENCHMARK(BM_ReadLines_FreadBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadLines_IoLines(benchmark::State& state)
{
	RunScript(state, "local n = 0 for line in io.lines('bench/lines.txt') do n = n + 1 end return n");
}
BENCHMARK(BM_ReadLines_IoLines)->Unit(benchmark::kMillisecond);

void BM_ReadWhole_FreadBaseline(benchmark::State& state)
{
	// Allocated once outside the loop, so a pass times only opening, reading and closing.
	std::vector<char> buffer(std::filesystem::file_size(TextFile()));
	for (auto _ : state) {
		FILE* in = fopen(TextFile().c_str(), "rb");
		benchmark::DoNotOptimize(fread(buffer.data(), 1, buffer.size(), in));
		fclose(in);
	}
	state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buffer.size()));
}
BENCHMARK(BM_ReadWhole_FreadBaseline)->Unit(benchmark::kMillisecond);

void BM_ReadWhole_IoReadAll(benchmark::State& state)
{
	RunScript(state, "local f = io.open('bench/lines.txt') local s = f:read('*a') f:close() return #s");
}
BENCHMARK(BM_ReadWhole_IoReadAll)->Unit(benchmark::kMillisecond);

} // namespace
