// The frame of the compute-grid script functions: how they read and report
// their arguments, the destination-grid rule, the dispatch on the cell type,
// the shared size checks and integer division by multiply and shift.
//
// A function reports a failure as "%s: %s" with its qualified name and the
// text ("VEX::lua_GridGet: Expected number") and never raises a script error.
// Argument errors return no results. Functions of the form
// (source [, destination], further arguments) read the form with a
// destination first and fall back to the one without (LuaReadGridDest).
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/grids/crComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"

namespace VEX {

inline constexpr char kGridTypeNotSupported[] = "Grid Type Not Supported";
// The largest compute grid is one cell short of 16384 a side.
inline constexpr int64_t kComputeGridSideLimit = 16 * 1024;
inline constexpr char kGridSideLimit[] = "width < 16*1024 && height < 16*1024";
inline constexpr char kDestGridMismatch[] = "Dest Grid Mismatch";
inline constexpr char kDifferentDestGridExpected[] = "Different Dest Grid Expected";

inline void LuaReportGridError(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
}

// Same persist id, width and height.
inline bool CheckSameGrids(const LuaGrid& a, const LuaGrid& b)
{
	return a.GetPersistID() == b.GetPersistID() && a.m_width == b.m_width && a.m_height == b.m_height;
}
inline bool CheckSameGridSize(const LuaGrid& a, const LuaGrid& b)
{
	return a.m_width == b.m_width && a.m_height == b.m_height;
}

// Division by d as a multiplication and a shift. d = 0 gives multiplier 1
// and leaves shift as the caller set it.
void ComputeDivisionMagic(int64_t d, int64_t& multiplier, uint8_t& shift);
// The pair applied directly: x * multiplier >> shift, rounding toward minus
// infinity (the product is exact, whatever its size).
inline int64_t DivideByMagic(int64_t x, int64_t multiplier, uint8_t shift)
{
	return int64_t((__int128(x) * multiplier) >> shift);
}
// Applied sign-symmetrically: the quotient of |x|, negated for negative x
// (rounding toward zero).
inline int64_t DivideByMagicSymmetric(int64_t x, int64_t multiplier, uint8_t shift)
{
	const __int128 magnitude = x < 0 ? -__int128(x) : __int128(x);
	const __int128 q = (magnitude * multiplier) >> shift;
	return int64_t(x < 0 ? -q : q);
}

// Runs fn on the grid as the compute grid it is (uint8, uint16 or float
// cells); false, without calling it, for any other kind.
template <class Fn>
bool DispatchComputeGrid(LuaGrid& grid, Fn&& fn)
{
	switch (grid.GetPersistID()) {
	case MOR::ComputeGrid<MOR::uint8>::PersistID:
		fn(static_cast<MOR::ComputeGrid<MOR::uint8>&>(grid));
		return true;
	case MOR::ComputeGrid<MOR::uint16>::PersistID:
		fn(static_cast<MOR::ComputeGrid<MOR::uint16>&>(grid));
		return true;
	case MOR::ComputeGrid<float>::PersistID:
		fn(static_cast<MOR::ComputeGrid<float>&>(grid));
		return true;
	default:
		return false;
	}
}

// The destination rule. readRest(first) reads the further arguments from
// first on and returns null or the reader's text; it runs once for each
// form tried, so it must set every output it reads (defaults included).
//   (source, destination, ...): destination must match the source's kind
//     and size ("Dest Grid Mismatch"), and a function that cannot work in
//     place refuses the source itself ("Different Dest Grid Expected");
//   (source, ...): in place the source is the destination; otherwise a new
//     grid of the source's kind and size, its cells not set.
// On success the destination is pushed (the function's first result) and
// true returned; on failure the error is reported, nothing is pushed.
template <class ReadRest>
bool LuaReadGridDest(lua_State* L, const char* name, bool inPlace, LuaGrid*& source, LuaGrid*& destination,
					 ReadRest&& readRest)
{
	LuaGrid* a = nullptr;
	LuaGrid* b = nullptr;
	if (lua_gettop(L) >= 2 && !LuaCheckGrid(L, 1, a) && !LuaCheckGrid(L, 2, b) && !readRest(3)) {
		const char* error = !CheckSameGrids(*a, *b) ? kDestGridMismatch
							: !inPlace && a == b	? kDifferentDestGridExpected
													: nullptr;
		if (error) {
			LuaReportGridError(L, name, error);
			return false;
		}
		source = a;
		destination = b;
		lua_pushvalue(L, 2);
		return true;
	}
	const char* error = lua_gettop(L) < 1 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, a);
	if (!error)
		error = readRest(2);
	if (error) {
		LuaReportGridError(L, name, error);
		return false;
	}
	source = a;
	if (inPlace) {
		destination = a;
		lua_pushvalue(L, 1);
		return true;
	}
	destination = NewGridByPersistId(L, a->GetPersistID());
	if (!destination) {
		LuaReportGridError(L, name, kGridTypeNotSupported);
		return false;
	}
	if (!DispatchComputeGrid(*destination, [&](auto& grid) { grid.Resize(a->m_width, a->m_height, false); }))
		destination->Resize(a->m_width, a->m_height);
	return true;
}

// The source's cells converted into destination, a compute grid of the
// source's size: integer cells keep their low bits, floats truncate toward
// zero through int32 (NaN and floats beyond it give 0x80000000), and grids
// of other kinds are read cell by cell.
void RepackGridCells(const LuaGrid& source, LuaGrid& destination);

// The module's script functions.
int l_GridNewCompute(lua_State* L);
int lua_IsComputeGrid(lua_State* L);
int lua_GridGetBinData(lua_State* L);
int lua_GridGet(lua_State* L);
int lua_GridRepack(lua_State* L);
// Pointwise arithmetic.
int lua_GridAdd(lua_State* L);
int lua_GridAddMulDiv(lua_State* L);
int lua_GridMulDiv(lua_State* L);
int lua_GridMin(lua_State* L);
int lua_GridMax(lua_State* L);
int lua_GridRound(lua_State* L);
// Statistics and search.
int lua_GridMinMax(lua_State* L);
int lua_GridIsFlat(lua_State* L);
int lua_GridBBox(lua_State* L);
int lua_GridDest(lua_State* L);
int lua_GridEquals(lua_State* L);
int lua_GridFind(lua_State* L);
int lua_GridMinMaxDist(lua_State* L);
int lua_GridCount(lua_State* L);
int lua_GridLevels(lua_State* L);
int lua_GridHistogram(lua_State* L);
int lua_GridStats(lua_State* L);
// Value mapping.
int lua_GridClamp(lua_State* L);
int lua_GridReplace(lua_State* L);
int lua_GridNormalize(lua_State* L);
int lua_GridRemap(lua_State* L);
int lua_GridInvert(lua_State* L);
int lua_GridLevel(lua_State* L);
// Cell functions and interpolation.
int lua_GridPow(lua_State* L);
int lua_GridAbs(lua_State* L);
int lua_GridSin(lua_State* L);
int lua_GridASin(lua_State* L);
int lua_GridACos(lua_State* L);
int lua_GridLerp(lua_State* L);
int lua_GridModulate(lua_State* L);
// Masks and logic.
int lua_GridMask(lua_State* L);
int lua_GridBand(lua_State* L);
int lua_GridNot(lua_State* L);
int lua_GridAnd(lua_State* L);
int lua_GridOr(lua_State* L);
int lua_GridXor(lua_State* L);
// Drawing.
int lua_GridDrawColumn(lua_State* L);
int lua_GridDrawBox(lua_State* L);
int lua_GridCircleSet(lua_State* L);
int lua_GridCircleAdd(lua_State* L);
int lua_GridCircleMax(lua_State* L);
int lua_GridCircleMin(lua_State* L);
int lua_GridCircleMul(lua_State* L);
int lua_GridCircleEq(lua_State* L);
int lua_GridPaint(lua_State* L);
int lua_GridFill(lua_State* L);
int lua_GridFrame(lua_State* L);
// Neighbourhood operations.
int lua_GridFilter(lua_State* L);
int lua_GridEdge(lua_State* L);
int lua_GridOutline(lua_State* L);
int lua_GridSmooth(lua_State* L);
int lua_GridDilate(lua_State* L);
int lua_GridErode(lua_State* L);
// Resampling and distortion.
int lua_GridResample(lua_State* L);
int lua_GridExtend(lua_State* L);
int lua_GridPerturb(lua_State* L);
// Distance fields.
int lua_GridDistance(lua_State* L);
int lua_GridWave(lua_State* L);
// Noise and random picks.
int lua_GridPerlin(lua_State* L);
int lua_GridRandom(lua_State* L);
int lua_GridRandomEnum(lua_State* L);
// Image files.
int lua_GridToImage(lua_State* L);
int lua_ImageToGrids(lua_State* L);

// The float grids ImageToGrids makes of a file's bytes, pushed: with raw one
// m x m grid of the little-endian 16-bit samples of a 2 * m * m byte file,
// else one grid per channel of the decoded picture (1, 3 or 4). Returns the
// count pushed, or 0, pushing nothing, with error set ("Corrupted Raw
// Image", "Corrupted Image", "Unsupported Format" for gray and alpha).
int PushImageGrids(lua_State* L, const uint8_t* bytes, size_t size, bool raw, const char*& error);

// Float-to-integer conversions with a defined result for every float:
// truncation toward zero, and the given value for NaN and floats outside
// the target's range.
inline int32_t TruncateToInt32(float f)
{
	return f >= -0x1p31f && f < 0x1p31f ? int32_t(f) : INT32_MIN;
}
inline int64_t TruncateToInt64(float f)
{
	return f >= -0x1p63f && f < 0x1p63f ? int64_t(f) : INT64_MIN;
}

} // namespace VEX
