/*
 * Checks the pieces the image code is built on: the data format table, the image object with its
 * level table, and the stored form of a format. The table is queried by number, name and DXGI
 * number, and the answers must agree. Images are created, grown and destroyed to pin down level
 * sizes and who frees the pixels. The stream test writes format records by hand, good and bad, and
 * reads them back through ReadDataFormat.
 */
#include <gtest/gtest.h>

#include <stb/stb_image.h>

#include <cstring>
#include <string>

#include "MOR/images/crImage.h"
#include "MOR/images/reDataFormat.h"
#include "tests/MOR/images/imageTestSupport.h"

namespace {

using namespace MOR;

TEST(DataFormats, TheTableAnswersByNumberNameAndDXGI)
{
	ASSERT_EQ(kDataFormatCount, 79u);
	EXPECT_EQ(DataFormatToDXGI(fmt_unorm8_c4).m_typed, 28u);
	EXPECT_EQ(DataFormatToDXGI(fmt_unorm8_c4).m_typeless, 27u);
	// Typeless numbers map back to the first format of their family.
	EXPECT_EQ(DataFormatFromDXGI(27), fmt_unorm8_c4);
	EXPECT_EQ(DataFormatFromDXGI(39), fmt_float32_c1);
	EXPECT_EQ(DataFormatFromDXGI(53), fmt_float16_c1);
	// Zero, DXGI's unknown format, and numbers that match no entry both give fmt_invalid.
	EXPECT_EQ(DataFormatFromDXGI(0), fmt_invalid);
	EXPECT_EQ(DataFormatFromDXGI(200), fmt_invalid);
	// Looking up each entry's own name must lead back to its number, so two entries may not share
	// a name.
	for (uint32_t f = 0; f < kDataFormatCount; ++f) {
		const char* name = GetDataFormatInfo(f).m_name;
		EXPECT_EQ(FindDataFormat(name, uint32_t(strlen(name))), f) << name;
	}
	const TDataFormatInfo& bgrx = GetDataFormatInfo(fmt_unorm8_bgrx);
	EXPECT_EQ(bgrx.m_channels, 4);
	// Red is found at position 2 because blue comes first. The fourth channel is counted but is
	// only filler, so it maps to no channel and has 0 bits.
	EXPECT_EQ(bgrx.m_channelMap[0], 2);
	EXPECT_EQ(bgrx.m_channelMap[3], kNoChannel);
	EXPECT_EQ(bgrx.m_channelBits[3], 0);
	const TDataFormatInfo& bc5 = GetDataFormatInfo(fmt_unorm_bc5);
	// Block formats give the side of a block in pixels and report no channels of their own.
	EXPECT_EQ(bc5.m_blockSize, 4);
	EXPECT_EQ(bc5.m_channels, 0);
	EXPECT_STREQ(GetDataFormatInfo(fmt_float_bc6u).m_name, "fmt_float_bc6u");
}

TEST(Images, ANewImageIsEmpty)
{
	RCPtr<TImage> image = new TImage();
	EXPECT_EQ(image->m_width, 0u);
	EXPECT_EQ(image->m_height, 0u);
	EXPECT_EQ(image->m_depth, 1u);
	EXPECT_EQ(image->m_format, 0u);
	EXPECT_EQ(image->m_levels, 0);
	EXPECT_EQ(image->m_flags, 0);
	EXPECT_TRUE(image->m_levelTable.empty());
}

TEST(Images, CreateImageSizesItsLevelByTheLevelGeometry)
{
	struct Case {
		uint32_t width, height, format, pitch, bytes;
	};
	// A 5 x 3 BC1 level is two blocks wide and one block row high.
	const Case cases[] = {{3, 2, fmt_unorm8_c3, 9, 18}, {5, 3, fmt_unorm_bc1, 16, 16}, {9, 9, fmt_unorm_bc3, 48, 144},
						  {1, 1, fmt_float32_c4, 16, 16}, {0, 0, fmt_unorm8_c1, 0, 0}};
	// Sides round up to whole blocks: a 9 x 9 BC3 level has 3 blocks of 16 bytes per row, a pitch
	// of 48, and 3 block rows, 144 bytes. A 0 x 0 image is still created and has one table entry.
	for (const Case& c : cases) {
		RCPtr<TImage> image = CreateImage(c.width, c.height, c.format);
		ASSERT_TRUE(image);
		ASSERT_EQ(image->m_levelTable.size(), 1u);
		EXPECT_EQ(image->m_levelTable[0].m_pitch, c.pitch) << c.width << "x" << c.height;
		EXPECT_EQ(LevelBytes(c.format, c.width, c.height), c.bytes);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(image->m_levelTable[0].m_pixels) % 16, 0u);
		// The table already has its entry, but the level count stays at zero for the caller to
		// set.
		EXPECT_EQ(image->m_levels, 0);
		memset(image->m_levelTable[0].m_pixels, 0xAB, c.bytes); // the block holds its size
	}
}

TEST(Images, AGrownLevelTableMovesToTheHeapKeepingItsEntries)
{
	RCPtr<TImage> image = new TImage();
	image->m_levels = 11;
	image->m_depth = 1;
	image->GrowLevelTable();
	for (int32_t i = 0; i < 11; ++i)
		image->Level(i, 0) = {nullptr, uint32_t(100 + i)};
	// The table grows from 11 * 1 to 11 * 6 = 66 entries. The pitches 100 to 110 must still be
	// found under slice 0, and the new entries start out empty.
	image->m_depth = 6;
	image->GrowLevelTable();
	ASSERT_EQ(image->m_levelTable.size(), 66u);
	EXPECT_GT(image->m_levelTable.capacity(), 16u);
	for (int32_t i = 0; i < 11; ++i)
		EXPECT_EQ(image->Level(i, 0).m_pitch, uint32_t(100 + i));
	EXPECT_EQ(image->Level(10, 5).m_pitch, 0u);
	EXPECT_EQ(image->Level(10, 5).m_pixels, nullptr);
}

TEST(Images, AnSTBIImageFreesOnlyItsDecodedLevel)
{
	const uint8_t pixel[3] = {1, 2, 3};
	const std::string png = test::EncodeImage(test::ImageKind::Png, 1, 1, 3, pixel);
	int w, h, c;
	stbi_uc* decoded = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &w, &h, &c, 0);
	ASSERT_TRUE(decoded);
	uint8_t notOwned[4];
	{
		RCPtr<TImage> image = new TImageSTBI();
		// The table is sized from the level count, so the count is set first.
		image->m_levels = 2;
		image->GrowLevelTable();
		// The image takes over the decoded buffer and frees it when the scope ends, so the test
		// must not free it as well.
		image->Level(0, 0) = {decoded, 3};
		image->Level(1, 0) = {notOwned, 4}; // freeing it would be caught by the sanitizer build
	}
	SUCCEED();
}

TEST(DataFormats, StreamsStoreTheNumberAndTheNameAndTheNameWins)
{
	// Finishes the stream before handing back the block, so that the caller sees the complete
	// record.
	auto written = [](auto write) {
		RCPtr<CMemBlock> block = new CMemBlock();
		RCPtr<PersistWriteStream> out;
		EXPECT_EQ(OpenPersistWrite(out, block, kRawStreamTag, 1, 256, 0), nullptr);
		write(*out);
		EXPECT_EQ(out->Finish(), nullptr);
		return block;
	};
	auto readBack = [](RCPtr<CMemBlock> block, uint32_t& format) {
		RCPtr<PersistReadStream> in;
		EXPECT_EQ(OpenPersistRead(in, block.get(), kRawStreamTag, 256, 0), nullptr);
		return BT::ReadDataFormat(*in, format);
	};
	RCPtr<CMemBlock> block = written([](PersistWriteStream& s) { BT::WriteDataFormat(s, fmt_float32_c3); });
	std::string bytes(block->GetSize(), '\0');
	block->Read(0, bytes.data(), bytes.size());
	// The number 3, the name length 14 and the 14 letters make 22 bytes. The length is given
	// because the text contains zeros.
	EXPECT_EQ(bytes, std::string("\x03\0\0\0\x0E\0\0\0fmt_float32_c3", 22));

	struct Case {
		int32_t id;
		std::string name;
		uint32_t expected;
	};
	// A known name wins over the number beside it, even -1. An unknown name gives fmt_invalid
	// although 3 is a valid number, and 100 lies past the table's 79 entries.
	const Case cases[] = {{3, "fmt_uint32_c1", fmt_uint32_c1}, {3, "no such format", fmt_invalid},
						  {100, "", fmt_invalid}, {-1, "fmt_unorm8_c4", fmt_unorm8_c4}};
	for (const Case& c : cases) {
		RCPtr<CMemBlock> stored = written([&](PersistWriteStream& s) {
			s.Write(c.id);
			s.Write(uint32_t(c.name.size()));
			s.WriteBytes(c.name.data(), c.name.size());
		});
		// A starting value that no case expects, so a reader that never set the format would be
		// noticed.
		uint32_t format = 77;
		EXPECT_EQ(readBack(stored, format), nullptr);
		EXPECT_EQ(format, c.expected) << c.id << " " << c.name;
	}
	// A cut record leaves the format alone; a huge name length is not allocated.
	RCPtr<CMemBlock> cut = written([](PersistWriteStream& s) { s.Write(int32_t(3)), s.Write(uint32_t(0xFFFFFFF0)); });
	uint32_t format = 77;
	EXPECT_STREQ(readBack(cut, format), kEndOfStream);
	EXPECT_EQ(format, 77u);
}

} // namespace
