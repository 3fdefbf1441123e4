// The path search machinery shared by the pass grids, the pathfinder and the
// path code: stopping the background path task, the nearest passable point,
// destination locks and the path watch's re-search of paths.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"
#include "MOR/tasks/crTask.h"
#include "VEX/objects/HandleRegistry.h"

namespace VEX {

class GameObject;
class Terrain;
class TunnelMap;
struct PassLayer;

// What a queued search reads, copied from the unit's path component when it
// is queued: the component's flags may change while it waits.
struct PathRequest {
	MOR::Point start;
	std::vector<MOR::Point> dests;
	uint32_t flags = 0; // low byte: the pathfinding class
	MOR::Point restrictCentre;
	int32_t restrictRadius = 0;
	int32_t maxRange = 0, minRange = 0;
};

// The background search of units whose class sleeps between searches: one
// task on the "Game Task" queue works through a ring of waiting units, one
// search after another, and writes each result into the unit's path
// component (the path, then the result with pfrDone). A unit destroyed while
// it waits is marked done without a search.
class PathTask : public MOR::Task {
public:
	static constexpr uint32_t kRingSize = 512; // at most 511 units wait

	// The process's path task.
	static PathTask& Instance();

	// Queues the unit's search (game thread): while the ring is full, runs
	// queued "Game Task" tasks on this thread; then sets pfrQueued in the
	// unit's result and starts the task when it is idle.
	void Enqueue(GameObject* unit, PathRequest request);
	// The same with the request the unit's path component holds: start,
	// destinations, flags, restrict circle and ranges.
	void Enqueue(GameObject* unit);
	// Returns once the path task is idle, that is once every waiting unit
	// has been searched: no search reads the pass grids until the next one is
	// queued.
	static void StopAndWait();

	// Units waiting in the ring (not the one being searched).
	uint32_t Waiting() const;

	void Run() override;
	// Takes the unit at the read index.
	void OnQueued() override;
	// Starts again while units wait.
	bool OnDone() override;
	void Release() override {}

private:
	struct Slot {
		ObjectHandle unit;
		PathRequest request;
	};

	std::array<Slot, kRingSize> m_ring;
	std::atomic<uint32_t> m_read{0}, m_write{0};
	std::mutex m_writeLock; // the ring's write side
	Slot m_current;         // the unit being searched
};

// The nearest passable point to p for the class within radius (< 0:
// unlimited); ptInvalidPos when there is none.
MOR::Point FindNearestPassable(const PassLayer* context, const MOR::Point& p, int32_t radius, uint32_t flags,
							   int32_t destlockRadius, GameObject* unit);

// The passable cell centre nearest to p that the filter accepts, searched in
// square shells around p's cell on p's level, the levels around it and the
// ground; ptInvalidPos when there is none. Cells nearer than minDistance
// count as refused (0), farther than maxDistance as out of range (-1).
// The filter answers 1 (accept), 0 (refuse), -1 (out of range) or -2
// (ignore); a shell with an accepted cell ends the search, and so does a
// search whose every answer so far was -1. kShellAbort ends it at once
// without a result, before any further cell is read (a filter that ran a
// script which changed the map answers it). Other answers skip the cell.
inline constexpr int kShellAbort = -3;
using PassablePointFilter = MOR::FunctionRef<int(const MOR::Point&)>;
MOR::Point FindPassablePointInShells(const PassLayer* context, const MOR::Point& p, int32_t maxDistance,
									 int32_t minDistance, PassablePointFilter filter);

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
// the unit (null: none) with its own lock (pfDestlock.h): no resting unit
// within reach on the point's level, and no lock there that the unit may not
// displace. With displace and a true answer, the weaker locks on the spot
// leave the map.
bool CanPlaceDestlock(const MOR::Point& point, int32_t radius, GameObject* unit, GameObject* ownLock, bool displace);

// Watched paths crossing the box are searched again at their next request.
void InvalidatePathsInBox(const MOR::Box& box);
// Watched paths through a tunnel's entrance are searched again when it is
// added or removed, unless a queued rebuild covers its entrance or exit.
struct TunnelRecord;
void InvalidatePathsAtTunnel(const TunnelRecord& tunnel);

} // namespace VEX
