// Argument forms of the compute-grid script functions that take several
// shapes of arguments. A form is read left to right with the single-value
// readers; the first failing argument, a missing one or, for an exact form,
// one too many ends it with the reader's text. Callers try their forms in
// order and report the text of the last one read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "VEX/grids/luaComputeGrid.h"
#include "VEX/script/luaGameValues.h"

namespace VEX {

class GridForm {
public:
	// Reads from argument `first` on; count has its trailing nils dropped.
	GridForm(lua_State* L, int count, int first = 1) : m_L(L), m_count(count), m_next(first) {}

	GridForm& Grid(LuaGrid*& out) { return Required(out); }
	template <class T>
	GridForm& Number(T& out)
	{
		return Required(out);
	}
	// Read when present; an absent argument keeps the caller's default.
	template <class T>
	GridForm& Optional(T& out)
	{
		if (!m_error && m_next <= m_count)
			m_error = LuaReadArg(m_L, m_next, out);
		++m_next;
		return *this;
	}
	// A table of number keys and values.
	GridForm& Map(std::unordered_map<int32_t, int32_t>& out)
	{
		if (!m_error)
			m_error = m_next > m_count			   ? ErrInvalidArgCount
					  : LuaReadIntMap(m_L, m_next, out) ? nullptr
														: "Expected map<int, int>";
		++m_next;
		return *this;
	}
	// Fails the form with message when ok is false (the text is not
	// reported when a later form reads).
	GridForm& Require(bool ok, const char* message)
	{
		if (!m_error && !ok)
			m_error = message;
		return *this;
	}
	// The form's outcome: null when it read. Exact refuses arguments after
	// the last one read; Rest ignores them.
	const char* Exact() const { return m_error ? m_error : m_count >= m_next ? ErrInvalidArgCount : nullptr; }
	const char* Rest() const { return m_error; }
	bool Failed() const { return m_error != nullptr; }

private:
	template <class T>
	GridForm& Required(T& out)
	{
		if (!m_error)
			m_error = m_next > m_count ? ErrInvalidArgCount : LuaReadArg(m_L, m_next, out);
		++m_next;
		return *this;
	}

	lua_State* m_L;
	int m_count;
	int m_next;
	const char* m_error = nullptr;
};

// Another grid as the source's compute-grid type (the caller has checked
// that both are of one kind).
template <class G>
G& SameKind(G&, LuaGrid& grid)
{
	return static_cast<G&>(grid);
}

// Reports and returns no results (argument errors).
inline int ReportNoResult(lua_State* L, const char* name, const char* message)
{
	LuaReportGridError(L, name, message);
	return 0;
}
// Reports and returns the one result already pushed (later checks).
inline int ReportKeepResult(lua_State* L, const char* name, const char* message)
{
	LuaReportGridError(L, name, message);
	return 1;
}

// dst as a copy of src when it is another grid; nothing in place.
inline void CopyUnlessInPlace(LuaGrid& src, LuaGrid& dst)
{
	if (&src != &dst)
		dst.CopyFrom(src);
}

// The readRest of LuaReadGridDest for functions whose further arguments are
// `reads` (a callable taking a GridForm) and that refuse extra arguments
// (exact) or ignore them.
template <class Reads>
auto GridDestRest(lua_State* L, bool exact, Reads&& reads)
{
	return [L, exact, &reads](int first) -> const char* {
		GridForm form(L, LuaCountArgs(L), first);
		reads(form);
		return exact ? form.Exact() : form.Rest();
	};
}

} // namespace VEX
