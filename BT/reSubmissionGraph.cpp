#include "BT/reSubmissionGraph.h"

namespace BT {

D3D12SubmissionGraph::D3D12SubmissionGraph(D3D12RenderDevice* device) : m_device(device), m_transientHeaps(device)
{
	ID3D12Device* native = device->m_device;
	m_fences.Fill(
		[native] {
			D3D12Fence fence;
			if (FAILED(native->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence.m_fence))))
				fence.m_fence = nullptr;
			return fence;
		},
		[](D3D12Fence& fence, bool keep) {
			if (!keep)
				SafeRelease(fence.m_fence);
		});
	m_frameFence = m_fences.Take();
}

D3D12SubmissionGraph::~D3D12SubmissionGraph()
{
	m_frameFence.reset();
	m_fences.Teardown();
}

void D3D12SubmissionGraph::FinishFrame()
{
	D3D12Fence& frame = m_frameFence->m_object;
	if (!frame.m_fence)
		return;
	// Signal the end of the work submitted so far, then wait for the value the
	// previous frame end signalled: the GPU has finished the frame before.
	if (FAILED(m_device->Graphics().m_queue->Signal(frame.m_fence, frame.m_value + 1)))
		return;
	if (frame.m_fence->GetCompletedValue() < frame.m_value &&
		FAILED(frame.m_fence->SetEventOnCompletion(frame.m_value, nullptr)))
		return;
	++frame.m_value;
}

} // namespace BT
