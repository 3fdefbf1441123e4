/*
 * Exposes the resource manager to Lua: functions in global tables, two asynchronous operations,
 * and userdata handles that hold a counted reference. Scripts pass ids as integers; the functions
 * look up the entry, read what they need and push a number, string, table or handle.
 * RegisterResourceFunctions sets up the base metatable that CheckResourceHandle later searches
 * for, so a value counts as a handle by its chain of metatables. Changed asset paths go to the
 * render engine's list once it exists and otherwise wait in a locked list here, until
 * TakeChangedAssetPaths merges the two.
 */
#include "BT/resources/crResourceLua.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <string_view>

#include "BT/frame/btRenderEngine.h"
#include "BT/resources/crResourcePrecache.h"
#include "BT/resources/crResourceRequest.h"
#include "MOR/core/appRegistry.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/asyncLuaOp.h"
#include "lua.hpp"
#include "lua/luaCore.h"

namespace BT {

using MOR::HResourceID;
using MOR::ResourceEntry;
using ResourceRef = MOR::TResourceReference<>;

namespace {

// How far a handle's chain of metatables is followed to find "Resource".
constexpr int kMaxResourceMetatableDepth = 16;

VEX::CallbackList<ResourceReportCallback> s_reportCallbacks; // zero-initialised, filled by static initialisers

// Guards s_changedPaths, which gains paths only while g_RenderEngine is null and is emptied by
// TakeChangedAssetPaths.
std::mutex s_changedPathsLock;
std::vector<std::string> s_changedPaths;

// Leaves id untouched when it returns false, so callers start from 0.
bool ReadResourceID(lua_State* L, int index, HResourceID& id)
{
	lua_Integer value;
	if (!VEX::LuaToIntegerIfNumber(L, index, value))
		return false;
	// The step through uint64_t gives a negative integer a defined unsigned value before it
	// becomes an id.
	id = HResourceID(uint64_t(value));
	return true;
}

// The id's entry, or null: ids from scripts never create entries here.
ResourceEntry* FindResourceEntry(HResourceID id) { return id ? MOR::GetResourceManager().FindEntry(id) : nullptr; }

// The first argument of a handle method: the reference, or null after a
// report under name.
ResourceRef* ReadHandleArgument(lua_State* L, const char* name)
{
	// The count is checked first because index 1 names no value on an empty stack. The pointer
	// returned leads into the userdata itself, so it is good only while the argument stays alive,
	// here by sitting on the stack.
	const char* error = nullptr;
	ResourceRef* ref = nullptr;
	if (lua_gettop(L) < 1)
		error = VEX::ErrInvalidArgCount;
	else if (!(ref = CheckResourceHandle(L, 1)))
		error = kResourceExpected;
	if (error)
		VEX::LuaReportArgError(L, name, error, 1);
	return ref;
}

// A new table filled by the metadata of entry (none: left empty).
void PushMetadataTable(lua_State* L, ResourceEntry* entry)
{
	// The table is pushed before the null test, so the caller finds exactly one new value on the
	// stack in either case.
	lua_newtable(L);
	if (!entry)
		return;
	// An absolute index stays right however many values PushToLua stacks above the table.
	const int table = lua_gettop(L);
	MOR::GetResourceManager().ReadMetadata(*entry, [L, table](const MOR::IResourceMetadata* metadata) {
		if (metadata)
			metadata->PushToLua(L, table);
	});
}

// --- The handle's methods --------------------------------------------------------

int l_ResourceGetID(lua_State* L)
{
	// Pushes an integer on each path. A value that is no handle was reported by
	// ReadHandleArgument, a handle whose Get() is null is reported here, and both give 0, the
	// value scripts know as InvalidResourceID.
	constexpr char kName[] = "VEX::l_GetID";
	ResourceRef* ref = ReadHandleArgument(L, kName);
	if (ref && !ref->Get()) {
		VEX::LuaReportArgError(L, kName, kHandleReference, 1);
		ref = nullptr;
	}
	lua_pushinteger(L, ref ? lua_Integer(ref->GetEntry()->m_id) : 0);
	return 1;
}

// A bad or empty handle gives nil, while an entry without metadata gives an empty table, so a
// script can tell the two apart.
int l_GetResourceObjMetadata(lua_State* L)
{
	constexpr char kName[] = "VEX::l_GetResourceObjMetadata";
	ResourceRef* ref = ReadHandleArgument(L, kName);
	if (ref && !ref->Get()) {
		VEX::LuaReportArgError(L, kName, kHandleReference, 1);
		ref = nullptr;
	}
	if (!ref) {
		lua_pushnil(L);
		return 1;
	}
	PushMetadataTable(L, ref->GetEntry());
	return 1;
}

// Gives up the reference while the userdata lives on, so a script can go on holding the handle;
// the other two methods test Get() before they use the entry. Success returns no value, a bad
// argument returns nil.
int l_ResourceReleaseRef(lua_State* L)
{
	ResourceRef* ref = ReadHandleArgument(L, "VEX::l_ReleaseRef");
	if (!ref) {
		lua_pushnil(L);
		return 1;
	}
	ref->Release();
	return 0;
}

// --- "ResourceManager" -----------------------------------------------------------

int l_GetResourceID(lua_State* L)
{
	const char* path = nullptr;
	// error takes the result of the first check that fails; null means that path was read.
	if (const char* error = lua_gettop(L) != 1 ? VEX::ErrInvalidArgCount : VEX::LuaReadArg(L, 1, path)) {
		VEX::LuaReportArgError(L, "VEX::l_GetResourceID", error, 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	// An empty path gives 0 without asking the manager.
	lua_pushinteger(L, *path ? lua_Integer(MOR::GetResourceManager().GetResourceID(path, true)) : 0);
	return 1;
}

// The id of exactly one number argument; false after a report under name.
bool ReadOneID(lua_State* L, const char* name, HResourceID& id)
{
	if (const char* error = ReadResourceIDArgument(L, id)) {
		VEX::LuaReportArgError(L, name, error, 1);
		return false;
	}
	return true;
}

int l_GetResource(lua_State* L)
{
	HResourceID id = 0;
	if (!ReadOneID(L, "VEX::l_GetResource", id)) {
		lua_pushnil(L);
		return 1;
	}
	ResourceRef ref = ResourceRef::FromEntry(FindResourceEntry(id));
	// PushResourceHandle pushes nothing when it fails, so the nil is the single result whether the
	// entry, its resource or the handle is lacking.
	if (!ref.Get() || !PushResourceHandle(L, ref))
		lua_pushnil(L);
	return 1;
}

// An id without an entry still gives a table, left empty; an argument error returns no value at
// all.
int l_GetResourceMetadata(lua_State* L)
{
	HResourceID id = 0;
	if (!ReadOneID(L, "VEX::l_GetResourceMetadata", id))
		return 0;
	PushMetadataTable(L, FindResourceEntry(id));
	return 1;
}

int l_GetResourceIDAsString(lua_State* L)
{
	HResourceID id = 0;
	if (!ReadOneID(L, "VEX::l_GetResourceIDAsString", id))
		return 0;
	// An id that names no entry and lies outside the string pages has no text.
	lua_pushstring(L, id && MOR::GetResourceManager().IsReadableID(id) ? MOR::StrID(id).Text() : "");
	return 1;
}

// The result is an empty string when the id has no entry or when the format, the second half of
// GetLoaderOf's pair, is negative. Otherwise the path is built from the id's text and that format.
int l_GetResourcePath(lua_State* L)
{
	HResourceID id = 0;
	if (!ReadOneID(L, "VEX::l_GetResourcePath", id))
		return 0;
	std::string path;
	if (ResourceEntry* entry = FindResourceEntry(id)) {
		MOR::ResourceManager& manager = MOR::GetResourceManager();
		const int32_t format = manager.GetLoaderOf(*entry).second;
		if (format >= 0)
			path = manager.MakeResourcePath(MOR::StrID(id).Text(), format);
	}
	lua_pushlstring(L, path.data(), path.size());
	return 1;
}

int l_GetResourcePossiblePaths(lua_State* L)
{
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	const int count = lua_gettop(L);
	const char* error = nullptr;
	std::string_view name;
	uint32_t platform = 0;
	if (count < 1 || count > 2) {
		error = VEX::ErrInvalidArgCount;
	} else if (lua_type(L, 1) == LUA_TNUMBER) {
		// lua_type tells a number from a string of digits: 123 is taken as an id, "123" as a name.
		// An id that is not readable becomes an empty name and no error.
		HResourceID id = 0;
		ReadResourceID(L, 1, id);
		name = id && manager.IsReadableID(id) ? MOR::StrID(id).Text() : "";
	} else {
		const char* text = nullptr;
		error = VEX::LuaReadArg(L, 1, text);
		if (!error)
			name = text;
	}
	// The platform is required, so a single argument passes the count check above and is reported
	// here as a missing number.
	if (!error && (count < 2 || VEX::LuaReadArg(L, 2, platform)))
		error = VEX::ErrExpectedNumber;
	if (error) {
		VEX::LuaReportArgError(L, "VEX::l_GetResourcePossiblePaths", error, 1);
		return 0;
	}
	lua_newtable(L);
	lua_Integer at = 0;
	// Returning true keeps the walk going, so the table receives the candidates in the order
	// visited, numbered from 1. The precache writer returns false from its own callback to stop at
	// the first hit.
	manager.ForEachCandidatePath(name, manager.ResourceIDFromPath(name).second, platform, [&](const char* path) {
		lua_pushstring(L, path);
		lua_rawseti(L, -2, ++at);
		return true;
	});
	return 1;
}

int l_GetAllResourceIDs(lua_State* L)
{
	// Trailing nils are not counted, so a call with an explicit nil behaves like one without
	// arguments.
	int count = lua_gettop(L);
	while (count > 0 && lua_isnil(L, count))
		--count;
	const char* extension = nullptr;
	if (const char* error = count > 1 ? VEX::ErrInvalidArgCount : count == 1 ? VEX::LuaReadArg(L, 1, extension) : nullptr) {
		VEX::LuaReportArgError(L, "VEX::l_GetAllResourceIDs", error, 1);
		return 0;
	}
	MOR::ResourceManager& manager = MOR::GetResourceManager();
	// rfInvalid switches the filter off: the walk then collects ids of entries with and without
	// metadata.
	const int32_t format = extension ? manager.FormatFromExtension(extension) : MOR::rfInvalid;
	// The ids are gathered first and pushed after the walk. Lua calls can raise an error and leave
	// the function, which must not happen while the walk holds its lock.
	std::vector<uint32_t> ids;
	manager.ForEachEntry([&](ResourceEntry& entry) {
		// The walk holds the entry-table lock, under which metadata changes.
		if (format == MOR::rfInvalid || (entry.m_metadata && entry.m_metadata->m_format == format))
			ids.push_back(entry.m_id);
	});
	lua_createtable(L, int(ids.size()), 0);
	for (size_t i = 0; i < ids.size(); ++i) {
		lua_pushinteger(L, ids[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

int l_ReportResources(lua_State* L)
{
	// The callbacks append to this one vector, passed on by reference; an id that two modules
	// report appears twice in the table.
	std::vector<uint32_t> ids;
	s_reportCallbacks.Fire<std::vector<uint32_t>&>(ids);
	lua_createtable(L, int(ids.size()), 0);
	for (size_t i = 0; i < ids.size(); ++i) {
		lua_pushinteger(L, ids[i]);
		lua_rawseti(L, -2, lua_Integer(i + 1));
	}
	return 1;
}

int l_LoadPrecacheMetadata(lua_State* L)
{
	VEX::LuaArgsStatus status;
	const char* path = nullptr;
	int32_t mode = 0;
	VEX::LuaCheckArgs(status, L, path, mode);
	if (!status.ok) {
		VEX::LuaReportArgs(L, "VEX::l_LoadPrecacheMetadata", status);
		return 0;
	}
	// A finished call returns one value, the error text or nil, whereas bad arguments return none.
	if (const char* error = MOR::LoadPrecacheMetadata(path, mode))
		lua_pushstring(L, error);
	else
		lua_pushnil(L);
	return 1;
}

int l_HasRunningRequests(lua_State* L)
{
	lua_pushboolean(L, MOR::GetResourceManager().HasRunningRequests());
	return 1;
}

int l_OnFileChanged(lua_State* L)
{
	const char* path = nullptr;
	// Arguments after the first are ignored.
	if (const char* error = lua_gettop(L) < 1 ? VEX::ErrInvalidArgCount : VEX::LuaReadArg(L, 1, path)) {
		VEX::LuaReportArgError(L, "VEX::l_OnFileChanged", error, 1);
		lua_pushnil(L);
		return 1;
	}
	BT::RecordChangedAssetPath(path);
	return 0;
}

// --- "async" ---------------------------------------------------------------------

// Requests the resource of an id; done when the request completes (at once
// when it is loaded, or for id 0). Results: a handle when loaded, else nil.
class AsyncGetResource : public VEX::AsyncLuaOp {
public:
	// Returns how many values it pushed: none when the id was read, otherwise one, the error text.
	int ReadParams(lua_State* L) override
	{
		if (lua_gettop(L) < 1 || !ReadResourceID(L, 1, m_resourceId)) {
			const char* error = lua_gettop(L) < 1 ? VEX::ErrInvalidArgCount : VEX::ErrExpectedNumber;
			VEX::LuaReportArgError(L, "VEX::AsyncGetResource::ReadParams", error, 1);
			lua_pushstring(L, error);
			return 1;
		}
		return 0;
	}
	bool Start() override
	{
		// Done comes from the completion callback or, when RequestResource returns false, from
		// here. The callback captures this, so the operation has to outlive the request.
		if (!MOR::RequestResource<MOR::IResource, 0>(m_resourceId, m_ref, [this](const ResourceRef&) { Done(); }))
			Done();
		return true;
	}
	// Fetches the reference by id, since PushResults looks at nothing but m_ref.
	void Execute() override { ResourceRef::FromId(m_resourceId, m_ref); }
	int PushResults(lua_State* L) override
	{
		if (!m_ref.Get()) {
			lua_pushnil(L);
			return 1;
		}
		// The handle takes over m_ref, which is empty afterwards, so the results can be pushed
		// once.
		if (!PushResourceHandle(L, m_ref)) {
			VEX::LuaReportArgError(L, "VEX::AsyncGetResource::PushResults", kHandle, 1);
			lua_pushnil(L);
		}
		return 1;
	}

private:
	HResourceID m_resourceId = 0;
	ResourceRef m_ref;
};

// Writes a precache metadata file on an "IO Task" worker. Result: the error
// text, or nil.
class AsyncSaveResourceMetadata : public VEX::AsyncIOTaskOp {
public:
	// Copies path, platform and ids out of the Lua state into members, because Execute runs on a
	// worker and must not depend on Lua's stack or on strings that Lua may collect.
	int ReadParams(lua_State* L) override
	{
		constexpr char kName[] = "VEX::AsyncSaveResourceMetadata::ReadParams";
		VEX::LuaArgsStatus status;
		const char* path = nullptr;
		uint32_t platform = 0;
		VEX::LuaTable names;
		VEX::LuaCheckArgs(status, L, path, platform, names);
		if (!status.ok) {
			VEX::LuaReportArgs(L, kName, status);
			lua_pushstring(L, status.Text());
			return 1;
		}
		m_path = path;
		m_platform = platform;
		const size_t n = lua_rawlen(L, names.index);
		m_ids.reserve(n);
		for (size_t i = 1; i <= n; ++i) {
			lua_rawgeti(L, names.index, lua_Integer(i));
			HResourceID id = 0;
			const int type = lua_type(L, -1);
			// lua_tolstring returns null for other types, so those elements keep id 0 and still
			// take their place in m_ids. Converting a number changes just the copy on the stack,
			// not the script's table; the number 12 thus names the resource "12", not the id 12.
			if (type == LUA_TSTRING || type == LUA_TNUMBER) {
				size_t length = 0;
				const char* text = lua_tolstring(L, -1, &length); // a number becomes its decimal text
				id = MOR::StrID(text, int64_t(length)).m_id;
			}
			m_ids.push_back(id);
			lua_pop(L, 1);
		}
		return 0;
	}
	void Execute() override { m_error = MOR::SavePrecacheMetadata(m_path.c_str(), m_platform, m_ids); }
	int PushResults(lua_State* L) override
	{
		if (m_error)
			lua_pushstring(L, m_error);
		else
			lua_pushnil(L);
		return 1;
	}

private:
	std::string m_path;
	uint32_t m_platform = 0;
	std::vector<HResourceID> m_ids;
	const char* m_error = nullptr;
};

constexpr luaL_Reg kResourceMethods[] = {
	{"GetID", l_ResourceGetID},
	{"GetMetadata", l_GetResourceObjMetadata},
	{"ReleaseRef", l_ResourceReleaseRef},
};

constexpr luaL_Reg kResourceManagerFunctions[] = {
	{"GetResourceID", l_GetResourceID},
	{"GetResource", l_GetResource},
	{"GetMetadata", l_GetResourceMetadata},
	{"GetResourceIDAsString", l_GetResourceIDAsString},
	{"GetResourcePath", l_GetResourcePath},
	{"GetResourcePossiblePaths", l_GetResourcePossiblePaths},
	{"GetAllResourceIDs", l_GetAllResourceIDs},
	{"ReportResources", l_ReportResources},
	{"LoadPrecacheMetadata", l_LoadPrecacheMetadata},
	{"HasRunningRequests", l_HasRunningRequests},
	{"OnFileChanged", l_OnFileChanged},
};

void RegisterResourceFunctions(lua_State* L)
{
	luaL_newmetatable(L, kResourceMetatable);
	// The metatable is its own __index, so a method looked up on a handle is found among the
	// functions stored in it below.
	lua_pushvalue(L, -1);
	lua_setfield(L, -2, "__index");
	for (const luaL_Reg& method : kResourceMethods) {
		lua_pushcfunction(L, method.func);
		lua_setfield(L, -2, method.name);
	}
	lua_pop(L, 1);

	VEX::LuaGetGlobalTable(L, "ResourceManager");
	for (const luaL_Reg& function : kResourceManagerFunctions) {
		lua_pushcfunction(L, function.func);
		lua_setfield(L, -2, function.name);
	}
	lua_pop(L, 1);

	VEX::LuaGetGlobalTable(L, "async");
	lua_pushcfunction(L, VEX::LuaStartAsyncOp<AsyncGetResource>);
	lua_setfield(L, -2, "AsyncGetResource");
	lua_pushcfunction(L, VEX::LuaStartAsyncOp<AsyncSaveResourceMetadata>);
	lua_setfield(L, -2, "AsyncSaveResourceMetadata");
	lua_pop(L, 1);

	VEX::LuaGetGlobalTable(L, "const");
	// The modes come from the enum itself, so the values scripts pass agree with the switch in the
	// precache reader.
	for (const auto& [name, value] : {std::pair{"InvalidResourceID", 0}, std::pair{"PrecacheDontCheck", int(MOR::PrecacheDontCheck)},
									  std::pair{"PrecacheCheckExists", int(MOR::PrecacheCheckExists)},
									  std::pair{"PrecacheCheckUpToDate", int(MOR::PrecacheCheckUpToDate)}}) {
		lua_pushinteger(L, value);
		lua_setfield(L, -2, name);
	}
	lua_pop(L, 1);
}

VEX::LuaModuleRegistration s_crResourceRegistration("000 crResource", RegisterResourceFunctions);

} // namespace

bool PushResourceHandle(lua_State* L, ResourceRef& ref)
{
	ResourceEntry* entry = ref.GetEntry();
	if (!entry)
		return false;
	// The type id is copied out inside the callback, so the metadata is not used after
	// ReadMetadata returns.
	MOR::StrID kind;
	MOR::GetResourceManager().ReadMetadata(*entry, [&kind](const MOR::IResourceMetadata* metadata) {
		if (metadata)
			kind = metadata->GetTypeId();
	});
	// The reference is built in place in memory that Lua owns. The empty entry was turned away
	// above, before anything was pushed, which is what lets callers push nil on failure.
	new (lua_newuserdata(L, sizeof(ResourceRef))) ResourceRef(std::move(ref));
	// The kind's own metatable, when it registered one.
	if (kind.m_id == 0 || luaL_getmetatable(L, kind.Text()) != LUA_TTABLE) {
		// luaL_getmetatable pushes nil for a name that is not registered, and that value must come
		// off first. For kind 0 the condition stopped early and nothing was pushed.
		if (kind.m_id != 0)
			lua_pop(L, 1);
		luaL_getmetatable(L, kResourceMetatable);
	}
	lua_setmetatable(L, -2);
	return true;
}

ResourceRef* CheckResourceHandle(lua_State* L, int index)
{
	// Light userdata has a type of its own and fails here, as does a block too small to hold a
	// reference.
	if (lua_type(L, index) != LUA_TUSERDATA || lua_rawlen(L, index) < sizeof(ResourceRef))
		return nullptr;
	// A relative index such as -1 would point elsewhere after the pushes below.
	index = lua_absindex(L, index);
	const int top = lua_gettop(L);
	// Walks from the value to its metatable, then to that table's metatable, until "Resource"
	// turns up. With top 3, "Resource" lies at 4 and the walked value at 5; a step pushes the next
	// metatable and removes the one beneath, so the height stays 5. A handle with the base
	// metatable is found in the first step, one whose kind's metatable has "Resource" as its
	// metatable in the second.
	luaL_getmetatable(L, kResourceMetatable);
	lua_pushvalue(L, index);
	bool found = false;
	for (int depth = 0; !found && depth < kMaxResourceMetatableDepth && lua_getmetatable(L, -1); ++depth) {
		lua_remove(L, -2);
		found = lua_rawequal(L, -1, top + 1);
	}
	// Drops whatever the walk left, on success and failure alike, so the caller's stack is
	// unchanged.
	lua_settop(L, top);
	return found ? static_cast<ResourceRef*>(lua_touserdata(L, index)) : nullptr;
}

const char* ReadResourceIDArgument(lua_State* L, HResourceID& id)
{
	if (lua_gettop(L) != 1)
		return VEX::ErrInvalidArgCount;
	return ReadResourceID(L, 1, id) ? nullptr : VEX::ErrExpectedNumber;
}

void AddResourceReportCallback(const char* module, ResourceReportCallback callback)
{
	s_reportCallbacks.Add(module, callback);
}

void RecordChangedAssetPath(const char* path)
{
	if (RenderEngine* engine = g_RenderEngine.load()) {
		engine->AddChangedAssetPath(path);
		return;
	}
	std::lock_guard lock(s_changedPathsLock);
	// The comparison is exact, so two spellings of one path count as two.
	if (std::find(s_changedPaths.begin(), s_changedPaths.end(), path) == s_changedPaths.end())
		s_changedPaths.emplace_back(path);
}

std::vector<std::string> TakeChangedAssetPaths()
{
	std::vector<std::string> paths;
	{
		// The lock covers just the exchange and is free again before the engine is called.
		std::lock_guard lock(s_changedPathsLock);
		paths = std::exchange(s_changedPaths, {});
	}
	// With a and b recorded here and b and c in the engine's list, the result is a, b, c.
	if (RenderEngine* engine = g_RenderEngine.load())
		for (std::string& path : engine->TakeChangedAssetPaths())
			if (std::find(paths.begin(), paths.end(), path) == paths.end())
				paths.push_back(std::move(path));
	return paths;
}

} // namespace BT
