/*
 * Holds one replaceable service for each system that object records depend on, such as map cells,
 * colliders and render links. Every slot starts at a built-in service that does nothing, so the
 * getters return a usable reference before an owner installs its own and again after it passes
 * null. Setters store just the pointer, so an installed service must stay alive until it is
 * replaced.
 */
#include "VEX/geObjectServices.h"

namespace VEX {
namespace {

// The services before their owners install them: nothing is on a map, no
// collider, volume list, cached area map or render object exists, and no
// component owns an object.
class CNoMapCells final : public IObjectMapCells {
public:
	void ReplaceInCell(GameObject*, GameObject*) override {}
};
class CNoColliders final : public IObjectColliders {
public:
	void DestroyCollider(Collider*, uint64_t) override {}
	void SetColliderOwner(Collider*, uint32_t) override {}
};
class CNoVolumes final : public IObjectVolumes {
public:
	void AddVolumeObject(GameObject*) override {}
	void RemoveVolumeObject(GameObject*) override {}
};
class CNoAreaMaps final : public IObjectAreaMaps {
public:
	void RekeyCachedAreaMap(GameObject*, GameObject*) override {}
	void RemoveCachedAreaMap(GameObject*) override {}
};
class CNoRenderLinks final : public IObjectRenderLinks {
public:
	void SetRenderObjectOwner(uint32_t, GameObject*) override {}
};
class CNoDestroyer final : public IObjectDestroyer {
public:
	void DestroyObject(GameObject*) override {}
};

template <class I, class None>
struct Service {
	None none;
	// Points into the same Service, so a Service must not be copied: the copy would still refer to
	// the original's none.
	I* current = &none;
	void Set(I* service) { current = service ? service : &none; }
};

// Constant initialization means the slots are ready before any dynamic initializer runs, so a
// service installed that early is not overwritten later.
constinit Service<IObjectMapCells, CNoMapCells> s_mapCells;
constinit Service<IObjectColliders, CNoColliders> s_colliders;
constinit Service<IObjectVolumes, CNoVolumes> s_volumes;
constinit Service<IObjectAreaMaps, CNoAreaMaps> s_areaMaps;
constinit Service<IObjectRenderLinks, CNoRenderLinks> s_renderLinks;
constinit Service<IObjectDestroyer, CNoDestroyer> s_destroyer;

} // namespace

void SetObjectMapCells(IObjectMapCells* service) { s_mapCells.Set(service); }
void SetObjectColliders(IObjectColliders* service) { s_colliders.Set(service); }
void SetObjectVolumes(IObjectVolumes* service) { s_volumes.Set(service); }
void SetObjectAreaMaps(IObjectAreaMaps* service) { s_areaMaps.Set(service); }
void SetObjectRenderLinks(IObjectRenderLinks* service) { s_renderLinks.Set(service); }
void SetObjectDestroyer(IObjectDestroyer* service) { s_destroyer.Set(service); }

// A reference kept from a getter does not follow a later Set; fetch it again for each use.
IObjectMapCells& ObjectMapCells() { return *s_mapCells.current; }
IObjectColliders& ObjectColliders() { return *s_colliders.current; }
IObjectVolumes& ObjectVolumes() { return *s_volumes.current; }
IObjectAreaMaps& ObjectAreaMaps() { return *s_areaMaps.current; }
IObjectRenderLinks& ObjectRenderLinks() { return *s_renderLinks.current; }
IObjectDestroyer& ObjectDestroyer() { return *s_destroyer.current; }

} // namespace VEX
