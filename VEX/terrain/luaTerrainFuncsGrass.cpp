// The terrain's coarse grids for scripts: grass density (2400-unit cells,
// percent), colorization (1200-unit cells: a colour and an offset biased by
// 127 in the top byte) and wind (4800-unit cells: a 2D vector, each
// component biased by 127 in a byte).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crTrig.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainRead.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

// "bt.WindScale": the factor of the strengths GetWindStrength answers.
LuaFloat WindScale("bt.WindScale", 1.0f);

namespace {

constexpr char kGetGrassGridName[] = "VEX::l_GetGrassGrid";
constexpr char kSetGrassGridName[] = "VEX::l_SetGrassGrid";
constexpr char kClearGrassGridName[] = "VEX::l_ClearGrassGrid";
constexpr char kGetGrassDensityName[] = "VEX::l_GetGrassDensity";
constexpr char kGrassMapSizeName[] = "VEX::l_GrassMapSize";
constexpr char kGetColorizeGridName[] = "VEX::l_GetColorizeGrid";
constexpr char kClearColorizeGridName[] = "VEX::l_ClearColorizeGrid";
constexpr char kGetColorizationName[] = "VEX::l_GetColorization";
constexpr char kInvalidateColorizationName[] = "VEX::l_InvalidateColorization";
constexpr char kGetWindDirectionName[] = "VEX::l_GetWindDirection";
constexpr char kGetWindStrengthName[] = "VEX::l_GetWindStrength";
constexpr char kSetWindStrengthName[] = "VEX::l_SetWindStrength";
constexpr char kSetWindBoxStrengthName[] = "VEX::l_SetWindBoxStrength";
constexpr char kCompactWindGridName[] = "VEX::l_CompactWindGrid";

constexpr char kGrassNoGrid[] = "pGrass";
constexpr char kGrassNoColor[] = "pColor";
constexpr char kGrassValueRange[] = "nValue >= 0 && nValue <= 100";
constexpr char kGrassSetGridSize[] = "grid->m_width == pGrass->m_width && grid->m_height == pGrass->m_height";
constexpr char kWindListSizes[] = "positions.size() == directions.size() && positions.size() == max_ranges.size() && "
								  "positions.size() == strengths.size()";
constexpr char kExpectedPointVector[] = "Expected vector<MOR::Point>";

// World units per cell side. Dividing a world coordinate by one of these gives the cell index.
constexpr int32_t kColorCell = 1200, kWindCell = 4800;
// The top byte 0x7F is 127, meaning an offset of 0, and the low three bytes are the grey C8C8C8.
// l_ClearColorizeGrid without arguments fills the grid with this same value.
constexpr uint32_t kDefaultColorization = 0x7FC8C8C8;
// Both bytes are 127, the bias itself, so DecodeWind turns it into the vector (0, 0).
constexpr uint16_t kNoWind = 0x7F7F;

// The three report helpers differ in what the script receives after the message: nothing here,
// false from GrassReportFalse, a chosen number from GrassReportInteger. Each returns the count of
// results it pushed.
int GrassReport(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

int GrassReportFalse(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushboolean(L, false);
	return 1;
}

int GrassReportInteger(lua_State* L, const char* name, const char* message, lua_Integer value)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushinteger(L, value);
	return 1;
}

int PushGridSize(lua_State* L, int32_t w, int32_t h)
{
	lua_pushinteger(L, w);
	lua_pushinteger(L, h);
	return 2;
}

// The raw wind cell under a world position, or kNoWind for a position off the grid.
uint32_t WindCell(const Terrain& t, const Point& p)
{
	const int32_t x = p.x / kWindCell, y = p.y / kWindCell;
	// The signs are tested on the position, not on the index, because division truncates toward
	// zero: x -100 gives index 0 and would otherwise read the first column.
	return p.x >= 0 && p.y >= 0 && t.m_wind->IsInside(x, y) ? t.m_wind->GetValue(x, y) : kNoWind;
}

// The wind vector of a position: false after a report.
bool ReadWindAt(lua_State* L, const char* name, int32_t& vx, int32_t& vy)
{
	Point p;
	if (const char* error = LuaReadTerrainPlaceExact(L, p))
		return LuaReportArgError(L, name, error, 1), false;
	// A missing map and a missing wind grid give the same message. On false vx and vy stay unset,
	// so callers must return before using them.
	const Terrain* t = GetTerrain();
	if (!t || !t->m_wind)
		return LuaReportArgError(L, name, kTerrainNoMapP, 1), false;
	DecodeWind(WindCell(*t, p), vx, vy);
	return true;
}

// The reach of a wind source: the root of a 64-bit square.
int64_t WindRoot(int64_t square) { return int64_t(MOR::ISqrt64(uint64_t(square))); }

} // namespace

// Packs a vector into 16 bits, x in the low byte and y in the high one. A component of 4096 maps
// to 127 steps and anything longer is clamped, so each byte lies between 0 and 254. For (2048,
// -4096) the steps are 63 and -127, the bytes 190 and 0, and the cell 0x00BE.
uint16_t EncodeWind(int64_t vx, int64_t vy)
{
	// The multiplication comes before the division to keep precision. The quotient truncates, so a
	// component from -32 to 32 is stored as no wind.
	const int64_t ex = std::clamp<int64_t>(vx * 127 / 4096, -127, 127);
	const int64_t ey = std::clamp<int64_t>(vy * 127 / 4096, -127, 127);
	return uint16_t((ex + 127) | ((ey + 127) << 8));
}

// The inverse of EncodeWind up to rounding: byte 190 gives 63 * 4096 / 127 = 2031 where 2048 went
// in. Reading a cell and writing it back can thus weaken the wind slightly.
void DecodeWind(uint32_t cell, int32_t& vx, int32_t& vy)
{
	vx = (int32_t(cell & 0xFF) - 127) * 4096 / 127;
	vy = (int32_t((cell >> 8) & 0xFF) - 127) * 4096 / 127;
}

// --- Grass --------------------------------------------------------------------------------------

int l_GetGrassGrid(lua_State* L)
{
	// Without arguments the script gets a new 8-bit grid of the grass map's size. With a grid
	// argument that grid is filled instead and the answer is true. Step 0 takes the grass cells as
	// they are; any other step samples the terrain at that spacing in world units.
	LuaGrid* grid = nullptr;
	int32_t step = 0;
	if (lua_gettop(L) > 0) {
		LuaArgsStatus status;
		if (!LuaReadArgRange<1>(L, status, 2, 1, grid, step))
			return GrassReportFalse(L, kGetGrassGridName, status.Text());
	}
	const Terrain* t = GetTerrain();
	if (!t)
		return GrassReportFalse(L, kGetGrassGridName, kTerrainNoMapP);
	if (!t->m_grass)
		return GrassReportFalse(L, kGetGrassGridName, kGrassNoGrid);
	if (!grid) {
		const auto& grass = *t->m_grass;
		MOR::ComputeGrid<MOR::uint8>* copy = LuaNewComputeGridU8(L, grass.m_width, grass.m_height);
		// If the new grid has no storage, it is returned without being filled.
		if (copy->m_data)
			for (int32_t j = 0; j < grass.m_height; ++j)
				for (int32_t i = 0; i < grass.m_width; ++i)
					copy->m_data[copy->Index(i, j)] = uint8_t(grass.GetValue(i, j));
		return 1;
	}
	if (step == 0) {
		grid->CopyFrom(*t->m_grass);
	} else {
		for (int32_t j = 0; j < grid->m_height; ++j)
			for (int32_t i = 0; i < grid->m_width; ++i) {
				// Each cell samples the world point at its index times step, not at its centre:
				// with step 1200, cell (3, 2) reads (3600, 2400). The product is formed in 64 bits
				// so that it can't overflow a signed 32-bit value.
				const Point p{int32_t(int64_t(i) * step), int32_t(int64_t(j) * step), nInvalidZ};
				grid->SetValue(i, j, uint32_t(t->SampleGrass(p, false)) & 0xFF);
			}
	}
	lua_pushboolean(L, true);
	return 1;
}

int l_SetGrassGrid(lua_State* L)
{
	LuaGrid* grid = nullptr;
	if (const char* error = LuaGetExactArgs(L, grid))
		return GrassReport(L, kSetGrassGridName, error);
	Terrain* t = GetTerrain();
	if (!t)
		return GrassReportFalse(L, kSetGrassGridName, kTerrainNoMapP);
	if (!t->m_grass)
		return GrassReportFalse(L, kSetGrassGridName, kGrassNoGrid);
	// Both dimensions must match exactly, so the terrain's grass grid keeps its size whatever a
	// script passes.
	if (grid->m_width != t->m_grass->m_width || grid->m_height != t->m_grass->m_height)
		return GrassReportFalse(L, kSetGrassGridName, kGrassSetGridSize);
	t->m_grass->CopyFrom(*grid);
	lua_pushboolean(L, true);
	return 1;
}

int l_ClearGrassGrid(lua_State* L)
{
	LuaArgsStatus status;
	LuaOptInt value{0};
	LuaCheckArgs(status, 0, L, value);
	if (!status.ok)
		return GrassReport(L, kClearGrassGridName, status.Text());
	// The value is a percentage and defaults to 0, which clears the grass. It is checked before
	// the map, so a bad value gets the range message even when no map is loaded.
	if (value.value < 0 || value.value > 100)
		return GrassReportFalse(L, kClearGrassGridName, kGrassValueRange);
	Terrain* t = GetTerrain();
	if (!t)
		return GrassReportFalse(L, kClearGrassGridName, kTerrainNoMapP);
	if (!t->m_grass)
		return GrassReportFalse(L, kClearGrassGridName, kGrassNoGrid);
	t->m_grass->Fill(uint32_t(value.value));
	lua_pushboolean(L, true);
	return 1;
}

int l_GetGrassDensity(lua_State* L)
{
	Point p;
	if (const char* error = LuaReadTerrainPlace(L, LuaCountArgs(L), p))
		return GrassReportInteger(L, kGetGrassDensityName, error, 0);
	const Terrain* t = GetTerrain();
	// A missing map and a missing grass grid share one message, and the script still gets a
	// number, 0.
	if (!t || !t->m_grass)
		return GrassReportInteger(L, kGetGrassDensityName, kTerrainNoMapP, 0);
	lua_pushinteger(L, t->SampleGrass(p, false) & 0xFF);
	return 1;
}

int l_GrassMapSize(lua_State* L)
{
	const Terrain* t = GetTerrain();
	// The helper's return value is dropped on purpose of the line below: it pushes nothing, and
	// the call still answers two numbers, 0 and 0, without a map.
	if (!t)
		GrassReport(L, kGrassMapSizeName, kTerrainNoMapP);
	return PushGridSize(L, t ? t->m_grassWidth : 0, t ? t->m_grassHeight : 0);
}

// --- Colorization -------------------------------------------------------------------------------

int l_GetColorizeGrid(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return GrassReportFalse(L, kGetColorizeGridName, kTerrainNoMapP);
	if (!t->m_colorization)
		return GrassReportFalse(L, kGetColorizeGridName, kGrassNoColor);
	// The new grid is made from the persist ID of the terrain's own grid, so it is of the same
	// kind and can take its cells. The function's single result is this grid, or false when none
	// could be made.
	LuaGrid* copy = NewGridByPersistId(L, t->m_colorization->GetPersistID());
	if (!copy) {
		lua_pushboolean(L, false);
		return 1;
	}
	copy->CopyFrom(*t->m_colorization);
	return 1;
}

// Fills the colorization with one colour and offset, then announces the whole grid. Both arguments
// may be left out.
int l_ClearColorizeGrid(lua_State* L)
{
	const int count = LuaCountArgs(L);
	uint32_t colour = kDefaultColorization;
	int64_t offset = 0;
	if (const char* error = LuaGetArgs(0, count, L, 1, colour, offset))
		return GrassReport(L, kClearColorizeGridName, error);
	Terrain* t = GetTerrain();
	if (!t)
		return GrassReportFalse(L, kClearColorizeGridName, kTerrainNoMapP);
	if (!t->m_colorization)
		return GrassReportFalse(L, kClearColorizeGridName, kGrassNoColor);
	// The offset is biased by 127 and clamped to a byte, so offsets below -127 store 0 and those
	// above 128 store 255. The top byte of the given colour is dropped to make room: colour
	// 0x102030 with offset 10 gives 0x89102030.
	const uint32_t value = uint32_t(std::clamp<int64_t>(offset + 127, 0, 255)) << 24 | (colour & 0xFFFFFF);
	t->m_colorization->Fill(value);
	// The box is in colorization cells, not world units, and comes after the fill so that the
	// announcement finds the new values.
	t->InvalidateColorization({{0, 0, nInvalidZ}, {t->m_colorWidth, t->m_colorHeight, nInvalidZ}});
	lua_pushboolean(L, true);
	return 1;
}

int l_GetColorization(lua_State* L)
{
	Point p;
	const char* error = nullptr;
	// A single argument is tried as a point first. If it isn't one, the general reader gets the
	// same arguments and supplies the error message.
	const Point* only = lua_gettop(L) == 1 ? LuaToPoint(L, 1) : nullptr;
	if (only)
		p = *only;
	else
		error = LuaReadTerrainPlace(L, LuaCountArgs(L), p);
	if (error)
		return GrassReportInteger(L, kGetColorizationName, error, 0);
	const Terrain* t = GetTerrain();
	// Without a map or a grid the answer is the default colour, with no report.
	if (!t || !t->m_colorization) {
		lua_pushinteger(L, kDefaultColorization);
		return 1;
	}
	const auto& grid = *t->m_colorization;
	const int32_t x = p.x / kColorCell, y = p.y / kColorCell;
	// The position's signs are tested because truncation would put slightly negative coordinates
	// into cell 0. Off the grid the answer is the grid's own default value.
	lua_pushinteger(L, p.x >= 0 && p.y >= 0 && grid.IsInside(x, y) ? grid.GetValue(x, y) : grid.m_default);
	return 1;
}

// Answers 0 and 0 without a map and, unlike l_GrassMapSize, reports nothing.
int l_ColorizeMapSize(lua_State* L)
{
	const Terrain* t = GetTerrain();
	return PushGridSize(L, t ? t->m_colorWidth : 0, t ? t->m_colorHeight : 0);
}

int l_InvalidateColorization(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t)
		return GrassReportInteger(L, kInvalidateColorizationName, kTerrainNoMap, 0);
	// The script's box is taken in colorization cells, as in the fallback that covers the whole
	// grid.
	if (const Box* cells = LuaToBox(L, 1))
		t->InvalidateColorization(*cells);
	else
		t->InvalidateColorization({{0, 0, nInvalidZ}, {t->m_colorWidth, t->m_colorHeight, nInvalidZ}});
	return 0;
}

// --- Wind -----------------------------------------------------------------------------------------

int l_GetWindDirection(lua_State* L)
{
	int32_t vx, vy;
	if (!ReadWindAt(L, kGetWindDirectionName, vx, vy)) {
		lua_pushboolean(L, false);
		return 1;
	}
	// The decoded vector keeps its length, up to 4096 per component for cells written by
	// EncodeWind. It is not normalized.
	LuaPushPoint(L, {vx, vy, nInvalidZ});
	return 1;
}

int l_GetWindStrength(lua_State* L)
{
	int32_t vx, vy;
	if (!ReadWindAt(L, kGetWindStrengthName, vx, vy)) {
		lua_pushboolean(L, false);
		return 1;
	}
	const int64_t length = WindRoot(int64_t(vx) * vx + int64_t(vy) * vy);
	// WindScale affects the strength and not the two components after it. For a wind of (4096, 0)
	// and a scale of 0.5 the script gets 2048, 4096, 0.
	lua_pushinteger(L, lua_Integer(double(length) * double(WindScale.m_value)));
	lua_pushinteger(L, vx);
	lua_pushinteger(L, vy);
	return 3;
}

namespace {

// One entry of the script's four parallel lists. The length of direction is kept as reach, the
// distance beyond which the source has no effect, and maxRange is the distance up to which it acts
// in full. A strength of 0 marks a calm zone, handled by CalmWind instead of SumWind.
struct WindSource {
	Point position, direction;
	int64_t maxRange, strength, reach;
};

// The wind of the sources with a strength over one cell centre; false when
// none reaches it.
bool SumWind(const std::vector<WindSource>& sources, int64_t cx, int64_t cy, int64_t& sx, int64_t& sy)
{
	// Tells the first source that reaches the cell from later ones: the first sets the sum, the
	// others add to it. If it stays false, sx and sy are untouched.
	bool any = false;
	for (const WindSource& s : sources) {
		if (s.strength == 0)
			continue;
		const int64_t dx = cx - s.position.x, dy = cy - s.position.y;
		const int64_t dist = WindRoot(dx * dx + dy * dy);
		if (s.reach < dist)
			continue;
		int64_t F = s.strength;
		// Beyond maxRange the strength falls linearly to 0 at reach. Strength 4000, range 3000 and
		// reach 9000 give 4000 * 3000 / 6000 = 2000 at distance 6000. The divisor is positive,
		// since dist is above maxRange and not above reach.
		if (dist > s.maxRange)
			F = F * (s.reach - dist) / (s.reach - s.maxRange);
		// Works on a copy, because the same source is used again for the next cell with another
		// strength.
		Point v = s.direction;
		v.SetLen2D(int32_t(F));
		sx = any ? sx + v.x : v.x;
		sy = any ? sy + v.y : v.y;
		any = true;
	}
	return any;
}

// The calm zones of the sources of strength 0: the wind vanishes within
// their range and comes back linearly up to their reach. False when none
// covers the cell.
bool CalmWind(const std::vector<WindSource>& sources, int64_t cx, int64_t cy, uint32_t cell, int64_t& vx, int64_t& vy)
{
	bool any = false;
	for (const WindSource& s : sources) {
		if (s.strength != 0)
			continue;
		const int64_t dx = cx - s.position.x, dy = cy - s.position.y;
		const int64_t dist = WindRoot(dx * dx + dy * dy);
		if (s.reach < dist)
			continue;
		// Inside the full range of any calm zone the wind is zero whatever the other zones say, so
		// the search ends here.
		if (dist <= s.maxRange) {
			vx = vy = 0;
			return true;
		}
		// The cell is decoded once, at the first zone that fades it. Later zones go on from the
		// faded vector, so overlapping zones multiply their effects.
		if (!any) {
			int32_t x, y;
			DecodeWind(cell, x, y);
			vx = x, vy = y;
		}
		// With range 1000, reach 5000 and distance 2000, a component of 4096 becomes 4096 * 1000 /
		// 4000 = 1024. A second zone of the same measures would bring it to 256.
		vx = vx * (dist - s.maxRange) / (s.reach - s.maxRange);
		vy = vy * (dist - s.maxRange) / (s.reach - s.maxRange);
		any = true;
	}
	return any;
}

} // namespace

// Rebuilds the whole wind grid in passes: a base wind everywhere, then the summed sources in the
// cells they reach, then the calm zones over the result. All arguments are read and checked before
// the first write, so a bad call leaves the old wind in place.
int l_SetWindStrength(lua_State* L)
{
	const int count = LuaCountArgs(L);
	if (count < 2)
		return GrassReport(L, kSetWindStrengthName, ErrInvalidArgCount);
	Point base;
	int64_t scale = 0;
	if (const char* error = LuaGetArgs(2, 2, L, 1, base, scale))
		return GrassReport(L, kSetWindStrengthName, error);
	std::vector<Point> positions, directions;
	std::vector<int> maxRanges, strengths;
	// The lists come together or not at all: a third argument makes all four necessary, in
	// positions 3 to 6.
	if (count > 2) {
		if (!LuaReadPointArray(L, 3, positions) || !LuaReadPointArray(L, 4, directions))
			return GrassReport(L, kSetWindStrengthName, kExpectedPointVector);
		if (const char* error = LuaReadValue(L, 5, maxRanges))
			return GrassReport(L, kSetWindStrengthName, error);
		if (const char* error = LuaReadValue(L, 6, strengths))
			return GrassReport(L, kSetWindStrengthName, error);
		// The loop below reads the four lists with one index, so they must be equally long.
		if (positions.size() != directions.size() || positions.size() != maxRanges.size() ||
			positions.size() != strengths.size())
			return GrassReport(L, kSetWindStrengthName, kWindListSizes);
	}
	Terrain* t = GetTerrain();
	if (!t || !t->m_wind)
		return GrassReport(L, kSetWindStrengthName, kTerrainNoMap);
	auto& wind = *t->m_wind;
	const uint16_t baseCell = EncodeWind(base.x, base.y);
	// Cells that no source reaches keep this value. The base is not multiplied by scale.
	wind.Fill(baseCell);

	std::vector<WindSource> sources(positions.size());
	bool calm = false;
	for (size_t k = 0; k < sources.size(); ++k) {
		const Point& d = directions[k];
		// The direction's length serves as the reach, so a longer vector widens the source without
		// making it stronger.
		sources[k] = {positions[k], d, maxRanges[k], strengths[k], WindRoot(int64_t(d.x) * d.x + int64_t(d.y) * d.y)};
		calm |= strengths[k] == 0;
	}
	auto forEachCell = [&](auto&& visit) {
		for (int32_t j = 0; j < wind.m_height; ++j)
			for (int32_t i = 0; i < wind.m_width; ++i) {
				// The centre of a cell: half of 4800 plus whole cells, so cell (2, 0) is measured
				// at (12000, 2400). Cells whose centre lies beyond the map's edge are not visited
				// and keep the base wind.
				const int64_t cx = 2400 + int64_t(i) * kWindCell, cy = 2400 + int64_t(j) * kWindCell;
				if (cx < t->m_worldWidth && cy < t->m_worldHeight)
					visit(i, j, cx, cy);
			}
	};
	if (!sources.empty())
		forEachCell([&](int32_t i, int32_t j, int64_t cx, int64_t cy) {
			int64_t sx = 0, sy = 0;
			if (!SumWind(sources, cx, cy, sx, sy))
				return;
			// Scale is a percentage of the sum: 50 halves it.
			sx = sx * scale / 100;
			sy = sy * scale / 100;
			// The source wind replaces the base rather than adding to it. A sum equal to the base
			// needs no write, as the fill has already stored it.
			if (sx != base.x || sy != base.y)
				wind.SetValue(i, j, EncodeWind(sx, sy));
		});
	// Must follow the source pass, because it reads each cell back and weakens what is stored
	// there. It is skipped when no source has strength 0.
	if (calm)
		forEachCell([&](int32_t i, int32_t j, int64_t cx, int64_t cy) {
			int64_t vx = 0, vy = 0;
			if (CalmWind(sources, cx, cy, wind.GetValue(i, j), vx, vy))
				wind.SetValue(i, j, EncodeWind(vx, vy));
		});
	// Without sources the fill has left one value everywhere, and the compaction is skipped.
	if (!sources.empty())
		wind.Compact({{0, 0, 0}, {wind.m_width, wind.m_height, 0}});
	t->InvalidateWindAll();
	return 0;
}

// Writes one wind vector into the cells under a world box. A third argument of true also compacts
// the grid and announces the change.
int l_SetWindBoxStrength(lua_State* L)
{
	LuaArgsStatus status;
	Box box;
	Point vector;
	bool compact = false;
	if (!LuaReadArgRange<1>(L, status, 3, 2, box, vector, compact)) {
		LuaReportArgs(L, kSetWindBoxStrengthName, status);
		lua_pushnil(L);
		return 1;
	}
	Terrain* t = GetTerrain();
	if (!t || !t->m_wind)
		return GrassReport(L, kSetWindBoxStrengthName, kTerrainNoMap);
	auto& wind = *t->m_wind;
	const uint16_t cell = EncodeWind(vector.x, vector.y);
	// Rows beyond the grid fill its edge row, as the row fill clamps them.
	const int32_t y0 = box.min.y / kWindCell, y1 = box.max.y / kWindCell;
	// Both end rows are filled: a box from y 5000 to 14400 covers rows 1 to 3. A box with its ends
	// reversed by a row or more writes nothing. The height test keeps the upper clamp bound from
	// becoming -1.
	if (y0 <= y1 && wind.m_height > 0)
		for (int32_t y = std::clamp(y0, 0, wind.m_height - 1); y <= std::clamp(y1, 0, wind.m_height - 1); ++y)
			wind.FillRow(box.min.x / kWindCell, box.max.x / kWindCell, y, cell);
	// Without compact the cells change but nothing is announced here. A script can set many boxes
	// this way and finish with one l_CompactWindGrid call, which does both steps.
	if (compact) {
		wind.Compact({{0, 0, 0}, {wind.m_width, wind.m_height, 0}});
		t->InvalidateWindAll();
	}
	return 0;
}

int l_CompactWindGrid(lua_State* L)
{
	Terrain* t = GetTerrain();
	if (!t || !t->m_wind)
		return GrassReport(L, kCompactWindGridName, kTerrainNoMap);
	// The box spans the whole grid in cells, not in world units.
	t->m_wind->Compact({{0, 0, 0}, {t->m_wind->m_width, t->m_wind->m_height, 0}});
	t->InvalidateWindAll();
	return 0;
}

} // namespace VEX
