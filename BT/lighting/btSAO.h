// Screen-space ambient obscurance: three compute passes of
// "ScreenSpaceAmbientObscurance.fx" that deferred shading queues between the
// depth pyramid and the lighting pass. One obscurance pass at the chosen
// quality writes a two-channel texture at the render size shifted down by
// "bt.SAOMipBase", then a separable bilateral blur (horizontal into a second
// texture, vertical back) smooths it; the lighting pass samples the result.
#pragma once
#include <cstdint>

#include "BT/device/reGFXResource.h"

namespace BT {

struct ShaderDefine;
class TSceneDescr;
class TSubmissionQueue;

inline constexpr char kSAOShader[] = "ScreenSpaceAmbientObscurance.fx";
// Program variants: the obscurance pass at quality q is 1 | q << 8.
inline constexpr uint64_t kSAOBlurVariant = 0x2;
inline constexpr uint64_t SAOObscuranceVariant(int quality) { return 0x1 | uint64_t(quality) << 8; }
inline constexpr uint32_t kSAOGroupSize = 8;
inline constexpr uint32_t kSAOConstantsSize = 48;
inline constexpr uint32_t kSAOBlurConstantsSize = 24;

// The define table of the shader, closed by an all-zero entry.
const ShaderDefine* SAODefines();

// Finds or makes the three obscurance programs and the blur program.
void SAOCreatePrograms();
// Keeps both textures in step with "bt.EnableScreenSpaceAmbientObscurance"
// and the render size; forced, they are made anew.
void SAOUpdateResources(bool forced);
// The obscurance pass and the two blur passes; nothing without the texture.
void SAOAddPasses(TSubmissionQueue& queue, const TSceneDescr& scene);
void SAOReleaseResources();

// The obscurance texture (the lighting's input), or null while off.
MOR::RCPtr<GFXResource> SAOTexture();
MOR::RCPtr<GFXResource> SAOBlurTexture();
// The "bt.SAOQuality" setting held to the three obscurance programs.
int SAOQualityIndex();

} // namespace BT
