#include "VEX/luaPStr.h"

#include "MOR/crAlloc.h"
#include "VEX/luaArgs.h"
#include "VEX/luaLibs.h"

#include <cstring>

namespace VEX {

int g_LuaPStrMetaRef = LUA_NOREF;

bool LuaPStr::Reserve(size_t n)
{
	if (n <= m_capacity)
		return true;
	size_t capacity = 2 * m_capacity > n ? 2 * m_capacity : n;
	char* data = static_cast<char*>(MorRealloc(m_data, capacity));
	if (!data && capacity != n) {
		capacity = n;
		data = static_cast<char*>(MorRealloc(m_data, capacity));
	}
	if (!data)
		return false;
	m_data = data;
	m_capacity = capacity;
	return true;
}

bool LuaPStr::Append(const void* data, size_t n)
{
	if (!Reserve(m_size + n))
		return false;
	if (n)
		memcpy(m_data + m_size, data, n);
	m_size += n;
	return true;
}

LuaPStr* lua_topstr(lua_State* L, int index) { return static_cast<LuaPStr*>(LuaTestUserData(L, index, g_LuaPStrMetaRef)); }

const char* LuaToStringOrPStr(lua_State* L, int index, size_t* length)
{
	if (lua_type(L, index) == LUA_TSTRING)
		return lua_tolstring(L, index, length);
	const LuaPStr* pstr = lua_topstr(L, index);
	if (!pstr)
		return nullptr;
	if (length)
		*length = pstr->m_size;
	return pstr->m_data ? pstr->m_data : "";
}

// Only the pstr metatable carries it, so the value needs no test.
static int l_pstr_gc(lua_State* L)
{
	if (auto* pstr = static_cast<LuaPStr*>(lua_touserdata(L, 1))) {
		MorFree(pstr->m_data);
		*pstr = {};
	}
	return 0;
}

// The type and its finaliser; its script methods come with the module that
// builds the byte-buffer functions.
void RegisterLuaPStr(lua_State* L)
{
	luaL_newmetatable(L, "LuaPStr");
	lua_pushcfunction(L, l_pstr_gc);
	lua_setfield(L, -2, "__gc");
	g_LuaPStrMetaRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

} // namespace VEX
