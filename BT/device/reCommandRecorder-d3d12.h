// The command recorder of graphics and compute passes. Filling a pass
// appends fixed-size command records and copies view, sampler and target
// descriptions into arrays of the recorder; it also notes, per resource, the
// union of the usage words of every binding, which is what the pass reports
// to the frame's dependency analysis. When the submission recorder reaches
// the pass, Replay makes the descriptors in the shader-visible rings and
// replays the commands into the current command list.
#pragma once
#include "BT/device/reSubmissionGraph.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <iterator>
#include <memory>
#include <vector>

namespace BT {

class D3D12SubmissionRecorder;

// Text of the "Debug" line when a pass finds no room in a descriptor ring.
inline constexpr char kDescriptorRingOverflow[] = "Descriptor ring overflow";

enum ECommandKind : uint32_t {
	CommandSetRootSignature = 0,
	CommandSetTargets = 1,
	CommandSetTable = 2,
	CommandSetRootConstantBuffer = 3,
	CommandSetVertexBuffer = 4,
	CommandSetIndexBuffer = 5,
	CommandSetProgram = 6,
	CommandSetViewport = 7,
	CommandSetScissor = 8,
	CommandSetStencilRef = 9,
	CommandSetBlendFactor = 10,
	CommandDraw = 11,
	CommandDrawIndexed = 12,
	CommandDispatch = 13,
	CommandBeginMarker = 15,
	CommandEndMarker = 16,
};

// One command: its kind and the payload of that kind. Records of kinds 3, 4
// and 5 hold a reference to their resource and kind 15 owns its text; the
// recorder releases them.
struct TCommand {
	uint32_t m_kind;
	union {
		struct {
			uint32_t m_pipelineKind, m_index;
		} m_rootSignature;
		struct {
			uint64_t m_depthStencil, m_renderTargets;
		} m_targets;
		struct {
			uint32_t m_rootParameter, m_pipelineKind;
			uint64_t m_range;
			uint32_t m_tableKind;
		} m_table;
		struct {
			GFXResource* m_resource;
			uint32_t m_rootParameter, m_size, m_offset, m_pipelineKind;
		} m_rootBuffer;
		struct {
			GFXResource* m_resource;
			uint32_t m_slot, m_stride, m_offset;
		} m_vertexBuffer;
		struct {
			GFXResource* m_resource;
			uint32_t m_format;
		} m_indexBuffer;
		struct {
			uint32_t m_pipelineKind;
			const TPipelineFields* m_program;
		} m_program;
		struct {
			uint16_t m_left, m_top, m_right, m_bottom;
			float m_minDepth, m_maxDepth;
		} m_viewport;
		struct {
			uint16_t m_left, m_top, m_right, m_bottom;
		} m_scissor;
		uint8_t m_stencil[2];
		float m_blendFactor[4];
		uint32_t m_values[5]; // draws and dispatches, in argument order
		char* m_text;
	};
};

// The commands of a pass, in blocks that double in size: filling never
// moves a recorded command (regrowing a vector copied every command again,
// the larger part of filling a long pass), and the first block stays small
// for the many passes of a few commands.
class TCommandStore {
public:
	static constexpr uint32_t kFirstShift = 6; // 64 commands in the first block
	static constexpr uint32_t kMaxBlocks = 32;

	class Iterator {
	public:
		using value_type = TCommand;
		using difference_type = std::ptrdiff_t;
		using reference = const TCommand&;
		using pointer = const TCommand*;
		using iterator_category = std::forward_iterator_tag;
		Iterator() = default;
		Iterator(const TCommandStore* store, uint32_t block, const TCommand* at, const TCommand* end)
			: m_store(store), m_block(block), m_at(at), m_end(end)
		{
		}
		const TCommand& operator*() const { return *m_at; }
		const TCommand* operator->() const { return m_at; }
		Iterator& operator++()
		{
			// A block is only made to take a command, so a full block with
			// one after it is followed by at least one command.
			if (++m_at == m_end && m_at != m_store->m_next)
				*this = m_store->BlockStart(m_block + 1);
			return *this;
		}
		Iterator operator++(int)
		{
			Iterator before = *this;
			++*this;
			return before;
		}
		bool operator==(const Iterator& other) const { return m_at == other.m_at; }
		bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

	private:
		const TCommandStore* m_store = nullptr;
		uint32_t m_block = 0;
		const TCommand* m_at = nullptr;
		const TCommand* m_end = nullptr;
	};

	TCommandStore() = default;
	~TCommandStore();
	TCommandStore(const TCommandStore&) = delete;
	TCommandStore& operator=(const TCommandStore&) = delete;

	// Counted from the blocks, not kept: a count stored per command took a
	// store-buffer entry in a fill that waits on its stores.
	size_t size() const
	{
		if (!m_blockCount)
			return 0;
		const uint32_t last = m_blockCount - 1;
		return BlockCapacity(last) - BlockCapacity(0) + size_t(m_next - m_blocks[last]);
	}
	// A block is only made to take a command.
	bool empty() const { return m_blockCount == 0; }
	// Empty again; the first blocks stay made for the next commands and the
	// others are freed.
	void Clear(uint32_t keptBlocks);
	// Room for one more command, not cleared.
	TCommand& Append()
	{
		if (m_next == m_blockEnd) [[unlikely]]
			Grow();
		return *m_next++;
	}
	const TCommand& operator[](size_t index) const { return *At(index); }
	TCommand& operator[](size_t index) { return *const_cast<TCommand*>(At(index)); }
	const TCommand& back() const { return m_next[-1]; }
	TCommand& back() { return m_next[-1]; }
	// Calls f(command) for every command in order, a plain pointer walk a
	// block, asking for the commands aheadBytes before it reads them: a pass
	// is filled on another thread, so they sit in that core's cache. Each
	// block's head is asked for as the walk enters the block before, since
	// blocks are separate allocations. A prefetch past a block's end does no
	// harm.
	template <size_t aheadBytes, class F>
	void ForEach(F&& f) const
	{
		static_assert(aheadBytes <= BlockCapacity(0) * sizeof(TCommand));
		if (m_blockCount)
			PrefetchHead(m_blocks[0], aheadBytes);
		for (uint32_t block = 0; block < m_blockCount; ++block) {
			const TCommand* at = m_blocks[block];
			const TCommand* end = block + 1 == m_blockCount ? m_next : at + BlockCapacity(block);
			if (block + 1 < m_blockCount)
				PrefetchHead(m_blocks[block + 1], aheadBytes);
			for (; at != end; ++at) {
				__builtin_prefetch(reinterpret_cast<const char*>(at) + aheadBytes);
				f(*at);
			}
		}
	}
	Iterator begin() const { return m_blockCount ? BlockStart(0) : end(); }
	Iterator end() const { return Iterator(this, m_blockCount, m_next, m_next); }

	static constexpr size_t BlockCapacity(uint32_t block) { return size_t(1) << (kFirstShift + block); }

private:
	const TCommand* At(size_t index) const
	{
		// Block b starts at 64 * (2^b - 1).
		const uint32_t block = uint32_t(std::bit_width((index >> kFirstShift) + 1)) - 1;
		return m_blocks[block] + (index - (BlockCapacity(block) - BlockCapacity(0)));
	}
	Iterator BlockStart(uint32_t block) const
	{
		const TCommand* start = m_blocks[block];
		const TCommand* end = block + 1 == m_blockCount ? m_next : start + BlockCapacity(block);
		return Iterator(this, block, start, end);
	}
	void Grow();
	static void PrefetchHead(const TCommand* block, size_t bytes)
	{
		for (size_t at = 0; at < bytes; at += 64)
			__builtin_prefetch(reinterpret_cast<const char*>(block) + at);
	}

	TCommand* m_blocks[kMaxBlocks] = {};
	uint32_t m_blockCount = 0; // in use
	uint32_t m_madeCount = 0;  // allocated: in use, then kept from an earlier fill
	TCommand* m_next = nullptr;
	TCommand* m_blockEnd = nullptr;
};

// Two commands a cache line: the replay reads them from the cache of the
// core that filled the pass, and every payload fits in 24 bytes.
static_assert(sizeof(TCommand) == 32);
// The payload starts after the kind's padding, as the recorder's whole-word
// stores lay it out.
static_assert(offsetof(TCommand, m_values) == 8 && offsetof(TCommand, m_viewport) == 8);
static_assert(std::endian::native == std::endian::little);

// One entry of a root signature's parameter table: the slot record (its
// first byte is the stage class) and the D3D12 root-parameter index.
using TParameterEntry = D3D12SubmissionGraph::SlotEntry;

class D3D12CommandRecorder {
public:
	D3D12CommandRecorder(D3D12SubmissionGraph* graph, uint8_t queue) : m_graph(graph), m_queue(queue) {}
	~D3D12CommandRecorder();
	D3D12CommandRecorder(const D3D12CommandRecorder&) = delete;
	D3D12CommandRecorder& operator=(const D3D12CommandRecorder&) = delete;

	void SetRootSignature(uint32_t index, uint32_t pipelineKind);
	void SetProgram(ProgramHandle* program, uint32_t pipelineKind);
	uint64_t AddSamplers(const TSamplerDesc* states, uint32_t count);
	uint64_t AddShaderResourceViews(const TTextureViewDesc* views, uint32_t count);
	uint64_t AddUnorderedAccessViews(const TUAVViewDesc* views, uint32_t count);
	uint64_t AddConstantBuffers(const TSubresourceBinding* bindings, uint32_t count);
	uint64_t AddRenderTargets(const TRenderTargetBinding* bindings, uint32_t count);
	uint64_t AddDepthStencil(const TDepthStencilViewDesc& binding);
	void SetTargets(uint64_t depthStencil, uint64_t renderTargets);
	void SetTable(uint32_t tableKind, uint32_t rootParameter, uint64_t range, uint32_t pipelineKind);
	void SetRootConstantBuffer(uint32_t rootParameter, const TSubresourceBinding& binding, uint32_t pipelineKind);
	void SetVertexBuffer(uint32_t slot, GFXResource* buffer, uint32_t stride, uint32_t offset);
	void SetIndexBuffer(GFXResource* buffer, EDataFormat format);
	void SetViewport(const TBox& box, float minDepth, float maxDepth)
	{
		StoreWords(m_commands.Append(), CommandSetViewport,
				   uint64_t(uint16_t(box.m_left)) | uint64_t(uint16_t(box.m_top)) << 16 |
					   uint64_t(uint16_t(box.m_right)) << 32 | uint64_t(uint16_t(box.m_bottom)) << 48,
				   uint64_t(std::bit_cast<uint32_t>(minDepth)) | uint64_t(std::bit_cast<uint32_t>(maxDepth)) << 32, 0);
	}
	void SetScissor(const TBox& box);
	void SetStencilRef(uint8_t reference, uint8_t second);
	void SetBlendFactor(const float factor[4]);
	void Draw(uint32_t vertexCount, uint32_t startVertex, uint32_t instanceCount, uint32_t startInstance)
	{
		StoreWords(m_commands.Append(), CommandDraw, uint64_t(startVertex) << 32 | vertexCount,
				   uint64_t(startInstance) << 32 | instanceCount, 0);
	}
	void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex, uint32_t instanceCount,
					 uint32_t startInstance);
	void Dispatch(uint32_t x, uint32_t y, uint32_t z);
	void BeginMarker(const char* text);
	void EndMarker();

	// Once per resource, with the union of its usage words, in table order.
	void ForEachResourceUsage(const PassDependencies::UsageCallback& callback) const;
	// Makes the pass's descriptors and replays its commands; 0. A pass that
	// finds no room in a descriptor ring records nothing.
	int Replay(D3D12SubmissionRecorder* recorder);
	// Back to the state of a new recorder of the graph and queue, keeping
	// the room of its lists and first command blocks; false when the
	// recorder grew too large to be worth keeping.
	bool Clear();

	TCommandStore m_commands;
	D3D12SubmissionGraph* m_graph;
	uint8_t m_queue;
	uint32_t m_viewBase = 0, m_samplerBase = 0; // set at replay
	std::vector<TSamplerDesc> m_samplers;
	std::vector<TTextureViewDesc> m_shaderResources;
	std::vector<TUAVViewDesc> m_unorderedAccess;
	std::vector<TSubresourceBinding> m_constantBuffers;
	std::vector<TRenderTargetBinding> m_renderTargets;
	std::vector<TDepthStencilViewDesc> m_depthStencils;
	// The parameter table of the root signature last set, per pipeline kind.
	const TParameterEntry* m_parameters[2] = {};
	uint32_t m_parameterCount[2] = {};
	// Open addressing on the resource pointer, at most half full. Most
	// passes bind a few resources: their table lives in the recorder, and
	// only a larger one goes to the heap.
	struct UsageSlot {
		GFXResource* m_resource;
		ResourcePassUsage m_usage;
	};
	static constexpr uint32_t kInlineUsageSlots = 16;
	UsageSlot* m_usages = nullptr;
	uint32_t m_usageSlots = 0; // 0 until the first usage
	uint32_t m_usageCount = 0;
	std::unique_ptr<UsageSlot[]> m_heapUsages;
	// Empty until the first usage: the constructor and Clear empty it, so
	// that a kept pass's first usage need not.
	UsageSlot m_inlineUsages[kInlineUsageSlots] = {};
	// Some command holds a resource or its text: the destructor walks them.
	bool m_holds = false;

private:
	void ReleaseHeld();
	void AddUsage(GFXResource* resource, ResourcePassUsage usage);
	uint32_t StageBit(uint32_t pipelineKind, uint32_t rootParameter) const;
	TCommand& Append(uint32_t kind)
	{
		// Made cleared in place: a cleared copy stored whole is read back
		// across the narrower stores that cleared it, and stalls.
		TCommand& command = m_commands.Append();
		memset(static_cast<void*>(&command), 0, sizeof command);
		command.m_kind = kind;
		return command;
	}
	bool MakeDescriptors(D3D12SubmissionRecorder* recorder);
	// The record in two 16-byte stores of its four words, the kind and its
	// padding first, the payload's words in little-endian order: the same
	// bytes as a cleared record with its fields set. Filling waits on its
	// stores while the lines come back from the core that replayed them, so
	// each store-buffer entry saved lets another line be on its way.
	static void StoreWords(TCommand& command, uint64_t kind, uint64_t first, uint64_t second, uint64_t third)
	{
		__m128i* bytes = reinterpret_cast<__m128i*>(&command);
		_mm_storeu_si128(bytes, _mm_set_epi64x(int64_t(first), int64_t(kind)));
		_mm_storeu_si128(bytes + 1, _mm_set_epi64x(int64_t(third), int64_t(second)));
	}
};

// Ranges: the first index in the low 32 bits, the count in the high 32.
constexpr uint64_t MakeRange(uint32_t first, uint32_t count) { return uint64_t(count) << 32 | first; }
constexpr uint32_t RangeFirst(uint64_t range) { return uint32_t(range); }
constexpr uint32_t RangeCount(uint64_t range) { return uint32_t(range >> 32); }

// Graphics passes bind on the graphics side (pipeline kind 0).
template <class Recorder, class Derived>
class RecordedGraphicsPass : public TGraphicsPass {
public:
	RecordedGraphicsPass(D3D12SubmissionGraph* graph, uint8_t queue) : m_commands(graph, queue) {}
	bool OnAddToQueue(TSubmissionQueue*) override { return false; }
	uint8_t GetQueue() const override { return m_commands.m_queue; }
	void ForEachResourceUsage(UsageCallback callback) override { m_commands.ForEachResourceUsage(callback); }
	int Record(TSubmissionRecorder* recorder) override;

	void SetRootSignature(uint32_t index) override { m_commands.SetRootSignature(index, 0); }
	void SetProgram(ProgramHandle* program) override { m_commands.SetProgram(program, 0); }
	uint64_t AddSamplers(const TSamplerDesc* states, uint32_t count) override
	{
		return m_commands.AddSamplers(states, count);
	}
	uint64_t AddShaderResourceViews(const TTextureViewDesc* views, uint32_t count) override
	{
		return m_commands.AddShaderResourceViews(views, count);
	}
	uint64_t AddUnorderedAccessViews(const TUAVViewDesc* views, uint32_t count) override
	{
		return m_commands.AddUnorderedAccessViews(views, count);
	}
	uint64_t AddConstantBuffers(const TSubresourceBinding* bindings, uint32_t count) override
	{
		return m_commands.AddConstantBuffers(bindings, count);
	}
	void SetRootConstantBuffer(uint32_t rootParameter, const TSubresourceBinding& binding) override
	{
		m_commands.SetRootConstantBuffer(rootParameter, binding, 0);
	}
	void BeginMarker(const char* text) override { m_commands.BeginMarker(text); }
	void EndMarker() override { m_commands.EndMarker(); }
	void SetVertexBuffer(uint32_t slot, GFXResource* buffer, uint32_t stride, uint32_t offset) override
	{
		m_commands.SetVertexBuffer(slot, buffer, stride, offset);
	}
	void SetIndexBuffer(GFXResource* buffer, EDataFormat format) override { m_commands.SetIndexBuffer(buffer, format); }
	void SetViewport(const TBox& box, float minDepth, float maxDepth) override
	{
		m_commands.SetViewport(box, minDepth, maxDepth);
	}
	void SetScissor(const TBox& box) override { m_commands.SetScissor(box); }
	void SetStencilRef(uint8_t reference, uint8_t second) override { m_commands.SetStencilRef(reference, second); }
	void SetBlendFactor(const float factor[4]) override { m_commands.SetBlendFactor(factor); }
	uint64_t AddRenderTargets(const TRenderTargetBinding* bindings, uint32_t count) override
	{
		return m_commands.AddRenderTargets(bindings, count);
	}
	uint64_t AddDepthStencil(const TDepthStencilViewDesc& binding) override
	{
		return m_commands.AddDepthStencil(binding);
	}
	void SetTargets(uint64_t depthStencil, uint64_t renderTargets) override
	{
		m_commands.SetTargets(depthStencil, renderTargets);
	}
	void Draw(uint32_t vertexCount, uint32_t startVertex, uint32_t instanceCount, uint32_t startInstance) override
	{
		m_commands.Draw(vertexCount, startVertex, instanceCount, startInstance);
	}
	void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex, uint32_t instanceCount,
					 uint32_t startInstance) override
	{
		m_commands.DrawIndexed(indexCount, startIndex, baseVertex, instanceCount, startInstance);
	}
	void SetTable(uint32_t tableKind, uint32_t rootParameter, uint64_t range) override
	{
		m_commands.SetTable(tableKind, rootParameter, range, 0);
	}

	Recorder m_commands;
};

// Compute passes bind on the compute side (pipeline kind 1).
template <class Recorder, class Derived>
class RecordedComputePass : public TComputePass {
public:
	RecordedComputePass(D3D12SubmissionGraph* graph, uint8_t queue) : m_commands(graph, queue) {}
	bool OnAddToQueue(TSubmissionQueue*) override { return false; }
	uint8_t GetQueue() const override { return m_commands.m_queue; }
	void ForEachResourceUsage(UsageCallback callback) override { m_commands.ForEachResourceUsage(callback); }
	int Record(TSubmissionRecorder* recorder) override;

	void SetRootSignature(uint32_t index) override { m_commands.SetRootSignature(index, 1); }
	void SetProgram(ProgramHandle* program) override { m_commands.SetProgram(program, 1); }
	uint64_t AddSamplers(const TSamplerDesc* states, uint32_t count) override
	{
		return m_commands.AddSamplers(states, count);
	}
	uint64_t AddShaderResourceViews(const TTextureViewDesc* views, uint32_t count) override
	{
		return m_commands.AddShaderResourceViews(views, count);
	}
	uint64_t AddUnorderedAccessViews(const TUAVViewDesc* views, uint32_t count) override
	{
		return m_commands.AddUnorderedAccessViews(views, count);
	}
	uint64_t AddConstantBuffers(const TSubresourceBinding* bindings, uint32_t count) override
	{
		return m_commands.AddConstantBuffers(bindings, count);
	}
	void SetRootConstantBuffer(uint32_t rootParameter, const TSubresourceBinding& binding) override
	{
		m_commands.SetRootConstantBuffer(rootParameter, binding, 1);
	}
	void BeginMarker(const char* text) override { m_commands.BeginMarker(text); }
	void EndMarker() override { m_commands.EndMarker(); }
	void Dispatch(uint32_t x, uint32_t y, uint32_t z) override { m_commands.Dispatch(x, y, z); }
	void SetTable(uint32_t tableKind, uint32_t rootParameter, uint64_t range) override
	{
		m_commands.SetTable(tableKind, rootParameter, range, 1);
	}

	Recorder m_commands;
};

class D3D12GraphicsPass final : public RecordedGraphicsPass<D3D12CommandRecorder, D3D12GraphicsPass>,
								public IDevicePassData<D3D12PassData> {
public:
	D3D12GraphicsPass(D3D12SubmissionGraph* graph, uint8_t queue) : RecordedGraphicsPass(graph, queue)
	{
		m_passData = &m_devicePassData;
	}
	// A kept pass of the free list or a new one, with a count of 0.
	static D3D12GraphicsPass* Make(D3D12SubmissionGraph* graph, uint8_t queue);

protected:
	void Destroy() override;
};

class D3D12ComputePass final : public RecordedComputePass<D3D12CommandRecorder, D3D12ComputePass>,
							   public IDevicePassData<D3D12PassData> {
public:
	D3D12ComputePass(D3D12SubmissionGraph* graph, uint8_t queue) : RecordedComputePass(graph, queue)
	{
		m_passData = &m_devicePassData;
	}
	static D3D12ComputePass* Make(D3D12SubmissionGraph* graph, uint8_t queue);

protected:
	void Destroy() override;
};

// Descriptor-table helpers: each adds the views to the pass and binds the
// range as a table at the layout's slot for that kind.
void SetShaderResourceTable(TComputePass* pass, const TTextureViewDesc* views, uint32_t count);
void SetShaderResourceTable(TComputePass* pass, const std::vector<TTextureViewDesc>& views);
void SetUnorderedAccessTable(TComputePass* pass, const TUAVViewDesc* views, uint32_t count);
void SetUnorderedAccessTable(TComputePass* pass, const std::vector<TUAVViewDesc>& views);
void SetConstantBufferTable(TComputePass* pass, const TSubresourceBinding* bindings, uint32_t count);
void BindTextureViews(TGraphicsPass* pass, const std::vector<TTextureViewDesc>& views, uint32_t slot);

} // namespace BT
