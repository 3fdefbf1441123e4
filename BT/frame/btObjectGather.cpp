#include "BT/frame/btObjectGather.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderConfig.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneVars.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"

namespace BT {

void (*g_GatherObject)(GatherContext& context, VEX::GameObject* object, const TVisPatch* patch) =
	[](GatherContext&, VEX::GameObject*, const TVisPatch*) {};

namespace {

constexpr int32_t kPatchUnits = 19200; // world units of a 19.2 m patch
// The patch walk leaves out bit 1 and bit 28 of the required flags.
constexpr uint32_t kPatchRequiredMask = 0xEFFFFFFD;

uint32_t LoadEnumFlags(const VEX::GameObject* object)
{
	return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(object->m_enumFlags)).load(std::memory_order_relaxed);
}

// The held state of a slot gate: neither idle nor a completing marker, so the
// task queue takes the gate for a prerequisite still in flight.
MOR::Task* HeldGateMark(MOR::Task& gate) { return &gate; }

} // namespace

uint32_t GatherEnumMask(uint32_t sceneFlags)
{
	uint32_t mask = kGatherMaskMain;
	if (sceneFlags & (kSceneLightShadow | kSceneDepthOnly))
		mask = kGatherMaskShadow;
	if ((sceneFlags & kSceneDepthOnly) && !BuildSSO.m_value)
		mask |= kGatherMaskDepthOnly;
	return mask;
}

// --- The context --------------------------------------------------------------------

void GatherContext::Push(VEX::GameObject* object, const TVisPatch* patch)
{
	pending[top++] = {object, patch};
	if (top == kPendingCapacity)
		ProcessAll();
}

bool GatherContext::ProcessOne()
{
	if (top == 0)
		return false;
	const Pending entry = pending[--top];
	GatherObject(*this, entry.object, entry.patch);
	return true;
}

void GatherContext::ProcessAll()
{
	// The objects of a patch lie far apart in memory, and so do their render
	// objects: each object's line is asked for a few entries ahead, then,
	// once it has come, its render object's lines, the claimed one for
	// writing.
	constexpr int32_t kObjectAhead = 8, kRenderObjAhead = 4;
	while (top > 0) {
		if (top > kObjectAhead)
			__builtin_prefetch(pending[top - 1 - kObjectAhead].object);
		if (top > kRenderObjAhead)
			if (const RenderObj* ahead =
					VEX::ObjectArena::FromOffset<RenderObj>(pending[top - 1 - kRenderObjAhead].object->GetRenderObject())) {
				const char* bytes = reinterpret_cast<const char*>(ahead);
				for (size_t line = 0; line < sizeof(RenderObj); line += 64)
					__builtin_prefetch(bytes + line);
				// For writing, as the claim exchanges it: a line fetched for
				// reading would be asked for again by the exchange.
				asm volatile("prefetchw %0" : : "m"(ahead->m_requestFrame));
			}
		ProcessOne();
	}
}

void GatherObject(GatherContext& context, VEX::GameObject* object, const TVisPatch* patch)
{
	g_GatherObject(context, object, patch);
}

bool ClaimForGather(RenderObj& object, const TObjectGatherTask& task)
{
	// A task that holds no slot (no main view) cannot tell a second visit.
	if (task.slot >= std::size(object.m_viewMarkers))
		return true;
	return object.m_viewMarkers[task.slot].exchange(task.generation, std::memory_order_acq_rel) != task.generation;
}

// --- The gathering task ------------------------------------------------------------------

TObjectGatherTask::TObjectGatherTask(TSceneDescr* first) { scenes.push_back({first, 0}); }

void TObjectGatherTask::Run()
{
	if (RenderMapObjects.m_value) {
		allMask = ~0u;
		anyMask = 0;
		std::vector<TMinMaxView> views;
		views.reserve(scenes.size());
		for (SceneEntry& entry : scenes) {
			entry.mask = GatherEnumMask(entry.scene->flags);
			anyMask |= entry.mask;
			allMask &= entry.mask;
			views.push_back({&entry.scene->frustum, nullptr});
		}
		patches.clear();
		RenderEngine* engine = g_RenderEngine.load();
		if (engine && engine->m_terrainMinMax) {
			const float camera[2] = {patchQuery.x, patchQuery.y};
			engine->m_terrainMinMax->Query(views.data(), int32_t(views.size()), camera, &patches);
		}

		const int32_t n = int32_t(patches.size());
		TGatherSpecialObjectsTask special;
		special.m_owner = this;
		if (n <= 1) {
			special.Run();
			GatherPatches(0, n);
		} else {
			MOR::RenderTasks.Submit(&special);
			// Each thread starts at a share of the patches of its own, and a
			// worker meets the same share frame after frame: the lines of the
			// render objects it claimed the frame before are still in its
			// cache, not in another thread's.
			MOR::RenderTasks.ParallelForRuns(n, [this](int32_t begin, int32_t end) { GatherPatches(begin, end); });
			MOR::RenderTasks.Wait(&special);
		}
	}
	for (const SceneEntry& entry : scenes)
		MOR::RenderTasks.Submit(entry.scene);
}

bool TObjectGatherTask::OnDone()
{
	if (slot != 0xFF)
		ReleaseGatherSlot(*this);
	return true;
}

void TObjectGatherTask::GatherPatches(int32_t begin, int32_t end)
{
	if (begin >= end)
		return;
	// A thread keeps its context from run to run; a run nested in another
	// on the same thread makes one of its own.
	thread_local std::unique_ptr<GatherContext> t_spare;
	std::unique_ptr<GatherContext> context = std::move(t_spare);
	if (context)
		context->task = this;
	else
		context = std::make_unique<GatherContext>(*this);
	const uint32_t required = allMask & kPatchRequiredMask;
	const uint32_t wanted = anyMask;
	for (int32_t i = begin; i < end; ++i) {
		const TVisPatch* patch = &patches[size_t(i)];
		const int32_t x = patch->blockX * kPatchUnits, y = patch->blockY * kPatchUnits;
		const MOR::Box box{{x, y, MOR::nInvalidZ}, {x + kPatchUnits, y + kPatchUnits, MOR::nInvalidZ}};
		if (VEX::MapGridExists())
			VEX::MapEnumCells(
				box,
				[&](VEX::GameObject* object) {
					context->Push(object, patch);
					return VEX::esContinue;
				},
				required, wanted);
	}
	context->ProcessAll();
	context->batch.FlushLocked();
	t_spare = std::move(context);
}

void TObjectGatherTask::TGatherSpecialObjectsTask::Run()
{
	TObjectGatherTask& owner = *m_owner;
	auto context = std::make_unique<GatherContext>(owner);
	if (RenderAlwaysRenderableObjects.m_value) {
		VEX::ObjectFlagList& list = VEX::AlwaysRenderableList();
		std::shared_lock lock(list.m_lock);
		for (VEX::GameObject* object : list.m_objects)
			if ((LoadEnumFlags(object) & owner.allMask) == owner.allMask &&
				!(object->LoadStoredPos() == VEX::ptInvalidPos))
				context->Push(object, nullptr);
	}
	if (RenderOutsiders.m_value && VEX::MapGridExists()) {
		const uint32_t required = owner.allMask | 1;
		const uint32_t wanted = owner.anyMask ? owner.anyMask : 1;
		const VEX::MapCell& outside = VEX::MapOutsideCell();
		const uint32_t cellFlags = outside.m_flags;
		if ((cellFlags & required) == required && (cellFlags & wanted))
			outside.Enum(
				[&](VEX::GameObject* object) {
					context->Push(object, nullptr);
					return VEX::esContinue;
				},
				required, wanted);
	}
	context->ProcessAll();
	context->batch.FlushLocked();
}

// --- Gather slots -----------------------------------------------------------------------

TGatherSlots* CurrentGatherSlots()
{
	RenderEngine* engine = g_RenderEngine.load();
	return engine && engine->m_mainView ? &engine->m_mainView->gatherSlots : nullptr;
}

void SubmitGatherTask(TObjectGatherTask& task)
{
	TGatherSlots* slots = CurrentGatherSlots();
	if (!slots) {
		MOR::RenderTasks.Submit(&task);
		return;
	}
	std::unique_lock lock(slots->lock);
	if (slots->head == TGatherSlots::kNone) {
		// Pending behind a gate that only a released slot lets through: a
		// waiter sees the task unfinished, and nothing runs it early.
		task.slotGate.m_next.store(HeldGateMark(task.slotGate));
		slots->waiting.push_back(&task);
		MOR::RenderTasks.Submit(&task, [&task](int32_t i) -> MOR::Task* { return i == 0 ? &task.slotGate : nullptr; });
		return;
	}
	const uint8_t s = slots->head;
	slots->head = slots->next[s];
	++slots->generation[s];
	task.slot = s;
	task.generation = slots->generation[s];
	lock.unlock();
	MOR::RenderTasks.Submit(&task);
}

void ReleaseGatherSlot(TObjectGatherTask& task)
{
	TGatherSlots* slots = CurrentGatherSlots();
	if (!slots)
		return;
	const uint8_t s = task.slot;
	task.slot = 0xFF;
	std::unique_lock lock(slots->lock);
	if (!slots->waiting.empty()) {
		TObjectGatherTask* next = slots->waiting.front();
		slots->waiting.pop_front();
		next->slot = s;
		next->generation = uint8_t(task.generation + 1);
		slots->generation[s] = next->generation;
		lock.unlock();
		// Idle again, the gate runs at once and its completion queues the
		// waiting task.
		next->slotGate.m_next.store(nullptr);
		MOR::RenderTasks.Submit(&next->slotGate);
		return;
	}
	slots->generation[s] = task.generation;
	slots->next[s] = slots->head;
	slots->head = s;
}

} // namespace BT
