// Grid selections and grid queries: a selection grid of zeros and ones over
// a terrain-sized grid is cleared, inverted, grown by value or by connected
// area, and fills the selected cells of the grid; a grid's values are
// listed, and its non-zero areas cut into boxes. Any grid kind works through
// the grid interface: a read outside a grid gives its default value, and
// writes outside it are skipped.
#include <algorithm>
#include <memory>
#include <strings.h>
#include <vector>

#include "MOR/grids/crHierarchicalGrid.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace EDIT {

using MOR::Box;
using MOR::Grid;
using VEX::Terrain;

namespace {

constexpr char kSelectionName[] = "EDIT::l_GridSelectionOp";
constexpr char kUniqueName[] = "EDIT::l_GetUniqueGridValues";
constexpr char kNonZeroName[] = "EDIT::l_GetNonZeroInvalidationBoxes";

constexpr char kSelectionArgError[] = "!err";
constexpr char kNoFillValue[] = "invalid biome value";
constexpr char kNoSeedPoint[] = "invalid point for flood fill";

constexpr const char* kGridNames[] = {"height", "terrain_type", "grass_density", "impassability", "passability",
									  "colorize"};

// The cells [0, world width / s) x [0, world height / s) of a grid of
// s-unit cells over the map; empty for s <= 0.
VertexRect MapCellRect(const Terrain& terrain, int32_t s)
{
	if (s <= 0)
		return {};
	return {0, 0, terrain.m_worldWidth / s, terrain.m_worldHeight / s};
}

uint32_t ValueOrDefault(const Grid& grid, int32_t x, int32_t y)
{
	return grid.IsInside(x, y) ? grid.GetValue(x, y) : grid.m_default;
}

Box CellBoxOf(const VertexRect& rect)
{
	return {{rect.x0, rect.y0, MOR::nInvalidZ}, {rect.x1, rect.y1, MOR::nInvalidZ}};
}

// The two results of a missing or wrong fifth argument.
int ReportSelectionArg(lua_State* L, const char* explanation)
{
	Report(L, kSelectionName, kSelectionArgError);
	lua_pushboolean(L, false);
	lua_pushstring(L, explanation);
	return 2;
}

int FillSelected(lua_State* L, Grid& grid, const Grid& selection, const VertexRect& rect, int32_t s)
{
	lua_Integer number = 0;
	if (!VEX::LuaToIntegerIfNumber(L, 5, number))
		return ReportSelectionArg(L, kNoFillValue);
	const uint32_t v = uint32_t(number);
	Box changed{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	for (int32_t y = rect.y0; y < rect.y1; ++y)
		for (int32_t x = rect.x0; x < rect.x1; ++x) {
			if (ValueOrDefault(selection, x, y) == 0 || !grid.IsInside(x, y) || grid.GetValue(x, y) == v)
				continue;
			grid.SetValue(x, y, v);
			changed.AddPoint(x, y, MOR::nInvalidZ);
		}
	grid.Compact(changed);
	VEX::LuaPushBox(L, {{changed.min.x * s, changed.min.y * s, MOR::nInvalidZ},
						{changed.max.x * s, changed.max.y * s, MOR::nInvalidZ}});
	return 1;
}

// The cells joined to the seed through edge neighbours of the seed's value
// enter the selection.
void SelectConnected(const Grid& grid, Grid& selection, const VertexRect& rect, int32_t sx, int32_t sy, uint32_t d)
{
	MOR::HierarchicalGrid<64, 8> same(rect.x1, rect.y1, 0);
	for (int32_t y = 0; y < rect.y1; ++y)
		for (int32_t x = 0; x < rect.x1; ++x)
			if (ValueOrDefault(grid, x, y) == d)
				same.SetValue(x, y, 1);
	Box filled;
	std::vector<int32_t> stack;
	if (same.FloodFill(sx, sy, 2, stack, &filled) == 0)
		return;
	for (int32_t y = filled.min.y; y < filled.max.y; ++y)
		for (int32_t x = filled.min.x; x < filled.max.x; ++x)
			if (same.GetValue(x, y) == 2 && selection.IsInside(x, y))
				selection.SetValue(x, y, 1);
	selection.Compact(filled);
}

} // namespace

int l_GridSelectionOp(lua_State* L)
{
	VEX::LuaGrid *grid = nullptr, *selection = nullptr;
	int32_t s = 0;
	const char* op = "";
	int count;
	if (!ReadEditorArgs(L, kSelectionName, 4, count, grid, selection, s, op)) {
		lua_pushboolean(L, false);
		return 1;
	}
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kSelectionName, kNoTerrain);
	const VertexRect rect = MapCellRect(*terrain, s);

	if (strcasecmp(op, "clear") == 0) {
		selection->Fill(0);
		return 0;
	}
	if (strcasecmp(op, "invert") == 0) {
		for (int32_t y = rect.y0; y < rect.y1; ++y)
			for (int32_t x = rect.x0; x < rect.x1; ++x)
				if (selection->IsInside(x, y))
					selection->SetValue(x, y, selection->GetValue(x, y) == 0 ? 1 : 0);
		selection->Compact(CellBoxOf(rect));
		return 0;
	}
	if (strcasecmp(op, "fill") == 0)
		return FillSelected(L, *grid, *selection, rect, s);

	const MOR::Point* seed = VEX::LuaToPoint(L, 5);
	if (!seed)
		return ReportSelectionArg(L, kNoSeedPoint);
	const int32_t sx = s != 0 ? seed->x / s : 0, sy = s != 0 ? seed->y / s : 0;
	const uint32_t d = ValueOrDefault(*grid, sx, sy);
	if (strcasecmp(op, "add connected area") == 0) {
		SelectConnected(*grid, *selection, rect, sx, sy, d);
	} else if (strcasecmp(op, "add every tile") == 0) {
		for (int32_t y = rect.y0; y < rect.y1; ++y)
			for (int32_t x = rect.x0; x < rect.x1; ++x)
				if (ValueOrDefault(*grid, x, y) == d && selection->IsInside(x, y))
					selection->SetValue(x, y, 1);
		selection->Compact(CellBoxOf(rect));
	}
	return 0;
}

int l_GetUniqueGridValues(lua_State* L)
{
	VEX::LuaGrid* grid = nullptr;
	int32_t s = 0, n = 0;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, grid, s, n);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kUniqueName, status);
		lua_pushboolean(L, false);
		return 1;
	}
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kUniqueName, kNoTerrain);
	const uint32_t limit = uint32_t(std::max(n, 0));
	std::vector<uint32_t> seen((size_t(limit) + 31) / 32, 0);
	const VertexRect rect = MapCellRect(*terrain, s);
	for (int32_t y = rect.y0; y < rect.y1; ++y)
		for (int32_t x = rect.x0; x < rect.x1; ++x) {
			// Values beyond the count have no bit: they are left out.
			const uint32_t v = ValueOrDefault(*grid, x, y);
			if (v < limit)
				seen[v / 32] |= 1u << (v % 32);
		}
	lua_newtable(L);
	lua_Integer key = 0;
	for (uint32_t v = 0; v < limit; ++v)
		if (seen[v / 32] >> (v % 32) & 1) {
			lua_pushinteger(L, v);
			lua_rawseti(L, -2, ++key);
		}
	return 1;
}

int l_GetGridNames(lua_State* L)
{
	lua_createtable(L, int(std::size(kGridNames)), 0);
	lua_Integer key = 0;
	for (const char* name : kGridNames) {
		lua_pushstring(L, name);
		lua_rawseti(L, -2, ++key);
	}
	return 1;
}

int l_GetNonZeroInvalidationBoxes(lua_State* L)
{
	VEX::LuaGrid* grid = nullptr;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, grid);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kNonZeroName, status);
		lua_pushnil(L);
		return 1;
	}
	// The copy is consumed area by area: each fill clears the 4-connected
	// cells of one value.
	const std::unique_ptr<Grid> areas(grid->Clone());
	std::vector<int32_t> stack;
	lua_newtable(L);
	lua_Integer key = 0;
	for (int32_t y = 0; areas && y < areas->m_height; ++y)
		for (int32_t x = 0; x < areas->m_width; ++x) {
			if (areas->GetValue(x, y) == 0)
				continue;
			Box area{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
			if (areas->FloodFill(x, y, 0, stack, &area) == 0)
				continue;
			VEX::LuaPushBox(L, area);
			lua_rawseti(L, -2, ++key);
		}
	return 1;
}

} // namespace EDIT
