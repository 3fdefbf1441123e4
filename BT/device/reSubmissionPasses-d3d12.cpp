/*
 * Turns clears, copies, uploads, downloads, mip generation and presents into D3D12 work. A pass is
 * first asked through OnAddToQueue: a true result means it has queued other passes in its place or
 * has nothing to do, false keeps the pass itself. Uploads, downloads, drawn mip levels and texture
 * clears all end in D3D12MemCopyPass, whose Record issues the copy commands. Upload staging memory
 * can also become a transient buffer's own memory, and its copy then falls silent. Copy, upload
 * and mip passes return to free lists through Destroy, so they must leave it empty.
 */
#include "BT/device/reSubmissionPasses-d3d12.h"

#include "BT/device/reCommandRecorder-d3d12.h"
#include "BT/device/reSubmissionRecorder-d3d12.h"
#include "BT/device/reSwapchain-d3d12.h"
#include "BT/lighting/reSinglePassDownsample.h"
#include "BT/shaders/btProgramKey.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderRegistry.h"
#include "MOR/core/crDebug.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace BT {

// Read by D3D12UploadPass::ForEachResourceUsage. Zero or less turns the renaming of staging memory
// off; 1 bars buffers with shader-resource, unordered-access, vertex or index usage; larger values
// bar just those with unordered access.
VEX::LuaInt D3DAllowResourceRename("bt.D3DAllowResourceRename", 2);

namespace {

using MOR::EDataFormat;

// Rounds up to a multiple of the unit, which need not be a power of two but must not be zero: 13
// with unit 4 gives 16.
uint32_t AlignUp(uint32_t value, uint32_t unit) { return (value + unit - 1) / unit * unit; }
// What is left of an extent from a start on, 0 when the start lies at or past the end. Callers
// treat that 0 as an empty region.
uint32_t Below(uint32_t value, uint32_t start) { return value > start ? value - start : 0; }
// The mip is capped before the cast, so that a huge unsigned value cannot turn into a negative
// level.
uint32_t Level(uint32_t size, uint32_t mip) { return MOR::LevelExtent(size, int32_t(std::min(mip, 32u))); }
// An unknown format falls back to entry 0, and the result is at least 1, because callers divide by
// it.
uint32_t BlockOf(uint32_t format)
{
	return uint32_t(std::max(MOR::GetDataFormatInfo(format < MOR::kDataFormatCount ? format : 0).m_blockSize, 1));
}

// An unchecked cast: the queue must belong to a D3D12 graph.
D3D12SubmissionGraph* GraphOf(TSubmissionQueue* queue) { return static_cast<D3D12SubmissionGraph*>(queue->m_graph); }

// False for a resource that was never given memory and also for a staging buffer whose memory an
// upload has handed to its destination.
bool HasMemory(const GFXResource* resource) { return resource && resource->m_deviceData && resource->m_deviceData->m_resource; }

// The two depth-stencil formats keep depth and stencil in two planes; a
// plane reads as a format of its own.
bool IsTwoPlane(uint32_t format)
{
	return format == MOR::fmt_float_r32_uint_g8 || format == MOR::fmt_unorm_r24_uint_g8;
}
// Plane 0 reads as a 32-bit float even for the 24-bit depth format, so a depth plane takes four
// bytes a texel in both cases, which is what SplitPlanes writes. A plane the format does not have
// gives fmt_invalid.
uint32_t PlaneFormat(uint32_t format, uint32_t plane)
{
	if (!IsTwoPlane(format))
		return plane == 0 ? format : MOR::fmt_invalid;
	return plane == 0 ? MOR::fmt_float32_c1 : plane == 1 ? MOR::fmt_uint8_c1 : MOR::fmt_invalid;
}
bool HasDepth(uint32_t format)
{
	return format == MOR::fmt_float32_c1 || format == MOR::fmt_unorm16_c1 || IsTwoPlane(format);
}
bool HasStencil(uint32_t format) { return IsTwoPlane(format) || format == MOR::fmt_uint8_c1; }

// Views of a cube or of a texture of several slices are arrays, whatever
// slices they cover.
bool ArrayViews(const GFXResourceDesc& desc)
{
	return desc.m_kind == kResourceCube || (desc.m_kind == kResourceTexture2D && ResourceArraySize(desc) > 1);
}

// Where a copy reads or writes a resource: a subresource of a GPU
// resource, or the footprint of a processor-side one.
D3D12_TEXTURE_COPY_LOCATION CopyLocation(D3D12RenderDevice* device, const GFXResource* resource, uint32_t mip,
										 uint32_t slice, uint32_t plane)
{
	// A processor-side resource is a buffer to D3D12, so it is addressed by offset and footprint;
	// mip and slice play no part there. The footprint takes the format of the single plane, whose
	// texels, and so its row pitch, differ from those of the packed format.
	D3D12_TEXTURE_COPY_LOCATION at{};
	at.pResource = resource->m_deviceData->m_resource;
	const GFXResourceDesc& desc = resource->m_desc;
	if (IsProcessorSide(resource)) {
		GFXResourceDesc planeDesc = desc;
		planeDesc.m_format = EDataFormat(PlaneFormat(desc.m_format, plane));
		at.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
		at.PlacedFootprint.Offset = uint64_t(std::max<int64_t>(device->GetSuballocationOffset(resource), 0));
		at.PlacedFootprint.Footprint.Format = DXGI_FORMAT(MOR::DataFormatToDXGI(planeDesc.m_format).m_typed);
		at.PlacedFootprint.Footprint.Width = TextureWidth(desc);
		at.PlacedFootprint.Footprint.Height = TextureHeight(desc);
		at.PlacedFootprint.Footprint.Depth = desc.m_kind == kResourceTexture3D ? std::max(desc.m_extent[2], 1u) : 1;
		at.PlacedFootprint.Footprint.RowPitch = UINT(GetUploadFootprint(planeDesc).m_alignedRowPitch);
		return at;
	}
	const uint32_t mips = ResourceMipCount(desc), slices = ResourceArraySize(desc);
	at.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
	// Mips run fastest, then slices, then planes. With 5 mips and 6 slices, mip 2 of slice 3 in
	// plane 1 is 2 + 3 * 5 + 1 * 30 = 47.
	at.SubresourceIndex = mip + slice * mips + plane * mips * slices;
	return at;
}

// The offset is where the resource begins inside the native one and must be added to every
// position in it. A negative suballocation offset counts as 0.
ID3D12Resource* NativeOf(D3D12RenderDevice* device, const GFXResource* resource, uint64_t* offset)
{
	*offset = 0;
	if (!HasMemory(resource))
		return nullptr;
	*offset = uint64_t(std::max<int64_t>(device->GetSuballocationOffset(resource), 0));
	return resource->m_deviceData->m_resource;
}

MOR::RCPtr<GFXResource> CreateTexture2D(uint32_t flags, uint32_t format, uint32_t width, uint32_t height,
										const GFXResourceDesc::ClearValue& clear = {})
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceTexture2D);
	desc.m_flags = flags;
	desc.m_format = EDataFormat(format);
	desc.m_extent[0] = width;
	desc.m_extent[1] = height;
	desc.m_clear = clear;
	return device->CreateResource(desc);
}

// A pass program of a shader variant through the graph's shader cache;
// null while no cache is attached.
ProgramHandle* PassProgram(D3D12SubmissionGraph* graph, const char* shader, uint32_t variant,
						   const ShaderDefine* defines)
{
	if (!graph || !graph->m_shaderCache)
		return nullptr;
	ProgramKey key;
	// The variant's bits are what the value and mask pairs of the define list are matched against,
	// so the variant and the list have to come from the same set.
	key.flags[0] = variant;
	key.defines = defines;
	key.name = MOR::StrID(shader);
	return graph->m_shaderCache->GetProgram(key, NeutralRenderStateKey());
}

// An unchecked downcast: it relies on the graph's factory having made a pass of just this kind.
template <class Pass>
Pass* Made(TRenderPass* pass)
{
	return static_cast<Pass*>(pass);
}

} // namespace

uint32_t TextureWidth(const GFXResourceDesc& desc) { return desc.m_kind == kResourceBuffer ? 1 : std::max(desc.m_extent[0], 1u); }
// A cube's faces are square, so its height is taken from the width. Kinds without a second
// dimension give 1.
uint32_t TextureHeight(const GFXResourceDesc& desc)
{
	switch (desc.m_kind) {
	case kResourceTexture2D:
	case kResourceTexture3D: return std::max(desc.m_extent[1], 1u);
	case kResourceCube: return std::max(desc.m_extent[0], 1u);
	}
	return 1;
}
// For a volume this is the depth of mip 0; callers shrink it with Level for the mip they work on,
// while array slices stay as many in every mip.
uint32_t TextureLayers(const GFXResourceDesc& desc)
{
	return desc.m_kind == kResourceTexture3D ? std::max(desc.m_extent[2], 1u) : ResourceArraySize(desc);
}

// --- Shader variant tables ------------------------------------------------------------------

namespace {

// Each entry names a define, the value its bits must have and the mask that selects them. The
// three DST_BINDING entries share mask 0x300 and so exclude each other; the empty entry ends the
// list.
constexpr ShaderDefine kDepthCopyDefines[] = {
	{"TARGET_DEPTH", {0x1, 0}, {0x1, 0}, nullptr},
	{"TARGET_STENCIL", {0x2, 0}, {0x2, 0}, nullptr},
	{"TARGET_DEPTH_FMT", {0x4, 0}, {0x4, 0}, "unorm16_c1"},
	{"TARGET_DEPTH_FMT", {0x8, 0}, {0x8, 0}, "float32_c1"},
	{"DST_BINDING_DSV", {0x000, 0}, {0x300, 0}, nullptr},
	{"DST_BINDING_RTV", {0x100, 0}, {0x300, 0}, nullptr},
	{"DST_BINDING_UAV", {0x200, 0}, {0x300, 0}, nullptr},
	{"SRC_STENCIL_ONLY", {0x10000, 0}, {0x10000, 0}, nullptr},
	{},
};

// Indexed by the slot that ShaderCopy chooses, so both must change together. Slot 5 is 0x105:
// depth (0x1), unorm16 (0x4), render target (0x100). Slot 11 is 0x10202: stencil (0x2), unordered
// access (0x200), stencil-only source (0x10000). A 0 marks a slot without a program.
constexpr uint32_t kDepthCopyVariants[kDepthCopyProgramCount] = {
	0x005, 0x009, 0, 0, 0, 0x105, 0x109, 0x10102, 0x102, 0x205, 0x209, 0x10202, 0x202,
};

using MipDefineTable = std::array<ShaderDefine, 12 + MOR::kDataFormatCount + 1>;

MipDefineTable MakeMipDefines()
{
	// Zeroed as a whole and one entry longer than what is filled in, so the last entry stays empty
	// and ends the list.
	MipDefineTable table{};
	// These masks are the layout that GenerateMipsVariant packs its bits into. A format of one
	// channel has 0 in bits 0x6 and matches none of the component entries.
	const ShaderDefine fixed[12] = {
		{"TARGET_BINDING_UAV", {0, 0}, {0x1, 0}, nullptr},
		{"TARGET_BINDING_SRV", {0x1, 0}, {0x1, 0}, nullptr},
		{"TARGET_FORMAT_COMPONENTS", {0x2, 0}, {0x6, 0}, "2"},
		{"TARGET_FORMAT_COMPONENTS", {0x4, 0}, {0x6, 0}, "3"},
		{"TARGET_FORMAT_COMPONENTS", {0x6, 0}, {0x6, 0}, "4"},
		{"TARGET_FORMAT_FLOAT", {0x8, 0}, {0x18, 0}, nullptr},
		{"TARGET_FORMAT_UNORM", {0x10, 0}, {0x18, 0}, nullptr},
		{"TARGET_FORMAT_SNORM", {0x18, 0}, {0x18, 0}, nullptr},
		{"REDUCE_OP_AVERAGE", {0, 0}, {0x3000, 0}, nullptr},
		{"REDUCE_OP_MIN", {0x1000, 0}, {0x3000, 0}, nullptr},
		{"REDUCE_OP_MAX", {0x2000, 0}, {0x3000, 0}, nullptr},
		{"TARGET_ARRAY", {0x4000, 0}, {0x4000, 0}, nullptr},
	};
	size_t at = 0;
	for (const ShaderDefine& define : fixed)
		if (define.name)
			table[at++] = define;
	// One entry per format, its name without the "fmt_" prefix.
	for (uint32_t format = 0; format < MOR::kDataFormatCount; ++format)
		table[at++] = {"TARGET_FORMAT", {uint64_t(format) << 5, 0}, {0xFE0, 0}, MOR::GetDataFormatInfo(format).m_name + 4};
	return table;
}

} // namespace

const ShaderDefine* DepthCopyDefines() { return kDepthCopyDefines; }

const ShaderDefine* GenerateMipsDefines()
{
	// Built once on first use, which the language makes thread-safe; the returned pointer then
	// stays valid for the rest of the run.
	static const MipDefineTable table = MakeMipDefines();
	return table.data();
}

uint32_t DepthCopyVariant(uint32_t slot) { return slot < kDepthCopyProgramCount ? kDepthCopyVariants[slot] : 0; }

// Packs the choices into the bits MakeMipDefines tests. A drawn, four-channel unorm format with
// number 10, reduce 1 and no array gives 0x1 | 0x6 | 0x10 | 10 << 5 | 0x1000 = 0x1157. Kinds other
// than the four listed leave bits 0x18 clear and get no type define.
uint32_t GenerateMipsVariant(uint32_t format, uint32_t reduce, bool draw, bool array)
{
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(format < MOR::kDataFormatCount ? format : 0);
	uint32_t variant = draw ? 1 : 0;
	variant |= uint32_t(std::max(info.m_channels, 1) - 1) * 2;
	switch (info.m_kind) {
	case MOR::kindFloat: variant |= 0x8; break;
	case MOR::kindUnorm:
	case MOR::kindSrgb: variant |= 0x10; break;
	case MOR::kindSnorm: variant |= 0x18; break;
	}
	// Seven bits at 0xFE0 hold the format number, the mask of the TARGET_FORMAT entries.
	variant |= (format & 0x7F) << 5;
	// Values above 2 count as 2, the maximum, since no define covers a 3 in these two bits.
	variant |= std::min(reduce, 2u) << 12;
	if (array)
		variant |= 0x4000;
	return variant;
}

namespace {
// Registered during static initialisation. The lists are the same ones that PassProgram puts into
// its keys, so both sides read a variant's bits alike.
const ShaderSetProviderToken s_shaderSets = RegisterShaderSetProvider([](ShaderRegistry& registry) {
	registry.Insert(MOR::StrID(kDepthCopyShader), DepthCopyDefines());
	registry.Insert(MOR::StrID(kGenerateMipsShader), GenerateMipsDefines());
});
} // namespace

ProgramHandle* D3D12SubmissionGraph::DepthCopyProgram(uint32_t slot)
{
	// The acquire pairs with the release store below: a thread that sees the flag set also sees
	// the whole array filled. The second test, under the lock, stops a thread that waited there
	// from filling it again.
	if (!m_depthCopyFilled.load(std::memory_order_acquire)) {
		std::lock_guard guard(m_depthCopyLock);
		if (!m_depthCopyFilled.load(std::memory_order_relaxed)) {
			// Without a cache every slot becomes null and the flag is set all the same.
			// SetShaderCache clears the flag, so attaching a cache later brings the programs in.
			for (uint32_t i = 0; i < kDepthCopyProgramCount; ++i)
				m_depthCopyPrograms[i] =
					DepthCopyVariant(i) ? PassProgram(this, kDepthCopyShader, DepthCopyVariant(i), DepthCopyDefines())
										: nullptr;
			m_depthCopyFilled.store(true, std::memory_order_release);
		}
	}
	return slot < kDepthCopyProgramCount ? m_depthCopyPrograms[slot] : nullptr;
}

MOR::RCPtr<GFXResource> D3D12SubmissionGraph::MipIntermediate(uint32_t format, uint32_t width, uint32_t height)
{
	// The result may be larger than asked, so callers must scale by its real extents, as
	// DrawLevels does.
	std::lock_guard guard(m_mipIntermediateLock);
	for (MOR::RCPtr<GFXResource>& kept : m_mipIntermediates) {
		// An entry is null after a failed growth; it is passed over here, and a new entry takes
		// its place at the end.
		if (!kept || kept->m_desc.m_format != format)
			continue;
		// Growth keeps the larger of each dimension, so the texture does not flip between two
		// shapes: 512 x 128 asked for 256 x 256 becomes 512 x 256.
		if (kept->m_desc.m_extent[0] < width || kept->m_desc.m_extent[1] < height)
			// Passes recorded before keep the smaller one alive.
			kept = CreateTexture2D(GFXResourceFlagUsageRTV, format, std::max<uint32_t>(width, kept->m_desc.m_extent[0]),
								   std::max<uint32_t>(height, kept->m_desc.m_extent[1]));
		return kept;
	}
	MOR::RCPtr<GFXResource> made = CreateTexture2D(GFXResourceFlagUsageRTV, format, width, height);
	if (made)
		m_mipIntermediates.push_back(made);
	return made;
}

MOR::RCPtr<GFXResource> D3D12SubmissionGraph::KeptBuffer(const GFXResourceDesc& desc)
{
	// Decides whether a kept buffer can stand in for the request; it compares the description as
	// it was asked for, not the state the buffer is in, which asMade looks at.
	const auto same = [&](const GFXResourceDesc& kept) {
		return kept.m_extent[0] == desc.m_extent[0] && kept.m_flags == desc.m_flags && kept.m_kind == desc.m_kind &&
			   kept.m_format == desc.m_format && kept.m_extent[1] == desc.m_extent[1] &&
			   kept.m_extent[2] == desc.m_extent[2] && kept.m_extent[3] == desc.m_extent[3];
	};
	// As made: a transient buffer not placed for a frame, or one with
	// memory that an upload did not hand on and whose state no frame moved.
	const auto asMade = [](const KeptBufferEntry& entry) {
		const D3D12ResourceData* data = entry.m_buffer->m_deviceData;
		// A transient buffer is made without device data and counts as unused only while it still
		// has none.
		if (!entry.m_memory)
			return !data;
		return data && data->m_resource && data->m_state == entry.m_state && !data->m_trackingBits &&
			   !data->m_heapAllocator;
	};
	{
		std::lock_guard guard(m_keptBufferLock);
		// The descriptions sit in the list: only a buffer of the same one is
		// looked at.
		for (KeptBufferEntry& entry : m_keptBuffers) {
			// The count is only this list's once every other user let go, and
			// then nothing but this call can take a new reference.
			if (same(entry.m_desc) && entry.m_buffer->RefCount() == 1 && asMade(entry)) {
				// Orders the count read above before the new user's accesses, so that what the
				// last holder did before it let go is finished from this thread's view.
				std::atomic_thread_fence(std::memory_order_acquire);
				return entry.m_buffer;
			}
		}
	}
	// Made outside the lock: threads that upload at once (a rebuild's
	// workers, once every kept buffer is held) would otherwise make their
	// buffers one after another, and wait asleep for their turn.
	MOR::RCPtr<GFXResource> made = m_device->CreateResource(desc);
	// A failed creation is returned as it is and gets no entry, so the list holds only real
	// buffers and the loops need no null test.
	if (!made)
		return made;
	std::lock_guard guard(m_keptBufferLock);
	// The new buffer's place: one no longer as made, else, once the list is
	// full, one of another description nobody uses.
	KeptBufferEntry* spent = nullptr;
	KeptBufferEntry* idle = nullptr;
	// The list may have changed since the search, as the lock was open in between. Two callers
	// that both missed each add a buffer of their own.
	for (KeptBufferEntry& entry : m_keptBuffers) {
		if (entry.m_buffer->RefCount() != 1)
			continue;
		if (!asMade(entry))
			spent = spent ? spent : &entry;
		else
			idle = idle ? idle : &entry;
	}
	// A snapshot of how the buffer looks now, before the caller can touch it; asMade compares with
	// it later. The state is -1 when there is no memory to have one.
	KeptBufferEntry entry{desc, made, made->m_deviceData != nullptr,
						  made->m_deviceData ? made->m_deviceData->m_state : -1};
	if (spent)
		*spent = std::move(entry);
	else if (m_keptBuffers.size() < kKeptBufferCount)
		m_keptBuffers.push_back(std::move(entry));
	else if (idle)
		*idle = std::move(entry);
	// With 64 entries that are all in use, the new buffer finds no place: the caller still gets
	// it, but it goes when its last user lets go.
	return made;
}

// --- Clear -----------------------------------------------------------------------------------

bool D3D12ClearPass::OnAddToQueue(TSubmissionQueue* queue)
{
	// Only the texture kind is rewritten into other passes; the view kinds return false and reach
	// Record.
	if (m_clearKind != ClearTexture)
		return false;
	// A clear without a target has nothing to do.
	if (!m_target)
		return true;
	// The clear value is drawn from a 256 x 256 scratch target that is cleared once and then
	// copied over the box tile by tile. If the scratch cannot be made, the clear is dropped.
	m_scratch = CreateTexture2D(GFXResourceFlagUsageRTV, m_texture.m_format, 256, 256, m_clearValue);
	if (!m_scratch)
		return true;
	// Must be queued ahead of the copies, which read what it writes.
	queue->AddPass(queue->CreateClearPass(m_scratch));

	const GFXResourceDesc& desc = m_target->m_desc;
	const uint32_t mip = m_texture.m_firstMip;
	// An empty box stands for the whole mip level, with the extents of that level and not of mip
	// 0.
	if (BoxEmpty()) {
		m_box.m_left = m_box.m_top = m_box.m_front = 0;
		m_box.m_right = int32_t(Level(TextureWidth(desc), mip));
		m_box.m_bottom = desc.m_kind == kResourceTexture2D || desc.m_kind == kResourceTexture3D ||
								 desc.m_kind == kResourceCube
							 ? int32_t(Level(TextureHeight(desc), mip))
							 : 1;
	}
	// The last tile of each row and column is cut to the box: 600 x 300 takes six copies, with the
	// corner one 88 x 44.
	for (int32_t x = m_box.m_left; x < m_box.m_right; x += 256)
		for (int32_t y = m_box.m_top; y < m_box.m_bottom; y += 256) {
			MOR::RCPtr<TRenderPass> copy = queue->m_graph->CreateMemCopyPass(kQueueGraphics);
			Made<TMemCopyPass>(copy)->SetCopy(uint32_t(std::min(256, m_box.m_right - x)),
											  uint32_t(std::min(256, m_box.m_bottom - y)), 1, m_target, mip,
											  uint32_t(x), uint32_t(y), 0, m_scratch, 0, 0, 0, 0);
			queue->AddPass(std::move(copy));
		}
	return true;
}

int D3D12ClearPass::Record(TSubmissionRecorder* base)
{
	auto* recorder = static_cast<D3D12SubmissionRecorder*>(base);
	D3D12RenderDevice* device = recorder->m_device;
	ID3D12Device* native = device->m_device;
	const bool boxed = !BoxEmpty();
	const D3D12_RECT rect{m_box.m_left, m_box.m_top, m_box.m_right, m_box.m_bottom};
	uint64_t offset = 0;
	switch (m_clearKind) {
	case ClearUnorderedAccess: {
		ID3D12GraphicsCommandList* list = recorder->CurrentCommandList(m_queue);
		ID3D12Resource* resource = NativeOf(device, m_target, &offset);
		if (!list || !resource || !recorder->m_viewHeap || !recorder->m_viewHeap->m_object)
			break;
		uint32_t cost = 0;
		// A full descriptor ring skips this clear and says so once; the commands around it are
		// still recorded.
		if (!device->m_viewRing.Reserve(1, &m_viewIndex, &cost)) {
			if (MOR::LogDebug.m_enabled)
				MOR::LogDebug.PrintOnce("%s", kDescriptorRingOverflow);
			break;
		}
		recorder->m_viewEntries += cost;
		const uint32_t increment = device->m_descriptorSizes[0].m_increment;
		// D3D12 wants the view twice for this clear: a CPU handle from a heap that shaders cannot
		// see, and a GPU handle from the visible heap. The view is therefore made here and copied
		// into the ring entry just reserved.
		const D3D12_CPU_DESCRIPTOR_HANDLE staged = recorder->m_viewHeap->m_object->GetCPUDescriptorHandleForHeapStart();
		const D3D12_UNORDERED_ACCESS_VIEW_DESC desc = TranslateUnorderedAccessView(device, m_unorderedAccess);
		native->CreateUnorderedAccessView(resource, nullptr, &desc, staged);
		const D3D12_CPU_DESCRIPTOR_HANDLE ring{device->m_cbvSrvUavHeap->GetCPUDescriptorHandleForHeapStart().ptr +
											   size_t(m_viewIndex) * increment};
		native->CopyDescriptorsSimple(1, ring, staged, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
		const D3D12_GPU_DESCRIPTOR_HANDLE gpu{device->m_cbvSrvUavHeap->GetGPUDescriptorHandleForHeapStart().ptr +
											  uint64_t(m_viewIndex) * increment};
		// The Uint form writes the bits without conversion, so a value given as a float goes in as
		// its bit pattern: 1.0f as 0x3F800000.
		UINT values[4];
		memcpy(values, &m_clearValue, sizeof values);
		list->ClearUnorderedAccessViewUint(gpu, staged, resource, values, boxed ? 1 : 0, boxed ? &rect : nullptr);
		break;
	}
	case ClearRenderTarget: {
		// Taken from the graphics queue whatever m_queue says, since D3D12 clears render targets
		// on direct lists only. The depth-stencil case below does the same.
		ID3D12GraphicsCommandList* list = recorder->CurrentCommandList(kQueueGraphics);
		if (!list || !recorder->m_renderTargetHeap || !recorder->m_renderTargetHeap->m_object)
			break;
		// Every clear may reuse the heap's first entry: D3D12 reads render target and
		// depth-stencil descriptors when the command is recorded, not when it runs.
		const D3D12_CPU_DESCRIPTOR_HANDLE view =
			recorder->m_renderTargetHeap->m_object->GetCPUDescriptorHandleForHeapStart();
		const D3D12_RENDER_TARGET_VIEW_DESC desc = TranslateRenderTargetView(m_renderTarget);
		native->CreateRenderTargetView(NativeOf(device, m_target, &offset), &desc, view);
		list->ClearRenderTargetView(view, m_clearValue.m_color, boxed ? 1 : 0, boxed ? &rect : nullptr);
		break;
	}
	case ClearDepthStencil: {
		ID3D12GraphicsCommandList* list = recorder->CurrentCommandList(kQueueGraphics);
		if (!list || !recorder->m_depthStencilHeap || !recorder->m_depthStencilHeap->m_object)
			break;
		const D3D12_CPU_DESCRIPTOR_HANDLE view =
			recorder->m_depthStencilHeap->m_object->GetCPUDescriptorHandleForHeapStart();
		const D3D12_DEPTH_STENCIL_VIEW_DESC desc = TranslateDepthStencilView(m_depthStencil);
		native->CreateDepthStencilView(NativeOf(device, m_target, &offset), &desc, view);
		list->ClearDepthStencilView(view, 3 /* depth and stencil */,
									m_clearValue.m_depthStencil.m_depth, m_clearValue.m_depthStencil.m_stencil,
									boxed ? 1 : 0, boxed ? &rect : nullptr);
		break;
	}
	default: break;
	}
	return 0;
}

// --- Memory copy ---------------------------------------------------------------------------------

D3D12MemCopyPass* D3D12MemCopyPass::Make(uint8_t queue)
{
	// A pass from the free list was emptied by Destroy, so only the queue has to be set again.
	D3D12MemCopyPass* pass = TPassFreeList<D3D12MemCopyPass>::Take();
	if (!pass)
		return new D3D12MemCopyPass(queue);
	pass->m_queue = queue;
	return pass;
}

// Empties the pass by hand instead of rebuilding it, so that the barrier list keeps its storage.
// The two references must go, or the free list would hold textures alive, and all of it has to
// happen before Give, after which another thread may own the pass.
void D3D12MemCopyPass::Destroy()
{
	m_width = m_height = m_depth = 0;
	m_destination = {};
	m_source = {};
	m_devicePassData.m_barriers.clear();
	TPassFreeList<D3D12MemCopyPass>::Give(this);
}

// True once an upload has given its staging memory to the destination buffer. The copy then has
// nothing left to move: it reports no usage, and Record finds a source without memory and returns.
bool D3D12MemCopyPass::SourceHandedOver() const
{
	return IsProcessorSide(m_source.m_resource) && !HasMemory(m_source.m_resource);
}

// Compares extents only. A buffer's m_width counts bytes; cubes and volumes answer false, as does
// a texture with more than one mip.
bool D3D12MemCopyPass::OverwritesResource(GFXResource* resource) const
{
	if (!resource || resource != m_destination.m_resource)
		return false;
	const GFXResourceDesc& desc = resource->m_desc;
	if (desc.m_kind == kResourceTexture2D)
		return ResourceMipCount(desc) == 1 && m_width == desc.m_extent[0] && m_height == desc.m_extent[1];
	return desc.m_kind == kResourceBuffer && m_width == desc.BufferSize();
}

void D3D12MemCopyPass::ForEachResourceUsage(UsageCallback callback)
{
	// The upload's ForEachResourceUsage must have run before this test, or the copy would still
	// report both resources.
	if (SourceHandedOver())
		return;
	if (m_destination.m_resource)
		callback(m_destination.m_resource, UsageOnQueue(0x10002, m_queue));
	if (m_source.m_resource)
		callback(m_source.m_resource, UsageOnQueue(0x10001, m_queue));
}

bool D3D12MemCopyPass::OnAddToQueue(TSubmissionQueue* queue)
{
	// Sends partial copies that involve a depth-stencil resource to the shader; other copies stay
	// as they are and return false.
	const GFXResource* dst = m_destination.m_resource;
	const GFXResource* src = m_source.m_resource;
	if (!dst || !src || !((dst->m_desc.m_flags | src->m_desc.m_flags) & GFXResourceFlagUsageDSV))
		return false;
	// The copy command takes a depth-stencil subresource only whole.
	const auto matches = [&](const GFXResourceDesc& desc, uint32_t mip) {
		return m_width == Level(TextureWidth(desc), mip) && m_height == Level(TextureHeight(desc), mip);
	};
	// Whole means both origins at 0 and the size of the level on both sides: 512 x 512 is whole
	// for mip 1 of a 1024 texture, but not for its mip 0.
	const bool whole = !m_destination.m_x && !m_destination.m_y && !m_source.m_x && !m_source.m_y &&
					   matches(dst->m_desc, m_destination.m_mip) && matches(src->m_desc, m_source.m_mip);
	return whole ? false : ShaderCopy(queue);
}

// Returns true when the shader pass has replaced this one or the copy cannot be done, and false
// when this pass is still needed to bring a temporary into the real destination.
bool D3D12MemCopyPass::ShaderCopy(TSubmissionQueue* queue)
{
	D3D12SubmissionGraph* graph = GraphOf(queue);
	MOR::RCPtr<GFXResource> target = m_destination.m_resource;
	const MOR::RCPtr<GFXResource>& source = m_source.m_resource;
	uint32_t mip = m_destination.m_mip, slice = m_destination.m_z, x = m_destination.m_x, y = m_destination.m_y;
	constexpr uint32_t kBindable = GFXResourceFlagUsageRTV | GFXResourceFlagUsageDSV | GFXResourceFlagUsageUAV;
	MOR::RCPtr<GFXResource> temporary;
	// A target that cannot be bound for writing gets its result by way of a temporary of the
	// copied size. The origin within it is 0, while the members keep the real destination for the
	// copy at the end.
	if (!(target->m_desc.m_flags & kBindable)) {
		temporary = CreateTexture2D(GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV, target->m_desc.m_format, m_width,
									m_height);
		if (!temporary)
			return true;
		target = temporary;
		mip = slice = x = y = 0;
	}

	// Read after the target may have become the temporary, so that the flags and the slot describe
	// what the shader really writes.
	const uint32_t targetFormat = target->m_desc.m_format, sourceFormat = source->m_desc.m_format;
	const bool depth = HasDepth(targetFormat) && HasDepth(sourceFormat);
	const bool narrow = targetFormat == MOR::fmt_unorm16_c1, stencilSource = sourceFormat == MOR::fmt_uint8_c1;
	// A target bindable several ways is bound as depth-stencil, then render
	// target, then unordered access.
	const uint32_t flags = target->m_desc.m_flags;
	// A float32 depth-stencil target read from a two-plane source takes slot 1, a unorm16 render
	// target slot 5. Two formats that both hold depth and stencil lead to slot 4, which has no
	// program.
	uint32_t slot;
	if (flags & GFXResourceFlagUsageDSV)
		slot = depth ? (HasStencil(targetFormat) && HasStencil(sourceFormat) ? 4 : narrow ? 0 : 1)
					 : (stencilSource ? 2 : 3);
	else if (flags & GFXResourceFlagUsageRTV)
		slot = depth ? (narrow ? 5 : 6) : (stencilSource ? 7 : 8);
	else
		slot = depth ? (narrow ? 9 : 10) : (stencilSource ? 11 : 12);
	// The depth-stencil slots 2, 3 and 4 have no variant. Returning true drops the copy, as
	// falling back to the copy command would hand it a partial depth-stencil region.
	if (!DepthCopyVariant(slot)) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.PrintOnce("%s", kUnsupportedDepthStencilCopy);
		return true;
	}
	ProgramHandle* program = graph->DepthCopyProgram(slot);
	const TTextureViewDesc view(source, depth ? MOR::fmt_invalid : MOR::fmt_uint8_c1, uint16_t(m_source.m_mip), 1,
								uint16_t(m_source.m_z), 1);

	if (flags & (GFXResourceFlagUsageDSV | GFXResourceFlagUsageRTV)) {
		MOR::RCPtr<TRenderPass> made = graph->CreateGraphicsPass();
		auto* pass = Made<TGraphicsPass>(made);
		pass->SetRootSignature(SlotsLayoutMiscGraphics);
		pass->SetProgram(program);
		uint64_t depthStencil = 0, renderTargets = 0;
		if (flags & GFXResourceFlagUsageDSV) {
			TDepthStencilViewDesc binding;
			binding.m_resource = target;
			binding.m_firstSlice = uint16_t(slice);
			binding.m_sliceCount = 1;
			depthStencil = pass->AddDepthStencil(binding);
		} else {
			const TRenderTargetBinding binding{target, 0, uint16_t(mip), uint16_t(slice)};
			renderTargets = pass->AddRenderTargets(&binding, 1);
		}
		pass->SetTargets(depthStencil, renderTargets);
		pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(&view, 1));
		// The pixel shader reads the source at its target pixel plus this
		// offset.
		const int32_t constants[2] = {int32_t(m_source.m_x - x), int32_t(m_source.m_y - y)};
		pass->SetRootConstantBuffer(1, TSubresourceBinding(queue->UploadBuffer(constants, sizeof constants, kQueueGraphics), 0, 0));
		// The viewport confines the single triangle to the destination rectangle; nothing outside
		// of it is touched.
		pass->SetViewport({int32_t(x), int32_t(y), 0, int32_t(x + m_width), int32_t(y + m_height), 1}, 0.0f, 1.0f);
		pass->Draw(3, 0, 1, 0);
		queue->AddPass(std::move(made));
	} else {
		MOR::RCPtr<TRenderPass> made = graph->CreateComputePass(kQueueGraphics);
		auto* pass = Made<TComputePass>(made);
		pass->SetRootSignature(SlotsLayoutMiscCompute);
		// The order is destination origin, source origin, size. The compute shader gets the two
		// origins apart, where the pixel shader gets their difference.
		const uint32_t constants[6] = {x, y, m_source.m_x, m_source.m_y, m_width, m_height};
		pass->SetRootConstantBuffer(0, TSubresourceBinding(queue->UploadBuffer(constants, sizeof constants, kQueueGraphics), 0, 0));
		pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(&view, 1));
		const TUAVViewDesc output(target, MOR::fmt_invalid, uint16_t(mip), uint16_t(slice), 1);
		pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(&output, 1));
		pass->SetProgram(program);
		// A group covers 8 x 8 texels, rounded up: a width of 100 takes 13 groups.
		pass->Dispatch((m_width + 7) / 8, (m_height + 7) / 8, 1);
		queue->AddPass(std::move(made));
	}

	if (!temporary)
		return true;
	// This pass now copies the shader's result into the destination.
	SetCopy(m_width, m_height, 1, m_destination.m_resource, m_destination.m_mip, m_destination.m_x, m_destination.m_y,
			m_destination.m_z, temporary, 0, 0, 0, 0);
	// False queues this pass after the shader pass added above, so the copy reads a finished
	// temporary.
	return false;
}

int D3D12MemCopyPass::Record(TSubmissionRecorder* base)
{
	auto* recorder = static_cast<D3D12SubmissionRecorder*>(base);
	const GFXResource* dst = m_destination.m_resource;
	const GFXResource* src = m_source.m_resource;
	// Either side may lack memory, because its creation failed or because the staging memory was
	// handed over; the copy is then left out.
	if (!HasMemory(dst) || !HasMemory(src))
		return 0;
	ID3D12GraphicsCommandList* list = recorder->CurrentCommandList(m_queue);
	if (!list)
		return 0;
	D3D12RenderDevice* device = recorder->m_device;
	if (!IsTextureKind(dst->m_desc.m_kind)) {
		uint64_t dstOffset = 0, srcOffset = 0;
		ID3D12Resource* to = NativeOf(device, dst, &dstOffset);
		ID3D12Resource* from = NativeOf(device, src, &srcOffset);
		// Positions in a buffer are bytes, counted from the resource's own start inside the native
		// one.
		list->CopyBufferRegion(to, dstOffset + m_destination.m_x, from, srcOffset + m_source.m_x, m_width);
		return 0;
	}
	// The source box counts the source's texels: a copy between block and
	// texel formats moves one block per texel.
	const uint32_t srcFormat = src->m_desc.m_format, dstFormat = dst->m_desc.m_format;
	// m_width and m_height count destination texels. A 64 wide copy into blocks of 4 from a texel
	// format reads (64 * 1 + 3) / 4 = 16 source texels; with equal block sizes the size stays 64.
	const uint32_t s = BlockOf(srcFormat), d = BlockOf(dstFormat);
	const uint32_t width = (m_width * s + d - 1) / d, height = (m_height * s + d - 1) / d;
	// A volume takes one call for all of its slices, as they belong to one subresource and the box
	// spans them.
	if (dst->m_desc.m_kind == kResourceTexture3D) {
		const D3D12_TEXTURE_COPY_LOCATION to = CopyLocation(device, dst, m_destination.m_mip, 0, 0);
		const D3D12_TEXTURE_COPY_LOCATION from = CopyLocation(device, src, m_source.m_mip, 0, 0);
		const D3D12_BOX box{m_source.m_x,         m_source.m_y,          m_source.m_z,
							m_source.m_x + width, m_source.m_y + height, m_source.m_z + m_depth};
		list->CopyTextureRegion(&to, m_destination.m_x, m_destination.m_y, m_destination.m_z, &from, &box);
		return 0;
	}
	const bool depthStencil = (dst->m_desc.m_flags | src->m_desc.m_flags) & GFXResourceFlagUsageDSV;
	const uint32_t srcPlanes = IsTwoPlane(srcFormat) ? 2 : 1, dstPlanes = IsTwoPlane(dstFormat) ? 2 : 1;
	// Pairs the planes by what they hold. From a two-plane source into a float32 texture only
	// plane 0 is copied; a float32 source goes into plane 0 of a two-plane destination and a uint8
	// source into plane 1, which is how split uploads arrive.
	for (uint32_t plane = 0; plane < srcPlanes; ++plane) {
		int32_t into = -1;
		if (srcPlanes == dstPlanes)
			into = int32_t(plane);
		else if (srcPlanes == 2)
			into = dstFormat == PlaneFormat(srcFormat, plane) ? 0 : -1;
		else
			into = srcFormat == MOR::fmt_float32_c1 ? 0 : srcFormat == MOR::fmt_uint8_c1 ? 1 : -1;
		if (into < 0)
			continue;
		const D3D12_TEXTURE_COPY_LOCATION to =
			CopyLocation(device, dst, m_destination.m_mip, m_destination.m_z, uint32_t(into));
		// A volume's depth slices are not subresources: its slice is the
		// box's front.
		const bool volume = src->m_desc.m_kind == kResourceTexture3D;
		const uint32_t front = volume ? m_source.m_z : 0;
		const D3D12_TEXTURE_COPY_LOCATION from =
			CopyLocation(device, src, m_source.m_mip, volume ? 0 : m_source.m_z, plane);
		// No box and no offsets here: D3D12 copies depth-stencil subresources only whole, and
		// OnAddToQueue has sent partial copies to the shader.
		if (depthStencil) {
			list->CopyTextureRegion(&to, 0, 0, 0, &from, nullptr);
			continue;
		}
		const D3D12_BOX box{m_source.m_x, m_source.m_y, front, m_source.m_x + width, m_source.m_y + height, front + 1};
		list->CopyTextureRegion(&to, m_destination.m_x, m_destination.m_y, 0, &from, &box);
	}
	return 0;
}

// --- Upload ------------------------------------------------------------------------------------------

D3D12UploadPass* D3D12UploadPass::Make(D3D12SubmissionGraph* graph, uint8_t queue)
{
	D3D12UploadPass* pass = TPassFreeList<D3D12UploadPass>::Take();
	if (!pass)
		return new D3D12UploadPass(graph, queue);
	pass->m_graph = graph;
	pass->m_queue = queue;
	return pass;
}

// Destroys the pass and builds a new one in the same storage, which puts every member back to its
// default and releases the staging memory. Graph and queue are saved first, because the members
// end with the old object.
void D3D12UploadPass::Destroy()
{
	D3D12SubmissionGraph* graph = m_graph;
	const uint8_t queue = m_queue;
	this->~D3D12UploadPass();
	TPassFreeList<D3D12UploadPass>::Give(new (this) D3D12UploadPass(graph, queue));
}

HRESULT D3D12UploadPass::Map(void** pointer)
{
	*pointer = nullptr;
	// Missing staging memory shows up here as E_OUTOFMEMORY, so the callers need not check the
	// creation themselves.
	ID3D12Resource* resource = HasMemory(m_staging) ? m_staging->m_deviceData->m_resource : nullptr;
	if (!resource)
		return E_OUTOFMEMORY;
	// An empty read range tells D3D12 that the processor will not read what the memory held
	// before.
	const D3D12_RANGE nothingRead{0, 0};
	void* mapped = nullptr;
	const HRESULT result = resource->Map(0, &nothingRead, &mapped);
	if (FAILED(result))
		return result;
	D3D12RenderDevice* device = m_graph->m_device;
	// Map gives the start of the native resource; a suballocated staging buffer begins further in.
	// m_mapped is also what tells EndUpload that an upload is open.
	m_mapped = static_cast<uint8_t*>(mapped) + std::max<int64_t>(device->GetSuballocationOffset(m_staging), 0);
	*pointer = m_mapped;
	return S_OK;
}

HRESULT D3D12UploadPass::BeginBufferUpload(GFXResource* destination, uint32_t, uint32_t offset, uint32_t size,
										   void** pointer)
{
	// The caller may leave bytes of the region unwritten; they read as cleared.
	return BeginBuffer(destination, offset, size, false, pointer);
}

HRESULT D3D12UploadPass::BeginBufferOverwrite(GFXResource* destination, uint32_t offset, uint32_t size,
											  void** pointer)
{
	// The caller promises to write the whole region, as the staging buffer may still hold an
	// earlier upload.
	return BeginBuffer(destination, offset, size, true, pointer);
}

HRESULT D3D12UploadPass::BeginBuffer(GFXResource* destination, uint32_t offset, uint32_t size, bool overwritten,
									 void** pointer)
{
	*pointer = nullptr;
	if (!destination || destination->m_desc.m_kind != kResourceBuffer)
		return E_INVALIDARG;
	const uint64_t bytes = destination->m_desc.BufferSize();
	// A size of 0 means the rest of the buffer: 1000 bytes from offset 200 on are 800.
	if (!size)
		size = uint32_t(bytes > offset ? bytes - offset : 0);
	// The offset is tested first so that the subtraction cannot wrap. An empty region, such as a
	// size of 0 at the very end, is refused too.
	if (!size || offset > bytes || size > bytes - offset)
		return E_INVALIDARG;
	m_destination = destination;
	m_region = {offset, 0, 0, size, 1, 1, 0};
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	const uint32_t uncleared = overwritten ? uint32_t(GFXResourceFlagUncleared) : 0u;
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCPUWrite | uncleared;
	desc.m_format = destination->m_desc.m_format;
	desc.m_extent[0] = size;
	// A kept buffer holds what its last upload wrote: only an upload that
	// writes its whole region may take one; the others read as cleared.
	m_staging = overwritten ? m_graph->KeptBuffer(desc) : m_graph->m_device->CreateResource(desc);
	const HRESULT result = Map(pointer);
	// Only a native buffer of its own is padded: the width of a suballocated one spans other
	// users' ranges, and clearing up to it would overwrite them.
	if (overwritten && *pointer && !m_staging->m_deviceData->m_suballocation) {
		// The staging buffer is rounded up past the region: its tail reads
		// as it did from cleared memory.
		const uint64_t whole = m_staging->m_deviceData->m_resource->GetDesc().Width;
		if (size < whole)
			memset(m_mapped + size, 0, size_t(whole - size));
	}
	return result;
}

HRESULT D3D12UploadPass::BeginTextureUpload(GFXResource* destination, uint32_t mip, uint32_t x, uint32_t y,
											uint32_t z, uint32_t width, uint32_t height, uint32_t depth,
											uint32_t* rowPitch, uint32_t* slicePitch, void** pointer)
{
	*pointer = nullptr;
	*rowPitch = *slicePitch = 0;
	if (!destination || !IsTextureKind(destination->m_desc.m_kind) ||
		mip >= ResourceMipCount(destination->m_desc))
		return E_INVALIDARG;
	const GFXResourceDesc& target = destination->m_desc;
	// Sizes are rounded up to whole blocks, as block formats are stored that way: a level 10
	// texels wide counts as 12 with blocks of 4. The caller's width and height are rounded alike.
	const uint32_t block = BlockOf(target.m_format);
	const uint32_t mipWidth = AlignUp(Level(TextureWidth(target), mip), block);
	const uint32_t mipHeight = AlignUp(Level(TextureHeight(target), mip), block);
	// A volume loses slices with each mip, an array does not.
	const uint32_t layers = target.m_kind == kResourceTexture3D ? Level(TextureLayers(target), mip) : TextureLayers(target);
	// A zero extent means what is left of the level from the start on, and Below turns a start
	// past the end into 0, which the test below refuses.
	width = AlignUp(width ? width : Below(mipWidth, x), block);
	height = AlignUp(height ? height : Below(mipHeight, y), block);
	depth = depth ? depth : Below(layers, z);
	// A region outside the level would make the copy write past it. The
	// staging texture of a flat destination holds one slice: the slices of
	// an array go up one upload each.
	const bool flat = target.m_kind == kResourceTexture2D || target.m_kind == kResourceCube;
	if (!width || !height || !depth || x > mipWidth || width > mipWidth - x || y > mipHeight ||
		height > mipHeight - y || z > layers || depth > layers - z || (flat && depth > 1))
		return E_INVALIDARG;
	m_destination = destination;
	// Kept with rounded extents for the copy that OnAddedToQueue makes.
	m_region = {x, y, z, width, height, depth, mip};
	GFXResourceDesc desc;
	desc.Init(flat ? kResourceTexture2D : kResourceTexture3D);
	desc.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCPUWrite;
	desc.m_format = target.m_format;
	desc.m_extent[0] = width;
	desc.m_extent[1] = height;
	desc.m_extent[2] = flat ? 1 : depth;
	desc.m_extent[3] = 1;
	m_staging = m_graph->m_device->CreateResource(desc);
	// The pitches stay 0 when there is no staging texture; Map then returns the error.
	if (m_staging) {
		const TUploadFootprint footprint = GetUploadFootprint(m_staging->m_desc);
		*rowPitch = uint32_t(footprint.m_alignedRowPitch);
		*slicePitch = uint32_t(footprint.m_slicePitch);
	}
	return Map(pointer);
}

void D3D12UploadPass::EndUpload()
{
	// An upload that never got its memory, or was ended before, has nothing to do here.
	if (!HasMemory(m_staging) || !m_mapped)
		return;
	// Has to come before Unmap, as it reads the packed texels through m_mapped.
	if (m_destination && IsTwoPlane(m_destination->m_desc.m_format))
		SplitPlanes();
	m_staging->m_deviceData->m_resource->Unmap(0, nullptr);
	m_mapped = nullptr;
}

void D3D12UploadPass::SplitPlanes()
{
	// A texel holds the depth in its first bytes (24 bits of four, or a
	// float of eight) and the stencil in the byte after them.
	const uint32_t format = m_destination->m_desc.m_format;
	const bool narrow = format == MOR::fmt_unorm_r24_uint_g8;
	const uint32_t texelBytes = narrow ? 4 : 8, depthBytes = narrow ? 3 : 4;
	const GFXResourceDesc& packed = m_staging->m_desc;
	const TUploadFootprint from = GetUploadFootprint(packed);
	const uint32_t slices = packed.m_kind == kResourceTexture3D ? std::max(packed.m_extent[2], 1u) : 1;
	D3D12RenderDevice* device = m_graph->m_device;
	for (uint32_t plane = 0; plane < 2; ++plane) {
		// The plane inherits kind, extents and flags from the packed staging texture and differs
		// in its format only, so its pitches must be asked for anew.
		GFXResourceDesc desc = packed;
		desc.m_format = EDataFormat(PlaneFormat(format, plane));
		m_planes[plane] = device->CreateResource(desc);
		void* mapped = nullptr;
		const D3D12_RANGE nothingRead{0, 0};
		if (!HasMemory(m_planes[plane]) ||
			FAILED(m_planes[plane]->m_deviceData->m_resource->Map(0, &nothingRead, &mapped))) {
			// Both planes go when one fails, so that OnAddedToQueue queues neither and depth and
			// stencil cannot come from different uploads.
			m_planes[0].reset();
			m_planes[1].reset();
			return;
		}
		const TUploadFootprint to = GetUploadFootprint(desc);
		uint8_t* out = static_cast<uint8_t*>(mapped) + std::max<int64_t>(device->GetSuballocationOffset(m_planes[plane]), 0);
		for (uint32_t slice = 0; slice < slices; ++slice)
			for (uint32_t row = 0; row < packed.m_extent[1]; ++row) {
				const uint8_t* texel = m_mapped + slice * from.m_slicePitch + row * from.m_alignedRowPitch;
				uint8_t* target = out + slice * to.m_slicePitch + row * to.m_alignedRowPitch;
				// A 24-bit texel of bytes 11 22 33 44 becomes 11 22 33 00 in the depth plane and
				// 44 in the stencil plane. An eight-byte texel gives its first four bytes to the
				// depth and the fifth to the stencil; the other three are skipped.
				for (uint32_t x = 0; x < packed.m_extent[0]; ++x, texel += texelBytes) {
					if (plane == 1) {
						*target++ = texel[depthBytes];
						continue;
					}
					memcpy(target, texel, depthBytes);
					// The unused byte beside a 24-bit depth stays clear.
					if (narrow)
						target[3] = 0;
					target += 4;
				}
			}
		m_planes[plane]->m_deviceData->m_resource->Unmap(0, nullptr);
	}
}

HRESULT D3D12UploadPass::UploadBytes(GFXResource* destination, uint32_t, uint32_t offset, uint32_t size,
									 const void* bytes)
{
	void* pointer = nullptr;
	// The memcpy below fills the whole region, so a kept staging buffer will do.
	const HRESULT result = BeginBuffer(destination, offset, size, true, &pointer);
	if (FAILED(result))
		return result;
	// The region's width and not the size argument, which may be 0 for the rest of the buffer; the
	// source must hold that many bytes.
	memcpy(pointer, bytes, m_region.m_width);
	EndUpload();
	return S_OK;
}

HRESULT D3D12UploadPass::UploadTexture(GFXResource* destination, uint32_t mip, uint32_t x, uint32_t y, uint32_t z,
									   uint32_t width, uint32_t height, uint32_t depth, const void* bytes,
									   uint32_t sourceRowPitch, uint32_t sourceSlicePitch)
{
	uint32_t rowPitch = 0, slicePitch = 0;
	void* pointer = nullptr;
	const HRESULT result =
		BeginTextureUpload(destination, mip, x, y, z, width, height, depth, &rowPitch, &slicePitch, &pointer);
	if (FAILED(result))
		return result;
	const MOR::TDataFormatInfo& info = MOR::GetDataFormatInfo(destination->m_desc.m_format);
	const uint32_t block = BlockOf(destination->m_desc.m_format);
	// Bytes in one row of blocks. With 4 bits a texel and blocks of 4, a width of 64 gives 4 * 64
	// * 4 / 8 = 128 bytes, or 16 blocks of 8.
	const size_t rowBytes = size_t(block) * m_region.m_width * uint32_t(info.m_bits) / 8;
	const uint32_t rows = m_region.m_height / block;
	// A pitch of 0 means that the source is tightly packed, rows in blocks and slices right behind
	// one another.
	if (!sourceRowPitch)
		sourceRowPitch = uint32_t(rowBytes);
	if (!sourceSlicePitch)
		sourceSlicePitch = sourceRowPitch * rows;
	auto* to = static_cast<uint8_t*>(pointer);
	const auto* from = static_cast<const uint8_t*>(bytes);
	for (uint32_t slice = 0; slice < m_region.m_depth; ++slice) {
		uint8_t* target = to + size_t(slice) * slicePitch;
		const uint8_t* source = from + size_t(slice) * sourceSlicePitch;
		// One copy for the slice is possible only when neither side pads its rows; staging rows
		// are often longer, as D3D12 aligns their pitch.
		if (rowPitch == rowBytes && sourceRowPitch == rowBytes) {
			memcpy(target, source, rowBytes * rows);
			continue;
		}
		for (uint32_t row = 0; row < rows; ++row)
			memcpy(target + size_t(row) * rowPitch, source + size_t(row) * sourceRowPitch, rowBytes);
	}
	EndUpload();
	return S_OK;
}

void D3D12UploadPass::OnAddedToQueue(TSubmissionQueue* queue)
{
	// Nothing was begun, or its staging resource could not be made: no copy is queued.
	if (!m_destination || !m_staging)
		return;
	const bool textured = IsTextureKind(m_destination->m_desc.m_kind);
	const auto copyFrom = [&](const MOR::RCPtr<GFXResource>& staging) {
		MOR::RCPtr<TRenderPass> copy = queue->m_graph->CreateMemCopyPass(kQueueGraphics);
		if (textured)
			Made<TMemCopyPass>(copy)->SetCopy(m_region.m_width, m_region.m_height, m_region.m_depth, m_destination,
											  m_region.m_mip, m_region.m_x, m_region.m_y, m_region.m_z, staging, 0, 0,
											  0, 0);
		else
			Made<TMemCopyPass>(copy)->SetCopy(m_region.m_width, 1, 1, m_destination, 0, m_region.m_x, 0, 0, staging,
											  0, 0, 0, 0);
		queue->AddPass(std::move(copy));
	};
	// Buffers and single-plane textures go up straight from the staging memory.
	if (!textured || !IsTwoPlane(m_destination->m_desc.m_format)) {
		copyFrom(m_staging);
		return;
	}
	// Packed depth-stencil rows reach the GPU only as their two planes.
	if (m_planes[0] && m_planes[1]) {
		copyFrom(m_planes[0]);
		copyFrom(m_planes[1]);
	}
}

// A region as wide as the buffer has to start at 0, because BeginBuffer refuses one that runs past
// the end. A block texture whose size is no multiple of its block answers false, as the region's
// extents were rounded up.
bool D3D12UploadPass::OverwritesResource(GFXResource* resource) const
{
	if (!resource || resource != m_destination)
		return false;
	const GFXResourceDesc& desc = resource->m_desc;
	if (desc.m_kind == kResourceBuffer)
		return m_region.m_width == desc.BufferSize();
	return ResourceMipCount(desc) == 1 && m_region.m_width == TextureWidth(desc) &&
		   m_region.m_height == TextureHeight(desc) && m_region.m_depth == TextureLayers(desc);
}

// Does not call back: the copies queued for the upload report the usage. What it may do is rename,
// and that has to come before those copies are asked for theirs.
void D3D12UploadPass::ForEachResourceUsage(UsageCallback)
{
	// A buffer without memory of its own that the upload fills whole reads
	// the staging memory for this frame, with no copy.
	GFXResource* target = m_destination;
	const int64_t setting = D3DAllowResourceRename.m_value;
	// Device data on the target means that it already has a place of its own. The upload must
	// cover the whole buffer, as the renamed memory would otherwise lack the bytes outside the
	// region.
	if (setting <= 0 || !target || target->m_deviceData || !HasMemory(m_staging) ||
		target->m_desc.m_kind != kResourceBuffer || target->m_desc.BufferSize() != m_region.m_width ||
		(target->m_desc.m_flags & GFXResourceFlagPersistent))
		return;
	const uint32_t barred = setting == 1 ? GFXResourceFlagUsageSRV | GFXResourceFlagUsageUAV |
											   GFXResourceFlagUsageVBV | GFXResourceFlagUsageIBV
										 : GFXResourceFlagUsageUAV;
	if (target->m_desc.m_flags & barred)
		return;
	// The record keeps the memory until the GPU is done with the frame and holds the target while
	// it is linked; FinishFrame cuts the link.
	TransientRecord& record = m_graph->m_transientRecords[0].emplace_back();
	record.m_part = std::make_unique<D3D12ResourceData>(target);
	record.m_resource = target;
	D3D12ResourceData& part = *record.m_part;
	D3D12ResourceData& staging = *m_staging->m_deviceData;
	// Swapped member by member, so that the staging data ends up with the new part's empty fields
	// and its deletion below frees none of the memory in use.
	std::swap(part.m_resource, staging.m_resource);
	std::swap(part.m_allocation, staging.m_allocation);
	std::swap(part.m_suballocation, staging.m_suballocation);
	std::swap(part.m_heapAllocator, staging.m_heapAllocator);
	std::swap(part.m_heapAddress, staging.m_heapAddress);
	part.m_trackingBits = 0;
	// Memory the processor writes for the GPU lives in an upload heap, whose D3D12 resources stay
	// in this state; no barrier may move them out of it.
	part.m_state = D3D12_RESOURCE_STATE_GENERIC_READ;
	target->m_deviceData = &part;
	delete m_staging->m_deviceData;
	// Tells the copy that its source was handed over. A kept buffer thereby also stops being as it
	// was made, and KeptBuffer will reuse its entry for a new one.
	m_staging->m_deviceData = nullptr;
}

// --- Download ------------------------------------------------------------------------------------------

bool D3D12DownloadPass::OnAddToQueue(TSubmissionQueue* queue)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return false;
	for (TDownloadRegion& region : m_regions) {
		// Cleared first, so that a region skipped below has no readback and MapRegion reports an
		// error instead of old contents.
		region.m_readback.reset();
		const GFXResource* source = region.m_resource;
		if (!source)
			continue;
		const GFXResourceDesc& desc = source->m_desc;
		GFXResourceDesc readback;
		MOR::RCPtr<TRenderPass> copy = queue->m_graph->CreateMemCopyPass(kQueueGraphics);
		if (!IsTextureKind(desc.m_kind)) {
			const uint64_t bytes = desc.BufferSize();
			// A width of 0 asks for the rest of the buffer from m_x on, and the result is written
			// back to the region for whoever reads it.
			if (!region.m_width)
				region.m_width = uint32_t(bytes > region.m_x ? bytes - region.m_x : 0);
			if (region.m_x > bytes || region.m_width > bytes - region.m_x || !region.m_width)
				continue;
			readback.Init(kResourceBuffer);
			readback.m_format = MOR::fmt_uint8_c1;
			readback.m_extent[0] = region.m_width;
		} else {
			const uint32_t mip = region.m_mip;
			// The slices of an array or cube do not shrink with the mip.
			const uint32_t layers =
				desc.m_kind == kResourceTexture3D ? Level(TextureLayers(desc), mip) : TextureLayers(desc);
			if (!region.m_width)
				region.m_width = Below(Level(TextureWidth(desc), mip), region.m_x);
			if (!region.m_height)
				region.m_height = Below(Level(TextureHeight(desc), mip), region.m_y);
			if (!region.m_depth)
				region.m_depth = Below(layers, region.m_z);
			// The region is skipped, not the pass: the others are still read back.
			if (!region.m_width || !region.m_height || !region.m_depth || mip >= ResourceMipCount(desc))
				continue;
			// A single slice of a volume fits a flat readback texture.
			const bool volume = desc.m_kind == kResourceTexture3D && region.m_depth > 1;
			readback.Init(volume ? kResourceTexture3D : kResourceTexture2D);
			// Picks one plane of a depth-stencil source; for other formats plane 0 is the format
			// itself.
			readback.m_format = EDataFormat(PlaneFormat(desc.m_format, region.m_plane));
			readback.m_extent[0] = region.m_width;
			readback.m_extent[1] = region.m_height;
			readback.m_extent[2] = volume ? region.m_depth : 1;
			readback.m_extent[3] = 1;
		}
		readback.m_flags = GFXResourceFlagPersistent | GFXResourceFlagUsageCPURead;
		region.m_readback = device->CreateResource(readback);
		if (!region.m_readback)
			continue;
		if (IsTextureKind(desc.m_kind))
			Made<TMemCopyPass>(copy)->SetCopy(region.m_width, region.m_height, region.m_depth, region.m_readback, 0,
											  0, 0, 0, region.m_resource, region.m_mip, region.m_x, region.m_y,
											  region.m_z);
		else
			Made<TMemCopyPass>(copy)->SetCopy(region.m_width, 1, 1, region.m_readback, 0, 0, 0, 0,
											  region.m_resource, 0, region.m_x, 0, 0);
		queue->AddPass(std::move(copy));
	}
	// Keeps the pass in the queue behind its copies, so that it lives on until the frame is
	// retired and its listeners can run.
	return false;
}

HRESULT D3D12DownloadPass::MapRegion(const TDownloadRegion* region, uint32_t* rowPitch, uint32_t* slicePitch,
									 const void** pointer)
{
	*pointer = nullptr;
	*rowPitch = *slicePitch = 0;
	// The contents are valid only after the GPU has finished the copy, which holds when
	// FinishFrame has handed the pass to its listeners.
	if (!region || !HasMemory(region->m_readback))
		return E_INVALIDARG;
	const TUploadFootprint footprint = GetUploadFootprint(region->m_readback->m_desc);
	*rowPitch = uint32_t(footprint.m_alignedRowPitch);
	*slicePitch = uint32_t(footprint.m_slicePitch);
	void* mapped = nullptr;
	// A null read range means that the processor may read the whole resource.
	const HRESULT result = region->m_readback->m_deviceData->m_resource->Map(0, nullptr, &mapped);
	if (FAILED(result))
		return result;
	RenderDevice* device = g_RenderDevice.load();
	const int64_t offset = device && device->m_kind == DeviceKindD3D12
							   ? static_cast<D3D12RenderDevice*>(device)->GetSuballocationOffset(region->m_readback)
							   : 0;
	*pointer = static_cast<const uint8_t*>(mapped) + std::max<int64_t>(offset, 0);
	return S_OK;
}

void D3D12DownloadPass::UnmapRegion(const TDownloadRegion* region)
{
	if (!region || !HasMemory(region->m_readback))
		return;
	// An empty written range tells D3D12 that the processor changed nothing.
	const D3D12_RANGE nothingWritten{0, 0};
	region->m_readback->m_deviceData->m_resource->Unmap(0, &nothingWritten);
}

// --- Mip generation ------------------------------------------------------------------------------------

D3D12MipGenPass* D3D12MipGenPass::Make(const MOR::RCPtr<GFXResource>& texture, uint8_t queue)
{
	D3D12MipGenPass* pass = TPassFreeList<D3D12MipGenPass>::Take();
	if (!pass)
		return new D3D12MipGenPass(texture, queue);
	pass->m_texture = texture;
	pass->m_queue = queue;
	return pass;
}

void D3D12MipGenPass::Destroy()
{
	// Saved because the member ends with the old object. The pass is rebuilt with a null texture,
	// so the free list holds no texture alive.
	const uint8_t queue = m_queue;
	this->~D3D12MipGenPass();
	TPassFreeList<D3D12MipGenPass>::Give(new (this) D3D12MipGenPass(nullptr, queue));
}

bool D3D12MipGenPass::OnAddToQueue(TSubmissionQueue* queue)
{
	D3D12SubmissionGraph* graph = GraphOf(queue);
	// Every path through this method returns true: the pass is replaced by those it queues and is
	// not recorded itself.
	if (!m_texture || !IsTextureKind(m_texture->m_desc.m_kind))
		return true;
	const GFXResourceDesc& desc = m_texture->m_desc;
	const uint32_t mips = ResourceMipCount(desc);
	// Zero counts and extents mean everything from the given start on.
	if (!m_levelCount)
		m_levelCount = Below(mips, m_firstMip);
	if (!m_width)
		m_width = Below(TextureWidth(desc), m_x);
	if (!m_height)
		m_height = Below(TextureHeight(desc), m_y);
	if (!m_sliceCount)
		m_sliceCount = Below(TextureLayers(desc), m_firstSlice);
	// Levels past the texture's last mip are not there to fill.
	m_levelCount = std::min(m_levelCount, Below(mips, m_firstMip));
	// The level count includes the source level, so a count of 1 leaves nothing to fill.
	if (m_levelCount < 2 || !m_width || !m_height || !m_sliceCount)
		return true;

	MOR::RCPtr<GFXResource> drawn[1 + std::size(m_alike)];
	uint32_t drawCount = 0;
	// Index 0 is the texture itself, the rest are those that share its settings. They must match
	// in kind, size, layers and mips, since one rectangle and one range of levels serve them all.
	for (size_t i = 0; i <= std::size(m_alike); ++i) {
		const MOR::RCPtr<GFXResource>& texture = i ? m_alike[i - 1] : m_texture;
		if (!texture)
			continue;
		const GFXResourceDesc& own = texture->m_desc;
		if (i && (own.m_kind != desc.m_kind || TextureWidth(own) != TextureWidth(desc) ||
				  TextureHeight(own) != TextureHeight(desc) || TextureLayers(own) != TextureLayers(desc) ||
				  ResourceMipCount(own) != mips))
			continue;
		// Compute comes first. A texture it refuses is gathered for DrawLevels, which needs to
		// read it as a shader resource; one without that usage is left as it is.
		if (!GenerateByCompute(queue, graph, texture) && (own.m_flags & GFXResourceFlagUsageSRV))
			drawn[drawCount++] = texture;
	}
	if (drawCount)
		DrawLevels(queue, graph, drawn, drawCount);
	return true;
}

bool D3D12MipGenPass::GenerateByCompute(TSubmissionQueue* queue, D3D12SubmissionGraph* graph,
										const MOR::RCPtr<GFXResource>& texture)
{
	const GFXResourceDesc& desc = texture->m_desc;
	if (!(desc.m_flags & GFXResourceFlagUsageUAV))
		return false;
	if (SinglePassDownsample::CanGenerateMips(desc)) {
		const uint32_t limit = graph->m_device->m_limits[5].m_values[2];
		// Two calls are needed only for more than six levels under a lower limit.
		if (limit >= 14 || m_levelCount <= 6) {
			SinglePassDownsample::Record(queue, m_queue, texture, m_x, m_y, m_firstSlice, m_width, m_height,
										 m_sliceCount, m_firstMip, m_levelCount, m_reduce);
		} else {
			// The downsampler fills at most six levels a call.
			SinglePassDownsample::Record(queue, m_queue, texture, m_x, m_y, m_firstSlice, m_width, m_height,
										 m_sliceCount, m_firstMip, 6, m_reduce);
			// Starts from the last level the first call filled. With 9 levels from mip 0 that call
			// covers mips 0 to 5 and this one 5 to 8; position and size shrink by 32, so a width
			// of 512 goes in as 16.
			SinglePassDownsample::Record(queue, m_queue, texture, m_x >> 5, m_y >> 5, m_firstSlice,
										 std::max(m_width >> 5, 1u), std::max(m_height >> 5, 1u), m_sliceCount,
										 m_firstMip + 5, m_levelCount - 5, m_reduce);
		}
		return true;
	}
	const uint8_t caps = desc.m_format < MOR::kDataFormatCount ? graph->m_device->m_formatCaps[desc.m_format] : 0;
	// A format that lacks either of the two low capability bits is left to the drawing path.
	if ((caps & 3) != 3)
		return false;
	ComputeLevels(queue, graph, texture);
	return true;
}

void D3D12MipGenPass::ComputeLevels(TSubmissionQueue* queue, D3D12SubmissionGraph* graph,
									const MOR::RCPtr<GFXResource>& texture)
{
	// The shader reads the views as arrays, one slice per dispatch layer.
	const bool array = ArrayViews(texture->m_desc);
	const GFXResourceDesc& desc = texture->m_desc;
	ProgramHandle* program = PassProgram(graph, kGenerateMipsShader,
										 GenerateMipsVariant(desc.m_format, m_reduce, false, array),
										 GenerateMipsDefines());
	// Each step reads the level before it and writes its own, so the passes must stay in this
	// order. The first level of the range is only read.
	for (uint32_t step = 1; step < m_levelCount; ++step) {
		// A 100 x 60 region is 12 x 7 at step 3 and takes 2 x 1 groups of 8 x 8.
		const uint32_t width = std::max(m_width >> step, 1u), height = std::max(m_height >> step, 1u);
		const uint32_t constants[4] = {m_x >> step, m_y >> step, width, height};
		MOR::RCPtr<GFXResource> buffer = queue->UploadBuffer(constants, sizeof constants, kQueueGraphics);
		MOR::RCPtr<TRenderPass> made = graph->CreateComputePass(m_queue);
		auto* pass = Made<TComputePass>(made);
		pass->SetRootSignature(SlotsLayoutMiscCompute);
		pass->SetRootConstantBuffer(0, TSubresourceBinding(buffer, 0, 0));
		const TUAVViewDesc views[2] = {
			TUAVViewDesc(texture, MOR::fmt_invalid, uint16_t(m_firstMip + step - 1), uint16_t(m_firstSlice),
						 uint16_t(m_sliceCount)),
			TUAVViewDesc(texture, MOR::fmt_invalid, uint16_t(m_firstMip + step), uint16_t(m_firstSlice),
						 uint16_t(m_sliceCount)),
		};
		pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(views, 2));
		pass->SetProgram(program);
		pass->Dispatch((width + 7) >> 3, (height + 7) >> 3, array ? m_sliceCount : 1);
		queue->AddPass(std::move(made));
	}
}

void D3D12MipGenPass::DrawLevels(TSubmissionQueue* queue, D3D12SubmissionGraph* graph,
								 const MOR::RCPtr<GFXResource>* textures, uint32_t count)
{
	// The size of the first level to fill, which is the largest; the smaller ones use the top-left
	// corner of the same intermediate.
	const uint32_t width = m_width > 3 ? m_width >> 1 : 1, height = m_height > 3 ? m_height >> 1 : 1;
	// The levels' constants of every texture share one buffer, a root
	// constant buffer's alignment apart, filled by one upload.
	constexpr uint32_t kStride = 256;
	const uint32_t steps = m_levelCount - 1;
	// One buffer a thread, so that its storage serves later calls; assign zeroes the gaps between
	// the blocks. Block k * steps + step - 1 belongs to texture k: with 4 levels, step 2 of the
	// second texture starts at 256 * (3 + 1) = 1024.
	thread_local std::vector<uint8_t> t_constants;
	t_constants.assign(size_t(kStride) * steps * count, 0);
	constexpr size_t kFormats = 1 + std::extent_v<decltype(m_alike)>;
	MOR::RCPtr<GFXResource> intermediates[kFormats];
	ProgramHandle* programs[kFormats] = {};
	bool any = false;
	for (uint32_t k = 0; k < count; ++k) {
		const uint32_t format = textures[k]->m_desc.m_format;
		// On one queue the draws and copies run in order: the graph's kept
		// intermediate serves every call. Copies on another queue might
		// still read it when the next call draws.
		intermediates[k] = m_queue == kQueueGraphics ? graph->MipIntermediate(format, width, height)
													 : CreateTexture2D(GFXResourceFlagUsageRTV, format, width, height);
		// The texture is skipped here and in the loop below; its blocks stay zero, so the offsets
		// of the others do not move.
		if (!intermediates[k])
			continue;
		if (!any)
			m_intermediate = intermediates[k];
		any = true;
		programs[k] = PassProgram(graph, kGenerateMipsShader,
								  GenerateMipsVariant(format, m_reduce, true, ArrayViews(textures[k]->m_desc)),
								  GenerateMipsDefines());
		// The real extents and not those asked for, as a kept intermediate may be larger.
		const float across = float(intermediates[k]->m_desc.m_extent[0]);
		const float down = float(intermediates[k]->m_desc.m_extent[1]);
		for (uint32_t step = 1; step < m_levelCount; ++step) {
			// The quad covers the top-left part of the intermediate that
			// matches the level's size.
			const float levelWidth = float(std::max(m_width >> step, 1u));
			const float levelHeight = float(std::max(m_height >> step, 1u));
			// The source origin counts in the level that is read, one above the level drawn.
			uint32_t constants[4] = {m_x >> (step - 1), m_y >> (step - 1)};
			// The quad's far corner in clip space, where y points up: a 64 x 32 level in a 256 x
			// 128 intermediate ends at (-0.5, 0.5).
			const float corner[2] = {2.0f * levelWidth / across - 1.0f, 1.0f - 2.0f * levelHeight / down};
			memcpy(&constants[2], corner, sizeof corner);
			memcpy(t_constants.data() + size_t(kStride) * (k * steps + step - 1), constants, sizeof constants);
		}
	}
	if (!any)
		return;
	const MOR::RCPtr<GFXResource> buffer =
		queue->UploadBuffer(t_constants.data(), uint32_t(t_constants.size()), kQueueGraphics);
	for (uint32_t k = 0; k < count; ++k) {
		if (!intermediates[k])
			continue;
		const MOR::RCPtr<GFXResource>& texture = textures[k];
		// Made once a texture: only the offset, level and slice change.
		TSubresourceBinding constants(buffer, kStride, 0);
		const TRenderTargetBinding target{intermediates[k], 0, 0, 0};
		TTextureViewDesc view(texture, MOR::fmt_invalid, 0, 1, 0, 1);
		// All levels of a slice share the one intermediate, so each draw must be followed by its
		// copy before the next draw overwrites it and reads the level just copied.
		for (uint32_t slice = m_firstSlice; slice < m_firstSlice + m_sliceCount; ++slice)
			for (uint32_t step = 1; step < m_levelCount; ++step) {
				constants.m_second = kStride * (k * steps + step - 1);
				MOR::RCPtr<TRenderPass> made = graph->CreateGraphicsPass();
				auto* pass = Made<TGraphicsPass>(made);
				pass->SetRootSignature(SlotsLayoutMiscGraphics);
				pass->SetRootConstantBuffer(1, constants);
				pass->SetRootConstantBuffer(0, constants);
				pass->SetTargets(0, pass->AddRenderTargets(&target, 1));
				view.m_firstMip = uint16_t(m_firstMip + step - 1);
				view.m_firstSlice = uint16_t(slice);
				pass->SetTable(TableShaderResources, 3, pass->AddShaderResourceViews(&view, 1));
				pass->SetProgram(programs[k]);
				pass->Draw(4, 0, 1, 0);
				queue->AddPass(std::move(made));

				// Brings the intermediate's corner to the rectangle's place in the level, with the
				// size that the quad covered.
				MOR::RCPtr<TRenderPass> copy = graph->CreateMemCopyPass(m_queue);
				Made<TMemCopyPass>(copy)->SetCopy(std::max(m_width >> step, 1u), std::max(m_height >> step, 1u), 1,
												  texture, m_firstMip + step, m_x >> step, m_y >> step, slice,
												  intermediates[k], 0, 0, 0, 0);
				queue->AddPass(std::move(copy));
			}
	}
}

// --- Present -------------------------------------------------------------------------------------------

void D3D12PresentPass::OnSubmitted(TSubmissionRecorder* base)
{
	auto* recorder = static_cast<D3D12SubmissionRecorder*>(base);
	D3D12RenderDevice* device = recorder->m_device;
	auto* swapchain = dynamic_cast<D3D12Swapchain*>(device->GetNativeResource(m_swapchain));
	// Without a D3D12 swapchain or a back buffer for this frame there is nothing to show.
	if (!swapchain || !m_backBuffer)
		return;
	int64_t index = -1;
	for (size_t i = 0; i < swapchain->m_buffers.size(); ++i)
		if (swapchain->m_buffers[i].m_resource.get() == m_backBuffer.get())
			index = int64_t(i);
	// Bit 0 of the swapchain's fourth extent carries the vertical sync setting. DXGI takes the
	// tearing flag only with a sync interval of 0, so the two go together.
	const bool verticalSync = m_swapchain->m_desc.m_extent[3] & 1;
	if (swapchain->m_swapchain)
		swapchain->m_swapchain->Present(verticalSync ? 1 : 0, verticalSync ? 0 : DXGI_PRESENT_ALLOW_TEARING);
	// Without an entry there is no fence value that says when the buffer is
	// free again.
	if (index < 0) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("%s", kPresentWithoutSwapchain);
	} else if (swapchain->m_fence && swapchain->m_fence->m_object.m_fence) {
		// Signalled behind the present on the same queue, so the buffer's value is reached only
		// after the GPU has passed the work that drew into it.
		device->Graphics().m_queue->Signal(swapchain->m_fence->m_object.m_fence,
										   swapchain->m_buffers[size_t(index)].m_fenceValue);
	}

	std::lock_guard guard(device->m_lock);
	GFXResource* const* owner = device->m_backBuffers.Find(m_backBuffer.get());
	if (!owner)
		return;
	// The owner pointer leads into the table and must be read before Erase removes the entry.
	ISwapchain* native = device->GetNativeResource(*owner);
	device->m_backBuffers.Erase(m_backBuffer.get());
	if (native)
		native->ReleaseBuffer();
}

} // namespace BT
