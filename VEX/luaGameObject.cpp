// The game-object model is not part of this build yet: no record is a game
// object. The object module takes over the last three definitions.
#include "VEX/luaGameObject.h"

namespace VEX {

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

GameObject* LuaToLiveGameObject(void*) { return nullptr; }

bool SummarizeGameObject(const void*, GameObjectSummary&) { return false; }

void PushCObject(lua_State* L, GameObject*) { lua_pushnil(L); }

} // namespace VEX
