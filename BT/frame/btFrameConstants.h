// The per-frame constants every shader sees and the frame camera they are
// taken from; the small view helpers used around them.
#pragma once
#include <cstdint>

#include "MOR/core/appConfig.h"
#include "MOR/math/crPoint.h"

namespace VEX {
struct TView;
}

namespace BT {

struct RenderEngine;

// The view the frame renders: the engine's (the view set's own when
// negative), or view 0 while that one's camera is not placed; null without
// a view set.
VEX::TView* FrameView(const RenderEngine& engine);

// The pixels {left, top, right, bottom} (inclusive) of a viewport given as
// fractions {x0, y0, x1, y1} of a target of width x height pixels: each edge
// rounded to the nearest pixel, halves away from zero; the right and bottom
// edges less one. An edge that does not fit in 32 bits (or is not a number)
// becomes INT32_MIN.
void FractionalRectToPixels(int32_t (&out)[4], const float (&rect)[4], int32_t width, int32_t height);

// The sub-pixel camera jitter an upscaler asks for, in normalised device
// units: a Halton (2, 3) sequence of phases = (int)(scale^2 x phaseBase)
// points, scale the larger of the display-to-render ratios; the frame
// counter picks the point. Fewer than one phase, or an empty render size,
// gives no jitter. Returns the phase count.
int32_t ComputeUpscalerJitter(int32_t renderWidth, int32_t renderHeight, int32_t displayWidth, int32_t displayHeight,
							  int64_t phaseBase, uint32_t frameCounter, float (&jitter)[2]);

// Fills the engine's upload area for the "FrameParams" constant buffer from
// its CPU block, in the layout that the sky's program declares: members
// whose name is a scene parameter of the current view take the parameter's
// value instead (the CPU block keeps its own); bytes no known member is
// declared over keep the block's bytes at their offset. A program without reflection
// takes the whole block with the known parameters put in; one without the
// buffer gets a zeroed area. Nothing without a view's parameters or a sky
// program.
void UploadFrameParams();

// The lighting sun (from the sun toward the ground) of the frame's view at a
// game time (ms): the frame's sun model, which the engine gives the sky as its
// sun. Straight down without an engine or a view.
MOR::Pointf FrameSunDirection(int32_t gameTime);

// The size of the sky program's "FrameParams" block (computed from its type
// when not stored); 0 without a sky program, its reflection or the block.
uint32_t FrameParamsBlockSize();

// The camera and jitter settings the frame constants read.
extern VEX::LuaInt MotionVectorJitterPhaseCountBase; // "bt.MotionVectorJitterPhaseCountBase"
extern VEX::LuaInt MotionVectorShadersCancelJitter;  // "bt.MotionVectorShadersCancelJitter"
extern VEX::LuaFloat MotionVectorAlphaCutoff;        // "bt.MotionVectorAlphaCutoff"
extern VEX::LuaInt ColorGradingLUTColorSpace;        // "bt.ColorGradingLUTColorSpace"
extern VEX::LuaInt ColorGradingLUTColorGamma;        // "bt.ColorGradingLUTColorGamma"

} // namespace BT
