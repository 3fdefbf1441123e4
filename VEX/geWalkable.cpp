/*
 * Answers ground height from the installed service, else from the bound realm's terrain, else 0;
 * the realm is borrowed, never deleted here.
 */
#include "VEX/geWalkable.h"

#include "VEX/geRealm.h"

namespace VEX {

static constinit WalkableSurfaceZService s_service = nullptr;
static constinit Realm* s_realm = nullptr;

int32_t GetWalkableSurfaceZ(const MOR::Point& p)
{
	if (s_service)
		return s_service(p);
	const Terrain* terrain = s_realm ? s_realm->m_terrain.get() : nullptr;
	return terrain ? terrain->GetHeight(p) : 0;
}

void SetWalkableSurfaceZService(WalkableSurfaceZService service) { s_service = service; }

void InitWalkables(Realm* realm) { s_realm = realm; }

void DoneWalkables(Realm* realm)
{
	// Tearing down another realm must not unbind the current one.
	if (s_realm == realm)
		s_realm = nullptr;
}

Realm* GetWalkablesRealm() { return s_realm; }

} // namespace VEX
