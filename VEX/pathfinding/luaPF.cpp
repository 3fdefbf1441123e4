/*
 * Answers script questions about paths without moving a unit, and picks places for a group of
 * units in formation. The three path queries share FindPosPath, which turns script arguments into
 * a start, destinations and a pathfinding class, halts the path task, runs the realm's pathfinder
 * directly and shapes the answer by kind. The four placement functions share PlaceFormation, which
 * marks the cells reachable around the formation point and then scores turned and mirrored slot
 * sets at five centres, keeping the cheapest. Failed checks mostly report an argument error and
 * still return a value, so the calling script goes on running.
 */
#include "VEX/pathfinding/luaPF.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/grids/crGridWalk.h"
#include "MOR/math/crTrig.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/luaPFTable.h"
#include "VEX/pathfinding/pfDestlock.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

using MOR::InvalidPoint;
using MOR::nInvalidZ;
using MOR::Point;

namespace {

constexpr char kFindPosPath[] = "VEX::l_FindPosPath";
constexpr char kPlaceSample[] = "VEX::l_PlaceSample";
constexpr char kDbgDrawFindPath[] = "VEX::l_DbgDrawFindPath";
// Side of a pass cell and spacing of the height vertices, in world units.
constexpr int32_t kCell = 600;

// The result is the number of Lua values pushed, so a caller can report and leave with one return
// statement.
int ReportFalse(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushboolean(L, 0);
	return 1;
}

int ReportNil(lua_State* L, const char* name, const char* message)
{
	LuaReportArgError(L, name, message, 1);
	lua_pushnil(L);
	return 1;
}

GameObject* ToObject(lua_State* L, int index) { return LuaToLiveGameObject(LuaToCObject(L, index)); }

// The class's record; null for a class that was not read (scripts may name any).
const PathContext* ContextOf(int64_t pfClass)
{
	// The range check runs on 64 bits before the cast: narrowed first, a huge class number could
	// wrap round to the index of an existing class.
	return pfClass >= 0 && uint64_t(pfClass) < g_PathContext.size() ? GetPathContext(int32_t(pfClass)) : nullptr;
}

AStarPathfinder* RealmPathfinder()
{
	// Null without a realm, and also when the realm's pathfinder is of another type; callers must
	// test for both.
	return g_Realm ? dynamic_cast<AStarPathfinder*>(g_Realm->m_pathfinder.get()) : nullptr;
}

void PushPoints(lua_State* L, const std::vector<Point>& points)
{
	// The size is only a preallocation hint, so capping it at the int range loses no points.
	lua_createtable(L, int(std::min<size_t>(points.size(), INT_MAX)), 0);
	for (size_t i = 0; i < points.size(); ++i) {
		LuaPushPoint(L, points[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
}

// The height of the height vertex nearest to (x, y), clamped to the map.
int32_t VertexHeight(const Terrain* terrain, int32_t x, int32_t y)
{
	if (!terrain || !terrain->m_heights)
		return 0;
	// Adding half a cell before the division rounds to the nearest vertex: x = 350 gives 650 / 600
	// = 1, while x = 250 gives 550 / 600 = 0. The sum is taken in 64 bits so that an x near the
	// int32 limit cannot overflow.
	const int64_t i = std::clamp<int64_t>(int64_t(x) + 300, 0, terrain->m_worldWidth) / kCell;
	const int64_t j = std::clamp<int64_t>(int64_t(y) + 300, 0, terrain->m_worldHeight) / kCell;
	// Heights are stored row by row at half scale, hence the doubling.
	return int32_t(terrain->m_heights[size_t(j) * size_t(terrain->m_width) + size_t(i)]) * 2;
}

} // namespace

int64_t PosPathLength(const std::vector<Point>& path)
{
	const Terrain* terrain = GetTerrain();
	int64_t length = 0;
	const Point* a = nullptr;
	for (const Point& b : path) {
		// The marker is passed over without touching a, so the next valid point is measured from
		// the tunnel's other end.
		if (!b.IsValid())
			continue;
		if (a) {
			uint64_t d2 = Dist2D2(*a, b);
			// Two points without a height hold the same z and stay a flat segment. Otherwise the
			// height difference joins the squared length: 500 across and 1200 up give 250000 +
			// 1440000 = 1690000, a length of 1300.
			if (a->z != b.z) {
				const int64_t za = a->IsValidZ() ? a->z : VertexHeight(terrain, a->x, a->y);
				const int64_t zb = b.IsValidZ() ? b.z : VertexHeight(terrain, b.x, b.y);
				d2 += uint64_t((za - zb) * (za - zb));
			}
			length += RoundedLength(d2);
		}
		a = &b;
	}
	return length;
}

namespace {

// A target given as an object or a point: the object's lock position.
bool ReadTarget(lua_State* L, int index, Point& out)
{
	if (GameObject* object = ToObject(L, index)) {
		out = DestlockPos(object);
		return true;
	}
	if (const Point* p = LuaToPoint(L, index)) {
		out = *p;
		return true;
	}
	return false;
}

// Selects the values returned by FindPosPath: the points and completeness, completeness and the
// end point, or completeness, length and end point.
enum class PosPathResult { Path, Has, Length };

// Arguments: 1 start, 2 destination or list of them, 3 class, 4 and 5 maximum and minimum range, 6
// unit, 7 and 8 restriction radius and centre, 9 flags. When the start is an object with a path
// component, that component supplies the class, flags, restriction and unit, and the later
// arguments override them one by one. Returning 0 values means no path; a refused argument mostly
// gives false.
int FindPosPath(lua_State* L, PosPathResult kind)
{
	if (lua_gettop(L) == 0)
		return 0;
	Point start;
	const PathContext* context = nullptr;
	bool hasContext = false;
	uint32_t flags = 0;
	Point restrictCentre = InvalidPoint;
	int32_t restrictRadius = 0;
	GameObject* unit = nullptr;
	if (GameObject* object = ToObject(L, 1)) {
		start = DestlockPos(object);
		if (const ComponentPath* path = object->GetComponentPath()) {
			hasContext = true;
			// The class sits in the masked bits of the flag word, so the component needs no
			// separate field for it here.
			context = ContextOf(path->m_flags & pfClassMask);
			flags = path->m_flags;
			restrictCentre = path->m_restrictCentre;
			restrictRadius = path->m_restrictRadius;
			unit = object;
		}
	} else if (const char* error = LuaReadArg(L, 1, start))
		return ReportFalse(L, kFindPosPath, error);
	if (!start.IsValid())
		return ReportFalse(L, kFindPosPath, "ptStart.IsValid()");

	std::vector<Point> dests;
	if (GameObject* target = ToObject(L, 2)) {
		const Point p = DestlockPos(target);
		if (!p.IsValid())
			return ReportFalse(L, kFindPosPath, "pTarget->GetPos().IsValid()");
		dests.push_back(p);
	} else if (lua_istable(L, 2)) {
		// The list ends at the first entry that is neither an object nor a point, normally the nil
		// past its end. An entry that reads but is an invalid position is skipped and does not end
		// the list.
		for (lua_Integer i = 1;; ++i) {
			lua_rawgeti(L, 2, i);
			Point p;
			const bool read = ReadTarget(L, -1, p);
			lua_pop(L, 1);
			if (!read)
				break;
			if (p.IsValid())
				dests.push_back(p);
		}
		if (dests.empty())
			return ReportFalse(L, kFindPosPath, "vDests.size()");
	} else {
		const Point* p = LuaToPoint(L, 2);
		// Unlike the reports around it, this raises a Lua error and does not come back.
		if (!p)
			return luaL_argerror(L, 2, "'point' expected");
		if (!p->IsValid())
			return ReportFalse(L, kFindPosPath, "ppt->IsValid()");
		dests.push_back(*p);
	}

	// A number in argument 3 beats the unit's own class. A start without a path component falls
	// back to class 0 when no number is given.
	if (lua_isnumber(L, 3) || !hasContext) {
		int isInteger = 0;
		lua_Integer pfClass = lua_tointegerx(L, 3, &isInteger);
		// A class such as 2.7 has no integer form and is cut to 2 here; a missing argument becomes
		// 0.
		if (!isInteger)
			pfClass = lua_isnumber(L, 3) ? lua_Integer(lua_tonumber(L, 3)) : 0;
		context = ContextOf(pfClass);
	}
	if (!context)
		return ReportFalse(L, kFindPosPath, "pPathContext");

	// A missing or non-numeric argument keeps the fallback, and values beyond 32 bits are clamped
	// rather than wrapped.
	auto number = [L](int index, int32_t fallback) {
		return lua_isnumber(L, index) ? int32_t(std::clamp<lua_Integer>(lua_tointeger(L, index), INT32_MIN, INT32_MAX))
									  : fallback;
	};
	const int32_t maxRange = number(4, 0), minRange = number(5, 0);
	if (GameObject* object = ToObject(L, 6))
		unit = object;
	restrictRadius = number(7, restrictRadius);
	if (const Point* p = LuaToPoint(L, 8))
		restrictCentre = *p;
	if (lua_isnumber(L, 9))
		flags = uint32_t(lua_tointeger(L, 9));

	PassVoxel v;
	WorldToPassVoxel(v, start);
	// A start inside a tunnel counts as usable although its voxel is impassable. Other impassable
	// starts are moved to the nearest passable point, and only if the flags allow it; otherwise
	// there is no path.
	if (!context->IsPassableVoxel(v) && !context->HasTunnelAt(v)) {
		if (!(flags & pfmImpassableSource))
			return 0;
		start = FindNearestPassable(context, start, int32_t(PathMaxImpassableSourceDist.m_value), flags, 0, nullptr);
		if (!start.IsValid())
			return 0;
	}

	// The search below runs directly on the realm's pathfinder, so the path task has to be stopped
	// before it is used.
	PathTask::StopAndWait();
	AStarPathfinder* pathfinder = RealmPathfinder();
	if (!pathfinder)
		return 0;
	std::vector<Point> path;
	const uint32_t result = pathfinder->FindPath(start, dests, context, flags, restrictCentre, restrictRadius, maxRange,
												 minRange, unit, path, false);
	// A partial path still counts as found here; the completeness flag tells the script the
	// difference.
	if (!(result & pfrFound) || path.empty())
		return 0;
	const bool complete = !(result & pfrPartial);
	switch (kind) {
	case PosPathResult::Path:
		PushPoints(L, path);
		lua_pushboolean(L, complete);
		return 2;
	case PosPathResult::Has:
		lua_pushboolean(L, complete);
		// The path is stored end first, so its front is the point where it arrives, not the start.
		LuaPushPoint(L, path.front());
		return 2;
	case PosPathResult::Length:
		lua_pushboolean(L, complete);
		lua_pushinteger(L, lua_Integer(PosPathLength(path)));
		LuaPushPoint(L, path.front());
		return 3;
	}
	return 0;
}

// --- Formations --------------------------------------------------------------------------------

struct Cell {
	int32_t x, y;
	friend bool operator==(const Cell&, const Cell&) = default;
};

Cell CellOf(const Point& p)
{
	// Cells count from the pass grid's origin: a point 1500 past it lies in cell 1500 / 600 = 2.
	// Subtracting in 64 bits avoids overflow at extreme coordinates.
	return {int32_t((int64_t(p.x) - g_PassOrigin) / kCell), int32_t((int64_t(p.y) - g_PassOrigin) / kCell)};
}

// The square of 2J x 2J pass cells around the formation point and the cells
// of it that a shortest four-way walk from the formation point reaches.
// Marks can only fall on passable cells, so the bits cover the square's part
// inside the pass grid.
class FormationSquare {
public:
	// The square keeps its full extent for Contains, while the bits shrink to the overlap with the
	// grid. With low.x = -2, side 10 and a grid 100 wide, the bits start at 0 and are 8 wide.
	// Without a grid there are no bits, and nothing can be marked.
	FormationSquare(const Cell& low, int64_t side, const PassGrid* grid) : m_low(low), m_side(side)
	{
		const int64_t width = grid ? grid->m_width : 0, height = grid ? grid->m_height : 0;
		m_bitsLow = {int32_t(std::clamp<int64_t>(low.x, 0, width)), int32_t(std::clamp<int64_t>(low.y, 0, height))};
		m_bitsWidth = std::clamp<int64_t>(int64_t(low.x) + side, 0, width) - m_bitsLow.x;
		m_bitsHeight = std::clamp<int64_t>(int64_t(low.y) + side, 0, height) - m_bitsLow.y;
		m_bits.assign(size_t(std::max<int64_t>(0, m_bitsWidth * m_bitsHeight)), false);
	}
	bool Contains(const Cell& c) const
	{
		// The low edges belong to the square, the high ones do not; m_side is 64-bit, so the sums
		// cannot overflow.
		return c.x >= m_low.x && c.y >= m_low.y && int64_t(c.x) < m_low.x + m_side && int64_t(c.y) < m_low.y + m_side;
	}
	bool IsMarked(const Cell& c) const
	{
		const size_t i = Index(c);
		return i != SIZE_MAX && m_bits[i];
	}
	void Mark(const Cell& c)
	{
		if (const size_t i = Index(c); i != SIZE_MAX)
			m_bits[i] = true;
	}
	// Outside the square or reachable: a unit's target there counts.
	bool Reaches(const Cell& c) const { return !Contains(c) || IsMarked(c); }

private:
	// Row-major position in m_bits, or SIZE_MAX off the clipped area, which IsMarked reads as
	// unmarked and Mark ignores.
	size_t Index(const Cell& c) const
	{
		const int64_t x = int64_t(c.x) - m_bitsLow.x, y = int64_t(c.y) - m_bitsLow.y;
		if (x < 0 || y < 0 || x >= m_bitsWidth || y >= m_bitsHeight)
			return SIZE_MAX;
		return size_t(y * m_bitsWidth + x);
	}

	Cell m_low;
	int64_t m_side;
	Cell m_bitsLow;
	int64_t m_bitsWidth = 0, m_bitsHeight = 0;
	std::vector<bool> m_bits;
};

// Marks the cells of the square that a shortest four-way walk from the start
// cell reaches over passable ground cells.
void FormationReachFill(const PathContext* context, FormationSquare& square, const Cell& start)
{
	const PassGrid* grid = context->m_passGround;
	if (!grid)
		return;
	struct Step {
		Cell cell;
		int64_t depth;
	};
	// A walk over a four-way grid can exceed the straight count of steps only by an even number,
	// so the + 1 still admits no detour. A cell 2 across and 1 up must be reached at depth 3; a
	// way round an obstacle takes at least 5, above the limit of 4, and is refused.
	auto admits = [&](const Cell& c, int64_t depth) {
		if (!square.Contains(c) || square.IsMarked(c))
			return false;
		// Must come before the narrowing to int16_t below, which would otherwise turn a far cell
		// into a different one.
		if (c.x < 0 || c.y < 0 || c.x > INT16_MAX || c.y > INT16_MAX)
			return false;
		const PassPoint voxel{int16_t(c.x), int16_t(c.y), PassPoint::kGroundLevelCode};
		if (!context->IsPassable(*grid, voxel))
			return false;
		return depth <= std::abs(int64_t(c.x) - start.x) + std::abs(int64_t(c.y) - start.y) + 1;
	};
	std::deque<Step> queue;
	// If the formation point's own cell is impassable, the queue stays empty and the square
	// unmarked, so only cells outside the square count as reachable.
	if (admits(start, 0)) {
		square.Mark(start);
		queue.push_back({start, 0});
	}
	static constexpr int kDx[] = {1, 0, -1, 0}, kDy[] = {0, -1, 0, 1};
	while (!queue.empty()) {
		const Step at = queue.front();
		queue.pop_front();
		for (int i = 0; i < 4; ++i) {
			const Cell next{at.cell.x + kDx[i], at.cell.y + kDy[i]};
			if (admits(next, at.depth + 1)) {
				// Marked on entering the queue rather than on leaving it, so that a neighbour
				// cannot queue the same cell again.
				square.Mark(next);
				queue.push_back({next, at.depth + 1});
			}
		}
	}
}

// Where a unit heading for its slot target stops: the target when its cell
// counts, else the first cell on the way to the formation point that does
// (its centre), else the formation point.
Point TraceToReachable(const Point& target, const Point& formation, const FormationSquare& square)
{
	MOR::GridSegmentWalker walk;
	// Uses the same cell size and origin as CellOf; otherwise the walker's cells would not match
	// the marked ones.
	walk.Init(target, formation, kCell, {g_PassOrigin, g_PassOrigin, 0});
	if (square.Reaches(CellOf(target)))
		return target;
	while (walk.Step()) {
		const Cell c{walk.m_cellX, walk.m_cellY};
		// The centre of the cell: cell 2 gives 2 * 600 + 300 = 1500 past the origin.
		if (square.Reaches(c))
			return {c.x * kCell + g_PassOrigin + kCell / 2, c.y * kCell + g_PassOrigin + kCell / 2, nInvalidZ};
	}
	return formation;
}

// The places and distances of the units for the formation's slots around the
// centre; the integer average of the distances.
int64_t ScoreFormation(const std::vector<GameObject*>& units, const std::vector<Point>& slots, const Point& centre,
					   const Point& formation, const FormationSquare& square, std::vector<Point>& places,
					   std::vector<int64_t>& distances)
{
	int64_t sum = 0;
	// Unit k takes slot k; no pairing is searched for. The caller must supply at least as many
	// slots as units and size places and distances to the units beforehand.
	for (size_t k = 0; k < units.size(); ++k) {
		const Point& slot = slots[k];
		Point target{int32_t(int64_t(centre.x) + slot.x), int32_t(int64_t(centre.y) + slot.y), nInvalidZ};
		if (centre.IsValidZ() && slot.IsValidZ())
			target.z = int32_t(int64_t(centre.z) + slot.z);
		const Point s = TraceToReachable(target, formation, square);
		GameObject* unit = units[k];
		// A unit off the map, or without a valid position, is measured as if it stood at the
		// centre.
		Point u = unit->IsOnMap() ? unit->GetVisualPos(unit->GetObjectTime()) : centre;
		if (!u.IsValid())
			u = centre;
		// The trace can end at a formation point that is itself unreachable. The unit then keeps
		// its current position and adds a distance of 0.
		places[k] = square.Reaches(CellOf(s)) ? Point{s.x, s.y, nInvalidZ} : u;
		distances[k] = RoundedLength(Dist2D2(places[k], u));
		sum += distances[k];
	}
	return units.empty() ? 0 : sum / int64_t(units.size());
}

// How many variants are tried, each at five centres: Two has 2 turns, Four has 4, Mirrored has 2
// slot sets and no turn, Twelve has 12 turns of 3 sets. That makes 10, 20, 10 and 180 scorings.
enum class Orientations { Two, Four, Mirrored, Twelve };

// Arguments: 1 units, 2 state, 3 slots, 4 direction, 5 formation point, 6 optional angle. Returns
// the places, and each unit's distance in thousandths of the average.
int PlaceFormation(lua_State* L, Orientations set)
{
	int top = lua_gettop(L);
	while (top > 1 && lua_isnil(L, top))
		--top;
	lua_settop(L, top);
	if (top == 0)
		return ReportFalse(L, kPlaceSample, "Invalid Number of Arguments");

	std::vector<GameObject*> units;
	if (!lua_istable(L, 1))
		return ReportFalse(L, kPlaceSample, "Expected table of objects");
	// Entries that are not live objects drop out and later units move up: if the second of three
	// is gone, the third takes slot 2.
	for (lua_Integer i = 1, n = lua_Integer(lua_rawlen(L, 1)); i <= n; ++i) {
		lua_rawgeti(L, 1, i);
		if (GameObject* unit = ToObject(L, -1))
			units.push_back(unit);
		lua_pop(L, 1);
	}
	// The state is only validated: a number passes, a string must name a numeric entry of
	// EntityStates. Its value has no influence on the placement.
	if (top >= 2 && !lua_isnumber(L, 2)) {
		if (lua_type(L, 2) != LUA_TSTRING)
			return ReportFalse(L, kPlaceSample, "Expected string or number");
		lua_getglobal(L, "EntityStates");
		const bool known = lua_istable(L, -1) && (lua_pushvalue(L, 2), lua_gettable(L, -2), lua_isnumber(L, -1));
		lua_settop(L, top);
		if (!known)
			return ReportFalse(L, kPlaceSample, "Invalid state");
	}
	if (top < 5)
		return ReportFalse(L, kPlaceSample, "Invalid Number of Arguments");
	std::vector<Point> slots;
	if (!lua_istable(L, 3))
		return ReportFalse(L, kPlaceSample, "Expected vector<MOR::Point>");
	for (lua_Integer i = 1, n = lua_Integer(lua_rawlen(L, 3)); i <= n; ++i) {
		lua_rawgeti(L, 3, i);
		const Point* p = LuaToPoint(L, -1);
		// Unlike the unit list, a single entry that is not a point refuses the whole call, since
		// skipping it would shift the slots.
		if (p)
			slots.push_back(*p);
		lua_pop(L, 1);
		if (!p)
			return ReportFalse(L, kPlaceSample, "Expected vector<MOR::Point>");
	}
	Point direction, formation;
	if (const char* error = LuaReadArg(L, 4, direction))
		return ReportFalse(L, kPlaceSample, error);
	if (const char* error = LuaReadArg(L, 5, formation))
		return ReportFalse(L, kPlaceSample, error);
	// Angles are in minutes of arc, 21600 to the full turn, so 22500 becomes 900.
	const int32_t angle = lua_isnumber(L, 6) ? int32_t(lua_tointeger(L, 6) % 21600) : 0;
	if (formation == InvalidPoint)
		return ReportFalse(L, kPlaceSample, "*pptFormPt != ptInvalidPos");
	if (slots.size() < units.size())
		return ReportFalse(L, kPlaceSample, "vPositions[0].size() >= olUnits.size()");
	if (units.empty()) {
		lua_newtable(L);
		lua_newtable(L);
		return 2;
	}
	// The first unit's class decides what is passable for the whole group; without a path
	// component it is class 0.
	const ComponentPath* first = units[0]->GetComponentPath();
	const PathContext* context = ContextOf(first ? first->m_flags & pfClassMask : 0);
	if (!context)
		return ReportFalse(L, kPlaceSample, "pPathContext");

	// The slot sets: turned by the angle, mirrored, and turned half round.
	int16_t sine, cosine;
	MOR::SinCos(angle, sine, cosine);
	const int64_t s = sine, c = cosine;
	std::vector<std::vector<Point>> sets(set == Orientations::Mirrored ? 2 : set == Orientations::Twelve ? 3 : 1);
	for (const Point& p : slots) {
		// Sine and cosine are scaled by 4096. At a quarter turn (sine 4096, cosine 0) the slot
		// (600, 0) becomes (0, 600).
		const Point r{int32_t((c * p.x - s * p.y) / 4096), int32_t((s * p.x + c * p.y) / 4096), p.z};
		sets[0].push_back(r);
		// The same turn applied to the slot with its y negated, which mirrors the formation before
		// it is turned.
		if (sets.size() > 1)
			sets[1].push_back({int32_t((c * p.x + s * p.y) / 4096), int32_t((s * p.x - c * p.y) / 4096), p.z});
		if (sets.size() > 2)
			sets[2].push_back({-r.x, -r.y, r.z});
	}

	const int64_t length = RoundedLength(uint64_t(int64_t(direction.x) * direction.x) + uint64_t(int64_t(direction.y) * direction.y));
	// One cell more than the whole cells in the direction's length: 1300 gives 2 + 1 = 3, a square
	// of 6 x 6 cells from home - 3 to home + 2.
	const int64_t reach = length / kCell + 1;
	const Cell home = CellOf(formation);
	FormationSquare square({int32_t(std::clamp<int64_t>(home.x - reach, INT32_MIN, INT32_MAX)),
							int32_t(std::clamp<int64_t>(home.y - reach, INT32_MIN, INT32_MAX))},
						   2 * reach, context->m_passGround);
	FormationReachFill(context, square, home);

	// Only the y part of the direction shifts the centres; its x part merely widens the square
	// above.
	const Point depth = MOR::RotatePoint2D({0, direction.y, nInvalidZ}, angle);
	auto offset = [&](int32_t num, int32_t den) {
		return Point{int32_t(int64_t(formation.x) + int64_t(depth.x) * num / den),
					 int32_t(int64_t(formation.y) + int64_t(depth.y) * num / den), nInvalidZ};
	};
	// The formation point, then a quarter and a half of the depth to one side and to the other.
	// The weights below follow this order, so the two arrays must be changed together.
	const Point centres[] = {formation, offset(1, 4), offset(1, 2), offset(-1, 4), offset(-1, 2)};
	// Lower weights favour the formation point: an average of 500 there weighs 40000, as much as
	// 400 at half the depth.
	static constexpr int64_t kWeights[] = {80, 90, 100, 90, 100};
	std::vector<int32_t> turns;
	switch (set) {
	case Orientations::Two: turns = {0, 10800}; break;
	case Orientations::Four: turns = {0, 5400, 10800, 16200}; break;
	case Orientations::Mirrored: turns = {0}; break;
	case Orientations::Twelve:
		for (int32_t t = 0; t < 21600; t += 1800)
			turns.push_back(t);
		break;
	}

	std::vector<Point> places(units.size()), bestPlaces;
	std::vector<int64_t> distances(units.size()), bestDistances;
	std::vector<Point> turned(units.size());
	int64_t best = 0, bestWeighted = INT32_MAX;
	for (int32_t turn : turns)
		for (const std::vector<Point>& slotSet : sets) {
			for (size_t k = 0; k < units.size(); ++k)
				turned[k] = turn ? MOR::RotatePoint2D(slotSet[k], turn) : slotSet[k];
			for (size_t i = 0; i < 5; ++i) {
				const int64_t score = ScoreFormation(units, turned, centres[i], formation, square, places, distances);
				const int64_t weighted = score * kWeights[i];
				// Strictly less, so on a tie the earlier turn, set and centre stay; the order of
				// the loops is part of the result.
				if (weighted < bestWeighted) {
					bestWeighted = weighted;
					best = score;
					bestPlaces = places;
					bestDistances = distances;
				}
			}
		}
	// places and distances still hold the last scoring and serve as the answer; best = 0 turns the
	// shares below into 1000.
	if (bestPlaces.empty()) { // every evaluation weighed more than any integer
		bestPlaces = places;
		bestDistances = distances;
		best = 0;
	}

	PushPoints(L, bestPlaces);
	lua_createtable(L, int(bestDistances.size()), 0);
	for (size_t k = 0; k < bestDistances.size(); ++k) {
		// Distances 100 and 300 average 200 and give 500 and 1500. An average below 1 gives 1000
		// throughout and avoids a division by zero.
		lua_pushinteger(L, lua_Integer(best < 1 ? 1000 : bestDistances[k] * 1000 / best));
		lua_rawseti(L, -2, lua_Integer(k + 1));
	}
	return 2;
}

// A narrower relative of FindPosPath: destinations must be points, there are no overriding
// arguments, and an object without a path component is refused with nil instead of falling back to
// class 0.
int DbgDrawFindPath(lua_State* L)
{
	if (lua_gettop(L) == 0)
		return 0;
	Point start = InvalidPoint;
	const PathContext* context = nullptr;
	uint32_t flags = 0;
	Point restrictCentre = InvalidPoint;
	int32_t restrictRadius = 0;
	GameObject* unit = nullptr;
	if (GameObject* object = ToObject(L, 1)) {
		const ComponentPath* path = object->GetComponentPath();
		if (!path)
			return ReportNil(L, kDbgDrawFindPath, "pPath");
		context = ContextOf(path->m_flags & pfClassMask);
		if (!context)
			return ReportNil(L, kDbgDrawFindPath, "pPFContext");
		start = DestlockPos(object);
		flags = path->m_flags;
		restrictCentre = path->m_restrictCentre;
		restrictRadius = path->m_restrictRadius;
		unit = object;
	} else {
		if (const Point* p = LuaToPoint(L, 1))
			start = *p;
		context = ContextOf(0);
		if (!context)
			return ReportNil(L, kDbgDrawFindPath, "pPFContext");
	}
	std::vector<Point> dests;
	if (lua_istable(L, 2)) {
		for (lua_Integer i = 1;; ++i) {
			lua_rawgeti(L, 2, i);
			const Point* p = LuaToPoint(L, -1);
			// An invalid point is skipped but keeps the list going; the first entry that is not a
			// point ends it.
			if (p && p->IsValid())
				dests.push_back(*p);
			lua_pop(L, 1);
			if (!p)
				break;
		}
	} else {
		const Point* p = LuaToPoint(L, 2);
		if (!p || !p->IsValid())
			return ReportFalse(L, kDbgDrawFindPath, "ptTarget.IsValid()");
		dests.push_back(*p);
	}
	if (!start.IsValid())
		return ReportFalse(L, kDbgDrawFindPath, "ptStart.IsValid()");
	if (dests.empty())
		return ReportFalse(L, kDbgDrawFindPath, "!vDests.empty()");

	PathTask::StopAndWait();
	// The start is moved whatever the flags say, within a fixed distance, whereas FindPosPath asks
	// for pfmImpassableSource first.
	start = FindNearestPassable(context, start, 10000, flags, 0, nullptr);
	AStarPathfinder* pathfinder = RealmPathfinder();
	if (!start.IsValid() || !pathfinder)
		return 0;
	std::vector<Point> path;
	const uint32_t result =
		pathfinder->FindPath(start, dests, context, flags, restrictCentre, restrictRadius, 0, 0, unit, path, false);
	// Only a zero result counts as failure here; a partial path is returned with false as its
	// second value.
	if (result == 0)
		return 0;
	PushPoints(L, path);
	lua_pushboolean(L, !(result & pfrPartial));
	return 2;
}

} // namespace

int l_GetPosPath(lua_State* L) { return FindPosPath(L, PosPathResult::Path); }
int l_HasPosPath(lua_State* L) { return FindPosPath(L, PosPathResult::Has); }
int l_PosPathLen(lua_State* L) { return FindPosPath(L, PosPathResult::Length); }
int l_DbgDrawFindPath(lua_State* L) { return DbgDrawFindPath(L); }
int l_PlaceSample(lua_State* L) { return PlaceFormation(L, Orientations::Two); }
int l_PlaceSample2(lua_State* L) { return PlaceFormation(L, Orientations::Four); }
int l_PlaceSample3(lua_State* L) { return PlaceFormation(L, Orientations::Mirrored); }
int l_PlaceSample4(lua_State* L) { return PlaceFormation(L, Orientations::Twelve); }

namespace {

// The names scripts call. The digits of the PlaceSample functions number the variants and do not
// count turns.
constexpr luaL_Reg kPosPathFunctions[] = {
	{"GetPosPath", l_GetPosPath},
	{"HasPosPath", l_HasPosPath},
	{"PosPathLen", l_PosPathLen},
	{"DbgDrawFindPath", l_DbgDrawFindPath},
	{"PlaceSample", l_PlaceSample},
	{"PlaceSample2", l_PlaceSample2},
	{"PlaceSample3", l_PlaceSample3},
	{"PlaceSample4", l_PlaceSample4},
};

void RegisterPosPathFunctions(lua_State* L) { RegisterPathFunctions(L, kPosPathFunctions); }

LuaModuleRegistration s_luaPFRegistration("luaPF", RegisterPosPathFunctions);

} // namespace

} // namespace VEX
