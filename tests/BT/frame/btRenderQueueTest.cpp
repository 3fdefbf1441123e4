/*
 * Checks how render queues are filled, sorted, partitioned and processed. Items enter through
 * AddItem or PushItem, or through Enqueue into a batch that FlushLocked empties into the queue,
 * and the per-bucket counts grow with them. Partition cuts the bucketed items into preprocess
 * tasks and groups those into record tasks, with one pass slot per group. Process then runs on the
 * engine's task system, so those tests wait before reading draws, constants or passes. The fakes
 * note how often they were asked to draw or write, and the config values that Partition reads are
 * global and put back after a test.
 */
#include "BT/frame/btRenderQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BT/frame/btSceneVars.h"
#include "BT/shaders/reShaderEnv.h"
#include "tests/BT/frame/renderQueueTestSupport.h"

namespace {

// Render items are packed: their fields enter the test macros by value (+),
// which bind references.
using test::FakeRenderOp;
using test::MakeItem;

// An item may not need more constants than one 64 KB chunk holds, so a large count becomes several
// items, and firstInstance tells where each resumes. With 300 bytes per instance, 65536 / 300
// leaves room for 218, so 500 instances start at 0, 218 and 436. A fixed block is repeated per
// chunk: 65024 bytes of it leave 512, which is 32 instances of 16 bytes.
TEST(RenderQueueItems, CountsWhoseConstantsPass64KBSplitIntoChunksThatCarryTheirFirstInstance)
{
	struct Case {
		uint32_t fixed, per;
		uint16_t count;
		std::vector<uint16_t> firsts;
	} cases[] = {
		{0, 16, 10000, {0, 4096, 8192}},
		{0, 300, 500, {0, 218, 436}},
		{0, 0, 65535, {0}},        // no instance records: never split
		{65024, 16, 100, {0, 32, 64, 96}}, // what the fixed block leaves
	};
	for (const Case& c : cases) {
		// The fake op must outlive the queue's items, which keep its raw address.
		FakeRenderOp op(c.fixed, c.per);
		BT::TRenderQueue queue(nullptr, BT::BucketByDistance, BT::SortFrontToBack);
		queue.AddItem(MakeItem(&op, nullptr, 0), c.count);
		std::vector<uint16_t> firsts;
		for (const BT::RenderItem& item : queue.items)
			firsts.push_back(+item.firstInstance);
		EXPECT_EQ(firsts, c.firsts) << c.per << " bytes x " << c.count;
		// Depth 0 falls in bucket 0. Splitting raises the item count there, while the instance
		// count stays the total that was asked for.
		EXPECT_EQ(queue.bucketCounts[0].items, c.firsts.size());
		EXPECT_EQ(queue.bucketCounts[0].instances, c.count);
	}
}

// The bytes of each queue's items and its bucket counts, to compare two ways
// of filling queues.
std::vector<uint8_t> QueueBytes(const BT::TRenderQueue& queue)
{
	// The counts are appended after the items, so two queues with equal items but different
	// bookkeeping still compare unequal.
	std::vector<uint8_t> bytes(queue.items.size() * sizeof(BT::RenderItem) + sizeof queue.bucketCounts);
	std::memcpy(bytes.data(), queue.items.data(), queue.items.size() * sizeof(BT::RenderItem));
	std::memcpy(bytes.data() + queue.items.size() * sizeof(BT::RenderItem), queue.bucketCounts, sizeof queue.bucketCounts);
	return bytes;
}

// Drives the same random items down both paths and compares raw bytes, so the batch must match
// AddItem in item order, chunk splits, buckets and counts, not merely in the set of items.
TEST(RenderQueueItems, ABatchOverSeveralQueuesFillsEachAsAddItemPerEntryWould)
{
	// Ops of one instance, of their own counts that split into chunks, and a
	// first instance past the count (a single wrapped item, as AddItem makes).
	FakeRenderOp one(0, 16), many(0, 300, 500), few(0, 16, 3);
	// Two queues share one batch, so the batch has to remember which queue an entry belongs to and
	// keep the order within it.
	BT::TRenderQueue batched[2] = {{nullptr, BT::BucketByDistance, BT::SortFrontToBack},
								   {nullptr, BT::BucketByDistance, BT::SortFrontToBack}};
	BT::TRenderQueue direct[2] = {{nullptr, BT::BucketByDistance, BT::SortFrontToBack},
								  {nullptr, BT::BucketByDistance, BT::SortFrontToBack}};
	auto batch = std::make_unique<BT::RenderItemBatch>();
	// A fixed seed makes mt19937 give the same sequence on each run, so a failure can be repeated.
	std::mt19937 random(7);
	FakeRenderOp* ops[] = {&one, &many, &few};
	for (int i = 0; i < 3000; ++i) {
		FakeRenderOp* op = ops[random() % 3];
		BT::RenderItem item = MakeItem(op, nullptr, float(random() % 1000));
		// The op has three instances, so a first instance of 5 lies beyond its count. This takes
		// the wrapped path on about one in fifty of that op's items.
		if (op == &few && random() % 50 == 0)
			item.firstInstance = 5;
		const int q = int(random() % 2);
		batched[q].Enqueue(*batch, item);
		// AddItem takes the bucket and the count from its caller, whereas Enqueue works both out.
		// The direct path therefore fills in the bucket here and raises an op count of 0 to 1.
		item.bucket = direct[q].bucketFn(item);
		direct[q].AddItem(item, std::max<uint16_t>(1, op->GetInstanceCount()));
	}
	// Entries still waiting in the batch are not in the queues yet, so the comparison would come
	// up short without this last flush.
	batch->FlushLocked();
	for (int q = 0; q < 2; ++q)
		EXPECT_EQ(QueueBytes(batched[q]), QueueBytes(direct[q])) << "queue " << q;
}

TEST(RenderQueueItems, ThreadsFlushingWhileTheQueueGrowsLoseNoItem)
{
	// Every flush past the queue's room moves it while other flushes may be
	// copying into the room they took: each item must arrive once.
	constexpr int kThreads = 2, kPerThread = 20000;
	FakeRenderOp op(0, 16);
	BT::TRenderQueue queue(nullptr, BT::BucketByDistance, BT::SortFrontToBack);
	std::vector<std::thread> threads;
	for (int t = 0; t < kThreads; ++t)
		threads.emplace_back([&, t] {
			// One batch per thread: the batch itself is filled without sharing, and the threads
			// meet only in the queue.
			auto batch = std::make_unique<BT::RenderItemBatch>();
			for (int i = 0; i < kPerThread; ++i)
				queue.Enqueue(*batch, MakeItem(&op, nullptr, 0, uint64_t(t) * kPerThread + uint64_t(i)));
			// The thread must flush before it ends, since the batch and whatever it still holds
			// are destroyed with the lambda.
			batch->FlushLocked();
		});
	for (std::thread& thread : threads)
		thread.join();
	std::vector<uint64_t> keys;
	for (const BT::RenderItem& item : queue.items)
		keys.push_back(item.sortKey);
	// Thread t uses the keys from t * 20000 on, so the two ranges join into 0 to 39999. Once
	// sorted, a lost item shows as a gap, a doubled one as a repeat, and a torn copy as a stray
	// key.
	std::sort(keys.begin(), keys.end());
	ASSERT_EQ(keys.size(), size_t(kThreads * kPerThread));
	for (size_t i = 0; i < keys.size(); ++i)
		ASSERT_EQ(keys[i], i);
	EXPECT_EQ(queue.bucketCounts[0].items, uint32_t(kThreads * kPerThread));
}

TEST(RenderQueueItems, BucketFunctionsFoldDepthKeyAndProgramToAByte)
{
	// Distance bands are 64 units deep: 130 / 64 truncates to band 2, and the reverse function
	// gives 255 - 2 = 253. The program pointer is never followed, only its address is folded.
	BT::RenderItem item = MakeItem(nullptr, reinterpret_cast<BT::ProgramHandle*>(0x1000), 130.0f, 0x0000000100000002);
	EXPECT_EQ(BT::BucketByDistance(item), 2);
	EXPECT_EQ(BT::BucketByReverseDistance(item), 253);
	EXPECT_EQ(BT::BucketByStateHash(item), 19);
	item.sortKey = 0xAB00000000000001;
	EXPECT_EQ(BT::BucketByKeyTopByte(item), 0xAB);
	item.depth = 64.0f * 300; // bands wrap at 256
	// Band 300 does not fit a byte and comes out as 44, so far items can share a bucket with near
	// ones.
	EXPECT_EQ(BT::BucketByDistance(item), 300 - 256);
}

// std::sort is not stable, so the comparison has to separate any two items by itself. Key and
// program repeat every 12 items, which leaves several of the 64 alike in depth, key and program,
// with only the op's address to tell them apart.
TEST(RenderQueueItems, EqualDepthsFallBackToKeyProgramAndOpSoEveryRunSortsAlike)
{
	std::vector<std::unique_ptr<FakeRenderOp>> ops;
	std::vector<BT::RenderItem> items;
	for (int i = 0; i < 64; ++i) {
		ops.push_back(std::make_unique<FakeRenderOp>(0, 16));
		items.push_back(MakeItem(ops.back().get(), reinterpret_cast<BT::ProgramHandle*>(uintptr_t(0x100 * (i % 3))),
								 i % 2 ? 5.0f : 9.0f, uint64_t(i % 4)));
	}
	std::mt19937 random(7);
	std::vector<BT::RenderItem> first = items;
	// This first sort is the reference that the shuffled runs are held to.
	std::sort(first.begin(), first.end(), BT::SortBackToFront);
	for (int run = 0; run < 5; ++run) {
		std::shuffle(items.begin(), items.end(), random);
		std::sort(items.begin(), items.end(), BT::SortBackToFront);
		for (size_t i = 0; i < items.size(); ++i)
			ASSERT_EQ(+items[i].op, +first[i].op) << "run " << run << " position " << i;
	}
	EXPECT_EQ(+first.front().depth, 9.0f) << "far first";
	for (size_t i = 1; i < first.size(); ++i) {
		// Program addresses are compared only inside a group of equal depth and key, because
		// across groups they may go either way.
		if (first[i].depth == first[i - 1].depth && first[i].sortKey == first[i - 1].sortKey) {
			EXPECT_LE(uintptr_t(first[i - 1].program), uintptr_t(first[i].program));
		}
	}
}

// --- Partition ---------------------------------------------------------------------------

class RenderQueuePartition : public ::testing::Test {
protected:
	// The two config values are global, so a changed one would leak into later tests.
	void TearDown() override
	{
		BT::MinPreprocessInstances.m_value = m_minInstances;
		BT::RopsPerRecordTask.m_value = m_ropsPerTask;
	}

	// Items spread over the buckets by counts[b] items of one instance each.
	void Fill(BT::TRenderQueue& queue, const std::vector<uint32_t>& counts)
	{
		// A depth of b * 64 is the start of distance band b, so the bucket written by hand agrees
		// with what BucketByDistance would return.
		for (size_t b = 0; b < counts.size(); ++b)
			for (uint32_t i = 0; i < counts[b]; ++i) {
				BT::RenderItem item = MakeItem(&m_op, nullptr, float(b) * 64.0f);
				item.bucket = uint8_t(b);
				queue.PushItem(item, 1);
			}
	}
	// The tasks cover the items end to end, and the groups the tasks.
	static void ExpectContiguous(const BT::TRenderQueue& queue, int32_t total)
	{
		// The two ranges are counted differently: a task's m_endItem is one past its last item,
		// while a group's m_lastTask is included. Hence tasks join where end equals first, and
		// groups where last + 1 equals first.
		const int32_t tasks = queue.PreprocessTaskCount();
		ASSERT_GE(tasks, 1);
		EXPECT_EQ(queue.preprocessTasks[0].m_firstItem, 0);
		for (int32_t t = 1; t < tasks; ++t)
			EXPECT_EQ(queue.preprocessTasks[t].m_firstItem, queue.preprocessTasks[t - 1].m_endItem);
		EXPECT_EQ(queue.preprocessTasks[tasks - 1].m_endItem, total);
		const int32_t groups = queue.RecordGroupCount();
		EXPECT_EQ(queue.recordTasks[0].m_firstTask, 0);
		EXPECT_EQ(queue.recordTasks[groups - 1].m_lastTask, tasks - 1);
		for (int32_t g = 1; g < groups; ++g)
			EXPECT_EQ(queue.recordTasks[g].m_firstTask, queue.recordTasks[g - 1].m_lastTask + 1);
		// The pass slots are sized by Partition, before anything is recorded into them.
		EXPECT_EQ(queue.passes.size(), size_t(groups));
	}

	FakeRenderOp m_op{0, 16};
	// These initialisers run when the fixture is built, ahead of the test body, so they hold the
	// values from before the test changed them.
	int64_t m_minInstances = BT::MinPreprocessInstances.m_value;
	int64_t m_ropsPerTask = BT::RopsPerRecordTask.m_value;
};

// A bucket is the smallest unit that Partition hands out. Even with both thresholds at 1, which
// ask for as many tasks as possible, 5000 items in bucket 7 stay together.
TEST_F(RenderQueuePartition, ItemsOfOneBucketMakeOneTaskWhateverTheTotals)
{
	BT::MinPreprocessInstances.m_value = 1;
	BT::RopsPerRecordTask.m_value = 1;
	BT::TRenderQueue queue(nullptr, BT::BucketByDistance, BT::SortFrontToBack);
	std::vector<uint32_t> counts(8, 0);
	counts[7] = 5000;
	Fill(queue, counts);
	EXPECT_EQ(queue.Partition(), 1);
	EXPECT_EQ(queue.RecordGroupCount(), 1);
	ExpectContiguous(queue, 5000);
	EXPECT_EQ(queue.items.size(), 5000u);
	// Partition leaves the bucketed copy in scratchItems and keeps items at its full size, so both
	// vectors hold 5000 entries at this point.
	EXPECT_EQ(queue.scratchItems.size(), 5000u) << "the gathered items wait in the scratch vector";
}

TEST_F(RenderQueuePartition, NoDistributionMakesMoreThan32TasksOfEitherKind)
{
	std::mt19937 random(140);
	for (int round = 0; round < 200; ++round) {
		// Low thresholds of 1 to 64 press for many tasks, so the limit of 32 is what holds the
		// number down.
		BT::MinPreprocessInstances.m_value = 1 + random() % 64;
		BT::RopsPerRecordTask.m_value = 1 + random() % 64;
		std::vector<uint32_t> counts(256);
		int32_t total = 0;
		for (uint32_t& c : counts)
			total += int32_t(c = random() % 4 == 0 ? random() % 200 : 0);
		// ExpectContiguous wants at least one task, which a round without items cannot promise.
		if (total == 0)
			continue;
		BT::TRenderQueue queue(nullptr, BT::BucketByDistance, BT::SortFrontToBack);
		Fill(queue, counts);
		const int32_t tasks = queue.Partition();
		ASSERT_LE(tasks, 32) << "round " << round;
		ASSERT_LE(queue.RecordGroupCount(), 32) << "round " << round;
		ExpectContiguous(queue, total);
	}
}

// --- Preprocessing and recording ------------------------------------------------------------

class RenderQueueProcess : public test::RenderQueueTest {
protected:
	// Processes the queue with a do-nothing pass set-up and waits for it.
	void ProcessAndWait(BT::TRenderQueue& queue)
	{
		// The pass set-up is replaced by a counter, so these tests need no targets or tables. It
		// must be in place before Process, and the value with all bits set is the one passed when
		// a pass begins.
		queue.setupPass = [this](BT::TGraphicsPass*, const BT::TSceneDescr*, uint32_t value) {
			EXPECT_EQ(value, 0xFFFFFFFFu);
			++m_setups;
		};
		queue.Process();
		// Processing goes on in tasks after Process returns; the items and fakes may be read only
		// after this wait.
		MOR::RenderTasks.Wait(&queue);
	}
	uint32_t ChunkSize() const { return m_engine->m_shaderEnv.m_chunkDesc.m_extent[0]; }
	// n items of one program, each its own op with 32 fixed and 16 instance bytes.
	void RenderItemsOf(std::vector<std::unique_ptr<FakeRenderOp>>& ops, BT::TRenderQueue& queue, int n, bool batchable)
	{
		for (int i = 0; i < n; ++i) {
			// The ops are held through unique_ptr, so the addresses stored in the items stay good
			// when the vector reallocates.
			ops.push_back(std::make_unique<FakeRenderOp>(32, 16, 0, batchable));
			queue.AddItem(MakeItem(ops.back().get(), &m_programA, float(i)), 1);
		}
	}

	int32_t m_setups = 0;
};

// The six ops share a program and would otherwise merge into one draw, so the refusal alone keeps
// them apart.
TEST_F(RenderQueueProcess, OpsThatRefuseBatchingDrawOneByOneWithTheirOwnAlignedConstants)
{
	std::vector<std::unique_ptr<FakeRenderOp>> ops;
	BT::TRenderQueue queue(nullptr, BT::BucketByStateHash, BT::SortByState);
	RenderItemsOf(ops, queue, 6, false);
	ProcessAndWait(queue);
	std::vector<uint32_t> offsets;
	for (const BT::RenderItem& item : queue.items) {
		EXPECT_EQ(+item.draw.count, 1);
		// The size of the fixed block travels in the flags shifted up one bit, so 32 bytes appear
		// as 64 beside kDrawRun.
		EXPECT_EQ(+item.draw.flags, BT::kDrawRun | (32 << 1));
		// D3D12 requires constant buffer addresses to be multiples of 256 bytes.
		EXPECT_EQ(+item.draw.constantOffset % 256, 0u);
		offsets.push_back(+item.draw.constantOffset);
	}
	std::sort(offsets.begin(), offsets.end());
	// std::unique finds only neighbouring duplicates, hence the sort before it.
	EXPECT_EQ(std::unique(offsets.begin(), offsets.end()), offsets.end()) << "each draw has constants of its own";
	for (const auto& op : ops) {
		EXPECT_EQ(op->m_draws, 1);
		EXPECT_EQ(op->m_objectParams, 1);
	}
	EXPECT_EQ(m_setups, int32_t(queue.passes.size()));
	ASSERT_FALSE(queue.passes.empty());
	EXPECT_NE(queue.passes[0], nullptr);
}

// Items that agree in program and allow batching fold into the first of the run: it takes the
// count of 5, and the others keep 0 so that recording passes over them.
TEST_F(RenderQueueProcess, ARunOfBatchableOpsIsOneInstancedDrawWritingEachInstance)
{
	std::vector<std::unique_ptr<FakeRenderOp>> ops;
	BT::TRenderQueue queue(nullptr, BT::BucketByStateHash, BT::SortByState);
	RenderItemsOf(ops, queue, 5, true);
	ProcessAndWait(queue);
	const BT::RenderItem& head = queue.items[0];
	EXPECT_EQ(+head.draw.count, 5);
	for (size_t i = 1; i < queue.items.size(); ++i)
		EXPECT_EQ(+queue.items[i].draw.count, 0) << "inside the run";
	int32_t draws = 0, objectParams = 0;
	std::vector<uint16_t> instances;
	for (const auto& op : ops) {
		draws += op->m_draws;
		objectParams += op->m_objectParams;
		instances.insert(instances.end(), op->m_instances.begin(), op->m_instances.end());
	}
	EXPECT_EQ(draws, 1);
	EXPECT_EQ(objectParams, 1) << "the run's head writes the draw's fixed block";
	// The run's order need not be the order in which the ops were created, so the indices are
	// sorted before they are compared.
	std::sort(instances.begin(), instances.end());
	EXPECT_EQ(instances, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
	// The head's fixed block, then the five records in run order.
	const uint8_t* constants = m_engine->m_shaderEnv.GetChunkAddress(int32_t(head.draw.constantOffset)).m_pointer;
	ASSERT_NE(constants, nullptr);
	EXPECT_EQ(constants[0], 0xAB);
	for (uint16_t k = 0; k < 5; ++k) {
		uint16_t written;
		// Record k starts at 32 + 16 * k, so the last one, k = 4, is at byte 96. The index is
		// copied out with memcpy because a byte pointer promises no alignment for uint16_t.
		std::memcpy(&written, constants + 32 + 16 * k, sizeof written);
		EXPECT_EQ(written, k);
	}
}

// The null program matters at recording only: both items are counted and sized, and the hidden one
// is left out when draws are issued.
TEST_F(RenderQueueProcess, ANullProgramItemIsPreprocessedButNeverDrawn)
{
	FakeRenderOp drawn(0, 16), hidden(0, 16);
	BT::TRenderQueue queue(nullptr, BT::BucketByStateHash, BT::SortByState);
	BT::RenderItemBatch batch;
	queue.Enqueue(batch, MakeItem(&drawn, &m_programA, 1.0f));
	queue.Enqueue(batch, MakeItem(&hidden, nullptr, 2.0f));
	batch.FlushLocked();
	ProcessAndWait(queue);
	ASSERT_EQ(queue.items.size(), 2u);
	for (const BT::RenderItem& item : queue.items)
		EXPECT_EQ(+item.draw.count, 1) << "both sized";
	EXPECT_EQ(drawn.m_draws, 1);
	EXPECT_EQ(hidden.m_draws, 0);
}

TEST_F(RenderQueueProcess, AReservationThatWouldCrossAChunkStartsTheNextOneLeavingTheTailUntouched)
{
	const uint32_t chunk = ChunkSize();
	// Makes sure that the tail positions below stay inside the first chunk.
	ASSERT_GT(chunk, 1024u);
	// Marks the tail the reservation skips.
	uint8_t* tail = m_engine->m_shaderEnv.GetChunkAddress(int32_t(chunk - 136)).m_pointer;
	ASSERT_NE(tail, nullptr);
	std::memset(tail, 0x5A, 136);
	// Leaves 136 bytes in the chunk, too few for the op's fixed block of 256.
	m_engine->m_shaderEnv.m_chunkCursor.store(chunk - 136);

	FakeRenderOp op(256, 0);
	BT::TRenderQueue queue(nullptr, BT::BucketByStateHash, BT::SortByState);
	queue.AddItem(MakeItem(&op, &m_programA, 1.0f), 1);
	ProcessAndWait(queue);
	// Offsets run on across chunks, so an offset equal to the chunk size is the first byte of the
	// second chunk.
	EXPECT_EQ(+queue.items[0].draw.constantOffset, chunk);
	for (int i = 0; i < 136; ++i)
		ASSERT_EQ(tail[i], 0x5A) << "byte " << i;
	const uint8_t* block = m_engine->m_shaderEnv.GetChunkAddress(int32_t(chunk)).m_pointer;
	ASSERT_NE(block, nullptr);
	EXPECT_EQ(block[0], 0xAB);
	// The first and last of the 256 bytes are checked, so the block was written to its full
	// length.
	EXPECT_EQ(block[255], 0xAB);
}

TEST_F(RenderQueueProcess, AFullBatchFlushesBeforeItsNextItemAndKeepsTheOrder)
{
	FakeRenderOp op(0, 16, 3);
	BT::TRenderQueue queue(nullptr, BT::BucketByDistance, BT::SortFrontToBack);
	BT::RenderItemBatch batch;
	for (int i = 0; i < BT::RenderItemBatch::kCapacity + 10; ++i)
		queue.Enqueue(batch, MakeItem(&op, &m_programA, float(i)));
	// The item that finds the batch full ends up in the queue with the kCapacity items before it,
	// and the nine after it wait in the batch.
	EXPECT_EQ(queue.items.size(), size_t(BT::RenderItemBatch::kCapacity + 1));
	EXPECT_EQ(batch.m_count, 9);
	batch.FlushLocked();
	ASSERT_EQ(queue.items.size(), size_t(BT::RenderItemBatch::kCapacity + 10));
	for (size_t i = 0; i < queue.items.size(); ++i)
		ASSERT_EQ(+queue.items[i].depth, float(i));
	// Depths 0 to 63 share the first band of 64 units, so bucket 0 counts 64 items of three
	// instances, 192 in total.
	EXPECT_EQ(queue.bucketCounts[0].instances, 64u * 3) << "the op's own count of instances per item";
}

// The same queue is processed twice, first empty and then with one item, so an empty run must
// leave it fit for use. Clear has to reset the bucket counts along with the vectors, or the next
// fill would start from old numbers.
TEST_F(RenderQueueProcess, AnEmptyQueueSubmitsNothingAndClearDropsItsPasses)
{
	FakeRenderOp op(0, 16);
	BT::TRenderQueue queue(nullptr, BT::BucketByDistance, BT::SortFrontToBack);
	ProcessAndWait(queue);
	EXPECT_TRUE(queue.IsIdle());
	EXPECT_TRUE(queue.passes.empty());
	queue.AddItem(MakeItem(&op, &m_programA, 1.0f), 1);
	ProcessAndWait(queue);
	EXPECT_EQ(queue.passes.size(), 1u);
	queue.Clear();
	EXPECT_TRUE(queue.passes.empty());
	EXPECT_TRUE(queue.items.empty());
	EXPECT_EQ(queue.bucketCounts[0].items, 0u);
}

} // namespace
