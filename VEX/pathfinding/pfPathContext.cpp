/*
 * Loads the pathfinding classes from the script tables into g_PathContext and answers, for one
 * class, what a pass voxel costs and how high a unit stands at a point. ReadPathfindConfig works
 * in a fixed order: pass type names, grid-code table, water type, then the class rows, because
 * later steps look up what earlier ones stored. Realm::InitPathContexts runs it and then binds the
 * records to the terrain, whose grids the cost and height methods read. Flags worked out once per
 * row let GetPassCost skip the water and type lookups when they cannot change the cost.
 */
#include "VEX/pathfinding/pfPathContext.h"

#include <algorithm>
#include <cassert>
#include <string>

#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/script/luaThreads.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "lua/luaCore.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {
// Raised by the reading of the pathfinding classes.
int32_t s_maxPathDepth = 0;

constexpr int32_t kCell = Terrain::kCellSize;

bool InGrid(const MOR::Grid& grid, int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < grid.m_width && y < grid.m_height; }
// Reads outside the grid give its default value, so callers may pass cells beyond the edge.
uint32_t ValueOrDefault(const MOR::Grid& grid, int32_t x, int32_t y)
{
	return InGrid(grid, x, y) ? grid.GetValue(x, y) : grid.m_default;
}
} // namespace

std::vector<PassLayer> g_PathContext;
std::vector<MOR::StrID> g_PassTypeNames;

// An unknown name gives -1 here, while PassTypeIndex below gives 0 for it; the two are not
// interchangeable.
int32_t GetPassTypeIndex(MOR::StrID name)
{
	for (size_t i = 0; i < g_PassTypeNames.size(); ++i)
		if (g_PassTypeNames[i] == name)
			return int32_t(i);
	return -1;
}

std::vector<int32_t> g_PassGridTypes;
int32_t g_WaterPassType = 0;

int32_t GetMaxPathDepth() { return s_maxPathDepth; }

// The pointer goes into a vector that ReadPathfindConfig resizes, so it must not be kept across a
// reload.
PassLayer* GetPathContext(int32_t pfClass)
{
	assert(pfClass >= 0 && "pfClass >= 0");
	assert(size_t(pfClass) < g_PathContext.size() && "pfClass < g_PathContext.size()");
	return pfClass >= 0 && size_t(pfClass) < g_PathContext.size() ? &g_PathContext[size_t(pfClass)] : nullptr;
}

// --- Voxels -----------------------------------------------------------------------------------

PassPoint WorldToPassVoxel(PassPoint& out, const Point& p)
{
	// Tested before the arithmetic, which would turn the invalid point into an ordinary looking
	// cell.
	if (p == MOR::InvalidPoint) {
		out = {PassPoint::kGroundLevelCode, PassPoint::kGroundLevelCode, PassPoint::kGroundLevelCode};
		return out;
	}
	// Held in 64 bits so that the subtraction cannot overflow for coordinates near the int32
	// limits.
	const int64_t origin = g_PassOrigin;
	// Division truncates toward zero, so points up to 599 units below the origin also land in cell
	// 0. With origin 0, x 1250 gives cell 2.
	out.x = int16_t((p.x - origin) / kCell);
	out.y = int16_t((p.y - origin) / kCell);
	out.level = p.z == nInvalidZ ? PassPoint::kGroundLevelCode : int16_t(p.z / Terrain::kLevelHeight);
	return out;
}

// Each water value packs a tag and a height: the low two bits must be 2, the other bits of the low
// word are half the surface height. For 1402 the tag is 2 and the surface 1400 * 2 = 2800, so
// level 3 (z 2100) is under water and level 4 (z 2800) is not.
int32_t PassPoint::GetWaterPassType() const
{
	const Terrain* terrain = GetTerrain();
	if (!g_WaterPassType || !terrain || !terrain->m_water)
		return 0;
	const int32_t cx = int32_t(x) * kCell + terrain->m_passOrigin + kCell / 2;
	const int32_t cy = int32_t(y) * kCell + terrain->m_passOrigin + kCell / 2;
	// Water cells are 1200 units wide and counted from world zero, not from the pass origin, hence
	// the conversion to world units first.
	const uint32_t value = ValueOrDefault(*terrain->m_water, cx / 1200, cy / 1200);
	if (value < 4 || (value & 3) != 2)
		return 0;
	const int32_t surface = int32_t(value & 0xFFFC) * 2;
	const int32_t z = IsGround() ? GetWalkableSurfaceZ({cx, cy, nInvalidZ}) : int32_t(level) * Terrain::kLevelHeight;
	return z < surface ? g_WaterPassType : 0;
}

int32_t PassPoint::GetPassType() const
{
	if (g_WaterPassType)
		if (const int32_t water = GetWaterPassType())
			return water;
	const Terrain* terrain = GetTerrain();
	// Slot filters out level codes that have no grid before the terrain is asked.
	const MOR::Grid* grid = terrain && PassLayer::Slot(level) >= 0 ? terrain->FindPassTypeGrid(level) : nullptr;
	if (!grid)
		return 0;
	// One type cell covers two by two pass cells: pass cells 6 and 7 both read type cell 3.
	const uint32_t code = ValueOrDefault(*grid, x / 2, y / 2);
	// Code 0 means no type is painted, so the table's entry 0 is not consulted.
	return code && code < g_PassGridTypes.size() ? g_PassGridTypes[code] : 0;
}

// --- Passability and cost ---------------------------------------------------------------------

void PassLayer::BindPassGrids(Terrain* terrain)
{
	// The ground grids are bound as plain pointers, so replacing one calls for a new bind. The
	// level tables hold atomic pointers that are loaded at each lookup. Nothing here is owned by
	// the record.
	m_passGround = terrain ? terrain->m_passGround.get() : nullptr;
	m_passLevels = terrain ? terrain->LevelPassGrids() : nullptr;
	m_passTypeGround = terrain ? terrain->FindPassTypeGrid(Terrain::kGroundLevel) : nullptr;
	m_passTypeLevels = terrain ? terrain->LevelPassTypeGrids() : nullptr;
}

// The first rule that applies decides: clearance, then water, then the painted type, then type 0.
// The result can be pfImpassableCost, so callers must compare before adding it to a path cost.
int32_t PassLayer::GetPassCost(const PassPoint& voxel) const
{
	// Widened because the radius comes from a script and voxel.x + r could overflow 32 bits.
	const int64_t r = large_unit_pass_radius;
	if (r != 0) {
		const PassGrid* grid = GetPassGrid(voxel.level);
		if (!grid)
			return large_unit_collision_cost;
		if (r > 0) {
			// Radius 1 at cell (10, 10) covers columns 9 to 11 and rows 9 to 11. A square that
			// sticks out of the grid counts as a collision, even if its inner cells are free.
			const int64_t x0 = voxel.x - r, x1 = voxel.x + r, y0 = voxel.y - r, y1 = voxel.y + r;
			if (x0 < 0 || y0 < 0 || x1 >= grid->m_width || y1 >= grid->m_height)
				return large_unit_collision_cost;
			for (int64_t x = x0; x <= x1; ++x) {
				int32_t row = int32_t(y0);
				// A column is free only when the scan has carried row past y1; stopping earlier
				// means a cell of the square is blocked.
				if (!grid->ScanColumnRun(int32_t(x), row, int32_t(y1 + 1)) || row < y1 + 1)
					return large_unit_collision_cost;
			}
		} else if (!ValueOrDefault(*grid, voxel.x, voxel.y)) {
			return large_unit_collision_cost;
		}
	}
	// Skipped when water costs the same as type 0, which saves the surface lookup per voxel.
	if (m_waterMatters)
		if (const int32_t type = voxel.GetWaterPassType())
			return Cost(type);
	if (m_passTypeGridsMatter) {
		// Levels past the last have no pass types.
		if (Slot(voxel.level) < 0)
			return Cost(0);
		if (const MOR::Grid* grid = GetPassTypeGrid(voxel.level)) {
			const uint32_t code = ValueOrDefault(*grid, voxel.x / 2, voxel.y / 2);
			if (code)
				return Cost(code < g_PassGridTypes.size() ? g_PassGridTypes[code] : 0);
		}
	}
	return Cost(0);
}

// --- Reading the classes ----------------------------------------------------------------------

namespace {

// The value at the top as an integer when it is a number or a numeric
// string; the top is popped.
bool PopInteger(lua_State* L, int64_t& out)
{
	// A number without an exact integer value, such as 2.5, leaves ok at 0 and out untouched; 2.0
	// and "7" are accepted.
	int ok = 0;
	const lua_Integer v = lua_isnumber(L, -1) ? lua_tointegerx(L, -1, &ok) : 0;
	lua_pop(L, 1);
	if (ok)
		out = v;
	return ok != 0;
}

// A string, or a number in its string form; false for anything else.
bool ToName(lua_State* L, int index, std::string& out)
{
	const int type = lua_type(L, index);
	if (type != LUA_TSTRING && type != LUA_TNUMBER)
		return false;
	// Converting the original would change the caller's value, so a copy is converted. The text is
	// copied out before the pop, because Lua guarantees the pointer only while the string is on
	// the stack.
	lua_pushvalue(L, index); // tolstring converts a number in place
	size_t n = 0;
	const char* text = lua_tolstring(L, -1, &n);
	out.assign(text, n);
	lua_pop(L, 1);
	return true;
}

// The pass-type index of the value at index: its name's first match, 0 for
// none.
int32_t PassTypeIndex(lua_State* L, int index)
{
	// The first declared type also has index 0, so a result of 0 does not tell it from an unknown
	// name. Naming it as the water type therefore leaves water unconfigured.
	std::string name;
	if (!ToName(L, index, name))
		return 0;
	const MOR::StrID id(name.data(), int64_t(name.size()));
	for (size_t i = 0; i < g_PassTypeNames.size(); ++i)
		if (g_PassTypeNames[i] == id)
			return int32_t(i);
	return 0;
}

// A missing or non-integer key leaves the field as it was, which is how defaults work. Only the
// low 32 bits are kept: 4294967295 becomes -1 in a signed field and a full mask in an unsigned
// one.
template <class T>
void ReadField(lua_State* L, int row, const char* key, T& field)
{
	lua_getfield(L, row, key);
	int64_t v;
	if (PopInteger(L, v))
		field = T(uint32_t(uint64_t(v)));
}

// Expects the type names, grid codes and water type to be loaded, since the flags are derived from
// them and from the costs read here.
void ReadRow(lua_State* L, int row, PassLayer& c, const std::vector<std::string>& names)
{
	ReadField(L, row, "depth", c.depth);
	// Keeps a running maximum over the rows: depths 5000 and then 3000 leave 5000. A negative
	// depth is huge as unsigned and saturates at kMaxPathDepth.
	s_maxPathDepth = int32_t(std::clamp(uint32_t(c.depth), uint32_t(s_maxPathDepth), uint32_t(kMaxPathDepth)));
	ReadField(L, row, "min_depth", c.min_depth);
	ReadField(L, row, "max_path_search_radius_coef", c.max_path_search_radius_coef);
	c.m_costs[0] = 100;
	for (size_t i = 0; i < names.size(); ++i) {
		// Type 0 defaults to 100 and is read first; the others default to its cost. If type 0
		// costs 150 and the row omits type 1, type 1 costs 150 too.
		int32_t cost = i == 0 ? 100 : c.m_costs[0];
		ReadField(L, row, names[i].c_str(), cost);
		c.m_costs[i] = cost;
	}
	// Slots past the declared types may hold stale values, so they are left out of the search;
	// slot 0 counts even when no type is declared.
	const auto types = size_t(std::max<size_t>(names.size(), 1));
	c.m_hasImpassableType = std::find(c.m_costs.begin(), c.m_costs.begin() + types, pfImpassableCost) !=
							c.m_costs.begin() + types;
	c.m_passTypeGridsMatter = false;
	// Starts at 1 because code 0 stands for no type.
	for (size_t g = 1; g < g_PassGridTypes.size(); ++g)
		if (g_PassGridTypes[g] && c.Cost(g_PassGridTypes[g]) != c.m_costs[0])
			c.m_passTypeGridsMatter = true;
	c.m_waterMatters = g_WaterPassType != 0 && c.Cost(g_WaterPassType) != c.m_costs[0];
	ReadField(L, row, "large_unit_collision_cost", c.large_unit_collision_cost);
	ReadField(L, row, "large_unit_pass_radius", c.large_unit_pass_radius);
	ReadField(L, row, "tunnel_mask", c.tunnel_mask);
	ReadField(L, row, "tunnel_flags", c.tunnel_flags);
	ReadField(L, row, "pass_grid", c.pass_grid);
	c.pass_grid = 0; // the one grid set
	ReadField(L, row, "task_sleep", c.task_sleep);
	ReadField(L, row, "heuristic_mul", c.heuristic_mul);
	ReadField(L, row, "heuristic_start_depth", c.heuristic_start_depth);
}

} // namespace

void ReadPathfindConfig(lua_State* L)
{
	if (!L)
		L = GetCurrentScriptState();
	g_PassTypeNames.clear();
	g_PassGridTypes.clear();
	g_WaterPassType = 0;
	if (!L) {
		// Without a script state no class survives, so GetPathContext has no record to return.
		g_PathContext.clear();
		s_maxPathDepth = 0;
		return;
	}
	const int top = lua_gettop(L);

	// Types past the cost table are not kept.
	std::vector<std::string> names;
	if (lua_getglobal(L, "pathfind_pass_types") == LUA_TTABLE) {
		const lua_Integer n = std::clamp<lua_Integer>(luaL_len(L, -1), 0, kMaxPassTypes);
		names.resize(size_t(n));
		for (lua_Integer i = 1; i <= n; ++i) {
			lua_geti(L, -1, i);
			// An entry that is not a name stays an empty string, so later types keep their
			// positions and cost slots.
			ToName(L, -1, names[size_t(i - 1)]);
			lua_pop(L, 1);
		}
	}
	lua_settop(L, top);
	// The local strings are kept beside the ids because ReadRow needs the text as table keys.
	for (const std::string& name : names)
		g_PassTypeNames.emplace_back(name.data(), int64_t(name.size()));

	if (lua_getglobal(L, "pathfind_pass_grid_types") == LUA_TTABLE) {
		const lua_Integer n = std::max<lua_Integer>(luaL_len(L, -1), 0);
		g_PassGridTypes.assign(size_t(std::min<lua_Integer>(n, 0x10000)), 0);
		for (size_t i = 0; i < g_PassGridTypes.size(); ++i) {
			lua_geti(L, -1, lua_Integer(i + 1));
			// Lua counts from 1, so the table's third entry describes grid code 2.
			g_PassGridTypes[i] = PassTypeIndex(L, -1);
			lua_pop(L, 1);
		}
	}
	lua_settop(L, top);

	lua_getglobal(L, "pathfind_water_pass_type");
	g_WaterPassType = PassTypeIndex(L, -1);
	lua_settop(L, top);

	// ReadRow only raises the depth, so it must restart at 0 or a reload could not lower it.
	s_maxPathDepth = 0;
	if (lua_getglobal(L, "pathfind") == LUA_TTABLE) {
		const lua_Integer n = std::clamp<lua_Integer>(luaL_len(L, -1), 0, 0x10000);
		g_PathContext.resize(size_t(n));
		const int rows = lua_gettop(L);
		for (lua_Integer r = 1; r <= n; ++r) {
			// An entry that is not a table leaves its record unchanged, but the record still
			// exists, so class numbers do not shift.
			if (lua_geti(L, rows, r) == LUA_TTABLE)
				ReadRow(L, lua_gettop(L), g_PathContext[size_t(r - 1)], names);
			lua_settop(L, rows);
		}
	} else {
		g_PathContext.clear();
	}
	lua_settop(L, top);
}

void Realm::InitPathContexts()
{
	// Binding follows the read because resizing may add records that have no grids yet.
	ReadPathfindConfig();
	for (PassLayer& context : g_PathContext)
		context.BindPassGrids(m_terrain.get());
}

// --- Step heights -----------------------------------------------------------------------------

namespace {

int32_t W(int32_t x, int32_t y) { return GetWalkableSurfaceZ(Point{x, y, nInvalidZ}); }

} // namespace

// Starts from the height at the cell's centre and blends toward the neighbours on the point's
// side, leaving out impassable ones so that their heights do not distort the result. At 150 units
// from the centre, heights 1000 and 1400 give 1000 + 400 * 150 / 600 = 1100.
int32_t PassLayer::GetInterpolatedZ(const Point& point) const
{
	const MOR::Box& play = g_PlayableBox;
	const int32_t origin = g_PassOrigin;
	// The box's upper edge is exclusive; the inner max keeps the clamp bounds ordered when the box
	// is empty.
	const int32_t x = std::clamp(point.x, play.min.x, std::max(play.min.x, play.max.x - 1));
	const int32_t y = std::clamp(point.y, play.min.y, std::max(play.min.y, play.max.y - 1));
	const int32_t cx = (x - origin) / kCell, cy = (y - origin) / kCell;
	const int32_t ccx = cx * kCell + origin + kCell / 2, ccy = cy * kCell + origin + kCell / 2;
	const int64_t z0 = W(ccx, ccy);
	const int32_t dx = x - ccx, dy = y - ccy;
	const int32_t nx = dx >= 0 ? ccx + kCell : ccx - kCell, ny = dy >= 0 ? ccy + kCell : ccy - kCell;
	const int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
	auto passable = [this](int32_t px, int32_t py) {
		PassPoint v;
		WorldToPassVoxel(v, {px, py, nInvalidZ});
		return m_passGround && IsPassable(*m_passGround, v);
	};
	// Only one axis neighbour and the diagonal one pass: bilinear with the
	// missing corner taken at the height of its neighbour on the centre's
	// row or column.
	auto diagonal = [&](int64_t axisZ, int64_t along) {
		const int64_t z3 = W(nx, ny);
		return along + (z3 - axisZ) * ax * ay / (int64_t(kCell) * kCell);
	};
	if (dx != 0 && passable(nx, ccy)) {
		const int64_t z1 = W(nx, ccy);
		const int64_t zx = z0 + (z1 - z0) * ax / kCell;
		if (dy == 0)
			return int32_t(zx);
		// With both axis neighbours passable the two slopes are simply added and the diagonal cell
		// is not read.
		if (passable(ccx, ny))
			return int32_t(zx + (W(ccx, ny) - z0) * ay / kCell);
		if (passable(nx, ny))
			return int32_t(diagonal(z1, zx));
		return int32_t(zx);
	}
	if (dy == 0)
		return int32_t(z0);
	// Reached when the x neighbour is blocked or the point lies on the centre's column.
	if (passable(ccx, ny)) {
		const int64_t z2 = W(ccx, ny);
		const int64_t zy = z0 + (z2 - z0) * ay / kCell;
		if (dx != 0 && passable(nx, ny))
			return int32_t(diagonal(z2, zy));
		return int32_t(zy);
	}
	return int32_t(z0);
}

// May move the caller's point, and the height returned belongs to the moved point. If no passable
// point is found within 1000, the point stays and is measured where it is.
int32_t PassLayer::GetStepZ(Point& point, int32_t radius, int32_t tolerance) const
{
	PassPoint voxel;
	WorldToPassVoxel(voxel, point);
	const PassGrid* grid = GetPassGrid(voxel.level);
	if (!grid || !IsPassable(*grid, voxel)) {
		const Point found = FindNearestPassable(this, point, 1000, 0, 0, nullptr);
		if (found.x != int32_t(0x80000000) && found.y != int32_t(0x80000000) && found.z != int32_t(0x80000000))
			point = found;
	}
	const int64_t d = GetInterpolatedZ(point);
	const int64_t e = W(point.x, point.y);
	// Both bounds are strict. With interpolated 1000 and tolerance 50, a walkable height of 1040
	// wins, while 1050 is ignored; tolerance 0 always keeps the interpolated height.
	int64_t z = -tolerance < e - d && e - d < tolerance ? std::max(d, e) : d;
	if (radius <= 0)
		return int32_t(z);

	if (!m_passGround)
		return int32_t(z);
	// The look-around box in pass cells, inside the grid's outer ring.
	const int64_t x = point.x, y = point.y, origin = g_PassOrigin;
	const int64_t minX = std::max<int64_t>((x - radius - origin) / kCell, 1);
	const int64_t minY = std::max<int64_t>((y - radius - origin) / kCell, 1);
	const int64_t maxX = std::min<int64_t>((x + radius - origin + kCell - 1) / kCell, m_passGround->m_width - 1);
	const int64_t maxY = std::min<int64_t>((y + radius - origin + kCell - 1) / kCell, m_passGround->m_height - 1);
	const int64_t cx = (x - origin) / kCell, cy = (y - origin) / kCell;
	auto blocked = [this](int64_t i, int64_t j) {
		if (!InGrid(*m_passGround, int32_t(i), int32_t(j)))
			return true;
		return !IsPassable(*m_passGround, {int16_t(i), int16_t(j), PassPoint::kGroundLevelCode});
	};
	int64_t left = x - radius, right = x + radius, down = y - radius, up = y + radius;
	// Each scan walks outward from the point's cell and cuts the reach at the near edge of the
	// first blocked cell. With origin 0 and cell 8 blocked, left becomes 9 * 600 = 5400.
	for (int64_t i = cx - 1; i >= minX + 1; --i)
		if (blocked(i, cy)) {
			left = (i + 1) * kCell + origin;
			break;
		}
	for (int64_t i = cx + 1; i <= maxX - 1; ++i)
		if (blocked(i, cy)) {
			right = i * kCell + origin;
			break;
		}
	for (int64_t j = cy - 1; j >= minY + 1; --j)
		if (blocked(cx, j)) {
			down = (j + 1) * kCell + origin;
			break;
		}
	for (int64_t j = cy + 1; j <= maxY - 1; ++j)
		if (blocked(cx, j)) {
			up = j * kCell + origin;
			break;
		}
	// The reach is computed in 64 bits, so a large radius is clamped back into the int32 range.
	auto at = [](int64_t px, int64_t py) {
		return Point{int32_t(std::clamp<int64_t>(px, INT32_MIN, INT32_MAX)),
					 int32_t(std::clamp<int64_t>(py, INT32_MIN, INT32_MAX)), nInvalidZ};
	};
	for (const Point& probe : {at(left, y), at(right, y), at(x, down), at(x, up)}) {
		Point copy = probe;
		// Radius 0 ends the recursion after one level. The probe is copied because the call may
		// move it, and the highest result wins.
		z = std::max<int64_t>(z, GetStepZ(copy, 0, tolerance));
	}
	return int32_t(z);
}

} // namespace VEX
