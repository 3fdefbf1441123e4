// Every hit of many queries, in order, folded into one digest per world: the
// walk may change its layout and its tests but not one hit, nor which of two
// equal hits wins.
#include "VEX/collision/geCollisionWorld.h"

#include <gtest/gtest.h>

#include "testSupport.h"

#include <cstring>
#include <random>
#include <unordered_map>
#include <vector>

#include "MOR/memory/crObjectPool.h"

namespace {

using glm::vec3;
using VEX::Collider;
using VEX::CollisionQuery;

// A world of size² metres (131.07 high), count colliders of every convex
// kind mostly in its lower 20 m, some past its box, some twice over; then a
// tenth moved, a twentieth removed and half of those added back.
uint64_t WorldDigest(float size, int count, int queries, size_t& hits)
{
	std::mt19937 rng(uint32_t(count) * 7 + 1);
	auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
	const VEX::AABB box{{0, 0, 0}, {size, size, 131.07f}};
	VEX::CollisionWorld world(box, (box.max - box.min) / 64.0f);
	const uint32_t masks[] = {VEX::cmObstruction, VEX::cmVisibility, VEX::cmObstruction | VEX::cmCameraMask,
		VEX::cmTerrain, VEX::cmDefaultObject};
	const MOR::Quat turns[] = {{0, 0, 0.38268343f, 0.92387953f}, {0.38268343f, 0, 0, 0.92387953f}, {}};
	std::vector<Collider*> colliders;
	std::vector<VEX::ColliderDesc> descs;
	std::vector<uint64_t> keys(size_t(count), 0);
	std::unordered_map<const Collider*, uint32_t> index;
	for (int i = 0; i < count; ++i) {
		VEX::ColliderDesc d;
		if (i % 10 == 9) {
			d = descs.back(); // the same shape twice: equal hits
		} else {
			d.kind = 1 + uint32_t(rng() % 4);
			const float out = i % 17 == 0 ? 0.1f * size : 0;
			d.centre = {uniform(-out, size + out), uniform(-out, size + out), i % 13 == 0 ? uniform(-3, 60) : uniform(0, 20)};
			const float s = i % 31 == 0 ? 8.0f : 1.5f;
			d.extent = {uniform(0.1f, s), uniform(0.1f, s), uniform(0.1f, s)};
			if (d.kind == VEX::ckCapsule)
				d.extent *= 0.5f;
			d.radius = uniform(0.1f, 1.5f);
			d.rotation = turns[rng() % 3];
		}
		Collider* c = VEX::MakeCollider(d.kind, masks[rng() % 5]);
		c->Init(d);
		index[c] = uint32_t(i);
		colliders.push_back(c);
		descs.push_back(d);
		world.AddCollider(c, keys[size_t(i)]);
	}
	for (int i = 0; i < count; i += 10) {
		VEX::ColliderDesc d = descs[size_t(i)];
		d.centre += i % 20 ? vec3(uniform(-0.3f, 0.3f), uniform(-0.3f, 0.3f), 0) : vec3(uniform(-40, 40), uniform(-40, 40), 1);
		colliders[size_t(i)]->Init(d);
		world.AddCollider(colliders[size_t(i)], keys[size_t(i)]);
	}
	for (int i = 3; i < count; i += 20)
		world.RemoveCollider(colliders[size_t(i)], keys[size_t(i)]);
	for (int i = 3; i < count; i += 40)
		world.AddCollider(colliders[size_t(i)], keys[size_t(i)]);

	test::Fnv1aDigest digest;
	for (int q = 0; q < queries; ++q) {
		CollisionQuery query;
		query.m_flags = uint32_t(q % 16);
		const int pick = q / 16 % 6;
		query.m_maskAny = pick == 1 ? uint32_t(VEX::cmVisibility) : pick == 2 ? uint32_t(VEX::cmTerrain | VEX::cmCameraMask) : ~0u;
		query.m_maskAll = pick == 3 ? uint32_t(VEX::cmObstruction) : 0u;
		const int shapes = q % 5 < 3 ? 1 : 1 + int(rng() % 7);
		for (int s = 0; s < shapes; ++s) {
			CollisionQuery::Shape shape;
			shape.desc.kind = uint32_t(rng() % 5);
			if (q % 3 == 0)
				shape.desc.kind = rng() % 2 ? VEX::ckPoint : VEX::ckSphere;
			shape.desc.centre = {uniform(-10, size + 10), uniform(-10, size + 10), uniform(-2, 25)};
			shape.desc.extent = {uniform(0.05f, 1), uniform(0.05f, 1), uniform(0.05f, 1)};
			shape.desc.radius = uniform(0.05f, 1);
			shape.desc.rotation = turns[rng() % 3];
			const int motion = int(rng() % 8);
			if (motion == 0) {
				shape.sweep = vec3(0.0f);
			} else if (motion == 1) {
				shape.sweep = vec3(0.0f);
				shape.sweep[rng() % 3] = uniform(-40, 40);
			} else if (motion == 2) {
				shape.sweep = vec3(uniform(-1, 1), uniform(-1, 1), uniform(-0.1f, 0.1f)) * size;
			} else {
				shape.sweep = glm::normalize(vec3(uniform(-1, 1), uniform(-1, 1), uniform(-0.2f, 0.2f))) * 30.0f;
			}
			query.m_shapes.push_back(shape);
		}
		world.Collide(query);
		digest.Add(uint32_t(query.m_hits.size()));
		for (const CollisionQuery::Hit& hit : query.m_hits) {
			digest.Add(hit.shape);
			digest.Add(hit.collider ? index.at(hit.collider) : ~0u);
			uint32_t bits;
			std::memcpy(&bits, &hit.t, 4);
			digest.Add(bits);
			digest.Add(hit.triangle);
			digest.Add(hit.node);
			digest.Add(&hit.data, sizeof hit.data);
		}
		hits += query.m_hits.size();
	}
	for (int i = 0; i < count; ++i)
		world.RemoveCollider(colliders[size_t(i)], keys[size_t(i)]);
	for (Collider* c : colliders)
		delete c;
	return digest.h;
}

struct PinnedWorld {
	float size;
	int count;
	size_t hits;
	uint64_t digest;
};

// The digests were taken before the walk's last changes; each world's hits
// are counted too, so that a failure says whether hits came or went.
void ExpectPinnedHits(const PinnedWorld& w)
{
	ASSERT_EQ(MOR::CreateObjectPool(), nullptr);
	size_t hits = 0;
	EXPECT_EQ(WorldDigest(w.size, w.count, 6000, hits), w.digest) << w.count << " colliders";
	EXPECT_EQ(hits, w.hits) << w.count << " colliders";
}

TEST(CollisionWorldDigest, EveryHitOfManyQueriesStaysAsItWas)
{
	ExpectPinnedHits({150, 2000, 6869, 0x05b4b7cb5b9bf3c4ull});
	ExpectPinnedHits({350, 10000, 8983, 0x8c8a6136ec0cbaaeull});
}

TEST(CollisionWorldDigestSlow, EveryHitOfManyQueriesAmongAHundredThousandCollidersStaysAsItWas)
{
	ExpectPinnedHits({1000, 100000, 14454, 0xdcc647c7e81db348ull});
}

} // namespace
