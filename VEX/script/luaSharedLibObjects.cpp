// The shared library's fast paths for the scripts' class system (property
// getters and setters, members through the class chain, kind tests), deep
// table comparison, key paths, backward array iteration, array copies and
// light userdata made from integers.
//
// A class chain runs from a value's metatable through the "__index" table
// of each link's metatable. A chain that loops back on itself is reported
// and the function answers nil instead of walking forever.
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaError.h"
#include "VEX/script/luaSharedLib.h"

#include <cstring>
#include <utility>
#include <vector>

namespace VEX {

namespace {

// Pushes the member of the table at obj under the key at key (both
// absolute): the object's own field, then each chain table's, read raw.
// Pushes nothing and returns false when there is none; sets looped when the
// chain came back to a table it had passed.
bool PushMember(lua_State* L, int obj, int key, bool& looped)
{
	lua_pushvalue(L, key);
	if (lua_rawget(L, obj) != LUA_TNIL)
		return true;
	lua_pop(L, 1);
	lua_pushvalue(L, obj);
	// Brent's cycle test: the pointer saved at each power of two steps.
	const void* saved = nullptr;
	for (uint64_t power = 1, steps = 0;;) {
		if (!lua_getmetatable(L, -1)) {
			lua_pop(L, 1);
			return false;
		}
		lua_pushvalue(L, lua_upvalueindex(2));
		lua_rawget(L, -2);
		lua_replace(L, -3);
		lua_pop(L, 1);
		if (!lua_istable(L, -1)) {
			lua_pop(L, 1);
			return false;
		}
		const void* link = lua_topointer(L, -1);
		if (link == saved) {
			looped = true;
			lua_pop(L, 1);
			return false;
		}
		if (++steps == power) {
			saved = link;
			power *= 2;
			steps = 0;
		}
		lua_pushvalue(L, key);
		if (lua_rawget(L, -2) != LUA_TNIL) {
			lua_remove(L, -2);
			return true;
		}
		lua_pop(L, 1);
	}
}

int ReportLoop(lua_State* L, const char* name)
{
	LuaReportArgError(L, name, "class chain loops", 1);
	lua_pushnil(L);
	return 1;
}

// Pushes the member named by the method table (upvalue 1) for prop, when
// that name exists as a member of obj.
bool PushNamedMethod(lua_State* L, bool& looped)
{
	lua_pushvalue(L, 2);
	lua_gettable(L, lua_upvalueindex(1));
	if (lua_isnil(L, -1)) {
		lua_pop(L, 1);
		return false;
	}
	const int name = lua_gettop(L);
	const bool found = PushMember(L, 1, name, looped);
	lua_remove(L, name);
	return found;
}

int l_PropObjGetProperty(lua_State* L)
{
	if (!lua_istable(L, 1) || !lua_isstring(L, 2)) {
		LuaReportArgError(L, "VEX::l_PropObjGetProperty", "lua_istable(L, 1) && lua_isstring(L, 2)", 1);
		lua_pushnil(L);
		return 1;
	}
	lua_settop(L, 2);
	bool looped = false;
	if (PushNamedMethod(L, looped)) {
		lua_pushvalue(L, 1);
		lua_call(L, 1, 1);
		return 1;
	}
	if (looped)
		return ReportLoop(L, "VEX::l_PropObjGetProperty");
	if (PushMember(L, 1, 2, looped))
		return 1;
	return looped ? ReportLoop(L, "VEX::l_PropObjGetProperty") : 0;
}

int l_PropObjSetProperty(lua_State* L)
{
	if (!lua_istable(L, 1) || !lua_isstring(L, 2)) {
		LuaReportArgError(L, "VEX::l_PropObjSetProperty", "lua_istable(L, 1) && lua_isstring(L, 2)", 1);
		lua_pushnil(L);
		return 1;
	}
	lua_settop(L, 3);
	bool looped = false;
	if (PushNamedMethod(L, looped)) {
		lua_pushvalue(L, 1);
		lua_pushvalue(L, 3);
		lua_call(L, 2, 0);
		return 0;
	}
	if (looped)
		return ReportLoop(L, "VEX::l_PropObjSetProperty");
	lua_pushvalue(L, 2);
	lua_pushvalue(L, 3);
	lua_rawset(L, 1);
	return 0;
}

int l_PropObjHasMember(lua_State* L)
{
	if (!lua_istable(L, 1) || !(lua_isstring(L, 2) || lua_isboolean(L, 2))) {
		LuaReportArgError(L, "VEX::l_PropObjHasMember", "lua_istable(L, 1) && (lua_isstring(L, 2) || lua_isboolean(L, 2))",
			1);
		lua_pushnil(L);
		return 1;
	}
	lua_settop(L, 2);
	bool looped = false;
	if (PushMember(L, 1, 2, looped)) {
		lua_pushboolean(L, true);
		return 1;
	}
	return looped ? ReportLoop(L, "VEX::l_PropObjHasMember") : 0;
}

int l_ObjectClass(lua_State* L)
{
	if (!lua_istable(L, 1))
		return 0;
	lua_pushvalue(L, lua_upvalueindex(1));
	return lua_gettable(L, 1) == LUA_TSTRING ? 1 : 0;
}

// Whether the value at top - 1's ancestors set (upvalue 2, read through
// metamethods from the table at t) holds name (index 2) raw; pushes that
// entry when it is a table's.
bool PushAncestor(lua_State* L, int t)
{
	lua_pushvalue(L, lua_upvalueindex(2));
	if (lua_gettable(L, t) != LUA_TTABLE) {
		lua_pop(L, 1);
		return false;
	}
	lua_pushvalue(L, 2);
	lua_rawget(L, -2);
	lua_remove(L, -2);
	return true;
}

bool IsClassName(lua_State* L, int t)
{
	lua_pushvalue(L, lua_upvalueindex(1));
	const bool match = lua_gettable(L, t) == LUA_TSTRING && lua_rawequal(L, -1, 2);
	lua_pop(L, 1);
	return match;
}

int l_IsKindOf(lua_State* L)
{
	if (lua_gettop(L) != 2 || !lua_istable(L, 1) || lua_type(L, 2) != LUA_TSTRING)
		return 0;
	lua_pushvalue(L, lua_upvalueindex(1));
	if (lua_gettable(L, 1) != LUA_TSTRING)
		return 0;
	if (lua_rawequal(L, -1, 2)) {
		lua_pushboolean(L, true);
		return 1;
	}
	lua_pop(L, 1);
	return PushAncestor(L, 1) ? 1 : 0;
}

int l_FindFirstIsKindOf(lua_State* L)
{
	if (lua_gettop(L) != 2 || !lua_istable(L, 1) || lua_type(L, 2) != LUA_TSTRING)
		return 0;
	for (lua_Integer i = 1;; ++i) {
		const int type = lua_rawgeti(L, 1, i);
		if (type == LUA_TNIL)
			return 0;
		if (type == LUA_TTABLE) {
			const int v = lua_gettop(L);
			if (IsClassName(L, v))
				return 1;
			if (PushAncestor(L, v)) {
				const bool found = lua_toboolean(L, -1);
				lua_pop(L, 1);
				if (found)
					return 1;
			}
		}
		lua_pop(L, 1);
	}
}

int l_SetObjPropertyList(lua_State* L)
{
	if (!lua_istable(L, 1) || !lua_istable(L, 2))
		return 0;
	lua_settop(L, 2);
	lua_pushvalue(L, lua_upvalueindex(1));
	lua_gettable(L, 1);
	const lua_Integer n = lua_Integer(lua_rawlen(L, 2));
	for (lua_Integer i = 1; i <= n; i += 2) {
		lua_pushvalue(L, 3);
		lua_pushvalue(L, 1);
		lua_rawgeti(L, 2, i);
		lua_rawgeti(L, 2, i + 1);
		lua_call(L, 3, 0);
	}
	return 0;
}

// --- compare ---------------------------------------------------------------------------

struct Compare {
	lua_State* L;
	bool ignoreMetatables;
	bool looped = false;
	std::vector<std::pair<const void*, const void*>> path; // the table pairs being compared

	// The values at absolute indexes a and b.
	bool Equal(int a, int b, int64_t limit)
	{
		if (lua_compare(L, a, b, LUA_OPEQ))
			return true;
		if (!lua_istable(L, a) || !lua_istable(L, b))
			return false;
		if (limit == 0)
			return true;
		if (!lua_checkstack(L, 4))
			return false;
		const std::pair<const void*, const void*> pair{lua_topointer(L, a), lua_topointer(L, b)};
		for (const auto& p : path) {
			if (p == pair) {
				looped = true;
				return false;
			}
		}
		if (!ignoreMetatables) {
			const bool ma = lua_getmetatable(L, a), mb = lua_getmetatable(L, b);
			const bool same = ma == mb && (!ma || lua_rawequal(L, -1, -2));
			lua_pop(L, int(ma) + int(mb));
			if (!same)
				return false;
		}
		// Every key of a has a value in b.
		lua_pushnil(L);
		while (lua_next(L, a)) {
			lua_pop(L, 1);
			lua_pushvalue(L, -1);
			if (lua_rawget(L, b) == LUA_TNIL) {
				lua_pop(L, 2);
				return false;
			}
			lua_pop(L, 1);
		}
		// Every key of b has an equal value in a.
		path.push_back(pair);
		bool equal = true;
		lua_pushnil(L);
		while (equal && lua_next(L, b)) {
			lua_pushvalue(L, -2);
			if (lua_rawget(L, a) == LUA_TNIL)
				equal = false;
			else
				equal = Equal(lua_gettop(L), lua_gettop(L) - 1, limit - 1);
			lua_pop(L, 2);
		}
		if (!equal)
			lua_pop(L, 1); // the key of the pair that differed
		path.pop_back();
		return equal && !looped;
	}
};

int l_compare(lua_State* L)
{
	lua_settop(L, 4);
	const int64_t depth = lua_tointeger(L, 3);
	Compare compare{L, bool(lua_toboolean(L, 4)), false, {}};
	const int top = lua_gettop(L);
	const bool equal = compare.Equal(1, 2, depth == 0 ? -1 : depth - 1);
	lua_settop(L, top);
	if (compare.looped) {
		LuaReportArgError(L, "VEX::l_compare", "tables refer back to themselves", 1);
		lua_pushnil(L);
		return 1;
	}
	lua_pushboolean(L, equal);
	return 1;
}

int l_compute(lua_State* L)
{
	const int n = lua_gettop(L);
	if (n < 2)
		return n;
	lua_pushvalue(L, 1);
	for (int i = 2; i <= n; ++i) {
		switch (lua_type(L, i)) {
		case LUA_TBOOLEAN:
		case LUA_TNUMBER:
		case LUA_TSTRING:
			if (!lua_istable(L, -1))
				return 0;
			lua_pushvalue(L, i);
			lua_gettable(L, -2);
			lua_remove(L, -2);
			break;
		case LUA_TTABLE:
			lua_pushvalue(L, -1);
			lua_gettable(L, i);
			lua_remove(L, -2);
			break;
		case LUA_TFUNCTION: {
			const int current = lua_gettop(L);
			lua_pushvalue(L, i);
			lua_insert(L, current);
			for (int j = i + 1; j <= n; ++j)
				lua_pushvalue(L, j);
			const int base = current - 1;
			lua_call(L, n - i + 1, LUA_MULTRET);
			return lua_gettop(L) - base;
		}
		default:
			break;
		}
	}
	return 1;
}

int RipairsStep(lua_State* L)
{
	const lua_Integer i = lua_tointeger(L, 2);
	if (i <= 1)
		return 0;
	lua_pushinteger(L, i - 1);
	lua_geti(L, 1, i - 1);
	return 2;
}

int RipairsNone(lua_State*) { return 0; }

int l_ripairs(lua_State* L)
{
	const int type = lua_type(L, 1);
	if (type == LUA_TNIL || type == LUA_TBOOLEAN) {
		lua_pushcfunction(L, RipairsNone);
		return 1;
	}
	luaL_checktype(L, 1, LUA_TTABLE);
	lua_pushcfunction(L, RipairsStep);
	lua_pushvalue(L, 1);
	lua_len(L, 1);
	const lua_Integer n = lua_tointeger(L, -1);
	lua_pop(L, 1);
	lua_pushinteger(L, n + 1);
	return 3;
}

int l_SetArray(lua_State* L)
{
	if (!lua_istable(L, 1) || !lua_istable(L, 2))
		return 0;
	const lua_Integer n = lua_Integer(lua_rawlen(L, 2));
	for (lua_Integer i = 1; i <= n; ++i) {
		lua_rawgeti(L, 2, i);
		lua_rawseti(L, 1, i);
	}
	return 0;
}

// Only a full userdata's own block is read: any other address (a light
// userdata made from a number above all) may point anywhere.
int l_GetObjPtr(lua_State* L)
{
	if (lua_gettop(L) != 1) {
		LuaReportArgError(L, "VEX::l_GetObjPtr", "lua_gettop(L) == 1", 1);
		lua_pushinteger(L, 0);
		return 1;
	}
	int32_t value = 0;
	if (lua_type(L, 1) == LUA_TUSERDATA && lua_rawlen(L, 1) >= sizeof value)
		memcpy(&value, lua_touserdata(L, 1), sizeof value);
	lua_pushinteger(L, value);
	return 1;
}

int l_LightUserData(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TNUMBER)
		return 0;
	lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t(lua_tointeger(L, 1))));
	return 1;
}

int l_LightUserDataValue(lua_State* L)
{
	if (lua_type(L, 1) != LUA_TLIGHTUSERDATA)
		return 0;
	lua_pushinteger(L, lua_Integer(reinterpret_cast<uintptr_t>(lua_touserdata(L, 1))));
	return 1;
}

int l_LightUserDataSetMetatable(lua_State* L)
{
	if (!lua_istable(L, 1) && !lua_isnil(L, 1)) {
		LuaReportArgError(L, "VEX::l_LightUserDataSetMetatable", "lua_istable(L, 1) || lua_isnil(L, 1)", 1);
		return 0;
	}
	lua_settop(L, 1);
	lua_pushlightuserdata(L, nullptr);
	lua_insert(L, 1);
	lua_setmetatable(L, 1);
	return 0;
}

} // namespace

void RegisterTableUtilityFunctions(lua_State* L)
{
	static const luaL_Reg functions[] = {
		{"compare", l_compare},
		{"compute", l_compute},
		{"ripairs", l_ripairs},
		{"SetArray", l_SetArray},
		{"GetObjPtr", l_GetObjPtr},
		{"LightUserData", l_LightUserData},
		{"LightUserDataValue", l_LightUserDataValue},
		{"LightUserDataSetMetatable", l_LightUserDataSetMetatable},
		{nullptr, nullptr},
	};
	lua_pushglobaltable(L);
	luaL_setfuncs(L, functions, 0);
	lua_pop(L, 1);
}

// Each closure carries its fixed values as upvalues 1 and 2.
static void SetClosure(lua_State* L, const char* name, lua_CFunction f, int upvalues)
{
	lua_pushcclosure(L, f, upvalues);
	lua_setglobal(L, name);
}

void RegisterPropertyObjectFunctions(lua_State* L)
{
	lua_pushliteral(L, "class");
	lua_pushliteral(L, "__ancestors");
	SetClosure(L, "IsKindOf", l_IsKindOf, 2);
	lua_pushliteral(L, "class");
	lua_pushliteral(L, "__ancestors");
	SetClosure(L, "FindFirstIsKindOf", l_FindFirstIsKindOf, 2);
	lua_pushliteral(L, "class");
	SetClosure(L, "ObjectClass", l_ObjectClass, 1);
	lua_pushliteral(L, "SetProperty");
	SetClosure(L, "SetObjPropertyList", l_SetObjPropertyList, 1);

	lua_newtable(L);
	lua_pushvalue(L, -1);
	lua_setglobal(L, "PropertySetMethod");
	lua_pushliteral(L, "__index");
	SetClosure(L, "PropObjSetProperty", l_PropObjSetProperty, 2);
	lua_newtable(L);
	lua_pushvalue(L, -1);
	lua_setglobal(L, "PropertyGetMethod");
	lua_pushliteral(L, "__index");
	SetClosure(L, "PropObjGetProperty", l_PropObjGetProperty, 2);
	lua_pushboolean(L, true);
	lua_pushliteral(L, "__index");
	SetClosure(L, "PropObjHasMember", l_PropObjHasMember, 2);
}

} // namespace VEX
