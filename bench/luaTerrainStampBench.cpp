// A height stamp from scripts: a 513 x 513 grid turned by 45 degrees onto a
// 1025 x 1025 vertex map (terrain.SetHeightGrid with dont_invalidate, so
// only the sweep and its bilinear sampling are timed), in turns with a
// native copy of the same turned grid onto the same vertices that takes the
// nearest source cell, called from the script the same way. "ratio" = stamp / copy, in thread processor
// time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/grids/crComputeGrid.h"
#include "MOR/math/crTrig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/grids/luaGrid.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace {

constexpr int32_t kStampVertices = 1025;
constexpr int32_t kStampSide = 513;

// NearestCopy(grid, x, y, angle): the same turned placement, centred on
// (x, y), with each target vertex of the stamp's square taking its nearest
// source cell, halved: the plain sweep the stamp is measured against.
int NearestCopy(lua_State* L)
{
	VEX::LuaGrid* grid = nullptr;
	VEX::LuaCheckGrid(L, 1, grid);
	const auto& src = static_cast<const MOR::ComputeGrid<MOR::uint16>&>(*grid);
	VEX::Terrain& t = *VEX::GetTerrain();
	const int64_t vx = lua_tointeger(L, 2) / 300, vy = lua_tointeger(L, 3) / 300;
	int16_t sine, cosine;
	MOR::SinCos(int32_t(lua_tointeger(L, 4)), sine, cosine);
	const int64_t w = src.m_width, h = src.m_height, s = sine, c = cosine;
	const int64_t reach = ((std::abs(s) + std::abs(c)) * std::max(w, h) + 2048) / 4096;
	const int64_t i0 = std::max<int64_t>(0, (vx - reach - 1) / 2), i1 = std::min<int64_t>(t.m_width - 1, (vx + reach + 1) / 2);
	const int64_t j0 = std::max<int64_t>(0, (vy - reach - 1) / 2), j1 = std::min<int64_t>(t.m_height - 1, (vy + reach + 1) / 2);
	for (int64_t j = j0; j <= j1; ++j)
		for (int64_t i = i0; i <= i1; ++i) {
			const int64_t dx = 2 * i - vx, dy = 2 * j - vy;
			const int64_t ix = (dx * c + dy * s + w * 4096 + 4096) >> 13, iy = (dy * c - dx * s + h * 4096 + 4096) >> 13;
			if (ix >= 0 && iy >= 0 && ix < w && iy < h)
				t.m_heights[size_t(j) * size_t(t.m_width) + size_t(i)] = uint16_t(src.m_data[src.Index(int32_t(ix), int32_t(iy))] / 2);
		}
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

// The calling thread's processor time: the machine may be shared, and both
// sides run on this thread alone.
double ThreadSeconds()
{
	timespec now;
	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
	return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double TimeStampChunk(lua_State* L, int chunk)
{
	lua_pushvalue(L, chunk);
	const double start = ThreadSeconds();
	lua_call(L, 0, 0);
	return ThreadSeconds() - start;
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
		luaL_loadstring(L, "NearestCopy(StampBenchGrid, 307200, 307200, 2700)") != LUA_OK ||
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
