// The gathering visit of one game object: which of the gather task's scenes
// draw it, its render object brought up to date once per frame (whichever
// gather thread reaches it first; the others wait, running their own queued
// objects meanwhile), its render operations added to those scenes, and its
// attached objects visited in turn. Installed as the gathering's per-object
// routine (g_GatherObject).
#pragma once
#include <cstdint>

namespace VEX {
class GameObject;
}

namespace BT {

class RenderObj;
struct GatherContext;
struct TVisPatch;

// The per-object gathering: patch (null: every scene) limits the candidate
// scenes to those whose frustum sees it.
void GatherObjectVisit(GatherContext& context, VEX::GameObject* object, const TVisPatch* patch);

// The object's render object updated for the current frame stamp (made
// first when it has none; its parent updated before it), or null when it
// has none or lost it meanwhile.
RenderObj* UpdateRenderObjForFrame(GatherContext& context, VEX::GameObject* object);

} // namespace BT
