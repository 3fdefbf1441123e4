// The path search machinery shared by the pass grids, the pathfinder and the
// path code: stopping the background path task, the nearest passable point,
// destination locks and the path watch's re-search of paths.
//
// The background path task, the destination locks and the path watch do not
// run yet: no search is ever in flight, every spot may be locked and no path
// is watched, so those answer at once.
#pragma once
#include <cstdint>

#include "MOR/crPoint.h"

namespace VEX {

class GameObject;
class Terrain;
class TunnelMap;
struct PassLayer;

class PathTask {
public:
	// Returns once the background path task is idle: no search reads the
	// pass grids until the next one is queued.
	static void StopAndWait();
};

// The nearest passable point to p for the class within radius (< 0:
// unlimited); ptInvalidPos when there is none.
MOR::Point FindNearestPassable(const PassLayer* context, const MOR::Point& p, int32_t radius, uint32_t flags,
							   int32_t destlockRadius, GameObject* unit);

// The candidate test and scans of the nearest-passable search around a
// centre: a candidate replaces the result only when strictly nearer (2D
// squared distance plus the squared height difference).
class NearestPassableSearch {
public:
	static constexpr int kRefused = 0, kStop = 1;

	NearestPassableSearch(const PassLayer* context, const Terrain& terrain, const MOR::Point& centre, uint32_t flags,
						  int32_t destlockRadius, GameObject* unit);
	// Slab alignment, the destination lock, and a cost other than -1 when
	// the class has an impassable pass type.
	bool NearestPassableFilter(const MOR::Point& candidate) const;
	// Each row of the pass-cell box, the candidate of each passable run
	// nearest to the centre, then its neighbours while the filter refuses.
	void NearestPassableLevelScan(int32_t level, const MOR::Box& cells);
	// Tunnel entrances in the world box on impassable cells.
	void NearestPassableTunnelScan(const TunnelMap& map, const MOR::Box& worldBox, uint32_t mask, uint32_t required);

	void SetCentre(const MOR::Point& centre) { m_centre = centre; }
	const MOR::Point& Best() const { return m_best; }

private:
	int Test(const MOR::Point& candidate);
	int32_t HeightDelta(const MOR::Point& candidate) const;

	const PassLayer* m_context;
	const Terrain& m_terrain;
	MOR::Point m_centre;
	bool m_aligned;
	int32_t m_destlockRadius;
	GameObject* m_unit;
	MOR::Point m_best = MOR::InvalidPoint;
	uint64_t m_best2 = UINT64_MAX;
};

// Whether a destination lock of the radius may be placed at the point for
// the unit (null: none) with its own lock; with displace, weaker locks on the
// spot leave the map. Until locks exist every spot is free.
bool CanPlaceDestlock(const MOR::Point& point, int32_t radius, GameObject* unit, GameObject* ownLock, bool displace);

// Paths crossing the box are searched again.
void InvalidatePathsInBox(const MOR::Box& box);
// Paths through a tunnel's entrance are searched again when it is added or
// removed (no path watch yet: nothing to do).
struct TunnelRecord;
void InvalidatePathsAtTunnel(const TunnelRecord& tunnel);

} // namespace VEX
