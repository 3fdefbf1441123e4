// The path contexts: one record per pathfinding class, read from the scripts'
// "pathfind" tables at every map load and realm read and bound to the
// terrain's pass grids (Realm::InitPathContexts), with the operations every
// piece of path code uses on a pass voxel: passability, cost, pass type and
// the height a unit of the class stands at.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/world/geTerrain.h"

struct lua_State;

namespace VEX {

class TunnelMap;

// The most nodes a search may create: 2^23, room for a search over every
// cell of a map 2896 cells square. Deeper settings saturate here, so that a
// script's depth never sizes a pool beyond memory.
inline constexpr int32_t kMaxPathDepth = 1 << 23;

// The deepest search ("depth", taken unsigned) of the pathfinding classes
// last read, at most kMaxPathDepth; 0 while none is read. The pathfinder
// sizes its node pool from it.
int32_t GetMaxPathDepth();

// A pass voxel: 600-unit pass cells counted from the pass origin in x and y,
// 700-unit levels in z; level kGroundLevelCode is the terrain itself. All
// three at kGroundLevelCode is the invalid voxel.
struct PassPoint {
	static constexpr int16_t kGroundLevelCode = int16_t(-32768); // 0x8000
	int16_t x = 0, y = 0, level = 0;

	bool IsGround() const { return level == kGroundLevelCode; }
	bool IsInvalid() const { return x == kGroundLevelCode && y == kGroundLevelCode && level == kGroundLevelCode; }
	friend bool operator==(const PassPoint&, const PassPoint&) = default;

	// The water pass type of the voxel: the configured water type when the
	// cell's centre lies under water and the voxel's z (level x 700, or the
	// ground's walkable height) is below the surface; else 0.
	int32_t GetWaterPassType() const;
	// The pass type of the voxel: the water type under water, else the type
	// its level's pass-type grid code stands for (0 without one).
	int32_t GetPassType() const;
};
using PassVoxel = PassPoint;

// The voxel of a world point (truncating divisions); ptInvalidPos gives the
// invalid voxel, an unbounded z the ground level.
PassPoint WorldToPassVoxel(PassPoint& out, const MOR::Point& p);
// The centre of a voxel's cell: z level x 700, nInvalidZ on the ground; the
// invalid voxel gives the invalid point.
inline MOR::Point PassVoxelToWorld(const PassPoint& voxel)
{
	if (voxel.IsInvalid())
		return MOR::InvalidPoint;
	constexpr int32_t cell = Terrain::kCellSize;
	const int32_t origin = g_PassOrigin;
	return {voxel.x * cell + origin + cell / 2, voxel.y * cell + origin + cell / 2,
			voxel.IsGround() ? MOR::nInvalidZ : voxel.level * Terrain::kLevelHeight};
}

// At most this many pass types: the cost table's size.
inline constexpr int32_t kMaxPassTypes = 4;
inline constexpr int32_t pfImpassableCost = -1;

// One pathfinding class: its search limits, costs per pass type, tunnel
// rights and the pass grids it walks on (the terrain's, read through the
// terrain's tables, so level grids made later are seen).
struct PassLayer {
	static constexpr int kSlots = 1 + Terrain::kPassLevels;

	int32_t min_depth = 0;
	int32_t depth = 0;
	int32_t max_path_search_radius_coef = 1000;
	int32_t large_unit_collision_cost = 100;
	int32_t large_unit_pass_radius = 0; // pass cells; 0 no clearance test, < 0 the centre cell only
	uint32_t tunnel_mask = 0xFFFFFFFF;
	uint32_t tunnel_flags = 0;
	int32_t pass_grid = 0; // only the one grid set exists
	int32_t task_sleep = 0;
	int32_t heuristic_mul = 4;
	uint32_t heuristic_start_depth = 0;
	std::array<int32_t, kMaxPassTypes> m_costs{}; // per pass type; -1 impassable
	bool m_hasImpassableType = false;            // some type costs -1
	bool m_passTypeGridsMatter = false;          // a type reachable from the grid codes costs other than type 0
	bool m_waterMatters = false;                 // the water type costs other than type 0

	const PassTypeGrid* m_passTypeGround = nullptr;
	const std::atomic<PassTypeGrid*>* m_passTypeLevels = nullptr; // Terrain::kPassLevels entries
	const PassGrid* m_passGround = nullptr;
	const std::atomic<PassGrid*>* m_passLevels = nullptr; // Terrain::kPassLevels entries

	// The slot of a level code: 0 for the ground, 1 + level for 0..186, -1
	// for anything else.
	static int Slot(int32_t level)
	{
		if (level == PassPoint::kGroundLevelCode)
			return 0;
		return uint32_t(level) < uint32_t(Terrain::kPassLevels) ? 1 + level : -1;
	}
	// The class's pass grid of a level code; null when there is none.
	const PassGrid* GetPassGrid(int32_t level) const
	{
		const int slot = Slot(level);
		if (slot == 0)
			return m_passGround;
		return slot > 0 && m_passLevels ? m_passLevels[slot - 1].load(std::memory_order_acquire) : nullptr;
	}
	const PassTypeGrid* GetPassTypeGrid(int32_t level) const
	{
		const int slot = Slot(level);
		if (slot == 0)
			return m_passTypeGround;
		return slot > 0 && m_passTypeLevels ? m_passTypeLevels[slot - 1].load(std::memory_order_acquire) : nullptr;
	}
	// The cost of a pass type; types past the table cost what type 0 does.
	int32_t Cost(int32_t type) const { return m_costs[uint32_t(type) < uint32_t(kMaxPassTypes) ? size_t(type) : 0]; }
	// Binds the grids to the terrain's (null: none).
	void BindPassGrids(Terrain* terrain);

	// The voxel's cell of grid is set and, when the class has an impassable
	// type, its cost is not -1; grid is the pass grid of the voxel's level.
	bool IsPassable(const PassGrid& grid, const PassPoint& voxel) const
	{
		if (voxel.x < 0 || voxel.y < 0 || voxel.x >= grid.m_width || voxel.y >= grid.m_height ||
			!grid.GetValue(voxel.x, voxel.y))
			return false;
		return !m_hasImpassableType || GetPassCost(voxel) != pfImpassableCost;
	}
	// The class's cost of entering the voxel: large_unit_collision_cost when
	// its clearance square is not free, else the cost of its pass type.
	int32_t GetPassCost(const PassPoint& voxel) const;
	// Without clearance, water or pass-type grids every passable cell costs
	// cost[0].
	bool HasUniformCost() const { return large_unit_pass_radius == 0 && !m_waterMatters && !m_passTypeGridsMatter; }
	int32_t CheckClearance(const PassPoint& voxel) const { return GetPassCost(voxel); }
	// The voxel's cell lies inside its level's pass grid and is passable.
	bool IsPassableVoxel(const PassPoint& voxel) const
	{
		const PassGrid* grid = GetPassGrid(voxel.level);
		return grid && IsPassable(*grid, voxel);
	}

	// A tunnel the class may use starts at the voxel and is active on
	// impassable ground (the realm's tunnel map, or the given one).
	bool HasTunnelAt(const PassPoint& voxel) const;
	bool HasTunnelAt(const PassPoint& voxel, const TunnelMap* map) const;
	// The entrance point of such a tunnel.
	bool FindTunnelAt(const PassPoint& voxel, MOR::Point& entrance) const;
	bool FindTunnelAt(const PassPoint& voxel, MOR::Point& entrance, const TunnelMap* map) const;

	// Ring searches on the start's level (pfPassableSearch.cpp): the start
	// when minRing is 0, then rings max(minRing, 1) .. maxRing (capped at
	// the grid's largest). The first cell that is passable or where a usable
	// tunnel starts; the invalid voxel when none.
	PassPoint FindPassableInRings(const PassPoint& start, int32_t maxRing, int32_t minRing) const;
	// The same over passable cells that accept (x, y, world centre) answers
	// true for (null: every one). The start's answer is asked for even when
	// minRing skips it.
	PassPoint FindFilteredInRings(const PassPoint& start, MOR::FunctionRef<bool(int32_t, int32_t)> accept,
								  int32_t maxRing, int32_t minRing) const;
	// The pass height nearest to p within down below and up above it: p.z
	// itself when p's voxel is passable, INT32_MAX for the ground, a level
	// height, or INT32_MIN when none.
	int32_t FindPassableZ(const MOR::Point& p, int32_t down, int32_t up) const;

	// The walkable height at the point interpolated between the centres of
	// the passable ground cells around it.
	int32_t GetInterpolatedZ(const MOR::Point& point) const;
	// The height a unit of the class stands at: a point off passable ground
	// first moves to the nearest passable one; the walkable height wins over
	// the interpolated one when higher and within tolerance; a radius looks
	// that far along the point's row and column.
	int32_t GetStepZ(MOR::Point& point, int32_t radius, int32_t tolerance) const;
};
using PathContext = PassLayer;

// One record per pathfinding class; empty until the classes are read.
extern std::vector<PassLayer> g_PathContext;
// The pass type names, as the scripts declared them (at most four).
extern std::vector<MOR::StrID> g_PassTypeNames;
// Pass-grid-type code -> pass-type index (codes past the table: 0).
extern std::vector<int32_t> g_PassGridTypes;
// The pass type of water, 0 when none is configured.
extern int32_t g_WaterPassType;

// The position of the name among g_PassTypeNames, -1 when it is not there.
int32_t GetPassTypeIndex(MOR::StrID name);

// The class's record, or null for a class that was not read.
PassLayer* GetPathContext(int32_t pfClass);

// Reads "pathfind_pass_types", "pathfind_pass_grid_types",
// "pathfind_water_pass_type" and "pathfind" from the script state (null: the
// current one) into the tables above; records of classes read before keep
// what the rows do not set.
void ReadPathfindConfig(lua_State* L = nullptr);

} // namespace VEX
