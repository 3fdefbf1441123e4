// The submission graph: the one object per render device that owns every
// frame's GPU work from the moment producers hand it over until the GPU has
// finished with it. Producers take empty queues from createQueue, fill them
// and append them to the collecting frame; FinishFrame, once per frame on
// the frame-loop thread, finishes the frame that was running, retires the
// frame before it on the frame fence and starts the collected frame's Run on
// "Render Task". The CPU therefore runs at most one frame ahead of the GPU.
//
// Three frames are in flight at every moment: the collecting frame, the
// running frame (Run may still execute) and the frame before it (submitted,
// its recorder and transient records alive). Objects of the last two are
// freed by the frame end that proves the GPU done with them.
#pragma once
#include "BT/device/reDeferredObject.h"
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/device/reSubmissionQueue.h"
#include "BT/device/reTransientHeaps.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace BT {

class TSubmissionGraph {
public:
	virtual ~TSubmissionGraph() = default;
	virtual void FinishFrame() = 0;
	virtual void DeferDelete(DeferredObject* object) = 0;
	// The number of the frame that queues handed over now join: what users
	// stamp into DeferredObject::m_lastUsedFrame.
	virtual uint64_t CollectingFrameNumber() const { return 0; }
	virtual void SetShaderCache(ShaderCache* cache) = 0;
	// Pass factories: each maps the requested queue byte through the
	// device's GetQueueForPass and returns a pass with a count of 0.
	virtual TRenderPass* CreateClearPass(const MOR::RCPtr<GFXResource>& resource, const uint8_t& queue) = 0;
	virtual TRenderPass* CreateUploadPass(const uint8_t& queue) = 0;
	virtual TRenderPass* CreateDownloadPass(const uint8_t& queue) = 0;
	virtual TRenderPass* CreateMemCopyPass(const uint8_t& queue) = 0;
	virtual TRenderPass* CreateMipGenPass(const MOR::RCPtr<GFXResource>& resource, const uint8_t& queue) = 0;
	virtual TRenderPass* CreatePresentPass(const MOR::RCPtr<GFXResource>& swapchain) = 0;
	virtual TRenderPass* CreateGraphicsPass() = 0;
	virtual TRenderPass* CreateComputePass(const uint8_t& queue) = 0;
	virtual TRenderPass* CreateTemporalPass(const uint8_t& queue) = 0;
	// Hands every download pass of the list to a task on its listener queue,
	// whose release drops the pass: its listeners run on that queue's
	// worker. Other passes stay in the list.
	virtual void RunDownloadListeners(std::vector<MOR::RCPtr<TRenderPass>>& passes);
	// A buffer of the description for the caller alone: one an earlier call
	// made whose other users all let go (so no pass of a frame in flight
	// holds it) and that is as it was made, or else a new one, kept for the
	// calls after.
	virtual MOR::RCPtr<GFXResource> KeptBuffer(const GFXResourceDesc& desc);
	// A new empty queue of this graph under the operation's name (kept, not
	// copied), for the caller to fill and hand over, or to delete when it
	// stays empty.
	virtual TSubmissionQueue* CreateQueue(const char* name);
	// Appends a filled queue to the collecting frame: the next FinishFrame
	// records it after the queues handed over before it. The graph owns it
	// from then on. Main thread only. A graph without frames drops it.
	virtual void HandOver(TSubmissionQueue* queue) { delete queue; }
};

// Passes of the kinds every producer makes by the dozen go back to a free
// list of their kind when their last reference goes, emptied but keeping
// their storage, and the graph's factories take them from there: a steady
// frame allocates none of them. A thread takes the whole shared list at
// once and then serves itself from it without the lock. The lists are never
// destroyed, as a pass may go after the graph and after static destruction.
template <class Pass>
class TPassFreeList {
public:
	static constexpr size_t kKept = 512;

	static Pass* Take()
	{
		std::vector<Pass*>& own = t_own.m_passes;
		if (own.empty()) [[unlikely]] {
			TPassFreeList& shared = Shared();
			std::lock_guard guard(shared.m_lock);
			own.swap(shared.m_passes);
		}
		if (own.empty())
			return nullptr;
		Pass* pass = own.back();
		own.pop_back();
		return pass;
	}
	// Deletes the pass when the list is full.
	static void Give(Pass* pass)
	{
		TPassFreeList& shared = Shared();
		{
			std::lock_guard guard(shared.m_lock);
			if (shared.m_passes.size() < kKept) {
				shared.m_passes.push_back(pass);
				return;
			}
		}
		delete pass;
	}

private:
	// A thread's taken passes go back to the shared list when it ends.
	struct Own {
		~Own()
		{
			for (Pass* pass : m_passes)
				Give(pass);
		}
		std::vector<Pass*> m_passes;
	};
	static TPassFreeList& Shared()
	{
		static TPassFreeList* list = new TPassFreeList;
		return *list;
	}

	std::mutex m_lock;
	std::vector<Pass*> m_passes;
	static inline thread_local Own t_own;
};

using FencePool = D3DObjectPool<D3D12Fence, 128>;

class ProgramHandle;
// Programs of the shader copy of partial depth-stencil copies, by slot; the
// slots 2, 3 and 4 stay empty.
inline constexpr uint32_t kDepthCopyProgramCount = 13;

// A transient resource's device part for one frame. The resource links to it
// until the next frame end; the part lives until the GPU is done with it.
struct TransientRecord {
	std::unique_ptr<D3D12ResourceData> m_part;
	MOR::RCPtr<GFXResource> m_resource; // held while linked
};

class D3D12SubmissionGraph final : public TSubmissionGraph, public MOR::Task {
public:
	struct Frame {
		uint64_t m_number;
		std::vector<TSubmissionQueue*> m_queues;
	};
	struct SlotEntry {
		uint32_t m_record;
		uint8_t m_ordinal; // of records that name a register; 255 for the others
	};

	explicit D3D12SubmissionGraph(D3D12RenderDevice* device);
	~D3D12SubmissionGraph() override;
	D3D12SubmissionGraph(const D3D12SubmissionGraph&) = delete;
	D3D12SubmissionGraph& operator=(const D3D12SubmissionGraph&) = delete;

	// The frame's work, on a "Render Task" worker.
	void Run() override;
	void FinishFrame() override;
	void DeferDelete(DeferredObject* object) override;
	uint64_t CollectingFrameNumber() const override { return m_collecting.m_number; }
	void SetShaderCache(ShaderCache* cache) override;
	TRenderPass* CreateClearPass(const MOR::RCPtr<GFXResource>& resource, const uint8_t& queue) override;
	TRenderPass* CreateUploadPass(const uint8_t& queue) override;
	TRenderPass* CreateDownloadPass(const uint8_t& queue) override;
	TRenderPass* CreateMemCopyPass(const uint8_t& queue) override;
	TRenderPass* CreateMipGenPass(const MOR::RCPtr<GFXResource>& resource, const uint8_t& queue) override;
	TRenderPass* CreatePresentPass(const MOR::RCPtr<GFXResource>& swapchain) override;
	TRenderPass* CreateGraphicsPass() override;
	TRenderPass* CreateComputePass(const uint8_t& queue) override;
	TRenderPass* CreateTemporalPass(const uint8_t& queue) override;
	TSubmissionQueue* CreateQueue(const char* name) override;
	void HandOver(TSubmissionQueue* queue) override { m_collecting.m_queues.push_back(queue); }

	// Returns once the Run started by the last FinishFrame has ended.
	void WaitForRun() { MOR::RenderTasks.Wait(this); }

	static TSubmissionQueue* CreateSubmissionQueue() { return new D3D12SubmissionQueue(); }

	// Resolves pass programs through the shader cache and stamps each with
	// the frame that records it.
	class CacheResolver final : public IProgramResolver {
	public:
		const TPipelineFields* ResolveProgram(ProgramHandle* handle, uint64_t frame) override;
		ShaderCache* m_cache = nullptr;
	};

	// A program of the depth-copy set, from the attached cache (null
	// without one); the set is looked up on first use after each attach.
	ProgramHandle* DepthCopyProgram(uint32_t slot);

	// A render target of the format at least width x height that mip
	// generation draws levels into before copying them into place; kept,
	// one a format, grown to the largest asked.
	MOR::RCPtr<GFXResource> MipIntermediate(uint32_t format, uint32_t width, uint32_t height);
	MOR::RCPtr<GFXResource> KeptBuffer(const GFXResourceDesc& desc) override;

	ShaderCache* m_shaderCache = nullptr;
	ProgramHandle* m_depthCopyPrograms[kDepthCopyProgramCount] = {};
	std::atomic<bool> m_depthCopyFilled{false};
	std::mutex m_depthCopyLock;
	std::vector<MOR::RCPtr<GFXResource>> m_mipIntermediates;
	std::mutex m_mipIntermediateLock;
	// The buffers KeptBuffer hands out, with what they were made as.
	struct KeptBufferEntry {
		GFXResourceDesc m_desc; // as asked for
		MOR::RCPtr<GFXResource> m_buffer;
		bool m_memory;	  // made with memory of its own
		int32_t m_state;  // the state it was made in
	};
	static constexpr size_t kKeptBufferCount = 64;
	std::vector<KeptBufferEntry> m_keptBuffers;
	std::mutex m_keptBufferLock;
	CacheResolver m_cacheResolver;
	// Resolves the programs that passes set: the shader cache's resolver
	// once a cache is attached.
	IProgramResolver* m_programResolver = nullptr;
	D3D12RenderDevice* m_device;
	TSubmissionQueue* (*m_createQueue)() = &CreateSubmissionQueue;
	Frame m_collecting{10, {}};
	Frame m_running{9, {}};
	// Where each slot layout's records start in m_slotTable.
	uint32_t m_slotLayoutStart[kRootSignatureCount] = {};
	std::vector<SlotEntry> m_slotTable;
	FencePool m_fences;
	// Its value is the one the last FinishFrame signalled.
	MOR::RCPtr<FencePool::Entry> m_frameFence;
	TransientHeapSet m_transientHeaps;
	std::atomic<TSubmissionRecorder*> m_currentRecorder{nullptr};
	// [0] this frame's, [1] the frame before's; the same for the lists below.
	std::vector<TSubmissionRecorder*> m_recorders[2];
	std::vector<MOR::RCPtr<TRenderPass>> m_passes[2];
	// Guards m_deferred only. [0] the collecting frame's, [1] the one before.
	std::mutex m_lock;
	std::vector<DeferredObject*> m_deferred[2];
	// [0] filled by the last Run, [1] the frame before's.
	std::deque<TransientRecord> m_transientRecords[2];

private:
	uint8_t MapQueue(uint8_t requested) { return m_device->GetQueueForPass(requested); }
	void BuildSlotTable();
};

} // namespace BT
