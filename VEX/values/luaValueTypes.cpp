/*
 * Registers native value types with Lua and carries points, boxes and quaternions between C++ and
 * script userdata. RegisterLuaValueType fills a metatable and writes its registry reference into a
 * shared variable. The readers pass that reference along to recognise a value and the push
 * functions pass it to tag a new one, so a type must be registered before its values are made. A
 * push copies the native value into the new userdata.
 */
#include "VEX/values/luaValueTypes.h"

#include "VEX/script/luaArgs.h"

namespace VEX {

int g_LuaPointMetaRef = LUA_NOREF;
int g_LuaBoxMetaRef = LUA_NOREF;
int g_LuaQuaternionMetaRef = LUA_NOREF;
int g_LuaGridMetaRef = LUA_NOREF;
int g_LuaGridRefMetaRef = LUA_NOREF;

constinit lua_CFunction g_LuaPointSetStepZ = nullptr;

void RegisterLuaValueType(lua_State* L, const char* metaName, const LuaValueTypeRow* methods, int methodCount,
	const LuaValueTypeRow* globals, int globalCount, int& ref)
{
	luaL_newmetatable(L, metaName);
	// The metatable is its own __index, so value:name() finds the rows stored below.
	lua_pushvalue(L, -1);
	lua_setfield(L, -2, "__index");
	for (int i = 0; i < methodCount; ++i) {
		if (!methods[i].function)
			continue;
		lua_pushcfunction(L, methods[i].function);
		lua_setfield(L, -2, methods[i].name);
	}
	lua_pushboolean(L, 1);
	lua_setfield(L, -2, "__persist");
	// A second registration on the same state finds the metatable under the
	// reference it has: the reference stays, and no registry slot is spent.
	bool kept = false;
	// A reference left from another Lua state may name an unrelated slot here, so it counts only
	// if that slot holds this very table.
	if (ref != LUA_NOREF && ref != LUA_REFNIL) {
		lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
		kept = lua_rawequal(L, -1, -2);
		lua_pop(L, 1);
	}
	if (kept)
		lua_pop(L, 1);
	else
		ref = luaL_ref(L, LUA_REGISTRYINDEX);

	lua_pushglobaltable(L);
	for (int i = 0; i < globalCount; ++i) {
		if (!globals[i].function)
			continue;
		lua_pushcfunction(L, globals[i].function);
		lua_setfield(L, -2, globals[i].name);
	}
	lua_pop(L, 1);
}

const MOR::Point* LuaToPoint(lua_State* L, int index)
{
	return static_cast<const MOR::Point*>(LuaTestUserData(L, index, g_LuaPointMetaRef));
}

const MOR::Box* LuaToBox(lua_State* L, int index)
{
	return static_cast<const MOR::Box*>(LuaTestUserData(L, index, g_LuaBoxMetaRef));
}

const MOR::Point& LuaCheckPoint(lua_State* L, int index)
{
	const MOR::Point* p = LuaToPoint(L, index);
	// luaL_argerror does not return, so the dereference below is reached only with a payload.
	if (!p)
		luaL_argerror(L, index, "'point' expected");
	return *p;
}

const MOR::Box& LuaCheckBox(lua_State* L, int index)
{
	const MOR::Box* b = LuaToBox(L, index);
	if (!b)
		luaL_argerror(L, index, "'box' expected");
	return *b;
}

const MOR::Quat* LuaToQuaternion(lua_State* L, int index)
{
	return static_cast<const MOR::Quat*>(LuaTestUserData(L, index, g_LuaQuaternionMetaRef));
}

void LuaPushPoint(lua_State* L, const MOR::Point& p)
{
	*static_cast<MOR::Point*>(LuaNewUserData(L, sizeof(MOR::Point), g_LuaPointMetaRef)) = p;
}

void LuaPushBox(lua_State* L, const MOR::Box& b)
{
	*static_cast<MOR::Box*>(LuaNewUserData(L, sizeof(MOR::Box), g_LuaBoxMetaRef)) = b;
}

void LuaPushQuaternion(lua_State* L, const MOR::Quat& q)
{
	*static_cast<MOR::Quat*>(LuaNewUserData(L, sizeof(MOR::Quat), g_LuaQuaternionMetaRef)) = q;
}

} // namespace VEX
