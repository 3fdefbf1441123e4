/*
 * Creates compute grids for scripts, converts cells between uint8, uint16 and float, reads single
 * cells, samples and raw bytes, and registers the grid functions as Lua globals. The script
 * functions check their arguments first and only then dispatch on the cell type. Repacking
 * dispatches twice, in RepackGridCells for the destination's type and in RepackInto for the
 * source's, and by then both grids must have the same size. ComputeDivisionMagic turns a divisor
 * into a multiplier and a shift, so that a division becomes a multiplication.
 */
#include "VEX/grids/luaComputeGrid.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "MOR/core/appRegistry.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"

namespace VEX {

void ComputeDivisionMagic(int64_t d, int64_t& multiplier, uint8_t& shift)
{
	// Zero has no reciprocal. Only multiplier is written here, so shift keeps whatever the caller
	// put in it.
	if (d == 0) {
		multiplier = 1;
		return;
	}
	// Negating in unsigned arithmetic also works for the lowest int64, whose magnitude 2^63 does
	// not fit a signed value.
	const uint64_t m = d < 0 ? 0 - uint64_t(d) : uint64_t(d);
	const int64_t sign = d < 0 ? -1 : 1;
	// A power of two needs no rounding: -8 gives multiplier -1 and shift 63 - 60 = 3.
	if ((m & (m - 1)) == 0) {
		multiplier = sign;
		shift = uint8_t(63 - __builtin_clzll(m));
		return;
	}
	// The smallest k >= 30 with 2^(k+1) + m - 1 >= m * 2^30; the quotient
	// then lies below 2^31 and the product with any 64-bit x stays exact in
	// 128 bits.
	using U = unsigned __int128;
	// For d = 3, k = 30 fails because 2^31 + 2 is less than 3 * 2^30, and k = 31 passes.
	int k = 30;
	while ((U(1) << (k + 1)) + (m - 1) < (U(m) << 30))
		++k;
	// Adding m - 1 rounds the reciprocal up, so exact multiples do not fall one short. For d = 3
	// it is 715827883: times 6, shifted right by 31, gives 2, where the rounded-down 715827882
	// would give 1.
	multiplier = sign * int64_t(((U(1) << k) + (m - 1)) / m);
	shift = uint8_t(k);
}

namespace {

using U8Grid = MOR::ComputeGrid<MOR::uint8>;
using U16Grid = MOR::ComputeGrid<MOR::uint16>;
using FloatGrid = MOR::ComputeGrid<float>;

// The type letter and bits of a compute grid; 0 for other kinds.
char TypeLetter(const LuaGrid& grid)
{
	switch (grid.GetPersistID()) {
	case U8Grid::PersistID:
	case U16Grid::PersistID:
		// Both integer widths share this letter, so whoever needs the exact type must compare the
		// bits as well.
		return 'U';
	case FloatGrid::PersistID:
		return 'F';
	default:
		return 0;
	}
}

// A new compute grid value for a type letter and bits (pushed), or null.
LuaGrid* NewComputeGridOf(lua_State* L, char type, int64_t bits)
{
	// Bits are ignored for floats, which lets callers leave them at 0.
	if (type == 'F' || type == 'f')
		return NewGridByPersistId(L, FloatGrid::PersistID);
	// Integer grids exist in 8 and 16 bits only; other widths fall through to null with nothing
	// pushed.
	if ((type == 'U' || type == 'u') && (bits == 8 || bits == 16))
		return NewGridByPersistId(L, bits == 8 ? U8Grid::PersistID : U16Grid::PersistID);
	return nullptr;
}

// --- Cell conversions --------------------------------------------------------------

// One cell converted to the destination type, as the whole-storage
// conversions below do it.
template <class D, class S>
D ConvertCell(S cell)
{
	// Conversion to integers wraps instead of clamping: a float 300.7 becomes 300 and then 44 in
	// uint8, and -1 becomes 255. The vector code in ConvertCells must give the same results, or a
	// cell's value would depend on its position in the grid.
	if constexpr (std::is_same_v<D, float>)
		return float(cell);
	else if constexpr (std::is_same_v<S, float>)
		return D(uint32_t(TruncateToInt32(cell)));
	else
		return D(cell);
}

template <class D, class S>
void ConvertScalar(const S* src, D* dst, size_t from, size_t n)
{
	for (size_t i = from; i < n; ++i)
		dst[i] = ConvertCell<D>(src[i]);
}

// n cells from src to dst; the storages do not overlap. 16 cells (32 from
// uint8 to uint16) at a time with SSE2, the rest one by one.
template <class D, class S>
void ConvertCells(const S* src, D* dst, size_t n)
{
	// Counts the cells the vector loops have done; the scalar loop at the end continues from
	// there.
	size_t i = 0;
	if constexpr (std::is_same_v<S, float> && std::is_same_v<D, MOR::uint8>) {
		// Keeping the low byte makes 300 into 44, as ConvertCell does. All lanes then lie in 0 to
		// 255, so neither of the two saturating packs below changes a value.
		const __m128i low = _mm_set1_epi32(0xFF);
		for (; i + 16 <= n; i += 16) {
			// cvttps2dq gives 0x80000000 for NaN and out-of-range floats.
			__m128i a = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(src + i)), low);
			__m128i b = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(src + i + 4)), low);
			__m128i c = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(src + i + 8)), low);
			__m128i d = _mm_and_si128(_mm_cvttps_epi32(_mm_loadu_ps(src + i + 12)), low);
			__m128i ab = _mm_packs_epi32(a, b);
			__m128i cd = _mm_packs_epi32(c, d);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(ab, cd));
		}
	} else if constexpr (std::is_same_v<S, float> && std::is_same_v<D, MOR::uint16>) {
		for (; i + 16 <= n; i += 16) {
			for (size_t j = 0; j < 16; j += 8) {
				// Sign-extending the low 16 bits makes the saturating pack exact.
				__m128i a = _mm_cvttps_epi32(_mm_loadu_ps(src + i + j));
				__m128i b = _mm_cvttps_epi32(_mm_loadu_ps(src + i + j + 4));
				// SSE2 packs 32-bit lanes only with signed saturation, which would cut 40000 to
				// 32767. Sign-extended, 40000 becomes -25536, which packs unchanged to the bits
				// 0x9C40, and those read as 40000 in uint16.
				a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
				b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
				_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + j), _mm_packs_epi32(a, b));
			}
		}
	} else if constexpr (std::is_same_v<S, MOR::uint16> && std::is_same_v<D, MOR::uint8>) {
		// The pack saturates, so without the mask 0x1234 would become 0xFF instead of its low byte
		// 0x34.
		const __m128i low = _mm_set1_epi16(0xFF);
		for (; i + 16 <= n; i += 16) {
			__m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), low);
			__m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8)), low);
			_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(a, b));
		}
	} else if constexpr (std::is_same_v<S, MOR::uint8> && std::is_same_v<D, MOR::uint16>) {
		const __m128i zero = _mm_setzero_si128();
		// One load of 16 bytes fills two stores of 8 words, so each round runs the inner loop
		// twice for its 32 cells.
		for (; i + 32 <= n; i += 32) {
			for (size_t j = 0; j < 32; j += 16) {
				__m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + j));
				// Interleaving with zero puts a zero high byte on each cell, which widens it
				// without a sign.
				_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + j), _mm_unpacklo_epi8(a, zero));
				_mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + j + 8), _mm_unpackhi_epi8(a, zero));
			}
		}
	} else if constexpr (std::is_same_v<D, float> && !std::is_same_v<S, float>) {
		// Cells widen to 32-bit integers first, since SSE2 converts to float from those. Zero
		// extension keeps 65535 positive, and a float holds each 16-bit value exactly.
		const __m128i zero = _mm_setzero_si128();
		for (; i + 16 <= n; i += 16) {
			__m128i words[2];
			// Bytes are first brought to the same two vectors of 8 words that uint16 cells load
			// directly, so the loop below serves both types.
			if constexpr (std::is_same_v<S, MOR::uint8>) {
				const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
				words[0] = _mm_unpacklo_epi8(bytes, zero);
				words[1] = _mm_unpackhi_epi8(bytes, zero);
			} else {
				words[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
				words[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 8));
			}
			for (int j = 0; j < 2; ++j) {
				_mm_storeu_ps(dst + i + 8 * j, _mm_cvtepi32_ps(_mm_unpacklo_epi16(words[j], zero)));
				_mm_storeu_ps(dst + i + 8 * j + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(words[j], zero)));
			}
		}
	} else if constexpr (std::is_same_v<D, S>) {
		// Equal types need no conversion. The return skips the scalar tail, as all n cells are
		// already copied.
		memcpy(dst, src, n * sizeof(D));
		return;
	}
	// Of 20 cells the vector loop takes 16 and this does the last 4.
	ConvertScalar(src, dst, i, n);
}

// The source's cells, converted, into destination (a compute grid of the
// source's size). Grids of other kinds are read cell by cell.
template <class D>
void RepackInto(const LuaGrid& source, MOR::ComputeGrid<D>& destination)
{
	// Multiplied in 64 bits, as the product of two 32-bit sides can exceed 32 bits. This count is
	// used for the destination too, so its storage must hold at least as many cells.
	const size_t n = size_t(int64_t(source.m_width) * source.m_height);
	if (!destination.m_data || n == 0)
		return;
	// The const_cast serves the dispatcher's parameter type; the lambda only reads the source.
	const bool converted = DispatchComputeGrid(const_cast<LuaGrid&>(source), [&](auto& grid) {
		// Shared storage already holds the result, and memcpy must not be given overlapping
		// blocks. Leaving the lambda here still counts as handled.
		if (static_cast<const void*>(grid.m_data) == static_cast<const void*>(destination.m_data))
			return;
		ConvertCells(grid.m_data, destination.m_data, n);
	});
	if (converted)
		return;
	// Rows are written one after another without gaps, so y must stay the outer loop.
	D* out = destination.m_data;
	for (int32_t y = 0; y < source.m_height; ++y)
		for (int32_t x = 0; x < source.m_width; ++x)
			*out++ = ConvertCell<D>(source.GetValue(x, y));
}

} // namespace

// Sizes are not compared here. lua_GridRepack either checks them or resizes the destination before
// calling.
void RepackGridCells(const LuaGrid& source, LuaGrid& destination)
{
	DispatchComputeGrid(destination, [&](auto& grid) { RepackInto(source, grid); });
}

// --- Script functions ------------------------------------------------------------

int l_GridNewCompute(lua_State* L)
{
	const char* name = "VEX::l_GridNewCompute";
	// Arguments past the fifth are ignored.
	const int count = std::min(LuaCountArgs(L), 5);
	int64_t width = 0, height = 0, bits = 0;
	uint32_t value = 0;
	// With only a width and a height given, the grid is a float one, for which the bits of 0 do
	// not matter.
	const char* type = "f";
	size_t typeLength = 1;
	// error holds the first failure, and each later read is skipped once it is set.
	const char* error = count < 2 ? ErrInvalidArgCount : LuaReadArg(L, 1, width);
	if (!error)
		error = LuaReadArg(L, 2, height);
	if (!error && count >= 3 && !(type = LuaToStringOrPStr(L, 3, &typeLength)))
		error = "Expected string";
	if (!error && count >= 4)
		error = LuaReadArg(L, 4, bits);
	if (!error && count >= 5)
		error = LuaReadArg(L, 5, value);
	// Negative sizes are refused with the size check's own text.
	if (!error && !(width >= 0 && height >= 0 && width < kComputeGridSideLimit && height < kComputeGridSideLimit))
		error = kGridSideLimit;
	// An empty type string gives letter 0, which matches no type. An integer type without bits of
	// 8 or 16 also ends as a null grid.
	LuaGrid* grid = error ? nullptr : NewComputeGridOf(L, typeLength ? type[0] : 0, bits);
	if (!error && !grid)
		error = "pGrid";
	if (error) {
		LuaReportGridError(L, name, error);
		return 0;
	}
	// The new grid is already on the stack from its creation, so after Init it is the one result.
	grid->Init(int32_t(width), int32_t(height), value);
	return 1;
}

int lua_IsComputeGrid(lua_State* L)
{
	LuaGrid* grid = nullptr;
	// A failed check is not reported, so scripts may probe a value of another kind and simply get
	// no results.
	if (lua_gettop(L) < 1 || LuaCheckGrid(L, 1, grid) || !TypeLetter(*grid))
		return 0;
	const char letter = TypeLetter(*grid);
	lua_pushlstring(L, &letter, 1);
	lua_pushinteger(L, grid->GetBits());
	return 2;
}

int lua_GridGetBinData(lua_State* L)
{
	const char* name = "VEX::lua_GridGetBinData";
	LuaGrid* grid = nullptr;
	int64_t offset = 0, size = 0;
	const char* error = LuaCountArgs(L) != 3 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	if (!error)
		error = LuaReadArg(L, 2, offset);
	if (!error)
		error = LuaReadArg(L, 3, size);
	if (error) {
		LuaReportGridError(L, name, error);
		return 0;
	}
	const int64_t bits = grid->GetBits();
	const int64_t total = grid->GetDataSize();
	// Offset and size count cells, not bytes: in a uint16 grid offset 10 starts at byte 20. 128
	// bits keep a huge script value from wrapping into the valid range.
	const __int128 offsetBytes = __int128(offset) * bits / 8;
	const char* data = static_cast<const char*>(grid->GetData());
	// The size and range checks come before the copy length is worked out, so at least one byte
	// remains past the offset.
	if (size <= 0)
		error = "nSize > 0";
	else if (offsetBytes < 0 || offsetBytes >= total)
		error = "nOffsetBytes < gSrc->GetSizeInBytes()";
	else if (!data)
		error = "pchData";
	if (error) {
		LuaReportGridError(L, name, error);
		lua_pushliteral(L, "");
		return 1;
	}
	const __int128 wanted = __int128(size) * bits / 8;
	// A request past the end is shortened: with 200 bytes of uint16 cells, offset 95 and size 10
	// ask for 20 bytes from byte 190 and get 10.
	const int64_t n = int64_t(std::min<__int128>(wanted, total - offsetBytes));
	// Lua copies the bytes, so the string does not change with the grid later.
	lua_pushlstring(L, data + int64_t(offsetBytes), size_t(n));
	return 1;
}

namespace {

// The sample of GridGet (see lua_GridGet) on an integer grid, d > 1.
template <class T>
int64_t SampleInteger(const MOR::ComputeGrid<T>& grid, int64_t x, int64_t y, int64_t d)
{
	// Coordinates count d parts to a cell: x 15 with d 10 is cell 1 and fraction 5.
	const int64_t cx = x / d, cy = y / d, fx = x % d, fy = y % d;
	// At the last column or row the neighbour is the cell itself, so values stay flat there and no
	// read leaves the grid.
	const int64_t nx = cx + 1 < grid.m_width ? cx + 1 : cx;
	const int64_t ny = cy + 1 < grid.m_height ? cy + 1 : cy;
	auto cell = [&](int64_t i, int64_t j) -> __int128 { return grid.m_data[grid.Index(int32_t(i), int32_t(j))]; };
	// Bilinear interpolation around c00. With fx 5, fy 0, d 10, c00 = 10 and c10 = 15 the x term
	// is 5 * 5 / 10 = 2 and the sample 12. Each term truncates by itself, so merging the divisions
	// would change results.
	const __int128 c00 = cell(cx, cy), c10 = cell(nx, cy), c01 = cell(cx, ny), c11 = cell(nx, ny);
	// Products and quotients in 128 bits: d may be anything up to the
	// 64-bit range, and each quotient truncates toward zero as 64-bit
	// arithmetic would where it does not overflow.
	const __int128 sum = c00 + (c11 - c10 - c01 + c00) * fy * fx / (__int128(d) * d) + (c10 - c00) * fx / d +
		(c01 - c00) * fy / d;
	return int64_t(T(uint64_t(sum)));
}

} // namespace

int lua_GridGet(lua_State* L)
{
	const char* name = "VEX::lua_GridGet";
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	int64_t x = 0, y = 0, k = 1, d = 1;
	// (grid, x, y [, k [, d]]), else (grid, point [, k [, d]]).
	auto readNumbers = [&](int from) -> const char* {
		// Set again on each try, because a first form that failed late may already have stored its
		// k.
		k = 1;
		d = 1;
		const char* error = count >= from ? LuaReadArg(L, from, k) : nullptr;
		if (!error && count > from)
			error = LuaReadArg(L, from + 1, d);
		return error;
	};
	// The number form is tried silently. If it fails, the arguments are read again as the point
	// form, and an error reported is that form's.
	const bool numbers = count >= 3 && !LuaCheckGrid(L, 1, grid) && !LuaReadArg(L, 2, x) && !LuaReadArg(L, 3, y) &&
		!readNumbers(4);
	if (!numbers) {
		const MOR::Point* p = nullptr;
		const char* error = count < 2 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
		if (!error)
			error = LuaReadArg(L, 2, p);
		if (!error)
			error = readNumbers(3);
		if (error) {
			LuaReportGridError(L, name, error);
			return 0;
		}
		x = p->x;
		y = p->y;
	}
	// Valid coordinates run to d times the side: a width of 100 with d 10 takes x 0 to 999. A d of
	// zero or less makes the range empty, so the divisions by d below are never reached with it.
	const __int128 w = __int128(d) * grid->m_width, h = __int128(d) * grid->m_height;
	if (x < 0 || x >= w || y < 0 || y >= h) {
		// The default is returned as it is, without the multiplier k.
		lua_pushinteger(L, lua_Integer(grid->m_default));
		return 1;
	}
	// The multiplier wraps as 64-bit integers do.
	auto scaled = [&](int64_t v) { return lua_Integer(uint64_t(v) * uint64_t(k)); };
	lua_Integer result = 0;
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		using T = std::remove_reference_t<decltype(g.m_data[0])>;
		// A float sample is multiplied before it is truncated, so k sets the precision scripts
		// get: 0.257 with k 100 gives 25. With d 1 the cell is read directly, without
		// interpolation.
		if constexpr (std::is_same_v<T, float>) {
			const float sample = d == 1 ? g.m_data[g.Index(int32_t(x), int32_t(y))]
										: g.SampleBilinear(float(x) * (1.0f / float(d)), float(y) * (1.0f / float(d)));
			result = TruncateToInt64(float(k) * sample);
		} else {
			result = scaled(d == 1 ? g.m_data[g.Index(int32_t(x), int32_t(y))] : SampleInteger(g, x, y, d));
		}
	});
	// The report does not end the call: the script still receives the initial 0.
	if (!known)
		LuaReportGridError(L, name, kGridTypeNotSupported);
	lua_pushinteger(L, result);
	return 1;
}

int lua_GridRepack(lua_State* L)
{
	const char* name = "VEX::lua_GridRepack";
	const int count = LuaCountArgs(L);
	LuaGrid* source = nullptr;
	LuaGrid* destination = nullptr;
	// A grid as second argument selects the form that fills an existing grid; otherwise it is read
	// as a type letter for a new one.
	if (count == 2 && !LuaCheckGrid(L, 1, source) && !LuaCheckGrid(L, 2, destination)) {
		if (!CheckSameGridSize(*source, *destination)) {
			LuaReportGridError(L, name, "CheckSameGridSize(gSrc, gDst)");
			lua_pushnil(L);
			return 1;
		}
		// Pushed before the work, so the destination is the result in all three cases below, also
		// when its type is refused.
		lua_pushvalue(L, 2);
		if (source == destination)
			return 1;
		if (!TypeLetter(*destination))
			LuaReportGridError(L, name, kGridTypeNotSupported);
		else
			RepackGridCells(*source, *destination);
		return 1;
	}
	size_t typeLength = 0;
	const char* type = nullptr;
	int64_t bits = 0;
	bool force = false;
	const char* error = count < 2 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, source);
	if (!error && !(type = LuaToStringOrPStr(L, 2, &typeLength)))
		error = "Expected string";
	if (!error && count >= 3)
		error = LuaReadArg(L, 3, bits);
	if (!error && count >= 4)
		error = LuaReadArg(L, 4, force);
	if (error) {
		LuaReportGridError(L, name, error);
		return 0;
	}
	const char letter = typeLength ? type[0] : 0;
	// Without bits the source's width is kept, so "U" on a uint16 grid means 16 bits again.
	if (bits == 0)
		bits = source->GetBits();
	// A grid that already has the type is returned itself, not a copy, so writes to the result
	// reach the source. force asks for a separate grid.
	if (TypeLetter(*source) && TypeLetter(*source) == letter && source->GetBits() == bits && !force) {
		lua_pushvalue(L, 1);
		return 1;
	}
	destination = NewComputeGridOf(L, letter, bits);
	if (!destination) {
		LuaReportGridError(L, name, "gDst");
		lua_pushnil(L);
		return 1;
	}
	// The new grid needs its storage before the repack, which does nothing when the destination
	// has no data.
	DispatchComputeGrid(*destination, [&](auto& grid) { grid.Resize(source->m_width, source->m_height, false); });
	RepackGridCells(*source, *destination);
	return 1;
}

namespace {

// The module's functions in the order scripts see them registered.
const LuaValueTypeRow kFunctions[] = {
	{"NewComputeGrid", l_GridNewCompute},
	{"IsComputeGrid", lua_IsComputeGrid},
	{"GridGetBinData", lua_GridGetBinData},
	{"GridGet", lua_GridGet},
	{"GridRepack", lua_GridRepack},
	{"GridAdd", lua_GridAdd},
	{"GridAddMulDiv", lua_GridAddMulDiv},
	{"GridMulDiv", lua_GridMulDiv},
	{"GridMin", lua_GridMin},
	{"GridMax", lua_GridMax},
	{"GridRound", lua_GridRound},
	{"GridMinMax", lua_GridMinMax},
	{"GridIsFlat", lua_GridIsFlat},
	{"GridBBox", lua_GridBBox},
	{"GridDest", lua_GridDest},
	{"GridEquals", lua_GridEquals},
	{"GridFind", lua_GridFind},
	{"GridMinMaxDist", lua_GridMinMaxDist},
	{"GridCount", lua_GridCount},
	{"GridLevels", lua_GridLevels},
	{"GridHistogram", lua_GridHistogram},
	{"GridStats", lua_GridStats},
	{"GridClamp", lua_GridClamp},
	{"GridReplace", lua_GridReplace},
	{"GridNormalize", lua_GridNormalize},
	{"GridRemap", lua_GridRemap},
	{"GridInvert", lua_GridInvert},
	{"GridLevel", lua_GridLevel},
	{"GridPow", lua_GridPow},
	{"GridAbs", lua_GridAbs},
	{"GridSin", lua_GridSin},
	{"GridASin", lua_GridASin},
	{"GridACos", lua_GridACos},
	{"GridLerp", lua_GridLerp},
	{"GridModulate", lua_GridModulate},
	{"GridMask", lua_GridMask},
	{"GridBand", lua_GridBand},
	{"GridNot", lua_GridNot},
	{"GridAnd", lua_GridAnd},
	{"GridOr", lua_GridOr},
	{"GridXor", lua_GridXor},
	{"GridDrawColumn", lua_GridDrawColumn},
	{"GridDrawBox", lua_GridDrawBox},
	{"GridCircleSet", lua_GridCircleSet},
	{"GridCircleAdd", lua_GridCircleAdd},
	{"GridCircleMax", lua_GridCircleMax},
	{"GridCircleMin", lua_GridCircleMin},
	{"GridCircleMul", lua_GridCircleMul},
	{"GridCircleEq", lua_GridCircleEq},
	{"GridPaint", lua_GridPaint},
	{"GridFill", lua_GridFill},
	{"GridFrame", lua_GridFrame},
	{"GridFilter", lua_GridFilter},
	{"GridEdge", lua_GridEdge},
	{"GridOutline", lua_GridOutline},
	{"GridSmooth", lua_GridSmooth},
	{"GridDilate", lua_GridDilate},
	{"GridErode", lua_GridErode},
	{"GridResample", lua_GridResample},
	{"GridExtend", lua_GridExtend},
	{"GridPerturb", lua_GridPerturb},
	{"GridDistance", lua_GridDistance},
	{"GridWave", lua_GridWave},
	{"GridPerlin", lua_GridPerlin},
	{"GridRandom", lua_GridRandom},
	{"GridRandomEnum", lua_GridRandomEnum},
	{"GridToImage", lua_GridToImage},
	{"ImageToGrids", lua_ImageToGrids},
};

void RegisterComputeGrids(lua_State* L)
{
	lua_pushglobaltable(L);
	for (const LuaValueTypeRow& row : kFunctions) {
		lua_pushcfunction(L, row.function);
		// lua_setfield pops the function, which leaves the global table on top for the next row.
		lua_setfield(L, -2, row.name);
	}
	lua_pop(L, 1);
	LuaGetGlobalTable(L, "const");
	lua_pop(L, 1);
}

// Constructed at program start, this static hands over the callback that fills the globals.
LuaModuleRegistration s_luaComputeGridRegistration("luaComputeGrid", RegisterComputeGrids);

} // namespace

} // namespace VEX
