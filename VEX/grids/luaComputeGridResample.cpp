// Compute-grid resampling, extending and perturbation for scripts. The
// resampling and extending arithmetic is the grid classes'; the
// perturbation, which moves every cell by two displacement grids, is here.
#include <strings.h>

#include <algorithm>
#include <type_traits>

#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"

namespace VEX {

namespace {

constexpr char kRsSourceCells[] = "gSrc->m_width && gSrc->m_height";
constexpr char kRsDestCells[] = "gDst->m_width && gDst->m_height";
constexpr char kRsSameKind[] = "gDst->GetPersistID() == gSrc->GetPersistID()";
constexpr char kRsSizeX[] = "sizeX != 0";
constexpr char kRsNotSource[] = "gDst != gSrc";
constexpr char kRsInvalidParameter[] = "Invalid Parameter";
constexpr char kRsScalePositive[] = "nScale > 0";
constexpr char kRsCheckPerturbX[] = "CheckSameGrids(gSrc, gPerturbX)";
constexpr char kRsCheckPerturbY[] = "CheckSameGrids(gSrc, gPerturbY)";

template <class G>
using RsCell = std::remove_reference_t<decltype(*std::declval<G&>().m_data)>;

// For arguments that could be read but don't fit: the script gets one nil.
int RsReportNil(lua_State* L, const char* name, const char* message)
{
	LuaReportGridError(L, name, message);
	lua_pushnil(L);
	return 1;
}

// Reads (gSrc, sizeX [, sizeY, ...]) sizes: sizeY 0 or absent is sizeX.
// Returns the error text for refused sizes (nil result), null when usable.
const char* CheckNewSize(const LuaGrid* src, int32_t sizeX, int32_t& sizeY, bool needSource)
{
	// Resampling needs source cells to read from; extending passes false and so accepts an empty
	// source.
	if (needSource && !(src->m_width && src->m_height))
		return kRsSourceCells;
	if (sizeX == 0)
		return kRsSizeX;
	// Filled in before the sign and limit tests, so they see the final height: 64 and 0 become 64
	// x 64. The caller's variable is updated through the reference.
	if (sizeY == 0)
		sizeY = sizeX;
	if (sizeX < 0 || sizeY < 0)
		return kRsInvalidParameter;
	return sizeX >= kComputeGridSideLimit || sizeY >= kComputeGridSideLimit ? kGridSideLimit : nullptr;
}

// A new zero-filled grid of the source's kind, pushed; null (nothing
// pushed) when its cells cannot be had.
LuaGrid* NewZeroGrid(lua_State* L, const LuaGrid& src, int32_t width, int32_t height)
{
	LuaGrid* grid = NewGridByPersistId(L, src.GetPersistID());
	if (!grid)
		return nullptr;
	// Known kinds go through their own Resize with its third argument; other kinds fall back to
	// the base call.
	if (!DispatchComputeGrid(*grid, [&](auto& g) { g.Resize(width, height, true); }))
		grid->Resize(width, height);
	// A failed Resize shows as a size that was not reached. The grid is popped so that the caller
	// can push nil as its sole result.
	if (grid->m_width != width || grid->m_height != height) {
		lua_pop(L, 1);
		return nullptr;
	}
	return grid;
}

// What happens to displacements near the border: Edge shrinks them so they stop at it, Clamp cuts
// the resulting coordinate off, and Mirror reflects it first.
enum class EPerturb { Edge, Clamp, Mirror };

struct PerturbParams {
	int64_t amount, scale;
	EPerturb mode;
};

// Mirrored into 0 .. n - 1 (once), then clamped so that out-of-range
// displacements stay inside the grid.
inline int64_t PerturbCoord(int64_t c, int64_t n, EPerturb mode)
{
	// With n = 10, -3 becomes 3 and 12 becomes 6. One reflection may not be enough: 25 becomes -7,
	// which the clamp turns into 0.
	if (mode == EPerturb::Mirror)
		c = c < 0 ? -c : c >= n ? 2 * n - 2 - c : c;
	return std::clamp<int64_t>(c, 0, n - 1);
}

template <class T>
void PerturbCells(const MOR::ComputeGrid<T>& src, MOR::ComputeGrid<T>& dst, const T* px, const T* py,
				  const PerturbParams& p)
{
	const int64_t w = src.m_width, h = src.m_height, s = p.scale;
	// The farthest move on each axis, as the fraction amount / scale of the grid's side: amount
	// 10, scale 100 and width 200 give 20 cells. The default amount 0 gives a reach of 0.
	const int64_t ax = p.amount * w / s, ay = p.amount * h / s;
	int64_t multiplier = 1;
	uint8_t shift = 0;
	// Both axes of an integer cell divide by the scale, so the divisor is prepared once, outside
	// the loops.
	ComputeDivisionMagic(s, multiplier, shift);
	for (int64_t y = 0; y < h; ++y) {
		// In Edge mode the reach is also limited by the distance to the nearer border, so border
		// rows and columns have a reach of 0 across that border.
		const int64_t ey = p.mode == EPerturb::Edge ? std::min({y, h - 1 - y, ay}) : ay;
		for (int64_t x = 0; x < w; ++x) {
			const size_t i = size_t(y * w + x);
			const int64_t ex = p.mode == EPerturb::Edge ? std::min({x, w - 1 - x, ax}) : ax;
			int64_t sx, sy;
			if constexpr (std::is_same_v<T, float>) {
				// Displacements from 0 to scale map to -1 .. 1, with half the scale meaning no
				// move. At scale 1, a value of 0.75 with reach 20 at x = 50 reads from x = 60. The
				// position is added before truncation, so it is the sum that loses its fraction.
				const float k = 2.0f / float(s);
				sx = TruncateToInt64((k * px[i] - 1.0f) * float(ex) + float(x));
				sy = TruncateToInt64((k * py[i] - 1.0f) * float(ey) + float(y));
			} else {
				// The same mapping in whole numbers: value 75 at scale 100 with reach 20 gives
				// (150 - 100) * 20 / 100 = 10 cells. Multiplying before dividing keeps the small
				// steps.
				sx = x + DivideByMagicSymmetric((2 * int64_t(px[i]) - s) * ex, multiplier, shift);
				sy = y + DivideByMagicSymmetric((2 * int64_t(py[i]) - s) * ey, multiplier, shift);
			}
			sx = PerturbCoord(sx, w, p.mode);
			sy = PerturbCoord(sy, h, p.mode);
			// Each target cell fetches its value from the displaced place, so a source cell may be
			// copied several times or not at all.
			dst.m_data[i] = src.m_data[size_t(sy * w + sx)];
		}
	}
}

} // namespace

// Tries (source, destination, ...) first and, if that can't be read, (source, sizeX, ...) with a
// new grid. In both forms the destination is on top of the stack before Resample runs, which is
// what makes it the result.
int lua_GridResample(lua_State* L)
{
	const char* name = "VEX::lua_GridResample";
	const int count = LuaCountArgs(L);
	LuaGrid *src = nullptr, *dst = nullptr;
	bool interpolate = true, keepRange = false, forceNew = false;
	if (!GridForm(L, count).Grid(src).Grid(dst).Optional(interpolate).Optional(keepRange).Rest()) {
		const char* error = !(src->m_width && src->m_height) ? kRsSourceCells
			: !(dst->m_width && dst->m_height)				 ? kRsDestCells
			: dst->GetPersistID() != src->GetPersistID()	 ? kRsSameKind
															 : nullptr;
		if (error)
			return RsReportNil(L, name, error);
		// The result is the caller's own destination grid; when it is also the source, it is
		// returned as it stands, without resampling.
		lua_pushvalue(L, 2);
		if (dst == src)
			return 1;
	} else {
		// The failed first reading may have set these already, so the second starts from the
		// defaults again.
		interpolate = true;
		keepRange = false;
		int32_t sizeX = 0, sizeY = 0;
		if (const char* error = GridForm(L, count)
									.Grid(src)
									.Number(sizeX)
									.Optional(sizeY)
									.Optional(interpolate)
									.Optional(keepRange)
									.Optional(forceNew)
									.Rest())
			return ReportNoResult(L, name, error);
		if (const char* error = CheckNewSize(src, sizeX, sizeY, true))
			return RsReportNil(L, name, error);
		// With an unchanged size the script gets the source grid itself, not a copy, so later
		// writes through the result show in the source. forceNew asks for a separate grid.
		if (sizeX == src->m_width && sizeY == src->m_height && !forceNew) {
			lua_pushvalue(L, 1);
			return 1;
		}
		if (!(dst = NewZeroGrid(L, *src, sizeX, sizeY)))
			return RsReportNil(L, name, kRsDestCells);
	}
	// SameKind relies on both grids having one kind: this was checked for a passed destination,
	// and a new one is made from the source's ID.
	const bool known =
		DispatchComputeGrid(*src, [&](auto& s) { s.Resample(SameKind(s, *dst), interpolate, keepRange); });
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

// Reads its arguments in two forms like lua_GridResample, but refuses the source as its own
// destination and doesn't require the source to have cells.
int lua_GridExtend(lua_State* L)
{
	const char* name = "VEX::lua_GridExtend";
	const int count = LuaCountArgs(L);
	LuaGrid *src = nullptr, *dst = nullptr;
	int32_t mode = 0;
	if (!GridForm(L, count).Grid(src).Grid(dst).Optional(mode).Rest()) {
		const char* error = dst == src					 ? kRsNotSource
			: dst->GetPersistID() != src->GetPersistID() ? kRsSameKind
			: !(dst->m_width && dst->m_height)			 ? kRsDestCells
														 : nullptr;
		if (error)
			return RsReportNil(L, name, error);
		lua_pushvalue(L, 2);
	} else {
		// Undoes whatever the first reading left in mode.
		mode = 0;
		int32_t sizeX = 0, sizeY = 0;
		if (const char* error = GridForm(L, count).Grid(src).Number(sizeX).Optional(sizeY).Optional(mode).Rest())
			return ReportNoResult(L, name, error);
		if (const char* error = CheckNewSize(src, sizeX, sizeY, false))
			return RsReportNil(L, name, error);
		if (!(dst = NewZeroGrid(L, *src, sizeX, sizeY)))
			return RsReportNil(L, name, kRsDestCells);
	}
	const bool known = DispatchComputeGrid(*src, [&](auto& s) { s.Extend(SameKind(s, *dst), mode); });
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

int lua_GridPerturb(lua_State* L)
{
	const char* name = "VEX::lua_GridPerturb";
	LuaGrid *src = nullptr, *dst = nullptr, *gx = nullptr, *gy = nullptr;
	int32_t amount = 0, scale = 1;
	const char* mode = nullptr;
	// Starts by restoring the defaults, so that if the arguments are read more than once, nothing
	// is carried over from the earlier attempt.
	auto reads = [&](GridForm& form) {
		amount = 0;
		scale = 1;
		mode = nullptr;
		form.Grid(gx).Grid(gy).Optional(amount).Optional(scale).Optional(mode);
	};
	if (!LuaReadGridDest(L, name, false, src, dst, GridDestRest(L, false, reads)))
		return 0;
	// PerturbCells divides by the scale, so zero must not reach it.
	if (scale <= 0)
		return ReportKeepResult(L, name, kRsScalePositive);
	// Both displacement grids are indexed with the source's cell index and cast to its cell type,
	// so they have to match it.
	if (!CheckSameGrids(*src, *gx))
		return ReportKeepResult(L, name, kRsCheckPerturbX);
	if (!CheckSameGrids(*src, *gy))
		return ReportKeepResult(L, name, kRsCheckPerturbY);
	// The name is compared without regard to case, so "MIRROR" is Mirror. A missing or unknown
	// name selects Edge.
	const PerturbParams params{amount, scale,
							   mode && !strcasecmp(mode, "clamp")	 ? EPerturb::Clamp
							   : mode && !strcasecmp(mode, "mirror") ? EPerturb::Mirror
																	 : EPerturb::Edge};
	const bool known = DispatchComputeGrid(*src, [&](auto& s) {
		PerturbCells(s, SameKind(s, *dst), SameKind(s, *gx).m_data, SameKind(s, *gy).m_data, params);
	});
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

} // namespace VEX
