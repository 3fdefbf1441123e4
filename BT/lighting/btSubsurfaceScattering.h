// Screen-space subsurface scattering. The deferred lighting draws the diffuse
// light of scattering materials into a texture of its own; this module blurs
// it twice with a separable kernel (horizontally, then vertically), with a
// width that follows the camera's field of view, and adds the result back
// into the lit image. The kernel samples a sum of five Gaussians per colour
// channel, each channel widened by its own falloff, normalised and mixed
// with the unblurred image by a per-channel strength; it is computed here
// and uploaded whenever one of its settings changes.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/device/reGFXResource.h"

namespace BT {

class ProgramHandle;
class TSceneDescr;
class TSubmissionQueue;

inline constexpr char kSSSBlurShader[] = "SSSBlur.fx";
inline constexpr char kSSSCompositionShader[] = "SSSComposition.fx";
inline constexpr uint32_t kSSSBlurConstantsSize = 24;
// "bt.SSSSamples" is held to this range: below 2 the offset step divides by
// zero or less.
inline constexpr int32_t kSSSMinSamples = 2, kSSSMaxSamples = 64;

class SubsurfaceScattering {
public:
	void Init(TSubmissionQueue& queue);
	void Update(TSubmissionQueue& queue, bool force);
	void Release();
	void RecordBlur(TSubmissionQueue& queue, const TSceneDescr& scene, const float (&direction)[2],
					GFXResource* source, GFXResource* target, GFXResource* depth);
	void RecordComposition(TSubmissionQueue& queue, GFXResource* target, GFXResource* depth);

	// The kernel buffer's bytes for the current settings: entry 0 holds the
	// sample count, entries 1..n (red, green, blue weight, offset), the
	// middle sample first.
	static std::vector<uint8_t> BuildKernel();
	// "bt.SSSSamples" held to its range.
	static int32_t SampleCount();

	ProgramHandle* m_blurProgram = nullptr;
	ProgramHandle* m_compositionProgram = nullptr;
	MOR::RCPtr<GFXResource> m_kernelBuffer;
	MOR::RCPtr<GFXResource> m_diffuseTexture;
	MOR::RCPtr<GFXResource> m_blurTexture;

private:
	void RebuildKernel(TSubmissionQueue& queue);
};

// The renderer's one instance.
SubsurfaceScattering& GetSubsurfaceScattering();

} // namespace BT
