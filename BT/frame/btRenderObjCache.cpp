#include "BT/frame/btRenderObjCache.h"

#include <mutex>

#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btRenderObj.h"
#include "BT/frame/btRenderObjSupport.h"
#include "VEX/objects/geObject.h"

namespace BT {

namespace {

// Shared by all caches: adding happens on the gathering tasks while the main
// thread evicts the engine's cache and the UI step evicts its own.
std::mutex s_renderObjCacheLock;

void ReleaseCachedRenderObjs(std::vector<RenderObj*>& objects)
{
	for (RenderObj* object : objects)
		object->Release();
	objects.clear();
}

// The render engine's entries of the hook table.
const bool s_renderObjCacheHooks = [] {
	g_FrameFeatures.m_createRenderObjCache = [] {
		if (RenderEngine* engine = g_RenderEngine.load())
			engine->m_renderObjCache = std::make_unique<RenderObjCache>();
	};
	g_FrameFeatures.m_clearRenderObjCache = [] {
		if (RenderEngine* engine = g_RenderEngine.load(); engine && engine->m_renderObjCache)
			engine->m_renderObjCache->Clear();
	};
	g_FrameFeatures.m_destroyRenderObjCache = [] {
		if (RenderEngine* engine = g_RenderEngine.load())
			engine->m_renderObjCache.reset();
	};
	return true;
}();

} // namespace

RenderObjCache& GlobalRenderObjCache()
{
	// Never destroyed: what it holds lives in the object pool, which may be
	// gone by the time static destructors run.
	static RenderObjCache* cache = new RenderObjCache;
	return *cache;
}

RenderObjCache::~RenderObjCache() { Clear(); }

void RenderObjCache::Add(RenderObj* object)
{
	std::lock_guard guard(s_renderObjCacheLock);
	m_live.push_back(object);
}

void RenderObjCache::EvictUnused(uint16_t frame)
{
	std::lock_guard guard(s_renderObjCacheLock);
	ReleaseCachedRenderObjs(m_toDelete);
	for (size_t i = 0; i < m_live.size();) {
		RenderObj* object = m_live[i];
		if (IsStampAtOrAfter(object->GetFrameMark(), frame)) {
			++i;
			continue;
		}
		if (VEX::GameObject* owner = object->GetOwner()) {
			if (LoadOwnerFlags(owner) & VEX::gofAlwaysRenderable) {
				++i;
				continue;
			}
			// A newer render object that took the link meanwhile keeps it;
			// this one keeps its back link then, but goes all the same.
			uint32_t self = VEX::ObjectArena::ToOffset(object);
			if (std::atomic_ref<uint32_t>(owner->m_renderObject).compare_exchange_strong(self, 0))
				object->m_owner.store(nullptr, std::memory_order_release);
		}
		m_toDelete.push_back(object);
		m_live[i] = m_live.back();
		m_live.pop_back();
	}
}

void RenderObjCache::Clear()
{
	std::lock_guard guard(s_renderObjCacheLock);
	ReleaseCachedRenderObjs(m_live);
	ReleaseCachedRenderObjs(m_toDelete);
}

size_t RenderObjCache::GetLiveCount() const
{
	std::lock_guard guard(s_renderObjCacheLock);
	return m_live.size();
}

size_t RenderObjCache::GetParkedCount() const
{
	std::lock_guard guard(s_renderObjCacheLock);
	return m_toDelete.size();
}

} // namespace BT
