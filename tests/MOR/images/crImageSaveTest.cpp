/*
 * Saves small pixel arrays as picture files or as EXR data in a memory block, reads them back and
 * compares the pixels with the source. The PNG, TGA and JPEG tests go through the fixture's folder
 * and the image loader, while the EXR tests parse the block with tinyexr so that channel names and
 * stored pixel types can be checked too. Refused requests are tested along with the good ones:
 * they must return an error and leave what was already stored as it was.
 */
#include "MOR/images/crImageSave.h"

#include <gtest/gtest.h>
#include <tinyexr.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "tests/MOR/images/imageTestSupport.h"
#include "testSupport.h"

namespace {

using namespace MOR;

class ImageSaveTest : public test::ImageFilesTest {
protected:
	// The file read back through the image loader.
	void Load(const std::string& name, MOR::TImageData& out) const
	{
		// The bytes are local to this call, so the description may keep no pointer into them. The
		// decoder goes by content, so the spelling of the name plays no part in reading back.
		const std::string bytes = m_folder.Get(name);
		MOR::DecodeImage(bytes.data(), bytes.size(), out);
	}
};

TEST_F(ImageSaveTest, FilesLoadBackWithThePixelsWritten)
{
	// 5 x 3 pixels with rows padded to 4 bytes per pixel + 4.
	constexpr int32_t w = 5, h = 3;
	// The source is described by its format, bytes per pixel and bytes per row. The code names the
	// layout to write, and 0 keeps the source's own. The channels are those expected in the file,
	// and the tolerance is the largest difference allowed per byte, above zero only for lossy
	// JPEG.
	struct Case {
		const char* name;
		uint32_t srcFormat;
		int32_t srcBytes, pitch;
		uint32_t code;
		int32_t channels;
		int32_t tolerance;
	} cases[] = {
		{"same.png", fmt_unorm8_c4, 4, w * 4 + 4, kImageCodeC4, 4, 0},
		{"gray.png", fmt_unorm8_c1, 1, w + 3, 0, 1, 0},
		{"bgra.png", fmt_unorm8_bgra, 4, w * 4, kImageCodeC4, 4, 0},
		{"packed.tga", fmt_unorm8_c3, 3, w * 3, kImageCodeC3, 3, 0},
		{"mixed.TgA", fmt_unorm8_c4, 4, w * 4 + 4, kImageCodeC2, 2, 0},
		{"padded.jpg", fmt_unorm8_c3, 3, w * 4, kImageCodeC3, 3, 12},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Smooth values: the JPEG encoder keeps them within a few steps.
		std::vector<uint8_t> src(size_t(c.pitch) * h, 0xEE);
		// The largest value is 40 + 20 + 3 * 50 + 4 * 4 = 226, for the last byte of the last
		// 4-byte pixel, so nothing wraps. The padding keeps 0xEE = 238, which no pixel byte
		// reaches, so a writer that ignored the pitch would give itself away.
		for (int32_t y = 0; y < h; ++y)
			for (int32_t x = 0; x < w * c.srcBytes; ++x)
				src[size_t(y * c.pitch + x)] = uint8_t(40 + 10 * y + x % c.srcBytes * 50 + x / c.srcBytes * 4);
		// The extension picks the writer whatever its case, as mixed.TgA shows.
		ASSERT_STREQ(SaveImage(Path(c.name).c_str(), src.data(), w, h, c.pitch, c.srcFormat, c.code), nullptr);
		TImageData back;
		Load(c.name, back);
		ASSERT_EQ(back.width, w);
		ASSERT_EQ(back.height, h);
		ASSERT_EQ(GetDataFormatInfo(uint32_t(back.format)).m_channels, c.channels);
		// The expected pixels: the source converted to the output layout.
		const uint32_t out = c.code ? c.code : c.srcFormat;
		std::vector<uint8_t> expected(size_t(w * c.channels * h));
		// The expected rows are packed without padding, 5 * 2 = 10 bytes for the two-channel case.
		// The loop below walks both buffers with one index and so relies on the decoded rows being
		// packed as well.
		ASSERT_EQ(ConvertPixels(w, h, c.srcFormat, c.pitch, src.data(), out, w * c.channels, expected.data()), nullptr);
		const uint8_t* got = static_cast<const uint8_t*>(back.level[0][0].pixels);
		for (size_t i = 0; i < expected.size(); ++i)
			ASSERT_LE(std::abs(int(got[i]) - int(expected[i])), c.tolerance) << "byte " << i;
	}
	// BGRA source bytes reach the file in RGBA order.
	const uint8_t bgra[4] = {1, 2, 3, 4};
	// This expectation is written out by hand and does not lean on ConvertPixels, which the loop
	// above uses for its own: blue 1, green 2, red 3 and alpha 4 must come back as 3, 2, 1, 4.
	ASSERT_STREQ(SaveImagePNG(Path("one.png").c_str(), bgra, 1, 1, 4, fmt_unorm8_bgra, kImageCodeC4), nullptr);
	TImageData back;
	Load("one.png", back);
	const uint8_t* p = static_cast<const uint8_t*>(back.level[0][0].pixels);
	EXPECT_EQ((std::vector<uint8_t>{p[0], p[1], p[2], p[3]}), (std::vector<uint8_t>{3, 2, 1, 4}));
}

TEST_F(ImageSaveTest, RefusedRequestsLeaveTheFileAndAreLogged)
{
	const uint8_t px[4] = {1, 2, 3, 4};
	// A file of the same name is put there first, so that a refused save which had already opened
	// or emptied it would show.
	m_folder.Put("old.png", "old bytes");
	// The capture has to exist before the failing calls, or their log lines would be missed.
	test::LogCapture log;
	// Only the four 8-bit layouts are codes; a float source needs a code.
	for (uint32_t code : {uint32_t('"'), uint32_t('$'), uint32_t(fmt_unorm8_bgra), uint32_t(0)})
		EXPECT_STREQ(SaveImage(Path("old.png").c_str(), px, 1, 1, 4, fmt_float32_c1, code), kInvalidParameter);
	EXPECT_EQ(m_folder.Get("old.png"), "old bytes");
	EXPECT_NE(log.TakeLines().find("Unable to compress PNG image " + Path("old.png")), std::string::npos);
	// Here the format and code are acceptable and the width of zero is the reason for the refusal.
	EXPECT_STREQ(SaveImageJPG(Path("a.jpg").c_str(), px, 0, 1, 4, fmt_unorm8_c4, kImageCodeC4, 90),
				 kInvalidParameter);
	// An extension no writer takes writes nothing.
	EXPECT_STREQ(SaveImage(Path("a.bmp").c_str(), px, 1, 1, 4, fmt_unorm8_c4, 0), kInvalidParameter);
	EXPECT_FALSE(m_folder.Has("a.bmp"));
}

// An EXR file read back: channel names, pixel types and the planes as floats
// (UINT planes as their integers).
struct EXRFile {
	std::vector<std::string> names;
	std::vector<int> types;
	std::vector<std::vector<double>> planes;
};

// Parses the block in tinyexr's order: version, header, then image. The function returns a value,
// so it uses EXPECT checks; the ASSERT forms work only in functions returning void.
EXRFile ReadEXR(IBlock* block)
{
	EXRFile out;
	const auto* bytes = static_cast<const unsigned char*>(block->GetPtr());
	const size_t size = size_t(block->GetSize());
	EXRVersion version;
	EXRHeader header;
	InitEXRHeader(&header);
	const char* err = nullptr;
	EXPECT_EQ(ParseEXRVersionFromMemory(&version, bytes, size), TINYEXR_SUCCESS);
	EXPECT_EQ(ParseEXRHeaderFromMemory(&header, &version, bytes, size, &err), TINYEXR_SUCCESS);
	// Halves are read as floats.
	for (int i = 0; i < header.num_channels; ++i) {
		out.names.push_back(header.channels[i].name);
		out.types.push_back(header.pixel_types[i]);
		// The requested type has to be set after the header is parsed and before the image is
		// loaded, since the load converts by it. The type pushed above is the one stored in the
		// file, so callers can still tell halves from floats.
		if (header.pixel_types[i] == TINYEXR_PIXELTYPE_HALF)
			header.requested_pixel_types[i] = TINYEXR_PIXELTYPE_FLOAT;
	}
	EXRImage image;
	InitEXRImage(&image);
	EXPECT_EQ(LoadEXRImageFromMemory(&image, &header, bytes, size, &err), TINYEXR_SUCCESS);
	for (int i = 0; i < image.num_channels; ++i) {
		std::vector<double> plane;
		// The library hands out each plane as raw bytes. UINT planes hold 32-bit integers, and the
		// rest hold floats after the request above.
		for (int p = 0; p < image.width * image.height; ++p)
			plane.push_back(header.pixel_types[i] == TINYEXR_PIXELTYPE_UINT
								? double(reinterpret_cast<const uint32_t*>(image.images[i])[p])
								: double(reinterpret_cast<const float*>(image.images[i])[p]));
		out.planes.push_back(plane);
	}
	// The planes have been copied by now, so the library's memory can go.
	FreeEXRImage(&image);
	FreeEXRHeader(&header);
	return out;
}

TEST(ImageSaveEXR, PlanesFollowTheSourceFormat)
{
	constexpr int32_t w = 3, h = 2;
	const float f4[w * h * 4] = {0.5f, 1.5f, -2.0f, 1.0f, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
								 20, 21, 22};
	const uint16_t u16[w * h] = {0, 65535, 32768, 1, 2, 3};
	const uint8_t u8c3[w * h * 3] = {0, 51, 102, 153, 204, 255, 0, 0, 0, 255, 255, 255, 10, 20, 30, 40, 50, 60};
	const uint8_t ui8c2[w * h * 2] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 200, 255};
	// The names are in the order the file stores them, blue first for three or four channels but
	// red first for two. The scale turns stored integers into the expected values; the float case
	// never reads it, hence the 0.
	struct Case {
		uint32_t format;
		const void* pixels;
		int32_t pitch;
		std::vector<std::string> names;
		int type;
		// Expected plane values: logical channel of each plane, read from the source via the lambda.
		double scale;
	} cases[] = {
		{fmt_float32_c4, f4, w * 16, {"B", "G", "R", "A"}, TINYEXR_PIXELTYPE_FLOAT, 0},
		{fmt_unorm16_c1, u16, w * 2, {"R"}, TINYEXR_PIXELTYPE_FLOAT, 65535},
		{fmt_unorm8_c3, u8c3, w * 3, {"B", "G", "R"}, TINYEXR_PIXELTYPE_HALF, 255},
		{fmt_uint8_c2, ui8c2, w * 2, {"R", "G"}, TINYEXR_PIXELTYPE_UINT, 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(GetDataFormatInfo(c.format).m_name);
		RCPtr<CMemBlock> file = new CMemBlock();
		// The block starts with 31 old bytes, so saving has to replace existing content and not
		// just fill an empty block.
		ASSERT_EQ(file->SetSize(31), nullptr);
		ASSERT_EQ(file->Write(0, "stale bytes longer than nothing", 31), nullptr);
		ASSERT_STREQ(SaveImageEXR(file.get(), c.pixels, w, h, c.pitch, c.format, 0), nullptr);
		const EXRFile got = ReadEXR(file.get());
		ASSERT_EQ(got.names, c.names);
		ASSERT_EQ(got.types, std::vector<int>(c.names.size(), c.type));
		const int32_t k = int32_t(c.names.size());
		for (int32_t i = 0; i < k; ++i) {
			// Turns the plane's name into its channel in the source pixel. For the four-channel
			// case plane 0 is "B", channel 2, so its pixel 1 is compared with f4[1 * 4 + 2], which
			// is 5.
			const int32_t logical = c.names[size_t(i)][0] == 'R' ? 0 : c.names[size_t(i)][0] == 'G' ? 1
				: c.names[size_t(i)][0] == 'B' ? 2 : 3;
			for (int32_t p = 0; p < w * h; ++p) {
				double want;
				switch (c.format) {
				case fmt_float32_c4: want = f4[p * 4 + logical]; break;
				case fmt_unorm16_c1: want = u16[p] / c.scale; break;
				case fmt_unorm8_c3: want = u8c3[p * 3 + logical] / c.scale; break;
				default: want = ui8c2[p * 2 + logical]; break;
				}
				// A half keeps 10 fraction bits, so rounding is off by at most 1/2048 of the
				// value, and 1/1024 leaves room. The expected 51 / 255 = 0.2 may differ by about
				// 0.0002. The constant part covers an expected zero.
				const double tolerance = c.type == TINYEXR_PIXELTYPE_HALF ? std::fabs(want) / 1024 + 1e-6 : 1e-6;
				EXPECT_NEAR(got.planes[size_t(i)][size_t(p)], want, tolerance) << "plane " << i << " pixel " << p;
			}
		}
	}
}

TEST(ImageSaveEXR, FormatsOutsideTheThreePixelTypesAreRefused)
{
	const uint8_t px[8] = {};
	RCPtr<CMemBlock> file = new CMemBlock();
	ASSERT_EQ(file->SetSize(4), nullptr);
	ASSERT_EQ(file->Write(0, "keep", 4), nullptr);
	// With 0 the saver chooses the format itself and finds none for this mixed layout. The next
	// two calls name an output format that EXR cannot store, and the last has a block-compressed
	// source.
	EXPECT_STREQ(SaveImageEXR(file.get(), px, 1, 1, 8, fmt_float_r32_uint_g8, 0), "Invalid Format");
	EXPECT_STREQ(SaveImageEXR(file.get(), px, 1, 1, 4, fmt_unorm8_c4, fmt_unorm8_c4), "Invalid Format");
	EXPECT_STREQ(SaveImageEXR(file.get(), px, 1, 1, 4, fmt_float_r11g11b10, fmt_float_r11g11b10), "Invalid Format");
	EXPECT_STREQ(SaveImageEXR(file.get(), px, 4, 4, 8, fmt_unorm_bc1, 0), "Invalid Format");
	// The refusals come before the first write, so the old content survives.
	EXPECT_EQ(test::Content(file.get()), "keep");
	// The chosen format: kind and widest channel decide.
	EXPECT_EQ(ChooseEXRFormat(fmt_unorm8_c4), fmt_float16_c4);
	// 8-bit and 10-bit normalised values fit a half, while 32-bit floats keep their width and
	// integers widen to 32 bits. A 16-bit normalised source needs more precision than a half has,
	// which is why the test above expects FLOAT for it.
	EXPECT_EQ(ChooseEXRFormat(fmt_float32_c3), fmt_float32_c3);
	EXPECT_EQ(ChooseEXRFormat(fmt_uint8_c2), fmt_uint32_c2);
	EXPECT_EQ(ChooseEXRFormat(fmt_srgb8_c4), fmt_float16_c4);
	EXPECT_EQ(ChooseEXRFormat(fmt_unorm_r10g10b10a2), fmt_float16_c4);
	EXPECT_EQ(ChooseEXRFormat(fmt_float_r32_uint_g8), fmt_invalid);
}

} // namespace
