/*
 * Turns a game object into a linked render object, or unlinks the old one when none can be made.
 * GetOrCreateRenderObj checks that creation is allowed, lets MakeRenderObjOfClass choose the kind,
 * then stamps, caches, links and updates the result. The offset in the game object's
 * m_renderObject and the m_owner back link are changed as a pair, the back link after the exchange
 * has settled who holds the link.
 */
#include "BT/frame/btRenderObjCreate.h"

#include <atomic>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btLights.h"
#include "BT/frame/btMeshRenderObj.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObjCache.h"
#include "BT/frame/btRenderObjSupport.h"
#include "BT/frame/reCodeRenderable.h"
#include "BT/particles/btParticles.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"

namespace BT {

namespace {

// Game flags 0 and 5: the object runs on the animation clock.
constexpr uint64_t kGofAnimationClock = VEX::gofEditorSelection | VEX::gofRealTimeAnim;

RenderObj* MakeRenderObjOfClass(VEX::GameObject* object)
{
	// An index without a class record counts as no flags, so such an object falls through to the
	// mesh case. A class with several of the flags takes the first one tested.
	const VEX::CStaticClass* record = VEX::CStaticClass::FromIndex(object->m_classIndex);
	const uint32_t classFlags = record ? record->m_classFlags : 0;
	if (classFlags & VEX::cfParticles) {
		const VEX::ComponentCustomData* data = object->GetComponentCustomData();
		// Without a custom string or a definition for it the result is null, and the caller then
		// unlinks the previous render object.
		ParticleSystemDef* def = data && data->m_string.m_id ? FindParticleSystemDef(data->m_string) : nullptr;
		return def ? g_FrameFeatures.m_createParticleRenderObj(object, def) : nullptr;
	}
	if (classFlags & VEX::cfCodeRenderable)
		return CreateCodeRenderObj(object);
	if (classFlags & VEX::cfLight)
		return new LightRenderObj(object);
	return CreateMeshRenderObj(object);
}

// Detaches previous from the object when the link still names it.
void UnlinkPreviousRenderObj(VEX::GameObject* object, RenderObj* previous)
{
	uint32_t expected = VEX::ObjectArena::ToOffset(previous);
	if (std::atomic_ref<uint32_t>(object->m_renderObject).compare_exchange_strong(expected, 0))
		previous->m_owner.store(nullptr, std::memory_order_release);
}

} // namespace

RenderObj* GetOrCreateRenderObj(RenderEngine& engine, VEX::GameObject* object, RenderObj* previous)
{
	const bool allowed = engine.m_presentedFrames.load() >= 1 &&
						 (std::atomic_ref<uint32_t>(object->m_enumFlags).load(std::memory_order_relaxed) & VEX::efAlive) &&
						 MOR::ObjectPoolFreeBytes() >= kRenderObjPoolReserve;
	RenderObj* made = allowed ? MakeRenderObjOfClass(object) : nullptr;
	if (made) {
		const uint64_t flags = LoadOwnerFlags(object);
		const int32_t time = (flags & kGofAnimationClock) ? engine.m_presentedAnimTime : engine.m_presentedGameTime.load(std::memory_order_relaxed);
		const uint16_t frame = engine.m_frameStamp.load();
		// Stamped before Add, because another thread may run an eviction as soon as the cache
		// holds the object.
		made->m_requestFrame.exchange(frame);
		RenderObjCache* cache = engine.m_renderObjCache.get();
		if ((flags & kGofGlobalRenderObjCache) || !cache)
			cache = &GlobalRenderObjCache();
		cache->Add(made);
		if (made != previous) {
			// A null previous expects an empty link.
			uint32_t expected = VEX::ObjectArena::ToOffset(previous);
			if (std::atomic_ref<uint32_t>(object->m_renderObject)
					.compare_exchange_strong(expected, VEX::ObjectArena::ToOffset(made))) {
				if (previous)
					previous->m_owner.store(nullptr, std::memory_order_release);
			} else {
				// Another worker linked its own first; this one is freed with the cache.
				made->m_owner.store(nullptr, std::memory_order_release);
			}
		}
		made->Touch(frame, made->Update(time, kUpdateSkipInvalidation));
	} else if (previous) {
		UnlinkPreviousRenderObj(object, previous);
	}
	// The link is read again, so a worker that lost the exchange returns the winner's object.
	return VEX::ObjectArena::FromOffset<RenderObj>(object->GetRenderObject());
}

} // namespace BT
