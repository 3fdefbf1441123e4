// Packed stance positions and the cover map.
#include <gtest/gtest.h>

#include "MOR/core/appRegistry.h"
#include "game/tactics/Covers.h"

namespace covers_test {

using MOR::Point;
constexpr int32_t NZ = MOR::nInvalidZ;

// The fields of a packed value.
struct Fields {
	uint32_t x, y, z, stance;
};
Fields Split(uint32_t v) { return {v & 0x1FF, v >> 9 & 0x1FF, v >> 18 & 0xFFF, v >> 30}; }

TEST(StancePositions, FieldsSaturateAndUnpackToTheTileCentre)
{
	struct Case {
		Point p;
		int32_t stance;
		Fields fields;
	} cases[] = {
		{{-5, 0, 0}, 0, {0, 0, 0, 0}},
		{{-1300, 1200, 0}, 1, {0, 1, 0, 1}},
		{{700000, 700000, 0}, 0, {511, 511, 0, 0}},
		{{0, 0, 700}, 5, {0, 0, 4, 3}},
		{{0, 0, -100}, -2, {0, 0, 0, 0}},
		{{0, 0, 800000}, 0, {0, 0, 4094, 0}},
		{{0, 0, NZ}, 0, {0, 0, 4095, 0}},
	};
	for (const Case& k : cases) {
		uint32_t word = 0xDEADBEEF;
		const Fields f = Split(VEX::PackStancePos(word, k.p, k.stance));
		EXPECT_EQ(Split(word).z, f.z);
		EXPECT_EQ(f.x, k.fields.x) << k.p.x;
		EXPECT_EQ(f.y, k.fields.y) << k.p.y;
		EXPECT_EQ(f.z, k.fields.z) << k.p.z;
		EXPECT_EQ(f.stance, k.fields.stance) << k.stance;
	}
	const uint32_t packed = VEX::PackStancePos({1250, 2500, 1400}, 2);
	EXPECT_EQ(packed, 2149581825u);
	int32_t stance = -1;
	EXPECT_EQ(VEX::UnpackStancePos(packed, &stance), (Point{1800, 3000, 1400}));
	EXPECT_EQ(stance, 2);
	EXPECT_EQ(VEX::UnpackStancePos(VEX::PackStancePos({0, 0, NZ}, 0)).z, NZ);
}

TEST(CoverMap, LooksUpTheTileAndLevelAndIsEmptiedWhenTheMapCloses)
{
	// Tile (2, 3) on level 2, +x high, +y low, -x low, -y pass; and the
	// terrain tile (5, 5) under z code 4095.
	const uint8_t cover = VEX::CoverLow << VEX::kCoverShiftMinusX | VEX::CoverLow << VEX::kCoverShiftPlusY |
		VEX::CoverHigh << VEX::kCoverShiftPlusX | VEX::CoverPass << VEX::kCoverShiftMinusY;
	VEX::CoverMap::SetCover(VEX::PackStancePos({3000, 4200, 1400}, 0), cover);
	VEX::CoverMap::SetCover(VEX::PackStancePos({6600, 6600, NZ}, 0), 0x3F);
	for (const Point& p : {Point{2400, 3600, 1400}, Point{3599, 4799, 2099}}) {
		uint8_t out = 0xFF;
		EXPECT_TRUE(VEX::CoverMap::GetCover(p, out)) << p.x;
		EXPECT_EQ(out, cover);
	}
	uint8_t out = 0xFF;
	EXPECT_FALSE(VEX::CoverMap::GetCover({3000, 4200, 2100}, out));
	EXPECT_EQ(out, 0xFF) << "untouched";
	EXPECT_TRUE(VEX::CoverMap::GetCoverLevels({6000, 6100, NZ}, out));
	EXPECT_EQ(out, 0x3F);

	const Point a{3000, 4200, 1400};
	struct Case {
		Point attacker;
		int32_t level;
	} cases[] = {
		{{9000, 4200, 0}, 2},  // +x high
		{{0, 4200, 0}, 1},     // -x low
		{{3000, 0, 0}, 0},     // -y pass
		{{9000, 9000, 0}, 2},  // +x high beats +y low
		{{0, 0, 0}, 1},        // -x low, -y pass
		{{3000, 4200, 0}, 0},  // its own x and y
	};
	for (const Case& k : cases)
		EXPECT_EQ(VEX::CoverMap::GetCoverLevelFrom(a, k.attacker), k.level) << k.attacker.x << ", " << k.attacker.y;
	EXPECT_EQ(VEX::CoverMap::GetCoverLevelFrom({3000, 4200, 4200}, {9000, 4200, 0}), 0) << "no entry";
	// 0xFF: none every way counts as no cover.
	EXPECT_EQ(VEX::CoverMap::GetCoverLevelFrom({6600, 6600, NZ}, {9000, 9000, 0}), 0);

	VEX::MapDoneCallbacks.Fire();
	EXPECT_EQ(VEX::CoverMap::Size(), 0u);
	EXPECT_FALSE(VEX::CoverMap::GetCover(a, out));
	EXPECT_FALSE(VEX::CoverMap::GetCover({6600, 6600, NZ}, out));
}

} // namespace covers_test
