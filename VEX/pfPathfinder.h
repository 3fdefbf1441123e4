// The realm's pathfinder: an A* search over the pass grids of a unit's class
// and the tunnels, created with the realm and written into saved games with
// it. What the realm relies on is here: the persisted realm reference and the
// node pool, sized from the deepest search of the pathfinding classes.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/crPersist.h"

namespace VEX {

class Realm;
class Terrain;
class TunnelMap;

// The pathfinder as the realm owns it.
class IPathfinder {
public:
	virtual ~IPathfinder() = default;
};

// One node of a search: its pass voxel, priority (compared unsigned), cost
// and link (bits 0..28 the parent index, 0x1FFFFFFF none; bit 29 an in-range
// candidate; bit 30 entered through a tunnel).
struct PathNode {
	int16_t x, y, z;
	int32_t priority;
	int32_t cost;
	uint32_t link;
};

class AStarPathfinder : public IPathfinder, public MOR::IPersistent {
public:
	static constexpr uint32_t PersistID = MOR::FourCC("ptfr"); // stored bytes "rftp"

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

	Realm* m_realm = nullptr; // not owned: the realm owns the pathfinder
	Terrain* m_terrain = nullptr;
	TunnelMap* m_tunnels = nullptr;
	std::vector<PathNode> m_nodes;
	std::vector<uint32_t> m_openList; // node indices of the binary heap
	uint32_t m_openCount = 0;
};

} // namespace VEX
