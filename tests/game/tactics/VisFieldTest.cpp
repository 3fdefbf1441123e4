// The visibility field, stance visibility and point collapsing.
#include <gtest/gtest.h>

#include "tests/game/tactics/coversTestSupport.h"

namespace {

using MOR::Point;
using test::kGround;
using test::SlabAt;
constexpr int32_t kFieldNoZ = MOR::nInvalidZ;

TEST(VisFieldJitter, MixesThePackedKey)
{
	EXPECT_EQ(VEX::VisFieldJitter(0), 68u);
	EXPECT_EQ(VEX::VisFieldJitter(0x3FFC0000), 6u);
}

class VisFieldMap : public test::CoverMapTest {
protected:
	// The field's key of a ground tile at height 0.
	static uint32_t Key(int32_t i, int32_t j) { return VEX::PackStancePos({SlabAt(i), SlabAt(j), 0}, 0); }
};

TEST_F(VisFieldMap, OpenPlacesScoreTheirVisibleNeighboursAndCover)
{
	// Tile (3, 3) alone in a closed room: only its jitter; (11, 11) in the
	// open: 24 neighbours without cover.
	Cells(kGround, 0, 0, 10, 10, 0);
	Cells(kGround, 5, 5, 7, 7, 1);
	VEX::VisField::Rebuild({{0, 0, 0}, {19200, 19200, 2100}});
	const uint32_t open = Key(11, 11), alone = Key(3, 3);
	EXPECT_EQ(VEX::VisField::Get(open), int32_t(200 + VEX::VisFieldJitter(open)));
	const int32_t jitter = int32_t(VEX::VisFieldJitter(alone));
	EXPECT_EQ(VEX::VisField::Get(alone), jitter <= 40 ? 0 : jitter - 40);
	EXPECT_EQ(VEX::VisField::Get(open | 2u << 30), VEX::VisField::Get(open)) << "stance bits are cleared";
	EXPECT_EQ(VEX::VisField::Get(VEX::PackStancePos({SlabAt(11), SlabAt(11), 175}, 0)), 0) << "another z code";

	// A full wall east of (11, 11): the tiles behind it are not seen, those
	// beside it count high cover.
	Block(12, 9, 12, 13, 3000);
	VEX::CoverMap::Rebuild({{0, 0, 0}, {19200, 19200, kFieldNoZ}});
	VEX::VisField::Rebuild({{0, 0, 0}, {19200, 19200, 2100}});
	const uint8_t cover = Cover(11, 11);
	EXPECT_EQ(cover >> VEX::kCoverShiftPlusX & 3, VEX::CoverHigh);
	// Seen: the 14 tiles of columns 9..11, none with cover against it; the
	// tiles behind the wall are hidden even from the eyes leaning past it.
	const int32_t sum = 14 * 10 + int32_t(VEX::VisFieldJitter(open)) - 40;
	EXPECT_EQ(VEX::VisField::Get(open), sum);
}

TEST_F(VisFieldMap, StanceVisibilityAndHeadHeights)
{
	Block(8, 2, 8, 12, 3000);
	VEX::CoverMap::Rebuild({{0, 0, 0}, {19200, 19200, kFieldNoZ}});
	auto packed = [](int32_t i, int32_t j, int32_t stance) {
		return VEX::PackStancePos({SlabAt(i), SlabAt(j), kFieldNoZ}, stance);
	};
	auto sees = [&](uint32_t a, uint32_t b) {
		int32_t sa = 0, sb = 0;
		const Point pa = VEX::UnpackStancePos(a, &sa), pb = VEX::UnpackStancePos(b, &sb);
		const uint32_t bit = 1u << (sa * 4 + sb);
		return (VEX::StancePairVisibility(pa, pb, bit) & bit) != 0;
	};
	EXPECT_TRUE(sees(packed(3, 5, 1), packed(6, 5, 1))) << "open ground";
	EXPECT_FALSE(sees(packed(3, 5, 1), packed(10, 5, 1))) << "a full wall between, and no step past it";
	// Beside the wall's end the eyes lean out past it.
	EXPECT_TRUE(sees(packed(7, 12, 1), packed(9, 12, 1)));
	EXPECT_FALSE(sees(packed(7, 12, 1), packed(9, 12, 3))) << "a prone target does not lean";
}

TEST_F(VisFieldMap, CollapsingMovesPointsToTheirBestNeighbours)
{
	// Level 1 floor over tiles 2..8 of row 4, where the field is set by hand.
	for (int32_t i = 2; i <= 8; ++i)
		Slab(1, i, 4, 1);
	auto key = [](int32_t i, int32_t stance) { return VEX::PackStancePos({SlabAt(i), SlabAt(4), 700}, stance); };
	const int32_t values[] = {0, 0, 10, 50, 90, 90, 20, 5, 0};
	for (int32_t i = 2; i <= 8; ++i)
		VEX::VisField::Set(key(i, 0), values[i]);
	using Points = std::vector<uint32_t>;
	struct Case {
		const char* what;
		Points in;
		int32_t passes;
		Points out;
	} cases[] = {
		{"no passes", {key(3, 0)}, 0, {}},
		{"alone", {key(3, 0)}, 1, {key(3, 0)}},
		{"50 moves to 90", {key(3, 0), key(4, 0)}, 1, {key(4, 0)}},
		{"equal values: the larger key", {key(4, 0), key(5, 0)}, 1, {key(5, 0)}},
		{"one step a pass", {key(2, 0), key(3, 0), key(4, 0)}, 1, {key(3, 0), key(4, 0)}},
		{"two passes", {key(2, 0), key(3, 0), key(4, 0)}, 2, {key(4, 0)}},
		{"passes after it settles", {key(2, 0), key(3, 0), key(4, 0)}, INT32_MAX, {key(4, 0)}},
		{"duplicates once", {key(6, 0), key(6, 0), key(5, 0)}, 1, {key(5, 0)}},
		{"another stance does not attract", {key(3, 1), key(4, 0)}, 1, {key(3, 1), key(4, 0)}},
		{"no better candidate near", {key(7, 0), key(2, 0)}, 1, {key(7, 0), key(2, 0)}},
		{"a value of 0 moves, never attracts", {key(7, 0), key(8, 0)}, 1, {key(7, 0)}},
	};
	for (const Case& c : cases)
		EXPECT_EQ(VEX::CollapsePointsToBest(c.in, c.passes), c.out) << c.what;

	// Packed 0 (tile 0, 0 at z 0) is no candidate.
	Cells(0, 0, 0, 3, 1, 1);
	const uint32_t zero = 0, next = VEX::PackStancePos({SlabAt(1), SlabAt(0), 0}, 0);
	VEX::VisField::Set(zero, 90);
	VEX::VisField::Set(next, 50);
	EXPECT_EQ(VEX::CollapsePointsToBest({next, zero}, 1), (Points{next, zero}));
}

} // namespace
