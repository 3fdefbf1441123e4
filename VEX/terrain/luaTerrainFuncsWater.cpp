// The terrain functions on the water grid: one 16-bit cell per 1200 x 1200
// world units, the low two bits the water type and the rest half the water
// level, so a cell below 4 holds no water. Writes take no lock; the changed
// cells reach the renderer through the terrain's water update list.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "MOR/memory/crFatVector.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/geTerrainGridCopy.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainRead.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Scripts query the terrain's water grid, copy it, and fill or clear it by area or by flooding
// from a point. A cell packs the type into its low two bits and half the level into the rest, so
// writers halve and mask the level and WaterLevel doubles it back. Queries go through
// ReadWaterPlace when there is a terrain, and writers hold a Terrain::HeightWrite while they
// change cells. The flood runs on the finer height vertices, two per water cell in each direction,
// and is then reduced to water cells.
constexpr char kIsWaterName[] = "VEX::l_IsWater";
constexpr char kGetWaterHeightName[] = "VEX::l_GetWaterHeight";
constexpr char kGetWaterGridName[] = "VEX::l_GetWaterGrid";
constexpr char kMarkWaterAreaName[] = "VEX::l_MarkWaterArea";
constexpr char kClearWaterAreaName[] = "VEX::l_ClearWaterArea";
constexpr char kUpdateWaterGridName[] = "VEX::l_UpdateWaterGridFromObject";
constexpr char kClearWaterName[] = "VEX::l_ClearWater";

constexpr char kNoTerrainWaterGrid[] = "pWater";
constexpr char kWaterAreaEmpty[] = "!area.IsEmpty2D()";
constexpr char kWaterTypeRange[] = "water.type == water_type";

constexpr int32_t kWaterCell = 1200;

int ReportWater(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

using TerrainWaterGrid = MOR::HierarchicalGrid<64, 16>;

// Takes 64-bit indices and range-checks them before narrowing; outside the grid the cell reads as
// the grid's default.
uint32_t WaterCellValue(const TerrainWaterGrid& water, int64_t cx, int64_t cy)
{
	return cx >= 0 && cy >= 0 && cx < water.m_width && cy < water.m_height ? water.GetValue(int32_t(cx), int32_t(cy))
																			  : water.m_default;
}

// Masks off the type and undoes the halving, which leaves levels in steps of 8: 1006 is stored as
// 503 & ~3 = 500 and reads back as 1000.
int32_t WaterLevel(uint32_t value) { return int32_t(value & 0xFFFC) * 2; }

// The place of IsWater and GetWaterHeight: a point off the map reads as
// (0, 0) without z.
const char* ReadWaterPlace(lua_State* L, const Terrain& t, Point& p)
{
	if (const char* error = LuaReadTerrainPlaceExact(L, p))
		return error;
	if (p.x < 0 || p.y < 0 || p.x >= t.m_worldWidth || p.y >= t.m_worldHeight)
		p = {0, 0, nInvalidZ};
	return nullptr;
}

// hi itself is a possible result, which lets l_MarkWaterArea use the grid size as an exclusive
// end.
int64_t ClampWaterIndex(int64_t v, int64_t hi) { return std::clamp<int64_t>(v, 0, hi); }

// The vertex states of the flood fill, two bits per height vertex.
class WaterFloodStates {
public:
	// kQueued marks a vertex once pushed, so it is never pushed twice; one found too high keeps
	// this state and stays dry.
	enum : uint8_t { kUnseen = 0, kQueued = 1, kFlooded = 2 };

	// Four vertices share a byte, rounded up, so 5 vertices take 2 bytes. The vector starts
	// zeroed, which makes every vertex kUnseen.
	WaterFloodStates(int32_t w, int32_t h) : m_width(w), m_bits((size_t(w) * size_t(h) + 3) / 4) {}
	uint8_t Get(int32_t x, int32_t y) const
	{
		// Vertex 6 lies in byte 1 at bit 4. The coordinates are not checked, so callers test the
		// range first.
		const size_t i = size_t(y) * size_t(m_width) + size_t(x);
		return (m_bits[i / 4] >> (i % 4 * 2)) & 3;
	}
	void Set(int32_t x, int32_t y, uint8_t state)
	{
		const size_t i = size_t(y) * size_t(m_width) + size_t(x);
		uint8_t& byte = m_bits[i / 4];
		byte = uint8_t((byte & ~(3u << (i % 4 * 2))) | (unsigned(state) << (i % 4 * 2)));
	}

private:
	int32_t m_width;
	std::vector<uint8_t> m_bits;
};

struct WaterFloodVertex {
	int32_t x, y;
};

} // namespace

int l_IsWater(lua_State* L)
{
	const Terrain* t = GetTerrain();
	Point p;
	// Without a terrain the arguments are still parsed, so a bad call is reported before the
	// missing map is considered.
	const char* error = t ? ReadWaterPlace(L, *t, p) : LuaReadTerrainPlaceExact(L, p);
	if (error) {
		ReportWater(L, kIsWaterName, error);
		lua_pushinteger(L, 0);
		return 1;
	}
	if (!t)
		return 0;
	const uint32_t value = t->m_water ? WaterCellValue(*t->m_water, p.x / kWaterCell, p.y / kWaterCell) : 0;
	// Above 3 means some level bits are set. A point without z asks only for water in the cell;
	// otherwise the surface itself still counts, so at level 1000 a z of 1000 is in water and 1001
	// is not.
	lua_pushboolean(L, value > 3 && (p.z == nInvalidZ || p.z <= WaterLevel(value)));
	return 1;
}

int l_GetWaterHeight(lua_State* L)
{
	const Terrain* t = GetTerrain();
	Point p;
	const char* error = t ? ReadWaterPlace(L, *t, p) : LuaReadTerrainPlaceExact(L, p);
	// An argument error takes precedence over the missing map.
	if (!error && !t)
		error = kTerrainNoMapP;
	if (error) {
		ReportWater(L, kGetWaterHeightName, error);
		lua_pushinteger(L, 0);
		return 1;
	}
	lua_pushinteger(L, t->GetWaterHeight(p));
	return 1;
}

int l_GetWaterGrid(lua_State* L)
{
	const Terrain* t = GetTerrain();
	const char* error = !t ? kTerrainNoMapP : !t->m_water ? kNoTerrainWaterGrid : nullptr;
	if (error) {
		ReportWater(L, kGetWaterGridName, error);
		lua_pushboolean(L, false);
		return 1;
	}
	const TerrainWaterGrid& water = *t->m_water;
	// The script gets a separate grid of the same dimensions, so its edits do not reach the
	// terrain's water.
	MOR::ComputeGrid<MOR::uint16>* grid = LuaNewComputeGridU16(L, water.m_width, water.m_height);
	CopyWaterGrid(water, *grid);
	return 1;
}

int l_MarkWaterArea(lua_State* L)
{
	if (LuaCountArgs(L) == 0)
		return ReportWater(L, kMarkWaterAreaName, ErrInvalidArgCount);
	Box area;
	// A live object stands for its bounding box; anything else must read as a box.
	if (GameObject* object = LuaToLiveGameObject(LuaToCObject(L, 1))) {
		object->GetObjectBBox(area);
	} else if (const char* error = LuaReadArg(L, 1, area)) {
		return ReportWater(L, kMarkWaterAreaName, error);
	}
	int32_t typeArg = 0;
	// The result is ignored, so a missing type is no error.
	LuaReadArg(L, 2, typeArg);
	const uint16_t type = uint16_t(typeArg);
	if (area.IsEmpty())
		return ReportWater(L, kMarkWaterAreaName, kWaterAreaEmpty);
	// The unsigned cast above turns -1 into 65535, so this one comparison also rejects small
	// negative types.
	if (type > 3)
		return ReportWater(L, kMarkWaterAreaName, kWaterTypeRange);
	Terrain* t = GetTerrain();
	if (!t || !t->m_water)
		return 0;
	Terrain::HeightWrite write; // the foot plant reads the water surface
	TerrainWaterGrid& water = *t->m_water;
	// The surface is the bottom of the box, not its top.
	const int32_t level = area.min.z;
	const uint16_t value = uint16_t((uint32_t(level / 2) & ~3u) | type);
	const int64_t x0 = ClampWaterIndex(area.min.x / kWaterCell, water.m_width);
	// Exclusive end that takes in a partly covered last cell: a maximum of 2400 gives 2, and 2401
	// gives 3. Subtracting in 64 bits keeps the lowest coordinate from overflowing.
	const int64_t x1 = ClampWaterIndex((int64_t(area.max.x) - 1) / kWaterCell + 1, water.m_width);
	const int64_t y0 = ClampWaterIndex(area.min.y / kWaterCell, water.m_height);
	const int64_t y1 = ClampWaterIndex((int64_t(area.max.y) - 1) / kWaterCell + 1, water.m_height);
	for (int64_t cy = y0; cy < y1; ++cy)
		for (int64_t cx = x0; cx < x1; ++cx) {
			// The cell is judged by the ground at its centre, half a cell in; where that is above
			// the level, the cell keeps its old contents.
			const Point centre{int32_t(cx * kWaterCell + 600), int32_t(cy * kWaterCell + 600), nInvalidZ};
			if (t->GetHeight(centre) <= level)
				water.SetValue(int32_t(cx), int32_t(cy), value);
		}
	return 0;
}

int l_ClearWaterArea(lua_State* L)
{
	Point p1, p2;
	if (const char* error = LuaGetArgs(-1, LuaCountArgs(L), L, 1, p1, p2)) {
		ReportWater(L, kClearWaterAreaName, error);
		lua_pushnil(L);
		return 1;
	}
	Terrain* t = GetTerrain();
	if (!t || !t->m_water)
		return 0;
	Terrain::HeightWrite write;
	TerrainWaterGrid& water = *t->m_water;
	const int64_t x0 = ClampWaterIndex(p1.x / kWaterCell, water.m_width);
	const int64_t x1 = ClampWaterIndex(p2.x / kWaterCell, water.m_width);
	const int64_t y0 = ClampWaterIndex(p1.y / kWaterCell, water.m_height);
	const int64_t y1 = ClampWaterIndex(p2.y / kWaterCell, water.m_height);
	// The corners are not sorted: a reversed x range ends here, and a reversed y range makes the
	// loop below run zero times.
	if (x0 > x1)
		return 0;
	for (int64_t cy = y0; cy <= y1; ++cy)
		water.FillRow(int32_t(x0), int32_t(x1), int32_t(cy), 0);
	return 0;
}

int l_UpdateWaterGridFromObject(lua_State* L)
{
	PointOrObj position;
	int32_t type = 0, offset = 0, maxCells = -1;
	if (const char* error = LuaGetArgs(1, LuaCountArgs(L), L, 1, position, type, offset, maxCells))
		return ReportWater(L, kUpdateWaterGridName, error);
	Terrain* t = GetTerrain();
	if (!t)
		return ReportWater(L, kUpdateWaterGridName, kTerrainNoMap);
	// A start off the height grid, or a position without a height to fill
	// up to, floods nothing.
	const int64_t startX = (int64_t(position.x) + 300) / 600, startY = (int64_t(position.y) + 300) / 600;
	// The start is rounded to the nearest height vertex: x = 899 gives 1, x = 900 gives 2.
	if (!t->m_water || position.z == nInvalidZ || startX < 0 || startY < 0 || startX >= t->m_width ||
		startY >= t->m_height)
		return 0;
	Terrain::HeightWrite write;
	TerrainWaterGrid& water = *t->m_water;
	// Halved to be compared directly with m_heights and stored in the water cells; a sum below
	// zero becomes 0.
	const uint16_t level = uint16_t(std::max<int64_t>(0, int64_t(position.z) + offset) / 2);
	// One water cell spans four height vertices. The count below starts at 1, so the default -1
	// (limit -4) and 0 never match and mean no limit.
	const int64_t limit = int64_t(maxCells) * 4;
	const int32_t w = t->m_width, h = t->m_height;

	WaterFloodStates states(w, h);
	MOR::fat_vector<WaterFloodVertex, 1024> stack;
	states.Set(int32_t(startX), int32_t(startY), WaterFloodStates::kQueued);
	stack.push_back({int32_t(startX), int32_t(startY)});
	int64_t minX = water.m_width, minY = water.m_height, maxX = 0, maxY = 0, counted = 0;
	bool flooded = false, overflow = false;
	while (!stack.empty()) {
		const WaterFloodVertex v = stack.back();
		stack.pop_back();
		// Ground above the level is the shore: the fill does not spread from it.
		if (t->m_heights[size_t(v.y) * size_t(w) + size_t(v.x)] > level)
			continue;
		// The vertex that reaches the limit is not flooded: with maxCells 10 the 40th one stops
		// the fill, leaving 39.
		if (++counted == limit) {
			overflow = true;
			break;
		}
		flooded = true;
		// The bounds are kept in water cells, hence the halved vertex indices.
		minX = std::min<int64_t>(minX, v.x / 2), maxX = std::max<int64_t>(maxX, v.x / 2);
		minY = std::min<int64_t>(minY, v.y / 2), maxY = std::max<int64_t>(maxY, v.y / 2);
		states.Set(v.x, v.y, WaterFloodStates::kFlooded);
		const WaterFloodVertex next[4] = {{v.x - 1, v.y}, {v.x + 1, v.y}, {v.x, v.y + 1}, {v.x, v.y - 1}};
		for (const WaterFloodVertex& n : next)
			if (n.x >= 0 && n.y >= 0 && n.x < w && n.y < h && states.Get(n.x, n.y) == WaterFloodStates::kUnseen) {
				states.Set(n.x, n.y, WaterFloodStates::kQueued);
				stack.push_back(n);
			}
	}
	// Happens when the start vertex itself is above the level; the script then gets no values.
	if (!flooded)
		return 0;

	// An overflowing flood leaves its cells dry.
	const uint16_t value = uint16_t(((overflow ? 0u : uint32_t(level)) & ~3u) | (uint32_t(type) & 3));
	int64_t filled = 0;
	// Back from cells to vertices. The lower bound is cell 1, so column 0 and row 0 of the water
	// grid are not written.
	const int64_t vx0 = std::max<int64_t>(1, minX) * 2, vx1 = std::min<int64_t>(maxX, water.m_width - 1) * 2;
	const int64_t vy0 = std::max<int64_t>(1, minY) * 2, vy1 = std::min<int64_t>(maxY, water.m_height - 1) * 2;
	for (int64_t vy = vy0; vy <= vy1 && vy < h; ++vy)
		for (int64_t vx = vx0; vx <= vx1 && vx < w; ++vx) {
			if (states.Get(int32_t(vx), int32_t(vy)) != WaterFloodStates::kFlooded)
				continue;
			const int32_t cx = int32_t(vx / 2), cy = int32_t(vy / 2);
			if (!water.IsInside(cx, cy))
				continue;
			// Must precede the write: once a nonzero value is stored, the cell's other flooded
			// vertices no longer count it.
			filled += water.GetValue(cx, cy) == 0;
			water.SetValue(cx, cy, value);
		}
	// One extra cell on each side, with an exclusive maximum: flooded cells 3 to 5 give 2 to 7,
	// which the script receives as 2400 to 8400.
	const Box cells{{int32_t(minX - 1), int32_t(minY - 1), nInvalidZ},
					{int32_t(maxX + 2), int32_t(maxY + 2), nInvalidZ}};
	if (!overflow)
		t->InvalidateWater(cells);
	LuaPushBox(L, {{cells.min.x * kWaterCell, cells.min.y * kWaterCell, nInvalidZ},
				   {cells.max.x * kWaterCell, cells.max.y * kWaterCell, nInvalidZ}});
	lua_pushinteger(L, filled);
	lua_pushboolean(L, overflow);
	return 3;
}

int l_ClearWater(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return ReportWater(L, kClearWaterName, kTerrainNoMap);
	if (!t->m_water)
		return 0;
	Terrain::HeightWrite write;
	TerrainWaterGrid& water = *t->m_water;
	const int64_t gridW = int64_t(water.m_width) * kWaterCell, gridH = int64_t(water.m_height) * kWaterCell;
	const Box* box = LuaToBox(L, 1);
	// No box, or one covering the whole grid, takes the short way: one fill and a full update.
	if (!box || (box->min.x <= 0 && box->min.y <= 0 && box->max.x >= gridW && box->max.y >= gridH)) {
		water.Fill(0);
		t->InvalidateWaterAll();
		return 0;
	}
	// Only cells wholly inside the box's upper end are cleared.
	const int32_t x0 = int32_t(std::max(0, box->min.x) / kWaterCell);
	// Rounds down, so a maximum of 3000 clears cells 0 and 1 but not cell 2, which ends at 3600.
	// The minimum rounds down too, so a partly covered first cell is cleared.
	const int32_t x1 = int32_t(std::min<int64_t>(box->max.x, gridW) / kWaterCell);
	const int32_t y0 = int32_t(std::max(0, box->min.y) / kWaterCell);
	const int32_t y1 = int32_t(std::min<int64_t>(box->max.y, gridH) / kWaterCell);
	for (int32_t cy = y0; cy < y1; ++cy)
		for (int32_t cx = x0; cx < x1; ++cx)
			water.SetValue(cx, cy, 0);
	// The update reaches one cell beyond the cleared ones on each side.
	t->InvalidateWater({{x0 - 1, y0 - 1, nInvalidZ}, {x1 + 1, y1 + 1, nInvalidZ}});
	return 0;
}

} // namespace VEX
