// The walk of the render stream into UI vertices: once per frame every
// drawable record gets its range of one shared vertex array, after clips and
// the modifiers on the stack have had their say. No draw call is made here;
// the render-operation pass reads the ranges afterwards.
#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "BT/ui/btUIL.h"
#include "MOR/memory/crUninitialisedAllocator.h"

namespace BT {
class TSubmissionQueue;
}

namespace BT::UIL {

struct TUILVertex {
	float x, y; // -1 .. 1 over the output, y = -1 at the top
	float u, v;
	float desaturation; // 0 .. 1
	uint32_t color;     // 0xAABBGGRR
	uint32_t sdf;       // upper threshold << 16 | lower threshold
};
static_assert(sizeof(TUILVertex) == 28);

// The walk writes every field of every vertex it keeps: a resize leaves
// the vertices it adds unwritten.
using UIVertexArray = std::vector<TUILVertex, MOR::UninitialisedAllocator<TUILVertex>>;

// Owned by the render side; emptied by every walk, its capacity kept.
extern UIVertexArray UIVertices;

// What a walk asks of the video player named by a video record: its frame
// size and margins (left and top in min, right and bottom in max), pixels.
// Until the player is in, its stand-in answers (none: frame size 0, and
// video records are not drawn).
using VideoFrameQuery = void (*)(void* player, int32_t& width, int32_t& height, MOR::Box& margins);
extern VideoFrameQuery QueryVideoFrame;

// Walks stream into UIVertices for the frame's output size.
void BuildUIVertices(TSubmissionQueue& context, DrawStream& stream);
// The walk for an output of width x height pixels.
void BuildUIVertices(TSubmissionQueue& context, DrawStream& stream, int32_t width, int32_t height);

struct FPoint {
	float x = 0, y = 0;
};
// Clips the segment AB (units) to the box on x and y; false when nothing is
// left. a and b may come back exchanged.
bool ClipLineToBox(FPoint& a, FPoint& b, const MOR::Point& A, const MOR::Point& B, const MOR::Box& box);

} // namespace BT::UIL
