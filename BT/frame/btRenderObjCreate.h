// Render-object creation: the one place where the render object of a game
// object is made. Gathering (and the UI layer's object renderer) call it for
// an object whose render object is missing or asks to be made anew; it picks
// the kind from the object's class (particle system, code-built, light, or
// entity mesh), files the new object in a render-object cache, links it to
// the game object and gives it its first update. Many "Render Task" workers
// call it at once: the link changes only by compare-and-exchange, so exactly
// one render object wins and a loser stays, detached, in the cache.
#pragma once
#include <cstdint>

namespace VEX {
class GameObject;
}

namespace BT {

class RenderObj;
struct RenderEngine;

// Below this many free object-pool bytes no render object is made.
inline constexpr int64_t kRenderObjPoolReserve = 0x800000;
// Game flag 41: the render object goes to the global cache.
inline constexpr uint64_t kGofGlobalRenderObjCache = uint64_t(1) << 41;

// The game object's render object after the call, or null. previous is the
// render object the caller found linked (it may be stale): when nothing can
// be made, it is unlinked.
RenderObj* GetOrCreateRenderObj(RenderEngine& engine, VEX::GameObject* object, RenderObj* previous);

} // namespace BT
