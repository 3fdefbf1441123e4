// GPU memory allocation for the render device: an allocator and custom pools
// in the manner of a general GPU memory library, over the D3D12-shaped
// interface. This allocator gives every allocation its own committed
// resource: a pool stands for the heap properties and heap flags that its
// resources are created with (so a pool that allows only buffers refuses
// textures, as its heaps would), its residency priority and a count of what
// it holds. Placement inside shared heaps is the transient heaps' business.
#pragma once
#include "platform/d3d12/d3d12.h"

#include <atomic>
#include <cstdint>

namespace platform::gpumem {

enum AllocatorFlags : uint32_t {
	ALLOCATOR_FLAG_NONE = 0,
	// Default memory need not be zero-filled when the device allows it.
	ALLOCATOR_FLAG_DEFAULT_POOLS_NOT_ZEROED = 0x8,
};

struct ALLOCATOR_DESC {
	uint32_t Flags = ALLOCATOR_FLAG_NONE;
	ID3D12Device* pDevice = nullptr;
	uint64_t PreferredBlockSize = 0; // 0: the default
	IDXGIAdapter1* pAdapter = nullptr;
};

struct POOL_DESC {
	D3D12_HEAP_PROPERTIES HeapProperties{};
	D3D12_HEAP_FLAGS HeapFlags = D3D12_HEAP_FLAG_NONE;
	uint64_t BlockSize = 0; // 0: the default
	uint32_t MinBlockCount = 0;
	uint32_t MaxBlockCount = 0; // 0: unlimited
	D3D12_RESIDENCY_PRIORITY ResidencyPriority = D3D12_RESIDENCY_PRIORITY(0); // 0: the device's default
};

class Pool;

struct ALLOCATION_DESC {
	uint32_t Flags = 0;
	D3D12_HEAP_TYPE HeapType = D3D12_HEAP_TYPE_DEFAULT; // ignored with a custom pool
	D3D12_HEAP_FLAGS ExtraHeapFlags = D3D12_HEAP_FLAG_NONE;
	Pool* CustomPool = nullptr;
};

// One allocation: the resource and the pool it came from. Release frees both.
class Allocation {
public:
	ID3D12Resource* GetResource() const { return m_resource; }
	Pool* GetPool() const { return m_pool; }
	void Release();

private:
	friend class Allocator;
	Allocation(ID3D12Resource* resource, Pool* pool) : m_resource(resource), m_pool(pool) {}
	~Allocation() = default;

	ID3D12Resource* m_resource;
	Pool* m_pool;
};

class Pool {
public:
	const POOL_DESC& GetDesc() const { return m_desc; }
	// Allocations made from the pool and not yet released.
	uint32_t AllocationCount() const { return m_allocations.load(); }
	void Release();

private:
	friend class Allocator;
	friend class Allocation;
	explicit Pool(const POOL_DESC& desc) : m_desc(desc) {}
	~Pool() = default;

	POOL_DESC m_desc;
	std::atomic<uint32_t> m_allocations{0};
};

class Allocator {
public:
	HRESULT CreatePool(const POOL_DESC& desc, Pool** pool);
	// The resource is returned with a reference of its own when asked for.
	HRESULT CreateResource(const ALLOCATION_DESC& allocation, const D3D12_RESOURCE_DESC& desc,
						   D3D12_RESOURCE_STATES initialState, const D3D12_CLEAR_VALUE* clearValue,
						   Allocation** out, REFIID iid, void** resource);
	void Release();

private:
	friend HRESULT CreateAllocator(const ALLOCATOR_DESC& desc, Allocator** allocator);
	explicit Allocator(const ALLOCATOR_DESC& desc);
	~Allocator();

	ALLOCATOR_DESC m_desc;
	ID3D12Device1* m_device1 = nullptr; // for residency priorities, when offered
};

HRESULT CreateAllocator(const ALLOCATOR_DESC& desc, Allocator** allocator);

} // namespace platform::gpumem
