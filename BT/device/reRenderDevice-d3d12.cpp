/*
 * Brings up Direct3D 12 and makes the renderer's GPU resources. Init finds the adapter by its
 * LUID, creates the device, memory pools, queues, descriptor heaps, object pools and root
 * signatures, and makes the submission graph last. CreateResource then leads buffers and textures
 * to a slice of a shared block, to an allocation of their own, or to a bare object whose memory
 * comes later; the destructor of D3D12ResourceData undoes whichever was done. WaitForGpuIdle and
 * the device's destructor share m_gpuStuck, so that the fences of a GPU once found stuck are not
 * waited for again. DescriptorRing hands out descriptor ranges without a lock.
 */
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/shaders/btPipelineState.h"
#include "BT/shaders/btShaderProgram.h"

#include "BT/device/reRootSignatureText.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reTransientHeaps.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "MOR/core/appRegistry.h"
#include "MOR/core/crDebug.h"
#include "MOR/core/crUtf8.h"
#include "MOR/system/crSystem.h"
#include "VEX/script/luaArgs.h"
#include "lua.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace BT {

VEX::LuaInt D3D12PresentGpuWait("bt.D3D12PresentGpuWait", 1);
VEX::LuaInt D3D12PresentWaitOnAcquire("bt.D3D12PresentWaitOnAcquire", 0);
VEX::LuaInt D3D12DredEnablement("bt.D3D12DredEnablement", 0);
VEX::LuaBool D3D12UseComputeQueue("bt.D3D12UseComputeQueue", false);
// A bit mask that CreateResource reads: 1 lets buffers be transient, 2 render targets and depth
// buffers, 4 other textures. With the default of 1, textures without the persistent flag are made
// persistent.
VEX::LuaInt D3D12UseTransientResources("bt.D3D12UseTransientResources", 1);

using platform::gpumem::ALLOCATION_DESC;

namespace {

constexpr uint64_t kVertexBlockSize = 0x2000000; // 32 MiB
constexpr uint64_t kIndexBlockSize = 0x400000;   // 4 MiB
constexpr uint32_t kShaderVisibleDescriptors = 0x20000;
constexpr uint32_t kShaderVisibleSamplers = 2048;
// Descriptors per offline heap, indexed by D3D12_DESCRIPTOR_HEAP_TYPE: views, samplers, render
// targets, depth targets. Init copies them into m_descriptorSizes, which InitDeviceObjectsPools
// reads.
constexpr uint32_t kOfflineDescriptorCounts[4] = {1024, 64, 8, 1};

uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

// How long the idle wait gives the GPU without progress. Past it a queue
// waits for a fence value that nobody will signal (a frame cut short left its
// signal unsubmitted) or the device is lost: waiting longer would hold the
// quit for ever, so the wait gives up and says so. A GPU that is slow but
// gets on (a processor driver on a loaded machine) moves the fence on, and
// is waited for however long its work takes: what it still reads must not
// be freed under it.
constexpr auto kGpuIdleBound = std::chrono::seconds(5);

// Whether the fence reaches the value before it stands still for the bound.
// The fence's own wait has no time limit, so this one looks at its value
// each millisecond.
bool FenceReaches(ID3D12Fence* fence, uint64_t value)
{
	uint64_t seen = fence->GetCompletedValue();
	auto deadline = std::chrono::steady_clock::now() + kGpuIdleBound;
	while (seen < value) {
		if (std::chrono::steady_clock::now() >= deadline) {
			MOR::LogDebug.PrintError("The GPU made no progress for %d s (a queue waits for a fence value nobody "
									 "signals, or the device is lost): the render device waits no longer",
									 int(kGpuIdleBound.count()));
			return false;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		// Any movement starts the bound afresh, even short of the target: a fence that steps once
		// every four seconds is waited for to the end, one that stands still for five is given up.
		if (const uint64_t completed = fence->GetCompletedValue(); completed != seen) {
			seen = completed;
			deadline = std::chrono::steady_clock::now() + kGpuIdleBound;
		}
	}
	return true;
}

// The processor's wait for the fence's value, given up as above; the
// fence's own wait, which follows, then returns at once.
bool WaitForFence(ID3D12Fence* fence, uint64_t value)
{
	return FenceReaches(fence, value) && SUCCEEDED(fence->SetEventOnCompletion(value, nullptr));
}

uint64_t LuidOf(const DXGI_ADAPTER_DESC1& desc)
{
	return uint64_t(desc.AdapterLuid.LowPart) | uint64_t(uint32_t(desc.AdapterLuid.HighPart)) << 32;
}

// The adapter's description as UTF-8.
std::string AdapterName(const DXGI_ADAPTER_DESC1& desc)
{
	// Description is a fixed array of 128 units, and stopping at 127 keeps the scan inside it. A
	// unit takes at most three bytes of UTF-8, so the text and its terminator fit into name.
	size_t units = 0;
	while (units < 127 && desc.Description[units])
		++units;
	char name[128 * 3 + 1];
	if (MOR::Utf16ToUtf8(units, desc.Description, name, name + sizeof name))
		return {};
	return name;
}

const char* FeatureLevelText(D3D_FEATURE_LEVEL level)
{
	switch (level) {
	case D3D_FEATURE_LEVEL_11_1: return "11.1";
	case D3D_FEATURE_LEVEL_12_0: return "12.0";
	case D3D_FEATURE_LEVEL_12_1: return "12.1";
	default: return "11.0";
	}
}

D3D12_COMMAND_LIST_TYPE ListTypeOf(uint8_t queueByte)
{
	// Other bits of the byte are masked off; a value that is neither compute nor copy gets a
	// direct list, which also takes compute and copy commands.
	switch (queueByte & kQueueMask) {
	case kQueueCompute: return D3D12_COMMAND_LIST_TYPE_COMPUTE;
	case kQueueCopy: return D3D12_COMMAND_LIST_TYPE_COPY;
	default: return D3D12_COMMAND_LIST_TYPE_DIRECT;
	}
}

constexpr uint32_t kUsageBits = GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV | GFXResourceFlagUsageCBV |
								GFXResourceFlagUsageVBV | GFXResourceFlagUsageIBV;

D3D12RenderDevice* CurrentD3D12Device()
{
	RenderDevice* device = g_RenderDevice.load();
	return device && device->m_kind == DeviceKindD3D12 ? static_cast<D3D12RenderDevice*>(device) : nullptr;
}

} // namespace

// --- Adapters --------------------------------------------------------------------

std::vector<TAdapterDesc> EnumerateD3D12Adapters()
{
	// An adapter is listed when it is hardware, a feature level 11_0 device can be made on it and
	// its resource binding tier is above 2. The list stays empty when the module or the factory
	// cannot be had.
	std::vector<TAdapterDesc> adapters;
	platform::ModuleHandle module = platform::LoadSystemModule("d3d12.dll");
	if (!module)
		return adapters;
	const auto create = reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(platform::GetModuleProc(module, "D3D12CreateDevice"));
	IDXGIFactory1* factory = nullptr;
	if (create && SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory)))) {
		IDXGIAdapter1* adapter = nullptr;
		for (UINT i = 0; SUCCEEDED(factory->EnumAdapters1(i, &adapter)); ++i) {
			DXGI_ADAPTER_DESC1 desc;
			ID3D12Device* device = nullptr;
			// A real device is made and dropped again, because the binding tier can only be asked
			// of a device.
			if (SUCCEEDED(adapter->GetDesc1(&desc)) && !(desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE) &&
				SUCCEEDED(create(adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)))) {
				D3D12_FEATURE_DATA_D3D12_OPTIONS options{};
				if (SUCCEEDED(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof options)) &&
					options.ResourceBindingTier > D3D12_RESOURCE_BINDING_TIER_2) {
					TAdapterDesc entry;
					entry.m_name = AdapterName(desc);
					entry.m_vendorId = desc.VendorId;
					entry.m_deviceId = desc.DeviceId;
					entry.m_luid = LuidOf(desc);
					entry.m_videoMemory = desc.DedicatedVideoMemory;
					entry.m_lowMemory = desc.DedicatedVideoMemory <= kLowVideoMemory;
					adapters.push_back(std::move(entry));
				}
				device->Release();
			}
			adapter->Release();
		}
		factory->Release();
	}
	platform::FreeSystemModule(module);
	return adapters;
}

// --- Resource descriptions -------------------------------------------------------

D3D12_RESOURCE_DESC TranslateResourceDesc(const GFXResourceDesc& desc)
{
	D3D12_RESOURCE_DESC native{};
	native.SampleDesc = {1, 0};
	// Memory that the processor reads or writes is a plain buffer whatever the kind, since
	// Direct3D 12 places only buffers in upload and read-back heaps. A texture is laid out in it
	// as GetUploadFootprint says.
	if (desc.m_flags & (GFXResourceFlagUsageCPURead | GFXResourceFlagUsageCPUWrite)) {
		native.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
		native.Width = GetUploadFootprint(desc).m_totalSize;
		native.Height = 1;
		native.DepthOrArraySize = 1;
		native.MipLevels = 1;
		native.Format = DXGI_FORMAT_UNKNOWN;
		native.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
		return native;
	}
	// The typeless format lets views of different typed formats share the texture, for instance a
	// depth view and a shader view of one depth buffer.
	native.Format = DXGI_FORMAT(MOR::DataFormatToDXGI(desc.m_format).m_typeless);
	native.Layout = D3D12_TEXTURE_LAYOUT_UNKNOWN;
	if (desc.m_flags & GFXResourceFlagUsageRTV)
		native.Flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
	if (desc.m_flags & GFXResourceFlagUsageDSV) {
		native.Flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
		// Only a depth target that no shader reads may carry this flag, and Direct3D 12 accepts it
		// only together with the depth-stencil flag.
		if (!(desc.m_flags & GFXResourceFlagUsageSRV))
			native.Flags |= D3D12_RESOURCE_FLAG_DENY_SHADER_RESOURCE;
	}
	if (desc.m_flags & GFXResourceFlagUsageUAV)
		native.Flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
	const uint32_t* e = desc.m_extent;
	switch (desc.m_kind) {
	case kResourceTexture1D:
		native.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D;
		native.Width = e[0];
		native.Height = 1;
		native.DepthOrArraySize = uint16_t(e[1]);
		native.MipLevels = uint16_t(e[2]);
		break;
	case kResourceTexture2D:
	case kResourceTexture3D:
		native.Dimension =
			desc.m_kind == kResourceTexture2D ? D3D12_RESOURCE_DIMENSION_TEXTURE2D : D3D12_RESOURCE_DIMENSION_TEXTURE3D;
		native.Width = e[0];
		native.Height = e[1];
		native.DepthOrArraySize = uint16_t(e[2]);
		native.MipLevels = uint16_t(e[3]);
		break;
	case kResourceCube:
		native.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
		native.Width = e[0];
		native.Height = e[0];
		native.DepthOrArraySize = uint16_t(e[1]);
		native.MipLevels = uint16_t(e[2]);
		break;
	}
	return native;
}

bool GetClearValue(const GFXResourceDesc& desc, D3D12_CLEAR_VALUE* clear)
{
	// Direct3D 12 takes an optimized clear value only for render targets and depth buffers.
	// Processor-visible resources are buffers (see TranslateResourceDesc) and have none; *clear is
	// then left unset.
	if (desc.m_kind == kResourceBuffer || (desc.m_flags & (GFXResourceFlagUsageCPURead | GFXResourceFlagUsageCPUWrite)))
		return false;
	*clear = {};
	if (desc.m_flags & GFXResourceFlagUsageRTV) {
		clear->Format = DXGI_FORMAT(MOR::DataFormatToDXGI(desc.m_format).m_typed);
		memcpy(clear->Color, desc.m_clear.m_color, sizeof clear->Color);
	} else if (desc.m_flags & GFXResourceFlagUsageDSV) {
		clear->Format = DXGI_FORMAT(GetDepthViewFormat(desc.m_format));
		clear->DepthStencil.Depth = desc.m_clear.m_depthStencil.m_depth;
		clear->DepthStencil.Stencil = desc.m_clear.m_depthStencil.m_stencil;
	}
	// The format stays unknown for a texture with neither usage, and for a depth format that
	// GetDepthViewFormat does not know; CreateTexture then passes no clear value.
	return clear->Format != DXGI_FORMAT_UNKNOWN;
}

D3D12_RESOURCE_STATES InitialResourceState(const GFXResourceDesc& desc)
{
	// Upload heaps require GENERIC_READ and read-back heaps COPY_DEST, so these two tests come
	// before the others.
	const uint32_t flags = desc.m_flags;
	if (flags & GFXResourceFlagUsageCPUWrite)
		return D3D12_RESOURCE_STATE_GENERIC_READ;
	if (flags & GFXResourceFlagUsageCPURead)
		return D3D12_RESOURCE_STATE_COPY_DEST;
	if (desc.m_kind < kResourceTexture2D || desc.m_kind > kResourceCube || (flags & GFXResourceFlagUsageSRV))
		return D3D12_RESOURCE_STATE_COMMON;
	if (flags & GFXResourceFlagUsageRTV)
		return D3D12_RESOURCE_STATE_RENDER_TARGET;
	if (flags == GFXResourceFlagUsageDSV)
		return D3D12_RESOURCE_STATE_DEPTH_WRITE;
	if (flags == GFXResourceFlagUsageUAV)
		return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
	return D3D12_RESOURCE_STATE_COMMON;
}

// --- Resource device parts ---------------------------------------------------------

D3D12ResourceData::~D3D12ResourceData()
{
	D3D12RenderDevice* device = CurrentD3D12Device();
	if (!device)
		return; // the device and its memory are gone
	// A slice goes back to the sub-allocator that SuballocatorFor picks from the owner's flags,
	// the same choice CreateBuffer made. The usage flags must therefore not change while the
	// resource lives.
	if (m_suballocation) {
		if (Suballocator* slices = device->SuballocatorFor(m_owner->m_desc.m_flags))
			slices->Free(m_suballocation);
		return; // the block's buffer is only borrowed
	}
	if (m_allocation)
		m_allocation->Release();
	// Placed memory is returned by its address; unlike a slice's buffer, the resource object
	// belongs to this part and is released below.
	if (m_heapAllocator)
		m_heapAllocator->m_suballocator.Free(m_heapAddress);
	if (m_resource)
		m_resource->Release();
}

// --- The device ----------------------------------------------------------------------

D3D12RenderDevice::D3D12RenderDevice(int adapterIndex) : RenderDevice(adapterIndex) {}

bool D3D12RenderDevice::Init()
{
	// The order of the steps matters: InitDeviceObjectsPools, for one, creates buffers and so
	// needs the allocator. An early return leaves what was already made in its members, where the
	// destructor finds it.
	m_kind = DeviceKindD3D12;
	m_shaderModel = ShaderModelHLSL6_0;
	SetPipelineStateBuilder(&BuildD3D12PipelineState);
	m_depthFormat = MOR::fmt_unorm_r24_uint_g8;
	m_renderTargetFormat = MOR::fmt_float_r11g11b10;
	m_backBufferFormat = MOR::fmt_srgb8_bgra;

	m_d3d12Module = platform::LoadSystemModule("d3d12.dll");
	const auto createDevice =
		reinterpret_cast<PFN_D3D12_CREATE_DEVICE>(platform::GetModuleProc(m_d3d12Module, "D3D12CreateDevice"));
	const auto getDebugInterface = reinterpret_cast<PFN_D3D12_GET_DEBUG_INTERFACE>(
		platform::GetModuleProc(m_d3d12Module, "D3D12GetDebugInterface"));
	m_serializeVersionedRootSignature = reinterpret_cast<PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE>(
		platform::GetModuleProc(m_d3d12Module, "D3D12SerializeVersionedRootSignature"));
	// Nothing works without these two entry points, so the module is let go at once. Its handle is
	// cleared, which keeps the destructor from freeing it a second time.
	if (!createDevice || !m_serializeVersionedRootSignature) {
		if (m_d3d12Module) {
			platform::FreeSystemModule(m_d3d12Module);
			m_d3d12Module = nullptr;
		}
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print(kFailedLoading, kD3D12SourceFile, kLoadFailureLine, kD3D12InitName);
		return false;
	}

	// Device-removal diagnostics, when the system offers them; no debug layer.
	ID3D12DeviceRemovedExtendedDataSettings1* dred = nullptr;
	// Has to come before createDevice, because Direct3D 12 applies these settings only to devices
	// created afterwards. The interface is optional, and without it start-up goes on.
	if (getDebugInterface && SUCCEEDED(getDebugInterface(IID_PPV_ARGS(&dred))) && dred) {
		const auto enablement = D3D12_DRED_ENABLEMENT(int64_t(D3D12DredEnablement.m_value));
		dred->SetAutoBreadcrumbsEnablement(enablement);
		dred->SetBreadcrumbContextEnablement(enablement);
		dred->SetPageFaultEnablement(enablement);
		dred->Release();
	} else if (MOR::LogDebug.m_enabled) {
		MOR::LogDebug.Print("%s", kDredFailed);
	}

	if (FAILED(CreateDXGIFactory1(IID_PPV_ARGS(&m_factory))))
		return false;

	// The adapter of the list entry, found again by its LUID: the list was
	// made earlier and the adapter may have gone since.
	RenderDeviceCreator* creator = GetRenderDeviceAdapters(DeviceKindD3D12);
	bool found = false;
	UINT dxgiIndex = 0;
	if (creator && m_adapterIndex >= 0 && size_t(m_adapterIndex) < creator->m_adapters.size()) {
		// m_adapterIndex counts the filtered list, not DXGI's enumeration, in which software
		// adapters and those with too low a binding tier also have a number: list entry 1 may be
		// DXGI adapter 2.
		const uint64_t luid = creator->m_adapters[size_t(m_adapterIndex)].m_luid;
		IDXGIAdapter1* adapter = nullptr;
		for (UINT i = 0; !found && SUCCEEDED(m_factory->EnumAdapters1(i, &adapter)); ++i) {
			DXGI_ADAPTER_DESC1 desc;
			if (SUCCEEDED(adapter->GetDesc1(&desc)) && LuidOf(desc) == luid) {
				found = true;
				dxgiIndex = i;
			}
			adapter->Release();
		}
	}
	// Enumerated once more for a reference that the device keeps; those of the search have been
	// released.
	if (!found || FAILED(m_factory->EnumAdapters1(dxgiIndex, &m_adapter))) {
		m_adapter = nullptr;
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print(kAdapterNotFound, kD3D12SourceFile, kAdapterFailureLine, kD3D12InitName);
		return false;
	}

	if (FAILED(createDevice(m_adapter, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&m_device))))
		return false;
	if (FAILED(m_device->QueryInterface(IID_PPV_ARGS(&m_device1))))
		m_device1 = nullptr;

	D3D12_FEATURE_DATA_D3D12_OPTIONS options{};
	const bool optionsKnown =
		SUCCEEDED(m_device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS, &options, sizeof options));
	if (optionsKnown)
		m_resourceHeapTier = options.ResourceHeapTier;

	// The memory allocator and its pools: on tier 1 a heap holds one class of
	// resource, so each class has a pool of its own.
	platform::gpumem::ALLOCATOR_DESC allocatorDesc;
	allocatorDesc.Flags = platform::gpumem::ALLOCATOR_FLAG_DEFAULT_POOLS_NOT_ZEROED;
	allocatorDesc.pDevice = m_device;
	allocatorDesc.pAdapter = m_adapter;
	if (FAILED(platform::gpumem::CreateAllocator(allocatorDesc, &m_allocator))) {
		m_allocator = nullptr;
		return false;
	}
	platform::gpumem::POOL_DESC poolDesc;
	poolDesc.HeapProperties.Type = D3D12_HEAP_TYPE_DEFAULT;
	poolDesc.ResidencyPriority = D3D12_RESIDENCY_PRIORITY_HIGH;
	if (m_resourceHeapTier < 2) {
		poolDesc.HeapFlags = D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES;
		if (FAILED(m_allocator->CreatePool(poolDesc, &m_renderTargetPool)))
			return false;
		poolDesc.HeapFlags = D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES;
		if (FAILED(m_allocator->CreatePool(poolDesc, &m_texturePool)))
			return false;
		poolDesc.HeapFlags = D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS;
		if (FAILED(m_allocator->CreatePool(poolDesc, &m_bufferPool)))
			return false;
	} else {
		// From tier 2 on a heap may mix all classes, so one pool serves for the three. The members
		// then share a single reference, which the destructor releases once.
		if (FAILED(m_allocator->CreatePool(poolDesc, &m_renderTargetPool)))
			return false;
		m_texturePool = m_bufferPool = m_renderTargetPool;
	}

	// Persistent vertex and constant buffers are sliced from blocks of 32 MiB, index buffers from
	// blocks of 4 MiB; the flags given here describe the blocks, not the slices.
	m_vertexSuballocator = std::make_unique<Suballocator>(
		kVertexBlockSize, kVertexBlockSize, 16,
		BufferBlockFactory(this, GFXResourceFlagPersistent | GFXResourceFlagUsageCBV | GFXResourceFlagUsageVBV));
	m_indexSuballocator = std::make_unique<Suballocator>(
		kIndexBlockSize, kIndexBlockSize, 16,
		BufferBlockFactory(this, GFXResourceFlagPersistent | GFXResourceFlagUsageIBV));

	if (!CreateQueue(m_queues[0], kQueueGraphics) || !CreateQueue(m_queues[1], kQueueCompute) ||
		!CreateQueue(m_queues[2], kQueueCopy))
		return false;
	if (FAILED(Graphics().m_queue->GetTimestampFrequency(&m_timestampFrequency)))
		return false;

	// Has to be filled before InitDeviceObjectsPools, which takes each heap's size from it. The
	// increments differ between devices and turn a descriptor index into a handle offset.
	for (int type = 0; type < 4; ++type)
		m_descriptorSizes[type] = {
			m_device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE(type)), kOfflineDescriptorCounts[type]};

	D3D12_DESCRIPTOR_HEAP_DESC heapDesc{D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kShaderVisibleDescriptors,
										D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
	if (FAILED(m_device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&m_cbvSrvUavHeap))))
		return false;
	heapDesc.Type = D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
	heapDesc.NumDescriptors = kShaderVisibleSamplers;
	if (FAILED(m_device->CreateDescriptorHeap(&heapDesc, IID_PPV_ARGS(&m_samplerHeap))))
		return false;
	if (FAILED(InitDeviceObjectsPools()))
		return false;

	// The description: the adapter's name and the highest feature level of
	// the four asked for.
	DXGI_ADAPTER_DESC1 adapterDesc{};
	m_adapter->GetDesc1(&adapterDesc);
	static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0,
												D3D_FEATURE_LEVEL_12_1};
	D3D12_FEATURE_DATA_FEATURE_LEVELS levels{4, kLevels, D3D_FEATURE_LEVEL_11_0};
	// The query answers with the highest of the listed levels; when it fails, 11_0 is assumed,
	// since the device was created with it.
	if (FAILED(m_device->CheckFeatureSupport(D3D12_FEATURE_FEATURE_LEVELS, &levels, sizeof levels)))
		levels.MaxSupportedFeatureLevel = D3D_FEATURE_LEVEL_11_0;
	m_gpuDescription = AdapterName(adapterDesc) + " Feature Level: " + FeatureLevelText(levels.MaxSupportedFeatureLevel);

	ID3D12Device8* device8 = nullptr;
	// The contents of OPTIONS7 are not looked at: a runtime that knows the query also knows the
	// heap flag CREATE_NOT_ZEROED, which CreateCommittedBuffer may then use.
	if (SUCCEEDED(m_device->QueryInterface(IID_PPV_ARGS(&device8)))) {
		D3D12_FEATURE_DATA_D3D12_OPTIONS7 options7{};
		m_notZeroedHeaps =
			SUCCEEDED(device8->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS7, &options7, sizeof options7));
		device8->Release();
	}
	for (uint32_t format = 1; format < MOR::kDataFormatCount; ++format) {
		D3D12_FEATURE_DATA_FORMAT_SUPPORT support{DXGI_FORMAT(MOR::DataFormatToDXGI(format).m_typed), 0, 0};
		if (support.Format == DXGI_FORMAT_UNKNOWN ||
			FAILED(m_device->CheckFeatureSupport(D3D12_FEATURE_FORMAT_SUPPORT, &support, sizeof support)))
			continue;
		m_formatCaps[format] = (support.Support2 & D3D12_FORMAT_SUPPORT2_UAV_TYPED_LOAD ? kFormatTypedUavLoad : 0) |
							   (support.Support2 & D3D12_FORMAT_SUPPORT2_UAV_TYPED_STORE ? kFormatTypedUavStore : 0);
	}
	D3D12_FEATURE_DATA_ARCHITECTURE architecture{};
	if (SUCCEEDED(m_device->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &architecture, sizeof architecture)))
		m_uma = architecture.UMA != 0;

	// Only with options that were really read; otherwise the text would report the zeros of the
	// empty structure as capabilities.
	if (optionsKnown) {
		const std::pair<const char*, int64_t> fields[] = {
			{" DoublePrecisionFloatShaderOps: ", options.DoublePrecisionFloatShaderOps},
			{" OutputMergerLogicOp: ", options.OutputMergerLogicOp},
			{" MinPrecisionSupport: ", options.MinPrecisionSupport},
			{" TiledResourcesTier: ", options.TiledResourcesTier},
			{" ResourceBindingTier: ", options.ResourceBindingTier},
			{" PSSpecifiedStencilRefSupported: ", options.PSSpecifiedStencilRefSupported},
			{" TypedUAVLoadAdditionalFormats: ", options.TypedUAVLoadAdditionalFormats},
			{" ROVsSupported: ", options.ROVsSupported},
			{" ConservativeRasterizationTier: ", options.ConservativeRasterizationTier},
			{" MaxGPUVirtualAddressBitsPerResource: ", options.MaxGPUVirtualAddressBitsPerResource},
			{" StandardSwizzle64KBSupported: ", options.StandardSwizzle64KBSupported},
			{" CrossNodeSharingTier: ", options.CrossNodeSharingTier},
			{" CrossAdapterRowMajorTextureSupported: ", options.CrossAdapterRowMajorTextureSupported},
			{" VPAndRTArrayIndexFromAnyShaderFeedingRasterizerSupportedWithoutGSEmulation: ",
			 options.VPAndRTArrayIndexFromAnyShaderFeedingRasterizerSupportedWithoutGSEmulation},
			{" ResourceHeapTier: ", options.ResourceHeapTier},
			{" NotZeroedPools: ", m_notZeroedHeaps},
			{" UMA: ", m_uma},
		};
		m_gpuDescription += " { ";
		for (const auto& [label, value] : fields)
			m_gpuDescription += label + std::to_string(value);
		m_gpuDescription += "}";
	}

	const MOR::GpuDriverInfo driver = MOR::GetGpuDriverInfo();
	m_driverVersion = driver.DriverVersion();
	m_driverPackageVersion = driver.DriverPackageVersion();

	m_videoMemoryMB = uint32_t(adapterDesc.DedicatedVideoMemory >> 20);
	m_float16 = optionsKnown && (options.MinPrecisionSupport & D3D12_SHADER_MIN_PRECISION_SUPPORT_16_BIT);
	m_conservativeRasterization = optionsKnown && options.ConservativeRasterizationTier != 0;

	m_limits[0] = {{2048, 1000000, 0}};
	m_limits[4] = m_limits[5] = {{2048, 1000000, 1000000}};

	// A layout whose root signature cannot be built stays null: the passes
	// bound to it have none.
	const TSlotLists layouts = GatherSlotsLayouts(DeviceKindD3D12);
	for (uint32_t layout = 0; layout < kSlotsLayoutCount; ++layout)
		m_rootSignatures[layout] = CreateRootSignature(m_device, m_serializeVersionedRootSignature, layouts[layout]);

	m_graph = std::make_unique<D3D12SubmissionGraph>(this);
	return true;
}

bool D3D12RenderDevice::CreateQueue(TDeviceQueue& queue, uint8_t queueByte)
{
	// Makes the queue, its fence starting at 0 and its pool of command allocators. On failure the
	// member is set to null, so that DestroyQueue has nothing stale to release.
	queue.m_queueByte = queueByte;
	const D3D12_COMMAND_LIST_TYPE type = ListTypeOf(queueByte);
	const D3D12_COMMAND_QUEUE_DESC desc{type, D3D12_COMMAND_QUEUE_PRIORITY_NORMAL, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
	if (FAILED(m_device->CreateCommandQueue(&desc, IID_PPV_ARGS(&queue.m_queue)))) {
		queue.m_queue = nullptr;
		return false;
	}
	if (FAILED(m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&queue.m_fence)))) {
		queue.m_fence = nullptr;
		return false;
	}
	// The pool keeps the creator below and calls it again whenever it runs empty, so the device
	// pointer it captures has to stay usable until Teardown drops it.
	ID3D12Device* device = m_device;
	queue.m_allocators.Fill(
		[device, type] {
			ID3D12CommandAllocator* allocator = nullptr;
			if (FAILED(device->CreateCommandAllocator(type, IID_PPV_ARGS(&allocator))))
				allocator = nullptr;
			return allocator;
		},
		[](ID3D12CommandAllocator*& allocator, bool keep) {
			if (!allocator)
				return;
			// Reset is allowed only once the GPU has finished the lists recorded from the
			// allocator, so the last reference to a pool entry must be held until then.
			if (keep)
				allocator->Reset();
			else
				SafeRelease(allocator);
		});
	return true;
}

void D3D12RenderDevice::DestroyQueue(TDeviceQueue& queue)
{
	queue.m_allocators.Teardown();
	SafeRelease(queue.m_fence);
	SafeRelease(queue.m_queue);
}

HRESULT D3D12RenderDevice::InitDeviceObjectsPools()
{
	// Offline descriptor heaps of one type and the device's count for it.
	struct TOfflineHeapAllocator {
		ID3D12Device* m_device;
		int m_type;
		uint32_t m_count;
		ID3D12DescriptorHeap* operator()() const
		{
			const D3D12_DESCRIPTOR_HEAP_DESC desc{D3D12_DESCRIPTOR_HEAP_TYPE(m_type), m_count,
												  D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
			ID3D12DescriptorHeap* heap = nullptr;
			if (FAILED(m_device->CreateDescriptorHeap(&desc, IID_PPV_ARGS(&heap))))
				heap = nullptr;
			return heap;
		}
	};
	// Kept heaps return with their old descriptors, so a new holder has to write the ones it uses.
	const auto releaseUnlessKept = [](ID3D12DescriptorHeap*& heap, bool keep) {
		if (!keep)
			SafeRelease(heap);
	};
	// The numbers are values of D3D12_DESCRIPTOR_HEAP_TYPE: 0 views, 1 samplers, 2 render targets,
	// 3 depth targets. They also index m_descriptorSizes.
	m_cbvSrvUavHeaps.Fill(TOfflineHeapAllocator{m_device, 0, m_descriptorSizes[0].m_count}, releaseUnlessKept);
	m_samplerHeaps.Fill(TOfflineHeapAllocator{m_device, 1, m_descriptorSizes[1].m_count}, releaseUnlessKept);
	m_rtvHeaps.Fill(TOfflineHeapAllocator{m_device, 2, m_descriptorSizes[2].m_count}, releaseUnlessKept);
	m_dsvHeaps.Fill(TOfflineHeapAllocator{m_device, 3, m_descriptorSizes[3].m_count}, releaseUnlessKept);

	m_timestampHeaps.Fill(
		[this] {
			D3D12TimestampHeap heap;
			const D3D12_QUERY_HEAP_DESC desc{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, D3D12TimestampHeap::kQueries, 0};
			if (FAILED(m_device->CreateQueryHeap(&desc, IID_PPV_ARGS(&heap.m_heap))))
				heap.m_heap = nullptr;
			GFXResourceDesc readback;
			readback.Init(kResourceBuffer);
			readback.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCPURead;
			readback.m_extent[0] = D3D12TimestampHeap::kQueries * sizeof(uint64_t);
			// The flags hold no usage that SuballocatorFor knows, so CreateResource leads to
			// CreateCommittedBuffer and the buffer belongs to this heap alone.
			heap.m_readback = CreateResource(readback);
			heap.m_callbacks.resize(D3D12TimestampHeap::kQueries);
			return heap;
		},
		[this](D3D12TimestampHeap& heap, bool keep) { RecycleTimestampHeap(heap, keep); });
	return S_OK;
}

void D3D12RenderDevice::RecycleTimestampHeap(D3D12TimestampHeap& heap, bool keep)
{
	// Runs when the last reference to the pool entry goes, on the thread that drops it, and at
	// Teardown. It reads the resolved ticks, so the GPU must have written them by then.
	if (heap.m_used > 0) {
		const uint64_t used = std::min<uint64_t>(heap.m_used, D3D12TimestampHeap::kQueries);
		// Both counts are clamped: m_used to the kQueries slots that exist, m_resolved to what was
		// used. Queries that were not resolved have no valid tick, so their callbacks are dropped
		// uncalled.
		const uint64_t resolved = std::min(heap.m_resolved, used);
		ID3D12Resource* buffer =
			heap.m_readback && heap.m_readback->m_deviceData ? heap.m_readback->m_deviceData->m_resource : nullptr;
		void* data = nullptr;
		if (resolved > 0 && buffer && SUCCEEDED(buffer->Map(0, nullptr, &data)) && data) {
			const auto* ticks = static_cast<const uint64_t*>(data);
			for (uint64_t i = 0; i < resolved; ++i)
				if (heap.m_callbacks[i])
					heap.m_callbacks[i](ticks[i], m_timestampFrequency);
			const D3D12_RANGE nothingWritten{0, 0};
			buffer->Unmap(0, &nothingWritten);
		}
		// Clearing the callbacks also frees whatever they captured, and keeps a reused heap from
		// calling them again.
		for (uint64_t i = 0; i < used; ++i)
			heap.m_callbacks[i] = nullptr;
		heap.m_used = heap.m_resolved = 0;
	}
	if (!keep) {
		SafeRelease(heap.m_heap);
		heap.m_readback.reset();
	}
}

D3D12RenderDevice::~D3D12RenderDevice()
{
	// The GPU finishes everything it was given before anything goes.
	if (auto* graph = static_cast<D3D12SubmissionGraph*>(m_graph.get()); graph && graph->m_frameFence) {
		graph->WaitForRun(); // its submission comes first
		D3D12Fence& frame = graph->m_frameFence->m_object;
		// The signal queues a new value behind all graphics work submitted so far; once the fence
		// reaches it, that work is done. A GPU already found stuck is not waited for.
		if (!m_gpuStuck && frame.m_fence && SUCCEEDED(Graphics().m_queue->Signal(frame.m_fence, ++frame.m_value)))
			WaitForFence(frame.m_fence, frame.m_value);
	}
	m_graph.reset();
	// These entries hold read-back buffers from m_allocator, so they are dropped before it is
	// released.
	m_timestampHeaps.Teardown();
	m_cbvSrvUavHeaps.Teardown();
	m_samplerHeaps.Teardown();
	m_rtvHeaps.Teardown();
	m_dsvHeaps.Teardown();
	SafeRelease(m_cbvSrvUavHeap);
	SafeRelease(m_samplerHeap);
	for (ID3D12RootSignature*& signature : m_rootSignatures)
		SafeRelease(signature);
	DestroyQueue(m_queues[2]);
	DestroyQueue(m_queues[1]);
	DestroyQueue(m_queues[0]);
	m_indexSuballocator.reset();
	m_vertexSuballocator.reset();
	// From heap tier 2 on the three members are one pointer with one reference, so the pool is
	// released through m_renderTargetPool alone.
	if (m_bufferPool && m_bufferPool != m_renderTargetPool)
		m_bufferPool->Release();
	if (m_texturePool && m_texturePool != m_renderTargetPool)
		m_texturePool->Release();
	if (m_renderTargetPool)
		m_renderTargetPool->Release();
	m_renderTargetPool = m_texturePool = m_bufferPool = nullptr;
	// Released in the reverse order of creation: the pools above, then the allocator, then the
	// device.
	if (m_allocator)
		m_allocator->Release();
	m_allocator = nullptr;
	SafeRelease(m_device1);
	SafeRelease(m_device);
	if (m_d3d12Module)
		platform::FreeSystemModule(m_d3d12Module);
	SafeRelease(m_factory);
	SafeRelease(m_adapter);
}

void D3D12RenderDevice::WaitForGpuIdle()
{
	if (auto* graph = static_cast<D3D12SubmissionGraph*>(m_graph.get())) {
		// The frame's end waits for the frame before it without a bound: it
		// comes once that frame is done.
		graph->WaitForRun();
		const D3D12Fence* frame = graph->m_frameFence ? &graph->m_frameFence->m_object : nullptr;
		// A frame that cannot end is found here, and FinishFrame, whose wait has no bound, is then
		// left out.
		if (!m_gpuStuck && frame && frame->m_fence && !FenceReaches(frame->m_fence, frame->m_value))
			m_gpuStuck = true;
		if (!m_gpuStuck)
			graph->FinishFrame();
	}
	if (m_gpuStuck)
		return;
	// Fresh fences, used for this call only, put a marker behind everything already on each queue
	// without disturbing the values of the queues' own fences.
	ID3D12Fence* fences[3] = {};
	for (int i = 0; i < 3; ++i)
		if (FAILED(m_device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fences[i]))))
			fences[i] = nullptr;
	// The signals are queued before any wait, so the queues drain side by side. A queue whose
	// fence or signal failed is not waited for, as its wait could only run into the bound.
	bool signalled[3] = {};
	for (int i = 0; i < 3; ++i)
		signalled[i] = fences[i] && SUCCEEDED(m_queues[i].m_queue->Signal(fences[i], 1));
	for (int i = 0; i < 3 && !m_gpuStuck; ++i)
		if (signalled[i] && !WaitForFence(fences[i], 1))
			m_gpuStuck = true;
	for (ID3D12Fence*& fence : fences)
		SafeRelease(fence);
}

void D3D12RenderDevice::SetShaderCache(ShaderCache* cache)
{
	// The compilers embed each program's root signature from these texts; a
	// layout's first text stays.
	const TSlotLists layouts = GatherSlotsLayouts(DeviceKindD3D12);
	for (uint32_t layout = 0; layout < kSlotsLayoutCount; ++layout)
		RegisterRootSignatureText(SlotsLayoutName(layout),
								  BuildRootSignatureText(layouts[layout].data(), layouts[layout].size()));
	// The texts are registered before the cache is set, because programs compiled from then on
	// embed them.
	RenderDevice::SetShaderCache(cache);
}

uint8_t D3D12RenderDevice::GetQueueForPass(uint8_t requested)
{
	// Compute is granted only while the script variable allows it; a copy request also lands on
	// the graphics queue. The variable is read on each call, so a change counts from the next one.
	if ((requested & kQueueMask) == kQueueCompute && D3D12UseComputeQueue.m_value)
		return kQueueCompute;
	return kQueueGraphics;
}

ISwapchain* D3D12RenderDevice::GetNativeResource(GFXResource* resource)
{
	if (!resource || resource->m_desc.m_kind != kResourceSwapchain)
		return nullptr;
	// The kind alone does not prove the object's class, so the cast is checked and gives null for
	// a mismatch.
	return dynamic_cast<ISwapchain*>(resource);
}

// --- Resources -----------------------------------------------------------------------

MOR::RCPtr<GFXResource> D3D12RenderDevice::CreateResource(const GFXResourceDesc& requested)
{
	GFXResourceDesc desc = requested;
	// Classes of resources that may not be transient become persistent.
	if (!(desc.m_flags & GFXResourceFlagPersistent)) {
		// The mask bit this class of resource needs; 0 leaves the description alone. With the
		// variable at 1, a render target needs 2, 1 & 2 is 0, and it becomes persistent.
		uint64_t needed = 0;
		if (desc.m_kind == kResourceBuffer)
			needed = 1;
		else if (desc.m_kind >= kResourceTexture2D && desc.m_kind <= kResourceCube)
			needed = desc.m_flags & (GFXResourceFlagUsageRTV | GFXResourceFlagUsageDSV) ? 2 : 4;
		if (needed && !(uint64_t(D3D12UseTransientResources.m_value) & needed))
			desc.m_flags |= GFXResourceFlagPersistent;
	}
	switch (desc.m_kind) {
	case kResourceBuffer: return CreateBuffer(desc);
	case kResourceTexture2D:
	case kResourceTexture3D:
	case kResourceCube: return CreateTexture(desc);
	case kResourceSwapchain: return CreateSwapchain(desc);
	}
	return {}; // one-dimensional textures and unknown kinds
}

Suballocator* D3D12RenderDevice::SuballocatorFor(uint32_t flags)
{
	// Constant and vertex usage, alone or together, share one sub-allocator, while index usage
	// must stand alone. Index with vertex usage, or any SRV or UAV usage, gets null and with it an
	// allocation of its own.
	const uint32_t usage = flags & kUsageBits;
	if (!usage)
		return nullptr;
	if (!(usage & ~(GFXResourceFlagUsageCBV | GFXResourceFlagUsageVBV)))
		return m_vertexSuballocator.get();
	if (usage == GFXResourceFlagUsageIBV)
		return m_indexSuballocator.get();
	return nullptr;
}

MOR::RCPtr<GFXResource> D3D12RenderDevice::CreateBuffer(const GFXResourceDesc& desc)
{
	const bool persistent = desc.m_flags & GFXResourceFlagPersistent;
	Suballocator* slices = persistent && !(desc.m_flags & GFXResourceFlagUsageUAV) ? SuballocatorFor(desc.m_flags) : nullptr;
	if (slices) {
		// Constant buffer views must start at multiples of 256 bytes; other slices are aligned to
		// their element stride.
		const uint64_t alignment = desc.m_flags & GFXResourceFlagUsageCBV ? 256 : desc.BufferStride();
		const uint64_t address = slices->Allocate(desc.BufferSize(), alignment);
		if (!address)
			return {};
		MOR::RCPtr<GFXResource> resource(new D3D12Resource(desc));
		auto* data = new D3D12ResourceData(resource);
		resource->m_deviceData = data;
		data->m_suballocation = address;
		// The lookup and the use of the index it gives stay under one lock, so that the block list
		// cannot change between them.
		std::lock_guard guard(slices->Lock());
		const int64_t block = slices->FindBlock(address);
		data->m_resource = static_cast<D3D12BufferBlock*>(slices->GetBlock(block).m_memory)->GetResource();
		return resource;
	}
	if (!persistent)
		return MOR::RCPtr<GFXResource>(new D3D12Resource(desc));
	return CreateCommittedBuffer(desc);
}

MOR::RCPtr<GFXResource> D3D12RenderDevice::CreateCommittedBuffer(const GFXResourceDesc& desc)
{
	D3D12_RESOURCE_DESC native{};
	native.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
	// Constant buffer views span multiples of 256 bytes: a buffer of 100 bytes takes 256.
	native.Width = RoundUp(desc.BufferSize(), 256);
	native.Height = 1;
	native.DepthOrArraySize = 1;
	native.MipLevels = 1;
	native.SampleDesc = {1, 0};
	native.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
	native.Flags = desc.m_flags & GFXResourceFlagUsageUAV ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : 0;
	ALLOCATION_DESC allocation;
	D3D12_RESOURCE_STATES state = D3D12_RESOURCE_STATE_COMMON;
	if (desc.m_flags & GFXResourceFlagUsageCPUWrite) {
		allocation.HeapType = D3D12_HEAP_TYPE_UPLOAD;
		state = D3D12_RESOURCE_STATE_GENERIC_READ;
		// Only memory that the caller fills whole may skip the clearing, and only where the
		// runtime knows the flag.
		if ((desc.m_flags & GFXResourceFlagUncleared) && m_notZeroedHeaps)
			allocation.ExtraHeapFlags = D3D12_HEAP_FLAG_CREATE_NOT_ZEROED;
	} else if (desc.m_flags & GFXResourceFlagUsageCPURead) {
		allocation.HeapType = D3D12_HEAP_TYPE_READBACK;
		state = D3D12_RESOURCE_STATE_COPY_DEST;
	} else if (desc.m_flags & GFXResourceFlagUsageUAV) {
		allocation.CustomPool = m_bufferPool;
	}
	return Allocate(desc, native, allocation, state, nullptr);
}

MOR::RCPtr<GFXResource> D3D12RenderDevice::CreateTexture(GFXResourceDesc desc)
{
	// Resolved before anything else reads the count, so that the native and the stored description
	// both get the real number. desc is a copy: the caller's own description keeps its 0.
	if (uint32_t* mips = desc.MipCount(); mips && *mips == 0)
		*mips = FullMipCount(desc);
	// Mips are made either by the compute downsampler, which writes through UAVs, or by reading
	// one level and rendering to the next. The texture must be created with the usage its way
	// needs.
	if (desc.m_flags & GFXResourceFlagGenerateMips)
		desc.m_flags |= SinglePassDownsample::CanGenerateMips(desc)
							? GFXResourceFlagUsageUAV
							: GFXResourceFlagUsageRTV | GFXResourceFlagUsageSRV;
	// The adjusted description is stored, so that whoever places the texture later sees the real
	// mip count and the added usage.
	if (!(desc.m_flags & GFXResourceFlagPersistent))
		return MOR::RCPtr<GFXResource>(new D3D12Resource(desc));

	const D3D12_RESOURCE_DESC native = TranslateResourceDesc(desc);
	D3D12_CLEAR_VALUE clear;
	const bool hasClear = GetClearValue(desc, &clear);
	// Processor access decides first, then render or depth use, then shader writes; a texture that
	// is only read keeps the default allocation. A render target that shaders also write has to
	// land in the render-target pool, because on tier 1 the texture pool refuses render targets.
	ALLOCATION_DESC allocation;
	if (desc.m_flags & GFXResourceFlagUsageCPUWrite)
		allocation.HeapType = D3D12_HEAP_TYPE_UPLOAD;
	else if (desc.m_flags & GFXResourceFlagUsageCPURead)
		allocation.HeapType = D3D12_HEAP_TYPE_READBACK;
	else if (native.Flags & (D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET | D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL))
		allocation.CustomPool = m_renderTargetPool;
	else if (native.Flags & D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS)
		allocation.CustomPool = m_texturePool;
	return Allocate(desc, native, allocation, InitialResourceState(desc), hasClear ? &clear : nullptr);
}

MOR::RCPtr<GFXResource> D3D12RenderDevice::Allocate(const GFXResourceDesc& desc, const D3D12_RESOURCE_DESC& native,
													 const ALLOCATION_DESC& allocation, D3D12_RESOURCE_STATES state,
													 const D3D12_CLEAR_VALUE* clear)
{
	// The references to the allocation and to the resource both pass to the device part, whose
	// destructor releases them. On failure no object has been built yet and the result is null.
	platform::gpumem::Allocation* made = nullptr;
	ID3D12Resource* resource = nullptr;
	if (!m_allocator ||
		FAILED(m_allocator->CreateResource(allocation, native, state, clear, &made, IID_PPV_ARGS(&resource))))
		return {};
	MOR::RCPtr<GFXResource> result(new D3D12Resource(desc));
	auto* data = new D3D12ResourceData(result);
	result->m_deviceData = data;
	data->m_resource = resource;
	data->m_allocation = made;
	data->m_state = state;
	return result;
}

int64_t D3D12RenderDevice::GetSuballocationOffset(const GFXResource* resource)
{
	// Gives the slice's byte offset in its block: a block at 0x1000 and a slice at 0x1400 give
	// 0x400. A resource that is no slice starts at 0; -1 says that the block cannot be found.
	const D3D12ResourceData* data = resource ? resource->m_deviceData : nullptr;
	if (!data || !data->m_suballocation)
		return 0;
	Suballocator* slices = SuballocatorFor(resource->m_desc.m_flags);
	if (!slices)
		return -1;
	std::lock_guard guard(slices->Lock());
	const int64_t block = slices->FindBlock(data->m_suballocation);
	if (block < 0)
		return -1;
	return int64_t(data->m_suballocation - slices->GetBlock(block).m_memory->GetAddress());
}

bool DescriptorRing::Reserve(uint32_t count, uint32_t* start, uint32_t* cost)
{
	// Hands out count consecutive descriptors of a ring that threads share. m_head is where the
	// next range starts, m_inFlight how many descriptors are taken. A request larger than the ring
	// could never be met.
	if (count > m_size)
		return false;
	uint32_t head = m_head.load(std::memory_order_acquire);
	for (;;) {
		// A range must not wrap, so one that does not fit before the end starts at 0 and pays for
		// the skipped tail. Size 100, head 90, count 20: first is 0 and taken is 20 + 10 = 30.
		const uint32_t first = head + count <= m_size ? head : 0;
		const uint32_t taken = count + (first == head ? 0 : m_size - head);
		// Claiming the space first keeps the head from moving into descriptors still in flight; a
		// claim that overshoots is taken back and the call fails without waiting.
		const uint32_t used = m_inFlight.fetch_add(taken, std::memory_order_acq_rel);
		if (used + taken > m_size) {
			m_inFlight.fetch_sub(taken, std::memory_order_acq_rel);
			return false;
		}
		if (m_head.compare_exchange_weak(head, first + count, std::memory_order_acq_rel, std::memory_order_acquire)) {
			*start = first;
			*cost = taken;
			// The caller has to keep the cost with the range: giving back only count would leave a
			// skipped tail counted as in flight.
			return true;
		}
		// Another thread moved the head, or the weak exchange failed by chance. head now holds the
		// current value and the tail to skip may differ, so the claim is undone and computed anew.
		m_inFlight.fetch_sub(taken, std::memory_order_acq_rel);
	}
}

// --- Script function ---------------------------------------------------------------

namespace {

// DumpD3D12SuballocatorToJson(name, path): the trace-event dump of the
// vertex/constant ("vertex") or index ("index") buffer sub-allocator; other
// names write nothing.
int l_DumpSuballocatorToJson(lua_State* L)
{
	VEX::LuaArgsStatus status;
	std::string name, path;
	VEX::LuaCheckArgs(status, L, name, path);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "BT::l_DumpSuballocatorToJson", status);
		return 0;
	}
	D3D12RenderDevice* device = CurrentD3D12Device();
	// Without a Direct3D 12 device the call does nothing and returns no values to the script.
	if (!device)
		return 0;
	Suballocator* ranges = name == "vertex" ? device->m_vertexSuballocator.get()
						   : name == "index" ? device->m_indexSuballocator.get()
											 : nullptr;
	if (ranges)
		ranges->DumpToJson(path.c_str());
	return 0;
}

void RegisterD3D12RenderDevice(lua_State* L)
{
	lua_register(L, "DumpD3D12SuballocatorToJson", l_DumpSuballocatorToJson);
}
// Its construction at program start hands over the function that adds the script call; nothing
// else here refers to it.
VEX::LuaModuleRegistration s_luaModule("reRenderDevice-d3d12", RegisterD3D12RenderDevice);

} // namespace

} // namespace BT
