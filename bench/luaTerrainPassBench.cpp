// The scripts' reachability flood and area test against plain searches over
// the same cells.
//
// FindReachable floods a 255 x 255 pass grid (open, and a maze of walls with
// one-cell gaps) from the middle to the full walking distance (0xFFFF) and
// picks one cell at random, called from a script; the baseline is a
// breadth-first search with std::deque and a dense visited array over the
// same cells, with the same side (600) and diagonal (848) steps, distance
// limit and corner rule (no diagonal between two blocked sides). Counter
// "cells": the cells the baseline reached.
//
// AreaPassable asks for 10 000 connected cells of the open grid from a
// script; the baseline is a breadth-first search over a dense bitmap that
// stops at the same count.
#include <benchmark/benchmark.h>

#include <deque>
#include <memory>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/pathfinding/pfPathContext.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "lua.hpp"

namespace {

constexpr int32_t kPassVertices = 257; // 256 cells of 600: 255 pass cells from the origin 300

struct PassBenchWorld {
	VEX::Realm realm;
	VEX::GameSession session;
	lua_State* L = nullptr;
	VEX::PassGrid* grid = nullptr;

	PassBenchWorld()
	{
		if (!MOR::ObjectPoolBase())
			VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
		if (MOR::CreateObjectPool())
			return;
		realm.m_terrain = std::make_unique<VEX::Terrain>();
		VEX::Terrain& t = *realm.m_terrain;
		t.SetSize(kPassVertices, kPassVertices, 0);
		std::fill_n(t.m_heights, size_t(kPassVertices) * kPassVertices, uint16_t(0));
		realm.m_tunnels = std::make_unique<VEX::TunnelMap>(&t);
		VEX::g_GameSession = &session;
		VEX::g_Realm = &realm;
		L = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(L);
		luaL_dostring(L, "pathfind_pass_types = {'land'} pathfind = {{ land = 10 }}");
		VEX::ReadPathfindConfig(L);
		VEX::g_PathContext[0].BindPassGrids(&t);
		grid = t.m_passGround.get();
	}
	// Open ground, or walls on every fourth row and column with a gap of one
	// cell in each wall segment.
	void Shape(bool maze)
	{
		grid->Fill(1);
		if (!maze)
			return;
		for (int32_t y = 0; y < grid->m_height; ++y)
			for (int32_t x = 0; x < grid->m_width; ++x)
				if ((x % 4 == 0 || y % 4 == 0) && !((x % 4 == 2) || (y % 4 == 2)))
					grid->SetValue(x, y, 0);
	}
};

PassBenchWorld& PassWorld()
{
	static PassBenchWorld world;
	return world;
}

// Cells reached from the middle within 0xFFFF, as the flood steps.
int64_t PlainReachBfs(const VEX::PassGrid& grid, std::vector<uint8_t>& visited, std::vector<uint16_t>& dist)
{
	const int32_t w = grid.m_width, h = grid.m_height;
	visited.assign(size_t(w) * h, 0);
	dist.assign(size_t(w) * h, 0);
	std::deque<int32_t> queue;
	auto open = [&grid](int32_t x, int32_t y) { return grid.GetValue(x, y) != 0; };
	const int32_t sx = w / 2, sy = h / 2;
	visited[size_t(sy) * w + sx] = 1;
	queue.push_back(sy * w + sx);
	int64_t cells = 1;
	while (!queue.empty()) {
		const int32_t i = queue.front();
		queue.pop_front();
		const int32_t x = i % w, y = i / w, d = dist[size_t(i)];
		for (int k = 0; k < 8; ++k) {
			static constexpr int32_t kSteps[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {-1, 1}, {1, -1}};
			const int32_t nx = x + kSteps[k][0], ny = y + kSteps[k][1];
			const int32_t nd = d + (k < 4 ? 600 : 848);
			if (nx < 0 || ny < 0 || nx >= w || ny >= h || nd > 0xFFFF)
				continue;
			uint8_t& seen = visited[size_t(ny) * w + nx];
			if (seen || !open(nx, ny))
				continue;
			if (k >= 4 && !open(nx, y) && !open(x, ny))
				continue;
			seen = 1;
			dist[size_t(ny) * w + nx] = uint16_t(nd);
			queue.push_back(ny * w + nx);
			++cells;
		}
	}
	return cells;
}

void BM_FindReachableFullDistance(benchmark::State& state)
{
	PassBenchWorld& world = PassWorld();
	if (!world.L) {
		state.SkipWithError("no object pool");
		return;
	}
	world.Shape(state.range(0) != 0);
	lua_State* L = world.L;
	luaL_loadstring(L, "local n = ... for i = 1, n do terrain.FindReachable(point(76800, 76800), const.tfrRandom, i) end");
	const int chunk = lua_gettop(L);
	for (auto _ : state) {
		lua_pushvalue(L, chunk);
		lua_pushinteger(L, 1);
		lua_call(L, 1, 0);
	}
	lua_settop(L, chunk - 1);
}
BENCHMARK(BM_FindReachableFullDistance)->ArgName("maze")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PlainReachBfsBaseline(benchmark::State& state)
{
	PassBenchWorld& world = PassWorld();
	if (!world.L) {
		state.SkipWithError("no object pool");
		return;
	}
	world.Shape(state.range(0) != 0);
	std::vector<uint8_t> visited;
	std::vector<uint16_t> dist;
	int64_t cells = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(cells = PlainReachBfs(*world.grid, visited, dist));
	state.counters["cells"] = double(cells);
}
BENCHMARK(BM_PlainReachBfsBaseline)->ArgName("maze")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_AreaPassable10000(benchmark::State& state)
{
	PassBenchWorld& world = PassWorld();
	if (!world.L) {
		state.SkipWithError("no object pool");
		return;
	}
	world.Shape(false);
	lua_State* L = world.L;
	luaL_loadstring(L, "local n = ... for i = 1, n do terrain.AreaPassable(point(76800, 76800), 10000) end");
	const int chunk = lua_gettop(L);
	for (auto _ : state) {
		lua_pushvalue(L, chunk);
		lua_pushinteger(L, 1);
		lua_call(L, 1, 0);
	}
	lua_settop(L, chunk - 1);
}
BENCHMARK(BM_AreaPassable10000)->Unit(benchmark::kMicrosecond);

bool DenseAreaBfs(const VEX::PassGrid& grid, int64_t n, std::vector<uint64_t>& seen)
{
	const int32_t w = grid.m_width, h = grid.m_height;
	seen.assign((size_t(w) * h + 63) / 64, 0);
	auto mark = [&seen, w](int32_t x, int32_t y) {
		const size_t bit = size_t(y) * w + x;
		const uint64_t mask = uint64_t(1) << (bit % 64);
		if (seen[bit / 64] & mask)
			return false;
		seen[bit / 64] |= mask;
		return true;
	};
	std::deque<int32_t> queue;
	const int32_t sx = w / 2, sy = h / 2;
	mark(sx, sy);
	queue.push_back(sy * w + sx);
	int64_t found = 1;
	while (!queue.empty() && found < n) {
		const int32_t i = queue.front();
		queue.pop_front();
		const int32_t x = i % w, y = i / w;
		const int32_t next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
		for (const auto& c : next) {
			if (c[0] < 0 || c[1] < 0 || c[0] >= w || c[1] >= h || !grid.GetValue(c[0], c[1]) || !mark(c[0], c[1]))
				continue;
			queue.push_back(c[1] * w + c[0]);
			if (++found >= n)
				break;
		}
	}
	return found >= n;
}

void BM_DenseAreaBfsBaseline(benchmark::State& state)
{
	PassBenchWorld& world = PassWorld();
	if (!world.L) {
		state.SkipWithError("no object pool");
		return;
	}
	world.Shape(false);
	std::vector<uint64_t> seen;
	for (auto _ : state)
		benchmark::DoNotOptimize(DenseAreaBfs(*world.grid, 10000, seen));
}
BENCHMARK(BM_DenseAreaBfsBaseline)->Unit(benchmark::kMicrosecond);

} // namespace
