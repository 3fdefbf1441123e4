// The entity registry: the id tables, the script tables that mirror them,
// start-up loading, reloading and finalisation, and the module "geEntity".
#include "VEX/entities/geEntity.h"

#include <atomic>
#include <cstring>
#include <unordered_set>

#include "MOR/core/appRegistry.h"
#include "MOR/core/appStartup.h"
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "VEX/objects/geClass.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace VEX {

namespace {

EntityTables s_tables;

const MOR::StrID& IdleName()
{
	static const MOR::StrID idle("idle");
	return idle;
}

// The meshes the renderer shows when an entity's own mesh cannot be used.
constexpr std::pair<const char*, const char*> kFallbackMeshes[] = {
	{"CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.qdm",
	 "CommonAssets/System/ErrorStaticMesh/ErrorStaticMesh_mesh.mtl"},
	{"CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_mesh.qdm",
	 "CommonAssets/System/ErrorAnimatedMesh/ErrorAnimatedMesh_mesh.mtl"},
};

// Destroys each entity once, however often the lists name it.
void DestroyEntities(std::vector<Entity*>& entities)
{
	std::unordered_set<Entity*> seen;
	for (Entity* e : entities)
		if (e && seen.insert(e).second)
			delete e;
	entities.clear();
}

class RegistryModel final : public IEntityModel {
public:
	Entity* FindEntity(MOR::StrID name) override
	{
		Entity* const* found = name.IsEmpty() ? nullptr : s_tables.m_entities.Find(name);
		return found ? *found : nullptr;
	}
	int32_t GetColorizationMaterialCount(Entity* entity) override
	{
		return entity ? entity->m_renderFacts.m_colorizationMaterials : 0;
	}
	int32_t GetSpotTypeCount() override { return s_tables.m_spotTypeCount; }
	int32_t GetMaxSurfaceRadius2D() override { return s_tables.m_maxSurfacesRadius; }
};

RegistryModel s_model;

// A script table of the main script state filled by set(L, table index).
template <class Set>
void FillScriptTable(const char* name, Set set)
{
	lua_State* L = GetMainLuaState();
	if (!L)
		return;
	const int top = lua_gettop(L);
	LuaGetGlobalTable(L, name);
	if (lua_type(L, -1) == LUA_TTABLE)
		set(L, lua_gettop(L));
	lua_settop(L, top);
}

void SetScriptEntry(lua_State* L, int table, MOR::StrID name, lua_Integer value)
{
	lua_pushstring(L, name.Text());
	lua_pushinteger(L, value);
	lua_rawset(L, table);
}

} // namespace

IEntityModel& GetRegistryEntityModel() { return s_model; }

EntityTables& GetEntityTables() { return s_tables; }

void EntityTables::EnsureSpotDefaults()
{
	for (auto* names : {&m_spotNames, &m_spotNotes, &m_bones})
		if (names->empty())
			names->push_back(MOR::StrID());
	if (m_spotAxes.empty())
		m_spotAxes.push_back({0, 0, 4096});
	if (m_spotOffsets.empty())
		m_spotOffsets.push_back({0, 0, 0});
}

void AddEntity(MOR::StrID name, Entity* entity)
{
	Entity* previous = nullptr;
	bool replaced = false;
	s_tables.m_entities.Set(name, entity, &previous, &replaced);
	if (!replaced) {
		s_tables.m_entityNames.push_back(name);
		return;
	}
	if (!previous || previous == entity)
		return;
	s_tables.m_entities.ForEach([&](MOR::StrID, Entity* e) {
		for (Entity::Parent& parent : e->m_parents)
			if (parent.m_entity == previous)
				parent.m_entity = entity;
	});
	s_tables.m_replaced.push_back(previous);
}

namespace {

// Bumped by each rebuild of the state index: with the index's size it tells
// whether the index a thread's last lookup used is still the one there.
std::atomic<uint32_t> s_stateIndexBuilds{0};
// Whether a thread may have kept a lookup since the last bump. An index that
// was emptied can fill again by additions alone, to the size a thread kept:
// the first lookup that finds it empty bumps the count then.
std::atomic<bool> s_stateLookupsKept{false};

// The last lookup of this thread: most callers ask for the same name many
// times in a row (the records of a saved game mostly name one state).
struct LastStateLookup {
	uint32_t builds = 0;
	size_t size = 0; // 0: none
	MOR::StrID name;
	int32_t index = -1;
};
thread_local LastStateLookup t_lastState;

// Both out of line: the common calls ("idle", the name of the last call)
// then cost a few compares.
[[gnu::noinline]] void RebuildStateIndex()
{
	s_stateIndexBuilds.fetch_add(1, std::memory_order_relaxed);
	for (size_t i = 0; i < s_tables.m_stateNames.size(); ++i)
		if (!s_tables.m_stateIndex.Find(s_tables.m_stateNames[i]))
			s_tables.m_stateIndex.Set(s_tables.m_stateNames[i], int32_t(i));
}

[[gnu::noinline]] int32_t FindStateIndex(MOR::StrID name, uint32_t builds, size_t size)
{
	const int32_t* found = s_tables.m_stateIndex.Find(name);
	if (!s_stateLookupsKept.load(std::memory_order_relaxed))
		s_stateLookupsKept.store(true, std::memory_order_relaxed);
	t_lastState = {builds, size, name, found ? *found : -1};
	return t_lastState.index;
}

} // namespace

int32_t StateIdxFromName(MOR::StrID name)
{
	if (name == IdleName())
		return 0;
	if (s_tables.m_stateIndex.Size() == 0) {
		if (s_tables.m_stateNames.empty()) {
			if (s_stateLookupsKept.load(std::memory_order_relaxed)) {
				s_stateLookupsKept.store(false, std::memory_order_relaxed);
				s_stateIndexBuilds.fetch_add(1, std::memory_order_relaxed);
			}
			return -1;
		}
		RebuildStateIndex();
	}
	// The index only grows between rebuilds and bumps (a new name is added
	// to it), so the same count and size mean the same entries.
	const LastStateLookup& last = t_lastState;
	const size_t size = s_tables.m_stateIndex.Size();
	const uint32_t builds = s_stateIndexBuilds.load(std::memory_order_relaxed);
	if (last.name == name && last.size == size && last.builds == builds)
		return last.index;
	return FindStateIndex(name, builds, size);
}

MOR::StrID GetStateName(int32_t stateIdx)
{
	static const MOR::StrID invalid(kInvalidStateName);
	if (stateIdx < 0 || size_t(stateIdx) >= s_tables.m_stateNames.size())
		return invalid;
	return s_tables.m_stateNames[stateIdx];
}

int32_t SpotTypeFromName(MOR::StrID name)
{
	const int32_t* found = s_tables.m_spotTypes.Find(name);
	return found ? kSpotTypeBase + *found : -1;
}

void ClearEntities()
{
	std::vector<Entity*> all = std::move(s_tables.m_replaced);
	s_tables.m_entities.ForEach([&](MOR::StrID, Entity* e) { all.push_back(e); });
	s_tables.m_entities.Clear();
	s_tables.m_replaced.clear();
	DestroyEntities(all);
	s_tables.m_stateNames.clear();
	s_tables.m_stateIndex.Clear();
	s_tables.m_spotTypeNames.clear();
	s_tables.m_spotTypes.Clear();
	s_tables.m_spotTransformCache.clear();
}

void PushEntityStatesTable()
{
	FillScriptTable("EntityStates", [](lua_State* L, int table) {
		for (size_t i = 0; i < s_tables.m_stateNames.size(); ++i)
			SetScriptEntry(L, table, s_tables.m_stateNames[i], lua_Integer(i));
	});
}

void PushEntitySpotsTable()
{
	FillScriptTable("EntitySpots", [](lua_State* L, int table) {
		s_tables.m_spotTypes.ForEach([&](MOR::StrID name, int32_t index) {
			SetScriptEntry(L, table, name, lua_Integer(kSpotTypeBase) + index);
		});
	});
}

// --- Loading and finalising ----------------------------------------------------------------

namespace detail {
// geEntityFile.cpp: reads a whole entity file into fresh tables and puts them
// in place of the registry's on success; the registry's entities are then
// destroyed (destroyOld) or kept in the replaced list.
const char* ReadEntityTables(MOR::PersistReadStream& stream, bool destroyOld);
} // namespace detail

namespace {

const char* LoadFromBlock(MOR::RCPtr<MOR::IBlock> block, bool destroyOld)
{
	MOR::RCPtr<MOR::PersistReadStream> stream;
	const char* error = MOR::OpenPersistRead(stream, std::move(block), kEntityFileTag, 0x200000, MOR::kPersistAsync);
	if (!error)
		error = detail::ReadEntityTables(*stream, destroyOld);
	if (stream) {
		const char* finished = stream->Finish();
		if (!error)
			error = finished;
	}
	return error;
}

// Opens an entity file for reading through the mounts. The mount walk gives
// "File Not Found" for a file no mount has; that becomes "Path Not Found"
// when the mounts asked all lack the file's folder.
const char* OpenEntityFile(MOR::RCPtr<MOR::IBlock>& block, const char* path)
{
	const char* error = FS::OpenFile(block, path, FS::ofRead);
	if (!FS::IsError(error, FS::kFileNotFound))
		return error;
	bool folderMissing = false;
	FS::ForEachMount(
		path, false,
		[&](const FS::MountPoint& mount, const char* inside, const char*& result, bool& done) {
			MOR::RCPtr<MOR::IBlock> probe;
			result = mount.m_fileSystem->Open(probe, inside, FS::ofRead);
			if (FS::IsError(result, FS::kPathNotFound))
				folderMissing = true;
			else if (!FS::IsError(result, FS::kNotImplemented) && !FS::IsError(result, FS::kInvalidChar))
				folderMissing = false, done = true; // this mount has the folder (or the file by now)
		},
		nullptr);
	return folderMissing ? FS::kPathNotFound : error;
}

} // namespace

const char* ReadEntityTables(MOR::PersistReadStream& stream) { return detail::ReadEntityTables(stream, false); }

const char* LoadEntitiesFromBlock(MOR::RCPtr<MOR::IBlock> block) { return LoadFromBlock(std::move(block), false); }

void FinalizeEntities()
{
	s_tables.m_entities.ForEach([](MOR::StrID, Entity* e) { e->BuildOwnStateMap(); });
	BuildMeshMaterialTable();
}

void BuildMeshMaterialTable()
{
	auto& table = s_tables.m_meshMaterials;
	table.clear();
	for (const auto& [mesh, material] : kFallbackMeshes)
		table[mesh] = material;
	auto addState = [&](const Entity* e, int32_t stateIdx) {
		const Entity::State* state = e->GetState(stateIdx, true);
		if (!state)
			return;
		for (const Entity::State::LOD& lod : state->m_lods) {
			const size_t slash = lod.m_mesh.find_last_of("/\\");
			table[slash == std::string::npos ? lod.m_mesh : lod.m_mesh.substr(slash + 1)] = lod.m_material;
		}
	};
	s_tables.m_entities.ForEach([&](MOR::StrID, Entity* e) {
		if (e->m_stateMap.empty()) {
			addState(e, 0);
			return;
		}
		for (size_t i = 0; i < e->m_stateMap.size(); ++i)
			if (e->m_stateMap[i] != 0)
				addState(e, int32_t(i));
	});
}

const std::string* FindMeshMaterial(const std::string& meshFile)
{
	auto found = s_tables.m_meshMaterials.find(meshFile);
	return found == s_tables.m_meshMaterials.end() ? nullptr : &found->second;
}

const char* ReloadEntities(const char* path)
{
	MOR::RCPtr<MOR::IBlock> block;
	if (const char* error = OpenEntityFile(block, path))
		return error;
	const char* error = LoadFromBlock(std::move(block), true);
	if (error && MOR::LogEntity.m_enabled)
		MOR::LogEntity.PrintError("%s: %s", path, error);
	FinalizeEntities();
	ReloadStaticClassEntities();
	return error;
}

void LoadStartupEntities()
{
	if (MOR::IsTupMode())
		return;
	MOR::RCPtr<MOR::IBlock> block;
	if (!FS::OpenFile(block, kEntityFilePath, FS::ofRead)) {
		if (const char* error = LoadEntitiesFromBlock(std::move(block)); error && MOR::LogEntity.m_enabled)
			MOR::LogEntity.PrintError("%s: %s", kEntityFilePath, error);
	}
	FinalizeEntities();
}

// --- Script functions --------------------------------------------------------------------

int l_PersistEntitiesToFile(lua_State* L)
{
	LuaArgsStatus status;
	const char* path = nullptr;
	LuaCheckArgs(status, L, path);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_PersistEntitiesToFile", status);
		lua_pushnil(L);
		return 1;
	}
	MOR::RCPtr<MOR::PersistWriteStream> stream;
	const char* error = MOR::OpenPersistWriteFile(stream, path, kEntityFileTag, kEntityFileVersion, 0x20000, 0);
	if (!error) {
		error = WriteEntityTables(*stream);
		const char* finished = stream->Finish();
		if (!error)
			error = finished;
	}
	if (error && MOR::LogEntity.m_enabled)
		MOR::LogEntity.PrintError("PersistEntitiesToFile %s: %s", path, error);
	return 0;
}

int l_ReloadEntities(lua_State* L)
{
	LuaArgsStatus status;
	const char* path = nullptr;
	LuaCheckArgs(status, L, path);
	if (!status.ok) {
		LuaReportArgs(L, "VEX::l_ReloadEntities", status);
		lua_pushnil(L);
		return 1;
	}
	if (const char* error = ReloadEntities(path)) {
		lua_pushstring(L, error);
		return 1;
	}
	return 0;
}

namespace {

void RegisterEntityFunctions(lua_State* L)
{
	lua_register(L, "PersistEntitiesToFile", l_PersistEntitiesToFile);
	for (const char* name : {"EntityStates", "EntitySpots"}) {
		LuaGetGlobalTable(L, name);
		lua_pop(L, 1);
	}
}

LuaModuleRegistration s_geEntityRegistration("geEntity", RegisterEntityFunctions);

} // namespace

} // namespace VEX
