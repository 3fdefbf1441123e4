#include "VEX/world/geRealm.h"

#include "MOR/tasks/crTask.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/serial/asyncLuaOp.h"
#include "VEX/objects/geMap.h"
#include "VEX/world/geWalkable.h"
#include "VEX/entities/luaEntity.h"
#include "VEX/pathfinding/pfPathTask.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "MOR/core/appRegistry.h"

#include <algorithm>
#include <atomic>

namespace VEX {

LuaInt NoPassability("config.NoPassability", 0);
LuaBool PartialPassEdits("config.PartialPassEdits", false);

namespace {

std::atomic<bool> s_mapUnloading{false};

// A saved game holds one realm: a realm record met while another is being
// read is damage, and reading it would start a second map inside the first.
thread_local bool t_readingRealm = false;

// The empty realm of a saved game; with config.NoPassability it never
// rebuilds.
MOR::IPersistent* CreateSavedRealm()
{
	Realm* realm = new Realm();
	realm->m_passEditsSuspended = NoPassability.m_value != 0;
	return realm;
}

struct RealmRegistration {
	RealmRegistration() { MOR::RegisterPersistentClass(Realm::PersistID, CreateSavedRealm); }
} s_geRealmRegistration;

// Half the widest of the pass spheroids: how far outside the changed box a
// rebuild still reaches. The spheroid variables belong to the object
// surfaces; their defaults (1500) apply while that module is not in the build.
int32_t RebuildMargin()
{
	auto width = [](const char* name) -> int64_t {
		const LuaInt* var = dynamic_cast<const LuaInt*>(FindLuaVar(name));
		return var ? int64_t(var->m_value) : 1500;
	};
	const int64_t m = std::max(width("const.passSpheroidWidth") / 2, width("const.passVoxelTileSpheroidWidth") / 2);
	return int32_t(std::clamp<int64_t>(m, 0, INT32_MAX / 4));
}

int32_t SnapDown(int64_t v) { return int32_t(v / 1200 * 1200); }
int32_t SnapUp(int64_t v) { return int32_t(std::min<int64_t>((v - 1) / 1200 * 1200 + 1200, INT32_MAX)); }

// Whether a positive gap separates the two boxes in x or y.
bool Separated(const MOR::Box& r, const MOR::Box& q)
{
	return std::max({int64_t(r.min.x) - q.max.x, int64_t(q.min.x) - r.max.x, int64_t(q.min.y) - r.max.y,
					 int64_t(r.min.y) - q.max.y}) > 0;
}

} // namespace

bool IsMapUnloading() { return s_mapUnloading.load(); }

Terrain* GetTerrain() { return g_GameSession && g_Realm ? g_Realm->m_terrain.get() : nullptr; }

Realm::Realm() = default;

Realm::~Realm()
{
	// A realm that never loaded or read a map has none to tear down.
	if (!m_terrain)
		return;
	DoneWalkables(this);
	m_passEditsSuspended = 1;
	// Tasks on the workers may still read the terrain, and the path task
	// the pathfinder.
	WaitForMapTasks();
	PathTask::StopAndWait();
	s_mapUnloading.store(true);
	MapDoneCallbacks.Fire();
	for (int pass = 0; pass < 4; ++pass)
		FreeDestroyedObjects();
	s_mapUnloading.store(false);
	m_terrain.reset();
	m_pathfinder.reset();
	m_tunnels.reset();
}

void Realm::Load(const char* mapFolder, const MapParams& params)
{
	m_mapFolder = mapFolder ? mapFolder : "";
	m_terrain = std::make_unique<Terrain>();
	m_terrain->Load(m_mapFolder, params);
	m_maxObjRadius = params.m_maxObjRadius;
	m_maxSurfRadius2D = params.m_maxSurfRadius2D ? params.m_maxSurfRadius2D : GetMaxSurfaceRadius2D();
	MapInit({m_terrain->m_worldWidth, m_terrain->m_worldHeight, MOR::nInvalidZ});
	InitWalkables(this);
	m_tunnels = std::make_unique<TunnelMap>(m_terrain.get());
	InitPathContexts();
	auto pathfinder = std::make_unique<AStarPathfinder>(this);
	pathfinder->AllocNodes();
	m_pathfinder = std::move(pathfinder);
}

std::string Realm::GetMapFolderName() const
{
	if (m_mapFolder.empty())
		return "";
	const std::string path = m_mapFolder.substr(0, m_mapFolder.size() - 1);
	size_t cut = path.rfind('/');
	if (cut == std::string::npos)
		cut = path.rfind('\\');
	return cut == std::string::npos ? path : path.substr(cut + 1);
}

// --- Saved games ----------------------------------------------------------------------------

const char* Realm::Persist(MOR::PersistWriteStream& stream)
{
	if (!m_terrain)
		return MOR::kInvalidParameter;
	if (const char* error = m_terrain->PersistHeader(stream))
		return error;
	if (const char* error = stream.WriteString(m_mapFolder))
		return error;
	if (const char* error = stream.Write(m_passEditsSuspended))
		return error;
	if (const char* error = stream.Write(m_maxObjRadius))
		return error;
	if (const char* error = stream.Write(m_maxSurfRadius2D))
		return error;
	if (const char* error = stream.WriteObject(dynamic_cast<MOR::IPersistent*>(m_pathfinder.get())))
		return error;
	m_rebuildBlocked = 0;
	return nullptr;
}

const char* Realm::Persist(MOR::PersistReadStream& stream)
{
	if (t_readingRealm)
		return MOR::kInvalidFormat;
	t_readingRealm = true;
	struct Done {
		~Done() { t_readingRealm = false; }
	} done;

	m_terrain = std::make_unique<Terrain>();
	m_tunnels = std::make_unique<TunnelMap>(m_terrain.get());
	if (const char* error = m_terrain->PersistHeader(stream))
		return error;
	MapInit({m_terrain->m_worldWidth, m_terrain->m_worldHeight, MOR::nInvalidZ});
	uint8_t suspended = 0;
	if (const char* error = stream.ReadString(m_mapFolder))
		return error;
	if (const char* error = stream.Read(suspended))
		return error;
	// With config.NoPassability the realm stays as the factory made it:
	// suspended, since nothing may resume it.
	m_passEditsSuspended = suspended != 0 || NoPassability.m_value != 0;
	if (const char* error = stream.Read(m_maxObjRadius))
		return error;
	if (stream.m_version > 1) {
		if (const char* error = stream.Read(m_maxSurfRadius2D))
			return error;
	} else {
		m_maxSurfRadius2D = m_maxObjRadius;
	}
	InitPathContexts();

	MOR::IPersistent* object = nullptr;
	const size_t before = stream.ReferenceCount();
	const char* error = stream.ReadObject(object);
	// Only a pathfinder this read created is the realm's own; a back-reference
	// leaves the realm without one. An object of another class made here is
	// damage: it goes, and the failed stream resolves no later reference to it.
	const bool made = object && stream.ReferenceCount() > before;
	IPathfinder* pathfinder = made ? dynamic_cast<IPathfinder*>(object) : nullptr;
	m_pathfinder.reset(pathfinder);
	if (made && !pathfinder) {
		delete object;
		return error ? error : stream.FailFormat();
	}
	if (error)
		return error;

	m_terrain->InvalidateHeightAll();
	m_terrain->InvalidateColorization(
		{{0, 0, MOR::nInvalidZ}, {m_terrain->m_colorWidth, m_terrain->m_colorHeight, MOR::nInvalidZ}});
	InitWalkables(this);
	m_rebuildBlocked = 1;
	m_awaitingActivation = true;
	return nullptr;
}

void Realm::Activate()
{
	if (!m_awaitingActivation || !m_terrain)
		return;
	m_awaitingActivation = false;
	m_rebuildBlocked = 0;
	RebuildGrids({{0, 0, MOR::nInvalidZ}, {m_terrain->m_worldWidth, m_terrain->m_worldHeight, MOR::nInvalidZ}}, -1,
				 false);
	m_terrain->CompactGrids();
}

// --- Rebuild requests -----------------------------------------------------------------------

void Realm::RebuildGrids(const MOR::Box& box, int32_t mask, bool exact)
{
	if (m_rebuildBlocked || m_awaitingActivation || box.IsEmpty() || mask == 0)
		return;
	MOR::Box request = box;
	if (!exact) {
		const int64_t m = RebuildMargin();
		int64_t x0 = int64_t(box.min.x) - m, y0 = int64_t(box.min.y) - m;
		int64_t x1 = int64_t(box.max.x) + m, y1 = int64_t(box.max.y) + m;
		if (mask & esAllPassAndWalk) {
			x0 = SnapDown(x0), y0 = SnapDown(y0);
			x1 = SnapUp(x1), y1 = SnapUp(y1);
		}
		const int32_t worldWidth = m_terrain ? m_terrain->m_worldWidth : 0;
		const int32_t worldHeight = m_terrain ? m_terrain->m_worldHeight : 0;
		request = {{int32_t(std::clamp<int64_t>(x0, 0, worldWidth)), int32_t(std::clamp<int64_t>(y0, 0, worldHeight)),
					MOR::nInvalidZ},
				   {int32_t(std::clamp<int64_t>(x1, 0, worldWidth)), int32_t(std::clamp<int64_t>(y1, 0, worldHeight)),
					MOR::nInvalidZ}};
		if (request.IsEmpty())
			return;
	}
	if (!m_passEditsSuspended) {
		RebuildNow(request, mask, box);
		return;
	}

	RebuildRequest merged{request, mask};
	if (m_rebuildQueue.size() >= kMaxRebuildQueue) {
		for (const RebuildRequest& r : m_rebuildQueue) {
			merged.m_box.Extend(r.m_box);
			merged.m_mask |= r.m_mask;
		}
		m_rebuildQueue.clear();
	}
	if (PartialPassEdits.m_value) {
		// Unite every queued box that overlaps or touches the request, until
		// none is left to unite.
		for (bool united = true; united;) {
			united = false;
			for (size_t i = 0; i < m_rebuildQueue.size();) {
				if (Separated(m_rebuildQueue[i].m_box, merged.m_box)) {
					++i;
					continue;
				}
				merged.m_box.Extend(m_rebuildQueue[i].m_box);
				merged.m_mask |= m_rebuildQueue[i].m_mask;
				m_rebuildQueue[i] = m_rebuildQueue.back();
				m_rebuildQueue.pop_back();
				united = true;
			}
		}
		m_rebuildQueue.push_back(merged);
	} else if (!m_rebuildQueue.empty()) {
		m_rebuildQueue[0].m_box.Extend(merged.m_box);
		m_rebuildQueue[0].m_mask |= merged.m_mask;
	} else {
		m_rebuildQueue.push_back(merged);
	}
}

void Realm::SuspendPassEdits(const uint8_t* state)
{
	if (NoPassability.m_value != 0)
		return;
	m_passEditsSuspended = state ? *state : 0;
	if (m_passEditsSuspended || m_rebuildBlocked || m_rebuildQueue.empty())
		return;
	// No search reads the pass grids while they change.
	PathTask::StopAndWait();
	// The queue is taken whole before its replay: a request made during the
	// replay (by a script that suspends again) waits for the next resume
	// rather than growing the queue being replayed.
	std::vector<RebuildRequest> queue;
	queue.swap(m_rebuildQueue);
	for (const RebuildRequest& r : queue)
		RebuildGrids(r.m_box, r.m_mask, true);
}

} // namespace VEX
