// What the object records need of the subsystems around them, one small
// interface per owner: the collision module, the world's volume list, the
// pathfinder's cached area maps, the renderer's render objects, the loaded
// map (realm and terrain), the object geometry kept by the collider and
// surface code, the sync hash log, the entity module and the saved-game
// writer. Each owner installs its implementation at start-up; until one does,
// its part of the world holds nothing, and the object code's calls find
// nothing to change. The realm's part is built in: it reads the current
// realm; so are the colliders and the collider update, which go to the
// current collision world (geCollisionWorld.h). Tests install fakes.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "MOR/math/crPoint.h"

namespace MOR {
template <int Writing>
class PersistStream;
}
namespace BT {
class RenderObj;
}

namespace VEX {

class GameObject;
class Collider;
class Entity;

// The collision module's colliders, held in the Collider record's slots.
class IObjectColliders {
public:
	virtual ~IObjectColliders() = default;
	// Removes the collider from the collision world and destroys it.
	virtual void DestroyCollider(Collider* collider, uint64_t worldWord) = 0;
	// The collider's owner becomes the object at that arena offset.
	virtual void SetColliderOwner(Collider* collider, uint32_t ownerOffset) = 0;
};

// The world's list of objects with a Volume record.
class IObjectVolumes {
public:
	virtual ~IObjectVolumes() = default;
	virtual void AddVolumeObject(GameObject* object) = 0;
	virtual void RemoveVolumeObject(GameObject* object) = 0;
};

// The pathfinder's path watch: the units whose path is searched again when
// the passability under it changes. The default service is the watch itself
// (pfDestlock.h).
class IObjectAreaMaps {
public:
	virtual ~IObjectAreaMaps() = default;
	// Moves old's entry to replacement.
	virtual void RekeyCachedAreaMap(GameObject* old, GameObject* replacement) = 0;
	virtual void RemoveCachedAreaMap(GameObject* object) = 0;
	// Enters a unit whose path is watched.
	virtual void AddCachedAreaMap(GameObject* object) { (void)object; }
};

// The renderer's render objects, which point back to their game object.
class IObjectRenderLinks {
public:
	virtual ~IObjectRenderLinks() = default;
	// The render object at that arena offset now belongs to owner (null: to
	// no object).
	virtual void SetRenderObjectOwner(uint32_t renderObject, GameObject* owner) = 0;
	// The game time (else the real time) of the frame the renderer presented
	// last; 0 before the first.
	virtual int32_t GetPresentedTime(bool gameTime)
	{
		(void)gameTime;
		return 0;
	}
	// The render object at that arena offset; null when the renderer keeps
	// none there.
	virtual BT::RenderObj* GetRenderObj(uint32_t renderObject)
	{
		(void)renderObject;
		return nullptr;
	}
};

// The loaded map: the realm's pass-edit suspension and teardown flag, and the
// terrain's heights and type map. The default service answers for the
// current realm (g_Realm); without one nothing is suspended and there is no
// terrain (height 0).
class IObjectRealm {
public:
	virtual ~IObjectRealm() = default;
	// Sets the realm's pass-edit suspension and returns the previous setting.
	// While edits are suspended grid rebuilds are queued; ending the
	// suspension replays them.
	virtual bool SuspendPassEdits(bool suspend) = 0;
	// Set while the realm tears the map down: the teardown frees every object
	// itself, so destroying one does nothing meanwhile.
	virtual bool IsTearingDown() = 0;
	// Repaints the terrain type in the world box (under a baked terrain decal).
	virtual void InvalidateTerrainType(const MOR::Box& box) = 0;
	// The terrain height at the point, clamped to the map.
	virtual int32_t GetTerrainHeight(const MOR::Point& pos) = 0;
	// Whether a game session with a realm is there to stand on.
	virtual bool HasGround() = 0;
	// The water surface's height at the point (0 without water).
	virtual int32_t GetWaterHeight(const MOR::Point& pos) = 0;
	// The height of the highest walkable surface at the point.
	virtual int32_t GetWalkableZ(const MOR::Point& pos) = 0;
	// Where the ray origin + t * direction (t >= 0) first meets the terrain;
	// false when it does not (or there is none).
	virtual bool IntersectTerrainRay(const MOR::Point& origin, const MOR::Point& direction, MOR::Point& hit)
	{
		(void)origin, (void)direction, (void)hit;
		return false;
	}
	// Asks for the grids derived from the terrain and the object surfaces of
	// the mask's kinds (bit t: surface type t) to be rebuilt over the world
	// box.
	virtual void RebuildGrids(const MOR::Box& box, int32_t mask) { (void)box, (void)mask; }
	// The terrain type that painted surfaces of type `type` put down instead,
	// when the map's remap table holds one.
	virtual bool RemapTerrainType(uint8_t type, uint8_t& out)
	{
		(void)type, (void)out;
		return false;
	}
};

// What the collider and surface code keep of an object's geometry.
class IObjectGeometry {
public:
	virtual ~IObjectGeometry() = default;
	// Rebuilds the object's colliders in the collision world for its state,
	// position and collision mask (previousState: -1, or the state before a
	// state change); an object off the map loses them.
	virtual void UpdateCollider(GameObject* object, int32_t previousState) = 0;
	// The object's world bounding box at its own clock. With nothing
	// installed, the box of an object without entity: its position.
	virtual MOR::Box GetObjectBBox(GameObject* object) = 0;
	// Hands the world box of the object's surfaces of the types in mask to
	// the realm's grid rebuild (margin may be null).
	virtual void InvalidateSurfaces(GameObject* object, int32_t mask, const MOR::Point* margin, bool recursive) = 0;
};

// The network sync hash log, for objects with gofSyncObject. The default
// service is the log itself (geNetHashLog.h).
class IObjectSyncLog {
public:
	virtual ~IObjectSyncLog() = default;
	// Whether lines are written (NetEnableUpdateHash).
	virtual bool IsOn() = 0;
	// Writes the line of the operation naming the object, with the values
	// (signed).
	virtual void LogObject(const char* operation, GameObject* object, std::initializer_list<int64_t> values) = 0;
	// Writes the line of the operation with ", true" or ", false".
	virtual void LogBool(const char* operation, GameObject* object, bool value) = 0;
	// Writes the "SetPos" line of a move to pos over duration ms.
	virtual void LogPos(GameObject* object, const MOR::Point& pos, int64_t duration) = 0;
	// Writes the line of an operation on two objects.
	virtual void LogPair(const char* operation, GameObject* first, GameObject* second) = 0;
};

// What the animation and entity code tell of an object in motion. The
// default: the main channel's phase and speed and the state's "VDA" mode
// from the object's animation channels, no step, the terrain's height as
// ground, no attach spots, and nothing to refresh.
class IObjectMotion {
public:
	virtual ~IObjectMotion() = default;
	// The main animation channel's phase at the time, and its speed per mille
	// at the object's current time.
	virtual int32_t GetAnimPhase(GameObject* object, int32_t time) = 0;
	virtual int32_t GetAnimSpeed(GameObject* object) = 0;
	// Whether the object's entity state moves it with its animation ("VDA").
	virtual bool MovesWithAnimation(GameObject* object) = 0;
	// The state's step from the phase over duration ms of animation.
	virtual MOR::Point GetStepVector(GameObject* object, int32_t phase, int32_t duration) = 0;
	// The height of the ground under the point for the object.
	virtual int32_t GetGroundZ(GameObject* object, const MOR::Point& pos) = 0;
	// The attach spot's static position and orientation on the parent's
	// entity; false when the entity has no such spot.
	virtual bool GetAttachSpot(GameObject* parent, int32_t spot, MOR::Point& pos, int16_t axis[3], int32_t& angle) = 0;
	// The local point in world coordinates.
	virtual MOR::Point LocalToWorld(GameObject* object, const MOR::Point& local) = 0;
	// Recomputes the path shape's arc after a move.
	virtual void UpdateCurvature(GameObject* object) = 0;
	// Refreshes the cached world scale of the object and its attached tree.
	virtual void UpdateAttachScale(GameObject* object) = 0;
	// Sets the radius from the entity and the scale.
	virtual void UpdateRadius(GameObject* object) = 0;
	// Recomputes the Path record's step length and move speed.
	virtual void UpdatePathSpeed(GameObject* object) = 0;
};

// The entity module's part in object creation.
class IObjectEntities {
public:
	virtual ~IObjectEntities() = default;
	// Gives a new object its class's entity: state 0 when the entity has it,
	// else its lowest state, else none; the entity and state fields; and the
	// enum flags efWalkable, efApplyToGrids and efCollision the entity
	// derives, each only where the class's enum flags hold it.
	virtual void SetUpEntity(GameObject* object, Entity* entity) = 0;
	// The entity's radius: the farthest reach of its own states' bounding
	// spheres from its origin (0 for none).
	virtual int32_t GetEntityRadius(Entity* entity) = 0;
	// Whether the mesh of the object's current state has "height" surfaces.
	virtual bool HasHeightSurfaces(GameObject* object) = 0;
};

// Object references in saved games.
class IObjectStreams {
public:
	virtual ~IObjectStreams() = default;
	// Writes a reference to the object (null: the null reference); null on
	// success, else the error text. The default is the saved-game writer
	// (geObjectPersist.h).
	virtual const char* WriteObjectRef(MOR::PersistStream<1>& stream, GameObject* object) = 0;
};

// Installing null puts back the empty service.
void SetObjectColliders(IObjectColliders* service);
void SetObjectVolumes(IObjectVolumes* service);
void SetObjectAreaMaps(IObjectAreaMaps* service);
void SetObjectRenderLinks(IObjectRenderLinks* service);
void SetObjectRealm(IObjectRealm* service);
void SetObjectGeometry(IObjectGeometry* service);
void SetObjectSyncLog(IObjectSyncLog* service);
void SetObjectEntities(IObjectEntities* service);
void SetObjectMotion(IObjectMotion* service);
void SetObjectStreams(IObjectStreams* service);

IObjectColliders& ObjectColliders();
IObjectVolumes& ObjectVolumes();
IObjectAreaMaps& ObjectAreaMaps();
IObjectRenderLinks& ObjectRenderLinks();
IObjectRealm& ObjectRealm();
IObjectGeometry& ObjectGeometry();
IObjectSyncLog& ObjectSyncLog();
IObjectEntities& ObjectEntities();
IObjectMotion& ObjectMotion();
IObjectStreams& ObjectStreams();

// The object's render object, read through its atomic link; null without
// one (the headless case, where callers use the entity's data).
BT::RenderObj* FindRenderObj(const GameObject* object);

// Suspends the realm's pass edits for its lifetime and then restores the
// previous setting (which replays the queued rebuilds when that ends the
// suspension).
class PassEditSuspension {
public:
	PassEditSuspension() : m_previous(ObjectRealm().SuspendPassEdits(true)) {}
	~PassEditSuspension() { ObjectRealm().SuspendPassEdits(m_previous); }
	PassEditSuspension(const PassEditSuspension&) = delete;
	PassEditSuspension& operator=(const PassEditSuspension&) = delete;

private:
	bool m_previous;
};

} // namespace VEX
