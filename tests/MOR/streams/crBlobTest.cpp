/*
 * Packs bytes with two formats and unpacks them again: blobs as base64 text, optionally compressed
 * in pages behind a signature header, and plain buffers that begin with a four-byte word for size
 * and codec. Each function returns null on success or the text of its error. After the round
 * trips, the tests change headers and size words by hand and check both the error and what
 * happened to the output, so that a false size is refused before memory is taken for it.
 */
#include "MOR/streams/crBlob.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "MOR/memory/crAlloc.h"
#include "MOR/streams/crPageCompress.h"
#include "tests/MOR/fs/fsTestSupport.h"

using MOR::CMemBlock;
using MOR::RCPtr;
using namespace std::string_literals;

namespace {

std::string Text(CMemBlock* block) { return std::string(static_cast<const char*>(block->GetPtr()), block->GetSize()); }

// The same seed gives the same bytes on each run. Random bytes hardly compress, the opposite of
// test::Compressible.
std::string Noise(size_t n, uint32_t seed)
{
	std::mt19937 random(seed);
	std::string s(n, '\0');
	for (char& c : s)
		c = char(random());
	return s;
}

// The codecs the application registers at start-up.
class BlobTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		MOR::BlockCodecTable.Register(MOR::kSignatureLZ4, MOR::OpenLZ4Block);
		MOR::BlockCodecTable.Register(MOR::kSignatureZstd, MOR::OpenZstdBlock);
	}

	static std::string RoundTrip(const std::string& bytes, bool compress)
	{
		RCPtr<CMemBlock> text, back;
		EXPECT_EQ(MOR::BlobToBase64(bytes.data(), bytes.size(), text, compress), nullptr);
		EXPECT_EQ(MOR::BlobFromBase64(static_cast<const char*>(text->GetPtr()), text->GetSize(), back), nullptr);
		// When decoding gives no block, the marker makes the comparison fail instead of reading
		// through null.
		return back ? Text(back) : "<none>";
	}
};

// Owns memory that the compression functions return. A copy would free it twice, so it is passed
// by reference.
struct Buffer {
	uint8_t* data = nullptr;
	size_t size = 0;
	~Buffer() { MorFree(data); }
	std::string Bytes() const { return std::string(reinterpret_cast<const char*>(data), size); }
};

} // namespace

TEST_F(BlobTest, EmptyBlobsAreEmptyTextOrABareHeader)
{
	RCPtr<CMemBlock> text;
	ASSERT_EQ(MOR::BlobToBase64(nullptr, 0, text, false), nullptr);
	EXPECT_EQ(Text(text), "");
	ASSERT_EQ(MOR::BlobToBase64(nullptr, 0, text, true), nullptr);
	// Three words are 12 bytes, which base64 writes as 16 characters without padding.
	EXPECT_EQ(Text(text), "WlNURAAAAAAAAAIA"); // 'ZSTD', size 0, page 0x20000
	EXPECT_EQ(RoundTrip("", true), "");
}

TEST_F(BlobTest, BlobsRoundTripByteForByte)
{
	// The last input has 370000 bytes, which takes three pages of 0x20000 (131072) bytes.
	const std::string inputs[] = {
		"x", "\0\0\0"s, test::Compressible(1000), Noise(300, 1), test::Compressible(300000) + Noise(70000, 2),
	};
	for (const std::string& bytes : inputs)
		for (bool compress : {false, true})
			EXPECT_EQ(RoundTrip(bytes, compress), bytes) << bytes.size() << " " << compress;

	// A blank follows every line of the text, and blanks and line breaks
	// anywhere read as absent.
	RCPtr<CMemBlock> text, back;
	const std::string bytes = Noise(200, 3);
	ASSERT_EQ(MOR::BlobToBase64(bytes.data(), bytes.size(), text, false), nullptr);
	std::string spaced = Text(text);
	// A line holds 76 characters, so the blank stands at index 76.
	EXPECT_EQ(spaced[76], ' ');
	// Position 10 lies inside the group of four at 8 to 11, so the decoder has to skip blanks in
	// the middle of a group too.
	spaced.insert(10, "\r\n  \t");
	ASSERT_EQ(MOR::BlobFromBase64(spaced.data(), spaced.size(), back), nullptr);
	EXPECT_EQ(Text(back), bytes);
}

TEST_F(BlobTest, RawBytesThatBeginWithACodecSignatureAreTakenAsCompressed)
{
	RCPtr<CMemBlock> text, back;
	// The text does not record whether it was compressed; the reader decides by the first bytes.
	// Raw data that starts with a signature therefore cannot be read back.
	const std::string lookalike = "ZSTD and then anything";
	ASSERT_EQ(MOR::BlobToBase64(lookalike.data(), lookalike.size(), text, false), nullptr);
	// Starts with a block in place, to show that a failed read does not replace it.
	back = new CMemBlock;
	CMemBlock* before = back;
	EXPECT_STREQ(MOR::BlobFromBase64(static_cast<const char*>(text->GetPtr()), text->GetSize(), back), "Invalid Format");
	EXPECT_EQ(back.get(), before); // unchanged on failure
}

TEST_F(BlobTest, AHeaderThatClaimsMoreThanItsBytesCanHoldIsRefused)
{
	// 'ZSTD' headers of a few bytes that ask for gigabytes, by size or by page.
	const uint32_t headers[][3] = {
		{MOR::kSignatureZstd, 0xF0000000, 0x20000},
		{MOR::kSignatureZstd, 1000, 0x80000000},
		{MOR::kSignatureLZ4, 0x40000000, 0x40000000},
	};
	for (const auto& header : headers) {
		RCPtr<CMemBlock> text, back;
		std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
		// With these 16 bytes each blob is 28 bytes long, far too short for the sizes in its
		// header.
		bytes += std::string(16, '\0');
		ASSERT_EQ(MOR::BlobToBase64(bytes.data(), bytes.size(), text, false), nullptr);
		EXPECT_STREQ(MOR::BlobFromBase64(static_cast<const char*>(text->GetPtr()), text->GetSize(), back),
					 "Invalid Format");
		EXPECT_EQ(back.get(), nullptr);
	}
}

TEST(CompressBuffer, FormatsAndTheirSizeWords)
{
	const std::string input = test::Compressible(5000);
	struct Case {
		const char* format;
		const char* error;
		// The top bit marks LZ4 and is clear for zstd; the low 30 bits hold the unpacked size. No
		// format means LZ4, and names must match exactly.
		uint32_t word;
	} cases[] = {
		{nullptr, nullptr, 5000u | 0x80000000u},
		{"lz4", nullptr, 5000u | 0x80000000u},
		{"zstd", nullptr, 5000u},
		{"LZ4", "Unknown format", 0},
		{"lz4 ", "Unknown format", 0},
		{"", "Unknown format", 0},
	};
	for (const Case& c : cases) {
		Buffer packed;
		const char* error = MOR::CompressBuffer(input.data(), input.size(), &packed.data, &packed.size, c.format);
		EXPECT_STREQ(error, c.error) << (c.format ? c.format : "null");
		if (c.error) {
			EXPECT_EQ(packed.data, nullptr);
			continue;
		}
		uint32_t word;
		memcpy(&word, packed.data, 4);
		EXPECT_EQ(word, c.word);
		EXPECT_LT(packed.size, input.size());
		Buffer plain;
		ASSERT_EQ(MOR::DecompressBuffer(packed.data, packed.size, &plain.data, &plain.size), nullptr);
		EXPECT_EQ(plain.Bytes(), input);
	}
	// Empty input: nothing, and no error, either way.
	Buffer none;
	// Readers take the size from 30 bits: 1 GiB and more is refused by either
	// codec before a byte is read.
	for (const char* format : {"lz4", "zstd"})
		EXPECT_STREQ(MOR::CompressBuffer(input.data(), 0x40000000, &none.data, &none.size, format), "Too large");
	EXPECT_EQ(MOR::CompressBuffer(nullptr, 10, &none.data, &none.size, "zstd"), nullptr);
	// Empty input is settled before the format is looked at, so even an unknown name gives no
	// error. A null pointer counts as empty whatever its size.
	EXPECT_EQ(MOR::CompressBuffer(input.data(), 0, &none.data, &none.size, "bogus"), nullptr);
	EXPECT_EQ(MOR::DecompressBuffer(input.data(), 0, &none.data, &none.size), nullptr);
	EXPECT_EQ(none.data, nullptr);
	EXPECT_EQ(none.size, 0u);
}

TEST(CompressBuffer, DamagedBuffersGiveTheirErrorsWithoutAllocatingTheClaim)
{
	const std::string input = Noise(2000, 9) + test::Compressible(2000);
	Buffer lz4, zstd;
	ASSERT_EQ(MOR::CompressBuffer(input.data(), input.size(), &lz4.data, &lz4.size, "lz4"), nullptr);
	ASSERT_EQ(MOR::CompressBuffer(input.data(), input.size(), &zstd.data, &zstd.size, "zstd"), nullptr);
	// Keeps the packed bytes and replaces only the leading size word.
	auto withWord = [](const Buffer& b, uint32_t word) {
		std::string s = b.Bytes();
		memcpy(s.data(), &word, 4);
		return s;
	};
	// The input is 4000 bytes. For LZ4 a claim of 4001 shows only after unpacking and 3999 leaves
	// too little room, so both fail with memory already taken. A zstd frame states its own size,
	// so a wrong word is found before that.
	struct Case {
		std::string bytes;
		const char* error;
		bool allocated;
	} cases[] = {
		{withWord(lz4, 0xC0000000u | 4000), "Unknown format", false},
		{withWord(lz4, 0x80000000u | 0x3FFFFFFF), "Decompress to different size", false}, // 1 GiB from 3 KB
		{withWord(lz4, 0x80000000u | 4001), "Decompress to different size", true},
		{withWord(lz4, 0x80000000u | 3999), "Unable to decompress", true},
		{"\0\0\0\x80\0"s, "Unable to decompress", true}, // an empty LZ4 block recording size 0
		{withWord(zstd, 0x7FFFFFFF), "Decompress to different size", false},
		{withWord(zstd, 4001), "Decompress to different size", false},
		{"\x10\0\0\0garbage"s, "Unknown frame descriptor", false},
		{"ab", "Unknown format", false},
	};
	for (const Case& c : cases) {
		Buffer out;
		EXPECT_STREQ(MOR::DecompressBuffer(c.bytes.data(), c.bytes.size(), &out.data, &out.size), c.error);
		// Some errors still leave a buffer in the output, so the caller has to free it after a
		// failure as well.
		EXPECT_EQ(out.data != nullptr, c.allocated) << c.error;
	}
}
