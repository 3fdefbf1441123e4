// Auto exposure: measures the lit scene's brightness every frame, either as
// a luminance histogram or as a 512 x 512 luminance image reduced by mip
// generation, and adapts an exposure over time into a 1 x 1 texture bound to
// the post-process register "#Exposure". Mode 0, or a scene that sets
// AutoExposureDisable, fixes the exposure from GlobalExposure instead. All
// passes are compute passes of "AutoExposure.fx" on the graphics queue.
#pragma once
#include <cstdint>

#include "BT/device/reGFXResource.h"

namespace BT {

struct ShaderDefine;
class ProgramHandle;
class TSubmissionQueue;

inline constexpr char kAutoExposureShader[] = "AutoExposure.fx";
// Program variants: the pass each one is.
enum EAutoExposurePass : uint32_t {
	AutoExposureSceneLuminance = 0,
	AutoExposureEyeAdapt = 1,
	AutoExposureConstLuminance = 2,
	AutoExposureBuildHistogram = 3,
	AutoExposureDebug = 4,
};
inline constexpr uint32_t kAutoExposureLuminanceSize = 512;

const ShaderDefine* AutoExposureDefines();

class AutoExposure {
public:
	// Makes the exposure texture (bound to "#Exposure") and the adapted
	// luminance (cleared to -20 on the queue), and finds the five programs.
	void Init(TSubmissionQueue& queue);
	// Takes "bt.AutoExposureMode" and fits the measurement resources to it.
	void Update();
	// The frame's passes, before the post-process graph.
	void AddPasses(TSubmissionQueue& queue);

	int64_t m_mode = 1; // the cached "bt.AutoExposureMode"
	ProgramHandle* m_programs[5] = {};
	MOR::RCPtr<GFXResource> m_luminance;      // mode 2 only
	MOR::RCPtr<GFXResource> m_histogram;      // mode 1 only
	MOR::RCPtr<GFXResource> m_adaptedLuminance;
	MOR::RCPtr<GFXResource> m_exposure;
};

// The render engine's one object, made with the post-process state objects
// and released with them; null before and after.
void CreateAutoExposure(TSubmissionQueue& queue);
AutoExposure* GetAutoExposure();
void DestroyAutoExposure();

} // namespace BT
