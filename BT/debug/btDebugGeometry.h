// The frame's "Debug geometry" pass: the owner of the immediate geometry
// buffer that the debug containers draw onto. Each scene frame, once the
// frame has been built and before the expired entries go, it draws the
// delayed renderer, then the scripts' debug renderables, over the main
// scene's colour target, depth-tested against
// the scene's depth, into the main scene's queue (so ahead of the
// post-processing and the UI layer). The chunk buffers of the frame are
// released once the GPU has finished the frame.
#pragma once

namespace BT {

class ImmBuffer;
class TSubmissionQueue;

// Records the pass (after the chunks' uploads) into the queue; nothing
// without a main view, "#screen" and "#depth", or when nothing was drawn.
void RecordDebugGeometry(TSubmissionQueue& queue);

// The pass's buffer; between frames it holds no GPU resource.
ImmBuffer& DebugGeometryBuffer();

} // namespace BT
