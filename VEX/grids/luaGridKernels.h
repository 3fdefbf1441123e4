// Cell kernels of the compute-grid arithmetic, masks and counts: plain loops
// over n cells that the compiler vectorises (luaGridKernels.cpp is built
// for it), with one loop for the in-place case (d == s) and one for a
// separate destination, so that neither needs an alias check per call.
// Integer cells wrap; float arithmetic is single precision in the stated
// order. T is uint8, uint16 or float.
//
// The declarations sit in VEX::MIRT_GRID_KERNELS (GridKernels unless the
// includer names another), so that a second build of the same loops, with
// other compiler options, can live beside them; this header holds only
// declarations and may be included once per such name.
#include <cstddef>
#include <cstdint>

#ifndef MIRT_GRID_KERNELS
#define MIRT_GRID_KERNELS GridKernels
#endif

namespace VEX::MIRT_GRID_KERNELS {

// d = s + r; d = s + value (the value's low bits, or float(value)).
template <class T>
void AddGrid(const T* s, const T* r, T* d, size_t n);
template <class T>
void AddValue(const T* s, T* d, size_t n, int64_t value);
// Unsigned minimum and maximum; on floats s when s < r (s > r), else r.
template <class T>
void MinGrid(const T* s, const T* r, T* d, size_t n);
template <class T>
void MaxGrid(const T* s, const T* r, T* d, size_t n);
// Against the constant value / scale (scale != 0): on integer cells the
// signed 32-bit quotient, on floats float(value) / float(scale).
template <class T>
void MinValue(const T* s, T* d, size_t n, int64_t value, int64_t scale);
template <class T>
void MaxValue(const T* s, T* d, size_t n, int64_t value, int64_t scale);
// mul * s / div with div != 0 and mul != div: negation for mul = -div; on
// integer cells the sign-symmetric multiply-and-shift quotient, on floats
// s * (float(mul) / float(div)).
template <class T>
void MulDivValue(const T* s, T* d, size_t n, int64_t mul, int64_t div);
// Clamped to min..max: integer cells scaled first (s * scale), float cells
// against the bounds divided by scale. min <= max.
template <class T>
void Clamp(const T* s, T* d, size_t n, int64_t min, int64_t max, int64_t scale);
// 1 where vmin <= s * scale <= vmax (equality when vmin = vmax), else 0;
// floats against the bounds divided by scale. scale >= 1.
template <class T>
void MaskRange(const T* s, T* d, size_t n, int32_t vmin, int32_t vmax, int32_t scale);
// Integer cells down to a multiple of granularity (> 1); float cells to the
// nearest multiple, ties to even (granularity >= 1).
template <class T>
void Round(const T* s, T* d, size_t n, int64_t granularity);
// Cells equal to value (integers against the zero-extended cell), and
// cells with min < v <= max.
template <class T>
int64_t CountValue(const T* s, size_t n, int32_t value);
template <class T>
int64_t CountRange(const T* s, size_t n, int32_t min, int32_t max);

} // namespace VEX::MIRT_GRID_KERNELS
