// The submission graph: the one object per render device that takes every
// frame's GPU work from its producers, submits it and keeps the CPU at most
// one frame ahead of the GPU on the frame fence. The device makes it at the
// end of its Init and destroys it first.
//
// This build holds what the device's own work relies on: the pool of 128
// fences (swap chains take theirs from it), the frame fence and its frame
// end, and the transient heap set. Passes, queues, recording and deferred
// deletion belong to the graph's own module.
#pragma once
#include "BT/reRenderDevice-d3d12.h"
#include "BT/reTransientHeaps.h"

namespace BT {

class TSubmissionGraph {
public:
	virtual ~TSubmissionGraph() = default;
	// Ends the frame: signals the frame fence on the Graphics queue and waits
	// until the GPU has finished the frame before.
	virtual void FinishFrame() = 0;
	virtual void SetShaderCache(ShaderCache* cache) = 0;
};

using FencePool = D3DObjectPool<D3D12Fence, 128>;

class D3D12SubmissionGraph final : public TSubmissionGraph {
public:
	explicit D3D12SubmissionGraph(D3D12RenderDevice* device);
	~D3D12SubmissionGraph() override;

	void FinishFrame() override;
	void SetShaderCache(ShaderCache* cache) override { m_shaderCache = cache; }

	ShaderCache* m_shaderCache = nullptr;
	D3D12RenderDevice* m_device;
	FencePool m_fences;
	// Its value is the one the last FinishFrame signalled.
	MOR::RCPtr<FencePool::Entry> m_frameFence;
	TransientHeapSet m_transientHeaps;
};

} // namespace BT
