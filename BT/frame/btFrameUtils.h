// Small pieces of the frame module that the rest of the renderer calls: the
// view rays through the main camera's frustum corners and the operation that
// drops every render object so that all are made anew. The time-of-day sun
// model lives on the render engine (RenderEngine::UpdateSunModel).
#pragma once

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

} // namespace BT
