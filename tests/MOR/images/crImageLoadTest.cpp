/*
 * Encodes small pictures or builds them byte by byte, then checks that three ways of reading them
 * agree with the expected tables: the probe, the region loader and the in-memory decoder. The file
 * tests store the bytes in the fixture's folder, probe or load them by path, and compare the
 * status, format and pixels that come back. The loader goes by extension as well as content, while
 * the decoder sees only bytes, so one input may pass one and fail the other. The last test sends
 * an image description through a persist stream instead of a picture file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "tests/MOR/images/imageTestSupport.h"

namespace {

using namespace MOR;
using test::EncodeImage;
using test::ImageKind;

class ImageLoading : public test::ImageFilesTest {
protected:
	// Fills in the size alone and leaves the other fields at the region's defaults. Tests that
	// need a source offset, more levels or more slices change the returned value.
	static TImageRegion Whole(int16_t w, int16_t h)
	{
		TImageRegion r;
		r.m_width = w, r.m_height = h;
		return r;
	}
};

TEST_F(ImageLoading, AWholePNGAdoptsTheDecodersPixels)
{
	const std::vector<uint8_t> pixels = test::Ramp(4 * 3 * 3);
	const std::string path = Put("a.png", EncodeImage(ImageKind::Png, 4, 3, 3, pixels.data()));
	RCPtr<TImage> whole;
	ASSERT_EQ(LoadImageRegion(path.c_str(), whole, Whole(4, 3)), nullptr);
	// The class of the returned image tells which path the loader took: a whole picture in the
	// file's own layout stays in the decoder's buffer, while the partial load below must not have
	// this type.
	EXPECT_NE(dynamic_cast<TImageSTBI*>(whole.get()), nullptr);
	EXPECT_EQ(whole->m_format, uint32_t(fmt_unorm8_c3));
	// Twelve bytes is 4 pixels of 3 bytes with no padding, which is why one memcmp over all 36
	// bytes can cover the three rows.
	EXPECT_EQ(whole->Level(0, 0).m_pitch, 12u);
	EXPECT_EQ(memcmp(whole->Level(0, 0).m_pixels, pixels.data(), pixels.size()), 0);

	// A smaller region is copied into an image of its own.
	TImageRegion corner = Whole(2, 2);
	// The 2 x 2 corner ends exactly at the right and bottom edges. Its first row starts at pixel 1
	// * 4 + 2 = 6, byte 18, and its second at pixel 10, byte 30. In the copy the rows lie 6 bytes
	// apart.
	corner.m_srcX = 2, corner.m_srcY = 1;
	RCPtr<TImage> part;
	ASSERT_EQ(LoadImageRegion(path.c_str(), part, corner), nullptr);
	EXPECT_EQ(dynamic_cast<TImageSTBI*>(part.get()), nullptr);
	EXPECT_EQ(part->m_width, 2u);
	EXPECT_EQ(part->Level(0, 0).m_pitch, 6u);
	EXPECT_EQ(memcmp(part->Level(0, 0).m_pixels, &pixels[(1 * 4 + 2) * 3], 6), 0);
	EXPECT_EQ(memcmp(part->Level(0, 0).m_pixels + 6, &pixels[(2 * 4 + 2) * 3], 6), 0);

	// Into a caller's image of another format: converted on the way.
	RCPtr<TImage> bgra = CreateImage(4, 3, fmt_unorm8_bgra);
	// CreateImage leaves the level count at zero, so it is set here before the image serves as a
	// destination.
	bgra->m_levels = 1;
	ASSERT_EQ(LoadImageRegion(path.c_str(), bgra, Whole(4, 3)), nullptr);
	// Byte 0 of a BGRA pixel is blue, the third byte of the RGB source. The source has no alpha,
	// so the conversion fills in 255.
	EXPECT_EQ(bgra->Level(0, 0).m_pixels[0], pixels[2]);
	EXPECT_EQ(bgra->Level(0, 0).m_pixels[3], 255);
}

TEST_F(ImageLoading, FileKindsByExtensionAndMark)
{
	const std::vector<uint8_t> pixels = test::Ramp(8 * 8 * 4);
	const float hdr[4 * 3] = {0.5f, 1.0f, 2.0f, 0, 0, 0, 1, 1, 1, 0.25f, 0.25f, 0.25f};
	struct Case {
		const char* name;
		std::string bytes;
		const char* loadError;
		bool probed;
		int32_t format;
	};
	// Loading and probing are separate answers. The .jpeg and .bmp files are recognised by the
	// probe but refused by the loader, and the extension is matched without regard to case. The
	// same TGA bytes work as icon.tga and fail both ways without that extension, because the
	// format has no mark at its start to be known by.
	const Case cases[] = {
		{"ga.png", EncodeImage(ImageKind::Png, 8, 8, 2, pixels.data()), nullptr, true, fmt_unorm8_c2},
		{"light.hdr", EncodeImage(ImageKind::Hdr, 2, 2, 3, hdr), nullptr, true, fmt_unorm8_c3},
		{"PHOTO.JPG", EncodeImage(ImageKind::Jpg, 8, 8, 3, pixels.data()), nullptr, true, fmt_unorm8_c3},
		{"photo.jpeg", EncodeImage(ImageKind::Jpg, 8, 8, 3, pixels.data()), kLoadFailed, true, fmt_unorm8_c3},
		{"old.bmp", EncodeImage(ImageKind::Bmp, 8, 8, 3, pixels.data()), kLoadFailed, true, fmt_unorm8_c3},
		{"icon.tga", EncodeImage(ImageKind::Tga, 8, 8, 4, pixels.data()), nullptr, true, fmt_unorm8_c4},
		{"icon.bin", EncodeImage(ImageKind::Tga, 8, 8, 4, pixels.data()), kLoadFailed, false, 0},
		{"pack.old/noext", EncodeImage(ImageKind::Tga, 8, 8, 4, pixels.data()), kLoadFailed, false, 0},
	};
	for (const Case& c : cases) {
		const std::string path = Put(c.name, c.bytes);
		const int16_t side = strstr(c.name, "hdr") ? 2 : 8;
		RCPtr<TImage> image;
		EXPECT_STREQ(LoadImageRegion(path.c_str(), image, Whole(side, side)), c.loadError) << c.name;
		if (!c.loadError) {
			EXPECT_EQ(image->m_format, uint32_t(c.format)) << c.name;
		}
		TImageData probed;
		EXPECT_EQ(ProbeImageFile(path.c_str(), probed), c.probed) << c.name;
		if (c.probed) {
			EXPECT_EQ(probed.format, c.format) << c.name;
		}
	}
	// A dot in a folder name does not begin an extension, with either kind of slash. Of several
	// dots the last one counts, and the case of the letters is kept.
	EXPECT_STREQ(GetFileExtension("pack.old/noext"), "");
	EXPECT_STREQ(GetFileExtension("a\\b.c\\d"), "");
	EXPECT_STREQ(GetFileExtension("x/y.tar.GZ"), "GZ");
}

// The decoders read the end of a file as zeros and pick their format from
// the bytes: a file reaches only the decoder of the format it claims, and
// only when it holds every pixel its header promises.
TEST_F(ImageLoading, DamagedAndMislabelledPicturesAreRefused)
{
	// Builds a TGA from its 18-byte header: palette length at byte 5, bits per palette entry at 7,
	// width at 12, height at 14 and bits per pixel at 16. The 16-bit fields are copied in the
	// machine's byte order, which has to be little-endian to match the format.
	const auto tga = [](uint8_t mapType, uint8_t type, uint16_t mapLength, uint16_t w, uint16_t h, uint8_t bits,
						const std::string& body) {
		std::string out(18, '\0');
		out[1] = char(mapType), out[2] = char(type), out[7] = char(mapLength ? 24 : 0), out[16] = char(bits);
		memcpy(&out[5], &mapLength, 2);
		memcpy(&out[12], &w, 2);
		memcpy(&out[14], &h, 2);
		return out + body;
	};
	const std::vector<uint8_t> pixels = test::Ramp(9 * 2 * 4);
	std::vector<float> light(9 * 2 * 3);
	for (size_t i = 0; i < light.size(); ++i)
		light[i] = float(i % 5) / 3.0f;
	// Radiance scanlines are run-length coded only from 8 pixels wide upwards. Width 9 therefore
	// gives a coded file and width 3 a flat one with 4 bytes per pixel, so both layouts can be cut
	// short.
	const std::string runsHDR = EncodeImage(ImageKind::Hdr, 9, 2, 3, light.data());
	const std::string flatHDR = EncodeImage(ImageKind::Hdr, 3, 2, 3, light.data());
	// A run of 8 in the first channel of an 8-pixel scanline, then the end.
	const std::string truncatedHDR = std::string("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 8 +X 8\n") +
		std::string("\x02\x02\x00\x08\x88\x10", 6);
	// The header takes 45 bytes and the scanline 6. The check guards the explicit length above:
	// the data holds a zero byte, at which a plain C string would have ended.
	ASSERT_EQ(truncatedHDR.size(), 51u);
	// 4 x 2 pixels of 3 bytes need exactly these 24 bytes, so dropping a single one must be enough
	// for a refusal.
	const std::string rawTGA = tga(0, 2, 0, 4, 2, 24, std::string(24, 'p'));
	// Two palette entries of 3 bytes, then one index for each of the 2 x 2 pixels.
	const std::string mappedTGA = tga(1, 1, 2, 2, 2, 8, std::string("abcdef") + std::string("\0\1\1\0", 4));
	const std::string runsTGA = EncodeImage(ImageKind::Tga, 9, 2, 4, pixels.data());
	// A row of 9 bytes is padded to 12. The 4 bytes cut off further down thus take the last row's
	// 3 padding bytes and one byte of colour.
	const std::string bmp = EncodeImage(ImageKind::Bmp, 3, 2, 3, pixels.data());
	std::string negativeBMP = bmp;
	const int32_t negative = -3;
	// A BMP header keeps its width at byte 18 and its height right after it, at 22.
	memcpy(&negativeBMP[18], &negative, 4);
	// Rows times stride past 2^63.
	std::string hugeBMP = bmp;
	// At 3 bytes per pixel a row is about 6.34e9 bytes, and times 1.61e9 rows that makes about
	// 1.02e19, against a signed 64-bit limit of about 9.22e18.
	const int32_t hugeSides[2] = {2113404930, 1613758470};
	memcpy(&hugeBMP[18], hugeSides, 8);
	const std::string png = EncodeImage(ImageKind::Png, 3, 2, 4, pixels.data());

	// The flags stand for the probe, the loader by path and the decoder on bare bytes. A PNG named
	// .tga or .hdr probes and decodes but does not load. The header.tga case claims 8192 x 8192 x
	// 4 = 268,435,456 bytes with no pixel data behind it.
	const struct {
		const char* name;
		std::string bytes;
		bool probed, loads, decodes;
	} cases[] = {
		{"runs.hdr", runsHDR, true, true, true},
		{"cut.hdr", runsHDR.substr(0, runsHDR.size() - 3), true, false, false},
		{"flat.hdr", flatHDR.substr(0, flatHDR.size() - 4), true, false, false},
		{"truncated.hdr", truncatedHDR, true, false, false},
		{"cursor.tga", truncatedHDR, true, false, false},
		{"raw.tga", rawTGA, true, true, true},
		{"raw-cut.tga", rawTGA.substr(0, rawTGA.size() - 1), true, false, false},
		{"header.tga", tga(0, 2, 0, 8192, 8192, 32, ""), true, false, false},
		{"mapped.tga", mappedTGA, true, true, true},
		{"mapped-cut.tga", mappedTGA.substr(0, mappedTGA.size() - 1), true, false, false},
		{"runs-cut.tga", runsTGA.substr(0, runsTGA.size() - 2), true, false, false},
		{"png.tga", png, true, false, true},
		{"png.hdr", png, true, false, true},
		{"gif.tga", std::string("GIF89a\x02\x00\x02\x00\x00\x00\x00;", 14), false, false, false},
		{"old.bmp", bmp, true, false, true},
		{"cut.bmp", bmp.substr(0, bmp.size() - 4), true, false, false},
		{"negative.bmp", negativeBMP, false, false, false},
		{"huge.bmp", hugeBMP, true, false, false},
		{"unsized.cube", "TITLE \"x\"\n0 0 0\n", false, false, false},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = Put(c.name, c.bytes);
		TImageData probed;
		EXPECT_EQ(ProbeImageFile(path.c_str(), probed), c.probed);
		// After a failed probe the sides must still not be negative, so the -3 of negative.bmp may
		// not show through.
		EXPECT_GT(probed.width, c.probed ? 0 : -1);
		EXPECT_GT(probed.height, c.probed ? 0 : -1);
		// The casts keep the low 16 bits. For huge.bmp that leaves a harmless-looking 2 x 6
		// region, so the refusal has to come from the file's real size.
		const TImageRegion region = c.probed ? Whole(int16_t(probed.width), int16_t(probed.height)) : Whole(1, 1);
		RCPtr<TImage> image;
		EXPECT_STREQ(LoadImageRegion(path.c_str(), image, region), c.loads ? nullptr : kLoadFailed);
		TImageData decoded;
		DecodeImage(c.bytes.data(), c.bytes.size(), decoded);
		EXPECT_EQ(decoded.width, c.decodes ? probed.width : 0);
	}
}

TEST_F(ImageLoading, RegionsThatDoNotFitFail)
{
	const std::vector<uint8_t> pixels = test::Ramp(4 * 4 * 4);
	const std::string path = Put("a.png", EncodeImage(ImageKind::Png, 4, 4, 4, pixels.data()));
	// Each region breaks one limit of a 4 x 4 picture with one level and one slice: a second
	// level, a fifth column, a start left of column 0, a second slice.
	TImageRegion twoLevels = Whole(4, 4), tooWide = Whole(5, 4), negative = Whole(2, 2), twoSlices = Whole(4, 4);
	twoLevels.m_levels = 2;
	twoSlices.m_slices = 2;
	negative.m_srcX = -1;
	for (const TImageRegion& r : {twoLevels, tooWide, negative, twoSlices}) {
		RCPtr<TImage> image;
		EXPECT_STREQ(LoadImageRegion(path.c_str(), image, r), kLoadFailed);
	}
	RCPtr<TImage> image;
	EXPECT_STREQ(LoadImageRegion(Path("missing.png").c_str(), image, Whole(1, 1)), FS::kFileNotFound);
}

TEST(ImageDecoding, WholeFilesInMemory)
{
	const std::vector<uint8_t> pixels = test::Ramp(3 * 2 * 4);
	const std::string png = EncodeImage(ImageKind::Png, 3, 2, 4, pixels.data());
	TImageData image;
	DecodeImage(png.data(), png.size(), image);
	EXPECT_EQ(image.width, 3);
	EXPECT_EQ(image.height, 2);
	EXPECT_EQ(image.format, int32_t(fmt_unorm8_c4));
	EXPECT_EQ(image.level[0][0].pitch, 12);
	// The level points into the buffer the description owns, so the pixels live exactly as long as
	// that buffer.
	EXPECT_EQ(image.level[0][0].pixels, image.owned);
	EXPECT_EQ(memcmp(image.owned, pixels.data(), pixels.size()), 0);

	// A header that reads, with pixels that do not: an empty description.
	std::string cut = png.substr(0, png.size() - 20);
	TImageData broken;
	TImageData info;
	// The size is stored at the front of a PNG, so reading the info still succeeds although the
	// end is gone.
	EXPECT_TRUE(GetSTBIImageInfo(cut.data(), cut.size(), info));
	DecodeImage(cut.data(), cut.size(), broken);
	EXPECT_EQ(broken.width, 0);
	EXPECT_EQ(broken.owned, nullptr);
	DecodeImage("not an image", 12, broken);
	EXPECT_EQ(broken.width, 0);

	// A run-length picture claims its size in its header: an 18-byte header
	// and one run asked for 65,530 x 8,194 pixels and seconds of decoding.
	const auto tga = [](uint16_t width, uint16_t height) {
		unsigned char header[18] = {0, 0, 10}; // true colour, run-length coded
		memcpy(header + 12, &width, 2);
		memcpy(header + 14, &height, 2);
		header[16] = 24;
		const unsigned char run[4] = {0xFF, 1, 2, 3}; // 128 pixels of one colour
		return std::string((const char*)header, 18) + std::string((const char*)run, 4);
	};
	struct Case {
		uint16_t width, height;
		int32_t decoded;
	} cases[] = {{128, 1, 128}, {65530, 8194, 0}, {16385, 1, 0}, {16384, 4097, 0}};
	// One packet fills 128 x 1 exactly. The other cases claim 536,952,820, then 16,385, then
	// 67,125,248 pixels from the same 22 bytes and must come back with width 0.
	for (const Case& c : cases) {
		const std::string file = tga(c.width, c.height);
		TImageData picture;
		DecodeImage(file.data(), file.size(), picture);
		EXPECT_EQ(picture.width, c.decoded) << c.width << " x " << c.height;
	}
	// A bitmap stored top down gives its height negative: 3 x 16,775,686
	// pixels from 54 bytes.
	uint32_t bmp[14] = {};
	memcpy(bmp, "BM", 2);
	// Pairs of byte offset and value: pixel data at 54, an info header of 40 bytes, width, height.
	// The last write fills two 16-bit fields at once, 1 plane at byte 26 and 24 bits per pixel at
	// 28.
	const uint32_t fields[][2] = {{10, 54}, {14, 40}, {18, 3}, {22, uint32_t(-16775686)}, {26, 1 | 24 << 16}};
	for (const auto& [at, value] : fields)
		memcpy(reinterpret_cast<char*>(bmp) + at, &value, 4);
	TImageData tall;
	DecodeImage(bmp, 54, tall);
	EXPECT_EQ(tall.width, 0);
}

TEST(ImageDecoding, DescriptionsPersist)
{
	TImageData info;
	info.width = 640, info.height = 480, info.depth = 6, info.levels = 10, info.flags = TImageData::kCube;
	info.format = fmt_unorm_bc7;
	RCPtr<CMemBlock> block = new CMemBlock();
	RCPtr<PersistWriteStream> out;
	ASSERT_EQ(OpenPersistWrite(out, block, kRawStreamTag, 1, 256, 0), nullptr);
	ASSERT_EQ(WriteImageInfo(*out, info), nullptr);
	ASSERT_EQ(out->Finish(), nullptr);
	// Five 4-byte numbers, then the format as a 4-byte number, a 4-byte name length and 13
	// characters: 20 + 8 + 13 = 41 bytes.
	EXPECT_EQ(block->GetSize(), 5u * 4 + 4 + 4 + strlen("fmt_unorm_bc7"));
	RCPtr<PersistReadStream> in;
	ASSERT_EQ(OpenPersistRead(in, block.get(), kRawStreamTag, 256, 0), nullptr);
	TImageData back;
	ASSERT_EQ(ReadImageInfo(*in, back), nullptr);
	EXPECT_EQ(back.width, 640);
	EXPECT_EQ(back.height, 480);
	EXPECT_EQ(back.depth, 6);
	EXPECT_EQ(back.levels, 10);
	EXPECT_EQ(back.flags, TImageData::kCube);
	EXPECT_EQ(back.format, int32_t(fmt_unorm_bc7));
}

} // namespace
