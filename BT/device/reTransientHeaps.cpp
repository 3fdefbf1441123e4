/*
 * Supplies memory blocks to sub-allocators and creates placed resources inside them.
 * PlaceTransientResource reserves an address range from an allocator, whose block callback creates
 * D3D12 heaps, then turns that address into a heap and offset. Heaps have no GPU address of their
 * own, so their ranges come from one shared atomic counter; buffer blocks report the real GPU
 * address of a committed buffer instead. TransientHeapSet picks the allocators that the device's
 * heap tier needs.
 */
#include "BT/device/reTransientHeaps.h"

#include "BT/device/reRenderDevice-d3d12.h"
#include "MOR/core/crUtf8.h"

#include <atomic>

namespace BT {

namespace {

constexpr uint64_t k64K = 0x10000;

// The next free address of the heap blocks' address space. It starts above
// 0, so that no range begins at 0, the sub-allocators' "no address".
std::atomic<uint64_t> s_nextHeapAddress{1};

// The unit need not be a power of two, but it must not be zero: 300 in units of 256 gives 512.
uint64_t RoundUp(uint64_t value, uint64_t unit) { return (value + unit - 1) / unit * unit; }

uint64_t TakeHeapAddress(uint64_t size, uint64_t alignment)
{
	uint64_t next = s_nextHeapAddress.load();
	uint64_t base;
	// A failed exchange reloads next, so the base is computed again and two threads cannot take
	// overlapping ranges. From the initial 1 with 64K alignment, the first base is 0x10000.
	do
		base = RoundUp(next, alignment);
	while (!s_nextHeapAddress.compare_exchange_weak(next, base + size));
	return base;
}

} // namespace

// --- Buffer blocks -------------------------------------------------------------

uint64_t D3D12BufferBlock::GetAddress() const { return GetResource()->GetGPUVirtualAddress(); }

ID3D12Resource* D3D12BufferBlock::GetResource() const { return m_buffer->m_deviceData->m_resource; }

Suballocator::Factory BufferBlockFactory(D3D12RenderDevice* device, uint32_t flags)
{
	// The callback keeps the raw device pointer, so the device must outlive it. The requested
	// alignment is ignored.
	return [device, flags](uint64_t size, uint64_t) -> std::unique_ptr<ExternalMemObject> {
		GFXResourceDesc desc;
		desc.Init(kResourceBuffer);
		desc.m_flags = flags;
		if (size > UINT32_MAX)
			return nullptr; // a buffer's size is a 32-bit extent
		desc.m_extent[0] = uint32_t(size);
		MOR::RCPtr<GFXResource> buffer = device->CreateCommittedBuffer(desc);
		if (!buffer)
			return nullptr;
		return std::make_unique<D3D12BufferBlock>(std::move(buffer));
	};
}

// --- Heap blocks -----------------------------------------------------------------

HeapMemAllocator::HeapMemAllocator(D3D12RenderDevice* device, const char* name, uint64_t blockSize,
								   D3D12_HEAP_FLAGS flags)
	: m_suballocator(blockSize, blockSize, k64K,
					 [this](uint64_t size, uint64_t alignment) { return CreateBlock(size, alignment); }),
	  m_device(device), m_name(name), m_heapFlags(flags)
{
}

std::unique_ptr<ExternalMemObject> HeapMemAllocator::CreateBlock(uint64_t size, uint64_t alignment)
{
	alignment = std::max(alignment, k64K);
	D3D12_HEAP_DESC desc{};
	// With 64K alignment, a request of 100000 bytes makes a heap of 131072.
	desc.SizeInBytes = RoundUp(size, alignment);
	desc.Properties.Type = m_heapType;
	desc.Alignment = alignment;
	desc.Flags = m_heapFlags | (m_device->m_notZeroedHeaps ? D3D12_HEAP_FLAG_CREATE_NOT_ZEROED : 0);
	ID3D12Heap* heap = nullptr;
	if (FAILED(m_device->m_device->CreateHeap(&desc, IID_PPV_ARGS(&heap))))
		return nullptr;
	heap->SetName(MOR::Utf8ToWide(m_name.c_str()).c_str());
	if (m_device->m_device1) {
		ID3D12Pageable* pageable = heap;
		m_device->m_device1->SetResidencyPriority(1, &pageable, &m_priority);
	}
	// The address range is sized from the heap as created, so it matches the block's reported
	// size.
	const D3D12_HEAP_DESC made = heap->GetDesc();
	return std::make_unique<HeapMemBlock>(heap, TakeHeapAddress(made.SizeInBytes, made.Alignment), made.SizeInBytes);
}

TransientHeapSet::TransientHeapSet(D3D12RenderDevice* device)
{
	constexpr uint64_t k8M = 0x800000, k64M = 0x4000000;
	// From tier 2 on, one heap may mix buffers and all textures. Tier 1 needs a heap per category,
	// so there index 0 holds buffers, 1 render-target and depth textures, and 2 other textures.
	if (device->m_resourceHeapTier >= 2) {
		m_allocators.push_back(new HeapMemAllocator(device, "Transient", k64M, D3D12_HEAP_FLAG_NONE));
		return;
	}
	m_allocators.push_back(new HeapMemAllocator(device, "Transient_Buf", k8M, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS));
	m_allocators.push_back(new HeapMemAllocator(device, "Transient_Rt", k64M, D3D12_HEAP_FLAG_ALLOW_ONLY_RT_DS_TEXTURES));
	m_allocators.push_back(
		new HeapMemAllocator(device, "Transient_NonRt", k64M, D3D12_HEAP_FLAG_ALLOW_ONLY_NON_RT_DS_TEXTURES));
}

TransientHeapSet::~TransientHeapSet()
{
	// The set owns its allocators. Placed resources keep a pointer to theirs, so the set must
	// outlive any use of it.
	for (HeapMemAllocator* allocator : m_allocators)
		delete allocator;
}

// --- Placement -----------------------------------------------------------------

bool PlaceTransientResource(HeapMemAllocator& allocator, D3D12ResourceData& data, D3D12_RESOURCE_STATES state)
{
	const GFXResourceDesc& desc = data.m_owner->m_desc;
	D3D12_RESOURCE_DESC native{};
	if (desc.m_kind == kResourceBuffer) {
		native.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
		native.Width = RoundUp(desc.BufferSize(), 256);
		native.Height = 1;
		native.DepthOrArraySize = 1;
		native.MipLevels = 1;
		native.SampleDesc = {1, 0};
		native.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
		native.Flags = desc.m_flags & GFXResourceFlagUsageUAV ? D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS : 0;
	} else {
		native = TranslateResourceDesc(desc);
	}
	ID3D12Device* device = allocator.m_device->m_device;
	const D3D12_RESOURCE_ALLOCATION_INFO info = device->GetResourceAllocationInfo(0, 1, &native);
	// D3D12 reports an invalid description as a size of UINT64_MAX; a zero alignment would divide
	// by zero in RoundUp.
	if (info.SizeInBytes == UINT64_MAX || info.Alignment == 0)
		return false;
	Suballocator& ranges = allocator.m_suballocator;
	const uint64_t address = ranges.Allocate(RoundUp(info.SizeInBytes, info.Alignment), info.Alignment);
	if (!address)
		return false;
	ID3D12Heap* heap;
	uint64_t offset;
	{
		// The block lookup runs under the sub-allocator's lock; heap and offset are copied out so
		// that resource creation runs without it.
		std::lock_guard guard(ranges.Lock());
		const Suballocator::BlockInfo block = ranges.GetBlock(ranges.FindBlock(address));
		heap = static_cast<HeapMemAllocator::HeapMemBlock*>(block.m_memory)->GetHeap();
		// Address 0x30000 in a block based at 0x10000 gives offset 0x20000.
		offset = address - block.m_memory->GetAddress();
	}
	D3D12_CLEAR_VALUE clear;
	// D3D12 rejects a clear value for a buffer.
	const bool hasClear = desc.m_kind != kResourceBuffer && GetClearValue(desc, &clear);
	ID3D12Resource* resource = nullptr;
	if (FAILED(device->CreatePlacedResource(heap, offset, &native, state, hasClear ? &clear : nullptr,
											IID_PPV_ARGS(&resource)))) {
		// Without this the reserved range would stay taken, since data does not record it yet.
		ranges.Free(address);
		return false;
	}
	// Written only on success, so a false return leaves data unchanged. The allocator and address
	// identify the range to free later.
	data.m_resource = resource;
	data.m_heapAllocator = &allocator;
	data.m_heapAddress = address;
	data.m_state = state;
	return true;
}

} // namespace BT
