// The shader cache's hot paths against their peers, in the same run:
// - ResolveProgram of a resolved handle against a lookup in a
//   std::unordered_map under a std::shared_mutex held shared.
// - A program loaded from its cache file against the same program compiled
//   from its source, on the null GPU.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crAlloc.h"
#include "platform/module.h"

namespace {

using namespace BT;

// Runs two pairs of benchmarks. The lookup pair works purely in memory, on handles or map entries
// that all point at one idle program which is never loaded or compiled. The load and compile pair
// shares one lazily built Setup, which compiles the source once and stores the blob on disk under
// its hash. Both check that the setup is ready, hold the cache's lock for the whole run, and drop
// the program at the end of each round so that the next round does the full work again.
class IdleProgram final : public ShaderProgram {
public:
	int32_t GetPrimitiveTopology() override { return -1; }
	bool Load(MOR::RCPtr<MOR::IBlock>, const ProgramKey&, const RenderStateKey&) override { return false; }
	bool Compile(void**, uint32_t*, const ProgramKey&, const RenderStateKey&) override { return false; }
};

// Must stay a power of two, because the loops wrap their index with a mask: 1023 + 1 = 1024, and
// 1024 & 1023 = 0.
constexpr int kPrograms = 1024;

void BM_ShaderCacheResolveProgram(benchmark::State& state)
{
	// The factory yields null because the handles below are given their program directly.
	ShaderCache cache([]() -> ShaderProgram* { return nullptr; });
	static IdleProgram program;
	std::vector<std::unique_ptr<ProgramHandle>> handles(kPrograms);
	for (auto& handle : handles) {
		handle = std::make_unique<ProgramHandle>();
		handle->program = &program;
		handle->pending = 0;
	}
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(cache.ResolveProgram(handles[i].get()));
		i = (i + 1) & (kPrograms - 1);
	}
}
BENCHMARK(BM_ShaderCacheResolveProgram);

// Baseline: the program found by its key in a map under a shared lock.
void BM_SharedMutexMapFind(benchmark::State& state)
{
	std::shared_mutex lock;
	std::unordered_map<uint64_t, ShaderProgram*> programs;
	static IdleProgram program;
	// The multiplier is odd, so modulo 2^64 the products stay distinct and the map ends up with
	// 1024 separate entries.
	for (uint64_t key = 0; key < kPrograms; ++key)
		programs[key * 0x9E3779B97F4A7C15ull] = &program;
	uint64_t i = 0;
	for (auto _ : state) {
		// Taken anew in each round, so that the cost of the shared lock is part of what is
		// measured.
		std::shared_lock guard(lock);
		// Recomputes a key inserted above, so find always hits and the iterator can be
		// dereferenced without a check.
		benchmark::DoNotOptimize(programs.find(i * 0x9E3779B97F4A7C15ull)->second);
		i = (i + 1) & (kPrograms - 1);
	}
}
BENCHMARK(BM_SharedMutexMapFind);

// The SLOTS_LAYOUT statement is not HLSL. The #ifdef hides it from any pass that does not define
// RENDER_STATE.
const char kSource[] = "#ifdef RENDER_STATE\nSLOTS_LAYOUT = TerrainCompute;\n#endif\n"
					   "RWTexture2D<float4> target : register(u0);\n"
					   "[numthreads(8, 8, 1)] void ComputeShaderMain(uint3 id : SV_DispatchThreadID)\n"
					   "{ target[id.xy] = float4(id.xy / 64.0, 0, 1); }\n";

// A device, a cache and a folder holding the source and its cache file.
struct Setup {
	Setup()
	{
		platform::SetGpuBackend("null");
		device = static_cast<D3D12RenderDevice*>(GetRenderDeviceAdapters(DeviceKindD3D12)->CreateDevice(0));
		g_RenderDevice.store(device);
		if (!device->Init())
			return;
		cache = std::make_unique<ShaderCache>([] { return new D3D12ShaderProgram(ShaderModelHLSL6_0); });
		device->SetShaderCache(cache.get());
		// mkdtemp replaces the six X's in place, which is why the pattern is a writable string and
		// holds the real folder name afterwards.
		std::string pattern = (std::filesystem::temp_directory_path() / "mirt-bench-XXXXXX").string();
		if (!mkdtemp(pattern.data()))
			return;
		folder = pattern + "/";
		std::filesystem::create_directories(folder + "Shaders");
		std::filesystem::create_directories(folder + "ShaderCache");
		std::ofstream(folder + "Shaders/BenchCache.fx", std::ios::binary) << kSource;
		FS::Mount("BenchCache/", 0, "bench", new FS::CWinFS(folder.c_str()));
		// The name starts with the mount point: BenchCache/ stands for the folder, and the rest is
		// the path of the source written above. The file and the mount must both exist before
		// Compile runs.
		handle.key.name = MOR::StrID("BenchCache/Shaders/BenchCache.fx");
		D3D12ShaderProgram compiled(ShaderModelHLSL6_0);
		void* blob = nullptr;
		uint32_t size = 0;
		if (!compiled.Compile(&blob, &size, handle.key, handle.stateKey))
			return;
		// The hash of the blob's bytes serves both as the handle's hash and, in decimal, as the
		// file name, so the two must be changed together.
		handle.hash = MOR::HashXXH64::Of(blob, size);
		// The stream is a temporary that closes at the end of this statement, so the file is
		// complete before its folder is mounted.
		std::ofstream(folder + "ShaderCache/" + std::to_string(handle.hash), std::ios::binary)
			.write(static_cast<const char*>(blob), size);
		MOR::GetStdAllocator()->Free(blob);
		FS::Mount("ShaderCache/", 0, "benchcache", new FS::CWinFS((folder + "ShaderCache/").c_str()));
		// Set last, so any early return above leaves it false and the benchmarks skip with an
		// error.
		ready = true;
	}
	~Setup()
	{
		// Both mounts refer to the temporary folder, so they go before it is deleted.
		FS::UnmountByLabel("bench");
		FS::UnmountByLabel("benchcache");
		std::filesystem::remove_all(folder);
	}

	D3D12RenderDevice* device = nullptr;
	std::unique_ptr<ShaderCache> cache;
	std::string folder;
	ProgramHandle handle;
	bool ready = false;
};

Setup& TheSetup()
{
	// Built on the first call, which both users make ahead of their timed loop, so device creation
	// and the first compile are not measured.
	static Setup setup;
	return setup;
}

void BM_ShaderCacheLoadCachedProgram(benchmark::State& state)
{
	Setup& s = TheSetup();
	if (!s.ready) {
		state.SkipWithError("no device or no compiled program");
		return;
	}
	std::unique_lock guard(s.cache->lock);
	for (auto _ : state) {
		if (!s.cache->LoadCachedProgram(&s.handle)) {
			state.SkipWithError("the cache file did not load");
			break;
		}
		// Takes the program out and clears the handle in one step, so no dangling pointer is left
		// for the next load. The deletion counts towards the round's time.
		delete s.handle.program.exchange(nullptr);
	}
}
BENCHMARK(BM_ShaderCacheLoadCachedProgram)->Unit(benchmark::kMicrosecond);

// Baseline: the same program compiled from its source.
void BM_ShaderCacheCompileProgram(benchmark::State& state)
{
	Setup& s = TheSetup();
	if (!s.ready) {
		state.SkipWithError("no device or no compiled program");
		return;
	}
	// Saved and put back after the loop, so that the setting is changed only for this benchmark.
	const int64_t shown = ShowShaderCompilation.m_value;
	ShowShaderCompilation.m_value = 0;
	std::unique_lock guard(s.cache->lock);
	// A separate handle with the same key, so compiling leaves the hash and program of the shared
	// one untouched.
	ProgramHandle handle;
	handle.key = s.handle.key;
	for (auto _ : state) {
		if (!s.cache->CompileProgram(&handle)) {
			state.SkipWithError("the source did not compile");
			break;
		}
		// Let the shared entry go, so each round builds its program anew.
		s.cache->ReleaseCompiled(handle.hash, handle.stateKey);
		// Cleared, not deleted as in the load benchmark, because the compiled program is shared
		// through the entry released above.
		handle.program = nullptr;
	}
	ShowShaderCompilation.m_value = shown;
}
BENCHMARK(BM_ShaderCacheCompileProgram)->Unit(benchmark::kMicrosecond);

} // namespace
