// The terrain height quadtree: minimum and maximum terrain heights (render
// metres) over 32 x 32-cell blocks of the height grid, 19.2 m wide, in a
// four-way heap (the children of node i are 4i + 1 .. 4i + 4: low-x/low-y,
// high-x/low-y, low-x/high-y, high-x/high-y). A block's max is raised by
// "bt.MaxVisHeight", the height above ground up to which objects count as
// standing on it; a leaf past the grid holds [0, bt.MaxVisHeight].
//
// It answers which blocks (and their neighbours) one or more frusta see, as
// the patch list object gathering walks, and the height range a frustum
// holds, the floor of the shadow cascades' caster volumes. The record is the
// render engine's (TTerrainMinMaxTree), filled here when a terrain is set.
//
// Queries only read the tree and may run concurrently with each other and
// with region updates, which store node values with relaxed atomics.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/frame/btRenderEngine.h"
#include "MOR/core/appConfig.h"

namespace VEX {
extern LuaInt SortVis; // "bt.SortVis": sort the patch list by distance after a query
}

namespace BT {

struct TFrustum;

extern VEX::LuaInt MaxVisHeight; // "bt.MaxVisHeight", metres

inline constexpr float kBlockMetres = 19.2f;
inline constexpr float kSampleMetres = 0.6f;

// One view of a query: its frustum and, when wanted, the height range
// (min, max) of the blocks it sees.
struct TMinMaxView {
	const TFrustum* frustum;
	float* range; // float[2] or null
};

// A block a view needs: seen directly, or the neighbour of a seen block.
struct TVisPatch {
	static constexpr int32_t kMaxViews = 256;

	bool HasView(int32_t v) const { return (views[v >> 6] >> (v & 63)) & 1; }
	void SetView(int32_t v) { views[v >> 6] |= uint64_t(1) << (v & 63); }

	uint16_t blockX = 0, blockY = 0;
	float minHeight = 0, maxHeight = 0; // of the block, or of the patch that introduced a neighbour
	float distanceSq = 0;               // horizontal, camera to the block's square; 0 inside
	uint64_t views[kMaxViews / 64] = {};
	uint16_t viewCount = 0;
	bool direct = false;
};

// Squared horizontal distance from the camera (x, y metres) to the block.
float BlockDistanceSq(int32_t blockX, int32_t blockY, float cameraX, float cameraY);

} // namespace BT
