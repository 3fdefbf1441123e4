// Rays and segments against the ground: march in steps that cross one
// 600-unit cell horizontally (2000 units for steep lines), bounded by the
// map's box and 16384 steps, until the line passes from above the surface to
// below it; then bisect the last step down to 0.05 units.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"

namespace VEX {

namespace {

std::atomic<bool> g_traceAvx2Allowed{true};

bool TraceUsesAvx2()
{
	static const bool has = __builtin_cpu_supports("avx2");
	return has && g_traceAvx2Allowed.load(std::memory_order_relaxed);
}

struct Vec {
	double x, y, z;
	Vec operator+(const Vec& o) const { return {x + o.x, y + o.y, z + o.z}; }
	Vec operator*(double k) const { return {x * k, y * k, z * k}; }
};

Vec Select(bool first, const Vec& a, const Vec& b)
{
	return {first ? a.x : b.x, first ? a.y : b.y, first ? a.z : b.z};
}

// Truncation toward zero that saturates: points far off the map (or NaN
// from a caller) still sample the map's edge.
int32_t Unit(double v)
{
	return v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : v == v ? int32_t(v) : 0;
}

// One halving of the segment A..B that holds the crossing. Which half holds
// it is a coin toss at every halving; the compiler may still branch on the
// selects, but a mask built by hand measured no faster.
template <class Below>
inline __attribute__((always_inline)) void Halve(Below below, Vec& A, Vec& B)
{
	const Vec M = (A + B) * 0.5;
	const bool under = below(M);
	A = Select(under, A, M);
	B = Select(under, M, B);
}

// Two halvings at once: both midpoints the second could take are sampled
// beside the first, so no sample waits on another's outcome. The midpoints
// chosen are those of two Halve calls.
template <class Below>
inline __attribute__((always_inline)) void Halve2(Below below, Vec& A, Vec& B)
{
	const Vec M = (A + B) * 0.5;
	const Vec L = (A + M) * 0.5, R = (M + B) * 0.5;
	const bool under = below(M), underL = below(L), underR = below(R);
	const Vec A1 = Select(under, A, M), B1 = Select(under, M, B), M1 = Select(under, L, R);
	const bool under1 = under ? underL : underR;
	A = Select(under1, A1, M1);
	B = Select(under1, M1, B1);
}

// The bisection on a surface read from the terrain's arrays: halvings in
// pairs.
template <class Surface>
void Bisect(const Surface& S, Vec& A, Vec& B, int halvings)
{
	auto below = [&](const Vec& p) __attribute__((always_inline)) { return S(Unit(p.x), Unit(p.y)) > p.z; };
	for (; halvings >= 2; halvings -= 2)
		Halve2(below, A, B);
	if (halvings)
		Halve(below, A, B);
}

// The four surfaces, sampled at whole world units.
struct HeightSurface {
	const Terrain& t;
	int32_t operator()(int32_t x, int32_t y) const { return GetTerrainHeightUnbranched(t, x, y); }
	// The same for points in the map, off its first unit and its last
	// vertex, where GetHeight clamps nothing.
	double InnerEnd(bool row) const { return double(Terrain::kCellSize) * ((row ? t.m_height : t.m_width) - 1); }
	int32_t Inner(int32_t x, int32_t y) const
	{
		const uint32_t cx = uint32_t(x) / 600, cy = uint32_t(y) / 600;
		const int32_t fx = x - int32_t(cx) * 600, fy = y - int32_t(cy) * 600;
		const uint16_t* row = t.m_heights + cy * uint32_t(t.m_width) + cx;
		const int32_t w = t.m_width;
		return int32_t(uint32_t(detail::CornerSum(fx, fy, row[0], row[1], row[w], row[w + 1])) / 600) * 2;
	}
};

struct WaterSurface {
	const Terrain& t;
	int32_t operator()(int32_t x, int32_t y) const
	{
		return std::max(GetTerrainHeightUnbranched(t, x, y), t.GetWaterHeight({x, y, MOR::nInvalidZ}));
	}
};

// The nearest height vertex, straight from the array: no interpolation, no
// water.
struct VertexSurface {
	const Terrain& t;
	int32_t W, H;
	int32_t operator()(int32_t x, int32_t y) const
	{
		const int32_t col = int32_t(std::clamp<int64_t>(int64_t(x) + 300, 0, std::max(W - 1, 0)) / Terrain::kCellSize);
		const int32_t row = int32_t(std::clamp<int64_t>(int64_t(y) + 300, 0, std::max(H - 1, 0)) / Terrain::kCellSize);
		return 2 * int32_t(t.m_heights[size_t(std::min(row, t.m_height - 1)) * size_t(t.m_width) +
										size_t(std::min(col, t.m_width - 1))]);
	}
};

struct WalkableSurface {
	int32_t operator()(int32_t x, int32_t y) const { return GetWalkableSurfaceZ({x, y, MOR::nInvalidZ}); }
};

// A call per sample, under the walkable lock: no sample beyond those needed.
void Bisect(const WalkableSurface& S, Vec& A, Vec& B, int halvings)
{
	auto below = [&](const Vec& p) { return S(Unit(p.x), Unit(p.y)) > p.z; };
	for (; halvings > 0; --halvings)
		Halve(below, A, B);
}

// The column (or row) of cells that GetHeight reads for a coordinate.
inline int32_t CellOf(int32_t u, int32_t last)
{
	return std::min((u < 1 ? 0 : u) / 600, last);
}

// The least corner sum (detail::CornerSum) whose height, 2 (sum / 600),
// lies above z: the bisection's test without a division.
inline int32_t LeastSumAbove(double z)
{
	if (z < 0)
		return 0;
	if (!(z < 131070)) // above every height, or NaN
		return INT32_MAX;
	return 600 * (int32_t(z) / 2 + 1);
}

// Three halvings at once in one cell, in lanes: the seven midpoints the
// three could take (each worked out as Halve works it out, from the ends it
// would have), all seven sampled, then the three outcomes read in turn.
// The sample is belowInCell's: Unit saturates at the int32 range and gives
// 0 for NaN, which the lanes' conversion (INT32_MIN past the range, after
// a clamp at the top) meets through the clamp at 0; LeastSumAbove is
// 600 (floor(z / 2) + 1), below z < 131070, as a whole number in doubles.
struct CellCorners {
	int32_t x0, y0, v00, v10, v01, v11;
};

[[gnu::target("avx2")]] inline __attribute__((always_inline)) int BelowInCell4(const CellCorners& c, __m256d X,
																				 __m256d Y, __m256d Z)
{
	const __m256d top = _mm256_set1_pd(2147483647.0);
	const __m128i zero = _mm_setzero_si128(), k600 = _mm_set1_epi32(600);
	const __m128i ux = _mm_max_epi32(_mm256_cvttpd_epi32(_mm256_min_pd(top, X)), zero);
	const __m128i uy = _mm_max_epi32(_mm256_cvttpd_epi32(_mm256_min_pd(top, Y)), zero);
	const __m128i fx = _mm_min_epi32(_mm_sub_epi32(ux, _mm_set1_epi32(c.x0)), k600);
	const __m128i fy = _mm_min_epi32(_mm_sub_epi32(uy, _mm_set1_epi32(c.y0)), k600);
	const __m128i v10 = _mm_set1_epi32(c.v10), v01 = _mm_set1_epi32(c.v01);
	const __m128i d = _mm_sub_epi32(fx, fy), s = _mm_srai_epi32(d, 31), ds = _mm_and_si128(d, s);
	const __m128i third = _mm_xor_si128(v10, _mm_and_si128(_mm_xor_si128(v10, v01), s));
	const __m128i sum = _mm_add_epi32(
		_mm_add_epi32(_mm_mullo_epi32(third, _mm_sub_epi32(_mm_xor_si128(d, s), s)),
					  _mm_mullo_epi32(_mm_set1_epi32(c.v11), _mm_add_epi32(fy, ds))),
		_mm_mullo_epi32(_mm_set1_epi32(c.v00), _mm_sub_epi32(k600, _mm_sub_epi32(fx, ds))));
	// floor(z / 2) as floor(floor(z) / 2): halving a tiny negative z would
	// round to -0.
	const __m256d down = _mm256_round_pd(Z, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
	const __m256d least = _mm256_mul_pd(
		_mm256_add_pd(_mm256_round_pd(_mm256_mul_pd(down, _mm256_set1_pd(0.5)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
					  _mm256_set1_pd(1)),
		_mm256_set1_pd(600));
	const __m256d under = _mm256_and_pd(_mm256_cmp_pd(_mm256_cvtepi32_pd(sum), least, _CMP_GE_OQ),
										_mm256_cmp_pd(Z, _mm256_set1_pd(131070), _CMP_LT_OQ));
	return _mm256_movemask_pd(under);
}

// Points as [x, y, z, 0] to lanes: the x, y and z of four points.
[[gnu::target("avx2")]] inline __attribute__((always_inline)) void Lanes(__m256d p0, __m256d p1, __m256d p2,
																		  __m256d p3, __m256d& X, __m256d& Y,
																		  __m256d& Z)
{
	const __m256d xz01 = _mm256_unpacklo_pd(p0, p1), y01 = _mm256_unpackhi_pd(p0, p1);
	const __m256d xz23 = _mm256_unpacklo_pd(p2, p3), y23 = _mm256_unpackhi_pd(p2, p3);
	X = _mm256_permute2f128_pd(xz01, xz23, 0x20);
	Z = _mm256_permute2f128_pd(xz01, xz23, 0x31);
	Y = _mm256_permute2f128_pd(y01, y23, 0x20);
}

[[gnu::target("avx2")]] void HalveInCell3(const CellCorners& c, Vec& A, Vec& B, int& halvings)
{
	const __m256d half = _mm256_set1_pd(0.5);
	alignas(32) double p[9][4];
	__m256d a = _mm256_setr_pd(A.x, A.y, A.z, 0), b = _mm256_setr_pd(B.x, B.y, B.z, 0);
	for (; halvings >= 3; halvings -= 3) {
		const __m256d m = _mm256_mul_pd(_mm256_add_pd(a, b), half);
		const __m256d l = _mm256_mul_pd(_mm256_add_pd(a, m), half), r = _mm256_mul_pd(_mm256_add_pd(m, b), half);
		const __m256d ll = _mm256_mul_pd(_mm256_add_pd(a, l), half), lr = _mm256_mul_pd(_mm256_add_pd(l, m), half);
		const __m256d rl = _mm256_mul_pd(_mm256_add_pd(m, r), half), rr = _mm256_mul_pd(_mm256_add_pd(r, b), half);
		__m256d X, Y, Z;
		Lanes(m, l, r, m, X, Y, Z);
		const unsigned first = unsigned(BelowInCell4(c, X, Y, Z));
		Lanes(ll, lr, rl, rr, X, Y, Z);
		const unsigned second = unsigned(BelowInCell4(c, X, Y, Z));
		_mm256_store_pd(p[0], a), _mm256_store_pd(p[1], ll), _mm256_store_pd(p[2], l);
		_mm256_store_pd(p[3], lr), _mm256_store_pd(p[4], m), _mm256_store_pd(p[5], rl);
		_mm256_store_pd(p[6], r), _mm256_store_pd(p[7], rr), _mm256_store_pd(p[8], b);
		// Under the midpoint: the crossing lies before it.
		const unsigned right = ~first & 1;
		const unsigned quarter = right * 2 + (~(first >> (1 + right)) & 1);
		const unsigned eighth = quarter * 2 + (~(second >> quarter) & 1);
		a = _mm256_load_pd(p[eighth]);
		b = _mm256_load_pd(p[eighth + 1]);
	}
	_mm256_store_pd(p[0], a), _mm256_store_pd(p[1], b);
	A = {p[0][0], p[0][1], p[0][2]};
	B = {p[1][0], p[1][1], p[1][2]};
}

// Once both ends lie in one cell, so does every midpoint: its corners stay
// in registers, and the sample is compared with z as an integer sum, with
// no division. The heights are GetHeight's, step for step.
void Bisect(const HeightSurface& S, Vec& A, Vec& B, int halvings)
{
	const Terrain& t = S.t;
	const int32_t lastX = t.m_width - 2, lastY = t.m_height - 2;
	auto below = [&](const Vec& p) __attribute__((always_inline)) { return S(Unit(p.x), Unit(p.y)) > p.z; };
	int32_t cx, cy;
	for (;; --halvings) {
		if (halvings <= 0)
			return;
		cx = CellOf(Unit(A.x), lastX), cy = CellOf(Unit(A.y), lastY);
		if (cx == CellOf(Unit(B.x), lastX) && cy == CellOf(Unit(B.y), lastY))
			break;
		Halve(below, A, B);
	}
	const int32_t w = t.m_width, x0 = cx * 600, y0 = cy * 600;
	const uint16_t* row = t.m_heights + cy * w + cx;
	const int32_t v00 = row[0], v10 = row[1], v01 = row[w], v11 = row[w + 1];
	auto belowInCell = [&](const Vec& p) __attribute__((always_inline)) {
		const int32_t ux = Unit(p.x), uy = Unit(p.y);
		const int32_t fx = std::min((ux < 1 ? 0 : ux) - x0, 600), fy = std::min((uy < 1 ? 0 : uy) - y0, 600);
		return detail::CornerSum(fx, fy, v00, v10, v01, v11) >= LeastSumAbove(p.z);
	};
	if (halvings >= 3 && TraceUsesAvx2())
		HalveInCell3({x0, y0, v00, v10, v01, v11}, A, B, halvings);
	for (; halvings >= 2; halvings -= 2)
		Halve2(belowInCell, A, B);
	if (halvings)
		Halve(belowInCell, A, B);
}

// The least corner sum (detail::CornerSum) whose height, 2 (sum / 600),
// is at or above z, in each lane: 600 ceil(z / 2), taken as 600
// ceil(ceil(z) / 2) so that no halving rounds. Far off the heights' range
// (or infinite) it still orders every sum as the height would; NaN fails
// every comparison as the height's does.
[[gnu::target("avx2")]] inline __attribute__((always_inline)) __m256d LeastSumAtOrAbove(__m256d z)
{
	const __m256d up = _mm256_round_pd(z, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
	const __m256d halfUp =
		_mm256_round_pd(_mm256_mul_pd(up, _mm256_set1_pd(0.5)), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
	return _mm256_mul_pd(halfUp, _mm256_set1_pd(600));
}

// Four of the march's in-map steps at a time, while all four lie before its
// last: P + V, P + 2V, ... added one after another as the one-step loop
// adds them, and each height (HeightSurface::Inner) worked out exactly in
// lanes: every integer stays below 2^31, a division by 600 is the floor of
// (u + 0.5) / 600 rounded (its error stays far below the 1/1200 margin),
// and the corner words are read two heights at a time. On the first step
// that ends under the surface, A and P are that step's ends and i its
// count; else P and i stand past the steps taken.
[[gnu::target("avx2")]] bool StepsInMap(const Terrain& t, const Vec& V, Vec& P, Vec& A, double& steps, double n)
{
	const __m256d v = _mm256_setr_pd(V.x, V.y, V.z, 0);
	const __m256d half = _mm256_set1_pd(0.5), inv600 = _mm256_set1_pd(1.0 / 600), k600 = _mm256_set1_pd(600);
	const __m256d width = _mm256_set1_pd(double(t.m_width)), zero = _mm256_setzero_pd();
	const __m256d sign = _mm256_set1_pd(-0.0);
	const __m128i low = _mm_set1_epi32(0xffff);
	const uint16_t* h0 = t.m_heights;
	const uint16_t* h1 = t.m_heights + t.m_width;
	auto word = [](const uint16_t* p) __attribute__((always_inline)) {
		int w;
		__builtin_memcpy(&w, p, 4);
		return w;
	};
	__m256d q = _mm256_setr_pd(P.x, P.y, P.z, 0);
	double i = steps;
	for (; i + 4 < n; i += 4) {
		const __m256d q1 = _mm256_add_pd(q, v), q2 = _mm256_add_pd(q1, v), q3 = _mm256_add_pd(q2, v),
					  q4 = _mm256_add_pd(q3, v);
		const __m256d xz12 = _mm256_unpacklo_pd(q1, q2), y12 = _mm256_unpackhi_pd(q1, q2);
		const __m256d xz34 = _mm256_unpacklo_pd(q3, q4), y34 = _mm256_unpackhi_pd(q3, q4);
		const __m256d X = _mm256_permute2f128_pd(xz12, xz34, 0x20), Z = _mm256_permute2f128_pd(xz12, xz34, 0x31);
		const __m256d Y = _mm256_permute2f128_pd(y12, y34, 0x20);
		// Whole units, their cells and the offsets in them, all exact.
		const __m256d ux = _mm256_round_pd(X, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
		const __m256d uy = _mm256_round_pd(Y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
		const __m256d cx = _mm256_round_pd(_mm256_mul_pd(_mm256_add_pd(ux, half), inv600),
										   _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
		const __m256d cy = _mm256_round_pd(_mm256_mul_pd(_mm256_add_pd(uy, half), inv600),
										   _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
		const __m256d fx = _mm256_sub_pd(ux, _mm256_mul_pd(cx, k600)), fy = _mm256_sub_pd(uy, _mm256_mul_pd(cy, k600));
		const __m128i cell = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(cy, width), cx));
		const uint64_t c01 = uint64_t(_mm_cvtsi128_si64(cell)), c23 = uint64_t(_mm_extract_epi64(cell, 1));
		const uint32_t c0 = uint32_t(c01), c1 = uint32_t(c01 >> 32), c2 = uint32_t(c23), c3 = uint32_t(c23 >> 32);
		const __m128i w0 = _mm_setr_epi32(word(h0 + c0), word(h0 + c1), word(h0 + c2), word(h0 + c3));
		const __m128i w1 = _mm_setr_epi32(word(h1 + c0), word(h1 + c1), word(h1 + c2), word(h1 + c3));
		const __m256d v00 = _mm256_cvtepi32_pd(_mm_and_si128(w0, low)), v10 = _mm256_cvtepi32_pd(_mm_srli_epi32(w0, 16));
		const __m256d v01 = _mm256_cvtepi32_pd(_mm_and_si128(w1, low)), v11 = _mm256_cvtepi32_pd(_mm_srli_epi32(w1, 16));
		// detail::CornerSum, lane by lane: the products and sums are whole
		// numbers below 2^26. d's sign picks the triangle (d is +0 when fx
		// == fy, where the third corner's weight is 0).
		const __m256d d = _mm256_sub_pd(fx, fy), ds = _mm256_min_pd(d, zero);
		const __m256d third = _mm256_blendv_pd(v10, v01, d);
		const __m256d sum = _mm256_add_pd(
			_mm256_add_pd(_mm256_mul_pd(third, _mm256_andnot_pd(sign, d)), _mm256_mul_pd(v11, _mm256_add_pd(fy, ds))),
			_mm256_mul_pd(v00, _mm256_sub_pd(k600, _mm256_sub_pd(fx, ds))));
		const int under = _mm256_movemask_pd(_mm256_cmp_pd(sum, LeastSumAtOrAbove(Z), _CMP_GE_OQ));
		if (under) {
			// The group's points again, by the same additions.
			const int k = __builtin_ctz(unsigned(under));
			alignas(32) double ends[5][4];
			__m256d e = q;
			_mm256_store_pd(ends[0], e);
			for (int j = 1; j <= 4; ++j)
				e = _mm256_add_pd(e, v), _mm256_store_pd(ends[j], e);
			A = {ends[k][0], ends[k][1], ends[k][2]};
			P = {ends[k + 1][0], ends[k + 1][1], ends[k + 1][2]};
			steps = i + (k + 1);
			return true;
		}
		q = q4;
	}
	alignas(32) double last[4];
	_mm256_store_pd(last, q);
	P = {last[0], last[1], last[2]};
	steps = i;
	return false;
}

// Halvings that bring a step of horizontal length t down to 0.05.
inline int HalvingsFor(double t)
{
	int halvings = 0;
	for (; t > 0.05; t *= 0.5)
		++halvings;
	return halvings;
}

template <class Surface>
bool March(const Surface& S, const Vec& O, const Vec& D, bool segment, double W, double H, Vec& out)
{
	auto below = [&](const Vec& p, bool inclusive) __attribute__((always_inline)) {
		const double s = S(Unit(p.x), Unit(p.y));
		return inclusive ? s >= p.z : s > p.z;
	};
	if (segment && D.x == 0 && D.y == 0) {
		const double s = S(Unit(O.x), Unit(O.y));
		if ((O.z + D.z - s) * (O.z - s) >= 0)
			return false;
		out = {O.x, O.y, s};
		return true;
	}
	const double L = std::sqrt(D.x * D.x + D.y * D.y + D.z * D.z);
	if (!(L >= 0.1)) // NaN too
		return false;
	const Vec d = D * (1 / L);
	const double hl = std::sqrt(d.x * d.x + d.y * d.y);
	double s = hl > 0.1 ? 600 / hl : 2000;
	if (segment)
		s = std::min(s, L);
	const Vec V = d * s;
	// Counted before the steps, so the count is ready when they end.
	int halvings = HalvingsFor(hl * s);
	double n = 16384;
	if (V.x < -0.01)
		n = std::min(n, -std::trunc(O.x / V.x) - 1);
	else if (V.x > 0.01)
		n = std::min(n, std::trunc((W - O.x) / V.x) - 1);
	if (V.y < -0.01)
		n = std::min(n, -std::trunc(O.y / V.y) - 1);
	else if (V.y > 0.01)
		n = std::min(n, std::trunc((H - O.y) / V.y) - 1);
	if (V.z < -0.01)
		n = std::min(n, 1 - std::trunc(O.z / V.z));
	else if (V.z > 0.01)
		n = std::min(n, std::trunc(65536 / V.z));
	if (segment)
		n = std::min(n, std::trunc(L / s) + 1);
	if (!(n > 0))
		return false;
	const Vec E0 = O + D;
	Vec P = O, A, B;
	double i = 0, i1 = 0;
	// Out of the ground first, then on to the step that ends under it.
	auto steps = [&](auto below, auto ahead) __attribute__((always_inline)) {
		while (below(P, false) && i < n)
			P = P + V, ++i;
		if (i >= n)
			return false;
		i1 = i;
		if (ahead()) {
			B = P;
			return true;
		}
		for (;;) {
			A = P;
			P = segment && i + 1 >= n ? E0 : P + V;
			++i;
			if (below(P, true)) {
				B = P;
				return true;
			}
			if (i >= n)
				return false;
		}
	};
	bool crossed;
	if constexpr (requires { S.Inner(0, 0); }) {
		// The steps' coordinates run from O's to the last step's one way, so
		// when both ends (and the segment's end) keep a unit inside the map,
		// every step samples without clamps; the margin dwarfs the rounding
		// of 16384 additions.
		auto inside = [&](double o, double v, double e, double end) {
			const double last = o + v * n, lo = 2, hi = end - 2; // NaN fails
			return o >= lo && o <= hi && last >= lo && last <= hi && e >= lo && e <= hi;
		};
		if (inside(O.x, V.x, segment ? E0.x : O.x, S.InnerEnd(false)) &&
			inside(O.y, V.y, segment ? E0.y : O.y, S.InnerEnd(true)))
			crossed = steps(
				[&](const Vec& p, bool inclusive) __attribute__((always_inline)) {
					const double s = S.Inner(int32_t(p.x), int32_t(p.y));
					return inclusive ? s >= p.z : s > p.z;
				},
				[&] { return TraceUsesAvx2() && StepsInMap(S.t, V, P, A, i, n); });
		else {
			// A line that leaves the map still starts inside it: the steps
			// before it comes within a unit of the edge (one short, for the
			// additions' rounding) go four at a time, the rest with clamps.
			auto room = [&](double o, double v, double end) {
				const double lo = 2, hi = end - 2;
				if (!(o >= lo && o <= hi)) // NaN too, as is v below
					return 0.0;
				const double k = v > 0 ? (hi - o) / v : v < 0 ? (lo - o) / v : v == 0 ? 16384.0 : 0.0;
				return std::floor(std::min(k, 16384.0)) - 1;
			};
			const double inMap = std::min(n, std::min(room(O.x, V.x, S.InnerEnd(false)), room(O.y, V.y, S.InnerEnd(true))));
			crossed = steps(below, [&] { return TraceUsesAvx2() && StepsInMap(S.t, V, P, A, i, inMap); });
		}
	} else {
		crossed = steps(below, [] { return false; });
	}
	if (!crossed)
		return false;
	const Vec E = i1 * s > L ? O + V * (i1 + 1) : E0;
	if (i * s > L && below(E, false))
		B = E, A = O, halvings = HalvingsFor(L);
	Bisect(S, A, B, halvings);
	const Vec hit = (A + B) * 0.5;
	if (segment) {
		const double h[3] = {hit.x, hit.y, hit.z}, o[3] = {O.x, O.y, O.z}, dd[3] = {D.x, D.y, D.z};
		for (int axis = 0; axis < 3; ++axis)
			if (dd[axis] > 0 ? h[axis] > o[axis] + dd[axis] + 0.00001 : h[axis] < o[axis] + dd[axis] - 0.00001)
				return false;
	}
	out = hit;
	return true;
}

} // namespace

namespace {

Vec ToVec(const MOR::Pointf& p)
{
	return {double(p.x), double(p.y), double(p.z)};
}

template <class Surface>
bool Trace(const Surface& S, MOR::Pointf& result, const MOR::Pointf& origin, const MOR::Pointf& vector,
		   bool segment, int32_t W, int32_t H)
{
	Vec out;
	if (!March(S, ToVec(origin), ToVec(vector), segment, W, H, out))
		return false;
	result = {float(out.x), float(out.y), float(out.z)};
	return true;
}

} // namespace

void AllowTerrainTraceAvx2(bool allow)
{
	g_traceAvx2Allowed.store(allow, std::memory_order_relaxed);
}

bool Terrain::IntersectRay(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
						   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WaterSurface{terrain}, result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegment(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
							   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WaterSurface{terrain}, result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayHeight(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
								 const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(HeightSurface{terrain}, result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentHeight(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									 const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(HeightSurface{terrain}, result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayVertices(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
								   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(VertexSurface{terrain, W, H}, result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentVertices(MOR::Pointf& result, const Terrain& terrain, const MOR::Pointf& origin,
									   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(VertexSurface{terrain, W, H}, result, origin, vector, true, W, H);
}

bool Terrain::IntersectRayWalkable(MOR::Pointf& result, const Terrain&, const MOR::Pointf& origin,
								   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WalkableSurface{}, result, origin, vector, false, W, H);
}

bool Terrain::IntersectSegmentWalkable(MOR::Pointf& result, const Terrain&, const MOR::Pointf& origin,
									   const MOR::Pointf& vector, int32_t W, int32_t H)
{
	return Trace(WalkableSurface{}, result, origin, vector, true, W, H);
}

bool Terrain::Intersect(const MOR::Pointf& origin, const MOR::Pointf& vector, MOR::Pointf& result, int flags) const
{
	if (!m_heights || m_width < 2 || m_height < 2)
		return false;
	using Operation = bool (*)(MOR::Pointf&, const Terrain&, const MOR::Pointf&, const MOR::Pointf&, int32_t, int32_t);
	static constexpr Operation kOperations[4][2] = {
		{IntersectRayHeight, IntersectSegmentHeight},
		{IntersectRay, IntersectSegment},
		{IntersectRayVertices, IntersectSegmentVertices},
		{IntersectRayWalkable, IntersectSegmentWalkable},
	};
	const int surface = flags & 0x10 ? 3 : flags & 0x4 ? 2 : flags & 0x1 ? 1 : 0;
	return kOperations[surface][flags & 0x8 ? 1 : 0](result, *this, origin, vector, m_worldWidth, m_worldHeight);
}

int Terrain::TraceSegment(const MOR::Point& start, const MOR::Point& dir, MOR::Point& hit, int flags) const
{
	const MOR::Pointf origin{float(start.x), float(start.y), float(start.z)};
	const MOR::Pointf vector{float(dir.x), float(dir.y), float(dir.z)};
	MOR::Pointf out;
	if (!Intersect(origin, vector, out, flags))
		return 0;
	hit = {int32_t(out.x), int32_t(out.y), int32_t(out.z)};
	return 1;
}

} // namespace VEX
