// Script debug drawing against the terrain lookups it is made of, in the
// same run: 5,000 DbgAddCircle calls of radius 10000 (125 points each, every
// point's height from the terrain) through the script function, then the
// clear that the auto-clear would run, against 625,000 raw
// Terrain::GetHeight calls at the same points.
#include "BT/debug/btDebugRenderables.h"
#include "BT/debug/luaDebugDraw.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace {

constexpr int kDbgBenchCircles = 5000;
constexpr int32_t kDbgBenchRadius = 10000;

// A 96 x 48 m map with rolling heights, made current once.
struct DbgBenchWorld {
	VEX::Realm realm;
	VEX::GameSession session;
	lua_State* L = nullptr;

	DbgBenchWorld()
	{
		realm.m_terrain = std::make_unique<VEX::Terrain>();
		VEX::Terrain& t = *realm.m_terrain;
		t.SetSize(161, 81, 0);
		for (int32_t y = 0; y < t.m_height; ++y)
			for (int32_t x = 0; x < t.m_width; ++x)
				t.m_heights[y * t.m_width + x] = uint16_t(1000 + (x * 37 + y * 91) % 400);
		VEX::g_GameSession = &session;
		VEX::g_Realm = &realm;
		L = VEX::CreateLuaState();
		BT::RegisterDebugDrawFunctions(L);
	}
};

DbgBenchWorld& BenchWorld()
{
	static DbgBenchWorld world;
	return world;
}

MOR::Point CircleCentre(int i) { return {20000 + i % 50 * 1000, 15000 + i / 50 % 20 * 1000, MOR::nInvalidZ}; }

void BM_DbgAddCircle(benchmark::State& state)
{
	lua_State* L = BenchWorld().L;
	for (auto _ : state) {
		for (int i = 0; i < kDbgBenchCircles; ++i) {
			lua_getglobal(L, "DbgAddCircle");
			VEX::LuaPushPoint(L, CircleCentre(i));
			lua_pushinteger(L, kDbgBenchRadius);
			lua_call(L, 2, 0);
		}
		BT::ClearDebugRenderables();
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kDbgBenchCircles);
}
BENCHMARK(BM_DbgAddCircle)->Unit(benchmark::kMillisecond);

void BM_DbgAddCircleTerrainBaseline(benchmark::State& state)
{
	const VEX::Terrain& terrain = *BenchWorld().realm.m_terrain;
	std::vector<std::pair<double, double>> unit(125);
	for (size_t k = 0; k < unit.size(); ++k)
		unit[k] = {std::cos(2 * std::numbers::pi * double(k) / 125), std::sin(2 * std::numbers::pi * double(k) / 125)};
	for (auto _ : state) {
		int64_t sum = 0;
		for (int i = 0; i < kDbgBenchCircles; ++i) {
			const MOR::Point c = CircleCentre(i);
			for (const auto& [cs, sn] : unit)
				sum += terrain.GetHeight({c.x + int32_t(kDbgBenchRadius * cs), c.y + int32_t(kDbgBenchRadius * sn), 0});
		}
		benchmark::DoNotOptimize(sum);
	}
	state.SetItemsProcessed(int64_t(state.iterations()) * kDbgBenchCircles);
}
BENCHMARK(BM_DbgAddCircleTerrainBaseline)->Unit(benchmark::kMillisecond);

} // namespace
