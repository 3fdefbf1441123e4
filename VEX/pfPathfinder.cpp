#include "VEX/pfPathfinder.h"

#include "VEX/geRealm.h"
#include "VEX/pfPathContext.h"

namespace VEX {

namespace {
MOR::PersistentClassRegistration<AStarPathfinder> s_registration;
} // namespace

const char* AStarPathfinder::Persist(MOR::PersistWriteStream& stream) { return stream.WriteObject(m_realm); }

const char* AStarPathfinder::Persist(MOR::PersistReadStream& stream)
{
	MOR::IPersistent* object = nullptr;
	const size_t before = stream.ReferenceCount();
	const char* error = stream.ReadObject(object);
	if (stream.ReferenceCount() > before) {
		// The realm is always written before its pathfinder: an object made
		// here is damage, and nothing else refers to it.
		delete object;
		m_realm = nullptr;
		if (!error)
			error = MOR::kInvalidFormat;
	} else {
		m_realm = dynamic_cast<Realm*>(object);
	}
	AllocNodes();
	return error;
}

void AStarPathfinder::AllocNodes()
{
	m_terrain = m_realm ? m_realm->m_terrain.get() : nullptr;
	m_tunnels = m_realm ? m_realm->m_tunnels.get() : nullptr;
	const size_t capacity = size_t(GetMaxPathDepth()) + 4;
	m_nodes.assign(capacity, PathNode{});
	m_openList.assign(capacity, 0);
	m_openCount = 0;
}

} // namespace VEX
