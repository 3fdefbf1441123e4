/*
 * Writes small PNG files into a scratch folder and checks what the analysis reads from them:
 * whether a texture is plain, white or varied, and the box of its texels above an alpha threshold.
 * The trim quad tests need no files; they pass a visibility function and a rectangle straight to
 * the fitting and outline code. File boxes end one past the last texel, whereas the rectangles of
 * the quad tests include their last texel.
 */
#include "MOR/images/crTextureAnalysis.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/MOR/images/imageTestSupport.h"

namespace {

using MOR::TTexel;
using MOR::TTexelRect;

class TextureAnalysisTest : public test::ImageFilesTest {
protected:
	// A w x h RGBA PNG whose texels the function gives.
	template <class F>
	std::string PutPng(const std::string& name, int w, int h, F texel)
	{
		std::vector<uint8_t> px(size_t(w * h * 4));
		for (int y = 0; y < h; ++y)
			for (int x = 0; x < w; ++x) {
				// The function gives 0xRRGGBBAA, and the shift puts red first in memory whatever
				// the byte order of the machine.
				const uint32_t rgba = texel(x, y);
				for (int c = 0; c < 4; ++c)
					px[size_t((y * w + x) * 4 + c)] = uint8_t(rgba >> (24 - 8 * c));
			}
		return Put(name, test::EncodeImage(test::ImageKind::Png, w, h, 4, px.data()));
	}
};

TEST_F(TextureAnalysisTest, ClassifiesPlainWhiteAndVariedTextures)
{
	// Alpha takes no part.
	const std::string red = PutPng("red.png", 4, 3, [](int x, int) { return 0xFF000000u | uint32_t(x * 40); });
	const std::string white = PutPng("white.png", 5, 2, [](int, int) { return 0xFFFFFF00u; });
	// A single texel that differs by 1 in green is enough to make the texture varied.
	const std::string odd = PutPng("odd.png", 4, 4, [](int x, int y) { return x == 3 && y == 2 ? 0xFF0100FFu : 0xFF0000FFu; });
	EXPECT_EQ(MOR::ClassifyTextureFile(red.c_str()), MOR::tcPlain);
	EXPECT_EQ(MOR::ClassifyTextureFile(white.c_str()), MOR::tcWhite);
	EXPECT_EQ(MOR::ClassifyTextureFile(odd.c_str()), MOR::tcVaried);
	// A missing file and one that cannot be decoded give the same result.
	EXPECT_EQ(MOR::ClassifyTextureFile(Path("missing.png").c_str()), MOR::tcFailed);
	EXPECT_EQ(MOR::ClassifyTextureFile(Put("junk.png", "not an image").c_str()), MOR::tcFailed);
}

TEST_F(TextureAnalysisTest, BoundingBoxHoldsTheTexelsAboveTheThreshold)
{
	using MOR::Box;
	using MOR::nInvalidZ;
	const std::string block = PutPng("block.png", 16, 16, [](int x, int y) {
		return y >= 4 && y <= 7 && x >= 2 && x <= 9 ? 0x102030FFu : 0x10203080u;
	});
	const std::string clear = PutPng("clear.png", 16, 12, [](int, int) { return 0x10203080u; });
	// The test is strictly above: alpha 0x80 is 128, so threshold 128 leaves it out and 127 takes
	// in the whole image. Columns 2 to 9 and rows 4 to 7 give a max of (10, 8).
	EXPECT_EQ(MOR::GetTextureFileBoundingBox(block.c_str(), 128), (Box{{2, 4, nInvalidZ}, {10, 8, nInvalidZ}}));
	EXPECT_EQ(MOR::GetTextureFileBoundingBox(block.c_str(), 127), (Box{{0, 0, nInvalidZ}, {16, 16, nInvalidZ}}));
	// With no texel above the threshold the box starts at the image size and is one wide but zero
	// high, which differs from the failure box below.
	EXPECT_EQ(MOR::GetTextureFileBoundingBox(clear.c_str(), 128), (Box{{16, 12, nInvalidZ}, {17, 12, nInvalidZ}}));
	EXPECT_EQ(MOR::GetTextureFileBoundingBox(Path("missing.png").c_str(), 0),
			  (Box{{0, 0, nInvalidZ}, {-1, -1, nInvalidZ}}));
}

TEST(TrimQuad, FitsTheHullOrFallsBackToTheBox)
{
	struct Case {
		const char* name;
		TTexelRect rect;
		bool (*visible)(int32_t, int32_t);
		std::vector<TTexel> points;
		// The hull's area, measured between texel positions, over the texels in the rectangle. The
		// opaque cell gives 5 * 5 / 36 and the diamond 2 * 3 * 3 / 81; falling back to the box
		// gives 1.
		float coverage;
	} cases[] = {
		// A fully opaque 6 x 6 cell: its own square, pushed out one texel.
		{"opaque cell", {3, 5, 8, 10}, [](int32_t, int32_t) { return true; },
		 {{3, 11}, {9, 11}, {9, 5}, {3, 5}}, 25.0f / 36},
		{"one column", {0, 0, 7, 7}, [](int32_t x, int32_t) { return x == 4; }, {{4, 0}, {4, 7}, {4, 7}, {4, 0}}, 0},
		// A triangle's hull has three corners: the bounding box.
		{"triangle", {0, 0, 5, 5}, [](int32_t x, int32_t y) { return x <= y; },
		 {{0, 0}, {0, 5}, {5, 5}, {5, 0}}, 1},
		// A diamond of radius 3 about (4, 4): half the box, so the quad wins.
		{"diamond", {0, 0, 8, 8}, [](int32_t x, int32_t y) { return std::abs(x - 4) + std::abs(y - 4) <= 3; },
		 {{0, 5}, {5, 8}, {8, 5}, {5, 0}}, 18.0f / 81},
		{"nothing visible", {0, 0, 3, 3}, [](int32_t, int32_t) { return false; },
		 {{0, 0}, {0, -1}, {-1, -1}, {-1, 0}}, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		const MOR::TTrimQuad quad = MOR::FitTrimQuad(c.visible, c.rect, 4);
		EXPECT_EQ(quad.points, c.points);
		EXPECT_FLOAT_EQ(quad.coverage, c.coverage);
	}
}

TEST(TrimQuad, OutlineRunsDownTheLeftAndUpTheRight)
{
	std::vector<TTexel> points;
	// A slanted band: row 2 shows columns 1 to 3, row 3 columns 2 to 4 and row 4 columns 3 to 5.
	// The outline takes the left ends downwards, then the right ends upwards.
	const auto visible = [](int32_t x, int32_t y) { return y >= 2 && x >= y - 1 && x <= y + 1; };
	EXPECT_EQ(MOR::TraceOpaqueOutline(visible, {0, 0, 5, 4}, points), (TTexelRect{1, 2, 5, 4}));
	EXPECT_EQ(points, (std::vector<TTexel>{{1, 2}, {2, 3}, {3, 4}, {5, 4}, {4, 3}, {3, 2}}));
}

} // namespace
