#include "platform/d3d12/d3d12null.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/module.h"

namespace {

class NullGpu : public ::testing::Test {
protected:
	void SetUp() override
	{
		platform::nullgpu::Reset();
		auto create = reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(
			platform::GetModuleProc(m_module, "D3D12CreateDevice"));
		ASSERT_NE(create, nullptr);
		ASSERT_EQ(create(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&m_device)), S_OK);
	}
	void TearDown() override
	{
		SafeRelease(m_device);
		platform::FreeSystemModule(m_module);
		platform::nullgpu::Reset();
	}

	ID3D12CommandQueue* Queue(D3D12_COMMAND_LIST_TYPE type)
	{
		const D3D12_COMMAND_QUEUE_DESC desc{type, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
		ID3D12CommandQueue* queue = nullptr;
		EXPECT_EQ(m_device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue)), S_OK);
		return queue;
	}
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
	ASSERT_EQ(graphics->Wait(upload, 1), S_OK);
	ASSERT_EQ(graphics->Signal(frame, 5), S_OK);
	EXPECT_EQ(frame->GetCompletedValue(), 0u) << "nothing runs until the test says so";
	platform::nullgpu::CompleteGpuWork();
	EXPECT_EQ(frame->GetCompletedValue(), 0u) << "the graphics queue waits for the upload";
	ASSERT_EQ(copy->Signal(upload, 1), S_OK);

	std::atomic<bool> done{false};
	std::thread waiter([&] {
		frame->SetEventOnCompletion(5, nullptr);
		done = true;
	});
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
	D3D12_RESOURCE_DESC texture{D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, 64, 64, 1, 7, DXGI_FORMAT(28), {1, 0},
								D3D12_TEXTURE_LAYOUT_UNKNOWN, 0};
	D3D12_HEAP_PROPERTIES upload{D3D12_HEAP_TYPE_UPLOAD, 0, 0, 0, 0}, gpu{D3D12_HEAP_TYPE_DEFAULT, 0, 0, 0, 0};
	struct Case {
		const D3D12_HEAP_PROPERTIES* heap;
		D3D12_HEAP_FLAGS flags;
		const D3D12_RESOURCE_DESC* desc;
		D3D12_RESOURCE_STATES state;
		HRESULT expected;
	};
	D3D12_RESOURCE_DESC tooManyMips = texture;
	tooManyMips.MipLevels = 8;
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
		ID3D12Resource* resource = nullptr;
		EXPECT_EQ(m_device->CreateCommittedResource(c.heap, c.flags, c.desc, c.state, nullptr, IID_PPV_ARGS(&resource)),
				  c.expected)
			<< c.heap->Type << " " << c.flags << " " << c.desc->Dimension;
		SafeRelease(resource);
	}
}

} // namespace
