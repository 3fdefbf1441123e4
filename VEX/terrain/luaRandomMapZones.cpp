// Grid walks of the map-generation scripts: numbering the connected zones
// of a mask, calling a script function over the cells of a value range, and
// turning heights into the fraction of the map at or below them.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "MOR/grids/crComputeGrid.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/terrain/luaRandomMap.h"

namespace VEX {

namespace {

constexpr char kEnumZonesName[] = "VEX::lua_GridEnumZones";
constexpr char kForeachName[] = "VEX::lua_GridForeach";
constexpr char kMaskLevelsName[] = "VEX::lua_GridHeightMaskLevels";

// A failed check reports its text to the script as it stands, so each string has to follow the
// condition that it stands for.
constexpr char kForeachDivisor[] = "nDiv > 0";
constexpr char kForeachMultiplier[] = "nMul > 0";
constexpr char kLevelsSrcKind[] = "gSrc->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kLevelsDstKind[] = "gDst->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kLevelsSameSize[] = "CheckSameGridSize(gSrc, gDst)";
constexpr char kLevelsNotEmpty[] = "s > 0";

// The zone list starts with room for this many entries.
constexpr int kZoneListReserve = 128;

int ReportZonesNothing(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// The largest value a cell of the grid holds (float cells hold any level).
uint64_t ZoneLevelLimit(const LuaGrid& grid)
{
	if (grid.GetPersistID() == MOR::ComputeGrid<float>::PersistID)
		return UINT32_MAX;
	const int32_t bits = grid.GetBits();
	// FloodFill takes the level as a uint32_t, so wider cells are capped there. An 8-bit grid
	// gives 255, which leaves the numbers 2 to 255, room for 254 zones.
	return bits >= 32 ? UINT32_MAX : (uint64_t(1) << bits) - 1;
}

} // namespace

// --- GridEnumZones -------------------------------------------------------------------------------

int lua_GridEnumZones(lua_State* L)
{
	LuaGrid* grid = nullptr;
	// Omitted arguments leave these defaults in force. A maxZones of -1 is a value the zone count
	// cannot equal, so the walk then has no limit.
	int32_t minSize = 0, maxSize = INT32_MAX, maxZones = -1;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 4, 1, grid, minSize, maxSize, maxZones))
		return ReportZonesNothing(L, kEnumZonesName, status.Text());
	const uint64_t levelLimit = ZoneLevelLimit(*grid);
	lua_createtable(L, kZoneListReserve, 0);
	const int list = lua_gettop(L);
	std::vector<int32_t> stack;
	int64_t zones = 0;
	for (int32_t y = 0; y < grid->m_height; ++y) {
		for (int32_t x = 0; x < grid->m_width; ++x) {
			if (grid->GetValue(x, y) != 1)
				continue;
			// The value 1 marks a cell that still waits for its zone, and 0 is what a rejected
			// zone gets, so numbering starts at 2. A filled cell fails the test for 1, which keeps
			// the scan from counting its zone again.
			const uint64_t level = uint64_t(zones) + 2;
			if (level > levelLimit) {
				// A cell that cannot hold the next number ends the walk, as a
				// reached limit does.
				lua_pushboolean(L, true);
				return 2;
			}
			const int32_t size = grid->FloodFill(x, y, uint32_t(level), stack, nullptr);
			if (size < minSize || size > maxSize) {
				// A zone outside the size range is erased from the mask, and its number goes to
				// the next one because zones has not grown. With minSize 5, zones of 3 and then 8
				// cells leave one entry: level 2, size 8.
				grid->FloodFill(x, y, 0, stack, nullptr);
				continue;
			}
			lua_createtable(L, 0, 4);
			lua_pushinteger(L, lua_Integer(level));
			lua_setfield(L, -2, "level");
			lua_pushinteger(L, size);
			lua_setfield(L, -2, "size");
			lua_pushinteger(L, x);
			lua_setfield(L, -2, "x");
			lua_pushinteger(L, y);
			lua_setfield(L, -2, "y");
			// Storing pops the zone's table and leaves the list on top, ready to be the first
			// result. An early end adds true as a second result, and cells not reached by then
			// still hold 1.
			lua_rawseti(L, list, lua_Integer(++zones));
			if (zones == maxZones) {
				lua_pushboolean(L, true);
				return 2;
			}
		}
	}
	return 1;
}

// --- GridForeach ---------------------------------------------------------------------------------

int lua_GridForeach(lua_State* L)
{
	LuaGrid* grid = nullptr;
	MOR::Box box{};
	bool boxed = true;
	LuaFunction f;
	int32_t lo = INT32_MIN, hi = INT32_MAX, div = 1, mul = 1;
	const int count = LuaCountArgs(L);
	// A lone argument that is not a grid ends the call quietly, while a lone grid goes on and is
	// reported as having too few arguments.
	if (count == 1 && !LuaCheckGrid(L, 1, grid))
		return 0; // nothing to call
	LuaArgsStatus status;
	// The form with a box is tried first, then the one without. The outputs are reset in between
	// because the first attempt may have written some of them. When both fail, the message comes
	// from the second form, even if the call did pass a box.
	if (!LuaReadArgRange<1>(L, status, 7, 3, grid, box, f, lo, hi, div, mul)) {
		boxed = false;
		lo = INT32_MIN, hi = INT32_MAX, div = 1, mul = 1;
		if (!LuaReadArgRange<1>(L, status, 6, 2, grid, f, lo, hi, div, mul))
			return ReportZonesNothing(L, kForeachName, status.Text());
	}
	if (div <= 0)
		return ReportZonesNothing(L, kForeachName, kForeachDivisor);
	if (mul <= 0)
		return ReportZonesNothing(L, kForeachName, kForeachMultiplier);
	const int32_t width = grid->m_width, height = grid->m_height;
	int64_t x0 = 0, y0 = 0, x1 = width, y1 = height;
	if (boxed) {
		// The box is cut to the grid with its max side exclusive. A box wholly outside leaves an
		// empty range, and the function is then not called at all.
		x0 = std::max<int64_t>(box.min.x, 0), x1 = std::min<int64_t>(box.max.x, width);
		y0 = std::max<int64_t>(box.min.y, 0), y1 = std::min<int64_t>(box.max.y, height);
	}
	if (x1 <= x0 || y1 <= y0)
		return 0;
	const int64_t w = x1 - x0, h = y1 - y0;
	const bool every = div == 1 && mul == 1;
	// The sample count is rounded up and is at least 1 for a non-empty range, so the divisions by
	// nx and ny have a non-zero divisor. With w = 10, mul = 1 and div = 4, nx is 13 / 4 = 3 and
	// the offsets are 0, 3 and 6. With mul = 2 and div = 1, nx is 20 and each column comes up
	// twice.
	const int64_t nx = every ? w : (w * mul + div - 1) / div;
	const int64_t ny = every ? h : (h * mul + div - 1) / div;
	const int extras = f.last - f.index;
	const void* cells = grid->GetData();
	for (int64_t j = 0; j < ny; ++j) {
		const int32_t y = int32_t(y0 + (every ? j : j * h / ny));
		for (int64_t i = 0; i < nx; ++i) {
			const int32_t x = int32_t(x0 + (every ? i : i * w / nx));
			const int32_t value = int32_t(grid->GetValue(x, y));
			if (value < lo || value > hi)
				continue;
			// The five slots are the handler, the function, the value, x and y; the extra
			// arguments come on top of them.
			luaL_checkstack(L, extras + 5, nullptr);
			LuaPushErrorHandler(L);
			lua_pushvalue(L, f.index);
			lua_pushinteger(L, value);
			lua_pushinteger(L, x);
			lua_pushinteger(L, y);
			for (int k = f.index + 1; k <= f.last; ++k)
				lua_pushvalue(L, k);
			if (LuaCallFunction(L, kForeachName, 3 + extras, 0, 0) != LUA_OK)
				lua_pop(L, 1); // the error value; the walk goes on
			lua_pop(L, 1);     // the handler
			// A callback that resized or freed the grid ends the walk.
			if (grid->m_width != width || grid->m_height != height || grid->GetData() != cells)
				return 0;
		}
	}
	return 0;
}

// --- GridHeightMaskLevels ------------------------------------------------------------------------

int lua_GridHeightMaskLevels(lua_State* L)
{
	LuaGrid* src = nullptr;
	LuaGrid* dst = nullptr;
	if (const char* error = LuaGetExactArgs(L, src, dst))
		return ReportZonesNothing(L, kMaskLevelsName, error);
	// The order matters: both kinds are tested before the static_casts below rely on them, and the
	// cell count before 1 / n is taken. A failure here answers nil, whereas a bad argument list
	// answers nothing.
	const char* error = src->GetPersistID() != MOR::ComputeGrid<MOR::uint16>::PersistID ? kLevelsSrcKind
						: dst->GetPersistID() != MOR::ComputeGrid<float>::PersistID	  ? kLevelsDstKind
						: !CheckSameGridSize(*src, *dst)								  ? kLevelsSameSize
						: int64_t(src->m_width) * src->m_height <= 0					  ? kLevelsNotEmpty
																						  : nullptr;
	if (error) {
		LuaReportArgError(L, kMaskLevelsName, error, 1);
		lua_pushnil(L);
		return 1;
	}
	const auto& heights = static_cast<const MOR::ComputeGrid<MOR::uint16>&>(*src);
	auto& levels = static_cast<MOR::ComputeGrid<float>&>(*dst);
	const int64_t n = heights.CellCount();
	auto counts = std::make_unique<uint32_t[]>(65536);
	for (int64_t i = 0; i < n; ++i)
		++counts[heights.m_data[i]];
	// The running sum turns counts[k] into the number of cells at height k or lower. Heights 5, 5,
	// 7 and 9 give counts of 2, 3 and 4 at 5, 7 and 9, so the levels are 0.5, 0.5, 0.75 and 1.
	for (int k = 1; k < 65536; ++k)
		counts[k] += counts[k - 1];
	const float scale = 1.0f / float(n);
	for (int64_t i = 0; i < n; ++i)
		levels.m_data[i] = float(counts[heights.m_data[i]]) * scale;
	lua_pushvalue(L, 2);
	return 1;
}

} // namespace VEX
