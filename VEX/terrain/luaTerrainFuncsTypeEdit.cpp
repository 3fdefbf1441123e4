// Painting, finding and remapping terrain types, for scripts. The cell
// operations are the terrain's own (geTerrainEdit.cpp): a painted cell
// becomes its own unedited type and the changed area is announced.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "MOR/math/crRandom.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geTerrainTextures.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr char kSetTypeBoxName[] = "VEX::l_SetTypeBox";
constexpr char kSetTypeCircleName[] = "VEX::l_SetTypeCircle";
constexpr char kReplaceTypeCircleName[] = "VEX::l_ReplaceTypeCircle";
constexpr char kSetHeightAndTypeInLineName[] = "VEX::l_SetHeightAndTypeInLine";
constexpr char kFindTerrainTypeName[] = "VEX::l_FindTerrainType";
constexpr char kRemapTypeName[] = "VEX::l_RemapType";
constexpr char kHasRestoreTypeName[] = "VEX::l_HasRestoreType";
constexpr char kHasRestoreHeightName[] = "VEX::l_HasRestoreHeight";

constexpr char kCentreInvalid[] = "ptCenter.IsValid()";
constexpr char kTypeEditIntMap[] = "Expected map<int, int>";
constexpr char kRemapKeyRange[] = "it.first >= 0 && it.first < 0xff";
constexpr char kRemapValueRange[] = "it.second >= 0 && it.second < 0xff";

// The rebuild that follows a height edit: passability, walkable surfaces
// and roads of the box.
constexpr int32_t kLineEditRebuild = 0x411;

// Reports the problem against argument 1 and gives the script no results, unlike
// TypeEditReportNil, which returns an explicit nil. Each returns its result count, so callers can
// return the call directly.
int TypeEditReport(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

int TypeEditReportNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

// A value of [lo, hi] from the shared generator; lo itself, drawing
// nothing, when the range holds one value or none.
int64_t DrawInRange(int64_t lo, int64_t hi)
{
	// The early exit also keeps the modulus below from reaching zero, and a fixed range leaves the
	// generator's sequence untouched.
	if (lo >= hi)
		return lo;
	// Converting the draw to unsigned first keeps the remainder non-negative. For 100 to 300 the
	// modulus is 201, so the remainder runs from 0 to 200 and both ends can come up.
	return lo + int64_t(uint64_t(MOR::AsyncRand()) % uint64_t(hi - lo + 1));
}

} // namespace

// Bad arguments are reported and yield nil, while a call without a map does nothing and stays
// silent. The type is cut to its low byte, so 256 paints type 0.
int l_SetTypeBox(lua_State* L)
{
	Box box;
	int32_t type = 0;
	if (const char* error = LuaGetExactArgs(L, box, type))
		return TypeEditReportNil(L, kSetTypeBoxName, error);
	if (Terrain* t = GetTerrain())
		t->SetTypeBox(box, type & 0xFF);
	return 0;
}

int l_SetTypeCircle(lua_State* L)
{
	const int count = LuaCountArgs(L);
	Point c;
	int32_t r = 0, type = 0, steep = 0;
	// Only a count of exactly four selects the slope form. Any other count is read as the
	// three-argument form, whose reader then supplies the error.
	const char* error = count == 4 ? LuaGetArgs(-1, count, L, 1, c, r, type, steep)
									: LuaGetArgs(-1, count, L, 1, c, r, type);
	if (error)
		return TypeEditReportNil(L, kSetTypeCircleName, error);
	Terrain* t = GetTerrain();
	if (!t)
		return 0;
	if (count == 4)
		t->SetTypeCircleBySlope(c, r, type & 0xFF, steep & 0xFF);
	else
		t->SetTypeCircle(c, r, type & 0xFF);
	return 0;
}

int l_ReplaceTypeCircle(lua_State* L)
{
	Point c;
	int32_t r = 0, from = 0, to = 0;
	if (const char* error = LuaGetExactArgs(L, c, r, from, to))
		return TypeEditReportNil(L, kReplaceTypeCircleName, error);
	if (Terrain* t = GetTerrain())
		t->ReplaceTypeInCircle(c, r, from & 0xFF, to & 0xFF);
	return 0;
}

// Walks count evenly spaced points from a to b, both ends included, painting a type circle and
// shaping a height circle at each one with its own random radius and height.
int l_SetHeightAndTypeInLine(lua_State* L)
{
	Point a, b;
	int32_t count = 0, minRadius = 0, maxRadius = 0, minHeight = 0, maxHeight = 0, type = 0;
	if (const char* error = LuaGetExactArgs(L, a, b, count, minRadius, maxRadius, minHeight, maxHeight, type))
		return TypeEditReportNil(L, kSetHeightAndTypeInLineName, error);
	Terrain* t = GetTerrain();
	// Two points are the minimum because the interpolation divides by count - 1.
	if (!t || count < 2)
		return 0;
	// One end without a height makes the whole line heightless, since blending the invalid marker
	// with a real z would give meaningless heights.
	const bool flat = !a.IsValidZ() || !b.IsValidZ();
	Box changed{{0, 0, nInvalidZ}, {0, 0, nInvalidZ}};
	for (int64_t i = 0; i < count; ++i) {
		// Multiplying in 64 bits before dividing keeps the ends exact: from 0 to 1000 with a count
		// of 5 gives 0, 250, 500, 750 and 1000.
		auto along = [&](int32_t from, int32_t to) { return int32_t(from + (int64_t(to) - from) * i / (count - 1)); };
		const Point p{along(a.x, b.x), along(a.y, b.y), flat ? nInvalidZ : along(a.z, b.z)};
		// The radius is drawn before the height. Swapping the two lines would change the outcome
		// for the same generator state.
		const int32_t R = int32_t(DrawInRange(minRadius, maxRadius));
		const int32_t height = int32_t(DrawInRange(minHeight, maxHeight));
		t->SetTypeCircle(p, R, type & 0xFF);
		const Box box = t->SetHeightCircle(p, R / 2, R, height, 0);
		if (box.IsEmpty())
			continue;
		// The first changed box replaces the starting one instead of extending it, which would
		// pull the map's origin into the rebuilt area.
		if (changed.IsEmpty())
			changed = box;
		else
			changed.Extend(box);
	}
	// The rebuild runs once over the union of all height changes, after the last circle, not once
	// per point.
	if (!changed.IsEmpty() && g_Realm)
		g_Realm->RebuildGrids(changed, kLineEditRebuild, false);
	return 0;
}

// Takes a point, an object or an x, y pair, then a radius and the wanted types, and returns x, y
// and type of the n-th match, or nothing.
int l_FindTerrainType(lua_State* L)
{
	const int count = LuaCountArgs(L);
	Point c{0, 0, nInvalidZ};
	// Index of the radius argument: 2 after a point or object, 3 after an x, y pair. The later
	// arguments are found relative to it.
	int next = 2;
	const char* error = nullptr;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		error = LuaGetArgs(2, count, L, 1, c.x, c.y);
		next = 3;
	} else {
		PointOrObj position;
		error = LuaGetArgs(1, count, L, 1, position);
		if (!error)
			c = position;
	}
	int32_t radius = 0;
	if (!error)
		error = count < next + 1 ? ErrInvalidArgCount : LuaReadArg(L, next, radius);
	// One type, or the numbers of a table up to the first that is none.
	std::vector<uint8_t> wanted;
	if (!error) {
		const int at = next + 1;
		lua_Integer type;
		if (LuaToIntegerIfNumber(L, at, type)) {
			// A negative single type leaves the list empty, so the search ends without results and
			// without an error.
			if (type >= 0)
				wanted.push_back(uint8_t(type));
		} else if (lua_type(L, at) == LUA_TTABLE) {
			for (lua_Integer k = 1;; ++k) {
				lua_rawgeti(L, at, k);
				const bool number = LuaToIntegerIfNumber(L, -1, type);
				// The value is popped before the loop can end, so the stack stays level on both
				// paths.
				lua_pop(L, 1);
				if (!number)
					break;
				wanted.push_back(uint8_t(type));
			}
		} else {
			error = ErrExpectedNumber;
		}
	}
	// Matches still to be met. Without the argument, the first match is the answer.
	int64_t n = 1;
	if (!error && count >= next + 3)
		error = LuaReadArg(L, next + 3, n);
	if (error)
		return TypeEditReport(L, kFindTerrainTypeName, error);
	if (c.x == INT32_MIN || c.y == INT32_MIN)
		return TypeEditReport(L, kFindTerrainTypeName, kCentreInvalid);
	const Terrain* t = GetTerrain();
	if (!t)
		return TypeEditReport(L, kFindTerrainTypeName, kTerrainNoMapP);
	if (wanted.empty())
		return 0;
	const int32_t tw = t->m_typeWidth, th = t->m_typeHeight;
	// Cell ranges are half open and clipped to the map. A centre at 1500 with radius 600 gives 900
	// / 600 = 1 and 2700 / 600 = 4, so cells 1 to 3 are searched.
	const int64_t x0 = std::max<int64_t>(0, (int64_t(c.x) - radius) / 600);
	const int64_t x1 = std::min<int64_t>(tw, (int64_t(c.x) + radius + 1 + 599) / 600);
	const int64_t y0 = std::max<int64_t>(0, (int64_t(c.y) - radius) / 600);
	const int64_t y1 = std::min<int64_t>(th, (int64_t(c.y) + radius + 1 + 599) / 600);
	auto typeAt = [t, tw](int64_t i, int64_t j) { return t->m_types[size_t(j) * size_t(tw) + size_t(i)]; };
	auto isWanted = [&](uint8_t type) { return std::find(wanted.begin(), wanted.end(), type) != wanted.end(); };
	auto answer = [L](int64_t x, int64_t y, uint8_t type) {
		lua_pushinteger(L, x);
		lua_pushinteger(L, y);
		lua_pushinteger(L, type);
		return 3;
	};
	const int64_t ci = c.x / 600, cj = c.y / 600;
	// The cell under the centre is tried first, even if its middle lies outside the radius, and
	// answers with the caller's own coordinates. The decrement comes last in the condition, so
	// only matches count.
	if (ci >= x0 && ci < x1 && cj >= y0 && cj < y1 && isWanted(typeAt(ci, cj)) && --n <= 0)
		return answer(c.x, c.y, typeAt(ci, cj));
	const int64_t r2 = int64_t(radius) * radius;
	// The scan goes row by row from the lowest y, so the answer is the first in that order, not
	// the nearest. A cell belongs to the circle when its middle, 300 units in from its corner,
	// does.
	for (int64_t j = y0; j < y1; ++j)
		for (int64_t i = x0; i < x1; ++i) {
			const int64_t dx = i * 600 + 300 - c.x, dy = j * 600 + 300 - c.y;
			if (dx * dx + dy * dy <= r2 && isWanted(typeAt(i, j)) && --n <= 0)
				return answer(i * 600 + 300, j * 600 + 300, typeAt(i, j));
		}
	return 0;
}

int l_RemapType(lua_State* L)
{
	std::unordered_map<int32_t, int32_t> pairs;
	if (LuaCountArgs(L) != 1)
		return TypeEditReportNil(L, kRemapTypeName, ErrInvalidArgCount);
	if (!LuaReadIntMap(L, 1, pairs))
		return TypeEditReportNil(L, kRemapTypeName, kTypeEditIntMap);
	uint8_t table[256];
	// Entries left at 255 mean that no pair was given. The checks below refuse 255 as key and as
	// value, so the marker cannot be confused with a real pair.
	std::fill_n(table, 256, uint8_t(255));
	for (const auto& [from, to] : pairs) {
		// This check also keeps the key a valid index into the table. A bad pair ends the call
		// before the terrain is touched, so a remap is never half applied.
		if (from < 0 || from >= 0xFF)
			return TypeEditReportNil(L, kRemapTypeName, kRemapKeyRange);
		if (to < 0 || to >= 0xFF)
			return TypeEditReportNil(L, kRemapTypeName, kRemapValueRange);
		table[from] = uint8_t(to);
	}
	Terrain* t = GetTerrain();
	if (!t)
		return TypeEditReport(L, kRemapTypeName, kTerrainNoMap);
	t->RemapTypes(table);
	return 0;
}

int l_GetTerrainsCount(lua_State* L)
{
	lua_pushinteger(L, TerrainTextures::Count());
	return 1;
}

// Without a map this reports an error and still answers false. True means that the delta grid
// exists, even if it holds nothing but zeros.
int l_HasRestoreType(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		LuaReportArgError(L, kHasRestoreTypeName, kTerrainNoMapP, 1);
	lua_pushboolean(L, t && t->m_typeXor);
	return 1;
}

int l_HasRestoreHeight(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		LuaReportArgError(L, kHasRestoreHeightName, kTerrainNoMapP, 1);
	lua_pushboolean(L, t && t->m_heightXor);
	return 1;
}

} // namespace VEX
