// The loaded map read back into grids over a box, and painted from grids:
// grass densities, colorization and prefab terrain types.
//
// A box becomes the cells of one terrain grid: columns min.x / t up to
// (max.x + t - 1) / t, rows likewise, t being the grid's cell size (600 for
// heights and types, 2400 for grass). Cells off the terrain read a default.
#include <algorithm>
#include <cmath>
#include <vector>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crRandom.h"
#include "MOR/tasks/crTask.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaRandomMap.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;

namespace {

using MapU8Grid = MOR::ComputeGrid<MOR::uint8>;
using MapU16Grid = MOR::ComputeGrid<MOR::uint16>;
using MapFloatGrid = MOR::ComputeGrid<float>;

// These names go to LuaReportArgError as the reporting function, and the texts below go there as
// the failed condition. A few of the texts, such as kTooManyModifiers, are instead handed back to
// the script as the result.
constexpr char kTerrainMaskName[] = "VEX::GridGetTerrainMask";
constexpr char kTerrainHeightName[] = "VEX::GridGetTerrainHeight";
constexpr char kTerrainTypeName[] = "VEX::GridGetTerrainType";
constexpr char kTerrainGrassName[] = "VEX::lua_GridGetTerrainGrass";
constexpr char kSetGrassName[] = "VEX::lua_GridSetTerrainGrass";
constexpr char kModGrassName[] = "VEX::lua_GridModPrefabTypeGrass";
constexpr char kSetColorName[] = "VEX::lua_GridSetTerrainColor";
constexpr char kPrefabTypeName[] = "VEX::lua_GridMarkPrefabTypeTerrain";

constexpr char kHeightMaskSize[] = "CheckMaskSize<HEIGHTFIELD_TILE>(gMask, gw, gh)";
constexpr char kTypeMaskSize[] = "CheckMaskSize<TERRAINTYPE_TILE>(gMask, gw, gh)";
constexpr char kGrassMaskSize[] = "CheckMaskSize<GRASS_TILE>(gMask, gw, gh)";
constexpr char kSkippedTypes[] = "tSkippedTypes.Get(i, nSkippedType) && nSkippedType >= 0 && nSkippedType < 256";
constexpr char kGridOutOfMemory[] = "Memory allocation failed";

constexpr char kGrassWidth[] = "gGrid->m_width * TERRAINTYPE_TILE == pGrass->m_width * GRASS_TILE";
constexpr char kGrassHeight[] = "gGrid->m_height * TERRAINTYPE_TILE == pGrass->m_height * GRASS_TILE";
constexpr char kGrassDensity[] = "nDensity >= 0 && nDensity <= 100";
constexpr char kGrassGridMax[] = "nGridMax > 0";
constexpr char kInvalidGridValue[] = "Invalid grid value";
constexpr char kInvalidGrassDensity[] = "Invalid grass density";

constexpr char kModifierCount[] = "nCount < nMaxIdx";
constexpr char kModifierError[] = "!err";
constexpr char kTooManyModifiers[] = "Too large grass modifiers count";
constexpr char kNegativeModifier[] = "Negative grass modifier";
constexpr char kPrefabGrassNoTerrain[] = "No terrain";
constexpr char kNoGrassGrid[] = "No grass grid";
constexpr char kMarksKind[] = "gMarks && gMarks->GetPersistID() == MOR::ComputeGrid<MOR::uint16>::PersistID";
constexpr char kMarksSize[] =
	"gMarks->m_width == pTerrain->GetTMapWidth() && gMarks->m_height == pTerrain->GetTMapHeight()";
constexpr char kInvalidMarksFormat[] = "Invalid marks grid format";
constexpr char kInvalidMarksSize[] = "Invalid marks grid size";
constexpr char kGrassKind[] = "gGrass && gGrass->GetPersistID() == MOR::ComputeGrid<MOR::uint8>::PersistID";
constexpr char kInvalidGrassFormat[] = "Invalid grass grid format";
constexpr char kGrassSize[] = "CheckSameGridSize(pGrass, gGrass)";
constexpr char kInvalidGrassSize[] = "Invalid grass grid size";

constexpr char kMaskRange[] = "nMaskMin < nMaskMax";
constexpr char kParamScale[] = "nParamScale > 0";
constexpr char kColorGridSize[] = "gGrid->m_width == pColor->m_width * 2 && gGrid->m_height == pColor->m_height * 2";

constexpr char kPrefabMaskKind[] = "gMask && gMask->GetPersistID() == MOR::ComputeGrid<float>::PersistID";
constexpr char kPrefabMaskSize[] = "CheckSameGridSize(gMask, gMarks)";
constexpr char kNoiseGrid[] = "!gNoise || CheckSameGrids(gMask, gNoise)";
constexpr char kNoiseMax[] = "nNoiseMax > 0";
constexpr char kFlowGrid[] = "!gFlow || CheckSameGrids(gMask, gFlow)";
constexpr char kFlowMax[] = "nFlowMax > 0";

// A grass cell spans 4 x 4 type cells, since 2400 / 600 = 4. The literal 4s in the grass functions
// below rest on this ratio.
constexpr int64_t kTypeTile = 600;
constexpr int64_t kGrassTile = 2400;
// The three low bytes are 0xC8 = 200, the neutral value of ColorChannel, so a filled cell equals
// one computed with an amount of 0.
constexpr uint32_t kNeutralColorization = 0x7FC8C8C8;

// The four report helpers differ only in what the script gets back. This one returns 0 results and
// the others return 1, and the count must match the pushes because Lua takes that many values from
// the top of the stack.
int ReportGridsNothing(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}
int ReportGridsFalse(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushboolean(L, false);
	return 1;
}
int ReportGridsNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}
int ReportGridsText(lua_State* L, const char* name, const char* message, const char* result)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushstring(L, result);
	return 1;
}

// The cells of one terrain grid that a box covers.
struct BoxCells {
	// The fields are 64-bit so that products such as w * h or w * t cannot wrap before they are
	// compared. x0 and y0 may be negative for a box that starts off the terrain, so callers test
	// each cell before reading.
	int64_t x0, y0, w, h;
};
BoxCells CellsOfBox(const Box& b, int64_t t)
{
	// The max edge is rounded up and is exclusive. With t = 600, x from 1300 to 2500 gives x0 = 2
	// and an end of 3099 / 600 = 5, so w = 3 (columns 2, 3 and 4). A max of 2400 ends at 4 and
	// leaves column 4 out.
	const int64_t x0 = b.min.x / t, y0 = b.min.y / t;
	return {x0, y0, (int64_t(b.max.x) + t - 1) / t - x0, (int64_t(b.max.y) + t - 1) / t - y0};
}

// The optional arguments of the read-back functions, read loosely: what is
// not of its kind keeps its default.
Box LooseBox(lua_State* L, int index)
{
	Box box{};
	// A non-null result means the read failed, and the box is then reset so that no half-read
	// corner survives. Callers still have to test IsEmpty().
	if (LuaReadArg(L, index, box))
		box = {};
	return box;
}
LuaGrid* LooseGrid(lua_State* L, int index)
{
	// A value that is not a grid counts as no mask, so the call goes on unmasked instead of
	// failing. Only a real grid of the wrong kind is refused, by the callers.
	LuaGrid* grid = nullptr;
	if (LuaCheckGrid(L, index, grid))
		grid = nullptr;
	return grid;
}
int64_t LooseInt(lua_State* L, int index, int64_t fallback)
{
	// n has no value until the conversion succeeds, and it is read only in that case. Callers
	// narrow the result themselves, so a fallback of -1 becomes 255 in a uint8.
	lua_Integer n;
	return LuaToIntegerIfNumber(L, index, n) ? n : fallback;
}

// The mask test of the read-back functions: a uint8 grid whose cells of
// t / 600 per result cell cover the box.
const char* CheckReadMask(const LuaGrid* mask, const BoxCells& c, int64_t t, const char* sizeText)
{
	// A null mask passes. Both sides are world lengths: a grass result 5 cells wide needs a mask
	// 20 cells wide, as 20 * 600 = 5 * 2400. The unchecked mask indexing in the callers depends on
	// this equality.
	if (mask && (int64_t(mask->m_width) * kTypeTile != c.w * t || int64_t(mask->m_height) * kTypeTile != c.h * t))
		return sizeText;
	return nullptr;
}

// A new grid value of the box's size, or null (nothing pushed) when the
// cells cannot be had.
template <class G>
G* NewResultGrid(lua_State* L, const BoxCells& c, G* (*make)(lua_State*, int32_t, int32_t))
{
	// make leaves the new grid on top of the Lua stack, where it stays as the caller's return
	// value. The pointer is used only while the value sits there.
	G* grid = make(L, int32_t(c.w), int32_t(c.h));
	// The comparison with the 64-bit product catches a failed allocation and also a width or
	// height that lost bits in the int32 casts. The pop keeps the stack as it was, so the caller
	// can push its own failure result.
	if (grid->CellCount() != c.w * c.h) {
		lua_pop(L, 1);
		return nullptr;
	}
	return grid;
}

} // namespace

// --- Read-back ----------------------------------------------------------------------------

int lua_GridGetTerrainMask(lua_State* L)
{
	// Failures differ by kind here: no map or a non-square one gives false, bad arguments give
	// nothing, and an empty box or failed allocation gives nil. Scripts can tell them apart, so
	// keep each helper with its check.
	const Terrain* t = GetTerrain();
	if (!t)
		return ReportGridsFalse(L, kTerrainMaskName, kNoMapP);
	if (t->m_typeWidth != t->m_typeHeight)
		return ReportGridsFalse(L, kTerrainMaskName, kGridSquare);
	Box box{};
	int32_t type = 0;
	if (const char* error = LuaGetExactArgs(L, box, type))
		return ReportGridsNothing(L, kTerrainMaskName, error);
	if (box.IsEmpty())
		return ReportGridsNil(L, kTerrainMaskName, kBoxNotEmpty);
	const BoxCells c = CellsOfBox(box, kTypeTile);
	MapU8Grid* grid = NewResultGrid(L, c, LuaNewComputeGridU8);
	if (!grid)
		return ReportGridsNil(L, kTerrainMaskName, kGridOutOfMemory);
	for (int64_t j = 0; j < c.h; ++j) {
		const int64_t y = c.y0 + j;
		for (int64_t i = 0; i < c.w; ++i) {
			const int64_t x = c.x0 + i;
			const bool inside = x >= 0 && y >= 0 && x < t->m_typeWidth && y < t->m_typeHeight;
			// The result is 1 where the type differs from the given one, and 0 where it matches or
			// the cell is off the terrain. The inside test must come first, as it guards the index
			// into m_types.
			grid->m_data[j * c.w + i] = inside && t->m_types[y * t->m_typeWidth + x] != type;
		}
	}
	return 1;
}

int lua_GridGetTerrainHeight(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return ReportGridsFalse(L, kTerrainHeightName, kNoMapP);
	if (t->m_width != t->m_height)
		return ReportGridsFalse(L, kTerrainHeightName, kGridSquare);
	const Box box = LooseBox(L, 1);
	const LuaGrid* mask = LooseGrid(L, 2);
	// The cast keeps the low 16 bits, so -1 fills with 65535 and 65536 fills with 0.
	const uint16_t fallback = uint16_t(LooseInt(L, 3, 0));
	if (mask && mask->GetPersistID() != MapU8Grid::PersistID)
		return ReportGridsFalse(L, kTerrainHeightName, kMaskKind);
	if (box.IsEmpty())
		return ReportGridsFalse(L, kTerrainHeightName, kBoxNotEmpty);
	const BoxCells c = CellsOfBox(box, kTypeTile);
	if (const char* error = CheckReadMask(mask, c, kTypeTile, kHeightMaskSize))
		return ReportGridsFalse(L, kTerrainHeightName, error);
	MapU16Grid* grid = NewResultGrid(L, c, LuaNewComputeGridU16);
	if (!grid)
		return ReportGridsFalse(L, kTerrainHeightName, kGridOutOfMemory);
	const MOR::uint8* maskCells = mask ? static_cast<const MapU8Grid*>(mask)->m_data : nullptr;
	// The extremes start inverted so that the first height read can replace them. If no cell is
	// read, the script gets 65535 and 0, both at cell (0, 0).
	int64_t min = 65535, max = 0, kMin = 0, kMax = 0;
	for (int64_t j = 0, k = 0; j < c.h; ++j) {
		const int64_t y = c.y0 + j;
		for (int64_t i = 0; i < c.w; ++i, ++k) {
			const int64_t x = c.x0 + i;
			// Cells off the terrain or masked out take the fallback and skip the extremes, so the
			// fallback is never reported as the lowest or highest height. k runs in step with the
			// rows and indexes the mask and the result alike.
			if (x < 0 || y < 0 || x >= t->m_width || y >= t->m_height || (maskCells && maskCells[k] == 0)) {
				grid->m_data[k] = fallback;
				continue;
			}
			const int64_t v = t->m_heights[y * t->m_width + x];
			grid->m_data[k] = uint16_t(v);
			// The comparisons are strict, so among equal heights the first one in row order gives
			// the position.
			if (v < min)
				min = v, kMin = k;
			if (v > max)
				max = v, kMax = k;
		}
	}
	// The points hold cell positions within the result grid, not world coordinates, with the
	// height as z. For w = 5, index 13 becomes column 3, row 2. The push order fixes the return
	// order: grid, lowest, highest.
	LuaPushPoint(L, {int32_t(kMin % c.w), int32_t(kMin / c.w), int32_t(min)});
	LuaPushPoint(L, {int32_t(kMax % c.w), int32_t(kMax / c.w), int32_t(max)});
	return 3;
}

int lua_GridGetTerrainType(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return ReportGridsFalse(L, kTerrainTypeName, kNoMapP);
	if (t->m_typeWidth != t->m_typeHeight)
		return ReportGridsFalse(L, kTerrainTypeName, kGridSquare);
	const Box box = LooseBox(L, 1);
	const LuaGrid* mask = LooseGrid(L, 2);
	// Without a fill argument, -1 narrows to 255. The ignored type stays 64-bit, so its default of
	// -1 equals no type byte and switches the rule off.
	const uint8_t fill = uint8_t(LooseInt(L, 3, -1));
	const int64_t ignored = LooseInt(L, 4, -1);
	if (mask && mask->GetPersistID() != MapU8Grid::PersistID)
		return ReportGridsFalse(L, kTerrainTypeName, kMaskKind);
	if (box.IsEmpty())
		return ReportGridsFalse(L, kTerrainTypeName, kBoxNotEmpty);
	// The table of types becomes a flag per type byte, which makes the test in the cell loop a
	// plain lookup. One entry that is no number or lies outside 0..255 fails the whole call before
	// a grid is made.
	bool skipped[256] = {};
	if (lua_type(L, 5) == LUA_TTABLE) {
		const lua_Integer n = lua_Integer(lua_rawlen(L, 5));
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_geti(L, 5, i);
			lua_Integer type;
			const bool ok = LuaToIntegerIfNumber(L, -1, type) && type >= 0 && type < 256;
			// The value is popped before the check so that both the error path and the next round
			// start with a level stack. The number has already been copied into type.
			lua_pop(L, 1);
			if (!ok)
				return ReportGridsFalse(L, kTerrainTypeName, kSkippedTypes);
			skipped[type] = true;
		}
	}
	const BoxCells c = CellsOfBox(box, kTypeTile);
	if (const char* error = CheckReadMask(mask, c, kTypeTile, kTypeMaskSize))
		return ReportGridsFalse(L, kTerrainTypeName, error);
	MapU8Grid* grid = NewResultGrid(L, c, LuaNewComputeGridU8);
	if (!grid)
		return ReportGridsFalse(L, kTerrainTypeName, kGridOutOfMemory);
	const MOR::uint8* maskCells = mask ? static_cast<const MapU8Grid*>(mask)->m_data : nullptr;
	bool present[256] = {};
	// An ignored type continues the last type met before it.
	uint8_t carried = 255;
	for (int64_t j = 0, k = 0; j < c.h; ++j) {
		const int64_t y = c.y0 + j;
		for (int64_t i = 0; i < c.w; ++i, ++k) {
			const int64_t x = c.x0 + i;
			const bool inside = x >= 0 && y >= 0 && x < t->m_typeWidth && y < t->m_typeHeight;
			const uint8_t type = inside ? t->m_types[y * t->m_typeWidth + x] : 0;
			// Filled cells leave carried and present untouched, so a skipped type neither ends a
			// run nor shows up in the returned list.
			if (!inside || skipped[type] || (maskCells && maskCells[k] == 0)) {
				grid->m_data[k] = fill;
			} else if (type == ignored) {
				// With 7 ignored, the cells 4, 7, 7, 2 become 4, 4, 4, 2. The carried type also
				// passes from the end of one row to the start of the next, and it is 255 until a
				// first type is met.
				grid->m_data[k] = carried;
			} else {
				grid->m_data[k] = type;
				carried = type;
				present[type] = true;
			}
		}
	}
	// The second result lists, in ascending order, the types copied from the terrain. The fill
	// value and the ignored type are not added on their own account, so they can occur in the grid
	// without being listed.
	lua_newtable(L);
	lua_Integer n = 0;
	for (int type = 0; type < 256; ++type) {
		if (present[type]) {
			lua_pushinteger(L, type);
			lua_rawseti(L, -2, ++n);
		}
	}
	return 2;
}

int lua_GridGetTerrainGrass(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return ReportGridsFalse(L, kTerrainGrassName, kNoMapP);
	const MOR::HierarchicalGrid<16, 8>* grass = t->m_grass.get();
	if (!grass)
		return ReportGridsFalse(L, kTerrainGrassName, kNoGrass);
	if (grass->m_width != grass->m_height)
		return ReportGridsFalse(L, kTerrainGrassName, kGridSquare);
	const Box box = LooseBox(L, 1);
	const LuaGrid* mask = LooseGrid(L, 2);
	const uint8_t fallback = uint8_t(LooseInt(L, 3, 0));
	// mode names a density that counts as absent: cells holding it keep the fallback. The values 0
	// and 100 also rescale the other densities, and the default of -1 leaves densities as they
	// are.
	const int64_t mode = LooseInt(L, 4, -1);
	if (mask && mask->GetPersistID() != MapU8Grid::PersistID)
		return ReportGridsFalse(L, kTerrainGrassName, kMaskKind);
	if (box.IsEmpty())
		return ReportGridsFalse(L, kTerrainGrassName, kBoxNotEmpty);
	const BoxCells c = CellsOfBox(box, kGrassTile);
	if (const char* error = CheckReadMask(mask, c, kGrassTile, kGrassMaskSize))
		return ReportGridsFalse(L, kTerrainGrassName, error);
	MapU8Grid* grid = NewResultGrid(L, c, LuaNewComputeGridU8);
	if (!grid)
		return ReportGridsFalse(L, kTerrainGrassName, kGridOutOfMemory);
	const MapU8Grid* maskGrid = static_cast<const MapU8Grid*>(mask);
	for (int64_t j = 0, k = 0; j < c.h; ++j) {
		const int64_t y = c.y0 + j;
		for (int64_t i = 0; i < c.w; ++i, ++k) {
			const int64_t x = c.x0 + i;
			// The fallback is written first, so each continue below leaves a finished cell.
			grid->m_data[k] = fallback;
			if (x < 0 || y < 0 || x >= grass->m_width || y >= grass->m_height)
				continue;
			if (maskGrid) {
				int covered = 0;
				for (int64_t my = 4 * j; my < 4 * j + 4; ++my)
					for (int64_t mx = 4 * i; mx < 4 * i + 4; ++mx)
						covered += maskGrid->m_data[my * maskGrid->m_width + mx] != 0;
				// A grass cell counts as masked in when at least half of its 16 mask cells are
				// set: 8 suffice, 7 do not.
				if (covered < 8)
					continue;
			}
			const int64_t d = grass->GetValue(int32_t(x), int32_t(y));
			if (d == mode)
				continue;
			// The remaining densities are stretched over 0..100. In mode 0, 1 becomes 0, 50
			// becomes 4900 / 99 = 49 and 100 stays 100; density 0 was dropped above, so the
			// numerator is not negative. In mode 100, 0 stays 0 and 99 becomes 100.
			grid->m_data[k] = uint8_t(mode == 0 ? (d * 100 - 100) / 99 : mode == 100 ? d * 100 / 99 : d);
		}
	}
	return 1;
}

// --- Grass ---------------------------------------------------------------------------------

int lua_GridSetTerrainGrass(lua_State* L)
{
	LuaGrid* grid = nullptr;
	int32_t gridMax = 0, density = 0;
	LuaTable table;
	// Two call forms share this function: a grid with two numbers blends towards one density by
	// coverage, and a grid with a table sets densities by grid value. Whatever is not exactly the
	// first form is parsed as the second, so its argument errors are the second form's.
	const bool coverage = lua_gettop(L) == 3 && lua_type(L, 2) == LUA_TNUMBER && lua_type(L, 3) == LUA_TNUMBER;
	if (coverage) {
		if (const char* error = LuaGetExactArgs(L, grid, gridMax, density))
			return ReportGridsNothing(L, kSetGrassName, error);
	} else if (const char* error = LuaGetExactArgs(L, grid, table)) {
		return ReportGridsNothing(L, kSetGrassName, error);
	}
	Terrain* t = GetTerrain();
	if (!t)
		return ReportGridsFalse(L, kSetGrassName, kNoMapP);
	MOR::HierarchicalGrid<16, 8>* grass = t->m_grass.get();
	if (!grass)
		return ReportGridsFalse(L, kSetGrassName, kNoGrass);
	// Both forms read a 4 x 4 block of grid cells per grass cell without further bounds tests, so
	// the grid must be exactly four times the grass grid in each direction.
	if (int64_t(grid->m_width) != int64_t(grass->m_width) * 4)
		return ReportGridsFalse(L, kSetGrassName, kGrassWidth);
	if (int64_t(grid->m_height) != int64_t(grass->m_height) * 4)
		return ReportGridsFalse(L, kSetGrassName, kGrassHeight);
	const int32_t Wg = grass->m_width, Hg = grass->m_height;

	if (coverage) {
		if (grid->GetPersistID() != MapFloatGrid::PersistID)
			return ReportGridsFalse(L, kSetGrassName, kFloatGridKind);
		if (density < 0 || density > 100)
			return ReportGridsFalse(L, kSetGrassName, kGrassDensity);
		if (gridMax <= 0)
			return ReportGridsFalse(L, kSetGrassName, kGrassGridMax);
		const auto& cover = static_cast<const MapFloatGrid&>(*grid);
		// This turns the sum of 16 cells into their mean as a share of gridMax. With gridMax =
		// 100, a block sum of 800 gives 800 / 1600 = 0.5. The product is 64-bit because gridMax *
		// 16 can exceed an int32.
		const float scale = 1.0f / float(int64_t(gridMax) * 16);
		const float target = float(density);
		for (int32_t y = 0; y < Hg; ++y) {
			for (int32_t x = 0; x < Wg; ++x) {
				float sum = 0;
				for (int32_t j = 0; j < 4; ++j)
					for (int32_t i = 0; i < 4; ++i)
						sum += cover.m_data[cover.Index(4 * x + i, 4 * y + j)];
				const float s = sum * scale;
				// The negated test also skips a NaN sum, which s <= 0 would let through. Cells
				// without coverage keep their grass.
				if (!(s > 0))
					continue;
				const float old = float(grass->GetValue(x, y));
				// The blend is linear and truncated: old 20, target 80 and s = 0.5 give 50. Shares
				// of 1 and more take the density itself, so the result cannot overshoot the
				// target.
				const int32_t value = s >= 1 ? density : int32_t((target - old) * s + old);
				grass->SetValue(x, y, uint32_t(value));
			}
		}
		return 0;
	}

	// Grid values from 0 to 255 that the table does not name get density 0, so their grass is
	// cleared rather than kept. The table is checked to its end before the first grass cell is
	// written.
	uint8_t densities[256] = {};
	lua_pushnil(L);
	while (lua_next(L, table.index)) {
		lua_Integer key, value;
		// The order of the conditions matters: key and value hold numbers only once both
		// conversions have succeeded.
		const char* error = !LuaToIntegerIfNumber(L, -2, key) || !LuaToIntegerIfNumber(L, -1, value) ? ErrExpectedNumber
							: key < 0 || key > 255															? kInvalidGridValue
							: value < 0 || value > 100 ? kInvalidGrassDensity
													   : nullptr;
		// lua_next needs the key left on the stack for its next step, so only the value is popped
		// here. The error path leaves the loop and pops the key as well.
		lua_pop(L, 1);
		if (error) {
			lua_pop(L, 1);
			return ReportGridsFalse(L, kSetGrassName, error);
		}
		densities[key] = uint8_t(value);
	}
	for (int32_t y = 0; y < Hg; ++y) {
		for (int32_t x = 0; x < Wg; ++x) {
			// One cell near the middle of the block stands for all 16, because these values are
			// table keys and a mean of keys would name another entry. Values of 256 and above
			// leave the grass as it is.
			const uint32_t k = grid->GetValue(4 * x + 2, 4 * y + 2);
			if (k < 256)
				grass->SetValue(x, y, densities[k]);
		}
	}
	return 0;
}

// Each grass cell becomes its base density times the mean percentage of its 16 marks. The base
// grid is read instead of the current grass, so calling again with the same base does not
// compound. Success returns nothing; the checks after argument parsing return a message string.
int lua_GridModPrefabTypeGrass(lua_State* L)
{
	LuaGrid* marks = nullptr;
	LuaGrid* base = nullptr;
	LuaTable modifiers;
	if (const char* error = LuaGetExactArgs(L, marks, base, modifiers))
		return ReportGridsNothing(L, kModGrassName, error);
	constexpr size_t kMaxModifiers = 8192;
	const size_t count = lua_rawlen(L, modifiers.index);
	// An empty list ends the call without touching the grass, although a mark that has no entry
	// would otherwise count as 0 %.
	if (count == 0)
		return 0;
	if (count >= kMaxModifiers)
		return ReportGridsText(L, kModGrassName, kModifierCount, kTooManyModifiers);
	// Percent by mark; mark 0 is open ground at 100 %, marks past the table
	// read 0 %.
	std::vector<float> percent(kMaxModifiers, 0.0f);
	// The list ends at its first nil, so entries behind a hole are not read and their marks stay
	// at 0 %. Numeric strings are refused, as the type must be a number.
	for (size_t i = 1; i < kMaxModifiers; ++i) {
		lua_rawgeti(L, modifiers.index, lua_Integer(i));
		if (lua_isnil(L, -1)) {
			lua_pop(L, 1);
			break;
		}
		const bool number = lua_type(L, -1) == LUA_TNUMBER;
		const float value = number ? float(lua_tonumber(L, -1)) : 0.0f;
		lua_pop(L, 1);
		if (!number)
			return ReportGridsText(L, kModGrassName, kModifierError, ErrExpectedNumber);
		if (value < 0)
			return ReportGridsText(L, kModGrassName, kModifierError, kNegativeModifier);
		percent[i] = value;
	}
	percent[0] = 100.0f;
	const Terrain* t = GetTerrain();
	if (!t)
		return ReportGridsText(L, kModGrassName, kNoMapP, kPrefabGrassNoTerrain);
	MOR::HierarchicalGrid<16, 8>* grass = t->m_grass.get();
	if (!grass)
		return ReportGridsText(L, kModGrassName, kNoGrass, kNoGrassGrid);
	if (marks->GetPersistID() != MapU16Grid::PersistID)
		return ReportGridsText(L, kModGrassName, kMarksKind, kInvalidMarksFormat);
	if (marks->m_width != t->m_typeWidth || marks->m_height != t->m_typeHeight)
		return ReportGridsText(L, kModGrassName, kMarksSize, kInvalidMarksSize);
	if (base->GetPersistID() != MapU8Grid::PersistID)
		return ReportGridsText(L, kModGrassName, kGrassKind, kInvalidGrassFormat);
	if (!CheckSameGridSize(*grass, *base))
		return ReportGridsText(L, kModGrassName, kGrassSize, kInvalidGrassSize);
	const auto& markCells = static_cast<const MapU16Grid&>(*marks);
	const auto& baseCells = static_cast<const MapU8Grid&>(*base);
	for (int32_t y = 0; y < grass->m_height; ++y) {
		for (int32_t x = 0; x < grass->m_width; ++x) {
			float c = 0;
			for (int32_t j = 0; j < 4; ++j) {
				for (int32_t i = 0; i < 4; ++i) {
					const MOR::uint16 mark = markCells.m_data[markCells.Index(4 * x + i, 4 * y + j)];
					// Marks are 16-bit and can reach 65535, far past the 8192 entries of percent,
					// so the bound has to be tested before the lookup.
					c += mark < kMaxModifiers ? percent[mark] : 0.0f;
				}
			}
			// 0.000625 is 1 / (16 * 100): the mean over 16 cells, from percent to a factor. Eight
			// marks at 100 % and eight at 50 % sum to 1200, a factor of 0.75, so a base of 80
			// gives 60. Percentages above 100 raise the density, up to the cap of 100.
			const float g = float(baseCells.m_data[baseCells.Index(x, y)]) * (c * 0.000625f);
			grass->SetValue(x, y, g < 0 ? 0u : uint32_t(std::min(g, 100.0f)));
		}
	}
	return 0;
}

// --- Colour --------------------------------------------------------------------------------

namespace {

// A colour amount as a channel byte: 200 is neutral, 255 full, 0 none.
uint32_t ColorChannel(float x)
{
	// The two slopes differ because neutral is not the middle of the byte: 55 steps lie above it
	// and 200 below. An amount of 0.5 gives 227.5, rounded to 228, and -0.5 gives 100.
	const float v = std::round(x >= 0 ? 200.0f + 55.0f * x : 200.0f + 200.0f * x);
	return v >= 255.0f ? 255u : v >= 0.0f ? uint32_t(v) : 0u; // NaN reads 0
}

} // namespace

int lua_GridSetTerrainColor(lua_State* L)
{
	// The arguments are the grid, three channel amounts, then optionally maskMin, maskMax, scale
	// and strength. Each read runs only while error is null, so the first failure is the one
	// reported.
	const int count = LuaCountArgs(L);
	LuaGrid* grid = nullptr;
	float amounts[3] = {}, strength = 0;
	int32_t maskMin = 0, maskMax = 100, scale = 100;
	const char* error = count < 4 || count > 8 ? ErrInvalidArgCount : LuaCheckGrid(L, 1, grid);
	for (int i = 0; i < 3 && !error; ++i)
		error = LuaReadValue(L, 2 + i, amounts[i]);
	if (!error)
		error = LuaGetArgs(4, count, L, 5, maskMin, maskMax, scale);
	if (!error && count >= 8)
		error = LuaReadValue(L, 8, strength);
	if (error)
		return ReportGridsNothing(L, kSetColorName, error);
	if (grid->GetPersistID() != MapFloatGrid::PersistID)
		return ReportGridsNothing(L, kSetColorName, kFloatGridKind);
	if (maskMin >= maskMax)
		return ReportGridsNothing(L, kSetColorName, kMaskRange);
	if (scale <= 0)
		return ReportGridsNothing(L, kSetColorName, kParamScale);
	Terrain* t = GetTerrain();
	if (!t)
		return ReportGridsNothing(L, kSetColorName, kNoMapP);
	MOR::HierarchicalGrid<16, 32>* color = t->m_colorization.get();
	if (!color)
		return ReportGridsNothing(L, kSetColorName, kNoColor);
	if (int64_t(grid->m_width) != int64_t(color->m_width) * 2 ||
		int64_t(grid->m_height) != int64_t(color->m_height) * 2)
		return ReportGridsNothing(L, kSetColorName, kColorGridSize);

	// An explicit strength of 0 resets the colours, while an omitted one means no strength factor.
	// The variable is 0 in both cases, so the argument count has to decide.
	const bool hasStrength = count >= 8;
	if ((amounts[0] == 0 && amounts[1] == 0 && amounts[2] == 0) || (hasStrength && strength == 0)) {
		color->Fill(kNeutralColorization);
	} else {
		const float l = 1.0f / float(scale);
		// Amounts and strength are both given in units of scale. With scale 100, an amount of 50
		// gives a factor of 0.5, and a strength of 40 lowers it to 50 * 40 / 10000 = 0.2.
		const float m = hasStrength ? strength * l * l : l;
		float f[3];
		for (int i = 0; i < 3; ++i)
			f[i] = std::clamp(amounts[i] * m, -1.0f, 1.0f);
		// The factor 4 is there because the loop compares a sum of four cells, not their mean. For
		// a mask range of 20 to 70 at scale 100, lowest is 0.8 and spread is 0.5, so four cells of
		// 0.45 give (1.8 - 0.8) * 0.5 = 0.5. The earlier maskMin < maskMax check keeps the divisor
		// from being zero by equal limits.
		const float lowest = 4.0f * float(maskMin) * l;
		const float spread = 1.0f / (4.0f * (float(maskMax) * l - float(maskMin) * l));
		const auto& cells = static_cast<const MapFloatGrid&>(*grid);
		for (int32_t y = 0; y < color->m_height; ++y) {
			for (int32_t x = 0; x < color->m_width; ++x) {
				const float sum = cells.m_data[cells.Index(2 * x, 2 * y)] + cells.m_data[cells.Index(2 * x + 1, 2 * y)] +
								  cells.m_data[cells.Index(2 * x, 2 * y + 1)] +
								  cells.m_data[cells.Index(2 * x + 1, 2 * y + 1)];
				// s is not limited to 0..1 here; ColorChannel bounds the resulting byte, which
				// keeps each channel out of its neighbour's bits in the packed value.
				const float s = (sum - lowest) * spread;
				color->SetValue(x, y,
								0x7F000000u | ColorChannel(s * f[0]) << 16 | ColorChannel(s * f[1]) << 8 |
									ColorChannel(s * f[2]));
			}
		}
	}
	// Both the reset and the painted path come through here, and the box spans the whole colour
	// grid in its own cells. A new path that changes colours must reach this call too.
	t->InvalidateColorization({{0, 0, nInvalidZ}, {color->m_width, color->m_height, nInvalidZ}});
	lua_pushboolean(L, true);
	return 1;
}

// --- Prefab types ----------------------------------------------------------------------------

namespace {

// One probability grid that may replace the drawn type: noise or flow.
struct PrefabTypeLayer {
	const float* cells = nullptr;
	// With the index left at -1, a layer that wins its draw turns the cell's result into -1, and
	// the mark then stays as it was.
	int32_t idx = -1;
	float scale = 1;    // 1 / max
	float level = 4096; // strength in 4096ths
	int32_t contrast = 100;

	// This raises o to the power contrast / 100. For o = 0.5, a contrast of 200 gives 0.25 and 50
	// gives about 0.71. Whole powers are multiplied out and only the rest go through powf; a
	// contrast of 0 gives 1.
	float Probability(float o) const
	{
		if (contrast == 100)
			return o;
		if (contrast % 100 == 0) {
			float p = 1;
			for (int32_t e = contrast / 100; e > 0; --e)
				p *= o;
			return p;
		}
		return powf(o, float(contrast) * 0.01f);
	}
};

struct PrefabTypeParams {
	LuaGrid* marks = nullptr;
	LuaGrid* mask = nullptr;
	LuaGrid* noise = nullptr;
	LuaGrid* flow = nullptr;
	int64_t seed = 0;
	int32_t mainIdx = -1;
	// The maxima start at 1 because they are checked to be positive even when their grid is
	// absent, so a table without them still passes.
	int32_t noiseMax = 1, noiseStrength = 100;
	int32_t flowMax = 1, flowStrength = 100;
	PrefabTypeLayer noiseLayer, flowLayer;
};

// The parameter table must be at stack index 1. A missing field and one that is not a grid both
// read as null, so such a noise or flow layer is simply left out, while marks and mask are
// required later.
LuaGrid* PrefabField(lua_State* L, const char* name)
{
	lua_getfield(L, 1, name);
	LuaGrid* grid = nullptr;
	if (LuaCheckGrid(L, -1, grid))
		grid = nullptr;
	lua_pop(L, 1);
	return grid;
}
// A field that is not a number leaves out at its default. T is 64-bit for the seed and 32-bit for
// the others, which keep only the low bits of a larger number.
template <class T>
void PrefabInt(lua_State* L, const char* name, T& out)
{
	lua_getfield(L, 1, name);
	lua_Integer n;
	if (LuaToIntegerIfNumber(L, -1, n))
		out = T(n);
	lua_pop(L, 1);
}

// The cell's type draw: the mask decides whether a type is written, the
// noise and then the flow may replace it. -1: the cell stays.
int32_t DrawPrefabType(const PrefabTypeParams& p, const float* mask, int64_t i)
{
	constexpr float kEpsilon = 1.1920929e-07f;
	const float f = mask[i];
	if (f == 0)
		return -1;
	// The random chain starts from the cell index mixed with the seed and keeps no shared state,
	// so cells can be drawn in any order and on any thread.
	int64_t h = MOR::AsyncRandStep(int64_t(int32_t(i)) ^ p.seed);
	// The low 12 bits give a draw from 0 to 4095. A mask of 0.25 passes the draws below 1024, a
	// quarter of them, and a mask of 1 passes them all.
	if (float(h & 0xFFF) >= f * 4096)
		return -1;
	int32_t l = p.mainIdx;
	if (p.noiseLayer.cells) {
		const float o = p.noiseLayer.cells[i] * p.noiseLayer.scale;
		// The chain advances whenever a noise grid is present, even if the noise cell is 0. The
		// flow draw below then uses the following step, so adding a noise grid can change the
		// flow's outcome as well.
		h = MOR::AsyncRandStep(h);
		// Shares at the two ends are decided without a draw, so a full cell replaces the type
		// whatever the strength. In between, a noise of 30 with maximum 60, contrast 200 and
		// strength 50 gives 0.25 * 2048 = 512, a chance of 1 in 8.
		if (o > kEpsilon &&
			(o >= 1 - kEpsilon || p.noiseLayer.Probability(o) * p.noiseLayer.level > float(h & 0xFFF)))
			l = p.noiseLayer.idx;
	}
	if (p.flowLayer.cells) {
		const float o = p.flowLayer.cells[i] * p.flowLayer.scale;
		// Flow is tested after noise and overwrites its result, so flow wins where both succeed.
		if (o > kEpsilon &&
			(o >= 1 - kEpsilon ||
			 p.flowLayer.Probability(o) * p.flowLayer.level > float(MOR::AsyncRandStep(h) & 0xFFF)))
			l = p.flowLayer.idx;
	}
	return l;
}

} // namespace

int lua_GridMarkPrefabTypeTerrain(lua_State* L)
{
	LuaTable table;
	if (const char* error = LuaGetExactArgs(L, table))
		return ReportGridsNothing(L, kPrefabTypeName, error);
	const Terrain* t = GetTerrain();
	if (!t)
		return ReportGridsNothing(L, kPrefabTypeName, kNoMapP);
	PrefabTypeParams p;
	p.marks = PrefabField(L, "marks");
	p.mask = PrefabField(L, "mask");
	p.noise = PrefabField(L, "noise");
	p.flow = PrefabField(L, "flow");
	PrefabInt(L, "seed", p.seed);
	PrefabInt(L, "main_idx", p.mainIdx);
	PrefabInt(L, "noise_idx", p.noiseLayer.idx);
	PrefabInt(L, "noise_max", p.noiseMax);
	PrefabInt(L, "noise_strength", p.noiseStrength);
	PrefabInt(L, "noise_contrast", p.noiseLayer.contrast);
	PrefabInt(L, "flow_idx", p.flowLayer.idx);
	PrefabInt(L, "flow_max", p.flowMax);
	PrefabInt(L, "flow_strength", p.flowStrength);
	PrefabInt(L, "flow_contrast", p.flowLayer.contrast);

	// The order is part of the check: mask and marks are known to be non-null grids of the right
	// kind before their sizes are read. The static_casts below and the shared cell index across
	// all grids depend on the whole chain passing.
	const char* error = !p.mask || p.mask->GetPersistID() != MapFloatGrid::PersistID	 ? kPrefabMaskKind
						: !p.marks || p.marks->GetPersistID() != MapU16Grid::PersistID ? kMarksKind
						: p.marks->m_width != t->m_typeWidth || p.marks->m_height != t->m_typeHeight ? kMarksSize
						: !CheckSameGridSize(*p.mask, *p.marks)										 ? kPrefabMaskSize
						: p.noise && !CheckSameGrids(*p.mask, *p.noise)								 ? kNoiseGrid
						: p.noiseMax <= 0															 ? kNoiseMax
						: p.flow && !CheckSameGrids(*p.mask, *p.flow)								 ? kFlowGrid
						: p.flowMax <= 0															 ? kFlowMax
																									 : nullptr;
	if (error)
		return ReportGridsNothing(L, kPrefabTypeName, error);
	if (p.noise) {
		p.noiseLayer.cells = static_cast<MapFloatGrid*>(p.noise)->m_data;
		p.noiseLayer.scale = 1.0f / float(p.noiseMax);
		// The strength is turned from percent into 4096ths, the range of the 12-bit draw: 50
		// becomes 2048.
		p.noiseLayer.level = float(p.noiseStrength) * 0.01f * 4096.0f;
	}
	if (p.flow) {
		p.flowLayer.cells = static_cast<MapFloatGrid*>(p.flow)->m_data;
		p.flowLayer.scale = 1.0f / float(p.flowMax);
		p.flowLayer.level = float(p.flowStrength) * 0.01f * 4096.0f;
	}
	// The raw cell pointers are taken before the parallel part so that the workers need neither
	// the Lua state nor any kind checks.
	const float* mask = static_cast<MapFloatGrid*>(p.mask)->m_data;
	MOR::uint16* marks = static_cast<MapU16Grid*>(p.marks)->m_data;
	// The width is 64-bit so that row * width is computed in 64 bits.
	const int64_t width = p.marks->m_width;
	// Each cell depends only on its index, the seed and the grids: any
	// split of the rows gives the same marks.
	MOR::GameTasks.ParallelFor(p.marks->m_height, [&](int32_t row) {
		// A row writes only its own range of marks, so rows running at once do not touch the same
		// cell.
		for (int64_t i = row * width, end = i + width; i < end; ++i) {
			// A result of -1 keeps the existing mark. Other types are cut to their low byte before
			// they are stored, so 300 would be written as 44.
			const int32_t l = DrawPrefabType(p, mask, i);
			if (l != -1)
				marks[i] = MOR::uint16(l & 255);
		}
	});
	lua_pushboolean(L, true);
	return 1;
}

} // namespace VEX
