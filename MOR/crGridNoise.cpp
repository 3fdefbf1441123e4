// Built with floating-point contraction off, like the other grid kernels, so
// the noise repeats exactly.
#include "MOR/crGridNoise.h"

#include <algorithm>
#include <cstring>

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
} // namespace

template <class T>
void Upsample2xWrap(const T* src, int32_t f, T* dst)
{
	const int32_t ow = 2 * f;
	for (int32_t y = 0; y < f; ++y) {
		const T* row = src + size_t(y) * size_t(f);
		for (int32_t dy = 0; dy < 2; ++dy) {
			// The row above for the upper output row, below for the lower.
			const int32_t ny = dy ? (y + 1 == f ? 0 : y + 1) : (y == 0 ? f - 1 : y - 1);
			const T* vrow = src + size_t(ny) * size_t(f);
			T* out = dst + size_t(2 * y + dy) * size_t(ow);
			// The first and last columns wrap; the ones between need no test.
			out[0] = Weigh9331(row[f - 1], vrow[0], row[0], vrow[f - 1]);
			for (int32_t x = 1; x < f; ++x)
				out[2 * x] = Weigh9331(row[x - 1], vrow[x], row[x], vrow[x - 1]);
			for (int32_t x = 0; x < f - 1; ++x)
				out[2 * x + 1] = Weigh9331(row[x + 1], vrow[x], row[x], vrow[x + 1]);
			out[2 * f - 1] = Weigh9331(row[0], vrow[f - 1], row[f - 1], vrow[0]);
		}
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
	ComputeGrid<T> first, second;
	first.Resize(int32_t(d), int32_t(d));
	const bool exact = w == d && h == d;
	if (!exact)
		second.Resize(int32_t(d), int32_t(d));
	if (!first.m_data || (!exact && !second.m_data))
		return seed;

	int64_t state = seed;
	for (int32_t g = 0; g < count; ++g) {
		ComputeGrid<T>* target = grids[g];
		if (!target || target->m_width != w || target->m_height != h)
			continue;
		// Level k lies in buffers[k % 2]; a target of d x d holds the last.
		T* buffers[2] = {first.m_data, exact ? target->m_data : second.m_data};
		if (exact && levels % 2 == 0)
			std::swap(buffers[0], buffers[1]);
		for (int32_t i = 0; i < 4; ++i)
			buffers[0][i] = Offset(T(0), Random(state, p[0]));
		int32_t f = 2;
		for (int32_t k = 1; k <= levels; ++k, f *= 2) {
			T* out = buffers[k % 2];
			Upsample2xWrap(buffers[(k - 1) % 2], f, out);
			if (k > n)
				continue;
			const size_t cells = size_t(2 * f) * size_t(2 * f);
			if (p[k] == 0) {
				for (size_t i = 0; i < cells; ++i)
					Draw(state);
			} else {
				for (size_t i = 0; i < cells; ++i)
					out[i] = Offset(out[i], Random(state, p[k]));
			}
		}
		const T* noise = buffers[levels % 2];
		if (noise != target->m_data)
			for (int32_t y = 0; y < h; ++y)
				memcpy(target->m_data + target->Index(0, y), noise + size_t(y) * size_t(d), size_t(w) * sizeof(T));
	}
	return state;
}

template int64_t PerlinNoise(ComputeGrid<float>* const*, int32_t, const int32_t*, int32_t, int64_t);
template int64_t PerlinNoise(ComputeGrid<uint16>* const*, int32_t, const int32_t*, int32_t, int64_t);
template void Upsample2xWrap(const float*, int32_t, float*);
template void Upsample2xWrap(const uint16*, int32_t, uint16*);

} // namespace MOR
