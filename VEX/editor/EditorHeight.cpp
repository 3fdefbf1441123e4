// Height editing on a snapshot: before a stroke the scripts store the
// terrain's heights, and every brush step recomputes the heights of its area
// from that snapshot, so a stroke never compounds on itself. None of these
// functions announces the change; the scripts do once the stroke is done.
#include <algorithm>
#include <cstring>
#include <memory>

#include "MOR/grids/crHierarchicalGrid.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geObject.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geWalkable.h"
#include "lua.hpp"

namespace EDIT {

using VEX::Terrain;

namespace {

constexpr char kStoreName[] = "EDIT::l_StoreOriginalHeightGrid";
constexpr char kCopyName[] = "EDIT::l_CopyFromOriginalHeight";
constexpr char kGetName[] = "EDIT::l_GetOriginalHeight";
constexpr char kAddName[] = "EDIT::l_AddToHeight";
constexpr char kMaskName[] = "EDIT::l_SetHeightWithMask";
constexpr char kLevelsName[] = "EDIT::l_ClampHeightToLevels";
constexpr char kWalkablesName[] = "EDIT::l_ClampHeightToWalkables";
constexpr char kObjectsZName[] = "EDIT::l_UpdateObjectsZ";

constexpr char kLevelStepTooSmall[] = "nStep >= 2";

// A computed height as a stored one: clamped to 0..65535 and truncated
// toward zero; NaN stores 0.
uint16_t StoredHeight(float h)
{
	// Written as a negated test because every comparison with NaN is false: a plain "h <= 0" would
	// let NaN through to the conversion.
	if (!(h > 0.0f))
		return 0;
	// The limit is applied before the cast, since converting a float outside the target's range is
	// undefined. 70000 gives 65535 and 12.9 gives 12.
	return h >= 65535.0f ? uint16_t(65535) : uint16_t(h);
}

// Calls fn(index) for every vertex of the rectangle, row by row.
template <class Fn>
void ForEachVertex(const Terrain& terrain, const VertexRect& rect, Fn fn)
{
	for (int32_t y = rect.y0; y < rect.y1; ++y) {
		// The same index serves the heights, the snapshot and the map-sized float grids, since all
		// are stored row by row at the map's width. The rectangle must lie within the map, as
		// nothing is checked here.
		const size_t row = size_t(y) * size_t(terrain.m_width);
		for (int32_t x = rect.x0; x < rect.x1; ++x)
			fn(row + size_t(x));
	}
}

// The terrain and its snapshot for a function that needs both; null after
// reporting what is missing.
Terrain* TerrainWithSnapshot(lua_State* L, const char* name)
{
	// Looks at the buffer, not at m_heightOrigFlag, so a snapshot stays usable after
	// l_ClearOriginalHeightGrid. Callers only have to push their own failure result.
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain) {
		Report(L, name, kNoTerrain);
		return nullptr;
	}
	if (!terrain->m_heightOrig) {
		Report(L, name, kNoHeightOrig);
		return nullptr;
	}
	return terrain;
}

} // namespace

int l_StoreOriginalHeightGrid(lua_State* L)
{
	// True only for exactly one argument that Lua counts as true; with none or with several the
	// flag is stored as false.
	const bool flag = lua_gettop(L) == 1 && lua_toboolean(L, 1);
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain) {
		Report(L, kStoreName, kNoTerrain);
		return 0;
	}
	const size_t count = size_t(terrain->m_width) * size_t(terrain->m_height);
	// The buffer is allocated once and reused by later strokes, which relies on the map keeping
	// its size. It may start uninitialized because the copy below fills all of it.
	if (!terrain->m_heightOrig)
		terrain->m_heightOrig = std::make_unique_for_overwrite<uint16_t[]>(count);
	memcpy(terrain->m_heightOrig.get(), terrain->m_heights, count * sizeof(uint16_t));
	terrain->m_heightOrigFlag = flag;
	return 0;
}

int l_ClearOriginalHeightGrid(lua_State*)
{
	// Drops the flag but keeps the buffer, so the next store needs no new allocation.
	if (Terrain* terrain = VEX::GetTerrain())
		terrain->m_heightOrigFlag = false;
	return 0;
}

int l_CopyFromOriginalHeight(lua_State* L)
{
	VEX::LuaGrid* grid = nullptr;
	MOR::Box box;
	int count;
	if (!ReadEditorArgs(L, kCopyName, 1, count, grid, box)) {
		lua_pushboolean(L, false);
		return 1;
	}
	Terrain* terrain = TerrainWithSnapshot(L, kCopyName);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	const char* error;
	// Null means the grid cannot be used as map-sized floats, and error then holds the reason to
	// report.
	float* cells = MapSizedFloatCells(grid, *terrain, false, error);
	if (!cells)
		return ReportFalse(L, kCopyName, error);
	// The floats receive stored units, not world units, which is also what l_AddToHeight and
	// l_SetHeightWithMask compute with.
	const uint16_t* original = terrain->m_heightOrig.get();
	ForEachVertex(*terrain, HeightRectOf(*terrain, count >= 2 ? &box : nullptr),
				  [&](size_t v) { cells[v] = float(original[v]); });
	lua_pushboolean(L, true);
	return 1;
}

int l_GetOriginalHeight(lua_State* L)
{
	MOR::Point point;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, point);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kGetName, status);
		lua_pushboolean(L, false);
		return 1;
	}
	Terrain* terrain = TerrainWithSnapshot(L, kGetName);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	// A point outside the map reads the nearest border vertex instead of failing.
	const int32_t x = std::clamp(point.x / Terrain::kCellSize, 0, terrain->m_width - 1);
	const int32_t y = std::clamp(point.y / Terrain::kCellSize, 0, terrain->m_height - 1);
	// Stored heights count in steps of two world units, so a stored 5000 is returned as 10000.
	lua_pushnumber(L, lua_Number(terrain->m_heightOrig[size_t(y) * size_t(terrain->m_width) + size_t(x)]) * 2);
	return 1;
}

int l_AddToHeight(lua_State* L)
{
	VEX::LuaGrid* grid = nullptr;
	FloatArg factor{1.0f};
	MOR::Box box;
	int count;
	if (!ReadEditorArgs(L, kAddName, 1, count, grid, factor, box)) {
		lua_pushboolean(L, false);
		return 1;
	}
	Terrain* terrain = TerrainWithSnapshot(L, kAddName);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	const char* error;
	const float* cells = MapSizedFloatCells(grid, *terrain, false, error);
	if (!cells)
		return ReportFalse(L, kAddName, error);
	const uint16_t* original = terrain->m_heightOrig.get();
	// Opened after the checks have passed, so a call that fails never starts a write.
	Terrain::HeightWrite write;
	uint16_t* heights = terrain->m_heights;
	const float k = factor.value;
	// Original 1000, factor 0.5 and a grid value of -300 store 850. Vertices outside the rectangle
	// keep their current height, not the snapshot's.
	ForEachVertex(*terrain, HeightRectOf(*terrain, count >= 3 ? &box : nullptr),
				  [&](size_t v) { heights[v] = StoredHeight(float(original[v]) + k * cells[v]); });
	lua_pushboolean(L, true);
	return 1;
}

int l_SetHeightWithMask(lua_State* L)
{
	// Form 1: grid, mask, box. Any other shape is form 2: a height, the
	// mask, an optional box and an optional mode.
	VEX::LuaGrid* grid = nullptr;
	VEX::LuaGrid* mask = nullptr;
	MOR::Box box;
	// The readers return null on success and are tried without a report, because a mismatch here
	// is no error but leads on to form 2.
	const bool gridForm = lua_gettop(L) == 3 && !VEX::LuaCheckGrid(L, 1, grid) && !VEX::LuaCheckGrid(L, 2, mask) &&
						  !VEX::LuaReadArg(L, 3, box);
	if (gridForm) {
		Terrain* terrain = TerrainWithSnapshot(L, kMaskName);
		if (!terrain) {
			lua_pushboolean(L, false);
			return 1;
		}
		const char* error;
		const float* target = MapSizedFloatCells(grid, *terrain, false, error);
		// The mask is looked at only if the target grid was accepted, so error still describes the
		// first one that failed.
		const float* weights = target ? MapSizedFloatCells(mask, *terrain, true, error) : nullptr;
		if (!weights)
			return ReportFalse(L, kMaskName, error);
		const uint16_t* original = terrain->m_heightOrig.get();
		Terrain::HeightWrite write;
		uint16_t* heights = terrain->m_heights;
		ForEachVertex(*terrain, HeightRectOf(*terrain, &box), [&](size_t v) {
			const float m = weights[v];
			// The mask value is the share of the target: original 1000, target 2000 and mask 0.25
			// store 1250. A mask of 0 brings the original height back.
			heights[v] = StoredHeight(float(original[v]) * (1.0f - m) + m * target[v]);
		});
		lua_pushboolean(L, true);
		return 1;
	}

	int32_t height = 0;
	const MOR::Box* area = nullptr;
	const char* mode = nullptr;
	int count;
	if (lua_type(L, 1) != LUA_TNUMBER) {
		// A count below three reports before the kind of the first argument.
		VEX::LuaArgsStatus status;
		if (status.Begin(L, 4, 3) < 3)
			return ReportFalse(L, kMaskName, VEX::ErrInvalidArgCount);
		return ReportFalse(L, kMaskName, VEX::ErrExpectedNumber);
	}
	if (!ReadEditorArgs(L, kMaskName, 3, count, height, mask)) {
		lua_pushboolean(L, false);
		return 1;
	}
	// Three arguments are required but the third may be nil; area then stays null and no box
	// limits the edit.
	if (!lua_isnil(L, 3)) {
		if (const char* error = VEX::LuaReadArg(L, 3, area))
			return ReportFalse(L, kMaskName, error);
	}
	if (count >= 4) {
		if (const char* error = VEX::LuaReadArg(L, 4, mode))
			return ReportFalse(L, kMaskName, error);
	}
	Terrain* terrain = TerrainWithSnapshot(L, kMaskName);
	if (!terrain) {
		lua_pushboolean(L, false);
		return 1;
	}
	const char* error;
	const float* weights = MapSizedFloatCells(mask, *terrain, true, error);
	if (!weights)
		return ReportFalse(L, kMaskName, error);
	// The comparison is exact, case included. Another mode text is accepted and simply sets no
	// limit.
	const bool raiseOnly = mode && strcmp(mode, "Raise Only") == 0;
	const bool lowerOnly = mode && strcmp(mode, "Lower Only") == 0;
	const uint16_t* original = terrain->m_heightOrig.get();
	Terrain::HeightWrite write;
	uint16_t* heights = terrain->m_heights;
	const float h = float(height);
	ForEachVertex(*terrain, HeightRectOf(*terrain, area), [&](size_t v) {
		// The given height is compared in stored units. With "Raise Only" and height 500, an
		// original of 600 is skipped and the vertex keeps its current value, while an original of
		// 400 with mask 0.5 becomes 450.
		const int32_t o = original[v];
		if ((raiseOnly && o >= height) || (lowerOnly && o <= height))
			return;
		const float m = weights[v];
		heights[v] = StoredHeight((1.0f - m) * float(o) + h * m);
	});
	lua_pushboolean(L, true);
	return 1;
}

// Works on the current heights and needs no snapshot, so a second call starts from the result of
// the first.
int l_ClampHeightToLevels(lua_State* L)
{
	int32_t base = 0, step = 0;
	MOR::Box box;
	VEX::LuaGrid* mask = nullptr;
	int count;
	if (!ReadEditorArgs(L, kLevelsName, 2, count, base, step, box, mask)) {
		lua_pushnil(L);
		return 1;
	}
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kLevelsName, kNoTerrain);
	// The levels are read through the mask and a remainder by the step: both
	// must be there.
	const char* error = kMaskNotFloat;
	const float* weights = mask ? MapSizedFloatCells(mask, *terrain, true, error) : nullptr;
	// Base and step come in world units and are halved to stored ones. A step of 1 becomes 0 and
	// is refused below, because the remainder would divide by zero.
	const int32_t b = base / 2;
	const uint16_t s = uint16_t(step / 2);
	if (!weights || s == 0) {
		Report(L, kLevelsName, weights ? kLevelStepTooSmall : error);
		lua_pushnil(L);
		return 1;
	}
	Terrain::HeightWrite write;
	uint16_t* heights = terrain->m_heights;
	ForEachVertex(*terrain, HeightRectOf(*terrain, count >= 3 ? &box : nullptr), [&](size_t v) {
		// The mask only switches vertices on or off here; its value does not blend.
		if (weights[v] == 0.0f)
			return;
		const int32_t c = heights[v];
		// Base 200 and step 100 give b = 100 and s = 50, so 173 drops to 150. Below the base the
		// remainder is negative and the height moves up instead: 80 becomes 100. The lower limit
		// matters for a negative base, whose levels can lie under 0.
		heights[v] = uint16_t(std::max(c - (c - b) % int32_t(s), 0));
	});
	lua_pushboolean(L, true);
	return 1;
}

int l_ClampHeightToWalkables(lua_State* L)
{
	MOR::Box box;
	int count;
	if (!ReadEditorArgs(L, kWalkablesName, 0, count, box)) {
		lua_pushnil(L);
		return 1;
	}
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kWalkablesName, kNoTerrain);
	const VertexRect rect = HeightRectOf(*terrain, count >= 1 ? &box : nullptr);
	// One test for the whole area spares the surface query at each vertex when there are no
	// walkables.
	if (VEX::HasWalkablesInBox(WorldBoxOf(rect))) {
		Terrain::HeightWrite write;
		uint16_t* heights = terrain->m_heights;
		for (int32_t y = rect.y0; y < rect.y1; ++y)
			for (int32_t x = rect.x0; x < rect.x1; ++x) {
				VEX::GameObject* object = nullptr;
				const int32_t z = VEX::GetWalkableSurfaceZAndObject(
					{x * Terrain::kCellSize, y * Terrain::kCellSize, MOR::nInvalidZ}, object);
				uint16_t& h = heights[size_t(y) * size_t(terrain->m_width) + size_t(x)];
				// Ten world units below the surface, in stored units: a surface at 1010 gives 500.
				// The value means something only when the query also found an object.
				const uint16_t pressed = uint16_t((z - 10) / 2);
				// Terrain is only ever lowered: with 500, a height of 520 is pressed down and one
				// of 480 stays.
				if (object && pressed < h)
					h = pressed;
			}
	}
	lua_pushboolean(L, true);
	return 1;
}

int l_UpdateObjectsZ(lua_State* L)
{
	MOR::Box box;
	VEX::LuaArgsStatus status;
	VEX::LuaCheckArgs(status, L, box);
	if (!status.ok) {
		VEX::LuaReportArgs(L, kObjectsZName, status);
		lua_pushboolean(L, false);
		return 1;
	}
	Terrain* terrain = VEX::GetTerrain();
	if (!terrain)
		return ReportFalse(L, kObjectsZName, kNoTerrain);
	// The grid is optional, and it is cleared as a whole, not just within the box.
	if (terrain->m_heightXor)
		terrain->m_heightXor->Fill(0);
	ResetObjectsZ(box);
	return 0;
}

} // namespace EDIT
