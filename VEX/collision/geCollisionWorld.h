// The collision world: every collider of the loaded map, the colliders of
// game objects and the terrain's height field, in one broad-phase octree
// under a reentrant reader-writer lock. Queries hold the lock shared for
// their whole run, from the game thread and from worker tasks at once; the
// game thread adds, moves and removes colliders and rebuilds the terrain
// collider under it exclusively.
//
// There is one world per map, from map initialisation to map end (or until
// scripts switch collision off). The current world is handed out counted:
// a query takes a reference before it takes the lock, and map end or
// switching off empties the world under the exclusive lock, so a query in
// flight finishes on the world it started with (or on an empty one) and the
// memory goes with the last reference, never under a reader.
//
// The terrain collider is entry 0 of the Collider component of a
// "TerrainCollision" object that the world creates on the first height
// notification; code that writes terrain heights holds the world's lock
// exclusively (HeightEditLock) so that no query reads a half-written height.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "MOR/core/crStrID.h"
#include "MOR/math/crPoint.h"
#include "MOR/tasks/crRWLock.h"
#include "VEX/collision/geCollision.h"
#include "VEX/collision/geCollisionHeightField.h"
#include "VEX/collision/geCollisionOctree.h"
#include "VEX/objects/HandleRegistry.h"

namespace MOR {
template <int Writing>
class PersistStream;
using PersistWriteStream = PersistStream<1>;
using PersistReadStream = PersistStream<0>;
}

namespace VEX {

class GameObject;
class Terrain;
struct ComponentCollider;

class CollisionWorld {
public:
	// The world over box whose finest cells are cellSize (so its depth is
	// floor(log2(box / cellSize)) on the tightest axis).
	CollisionWorld(const AABB& box, const glm::vec3& cellSize);
	// Destroys the terrain object and empties everything under the lock.
	~CollisionWorld();
	CollisionWorld(const CollisionWorld&) = delete;
	CollisionWorld& operator=(const CollisionWorld&) = delete;

	// The world over the map extent in world units ((0, 0, 0) to extent; z
	// 0x7FFFFFFF: 131.07 m high) with cells of 1/64 of it, made the current
	// world; a previous one is emptied after the new one exists.
	static void Create(const MOR::Point& extent);
	// Map end: the current world becomes none, then it is emptied.
	static void OnMapDone();
	// Saved games, after the map objects: a reference to the terrain object
	// (null without a world); the load adopts the object read and builds
	// the terrain collider on it from the loaded terrain, or on a new object
	// when the save had none.
	static void SaveTerrainObjectRef(MOR::PersistWriteStream& stream, const char** error);
	static void LoadTerrainObjectRef(MOR::PersistReadStream& stream, const char** error);

	// Registers or re-registers a collider whose record code is in the low
	// half of keySlot: moved only when its cell changed. Its box missing the
	// world, or no chunk to be had, leaves it unregistered (code 0).
	void AddCollider(Collider* collider, uint64_t& keySlot);
	// Takes a registered collider out of the octree and zeroes its code; the
	// collider itself stays.
	void RemoveCollider(Collider* collider, uint64_t& keySlot);

	// Runs the query (whose hit list must be empty) under the shared lock;
	// true when it has any hit.
	bool Collide(CollisionQuery& query);

	// A hit resolved under the lock, for callers that read it after the run,
	// when the game thread may have replaced the collider: the owner (empty
	// for a collider without one), the collider's entry in the owner's
	// Collider component (-1 none), the shape's position at the hit and the
	// surface normal there.
	struct ResolvedHit {
		ObjectHandle owner;
		int32_t entry = -1;
		glm::vec3 point{0.0f};
		glm::vec3 normal{0.0f};
	};
	// Collide, with every hit resolved before the lock is released (one
	// entry per hit, in hit order, in place of what resolved held).
	bool Collide(CollisionQuery& query, std::vector<ResolvedHit>& resolved);
	// Appends the query's hits resolved; the caller holds the lock (shared)
	// since the run, so that no collider has gone.
	static void ResolveHits(const CollisionQuery& query, std::vector<ResolvedHit>& resolved);

	// Terrain heights changed within the rectangle (metres): builds the
	// terrain collider when there is none, else refreshes the tree's height
	// ranges there, and re-registers the terrain object's colliders.
	void UpdateTerrain(Terrain& terrain, const Rect& rect);
	// Collision switched off: every collider is deleted and unregistered,
	// the terrain object destroyed, the tree cleared.
	void RemoveAllColliders();

	// Counts registrations, removals and terrain rebuilds.
	uint64_t GetVersion() const { return m_version.load(std::memory_order_relaxed); }
	const CollisionOctree& GetOctree() const { return m_octree; }
	MOR::CReentrantRWLock& GetLock() { return m_lock; }
	GameObject* GetTerrainObject() const { return m_terrainObject.GetAlive(); }
	void SetTerrainObject(GameObject* object);
	const HeightFieldTree& GetHeightFieldTree() const { return *m_heightField; }

private:
	void RebuildTerrain(Terrain& terrain);
	void RegisterTerrainObjectColliders();
	// Empties the world: terrain object, octree, tree.
	void Shutdown();

	CollisionOctree m_octree;
	ObjectHandle m_terrainObject;
	MOR::RCPtr<HeightFieldTree> m_heightField;
	MOR::CReentrantRWLock m_lock;
	std::atomic<uint64_t> m_version{0};
};

// The current world, counted (null while no map is loaded or collision is
// off). Any thread.
std::shared_ptr<CollisionWorld> GetCollisionWorld();
// Makes world the current one and returns the previous one (game thread).
std::shared_ptr<CollisionWorld> ExchangeCollisionWorld(std::shared_ptr<CollisionWorld> world);

// Runs a query on the current world; false with no hits when there is none.
bool CollideWorld(CollisionQuery& query);

// Keeps the current world for the calling thread while it lives, its lock
// held shared: the queries the thread runs meanwhile through CollideWorld
// and the segment queries take that world without counting it or locking
// it again. Threads that run many small queries side by side would
// otherwise all write the world pointer's and the lock's lines for each.
// Nothing without a world.
class CollisionWorldReadHold {
public:
	CollisionWorldReadHold();
	~CollisionWorldReadHold();
	CollisionWorldReadHold(const CollisionWorldReadHold&) = delete;
	CollisionWorldReadHold& operator=(const CollisionWorldReadHold&) = delete;

private:
	std::shared_ptr<CollisionWorld> m_world;
	CollisionWorld* m_outer; // the hold this one is nested in
};

// Held by code that writes terrain heights, so that queries never read a
// height mid-edit; nothing without a world.
class HeightEditLock {
public:
	HeightEditLock();
	~HeightEditLock();
	HeightEditLock(const HeightEditLock&) = delete;
	HeightEditLock& operator=(const HeightEditLock&) = delete;

private:
	std::shared_ptr<CollisionWorld> m_world;
};

// --- Segment queries -------------------------------------------------------------------------

// Segments from pairs of integer world points (count points, so count / 2
// segments) as moving points on the current world. Each segment's out point
// becomes the position of its first hit in world units (ptInvalidPos without
// one); with objects, objects[base + i] the owner of segment i's hit (null
// without one, and for the terrain object). Returns the number of hits.
int CollideSegmentList(const MOR::Point* points, int count, MOR::Point* out, CollisionQuery& query,
	GameObject** objects, int base);
// The same with a query of the flags that meets the colliders of maskAny:
// by default only object colliders (cmDefaultObject), so the terrain is
// never hit.
int CollideSegmentsObjects(const MOR::Point* points, int count, MOR::Point* out, uint32_t flags, GameObject** objects,
	uint32_t maskAny = cmDefaultObject);

// --- Colliders of game objects ---------------------------------------------------------------

// The placement of an object's colliders: its position (z resolved) in
// metres, the rotation of its final angle about its axis (an attached
// object's world axis once its parents stop turning), its scale.
ColliderTransform GetObjectTransform(GameObject* object);
// The object's z, resolving and storing the ground marker (0x7FFFFFFF) from
// its parent or spot when attached, else from the ground under it.
int32_t ResolvePosZ(GameObject* object);

namespace ColliderComponent {
constexpr int kMaxColliders = 4;
constexpr uint32_t kInitialAllowedMask = ~uint32_t(cmDynInvisible);
// Added to every entity collider's flags before the allowed mask.
constexpr uint32_t kAlwaysFlags = cmDynInvisible | cmSeenByCMT;

// Replaces entry i's collider by one of the same kind and shape with flags;
// nothing for i outside 0..3, an empty entry or unchanged flags.
void SetEntryMask(ComponentCollider& component, GameObject* object, int i, uint32_t flags);
// Deletes every collider, first taking it out of the world when object is
// given and a world exists.
void Clear(ComponentCollider& component, GameObject* object);
// The collider's entry in its owner's component, -1 when it has no owner or
// is not there.
int IndexOf(const Collider* collider);
} // namespace ColliderComponent

// Rebuilds the object's colliders from its entity state and transform and
// registers them (previousState: -1, or the state before a change); off the
// map or without a world they are removed.
void UpdateObjectColliders(GameObject* object, int32_t previousState);
// Every object of the map makes its colliders anew (saved games hold none).
void RebuildMapObjectColliders();

// Whether the object's class, or one of its ancestors, has that name.
bool IsOfClass(const GameObject* object, MOR::StrID className);

// The collision-layer class name of the terrain object.
MOR::StrID TerrainCollisionClassName();

// The object model's collider service: a collider leaves the world and is
// deleted; a moved object becomes its colliders' owner. The Collider
// component is saved as its allowed mask alone.
void DestroyObjectCollider(Collider* collider, uint64_t worldWord);
void SetObjectColliderOwner(Collider* collider, uint32_t ownerOffset);
const char* WriteColliderComponent(MOR::PersistStream<1>& stream, void* record, GameObject* object);
const char* ReadColliderComponent(MOR::PersistStream<0>& stream, void* record, GameObject* object);

} // namespace VEX
