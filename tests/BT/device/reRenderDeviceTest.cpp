/*
 * Runs the D3D12 device code against a null GPU whose adapters, injected failures and call log the
 * tests control. A test sets up adapters or failures, lists adapters or makes a device through the
 * DeviceTest fixture, then compares public fields, captured log lines or recorded API calls with
 * fixed expectations. That setup belongs to the platform layer rather than to a device, so it must
 * be in place before the call under test. Several tests also count leaked objects and library
 * loads, because a failed or finished device must leave neither behind.
 */
#include "BT/device/reRenderDevice-d3d12.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BT/device/reSubmissionGraph.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "testSupport.h"

using platform::nullgpu::FakeAdapter;
using testing::HasSubstr;
using testing::Not;

namespace {

using RenderDeviceAdapters = test::DeviceTest;

FakeAdapter Adapter(const char* name, uint64_t memory, uint64_t luid)
{
	FakeAdapter a;
	a.m_name = name;
	a.m_dedicatedMemory = memory;
	a.m_luid = luid;
	return a;
}

TEST_F(RenderDeviceAdapters, HardwareAdaptersOfBindingTier3ComeFirstUnlessLowOnMemory)
{
	// The 64-bit type matters: 4096 * kMiB is 2^32, which would wrap to 0 in 32-bit unsigned
	// arithmetic.
	constexpr uint64_t kMiB = 1 << 20;
	FakeAdapter software = Adapter("soft", 4096 * kMiB, 7);
	software.m_software = true;
	FakeAdapter tier2 = Adapter("tier2", 4096 * kMiB, 8);
	tier2.m_options.ResourceBindingTier = 2;
	FakeAdapter noDevice = Adapter("broken", 4096 * kMiB, 9);
	noDevice.m_createDeviceFails = true;
	struct Case {
		std::vector<FakeAdapter> adapters;
		std::vector<const char*> expected; // names in list order
	};
	// The limit for low memory is inclusive: exactly 512 MiB is low, so "edge" falls behind
	// "above", which has one byte more. Low memory only lowers the rank, as "real" with 8 bytes is
	// still listed, and adapters of equal standing keep their given order.
	const Case cases[] = {
		{{Adapter("small", 256 * kMiB, 1), Adapter("large", 4096 * kMiB, 2)}, {"large", "small"}},
		{{Adapter("first", 4096 * kMiB, 1), Adapter("second", 4096 * kMiB, 2)}, {"first", "second"}},
		{{Adapter("edge", 512 * kMiB, 1), Adapter("above", 512 * kMiB + 1, 2)}, {"above", "edge"}},
		{{software}, {}},
		{{tier2}, {}},
		{{software, tier2, noDevice, Adapter("real", 8, 3)}, {"real"}},
		{{}, {}},
	};
	for (const Case& c : cases) {
		platform::nullgpu::SetAdapters(c.adapters);
		std::vector<BT::TAdapterDesc> list = BT::EnumerateD3D12Adapters();
		BT::SortAdapters(list);
		std::vector<std::string> names;
		for (const BT::TAdapterDesc& a : list)
			names.push_back(a.m_name);
		EXPECT_THAT(names, testing::ElementsAreArray(c.expected)) << c.adapters.size() << " adapters";
	}

	// 0x20000000 bytes is exactly 512 MiB, hence low on memory. The LUID needs more than 32 bits
	// (0x12 above 0x34567890), so losing its high part would show.
	platform::nullgpu::SetAdapters({Adapter("Ünïcode", 0x20000000, 0x1234567890)});
	const std::vector<BT::TAdapterDesc> list = BT::EnumerateD3D12Adapters();
	ASSERT_EQ(list.size(), 1u);
	EXPECT_EQ(list[0].m_name, "Ünïcode");
	EXPECT_EQ(list[0].m_luid, 0x1234567890u);
	EXPECT_EQ(list[0].m_videoMemory, 0x20000000u);
	EXPECT_TRUE(list[0].m_lowMemory);
	EXPECT_EQ(platform::SystemModuleLoads("d3d12.dll"), 0) << "the library is unloaded after listing";
}

TEST_F(RenderDeviceAdapters, OnlyTheD3D12KindHasACreator)
{
	EXPECT_NE(BT::GetRenderDeviceAdapters(BT::DeviceKindD3D12), nullptr);
	// Starts at 1 because D3D12 is kind 0, and runs up to kDeviceKindCount itself, so a number one
	// past the last kind must give null as well.
	for (uint32_t kind = 1; kind <= BT::kDeviceKindCount; ++kind)
		EXPECT_EQ(BT::GetRenderDeviceAdapters(kind), nullptr) << kind;
	EXPECT_STREQ(BT::DeviceKindName(4), "NVN");
	EXPECT_EQ(BT::DeviceKindName(5), nullptr);
}

using RenderDeviceInit = test::DeviceTest;

TEST_F(RenderDeviceInit, AMissingLibraryFailsWithItsMessage)
{
	test::LogCapture log;
	platform::SetSystemModuleMissing("d3d12.dll", true);
	BT::D3D12RenderDevice* device = MakeDevice();
	// Undone as soon as the attempt is over, so the setting reaches no code beyond this MakeDevice
	// call.
	platform::SetSystemModuleMissing("d3d12.dll", false);
	EXPECT_EQ(device, nullptr);
	EXPECT_THAT(log.TakeLines(), HasSubstr("BT/reRenderDevice-d3d12(1586):[d3d12 error][BT::D3D12RenderDevice::Init] "
										   "Failed loading d3d12.dll\n"));
	EXPECT_EQ(LeakedObjects(), 0);
}

TEST_F(RenderDeviceInit, AnAdapterGoneSinceListingFailsWithItsMessage)
{
	test::LogCapture log;
	// With SetAdapters alone the device is still requested on an adapter that is no longer
	// offered. Tests that want a device on their own adapter go through UseAdapter instead.
	platform::nullgpu::SetAdapters({Adapter("other", uint64_t(1) << 32, 99)});
	EXPECT_EQ(MakeDevice(), nullptr);
	EXPECT_THAT(log.TakeLines(), HasSubstr("BT/reRenderDevice-d3d12(1618):[d3d12 error][BT::D3D12RenderDevice::Init] "
										   "Requested adapter not found\n"));
	EXPECT_EQ(LeakedObjects(), 0);
	EXPECT_EQ(platform::SystemModuleLoads("d3d12.dll"), 0);
}

TEST_F(RenderDeviceInit, ADeviceDescribesItselfAndItsFeatures)
{
	test::LogCapture log;
	FakeAdapter fake = Adapter("Fake", uint64_t(3) << 30, 1);
	fake.m_typedUavFormats = {41, 10}; // R32_FLOAT, R16G16B16A16_FLOAT
	UseAdapter(fake);
	BT::D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	EXPECT_THAT(log.TakeLines(), HasSubstr("Failed activating D3D12 Dred\n")) << "no diagnostics interface, no failure";
	// The text is compared whole, down to the two spaces after the brace, so adding or reordering
	// an option means changing it here. TypedUAVLoadAdditionalFormats reads 0 while m_formatCaps
	// below still reports two formats, so the per-format result does not hang on that option.
	EXPECT_EQ(device->m_gpuDescription,
			  "Fake Feature Level: 12.1 {  DoublePrecisionFloatShaderOps: 1 OutputMergerLogicOp: 1 "
			  "MinPrecisionSupport: 2 TiledResourcesTier: 3 ResourceBindingTier: 3 PSSpecifiedStencilRefSupported: 1 "
			  "TypedUAVLoadAdditionalFormats: 0 ROVsSupported: 1 ConservativeRasterizationTier: 3 "
			  "MaxGPUVirtualAddressBitsPerResource: 40 StandardSwizzle64KBSupported: 0 CrossNodeSharingTier: 0 "
			  "CrossAdapterRowMajorTextureSupported: 1 "
			  "VPAndRTArrayIndexFromAnyShaderFeedingRasterizerSupportedWithoutGSEmulation: 1 ResourceHeapTier: 2 "
			  "NotZeroedPools: 1 UMA: 0}");
	EXPECT_EQ(device->m_kind, BT::DeviceKindD3D12);
	EXPECT_EQ(device->m_shaderModel, BT::ShaderModelHLSL6_0);
	EXPECT_EQ(device->m_depthFormat, 58u);
	EXPECT_EQ(device->m_renderTargetFormat, 61u);
	EXPECT_EQ(device->m_backBufferFormat, 56u);
	EXPECT_EQ(device->m_driverVersion, "N/A");
	EXPECT_EQ(device->m_driverPackageVersion, "N/A");
	// The adapter's 3 GiB divided by 2^20.
	EXPECT_EQ(device->m_videoMemoryMB, 3072u);
	EXPECT_TRUE(device->m_float16);
	EXPECT_TRUE(device->m_conservativeRasterization);
	EXPECT_TRUE(device->m_notZeroedHeaps);
	EXPECT_EQ(device->m_resourceHeapTier, 2);
	EXPECT_EQ(device->m_limits[5].m_values[2], 1000000u);
	EXPECT_EQ(device->m_timestampFrequency, 10000000u);
	EXPECT_EQ(device->m_formatCaps[MOR::fmt_float32_c1], 3);
	EXPECT_EQ(device->m_formatCaps[MOR::fmt_float16_c4], 3);
	EXPECT_EQ(device->m_formatCaps[MOR::fmt_uint32_c1], 0);
	EXPECT_EQ(device->m_formatCaps[MOR::fmt_invalid], 0);
	EXPECT_EQ(device->m_descriptorSizes[3].m_count, 1u);
	for (ID3D12RootSignature* signature : device->m_rootSignatures)
		EXPECT_NE(signature, nullptr) << "every layout has one, those no module fills empty";
	EXPECT_NE(device->m_graph, nullptr);
	EXPECT_EQ(device->m_bufferPool, device->m_renderTargetPool) << "tier 2: one pool serves every class";
}

TEST_F(RenderDeviceInit, TheDescriptionNamesTheHighestOfTheFourLevels)
{
	struct Case {
		D3D_FEATURE_LEVEL level;
		bool queryFails;
		const char* text;
	};
	// The last two rows are the special ones: an adapter of level 12.2 is still described as 12.1,
	// the highest level the device names, and a failed query falls back to 11.0 even though the
	// adapter has 12.1.
	const Case cases[] = {
		{D3D_FEATURE_LEVEL_11_0, false, "11.0"}, {D3D_FEATURE_LEVEL_11_1, false, "11.1"},
		{D3D_FEATURE_LEVEL_12_0, false, "12.0"}, {D3D_FEATURE_LEVEL_12_2, false, "12.1"},
		{D3D_FEATURE_LEVEL_12_1, true, "11.0"},
	};
	for (const Case& c : cases) {
		FakeAdapter fake = Adapter("A", uint64_t(1) << 32, 1);
		fake.m_featureLevel = c.level;
		fake.m_featureLevelQueryFails = c.queryFails;
		UseAdapter(fake);
		BT::D3D12RenderDevice* device = MakeDevice();
		ASSERT_NE(device, nullptr);
		// "A Feature Level: " has 17 characters and the level 4, so 21 cuts off the options that
		// follow. A longer adapter name would need another length.
		EXPECT_EQ(device->m_gpuDescription.substr(0, 21), std::string("A Feature Level: ") + c.text) << c.text;
	}
}

TEST_F(RenderDeviceInit, UnknownOptionsLeaveTheirFeaturesOff)
{
	FakeAdapter fake = Adapter("Plain", uint64_t(1) << 32, 1);
	// Without options the description stops after the level, with no braces, and the heap tier
	// drops to 1, which splits the pools. The UMA flag still gets through, so it does not depend
	// on the failed query.
	fake.m_optionsQueryFails = true;
	fake.m_device8 = false;
	fake.m_uma = true;
	UseAdapter(fake);
	BT::D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	EXPECT_EQ(device->m_gpuDescription, "Plain Feature Level: 12.1");
	EXPECT_FALSE(device->m_float16);
	EXPECT_FALSE(device->m_conservativeRasterization);
	EXPECT_FALSE(device->m_notZeroedHeaps);
	EXPECT_TRUE(device->m_uma);
	EXPECT_EQ(device->m_resourceHeapTier, 1);
	EXPECT_NE(device->m_bufferPool, device->m_renderTargetPool) << "tier 1: a pool per class";
}

TEST_F(RenderDeviceInit, FailuresOfTheDeviceObjectsFailInitWithoutLeaks)
{
	// Whichever step fails, the objects made before it must be released, so leaks are counted
	// after each attempt rather than once at the end.
	for (const char* call : {"CreateCommandQueue", "CreateFence", "GetTimestampFrequency", "CreateDescriptorHeap"}) {
		platform::nullgpu::FailNext(call);
		EXPECT_EQ(MakeDevice(), nullptr) << call;
		EXPECT_EQ(LeakedObjects(), 0) << call;
	}
	FakeAdapter fake = Adapter("A", uint64_t(1) << 32, 1);
	fake.m_createDeviceFails = true;
	UseAdapter(fake);
	EXPECT_EQ(MakeDevice(), nullptr);
	EXPECT_EQ(LeakedObjects(), 0);
}

using RenderDevice = test::DeviceTest;

TEST_F(RenderDevice, ComputeWorkRunsOnTheComputeQueueOnlyWhenAllowed)
{
	BT::D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	struct Case {
		uint8_t requested;
		bool useCompute;
		uint8_t expected;
	};
	// 0x80 comes back only when the compute queue is allowed and 0x40 is not requested as well. So
	// 0xC0 gives 0x40 under either setting, 0x85 loses its low bits and gives 0x80, and 0x00 falls
	// back to 0x40.
	const Case cases[] = {
		{0xC0, true, 0x40}, {0xC0, false, 0x40}, {0x80, false, 0x40}, {0x80, true, 0x80},
		{0x85, true, 0x80}, {0x40, true, 0x40}, {0x00, true, 0x40},
	};
	for (const Case& c : cases) {
		test::ScopedVar<VEX::LuaBool, bool> compute(BT::D3D12UseComputeQueue, c.useCompute);
		EXPECT_EQ(device->GetQueueForPass(c.requested), c.expected) << int(c.requested) << " " << c.useCompute;
	}
}

// A swap-chain resource whose back buffers are plain resources.
class FakeSwapchain final : public BT::GFXResource, public BT::ISwapchain {
public:
	// The description has to come from a static function, since the base is constructed before any
	// member exists.
	FakeSwapchain() : GFXResource(Desc()) {}
	static BT::GFXResourceDesc Desc()
	{
		BT::GFXResourceDesc desc;
		desc.Init(BT::kResourceSwapchain);
		return desc;
	}
	BT::TBackBuffer* GetCurrentBuffer() override { return &m_buffers[m_index]; }
	bool Resize(const BT::GFXResourceDesc&) override { return false; }
	void GetBackBufferSize(uint32_t* w, uint32_t* h) override { *w = *h = 0; }
	BT::TBackBuffer* AcquireNextBuffer() override
	{
		m_index = (m_index + 1) % 2;
		return &m_buffers[m_index];
	}
	void ReleaseBuffer() override {}

	// Two distinct resources, because the device records back buffers by their address.
	BT::TBackBuffer m_buffers[2] = {{new BT::GFXResource({})}, {new BT::GFXResource({})}};
	// Starts at the last buffer, so the first AcquireNextBuffer yields (1 + 1) % 2 = 0 and the
	// second 1, the order the test below expects.
	int m_index = 1;
};

TEST_F(RenderDevice, BackBuffersAreRecordedWithTheirSwapchain)
{
	BT::D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	MOR::RCPtr<FakeSwapchain> swapchain(new FakeSwapchain());
	// The cast matters: ISwapchain is the second base, so its address inside the object differs
	// from that of the GFXResource part.
	EXPECT_EQ(device->GetNativeResource(swapchain), static_cast<BT::ISwapchain*>(swapchain.get()));
	EXPECT_EQ(device->GetNativeResource(nullptr), nullptr);

	BT::GFXResourceDesc texture;
	texture.Init(BT::kResourceTexture2D);
	texture.m_flags = BT::GFXResourceFlagPersistent | BT::GFXResourceFlagUsageSRV;
	texture.m_format = MOR::fmt_unorm8_c4;
	texture.m_extent[0] = texture.m_extent[1] = 4;
	MOR::RCPtr<BT::GFXResource> made = device->CreateResource(texture);
	ASSERT_NE(made, nullptr);
	EXPECT_EQ(device->GetNativeResource(made), nullptr);

	MOR::RCPtr<BT::GFXResource> first = BT::AcquireBackBuffer(swapchain);
	MOR::RCPtr<BT::GFXResource> second = BT::AcquireBackBuffer(swapchain);
	EXPECT_EQ(first.get(), swapchain->m_buffers[0].m_resource.get());
	EXPECT_EQ(second.get(), swapchain->m_buffers[1].m_resource.get());
	// Guards the reads of m_backBuffers. Declared last, it is destroyed first, so the references
	// above are dropped with the lock free.
	std::lock_guard guard(device->m_lock);
	ASSERT_NE(device->m_backBuffers.Find(first.get()), nullptr);
	EXPECT_EQ(*device->m_backBuffers.Find(first.get()), swapchain.get());
	EXPECT_EQ(device->m_backBuffers.Size(), 2u);
}

TEST_F(RenderDevice, WaitingForIdleSignalsEveryQueueThenWaitsForEach)
{
	BT::D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	device->m_graph->FinishFrame(); // a frame has run: the next frame end signals
	platform::nullgpu::SetCallLog(true);
	device->WaitForGpuIdle();
	std::vector<std::string> queueWork;
	// Keeps just the lines that start with a signal or a CPU wait; rfind with position 0 is a
	// prefix test.
	for (const std::string& line : platform::nullgpu::TakeCallLog())
		if (line.rfind("Signal ", 0) == 0 || line.rfind("WaitOnCpu ", 0) == 0)
			queueWork.push_back(line);
	const std::string graphics = platform::nullgpu::ObjectLabel(device->m_queues[0].m_queue);
	const std::string compute = platform::nullgpu::ObjectLabel(device->m_queues[1].m_queue);
	const std::string copy = platform::nullgpu::ObjectLabel(device->m_queues[2].m_queue);
	ASSERT_EQ(queueWork.size(), 7u) << "the frame end's signal, then three signals and three waits";
	EXPECT_THAT(queueWork[0], testing::StartsWith("Signal " + graphics + " ")) << "the frame fence";
	EXPECT_THAT(queueWork[1], testing::MatchesRegex("Signal " + graphics + " Fence#[0-9]+ 1"));
	EXPECT_THAT(queueWork[2], testing::MatchesRegex("Signal " + compute + " Fence#[0-9]+ 1"));
	EXPECT_THAT(queueWork[3], testing::MatchesRegex("Signal " + copy + " Fence#[0-9]+ 1"));
	// Each wait must name the fence and value of the signal three entries earlier: 4 pairs with 1,
	// 5 with 2, 6 with 3. All signals come before the first wait, so the queues can drain side by
	// side.
	for (size_t i = 4; i < 7; ++i)
		EXPECT_EQ(queueWork[i], "WaitOnCpu " + queueWork[i - 3].substr(queueWork[i - 3].find("Fence#")));
}

TEST_F(RenderDevice, DestructionDrainsTheGpuThenTearsTheQueuesDownCopyFirst)
{
	BT::D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	auto* graph = static_cast<BT::D3D12SubmissionGraph*>(device->m_graph.get());
	// Labels are taken now, while the objects exist; after DestroyDevice the device and graph
	// pointers dangle and only these strings may be used.
	const std::string frameFence = platform::nullgpu::ObjectLabel(graph->m_frameFence->m_object.m_fence);
	std::string queues[3], fences[3];
	for (int i = 0; i < 3; ++i) {
		queues[i] = platform::nullgpu::ObjectLabel(device->m_queues[i].m_queue);
		fences[i] = platform::nullgpu::ObjectLabel(device->m_queues[i].m_fence);
	}
	platform::nullgpu::SetCallLog(true);
	DestroyDevice();
	const std::vector<std::string> log = platform::nullgpu::TakeCallLog();

	ASSERT_GE(log.size(), 2u);
	EXPECT_EQ(log[0], "Signal " + queues[0] + " " + frameFence + " 1");
	EXPECT_EQ(log[1], "WaitOnCpu " + frameFence + " 1");

	// The queues' own objects, in the order they went.
	std::vector<std::string> teardown;
	// Fences are matched by their full label, so the destruction of the frame fence is not counted
	// as part of a queue.
	for (const std::string& line : log)
		if (line.rfind("Destroy CommandAllocator", 0) == 0 || line.rfind("Destroy CommandQueue", 0) == 0 ||
			line == "Destroy " + fences[0] || line == "Destroy " + fences[1] || line == "Destroy " + fences[2])
			teardown.push_back(line);
	// Each queue accounts for 128 allocators, one fence and one queue object, 130 lines in that
	// order. The block of the second queue to go, compute, thus has its fence at 258 and its queue
	// at 259.
	ASSERT_EQ(teardown.size(), 3u * 130);
	const int order[3] = {2, 1, 0};
	const char* types[3] = {"DIRECT", "COMPUTE", "COPY"};
	for (int n = 0; n < 3; ++n) {
		const int q = order[n];
		for (int i = 0; i < 128; ++i)
			EXPECT_THAT(teardown[n * 130 + i], testing::MatchesRegex(std::string("Destroy CommandAllocator#[0-9]+ ") +
																	 types[q]));
		EXPECT_EQ(teardown[n * 130 + 128], "Destroy " + fences[q]);
		EXPECT_EQ(teardown[n * 130 + 129], "Destroy " + queues[q] + " " + types[q]);
	}
	EXPECT_EQ(LeakedObjects(), 0);
	EXPECT_EQ(platform::SystemModuleLoads("d3d12.dll"), 0);
}

} // namespace
