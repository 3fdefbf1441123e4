// Pass types painted over a disc of one level, and whether water or dry land
// lies within a radius of a map position.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/terrain/luaTerrainArgs.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainPass.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {


namespace {

constexpr char kPassTypeCircleName[] = "VEX::l_PassTypeCircle";
constexpr char kPassTypeRadius[] = "nRadius >= 0";
constexpr char kPassTypeCentreValid[] = "ptCenter.IsValid()";
// The texts name the failed condition and are only reported, so they must be kept in line with the
// checks in LuaPassTypeCircle by hand.
constexpr char kPassTypeLevel[] =
	"cCenter.z == Cell::TerrainZ || cCenter.z >= PF_LEVEL_MIN && cCenter.z < PF_LEVEL_MAX";
constexpr char kPassTypeRange[] = "nType >= 0 && nType <= 3";
constexpr char kPassTypeNoGrid[] = "type_grid";

constexpr char kWaterLandName[] = "VEX::l_IsWaterLandNearby";
constexpr char kWaterLandNoMap[] = "terrain && POINT_INSIDE_MAP";

// A pass-type cell spans two terrain cells along each axis.
constexpr int64_t kPassTypeCell = 2 * Terrain::kCellSize;
constexpr int64_t kLatticeStep = 300;

// The pass-type column or row of a world coordinate, in 64 bits.
int64_t PassTypeIndexOf(int64_t v) { return (v - g_PassOrigin) / Terrain::kCellSize / 2; }

// A centre plus or minus its radius can leave the 32-bit range that a point holds; such corners
// are pulled back to its ends instead of wrapping.
int32_t PassTypeClampCorner(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN + 1, INT32_MAX - 1)); }

// The largest w with w * w <= n (n >= 0).
int64_t PassTypeISqrt(int64_t n)
{
	int64_t w = int64_t(std::sqrt(double(n)));
	while (w > 0 && w * w > n)
		--w;
	while ((w + 1) * (w + 1) <= n)
		++w;
	return w;
}

} // namespace

// The result is half-open, hence the + 1 on the upper corner. The lower corner is clamped only at
// 0 and the upper only at the grid size, so a box off the grid comes out empty: with w = 10,
// columns 12 to 14 become 12 to 10, and loops over it do nothing.
void WorldBoxToPassTypeBox(MOR::Box& out, const MOR::Point& minCorner, const MOR::Point& maxCorner, int32_t w, int32_t h)
{
	out.min = {int32_t(std::max<int64_t>(0, PassTypeIndexOf(minCorner.x))),
			   int32_t(std::max<int64_t>(0, PassTypeIndexOf(minCorner.y))), MOR::nInvalidZ};
	out.max = {int32_t(std::min<int64_t>(w, PassTypeIndexOf(maxCorner.x) + 1)),
			   int32_t(std::min<int64_t>(h, PassTypeIndexOf(maxCorner.y) + 1)), MOR::nInvalidZ};
}

// Returns the half-open box of the cells that changed, in pass-type indices, or an empty box if
// none did. A radius of 0 still covers the cell that holds the centre.
MOR::Box PaintPassTypeCircle(PassTypeGrid& grid, int64_t cx, int64_t cy, int64_t r, uint32_t type, bool orRule)
{
	MOR::Box changed{{0, 0, MOR::nInvalidZ}, {0, 0, MOR::nInvalidZ}};
	bool any = false;
	auto apply = [&](int32_t i, int32_t j) {
		const uint32_t v = grid.GetValue(i, j);
		// Cells that need no change stay out of the box. Under orRule that means the bits of type
		// are already there, as with v = 3 and type = 1; otherwise the values must be equal.
		if (orRule ? (v | type) == v : v == type)
			return;
		grid.SetValue(i, j, type);
		if (!any) {
			changed = {{i, j, MOR::nInvalidZ}, {i + 1, j + 1, MOR::nInvalidZ}};
			any = true;
			return;
		}
		changed.min.x = std::min(changed.min.x, i), changed.max.x = std::max(changed.max.x, i + 1);
		changed.min.y = std::min(changed.min.y, j), changed.max.y = std::max(changed.max.y, j + 1);
	};
	auto corner = [](int64_t v) { return PassTypeClampCorner(v); };
	MOR::Box outer, inner;
	WorldBoxToPassTypeBox(outer, {corner(cx - r), corner(cy - r), MOR::nInvalidZ}, {corner(cx + r), corner(cy + r), MOR::nInvalidZ},
						  grid.m_width, grid.m_height);
	// Half the side of a square that fits inside the disc, as 724/1024 is just under 1/sqrt(2).
	// For r = 1024, f is 724 and 2 * 724 * 724 = 1048352 stays below 1024 * 1024 = 1048576, so
	// these cells are painted without a distance test.
	const int64_t f = 724 * r / 1024;
	WorldBoxToPassTypeBox(inner, {corner(cx - f), corner(cy - f), MOR::nInvalidZ}, {corner(cx + f), corner(cy + f), MOR::nInvalidZ},
						  grid.m_width, grid.m_height);
	for (int32_t j = inner.min.y; j < inner.max.y; ++j)
		for (int32_t i = inner.min.x; i < inner.max.x; ++i)
			apply(i, j);

	const int64_t r2 = r * r;
	auto inside = [&](int32_t i, int32_t j) {
		const int64_t dx = g_PassOrigin + kPassTypeCell * i + Terrain::kCellSize / 2 - cx;
		const int64_t dy = g_PassOrigin + kPassTypeCell * j + Terrain::kCellSize / 2 - cy;
		return dx * dx + dy * dy <= r2;
	};
	// The four strips beside the inner square do need the distance test. The corner regions
	// between them are not visited, as they lie beyond f on both axes and so about r or more from
	// the centre.
	auto strip = [&](int32_t i0, int32_t i1, int32_t j0, int32_t j1) {
		for (int32_t j = j0; j < j1; ++j)
			for (int32_t i = i0; i < i1; ++i)
				if (inside(i, j))
					apply(i, j);
	};
	// The inner bounds are limited by the outer box, so a strip can't reach past the disc's bounds
	// when the inner square is empty at the grid's edge.
	strip(outer.min.x, std::min(inner.min.x, outer.max.x), inner.min.y, inner.max.y);
	strip(std::max(inner.max.x, outer.min.x), outer.max.x, inner.min.y, inner.max.y);
	strip(inner.min.x, inner.max.x, outer.min.y, std::min(inner.min.y, outer.max.y));
	strip(inner.min.x, inner.max.x, std::max(inner.max.y, outer.min.y), outer.max.y);

	if (any)
		grid.Compact(changed);
	return changed;
}

int LuaPassTypeCircle(lua_State* L, bool orRule, void (*stopPathTask)())
{
	MOR::Point centre;
	int32_t radius = 0, type = 0;
	const int count = lua_gettop(L);
	const MOR::Point* point = nullptr;
	// The forms are tried in turn: five numbers, then a point with two integers, then an object.
	// Only the last one reports its error, so arguments that fit no form get the object form's
	// message.
	if (!LuaGetExactArgs(L, centre.x, centre.y, centre.z, radius, type)) {
		// five numbers
	} else if (count == 3 && (point = LuaToPoint(L, 1)) && !LuaReadArg(L, 2, radius) && !LuaReadArg(L, 3, type)) {
		centre = *point;
	} else {
		GameObject* object = nullptr;
		if (const char* error = LuaReadObjectAndTwoInts(L, object, radius, type)) {
			LuaReportArgError(L, kPassTypeCircleName, error, 1);
			return 0;
		}
		bool noHeight = false;
		centre = GetGameObjectModel().GetStoredPos(object, noHeight);
		// An object without a height is placed on the ground by clearing z, but InvalidPoint is
		// left alone so that the validity check below still catches it.
		if (noHeight && !(centre == MOR::InvalidPoint))
			centre.z = MOR::nInvalidZ;
	}

	Terrain* terrain = GetTerrain();
	const char* error = nullptr;
	PassVoxel voxel;
	if (radius < 0)
		error = kPassTypeRadius;
	else if (uint32_t(type) > 3)
		error = kPassTypeRange;
	else if (!terrain)
		error = kTerrainNoMapP;
	else if (!centre.IsValid())
		error = kPassTypeCentreValid;
	else if (WorldToPassVoxel(voxel, centre); !voxel.IsGround() && PassLayer::Slot(voxel.level) < 0)
		error = kPassTypeLevel;
	PassTypeGrid* grid = nullptr;
	if (!error) {
		grid = voxel.IsGround() ? terrain->FindPassTypeGrid(voxel.level) : terrain->GetPassTypeGrid(voxel.level);
		if (!grid)
			error = kPassTypeNoGrid;
	}
	if (error) {
		LuaReportArgError(L, kPassTypeCircleName, error, 1);
		return 0;
	}

	// Runs after the checks, so a refused call doesn't interrupt path finding, and before the
	// first write, so the grid isn't changed under a running path task.
	stopPathTask();
	const MOR::Box changed = PaintPassTypeCircle(*grid, centre.x, centre.y, radius, uint32_t(type), orRule);
	// If nothing changed, Lua gets no value instead of an empty box.
	if (changed.min.x >= changed.max.x || changed.min.y >= changed.max.y)
		return 0;
	const int32_t origin = g_PassOrigin;
	constexpr int32_t cell = int32_t(kPassTypeCell);
	// Indices become world coordinates again; the upper corner is the outer edge of the last
	// changed cell.
	LuaPushBox(L, {{origin + cell * changed.min.x, origin + cell * changed.min.y, MOR::nInvalidZ},
				   {origin + cell * changed.max.x, origin + cell * changed.max.y, MOR::nInvalidZ}});
	return 1;
}

int l_PassTypeCircleOr(lua_State* L) { return LuaPassTypeCircle(L, true, &PathTask::StopAndWait); }
int l_PassTypeCircleSet(lua_State* L) { return LuaPassTypeCircle(L, false, &PathTask::StopAndWait); }

bool WalkWaterLandLattice(int64_t x, int64_t y, int64_t r, int32_t w, int32_t h,
						  MOR::FunctionRef<bool(int32_t sx, int32_t sy)> sample)
{
	if (r <= 0)
		return false;
	const int64_t r2 = r * r;
	// The last lattice value below 0 from v (< 0) on: every value before it
	// reads the same clamped edge.
	auto lastBeforeMap = [](int64_t v) { return v + (-1 - v) / kLatticeStep * kLatticeStep; };
	for (int64_t sy = y - r; sy < y + r; sy += kLatticeStep) {
		if (sy < 0)
			sy = lastBeforeMap(sy);
		const int64_t dy = sy - y, rest = r2 - dy * dy;
		if (rest >= 0) {
			// Half the width of the disc on this row, which limits the columns. For r = 500 and dy
			// = -200 it is 458, so the samples lie at x - 200, x + 100 and x + 400.
			const int64_t half = PassTypeISqrt(rest);
			// The first lattice column within half of x.
			int64_t sx = x - r + (r - half + kLatticeStep - 1) / kLatticeStep * kLatticeStep;
			for (; sx < x + r && sx - x <= half; sx += kLatticeStep) {
				if (sx < 0)
					sx = lastBeforeMap(sx);
				if (sample(int32_t(sx), int32_t(sy)))
					return true;
				// The first column at or past the width is sampled and then ends the row, because
				// later ones would read the same clamped edge. Rows stop at the height in the same
				// way.
				if (sx >= w)
					break;
			}
		}
		if (sy >= h)
			break;
	}
	return false;
}

namespace {

int LuaWaterLandNearby(lua_State* L, bool water)
{
	MOR::Point p{0, 0, MOR::nInvalidZ};
	int32_t radius = 0;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		if (const char* error = LuaGetExactArgs(L, p.x, p.y, radius)) {
			LuaReportArgError(L, kWaterLandName, error, 1);
			lua_pushboolean(L, false);
			return 1;
		}
	} else {
		LuaArgsStatus status;
		if (!LuaReadPositionAndRadius(L, status, p, radius)) {
			LuaReportArgs(L, kWaterLandName, status);
			lua_pushboolean(L, false);
			return 1;
		}
	}
	const Terrain* terrain = GetTerrain();
	// A position off the map is reported and returns no value, whereas unreadable arguments return
	// false.
	if (!terrain || p.x < 0 || p.y < 0 || p.x >= terrain->m_worldWidth || p.y >= terrain->m_worldHeight) {
		LuaReportArgError(L, kWaterLandName, kWaterLandNoMap, 1);
		return 0;
	}
	const bool found = WalkWaterLandLattice(
		p.x, p.y, radius, terrain->m_worldWidth, terrain->m_worldHeight, [terrain, water](int32_t sx, int32_t sy) {
			const MOR::Point sample{sx, sy, MOR::nInvalidZ};
			const int32_t ground = terrain->GetHeight(sample), surface = terrain->GetWaterHeight(sample);
			// Both comparisons are strict, so a sample where water and ground have equal height
			// counts as neither water nor land.
			return water ? surface > ground : ground > surface;
		});
	lua_pushboolean(L, found);
	return 1;
}

} // namespace

int l_IsWaterNearby(lua_State* L) { return LuaWaterLandNearby(L, true); }
int l_IsLandNearby(lua_State* L) { return LuaWaterLandNearby(L, false); }

} // namespace VEX
