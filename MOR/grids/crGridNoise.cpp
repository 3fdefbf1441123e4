// Built with floating-point contraction off, like the other grid kernels, so
// the noise repeats exactly.
#include "MOR/grids/crGridNoise.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace MOR {

namespace {
// One step of the generator: the constants of SplitMix64 on signed 64-bit
// values, shifts arithmetic, the output becoming the state.
inline int64_t Draw(int64_t& state)
{
	const int64_t s = int64_t(uint64_t(state) + 0x9E3779B97F4A7C15u);
	int64_t z = int64_t(uint64_t(s ^ (s >> 30)) * 0xBF58476D1CE4E5B9u);
	z = int64_t(uint64_t(z ^ (z >> 27)) * 0x94D049BB133111EBu);
	z ^= z >> 31;
	state = z;
	return z;
}

// A value in 0..a (a >= 0) or a+1..0 (a < 0).
inline int64_t Random(int64_t& state, int32_t a)
{
	const int64_t z = Draw(state);
	const int64_t u = int64_t((uint32_t(uint64_t(z)) ^ uint32_t(uint64_t(z) >> 32)) & 0x7FFFFFFFu);
	return (int64_t(a) + 1) * u >> 31;
}

template <class T>
inline T Offset(T cell, int64_t value)
{
	if constexpr (std::is_same_v<T, float>)
		return cell + float(value);
	else
		return T(uint64_t(cell) + uint64_t(value)); // modulo 65536
}
} // namespace

namespace {
template <class T>
inline T Weigh9331(T hn, T vn, T c, T dn)
{
	if constexpr (std::is_same_v<T, float>)
		return ((hn + vn) * 3.0f + c * 9.0f + dn) * 0.0625f;
	else
		return T(((int32_t(hn) + vn) * 3 + c * 9 + dn) >> 4);
}

// Output row 2y (vrow the row above) or 2y + 1 (vrow the row below) of an
// f-wide row; the first and last columns wrap, the ones between need no test.
template <class T>
inline void WrapRow(const T* row, const T* vrow, int32_t f, T* out)
{
	out[0] = Weigh9331(row[f - 1], vrow[0], row[0], vrow[f - 1]);
	for (int32_t x = 1; x < f; ++x)
		out[2 * x] = Weigh9331(row[x - 1], vrow[x], row[x], vrow[x - 1]);
	for (int32_t x = 0; x < f - 1; ++x)
		out[2 * x + 1] = Weigh9331(row[x + 1], vrow[x], row[x], vrow[x + 1]);
	out[2 * f - 1] = Weigh9331(row[0], vrow[f - 1], row[f - 1], vrow[0]);
}

// The doubling within one array, from the bottom up: output rows 2y and
// 2y + 1 land past input row y + 1 for every y > 0. The top row reads rows
// 0, 1 and (wrapping) f - 1 after they are overwritten, so those are copied
// into `rows` first.
template <class T>
void Upsample2xWrapInPlace(T* data, int32_t f, std::vector<T>& rows)
{
	const size_t w = size_t(f);
	rows.assign(data, data + 2 * w);
	rows.insert(rows.end(), data + (w - 1) * w, data + w * w);
	const T* first = rows.data();
	const T* second = first + w;
	const T* last = first + 2 * w;
	for (int32_t y = f - 1; y >= 1; --y) {
		const T* row = data + size_t(y) * w;
		WrapRow(row, row - w, f, data + size_t(4 * y) * w);
		WrapRow(row, y + 1 == f ? first : row + w, f, data + size_t(4 * y + 2) * w);
	}
	WrapRow(first, last, f, data);
	WrapRow(first, second, f, data + 2 * w);
}
} // namespace

template <class T>
void Upsample2xWrap(const T* src, int32_t f, T* dst)
{
	for (int32_t y = 0; y < f; ++y) {
		const T* row = src + size_t(y) * size_t(f);
		const T* above = src + size_t(y == 0 ? f - 1 : y - 1) * size_t(f);
		const T* below = src + size_t(y + 1 == f ? 0 : y + 1) * size_t(f);
		WrapRow(row, above, f, dst + size_t(4 * y) * size_t(f));
		WrapRow(row, below, f, dst + size_t(4 * y + 2) * size_t(f));
	}
}

template <class T>
int64_t PerlinNoise(ComputeGrid<T>* const* grids, int32_t count, const int32_t* p, int32_t n, int64_t seed)
{
	if (count <= 0 || !grids[0])
		return seed;
	const int32_t w = grids[0]->m_width, h = grids[0]->m_height;
	int64_t d = 2;
	int32_t log2d = 1;
	while (d < std::max(w, h) || log2d < n) {
		d *= 2;
		++log2d;
		if (d > (int64_t(1) << 30))
			return seed;
	}
	const int32_t levels = log2d - 1; // doublings after the 2 x 2 base
	// The square doubles in place: in the target itself when it is d x d,
	// else in one working grid whose top-left the target then receives.
	const bool exact = w == d && h == d;
	ComputeGrid<T> working;
	if (!exact) {
		working.Resize(int32_t(d), int32_t(d), false);
		if (!working.m_data)
			return seed;
	}
	std::vector<T> rows;
	rows.reserve(size_t(d) / 2 * 3);

	int64_t state = seed;
	for (int32_t g = 0; g < count; ++g) {
		ComputeGrid<T>* target = grids[g];
		if (!target || target->m_width != w || target->m_height != h)
			continue;
		T* square = exact ? target->m_data : working.m_data;
		for (int32_t i = 0; i < 4; ++i)
			square[i] = Offset(T(0), Random(state, p[0]));
		int32_t f = 2;
		for (int32_t k = 1; k <= levels; ++k, f *= 2) {
			Upsample2xWrapInPlace(square, f, rows);
			if (k > n)
				continue;
			const size_t cells = size_t(2 * f) * size_t(2 * f);
			if (p[k] == 0) {
				for (size_t i = 0; i < cells; ++i)
					Draw(state);
			} else {
				for (size_t i = 0; i < cells; ++i)
					square[i] = Offset(square[i], Random(state, p[k]));
			}
		}
		if (!exact)
			for (int32_t y = 0; y < h; ++y)
				memcpy(target->m_data + target->Index(0, y), square + size_t(y) * size_t(d), size_t(w) * sizeof(T));
	}
	return state;
}

template int64_t PerlinNoise(ComputeGrid<float>* const*, int32_t, const int32_t*, int32_t, int64_t);
template int64_t PerlinNoise(ComputeGrid<uint16>* const*, int32_t, const int32_t*, int32_t, int64_t);
template void Upsample2xWrap(const float*, int32_t, float*);
template void Upsample2xWrap(const uint16*, int32_t, uint16*);

} // namespace MOR
