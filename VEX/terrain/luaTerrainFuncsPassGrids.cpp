// The forced-passability grids map makers paint, direct edits of the pass
// grids (clearing boxes, closing the map's border and small passable
// pockets), and the pass grids as whole objects: rebuild, fingerprints,
// copies, a walk over their passable cells, the pass-type grids and an image
// of the ground grid.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageSave.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaExportsPass.h"
#include "VEX/terrain/luaTerrainArgs.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainPass.h"
#include "VEX/terrain/luaTerrainPassRead.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

namespace VEX {


namespace {

// Edits, rebuilds, fingerprints and copies the pass grids of the current terrain on behalf of
// scripts. Painted passability goes into the two forced grids; the outline and hole functions then
// ask the realm to rebuild the changed world box, while the box and SetPassability calls request
// no rebuild themselves. Clearing a box works on the pass grids directly and raises m_passId. The
// hole functions share a byte map from BuildHoleMap, which FillRegion floods, so the search for
// pockets does not touch the real grids. Functions that call back into a script compare the
// terrain and grid afterwards before going on.
constexpr char kIsForcedImpassableName[] = "VEX::l_IsForcedImpassable";
constexpr char kSetForcedImpassableBoxName[] = "VEX::l_SetForcedImpassableBox";
constexpr char kSetForcedImpassableOutlineName[] = "VEX::l_SetForcedImpassableOutline";
constexpr char kSetPassabilityName[] = "VEX::l_SetPassability";
constexpr char kFindAndFillHolesName[] = "VEX::l_FindAndFillPassabilityHoles";
constexpr char kFillHoleName[] = "VEX::l_FillPassabilityHole";
constexpr char kRebuildPassabilityName[] = "VEX::l_RebuildPassability";
constexpr char kForEachPassCenterName[] = "VEX::l_ForEachPassCenter";
constexpr char kHashGridsName[] = "VEX::l_HashGrids";
constexpr char kPassTypeClearName[] = "VEX::l_PassTypeClear";
constexpr char kPassTypeInvalidateName[] = "VEX::l_PassTypeInvalidate";
constexpr char kGetPassGridName[] = "VEX::l_GetPassGrid";
constexpr char kSavePassabilityName[] = "VEX::l_SavePassability";

constexpr char kForcedObject[] = "obj";
constexpr char kPassGridWidth[] = "gPass->m_width > 0";
constexpr char kPassMapEmpty[] = "vLevelToPassability.size() > 0";
constexpr char kExpectedFunction[] = "Expected function";
constexpr char kExpectedBoolOrNil[] = "Expected boolean or nil";

constexpr int32_t kRebuildAfterEdits = 0x411;
constexpr int32_t kOutlineWidth = 1000;
// Held in 64 bits so that cell and world arithmetic with it is done in 64 bits too.
constexpr int64_t kGridCell = Terrain::kCellSize;

int ReportGrids(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

void RebuildPassGrids(const MOR::Box& box, int32_t mask)
{
	// Without a realm no rebuild takes place, but marks already set in the forced grids stay.
	if (g_Realm)
		g_Realm->RebuildGrids(box, mask, false);
}

// The world box of pass cells x0..x1, y0..y1 (inclusive).
MOR::Box PassCellsToWorld(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
{
	// The cell range is inclusive and the world box ends at the far edge of its last cell, hence
	// the + 1: cells 2 to 4 run from 2 to 5 cell sizes past the origin.
	const int32_t o = g_PassOrigin;
	return {{int32_t(x0 * kGridCell + o), int32_t(y0 * kGridCell + o), MOR::nInvalidZ},
			{int32_t((x1 + 1) * kGridCell + o), int32_t((y1 + 1) * kGridCell + o), MOR::nInvalidZ}};
}

// One byte per pass cell: 1 where forced passability does not open a cell
// that is forced impassable or not passable on the ground, else 0.
std::vector<uint8_t> BuildHoleMap(const Terrain& terrain)
{
	const int32_t w = terrain.m_passWidth, h = terrain.m_passHeight;
	// A negative size would turn into a huge size_t; clamped to 0 it gives an empty map.
	std::vector<uint8_t> map(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), 0);
	const PassGrid* ground = terrain.m_passGround.get();
	const PassGrid* forcedOn = terrain.m_forcedPassable.get();
	const PassGrid* forcedOff = terrain.m_forcedImpassable.get();
	// A missing grid, or a cell outside one, reads as unset. Without a ground grid, then, every
	// cell that is not forced passable counts as blocked. A cell set in both forced grids counts
	// as open.
	auto bit = [](const PassGrid* grid, int32_t x, int32_t y) {
		return grid && grid->IsInside(x, y) && grid->GetValue(x, y) != 0;
	};
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x)
			map[size_t(y) * size_t(w) + size_t(x)] =
				!bit(forcedOn, x, y) && (bit(forcedOff, x, y) || !bit(ground, x, y)) ? 1 : 0;
	return map;
}

// Inclusive bounding box of the cells added to it. It starts inverted, so the first Add sets all
// four sides and Empty can tell that nothing was added. Adding (5, 7) and (3, 9) gives 3 to 5 by 7
// to 9.
struct HoleCells {
	int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
	void Add(int32_t x, int32_t y)
	{
		x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
	}
	bool Empty() const { return x1 < x0; }
};

} // namespace

// Floods the region that shares the start cell's value, joined through sides but not corners,
// writes mark into it and returns its cell count. If cells is given, the flooded cells are
// appended to it, packed with x in the low 16 bits and y in the high 16. Both coordinates must
// therefore fit in 16 bits. A start outside the map returns 0.
int64_t FillRegion(uint8_t* map, int32_t w, int32_t h, int32_t x, int32_t y, uint8_t mark,
				   std::vector<uint32_t>* cells)
{
	if (x < 0 || y < 0 || x >= w || y >= h)
		return 0;
	const uint8_t value = map[size_t(y) * size_t(w) + size_t(x)];
	// Needed for the loop to end: if mark equalled the value, flooded cells would still match and
	// be taken again without end.
	if (value == mark)
		return 0;
	int64_t filled = 0;
	std::vector<uint32_t> stack{uint32_t(x) | uint32_t(y) << 16};
	while (!stack.empty()) {
		const int32_t sx = int32_t(stack.back() & 0xFFFF), sy = int32_t(stack.back() >> 16);
		stack.pop_back();
		uint8_t* row = map + size_t(sy) * size_t(w);
		// A cell can be stacked from both the row above and the row below; by the second time its
		// run is already marked and is skipped.
		if (row[sx] != value)
			continue;
		// Widens the popped cell to its whole horizontal run, so the stack holds one entry per run
		// instead of one per cell.
		int32_t left = sx, right = sx;
		while (left > 0 && row[left - 1] == value)
			--left;
		while (right + 1 < w && row[right + 1] == value)
			++right;
		for (int32_t i = left; i <= right; ++i) {
			row[i] = mark;
			// Cell (5, 2) is stored as 2 * 65536 + 5 = 131077.
			if (cells)
				cells->push_back(uint32_t(i) | uint32_t(sy) << 16);
		}
		filled += right - left + 1;
		for (const int32_t ny : {sy - 1, sy + 1}) {
			if (ny < 0 || ny >= h)
				continue;
			const uint8_t* next = map + size_t(ny) * size_t(w);
			// Stacks one cell for each matching run under the span. For a span from 2 to 6 with
			// matches at 3, 4 and 6, that is 3 and 6. A run that begins left of the span is
			// entered at left and widened once it is popped.
			for (int32_t i = left; i <= right; ++i)
				if (next[i] == value && (i == left || next[i - 1] != value))
					stack.push_back(uint32_t(i) | uint32_t(ny) << 16);
		}
	}
	return filled;
}

int l_IsForcedImpassable(lua_State* L)
{
	MOR::Point p{0, 0, MOR::nInvalidZ};
	const char* error = nullptr;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		error = LuaGetExactArgs(L, p.x, p.y);
	} else if (const MOR::Point* point = LuaToPoint(L, 1)) {
		p = *point;
	} else if (GameObject* object = PassObjectAt(L, 1)) {
		p = PassObjectStoredPos(object);
	} else {
		error = kForcedObject;
	}
	if (error) {
		ReportGrids(L, kIsForcedImpassableName, error);
		lua_pushboolean(L, false);
		return 1;
	}
	const Terrain* terrain = GetTerrain();
	const PassGrid* grid = terrain ? terrain->m_forcedImpassable.get() : nullptr;
	bool set = false;
	// Without a grid or a valid position the answer is false. A cell outside the grid takes the
	// grid's default value.
	if (grid && p.IsValid()) {
		const int64_t x = (int64_t(p.x) - g_PassOrigin) / kGridCell, y = (int64_t(p.y) - g_PassOrigin) / kGridCell;
		set = (x >= 0 && y >= 0 && x < grid->m_width && y < grid->m_height ? grid->GetValue(int32_t(x), int32_t(y))
																			: grid->m_default) != 0;
	}
	lua_pushboolean(L, set);
	return 1;
}

int l_SetForcedImpassableBox(lua_State* L)
{
	MOR::Box box;
	bool set = false;
	LuaArgsStatus status;
	bool read;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		int32_t x1 = 0;
		// LuaReadArg returns null on success, hence the negation; the remaining values are read
		// only once x1 has been. The numeric form carries no height, so both z values are invalid.
		read = !LuaReadArg(L, 1, x1) && LuaReadForcedImpassableTail(L, status, box.min.y, box.max.x, box.max.y, set);
		box.min.x = x1, box.min.z = box.max.z = MOR::nInvalidZ;
	} else {
		read = LuaReadBoxAndFlag(L, status, box, set);
	}
	if (!read) {
		LuaReportArgs(L, kSetForcedImpassableBoxName, status);
		lua_pushboolean(L, false);
		return 1;
	}
	// Without a terrain the call does nothing. No rebuild is requested here, unlike in the outline
	// function.
	if (Terrain* terrain = GetTerrain())
		terrain->MarkForcedImpassable(box, set ? 1 : 0);
	return 0;
}

int l_SetForcedImpassableOutline(lua_State* L)
{
	MOR::Box box;
	bool set = false;
	int32_t width = kOutlineWidth;
	LuaArgsStatus status;
	bool read;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		int32_t numbers[4] = {};
		read = LuaReadForcedOutlineArgs(L, status, numbers, set, width);
		box = {{numbers[0], numbers[1], MOR::nInvalidZ}, {numbers[2], numbers[3], MOR::nInvalidZ}};
	} else {
		if (const char* error = LuaReadArg(L, 1, box)) {
			ReportGrids(L, kSetForcedImpassableOutlineName, lua_gettop(L) < 1 ? ErrInvalidArgCount : error);
			lua_pushnil(L);
			return 1;
		}
		read = LuaReadForcedOutlineTail(L, status, set, width);
	}
	if (!read) {
		LuaReportArgs(L, kSetForcedImpassableOutlineName, status);
		lua_pushnil(L);
		return 1;
	}
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return 0;
	// The frame lies outside the box and is painted as four strips. For a box from 0 to 5000 both
	// ways and a width of 1000, the side strips cover x from -1000 to 0 and from 5000 to 6000 over
	// the full y range from -1000 to 6000. The other two cover x from 0 to 5000, so the corners
	// belong to the side strips and the inside stays untouched.
	const int32_t w = width, x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
	const uint32_t value = set ? 1 : 0;
	terrain->MarkForcedImpassable({{x0 - w, y0 - w, MOR::nInvalidZ}, {x0, y1 + w, MOR::nInvalidZ}}, value);
	terrain->MarkForcedImpassable({{x1, y0 - w, MOR::nInvalidZ}, {x1 + w, y1 + w, MOR::nInvalidZ}}, value);
	terrain->MarkForcedImpassable({{x0, y0 - w, MOR::nInvalidZ}, {x1, y0, MOR::nInvalidZ}}, value);
	terrain->MarkForcedImpassable({{x0, y1, MOR::nInvalidZ}, {x1, y1 + w, MOR::nInvalidZ}}, value);
	// One rebuild over the outer rectangle, after the four marks, so that it sees the finished
	// frame.
	RebuildPassGrids({{x0 - w, y0 - w, MOR::nInvalidZ}, {x1 + w, y1 + w, MOR::nInvalidZ}}, kRebuildAfterEdits);
	return 0;
}

int l_SetPassability(lua_State* L)
{
	LuaGrid* grid = nullptr;
	LuaIntBoolMap map;
	int32_t skip = 0;
	bool flag = false;
	LuaArgsStatus status;
	if (!LuaReadSetPassabilityArgs(L, status, grid, map, skip, flag)) {
		LuaReportArgs(L, kSetPassabilityName, status);
		lua_pushnil(L);
		return 1;
	}
	Terrain* terrain = GetTerrain();
	// The checks run in this order and the first failure is reported: empty grid, empty level map,
	// no terrain.
	const char* error = grid->m_width <= 0 ? kPassGridWidth : map.empty() ? kPassMapEmpty : !terrain ? kTerrainNoMapP : nullptr;
	if (error) {
		ReportGrids(L, kSetPassabilityName, error);
		lua_pushnil(L);
		return 1;
	}
	const int32_t pw = terrain->m_passWidth, ph = terrain->m_passHeight;
	const bool sameSize = grid->m_width == pw && grid->m_height == ph;
	for (int32_t y = 0; y < ph; ++y) {
		for (int32_t x = 0; x < pw; ++x) {
			// A grid of another size is stretched over the pass grid. With 100 cells across 400
			// pass cells, x = 250 reads cell 250 * 100 / 400 = 62. The 64-bit product cannot
			// overflow.
			const int64_t gx = sameSize ? x : int64_t(x) * grid->m_width / pw;
			const int64_t gy = sameSize ? y : int64_t(y) * grid->m_height / ph;
			const uint32_t raw = gx < grid->m_width && gy < grid->m_height ? grid->GetValue(int32_t(gx), int32_t(gy))
																			 : grid->m_default;
			const int32_t value = int32_t(raw);
			// The skip value is tested before the map, so it is ignored even when the map lists
			// it.
			if (value == skip)
				continue;
			const auto found = map.find(value);
			if (found == map.end())
				continue;
			// True paints the forced-passable grid and false the forced-impassable one. Bits are
			// only set here: neither grid is cleared first, so earlier marks remain.
			PassGrid* target = found->second ? terrain->m_forcedPassable.get() : terrain->m_forcedImpassable.get();
			if (target)
				target->SetValue(x, y, 1);
		}
	}
	return 0;
}

int l_ClearPassabilityBox(lua_State* L)
{
	MOR::Box box{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	LuaReadArg(L, 1, box);
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return 0;
	const MOR::Box pass = terrain->WorldBoxToPassBox(box);
	// The maximum side is exclusive, so equal bounds describe no cells and the call ends without a
	// change.
	if (pass.min.x >= pass.max.x || pass.min.y >= pass.max.y)
		return 0;
	// A box without heights clears the ground grid alone; one with heights clears the ground grid
	// and also the existing grids of levels min.z up to max.z - 1.
	const bool levels = pass.min.z != MOR::nInvalidZ;
	if (levels && pass.min.z >= pass.max.z)
		return 0;
	if (terrain->m_passGround)
		terrain->ClearPassabilityInBox(*terrain->m_passGround, Terrain::kGroundLevel, pass);
	if (levels)
		for (int32_t level = pass.min.z; level < pass.max.z; ++level)
			if (PassGrid* grid = terrain->LevelPassGrids()[level].load(std::memory_order_acquire))
				terrain->ClearPassabilityInBox(*grid, level, pass);
	// Lets a script notice the edit by comparing l_GetPassId values; the early returns above leave
	// the number as it was.
	++terrain->m_passId;
	return 0;
}

int l_CreateImpassableGuardingArea(lua_State*)
{
	if (Terrain* terrain = GetTerrain())
		terrain->SetBorderImpassable();
	return 0;
}

int l_FindAndFillPassabilityHoles(lua_State* L)
{
	// Pockets of up to minArea cells are closed, larger ones up to maxArea are returned as a list,
	// and the rest are left alone. With 50 and 200, a pocket of 30 is filled, 120 is listed and
	// 500 is ignored. With both at 0 nothing is filled or listed.
	lua_Integer minArea = 0, maxArea = 0;
	LuaToIntegerIfNumber(L, 1, minArea);
	LuaToIntegerIfNumber(L, 2, maxArea);
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportGrids(L, kFindAndFillHolesName, kTerrainNoMapP);
	const int32_t w = terrain->m_passWidth, h = terrain->m_passHeight;
	std::vector<uint8_t> map = BuildHoleMap(*terrain);
	std::vector<MOR::Point> listed;
	std::vector<uint32_t> cells;
	HoleCells filledBox;
	PassGrid* forced = terrain->m_forcedImpassable.get();
	// With a width of 0 the map is empty and the loop body does not run, so the division by w
	// below cannot meet a zero.
	for (size_t at = 0; at < map.size(); ++at) {
		if (map[at] != 0)
			continue;
		const int32_t x = int32_t(at % size_t(w)), y = int32_t(at / size_t(w));
		cells.clear();
		// Flooding takes the pocket's cells off 0, so the scan does not count the same pocket
		// again from a later cell.
		const int64_t n = FillRegion(map.data(), w, h, x, y, 2, &cells);
		for (const uint32_t cell : cells)
			map[size_t(cell >> 16) * size_t(w) + (cell & 0xFFFF)] = 1;
		if (n > minArea) {
			// The listed point is the centre of the first cell the row-by-row scan met: the
			// pocket's lowest row, and the lowest x in it.
			if (n <= maxArea)
				listed.push_back(PassCellCentre(x, y, PassVoxel::kGroundLevelCode));
			continue;
		}
		for (const uint32_t cell : cells) {
			const int32_t cx = int32_t(cell & 0xFFFF), cy = int32_t(cell >> 16);
			if (forced)
				forced->SetValue(cx, cy, 1);
			filledBox.Add(cx, cy);
		}
	}
	// One rebuild covers the bounding box of all filled pockets instead of one for each, so cells
	// between distant pockets are included.
	if (!filledBox.Empty())
		RebuildPassGrids(PassCellsToWorld(filledBox.x0, filledBox.y0, filledBox.x1, filledBox.y1), kRebuildAfterEdits);
	lua_createtable(L, int(listed.size()), 0);
	for (size_t i = 0; i < listed.size(); ++i) {
		LuaPushPoint(L, listed[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

int l_FillPassabilityHole(lua_State* L)
{
	MOR::Point p{0, 0, MOR::nInvalidZ};
	LuaReadArg(L, 1, p);
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportGrids(L, kFillHoleName, kTerrainNoMapP);
	const int32_t w = terrain->m_passWidth, h = terrain->m_passHeight;
	const int64_t x = (int64_t(p.x) - g_PassOrigin) / kGridCell, y = (int64_t(p.y) - g_PassOrigin) / kGridCell;
	// A position outside the pass grid has no cell to start from, and the call ends without a
	// change or a report.
	if (x < 0 || y < 0 || x >= w || y >= h)
		return 0;
	// Uses the same map and flood as the scan over the whole terrain, but takes no size limit: the
	// whole region around the cell is forced impassable.
	std::vector<uint8_t> map = BuildHoleMap(*terrain);
	std::vector<uint32_t> cells;
	FillRegion(map.data(), w, h, int32_t(x), int32_t(y), 2, &cells);
	HoleCells box;
	PassGrid* forced = terrain->m_forcedImpassable.get();
	for (const uint32_t cell : cells) {
		const int32_t cx = int32_t(cell & 0xFFFF), cy = int32_t(cell >> 16);
		if (forced)
			forced->SetValue(cx, cy, 1);
		box.Add(cx, cy);
	}
	if (!box.Empty())
		RebuildPassGrids(PassCellsToWorld(box.x0, box.y0, box.x1, box.y1), kRebuildAfterEdits);
	return 0;
}

// --- The pass grids as objects ----------------------------------------------------------------------

uint64_t HashPassability(const Terrain& terrain)
{
	MOR::HashXXH64 hash;
	terrain.HashPassGrids(hash);
	return hash.Digest();
}

int l_RebuildPassability(lua_State* L)
{
	Terrain* terrain = GetTerrain();
	// Without an argument the box spans the whole world and has no height. A box that cannot be
	// read is reported, and nothing is rebuilt.
	MOR::Box box{{0, 0, MOR::nInvalidZ}, {terrain ? terrain->m_worldWidth : 0, terrain ? terrain->m_worldHeight : 0, MOR::nInvalidZ}};
	if (LuaCountArgs(L) >= 1) {
		if (const char* error = LuaReadArg(L, 1, box)) {
			ReportGrids(L, kRebuildPassabilityName, error);
			lua_pushboolean(L, false);
			return 1;
		}
	}
	if (terrain)
		RebuildPassGrids(box, esAllPassAndWalk);
	return 0;
}

int l_HashPassability(lua_State* L)
{
	const Terrain* terrain = GetTerrain();
	// Without a terrain the result is the digest of no input, so scripts get a number either way.
	lua_pushinteger(L, lua_Integer(terrain ? HashPassability(*terrain) : MOR::HashXXH64().Digest()));
	return 1;
}

int l_HashPassabilityTunnels(lua_State* L)
{
	// The tunnel map is asked for only while a terrain exists; a missing map or presence grid
	// gives 0.
	const TunnelMap* tunnels = GetTerrain() ? GetTunnelMap() : nullptr;
	const PassGrid* presence = tunnels ? tunnels->GetPresenceGrid() : nullptr;
	lua_pushinteger(L, lua_Integer(presence ? presence->GetHash() : 0));
	return 1;
}

int l_GetPassId(lua_State* L)
{
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return 0;
	lua_pushinteger(L, terrain->m_passId);
	return 1;
}

int l_GetPassGridsCount(lua_State* L)
{
	lua_pushinteger(L, 1);
	return 1;
}

int l_ForEachPassCenter(lua_State* L)
{
	const int count = LuaCountArgs(L);
	LuaFunction function;
	MOR::Box box;
	const char* error = count < 1 ? ErrInvalidArgCount : !lua_isfunction(L, 1) ? kExpectedFunction : nullptr;
	if (!error && count >= 2)
		error = LuaReadArg(L, 2, box);
	Terrain* terrain = error ? nullptr : GetTerrain();
	if (!error && !terrain)
		error = kTerrainNoMap;
	if (error) {
		ReportGrids(L, kForEachPassCenterName, error);
		lua_pushnil(L);
		return 1;
	}
	// The box has already been copied out, so the stack can be cut down to the function before it
	// is read and called.
	lua_settop(L, 1);
	LuaReadArg(L, 1, function);
	MOR::Box pass;
	if (count >= 2) {
		pass = terrain->WorldBoxToPassBox(box);
		// A box without a height selects no levels, so nothing is visited.
		if (pass.min.z == MOR::nInvalidZ)
			return 0;
	} else {
		// The default leaves out a border one cell wide: with a width of 100, x runs from 1 to 98,
		// as the maximum is exclusive.
		pass = {{1, 1, 0}, {terrain->m_passWidth - 1, terrain->m_passHeight - 1, Terrain::kPassLevels}};
	}
	std::vector<int32_t> row;
	// Clamped to the levels that exist, because the number is used as an array index right below.
	for (int32_t level = std::max(pass.min.z, 0); level < std::min(pass.max.z, Terrain::kPassLevels); ++level) {
		// A null slot means that the level has no grid. The acquire load makes what was written
		// before a matching release store visible here.
		const PassGrid* grid = terrain->LevelPassGrids()[level].load(std::memory_order_acquire);
		if (!grid)
			continue;
		bool stopped = false;
		ForEachSetPassCell(*grid, pass, row, [&](int32_t x, int32_t y) {
			// The callback cannot break off the walk, so after a stop the remaining cells just
			// return.
			if (stopped)
				return;
			const MOR::Point c = PassCellCentre(x, y, level);
			LuaBoolOrName ignored;
			function.CallXYZ(ignored, c.x, c.y, c.z);
			// The script may have replaced the terrain or this level's grid. The terrain is
			// compared first, so the old pointer is not followed once it is no longer current.
			stopped = GetTerrain() != terrain || terrain->LevelPassGrids()[level].load(std::memory_order_acquire) != grid;
		});
		if (stopped)
			return 0;
	}
	return 0;
}

int l_HashGrids(lua_State* L)
{
	bool skipPass = false;
	if (LuaCountArgs(L) >= 1 && !lua_isnil(L, 1)) {
		if (!lua_isboolean(L, 1)) {
			ReportGrids(L, kHashGridsName, kExpectedBoolOrNil);
			lua_pushboolean(L, false);
			return 1;
		}
		skipPass = lua_toboolean(L, 1);
	}
	const Terrain* terrain = GetTerrain();
	if (!terrain) {
		ReportGrids(L, kHashGridsName, kTerrainNoMapP);
		lua_pushboolean(L, false);
		return 1;
	}
	MOR::HashXXH64 hash;
	// Heights are hashed as two bytes a cell and types as one. The order of the updates is part of
	// the fingerprint; changing it changes the result for the same map.
	hash.Update(terrain->m_heights, size_t(terrain->m_width) * size_t(terrain->m_height) * 2);
	hash.Update(terrain->m_types, size_t(terrain->m_typeWidth) * size_t(terrain->m_typeHeight));
	// With a true argument the pass grids stay out, and the fingerprint covers just heights and
	// types.
	if (!skipPass)
		terrain->HashPassGrids(hash);
	lua_pushinteger(L, lua_Integer(hash.Digest()));
	return 1;
}

int l_PassTypeClear(lua_State* L)
{
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportGrids(L, kPassTypeClearName, kTerrainNoMapP);
	// Path tasks must have stopped before the grids are cleared, or one could still be reading
	// them.
	PathTask::StopAndWait();
	terrain->ClearPassTypeGrids();
	return 0;
}

int l_PassTypeInvalidate(lua_State* L)
{
	MOR::Box box;
	if (const char* error = LuaGetExactArgs(L, box))
		return ReportGrids(L, kPassTypeInvalidateName, error);
	// No path component keeps an area map between searches: nothing cached
	// depends on the pass types of the box.
	return 0;
}

int l_GetPassGrid(lua_State* L)
{
	int32_t z = MOR::nInvalidZ;
	if (LuaCountArgs(L) >= 1)
		if (const char* error = LuaReadArg(L, 1, z))
			return ReportGrids(L, kGetPassGridName, error);
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return 0;
	// No height selects the ground grid; any other is divided by the level height to give the
	// level.
	const int32_t level = z == MOR::nInvalidZ ? Terrain::kGroundLevel : z / Terrain::kLevelHeight;
	const PassGrid* grid = nullptr;
	// The ground level's number may also arrive cut to 16 bits, so both forms are accepted before
	// the range check.
	if (level == Terrain::kGroundLevel || level == int16_t(Terrain::kGroundLevel))
		grid = terrain->m_passGround.get();
	else if (level >= 0 && level < Terrain::kPassLevels)
		grid = terrain->LevelPassGrids()[level].load(std::memory_order_acquire);
	if (!grid)
		return 0;
	// The script gets a new grid of the type named by the source's persist id, filled from the
	// terrain's grid, and not the terrain's own object.
	LuaGrid* copy = NewGridByPersistId(L, grid->GetPersistID());
	if (!copy)
		return 0;
	copy->CopyFrom(*grid);
	return 1;
}

int l_DumpMemoryUsed(lua_State*) { return 0; }

int l_SavePassabilityToTga(lua_State* L)
{
	const Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportGrids(L, kSavePassabilityName, kTerrainNoMapP);
	// Tests for a real string, so a number is not taken as a file name. The call ends silently
	// here, and also when there is no ground grid.
	if (lua_type(L, 1) != LUA_TSTRING || !terrain->m_passGround)
		return 0;
	const PassGrid& grid = *terrain->m_passGround;
	const int32_t w = grid.m_width, h = grid.m_height;
	std::vector<uint32_t> pixels(size_t(w) * size_t(h));
	// Passable cells become 0 and the others have all 32 bits set; the rows are stored without
	// padding, which is why the stride below is w * 4 bytes.
	for (int32_t y = 0; y < h; ++y)
		for (int32_t x = 0; x < w; ++x)
			pixels[size_t(y) * size_t(w) + size_t(x)] = grid.GetValue(x, y) ? 0 : 0xFFFFFFFF;
	MOR::SaveImageTGA(lua_tostring(L, 1), pixels.data(), w, h, w * 4, MOR::fmt_unorm8_c4, MOR::kImageCodeC4);
	return 0;
}

} // namespace VEX
