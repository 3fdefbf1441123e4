/*
 * Turns the calls that fill a graphics or compute pass into stored commands and later plays them
 * into a D3D12 command list. The fill side copies descriptions into arrays, hands out index ranges
 * into them and merges resource usage in a small hash table; the replay side reserves ring space,
 * writes the descriptors and walks the commands in order. Ranges stay relative to their array
 * until replay, when the ring bases are known. A root signature has to be set before the tables
 * and root buffers that rely on it, both for their stage bits and for their root indices. Finished
 * passes are emptied and put on a free list, or deleted when their recorder grew too long.
 */
#include "BT/device/reCommandRecorder-d3d12.h"

#include "BT/device/reSubmissionRecorder-d3d12.h"
#include "MOR/core/crDebug.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace BT {

namespace {

// The batch sizes are also the least number of descriptors the staging heaps must hold, as a batch
// is written there in full before it is copied.
constexpr uint32_t kSamplerBatch = 64;
constexpr uint32_t kViewBatch = 1024;
// 32 commands of 32 bytes ahead; TCommandStore::ForEach accepts at most its first block, 2048
// bytes.
constexpr size_t kReplayPrefetchBytes = 1024;

// Hands back indices, not pointers, so a range stays valid when a later append moves the array.
// Three items added to an array of five give first 5 and count 3, packed as 0x0000000300000005.
template <class T>
uint64_t AppendAll(std::vector<T>& array, const T* items, uint32_t count)
{
	const uint32_t first = uint32_t(array.size());
	array.insert(array.end(), items, items + count);
	return MakeRange(first, count);
}

// Takes the reference that a command record owns; ReleaseHeld gives it back. Null passes through.
GFXResource* Hold(GFXResource* resource)
{
	if (resource)
		resource->AddRef();
	return resource;
}

// The native resource and the byte offset of a resource's data inside it.
ID3D12Resource* NativeOf(D3D12RenderDevice* device, const GFXResource* resource, uint64_t* offset)
{
	*offset = 0;
	const D3D12ResourceData* data = resource ? resource->m_deviceData : nullptr;
	// A resource with no native object yields null and offset 0, which callers treat as nothing to
	// bind. A negative suballocation offset counts as 0.
	if (!data || !data->m_resource)
		return nullptr;
	*offset = uint64_t(std::max<int64_t>(device->GetSuballocationOffset(resource), 0));
	return data->m_resource;
}

} // namespace

D3D12CommandRecorder::~D3D12CommandRecorder() { ReleaseHeld(); }

// Gives back what the records own. Both the destructor and Clear come here, and m_holds makes a
// second call do nothing, since the records still carry their old pointers after the first. It
// also spares a pass with nothing to release the walk over its commands. A new command kind that
// owns something needs a case here and has to set m_holds when it is recorded.
void D3D12CommandRecorder::ReleaseHeld()
{
	if (!m_holds)
		return;
	m_holds = false;
	for (const TCommand& command : m_commands)
		switch (command.m_kind) {
		case CommandSetRootConstantBuffer:
			if (command.m_rootBuffer.m_resource)
				command.m_rootBuffer.m_resource->Release();
			break;
		case CommandSetVertexBuffer:
			if (command.m_vertexBuffer.m_resource)
				command.m_vertexBuffer.m_resource->Release();
			break;
		case CommandSetIndexBuffer:
			if (command.m_indexBuffer.m_resource)
				command.m_indexBuffer.m_resource->Release();
			break;
		// The text came from strdup, so it goes back through free.
		case CommandBeginMarker: free(command.m_text); break;
		default: break;
		}
}

TCommandStore::~TCommandStore()
{
	// Counts the blocks made, not those in use: blocks kept from an earlier fill are allocated
	// too.
	for (uint32_t block = 0; block < m_madeCount; ++block)
		::operator delete(m_blocks[block]);
}

// With four blocks made and keptBlocks 2, blocks 2 and 3 are freed, and room for 64 + 128 = 192
// commands stays. The records are dropped without a look at their contents, so whatever they own
// must be released first.
void TCommandStore::Clear(uint32_t keptBlocks)
{
	for (uint32_t block = keptBlocks; block < m_madeCount; ++block) {
		::operator delete(m_blocks[block]);
		m_blocks[block] = nullptr;
	}
	m_madeCount = std::min(m_madeCount, keptBlocks);
	m_blockCount = 0;
	// Equal pointers send the next Append into Grow, which opens block 0 again.
	m_next = m_blockEnd = nullptr;
}

// Opens the next block, taking one kept by Clear before it allocates. The memory is raw, so the
// caller has to fill the whole record, as Append's memset and StoreWords do.
void TCommandStore::Grow()
{
	// As a vector past its largest size: more blocks than memory could hold.
	if (m_blockCount == kMaxBlocks)
		throw std::length_error("TCommandStore::Grow");
	// The right side of the assignment is evaluated first, so a failed allocation leaves
	// m_madeCount unchanged and the destructor does not see a block that was never made.
	if (m_blockCount == m_madeCount)
		m_blocks[m_madeCount++] = static_cast<TCommand*>(::operator new(sizeof(TCommand) * BlockCapacity(m_blockCount)));
	TCommand* block = m_blocks[m_blockCount];
	m_next = block;
	m_blockEnd = block + BlockCapacity(m_blockCount);
	++m_blockCount;
}

// Finds the resource by linear probing and ORs the usage into its slot, or claims the first empty
// slot. Null resources are ignored, so callers can pass bindings unchecked.
void D3D12CommandRecorder::AddUsage(GFXResource* resource, ResourcePassUsage usage)
{
	if (!resource)
		return;
	// Tested before the lookup: with 8 entries in 16 slots, (8 + 1) * 2 = 18 exceeds 16 and the
	// table doubles, even if the resource is already in it.
	if ((m_usageCount + 1) * 2 > m_usageSlots) {
		if (!m_usageSlots) {
			m_usages = m_inlineUsages;
			m_usageSlots = kInlineUsageSlots;
		} else {
			// Reinserted in the old table's order, as the table reports them.
			std::unique_ptr<UsageSlot[]> old = std::move(m_heapUsages);
			// This may point into the heap table just moved to the local owner, which keeps it
			// alive until the entries have been moved over.
			const UsageSlot* from = m_usages;
			const uint32_t fromSlots = m_usageSlots;
			m_usageSlots = fromSlots * 2;
			if (from == m_inlineUsages && old) {
				// Kept by Clear from the recorder's last fill, of this size.
				m_heapUsages = std::move(old);
				// The kept table still has the entries of the earlier fill, so it is emptied
				// before use.
				std::fill_n(m_heapUsages.get(), m_usageSlots, UsageSlot{});
			} else {
				m_heapUsages.reset(new UsageSlot[m_usageSlots]());
			}
			m_usages = m_heapUsages.get();
			// The new table and a zero count must be in place before the recursive calls below.
			// Those cannot grow the table again: at most half of the old slots were used, a
			// quarter of the new ones.
			m_usageCount = 0;
			for (uint32_t i = 0; i < fromSlots; ++i)
				if (from[i].m_resource)
					AddUsage(from[i].m_resource, from[i].m_usage);
		}
	}
	// The mask works because the slot count is a power of two: 16, then doubled.
	const size_t mask = m_usageSlots - 1;
	// Evaluated as multiply, shift, mask. The lowest four address bits are dropped, as aligned
	// allocations barely differ in them.
	size_t at = (uintptr_t(resource) >> 4) * 0x9E3779B97F4A7C15ull >> 20 & mask;
	// The probe ends because the table is at most half full, so an empty slot is always reached.
	for (;; at = (at + 1) & mask) {
		UsageSlot& slot = m_usages[at];
		if (slot.m_resource == resource) {
			slot.m_usage |= usage;
			return;
		}
		if (!slot.m_resource) {
			slot = {resource, usage};
			++m_usageCount;
			return;
		}
	}
}

// The order follows the hash of the pointers, not the order of binding. Before the first usage the
// slot count is 0 and the null table is not touched.
void D3D12CommandRecorder::ForEachResourceUsage(const PassDependencies::UsageCallback& callback) const
{
	for (uint32_t i = 0; i < m_usageSlots; ++i)
		if (m_usages[i].m_resource)
			callback(m_usages[i].m_resource, m_usages[i].m_usage);
}

// Uses the parameter table remembered by the last SetRootSignature of this pipeline kind. With no
// signature set, or a parameter past its table, the result is 0 and the usage is noted without a
// stage.
uint32_t D3D12CommandRecorder::StageBit(uint32_t pipelineKind, uint32_t rootParameter) const
{
	if (pipelineKind > 1 || !m_parameters[pipelineKind] || rootParameter >= m_parameterCount[pipelineKind])
		return 0;
	switch (uint8_t(m_parameters[pipelineKind][rootParameter].m_record)) {
	case 0: return kUsageNonPixelStage;
	case 4: return kUsagePixelStage;
	case 5: return kUsageComputeStage;
	}
	return 0;
}

namespace {

// Lists longer than this give their room back when the recorder is cleared.
constexpr size_t kKeptListRoom = 64;
// Blocks 0 and 1, 64 + 128 commands.
constexpr uint32_t kKeptCommandBlocks = 2;

template <class T>
void ClearKeepingRoom(std::vector<T>& list)
{
	// clear() would keep the capacity; swapping with an empty vector is what frees it.
	if (list.capacity() > kKeptListRoom)
		std::vector<T>().swap(list);
	else
		list.clear();
}

} // namespace

// The limit works out as 256 - 64 = 192 commands, the room of the kept blocks. At 193 the result
// is false with nothing changed, and the caller is left to delete the pass, whose destructor then
// releases what it holds.
bool D3D12CommandRecorder::Clear()
{
	// A long pass is rare, and its blocks are not worth the memory they would keep.
	if (m_commands.size() > TCommandStore::BlockCapacity(kKeptCommandBlocks) - TCommandStore::BlockCapacity(0))
		return false;
	// Has to come before the commands are cleared, as it finds the references and texts through
	// them.
	ReleaseHeld();
	m_commands.Clear(kKeptCommandBlocks);
	m_viewBase = m_samplerBase = 0;
	ClearKeepingRoom(m_samplers);
	ClearKeepingRoom(m_shaderResources);
	ClearKeepingRoom(m_unorderedAccess);
	ClearKeepingRoom(m_constantBuffers);
	ClearKeepingRoom(m_renderTargets);
	ClearKeepingRoom(m_depthStencils);
	// These point into the graph's slot table, and the next fill may belong to another graph.
	m_parameters[0] = m_parameters[1] = nullptr;
	m_parameterCount[0] = m_parameterCount[1] = 0;
	// Only the first table past the inline one is kept: AddUsage takes it
	// again when it outgrows the inline table.
	if (m_usages != m_heapUsages.get() || m_usageSlots != 2 * kInlineUsageSlots)
		m_heapUsages.reset();
	// Every table starts inline.
	if (m_usageSlots)
		std::memset(static_cast<void*>(m_inlineUsages), 0, sizeof m_inlineUsages);
	// A slot count of 0 makes the next AddUsage start with the inline table, even when a heap
	// table is kept.
	m_usages = nullptr;
	m_usageSlots = m_usageCount = 0;
	return true;
}

// --- Appending ---------------------------------------------------------------------------

void D3D12CommandRecorder::SetRootSignature(uint32_t index, uint32_t pipelineKind)
{
	// A signature's entries run from its start to the start of the next one, and the last
	// signature's to the end of the table. With starts 0, 4 and 9, signature 1 owns entries 4 to
	// 8, five in all. An index or kind out of range leaves the remembered table as it was, though
	// the command is still recorded.
	if (pipelineKind <= 1 && index < uint32_t(kRootSignatureCount)) {
		const uint32_t start = m_graph->m_slotLayoutStart[index];
		const uint32_t end = index + 1 < uint32_t(kRootSignatureCount) ? m_graph->m_slotLayoutStart[index + 1]
																	   : uint32_t(m_graph->m_slotTable.size());
		// A pointer into the graph's vector, so that vector must not be reallocated while passes
		// are being filled.
		m_parameters[pipelineKind] = m_graph->m_slotTable.data() + start;
		m_parameterCount[pipelineKind] = end - start;
	}
	TCommand& command = Append(CommandSetRootSignature);
	command.m_rootSignature = {pipelineKind, index};
}

// The program is resolved during the fill, and only the pointer to its fields is recorded, so
// those fields must live until the replay. Without a resolver or a program the recorded pointer is
// null.
void D3D12CommandRecorder::SetProgram(ProgramHandle* program, uint32_t pipelineKind)
{
	IProgramResolver* resolver = m_graph->m_programResolver;
	const TPipelineFields* fields =
		resolver && program ? resolver->ResolveProgram(program, m_graph->m_collecting.m_number) : nullptr;
	TCommand& command = Append(CommandSetProgram);
	command.m_program = {pipelineKind, fields};
}

// Samplers have a descriptor ring of their own, so their ranges are counted apart from those of
// the views.
uint64_t D3D12CommandRecorder::AddSamplers(const TSamplerDesc* states, uint32_t count)
{
	return AppendAll(m_samplers, states, count);
}
uint64_t D3D12CommandRecorder::AddShaderResourceViews(const TTextureViewDesc* views, uint32_t count)
{
	return AppendAll(m_shaderResources, views, count);
}
uint64_t D3D12CommandRecorder::AddUnorderedAccessViews(const TUAVViewDesc* views, uint32_t count)
{
	return AppendAll(m_unorderedAccess, views, count);
}
uint64_t D3D12CommandRecorder::AddConstantBuffers(const TSubresourceBinding* bindings, uint32_t count)
{
	return AppendAll(m_constantBuffers, bindings, count);
}
uint64_t D3D12CommandRecorder::AddRenderTargets(const TRenderTargetBinding* bindings, uint32_t count)
{
	return AppendAll(m_renderTargets, bindings, count);
}
uint64_t D3D12CommandRecorder::AddDepthStencil(const TDepthStencilViewDesc& binding)
{
	// Range 0 has a count of 0, which SetTargets and Replay both read as no depth buffer.
	if (!binding.m_resource)
		return 0;
	return AppendAll(m_depthStencils, &binding, 1);
}

// Besides the targets this records a viewport and a scissor covering them, so a pass that wants
// its own must set them after this call. The size comes from the depth buffer if it has a
// resource, otherwise from the first render target. With neither, both boxes are empty.
void D3D12CommandRecorder::SetTargets(uint64_t depthStencil, uint64_t renderTargets)
{
	const uint32_t queueBits = uint32_t(m_queue) << 17;
	uint32_t width = 0, height = 0;
	const TDepthStencilViewDesc* depth = nullptr;
	if (RangeCount(depthStencil) && RangeFirst(depthStencil) < m_depthStencils.size()) {
		depth = &m_depthStencils[RangeFirst(depthStencil)];
		AddUsage(depth->m_resource, (depth->m_readOnly ? 0x1C9 : 0x1CB) | queueBits);
	}
	const uint32_t first = RangeFirst(renderTargets);
	// Clamped to what was really added: a range of first 2 and count 8 over five targets gives 3.
	const uint32_t count = first < m_renderTargets.size()
							   ? std::min<uint32_t>(RangeCount(renderTargets), uint32_t(m_renderTargets.size() - first))
							   : 0;
	for (uint32_t i = 0; i < count; ++i)
		AddUsage(m_renderTargets[first + i].m_resource, 0x20B | queueBits);
	if (depth && depth->m_resource) {
		width = depth->m_resource->m_desc.m_extent[0];
		height = depth->m_resource->m_desc.m_extent[1];
	} else if (count && m_renderTargets[first].m_resource) {
		const TRenderTargetBinding& target = m_renderTargets[first];
		const GFXResourceDesc& desc = target.m_resource->m_desc;
		// A cube's second extent counts its faces: they are square.
		const uint32_t rows = desc.m_kind == kResourceCube ? desc.m_extent[0] : desc.m_extent[1];
		// The extent of the bound mip: 1024 by 512 at mip 3 gives 128 by 64. The lower limit of 1
		// matters for long, thin textures, where the short side would shift down to 0.
		width = std::max(desc.m_extent[0] >> target.m_mip, 1u);
		height = std::max(rows >> target.m_mip, 1u);
	}
	TCommand& command = Append(CommandSetTargets);
	// The clamped range is recorded, since Replay indexes m_renderTargets without a bounds check
	// of its own.
	command.m_targets = {depthStencil, MakeRange(first, count)};
	const TBox box{0, 0, 0, int32_t(width), int32_t(height), 1};
	SetViewport(box, 0.0f, 1.0f);
	SetScissor(box);
}

// Binds a range returned by the Add call of the same table kind; its first index is relative to
// that kind's array. The usage of the resources in the range is noted here, at binding, so views
// that are added but not bound are not reported.
void D3D12CommandRecorder::SetTable(uint32_t tableKind, uint32_t rootParameter, uint64_t range, uint32_t pipelineKind)
{
	const uint32_t usage = StageBit(pipelineKind, rootParameter) | uint32_t(m_queue) << 17;
	const uint32_t first = RangeFirst(range), count = RangeCount(range);
	auto note = [&](auto& array, uint32_t flags) {
		for (uint32_t i = first; i < first + count && i < array.size(); ++i)
			AddUsage(array[i].m_resource, flags | usage);
	};
	// Sampler tables fall through: they have no resource to report.
	switch (tableKind) {
	case TableShaderResources: note(m_shaderResources, 0x401); break;
	case TableUnorderedAccess: note(m_unorderedAccess, 0x803); break;
	case TableConstantBuffers: note(m_constantBuffers, 0x1001); break;
	}
	TCommand& command = Append(CommandSetTable);
	command.m_table = {rootParameter, pipelineKind, range, tableKind};
}

// In a binding m_first is the size and m_second the byte offset, the same reading as for constant
// buffer views at replay. A null resource records nothing, so the root parameter keeps what was
// bound before.
void D3D12CommandRecorder::SetRootConstantBuffer(uint32_t rootParameter, const TSubresourceBinding& binding,
												 uint32_t pipelineKind)
{
	if (!binding.m_resource)
		return;
	AddUsage(binding.m_resource, 0x1001 | StageBit(pipelineKind, rootParameter) | uint32_t(m_queue) << 17);
	m_holds = true;
	// Append comes before Hold: if growing the store throws, no reference has been taken that
	// nobody would release.
	TCommand& command = Append(CommandSetRootConstantBuffer);
	command.m_rootBuffer = {Hold(binding.m_resource), rootParameter, binding.m_first, binding.m_second, pipelineKind};
}

// The record's own reference lets the caller drop the buffer between the fill and the replay.
void D3D12CommandRecorder::SetVertexBuffer(uint32_t slot, GFXResource* buffer, uint32_t stride, uint32_t offset)
{
	if (!buffer)
		return;
	AddUsage(buffer, 0x2005 | uint32_t(m_queue) << 17);
	m_holds = true;
	TCommand& command = Append(CommandSetVertexBuffer);
	command.m_vertexBuffer = {Hold(buffer), slot, stride, offset};
}

// The index format is stored as it came and turned into a DXGI format at replay.
void D3D12CommandRecorder::SetIndexBuffer(GFXResource* buffer, EDataFormat format)
{
	if (!buffer)
		return;
	AddUsage(buffer, 0x4005 | uint32_t(m_queue) << 17);
	m_holds = true;
	TCommand& command = Append(CommandSetIndexBuffer);
	command.m_indexBuffer = {Hold(buffer), uint32_t(format)};
}

// Edges are kept in 16 bits, so they must lie in 0 to 65535; 70000 would come back as 4464.
void D3D12CommandRecorder::SetScissor(const TBox& box)
{
	TCommand& command = Append(CommandSetScissor);
	command.m_scissor = {uint16_t(box.m_left), uint16_t(box.m_top), uint16_t(box.m_right), uint16_t(box.m_bottom)};
}

void D3D12CommandRecorder::SetStencilRef(uint8_t reference, uint8_t second)
{
	TCommand& command = Append(CommandSetStencilRef);
	command.m_stencil[0] = reference;
	command.m_stencil[1] = second;
}

void D3D12CommandRecorder::SetBlendFactor(const float factor[4])
{
	TCommand& command = Append(CommandSetBlendFactor);
	memcpy(command.m_blendFactor, factor, sizeof command.m_blendFactor);
}

void D3D12CommandRecorder::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex,
									   uint32_t instanceCount, uint32_t startInstance)
{
	TCommand& command = Append(CommandDrawIndexed);
	// A negative base vertex survives the trip through the unsigned field: -1 is stored as
	// 0xFFFFFFFF and cast back at replay.
	command.m_values[0] = indexCount, command.m_values[1] = startIndex, command.m_values[2] = uint32_t(baseVertex);
	command.m_values[3] = instanceCount, command.m_values[4] = startInstance;
}

void D3D12CommandRecorder::Dispatch(uint32_t x, uint32_t y, uint32_t z)
{
	TCommand& command = Append(CommandDispatch);
	command.m_values[0] = x, command.m_values[1] = y, command.m_values[2] = z;
}

void D3D12CommandRecorder::BeginMarker(const char* text)
{
	m_holds = true;
	TCommand& command = Append(CommandBeginMarker);
	// Copied because the caller's string may be gone by the replay; a null text becomes an empty
	// one.
	command.m_text = strdup(text ? text : "");
}

void D3D12CommandRecorder::EndMarker() { Append(CommandEndMarker); }

// --- Replay ---------------------------------------------------------------------------------

bool D3D12CommandRecorder::MakeDescriptors(D3D12SubmissionRecorder* recorder)
{
	// Reserves one contiguous span per ring, then fills it. It returns false as soon as a ring has
	// no room, before any descriptor has been written.
	D3D12RenderDevice* device = recorder->m_device;
	ID3D12Device* native = device->m_device;
	const uint32_t samplers = uint32_t(m_samplers.size());
	// The three view kinds share one span in this order, which SetTable's replay depends on. With
	// 3, 2 and 1 of them, the shader resources take places 0 to 2, the unordered access views 3
	// and 4, and the constant buffer 5.
	const uint32_t views = uint32_t(m_shaderResources.size() + m_unorderedAccess.size() + m_constantBuffers.size());
	uint32_t cost = 0;
	if (samplers) {
		if (!device->m_samplerRing.Reserve(samplers, &m_samplerBase, &cost))
			return false;
		recorder->m_samplerEntries += cost;
	}
	if (views) {
		if (!device->m_viewRing.Reserve(views, &m_viewBase, &cost))
			return false;
		recorder->m_viewEntries += cost;
	}

	// Descriptors are made in a processor-side heap and copied into the
	// shader-visible ring a batch at a time.
	auto stage = [native](ID3D12DescriptorHeap* staging, ID3D12DescriptorHeap* ring, D3D12_DESCRIPTOR_HEAP_TYPE type,
						  uint32_t increment, uint32_t batch, uint32_t base, uint32_t count, auto&& make) {
		const size_t staged = staging->GetCPUDescriptorHandleForHeapStart().ptr;
		const size_t target = ring->GetCPUDescriptorHandleForHeapStart().ptr;
		uint32_t pending = 0;
		// Each batch starts again at the head of the staging heap, which works because the copy is
		// finished when the call returns. For 70 samplers in batches of 64, i = 63 copies 64 to
		// base + 0, and i = 69 copies the last 6 to base + 64.
		for (uint32_t i = 0; i < count; ++i) {
			make(i, D3D12_CPU_DESCRIPTOR_HANDLE{staged + size_t(pending) * increment});
			if (++pending == batch || i + 1 == count) {
				native->CopyDescriptorsSimple(pending, {target + size_t(base + i + 1 - pending) * increment}, {staged},
											  type);
				pending = 0;
			}
		}
	};
	if (samplers && recorder->m_samplerHeap && recorder->m_samplerHeap->m_object)
		stage(recorder->m_samplerHeap->m_object, device->m_samplerHeap, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER,
			  device->m_descriptorSizes[1].m_increment, kSamplerBatch, m_samplerBase, samplers,
			  [&](uint32_t i, D3D12_CPU_DESCRIPTOR_HANDLE at) {
				  const D3D12_SAMPLER_DESC desc = TranslateSampler(m_samplers[i]);
				  native->CreateSampler(&desc, at);
			  });
	if (views && recorder->m_viewHeap && recorder->m_viewHeap->m_object) {
		const uint32_t srvs = uint32_t(m_shaderResources.size()), uavs = uint32_t(m_unorderedAccess.size());
		stage(recorder->m_viewHeap->m_object, device->m_cbvSrvUavHeap, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV,
			  device->m_descriptorSizes[0].m_increment, kViewBatch, m_viewBase, views,
			  [&](uint32_t i, D3D12_CPU_DESCRIPTOR_HANDLE at) {
				  uint64_t offset = 0;
				  if (i < srvs) {
					  const TTextureViewDesc& view = m_shaderResources[i];
					  const D3D12_SHADER_RESOURCE_VIEW_DESC desc = TranslateShaderResourceView(device, view);
					  // If there is no native resource, D3D12 makes a null descriptor from the
					  // description, which is why a description is passed in any case.
					  native->CreateShaderResourceView(NativeOf(device, view.m_resource, &offset), &desc, at);
				  } else if (i < srvs + uavs) {
					  const TUAVViewDesc& view = m_unorderedAccess[i - srvs];
					  const D3D12_UNORDERED_ACCESS_VIEW_DESC desc = TranslateUnorderedAccessView(device, view);
					  // The null second argument means that the view has no counter resource.
					  native->CreateUnorderedAccessView(NativeOf(device, view.m_resource, &offset), nullptr, &desc, at);
				  } else {
					  const TSubresourceBinding& binding = m_constantBuffers[i - srvs - uavs];
					  // Stays zeroed when the binding has no native resource.
					  D3D12_CONSTANT_BUFFER_VIEW_DESC desc{};
					  if (ID3D12Resource* resource = NativeOf(device, binding.m_resource, &offset)) {
						  desc.BufferLocation = resource->GetGPUVirtualAddress() + offset + binding.m_second;
						  // D3D12 wants constant buffer view sizes in multiples of 256. A given
						  // size is used as it is; size 0 means the rest of the buffer, rounded
						  // up: 300 bytes become 512, and an offset of 256 leaves 256. The min
						  // keeps an offset past the end from wrapping round to a huge size.
						  const uint64_t whole = (binding.m_resource->m_desc.BufferSize() + 255) / 256 * 256;
						  desc.SizeInBytes = binding.m_first
												 ? binding.m_first
												 : UINT(whole - std::min<uint64_t>(binding.m_second, whole));
					  }
					  native->CreateConstantBufferView(&desc, at);
				  }
			  });
	}
	return true;
}

// Descriptors come first because the table commands need the ring bases. The result is 0 on each
// path, so it does not tell whether the commands were replayed.
int D3D12CommandRecorder::Replay(D3D12SubmissionRecorder* recorder)
{
	if (!MakeDescriptors(recorder)) {
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.PrintOnce("%s", kDescriptorRingOverflow);
		return 0;
	}
	D3D12RenderDevice* device = recorder->m_device;
	ID3D12Device* native = device->m_device;
	// Built up again as the commands go by, instead of using m_parameters: those describe the last
	// signature of the fill, while a table command needs the one in force at its own place.
	const TParameterEntry* parameters[2] = {};
	uint32_t parameterCount[2] = {};
	// Turns a parameter of the current signature into its D3D12 root index. It gives -1 if no
	// signature is set yet, the parameter is past its table, or its ordinal is 255; the binding is
	// then skipped.
	auto rootIndex = [&](uint32_t kind, uint32_t parameter) -> int {
		if (kind > 1 || parameter >= parameterCount[kind] || parameters[kind][parameter].m_ordinal == 255)
			return -1;
		return parameters[kind][parameter].m_ordinal;
	};
	// Nothing in a replay starts a new list: the current one serves every command.
	ID3D12GraphicsCommandList* list = recorder->CurrentCommandList(m_queue);
	if (!list)
		return 0;
	m_commands.ForEach<kReplayPrefetchBytes>([&](const TCommand& command) {
		// The kinds of nearly every command, tested first: two predicted
		// branches cost less than the table's indirect jump.
		if (command.m_kind == CommandDraw) {
			// Same order as the words packed by the recorder's inline Draw: vertex count, start
			// vertex, instance count, start instance.
			recorder->Draw(command.m_values[0], command.m_values[1], command.m_values[2], command.m_values[3]);
			return;
		}
		if (command.m_kind == CommandSetViewport) {
			const auto& v = command.m_viewport;
			// The record keeps only the four edges, so the box's depth range is filled in as 0 to
			// 1.
			recorder->SetViewport({v.m_left, v.m_top, 0, v.m_right, v.m_bottom, 1}, v.m_minDepth, v.m_maxDepth);
			return;
		}
		switch (command.m_kind) {
		case CommandSetRootSignature: {
			const uint32_t kind = command.m_rootSignature.m_pipelineKind, index = command.m_rootSignature.m_index;
			recorder->SetRootSignature(index, kind, m_queue);
			if (kind <= 1 && index < uint32_t(kRootSignatureCount)) {
				const uint32_t start = m_graph->m_slotLayoutStart[index];
				const uint32_t end = index + 1 < uint32_t(kRootSignatureCount) ? m_graph->m_slotLayoutStart[index + 1]
																			   : uint32_t(m_graph->m_slotTable.size());
				parameters[kind] = m_graph->m_slotTable.data() + start;
				parameterCount[kind] = end - start;
			}
			break;
		}
		// The views are written to the start of the recorder's heaps for each such command.
		// Overwriting earlier ones is fine, since OMSetRenderTargets reads the descriptors while
		// it is being recorded.
		case CommandSetTargets: {
			ID3D12DescriptorHeap* rtvHeap =
				recorder->m_renderTargetHeap ? recorder->m_renderTargetHeap->m_object : nullptr;
			ID3D12DescriptorHeap* dsvHeap =
				recorder->m_depthStencilHeap ? recorder->m_depthStencilHeap->m_object : nullptr;
			if (!rtvHeap || !dsvHeap)
				break;
			const uint32_t first = RangeFirst(command.m_targets.m_renderTargets);
			// No more targets than the descriptor count of the render target heap type.
			const uint32_t count =
				std::min(RangeCount(command.m_targets.m_renderTargets), device->m_descriptorSizes[2].m_count);
			const D3D12_CPU_DESCRIPTOR_HANDLE targets = rtvHeap->GetCPUDescriptorHandleForHeapStart();
			for (uint32_t i = 0; i < count; ++i) {
				const TRenderTargetBinding& binding = m_renderTargets[first + i];
				const D3D12_RENDER_TARGET_VIEW_DESC desc = TranslateRenderTargetView(binding);
				uint64_t offset = 0;
				native->CreateRenderTargetView(NativeOf(device, binding.m_resource, &offset), &desc,
											   {targets.ptr + size_t(i) * device->m_descriptorSizes[2].m_increment});
			}
			D3D12_CPU_DESCRIPTOR_HANDLE depth{};
			const uint64_t depthRange = command.m_targets.m_depthStencil;
			const bool hasDepth = RangeCount(depthRange) && RangeFirst(depthRange) < m_depthStencils.size();
			if (hasDepth) {
				const TDepthStencilViewDesc& binding = m_depthStencils[RangeFirst(depthRange)];
				const D3D12_DEPTH_STENCIL_VIEW_DESC desc = TranslateDepthStencilView(binding);
				depth = dsvHeap->GetCPUDescriptorHandleForHeapStart();
				uint64_t offset = 0;
				native->CreateDepthStencilView(NativeOf(device, binding.m_resource, &offset), &desc, depth);
			}
			// The 1 says that the handle is the start of a contiguous run of descriptors, so a
			// single handle serves all targets.
			list->OMSetRenderTargets(count, count ? &targets : nullptr, 1, hasDepth ? &depth : nullptr);
			break;
		}
		case CommandSetTable: {
			const auto& table = command.m_table;
			const int index = rootIndex(table.m_pipelineKind, table.m_rootParameter);
			if (index < 0)
				break;
			const bool samplers = table.m_tableKind == TableSamplers;
			ID3D12DescriptorHeap* heap = samplers ? device->m_samplerHeap : device->m_cbvSrvUavHeap;
			// Steps over the kinds that lie before this one in the span. With a view base of 100,
			// 3 shader resources and 2 unordered access views, a constant buffer range starting at
			// 1 lands on 100 + 3 + 2 + 1 = 106. The comparisons need the table kinds numbered in
			// span order, with samplers below unordered access.
			uint64_t base = samplers ? m_samplerBase : m_viewBase;
			if (table.m_tableKind >= TableUnorderedAccess)
				base += m_shaderResources.size();
			if (table.m_tableKind >= TableConstantBuffers)
				base += m_unorderedAccess.size();
			const uint32_t increment = device->m_descriptorSizes[samplers ? 1 : 0].m_increment;
			const D3D12_GPU_DESCRIPTOR_HANDLE handle{heap->GetGPUDescriptorHandleForHeapStart().ptr +
													 (base + RangeFirst(table.m_range)) * increment};
			if (table.m_pipelineKind == 0)
				list->SetGraphicsRootDescriptorTable(UINT(index), handle);
			else
				list->SetComputeRootDescriptorTable(UINT(index), handle);
			break;
		}
		case CommandSetRootConstantBuffer: {
			const auto& root = command.m_rootBuffer;
			const int index = rootIndex(root.m_pipelineKind, root.m_rootParameter);
			uint64_t offset = 0;
			ID3D12Resource* resource = NativeOf(device, root.m_resource, &offset);
			if (index < 0 || !resource)
				break;
			// A root view takes an address and no size, so the recorded size plays no part here.
			const D3D12_GPU_VIRTUAL_ADDRESS address = resource->GetGPUVirtualAddress() + offset + root.m_offset;
			if (root.m_pipelineKind == 0)
				list->SetGraphicsRootConstantBufferView(UINT(index), address);
			else
				list->SetComputeRootConstantBufferView(UINT(index), address);
			break;
		}
		case CommandSetVertexBuffer:
			recorder->SetVertexBuffer(command.m_vertexBuffer.m_slot, command.m_vertexBuffer.m_resource,
									  command.m_vertexBuffer.m_stride, int32_t(command.m_vertexBuffer.m_offset));
			break;
		case CommandSetIndexBuffer: {
			uint64_t offset = 0;
			GFXResource* buffer = command.m_indexBuffer.m_resource;
			if (ID3D12Resource* resource = NativeOf(device, buffer, &offset)) {
				// The view covers the buffer from its first byte; the record has no offset, so a
				// draw picks its part through the start index.
				const D3D12_INDEX_BUFFER_VIEW view{
					resource->GetGPUVirtualAddress() + offset, UINT(buffer->m_desc.BufferSize()),
					DXGI_FORMAT(MOR::DataFormatToDXGI(command.m_indexBuffer.m_format).m_typed)};
				list->IASetIndexBuffer(&view);
			}
			break;
		}
		case CommandSetProgram:
			// The fields pointer is null when SetProgram could resolve nothing.
			recorder->SetPipelineState(command.m_program.m_program, command.m_program.m_pipelineKind, m_queue);
			break;
		case CommandSetScissor: {
			const auto& s = command.m_scissor;
			recorder->SetScissorRect({s.m_left, s.m_top, 0, s.m_right, s.m_bottom, 1});
			break;
		}
		case CommandSetStencilRef: recorder->SetStencilRef(command.m_stencil[0]); break;
		case CommandSetBlendFactor: recorder->SetBlendFactor(command.m_blendFactor); break;
		case CommandDrawIndexed:
			recorder->DrawIndexed(command.m_values[0], command.m_values[1], int32_t(command.m_values[2]),
								  command.m_values[3], command.m_values[4]);
			break;
		case CommandDispatch:
			recorder->Dispatch(command.m_values[0], command.m_values[1], command.m_values[2], m_queue);
			break;
		case CommandBeginMarker: recorder->BeginEvent(command.m_text, m_queue); break;
		case CommandEndMarker: recorder->EndEvent(m_queue); break;
		default: break;
		}
	});
	return 0;
}

// The cast is unchecked: these passes may be recorded only by a D3D12 submission recorder.
template <class Recorder, class Derived>
int RecordedGraphicsPass<Recorder, Derived>::Record(TSubmissionRecorder* recorder)
{
	return m_commands.Replay(static_cast<D3D12SubmissionRecorder*>(recorder));
}
template <class Recorder, class Derived>
int RecordedComputePass<Recorder, Derived>::Record(TSubmissionRecorder* recorder)
{
	return m_commands.Replay(static_cast<D3D12SubmissionRecorder*>(recorder));
}
// The Record bodies are in this source file, so the two instantiations used by the pass classes
// are made here for other sources to link against.
template class RecordedGraphicsPass<D3D12CommandRecorder, D3D12GraphicsPass>;
template class RecordedComputePass<D3D12CommandRecorder, D3D12ComputePass>;

// --- Kept passes ---------------------------------------------------------------------------------

namespace {

// A pass from the free list was emptied when it was given back, so the graph and queue are all it
// needs to equal a new one.
template <class Pass>
Pass* MakeKept(D3D12SubmissionGraph* graph, uint8_t queue)
{
	Pass* pass = TPassFreeList<Pass>::Take();
	if (!pass)
		return new Pass(graph, queue);
	pass->m_commands.m_graph = graph;
	pass->m_commands.m_queue = queue;
	return pass;
}

// The counterpart of MakeKept, reached through the passes' Destroy.
template <class Pass>
void Keep(Pass* pass)
{
	if (!pass->m_commands.Clear()) {
		delete pass;
		return;
	}
	// Clear covers only the recorder; barriers left here would turn up in the pass's next use.
	pass->m_devicePassData.m_barriers.clear();
	TPassFreeList<Pass>::Give(pass);
}

} // namespace

D3D12GraphicsPass* D3D12GraphicsPass::Make(D3D12SubmissionGraph* graph, uint8_t queue)
{
	return MakeKept<D3D12GraphicsPass>(graph, queue);
}
// The object may be deleted when this returns, so nothing may touch its members afterwards.
void D3D12GraphicsPass::Destroy() { Keep(this); }

D3D12ComputePass* D3D12ComputePass::Make(D3D12SubmissionGraph* graph, uint8_t queue)
{
	return MakeKept<D3D12ComputePass>(graph, queue);
}
void D3D12ComputePass::Destroy() { Keep(this); }

// --- Table helpers -------------------------------------------------------------------------------

void SetShaderResourceTable(TComputePass* pass, const TTextureViewDesc* views, uint32_t count)
{
	// The compute helpers fix the root parameters: 1 for shader resources, 2 for unordered access,
	// 3 for constant buffers. The root signature must use that layout and be set before the call,
	// or the stage bit is missing and the replay skips the table.
	pass->SetTable(TableShaderResources, 1, pass->AddShaderResourceViews(views, count));
}
void SetShaderResourceTable(TComputePass* pass, const std::vector<TTextureViewDesc>& views)
{
	SetShaderResourceTable(pass, views.data(), uint32_t(views.size()));
}
void SetUnorderedAccessTable(TComputePass* pass, const TUAVViewDesc* views, uint32_t count)
{
	pass->SetTable(TableUnorderedAccess, 2, pass->AddUnorderedAccessViews(views, count));
}
void SetUnorderedAccessTable(TComputePass* pass, const std::vector<TUAVViewDesc>& views)
{
	SetUnorderedAccessTable(pass, views.data(), uint32_t(views.size()));
}
void SetConstantBufferTable(TComputePass* pass, const TSubresourceBinding* bindings, uint32_t count)
{
	pass->SetTable(TableConstantBuffers, 3, pass->AddConstantBuffers(bindings, count));
}
void BindTextureViews(TGraphicsPass* pass, const std::vector<TTextureViewDesc>& views, uint32_t slot)
{
	// Graphics layouts have no fixed place for the table, so the caller passes the root parameter
	// as slot.
	pass->SetTable(TableShaderResources, slot, pass->AddShaderResourceViews(views.data(), uint32_t(views.size())));
}

} // namespace BT
