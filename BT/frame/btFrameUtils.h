// Small pieces of the frame module that the rest of the renderer calls: the
// view rays through the main camera's frustum corners and the operation that
// drops every render object so that all are made anew. The time-of-day sun
// model lives on the render engine (RenderEngine::UpdateSunModel).
#pragma once
#include "MOR/core/appConfig.h"

namespace BT {

struct TCamera;

// One row per frustum corner, in the order (-1, -1), (-1, 1), (1, -1), (1, 1)
// of (x, y) less the jitter: the ray with unit depth along the view
// direction, w 0, so that a surface point is the eye + row x linear depth.
// An orthographic camera gives the forward vector in every row.
void ComputeFrustumCornerRays(const TCamera& camera, float (&rows)[4][4]);
// The same for the main scene's camera; zero rows without a main view.
void ComputeFrustumCornerRays(float (&rows)[4][4]);

// Detaches the render object of every game object of the map; the render
// object cache deletes them and the next gather makes new ones. Nothing
// without a map.
void DestroyAllRenderObjs();

// The frame module's settings. The colours are 0xAARRGGBB, kept for the
// editor scripts; the counters, "bt.ShowFrustum" and
// "bt.DbgInvalidationMask" are kept for scripts and not read here.
extern VEX::LuaInt GameTimePresented;                   // "bt.GameTimePresented", set at each present
extern VEX::LuaInt AnimTimePresented;                   // "bt.AnimTimePresented"
extern VEX::LuaInt PreciseTicksPresented;               // "bt.PreciseTicksPresented"
extern VEX::LuaInt ShowFrustum;                         // "bt.ShowFrustum"
extern VEX::LuaInt DbgInvalidationMask;                 // "bt.DbgInvalidationMask"
extern VEX::LuaInt EditorSelectionColorOBB;             // "bt.EditorSelectionColorOBB"
extern VEX::LuaInt EditorInvalidZSelectionColorOBB;     // "bt.EditorInvalidZSelectionColorOBB"
extern VEX::LuaInt EditorOnRoofSelectionColorOBB;       // "bt.EditorOnRoofSelectionColorOBB"
extern VEX::LuaInt EditorSelectionTopmostParentColorOBB; // "bt.EditorSelectionTopmostParentColorOBB"
extern VEX::LuaInt EditorSelectionAttachesColorOBB;     // "bt.EditorSelectionAttachesColorOBB"
extern VEX::LuaInt EditorNonPermanentColorOBB;          // "bt.s_EditorNonPermanentColorOBB"
extern VEX::LuaInt PostProcessClearEarly;               // "bt.PostProcessClearEarly"
extern VEX::LuaInt DisplayGamma;                        // "bt.DisplayGamma", 1000 = 1.0
extern VEX::LuaInt ObjectCounter;                       // "bt.ObjectCounter"
extern VEX::LuaInt VerticesCounter;                     // "bt.VerticesCounter"

} // namespace BT
