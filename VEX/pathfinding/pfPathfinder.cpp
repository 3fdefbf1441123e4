#include "VEX/pathfinding/pfPathfinder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "MOR/math/crTrig.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

LuaInt PathStrandedArea("const.PathStrandedArea", 6889);

namespace {
MOR::PersistentClassRegistration<AStarPathfinder> s_pfPathfinderRegistration;

// 2D squared distance.
uint64_t Dist2D2(const Point& a, const Point& b)
{
	const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
	return uint64_t(dx * dx) + uint64_t(dy * dy);
}
int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

// The cells left, above, right and below (x, y) as bits 0..3, a cell outside
// the grid reading 0. Inside a tile the four share the tile's entry, and
// mostly its block words: one tile lookup serves them all.
uint32_t CrossBits(const PassGrid& grid, int32_t x, int32_t y)
{
	constexpr int32_t T = 64;
	static_assert(PassGrid::kBlockWords * PassGrid::K == T * T);
	const int32_t lx = x % T, ly = y % T;
	if (lx == 0 || ly == 0 || lx == T - 1 || ly == T - 1 || x + 1 >= grid.m_width || y + 1 >= grid.m_height) {
		const int32_t ax[4] = {x - 1, x, x + 1, x}, ay[4] = {y, y - 1, y, y + 1};
		uint32_t bits = 0;
		for (int k = 0; k < 4; ++k)
			if (ax[k] >= 0 && ay[k] >= 0 && ax[k] < grid.m_width && ay[k] < grid.m_height)
				bits |= grid.GetValue(ax[k], ay[k]) << k;
		return bits;
	}
	const int32_t e = grid.m_tiles[grid.TileIndex(x, y)];
	if (!PassGrid::IsBlock(e))
		return PassGrid::UniformValue(e) & 1 ? 0xF : 0;
	const uint32_t* block = PassGrid::BlockOf(e, MOR::ObjectPoolBase());
	const size_t w = PassGrid::WordOf(lx, ly);
	const int s = PassGrid::Shift(ly);
	const uint32_t above = block[PassGrid::WordOf(lx, ly - 1)] >> PassGrid::Shift(ly - 1);
	const uint32_t below = block[PassGrid::WordOf(lx, ly + 1)] >> PassGrid::Shift(ly + 1);
	return ((block[w - 1] >> s) & 1) | (above & 1) << 1 | ((block[w + 1] >> s) & 1) << 2 | (below & 1) << 3;
}
} // namespace

// --- Area maps ----------------------------------------------------------------------------

void AreaPathMap::Clear(uint32_t value)
{
	ForgetOpenCells();
	if (IsEmptyBox())
		return;
	if (value == 0) {
		for (int32_t band = m_minY / 32 * 32; band <= m_maxY / 32 * 32; band += 32)
			for (int32_t x = m_minX; x <= m_maxX; ++x)
				m_data[WordIndex(x, band)] = 0;
	} else {
		Fill(value & 1);
		m_default = value;
	}
	m_minX = m_minY = INT32_MAX;
	m_maxX = m_maxY = 0;
}

uint32_t AreaPathMap::CrossBitsAtEdge(const uint32_t* data, int32_t x, int32_t y) const
{
	const int32_t ax[4] = {x - 1, x, x + 1, x}, ay[4] = {y, y - 1, y, y + 1};
	uint32_t bits = 0;
	for (int k = 0; k < 4; ++k)
		if (ax[k] >= 0 && ay[k] >= 0 && ax[k] < m_width && ay[k] < m_height)
			bits |= (data[WordIndex(ax[k], ay[k])] >> Shift(ay[k]) & 1) << k;
	return bits;
}

void AreaPathMap::Reset(int32_t width, int32_t height, uint32_t value)
{
	m_minX = m_minY = INT32_MAX;
	m_maxX = m_maxY = 0;
	Resize(width, height);
	Fill(value & 1);
	m_default = value;
	m_open.assign(size_t(WordCount()), 0);
	m_openTilesX = (width + kOpenTile - 1) / kOpenTile;
	m_tileState.assign(size_t(m_openTilesX) * size_t((height + kOpenTile - 1) / kOpenTile), kTileUnbuilt);
	m_builtTiles.clear();
	m_openGrid = nullptr;
}

void AreaPathMap::ForgetOpenCells()
{
	for (const uint32_t t : m_builtTiles)
		m_tileState[t] = kTileUnbuilt;
	m_builtTiles.clear();
	m_openGrid = nullptr;
}

void AreaPathMap::PrepareOpenTiles(int32_t x, int32_t y, const PassGrid& grid)
{
	if (&grid != m_openGrid) {
		// A level's grid replaced during the search: the cells taken so far
		// live only as cleared open cells, which the old grid would have to
		// tell apart from its closed ones. Every cell of the built tiles
		// that is not open becomes visited instead.
		for (const uint32_t t : m_builtTiles) {
			const int32_t x0 = int32_t(t) % m_openTilesX * kOpenTile, y0 = int32_t(t) / m_openTilesX * kOpenTile;
			const int32_t x1 = std::min(m_width, x0 + kOpenTile), y1 = std::min(m_height, y0 + kOpenTile);
			for (int32_t row = y0; row < y1; row += K)
				for (int32_t column = x0; column < x1; ++column) {
					const size_t w = WordIndex(column, row);
					m_data[w] |= ~m_open[w];
				}
			m_minX = std::min(m_minX, x0), m_minY = std::min(m_minY, y0);
			m_maxX = std::max(m_maxX, x1 - 1), m_maxY = std::max(m_maxY, y1 - 1);
		}
		ForgetOpenCells();
		m_openGrid = &grid;
	}
	const int32_t tx = x / kOpenTile, ty = y / kOpenTile;
	const int32_t tilesY = int32_t(m_tileState.size()) / m_openTilesX;
	for (int32_t j = std::max(0, ty - 1); j <= std::min(tilesY - 1, ty + 1); ++j)
		for (int32_t i = std::max(0, tx - 1); i <= std::min(m_openTilesX - 1, tx + 1); ++i)
			if (m_tileState[size_t(i) + size_t(j) * size_t(m_openTilesX)] == kTileUnbuilt)
				BuildOpenTile(i, j, grid);
	m_tileState[OpenTileIndex(x, y)] = kTileReady;
}

void AreaPathMap::BuildOpenTile(int32_t tx, int32_t ty, const PassGrid& grid)
{
	static_assert(kOpenTile % K == 0 && PassGrid::kBlockWords * PassGrid::K == kOpenTile * kOpenTile);
	constexpr int32_t kRows = kOpenTile / K; // word rows of a tile
	const int32_t x0 = tx * kOpenTile, y0 = ty * kOpenTile;
	const int32_t x1 = std::min(m_width, x0 + kOpenTile), y1 = std::min(m_height, y0 + kOpenTile);
	// The pass grid's tile of the same cells when it covers all of them:
	// its words are laid out as this map's, a column of K rows a word.
	const bool whole = grid.m_tiles && x1 <= grid.m_width && y1 <= grid.m_height;
	const int32_t e = whole ? grid.m_tiles[grid.TileIndex(x0, y0)] : 0;
	const uint32_t* block = whole && PassGrid::IsBlock(e) ? PassGrid::BlockOf(e, MOR::ObjectPoolBase()) : nullptr;
	const uint32_t uniform = whole && !block && (PassGrid::UniformValue(e) & 1) ? ~0u : 0u;
	for (int32_t r = 0; r < kRows && y0 + r * K < y1; ++r)
		for (int32_t x = x0; x < x1; ++x) {
			uint32_t pass = uniform;
			if (block)
				pass = block[PassGrid::WordOf(x - x0, r * K)];
			else if (!whole)
				for (int32_t y = y0 + r * K; y < std::min(y1, y0 + (r + 1) * K); ++y)
					if (x < grid.m_width && y < grid.m_height)
						pass |= (grid.GetValue(x, y) & 1) << Shift(y);
			const size_t w = WordIndex(x, y0 + r * K);
			m_open[w] = pass & ~m_data[w];
		}
	const size_t t = size_t(tx) + size_t(ty) * size_t(m_openTilesX);
	m_tileState[t] = kTileBuilt;
	m_builtTiles.push_back(uint32_t(t));
}

// --- Destination test ---------------------------------------------------------------------

bool CanStopAt(const Point& point, GameObject* unit, uint32_t flags)
{
	if ((flags & pfmVoxelAligned) && (point.x % 1200 != 600 || point.y % 1200 != 600))
		return false;
	if (!(flags & pfmDestlock)) {
		if (!(flags & pfmDestlockSmart))
			return true;
		const Point at = unit ? unit->GetPos() : MOR::InvalidPoint;
		return Dist2D2(at, point) > uint64_t(pfSmartDestlockDist * pfSmartDestlockDist - 1);
	}
	// The lock test needs a unit with a path component.
	const ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	return path && CanPlaceDestlock(point, path->m_destlockRadius, unit, path->m_destlock, false);
}

// --- Persistence and pool -----------------------------------------------------------------

const char* AStarPathfinder::Persist(MOR::PersistWriteStream& stream) { return stream.WriteObject(m_realm); }

const char* AStarPathfinder::Persist(MOR::PersistReadStream& stream)
{
	MOR::IPersistent* object = nullptr;
	const size_t before = stream.ReferenceCount();
	const char* error = stream.ReadObject(object);
	if (stream.ReferenceCount() > before) {
		// The realm is always written before its pathfinder: an object made
		// here is damage, and nothing else refers to it.
		delete object;
		m_realm = nullptr;
		if (!error)
			error = MOR::kInvalidFormat;
	} else {
		m_realm = dynamic_cast<Realm*>(object);
	}
	AllocNodes();
	return error;
}

void AStarPathfinder::AllocNodes()
{
	m_terrain = m_realm ? m_realm->m_terrain.get() : nullptr;
	m_tunnels = m_realm ? m_realm->m_tunnels.get() : nullptr;
	const size_t capacity = size_t(GetMaxPathDepth()) + 4;
	m_nodes.assign(capacity, PathNode{});
	m_openList.assign(capacity, OpenEntry{});
	m_openCount = 0;
	m_rootTaken = false;
	m_nodeCount = 0;
}

void AStarPathfinder::ResetAreaMaps()
{
	for (auto& map : m_areaMaps)
		if (map)
			map->Clear(0);
}

AreaPathMap* AStarPathfinder::FindAreaMap(int32_t level)
{
	const int slot = PassLayer::Slot(level);
	if (slot < 0)
		return nullptr;
	std::unique_ptr<AreaPathMap>& map = m_areaMaps[size_t(slot)];
	if (!map) {
		map = std::make_unique<AreaPathMap>();
		map->Reset(m_terrain->m_passWidth, m_terrain->m_passHeight, 0);
	}
	m_lastMapLevel = level;
	m_lastMap = map.get();
	return map.get();
}

// --- Geometry helpers ---------------------------------------------------------------------

int32_t AStarPathfinder::VertexHeight(const Point& p) const
{
	const int32_t x = std::clamp<int64_t>(int64_t(p.x) + 300, 0, m_terrain->m_worldWidth) / 600;
	const int32_t y = std::clamp<int64_t>(int64_t(p.y) + 300, 0, m_terrain->m_worldHeight) / 600;
	return m_terrain->m_heights ? int32_t(m_terrain->m_heights[size_t(y) * size_t(m_terrain->m_width) + size_t(x)]) * 2
								: 0;
}

Point AStarPathfinder::WithZ(const Point& p) const
{
	return p.z == nInvalidZ ? Point{p.x, p.y, VertexHeight(p)} : p;
}

bool AStarPathfinder::InMap(const Point& p) const
{
	return p.x >= 0 && p.y >= 0 && p.x < m_terrain->m_worldWidth && p.y < m_terrain->m_worldHeight;
}

// --- Open list ----------------------------------------------------------------------------

void AStarPathfinder::SiftDown(uint32_t at)
{
	OpenEntry* heap = m_openList.data();
	const OpenEntry entry = heap[at];
	for (;;) {
		uint32_t child = 2 * at + 1;
		// The right child only when strictly smaller; taken as a sum, not
		// a branch, since which child wins is a coin toss.
		if (child + 1 < m_openCount)
			child += uint32_t(heap[child + 1].priority < heap[child].priority);
		else if (child >= m_openCount)
			break;
		if (!(heap[child].priority < entry.priority))
			break;
		heap[at] = heap[child];
		at = child;
	}
	heap[at] = entry;
}

void AStarPathfinder::Push(OpenEntry entry)
{
	OpenEntry* heap = m_openList.data();
	if (m_rootTaken) {
		m_rootTaken = false;
		heap[0] = entry;
		SiftDown(0);
		return;
	}
	uint32_t at = m_openCount++;
	while (at > 0) {
		const uint32_t parent = (at - 1) / 2;
		if (!(heap[parent].priority > entry.priority))
			break;
		heap[at] = heap[parent];
		at = parent;
	}
	heap[at] = entry;
}

// --- Heuristics ---------------------------------------------------------------------------

inline __attribute__((always_inline)) int32_t AStarPathfinder::PointHeuristic(int16_t x, int16_t y, int16_t z,
																			 int32_t g)
{
	if (!m_oneDest || z != m_destVoxels[0].level)
		return PointHeuristicAll({x, y, z}, g);
	// One destination on the node's level: the loop below without the
	// height term.
	const int32_t dx = Abs(int32_t(x) - m_oneDestX), dy = Abs(int32_t(y) - m_oneDestY);
	const int32_t lo = std::min(dx, dy), hi = std::max(dx, dy);
	int32_t value = hi + (1448 * lo + 1023) / 1024 - lo;
	if (value == 0 && (m_bestHeuristic > 0 || uint32_t(g) < m_bestCost) && CanStopAt(m_dests[0], m_unit, m_flags)) {
		m_bestNode = uint32_t(m_nodeCount);
		m_bestCost = uint32_t(g);
		m_foundIndex = 0;
		m_bestHeuristic = 0;
	}
	if (!m_reached[0] && uint32_t(dx * dx + dy * dy) <= m_reachRadii2[0]) {
		m_reached[0] = 1;
		++m_reachedCount;
		value = std::max(1, value - 1);
	}
	return value;
}

int32_t AStarPathfinder::PointHeuristicAll(const PassVoxel& v, int32_t g)
{
	int32_t best = INT32_MAX;
	int32_t zV = 0;
	bool haveZV = false;
	for (size_t j = 0; j < m_dests.size(); ++j) {
		const PassVoxel& d = m_destVoxels[j];
		const int32_t dx = Abs(int32_t(v.x) - d.x), dy = Abs(int32_t(v.y) - d.y);
		int32_t u = 0;
		if (v.level != d.level) {
			if (!haveZV) {
				zV = v.IsGround() ? VertexHeight(PassVoxelToWorld(v)) : int32_t(v.level) * Terrain::kLevelHeight;
				haveZV = true;
			}
			u = std::max(1, (Abs(m_destPointsZ[j].z - zV) + 699) / 700);
		}
		const int32_t lo = std::min(dx, dy), hi = std::max(dx, dy);
		int32_t value = hi + (1448 * lo + 1023) / 1024 - lo + u;
		if (value == 0 && (m_bestHeuristic > 0 || uint32_t(g) < m_bestCost) && CanStopAt(m_dests[j], m_unit, m_flags)) {
			m_bestNode = uint32_t(m_nodeCount);
			m_bestCost = uint32_t(g);
			m_foundIndex = uint32_t(j);
			m_bestHeuristic = 0;
		}
		if (!m_reached[j] && uint32_t(dx * dx + dy * dy + u * u) <= m_reachRadii2[j]) {
			m_reached[j] = 1;
			++m_reachedCount;
			value = std::max(1, value - 1);
		}
		best = std::min(best, value);
	}
	return best;
}

int32_t AStarPathfinder::RangeHeuristic(const PassVoxel& v, int32_t g, uint32_t& nodeFlags)
{
	const int32_t maxR = m_maxRange, minR = m_minRange;
	const Point c = PassVoxelToWorld(v);
	int32_t best = INT32_MAX;
	for (size_t j = 0; j < m_dests.size(); ++j) {
		const PassVoxel& d = m_destVoxels[j];
		const Point& pj = m_destPointsZ[j];
		const int32_t dx = int32_t(v.x) - d.x, dy = int32_t(v.y) - d.y;
		const bool sameLevel = v.level == d.level;
		// The ground has no z of its own: its height stands in beside
		// another level (and, for the reach test, on the same one too).
		const int32_t zC = c.z == nInvalidZ ? VertexHeight(c) : c.z;
		if (!m_reached[j]) {
			const int32_t l = std::max(1, (Abs(pj.z - zC) + 699) / 700);
			if (uint32_t(dx * dx + dy * dy + l * l) <= m_reachRadii2[j]) {
				m_reached[j] = 1;
				++m_reachedCount;
			}
		}
		int32_t dz = 0;
		if (!sameLevel) {
			dz = zC - pj.z;
			if (dz == 0)
				dz = 1;
		}
		auto length = [&](int64_t x, int64_t y) {
			return int64_t(MOR::ISqrt64(uint64_t(x * x) + uint64_t(y * y) + uint64_t(int64_t(dz) * dz)));
		};
		int64_t h = length(int64_t(pj.x) - c.x, int64_t(pj.y) - c.y);
		bool forcedInRange = false;
		if (h < minR) {
			const int64_t fx = c.x < pj.x ? c.x - 300 : c.x + 299, fy = c.y < pj.y ? c.y - 300 : c.y + 299;
			const int64_t far = length(int64_t(pj.x) - fx, int64_t(pj.y) - fy);
			if (far > maxR)
				h = maxR, forcedInRange = true;
			else
				h = far;
		}
		int64_t value;
		if (!forcedInRange && maxR > 0 && h > maxR) {
			value = std::max<int64_t>(1, (h - maxR) / 600);
		} else if (!forcedInRange && h < minR) {
			value = (maxR < 1 ? 0 : (int64_t(maxR) - minR) / 1200) + std::max<int64_t>(1, (minR - h) / 600);
		} else {
			value = maxR < 1 ? std::max<int64_t>(1, (h - minR) / 1200) : std::max<int64_t>(1, (maxR - h) / 1200);
			if (m_bestHeuristic > 0 || uint32_t(g) < m_bestCost) {
				const Point q = GetRangePointInCell(v, c, pj, maxR, minR);
				if (q != MOR::InvalidPoint) {
					if (m_bestHeuristic == 0 && !(nodeFlags & kNodeInRange)) {
						++m_inRangeCount;
						++m_pendingInRange;
						nodeFlags |= kNodeInRange;
					}
					if (CanStopAt({q.x, q.y, c.z}, m_unit, m_flags)) {
						m_bestPoint = {q.x, q.y, c.z};
						m_bestNode = uint32_t(m_nodeCount);
						m_bestCost = uint32_t(g);
						m_foundIndex = uint32_t(j);
						m_bestHeuristic = 0;
						value = 0;
					}
				}
			}
		}
		best = int32_t(std::min<int64_t>(best, value));
	}
	return best;
}

// --- Nodes --------------------------------------------------------------------------------

inline __attribute__((always_inline)) void AStarPathfinder::OpenNode(int16_t x, int16_t y, int16_t z,
																	  uint32_t parent, uint32_t flags, int32_t g,
																	  int32_t c)
{
	uint32_t nodeFlags = flags;
	const int32_t h = m_maxRange == 0 ? PointHeuristic(x, y, z, g) : RangeHeuristic({x, y, z}, g, nodeFlags);
	if (h < m_bestHeuristic || (h == m_bestHeuristic && uint32_t(g) < m_bestCost))
		if (const Point centre = PassVoxelToWorld({x, y, z}); CanStopAt(centre, m_unit, m_flags)) {
			m_bestPoint = centre;
			m_bestNode = uint32_t(m_nodeCount);
			m_bestHeuristic = h;
			m_bestCost = uint32_t(g);
		}
	const uint32_t index = uint32_t(m_nodeCount);
	PathNode& node = m_nodes[index];
	node.x = x, node.y = y, node.z = z;
	node.cost = g;
	node.link = (parent & kNoNode) | nodeFlags;
	uint32_t priority = 4 * uint32_t(g);
	if (index >= m_context->heuristic_start_depth)
		priority += uint32_t(m_context->heuristic_mul) * uint32_t(c) * uint32_t(h);
	Push({priority, index});
	m_nodeCount = int32_t(index + 1);
}

void AStarPathfinder::AddNode(const PassVoxel& v, uint32_t parent, uint32_t flags, int32_t extra)
{
	if (m_nodeCount >= m_budget)
		return;
	if (m_restrictRadius2 != 0 && Dist2D2(PassVoxelToWorld(v), m_restrictCentre) >= m_restrictRadius2) {
		m_restricted = true;
		return;
	}
	AreaPathMap* map = AreaMap(v.level);
	if (!map || v.x < 0 || v.y < 0 || v.x >= map->m_width || v.y >= map->m_height)
		return;
	if (map->IsVisited(v.x, v.y))
		return;
	if (!(flags & kNodeTunnel) || m_nodeCount == 0)
		map->Mark(v.x, v.y);
	const int32_t c = m_uniformCost ? m_context->m_costs[0] : m_context->GetPassCost(v);
	if (c == pfImpassableCost)
		return;
	const int32_t g = parent == kNoNode ? 0 : int32_t(uint32_t(m_nodes[parent].cost) + uint32_t(c) + uint32_t(extra));
	OpenNode(v.x, v.y, v.level, parent, flags, g, c);
}

inline __attribute__((always_inline)) void AStarPathfinder::AddNeighbours(int16_t x, int16_t y, int16_t z,
																		  uint32_t parent, uint32_t open,
																		  AreaPathMap& map)
{
	const int32_t parentCost = m_nodes[parent].cost;
	// Unrolled over the four moves: each move's test is a branch of its own,
	// which a search sweeping one way mostly predicts.
	auto add = [&](int16_t vx, int16_t vy) __attribute__((always_inline)) {
		if (m_nodeCount >= m_budget)
			return;
		if (m_restrictRadius2 != 0 && Dist2D2(PassVoxelToWorld({vx, vy, z}), m_restrictCentre) >= m_restrictRadius2) {
			m_restricted = true;
			return;
		}
		map.Take(vx, vy);
		const int32_t c = m_uniformCost ? m_context->m_costs[0] : m_context->GetPassCost({vx, vy, z});
		if (c == pfImpassableCost)
			return;
		OpenNode(vx, vy, z, parent, 0, int32_t(uint32_t(parentCost) + uint32_t(c)), c);
	};
	if (open & 1)
		add(int16_t(x - 1), y);
	if (open & 2)
		add(x, int16_t(y - 1));
	if (open & 4)
		add(int16_t(x + 1), y);
	if (open & 8)
		add(x, int16_t(y + 1));
}

void AStarPathfinder::AddTunnelExits(uint32_t index)
{
	const PathNode& n = m_nodes[index];
	const TunnelMap::Bucket* bucket = nullptr;
	size_t first = 0, count = 0;
	if (!m_tunnels->GetTunnelsAt(n.Voxel(), bucket, first, count))
		return;
	for (size_t i = first; i < first + count; ++i) {
		const TunnelRecord& r = (*bucket)[i];
		if (!r.Matches(m_context->tunnel_mask, m_context->tunnel_flags))
			continue;
		const PassVoxel x = VoxelOf(r.exit);
		if (!(r.flags & fTunnelActiveOnImpassable) && !m_context->IsPassableVoxel(x))
			continue;
		const PathNode& node = m_nodes[index];
		if ((node.link & kNodeTunnel) && (node.link & kNoNode) != kNoNode &&
			m_nodes[node.link & kNoNode].Voxel() == x)
			continue;
		AddNode(x, index, kNodeTunnel, r.weight);
	}
}

// --- The search ---------------------------------------------------------------------------

uint32_t AStarPathfinder::FindPath(const Point& start, const std::vector<Point>& dests, const PathContext* context,
								   uint32_t flags, const Point& restrictCentre, int32_t restrictRadius,
								   int32_t maxRange, int32_t minRange, GameObject* unit, std::vector<Point>& path,
								   bool destOnly)
{
	path.clear();
	if (dests.empty() || !context || !m_terrain)
		return 0;
	m_flags = flags, m_context = context, m_unit = unit;
	m_maxRange = maxRange, m_minRange = minRange;
	m_start = start;
	if (!InMap(start))
		return 0;
	WorldToPassVoxel(m_startVoxel, start);
	const PassVoxel s = m_startVoxel;
	if (!context->IsPassableVoxel(s) && !context->HasTunnelAt(s, m_tunnels))
		return 0;

	m_restrictCentre = restrictCentre == MOR::InvalidPoint ? start : restrictCentre;
	m_restrictRadius2 = 0;
	m_restricted = false;
	if (restrictRadius != 0) {
		const uint64_t r2 = uint64_t(int64_t(restrictRadius) * restrictRadius);
		if (Dist2D2(PassVoxelToWorld(s), m_restrictCentre) < r2 &&
			std::any_of(dests.begin(), dests.end(), [&](const Point& d) { return Dist2D2(d, m_restrictCentre) < r2; }))
			m_restrictRadius2 = r2;
	}

	m_dests.clear(), m_destPointsZ.clear(), m_reachRadii2.clear(), m_destVoxels.clear();
	m_dests.reserve(dests.size()), m_destPointsZ.reserve(dests.size()), m_reachRadii2.reserve(dests.size());
	if (PrepareDestinations(dests, start, path) == pfrFound)
		return pfrFound;
	if (m_dests.empty())
		return 0;

	for (const Point& d : m_dests)
		m_destVoxels.push_back(VoxelOf(d));
	m_oneDest = m_destVoxels.size() == 1;
	m_oneDestX = m_destVoxels[0].x, m_oneDestY = m_destVoxels[0].y;
	ResetAreaMaps();
	m_presence = context->tunnel_mask && m_tunnels ? m_tunnels->GetPresenceGrid() : nullptr;
	m_uniformCost = context->HasUniformCost();
	m_reached.assign(m_dests.size(), 0);
	m_reachedCount = 0;
	m_openCount = 0, m_rootTaken = false;
	m_nodeCount = 0;
	m_inRangeCount = m_pendingInRange = 0;
	m_closedCount = 0;
	m_bestPoint = MOR::InvalidPoint;
	m_bestHeuristic = INT32_MAX;
	m_bestCost = 0xFFFFFFFF;
	m_bestNode = m_foundIndex = kNoNode;

	m_annulus = 0;
	if (maxRange != 0) {
		auto area = [](int32_t range) {
			const int64_t cells = range / 600;
			const int64_t product = 314 * cells * cells;
			return (product + (product < 0 ? -50 : 50)) / 100;
		};
		// Ranges near the int32 limits give areas beyond int32: they saturate.
		m_annulus = int32_t(std::clamp<int64_t>((area(maxRange) - area(minRange)) * 2 / 3, INT32_MIN, INT32_MAX));
	}

	uint64_t farthest = 0;
	for (const PassVoxel& d : m_destVoxels) {
		const int64_t dx = int64_t(d.x) - s.x, dy = int64_t(d.y) - s.y;
		farthest = std::max(farthest, uint64_t(dx * dx + dy * dy));
	}
	const uint64_t coef = uint64_t(int64_t(context->max_path_search_radius_coef));
	const uint64_t e = farthest * coef * coef / 10000;
	const uint64_t minDepth = uint32_t(context->min_depth), depth = uint32_t(context->depth);
	const uint64_t budget = e < minDepth ? minDepth : std::min(e, depth);
	// The pool holds the deepest search plus 4: a larger budget would overrun it.
	m_budget = int32_t(std::min<uint64_t>(budget, m_nodes.size()));

	AddNode(s, kNoNode, 0, 0);
	while (m_nodeCount < m_budget) {
		if (m_rootTaken) {
			m_rootTaken = false;
			m_openList[0] = m_openList[--m_openCount];
			SiftDown(0);
		}
		if (m_openCount == 0)
			break;
		const uint32_t n = m_openList[0].node;
		m_rootTaken = true;
		if (m_foundIndex != kNoNode && n == m_bestNode)
			break;
		const PathNode& node = m_nodes[n];
		const int16_t x = node.x, y = node.y, z = node.z;
		const uint32_t link = node.link;
		// A node's cell is marked visited when the node is added, but for
		// one entered through a tunnel, which is marked when taken.
		if (link & kNodeTunnel)
			if (AreaPathMap* map = AreaMap(z))
				map->Mark(x, y);
		++m_closedCount;
		if (m_presence && x >= 0 && y >= 0 && x < m_presence->m_width && y < m_presence->m_height &&
			m_presence->GetValue(x, y))
			AddTunnelExits(n);
		if (const PassGrid* grid = context->GetPassGrid(z)) {
			// A visited cell lies inside any restrict circle: it is passed over
			// here, without the call that would refuse it.
			AreaPathMap* visited = AreaMap(z);
			if (visited && x >= 0 && y >= 0 && x < visited->m_width && y < visited->m_height) {
				// Inside the visited map the cells left open are passable,
				// unvisited and inside it, and stay so until added: the map's
				// own tests are done here.
				uint32_t open = visited->OpenCrossBits(x, y, *grid);
				if (context->m_hasImpassableType)
					for (int k = 0; k < 4; ++k)
						if ((open >> k & 1) && context->GetPassCost(Beside(x, y, z, k)) == pfImpassableCost)
							open &= ~(1u << k);
				if (open)
					AddNeighbours(x, y, z, n, open, *visited);
			} else {
				uint32_t open = CrossBits(*grid, x, y);
				if (visited && x < visited->m_width && y < visited->m_height)
					open &= ~visited->CrossBits(x, y);
				for (int k = 0; k < 4; ++k)
					if ((open >> k & 1) && (!context->m_hasImpassableType ||
											context->GetPassCost(Beside(x, y, z, k)) != pfImpassableCost))
						AddNode(Beside(x, y, z, k), n, 0, 0);
			}
		}
		if (link & kNodeInRange) {
			if (m_pendingInRange == 1 && m_inRangeCount > m_annulus)
				break;
			--m_pendingInRange;
		}
	}

	const bool found = m_foundIndex != kNoNode;
	if (!found && m_reachedCount == 0 && m_nodeCount < m_budget && m_closedCount < PathStrandedArea.m_value &&
		!m_restricted)
		return pfrStranded;
	bool locked = false;
	if (!found)
		for (size_t j = 0; j < m_dests.size(); ++j)
			locked = locked || (m_reached[j] && m_reachRadii2[j] == 0);
	const uint32_t end = m_bestNode != kNoNode ? m_bestNode : 0;
	const uint32_t partial = locked ? pfrFound | pfrDestLocked : pfrFound | pfrPartial;
	if (found || end != 0) {
		const Point k = !found ? MOR::InvalidPoint : maxRange != 0 ? m_bestPoint : m_dests[m_foundIndex];
		if (destOnly) {
			if (k != MOR::InvalidPoint) {
				path.push_back(k);
				return pfrFound;
			}
			path.push_back(PassVoxelToWorld(m_nodes[end].Voxel()));
			return partial;
		}
		if (!Reconstruct(end, k))
			return 0;
		path = m_worldPath;
		return found ? pfrFound : partial;
	}
	if (locked) {
		path.push_back(start);
		return pfrDestLocked;
	}
	return 0;
}

} // namespace VEX
