// The editor's height brushes over a 2049 x 2049 vertex map against a plain
// loop that adds a float grid to the stored heights, in the same run:
// AddToHeight over the whole map, and the pattern brush stamping a 256 x 256
// pattern, distorted, over the whole map.
#include "MOR/core/appRegistry.h"
#include "VEX/editor/EditorExports.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace VEX;

constexpr int32_t kVertices = 2049;

struct BrushWorld {
	Realm realm;
	GameSession session;
	lua_State* L = nullptr;
	std::vector<float> add; // the baseline's grid

	BrushWorld()
	{
		realm.m_terrain = std::make_unique<Terrain>();
		Terrain& t = *realm.m_terrain;
		t.SetSize(kVertices, kVertices, 0);
		std::mt19937 random(11);
		for (int32_t i = 0; i < kVertices * kVertices; ++i)
			t.m_heights[i] = uint16_t(1000 + random() % 2000);
		g_GameSession = &session;
		g_Realm = &realm;
		L = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		RegisterLuaModules(L);
		const char* setup = "editor.StoreOriginalHeightGrid()\n"
							"brushAdd = NewComputeGrid(2049, 2049, 'f', 0)\n"
							"brushPattern = NewComputeGrid(256, 256, 'f', 0)\n"
							"brushDx = NewComputeGrid(256, 256, 'f', 0)\n"
							"brushDy = NewComputeGrid(256, 256, 'f', 0)\n"
							"for y = 0, 255 do for x = 0, 255 do\n"
							"  brushPattern:set(x, y, (x * 7 + y * 13) % 256)\n"
							"  brushDx:set(x, y, 0) brushDy:set(x, y, 1)\n"
							"end end\n";
		if (luaL_dostring(L, setup) != LUA_OK)
			abort();
		add.assign(size_t(kVertices) * kVertices, 0.0f);
		for (size_t i = 0; i < add.size(); ++i)
			add[i] = float(int32_t(i % 97) - 48) * 0.5f;
	}
};

BrushWorld& World()
{
	static BrushWorld world;
	return world;
}

void BM_AddFloatGridPlainLoop(benchmark::State& state)
{
	BrushWorld& w = World();
	Terrain& t = *w.realm.m_terrain;
	const size_t n = size_t(t.m_width) * size_t(t.m_height);
	for (auto _ : state) {
		const uint16_t* original = t.m_heightOrig.get();
		for (size_t v = 0; v < n; ++v)
			t.m_heights[v] = uint16_t(std::clamp(float(original[v]) + w.add[v], 0.0f, 65535.0f));
		benchmark::DoNotOptimize(t.m_heights[n - 1]);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_AddFloatGridPlainLoop)->Unit(benchmark::kMillisecond);

void BM_EditorAddToHeight(benchmark::State& state)
{
	lua_State* L = World().L;
	for (auto _ : state) {
		lua_settop(L, 0);
		lua_getglobal(L, "brushAdd");
		EDIT::l_AddToHeight(L);
	}
	lua_settop(L, 0);
	state.SetItemsProcessed(int64_t(state.iterations()) * kVertices * kVertices);
}
BENCHMARK(BM_EditorAddToHeight)->Unit(benchmark::kMillisecond);

// The stamp covers the map: size = half the map's side, rotated 30 degrees
// and distorted, so every vertex takes three or four samples.
void BM_EditorZBrushWholeMap(benchmark::State& state)
{
	lua_State* L = World().L;
	if (luaL_loadstring(L, "return editor.ApplyZBrushToGrid(brushPattern, brushDx, brushDy, "
						   "box(0, 0, 1228800, 1228800), point(614400, 614400, 0), point(2000, 2000), 1, 1800, "
						   "880000, 100, 0, false, 'add', 0, 0)") != LUA_OK)
		abort();
	const int chunk = lua_gettop(L);
	for (auto _ : state) {
		lua_pushvalue(L, chunk);
		lua_call(L, 0, 2);
		lua_settop(L, chunk);
	}
	lua_settop(L, 0);
	state.SetItemsProcessed(int64_t(state.iterations()) * kVertices * kVertices);
}
BENCHMARK(BM_EditorZBrushWholeMap)->Unit(benchmark::kMillisecond);

} // namespace
