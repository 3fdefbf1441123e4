// CheckLOF of a crouching attacker behind high cover (three attack
// positions: its crouch, a step-out and standing) at 5 units, among 40 other
// units and 150 box walls on a 64 x 64 tile map. Beside it in the same run:
// the same query with every segment sent to the collision world on its own
// and every body tested collider by collider without the bound-sphere
// prefilter, its lines walked under the same rules (no result tables).
// Items: queries.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/math/crTrig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geClass.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/objects/geObject.h"
#include "VEX/objects/luaGameObject.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/script/luaState.h"
#include "VEX/world/geRealm.h"
#include "VEX/world/geWalkable.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/Covers.h"
#include "game/tactics/VisibilityLOF.h"
#include "lua.hpp"

namespace {

using MOR::Point;
using namespace VEX;

constexpr int32_t kLOFTiles = 64;
constexpr int32_t kLOFWalls = 150;
constexpr int32_t kLOFBystanders = 40;

// The centre of a tile in world units: tile 20 gives 20 * 1200 + 600 = 24600.
int32_t LOFTile(int32_t i) { return i * 1200 + 600; }

// Builds the scene once and owns what the globals and units refer to. The units point at the one
// entity, so it must live as long as they do. ready is set by the last script alone, so a failure
// at an earlier step leaves it false and the benchmarks skip.
struct LOFWorld {
	Realm realm;
	GameSession session;
	std::unique_ptr<Entity> entity;
	std::shared_ptr<CollisionWorld> world;
	std::vector<std::pair<Collider*, uint64_t>> walls;
	lua_State* L = nullptr;
	bool ready = false;

	LOFWorld()
	{
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return;
		SetWalkableSurfaceZService([](const Point&) { return 0; });
		g_GameSession = &session;
		realm.m_terrain = std::make_unique<Terrain>();
		Terrain& t = *realm.m_terrain;
		t.SetSize(2 * kLOFTiles + 1, 2 * kLOFTiles + 1, 0);
		std::fill_n(t.m_heights, size_t(t.m_width) * size_t(t.m_height), uint16_t(0));
		t.m_passGround->Fill(1);
		realm.m_tunnels = std::make_unique<TunnelMap>(&t);
		g_Realm = &realm;
		L = GetMainLuaState() ? GetMainLuaState() : CreateLuaState();
		// The script has to run before ReadPathfindConfig, which takes its pass types and costs
		// from these Lua globals.
		if (luaL_dostring(L, "pathfind_pass_types = {'land'} pathfind = {{ land = 10, depth = 4000, min_depth = 4000 }}"))
			return;
		ReadPathfindConfig(L);
		g_PathContext[0].BindPassGrids(&t);
		if (!MapGridExists())
			MapInit({kLOFTiles * 1200, kLOFTiles * 1200, 0});
		RegisterLuaModules(L);
		world = std::make_shared<CollisionWorld>(
			AABB{{0, 0, 0}, {kLOFTiles * 1.2f, kLOFTiles * 1.2f, 131.07f}}, glm::vec3(kLOFTiles * 1.2f / 32, kLOFTiles * 1.2f / 32, 4.0f));
		ExchangeCollisionWorld(world);
		// MakeSpots comes first because the collider definitions in the script name the spots
		// Head, Neck and Hips. The script also creates g_Units and lof_targets as empty tables,
		// which Unit needs to append to.
		if (!MakeSpots() ||
			luaL_dostring(L, "__cobjectToCObject = __cobjectToCObject or {} "
							 "ReloadStaticClass('HittableObject', {}) ReloadStaticClass('Unit', {}) "
							 "ReloadStaticClass('LOFSoldier', {__ancestors = {HittableObject = true, Unit = true}}) "
							 "LOFSoldier = {} LOFSoldier.__index = LOFSoldier "
							 "UnitColliders = { Human = { BodyParts = { "
							 "  { id = 'Head', TargetSpots = {'Head'}, Colliders = { "
							 "    {Type = 'Sphere', Spot = 'Head', Radius = 150, TargetSpot = 'Head'} } }, "
							 "  { id = 'Torso', TargetSpots = {'Hips'}, Colliders = { "
							 "    {Type = 'Capsule', Spot1 = 'Hips', Spot2 = 'Neck', Radius = 250, TargetSpot = 'Hips'} } } } } } "
							 "UpdateUnitColliders() g_Units = {} lof_targets = {}") != LUA_OK)
			return;
		std::mt19937 random(5);
		// Both ends are included: tile(4, 60) draws one of 57 values.
		auto tile = [&random](int32_t lo, int32_t hi) { return lo + int32_t(random() % uint32_t(hi - lo + 1)); };
		for (int32_t i = 0; i < kLOFWalls; ++i) {
			ColliderDesc d;
			d.kind = ckBox;
			const bool alongX = i % 2;
			// No half tile is added, so walls are centred on tile borders: 20 gives 24.0 m, while
			// the centre of tile 20 lies at 24.6 m.
			d.centre = {float(tile(4, 60)) * 1.2f, float(tile(4, 60)) * 1.2f, 1.5f};
			d.extent = alongX ? glm::vec3(1.2f, 0.1f, 1.5f) : glm::vec3(0.1f, 1.2f, 1.5f);
			Collider* c = MakeCollider(ckBox, cmObstruction);
			c->Init(d);
			// Stored before it is added, so that the key handed to the world is the one kept in
			// the list.
			walls.push_back({c, 0});
			world->AddCollider(c, walls.back().second);
		}
		// The attacker crouches on tile (20, 20) with high cover toward -y
		// and open ground toward +x, where it steps out.
		if (!Unit(20, 20, "lof_attacker"))
			return;
		// The byte packs four two-bit fields: 2 + 0 + 48 + 192 = 242. The position has to be the
		// attacker's own tile, or its query would not find this cover.
		CoverMap::SetCover(PackStancePos({LOFTile(20), LOFTile(20), MOR::nInvalidZ}, 0), uint8_t(2 | 0 << 2 | 3 << 4 | 3 << 6));
		// The targets stand on tiles (30, 18), (32, 20) and so on to (38, 26). The farthest is 18
		// tiles in x and 6 in y from the attacker, about 22800 units, which is inside the range of
		// 30000 set below.
		for (int32_t k = 0; k < 5; ++k)
			if (!Unit(30 + 2 * k, 18 + 2 * k, nullptr, "lof_targets"))
				return;
		// Bystanders enter g_Units but not lof_targets: they can be hit by a line but are not
		// aimed at. Their tiles are drawn without a check, so two may share one.
		for (int32_t k = 0; k < kLOFBystanders; ++k)
			if (!Unit(tile(8, 56), tile(8, 56), nullptr))
				return;
		// Needs the global lof_attacker, which the first Unit call has set.
		ready = luaL_dostring(L, "lof_attacker.stance = 'Crouch' "
								 "lof_params = {obj = lof_attacker, max_pierced_objects = 1, max_penetration_range = 30000}") ==
			LUA_OK;
	}

	// The spot types Origin, Head, Neck and Hips, and an entity of one state
	// with the last three at fixed heights.
	bool MakeSpots()
	{
		EntityTables& t = GetEntityTables();
		static const char* const names[] = {"Origin", "Head", "Neck", "Hips"};
		// The shared tables are replaced, each starting with one placeholder at index 0. The four
		// names therefore take indices 1 to 4, while their spot types count from 0: Head is name 2
		// but type 1.
		t.m_spotNames = {MOR::StrID()};
		t.m_spotNotes = {MOR::StrID()};
		t.m_spotOffsets = {{0, 0, 0}};
		t.m_spotAxes = {{0, 0, 4096}};
		t.m_spotTypeNames.clear();
		std::string spots = "EntitySpots = {";
		for (int32_t i = 0; i < 4; ++i) {
			const MOR::StrID name(names[i]);
			t.m_spotNames.push_back(name);
			t.m_spotTypeNames.push_back(name);
			t.m_spotTypes.Set(name, i);
			// Adds a Lua field for the type, such as Head = 1048577 (0x100000 + 1). The comma
			// after the last field is valid in a Lua table.
			spots += std::string(names[i]) + " = " + std::to_string(0x100000 + i) + ", ";
		}
		t.m_spotTypeCount = 4;
		entity = std::make_unique<Entity>();
		entity->m_numOwnStates = 1;
		entity->m_states.resize(1);
		entity->m_meshes.resize(1);
		Entity::State& state = entity->m_states[0];
		state.m_bsphereCenter = {0, 0, 900};
		state.m_bsphereRadius = 700;
		state.m_spotBegin = 0;
		state.m_spotEnd = 3;
		// One range per spot type, the first spot in the low 16 bits and the end in the high 16.
		// Origin keeps 0, an empty range; Head gets 0x10000 (spot 0), Neck 0x20001 (spot 1) and
		// Hips 0x30002 (spot 2).
		state.m_spotRanges.assign(4, 0);
		const Point offsets[] = {{0, 0, 1500}, {0, 0, 1350}, {0, 0, 900}};
		for (int32_t i = 0; i < 3; ++i) {
			Entity::Attach spot;
			spot.m_name = uint16_t(i + 2);
			// Taken before the push, so it is the index the new offset is about to get: 1 for
			// Head, behind the placeholder.
			spot.m_offset = uint16_t(t.m_spotOffsets.size());
			t.m_spotOffsets.push_back(offsets[i]);
			spot.m_scaleMatrix = kNoSpotMatrix << 10 | 100;
			entity->m_spots.push_back(spot);
			state.m_spotRanges[size_t(i + 1)] = uint32_t(i) | uint32_t(i + 1) << 16;
		}
		return luaL_dostring(L, (spots + "}").c_str()) == LUA_OK;
	}

	// A visible soldier of the species on the tile, appended to g_Units and,
	// when given, to a list; its table the global name when one is given.
	GameObject* Unit(int32_t i, int32_t j, const char* name, const char* list = nullptr)
	{
		const uint16_t index = uint16_t(CStaticClass::IndexOf(MOR::StrID("LOFSoldier")));
		GameObject* unit = GameObject::Create(index, {LOFTile(i), LOFTile(j), MOR::nInvalidZ}, 1u << ComponentBit::Path);
		// Returns before anything is pushed, so the Lua stack is unchanged on failure.
		if (!unit)
			return nullptr;
		unit->SetEnumFlags(efUnit | efVisible);
		unit->m_gameFlags |= gofOnTerrain;
		unit->m_entity = ObjectArena::ToOffset(entity.get());
		unit->SetStateField(0);
		PushObjectTable(L, unit);
		lua_pushstring(L, "Human");
		lua_setfield(L, -2, "species");
		// The unit's table stays on top of the stack between rounds. With the list and a copy of
		// the unit above it, -2 is the list both in lua_rawlen and in lua_rawseti, so an empty
		// list gets its first unit at index 1.
		for (const char* global : {"g_Units", list}) {
			if (!global)
				continue;
			lua_getglobal(L, global);
			lua_pushvalue(L, -2);
			lua_rawseti(L, -2, lua_Integer(lua_rawlen(L, -2) + 1));
			lua_pop(L, 1);
		}
		// Either branch pops the unit's table, which leaves the stack as it was on entry.
		if (name)
			lua_setglobal(L, name);
		else
			lua_pop(L, 1);
		return unit;
	}
};

LOFWorld& World()
{
	static LOFWorld world;
	// Other benchmarks install their own realm, session and collision world, so each call puts
	// this scene's back.
	if (world.ready) {
		g_Realm = &world.realm;
		g_GameSession = &world.session;
		SetWalkableSurfaceZService([](const Point&) { return 0; });
		ExchangeCollisionWorld(world.world);
		g_PathContext[0].BindPassGrids(world.realm.m_terrain.get());
	}
	return world;
}

// The body hits of one segment, every collider of every body tested.
void CollideSegmentWithEveryCollider(lua_State* L, SegmentHits& hits, const HitSegment& seg, int32_t index,
	const TargetBodyList& bodies, GameObject* attacker, const TargetBody* targets)
{
	MOR::fat_vector<Point, 64> spots;
	for (const TargetBody& body : bodies) {
		const UnitColliderSet* set = FindUnitColliderSet(body.species);
		if (!set || body.object == attacker)
			continue;
		spots.resize(set->spots.size());
		CalcObjectSpotsWorld(body.object, body.state, body.phase, body.position, body.angle, set->spots.data(),
			int32_t(set->spots.size()), spots.data());
		// A negative target means the segment aims at nobody; otherwise it indexes targets, which
		// must not be read before that check.
		const bool isTarget = seg.target >= 0 && targets[seg.target].object == body.object;
		int32_t best = -1;
		const UnitCollider* chosen = nullptr;
		for (const UnitCollider& c : set->colliders) {
			// On the body aimed at, only the aimed part counts; on other bodies every part does.
			if (isTarget && c.bodyPart != seg.bodyPart)
				continue;
			Point h;
			const Point& p1 = spots[size_t(c.spot1)];
			const bool hit = c.type == ucSphere ? SegmentHitsSphere(seg.start, seg.end, p1, c.radius, h)
												: SegmentHitsCapsule(seg.start, seg.end, p1, spots[size_t(c.spot2)], c.radius, h);
			if (!hit)
				continue;
			const int32_t d = int32_t(MOR::ISqrt64(seg.start.Dist2(h)));
			// Keeps the nearest collider, so a body yields at most one hit. With <=, the later of
			// two colliders at the same distance wins; -1 means none was hit yet.
			if (best < 0 || d <= best)
				best = d, chosen = &c;
		}
		if (!chosen)
			continue;
		SegmentHit out;
		out.segment = uint32_t(index);
		// The large base sorts a body behind obstacle hits of lower sequence at the same distance,
		// and the list size keeps bodies in the order they were found.
		out.sequence = 1000000 + int32_t(hits.size());
		out.distance = best;
		out.relation = GetTeamRelation(L, attacker, body.object);
		out.object = body.object;
		out.targetSpot = chosen->targetSpot;
		out.bodyPart = chosen->bodyPart;
		out.isTarget = isTarget;
		hits.push_back(out);
	}
}

// The query as CheckLOF runs it, with one collision query per segment and
// no bound prefilter; the number of lines that reach their target.
int32_t CheckLOFQueryPerSegment(lua_State* L)
{
	lua_getglobal(L, "lof_targets");
	lua_getglobal(L, "lof_params");
	TargetBodyList bodies;
	// Both values are on the stack here, the targets at -2 and the parameters at -1, so the pop
	// has to wait until both are read.
	ReadLOFTargets(L, -2, bodies, 0);
	LOFParams lp;
	ReadLOFParams(L, -1, lp);
	lua_pop(L, 2);
	const int32_t n = int32_t(bodies.size());
	SelectTargetSpots(bodies.data(), n, lp.targetSpotGroup);
	AttackPositionList positions;
	BuildAttackPositions(L, lp, positions);
	// Holds two bytes per pair of target and attack position, target by target. Five targets and
	// three positions take 30 bytes.
	std::vector<uint8_t> los;
	ComputeAttackPositionLOS(L, los, lp, positions.data(), int32_t(positions.size()), bodies.data(), n);
	HitSegmentList segments;
	BuildLOFSegments(segments, lp, positions.data(), int32_t(positions.size()), bodies.data(), n, los);
	TargetBodyList colliders;
	CollectLOFBodies(L, colliders, lp, bodies.data(), n);
	SegmentHits hits;
	for (int32_t s = 0; s < int32_t(segments.size()); ++s) {
		// Marks where this segment's hits begin. A query of one segment cannot know its number in
		// the full list, so the loop below writes s into the new hits; the body hits that follow
		// are given it directly.
		const size_t first = hits.size();
		CollideSegmentsWithObstacles(hits, &segments[size_t(s)], 1, cqfSorted | cqfResultIfStartInside,
			cmTerrain | cmVisibility | cmObstruction, lp.prediction, bodies.data());
		for (size_t k = first; k < hits.size(); ++k)
			hits[k].segment = uint32_t(s);
		CollideSegmentWithEveryCollider(L, hits, segments[size_t(s)], s, colliders, lp.obj, bodies.data());
	}
	// The walk below relies on this order: hits grouped by ascending segment, nearest first. The
	// sequence settles equal distances, as std::sort does not keep the order of equal elements.
	std::sort(hits.begin(), hits.end(), [](const SegmentHit& a, const SegmentHit& b) {
		return a.segment != b.segment ? a.segment < b.segment : a.distance != b.distance ? a.distance < b.distance : a.sequence < b.sequence;
	});
	LOFObjectList adjacent;
	GetAdjacentCoverObjects(L, adjacent, lp.occupiedPos);
	int32_t reached = 0;
	size_t hit = 0;
	for (int32_t s = 0; s < int32_t(segments.size()); ++s) {
		const size_t first = hit;
		// The cursor only moves forward, taking one segment's hits per round. With hits of
		// segments 0, 0 and 2, the rounds get 2, 0 and 1 hits; a segment without hits is still
		// evaluated.
		while (hit < hits.size() && hits[hit].segment == uint32_t(s))
			++hit;
		const HitSegment& seg = segments[size_t(s)];
		// The pair of bytes for this target and position: target 2 from position 1 of 3 starts at
		// (2 * 3 + 1) * 2 = 14.
		const uint8_t* pair = &los[(size_t(seg.target) * positions.size() + size_t(seg.source)) * 2];
		LineOfFire line;
		EvaluateLineOfFire(line, lp, bodies[size_t(seg.target)], seg, hits.data(), int32_t(first),
			int32_t(hit - first), pair, false, adjacent);
		// A target distance of 0 or more counts as reached, so the comparison adds 1 or 0.
		reached += line.targetDistance >= 0;
	}
	return reached;
}

void BM_CheckLOF(benchmark::State& state)
{
	LOFWorld& w = World();
	if (!w.ready) {
		state.SkipWithError("no scene");
		return;
	}
	lua_State* L = w.L;
	for (auto _ : state) {
		// The result stays on the Lua stack after the call. Restoring the saved top drops it, so
		// the stack does not grow with the iterations.
		const int top = lua_gettop(L);
		lua_getglobal(L, "CheckLOF");
		lua_getglobal(L, "lof_targets");
		lua_getglobal(L, "lof_params");
		lua_call(L, 2, 1);
		benchmark::DoNotOptimize(lua_topointer(L, -1));
		lua_settop(L, top);
	}
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CheckLOF);

// Calls the C++ steps directly, so unlike the benchmark above it does not pay for the call through
// Lua.
void BM_CheckLOFQueryPerSegment(benchmark::State& state)
{
	LOFWorld& w = World();
	if (!w.ready) {
		state.SkipWithError("no scene");
		return;
	}
	int32_t reached = 0;
	for (auto _ : state)
		benchmark::DoNotOptimize(reached = CheckLOFQueryPerSegment(w.L));
	state.counters["reached"] = double(reached);
	state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CheckLOFQueryPerSegment);

} // namespace
