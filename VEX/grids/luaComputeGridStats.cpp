// Compute-grid statistics and search: range, flatness, bounding box,
// equality, search, nearest and farthest cells, counts, levels, histogram
// and summary statistics, and GridDest, a new grid of a given grid's kind.
// None of them changes its grid argument.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"
#include "VEX/grids/luaGridKernels.h"
#include "VEX/values/luaValueTypes.h"

namespace VEX {

namespace {

namespace K = GridKernels;

// The size test is strict, so the largest histogram has 4095 buckets.
constexpr int32_t kMaxHistogram = 4096;

template <class G>
using StatCell = std::remove_reference_t<decltype(*std::declval<G&>().m_data)>;

template <class T>
constexpr bool kFloatCell = std::is_same_v<T, float>;

// An integer compared with cells: the low bits on integer grids, float(v)
// on float grids.
template <class T>
T CellOf(int64_t v)
{
	// Out-of-range values wrap on integer grids instead of being refused: for 8-bit cells 257
	// becomes 1 and -1 becomes 255.
	if constexpr (kFloatCell<T>)
		return float(v);
	else
		return T(uint64_t(v));
}

void PushCellPoint(lua_State* L, int64_t index, int32_t width)
{
	LuaPushPoint(L, MOR::Point{int32_t(index % width), int32_t(index / width), MOR::nInvalidZ});
}

} // namespace

// Returns the smallest and largest value, each multiplied by the scale, and with positions also a
// point for each. The type of the second argument selects the form: a number is the scale,
// anything else is read as the positions flag.
int lua_GridMinMax(lua_State* L)
{
	const char* name = "VEX::lua_GridMinMax";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int64_t scale = 1;
	bool positions = false;
	const char* error = nullptr;
	if (count >= 2 && lua_type(L, 2) == LUA_TNUMBER)
		error = GridForm(L, count).Grid(grid).Number(scale).Optional(positions).Rest();
	else
		error = GridForm(L, count).Grid(grid).Optional(positions).Rest();
	if (error)
		return ReportNoResult(L, name, error);
	// The scan below starts from cell 0, so an empty grid has to be turned away first.
	error = scale <= 0 ? "nScale > 0" : !(grid->m_width && grid->m_height) ? "g->m_width && g->m_height" : nullptr;
	if (error) {
		LuaReportGridError(L, name, error);
		lua_pushnil(L);
		return 1;
	}
	int64_t results[2] = {0, 0}, at[2] = {0, 0};
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		using T = StatCell<decltype(g)>;
		T lo, hi;
		// GetMinMax yields values without places, so positions need a scan of their own. The
		// strict comparisons keep the first of several equal cells, in row order.
		if (positions) {
			lo = hi = g.m_data[0];
			for (int64_t i = 1, n = g.CellCount(); i < n; ++i) {
				const T v = g.m_data[i];
				if (v < lo)
					lo = v, at[0] = i;
				else if (v > hi)
					hi = v, at[1] = i;
			}
		} else {
			g.GetMinMax(lo, hi);
		}
		const T extremes[2] = {lo, hi};
		for (int k = 0; k < 2; ++k) {
			// Float results lose their fraction after scaling: 0.75 gives 0 at scale 1 and 75 at
			// scale 100. Integer cells are multiplied as unsigned, so an overflow wraps instead of
			// being undefined.
			if constexpr (kFloatCell<T>)
				results[k] = TruncateToInt64(extremes[k] * float(scale));
			else
				results[k] = int64_t(uint64_t(extremes[k]) * uint64_t(scale));
		}
	});
	// An unknown kind is reported, yet the zeros set above are still pushed, so the number of
	// results stays the same.
	if (!known)
		LuaReportGridError(L, name, kGridTypeNotSupported);
	lua_pushinteger(L, results[0]);
	lua_pushinteger(L, results[1]);
	if (!positions)
		return 2;
	PushCellPoint(L, at[0], grid->m_width);
	PushCellPoint(L, at[1], grid->m_width);
	return 4;
}

int lua_GridIsFlat(lua_State* L)
{
	const char* name = "VEX::lua_GridIsFlat";
	LuaGrid* grid = nullptr;
	if (const char* error = GridForm(L, LuaCountArgs(L)).Grid(grid).Exact())
		return ReportNoResult(L, name, error);
	bool flat = false;
	if (!DispatchComputeGrid(*grid, [&](auto& g) {
			const int64_t n = g.CellCount();
			// Stays true for a grid without cells, since there is nothing that differs.
			flat = true;
			for (int64_t i = 1; i < n && flat; ++i)
				flat = g.m_data[i] == g.m_data[0];
			// The loop doesn't run for a single cell. Comparing the cell with itself is false just
			// for NaN, which matches larger grids, where a NaN also makes the result false.
			if (n == 1)
				flat = g.m_data[0] == g.m_data[0];
		}))
		LuaReportGridError(L, name, kGridTypeNotSupported);
	lua_pushboolean(L, flat);
	return 1;
}

int lua_GridBBox(lua_State* L)
{
	const char* name = "VEX::lua_GridBBox";
	LuaGrid* grid = nullptr;
	int64_t threshold = 0;
	if (const char* error = GridForm(L, LuaCountArgs(L)).Grid(grid).Optional(threshold).Rest())
		return ReportNoResult(L, name, error);
	// The empty box: x2 stays -1 until a cell is inside, and the minimums start high so that the
	// first such cell replaces them.
	int32_t x1 = INT32_MAX, y1 = INT32_MAX, x2 = -1, y2 = -1;
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		using T = StatCell<decltype(g)>;
		for (int32_t y = 0; y < g.m_height; ++y) {
			const T* row = g.m_data + g.Index(0, y);
			for (int32_t x = 0; x < g.m_width; ++x) {
				bool inside;
				// Written as a negated comparison so that NaN counts as inside. Integer cells are
				// compared in 64 bits, so the threshold doesn't wrap: 300 on 8-bit cells finds
				// nothing.
				if constexpr (kFloatCell<T>)
					inside = !(row[x] <= float(threshold));
				else
					inside = int64_t(row[x]) > threshold;
				if (inside) {
					x1 = std::min(x1, x), x2 = std::max(x2, x);
					// Rows are visited in rising order, so the latest row with a hit is the
					// largest.
					y1 = std::min(y1, y), y2 = y;
				}
			}
		}
	});
	if (!known)
		return ReportNoResult(L, name, kGridTypeNotSupported);
	if (x2 < 0)
		return 0;
	lua_pushinteger(L, x1);
	lua_pushinteger(L, y1);
	// The far corner is exclusive: a single cell at (3, 5) gives 3, 5, 4, 6, and x2 - x1 is the
	// width.
	lua_pushinteger(L, x2 + 1);
	lua_pushinteger(L, y2 + 1);
	return 4;
}

int lua_GridDest(lua_State* L)
{
	const char* name = "VEX::lua_GridDest";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int32_t width = 0, height = 0;
	bool clear = false;
	// Starts as an error so that the second form is tried when the second argument is not a
	// number.
	const char* error = ErrInvalidArgCount;
	if (count >= 2 && lua_type(L, 2) == LUA_TNUMBER)
		error = GridForm(L, count).Grid(grid).Number(width).Number(height).Optional(clear).Rest();
	if (error) {
		// The first reading may have set clear before it failed. In this form the new grid takes
		// the size of the given one.
		clear = false;
		error = GridForm(L, count).Grid(grid).Optional(clear).Rest();
		if (!error) {
			width = grid->m_width;
			height = grid->m_height;
		}
	}
	if (error)
		return ReportNoResult(L, name, error);
	LuaGrid* made = NewGridByPersistId(L, grid->GetPersistID());
	if (!made) {
		LuaReportGridError(L, name, "gDest");
		lua_pushnil(L);
		return 1;
	}
	made->Resize(width, height);
	// Cells are set to zero on request; otherwise they hold whatever Resize leaves in them.
	if (clear)
		made->Fill(0);
	return 1;
}

int lua_GridEquals(lua_State* L)
{
	const char* name = "VEX::lua_GridEquals";
	const int count = lua_gettop(L);
	LuaGrid *grid = nullptr, *other = nullptr;
	int64_t value = 0;
	if (!GridForm(L, count).Grid(grid).Grid(other).Exact()) {
		// Grids that can't be compared give no result at all, which lets a script tell them from
		// unequal ones.
		if (!CheckSameGrids(*grid, *other))
			return 0;
		bool equal = false;
		if (!DispatchComputeGrid(*grid, [&](auto& g) {
				// Compares bytes, not values: on float grids 0.0 and -0.0 differ, while NaNs with
				// the same bits are equal. The test for 0 bytes keeps memcmp from being called
				// with pointers of empty grids.
				const size_t bytes = size_t(g.GetDataSize());
				equal = bytes == 0 || memcmp(g.m_data, SameKind(g, *other).m_data, bytes) == 0;
			}))
			LuaReportGridError(L, name, kGridTypeNotSupported);
		lua_pushboolean(L, equal);
		return 1;
	}
	if (const char* error = GridForm(L, count).Grid(grid).Number(value).Exact())
		return ReportNoResult(L, name, error);
	bool equal = false;
	if (!DispatchComputeGrid(*grid, [&](auto& g) {
			using T = StatCell<decltype(g)>;
			const T v = CellOf<T>(value);
			// Here cells are compared by value, so -0.0 equals 0 and NaN equals nothing. A grid
			// without cells equals every number.
			equal = std::all_of(g.m_data, g.m_data + g.CellCount(), [v](T c) { return c == v; });
		}))
		LuaReportGridError(L, name, kGridTypeNotSupported);
	lua_pushboolean(L, equal);
	return 1;
}

int lua_GridFind(lua_State* L)
{
	const char* name = "VEX::lua_GridFind";
	LuaGrid* grid = nullptr;
	int64_t value = 0;
	if (const char* error = GridForm(L, LuaCountArgs(L)).Grid(grid).Number(value).Exact())
		return ReportNoResult(L, name, error);
	int64_t found = -1;
	if (!DispatchComputeGrid(*grid, [&](auto& g) {
			using T = StatCell<decltype(g)>;
			const T v = CellOf<T>(value);
			const T* end = g.m_data + g.CellCount();
			// Finds the first match in row order. The value has been converted to the cell type,
			// so on 8-bit cells a search for 256 finds a 0.
			const T* at = std::find(static_cast<const T*>(g.m_data), end, v);
			found = at == end ? -1 : at - g.m_data;
		}))
		return ReportNoResult(L, name, kGridTypeNotSupported);
	if (found < 0)
		return 0;
	lua_pushinteger(L, found % grid->m_width);
	lua_pushinteger(L, found / grid->m_width);
	return 2;
}

int lua_GridMinMaxDist(lua_State* L)
{
	const char* name = "VEX::lua_GridMinMaxDist";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int32_t x = 0, y = 0;
	// Takes the position as two numbers or, if that reading fails, as one point, whose z is not
	// used.
	if (GridForm(L, count).Grid(grid).Number(x).Number(y).Exact()) {
		const MOR::Point* p = nullptr;
		if (const char* error = GridForm(L, count).Grid(grid).Number(p).Exact())
			return ReportNoResult(L, name, error);
		x = p->x;
		y = p->y;
	}
	int64_t nearest = -1, farthest = -1;
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		using T = StatCell<decltype(g)>;
		// A difference of two 32-bit coordinates can reach about 2^32 and its square 2^64, which
		// is too large for int64_t. Squared distances are enough, as they order cells the same way
		// as real ones.
		__int128 nearDistance = 0, farDistance = 0;
		int64_t i = 0;
		for (int32_t cy = 0; cy < g.m_height; ++cy) {
			for (int32_t cx = 0; cx < g.m_width; ++cx, ++i) {
				const T v = g.m_data[i];
				if (v == T(0))
					continue;
				const __int128 dx = int64_t(cx) - x, dy = int64_t(cy) - y;
				const __int128 d = dx * dx + dy * dy;
				// Ties keep the first cell in row order, here and for the farthest. From (0, 0)
				// with nonzero cells at (1, 0) and (3, 4), the distances are 1 and 25, so the
				// results are 1, 0, 3, 4.
				if (nearest < 0 || d < nearDistance)
					nearest = i, nearDistance = d;
				if (d > farDistance)
					farthest = i, farDistance = d;
			}
		}
	});
	if (!known)
		return ReportNoResult(L, name, kGridTypeNotSupported);
	if (nearest < 0)
		return 0;
	// Only the cell on the point is nonzero: it is also the farthest.
	if (farthest < 0)
		farthest = nearest;
	lua_pushinteger(L, nearest % grid->m_width);
	lua_pushinteger(L, nearest / grid->m_width);
	lua_pushinteger(L, farthest % grid->m_width);
	lua_pushinteger(L, farthest / grid->m_width);
	return 4;
}

int lua_GridCount(lua_State* L)
{
	const char* name = "VEX::lua_GridCount";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int32_t min = 0, max = 0;
	// Exactly three arguments select the range form; any other count is read as a grid and a
	// single value.
	const bool range = count == 3;
	const char* error = range ? GridForm(L, count).Grid(grid).Number(min).Number(max).Exact()
							  : GridForm(L, count).Grid(grid).Number(min).Exact();
	if (error)
		return ReportNoResult(L, name, error);
	int64_t counted = 0;
	if (!DispatchComputeGrid(*grid, [&](auto& g) {
			const size_t n = size_t(g.CellCount());
			counted = range ? K::CountRange(g.m_data, n, min, max) : K::CountValue(g.m_data, n, min);
		}))
		LuaReportGridError(L, name, kGridTypeNotSupported);
	lua_pushinteger(L, counted);
	return 1;
}

// Builds a table from cell value to number of cells. Values that don't occur have no entry.
int lua_GridLevels(lua_State* L)
{
	const char* name = "VEX::lua_GridLevels";
	LuaGrid* grid = nullptr;
	if (const char* error = GridForm(L, LuaCountArgs(L)).Grid(grid).Exact())
		return ReportNoResult(L, name, error);
	std::unordered_map<int32_t, int64_t> levels;
	if (!DispatchComputeGrid(*grid, [&](auto& g) {
			using T = StatCell<decltype(g)>;
			const int64_t n = g.CellCount();
			// Bytes have 256 possible values, so a plain array replaces a map lookup per cell.
			if constexpr (std::is_same_v<T, MOR::uint8>) {
				int64_t counts[256] = {};
				for (int64_t i = 0; i < n; ++i)
					++counts[g.m_data[i]];
				for (int32_t v = 0; v < 256; ++v)
					if (counts[v])
						levels.emplace(v, counts[v]);
			} else {
				// Runs of equal cells reuse the entry of the run's first cell.
				int64_t* entry = nullptr;
				T previous{};
				for (int64_t i = 0; i < n; ++i) {
					const T v = g.m_data[i];
					// NaN differs from itself, so it is looked up anew for each cell. The null
					// entry forces a lookup at the first cell, whose value may equal the initial
					// previous.
					if (!entry || !(v == previous)) {
						int32_t key;
						if constexpr (kFloatCell<T>)
							key = TruncateToInt32(v);
						else
							key = v;
						entry = &levels[key];
						previous = v;
					}
					++*entry;
				}
			}
		}))
		LuaReportGridError(L, name, kGridTypeNotSupported);
	lua_createtable(L, 0, int(levels.size()));
	for (const auto& [value, cells] : levels) {
		lua_pushinteger(L, cells);
		// The cell value is the key, so the table can have gaps and can start at 0.
		lua_rawseti(L, -2, value);
	}
	return 1;
}

int lua_GridHistogram(lua_State* L)
{
	const char* name = "VEX::lua_GridHistogram";
	LuaGrid* grid = nullptr;
	// The defaults make min >= max, which selects the grid's own range below. Passing just one
	// bound, or two equal ones, can do the same.
	int32_t size = 0, min = INT32_MAX, max = INT32_MIN;
	if (const char* error = GridForm(L, LuaCountArgs(L)).Grid(grid).Number(size).Optional(min).Optional(max).Rest())
		return ReportNoResult(L, name, error);
	if (!(size > 0 && size < kMaxHistogram)) {
		LuaReportGridError(L, name, "hsize > 0 && hsize < MAX_HIST");
		lua_pushnil(L);
		return 1;
	}
	std::vector<uint32_t> buckets(size_t(size), 0);
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		using T = StatCell<decltype(g)>;
		T lo = CellOf<T>(min), hi = CellOf<T>(max);
		if (min >= max)
			g.GetMinMax(lo, hi);
		const int64_t n = g.CellCount();
		// With no span there is nothing to scale by, so the whole cell count goes to the first
		// bucket.
		if (hi == lo) {
			buckets[0] = uint32_t(n);
			return;
		}
		// Bounds in order can swap once converted to the cell type: 200 and 300 on 8-bit cells
		// become 200 and 44. The buckets then stay at zero.
		if (hi < lo)
			return;
		if constexpr (kFloatCell<T>) {
			// Maps lo to bucket 0 and hi to the last one, rounding to the nearest: with lo 0, hi 1
			// and 5 buckets, 0.6 gives 2.4 + 0.5, truncated to bucket 2. The first and last
			// buckets thus cover half as much as the others.
			const float s = float(size - 1) / (hi - lo);
			const float o = -lo * s;
			for (int64_t i = 0; i < n; ++i) {
				const float v = g.m_data[i];
				// The negated form drops NaN together with cells outside the range.
				if (!(lo <= v && v <= hi))
					continue;
				const int32_t b = TruncateToInt32(s * v + o + 0.5f);
				// Float rounding could land just outside the table, so the index is checked before
				// use.
				if (b >= 0 && b < size)
					++buckets[size_t(b)];
			}
		} else {
			const int64_t span = int64_t(hi) - lo;
			int64_t multiplier = 0;
			uint8_t shift = 0;
			ComputeDivisionMagic(span, multiplier, shift);
			for (int64_t i = 0; i < n; ++i) {
				const T v = g.m_data[i];
				if (v < lo || v > hi)
					continue;
				// Adding half the span rounds to the nearest bucket. With lo 0, hi 10 and 5
				// buckets, 6 gives (24 + 5) / 10 = 2 and 10 gives (40 + 5) / 10 = 4. A cell equal
				// to hi lands in the last bucket, so no index check is needed.
				const int64_t p = (int64_t(v) - lo) * (size - 1) + span / 2;
				++buckets[size_t(DivideByMagicSymmetric(p, multiplier, shift))];
			}
		}
	});
	if (!known)
		LuaReportGridError(L, name, kGridTypeNotSupported);
	uint32_t largest = 0;
	lua_createtable(L, size, 0);
	for (int32_t i = 0; i < size; ++i) {
		largest = std::max(largest, buckets[size_t(i)]);
		lua_pushinteger(L, buckets[size_t(i)]);
		// Lua arrays start at 1, so bucket 0 is entry 1. The largest bucket count follows the
		// table as the second result.
		lua_rawseti(L, -2, i + 1);
	}
	lua_pushinteger(L, largest);
	return 2;
}

// Returns the mean, the root mean square and the sum, each multiplied by the scale and rounded to
// an integer.
int lua_GridStats(lua_State* L)
{
	const char* name = "VEX::lua_GridStats";
	LuaGrid* grid = nullptr;
	int64_t scale = 1;
	if (const char* error = GridForm(L, lua_gettop(L)).Grid(grid).Optional(scale).Exact())
		return ReportNoResult(L, name, error);
	int64_t results[3] = {0, 0, 0};
	if (!DispatchComputeGrid(*grid, [&](auto& g) {
			const int64_t n = g.CellCount();
			// One cell at a time in index order: the sums round as they run.
			float total = 0.0f, squares = 0.0f;
			for (int64_t i = 0; i < n; ++i) {
				const float v = float(g.m_data[i]);
				total += v;
				squares += v * v;
			}
			// The lower bound of 1 avoids a division by zero, so an empty grid gives three zeros.
			const float c = 1.0f / float(std::max<int64_t>(n, 1));
			const float k = float(scale);
			results[0] = TruncateToInt64(std::round(c * total * k));
			// The mean is not subtracted, so this is not the standard deviation. Cells 3 and 4 at
			// scale 100 give 350, 354 and 700: the mean square is 12.5 and its root about 3.5355.
			results[1] = TruncateToInt64(std::round(std::sqrt(c * squares) * k));
			results[2] = TruncateToInt64(std::round(k * total));
		}))
		LuaReportGridError(L, name, kGridTypeNotSupported);
	// Runs for an unknown kind too, so the script gets three zeros after the report.
	for (int64_t r : results)
		lua_pushinteger(L, r);
	return 3;
}

} // namespace VEX
