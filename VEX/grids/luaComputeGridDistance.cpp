// Compute-grid distance fields for scripts: the two-pass chamfer distance of
// the nonzero cells to the zero cells, and the exact Euclidean distance of
// the zero cells to the nonzero cells, stamped around the boundary cells.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <type_traits>
#include <vector>

#include "MOR/math/crTrig.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"

namespace VEX {

namespace {

constexpr char kDtInvalidParameter[] = "Invalid Parameter";
// The diagonal step as a fraction of 2^20 of the orthogonal one.
constexpr uint64_t kDtDiagonal = 1482910;

template <class T>
inline bool DtSet(T v)
{
	return v != T(0);
}

// The diagonal cost for an orthogonal cost u in the cell type.
template <class T>
T DiagonalCost(int64_t u)
{
	// Integer cells reduce u to the cell type, multiply in 64 bits and drop the fraction: u = 10
	// gives 14829100 >> 20 = 14, and u = 1 gives 1, the same as a straight step.
	if constexpr (std::is_same_v<T, float>)
		return float(u) * float(kDtDiagonal) * 0x1p-20f;
	else
		return T((uint64_t(T(uint64_t(u))) * kDtDiagonal) >> 20);
}

// Two passes (left, up, up-left; then right, down, down-right). Sums wrap
// in integer cells. Working in place the backward pass tests forward values,
// which are 0 only where the distance is.
template <class T>
void ChamferDistance(const T* src, T* dst, int32_t width, int32_t height, int64_t u64, int64_t max)
{
	const T u = std::is_same_v<T, float> ? T(u64) : T(uint64_t(u64));
	const T c = DiagonalCost<T>(u64);
	// The cap leaves room for one diagonal step, so adding c to a stored value cannot pass the top
	// of the type. With 8-bit cells and u = 10, c is 14 and the cap 241, since 241 + 14 = 255. A
	// negative max sets no cap of its own.
	T limit;
	if constexpr (std::is_same_v<T, float>)
		limit = max >= 0 && float(max) < FLT_MAX - c ? float(max) : FLT_MAX - c;
	else {
		const int64_t top = int64_t(T(~T(0))) - c;
		limit = T(max >= 0 && max < top ? max : top);
	}
	auto add = [](T a, T b) { return T(a + b); };
	const size_t w = size_t(width);
	// With u = 10 the single row 0 1 1 1 0 becomes 0 10 20 30 0 here, and the backward pass lowers
	// it to 0 10 20 10 0. A cell is tested before it is written, which lets dst be src.
	for (int32_t y = 0; y < height; ++y) {
		T* row = dst + size_t(y) * w;
		const T* in = src + size_t(y) * w;
		const T* up = row - w;
		for (int32_t x = 0; x < width; ++x) {
			if (!DtSet(in[x])) {
				row[x] = T(0);
				continue;
			}
			// The first column takes the cap without looking up; the backward pass brings its
			// distance in from the right and from below.
			if (x == 0) {
				row[x] = limit;
				continue;
			}
			T v = std::min(add(u, row[x - 1]), limit);
			if (y > 0)
				v = std::min({v, add(u, up[x]), add(c, up[x - 1])});
			row[x] = v;
		}
	}
	for (int32_t y = height - 1; y >= 0; --y) {
		T* row = dst + size_t(y) * w;
		const T* in = src + size_t(y) * w;
		const T* down = row + w;
		const bool last = y == height - 1;
		for (int32_t x = width - 1; x >= 0; --x) {
			if (!DtSet(in[x])) {
				row[x] = T(0);
				continue;
			}
			// The bottom right cell has no right or lower neighbour, so it leaves through the
			// continue below and keeps its forward value, which is already within the cap.
			T v = std::min(row[x], limit);
			if (x + 1 < width)
				v = std::min(v, add(u, row[x + 1]));
			else if (last)
				continue;
			if (!last) {
				v = std::min(v, add(u, down[x]));
				if (x + 1 < width)
					v = std::min(v, add(c, down[x + 1]));
			}
			row[x] = v;
		}
	}
}

// Euclidean distance times u of the zero cells to the nonzero cells,
// stamped around every boundary cell.
template <class T>
void ExactDistance(const T* src, T* dst, int32_t width, int32_t height, int64_t u, int64_t max)
{
	// The caller has refused u <= 0 and handled max == 0. Cells lie at most side times the square
	// root of two apart, so 2 * reach exceeds the real distances and becomes the cap when max is
	// negative or larger.
	const int64_t side = std::max(width, height);
	const int64_t reach = u * side;
	if (max < 0 || 2 * reach < max)
		max = 2 * reach;
	T limit;
	if constexpr (std::is_same_v<T, float>)
		limit = std::min(float(max), FLT_MAX);
	else
		limit = T(std::min<int64_t>(max, int64_t(T(~T(0)))));
	// Boundary cells: border cells with a zero cell around them, then inner
	// cells with a zero orthogonal neighbour.
	std::vector<uint32_t> boundary;
	boundary.reserve(4096);
	auto at = [&](int32_t x, int32_t y) { return src[size_t(y) * size_t(width) + size_t(x)]; };
	auto border = [&](int32_t x, int32_t y) {
		if (!DtSet(at(x, y)))
			return;
		for (int32_t j = std::max(y - 1, 0); j <= std::min(y + 1, height - 1); ++j)
			for (int32_t i = std::max(x - 1, 0); i <= std::min(x + 1, width - 1); ++i)
				if (!DtSet(at(i, j))) {
					// Packed as x in the low and y in the high 16 bits, so coordinates must stay
					// below 65536. The return stores the cell once however many zero cells
					// surround it.
					boundary.push_back(uint32_t(x) | uint32_t(y) << 16);
					return;
				}
	};
	for (int32_t x = 0; x < width; ++x) {
		border(x, 0);
		border(x, height - 1);
	}
	for (int32_t y = 1; y + 1 < height; ++y) {
		border(0, y);
		border(width - 1, y);
	}
	// Diagonal neighbours need no test here: from the nonzero cell nearest to a zero cell, one
	// orthogonal step towards it reaches a closer cell, which must be zero. The orthogonal test
	// therefore finds that nearest cell.
	for (int32_t y = 1; y + 1 < height; ++y)
		for (int32_t x = 1; x + 1 < width; ++x)
			if (DtSet(at(x, y)) &&
				(!DtSet(at(x, y - 1)) || !DtSet(at(x - 1, y)) || !DtSet(at(x + 1, y)) || !DtSet(at(x, y + 1))))
				boundary.push_back(uint32_t(x) | uint32_t(y) << 16);
	const size_t n = size_t(width) * size_t(height);
	// src is last read here, after the boundary list is complete, so dst may be src. Without
	// nonzero cells the list is empty and the whole grid keeps the cap.
	for (size_t i = 0; i < n; ++i)
		dst[i] = DtSet(src[i]) ? T(0) : limit;
	// r is the cap in cells, rounded up; stamping beyond it could not lower a cell. For 8-bit
	// cells, u = 10 and side = 100, the cap is 255, r = (255 + 9) / 10 = 26, and 255 < 1000
	// selects the window.
	int64_t r;
	bool windowed;
	if constexpr (std::is_same_v<T, float>) {
		r = int64_t(std::min(std::ceil(limit / float(u)), float(side)));
		windowed = limit < float(u) * float(side);
	} else {
		r = (int64_t(limit) + u - 1) / u;
		windowed = int64_t(limit) < reach;
	}
	using Wide = unsigned __int128;
	const Wide u2 = Wide(u) * Wide(u);
	for (const uint32_t b : boundary) {
		const int32_t bx = int32_t(b & 0xFFFF), by = int32_t(b >> 16);
		const int32_t x0 = windowed ? int32_t(std::max<int64_t>(bx - r, 0)) : 0;
		const int32_t x1 = windowed ? int32_t(std::min<int64_t>(bx + r, width - 1)) : width - 1;
		const int32_t y0 = windowed ? int32_t(std::max<int64_t>(by - r, 0)) : 0;
		const int32_t y1 = windowed ? int32_t(std::min<int64_t>(by + r, height - 1)) : height - 1;
		for (int32_t y = y0; y <= y1; ++y) {
			T* row = dst + size_t(y) * size_t(width);
			const int64_t dy = y - by;
			for (int32_t x = x0; x <= x1; ++x) {
				const int64_t dx = x - bx;
				const uint64_t e = uint64_t(dx * dx + dy * dy);
				if constexpr (std::is_same_v<T, float>) {
					row[x] = std::min(row[x], std::sqrt(float(e)) * float(u));
				} else {
					// Comparing squares spares the root where nothing improves and bounds scaled
					// by a 64-bit product, so the narrowing for ISqrt64 loses nothing. One
					// diagonal step with u = 10 gives 2 * 100 = 200 and the cell 14.
					const uint64_t cell = row[x];
					const Wide scaled = e * u2;
					if (scaled < Wide(cell * cell))
						row[x] = T(MOR::ISqrt64(uint64_t(scaled)));
				}
			}
		}
	}
}

// The wavefront: least path costs from the start cells across the nonzero
// cells of the region, orthogonal steps before diagonal ones each round.
// The mark of an unreached cell: the largest integer cell, or -1.
template <class T>
constexpr T WaveMark()
{
	if constexpr (std::is_same_v<T, float>)
		return -1.0f;
	else
		return T(~T(0));
}

// step is the cost of an orthogonal move, max the largest cost kept, and margin the number of
// cells along each side that are closed to the wave. With weighted set, the value of the entered
// cell multiplies the cost.
struct WaveParams {
	int64_t step, max, margin;
	bool weighted;
};

// Lowers costs in rounds: current holds the cells improved in the last round, next those improved
// in this one, and a cell may return as cheaper paths arrive. dst must be filled with WaveMark
// beforehand and be another grid than src, which is read until the end.
template <class T>
void WaveCosts(const T* src, T* dst, int32_t width, int32_t height, const std::vector<uint32_t>& starts,
			   const WaveParams& p)
{
	const T cost = std::is_same_v<T, float> ? T(p.step) : T(uint64_t(p.step));
	const T diagonal = DiagonalCost<T>(p.step);
	// With 8-bit cells and step 1 the limit is 254: a diagonal step still fits the type, and real
	// costs stay apart from the mark 255.
	T limit;
	if constexpr (std::is_same_v<T, float>)
		limit = std::min(float(p.max), FLT_MAX - diagonal);
	else
		limit = T(std::min<int64_t>(p.max, int64_t(T(~T(0))) - diagonal));
	const T unreached = WaveMark<T>();
	const int64_t x0 = p.margin, y0 = p.margin, x1 = width - p.margin, y1 = height - p.margin;
	auto inside = [&](int64_t x, int64_t y) { return x >= x0 && x < x1 && y >= y0 && y < y1; };
	const size_t w = size_t(width);
	std::vector<uint32_t> current, next;
	current.reserve(2 * (size_t(width) + size_t(height)));
	next.reserve(current.capacity());
	for (const uint32_t start : starts) {
		const int64_t x = start & 0xFFFF, y = start >> 16;
		if (inside(x, y) && DtSet(src[size_t(y) * w + size_t(x)])) {
			dst[size_t(y) * w + size_t(x)] = T(0);
			current.push_back(start);
		}
	}
	static constexpr int kOrthogonal[4][2] = {{0, -1}, {-1, 0}, {1, 0}, {0, 1}};
	static constexpr int kDiagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
	auto expand = [&](const int (&offsets)[4][2], T stepCost) {
		for (const uint32_t cell : current) {
			const int64_t x = cell & 0xFFFF, y = cell >> 16;
			const T v = dst[size_t(y) * w + size_t(x)];
			for (const auto& o : offsets) {
				const int64_t nx = x + o[0], ny = y + o[1];
				if (!inside(nx, ny))
					continue;
				const size_t i = size_t(ny) * w + size_t(nx);
				const T s = src[i];
				if (!DtSet(s))
					continue;
				// When weighted, a cell of value 3 entered with step 10 costs 30 straight and 42
				// diagonally.
				const T f = T(v + (p.weighted ? T(stepCost * s) : stepCost));
				// The mark needs its own test because it is -1 in float grids, below the costs.
				// The strict comparison keeps equal costs out of next; with step 0 neighbours
				// would otherwise list one another without end.
				if (f <= limit && (dst[i] == unreached || f < dst[i])) {
					dst[i] = f;
					next.push_back(uint32_t(nx) | uint32_t(ny) << 16);
				}
			}
		}
	};
	while (!current.empty()) {
		next.clear();
		expand(kOrthogonal, cost);
		expand(kDiagonal, diagonal);
		current.swap(next);
	}
}

template <class T>
void WaveUnreached(MOR::ComputeGrid<T>& grid)
{
	grid.FillCells(WaveMark<T>());
}

// Outline starts: inner nonzero cells with a zero orthogonal neighbour.
template <class T>
void OutlineStarts(const T* src, int32_t width, int32_t height, std::vector<uint32_t>& starts)
{
	const size_t w = size_t(width);
	for (int32_t y = 1; y + 1 < height; ++y)
		for (int32_t x = 1; x + 1 < width; ++x) {
			const T* c = src + size_t(y) * w + size_t(x);
			if (DtSet(*c) && (!DtSet(c[-1]) || !DtSet(c[1]) || !DtSet(*(c - w)) || !DtSet(c[w])))
				starts.push_back(uint32_t(x) | uint32_t(y) << 16);
		}
}

} // namespace

int lua_GridDistance(lua_State* L)
{
	const char* name = "VEX::lua_GridDistance";
	LuaGrid *src = nullptr, *dst = nullptr;
	int64_t u = 0, max = -1;
	bool chamfer = true;
	auto readRest = [&](int first) -> const char* {
		GridForm form(L, LuaCountArgs(L), first);
		// Set again on entry, so a further call does not keep values from an earlier attempt.
		max = -1;
		chamfer = true;
		form.Number(u).Optional(max).Optional(chamfer);
		return form.Rest();
	};
	if (!LuaReadGridDest(L, name, true, src, dst, readRest))
		return 0;
	// A cap of 0 makes the distances 0, so the grid is filled without reading src or testing u.
	if (max == 0) {
		if (!DispatchComputeGrid(*dst, [](auto& d) { d.FillCells(0); }))
			return ReportKeepResult(L, name, kGridTypeNotSupported);
		return 1;
	}
	// The exact method divides by u; the chamfer method does not.
	if (!chamfer && u <= 0)
		return ReportKeepResult(L, name, kDtInvalidParameter);
	const bool known = DispatchComputeGrid(*src, [&](auto& s) {
		auto& d = SameKind(s, *dst);
		if (chamfer)
			ChamferDistance(s.m_data, d.m_data, s.m_width, s.m_height, u, max);
		else
			ExactDistance(s.m_data, d.m_data, s.m_width, s.m_height, u, max);
	});
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

} // namespace VEX

namespace VEX {

// Form 1 starts at the outline, form 2 at a table of points, form 3 at one x, y with step and max
// required. Each is tried with a destination grid, then without, and the first that reads wins. If
// none does, the text of the last attempt is reported.
int lua_GridWave(lua_State* L)
{
	const char* name = "VEX::lua_GridWave";
	const int count = LuaCountArgs(L);
	LuaGrid *src = nullptr, *dst = nullptr;
	LuaTable points;
	int64_t x = 0, y = 0;
	WaveParams params{};
	int form = 0;
	bool twoGrids = false;
	const char* error = nullptr;
	for (form = 1; form <= 3; ++form) {
		for (const bool two : {true, false}) {
			params = WaveParams{1, INT32_MAX, 0, false};
			GridForm f(L, count);
			f.Grid(src);
			if (two)
				f.Grid(dst);
			if (form == 2)
				f.Number(points);
			if (form == 3)
				f.Number(x).Number(y).Number(params.step).Number(params.max);
			else
				f.Optional(params.step).Optional(params.max);
			f.Optional(params.weighted).Optional(params.margin);
			// The grid checks wait for arguments that have read, since both pointers are followed
			// here.
			if (!f.Failed() && two)
				f.Require(CheckSameGrids(*src, *dst), kDestGridMismatch).Require(src != dst, kDifferentDestGridExpected);
			error = f.Rest();
			if (!error) {
				twoGrids = two;
				break;
			}
		}
		if (!error)
			break;
	}
	if (error)
		return ReportNoResult(L, name, error);
	if (twoGrids) {
		lua_pushvalue(L, 2);
	} else {
		dst = NewGridByPersistId(L, src->GetPersistID());
		if (!dst)
			return ReportNoResult(L, name, kGridTypeNotSupported);
		if (!DispatchComputeGrid(*dst, [&](auto& g) { g.Resize(src->m_width, src->m_height, false); }))
			dst->Resize(src->m_width, src->m_height);
	}
	// A negative margin would let the wave leave the grid.
	params.margin = std::max<int64_t>(params.margin, 0);
	std::vector<uint32_t> starts;
	if (form == 2) {
		const lua_Unsigned n = lua_rawlen(L, points.index);
		for (lua_Unsigned i = 1; i <= n; ++i) {
			lua_geti(L, points.index, lua_Integer(i));
			MOR::Point p;
			// An entry that does not read as a point is skipped; the pop runs either way to keep
			// the stack level.
			if (!LuaReadArg(L, -1, p))
				starts.push_back(uint32_t(p.x & 0xFFFF) | uint32_t(p.y) << 16);
			lua_pop(L, 1);
		}
	} else if (form == 3) {
		starts.push_back(uint32_t(x & 0xFFFF) | uint32_t(y) << 16);
	}
	bool empty = false;
	const bool known = DispatchComputeGrid(*src, [&](auto& s) {
		auto& d = SameKind(s, *dst);
		// The marks go in first, so without starts the returned grid is wholly unreached. If
		// WaveCosts drops the starts later, the grid looks the same but no error is reported.
		WaveUnreached(d);
		if (form == 1)
			OutlineStarts(s.m_data, s.m_width, s.m_height, starts);
		if ((empty = starts.empty()))
			return;
		WaveCosts(s.m_data, d.m_data, s.m_width, s.m_height, starts, params);
	});
	if (!known)
		return ReportKeepResult(L, name, kGridTypeNotSupported);
	return empty ? ReportKeepResult(L, name, kDtInvalidParameter) : 1;
}

} // namespace VEX
