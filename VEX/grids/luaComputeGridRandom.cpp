// Random picks from compute grids for scripts: one cell chosen uniformly
// among the nonzero cells or weighted by value, and a walk over distinct
// random nonzero cells that calls a script function for each. A seed
// argument makes the outcome reproducible.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "MOR/grids/crGridNoise.h"
#include "MOR/math/crRandom.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"

namespace VEX {

namespace {

constexpr char kRndWidthPositive[] = "gGrid->m_width > 0";
constexpr char kNoiseWidth[] = "gDst->m_width > 1";
constexpr char kNoiseNoParams[] = "nParams > 0";
constexpr char kNoiseParamEntry[] = "tParams.RawGet(i + 1, nParam)";
constexpr char kNoiseTooManyParams[] = "i <= nMaxParams";
constexpr char kNoiseParamSum[] = "nParamSum > 0";
constexpr char kNoiseSameGrids[] = "CheckSameGrids(gDst, gDst2)";
constexpr char kNoiseTooManyGrids[] = "nGrids < nMaxGrids";
constexpr char kNoiseInvalidParameter[] = "Invalid Parameter";
constexpr int kNoiseMaxParams = 64;
constexpr int kNoiseMaxGrids = 16;
// The largest working square side: beyond it the work grids would take
// gigabytes.
constexpr int64_t kNoiseMaxSide = 16384;

// The 31-bit value of a generator state.
inline uint64_t RandomBits31(int64_t state)
{
	// Folds the high half into the low one, so both halves of the state affect the pick. A state
	// of 0x100000001 gives 0, since the two halves cancel, and 5 gives 5.
	return uint64_t(state ^ (state >> 32)) & 0x7FFFFFFF;
}

// The chosen cell index for the 31-bit value r; false when the weights sum
// to 0.
template <class T>
bool PickCell(const T* cells, size_t n, bool weighted, uint64_t r, size_t& chosen)
{
	// An unweighted pick is a weighted one in which a nonzero cell counts as 1 and a zero cell as
	// 0, so both modes share the loops below.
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
		// Scales r from 0 .. 2^31 to 0 .. total; the factor 0x1p-31f is 1 / 2^31.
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
		// This is r * total / 2^31, rounded down, worked out in two halves: r has 31 bits and the
		// low half of total 32, so their product fits in 64 bits. The high half counts 2^32 per
		// unit, which after the division by 2^31 leaves 2 * r. With cells {0, 3, 1}, weighted,
		// total is 4; r = 2^30 gives target 2, the running sums are 0 and 3, and cell 1 is chosen.
		const uint64_t target = ((r * (total & 0xFFFFFFFF)) >> 31) + 2 * r * (total >> 32);
		uint64_t sum = 0;
		for (size_t i = 0; i + 1 < n; ++i) {
			sum += weight(cells[i]);
			// Strictly greater, so a zero cell, which leaves the sum unchanged, can't be the one
			// that passes the target.
			if (sum > target) {
				chosen = i;
				return true;
			}
		}
	}
	// The loops stop before the last cell, so whatever they leave falls to it. With no cells the
	// total is 0 and the function has already returned, so n - 1 can't wrap.
	chosen = n - 1;
	return true;
}

} // namespace

int lua_GridPerlin(lua_State* L)
{
	const char* name = "VEX::lua_GridPerlin";
	// Counts at least the first three stack slots when that many were passed, whatever
	// LuaCountArgs makes of them.
	const int count = std::max(LuaCountArgs(L), std::min(lua_gettop(L), 3));
	int64_t seed = 0;
	LuaTable params;
	LuaGrid* first = nullptr;
	if (const char* error = GridForm(L, count).Number(seed).Number(params).Grid(first).Rest())
		return ReportNoResult(L, name, error);
	std::vector<LuaGrid*> grids{first};
	// Further target grids follow the third argument. The list ends without an error at the first
	// argument that LuaCheckGrid doesn't accept, and later ones are not looked at.
	for (int i = 4; i <= count; ++i) {
		LuaGrid* grid = nullptr;
		if (LuaCheckGrid(L, i, grid))
			break;
		grids.push_back(grid);
	}
	auto fail = [&](const char* message) {
		LuaReportGridError(L, name, message);
		lua_pushnil(L);
		return 1;
	};
	if (first->m_width <= 1)
		return fail(kNoiseWidth);
	// One slot more than kNoiseMaxParams, because the check in the loop lets the zero-based index
	// 64 through.
	int32_t weights[kNoiseMaxParams + 1] = {};
	int64_t sum = 0;
	int32_t n = 0;
	const lua_Unsigned length = lua_rawlen(L, params.index);
	for (lua_Unsigned i = 0; i < length; ++i) {
		lua_rawgeti(L, params.index, lua_Integer(i + 1));
		int64_t entry = 0;
		const char* error = LuaReadArg(L, -1, entry);
		lua_pop(L, 1);
		if (error)
			return fail(kNoiseParamEntry);
		// Zero entries are skipped before the length check, so a table may carry zeros past the
		// limit.
		if (entry == 0)
			continue;
		if (i > kNoiseMaxParams)
			return fail(kNoiseTooManyParams);
		weights[i] = int32_t(entry);
		sum += int64_t(weights[i]);
		// n ends one past the last nonzero entry: {1, 0, 3, 0} gives n = 3, where the inner zero
		// keeps its place and the trailing one is dropped.
		n = int32_t(i + 1);
	}
	if (n == 0)
		return fail(kNoiseNoParams);
	if (sum < 1)
		return fail(kNoiseParamSum);
	for (size_t g = 1; g < grids.size(); ++g)
		if (!CheckSameGrids(*first, *grids[g]))
			return fail(kNoiseSameGrids);
	if (grids.size() > size_t(kNoiseMaxGrids))
		return fail(kNoiseTooManyGrids);
	// The kind is read from the first grid alone; the casts of the other grids below rely on the
	// CheckSameGrids loop above.
	const uint32_t pid = first->GetPersistID();
	if (pid != MOR::ComputeGrid<MOR::uint16>::PersistID && pid != MOR::ComputeGrid<float>::PersistID)
		return fail(kGridTypeNotSupported);
	// The side is a power of two that covers the larger grid side and is doubled at least n - 1
	// times. A 300 x 200 grid with n = 3 gets 512; with n = 10 it gets 1024.
	int64_t side = 2;
	for (int32_t k = 1; side < std::max(first->m_width, first->m_height) || k < n; ++k)
		side *= 2;
	if (side > kNoiseMaxSide)
		return fail(kNoiseInvalidParameter);
	if (pid == MOR::ComputeGrid<MOR::uint16>::PersistID) {
		// Integer grids take weights as shares of 65535: {1, 3} has sum 4 and becomes {16383,
		// 49151}. Float grids are given the weights as read.
		for (int32_t j = 0; j < n; ++j)
			weights[j] = int32_t(MOR::uint16(uint64_t(int64_t(weights[j])) * 65535 / uint64_t(sum)));
		std::vector<MOR::ComputeGrid<MOR::uint16>*> targets;
		for (LuaGrid* grid : grids)
			targets.push_back(static_cast<MOR::ComputeGrid<MOR::uint16>*>(grid));
		MOR::PerlinNoise(targets.data(), int32_t(targets.size()), weights, n, seed);
	} else {
		std::vector<MOR::ComputeGrid<float>*> targets;
		for (LuaGrid* grid : grids)
			targets.push_back(static_cast<MOR::ComputeGrid<float>*>(grid));
		MOR::PerlinNoise(targets.data(), int32_t(targets.size()), weights, n, seed);
	}
	lua_pushinteger(L, lua_Integer(seed));
	return 1;
}

int lua_GridRandom(lua_State* L)
{
	const char* name = "VEX::lua_GridRandom";
	// Taken from the raw stack count, so an explicit nil in second place still counts as a seed
	// and the shared generator is left alone.
	const bool seeded = lua_gettop(L) > 1;
	LuaGrid* grid = nullptr;
	int64_t seed = 0;
	bool weighted = false;
	if (const char* error = GridForm(L, LuaCountArgs(L)).Grid(grid).Optional(seed).Optional(weighted).Rest())
		return ReportNoResult(L, name, error);
	// The width divides the chosen index below, so it must be above zero.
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
	// Cells lie row by row: index 23 in a grid 10 wide is x = 3, y = 2.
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
	// A count of zero or less returns no value at all, while a grid without nonzero cells returns
	// 0.
	if (count <= 0)
		return 0;
	// The nonzero cells are listed before the first call into the script, so a function that
	// writes to the grid doesn't change which cells are visited.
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
	// Copied before the calls, so the listed indexes keep being split by the width they were
	// gathered with.
	const uint32_t width = uint32_t(grid->m_width);
	int64_t state = seed;
	int64_t visited = 0;
	while (!cells.empty() && visited < count) {
		// The seed is stepped before its first use. The same seed over the same nonzero cells
		// gives the same order.
		state = MOR::AsyncRandStep(state);
		// The position is the state as unsigned, so every state names an entry.
		const size_t k = size_t(uint64_t(state) % cells.size());
		const uint32_t cell = cells[k];
		// The last entry fills the hole, which keeps picks distinct without shifting the list:
		// from {4, 7, 9} with k = 0, cell 4 is visited and {9, 7} remains.
		cells[k] = cells.back();
		cells.pop_back();
		// The function's result is not looked at, so it can't end the walk early.
		LuaBoolOrName ignored;
		func.CallXY(ignored, int32_t(cell % width), int32_t(cell / width));
		++visited;
	}
	lua_pushinteger(L, lua_Integer(visited));
	return 1;
}

} // namespace VEX
