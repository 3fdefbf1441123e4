/*
 * Turns the passes of the submission queues into the barrier list of each pass. Analyse numbers
 * the passes in submission order and chains every resource's usages; usages that cross device
 * queues cut the passes into groups, and the waits between groups tell which passes may overlap on
 * the GPU. From that follow the lifetimes and memory of transient resources, then the wait, signal
 * and transition records. The steps share the node, group, resource and usage containers and must
 * run in Analyse's order, since each reads what earlier ones stored. Nodes, groups and usages
 * point at one another, so they must not move in memory meanwhile.
 */
#include "BT/device/reResourceDependencyTracker.h"

#include "BT/device/reSubmissionGraph.h"
#include "MOR/core/crDebug.h"

#include <algorithm>

namespace BT {

namespace {

// The generic read states 0xAC3 plus depth read, 0x20. D3D12 lets a resource promoted implicitly
// into read states fall back to COMMON once its command lists have executed, which is why
// WriteTransitions tracks promotion apart from the state.
constexpr uint32_t kReadOnlyStates = 0xAE3;     // decay back to COMMON
// Both shader resource states, copy destination and copy source. Buffers are tested separately, as
// D3D12 promotes them from COMMON to other states more freely than textures.
constexpr uint32_t kPromotableStates = 0xCC0;   // reachable from COMMON by a texture
constexpr uint32_t kUnorderedAccess = 0x8;

bool IsTexture(const GFXResource* resource)
{
	return resource->m_desc.m_kind >= kResourceTexture2D && resource->m_desc.m_kind <= kResourceCube;
}
bool IsBuffer(const GFXResource* resource) { return resource->m_desc.m_kind == kResourceBuffer; }
// Zero is a subset of everything, so COMMON passes each of these tests, even against a queue that
// allows nothing.
bool Subset(uint32_t bits, uint32_t of) { return (bits & ~of) == 0; }

// For records about one resource: both queue bytes stay 0 and the value stays kNoValue. The
// records between groups carry queues and fence values and are filled in by WriteWaitsAndSignals.
PassBarrierRecord Barrier(uint32_t kind, D3D12ResourceData* part, uint32_t before = kNoState, uint32_t after = kNoState)
{
	return {kind, part, before, after, 0, 0, kNoValue};
}

} // namespace

// Gives the D3D12 state a usage needs. The switch compares all kind bits at once, so a mixture of
// kinds matches only where it has a case of its own.
uint32_t UsageState(ResourcePassUsage usage)
{
	const bool written = usage & kUsageWrite;
	switch (usage & kUsageKindMask) {
	// A usage that names no kind gets the whole generic read state.
	case 0x0000: return 0xAC3;
	case 0x0100: return written ? 0x10 : 0x20;
	case 0x0200: return 0x4;
	case 0x0400:
		// Stages add up: a texture read by pixel and compute shaders needs 0x80 | 0x40 = 0xC0, and
		// a later read by one of them then needs no transition.
		return (usage & kUsagePixelStage ? 0x80 : 0) | (usage & (kUsageNonPixelStage | kUsageComputeStage) ? 0x40 : 0);
	case 0x0500: return 0x20 | (usage & kUsagePixelStage ? 0x80 : 0) | (usage & kUsageNonPixelStage ? 0x40 : 0);
	case 0x0800: return 0x8;
	case 0x1000:
	case 0x2000: return 0x1;
	case 0x4000: return 0x2;
	case 0x10000: return written ? 0x400 : 0x800;
	}
	return 0; // presentation, and kinds outside the table: COMMON
}

// The top two bits of the queue byte pick the mask: graphics, compute, copy. Compute's 0xC49 lacks
// pixel shader resource, render target and depth states, so a transition from or to one of those
// has to be recorded on a graphics queue.
uint32_t QueueAllowedStates(uint8_t queue)
{
	switch (queue & 0xC0) {
	case 0x40: return 0x3FFF;
	case 0x80: return 0xC49;
	case 0xC0: return 0xC00;
	}
	return 0;
}

using Tracker = ResourceDependencyTracker;

namespace {
void Write(Tracker::PassNode* node, const PassBarrierRecord& record) { node->m_pass->m_passData->m_barriers.push_back(record); }
} // namespace

// Gives queue bytes dense indices in order of first appearance. The three arrays are indexed alike
// and must grow together.
uint32_t Tracker::QueueIndex(uint8_t queue)
{
	for (uint32_t i = 0; i < m_queueBytes.size(); ++i)
		if (m_queueBytes[i] == queue)
			return i;
	m_queueBytes.push_back(queue);
	m_queueGroups.emplace_back();
	m_queueLast.push_back(nullptr);
	return uint32_t(m_queueBytes.size() - 1);
}

// Appends a reference to each pass to passes; the nodes hold plain pointers, so that list must
// outlive them. Null passes and items of other types are skipped.
void Tracker::Analyse(const std::vector<TSubmissionQueue*>& queues, std::vector<MOR::RCPtr<TRenderPass>>& passes)
{
	// Passes use a few resources each: most frames then never grow the map.
	size_t items = 0;
	for (TSubmissionQueue* queue : queues)
		items += queue->m_items.size();
	m_resourceIndex.Reserve(items * 2);
	// Each pass makes one node and a group is opened only for a node, so the item count bounds
	// both containers.
	m_nodes.Reset(items);
	m_groups.Reset(items);
	for (TSubmissionQueue* queue : queues)
		for (QueueItem& item : queue->m_items)
			if (auto* pass = std::get_if<MOR::RCPtr<TRenderPass>>(&item); pass && *pass) {
				passes.push_back(*pass);
				Register(*pass, QueueIndex((*pass)->GetQueue()));
			}
	BuildGroups();
	Propagate();
	AllocateTransients();
	WriteWaitsAndSignals();
	WriteTransitions();
}

// --- Step 1: passes and usages ------------------------------------------------------

void Tracker::Register(TRenderPass* pass, uint32_t queueIndex)
{
	PassNode& node = m_nodes.emplace_back();
	node.m_pass = pass;
	// The order runs across all device queues. It compares submission positions; between two
	// queues it says nothing about which pass the GPU runs first, which is what the groups are
	// for.
	node.m_order = uint32_t(m_nodes.size() - 1);
	node.m_queueIndex = queueIndex;
	node.m_recordsNothing = pass->RecordsNothing();
	// Links the passes of one device queue backwards; BuildGroups and WriteTransition walk this
	// chain.
	node.m_previousOnQueue = m_queueLast[queueIndex];
	m_queueLast[queueIndex] = &node;
	// The usages are gathered first and their resources fetched together:
	// their cache misses then overlap instead of coming one after another.
	struct Use {
		GFXResource* m_resource;
		ResourcePassUsage m_usage;
	};
	MOR::fat_vector<Use, 16> uses;
	pass->ForEachResourceUsage([&uses](GFXResource* resource, ResourcePassUsage usage) {
		__builtin_prefetch(resource);
		uses.push_back({resource, usage});
	});
	for (const Use& use : uses)
		AddUsage(node, use.m_resource, use.m_usage);
}

void Tracker::AddUsage(PassNode& node, GFXResource* resource, ResourcePassUsage usage)
{
	if (!resource)
		return;
	auto [index, added] = m_resourceIndex.Emplace(resource, uint32_t(m_resources.size()));
	if (added) {
		m_resources.emplace_back();
		m_resourceOf.push_back(resource);
		if (!(resource->m_desc.m_flags & GFXResourceFlagPersistent))
			m_transients.push_back(*index);
	}
	ResourceEntry& entry = m_resources[*index];
	// A pass keeps one record per resource, since its barriers are issued around the whole pass
	// and it can hold just one state. A depth read 0x101 and a shader read 0x401 merge into 0x501,
	// whose kinds 0x500 have their own case in UsageState.
	if (entry.m_latestNode == &node) {
		entry.m_latest->m_usage |= usage;
		entry.m_latestUsage |= usage;
		return;
	}
	UsageRecord* previous = entry.m_latest;
	const ResourcePassUsage previousUsage = entry.m_latestUsage;
	PassNode* producer = entry.m_latestNode;
	UsageRecord& record = m_usages.emplace_back(UsageRecord{resource, usage, *index, &node, previous, producer});
	entry.m_latest = &record;
	entry.m_latestNode = &node;
	entry.m_latestUsage = usage;
	node.m_usages.push_back(&record);
	// The resource moves to another queue, so this pass must wait for the previous user. Exempt is
	// a buffer that both passes read, when the new kinds are among the old: read before as vertex
	// buffer and shader resource (0x2400), now as shader resource (0x400), it needs neither wait
	// nor transition.
	if (previous && UsageQueue(previousUsage) != UsageQueue(usage)) {
		const bool readOnly = !((previousUsage | usage) & kUsageWrite);
		const bool subset = Subset(usage & kUsageKindMask, previousUsage & kUsageKindMask);
		if (!(readOnly && IsBuffer(resource) && subset)) {
			// QueueIndex ran for the producer before it was registered, so its index is below the
			// size given here.
			if (node.m_producers.size() <= producer->m_queueIndex)
				node.m_producers.resize(m_queueBytes.size());
			NodePair& pair = node.m_producers[producer->m_queueIndex];
			if (!pair.m_first || producer->m_order < pair.m_first->m_order)
				pair.m_first = producer;
			if (!pair.m_last || producer->m_order > pair.m_last->m_order)
				pair.m_last = producer;
			node.m_crossUsages.push_back(&record);
		}
	}
	if (!entry.m_first)
		entry.m_first = &record;
	entry.m_last = &record; // nodes are registered in order
}

// --- Step 2: groups -------------------------------------------------------------------

void Tracker::BuildGroups()
{
	// A group is a run of passes on one queue that needs waits only at its start and a signal only
	// at its end. Each split is the order of a pass that must close its group: a producer, so that
	// its signal comes early, and the pass before a consumer, so that the wait does not hold back
	// earlier work.
	const size_t queueCount = m_queueBytes.size();
	std::vector<std::vector<uint32_t>> splits(queueCount);
	std::vector<PassNode*> latestProducer(queueCount, nullptr);
	for (PassNode& node : m_nodes)
		for (uint32_t q = 0; q < node.m_producers.size(); ++q) {
			PassNode* producer = node.m_producers[q].m_last;
			if (!producer)
				continue;
			// A producer no later than one already noted on its queue adds no split, because its
			// group ends at or before that later split.
			if (!latestProducer[q] || producer->m_order > latestProducer[q]->m_order) {
				splits[q].push_back(producer->m_order);
				latestProducer[q] = producer;
			}
			if (node.m_previousOnQueue)
				splits[node.m_queueIndex].push_back(node.m_previousOnQueue->m_order);
		}
	// The binary search below needs the splits sorted; several consumers may have noted the same
	// pass.
	for (std::vector<uint32_t>& split : splits) {
		std::sort(split.begin(), split.end());
		split.erase(std::unique(split.begin(), split.end()), split.end());
	}

	std::vector<QueuePassGroup*> current(queueCount, nullptr);
	std::vector<uint32_t> rangeEnd(queueCount, 0);
	for (PassNode& node : m_nodes) {
		const uint32_t q = node.m_queueIndex;
		QueuePassGroup* group = current[q];
		// With splits {2, 5} and passes 0 to 6 on one queue, pass 0 sets the range end to 2, pass
		// 3 to 5, and pass 6 finds no split and takes the queue's last pass. That gives the groups
		// 0-2, 3-5 and 6.
		if (!group || node.m_order > rangeEnd[q]) {
			const std::vector<uint32_t>& split = splits[q];
			auto next = std::lower_bound(split.begin(), split.end(), node.m_order);
			rangeEnd[q] = next != split.end() ? *next : m_queueLast[q]->m_order;
			// A group whose passes so far record nothing is extended over the next range instead
			// of being closed.
			if (!group || group->m_recordsSomething) {
				QueuePassGroup& made = m_groups.emplace_back();
				made.m_queue = m_queueBytes[q];
				made.m_queueIndex = q;
				made.m_index = group ? group->m_index + 1 : 0;
				made.m_first = &node;
				for (auto* row : {&made.m_waitsFor, &made.m_waitedBy, &made.m_completeBefore, &made.m_startsAfter})
					row->resize(queueCount);
				m_queueGroups[q].push_back(&made);
				group = current[q] = &made;
			}
		}
		group->m_last = &node;
		group->m_recordsSomething |= !node.m_recordsNothing;
		node.m_group = group;
	}

	// One group per queue is enough in each direction. Groups of a queue finish in order, so
	// waiting for the latest producer covers the earlier ones, and the earliest waiting group
	// bounds the later ones.
	for (PassNode& node : m_nodes)
		for (UsageRecord* usage : node.m_crossUsages) {
			QueuePassGroup* producer = usage->m_previousNode->m_group;
			QueuePassGroup*& waits = node.m_group->m_waitsFor[producer->m_queueIndex];
			if (!waits || producer->m_index > waits->m_index)
				waits = producer;
			QueuePassGroup*& waited = producer->m_waitedBy[node.m_group->m_queueIndex];
			if (!waited || node.m_group->m_index < waited->m_index)
				waited = node.m_group;
		}
}

// --- Step 3: what each group knows of the other queues ------------------------------------

namespace {
using Row = MOR::fat_vector<Tracker::QueuePassGroup*, 4>;
void MergeLater(Row& into, const Row& from)
{
	for (size_t q = 0; q < into.size(); ++q)
		if (from[q] && (!into[q] || from[q]->m_index > into[q]->m_index))
			into[q] = from[q];
}
void MergeEarlier(Row& into, const Row& from)
{
	for (size_t q = 0; q < into.size(); ++q)
		if (from[q] && (!into[q] || from[q]->m_index < into[q]->m_index))
			into[q] = from[q];
}
} // namespace

// Fills two rows per group: m_completeBefore holds the latest group of each queue known to be
// finished when this one starts, m_startsAfter the earliest group of each queue known to start
// after this one has finished. Null means nothing is known.
void Tracker::Propagate()
{
	const size_t queueCount = m_queueBytes.size();
	std::vector<std::vector<QueuePassGroup*>> running(queueCount, std::vector<QueuePassGroup*>(queueCount, nullptr));
	// Carries knowledge along one queue: what is finished before a group is also finished before
	// its successors, and, walking backwards, what starts after a group also starts after its
	// predecessors.
	auto mergeRunning = [&](QueuePassGroup& group, bool later) {
		std::vector<QueuePassGroup*>& row = running[group.m_queueIndex];
		Row& own = later ? group.m_completeBefore : group.m_startsAfter;
		for (size_t q = 0; q < queueCount; ++q) {
			QueuePassGroup* mine = own[q];
			QueuePassGroup*& run = row[q];
			if (mine && (!run || (later ? mine->m_index > run->m_index : mine->m_index < run->m_index)))
				run = mine;
			own[q] = run;
		}
	};
	for (QueuePassGroup& group : m_groups) {
		MergeLater(group.m_completeBefore, group.m_waitsFor);
		mergeRunning(group, true);
	}
	// Follows waits through further queues: if A waits for B and B waited for C, C is finished
	// before A. With two queues there is no third to pass through, so the loop does not run; three
	// queues take one round.
	for (size_t round = 2; round < queueCount; ++round) {
		for (auto& row : running)
			std::fill(row.begin(), row.end(), nullptr);
		for (QueuePassGroup& group : m_groups) {
			mergeRunning(group, true);
			for (size_t q = 0; q < queueCount; ++q)
				if (QueuePassGroup* done = group.m_completeBefore[q])
					MergeLater(group.m_completeBefore, done->m_completeBefore);
			running[group.m_queueIndex].assign(group.m_completeBefore.begin(), group.m_completeBefore.end());
		}
	}
	for (auto& row : running)
		std::fill(row.begin(), row.end(), nullptr);
	// Runs backwards so that later groups of the queue are merged first. Waits through a third
	// queue are not followed here; a missing entry merely makes a lifetime in AllocateTransients
	// longer.
	for (auto group = m_groups.rbegin(); group != m_groups.rend(); ++group) {
		MergeEarlier(group->m_startsAfter, group->m_waitedBy);
		mergeRunning(*group, false);
	}
}

// --- Steps 4 and 5: lifetimes and memory of transient resources ------------------------------

void Tracker::AllocateTransients()
{
	struct Event {
		uint64_t m_key; // order * 2, + 1 for an end
		uint32_t m_entry;
	};
	std::vector<Event> events;
	events.reserve(m_transients.size() * 2);
	const size_t queueCount = m_queueBytes.size();
	for (uint32_t index : m_transients) {
		ResourceEntry& entry = m_resources[index];
		PassNode* first = entry.m_first->m_node;
		PassNode* last = entry.m_last->m_node;
		entry.m_lifeFirst = first;
		entry.m_lifeLast = last;
		// Widens the lifetime over the passes of every queue that may run while the resource is in
		// use. If another queue's group 1 is known finished before the first use and its group 4
		// known to start after the last, its groups 2 and 3 may overlap, so the lifetime takes in
		// their passes.
		for (uint32_t q = 0; q < queueCount; ++q) {
			const std::vector<QueuePassGroup*>& groups = m_queueGroups[q];
			PassNode* earliest;
			if (q == first->m_queueIndex) {
				earliest = first;
			} else if (QueuePassGroup* done = first->m_group->m_completeBefore[q]) {
				// The queue's last group is already finished: nothing on it can overlap. The test
				// for group 0 below is the mirror case.
				if (done->m_index + 1 >= groups.size())
					continue;
				earliest = groups[done->m_index + 1]->m_first;
			} else {
				earliest = groups.front()->m_first;
			}
			PassNode* latest;
			if (q == last->m_queueIndex) {
				latest = last;
			} else if (QueuePassGroup* after = last->m_group->m_startsAfter[q]) {
				if (after->m_index == 0)
					continue;
				latest = groups[after->m_index - 1]->m_last;
			} else {
				latest = groups.back()->m_last;
			}
			if (latest->m_order < earliest->m_order)
				continue;
			if (earliest->m_order < entry.m_lifeFirst->m_order)
				entry.m_lifeFirst = earliest;
			if (latest->m_order > entry.m_lifeLast->m_order)
				entry.m_lifeLast = latest;
		}
		events.push_back({uint64_t(entry.m_lifeFirst->m_order) * 2, index});
		events.push_back({uint64_t(entry.m_lifeLast->m_order) * 2 + 1, index});
	}
	// Ends sort after begins of the same pass: a lifetime ending at pass 3 has key 7, one
	// beginning there key 6, so two resources used by pass 3 cannot share memory. One beginning at
	// pass 4 has key 8 and may reuse it.
	std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.m_key < b.m_key; });

	for (const Event& event : events) {
		ResourceEntry& entry = m_resources[event.m_entry];
		GFXResource* resource = m_resourceOf[event.m_entry];
		if (event.m_key & 1) {
			// Later resources may take the memory: the part keeps its native
			// resource until the GPU is done with the frame.
			if (entry.m_allocated && entry.m_part->m_heapAllocator) {
				entry.m_part->m_heapAllocator->m_suballocator.Free(entry.m_part->m_heapAddress);
				entry.m_part->m_heapAllocator = nullptr;
			}
			continue;
		}
		if (resource->m_deviceData || !m_records || !m_heaps || !m_heaps->Size())
			continue; // not transient this frame
		const uint32_t flags = resource->m_desc.m_flags;
		const ResourcePassUsage firstUsage = entry.m_first->m_usage;
		// Render targets and depth buffers first used on a graphics queue, and unordered-access
		// resources first used elsewhere, start in the state D3D12 demands for discarding them.
		// WriteTransitions then moves them to the state of the first use.
		uint32_t state;
		if ((UsageQueue(firstUsage) & 0xC0) == 0x40)
			state = flags & GFXResourceFlagUsageRTV   ? 0x4
					: flags & GFXResourceFlagUsageDSV ? 0x10
													  : UsageState(firstUsage);
		else
			state = flags & GFXResourceFlagUsageUAV ? 0x8 : UsageState(firstUsage);

		TransientRecord& record = m_records->emplace_back();
		record.m_part = std::make_unique<D3D12ResourceData>(resource);
		record.m_resource = resource;
		// The record owns the part; the resource only borrows the pointer.
		resource->m_deviceData = record.m_part.get();
		// With three heaps, buffers go to 0, render and depth targets to 1 and other textures to
		// 2. With fewer, the index is clamped, so a single heap takes everything.
		size_t heap = 0;
		if (m_heaps->Size() > 1 && !IsBuffer(resource))
			heap = flags & (GFXResourceFlagUsageRTV | GFXResourceFlagUsageDSV) ? 1 : 2;
		if (!PlaceTransientResource((*m_heaps)[std::min(heap, m_heaps->Size() - 1)], *record.m_part,
									D3D12_RESOURCE_STATES(state)) &&
			MOR::LogDebug.m_enabled)
			MOR::LogDebug.Print("Failed to allocate transient GFX resource!");
		entry.m_part = record.m_part.get();
		entry.m_allocated = true;
	}
}

// --- Step 6: waits and signals ---------------------------------------------------------

void Tracker::WriteWaitsAndSignals()
{
	// Each group opens with a wait record, even with nothing to wait for (kNoValue), and closes
	// with a signal. Values are the group index plus one, so group 0 signals 1. Written before the
	// transitions, the waits precede them in the list of a group's first pass.
	for (QueuePassGroup& group : m_groups) {
		bool waits = false;
		for (QueuePassGroup* other : group.m_waitsFor)
			if (other) {
				Write(group.m_first, {BarrierWait, nullptr, kNoState, kNoState, group.m_queue, other->m_queue,
									  uint64_t(other->m_index) + 1});
				waits = true;
			}
		if (!waits)
			Write(group.m_first, {BarrierWait, nullptr, kNoState, kNoState, group.m_queue, 0, kNoValue});
		Write(group.m_last,
			  {BarrierSignal, nullptr, kNoState, kNoState, group.m_queue, 0, uint64_t(group.m_index) + 1});
	}
}

// --- Step 7: transitions ------------------------------------------------------------------

D3D12ResourceData* Tracker::NativePart(GFXResource* resource, bool* blockResident)
{
	// Finds the device data whose state the barriers must name. Slices of one buffer block all get
	// the block's part and so share its tracked state. blockResident tells WriteTransition not to
	// split: another slice's usage could touch the block between begin and end.
	D3D12ResourceData* part = resource->m_deviceData;
	*blockResident = false;
	if (!part || !part->m_suballocation || !m_device)
		return part;
	// A slice of a shared buffer changes state with its whole block.
	Suballocator* slices = m_device->SuballocatorFor(resource->m_desc.m_flags);
	if (!slices)
		return part;
	std::lock_guard guard(slices->Lock());
	const int64_t block = slices->FindBlock(part->m_suballocation);
	if (block < 0)
		return part;
	auto* memory = static_cast<D3D12BufferBlock*>(slices->GetBlock(block).m_memory);
	if (!memory || !memory->GetBuffer()->m_deviceData)
		return part;
	*blockResident = true;
	return memory->GetBuffer()->m_deviceData;
}

// Walks the usages in submission order and carries each part's state forward in m_state. Bit 0 of
// m_trackingBits says that the last usage wrote, bit 1 that the state was reached by promotion
// without a barrier. Both stay on the part after the walk, so a later analysis continues from
// them.
void Tracker::WriteTransitions()
{
	// Each usage reads its resource's entry and device part, scattered in
	// memory: they are fetched some usages ahead, the entry first and its
	// part once the entry has come.
	constexpr size_t kEntryAhead = 8, kPartAhead = 4;
	const size_t usageCount = m_usages.size();
	auto prefetchEntry = [this](const UsageRecord& ahead) {
		// An entry may straddle two lines: the fields read first sit at its end.
		const ResourceEntry& entry = m_resources[ahead.m_entry];
		__builtin_prefetch(&entry.m_part);
		__builtin_prefetch(&entry.m_seen);
		__builtin_prefetch(&ahead.m_resource->m_deviceData);
	};
	auto prefetchPart = [this](const UsageRecord& ahead) {
		const ResourceEntry& entry = m_resources[ahead.m_entry];
		if (const D3D12ResourceData* part = entry.m_part ? entry.m_part : ahead.m_resource->m_deviceData)
			__builtin_prefetch(part);
	};
	for (size_t i = 0; i < std::min(usageCount, kEntryAhead); ++i)
		prefetchEntry(m_usages[i]);
	for (size_t i = 0; i < usageCount; ++i) {
		UsageRecord& usage = m_usages[i];
		if (i + kEntryAhead < usageCount)
			prefetchEntry(m_usages[i + kEntryAhead]);
		if (i + kPartAhead < usageCount)
			prefetchPart(m_usages[i + kPartAhead]);
		ResourceEntry& entry = m_resources[usage.m_entry];
		// Looked up once per resource, so the slice allocator's lock is not taken for each usage.
		if (!entry.m_seen) {
			entry.m_seen = true;
			if (!entry.m_part)
				entry.m_part = NativePart(usage.m_resource, &entry.m_blockResident);
		}
		D3D12ResourceData* part = entry.m_part;
		if (!part)
			continue; // nothing to name: the resource has no device part
		GFXResource* resource = usage.m_resource;
		PassNode* node = usage.m_node;
		QueuePassGroup* group = node->m_group;
		UsageRecord* previous = usage.m_previous;
		const uint32_t k = uint32_t(part->m_state);
		const uint32_t j = UsageState(usage.m_usage);

		if (!previous && (resource->m_desc.m_flags & GFXResourceFlagUsagePresent))
			Write(group->m_first, Barrier(BarrierWait, part));
		// Read before the bit is overwritten with this usage's own; the unordered-access test at
		// the end needs the old value.
		const bool previousWrote = part->m_trackingBits & 1;
		const bool writes = usage.m_usage & kUsageWrite;
		part->m_trackingBits = uint8_t((part->m_trackingBits & ~1) | (writes ? 1 : 0));
		bool promoted = part->m_trackingBits & 2;
		// No change is needed while the present state covers the new one: from 0xC0 to 0x80 the
		// state stays 0xC0, from 0x80 to 0xC0 it changes. COMMON has no bits, so it needs a test
		// of its own.
		const bool change = (j & ~k) != 0 || (j == 0 && k != 0);
		bool transitioned = false;

		if (!previous && entry.m_allocated) {
			// Memory may have belonged to another resource until now, so activation comes first. A
			// discard record carries both states and replaces the transition; a pass that
			// overwrites the whole resource needs no discard.
			Write(node, Barrier(BarrierActivate, part, k, k));
			const bool graphicsTexture = (node->m_pass->GetQueue() & 0xC0) == 0x40 && IsTexture(resource) &&
										 !(resource->m_desc.m_flags & (GFXResourceFlagUsageRTV | GFXResourceFlagUsageDSV));
			bool discarded = false;
			if (!graphicsTexture && !node->m_pass->OverwritesResource(resource)) {
				Write(node, Barrier(BarrierDiscard, part, k, j));
				discarded = true;
			}
			if (!discarded && k != j)
				Write(node, Barrier(BarrierTransition, part, k, j));
		} else if (!previous && !(resource->m_desc.m_flags & GFXResourceFlagPersistent)) {
			// Placed before this frame: its state carries over unrecorded.
		} else if (change) {
			QueuePassGroup* producer = previous ? usage.m_previousNode->m_group : nullptr;
			// Between groups the transition must be recorded on a queue that allows both states,
			// or be avoided through COMMON.
			if (producer && producer != group) {
				const bool promotable = k == 0 || (promoted && Subset(k, kReadOnlyStates));
				const uint32_t producerStates = QueueAllowedStates(producer->m_queue);
				const uint32_t groupStates = QueueAllowedStates(group->m_queue);
				if (k == 0 && IsBuffer(resource)) {
					promoted = true;
				} else if (IsTexture(resource) && Subset(j, kPromotableStates)) {
					// A texture in COMMON, or one that was promoted to read states and decays, is
					// promoted again by its next use. Otherwise the producer returns it to COMMON:
					// a render target (0x4) drawn on graphics and read on compute (0x40) gets 0x4
					// to 0 at the end of the producer's group.
					if (promotable) {
						promoted = true;
					} else if (Subset(k, producerStates)) {
						WriteTransition(usage.m_previousNode, true, producer->m_last, true, part, entry.m_blockResident, k, 0);
						promoted = true;
					}
				} else if (Subset(j, groupStates) && Subset(k, groupStates)) {
					WriteTransition(group->m_first, false, node, false, part, entry.m_blockResident, k, j);
					transitioned = true;
				} else if (Subset(j, producerStates) && Subset(k, producerStates)) {
					WriteTransition(usage.m_previousNode, true, producer->m_last, true, part, entry.m_blockResident, k, j);
					transitioned = true;
				}
			} else {
				// Reads may pile up by promotion without a barrier: a texture from COMMON to 0x80
				// qualifies. A copy destination, 0x400, is no read state and takes an explicit
				// transition here.
				if ((promoted || k == 0) && Subset(k | j, kReadOnlyStates) &&
					(IsBuffer(resource) || (IsTexture(resource) && Subset(j, kPromotableStates)))) {
					promoted = true;
				} else {
					WriteTransition(usage.m_previousNode, true, node, false, part,
									entry.m_blockResident, k, j);
					transitioned = true;
				}
			}
		}
		// A state set by an explicit barrier does not decay as a promoted one does, so the
		// promotion mark has to go.
		if (transitioned)
			promoted = false;
		part->m_trackingBits = uint8_t((part->m_trackingBits & ~2) | (promoted ? 2 : 0));
		if (change || (!previous && entry.m_allocated))
			part->m_state = int32_t(j);

		// The state stays unordered access, so no transition orders the two passes; a UAV barrier
		// does, unless both merely read.
		if (previous && usage.m_previousNode->m_group == group && (k & kUnorderedAccess) && (j & kUnorderedAccess) &&
			(previousWrote || writes))
			Write(node, Barrier(BarrierUav, part));
	}
}

// Writes a transition ending at b, as one record or as a begin at a and an end at b. a may be null
// when there is no earlier place to begin; otherwise both are on the same queue. afterA and afterB
// choose the side of the pass.
void Tracker::WriteTransition(PassNode* a, bool afterA, PassNode* b, bool afterB, D3D12ResourceData* part,
							  bool blockResident, uint32_t before, uint32_t after)
{
	if (a && a != b && !blockResident) {
		// Split when real work lies between the begin and the end.
		bool work = afterB && !b->m_recordsNothing;
		bool reached = false;
		PassNode* n = b->m_previousOnQueue;
		// Looks back at most four passes; if a lies further away, the transition is written whole.
		// Beginning after pass 2 and ending before pass 4 splits if pass 3 records something;
		// ending before pass 3 leaves no work between and gives one record.
		for (int step = 0; step < 4 && n; ++step, n = n->m_previousOnQueue) {
			if (n == a) {
				reached = true;
				work |= !afterA && !a->m_recordsNothing;
				break;
			}
			work |= !n->m_recordsNothing;
		}
		if (reached && work) {
			Write(a, Barrier(afterA ? BarrierPostTransitionBegin : BarrierTransitionBegin, part, before, after));
			Write(b, Barrier(afterB ? BarrierPostTransitionEnd : BarrierTransitionEnd, part, before, after));
			return;
		}
	}
	Write(b, Barrier(afterB ? BarrierPostTransition : BarrierTransition, part, before, after));
}

} // namespace BT
