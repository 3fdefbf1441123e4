// The local-light shadow scheduler and the gathering visit against their
// baselines, in the same run.
//
// Scheduler: one assignment over 1,024 shadow-casting point and spot lights
// (a quarter detailed) holding their tiles from the frame before, against
// the same assignment finding each light's tiles through a hash map keyed by
// light and face. Items: lights.
//
// Gathering: 10,000 still objects with render objects on a 192 m map, all in
// view, gathered into one scene as a new frame, with range(0) threads in all
// (the caller helping). Items: objects.
#include "BT/frame/btFrameFeatures.h"
#include "BT/frame/btLightShadows.h"
#include "BT/frame/btLights.h"
#include "BT/frame/btObjectGather.h"
#include "BT/frame/btRenderEngine.h"
#include "BT/frame/btScene.h"
#include "BT/frame/btSceneVars.h"
#include "BT/frame/btTerrainMinMax.h"
#include "MOR/core/appConfig.h"
#include "MOR/core/appRegistry.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/objects/geMapEnum.h"
#include "VEX/objects/geObject.h"
#include "VEX/world/geTerrain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

using namespace BT;

// Creates the object pool on first use and reuses it afterwards. The size has to be set before
// CreateObjectPool runs, and a null result from that call counts as success.
bool ShadowBenchPool()
{
	if (MOR::ObjectPoolBase())
		return true;
	VEX::ObjectPoolMem.m_value = 256 * 1024; // KiB
	return MOR::CreateObjectPool() == nullptr;
}

// --- The scheduler ----------------------------------------------------------------------------

constexpr int32_t kShadowBenchLights = 1024;

// The fixed seed gives both schedulers the same lights. The records hold bare pointers to them, so
// this object must outlive any assignment made from its list.
struct ShadowBenchLights {
	std::vector<LightRenderObj*> lights;
	std::vector<LightRecord> list;
	ShadowBenchLights()
	{
		std::mt19937 random(17);
		for (int32_t i = 0; i < kShadowBenchLights; ++i) {
			auto* light = new LightRenderObj(nullptr);
			// Every fourth light is detailed, and those indices are even, so all 256 detailed
			// lights are point lights needing six tiles each.
			light->m_lightFlags = (i % 2 ? eLightTypeSpot : eLightTypePoint) | elfCastShadows |
								  (i % 4 == 0 ? elfDetailedShadows : 0);
			// Distances run from 5 to 64, so the priority division never meets zero, and some
			// lights lie far enough out to be skipped by the fade test.
			light->m_cameraDistance = float(5 + random() % 60);
			light->m_boundsRadius = float(1 + random() % 200);
			light->m_range = 10;
			light->m_radius = 10;
			light->m_position = {float(random() % 100), float(random() % 100), 3};
			lights.push_back(light);
			LightRecord record{};
			record.light = light;
			record.flags = light->m_lightFlags;
			list.push_back(record);
		}
	}
	~ShadowBenchLights()
	{
		for (LightRenderObj* light : lights)
			light->Release();
	}
};

// The assignment with a hash-map look-up of a light's own tiles, on tile
// arrays of its own.
struct HashMapShadowScheduler {
	// A point light holds up to six tiles, so the light alone wouldn't identify one.
	struct Key {
		const LightRenderObj* light;
		int32_t face;
		bool operator==(const Key&) const = default;
	};
	struct KeyHash {
		size_t operator()(const Key& k) const { return std::hash<const void*>()(k.light) * 7 + size_t(k.face); }
	};
	std::vector<LightShadowTile> levels[2];
	std::unordered_map<Key, int32_t, KeyHash> owned[2];

	// Ranks the lights, ranks the tiles, then hands tiles out level by level. Ownership stays in
	// the tile arrays between calls, which is how a light finds its tiles from the previous call.
	void Assign(LightRecord* list, int32_t count)
	{
		for (int32_t i = 0; i < count; ++i) {
			list[i].flags &= ~kLightRecordScheduled;
			// The ratio is truncated: radius 100 at distance 30 gives priority 3.
			list[i].shadowPriority = int32_t(list[i].light->m_boundsRadius / list[i].light->m_cameraDistance);
			std::fill(std::begin(list[i].tiles), std::end(list[i].tiles), -1);
		}
		// Tiles go out in list order, so the highest priorities choose first. The caller's list is
		// reordered in place.
		std::sort(list, list + count,
				  [](const LightRecord& a, const LightRecord& b) { return a.shadowPriority > b.shadowPriority; });
		for (int32_t L = 0; L < 2; ++L) {
			std::vector<LightShadowTile>& tiles = levels[L];
			// Held tiles come first, by the score their light got in the last assignment, and free
			// ones sink to the end. Two free tiles compare as equal, which keeps the ordering
			// valid for the sort.
			std::stable_sort(tiles.begin(), tiles.end(), [](const LightShadowTile& a, const LightShadowTile& b) {
				if (!a.light || !b.light)
					return a.light && !b.light;
				return a.light->m_shadowScore > b.light->m_shadowScore;
			});
			// The map stores indices into the tile array, so it has to be rebuilt after each sort.
			owned[L].clear();
			for (size_t t = 0; t < tiles.size(); ++t)
				if (tiles[t].light)
					owned[L][{tiles[t].light, tiles[t].face}] = int32_t(t);
		}
		// Level 0 takes detailed lights only. One that finds too few tiles there stays unscheduled
		// and tries again on level 1 with the rest.
		for (int32_t L = 0; L < 2; ++L) {
			std::vector<LightShadowTile>& tiles = levels[L];
			// Moves forward over used tiles and steps back only when tiles are returned, so the
			// search for free tiles doesn't restart for each light.
			size_t cursor = 0;
			for (int32_t i = 0; i < count; ++i) {
				LightRecord& entry = list[i];
				LightRenderObj* light = entry.light;
				if (entry.flags & kLightRecordScheduled)
					continue;
				// Skips lights that have faded out. With range 10 the fade starts at max(40, 50) =
				// 50: a light at 55 gets v = 0.5 and stays, one at 60 gets v = 1 and is skipped.
				const float v = (light->m_cameraDistance - std::max(4 * light->m_range, 50.0f)) / light->m_range;
				if (1 - std::clamp(v, 0.0f, 1.0f) < 0.01f || (L == 0 && !(entry.flags & elfDetailedShadows)))
					continue;
				const int32_t faces = (light->m_lightFlags & kLightTypeMask) == eLightTypePoint ? 6 : 1;
				const uint64_t hash = LightShadowHash(*light);
				int32_t taken[6], n = 0;
				bool complete = true;
				for (int32_t f = 0; f < faces && complete; ++f) {
					auto it = owned[L].find({light, f});
					int32_t found = it != owned[L].end() && tiles[size_t(it->second)].light == light ? it->second : -1;
					if (found < 0) {
						// A tile still held by another light is passed over even if that light
						// hasn't claimed it in this call; it becomes free in the closing loop, for
						// the next call.
						while (cursor < tiles.size() && !(tiles[cursor].available && !tiles[cursor].light))
							++cursor;
						if (cursor == tiles.size()) {
							complete = false;
							break;
						}
						found = int32_t(cursor);
						tiles[cursor].light = light;
						tiles[cursor].face = f;
					}
					LightShadowTile& tile = tiles[size_t(found)];
					tile.available = 0;
					// A light that keeps its tile with unchanged parameters leaves this at 0. A
					// newly taken tile is compared with the hash its last user left.
					tile.changed = hash != tile.paramHash;
					tile.paramHash = hash;
					// Read by the tile sort of the next call, not this one.
					light->m_shadowScore = entry.shadowPriority;
					entry.tiles[f] = taken[n++] = found;
					entry.level = L;
				}
				if (complete) {
					entry.flags |= kLightRecordScheduled;
				} else {
					// A light gets all its faces or none. A point light that finds only four tiles
					// returns those four, and the cursor drops back to the lowest so that later
					// lights can use them. The record keeps the indices written so far, so the
					// scheduled flag alone marks a complete set.
					for (int32_t k = 0; k < n; ++k) {
						tiles[size_t(taken[k])].available = 1;
						tiles[size_t(taken[k])].light = nullptr;
						cursor = std::min(cursor, size_t(taken[k]));
					}
				}
			}
		}
		// Tiles nobody claimed in this call lose their light, while claimed ones keep it. All are
		// then marked available, ready for the next call.
		for (std::vector<LightShadowTile>& tiles : levels)
			for (LightShadowTile& tile : tiles) {
				if (tile.available)
					tile.light = nullptr;
				tile.available = 1;
			}
	}
};

void BM_LightShadowAssign(benchmark::State& state)
{
	if (!ShadowBenchPool()) {
		state.SkipWithError("no object pool");
		return;
	}
	ShadowBenchLights input;
	LightShadowData().configured = false;
	UpdateLightShadowAtlas();
	for (auto _ : state) {
		// The assignment expects tiles marked available, so the marks are reset within the timed
		// loop; the hash-map scheduler does the same at the end of its Assign.
		for (LightShadowLevel& level : LightShadowData().levels)
			for (LightShadowTile& tile : level.tiles)
				tile.available = 1;
		AssignLightShadowTiles(input.list.data(), kShadowBenchLights);
		benchmark::DoNotOptimize(input.list.data());
	}
	// Done while the lights still exist, since input releases them when the function returns.
	ClearLightShadowTiles();
	state.SetItemsProcessed(state.iterations() * kShadowBenchLights);
}
BENCHMARK(BM_LightShadowAssign)->Unit(benchmark::kMicrosecond);

void BM_LightShadowAssignHashMap(benchmark::State& state)
{
	if (!ShadowBenchPool()) {
		state.SkipWithError("no object pool");
		return;
	}
	ShadowBenchLights input;
	LightShadowData().configured = false;
	UpdateLightShadowAtlas();
	HashMapShadowScheduler scheduler;
	// Copies the tile arrays, so the baseline starts with the same tile counts but leaves the
	// shared atlas data alone.
	for (int32_t L = 0; L < 2; ++L)
		scheduler.levels[L] = LightShadowData().levels[L].tiles;
	for (auto _ : state) {
		scheduler.Assign(input.list.data(), kShadowBenchLights);
		benchmark::DoNotOptimize(input.list.data());
	}
	state.SetItemsProcessed(state.iterations() * kShadowBenchLights);
}
BENCHMARK(BM_LightShadowAssignHashMap)->Unit(benchmark::kMicrosecond);

// --- Gathering --------------------------------------------------------------------------------

constexpr int32_t kVisitBenchObjects = 10000;
constexpr int32_t kVisitBenchSamples = 321;                    // terrain samples a side
// 320 cells of 600 units make 192,000 units for 192 m, so positions are in millimetres.
constexpr int32_t kVisitBenchSide = (kVisitBenchSamples - 1) * 600; // 192 m

// A still object's render object: a 1 m sphere, drawn nowhere.
class VisitBenchRenderObj final : public RenderObj {
public:
	using RenderObj::RenderObj;
	// Adds nothing to the queues, which keeps drawing work out of the gathering time.
	void AddToRenderQueues(TSceneDescr&, RenderItemBatch&) override {}
	bool GetLocalBounds(MOR::Pointf& centre, float& radius) override
	{
		centre = {0, 0, 0.5f};
		radius = 1;
		return true;
	}
};

// Sets up map, terrain, engine and scene in an order where each step needs the earlier ones. A
// failed step returns early with ready still false, and the benchmark must check that before using
// the world.
struct VisitBenchWorld {
	RenderEngine engine;
	VEX::Terrain terrain;
	std::vector<VisitBenchRenderObj*> renderObjs;
	TSceneDescr scene;
	RenderEngine* saved = nullptr;
	bool ready = false;

	VisitBenchWorld()
	{
		if (!ShadowBenchPool())
			return;
		VEX::MapSlotsBand.m_value = 0;
		VEX::MapInit({kVisitBenchSide, kVisitBenchSide, 0});
		if (!VEX::MapGridExists())
			return;
		terrain.SetSize(kVisitBenchSamples, kVisitBenchSamples, 0);
		std::fill_n(terrain.m_heights, size_t(kVisitBenchSamples) * kVisitBenchSamples, uint16_t(500));
		auto tree = std::make_unique<TTerrainMinMaxTree>(TTerrainMinMaxTree::Shape(kVisitBenchSamples, kVisitBenchSamples));
		tree->m_terrain = &terrain;
		// The nodes are a plain array, zeroed here and freed by hand in the destructor.
		tree->m_nodes = new TTerrainMinMaxTree::TNode[tree->m_nodeCount]();
		g_FrameFeatures.m_buildTerrainMinMax(*tree, 0, 1, tree->m_levels, 0, 0, tree->m_size - 1);
		engine.m_terrainMinMax = std::move(tree);
		engine.m_mainView = std::make_unique<TMainView>();
		InitMainView(*engine.m_mainView);
		engine.m_presentedFrames = 1;
		saved = g_RenderEngine.exchange(&engine);

		std::mt19937 random(29);
		// Keeps objects 1 m from the map's edges, so their 1 m bounding spheres stay within the
		// side planes of the frustum.
		std::uniform_int_distribution<int32_t> at(1000, kVisitBenchSide - 1000);
		for (int32_t i = 0; i < kVisitBenchObjects; ++i) {
			VEX::GameObject* object = VEX::AllocateObjectRecord(0);
			if (!object)
				return;
			object->m_enumFlags = 0x01000009;
			object->SetStoredPos({at(random), at(random), 1000});
			VEX::MapInsertObject(object);
			auto* renderObj = new VisitBenchRenderObj(object);
			// The object refers to its render object by an arena offset rather than a pointer.
			object->m_renderObject = VEX::ObjectArena::ToOffset(renderObj);
			renderObjs.push_back(renderObj);
		}
		scene.flags = kSceneMain;
		// Each plane points inwards, with a sum of zero or more meaning inside: x = 100 gives 100
		// on the first plane and 92 on the second.
		const float planes[6][4] = {{1, 0, 0, 0}, {-1, 0, 0, 192}, {0, 1, 0, 0}, {0, -1, 0, 192}, {0, 0, 1, 50},
									{0, 0, -1, 50}};
		for (int i = 0; i < 6; ++i)
			std::copy(planes[i], planes[i] + 4, scene.frustum.m_planes[i]);
		scene.frustum.m_planeCount = 6;
		ready = true;
	}
	~VisitBenchWorld()
	{
		// Render objects are deleted before the map callbacks free the game objects they were
		// built on.
		for (VisitBenchRenderObj* renderObj : renderObjs)
			delete renderObj;
		if (VEX::MapGridExists())
			VEX::MapDoneCallbacks.Fire(); // frees the objects with the grid
		if (engine.m_terrainMinMax)
			delete[] engine.m_terrainMinMax->m_nodes;
		if (ready)
			g_RenderEngine.store(saved);
	}
};

void BM_GatherStillObjects(benchmark::State& state)
{
	VisitBenchWorld world;
	if (!world.ready) {
		state.SkipWithError("no map");
		return;
	}
	const int32_t saved = MOR::RenderTasks.ThreadCount();
	// The waiting caller also works, so range(0) = 1 means no workers and 8 means seven.
	MOR::RenderTasks.SetThreadCount(state.range(0) - 1, 0x100000);
	for (auto _ : state) {
		// A new stamp makes each iteration a new frame. After 65535 the 16-bit value wraps to 0,
		// which is replaced by 1, so 0 is never used as a stamp.
		const uint16_t stamp = uint16_t(world.engine.m_frameStamp + 1);
		world.engine.m_frameStamp = stamp ? stamp : 1;
		TObjectGatherTask task(&world.scene);
		task.patchQuery = {96, 96, 0};
		SubmitGatherTask(task);
		// The task lives on the stack, so it must finish before the iteration ends. The scene is
		// waited for as well, so that its work falls inside the timing.
		MOR::RenderTasks.Wait(&task);
		MOR::RenderTasks.Wait(&world.scene);
	}
	MOR::RenderTasks.SetThreadCount(saved, 0x100000);
	state.SetItemsProcessed(state.iterations() * kVisitBenchObjects);
}
// Measured in real time, because CPU time would count only the calling thread and miss the
// workers.
BENCHMARK(BM_GatherStillObjects)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
