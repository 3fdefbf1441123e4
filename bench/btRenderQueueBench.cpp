// Render queues, the terrain height quadtree and object gathering against
// their plain alternatives, in the same run.
//
// Insertion: 8 threads put 32,768 items each into one queue, through their
// batches (one lock per 1,024 items) against taking the lock per item.
// Items: render items.
//
// Preprocess and record: 100,000 items of 64 programs, batchable ops, on
// the render task queue with range(0) threads in all (the caller helping),
// against one thread that sorts them with std::sort and merges the runs.
// Items: render items.
//
// Quadtree: the visible blocks of a frustum over a tenth of a 1025 x 1025
// terrain, against testing the box of every leaf. Items: queries.
//
// Gathering: the objects of the visible patches of that frustum among
// 100,000 objects on the map, each tested against the frustum, against
// testing every object of the map. Items: objects in view.
#include "BT/cameras/btFrustum.h"
#include "BT/device/reRenderDevice-d3d12.h"
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btObjectGather.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneVars.h"
#include "BT/frame/btTerrainMinMax.h"
#include "BT/shaders/btShaderCache.h"
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"
#include "platform/d3d12/d3d12null.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace BT;

// A minimal op that agrees to batch with any other, so it never ends a run itself. The sizes it
// announces, 64 bytes of object parameters and 32 per instance, must match what its write methods
// return.
class BenchOp final : public IRenderOp {
public:
	void GetGeometry(DrawGeometry& geometry) override { geometry.vertexCount = 36; }
	uint32_t GetObjectParamsSize(ProgramHandle*) const override { return 64; }
	uint32_t GetInstanceDataSize(ProgramHandle*) const override { return 32; }
	bool CanBatchWith(const IRenderOp*) const override { return true; }
	uint32_t WriteObjectParams(ProgramHandle*, const TSceneDescr*, uint8_t* destination) override
	{
		std::memset(destination, 0, 64);
		return 64;
	}
	uint32_t WriteInstanceData(ProgramHandle*, const TSceneDescr*, uint8_t* destination, uint16_t index) override
	{
		// Only the two bytes of the index are written; the other 30 of the instance's 32 keep what
		// the destination held.
		std::memcpy(destination, &index, sizeof index);
		return 32;
	}
};

// The bucket is not set here, because it depends on the queue's bucket function; code that
// bypasses Enqueue fills it in before adding the item.
RenderItem BenchItem(IRenderOp* op, ProgramHandle* program, float depth, uint64_t key)
{
	RenderItem item{};
	item.op = op;
	item.program = program;
	item.depth = depth;
	item.sortKey = key;
	return item;
}

// --- Insertion ------------------------------------------------------------------------------

constexpr int kInsertThreads = 8;
constexpr int kItemsPerThread = 32768;

// The inserting threads live for the whole benchmark; each iteration they
// start and finish together, so the time is the insertion's alone.
template <class Insert>
void RunInsertion(benchmark::State& state, Insert insert)
{
	BenchOp op;
	TRenderQueue queue(nullptr, BucketByStateHash, SortByState);
	// Nine parties: the eight inserting threads and the benchmark thread, which opens and closes
	// each round.
	std::barrier sync(kInsertThreads + 1);
	std::atomic<bool> done{false};
	std::vector<std::thread> threads;
	for (int t = 0; t < kInsertThreads; ++t)
		threads.emplace_back([&, t] {
			// A round has two meetings. The first releases the threads into the insertion, the
			// second tells the benchmark thread that all of them are through. Between rounds they
			// block at the first one.
			for (;;) {
				sync.arrive_and_wait();
				if (done.load())
					return;
				insert(queue, op, t);
				sync.arrive_and_wait();
			}
		});
	for (auto _ : state) {
		state.PauseTiming();
		// The threads are held at the first meeting now, so the queue can be emptied without the
		// lock.
		queue.Clear();
		state.ResumeTiming();
		sync.arrive_and_wait();
		sync.arrive_and_wait();
		benchmark::DoNotOptimize(queue.items.data());
	}
	// The flag is set before the meeting that releases the threads, so they see it and return.
	// They skip the second meeting, hence the single wait here; a second one would block forever.
	done = true;
	sync.arrive_and_wait();
	for (std::thread& thread : threads)
		thread.join();
	state.SetItemsProcessed(state.iterations() * kInsertThreads * kItemsPerThread);
}

void BM_QueueInsertBatched(benchmark::State& state)
{
	// Each thread builds its own batch every round. The keys are unique over all threads: t = 2
	// and i = 5 give 2 x 32768 + 5 = 65541.
	RunInsertion(state, [](TRenderQueue& queue, BenchOp& op, int t) {
		auto batch = std::make_unique<RenderItemBatch>();
		for (int i = 0; i < kItemsPerThread; ++i)
			queue.Enqueue(*batch, BenchItem(&op, nullptr, float(i & 1023), uint64_t(t * kItemsPerThread + i)));
		// Hands over what the batch still holds before the thread reports its round as finished.
		batch->FlushLocked();
	});
}
// Real time, because the insertion runs on other threads while the benchmark thread waits at the
// barrier.
BENCHMARK(BM_QueueInsertBatched)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueueInsertLockPerItem(benchmark::State& state)
{
	RunInsertion(state, [](TRenderQueue& queue, BenchOp& op, int t) {
		for (int i = 0; i < kItemsPerThread; ++i) {
			RenderItem item = BenchItem(&op, nullptr, float(i & 1023), uint64_t(t * kItemsPerThread + i));
			// The bucket is worked out before the lock is taken, so the lock covers only the
			// addition to the queue.
			item.bucket = queue.bucketFn(item);
			std::lock_guard lock(RenderQueueLock);
			queue.AddItem(item, 1);
		}
	});
}
BENCHMARK(BM_QueueInsertLockPerItem)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Preprocess and record ------------------------------------------------------------------

constexpr int kProcessItems = 100000;
constexpr int kPrograms = 64;

// The null GPU's device and a render engine over it for the constant chunks.
RenderEngine* BenchEngine()
{
	// Runs once for the process and keeps its result, a failure included: after a failed Init
	// every later call returns null without another try. The backend is chosen before the device
	// is made, and the engine is created only over an initialised device.
	static RenderEngine* engine = [] {
		platform::SetGpuBackend("null");
		auto* device = static_cast<D3D12RenderDevice*>(GetRenderDeviceAdapters(DeviceKindD3D12)->CreateDevice(0));
		g_RenderDevice.store(device);
		if (!device->Init())
			return static_cast<RenderEngine*>(nullptr);
		auto* made = new RenderEngine();
		g_RenderEngine.store(made);
		return made;
	}();
	return engine;
}

// The items hold the addresses of op and programs, so this object must stay where it was built;
// TheProcessInput keeps it in a static. The fixed seed gives both benchmarks, and every run, the
// same kind of mix: 64 programs, depths 0 to 4999 and 16 sort keys.
struct ProcessInput {
	BenchOp op;
	ProgramHandle programs[kPrograms];
	std::vector<RenderItem> items;
	ProcessInput()
	{
		std::mt19937 random(3);
		for (int i = 0; i < kProcessItems; ++i)
			items.push_back(BenchItem(&op, &programs[random() % kPrograms], float(random() % 5000), random() % 16));
		// Buckets are filled in once here, as the items later go in through PushItem rather than
		// Enqueue; hashing is therefore not part of the timed work.
		for (RenderItem& item : items)
			item.bucket = BucketByStateHash(item);
	}
};

ProcessInput& TheProcessInput()
{
	static ProcessInput input;
	return input;
}

void BM_QueuePreprocessRecord(benchmark::State& state)
{
	RenderEngine* engine = BenchEngine();
	if (!engine) {
		state.SkipWithError("no null device");
		return;
	}
	ProcessInput& input = TheProcessInput();
	const int32_t saved = MOR::RenderTasks.ThreadCount();
	// The caller works too while it waits, so one thread fewer is asked for: an argument of 4
	// means three workers, and 1 means none.
	MOR::RenderTasks.SetThreadCount(state.range(0) - 1, 0x100000);
	TRenderQueue queue(nullptr, BucketByStateHash, SortByState);
	queue.setupPass = [](TGraphicsPass*, const TSceneDescr*, uint32_t) {};
	for (auto _ : state) {
		// Each iteration needs a full, unprocessed queue, and refilling it is not timed. Setting
		// the chunk cursor back to 0 lets every iteration start from the first constant chunk
		// instead of using up more of them.
		state.PauseTiming();
		queue.Clear();
		for (const RenderItem& item : input.items)
			queue.PushItem(item, 1);
		engine->m_shaderEnv.m_chunkCursor.store(0);
		state.ResumeTiming();
		queue.Process();
		// Process hands work to the task queue, so the iteration ends only once the work tied to
		// this queue is done.
		MOR::RenderTasks.Wait(&queue);
	}
	MOR::RenderTasks.SetThreadCount(saved, 0x100000);
	state.SetItemsProcessed(state.iterations() * kProcessItems);
}
BENCHMARK(BM_QueuePreprocessRecord)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueueSortMergeOneThread(benchmark::State& state)
{
	ProcessInput& input = TheProcessInput();
	std::vector<RenderItem> items;
	for (auto _ : state) {
		state.PauseTiming();
		// The sort works in place, so the unsorted order is copied back each time; otherwise later
		// iterations would sort sorted data.
		items = input.items;
		state.ResumeTiming();
		std::sort(items.begin(), items.end(), SortByState);
		int32_t draws = 0;
		for (size_t q = 0; q < items.size();) {
			// Grows a run from q while the program stays the same, then stores its length in the
			// first item. Programs A A A B give a run of 3 at q = 0 and one of 1 at q = 3, two
			// draws. A program has about 1,560 of the items, so a run's length fits the 16-bit
			// count.
			size_t i = 1;
			while (q + i < items.size() && items[q + i].program == items[q].program && items[q].op->CanBatchWith(items[q + i].op))
				++i;
			items[q].draw.count = uint16_t(i);
			q += i;
			++draws;
		}
		benchmark::DoNotOptimize(draws);
	}
	state.SetItemsProcessed(state.iterations() * kProcessItems);
}
BENCHMARK(BM_QueueSortMergeOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Quadtree ---------------------------------------------------------------------------

constexpr int32_t kTerrainSide = 1025;

TFrustum ViewFrustum()
{
	// A tenth of the map: 190 m square, terrain heights between -50 and 50 m.
	TFrustum f;
	const float x0 = 100, y0 = 100, x1 = 290, y1 = 290;
	// Each plane is a normal and an offset whose sum is positive inside: x = 195 gives 195 - 100 =
	// 95 for the first and -195 + 290 = 95 for the second. The map is 1024 x 0.6 = 614.4 m a side,
	// so 190 m square is about a tenth of its area.
	const float planes[6][4] = {{1, 0, 0, -x0}, {-1, 0, 0, x1}, {0, 1, 0, -y0},
								{0, -1, 0, y1}, {0, 0, 1, 50}, {0, 0, -1, 50}};
	for (int i = 0; i < 6; ++i)
		std::copy(planes[i], planes[i] + 4, f.m_planes[i]);
	f.m_planeCount = 6;
	return f;
}

// The tree points at the terrain and the node vector beside it, so a TerrainInput must not be
// copied or moved; TheTerrain keeps the only one in a static. The tree does not own these nodes.
struct TerrainInput {
	VEX::Terrain terrain;
	TTerrainMinMaxTree tree;
	std::vector<TTerrainMinMaxTree::TNode> nodes;
	TerrainInput()
	{
		terrain.SetSize(kTerrainSide, kTerrainSide, 0);
		std::mt19937 random(9);
		for (size_t i = 0; i < size_t(kTerrainSide) * kTerrainSide; ++i)
			terrain.m_heights[i] = uint16_t(1000 + random() % 2000);
		// The order matters: Shape gives the node count, the vector is sized by it, and the build
		// comes last because it needs both the heights and the node storage.
		tree = TTerrainMinMaxTree::Shape(kTerrainSide, kTerrainSide);
		tree.m_terrain = &terrain;
		nodes.resize(tree.m_nodeCount);
		tree.m_nodes = nodes.data();
		g_FrameFeatures.m_buildTerrainMinMax(tree, 0, 1, tree.m_levels, 0, 0, tree.m_size - 1);
	}
};

TerrainInput& TheTerrain()
{
	static TerrainInput input;
	return input;
}

void BM_QuadtreeQuery(benchmark::State& state)
{
	const TerrainInput& input = TheTerrain();
	const TFrustum frustum = ViewFrustum();
	float range[2];
	const TMinMaxView view{&frustum, range};
	// The middle of the viewed square, (100 + 290) / 2 on both axes.
	const float camera[2] = {195, 195};
	std::vector<TVisPatch> patches;
	for (auto _ : state) {
		// Clearing keeps the capacity, so once the vector has grown the queries are timed without
		// its allocations.
		patches.clear();
		input.tree.Query(&view, 1, camera, &patches);
		benchmark::DoNotOptimize(patches.data());
	}
	state.counters["patches"] = double(patches.size());
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuadtreeQuery);

void BM_QuadtreeEveryLeaf(benchmark::State& state)
{
	const TerrainInput& input = TheTerrain();
	const TFrustum frustum = ViewFrustum();
	const int32_t blocks = input.tree.m_sizeInTiles;
	int32_t seen = 0;
	for (auto _ : state) {
		seen = 0;
		// Leaves in heap order of the last level, walked by block.
		for (int32_t by = 0; by < blocks; ++by)
			for (int32_t bx = 0; bx < blocks; ++bx) {
				uint32_t node = 0;
				// Goes down from the root, taking one bit of bx and by per level to choose among
				// four children. With 4 blocks a side, bx = 2 and by = 1: bit 2 leads to 0 + 1 + 1
				// = 2, bit 1 to 4 x 2 + 1 + 2 = 11. This needs a power of two for the number of
				// blocks.
				for (int32_t bit = blocks >> 1; bit > 0; bit >>= 1)
					node = 4 * node + 1 + ((bx & bit) ? 1 : 0) + ((by & bit) ? 2 : 0);
				const TTerrainMinMaxTree::TNode& leaf = input.tree.m_nodes[node];
				const float box[6] = {bx * kBlockMetres, by * kBlockMetres, leaf.m_min,
									  (bx + 1) * kBlockMetres, (by + 1) * kBlockMetres, leaf.m_max};
				// A leaf counts as soon as its box is not wholly outside, so blocks cut by a
				// frustum plane are included.
				seen += frustum.TestBox(box, kFrustumAllPlanes) != kFrustumOutside;
			}
		benchmark::DoNotOptimize(seen);
	}
	state.counters["blocks"] = double(seen);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QuadtreeEveryLeaf);

// --- Gathering ----------------------------------------------------------------------------

constexpr int kGatherObjects = 100000;
// 1024 tiles of 600 units make 614400; InView scales positions by 0.001, so that is 614.4 m.
constexpr int32_t kMapSide = (kTerrainSide - 1) * 600;
constexpr uint32_t kClassObject = 0x01000009;

// Atomic because the gather callback that raises it may run on several task threads at once.
std::atomic<int32_t> s_inView{0};
// A captureless callback can't carry the frustum, so it is reached through this pointer. It refers
// to a local of the running benchmark and must be set again before InView is used in another.
const TFrustum* s_viewFrustum = nullptr;

bool InView(const VEX::GameObject* object)
{
	const MOR::Point p = object->LoadStoredPos();
	const float x = float(p.x) * 0.001f, y = float(p.y) * 0.001f;
	// A box 1 m square and 2 m high around the position; the stored height is not used. An object
	// at x = 99600 spans 99.1 to 100.1 m and so still touches a view that starts at 100 m.
	const float box[6] = {x - 0.5f, y - 0.5f, 0, x + 0.5f, y + 0.5f, 2};
	return s_viewFrustum->TestBox(box, kFrustumAllPlanes) != kFrustumOutside;
}

// Fills a fresh map with objects at random positions. The fixed seed places them alike in both
// gathering benchmarks, so their in_view counts can be compared. ready stays false when the pool
// or the grid can't be made, and the destructor then has nothing to release.
struct GatherWorld {
	std::vector<VEX::GameObject*> objects;
	bool ready = false;
	GatherWorld()
	{
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (MOR::CreateObjectPool())
			return;
		VEX::MapSlotsBand.m_value = 0;
		VEX::MapInit({kMapSide, kMapSide, 0}); // a grid left by another run goes first
		if (!VEX::MapGridExists())
			return;
		ready = true;
		std::mt19937 random(21);
		std::uniform_int_distribution<int32_t> at(0, kMapSide - 1);
		for (int i = 0; i < kGatherObjects; ++i) {
			VEX::GameObject* object = VEX::AllocateObjectRecord(0);
			// When the pool runs out the map simply holds fewer objects; ready is already true.
			if (!object)
				break;
			object->m_enumFlags = kClassObject;
			object->SetStoredPos({at(random), at(random), 0});
			VEX::MapInsertObject(object);
			objects.push_back(object);
		}
	}
	~GatherWorld()
	{
		if (ready)
			VEX::MapDoneCallbacks.Fire(); // frees the objects with the grid
	}
};

void BM_GatherVisiblePatches(benchmark::State& state)
{
	RenderEngine* engine = BenchEngine();
	GatherWorld world;
	if (!engine || !world.ready) {
		state.SkipWithError("no engine or map");
		return;
	}
	TerrainInput& terrain = TheTerrain();
	// The copied tree still points at the static input's nodes, so it gets an array of its own
	// before the engine takes it over.
	auto tree = std::make_unique<TTerrainMinMaxTree>(terrain.tree);
	tree->m_nodes = new TTerrainMinMaxTree::TNode[tree->m_nodeCount];
	std::copy(terrain.nodes.begin(), terrain.nodes.end(), tree->m_nodes);
	engine->m_terrainMinMax = std::move(tree);
	engine->m_mainView = std::make_unique<TMainView>();
	InitMainView(*engine->m_mainView);
	const TFrustum frustum = ViewFrustum();
	s_viewFrustum = &frustum;
	// The gather hook is global: it is replaced by one that only tests and counts, and put back
	// after the loop.
	auto saved = g_GatherObject;
	g_GatherObject = [](GatherContext&, VEX::GameObject* object, const TVisPatch*) {
		if (InView(object))
			s_inView.fetch_add(1, std::memory_order_relaxed);
	};
	TSceneDescr scene;
	scene.flags = kSceneMain;
	scene.frustum = frustum;
	int32_t found = 0;
	for (auto _ : state) {
		s_inView = 0;
		TObjectGatherTask task(&scene);
		task.patchQuery = {195, 195, 0};
		SubmitGatherTask(task);
		// Two waits, for the gather task and for the work tied to the scene. Both objects are
		// locals that the tasks refer to, and the count is final only after both have finished.
		MOR::RenderTasks.Wait(&task);
		MOR::RenderTasks.Wait(&scene);
		found = s_inView;
	}
	g_GatherObject = saved;
	engine->m_mainView.reset();
	// The node array was allocated by this function and is freed by it, while the tree that points
	// at it still exists.
	delete[] engine->m_terrainMinMax->m_nodes;
	engine->m_terrainMinMax.reset();
	state.counters["in_view"] = double(found);
	// The objects and the frustum stay put, so the last iteration's count holds for each one.
	state.SetItemsProcessed(state.iterations() * found);
}
BENCHMARK(BM_GatherVisiblePatches)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GatherEveryObject(benchmark::State& state)
{
	GatherWorld world;
	if (!world.ready) {
		state.SkipWithError("no map");
		return;
	}
	const TFrustum frustum = ViewFrustum();
	s_viewFrustum = &frustum;
	int32_t found = 0;
	for (auto _ : state) {
		found = 0;
		// Walks the plain list without the map grid or the quadtree, with the same InView test as
		// the gather callback, so only the way of finding candidates differs.
		for (const VEX::GameObject* object : world.objects)
			found += InView(object);
		benchmark::DoNotOptimize(found);
	}
	state.counters["in_view"] = double(found);
	state.SetItemsProcessed(state.iterations() * found);
}
BENCHMARK(BM_GatherEveryObject)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
