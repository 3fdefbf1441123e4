// Object geometry: LocalToWorld of a box's eight corners and GetNearestSpot
// over 32 spots against the same float matrix transform written plainly over
// the same points; Attach and Detach with keep world on 10,000 objects.
#include "MOR/core/appConfig.h"
#include "MOR/memory/crObjectPool.h"
#include "VEX/entities/geEntity.h"
#include "VEX/objects/geObject.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace VEX;

constexpr uint32_t kAttach = 1u << ComponentBit::Attach;
constexpr int kSpots = 32;
constexpr int kObjects = 10000;

bool EnsurePool()
{
	static const bool ready = [] {
		if (MOR::ObjectPoolBase())
			return true;
		ObjectPoolMem.m_value = 256 * 1024;
		return MOR::CreateObjectPool() == nullptr;
	}();
	return ready;
}

// Takes an object through its setup: flags, entity and state are in place before InitComponents
// runs, and the position follows. The entity may be null, as it is for the children in the attach
// benchmark. Returns null when no record could be had.
GameObject* NewObject(const MOR::Point& pos, Entity* entity)
{
	GameObject* object = AllocateObjectRecord(kAttach);
	if (!object)
		return nullptr;
	object->m_enumFlags = efAlive | efRoot;
	object->m_entity = ObjectArena::ToOffset(entity);
	object->SetStateField(0);
	InitComponents(object);
	object->SetStoredPos(pos);
	return object;
}

// An entity whose state 0 has 32 spots of one type on a circle, and an
// object turned and scaled that shows it.
struct SpotScene {
	Entity* entity = nullptr;
	GameObject* object = nullptr;
	std::vector<MOR::Point> offsets;
	SpotScene()
	{
		if (!EnsurePool())
			return;
		EntityTables& tables = GetEntityTables();
		tables.m_spotTypeCount = std::max(tables.m_spotTypeCount, 1);
		// Each benchmark owns a static scene, and all of them append to the same global table. The
		// start index is taken before the appends, so spot i of this scene refers to entry first +
		// i even when earlier scenes have already added their 32.
		const uint16_t first = uint16_t(tables.m_spotOffsets.size());
		entity = new Entity;
		entity->m_states.resize(1);
		entity->m_numOwnStates = 1;
		entity->m_stateMapSize = 1;
		entity->m_stateMap = {1};
		Entity::State& state = entity->m_states[0];
		state.m_spotBegin = 0, state.m_spotEnd = kSpots;
		// The range packs the same numbers as the line above: 32 in the upper 16 bits and 0 in the
		// lower.
		state.m_spotRanges = {uint32_t(kSpots) << 16};
		entity->m_spots.resize(kSpots);
		for (int i = 0; i < kSpots; ++i) {
			const double a = i * (2 * std::numbers::pi / kSpots);
			// A circle of radius 1000 that climbs 100 per spot: spot 8 is a quarter turn along, at
			// {0, 1000, 800}. The copy in offsets feeds the float baseline.
			offsets.push_back({int32_t(1000 * std::cos(a)), int32_t(1000 * std::sin(a)), 100 * i});
			tables.m_spotOffsets.push_back(offsets.back());
			entity->m_spots[i].m_name = 1;
			entity->m_spots[i].m_offset = uint16_t(first + i);
		}
		// The spots carry name index 1, so the table needs at least two entries; a longer one is
		// left as it is.
		if (tables.m_spotNames.size() < 2)
			tables.m_spotNames.resize(2, MOR::StrID("Spot"));
		object = NewObject({5000, 5000, 0}, entity);
		// With 21600 units to a full turn, 1234 is about 20.6 degrees. The axis has a length close
		// to 4096 and leans from z towards y, and the scale of 150 means 1.5.
		object->m_angle = 1234;
		object->m_axis[0] = 0, object->m_axis[1] = 1000, object->m_axis[2] = 3972;
		object->SetScaleField(150);
	}
};

const MOR::Box kBox{{-500, -300, 0}, {700, 400, 900}};

void BM_LocalToWorldBoxCorners(benchmark::State& state)
{
	static SpotScene scene;
	if (!scene.object)
		return state.SkipWithError("no object pool");
	for (auto _ : state) {
		// LocalToWorld writes its results over the points, so the corners are set anew in each
		// iteration; otherwise they would be transformed again and again.
		MOR::Point c[8] = {{kBox.min.x, kBox.min.y, kBox.min.z}, {kBox.max.x, kBox.min.y, kBox.min.z},
						   {kBox.min.x, kBox.max.y, kBox.min.z}, {kBox.max.x, kBox.max.y, kBox.min.z},
						   {kBox.min.x, kBox.min.y, kBox.max.z}, {kBox.max.x, kBox.min.y, kBox.max.z},
						   {kBox.min.x, kBox.max.y, kBox.max.z}, {kBox.max.x, kBox.max.y, kBox.max.z}};
		scene.object->LocalToWorld(c, 0, 8, false, false);
		benchmark::DoNotOptimize(c);
	}
}

// The baseline: one float rotation matrix from the axis and angle, applied
// with scale and translation to each point.
struct PlainTransform {
	float m[9];
	float scale;
	MOR::Point pos;
	explicit PlainTransform(const GameObject* object)
	{
		const float ax = object->m_axis[0], ay = object->m_axis[1], az = object->m_axis[2];
		// The axis is stored as integers of no fixed length here, so it is brought to length 1
		// first; it must not be all zero.
		const float n = std::sqrt(ax * ax + ay * ay + az * az);
		const float x = ax / n, y = ay / n, z = az / n;
		const float a = float(object->m_angle * (2 * std::numbers::pi / 21600));
		const float s = std::sin(a), c = std::cos(a), t = 1 - c;
		// The usual matrix for turning about a unit axis, stored row by row as Apply reads it. For
		// the z axis it comes down to {c, -s, 0, s, c, 0, 0, 0, 1}, a plain turn in x and y.
		const float r[9] = {t * x * x + c,	 t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
							t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
		std::copy(r, r + 9, m);
		scale = object->GetScale() / 100.0f;
		pos = object->GetPos();
	}
	// Scales, turns and only then moves the point, since the position must be neither scaled nor
	// turned. The casts cut fractions towards zero.
	MOR::Point Apply(const MOR::Point& p) const
	{
		const float x = p.x * scale, y = p.y * scale, z = p.z * scale;
		return {pos.x + int32_t(m[0] * x + m[1] * y + m[2] * z), pos.y + int32_t(m[3] * x + m[4] * y + m[5] * z),
				pos.z + int32_t(m[6] * x + m[7] * y + m[8] * z)};
	}
};

void BM_PlainFloatBoxCorners(benchmark::State& state)
{
	static SpotScene scene;
	if (!scene.object)
		return state.SkipWithError("no object pool");
	for (auto _ : state) {
		// Built inside the loop, so the cost of the sine, cosine and root is spread over just
		// these eight points.
		const PlainTransform f(scene.object);
		MOR::Point c[8] = {{kBox.min.x, kBox.min.y, kBox.min.z}, {kBox.max.x, kBox.min.y, kBox.min.z},
						   {kBox.min.x, kBox.max.y, kBox.min.z}, {kBox.max.x, kBox.max.y, kBox.min.z},
						   {kBox.min.x, kBox.min.y, kBox.max.z}, {kBox.max.x, kBox.min.y, kBox.max.z},
						   {kBox.min.x, kBox.max.y, kBox.max.z}, {kBox.max.x, kBox.max.y, kBox.max.z}};
		for (MOR::Point& p : c)
			p = f.Apply(p);
		benchmark::DoNotOptimize(c);
	}
}

void BM_GetNearestSpot32(benchmark::State& state)
{
	static SpotScene scene;
	if (!scene.object)
		return state.SkipWithError("no object pool");
	int32_t k = 0;
	for (auto _ : state) {
		// Because 7 is odd, the steps pass through all 1024 values before they repeat, moving the
		// query point from iteration to iteration. The baseline uses the same sequence.
		k = (k + 7) & 1023;
		benchmark::DoNotOptimize(scene.object->GetNearestSpot(0, kSpotTypeBase, {4000 + k, 5000 + k, 200}));
	}
}

// The baseline: each spot through the plain transform, nearest by squared
// distance.
void BM_PlainFloatNearestSpot32(benchmark::State& state)
{
	static SpotScene scene;
	if (!scene.object)
		return state.SkipWithError("no object pool");
	int32_t k = 0;
	for (auto _ : state) {
		k = (k + 7) & 1023;
		const MOR::Point p{4000 + k, 5000 + k, 200};
		const PlainTransform f(scene.object);
		int best = -1;
		int64_t bestDist = 0;
		for (int i = 0; i < kSpots; ++i) {
			const MOR::Point w = f.Apply(scene.offsets[i]);
			const int64_t dx = w.x - p.x, dy = w.y - p.y, dz = w.z - p.z;
			const int64_t d = dx * dx + dy * dy + dz * dz;
			// The first spot is taken whatever its distance; after that only a strictly smaller
			// one replaces it, so a tie keeps the lower index.
			if (best < 0 || d < bestDist)
				best = i, bestDist = d;
		}
		benchmark::DoNotOptimize(best);
	}
}

// 10,000 objects attached to a turned parent keeping their world transform,
// then detached keeping it.
void BM_AttachDetachKeepWorld(benchmark::State& state)
{
	static SpotScene scene;
	if (!scene.object)
		return state.SkipWithError("no object pool");
	static std::vector<GameObject*> children;
	// The children are made on the first run and reused by later ones, which works because each
	// iteration leaves them detached again.
	if (children.empty())
		for (int i = 0; i < kObjects; ++i)
			if (GameObject* child = NewObject({i * 10, 20000 - i, 0}, nullptr))
				children.push_back(child);
	if (children.size() != size_t(kObjects))
		return state.SkipWithError("object pool too small");
	for (auto _ : state) {
		// All children are attached before the first is detached, so the parent carries up to
		// 10,000 at once. One item in the count is therefore an attach together with its detach.
		for (GameObject* child : children)
			scene.object->Attach(child, 3, false, true);
		for (GameObject* child : children)
			scene.object->Detach(child, true);
	}
	state.SetItemsProcessed(state.iterations() * kObjects);
}

BENCHMARK(BM_LocalToWorldBoxCorners);
BENCHMARK(BM_PlainFloatBoxCorners);
BENCHMARK(BM_GetNearestSpot32);
BENCHMARK(BM_PlainFloatNearestSpot32);
BENCHMARK(BM_AttachDetachKeepWorld)->Unit(benchmark::kMillisecond);

} // namespace
