// Screen-space reflections. After deferred lighting and the sky, a compute
// pass traces one ray per reflection pixel against the frame's depth (the
// linear depth pyramid, hierarchically or not, or the hardware depth) and
// writes the reflected colour into a reduced-resolution texture. The trace
// either walks an 8 x 8 tile tree, taking tiles from a shared counter (where
// the device can load typed unordered-access views), or covers the texture
// with 16 x 16 or 8 x 8 tiles. The result is then optionally denoised,
// blurred level by level into the texture's mips for rough surfaces and
// composed into the scene colour.
#pragma once
#include <cstdint>

#include "BT/device/reGFXResource.h"

namespace BT {

class ProgramHandle;
class TMainScene;
class TSubmissionQueue;
struct ShaderDefine;

namespace ScreenSpaceReflections {

inline constexpr char kTraceShader[] = "Reflections.fx";
inline constexpr char kApplyShader[] = "ApplyReflections.fx";
inline constexpr char kDenoiseShader[] = "ReflectionDenoising.fx";
inline constexpr char kBlurShader[] = "ReflectionConvolution.fx";

// Trace variant bits (the low word).
inline constexpr uint64_t kTraceHyperbolicDepth = 0x1;
inline constexpr uint64_t kTraceDebug = 0x2;
inline constexpr uint64_t kTraceIterations = 0x4;
inline constexpr uint64_t kTraceHiZ = 0x8;
inline constexpr uint64_t kTraceFull16 = 0x10;
inline constexpr uint64_t kTraceFull8 = 0x20;
inline constexpr uint64_t kTraceTracerMask = 0x30;
// Composition variant bits (the low word): entry i of the apply programs
// is i << 32.
inline constexpr uint64_t kApplySao = 1ull << 32;
inline constexpr uint64_t kApplyDebug = 1ull << 34;
// Blur variants (the high word).
inline constexpr uint64_t kBlurHorizontal = 1;
inline constexpr uint64_t kBlurVertical = 2;

// One node of the tile tree: a pixel of an 8 x 8 tile, its parent and
// children by index (-1 for none) and its level (0 the root, to 3).
struct TileNode {
	int32_t x, y;
	int32_t parent;
	int32_t level;
	int32_t child[4];
};
static_assert(sizeof(TileNode) == 32);
inline constexpr int kTileNodeCount = 64;
// The tile-tree tracer's fixed grid of thread groups.
inline constexpr uint32_t kTileTreeGroups = 32;

inline constexpr uint32_t kTraceConstantsSize = 2172;
inline constexpr uint32_t kTileTreeOffset = 112;
inline constexpr uint32_t kBlurConstantsSize = 8;
inline constexpr uint32_t kApplyConstantsSize = 76;

// The define table the three shaders with variants share.
const ShaderDefine* Defines();
// The node table, built at static start-up.
const TileNode* TileTree();

// What the trace constants are built from besides the settings.
struct TraceFrame {
	float rays[4][4] = {};
	uint32_t width = 0, height = 0; // the scene colour's
	uint32_t coefficient = 1;
	uint32_t pyramidMips = 0;
	uint32_t reflectionMips = 0;
};
// The 2172 bytes of the trace constants.
void FillTraceConstants(const TraceFrame& frame, uint8_t (&out)[kTraceConstantsSize]);
// The trace variant from the depth and debug settings; the tracer bits are
// left zero.
uint64_t TraceVariant();
// The index of the composition program (1 with ambient obscurance, 4 with
// "bt.SSRDebug" above 0).
uint32_t ApplyProgramIndex(bool hasAmbientObscurance);
// Mips of a reflection texture of the size: the full chain, at most
// "bt.HDRCubemapMipCount".
uint32_t ReflectionMipCount(uint32_t width, uint32_t height);

void CreatePrograms();
// Creates, re-creates or releases the three resources; forced on frames that
// re-create the render targets.
void UpdateTextures(bool force);
// The trace pass, then the denoise, blur and composition passes.
void Record(TSubmissionQueue& queue, TMainScene& scene);
// Whether the device can run the tile-tree tracer on the reflection format.
bool CanTraverseTileTree();
MOR::RCPtr<GFXResource> UploadConstants(TSubmissionQueue& queue, const void* data);
void Release();

// The resources, null while off.
MOR::RCPtr<GFXResource> ReflectionTexture();
MOR::RCPtr<GFXResource> TraceTexture();
MOR::RCPtr<GFXResource> TileCounter();

// Program handles as made by CreatePrograms (null before).
ProgramHandle* TraceProgram(uint64_t variant);
ProgramHandle* ApplyProgram(uint32_t index);
ProgramHandle* DenoiseProgram();
ProgramHandle* BlurProgram(int direction);

} // namespace ScreenSpaceReflections
} // namespace BT
