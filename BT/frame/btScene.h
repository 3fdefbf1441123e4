// Scene descriptions: the views a frame renders. A scene holds its camera,
// culling frustum, scene constants (a CPU copy and a GPU buffer), flags and a
// fixed set of render queues. It is itself a task: the gathering task submits
// it once the queues are filled, and its Run adds terrain and billboard items
// and then preprocesses and records the queues.
//
// The main scene has 13 queues and processes them as one task wave; the
// depth-only scene (shadow cascades, rain occlusion) has 3. The renderer's
// main-view record holds the main scene and the gather slots.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "BT/cameras/btCamera.h"
#include "BT/cameras/btFrustum.h"
#include "BT/device/reGFXResource.h"
#include "BT/frame/btRenderQueue.h"
#include "MOR/tasks/crTask.h"

namespace BT {

struct TMainView;
struct LightRecord;
class TObjectGatherTask;

// Scene flags; the frame sets further bits for its own use.
inline constexpr uint32_t kSceneMain = 0x1;        // texture feedback; mesh operations go to the main queues
inline constexpr uint32_t kSceneMainView = 0x8;     // the frame's main view
inline constexpr uint32_t kSceneGathered = 0x10;    // objects are gathered into the scene
inline constexpr uint32_t kScenePreciseSelection = 0x80; // precise-selection passes follow the scene
inline constexpr uint32_t kSceneLightShadow = 0x2;
inline constexpr uint32_t kSceneDepthOnly = 0x4;
inline constexpr uint32_t kSceneTerrain = 0x100;    // terrain is gathered into the scene
inline constexpr uint32_t kSceneBillboards = 0x200; // billboards are gathered into the scene

inline constexpr int32_t kSceneConstantBytes = 472;

class TSceneDescr : public MOR::Task {
public:
	TSceneDescr();
	~TSceneDescr() override;

	void Run() override {}
	// Clears the flags; scenes with queues also clear them.
	virtual void Reset() { flags = 0; }
	// Makes the 472-byte constant buffer through the render device,
	// replacing the previous one; none without a device.
	void CreateConstantBuffer();

	TCamera camera;
	TFrustum frustum;
	uint8_t sceneConstants[kSceneConstantBytes] = {};
	TMainView* view = nullptr; // the main scene's only
	uint32_t flags = 0;
	MOR::RCPtr<GFXResource> constantBuffer;
};

// A task that runs a function set before each submission.
class TSceneFunctionTask : public MOR::Task {
public:
	void Run() override
	{
		if (m_function)
			m_function();
	}
	std::function<void()> m_function;
};

class TMainScene : public TSceneDescr {
public:
	enum : int32_t {
		kDepthPrepassQueue = 0,
		kTerrainDepthQueue,
		kTerrainQueue,
		kDeferredQueue,
		kBillboardQueue,
		kDecalQueue,
		kForwardQueue,
		kTranslucentQueue,
		kMarkingQueue,
		kPostLightingCodeQueue,
		kPostLightingQueue,
		kContourInnerQueue,
		kContourOuterQueue,
		kQueueCount,
	};

	TMainScene();
	~TMainScene() override;

	// Terrain, then billboards, then submits the queue processing as
	// recordTask and returns; the frame waits on recordTask.
	void Run() override;
	void Reset() override;

	TRenderQueue* queues[kQueueCount] = {};
	TSceneFunctionTask recordTask;
	// Set as the main view is prepared: the render size over the back
	// buffer's, and for the motion-vector shaders the upscaler jitter in
	// pixels, this frame's and the last, with their difference over the
	// render size (all 0 unless they cancel the jitter).
	float renderScale[2] = {1, 1};
	float jitter[2] = {0, 0};
	float previousJitter[2] = {0, 0};
	float jitterDelta[2] = {0, 0};

private:
	// Queues 0-7 recorded in parallel; the late queues preprocessed only, for
	// their post-process passes to record; waits for all of them.
	void ProcessQueues();

	MOR::Task m_earlyJoin, m_lateJoin, m_allJoin;
};

class TDepthOnlyScene : public TSceneDescr {
public:
	enum : int32_t {
		kTerrainQueue = 0,
		kMeshQueue,
		kBillboardQueue,
		kQueueCount,
	};

	TDepthOnlyScene();
	~TDepthOnlyScene() override;

	// Terrain, billboards, then processes the three queues and waits for them.
	void Run() override;
	void Reset() override;

	// Objects whose bounding sphere lies outside it are drawn at their
	// coarsest level of detail.
	TFrustum lodFrustum;
	TRenderQueue* queues[kQueueCount] = {};
};

// --- Gather slots ------------------------------------------------------------

// The 16 slots that concurrent gathering tasks hold, so that each render
// object keeps a generation byte per slot and is processed once per gather.
// Guarded by their own lock (the task queue exposes none).
struct TGatherSlots {
	static constexpr int32_t kSlotCount = 16;
	static constexpr uint8_t kNone = 0xFF;

	std::mutex lock;
	uint8_t head = kNone;
	uint8_t next[kSlotCount] = {};
	uint8_t generation[kSlotCount] = {};
	std::deque<TObjectGatherTask*> waiting; // oldest first
};

// The renderer's main-view record.
struct TMainView {
	static constexpr int32_t kViewConstantBytes = 1220;

	TMainView();
	~TMainView();

	std::unique_ptr<TMainScene> scene;
	MOR::RCPtr<GFXResource> viewConstantBuffer;
	uint8_t viewConstants[kViewConstantBytes] = {};
	// Left, top, front, right, bottom, back in render-target pixels.
	int32_t viewRect[6] = {};
	float snow = 0;
	int32_t cascadeCount = 0;
	int32_t sceneParamSlot = 0;
	int32_t environmentSlot = 0;
	TGatherSlots gatherSlots;
	// The frame's visible lights (kMaxViewLights records, btLights.h): the
	// gathering reserves entries by incrementing the count, which may pass
	// the capacity; readers take at most the capacity.
	std::unique_ptr<LightRecord[]> lights;
	std::atomic<int32_t> lightCount{0};
};

// Creates the main scene and its constant buffer, the view constant buffer,
// the empty light list, and frees every gather slot (head 0, slot j's next j + 1, the last's end).
void InitMainView(TMainView& view);

// The scene flags of the render switches ("bt.RenderTerrain",
// "bt.RenderBillboards"), for the frame to set on the scenes it gathers.
uint32_t SceneGatherFlags();

// --- What other subsystems add to a scene ---------------------------------------

// The terrain renderer's side of the scenes: the scenes cull each root's box
// and hand the roots not outside back to it, which walks their quadtrees.
class ITerrainSceneSource {
public:
	virtual ~ITerrainSceneSource() = default;
	// False until the renderer is initialised for a terrain.
	virtual bool IsReady() = 0;
	virtual int32_t RootCount() = 0;
	// Root i's box in metres: min x, y, z, max x, y, z.
	virtual void RootBox(int32_t i, float (&box)[6]) = 0;
	// planes: the frustum test's result for the root's box; frame: the
	// renderer's frame stamp.
	virtual void SubmitMain(TMainScene& scene, int32_t root, uint32_t planes, uint16_t frame) = 0;
	virtual void SubmitDepth(TDepthOnlyScene& scene, int32_t root, uint32_t planes) = 0;
	virtual void SetLastGatheredFrame(uint16_t frame) = 0;
};
// Null while there is no terrain renderer.
extern ITerrainSceneSource* g_TerrainSceneSource;

// The billboard renderer's items for a scene's billboard queue; does nothing
// until billboards exist.
extern void (*g_AddBillboardsToScene)(TSceneDescr& scene, TRenderQueue& queue);

} // namespace BT
