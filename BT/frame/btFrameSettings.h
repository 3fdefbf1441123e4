// The per-frame render settings and the recording of the main view: the
// frame-building task applies the settings, prepares the main view
// (RenderEngine::PrepareMainView), records the "MainScene" queue and the
// post-process step, and blits the scene into the back buffer.
#pragma once
#include <atomic>
#include <cstdint>

#include "MOR/core/crStrID.h"

namespace BT {

class GFXResource;
struct ShaderDefine;
class TSceneDescr;
class TSubmissionQueue;
class TRenderQueue;
struct RenderEngine;

// The camera constants of a scene's block ("View", "ViewInverse",
// "ViewProjection", "Projection", "ViewProjectionInverse", "EyePosWorld",
// "EyeAt", "RTSize") from its camera and a target size in pixels.
void WriteSceneCameraConstants(TSceneDescr& scene, int32_t renderWidth, int32_t renderHeight);

// The back buffer the frame acquired (the graph knows it as the swap
// chain's); else the swap chain's current one, or null.
GFXResource* CurrentBackBuffer(RenderEngine& engine);
// The passes a render queue recorded, in their order; nothing for null.
void AddRecordedPasses(TSubmissionQueue& queue, const TRenderQueue* renderQueue);
// A clear pass of the target; nothing without a target or a graph.
void AddClear(TSubmissionQueue& queue, GFXResource* target);

// The process-wide frame parity (0 or 1), toggled by every settings step.
extern std::atomic<uint32_t> g_FrameParity;

// Fixed-point particle spawn scale (4096 = 1.0) that keeps count particles
// within budget: budget / count rounded to the nearest, when count exceeds
// budget; otherwise 4096.
int32_t ComputeParticleSpawnScale(int64_t budget, int64_t count);

// The pixels {left, top, right, bottom} of a view's normalised rectangle
// {x0, y0, x1, y1} on a width x height target, each rounded to the nearest
// (halves away from zero); an inverted rectangle covers the whole target.
void ComputeViewportRect(const float (&rect)[4], int32_t width, int32_t height, int32_t (&out)[4]);

// The engine's particle spawn scale from the particles counted for the view
// since the last call, against "bt.TargetParticles" and the particle limits;
// the count starts again from 0.
void UpdateParticleBudget();

// The settings step of the frame, on the "BuildFrame" queue: applies changed
// settings, the render-target size and the refraction targets, and (with
// post-processing on) binds the back buffer for the post-process graph.
void UpdateFrameSettings(TSubmissionQueue& queue);

// The main scene's passes in their order, into the "MainScene" queue.
void RecordMainScene(TSubmissionQueue& queue);

// The post-process step, into the "PostProcess" queue: the clear first
// unless the frame clears early, then the post-process work; the scene is
// blitted into the back buffer when the post-process graph did not write it.
void RecordPostProcess(TSubmissionQueue& queue);

// Scales the source into the rectangle (x, y, width, height) of the
// destination's first mip with a compute pass: destination texel (x + i,
// y + j) samples the source at ((offsetX + i + 0.5) / w, (offsetY + j +
// 0.5) / h) of its size (w, h), given the destination size in pixels.
void BlitCompute(TSubmissionQueue& queue, MOR::StrID passName, GFXResource* source, float offsetX, float offsetY,
				 float destinationWidth, float destinationHeight, GFXResource* destination, int32_t x, int32_t y,
				 int32_t width, int32_t height);

// Draws the view's part of the scene colour target over the whole current
// back buffer; nothing without a scene colour target.
void BlitSceneToBackBuffer(TSubmissionQueue& queue);
// Draws the whole source scaled into the rectangle of the current back
// buffer; the rest of the back buffer is left alone.
void BlitToBackBufferRect(TSubmissionQueue& queue, GFXResource* source, int32_t x, int32_t y, int32_t width,
						  int32_t height);

// The blit shader, its define table and its two variants.
inline constexpr char kBlitShader[] = "Blit.fx";
inline constexpr uint64_t kBlitComputeVariant = 0;
inline constexpr uint64_t kBlitBackBufferVariant = 1;
const ShaderDefine* BlitDefines();

} // namespace BT
