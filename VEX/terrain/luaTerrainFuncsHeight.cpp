// The terrain functions that answer questions about the loaded map's height
// field and extent: heights, surface and terrain normals, slopes, area
// statistics, the map's size and clamping to it. None of them changes the
// terrain; each looks the terrain up at every call.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "MOR/math/crTrig.h"
#include "MOR/math/crVector.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainRead.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace VEX {

using MOR::Box;
using MOR::nInvalidZ;
using MOR::Point;

// The Lua entry points here share one path: read the arguments if there are any, fetch the
// terrain, sample it through the helpers at the top, and push integers, booleans, points or boxes.
// Nothing is kept between calls. A bad argument is reported and usually answered with a neutral
// value such as 0, false, the up normal or the argument itself, while a missing terrain often
// gives no value at all, so the two cases differ for scripts. Height vertices lie 600 world units
// apart, water cells are 1200 wide, and a stored 16-bit height is half the height scripts see.
const char* const kTerrainNoMap = "terrain";
const char* const kTerrainNoMapP = "pTerrain";
const char* const kTerrainNoGameTerrain = "GetGameTerrain()";
const char* const kTerrainPointInsideMap = "POINT_INSIDE_MAP";

namespace {

constexpr char kIsPointInBoundsName[] = "VEX::l_IsPointInBounds";
constexpr char kIsVerticalTerrainName[] = "VEX::l_IsVerticalTerrain";
constexpr char kGetHeightName[] = "VEX::l_GetHeight";
constexpr char kGetMinMaxHeightName[] = "VEX::l_GetMinMaxHeight";
constexpr char kGetSurfaceHeightName[] = "VEX::l_GetSurfaceHeight";
constexpr char kGetSurfaceNormalName[] = "VEX::l_GetSurfaceNormal";
constexpr char kGetTerrainNormalName[] = "VEX::l_GetTerrainNormal";
constexpr char kGetTerrainSlopeName[] = "VEX::l_GetTerrainSlope";
constexpr char kGetSlopeOrientationName[] = "VEX::l_GetSlopeOrientation";
constexpr char kGetAreaHeightName[] = "VEX::l_GetAreaHeight";
constexpr char kGetMapCenterName[] = "VEX::l_GetMapCenter";
constexpr char kClampPointName[] = "VEX::l_ClampPoint";
constexpr char kClampBoxName[] = "VEX::l_ClampBox";
constexpr char kClampVectorName[] = "VEX::l_ClampVector";
constexpr char kIsMapBoxName[] = "VEX::l_IsMapBox";

constexpr char kMinMaxCorner1Invalid[] = "p1.IsValid()";
constexpr char kMinMaxCorner2Invalid[] = "p2.IsValid()";
constexpr char kTerrainNormalRadius[] = "radius >= 0";

// An explicit corner holding this value in x, y or z is refused by ReadMinMaxHeightBox.
constexpr int32_t kMinMaxInvalidCoordinate = INT32_MIN;
// Straight up at length 4096. It is pushed as it stands, even when the script asked for another
// length.
constexpr Point kUpTerrainNormal{0, 0, 4096};

// Saturates instead of wrapping, so a sample offset past the 32-bit range stays on its own side of
// the map.
int32_t ClampHeightCoordinate(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Takes 64-bit coordinates so that callers can add or subtract an offset such as 500 or a radius
// without overflowing first.
Point HeightSamplePoint(int64_t x, int64_t y) { return {ClampHeightCoordinate(x), ClampHeightCoordinate(y), nInvalidZ}; }

// Returns 0, the count of Lua results, so an entry point can report and leave with no values in
// one return statement. Callers that owe the script a value ignore this result and push their own.
int ReportHeightQuery(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}

int PushHeightInt(lua_State* L, lua_Integer v)
{
	lua_pushinteger(L, v);
	return 1;
}

int PushHeightBool(lua_State* L, bool v)
{
	lua_pushboolean(L, v);
	return 1;
}

// The result of the normal functions when they have none.
int PushUpTerrainNormal(lua_State* L)
{
	LuaPushPoint(L, kUpTerrainNormal);
	return 1;
}

// Argument 1 as it came: the answer of the clamps that change nothing.
int ReturnClampedArgument(lua_State* L)
{
	// Dropping everything above slot 1 leaves the very value the script passed on top, so no new
	// object is made. With no argument at all the slot is filled with nil.
	lua_settop(L, 1);
	return 1;
}

// The surface that scripts stand on: the higher of the ground and the water.
int32_t SurfaceHeightAt(const Terrain& t, int64_t x, int64_t y)
{
	const Point p = HeightSamplePoint(x, y);
	return std::max(t.GetHeight(p), t.GetWaterHeight(p));
}

// A normal of nominal length 4096 times length / 4096; the products wrap in
// 32 bits.
int32_t ScaleNormalComponent(int32_t v, int32_t length)
{
	// The product is formed unsigned because signed overflow would be undefined. The cast back to
	// signed comes before the division, so negative components keep their sign and round towards
	// zero: -2048 at length 1000 gives -2048000 / 4096 = -500.
	return int32_t(uint32_t(v) * uint32_t(length)) / 4096;
}

// The ground's fall from x - 500 to x + 500 and from y - 500 to y + 500,
// with 1000 as the vertical: an unnormalised terrain normal.
Point HeightDifferences(const Terrain& t, int64_t x, int64_t y)
{
	// The samples are 1000 apart, which matches the vertical of 1000, so x / z is the gradient.
	// Ground rising from 1000 to 1200 along x gives x = -200: the vector leans downhill.
	return {t.GetHeight(HeightSamplePoint(x - 500, y)) - t.GetHeight(HeightSamplePoint(x + 500, y)),
			t.GetHeight(HeightSamplePoint(x, y - 500)) - t.GetHeight(HeightSamplePoint(x, y + 500)), 1000};
}

// The min and max of the stored values of vertex columns i0..i1 and rows
// j0..j1 (hi 0 and lo 0xFFFF when the range is empty).
void ScanStoredHeights(const Terrain& t, int64_t i0, int64_t j0, int64_t i1, int64_t j1, uint32_t& lo, uint32_t& hi)
{
	// These start values are what an empty range leaves behind. The caller must combine them with
	// real samples before using them.
	lo = 0xFFFF, hi = 0;
	for (int64_t j = j0; j <= j1; ++j) {
		// Both ends of the range are inclusive and are not checked here; the caller must clip them
		// to the vertex grid.
		const uint16_t* row = t.m_heights + j * t.m_width;
		for (int64_t i = i0; i <= i1; ++i) {
			lo = std::min<uint32_t>(lo, row[i]);
			hi = std::max<uint32_t>(hi, row[i]);
		}
	}
}

// Min and max height in a box: the whole map from every stored value, any
// other box from its inner vertices and the interpolated heights along its
// border.
void MinMaxHeightInBox(const Terrain& t, const Box& box, int32_t& minOut, int32_t& maxOut)
{
	// The comparison includes z, so only a box with nInvalidZ in both corners can match the map
	// and take the full scan.
	const Box map{{0, 0, nInvalidZ}, {t.m_worldWidth, t.m_worldHeight, nInvalidZ}};
	uint32_t lo, hi;
	if (box == map) {
		ScanStoredHeights(t, 0, 0, t.m_width - 1, t.m_height - 1, lo, hi);
		minOut = int32_t(lo) * 2, maxOut = int32_t(hi) * 2;
		return;
	}
	// The box's max is exclusive, so the last column and row that belong to it are one less. The
	// 64-bit type keeps that subtraction from overflowing.
	const int64_t minX = box.min.x, minY = box.min.y, lastX = int64_t(box.max.x) - 1, lastY = int64_t(box.max.y) - 1;
	// First vertex strictly past the min edge: min.x 600 gives column 2 at 1200, since the one at
	// 600 lies on the border and is sampled by widen. The lower limit 0 keeps the index inside the
	// grid.
	const int64_t i0 = std::max<int64_t>(minX / 600 + 1, 0), j0 = std::max<int64_t>(minY / 600 + 1, 0);
	// Last vertex strictly before lastX: max.x 1801 gives 1799 / 600 = 2, and the vertex at 1800
	// is left to the border samples.
	const int64_t i1 = std::min<int64_t>(t.m_width - 1, (int64_t(box.max.x) - 2) / 600);
	const int64_t j1 = std::min<int64_t>(t.m_height - 1, (int64_t(box.max.y) - 2) / 600);
	ScanStoredHeights(t, i0, j0, i1, j1, lo, hi);
	int32_t mn = int32_t(lo) * 2, mx = int32_t(hi) * 2;
	auto widen = [&](int64_t x, int64_t y) {
		const int32_t h = t.GetHeight(HeightSamplePoint(x, y));
		mn = std::min(mn, h);
		mx = std::max(mx, h);
	};
	// The four corners are sampled unconditionally, so a box too small to hold a vertex still gets
	// real heights in place of the scan's start values.
	widen(minX, minY);
	widen(minX, lastY);
	widen(lastX, minY);
	widen(lastX, lastY);
	// Then the points where the grid's inner rows and columns meet the box's border.
	for (int64_t j = j0; j <= j1; ++j) {
		widen(minX, j * 600);
		widen(lastX, j * 600);
	}
	for (int64_t i = i0; i <= i1; ++i) {
		widen(i * 600, minY);
		widen(i * 600, lastY);
	}
	minOut = mn, maxOut = mx;
}

// The box GetMinMaxHeight is asked about; null, or the message.
const char* ReadMinMaxHeightBox(lua_State* L, const Terrain* t, Box& box)
{
	const int count = LuaCountArgs(L);
	if (count == 0) {
		// The z values must stay nInvalidZ so that this box equals the whole-map box and takes the
		// full scan. Without a terrain the size is 0 and the caller reports the absence.
		box = {{0, 0, nInvalidZ}, {t ? t->m_worldWidth : 0, t ? t->m_worldHeight : 0, nInvalidZ}};
		return nullptr;
	}
	// A box is taken as given; its corners are not sorted, unlike those of the two forms below.
	if (const Box* given = LuaToBox(L, 1)) {
		box = *given;
		return nullptr;
	}
	Point p1{0, 0, nInvalidZ}, p2{0, 0, nInvalidZ};
	// The type of the first argument alone decides between four numbers and two points.
	const char* error = lua_type(L, 1) == LUA_TNUMBER ? LuaGetArgs(-1, count, L, 1, p1.x, p1.y, p2.x, p2.y)
													  : LuaGetArgs(-1, count, L, 1, p1, p2);
	if (error)
		return error;
	if (p1.x == kMinMaxInvalidCoordinate || p1.y == kMinMaxInvalidCoordinate || p1.z == kMinMaxInvalidCoordinate)
		return kMinMaxCorner1Invalid;
	if (p2.x == kMinMaxInvalidCoordinate || p2.y == kMinMaxInvalidCoordinate || p2.z == kMinMaxInvalidCoordinate)
		return kMinMaxCorner2Invalid;
	// The corners may come in any order: (900, 100) and (300, 700) give min (300, 100) and max
	// (900, 700). Their z is dropped, so two points spanning the map also match the whole-map
	// case.
	box = {{std::min(p1.x, p2.x), std::min(p1.y, p2.y), nInvalidZ},
		   {std::max(p1.x, p2.x), std::max(p1.y, p2.y), nInvalidZ}};
	return nullptr;
}

bool InsideHeightMap(const Terrain& t, const Point& p)
{
	// Half-open on both axes: a point at x equal to the world width is already outside.
	return p.x >= 0 && p.y >= 0 && p.x < t.m_worldWidth && p.y < t.m_worldHeight;
}

} // namespace

// --- Heights --------------------------------------------------------------------------------

int l_GetHeight(lua_State* L)
{
	Point p;
	// Can only become true in the second argument form, as LuaReadTerrainXY is given nothing but
	// the point.
	bool unedited = false;
	const char* error =
		LuaReadTerrainXY(L, p) ? nullptr : LuaReadTerrainPlace(L, LuaCountArgs(L), p, unedited);
	if (error) {
		ReportHeightQuery(L, kGetHeightName, error);
		return PushHeightInt(L, 0);
	}
	// Bad arguments have already been answered with 0; a missing terrain yields no value and no
	// report.
	const Terrain* t = GetTerrain();
	if (!t)
		return 0;
	// With restore deltas present, the height is computed from the current heights together with
	// them. Without them the current heights are the unedited ones as far as this function can
	// tell, and the normal lookup serves.
	if (unedited && t->m_heightXor)
		return PushHeightInt(L, GetTerrainHeightAt(p, t->m_heights, t->m_heightXor.get(), t->m_width, t->m_height));
	return PushHeightInt(L, t->GetHeight(p));
}

int l_GetSurfaceHeight(lua_State* L)
{
	Point p;
	const char* error = LuaReadTerrainXY(L, p) ? nullptr : LuaReadTerrainPlaceExact(L, p);
	if (error) {
		ReportHeightQuery(L, kGetSurfaceHeightName, error);
		return PushHeightInt(L, 0);
	}
	const Terrain* t = GetTerrain();
	if (!t)
		return 0;
	// A point off the map is answered with the surface at the map's origin. The move has to come
	// before the water lookup, whose cell index is not checked.
	if (!InsideHeightMap(*t, p))
		p = {0, 0, nInvalidZ};
	// Inside the map the water cell lies inside the water grid.
	const uint32_t water = t->m_water ? t->m_water->GetValue(p.x / 1200, p.y / 1200) : 0;
	// The two low bits of a water value are not height and are masked off before doubling: 1003
	// becomes 1000 and then 2000.
	return PushHeightInt(L, std::max(t->GetHeight(p), int32_t(water & 0xFFFC) * 2));
}

int l_GetMinMaxHeight(lua_State* L)
{
	// Fetched before the arguments are read, because the call without arguments needs the map's
	// size for its box.
	const Terrain* t = GetTerrain();
	Box box;
	const char* error = ReadMinMaxHeightBox(L, t, box);
	// An argument error takes precedence over a missing terrain, so just one message is reported.
	if (!error && !t)
		error = kTerrainNoMapP;
	int32_t mn = 0, mx = 0;
	if (error)
		ReportHeightQuery(L, kGetMinMaxHeightName, error);
	else
		MinMaxHeightInBox(*t, box, mn, mx);
	// Two integers go back on every path, 0 and 0 after an error, so scripts can always unpack
	// both.
	lua_pushinteger(L, mn);
	lua_pushinteger(L, mx);
	return 2;
}

int l_GetAreaHeight(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (LuaCountArgs(L) == 0) {
		if (!t)
			return ReportHeightQuery(L, kGetAreaHeightName, kTerrainNoGameTerrain);
		// Without arguments every stored value is read, so the cost grows with the map's size.
		const int64_t count = int64_t(t->m_width) * t->m_height;
		uint64_t sum = 0;
		uint32_t lo = 0xFFFF, hi = 0;
		for (int64_t i = 0; i < count; ++i) {
			const uint16_t v = t->m_heights[i];
			sum += v;
			lo = std::min<uint32_t>(lo, v);
			hi = std::max<uint32_t>(hi, v);
		}
		// With no vertices lo would still hold its start value 0xFFFF; the average guards its
		// division in the same way.
		if (count == 0)
			lo = 0;
		// The average is truncated before it is doubled, so it is always even: stored 3 and 4 give
		// 7 / 2 = 3 and a result of 6.
		lua_pushinteger(L, count ? lua_Integer(sum / uint64_t(count)) * 2 : 0);
		lua_pushinteger(L, lua_Integer(lo) * 2);
		lua_pushinteger(L, lua_Integer(hi) * 2);
		return 3;
	}
	Point centre;
	int32_t radius = 0;
	// Cuts the stack to the counted arguments before the exact reader looks at it.
	lua_settop(L, LuaCountArgs(L));
	if (const char* error = LuaGetExactArgs(L, centre, radius)) {
		ReportHeightQuery(L, kGetAreaHeightName, error);
		return PushHeightInt(L, 0);
	}
	if (!t)
		return ReportHeightQuery(L, kGetAreaHeightName, kTerrainNoGameTerrain);
	int32_t mn, mx, avg;
	t->GetAreaHeight(centre, radius, mn, mx, avg);
	// Scripts get the average first, then min and max, although the terrain's method delivers the
	// average last.
	lua_pushinteger(L, avg);
	lua_pushinteger(L, mn);
	lua_pushinteger(L, mx);
	return 3;
}

// --- Normals and slopes ---------------------------------------------------------------------

int l_GetSurfaceNormal(lua_State* L)
{
	Point p;
	int32_t length = 4096;
	if (const char* error = LuaReadTerrainPlace(L, LuaCountArgs(L), p, length)) {
		ReportHeightQuery(L, kGetSurfaceNormalName, error);
		return PushUpTerrainNormal(L);
	}
	const Terrain* t = GetTerrain();
	if (!t || !InsideHeightMap(*t, p))
		return PushUpTerrainNormal(L);
	// Samples the higher of ground and water on each side, so over water deep enough to cover all
	// four points the x and y parts come from the water heights alone. The offsets are taken in 64
	// bits and saturate in HeightSamplePoint.
	Point n{SurfaceHeightAt(*t, int64_t(p.x) - 500, p.y) - SurfaceHeightAt(*t, int64_t(p.x) + 500, p.y),
			SurfaceHeightAt(*t, p.x, int64_t(p.y) - 500) - SurfaceHeightAt(*t, p.x, int64_t(p.y) + 500), 1000};
	// Must precede the scaling, which expects a length of 4096. Level ground, (0, 0, 1000),
	// becomes (0, 0, 4096), and at length 1000 scales to (0, 0, 1000).
	MOR::NormalizeAxis(n);
	LuaPushPoint(L, {ScaleNormalComponent(n.x, length), ScaleNormalComponent(n.y, length),
					 ScaleNormalComponent(n.z, length)});
	return 1;
}

int l_GetTerrainNormal(lua_State* L)
{
	Point p;
	int32_t length = 4096, radius = 0;
	const char* error = LuaReadTerrainPlace(L, LuaCountArgs(L), p, length, radius);
	if (!error && radius < 0)
		error = kTerrainNormalRadius;
	if (error) {
		ReportHeightQuery(L, kGetTerrainNormalName, error);
		return PushUpTerrainNormal(L);
	}
	const Terrain* t = GetTerrain();
	if (!t || !InsideHeightMap(*t, p))
		return PushUpTerrainNormal(L);
	// Three cases by radius: 0 uses the terrain's own normal at the point, 1 to 1200 uses the
	// single difference around it whatever the exact radius, and more than 1200 adds the lattice.
	if (radius == 0) {
		LuaPushPoint(L, t->GetScaledNormal(p, length));
		return 1;
	}
	Point v = HeightDifferences(*t, p.x, p.y);
	if (radius > 1200) {
		// A 9 x 9 lattice over the disc adds the slopes around the centre.
		const int64_t x = p.x, y = p.y, r = radius;
		// The lattice is squeezed into the part of the disc's square that lies on the map, so its
		// step shrinks near an edge.
		int64_t x0 = x - r, y0 = y - r;
		if (x0 < 1)
			x0 = 0;
		if (y0 < 1)
			y0 = 0;
		const int64_t dx = std::min<int64_t>(x + r, t->m_worldWidth - 1) - x0;
		const int64_t dy = std::min<int64_t>(y + r, t->m_worldHeight - 1) - y0;
		for (int64_t a = 0; a <= 8; ++a)
			for (int64_t b = 0; b <= 8; ++b) {
				// Multiplying before dividing spreads the remainder. With x 5000 and radius 2400
				// away from the edges, x0 is 2600, dx is 4800 and the columns run 600 apart from
				// 2600 to 7400.
				const int64_t sx = x0 + b * dx / 8, sy = y0 + a * dy / 8;
				// Points on the circle itself are skipped too; in that example the columns 2600
				// and 7400 contribute nothing.
				if ((x - sx) * (x - sx) + (y - sy) * (y - sy) >= r * r)
					continue;
				const Point d = HeightDifferences(*t, sx, sy);
				// Unnormalised vectors are summed, so steep samples pull harder than gentle ones.
				// In an unclipped disc the middle lattice point is the centre again, which thereby
				// counts twice.
				v.x += d.x, v.y += d.y, v.z += d.z;
			}
	}
	v.SetLen(length);
	LuaPushPoint(L, v);
	return 1;
}

int l_GetTerrainSlope(lua_State* L)
{
	Point p;
	if (const char* error = LuaReadTerrainPlace(L, LuaCountArgs(L), p)) {
		ReportHeightQuery(L, kGetTerrainSlopeName, error);
		return PushHeightInt(L, 0);
	}
	const Terrain* t = GetTerrain();
	if (!t) {
		ReportHeightQuery(L, kGetTerrainSlopeName, kTerrainNoGameTerrain);
		return PushHeightInt(L, 0);
	}
	if (!InsideHeightMap(*t, p)) {
		ReportHeightQuery(L, kGetTerrainSlopeName, kTerrainPointInsideMap);
		return PushHeightInt(L, 0);
	}
	// The steeper the ground, the smaller the normal's z, so subtracting the arcsine makes the
	// result grow with steepness. A z of 0 gives the full 5400.
	return PushHeightInt(L, 5400 - MOR::ASin(t->GetScaledNormal(p, 4096).z));
}

int l_GetSlopeOrientation(lua_State* L)
{
	Point p;
	int32_t radius = 0;
	if (const char* error = LuaReadTerrainPlace(L, LuaCountArgs(L), p, radius)) {
		ReportHeightQuery(L, kGetSlopeOrientationName, error);
		return PushHeightInt(L, 0);
	}
	const Terrain* t = GetTerrain();
	if (!t) {
		ReportHeightQuery(L, kGetSlopeOrientationName, kTerrainNoMapP);
		return PushHeightInt(L, 0);
	}
	if (!InsideHeightMap(*t, p)) {
		ReportHeightQuery(L, kGetSlopeOrientationName, kTerrainPointInsideMap);
		return PushHeightInt(L, 0);
	}
	// A negative radius gives 0 without a report, unlike in l_GetTerrainNormal.
	if (radius < 0)
		return PushHeightInt(L, 0);
	if (radius == 0) {
		// Only the horizontal part of the normal matters here; its direction is the way the ground
		// falls.
		const Point n = t->GetScaledNormal(p, 4096);
		return PushHeightInt(L, MOR::Atan2(n.y, n.x));
	}
	// The nine normals at the centre, the edges' midpoints and the corners
	// of the square; the farther ones weigh less.
	int64_t sumX = 0, sumY = 0;
	for (int dy = -1; dy <= 1; ++dy)
		for (int dx = -1; dx <= 1; ++dx) {
			// Only the centre is known to be on the map. The outer points may lie beyond it and
			// are handed to GetScaledNormal unchecked.
			const Point at = HeightSamplePoint(p.x + dx * int64_t(radius), p.y + dy * int64_t(radius));
			const Point n = t->GetScaledNormal(at, 4096);
			// 1 for the centre, 2 for edge midpoints, 3 for corners. The division truncates, so a
			// component of 1000 at a corner adds 333.
			const int32_t weight = (dx != 0) + (dy != 0) + 1;
			sumX += n.x / weight;
			sumY += n.y / weight;
		}
	return PushHeightInt(L, MOR::Atan2(sumY, sumX));
}

int l_IsVerticalTerrain(lua_State* L)
{
	// The number form fills only x and y, so z needs its value beforehand.
	Point p{0, 0, nInvalidZ};
	lua_settop(L, LuaCountArgs(L));
	const char* error = lua_type(L, 1) == LUA_TNUMBER ? LuaGetExactArgs(L, p.x, p.y) : LuaGetExactArgs(L, p);
	if (error) {
		ReportHeightQuery(L, kIsVerticalTerrainName, error);
		return PushHeightBool(L, false);
	}
	const Terrain* t = GetTerrain();
	if (!t) {
		// Without a realm the answer is a quiet false; a realm that has no terrain is reported and
		// gives no value.
		if (!g_Realm)
			return PushHeightBool(L, false);
		return ReportHeightQuery(L, kIsVerticalTerrainName, kTerrainNoMap);
	}
	if (!InsideHeightMap(*t, p))
		return PushHeightBool(L, false);
	// A small vertical part means a steep face. The threshold itself still counts as vertical.
	return PushHeightBool(L, std::fabs(t->GetNormal(p).z) <= VerticalTextureZThreshold.m_value);
}

// --- Map extent ------------------------------------------------------------------------------

int l_IsPointInBounds(lua_State* L)
{
	const int count = LuaCountArgs(L);
	Point p;
	int32_t border = 0;
	PointOrObj position;
	// The position form first; when it does not read, the number form, whose
	// failure is the one reported.
	if (!LuaReadTerrainXY(L, p)) {
		if (!LuaGetArgs(1, count, L, 1, position, border)) {
			p = position;
		} else if (const char* error = LuaGetArgs(2, count, L, 1, p.x, p.y, border)) {
			ReportHeightQuery(L, kIsPointInBoundsName, error);
			return PushHeightBool(L, false);
		}
	}
	const Terrain* t = GetTerrain();
	if (!t)
		return PushHeightBool(L, false);
	// Widened so that an extreme border cannot overflow the subtractions. With width 6000 and
	// border 100, x from 100 to 5899 is inside; a negative border admits points off the map.
	const int64_t b = border;
	return PushHeightBool(L, b <= p.x && p.x < t->m_worldWidth - b && b <= p.y && p.y < t->m_worldHeight - b);
}

int l_GetMapSize(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t)
		return 0;
	lua_pushinteger(L, t->m_worldWidth);
	lua_pushinteger(L, t->m_worldHeight);
	return 2;
}

int l_GetMapWidth(lua_State* L)
{
	const Terrain* t = GetTerrain();
	return t ? PushHeightInt(L, t->m_worldWidth) : 0;
}

int l_GetMapHeight(lua_State* L)
{
	const Terrain* t = GetTerrain();
	return t ? PushHeightInt(L, t->m_worldHeight) : 0;
}

int l_GetMapCenter(lua_State* L)
{
	const Terrain* t = GetTerrain();
	if (!t) {
		ReportHeightQuery(L, kGetMapCenterName, kTerrainNoMap);
		lua_pushinteger(L, 0);
		lua_pushinteger(L, 0);
		lua_pushinteger(L, 0);
		return 3;
	}
	// Integer halves, rounded down: a width of 6001 gives 3000.
	lua_pushinteger(L, t->m_worldWidth / 2);
	lua_pushinteger(L, t->m_worldHeight / 2);
	return 2;
}

int l_ClampPoint(lua_State* L)
{
	Point p;
	int32_t border = 0;
	if (const char* error = LuaGetArgs(1, LuaCountArgs(L), L, 1, p, border)) {
		ReportHeightQuery(L, kClampPointName, error);
		return ReturnClampedArgument(L);
	}
	const Terrain* t = GetTerrain();
	if (!t) {
		ReportHeightQuery(L, kClampPointName, kTerrainNoMap);
		return ReturnClampedArgument(L);
	}
	const int64_t b = border;
	// The upper limit is applied last and wins when the border leaves no room: width 1000, border
	// 600 and x 700 end at 399. Normally, with width 6000 and border 100, x 5950 becomes 5899. The
	// point's z is kept.
	const Point clamped{int32_t(std::min<int64_t>(std::max<int64_t>(p.x, b), t->m_worldWidth - b - 1)),
						int32_t(std::min<int64_t>(std::max<int64_t>(p.y, b), t->m_worldHeight - b - 1)), p.z};
	// An unmoved point is answered with the script's own argument instead of a new one.
	if (clamped == p)
		return ReturnClampedArgument(L);
	LuaPushPoint(L, clamped);
	return 1;
}

int l_ClampBox(lua_State* L)
{
	Box box;
	int32_t border = 0;
	if (const char* error = LuaGetArgs(1, LuaCountArgs(L), L, 1, box, border)) {
		ReportHeightQuery(L, kClampBoxName, error);
		return ReturnClampedArgument(L);
	}
	const Terrain* t = GetTerrain();
	if (!t) {
		ReportHeightQuery(L, kClampBoxName, kTerrainNoMap);
		return ReturnClampedArgument(L);
	}
	const int64_t b = border;
	Box clamped = box;
	// Each edge moves only inwards: min can rise and max can fall, never the reverse. As max is
	// exclusive it may equal width - border, with no further 1 taken off as for a point. The z
	// range is untouched.
	clamped.min.x = int32_t(std::max<int64_t>(box.min.x, b));
	clamped.min.y = int32_t(std::max<int64_t>(box.min.y, b));
	clamped.max.x = int32_t(std::min<int64_t>(box.max.x, t->m_worldWidth - b));
	clamped.max.y = int32_t(std::min<int64_t>(box.max.y, t->m_worldHeight - b));
	if (clamped == box)
		return ReturnClampedArgument(L);
	LuaPushBox(L, clamped);
	return 1;
}

int l_ClampVector(lua_State* L)
{
	Point p1, p2;
	if (const char* error = LuaGetArgs(2, LuaCountArgs(L), L, 1, p1, p2))
		return ReportHeightQuery(L, kClampVectorName, error);
	const Terrain* t = GetTerrain();
	if (!t)
		return ReportHeightQuery(L, kClampVectorName, kTerrainNoMap);
	Point a, b;
	// When the clip yields no segment, nothing is returned and nothing reported. Otherwise both
	// ends are pushed, even if neither moved.
	if (!t->ClipSegmentToMap(p1, p2, a, b))
		return 0;
	LuaPushPoint(L, a);
	LuaPushPoint(L, b);
	return 2;
}

int l_IsMapBox(lua_State* L)
{
	const Box* given = LuaToBox(L, 1);
	// Anything that is not a box counts as an empty one at the origin, which fails the test on
	// every map with a positive size.
	const Box box = given ? *given : Box{{0, 0, 0}, {0, 0, 0}};
	const Terrain* t = GetTerrain();
	if (!t) {
		ReportHeightQuery(L, kIsMapBoxName, kTerrainNoMap);
		return PushHeightBool(L, false);
	}
	// A covering test, not equality: a box larger than the map passes too, and z is not
	// considered.
	return PushHeightBool(L, box.min.x <= 0 && box.min.y <= 0 && box.max.x >= t->m_worldWidth &&
								 box.max.y >= t->m_worldHeight);
}

} // namespace VEX
