// The mip chain of a 4096² half-float texture built through the device's
// mip-generation pass on Mesa's processor driver: by the single-pass
// downsampler (one dispatch) against the per-level compute pass it replaces
// (bt.SinglePassDownsampleEnable 0), in the same run. Wall time per chain,
// waiting for the GPU: the driver's own threads do the work, so the CPU
// column is the whole process's, which other load on the machine leaves
// alone.
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "MOR/core/appConfig.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "bench/benchGpu.h"
#include "platform/module.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "mirtPaths.h"

namespace {

constexpr uint32_t kSpdBenchSide = 4096;

#ifdef MIRT_LAVAPIPE_ICD
const bool s_spdBenchDriver = [] {
	setenv("VK_DRIVER_FILES", MIRT_LAVAPIPE_ICD, 0);
	setenv("VK_ICD_FILENAMES", MIRT_LAVAPIPE_ICD, 0);
	return true;
}();
#endif

// One Vulkan device, its shader cache over the content folder, the
// downsampler's counters and the texture, for the whole run.
struct SpdBenchRig {
	SpdBenchRig()
	{
		platform::SetGpuBackend("vulkan");
		BT::RenderDeviceCreator* creator = BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12);
		if (!creator || creator->m_adapters.empty())
			return;
		device = static_cast<BT::D3D12RenderDevice*>(creator->CreateDevice(0));
		BT::g_RenderDevice.store(device);
		if (!device->Init()) {
			BT::g_RenderDevice.store(nullptr);
			delete device;
			device = nullptr;
			return;
		}
		FS::Mount("", 0, "spdbench", new FS::CWinFS(MIRT_SOURCE_ROOT "/content/"));
		const uint32_t model = device->m_shaderModel;
		cache = std::make_unique<BT::ShaderCache>([model] { return new BT::D3D12ShaderProgram(model); });
		device->SetShaderCache(cache.get());
		// The driver names no format it loads from unordered-access views
		// without a declared format, though its shaders do: claim the loads.
		device->m_formatCaps[MOR::fmt_float16_c4] = BT::kFormatTypedUavLoad | BT::kFormatTypedUavStore;
		graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
		BT::D3D12SubmissionQueue queue;
		queue.m_graph = graph;
		BT::CreateSinglePassDownsampleCounters(queue);

		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceTexture2D);
		desc.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagGenerateMips | BT::GFXResourceFlagUsageSRV |
					   BT::GFXResourceFlagUsageUAV;
		desc.m_format = MOR::fmt_float16_c4;
		desc.m_extent[0] = desc.m_extent[1] = kSpdBenchSide;
		desc.m_extent[3] = 13;
		texture = device->CreateResource(desc);
		if (!texture)
			return;
		// A gradient of halves in [0, 1), so that every level has work to do.
		std::vector<uint16_t> top(size_t(kSpdBenchSide) * kSpdBenchSide * 4);
		for (size_t i = 0; i < top.size(); ++i)
			top[i] = uint16_t(0x3000 + (i * 7 % 0x0C00));
		const MOR::RCPtr<BT::TUploadPass> upload = static_cast<BT::TUploadPass*>(graph->CreateUploadPass(0x40));
		if (upload->UploadTexture(texture, 0, 0, 0, kSpdBenchSide, kSpdBenchSide, top.data()) != S_OK) {
			texture.reset();
			return;
		}
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(upload.get()));
		Run(queue);
	}

	void Run(BT::D3D12SubmissionQueue& queue) { bench::RunAndWait(graph, queue); }

	BT::D3D12RenderDevice* device = nullptr;
	BT::D3D12SubmissionGraph* graph = nullptr;
	std::unique_ptr<BT::ShaderCache> cache;
	MOR::RCPtr<BT::GFXResource> texture;
};

SpdBenchRig* SpdBench()
{
	static SpdBenchRig* rig = new SpdBenchRig(); // lives to the end: the driver's threads outlive main
	return rig;
}

void MipChain(benchmark::State& state, bool singlePass)
{
	SpdBenchRig* rig = SpdBench();
	if (!rig->texture) {
		state.SkipWithError("no Vulkan device");
		return;
	}
	auto& enable = *static_cast<VEX::LuaInt*>(VEX::FindLuaVar("bt.SinglePassDownsampleEnable"));
	const int64_t saved = enable.m_value;
	enable.m_value = singlePass ? 1 : 0;
	if (BT::CanSinglePassDownsample(rig->texture->m_desc) != singlePass) {
		enable.m_value = saved;
		state.SkipWithError("the texture does not take the path wanted");
		return;
	}
	BT::D3D12SubmissionQueue queue;
	queue.m_graph = rig->graph;
	// One chain first: the program's compile and the driver's pipeline build
	// are not the chain's cost.
	queue.AddPass(MOR::RCPtr<BT::TRenderPass>(rig->graph->CreateMipGenPass(rig->texture, 0x40)));
	rig->Run(queue);
	for (auto _ : state) {
		queue.AddPass(MOR::RCPtr<BT::TRenderPass>(rig->graph->CreateMipGenPass(rig->texture, 0x40)));
		rig->Run(queue);
	}
	enable.m_value = saved;
}

void SinglePassChain(benchmark::State& state) { MipChain(state, true); }
void PerLevelChain(benchmark::State& state) { MipChain(state, false); }

BENCHMARK(PerLevelChain)->Name("MipChain4096Half/PerLevelPasses")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(SinglePassChain)->Name("MipChain4096Half/SinglePass")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace
