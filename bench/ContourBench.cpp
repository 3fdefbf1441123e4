// The outline of a movement area from the scripts (GetContoursPStr) against
// a Boost.Geometry union of the same tile squares, in the same run.
//
// The area: the slab tiles within 31 tiles of a centre on a flat map of
// 80 x 80 tiles, less one in 32 chosen at random (holes and a ragged edge):
// about 2900 slabs, handed over as a table of packed positions on the
// terrain, with the module's defaults (rounded corners, the newer fill-in).
// The measured call links the cells, traces and cleans the outlines and
// writes their ribbons into pstr values.
//
// Baseline: the outline alone, as Boost.Geometry forms it: the union of the
// tiles' squares (integer corners), merged pairwise in a balanced tree,
// which is the quick way to union many polygons with it. Items: slabs.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/script/luaState.h"
#include "VEX/serial/luaPStr.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geTerrain.h"
#include "game/passability/Contour.h"
#include "lua.hpp"

namespace contour_bench {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<int64_t>;
using BPolygon = bg::model::polygon<BPoint>;
using BMulti = bg::model::multi_polygon<BPolygon>;

constexpr int32_t kTiles = 80, kRadius = 31;

struct Tile {
	int32_t i, j;
};

std::vector<Tile> AreaTiles()
{
	std::mt19937 random(109);
	std::vector<Tile> tiles;
	for (int32_t j = 0; j < kTiles; ++j)
		for (int32_t i = 0; i < kTiles; ++i) {
			const int32_t di = i - kTiles / 2, dj = j - kTiles / 2;
			if (di * di + dj * dj <= kRadius * kRadius && random() % 32 != 0)
				tiles.push_back({i, j});
		}
	return tiles;
}

// A flat map under the area, and the area's table in the registry.
struct ContourWorld {
	VEX::Realm realm;
	lua_State* L = nullptr;
	int table = LUA_NOREF;
	size_t slabs = 0;

	ContourWorld()
	{
		realm.m_terrain = std::make_unique<VEX::Terrain>();
		VEX::Terrain& t = *realm.m_terrain;
		t.SetSize(2 * kTiles + 1, 2 * kTiles + 1, 0);
		std::fill_n(t.m_heights, size_t(t.m_width) * size_t(t.m_height), uint16_t(0));
		L = VEX::GetMainLuaState() ? VEX::GetMainLuaState() : VEX::CreateLuaState();
		VEX::RegisterLuaModules(L);
		const std::vector<Tile> tiles = AreaTiles();
		slabs = tiles.size();
		lua_createtable(L, int(tiles.size()), 0);
		for (size_t k = 0; k < tiles.size(); ++k) {
			const MOR::Point p{tiles[k].i * 1200 + 600, tiles[k].j * 1200 + 600, MOR::nInvalidZ};
			lua_pushinteger(L, p.Pack());
			lua_rawseti(L, -2, lua_Integer(k + 1));
		}
		table = luaL_ref(L, LUA_REGISTRYINDEX);
	}
};

ContourWorld& World()
{
	static ContourWorld world;
	return world;
}

void BM_GetContoursPStr(benchmark::State& state)
{
	ContourWorld& world = World();
	lua_State* L = world.L;
	VEX::Realm* saved = VEX::g_Realm;
	VEX::g_Realm = &world.realm;
	size_t runs = 0, bytes = 0;
	for (auto _ : state) {
		lua_getglobal(L, "GetContoursPStr");
		lua_rawgeti(L, LUA_REGISTRYINDEX, world.table);
		lua_call(L, 1, 1);
		runs = lua_rawlen(L, -1);
		lua_rawgeti(L, -1, 1);
		const VEX::LuaPStr* first = VEX::lua_topstr(L, -1);
		bytes = first ? size_t(first->m_nLength) : 0;
		lua_pop(L, 2);
	}
	VEX::g_Realm = saved;
	lua_gc(L, LUA_GCCOLLECT, 0);
	state.counters["runs"] = double(runs);
	state.counters["first run bytes"] = double(bytes);
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(world.slabs));
}
BENCHMARK(BM_GetContoursPStr)->Unit(benchmark::kMicrosecond);

void BM_BoostUnionOfTiles(benchmark::State& state)
{
	const std::vector<Tile> tiles = AreaTiles();
	size_t rings = 0;
	for (auto _ : state) {
		std::vector<BMulti> level;
		level.reserve(tiles.size());
		for (const Tile& t : tiles) {
			const int64_t x = t.i * 1200, y = t.j * 1200;
			BPolygon square;
			bg::append(square.outer(), BPoint(x, y));
			bg::append(square.outer(), BPoint(x, y + 1200));
			bg::append(square.outer(), BPoint(x + 1200, y + 1200));
			bg::append(square.outer(), BPoint(x + 1200, y));
			bg::append(square.outer(), BPoint(x, y));
			level.push_back(BMulti{square});
		}
		while (level.size() > 1) {
			std::vector<BMulti> next((level.size() + 1) / 2);
			for (size_t k = 0; k + 1 < level.size(); k += 2)
				bg::union_(level[k], level[k + 1], next[k / 2]);
			if (level.size() % 2)
				next.back() = std::move(level.back());
			level.swap(next);
		}
		rings = level.empty() ? 0 : level[0].size();
		benchmark::DoNotOptimize(level);
	}
	state.counters["polygons"] = double(rings);
	state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tiles.size()));
}
BENCHMARK(BM_BoostUnionOfTiles)->Unit(benchmark::kMicrosecond);

} // namespace contour_bench
