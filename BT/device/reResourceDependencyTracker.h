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
#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace BT {

class D3D12RenderDevice;
class TransientHeapSet;
struct TransientRecord;

// The D3D12 resource state a usage word asks for.
uint32_t UsageState(ResourcePassUsage usage);
// The states a queue may transition to, by its queue byte.
uint32_t QueueAllowedStates(uint8_t queue);

// Records made in order into room sized once per frame, so that their
// addresses hold and a frame makes one allocation for all of them.
template <class T>
class TFrameArray {
public:
	TFrameArray() = default;
	~TFrameArray() { Clear(); }
	TFrameArray(const TFrameArray&) = delete;
	TFrameArray& operator=(const TFrameArray&) = delete;

	// Drops the records and makes room for capacity new ones.
	void Reset(size_t capacity)
	{
		Clear();
		m_items = std::allocator<T>().allocate(capacity);
		m_capacity = capacity;
	}
	// Default-initialised, within the capacity: the inline room of a record's
	// lists is not cleared.
	T& emplace_back() { return *new (m_items + m_size++) T; }
	size_t size() const { return m_size; }
	T* begin() { return m_items; }
	T* end() { return m_items + m_size; }
	const T* begin() const { return m_items; }
	const T* end() const { return m_items + m_size; }
	std::reverse_iterator<T*> rbegin() { return std::reverse_iterator<T*>(end()); }
	std::reverse_iterator<T*> rend() { return std::reverse_iterator<T*>(begin()); }

private:
	void Clear()
	{
		if (!m_items)
			return;
		std::destroy(m_items, m_items + m_size);
		std::allocator<T>().deallocate(m_items, m_capacity);
		m_items = nullptr;
		m_size = m_capacity = 0;
	}

	T* m_items = nullptr;
	size_t m_size = 0, m_capacity = 0;
};

class ResourceDependencyTracker {
public:
	struct PassNode;
	struct QueuePassGroup;

	struct UsageRecord {
		GFXResource* m_resource;
		ResourcePassUsage m_usage;
		uint32_t m_entry; // the resource's entry
		PassNode* m_node;
		UsageRecord* m_previous;  // of the same resource
		PassNode* m_previousNode; // its node, read without a step through it
	};
	struct NodePair {
		PassNode* m_first;
		PassNode* m_last;
	};
	// What every step reads of a node lies in its first cache line, ahead
	// of the usage lists' inline room.
	struct PassNode {
		TRenderPass* m_pass;
		uint32_t m_order;
		uint32_t m_queueIndex;
		bool m_recordsNothing;
		QueuePassGroup* m_group = nullptr;
		PassNode* m_previousOnQueue = nullptr;
		// Per other queue: the first and last node this one consumes from.
		MOR::fat_vector<NodePair, 4> m_producers;
		MOR::fat_vector<UsageRecord*, 64> m_usages;
		MOR::fat_vector<UsageRecord*, 64> m_crossUsages;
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

	const TFrameArray<QueuePassGroup>& Groups() const { return m_groups; }

private:
	struct ResourceEntry {
		UsageRecord* m_latest = nullptr;
		// The latest record's node and usage word, read here rather than
		// through the record.
		PassNode* m_latestNode = nullptr;
		ResourcePassUsage m_latestUsage = 0;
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

	TFrameArray<PassNode> m_nodes;
	std::deque<UsageRecord> m_usages; // in creation order
	TFrameArray<QueuePassGroup> m_groups; // in creation order; a group has at least one node
	MOR::FlatHashMap<GFXResource*, uint32_t> m_resourceIndex;
	std::deque<ResourceEntry> m_resources;
	std::vector<uint32_t> m_transients; // resource entries
	std::vector<GFXResource*> m_resourceOf; // by entry
	std::vector<uint8_t> m_queueBytes; // by queue index
	std::vector<std::vector<QueuePassGroup*>> m_queueGroups;
	std::vector<PassNode*> m_queueLast; // the last node of each queue
};

} // namespace BT
