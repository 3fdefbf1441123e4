// Destination locks and the path watch: the two registries that keep the
// units' paths consistent with the world.
//
// A destination lock is a game object of the class "Destlock" (enum flag
// efDestlock, a CustomData record whose words 0 and 1 hold its radius and its
// owner distance) standing at the end of its owner's path, so that other
// units neither end their paths on it nor stand on it. Its owner is the unit
// whose path component refers to it. The owner distance is how far the owner
// was from the lock when it last placed it: a unit nearer to the spot than
// that takes the spot over.
//
// The path watch is the set of units whose path is searched again when the
// passability under it changes; a unit is in it exactly while its path flag
// pfWatched is set (ComponentPath::UpdatePathWatch and Unwatch).
//
// Everything runs on the game thread, except CanPlaceDestlock without
// displacing, which the path task calls during searches: it walks the map
// under a shared hold of MapObjectsLock.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/math/crPoint.h"
#include "VEX/pathfinding/pfPathTask.h"

namespace VEX {

class GameObject;

// The position a lock test uses for an object: its stored position, without
// z when it stands on the terrain (and is on the map).
MOR::Point DestlockPos(const GameObject* object);
// The pass level of a position: z / 700 truncated; -32768 for a 2D one.
int32_t DestlockLevel(const MOR::Point& p);

// A lock of the radius at the point (owner distance 0); null when the object
// cannot be made.
GameObject* CreateDestlock(const MOR::Point& point, int32_t radius);
// The radius and owner distance of a lock (0 without CustomData record), and
// the owner distance's update.
int32_t DestlockRadius(const GameObject* lock);
int32_t DestlockOwnerDist(const GameObject* lock);
void SetDestlockOwnerDist(GameObject* lock, int32_t distance);

// Appends to out the objects that keep unit from locking the point: resting
// units at the same position height within reach (pass 1), then the locks
// within reach that it may not displace (pass 2); with owners, each such
// lock's owner instead of the lock (a lock without owner is left out).
void CollectDestlockBlockers(const MOR::Point& point, int32_t radius, GameObject* unit, std::vector<GameObject*>& out,
							 bool owners);
// The unit with the required enum flags within radius of the lock whose path
// component refers to it; null when none, or when the lock is dead or off the
// map.
GameObject* FindDestlockOwner(GameObject* lock, int32_t radius = 10000, uint32_t flags = 0x200);

// The path watch's set, for the object model's record changes (the service
// behind ObjectAreaMaps()).
void WatchPath(GameObject* unit);
void ForgetWatchedPath(GameObject* unit);
void RekeyWatchedPath(GameObject* old, GameObject* replacement);
bool IsPathWatched(const GameObject* unit);

} // namespace VEX
