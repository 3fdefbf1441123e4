// One movement step of a unit walking into 32 moving units (collision
// avoidance on, with the crowd's moves kept from the step before or not)
// against the same step with avoidance off; a path request
// that keeps the unit's path against one that searches anew.
#include "MOR/core/appRegistry.h"
#include "MOR/math/crTrig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/pathfinding/pfPathfinder.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/pathfinding/pfUnitPath.h"
#include "VEX/script/luaState.h"
#include "VEX/values/luaValueTypes.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "lua.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using MOR::Point;
using namespace VEX;

constexpr int32_t Z = MOR::nInvalidZ;
constexpr uint32_t kUnitMask = 1u << ComponentBit::Path | 1u << ComponentBit::Interpolation;

// A flat 65 x 65 vertex map with one class; the walker at its centre heads
// east, 32 units around it head for the centre.
struct Crowd {
	GameSession session;
	Realm realm;
	GameObject* walker = nullptr;
	GameObject* requester = nullptr; // away from the crowd
	Point start{19200, 19200, Z}, dest{30000, 19200, Z};
};

GameObject* NewUnit(const Point& at, const Point& dest)
{
	GameObject* unit = AllocateObjectRecord(kUnitMask);
	unit->m_enumFlags = efAlive;
	InitComponents(unit);
	unit->SetStoredPos(at);
	unit->m_gameFlags = unit->m_gameFlags | gofOnTerrain;
	MapInsertObject(unit);
	unit->SetEnumFlags(efPathExecObstacle);
	ComponentPath* path = unit->GetComponentPath();
	path->m_collisionRadius = 300;
	path->m_speed = 1000;
	path->m_path = {dest, at};
	path->m_flags |= pfHasPath;
	return unit;
}

Crowd* Setup()
{
	static Crowd* crowd = [] {
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return static_cast<Crowd*>(nullptr);
		auto* c = new Crowd;
		SetWalkableSurfaceZService([](const Point&) { return 0; });
		g_GameSession = &c->session;
		c->realm.m_terrain = std::make_unique<Terrain>();
		Terrain& terrain = *c->realm.m_terrain;
		terrain.SetSize(65, 65, 0);
		std::fill_n(terrain.m_heights, 65 * 65, uint16_t(0));
		terrain.m_passGround->Fill(1);
		c->realm.m_tunnels = std::make_unique<TunnelMap>(&terrain);
		lua_State* L = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		if (luaL_dostring(L, "pathfind_pass_types = {'land'} pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}"))
			std::abort();
		MapInit({38400, 38400, 0});
		for (int i = 0; i < 32; ++i) {
			const int32_t angle = i * 21600 / 32;
			const int32_t r = 900 + (i % 4) * 300;
			const Point at{c->start.x + r * MOR::Cos(angle) / 4096, c->start.y + r * MOR::Sin(angle) / 4096, Z};
			NewUnit(at, c->start);
		}
		c->walker = NewUnit(c->start, c->dest);
		// Requests come from scripts, which know only units of a class.
		RegisterLuaModules(L);
		if (luaL_dostring(L, "ReloadStaticClass('PathBenchUnit', {})") != LUA_OK)
			std::abort();
		const uint16_t cls = uint16_t(CStaticClass::IndexOf(MOR::StrID("PathBenchUnit")));
		c->requester = GameObject::Create(cls, {3300, 3300, Z}, kUnitMask);
		if (!c->requester)
			std::abort();
		c->requester->m_gameFlags = c->requester->m_gameFlags | gofOnTerrain;
		c->requester->GetComponentPath()->m_speed = 1000;
		return c;
	}();
	if (crowd) {
		// Other benchmarks install their own realm: take it back.
		g_GameSession = &crowd->session;
		g_Realm = &crowd->realm;
		lua_State* L = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		luaL_dostring(L, "pathfind_pass_types = {'land'} pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}");
		ReadPathfindConfig(L);
		g_PathContext[0].BindPassGrids(crowd->realm.m_terrain.get());
		auto pathfinder = std::make_unique<AStarPathfinder>(&crowd->realm);
		pathfinder->AllocNodes();
		crowd->realm.m_pathfinder = std::move(pathfinder);
	}
	return crowd;
}

// Arg: 0 without collision avoidance, 1 with it, 2 with it and the walker's
// speed alternating between 1000 and 1001, so that each step predicts the
// crowd's moves anew instead of finding them kept from the step before.
void BM_StepAmongMovingUnits(benchmark::State& state)
{
	Crowd* crowd = Setup();
	if (!crowd) {
		state.SkipWithError("no object pool");
		return;
	}
	GameObject* walker = crowd->walker;
	ComponentPath* path = walker->GetComponentPath();
	const uint32_t avoid = state.range(0) ? pfmCollisionAvoidance : 0;
	const bool anew = state.range(0) == 2;
	size_t detours = 0, steps = 0;
	for (auto _ : state) {
		if (anew)
			path->m_speed = 1000 + int32_t(++steps % 2);
		path->m_path = {crowd->dest, crowd->start};
		path->m_flags = (path->m_flags & ~pfmCollisionAvoidance) | avoid | pfDirty;
		walker->SetPos(crowd->start, 0, 0);
		benchmark::DoNotOptimize(StepPath(walker, path, crowd->start));
		detours += path->m_path.size() > 2;
	}
	path->m_speed = 1000;
	state.counters["detoured"] = double(detours) / double(state.iterations());
}
BENCHMARK(BM_StepAmongMovingUnits)->Arg(0)->Arg(1)->Arg(2);

} // namespace

namespace {

// The unit's request to one point, as the scripts make it.
int32_t Request(lua_State* L, GameObject* unit, const Point& dest, bool& searched)
{
	lua_settop(L, 0);
	lua_newtable(L);
	lua_pushlightuserdata(L, unit);
	lua_rawseti(L, -2, 1);
	lua_pushboolean(L, 1);
	lua_pushlightuserdata(L, unit);
	lua_rawset(L, -3);
	LuaPushPoint(L, dest);
	ComponentPath* path = nullptr;
	Point pos;
	bool impassable = false;
	const int32_t result = RequestPath(L, unit, path, pos, impassable, searched);
	lua_settop(L, 0);
	return result;
}

// Arg 0: the same destination again, so the held path is kept; arg 1: two
// destinations 30 cells away in turn, so every request searches.
void BM_PathRequest(benchmark::State& state)
{
	Crowd* crowd = Setup();
	if (!crowd) {
		state.SkipWithError("no object pool");
		return;
	}
	lua_State* L = GetMainLuaState();
	GameObject* unit = crowd->requester;
	const Point dests[2] = {{3300 + 18000, 3300 + 6000, Z}, {3300 + 6000, 3300 + 18000, Z}};
	bool searched = false;
	if (const int32_t r = Request(L, unit, dests[0], searched); r != 0) {
		state.SkipWithError(("no path: " + std::to_string(r)).c_str());
		return;
	}
	const bool alternate = state.range(0) != 0;
	int64_t searches = 0, i = 0;
	for (auto _ : state) {
		const int32_t result = Request(L, unit, dests[alternate ? ++i % 2 : 0], searched);
		benchmark::DoNotOptimize(result);
		searches += searched;
	}
	state.counters["searched"] = double(searches) / double(state.iterations());
}
BENCHMARK(BM_PathRequest)->Arg(0)->Arg(1)->ArgName("search");

} // namespace
