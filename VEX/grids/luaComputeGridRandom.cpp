// Random picks from compute grids for scripts: one cell chosen uniformly
// among the nonzero cells or weighted by value, and a walk over distinct
// random nonzero cells that calls a script function for each. A seed
// argument makes the outcome reproducible.
#include <type_traits>
#include <vector>

#include "MOR/math/crRandom.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"

namespace VEX {

namespace {

constexpr char kRndWidthPositive[] = "gGrid->m_width > 0";

// The 31-bit value of a generator state.
inline uint64_t RandomBits31(int64_t state)
{
	return uint64_t(state ^ (state >> 32)) & 0x7FFFFFFF;
}

// The chosen cell index for the 31-bit value r; false when the weights sum
// to 0.
template <class T>
bool PickCell(const T* cells, size_t n, bool weighted, uint64_t r, size_t& chosen)
{
	auto weight = [weighted](T v) {
		if constexpr (std::is_same_v<T, float>)
			return weighted ? v : v != 0.0f ? 1.0f : 0.0f;
		else
			return uint64_t(weighted ? v : v != 0 ? 1 : 0);
	};
	if constexpr (std::is_same_v<T, float>) {
		float total = 0.0f;
		for (size_t i = 0; i < n; ++i)
			total += weight(cells[i]);
		if (total == 0.0f)
			return false;
		const float target = float(r) * total * 0x1p-31f;
		float sum = 0.0f;
		for (size_t i = 0; i + 1 < n; ++i) {
			sum += weight(cells[i]);
			if (sum >= target) {
				chosen = i;
				return true;
			}
		}
	} else {
		uint64_t total = 0;
		for (size_t i = 0; i < n; ++i)
			total += weight(cells[i]);
		if (total == 0)
			return false;
		const uint64_t target = ((r * (total & 0xFFFFFFFF)) >> 31) + 2 * r * (total >> 32);
		uint64_t sum = 0;
		for (size_t i = 0; i + 1 < n; ++i) {
			sum += weight(cells[i]);
			if (sum > target) {
				chosen = i;
				return true;
			}
		}
	}
	chosen = n - 1;
	return true;
}

} // namespace

int lua_GridRandom(lua_State* L)
{
	const char* name = "VEX::lua_GridRandom";
	const bool seeded = lua_gettop(L) > 1;
	LuaGrid* grid = nullptr;
	int64_t seed = 0;
	bool weighted = false;
	if (const char* error = GridForm(L, LuaCountArgs(L)).Grid(grid).Optional(seed).Optional(weighted).Rest())
		return ReportNoResult(L, name, error);
	if (grid->m_width <= 0)
		return ReportNoResult(L, name, kRndWidthPositive);
	size_t chosen = 0;
	bool found = false;
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		// The shared state is stepped only for a known kind.
		const int64_t state = seeded ? seed : MOR::AsyncRand();
		found = PickCell(g.m_data, size_t(g.CellCount()), weighted, RandomBits31(state), chosen);
	});
	if (!known)
		return ReportNoResult(L, name, kGridTypeNotSupported);
	if (!found)
		return 0;
	lua_pushinteger(L, lua_Integer(chosen % size_t(grid->m_width)));
	lua_pushinteger(L, lua_Integer(chosen / size_t(grid->m_width)));
	return 2;
}

int lua_GridRandomEnum(lua_State* L)
{
	const char* name = "VEX::lua_GridRandomEnum";
	LuaGrid* grid = nullptr;
	int64_t seed = 0, count = 0;
	LuaFunction func;
	if (const char* error = GridForm(L, LuaCountArgs(L)).Grid(grid).Number(seed).Number(count).Number(func).Rest())
		return ReportNoResult(L, name, error);
	if (grid->m_width <= 0)
		return ReportNoResult(L, name, kRndWidthPositive);
	if (count <= 0)
		return 0;
	std::vector<uint32_t> cells;
	const bool known = DispatchComputeGrid(*grid, [&](auto& g) {
		const size_t n = size_t(g.CellCount());
		for (size_t i = 0; i < n; ++i)
			if (g.m_data[i] != 0)
				cells.push_back(uint32_t(i));
	});
	if (!known) {
		LuaReportGridError(L, name, kGridTypeNotSupported);
		lua_pushinteger(L, 0);
		return 1;
	}
	const uint32_t width = uint32_t(grid->m_width);
	int64_t state = seed;
	int64_t visited = 0;
	while (!cells.empty() && visited < count) {
		state = MOR::AsyncRandStep(state);
		// The position is the state as unsigned, so every state names an entry.
		const size_t k = size_t(uint64_t(state) % cells.size());
		const uint32_t cell = cells[k];
		cells[k] = cells.back();
		cells.pop_back();
		LuaBoolOrName ignored;
		func.CallXY(ignored, int32_t(cell % width), int32_t(cell / width));
		++visited;
	}
	lua_pushinteger(L, lua_Integer(visited));
	return 1;
}

} // namespace VEX
