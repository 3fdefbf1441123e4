// A height stamp from scripts: a 513 x 513 grid turned by 45 degrees onto a
// 1025 x 1025 vertex map (terrain.SetHeightGrid with dont_invalidate, so
// only the sweep and its bilinear sampling are timed), in turns with a
// native nearest-cell copy of the same grid's cells into the heights, called
// from the script the same way. "ratio" = stamp / copy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "MOR/grids/crComputeGrid.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "app/appConfig.h"
#include "app/appRegistry.h"
#include "lua.hpp"

namespace {

constexpr int32_t kStampVertices = 1025;
constexpr int32_t kStampSide = 513;

// NearestCopy(grid, x0, y0): the grid's cells, halved, into the vertices
// from (x0, y0) on.
int NearestCopy(lua_State* L)
{
	VEX::LuaGrid* grid = nullptr;
	VEX::LuaCheckGrid(L, 1, grid);
	const auto& src = static_cast<const MOR::ComputeGrid<MOR::uint16>&>(*grid);
	VEX::Terrain& t = *VEX::GetTerrain();
	const int32_t x0 = int32_t(lua_tointeger(L, 2)), y0 = int32_t(lua_tointeger(L, 3));
	for (int32_t j = 0; j < src.m_height; ++j)
		for (int32_t i = 0; i < src.m_width; ++i)
			t.m_heights[size_t(y0 + j) * size_t(t.m_width) + size_t(x0 + i)] =
				uint16_t(src.m_data[src.Index(i, j)] / 2);
	return 0;
}

struct StampBenchWorld {
	VEX::Realm realm;
	VEX::GameSession session;
	lua_State* L = nullptr;

	StampBenchWorld()
	{
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (MOR::CreateObjectPool())
			return;
		realm.m_terrain = std::make_unique<VEX::Terrain>();
		realm.m_terrain->SetSize(kStampVertices, kStampVertices, 0);
		std::fill_n(realm.m_terrain->m_heights, size_t(kStampVertices) * kStampVertices, uint16_t(1000));
		L = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(L);
		lua_register(L, "NearestCopy", NearestCopy);
	}
};

StampBenchWorld& StampWorld()
{
	static StampBenchWorld world;
	return world;
}

double TimeStampChunk(lua_State* L, int chunk)
{
	lua_pushvalue(L, chunk);
	const auto start = std::chrono::steady_clock::now();
	lua_call(L, 0, 0);
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HeightStamp45_AgainstNearestCopy(benchmark::State& state)
{
	StampBenchWorld& world = StampWorld();
	lua_State* L = world.L;
	if (!L) {
		state.SkipWithError("no object pool");
		return;
	}
	VEX::GameSession* session = VEX::g_GameSession;
	VEX::Realm* realm = VEX::g_Realm;
	VEX::g_GameSession = &world.session;
	VEX::g_Realm = &world.realm;
	const int top = lua_gettop(L);
	if (luaL_dostring(L, "StampBenchGrid = NewComputeGrid(513, 513, 'u', 16) "
						 "for y = 0, 512 do for x = 0, 512 do StampBenchGrid:set(x, y, 2000 + (x * 7 + y * 3) % 900) "
						 "end end") != LUA_OK ||
		luaL_loadstring(L, "NearestCopy(StampBenchGrid, 256, 256)") != LUA_OK ||
		luaL_loadstring(L, "terrain.SetHeightGrid{height_grid = StampBenchGrid, pos = point(307200, 307200), "
						   "centered = true, angle = 2700, dont_invalidate = true}") != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
	} else {
		double copy = 0, stamp = 0;
		for (auto _ : state) {
			copy += TimeStampChunk(L, top + 1);
			stamp += TimeStampChunk(L, top + 2);
		}
		const double runs = double(state.iterations());
		state.counters["copy ms"] = copy * 1e3 / runs;
		state.counters["stamp ms"] = stamp * 1e3 / runs;
		state.counters["ratio"] = stamp / copy;
	}
	lua_settop(L, top);
	luaL_dostring(L, "StampBenchGrid = nil");
	VEX::g_GameSession = session;
	VEX::g_Realm = realm;
}
BENCHMARK(BM_HeightStamp45_AgainstNearestCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
