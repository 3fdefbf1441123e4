// The depth map of what stands above the camera's first metres of view, so
// that rain stays out from under roofs; and the streak images' load batch.
#pragma once
#include <cstdint>

namespace BT {

class TMainScene;
class TSceneDescr;
class TSubmissionQueue;

void RainCreateOcclusionScene(uint32_t size);
void RainDestroyOcclusionScene();
// Positions and gathers the scene for the main view (frame sub-task).
void RainGatherOcclusion(TMainScene& scene);
// The scene's constants, the map's clear and the scene's passes.
void RainRecordOcclusion(TSubmissionQueue& queue);
// The scene's view-projection; false without a scene.
bool RainOcclusionMatrix(float (&m)[16]);
// The scene's flags (0 without one).
uint32_t RainOcclusionFlags();
// The depth-only scene itself (its queues record into the map); null
// without one.
TSceneDescr* RainOcclusionScene();

// The streak load batch: cancelled (pending requests dropped) and deleted,
// or deleted once finished.
void RainCancelStreakLoad();
void RainDeleteStreakLoad();

} // namespace BT
