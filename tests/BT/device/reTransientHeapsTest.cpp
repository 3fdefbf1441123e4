/*
 * Checks the heaps behind transient resources on a null GPU: which allocators a device sets up,
 * how a heap block is sized and addressed, and how a resource is placed in a range and hands it
 * back. The fake adapter's resource heap tier decides whether one allocator serves all or three
 * share the work by resource class. A resource is created without memory, given device data, then
 * placed through an allocator; releasing it has to free the range.
 */
#include "BT/device/reTransientHeaps.h"

#include <gtest/gtest.h>

#include <regex>

#include "BT/device/reSubmissionGraph.h"
#include "tests/BT/device/deviceTestSupport.h"

using namespace BT;
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

namespace {

using TransientHeaps = test::DeviceTest;

// On tier 1 a D3D12 heap holds one class alone: buffers, render target and depth textures, or
// other textures. Tier 2 lets them share a heap, hence three allocators against one.
platform::nullgpu::FakeAdapter HeapTier(int tier)
{
	platform::nullgpu::FakeAdapter adapter;
	adapter.m_options.ResourceHeapTier = tier;
	return adapter;
}

TEST_F(TransientHeaps, TheSetHasOneAllocatorPerClassOfHeapOnTier1)
{
	struct Expected {
		const char* name;
		uint64_t blockSize;
		D3D12_HEAP_FLAGS flags;
	};
	const std::pair<int, std::vector<Expected>> cases[] = {
		{2, {{"Transient", 0x4000000, 0}}},
		{1, {{"Transient_Buf", 0x800000, 0xC0}, {"Transient_Rt", 0x4000000, 0x84}, {"Transient_NonRt", 0x4000000, 0x44}}},
	};
	for (const auto& [tier, expected] : cases) {
		// The adapter has to be chosen before MakeDevice, because the set of allocators follows
		// from the tier the device finds.
		UseAdapter(HeapTier(tier));
		D3D12RenderDevice* device = MakeDevice();
		ASSERT_NE(device, nullptr);
		TransientHeapSet& set = static_cast<D3D12SubmissionGraph*>(device->m_graph.get())->m_transientHeaps;
		ASSERT_EQ(set.Size(), expected.size()) << "tier " << tier;
		for (size_t i = 0; i < expected.size(); ++i) {
			HeapMemAllocator& allocator = set[i];
			EXPECT_EQ(allocator.m_name, expected[i].name);
			EXPECT_EQ(allocator.m_heapFlags, expected[i].flags) << expected[i].name;
			// A first range makes one heap of the block size, named after the set.
			const uint64_t address = allocator.m_suballocator.Allocate(0x10000, 0);
			ASSERT_NE(address, 0u) << expected[i].name;
			std::lock_guard guard(allocator.m_suballocator.Lock());
			const Suballocator::BlockInfo block = allocator.m_suballocator.GetBlock(0);
			EXPECT_EQ(block.m_size, expected[i].blockSize) << expected[i].name;
			ID3D12Heap* heap = static_cast<HeapMemAllocator::HeapMemBlock*>(block.m_memory)->GetHeap();
			EXPECT_EQ(platform::nullgpu::ObjectName(heap), expected[i].name);
			// The not-zeroed flag is added when the heap is created and is absent from
			// m_heapFlags, which was compared with the bare class flags above.
			EXPECT_EQ(heap->GetDesc().Flags, expected[i].flags | D3D12_HEAP_FLAG_CREATE_NOT_ZEROED);
		}
	}
}

TEST_F(TransientHeaps, HeapBlocksAreAlignedSizedAndApart)
{
	for (const bool notZeroed : {true, false}) {
		platform::nullgpu::FakeAdapter adapter;
		// Without this the device does not take the not-zeroed flag, and the heap must be created
		// with no flags at all.
		adapter.m_device8 = notZeroed;
		UseAdapter(adapter);
		D3D12RenderDevice* device = MakeDevice();
		ASSERT_NE(device, nullptr);
		HeapMemAllocator allocator(device, "Test", 0x4000000, D3D12_HEAP_FLAG_NONE);
		platform::nullgpu::SetCallLog(true);
		struct Case {
			uint64_t size, alignment, heapSize, heapAlignment;
		};
		// The alignment is raised to at least 0x10000, also when it is 0, and the size is rounded
		// up to a multiple of it. 0x500000 at 0x400000 becomes 0x800000, and 0x1234 with no
		// alignment becomes 0x10000.
		const Case cases[] = {
			{0x100000, 0x1000, 0x100000, 0x10000},
			{0x500000, 0x400000, 0x800000, 0x400000},
			{0x1234, 0, 0x10000, 0x10000},
		};
		std::vector<std::unique_ptr<ExternalMemObject>> made;
		uint64_t previousEnd = 0;
		for (const Case& c : cases) {
			std::unique_ptr<ExternalMemObject> block = allocator.CreateBlock(c.size, c.alignment);
			ASSERT_NE(block, nullptr);
			const D3D12_HEAP_DESC desc = static_cast<HeapMemAllocator::HeapMemBlock*>(block.get())->GetHeap()->GetDesc();
			EXPECT_EQ(desc.SizeInBytes, c.heapSize);
			EXPECT_EQ(desc.Alignment, c.heapAlignment);
			EXPECT_EQ(desc.Flags, notZeroed ? D3D12_HEAP_FLAG_CREATE_NOT_ZEROED : 0) << "only where the device allows it";
			EXPECT_EQ(block->GetSize(), c.heapSize);
			EXPECT_EQ(block->GetAddress() % c.heapAlignment, 0u);
			// For the first block previousEnd is 0, so the lower bound of 1 is what rules out
			// address 0, the value Allocate returns on failure.
			EXPECT_GE(block->GetAddress(), std::max<uint64_t>(previousEnd, 1)) << "a range of its own, never at 0";
			previousEnd = block->GetAddress() + block->GetSize();
			if (c.alignment == 0)
				made.clear(); // freed heaps do not give their addresses back
			made.push_back(std::move(block));
		}
		platform::nullgpu::SetCallLog(false);
		int highPriority = 0;
		for (const std::string& line : platform::nullgpu::TakeCallLog())
			highPriority += std::regex_match(line, std::regex("SetResidencyPriority Heap#[0-9]+ 0xC8000000"));
		// One line is expected for each of the three heaps, so none may be created without its
		// priority being raised.
		EXPECT_EQ(highPriority, 3);
	}
}

GFXResourceDesc Transient(uint32_t kind, uint32_t flags)
{
	GFXResourceDesc desc;
	desc.Init(kind);
	// Written after Init, so that the caller's flags replace whatever Init put there; they decide
	// the class of heap the resource belongs to.
	desc.m_flags = flags;
	desc.m_format = kind == kResourceBuffer ? MOR::fmt_invalid : MOR::fmt_float16_c4;
	desc.m_extent[0] = kind == kResourceBuffer ? 1000 : 256;
	if (kind == kResourceTexture2D)
		desc.m_extent[1] = 256;
	return desc;
}

TEST_F(TransientHeaps, TransientResourcesArePlacedAndGiveTheirRangeBack)
{
	UseAdapter(HeapTier(1));
	test::ScopedVar<VEX::LuaInt, int64_t> transient(D3D12UseTransientResources, 7);
	D3D12RenderDevice* device = MakeDevice();
	ASSERT_NE(device, nullptr);
	TransientHeapSet& set = static_cast<D3D12SubmissionGraph*>(device->m_graph.get())->m_transientHeaps;
	struct Case {
		GFXResourceDesc desc;
		size_t allocator;
		D3D12_RESOURCE_STATES state;
	};
	const Case cases[] = {
		{Transient(kResourceBuffer, GFXResourceFlagUsageUAV), 0, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
		{Transient(kResourceTexture2D, GFXResourceFlagUsageRTV), 1, D3D12_RESOURCE_STATE_RENDER_TARGET},
		{Transient(kResourceTexture2D, GFXResourceFlagUsageSRV), 2, D3D12_RESOURCE_STATE_COPY_DEST},
	};
	for (const Case& c : cases) {
		MOR::RCPtr<GFXResource> resource = device->CreateResource(c.desc);
		ASSERT_NE(resource, nullptr);
		ASSERT_EQ(resource->m_deviceData, nullptr) << "no memory until placed";
		HeapMemAllocator& allocator = set[c.allocator];
		// Nothing here deletes the data. It goes with the resource, and resource.reset() below is
		// what returns the placed range.
		resource->m_deviceData = new D3D12ResourceData(resource);
		ASSERT_TRUE(PlaceTransientResource(allocator, *resource->m_deviceData, c.state)) << c.allocator;
		EXPECT_EQ(resource->m_deviceData->m_state, c.state);
		EXPECT_NE(resource->m_deviceData->m_resource, nullptr);
		// A single free range means that the resource was put at one end of the heap, leaving the
		// remainder in one piece.
		EXPECT_EQ(allocator.m_suballocator.FreeRanges(false).size(), 1u);
		// A resource of the wrong class is refused by the heap, and its range comes back.
		HeapMemAllocator& wrong = set[(c.allocator + 1) % 3];
		// This takes the next allocator in the ring: the buffer tries the render target heap, the
		// render target the other textures' heap, and the plain texture the buffer heap. The
		// object is still alive during the checks below, so the range must come back through the
		// failed call itself and not through a destructor.
		D3D12ResourceData misplaced(resource);
		EXPECT_FALSE(PlaceTransientResource(wrong, misplaced, c.state));
		resource.reset();
		for (size_t i = 0; i < 3; ++i) {
			const Ranges free = set[i].m_suballocator.FreeRanges(false);
			ASSERT_LE(free.size(), 1u);
			// An empty list means that the allocator has no heap yet, as with the third one during
			// the first case. Otherwise the one free range must have the full block size.
			if (!free.empty()) {
				EXPECT_EQ(free[0].first, i == 0 ? 0x800000u : 0x4000000u) << "the whole heap is free again";
			}
		}
	}
	// No heap, no placement; the next heap serves.
	HeapMemAllocator fresh(device, "Fresh", 0x800000, D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS);
	// Declared after the allocator and so destroyed before it, which lets the range go back while
	// the allocator still exists.
	MOR::RCPtr<GFXResource> later = device->CreateResource(Transient(kResourceBuffer, GFXResourceFlagUsageUAV));
	later->m_deviceData = new D3D12ResourceData(later);
	// The new allocator has no heap yet, so its first placement must create one and meets the
	// failure. The set's allocators already have heaps with room and would not get that far. The
	// second attempt reuses the same device data, so a failed placement must leave it usable.
	platform::nullgpu::FailNext("CreateHeap");
	EXPECT_FALSE(PlaceTransientResource(fresh, *later->m_deviceData, D3D12_RESOURCE_STATE_COMMON));
	EXPECT_TRUE(PlaceTransientResource(fresh, *later->m_deviceData, D3D12_RESOURCE_STATE_COMMON));
}

} // namespace
