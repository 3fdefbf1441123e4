// What the object records need of the subsystems around them, one small
// interface per owner: the map object grid, the collision module, the world's
// volume list, the pathfinder's cached area maps, the renderer's render
// objects and object destruction. Each owner installs its implementation at
// start-up; until one does, its part of the world holds nothing, and the
// object code's calls find nothing to change. Tests install fakes.
#pragma once
#include <cstdint>

namespace VEX {

class GameObject;
class Collider;

// The map object grid.
class IObjectMapCells {
public:
	virtual ~IObjectMapCells() = default;
	// In the cell of old's stored position, puts replacement in old's slot
	// together with replacement's enum flags.
	virtual void ReplaceInCell(GameObject* old, GameObject* replacement) = 0;
};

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

// The pathfinder's set of Path components with a cached area map.
class IObjectAreaMaps {
public:
	virtual ~IObjectAreaMaps() = default;
	// Moves old's entry, with its area map, to replacement.
	virtual void RekeyCachedAreaMap(GameObject* old, GameObject* replacement) = 0;
	virtual void RemoveCachedAreaMap(GameObject* object) = 0;
};

// The renderer's render objects, which point back to their game object.
class IObjectRenderLinks {
public:
	virtual ~IObjectRenderLinks() = default;
	// The render object at that arena offset now belongs to owner (null: to
	// no object).
	virtual void SetRenderObjectOwner(uint32_t renderObject, GameObject* owner) = 0;
};

// Object destruction, for objects that a component owns (a Path record's
// destlock object).
class IObjectDestroyer {
public:
	virtual ~IObjectDestroyer() = default;
	virtual void DestroyObject(GameObject* object) = 0;
};

// Installing null puts back the empty service.
void SetObjectMapCells(IObjectMapCells* service);
void SetObjectColliders(IObjectColliders* service);
void SetObjectVolumes(IObjectVolumes* service);
void SetObjectAreaMaps(IObjectAreaMaps* service);
void SetObjectRenderLinks(IObjectRenderLinks* service);
void SetObjectDestroyer(IObjectDestroyer* service);

IObjectMapCells& ObjectMapCells();
IObjectColliders& ObjectColliders();
IObjectVolumes& ObjectVolumes();
IObjectAreaMaps& ObjectAreaMaps();
IObjectRenderLinks& ObjectRenderLinks();
IObjectDestroyer& ObjectDestroyer();

} // namespace VEX
