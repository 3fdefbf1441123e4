/*
 * Writes DDS files, checks their raw header words, and reads them back through the file probe, the
 * in-memory decoder and the region loader. The fixture's Save fills each level with a byte made
 * from its slice and level, so a test can tell from one pixel which block it got. The header tests
 * need no files on disk: they build legacy, DX10 and damaged images as strings and pass them
 * straight to the readers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MOR/images/crImageDDS.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/images/reReadbackDesc.h"
#include "tests/MOR/images/imageTestSupport.h"

namespace {

using namespace MOR;

// Offsets count from the start of the file, magic included, so the header flags are at 8 and the
// DX10 extension starts at 128. The copy avoids an unaligned read.
uint32_t Word(const std::string& file, size_t at)
{
	uint32_t v;
	memcpy(&v, file.data() + at, 4);
	return v;
}

class DDSFiles : public test::ImageFilesTest {
protected:
	// Writes an image whose level blocks hold their level and slice numbers.
	std::string Save(const std::string& name, TImageHeader header)
	{
		// Levels are listed slice by slice, each slice from its largest level down; the read-back
		// checks rely on this order.
		std::vector<TImageLevel> levels;
		for (uint32_t d = 0; d < header.m_depth; ++d)
			for (int32_t i = 0; i < header.m_levels; ++i) {
				const uint64_t bytes = LevelBytes(header.m_format, LevelExtent(header.m_width, i),
												  LevelExtent(header.m_height, i));
				// Slice 3, level 1 is filled with 49. The values stay distinct while there are at
				// most 16 levels and 16 slices.
				m_blocks.emplace_back(bytes, uint8_t(d * 16 + i));
				// The pointer stays valid when m_blocks grows, since growth moves the inner
				// vectors and leaves their buffers in place.
				levels.push_back({m_blocks.back().data(),
								  uint32_t(LevelPitch(header.m_format, LevelExtent(header.m_width, i)))});
			}
		// EXPECT rather than ASSERT, because ASSERT returns without a value and Save returns a
		// string.
		EXPECT_EQ(SaveImageDDS(Path(name).c_str(), header, levels.data()), nullptr);
		return m_folder.Get(name);
	}
	// depth is the number of slices of any kind: cube faces, array elements or the planes of a
	// volume.
	static TImageHeader Header(uint32_t w, uint32_t h, uint32_t depth, uint32_t format, int8_t levels, uint8_t flags)
	{
		TImageHeader header;
		header.m_width = w, header.m_height = h, header.m_depth = depth, header.m_format = format;
		header.m_levels = levels, header.m_flags = flags;
		return header;
	}
	// Owns the pixels that the level tables point to, and must outlive the call that writes them.
	std::vector<std::vector<uint8_t>> m_blocks;
};

TEST_F(DDSFiles, WrittenHeadersDescribeTheirImages)
{
	const std::string bc3 = Save("bc3.dds", Header(256, 256, 1, fmt_unorm_bc3, 9, kImageMarker));
	// 148 is 4 magic bytes, a 124-byte header and the 20-byte DX10 extension. BC3 takes 16 bytes
	// per 4 x 4 block, and the levels of 4, 2 and 1 texels still take one block each: 65536 +
	// 16384 + 4096 + 1024 + 256 + 64 + 3 * 16 = 87408.
	EXPECT_EQ(bc3.size(), 148u + 87408u);
	EXPECT_EQ(bc3.substr(0, 4), "DDS ");
	EXPECT_EQ(Word(bc3, 8), 0x2100Fu);
	// The marker sits in the header's reserved words; the probe at the end of this test reports it
	// as kMarker.
	EXPECT_EQ(Word(bc3, 32), test::Code("QDTX"));
	EXPECT_EQ(Word(bc3, 36), 1u);
	EXPECT_EQ(Word(bc3, 128), 77u); // typed DXGI number

	struct Case {
		const char* name;
		uint32_t depth;
		uint8_t flags;
		uint32_t headerFlags, headerDepth, caps2, dimension, misc, arraySize, slicesRead;
		int32_t flagsRead;
	};
	// Six cube faces are stored as an array size of 1 with the cube bit in misc, and caps2 names
	// all six faces. An array keeps its count in arraySize, while a volume uses the header depth
	// and dimension 4. On reading, all three come back as a plain slice count.
	const Case cases[] = {
		{"cube.dds", 6, kImageCube, 0x2100F, 1, 0xFE00, 3, 4, 1, 6, TImageData::kCube},
		{"array.dds", 4, kImageArray, 0x2100F, 1, 0, 3, 0, 4, 4, 0},
		{"volume.dds", 8, 0, 0x82100F, 8, 0x200000, 4, 0, 1, 8, 0},
	};
	for (const Case& c : cases) {
		const std::string file = Save(c.name, Header(8, 8, c.depth, fmt_unorm8_c4, 2, c.flags));
		EXPECT_EQ(Word(file, 8), c.headerFlags) << c.name;
		EXPECT_EQ(Word(file, 24), c.headerDepth) << c.name;
		EXPECT_EQ(Word(file, 112), c.caps2) << c.name;
		EXPECT_EQ(Word(file, 132), c.dimension) << c.name;
		EXPECT_EQ(Word(file, 136), c.misc) << c.name;
		EXPECT_EQ(Word(file, 140), c.arraySize) << c.name;
		// Two levels of 4-byte texels: 8 x 8 is 256 bytes and 4 x 4 is 64, so the cube takes 148 +
		// 6 * 320 = 2068 bytes.
		EXPECT_EQ(file.size(), 148u + c.depth * (256u + 64u)) << c.name;
		TImageData probed, decoded;
		ASSERT_TRUE(ProbeImageFile(Path(c.name).c_str(), probed)) << c.name;
		EXPECT_EQ(probed.depth, int32_t(c.slicesRead)) << c.name;
		EXPECT_EQ(probed.flags, c.flagsRead) << c.name;
		EXPECT_EQ(probed.levels, 2);
		// The probe works from the path and the decoder from bytes in memory; both must give the
		// same description.
		DecodeImage(file.data(), file.size(), decoded);
		EXPECT_EQ(decoded.depth, int32_t(c.slicesRead)) << c.name;
		EXPECT_EQ(decoded.flags, c.flagsRead) << c.name;
	}
	// The cube's faces are described one per column of the level table.
	const std::string cube = m_folder.Get("cube.dds");
	TImageData decoded;
	DecodeImage(cube.data(), cube.size(), decoded);
	// The table is indexed by level, then slice: face 5 of level 1 holds 81.
	for (int32_t face = 0; face < 6; ++face)
		EXPECT_EQ(static_cast<uint8_t*>(decoded.level[1][face].pixels)[0], face * 16 + 1);
	// Bytes in memory are read at any alignment: the cube again, at an odd address.
	const std::string shifted = " " + cube;
	TImageData odd;
	DecodeImage(shifted.data() + 1, cube.size(), odd);
	EXPECT_EQ(static_cast<uint8_t*>(odd.level[1][5].pixels)[0], 5 * 16 + 1);

	TImageData marked;
	ASSERT_TRUE(ProbeImageFile(Path("bc3.dds").c_str(), marked));
	EXPECT_EQ(marked.flags, TImageData::kMarker);
	EXPECT_EQ(marked.format, int32_t(fmt_unorm_bc3));
	EXPECT_EQ(marked.levels, 9);
}

TEST_F(DDSFiles, FormatsWithoutADXGINumberAreNotWritten)
{
	uint8_t pixels[12] = {};
	const TImageLevel level{pixels, 6};
	const TImageHeader header = Header(2, 2, 1, fmt_unorm8_c3, 1, 0);
	// The level itself is well formed, two rows of 6 bytes, so the format is what gets refused. No
	// file may be left behind.
	EXPECT_STREQ(SaveImageDDS(Path("rgb.dds").c_str(), header, &level), kUnsupportedFormat);
	EXPECT_FALSE(std::filesystem::exists(Path("rgb.dds")));
}

TEST_F(DDSFiles, ReadBackTexturesKeepTheirFlagsAndLevels)
{
	const uint8_t face[4] = {1, 2, 3, 4};
	BT::TReadbackDesc desc;
	desc.m_width = desc.m_height = 1;
	desc.m_depth = 6;
	desc.m_format = fmt_unorm8_c4;
	desc.m_flags = BT::TReadbackDesc::kCube | BT::TReadbackDesc::kMarker;
	// One entry per face, all sharing the same four bytes; the pitch of 4 is a single texel.
	for (int32_t f = 0; f < 6; ++f)
		desc.m_entries.push_back({4, face});
	ASSERT_EQ(SaveTextureDDS(Path("env.dds").c_str(), desc), nullptr);
	TImageData probed;
	ASSERT_TRUE(ProbeImageFile(Path("env.dds").c_str(), probed));
	EXPECT_EQ(probed.flags, TImageData::kCube | TImageData::kMarker);
	EXPECT_EQ(probed.depth, 6);
}

TEST_F(DDSFiles, RegionsOfLevelsAndSlicesLoad)
{
	// A 16 x 8 BC1 texture of two slices and two levels.
	Save("t.dds", Header(16, 8, 2, fmt_unorm_bc1, 2, kImageArray));
	RCPtr<TImage> image;
	TImageRegion all;
	all.m_width = 16, all.m_height = 8, all.m_slices = 2, all.m_levels = 2;
	ASSERT_EQ(LoadImageRegion(Path("t.dds").c_str(), image, all), nullptr);
	EXPECT_EQ(image->m_format, uint32_t(fmt_unorm_bc1));
	EXPECT_EQ(image->Level(1, 1).m_pixels[0], 16 + 1);
	// Level takes the level first, then the slice. A BC1 block is 8 bytes, so 16 texels across
	// make 4 blocks, or 32 bytes.
	EXPECT_EQ(image->Level(0, 1).m_pitch, 32u);

	// The right half of level 0 of slice 1 into a smaller image.
	RCPtr<TImage> half;
	TImageRegion right;
	// The source offset is in texels and falls on a block boundary. Slice 1 of the file becomes
	// slice 0 of the new image.
	right.m_srcX = 8, right.m_srcSlice = 1, right.m_width = 8, right.m_height = 8;
	ASSERT_EQ(LoadImageRegion(Path("t.dds").c_str(), half, right), nullptr);
	EXPECT_EQ(half->m_width, 8u);
	EXPECT_EQ(half->Level(0, 0).m_pitch, 16u);
	// The last byte of two 16-byte block rows; 16 is the fill of slice 1, level 0.
	EXPECT_EQ(half->Level(0, 0).m_pixels[31], 16);

	TImageRegion tooMuch = all;
	// The file has two levels, so asking for three must fail rather than load a part.
	tooMuch.m_levels = 3;
	RCPtr<TImage> none;
	EXPECT_STREQ(LoadImageRegion(Path("t.dds").c_str(), none, tooMuch), kLoadFailed);
}

TEST(DDSHeaders, LegacyPixelFormatsMapToDataFormats)
{
	struct Case {
		// Listed as size, flags, fourCC, bit count, then the red, green, blue and alpha masks. A
		// red mask of 0xFF0000 puts blue in the lowest byte, hence the bgr names. A DX10 code maps
		// to nothing here, as its format is in the extension.
		DDSPixelFormat pf;
		uint32_t expected;
	};
	const Case cases[] = {
		{{32, 0x4, test::Code("DXT5"), 0, 0, 0, 0, 0}, fmt_unorm_bc3},
		{{32, 0x4, test::Code("BC4U"), 0, 0, 0, 0, 0}, fmt_unorm_bc4},
		{{32, 0x4, 113, 0, 0, 0, 0, 0}, fmt_float16_c4},
		{{32, 0x4, test::Code("DX10"), 0, 0, 0, 0, 0}, fmt_invalid},
		{{32, 0x40, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0}, fmt_unorm8_bgrx},
		{{32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, fmt_unorm8_bgra},
		{{32, 0x41, 0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000}, fmt_unorm8_c4},
		{{32, 0x41, 0, 32, 0xFFC00, 0xFFC00, 0x3FF, 0xC0000000}, fmt_unorm_r10g10b10a2},
		{{32, 0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, fmt_unorm8_bgr},
		{{32, 0x40, 0, 16, 0xF800, 0x7E0, 0x1F, 0}, fmt_unorm_b5g6r5},
		{{32, 0x41, 0, 16, 0xF00, 0xF0, 0xF, 0xF000}, fmt_unorm4_bgra},
		{{32, 0x20000, 0, 8, 0xFF, 0, 0, 0}, fmt_unorm8_c1},
		{{32, 0x40, 0, 32, 0xFFFF, 0xFFFF0000, 0, 0}, fmt_invalid},
	};
	for (const Case& c : cases) {
		DDSHeader h{};
		h.m_pixelFormat = c.pf;
		EXPECT_EQ(DDSPixelFormatToDataFormat(h), c.expected) << c.pf.m_fourCC << " " << c.pf.m_rgbBitCount;
	}
}

TEST(DDSHeaders, AnInMemoryFileDescribesItsLevels)
{
	// A 2 x 1 file of blue-green-red-alpha pixels.
	const std::string header = test::LegacyDDSHeader(2, 1, {32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000});
	// The last byte is written in hex because 8 is no octal digit.
	const std::string file = header + std::string("\1\2\3\4\5\6\7\x08", 8);
	TImageData image;
	DecodeImage(file.data(), file.size(), image);
	EXPECT_EQ(image.format, int32_t(fmt_unorm8_bgra));
	EXPECT_EQ(image.width, 2);
	EXPECT_EQ(image.level[0][0].pitch, 8);
	// The description points into the caller's buffer, so that buffer must outlive it and stay
	// unchanged.
	EXPECT_EQ(image.level[0][0].pixels, file.data() + 128);

	// A DX10 file of the typeless R8G8B8A8 number reads as fmt_unorm8_c4.
	std::string dx10 = test::LegacyDDSHeader(1, 1, {32, 0x4, test::Code("DX10"), 0, 0, 0, 0, 0});
	const uint32_t extension[5] = {27, 3, 0, 1, 0};
	dx10.append(reinterpret_cast<const char*>(extension), 20);
	dx10.append("\1\2\3\4", 4);
	// Decode only once the string is complete: a later append could move its buffer and leave the
	// pixel pointer dangling.
	DecodeImage(dx10.data(), dx10.size(), image);
	EXPECT_EQ(image.format, int32_t(fmt_unorm8_c4));
	EXPECT_EQ(image.level[0][0].pixels, dx10.data() + 148);
}

TEST(DDSHeaders, DamagedFilesGiveNoDescription)
{
	const DDSPixelFormat bgra{32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
	const DDSPixelFormat dxt1{32, 0x4, test::Code("DXT1"), 0, 0, 0, 0, 0};
	struct Case {
		const char* what;
		std::string file;
	};
	// The first image needs 8 bytes and has 4; the second needs 8 for each of two levels and has 8
	// in all. The sixteen-level file has ample bytes, so its level count must be the reason for
	// refusal. The huge one would need 2^64 - 2^34 + 4 bytes, past the signed 64-bit range.
	const Case cases[] = {
		{"pixels past the end", test::LegacyDDSHeader(2, 1, bgra) + "1234"},
		{"a level past the end", test::LegacyDDSHeader(4, 4, dxt1, 2) + std::string(8, 'x')},
		{"sixteen levels", test::LegacyDDSHeader(4, 4, dxt1, 16) + std::string(4096, 'x')},
		{"a size whose bytes overflow", test::LegacyDDSHeader(0x7FFFFFFF, 0x7FFFFFFF, bgra)},
		{"a cut header", test::LegacyDDSHeader(1, 1, bgra).substr(0, 100)},
		{"a cut extension", test::LegacyDDSHeader(1, 1, {32, 0x4, test::Code("DX10"), 0, 0, 0, 0, 0}) + "1234"},
	};
	for (const Case& c : cases) {
		TImageData image;
		DecodeImage(c.file.data(), c.file.size(), image);
		// Failure shows as a width of 0 and no pixels.
		EXPECT_EQ(image.width, 0) << c.what;
		EXPECT_EQ(image.level[0][0].pixels, nullptr) << c.what;
		TDDSLayout layout;
		// The layout reader gets at most the 148 header bytes plus the full file size, so it has
		// to judge the levels by size alone. The min keeps short files from being read past their
		// end.
		EXPECT_STREQ(ReadDDSLayout(reinterpret_cast<const uint8_t*>(c.file.data()), std::min<size_t>(c.file.size(), 148),
								   c.file.size(), EDDSReader::Load, layout),
					 kInvalidFormat)
			<< c.what;
	}
}

} // namespace
