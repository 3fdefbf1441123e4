// The combat path search: which slabs a unit reaches within a budget of
// action points, at what cost and through which slab, and which reached slab
// comes nearest to a goal.
//
// A uniform-cost search over the slab graph: the eight neighbour slabs two
// pass cells away on the first path context's raw grids, and the tunnels
// the unit's class may take from a slab. A step costs the straight-move cost
// (GetStraightMoveCost) times the cost percentage / 100, a tunnel its own
// cost or what the script global "GetTunnelCost" says. Slabs occupied by
// other units or under their destination locks are "blocked": a unit may
// leave through blocked slabs until the first free one is found, never enter
// one afterwards (unless blocked slabs are allowed). The first ordinary move
// that reaches a slab decides its node (a per-level "reached" bit); without
// goals a move that continues its parent's straight line, or a cheaper
// straight line from the grandparent, hangs the new node on the
// grandparent, so a straight run becomes one segment of the tree.
//
// The search runs synchronously on the game thread, in one script call;
// its state lives for that call.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "MOR/grids/crBitGrid.h"
#include "MOR/math/crPoint.h"
#include "game/passability/PassSlab.h"

struct lua_State;

namespace VEX {

class GameObject;

// One search node, a slab reached at a cost.
struct CombatPathNode {
	static constexpr uint32_t kExpanded = 1; // taken from the open heap and processed
	static constexpr uint32_t kTunnel = 2;   // reached through a tunnel
	static constexpr uint32_t kBlocked = 4;  // occupied, or under another unit's destination lock
	static constexpr uint32_t kNoParent = 0x1FFFFFFF;

	uint32_t link; // the bits above, the parent's index from bit 3
	uint32_t cost; // from the start
	int16_t x, y, level; // the slab's pass point (level 0x8000: the terrain)

	uint32_t Parent() const { return link >> 3; }
	bool Is(uint32_t bit) const { return (link & bit) != 0; }
	PassPoint Voxel() const { return {x, y, level}; }
};

// The expanded and reached bits of the pass cells of one level: cell (x, y)
// owns the bits (x, 2y) and (x, 2y + 1) of a W x 2H bit grid. The box of the
// bits set since the last clear bounds the next clear.
class CombatAreaMap final : public MOR::BitGrid<1> {
public:
	CombatAreaMap(int32_t width, int32_t height) { Reset(width, height, 0); }

	// Value 0 clears the words of the box only; any other value sets every
	// bit to value & 1. Both empty the box.
	void Clear(uint32_t value);
	// Empties the box, resizes to width x 2 height and fills with value & 1.
	void Reset(int32_t width, int32_t height, uint32_t value);

	bool IsExpanded(int32_t x, int32_t y) const { return Bits(x, y) & 1; }
	// Expanded or reached.
	bool IsSeen(int32_t x, int32_t y) const { return Bits(x, y) != 0; }
	void SetExpanded(int32_t x, int32_t y) { Set(x, y, 1); }
	void SetReached(int32_t x, int32_t y) { Set(x, y, 2); }

private:
	uint32_t Bits(int32_t x, int32_t y) const { return m_data[WordIndex(x, 2 * y)] >> Shift(2 * y) & 3; }
	void Set(int32_t x, int32_t y, uint32_t bits)
	{
		m_data[WordIndex(x, 2 * y)] |= bits << Shift(2 * y);
		m_minX = std::min(m_minX, x), m_maxX = std::max(m_maxX, x);
		m_minRow = std::min(m_minRow, 2 * y), m_maxRow = std::max(m_maxRow, 2 * y + 1);
	}
	void EmptyBox() { m_minX = m_minRow = INT32_MAX, m_maxX = m_maxRow = 0; }

	int32_t m_minX = INT32_MAX, m_minRow = INT32_MAX, m_maxX = 0, m_maxRow = 0; // inclusive
};

// What one search is asked.
struct CombatPathQuery {
	lua_State* L = nullptr;      // null: no script is asked (no target dummy, no "GetTunnelCost")
	GameObject* unit = nullptr;  // may be null
	MOR::Point start{0, 0, MOR::nInvalidZ};
	uint32_t maxCost = 0xFFFFFFFF; // no limit
	uint32_t costPercent = 0;
	uint32_t tunnelMask = 0xFFFFFFFF;
	uint32_t tunnelFlags = 0;     // every one required of a tunnel
	int32_t tunnelCostArg = 0;    // the calling function's argument passed to "GetTunnelCost"
	MOR::Box area{};              // empty: none
	int32_t radius = 0;           // 0 or less: none
	bool checkOccupancy = true;
	bool allowBlocked = false;
	const SlabPointSet* mined = nullptr; // slabs never entered
	std::span<const MOR::Point> goals;   // none: reach everything within the budget
};

class CombatPath {
public:
	static constexpr uint32_t kMaxNodes = 10000;
	static constexpr int32_t kAreaMaps = 1 + Terrain::kPassLevels; // the terrain, then levels 0..186

	CombatPath();
	~CombatPath();
	CombatPath(const CombatPath&) = delete;
	CombatPath& operator=(const CombatPath&) = delete;

	// Runs one search; false only without a loaded map (then no nodes). The
	// nodes, the best node and the first free position stay for reading.
	bool Search(const CombatPathQuery& query);

	uint32_t NodeCount() const { return m_count; }
	const CombatPathNode& Node(uint32_t i) const { return m_nodes[i]; }
	// The position a node stands for: the start used for the root, a
	// tunnel's exit, else the slab's centre at its step height.
	MOR::Point NodePos(uint32_t i) const;
	// The reached free slab nearest a goal (-1: none) and its squared
	// distance.
	int32_t BestNode() const { return m_best; }
	uint64_t BestDistance() const { return m_bestDistance; }
	// The first free slab expanded: its cell centre at the level floor;
	// ptInvalidPos when none.
	const MOR::Point& FirstFree() const { return m_firstFree; }

private:
	struct Neighbour {
		MOR::Point pos;
		TunnelRecord tunnel; // owner null and tunnel false: a grid step
		bool isTunnel;
	};

	static int32_t LevelIndex(int32_t level);
	bool InGrid(const PassPoint& v) const { return v.x >= 0 && v.y >= 0 && v.x < m_width && v.y < m_height; }
	// The level's map, made on first use; null when it cannot be had.
	CombatAreaMap* AreaMap(int32_t index);
	bool IsSlabFree(const MOR::Point& q);
	bool AddNode(uint32_t parent, const PassPoint& v, uint64_t step, bool tunnel, bool blocked);
	void Expand(uint32_t n, const MOR::Point& centre);
	void TryNeighbour(uint32_t n, const Neighbour& candidate);
	void StepTo(uint32_t n, const MOR::Point& q);
	void TunnelTo(uint32_t n, const TunnelRecord& tunnel);
	// The tunnel's cost as "GetTunnelCost" answers it, else its own.
	int64_t TunnelCost(const TunnelRecord& tunnel);
	MOR::Point RelocateStart(const MOR::Point& slab) const;
	uint64_t Scaled(int64_t cost) const { return uint64_t(cost) * m_query.costPercent / 100; }

	void Push(uint32_t node);
	uint32_t Pop();
	bool HeapEmpty() const { return m_heapSize == 0 || (m_heapSize == 1 && m_topConsumed); }
	void SiftUp(uint32_t at);
	void SiftDown(uint32_t at);

	std::unique_ptr<CombatPathNode[]> m_nodes;
	uint32_t m_count = 0;
	std::unique_ptr<uint32_t[]> m_heap;
	uint32_t m_heapSize = 0;
	bool m_topConsumed = false;
	std::array<std::unique_ptr<CombatAreaMap>, kAreaMaps> m_areaMaps;
	std::vector<Neighbour> m_neighbours; // of the node being expanded

	CombatPathQuery m_query;
	std::vector<MOR::Point> m_goals; // with z
	GameObject* m_dummy = nullptr;
	const PathContext* m_context = nullptr;
	uint32_t m_classWord = 0x8000000;
	int32_t m_width = 0, m_height = 0; // of the pass grids
	MOR::Point m_usedStart{0, 0, MOR::nInvalidZ};
	bool m_onlyBlocked = true;
	bool m_startOffSlab = false;
	MOR::Point m_firstFree = MOR::InvalidPoint;
	int32_t m_best = -1;
	uint64_t m_bestDistance = UINT64_MAX;
};

extern const MOR::StrID g_ClassLandmine; // "Landmine"

// Fills the set with the slabs the landmines in the box trigger that the
// unit's side has seen: the pass cells within each mine's trigger distance
// (and 700 in height), and the tunnel entrances there off passable cells.
// Nothing unless the unit is a "Unit" whose field "team" is a table.
void CollectMinedSlabs(SlabPointSet& set, lua_State* L, GameObject* unit, const MOR::Box& box);

// Whether a box limits an area: an extent in x and y, and in z when both z
// bounds are set.
bool IsAreaBoxSet(const MOR::Box& box);

// The terrain height at the height vertex nearest to (x, y).
int32_t TerrainVertexZ(const Terrain& terrain, int32_t x, int32_t y);

} // namespace VEX
