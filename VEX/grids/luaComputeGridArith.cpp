// Pointwise compute-grid arithmetic (GridAdd, GridAddMulDiv, GridMulDiv,
// GridMin, GridMax, GridRound) and masks and logic (GridMask, GridBand,
// GridNot, GridAnd, GridOr, GridXor). Every grid of one call has the
// source's kind and size, so cells are combined index by index.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"
#include "VEX/grids/luaGridKernels.h"

namespace VEX {

namespace {

namespace K = GridKernels;

// Texts reported when a check fails; each spells out the condition that had to hold.
constexpr char kCheckRef[] = "CheckSameGrids(gSrc, gRef)";
constexpr char kNeedDivisor[] = "nDiv != 0";
constexpr char kNeedScale[] = "nScale != 0";
constexpr char kScalePositive[] = "scale > 0";

// The cell type of a compute grid. G may be a reference, so it can be fed decltype(s) straight
// from the generic lambdas below; the reference that dereferencing m_data yields is stripped.
template <class G>
using Cell = std::remove_reference_t<decltype(*std::declval<G&>().m_data)>;

template <class G>
size_t Cells(const G& g)
{
	return size_t(g.CellCount());
}

// Runs fn(src, dst) on src's compute-grid type, reporting an unsupported
// kind; returns the one result (dst) already pushed.
template <class Fn>
int WorkOn(lua_State* L, const char* name, LuaGrid& src, LuaGrid& dst, Fn&& fn)
{
	// Only src's kind is dispatched on; dst is then taken as the same kind. That holds because
	// callers reach this point with dst either equal to src or already passed by CheckSameGrids. A
	// new caller must keep to that before calling.
	const bool known = DispatchComputeGrid(src, [&](auto& s) { fn(s, SameKind(s, dst)); });
	return known ? 1 : ReportKeepResult(L, name, kGridTypeNotSupported);
}

// The grid-or-value functions: (src, dst, ref), (src, ref), then
// (src, dst, values...) reporting another dst, then (src, values...).
// readValues(form) reads the values. Returns 0 when nothing was read
// (reported), 1 for the grid forms and 2 for the value forms, dst pushed.
template <class ReadValues>
int ReadGridOrValues(lua_State* L, const char* name, LuaGrid*& src, LuaGrid*& dst, LuaGrid*& ref, bool exact,
					 ReadValues&& readValues)
{
	const int count = LuaCountArgs(L);
	// The order of the attempts settles what a second grid means. GridAdd(a, b, c) writes into b,
	// while GridAdd(a, b) takes b as the operand and writes into a. A destination that differs
	// from the source fails this condition and falls through to the later forms.
	if (!GridForm(L, count).Grid(src).Grid(dst).Grid(ref).Exact() && CheckSameGrids(*src, *dst)) {
		lua_pushvalue(L, 2);
		return 1;
	}
	if (!GridForm(L, count).Grid(src).Grid(ref).Exact()) {
		dst = src;
		lua_pushvalue(L, 1);
		return 1;
	}
	// With exact set the value forms end in Exact(), otherwise in Rest(). Both give null on
	// success and an error text on failure.
	auto finish = [exact](GridForm& form) { return exact ? form.Exact() : form.Rest(); };
	GridForm withDest(L, count);
	withDest.Grid(src).Grid(dst);
	readValues(withDest);
	// A failure here is not reported, since the call may still fit the form without a destination.
	// Once the arguments do fit, a mismatched destination is final.
	if (!finish(withDest)) {
		if (!CheckSameGrids(*src, *dst)) {
			LuaReportGridError(L, name, kDestGridMismatch);
			return 0;
		}
		lua_pushvalue(L, 2);
		return 2;
	}
	GridForm inPlace(L, count);
	inPlace.Grid(src);
	readValues(inPlace);
	// The last form tried supplies the error text, so a call fitting no form is described in terms
	// of (src, values...).
	if (const char* error = finish(inPlace)) {
		LuaReportGridError(L, name, error);
		return 0;
	}
	dst = src;
	lua_pushvalue(L, 1);
	return 2;
}

// Truth of a cell: nonzero; on floats anything that does not equal 0.0.
template <class T>
inline bool Truth(T v)
{
	return v != T(0);
}

enum class ELogic { And, Or, Xor };

// Shared body of And, Or and Xor, which therefore all report under the one name GridLogic. The
// result cells are 0 or 1 in the grid's own type, whatever nonzero values went in.
int GridLogic(lua_State* L, ELogic op)
{
	const char* name = "VEX::lua_GridLogic";
	LuaGrid *src = nullptr, *dst = nullptr, *ref = nullptr;
	auto reads = [&](GridForm& form) { form.Grid(ref); };
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, true, reads)))
		return 0;
	// Must come before the cells are touched: the loop indexes ref with src's cell count and reads
	// it as src's cell type.
	if (!CheckSameGrids(*src, *ref))
		return ReportKeepResult(L, name, kCheckRef);
	return WorkOn(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = Cell<decltype(s)>;
		const T* r = SameKind(s, *ref).m_data;
		const size_t n = Cells(s);
		for (size_t i = 0; i < n; ++i) {
			// Both operands are read before the cell is written, so dst may be the same grid as
			// src or ref. A NaN cell counts as true, and -0.0 as false.
			const bool a = Truth(s.m_data[i]), b = Truth(r[i]);
			const bool v = op == ELogic::And ? a && b : op == ELogic::Or ? a || b : a != b;
			d.m_data[i] = v ? T(1) : T(0);
		}
	});
}

} // namespace

// Adds a grid or one integer to each cell. The reader tells the two apart: form 1 filled ref, form
// 2 filled value.
int lua_GridAdd(lua_State* L)
{
	const char* name = "VEX::lua_GridAdd";
	LuaGrid *src = nullptr, *dst = nullptr, *ref = nullptr;
	int64_t value = 0;
	const int form = ReadGridOrValues(L, name, src, dst, ref, true, [&](GridForm& f) { f.Number(value); });
	if (!form)
		return 0;
	if (form == 1) {
		if (!CheckSameGrids(*src, *ref))
			return ReportKeepResult(L, name, kCheckRef);
		return WorkOn(L, name, *src, *dst,
					  [&](auto& s, auto& d) { K::AddGrid(s.m_data, SameKind(s, *ref).m_data, d.m_data, Cells(s)); });
	}
	// Adding zero is a plain copy and returns before the dispatch, so the cell kind is not
	// examined on this path.
	if (value == 0) {
		CopyUnlessInPlace(*src, *dst);
		return 1;
	}
	return WorkOn(L, name, *src, *dst, [&](auto& s, auto& d) { K::AddValue(s.m_data, d.m_data, Cells(s), value); });
}

// Computes src + ref * mul / div, with mul and div defaulting to 1. In a call (a, b, 3, 2) the
// destination form fails because argument 3 is no grid, so b becomes ref and a is updated in place
// by b * 3 / 2.
int lua_GridAddMulDiv(lua_State* L)
{
	const char* name = "VEX::lua_GridAddMulDiv";
	LuaGrid *src = nullptr, *dst = nullptr, *ref = nullptr;
	int64_t mul = 1, div = 1;
	auto reads = [&](GridForm& form) {
		// The reader can run twice, once per form, so the defaults are set again on each run.
		mul = div = 1;
		form.Grid(ref).Optional(mul).Optional(div);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	if (!CheckSameGrids(*src, *ref))
		return ReportKeepResult(L, name, kCheckRef);
	const bool integer = src->GetPersistID() != MOR::ComputeGrid<float>::PersistID;
	// Float cells accept a zero divisor, since the factor is a float division. With mul and div
	// both 0 the call passes for integers too and takes the mul == div branch, a plain add.
	if (integer && div == 0 && mul != 0)
		return ReportKeepResult(L, name, kNeedDivisor);
	return WorkOn(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = Cell<decltype(s)>;
		const T* r = SameKind(s, *ref).m_data;
		const size_t n = Cells(s);
		// Equal factors cancel, which skips both the rounding of the division and the wrapping of
		// the product.
		if (mul == div)
			return K::AddGrid(s.m_data, r, d.m_data, n);
		if constexpr (std::is_same_v<T, float>) {
			const float f = float(mul) / float(div);
			for (size_t i = 0; i < n; ++i)
				d.m_data[i] = s.m_data[i] + r[i] * f;
		} else if (uint64_t(mul) + uint64_t(div) == 0) {
			// Here mul == -div, so the factor is exactly -1. The sum is taken unsigned because
			// negating the smallest int64 would overflow.
			for (size_t i = 0; i < n; ++i)
				d.m_data[i] = T(s.m_data[i] - r[i]);
		} else if (div == 1) {
			// The low 32 bits of mul are enough, as cells keep at most 16 bits and the arithmetic
			// is modular. With mul = -2, a cell of 10 and r = 3, the sum wraps to 10 - 6 = 4.
			const uint32_t m = uint32_t(uint64_t(mul));
			for (size_t i = 0; i < n; ++i)
				d.m_data[i] = T(s.m_data[i] + r[i] * m);
		} else {
			for (size_t i = 0; i < n; ++i) {
				// The 64-bit product wraps as the stated arithmetic does; a
				// quotient by -1 is a negation.
				const int64_t p = int64_t(uint64_t(mul) * r[i]);
				// Dividing the smallest int64 by -1 overflows, hence the separate negation. Other
				// quotients truncate toward zero: mul = -3, div = 2, r = 5 gives -15 / 2 = -7, and
				// a cell of 10 becomes 3.
				const uint64_t q = div == -1 ? 0 - uint64_t(p) : uint64_t(p / div);
				d.m_data[i] = T(s.m_data[i] + q);
			}
		}
	});
}

// Multiplies by a grid or by a number, then divides by a number. The two forms with a multiplier
// grid are tried first and leave at nonzero; otherwise the two number forms are read.
int lua_GridMulDiv(lua_State* L)
{
	const char* name = "VEX::lua_GridMulDiv";
	const int count = LuaCountArgs(L);
	LuaGrid *src = nullptr, *dst = nullptr, *mulGrid = nullptr;
	int64_t mul = 0, div = 0;
	int at = 0; // the destination's argument
	if (!GridForm(L, count).Grid(src).Grid(dst).Grid(mulGrid).Number(div).Exact() && CheckSameGrids(*src, *dst))
		at = 2;
	else if (!GridForm(L, count).Grid(src).Grid(mulGrid).Number(div).Exact())
		at = 1, dst = src;
	if (at) {
		lua_pushvalue(L, at);
		if (!CheckSameGrids(*src, *mulGrid))
			return ReportKeepResult(L, name, "CheckSameGrids(gSrc, gMul)");
		if (div == 0)
			return ReportKeepResult(L, name, kNeedDivisor);
		return WorkOn(L, name, *src, *dst, [&](auto& s, auto& d) {
			using T = Cell<decltype(s)>;
			const T* g = SameKind(s, *mulGrid).m_data;
			const size_t n = Cells(s);
			if constexpr (std::is_same_v<T, float>) {
				const float r = 1.0f / float(div);
				for (size_t i = 0; i < n; ++i)
					d.m_data[i] = div == 1 ? g[i] * s.m_data[i] : (g[i] * s.m_data[i]) * r;
			} else if (div == 1) {
				// The cast keeps the product unsigned: two uint16 cells would promote to int, and
				// 65535 * 65535 overflows it. The result keeps the low bits, so uint8 cells 200 *
				// 200 = 40000 store 64.
				for (size_t i = 0; i < n; ++i)
					d.m_data[i] = T(uint32_t(s.m_data[i]) * g[i]);
			} else {
				// The divisor is the same for the whole grid, so its multiplier and shift are
				// worked out once and the loop needs no division. Cells 200 and 3 with div = 4
				// give 600 / 4 = 150.
				int64_t multiplier = 0;
				uint8_t shift = 0;
				ComputeDivisionMagic(div, multiplier, shift);
				for (size_t i = 0; i < n; ++i)
					d.m_data[i] = T(uint64_t(DivideByMagic(int64_t(s.m_data[i]) * g[i], multiplier, shift)));
			}
		});
	}
	const char* error = GridForm(L, count).Grid(src).Grid(dst).Number(mul).Number(div).Exact();
	if (!error) {
		if (!CheckSameGrids(*src, *dst))
			return ReportNoResult(L, name, kDestGridMismatch);
		lua_pushvalue(L, 2);
	} else if ((error = GridForm(L, count).Grid(src).Number(mul).Number(div).Exact())) {
		return ReportNoResult(L, name, error);
	} else {
		dst = src;
		lua_pushvalue(L, 1);
	}
	// Tested before mul == div, so that 0 / 0 is reported rather than taken as a copy.
	if (div == 0)
		return ReportKeepResult(L, name, kNeedDivisor);
	if (mul == div) {
		CopyUnlessInPlace(*src, *dst);
		return 1;
	}
	return WorkOn(L, name, *src, *dst,
				  [&](auto& s, auto& d) { K::MulDivValue(s.m_data, d.m_data, Cells(s), mul, div); });
}

namespace {

// Shared body of Min and Max, which both report as GridOp2. The scale belongs to the value forms
// only; against another grid, cells are compared directly.
int GridOp2(lua_State* L, bool max)
{
	const char* name = "VEX::lua_GridOp2";
	LuaGrid *src = nullptr, *dst = nullptr, *ref = nullptr;
	int64_t value = 0, scale = 1;
	const int form = ReadGridOrValues(L, name, src, dst, ref, false, [&](GridForm& f) {
		// Set on each run, so a scale read while trying the destination form does not leak into
		// the in-place form.
		scale = 1;
		f.Number(value).Optional(scale);
	});
	if (!form)
		return 0;
	if (form == 1) {
		if (!CheckSameGrids(*src, *ref))
			return ReportKeepResult(L, name, "CheckSameGrids(gSrc, gArg)");
		return WorkOn(L, name, *src, *dst, [&](auto& s, auto& d) {
			const auto* r = SameKind(s, *ref).m_data;
			max ? K::MaxGrid(s.m_data, r, d.m_data, Cells(s)) : K::MinGrid(s.m_data, r, d.m_data, Cells(s));
		});
	}
	if (scale == 0)
		return ReportKeepResult(L, name, kNeedScale);
	return WorkOn(L, name, *src, *dst, [&](auto& s, auto& d) {
		max ? K::MaxValue(s.m_data, d.m_data, Cells(s), value, scale)
			: K::MinValue(s.m_data, d.m_data, Cells(s), value, scale);
	});
}

} // namespace

int lua_GridMin(lua_State* L)
{
	return GridOp2(L, false);
}

int lua_GridMax(lua_State* L)
{
	return GridOp2(L, true);
}

int lua_GridRound(lua_State* L)
{
	const char* name = "VEX::lua_GridRound";
	LuaGrid *src = nullptr, *dst = nullptr;
	int64_t granularity = 1;
	auto reads = [&](GridForm& form) {
		granularity = 1;
		form.Optional(granularity);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	if (granularity <= 0)
		return ReportKeepResult(L, name, "nGranularity > 0");
	const bool integer = src->GetPersistID() != MOR::ComputeGrid<float>::PersistID;
	// Granularity 1 leaves integer cells unchanged, but float cells may hold fractions and still
	// go to the kernel. The empty dispatch only asks whether the kind is supported; other kinds go
	// on to WorkOn, which reports them.
	if (integer && granularity == 1 && DispatchComputeGrid(*src, [](auto&) {})) {
		CopyUnlessInPlace(*src, *dst);
		return 1;
	}
	return WorkOn(L, name, *src, *dst,
				  [&](auto& s, auto& d) { K::Round(s.m_data, d.m_data, Cells(s), granularity); });
}

// Takes a range (vmin, vmax, optional scale) or a single value, each with or without a
// destination. The range forms are tried first, so two numbers after the grids are read as a
// range, not as a value and a scale.
int lua_GridMask(lua_State* L)
{
	const char* name = "VEX::lua_GridMask";
	const int count = LuaCountArgs(L);
	LuaGrid *src = nullptr, *dst = nullptr;
	int32_t vmin = 0, vmax = 0, scale = 1;
	int at = 0;
	if (!GridForm(L, count).Grid(src).Grid(dst).Number(vmin).Number(vmax).Optional(scale).Rest() &&
		CheckSameGrids(*src, *dst)) {
		at = 2;
	} else if (scale = 1; !GridForm(L, count).Grid(src).Number(vmin).Number(vmax).Optional(scale).Rest()) {
		at = 1;
		dst = src;
	}
	if (at) {
		lua_pushvalue(L, at);
		if (scale < 1)
			return ReportKeepResult(L, name, kScalePositive);
	} else {
		scale = 1;
		const char* error = GridForm(L, count).Grid(src).Grid(dst).Number(vmin).Exact();
		if (!error) {
			if (!CheckSameGrids(*src, *dst))
				return ReportNoResult(L, name, kDestGridMismatch);
			lua_pushvalue(L, 2);
		} else if ((error = GridForm(L, count).Grid(src).Number(vmin).Exact())) {
			return ReportNoResult(L, name, error);
		} else {
			dst = src;
			lua_pushvalue(L, 1);
		}
		// A single value is passed on as a range whose two ends are equal, with scale 1.
		vmax = vmin;
	}
	return WorkOn(L, name, *src, *dst,
				  [&](auto& s, auto& d) { K::MaskRange(s.m_data, d.m_data, Cells(s), vmin, vmax, scale); });
}

// Keeps the cells inside a band and zeroes the rest. The limits are in units of 1 / scale, so
// integers can express fractional limits for float cells.
int lua_GridBand(lua_State* L)
{
	const char* name = "VEX::lua_GridBand";
	LuaGrid *src = nullptr, *dst = nullptr;
	int32_t vmin = 0, vmax = 0, scale = 1;
	auto reads = [&](GridForm& form) {
		scale = 1;
		form.Number(vmin).Number(vmax).Optional(scale);
	};
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, false, reads)))
		return 0;
	if (scale <= 0)
		return ReportKeepResult(L, name, kScalePositive);
	return WorkOn(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = Cell<decltype(s)>;
		const size_t n = Cells(s);
		if constexpr (std::is_same_v<T, float>) {
			// Float cells are compared with the scaled-down limits, both ends included: 10, 20 and
			// scale 2 keep 5.0 to 10.0. NaN fails both comparisons and becomes 0.
			const float lo = float(vmin) / float(scale), hi = float(vmax) / float(scale);
			for (size_t i = 0; i < n; ++i) {
				const float v = s.m_data[i];
				d.m_data[i] = lo <= v && v <= hi ? v : 0.0f;
			}
		} else {
			for (size_t i = 0; i < n; ++i) {
				// Integer cells are scaled up instead, which avoids rounding the limits. The lower
				// limit is excluded here: with 10, 20 and scale 2, cell 5 gives 10 and is cleared,
				// while 6 to 10 are kept. The unsigned product wraps instead of overflowing.
				const int32_t e = int32_t(uint32_t(scale) * s.m_data[i]);
				d.m_data[i] = vmin < e && e <= vmax ? s.m_data[i] : T(0);
			}
		}
	});
}

// Writes 1 for zero cells and 0 for the others, so applying it twice reduces a grid to 0 and 1
// rather than restoring it.
int lua_GridNot(lua_State* L)
{
	const char* name = "VEX::lua_GridNot";
	LuaGrid *src = nullptr, *dst = nullptr;
	if (!LuaReadGridDest(L, name, true, src, dst, GridDestRest(L, true, [](GridForm&) {})))
		return 0;
	return WorkOn(L, name, *src, *dst, [&](auto& s, auto& d) {
		using T = Cell<decltype(s)>;
		const size_t n = Cells(s);
		for (size_t i = 0; i < n; ++i)
			d.m_data[i] = Truth(s.m_data[i]) ? T(0) : T(1);
	});
}

int lua_GridAnd(lua_State* L)
{
	return GridLogic(L, ELogic::And);
}

int lua_GridOr(lua_State* L)
{
	return GridLogic(L, ELogic::Or);
}

int lua_GridXor(lua_State* L)
{
	return GridLogic(L, ELogic::Xor);
}

} // namespace VEX
