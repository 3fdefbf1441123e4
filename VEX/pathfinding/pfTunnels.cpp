/*
 * Stores tunnels, each a one-way record from an entrance to an exit, and answers which ones start
 * at a voxel, belong to an owner or lie in a box. Records sit in buckets of 20 x 20 pass cells,
 * sorted by entrance voxel and then exit voxel, while a presence grid lets lookups turn away most
 * cells without touching the buckets. Adding and removing must keep the buckets, the grid and the
 * exit index in step, and both drop affected paths and notify listeners. The map is disabled while
 * it holds nothing; the first Add enables it. The PassLayer tests at the end filter records by a
 * class's mask and flags.
 */
#include "VEX/pathfinding/pfTunnels.h"

#include <algorithm>

#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/world/geRealm.h"

namespace VEX {

namespace {
// The constructor of the static object below registers the handler during static initialisation,
// before a realm need exist; OnObjectReplaced therefore looks the map up anew on each call.
struct ReplaceRegistration {
	ReplaceRegistration() { RegisterObjectReplaceHandler("pfasTunnel", &TunnelMap::OnObjectReplaced); }
} s_replaceRegistration;

// First cell of the 20-cell bucket along one axis: 47 gives 40, and 40 stays 40. Negative values
// round towards zero, so results are used as grid positions only after an InGrid check.
int32_t Corner(int32_t c) { return c - c % 20; }
} // namespace

TunnelMap* GetTunnelMap() { return g_Realm ? g_Realm->m_tunnels.get() : nullptr; }

// Flipping the sign bit makes unsigned order match signed order: -1 becomes 0x7FFF and 0 becomes
// 0x8000. RemoveByOwner undoes the same flip to get the coordinates back, so the two must change
// together.
uint32_t TunnelMap::Key(int32_t x, int32_t y)
{
	// Signed 16-bit halves ordered x first, then y.
	return (uint32_t(uint16_t(int16_t(x)) ^ 0x8000u) << 16) | (uint16_t(int16_t(y)) ^ 0x8000u);
}

// Listeners stay registered. The presence grid shrinks to nothing here, and the next Add sizes it
// again from the terrain.
void TunnelMap::Clear()
{
	m_disabled = 1;
	m_presence.Resize(0, 0);
	m_buckets.clear();
	m_exits.clear();
}

// A quick filter, not an answer: true may also come from a bucket's corner marker or from a tunnel
// on another level of the cell. Cells outside the grid have no bit, so they must pass and be
// looked up.
bool TunnelMap::MayHaveTunnelAt(int32_t x, int32_t y) const
{
	return !InGrid(x, y) || m_presence.GetValue(x, y) != 0;
}

// Finds the run of records entering at v. The pointer refers into m_buckets, so it must not be
// kept across an Add or a removal. When the bucket has records but none at v, the result is false
// yet first still holds the place where v would be inserted, which Add relies on.
bool TunnelMap::GetTunnelsAt(const PassVoxel& v, const Bucket*& bucket, size_t& first, size_t& count) const
{
	bucket = nullptr, first = 0, count = 0;
	if (m_disabled)
		return false;
	const auto it = m_buckets.find(KeyOf(v));
	if (it == m_buckets.end() || it->second.empty())
		return false;
	bucket = &it->second;
	const Bucket& records = it->second;
	// The binary search is valid only while the bucket stays sorted by entrance voxel.
	const auto lower = std::partition_point(records.begin(), records.end(), [&](const TunnelRecord& r) {
		return VoxelLess(VoxelOf(r.entrance), v);
	});
	auto upper = lower;
	while (upper != records.end() && VoxelOf(upper->entrance) == v)
		++upper;
	first = size_t(lower - records.begin());
	count = size_t(upper - lower);
	return count != 0;
}

void TunnelMap::Add(GameObject* owner, const MOR::Point& entrance, const MOR::Point& exit, int32_t weight,
					uint32_t type, uint32_t flags, int32_t param)
{
	// The grid is created on first use, with the terrain's pass size. Without a terrain it gets
	// zero size.
	if (m_disabled) {
		m_disabled = 0;
		const Terrain* terrain = m_terrain ? m_terrain : GetTerrain();
		m_presence.Init(terrain ? terrain->m_passWidth : 0, terrain ? terrain->m_passHeight : 0, 0);
	}
	const PassVoxel e = VoxelOf(entrance), x = VoxelOf(exit);
	const TunnelRecord record{owner, entrance, exit, weight, type, flags, param};
	const Bucket* found = nullptr;
	size_t first = 0, count = 0;
	// Must be asked before the insertion below, since had decides whether the presence bits still
	// need setting.
	const bool had = GetTunnelsAt(e, found, first, count);
	Bucket& bucket = m_buckets[KeyOf(e)];
	if (!bucket.empty()) {
		size_t at = first;
		// Steps past exits that sort before or equal to the new one, so records with the same
		// entrance and exit voxels keep the order in which they were added.
		while (at < first + count && !VoxelLess(x, VoxelOf(bucket[at].exit)))
			++at;
		bucket.insert(bucket.begin() + ptrdiff_t(at), record);
	} else {
		bucket.push_back(record);
	}
	if (!had && InGrid(e.x, e.y)) {
		m_presence.SetValue(e.x, e.y, 1);
		// The corner bit marks the whole bucket as occupied, which lets ForEachEntranceInBox test
		// one cell per bucket. An entrance at (47, 25) sets bits (47, 25) and (40, 20).
		m_presence.SetValue(Corner(e.x), Corner(e.y), 1);
	}
	// One entry per record, duplicates included, so that RemoveRecord can take out exactly one.
	m_exits[KeyOf(x)].push_back(e);
	InvalidatePathsAtTunnel(record);
	// Listeners get 1 for an added record and 2 for a removed one. By now the buckets and the grid
	// already hold the new tunnel.
	for (const Listener& listener : m_listeners)
		listener(record, 1);
}

bool TunnelMap::Update(GameObject* owner, const MOR::Point& entrance, const MOR::Point& exit, int32_t weight,
					   uint32_t type, uint32_t flags, int32_t param)
{
	if (m_disabled)
		return false;
	const PassVoxel e = VoxelOf(entrance);
	if (!MayHaveTunnelAt(e.x, e.y))
		return false;
	const Bucket* found = nullptr;
	size_t first = 0, count = 0;
	if (!GetTunnelsAt(e, found, first, count))
		return false;
	Bucket& bucket = m_buckets[KeyOf(e)];
	for (size_t i = first; i < first + count; ++i) {
		TunnelRecord& r = bucket[i];
		// The entrance need only share the voxel, but the exit must be the same point. Weight,
		// flags and param play no part in the sort order, so the record can be changed in place.
		if (r.owner == owner && r.exit == exit && r.type == type) {
			r.weight = weight, r.flags = flags, r.param = param;
			return true;
		}
	}
	return false;
}

void TunnelMap::RemoveRecord(Bucket& bucket, size_t index)
{
	// A copy, because the record is needed by value while the indexes change. Paths and listeners
	// are dealt with while the bucket still holds it; the presence bits and an emptied bucket are
	// left to the caller.
	const TunnelRecord record = bucket[index];
	InvalidatePathsAtTunnel(record);
	for (const Listener& listener : m_listeners)
		listener(record, 2);
	const uint32_t exitKey = KeyOf(VoxelOf(record.exit));
	if (auto it = m_exits.find(exitKey); it != m_exits.end()) {
		std::vector<PassVoxel>& entrances = it->second;
		const auto at = std::find(entrances.begin(), entrances.end(), VoxelOf(record.entrance));
		if (at != entrances.end())
			entrances.erase(at);
		if (entrances.empty())
			m_exits.erase(it);
	}
	bucket.erase(bucket.begin() + ptrdiff_t(index));
}

// Compares x and y only, since one presence bit serves the cell on every level.
bool TunnelMap::CellUsed(const Bucket& bucket, int32_t x, int32_t y)
{
	for (const TunnelRecord& r : bucket) {
		const PassVoxel v = VoxelOf(r.entrance);
		if (v.x == x && v.y == y)
			return true;
	}
	return false;
}

int TunnelMap::RemoveByOwner(GameObject* owner, uint32_t mask)
{
	if (m_disabled)
		return 0;
	int removed = 0;
	for (auto it = m_buckets.begin(); it != m_buckets.end();) {
		Bucket& bucket = it->second;
		// Runs backwards so that erasing a record does not shift those still to be examined.
		for (size_t i = bucket.size(); i-- > 0;) {
			if (bucket[i].owner != owner || (bucket[i].type & mask) == 0)
				continue;
			const PassVoxel e = VoxelOf(bucket[i].entrance);
			RemoveRecord(bucket, i);
			++removed;
			// A corner cell's bit is kept here even when its last tunnel goes, because it still
			// marks the bucket; it is cleared below once the bucket is empty.
			if ((e.x != Corner(e.x) || e.y != Corner(e.y)) && InGrid(e.x, e.y) && !CellUsed(bucket, e.x, e.y))
				m_presence.SetValue(e.x, e.y, 0);
		}
		if (bucket.empty()) {
			// Turns the key back into bucket coordinates; bucket 3 then has its corner at cell 60.
			const int32_t bx = int16_t((it->first >> 16) ^ 0x8000u), by = int16_t((it->first & 0xFFFF) ^ 0x8000u);
			if (InGrid(bx * 20, by * 20))
				m_presence.SetValue(bx * 20, by * 20, 0);
			it = m_buckets.erase(it);
		} else {
			++it;
		}
	}
	if (m_buckets.empty())
		Clear();
	return removed;
}

int TunnelMap::Remove(GameObject* owner, const MOR::Point& entrance, const MOR::Point& exit, uint32_t mask)
{
	if (m_disabled)
		return 0;
	const PassVoxel e = VoxelOf(entrance);
	if (!MayHaveTunnelAt(e.x, e.y))
		return 0;
	const Bucket* found = nullptr;
	size_t first = 0, count = 0;
	if (!GetTunnelsAt(e, found, first, count))
		return 0;
	const auto it = m_buckets.find(KeyOf(e));
	Bucket& bucket = it->second;
	int removed = 0;
	for (size_t i = first + count; i-- > first;) {
		const TunnelRecord& r = bucket[i];
		if (r.owner == owner && r.exit == exit && (r.type & mask) != 0) {
			RemoveRecord(bucket, i);
			++removed;
		}
	}
	// With some records left at this voxel, its bits are still needed. Only when the whole run is
	// gone can the grid or the bucket change.
	if (removed == 0 || size_t(removed) < count)
		return removed;
	const bool corner = e.x == Corner(e.x) && e.y == Corner(e.y);
	if (bucket.empty()) {
		if (InGrid(e.x, e.y)) {
			m_presence.SetValue(e.x, e.y, 0);
			m_presence.SetValue(Corner(e.x), Corner(e.y), 0);
		}
		m_buckets.erase(it);
		if (m_buckets.empty())
			Clear();
	} else if (!corner && InGrid(e.x, e.y) && !CellUsed(bucket, e.x, e.y)) {
		m_presence.SetValue(e.x, e.y, 0);
	}
	return removed;
}

// Walks every bucket, as nothing is indexed by owner, and gives the first record met.
bool TunnelMap::FindByOwner(const GameObject* owner, TunnelRecord& out) const
{
	for (const auto& [key, bucket] : m_buckets)
		for (const TunnelRecord& r : bucket)
			if (r.owner == owner) {
				out = r;
				return true;
			}
	return false;
}

bool TunnelMap::FindTunnel(const PassVoxel& entrance, const PassVoxel& exit, uint32_t mask, uint32_t required,
						   TunnelRecord& out) const
{
	if (m_disabled || !MayHaveTunnelAt(entrance.x, entrance.y))
		return false;
	const Bucket* bucket = nullptr;
	size_t first = 0, count = 0;
	if (!GetTunnelsAt(entrance, bucket, first, count))
		return false;
	for (size_t i = first; i < first + count; ++i) {
		const TunnelRecord& r = (*bucket)[i];
		// An invalid exit accepts any exit. Among several matches the one whose exit voxel sorts
		// first wins.
		if ((exit.IsInvalid() || VoxelOf(r.exit) == exit) && r.Matches(mask, required)) {
			out = r;
			return true;
		}
	}
	return false;
}

bool TunnelMap::Find(const MOR::Point& entrance, const MOR::Point& exit, uint32_t mask, uint32_t required,
					 TunnelRecord& out) const
{
	const PassVoxel e = VoxelOf(entrance);
	if (m_disabled || !MayHaveTunnelAt(e.x, e.y))
		return false;
	const Bucket* bucket = nullptr;
	size_t first = 0, count = 0;
	if (!GetTunnelsAt(e, bucket, first, count))
		return false;
	for (size_t i = first; i < first + count; ++i) {
		const TunnelRecord& r = (*bucket)[i];
		// Unlike FindTunnel, this compares the exit as an exact point; the entrance is still
		// matched by voxel.
		if ((exit == MOR::InvalidPoint || r.exit == exit) && r.Matches(mask, required)) {
			out = r;
			return true;
		}
	}
	return false;
}

void TunnelMap::ForEachEntranceInBox(const MOR::Box& box, uint32_t mask, uint32_t required,
									 MOR::FunctionRef<void(const TunnelRecord&)> handler) const
{
	if (m_disabled)
		return;
	constexpr int64_t kBucketCells = 20, kBucketSize = kBucketCells * Terrain::kCellSize;
	const int64_t origin = g_PassOrigin;
	// Bucket corners, in pass cells: the first bucket's, then every 20th
	// cell while below the box's last cell.
	const int64_t x0 = (box.min.x - origin) / kBucketSize * kBucketCells, xEnd = (box.max.x - origin) / Terrain::kCellSize;
	const int64_t y0 = (box.min.y - origin) / kBucketSize * kBucketCells, yEnd = (box.max.y - origin) / Terrain::kCellSize;
	auto inBox = [&box](const MOR::Point& e) {
		// The box is half open: its minimum belongs to it, its maximum does not. An entrance
		// without a valid height is judged by x and y alone.
		return e.x >= box.min.x && e.x < box.max.x && e.y >= box.min.y && e.y < box.max.y &&
			(e.z == MOR::nInvalidZ || (e.z >= box.min.z && e.z < box.max.z));
	};
	auto visit = [&](int64_t x, int64_t y) {
		const auto it = m_buckets.find(Key(int32_t(x / kBucketCells), int32_t(y / kBucketCells)));
		if (it == m_buckets.end())
			return;
		for (const TunnelRecord& r : it->second)
			if (r.Matches(mask, required) && inBox(r.entrance))
				handler(r);
	};
	// Rounds up to a corner: 43 gives 60, while 40 stays 40.
	auto nextCorner = [](int64_t cell) { return (cell + kBucketCells - 1) / kBucketCells * kBucketCells; };
	for (int64_t y = y0; y < yEnd; y += kBucketCells) {
		int64_t x = x0;
		// Rows outside the grid have no bits to consult, so each bucket is looked up directly; the
		// loops before and after the grid's columns do the same.
		if (y < 0 || y >= m_presence.m_height) {
			for (; x < xEnd; x += kBucketCells)
				visit(x, y);
			continue;
		}
		for (; x < xEnd && x < 0; x += kBucketCells)
			visit(x, y);
		// A bucket holding tunnels has its corner bit set: runs of clear bits
		// pass over empty buckets at once.
		const int32_t limit = int32_t(std::min<int64_t>(xEnd, m_presence.m_width));
		while (x < limit) {
			int32_t end = int32_t(x);
			if (m_presence.GetRowRun(end, limit, int32_t(y)))
				for (int64_t corner = x; corner < end; corner += kBucketCells)
					visit(corner, y);
			// Corners before end were either visited or clear, so the walk resumes at the next
			// one. A clear run from 20 to 65 goes straight to 80, skipping 40 and 60.
			x = nextCorner(end);
		}
		for (; x < xEnd; x += kBucketCells)
			visit(x, y);
	}
}

// The owner is not part of any ordering or index, so records stay where they are.
void TunnelMap::ReplaceOwner(GameObject* old, GameObject* replacement)
{
	for (auto& [key, bucket] : m_buckets)
		for (size_t i = bucket.size(); i-- > 0;)
			if (bucket[i].owner == old)
				bucket[i].owner = replacement;
}

void TunnelMap::OnObjectReplaced(GameObject* old, GameObject* replacement)
{
	if (TunnelMap* map = GetTunnelMap(); map && !map->IsDisabled())
		map->ReplaceOwner(old, replacement);
}

// --- Per-class tests -----------------------------------------------------------------------

bool PassLayer::HasTunnelAt(const PassVoxel& v, const TunnelMap* map) const
{
	// A zero mask means the class takes no tunnels, so the test ends before any lookup.
	if (tunnel_mask == 0 || !map || map->IsDisabled() || !map->MayHaveTunnelAt(v.x, v.y))
		return false;
	const TunnelMap::Bucket* bucket = nullptr;
	size_t first = 0, count = 0;
	if (!map->GetTunnelsAt(v, bucket, first, count))
		return false;
	for (size_t i = first; i < first + count; ++i)
		if ((*bucket)[i].Matches(tunnel_mask, tunnel_flags | fTunnelActiveOnImpassable))
			return true;
	return false;
}

bool PassLayer::HasTunnelAt(const PassVoxel& v) const { return HasTunnelAt(v, GetTunnelMap()); }

// Gives the entrance as the stored world point, not the voxel; it is left unchanged when nothing
// matches.
bool PassLayer::FindTunnelAt(const PassVoxel& v, MOR::Point& entrance, const TunnelMap* map) const
{
	if (tunnel_mask == 0 || !map)
		return false;
	TunnelRecord record;
	const PassVoxel any{PassVoxel::kGroundLevelCode, PassVoxel::kGroundLevelCode, PassVoxel::kGroundLevelCode};
	if (!map->FindTunnel(v, any, tunnel_mask, tunnel_flags | fTunnelActiveOnImpassable, record))
		return false;
	entrance = record.entrance;
	return true;
}

bool PassLayer::FindTunnelAt(const PassVoxel& v, MOR::Point& entrance) const
{
	return FindTunnelAt(v, entrance, GetTunnelMap());
}

} // namespace VEX
