// The first step of the submission graph's Run: from the ordered passes of a
// frame and the (resource, usage) pairs each declares, it groups the passes
// of each queue between synchronisation points, places cross-queue waits and
// signals, gives every transient resource memory (aliasing resources whose
// lifetimes cannot overlap) and writes every state transition into the
// passes' barrier lists. Built fresh for each frame on one thread.
#pragma once
#include "BT/device/reSubmissionQueue.h"
#include "MOR/core/crFlatHashMap.h"

#include <deque>
#include <vector>

namespace BT {

class D3D12RenderDevice;
class TransientHeapSet;
struct TransientRecord;

// The D3D12 resource state a usage word asks for.
uint32_t UsageState(ResourcePassUsage usage);
// The states a queue may transition to, by its queue byte.
uint32_t QueueAllowedStates(uint8_t queue);

class ResourceDependencyTracker {
public:
	struct PassNode;
	struct QueuePassGroup;

	struct UsageRecord {
		GFXResource* m_resource;
		ResourcePassUsage m_usage;
		PassNode* m_node;
		UsageRecord* m_previous; // of the same resource
		uint32_t m_entry;        // the resource's entry
	};
	struct NodePair {
		PassNode* m_first;
		PassNode* m_last;
	};
	struct PassNode {
		TRenderPass* m_pass;
		uint32_t m_order;
		uint32_t m_queueIndex;
		bool m_recordsNothing;
		MOR::fat_vector<UsageRecord*, 64> m_usages;
		MOR::fat_vector<UsageRecord*, 64> m_crossUsages;
		// Per other queue: the first and last node this one consumes from.
		MOR::fat_vector<NodePair, 4> m_producers;
		QueuePassGroup* m_group = nullptr;
		PassNode* m_previousOnQueue = nullptr;
	};
	struct QueuePassGroup {
		uint8_t m_queue;
		uint32_t m_queueIndex;
		uint32_t m_index; // within its queue
		PassNode* m_first;
		PassNode* m_last;
		bool m_recordsSomething = false;
		// Each indexed by queue index.
		MOR::fat_vector<QueuePassGroup*, 4> m_waitsFor;
		MOR::fat_vector<QueuePassGroup*, 4> m_waitedBy;
		MOR::fat_vector<QueuePassGroup*, 4> m_completeBefore;
		MOR::fat_vector<QueuePassGroup*, 4> m_startsAfter;
	};

	// Transient resources get their parts in records and their memory from
	// heaps; the device finds the blocks of sliced buffers.
	ResourceDependencyTracker(D3D12RenderDevice* device, TransientHeapSet* heaps, std::deque<TransientRecord>* records)
		: m_device(device), m_heaps(heaps), m_records(records) {}
	ResourceDependencyTracker(const ResourceDependencyTracker&) = delete;
	ResourceDependencyTracker& operator=(const ResourceDependencyTracker&) = delete;

	// Analyses the queues' passes in hand-over and item order; a reference to
	// every pass goes to passes.
	void Analyse(const std::vector<TSubmissionQueue*>& queues, std::vector<MOR::RCPtr<TRenderPass>>& passes);

	const std::deque<QueuePassGroup>& Groups() const { return m_groups; }

private:
	struct ResourceEntry {
		UsageRecord* m_latest = nullptr;
		UsageRecord* m_first = nullptr;
		UsageRecord* m_last = nullptr;
		PassNode* m_lifeFirst = nullptr;
		PassNode* m_lifeLast = nullptr;
		D3D12ResourceData* m_part = nullptr; // the record barriers name
		bool m_blockResident = false;
		bool m_allocated = false; // placed by this frame's sweep
		bool m_seen = false;      // a usage was walked by the barrier step
	};

	void Register(TRenderPass* pass, uint32_t queueIndex);
	void AddUsage(PassNode& node, GFXResource* resource, ResourcePassUsage usage);
	void BuildGroups();
	void Propagate();
	void AllocateTransients();
	void WriteWaitsAndSignals();
	void WriteTransitions();
	void WriteTransition(PassNode* a, bool afterA, PassNode* b, bool afterB, D3D12ResourceData* part, bool blockResident,
						 uint32_t before, uint32_t after);
	D3D12ResourceData* NativePart(GFXResource* resource, bool* blockResident);
	uint32_t QueueIndex(uint8_t queue);

	D3D12RenderDevice* m_device;
	TransientHeapSet* m_heaps;
	std::deque<TransientRecord>* m_records;

	std::deque<PassNode> m_nodes;
	std::deque<UsageRecord> m_usages; // in creation order
	std::deque<QueuePassGroup> m_groups; // in creation order
	MOR::FlatHashMap<GFXResource*, uint32_t> m_resourceIndex;
	std::deque<ResourceEntry> m_resources;
	std::vector<uint32_t> m_transients; // resource entries
	std::vector<GFXResource*> m_resourceOf; // by entry
	std::vector<uint8_t> m_queueBytes; // by queue index
	std::vector<std::vector<QueuePassGroup*>> m_queueGroups;
	std::vector<PassNode*> m_queueLast; // the last node of each queue
};

} // namespace BT
