// Random placement on capacity grids: a uint16 grid whose cells hold the
// free room around them (0: not available). Each pick draws one candidate
// cell with the seeded generator, a script callback says how large the
// object placed there is, and the capacities around it drop so that later
// picks keep their distance.
//
// Candidates are counted per row, so that a pick walks the row counts and
// then one row instead of the whole grid.
#include <algorithm>
#include <initializer_list>
#include <vector>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crTrig.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/terrain/luaRandomMap.h"

namespace VEX {

namespace {

using CapacityGrid = MOR::ComputeGrid<MOR::uint16>;

constexpr char kEnumMarkDistName[] = "VEX::lua_GridRandomEnumMarkDist";
constexpr char kFetchMarkDistName[] = "VEX::lua_GridRandomFetchMarkDist";
constexpr char kCapacityRows[] = "gGrid->m_height > 0 && gGrid->m_height <= GSRP_MAX_SIZE";
constexpr char kDistPositive[] = "nDist > 0";
constexpr int32_t GSRP_MAX_SIZE = 4096;

// The picks and the occupation over one grid, with the candidate counts of
// a threshold T (cells of value >= T).
class CapacityPicker {
public:
	CapacityPicker(CapacityGrid& grid, int64_t seed, int64_t dist)
		: m_grid(grid), m_cells(grid.m_data), m_width(grid.m_width), m_height(grid.m_height), m_state(seed),
		  m_dist(dist), m_rows(size_t(grid.m_height), 0)
	{
	}

	void Recount(int64_t threshold)
	{
		m_threshold = threshold;
		m_total = 0;
		for (int64_t y = 0; y < m_height; ++y) {
			int32_t count = 0;
			for (int64_t x = 0; x < m_width; ++x)
				count += m_cells[y * m_width + x] >= threshold;
			m_rows[size_t(y)] = count;
			m_total += count;
		}
	}
	int64_t Candidates() const { return m_total; }
	int64_t Value(int64_t x, int64_t y) const { return m_cells[y * m_width + x]; }
	// The cells are still the ones the picker was made over.
	bool Holds(const LuaGrid* grid) const
	{
		return grid == &m_grid && m_grid.m_data == m_cells && m_grid.m_width == m_width && m_grid.m_height == m_height;
	}

	// One candidate, uniformly; needs Candidates() > 0.
	void Pick(int64_t& x, int64_t& y)
	{
		m_state = MOR::AsyncRandStep(m_state);
		const uint64_t r = (uint64_t(m_state) ^ (uint64_t(m_state) >> 32)) & 0x7FFFFFFF;
		const int64_t k = int64_t((unsigned __int128)(m_total) * r >> 31);
		int64_t before = 0;
		for (y = 0; y < m_height - 1 && before + m_rows[size_t(y)] <= k; ++y)
			before += m_rows[size_t(y)];
		const MOR::uint16* row = m_cells + y * m_width;
		for (x = 0; x < m_width - 1; ++x) {
			before += row[x] >= m_threshold;
			if (before > k)
				break;
		}
	}

	// The picked cell is taken, and the capacities around it drop to their
	// distance from it less the object's size o, ring by ring.
	void Occupy(int64_t cx, int64_t cy, int64_t o)
	{
		Lower(cx, cy, 0);
		const uint64_t dist2 = uint64_t(m_dist) * uint64_t(m_dist);
		const uint64_t o2 = uint64_t(o) * uint64_t(o);
		// Past this ring every ring misses the grid.
		const int64_t reach = std::max({cx, m_width - 1 - cx, cy, m_height - 1 - cy});
		for (int64_t k = 1; k <= reach; ++k) {
			bool changed = false;
			auto visit = [&](int64_t x, int64_t y) {
				if (x < 0 || y < 0 || x >= m_width || y >= m_height)
					return;
				const int64_t v = Value(x, y);
				if (v == 0)
					return;
				const int64_t dx = x - cx, dy = y - cy;
				const uint64_t d2 = uint64_t(dx * dx + dy * dy);
				int64_t lowered = 0;
				if (d2 * dist2 > o2) {
					const int64_t root = int64_t(MOR::ISqrt64(d2 * dist2 * 1024));
					lowered = std::max<int64_t>((root - 32 * o + 16) / 32, 0);
				}
				if (lowered >= v)
					return;
				Lower(x, y, lowered);
				changed = true;
			};
			for (int64_t x = cx - k; x <= cx + k; ++x) {
				visit(x, cy - k);
				visit(x, cy + k);
			}
			for (int64_t y = cy - k + 1; y < cy + k; ++y) {
				visit(cx - k, y);
				visit(cx + k, y);
			}
			if (!changed && k * m_dist > o)
				break;
		}
	}

	// Every cell of capacity 1..limit leaves the grid.
	void Remove(int64_t limit)
	{
		for (int64_t y = 0; y < m_height; ++y)
			for (int64_t x = 0; x < m_width; ++x)
				if (Value(x, y) >= 1 && Value(x, y) <= limit)
					Lower(x, y, 0);
	}

private:
	void Lower(int64_t x, int64_t y, int64_t value)
	{
		MOR::uint16& cell = m_cells[y * m_width + x];
		if (cell >= m_threshold && value < m_threshold) {
			--m_rows[size_t(y)];
			--m_total;
		}
		cell = MOR::uint16(value);
	}

	CapacityGrid& m_grid;
	MOR::uint16* m_cells;
	int64_t m_width, m_height;
	int64_t m_state;
	int64_t m_dist;
	int64_t m_threshold = 1;
	int64_t m_total = 0;
	std::vector<int32_t> m_rows;
};

// Calls f with the integers and its extra arguments; false on a script
// error, which the call reports. The results read as integers, 0 when not
// numbers.
bool CallPlacementCallback(const LuaFunction& f, std::initializer_list<int64_t> args, int resultCount,
						   int64_t* results)
{
	lua_State* L = f.L;
	if (lua_type(L, f.index) != LUA_TFUNCTION)
		return false;
	const int n = int(args.size()) + f.last - f.index;
	luaL_checkstack(L, n + 2, nullptr);
	LuaPushErrorHandler(L);
	lua_pushvalue(L, f.index);
	for (int64_t a : args)
		lua_pushinteger(L, a);
	for (int i = f.index + 1; i <= f.last; ++i)
		lua_pushvalue(L, i);
	if (LuaCallFunction(L, "VEX::LuaFunction::CallAndReadResults", n, resultCount, 0) != LUA_OK) {
		lua_pop(L, 2); // the error value and the handler
		return false;
	}
	for (int i = 0; i < resultCount; ++i) {
		lua_Integer v;
		results[i] = LuaToIntegerIfNumber(L, i - resultCount, v) ? v : 0;
	}
	lua_pop(L, resultCount + 1);
	return true;
}

// The checks after the arguments: null or the failed one.
const char* CheckCapacityGrid(const LuaGrid* grid, int64_t dist)
{
	if (grid->GetPersistID() != CapacityGrid::PersistID)
		return kMarkGridKind;
	if (grid->m_height <= 0 || grid->m_height > GSRP_MAX_SIZE)
		return kCapacityRows;
	if (dist <= 0)
		return kDistPositive; // the rings would never end
	return nullptr;
}

// The grid is still there as it was after a callback: one that resized or
// freed it ends the walk.
bool CapacityGridUnchanged(lua_State* L, const CapacityPicker& picker)
{
	LuaGrid* grid = nullptr;
	return !LuaCheckGrid(L, 1, grid) && picker.Holds(grid);
}

} // namespace

int lua_GridRandomEnumMarkDist(lua_State* L)
{
	const int count = LuaCountArgs(L);
	if (count < 4)
		return LuaReportArgError(L, kEnumMarkDistName, ErrInvalidArgCount, 1), 0;
	lua_settop(L, count); // the trailing nils are no extra arguments
	LuaGrid* grid = nullptr;
	int64_t seed = 0, dist = 0;
	LuaFunction func;
	if (const char* error = LuaGetArgs(4, count, L, 1, grid, seed, dist, func))
		return LuaReportArgError(L, kEnumMarkDistName, error, 1), 0;
	if (const char* error = CheckCapacityGrid(grid, dist)) {
		LuaReportArgError(L, kEnumMarkDistName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	CapacityPicker picker(static_cast<CapacityGrid&>(*grid), seed, dist);
	picker.Recount(1);
	int64_t placed = 0;
	while (picker.Candidates() > 0) {
		int64_t x, y;
		picker.Pick(x, y);
		int64_t o = 0;
		if (!CallPlacementCallback(func, {x, y, picker.Value(x, y), picker.Candidates()}, 1, &o) ||
			!CapacityGridUnchanged(L, picker) || o == 0)
			break;
		if (o < 0) {
			picker.Remove(std::min<int64_t>(-std::max<int64_t>(o, -65535), 65535));
		} else {
			++placed;
			picker.Occupy(x, y, o);
		}
	}
	lua_pushinteger(L, placed);
	return 1;
}

int lua_GridRandomFetchMarkDist(lua_State* L)
{
	LuaGrid* grid = nullptr;
	int64_t seed = 0, dist = 0;
	LuaFunction func;
	if (const char* error = LuaGetExactArgs(L, grid, seed, dist, func))
		return LuaReportArgError(L, kFetchMarkDistName, error, 1), 0;
	if (const char* error = CheckCapacityGrid(grid, dist)) {
		LuaReportArgError(L, kFetchMarkDistName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	CapacityPicker picker(static_cast<CapacityGrid&>(*grid), seed, dist);
	int64_t x = -1, y = -1, value = 0, fetched = 0;
	bool counted = false;
	int64_t threshold = 0;
	for (;;) {
		int64_t request[2] = {};
		if (!CallPlacementCallback(func, {x, y, value}, 2, request) || !CapacityGridUnchanged(L, picker))
			break;
		const int64_t m = request[0], o = request[1];
		if (m == 0)
			break;
		if (!counted || m != threshold) {
			picker.Recount(m);
			threshold = m;
			counted = true;
		}
		x = y = -1;
		if (picker.Candidates() > 0) {
			picker.Pick(x, y);
			++fetched;
			value = picker.Value(x, y);
			picker.Occupy(x, y, o);
		}
	}
	lua_pushinteger(L, fetched);
	return 1;
}

} // namespace VEX
