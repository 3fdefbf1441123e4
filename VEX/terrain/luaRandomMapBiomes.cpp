// Biome grids: every cell gets the id of the biome whose value ranges best
// match up to eight float grids, and a biome grid maps to a uint16 grid
// through per-id constants or grids.
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <memory>

#include "MOR/tasks/crTask.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaRandomMap.h"

namespace VEX {

namespace {

using BiomeGrid = MOR::ComputeGrid<MOR::uint8>;
using BiomeValueGrid = MOR::ComputeGrid<float>;
using BiomeOutGrid = MOR::ComputeGrid<MOR::uint16>;

// Scores cells against a list of biomes and turns biome ids into uint16 values. lua_BiomeGridMatch
// first copies the script's tables into one BiomeMatchJob, then runs MatchCell over the grid on
// the task pool; the workers read the shared job and write separate rows, so they need neither a
// lock nor the Lua state. lua_BiomeGridRemap collects its table into arrays indexed by id and
// fills the output in a single loop. Both finish their checks before writing a cell, so a failed
// call leaves the grids unchanged.
constexpr char kMatchName[] = "VEX::lua_BiomeGridMatch";
constexpr char kRemapName[] = "VEX::lua_BiomeGridRemap";

constexpr char kMatchBiomeKind[] = "gBiome->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kMatchTaskIndex[] = "nTaskIdx >= 0 && nTaskIdx < nTasks";
constexpr char kMatchTooManyBiomesCheck[] = "nBiomes <= MAX_BIOMES";
constexpr char kMatchTooManyBiomes[] = "Too many biomes";
constexpr char kMatchTooManyGridsCheck[] = "nGrids <= MATCH_GRIDS";
constexpr char kMatchTooManyGrids[] = "Too many matching grids";
constexpr char kMatchParamCount[] = "nGrids == tParams.Count()";
constexpr char kMatchGridKind[] = "g->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kMatchGridSize[] = "CheckSameGridSize(g, gBiome)";
constexpr char kMatchParamMin[] = "tParam.Get(\"min\", grid_lims[i].min)";
constexpr char kMatchParamMax[] = "tParam.Get(\"max\", grid_lims[i].max)";
constexpr char kMatchBiomeId[] = "value > 0 && value < 256";
constexpr char kRemapSrcKind[] = "gSrc->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kRemapDstKind[] = "gDst->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kRemapSize[] = "CheckSameGridSize(gSrc, gDst)";
constexpr char kRemapKey[] = "key > 0 && key <= MAX_KEYS";
constexpr char kRemapGridKind[] = "grid2->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kRemapGridSize[] = "CheckSameGridSize(grid2, gSrc)";
constexpr char kRemapValue[] = "value >= 0 && value < UINT16_MAX";

constexpr int32_t kMatchGrids = 8;
constexpr int32_t kMaxBiomes = 64;
constexpr int32_t kRemapKeys = 256;
constexpr int32_t kMatchTasks = 16;
// A range bound the script left out.
constexpr float kBiomeNotGiven = FLT_MAX;

// What one biome asks of one value grid. lo, hi and peak may hold kBiomeNotGiven; weight falls
// back to 100.
struct BiomeRange {
	float lo, hi, peak, weight;
};

// Everything a match needs, as plain arrays. A null cells[k] means that list entry k was no grid,
// and fallback[k] is then the value of every cell.
struct BiomeMatchJob {
	BiomeGrid* biomes = nullptr;
	int32_t grids = 0;
	const float* cells[kMatchGrids] = {};
	float min[kMatchGrids] = {}, max[kMatchGrids] = {}, fallback[kMatchGrids] = {};
	int32_t count = 0;
	BiomeRange ranges[kMaxBiomes][kMatchGrids] = {};
	int32_t ids[kMaxBiomes] = {};
};

// Leaves one result for the script: the text in result, or nil when it is null.
int ReportBiomeText(lua_State* L, const char* name, const char* message, const char* result)
{
	LuaReportArgError(L, name, message, 1);
	if (result)
		lua_pushstring(L, result);
	else
		lua_pushnil(L);
	return 1;
}

// The number at t[key], or fallback when it holds none.
float BiomeNumberAt(lua_State* L, int table, lua_Integer key, float fallback)
{
	lua_rawgeti(L, table, key);
	const float value = lua_type(L, -1) == LUA_TNUMBER ? float(lua_tonumber(L, -1)) : fallback;
	lua_pop(L, 1);
	return value;
}

// Leaves out untouched when the field is missing or no number, so the caller can choose between an
// error and a computed default.
bool BiomeField(lua_State* L, int table, const char* name, float& out)
{
	lua_getfield(L, table, name);
	const bool found = lua_type(L, -1) == LUA_TNUMBER;
	if (found)
		out = float(lua_tonumber(L, -1));
	lua_pop(L, 1);
	return found;
}

// A biome's score is the product of its factors over the grids. The highest score wins, and 0 is
// returned when no biome accepts the cell.
uint8_t MatchCell(const BiomeMatchJob& job, size_t i)
{
	float values[kMatchGrids];
	// Values beyond a grid's min or max are pulled to the limit, not rejected, so a biome with an
	// open bound still accepts them.
	for (int32_t k = 0; k < job.grids; ++k)
		values[k] = job.cells[k] ? std::max(job.min[k], std::min(job.max[k], job.cells[k][i])) : job.fallback[k];
	int32_t bestId = 0;
	float bestScore = 0;
	for (int32_t j = 0; j < job.count; ++j) {
		float score = 1;
		for (int32_t k = 0; k < job.grids; ++k) {
			const BiomeRange& r = job.ranges[j][k];
			const bool ownLo = r.lo != kBiomeNotGiven, ownHi = r.hi != kBiomeNotGiven;
			const float lo = ownLo ? r.lo : job.min[k], hi = ownHi ? r.hi : job.max[k];
			const float v = values[k];
			const bool peaked = r.peak != kBiomeNotGiven;
			// One grid out of range rules the biome out, as does a peak outside its own limits.
			// The bounds themselves count as inside.
			if (v < lo || v > hi || (peaked && (r.peak < lo || r.peak > hi))) {
				score = 0;
				break;
			}
			float w = r.weight;
			// The weight falls in a straight line from the peak to a bound the biome set itself,
			// and stays full toward an open one. With lo 0, peak 5, weight 100 and v 2 it is 100 *
			// 2 / 5 = 40. The divisor cannot be 0, because lo <= v < peak here, and likewise on
			// the other side.
			if (peaked) {
				if (v < r.peak && ownLo)
					w = w * (v - lo) / (r.peak - lo);
				else if (v > r.peak && ownHi)
					w = w * (hi - v) / (hi - r.peak);
			}
			// The added 0.01 keeps a weight of 0, as at lo itself, from cancelling the factors of
			// the other grids.
			score *= w + 0.01f;
		}
		// Equal scores go to the lower id, so the order of the biome list does not matter. A
		// ruled-out biome scores 0 and cannot replace the starting id 0, since ids begin at 1.
		if (score > bestScore || (score == bestScore && job.ids[j] < bestId))
			bestScore = score, bestId = job.ids[j];
	}
	return uint8_t(bestId);
}

} // namespace

int lua_BiomeGridMatch(lua_State* L)
{
	LuaGrid* biome = nullptr;
	LuaTable biomes, grids, params;
	int32_t taskIndex = 0, tasks = 1;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 6, 4, biome, biomes, grids, params, taskIndex, tasks))
		return ReportBiomeText(L, kMatchName, status.Text(), status.Text());
	if (biome->GetPersistID() != BiomeGrid::PersistID)
		return ReportBiomeText(L, kMatchName, kMatchBiomeKind, kInvalidParameter);
	if (taskIndex < 0 || taskIndex >= tasks)
		return ReportBiomeText(L, kMatchName, kMatchTaskIndex, kInvalidParameter);
	const int64_t biomeCount = int64_t(lua_rawlen(L, biomes.index));
	const int64_t gridCount = int64_t(lua_rawlen(L, grids.index));
	if (biomeCount > kMaxBiomes)
		return ReportBiomeText(L, kMatchName, kMatchTooManyBiomesCheck, kMatchTooManyBiomes);
	if (gridCount > kMatchGrids)
		return ReportBiomeText(L, kMatchName, kMatchTooManyGridsCheck, kMatchTooManyGrids);
	if (int64_t(lua_rawlen(L, params.index)) != gridCount)
		return ReportBiomeText(L, kMatchName, kMatchParamCount, kInvalidParameter);

	auto job = std::make_unique<BiomeMatchJob>();
	job->biomes = static_cast<BiomeGrid*>(biome);
	job->grids = int32_t(gridCount);
	job->count = int32_t(biomeCount);
	for (int32_t k = 0; k < job->grids; ++k) {
		lua_rawgeti(L, grids.index, k + 1);
		LuaGrid* g = nullptr;
		// A null result means the entry is a grid. Anything else is accepted and leaves cells[k]
		// null.
		if (!LuaCheckGrid(L, -1, g)) {
			const char* error = g->GetPersistID() != BiomeValueGrid::PersistID ? kMatchGridKind
								: !CheckSameGridSize(*g, *biome)			   ? kMatchGridSize
																			   : nullptr;
			if (error) {
				lua_pop(L, 1);
				return ReportBiomeText(L, kMatchName, error, nullptr);
			}
			job->cells[k] = static_cast<BiomeValueGrid*>(g)->m_data;
		}
		lua_pop(L, 1);
		lua_rawgeti(L, params.index, k + 1);
		const int param = lua_gettop(L);
		const char* error = !lua_istable(L, param) || !BiomeField(L, param, "min", job->min[k]) ? kMatchParamMin
							: !BiomeField(L, param, "max", job->max[k])						? kMatchParamMax
																								: nullptr;
		// min and max are required, but a missing default becomes the midpoint: 0 and 50 give 25.
		if (!error && !BiomeField(L, param, "default", job->fallback[k]))
			job->fallback[k] = (job->min[k] + job->max[k]) * 0.5f;
		lua_pop(L, 1);
		if (error)
			return ReportBiomeText(L, kMatchName, error, kInvalidParameter);
	}
	for (int32_t j = 0; j < job->count; ++j) {
		lua_rawgeti(L, biomes.index, j + 1);
		const int entry = lua_gettop(L);
		lua_Integer id = 0;
		if (lua_istable(L, entry)) {
			lua_rawgeti(L, entry, 1);
			if (lua_type(L, -1) == LUA_TNUMBER)
				id = lua_Integer(lua_tonumber(L, -1));
			lua_pop(L, 1);
		}
		// The id has to fit a uint8 cell, and 0 is kept for cells without a match. Fractions were
		// cut off above, so 3.7 counts as 3; an entry that is no table still has 0 and fails.
		if (id <= 0 || id >= 256) {
			lua_pop(L, 1);
			return ReportBiomeText(L, kMatchName, kMatchBiomeId, kInvalidParameter);
		}
		job->ids[j] = int32_t(id);
		for (int32_t k = 0; k < job->grids; ++k) {
			BiomeRange& r = job->ranges[j][k];
			// Slot 1 is the id and four slots follow for each grid: grid 0 uses 2 to 5, grid 1
			// uses 6 to 9.
			r.lo = BiomeNumberAt(L, entry, 2 + 4 * k, kBiomeNotGiven);
			r.hi = BiomeNumberAt(L, entry, 3 + 4 * k, kBiomeNotGiven);
			r.peak = BiomeNumberAt(L, entry, 4 + 4 * k, kBiomeNotGiven);
			r.weight = BiomeNumberAt(L, entry, 5 + 4 * k, 100.0f);
		}
		lua_pop(L, 1);
	}

	const BiomeMatchJob& shared = *job;
	const int32_t W = biome->m_width, H = biome->m_height;
	MOR::GameTasks.ParallelFor(kMatchTasks, [&shared, W, H](int32_t t) {
		// A band ends where the next begins, so no row is skipped or done twice: of 100 rows, band
		// 0 takes 0 to 5 and band 1 takes 6 to 11. With fewer than 16 rows some bands are empty.
		const int32_t y0 = std::max(0, int32_t(int64_t(t) * H / kMatchTasks));
		const int32_t y1 = std::min(H, int32_t(int64_t(t + 1) * H / kMatchTasks));
		for (size_t i = size_t(y0) * W; i < size_t(y1) * W; ++i)
			shared.biomes->m_data[i] = MatchCell(shared, i);
	});
	return 0;
}

int lua_BiomeGridRemap(lua_State* L)
{
	LuaGrid* src = nullptr;
	LuaGrid* dst = nullptr;
	LuaTable remap;
	int32_t fallback = 0;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 4, 3, src, dst, remap, fallback))
		return ReportBiomeText(L, kRemapName, status.Text(), nullptr);
	const char* error = src->GetPersistID() != BiomeGrid::PersistID	 ? kRemapSrcKind
						: dst->GetPersistID() != BiomeOutGrid::PersistID ? kRemapDstKind
						: !CheckSameGridSize(*src, *dst)				 ? kRemapSize
																		 : nullptr;
	if (error)
		return ReportBiomeText(L, kRemapName, error, nullptr);
	const MOR::uint16* keyCells[kRemapKeys + 1] = {};
	int32_t keyValues[kRemapKeys + 1] = {};
	lua_pushnil(L);
	while (lua_next(L, remap.index)) {
		if (lua_type(L, -2) == LUA_TNUMBER) {
			const lua_Number key = lua_tonumber(L, -2);
			if (!(key >= 1 && key < kRemapKeys + 1)) {
				// Leaving in the middle of lua_next, both the value and the key are still on the
				// stack.
				lua_pop(L, 2);
				return ReportBiomeText(L, kRemapName, kRemapKey, nullptr);
			}
			const int32_t k = int32_t(key);
			LuaGrid* g = nullptr;
			if (!LuaCheckGrid(L, -1, g)) {
				error = g->GetPersistID() != BiomeOutGrid::PersistID ? kRemapGridKind
						: !CheckSameGridSize(*g, *src)				 ? kRemapGridSize
																	 : nullptr;
				keyCells[k] = static_cast<BiomeOutGrid*>(g)->m_data;
			} else if (lua_type(L, -1) == LUA_TNUMBER) {
				const lua_Number value = lua_tonumber(L, -1);
				// 65535 is refused and a fraction is cut off. A constant of 0 looks the same as an
				// absent key in the loop below, which then writes the fallback.
				error = value >= 0 && value < 65535 ? nullptr : kRemapValue;
				keyValues[k] = error ? 0 : int32_t(value);
			}
			if (error) {
				lua_pop(L, 2);
				return ReportBiomeText(L, kRemapName, error, nullptr);
			}
		}
		lua_pop(L, 1);
	}
	const auto& ids = static_cast<const BiomeGrid&>(*src);
	auto& out = static_cast<BiomeOutGrid&>(*dst);
	const int64_t n = ids.CellCount();
	for (int64_t i = 0; i < n; ++i) {
		const uint8_t t = ids.m_data[i];
		// A grid is read at the same cell as the id, so an entry that is dst itself keeps its
		// values there. The cast cuts the fallback to 16 bits.
		out.m_data[i] = MOR::uint16(t == 0			   ? fallback
									: keyCells[t]	   ? keyCells[t][i]
									: keyValues[t] != 0 ? keyValues[t]
														: fallback);
	}
	return 0;
}

} // namespace VEX
