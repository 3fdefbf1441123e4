// Compute-grid value mapping (GridClamp, GridReplace, GridNormalize,
// GridRemap, GridInvert, GridLevel) and cell functions (GridPow, GridAbs,
// GridSin, GridASin, GridACos, GridLerp, GridModulate). Float work is
// single precision in the stated order of operations; integer quotients go
// through the multiply-and-shift of ComputeDivisionMagic.
#include <algorithm>
#include <cmath>
#include <type_traits>
#include <unordered_map>

#include <xmmintrin.h>

#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"
#include "VEX/grids/luaGridKernels.h"

namespace VEX {

namespace {

namespace K = GridKernels;

// Where a message reads as an expression, it is the condition that has to hold, so the report
// names what the arguments broke.
constexpr char kMathError[] = "Math Error";
constexpr char kScaleAboveZero[] = "scale > 0";
constexpr char kFloatOnly[] = "gSrc->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kCheckTarget[] = "CheckSameGrids(gSrc, gTarget)";
constexpr char kCheckCoef[] = "CheckSameGrids(gSrc, gCoef)";
constexpr char kCoefBounds[] = "coef_max > coef_min";
constexpr char kOldValuesDiffer[] = "old_v1 != old_v2";

using FloatGrid = MOR::ComputeGrid<float>;

// Taken from what m_data points at, so the mapping lambdas can name the cell type of whichever
// grid they were dispatched on.
template <class G>
using MapCell = std::remove_reference_t<decltype(*std::declval<G&>().m_data)>;

template <class T>
constexpr bool kFloatKind = std::is_same_v<T, float>;

template <class Fn>
int MapWork(lua_State* L, const char* name, LuaGrid& src, LuaGrid& dst, Fn&& fn)
{
	// The concrete type is chosen from src alone and dst is then taken as the same kind, so the
	// two must have been matched before. The 1 returned is the number of Lua results: the
	// destination has to be on top of the stack by now, which GridReplace and GridLerp see to with
	// lua_pushvalue.
	const bool known = DispatchComputeGrid(src, [&](auto& s) { fn(s, SameKind(s, dst)); });
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

// Runs fn on a float source; otherwise the float-only report.
template <class Fn>
int FloatWork(lua_State* L, const char* name, LuaGrid& src, LuaGrid& dst, Fn&& fn)
{
	// This test has to come before both casts. It looks at src alone; dst is cast on the strength
	// of having been matched to src when the arguments were read.
	if (src.GetPersistID() != FloatGrid::PersistID)
		return ReportKeepResult(L, name, kFloatOnly);
	auto& s = static_cast<FloatGrid&>(src);
	fn(s.m_data, static_cast<FloatGrid&>(dst).m_data, size_t(s.CellCount()));
	return 1;
}

template <class T>
T Reduce(int64_t v)
{
	// Integer cells keep the low bits, going through uint64_t so that the narrowing is modular:
	// for 8-bit unsigned cells 300 becomes 44 and -1 becomes 255.
	if constexpr (kFloatKind<T>)
		return float(v);
	else
		return T(uint64_t(v));
}

// Sign-symmetric quotients by one divisor.
struct SymmetricDivisor {
	// The multiplier and shift are worked out once per divisor, then reused for each cell of a
	// loop. The divisor must not be 0, so callers rule out equal range ends before building one.
	int64_t multiplier = 0;
	uint8_t shift = 0;
	explicit SymmetricDivisor(int64_t d) { ComputeDivisionMagic(d, multiplier, shift); }
	int64_t operator()(int64_t p) const { return DivideByMagicSymmetric(p, multiplier, shift); }
};

// The linear map of the source's range (min, max) onto L..H.
template <class G>
void RemapRange(const G& src, G& dst, MapCell<G> lo, MapCell<G> hi)
{
	using T = MapCell<G>;
	if constexpr (kFloatKind<T>) {
		src.Normalize(dst, lo, hi);
	} else {
		T min, max;
		src.GetMinMax(min, max);
		// An unchanged range is a plain copy, and no work at all when source and destination are
		// the same grid.
		if (lo == min && hi == max) {
			if (&src != &dst)
				dst.CopyFrom(src);
			return;
		}
		// A flat source has no slope and would make the divisor below 0; a flat target has one
		// possible value. Both fill with lo.
		if (min == max || lo == hi)
			return dst.FillCells(lo);
		// This is lo + (v - min) * (hi - lo) / (max - min) brought over one divisor, so there is a
		// single truncation per cell. From 10..20 onto 0..100, base is 20 * 0 - 10 * 100 = -1000
		// and step is 100; cell 15 gives (-1000 + 1500) / 10 = 50.
		const SymmetricDivisor divide(int64_t(max) - min);
		const int64_t base = int64_t(max) * lo - int64_t(min) * hi, step = int64_t(hi) - lo;
		for (int64_t i = 0, n = src.CellCount(); i < n; ++i)
			dst.m_data[i] = T(uint64_t(divide(base + step * src.m_data[i])));
	}
}

// Rounded to the nearest integer, ties to even (values beyond 2^23 kept).
inline float RoundHalfEven(float t)
{
	// Floats of 2^23 and above have no fraction bits, so adding c rounds t and subtracting c
	// brings it back: 2.5 gives 2 and 3.5 gives 4. c takes the sign of t so that the sum grows in
	// magnitude. This needs the default rounding mode and a build that does not reassociate float
	// sums.
	const float c = std::copysign(8388608.0f, t);
	return std::fabs(t) <= 8388608.0f ? (t + c) - c : t;
}

inline float ApproxSin(float a)
{
	// Takes away whole turns, leaving an angle within about half a turn either side of 0.
	const float n = RoundHalfEven(a * 0.15915494f);
	a = a - n * 6.2831855f;
	// Folds the outer quarters inward, as sin(pi - a) equals sin(a): 2.0 becomes about 1.14 and
	// -2.0 about -1.14. The polynomial then has to fit only -pi/2..pi/2.
	if (std::fabs(a) > 1.5707964f)
		a = std::copysign(3.1415927f, a) - a;
	// An odd polynomial evaluated in a squared, so the sign of the angle carries straight through
	// to the result.
	const float z = a * a;
	return (((-0.00018524670f * z + 0.0083139502f) * z - 0.16665852f) * z + 1.0f) * a;
}

inline float ApproxACos(float s, bool fast)
{
	// The magnitude of s; the sign is dealt with in the return. A NaN fails each comparison here
	// and comes out as NaN.
	float x = s > 0.0f - s ? s : 0.0f - s;
	x = x > 1.0f ? 1.0f : x; // beyond +-1 as +-1
	float p;
	// fast takes a cubic, otherwise a polynomial of degree seven is used; both approximate acos(x)
	// / sqrt(1 - x) for x in 0..1.
	if (fast) {
		p = ((-0.018729299f * x + 0.074261002f) * x - 0.21211439f) * x + 1.5707288f;
	} else {
		p = -0.0012624911f;
		for (float c : {0.0066700899f, -0.017088126f, 0.030891880f, -0.050174303f, 0.088978991f, -0.21459880f,
						1.5707963f})
			p = p * x + c;
	}
	// The square root supplies the steep end of the curve near 1 that a polynomial fits badly, and
	// makes the result exactly 0 at x = 1.
	const float r = p * std::sqrt(std::max(0.0f, 1.0f - x));
	// Negative input uses acos(-x) = pi - acos(x): for s = -1, r is 0 and the result is 3.1415927.
	return s >= 0.0f ? r : 3.1415927f - r;
}

} // namespace

int lua_GridClamp(lua_State* L)
{
	const char* name = "VEX::lua_GridClamp";
	LuaGrid *src = nullptr, *dst = nullptr;
	int64_t min = 0, max = 0, scale = 1;
	auto reads = [&](GridForm& form) {
		// The default is set inside the reader, so each run of it starts from 1 whatever an
		// earlier run stored. The other readers here do the same with their optional values.
		scale = 1;
		form.Number(min).Number(max).Optional(scale);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	// Equal bounds are allowed and reach the kernel.
	if (max < min)
		return ReportKeepResult(L, name, "min <= max");
	return MapWork(L, name, *src, *dst,
				   [&](auto& s, auto& d) { K::Clamp(s.m_data, d.m_data, size_t(s.CellCount()), min, max, scale); });
}

int lua_GridReplace(lua_State* L)
{
	const char* name = "VEX::lua_GridReplace";
	const int count = LuaCountArgs(L);
	LuaGrid *src = nullptr, *dst = nullptr, *rep = nullptr;
	int64_t value = 0, other = 0;
	std::unordered_map<int32_t, int32_t> map;
	enum { kGrid, kMap, kMapDefault, kValues } kind;
	// Exact() gives null for a match, so this is true when the arguments fit and the two grids
	// agree. The grids are compared only after the match, when both pointers have been read.
	auto withDest = [&](const GridForm& form) { return !form.Exact() && CheckSameGrids(*src, *dst); };
	// Stack index of the destination: 2 when it is passed separately, 1 when the source is changed
	// in place. Each branch of the chain sets it before trying its form, so it is right for
	// whichever form matches first.
	int at = 2;
	if (withDest(GridForm(L, count).Grid(src).Grid(dst).Number(value).Grid(rep)))
		kind = kGrid;
	else if (at = 1; !GridForm(L, count).Grid(src).Number(value).Grid(rep).Exact())
		kind = kGrid;
	else if (at = 2; withDest(GridForm(L, count).Grid(src).Grid(dst).Map(map)))
		kind = kMap;
	else if (at = 1; !GridForm(L, count).Grid(src).Map(map).Exact())
		kind = kMap;
	else if (at = 2; withDest(GridForm(L, count).Grid(src).Grid(dst).Map(map).Number(other)))
		kind = kMapDefault;
	else if (at = 1; !GridForm(L, count).Grid(src).Map(map).Number(other).Exact())
		kind = kMapDefault;
	else {
		// The two-number form comes last and is the one that reports. Arguments that fit no form
		// at all get the error of its in-place reading. (src, dst, 3, 7) ends with at = 2, (src,
		// 3, 7) with at = 1.
		kind = kValues;
		at = 2;
		const char* error = GridForm(L, count).Grid(src).Grid(dst).Number(value).Number(other).Exact();
		if (!error && !CheckSameGrids(*src, *dst))
			return ReportNoResult(L, name, kDestGridMismatch);
		if (error) {
			at = 1;
			if ((error = GridForm(L, count).Grid(src).Number(value).Number(other).Exact()))
				return ReportNoResult(L, name, error);
		}
	}
	if (at == 1)
		dst = src;
	// Pushed before the remaining checks and the work, because the success path of MapWork returns
	// the top of the stack.
	lua_pushvalue(L, at);
	if (kind == kGrid && !CheckSameGrids(*src, *rep))
		return ReportKeepResult(L, name, "CheckSameGrids(gSrc, gRep)");
	return MapWork(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = MapCell<decltype(s)>;
		const int64_t n = s.CellCount();
		const T* in = s.m_data;
		T* out = d.m_data;
		// Cells equal to value take the cell at the same position in rep; the rest are carried
		// over. value is first reduced to the cell type, and a float NaN cell matches nothing.
		if (kind == kGrid) {
			const T v = Reduce<T>(value);
			const T* r = SameKind(s, *rep).m_data;
			for (int64_t i = 0; i < n; ++i)
				out[i] = in[i] == v ? r[i] : in[i];
		} else if (kind == kValues) {
			const T from = Reduce<T>(value), to = Reduce<T>(other);
			for (int64_t i = 0; i < n; ++i)
				out[i] = in[i] == from ? to : in[i];
		} else {
			// A run of equal cells reuses the outcome of its first cell.
			const T fallback = Reduce<T>(other);
			// previous has no meaning until the first cell is done, hence the i == 0 test. It
			// holds the source value rather than the output, so in-place runs work too. A NaN
			// differs from itself and is looked up each time.
			T previous{}, outcome{};
			for (int64_t i = 0; i < n; ++i) {
				const T v = in[i];
				if (i == 0 || !(v == previous)) {
					int32_t key;
					// Map keys are integers, so a float cell is looked up by its truncated value:
					// 2.7 uses the entry for 2.
					if constexpr (kFloatKind<T>)
						key = TruncateToInt32(v);
					else
						key = v;
					const auto found = map.find(key);
					// Without an entry, the map-only form keeps the cell as it was, fraction
					// included, and the form with a default writes the default.
					outcome = found != map.end() ? Reduce<T>(found->second) : kind == kMap ? v : fallback;
					previous = v;
				}
				out[i] = outcome;
			}
		}
	});
}

int lua_GridNormalize(lua_State* L)
{
	const char* name = "VEX::lua_GridNormalize";
	LuaGrid *src = nullptr, *dst = nullptr;
	int64_t lo = 0, hi = 0, scale = 1;
	auto reads = [&](GridForm& form) {
		scale = 1;
		form.Number(lo).Number(hi).Optional(scale);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	if (scale <= 0)
		return ReportKeepResult(L, name, kScaleAboveZero);
	// The lambda cannot return a Lua result itself, so it raises this flag and the report is made
	// after the dispatch.
	bool zeroScale = false;
	const int result = MapWork(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = MapCell<decltype(s)>;
		if constexpr (kFloatKind<T>) {
			// The bounds are integers over scale, which lets a script ask for fractions: 5 with
			// scale 10 is 0.5 for float cells, but 0 in the integer branch.
			RemapRange(s, d, float(lo) / float(scale), float(hi) / float(scale));
		} else {
			// scale is reduced to the cell type first and can become 0 there, as 256 does for
			// 8-bit cells. That has to be caught before the divisions below.
			const int64_t k = int64_t(T(uint64_t(scale)));
			if (k == 0)
				return (void)(zeroScale = true);
			RemapRange(s, d, T(uint64_t(lo / k)), T(uint64_t(hi / k)));
		}
	});
	return zeroScale ? ReportKeepResult(L, name, kMathError) : result;
}

int lua_GridRemap(lua_State* L)
{
	const char* name = "VEX::lua_GridRemap";
	LuaGrid *src = nullptr, *dst = nullptr;
	int32_t o1 = 0, o2 = 0, n1 = 0, n2 = 0, scale = 1;
	auto reads = [&](GridForm& form) {
		scale = 1;
		form.Number(o1).Number(o2).Number(n1).Number(n2).Optional(scale);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	if (o1 == o2)
		return ReportKeepResult(L, name, kOldValuesDiffer);
	if (scale <= 0)
		return ReportKeepResult(L, name, kScaleAboveZero);
	// Equal old and new ranges are the identity map whatever the scale, so the cells are copied
	// without rounding.
	if (o1 == n1 && o2 == n2) {
		CopyUnlessInPlace(*src, *dst);
		return 1;
	}
	bool coincide = false;
	const int result = MapWork(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = MapCell<decltype(s)>;
		const int64_t n = s.CellCount();
		if constexpr (kFloatKind<T>) {
			// The scale cancels out of the slope but stays once in the offset. Old 0..10 onto new
			// 5..10 at scale 10 means 0..1 onto 0.5..1: a = 0.5, b = (10 * 5 - 0) / (10 * 10) =
			// 0.5, and cell 1 gives 1.
			const float a = float(int64_t(n2) - n1) / float(int64_t(o2) - o1);
			const float b = (float(o2) * float(n1) - float(o1) * float(n2)) / (float(scale) * float(int64_t(o2) - o1));
			for (int64_t i = 0; i < n; ++i)
				d.m_data[i] = s.m_data[i] * a + b;
		} else {
			// Bounds are divided before use, so different ones can meet: 10 and 19 at scale 10 are
			// both 1. That would be a zero divisor, and is reported after the dispatch.
			const int64_t a1 = o1 / scale, a2 = o2 / scale, w1 = n1 / scale, w2 = n2 / scale;
			if (a1 == a2)
				return (void)(coincide = true);
			const SymmetricDivisor divide(a2 - a1);
			// The product is formed unsigned so that it wraps rather than overflowing. Cells
			// outside the old range are extrapolated, not clamped: with 0..10 onto 0..100, cell 15
			// gives 150 before narrowing.
			for (int64_t i = 0; i < n; ++i)
				d.m_data[i] = T(uint64_t(w1) + uint64_t(divide(int64_t(uint64_t(s.m_data[i] - a1) * uint64_t(w2 - w1)))));
		}
	});
	return coincide ? ReportKeepResult(L, name, kOldValuesDiffer) : result;
}

int lua_GridInvert(lua_State* L)
{
	const char* name = "VEX::lua_GridInvert";
	LuaGrid *src = nullptr, *dst = nullptr;
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, true, [](GridForm&) {})))
		return 0;
	return MapWork(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = MapCell<decltype(s)>;
		T min, max;
		s.GetMinMax(min, max);
		// On a flat grid min + max - v is v itself, so a copy gives the same answer.
		if (min == max)
			return CopyUnlessInPlace(s, d);
		// For narrow integer cells the sum may wrap, and the subtraction wraps it back: with 8-bit
		// cells in 100..200, sum is 300 - 256 = 44, and cell 120 gives 44 - 120 = -76, which is
		// 180, the same as 300 - 120.
		const T sum = T(min + max);
		for (int64_t i = 0, n = s.CellCount(); i < n; ++i)
			d.m_data[i] = T(sum - s.m_data[i]);
	});
}

int lua_GridLevel(lua_State* L)
{
	const char* name = "VEX::lua_GridLevel";
	LuaGrid* grid = nullptr;
	int32_t frac = 0, fracScale = 100, levelScale = 1;
	if (const char* error =
			GridForm(L, LuaCountArgs(L)).Grid(grid).Number(frac).Optional(fracScale).Optional(levelScale).Rest())
		return ReportNoResult(L, name, error);
	const char* error = fracScale <= 0	 ? "frac_scale > 0"
						: levelScale <= 0 ? "level_scale > 0"
						: frac < 0 || frac > fracScale ? "frac >= 0 && frac <= frac_scale"
													   : nullptr;
	// Bad arguments return nil, while a failure during the work further down returns 0.
	if (error) {
		LuaReportGridError(L, name, error);
		lua_pushnil(L);
		return 1;
	}
	constexpr int32_t kBuckets = 4096;
	int64_t level = 0;
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		using T = MapCell<decltype(g)>;
		const int64_t n = g.CellCount();
		T min, max;
		g.GetMinMax(min, max);
		if constexpr (kFloatKind<T>) {
			// NaN and infinite cells have no bucket.
			for (int64_t i = 0; i < n && !error; ++i)
				if (!std::isfinite(g.m_data[i]))
					error = kMathError;
		}
		// A flat grid has no span to divide into buckets and counts as an error.
		if (error || min == max)
			return (void)(error = kMathError);
		uint32_t buckets[kBuckets] = {};
		if constexpr (kFloatKind<T>) {
			// Scales min..max onto buckets 0..4095. The + 0.5 below rounds to the nearest bucket,
			// and the clamp catches rounding that lands just outside.
			const float f = 4095.0f / (max - min);
			const float o = -min * f;
			for (int64_t i = 0; i < n; ++i)
				++buckets[std::clamp(TruncateToInt32(g.m_data[i] * f + o + 0.5f), 0, kBuckets - 1)];
		} else {
			// Adding half the span rounds to the nearest bucket. For 0..10, cell 5 gives (5 * 4095
			// + 5) / 10 = 2048; min lands in bucket 0 and max in 4095, so the index stays inside
			// the array.
			const int64_t span = int64_t(max) - min;
			const SymmetricDivisor divide(span);
			for (int64_t i = 0; i < n; ++i)
				++buckets[divide((int64_t(g.m_data[i]) - min) * 4095 + span / 2)];
		}
		const uint64_t wanted = uint64_t(int64_t(int32_t(uint32_t(n) * uint32_t(frac))));
		uint64_t total = 0;
		for (int32_t b = 0; b < kBuckets - 1; ++b) {
			total += buckets[b];
			// Compares total / n with frac / fracScale without dividing. With 200 cells and 25 of
			// 100, wanted is 5000, so the loop stops once 51 cells are counted. As the test is
			// strict, frac 0 stops at bucket 0 and gives min.
			if (uint64_t(fracScale) * total > wanted) {
				// Turns the bucket number back into a cell value. levelScale is applied before the
				// result becomes an integer, so a float level of 0.25 with scale 100 is returned
				// as 25.
				if constexpr (kFloatKind<T>)
					level = TruncateToInt64((float(b) * (max - min) / 4095.0f + min) * float(levelScale));
				else
					level = (min + (int64_t(max) - min) * b / 4095) * levelScale;
				return;
			}
		}
		// Reached when the buckets before the last do not exceed the wanted share, as with frac ==
		// fracScale; the level is then the maximum.
		if constexpr (kFloatKind<T>)
			level = TruncateToInt64(float(levelScale) * max);
		else
			level = int64_t(max) * levelScale;
	});
	if (!known)
		error = kGridTypeNotSupported;
	if (error) {
		LuaReportGridError(L, name, error);
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, level);
	return 1;
}

int lua_GridPow(lua_State* L)
{
	const char* name = "VEX::lua_GridPow";
	LuaGrid *src = nullptr, *dst = nullptr;
	int32_t p = 0, scale = 1;
	bool fast = false;
	auto reads = [&](GridForm& form) {
		scale = 1;
		fast = false;
		form.Number(p).Optional(scale).Optional(fast);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	// FloatWork tests this too, but the p == scale shortcut below would otherwise copy a grid of
	// another type and report success.
	if (src->GetPersistID() != FloatGrid::PersistID)
		return ReportKeepResult(L, name, kFloatOnly);
	if (scale <= 0)
		return ReportKeepResult(L, name, kScaleAboveZero);
	// The exponent is p / scale, so this is the first power.
	if (p == scale) {
		CopyUnlessInPlace(*src, *dst);
		return 1;
	}
	return FloatWork(L, name, *src, *dst, [&](const float* s, float* d, size_t n) {
		if (p == 0) {
			std::fill_n(d, n, 1.0f);
		} else if (scale == 1 && p == -1 && fast) {
			// Four cells at a time with the hardware's approximate reciprocal. Unaligned loads and
			// stores put no demand on m_data, and the tail uses the scalar form of the same
			// estimate.
			size_t i = 0;
			for (; i + 4 <= n; i += 4)
				_mm_storeu_ps(d + i, _mm_rcp_ps(_mm_loadu_ps(s + i)));
			for (; i < n; ++i)
				d[i] = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(s[i])));
		} else if (scale == 1 && p == -1) {
			for (size_t i = 0; i < n; ++i)
				d[i] = 1.0f / s[i];
		} else if (scale == 1 && p >= 2) {
			for (size_t i = 0; i < n; ++i) {
				// Left to right; once the product stops changing it stays.
				const float v = s[i];
				float product = v;
				for (int32_t k = 1; k < p; ++k) {
					const float next = product * v;
					// An unchanged product, as for 0, 1 or infinity, would stay so for the
					// remaining steps, which spares long loops when p is large.
					if (next == product)
						break;
					product = next;
					// NaN compares unequal to itself and so slips past the test above; it is
					// stored first, then the loop ends.
					if (next != next)
						break;
				}
				d[i] = product;
			}
		} else if (scale == 2 && p == 1) {
			for (size_t i = 0; i < n; ++i)
				d[i] = std::sqrt(s[i]);
		} else {
			// The fraction is not reduced beforehand: 2 over 4 comes here as pow(s, 0.5) rather
			// than taking the sqrt branch. A negative cell with a fractional exponent gives NaN.
			const float e = float(p) / float(scale);
			for (size_t i = 0; i < n; ++i)
				d[i] = std::pow(s[i], e);
		}
	});
}

int lua_GridAbs(lua_State* L)
{
	const char* name = "VEX::lua_GridAbs";
	LuaGrid *src = nullptr, *dst = nullptr;
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, true, [](GridForm&) {})))
		return 0;
	return FloatWork(L, name, *src, *dst, [](const float* s, float* d, size_t n) {
		// A NaN cell fails the comparison and is passed through unchanged.
		for (size_t i = 0; i < n; ++i)
			d[i] = 0.0f - s[i] > s[i] ? 0.0f - s[i] : s[i];
	});
}

int lua_GridSin(lua_State* L)
{
	const char* name = "VEX::lua_GridSin";
	LuaGrid *src = nullptr, *dst = nullptr;
	int32_t nMin = 0, nMax = 0, nScale = 1;
	auto reads = [&](GridForm& form) {
		nMin = nMax = 0;
		nScale = 1;
		form.Optional(nMin).Optional(nMax).Optional(nScale);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	if (src->GetPersistID() != FloatGrid::PersistID)
		return ReportKeepResult(L, name, kFloatOnly);
	// Leaving the bounds out leaves both at 0 and ends here as well; equal bounds would divide by
	// 0 in k.
	if (nMin == nMax)
		return ReportKeepResult(L, name, "nMin != nMax");
	if (nScale <= 0)
		return ReportKeepResult(L, name, "nScale > 0");
	// 32-bit differences and sums wrap as the stated arithmetic does.
	const int32_t span = int32_t(uint32_t(nMax) - uint32_t(nMin));
	const int32_t mid = int32_t(uint32_t(nMin) + uint32_t(nMax));
	// k and o carry nMin / nScale..nMax / nScale onto -pi/2..pi/2, so the sine climbs from -1 to 1
	// across the range. With 0, 10 and scale 10, k is pi and o is -10 * pi / 20 = -pi/2: cell 0
	// gives about -1 and cell 1 about 1.
	const float k = float(double(nScale) * 3.141592653589793 / double(span));
	const float o = float(mid) * -k / float(int32_t(uint32_t(nScale) * 2u));
	return FloatWork(L, name, *src, *dst, [k, o](const float* s, float* d, size_t n) {
		for (size_t i = 0; i < n; ++i)
			d[i] = ApproxSin(k * s[i] + o);
	});
}

namespace {

int GridATrig(lua_State* L, bool asin)
{
	const char* name = "VEX::lua_GridATrig";
	LuaGrid *src = nullptr, *dst = nullptr;
	bool fast = false;
	int32_t scale = 0;
	auto reads = [&](GridForm& form) {
		fast = false;
		scale = 0;
		form.Optional(fast).Optional(scale);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	return FloatWork(L, name, *src, *dst, [&](const float* s, float* d, size_t n) {
		// scale is the number of units in half a turn, so 180 gives degrees; 0, the default,
		// leaves radians.
		const float factor = float(scale) / 3.1415927f;
		for (size_t i = 0; i < n; ++i) {
			const float c = ApproxACos(s[i], fast);
			// The arcsine is derived from the arccosine, so both share its accuracy and its
			// treatment of input beyond +-1.
			const float angle = asin ? 1.5707964f - c : c;
			d[i] = scale ? angle * factor : angle;
		}
	});
}

} // namespace

int lua_GridASin(lua_State* L)
{
	return GridATrig(L, true);
}

int lua_GridACos(lua_State* L)
{
	return GridATrig(L, false);
}

int lua_GridLerp(lua_State* L)
{
	const char* name = "VEX::lua_GridLerp";
	const int count = LuaCountArgs(L);
	LuaGrid *src = nullptr, *dst = nullptr, *target = nullptr, *coef = nullptr;
	int32_t c = 0, cmin = 0, cmax = 0;
	auto withDest = [&](const GridForm& form) { return !form.Exact() && CheckSameGrids(*src, *dst); };
	// form 1 weighs by a coefficient grid over that grid's own range, form 3 by a grid over
	// cmin..cmax, and form 5 by the single number c. Each is tried with a separate destination,
	// then in place.
	int form = 0, at = 2;
	if (withDest(GridForm(L, count).Grid(src).Grid(dst).Grid(target).Grid(coef)))
		form = 1;
	else if (at = 1; !GridForm(L, count).Grid(src).Grid(target).Grid(coef).Exact())
		form = 1;
	else if (at = 2; withDest(GridForm(L, count).Grid(src).Grid(dst).Grid(target).Grid(coef).Number(cmin).Number(cmax)))
		form = 3;
	else if (at = 1; !GridForm(L, count).Grid(src).Grid(target).Grid(coef).Number(cmin).Number(cmax).Exact())
		form = 3;
	else {
		form = 5;
		const char* error =
			GridForm(L, count).Grid(src).Grid(dst).Grid(target).Number(c).Number(cmin).Number(cmax).Exact();
		at = 2;
		if (!error && !CheckSameGrids(*src, *dst))
			return ReportNoResult(L, name, kDestGridMismatch);
		if (error) {
			at = 1;
			if ((error = GridForm(L, count).Grid(src).Grid(target).Number(c).Number(cmin).Number(cmax).Exact()))
				return ReportNoResult(L, name, error);
		}
	}
	if (at == 1)
		dst = src;
	lua_pushvalue(L, at);
	// form 1 reads no bounds; its range is taken from the grid later.
	if (form != 1 && cmin >= cmax)
		return ReportKeepResult(L, name, kCoefBounds);
	if (form == 5 && !(c >= cmin && c <= cmax))
		return ReportKeepResult(L, name, "coef >= coef_min && coef <= coef_max");
	if (!CheckSameGrids(*src, *target))
		return ReportKeepResult(L, name, kCheckTarget);
	// form 5 uses no coefficient grid, so there is none to compare.
	if (form != 5 && !CheckSameGrids(*src, *coef))
		return ReportKeepResult(L, name, kCheckCoef);
	const char* error = nullptr;
	const int result = MapWork(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = MapCell<decltype(s)>;
		const T* in = s.m_data;
		const T* t = SameKind(s, *target).m_data;
		T* out = d.m_data;
		const int64_t n = s.CellCount();
		if (form == 5) {
			if constexpr (kFloatKind<T>) {
				const float w = float(int64_t(c) - cmin) / float(int64_t(cmax) - cmin);
				for (int64_t i = 0; i < n; ++i)
					out[i] = (t[i] - in[i]) * w + in[i];
			} else {
				const SymmetricDivisor divide(int64_t(cmax) - cmin);
				// The weights a and b add up to the divisor, so c = cmin gives the source and c =
				// cmax the target. With c = 3 in 0..10, source 20 and target 40: (3 * 40 + 7 * 20)
				// / 10 = 26.
				const int64_t a = int64_t(c) - cmin, b = int64_t(cmax) - c;
				for (int64_t i = 0; i < n; ++i)
					out[i] = T(uint64_t(divide(a * t[i] + b * in[i])));
			}
			return;
		}
		const auto& weights = SameKind(s, *coef);
		T lo, hi;
		if (form == 1) {
			weights.GetMinMax(lo, hi);
		} else {
			lo = Reduce<T>(cmin);
			hi = Reduce<T>(cmax);
		}
		// For form 1 this means a flat coefficient grid. For form 3, bounds that differ as int32
		// can still meet once reduced to the cell type, as 0 and 256 do in 8 bits.
		if (lo == hi)
			return (void)(error = form == 1 ? kMathError : kCoefBounds);
		const T* a = weights.m_data;
		if constexpr (kFloatKind<T>) {
			// Coefficients are not clamped, so in form 3 a value outside cmin..cmax carries the
			// result beyond source or target.
			const float x = 1.0f / (hi - lo);
			const float o = -lo * x;
			for (int64_t i = 0; i < n; ++i)
				out[i] = (a[i] * x + o) * (t[i] - in[i]) + in[i];
		} else {
			const SymmetricDivisor divide(int64_t(hi) - lo);
			for (int64_t i = 0; i < n; ++i)
				out[i] = T(uint64_t(divide(int64_t(t[i]) * (int64_t(a[i]) - lo) + (int64_t(hi) - a[i]) * in[i])));
		}
	});
	return error ? ReportKeepResult(L, name, error) : result;
}

int lua_GridModulate(lua_State* L)
{
	const char* name = "VEX::lua_GridModulate";
	LuaGrid *src = nullptr, *dst = nullptr, *gx = nullptr, *gy = nullptr;
	int32_t unity = 1;
	auto reads = [&](GridForm& form) {
		unity = 1;
		form.Grid(gx).Grid(gy).Optional(unity);
	};
	if (!LuaReadGridDest(L, name, false, src, dst, GridDestRest(L, false, reads)))
		return 0;
	const char* error = !CheckSameGrids(*src, *gx) ? "CheckSameGrids(gSrc, gX)"
						: !CheckSameGrids(*src, *gy) ? "CheckSameGrids(gSrc, gY)"
						: unity <= 0				 ? "nUnity > 0"
													 : nullptr;
	if (error)
		return ReportKeepResult(L, name, error);
	// Each output cell may fetch any source cell, so source and destination need separate storage:
	// in place, later cells would fetch ones already replaced.
	return MapWork(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = MapCell<decltype(s)>;
		const T* xs = SameKind(s, *gx).m_data;
		const T* ys = SameKind(s, *gy).m_data;
		const int32_t w = s.m_width, h = s.m_height;
		// A coordinate of 0..unity spans the first to the last column or row. With w = 101 and
		// unity = 200, fx is 0.5, and cell 50 gives 25.5, truncated to column 25.
		const float fx = float(w - 1) / float(unity), fy = float(h - 1) / float(unity);
		// The coordinate grids and the destination are walked linearly, row by row, in step with x
		// and y.
		int64_t i = 0;
		for (int32_t y = 0; y < h; ++y) {
			for (int32_t x = 0; x < w; ++x, ++i) {
				// Coordinates outside the source take its edge.
				const int32_t cx = std::clamp(TruncateToInt32(float(xs[i]) * fx + 0.5f), 0, w - 1);
				const int32_t cy = std::clamp(TruncateToInt32(float(ys[i]) * fy + 0.5f), 0, h - 1);
				d.m_data[i] = s.m_data[s.Index(cx, cy)];
			}
		}
	});
}

} // namespace VEX
