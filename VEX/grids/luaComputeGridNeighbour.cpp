// Compute-grid neighbourhood operations: the 3 x 3 weighted filter, local
// minimum edges, region outlines, pyramid smoothing, and dilation and
// erosion of 0/1 masks. Each destination cell depends on the source cell
// and its neighbours; the borders are handled apart from the interior.
#include <algorithm>
#include <bit>
#include <type_traits>

#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"

namespace VEX {

namespace {

using NbU8Grid = MOR::ComputeGrid<MOR::uint8>;
using NbFloatGrid = MOR::ComputeGrid<float>;

constexpr char kNbExpectedTable[] = "Expected table";
constexpr char kNbFilterCount[] = "tFilter.Count() >= 9";
constexpr char kNbFilterFloat[] = "gSrc->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kNbFilterEntry[] = "tFilter.RawGet(i + 1, filter[i])";
constexpr char kNbDivPositive[] = "div > 0";
constexpr char kNbDegreePositive[] = "nDegree > 0";
// The grid sides matter only when the fast variant is asked for.
constexpr char kNbFastPowerOf2[] = "!bFast || IsPowerOf2(gSrc->m_width) && IsPowerOf2(gSrc->m_height)";
constexpr char kNbMorphU8[] = "gSrc->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";

template <class G>
using NbCell = std::remove_reference_t<decltype(*std::declval<G&>().m_data)>;

// Nonzero; a float NaN compares unequal to 0 and counts.
template <class T>
inline bool NbSet(T v)
{
	return v != T(0);
}

bool NbIsPowerOf2(int32_t n)
{
	// The sign test comes first because the lowest int32 becomes 2^31 as unsigned, which has a
	// single bit.
	return n > 0 && std::has_single_bit(uint32_t(n));
}

// The filter: every cell the weighted sum of its 3 x 3 block, outside
// cells clamped to the nearest inside (column and row apart).
void Filter3x3(const NbFloatGrid& s, NbFloatGrid& d, const float (&w)[9])
{
	const int32_t width = s.m_width, height = s.m_height;
	for (int32_t y = 0; y < height; ++y) {
		// On the first and last rows the missing neighbour row is the edge row itself, so it
		// counts twice. The rows point into the live source, so d must be a separate grid or later
		// rows would read filtered cells.
		const float* rows[3] = {s.m_data + s.Index(0, std::max(y - 1, 0)), s.m_data + s.Index(0, y),
								s.m_data + s.Index(0, std::min(y + 1, height - 1))};
		float* out = d.m_data + d.Index(0, y);
		// Takes the three column indices ready clamped, so the interior loop needs no border
		// tests. Weights run row by row, w[0..2] being the row above.
		auto cell = [&](int32_t xl, int32_t x, int32_t xr) {
			float sum = 0.0f;
			for (int r = 0; r < 3; ++r)
				sum += w[3 * r] * rows[r][xl] + w[3 * r + 1] * rows[r][x] + w[3 * r + 2] * rows[r][xr];
			return sum;
		};
		// With one column the general path would read column 1, which does not exist.
		if (width == 1) {
			out[0] = cell(0, 0, 0);
			continue;
		}
		out[0] = cell(0, 0, 1);
		for (int32_t x = 1; x + 1 < width; ++x)
			out[x] = cell(x - 1, x, x + 1);
		out[width - 1] = cell(width - 2, width - 1, width - 1);
	}
}

// 1 where the cell is strictly below one of its neighbours inside the
// grid. In place the left and upper neighbours already hold results.
template <class T>
void EdgeCells(const T* src, T* dst, int32_t width, int32_t height)
{
	for (int32_t y = 0; y < height; ++y) {
		const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, height - 1);
		for (int32_t x = 0; x < width; ++x) {
			// The block is clipped to the grid. It includes the cell itself, which does no harm
			// since c < c is false.
			const int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, width - 1);
			const T c = src[size_t(y) * size_t(width) + size_t(x)];
			bool below = false;
			// break leaves the inner loop only, so the outer one tests below as well. With
			// separate grids the row 3 1 1 becomes 0 1 0; in place it becomes 0 0 0, as the middle
			// cell then sees 0 on its left.
			for (int32_t j = y0; j <= y1 && !below; ++j)
				for (int32_t i = x0; i <= x1; ++i)
					if (c < src[size_t(j) * size_t(width) + size_t(i)]) {
						below = true;
						break;
					}
			dst[size_t(y) * size_t(width) + size_t(x)] = below ? T(1) : T(0);
		}
	}
}

template <class T>
void OutlineCells(const T* src, T* dst, int32_t width, int32_t height, bool inner)
{
	// Border cells and those skipped by the continue below keep this 0. It wipes dst before src is
	// read, so the two must be separate.
	std::fill_n(dst, size_t(width) * size_t(height), T(0));
	if (width < 3 || height < 3)
		return;
	const size_t w = size_t(width);
	for (int32_t y = 1; y + 1 < height; ++y) {
		const T* row = src + size_t(y) * w;
		T* out = dst + size_t(y) * w;
		for (int32_t x = 1; x + 1 < width; ++x) {
			// inner marks set cells that have an unset neighbour; otherwise unset cells next to a
			// set one are marked. Only the four direct neighbours count, not diagonals.
			const bool c = NbSet(row[x]);
			if (c != inner)
				continue;
			const bool up = NbSet(row[x - w]), left = NbSet(row[x - 1]), right = NbSet(row[x + 1]),
					   down = NbSet(row[x + w]);
			const bool touches = inner ? !(up && left && right && down) : up || left || right || down;
			out[x] = touches ? T(1) : T(0);
		}
	}
}

// Dilation (any cell of the block inside the grid set) or erosion (every).
void MorphCells(const MOR::uint8* src, MOR::uint8* dst, int32_t width, int32_t height, bool dilate)
{
	const size_t w = size_t(width);
	for (int32_t y = 0; y < height; ++y) {
		const int32_t y0 = std::max(y - 1, 0), y1 = std::min(y + 1, height - 1);
		for (int32_t x = 0; x < width; ++x) {
			const int32_t x0 = std::max(x - 1, 0), x1 = std::min(x + 1, width - 1);
			// Starts from the answer for a block without a deciding cell; one set cell turns
			// dilation to 1, one unset cell turns erosion to 0. Since the block is clipped, cells
			// beyond the border do not erode: a grid full of ones stays full.
			bool result = !dilate;
			for (int32_t j = y0; j <= y1; ++j)
				for (int32_t i = x0; i <= x1; ++i)
					if ((src[size_t(j) * w + size_t(i)] != 0) == dilate)
						result = dilate;
			dst[size_t(y) * w + size_t(x)] = result ? 1 : 0;
		}
	}
}

int GridMorph(lua_State* L, bool dilate)
{
	const char* name = "VEX::lua_GridMorph";
	LuaGrid *src = nullptr, *dst = nullptr;
	auto reads = [](GridForm&) {};
	if (!LuaReadGridDest(L, name, false, src, dst, GridDestRest(L, true, reads)))
		return 0;
	// Has to precede the casts below, which take both grids as 8-bit.
	if (src->GetPersistID() != NbU8Grid::PersistID)
		return ReportKeepResult(L, name, kNbMorphU8);
	auto& s = static_cast<NbU8Grid&>(*src);
	MorphCells(s.m_data, static_cast<NbU8Grid&>(*dst).m_data, s.m_width, s.m_height, dilate);
	return 1;
}

} // namespace

int lua_GridFilter(lua_State* L)
{
	const char* name = "VEX::lua_GridFilter";
	LuaGrid *src = nullptr, *dst = nullptr;
	int table = 0;
	float div = 0.0f;
	bool keepRange = false;
	// Written by hand because the first argument after the grids is a table. first is that
	// argument's index; null means the arguments were accepted, and the divisor and keepRange may
	// be left out.
	auto readRest = [&](int first) -> const char* {
		const int count = LuaCountArgs(L);
		div = 0.0f;
		keepRange = false;
		table = first;
		if (first > count)
			return ErrInvalidArgCount;
		if (lua_type(L, first) != LUA_TTABLE)
			return kNbExpectedTable;
		if (first + 1 <= count && LuaReadValue(L, first + 1, div))
			return ErrExpectedNumber;
		return first + 2 <= count ? LuaReadArg(L, first + 2, keepRange) : nullptr;
	};
	if (!LuaReadGridDest(L, name, false, src, dst, readRest))
		return 0;
	if (lua_rawlen(L, table) < 9)
		return ReportKeepResult(L, name, kNbFilterCount);
	if (src->GetPersistID() != NbFloatGrid::PersistID)
		return ReportKeepResult(L, name, kNbFilterFloat);
	float weights[9];
	float sum = 0.0f;
	for (int i = 0; i < 9; ++i) {
		lua_rawgeti(L, table, i + 1);
		// Tests the actual type, so a string that looks like a number is refused. The entry is
		// popped before any report, leaving the stack as it was.
		const bool number = lua_type(L, -1) == LUA_TNUMBER;
		weights[i] = number ? float(lua_tonumber(L, -1)) : 0.0f;
		lua_pop(L, 1);
		if (!number)
			return ReportKeepResult(L, name, kNbFilterEntry);
		sum += weights[i];
	}
	// A divisor of 0 or none means the sum of the weights, so nine ones each become 1/9 and the
	// filter averages. Weights that cancel out, such as 8 among eight -1s, need an explicit
	// divisor.
	if (div == 0.0f)
		div = sum;
	// Written negated so that a NaN divisor is refused too.
	if (!(div > 0.0f))
		return ReportKeepResult(L, name, kNbDivPositive);
	auto& s = static_cast<NbFloatGrid&>(*src);
	auto& d = static_cast<NbFloatGrid&>(*dst);
	float lo = 0.0f, hi = 0.0f;
	// The range is taken before filtering because Normalize stretches the result back onto it at
	// the end. A flat source has no range to stretch to and simply fills the destination.
	if (keepRange) {
		s.GetMinMax(lo, hi);
		if (lo == hi) {
			d.FillCells(lo);
			return 1;
		}
	}
	for (float& weight : weights)
		weight /= div;
	Filter3x3(s, d, weights);
	if (keepRange)
		d.Normalize(d, lo, hi);
	return 1;
}

int lua_GridEdge(lua_State* L)
{
	const char* name = "VEX::lua_GridEdge";
	LuaGrid *src = nullptr, *dst = nullptr;
	auto reads = [](GridForm&) {};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	const bool known = DispatchComputeGrid(*src, [&](auto& s) {
		EdgeCells(s.m_data, SameKind(s, *dst).m_data, s.m_width, s.m_height);
	});
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

int lua_GridOutline(lua_State* L)
{
	const char* name = "VEX::lua_GridOutline";
	LuaGrid *src = nullptr, *dst = nullptr;
	bool inner = false;
	auto reads = [&](GridForm& form) {
		// Left out, this selects the outer outline, made of unset cells.
		inner = false;
		form.Optional(inner);
	};
	if (!LuaReadGridDest(L, name, false, src, dst, GridDestRest(L, false, reads)))
		return 0;
	const bool known = DispatchComputeGrid(*src, [&](auto& s) {
		OutlineCells(s.m_data, SameKind(s, *dst).m_data, s.m_width, s.m_height, inner);
	});
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

int lua_GridSmooth(lua_State* L)
{
	const char* name = "VEX::lua_GridSmooth";
	LuaGrid *src = nullptr, *dst = nullptr;
	int32_t degree = 1;
	bool fast = false, keepRange = false;
	auto reads = [&](GridForm& form) {
		degree = 1;
		fast = keepRange = false;
		form.Optional(degree).Optional(fast).Optional(keepRange);
	};
	if (!LuaReadGridDest(L, name, false, src, dst, GridDestRest(L, false, reads)))
		return 0;
	if (degree <= 0)
		return ReportKeepResult(L, name, kNbDegreePositive);
	// Both sides have to be powers of two for fast; this is tested before Smooth is called.
	if (fast && !(NbIsPowerOf2(src->m_width) && NbIsPowerOf2(src->m_height)))
		return ReportKeepResult(L, name, kNbFastPowerOf2);
	const bool known =
		DispatchComputeGrid(*src, [&](auto& s) { s.Smooth(SameKind(s, *dst), degree, fast, keepRange); });
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

int lua_GridDilate(lua_State* L) { return GridMorph(L, true); }
int lua_GridErode(lua_State* L) { return GridMorph(L, false); }

} // namespace VEX
