// The frame-building task: turns the current state of the world into the
// submission queues of one view. The frame loop submits its one instance to
// the "Render Task" queue and waits; the task fans the work out over a dozen
// sub-tasks on the same queue, whose order prerequisites fix, and returns
// when every one has finished. It never presents: the frame loop hands the
// queues to the graph afterwards in a fixed order, so the GPU runs them in
// that order whatever order the sub-tasks finished in.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/frame/btFrameFeatures.h"
#include "BT/shaders/reShaderEnv.h"
#include "MOR/tasks/crTask.h"

namespace BT {

class TSubmissionQueue;

class TFrameBuildingTask final : public MOR::Task {
public:
	void Run() override;

	// Made anew by every run; the graph owns the previous ones by then.
	TSubmissionQueue* m_buildFrameQueue = nullptr;  // "BuildFrame": per-frame uploads and set-up passes
	TSubmissionQueue* m_updateQueue = nullptr;      // "Update": terrain update and UI building
	TSubmissionQueue* m_mainSceneQueue = nullptr;   // "MainScene": the recorded main view
	TSubmissionQueue* m_postProcessQueue = nullptr; // "PostProcess"
	TSubmissionQueue* m_presentQueue = nullptr;     // "Present": UI, overlays, then the present
	// The run's terrain-splat tasks, each with its queue; the frame loop
	// hands their queues over after "Update" and resets them.
	std::vector<TFrameSplatTask> m_splats;
};

// The one instance the frame loop runs.
TFrameBuildingTask& FrameBuildingTask();

// The FrameParams upload area is never smaller than the engine's block.
inline constexpr uint32_t kMinFrameParamsBytes = uint32_t(kSceneConstantsSize);
// Pending-invalidation bits (see RenderEngine::Invalidate) the frame's
// switches set: the shadow switch, the outer contour, the rain.
inline constexpr uint64_t kInvalidateShadowSwitch = (0x7FFFull << 16) | (0x18000ull << 32);
inline constexpr uint64_t kInvalidateContourSwitch = 0x3ull << 16;
inline constexpr uint64_t kInvalidateRainSwitch = 0x3ull | (0x8000ull << 32);

// The view clocks' step for the ticks since the previous cycle of views:
// seconds, but 1.0 after a pause longer than a second.
float ViewClockStep(int64_t elapsedTicks);

} // namespace BT
