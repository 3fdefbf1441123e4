#include "VEX/luaGameObject.h"

namespace VEX {
namespace {

// The model before the object module installs its own: no game objects.
class CNoGameObjects final : public IGameObjectModel {
public:
	bool IsGameObject(const void*) override { return false; }
	CStaticClass* GetClass(const void*) override { return nullptr; }
	CStaticClass* FindClass(MOR::StrID) override { return nullptr; }
	Entity* GetEntity(GameObject*) override { return nullptr; }
	MOR::Point GetVisualPos(GameObject*) override { return MOR::InvalidPoint; }
	MOR::Point GetStoredPos(GameObject*, bool& noHeight) override
	{
		noHeight = false;
		return MOR::InvalidPoint;
	}
	int32_t GetAngle(void*) override { return 0; }
	void PushObject(lua_State* L, GameObject*) override { lua_pushnil(L); }
	bool Summarize(const void*, GameObjectSummary&) override { return false; }
};

CNoGameObjects s_none;
IGameObjectModel* s_model = &s_none;

} // namespace

void SetGameObjectModel(IGameObjectModel* model) { s_model = model ? model : &s_none; }
IGameObjectModel& GetGameObjectModel() { return *s_model; }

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
	if (!record || !s_model->IsGameObject(record) || !s_model->GetClass(record))
		return nullptr;
	return static_cast<GameObject*>(record);
}

bool SummarizeGameObject(const void* record, GameObjectSummary& out) { return record && s_model->Summarize(record, out); }

void PushCObject(lua_State* L, GameObject* object) { s_model->PushObject(L, object); }

} // namespace VEX
