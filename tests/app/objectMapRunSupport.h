// Natives of the engine-run tests that save a flat map's objects and place
// them again: the flat map's natives and
//   NativeUnloadMap(): the realm goes, with its objects;
//   NativeMapObjects(): the map's objects, by x, then y, then angle;
//   NativeFacts(object): what a placement reproduces of it.
#pragma once
#include <algorithm>
#include <climits>
#include <tuple>
#include <vector>

#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "tests/VEX/objects/objectStreamTestSupport.h"
#include "tests/app/flatMapRunSupport.h"

namespace test {

inline void RegisterObjectMapNatives(lua_State* L)
{
	RegisterFlatMapNatives(L);
	lua_register(L, "NativeUnloadMap", [](lua_State*) {
		VEX::g_GameSession->UnloadRealm();
		return 0;
	});
	lua_register(L, "NativeMapObjects", ([](lua_State* L) {
		std::vector<VEX::GameObject*> found;
		VEX::MapEnumBox(MOR::Box{{INT32_MIN, INT32_MIN, 0}, {INT32_MAX, INT32_MAX, 0}},
						[&found](VEX::GameObject* object) {
							found.push_back(object);
							return VEX::esContinue;
						},
						0, 0);
		std::sort(found.begin(), found.end(), [](VEX::GameObject* a, VEX::GameObject* b) {
			return std::tuple(a->m_pos.x, a->m_pos.y, a->m_angle) < std::tuple(b->m_pos.x, b->m_pos.y, b->m_angle);
		});
		lua_createtable(L, int(found.size()), 0);
		for (size_t i = 0; i < found.size(); ++i) {
			VEX::PushObjectTable(L, found[i]);
			lua_rawseti(L, -2, lua_Integer(i + 1));
		}
		return 1;
	}));
	lua_register(L, "NativeFacts", [](lua_State* L) {
		VEX::GameObject* object = VEX::LuaToLiveGameObject(VEX::LuaToCObject(L, 1));
		lua_pushstring(L, object ? ObjectFacts(object).c_str() : "dead");
		return 1;
	});
}

} // namespace test
