// The cell kernels of luaGridKernels.h. Built with -O3 (the loops below are
// written for the vectoriser) and without floating-point contraction: a
// vectorised float loop then gives the bits of the scalar one.
#include "VEX/grids/luaGridKernels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "VEX/grids/luaComputeGrid.h"

namespace VEX::MIRT_GRID_KERNELS {

namespace {

template <class T>
constexpr bool kFloat = std::is_same_v<T, float>;

// d[i] = op(s[i]), in place or into a separate destination.
template <class T, class Op>
void MapApart(const T* s, T* __restrict d, size_t n, Op op)
{
	for (size_t i = 0; i < n; ++i)
		d[i] = op(s[i]);
}
template <class T, class Op>
void MapCells(const T* s, T* d, size_t n, Op op)
{
	if (s != d)
		return MapApart(s, d, n, op);
	for (size_t i = 0; i < n; ++i)
		d[i] = op(d[i]);
}

// d[i] = op(s[i], r[i]); r may be s or d.
template <class T, class Op>
void ZipApart(const T* s, const T* r, T* __restrict d, size_t n, Op op)
{
	for (size_t i = 0; i < n; ++i)
		d[i] = op(s[i], r[i]);
}
template <class T, class Op>
void ZipCells(const T* s, const T* r, T* d, size_t n, Op op)
{
	if (s != d && r != d)
		return ZipApart(s, r, d, n, op);
	if (s == d) {
		for (size_t i = 0; i < n; ++i)
			d[i] = op(d[i], r[i]);
		return;
	}
	for (size_t i = 0; i < n; ++i)
		d[i] = op(s[i], d[i]);
}

// d[i] = rule(s[i]) for integer cells whose rule costs a 64-bit multiply:
// through a table of every cell value when the grid is large enough to pay
// for it (always for 8-bit cells), else cell by cell.
template <class T, class Rule>
void MapByTable(const T* s, T* d, size_t n, Rule rule)
{
	constexpr size_t kValues = size_t(1) << (8 * sizeof(T));
	if (n < 2 * kValues && sizeof(T) > 1)
		return MapCells(s, d, n, rule);
	std::vector<T> table(kValues);
	for (size_t v = 0; v < kValues; ++v)
		table[v] = rule(T(v));
	const T* t = table.data();
	MapCells(s, d, n, [t](T a) { return t[a]; });
}

// Low bits of an integer result.
template <class T>
inline T Low(uint64_t v)
{
	return T(v);
}

// value / scale as 64-bit integers, truncating; the one overflowing case
// (the smallest integer by -1) wraps.
inline int64_t Quotient(int64_t value, int64_t scale)
{
	return scale == -1 ? int64_t(0 - uint64_t(value)) : value / scale;
}

// Round to the nearest integer, ties to even, by adding and removing 2^23
// with t's sign; larger values are integers already and are kept.
inline float RoundEven(float t)
{
	// The sign taken by comparison rather than copysign, which the
	// vectoriser leaves alone; -0 takes +2^23 and gives +0 either way.
	const float c = t < 0.0f ? -8388608.0f : 8388608.0f;
	const float rounded = (t + c) - c;
	return (t <= 8388608.0f) & (t >= -8388608.0f) ? rounded : t;
}

} // namespace

template <class T>
void AddGrid(const T* s, const T* r, T* d, size_t n)
{
	if constexpr (kFloat<T>)
		ZipCells(s, r, d, n, [](float a, float b) { return a + b; });
	else
		ZipCells(s, r, d, n, [](T a, T b) { return T(a + b); });
}

template <class T>
void AddValue(const T* s, T* d, size_t n, int64_t value)
{
	if constexpr (kFloat<T>) {
		const float v = float(value);
		MapCells(s, d, n, [v](float a) { return a + v; });
	} else {
		const T v = Low<T>(uint64_t(value));
		MapCells(s, d, n, [v](T a) { return T(a + v); });
	}
}

template <class T>
void MinGrid(const T* s, const T* r, T* d, size_t n)
{
	ZipCells(s, r, d, n, [](T a, T b) { return a < b ? a : b; });
}

template <class T>
void MaxGrid(const T* s, const T* r, T* d, size_t n)
{
	ZipCells(s, r, d, n, [](T a, T b) { return a > b ? a : b; });
}

template <class T>
void MinValue(const T* s, T* d, size_t n, int64_t value, int64_t scale)
{
	if constexpr (kFloat<T>) {
		const float v = float(value) / float(scale);
		MapCells(s, d, n, [v](float a) { return a < v ? a : v; });
	} else {
		const int32_t c = int32_t(uint32_t(uint64_t(Quotient(value, scale))));
		if (c < 0)
			return MapCells(s, d, n, [c](T) { return Low<T>(uint64_t(int64_t(c))); });
		if (c >= int32_t(T(~T(0))))
			return MapCells(s, d, n, [](T a) { return a; });
		const T v = T(c);
		MapCells(s, d, n, [v](T a) { return a < v ? a : v; });
	}
}

template <class T>
void MaxValue(const T* s, T* d, size_t n, int64_t value, int64_t scale)
{
	if constexpr (kFloat<T>) {
		const float v = float(value) / float(scale);
		MapCells(s, d, n, [v](float a) { return a > v ? a : v; });
	} else {
		const int32_t c = int32_t(uint32_t(uint64_t(Quotient(value, scale))));
		if (c < 0)
			return MapCells(s, d, n, [](T a) { return a; });
		if (c >= int32_t(T(~T(0))))
			return MapCells(s, d, n, [c](T) { return Low<T>(uint64_t(c)); });
		const T v = T(c);
		MapCells(s, d, n, [v](T a) { return a > v ? a : v; });
	}
}

template <class T>
void MulDivValue(const T* s, T* d, size_t n, int64_t mul, int64_t div)
{
	if constexpr (kFloat<T>) {
		if (mul == -div)
			return MapCells(s, d, n, [](float a) { return 0.0f - a; });
		const float f = float(mul) / float(div);
		MapCells(s, d, n, [f](float a) { return a * f; });
	} else {
		if (uint64_t(mul) + uint64_t(div) == 0)
			return MapCells(s, d, n, [](T a) { return T(0 - a); });
		if (div == 1) {
			const uint32_t m = uint32_t(uint64_t(mul));
			return MapCells(s, d, n, [m](T a) { return T(a * m); });
		}
		int64_t multiplier = 0;
		uint8_t shift = 0;
		ComputeDivisionMagic(div, multiplier, shift);
		// p = mul * s has mul's sign. While |mul * multiplier| * s stays
		// within 63 bits for every cell, (p * multiplier) >> shift is
		// (s * (mul * multiplier)) >> shift, and for negative p the negated
		// quotient of (-p) * multiplier.
		const unsigned __int128 bound = (unsigned __int128)(mul < 0 ? 0 - uint64_t(mul) : uint64_t(mul)) *
			T(~T(0)) * uint64_t(multiplier < 0 ? -multiplier : multiplier);
		if (bound < (unsigned __int128)(1) << 63) {
			if (mul >= 0) {
				const int64_t k = mul * multiplier;
				return MapByTable(s, d, n, [k, shift](T a) { return Low<T>(uint64_t((int64_t(a) * k) >> shift)); });
			}
			const int64_t k = -mul * multiplier;
			return MapByTable(s, d, n, [k, shift](T a) { return Low<T>(0 - uint64_t((int64_t(a) * k) >> shift)); });
		}
		MapByTable(s, d, n, [mul, multiplier, shift](T a) {
			const int64_t p = int64_t(uint64_t(mul) * a);
			return Low<T>(uint64_t(DivideByMagicSymmetric(p, multiplier, shift)));
		});
	}
}

template <class T>
void Clamp(const T* s, T* d, size_t n, int64_t min, int64_t max, int64_t scale)
{
	if constexpr (kFloat<T>) {
		const float r = 1.0f / float(scale);
		const float lo = float(min) * r, hi = float(max) * r;
		MapCells(s, d, n, [lo, hi](float a) {
			const float m = lo > a ? lo : a;
			return hi < m ? hi : m;
		});
	} else {
		constexpr int64_t top = T(~T(0));
		if (scale == 1 && min >= 0 && max <= top) {
			const T lo = T(min), hi = T(max);
			return MapCells(s, d, n, [lo, hi](T a) { return a < lo ? lo : a > hi ? hi : a; });
		}
		MapCells(s, d, n, [min, max, scale](T a) {
			const int64_t e = scale == 1 ? int64_t(a) : int64_t(uint64_t(a) * uint64_t(scale));
			return Low<T>(uint64_t(e < min ? min : e > max ? max : e));
		});
	}
}

template <class T>
void MaskRange(const T* s, T* d, size_t n, int32_t vmin, int32_t vmax, int32_t scale)
{
	if constexpr (kFloat<T>) {
		const float lo = float(vmin) / float(scale);
		if (vmin == vmax)
			return MapCells(s, d, n, [lo](float a) { return a == lo ? 1.0f : 0.0f; });
		const float hi = float(vmax) / float(scale);
		MapCells(s, d, n, [lo, hi](float a) { return lo <= a && a <= hi ? 1.0f : 0.0f; });
	} else {
		const uint32_t k = uint32_t(scale);
		if (vmin == vmax)
			return MapCells(s, d, n, [k, vmin](T a) { return T(int32_t(a * k) == vmin); });
		MapCells(s, d, n, [k, vmin, vmax](T a) {
			const int32_t e = int32_t(a * k);
			return T(vmin <= e && e <= vmax);
		});
	}
}

template <class T>
void Round(const T* s, T* d, size_t n, int64_t granularity)
{
	if constexpr (kFloat<T>) {
		if (granularity == 1)
			return MapCells(s, d, n, [](float a) { return RoundEven(a); });
		const float g = float(granularity);
		MapCells(s, d, n, [g](float a) { return RoundEven(a / g) * g; });
	} else {
		int64_t multiplier = 0;
		uint8_t shift = 0;
		ComputeDivisionMagic(granularity, multiplier, shift);
		// granularity > 1: the multiplier lies below 2^32, so the product
		// with any cell fits 64 bits.
		const uint64_t g = uint64_t(granularity);
		MapByTable(s, d, n, [multiplier, shift, g](T a) { return Low<T>(uint64_t((a * multiplier) >> shift) * g); });
	}
}

template <class T>
int64_t CountValue(const T* s, size_t n, int32_t value)
{
	int64_t count = 0;
	if constexpr (kFloat<T>) {
		const float v = float(value);
		for (size_t i = 0; i < n; ++i)
			count += s[i] == v;
	} else {
		if (value < 0 || value > int32_t(T(~T(0))))
			return 0;
		const T v = T(value);
		for (size_t i = 0; i < n; ++i)
			count += s[i] == v;
	}
	return count;
}

template <class T>
int64_t CountRange(const T* s, size_t n, int32_t min, int32_t max)
{
	int64_t count = 0;
	if constexpr (kFloat<T>) {
		const float lo = float(min), hi = float(max);
		for (size_t i = 0; i < n; ++i)
			count += lo < s[i] && s[i] <= hi;
	} else {
		for (size_t i = 0; i < n; ++i)
			count += min < int32_t(s[i]) && int32_t(s[i]) <= max;
	}
	return count;
}

#define MIRT_GRID_KERNELS_FOR(T)                                                                           \
	template void AddGrid<T>(const T*, const T*, T*, size_t);                                              \
	template void AddValue<T>(const T*, T*, size_t, int64_t);                                              \
	template void MinGrid<T>(const T*, const T*, T*, size_t);                                              \
	template void MaxGrid<T>(const T*, const T*, T*, size_t);                                              \
	template void MinValue<T>(const T*, T*, size_t, int64_t, int64_t);                                     \
	template void MaxValue<T>(const T*, T*, size_t, int64_t, int64_t);                                     \
	template void MulDivValue<T>(const T*, T*, size_t, int64_t, int64_t);                                  \
	template void Clamp<T>(const T*, T*, size_t, int64_t, int64_t, int64_t);                               \
	template void MaskRange<T>(const T*, T*, size_t, int32_t, int32_t, int32_t);                           \
	template void Round<T>(const T*, T*, size_t, int64_t);                                                 \
	template int64_t CountValue<T>(const T*, size_t, int32_t);                                             \
	template int64_t CountRange<T>(const T*, size_t, int32_t, int32_t);
MIRT_GRID_KERNELS_FOR(MOR::uint8)
MIRT_GRID_KERNELS_FOR(MOR::uint16)
MIRT_GRID_KERNELS_FOR(float)
#undef MIRT_GRID_KERNELS_FOR

} // namespace VEX::MIRT_GRID_KERNELS
