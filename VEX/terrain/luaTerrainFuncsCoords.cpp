// The terrain functions on world points: intersections of a line with the
// terrain surface, and conversions between world positions and pass-grid
// cells. Script coordinates are any 32-bit values; the arithmetic wraps in 32
// bits (done unsigned or in 64 bits), as the coordinates' own type would.
#include <cstdint>
#include <cstdlib>

#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaGameValues.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

const char* const kTerrainIntersectionName = "VEX::l_GetTerrainIntersection";
const char* const kGameToPathName = "VEX::l_GameToPath";

namespace {

constexpr char kPt1Invalid[] = "pt1.IsValid()";
constexpr char kPt1InvalidZ[] = "pt1.IsValidZ()";
constexpr char kPt2Invalid[] = "pt2.IsValid()";
constexpr char kPt2InvalidZ[] = "pt2.IsValidZ()";
constexpr char kNoTerrain[] = "pTerrain";
constexpr char kPtInvalid[] = "pt.IsValid()";

constexpr int32_t kPassCell = Terrain::kCellSize;
constexpr int32_t kPassLevel = Terrain::kLevelHeight;
constexpr int32_t kGroundLevel = -32768;
constexpr int32_t kInvalidCoord = INT32_MIN;

int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

// --- Intersections ----------------------------------------------------------------------------

using TerrainLineTest = bool (*)(MOR::Pointf&, const Terrain&, const MOR::Pointf&, const MOR::Pointf&, int32_t,
								 int32_t);

const char* CheckIntersectionEnds(const Point& p1, const Point& p2)
{
	if (!p1.IsValid())
		return kPt1Invalid;
	if (!p1.IsValidZ())
		return kPt1InvalidZ;
	if (!p2.IsValid())
		return kPt2Invalid;
	if (!p2.IsValidZ())
		return kPt2InvalidZ;
	return nullptr;
}

int IntersectTerrain(lua_State* L, TerrainLineTest test)
{
	const int count = lua_gettop(L);
	const bool numbers = lua_type(L, 1) == LUA_TNUMBER;
	PointOrObj p1, p2;
	const char* error = numbers ? LuaGetArgs(-1, count, L, 1, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z)
								: LuaGetArgs(-1, count, L, 1, p1, p2);
	// Equal ends, even invalid ones, make no line and no complaint.
	if (!error && static_cast<Point&>(p1) == static_cast<Point&>(p2))
		return 0;
	if (!error)
		error = CheckIntersectionEnds(p1, p2);
	const Terrain* terrain = GetTerrain();
	if (!error && !terrain)
		error = kNoTerrain;
	if (error) {
		LuaReportArgError(L, kTerrainIntersectionName, error, 1);
		return 0;
	}

	// Cast from the end above the ground toward the one below it, else from
	// the end farther from the ground (a tie: from the second).
	const int64_t d1 = int64_t(p1.z) - terrain->GetHeight(p1);
	const int64_t d2 = int64_t(p2.z) - terrain->GetHeight(p2);
	bool fromFirst;
	if (d1 > 0 && d2 < 0)
		fromFirst = true;
	else if (d1 < 0 && d2 > 0)
		fromFirst = false;
	else
		fromFirst = std::llabs(d1) > std::llabs(d2);
	const Point& s = fromFirst ? p1 : p2;
	const Point& e = fromFirst ? p2 : p1;
	const MOR::Pointf start{float(s.x), float(s.y), float(s.z)};
	const MOR::Pointf direction{float(WrapSub(e.x, s.x)), float(WrapSub(e.y, s.y)), float(WrapSub(e.z, s.z))};
	MOR::Pointf hit;
	if (!test(hit, *terrain, start, direction, terrain->m_worldWidth, terrain->m_worldHeight))
		return 0;
	// The hit lies on the map and on its surface: each coordinate converts.
	const Point at{int32_t(hit.x), int32_t(hit.y), int32_t(hit.z)};
	if (!numbers) {
		LuaPushPoint(L, at);
		return 1;
	}
	lua_pushinteger(L, at.x);
	lua_pushinteger(L, at.y);
	lua_pushinteger(L, at.z);
	return 3;
}

// --- Pass-grid coordinates --------------------------------------------------------------------

// Reads x, y and an optional z (nInvalidZ when absent), or one position.
// Reports and answers false on a bad call.
bool ReadPathPoint(lua_State* L, Point& p)
{
	const char* error = nullptr;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		LuaArgsStatus status;
		const int count = status.Begin(L, 3, 2);
		p.z = nInvalidZ;
		if (count < 2)
			error = ErrInvalidArgCount;
		else if (!LuaReadArgsAt<1>(status, count, L, p.x, p.y, p.z))
			error = status.message;
	} else {
		PointOrObj position;
		error = LuaGetArgs(-1, lua_gettop(L), L, 1, position);
		p = position;
	}
	if (!error && (p.x == kInvalidCoord || p.y == kInvalidCoord || p.z == kInvalidCoord))
		error = kPtInvalid;
	if (!error)
		return true;
	LuaReportArgError(L, kGameToPathName, error, 1);
	return false;
}

int PushZeroZero(lua_State* L)
{
	lua_pushinteger(L, 0);
	lua_pushinteger(L, 0);
	return 2;
}

// World x or y to its pass cell; the difference wraps, the quotient
// truncates toward zero.
int32_t ToPassCell(int32_t v) { return WrapSub(v, g_PassOrigin) / kPassCell; }
// A pass cell to the world coordinate of its centre.
int32_t PassCellCentre(int32_t cell) { return Wrap(int64_t(g_PassOrigin) + kPassCell / 2 + int64_t(kPassCell) * cell); }
int32_t ToPassLevel(int32_t z) { return z == nInvalidZ ? kGroundLevel : z / kPassLevel; }

int PushXYAndLevelZ(lua_State* L, int32_t x, int32_t y, int32_t level)
{
	lua_pushinteger(L, x);
	lua_pushinteger(L, y);
	if (level == kGroundLevel || level == nInvalidZ)
		return 2;
	lua_pushinteger(L, Wrap(int64_t(kPassLevel) * level));
	return 3;
}

} // namespace

int l_IntersectRay(lua_State* L) { return IntersectTerrain(L, Terrain::IntersectRay); }
int l_IntersectSegment(lua_State* L) { return IntersectTerrain(L, Terrain::IntersectSegment); }

int l_PathToGame(lua_State* L)
{
	Point p;
	if (!ReadPathPoint(L, p))
		return PushZeroZero(L);
	return PushXYAndLevelZ(L, PassCellCentre(p.x), PassCellCentre(p.y), p.z);
}

int l_GameToPath(lua_State* L)
{
	Point p;
	if (!ReadPathPoint(L, p))
		return PushZeroZero(L);
	lua_pushinteger(L, ToPassCell(p.x));
	lua_pushinteger(L, ToPassCell(p.y));
	lua_pushinteger(L, ToPassLevel(p.z));
	return 3;
}

int l_SnapToPath(lua_State* L)
{
	Point p;
	if (!ReadPathPoint(L, p))
		return PushZeroZero(L);
	return PushXYAndLevelZ(L, PassCellCentre(ToPassCell(p.x)), PassCellCentre(ToPassCell(p.y)), ToPassLevel(p.z));
}

} // namespace VEX
