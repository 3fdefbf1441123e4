// The memory blocks that the device's sub-allocators hand out in ranges:
// - buffer blocks, committed buffers behind the vertex/constant and index
//   sub-allocators, whose addresses are the buffers' GPU virtual addresses;
// - heap blocks, heaps behind the heap-memory allocators of the transient
//   heap set, in which the submission graph places each frame's transient
//   resources.
// Heap blocks take their addresses from one process-wide address space that
// only grows, so every heap block has a range of its own and an address
// names one block.
#pragma once
#include "BT/device/reGFXResource.h"
#include "BT/device/reSuballocator.h"
#include "MOR/memory/crFatVector.h"
#include "platform/d3d12/d3d12.h"

#include <string>

namespace BT {

class D3D12RenderDevice;
struct D3D12ResourceData;

// A committed buffer lent to a sub-allocator.
class D3D12BufferBlock final : public ExternalMemObject {
public:
	explicit D3D12BufferBlock(MOR::RCPtr<GFXResource> buffer) : m_buffer(std::move(buffer)) {}
	uint64_t GetAddress() const override;
	uint64_t GetSize() const override { return m_buffer->m_desc.BufferSize(); }
	ID3D12Resource* GetResource() const;
	GFXResource* GetBuffer() const { return m_buffer; }

private:
	MOR::RCPtr<GFXResource> m_buffer;
};

// The factory of a device sub-allocator's blocks: committed buffers of the
// block's size with the given resource flags.
Suballocator::Factory BufferBlockFactory(D3D12RenderDevice* device, uint32_t flags);

// A Suballocator over heaps of one kind: each block is one heap of the block
// size (default alignment 64 KiB), named after the allocator.
class HeapMemAllocator {
public:
	class HeapMemBlock final : public ExternalMemObject {
	public:
		HeapMemBlock(ID3D12Heap* heap, uint64_t address, uint64_t size) : m_heap(heap), m_address(address), m_size(size) {}
		~HeapMemBlock() override { m_heap->Release(); }
		uint64_t GetAddress() const override { return m_address; }
		uint64_t GetSize() const override { return m_size; }
		ID3D12Heap* GetHeap() const { return m_heap; }

	private:
		ID3D12Heap* m_heap;
		uint64_t m_address, m_size;
	};

	HeapMemAllocator(D3D12RenderDevice* device, const char* name, uint64_t blockSize, D3D12_HEAP_FLAGS flags);

	// A heap of at least size bytes at the alignment (64 KiB at least), or null.
	std::unique_ptr<ExternalMemObject> CreateBlock(uint64_t size, uint64_t alignment);

	Suballocator m_suballocator;
	D3D12RenderDevice* m_device;
	std::string m_name;
	D3D12_HEAP_TYPE m_heapType = D3D12_HEAP_TYPE_DEFAULT;
	D3D12_HEAP_FLAGS m_heapFlags;
	D3D12_RESIDENCY_PRIORITY m_priority = D3D12_RESIDENCY_PRIORITY_HIGH;
};

// The transient heap set of the submission graph: one "Transient" allocator
// on devices of resource-heap tier 2 and more; on tier 1, where a heap holds
// one class of resource, buffers, render targets and other textures apart.
class TransientHeapSet {
public:
	explicit TransientHeapSet(D3D12RenderDevice* device);
	~TransientHeapSet();
	TransientHeapSet(const TransientHeapSet&) = delete;
	TransientHeapSet& operator=(const TransientHeapSet&) = delete;

	size_t Size() const { return m_allocators.size(); }
	HeapMemAllocator& operator[](size_t i) { return *m_allocators[i]; }

private:
	MOR::fat_vector<HeapMemAllocator*, 4> m_allocators;
};

// Places a transient resource in the allocator's heaps in the given state:
// its native resource goes into the device part with the range it occupies.
// False when no range or no resource can be had; a range taken for a
// resource that could not be made is given back.
bool PlaceTransientResource(HeapMemAllocator& allocator, D3D12ResourceData& data, D3D12_RESOURCE_STATES state);

} // namespace BT
