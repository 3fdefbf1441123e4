// Whole-grid processing of compute grids: range measurement and remapping,
// extension, resampling and smoothing, and the kernels they share. Built
// with floating-point contraction off: a fused multiply-add would round
// differently from the stated order of operations.
#include "MOR/grids/crGridProcess.h"

#include "MOR/grids/crComputeGrid.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace MOR {

namespace {
template <class T>
constexpr bool kIsFloat = std::is_same_v<T, float>;

// The 9/3/3/1 weighting of a doubled cell.
template <class T>
inline T Weigh9331(T hn, T vn, T c, T dn)
{
	if constexpr (kIsFloat<T>)
		return ((hn + vn) * 3.0f + c * 9.0f + dn) * 0.0625f;
	else
		return T(((int32_t(hn) + vn) * 3 + c * 9 + dn) >> 4);
}

// The mean of four cells, summed in the given order.
template <class T>
inline T Mean4(T a, T b, T c, T d)
{
	if constexpr (kIsFloat<T>)
		return (((a + b) + c) + d) * 0.25f;
	else
		return T((int32_t(a) + b + c + d) >> 2);
}

// Output rows 2y and 2y + 1 come from input row `row` and its vertical
// neighbour `vrow` (the row above for 2y, below for 2y + 1).
template <class T>
inline void UpsampleRow(const T* row, const T* vrow, int32_t w, T* out)
{
	if (w == 1) {
		out[0] = out[1] = Weigh9331(row[0], vrow[0], row[0], vrow[0]);
		return;
	}
	out[0] = Weigh9331(row[0], vrow[0], row[0], vrow[0]);
	out[1] = Weigh9331(row[1], vrow[0], row[0], vrow[1]);
	for (int32_t x = 1; x < w - 1; ++x) {
		out[2 * x] = Weigh9331(row[x - 1], vrow[x], row[x], vrow[x - 1]);
		out[2 * x + 1] = Weigh9331(row[x + 1], vrow[x], row[x], vrow[x + 1]);
	}
	const int32_t x = w - 1;
	out[2 * x] = Weigh9331(row[x - 1], vrow[x], row[x], vrow[x - 1]);
	out[2 * x + 1] = Weigh9331(row[x], vrow[x], row[x], vrow[x]);
}

inline size_t At(int32_t x, int32_t y, int32_t width)
{
	return size_t(x) + size_t(y) * size_t(width);
}
} // namespace

template <class T>
void Upsample2x(const T* src, int32_t w, int32_t h, T* dst)
{
	const int32_t ow = 2 * w;
	for (int32_t y = 0; y < h; ++y) {
		const T* row = src + At(0, y, w);
		UpsampleRow(row, src + At(0, std::max(y - 1, 0), w), w, dst + At(0, 2 * y, ow));
		UpsampleRow(row, src + At(0, std::min(y + 1, h - 1), w), w, dst + At(0, 2 * y + 1, ow));
	}
}

template <class T>
void Downsample2x(const T* src, int32_t w, int32_t h, T* dst)
{
	const int32_t ow = w / 2, oh = h / 2;
	for (int32_t y = 0; y < oh; ++y) {
		const T* r0 = src + At(0, 2 * y, w);
		const T* r1 = r0 + w;
		T* out = dst + At(0, y, ow);
		for (int32_t x = 0; x < ow; ++x)
			out[x] = Mean4(r0[2 * x + 1], r0[2 * x], r1[2 * x], r1[2 * x + 1]);
	}
}

template <class T>
void CentresToCorners(const T* src, int32_t w, int32_t h, T* dst)
{
	const int32_t ow = w + 1;
	for (int32_t y = 0; y <= h; ++y) {
		const T* lower = src + At(0, std::min(y, h - 1), w);
		const T* upper = src + At(0, std::max(y - 1, 0), w);
		T* out = dst + At(0, y, ow);
		for (int32_t x = 0; x <= w; ++x) {
			const int32_t left = std::max(x - 1, 0), right = std::min(x, w - 1);
			out[x] = Mean4(lower[left], lower[right], upper[right], upper[left]);
		}
	}
}

template <class T>
void CornersToCentres(const T* src, int32_t w, int32_t h, T* dst)
{
	const int32_t ow = w - 1;
	for (int32_t y = 0; y < h - 1; ++y) {
		const T* r0 = src + At(0, y, w);
		const T* r1 = r0 + w;
		T* out = dst + At(0, y, ow);
		for (int32_t x = 0; x < ow; ++x)
			out[x] = Mean4(r0[x + 1], r0[x], r1[x], r1[x + 1]);
	}
}

namespace {
// Doubling within one array: w x h packed at its start becomes 2w x 2h.
// Rows go from the bottom up, so output rows 2y and 2y + 1 land past input
// row y + 1 for every y > 0; row 0 reads copies of input rows 0 and 1.
template <class T>
void Upsample2xInPlace(T* data, int32_t w, int32_t h)
{
	const int32_t ow = 2 * w;
	for (int32_t y = h - 1; y >= 1; --y) {
		const T* row = data + At(0, y, w);
		UpsampleRow(row, data + At(0, y - 1, w), w, data + At(0, 2 * y, ow));
		UpsampleRow(row, data + At(0, std::min(y + 1, h - 1), w), w, data + At(0, 2 * y + 1, ow));
	}
	const std::vector<T> top(data, data + size_t(std::min(h, 2)) * size_t(w));
	const T* row0 = top.data();
	UpsampleRow(row0, row0, w, data);
	UpsampleRow(row0, h > 1 ? row0 + w : row0, w, data + ow);
}
} // namespace

namespace {
void BilinearFloat(const float* src, int32_t W, int32_t H, float* dst, int32_t w, int32_t h)
{
	// A span of 1 produces only the last column or row: no spacing needed.
	const float sx = w > 1 ? float(W - 1) / float(w - 1) : 0.0f;
	const float sy = h > 1 ? float(H - 1) / float(h - 1) : 0.0f;
	const float* lastRow = src + At(0, H - 1, W);
	for (int32_t i = 0; i < h - 1; ++i) {
		const float Y = sy * float(i);
		const int32_t r = int32_t(Y);
		const float fy = Y - float(r);
		const float* r0 = src + At(0, r, W);
		const float* r1 = src + At(0, std::min(r + 1, H - 1), W);
		float* out = dst + At(0, i, w);
		for (int32_t j = 0; j < w - 1; ++j) {
			const float X = sx * float(j);
			const int32_t c = int32_t(X);
			const int32_t c1 = std::min(c + 1, W - 1);
			const float fx = X - float(c);
			const float q00 = r0[c], q01 = r0[c1], q10 = r1[c], q11 = r1[c1];
			out[j] = (((q01 - q00) * fx + q00) + (q10 - q00) * fy) + (((q11 - q10) - q01) + q00) * (fx * fy);
		}
		out[w - 1] = (r1[W - 1] - r0[W - 1]) * fy + r0[W - 1];
	}
	float* out = dst + At(0, h - 1, w);
	for (int32_t j = 0; j < w - 1; ++j) {
		const float X = sx * float(j);
		const int32_t c = int32_t(X);
		const float fx = X - float(c);
		out[j] = fx * (lastRow[std::min(c + 1, W - 1)] - lastRow[c]) + lastRow[c];
	}
	out[w - 1] = lastRow[W - 1];
}

// Wide holds the products: int64 while both output spans stay below 2^20,
// else 128 bits.
template <class Wide, class T>
void BilinearInteger(const T* src, int32_t W, int32_t H, T* dst, int32_t w, int32_t h)
{
	const int64_t F = h - 1, G = w - 1;
	const T* lastRow = src + At(0, H - 1, W);
	for (int32_t i = 0; i < h - 1; ++i) {
		const int32_t r = int32_t(i * int64_t(H - 1) / F);
		const int64_t ly = i * int64_t(H - 1) % F;
		const T* r0 = src + At(0, r, W);
		const T* r1 = src + At(0, std::min(r + 1, H - 1), W);
		T* out = dst + At(0, i, w);
		for (int32_t j = 0; j < w - 1; ++j) {
			const int32_t c = int32_t(j * int64_t(W - 1) / G);
			const int64_t lx = j * int64_t(W - 1) % G;
			const int32_t c1 = std::min(c + 1, W - 1);
			const int64_t q00 = r0[c], q01 = r0[c1], q10 = r1[c], q11 = r1[c1];
			const Wide n = Wide(lx) * (Wide(ly) * (q11 - q10 + q00 - q01) + Wide(q01 - q00) * F) +
				Wide(G) * (q10 - q00) * ly;
			out[j] = T(q00 + int64_t(n / (Wide(F) * G)));
		}
		out[w - 1] = T(r0[W - 1] + (int64_t(r1[W - 1]) - r0[W - 1]) * ly / F);
	}
	T* out = dst + At(0, h - 1, w);
	for (int32_t j = 0; j < w - 1; ++j) {
		const int32_t c = int32_t(j * int64_t(W - 1) / G);
		const int64_t lx = j * int64_t(W - 1) % G;
		out[j] = T(lastRow[c] + (int64_t(lastRow[std::min(c + 1, W - 1)]) - lastRow[c]) * lx / G);
	}
	out[w - 1] = lastRow[W - 1];
}
} // namespace

template <class T>
void ResampleBilinear(const T* src, int32_t W, int32_t H, T* dst, int32_t w, int32_t h)
{
	if constexpr (kIsFloat<T>)
		BilinearFloat(src, W, H, dst, w, h);
	else if (w < (1 << 20) && h < (1 << 20))
		BilinearInteger<int64_t>(src, W, H, dst, w, h);
	else
		BilinearInteger<__int128>(src, W, H, dst, w, h);
}

template <class T>
void ResampleNearest(const T* src, int32_t W, int32_t H, T* dst, int32_t w, int32_t h)
{
	// The nearest of j (W - 1) / (w - 1); a span of 1 has no spacing and
	// samples 0.
	const auto nearest = [](int32_t j, int32_t in, int32_t out, float scale) -> int32_t {
		if (out < 2)
			return 0;
		int64_t k;
		if constexpr (kIsFloat<T>)
			k = int64_t(float(j) * scale + 0.5f);
		else
			k = (j * int64_t(in - 1) + (out - 1) / 2) / (out - 1);
		return int32_t(std::min<int64_t>(k, in - 1));
	};
	const float sy = h > 1 ? float(H - 1) / float(h - 1) : 0.0f;
	const float sx = w > 1 ? float(W - 1) / float(w - 1) : 0.0f;
	for (int32_t i = 0; i < h; ++i) {
		const T* row = src + At(0, nearest(i, H, h, sy), W);
		T* out = dst + At(0, i, w);
		for (int32_t j = 0; j < w; ++j)
			out[j] = row[nearest(j, W, w, sx)];
	}
}

namespace {
// Smallest and largest of n > 0 integer cells, 16 bytes at a time where the
// processor has SSE2 (x86-64 always does). SSE2 compares words signed only,
// so 16-bit cells are biased by 0x8000 for the comparison.
template <class T>
void IntegerMinMax(const T* p, int64_t n, T& min, T& max)
{
	T lo = p[0], hi = p[0];
	int64_t i = 0;
#if defined(__SSE2__)
	constexpr int64_t kLanes = 16 / sizeof(T);
	if (n >= kLanes) {
		const __m128i bias = sizeof(T) == 2 ? _mm_set1_epi16(int16_t(0x8000)) : _mm_setzero_si128();
		const auto load = [&](int64_t at) {
			return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)), bias);
		};
		__m128i vlo = load(0), vhi = vlo;
		for (i = kLanes; i + kLanes <= n; i += kLanes) {
			const __m128i v = load(i);
			if constexpr (sizeof(T) == 1) {
				vlo = _mm_min_epu8(vlo, v);
				vhi = _mm_max_epu8(vhi, v);
			} else {
				vlo = _mm_min_epi16(vlo, v);
				vhi = _mm_max_epi16(vhi, v);
			}
		}
		alignas(16) T lows[kLanes], highs[kLanes];
		_mm_store_si128(reinterpret_cast<__m128i*>(lows), _mm_xor_si128(vlo, bias));
		_mm_store_si128(reinterpret_cast<__m128i*>(highs), _mm_xor_si128(vhi, bias));
		for (int64_t k = 0; k < kLanes; ++k) {
			lo = std::min(lo, lows[k]);
			hi = std::max(hi, highs[k]);
		}
	}
#endif
	for (; i < n; ++i) {
		lo = std::min(lo, p[i]);
		hi = std::max(hi, p[i]);
	}
	min = lo;
	max = hi;
}
} // namespace

template <class T>
void ComputeGrid<T>::GetMinMax(T& min, T& max) const
{
	const int64_t n = CellCount();
	if (n == 0) {
		min = max = T(0);
		return;
	}
	if constexpr (kIsFloat<T>) {
		// Strict comparisons: NaN cells never replace the running values.
		float lo = m_data[0], hi = m_data[0];
		for (int64_t i = 1; i < n; ++i) {
			const float v = m_data[i];
			if (v < lo)
				lo = v;
			if (v > hi)
				hi = v;
		}
		min = lo;
		max = hi;
	} else {
		IntegerMinMax(m_data, n, min, max);
	}
}

template <class T>
void ComputeGrid<T>::Normalize(ComputeGrid& destination, T newMin, T newMax) const
{
	destination.Resize(m_width, m_height);
	if (destination.m_width != m_width || destination.m_height != m_height)
		return;
	T m, M;
	GetMinMax(m, M);
	const int64_t n = CellCount();
	T* out = destination.m_data;
	if constexpr (kIsFloat<T>) {
		if (m != M && newMin != newMax) {
			const float scale = (newMax - newMin) / (M - m);
			const float offset = (M * newMin - m * newMax) / (M - m);
			for (int64_t i = 0; i < n; ++i)
				out[i] = m_data[i] * scale + offset;
		} else {
			destination.FillCells(newMin);
		}
	} else {
		if (newMin == m && newMax == M) {
			destination.CopyFrom(*this);
		} else if (m == M || newMin == newMax) {
			destination.FillCells(newMin);
		} else {
			// a (M - v) + b (v - m), never negative, over M - m: rounded down.
			const int64_t a = newMin, b = newMax, span = int64_t(M) - m;
			for (int64_t i = 0; i < n; ++i)
				out[i] = T((M * a + (b - a) * m_data[i] - m * b) / span);
		}
	}
}

template <class T>
void ComputeGrid<T>::Extend(ComputeGrid& destination, int32_t mode) const
{
	const int32_t W = m_width, H = m_height, w = destination.m_width, h = destination.m_height;
	if (!m_data || !destination.m_data)
		return;
	if (W == w && H == h) {
		if (destination.m_data != m_data)
			memcpy(destination.m_data, m_data, size_t(GetDataSize()));
		return;
	}
	const int32_t cw = std::min(W, w), ch = std::min(H, h);
	if (mode == 1) {
		for (int32_t y = 0; y < h; ++y) {
			const T* row = m_data + Index(0, std::min(y, H - 1));
			T* out = destination.m_data + destination.Index(0, y);
			memcpy(out, row, size_t(cw) * sizeof(T));
			std::fill(out + cw, out + w, row[W - 1]);
		}
		return;
	}
	int32_t sx = 0, sy = 0, dx = 0, dy = 0;
	if (mode == 2) {
		sx = std::max(0, W - w) / 2;
		sy = std::max(0, H - h) / 2;
		dx = std::max(0, w - W) / 2;
		dy = std::max(0, h - H) / 2;
	}
	for (int32_t y = 0; y < ch; ++y)
		memcpy(destination.m_data + destination.Index(dx, y + dy), m_data + Index(sx, y + sy), size_t(cw) * sizeof(T));
}

template <class T>
void ComputeGrid<T>::Resample(ComputeGrid& destination, bool bInterpolate, bool bNormalize) const
{
	const int32_t W = m_width, H = m_height, w = destination.m_width, h = destination.m_height;
	if (!m_data || !destination.m_data)
		return;
	if (W == w && H == h) {
		if (destination.m_data != m_data)
			memcpy(destination.m_data, m_data, size_t(GetDataSize()));
		return;
	}
	if (CellCount() == 1) {
		destination.FillCells(m_data[0]);
		return;
	}
	T min = 0, max = 0;
	if (bNormalize) {
		GetMinMax(min, max);
		if (min == max) {
			destination.FillCells(min);
			return;
		}
	}
	const T* src = m_data;
	T* dst = destination.m_data;
	if (!bInterpolate)
		ResampleNearest(src, W, H, dst, w, h);
	else if (w == 2 * int64_t(W) && h == 2 * int64_t(H))
		Upsample2x(src, W, H, dst);
	else if (W == 2 * int64_t(w) && H == 2 * int64_t(h))
		Downsample2x(src, W, H, dst);
	else if (w == W + int64_t(1) && h == H + int64_t(1))
		CentresToCorners(src, W, H, dst);
	else if (w == W - 1 && h == H - 1)
		CornersToCentres(src, W, H, dst);
	else
		ResampleBilinear(src, W, H, dst, w, h);
	if (bNormalize)
		destination.Normalize(destination, min, max);
}

template <class T>
void ComputeGrid<T>::Smooth(ComputeGrid& destination, int32_t nDegree, bool bFast, bool bNormalize) const
{
	const int32_t W = m_width, H = m_height;
	if (&destination == this)
		return; // the kernels need the source while they write
	if (W < 2 || H < 2 || nDegree < 1) {
		destination.CopyFrom(*this);
		return;
	}
	destination.Resize(W, H);
	if (destination.m_width != W || destination.m_height != H)
		return;
	T min = 0, max = 0;
	if (bNormalize) {
		GetMinMax(min, max);
		if (min == max) {
			destination.FillCells(min);
			return;
		}
	}
	T* dst = destination.m_data;
	if (W % 2 || H % 2) {
		// Smoothed at even sizes, the last column and row repeated, then
		// cropped back; dst's storage holds the halved grid meanwhile.
		const int32_t W2 = W + W % 2, H2 = H + H % 2;
		ComputeGrid temp;
		temp.Resize(W2, H2, false); // every cell is written by the extension
		if (!temp.m_data)
			return;
		Extend(temp, 1);
		for (int32_t k = 0; k < nDegree; ++k) {
			Downsample2x(temp.m_data, W2, H2, dst);
			Upsample2x(dst, W2 / 2, H2 / 2, temp.m_data);
		}
		temp.Extend(destination, 0);
	} else if (!bFast) {
		// Even sizes need no temporary: the halved grid lies packed at the
		// start of dst's storage and doubles in place (halving works in
		// place too, each output at or before what it reads).
		const T* input = m_data;
		for (int32_t k = 0; k < nDegree; ++k) {
			Downsample2x(input, W, H, dst);
			Upsample2xInPlace(dst, W / 2, H / 2);
			input = dst;
		}
	} else {
		// A pyramid in dst's storage: as many doublings as halvings.
		int32_t cw = W / 2, ch = H / 2, levels = 1;
		Downsample2x(m_data, W, H, dst);
		for (int32_t k = 0; k < nDegree && cw > 2 && ch > 2 && cw % 2 == 0 && ch % 2 == 0; ++k) {
			Downsample2x(dst, cw, ch, dst);
			cw /= 2;
			ch /= 2;
			++levels;
		}
		for (int32_t k = 0; k < levels; ++k) {
			Upsample2xInPlace(dst, cw, ch);
			cw *= 2;
			ch *= 2;
		}
	}
	if (bNormalize)
		destination.Normalize(destination, min, max);
}

#define MOR_GRID_PROCESS(T)                                                                        \
	template void Upsample2x(const T*, int32_t, int32_t, T*);                                      \
	template void Downsample2x(const T*, int32_t, int32_t, T*);                                    \
	template void CentresToCorners(const T*, int32_t, int32_t, T*);                                \
	template void CornersToCentres(const T*, int32_t, int32_t, T*);                                \
	template void ResampleBilinear(const T*, int32_t, int32_t, T*, int32_t, int32_t);              \
	template void ResampleNearest(const T*, int32_t, int32_t, T*, int32_t, int32_t);               \
	template void ComputeGrid<T>::GetMinMax(T&, T&) const;                                         \
	template void ComputeGrid<T>::Normalize(ComputeGrid<T>&, T, T) const;                          \
	template void ComputeGrid<T>::Extend(ComputeGrid<T>&, int32_t) const;                          \
	template void ComputeGrid<T>::Resample(ComputeGrid<T>&, bool, bool) const;                     \
	template void ComputeGrid<T>::Smooth(ComputeGrid<T>&, int32_t, bool, bool) const;
MOR_GRID_PROCESS(uint8)
MOR_GRID_PROCESS(uint16)
MOR_GRID_PROCESS(float)
#undef MOR_GRID_PROCESS

} // namespace MOR
