// Render operations and render queues: the one road by which anything drawn
// for a view reaches the GPU.
//
// A drawable (IRenderOp) is wrapped in a 32-byte RenderItem and inserted into
// one of a scene's queues through a per-thread RenderItemBatch: under the
// process-wide RenderQueueLock a flush reserves room and bucket counts, and
// it copies its items into that room after the lock is released. Once the scene's objects are gathered, each
// queue splits its items by bucket into at most 32 preprocess tasks, which
// sort their share, merge runs of compatible items into instanced draws,
// reserve each draw's constants in the frame's constant chunks and let the
// operations write them; record tasks then turn consecutive preprocess
// ranges into graphics passes, one per record group. The queue itself is the
// task that completes when all its record tasks have.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "BT/device/reGFXResource.h"
#include "MOR/memory/crRefCounted.h"
#include "MOR/memory/crUninitialisedAllocator.h"
#include "MOR/tasks/crTask.h"

namespace BT {

class ProgramHandle;
class TGraphicsPass;
class TRenderQueue;
class TSceneDescr;
class ShaderEnvBuffers;

// What an operation draws with; cleared once per recorded range, so an
// operation writes every field it relies on.
struct DrawGeometry {
	static constexpr int kMaxStreams = 8;
	MOR::RCPtr<GFXResource> vertexBuffers[kMaxStreams]; // the first null ends the list
	MOR::RCPtr<GFXResource> indexBuffer;                // null: a non-indexed draw (16-bit indices)
	uint32_t baseVertex = 0; // indexed: base vertex; else the start vertex
	uint32_t vertexOffsets[kMaxStreams] = {};
	uint32_t vertexCount = 0;
	uint32_t vertexStrides[kMaxStreams] = {};
	uint32_t startIndex = 0;
	uint32_t indexCount = 0;
};

class IRenderOp {
public:
	virtual ~IRenderOp() = default;
	// Around the draw, with the geometry bound.
	virtual void BeginDraw(ProgramHandle* program, TGraphicsPass* pass)
	{
		(void)program, (void)pass;
	}
	virtual void EndDraw(ProgramHandle* program, TGraphicsPass* pass, TRenderQueue* queue)
	{
		(void)program, (void)pass, (void)queue;
	}
	// The per-draw constants into mapped constant memory; bytes written.
	virtual uint32_t WriteObjectParams(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination)
	{
		(void)program, (void)scene, (void)destination;
		return 0;
	}
	// One instance record; bytes written.
	virtual uint32_t WriteInstanceData(ProgramHandle* program, const TSceneDescr* scene, uint8_t* destination,
									   uint16_t instanceIndex)
	{
		(void)program, (void)scene, (void)destination, (void)instanceIndex;
		return 0;
	}
	virtual void GetGeometry(DrawGeometry& geometry) = 0;
	// True when the next item in sort order, with this op's program, may be
	// drawn as a further instance of this op's draw.
	virtual bool CanBatchWith(const IRenderOp* other) const
	{
		(void)other;
		return false;
	}
	// Instances the op draws by itself; 0: one per render item.
	virtual uint16_t GetInstanceCount() const { return 0; }
	// Bytes of per-draw constants besides the instance records, and of one
	// instance record, from the program's reflected "ObjectParams" and
	// "InstanceDataStruct" (0 for an unresolved program or absent types).
	virtual uint32_t GetObjectParamsSize(ProgramHandle* program) const;
	virtual uint32_t GetInstanceDataSize(ProgramHandle* program) const;
	// Instances one draw holds: the records that fit 64 KB of constants
	// beside the per-draw ones, and no more than the program's block declares.
	uint16_t GetInstancesPerDraw(ProgramHandle* program) const;
};

// Draw flags written by preprocessing.
inline constexpr uint16_t kDrawRun = 0x1; // a run of items, one instance each

// Exactly 32 bytes. While items are gathered, sortKey, bucket and the spare
// byte hold the ordering; preprocessing overwrites them with the draw
// description (see the union).
#pragma pack(push, 1)
struct RenderItem {
	struct Draw {
		uint16_t count;        // instances drawn by this item's draw; 0 inside a run another item heads
		uint16_t flags;        // kDrawRun | constant bytes << 1
		uint16_t instanceSize; // bytes of one instance record
		uint32_t constantOffset; // position of the draw's constants in the frame's chunks
	};
	IRenderOp* op;
	union {
		struct {
			uint64_t sortKey;
			uint8_t bucket;
			uint8_t spare;
		};
		Draw draw;
	};
	ProgramHandle* program; // null: kept and preprocessed, never drawn
	float depth;            // view distance
	uint16_t firstInstance;
};
#pragma pack(pop)
static_assert(sizeof(RenderItem) == 32);

// A flush reserves the items' room under the lock and fills it after, and a
// partition overwrites all: the room a vector grows by is left unwritten.
using RenderItemVector = std::vector<RenderItem, MOR::UninitialisedAllocator<RenderItem>>;

using BucketFn = uint8_t (*)(const RenderItem& item);
using CompareFn = bool (*)(const RenderItem& a, const RenderItem& b);

uint8_t BucketByDistance(const RenderItem& item);        // 64-unit distance bands
uint8_t BucketByReverseDistance(const RenderItem& item); // 255 - BucketByDistance
uint8_t BucketByStateHash(const RenderItem& item);       // sort key and program folded to a byte
uint8_t BucketByKeyTopByte(const RenderItem& item);

bool SortFrontToBack(const RenderItem& a, const RenderItem& b);
bool SortBackToFront(const RenderItem& a, const RenderItem& b);
bool SortByState(const RenderItem& a, const RenderItem& b);
bool SortByKeyThenHeight(const RenderItem& a, const RenderItem& b);

// Held for every insertion into any queue.
extern std::mutex RenderQueueLock;

// The insertions one gathering thread has not yet made, flushed 1024 at a
// time.
struct RenderItemBatch {
	static constexpr int32_t kCapacity = 1024;
	struct Entry {
		RenderItem item;
		TRenderQueue* queue;
		uint16_t count;
	};
	// Every entry as AddItem would add it, each queue's in order: the room
	// and the bucket counts are taken under RenderQueueLock, which the
	// caller must not hold, and the items written after it is released.
	void FlushLocked();

	int32_t m_count = 0;
	Entry m_entries[kCapacity];
};

class TRenderQueue : public MOR::Task {
public:
	static constexpr int32_t kMaxTasks = 32;

	class TPreprocessROPs : public MOR::Task {
	public:
		void Run() override;
		int32_t m_firstItem = 0, m_endItem = 0, m_firstBucket = 0, m_endBucket = 0;
		TRenderQueue* m_queue = nullptr;
	};
	class TRecordROPs : public MOR::Task {
	public:
		void Run() override;
		int32_t m_firstTask = 0, m_lastTask = 0, m_passIndex = 0;
		TRenderQueue* m_queue = nullptr;
	};
	struct Counter {
		uint32_t items, instances;
	};

	TRenderQueue(TSceneDescr* scene, BucketFn bucketFn, CompareFn compareFn);
	~TRenderQueue() override;

	// Sets the bucket and appends the item (with the op's own instance count,
	// at least 1) to the batch; a full batch is flushed first and the item
	// added at once, both under RenderQueueLock.
	void Enqueue(RenderItemBatch& batch, RenderItem item);
	// Not thread-safe: the caller holds RenderQueueLock or owns the queue.
	// Splits counts whose constants would pass 64 KB into items of whole
	// chunks, each carrying the first instance it draws.
	void AddItem(const RenderItem& item, uint16_t count);
	void PushItem(const RenderItem& item, uint16_t count);
	void Clear();
	// Builds the preprocess tasks and record groups; the number of
	// preprocess tasks.
	int32_t Partition();
	// Partitions and submits preprocessing and recording; the caller then
	// waits on the queue. Nothing for an empty queue.
	void Process();
	// Submits the queue with its preprocess tasks as prerequisites, for a
	// consumer that records later with RecordAll; a lone task when empty.
	void SubmitPreprocessOnly();
	void RecordAll();
	void RecordRange(int32_t passIndex, int32_t first, int32_t end);

	int32_t PreprocessTaskCount() const { return m_preprocessCount; }
	int32_t RecordGroupCount() const { return m_groupCount; }

	std::function<void(TGraphicsPass* pass, const TSceneDescr* scene, uint32_t value)> setupPass;
	RenderItemVector items;
	RenderItemVector scratchItems;
	Counter bucketCounts[256] = {};
	TSceneDescr* scene;
	TPreprocessROPs preprocessTasks[kMaxTasks];
	TRecordROPs recordTasks[kMaxTasks];
	std::vector<MOR::RCPtr<TGraphicsPass>> passes;
	float viewScale = 1.0f; // tan(fov / 2) of the main camera, for screen sizes
	BucketFn bucketFn;
	CompareFn compareFn;

private:
	friend struct RenderItemBatch;
	void Preprocess(const TPreprocessROPs& task);
	// Under RenderQueueLock: room for n more items at the end, the vector
	// moved only once no flush writes into it any more. The index of the
	// first.
	size_t ReserveTail(size_t n);
	// The instances of each item AddItem splits a count into (at least 1).
	static uint16_t ChunkOf(const RenderItem& item);
	// The items and instances AddItem adds for an item with this count.
	static Counter CountOf(const RenderItem& item, uint16_t count, uint16_t step);
	// Writes AddItem's items of an entry from to and returns the end.
	static RenderItem* WriteItems(RenderItem* to, const RenderItem& item, uint16_t count, uint16_t step);

	// Flushes writing into reserved room with the lock released.
	std::atomic<int32_t> m_fillers{0};

	int32_t m_preprocessCount = 0;
	int32_t m_groupCount = 0;
};

} // namespace BT
