// Animation from scripts: SetState and the timing reads (GetAnimDuration,
// TimeToAnimEnd, GetAnimPhase) on 10,000 animated objects from a script loop,
// in turns with the same object-model calls made from C++ ("ratio" = script /
// native); and a frame's animation update of 1,000 animated objects (each
// main channel's phase and weight, then the guarded copy of its foot-plant
// slot and the limb target it gives) in turns with the channel step alone
// ("ratio" = update / step; "slot copy ratio" = the step and the guarded
// copy alone / step).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/objects/luaGameObjectAnimData.h"
#include "VEX/script/luaState.h"
#include "lua.hpp"

namespace {

using namespace VEX;

// The setup script in AnimState places its units with a literal 10000, which must stay equal to
// this.
constexpr int kScriptObjects = 10000;
// The frame benchmark takes the first units of the same table, so this must not exceed
// kScriptObjects.
constexpr int kFrameObjects = 1000;

// Two looping states: 1 over 2000 ms, 2 over 1000 ms.
Entity* BenchEntity()
{
	// Built once and never freed, because the objects keep referring to it through m_entity after
	// a benchmark ends.
	static Entity* entity = [] {
		auto* e = new Entity;
		e->m_meshes.resize(1);
		e->m_states.resize(2);
		for (int i = 0; i < 2; ++i) {
			// State numbers start at 1 and this array at 0: state 1 is m_states[0] with 2000 / 1 =
			// 2000 ms, state 2 is m_states[1] with 2000 / 2 = 1000 ms.
			e->m_states[i].m_duration = 2000 / (i + 1);
			e->m_states[i].m_looping = 1;
			e->m_states[i].m_anim = "bench.anim";
		}
		e->m_numOwnStates = e->m_numStates = 2;
		e->m_stateMapSize = 3;
		e->m_stateMap = {0, 1, 2};
		return e;
	}();
	return entity;
}

lua_State* AnimState()
{
	static lua_State* L = [] {
		// The size has to be set before the pool is made. If another benchmark in the process has
		// already made one, the setting is left alone.
		if (!MOR::ObjectPoolBase())
			ObjectPoolMem.m_value = 256 * 1024; // KiB
		MOR::CreateObjectPool();
		if (!MapGridExists()) // objects are placed only on a map
			MapInit({200000, 200000, 0});
		lua_State* state = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		RegisterLuaModules(state);
		// Each unit is a Lua table holding its placed record under the key true, and
		// __cobjectToCObject leads from the record back to that table. An existing table of that
		// name is kept, so entries made earlier in a shared state survive.
		const char* setup = "__cobjectToCObject = __cobjectToCObject or {}\n"
							"ReloadStaticClass('BenchUnit', {})\n"
							"BenchUnit = setmetatable({}, {__index = g_CObjectFuncs}) BenchUnit.__index = BenchUnit\n"
							"units = {} for i = 1, 10000 do\n"
							"local record = __PlaceObject('BenchUnit', 64, 1000 + i, 2000, 0)\n"
							"units[i] = setmetatable({[true] = record}, BenchUnit) __cobjectToCObject[record] = units[i]\n"
							"end\n";
		if (luaL_dostring(state, setup) != LUA_OK)
			fprintf(stderr, "%s\n", lua_tostring(state, -1));
		return state;
	}();
	return L;
}

// Makes the same four calls as the native loop in BM_ObjectAnimScript10k_AgainstNative. A call
// added to or taken from one side must be changed on the other, or the ratio compares different
// work.
constexpr char kAnimRound[] = R"(
local units, state = ...
for i = 1, #units do
	local o = units[i]
	o:SetState(state, 0, 0, 500)
	local d = o:GetAnimDuration()
	local t = o:TimeToAnimEnd()
	local p = o:GetAnimPhase()
end
)";

void BM_ObjectAnimScript10k_AgainstNative(benchmark::State& state)
{
	lua_State* L = AnimState();
	const int top = lua_gettop(L);
	if (luaL_loadstring(L, kAnimRound) != LUA_OK) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_settop(L, top);
		return;
	}
	// Absolute stack indices, since the pushes inside the loop would shift relative ones.
	const int round = lua_gettop(L);
	lua_getglobal(L, "units");
	const int table = lua_gettop(L);
	std::vector<GameObject*> objects(kScriptObjects);
	for (int i = 0; i < kScriptObjects; ++i) {
		lua_rawgeti(L, table, i + 1);
		GameObject* object = static_cast<GameObject*>(LuaToCObject(L, -1));
		lua_pop(L, 1);
		// Leaves before any timing when a unit has no object behind it; resetting to top drops the
		// chunk and the table together.
		if (!object) {
			state.SkipWithError("the units were not placed");
			lua_settop(L, top);
			return;
		}
		object->m_entity = ObjectArena::ToOffset(BenchEntity());
		object->SetStateField(1);
		objects[size_t(i)] = object;
	}
	double native = 0, script = 0;
	int32_t next = 1;
	int64_t sink = 0;
	for (auto _ : state) {
		// Flips between 1 and 2. As it happens twice per iteration, the native pass sets state 2
		// and the script pass state 1, so every SetState is a real change: 1 to 2, then 2 to 1.
		next = 3 - next;
		auto start = std::chrono::steady_clock::now();
		for (GameObject* object : objects) {
			object->SetState(next, 0, 0, 500, 100, 0);
			int32_t duration;
			// Summing the results, with sink handed to DoNotOptimize at the end, stops the
			// compiler from removing the reads.
			sink += object->GetAnimDuration(object->GetStateIndex(), true) + object->GetTimeToAnimEnd(0) +
				object->GetAnimPhase(0, object->GetObjectTime(), duration);
		}
		native += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		next = 3 - next;
		// lua_call consumes the function and its arguments, so the chunk is copied for each round.
		// The pushes come before the clock starts, leaving only the call in the script time.
		lua_pushvalue(L, round);
		lua_pushvalue(L, table);
		lua_pushinteger(L, next);
		start = std::chrono::steady_clock::now();
		lua_call(L, 2, 0);
		script += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	benchmark::DoNotOptimize(sink);
	lua_settop(L, top);
	state.SetItemsProcessed(state.iterations() * kScriptObjects);
	// Seconds over all rounds to nanoseconds per object: 0.02 s in 10 iterations gives 0.02 * 1e9
	// / (10 * 10000) = 200.
	state.counters["native ns/object"] = native * 1e9 / double(state.iterations() * kScriptObjects);
	state.counters["script ns/object"] = script * 1e9 / double(state.iterations() * kScriptObjects);
	state.counters["ratio"] = script / native;
}
BENCHMARK(BM_ObjectAnimScript10k_AgainstNative)->Unit(benchmark::kMillisecond)->UseRealTime();

// Level ground at height 0 with the normal straight up for every point, so the terrain lookup adds
// next to nothing to the update time.
bool FlatBenchTerrain(const MOR::Point&, int32_t& height, MOR::Pointf& normal)
{
	height = 0;
	normal = {0, 0, 1};
	return true;
}

void BM_ObjectAnimFrame1k_AgainstChannelStep(benchmark::State& state)
{
	lua_State* L = AnimState();
	lua_getglobal(L, "units");
	std::vector<GameObject*> objects(kFrameObjects);
	for (int i = 0; i < kFrameObjects; ++i) {
		lua_rawgeti(L, -1, i + 1);
		GameObject* object = static_cast<GameObject*>(LuaToCObject(L, -1));
		lua_pop(L, 1);
		object->m_entity = ObjectArena::ToOffset(BenchEntity());
		object->SetAnim(0, 1, 0, 0, 1000, 100, 0);
		// Every object gets a foot-plant target of its own, and the move hands this reference
		// over. The slot (0, 0) filled here is the one both later loops load from.
		auto plant = std::make_shared<IKFootPlantData>();
		plant->m_plantOffset = 50;
		object->SetAnimComponentTarget(0, 0, std::move(plant));
		objects[size_t(i)] = object;
	}
	lua_pop(L, 1);
	// Installed for this benchmark only; it is set back to null after the loop so that later
	// benchmarks do not run with the flat terrain.
	SetIKTerrainSampler(FlatBenchTerrain);
	const Entity::State& record = BenchEntity()->m_states[0];
	double step = 0, copy = 0, update = 0;
	int32_t time = 0;
	int64_t sink = 0;
	for (auto _ : state) {
		// Time advances once per iteration and all three passes share it, so they evaluate the
		// same phases. At 16 ms a step, 125 iterations cover the 2000 ms of state 1.
		time += 16;
		auto start = std::chrono::steady_clock::now();
		for (GameObject* object : objects) {
			const AnimChannel& channel = *object->GetAnimChannel(0);
			sink += channel.GetPhase(time, record.m_duration, 1000) + channel.GetWeight(time);
		}
		step += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		start = std::chrono::steady_clock::now();
		// Repeats the whole channel step and adds only the load, so copy minus step is the cost of
		// the load. The comparison with nullptr uses the result without reading the target.
		for (GameObject* object : objects) {
			const AnimChannel& channel = *object->GetAnimChannel(0);
			sink += channel.GetPhase(time, record.m_duration, 1000) + channel.GetWeight(time);
			sink += object->LoadAnimComponentTarget(0, 0) != nullptr;
		}
		copy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		start = std::chrono::steady_clock::now();
		for (GameObject* object : objects) {
			const AnimChannel& channel = *object->GetAnimChannel(0);
			sink += channel.GetPhase(time, record.m_duration, 1000) + channel.GetWeight(time);
			const auto item = object->LoadAnimComponentTarget(0, 0);
			BT::LimbTargetInput in;
			in.end = {1.0f, 2.0f, 0.02f};
			in.up = {0, 0, 1};
			BT::LimbTargetOutput out;
			// The static cast is unchecked and relies on the slot having been filled with
			// IKFootPlantData above. The local item holds the target while the call runs.
			static_cast<const BT::AnimLimbsData*>(item.get())->GetLimbTarget(in, out);
			// Scaled before the cut to an integer so that small heights still count: 0.25 adds 250
			// instead of 0.
			sink += int64_t(out.position.z * 1000);
		}
		update += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	}
	SetIKTerrainSampler(nullptr);
	benchmark::DoNotOptimize(sink);
	state.SetItemsProcessed(state.iterations() * kFrameObjects);
	state.counters["step ns/object"] = step * 1e9 / double(state.iterations() * kFrameObjects);
	state.counters["update ns/object"] = update * 1e9 / double(state.iterations() * kFrameObjects);
	// Both ratios divide by the same step time, so the gap between them is the share of
	// GetLimbTarget and its input.
	state.counters["slot copy ratio"] = copy / step;
	state.counters["ratio"] = update / step;
}
BENCHMARK(BM_ObjectAnimFrame1k_AgainstChannelStep)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
