// Keeps the render objects of drawn game objects alive and frees those that
// have not been drawn for a while, in two phases one eviction apart: an
// object last drawn before the threshold frame is detached from its game
// object and parked, and released by the next eviction, once a frame that
// may still hold it has finished.
//
// The render engine owns the cache of ordinary game objects; the render
// objects of UI-layer objects (gofUILObject) go to the global cache, which
// the UI renderer evicts every frame and clears when it shuts down. Whoever creates a render object stamps it with the frame and
// adds it to the one cache it belongs to. One lock, shared by all caches,
// guards every list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace BT {

class RenderObj;

class RenderObjCache {
public:
	RenderObjCache() = default;
	// Releases what the cache still holds.
	~RenderObjCache();
	RenderObjCache(const RenderObjCache&) = delete;
	RenderObjCache& operator=(const RenderObjCache&) = delete;

	// A render object just created and stamped with the current frame.
	void Add(RenderObj* object);
	// Releases the parked objects, then parks every live object last stamped
	// before frame (16-bit serial order, so the wrap keeps the order) unless
	// its game object has gofAlwaysRenderable. A parked object's game object
	// loses its link to it, unless a newer render object took the link.
	void EvictUnused(uint16_t frame);
	// Releases every object, live or parked.
	void Clear();

	size_t GetLiveCount() const;
	size_t GetParkedCount() const;

private:
	std::vector<RenderObj*> m_live;     // in use; order not kept
	std::vector<RenderObj*> m_toDelete; // parked by the last eviction
};

// The global cache: render objects of UI-layer objects (game flag 41), and
// those made while the engine has no cache of its own.
RenderObjCache& GlobalRenderObjCache();

// True when a render object stamped stamp was drawn at or after frame.
inline bool IsStampAtOrAfter(uint16_t stamp, uint16_t frame) { return int16_t(uint16_t(stamp - frame)) >= 0; }

} // namespace BT
