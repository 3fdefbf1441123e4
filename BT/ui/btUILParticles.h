// Particle systems inside the UI.
//
// Each UI particle system is a game object of the script class
// "ParSystemUI" whose particle render object simulates it; scripts place it
// by name, get an id and draw it with UIParticles records. The registry maps
// ids to objects: the game thread changes its active list, the render side
// draws from its own copy, taken at the start of each UI build. A deleted
// object leaves the active list at once but is freed only after a hand-over
// has shown that the render side no longer holds it, by the per-frame step
// that follows the next rebuild.
#pragma once
#include <cstdint>

#include "BT/ui/btUIL.h"
#include "MOR/core/crStrID.h"
#include "MOR/tasks/crFunctionRef.h"

namespace BT {
class IRenderOp;
class ProgramHandle;
class RenderObj;
} // namespace BT

namespace BT::UIL {

// --- The game thread --------------------------------------------------------------------------

// Takes the next id (also when no object can be made) and places an object
// of "ParSystemUI" that plays the named system.
int32_t PlaceUIParticles(MOR::StrID name);
// Moves the id's object to the deletion list; nothing for an unknown id.
void DeleteUIParticles(int32_t id);
// The object of an id in the active list; null when not registered. Only
// the game thread, which alone changes that list, may ask without the lock.
VEX::GameObject* FindUIParticles(int32_t id);
// The per-frame step after a rebuild: frees the objects whose deletion the
// render side has seen.
void ReleaseDeletedUIParticles();
// Enters and leaves the lock once: waits for a running hand-over or
// particle pass.
void WaitForUIParticlePass();
// Renderer shutdown: releases and frees every object, deleted or not, and
// starts the ids again at 0.
void ReleaseAllUIParticles();

// --- The render side --------------------------------------------------------------------------

// The start of the UI build: takes a copy of the changed active list and
// marks pending deletions as seen.
void HandOverUIParticles();
// Moves, turns and scales each drawn system's object to its record and
// brings its render object up to date; width and height: the frame output
// in pixels.
void PlaceUIParticleObjects(DrawStream& stream, int32_t width, int32_t height);
// One record's placement: its object at the record's offset from the output
// centre (1 pixel = 1000 world units), turned and scaled.
void PlaceUIParticleObject(const DrawState& state, const DrawStream& stream, const UIParticles& record,
						   float halfWidth, float halfHeight);
// The object's render object made current for the renderer's frame: updated
// once (after its parent's), made or made anew when missing or asked for.
RenderObj* UpdateObjectRenderObj(VEX::GameObject* object);
// The drawn system's vertices built and each of its render operations that
// has quads and a program passed to fn in order, while "bt.RenderParticles"
// is on; nothing for an id the render copy does not hold.
void ForEachUIParticleOp(int32_t id, MOR::FunctionRef<void(IRenderOp*, ProgramHandle*)> fn);

// The render copy's object of an id, null when it has none.
VEX::GameObject* FindDrawnUIParticles(int32_t id);

} // namespace BT::UIL
