// The tunnel map: the one-way edges of the path graph (ladders, jumps,
// doors, drops between levels) that game objects own and register. The realm
// creates it empty with every map load and every realm read; it is never
// saved, since tunnels are registered again by their owners.
//
// Records live in buckets of 20 x 20 pass cells keyed by their entrance
// cell, sorted by entrance voxel and then exit voxel, so the tunnels of one
// entrance form one run found by binary search. A 1-bit presence grid over
// the pass cells (entrance cells and bucket corners) rules a cell out before
// any bucket lookup. Changes happen on the game thread while the path task is
// idle; searches only read.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "MOR/math/crPoint.h"
#include "MOR/tasks/crFunctionRef.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/world/geTerrain.h"

namespace VEX {

class GameObject;

// The tunnel may be taken where its exit, or the start of a search, is
// impassable.
inline constexpr uint32_t fTunnelActiveOnImpassable = 1;

struct TunnelRecord {
	GameObject* owner = nullptr; // follows object replacement; null once destroyed
	MOR::Point entrance;
	MOR::Point exit;
	int32_t weight = 0; // added to the exit cell's cost
	uint32_t type = 0;  // usable by a class when type & tunnel_mask != 0
	uint32_t flags = 0;
	int32_t param = 0; // free for scripts

	bool Matches(uint32_t mask, uint32_t required) const { return (type & mask) != 0 && (flags & required) == required; }
};

class TunnelMap {
public:
	// 1: added, 2: removed.
	using Listener = std::function<void(const TunnelRecord&, int)>;
	using Bucket = std::vector<TunnelRecord>;

	// The terrain sizes the presence grid (null: the current terrain).
	explicit TunnelMap(const Terrain* terrain = nullptr) : m_terrain(terrain) {}

	// While disabled (no tunnel held) every query finds nothing.
	bool IsDisabled() const { return m_disabled != 0; }
	// Removes every tunnel and disables the map.
	void Clear();

	void Add(GameObject* owner, const MOR::Point& entrance, const MOR::Point& exit, int32_t weight, uint32_t type,
			 uint32_t flags, int32_t param);
	// New weight, flags and param for the owner's tunnel of that entrance,
	// exit point and type; false when there is none.
	bool Update(GameObject* owner, const MOR::Point& entrance, const MOR::Point& exit, int32_t weight, uint32_t type,
				uint32_t flags, int32_t param);
	// Removes the owner's tunnels from the entrance to exactly that exit
	// point whose type meets the mask; the count removed.
	int Remove(GameObject* owner, const MOR::Point& entrance, const MOR::Point& exit, uint32_t mask);
	// Removes all the owner's tunnels whose type meets the mask.
	int RemoveByOwner(GameObject* owner, uint32_t mask);
	// The owner's first tunnel, buckets in key order.
	bool FindByOwner(const GameObject* owner, TunnelRecord& out) const;
	// The first tunnel of the entrance to the exit (ptInvalidPos: any exit)
	// matching the type mask and including the required flags.
	bool Find(const MOR::Point& entrance, const MOR::Point& exit, uint32_t mask, uint32_t required,
			  TunnelRecord& out) const;
	// The same by voxels (the invalid voxel: any exit).
	bool FindTunnel(const PassVoxel& entrance, const PassVoxel& exit, uint32_t mask, uint32_t required,
					TunnelRecord& out) const;
	// The run of tunnels whose entrance voxel is v; false when there is none
	// (first is then where such an entrance would be inserted).
	bool GetTunnelsAt(const PassVoxel& v, const Bucket*& bucket, size_t& first, size_t& count) const;
	// The presence bit of a cell; true outside the grid (no test there).
	bool MayHaveTunnelAt(int32_t x, int32_t y) const;
	// The presence grid while the map is enabled, else null.
	const PassGrid* GetPresenceGrid() const { return m_disabled ? nullptr : &m_presence; }

	// Every bucket, in key order.
	const std::map<uint32_t, Bucket>& Buckets() const { return m_buckets; }
	// Hands handler each tunnel, matching the type mask and holding the
	// required flags, whose entrance lies in the box: x and y within it, and
	// z within it or none. Bucket rows go in y order, the buckets of a row in
	// x order; within the presence grid only the buckets whose corner bit is
	// set are looked up, the buckets outside it all are.
	void ForEachEntranceInBox(const MOR::Box& box, uint32_t mask, uint32_t required,
							  MOR::FunctionRef<void(const TunnelRecord&)> handler) const;

	void AddListener(Listener listener) { m_listeners.push_back(std::move(listener)); }

	// The object-replace handler: records of old get owner replacement.
	static void OnObjectReplaced(GameObject* old, GameObject* replacement);

private:
	static uint32_t Key(int32_t x, int32_t y);
	static uint32_t KeyOf(const PassVoxel& v) { return Key(v.x / 20, v.y / 20); }
	bool InGrid(int32_t x, int32_t y) const
	{
		return x >= 0 && y >= 0 && x < m_presence.m_width && y < m_presence.m_height;
	}
	// Drops one record: path watch, listeners, exit index, bucket.
	void RemoveRecord(Bucket& bucket, size_t index);
	// Whether another record of the bucket enters in cell (x, y).
	static bool CellUsed(const Bucket& bucket, int32_t x, int32_t y);
	void ReplaceOwner(GameObject* old, GameObject* replacement);

	const Terrain* m_terrain;
	uint8_t m_disabled = 1;
	std::map<uint32_t, Bucket> m_buckets;
	std::map<uint32_t, std::vector<PassVoxel>> m_exits; // entrance voxels per exit bucket
	PassGrid m_presence;
	std::vector<Listener> m_listeners;
};

// The voxel of a world point.
inline PassVoxel VoxelOf(const MOR::Point& p)
{
	PassVoxel v;
	return WorldToPassVoxel(v, p);
}
// Voxel order: level, then x, then y (the ground level first).
inline bool VoxelLess(const PassVoxel& a, const PassVoxel& b)
{
	if (a.level != b.level)
		return a.level < b.level;
	if (a.x != b.x)
		return a.x < b.x;
	return a.y < b.y;
}

// The realm's tunnel map, or null.
TunnelMap* GetTunnelMap();

} // namespace VEX
