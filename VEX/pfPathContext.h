// The path contexts: one record per pathfinding class, read from the scripts'
// "pathfind" table at every map load and realm read and bound to the
// terrain's pass grids (Realm::InitPathContexts).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "VEX/geTerrain.h"

namespace VEX {

// The deepest search ("depth") of any pathfinding class read so far; 0 while
// no class has been read. The pathfinder sizes its node pool from it.
int32_t GetMaxPathDepth();

// A pass voxel: 600-unit pass cells counted from the pass origin in x and y,
// 700-unit levels in z; level kGroundLevelCode is the terrain itself. All
// three at kGroundLevelCode is the invalid voxel.
struct PassPoint {
	static constexpr int16_t kGroundLevelCode = int16_t(-32768); // 0x8000
	int16_t x = 0, y = 0, level = 0;

	bool IsGround() const { return level == kGroundLevelCode; }
	friend bool operator==(const PassPoint&, const PassPoint&) = default;

	// The water pass type of the voxel: the configured water type when the
	// cell's centre lies under water and the voxel's z (level x 700, or the
	// ground's walkable height) is below the surface; else 0.
	int32_t GetWaterPassType() const;
};

// One pathfinding class's view of the pass grids: the terrain's pass grids
// of the ground and the 187 levels, the class's clearance and pass-type
// grids (slot 0 the ground, slot 1 + level a level; null where there is
// none) and its costs per pass type (-1 impassable).
struct PassLayer {
	static constexpr int kSlots = 1 + Terrain::kPassLevels;

	int32_t large_unit_collision_cost = 0;
	int32_t large_unit_pass_radius = 0; // pass cells; 0 no clearance test, < 0 the centre cell only
	std::vector<int32_t> m_costs;       // per pass type; index 0 the default type
	bool m_hasImpassableType = false;   // some type costs -1
	bool m_passTypeGridsMatter = false; // a type reachable from the grid codes costs other than type 0
	bool m_waterMatters = false;        // the water type costs other than type 0

	const PassGrid* m_passGround = nullptr;
	const std::atomic<PassGrid*>* m_passLevels = nullptr; // Terrain::kPassLevels entries
	std::array<const PassGrid*, kSlots> m_clearance{};
	std::array<const MOR::Grid*, kSlots> m_passTypes{}; // 1200-unit cells of pass-grid-type codes

	// The slot of a level code: 0 for the ground, 1 + level for 0..186, -1
	// for anything else.
	static int Slot(int32_t level)
	{
		if (level == PassPoint::kGroundLevelCode)
			return 0;
		return uint32_t(level) < uint32_t(Terrain::kPassLevels) ? 1 + level : -1;
	}
	// The terrain's pass grid of a level code; null when there is none.
	const PassGrid* GetPassGrid(int32_t level) const
	{
		const int slot = Slot(level);
		if (slot == 0)
			return m_passGround;
		return slot > 0 && m_passLevels ? m_passLevels[slot - 1].load(std::memory_order_acquire) : nullptr;
	}
	// The cost of a pass type; types past the table cost what type 0 does
	// (100 with no table).
	int32_t Cost(int32_t type) const
	{
		if (m_costs.empty())
			return 100;
		return uint32_t(type) < m_costs.size() ? m_costs[size_t(type)] : m_costs[0];
	}
	// Binds the pass grids to the terrain's (null: none).
	void BindPassGrids(Terrain* terrain);

	// The voxel's cell of grid is passable for the class; grid is the pass
	// grid of the voxel's level, and the voxel must lie inside it.
	bool IsPassable(const PassGrid& grid, const PassPoint& voxel) const;
	// The class's cost of standing in the voxel, or large_unit_collision_cost
	// when its clearance square is blocked.
	int32_t CheckClearance(const PassPoint& voxel) const;
};

// One pass layer per pathfinding class; empty until the classes are read.
extern std::vector<PassLayer> g_PathContext;
// Pass-grid-type code -> pass-type index (codes past the table: 0).
extern std::vector<int32_t> g_PassGridTypes;
// The pass type of water, 0 when none is configured.
extern int32_t g_WaterPassType;

} // namespace VEX
