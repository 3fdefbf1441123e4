#include "VEX/objects/luaGameObject.h"

#include "VEX/objects/geClass.h"
#include "VEX/objects/geObject.h"
#include "VEX/script/luaCall.h"
#include "VEX/script/luaState.h"
#include "VEX/script/luaThreads.h"

namespace VEX {
// Null: the object module's model of the arena's records.
static IGameObjectModel* s_model = nullptr;

void SetGameObjectModel(IGameObjectModel* model) { s_model = model; }
IGameObjectModel& GetGameObjectModel() { return s_model ? *s_model : ArenaGameObjectModel(); }

void* LuaToCObject(lua_State* L, int index)
{
	if (lua_type(L, index) != LUA_TTABLE)
		return nullptr;
	lua_pushboolean(L, 1);
	lua_rawget(L, index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index);
	void* record = lua_touserdata(L, -1); // a light userdata's pointer or a full one's payload
	lua_pop(L, 1);
	return record;
}

GameObject* LuaToLiveGameObject(void* record)
{
	IGameObjectModel& model = GetGameObjectModel();
	if (!record || !model.IsGameObject(record) || !model.GetClass(record))
		return nullptr;
	return static_cast<GameObject*>(record);
}

bool SummarizeGameObject(const void* record, GameObjectSummary& out)
{
	return record && GetGameObjectModel().Summarize(record, out);
}

void PushCObject(lua_State* L, GameObject* object) { GetGameObjectModel().PushObject(L, object); }

// --- The script object link ---------------------------------------------------------------

int RawGetGlobal(lua_State* L, const char* name)
{
	lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
	lua_pushstring(L, name);
	const int type = lua_rawget(L, -2);
	lua_remove(L, -2);
	return type;
}

void PushObjectTable(lua_State* L, GameObject* object)
{
	if (!object || !object->IsAlive()) {
		lua_pushnil(L);
		return;
	}
	if (RawGetGlobal(L, "__cobjectToCObject") != LUA_TTABLE) {
		lua_pop(L, 1);
		lua_pushnil(L);
		return;
	}
	const int map = lua_gettop(L);
	if (lua_rawgetp(L, map, object) == LUA_TNIL) {
		lua_pop(L, 1);
		const MOR::StrID className = object->GetClassName();
		if (className.IsEmpty()) {
			lua_pushnil(L);
		} else {
			lua_createtable(L, 0, 1);
			lua_pushboolean(L, 1);
			lua_pushlightuserdata(L, object);
			lua_rawset(L, -3);
			lua_pushvalue(L, -1);
			lua_rawsetp(L, map, object);
			if (RawGetGlobal(L, className.Text()) == LUA_TTABLE)
				lua_setmetatable(L, -2);
			else
				lua_pop(L, 1);
		}
	}
	lua_remove(L, map);
}

namespace {

// A live record whose class index names a class record, else null.
GameObject* AcceptedResult(lua_State* L, int index)
{
	void* record = LuaToCObject(L, index);
	if (!record || !IsArenaRecord(record))
		return nullptr;
	auto* object = static_cast<GameObject*>(record);
	return object->IsAlive() && object->GetStaticClass() ? object : nullptr;
}

// One hook call: the handler and the global, the arguments pushed by push,
// one result read by read when the call succeeded; the stack as it was.
template <class Push, class Read>
bool CallHook(lua_State* L, const char* name, int nargs, const Push& push, const Read& read)
{
	if (!L)
		L = GetCurrentScriptState();
	if (!L)
		return false;
	const int top = lua_gettop(L);
	LuaGetFunction(L, nullptr, name);
	push(L);
	const bool ok = LuaCallFunction(L, name, nargs, 1, 0) == LUA_OK;
	if (ok)
		read(L);
	lua_settop(L, top);
	return ok;
}

// A record moved to a new block (its components changed) keeps its script
// table: the table's link and its entry in the scripts' map follow the
// replacement, so that the scripts' handle stays the same live object.
void RelinkObjectTable(GameObject* old, GameObject* replacement)
{
	lua_State* L = GetMainLuaState();
	if (!L || !lua_checkstack(L, 6))
		return;
	const int top = lua_gettop(L);
	const int map = top + 1, table = top + 2;
	if (RawGetGlobal(L, "__cobjectToCObject") == LUA_TTABLE && lua_rawgetp(L, map, old) == LUA_TTABLE) {
		lua_pushboolean(L, 1);
		lua_rawget(L, table);
		const bool linked = lua_touserdata(L, -1) == old;
		lua_pop(L, 1);
		if (linked) {
			lua_pushboolean(L, 1);
			lua_pushlightuserdata(L, replacement);
			lua_rawset(L, table);
			lua_pushvalue(L, table);
			lua_rawsetp(L, map, replacement);
			lua_pushnil(L);
			lua_rawsetp(L, map, old);
		}
	}
	lua_settop(L, top);
}

const bool s_relinkRegistered = [] {
	RegisterObjectReplaceHandler("luaGameObject", RelinkObjectTable);
	return true;
}();

} // namespace

bool CreateLuaObject(GameObject* object, lua_State* L)
{
	return CallHook(
		L, "CreateLuaObject", 1, [object](lua_State* S) { PushCObject(S, object); }, [](lua_State*) {});
}

bool CallCCopyProperties(lua_State* L, GameObject*& result, GameObject* source)
{
	return CallHook(
		L, "CCopyProperties", 2,
		[&](lua_State* S) {
			PushCObject(S, result);
			PushCObject(S, source);
		},
		[&](lua_State* S) {
			if (GameObject* copy = AcceptedResult(S, -1))
				result = copy;
		});
}

bool CallGetPlaceHolderParticle(lua_State* L, GameObject*& out, GameObject* object)
{
	return CallHook(
		L, "GetPlaceHolderParticle", 1, [object](lua_State* S) { PushCObject(S, object); },
		[&out](lua_State* S) {
			if (GameObject* particle = AcceptedResult(S, -1))
				out = particle;
		});
}

bool CallChangeClassMeta(lua_State* L, GameObject* object, MOR::StrID className)
{
	const CStaticClass* cls = object->GetStaticClass();
	if (!cls || !(cls->m_classFlags & cfLuaObject))
		return true;
	return CallHook(
		L, "ChangeClassMeta", 2,
		[&](lua_State* S) {
			PushCObject(S, object);
			if (className.IsEmpty())
				lua_pushnil(S);
			else
				lua_pushstring(S, className.Text());
		},
		[](lua_State*) {});
}

} // namespace VEX
