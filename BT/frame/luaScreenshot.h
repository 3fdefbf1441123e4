// Screenshots: the scripts file a request, the next rendered frame performs
// it on the GPU (a single capture, an accumulation sample, or the resolve of
// the accumulated samples) and the read-back's listener writes the picture
// on an "IO Task" worker.
//
// The request's fields are written by the game thread and read by the frame
// under m_lock; m_captureRequested is published with release ordering after
// them and read with acquire, so the unlocked checks see a whole request.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "BT/device/reRenderPass.h"
#include "BT/frame/btFrameFeatures.h"
#include "MOR/math/crPoint.h"

namespace BT {

class TSubmissionQueue;

class TScreenshotRequest : public TDownloadPass::IListener {
public:
	void OnRegionDone(TDownloadPass* pass, TDownloadRegion* region) override;

	std::mutex m_lock;
	int32_t m_withInterface = 0;
	int32_t m_kind = 0; // 0 single capture, 1 accumulation sample, 2 resolve
	int32_t m_sampleX = 0, m_sampleY = 0;
	int32_t m_sampleCount = 0;
	std::string m_path;
	int32_t m_width = 0, m_height = 0;
	MOR::Box m_box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	int32_t m_quality = 100;
	bool m_alpha = false;
	std::atomic<bool> m_captureRequested{false};
	std::atomic<bool> m_writePending{false};
	// What the read-back in flight writes, set by the frame that performed
	// it (under m_lock).
	std::string m_writePath;
	int32_t m_format = 0;
	int32_t m_writeQuality = 100;
	bool m_writeAlpha = false;
	// EndUpsampledScreenshot hands the accumulation texture to the frame,
	// which releases it; m_accumulating mirrors whether one exists.
	std::atomic<bool> m_discardAccumulation{false};
	std::atomic<bool> m_accumulating{false};
};
extern TScreenshotRequest s_ScreenshotRequest;

// The render-side entry points. A capture and a resolve return whether they
// queued the read-back that writes the picture.
bool CaptureScreenshot(TSubmissionQueue& queue, int32_t width, int32_t height, const MOR::Box& box);
void AddScreenshotSample(TSubmissionQueue& queue);
bool ResolveScreenshotSamples(TSubmissionQueue& queue, int32_t sampleCount);
// The frame's capture point: performs a request meant for the stage.
void TakeScreenshot(EScreenshotStage stage, TSubmissionQueue& queue);

// The crop of a source of width x height by the box: origin and size; the
// whole source when the box is empty.
void ScreenshotCrop(const MOR::Box& box, int32_t width, int32_t height, int32_t (&origin)[2], int32_t (&size)[2]);

inline constexpr char kScreenshotShader[] = "ScreenshotFilters.fx";
inline constexpr char kScreenshotSaveFailed[] = "Unable to save screenshot %s";

} // namespace BT
