// The module "luaRandomMap": its registration and the mark functions.
//
// Marks are addressed three ways: GridGetMark and GridGetMarks scale world
// positions onto a grid that covers the whole map; GridMarkBox divides
// coordinates by a tile size, optionally from the grid's centre; and
// GridGetEmptyMask counts the terrain's 600-unit type cells.
#include "VEX/terrain/luaRandomMap.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "MOR/core/appRegistry.h"
#include "MOR/grids/crComputeGrid.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

using MOR::Box;
using MOR::Point;
using MarkGrid = MOR::ComputeGrid<MOR::uint16>;

namespace {

// Each name goes out with its function's argument errors, and the condition texts below serve as
// the messages.
constexpr char kMarkBoxName[] = "VEX::lua_GridMarkBox";
constexpr char kGetMarkName[] = "VEX::lua_GridGetMark";
constexpr char kGetMarksName[] = "VEX::lua_GridGetMarks";
constexpr char kGetCoverName[] = "VEX::lua_GridGetCover";
constexpr char kMaskMarkName[] = "VEX::lua_GridMaskMark";
constexpr char kEmptyMaskName[] = "VEX::GridGetEmptyMask";

constexpr char kTileSizePositive[] = "nTileSize > 0";
constexpr char kMarkRange[] = "nMark >= 0 && nMark < UINT16_MAX";
constexpr char kCoverMarkKind[] = "gMark->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kCoverTarget[] = "CheckSameGrids(gMark, gTarget)";
constexpr char kCoverGrid[] = "!gCover || CheckSameGrids(gMark, gCover)";
constexpr char kMaskMarkDest[] = "CheckSameGrids(gMark, gDest)";
constexpr char kMaskMarkSrc[] = "CheckSameGrids(gMark, gSrc)";

// Placement conflicts of GridMarkBox.
constexpr int kMarkOutside = 1;
// A cell around the box holds a mark that the allowed table does not accept.
constexpr int kMarkBorder = 2;
// A cell of the box itself is already marked. For this reason and the border one, the mark found
// follows as a third result.
constexpr int kMarkOverlap = 3;

int ReportMarkNothing(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

// Reports the error, then lets push supply the function's result; the count push returns is the
// number of Lua results, so each Push function must return exactly what it pushed.
int ReportMarkValue(lua_State* L, const char* name, const char* message, int (*push)(lua_State*))
{
	LuaReportArgError(L, name, message, 1);
	return push(L);
}

int PushMarkFalse(lua_State* L)
{
	lua_pushboolean(L, false);
	return 1;
}
int PushMarkNil(lua_State* L)
{
	lua_pushnil(L);
	return 1;
}
int PushMarkZero(lua_State* L)
{
	lua_pushinteger(L, 0);
	return 1;
}

// The casts to MarkGrid below rely on this test, so it has to come before any access to the cells.
bool IsMarkGrid(const LuaGrid* grid) { return grid->GetPersistID() == MarkGrid::PersistID; }

} // namespace

// Each row becomes a Lua global of that name. AsyncGridSetTerrain is absent because it goes into
// the async table instead.
const LuaRandomMapRow LuaRandomMapRows[] = {
	{"GridMarkBox", lua_GridMarkBox},
	{"GridGetMark", lua_GridGetMark},
	{"GridGetMarks", lua_GridGetMarks},
	{"GridGetCover", lua_GridGetCover},
	{"GridMaskMark", lua_GridMaskMark},
	{"GridEnumZones", lua_GridEnumZones},
	{"GridNeighborDiff", lua_GridNeighborDiff},
	{"GridSlope", lua_GridSlope},
	{"GridOrientation", lua_GridOrientation},
	{"GridForeach", lua_GridForeach},
	{"GridWaterArea", lua_GridWaterArea},
	{"GridWaterLevel", lua_GridWaterLevel},
	{"GridRandomEnumMarkDist", lua_GridRandomEnumMarkDist},
	{"GridRandomFetchMarkDist", lua_GridRandomFetchMarkDist},
	{"GridSaveRaw", lua_GridSaveRaw},
	{"GridLoadRaw", lua_GridLoadRaw},
	{"GridSetTerrain", lua_GridSetTerrain},
	{"GridGetTerrainMask", lua_GridGetTerrainMask},
	{"GridGetTerrainHeight", lua_GridGetTerrainHeight},
	{"GridGetTerrainType", lua_GridGetTerrainType},
	{"GridGetEmptyMask", lua_GridGetEmptyMask},
	{"GridErosion", lua_GridErosion},
	{"GridHeightMaskLevels", lua_GridHeightMaskLevels},
	{"GridOccludeHeight", lua_GridOccludeHeight},
	{"GridGetMaxHeight", lua_GridGetMaxHeight},
	{"GridIsOccluded", lua_GridIsOccluded},
	{"GridGetTerrainGrass", lua_GridGetTerrainGrass},
	{"GridSetTerrainGrass", lua_GridSetTerrainGrass},
	{"GridSetTerrainColor", lua_GridSetTerrainColor},
	{"GridMarkPrefabTypeTerrain", lua_GridMarkPrefabTypeTerrain},
	{"GridModPrefabTypeGrass", lua_GridModPrefabTypeGrass},
	{"BiomeGridRemap", lua_BiomeGridRemap},
	{"BiomeGridMatch", lua_BiomeGridMatch},
	{"ListPrefabObjProps", lua_ListPrefabObjProps},
	{"GetPrefabObjPos", lua_GetPrefabObjPos},
	{"SetPrefabObjPos", lua_SetPrefabObjPos},
	{"AdjustPrefabObj", lua_AdjustPrefabObj},
};
const size_t LuaRandomMapRowCount = std::size(LuaRandomMapRows);
// A row added or dropped fails the build until this number is changed with it.
static_assert(std::size(LuaRandomMapRows) == 37);

void LuaRegisterRandomMap(lua_State* L)
{
	for (const LuaRandomMapRow& row : LuaRandomMapRows) {
		lua_pushcfunction(L, row.function);
		lua_setglobal(L, row.name);
	}
	// The table stays on the stack while the function is set as its field: the function is on top,
	// the table at -2. The last pop restores the stack.
	LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, lua_AsyncGridSetTerrain);
	lua_setfield(L, -2, "AsyncGridSetTerrain");
	lua_pop(L, 1);
}

namespace {
// Constructing this object registers the module during static initialisation.
LuaModuleRegistration s_luaRandomMapRegistration("luaRandomMap", LuaRegisterRandomMap);
} // namespace

// --- GridMarkBox -----------------------------------------------------------------------------

int lua_GridMarkBox(lua_State* L)
{
	LuaGrid* grid = nullptr;
	// These values hold for arguments the script leaves out: tiles of one unit and no border. The
	// last argument is read but has no effect.
	int32_t mark = 0, tile = 1, border = 0, unused = 0;
	Box box{};
	bool centred = false;
	LuaTable allowed;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 8, 3, grid, mark, box, tile, centred, border, allowed, unused))
		return ReportMarkValue(L, kMarkBoxName, status.Text(), PushMarkFalse);
	if (tile <= 0)
		return ReportMarkValue(L, kMarkBoxName, kTileSizePositive, PushMarkFalse);
	// Mark 0 is accepted and works as a pure placement test: the fill is reached only when every
	// cell of the box is already 0.
	if (mark < 0 || mark >= 0xFFFF)
		return ReportMarkValue(L, kMarkBoxName, kMarkRange, PushMarkFalse);
	if (!IsMarkGrid(grid))
		return ReportMarkValue(L, kMarkBoxName, kMarkGridKind, PushMarkNil);
	auto& marks = static_cast<MarkGrid&>(*grid);
	const int64_t W = marks.m_width, H = marks.m_height, t = tile;

	int64_t cx0, cy0, cx1, cy1;
	if (!centred) {
		// The cells form a half-open range, min rounded down and max rounded up for positive
		// coordinates. With a tile of 10, x from 15 to 31 gives cx0 = 1 and cx1 = 4, so cells 1 to
		// 3.
		cx0 = box.min.x / t;
		cy0 = box.min.y / t;
		cx1 = (int64_t(box.max.x) - 1 + t) / t;
		cy1 = (int64_t(box.max.y) - 1 + t) / t;
	} else {
		// Columns count from the grid's middle across its width, rows
		// across its height.
		const int64_t q = 2 * t;
		// Everything is doubled so that half the width stays exact when it is odd. With W = 5, a
		// tile of 10 and x from -5 to 5, cx0 = 40 / 20 = 2 and cx1 = 79 / 20 = 3: just the middle
		// cell.
		cx0 = (t * W + 2 * int64_t(box.min.x)) / q;
		cy0 = (t * H + 2 * int64_t(box.min.y)) / q;
		cx1 = (2 * int64_t(box.max.x) - 1 + q + t * W) / q;
		cy1 = (2 * int64_t(box.max.y) - 1 + q + t * H) / q;
	}
	// Pushes false and the reason, plus the mark found unless it is negative; the return value is
	// the number of results.
	auto pushConflict = [L](int reason, int64_t found) {
		lua_pushboolean(L, false);
		lua_pushinteger(L, reason);
		if (found < 0)
			return 2;
		lua_pushinteger(L, found);
		return 3;
	};
	// A box that leaves the grid is refused, not clipped, so the loops below can index its cells
	// without further bounds tests. The upper ends are exclusive and may equal W and H.
	if (cx0 < 0 || cx1 > W || cy0 < 0 || cy1 > H)
		return pushConflict(kMarkOutside, -1);

	MOR::uint16* cells = marks.m_data;
	auto at = [cells, W](int64_t x, int64_t y) { return cells[size_t(y * W + x)]; };

	// The border is looked at only when some neighbours are allowed.
	bool anyAllowed = false;
	if (border > 0 && allowed.L) {
		lua_pushnil(L);
		// lua_next pushes a key and a value when the table has an entry, hence the pop of two; on
		// an empty table it pushes nothing. An empty table therefore switches the border test off
		// instead of refusing every neighbour.
		if (lua_next(L, allowed.index)) {
			anyAllowed = true;
			lua_pop(L, 2);
		}
	}
	// Only whole tiles count: a border of 25 with a tile of 10 looks 2 cells out, a border of 9
	// looks at none.
	const int64_t b = anyAllowed ? border / t : 0;
	if (b > 0) {
		// Unlike the box, the border is clipped to the grid, so a box may touch the map's edge.
		const int64_t y0 = std::max<int64_t>(cy0 - b, 0), y1 = std::min(cy1 + b, H);
		const int64_t x0 = std::max<int64_t>(cx0 - b, 0), x1 = std::min(cx1 + b, W);
		for (int64_t y = y0; y < y1; ++y) {
			for (int64_t x = x0; x < x1; ++x) {
				if (y >= cy0 && y < cy1 && x >= cx0 && x < cx1)
					continue; // the box's own cells
				const MOR::uint16 k = at(x, y);
				if (k == 0)
					continue;
				// The mark is the key, and any value but nil and false accepts it. The pop keeps
				// the stack level from cell to cell. This test runs before the overlap test, so a
				// border conflict is the one reported when both exist.
				lua_pushinteger(L, k);
				lua_gettable(L, allowed.index);
				const bool accepted = lua_toboolean(L, -1);
				lua_pop(L, 1);
				if (!accepted)
					return pushConflict(kMarkBorder, k);
			}
		}
	}

	int64_t overlapped = -1;
	for (int64_t y = cy0; y < cy1; ++y) {
		for (int64_t x = cx0; x < cx1; ++x) {
			if (at(x, y) != 0) {
				overlapped = at(x, y);
				// This leaves only the row. The mark reported is thus the first one in the highest
				// row that holds any.
				break;
			}
		}
	}
	if (overlapped >= 0)
		return pushConflict(kMarkOverlap, overlapped);

	// Writing starts only after all tests have passed, so a refused box leaves the grid as it was.
	for (int64_t y = cy0; y < cy1; ++y)
		std::fill(cells + size_t(y * W + cx0), cells + size_t(y * W + cx1), MOR::uint16(mark));
	lua_pushboolean(L, true);
	return 1;
}

// --- GridGetMark, GridGetMarks -----------------------------------------------------------------

namespace {

// The cell of a world coordinate on a grid of n cells over extent units,
// truncating toward zero.
int64_t MapScaledCell(int64_t n, int64_t v, int64_t extent) { return n * v / extent; }

} // namespace

int lua_GridGetMark(lua_State* L)
{
	LuaGrid* grid = nullptr;
	Point p{};
	GameObject* object = nullptr;
	int32_t x = 0, y = 0;
	// The argument readers answer null on success. The forms are tried in turn, a point, an
	// object, then two numbers, and only the failure of the last is reported.
	if (!LuaGetExactArgs(L, grid, p)) {
	} else if (!LuaGetExactArgs(L, grid, object)) {
		p = object->GetPos();
	} else if (const char* error = LuaGetExactArgs(L, grid, x, y)) {
		return ReportMarkValue(L, kGetMarkName, error, PushMarkZero);
	} else {
		// The z plays no part in the lookup.
		p = {x, y, MOR::nInvalidZ};
	}
	if (!IsMarkGrid(grid))
		return ReportMarkValue(L, kGetMarkName, kMarkGridKind, PushMarkZero);
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportMarkValue(L, kGetMarkName, kNoMapP, PushMarkZero);
	const auto& marks = static_cast<const MarkGrid&>(*grid);
	// On a grid 100 cells wide over a world of 60000 units, x = 1500 gives 150000 / 60000, cell 2.
	const int64_t cx = MapScaledCell(marks.m_width, p.x, terrain->m_worldWidth);
	const int64_t cy = MapScaledCell(marks.m_height, p.y, terrain->m_worldHeight);
	const bool inside = cx >= 0 && cy >= 0 && cx < marks.m_width && cy < marks.m_height;
	// A position off the grid reads as 0, which a script cannot tell from an unmarked cell.
	lua_pushinteger(L, inside ? marks.m_data[marks.Index(int32_t(cx), int32_t(cy))] : 0);
	return 1;
}

int lua_GridGetMarks(lua_State* L)
{
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	Box box{};
	GameObject* object = nullptr;
	bool existsOnly = false;
	// Tries a box, an object, then four separate numbers, each with an optional existsOnly at the
	// end. As above, only the last form's error reaches the script.
	if (count >= 2 && !LuaGetArgs(2, count, L, 1, grid, box, existsOnly)) {
	} else if (!LuaGetArgs(2, count, L, 1, grid, object, existsOnly)) {
		object->GetObjectBBox(box);
	} else if (const char* error = LuaGetArgs(5, count, L, 1, grid, box.min.x, box.min.y, box.max.x, box.max.y,
											  existsOnly)) {
		return ReportMarkValue(L, kGetMarksName, error, PushMarkNil);
	}
	if (!IsMarkGrid(grid))
		return ReportMarkValue(L, kGetMarksName, kMarkGridKind, PushMarkNil);
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportMarkValue(L, kGetMarksName, kNoMapP, PushMarkNil);
	const auto& marks = static_cast<const MarkGrid&>(*grid);
	const int64_t W = marks.m_width, H = marks.m_height;
	const int64_t Lx = terrain->m_worldWidth, Ly = terrain->m_worldHeight;
	// The upper end is rounded up and still visited. With 100 cells over 60000 units, x from 0 to
	// 1200 gives cx0 = 0 and cx1 = 179999 / 60000 = 2, so cells 0, 1 and 2 are read.
	const int64_t cx0 = MapScaledCell(W, box.min.x, Lx), cx1 = (W * box.max.x + Lx - 1) / Lx;
	const int64_t cy0 = MapScaledCell(H, box.min.y, Ly), cy1 = (H * box.max.y + Ly - 1) / Ly;

	bool made = false;
	// Both ends included; cells off the grid are skipped.
	for (int64_t y = std::max<int64_t>(cy0, 0); y <= std::min(cy1, H - 1); ++y) {
		for (int64_t x = std::max<int64_t>(cx0, 0); x <= std::min(cx1, W - 1); ++x) {
			const MOR::uint16 k = marks.m_data[size_t(y * W + x)];
			if (k == 0)
				continue;
			// The first mark settles the question, and no table has been made at this point, so
			// true is the only result.
			if (existsOnly) {
				lua_pushboolean(L, true);
				return 1;
			}
			// The table is made at the first mark. Without any mark the function returns no value
			// at all, not an empty table.
			if (!made) {
				lua_newtable(L);
				made = true;
			}
			// The marks are the keys, so a mark met in many cells appears once. With true on top,
			// the table is at -2.
			lua_pushboolean(L, true);
			lua_rawseti(L, -2, k);
		}
	}
	return made ? 1 : 0;
}

// --- GridGetCover, GridMaskMark ------------------------------------------------------------------

int lua_GridGetCover(lua_State* L)
{
	LuaGrid* mark = nullptr;
	LuaGrid* target = nullptr;
	LuaGrid* cover = nullptr;
	LuaArgsStatus status;
	if (!LuaReadArgRange<1>(L, status, 3, 2, mark, target, cover))
		return ReportMarkValue(L, kGetCoverName, status.Text(), PushMarkFalse);
	// The chain stops at the first failure, and its order matters: the mark grid's kind is settled
	// first and the others are compared with it. The casts and the single cell index below rest on
	// all of these tests.
	const char* error = !IsMarkGrid(mark)						? kCoverMarkKind
						: !CheckSameGrids(*mark, *target)			? kCoverTarget
						: cover && !CheckSameGrids(*mark, *cover) ? kCoverGrid
																	: nullptr;
	if (error)
		return ReportMarkValue(L, kGetCoverName, error, PushMarkNil);
	const MOR::uint16* a = static_cast<MarkGrid*>(mark)->m_data;
	const MOR::uint16* b = static_cast<MarkGrid*>(target)->m_data;
	MOR::uint16* c = cover ? static_cast<MarkGrid*>(cover)->m_data : nullptr;
	const int64_t n = static_cast<MarkGrid*>(mark)->CellCount();
	int64_t onlyMark = 0, onlyTarget = 0;
	for (int64_t i = 0; i < n; ++i) {
		const bool inMark = a[i] != 0, inTarget = b[i] != 0;
		MOR::uint16 v = 0;
		// The cover gets 1 where only the mark grid is set, 2 where only the target is, and 0
		// where both or neither are. Marks 5 and 9 in the same cell count as both set, since the
		// values themselves are not compared.
		if (inMark && !inTarget)
			++onlyMark, v = 1;
		else if (inTarget && !inMark)
			++onlyTarget, v = 2;
		// The cover is optional and the counts do not depend on it. Both inputs are read before
		// this write, so the cover may be one of the input grids.
		if (c)
			c[i] = v;
	}
	lua_pushinteger(L, onlyMark);
	lua_pushinteger(L, onlyTarget);
	return 2;
}

int lua_GridMaskMark(lua_State* L)
{
	LuaGrid* src = nullptr;
	LuaGrid* dest = nullptr;
	LuaGrid* mark = nullptr;
	int32_t value = 0;
	if (const char* error = LuaGetExactArgs(L, src, dest, value, mark))
		return ReportMarkNothing(L, kMaskMarkName, error);
	const char* error = !IsMarkGrid(mark)				? kCoverMarkKind
						: !CheckSameGrids(*mark, *dest) ? kMaskMarkDest
						: !CheckSameGrids(*mark, *src)	? kMaskMarkSrc
														: nullptr;
	if (error)
		return ReportMarkNothing(L, kMaskMarkName, error);
	const MOR::uint16* s = static_cast<MarkGrid*>(src)->m_data;
	const MOR::uint16* m = static_cast<MarkGrid*>(mark)->m_data;
	MOR::uint16* d = static_cast<MarkGrid*>(dest)->m_data;
	const int64_t n = static_cast<MarkGrid*>(mark)->CellCount();
	int64_t masked = 0, matched = 0;
	for (int64_t i = 0; i < n; ++i) {
		// The cell is compared as a 32-bit number, so a value outside 0 to 65535 matches nothing
		// and the destination becomes all 0.
		const bool isMark = s[i] == value;
		// With value 7, a source cell of 7 over a mark cell of 0 writes 1 and raises both counts;
		// over a mark cell of 7 it writes 0 and raises only matched.
		const bool keep = isMark && m[i] != value;
		// Every destination cell is written, so its old content does not survive.
		d[i] = keep ? 1 : 0;
		masked += keep;
		matched += isMark;
	}
	lua_pushinteger(L, masked);
	lua_pushinteger(L, matched);
	return 2;
}

// --- GridGetEmptyMask ------------------------------------------------------------------------------

int lua_GridGetEmptyMask(lua_State* L)
{
	Box box{};
	if (const char* error = LuaGetExactArgs(L, box))
		return ReportMarkNothing(L, kEmptyMaskName, error);
	constexpr int64_t kCell = Terrain::kCellSize;
	// A box that touches no cell gives an empty grid.
	const int64_t w = std::max<int64_t>((int64_t(box.max.x) + kCell - 1) / kCell - box.min.x / kCell, 0);
	// Counts the cells the box touches, the lower edge rounded down and the upper one up: y from
	// 500 to 1300 gives 1899 / 600 - 500 / 600 = 3 - 0 = 3 rows.
	const int64_t h = std::max<int64_t>((int64_t(box.max.y) + kCell - 1) / kCell - box.min.y / kCell, 0);
	MOR::ComputeGrid<MOR::uint8>* grid = LuaNewComputeGridU8(L, int32_t(w), int32_t(h));
	// The box decides only the size of the result; its cells are all 0.
	grid->FillCells(0);
	return 1;
}

} // namespace VEX
