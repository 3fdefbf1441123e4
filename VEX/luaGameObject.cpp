/*
 * Links script tables to native object records, with the arena's model answering whenever no other
 * is installed.
 */
#include "VEX/luaGameObject.h"

#include "VEX/geObject.h"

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
	// The pushed key moves relative indices by one: a table at -1 is now at -2. Positive and
	// pseudo-indices stay as they are.
	lua_rawget(L, index < 0 && index > LUA_REGISTRYINDEX ? index - 1 : index);
	void* record = lua_touserdata(L, -1); // a light userdata's pointer or a full one's payload
	lua_pop(L, 1);
	return record;
}

GameObject* LuaToLiveGameObject(void* record)
{
	IGameObjectModel& model = GetGameObjectModel();
	// The order matters: the class is asked for only once the record is known to be a game object.
	if (!record || !model.IsGameObject(record) || !model.GetClass(record))
		return nullptr;
	return static_cast<GameObject*>(record);
}

bool SummarizeGameObject(const void* record, GameObjectSummary& out)
{
	return record && GetGameObjectModel().Summarize(record, out);
}

void PushCObject(lua_State* L, GameObject* object) { GetGameObjectModel().PushObject(L, object); }

} // namespace VEX
