// The hierarchical depth buffer: the main view's depth, linearised into mip 0
// of a 32-bit float texture whose every further level holds the minimum of
// the 2 x 2 texels above it. Screen-space features of the lighting code read
// it; it exists only while one of them has its resources, follows the size
// of the screen target, and one compute pass per view fills it.
#pragma once
#include <cstdint>

#include "BT/device/reGFXResource.h"

namespace BT {

struct ShaderDefine;
class ProgramHandle;
class ShaderCache;
class TSubmissionQueue;
struct TMainView;

inline constexpr char kHiZShader[] = "HiZ.fx";
// The variant that writes linear depth (PASS_LINEARIZE_DEPTH).
inline constexpr uint64_t kHiZLinearizeVariant = 1;
// Thread groups of the fill are 16 x 16 texels.
inline constexpr uint32_t kHiZGroupSize = 16;

// The define table of "HiZ.fx", closed by an all-zero entry.
const ShaderDefine* HiZDefines();
// The fill program of the cache (variant 1), made on first use; null
// without a cache.
ProgramHandle* HiZProgram(ShaderCache* cache);

// Whether a feature that reads the buffer has its resources now; the two
// readers (reflections, ambient obscurance) fill their entry when they are
// built. Null counts as no resources.
using HiZConsumerCheck = bool (*)();
extern HiZConsumerCheck g_HiZConsumers[2];

// The texture's size for a target of the description: (width, 1) for a
// buffer, (width, height) for 1D to 3D textures, (width, width) for a cube,
// (1, 1) for anything else.
void HiZTextureSize(const GFXResourceDesc& target, uint32_t& width, uint32_t& height);

// The description of "#screen", or of the swap chain's back buffer (its
// size and the device's back-buffer format) without one; false with
// neither.
bool SceneTargetDesc(GFXResourceDesc& desc);

// Keeps the texture in step with its readers: with force it is made anew
// (the render targets were re-created); without, only when whether it
// exists differs from whether it is needed. Whether it exists.
bool UpdateHiZBuffer(bool force);
// The texture, or null.
MOR::RCPtr<GFXResource> GetHiZTexture();
// Drops the texture (engine shutdown).
void ReleaseHiZBuffer();

// Adds the passes that fill the texture from the view's depth, on the
// queue byte given: the linearising dispatch over the view rectangle, then
// the minimum mip chain. Nothing without a texture.
void AddHiZPass(TSubmissionQueue* queue, const TMainView& view, uint8_t queueByte);

} // namespace BT
