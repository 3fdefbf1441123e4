/*
 * Converts small pixels and blocks with known results between formats and compares what comes out.
 * Single channel values go through ConvertChannelValue; whole rectangles go through ConvertPixels,
 * which takes width and height, then format, row pitch and pixels of the source, then the same of
 * the destination. It gives nullptr on success and an error string on failure. For block formats
 * the pitch spans one row of blocks, not of pixels. Several buffers start as 0xEE, so a byte that
 * must be left alone can be told from one that was written.
 */
#include <gtest/gtest.h>

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "MOR/images/crBC7.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/streams/crPersist.h"

namespace {

using namespace MOR;

uint32_t FloatBits(float f)
{
	// Copying the bytes reads the float's bit pattern without breaking the aliasing rules, as a
	// pointer cast would.
	uint32_t b;
	memcpy(&b, &f, 4);
	return b;
}

TEST(PixelConversion, ChannelValuesConvertBetweenKinds)
{
	struct Case {
		uint32_t value;
		int32_t dstKind, dstBits, srcKind, srcBits;
		uint32_t expected;
	};
	const uint32_t nan = FloatBits(std::numeric_limits<float>::quiet_NaN());
	const uint32_t inf = FloatBits(std::numeric_limits<float>::infinity());
	// Normalised values are rescaled and rounded: 0x8000 of 16 bits is 32768 * 255 / 65535 =
	// 127.502, so 128. Uint 300 keeps its low 8 bits, 300 - 256 = 44, and float -3.7 loses its
	// fraction to become -3, or 0xFD. 65504 is the largest finite half; 65520 lies midway to 65536
	// and becomes infinity. The value 0x34F00000 is 7.5 steps of a half, so going through a half
	// would round it to 8, exactly half an 11-bit step, and that would round up to 1.
	const Case cases[] = {
		{0xAB, kindUnorm, 16, kindUnorm, 8, 0xABAB},
		{0x8000, kindUnorm, 8, kindUnorm, 16, 128},
		{0x81, kindFloat, 32, kindSnorm, 8, FloatBits(-1.0f)},
		{0x80, kindFloat, 32, kindSnorm, 8, FloatBits(-1.0f)},
		{FloatBits(1.5f), kindUnorm, 8, kindFloat, 32, 255},
		{FloatBits(-0.25f), kindUnorm, 8, kindFloat, 32, 0},
		{FloatBits(1.0f), kindFloat, 16, kindFloat, 32, 0x3C00},
		{FloatBits(65504.0f), kindFloat, 16, kindFloat, 32, 0x7BFF},
		{FloatBits(65520.0f), kindFloat, 16, kindFloat, 32, 0x7C00},
		{nan, kindFloat, 16, kindFloat, 32, 0x7E00},
		{FloatBits(-2.0f), kindFloat, 16, kindFloat, 32, 0xC000},
		{0x3C00, kindFloat, 32, kindFloat, 16, FloatBits(1.0f)},
		{0x0001, kindFloat, 32, kindFloat, 16, FloatBits(0x1p-24f)},
		{FloatBits(0.5f), kindSrgb, 8, kindFloat, 32, 187},
		{255, kindFloat, 32, kindSrgb, 8, FloatBits(1.0f)},
		{300, kindUnorm, 8, kindUint, 16, 44},
		{0xFF, kindSint, 16, kindSint, 8, 0xFFFF},
		{FloatBits(-3.7f), kindSint, 8, kindFloat, 32, 0xFD},
		{FloatBits(3e9f), kindSint, 32, kindFloat, 32, 0x80000000},
		{FloatBits(-5.0f), kindUint, 16, kindFloat, 32, 0},
		{FloatBits(1.0f), kindSnorm, 8, kindFloat, 32, 127},
		{FloatBits(-1.0f), kindSnorm, 8, kindFloat, 32, 0x81},
		{0xFF, kindSnorm, 8, kindUnorm, 8, 127},
		// The small floats of r11g11b10: 1.0 has exponent 15 and mantissa 0.
		{FloatBits(1.0f), kindFloat, 11, kindFloat, 32, 15u << 6},
		{15u << 5, kindFloat, 32, kindFloat, 10, FloatBits(1.0f)},
		{FloatBits(-1.0f), kindFloat, 10, kindFloat, 32, 0},
		{inf, kindFloat, 11, kindFloat, 32, 0x7C0},
		{inf, kindFloat, 10, kindFloat, 32, 0x3E0},
		{nan, kindFloat, 11, kindFloat, 32, 0x7E0},
		{nan, kindFloat, 10, kindFloat, 32, 0x3F0},
		{FloatBits(1e10f), kindFloat, 11, kindFloat, 32, 0x7C0}, // too large: infinity
		// Rounded once: just under half the smallest step is 0, not 1.
		{0x34F00000, kindFloat, 11, kindFloat, 32, 0},
		{0x35780000, kindFloat, 10, kindFloat, 32, 0},
		{FloatBits(0x1p-21f), kindFloat, 11, kindFloat, 32, 1},
		// Values outside the destination's range are clamped, never wrapped.
		{0x81, kindUnorm, 8, kindSnorm, 8, 0},
		{FloatBits(2.0f), kindSrgb, 8, kindFloat, 32, 255},
		{FloatBits(-7.0f), kindSnorm, 8, kindFloat, 32, 0x81},
		// Depth-stencil channels are copied.
		{0xABCDEF, kindMixed, 24, kindMixed, 24, 0xABCDEF},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ConvertChannelValue(c.value, c.dstKind, c.dstBits, c.srcKind, c.srcBits), c.expected)
			<< std::hex << c.value << " to kind " << c.dstKind << "/" << std::dec << c.dstBits << " from " << c.srcKind
			<< "/" << c.srcBits;
	// The mask holds the exponent and the top mantissa bit, so the other mantissa bits of the NaN
	// may differ.
	EXPECT_EQ(ConvertChannelValue(0x7FFF, kindFloat, 32, kindFloat, 16) & 0x7FC00000u, 0x7FC00000u) << "NaN stays NaN";
}

TEST(PixelConversion, ChannelsFollowTheirLogicalPlaces)
{
	const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
	const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
	struct Case {
		uint32_t srcFormat;
		const uint8_t* src;
		uint32_t dstFormat;
		std::vector<uint8_t> expected;
	};
	// Colour channels the source lacks become 0 and a missing alpha becomes 255, as c1 to c2 and
	// c3 to c4 show. Channels the destination lacks are dropped. With a one-byte source the two
	// pixels are the first two bytes of rgba.
	const Case cases[] = {
		{fmt_unorm8_c3, rgb, fmt_unorm8_c4, {1, 2, 3, 255, 4, 5, 6, 255}},
		{fmt_unorm8_c4, rgba, fmt_unorm8_bgra, {3, 2, 1, 4, 7, 6, 5, 8}},
		{fmt_unorm8_c4, rgba, fmt_unorm8_c1, {1, 5}},
		{fmt_unorm8_c4, rgba, fmt_unorm8_bgr, {3, 2, 1, 7, 6, 5}},
		{fmt_unorm8_c1, rgba, fmt_unorm8_c2, {1, 0, 2, 0}},
		{fmt_unorm8_bgra, rgba, fmt_unorm8_c4, {3, 2, 1, 4, 7, 6, 5, 8}},
		// The x of BGRX is written by nobody: the destination byte stays.
		{fmt_unorm8_c4, rgba, fmt_unorm8_bgrx, {3, 2, 1, 0xEE, 7, 6, 5, 0xEE}},
		{fmt_unorm8_c4, rgba, fmt_unorm8_c4, {1, 2, 3, 4, 5, 6, 7, 8}},
	};
	for (const Case& c : cases) {
		std::vector<uint8_t> out(c.expected.size(), 0xEE);
		const int32_t srcBytes = GetDataFormatInfo(c.srcFormat).m_bits / 8;
		// Both pitches are tight here, two pixels with no padding.
		const int32_t dstBytes = GetDataFormatInfo(c.dstFormat).m_bits / 8;
		EXPECT_EQ(ConvertPixels(2, 1, c.srcFormat, 2 * srcBytes, c.src, c.dstFormat, 2 * dstBytes, out.data()), nullptr);
		EXPECT_EQ(out, c.expected) << GetDataFormatInfo(c.srcFormat).m_name << " to "
								   << GetDataFormatInfo(c.dstFormat).m_name;
	}
}

TEST(PixelConversion, PackedChannelsAndRowPitches)
{
	// Two rows of one pixel each, with padding after every row that stays.
	const uint8_t rgba[2][8] = {{0xFF, 0, 0xFF, 0xFF, 9, 9, 9, 9}, {0, 0xFF, 0, 0, 9, 9, 9, 9}};
	uint8_t packed[2][4];
	// Each packed row is two bytes of pixel and two of padding, so the fill shows whether the
	// padding was touched.
	memset(packed, 0xEE, sizeof packed);
	ASSERT_EQ(ConvertPixels(1, 2, fmt_unorm8_c4, 8, rgba, fmt_unorm_b5g6r5, 4, packed), nullptr);
	// The first byte is the low one, with blue in the low five bits: 31 << 11 | 31 = 0xF81F. The
	// second pixel has just green, 63 << 5 = 0x07E0.
	EXPECT_EQ(packed[0][0] | packed[0][1] << 8, 0xF81F); // red and blue full, green 0
	EXPECT_EQ(packed[1][0] | packed[1][1] << 8, 0x07E0);
	EXPECT_EQ(packed[0][2], 0xEE);
	uint8_t back[2][4];
	ASSERT_EQ(ConvertPixels(1, 2, fmt_unorm_b5g6r5, 4, packed, fmt_unorm8_c4, 4, back), nullptr);
	// 5:6:5 has no alpha, so the 255 here is the default for a missing channel. All-ones and zero
	// channels survive the round trip exactly.
	EXPECT_EQ(std::vector<uint8_t>(back[0], back[0] + 4), (std::vector<uint8_t>{0xFF, 0, 0xFF, 0xFF}));

	uint32_t r10[1];
	const uint16_t rgba16[4] = {0xFFFF, 0, 0x8000, 0xFFFF};
	ASSERT_EQ(ConvertPixels(1, 1, fmt_unorm16_c4, 8, rgba16, fmt_unorm_r10g10b10a2, 4, r10), nullptr);
	// Red sits in the lowest bits and alpha in the top two. Blue is 32768 * 1023 / 65535 =
	// 511.508, rounded to 512.
	EXPECT_EQ(r10[0], 0x3FFu | 0u << 10 | 512u << 20 | 3u << 30);
}

TEST(PixelConversion, LargeRunsConvertAsSinglePixelsDo)
{
	// Large runs go through per-channel tables; one pixel at a time does not.
	std::vector<uint8_t> src(4 * 4096);
	// From one pixel to the next a channel grows by 4 * 7 + 1 = 29. That is odd, so within 256
	// pixels each channel takes all 256 byte values and every table entry is used.
	for (size_t i = 0; i < src.size(); ++i)
		src[i] = uint8_t(i * 7 + i / 4);
	const uint32_t targets[] = {fmt_float32_c4, fmt_unorm16_c4, fmt_float16_c4, fmt_snorm8_c4, fmt_unorm_r10g10b10a2};
	for (uint32_t srcFormat : {fmt_unorm8_c4, fmt_srgb8_c4, fmt_snorm8_c4}) {
		for (uint32_t dstFormat : targets) {
			// This skips snorm8 to itself, the one pair found in both lists.
			if (dstFormat == srcFormat)
				continue;
			const int32_t n = GetDataFormatInfo(dstFormat).m_bits / 8;
			std::vector<uint8_t> whole(src.size() / 4 * n), single(whole.size());
			ASSERT_EQ(ConvertPixels(64, 64, srcFormat, 256, src.data(), dstFormat, 64 * n, whole.data()), nullptr);
			// The single-pixel results are the reference. Both paths must agree to the byte, or an
			// image's values would depend on its size.
			for (int32_t i = 0; i < 4096; ++i)
				ConvertImageRows(1, GetDataFormatInfo(dstFormat), single.data() + i * n, GetDataFormatInfo(srcFormat),
								 src.data() + 4 * i);
			EXPECT_EQ(whole, single) << GetDataFormatInfo(srcFormat).m_name << " to " << GetDataFormatInfo(dstFormat).m_name;
		}
	}
}

TEST(PixelConversion, CopyBitsAtAnyOffsets)
{
	const uint8_t src[4] = {0xB5, 0x3C, 0xFF, 0x01};
	// The offsets cover aligned and unaligned starts on both sides. The furthest read ends at bit
	// 8 + 19 = 27 of 32 and the furthest write at 5 + 19 = 24 of 40.
	for (int32_t srcOffset : {0, 3, 8}) {
		for (int32_t dstOffset : {0, 3, 5}) {
			uint8_t dst[5] = {0, 0, 0, 0, 0};
			CopyBits(19, dst, dstOffset, src, srcOffset);
			for (int32_t i = 0; i < 40; ++i) {
				const bool inside = i >= dstOffset && i < dstOffset + 19;
				// Bits count from the lowest bit of each byte. With source offset 3 and
				// destination offset 5, destination bit 6 must equal source bit 4, which is 1 in
				// 0xB5.
				const int32_t from = i - dstOffset + srcOffset;
				// Bits outside the run must keep the 0 they started with.
				const int32_t expected = inside ? src[from / 8] >> (from % 8) & 1 : 0;
				ASSERT_EQ(dst[i / 8] >> (i % 8) & 1, expected) << srcOffset << " " << dstOffset << " bit " << i;
			}
		}
	}
}

// A BC1 image whose blocks are each one colour that 5:6:5 holds exactly.
std::vector<uint8_t> SolidBlocksBC1(int32_t blocksX, int32_t blocksY, std::vector<uint32_t>& colours)
{
	std::vector<uint8_t> blocks(size_t(blocksX) * blocksY * 8);
	for (int32_t b = 0; b < blocksX * blocksY; ++b) {
		// Red and blue keep their top five bits and green its top six, so 5:6:5 loses nothing.
		const uint8_t r = uint8_t((b * 8) & 0xF8), g = uint8_t((b * 36) & 0xFC), bl = uint8_t(0xF8 - ((b * 16) & 0xF8));
		// The top bits are repeated at the bottom, the way 5:6:5 expands to 8 bits. Block 5 has r
		// = 40, g = 180 and bl = 168, which become 41, 182 and 173.
		const uint8_t r8 = uint8_t(r | r >> 5), g8 = uint8_t(g | g >> 6), b8 = uint8_t(bl | bl >> 5);
		uint8_t rgba[64];
		for (int32_t t = 0; t < 16; ++t)
			rgba[4 * t] = r8, rgba[4 * t + 1] = g8, rgba[4 * t + 2] = b8, rgba[4 * t + 3] = 255;
		squish::Compress(rgba, blocks.data() + 8 * b, squish::kDxt1);
		// Colours are appended, so the caller must pass an empty vector for the index to be the
		// block number.
		colours.push_back(uint32_t(b8) | uint32_t(g8) << 8 | uint32_t(r8) << 16 | 0xFF000000u); // BGRA in memory
	}
	return blocks;
}

TEST(PixelConversion, BlocksDecodeIntoPlace)
{
	std::vector<uint32_t> colours;
	const std::vector<uint8_t> bc1 = SolidBlocksBC1(4, 4, colours);
	std::vector<uint32_t> bgra(16 * 16);
	// The source pitch is 4 blocks of 8 bytes, the destination pitch 16 pixels of 4 bytes.
	ASSERT_EQ(ConvertPixels(16, 16, fmt_unorm_bc1, 32, bc1.data(), fmt_unorm8_bgra, 64, bgra.data()), nullptr);
	for (int32_t y = 0; y < 16; ++y)
		for (int32_t x = 0; x < 16; ++x)
			ASSERT_EQ(bgra[size_t(y) * 16 + x], colours[size_t(y / 4) * 4 + x / 4]) << x << "," << y;

	// A rectangle that ends inside a block writes only its own pixels.
	std::vector<uint32_t> part(6 * 5, 0xEEEEEEEE);
	// The pitch of 24 bytes leaves a sixth pixel in each row that the 5 x 5 rectangle must not
	// touch.
	ASSERT_EQ(ConvertPixels(5, 5, fmt_unorm_bc1, 32, bc1.data(), fmt_unorm8_bgra, 24, part.data()), nullptr);
	// Pixel (4, 4) is the first of block (1, 1), which is block 1 * 4 + 1 = 5.
	EXPECT_EQ(part[4 * 6 + 4], colours[5]);
	EXPECT_EQ(part[4 * 6 + 5], 0xEEEEEEEEu);

	// BC7 blocks decode through the BC7 decoder; BC4 fills red only.
	uint8_t bc7[16] = {0x40};
	bc7[1] = 0xFE; // mode 6, red endpoint 0 = 127 with p-bit 0
	uint8_t expected[64], decoded[64];
	// The expected texels come from the decoder itself, so this checks that ConvertPixels hands
	// the block on and places the result, not that the decoding is right.
	DecodeBC7Block(bc7, expected);
	ASSERT_EQ(ConvertPixels(4, 4, fmt_unorm_bc7, 16, bc7, fmt_unorm8_c4, 16, decoded), nullptr);
	EXPECT_EQ(memcmp(decoded, expected, 64), 0);
	uint8_t red[64], bc4[8];
	for (int32_t t = 0; t < 16; ++t)
		red[4 * t] = 200, red[4 * t + 1] = 9, red[4 * t + 2] = 9, red[4 * t + 3] = 9;
	ASSERT_EQ(ConvertPixels(4, 4, fmt_unorm8_c4, 16, red, fmt_unorm_bc4, 8, bc4), nullptr);
	ASSERT_EQ(ConvertPixels(4, 4, fmt_unorm_bc4, 8, bc4, fmt_unorm8_c4, 16, decoded), nullptr);
	// The 9s in green, blue and alpha are gone: BC4 stores one channel, and the others come back
	// as 0, 0 and 255.
	EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + 4), (std::vector<uint8_t>{200, 0, 0, 255}));
}

TEST(PixelConversion, CompressionRunsInBandsOfBlockRows)
{
	TBlockBand bands[kMaxBlockBands];
	ASSERT_EQ(SplitBlockBands(16, bands), 16); // 64 rows to BC3: one block row a band
	for (int32_t k = 0; k < 16; ++k)
		EXPECT_EQ(bands[k].m_end - bands[k].m_first, 1);
	ASSERT_EQ(SplitBlockBands(100, bands), 32);
	EXPECT_EQ(bands[0].m_first, 0);
	EXPECT_EQ(bands[31].m_end, 100);
	// Bands are half-open ranges. Each must start where the one before ends, or block rows would
	// be skipped or compressed twice.
	for (int32_t k = 1; k < 32; ++k)
		EXPECT_EQ(bands[k].m_first, bands[k - 1].m_end);
	// No rows give no bands.
	EXPECT_EQ(SplitBlockBands(0, bands), 0);

	// A 64 x 64 image to BC3 and back stays close to itself, band seams included.
	std::vector<uint8_t> rgba(64 * 64 * 4);
	for (int32_t y = 0; y < 64; ++y)
		for (int32_t x = 0; x < 64; ++x) {
			uint8_t* p = &rgba[size_t(y * 64 + x) * 4];
			// Red and green rise by 4 a pixel, so they span 3 * 4 = 12 inside a block.
			p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 4), p[2] = 128, p[3] = uint8_t(255 - x * 2);
		}
	// BC3 takes 16 bytes a block, so a row of 16 blocks is 256 bytes, the same as 64 RGBA pixels.
	std::vector<uint8_t> bc3(16 * 16 * 16), back(rgba.size());
	ASSERT_EQ(ConvertPixels(64, 64, fmt_unorm8_c4, 256, rgba.data(), fmt_unorm_bc3, 256, bc3.data()), nullptr);
	ASSERT_EQ(ConvertPixels(64, 64, fmt_unorm_bc3, 256, bc3.data(), fmt_unorm8_c4, 256, back.data()), nullptr);
	int32_t worst = 0;
	for (size_t i = 0; i < rgba.size(); ++i)
		worst = std::max(worst, std::abs(int32_t(rgba[i]) - int32_t(back[i])));
	EXPECT_LE(worst, 12);
}

TEST(PixelConversion, PartialBlocksRepeatTheirEdgePixels)
{
	// 5 x 5: the fifth column is red, the fifth row green, the rest blue. The
	// partial blocks hold only repeated edge pixels, and the last row is
	// compressed like the others.
	std::vector<uint8_t> rgba(5 * 5 * 4);
	for (int32_t y = 0; y < 5; ++y)
		for (int32_t x = 0; x < 5; ++x) {
			uint8_t* p = &rgba[size_t(y * 5 + x) * 4];
			p[0] = x == 4 && y < 4 ? 255 : 0, p[1] = y == 4 ? 255 : 0, p[2] = x < 4 && y < 4 ? 255 : 0, p[3] = 255;
		}
	// Indexed by block row, block column and byte.
	uint8_t bc1[2][2][8];
	ASSERT_EQ(ConvertPixels(5, 5, fmt_unorm8_c4, 20, rgba.data(), fmt_unorm_bc1, 16, bc1), nullptr);
	uint8_t decoded[64];
	// The top right block holds column 4 of rows 0 to 3, so repeating it sideways must give solid
	// red. Black or stale padding would shift the block's colours.
	squish::Decompress(decoded, bc1[0][1], squish::kDxt1);
	for (int32_t t = 0; t < 16; ++t)
		EXPECT_EQ(decoded[4 * t] << 16 | decoded[4 * t + 1] << 8 | decoded[4 * t + 2], 0xFF0000) << t;
	// The bottom left block holds row 4 alone, repeated downwards.
	squish::Decompress(decoded, bc1[1][0], squish::kDxt1);
	for (int32_t t = 0; t < 16; ++t)
		EXPECT_EQ(decoded[4 * t] << 16 | decoded[4 * t + 1] << 8 | decoded[4 * t + 2], 0x00FF00) << t;
}

TEST(PixelConversion, FormatsWithoutACodecHereFailAndWriteNothing)
{
	uint8_t rgba[64] = {};
	struct Case {
		uint32_t src, dst;
		const char* error;
	};
	// A known format without an encoder or decoder gives kUnsupportedFormat; a format number that
	// is not valid gives kInvalidParameter. BC6 and signed BC5 fail as sources too.
	const Case cases[] = {
		{fmt_unorm8_c4, fmt_unorm_bc7, kUnsupportedFormat},  {fmt_unorm8_c4, fmt_float_bc6u, kUnsupportedFormat},
		{fmt_unorm8_c4, fmt_snorm_bc4, kUnsupportedFormat},  {fmt_unorm8_c4, fmt_snorm_bc5, kUnsupportedFormat},
		{fmt_float_bc6s, fmt_unorm8_c4, kUnsupportedFormat}, {fmt_snorm_bc5, fmt_unorm8_c4, kUnsupportedFormat},
		{fmt_float_bc6s, fmt_unorm_bc1, kUnsupportedFormat}, {fmt_invalid, fmt_unorm8_c4, kInvalidParameter},
		{fmt_unorm8_c4, 79, kInvalidParameter},
	};
	for (const Case& c : cases) {
		uint8_t out[64];
		memset(out, 0xEE, sizeof out);
		EXPECT_STREQ(ConvertPixels(4, 4, c.src, 16, rgba, c.dst, 16, out), c.error) << c.src << " " << c.dst;
		// The error must come before anything is written, so the fill is still there.
		EXPECT_EQ(out[0], 0xEE);
	}
}

} // namespace
