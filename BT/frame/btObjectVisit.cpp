/*
 * Narrows down the scenes that draw an object, adds its operations to the ones left and then
 * descends into its attachments. Class masks and the patch choose the first candidates; an object
 * without a render object is tested by its entity's sphere, and the updated render object then by
 * its own sphere and box. Gather threads coordinate through two frame stamps: one thread claims
 * the update by exchanging m_requestFrame, and the others wait until m_updatedFrame shows the same
 * frame.
 */
#include "BT/frame/btObjectVisit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btObjectGather.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjCreate.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/btRenderWorld.h"
#include "BT/frame/btScene.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"

namespace BT {

namespace {

constexpr uint32_t kVisitRootBit = VEX::efRoot;                  // ignored by the scenes' class masks
constexpr uint32_t kVisitNotGathered = VEX::efBakedTerrainDecal; // drawn baked into the terrain
// Classes whose objects are made whatever their entity's sphere says.
constexpr uint32_t kVisitOwnBoundsClasses = VEX::cfParticles | VEX::cfCodeRenderable | VEX::cfLight;
// Animated, attached to a bone or spread by an instancing component: the
// entity's sphere may not hold them.
constexpr uint64_t kVisitMovingFlags = VEX::gofAnimatedTransform | VEX::gofAnimated | VEX::gofIsBoneAttach;
constexpr uint32_t kVisitInstancing = 1u << VEX::ComponentBit::Instancing;
// The parent's dirty bits an attached object takes over.
constexpr uint32_t kVisitInheritedDirty = uint32_t(VEX::gofDirtyTransform | VEX::gofDirtyVisuals);
constexpr uint32_t kVisitSelectionFree = 0x40000;
constexpr float kVisitBoxMargin = 0.001f;

// atomic_ref needs a non-const object, hence the cast; the flags are only read.
uint32_t LoadVisitEnumFlags(const VEX::GameObject* object)
{
	return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(object->m_enumFlags)).load(std::memory_order_relaxed);
}

bool HasAttachRecord(const VEX::GameObject* object)
{
	return object->m_componentMask & (1u << VEX::ComponentBit::Attach);
}

// The entity's sphere at the object's position: centre x, y, z and radius
// in metres.
void EntitySphere(const VEX::GameObject* object, float (&sphere)[4])
{
	MOR::Point pos = object->LoadStoredPos();
	if (pos.z == MOR::nInvalidZ) {
		// An invalid z is replaced by the terrain height under the object, or by 0 when there is
		// no terrain.
		const VEX::Terrain* terrain = FrameTerrain();
		pos.z = terrain ? terrain->GetHeight(pos) : 0;
	}
	sphere[0] = float(pos.x) * 0.001f;
	sphere[1] = float(pos.y) * 0.001f;
	sphere[2] = float(pos.z) * 0.001f;
	// The scale is a percentage: scale 150 with radius 2000 gives 3000 mm, stored as 3.
	sphere[3] = float(object->GetScale()) * float(object->m_radius) / 100.0f * 0.001f;
}

// True when the object-space box lies wholly outside one of the frustum's
// planes, brought into object space by the placement.
bool LocalBoxOutside(const RenderObj& renderObj, const TFrustum& frustum, const float (&box)[6])
{
	const MOR::Transform& t = renderObj.m_transform;
	for (int32_t p = 0; p < frustum.m_planeCount; ++p) {
		const float* plane = frustum.m_planes[p];
		// The plane's normal expressed along the object's own axes and scaled, so the box needs no
		// transforming.
		float local[3];
		for (int axis = 0; axis < 3; ++axis)
			local[axis] = t.m_scale * (plane[0] * t.m_rotation[axis][0] + plane[1] * t.m_rotation[axis][1] +
									   plane[2] * t.m_rotation[axis][2]);
		// Starts from the signed distance of the object's origin and adds, per axis, the box side
		// that lies farther along the normal. With a component of -2 and a side from -1 to 3, the
		// minimum is taken and adds 2. If even this best corner is behind the plane by more than
		// the margin, the whole box is.
		float best = plane[0] * t.m_translation.x + plane[1] * t.m_translation.y + plane[2] * t.m_translation.z + plane[3];
		for (int axis = 0; axis < 3; ++axis)
			best += local[axis] * (local[axis] >= 0 ? box[3 + axis] : box[axis]);
		if (best < -kVisitBoxMargin)
			return true;
	}
	return false;
}

// Waits until the render object linked to the object has been updated for
// frame, running the context's own queued objects meanwhile.
RenderObj* WaitForRenderObjUpdate(GatherContext& context, VEX::GameObject* object, RenderObj* renderObj,
								  uint16_t frame)
{
	while (renderObj && renderObj->m_updatedFrame.load(std::memory_order_acquire) != frame) {
		if (!context.ProcessOne())
			std::this_thread::yield();
		// Read again each round because the object's render object may be replaced or removed
		// during the wait; null ends the loop.
		renderObj = VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject());
	}
	return renderObj;
}

} // namespace

RenderObj* UpdateRenderObjForFrame(GatherContext& context, VEX::GameObject* object)
{
	RenderEngine* engine = g_RenderEngine.load();
	if (!engine)
		return nullptr;
	const uint16_t frame = engine->m_frameStamp.load(std::memory_order_relaxed);
	RenderObj* renderObj = VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject());
	if (renderObj) {
		// Checked before climbing to the parent, so once the object is claimed for this frame,
		// later callers skip the recursion up the chain.
		const uint16_t seen = renderObj->m_requestFrame.load(std::memory_order_acquire);
		if (seen == frame)
			return WaitForRenderObjUpdate(context, object, renderObj, frame);
	}
	if (HasAttachRecord(object) && !(LoadVisitEnumFlags(object) & kVisitRootBit))
		if (VEX::GameObject* parent = object->GetParent())
			UpdateRenderObjForFrame(context, parent);
	// A newly made render object goes through the wait too, so the caller gets one stamped for
	// this frame or null.
	if (!renderObj)
		return WaitForRenderObjUpdate(context, object, GetOrCreateRenderObj(*engine, object, nullptr), frame);

	// The exchange picks one updater. If the stamp is 41 and the frame 42, two threads may both
	// load 41; the first exchange returns 41 and that thread updates, the second returns 42,
	// differs from what was seen, and that thread waits.
	uint16_t seen = renderObj->m_requestFrame.load(std::memory_order_acquire);
	if (seen == frame || renderObj->m_requestFrame.exchange(frame, std::memory_order_acq_rel) != seen)
		return WaitForRenderObjUpdate(context, object, renderObj, frame);
	const uint64_t flags = LoadOwnerFlags(object);
	// Selected objects and those animated in real time follow the animation clock, the others the
	// game clock.
	const int32_t time = (flags & (VEX::gofEditorSelection | VEX::gofRealTimeAnim)) ? engine->m_presentedAnimTime
																					 : engine->m_presentedGameTime.load(std::memory_order_relaxed);
	const int status = renderObj->Update(time, 0);
	// The old render object is passed along to be replaced, and the result is waited for as in the
	// creation path.
	if (status == kUpdateRecreate)
		return WaitForRenderObjUpdate(context, object, GetOrCreateRenderObj(*engine, object, renderObj), frame);
	renderObj->Touch(frame, status);
	return renderObj;
}

void GatherObjectVisit(GatherContext& context, VEX::GameObject* object, const TVisPatch* patch)
{
	TObjectGatherTask& task = *context.task;
	const uint32_t enumFlags = LoadVisitEnumFlags(object);
	std::array<uint16_t, TVisPatch::kMaxViews> candidates;
	int32_t count = 0;
	// An object kept out here gets no candidates, yet the code below still visits its attachments.
	if (!(enumFlags & kVisitNotGathered)) {
		// The cap keeps the indices within the candidates array.
		const int32_t scenes = std::min<int32_t>(int32_t(task.scenes.size()), TVisPatch::kMaxViews);
		for (int32_t i = 0; i < scenes; ++i) {
			// Each remaining mask bit must be set on the object. The root bit is taken out first,
			// otherwise attached objects without it would fail.
			const uint32_t mask = task.scenes[size_t(i)].mask & ~kVisitRootBit;
			if ((!patch || patch->HasView(i)) && (enumFlags & mask) == mask)
				candidates[size_t(count++)] = uint16_t(i);
		}
	}

	RenderObj* renderObj = VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject());
	// Runs only before a render object exists, to avoid making one for an object that no scene
	// sees. Objects whose entity sphere may not hold them skip it, since a wrong rejection would
	// hide them.
	if (!renderObj && count > 0) {
		const VEX::CStaticClass* record = object->GetStaticClass();
		if (record && !(record->m_classFlags & kVisitOwnBoundsClasses) && object->m_entity &&
			!(LoadOwnerFlags(object) & kVisitMovingFlags) && !(object->m_componentMask & kVisitInstancing)) {
			float sphere[4];
			EntitySphere(object, sphere);
			// Rejected entries are overwritten by the last one. Going from the end down means the
			// entry moved in was already tested: with three candidates, dropping index 1 moves
			// index 2 there and leaves two.
			for (int32_t c = count - 1; c >= 0; --c)
				if (task.scenes[candidates[size_t(c)]].scene->frustum.TestSphere(sphere) == kFrustumOutside)
					candidates[size_t(c)] = candidates[size_t(--count)];
		}
	}

	// With no candidates left, the render object is neither made nor updated by this visit.
	if (count > 0 && (renderObj = UpdateRenderObjForFrame(context, object))) {
		float box[6];
		bool haveBox = false, boxAsked = false;
		for (int32_t c = count - 1; c >= 0; --c) {
			TSceneDescr& scene = *task.scenes[candidates[size_t(c)]].scene;
			bool outside = false;
			// A negative radius skips the sphere test and keeps the scene.
			if (renderObj->m_boundsRadius >= 0) {
				const float sphere[4] = {renderObj->m_boundsCenter.x, renderObj->m_boundsCenter.y,
										 renderObj->m_boundsCenter.z, renderObj->m_boundsRadius};
				outside = scene.frustum.TestSphere(sphere) == kFrustumOutside;
			}
			// The finer box test is kept for objects near the camera relative to their size: a
			// radius of 2 is tested at distance 9 but not at 10.
			if (!outside && (scene.flags & 0x1) && renderObj->m_boundsRadius * 5 > renderObj->m_cameraDistance) {
				// The box is requested at most once and shared by the scenes. If there is none,
				// the sphere's verdict stands.
				if (!boxAsked) {
					boxAsked = true;
					haveBox = renderObj->GetLocalBox(box);
				}
				outside = haveBox && LocalBoxOutside(*renderObj, scene.frustum, box);
			}
			if (outside)
				candidates[size_t(c)] = candidates[size_t(--count)];
		}
		// A failed claim adds nothing to the scenes, but the attachments are still visited.
		if (ClaimForGather(*renderObj, task)) {
			for (int32_t c = 0; c < count; ++c) {
				TSceneDescr& scene = *task.scenes[candidates[size_t(c)]].scene;
				if (renderObj->SkipInView(scene))
					continue;
				if ((scene.flags & kScenePreciseSelection) && !(renderObj->m_renderFlags & kVisitSelectionFree) &&
					(renderObj->m_renderFlags & 0xF) <= 1)
					g_FrameFeatures.m_givePreciseSelectionId(*renderObj);
				renderObj->AddToRenderQueues(scene, context.batch);
			}
		}
	}

	if (!HasAttachRecord(object))
		return;
	// A child missing any of these bits is skipped together with everything attached to it.
	const uint32_t attachMask = task.allMask & ~kVisitRootBit;
	const uint32_t inherited = uint32_t(LoadOwnerFlags(object)) & kVisitInheritedDirty;
	object->ForEachChild([&](VEX::GameObject* child) {
		if ((LoadVisitEnumFlags(child) & attachMask) != attachMask)
			return;
		// Set before the child's visit, so its own update can see the bits and the recursion hands
		// them on to deeper attachments.
		if (inherited)
			OrOwnerFlags(child, inherited);
		GatherObjectVisit(context, child, patch);
	});
}

namespace {

const bool s_objectVisitInstalled = [] {
	g_GatherObject = GatherObjectVisit;
	return true;
}();

} // namespace

} // namespace BT
