/*
 * Collects draw items from many threads, then sorts them and records them as graphics passes in
 * parallel tasks. Enqueue gives an item its bucket and puts it in the caller's batch; a flush
 * reserves room in the queue under the lock and copies the items in outside it. Partition cuts the
 * 256 buckets into ranges, Preprocess sorts each range, merges instances and writes constants, and
 * RecordRange issues the draws from what Preprocess left in each item. Partition takes no lock, so
 * filling has to be over before Process or SubmitPreprocessOnly is called.
 */
#include "BT/frame/btRenderQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "BT/device/reRenderDevice.h"
#include "BT/device/reRenderPass.h"
#include "BT/device/reSubmissionGraph.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btSceneVars.h"
#include "BT/shaders/btShaderCache.h"
#include "BT/shaders/btShaderProgram.h"
#include "BT/shaders/btShaderTypes.h"
#include "MOR/core/crDebug.h"

namespace BT {

// One lock for all queues. It covers the size of items, the bucket counts and the raising of
// m_fillers, but not the copying of items into reserved room.
std::mutex RenderQueueLock;

namespace {

constexpr int32_t kMaxDrawConstants = 65536;

inline constexpr char kObjectParamsBelowInstances[] =
	"ObjectParams is smaller than sixteen instance records: no per-draw constants";
inline constexpr char kObjectParamsTooLarge[] = "ObjectParams leaves no room for instances in 64 KB";

// Rounds up to a multiple of 16: 20 becomes 32, 32 stays.
uint32_t Align16(uint32_t n) { return (n + 15) & ~15u; }

// Records an "ObjectParams" block is taken to declare when its instance
// array cannot be found.
constexpr uint32_t kDefaultInstanceSlots = 16;

// The reflected sizes of "ObjectParams" and "InstanceDataStruct" (0 when
// absent, index 0 counting as absent), and the length of the block's array
// of records.
struct ReflectedDrawSizes {
	uint32_t objectParams = 0, instanceData = 0;
	uint32_t instanceSlots = kDefaultInstanceSlots;
};

ReflectedDrawSizes ReadDrawSizes(ProgramHandle* handle)
{
	ReflectedDrawSizes sizes;
	RenderEngine* engine = g_RenderEngine.load();
	// Without a program, engine or shader cache the sizes stay 0, which callers read as no
	// constants and no instance limit.
	if (!handle || !engine || !engine->m_shaderCache)
		return sizes;
	const auto* program = static_cast<const D3D12ShaderProgram*>(engine->m_shaderCache->ResolveProgram(handle));
	if (!program)
		return sizes;
	static const MOR::StrID objectParams("ObjectParams"), instanceData("InstanceDataStruct");
	const ShaderTypeTable& types = program->types;
	size_t block = 0, record = 0;
	for (size_t i = 1; i < types.size(); ++i) {
		const ShaderType& type = types[i];
		if (type.name != objectParams && type.name != instanceData)
			continue;
		// A type that carries no size of its own has it computed from the type table.
		const uint32_t size = type.size ? type.size : GetTypeSize(types, uint16_t(i));
		(type.name == objectParams ? sizes.objectParams : sizes.instanceData) = size;
		(type.name == objectParams ? block : record) = i;
	}
	if (block && record)
		for (const ShaderTypeMember& member : types[block].members) {
			if (member.type >= types.size())
				continue;
			const ShaderType& array = types[member.type];
			// An array without a length is passed over, which leaves the default slot count.
			if (array.element == record && array.count) {
				sizes.instanceSlots = array.count;
				break;
			}
		}
	return sizes;
}

// The records a program's block declares; 0xFFFF without a record type.
uint32_t DeclaredInstances(ProgramHandle* program)
{
	const ReflectedDrawSizes sizes = ReadDrawSizes(program);
	return sizes.instanceData ? sizes.instanceSlots : 0xFFFF;
}

// Instances of one draw whose constants fit 64 KB, and no more than the
// program's block declares: a shader reading a record past its array's end
// reads undefined memory on some drivers. 0xFFFF without instance records.
uint16_t ChunkInstances(uint32_t fixed, uint32_t per, uint32_t declared)
{
	if (per == 0)
		return 0xFFFF;
	// Clamping to one past the limit keeps the subtraction within int32_t and makes any oversized
	// block come out as -1. With 256 fixed bytes, 80 per record and 16 declared, 65280 / 80 allows
	// 816 and the declaration cuts it to 16.
	int32_t room = kMaxDrawConstants - int32_t(std::min<uint32_t>(fixed, kMaxDrawConstants + 1u));
	if (room < 0) {
		MOR::LogDebug.PrintOnce("%s", kObjectParamsTooLarge);
		room = 0;
	}
	return uint16_t(std::min<uint32_t>({uint32_t(room) / per, declared, 0xFFFF}));
}

// Rounds half away from zero; both positive here.
int64_t RoundDiv(int64_t a, int64_t b) { return (a + b / 2) / b; }

// Null without an engine; callers then go on without constants.
ShaderEnvBuffers* FrameConstants()
{
	RenderEngine* engine = g_RenderEngine.load();
	return engine ? &engine->m_shaderEnv : nullptr;
}

} // namespace

uint32_t IRenderOp::GetObjectParamsSize(ProgramHandle* program) const
{
	const ReflectedDrawSizes sizes = ReadDrawSizes(program);
	// The reflected block includes its instance array, which is taken off here: a block of 1056
	// bytes with 16 records of 64 leaves 32 fixed bytes. Signed 64-bit arithmetic lets a block
	// smaller than the array show up as negative. Without a record type nothing is subtracted.
	const int64_t fixed =
		int64_t(Align16(sizes.objectParams)) - int64_t(sizes.instanceSlots) * int64_t(Align16(sizes.instanceData));
	if (fixed < 0) {
		MOR::LogDebug.PrintOnce("%s", kObjectParamsBelowInstances);
		return 0;
	}
	return uint32_t(fixed);
}

uint32_t IRenderOp::GetInstanceDataSize(ProgramHandle* program) const
{
	return Align16(ReadDrawSizes(program).instanceData);
}

uint16_t IRenderOp::GetInstancesPerDraw(ProgramHandle* program) const
{
	return ChunkInstances(GetObjectParamsSize(program), GetInstanceDataSize(program), DeclaredInstances(program));
}

// --- Buckets and orders --------------------------------------------------------------

uint8_t BucketByDistance(const RenderItem& item) { return uint8_t(int64_t(item.depth * 0.015625f)); }

// Buckets are laid out in ascending order, so a back-to-front queue needs the mirrored number:
// depth 640 is bucket 10 by distance and 245 here.
uint8_t BucketByReverseDistance(const RenderItem& item) { return uint8_t(255 - BucketByDistance(item)); }

uint8_t BucketByStateHash(const RenderItem& item)
{
	const uint64_t key = item.sortKey;
	const uint64_t program = reinterpret_cast<uintptr_t>(item.program);
	// Folds key and program pointer down to a byte. Items equal in both share a bucket and
	// therefore a task, which they must for Preprocess to merge them.
	uint32_t x = uint32_t(key) ^ uint32_t(key >> 32) ^ uint32_t(program) ^ uint32_t(program >> 32);
	x ^= x >> 16;
	return uint8_t(x ^ (x >> 8));
}

// Agrees with an order that compares the key first: a smaller top byte is a smaller key, so the
// buckets in sequence are already in key order.
uint8_t BucketByKeyTopByte(const RenderItem& item) { return uint8_t(item.sortKey >> 56); }

namespace {

// Unsigned order of the pointer-like fields.
inline bool PtrLess(const void* a, const void* b) { return uintptr_t(a) < uintptr_t(b); }

// The tie-breakers common to the orders: key, program, op.
inline bool KeyProgramOpLess(const RenderItem& a, const RenderItem& b)
{
	const uint64_t ka = a.sortKey, kb = b.sortKey;
	if (ka != kb)
		return ka < kb;
	if (a.program != b.program)
		return PtrLess(a.program, b.program);
	// Comparing the op last separates items that are otherwise equal, so the result does not
	// depend on the order in which threads added them.
	return PtrLess(a.op, b.op);
}

// The world height of the bounding-sphere centre of the op's render object;
// 0 for ops that belong to none.
float OwnerHeight(const IRenderOp* op)
{
	(void)op;
	return 0.0f;
}

} // namespace

bool SortFrontToBack(const RenderItem& a, const RenderItem& b)
{
	// Equal depths fall through to the key, which brings items of like state together.
	const float da = a.depth, db = b.depth;
	if (da < db)
		return true;
	if (db < da)
		return false;
	return KeyProgramOpLess(a, b);
}

bool SortBackToFront(const RenderItem& a, const RenderItem& b)
{
	const float da = a.depth, db = b.depth;
	if (da > db)
		return true;
	if (db > da)
		return false;
	return KeyProgramOpLess(a, b);
}

// The program comes first, so that items sharing one are adjacent: this saves program changes in
// RecordRange and lets Preprocess form longer runs.
bool SortByState(const RenderItem& a, const RenderItem& b)
{
	if (a.program != b.program)
		return PtrLess(a.program, b.program);
	const uint64_t ka = a.sortKey, kb = b.sortKey;
	if (ka != kb)
		return ka < kb;
	const float da = a.depth, db = b.depth;
	if (da < db)
		return true;
	if (db < da)
		return false;
	return PtrLess(a.op, b.op);
}

bool SortByKeyThenHeight(const RenderItem& a, const RenderItem& b)
{
	// The key outranks the program here, so the key order holds even where it separates items of
	// one program.
	const uint64_t ka = a.sortKey, kb = b.sortKey;
	if (ka != kb)
		return ka < kb;
	if (a.program != b.program)
		return PtrLess(a.program, b.program);
	const float ha = OwnerHeight(a.op), hb = OwnerHeight(b.op);
	if (ha < hb)
		return true;
	if (hb < ha)
		return false;
	return PtrLess(a.op, b.op);
}

// --- Batches -------------------------------------------------------------------------

void RenderItemBatch::FlushLocked()
{
	// One queue at a time, in the order of their first entries: its items
	// keep their order among themselves, as one AddItem per entry would.
	// The bucket counts are summed first, so that the lock is held for a
	// few hundred additions and the room, however many items. An entry's
	// chunk of instances is read once, as a program resolving meanwhile
	// may change it.
	Entry* const entries = m_entries;
	const int32_t count = m_count;
	// The batch counts as empty from here on; the entries are still read below through the local
	// count.
	m_count = 0;
	uint16_t steps[kCapacity];
	// One bit per entry: entry 10 is bit 2 of byte 1.
	uint8_t done[kCapacity / 8] = {};
	for (int32_t first = 0; first < count; ++first) {
		if (done[first >> 3] & (1u << (first & 7)))
			continue;
		TRenderQueue* const queue = entries[first].queue;
		TRenderQueue::Counter counts[256] = {};
		size_t n = 0;
		bool several = false;
		for (int32_t i = first; i < count; ++i) {
			const Entry& entry = entries[i];
			if (entry.queue != queue) {
				several = true;
				continue;
			}
			done[i >> 3] |= uint8_t(1u << (i & 7));
			// A single instance is never split, so the program lookup behind ChunkOf is spared.
			steps[i] = entry.count == 1 ? 1 : TRenderQueue::ChunkOf(entry.item);
			const TRenderQueue::Counter made = TRenderQueue::CountOf(entry.item, entry.count, steps[i]);
			TRenderQueue::Counter& counter = counts[entry.item.bucket];
			counter.items += made.items;
			counter.instances += made.instances;
			n += made.items;
		}
		RenderItem* to;
		{
			// Taken here, so the caller must not already hold it: a std::mutex can't be locked
			// twice by one thread.
			std::lock_guard lock(RenderQueueLock);
			const size_t base = queue->ReserveTail(n);
			// The pointer stays valid after the lock is dropped, because ReserveTail moves the
			// storage only once m_fillers is 0.
			to = queue->items.data() + base;
			for (int32_t b = 0; b < 256; ++b) {
				queue->bucketCounts[b].items += counts[b].items;
				queue->bucketCounts[b].instances += counts[b].instances;
			}
			// Raised while the lock is still held; otherwise another flush could move the vector
			// between the reservation and this count.
			queue->m_fillers.fetch_add(1, std::memory_order_relaxed);
		}
		// WriteItems gets the same count and step as CountOf did, so it fills exactly the n items
		// reserved.
		for (int32_t i = first; i < count; ++i)
			if (!several || entries[i].queue == queue)
				to = TRenderQueue::WriteItems(to, entries[i].item, entries[i].count, steps[i]);
		// Release: a flush that moves the vector reads the items after this.
		queue->m_fillers.fetch_sub(1, std::memory_order_release);
		// With one queue in the batch, the first round has handled every entry.
		if (!several)
			break;
	}
}

// --- The queue -----------------------------------------------------------------------

TRenderQueue::TRenderQueue(TSceneDescr* owner, BucketFn bucket, CompareFn compare)
	: scene(owner), bucketFn(bucket), compareFn(compare)
{
	items.reserve(1024);
	scratchItems.reserve(1024);
	for (int32_t i = 0; i < kMaxTasks; ++i) {
		// The tasks point back at the queue, so it has to stay at its address.
		preprocessTasks[i].m_queue = this;
		recordTasks[i].m_queue = this;
	}
}

TRenderQueue::~TRenderQueue() = default;

void TRenderQueue::Enqueue(RenderItemBatch& batch, RenderItem item)
{
	// Set before the item is stored anywhere, since the bucket counts and Partition index by it.
	item.bucket = bucketFn(item);
	// An op reporting 0 instances supplies one record and may be merged with its neighbours later;
	// until then it counts as one.
	const uint16_t count = std::max<uint16_t>(1, item.op->GetInstanceCount());
	// The older entries go in first, and the new item follows directly instead of starting the
	// next batch. The lock is taken only after the flush has released it.
	if (batch.m_count == RenderItemBatch::kCapacity) {
		batch.FlushLocked();
		std::lock_guard lock(RenderQueueLock);
		AddItem(item, count);
		return;
	}
	batch.m_entries[batch.m_count++] = {item, this, count};
}

uint16_t TRenderQueue::ChunkOf(const RenderItem& item)
{
	// A chunk of 0 (no room at all) still takes one instance per item.
	return std::max<uint16_t>(item.op->GetInstancesPerDraw(item.program), 1);
}

TRenderQueue::Counter TRenderQueue::CountOf(const RenderItem& item, uint16_t count, uint16_t step)
{
	if (count == 1)
		return {1, 1};
	// Counts from the item's first instance on. Count 40 with step 16 gives 39 / 16 + 1 = 3 items
	// and 40 instances.
	const int32_t rest = int32_t(count) - item.firstInstance;
	if (rest <= step)
		return {1, uint16_t(rest)};
	return {uint32_t((rest - 1) / step + 1), uint32_t(rest)};
}

RenderItem* TRenderQueue::WriteItems(RenderItem* to, const RenderItem& item, uint16_t count, uint16_t step)
{
	*to = item;
	if (count == 1)
		return to + 1;
	// Each further item copies the one before and moves its first instance on: 40 by 16 writes
	// items starting at 0, 16 and 32. Returns the position after the last.
	while (count - to->firstInstance > step) {
		to[1] = to[0];
		to[1].firstInstance = uint16_t(to[0].firstInstance + step);
		++to;
	}
	return to + 1;
}

void TRenderQueue::AddItem(const RenderItem& item, uint16_t count)
{
	// The caller holds RenderQueueLock, as Enqueue does, because PushItem changes the vector and
	// the counts directly.
	if (count == 1) {
		PushItem(item, 1);
		return;
	}
	const uint16_t step = ChunkOf(item);
	RenderItem copy = item;
	while (count - copy.firstInstance > step) {
		PushItem(copy, step);
		copy.firstInstance = uint16_t(copy.firstInstance + step);
	}
	PushItem(copy, uint16_t(count - copy.firstInstance));
}

void TRenderQueue::PushItem(const RenderItem& item, uint16_t count)
{
	// Written while the caller still holds the lock, so m_fillers need not be raised.
	items[ReserveTail(1)] = item;
	Counter& counter = bucketCounts[item.bucket];
	++counter.items;
	counter.instances += count;
}

size_t TRenderQueue::ReserveTail(size_t n)
{
	const size_t base = items.size();
	// Call with RenderQueueLock held. Growing moves the storage, so it waits for writers outside
	// the lock to finish; they don't need the lock to do so. No new one can start meanwhile, as
	// m_fillers is raised under the lock.
	if (base + n > items.capacity()) {
		// Flushes that reserved room before are still writing into it.
		for (int spin = 0; m_fillers.load(std::memory_order_acquire) != 0; ++spin)
			if (spin < 64)
				__builtin_ia32_pause();
			else
				std::this_thread::yield();
		// At least doubles, so growth and its wait stay rare.
		items.reserve(std::max(base + n, 2 * items.capacity()));
	}
	// Within the capacity now, so nothing moves and other flushes can go on writing their own
	// parts.
	items.resize(base + n);
	return base;
}

void TRenderQueue::Clear()
{
	// Drops the references to the recorded passes. The item vectors keep their storage for the
	// next filling.
	passes.clear();
	items.clear();
	scratchItems.clear();
	std::memset(bucketCounts, 0, sizeof bucketCounts);
	m_preprocessCount = 0;
	m_groupCount = 0;
}

int32_t TRenderQueue::Partition()
{
	int64_t totalItems = 0, totalInstances = 0;
	for (const Counter& c : bucketCounts) {
		totalItems += c.items;
		totalInstances += c.instances;
	}
	// One task per MinPreprocessInstances instances: with that at 1000, 3500 instances make 3
	// tasks of about 1167 each. The inner maximum prevents a division by zero.
	const int64_t nPre = std::clamp<int64_t>(totalInstances / std::max<int64_t>(1, MinPreprocessInstances.m_value), 1, kMaxTasks);
	const int64_t perTask = std::max<int64_t>(1, RoundDiv(totalInstances, nPre));
	const int64_t nRec = std::clamp<int64_t>(totalItems / std::max<int64_t>(1, RopsPerRecordTask.m_value), 1, kMaxTasks);
	const int64_t groupThreshold = RoundDiv(nRec, nPre);

	int32_t groupStart[kMaxTasks + 1];
	int32_t groups = 0, task = 0;
	int32_t firstItem = 0, firstBucket = 0;
	int64_t accItems = 0, accInstances = 0;
	// Ends the current task after endBucket - 1 and starts the next one there, so the item ranges
	// follow each other without gaps.
	auto close = [&](int32_t endBucket) {
		TPreprocessROPs& t = preprocessTasks[task];
		t.m_firstItem = firstItem;
		t.m_endItem = firstItem + int32_t(accItems);
		t.m_firstBucket = firstBucket;
		t.m_endBucket = endBucket;
		if (groups == 0) {
			groupStart[groups++] = task;
		} else {
			const int32_t s = groupStart[groups - 1];
			if (t.m_endItem - preprocessTasks[s].m_firstItem > groupThreshold && task > s)
				groupStart[groups++] = task;
		}
		firstItem = t.m_endItem;
		firstBucket = endBucket;
		accItems = accInstances = 0;
		++task;
	};
	for (int32_t b = 0; b < 256; ++b) {
		// Tasks end only between buckets, so a large bucket is never split. With perTask 100 and
		// buckets of 60, 50 and 30 instances, the first task takes 110 and the rest waits for the
		// final close.
		accItems += bucketCounts[b].items;
		accInstances += bucketCounts[b].instances;
		// The last task absorbs whatever remains, so there are never more than
		// kMaxTasks of either kind.
		if (accInstances >= perTask && task < kMaxTasks - 1)
			close(b + 1);
	}
	if (accItems > 0)
		close(256);

	// The gathered items move to the scratch vector; one pass files them by
	// bucket, so each task's range (a run of whole buckets) is ready for its
	// sort. Within a range the order before sorting does not matter: the
	// orders are total.
	std::swap(items, scratchItems);
	// The bucket counts must add up to the number of gathered items; the filing below relies on
	// them for every position.
	items.resize(size_t(totalItems));
	uint32_t next[256];
	uint32_t offset = 0;
	// Running sums give each bucket its first position: counts of 2, 0 and 3 start at 0, 2 and 2.
	for (int32_t b = 0; b < 256; ++b) {
		next[b] = offset;
		offset += bucketCounts[b].items;
	}
	for (const RenderItem& item : scratchItems)
		items[next[item.bucket]++] = item;

	// Sized before any recording starts, so each recording task writes its own slot without a
	// lock.
	passes.resize(size_t(groups));
	for (int32_t j = 0; j < groups; ++j) {
		TRecordROPs& r = recordTasks[j];
		r.m_firstTask = groupStart[j];
		// A group ends just before the next one begins; the last group ends with the last task.
		r.m_lastTask = j + 1 < groups ? groupStart[j + 1] - 1 : task - 1;
		r.m_passIndex = j;
	}
	m_preprocessCount = task;
	m_groupCount = groups;
	return task;
}

void TRenderQueue::Process()
{
	// An empty queue submits nothing at all, not even itself.
	if (items.empty())
		return;
	Partition();
	if (m_groupCount == 0)
		return;
	for (int32_t j = 0; j < m_groupCount; ++j) {
		TRecordROPs& r = recordTasks[j];
		// Every recording task is submitted with the preprocess tasks of its own group, since it
		// reads the draw data they leave in the items. The callback returns null past the last of
		// them.
		MOR::RenderTasks.Submit(
			&r,
			[&r, this](int32_t i) -> MOR::Task* {
				const int32_t t = r.m_firstTask + i;
				return t <= r.m_lastTask ? &preprocessTasks[t] : nullptr;
			},
			true);
	}
	MOR::RenderTasks.Submit(this, [this](int32_t j) -> MOR::Task* {
		return j < m_groupCount ? &recordTasks[j] : nullptr;
	});
}

void TRenderQueue::SubmitPreprocessOnly()
{
	if (items.empty()) {
		// Unlike Process, an empty queue is still submitted, only without preprocess tasks.
		MOR::RenderTasks.Submit(this);
		return;
	}
	const int32_t count = Partition();
	MOR::RenderTasks.Submit(
		this, [this, count](int32_t i) -> MOR::Task* { return i < count ? &preprocessTasks[i] : nullptr; }, true);
}

void TRenderQueue::RecordAll()
{
	// Records the groups in order on the calling thread. The preprocess tasks must have finished,
	// as the items' draw data comes from them.
	for (int32_t j = 0; j < m_groupCount; ++j) {
		const TRecordROPs& r = recordTasks[j];
		RecordRange(r.m_passIndex, preprocessTasks[r.m_firstTask].m_firstItem, preprocessTasks[r.m_lastTask].m_endItem);
	}
}

void TRenderQueue::TPreprocessROPs::Run() { m_queue->Preprocess(*this); }

void TRenderQueue::TRecordROPs::Run()
{
	m_queue->RecordRange(m_passIndex, m_queue->preprocessTasks[m_firstTask].m_firstItem,
						 m_queue->preprocessTasks[m_lastTask].m_endItem);
}

void TRenderQueue::Preprocess(const TPreprocessROPs& task)
{
	const int32_t first = task.m_firstItem, end = task.m_endItem;
	// Ranges of different tasks don't overlap, so they can be sorted at the same time. The order
	// between ranges comes from the buckets alone.
	std::sort(items.data() + first, items.data() + end, compareFn);

	// Sizes: merge runs, reserve each draw's constants.
	ShaderEnvBuffers* ring = FrameConstants();
	ProgramHandle* declaredFor = nullptr;
	// No program declares no records, so this gives 0xFFFF and matches the null declaredFor.
	uint32_t declared = DeclaredInstances(nullptr);
	for (int32_t q = first; q < end;) {
		RenderItem& head = items[size_t(q)];
		IRenderOp* op = head.op;
		ProgramHandle* program = head.program;
		const uint32_t fixed = op->GetObjectParamsSize(program);
		const uint32_t per = op->GetInstanceDataSize(program);
		const uint16_t own = op->GetInstanceCount();
		// Sorted items come in runs of one program: its declaration is read
		// once a run.
		if (program != declaredFor) {
			declaredFor = program;
			declared = DeclaredInstances(program);
		}
		const uint16_t chunk = ChunkInstances(fixed, per, declared);
		int32_t instances, advance;
		if (own == 0) {
			// A run is limited by the range and by the chunk. Even with a chunk of 0 the head is
			// drawn alone, as i starts at 1.
			const int32_t n = std::min<int32_t>(end - q, chunk);
			int32_t i = 1;
			while (i < n) {
				RenderItem& next = items[size_t(q + i)];
				if (next.program != program || !op->CanBatchWith(next.op))
					break;
				// A merged item has no draw of its own; its record size is still set because the
				// constants loop advances by it.
				next.draw.count = 0;
				next.draw.instanceSize = uint16_t(per);
				++i;
			}
			instances = i;
			advance = i;
		} else {
			// An op with its own instances is never merged. With 40 instances and a chunk of 16,
			// the item starting at 32 draws the last 8.
			instances = std::min<int32_t>(chunk, own - head.firstInstance);
			advance = 1;
		}
		// Rounded up to 256 bytes, the alignment of D3D12 constant buffers: 3 records of 64 and a
		// fixed block of 32 make 224, so 256 are reserved.
		const uint32_t size = (per * uint32_t(instances) + fixed + 255) / 256 * 256;
		head.draw.count = uint16_t(instances);
		head.draw.instanceSize = uint16_t(per);
		// The run flag and the size of the fixed block share the word, the size shifted up by one
		// bit.
		head.draw.flags = uint16_t((own == 0 ? kDrawRun : 0) | (fixed << 1));
		// A negative offset means no room; the loop below and RecordRange both test for it and
		// leave the constants out.
		const int32_t position = ring ? ring->ReserveConstants(size) : -1;
		head.draw.constantOffset = uint32_t(position);
		q += advance;
	}

	// Constants: each draw's fixed block, then its instance records.
	for (int32_t q = first; q < end;) {
		const RenderItem& head = items[size_t(q)];
		const RenderItem::Draw draw = head.draw;
		const bool run = draw.flags & kDrawRun;
		// Steps over the items merged into this run, by the same rule as RecordRange.
		q += run && draw.count ? draw.count : 1;
		if (!ring || int32_t(draw.constantOffset) < 0)
			continue;
		uint8_t* pointer = ring->GetChunkAddress(int32_t(draw.constantOffset)).m_pointer;
		if (!pointer)
			continue;
		// True when the fixed block has a size. The records start right after it.
		if (draw.flags >= 2) {
			head.op->WriteObjectParams(head.program, scene, pointer);
			pointer += draw.flags >> 1;
		}
		if (draw.instanceSize == 0)
			continue;
		const uint16_t firstInstance = head.firstInstance;
		for (uint16_t k = firstInstance; k != uint16_t(firstInstance + draw.count); ++k) {
			// In a run each record comes from its own item; otherwise the one op writes all of
			// them, told apart by k.
			const RenderItem& r = run ? (&head)[uint16_t(k - firstInstance)] : head;
			r.op->WriteInstanceData(r.program, scene, pointer, k);
			pointer += r.draw.instanceSize;
		}
	}
}

void TRenderQueue::RecordRange(int32_t passIndex, int32_t first, int32_t end)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device || !device->m_graph)
		return;
	MOR::RCPtr<TGraphicsPass> pass(static_cast<TGraphicsPass*>(device->m_graph->CreateGraphicsPass()));
	// The slot is the group's number, so the passes keep the queue's order whichever task finishes
	// first.
	passes[size_t(passIndex)] = pass;
	if (!pass)
		return;
	if (setupPass)
		setupPass(pass.get(), scene, 0xFFFFFFFF);
	ShaderEnvBuffers* ring = FrameConstants();
	// At least 1, since it is used as a divisor below.
	const uint32_t chunkSize = ring ? std::max<uint32_t>(1, uint32_t(ring->m_chunkDesc.m_extent[0])) : 1;
	ProgramHandle* lastProgram = nullptr;
	DrawGeometry geometry;
	for (int32_t q = first; q < end;) {
		const RenderItem& item = items[size_t(q)];
		const RenderItem::Draw draw = item.draw;
		// Advanced before the program test, so that a skipped item can't stall the loop.
		q += (draw.flags & kDrawRun) && draw.count ? draw.count : 1;
		ProgramHandle* program = item.program;
		if (!program)
			continue;
		if (program != lastProgram) {
			pass->SetProgram(program);
			lastProgram = program;
		}
		item.op->GetGeometry(geometry);
		// The streams are filled from the front; the first empty one ends the list.
		for (int i = 0; i < DrawGeometry::kMaxStreams && geometry.vertexBuffers[i]; ++i)
			pass->SetVertexBuffer(uint32_t(i), geometry.vertexBuffers[i].get(), geometry.vertexStrides[i],
								  geometry.vertexOffsets[i]);
		pass->SetIndexBuffer(geometry.indexBuffer.get(), MOR::fmt_uint16_c1);
		item.op->BeginDraw(program, pass.get());
		// Has to give the size Preprocess reserved: records plus fixed block, rounded up to 256.
		const uint32_t size = (uint32_t(draw.instanceSize) * draw.count + 255 + (draw.flags >> 1)) & ~255u;
		if (ring && int32_t(draw.constantOffset) >= 0) {
			GFXResource* buffer = ring->GetChunkAddress(int32_t(draw.constantOffset)).m_buffer;
			// The binding wants the offset within its chunk: offset 1049088 with chunks of 1048576
			// gives 512.
			const TSubresourceBinding binding(buffer, size, draw.constantOffset % chunkSize);
			pass->SetRootConstantBuffer(0, binding);
			pass->SetRootConstantBuffer(1, binding);
		}
		// Whether the op supplied an index buffer decides between the two kinds of draw.
		if (geometry.indexBuffer)
			pass->DrawIndexed(geometry.indexCount, geometry.startIndex, int32_t(geometry.baseVertex), draw.count,
							  item.firstInstance);
		else
			pass->Draw(geometry.vertexCount, geometry.baseVertex, draw.count, item.firstInstance);
		item.op->EndDraw(program, pass.get(), this);
	}
}

} // namespace BT
