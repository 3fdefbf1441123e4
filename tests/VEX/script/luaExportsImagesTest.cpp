// Image tools from scripts on small PNG files in a scratch folder: the
// difference image and its value, side-by-side bands, and red line overlays,
// each written file read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MOR/core/appRegistry.h"
#include "MOR/fs/fsMount.h"
#include "MOR/fs/fsWinFS.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crImageSave.h"
#include "VEX/script/luaExports.h"
#include "testSupport.h"
#include "tests/MOR/images/imageTestSupport.h"

namespace {

struct Rgb {
	uint8_t r, g, b;
	friend bool operator==(const Rgb&, const Rgb&) = default;
};

class ImageToolsScriptTest : public test::ImageFilesTest {
protected:
	void SetUp() override
	{
		ImageFilesTest::SetUp();
		L = test::MainLuaState();
		VEX::RegisterLuaModules(L);
	}

	// Writes a w x h PNG of one colour with the given pixels changed.
	std::string Png(const std::string& name, int32_t w, int32_t h, Rgb fill,
					std::initializer_list<std::pair<std::pair<int32_t, int32_t>, Rgb>> changes = {})
	{
		std::vector<Rgb> pixels(size_t(w) * size_t(h), fill);
		for (const auto& [at, colour] : changes)
			pixels[size_t(at.second) * size_t(w) + size_t(at.first)] = colour;
		const std::string path = Path(name);
		EXPECT_EQ(MOR::SaveImagePNG(path.c_str(), pixels.data(), w, h, w * 3, MOR::fmt_unorm8_c3, MOR::kImageCodeC3),
				  nullptr);
		return path;
	}

	// The pixels of a written RGB PNG, row by row.
	std::vector<Rgb> Read(const std::string& path, int32_t& w, int32_t& h)
	{
		const std::string bytes = m_folder.Get(path.substr(path.rfind('/') + 1));
		MOR::TImageData info;
		MOR::DecodeImage(bytes.data(), bytes.size(), info);
		w = info.width;
		h = info.height;
		EXPECT_EQ(info.format, int32_t(MOR::fmt_unorm8_c3)) << path;
		std::vector<Rgb> out(size_t(w) * size_t(h));
		if (info.format == int32_t(MOR::fmt_unorm8_c3))
			memcpy(out.data(), info.level[0][0].pixels, out.size() * 3);
		return out;
	}

	std::string Run(const std::string& code) { return test::RunIn(L, code.c_str()); }

	lua_State* L = nullptr;
	test::LogCapture log;
};

TEST_F(ImageToolsScriptTest, CompareImagesMeasuresAndWritesTheScaledDifference)
{
	Png("a.png", 3, 2, {100, 100, 100});
	Png("same.png", 3, 2, {100, 100, 100});
	Png("off.png", 3, 2, {100, 100, 100}, {{{1, 0}, {110, 100, 100}}, {{2, 1}, {100, 100, 60}}});
	Png("tall.png", 3, 3, {100, 100, 100});
	m_folder.Put("broken.png", "not an image");
	const std::string dir = Path("");
	ASSERT_EQ(Run("dir = '" + dir + "'"), "");
	EXPECT_EQ(Run("local err, v = CompareImages(dir .. 'a.png', dir .. 'same.png', dir .. 'same_diff.png')\n"
				  "check(err == nil and v == 1 / 0)\n"
				  "err, v = CompareImages(dir .. 'a.png', dir .. 'off.png', dir .. 'off_diff.png')\n"
				  "check(err == nil and v > 0 and v < 1 / 0)\n"
				  "check(CompareImages(dir .. 'a.png', dir .. 'tall.png', dir .. 'x.png') == 'images are different size')\n"
				  "check(CompareImages(dir .. 'a.png', dir .. 'broken.png', dir .. 'x.png') == 'Could not load Image 2')\n"
				  "check(CompareImages(dir .. 'none.png', dir .. 'a.png', dir .. 'x.png', nil) == 'Could not load Image 1')\n"
				  "check(CompareImages(dir .. 'a.png', dir .. 'off.png', dir .. 'no/such/dir/x.png') == "
				  "'Unable to open diff file for writing')\n"
				  "check(CompareImages(dir .. 'a.png', dir .. 'a.png', dir .. 'x.png', 'big') == nil)"),
			  "");
	EXPECT_NE(log.TakeLines().find("VEX::l_CompareImages: Expected number"), std::string::npos);

	int32_t w = 0, h = 0;
	for (const Rgb& p : Read(Path("same_diff.png"), w, h))
		EXPECT_EQ(p, (Rgb{0, 0, 0}));
	const std::vector<Rgb> diff = Read(Path("off_diff.png"), w, h);
	ASSERT_EQ(diff.size(), 6u);
	EXPECT_EQ(diff[1], (Rgb{80, 0, 0}));  // 10 at scale 8
	EXPECT_EQ(diff[5], (Rgb{0, 0, 255})); // 40 at scale 8, held at 255
	EXPECT_EQ(diff[0], (Rgb{0, 0, 0}));
}

TEST_F(ImageToolsScriptTest, SplitImagesTakesBandsInTurnAndTheRestFromTheLast)
{
	const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
	for (int i = 0; i < 3; ++i) {
		Png("w12_" + std::to_string(i) + ".png", 12, 2, colours[i]);
		Png("w13_" + std::to_string(i) + ".png", 13, 2, colours[i]);
	}
	Png("w4.png", 4, 2, colours[0]);
	ASSERT_EQ(Run("dir = '" + Path("") + "'\n"
				  "function set(w) return {dir .. w .. '_0.png', dir .. w .. '_1.png', dir .. w .. '_2.png'} end"),
			  "");
	EXPECT_EQ(Run("check(SplitImages(set('w12'), dir .. 'split12.png') == nil)\n"
				  "check(SplitImages(set('w13'), dir .. 'split13.png') == nil)\n"
				  "check(SplitImages({dir .. 'w4.png'}, dir .. 'x.png') == 'Images need to be 2 or more.')\n"
				  "check(SplitImages({dir .. 'w4.png', dir .. 'w12_0.png'}, dir .. 'x.png') == "
				  "'Images must be the same size.')\n"
				  "check(SplitImages({dir .. 'w4.png', dir .. 'gone.png'}, dir .. 'x.png') == "
				  "'Could not load Image ' .. dir .. 'gone.png')\n"
				  "check(SplitImages('x', dir .. 'x.png') == nil)"),
			  "");
	EXPECT_NE(log.TakeLines().find("VEX::l_SplitImages: Expected vector<string>"), std::string::npos);

	int32_t w = 0, h = 0;
	const std::vector<Rgb> split12 = Read(Path("split12.png"), w, h);
	ASSERT_EQ(w, 12);
	for (int32_t x = 0; x < 12; ++x)
		EXPECT_EQ(split12[size_t(12 + x)], colours[(x / 2) % 3]) << x; // second row
	const std::vector<Rgb> split13 = Read(Path("split13.png"), w, h);
	ASSERT_EQ(w, 13);
	EXPECT_EQ(split13[11], colours[2]);
	EXPECT_EQ(split13[12], colours[2]); // the column left over
	EXPECT_EQ(split13[0], colours[0]);
}

TEST_F(ImageToolsScriptTest, OverlayLinesDrawsThickRedSegments)
{
	const Rgb grey{80, 80, 80}, red{255, 0, 0}, black{0, 0, 0}, green{0, 255, 0};
	Png("wide.png", 2500, 4, grey, {{{2, 2}, green}});
	Png("narrow.png", 400, 4, grey);
	m_folder.Put("broken.png", "not an image");
	ASSERT_EQ(Run("dir = '" + Path("") + "'"), "");
	EXPECT_EQ(Run("check(OverlayLines(dir .. 'wide.png', dir .. 'wide_out.png', "
				  "{point(0, 0), point(3, 0), point(9, 9), point(9, 9), point(50, 3)}) == nil)\n"
				  "check(OverlayLines(dir .. 'narrow.png', dir .. 'narrow_out.png', {point(0, 0), point(3, 0)}) == nil)\n"
				  "check(OverlayLines(dir .. 'narrow.png', dir .. 'far_out.png', {point(-50, -50), point(5000, -7), point(-1e9, 2), point(1e9, 2)}) == nil)\n"
				  "check(OverlayLines(dir .. 'gone.png', dir .. 'x.png', {}) == 'Could not load image')\n"
				  "check(OverlayLines(dir .. 'broken.png', dir .. 'x.png', {}) == 'Could not load Image')\n"
				  "check(OverlayLines(dir .. 'narrow.png', dir .. 'no/dir/x.png', {}) == "
				  "'Unable to open new file for writing')\n"
				  "check(OverlayLines(dir .. 'narrow.png', dir .. 'x.png', {1}) == nil)"),
			  "");
	EXPECT_NE(log.TakeLines().find("VEX::l_OverlayLines: Expected vector<MOR::Point>"), std::string::npos);

	int32_t w = 0, h = 0;
	const std::vector<Rgb> narrow = Read(Path("narrow_out.png"), w, h);
	EXPECT_EQ(narrow[0], grey); // the first point is not drawn
	for (int32_t x : {1, 2, 3})
		EXPECT_EQ(narrow[size_t(x)], red) << x;
	EXPECT_EQ(narrow[4], grey);
	EXPECT_EQ(narrow[size_t(400 + 1)], grey); // one pixel thick

	// 2.5 rounds to 3: each pixel clears the two below it and paints the
	// ones behind it red; green has no blue and stays.
	const std::vector<Rgb> wide = Read(Path("wide_out.png"), w, h);
	for (int32_t x : {0, 1, 2, 3})
		EXPECT_EQ(wide[size_t(x)], red) << x;
	for (int32_t x : {1, 3})
		EXPECT_EQ(wide[size_t(2 * 2500 + x)], black) << x;
	EXPECT_EQ(wide[size_t(2 * 2500 + 2)], green);
	EXPECT_EQ(wide[size_t(3 * 2500 + 2)], grey);
	EXPECT_EQ(wide[size_t(3 * 2500 + 9)], grey); // the pair of equal points drew nothing

	// Points far outside are clamped into the image.
	const std::vector<Rgb> far = Read(Path("far_out.png"), w, h);
	EXPECT_EQ(far[399], red);
	EXPECT_EQ(far[0], grey); // the first point, clamped, is not drawn
	EXPECT_EQ(far[size_t(2 * 400 + 1)], red);
	EXPECT_EQ(far[size_t(2 * 400)], grey);
}

TEST_F(ImageToolsScriptTest, ParticleOutlinesFollowTheFramesAndBoundsHugTheOpaqueTexels)
{
	ASSERT_EQ(FS::Mount("svnAssets/Source", 0, "src", new FS::CWinFS(Path("").c_str())), nullptr);
	auto rgba = [&](const char* name, int32_t w, int32_t h, std::initializer_list<std::pair<int32_t, int32_t>> opaque,
					bool allOpaque) {
		std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 200);
		for (size_t i = 3; i < px.size(); i += 4)
			px[i] = allOpaque ? 255 : 0;
		for (const auto& [x, y] : opaque)
			px[(size_t(y) * size_t(w) + size_t(x)) * 4 + 3] = 255;
		EXPECT_EQ(MOR::SaveImagePNG(Path(name).c_str(), px.data(), w, h, w * 4, MOR::fmt_unorm8_c4,
									MOR::kImageCodeC4),
				  nullptr);
	};
	rgba("sheet.png", 8, 4, {}, true);
	rgba("dot.png", 32, 32, {{10, 20}}, false);
	// A 3 x 3 speck covers under 0.1 % of its 64 x 64 frame.
	rgba("specks.png", 128, 64, {{5, 5}, {7, 5}, {5, 7}, {7, 7}, {6, 6}, {70, 5}, {72, 5}, {70, 7}, {72, 7}}, false);
	m_folder.Put("broken.png", "not an image");
	ASSERT_EQ(Run("dir = '" + Path("") + "'"), "");
	EXPECT_EQ(Run("local t, w = TrimParticleTexture('sheet.png', 0, 4, 2) check(#t == 8 and w == false)\n"
				  "for k, outline in ipairs(t) do\n"
				  "  local e, d = (k - 1) % 4, (k - 1) // 4\n"
				  "  check(#outline == 4)\n"
				  "  for _, p in ipairs(outline) do\n"
				  "    check(p:x() >= e * 1024 and p:x() <= (e + 1) * 1024 and p:y() >= d * 2048 and p:y() <= (d + 1) * 2048)\n"
				  "  end\n"
				  "end\n"
				  "local one = TrimParticleTexture('sheet.png', 0, 1, 1)\n"
				  "local xs = {} for _, p in ipairs(one[1]) do xs[p:x()] = true end check(xs[0] and xs[4096])\n"
				  "local t2, warn = TrimParticleTexture('specks.png', 0, 2, 1)\n"
				  "check(#t2 == 2 and warn:find('WARNING: Particle outline area too small (0.0', 1, true) == 1)\n"
				  "check(select('#', TrimParticleTexture('gone.png', 0, 1, 1)) == 0)\n"
				  "check(GetTextureBoundingBox(dir .. 'dot.png', 0) == box(10, 20, 11, 21))\n"
				  "check(GetTextureBoundingBox(dir .. 'dot.png', 255) == box(32, 32, 33, 32))"),
			  "");
	EXPECT_EQ(log.TakeLines().find("[LUA ERROR]"), std::string::npos);
	EXPECT_EQ(Run("check(TrimParticleTexture('sheet.png', 0, 0, 1) == nil)\n"
				  "check(TrimParticleTexture('broken.png', 0, 1, 1) == nil)\n"
				  "check(TrimParticleTexture('sheet.png') == nil)"),
			  "");
	const std::string out = log.TakeLines();
	for (const char* report : {"VEX::l_TrimParticleTexture: columns and rows must be 1 or more",
							   "VEX::l_TrimParticleTexture: The texture could not be decoded",
							   "VEX::l_TrimParticleTexture: Invalid Number of Arguments"})
		EXPECT_NE(out.find(report), std::string::npos) << report << "\n" << out;
}

} // namespace
