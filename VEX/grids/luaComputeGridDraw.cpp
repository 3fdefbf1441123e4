// Compute-grid drawing: columns and boxes (8-bit grids), soft-edged circles
// combined with the grid six ways, painting through a mask, whole-grid fills
// and border frames. Everything changes existing grids in place.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "MOR/math/crTrig.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"

namespace VEX {

namespace {

using DrawU8Grid = MOR::ComputeGrid<MOR::uint8>;

constexpr char kDrawNotU8[] = "g->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kDrawScalePositive[] = "scale > 0";
constexpr char kDrawMathError[] = "Math Error";
constexpr char kDrawCheckMask[] = "CheckSameGrids(gSrc, gMask)";
constexpr char kDrawTilePositive[] = "nTile > 0";
constexpr char kDrawRadiusAtLeastTile[] = "nRadius >= nTile";
constexpr char kDrawExpectedBox[] = "Expected box";

template <class G>
using DrawCell = std::remove_reference_t<decltype(*std::declval<G&>().m_data)>;

// An integer as a cell: integer cells keep the low bits, floats convert.
template <class T>
T DrawIntegerCell(int64_t value)
{
	// For 8-bit cells 300 becomes 44 and -1 becomes 255.
	if constexpr (std::is_same_v<T, float>)
		return float(value);
	else
		return T(uint64_t(value));
}

// The value divided by the scale in the cell type (see lua_GridPaint); false
// when the scale reduces to 0 in an integer cell type.
template <class T>
bool ScaledCell(int32_t value, int32_t scale, T& out)
{
	if constexpr (std::is_same_v<T, float>) {
		out = float(value) / float(scale);
	} else {
		// The scale is reduced to the cell type before dividing, so 256 becomes 0 in 8-bit cells
		// and fails. The division truncates: 7 by 2 gives 3 here but 3.5 in a float grid.
		const int32_t divisor = int32_t(T(uint32_t(scale)));
		if (divisor == 0)
			return false;
		out = T(uint32_t(value / divisor));
	}
	return true;
}

// --- Circles --------------------------------------------------------------------------

enum class ECircle { Set, Add, Max, Min, Mul, Eq };

// Lengths are in units of which a cell spans tile, so cell (i, j) lies at (i * tile, j * tile).
// falloff is the width of the soft ring, measured inwards from the radius.
struct CircleShape {
	int64_t cx, cy, radius, falloff, tile;
};

// Visits the cells the circle touches in row order: fn(cell, ring, k) with
// ring false for core cells; fn returns false to stop.
template <class T, class Fn>
void ForCircleCells(MOR::ComputeGrid<T>& grid, const CircleShape& c, Fn&& fn)
{
	// The radius is rounded up to a multiple of half a tile: tile 4 gives half 2, so radius 5
	// becomes R = 6. For cx = 10 the columns then run from 4 / 4 = 1 to 19 / 4 = 4. tile must be
	// positive, as it divides here.
	const int64_t t = c.tile;
	const int64_t half = (t + 1) / 2;
	const int64_t R = (c.radius + half - 1) / half * half;
	const int64_t c0 = std::max<int64_t>(0, (c.cx - R) / t);
	const int64_t c1 = std::min<int64_t>(grid.m_width - 1, (c.cx + R + t - 1) / t);
	const int64_t r0 = std::max<int64_t>(0, (c.cy - R) / t);
	const int64_t r1 = std::min<int64_t>(grid.m_height - 1, (c.cy + R + t - 1) / t);
	const int64_t outer = R * R;
	// With falloff 0 inner equals outer, so cells up to the edge count as core and none as ring;
	// this keeps the callbacks from dividing by 0. With R = 6 and falloff 2, d = 25 lies between
	// 16 and 36 and gives k = 6 - 5 = 1, half the effect.
	const int64_t inner = (R - c.falloff) * (R - c.falloff);
	for (int64_t j = r0; j <= r1; ++j) {
		const int64_t dy = c.cy - j * t;
		if (dy * dy > outer)
			continue;
		T* row = grid.m_data + size_t(j) * size_t(grid.m_width);
		for (int64_t i = c0; i <= c1; ++i) {
			const int64_t dx = c.cx - i * t;
			const int64_t d = dy * dy + dx * dx;
			bool go = true;
			if (d <= inner)
				go = fn(row[i], false, int64_t(0));
			else if (d < outer)
				go = fn(row[i], true, R - int64_t(MOR::ISqrt64(uint64_t(d))));
			if (!go)
				return;
		}
	}
}

// Draws (or for Eq compares) the circle; the comparison's outcome.
template <class T>
bool DrawCircle(MOR::ComputeGrid<T>& grid, ECircle op, int64_t value, const CircleShape& c)
{
	// Stays true for the drawing operations, and for a comparison that visits no cell.
	bool equal = true;
	const int64_t f = c.falloff;
	if constexpr (std::is_same_v<T, float>) {
		const float v = float(value);
		const float ff = float(f);
		ForCircleCells(grid, c, [&](float& cell, bool ring, int64_t k) {
			const float old = cell;
			const float fk = float(k);
			float blended = v;
			// The ring fades from the old cell at the rim to the full value at the core by the
			// fraction k / f. Max and Min reuse this blend, so they fade as well.
			if (ring)
				blended = fk * (v - old) / ff + old;
			switch (op) {
			case ECircle::Set:
				cell = blended;
				break;
			case ECircle::Add:
				cell = ring ? fk * v / ff + old : old + v;
				break;
			case ECircle::Max:
				cell = std::max(old, blended);
				break;
			case ECircle::Min:
				cell = std::min(old, blended);
				break;
			case ECircle::Mul:
				cell = ring ? (fk * (v - 1.0f) / ff + 1.0f) * old : old * v;
				break;
			case ECircle::Eq:
				equal = old == blended;
				return equal;
			}
			return true;
		});
	} else {
		// The value is reduced to the cell type first, while the blending runs in signed 64 bits
		// because v - old may be negative: old 100, v 0, f 4 and k 1 give 100 - 25 = 75.
		const int64_t v = int64_t(T(uint64_t(value)));
		ForCircleCells(grid, c, [&](T& cell, bool ring, int64_t k) {
			const int64_t old = cell;
			const int64_t blended = ring ? old + k * (v - old) / f : v;
			switch (op) {
			case ECircle::Set:
				cell = T(uint64_t(blended));
				break;
			case ECircle::Add:
				cell = T(uint64_t(ring ? old + k * v / f : old + v));
				break;
			case ECircle::Max:
				cell = T(uint64_t(std::max(old, blended)));
				break;
			case ECircle::Min:
				cell = T(uint64_t(std::min(old, blended)));
				break;
			case ECircle::Mul:
				// The factor fades towards 1, not 0, so the rim leaves the cell as it is. With v =
				// 5, f = 4 and k = 2 it is 2 * 4 / 4 + 1 = 3, halfway from 1 to 5.
				cell = T(uint64_t(old) * uint64_t(ring ? k * (v - 1) / f + 1 : v));
				break;
			case ECircle::Eq:
				// Compares with what Set would have stored, after the same narrowing. Returning
				// false ends the visit at the first difference.
				equal = T(uint64_t(blended)) == cell;
				return equal;
			}
			return true;
		});
	}
	return equal;
}

// Shared by the six script functions. The centre is read as two numbers or, failing that, as one
// point. Unreadable arguments give no result; a bad tile or radius or an unknown grid type gives
// false; otherwise the result is true, or the outcome of Eq.
int GridCircle(lua_State* L, ECircle op)
{
	const char* name = "VEX::lua_GridCircle";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int32_t value = 0, x = 0, y = 0, radius = 0, falloff = 0, tile = 1;
	const bool formA =
		!GridForm(L, count).Grid(grid).Number(value).Number(x).Number(y).Number(radius).Optional(falloff).Optional(tile).Rest();
	if (!formA) {
		// The failed first form may have stored into the optional values, so they return to their
		// defaults before the second one reads.
		falloff = 0;
		tile = 1;
		MOR::Point pos;
		const char* error =
			GridForm(L, count).Grid(grid).Number(value).Number(pos).Number(radius).Optional(falloff).Optional(tile).Rest();
		if (error)
			return ReportNoResult(L, name, error);
		x = pos.x;
		y = pos.y;
	}
	// The tile test comes first because ForCircleCells divides by tile.
	const char* error = tile <= 0 ? kDrawTilePositive : radius < tile ? kDrawRadiusAtLeastTile : nullptr;
	if (error) {
		LuaReportGridError(L, name, error);
		lua_pushboolean(L, false);
		return 1;
	}
	const CircleShape shape{x, y, radius, falloff, tile};
	bool result = true;
	if (!DispatchComputeGrid(*grid, [&](auto& g) { result = DrawCircle(g, op, value, shape); })) {
		LuaReportGridError(L, name, kGridTypeNotSupported);
		result = false;
	}
	lua_pushboolean(L, result);
	return 1;
}

} // namespace

int lua_GridDrawColumn(lua_State* L)
{
	const char* name = "VEX::lua_GridDrawColumn";
	// Trailing nils are dropped from the count, but up to four passed arguments are counted back
	// in. A nil among the required ones thus goes to its reader instead of counting as missing.
	const int count = std::max(LuaCountArgs(L), std::min(lua_gettop(L), 4));
	LuaGrid* grid = nullptr;
	int64_t x = 0, y = 0, value = 0;
	if (const char* error = GridForm(L, count).Grid(grid).Number(x).Number(y).Number(value).Rest())
		return ReportNoResult(L, name, error);
	// The type test guards the cast below, and the range tests guard the direct indexing of
	// m_data.
	const char* error = grid->GetPersistID() != DrawU8Grid::PersistID ? kDrawNotU8
		: x < 0 || x >= grid->m_width								  ? "x >= 0 && x < w"
		: y < 0 || y >= grid->m_height								  ? "y >= 0 && y < h"
																	  : nullptr;
	if (error) {
		LuaReportGridError(L, name, error);
		lua_pushnil(L);
		return 1;
	}
	auto& g = static_cast<DrawU8Grid&>(*grid);
	const size_t w = size_t(g.m_width);
	// Points at row 0 of the column; row j lies j * w cells further on.
	MOR::uint8* column = g.m_data + size_t(x);
	lua_Integer fill = 0;
	// Argument 5 fills the rows after y and argument 6 the rows before it. The comma expression
	// drops the reader's result, so the type test alone decides; nil or a string leaves those rows
	// untouched.
	if (count >= 5 && lua_type(L, 5) == LUA_TNUMBER && (LuaToIntegerIfNumber(L, 5, fill), true))
		for (int64_t j = y + 1; j < g.m_height; ++j)
			column[size_t(j) * w] = MOR::uint8(fill);
	if (count >= 6 && lua_type(L, 6) == LUA_TNUMBER && (LuaToIntegerIfNumber(L, 6, fill), true))
		for (int64_t j = 0; j < y; ++j)
			column[size_t(j) * w] = MOR::uint8(fill);
	column[size_t(y) * w] = MOR::uint8(value);
	return 0;
}

int lua_GridDrawBox(lua_State* L)
{
	const char* name = "VEX::lua_GridDrawBox";
	LuaGrid* grid = nullptr;
	const MOR::Box* box = nullptr;
	int64_t value = 0;
	// Counts with lua_gettop, so trailing nils count as arguments here, unlike in the functions
	// that use LuaCountArgs.
	const char* error = lua_gettop(L) != 3 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error && LuaReadArg(L, 2, box))
		error = kDrawExpectedBox;
	if (!error)
		error = LuaReadArg(L, 3, value);
	if (error)
		return ReportNoResult(L, name, error);
	if (grid->GetPersistID() != DrawU8Grid::PersistID) {
		LuaReportGridError(L, name, kDrawNotU8);
		lua_pushnil(L);
		return 1;
	}
	auto& g = static_cast<DrawU8Grid&>(*grid);
	// Clips the box to the grid, with max exclusive: x from -3 to 5 covers columns 0 to 4, five
	// bytes a row.
	const int32_t x0 = std::max(box->min.x, 0), x1 = std::min(box->max.x, g.m_width);
	const int32_t y0 = std::max(box->min.y, 0), y1 = std::min(box->max.y, g.m_height);
	// An empty or outside box can give x1 < x0, and the negative width would become a huge size_t
	// in memset.
	if (x0 < x1)
		for (int32_t y = y0; y < y1; ++y)
			memset(g.m_data + g.Index(x0, y), int(MOR::uint8(value)), size_t(x1 - x0));
	return 0;
}

int lua_GridCircleSet(lua_State* L) { return GridCircle(L, ECircle::Set); }
int lua_GridCircleAdd(lua_State* L) { return GridCircle(L, ECircle::Add); }
int lua_GridCircleMax(lua_State* L) { return GridCircle(L, ECircle::Max); }
int lua_GridCircleMin(lua_State* L) { return GridCircle(L, ECircle::Min); }
int lua_GridCircleMul(lua_State* L) { return GridCircle(L, ECircle::Mul); }
int lua_GridCircleEq(lua_State* L) { return GridCircle(L, ECircle::Eq); }

// Takes source, destination and mask, or source and mask to paint the source itself. A cell
// becomes value / scale where the mask is nonzero and a copy of the source elsewhere. Once the
// result grid is pushed, later errors still return it.
int lua_GridPaint(lua_State* L)
{
	const char* name = "VEX::lua_GridPaint";
	const int count = LuaCountArgs(L);
	LuaGrid *src = nullptr, *dst = nullptr, *mask = nullptr;
	int32_t value = 0, scale = 1;
	if (!GridForm(L, count).Grid(src).Grid(dst).Grid(mask).Number(value).Optional(scale).Rest()) {
		if (!CheckSameGrids(*src, *dst))
			return ReportNoResult(L, name, kDestGridMismatch);
		lua_pushvalue(L, 2);
	} else {
		scale = 1;
		if (const char* error = GridForm(L, count).Grid(src).Grid(mask).Number(value).Optional(scale).Rest())
			return ReportNoResult(L, name, error);
		dst = src;
		lua_pushvalue(L, 1);
	}
	if (scale <= 0)
		return ReportKeepResult(L, name, kDrawScalePositive);
	if (!CheckSameGrids(*src, *mask))
		return ReportKeepResult(L, name, kDrawCheckMask);
	const char* error = nullptr;
	const bool known = DispatchComputeGrid(*src, [&](auto& s) {
		using T = DrawCell<decltype(s)>;
		T paint{};
		// Stops before the loop, so a scale that reduces to 0 leaves the destination unchanged.
		if (!ScaledCell(value, scale, paint)) {
			error = kDrawMathError;
			return;
		}
		const T* m = SameKind(s, *mask).m_data;
		T* d = SameKind(s, *dst).m_data;
		const size_t n = size_t(s.CellCount());
		// A float mask cell that is NaN compares unequal to 0: set.
		for (size_t i = 0; i < n; ++i)
			d[i] = m[i] != T(0) ? paint : s.m_data[i];
	});
	if (!known)
		error = kGridTypeNotSupported;
	return error ? ReportKeepResult(L, name, error) : 1;
}

int lua_GridFill(lua_State* L)
{
	const char* name = "VEX::lua_GridFill";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int32_t value = 0, scale = 1;
	if (const char* error = GridForm(L, count).Grid(grid).Number(value).Optional(scale).Rest())
		return ReportNoResult(L, name, error);
	// Pushed before the scale test, since ReportKeepResult returns the value on top of the stack.
	lua_pushvalue(L, 1);
	if (scale <= 0)
		return ReportKeepResult(L, name, kDrawScalePositive);
	const char* error = nullptr;
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		using T = DrawCell<decltype(g)>;
		T cell{};
		if (!ScaledCell(value, scale, cell))
			error = kDrawMathError;
		else if constexpr (std::is_same_v<T, MOR::uint8>)
			memset(g.m_data, cell, size_t(g.CellCount()));
		else
			g.FillCells(cell);
	});
	if (!known)
		error = kGridTypeNotSupported;
	return error ? ReportKeepResult(L, name, error) : 1;
}

int lua_GridFrame(lua_State* L)
{
	const char* name = "VEX::lua_GridFrame";
	LuaGrid *src = nullptr, *dst = nullptr;
	int32_t width = 1, value = 0;
	// GridDestRest keeps a reference to this callable, so it must be a named local that outlives
	// the reading below.
	auto reads = [&](GridForm& form) {
		width = 1;
		value = 0;
		form.Optional(width).Optional(value);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	const bool known = DispatchComputeGrid(*src, [&](auto& s) {
		using T = DrawCell<decltype(s)>;
		auto& d = SameKind(s, *dst);
		CopyUnlessInPlace(s, d);
		const int32_t w = d.m_width, h = d.m_height;
		// The copy is already done, so a width of 0 or less yields the source without a frame.
		if (width <= 0 || w <= 0 || h <= 0)
			return;
		const T cell = DrawIntegerCell<T>(value);
		// Clamped so the fills stay inside the grid: width 5 on 3 rows gives band 3, and the frame
		// covers them entirely. On 10 columns width 2 fills 0, 1, 8 and 9; with narrow rows the
		// two side fills may overlap.
		const int32_t band = std::min(width, h), side = std::min(width, w);
		for (int32_t y = 0; y < h; ++y) {
			T* row = d.m_data + d.Index(0, y);
			if (y < band || y >= h - band) {
				std::fill_n(row, size_t(w), cell);
			} else {
				std::fill_n(row, size_t(side), cell);
				std::fill_n(row + (w - side), size_t(side), cell);
			}
		}
	});
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

} // namespace VEX
