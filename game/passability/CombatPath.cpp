// The combat path search and the landmines it avoids.
#include "game/passability/CombatPath.h"

#include <algorithm>
#include <cstdlib>

#include "VEX/objects/geClass.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfPathFlags.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/script/luaCall.h"
#include "lua/luaCore.h"
#include "game/tactics/GameSpecificUnits.h"
#include "lua.hpp"

namespace VEX {

using MOR::nInvalidZ;

const MOR::StrID g_ClassLandmine("Landmine");

namespace {

// Clears a target dummy's resting state for the search, so that neither
// the occupancy nor the lock tests see it, and restores it (efResting first)
// on leaving, also when a script error unwinds the search.
class DummyRestingScope {
public:
	// m_dummy is set only when there is something to undo; for a null dummy, or one that isn't
	// resting, the destructor does nothing. gofSyncObject comes off before efResting changes and
	// goes back on after efResting is restored, so both changes happen without it.
	explicit DummyRestingScope(GameObject* dummy)
	{
		if (!dummy || !(dummy->m_enumFlags & efResting))
			return;
		m_dummy = dummy;
		m_sync = (dummy->m_gameFlags & gofSyncObject) != 0;
		if (m_sync)
			dummy->ClearGameFlags(gofSyncObject);
		dummy->ClearEnumFlags(efResting);
	}
	~DummyRestingScope()
	{
		if (!m_dummy)
			return;
		m_dummy->SetEnumFlags(efResting);
		if (m_sync)
			m_dummy->SetGameFlags(gofSyncObject);
	}
	DummyRestingScope(const DummyRestingScope&) = delete;
	DummyRestingScope& operator=(const DummyRestingScope&) = delete;

private:
	GameObject* m_dummy = nullptr;
	bool m_sync = false;
};

GameObject* OwnLock(const GameObject* unit)
{
	const ComponentPath* path = unit ? unit->GetComponentPath() : nullptr;
	return path ? path->m_destlock : nullptr;
}

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

} // namespace

// --- Area maps -------------------------------------------------------------------------------------

void CombatAreaMap::Clear(uint32_t value)
{
	// An empty box means nothing was written since the last clear. For value 0 only the words
	// inside the box are zeroed, so clearing between searches costs as much as the area the last
	// one touched, not the whole map. This holds only while every write widens the box.
	if (m_minX > m_maxX)
		return;
	if (value == 0) {
		// One word holds K rows of a single column, so the box's rows are divided by K to find the
		// groups of words to wipe.
		for (int32_t group = m_minRow / K; group <= m_maxRow / K; ++group)
			std::fill_n(m_data + size_t(group) * size_t(m_width) + size_t(m_minX), size_t(m_maxX - m_minX + 1), 0u);
	} else {
		Fill(value & 1);
	}
	EmptyBox();
}

void CombatAreaMap::Reset(int32_t width, int32_t height, uint32_t value)
{
	// The old box must go before the resize, as its bounds belong to the old dimensions. The map
	// gets two rows for each grid row, which is why AreaMap compares its height with 2 * m_height.
	EmptyBox();
	Resize(width, 2 * height);
	if (m_data)
		Fill(value & 1);
}

// A box counts as set when it has a positive extent in x and y; z matters only if both of its ends
// are valid. An unset box means no area limit in TryNeighbour.
bool IsAreaBoxSet(const MOR::Box& box)
{
	return box.min.x < box.max.x && box.min.y < box.max.y &&
		   (box.min.z == nInvalidZ || box.max.z == nInvalidZ || box.min.z < box.max.z);
}

int32_t TerrainVertexZ(const Terrain& terrain, int32_t x, int32_t y)
{
	// Without a height field the answer is 0. Positions outside the world take the nearest edge
	// cell, and the sum is made in 64 bits so that extreme coordinates can't overflow before the
	// clamp.
	if (!terrain.m_heights || terrain.m_worldWidth <= 0 || terrain.m_worldHeight <= 0)
		return 0;
	const int64_t i = std::clamp<int64_t>(int64_t(x) + 300, 0, terrain.m_worldWidth - 1) / Terrain::kCellSize;
	const int64_t j = std::clamp<int64_t>(int64_t(y) + 300, 0, terrain.m_worldHeight - 1) / Terrain::kCellSize;
	return int32_t(terrain.m_heights[size_t(j) * size_t(terrain.m_width) + size_t(i)]) * 2;
}

// --- The search --------------------------------------------------------------------------------------

CombatPath::CombatPath()
	: m_nodes(std::make_unique<CombatPathNode[]>(kMaxNodes)), m_heap(std::make_unique<uint32_t[]>(kMaxNodes))
{
}

CombatPath::~CombatPath() = default;

// Maps a level code to its slot in m_areaMaps: ground to 0, level 0 to 1, level 1 to 2 and so on.
// Other codes give -1, which must be tested before indexing.
int32_t CombatPath::LevelIndex(int32_t level)
{
	if (level == PassPoint::kGroundLevelCode)
		return 0;
	return level >= 0 && level < Terrain::kPassLevels ? level + 1 : -1;
}

// Makes a level's map on first use and resizes it when the terrain's grid has changed. index must
// come from LevelIndex and not be negative. Null means the map has no storage, and callers then
// skip the slab.
CombatAreaMap* CombatPath::AreaMap(int32_t index)
{
	std::unique_ptr<CombatAreaMap>& map = m_areaMaps[size_t(index)];
	if (!map)
		map = std::make_unique<CombatAreaMap>(m_width, m_height);
	if (map->m_width != m_width || map->m_height != 2 * m_height)
		map->Reset(m_width, m_height, 0);
	return map->m_data ? map.get() : nullptr;
}

bool CombatPath::IsSlabFree(const MOR::Point& q)
{
	// With occupancy checks off, all slabs count as free, so no step is found blocked.
	if (!m_query.checkOccupancy)
		return true;
	GameObject* ignore[2];
	int32_t count = 0;
	for (GameObject* object : {m_query.unit, m_dummy})
		if (object)
			ignore[count++] = object;
	if (FindPosOccupant(q, ignore, count))
		return false;
	return CanPlaceDestlock(q, 300, m_query.unit, OwnLock(m_query.unit), false);
}

// Adds a node and queues it, or returns false if it is too costly, blocked when that is no longer
// allowed, or the pool is full. step is the cost from parent, not from the start.
bool CombatPath::AddNode(uint32_t parent, const PassPoint& v, uint64_t step, bool tunnel, bool blocked)
{
	// The sum is made in 64 bits and held against maxCost before it is narrowed to the node's 32
	// bits.
	const uint64_t cost = step + (parent == CombatPathNode::kNoParent ? 0 : m_nodes[parent].cost);
	if (cost > m_query.maxCost)
		return false;
	// While only blocked slabs have been found, blocked ones are accepted, so that a unit hemmed
	// in by others can still search its way out. The first free slab ends this for good. With
	// allowBlocked nothing clears m_onlyBlocked, and blocked slabs stay open throughout.
	if (!m_query.allowBlocked) {
		if (blocked && !m_onlyBlocked)
			return false;
		if (!blocked)
			m_onlyBlocked = false;
	}
	if (m_count >= kMaxNodes)
		return false;
	const uint32_t index = m_count++;
	// The link packs the parent above three flag bits: parent 5, blocked and no tunnel gives 5 * 8
	// + 4 = 44. The lowest bit starts clear. The node must be written before Push, which orders
	// the heap by its cost.
	m_nodes[index] = {parent << 3 | uint32_t(blocked) << 2 | uint32_t(tunnel) << 1, uint32_t(cost), v.x, v.y, v.level};
	Push(index);
	// A slab reached by an ordinary move is never offered again; tunnel
	// exits may be reached more than once.
	const int32_t level = LevelIndex(v.level);
	if (!tunnel && level >= 0 && InGrid(v))
		if (CombatAreaMap* map = AreaMap(level))
			map->SetReached(v.x, v.y);
	return true;
}

// Runs a cheapest-first search from the query's start and leaves the result in the nodes, m_best
// and m_firstFree. False means there was no realm, terrain or context to search; true does not
// mean that a goal was reached. All state is reset before those tests, so a failed call leaves no
// nodes of an earlier search.
bool CombatPath::Search(const CombatPathQuery& query)
{
	passslab::AssertGameThread();
	m_count = 0;
	m_heapSize = 0;
	m_topConsumed = false;
	for (std::unique_ptr<CombatAreaMap>& map : m_areaMaps)
		if (map)
			map->Clear(0);
	m_query = query;
	// The goals are not kept in the copied query; m_goals holds them instead, with missing heights
	// filled in.
	m_query.goals = {};
	m_usedStart = query.start;
	m_dummy = query.L && query.unit ? GetTargetDummy(query.L, query.unit) : nullptr;
	const ComponentPath* path = query.unit ? query.unit->GetComponentPath() : nullptr;
	m_context = path ? GetPathContext(int32_t(path->m_flags & pfClassMask)) : nullptr;
	if (!m_context)
		m_context = passslab::FirstContext();
	m_classWord = path ? path->m_flags : pfmVoxelAligned;
	m_best = -1;
	m_bestDistance = UINT64_MAX;
	m_onlyBlocked = true;
	m_startOffSlab = false;
	m_firstFree = MOR::InvalidPoint;
	m_goals.clear();

	const Terrain* terrain = GetTerrain();
	if (!g_Realm || !terrain || !m_context)
		return false;
	m_width = terrain->m_passWidth;
	m_height = terrain->m_passHeight;
	// A goal without a height gets the terrain's, and slab centres are treated the same way below,
	// so the distances compare like with like.
	for (const MOR::Point& goal : query.goals)
		m_goals.push_back(goal.IsValidZ() ? goal : MOR::Point{goal.x, goal.y, TerrainVertexZ(*terrain, goal.x, goal.y)});

	const DummyRestingScope resting(m_dummy);
	const MOR::Point& start = query.start;
	MOR::Point slab = SnapPosToPassSlab(start, m_context, 900);
	if (!slab.IsValid())
		slab = FindNearestPassable(m_context, start, 12000, m_classWord, 0, nullptr);
	if (!slab.IsValid()) {
		// Nowhere to stand: the start alone.
		m_startOffSlab = true;
		// This can't be refused, as the cost is 0 and m_onlyBlocked is still true. Popping it at
		// once keeps the loop below from expanding it.
		AddNode(CombatPathNode::kNoParent, VoxelOf(start), 0, false, !IsSlabFree(start));
		Pop();
	} else {
		if (query.mined && query.mined->Find(slab))
			slab = RelocateStart(slab);
		if (slab.x / kSlabTile == start.x / kSlabTile && slab.y / kSlabTile == start.y / kSlabTile) {
			m_usedStart = slab;
			AddNode(CombatPathNode::kNoParent, VoxelOf(slab), 0, false, !IsSlabFree(slab));
		} else {
			// The raw start, left at once for its slab on another tile.
			m_startOffSlab = true;
			const PassPoint root = VoxelOf(start);
			// The root is entered as blocked on purpose: a free one would clear m_onlyBlocked, and
			// an occupied slab could then not be added after it.
			AddNode(CombatPathNode::kNoParent, root, 0, false, true);
			Pop();
			uint8_t occupied = 0;
			const int32_t c = GetStraightMoveCost(PassVoxelToWorld(root), slab, occupied, true, m_context, query.unit,
												  m_dummy, false, MOR::InvalidPoint, nullptr);
			// A cost of 0 or less means there is no move, which leaves the root as the only node.
			if (c > 0)
				AddNode(0, VoxelOf(slab), Scaled(c), false, !IsSlabFree(slab));
		}
	}
	m_nodes[0].link |= CombatPathNode::kExpanded;

	while (m_count < kMaxNodes && !HeapEmpty()) {
		const uint32_t n = Pop();
		// The reference stays good while Expand adds nodes, because the node array has a fixed
		// size and never moves.
		CombatPathNode& node = m_nodes[n];
		const int32_t level = LevelIndex(node.level);
		if (level < 0 || !InGrid(node.Voxel()))
			continue;
		const bool blocked = node.Is(CombatPathNode::kBlocked);
		// Such a node was queued before the first free slab turned up and is now dropped.
		if (blocked && !m_onlyBlocked)
			continue;
		if (!m_query.allowBlocked && !blocked)
			m_onlyBlocked = false;
		CombatAreaMap* map = AreaMap(level);
		// A later, costlier copy of a slab (a tunnel exit) is passed over.
		if (!map || map->IsExpanded(node.x, node.y))
			continue;
		map->SetExpanded(node.x, node.y);
		node.link |= CombatPathNode::kExpanded;
		const MOR::Point centre = PassVoxelToWorld(node.Voxel());
		// Nodes leave the heap in order of cost, so this is the cheapest free slab.
		if (!blocked && !m_firstFree.IsValid())
			m_firstFree = centre;
		if (!m_goals.empty() && !blocked) {
			const MOR::Point at{centre.x, centre.y,
						   centre.IsValidZ() ? centre.z : TerrainVertexZ(*terrain, centre.x, centre.y)};
			uint64_t distance = UINT64_MAX;
			for (const MOR::Point& goal : m_goals)
				distance = std::min(distance, at.Dist2(goal));
			// Being strict, the test keeps the earlier and so cheaper node when two are equally
			// near. A distance of 0 can't be beaten and ends the search.
			if (distance < m_bestDistance) {
				m_best = int32_t(n);
				m_bestDistance = distance;
				if (distance == 0)
					break;
			}
		}
		Expand(n, centre);
	}
	return true;
}

void CombatPath::Expand(uint32_t n, const MOR::Point&)
{
	// Gathered first: "GetTunnelCost" may change the tunnel map.
	m_neighbours.clear();
	passslab::ForEachStep(m_nodes[n].Voxel(), m_query.tunnelMask, true, [this](const MOR::Point& q, const TunnelRecord* r) {
		if (!r)
			m_neighbours.push_back({q, {}, false});
		else if ((r->flags & m_query.tunnelFlags) == m_query.tunnelFlags)
			m_neighbours.push_back({q, *r, true});
	});
	for (const Neighbour& candidate : m_neighbours)
		TryNeighbour(n, candidate);
}

// Applies the query's limits before the costlier occupancy and movement tests of StepTo and
// TunnelTo.
void CombatPath::TryNeighbour(uint32_t n, const Neighbour& candidate)
{
	if (m_count >= kMaxNodes)
		return;
	const MOR::Point& q = candidate.pos;
	const MOR::Box& area = m_query.area;
	if (IsAreaBoxSet(area) && (q.x < area.min.x || q.x >= area.max.x || q.y < area.min.y || q.y >= area.max.y))
		return;
	// A radius of 0 or less sets no limit. The distance is taken in x and y only and the rim is
	// included: with radius 1000, an offset of (600, 800) gives exactly 1000000 and passes.
	if (m_query.radius > 0) {
		const int64_t dx = int64_t(q.x) - m_query.start.x, dy = int64_t(q.y) - m_query.start.y;
		if (uint64_t(dx * dx) + uint64_t(dy * dy) > uint64_t(int64_t(m_query.radius) * m_query.radius))
			return;
	}
	if (m_query.mined && m_query.mined->Find(q))
		return;
	const PassPoint v = VoxelOf(q);
	const int32_t level = LevelIndex(v.level);
	if (level < 0 || !InGrid(v))
		return;
	// Reads the slot directly rather than through AreaMap, so that looking at a slab doesn't
	// create a map.
	if (const CombatAreaMap* map = m_areaMaps[size_t(level)].get(); map && map->IsSeen(v.x, v.y))
		return;
	if (candidate.isTunnel)
		TunnelTo(n, candidate.tunnel);
	else
		StepTo(n, q);
}

// Adds the slab at q as a child of node n or, to straighten the path, of n's parent.
void CombatPath::StepTo(uint32_t n, const MOR::Point& q)
{
	const bool blocked = !IsSlabFree(q);
	if (blocked && !m_onlyBlocked)
		return;
	const CombatPathNode node = m_nodes[n];
	uint8_t occupied = 0;
	const int32_t c = GetStraightMoveCost(PassVoxelToWorld(node.Voxel()), q, occupied, n == 0 && m_startOffSlab,
										  m_context, m_query.unit, m_dummy, false, MOR::InvalidPoint, nullptr);
	if (c <= 0)
		return;
	const uint64_t step = Scaled(c);
	const PassPoint v = VoxelOf(q);
	// Straightening is done only without goals. A tunnel exit must keep its link to the entrance,
	// and a root off its slab must be left through that slab, so neither is bypassed.
	if (m_goals.empty() && n != 0 && !node.Is(CombatPathNode::kTunnel) && !(node.Parent() == 0 && m_startOffSlab)) {
		// Hang the slab on the grandparent when the straight line from there
		// runs through the parent, or costs no more.
		const uint32_t gi = node.Parent();
		const CombatPathNode g = m_nodes[gi];
		const int64_t ax = v.x - g.x, ay = v.y - g.y, bx = v.x - node.x, by = v.y - node.y;
		// A zero cross product puts the three slabs on one line, and the longer offset shows that
		// the parent lies between the others. From (0, 0) through (1, 1) to (2, 2), the offsets
		// (2, 2) and (1, 1) pass both tests. The total cost stays as it was through the parent, so
		// no second move cost is needed.
		if (ax * by == ay * bx && (std::abs(ax) > std::abs(bx) || std::abs(ay) > std::abs(by))) {
			AddNode(gi, v, uint64_t(std::max<int64_t>(int64_t(node.cost) - g.cost, 0)) + step, false, blocked);
			return;
		}
		uint8_t occupiedOnWay = 0;
		// The direct line may cross slabs that no step has tested, so this call also gets the
		// occupancy check and the mined set.
		const int32_t c2 = GetStraightMoveCost(PassVoxelToWorld(g.Voxel()), q, occupiedOnWay, false, m_context,
											   m_query.unit, m_dummy, m_query.checkOccupancy, MOR::InvalidPoint,
											   m_query.mined);
		// With g.cost 100, a direct cost of 140, node.cost 200 and a step of 50, 240 is no more
		// than 250 and the grandparent is taken. An occupied line is accepted only while blocked
		// slabs are still allowed and q itself is blocked.
		if (c2 > 0 && (!occupiedOnWay || (blocked && m_onlyBlocked)) && g.cost + Scaled(c2) <= node.cost + step) {
			AddNode(gi, v, Scaled(c2), false, occupiedOnWay != 0);
			return;
		}
	}
	AddNode(n, v, step, false, blocked);
}

void CombatPath::TunnelTo(uint32_t n, const TunnelRecord& tunnel)
{
	const bool blocked = !IsSlabFree(tunnel.exit);
	if (blocked && !m_onlyBlocked)
		return;
	int64_t cost = tunnel.weight;
	// The script prices a tunnel only in a search without goals, and there 0 or less closes it.
	// Otherwise the stored weight is used, and 0 is a valid free move.
	if (m_query.L && m_goals.empty()) {
		cost = TunnelCost(tunnel);
		if (cost <= 0)
			return;
	}
	if (cost < 0) // no move pays back
		return;
	// The parent is always n, never its parent, because NodePos finds the tunnel again from the
	// parent's voxel.
	AddNode(n, VoxelOf(tunnel.exit), uint64_t(cost), true, blocked);
}

// Asks the script's GetTunnelCost with the tunnel's owner and the caller's argument. The stored
// weight stands if the stack can't grow, the function is missing, the call fails or the result is
// no number. The Lua stack is left at its old height.
int64_t CombatPath::TunnelCost(const TunnelRecord& tunnel)
{
	lua_State* L = m_query.L;
	const int top = lua_gettop(L);
	int64_t cost = tunnel.weight;
	if (lua_checkstack(L, 8)) {
		LuaGetFunction(L, nullptr, "GetTunnelCost");
		if (lua_isfunction(L, -1)) {
			PushCObject(L, tunnel.owner);
			// tunnelCostArg is an absolute stack index, so the values pushed above it don't shift
			// what it refers to.
			if (m_query.tunnelCostArg > 0)
				lua_pushvalue(L, m_query.tunnelCostArg);
			else
				lua_pushnil(L);
			lua_Integer value = 0;
			if (LuaCallFunction(L, "GetTunnelCost", 2, 1, 0) == LUA_OK && LuaToIntegerIfNumber(L, -1, value))
				cost = value;
		}
	}
	lua_settop(L, top);
	return cost;
}

// Picks the unmined neighbour nearest in x and y to the query's start, not to the slab. If all
// neighbours are mined, the slab comes back unchanged. m_query.mined must be set, which Search
// tests before calling.
MOR::Point CombatPath::RelocateStart(const MOR::Point& slab) const
{
	MOR::Point best = slab;
	uint64_t bestDistance = UINT64_MAX;
	passslab::ForEachStep(VoxelOf(slab), 0, true, [&](const MOR::Point& q, const TunnelRecord*) {
		if (m_query.mined->Find(q))
			return;
		const int64_t dx = int64_t(q.x) - m_query.start.x, dy = int64_t(q.y) - m_query.start.y;
		const uint64_t distance = uint64_t(dx * dx) + uint64_t(dy * dy);
		if (distance < bestDistance)
			best = q, bestDistance = distance;
	});
	return best;
}

MOR::Point CombatPath::NodePos(uint32_t i) const
{
	// The root reports the position that was really used, which may differ from its voxel's
	// centre.
	if (i == 0)
		return m_usedStart;
	const CombatPathNode& node = m_nodes[i];
	// A node stores only its voxel, so the exact exit is looked up again. If the tunnel is no
	// longer found, the voxel's centre serves instead.
	if (node.Is(CombatPathNode::kTunnel)) {
		TunnelRecord tunnel;
		const TunnelMap* map = GetTunnelMap();
		if (map && map->FindTunnel(m_nodes[node.Parent()].Voxel(), node.Voxel(), m_query.tunnelMask, 0, tunnel))
			return tunnel.exit;
	}
	MOR::Point p = PassVoxelToWorld(node.Voxel());
	if (p.IsValidZ())
		p.z = FindVoxelStepZ(p, nullptr, false);
	return p;
}

// --- The open heap ----------------------------------------------------------------------------------
//
// A popped index stays on top, marked consumed, until the next push
// replaces it or the next pop removes it.

void CombatPath::Push(uint32_t node)
{
	// Overwriting the consumed top needs one sift, where removing it and then inserting would need
	// two.
	if (m_topConsumed) {
		m_heap[0] = node;
		m_topConsumed = false;
		SiftDown(0);
		return;
	}
	// Each node is pushed once, when it is added, so the heap never outgrows its kMaxNodes
	// entries.
	m_heap[m_heapSize] = node;
	SiftUp(m_heapSize++);
}

// Must not be called on an empty heap, and a consumed top doesn't count as an entry.
uint32_t CombatPath::Pop()
{
	if (m_topConsumed) {
		// With one entry left there is nothing to move up; the size just falls to 0 and SiftDown
		// finds no child.
		if (m_heapSize >= 2)
			m_heap[0] = m_heap[m_heapSize - 1];
		--m_heapSize;
		SiftDown(0);
	}
	m_topConsumed = true;
	return m_heap[0];
}

void CombatPath::SiftUp(uint32_t at)
{
	// The node is held aside while costlier parents move down, and is written once at its final
	// place. A parent of equal cost stays above it.
	const uint32_t node = m_heap[at];
	const uint32_t cost = m_nodes[node].cost;
	while (at > 0) {
		const uint32_t parent = (at - 1) / 2;
		if (m_nodes[m_heap[parent]].cost <= cost)
			break;
		m_heap[at] = m_heap[parent];
		at = parent;
	}
	m_heap[at] = node;
}

void CombatPath::SiftDown(uint32_t at)
{
	const uint32_t node = m_heap[at];
	const uint32_t cost = m_nodes[node].cost;
	for (;;) {
		uint32_t child = 2 * at + 1;
		if (child >= m_heapSize)
			break;
		// The cheaper child has to move up, or it would end below a costlier sibling.
		if (child + 1 < m_heapSize && m_nodes[m_heap[child + 1]].cost < m_nodes[m_heap[child]].cost)
			++child;
		if (m_nodes[m_heap[child]].cost >= cost)
			break;
		m_heap[at] = m_heap[child];
		at = child;
	}
	m_heap[at] = node;
}

// --- Landmines ------------------------------------------------------------------------------------------

namespace {

// Puts the slabs a mine at m with trigger distance d reaches into the set.
void AddTriggerArea(SlabPointSet& set, const Terrain& terrain, const PathContext& first, const MOR::Point& m, int32_t d)
{
	// The upper ends are exclusive, hence the + 1: m.x 1000 with d 300 spans 700 to 1300 and is
	// stored as 700 and 1301. The area is a square, not a circle, and the clamp keeps huge
	// distances within 32 bits.
	const MOR::Box world{{Clamp32(int64_t(m.x) - d), Clamp32(int64_t(m.y) - d), Clamp32(int64_t(m.z) - kSlabLevel)},
						 {Clamp32(int64_t(m.x) + d + 1), Clamp32(int64_t(m.y) + d + 1),
						  Clamp32(int64_t(m.z) + kSlabLevel + 1)}};
	const MOR::Box pass = terrain.WorldBoxToPassBox(world);
	// A terrain position counts within a level of the mine's height.
	auto nearMine = [&](const MOR::Point& p) {
		// A position with a valid height passes at once, since the box has already limited its
		// level.
		return p.IsValidZ() || std::abs(int64_t(TerrainVertexZ(terrain, p.x, p.y)) - m.z) <= kSlabLevel;
	};
	auto addCells = [&](int32_t level) {
		const PassGrid* grid = first.GetPassGrid(level);
		if (!grid)
			return;
		const int32_t x0 = std::max(pass.min.x, 0), x1 = std::min(pass.max.x, grid->m_width);
		const int32_t y0 = std::max(pass.min.y, 0), y1 = std::min(pass.max.y, grid->m_height);
		for (int32_t y = y0; y < y1 && x0 < x1; ++y)
			grid->ForEachSetInRow(x0, x1, y, 1, [&](int32_t x) {
				const MOR::Point centre = PassVoxelToWorld({int16_t(x), int16_t(y), int16_t(level)});
				if (nearMine(centre))
					set.Emplace(centre, 1);
			});
	};
	// Without a valid level range only the ground grid is searched.
	if (pass.min.z != nInvalidZ)
		for (int32_t level = pass.min.z; level < pass.max.z; ++level)
			addCells(level);
	addCells(PassPoint::kGroundLevelCode);
	const TunnelMap* tunnels = GetTunnelMap();
	if (!tunnels)
		return;
	PassPoint last = VoxelOf(MOR::InvalidPoint);
	tunnels->ForEachEntranceInBox(world, first.tunnel_mask, first.tunnel_flags | fTunnelActiveOnImpassable,
								  [&](const TunnelRecord& tunnel) {
									  const PassPoint v = VoxelOf(tunnel.entrance);
									  // Skips an entrance on the same voxel as the one just before
									  // it.
									  if (v == last)
										  return;
									  last = v;
									  if (!first.IsPassableVoxel(v) && nearMine(tunnel.entrance))
										  set.Emplace(tunnel.entrance, 1);
								  });
}

} // namespace

// Adds to set the slabs within trigger distance of the living mines in box that the unit's side
// has seen. What set already holds is kept, and nothing is added if the Lua state, unit, map or
// team is missing. The Lua stack ends at its old height.
void CollectMinedSlabs(SlabPointSet& set, lua_State* L, GameObject* unit, const MOR::Box& box)
{
	passslab::AssertGameThread();
	const Terrain* terrain = GetTerrain();
	const PathContext* first = passslab::FirstContext();
	if (!L || !IsObjKindOf(unit, g_ClassUnit) || !MapGridExists() || !terrain || !first)
		return;
	const int top = lua_gettop(L);
	if (!lua_checkstack(L, 8)) // with the calls' own
		return;
	PushCObject(L, unit);
	if (lua_istable(L, -1))
		lua_getfield(L, -1, "team");
	// One test covers two failures: a unit that isn't a table is still on top here, and a missing
	// team has left nil there.
	if (!lua_istable(L, -1)) {
		lua_settop(L, top);
		return;
	}
	lua_getfield(L, -1, "side");
	// The side stays at this absolute index for the whole loop, and each settop(L, side) drops a
	// call's results without removing it.
	const int side = lua_gettop(L);
	const CStaticClass* mineClass = CStaticClass::Get(g_ClassLandmine);
	// If the class isn't found, no flags are required and the IsObjKindOf test alone picks out the
	// mines.
	const uint32_t required = mineClass ? mineClass->m_enumFlags & StaticClassEnumFlags : 0;
	// Gathered first: the scripts asked below may change the map.
	std::vector<GameObject*> mines;
	MapEnumBox(
		box,
		[&mines](GameObject* object) {
			if (IsObjKindOf(object, g_ClassLandmine))
				mines.push_back(object);
			return esContinue;
		},
		required, 0);
	for (GameObject* mine : mines) {
		// A script run for an earlier mine may have ended this one, so it is tested here and again
		// after its own scripts have run.
		if (!mine->IsAlive())
			continue;
		const bool seen = LuaCallObjectMethod(L, mine, "SeenByTeam", "obj:SeenByTeam", side) && lua_toboolean(L, -1);
		lua_settop(L, side);
		if (!seen)
			continue;
		lua_Integer distance = 0;
		// A failed call or a result that is no number counts as distance 0, which skips the mine.
		if (!LuaCallObjectMethod(L, mine, "GetTriggerDistance", "obj:GetTriggerDistance", 0) ||
			!LuaToIntegerIfNumber(L, -1, distance))
			distance = 0;
		lua_settop(L, side);
		if (distance <= 0 || !mine->IsAlive())
			continue;
		MOR::Point at = mine->GetVisualPos(mine->GetObjectTime());
		if (!at.IsValid())
			continue;
		if (!at.IsValidZ())
			at.z = TerrainVertexZ(*terrain, at.x, at.y);
		// The distance is cut to the 32-bit maximum before the cast, which would otherwise wrap a
		// larger value.
		AddTriggerArea(set, *terrain, *first, at, int32_t(std::min<lua_Integer>(distance, INT32_MAX)));
	}
	lua_settop(L, top);
}

} // namespace VEX
