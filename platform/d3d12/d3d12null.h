// The null GPU back end: a device that keeps every object in processor
// memory, answers feature queries from fake adapters and completes queue work
// at once, or, in manual mode, only when the test says so. It is the test
// double of the renderer: tests configure it here, read its call log, make
// chosen calls fail and count the objects still alive. MIRT_GPU=null (or
// platform::SetGpuBackend("null")) makes it serve "d3d12.dll" and
// "dxgi.dll".
#pragma once
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/rootsig.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform::nullgpu {

// One adapter of the fake system, in enumeration order.
struct FakeAdapter {
	std::string m_name = "Null Adapter"; // UTF-8
	uint32_t m_vendorId = 0;
	uint32_t m_deviceId = 0;
	uint64_t m_luid = 1;
	uint64_t m_dedicatedMemory = uint64_t(4) << 30;
	bool m_software = false;
	bool m_createDeviceFails = false;
	// The highest level a device on it reaches; creation at a higher minimum fails.
	D3D_FEATURE_LEVEL m_featureLevel = D3D_FEATURE_LEVEL_12_1;
	bool m_featureLevelQueryFails = false;
	bool m_optionsQueryFails = false;
	D3D12_FEATURE_DATA_D3D12_OPTIONS m_options = DefaultOptions();
	bool m_device1 = true;
	// Offers ID3D12Device8 and answers the OPTIONS7 query.
	bool m_device8 = true;
	bool m_uma = false;
	uint64_t m_timestampFrequency = 10000000;
	// DXGI formats with typed unordered-access loads and stores: by default
	// the three that every device supports.
	std::vector<uint32_t> m_typedUavFormats = {41, 42, 43};

	static D3D12_FEATURE_DATA_D3D12_OPTIONS DefaultOptions();
};

// The default configuration: one default FakeAdapter, automatic GPU, no
// failures planned, the call log off and empty.
void Reset();
void SetAdapters(const std::vector<FakeAdapter>& adapters);

// Manual mode: queue work (signals, waits) stays pending until
// CompleteGpuWork runs it. Executed command lists run at once either way.
void SetManualGpu(bool manual);
// Runs the pending queue work as far as the fences allow.
void CompleteGpuWork();

// The next count calls of the named operation fail with E_FAIL: "Map",
// "CreateHeap", "CreatePlacedResource", "CreateCommittedResource",
// "CreateCommandQueue", "CreateFence", "CreateCommandAllocator",
// "CreateDescriptorHeap", "CreateQueryHeap", "GetTimestampFrequency",
// "Signal", "SetEventOnCompletion", "SerializeVersionedRootSignature",
// "CreateRootSignature", "CreateSwapChainForHwnd", "ResizeBuffers",
// "GetBuffer", "CreateCommandList", "CreateGraphicsPipelineState",
// "CreateComputePipelineState".
void FailNext(const char* operation, int count = 1);

// The call log: one line per creation, destruction, signal, wait, reset and
// name, such as "Signal CommandQueue#3 Fence#7 1" or
// "Destroy CommandAllocator#9 COPY".
void SetCallLog(bool on);
std::vector<std::string> TakeCallLog();

// What the device refused since the last call (or Reset): one line per
// fault, such as "Invalid DrawInstanced CommandList#12: no pipeline". Draws
// and dispatches are checked for a pipeline and a root signature, every
// descriptor of every bound table and the states of the resources they and
// the bound targets use; barriers for the state they leave; copies and
// clears for their ranges and states.
std::vector<std::string> TakeValidationErrors();

// What a pipeline state was created with. Graphics: the description with
// its shader codes and input layout cleared (their copies are below);
// stages in the order vertex, hull, domain, geometry, pixel, compute.
struct PipelineStateRecord {
	bool m_compute = false;
	ID3D12RootSignature* m_rootSignature = nullptr; // not referenced
	D3D12_GRAPHICS_PIPELINE_STATE_DESC m_graphics = {};
	std::vector<D3D12_INPUT_ELEMENT_DESC> m_elements; // names cleared: they are in m_semantics
	std::vector<std::string> m_semantics;
	std::vector<uint8_t> m_stages[6];
};
// Null for a pipeline of another back end or a test pipeline.
const PipelineStateRecord* PipelineStateRecordOf(ID3D12PipelineState* pipeline);

// A pipeline state object of no shaders, for tests, with one reference for
// the caller; the device needs none to draw.
ID3D12PipelineState* CreateTestPipelineState();

// A resource's bytes as the GPU left them (every subresource, rows packed),
// and a way to put bytes there; queue lists copy and clear on them.
std::vector<uint8_t> ResourceBytesOf(ID3D12Resource* resource);
void WriteResourceBytes(ID3D12Resource* resource, uint64_t offset, const void* bytes, size_t count);
// The state a queue left the resource in; -1 for another object.
int32_t ResourceState(ID3D12Resource* resource);

// Objects created and not yet destroyed.
int64_t LiveObjects();
// The name an object was given with SetName, in UTF-8.
std::string ObjectName(ID3D12Object* object);
// The object's label in the call log ("Heap#12").
std::string ObjectLabel(IUnknown* object);
// What a root signature of this device was made with; null for another object.
const d3d12::RootSignatureLayout* RootSignatureLayoutOf(ID3D12RootSignature* signature);
// The window a swap chain of this back end presents to; null for another object.
HWND SwapChainWindow(IUnknown* swapchain);

} // namespace platform::nullgpu
