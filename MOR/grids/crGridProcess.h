// Raster kernels of the compute grids' resampling and smoothing, over bare
// row-major arrays, for T = uint8, uint16 and float. Integer cells are
// computed in integers, dividing by shifting right (rounding down); float
// cells in single precision in a fixed order of operations, so results
// repeat exactly on every run and platform. The output array has its own
// width, given by the kernel's size rule.
#pragma once
#include <cstdint>

namespace MOR {

// w x h to 2w x 2h: each output cell weighs its input cell 9, the horizontal
// and vertical neighbours on its side 3 each and the diagonal 1 (sixteenths);
// neighbours past the edge clamp to the edge.
template <class T>
void Upsample2x(const T* src, int32_t w, int32_t h, T* dst);
// w x h (w even) to w/2 x h/2: the mean of each 2 x 2 block; an odd last row
// is ignored.
template <class T>
void Downsample2x(const T* src, int32_t w, int32_t h, T* dst);
// w x h cell centres to (w + 1) x (h + 1) corners: the mean of the (clamped)
// four cells around each corner.
template <class T>
void CentresToCorners(const T* src, int32_t w, int32_t h, T* dst);
// w x h corners to (w - 1) x (h - 1) centres: the mean of each 2 x 2 block.
template <class T>
void CornersToCentres(const T* src, int32_t w, int32_t h, T* dst);
// W x H to w x h, corner-aligned: output column j samples input column
// j (W - 1) / (w - 1), interpolated. A destination width or height of 1
// samples the input's last column or row.
template <class T>
void ResampleBilinear(const T* src, int32_t W, int32_t H, T* dst, int32_t w, int32_t h);
// W x H to w x h, the nearest corner-aligned cell (halves round up); a
// destination width or height of 1 samples column or row 0.
template <class T>
void ResampleNearest(const T* src, int32_t W, int32_t H, T* dst, int32_t w, int32_t h);

} // namespace MOR
