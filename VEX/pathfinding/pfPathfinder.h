// The realm's pathfinder: an A* search over the pass grids of a unit's class
// and the tunnels, created with the realm and written into saved games with
// it. A search finds a path from a start to one of several destinations, or
// to a point within a distance range of one of them; when none is reached it
// gives a partial path towards the best node. Shortcuts that need no search
// (the start already in range, a straight walk) are tried first; the node
// chain found is turned into a smoothed world path, end first.
//
// One search at a time: the game thread searches only while the path task is
// idle, and the task runs one search after another.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "MOR/grids/crBitGrid.h"
#include "MOR/math/crPoint.h"
#include "MOR/streams/crPersist.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfPathFlags.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

class GameObject;
class Realm;
class TunnelMap;

// "const.PathStrandedArea": a search that closes fewer nodes than this
// without meeting a destination reports the unit stranded.
extern LuaInt PathStrandedArea;

// The pathfinder as the realm owns it.
class IPathfinder {
public:
	virtual ~IPathfinder() = default;
};

// One node of a search: its pass voxel, cost and link (bits 0..28 the
// parent index, 0x1FFFFFFF none; bit 29 an in-range candidate; bit 30
// entered through a tunnel).
struct PathNode {
	int16_t x, y, z;
	int32_t cost;
	uint32_t link;

	PassVoxel Voxel() const { return {x, y, z}; }
};

inline constexpr uint32_t kNoNode = 0x1FFFFFFF;
inline constexpr uint32_t kNodeInRange = 0x20000000;
inline constexpr uint32_t kNodeTunnel = 0x40000000;

// The visited cells of one level: one bit per pass cell, cleared over the box
// of the bits set.
//
// Beside it, the cells a search may still open: 1 where the class's pass
// grid is passable and the cell is not visited, in the same word layout. It
// is built a tile of 64 x 64 cells at a time from the pass grid and the
// visited bits, the first time a node in or beside the tile is expanded, so
// a node's four neighbours come from three words of one map. A cell the
// search takes from it is only cleared there; the visited bits hold the
// cells marked otherwise (the start, tunnel exits), and IsVisited reads
// both. Visited and impassable stay apart: a tunnel may lead onto an
// impassable cell, which only a visited bit refuses.
class AreaPathMap final : public MOR::BitGrid<1> {
public:
	static constexpr int32_t kOpenTile = 64;

	// Value 0 clears the words of the touched box only; any other value sets
	// the default and fills every cell with value & 1. Both empty the box
	// and forget the open cells.
	void Clear(uint32_t value);
	// Empties the box, resizes and fills every cell with value & 1.
	void Reset(int32_t width, int32_t height, uint32_t value);
	void Mark(int32_t x, int32_t y)
	{
		SetValue(x, y, 1);
		m_minX = std::min(m_minX, x), m_minY = std::min(m_minY, y);
		m_maxX = std::max(m_maxX, x), m_maxY = std::max(m_maxY, y);
		if (m_tileState[OpenTileIndex(x, y)] != kTileUnbuilt)
			m_open[WordIndex(x, y)] &= ~(1u << Shift(y));
	}
	// Visits a cell that the open cells hold: it is cleared there only (see
	// IsVisited).
	void Take(int32_t x, int32_t y) { m_open[WordIndex(x, y)] &= ~(1u << Shift(y)); }
	// A cell is visited when its bit is set, or when its tile is built and
	// the cell is passable but no longer open.
	bool IsVisited(int32_t x, int32_t y) const
	{
		if (GetValue(x, y))
			return true;
		return m_tileState[OpenTileIndex(x, y)] != kTileUnbuilt && x < m_openGrid->m_width &&
			   y < m_openGrid->m_height && m_openGrid->GetValue(x, y) && !(m_open[WordIndex(x, y)] >> Shift(y) & 1);
	}
	bool IsEmptyBox() const { return m_minX > m_maxX; }
	// The cells left, above, right and below (x, y) as bits 0..3, a cell
	// outside the map reading 0; (x, y) lies inside. Away from the map's
	// edges and a word's end rows, three words hold all four.
	inline __attribute__((always_inline)) uint32_t CrossBits(int32_t x, int32_t y) const
	{
		return CrossBitsOf(m_data, x, y);
	}
	// The same of the open cells, grid being the class's pass grid of the
	// level; the tiles around (x, y) are built first when they are not.
	inline __attribute__((always_inline)) uint32_t OpenCrossBits(int32_t x, int32_t y, const PassGrid& grid)
	{
		const size_t t = OpenTileIndex(x, y);
		if (m_tileState[t] != kTileReady || &grid != m_openGrid) [[unlikely]]
			PrepareOpenTiles(x, y, grid);
		return CrossBitsOf(m_open.data(), x, y);
	}

	int32_t m_minX = INT32_MAX, m_minY = INT32_MAX, m_maxX = 0, m_maxY = 0;

private:
	enum : uint8_t { kTileUnbuilt, kTileBuilt, kTileReady }; // ready: the 8 tiles around it built too

	inline __attribute__((always_inline)) uint32_t CrossBitsOf(const uint32_t* data, int32_t x, int32_t y) const
	{
		const int s = Shift(y);
		if (x == 0 || x + 1 >= m_width || s == 0 || s == K - 1 || y + 1 >= m_height)
			return CrossBitsAtEdge(data, x, y);
		const size_t w = WordIndex(x, y);
		const uint32_t column = data[w] >> (s - 1);
		return ((data[w - 1] >> s) & 1) | (column & 1) << 1 | ((data[w + 1] >> s) & 1) << 2 | (column & 4) << 1;
	}
	// CrossBitsOf a cell at a time.
	uint32_t CrossBitsAtEdge(const uint32_t* data, int32_t x, int32_t y) const;
	size_t OpenTileIndex(int32_t x, int32_t y) const
	{
		return size_t(x / kOpenTile) + size_t(y / kOpenTile) * size_t(m_openTilesX);
	}
	void PrepareOpenTiles(int32_t x, int32_t y, const PassGrid& grid);
	void BuildOpenTile(int32_t tx, int32_t ty, const PassGrid& grid);
	void ForgetOpenCells();

	std::vector<uint32_t> m_open;
	std::vector<uint8_t> m_tileState;
	std::vector<uint32_t> m_builtTiles;
	int32_t m_openTilesX = 0;
	const PassGrid* m_openGrid = nullptr; // the grid the built tiles hold
};

// The destination test: slab alignment with pfmVoxelAligned, then the
// unit's destination lock when the flags ask for one.
bool CanStopAt(const MOR::Point& point, GameObject* unit, uint32_t flags);

// Digital-line walks over one level's pass grid.
// The target when the straight walk from a reaches it over cells no dearer
// than a's, else the first cell where it stops; a itself between levels.
PassVoxel WalkStraight(const PassVoxel& a, const PassVoxel& b, const PathContext& context);
// Whether a unit may walk the straight leg between a and b: the straight
// walk from a reaches b, and the line drawn from b back to a crosses only
// cells that walk may enter.
bool IsClearLeg(const PassVoxel& a, const PassVoxel& b, const PathContext& context);
// Straight walks from one voxel to many targets, each with WalkStraight's
// result. The walk's setup is made once per start. A line that takes the
// same minor steps as the last walk that stopped short, up to that walk's
// stop, stops there too; one that parts from it earlier is walked from
// where they part, since every cell before that stop is free.
class StraightWalks {
public:
	StraightWalks(const PathContext& context, const PassVoxel& from) : m_context(context) { Start(from); }
	// Walks from now on start at from.
	void Start(const PassVoxel& from);
	const PassVoxel& From() const { return m_from; }
	PassVoxel To(const PassVoxel& to);

	// Minor steps of the last walk compared with a new line's.
	static constexpr int32_t kCompared = 8;

private:
	// The major step of the last walk's minor step k (from 1).
	int32_t StepOfLast(int32_t k);

	const PathContext& m_context;
	const PassGrid* m_grid = nullptr;
	PassVoxel m_from{};
	uint32_t m_limit = 0;
	bool m_sameCost = false;
	// The last walk that stopped short: its line (major and minor lengths,
	// directions) and the major step of the closed cell it stopped at; no
	// walk when m_stopStep < 0.
	int32_t m_a = 0, m_b = 0, m_sx = 0, m_sy = 0, m_stopStep = -1;
	bool m_xMajor = false;
	PassVoxel m_stop{};
	// Its first m_known minor steps' major steps (INT32_MAX: none).
	std::array<int32_t, kCompared> m_steps{};
	int32_t m_known = 0;
};
// The cell n diagonal-capable moves from a towards b (b when the line ends
// first), cells untested.
PassVoxel StepAlongLine(const PassVoxel& a, const PassVoxel& b, int32_t n);
// Cuts the corners of a voxel run (end first) where straight walks allow;
// false when the run cannot be smoothed.
bool SmoothPassPath(const PathContext& context, std::vector<PassVoxel>& path);
// Appends q, or replaces the last point when the last two and q are
// collinear in x and y.
void AppendPathPoint(std::vector<MOR::Point>& path, const MOR::Point& q);

// The point of the voxel's cell (centre c) within [min, max] of p, or
// ptInvalidPos.
MOR::Point GetRangePointInCell(const PassVoxel& v, const MOR::Point& c, const MOR::Point& p, int32_t max, int32_t min);
// w scaled to 2D length t, nudged by one unit where rounding leaves it
// outside [min, max].
MOR::Point FitRangeVector(const MOR::Point& w, int32_t t, int32_t min, int32_t max);

class AStarPathfinder : public IPathfinder, public MOR::IPersistent {
public:
	static constexpr uint32_t PersistID = MOR::FourCC("ptfr"); // stored bytes "rftp"
	static constexpr int kAreaMaps = 1 + Terrain::kPassLevels;

	AStarPathfinder() = default;
	explicit AStarPathfinder(Realm* realm) : m_realm(realm) {}

	// The realm reference; reading it also allocates the nodes.
	const char* Persist(MOR::PersistWriteStream& stream) override;
	const char* Persist(MOR::PersistReadStream& stream) override;
	uint32_t GetPersistID() const override { return PersistID; }

	// Takes the terrain and the tunnel map from the realm, and sizes the node
	// pool and the open list for the deepest search plus 4; the open list is
	// left empty.
	void AllocNodes();

	// The search. The path is written end first; with destOnly it holds just
	// the end point.
	uint32_t FindPath(const MOR::Point& start, const std::vector<MOR::Point>& dests, const PathContext* context,
					  uint32_t flags, const MOR::Point& restrictCentre, int32_t restrictRadius, int32_t maxRange,
					  int32_t minRange, GameObject* unit, std::vector<MOR::Point>& path, bool destOnly);
	// Clears every area map that exists.
	void ResetAreaMaps();
	// The node array of the last search and its node count.
	int32_t GetNodes(const PathNode*& nodes) const
	{
		nodes = m_nodes.data();
		return m_nodeCount;
	}

	Realm* m_realm = nullptr; // not owned: the realm owns the pathfinder
	Terrain* m_terrain = nullptr;
	TunnelMap* m_tunnels = nullptr;
	std::vector<PathNode> m_nodes;
	// The binary heap of open nodes. Each entry carries its node's priority,
	// so sifting compares within the heap instead of loading nodes.
	struct OpenEntry {
		uint32_t priority;
		uint32_t node;
	};
	std::vector<OpenEntry> m_openList;
	uint32_t m_openCount = 0;

private:
	// Shortcuts and destination lists; pfrFound with a path in the output,
	// else 0.
	uint32_t PrepareDestinations(const std::vector<MOR::Point>& dests, const MOR::Point& start,
								 std::vector<MOR::Point>& path);
	void AddNode(const PassVoxel& v, uint32_t parent, uint32_t flags, int32_t extra);
	// The cell left, above, right or below (x, y) for k 0..3.
	static PassVoxel Beside(int16_t x, int16_t y, int16_t z, int k)
	{
		return {int16_t(x + (k == 2) - (k == 0)), int16_t(y + (k == 3) - (k == 1)), z};
	}
	// AddNode for the unvisited cells of map beside the node parent at
	// (x, y, z) that open names (bits 0..3 as Beside's k), in that order.
	void AddNeighbours(int16_t x, int16_t y, int16_t z, uint32_t parent, uint32_t open, AreaPathMap& map);
	// Opens the node of a voxel entered at cost c with path cost g: its
	// heuristic, the best node so far, the pool and the open list.
	void OpenNode(int16_t x, int16_t y, int16_t z, uint32_t parent, uint32_t flags, int32_t g, int32_t c);
	// The tunnels the class may take from the node's cell, which the
	// presence grid marks.
	void AddTunnelExits(uint32_t node);
	int32_t PointHeuristic(int16_t x, int16_t y, int16_t z, int32_t g);
	int32_t PointHeuristicAll(const PassVoxel& v, int32_t g);
	int32_t RangeHeuristic(const PassVoxel& v, int32_t g, uint32_t& nodeFlags);
	void Push(OpenEntry entry);
	void SiftDown(uint32_t at);
	// The chain from end to the start as a world path into m_worldPath.
	bool Reconstruct(uint32_t end, const MOR::Point& endPoint);
	bool AddTunnelSegment(uint32_t entrance, uint32_t exit);
	bool BuildWorldPath(const MOR::Point& endPoint, const MOR::Point& start);
	void PushVoxel(const PassVoxel& v);
	AreaPathMap* AreaMap(int32_t level)
	{
		return level == m_lastMapLevel ? m_lastMap : FindAreaMap(level);
	}
	AreaPathMap* FindAreaMap(int32_t level);
	// The terrain height at the height vertex nearest to p (clamped).
	int32_t VertexHeight(const MOR::Point& p) const;
	MOR::Point WithZ(const MOR::Point& p) const;
	bool InMap(const MOR::Point& p) const;

	int32_t m_nodeCount = 0;
	const PathContext* m_context = nullptr;
	const PassGrid* m_presence = nullptr;
	std::array<std::unique_ptr<AreaPathMap>, kAreaMaps> m_areaMaps;
	// The map last asked for: a search mostly stays on one level. Maps live
	// as long as the pathfinder, so the pointer stays good.
	int32_t m_lastMapLevel = INT32_MIN;
	AreaPathMap* m_lastMap = nullptr;
	// The class costs the same in every passable cell: its cost[0].
	bool m_uniformCost = false;
	uint32_t m_flags = 0;
	MOR::Point m_restrictCentre;
	uint64_t m_restrictRadius2 = 0;
	bool m_restricted = false;
	int32_t m_maxRange = 0, m_minRange = 0;
	GameObject* m_unit = nullptr;
	bool m_rootTaken = false;
	MOR::Point m_bestPoint;
	int32_t m_bestHeuristic = INT32_MAX;
	uint32_t m_bestCost = 0xFFFFFFFF;
	uint32_t m_bestNode = kNoNode;
	MOR::Point m_start;
	PassVoxel m_startVoxel;
	std::vector<MOR::Point> m_dests;
	std::vector<PassVoxel> m_destVoxels;
	// A single destination's cell, read without the list.
	bool m_oneDest = false;
	int32_t m_oneDestX = 0, m_oneDestY = 0;
	std::vector<MOR::Point> m_destPointsZ;
	std::vector<uint64_t> m_reachRadii2;
	std::vector<uint8_t> m_reached;
	std::vector<PassVoxel> m_voxelPath;
	std::vector<MOR::Point> m_worldPath;
	MOR::Point m_endPoint; // the end of the segment being built; ptInvalidPos none
	int32_t m_inRangeCount = 0, m_pendingInRange = 0, m_annulus = 0;
	int32_t m_budget = 0;
	uint32_t m_foundIndex = kNoNode;
	int32_t m_reachedCount = 0;
	int32_t m_closedCount = 0;
};

} // namespace VEX
