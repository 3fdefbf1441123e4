// FindReachable: the positions a unit of a class can walk to from a start
// within a walking distance, found by a breadth-first flood over the pass
// cells (8 neighbours, sides 600 and diagonals 848, and the map's tunnels),
// filtered and weighted by the script's rules, and picked in flood order or
// at random with a seed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "MOR/core/crFlatHashMap.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/math/crRandom.h"
#include "MOR/math/crTrig.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaError.h"
#include "VEX/terrain/gePassableArea.h"
#include "VEX/terrain/luaTerrainFuncs.h"
#include "VEX/terrain/luaTerrainPass.h"
#include "VEX/terrain/luaTerrainPassRead.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geTerrain.h"

namespace VEX {


namespace {

// Answers one script query in stages: the arguments become a ReachParams, the start and its pass
// context are checked, and a ReachSearch floods the map and hands the points back on the Lua stack
// or in a table. In the flood, Expand offers the neighbours and tunnel exits of a queued cell to
// Visit, which judges a cell on its first visit and queues it for the next ring. Accept applies
// the remaining filters and delivers the point. It is called straight from Visit when no seed,
// weight or table is asked for; otherwise cells are gathered as candidates and Select draws from
// them. Accept may run a script function that changes the map, so the search compares the map
// afterwards and gives up without results when it differs.
constexpr char kFindReachableName[] = "VEX::l_FindReachable";
// These texts double as return values of the rule reader, where a null pointer stands for success,
// so they must outlive the call.
constexpr char kReachRule[] = "LuaReadValues(L, idx++, rule) == 1";
constexpr char kReachSeed[] = "LuaReadValues(L, idx++, seed) == 1";
constexpr char kReachCount[] = "LuaReadValues(L, idx++, nResCount) == 1";
constexpr char kReachCollectTable[] = "lua_isnoneornilorbool(L, idx)";
constexpr char kReachCollectIndexArg[] = "lua_isnoneornilorbool(L, idx+1)";
constexpr char kReachCollectIndex[] = "nCollectIdx >= 1";
constexpr char kReachLimitDistArgs[] = "LuaReadValues(L, idx, nMaxDist, nMinDist) == 2";
constexpr char kReachLimitDist[] = "nMinDist >= 0 && nMaxDist <= 0xffff";
constexpr char kReachLimitDirArgs[] = "LuaReadValues(L, idx, nMaxAngle, nMinAngle) == 2";
constexpr char kReachCentreArgs[] = "LuaReadValues(L, idx, nMaxRadius, nMinRadius) == 2";
constexpr char kReachWeightDirArgs[] = "LuaReadValues(L, idx, nWeightMaxAngle, nWeightMinAngle, nWeightDistribDir) == 3";
constexpr char kReachWeightDir[] = "nWeightDistribDir > 0";
constexpr char kReachWeightDistArgs[] =
	"LuaReadValues(L, idx, nWeightMaxDist, nWeightMinDist, nWeightDistribDist) == 3";
constexpr char kReachWeightDist[] = "nWeightDistribDist > 0";
constexpr char kReachWeightRadiusArgs[] =
	"LuaReadValues(L, idx, nWeightMaxRadius, nWeightMinRadius, nWeightDistribRadius) == 3";
constexpr char kReachPassCostArgs[] = "LuaReadValues(L, idx, uMaxPassCost, uMinPassCost) == 2";
constexpr char kReachClassObject[] = "LuaReadValues(L, idx++, pPassObj) == 1";
constexpr char kReachClass[] = "LuaReadValues(L, idx++, pfClass) == 1";
constexpr char kReachDstPath[] = "pDstPath";
constexpr char kReachBorder[] = "LuaReadValues(L, idx++, nPassBorder) == 1";
constexpr char kReachOwnPath[] = "pPath";
constexpr char kReachLockObject[] = "LuaReadValues(L, idx++, pDstObj) == 1";
constexpr char kReachLockRadius[] = "LuaReadValues(L, idx++, nDestlockRadius) == 1";
constexpr char kReachAngleObject[] = "LuaReadValues(L, idx++, pAngleObj) == 1";
constexpr char kReachAngle[] = "LuaReadValues(L, idx, nAngle) == 1";
constexpr char kReachFilter[] = "lua_isfunction(L, idx) || lua_isnoneornilorbool(L, idx)";
constexpr char kReachBox[] = "lua_isnoneornilorbool(L, idx)";
constexpr char kReachStartValid[] = "ptStart.IsValid()";
constexpr char kReachNoGrid[] = "grid0";

// Scripts pass these as plain numbers counted from 1, so the order is part of the script
// interface: tfrLimitDir is 5, and an entry inserted before it would shift it to 6.
enum EReachRule : int32_t {
	tfrRandom = 1,
	tfrResCount,
	tfrResCollect,
	tfrLimitDist,
	tfrLimitDir,
	tfrCenterRadius,
	tfrWeightDir,
	tfrWeightDist,
	tfrWeightRadius,
	tfrPassCost,
	tfrPassLOS,
	tfrPassClass,
	tfrPassBorder,
	tfrCanDestlock,
	tfrVoxelCenters,
	tfrDir,
	tfrLuaFilter,
	tfrBoxFilter,
};

// A full turn is 21600 units, so 5400 is a right angle.
constexpr int32_t kReachHalfTurn = 10800;
// Weights are fixed point with 32768 as 1.0.
constexpr int32_t kWeightOne = 32768;
// 848 is 600 times the square root of two, rounded down.
constexpr int32_t kSideStep = 600, kDiagonalStep = 848;
constexpr int64_t kReachCell = Terrain::kCellSize;

// A weight pair after normalisation and its exponent.
struct ReachWeight {
	// The defaults are neutral: both ends are 1.0, so Uniform holds and multiplying by the pair
	// changes nothing.
	int32_t max = kWeightOne, min = kWeightOne, distrib = 1;
	bool Uniform() const { return max == min; }
	// Both <= 0: both 0; else the larger becomes 1.0 and the smaller keeps
	// its ratio to it, rounded half away from zero.
	void Normalise(int32_t wMax, int32_t wMin)
	{
		if (wMax <= 0 && wMin <= 0) {
			max = min = 0;
			return;
		}
		const int64_t larger = std::max(wMax, wMin);
		// Adding half the divisor before dividing gives the rounding; the negative branch mirrors
		// it because integer division truncates towards zero. For wMax 100 and wMin 50, min is (2
		// * 50 * 32768 + 100) / 200 = 16384, which is 0.5.
		auto scale = [larger](int64_t w) {
			const int64_t n = w * kWeightOne;
			return int32_t(n >= 0 ? (2 * n + larger) / (2 * larger) : -((-2 * n + larger) / (2 * larger)));
		};
		max = wMax >= wMin ? kWeightOne : scale(wMax);
		min = wMin > wMax ? kWeightOne : scale(wMin);
	}
};

// The angle wrapped into (-10800, 10800].
int32_t WrapHalfTurn(int64_t a)
{
	// The remainder keeps the sign of a, so one correction by a full turn is enough. 16200 becomes
	// -5400, and -10800 becomes 10800 because the lower end is excluded.
	a %= 2 * kReachHalfTurn;
	if (a > kReachHalfTurn)
		a -= 2 * kReachHalfTurn;
	else if (a <= -kReachHalfTurn)
		a += 2 * kReachHalfTurn;
	return int32_t(a);
}

// Each default means that the rule was not given, and the search tests for these values to skip
// the matching work.
struct ReachParams {
	// 0xFFFF is also the largest distance a ReachEntry can hold, so the rule reader refuses a
	// larger maximum.
	int32_t maxDist = 0xFFFF, minDist = 0;
	// angle is the direction to look in; angleMin and angleMax bound the absolute deviation from
	// it, so the sector is symmetrical.
	int32_t angle = 0, angleMin = 0, angleMax = kReachHalfTurn;
	MOR::Point centre;
	bool hasRadius = false;
	int64_t radiusMax = 0, radiusMin = 0;
	uint32_t costMax = 0xFFFFFFFF, costMin = 0;
	// A negative count means no limit, and 0 means that no search is run.
	int32_t resCount = 1;
	int32_t border = 0;
	int32_t lockRadius = 0;
	GameObject* lockOwner = nullptr;
	bool seeded = false;
	int64_t seed = 0;
	bool collect = false;
	int collectTable = 0; // stack index; 0: a new table
	// The index before the first result. The reader stores -1 for "append", which must be resolved
	// before the search starts.
	lua_Integer collectStart = 0;
	LuaFunction filter;
	bool hasBox = false;
	MOR::Box box;
	int32_t pfClass = 0;
	bool los = false, voxelCentres = false;
	ReachWeight weightDir, weightDist, weightRadius;
};

// One flooded cell: x and the reachable flag, y, level, walking distance.
struct ReachEntry {
	// The top bit is the reachable flag and the low 15 bits are x, which keeps an entry at 8 bytes
	// but limits cell coordinates to 32767.
	uint16_t xr;
	uint16_t y;
	int16_t level;
	uint16_t dist;
	int32_t X() const { return xr & 0x7FFF; }
	bool Reachable() const { return (xr & 0x8000) != 0; }
};
static_assert(sizeof(ReachEntry) == 8);

// The visited marks: a dense bit window around the start on its level,
// hashed cells elsewhere (other levels, cells a tunnel reaches far away).
class ReachVisited {
public:
	// The window reaches the given number of cells to each side of the centre. For a distance of
	// 65535 the caller passes 65535 / 600 + 2 = 111, giving a side of 223 cells and 49729 bits in
	// 778 words.
	ReachVisited(int32_t level, int32_t cx, int32_t cy, int32_t reach) : m_level(level)
	{
		m_x0 = cx - reach, m_y0 = cy - reach;
		m_side = 2 * reach + 1;
		m_bits.assign((size_t(m_side) * size_t(m_side) + 63) / 64, 0);
	}
	// Marks the cell; false when it was marked already.
	bool Mark(int32_t x, int32_t y, int32_t level)
	{
		const int64_t i = x - m_x0, j = y - m_y0;
		// An offset below zero turns into a huge unsigned number, so one comparison per axis
		// checks both ends of the window.
		if (level == m_level && uint64_t(i) < uint64_t(m_side) && uint64_t(j) < uint64_t(m_side)) {
			const size_t bit = size_t(j) * size_t(m_side) + size_t(i);
			uint64_t& word = m_bits[bit / 64];
			const uint64_t mask = uint64_t(1) << (bit % 64);
			if (word & mask)
				return false;
			word |= mask;
			return true;
		}
		// The key gives x and y 16 bits each and puts the level above them, so cells of different
		// levels cannot collide.
		return m_others.Emplace(int64_t(x) + 65536 * int64_t(y) + 4294967296 * int64_t(level)).second;
	}

private:
	int32_t m_level, m_x0, m_y0, m_side;
	std::vector<uint64_t> m_bits;
	PassCellSet m_others;
};

// Holds the state of a single search: the accepted count, the stop flag and the rings are not
// reset, so each object serves one Run. The parameters are held by reference, and the seed in them
// advances with each random pick.
class ReachSearch {
public:
	ReachSearch(lua_State* L, ReachParams& params, const PathContext& context, const Terrain& terrain,
				const MOR::Point& givenStart)
		: m_L(L), m_p(params), m_context(context), m_terrain(terrain), m_given(givenStart),
		  m_tunnels(GetTunnelMap())
	{
	}

	// The flood and the selection; false when a script call changed the map
	// under the search.
	bool Run(const MOR::Point& start, int64_t startOffset, const PassGrid& startGrid)
	{
		m_start = start;
		m_startVoxel = PassVoxelOf(start);
		m_startGrid = &startGrid;
		// Cells can be delivered as they are found only when nothing needs the full set of
		// candidates. Filling a table also goes through the candidates.
		m_immediate = !m_p.seeded && Uniform() && !m_p.collect;
		m_insideRadius = false;
		if (m_p.hasRadius) {
			const int64_t d2 = Dist2(start, m_p.centre);
			// Even a straight walk of maxDist towards the centre ends outside the circle, so the
			// search succeeds with no results. With radius 1000, distance 5000 and a centre 7000
			// away, 6000 is less than 7000.
			const int64_t reach = m_p.radiusMax + m_p.maxDist;
			if (reach * reach < d2)
				return true;
			m_insideRadius = m_p.radiusMax * m_p.radiusMax >= d2;
		}
		m_anyTunnels = m_tunnels && !m_tunnels->IsDisabled() && !m_tunnels->Buckets().empty();
		// The flood moves at most one cell per 600 of distance. The two extra cells leave room for
		// the seeds next to the start and for the division rounding down.
		m_visited.emplace(m_startVoxel.level, m_startVoxel.x, m_startVoxel.y, m_p.maxDist / kSideStep + 2);
		if (!m_immediate)
			m_candidates.reserve(1024);

		const int64_t maxDist2 = int64_t(m_p.maxDist) * m_p.maxDist;
		// A seed must have its centre less than one side step away on both axes and within the
		// walking distance. Its distance runs from the exact start to that centre, plus what was
		// already spent on moving the start, capped to fit 16 bits. Seeds enter with an
		// unreachable parent, so a blocked one can still be crossed.
		auto seed = [&](int32_t x, int32_t y) {
			if (!startGrid.IsInside(x, y))
				return;
			const MOR::Point c = PassCellCentre(x, y, m_startVoxel.level);
			const int64_t dx = int64_t(c.x) - start.x, dy = int64_t(c.y) - start.y;
			if (std::abs(dx) >= kSideStep || std::abs(dy) >= kSideStep || dx * dx + dy * dy > maxDist2)
				return;
			const int64_t dist = int64_t(MOR::ISqrt64(uint64_t(dx * dx + dy * dy))) + startOffset;
			Visit(x, y, m_startVoxel.level, int32_t(std::min<int64_t>(dist, 0xFFFF)), -1, -1, false);
		};
		// The start cell goes first so that it leads the flood order; the loop below offers it
		// again, and the visited mark refuses the repeat.
		seed(m_startVoxel.x, m_startVoxel.y);
		for (int32_t dy = -1; dy <= 1; ++dy)
			for (int32_t dx = -1; dx <= 1; ++dx)
				seed(m_startVoxel.x + dx, m_startVoxel.y + dy);

		// Each pass expands one whole ring. Visits push into m_next while m_current is being read,
		// so a growing ring cannot invalidate the loop's reference.
		while (!m_stopped && !Enough() && !m_next->empty()) {
			std::swap(m_current, m_next);
			m_next->clear();
			for (const ReachEntry& e : *m_current) {
				if (m_stopped || Enough())
					break;
				Expand(e);
			}
		}
		if (!m_immediate && !m_stopped)
			Select();
		// An empty result still counts as success; only a map changed by the script filter gives
		// false.
		return !m_stopped;
	}
	int32_t Accepted() const { return m_accepted; }

private:
	static int64_t Dist2(const MOR::Point& a, const MOR::Point& b)
	{
		const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
		return dx * dx + dy * dy;
	}
	bool Uniform() const
	{
		return m_p.weightDir.Uniform() && m_p.weightDist.Uniform() && m_p.weightRadius.Uniform();
	}
	// A negative count never counts as enough, so the flood then runs until no cell is left.
	bool Enough() const { return m_p.resCount >= 0 && m_accepted >= m_p.resCount; }

	const PassGrid* GridOf(int32_t level) const
	{
		// The start level uses the grid handed to Run, which saves a lookup for the level visited
		// most.
		return level == m_startVoxel.level ? m_startGrid : m_context.GetPassGrid(level);
	}
	static bool Bit(const PassGrid* grid, int32_t x, int32_t y)
	{
		return grid && grid->IsInside(x, y) && grid->GetValue(x, y) != 0;
	}

	// Judges a cell and queues it when the flood may go on through it. The reachable flag tells
	// whether the path has stepped on a passable cell yet: before that, blocked cells may be
	// crossed, and afterwards they stop the flood. px and py matter only for diagonal steps.
	void Visit(int32_t x, int32_t y, int32_t level, int32_t dist, int32_t px, int32_t py, bool parentReachable,
			   bool diagonal = false)
	{
		int64_t r2 = 0;
		bool beyond = false;
		if (m_p.hasRadius) {
			r2 = Dist2(PassCellCentre(x, y, level), m_p.centre);
			beyond = r2 > m_p.radiusMax * m_p.radiusMax;
		}
		// Once a cell inside the circle has been found, the flood no longer leaves the circle.
		// This test precedes the mark, so such cells stay unmarked.
		if (m_insideRadius && beyond)
			return;
		// The first visit settles a cell's distance and its fate; later visits from other parents
		// are refused here.
		if (Enough() || !m_visited->Mark(x, y, level))
			return;
		bool reachable;
		// Outside the circle the pass map is not consulted, so the flood can approach from afar.
		// The flag cannot be true here: it is first set by a cell inside the circle, and from then
		// on cells beyond it are dropped above.
		if (beyond) {
			reachable = parentReachable;
		} else {
			if (m_p.hasRadius)
				m_insideRadius = true;
			const PassGrid* grid = GridOf(level);
			if (Bit(grid, x, y)) {
				// A reachable path may not squeeze diagonally between two blocked cells: at least
				// one of the two cells sharing a side with both ends must be passable.
				if (diagonal && parentReachable && !Bit(grid, px, y) && !Bit(grid, x, py))
					return;
				// With the full range there is nothing to compare, so the clearance query is
				// skipped. A cell outside the range acts like a blocked one: it stops a reachable
				// path but can be crossed before that.
				if (m_p.costMin != 0 || m_p.costMax != 0xFFFFFFFF) {
					const uint32_t cost = uint32_t(m_context.CheckClearance(PassVoxel{int16_t(x), int16_t(y), int16_t(level)}));
					if (cost < m_p.costMin || cost > m_p.costMax) {
						if (parentReachable)
							return;
						Queue(x, y, level, dist, false);
						return;
					}
				}
				if (m_p.angleMin > 0 || m_p.angleMax < kReachHalfTurn) {
					const MOR::Point c = PassCellCentre(x, y, level);
					// A cell centred exactly on the given start has no direction, so it is treated
					// as lying at the lower limit and passes. Cells outside the sector are not
					// queued, so the flood cannot go around through them.
					const int32_t deviation = c.x == m_given.x && c.y == m_given.y ? m_p.angleMin : std::abs(Deviation(c));
					if (deviation < m_p.angleMin || deviation > m_p.angleMax)
						return;
				}
				reachable = true;
			} else {
				// With the line of sight rule, blocked cells are not crossed even before the first
				// passable one.
				if (parentReachable || m_p.los)
					return;
				reachable = false;
			}
		}
		// The lower limits only withhold a cell from the results. It is queued all the same,
		// because cells further on may satisfy them. Without a radius rule both sides of the
		// radius test are 0.
		if (reachable && dist >= m_p.minDist && r2 >= m_p.radiusMin * m_p.radiusMin) {
			if (m_immediate) {
				Accept(x, y, level);
			} else {
				m_candidates.push_back(Entry(x, y, level, dist, true));
			}
		}
		Queue(x, y, level, dist, reachable);
	}
	static ReachEntry Entry(int32_t x, int32_t y, int32_t level, int32_t dist, bool reachable)
	{
		return {uint16_t((x & 0x7FFF) | (reachable ? 0x8000 : 0)), uint16_t(y & 0x7FFF), int16_t(level),
				uint16_t(dist)};
	}
	void Queue(int32_t x, int32_t y, int32_t level, int32_t dist, bool reachable)
	{
		m_next->push_back(Entry(x, y, level, dist, reachable));
	}
	int32_t Deviation(const MOR::Point& c) const
	{
		// The direction is measured from the start the script gave, even when the flood began at a
		// passable point nearby.
		return WrapHalfTurn(int64_t(m_p.angle) - MOR::Atan2(int64_t(c.y) - m_given.y, int64_t(c.x) - m_given.x));
	}

	void Expand(const ReachEntry& e)
	{
		const int32_t x = e.X(), y = e.y, level = e.level, d = e.dist;
		const bool reachable = e.Reachable();
		const PassGrid* grid = GridOf(level);
		// Without a grid on this level, the size of the start grid bounds the neighbours.
		const int32_t w = grid ? grid->m_width : m_startGrid->m_width, h = grid ? grid->m_height : m_startGrid->m_height;
		// Sides are offered before diagonals, and each step is checked against the limit first, so
		// the new distance stays within maxDist and fits the entry.
		if (m_p.maxDist >= d + kSideStep) {
			const int32_t next = d + kSideStep;
			if (x > 0)
				Visit(x - 1, y, level, next, x, y, reachable);
			if (x + 1 < w)
				Visit(x + 1, y, level, next, x, y, reachable);
			if (y > 0)
				Visit(x, y - 1, level, next, x, y, reachable);
			if (y + 1 < h)
				Visit(x, y + 1, level, next, x, y, reachable);
		}
		if (m_p.maxDist >= d + kDiagonalStep) {
			const int32_t next = d + kDiagonalStep;
			static constexpr int32_t kDiagonals[4][2] = {{-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
			for (const auto& step : kDiagonals) {
				const int32_t nx = x + step[0], ny = y + step[1];
				if (nx >= 0 && ny >= 0 && nx < w && ny < h)
					Visit(nx, ny, level, next, x, y, reachable, true);
			}
		}
		if (m_anyTunnels && m_tunnels->MayHaveTunnelAt(x, y))
			ExpandTunnels(x, y, level, d, reachable);
	}

	void ExpandTunnels(int32_t x, int32_t y, int32_t level, int32_t d, bool reachable)
	{
		const TunnelMap::Bucket* bucket;
		size_t first, count;
		if (!m_tunnels->GetTunnelsAt(PassVoxel{int16_t(x), int16_t(y), int16_t(level)}, bucket, first, count))
			return;
		// Heights are compared with the given start, not with the tunnel's entrance; a point
		// without its own height takes that of the terrain.
		const int64_t startZ = m_given.z == MOR::nInvalidZ ? m_terrain.GetHeight(m_given) : m_given.z;
		// Visits may reallocate nothing in the bucket, but a copy keeps the
		// loop independent of the tunnel map.
		for (size_t k = first; k < first + count; ++k) {
			const TunnelRecord tunnel = (*bucket)[k];
			if (!(tunnel.type & m_context.tunnel_mask))
				continue;
			const int64_t endZ = tunnel.exit.z == MOR::nInvalidZ ? m_terrain.GetHeight(tunnel.exit) : tunnel.exit.z;
			if (std::abs(endZ - startZ) > m_p.maxDist)
				continue;
			const PassVoxel end = PassVoxelOf(tunnel.exit);
			if (!GridOf(end.level))
				continue;
			const int64_t dx = end.x - x, dy = end.y - y, cells2 = dx * dx + dy * dy;
			const int64_t left = m_p.maxDist - d;
			if (cells2 > left * left)
				continue;
			const int32_t next = int32_t(std::min<int64_t>(d + int64_t(MOR::ISqrt64(uint64_t(cells2))), 0xFFFF));
			// The step is not marked diagonal, so the corner test, which needs adjacent cells, is
			// skipped.
			Visit(end.x, end.y, end.level, next, x, y, reachable);
		}
	}

	// Draws from the candidates until enough are accepted or none is left. Accept can refuse a
	// pick, so the number of draws may exceed the number of results.
	void Select()
	{
		std::vector<uint16_t> weights;
		int64_t total = 0;
		const bool uniform = Uniform();
		if (!uniform) {
			// The weight gained per unit, with 20 fraction bits. From 16384 to 32768 over
			// distances 0 to 4096 the slope is 4194304; at distance 2048 it adds 8192, which makes
			// 24576 or 0.75. An empty range has slope 0 and keeps the min weight throughout.
			auto slope = [](const ReachWeight& pair, int64_t min, int64_t max) -> int64_t {
				return min >= max ? 0 : (int64_t(pair.max - pair.min) << 20) / (max - min);
			};
			const int64_t slopeDir = slope(m_p.weightDir, m_p.angleMin, m_p.angleMax);
			const int64_t slopeDist = slope(m_p.weightDist, m_p.minDist, m_p.maxDist);
			// Without a radius rule the weight is spread over the whole 32-bit range, measured
			// from the centre, which is the start by default.
			const int64_t radiusMax = m_p.hasRadius ? m_p.radiusMax : INT32_MAX;
			const int64_t slopeRadius = slope(m_p.weightRadius, m_p.radiusMin, radiusMax);
			size_t kept = 0;
			weights.reserve(m_candidates.size());
			for (const ReachEntry& e : m_candidates) {
				const MOR::Point c = PassCellCentre(e.X(), e.y, e.level);
				int64_t weight = kWeightOne;
				// Multiplies by the factor once per exponent step: a factor of 0.5 with exponent 2
				// takes 32768 to 16384 and then 8192. A zero factor returns false, which removes
				// the candidate altogether.
				auto apply = [&weight](int64_t factor, int32_t exponent) {
					for (int32_t i = 0; i < exponent; ++i)
						weight = weight * factor / kWeightOne;
					return factor != 0;
				};
				bool keep = true;
				// A candidate on the start itself has no direction and skips this weight.
				if (slopeDir != 0 && !(c.x == m_given.x && c.y == m_given.y))
					keep = apply(slopeDir * (std::abs(Deviation(c)) - m_p.angleMin) / 0x100000 + m_p.weightDir.min,
								 m_p.weightDir.distrib);
				keep = keep && apply(slopeDist * (e.dist - m_p.minDist) / 0x100000 + m_p.weightDist.min,
									 m_p.weightDist.distrib);
				const int64_t radius = int64_t(MOR::ISqrt64(uint64_t(Dist2(c, m_p.centre))));
				keep = keep && apply(slopeRadius * (radius - m_p.radiusMin) / 0x100000 + m_p.weightRadius.min,
									 m_p.weightRadius.distrib);
				if (!keep)
					continue;
				// The floor of 1 keeps a candidate drawable when its weight has rounded down to
				// nothing; the ceiling fits the 16-bit store.
				const uint16_t clamped = uint16_t(std::clamp<int64_t>(weight, 1, 0xFFFF));
				// Compacts in place: kept never passes the entry being read, and the weights stay
				// parallel to the candidates that remain.
				m_candidates[kept++] = e;
				weights.push_back(clamped);
				total += clamped;
			}
			m_candidates.resize(kept);
		}
		while (!m_candidates.empty() && !Enough() && !m_stopped) {
			const size_t count = m_candidates.size();
			size_t index = 0;
			if (m_p.seeded) {
				// The seed advances once per draw, refused picks included, so the same seed and
				// map repeat the same sequence.
				m_p.seed = MOR::AsyncRandStep(m_p.seed);
				const int64_t s = m_p.seed;
				if (uniform) {
					index = size_t(uint64_t(s) % count);
				} else {
					// Scales a 31-bit number to the range from 0 up to, but not including, the
					// total, then walks the weights until it is used up. With weights 10, 20 and
					// 30 and r = 30, the first leaves 20 and the second leaves 0, so index 1 is
					// picked.
					int64_t r = int64_t((uint64_t((s ^ (s >> 32)) & 0x7FFFFFFF) * uint64_t(total)) >> 31);
					while (index < count - 1) {
						r -= weights[index];
						if (r <= 0)
							break;
						++index;
					}
				}
			} else if (!uniform) {
				// Without a seed the heaviest candidate is taken, and the earliest of equals.
				index = size_t(std::max_element(weights.begin(), weights.end()) - weights.begin());
			}
			const ReachEntry picked = m_candidates[index];
			Accept(picked.X(), picked.y, picked.level);
			// The last entry fills the gap, so removal is constant time but the order of the rest
			// is not kept. The weights below must be moved in the same way to stay aligned.
			m_candidates[index] = m_candidates.back();
			m_candidates.pop_back();
			if (!uniform) {
				total -= weights[index];
				weights[index] = weights.back();
				weights.pop_back();
			}
		}
	}

	// The line from the cell to the start cell, stepping along the longer
	// axis, passes only set cells of the start level.
	bool LineOfSight(int32_t x, int32_t y) const
	{
		const int32_t sx = m_startVoxel.x, sy = m_startVoxel.y;
		const int32_t dx = sx - x, dy = sy - y, n = std::max(std::abs(dx), std::abs(dy));
		// Neither end is tested, so neighbouring cells always see each other. The added or
		// subtracted n rounds to the nearest cell, halves away from zero: with dx 4 and dy 2, the
		// first step moves y by (4 + 4) / 8 = 1.
		for (int32_t i = 1; i < n; ++i) {
			const int32_t cx = x + int32_t((2 * int64_t(dx) * i + (dx >= 0 ? n : -n)) / (2 * n));
			const int32_t cy = y + int32_t((2 * int64_t(dy) * i + (dy >= 0 ? n : -n)) / (2 * n));
			if (!Bit(m_startGrid, cx, cy))
				return false;
		}
		return true;
	}
	// Tests the cells whose centres lie within the border plus 300 of the point. With cells of
	// 600, a border of 600 gives a reach of 900 and covers all eight neighbours, the diagonal ones
	// being about 848 away.
	bool BorderFree(const MOR::Point& c, int32_t level) const
	{
		const PassGrid* grid = GridOf(level);
		if (!grid)
			return false;
		const int64_t b = m_p.border, reach = b + 300, reach2 = reach * reach;
		const int64_t o = g_PassOrigin;
		const int64_t x0 = (int64_t(c.x) - b - o) / kReachCell, x1 = (int64_t(c.x) + b - o) / kReachCell;
		const int64_t y0 = (int64_t(c.y) - b - o) / kReachCell, y1 = (int64_t(c.y) + b - o) / kReachCell;
		for (int64_t j = y0; j <= y1; ++j)
			for (int64_t i = x0; i <= x1; ++i) {
				const int64_t dx = i * kReachCell + o + kReachCell / 2 - c.x, dy = j * kReachCell + o + kReachCell / 2 - c.y;
				if (dx * dx + dy * dy > reach2)
					continue;
				// Cells off the grid take the grid's default value, which decides whether the map
				// edge blocks the border.
				const bool set = grid->IsInside(int32_t(i), int32_t(j)) ? grid->GetValue(int32_t(i), int32_t(j))
																		  : grid->m_default;
				if (!set)
					return false;
			}
		return true;
	}

	// Runs the remaining filters and delivers the point. A refused cell simply adds no result; the
	// flood or the draw goes on.
	void Accept(int32_t x, int32_t y, int32_t level)
	{
		const MOR::Point c = PassCellCentre(x, y, level);
		// Keeps only centres with both coordinates a multiple of 1200: 2400 and 3600 pass, while
		// 3000 fails.
		if (m_p.voxelCentres && (c.x % 1200 != 0 || c.y % 1200 != 0))
			return;
		if (m_p.los && !LineOfSight(x, y))
			return;
		if (m_p.lockRadius && !CanPlaceDestlock(c, m_p.lockRadius, m_p.lockOwner, OwnLock(), false))
			return;
		if (m_p.border > 0 && !BorderFree(c, level))
			return;
		if (m_p.hasBox && !(c.x >= m_p.box.min.x && c.x < m_p.box.max.x && c.y >= m_p.box.min.y && c.y < m_p.box.max.y))
			return;
		// The script runs last, so it is called only for points that passed the other filters.
		if (m_p.filter.L) {
			const PassGrid* grid = m_context.GetPassGrid(level);
			const bool passed = m_p.filter.TestXYZ(c.x, c.y, c.z);
			// The call may have replaced the terrain or this level's grid, and the search still
			// holds pointers to the old ones. Stopping here keeps the flood from reading them
			// again.
			if (GetTerrain() != &m_terrain || m_context.GetPassGrid(level) != grid) {
				m_stopped = true;
				return;
			}
			if (!passed)
				return;
		}
		++m_accepted;
		// The count was raised first, so the first result lands at collectStart + 1. Without a
		// table the points stay on the stack, where the caller counts them as return values.
		if (m_p.collect) {
			lua_State* L = m_L;
			LuaPushPoint(L, c);
			lua_rawseti(L, m_p.collectTable, m_p.collectStart + m_accepted);
		} else {
			lua_checkstack(m_L, 2);
			LuaPushPoint(m_L, c);
		}
	}
	GameObject* OwnLock() const
	{
		const ComponentPath* path = m_p.lockOwner ? m_p.lockOwner->GetComponentPath() : nullptr;
		return path ? path->m_destlock : nullptr;
	}

	lua_State* m_L;
	ReachParams& m_p;
	const PathContext& m_context;
	const Terrain& m_terrain;
	// m_given is the script's own start and serves angles and tunnel heights, while the flood
	// itself runs from the point passed to Run.
	MOR::Point m_given, m_start;
	PassVoxel m_startVoxel;
	const PassGrid* m_startGrid = nullptr;
	const TunnelMap* m_tunnels;
	bool m_immediate = true, m_insideRadius = false, m_stopped = false, m_anyTunnels = false;
	int32_t m_accepted = 0;
	std::optional<ReachVisited> m_visited;
	// The flood's rings, the one expanded and the one it queues: a push is
	// a store while there is room, with no call.
	using Ring = MOR::fat_vector<ReachEntry, 256>;
	Ring m_ringA, m_ringB;
	// These point into the object itself, so a copied or moved search would work on the rings of
	// the old one.
	Ring* m_current = &m_ringA;
	Ring* m_next = &m_ringB;
	MOR::fat_vector<ReachEntry, 256> m_candidates;
};

// Reads the rules from idx on into params; null, or the message. done is
// set when a rule asks for no results at all.
const char* ReadReachRules(lua_State* L, int idx, ReachParams& p, GameObject* startObject, bool& nothing,
						   char (&unknown)[48])
{
	const int top = lua_gettop(L);
	nothing = false;
	// An error ends the reading at once, but a rule that merely rules out results sets the flag
	// and goes on, so mistakes in later rules are still reported.
	while (idx <= top) {
		int32_t rule = 0;
		if (LuaReadArg(L, idx++, rule) != nullptr)
			return kReachRule;
		switch (rule) {
		case tfrRandom: {
			lua_Integer seed = 0;
			if (!LuaToIntegerIfNumber(L, idx++, seed))
				return kReachSeed;
			p.seeded = true, p.seed = int64_t(seed);
			break;
		}
		case tfrResCount:
			if (LuaReadArg(L, idx++, p.resCount) != nullptr)
				return kReachCount;
			if (p.resCount == 0)
				nothing = true;
			break;
		case tfrResCollect: {
			// The index is made absolute because pushes during the search would shift a relative
			// one.
			if (lua_istable(L, idx))
				p.collectTable = lua_absindex(L, idx);
			else if (!lua_isnoneornil(L, idx) && !lua_isboolean(L, idx))
				return kReachCollectTable;
			lua_Integer start = 0;
			if (LuaToIntegerIfNumber(L, idx + 1, start)) {
				if (start < 1)
					return kReachCollectIndex;
				// A start of 5 is stored as 4, so the first result goes to index 5.
				p.collectStart = start - 1;
			} else if (!lua_isnoneornil(L, idx + 1) && !lua_isboolean(L, idx + 1)) {
				return kReachCollectIndexArg;
			} else {
				p.collectStart = -1; // after the table's length
			}
			p.collect = true;
			idx += 2;
			break;
		}
		case tfrLimitDist:
			if (LuaReadValues(L, idx, p.maxDist, p.minDist) != 2)
				return kReachLimitDistArgs;
			idx += 2;
			if (p.minDist < 0 || p.maxDist > 0xFFFF)
				return kReachLimitDist;
			if (p.maxDist < p.minDist)
				nothing = true;
			break;
		case tfrLimitDir: {
			int32_t maxAngle = 0, minAngle = 0;
			if (LuaReadValues(L, idx, maxAngle, minAngle) != 2)
				return kReachLimitDirArgs;
			idx += 2;
			maxAngle = WrapHalfTurn(maxAngle), minAngle = WrapHalfTurn(minAngle);
			// A wrapped negative maximum stands for more than half a turn and is opened to the
			// full circle: 16200 wraps to -5400 and becomes 10800.
			if (maxAngle < 0)
				maxAngle = kReachHalfTurn;
			if (minAngle < 0 || minAngle > maxAngle)
				nothing = true;
			p.angleMax = maxAngle, p.angleMin = minAngle;
			break;
		}
		case tfrCenterRadius: {
			int32_t maxRadius = 0, minRadius = 0;
			if (LuaReadValues(L, idx, maxRadius, minRadius) != 2)
				return kReachCentreArgs;
			const int centreIdx = idx + 2;
			idx += 3;
			if (minRadius < 1)
				minRadius = 0;
			p.hasRadius = true, p.radiusMax = maxRadius, p.radiusMin = minRadius;
			// With nil the centre stays at the start, which the caller stored beforehand. An
			// unusable centre gives no results instead of an error.
			if (!lua_isnoneornil(L, centreIdx)) {
				ObjPos centre;
				if (LuaReadValue(L, centreIdx, centre) || !centre.IsValid())
					nothing = true;
				else
					p.centre = centre;
			}
			if (maxRadius < minRadius)
				nothing = true;
			break;
		}
		case tfrWeightDir:
		case tfrWeightDist:
		case tfrWeightRadius: {
			int32_t wMax = 0, wMin = 0, distrib = 0;
			const bool read = LuaReadArg(L, idx, wMax) == nullptr && LuaReadArg(L, idx + 1, wMin) == nullptr &&
							  LuaReadArg(L, idx + 2, distrib) == nullptr;
			idx += 3;
			ReachWeight& pair = rule == tfrWeightDir ? p.weightDir : rule == tfrWeightDist ? p.weightDist : p.weightRadius;
			if (!read)
				return rule == tfrWeightDir	   ? kReachWeightDirArgs
					   : rule == tfrWeightDist ? kReachWeightDistArgs
											   : kReachWeightRadiusArgs;
			// Only the radius weight accepts an exponent of 0 or less; it then multiplies nothing,
			// though a zero factor still removes the candidate.
			if (distrib <= 0 && rule != tfrWeightRadius)
				return rule == tfrWeightDir ? kReachWeightDir : kReachWeightDist;
			pair.Normalise(wMax, wMin);
			pair.distrib = distrib;
			break;
		}
		case tfrPassCost: {
			uint32_t costMax = 0, costMin = 0;
			if (LuaReadArg(L, idx, costMax) || LuaReadArg(L, idx + 1, costMin))
				return kReachPassCostArgs;
			idx += 2;
			p.costMax = costMax, p.costMin = costMin;
			if (costMax < costMin)
				nothing = true;
			break;
		}
		case tfrPassLOS:
			p.los = true;
			break;
		case tfrPassClass:
			if (lua_type(L, idx) == LUA_TTABLE) {
				GameObject* object = PassObjectAt(L, idx++);
				if (!object)
					return kReachClassObject;
				PassUnitData unit;
				if (!ReadPassUnitData(object, unit))
					return kReachDstPath;
				p.pfClass = unit.pfClass;
			} else if (LuaReadArg(L, idx++, p.pfClass) != nullptr) {
				return kReachClass;
			}
			break;
		case tfrPassBorder:
			if (LuaReadArg(L, idx++, p.border) != nullptr)
				return kReachBorder;
			break;
		case tfrCanDestlock:
			// True takes radius and owner from the start object, false turns the test off, and an
			// object supplies its own values. A bare number sets only the radius and leaves the
			// owner as it was.
			if (lua_isboolean(L, idx)) {
				if (lua_toboolean(L, idx++)) {
					PassUnitData unit;
					if (!ReadPassUnitData(startObject, unit))
						return kReachOwnPath;
					p.lockRadius = unit.destlockRadius, p.lockOwner = startObject;
				} else {
					p.lockRadius = 0;
				}
			} else if (lua_type(L, idx) == LUA_TTABLE) {
				GameObject* object = PassObjectAt(L, idx++);
				if (!object)
					return kReachLockObject;
				PassUnitData unit;
				if (!ReadPassUnitData(object, unit))
					return kReachDstPath;
				p.lockRadius = unit.destlockRadius, p.lockOwner = object;
			} else if (LuaReadArg(L, idx++, p.lockRadius) != nullptr) {
				return kReachLockRadius;
			}
			break;
		case tfrVoxelCenters:
			p.voxelCentres = true;
			break;
		case tfrDir:
			if (lua_type(L, idx) == LUA_TTABLE) {
				GameObject* object = PassObjectAt(L, idx++);
				if (!object)
					return kReachAngleObject;
				p.angle = GetGameObjectModel().GetAngle(object);
			} else if (const MOR::Point* direction = LuaToPoint(L, idx)) {
				p.angle = MOR::Atan2(direction->y, direction->x);
				++idx;
			} else if (LuaReadArg(L, idx, p.angle) != nullptr) {
				return kReachAngle;
			} else {
				++idx;
			}
			break;
		case tfrLuaFilter:
			if (lua_isfunction(L, idx))
				LuaReadArg(L, idx, p.filter);
			else if (!lua_isnoneornil(L, idx) && !lua_isboolean(L, idx))
				return kReachFilter;
			// The filter must be the last rule: whatever follows it is not read as rules.
			return nullptr;
		case tfrBoxFilter:
			if (const MOR::Box* box = LuaToBox(L, idx)) {
				p.hasBox = true, p.box = *box;
				// The maximum is exclusive in the acceptance test, so a box without width or depth
				// can hold no point.
				if (box->max.x <= box->min.x || box->max.y <= box->min.y)
					nothing = true;
			} else if (!lua_isnoneornil(L, idx) && !lua_isboolean(L, idx)) {
				return kReachBox;
			}
			++idx;
			break;
		default:
			// The text goes into the caller's buffer because it is returned by pointer. The
			// longest 32-bit number needs 26 bytes with the terminator.
			snprintf(unknown, sizeof unknown, "Unknown rule: %d", rule);
			return unknown;
		}
	}
	return nullptr;
}

} // namespace

// The start may be a point, three numbers or an object; an object also supplies the default
// direction, pass class and lock owner. Each check runs only while no error is set, so the first
// error is the one reported.
int l_FindReachable(lua_State* L)
{
	MOR::Point start;
	int idx;
	GameObject* startObject = nullptr;
	ReachParams params;
	const char* error = nullptr;
	if (const MOR::Point* point = LuaToPoint(L, 1)) {
		start = *point, idx = 2;
	} else if (lua_type(L, 1) == LUA_TNUMBER) {
		error = LuaGetArgs(3, lua_gettop(L), L, 1, start.x, start.y, start.z);
		idx = 4;
	} else {
		startObject = PassObjectAt(L, 1);
		error = startObject ? nullptr : ErrExpectedLuaGameObject;
		idx = 2;
		if (startObject) {
			start = PassObjectVisualPos(startObject);
			params.angle = GetGameObjectModel().GetAngle(startObject);
			PassUnitData unit;
			if (ReadPassUnitData(startObject, unit))
				params.pfClass = unit.pfClass, params.lockOwner = startObject;
		}
	}
	// Set before the rules are read, so that a radius rule without a centre falls back to the
	// start.
	params.centre = start;
	bool nothing = false;
	char unknown[48];
	if (!error)
		error = ReadReachRules(L, idx, params, startObject, nothing, unknown);
	if (!error && !start.IsValid())
		error = kReachStartValid;
	const Terrain* terrain = GetTerrain();
	if (!error && !terrain)
		error = kTerrainNoMapP;
	const PathContext* context = error ? nullptr : PassContextOf(params.pfClass);
	if (!error && !context)
		error = kPassNoContext;
	const PassGrid* grid = error ? nullptr : context->GetPassGrid(PassVoxelOf(start).level);
	if (!error && !grid)
		error = kReachNoGrid;
	if (error) {
		LuaReportArgError(L, kFindReachableName, error, 1);
		return 0;
	}
	// Checked after validation, so a query that can have no results still reports wrong arguments.
	if (nothing)
		return 0;

	MOR::Point from = start;
	int64_t offset = 0;
	// A blocked start is moved to a passable point within the walking distance, and the way there
	// is charged to every seed. Height counts only when both points have one. The grid is fetched
	// again because the new point may lie on another level.
	if (!context->IsPassableVoxel(PassVoxelOf(start))) {
		from = FindPassablePointInShells(context, start, params.maxDist, 0, [](const MOR::Point&) { return 1; });
		if (!from.IsValid())
			return 0;
		grid = context->GetPassGrid(PassVoxelOf(from).level);
		if (!grid)
			return 0;
		const int64_t dx = int64_t(from.x) - start.x, dy = int64_t(from.y) - start.y;
		int64_t d2 = dx * dx + dy * dy;
		if (from.z != MOR::nInvalidZ && start.z != MOR::nInvalidZ)
			d2 += (int64_t(from.z) - start.z) * (int64_t(from.z) - start.z);
		offset = int64_t(MOR::ISqrt64(uint64_t(d2)));
	}

	// Taken before a new table is pushed, so that table counts as a return value. The script's own
	// table lies below this mark and is not returned.
	const int base = lua_gettop(L);
	if (params.collect) {
		if (!params.collectTable) {
			lua_newtable(L);
			params.collectTable = lua_gettop(L);
			if (params.collectStart < 0)
				params.collectStart = 0;
		} else if (params.collectStart < 0) {
			params.collectStart = lua_Integer(lua_rawlen(L, params.collectTable));
		}
	}
	ReachSearch search(L, params, *context, *terrain, start);
	if (!search.Run(from, offset, *grid)) {
		// Drops the points or the new table pushed so far. Entries already written to the script's
		// own table remain.
		lua_settop(L, base);
		return 0;
	}
	if (!params.collect)
		return lua_gettop(L) - base;
	// The index of the last entry written: three results after index 4 give 7. With no results it
	// is the index before the first slot.
	lua_pushinteger(L, params.collectStart + search.Accepted());
	return lua_gettop(L) - base;
}

} // namespace VEX
