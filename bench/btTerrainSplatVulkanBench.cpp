// A whole terrain bake on Mesa's processor driver with two threads: a
// 256-cell chunk at T = 512 (masks, splat, then five block layers of four
// mips each compressed and copied), wall time per bake waiting for the GPU,
// against stb_dxt compressing the same three splat images (read back from
// the bake) into the same five layers and mips on one processor thread.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/terrain/btTerrainRender.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/world/geTerrain.h"
#include "bench/benchGpu.h"
#include "platform/module.h"

#define STB_DXT_STATIC
#define STB_DXT_IMPLEMENTATION
#include <stb/stb_dxt.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#include "mirtPaths.h"

namespace {

constexpr int32_t kBakeBenchCells = 256;
constexpr int32_t kBakeBenchTexels = 512;
constexpr int32_t kBakeBenchMips = 4;
constexpr int32_t kBakeBenchTypes = 4;
constexpr uint32_t kBakeBenchMaterialSide = 64;

#ifdef MIRT_LAVAPIPE_ICD
const bool s_bakeBenchDriver = [] {
	setenv("VK_DRIVER_FILES", MIRT_LAVAPIPE_ICD, 0);
	setenv("VK_ICD_FILENAMES", MIRT_LAVAPIPE_ICD, 0);
	setenv("LP_NUM_THREADS", "2", 0);
	return true;
}();
#endif

// Keeps every mip of every region read back, rows without their padding.
struct BakeBenchReadBack final : BT::TDownloadPassListener {
	void OnPassDone(BT::TDownloadPass* pass, BT::TDownloadRegion* const* regions, uint32_t count) override
	{
		m_bytes.assign(count, {});
		for (uint32_t i = 0; i < count; ++i) {
			uint32_t rowPitch = 0, slicePitch = 0;
			const void* pointer = nullptr;
			if (!regions[i]->m_readback || pass->MapRegion(regions[i], &rowPitch, &slicePitch, &pointer) != S_OK)
				continue;
			const BT::TUploadFootprint footprint = BT::GetUploadFootprint(regions[i]->m_readback->m_desc);
			for (uint64_t row = 0; rowPitch && row < footprint.m_slicePitch / rowPitch; ++row)
				m_bytes[i].append(static_cast<const char*>(pointer) + row * rowPitch, footprint.m_rowPitch);
			pass->UnmapRegion(regions[i]);
		}
		m_done.set_value();
	}
	std::vector<std::string> m_bytes;
	std::promise<void> m_done;
};

// Puts the rig's device in place for one benchmark and the one before back.
class BakeBenchDevice {
public:
	explicit BakeBenchDevice(BT::RenderDevice* device) : m_previous(BT::g_RenderDevice.exchange(device)) {}
	~BakeBenchDevice() { BT::g_RenderDevice.store(m_previous); }
	BakeBenchDevice(const BakeBenchDevice&) = delete;
	BakeBenchDevice& operator=(const BakeBenchDevice&) = delete;

private:
	BT::RenderDevice* m_previous;
};

// One Vulkan device with the shader cache over the content folder, a
// terrain of four types in blobs over noisy materials, its renderer, and
// the splat images of one bake.
struct BakeBenchRig {
	BakeBenchRig()
	{
		platform::SetGpuBackend("vulkan");
		BT::RenderDeviceCreator* creator = BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
		if (!creator || creator->m_adapters.empty())
			return;
		device = static_cast<BT::D3D12RenderDevice*>(creator->CreateDevice(0));
		BakeBenchDevice current(device);
		if (!device->Init()) {
			delete device;
			device = nullptr;
			return;
		}
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool() != nullptr)
			return;
		FS::Mount("", 0, "bakebench", new FS::CWinFS(MIRT_SOURCE_ROOT "/content/"));
		const uint32_t model = device->m_shaderModel;
		cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		device->SetShaderCache(cache.get());
		graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
		queue.m_graph = graph;

		BT::TR_ChunkSize.m_value = kBakeBenchTexels;
		BT::TR_MaxChunks.m_value = 4;
		BT::TR_TerrainTreeRows.m_value = 1;
		BT::ForcedMinNodeSize.m_value = kBakeBenchCells;
		BT::TR_BakeTerrainDecals.m_value = 0;
		terrain.SetSize(kBakeBenchCells + 1, kBakeBenchCells + 1, 0);
		std::fill(terrain.m_heights, terrain.m_heights + size_t(kBakeBenchCells + 1) * (kBakeBenchCells + 1),
				  uint16_t(100));
		std::mt19937 random(11);
		std::vector<uint8_t> blobs(size_t(kBakeBenchCells / 8 + 1) * (kBakeBenchCells / 8 + 1));
		for (uint8_t& blob : blobs)
			blob = uint8_t(random() % kBakeBenchTypes);
		for (int32_t y = 0; y < terrain.m_typeHeight; ++y)
			for (int32_t x = 0; x < terrain.m_typeWidth; ++x)
				terrain.m_types[size_t(y) * size_t(terrain.m_typeWidth) + size_t(x)] =
					blobs[size_t(y / 8) * (kBakeBenchCells / 8 + 1) + size_t(x / 8)];
		renderer.Setup(queue);
		renderer.SetTerrain(queue, &terrain);
		if (!renderer.m_initialised)
			return;
		for (std::unique_ptr<BT::TRoot>& root : renderer.m_roots)
			root->WaitTasks();
		renderer.m_materialArrays[0].m_texture =
			BT::TerrainCreateTexture(BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV, MOR::fmt_unorm8_c4,
									 kBakeBenchMaterialSide, kBakeBenchMaterialSide, kBakeBenchTypes, 1);
		for (uint32_t slice = 0; slice < kBakeBenchTypes; ++slice) {
			std::vector<uint8_t> texels(size_t(kBakeBenchMaterialSide) * kBakeBenchMaterialSide * 4);
			for (size_t k = 0; k < texels.size(); k += 4) {
				const uint8_t grain = uint8_t(random() % 48);
				texels[k] = uint8_t(60 * slice + grain);
				texels[k + 1] = uint8_t(200 - 40 * slice + grain);
				texels[k + 2] = uint8_t(90 + grain);
				texels[k + 3] = 255;
			}
			const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
			upload->UploadTexture(renderer.m_materialArrays[0].m_texture.get(), 0, 0, 0, slice, kBakeBenchMaterialSide,
								  kBakeBenchMaterialSide, 1, texels.data());
			queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		}
		std::vector<BT::TMaterialParams> params(size_t(std::max(1, renderer.m_typeCount)));
		for (size_t t = 0; t < params.size(); ++t) {
			params[t] = {};
			params[t].m_size = 10;
			params[t].m_cosRotation = 1;
			params[t].m_materialSlice = int32_t(t % kBakeBenchTypes);
		}
		BT::TerrainUploadBuffer(queue, renderer.m_materialParamBuffer.get(), params.data(),
								params.size() * sizeof(BT::TMaterialParams));
		chunk = &renderer.m_chunks[renderer.m_roots[0]->m_chunk];

		// The first bake compiles the programs; its splat images are the
		// baseline's input.
		Bake();
		BakeBenchReadBack result;
		MOR::RCPtr<BT::TDownloadPass> download = static_cast<BT::TDownloadPass*>(graph->CreateDownloadPass(0x40));
		download->m_listener = &result;
		for (const MOR::RCPtr<BT::GFXResource>& target : renderer.m_splatTargets)
			for (uint32_t mip = 0; mip < kBakeBenchMips; ++mip) {
				BT::TDownloadRegion region;
				region.m_resource = target;
				region.m_mip = mip;
				region.m_depth = 1;
				download->AddRegion(region);
			}
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(download.get()));
		download.reset(); // the results come when the last reference goes
		std::future<void> done = result.m_done.get_future();
		Run();
		if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
			return;
		images = std::move(result.m_bytes);
		for (size_t i = 0; i < images.size(); ++i) {
			const size_t side = size_t(kBakeBenchTexels >> (i % kBakeBenchMips));
			if (images[i].size() != side * side * 4)
				return;
		}
		ready = images.size() == 3 * kBakeBenchMips;
	}

	void Bake()
	{
		renderer.SplatChunk(queue, *chunk, 0, 0, float(kBakeBenchCells), float(kBakeBenchCells));
		Run();
	}

	void Run() { bench::RunAndWait(graph, queue); }

	BT::D3D12RenderDevice* device = nullptr;
	BT::D3D12SubmissionGraph* graph = nullptr;
	std::unique_ptr<BT::ShaderCache> cache;
	BT::D3D12SubmissionQueue queue;
	VEX::Terrain terrain;
	BT::TerrainRenderer renderer;
	BT::TChunk* chunk = nullptr;
	// Target 0 mips 0-3, then target 1's, then target 2's: RGBA8 rows.
	std::vector<std::string> images;
	bool ready = false;
};

BakeBenchRig* BakeBench()
{
	static BakeBenchRig* rig = new BakeBenchRig(); // lives to the end: the driver's threads outlive main
	return rig;
}

void BM_TerrainBakeVulkan(benchmark::State& state)
{
	BakeBenchRig* rig = BakeBench();
	if (!rig->ready) {
		state.SkipWithError("no Vulkan device or no bake");
		return;
	}
	BakeBenchDevice current(rig->device);
	// The driver's threads do the work: the process's processor time per
	// bake tells it apart from waiting on a busy machine.
	const auto processSeconds = [] {
		timespec now{};
		clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
		return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
	};
	const double start = processSeconds();
	for (auto _ : state)
		rig->Bake();
	state.counters["process_cpu_ms"] =
		benchmark::Counter((processSeconds() - start) * 1000.0 / double(std::max<int64_t>(1, state.iterations())));
}
BENCHMARK(BM_TerrainBakeVulkan)->Unit(benchmark::kMillisecond)->UseRealTime();


// The same five layers from the same images: BC5 of target 0's x and y and of
// its z and w, BC1 of target 1's colour, BC4 of its alpha and of target 2's
// first channel.
void BM_TerrainBakeStbDxtBaseline(benchmark::State& state)
{
	BakeBenchRig* rig = BakeBench();
	if (!rig->ready) {
		state.SkipWithError("no Vulkan device or no bake");
		return;
	}
	// 56 bytes of blocks per 4 x 4 texels, all mips.
	size_t total = 0;
	for (int32_t mip = 0; mip < kBakeBenchMips; ++mip)
		total += size_t(kBakeBenchTexels >> mip) * size_t(kBakeBenchTexels >> mip) / 16 * 56;
	std::vector<uint8_t> blocks(total);
	for (auto _ : state) {
		uint8_t* out = blocks.data();
		for (int32_t mip = 0; mip < kBakeBenchMips; ++mip) {
			const int32_t side = kBakeBenchTexels >> mip;
			const auto* images = rig->images.data();
			const auto* normal = reinterpret_cast<const uint8_t*>(images[mip].data());
			const auto* colour = reinterpret_cast<const uint8_t*>(images[kBakeBenchMips + mip].data());
			const auto* height = reinterpret_cast<const uint8_t*>(images[2 * kBakeBenchMips + mip].data());
			for (int32_t by = 0; by < side; by += 4)
				for (int32_t bx = 0; bx < side; bx += 4) {
					uint8_t rgba[64], xy[32], zw[32], si[16], h[16];
					for (int32_t k = 0; k < 16; ++k) {
						const size_t at = (size_t(by + (k >> 2)) * size_t(side) + size_t(bx + (k & 3))) * 4;
						std::memcpy(rgba + 4 * k, colour + at, 4);
						xy[2 * k] = normal[at], xy[2 * k + 1] = normal[at + 1];
						zw[2 * k] = normal[at + 2], zw[2 * k + 1] = normal[at + 3];
						si[k] = colour[at + 3];
						h[k] = height[at];
					}
					stb_compress_bc5_block(out, xy);
					stb_compress_dxt_block(out + 16, rgba, 0, STB_DXT_NORMAL);
					stb_compress_bc5_block(out + 24, zw);
					stb_compress_bc4_block(out + 40, si);
					stb_compress_bc4_block(out + 48, h);
					out += 56;
				}
		}
		benchmark::DoNotOptimize(blocks.data());
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_TerrainBakeStbDxtBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
