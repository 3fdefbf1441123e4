// The main view's steps of the frame-building task: its set-up, the frame
// settings, the main scene's recording and the particle budget. Each does
// nothing until the main-view recording is built.
#include "BT/frame/btFrameBuildingTask.h"
#include "BT/frame/btRenderEngine.h"

namespace BT {

void RenderEngine::PrepareMainView() {}

void UpdateFrameSettings(TSubmissionQueue&) {}

void RecordMainScene(TSubmissionQueue&) {}

void UpdateParticleBudget() {}

} // namespace BT
