// The cover rebuild and the visibility field against plain versions of the
// same work, in the same run.
//
// Map: 128 x 128 slab tiles on the ground and on levels 3 and 6; a fifth of
// the tiles of each grid, at random, blocked, most of them filled by a box
// collider (full height, low or a thin post), the rest bare drops.
//
// Cover rebuild: CoverMap::Rebuild of the whole map with 1, 2, 4 and 8
// workers (the calling thread and n - 1 of the "Game Task" queue), against
// a one-thread brute force that casts the 48 rays of every edge of every
// passable tile (one query per edge) and then takes the same decision. Before timing, the cover bytes of every tile with cover are
// checked equal. Items: tiles of the grids.
//
// Visibility field: VisField::Rebuild of 100 x 100 ground tiles on one
// thread, against the same scores with one collision query per neighbour
// (a segment is blocked by any hit of the position's segments lying on it).
// The values are checked equal before timing. Items: positions.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <vector>

#include "MOR/math/crSegmentBox.h"
#include "MOR/memory/crObjectPool.h"
#include "MOR/tasks/crTask.h"
#include "VEX/collision/geCollisionMesh.h"
#include "VEX/collision/geCollisionWorld.h"
#include "VEX/objects/geGameSession.h"
#include "VEX/objects/geMap.h"
#include "VEX/pathfinding/pfTunnels.h"
#include "VEX/world/geRealm.h"
#include "game/passability/PassSlab.h"
#include "game/tactics/Covers.h"
#include "game/tactics/VisField.h"

namespace covers_bench {

using MOR::Point;
using namespace VEX;

constexpr int32_t NZ = MOR::nInvalidZ;
constexpr int32_t kTiles = 128;
constexpr int16_t kGroundCode = PassPoint::kGroundLevelCode;
constexpr int32_t kLevels[] = {kGroundCode, 3, 6};
constexpr uint32_t kStackSize = 0x200000;

constexpr int32_t Centre(int32_t i) { return i * 1200 + 600; }

struct CoverBenchMap {
	Realm realm;
	GameSession session;
	std::vector<Collider*> colliders;
	bool ready = false;

	CoverBenchMap()
	{
		if (!MOR::ObjectPoolBase() && MOR::CreateObjectPool())
			return;
		if (!MapGridExists()) {
			MapSlotsBand.m_value = 0;
			MapInit({1000000, 1000000, 0});
		}
		const int32_t cells = 2 * kTiles + 1;
		realm.m_terrain = std::make_unique<Terrain>();
		Terrain& t = *realm.m_terrain;
		t.SetSize(cells + 2, cells + 2, 0);
		std::fill_n(t.m_heights, size_t(t.m_width) * size_t(t.m_height), uint16_t(0));
		realm.m_tunnels = std::make_unique<TunnelMap>(&t);
		Use();
		CollisionWorld::Create({t.m_worldWidth, t.m_worldHeight, NZ});
		std::shared_ptr<CollisionWorld> world = GetCollisionWorld();
		if (!world)
			return;
		std::mt19937 random(106);
		for (const int32_t level : kLevels) {
			PassGrid& grid = level == kGroundCode ? *t.m_passGround : *t.GetPassLevelGrid(level);
			grid.Fill(1);
			const int32_t floor = level == kGroundCode ? 0 : level * 700;
			for (int32_t j = 0; j < kTiles; ++j)
				for (int32_t i = 0; i < kTiles; ++i) {
					if (random() % 5 != 0)
						continue;
					for (int32_t y = std::max(2 * j - 1, 0); y <= 2 * j + 1; ++y)
						for (int32_t x = std::max(2 * i - 1, 0); x <= 2 * i + 1; ++x)
							grid.SetValue(x, y, 0);
					const uint32_t kind = random() % 4; // full, low, post, bare
					if (kind == 3)
						continue;
					const float height = kind == 0 ? 3.0f : kind == 1 ? 0.9f : 2.0f;
					const float half = kind == 2 ? 0.15f : 0.6f;
					ColliderDesc d;
					d.kind = ckBox;
					d.centre = glm::vec3(Centre(i) * 0.001f, Centre(j) * 0.001f, floor * 0.001f + height / 2);
					d.extent = glm::vec3(half, half, height / 2);
					Collider* collider = MakeCollider(ckBox, cmDefaultObject);
					collider->Init(d);
					uint64_t key = 0;
					world->AddCollider(collider, key);
					colliders.push_back(collider);
				}
		}
		ready = true;
	}

	void Use()
	{
		g_GameSession = &session;
		g_Realm = &realm;
		g_PathContext.resize(1);
		PathContext& c = g_PathContext[0];
		c.m_costs = {10, 10, 10, 10};
		c.tunnel_mask = 0xFFFFFFFF;
		c.tunnel_flags = 0;
		c.BindPassGrids(realm.m_terrain.get());
	}
	MOR::Box All() const { return {{0, 0, 0}, {kTiles * 1200, kTiles * 1200, 130900}}; }
};

CoverBenchMap& Map()
{
	static std::unique_ptr<CoverBenchMap> map = std::make_unique<CoverBenchMap>();
	return *map;
}

uint8_t WithLevel(uint8_t byte, int k, int level) { return uint8_t((byte & ~(3 << 2 * k)) | level << 2 * k); }
bool HasCover(uint8_t byte)
{
	for (int k = 0; k < 4; ++k)
		if ((byte >> 2 * k & 3) == CoverLow || (byte >> 2 * k & 3) == CoverHigh)
			return true;
	return false;
}

// The brute force: every edge of every passable tile, the step test, else
// all the rays of the edge in one query.
std::map<uint32_t, uint8_t> BruteForceCovers()
{
	const CoverRayGrid g = CoverRayGrid::FromConfig();
	const PathContext* context = &g_PathContext[0];
	const uint32_t walk = uint32_t(TunnelMaskWalk.m_value);
	std::vector<Point> points(size_t(2 * g.Rays())), hits(size_t(g.Rays()));
	CollisionQuery query;
	query.m_flags = cqfSingleResult | cqfFrontAndBack | cqfResultIfStartInside;
	query.m_maskAll = cmCoverMask;
	std::map<uint32_t, uint8_t> covers;
	constexpr int32_t kSteps[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
	for (const int32_t level : kLevels) {
		const int32_t z = level == kGroundCode ? NZ : level * 700;
		for (int32_t j = 1; j < kTiles; ++j)
			for (int32_t i = 1; i < kTiles; ++i) {
				const Point o{Centre(i), Centre(j), z};
				if (!context->IsPassableVoxel(VoxelOf(o)))
					continue;
				const int32_t step = z == NZ ? 0 : z;
				uint8_t byte = 0xFF;
				for (int k = 0; k < 4; ++k) {
					const int32_t dx = kSteps[k][0], dy = kSteps[k][1];
					const Point n{o.x + 1200 * dx, o.y + 1200 * dy, z};
					Point* p = points.data();
					for (int32_t r = 1; r <= g.rows; ++r)
						for (int32_t c = 1; c <= g.columns; ++c) {
							const int32_t across = -600 + g.paddingSide + c * g.columnSpacing;
							const int32_t up = step + g.paddingZ + r * g.rowSpacing;
							const Point start = dx ? Point{o.x, o.y + across, up} : Point{o.x + across, o.y, up};
							*p++ = start;
							*p++ = {start.x + g.length * dx, start.y + g.length * dy, up};
						}
					query.m_shapes.clear();
					query.m_hits.clear();
					CollideSegmentList(points.data(), 2 * g.Rays(), hits.data(), query, nullptr, 0);
					int32_t low = 0, high = 0;
					bool top = false;
					for (int32_t r = 0; r < g.Rays(); ++r) {
						const bool hit = !(hits[size_t(r)] == MOR::InvalidPoint);
						(r < g.low ? low : high) += hit;
						top = top || (hit && r >= g.Rays() - g.hiTop * g.columns);
					}
					if (CanStepBetweenPassSlabs(o, n, walk, context)) {
						byte = WithLevel(byte, k, CoverPass);
						continue;
					}
					// The slab walks leave out tile 0, on the map's border cells.
					if (i + dx < 1 || j + dy < 1)
						continue;
					const int32_t result = g.Classify(low, high, top);
					if (result != CoverNone)
						byte = WithLevel(byte, k, result);
				}
				if (!HasCover(byte))
					continue;
				covers[PackStancePos(o, 0)] = byte;
				if (z == NZ)
					covers[PackStancePos({o.x, o.y, 0}, 0)] = byte;
			}
	}
	return covers;
}

bool SameCovers(const std::map<uint32_t, uint8_t>& brute)
{
	std::map<uint32_t, uint8_t> rebuilt;
	for (const auto& [key, byte] : CoverMap::Entries())
		if (HasCover(byte))
			rebuilt[key] = byte;
	return rebuilt == brute;
}

// Args: workers (the calling thread and n - 1 of the queue).
void BM_CoverRebuild(benchmark::State& state)
{
	CoverBenchMap& map = Map();
	if (!map.ready)
		return state.SkipWithError("no object pool or collision world");
	map.Use();
	const int32_t saved = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(state.range(0) - 1, kStackSize);
	static const bool same = [] {
		CoverMap::Rebuild(Map().All());
		return SameCovers(BruteForceCovers());
	}();
	if (!same)
		state.SkipWithError("the rebuild and the brute force differ");
	for (auto _ : state)
		CoverMap::Rebuild(map.All());
	MOR::GameTasks.SetThreadCount(saved, kStackSize);
	state.SetItemsProcessed(state.iterations() * kTiles * kTiles * 3);
}
BENCHMARK(BM_CoverRebuild)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CoverRebuildBruteForce(benchmark::State& state)
{
	CoverBenchMap& map = Map();
	if (!map.ready)
		return state.SkipWithError("no object pool or collision world");
	map.Use();
	for (auto _ : state)
		benchmark::DoNotOptimize(BruteForceCovers().size());
	state.SetItemsProcessed(state.iterations() * kTiles * kTiles * 3);
}
BENCHMARK(BM_CoverRebuildBruteForce)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- Visibility field -----------------------------------------------------------------------

const MOR::Box kFieldBox{{12000, 12000, NZ}, {132000, 132000, NZ}}; // tiles 10..109

// The field's scores with one query per neighbour.
std::map<uint32_t, int32_t> FieldPerNeighbour()
{
	std::map<uint32_t, int32_t> field;
	const Terrain& t = *GetTerrain();
	CollisionQuery query;
	query.m_flags = cqfSingleResult | cqfFrontAndBack | cqfResultIfStartInside;
	query.m_maskAny = cmTerrain | cmObstruction;
	std::vector<Point> segments, hits, found, neighbours;
	std::vector<size_t> starts;
	auto highToward = [](const Point& p, const Point& q, bool& alongX, bool& alongY) {
		uint8_t c = 0xFF;
		alongX = alongY = false;
		if (!CoverMap::GetCover(p, c))
			return;
		const int y = p.y < q.y ? c >> 4 & 3 : p.y > q.y ? c & 3 : -1;
		const int x = p.x < q.x ? c >> 2 & 3 : p.x > q.x ? c >> 6 & 3 : -1;
		alongX = y == CoverHigh, alongY = x == CoverHigh;
	};
	ForEachPassSlabInBox(kFieldBox, [&](Point P, const TunnelRecord*) {
		P.z = FindVoxelStepZ(P, nullptr, false);
		const MOR::Box around{{std::max(0, P.x - 2400), std::max(0, P.y - 2400), 0},
							  {std::min(t.m_worldWidth, P.x + 2401), std::min(t.m_worldHeight, P.y + 2401), 130900}};
		// Each neighbour's segments in a query of their own; then the same
		// test as the field's: a segment is blocked by any hit lying on it.
		segments.clear();
		starts.clear();
		neighbours.clear();
		ForEachPassSlabInBox(around, [&](Point N, const TunnelRecord*) {
			N.z = FindVoxelStepZ(N, nullptr, false);
			if (N == P)
				return;
			starts.push_back(segments.size() / 2);
			neighbours.push_back(N);
			Point from[5], to[5];
			auto eyes = [&](const Point& p, const Point& q, Point (&list)[5]) {
				bool alongX, alongY;
				highToward(p, q, alongX, alongY);
				int n = 0;
				list[n++] = {p.x, p.y, p.z + 1500};
				if (alongX)
					list[n++] = {p.x + 1200, p.y, p.z + 1500}, list[n++] = {p.x - 1200, p.y, p.z + 1500};
				if (alongY)
					list[n++] = {p.x, p.y + 1200, p.z + 1500}, list[n++] = {p.x, p.y - 1200, p.z + 1500};
				return n;
			};
			const int nf = eyes(P, N, from), nt = eyes(N, P, to);
			for (int a = 0; a < nf; ++a)
				for (int b = 0; b < nt; ++b)
					if (!(from[a] == to[b]))
						segments.push_back(from[a]), segments.push_back(to[b]);
		});
		starts.push_back(segments.size() / 2);
		hits.resize(segments.size() / 2);
		for (size_t n = 0; n + 1 < starts.size(); ++n) {
			query.m_shapes.clear();
			query.m_hits.clear();
			CollideSegmentList(&segments[2 * starts[n]], int(2 * (starts[n + 1] - starts[n])), &hits[starts[n]], query,
							   nullptr, 0);
		}
		found.clear();
		for (const Point& h : hits)
			if (!(h == MOR::InvalidPoint))
				found.push_back(h);
		int64_t sum = 0;
		for (size_t n = 0; n + 1 < starts.size(); ++n) {
			bool seen = false;
			for (size_t g = starts[n]; g < starts[n + 1] && !seen; ++g)
				seen = segments[2 * g] == segments[2 * g + 1] ||
					   std::none_of(found.begin(), found.end(), [&](const Point& h) {
						   return MOR::SegmentPointDist2I(h, segments[2 * g], segments[2 * g + 1]) < 25;
					   });
			if (!seen)
				continue;
			const int32_t level = CoverMap::GetCoverLevelFrom(P, neighbours[n]);
			sum += level == 2 ? HighCoverVisFieldPoints.m_value
							  : level == 1 ? LowCoverVisFieldPoints.m_value : NoCoverVisFieldPoints.m_value;
		}
		const uint32_t key = PackStancePos(P, 0);
		sum += VisFieldJitter(key);
		field[key] = sum <= 40 ? 0 : int32_t(sum - 40);
	});
	return field;
}

void BM_VisField(benchmark::State& state)
{
	CoverBenchMap& map = Map();
	if (!map.ready)
		return state.SkipWithError("no object pool or collision world");
	map.Use();
	const int32_t saved = MOR::GameTasks.ThreadCount();
	MOR::GameTasks.SetThreadCount(0, kStackSize);
	CoverMap::Rebuild(map.All());
	const std::map<uint32_t, int32_t> expected = FieldPerNeighbour();
	VisField::Rebuild(kFieldBox);
	bool same = VisField::Size() == expected.size();
	for (const auto& [key, value] : expected)
		same = same && VisField::Get(key) == value;
	if (!same)
		state.SkipWithError("the field and the per-neighbour scores differ");
	for (auto _ : state)
		VisField::Rebuild(kFieldBox);
	MOR::GameTasks.SetThreadCount(saved, kStackSize);
	state.SetItemsProcessed(state.iterations() * int64_t(expected.size()));
}
BENCHMARK(BM_VisField)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VisFieldPerNeighbourQuery(benchmark::State& state)
{
	CoverBenchMap& map = Map();
	if (!map.ready)
		return state.SkipWithError("no object pool or collision world");
	map.Use();
	CoverMap::Rebuild(map.All());
	size_t positions = 0;
	for (auto _ : state)
		positions = FieldPerNeighbour().size();
	state.SetItemsProcessed(state.iterations() * int64_t(positions));
}
BENCHMARK(BM_VisFieldPerNeighbourQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace covers_bench
