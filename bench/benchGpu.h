#pragma once
// Shared by the benchmarks that time GPU work on the processor driver.

#include "BT/device/reSubmissionGraph.h"
#include "BT/device/reSubmissionPasses-d3d12.h"

namespace bench {

// Submits the queue's passes and waits until the GPU has run them.
inline void RunAndWait(BT::D3D12SubmissionGraph* graph, BT::D3D12SubmissionQueue& queue)
{
	auto* submitted = new BT::D3D12SubmissionQueue();
	submitted->m_graph = graph;
	submitted->m_items = std::move(queue.m_items);
	queue.m_items.clear();
	graph->m_collecting.m_queues.push_back(submitted);
	for (int i = 0; i < 3; ++i)
		graph->FinishFrame();
	graph->WaitForRun();
}

} // namespace bench
