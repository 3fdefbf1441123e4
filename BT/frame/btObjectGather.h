// Visible-object gathering: turns the game objects that a set of scenes may
// see into render items. A gathering task asks the terrain height quadtree
// which 19.2 m patches the scenes' frusta see, enumerates the map objects of
// those patches in a parallel loop, adds the always-renderable objects
// and those of the outsider cell, and hands each object to the per-object
// gathering (GatherObject), which enqueues its render operations. Then it
// submits every scene.
//
// Up to 16 gathering tasks run at once, each holding a gather slot: a render
// object keeps a generation byte per slot, so that an object reached through
// several patches, or a patch and a special list, is processed once per
// gather. Further tasks wait for a slot in arrival order.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "BT/frame/btRenderQueue.h"
#include "BT/frame/btTerrainMinMax.h"
#include "MOR/math/crPointf.h"
#include "MOR/tasks/crTask.h"

namespace VEX {
class GameObject;
}

namespace BT {

class RenderObj;
class TSceneDescr;
struct TGatherSlots;

// Enumeration flags every scene requires: alive, bit 3, a script-class object.
inline constexpr uint32_t kGatherMaskMain = 0x01000009;
// Light-shadow and depth-only scenes add the shadow-relevant bit.
inline constexpr uint32_t kGatherMaskShadow = 0x01010009;
// Depth-only scenes add it unless "bt.BuildSSO" is set.
inline constexpr uint32_t kGatherMaskDepthOnly = 0x00800000;

// The enumeration mask of a scene with these flags.
uint32_t GatherEnumMask(uint32_t sceneFlags);

class TObjectGatherTask : public MOR::Task {
public:
	struct SceneEntry {
		TSceneDescr* scene;
		uint32_t mask;
	};
	class TGatherSpecialObjectsTask : public MOR::Task {
	public:
		void Run() override;
		TObjectGatherTask* m_owner = nullptr;
	};

	explicit TObjectGatherTask(TSceneDescr* first);

	void Run() override;
	// Releases the slot (handing it to the oldest waiting task).
	bool OnDone() override;
	// The objects of patches [begin, end), through a context of this thread.
	void GatherPatches(int32_t begin, int32_t end);

	std::vector<SceneEntry> scenes;
	uint32_t anyMask = 0, allMask = 0;
	// What the patch query measures distances from: the camera's x and y in
	// render metres.
	MOR::Pointf patchQuery;
	uint8_t generation = 0;
	uint8_t slot = 0xFF; // 0xFF: none
	std::vector<TVisPatch> patches;
	// Kept in flight by hand while the task waits for a slot, so the task
	// stays pending (see SubmitGatherTask); queued to release it.
	MOR::Task slotGate;
};

// The per-thread state of a gathering sub-task: its batch of render items
// and the objects found but not yet processed.
struct GatherContext {
	static constexpr int32_t kPendingCapacity = 1024;
	struct Pending {
		VEX::GameObject* object;
		const TVisPatch* patch; // null for special objects
	};

	explicit GatherContext(TObjectGatherTask& owner) : task(&owner) {}
	// Stacks the entry; a full stack is processed at once.
	void Push(VEX::GameObject* object, const TVisPatch* patch);
	// Processes the most recent entry; false when none is left. The
	// per-object gathering calls it while it waits for another thread.
	bool ProcessOne();
	void ProcessAll();

	TObjectGatherTask* task;
	RenderItemBatch batch;
	int32_t top = 0;
	Pending pending[kPendingCapacity];
};

// Takes a free slot and submits the task, or queues it to wait for one
// (the task then counts as pending for those who wait on it).
void SubmitGatherTask(TObjectGatherTask& task);
// From the finishing task's OnDone: the slot goes to the oldest waiting task
// with the next generation, or back to the free list.
void ReleaseGatherSlot(TObjectGatherTask& task);
// The slot table gathering uses: the render engine's main view's.
TGatherSlots* CurrentGatherSlots();

// Claims the render object for the task's gather: true the first time in
// this gather, false when the object was already taken.
bool ClaimForGather(RenderObj& object, const TObjectGatherTask& task);

// The per-object gathering of the frame code: scene selection, frustum
// tests, one render-object update per gather, adding to the scenes,
// attached objects. Calls g_GatherObject.
void GatherObject(GatherContext& context, VEX::GameObject* object, const TVisPatch* patch);
// Filled by the render-object gathering; until then no object yields any
// render item.
extern void (*g_GatherObject)(GatherContext& context, VEX::GameObject* object, const TVisPatch* patch);

} // namespace BT
