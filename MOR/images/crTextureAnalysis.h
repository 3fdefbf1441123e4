// Questions content tools ask of texture files and sprite cells: is the
// texture one plain colour, which rectangle holds its visible texels, and
// which quadrilateral encloses a sprite's visible part tightly enough to save
// overdraw. Files are decoded to 8-bit BGRA texels.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"

namespace MOR {

// Answers true for a visible texel at (x, y).
using TexelTest = FunctionRef<bool(int32_t, int32_t)>;

struct TTexel {
	int32_t x = 0, y = 0;
	friend bool operator==(const TTexel&, const TTexel&) = default;
};

// A rectangle of texels by its inclusive corners.
struct TTexelRect {
	int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
	friend bool operator==(const TTexelRect&, const TTexelRect&) = default;
};

enum ETextureClass : int32_t {
	tcFailed = 0,
	tcVaried = 1, // the texels' colours differ
	tcPlain = 2,  // every texel has the same colour
	tcWhite = 3,  // every texel is 0xFFFFFF
};

// Alpha is ignored.
int32_t ClassifyTextureFile(const char* path);

// The box (maxima exclusive, z nInvalidZ) of the texels whose alpha exceeds
// threshold. No such texel gives (width, height)-(width + 1, height); a file
// that cannot be loaded (0, 0)-(-1, -1).
Box GetTextureFileBoundingBox(const char* path, int32_t threshold);

// The bounding box of the visible texels of rect and their outline (appended
// to points): each row's leftmost texel from the top row down, then each
// row's rightmost from the bottom row up. No visible texel gives the empty
// rect and no points.
TTexelRect TraceOpaqueOutline(TexelTest test, const TTexelRect& rect, std::vector<TTexel>& points);

struct TTrimQuad {
	std::vector<TTexel> points;
	float coverage = 0; // the fraction of rect's area the shape covers
};

// The smallest quadrilateral on the edges of the outline's convex hull that
// stays within rect, or the bounding box when that is smaller, when the hull
// has fewer than four corners, or (with coverage 0) when the outline is
// degenerate. vertices is always 4.
TTrimQuad FitTrimQuad(TexelTest test, const TTexelRect& rect, int32_t vertices = 4);

} // namespace MOR
