#include "platform/d3d12/d3d12null.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"

namespace {

// Holds the module and the device for one test. Googletest builds a new fixture object for each
// TEST_F, so the module is loaded by the member initialiser before SetUp runs, and no device is
// carried from one test to the next.
class NullGpu : public ::testing::Test {
protected:
	void SetUp() override
	{
		platform::nullgpu::Reset();
		// The entry point is looked up by name in the loaded module, so the test takes the path a
		// program loading d3d12.dll at run time takes. The ASSERT below stops SetUp before a null
		// pointer could be called.
		auto create = reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(
			platform::GetModuleProc(m_module, "D3D12CreateDevice"));
		ASSERT_NE(create, nullptr);
		ASSERT_EQ(create(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&m_device)), S_OK);
	}
	void TearDown() override
	{
		// The device goes first: its code is reached through the module, so the module must not be
		// freed while the device is still to be released. The global state is reset last, when
		// nothing of the test's is left to change it.
		SafeRelease(m_device);
		platform::FreeSystemModule(m_module);
		platform::nullgpu::Reset();
	}

	// Returns a new queue whose one reference belongs to the caller, who must release it. A failed
	// creation is recorded without ending the test, and the caller then gets whatever the pointer
	// holds.
	ID3D12CommandQueue* Queue(D3D12_COMMAND_LIST_TYPE type)
	{
		const D3D12_COMMAND_QUEUE_DESC desc{type, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
		ID3D12CommandQueue* queue = nullptr;
		EXPECT_EQ(m_device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue)), S_OK);
		return queue;
	}
	// Returns a fence that starts at 0, so a wait for 1 or more is unmet until something signals
	// it. The caller owns the reference.
	ID3D12Fence* Fence()
	{
		ID3D12Fence* fence = nullptr;
		EXPECT_EQ(m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
		return fence;
	}

	platform::ModuleHandle m_module = platform::LoadSystemModule("d3d12.dll");
	ID3D12Device* m_device = nullptr;
};

// In manual mode queue work waits for the test; a queue's wait holds back
// what was submitted after it until another queue signals.
TEST_F(NullGpu, ManualModeCompletesQueueWorkWhenTold)
{
	platform::nullgpu::SetManualGpu(true);
	ID3D12CommandQueue* graphics = Queue(D3D12_COMMAND_LIST_TYPE_DIRECT);
	ID3D12CommandQueue* copy = Queue(D3D12_COMMAND_LIST_TYPE_COPY);
	ID3D12Fence* upload = Fence();
	ID3D12Fence* frame = Fence();
	// The wait must be submitted before the signal: a queue works in order, so the signal of 5 is
	// held behind it.
	ASSERT_EQ(graphics->Wait(upload, 1), S_OK);
	ASSERT_EQ(graphics->Signal(frame, 5), S_OK);
	EXPECT_EQ(frame->GetCompletedValue(), 0u) << "nothing runs until the test says so";
	// The queue may now run, but it stops at its wait, since upload is still 0 and the wait needs
	// 1. That tells apart work held by manual mode from work held by a fence.
	platform::nullgpu::CompleteGpuWork();
	EXPECT_EQ(frame->GetCompletedValue(), 0u) << "the graphics queue waits for the upload";
	// This only queues the signal, as manual mode holds the copy queue too. It takes effect in the
	// loop below, and then lets the graphics queue past its wait.
	ASSERT_EQ(copy->Signal(upload, 1), S_OK);

	std::atomic<bool> done{false};
	// With a null event SetEventOnCompletion blocks its caller until the fence reaches the value,
	// here 5. It needs its own thread because this one has to keep completing the work that ends
	// the wait.
	std::thread waiter([&] {
		frame->SetEventOnCompletion(5, nullptr);
		done = true;
	});
	// Steps the queues until the waiter has returned, which shows that completing work wakes a
	// thread blocked on a fence. The flag is atomic because one thread writes it while the other
	// reads it.
	for (int i = 0; i < 100000 && !done; ++i) {
		platform::nullgpu::CompleteGpuWork();
		std::this_thread::yield();
	}
	waiter.join();
	EXPECT_EQ(frame->GetCompletedValue(), 5u);
	EXPECT_EQ(upload->GetCompletedValue(), 1u);
	for (IUnknown* object : {static_cast<IUnknown*>(graphics), static_cast<IUnknown*>(copy),
							 static_cast<IUnknown*>(upload), static_cast<IUnknown*>(frame)})
		object->Release();
}

// Creation keeps the rules a driver keeps.
TEST_F(NullGpu, ResourcesBreakingTheRulesAreRefused)
{
	D3D12_RESOURCE_DESC buffer{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 256, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
							   D3D12_TEXTURE_LAYOUT_ROW_MAJOR, 0};
	// Seven mip levels are the full chain for 64 x 64: 64, 32, 16, 8, 4, 2, 1.
	D3D12_RESOURCE_DESC texture{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 64, 64, 1, 7, DXGI_FORMAT(28), {1, 0},
								D3D12_TEXTURE_LAYOUT_UNKNOWN, 0};
	D3D12_HEAP_PROPERTIES upload{D3D12_HEAP_TYPE_UPLOAD, 0, 0, 0, 0}, gpu{D3D12_HEAP_TYPE_DEFAULT, 0, 0, 0, 0};
	// One creation and the result it must give. The pointers refer to the descriptions above,
	// which have to outlive the table.
	struct Case {
		const D3D12_HEAP_PROPERTIES* heap;
		D3D12_HEAP_FLAGS flags;
		const D3D12_RESOURCE_DESC* desc;
		D3D12_RESOURCE_STATES state;
		HRESULT expected;
	};
	// An eighth level would lie below 1 x 1, so this differs from the accepted texture by just one
	// step too many.
	D3D12_RESOURCE_DESC tooManyMips = texture;
	tooManyMips.MipLevels = 8;
	// Refused rows sit beside accepted ones that differ little, so a failure points at one rule:
	// upload heaps take buffers only and need GENERIC_READ, and the ALLOW_ONLY flags shut out the
	// other kind of resource. A state of 0 is COMMON.
	const Case cases[] = {
		{&upload, 0, &buffer, D3D12_RESOURCE_STATE_GENERIC_READ, S_OK},
		{&upload, 0, &buffer, D3D12_RESOURCE_STATE_COMMON, E_INVALIDARG},
		{&upload, 0, &texture, D3D12_RESOURCE_STATE_GENERIC_READ, E_INVALIDARG},
		{&gpu, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS, &texture, 0, E_INVALIDARG},
		{&gpu, D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES, &buffer, 0, E_INVALIDARG},
		{&gpu, D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES, &texture, 0, S_OK},
		{&gpu, 0, &tooManyMips, 0, E_INVALIDARG},
	};
	for (const Case& c : cases) {
		// Null again in each round, so a refused creation does not leave the last case's released
		// pointer to be released twice.
		ID3D12Resource* resource = nullptr;
		EXPECT_EQ(m_device->CreateCommittedResource(c.heap, c.flags, c.desc, c.state, nullptr, IID_PPV_ARGS(&resource)),
				  c.expected)
			<< c.heap->Type << " " << c.flags << " " << c.desc->Dimension;
		SafeRelease(resource);
	}
}

// Root signatures go through their serialised form: what reads back is what
// was described, and a blob cut short or changed is refused.
TEST_F(NullGpu, RootSignaturesRoundTripThroughTheirBlob)
{
	auto serialize = reinterpret_cast<PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE>(
		platform::GetModuleProc(m_module, "D3D12SerializeVersionedRootSignature"));
	ASSERT_NE(serialize, nullptr);
	// The first range has 8 descriptors and is appended at the table's start, so it fills slots 0
	// to 7 and the second begins at 8. The array is not const because the test changes it later to
	// break a rule.
	D3D12_DESCRIPTOR_RANGE ranges[2] = {{D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 8, 3, 0, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND},
										{D3D12_DESCRIPTOR_RANGE_TYPE_CBV, 2, 1, 1, 8}};
	D3D12_ROOT_PARAMETER parameters[3] = {};
	parameters[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
	parameters[0].DescriptorTable = {2, ranges};
	parameters[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
	parameters[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
	parameters[1].Descriptor = {4, 0};
	parameters[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
	parameters[2].Constants = {5, 0, 12};
	// Neighbouring fields are given different values, such as three different address modes, so a
	// field lost or swapped on the way through the blob shows up in the byte comparison below.
	const D3D12_STATIC_SAMPLER_DESC sampler{D3D12_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR,
											D3D12_TEXTURE_ADDRESS_MODE_BORDER, D3D12_TEXTURE_ADDRESS_MODE_WRAP,
											D3D12_TEXTURE_ADDRESS_MODE_MIRROR, 0.5f, 4, D3D12_COMPARISON_FUNC_LESS,
											D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE, 1, 13, 6, 2,
											D3D12_SHADER_VISIBILITY_VERTEX};
	D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc{};
	desc.Version = D3D_ROOT_SIGNATURE_VERSION_1_0;
	desc.Desc_1_0 = {3, parameters, 1, &sampler, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
	ID3DBlob* blob = nullptr;
	ASSERT_EQ(serialize(&desc, &blob, nullptr), S_OK);
	const auto* bytes = static_cast<const uint8_t*>(blob->GetBufferPointer());
	// The bytes are copied because the pointer is into the blob's own memory, which goes with the
	// Release that follows.
	const std::vector<uint8_t> good(bytes, bytes + blob->GetBufferSize());
	blob->Release();

	ID3D12RootSignature* signature = nullptr;
	ASSERT_EQ(m_device->CreateRootSignature(0, good.data(), good.size(), IID_PPV_ARGS(&signature)), S_OK);
	// A reference to the layout kept for the signature, so all the checks on it come before the
	// signature is released.
	const platform::d3d12::RootSignatureLayout& layout = *platform::nullgpu::RootSignatureLayoutOf(signature);
	EXPECT_EQ(layout.m_flags, 1u);
	ASSERT_EQ(layout.m_parameters.size(), 3u);
	ASSERT_EQ(layout.m_parameters[0].m_ranges.size(), 2u);
	EXPECT_EQ(layout.m_parameters[0].m_ranges[1].OffsetInDescriptorsFromTableStart, 8u);
	EXPECT_EQ(layout.m_parameters[0].m_ranges[1].RegisterSpace, 1u);
	EXPECT_EQ(layout.m_parameters[0].m_visibility, D3D12_SHADER_VISIBILITY_PIXEL);
	EXPECT_EQ(layout.m_parameters[1].m_register, 4u);
	EXPECT_EQ(layout.m_parameters[2].m_values, 12u);
	ASSERT_EQ(layout.m_samplers.size(), 1u);
	// Comparing raw bytes works because the structure is made of four-byte fields with no padding
	// between them.
	EXPECT_EQ(memcmp(&layout.m_samplers[0], &sampler, sizeof sampler), 0);
	signature->Release();

	// Tries each proper prefix, from no bytes to one short of the whole, so a read past the end at
	// any field would be met. Any failure code will do here, while the damaged blobs below must
	// give E_INVALIDARG.
	for (size_t cut = 0; cut < good.size(); ++cut)
		EXPECT_NE(m_device->CreateRootSignature(0, good.data(), cut, IID_PPV_ARGS(&signature)), S_OK) << cut;
	std::vector<uint8_t> longer = good;
	longer.push_back(0);
	EXPECT_EQ(m_device->CreateRootSignature(0, longer.data(), longer.size(), IID_PPV_ARGS(&signature)), E_INVALIDARG);
	// Sets the lowest and highest byte of the count: as a 32-bit little-endian number, 3 becomes
	// 0x7F0000FF, over two billion. Such a count has to be refused against the blob's size, not
	// used to reserve memory.
	std::vector<uint8_t> huge = good;
	huge[12] = 0xFF; // the parameter count
	huge[15] = 0x7F;
	EXPECT_EQ(m_device->CreateRootSignature(0, huge.data(), huge.size(), IID_PPV_ARGS(&signature)), E_INVALIDARG);

	// Descriptions that break the rules get an error blob.
	ranges[1].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
	ID3DBlob* errors = nullptr;
	// The description reaches the changed range through its pointers, so it need not be rebuilt.
	// blob still holds the address released earlier, so the null check after this call proves that
	// a failure clears the output.
	EXPECT_EQ(serialize(&desc, &blob, &errors), E_INVALIDARG);
	EXPECT_EQ(blob, nullptr);
	ASSERT_NE(errors, nullptr);
	EXPECT_EQ(std::string(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize()),
			  "a descriptor table mixes samplers with other descriptors");
	errors->Release();
}

// Swap chains refuse what a flip-model swap chain cannot be, and their
// buffers cannot be remade while one is lent out.
TEST_F(NullGpu, SwapChainsKeepTheRulesOfTheirBuffers)
{
	IDXGIFactory4* factory = nullptr;
	ASSERT_EQ(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), S_OK);
	ID3D12CommandQueue* graphics = Queue(D3D12_COMMAND_LIST_TYPE_DIRECT);
	ID3D12CommandQueue* copy = Queue(D3D12_COMMAND_LIST_TYPE_COPY);
	// An invented handle with no window behind it. Creation with it succeeds below, while a null
	// handle is refused.
	auto* window = reinterpret_cast<HWND>(uintptr_t(0x1000));
	const DXGI_SWAP_CHAIN_DESC1 good{640, 360, DXGI_FORMAT(87), 0, {1, 0}, DXGI_USAGE_RENDER_TARGET_OUTPUT, 2,
									 DXGI_SCALING_STRETCH, DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_ALPHA_MODE_IGNORE, 0};
	// Each copy departs from the good description in one field, so its refusal can only come from
	// that field. The two calls after them keep the good description and change the queue or the
	// window instead.
	DXGI_SWAP_CHAIN_DESC1 srgb = good, single = good;
	srgb.Format = DXGI_FORMAT(91);
	single.BufferCount = 1;
	IDXGISwapChain1* swapchain = nullptr;
	EXPECT_EQ(factory->CreateSwapChainForHwnd(graphics, window, &srgb, nullptr, nullptr, &swapchain),
			  DXGI_ERROR_INVALID_CALL);
	EXPECT_EQ(factory->CreateSwapChainForHwnd(graphics, window, &single, nullptr, nullptr, &swapchain),
			  DXGI_ERROR_INVALID_CALL);
	EXPECT_EQ(factory->CreateSwapChainForHwnd(copy, window, &good, nullptr, nullptr, &swapchain),
			  DXGI_ERROR_INVALID_CALL);
	EXPECT_EQ(factory->CreateSwapChainForHwnd(graphics, nullptr, &good, nullptr, nullptr, &swapchain),
			  DXGI_ERROR_INVALID_CALL);
	ASSERT_EQ(factory->CreateSwapChainForHwnd(graphics, window, &good, nullptr, nullptr, &swapchain), S_OK);
	EXPECT_EQ(factory->MakeWindowAssociation(window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER), S_OK);

	ID3D12Resource* buffer = nullptr;
	// With two buffers the valid indices are 0 and 1. The reference taken here is what makes the
	// first ResizeBuffers fail; the same call succeeds once it is released.
	ASSERT_EQ(swapchain->GetBuffer(1, IID_PPV_ARGS(&buffer)), S_OK);
	EXPECT_EQ(buffer->GetDesc().Width, 640u);
	ID3D12Resource* none = nullptr;
	EXPECT_EQ(swapchain->GetBuffer(2, IID_PPV_ARGS(&none)), DXGI_ERROR_INVALID_CALL);
	EXPECT_EQ(swapchain->ResizeBuffers(3, 800, 600, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL)
		<< "buffer 1 is still held";
	buffer->Release();
	ASSERT_EQ(swapchain->ResizeBuffers(3, 800, 600, DXGI_FORMAT_UNKNOWN, 0), S_OK);
	DXGI_SWAP_CHAIN_DESC1 now{};
	swapchain->GetDesc1(&now);
	EXPECT_EQ(now.BufferCount, 3u);
	EXPECT_EQ(now.Format, 87u) << "an unknown format keeps the one before";
	EXPECT_EQ(now.Width, 800u);

	// Presents are logged with the buffer they show.
	platform::nullgpu::SetCallLog(true);
	// The log is switched on just before this call and compared as a whole, so the present must
	// add exactly one line. Nothing has been presented before, hence buffer 0.
	ASSERT_EQ(swapchain->Present(1, 0), S_OK);
	EXPECT_EQ(platform::nullgpu::TakeCallLog(),
			  std::vector<std::string>{"Present " + platform::nullgpu::ObjectLabel(swapchain) +
									   " buffer 0 interval 1 flags 0x0"});
	platform::nullgpu::SetCallLog(false);
	swapchain->Release();
	graphics->Release();
	copy->Release();
	factory->Release();
}

} // namespace

namespace {

// A list on a direct queue copies and clears on the resources' bytes when
// the queue executes it, and refuses draws without a pipeline and root
// signature and barriers that name the wrong state.
TEST_F(NullGpu, CommandListsCopyAndClearOnBytesAndCheckTheirWork)
{
	ID3D12CommandQueue* queue = Queue(D3D12_COMMAND_LIST_TYPE_DIRECT);
	ID3D12CommandAllocator* allocator = nullptr;
	ASSERT_EQ(m_device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)), S_OK);
	ID3D12GraphicsCommandList* list = nullptr;
	// A new command list is already open for recording, so commands can follow without a Reset.
	ASSERT_EQ(m_device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator, nullptr, IID_PPV_ARGS(&list)),
			  S_OK);

	const D3D12_HEAP_PROPERTIES upload{D3D12_HEAP_TYPE_UPLOAD, 0, 0, 0, 0}, local{D3D12_HEAP_TYPE_DEFAULT, 0, 0, 0, 0};
	D3D12_RESOURCE_DESC buffer{D3D12_RESOURCE_DIMENSION_BUFFER, 0, 256, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
							   D3D12_TEXTURE_LAYOUT_ROW_MAJOR, 0};
	ID3D12Resource *source = nullptr, *target = nullptr, *texture = nullptr;
	// GENERIC_READ includes the right to be copied from, so the source needs no barrier before the
	// copy.
	ASSERT_EQ(m_device->CreateCommittedResource(&upload, 0, &buffer, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
												IID_PPV_ARGS(&source)),
			  S_OK);
	ASSERT_EQ(m_device->CreateCommittedResource(&local, 0, &buffer, D3D12_RESOURCE_STATE_COMMON, nullptr,
												IID_PPV_ARGS(&target)),
			  S_OK);
	const D3D12_RESOURCE_DESC rgba{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 4, 4, 1, 1, DXGI_FORMAT(28), {1, 0},
								   D3D12_TEXTURE_LAYOUT_UNKNOWN, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET};
	ASSERT_EQ(m_device->CreateCommittedResource(&local, 0, &rgba, D3D12_RESOURCE_STATE_RENDER_TARGET, nullptr,
												IID_PPV_ARGS(&texture)),
			  S_OK);
	const uint8_t bytes[4] = {1, 2, 3, 4};
	// The four bytes go to offset 8 and are later copied to offset 100. Two different offsets,
	// neither of them 0, show that both are honoured.
	platform::nullgpu::WriteResourceBytes(source, 8, bytes, 4);

	ID3D12DescriptorHeap* rtvs = nullptr;
	const D3D12_DESCRIPTOR_HEAP_DESC heap{D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4, D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
	ASSERT_EQ(m_device->CreateDescriptorHeap(&heap, IID_PPV_ARGS(&rtvs)), S_OK);
	m_device->CreateRenderTargetView(texture, nullptr, rtvs->GetCPUDescriptorHandleForHeapStart());

	list->CopyBufferRegion(target, 100, source, 8, 4); // COMMON promotes to COPY_DEST
	const float red[4] = {1, 0, 0, 1};
	list->ClearRenderTargetView(rtvs->GetCPUDescriptorHandleForHeapStart(), red, 0, nullptr);
	// The texture is in RENDER_TARGET (0x4), but the barrier claims COPY_SOURCE (0x800). It is
	// recorded after the clear, which needs the texture still in RENDER_TARGET.
	D3D12_RESOURCE_BARRIER wrong{};
	wrong.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
	wrong.Transition = {texture, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, D3D12_RESOURCE_STATE_COPY_SOURCE,
						D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE};
	list->ResourceBarrier(1, &wrong);
	// Neither a pipeline nor a root signature is set, yet this draw adds one error, about the
	// pipeline. The second draw has a pipeline and so gets as far as the missing root signature.
	list->DrawInstanced(3, 1, 0, 0);
	ID3D12PipelineState* pipeline = platform::nullgpu::CreateTestPipelineState();
	list->SetPipelineState(pipeline);
	list->DrawInstanced(3, 1, 0, 0);
	// Close succeeds in spite of the bad commands: they are reported as validation errors, not
	// through its result.
	ASSERT_EQ(list->Close(), S_OK);
	ID3D12CommandList* lists[] = {list};
	queue->ExecuteCommandLists(1, lists);

	// Read with no fence in between: manual mode is off here, so the work is done by the time
	// ExecuteCommandLists returns.
	const std::vector<uint8_t> copied = platform::nullgpu::ResourceBytesOf(target);
	ASSERT_EQ(copied.size(), 256u);
	EXPECT_EQ(memcmp(copied.data() + 100, bytes, 4), 0);
	const std::vector<uint8_t> cleared = platform::nullgpu::ResourceBytesOf(texture);
	// 4 x 4 texels of four bytes each make 64. The loop packs each texel first byte highest, so
	// red 1, 0, 0, 1 reads FF 00 00 FF.
	ASSERT_EQ(cleared.size(), 64u);
	for (size_t i = 0; i < cleared.size(); i += 4)
		EXPECT_EQ(uint32_t(cleared[i]) << 24 | uint32_t(cleared[i + 1]) << 16 | uint32_t(cleared[i + 2]) << 8 | cleared[i + 3], 0xFF0000FFu) << i;
	EXPECT_EQ(platform::nullgpu::ResourceState(target), D3D12_RESOURCE_STATE_COMMON) << "buffers decay";
	// The barrier's after state is taken on even though its before state was wrong.
	EXPECT_EQ(platform::nullgpu::ResourceState(texture), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
	// The count is exact, so the copy and the clear must have raised nothing. The errors come in
	// the order of the commands: barrier, first draw, second draw.
	const std::vector<std::string> errors = platform::nullgpu::TakeValidationErrors();
	ASSERT_EQ(errors.size(), 3u);
	EXPECT_NE(errors[0].find("is in state 0x4, the barrier says 0x800"), std::string::npos) << errors[0];
	EXPECT_NE(errors[1].find("DrawInstanced"), std::string::npos);
	EXPECT_NE(errors[1].find("no pipeline"), std::string::npos);
	EXPECT_NE(errors[2].find("no root signature"), std::string::npos);

	for (IUnknown* object : std::initializer_list<IUnknown*>{pipeline, rtvs, texture, target, source, list, allocator, queue})
		object->Release();
}

} // namespace
