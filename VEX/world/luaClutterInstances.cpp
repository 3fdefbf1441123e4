// The instances of a clutter patch object, computed on demand from the
// rules, the terrain grids and a random stream per 4 x 4-cell block, and the
// grass density the expected counts scale with.
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/quaternion.hpp>

#include <emmintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "MOR/math/crColor.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/luaClutter.h"

namespace VEX {

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr float kMinutesToRadians = 0.00029088822f;
constexpr int32_t kBlockCells = 4;
constexpr int32_t kCandidates = 64;
constexpr int kBatch = 32; // instances finished together

// The mixing step of the random stream; shifts copy the sign bit.
int64_t Mix(int64_t z)
{
	z ^= z >> 30;
	z = int64_t(uint64_t(z) * 0xBF58476D1CE4E5B9ull);
	z ^= z >> 27;
	z = int64_t(uint64_t(z) * 0x94D049BB133111EBull);
	z ^= z >> 31;
	return z;
}
int64_t Next(int64_t r) { return Mix(int64_t(uint64_t(r) + kGolden)); }
uint32_t U31(int64_t r) { return uint32_t((uint64_t(r) >> 32) ^ uint64_t(r)) & 0x7FFFFFFFu; }
int64_t U1025(int64_t r) { return int64_t(uint64_t(r) % 1025); }

// The radical inverse of n in base b: the Halton sequence's coordinate.
float RadicalInverse(int64_t n, int32_t b)
{
	float f = 1, s = 0;
	while (n > 0) {
		f /= float(b);
		s += float(n % b) * f;
		n /= b;
	}
	return s;
}

// trunc(2400 H_b(h)) for both bases: base 3 by the float sums of the loop,
// base 2 exactly by reversing the bits. Over the indices blocks reach in
// practice both are computed once and kept side by side, so that a point
// is one read.
class HaltonPoints {
public:
	static constexpr int64_t kTabled = 1 << 17;

	struct Point {
		int32_t x, y;
	};
	Point At(int64_t h) const
	{
		if (h >= 0 && h < kTabled) [[likely]] {
			const Pair p = m_points[size_t(h)];
			return {p.x, p.y};
		}
		return {X(h), int32_t(2400.0f * RadicalInverse(h, 3))};
	}

	static const HaltonPoints& Get()
	{
		static const HaltonPoints points;
		return points;
	}
	int32_t X(int64_t h) const
	{
		if (h <= 0 || h >= (int64_t(1) << 24))
			return int32_t(2400.0f * RadicalInverse(h, 2));
		// The float loop adds exact powers of two: the bit-reversed index.
		const uint32_t bits = uint32_t(std::bit_width(uint64_t(h)));
		const uint32_t reversed = ReverseBits(uint32_t(h)) >> (32 - bits);
		// reversed / 2^bits, by its exact power of two (bits is 1 .. 24).
		return int32_t(2400.0f * (float(reversed) * std::bit_cast<float>((127u - bits) << 23)));
	}

private:
	struct Pair {
		int16_t x, y;
	};
	HaltonPoints() : m_points(kTabled)
	{
		for (int64_t h = 0; h < kTabled; ++h)
			m_points[size_t(h)] = {int16_t(X(h)), int16_t(2400.0f * RadicalInverse(h, 3))};
	}
	static uint32_t ReverseBits(uint32_t v)
	{
		v = (v >> 1 & 0x55555555u) | (v & 0x55555555u) << 1;
		v = (v >> 2 & 0x33333333u) | (v & 0x33333333u) << 2;
		v = (v >> 4 & 0x0F0F0F0Fu) | (v & 0x0F0F0F0Fu) << 4;
		v = (v >> 8 & 0x00FF00FFu) | (v & 0x00FF00FFu) << 8;
		return v >> 16 | v << 16;
	}
	std::vector<Pair> m_points;
};

// The cell's value, or the grid's default outside it (0 without a grid).
template <class Grid>
inline __attribute__((always_inline)) uint32_t CellOr(const Grid* grid, int32_t x, int32_t y)
{
	if (!grid)
		return 0;
	return grid->IsInside(x, y) ? grid->GetValue(x, y) : grid->m_default;
}

uint8_t TypeAt(const Terrain& terrain, int32_t x, int32_t y)
{
	if (!terrain.m_types || terrain.m_typeWidth <= 0 || terrain.m_typeHeight <= 0)
		return 0;
	const int32_t cx = std::clamp(x / Clutter::kCellSize, 0, terrain.m_typeWidth - 1);
	const int32_t cy = std::clamp(y / Clutter::kCellSize, 0, terrain.m_typeHeight - 1);
	return terrain.m_types[size_t(cy) * size_t(terrain.m_typeWidth) + size_t(cx)];
}

// The same for every point of cell x, y, without the division.
inline __attribute__((always_inline)) uint8_t CellType(const Terrain& terrain, int32_t x, int32_t y)
{
	if (!terrain.m_types || terrain.m_typeWidth <= 0 || terrain.m_typeHeight <= 0)
		return 0;
	const int32_t cx = std::clamp(x, 0, terrain.m_typeWidth - 1), cy = std::clamp(y, 0, terrain.m_typeHeight - 1);
	return terrain.m_types[size_t(cy) * size_t(terrain.m_typeWidth) + size_t(cx)];
}

// The 1200-unit water vertex under a point clamped to the map.
struct Vertex {
	int32_t x, y;
	bool operator==(const Vertex&) const = default;
};
inline __attribute__((always_inline)) Vertex WaterVertex(const Terrain& terrain, int32_t x, int32_t y)
{
	x = std::clamp(x, 0, std::max(terrain.m_worldWidth - 1, 0));
	y = std::clamp(y, 0, std::max(terrain.m_worldHeight - 1, 0));
	return {x / 1200, y / 1200};
}

// Its water-grid value.
uint32_t WaterAt(const Terrain& terrain, int32_t x, int32_t y)
{
	const Vertex v = WaterVertex(terrain, x, y);
	return CellOr(terrain.m_water.get(), v.x, v.y);
}

// The grass cell nearest a point: the point is first clamped to the
// centres of the edge cells.
inline __attribute__((always_inline)) Vertex GrassCell(const Terrain& terrain, int32_t x, int32_t y)
{
	constexpr int32_t kCell = 2400, kHalf = 1200;
	x = std::max(kHalf, std::min(x, terrain.m_grassWidth * kCell - kHalf));
	y = std::max(kHalf, std::min(y, terrain.m_grassHeight * kCell - kHalf));
	return {x / kCell, y / kCell};
}

// x / 600 for 32-bit unsigned lanes: the high part of the product with
// the rounded-up reciprocal, exact for every 32-bit x.
inline __m128i Div600(__m128i x)
{
	const __m128i magic = _mm_set1_epi32(0x1B4E81B5);
	const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, magic), 38);
	const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), magic), 38);
	return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

// a * b for lanes below 2^16 (products below 2^32).
inline __m128i MulU16(__m128i a, __m128i b)
{
	return _mm_or_si128(_mm_mullo_epi16(a, b), _mm_slli_epi32(_mm_mulhi_epu16(a, b), 16));
}

// where ? a : b, lane by lane.
inline __m128i Select(__m128i where, __m128i a, __m128i b)
{
	return _mm_or_si128(_mm_and_si128(where, a), _mm_andnot_si128(where, b));
}

// GetTerrainHeightUnbranched's sum over a cell's corners (the heights in
// the low 16 bits of each lane) with the offsets fx, fy in it, for four
// points.
inline __m128i Interpolate4(__m128i v00, __m128i v10, __m128i v01, __m128i v11, __m128i fx, __m128i fy)
{
	const __m128i six = _mm_set1_epi32(600);
	const __m128i below = _mm_cmplt_epi32(fy, fx);
	const __m128i third = Select(below, v10, v01);
	const __m128i low = Select(below, fy, fx), high = Select(below, fx, fy);
	const __m128i sum = _mm_add_epi32(_mm_add_epi32(MulU16(third, _mm_sub_epi32(high, low)), MulU16(v11, low)),
									  MulU16(v00, _mm_sub_epi32(six, high)));
	return _mm_slli_epi32(Div600(sum), 1);
}

// GetTerrainHeightUnbranched of four points at once: the same integer steps on each lane, so
// the same heights. Every intermediate stays below 2^31: coordinates are
// clamped at 0 first, the weights sum to 600 and heights are 16-bit.
inline __attribute__((always_inline)) __m128i HeightAt4(const Terrain& terrain, __m128i px, __m128i py)
{
	const int32_t w = terrain.m_width, h = terrain.m_height;
	const __m128i zero = _mm_setzero_si128(), six = _mm_set1_epi32(600);
	auto split = [&](__m128i p, int32_t last, __m128i& cell, __m128i& frac) {
		p = _mm_and_si128(p, _mm_cmpgt_epi32(p, zero));
		cell = Div600(p);
		// 600 c = 512 c + 64 c + 16 c + 8 c
		const __m128i whole = _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(cell, 9), _mm_slli_epi32(cell, 6)),
											_mm_add_epi32(_mm_slli_epi32(cell, 4), _mm_slli_epi32(cell, 3)));
		frac = _mm_sub_epi32(p, whole);
		const __m128i lastCell = _mm_set1_epi32(last);
		const __m128i past = _mm_cmpgt_epi32(cell, lastCell);
		cell = Select(past, lastCell, cell);
		frac = Select(past, six, frac);
	};
	__m128i cx, fx, cy, fy;
	split(px, w - 2, cx, fx);
	split(py, h - 2, cy, fy);
	// The corners go straight into the even 16-bit halves of the lanes:
	// built in registers, not stored lane by lane and read back whole.
	__m128i v00 = zero, v10 = zero, v01 = zero, v11 = zero;
	auto corners = [&]<int k>() {
		const int32_t i = _mm_cvtsi128_si32(_mm_shuffle_epi32(cy, k)) * w + _mm_cvtsi128_si32(_mm_shuffle_epi32(cx, k));
		const uint16_t* row = terrain.m_heights + i;
		v00 = _mm_insert_epi16(v00, row[0], 2 * k), v10 = _mm_insert_epi16(v10, row[1], 2 * k);
		v01 = _mm_insert_epi16(v01, row[w], 2 * k), v11 = _mm_insert_epi16(v11, row[w + 1], 2 * k);
	};
	corners.template operator()<0>();
	corners.template operator()<1>();
	corners.template operator()<2>();
	corners.template operator()<3>();
	return Interpolate4(v00, v10, v01, v11, fx, fy);
}

// The heights around one block, read once: for each cell from kMargin
// before the block to kMargin past it (and the cell a point on the far
// edge falls in), its four corner heights side by side, so that a point's
// corners are one read. The block's instances read no point farther than
// the jitter and the slope's 500 units from the block; while that stays
// within the margin and the cells keep off the map's last row and column,
// GetTerrainHeightUnbranched clamps nothing there, and its integer steps on
// the local cells give the same heights.
//
// Nearer the map's edges the cells hold their corners with the vertex
// indices clamped to the map, and that gives its clamps with no
// clamp of the points. A cell before the first column or from the last on
// has the same left and right corners, so any offset in it weighs them as
// offset 0 on the first column, or 600 in the last cell, does: the
// heights down the edge column, (600 - fy) and fy. The same holds for the
// rows, and a cell outside on both axes holds one height.
class BlockHeights {
public:
	static constexpr int32_t kMargin = 3;
	static constexpr int32_t kCells = kBlockCells + 2 * kMargin + 1;

	// The cell of four points and their offsets in it.
	struct Cells {
		__m128i cx, fx, cy, fy;
	};

	// Reads the heights around block bx, by for jitter Z: false, reading
	// nothing, where the points could fall outside them (a block off the
	// map, or a jitter past the margin).
	bool Load(const Terrain& terrain, int32_t bx, int32_t by, int64_t Z)
	{
		const int32_t w = terrain.m_width, h = terrain.m_height;
		if (Z + 500 > kMargin * Clutter::kCellSize || !terrain.m_heights || w < 2 || h < 2 || bx < 0 || by < 0 ||
			bx > w - 1 || by > h - 1)
			return false;
		const int32_t x0 = bx - kMargin, y0 = by - kMargin;
		m_x = x0 * Clutter::kCellSize, m_y = y0 * Clutter::kCellSize;
		if (x0 >= 0 && y0 >= 0 && x0 + kCells <= w - 1 && y0 + kCells <= h - 1) {
			for (int32_t j = 0; j < kCells; ++j) {
				const uint16_t* top = terrain.m_heights + size_t(y0 + j) * size_t(w) + size_t(x0);
				Row(j, top, top + w);
			}
			return true;
		}
		const bool columnsInside = x0 >= 0 && x0 + kCells <= w - 1;
		for (int32_t j = 0; j < kCells; ++j) {
			const uint16_t* top = terrain.m_heights + size_t(std::clamp(y0 + j, 0, h - 1)) * size_t(w);
			const uint16_t* bottom = terrain.m_heights + size_t(std::clamp(y0 + j + 1, 0, h - 1)) * size_t(w);
			if (columnsInside) {
				Row(j, top + x0, bottom + x0);
				continue;
			}
			uint16_t t[kCells + 1], b[kCells + 1];
			for (int32_t i = 0; i <= kCells; ++i) {
				const size_t x = size_t(std::clamp(x0 + i, 0, w - 1));
				t[i] = top[x], b[i] = bottom[x];
			}
			Row(j, t, b);
		}
		return true;
	}

	// Four points within reach of the block.
	Cells Split(__m128i x, __m128i y) const
	{
		Cells c;
		Divide(_mm_sub_epi32(x, _mm_set1_epi32(m_x)), c.cx, c.fx);
		Divide(_mm_sub_epi32(y, _mm_set1_epi32(m_y)), c.cy, c.fy);
		return c;
	}

	__m128i Height(__m128i cx, __m128i fx, __m128i cy, __m128i fy) const
	{
		// cy kCells + cx: one sum of 16-bit products per lane.
		const __m128i index =
			_mm_madd_epi16(_mm_or_si128(cx, _mm_slli_epi32(cy, 16)), _mm_set1_epi32(1 | kCells << 16));
		auto quad = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m_quads + i)); };
		const __m128i q01 = _mm_unpacklo_epi16(quad(_mm_extract_epi16(index, 0)), quad(_mm_extract_epi16(index, 2)));
		const __m128i q23 = _mm_unpacklo_epi16(quad(_mm_extract_epi16(index, 4)), quad(_mm_extract_epi16(index, 6)));
		const __m128i top = _mm_unpacklo_epi32(q01, q23), bottom = _mm_unpackhi_epi32(q01, q23);
		const __m128i zero = _mm_setzero_si128();
		return Interpolate4(_mm_unpacklo_epi16(top, zero), _mm_unpackhi_epi16(top, zero),
							_mm_unpacklo_epi16(bottom, zero), _mm_unpackhi_epi16(bottom, zero), fx, fy);
	}
	__m128i Height(const Cells& c) const { return Height(c.cx, c.fx, c.cy, c.fy); }

	// The heights 500 units to either side of four points: left, right,
	// up and down. Their cells and offsets follow from the points' own.
	void Around(const Cells& c, __m128i& left, __m128i& right, __m128i& up, __m128i& down) const
	{
		const __m128i six = _mm_set1_epi32(600), five = _mm_set1_epi32(500);
		// f - 500 lies in the cell before when f < 500; f + 500 in the next
		// when f >= 100.
		auto before = [&](__m128i cell, __m128i frac, __m128i& outCell, __m128i& outFrac) {
			const __m128i back = _mm_cmplt_epi32(frac, five);
			outCell = _mm_add_epi32(cell, back);
			outFrac = _mm_add_epi32(_mm_sub_epi32(frac, five), _mm_and_si128(back, six));
		};
		auto after = [&](__m128i cell, __m128i frac, __m128i& outCell, __m128i& outFrac) {
			const __m128i next = _mm_cmpgt_epi32(frac, _mm_set1_epi32(99));
			outCell = _mm_sub_epi32(cell, next);
			outFrac = _mm_sub_epi32(_mm_add_epi32(frac, five), _mm_and_si128(next, six));
		};
		__m128i cl, fl, cr, fr, cu, fu, cd, fd;
		before(c.cx, c.fx, cl, fl);
		after(c.cx, c.fx, cr, fr);
		before(c.cy, c.fy, cu, fu);
		after(c.cy, c.fy, cd, fd);
		left = Height(cl, fl, c.cy, c.fy), right = Height(cr, fr, c.cy, c.fy);
		up = Height(c.cx, c.fx, cu, fu), down = Height(c.cx, c.fx, cd, fd);
	}

private:
	// Row j of cells from the heights of its top and bottom vertices,
	// kCells + 1 of each.
	void Row(int32_t j, const uint16_t* top, const uint16_t* bottom)
	{
		auto load = [](const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
		// Eight cells from the row's start and eight ending at its end.
		for (int32_t i : {0, kCells - 8}) {
			const __m128i t = load(top + i), tNext = load(top + i + 1);
			const __m128i b = load(bottom + i), bNext = load(bottom + i + 1);
			// A cell's top pair, then its bottom pair.
			const __m128i tLow = _mm_unpacklo_epi16(t, tNext), tHigh = _mm_unpackhi_epi16(t, tNext);
			const __m128i bLow = _mm_unpacklo_epi16(b, bNext), bHigh = _mm_unpackhi_epi16(b, bNext);
			__m128i* out = reinterpret_cast<__m128i*>(m_quads + j * kCells + i);
			_mm_storeu_si128(out + 0, _mm_unpacklo_epi32(tLow, bLow));
			_mm_storeu_si128(out + 1, _mm_unpackhi_epi32(tLow, bLow));
			_mm_storeu_si128(out + 2, _mm_unpacklo_epi32(tHigh, bHigh));
			_mm_storeu_si128(out + 3, _mm_unpackhi_epi32(tHigh, bHigh));
		}
	}

	// v / 600 for v below 28799 as (v 27963) >> 24, one 16-bit product per
	// lane, and the remainder.
	static void Divide(__m128i v, __m128i& quotient, __m128i& remainder)
	{
		quotient = _mm_srli_epi32(_mm_madd_epi16(v, _mm_set1_epi32(27963)), 24);
		remainder = _mm_sub_epi32(v, _mm_madd_epi16(quotient, _mm_set1_epi32(600)));
	}

	int32_t m_x = 0, m_y = 0; // the first cell's corner
	uint64_t m_quads[kCells * kCells]; // v00, v10, v01, v11 from the low bits
};

// int32(float(v) * 0.001f * 1000.0f + 0.1f) lane by lane: an offset in
// units through metres, rounded as the scalar steps round.
inline __m128i Metres(__m128i v)
{
	const __m128 metres = _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(0.001f));
	return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(metres, _mm_set1_ps(1000.0f)), _mm_set1_ps(0.1f)));
}

// The slope of Terrain::GetSurfaceNormal, from the higher of ground and
// water 500 units to either side: left less right and up less down. Its
// clamps are done once and, when the four water vertices share a uniform
// tile (nearly always), one water lookup serves all four.
struct Slope {
	int32_t dx, dy;
};
int32_t SlopeOffset(int32_t v, int32_t d) { return int32_t(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN, INT32_MAX)); }

// The slope from the ground heights 500 units to either side of x, y.
Slope SlopeOver(const Terrain& terrain, int32_t x, int32_t y, int32_t left, int32_t right, int32_t up, int32_t down)
{
	const int32_t xl = SlopeOffset(x, -500), xr = SlopeOffset(x, 500), yu = SlopeOffset(y, -500),
				  yd = SlopeOffset(y, 500);
	if (const auto* water = terrain.m_water.get()) {
		const int32_t maxX = std::max(terrain.m_worldWidth - 1, 0), maxY = std::max(terrain.m_worldHeight - 1, 0);
		const int32_t il = std::clamp(xl, 0, maxX) / 1200, im = std::clamp(x, 0, maxX) / 1200,
					  ir = std::clamp(xr, 0, maxX) / 1200;
		const int32_t ju = std::clamp(yu, 0, maxY) / 1200, jm = std::clamp(y, 0, maxY) / 1200,
					  jd = std::clamp(yd, 0, maxY) / 1200;
		auto level = [](uint32_t value) { return int32_t(value & 0xFFFC) * 2; };
		int32_t wl, wr, wu, wd;
		if (water->IsInside(il, ju) && water->IsInside(ir, jd) && water->TileIndex(il, ju) == water->TileIndex(ir, jd) &&
			!water->IsBlock(water->m_tiles[water->TileIndex(il, ju)]))
			wl = wr = wu = wd = level(water->UniformValue(water->m_tiles[water->TileIndex(il, ju)]));
		else {
			wl = level(CellOr(water, il, jm));
			wr = level(CellOr(water, ir, jm));
			wu = level(CellOr(water, im, ju));
			wd = level(CellOr(water, im, jd));
		}
		left = std::max(left, wl), right = std::max(right, wr), up = std::max(up, wu), down = std::max(down, wd);
	}
	return {left - right, up - down};
}

Slope SurfaceSlope(const Terrain& terrain, int32_t x, int32_t y)
{
	const int32_t xl = SlopeOffset(x, -500), xr = SlopeOffset(x, 500), yu = SlopeOffset(y, -500),
				  yd = SlopeOffset(y, 500);
	alignas(16) int32_t heights[4];
	_mm_store_si128(reinterpret_cast<__m128i*>(heights),
					HeightAt4(terrain, _mm_setr_epi32(xl, xr, x, x), _mm_setr_epi32(y, y, yu, yd)));
	return SlopeOver(terrain, x, y, heights[0], heights[1], heights[2], heights[3]);
}

// The water level every point within reach of a block (see BlockHeights)
// reads for the slope, when the water vertices under them all lie in one
// uniform tile of the water grid; false otherwise.
bool UniformWater(const Terrain& terrain, int32_t bx, int32_t by, int32_t& level)
{
	const auto* water = terrain.m_water.get();
	if (!water)
		return false;
	constexpr int32_t kBefore = BlockHeights::kMargin * Clutter::kCellSize;
	constexpr int32_t kAfter = (BlockHeights::kCells - BlockHeights::kMargin) * Clutter::kCellSize;
	const int32_t maxX = std::max(terrain.m_worldWidth - 1, 0), maxY = std::max(terrain.m_worldHeight - 1, 0);
	auto vertex = [](int64_t v, int32_t last) { return int32_t(std::clamp<int64_t>(v, 0, last)) / 1200; };
	const int64_t x = int64_t(bx) * Clutter::kCellSize, y = int64_t(by) * Clutter::kCellSize;
	const int32_t i0 = vertex(x - kBefore, maxX), i1 = vertex(x + kAfter, maxX);
	const int32_t j0 = vertex(y - kBefore, maxY), j1 = vertex(y + kAfter, maxY);
	if (!water->IsInside(i0, j0) || !water->IsInside(i1, j1) || water->TileIndex(i0, j0) != water->TileIndex(i1, j1))
		return false;
	const int32_t tile = water->m_tiles[water->TileIndex(i0, j0)];
	if (water->IsBlock(tile))
		return false;
	level = int32_t(water->UniformValue(tile) & 0xFFFC) * 2;
	return true;
}

int32_t Channel(uint32_t argb, int shift) { return int32_t(argb >> shift & 0xFF); }

// The four channels of a colour, one in each 32-bit lane (blue first).
inline __m128i Channels(uint32_t argb)
{
	const __m128i zero = _mm_setzero_si128();
	return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(argb)), zero), zero);
}

// MOR::InterpolateRGB(a, b, t) for t in 0 .. 1024 with the channels in
// lanes: a + (b - a) t / 1024, the quotient truncated, each channel ending
// between a's and b's. (b - a) t is one 16-bit product per lane: the
// difference's sign half meets t's zero half.
inline uint32_t InterpolateChannels(__m128i a, __m128i difference, int32_t t)
{
	const __m128i product = _mm_madd_epi16(difference, _mm_set1_epi32(t));
	const __m128i toZero = _mm_and_si128(_mm_srai_epi32(product, 31), _mm_set1_epi32(1023));
	const __m128i channels = _mm_add_epi32(a, _mm_srai_epi32(_mm_add_epi32(product, toZero), 10));
	const __m128i words = _mm_packs_epi32(channels, channels);
	return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

const glm::vec3 kUp(0, 0, 1);

// The turn of angle minutes of arc about z.
glm::quat TurnAboutZ(int32_t angle) { return glm::angleAxis(float(angle) * kMinutesToRadians, kUp); }

// The instance's angle (minutes of arc) and axis (length 4096) of q.
void SetOrientation(const glm::quat& q, ClutterInstance& instance)
{
	const glm::vec3 axis = glm::axis(q);
	instance.angle = int32_t(glm::angle(q) / kMinutesToRadians + 0.5f);
	instance.axis = {int32_t(axis.x * 4096.0f + 0.1f), int32_t(axis.y * 4096.0f + 0.1f), int32_t(axis.z * 4096.0f + 0.1f)};
}

// Per angle (-21599 .. 21599: the draw keeps the sign of its remainder), the
// turn about z and the orientation it gives an instance that stands upright
// (not aligned to the terrain, or on level ground): the same float steps, done once, so that instances need no
// sine, cosine or arc cosine of their own. Instances read the tables at
// random, so they are kept small enough to stay in cache (170 KB each): the
// turn keeps the cosine and sine of half the angle for 0 .. 21599 only (the
// half angle of -a is exactly the negated one, whose sine is the negated
// sine), and the upright orientation keeps its angle and z axis (x and y are
// 0 times the sine: always 0).
class Turns {
public:
	static constexpr int32_t kAngles = 21600;

	static const Turns& Get()
	{
		static const Turns turns;
		return turns;
	}
	glm::quat Turn(int32_t angle) const
	{
		const HalfAngle& h = m_half[size_t(angle < 0 ? -angle : angle)];
		return glm::quat(h.cos, kUp * (angle < 0 ? -h.sin : h.sin));
	}
	// The turn's w and z (x and y are 0 times the sine).
	void Half(int32_t angle, float& cos, float& sin) const
	{
		const HalfAngle& h = m_half[size_t(angle < 0 ? -angle : angle)];
		cos = h.cos;
		sin = angle < 0 ? -h.sin : h.sin;
	}
	void Prefetch(int32_t angle, bool aligned) const
	{
		if (aligned)
			__builtin_prefetch(&m_half[size_t(angle < 0 ? -angle : angle)]);
		__builtin_prefetch(&m_upright[size_t(angle + kAngles - 1)]); // level ground takes it too
	}
	void Set(int32_t angle, ClutterInstance& instance) const
	{
		const Upright& o = m_upright[size_t(angle + kAngles - 1)];
		instance.angle = o.angle;
		instance.axis = {0, 0, o.z};
	}

private:
	struct HalfAngle {
		float cos, sin;
	};
	struct Upright {
		int16_t angle, z;
	};

	Turns() : m_half(kAngles), m_upright(2 * kAngles - 1)
	{
		for (int32_t a = 0; a < kAngles; ++a) {
			const glm::quat q = TurnAboutZ(a);
			m_half[size_t(a)] = {q.w, q.z};
		}
		for (int32_t a = 1 - kAngles; a < kAngles; ++a) {
			ClutterInstance i;
			SetOrientation(Turn(a), i);
			// Angles stay within a turn and axis components within ±4096.
			m_upright[size_t(a + kAngles - 1)] = {int16_t(i.angle), int16_t(i.axis.z)};
		}
	}
	std::vector<HalfAngle> m_half;
	std::vector<Upright> m_upright;
};

// The orientations of aligned instances, SetOrientation(rotation(up,
// normal) * Turn(angle)), four lanes at a time. Every lane takes the float
// steps of SurfaceNormal, glm::rotation, the quaternion product, glm::axis
// and glm::angle in their order, none fused or regrouped (the products with
// the up vector's zeros included: they decide the signs of zeros), and SSE
// rounds each step as the scalar one does, so the results are the same
// bits. Only the arc sine or cosine is taken lane by lane. Instances on
// level ground (the rotation's own test) take the upright table. The
// slopes (dx, dy: 16-byte aligned) and angles are read in whole fours:
// past count they hold level ground and angle 0. count is at most kBatch.
void Tilt(const int32_t* dx, const int32_t* dy, const int32_t* angles, int count, const Turns& turns,
		  ClutterInstance* out)
{
	const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
	const __m128 level = _mm_set1_ps(1.0f - std::numeric_limits<float>::epsilon());
	const float cosHalfRadian = glm::cos_one_over_two<float>();
	// First every lane's float steps, with no call between them, so that
	// the long chains of divisions and roots of one four overlap those of
	// the next; then the angles and the instances lane by lane.
	alignas(16) int32_t axis[3][kBatch];
	alignas(16) float ws[kBatch], sines[kBatch];
	uint32_t flat = 0, degenerate = 0; // a bit per lane
	for (int base = 0; base < count; base += 4) {
		// The lanes are built in registers: stored one by one and read back
		// whole, they would wait for the stores to drain.
		float tw[4], ts[4];
		for (int k = 0; k < 4; ++k)
			turns.Half(angles[base + k], tw[k], ts[k]);
		// The normal.
		const __m128 sx =
			_mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(dx + base))), _mm_set1_ps(0.001f));
		const __m128 sy =
			_mm_mul_ps(_mm_cvtepi32_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(dy + base))), _mm_set1_ps(0.001f));
		const __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, sx), _mm_mul_ps(sy, sy)), one));
		const __m128 nx = _mm_div_ps(sx, length), ny = _mm_div_ps(sy, length), nz = _mm_div_ps(one, length);
		// The rotation from up (0, 0, 1) to the normal.
		const __m128 cosTheta = _mm_add_ps(_mm_add_ps(_mm_mul_ps(zero, nx), _mm_mul_ps(zero, ny)), _mm_mul_ps(one, nz));
		flat |= uint32_t(_mm_movemask_ps(_mm_cmpge_ps(cosTheta, level))) << base;
		const __m128 ax = _mm_sub_ps(_mm_mul_ps(zero, nz), _mm_mul_ps(ny, one));
		const __m128 ay = _mm_sub_ps(_mm_mul_ps(one, nx), _mm_mul_ps(nz, zero));
		const __m128 az = _mm_sub_ps(_mm_mul_ps(zero, ny), _mm_mul_ps(nx, zero));
		const __m128 s = _mm_sqrt_ps(_mm_mul_ps(_mm_add_ps(one, cosTheta), two));
		const __m128 invs = _mm_div_ps(one, s);
		const __m128 pw = _mm_mul_ps(s, _mm_set1_ps(0.5f)), px = _mm_mul_ps(ax, invs), py = _mm_mul_ps(ay, invs),
					 pz = _mm_mul_ps(az, invs);
		// The turn about z: (cos, up * sin).
		const __m128 sine = _mm_setr_ps(ts[0], ts[1], ts[2], ts[3]);
		const __m128 qw = _mm_setr_ps(tw[0], tw[1], tw[2], tw[3]), qx = _mm_mul_ps(zero, sine), qy = _mm_mul_ps(zero, sine),
					 qz = _mm_mul_ps(one, sine);
		// Their product.
		auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
		const __m128 w = _mm_sub_ps(_mm_sub_ps(_mm_sub_ps(mul(pw, qw), mul(px, qx)), mul(py, qy)), mul(pz, qz));
		const __m128 x = _mm_sub_ps(_mm_add_ps(_mm_add_ps(mul(pw, qx), mul(px, qw)), mul(py, qz)), mul(pz, qy));
		const __m128 y = _mm_sub_ps(_mm_add_ps(_mm_add_ps(mul(pw, qy), mul(py, qw)), mul(pz, qx)), mul(px, qz));
		const __m128 z = _mm_sub_ps(_mm_add_ps(_mm_add_ps(mul(pw, qz), mul(pz, qw)), mul(px, qy)), mul(py, qx));
		// Its axis, (0, 0, 1) where 1 - w^2 is not positive, at length 4096.
		const __m128 tmp1 = _mm_sub_ps(one, mul(w, w));
		degenerate |= uint32_t(_mm_movemask_ps(_mm_cmple_ps(tmp1, zero))) << base;
		const __m128 tmp2 = _mm_div_ps(one, _mm_sqrt_ps(tmp1));
		const __m128 scale = _mm_set1_ps(4096.0f), bias = _mm_set1_ps(0.1f);
		_mm_store_si128(reinterpret_cast<__m128i*>(axis[0] + base),
						_mm_cvttps_epi32(_mm_add_ps(mul(mul(x, tmp2), scale), bias)));
		_mm_store_si128(reinterpret_cast<__m128i*>(axis[1] + base),
						_mm_cvttps_epi32(_mm_add_ps(mul(mul(y, tmp2), scale), bias)));
		_mm_store_si128(reinterpret_cast<__m128i*>(axis[2] + base),
						_mm_cvttps_epi32(_mm_add_ps(mul(mul(z, tmp2), scale), bias)));
		_mm_store_ps(ws + base, w);
		_mm_store_ps(sines + base, _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(mul(x, x), mul(y, y)), mul(z, z))));
	}
	for (int k = 0; k < count; ++k) {
		ClutterInstance& instance = out[k];
		if ((flat >> k & 1) != 0) {
			turns.Set(angles[k], instance);
			continue;
		}
		// The angle: the arc sine of the vector part's length near no turn,
		// else the arc cosine of w.
		const float angle = std::abs(ws[k]) > cosHalfRadian ? std::asin(sines[k]) * 2.0f : std::acos(ws[k]) * 2.0f;
		instance.angle = int32_t(angle / kMinutesToRadians + 0.5f);
		instance.axis = (degenerate >> k & 1) != 0 ? MOR::Point{0, 0, 4096} : MOR::Point{axis[0][k], axis[1][k], axis[2][k]};
	}
}

// The instances of one block: each definition's instances go in batches,
// first placed one by one (the Halton points and draws follow each other),
// then finished stage by stage, every stage a loop over the batch whose
// steps do not wait on each other, and emitted in order. stream starts
// with the block's first draws.
void GenerateBlock(const Terrain& terrain, const MOR::Point& pos, bool colorize, int64_t Z, float detail,
				   const HaltonPoints& halton, const Turns& turns, int32_t bx, int32_t by, const ClutterWeights& list,
				   std::vector<int64_t>& stream, ClutterEmitRun emit)
{
	// The terrain type of each of the block's cells, where the candidates
	// (offsets below 2400 on both axes) fall.
	uint8_t types[kBlockCells * kBlockCells];
	for (int32_t j = 0; j < kBlockCells; ++j)
		for (int32_t i = 0; i < kBlockCells; ++i)
			types[j * kBlockCells + i] = CellType(terrain, bx + i, by + j);
	// stream holds the draws from base on; past its end it is extended,
	// dropping the draws before the current one, so it stays small.
	size_t r = 0, base = 0; // the current draw, the draw stream[0] holds
	auto at = [&](size_t k) { return stream[k - base]; };
	auto reach = [&](size_t k) {
		if (k - base < stream.size()) [[likely]]
			return;
		const size_t drop = r - base;
		stream.erase(stream.begin(), stream.begin() + ptrdiff_t(drop));
		base = r;
		while (stream.size() <= k - base)
			stream.push_back(Next(stream.back()));
	};
	int64_t h = int64_t((uint64_t(U31(at(0))) * 65537u) >> 31);

	struct Placed {
		int32_t x, y, z; // z: the water height of on-water kinds
		int32_t angle;
		int64_t rScale, rColour;
	};
	Placed placed[kBatch];
	ClutterInstance out[kBatch];
	alignas(16) int32_t offsets[3][kBatch];
	alignas(16) int32_t slopes[2][kBatch]; // dx, dy
	int32_t angles[kBatch];
	// On the map, with a jitter within the margin, the heights come from the
	// block's own copy, and the slope's water level is nearly always one for
	// the block.
	BlockHeights heights;
	const bool local = heights.Load(terrain, bx, by, Z);
	int32_t waterLevel = 0;
	const bool noWater = !terrain.m_water;
	const bool uniformWater = local && UniformWater(terrain, bx, by, waterLevel);
	for (const ClutterWeight& entry : list) {
		const ClutterObjectDef& d = *entry.def;
		uint32_t cells = 0; // a bit per cell of the definition's terrain type
		for (int32_t k = 0; k < kBlockCells * kBlockCells; ++k)
			cells |= uint32_t(types[k] == d.m_terrainType) << k;
		const __m128i colour1 = Channels(d.m_color1), colourSpan = _mm_sub_epi32(Channels(d.m_color2), colour1);
		const float v = detail * entry.weight;
		const float whole = std::floor(v);
		reach(r + 1);
		++r;
		int64_t left = int64_t(whole) + (v - whole > float(U31(at(r))) * (1.0f / 2147483648.0f) ? 1 : 0);
		while (left > 0) {
			int batch = 0;
			for (; left > 0 && batch < kBatch; --left) {
				// The instance's five draws first, so that the angle's table
				// entry, read at random, is fetched while the point is placed.
				reach(r + 5);
				const int64_t rY = at(r + 1), rX = at(r + 2), rAngle = at(r + 5);
				const int32_t angle = int32_t(uint32_t(uint64_t(rAngle))) % Turns::kAngles;
				turns.Prefetch(angle, d.m_alignToTerrain);

				int32_t x = 0, y = 0;
				for (int c = 0; c < kCandidates; ++c, ++h) {
					const auto [hx, hy] = halton.At(h);
					x = bx * Clutter::kCellSize + hx;
					y = by * Clutter::kCellSize + hy;
					const bool inBlock = hx < kBlockCells * Clutter::kCellSize && hy < kBlockCells * Clutter::kCellSize;
					if (inBlock ? (cells >> (hy / Clutter::kCellSize * kBlockCells + hx / Clutter::kCellSize) & 1) != 0
								: TypeAt(terrain, x, y) == d.m_terrainType) {
						++h;
						break;
					}
				}
				y += int32_t(int64_t((uint64_t(U31(rY)) * uint64_t(2 * Z + 1)) >> 31) - Z);
				x += int32_t(int64_t((uint64_t(U31(rX)) * uint64_t(2 * Z + 1)) >> 31) - Z);
				int32_t z = 0;
				if (d.m_onWater) {
					z = int32_t(WaterAt(terrain, x, y) & ~3u) * 2;
					if (z < GetTerrainHeightUnbranched(terrain, x, y)) {
						r += 2; // an instance left out takes its two jitter draws only
						continue;
					}
				}
				placed[batch++] = {x, y, z, angle, at(r + 3), at(r + 4)};
				r += 5;
			}

			// The offsets from the object, through metres, four at a time
			// (lanes past the batch repeat its first instance).
			for (int i = batch; i % 4 != 0; ++i)
				placed[i] = placed[0];
			for (int i = 0; i < batch; i += 4) {
				const Placed* p = placed + i;
				const __m128i x = _mm_setr_epi32(p[0].x, p[1].x, p[2].x, p[3].x);
				const __m128i y = _mm_setr_epi32(p[0].y, p[1].y, p[2].y, p[3].y);
				__m128i z;
				if (local) {
					const BlockHeights::Cells cells = heights.Split(x, y);
					z = d.m_onWater ? _mm_setr_epi32(p[0].z, p[1].z, p[2].z, p[3].z) : heights.Height(cells);
					if (d.m_alignToTerrain) {
						__m128i left, right, up, down;
						heights.Around(cells, left, right, up, down);
						if (uniformWater) {
							const __m128i level = _mm_set1_epi32(waterLevel);
							auto raise = [&](__m128i v) { return Select(_mm_cmpgt_epi32(level, v), level, v); };
							left = raise(left), right = raise(right), up = raise(up), down = raise(down);
						}
						if (uniformWater || noWater) {
							_mm_store_si128(reinterpret_cast<__m128i*>(slopes[0] + i), _mm_sub_epi32(left, right));
							_mm_store_si128(reinterpret_cast<__m128i*>(slopes[1] + i), _mm_sub_epi32(up, down));
						} else {
							alignas(16) int32_t around[4][4];
							_mm_store_si128(reinterpret_cast<__m128i*>(around[0]), left);
							_mm_store_si128(reinterpret_cast<__m128i*>(around[1]), right);
							_mm_store_si128(reinterpret_cast<__m128i*>(around[2]), up);
							_mm_store_si128(reinterpret_cast<__m128i*>(around[3]), down);
							for (int k = 0; k < 4; ++k) {
								const Slope s = SlopeOver(terrain, p[k].x, p[k].y, around[0][k], around[1][k],
														  around[2][k], around[3][k]);
								slopes[0][i + k] = s.dx, slopes[1][i + k] = s.dy;
							}
						}
					}
				} else
					z = d.m_onWater ? _mm_setr_epi32(p[0].z, p[1].z, p[2].z, p[3].z) : HeightAt4(terrain, x, y);
				// An invalid height, object height or difference stays invalid.
				const __m128i none = _mm_set1_epi32(MOR::nInvalidZ);
				const __m128i dz = _mm_sub_epi32(z, _mm_set1_epi32(pos.z));
				const __m128i invalid =
					pos.z == MOR::nInvalidZ ? _mm_set1_epi32(-1)
											: _mm_or_si128(_mm_cmpeq_epi32(z, none), _mm_cmpeq_epi32(dz, none));
				_mm_store_si128(reinterpret_cast<__m128i*>(offsets[0] + i), Metres(_mm_sub_epi32(x, _mm_set1_epi32(pos.x))));
				_mm_store_si128(reinterpret_cast<__m128i*>(offsets[1] + i), Metres(_mm_sub_epi32(y, _mm_set1_epi32(pos.y))));
				_mm_store_si128(reinterpret_cast<__m128i*>(offsets[2] + i), Select(invalid, none, Metres(dz)));
			}
			for (int i = 0; i < batch; ++i) {
				const Placed& p = placed[i];
				ClutterInstance& instance = out[i];
				instance.pos = {offsets[0][i], offsets[1][i], offsets[2][i]};
				instance.scale =
					d.m_scaleMin + int32_t(U1025(p.rScale) * (int64_t(d.m_scaleMax) - d.m_scaleMin) / 1024);
				uint32_t colour = InterpolateChannels(colour1, colourSpan, int32_t(U1025(p.rColour)));
				if (colorize) {
					const uint32_t k = CellOr(terrain.m_colorization.get(), p.x / 1200, p.y / 1200);
					uint32_t tinted = colour & 0xFF000000u;
					for (int shift : {16, 8, 0})
						tinted |= uint32_t(std::min(255, Channel(k, shift) * Channel(colour, shift) / 200)) << shift;
					colour = tinted;
				}
				instance.color = colour;
				if (!d.m_alignToTerrain)
					turns.Set(p.angle, instance);
			}
			// A turn about z, tilted onto the terrain for aligned kinds.
			if (d.m_alignToTerrain) {
				for (int i = 0; i < batch; ++i) {
					if (!local) {
						const Slope s = SurfaceSlope(terrain, placed[i].x, placed[i].y);
						slopes[0][i] = s.dx, slopes[1][i] = s.dy;
					}
					angles[i] = placed[i].angle;
				}
				for (int i = batch; i % 4 != 0; ++i)
					slopes[0][i] = slopes[1][i] = 0, angles[i] = 0;
				Tilt(slopes[0], slopes[1], angles, batch, turns, out);
			}
			emit(out, size_t(batch));
		}
	}
}

} // namespace

int32_t Terrain::SampleGrass(const MOR::Point& p, bool nearest) const
{
	constexpr int32_t kCell = 2400, kHalf = 1200;
	const auto* grid = m_grass.get();
	const int32_t x = std::max(kHalf, std::min(p.x, m_grassWidth * kCell - kHalf));
	const int32_t y = std::max(kHalf, std::min(p.y, m_grassHeight * kCell - kHalf));
	if (nearest) {
		const Vertex cell = GrassCell(*this, p.x, p.y);
		return int32_t(CellOr(grid, cell.x, cell.y));
	}
	const int32_t i = (x - kHalf) / kCell, j = (y - kHalf) / kCell;
	const int64_t fx = (x - kHalf) % kCell, fy = (y - kHalf) % kCell;
	auto v = [&](int32_t cx, int32_t cy) { return int64_t(CellOr(grid, cx, cy)); };
	const int64_t low = (v(i, j) * (kCell - fx) + v(i + 1, j) * fx + kHalf) / kCell;
	const int64_t high = (v(i, j + 1) * (kCell - fx) + v(i + 1, j + 1) * fx + kHalf) / kCell;
	return int32_t((low * (kCell - fy) + high * fy + kHalf) / kCell);
}

void Clutter::AccumulateBlock(const Terrain& terrain, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t cls,
							  ClutterWeights& list) const
{
	if (const PassGrid* holes = terrain.m_holes.get()) {
		std::lock_guard<std::mutex> lock(Terrain::HolesLock());
		// A block inside one uniform tile of the grid is one read.
		const bool oneTile = x0 <= x1 && y0 <= y1 && holes->IsInside(x0, y0) && holes->IsInside(x1, y1) &&
							 holes->TileIndex(x0, y0) == holes->TileIndex(x1, y1);
		const int32_t tile = oneTile ? holes->m_tiles[holes->TileIndex(x0, y0)] : 0;
		if (oneTile && !PassGrid::IsBlock(tile)) {
			if (PassGrid::UniformValue(tile))
				return;
		} else
			for (int32_t y = y0; y <= y1; ++y)
				for (int32_t x = x0; x <= x1; ++x)
					if (CellOr(holes, x, y))
						return;
	}
	const MOR::ComputeGrid<float>* noise = m_noise.get();
	const float cutoff = ClutterNoiseCutoff.m_value;
	// Neighbouring cells mostly read the same type, grass, water and noise:
	// such a cell makes the previous cell's additions again, in their order,
	// without looking up the rule and the entries.
	Added added[16];
	size_t count = 0;
	bool repeatable = false;
	uint8_t lastType = 0;
	uint32_t lastGrass = 0, lastNoise = 0;
	bool lastWater = false;
	// A grass cell spans four cells a side and a water vertex two: the
	// grids are read again only when the cell or vertex changes.
	Vertex grassCell{INT32_MIN, INT32_MIN}, waterVertex{INT32_MIN, INT32_MIN};
	float grass = 0;
	bool water = false;
	const auto* grassGrid = terrain.m_grass.get();
	// A cell's grass cell, water vertex and type cell, one axis at a time
	// (GrassCell, WaterVertex and CellType of its centre): the columns' are
	// worked out once for blocks up to 16 cells wide, the row's once a row.
	struct Axis {
		int32_t grass, water, type;
	};
	auto axis = [](int32_t v, int32_t grassCells, int32_t world, int32_t types) {
		constexpr int32_t kCell = 2400, kHalf = 1200;
		const int32_t c = v * kCellSize + kCellSize / 2;
		return Axis{std::max(kHalf, std::min(c, grassCells * kCell - kHalf)) / kCell,
					std::clamp(c, 0, std::max(world - 1, 0)) / 1200, std::clamp(v, 0, std::max(types - 1, 0))};
	};
	const bool hasTypes = terrain.m_types && terrain.m_typeWidth > 0 && terrain.m_typeHeight > 0;
	Axis columns[16];
	const bool kept = int64_t(x1) - x0 < int64_t(std::size(columns));
	if (kept)
		for (int32_t x = x0; x <= x1; ++x)
			columns[x - x0] = axis(x, terrain.m_grassWidth, terrain.m_worldWidth, terrain.m_typeWidth);
	for (int32_t y = y0; y <= y1; ++y) {
		const Axis row = axis(y, terrain.m_grassHeight, terrain.m_worldHeight, terrain.m_typeHeight);
		const uint8_t* types = hasTypes ? terrain.m_types + size_t(row.type) * size_t(terrain.m_typeWidth) : nullptr;
		for (int32_t x = x0; x <= x1; ++x) {
			const Axis column =
				kept ? columns[x - x0] : axis(x, terrain.m_grassWidth, terrain.m_worldWidth, terrain.m_typeWidth);
			const int32_t X = x * kCellSize + kCellSize / 2, Y = y * kCellSize + kCellSize / 2;
			// A patch reaches past a map that is no whole number of patches:
			// nothing grows there, where no ground is drawn.
			if (X < 0 || Y < 0 || X >= terrain.m_worldWidth || Y >= terrain.m_worldHeight)
				continue;
			if (const Vertex cell{column.grass, row.grass}; !(cell == grassCell)) {
				grassCell = cell;
				grass = float(int32_t(CellOr(grassGrid, cell.x, cell.y))) / 100.0f;
			}
			if (const Vertex vertex{column.water, row.water}; !(vertex == waterVertex)) {
				waterVertex = vertex;
				water = CellOr(terrain.m_water.get(), vertex.x, vertex.y) > 3;
			}
			float n = 0;
			if (noise && noise->m_width > 0 && noise->m_height > 0 && terrain.m_worldWidth > 0 &&
				terrain.m_worldHeight > 0) {
				const float gw = float(noise->m_width), gh = float(noise->m_height);
				const float sx = std::fmod(float(std::abs(int64_t(X))) * gw / float(terrain.m_worldWidth), gw);
				const float sy = std::fmod(float(std::abs(int64_t(Y))) * gh / float(terrain.m_worldHeight), gh);
				n = (noise->SampleBilinear(sx, sy) - cutoff) / (1.0f - cutoff);
				n = n == n ? std::clamp(n, 0.0f, 1.0f) : 0.0f;
			}
			const uint8_t type = types ? types[column.type] : 0;
			if (repeatable && type == lastType && std::bit_cast<uint32_t>(grass) == lastGrass && water == lastWater &&
				std::bit_cast<uint32_t>(n) == lastNoise) {
				for (size_t k = 0; k < count; ++k)
					list[added[k].entry].weight += added[k].term;
				continue;
			}
			count = 0;
			Accumulate(type, grass, water, n, list, false, cls, added, std::size(added), count);
			repeatable = count <= std::size(added);
			lastType = type, lastGrass = std::bit_cast<uint32_t>(grass), lastWater = water;
			lastNoise = std::bit_cast<uint32_t>(n);
		}
	}
}

void Clutter::GenerateInstances(GameObject* object, ClutterEmit emit) const
{
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return;
	const MOR::Point pos = object->GetVisualPos(object->GetObjectTime());
	if (pos.x == INT32_MIN || pos.y == INT32_MIN || pos.z == INT32_MIN)
		return;
	GenerateInstances(*terrain, pos, object->GetClassName().m_id,
					  (object->m_gameFlags & gofTerrainColorization) != 0, emit);
}

void Clutter::GenerateRuns(const Terrain& terrain, const MOR::Point& pos, uint32_t cls, bool colorize,
						   ClutterEmitRun emit) const
{
	const int32_t cx0 = pos.x / kPatchSize * kPatchCells, cy0 = pos.y / kPatchSize * kPatchCells;
	// A negative jitter radius would leave no range to draw from.
	const int64_t Z = std::clamp<int64_t>(ClutterTerrainGrassBlur.m_value, 0, 0x3FFFFFFF);
	const float detail = ClutterDetail.m_value;
	const HaltonPoints& halton = HaltonPoints::Get();
	const Turns& turns = Turns::Get();

	// Blocks go in groups whose random streams are drawn side by side: each
	// stream is one long chain of dependent steps, and the steps of several
	// chains overlap where those of one cannot.
	constexpr int kGroup = 8;
	struct Block {
		int32_t bx, by;
		ClutterWeights list;
		std::vector<int64_t> stream; // stream[k]: the block's draw k steps after its first
	};
	std::array<Block, kGroup> group;
	constexpr int32_t kBlocksPerRow = kPatchCells / kBlockCells;
	constexpr int32_t kBlocks = kBlocksPerRow * kBlocksPerRow;
	for (int32_t first = 0; first < kBlocks; first += kGroup) {
		size_t longest = 0;
		for (int g = 0; g < kGroup; ++g) {
			Block& b = group[size_t(g)];
			b.bx = cx0 + (first + g) % kBlocksPerRow * kBlockCells;
			b.by = cy0 + (first + g) / kBlocksPerRow * kBlockCells;
			b.list.clear();
			AccumulateBlock(terrain, b.bx, b.by, b.bx + kBlockCells - 1, b.by + kBlockCells - 1, cls, b.list);
			// The draws the block takes at most: one for each count and five
			// for each instance (fewer when an instance is left out); a
			// stream that falls short is extended as it is read.
			double draws = 1;
			for (const ClutterWeight& entry : b.list)
				draws += 6 + 5 * std::max(0.0, std::floor(double(detail) * double(entry.weight)));
			const size_t length = b.list.empty() ? 0 : size_t(std::min(draws, 1024.0));
			b.stream.resize(length);
			if (length) {
				const uint32_t seed = cls * 7u + uint32_t(b.bx) * 997u + uint32_t(b.by) * 199u;
				b.stream[0] = Next(int64_t(uint64_t(seed)));
			}
			longest = std::max(longest, length);
		}
		// The chains by their draws and lengths, held where the draws' stores
		// cannot reach them.
		int64_t* draws[kGroup];
		size_t lengths[kGroup];
		size_t shortest = longest;
		for (int g = 0; g < kGroup; ++g) {
			draws[g] = group[size_t(g)].stream.data(), lengths[g] = group[size_t(g)].stream.size();
			shortest = std::min(shortest, lengths[g]);
		}
		// While every chain goes on, their last draws stay in registers, not
		// read back from the draws just stored.
		size_t k = 1;
		if (shortest > 1) {
			int64_t last[kGroup];
			for (int g = 0; g < kGroup; ++g)
				last[g] = draws[g][0];
			for (; k < shortest; ++k) {
#pragma GCC unroll 8
				for (int g = 0; g < kGroup; ++g)
					draws[g][k] = last[g] = Next(last[g]);
			}
		}
		for (; k < longest; ++k)
			for (int g = 0; g < kGroup; ++g)
				if (k < lengths[g])
					draws[g][k] = Next(draws[g][k - 1]);
		for (Block& b : group)
			if (!b.list.empty())
				GenerateBlock(terrain, pos, colorize, Z, detail, halton, turns, b.bx, b.by, b.list, b.stream, emit);
	}
}

} // namespace VEX
