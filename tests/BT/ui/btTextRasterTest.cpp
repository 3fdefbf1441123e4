// Text measurement by font id, the text and distance-field raster tasks, the
// coverage exponent and the BC7 alpha encoder.
#include "BT/ui/btTextRaster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <tuple>

#include "BT/device/reSubmissionGraph.h"
#include "BT/frame/btExecDelayed.h"
#include "BT/resources/crResource.h"
#include "BT/resources/reTexture.h"
#include "BT/ui/btFontFace.h"
#include "MOR/images/crBC7.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageDDS.h"
#include "tests/BT/device/deviceTestSupport.h"
#include "tests/BT/ui/fontTestSupport.h"
#include "tools/fontFileWriter.h"

namespace {

using test::FontTest;

// Restores "bt.UILTextAlphaExp" when it goes.
struct AlphaExponent {
	// The initializer reads the old value before the body overwrites it. A test holds one object
	// per scope, so the destructor puts the setting back even when an ASSERT returns early.
	explicit AlphaExponent(int64_t value) : m_old(BT::UILTextAlphaExp.m_value) { BT::UILTextAlphaExp.m_value = value; }
	~AlphaExponent() { BT::UILTextAlphaExp.m_value = m_old; }
	int64_t m_old;
};

TEST(TextAlphaExponent, NearOneLeavesCoverageAlone)
{
	// The exponent is in hundredths. 200 squares the coverage: (128 / 255)^2 * 255 = 64.25, stored
	// as 64. 50 takes the root: sqrt(64 / 255) * 255 = 127.75, stored as 128, so the result is
	// rounded and not cut off. Applied exactly, 102 would turn 128 into 126; the expected 128 pins
	// down a band around 100 that changes nothing.
	const struct {
		int64_t exponent;
		uint8_t in, out;
	} cases[] = {{100, 128, 128}, {102, 128, 128}, {98, 128, 128}, {200, 128, 64}, {200, 255, 255}, {50, 64, 128}};
	for (const auto& c : cases) {
		AlphaExponent exponent(c.exponent);
		uint8_t buffer[6] = {c.in, c.in, 7, c.in, c.in, 7}; // 2 x 2 inside rows of 3
		BT::ApplyTextAlphaExponent(buffer, 3, 2, 2);
		EXPECT_EQ(buffer[0], c.out) << c.exponent;
		// Index 4 is row 1, column 1 with a stride of 3, so this fails if the rows are walked by
		// the width of 2.
		EXPECT_EQ(buffer[4], c.out) << c.exponent;
		EXPECT_EQ(buffer[2], 7) << "outside the area";
	}
}

TEST(EncodeAlphaBC7, FixedBlocksAndDecoding)
{
	uint8_t source[16], block[16];
	memset(source, 37, sizeof source);
	// A flat source has a range of 0, the case where the index division would have a zero divisor.
	BT::EncodeAlphaBC7(source, 4, 4, block);
	const uint8_t flat[16] = {0xc0, 0xff, 0xff, 0xff, 0xff, 0xff, 0x25, 0x92, 0x01, 0, 0, 0, 0, 0, 0, 0};
	// The bytes are compared as well as the decoded alpha, because different BC7 blocks can decode
	// to the same values.
	EXPECT_EQ(memcmp(block, flat, 16), 0);
	uint8_t rgba[64];
	MOR::DecodeBC7Block(block, rgba);
	for (int t = 0; t < 16; ++t)
		EXPECT_EQ(rgba[4 * t + 3], 37);

	memset(source, 0, sizeof source);
	// With the brightest texel first, its index would be 15. BC7 stores the first index without
	// its top bit, so it has to stay at 7 or below, and the encoder must swap the endpoints and
	// mirror the indices.
	source[0] = 255;
	BT::EncodeAlphaBC7(source, 4, 4, block);
	const uint8_t swapped[16] = {0xc0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x80,
								 0xf0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	EXPECT_EQ(memcmp(block, swapped, 16), 0);
	MOR::DecodeBC7Block(block, rgba);
	EXPECT_EQ(rgba[3], 255);
	EXPECT_EQ(rgba[7], 0);

	// A ramp decodes close to itself; texels past a 3 x 2 source count as 0.
	const uint8_t ramp[6] = {0, 50, 100, 150, 200, 250};
	BT::EncodeAlphaBC7(ramp, 3, 2, block);
	MOR::DecodeBC7Block(block, rgba);
	// Texel 1 is ramp[1]. Texel 6 is row 1, column 2 of the block and comes from ramp[1 * 3 + 2] =
	// 250. The block spans 0 to 250 in 15 steps of about 16.7, so an index is off by at most about
	// half of that, which the tolerance of 9 covers.
	EXPECT_NEAR(rgba[4 * 1 + 3], 50, 9);
	EXPECT_NEAR(rgba[4 * 6 + 3], 250, 9);
	// Texel 3 lies right of the three source columns and texel 15 below the two rows. Zero is the
	// block's lowest value and so an endpoint, which is why it comes back exactly.
	EXPECT_EQ(rgba[4 * 3 + 3], 0);
	EXPECT_EQ(rgba[4 * 15 + 3], 0);
}

// The block as the format describes it, bit by bit: the oracle of the
// encoder's multiplications and packing.
void ReferenceAlphaBlock(const uint8_t* a, uint8_t* out)
{
	const int lo = *std::min_element(a, a + 16), hi = *std::max_element(a, a + 16), d = hi - lo;
	// The bias sets the rounding of the division below. Under a range of 16, d - 1 rounds up: with
	// d = 7 and an offset of 1, (15 + 6) / 7 = 3. From 16 on it rounds to about the nearest: with
	// d = 100 and an offset of 10, (150 + 53) / 100 = 2. The bias stays below d, so the highest
	// value gets 15 and never 16.
	const int bias = d >= 16 ? d / 2 + 3 : d - 1;
	int index[16], e0 = lo, e1 = hi;
	// A flat block has d = 0 and skips the division; all its indices are 0.
	for (int t = 0; t < 16; ++t)
		index[t] = d ? ((a[t] - lo) * 15 + bias) / d : 0;
	// The first index has only three bits in the block. Swapping the endpoints and mirroring each
	// index keeps the decoded values: index 9 between lo and hi is index 6 between hi and lo.
	if (index[0] > 7) {
		std::swap(e0, e1);
		for (int& i : index)
			i = 15 - i;
	}
	int bit = 0;
	memset(out, 0, 16);
	// Appends a value with its lowest bit first, the bit order of BC7. The position runs on from
	// call to call, so the order of the calls below is the layout of the block. Bits are only ORed
	// in, which needs the cleared output.
	const auto put = [&](int value, int bits) {
		for (int i = 0; i < bits; ++i, ++bit)
			out[bit / 8] |= uint8_t(((value >> i) & 1) << (bit % 8));
	};
	// Six zero bits and a one select BC7 mode 6, which has one pair of RGBA endpoints and 4-bit
	// indices. The fields add up to 7 + 42 + 14 + 2 + 3 + 60 = 128 bits.
	put(64, 7);
	// Red, green and blue of both endpoints, all at the highest 7-bit value, so only alpha varies
	// over the block.
	for (int i = 0; i < 6; ++i)
		put(127, 7);
	// An endpoint is stored as its upper seven bits here and its lowest bit further down. 37
	// becomes 18 and 1, so all 256 alpha values are exact.
	put(e0 >> 1, 7);
	put(e1 >> 1, 7);
	// The lowest bits follow all the 7-bit fields. In this mode each is shared by the four
	// channels of its endpoint, so the colour moves between 254 and 255 with the parity of alpha.
	put(e0 & 1, 1);
	put(e1 & 1, 1);
	put(index[0], 3);
	for (int t = 1; t < 16; ++t)
		put(index[t], 4);
}

TEST(EncodeAlphaBC7, MatchesTheBlockFormatForEveryRange)
{
	// The seed is fixed and the standard defines the sequence of mt19937, so the block number in a
	// failure message leads to the same block on the next run.
	std::mt19937 random(7);
	uint8_t a[16], block[16], expected[16];
	for (int n = 0; n < 200000; ++n) {
		// The kinds take turns: noise over all 256 values, noise within lo to lo + span, and
		// blocks of just the two ends. The span is at most 255 - lo, so the sum fits a byte. Small
		// spans reach the rounding up below a range of 16, and a span of 0 gives flat blocks.
		const int lo = int(random() % 256), span = int(random() % (256 - lo)), kind = n % 3;
		for (uint8_t& v : a)
			v = uint8_t(kind == 0 ? random() % 256 : kind == 1 ? lo + random() % (span + 1) : random() % 2 ? lo : lo + span);
		BT::EncodeAlphaBC7(a, 4, 4, block);
		ReferenceAlphaBlock(a, expected);
		ASSERT_EQ(memcmp(block, expected, 16), 0) << "block " << n;
	}
}

class TextMeasureTest : public FontTest {
protected:
	void SetUp() override
	{
		// The font files are linked before Start and the id is asked for after it. A failed ASSERT
		// here keeps the test body from running with an id of -1.
		FontTest::SetUp();
		LinkDejaVu();
		Start();
		m_font = BT::GetFontID("DejaVu Sans, 12");
		ASSERT_GE(m_font, 0);
	}
	// Measures up to the terminator and keeps only the width; the height is the line's and does
	// not depend on the text.
	int32_t Width(const char* text) const { return BT::MeasureText(text, text + strlen(text), m_font).x; }
	int32_t m_font = -1;
};

TEST_F(TextMeasureTest, WordsAndSpacesAddUp)
{
	// Widths add up exactly across spaces, so no kerning is applied between a word and the space
	// next to it, and a run of spaces counts each one.
	EXPECT_EQ(Width("a  b"), Width("a") + 2 * Width(" ") + Width("b"));
	EXPECT_EQ(Width("ab cd"), Width("ab") + Width(" ") + Width("cd"));
	const char* text = "abc";
	// An empty range still has the line height of 17. An id that names no font, negative or too
	// large, gives a height of 0 instead.
	EXPECT_EQ(BT::MeasureText(text, text, m_font), (MOR::Point{0, 17, MOR::nInvalidZ}));
	EXPECT_EQ(BT::MeasureText(text, text + 3, -1), (MOR::Point{0, 0, MOR::nInvalidZ}));
	EXPECT_EQ(BT::MeasureText(text, text + 3, 99), (MOR::Point{0, 0, MOR::nInvalidZ}));

	// The second letter takes two bytes in UTF-8, so the word has seven characters in eight bytes.
	// The hex escape ends before the l only because l is not a hex digit.
	const char* word = "h\xC3\xA9llo w";
	const struct {
		int32_t count;
		const char* end;
	} cases[] = {{0, word}, {-5, word}, {2, word + 3}, {6, word + 7}, {100, word + 8}, {0x7FFFFFFF, word + 8}};
	// The count is in characters: 2 of them end after three bytes, 6 after seven. Negative counts
	// measure as 0, and counts past the end stop at the terminator.
	for (const auto& c : cases)
		EXPECT_EQ(BT::MeasureTextPrefix(word, m_font, c.count), BT::MeasureText(word, c.end, m_font)) << c.count;
	EXPECT_EQ(BT::MeasureTextPrefix("x", m_font, 2), BT::MeasureTextPrefix("x", m_font, 0x7FFFFFFF));
	// A word cut by the range is kerned towards the character after it.
	EXPECT_EQ(BT::MeasureTextPrefix("AV", m_font, 1).x, BT::GetFontFace(m_font)->Measure("AV", 1, nullptr, nullptr).x);
	EXPECT_EQ(BT::MeasureTextPrefix("x", -1, 1), (MOR::Point{0, 0, MOR::nInvalidZ}));
}

// Decoded alpha of a BC7 image's level 0.
std::vector<uint8_t> DecodeAlpha(const MOR::TImage& image)
{
	// Works on whole 4 x 4 blocks, so both sides must be multiples of 4; the picture sizes are
	// padded to that. The pitch is the bytes of one row of blocks, with 16 bytes per block.
	std::vector<uint8_t> alpha(size_t(image.m_width) * image.m_height);
	const MOR::TImageLevel& level = image.m_levelTable[0];
	uint8_t rgba[64];
	for (uint32_t by = 0; by < image.m_height / 4; ++by)
		for (uint32_t bx = 0; bx < image.m_width / 4; ++bx) {
			MOR::DecodeBC7Block(level.m_pixels + by * level.m_pitch + 16 * bx, rgba);
			// Texels come row by row within a block: t = 6 in block column 2, block row 1 lands at
			// x = 2 * 4 + 2 = 10, y = 1 * 4 + 1 = 5.
			for (int t = 0; t < 16; ++t)
				alpha[(by * 4 + t / 4) * image.m_width + bx * 4 + t % 4] = rgba[4 * t + 3];
		}
	return alpha;
}

TEST_F(TextMeasureTest, TextPicturesHoldInkOnlyInTheGlyphBoxes)
{
	BT::TTextRasterParams params;
	params.m_font = m_font;
	params.m_text = "Hello";
	params.m_width = Width("Hello");
	params.m_height = 17;
	BT::TRasterizeTextTask task(params);
	task.Run();
	const MOR::TImage& image = *task.m_image;
	ASSERT_EQ(image.m_levels, 1);
	// The params name no format, so this also checks that BC7 is their default.
	EXPECT_EQ(image.m_format, MOR::fmt_srgb_bc7);
	EXPECT_EQ(image.m_width % 4, 0u);
	// The height of 17 is rounded up to five rows of blocks.
	EXPECT_EQ(image.m_height, 20u);
	const std::vector<uint8_t> alpha = DecodeAlpha(image);

	// The boxes stb_truetype gives the glyphs at the pen positions.
	const stbtt_fontinfo& info =
		BT::GetFontFaceRecord(static_cast<BT::CStbFontFace*>(BT::GetFontFace(m_font))->GetSlot())->m_info;
	int ascender = 0, descender = 0, gap = 0;
	stbtt_GetFontVMetrics(&info, &ascender, &descender, &gap);
	// The font size is the height of the ascender alone, without the descender. That puts the
	// baseline at y = 12, counted from the top of the picture.
	const float scale = 12.0f / float(ascender);
	std::vector<std::array<int, 4>> boxes;
	float pen = 0;
	for (size_t i = 0; i < params.m_text.size(); ++i) {
		const int c = params.m_text[i];
		int advance = 0, bearing = 0, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
		stbtt_GetCodepointHMetrics(&info, c, &advance, &bearing);
		// Only the fraction of the pen position shifts the glyph inside its bitmap; the whole
		// pixels go into x below. y0 is counted from the baseline and is negative above it, hence
		// 12 + y0.
		stbtt_GetCodepointBitmapBoxSubpixel(&info, c, scale, scale, pen - std::floor(pen), 0, &x0, &y0, &x1, &y1);
		const int x = int(std::floor(bearing * scale + pen)), y = 12 + y0;
		boxes.push_back({x, y, x + (x1 - x0), y + (y1 - y0)});
		// The pen keeps its fraction from glyph to glyph. The last glyph has no right neighbour,
		// so it is neither kerned nor advanced past.
		if (i + 1 < params.m_text.size())
			pen += (advance + stbtt_GetCodepointKernAdvance(&info, c, params.m_text[i + 1])) * scale;
	}
	// Two checks work together: no ink lies outside the boxes, and each box has some. Without the
	// second, an empty picture would pass.
	std::vector<int> inkPerBox(boxes.size(), 0);
	for (uint32_t y = 0; y < image.m_height; ++y)
		for (uint32_t x = 0; x < image.m_width; ++x) {
			// Compression does not smear ink here: in a block that holds a zero, zero is an
			// endpoint and decodes exactly.
			if (!alpha[y * image.m_width + x])
				continue;
			bool inside = false;
			for (size_t b = 0; b < boxes.size(); ++b)
				if (int(x) >= boxes[b][0] && int(x) < boxes[b][2] && int(y) >= boxes[b][1] && int(y) < boxes[b][3]) {
					inside = true;
					// The search does not stop at the first hit, since neighbouring boxes may
					// overlap and the texel then counts for both.
					++inkPerBox[b];
				}
			EXPECT_TRUE(inside) << x << ", " << y;
		}
	for (size_t b = 0; b < boxes.size(); ++b)
		EXPECT_GT(inkPerBox[b], 0) << params.m_text[b];
}

// A font whose glyphs are placed to the pixel: 256 units make a pixel at
// size 10 (ascender 2560).
class PixelFontTest : public FontTest {
protected:
	void SetUp() override
	{
		FontTest::SetUp();
		tools::FontFileDesc desc;
		desc.fullName = "Pixel";
		desc.ascender = 2560;
		desc.descender = 0;
		// '.': one pixel wide and tall enough for a coverage of 200, at the
		// top left.
		desc.glyphs.push_back({u'.', {{0, 2359}, {0, 2560}, {256, 2560}, {256, 2359}}, 0});
		// 'a' and 'b' share their place (no advance) and cover it partly.
		desc.glyphs.push_back({u'a', {{0, 1000}, {0, 2560}, {600, 2560}, {600, 1000}}, 0});
		// The triangle spans about 0.4 to 3.5 pixels across and the box of 'a' 0 to 2.3, so their
		// partly covered edges meet in the same pixels.
		desc.glyphs.push_back({u'b', {{100, 1500}, {300, 2560}, {900, 1800}}, 0});
		Put("Pixel.ttf", tools::WriteFontFile(desc));
		Start();
		m_font = BT::GetFontID("Pixel, 10");
		ASSERT_GE(m_font, 0);
	}
	// The picture's bytes through the 32-bit output: alpha per pixel.
	std::vector<uint8_t> Picture(int32_t kind, int32_t amount, MOR::Point direction, int32_t width, int32_t height)
	{
		BT::TTextRasterParams p;
		p.m_font = m_font;
		p.m_text = ".";
		p.m_kind = kind;
		p.m_amount = amount;
		p.m_direction = direction;
		p.m_width = width;
		p.m_height = height;
		// The 32-bit format is neither compressed nor padded to blocks, so a test can ask for 2 x
		// 1 pixels and compare exact values.
		p.m_format = MOR::fmt_srgb8_bgra;
		MOR::TImage image;
		BT::RasterizeText(p, image);
		std::vector<uint8_t> out;
		// A request that yields no image comes back as an empty vector, unlike a picture that is
		// all zero.
		if (image.m_levels != 1)
			return out;
		// Reads the pixels as one run, which holds as long as a row is exactly 4 * width bytes.
		for (uint32_t i = 0; i < image.m_width * image.m_height; ++i) {
			uint32_t texel = 0;
			memcpy(&texel, image.m_levelTable[0].m_pixels + 4 * i, 4);
			EXPECT_EQ(texel & 0xFFFFFF, 0xFFFFFFu);
			out.push_back(uint8_t(texel >> 24));
		}
		return out;
	}
	int32_t m_font = -1;
};

TEST_F(PixelFontTest, PlainOutlineAndShadowPictures)
{
	// Pins the exponent so that the expected numbers are plain coverage, whatever value the
	// setting has.
	AlphaExponent exponent(100);
	// The dot covers a full pixel in width and 2560 - 2359 = 201 of 256 units in height: 201 / 256
	// * 255 = 200.2.
	EXPECT_EQ(Picture(BT::kTextRasterPlain, 0, {}, 2, 1), (std::vector<uint8_t>{200, 0}));
	// Outline of 2: the dot grown into a 5 x 5 square.
	EXPECT_EQ(Picture(BT::kTextRasterOutline, 2, {}, 5, 5), std::vector<uint8_t>(25, 200));
	// Long shadow of 3 towards (1, 1): copies on the diagonal, not at (0, 0).
	const std::vector<uint8_t> shadow = Picture(BT::kTextRasterShadow, 3, {1, 1, 0}, 4, 4);
	// Picture returns an empty vector on failure, so the size must be known before the loop
	// indexes into it.
	ASSERT_EQ(shadow.size(), 16u);
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j)
			EXPECT_EQ(shadow[size_t(i * 4 + j)], i == j && i > 0 ? 200 : 0) << i << ", " << j;
	// Towards (-1, 0) the copies lie left of where the dot is drawn.
	EXPECT_EQ(Picture(BT::kTextRasterShadow, 2, {-1, 0, 0}, 3, 1), (std::vector<uint8_t>{200, 200, 0}));
	// Effects without room for the glyphs draw nothing.
	EXPECT_EQ(Picture(BT::kTextRasterOutline, 3, {}, 5, 5), std::vector<uint8_t>(25, 0));
	// A shadow of 9 would need ten pixels, as an outline of 3 needs seven. Such requests still
	// give a picture of the asked size, only without ink.
	EXPECT_EQ(Picture(BT::kTextRasterShadow, 9, {1, 0, 0}, 4, 4), std::vector<uint8_t>(16, 0));
	// A side of 0 or one that is too large gives no image at all.
	EXPECT_TRUE(Picture(BT::kTextRasterPlain, 0, {}, 0, 5).empty());
	EXPECT_TRUE(Picture(BT::kTextRasterPlain, 0, {}, 20000, 5).empty());
}

TEST_F(PixelFontTest, OverlappingGlyphsCombineByBitwiseOr)
{
	const BT::IFontFace* face = BT::GetFontFace(m_font);
	uint8_t a[100] = {}, b[100] = {}, both[100] = {};
	// Each glyph is drawn into its own cleared buffer, then both into one. Without an advance the
	// second glyph lands on the first, so the buffers can be compared pixel by pixel.
	face->Render("a", a, 10, 10, 10);
	face->Render("b", b, 10, 10, 10);
	face->Render("ab", both, 10, 10, 10);
	bool differsFromMax = false;
	for (int i = 0; i < 100; ++i) {
		EXPECT_EQ(both[i], a[i] | b[i]) << i;
		// OR and maximum agree wherever one of the glyphs is empty or full. They part only for
		// partial coverage: 128 | 64 is 192, the maximum 128. At least one such pixel is needed
		// for the test to tell them apart.
		differsFromMax |= (a[i] | b[i]) != std::max(a[i], b[i]);
	}
	EXPECT_TRUE(differsFromMax) << "the glyphs must overlap with partial coverage";
}

TEST_F(PixelFontTest, APlainPictureIsPaddedToWholeBlocks)
{
	BT::TTextRasterParams p;
	p.m_font = m_font;
	p.m_text = ".";
	p.m_width = 30;
	p.m_height = 17;
	MOR::TImage image;
	BT::RasterizeText(p, image);
	ASSERT_EQ(image.m_levels, 1);
	EXPECT_EQ(image.m_width, 32u);
	EXPECT_EQ(image.m_height, 20u);
	// 32 x 20 texels are 8 x 5 blocks of 16 bytes.
	EXPECT_EQ(MOR::LevelBytes(image.m_format, image.m_width, image.m_height), 640u);
	EXPECT_EQ(DecodeAlpha(image)[0], 200);

	// A distance field is a half at the edge and grows inside.
	p.m_kind = BT::kTextRasterDistanceField;
	// The margin moves the dot from the corner to pixel (4, 4), which is where the value inside is
	// read.
	p.m_margin = 4;
	p.m_format = MOR::fmt_srgb8_bgra;
	MOR::TImage field;
	BT::RasterizeText(p, field);
	ASSERT_EQ(field.m_levels, 1);
	uint32_t inside = 0, far = 0;
	// Rows are 30 pixels long here, since the 32-bit format is not padded to 32. The second sample
	// is the last pixel of the last row, far from the dot.
	memcpy(&inside, field.m_levelTable[0].m_pixels + 4 * (4 * 30 + 4), 4);
	memcpy(&far, field.m_levelTable[0].m_pixels + 4 * (16 * 30 + 29), 4);
	EXPECT_GT(inside >> 24, far >> 24);
}

// --- The GPU texture and the distance fields of textures -------------------------

class RasterTaskTest : public test::DeviceTest {
protected:
	void SetUp() override
	{
		DeviceTest::SetUp();
		BT::DropExecDelayed();
		ASSERT_NE(MakeDevice(), nullptr);
		FS::UnmountAll();
		ASSERT_EQ(FS::Mount("", FS::mfWrite, "textures", new FS::CWinFS(m_root.Path().c_str())), nullptr);
		// The loader pointer is noted before the manager is made and put back after the manager is
		// gone, so whatever happens to it in between does not reach other tests.
		m_previousLoader = BT::g_TextureResourceLoader.load();
		m_manager = std::make_unique<MOR::ResourceManager>();
		m_previous = MOR::g_ResourceManager.exchange(m_manager.get());
	}
	void TearDown() override
	{
		// Delayed calls may still hold textures, so they go before the resources and the device.
		// The global pointer is restored before the manager is destroyed and so never points to a
		// dead one.
		BT::DropExecDelayed();
		MOR::g_ResourceManager.store(m_previous);
		m_manager.reset();
		BT::g_TextureResourceLoader.store(m_previousLoader);
		FS::UnmountAll();
		DeviceTest::TearDown();
	}
	// Writes a square texture with a single level and returns its resource id. Only the UI folder
	// is created, so the path has to start with it.
	uint32_t PutTexture(const char* path, uint32_t format, uint32_t side, const std::string& pixels, uint32_t pitch)
	{
		MOR::TImageHeader header;
		header.m_width = header.m_height = side;
		header.m_format = format;
		header.m_levels = 1;
		MOR::TImageLevel level{reinterpret_cast<uint8_t*>(const_cast<char*>(pixels.data())), pitch};
		std::filesystem::create_directories(m_root.Path() + "UI");
		EXPECT_EQ(MOR::SaveImageDDS(path, header, &level), nullptr);
		return m_manager->GetResourceID(path);
	}

	test::TempFolder m_root;
	std::unique_ptr<MOR::ResourceManager> m_manager;
	MOR::ResourceManager* m_previous = nullptr;
	BT::TTextureResourceLoader* m_previousLoader = nullptr;
};

TEST_F(RasterTaskTest, TextureAlphaFromPixelsAndBC7Blocks)
{
	std::string rgba(8 * 8 * 4, '\0');
	std::string alphaOnly(64, '\0');
	for (int i = 0; i < 64; ++i) {
		// The alpha is only 0 or 255. In BC7 these are the endpoints of a block and survive
		// exactly, so both textures can be compared for equality.
		alphaOnly[size_t(i)] = char(i % 3 ? 255 : 0);
		rgba[size_t(4 * i + 3)] = alphaOnly[size_t(i)];
	}
	std::string blocks(4 * 16, '\0');
	BT::EncodeAlphaBC7(reinterpret_cast<const uint8_t*>(alphaOnly.data()), 8, 8, reinterpret_cast<uint8_t*>(blocks.data()));
	// Both layouts have a pitch of 32 bytes: eight texels of 4 bytes, or two blocks of 16.
	for (const auto& [path, format, bytes, pitch] :
		 {std::tuple{"UI/Alpha.dds", MOR::fmt_unorm8_c4, rgba, 32u}, std::tuple{"UI/Blocks.dds", MOR::fmt_srgb_bc7, blocks, 32u}}) {
		const uint32_t id = PutTexture(path, format, 8, bytes, pitch);
		ASSERT_NE(id, 0u) << path;
		std::vector<uint8_t> alpha;
		int32_t w = 0, h = 0;
		ASSERT_EQ(BT::ReadTextureAlpha(id, alpha, w, h), nullptr) << path;
		EXPECT_EQ(w, 8);
		EXPECT_EQ(h, 8);
		EXPECT_EQ(std::string(alpha.begin(), alpha.end()), alphaOnly) << path;

		for (const uint32_t out : {MOR::fmt_srgb_bc7, MOR::fmt_unorm8_c4, MOR::fmt_unorm16_c1}) {
			MOR::TImage image;
			BT::RasterizeImageSDF({id, 4, MOR::EDataFormat(out)}, image);
			ASSERT_EQ(image.m_levels, 1);
			EXPECT_EQ(image.m_width, 8u);
			EXPECT_EQ(image.m_format, out);
		}
	}
	std::vector<uint8_t> alpha;
	int32_t w = 0, h = 0;
	// The path has an id although there is no such file; reading it must report an error, and
	// success is a null pointer.
	EXPECT_NE(BT::ReadTextureAlpha(m_manager->ResourceIDFromPath("UI/Missing.dds").first, alpha, w, h), nullptr);
}

TEST_F(RasterTaskTest, TheRenderThreadUploadsAndHandsOverTheTexture)
{
	MOR::RCPtr<BT::GFXResource> received;
	int calls = 0;
	BT::TSDFRasterParams missing{m_manager->ResourceIDFromPath("UI/Missing.dds").first, 4, MOR::fmt_srgb_bc7};
	// Made with new and never deleted here, because the task deletes itself in OnDone.
	auto* failed = new BT::TRasterizeSDFTask(missing);
	failed->m_onTextureReady = [&](MOR::RCPtr<BT::GFXResource>&&) { ++calls; };
	failed->Run();
	EXPECT_FALSE(failed->OnDone()); // deleted: without pixels there is nothing to upload
	EXPECT_FALSE(BT::ExecDelayedPending());

	std::string rgba(4 * 4 * 4, '\x7F');
	const uint32_t id = PutTexture("UI/Small.dds", MOR::fmt_unorm8_c4, 4, rgba, 16);
	auto* task = new BT::TRasterizeSDFTask({id, 4, MOR::fmt_unorm8_c4});
	// The callback refers to locals of this test, so it has to run before they go; the flush below
	// sees to that.
	task->m_onTextureReady = [&](MOR::RCPtr<BT::GFXResource>&& texture) {
		++calls;
		received = std::move(texture);
	};
	EXPECT_EQ(task->GetDescription(), "SDF of UI/Small.dds");
	task->Run();
	// Run makes the pixels and OnDone only queues the upload. The callback count stays at 0 until
	// the flush, which also shows that the failed task above never called back.
	EXPECT_FALSE(task->OnDone());
	EXPECT_EQ(calls, 0);
	BT::FlushExecDelayed();
	EXPECT_EQ(calls, 1);
	ASSERT_NE(received, nullptr);
	EXPECT_EQ(received->m_desc.m_kind, uint32_t(BT::kResourceTexture2D));
	EXPECT_EQ(received->m_desc.m_flags, 0x11u);
	EXPECT_EQ(received->m_desc.m_format, MOR::fmt_unorm8_c4);
	EXPECT_EQ(received->m_desc.m_extent[0], 4u);
	EXPECT_EQ(received->m_desc.m_extent[1], 4u);
}

} // namespace
