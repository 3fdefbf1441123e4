// Whether shapes on one pass level of a pathfinding class are passable (a
// segment, a spline, a parallelogram, a box, a disc), how many cells of a
// disc are, and whether a position lies in a connected passable area of at
// least n cells.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "MOR/math/crSpline.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/gePassableArea.h"
#include "VEX/terrain/luaTerrainArgs.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainPass.h"
#include "VEX/terrain/luaTerrainPassRead.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {


namespace {

// The Lua functions below pass these names to the error reporter to say which call had the bad
// argument.
constexpr char kLinePassableName[] = "VEX::l_LinePassable";
constexpr char kSplinePassableName[] = "VEX::l_SplinePassable";
constexpr char kParallelogramPassableName[] = "VEX::l_ParallelogramPassable";
constexpr char kBoxPassableName[] = "VEX::l_BoxPassable";
constexpr char kCirclePassableName[] = "VEX::l_CirclePassable";
constexpr char kCountPassableName[] = "VEX::l_CountPassable";
constexpr char kAreaPassableName[] = "VEX::l_AreaPassable";
constexpr char kFindAreaPassableName[] = "VEX::l_FindAreaPassable";

// These messages spell out the condition that failed, so a changed check needs its text changed
// with it.
constexpr char kSplinePointCount[] = "points.size() >= 4";
constexpr char kAreaObject[] = "pObj";
constexpr char kAreaPositive[] = "nArea > 0";
constexpr char kAreaRadius[] = "nRadius >= 0";

constexpr int64_t kShapeCell = Terrain::kCellSize;

// The grid line walk from a to b, one cell per Next.
class ShapeLineWalk {
public:
	// Example with cells of 100 and origin 0, from (50,50) to (250,150): the start cell is (0,0),
	// the end cell (2,1), and Cross gives x = 50 + 200 * 49 / 100 = 148 for the first row. Next
	// then yields (0,0), (1,0), (1,1), (2,1); a step changes x or y, not both, so no diagonal gap
	// is skipped.
	ShapeLineWalk(const MOR::Point& a, const MOR::Point& b)
	{
		const int64_t origin = g_PassOrigin;
		m_ax = a.x - origin, m_ay = a.y - origin, m_bx = b.x - origin, m_by = b.y - origin;
		m_x = m_ax / kShapeCell, m_y = m_ay / kShapeCell;
		m_endX = m_bx / kShapeCell, m_endY = m_by / kShapeCell;
		m_stepX = m_ax < m_bx ? 1 : -1, m_stepY = m_ay < m_by ? 1 : -1;
		// Offset within a cell of the side the walk leaves through: the last unit when moving up
		// an axis, 0 when moving down.
		m_edgeX = m_ax < m_bx ? kShapeCell - 1 : 0, m_edgeY = m_ay < m_by ? kShapeCell - 1 : 0;
		// A walk that goes straight to its end takes the Manhattan distance plus one cells. The
		// budget is one larger, so it cuts in only if rounding makes the walk miss the end cell,
		// and it keeps Next from running forever.
		m_left = std::abs(m_endX - m_x) + std::abs(m_endY - m_y) + 2;
		Cross();
	}
	bool Ended() const { return m_ended; }
	// The current cell, then one step; false once the end cell was taken.
	bool Next(int32_t& x, int32_t& y)
	{
		if (m_ended)
			return false;
		// The cell is handed out before the step, so the start cell is visited too, and a segment
		// within one cell yields that cell once.
		x = int32_t(m_x), y = int32_t(m_y);
		if ((m_x == m_endX && m_y == m_endY) || --m_left <= 0) {
			m_ended = true;
			return true;
		}
		// A vertical segment has no column edge to reach, so it moves by rows alone.
		if (m_bx == m_ax) {
			m_y += m_stepY;
			Cross();
			return true;
		}
		// The cell's leaving edge in x is compared with the crossing m_c. If the edge lies beyond
		// it, the segment leaves through the row first and m_c must be computed again for the new
		// row; otherwise the column changes and m_c stays valid.
		const int64_t e = m_x * kShapeCell + m_edgeX;
		if (m_stepX > 0 ? e > m_c : e < m_c) {
			m_y += m_stepY;
			Cross();
		} else {
			m_x += m_stepX;
		}
		return true;
	}

private:
	// Where the segment reaches the current row's far edge.
	void Cross()
	{
		if (m_by == m_ay) {
			// A horizontal segment reaches no row edge. The crossing is put far out in the
			// direction of travel, so the comparison in Next keeps choosing the column step, and
			// the division by zero below is avoided.
			m_c = m_stepX > 0 ? 0x7FFFFFFE : -0x7FFFFFFF;
			return;
		}
		// 128 bits: segments between far-apart 32-bit points overflow 64.
		const __int128 c = m_ax + __int128(m_bx - m_ax) * (m_y * kShapeCell + m_edgeY - m_ay) / (m_by - m_ay);
		// Clamped before narrowing: a nearly horizontal segment can cross the row edge far outside
		// the 64-bit range, and a wrapped value could change sign and turn the walk.
		m_c = int64_t(std::clamp<__int128>(c, INT64_MIN, INT64_MAX));
	}

	int64_t m_ax, m_ay, m_bx, m_by;
	int64_t m_x, m_y, m_endX, m_endY;
	int64_t m_stepX, m_stepY, m_edgeX, m_edgeY;
	int64_t m_c = 0;
	int64_t m_left;
	bool m_ended = false;
};

// The class's test of a cell on one level: inside the level grid and
// passable.
struct ShapeLevel {
	const PathContext& context;
	const PassGrid* grid;
	int16_t level;

	bool Passable(int32_t x, int32_t y) const
	{
		return grid && context.IsPassable(*grid, PassVoxel{int16_t(x), int16_t(y), level});
	}
	MOR::Point Centre(int32_t x, int32_t y) const { return PassCellCentre(x, y, level); }
};

// The level is taken from this one point and then used for the whole shape, whatever heights the
// shape's other points have.
ShapeLevel LevelOf(const PathContext& context, const MOR::Point& p)
{
	const int16_t level = PassVoxelOf(p).level;
	return {context, context.GetPassGrid(level), level};
}

// The first failing cell of the segment on the level, or none.
bool WalkShapeLine(const ShapeLevel& level, const MOR::Point& a, const MOR::Point& b, MOR::Point& failure)
{
	return WalkPassLine(a, b, [&](int32_t x, int32_t y) {
		if (level.Passable(x, y))
			return true;
		failure = level.Centre(x, y);
		return false;
	});
}

// Success returns true alone. Otherwise Lua gets false and the failure point as a second result,
// so callers must fill failure before passing false.
int PushShapeResult(lua_State* L, bool passable, const MOR::Point& failure)
{
	lua_pushboolean(L, passable);
	if (passable)
		return 1;
	LuaPushPoint(L, failure);
	return 2;
}

// Reports the error and returns no values, which a Lua caller reads as nil; ReportShapeFalse also
// reports, but returns an explicit false. The functions below choose between them case by case, so
// swapping one for the other changes what scripts receive.
int ReportShape(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	return 0;
}
int ReportShapeFalse(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushboolean(L, false);
	return 1;
}

} // namespace

// Visits cells in order from a to b and stops at the first one the visitor refuses, so a true
// result means that the visitor accepted the whole line.
bool WalkPassLine(const MOR::Point& a, const MOR::Point& b, MOR::FunctionRef<bool(int32_t, int32_t)> visit)
{
	ShapeLineWalk walk(a, b);
	int32_t x, y;
	while (walk.Next(x, y))
		if (!visit(x, y))
			return false;
	return true;
}

int l_LinePassable(lua_State* L)
{
	MOR::Point a, b;
	int32_t pfClass = 0;
	const int count = LuaCountArgs(L);
	const char* error;
	// The first argument picks the form: six coordinates or two points, each with an optional
	// class that defaults to 0.
	if (lua_type(L, 1) == LUA_TNUMBER)
		error = LuaGetArgs(6, count, L, 1, a.x, a.y, a.z, b.x, b.y, b.z, pfClass);
	else
		error = LuaGetArgs(2, count, L, 1, a, b, pfClass);
	const PathContext* context = error ? nullptr : PassContextOf(pfClass);
	if (!error && !context)
		error = kPassNoContext;
	if (error)
		return ReportShape(L, kLinePassableName, error);
	const ShapeLevel level = LevelOf(*context, a);
	// If the ends lie on different levels no cell is walked, and the start point itself is
	// returned as the failure.
	MOR::Point failure = a;
	const bool passable = PassVoxelOf(b).level == level.level && WalkShapeLine(level, a, b, failure);
	return PushShapeResult(L, passable, failure);
}

int l_SplinePassable(lua_State* L)
{
	std::vector<MOR::Point> points;
	int32_t steps = 0, pfClass = 0;
	bool controlPoints = true;
	LuaArgsStatus status;
	if (!LuaReadSplinePassableArgs(L, status, points, steps, controlPoints, pfClass)) {
		LuaReportArgs(L, kSplinePassableName, status);
		lua_pushboolean(L, false);
		return 1;
	}
	if (points.size() < 4)
		return ReportShapeFalse(L, kSplinePassableName, kSplinePointCount);
	const PathContext* context = PassContextOf(pfClass);
	if (!context)
		return ReportShapeFalse(L, kSplinePassableName, kPassNoContext);
	// Zero or negative steps mean the default of 20 sample positions, which gives 19 segments.
	if (steps <= 0)
		steps = 20;
	// One step leaves no segment to walk, so the answer is true without testing a cell.
	if (steps == 1) {
		lua_pushboolean(L, true);
		return 1;
	}
	MOR::BS3SplineCoefs coefs;
	// Four control points are converted to coefficients first; with the flag off, the four points
	// already are the coefficients. Points after the fourth are ignored.
	if (controlPoints)
		MOR::BS3_CalcSplineCoefs(MOR::BS3Spline{{points[0], points[1], points[2], points[3]}}, coefs);
	else
		coefs = {points[0], points[1], points[2], points[3]};
	const ShapeLevel level = LevelOf(*context, points[0]);
	MOR::Point previous = points[0], failure;
	for (int32_t i = 1; i < steps; ++i) {
		MOR::Point next{0, 0, MOR::nInvalidZ};
		// The curve parameter runs up to exactly kSplineRange at the last step: with 5 steps, i =
		// 1 to 4 gives a quarter, a half, three quarters and the full range. The product is taken
		// in 64 bits before the division so that it can't overflow.
		MOR::BS3_EvalSplineCoefsInt2D(coefs, int32_t(int64_t(MOR::kSplineRange) * i / (steps - 1)), &next, nullptr);
		if (!WalkShapeLine(level, previous, next, failure))
			return PushShapeResult(L, false, failure);
		previous = next;
	}
	return PushShapeResult(L, true, failure);
}

int l_ParallelogramPassable(lua_State* L)
{
	MOR::Point origin, sideA, sideB;
	int32_t pfClass = 0;
	const char* error = LuaGetArgs(3, LuaCountArgs(L), L, 1, origin, sideA, sideB, pfClass);
	if (error)
		return ReportShapeFalse(L, kParallelogramPassableName, error);
	const PathContext* context = PassContextOf(pfClass);
	if (!context)
		return ReportShapeFalse(L, kParallelogramPassableName, kPassNoContext);
	// An invalid z marks a point without a height, so it is carried through instead of being added
	// like a number.
	auto sum = [](const MOR::Point& p, const MOR::Point& q) {
		return MOR::Point{p.x + q.x, p.y + q.y, p.z == MOR::nInvalidZ || q.z == MOR::nInvalidZ ? MOR::nInvalidZ : p.z + q.z};
	};
	const ShapeLevel level = LevelOf(*context, origin);
	// The two edges parallel to sideA are walked in step, and the cells reached in each round are
	// joined by a line that is tested cell by cell. This sweeps the area without computing its
	// outline.
	ShapeLineWalk edge1(origin, sum(origin, sideA));
	ShapeLineWalk edge2(sum(origin, sideB), sum(sum(origin, sideA), sideB));
	int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
	MOR::Point failure;
	for (;;) {
		const bool moved1 = edge1.Next(x1, y1);
		const bool moved2 = edge2.Next(x2, y2);
		// Equal edges can cover different numbers of cells. With cells of 100, x from 0 to 150
		// covers 2 cells but 60 to 210 covers 3. The shorter walk leaves its last cell in place,
		// and the longer one is joined to it until both have ended.
		if (!moved1 && !moved2)
			return PushShapeResult(L, true, failure);
		if (!WalkShapeLine(level, level.Centre(x1, y1), level.Centre(x2, y2), failure))
			return PushShapeResult(L, false, failure);
	}
}

int l_BoxPassable(lua_State* L)
{
	MOR::Box box;
	int32_t pfClass = 0;
	const char* error = LuaGetArgs(1, LuaCountArgs(L), L, 1, box, pfClass);
	if (error)
		return ReportShape(L, kBoxPassableName, error);
	const PathContext* context = PassContextOf(pfClass);
	if (!context)
		return ReportShapeFalse(L, kBoxPassableName, kPassNoContext);
	// An inverted box yields no value rather than an error; z is compared only if the box has one.
	if (box.max.x < box.min.x || box.max.y < box.min.y || (box.HasZ() && box.max.z < box.min.z))
		return 0;
	const ShapeLevel level = LevelOf(*context, box.min);
	if (!level.grid)
		return 0;
	// The upper corner takes the lower corner's z, so the box is tested on a single level, and the
	// cell holding the upper corner is included.
	const PassVoxel from = PassVoxelOf(box.min), to = PassVoxelOf({box.max.x, box.max.y, box.min.z});
	for (int32_t y = from.y; y <= to.y; ++y)
		for (int32_t x = from.x; x <= to.x; ++x)
			if (!level.Passable(x, y))
				return 0;
	lua_pushboolean(L, true);
	return 1;
}

int l_CirclePassable(lua_State* L)
{
	MOR::Point centre;
	int32_t radius = 0, pfClass = 0;
	const char* error;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		// Accepted forms are coordinates, an object or a point. An object supplies its visual
		// position and its own class, with -1 standing in when it has no unit data.
		error = LuaGetArgs(-1, LuaCountArgs(L), L, 1, centre.x, centre.y, centre.z, radius, pfClass);
	} else if (lua_type(L, 1) == LUA_TTABLE) {
		GameObject* object = nullptr;
		error = LuaGetArgs(-1, LuaCountArgs(L), L, 1, object, radius);
		if (!error) {
			centre = PassObjectVisualPos(object);
			PassUnitData unit;
			pfClass = ReadPassUnitData(object, unit) ? unit.pfClass : -1;
		}
	} else {
		error = LuaGetArgs(2, LuaCountArgs(L), L, 1, centre, radius, pfClass);
	}
	if (error)
		return ReportShape(L, kCirclePassableName, error);
	const PathContext* context = PassContextOf(pfClass);
	if (!context)
		return ReportShapeFalse(L, kCirclePassableName, kPassNoContext);
	if (!centre.IsValid())
		return 0;
	const ShapeLevel level = LevelOf(*context, centre);
	const PassVoxel voxel = PassVoxelOf(centre);
	// The centre cell is tested first and is the whole test for a radius of 0 or less; the disc is
	// examined only for a positive radius.
	if (!level.Passable(voxel.x, voxel.y) || (radius > 0 && !IsCirclePassable(centre, radius, *context)))
		return 0;
	lua_pushboolean(L, true);
	return 1;
}

int l_CountPassable(lua_State* L)
{
	MOR::Point centre;
	int32_t radius = 0, pfClass = 0;
	const char* error;
	const int count = LuaCountArgs(L);
	if (lua_type(L, 1) == LUA_TNUMBER) {
		error = LuaGetArgs(4, count, L, 1, centre.x, centre.y, centre.z, radius, pfClass);
	} else if (lua_type(L, 1) == LUA_TTABLE) {
		GameObject* object = nullptr;
		error = LuaGetArgs(2, count, L, 1, object, radius);
		if (!error) {
			centre = PassObjectVisualPos(object);
			PassUnitData unit;
			if (ReadPassUnitData(object, unit))
				pfClass = unit.pfClass;
			// An explicit third argument overrides the unit's own class. Without unit data or that
			// argument, the class stays 0.
			if (count >= 3)
				error = LuaReadArg(L, 3, pfClass);
		}
	} else {
		error = LuaGetArgs(2, count, L, 1, centre, radius, pfClass);
	}
	const PathContext* context = error ? nullptr : PassContextOf(pfClass);
	if (!error && !context)
		error = kPassNoContext;
	if (!error && !centre.IsValid())
		error = kPassPointValid;
	// The counter is pushed on failure too, so a script gets an integer, 0 after a reported error.
	int32_t counter = 0;
	if (error)
		ReportShape(L, kCountPassableName, error);
	else
		CountPassableInCircle(centre, radius, *context, counter);
	lua_pushinteger(L, counter);
	return 1;
}

namespace {

// Tunnels take part unless the map has none, they are switched off, or the
// caller asked for none.
bool AreaUsesTunnels(bool noTunnels)
{
	const TunnelMap* tunnels = GetTunnelMap();
	return !noTunnels && tunnels && !tunnels->IsDisabled();
}

// The visited set belongs to the caller and is filled by the flood, so a caller that tries several
// starts can reuse it to skip cells already covered.
bool FloodArea(const PassVoxel& start, int64_t area, const PathContext& context, bool tunnels, PassCellSet& visited)
{
	return tunnels ? HasPassableAreaWithTunnels(start, area, context, visited)
				   : HasPassableArea(start, area, context, visited);
}

} // namespace

int l_AreaPassable(lua_State* L)
{
	MOR::Point p;
	int32_t area = 0, pfClass = 0;
	LuaBoolOrName noTunnels;
	const char* error = nullptr;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		int32_t numbers[3];
		error = LuaReadAreaPassableArgs(L, numbers, pfClass, noTunnels);
		if (!error) {
			// The reader leaves y, z and the area in numbers; x is fetched separately from the
			// first argument.
			LuaReadArg(L, 1, p.x);
			p.y = numbers[0], p.z = numbers[1], area = numbers[2];
		}
	} else if (lua_type(L, 1) == LUA_TTABLE) {
		GameObject* object = nullptr;
		error = LuaGetArgs(2, LuaCountArgs(L), L, 1, object, area);
		if (!error) {
			LuaReadValue(L, 3, noTunnels);
			p = PassObjectStoredPos(object);
			PassUnitData unit;
			pfClass = ReadPassUnitData(object, unit) ? unit.pfClass : -1;
		}
	} else {
		error = LuaGetArgs(2, LuaCountArgs(L), L, 1, p, area, pfClass);
		if (!error)
			LuaReadValue(L, 4, noTunnels);
	}
	if (error)
		return ReportShape(L, kAreaPassableName, error);
	const PathContext* context = PassContextOf(pfClass);
	if (!context)
		return ReportShapeFalse(L, kAreaPassableName, kPassNoContext);
	if (!p.IsValid())
		return 0;
	PassCellSet visited;
	// The reservation is bounded on both sides: an area of -5 reserves 0 cells and 5000000
	// reserves 1048576. The set is sized from script input, which may ask for far more than a map
	// holds.
	visited.Reserve(size_t(std::clamp<int64_t>(area, 0, 1 << 20)));
	if (!FloodArea(PassVoxelOf(p), area, *context, AreaUsesTunnels(noTunnels.value), visited))
		return 0;
	lua_pushboolean(L, true);
	return 1;
}

int l_FindAreaPassable(lua_State* L)
{
	MOR::Point p = MOR::InvalidPoint;
	// k is the index of the next unread argument: 4 after three coordinates, 2 after a point, and
	// still 1 if the call starts with an object.
	int k = 1;
	const int count = LuaCountArgs(L);
	const char* error = nullptr;
	bool fromArgument = false;
	if (lua_type(L, 1) == LUA_TNUMBER) {
		error = LuaGetArgs(3, count, L, 1, p.x, p.y, p.z);
		k = 4;
	} else if (lua_type(L, 1) != LUA_TTABLE) {
		const MOR::Point* point = LuaToPoint(L, 1);
		error = point ? nullptr : ErrExpectedPoint;
		if (point)
			p = *point, fromArgument = true;
		k = 2;
	}
	GameObject* object = nullptr;
	// An object may come first or after a position. It supplies the position only when it comes
	// first; in both cases the class comes from its unit data.
	if (!error && lua_type(L, k) == LUA_TTABLE) {
		object = PassObjectAt(L, k);
		if (!object)
			error = kAreaObject;
		else if (k == 1)
			p = PassObjectVisualPos(object);
		++k;
	}
	int32_t area = 0, radius = 0;
	if (!error)
		error = LuaGetArgs(k + 1, count, L, k, area, radius);
	if (!error && area <= 0)
		error = kAreaPositive;
	if (!error && radius < 0)
		error = kAreaRadius;
	if (error)
		return ReportShape(L, kFindAreaPassableName, error);
	k += 2;

	int32_t pfClass = 0, lockRadius = 0;
	LuaBoolOrName noTunnels, lockFlag;
	LuaFunction filter;
	if (object) {
		PassUnitData unit;
		pfClass = ReadPassUnitData(object, unit) ? unit.pfClass : -1;
		LuaReadValue(L, k, noTunnels);
		LuaReadValue(L, k + 1, lockFlag);
		if (lockFlag.value && unit.destlockRadius >= 1)
			lockRadius = unit.destlockRadius;
		if (lua_isfunction(L, k + 2))
			LuaReadArg(L, k + 2, filter);
	} else {
		LuaReadFindAreaPassableTail(L, k, pfClass, noTunnels, lockRadius, filter);
		// Anything below 1 becomes 0, since the candidate test treats every nonzero radius as a
		// request for a destlock check.
		if (lockRadius < 1)
			lockRadius = 0;
	}
	Terrain* terrain = GetTerrain();
	if (!terrain)
		return ReportShape(L, kFindAreaPassableName, kTerrainNoMapP);
	const PathContext* context = PassContextOf(pfClass);
	if (!context)
		return ReportShape(L, kFindAreaPassableName, kPassNoContext);
	if (!p.IsValid())
		return 0;
	// A height equal to the terrain's is dropped, so the point counts as lying on the ground.
	// Exact multiples of the level height are kept, because they may name a level.
	if (p.z != MOR::nInvalidZ && p.z % Terrain::kLevelHeight != 0 && p.z == terrain->GetHeight(p))
		p.z = MOR::nInvalidZ;

	const bool tunnels = AreaUsesTunnels(noTunnels.value);
	PassCellSet visited;
	visited.Reserve(size_t(std::min<int64_t>(area, 1 << 20)));
	const int64_t radius2 = int64_t(radius) * radius;
	bool stopped = false;
	// Tests run from cheap to costly: distance, visited cells, destlock, script filter, flood. The
	// visited set is shared by all candidates, so a cell covered by an earlier flood that came out
	// too small is not flooded again.
	auto qualifies = [&](const MOR::Point& candidate, const PassVoxel& voxel) {
		const int64_t dx = int64_t(candidate.x) - p.x, dy = int64_t(candidate.y) - p.y;
		if (stopped || dx * dx + dy * dy > radius2)
			return false;
		// x takes the low 16 bits, y the next 16 and the level the bits above, so with tunnels (3,
		// 2) on level 1 gives 3 + 131072 + 4294967296 = 4295098371. The layout has to agree with
		// the keys the flood stores, or Contains would miss them.
		const int64_t key = voxel.x + 65536 * int64_t(voxel.y) + (tunnels ? 4294967296 * int64_t(voxel.level) : 0);
		if (visited.Contains(key))
			return false;
		if (lockRadius && !CanPlaceDestlock(candidate, lockRadius, object, nullptr, false))
			return false;
		if (filter.L) {
			const PassGrid* grid = context->GetPassGrid(voxel.level);
			// The filter runs script code, which may replace the terrain or the level's grid. Both
			// are compared afterwards, and a change sets stopped, which refuses further candidates
			// and ends the ring and level loops.
			const bool accepted = filter.TestXYZ(candidate.x, candidate.y, candidate.z);
			if (GetTerrain() != terrain || context->GetPassGrid(voxel.level) != grid) {
				stopped = true;
				return false;
			}
			if (!accepted)
				return false;
		}
		return FloodArea(voxel, area, *context, tunnels, visited);
	};

	const PassVoxel start = PassVoxelOf(p);
	// The exact position is tried before any cell centre, and a point argument is handed back as
	// the same Lua value.
	if (qualifies(p, start)) {
		if (fromArgument)
			lua_pushvalue(L, 1);
		else
			LuaPushPoint(L, p);
		return 1;
	}
	const int32_t w = terrain->m_passWidth, h = terrain->m_passHeight;
	// Square rings around the start cell on a level: bottom row, top row,
	// then the left and right columns between them.
	auto searchRings = [&](int32_t level, int32_t rings, MOR::Point& found) {
		// Only Centre is used here, so the grid can be null; passability is left to the flood.
		const ShapeLevel shape{*context, nullptr, int16_t(level)};
		auto test = [&](int32_t x, int32_t y) {
			if (x < 0 || y < 0 || x >= w || y >= h)
				return false;
			const MOR::Point candidate = shape.Centre(x, y);
			if (!qualifies(candidate, PassVoxel{int16_t(x), int16_t(y), int16_t(level)}))
				return false;
			found = candidate;
			return true;
		};
		for (int32_t i = 1; i <= rings && !stopped; ++i) {
			const int32_t x0 = std::max(start.x - i, 0), x1 = std::min(start.x + i, w - 1);
			for (const int32_t y : {start.y - i, start.y + i})
				if (y >= 0 && y < h)
					for (int32_t x = x0; x <= x1; ++x)
						if (test(x, y))
							return true;
			// The rows already covered the corners, so the columns leave them out. Around (5,5),
			// ring 2 takes rows 3 and 7 with x from 3 to 7, then columns 3 and 7 with y from 4 to
			// 6: 16 cells, none twice.
			const int32_t y0 = std::max(start.y - i + 1, 0), y1 = std::min(start.y + i - 1, h - 1);
			for (const int32_t x : {start.x - i, start.x + i})
				if (x >= 0 && x < w)
					for (int32_t y = y0; y <= y1; ++y)
						if (test(x, y))
							return true;
		}
		return false;
	};
	MOR::Point found;
	// Below two cells of radius the ring count would be 0 or less. A radius of 5 cells gives 4
	// rings, whose corners may still fail the distance test.
	if (radius >= 2 * Terrain::kCellSize && searchRings(start.level, radius / Terrain::kCellSize - 1, found)) {
		LuaPushPoint(L, found);
		return 1;
	}
	if (tunnels && !stopped) {
		// Other levels are tried outward from the start level, the higher before the lower, so a
		// hit on a nearer level wins over one further away.
		for (int32_t i = 1; i < radius / Terrain::kLevelHeight && !stopped; ++i) {
			const int32_t rings = radius / Terrain::kCellSize - 1;
			for (const int32_t level : {start.level + i, start.level - i}) {
				// Codes without a layer slot are skipped, except the ground's own code, which is a
				// level to search although it needs no slot.
				if (PassLayer::Slot(level) < 0 && level != PassVoxel::kGroundLevelCode)
					continue;
				if (searchRings(level, rings, found)) {
					LuaPushPoint(L, found);
					return 1;
				}
			}
		}
	}
	return 0;
}

} // namespace VEX
