/*
 * Holds the implementation in use for each subsystem that object code calls into, together with
 * the built-in one that serves until an owner installs its own. Each interface has one static slot
 * containing its default instance and a pointer to the current service. The setters redirect that
 * pointer, null bringing the default back, and the accessors hand out whatever it points to at
 * that moment. The defaults carry no data of their own: they pass calls on to free functions, to
 * the object's methods, or to the realm and terrain looked up again at each call, so a map can
 * come and go without reinstalling anything.
 */
#include "VEX/objects/geObjectServices.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "MOR/fs/fsFileSystem.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geNetHashLog.h"
#include "VEX/world/geWalkable.h"
#include "MOR/math/crRotate.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/geObjectPersist.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "VEX/world/geTerrainTextures.h"
#include "VEX/world/geVolume.h"
#include "VEX/pathfinding/pfDestlock.h"

namespace VEX {
namespace {

// The services before their owners install them: no render object,
// surface, sync log or saved-game writer exists. The realm's part
// answers for the current realm, if any, the colliders are those of the
// current collision world, the path watch is the pathfinder's and the volume
// list the world's.
class CNoColliders final : public IObjectColliders {
public:
	void DestroyCollider(Collider* collider, uint64_t worldWord) override { DestroyObjectCollider(collider, worldWord); }
	void SetColliderOwner(Collider* collider, uint32_t owner) override { SetObjectColliderOwner(collider, owner); }
};
// The world's volume list is built in.
class CVolumeList final : public IObjectVolumes {
public:
	void AddVolumeObject(GameObject* object) override { VEX::AddVolumeObject(object); }
	void RemoveVolumeObject(GameObject* object) override { VEX::RemoveVolumeObject(object); }
};
// The pathfinder's path watch is built in.
class CPathWatch final : public IObjectAreaMaps {
public:
	void RekeyCachedAreaMap(GameObject* old, GameObject* replacement) override { RekeyWatchedPath(old, replacement); }
	void RemoveCachedAreaMap(GameObject* object) override { ForgetWatchedPath(object); }
	void AddCachedAreaMap(GameObject* object) override { WatchPath(object); }
};
// Only the owner update is overridden. The base class answers the rest, presented time 0 and a
// null render object, so FindRenderObj finds nothing here and its callers fall back on the
// entity's data.
class CNoRenderLinks final : public IObjectRenderLinks {
public:
	void SetRenderObjectOwner(uint32_t, GameObject*) override {}
};
class CCurrentRealm final : public IObjectRealm {
public:
	bool SuspendPassEdits(bool suspend) override
	{
		// With no realm the previous setting reads as false, so a PassEditSuspension that restores
		// it later does not leave a suspension behind on a realm created in between.
		if (!g_Realm)
			return false;
		// Has to be read before the call below changes it. The caller hands it back to restore the
		// setting, so when suspensions nest the inner one returns true here and its end leaves the
		// outer one in force.
		const bool previous = g_Realm->m_passEditsSuspended != 0;
		const uint8_t state = suspend;
		g_Realm->SuspendPassEdits(&state);
		return previous;
	}
	bool IsTearingDown() override { return IsMapUnloading(); }
	void InvalidateTerrainType(const MOR::Box& box) override
	{
		if (Terrain* terrain = GetTerrain())
			terrain->InvalidateType(box);
	}
	int32_t GetTerrainHeight(const MOR::Point& pos) override
	{
		const Terrain* terrain = GetTerrain();
		return terrain ? terrain->GetHeight(pos) : 0;
	}
	// GameObject::GetGroundZ asks this first and returns the invalid height on false, before it
	// queries terrain, water or walkable surfaces.
	bool HasGround() override { return g_GameSession && g_Realm; }
	int32_t GetWaterHeight(const MOR::Point& pos) override
	{
		const Terrain* terrain = GetTerrain();
		return terrain ? terrain->GetWaterHeight(pos) : 0;
	}
	int32_t GetWalkableZ(const MOR::Point& pos) override { return GetWalkableSurfaceZ(pos); }
	// Rays meet the heights raised to the water surface.
	bool IntersectTerrainRay(const MOR::Point& origin, const MOR::Point& direction, MOR::Point& hit) override
	{
		const Terrain* terrain = GetTerrain();
		// A height map under two samples on a side has no cell for a ray to cross, so it counts as
		// no hit. On each false return hit keeps the caller's value.
		if (!terrain || !terrain->m_heights || terrain->m_width < 2 || terrain->m_height < 2)
			return false;
		auto f = [](const MOR::Point& p) { return MOR::Pointf{float(p.x), float(p.y), float(p.z)}; };
		MOR::Pointf at;
		if (!Terrain::IntersectRay(at, *terrain, f(origin), f(direction), terrain->m_worldWidth, terrain->m_worldHeight))
			return false;
		// Rounds to the nearest integer, with halves going to the even one in the default rounding
		// mode: 2.5 gives 2 and 3.5 gives 4. The clamp works in double because INT32_MAX has no
		// exact float and converting an out-of-range float to an integer is undefined. NaN and
		// infinity become 0.
		auto i = [](float v) {
			return std::isfinite(v) ? int32_t(std::clamp<double>(std::nearbyint(double(v)), INT32_MIN + 1.0, INT32_MAX)) : 0;
		};
		hit = {i(at.x), i(at.y), i(at.z)};
		return true;
	}
	void RebuildGrids(const MOR::Box& box, int32_t mask) override
	{
		// Without a session or a realm the request is dropped, not kept for later.
		if (g_GameSession && g_Realm)
			g_Realm->RebuildGrids(box, mask, false);
	}
	bool RemapTerrainType(uint8_t type, uint8_t& out) override
	{
		out = TerrainTextures::RemapSurfaceType(type);
		return true;
	}
};
// Collider updates and surface invalidation do their full work here; only the bounding box is a
// simplification, with no extent on any axis.
class CNoGeometry final : public IObjectGeometry {
public:
	void UpdateCollider(GameObject* object, int32_t previousState) override
	{
		UpdateObjectColliders(object, previousState);
	}
	// What an object without entity measures: its position, z 0 on the
	// ground; the invalid position when it is off the map.
	MOR::Box GetObjectBBox(GameObject* object) override
	{
		MOR::Point p = object->GetPos();
		// Tested before z is filled in, since replacing z could make the invalid position compare
		// unequal and pass for a place on the map.
		if (p == ptInvalidPos)
			return {p, p};
		if (!p.IsValidZ())
			p.z = 0;
		return {p, p};
	}
	void InvalidateSurfaces(GameObject* object, int32_t mask, const MOR::Point* margin, bool recursive) override
	{
		object->InvalidateSurfaces(mask, margin, recursive);
	}
};
class CNetSyncLog final : public IObjectSyncLog {
public:
	bool IsOn() override { return NetEnableUpdateHash.m_value; }
	void LogObject(const char* operation, GameObject* object, std::initializer_list<int64_t> values) override
	{
		NetLogObject(operation, object, values);
	}
	void LogBool(const char* operation, GameObject* object, bool value) override
	{
		NetLogObjectBool(operation, object, value);
	}
	void LogPos(GameObject* object, const MOR::Point& pos, int64_t duration) override
	{
		NetLogObjectPos(object, pos, duration);
	}
	void LogPair(const char* operation, GameObject* first, GameObject* second) override
	{
		NetLogObjectPair(operation, first, second);
	}
};
// A new object takes its class's entity at state 0, or at the entity's
// first state when it lacks that one.
class CClassEntities final : public IObjectEntities {
public:
	void SetUpEntity(GameObject* object, Entity* entity) override
	{
		// The entity and state go in first because the flag derivation below takes no entity and
		// reads them from the object.
		object->SetEntityAndState(entity, 0);
		uint32_t set, clear;
		object->DeriveEntityEnumFlags(set, clear);
		// Clearing comes before setting, so a bit in both masks ends up set and a bit in neither
		// keeps its value. For example, flags 1100 with clear 0100 and set 0001 become 1001 in
		// binary.
		object->m_enumFlags = (object->m_enumFlags & ~clear) | set;
	}
	// The extent is unscaled; GameObject::ComputeRadius applies the object's scale to it.
	int32_t GetEntityRadius(Entity* entity) override { return entity ? entity->m_maxExtent : 0; }
	bool HasHeightSurfaces(GameObject* object) override
	{
		const Entity* entity = object->GetEntity();
		return entity && entity->GetNumSurfaces(object->GetStateIndex(), kHeightSurface) > 0;
	}

private:
	static constexpr int32_t kHeightSurface = 4;
};
class CNoMotion final : public IObjectMotion {
public:
	int32_t GetAnimPhase(GameObject* object, int32_t time) override
	{
		// An output the method demands; this interface does not report it.
		int32_t duration;
		return object->GetAnimPhase(0, time, duration);
	}
	int32_t GetAnimSpeed(GameObject* object) override { return object->GetAnimSpeed(0); }
	bool MovesWithAnimation(GameObject* object) override
	{
		const Entity* entity = object->GetEntity();
		const uint32_t state = object->GetState();
		// InvalidState is screened out before the signed cast, so it never reaches the lookup as a
		// state number. A missing entity, state or record means the object does not move with its
		// animation.
		const Entity::State* record = entity && state != InvalidState ? entity->GetState(int32_t(state), true) : nullptr;
		return record && record->m_compensation == 2;
	}
	MOR::Point GetStepVector(GameObject* object, int32_t phase, int32_t duration) override
	{
		const uint32_t state = object->GetState();
		return state == InvalidState ? MOR::Point{0, 0, 0} : object->GetStepVector(int32_t(state), 0, phase, duration, 100);
	}
	int32_t GetGroundZ(GameObject* object, const MOR::Point& pos) override { return object->GetGroundZ(pos); }
	bool GetAttachSpot(GameObject* parent, int32_t spot, MOR::Point& pos, int16_t* axis, int32_t& angle) override
	{
		const Entity::Attach* record = parent->GetEntity() ? parent->GetEntity()->GetSpot(spot) : nullptr;
		if (!record)
			return false;
		const EntityTables& tables = GetEntityTables();
		// A spot that exists but has no entry in the offset table still succeeds, at the default
		// position. False is kept for a missing entity or spot, and then the outputs stay
		// untouched.
		pos = record->m_offset < tables.m_spotOffsets.size() ? tables.m_spotOffsets[record->m_offset] : MOR::Point{};
		// The cast makes a negative index huge, so one comparison rejects both ends of the range.
		// The fallback is the unit z axis, 4096 standing for length 1.
		const MOR::Point a = size_t(record->m_axis) < tables.m_spotAxes.size() ? tables.m_spotAxes[size_t(record->m_axis)]
																			  : MOR::Point{0, 0, 4096};
		// The components of an axis of length 4096 lie within -4096 to 4096, so they fit 16 bits.
		axis[0] = int16_t(a.x), axis[1] = int16_t(a.y), axis[2] = int16_t(a.z);
		angle = record->m_angle;
		return true;
	}
	MOR::Point LocalToWorld(GameObject* object, const MOR::Point& local) override
	{
		MOR::Point p = local;
		// The transform rewrites its points in place, hence the copy. It runs for one point at the
		// object's own clock, with scaling left on.
		object->LocalToWorld(&p, object->GetObjectTime(), 1, false, false);
		return p;
	}
	void UpdateCurvature(GameObject* object) override { object->UpdateCurvature(); }
	void UpdateAttachScale(GameObject* object) override { object->UpdateAttachScale(); }
	// SetRadius returns early for an unchanged value, so refreshing a radius that did not move
	// rebuilds no colliders.
	void UpdateRadius(GameObject* object) override { object->SetRadius(object->ComputeRadius()); }
	void UpdatePathSpeed(GameObject* object) override { object->UpdateMoveSpeed(); }
};
class CSavedGameStreams final : public IObjectStreams {
public:
	const char* WriteObjectRef(MOR::PersistStream<1>& stream, GameObject* object) override
	{
		return VEX::WriteObjectRef(stream, object);
	}
};

// One slot per interface. The pointer starts at the slot's own member, so a copied slot would
// point into the one it came from; slots have to stay where they are.
template <class I, class None>
struct Service {
	None none;
	I* current = &none;
	// Only the address is stored. The installer keeps ownership and must put null or another
	// service here before destroying the installed one.
	void Set(I* service) { current = service ? service : &none; }
};

// constinit guarantees that the slots are ready before dynamic initialization begins. A service
// installed from a static constructor therefore is not overwritten by a slot being constructed
// after it.
constinit Service<IObjectColliders, CNoColliders> s_colliders;
constinit Service<IObjectVolumes, CVolumeList> s_volumes;
constinit Service<IObjectAreaMaps, CPathWatch> s_areaMaps;
constinit Service<IObjectRenderLinks, CNoRenderLinks> s_renderLinks;
constinit Service<IObjectRealm, CCurrentRealm> s_realm;
constinit Service<IObjectGeometry, CNoGeometry> s_geometry;
constinit Service<IObjectSyncLog, CNetSyncLog> s_syncLog;
constinit Service<IObjectEntities, CClassEntities> s_entities;
constinit Service<IObjectStreams, CSavedGameStreams> s_streams;
constinit Service<IObjectMotion, CNoMotion> s_motion;

} // namespace

void SetObjectColliders(IObjectColliders* service) { s_colliders.Set(service); }
void SetObjectVolumes(IObjectVolumes* service) { s_volumes.Set(service); }
void SetObjectAreaMaps(IObjectAreaMaps* service) { s_areaMaps.Set(service); }
void SetObjectRenderLinks(IObjectRenderLinks* service) { s_renderLinks.Set(service); }
void SetObjectRealm(IObjectRealm* service) { s_realm.Set(service); }
void SetObjectGeometry(IObjectGeometry* service) { s_geometry.Set(service); }
void SetObjectSyncLog(IObjectSyncLog* service) { s_syncLog.Set(service); }
void SetObjectEntities(IObjectEntities* service) { s_entities.Set(service); }
void SetObjectStreams(IObjectStreams* service) { s_streams.Set(service); }
void SetObjectMotion(IObjectMotion* service) { s_motion.Set(service); }

// The reference names the service installed at the time of the call; one held across a setter
// still leads to the former service.
IObjectColliders& ObjectColliders() { return *s_colliders.current; }
IObjectVolumes& ObjectVolumes() { return *s_volumes.current; }
IObjectAreaMaps& ObjectAreaMaps() { return *s_areaMaps.current; }
IObjectRenderLinks& ObjectRenderLinks() { return *s_renderLinks.current; }

BT::RenderObj* FindRenderObj(const GameObject* object)
{
	// Read once, so that the test and the lookup use the same value even if the link changes in
	// between. Link 0 means no render object and does not reach the service.
	const uint32_t link = object->GetRenderObject();
	return link ? s_renderLinks.current->GetRenderObj(link) : nullptr;
}
IObjectRealm& ObjectRealm() { return *s_realm.current; }
IObjectGeometry& ObjectGeometry() { return *s_geometry.current; }
IObjectSyncLog& ObjectSyncLog() { return *s_syncLog.current; }
IObjectEntities& ObjectEntities() { return *s_entities.current; }
IObjectStreams& ObjectStreams() { return *s_streams.current; }
IObjectMotion& ObjectMotion() { return *s_motion.current; }

} // namespace VEX
