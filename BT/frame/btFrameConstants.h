// The per-frame constants every shader sees and the frame camera they are
// taken from; the small view helpers used around them.
#pragma once
#include <cstdint>

namespace BT {

// The pixels {left, top, right, bottom} (inclusive) of a viewport given as
// fractions {x0, y0, x1, y1} of a target of width x height pixels: each edge
// rounded to the nearest pixel, halves away from zero; the right and bottom
// edges less one. An edge that does not fit in 32 bits (or is not a number)
// becomes INT32_MIN.
void FractionalRectToPixels(int32_t (&out)[4], const float (&rect)[4], int32_t width, int32_t height);

} // namespace BT
