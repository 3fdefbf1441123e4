/*
 * Reserves the spot where a unit's path ends with a lock object, and remembers units whose path
 * must be searched again when the ground changes. A reservation starts in UpdateDestlock, which
 * asks CanPlaceDestlock about the spot, moves or creates the lock there and then stores the
 * owner's distance on it. That distance decides rivalry: a strictly nearer unit pushes the lock
 * away, any other is refused. Blocker collection applies the same distance rule, and finds a
 * lock's owner by searching the units around it. The path watch is separate: units enter one
 * shared set and leave it when a changed box touches their path.
 */
#include "VEX/pathfinding/pfDestlock.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "MOR/memory/crFatVector.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geMapLock.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectComponents.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/world/geRealm.h"

namespace VEX {

using MOR::nInvalidZ;
using MOR::Point;

namespace {

// Stands in for the distance when no unit asks, so the asker loses to any lock whose stored
// distance is not larger still.
constexpr int32_t kNoAsker = 0x7FFFFFFE;

// (a + b)² against a squared distance, without overflow for any radii.
bool Reaches(int32_t a, int32_t b, uint64_t dist2)
{
	const int64_t sum = int64_t(a) + b;
	const uint64_t r = uint64_t(sum < 0 ? -sum : sum);
	// Touching counts as reaching: radii 300 and 200 give 250000, which reaches a squared distance
	// of exactly 250000.
	return (unsigned __int128)r * r >= dist2;
}

// Every object that passes the flag test within the radius of the point
// taken as 2D; with a radius of 0 or less, those of the point's own cell.
template <class Fn>
void EnumAround(const Point& point, int64_t radius, uint32_t wanted, Fn&& fn)
{
	if (!MapGridExists())
		return;
	// The sum of radii is 64-bit and is clamped here before narrowing. The cell branch makes no
	// distance test, so callbacks must check the distance themselves.
	if (radius > 0)
		MapEnumCircle({{point.x, point.y, nInvalidZ}, int32_t(std::min<int64_t>(radius, INT32_MAX))}, fn, 0, wanted);
	else
		MapGetCell(point)->Enum(fn, efAlive, wanted);
}

int32_t AskerDistance(GameObject* unit, const Point& point)
{
	return unit ? RoundedLength(Dist2D2(DestlockPos(unit), point)) : kNoAsker;
}

// The set of watched units; game thread only.
std::unordered_set<GameObject*>& Watched()
{
	static std::unordered_set<GameObject*> set;
	return set;
}

// The units of the set whose path is to be searched again for a change in
// the box: they leave the set with their remembered range spoilt, so that
// the same request searches anew.
void InvalidateWatched(const MOR::Box& box)
{
	auto& set = Watched();
	for (auto it = set.begin(); it != set.end();) {
		GameObject* unit = *it;
		ComponentPath* path = unit->GetComponentPath();
		// A unit stays watched only if it has a path and that path misses the box. Units without a
		// path component or a current path are dropped whatever the box is.
		if (path && (path->m_flags & pfHasPath) && !path->PathCrossesBox(box)) {
			++it;
			continue;
		}
		if (path) {
			// The flag is cleared along with the set entry so that the two agree.
			path->m_flags &= ~pfWatched;
			path->m_maxRange = -1;
			path->m_minRange = 0;
		}
		it = set.erase(it);
	}
}

} // namespace

// Objects on terrain get nInvalidZ as height, so they compare as equal in height however the
// ground slopes. The invalid position is returned untouched so that it stays recognisable.
Point DestlockPos(const GameObject* object)
{
	Point p = object->LoadStoredPos();
	if ((object->m_gameFlags & gofOnTerrain) && !(p == ptInvalidPos))
		p.z = nInvalidZ;
	return p;
}

// Terrain has a level of its own. Other heights fall in bands of 700, truncated toward zero: 1399
// gives level 1, 1400 gives level 2, and -699 to 699 all give level 0.
int32_t DestlockLevel(const Point& p) { return p.z == nInvalidZ ? -32768 : p.z / 700; }

// --- Lock records ----------------------------------------------------------------------------

int32_t DestlockRadius(const GameObject* lock)
{
	const ComponentCustomData* data = lock->GetComponentCustomData();
	// Slot 0 of the custom data holds the radius and slot 1 the owner's distance. The const_cast
	// is there because atomic_ref needs a non-const object; the value is only read. A lock without
	// custom data counts as radius 0.
	return data ? int32_t(std::atomic_ref<uint32_t>(const_cast<uint32_t&>(data->m_dwCustom[0])).load(std::memory_order_relaxed)) : 0;
}

int32_t DestlockOwnerDist(const GameObject* lock)
{
	const ComponentCustomData* data = lock->GetComponentCustomData();
	return data ? int32_t(std::atomic_ref<uint32_t>(const_cast<uint32_t&>(data->m_dwCustom[1])).load(std::memory_order_relaxed)) : 0;
}

void SetDestlockOwnerDist(GameObject* lock, int32_t distance)
{
	if (ComponentCustomData* data = lock->GetComponentCustomData()) {
		// Held exclusively, so the distance cannot change in the middle of a scan by
		// CanPlaceDestlock, which holds the same mutex shared.
		std::unique_lock hold(MapObjectsLock());
		std::atomic_ref<uint32_t>(data->m_dwCustom[1]).store(uint32_t(distance), std::memory_order_relaxed);
	}
}

GameObject* CreateDestlock(const Point& point, int32_t radius)
{
	// Class indices stay valid for the whole run; a missing class is looked
	// for again, as scripts may define it later.
	static std::atomic<uint32_t> s_class{0};
	// Relaxed order is enough: threads that race here at worst repeat the lookup and store its
	// result again.
	uint32_t index = s_class.load(std::memory_order_relaxed);
	if (index == 0) {
		index = CStaticClass::IndexOf(MOR::StrID("Destlock"));
		s_class.store(index, std::memory_order_relaxed);
	}
	// Only the radius is filled in here; the caller must set the owner's distance afterwards. Null
	// is returned if creation fails.
	GameObject* lock = GameObject::Create(uint16_t(index), point);
	if (!lock)
		return nullptr;
	if (ComponentCustomData* data = lock->GetComponentCustomData()) {
		std::unique_lock hold(MapObjectsLock());
		std::atomic_ref<uint32_t>(data->m_dwCustom[0]).store(uint32_t(radius), std::memory_order_relaxed);
	}
	return lock;
}

// --- Placement -------------------------------------------------------------------------------

bool CanPlaceDestlock(const Point& point, int32_t radius, GameObject* unit, GameObject* ownLock, bool displace)
{
	const int32_t asker = AskerDistance(unit, point);
	const int32_t level = DestlockLevel(point);
	MOR::fat_vector<GameObject*, 64> displaced;
	bool free = true;
	{
		std::shared_lock hold(MapObjectsLock());
		// The other object's radius is unknown before it is visited, so the search allows for the
		// largest unit radius and the callback then tests the real one.
		EnumAround(point, int64_t(PathMaxUnitRadius.m_value) + radius, efResting | efDestlock, [&](GameObject* object) {
			if (object->m_enumFlags & efDestlock) {
				if (object == ownLock)
					return esContinue;
				const Point at = DestlockPos(object);
				if (!Reaches(radius, DestlockRadius(object), Dist2D2(point, at)) || DestlockLevel(at) != level)
					return esContinue;
				// Ties favour the holder: an asker at 500 is refused by a lock stored with 500,
				// but may displace one stored with 800.
				if (asker >= DestlockOwnerDist(object)) {
					free = false;
					return esStop;
				}
				if (displace)
					displaced.push_back(object);
				return esContinue;
			}
			if (object == unit)
				return esContinue;
			const ComponentPath* path = object->GetComponentPath();
			if (!path)
				return esContinue;
			const Point at = DestlockPos(object);
			// A resting unit blocks regardless of distance, as it already occupies the place.
			if (Reaches(radius, path->m_destlockRadius, Dist2D2(point, at)) && DestlockLevel(at) == level) {
				free = false;
				return esStop;
			}
			return esContinue;
		});
	}
	// Locks move only after the scan has ended and the shared hold is released, and only if
	// nothing refused the spot, so a refusal leaves them all in place. They are not destroyed,
	// because their owners still point to them through m_destlock.
	if (free)
		for (GameObject* lock : displaced)
			lock->SetPos(ptInvalidPos, lock->GetObjectTime(), 0);
	return free;
}

void ComponentPath::UpdateDestlock(GameObject* unit, ComponentPath* path)
{
	const uint32_t flags = path->m_flags;
	// The emptiness test must come before the uses of front() below, which is the path's final
	// point.
	bool wanted = (flags & (pfHasPath | pfStraightPath)) == pfHasPath && !path->m_path.empty();
	// Without pfmDestlock, the smart mode claims the end only once the unit is closer to it than
	// pfSmartDestlockDist.
	if (wanted && !(flags & pfmDestlock))
		wanted = (flags & pfmDestlockSmart) &&
				 Dist2D2(DestlockPos(unit), path->m_path.front()) < uint64_t(pfSmartDestlockDist * pfSmartDestlockDist);
	const Point end = wanted ? path->m_path.front() : ptInvalidPos;
	if (wanted && CanPlaceDestlock(end, path->m_destlockRadius, unit, path->m_destlock, true)) {
		if (GameObject* lock = path->m_destlock)
			lock->SetPos(end, lock->GetObjectTime(), 0);
		else
			path->m_destlock = CreateDestlock(end, path->m_destlockRadius);
		GameObject* lock = path->m_destlock;
		if (!lock)
			return;
		// Refreshed on each successful update, so the claim grows stronger as the unit approaches.
		// It is measured and rounded as in AskerDistance, which keeps the two comparable.
		SetDestlockOwnerDist(lock, RoundedLength(Dist2D2(DestlockPos(unit), end)));
		if (PathSyncLogged(unit)) {
			NetHashLogLine line;
			line.AddString("Destlock");
			line.AddObject(unit);
			line.AddPoint(DestlockPos(lock));
			line.Commit();
		}
		return;
	}
	// Reached when no lock is wanted or the spot was refused. The pointer is cleared before
	// Destroy runs, so the path never refers to a lock being destroyed.
	if (GameObject* lock = std::exchange(path->m_destlock, nullptr))
		lock->Destroy(true);
}

// --- Blockers and owners ---------------------------------------------------------------------

void CollectDestlockBlockers(const Point& point, int32_t radius, GameObject* unit, std::vector<GameObject*>& out,
							 bool owners)
{
	const int64_t reach = int64_t(PathMaxUnitRadius.m_value) + radius;
	// Results are appended to what the caller already has; this index marks where the new ones
	// begin.
	const size_t first = out.size();
	bool lockedUnits = false;
	EnumAround(point, reach, efResting, [&](GameObject* object) {
		const ComponentPath* path = object->GetComponentPath();
		if (!object->IsAlive() || object == unit || !path)
			return esContinue;
		const Point at = DestlockPos(object);
		// Heights must match exactly here, so for a spot on terrain the point must carry
		// nInvalidZ.
		if (at.z == point.z && Reaches(radius, path->m_destlockRadius, Dist2D2(point, at))) {
			out.push_back(object);
			lockedUnits |= path->m_destlock != nullptr;
		}
		return esContinue;
	});
	const size_t units = out.size();
	const int32_t asker = AskerDistance(unit, point);
	const ComponentPath* own = unit ? unit->GetComponentPath() : nullptr;
	GameObject* ownLock = own ? own->m_destlock : nullptr;
	EnumAround(point, reach, efDestlock, [&](GameObject* lock) {
		// Locks the unit could displace are no blockers, nor is its own.
		if (!lock->IsAlive() || lock == ownLock || !Reaches(radius, DestlockRadius(lock), Dist2D2(point, DestlockPos(lock))) ||
			asker < DestlockOwnerDist(lock))
			return esContinue;
		// A resting unit found above already stands for its own lock, so that lock is not reported
		// as well.
		if (lockedUnits)
			for (size_t i = first; i < units; ++i)
				if (out[i]->GetComponentPath()->m_destlock == lock)
					return esContinue;
		// In owners mode, a lock whose owner is not found within 10000 is left out.
		if (!owners)
			out.push_back(lock);
		else if (GameObject* owner = FindDestlockOwner(lock, 10000, efUnit))
			out.push_back(owner);
		return esContinue;
	});
}

GameObject* FindDestlockOwner(GameObject* lock, int32_t radius, uint32_t flags)
{
	if (!lock || !lock->IsAlive() || !lock->IsOnMap())
		return nullptr;
	GameObject* owner = nullptr;
	auto match = [&](GameObject* object) {
		const ComponentPath* path = object->GetComponentPath();
		// A lock keeps no link to its owner, so the match is made from the unit's side. An owner
		// outside the searched area yields null.
		if (path && path->m_destlock == lock) {
			owner = object;
			return esStop;
		}
		return esContinue;
	};
	if (!MapGridExists())
		return nullptr;
	const Point at = DestlockPos(lock);
	if (radius > 0)
		MapEnumCircle({{at.x, at.y, nInvalidZ}, radius}, match, flags, 0);
	else
		MapGetCell(at)->Enum(match, flags | efAlive, flags | efAlive);
	return owner;
}

// --- The path watch --------------------------------------------------------------------------

void WatchPath(GameObject* unit) { Watched().insert(unit); }

// The set holds raw pointers that InvalidateWatched dereferences, so a unit must be removed before
// it is destroyed.
void ForgetWatchedPath(GameObject* unit) { Watched().erase(unit); }

void RekeyWatchedPath(GameObject* old, GameObject* replacement)
{
	// The replacement is watched only if the old unit was.
	if (Watched().erase(old))
		Watched().insert(replacement);
}

bool IsPathWatched(const GameObject* unit) { return Watched().count(const_cast<GameObject*>(unit)) != 0; }

bool ComponentPath::PathCrossesBox(const MOR::Box& box) const
{
	// Most paths are nowhere near a rebuilt box.
	if (box.min.x >= box.max.x || box.min.y >= box.max.y || m_pathBox.min.x >= box.max.x || m_pathBox.min.y >= box.max.y || m_pathBox.max.x <= box.min.x ||
		m_pathBox.max.y <= box.min.y)
		return false;
	if (m_path.size() < 2)
		return false;
	const int64_t x0b = box.min.x, y0b = box.min.y, x1b = box.max.x, y1b = box.max.y;
	for (size_t i = 1; i < m_path.size(); ++i) {
		const Point& a = m_path[i - 1];
		const Point& b = m_path[i];
		if (!a.IsValid() || !b.IsValid()) // a tunnel is no segment on the ground
			continue;
		// Strict comparisons: a segment whose bounds merely touch the edge of the box does not
		// cross it.
		if (!(std::min(a.x, b.x) < x1b && std::min(a.y, b.y) < y1b && x0b < std::max(a.x, b.x) &&
			  y0b < std::max(a.y, b.y)))
			continue;
		const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
		// The sign tells on which side of the segment's line a corner lies. From (0,0) to (10,10),
		// box corner (4,2) gives 20 and (4,6) gives -20, so the line passes between them. For the
		// box (6,0) to (10,3), all four corners are positive and the segment misses, although the
		// bounds overlap.
		auto side = [&](int64_t x, int64_t y) { return dy * (x - a.x) - dx * (y - a.y); };
		const int64_t s0 = side(x0b, y0b);
		auto opposite = [s0](int64_t s) { return (s0 < 0 && s > 0) || (s0 > 0 && s < 0); };
		if (opposite(side(x1b, y0b)) || opposite(side(x1b, y1b)) || opposite(side(x0b, y1b)))
			return true;
	}
	return false;
}

void InvalidatePathsInBox(const MOR::Box& box)
{
	// An empty box must stop here, since InvalidateWatched would still drop units that have no
	// path.
	if (box.min.x >= box.max.x || box.min.y >= box.max.y || (box.HasZ() && box.min.z >= box.max.z))
		return;
	InvalidateWatched(box);
}

void InvalidatePathsAtTunnel(const TunnelRecord& tunnel)
{
	auto inside = [](const Point& p, const MOR::Box& b) {
		return p.x >= b.min.x && p.x < b.max.x && p.y >= b.min.y && p.y < b.max.y;
	};
	// Nothing is invalidated while either end of the tunnel lies in a box queued for rebuild.
	if (g_Realm)
		for (const Realm::RebuildRequest& queued : g_Realm->m_rebuildQueue)
			if (inside(tunnel.entrance, queued.m_box) || inside(tunnel.exit, queued.m_box))
				return;
	const Point& e = tunnel.entrance;
	// Adding 1 to such a coordinate below would overflow.
	if (e.x == INT32_MAX || e.y == INT32_MAX)
		return;
	// The maximum is exclusive, so one unit of width is the smallest box that PathCrossesBox does
	// not reject as empty.
	InvalidateWatched({{e.x, e.y, nInvalidZ}, {e.x + 1, e.y + 1, nInvalidZ}});
}

} // namespace VEX
