#pragma once
// Natives that engine-run scripts build a small flat map with.
#include <algorithm>
#include <cstdint>

#include "VEX/objects/geGameSession.h"
#include "app/appGame.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace test {

// Loads a side x side vertex map from folder as the game session's realm,
// every vertex at the stored height (half world units), and hands its
// terrain to the renderer, as a map change does.
inline VEX::Realm* LoadFlatRealm(const char* folder, int32_t side, uint16_t stored)
{
	VEX::MapParams params;
	params.m_width = side;
	params.m_height = side;
	auto* realm = new VEX::Realm();
	realm->Load(folder, params);
	VEX::g_GameSession->SetRealm(realm);
	std::fill_n(realm->m_terrain->m_heights, size_t(side) * size_t(side), stored);
	VEX::HandOverRealm(realm);
	return realm;
}

// NativeMakeMap(folder): a 65 x 65 vertex map, every ground cell passable,
// handed to the renderer.
// NativeWall(i): pass column i impassable.
inline void RegisterFlatMapNatives(lua_State* L)
{
	lua_register(L, "NativeMakeMap", [](lua_State* L) {
		VEX::MapParams params;
		params.m_width = 65;
		params.m_height = 65;
		auto* realm = new VEX::Realm();
		realm->Load(lua_tostring(L, 1), params);
		VEX::g_GameSession->SetRealm(realm);
		realm->m_terrain->m_passGround->Fill(1);
		VEX::HandOverRealm(realm);
		return 0;
	});
	lua_register(L, "NativeWall", [](lua_State* L) {
		VEX::PassGrid* grid = VEX::GetTerrain()->m_passGround.get();
		for (int32_t y = 0; y < grid->m_height; ++y)
			grid->SetValue(int32_t(lua_tointeger(L, 1)), y, 0);
		return 0;
	});
}

} // namespace test
