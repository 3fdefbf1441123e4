/*
 * Turns a scene's flags and frustum into filled and processed render queues. Once the scene is
 * submitted as a task, Run culls the terrain roots, lets the terrain source and the billboard hook
 * add their items, and starts the queues. The main scene hands queue processing to a second task
 * and returns, while the depth-only scene waits inside Run. Terrain and billboards come in through
 * two replaceable globals, so either may be absent. Reset empties queues and flags for the next
 * gather.
 */
#include "BT/frame/btScene.h"

#include "BT/device/reRenderDevice.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btLights.h"
#include "BT/frame/btRenderConfig.h"

namespace BT {

ITerrainSceneSource* g_TerrainSceneSource = nullptr;
// The default is an empty lambda rather than null because both Run methods call it without a
// check.
void (*g_AddBillboardsToScene)(TSceneDescr& scene, TRenderQueue& queue) = [](TSceneDescr&, TRenderQueue&) {};

namespace {

// Without a device the result is an empty reference, so code that uses a scene or view must accept
// a missing buffer.
MOR::RCPtr<GFXResource> MakeConstantBuffer(uint32_t bytes)
{
	RenderDevice* device = g_RenderDevice.load();
	if (!device)
		return {};
	GFXResourceDesc desc;
	desc.Init(kResourceBuffer);
	desc.m_flags = GFXResourceFlagUsageCBV;
	desc.m_extent[0] = bytes;
	desc.m_extent[1] = bytes;
	return device->CreateResource(desc);
}

// Calls add(root, planes) for every terrain root the frustum does not leave
// outside.
template <class Add>
void ForEachTerrainRootInView(const TSceneDescr& scene, Add&& add)
{
	ITerrainSceneSource* source = g_TerrainSceneSource;
	if (!(scene.flags & kSceneTerrain) || !source || !source->IsReady())
		return;
	const int32_t count = source->RootCount();
	for (int32_t i = 0; i < count; ++i) {
		float box[6];
		source->RootBox(i, box);
		const uint32_t planes = scene.frustum.TestBox(box, kFrustumAllPlanes);
		if (planes != kFrustumOutside)
			add(i, planes);
	}
}

// Relaxed order suffices for the number alone; it orders no other engine data. 0 is also the
// answer when there is no engine.
uint16_t CurrentFrameStamp()
{
	RenderEngine* engine = g_RenderEngine.load();
	return engine ? engine->m_frameStamp.load(std::memory_order_relaxed) : 0;
}

} // namespace

// --- The base ------------------------------------------------------------------------

TSceneDescr::TSceneDescr() = default;
TSceneDescr::~TSceneDescr() = default;

void TSceneDescr::CreateConstantBuffer() { constantBuffer = MakeConstantBuffer(kSceneConstantBytes); }

// --- The main scene --------------------------------------------------------------------

TMainScene::TMainScene()
{
	struct QueueKind {
		BucketFn bucket;
		CompareFn order;
	};
	// Rows match the queue enum by index. A queue added to the enum without a row would get null
	// functions, since missing array elements are zeroed.
	static constexpr QueueKind kinds[kQueueCount] = {
		{BucketByStateHash, SortByState},             // depth pre-pass
		{BucketByDistance, SortFrontToBack},          // terrain depth
		{BucketByStateHash, SortByState},             // terrain
		{BucketByStateHash, SortByState},             // deferred
		{BucketByDistance, SortFrontToBack},          // billboards
		{BucketByKeyTopByte, SortByKeyThenHeight},    // decals
		{BucketByReverseDistance, SortBackToFront},   // forward
		{BucketByReverseDistance, SortBackToFront},   // translucent
		{BucketByReverseDistance, SortBackToFront},   // marking
		{BucketByReverseDistance, SortBackToFront},   // post-lighting code-built
		{BucketByReverseDistance, SortBackToFront},   // post-lighting
		{BucketByStateHash, SortByState},             // inner contour
		{BucketByStateHash, SortByState},             // outer contour
	};
	for (int32_t i = 0; i < kQueueCount; ++i)
		queues[i] = new TRenderQueue(this, kinds[i].bucket, kinds[i].order);
}

TMainScene::~TMainScene()
{
	for (TRenderQueue* queue : queues)
		delete queue;
}

void TMainScene::Reset()
{
	for (TRenderQueue* queue : queues)
		queue->Clear();
	flags = 0;
}

void TMainScene::Run()
{
	// No gathering thread writes to the queues any more: no lock.
	const uint16_t frame = CurrentFrameStamp();
	// The stamp is read once before the walk, so each root and the later SetLastGatheredFrame get
	// the same number even if the engine's changes meanwhile.
	ForEachTerrainRootInView(*this, [&](int32_t root, uint32_t planes) {
		g_TerrainSceneSource->SubmitMain(*this, root, planes, frame);
	});
	// Kept outside the walk so that the stamp is recorded even when every root is culled.
	if ((flags & kSceneTerrain) && g_TerrainSceneSource && g_TerrainSceneSource->IsReady())
		g_TerrainSceneSource->SetLastGatheredFrame(frame);
	if (flags & kSceneBillboards)
		g_AddBillboardsToScene(*this, *queues[kBillboardQueue]);
	// Set before Submit, since a worker may start the task at once. The lambda captures this, so
	// the scene must outlive recordTask.
	recordTask.m_function = [this] { ProcessQueues(); };
	MOR::RenderTasks.Submit(&recordTask);
}

void TMainScene::ProcessQueues()
{
	for (int32_t i = 0; i <= kTranslucentQueue; ++i)
		queues[i]->Process();
	static constexpr int32_t kLate[] = {kContourInnerQueue, kContourOuterQueue, kMarkingQueue, kPostLightingCodeQueue,
										kPostLightingQueue};
	for (int32_t i : kLate)
		queues[i]->SubmitPreprocessOnly();
	// The callback yields queues 0 to 7 and then null from index 8 on.
	MOR::RenderTasks.Submit(&m_earlyJoin, [this](int32_t i) -> MOR::Task* {
		return i <= kTranslucentQueue ? queues[i] : nullptr;
	});
	MOR::RenderTasks.Submit(&m_lateJoin, [this](int32_t i) -> MOR::Task* {
		return i < int32_t(std::size(kLate)) ? queues[kLate[i]] : nullptr;
	});
	MOR::RenderTasks.Submit(&m_allJoin, [this](int32_t i) -> MOR::Task* {
		return i == 0 ? &m_earlyJoin : i == 1 ? &m_lateJoin : nullptr;
	});
	// Blocks until both joins are through, so the end of recordTask means that all 13 queues are
	// done and the member joins can be submitted again.
	MOR::RenderTasks.Wait(&m_allJoin);
}

// --- The depth-only scene ------------------------------------------------------------------

TDepthOnlyScene::TDepthOnlyScene()
{
	queues[kTerrainQueue] = new TRenderQueue(this, BucketByDistance, SortFrontToBack);
	queues[kMeshQueue] = new TRenderQueue(this, BucketByStateHash, SortByState);
	queues[kBillboardQueue] = new TRenderQueue(this, BucketByDistance, SortFrontToBack);
}

TDepthOnlyScene::~TDepthOnlyScene()
{
	for (TRenderQueue* queue : queues)
		delete queue;
}

void TDepthOnlyScene::Reset()
{
	for (TRenderQueue* queue : queues)
		queue->Clear();
	flags = 0;
}

void TDepthOnlyScene::Run()
{
	ForEachTerrainRootInView(*this, [&](int32_t root, uint32_t planes) {
		g_TerrainSceneSource->SubmitDepth(*this, root, planes);
	});
	if (flags & kSceneBillboards)
		g_AddBillboardsToScene(*this, *queues[kBillboardQueue]);
	// All three queues are started before the first wait, which lets them overlap; waiting in this
	// loop would run them one by one.
	for (TRenderQueue* queue : queues)
		queue->Process();
	for (TRenderQueue* queue : queues)
		MOR::RenderTasks.Wait(queue);
}

// --- The main view --------------------------------------------------------------------

TMainView::TMainView() = default;
// Defined here because the header only forward-declares LightRecord, and destroying the lights
// array needs the complete type.
TMainView::~TMainView() = default;

void InitMainView(TMainView& view)
{
	view.scene = std::make_unique<TMainScene>();
	view.scene->CreateConstantBuffer();
	// The scene keeps a plain pointer to the view, so the view must stay at its address as long as
	// the scene lives.
	view.scene->view = &view;
	view.viewConstantBuffer = MakeConstantBuffer(TMainView::kViewConstantBytes);
	view.lights = std::make_unique<LightRecord[]>(size_t(kMaxViewLights));
	view.lightCount.store(0);
	std::lock_guard lock(view.gatherSlots.lock);
	view.gatherSlots.head = 0;
	// Links the free list: slot 0 leads to 1, slot 14 to 15, and slot 15 holds 0xFF as the end.
	// The generation bytes are left as they are.
	for (int32_t j = 0; j < TGatherSlots::kSlotCount; ++j)
		view.gatherSlots.next[j] = uint8_t(j + 1 < TGatherSlots::kSlotCount ? j + 1 : TGatherSlots::kNone);
	view.gatherSlots.waiting.clear();
}

// With both switches on the result is 0x300; the caller has to combine it with the scene's other
// flags.
uint32_t SceneGatherFlags()
{
	return (RenderTerrain.m_value ? kSceneTerrain : 0) | (RenderBillboards.m_value ? kSceneBillboards : 0);
}

} // namespace BT
