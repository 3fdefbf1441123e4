#include "VEX/world/geTerrain.h"

#include "MOR/memory/crObjectPool.h"
#include "testSupport.h"
#include "tests/VEX/world/terrainTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// 41 x 41 vertices of ground at 1000 with a wall of 10000 from column 20 on.
class TerrainRayTest : public test::MapFolderTest {
protected:
	void SetUp() override
	{
		MapFolderTest::SetUp();
		m_dir.Put("map/.keep", "");
		std::string folder = m_dir / "map";
		VEX::MapParams params;
		params.m_width = params.m_height = 41;
		m_terrain.Load(folder, params);
		for (int32_t y = 0; y < 41; ++y)
			for (int32_t x = 0; x < 41; ++x)
				m_terrain.m_heights[y * 41 + x] = uint16_t(x >= 20 ? 5000 : 500);
		Console();
	}
	float Ground(const MOR::Pointf& p) const
	{
		return float(m_terrain.GetHeight({int32_t(p.x), int32_t(p.y), MOR::nInvalidZ}));
	}

	VEX::Terrain m_terrain;
};

TEST_F(TerrainRayTest, RaysAndSegmentsFindWhereTheyEnterTheSurface)
{
	struct Case {
		MOR::Pointf origin, vector;
		int flags;
		float z; // of the hit; NaN for none
	};
	const float none = std::numeric_limits<float>::quiet_NaN();
	const Case cases[] = {
		{{3000, 3000, 5000}, {0, 0, 0.09f}, 0, none},              // too short
		{{3000, 3000, 5000}, {300, 0, -1000}, 0, 1000},            // height
		{{3000, 3000, 5000}, {300, 0, -1000}, 0x4, 1000},          // nearest vertex
		{{-100, 3000, 2000}, {-600, 0, -100}, 0, none},            // off the map, pointing away
		{{3000, 3000, 5000}, {2000, 0, 0}, 0x8, none},             // segment above the ground
		{{3000, 3000, 5000}, {24000, 0, 0}, 0, 5000},              // the ray runs into the wall
		{{3000, 3000, 5000}, {0, 0, -5000}, 0x8, 1000},            // vertical segment
		{{3000, 3000, 1000}, {0, 0, -5000}, 0x8, none},            // starting on the surface
		{{3000, 3000, 1000}, {0, 0, 5000}, 0x8, none},
		{{3000, 3000, 5000}, {2000, 0, -3000}, 0x8, none},         // ends above the ground
	};
	for (const Case& c : cases) {
		MOR::Pointf hit{-1, -1, -1};
		const bool found = m_terrain.Intersect(c.origin, c.vector, hit, c.flags);
		EXPECT_EQ(found, c.z == c.z) << c.vector.x << " " << c.vector.z << " flags " << c.flags;
		if (found && c.z == c.z) {
			EXPECT_NEAR(hit.z, c.z, 1) << c.vector.x << " " << c.vector.z << " flags " << c.flags;
			EXPECT_NEAR(hit.z, Ground(hit), 16); // the wall rises 15 units a unit
		}
		if (!found) {
			EXPECT_EQ(hit.x, -1); // untouched without a hit
		}
	}

	// Starting underground, the ray climbs out first and reports where it
	// enters the wall.
	MOR::Pointf hit;
	ASSERT_TRUE(VEX::Terrain::IntersectRayHeight(hit, m_terrain, {3000, 3000, 900}, {600, 0, 100}, 24000, 24000));
	EXPECT_GT(hit.x, 11400);
	EXPECT_LT(hit.x, 12000);
	EXPECT_NEAR(hit.z, Ground(hit), 16);
}

TEST_F(TerrainRayTest, OverWaterTheWaterSurfacesHitThePlane)
{
	m_terrain.m_water->Fill(1500); // a water surface at 3000
	const MOR::Pointf origin{3000, 3000, 6000}, down{600, 0, -3000};
	struct Case {
		int flags;
		float z;
	} cases[] = {{0x1, 3000}, {0x9, 3000}, {0x0, 1000}, {0x8, 1000}, {0x4, 1000}};
	for (const Case& c : cases) {
		MOR::Pointf hit;
		// The segment reaches z 0: long enough for both surfaces.
		const MOR::Pointf vector = c.flags & 0x8 ? MOR::Pointf{1200, 0, -6000} : down;
		ASSERT_TRUE(m_terrain.Intersect(origin, vector, hit, c.flags)) << c.flags;
		EXPECT_NEAR(hit.z, c.z, 1) << c.flags;
	}
	MOR::Pointf hit;
	EXPECT_TRUE(VEX::Terrain::IntersectSegment(hit, m_terrain, {3000, 3000, 6000}, {0, 0, -4000}, 24000, 24000));
	EXPECT_FLOAT_EQ(hit.z, 3000);
	EXPECT_FALSE(
		VEX::Terrain::IntersectSegmentHeight(hit, m_terrain, {3000, 3000, 6000}, {0, 0, -4000}, 24000, 24000));

	// The nearest vertex is read as it is stored, without interpolation.
	m_terrain.m_heights[5 * 41 + 5] = 700;
	EXPECT_TRUE(
		VEX::Terrain::IntersectSegmentVertices(hit, m_terrain, {3100, 2950, 6000}, {0, 0, -6000}, 24000, 24000));
	EXPECT_FLOAT_EQ(hit.z, 1400);
}

// Level lines at exactly the wall's top or the ground's height end steps
// on the surface, where "under" must include equality: the AVX2 steps must
// agree with the one-step loop there too.
TEST_F(TerrainRayTest, LevelLinesAtTheSurfacesHeightStepTheSameFourAtATime)
{
	std::mt19937_64 rng(7);
	std::uniform_real_distribution<float> along(600, 11000), across(600, 23000), heading(-1.0f, 1.0f);
	int hits = 0;
	for (int n = 0; n < 400; ++n) {
		const float z = n % 2 ? 10000.0f : 1000.0f, a = heading(rng);
		const MOR::Pointf origin{along(rng), across(rng), z}, dir{std::cos(a) * 9000, std::sin(a) * 9000, 0};
		for (const int flags : {0x0, 0x8}) {
			MOR::Pointf hit[2] = {{-7, -7, -7}, {-7, -7, -7}};
			bool found[2];
			for (const bool avx2 : {true, false}) {
				VEX::AllowTerrainTraceAvx2(avx2);
				found[avx2] = m_terrain.Intersect(origin, dir, hit[avx2], flags);
			}
			VEX::AllowTerrainTraceAvx2(true);
			ASSERT_EQ(found[0], found[1]) << n << " " << flags;
			EXPECT_EQ(0, std::memcmp(&hit[0], &hit[1], sizeof hit[0])) << n << " " << flags;
			hits += found[0] && z == 10000;
		}
	}
	EXPECT_GT(hits, 100);
}

// Every hit of many rays, bit for bit, on a rough map with water: the
// march's steps, its bisection and its exits must keep giving the same
// points. Each family of rays has its own digest so a change shows where.
TEST(TerrainRayDigest, ManyRaysKeepTheirHitsBitForBit)
{
	MOR::CreateObjectPool();
	constexpr int32_t kW = 97, kH = 81;
	VEX::Terrain terrain;
	terrain.SetSize(kW, kH, 0);
	std::mt19937_64 rng(103);
	// Hills, a flat plateau, a cliff and a patch of noise, so that rays cross
	// both triangles of cells at every slope.
	for (int32_t y = 0; y < kH; ++y)
		for (int32_t x = 0; x < kW; ++x) {
			double v = 9000 + 5000 * std::sin(x * 0.21) * std::cos(y * 0.17) + 700 * std::sin(x * 0.9 + y * 0.7);
			if (x >= 30 && x < 45 && y >= 20 && y < 35)
				v = 12000;
			if (x >= 60 && x < 62)
				v = 40000;
			if (x >= 70 && y >= 55)
				v = double(rng() % 30000);
			terrain.m_heights[size_t(y) * kW + x] = uint16_t(v);
		}
	for (int32_t y = 10; y < 25; ++y)
		for (int32_t x = 5; x < 20; ++x)
			terrain.m_water->SetValue(x, y, 9000);
	const float worldW = float(terrain.m_worldWidth), worldH = float(terrain.m_worldHeight);

	auto unit = [&] { return float(rng() >> 40) * (1.0f / 16777216.0f); };
	auto within = [&](float lo, float hi) { return lo + (hi - lo) * unit(); };
	auto ground = [&](float x, float y) { return float(terrain.GetHeight({int32_t(x), int32_t(y), MOR::nInvalidZ})); };
	struct Ray {
		MOR::Pointf origin, vector;
	};
	using Family = Ray (*)(decltype(within)&, decltype(ground)&, float, float);
	struct Case {
		const char* name;
		Family make;
		uint64_t digest;
	};
	const Case cases[] = {
		{"anywhere", [](auto& in, auto&, float w, float h) {
			 return Ray{{in(-5000, w + 5000), in(-5000, h + 5000), in(-3000, 140000)},
						{in(-40000, 40000), in(-40000, 40000), in(-60000, 60000)}};
		 }, 0x48f486d28e70dd96ull},
		{"camera", [](auto& in, auto&, float w, float h) {
			 const float heading = in(0, 6.2831853f), pitch = in(0.05f, 1.5f);
			 return Ray{{in(0, w), in(0, h), in(60000, 100000)},
						{std::cos(heading) * std::cos(pitch) * 1000, std::sin(heading) * std::cos(pitch) * 1000,
						 -std::sin(pitch) * 1000}};
		 }, 0xd6c39621835f262eull},
		{"grazing", [](auto& in, auto& g, float w, float h) {
			 const float x = in(0, w), y = in(0, h);
			 return Ray{{x, y, g(x, y) + in(-40, 40)}, {in(-3000, 3000), in(-3000, 3000), in(-30, 30)}};
		 }, 0x4220913e6ce9dbc7ull},
		{"underground", [](auto& in, auto& g, float w, float h) {
			 const float x = in(0, w), y = in(0, h);
			 return Ray{{x, y, g(x, y) - in(1, 20000)}, {in(-5000, 5000), in(-5000, 5000), in(-2000, 4000)}};
		 }, 0xbe547e1e994fcd77ull},
		{"cell edges", [](auto& in, auto& g, float w, float h) {
			 // On a grid line or a cell diagonal, running along it.
			 const float line = float(int32_t(in(0, 90)) * 600), along = in(0, w), z = g(along, line) + in(0, 30000);
			 const float k = in(-3000, 3000), dz = in(-2000, 500);
			 switch (int32_t(in(0, 3))) {
			 case 0: return Ray{{along, std::min(line, h), z}, {k, 0, dz}};
			 case 1: return Ray{{std::min(line, w), along * h / w, z}, {0, k, dz}};
			 default: return Ray{{line, line, z}, {k, k, dz}};
			 }
		 }, 0x86f85c0098df2a88ull},
		{"vertical and short", [](auto& in, auto& g, float w, float h) {
			 const float x = in(-600, w + 600), y = in(-600, h + 600);
			 const float len = int32_t(in(0, 2)) ? in(0, 0.2f) : in(-90000, 90000);
			 return Ray{{x, y, g(x, y) + in(-20000, 20000)}, {0, 0, len}};
		 }, 0x6c38e93705d78d81ull},
		{"far off and not finite", [](auto& in, auto&, float w, float h) {
			 const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
								  -1e30f, 1e30f, -3e9f, 3e9f};
			 Ray ray{{in(0, w), in(0, h), in(0, 50000)}, {in(-4000, 4000), in(-4000, 4000), in(-4000, 1000)}};
			 float* fields[] = {&ray.origin.x, &ray.origin.y, &ray.origin.z, &ray.vector.x, &ray.vector.y, &ray.vector.z};
			 *fields[int32_t(in(0, 6))] = odd[int32_t(in(0, 6))];
			 return ray;
		 }, 0xa046d8d29ac1866aull},
	};
	const int kFlags[] = {0x0, 0x1, 0x4, 0x8, 0x9, 0xC};
	for (const Case& c : cases) {
		std::vector<Ray> rays(600);
		for (Ray& ray : rays)
			ray = c.make(within, ground, worldW, worldH);
		// The AVX2 steps and halvings, where the processor has them, and the
		// one-step loop must give the same bits.
		for (const bool avx2 : {true, false}) {
			VEX::AllowTerrainTraceAvx2(avx2);
			test::Fnv1aDigest digest;
			int hits = 0, misses = 0;
			for (const Ray& ray : rays)
				for (int flags : kFlags) {
					MOR::Pointf hit{-7, -7, -7};
					const bool found = terrain.Intersect(ray.origin, ray.vector, hit, flags);
					digest.Add(found);
					digest.Add(hit.x), digest.Add(hit.y), digest.Add(hit.z);
					hits += found, misses += !found;
				}
			EXPECT_GT(hits, 100) << c.name;
			EXPECT_GT(misses, 100) << c.name;
			EXPECT_EQ(digest.h, c.digest) << c.name << " avx2 " << avx2 << " " << std::hex << digest.h;
		}
	}
	VEX::AllowTerrainTraceAvx2(true);
}

} // namespace
