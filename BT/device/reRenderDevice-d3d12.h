// The render device on the D3D12-shaped GPU interface (platform/d3d12): the
// DXGI factory and adapter, the device, the GPU memory allocator with its
// three pools, two range sub-allocators for small buffers, the Graphics,
// Compute and Copy queues with their fences and command-allocator pools, the
// shader-visible descriptor heaps, the pools of offline descriptor heaps and
// timestamp heaps, the root signatures and the submission graph.
//
// Every device object is made in Init and lives until the device is
// destroyed; only the pools' overflow objects and the back-buffer map come
// and go afterwards.
#pragma once
#include "BT/device/reDeviceObjectPool.h"
#include "BT/device/reRenderDevice.h"
#include "BT/device/reSuballocator.h"
#include "MOR/core/appConfig.h"
#include "platform/d3d12/d3d12.h"
#include "platform/d3d12/memalloc.h"
#include "platform/module.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace BT {

// The module's configuration variables, read at the moment of use.
extern VEX::LuaInt D3D12PresentGpuWait;        // "bt.D3D12PresentGpuWait"
extern VEX::LuaInt D3D12PresentWaitOnAcquire;  // "bt.D3D12PresentWaitOnAcquire"
extern VEX::LuaInt D3D12DredEnablement;        // "bt.D3D12DredEnablement"
extern VEX::LuaBool D3D12UseComputeQueue;      // "bt.D3D12UseComputeQueue"
// Bits of the resource classes that may be transient: 1 buffers, 2 render
// targets and depth buffers, 4 other textures.
extern VEX::LuaInt D3D12UseTransientResources; // "bt.D3D12UseTransientResources"

// The texts Init reports on the "Debug" channel, and the source position they
// name.
inline constexpr char kD3D12SourceFile[] = "BT/reRenderDevice-d3d12";
inline constexpr char kD3D12InitName[] = "BT::D3D12RenderDevice::Init";
inline constexpr int kLoadFailureLine = 1586;
inline constexpr int kAdapterFailureLine = 1618;
inline constexpr char kFailedLoading[] = "%s(%d):[d3d12 error][%s] Failed loading d3d12.dll";
inline constexpr char kAdapterNotFound[] = "%s(%d):[d3d12 error][%s] Requested adapter not found";
inline constexpr char kDredFailed[] = "Failed activating D3D12 Dred";

inline constexpr int kRootSignatureCount = 12; // one per slot layout (reSlotsLayout.h)

class HeapMemAllocator;

// The device side of a resource that has memory.
struct D3D12ResourceData {
	explicit D3D12ResourceData(GFXResource* owner) : m_owner(owner) {}
	// Gives the memory back (below) while the render device exists.
	~D3D12ResourceData();
	D3D12ResourceData(const D3D12ResourceData&) = delete;
	D3D12ResourceData& operator=(const D3D12ResourceData&) = delete;

	int32_t m_state = -1;       // current D3D12_RESOURCE_STATES; -1: none recorded
	uint8_t m_trackingBits = 0; // kept by the submission graph
	GFXResource* m_owner;
	ID3D12Resource* m_resource = nullptr; // a sliced buffer borrows its block's
	platform::gpumem::Allocation* m_allocation = nullptr;
	uint64_t m_suballocation = 0; // address of a slice of a shared buffer
	HeapMemAllocator* m_heapAllocator = nullptr; // a placed transient resource's
	uint64_t m_heapAddress = 0;
};

// A resource made by the D3D12 device; it owns its device part.
class D3D12Resource final : public GFXResource {
public:
	explicit D3D12Resource(const GFXResourceDesc& desc) : GFXResource(desc) {}
	~D3D12Resource() override { delete m_deviceData; }
};

struct D3D12Fence {
	ID3D12Fence* m_fence = nullptr;
	uint64_t m_value = 0; // the last value signalled or to be signalled
};

using TimestampCallback = std::function<void(uint64_t ticks, uint64_t ticksPerSecond)>;

// A timestamp query heap with its read-back buffer; the callbacks of the
// timestamps written since the last recycling get their values when the heap
// is recycled, that is once the GPU has finished with it. Only the first
// m_resolved were copied to the read-back buffer: the others' callbacks are
// dropped, since the buffer holds no value of theirs.
struct D3D12TimestampHeap {
	static constexpr uint32_t kQueries = 1024;
	ID3D12QueryHeap* m_heap = nullptr;
	MOR::RCPtr<GFXResource> m_readback; // kQueries 64-bit values
	uint64_t m_used = 0;
	uint64_t m_resolved = 0;
	std::vector<TimestampCallback> m_callbacks; // kQueries of them
};

using CommandAllocatorPool = D3DObjectPool<ID3D12CommandAllocator*, 128>;
using TimestampHeapPool = D3DObjectPool<D3D12TimestampHeap, 8>;

struct TDeviceQueue {
	uint8_t m_queueByte = 0;
	ID3D12CommandQueue* m_queue = nullptr;
	CommandAllocatorPool m_allocators;
	ID3D12Fence* m_fence = nullptr;
	// Added to a frame's relative signal and wait values on this queue; the
	// submission advances it after each frame.
	uint64_t m_fenceBase = 0;
};

// The Direct3D 12 shape of a resource description; CPU-visible resources
// are buffers of their upload footprint.
D3D12_RESOURCE_DESC TranslateResourceDesc(const GFXResourceDesc& desc);
// The optimised clear value of a texture; false when it has none.
bool GetClearValue(const GFXResourceDesc& desc, D3D12_CLEAR_VALUE* clear);
// The state a new resource starts in.
D3D12_RESOURCE_STATES InitialResourceState(const GFXResourceDesc& desc);

// The hardware adapters of the system that reach resource-binding tier 3,
// in enumeration order; empty when d3d12.dll is missing.
std::vector<TAdapterDesc> EnumerateD3D12Adapters();

// A shader-visible descriptor heap used as a ring: each pass reserves a run
// of entries at the head, wrapping to entry 0 when the run would pass the
// end. Reservations of the frames in flight are counted, and one that would
// reach their entries fails.
class DescriptorRing {
public:
	explicit DescriptorRing(uint32_t size) : m_size(size) {}
	// count entries from *start; *cost also counts a tail skipped by
	// wrapping, which stays taken until the reserving frame is released.
	bool Reserve(uint32_t count, uint32_t* start, uint32_t* cost);
	// The GPU is done with a frame's entries.
	void Release(uint32_t cost) { m_inFlight.fetch_sub(cost, std::memory_order_acq_rel); }
	uint32_t Head() const { return m_head.load(std::memory_order_acquire); }
	uint32_t InFlight() const { return m_inFlight.load(std::memory_order_acquire); }

	const uint32_t m_size;

private:
	std::atomic<uint32_t> m_head{0};
	std::atomic<uint32_t> m_inFlight{0};
};

class D3D12RenderDevice final : public RenderDevice {
public:
	// Initialises fields only; Init makes the device objects.
	explicit D3D12RenderDevice(int adapterIndex);
	~D3D12RenderDevice() override;

	bool Init() override;
	void WaitForGpuIdle() override;
	void SetShaderCache(ShaderCache* cache) override;
	uint8_t GetQueueForPass(uint8_t requested) override;
	MOR::RCPtr<GFXResource> CreateResource(const GFXResourceDesc& desc) override;
	ISwapchain* GetNativeResource(GFXResource* resource) override;

	// Fills the offline descriptor-heap pools and the timestamp-heap pool.
	HRESULT InitDeviceObjectsPools();
	// A committed buffer, whatever its usage: the path of buffer blocks.
	MOR::RCPtr<GFXResource> CreateCommittedBuffer(const GFXResourceDesc& desc);
	// The byte offset of a sliced buffer inside its block: 0 for a resource
	// that is not a slice, -1 when the slice lies in no block.
	int64_t GetSuballocationOffset(const GFXResource* resource);
	// The sub-allocator a slice with these flags comes from, or null.
	Suballocator* SuballocatorFor(uint32_t flags);

	IDXGIAdapter1* m_adapter = nullptr;
	IDXGIFactory4* m_factory = nullptr;
	ID3D12Device* m_device = nullptr;
	ID3D12Device1* m_device1 = nullptr; // null when not offered
	platform::gpumem::Allocator* m_allocator = nullptr;
	// One pool object in all three when the resource-heap tier is 2 or more.
	platform::gpumem::Pool* m_renderTargetPool = nullptr;
	platform::gpumem::Pool* m_texturePool = nullptr;
	platform::gpumem::Pool* m_bufferPool = nullptr;
	std::unique_ptr<Suballocator> m_vertexSuballocator; // vertex and constant buffers
	std::unique_ptr<Suballocator> m_indexSuballocator;
	TDeviceQueue m_queues[3]; // Graphics, Compute, Copy
	ID3D12RootSignature* m_rootSignatures[kRootSignatureCount] = {};
	struct DescriptorSize {
		uint32_t m_increment;
		uint32_t m_count; // descriptors of one offline heap
	} m_descriptorSizes[4] = {};
	ID3D12DescriptorHeap* m_samplerHeap = nullptr;    // shader-visible, 2048
	ID3D12DescriptorHeap* m_cbvSrvUavHeap = nullptr;  // shader-visible, 131072
	DescriptorRing m_samplerRing{2048};
	DescriptorRing m_viewRing{131072};
	TimestampHeapPool m_timestampHeaps;
	D3DObjectPool<ID3D12DescriptorHeap*, 256> m_cbvSrvUavHeaps;
	D3DObjectPool<ID3D12DescriptorHeap*, 16> m_samplerHeaps;
	D3DObjectPool<ID3D12DescriptorHeap*, 64> m_rtvHeaps;
	D3DObjectPool<ID3D12DescriptorHeap*, 32> m_dsvHeaps;
	uint64_t m_timestampFrequency = 0; // of the graphics queue
	bool m_notZeroedHeaps = false;
	// Set when an idle wait gave up at its bound: the GPU will not finish,
	// and the teardown does not wait for it again.
	bool m_gpuStuck = false;
	int m_resourceHeapTier = 1;
	platform::ModuleHandle m_d3d12Module = nullptr;
	PFN_D3D12_SERIALIZE_VERSIONED_ROOT_SIGNATURE m_serializeVersionedRootSignature = nullptr;

	TDeviceQueue& Graphics() { return m_queues[0]; }

private:
	bool CreateQueue(TDeviceQueue& queue, uint8_t queueByte);
	void DestroyQueue(TDeviceQueue& queue);
	MOR::RCPtr<GFXResource> CreateBuffer(const GFXResourceDesc& desc);
	MOR::RCPtr<GFXResource> CreateTexture(GFXResourceDesc desc);
	MOR::RCPtr<GFXResource> CreateSwapchain(const GFXResourceDesc& desc);
	// Allocates through the memory allocator into a new resource.
	MOR::RCPtr<GFXResource> Allocate(const GFXResourceDesc& desc, const D3D12_RESOURCE_DESC& native,
									 const platform::gpumem::ALLOCATION_DESC& allocation,
									 D3D12_RESOURCE_STATES state, const D3D12_CLEAR_VALUE* clear);
	void RecycleTimestampHeap(D3D12TimestampHeap& heap, bool keep);
};

} // namespace BT
