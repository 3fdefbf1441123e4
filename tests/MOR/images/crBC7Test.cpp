/*
 * Checks the BC7 block decoders in two ways: whole blocks against known texels kept as hex text,
 * and hand-built blocks whose result follows from a few bits. FromHex and Hex turn text into bytes
 * and back, so a failed comparison prints readable digits, and PutBits places the endpoint fields.
 * Other tests call the decoders of single mode groups directly and use their bool result to see
 * which modes they accept.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MOR/images/crBC7.h"

namespace {

using namespace MOR;

std::string Hex(const uint8_t* bytes, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string out;
	for (size_t i = 0; i < n; ++i)
		out += digits[bytes[i] >> 4], out += digits[bytes[i] & 15];
	return out;
}

// Looks for the end of the text only at each pair's first digit, so the text needs an even number
// of digits. out needs half as many bytes: 32 digits fill one block.
void FromHex(const char* hex, uint8_t* out)
{
	for (size_t i = 0; hex[2 * i]; ++i)
		out[i] = uint8_t(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
}

// Writes value into bits [at, at + n) of a block.
void PutBits(uint8_t* block, int32_t at, int32_t n, uint32_t value)
{
	// The lowest bit of value goes in first, and a field may cross bytes: 8 bits of 0xC8 at bit 50
	// give 0x20 in byte 6 and 0x03 in byte 7. Old bits are cleared, so a field can be written
	// twice.
	for (int32_t i = 0; i < n; ++i, ++at)
		block[at / 8] = uint8_t((block[at / 8] & ~(1 << (at % 8))) | ((value >> i) & 1) << (at % 8));
}

TEST(BC7, BlocksOfEveryModeDecodeToTheirTexels)
{
	// One block of each mode 0..7 (partitions, p-bits, rotations and index
	// selections included) with the texels another decoder gives for it.
	const char* cases[8][2] = {
		{"a33d14a3aaddca0e9bfb7ca5597419e4",
		 "e55a72ffe55a72ffea5a77ff18de8cffea5a77ffe05a6dff53e2abff2cdf96ff6660cdff275bdbff7de4c1ff6ae3b7ff7562c9ff8463c6ff7562c9ffa5e7d6ff"},
		{"7698bc6e5b487cc90528001b20957cc2",
		 "606c24ff606c24ffba8154ffba8154ffad1000ffad1000ff874e17ff874e17ff9b2e0bff9b2e0bff9b2e0bff756d22ffc9855cff9d7a44ff606c24ffba8154ff"},
		{"d491657d6e2f8b092a08ae837cc767f1",
		 "68d70bffb59410ffb22036ffde5294ff912ce1ff6329e7ffde5294ffde5294ff912ce1ff6329e7ffde5294ffc83a66ff42f708ff8fb40dffde5294ffb22036ff"},
		{"58235fbb6bdb847104858c241a09e6ed",
		 "90da82ff5e4c84ff763018ff9c236bff90da82ff892a40ff763018ff90da82ffaf1d93ff763018ff5e4c84ff5e4c84ff9c236bff80ab83ff5e4c84ff892a40ff"},
		{"904c6a087bf611a6febf297a86916be5",
		 "63d68465869bd17563d68465869bd1659484ef7d7fa7c2656aca936d7fa7c26d6aca937d71bfa27d8d90e07d869bd17d8d90e07d71bfa27d6aca936d9484ef7d"},
		{"a0caa020a62591aaaa1dcec426b4b2c0",
		 "95a6b5048fa691238fa8912383a4486289a46c4383a6486295aab50495a8b50483a848628fa4912389aa6c438fa8912389a46c4395a4b50489a46c438faa9123"},
		{"401cc87c12d92210984b8b1edcf60491",
		 "63ab4f2154815c214d6f612163ab4f214d6f61215789592143566a206dc447224a686420476066205d995421404e6c2063ab4f2170cc44226dc4472254815c21"},
		{"80a4b167c94211735fdf388693ea4694",
		 "309261ba8a4d6e9c3ca6ff1c5265e41c5265e41c5265e41c8a4d6e9cb62c758e8a4d6e9c5c7168ac3ca6ff1c4786f21c3ca6ff1c4786f21c5c7168ac8a4d6e9c"},
	};
	// The lowest set bit of the first byte selects the mode: 0x76 in the second case has bit 0
	// clear and bit 1 set, which is mode 1.
	for (int32_t mode = 0; mode < 8; ++mode) {
		uint8_t block[16], rgba[64];
		FromHex(cases[mode][0], block);
		DecodeBC7Block(block, rgba);
		EXPECT_EQ(Hex(rgba, 64), cases[mode][1]) << "mode " << mode;
	}
}

TEST(BC7, TheReservedModeGivesTransparentBlack)
{
	uint8_t opaque[16], reserved[16] = {0, 0xFF, 0xFF, 0xFF}, rgba[64];
	memset(opaque, 0xFF, sizeof opaque);
	opaque[0] = 0xC0; // mode 6
	// Decoding an opaque block first leaves non-zero bytes in rgba, so the zeros below must have
	// been written by the second call.
	DecodeBC7Block(opaque, rgba);
	EXPECT_EQ(rgba[3], 255);
	DecodeBC7Block(reserved, rgba);
	for (uint8_t v : rgba)
		ASSERT_EQ(v, 0);
}

TEST(BC7, ModeSixWithZeroIndicesGivesEndpointZero)
{
	uint8_t block[16] = {}, rgba[64];
	block[0] = 0x40;
	const uint32_t e0[4] = {0x55, 0x12, 0x7F, 0x01}; // 7 bits each
	// After 7 mode bits each channel stores its two 7-bit endpoints side by side, hence the stride
	// of 14. Alpha ends at bit 62, which puts the first p-bit at 63.
	for (int32_t c = 0; c < 4; ++c) {
		PutBits(block, 7 + 14 * c, 7, e0[c]);
		PutBits(block, 14 + 14 * c, 7, 0x33); // endpoint 1, unused
	}
	PutBits(block, 63, 1, 1); // endpoint 0's p-bit
	ASSERT_TRUE(DecodeBC7Mode6(block, rgba));
	// The p-bit becomes the lowest bit of all four channels: 0x55 gives 0xAB.
	for (int32_t t = 0; t < 16; ++t)
		for (int32_t c = 0; c < 4; ++c)
			ASSERT_EQ(rgba[4 * t + c], e0[c] << 1 | 1) << t << " " << c;
}

TEST(BC7, ModeFiveRotationOneSwapsAlphaAndRed)
{
	// Colour endpoints 7 bits, alpha 8 bits, all indices 0: texels are endpoint 0.
	uint8_t block[16] = {}, rgba[64];
	block[0] = 0x20;
	PutBits(block, 6, 2, 1);            // rotation 1
	PutBits(block, 8, 7, 0x10);         // red 0
	PutBits(block, 22, 7, 0x20);        // green 0
	PutBits(block, 36, 7, 0x30);        // blue 0
	PutBits(block, 50, 8, 0xC8);        // alpha 0
	ASSERT_TRUE(DecodeBC7SeparateAlpha(5, block, rgba));
	// Seven bits widen to eight by repeating the top bit at the bottom: 0x10 gives 0x20.
	const uint8_t red = 0x10 << 1 | 0x10 >> 6;
	EXPECT_EQ(rgba[0], 0xC8);
	EXPECT_EQ(rgba[3], red);
	EXPECT_EQ(rgba[1], 0x20 << 1 | 0x20 >> 6);
}

TEST(BC7, ModesOneAndThreeAreOpaque)
{
	for (uint8_t first : {uint8_t(0x02), uint8_t(0x08)}) {
		for (int32_t seed = 0; seed < 32; ++seed) {
			uint8_t block[16], rgba[64];
			for (int32_t i = 0; i < 16; ++i)
				block[i] = uint8_t(seed * 37 + i * 101);
			// Clears the mode bits up to and including first, then sets first, so the
			// pseudo-random byte keeps its upper bits: 0x25 becomes 0x26 for mode 1 and 0x28 for
			// mode 3.
			block[0] = uint8_t((block[0] & ~(first * 2 - 1)) | first);
			ASSERT_TRUE(DecodeBC7TwoSubsets(first == 2 ? 1 : 3, block, rgba));
			for (int32_t t = 0; t < 16; ++t)
				ASSERT_EQ(rgba[4 * t + 3], 255);
		}
	}
}

TEST(BC7, EachDecoderTakesOnlyItsOwnModes)
{
	uint8_t mode2[16] = {0x04}, mode6[16] = {0x40}, rgba[64];
	memset(rgba, 0xEE, sizeof rgba);
	EXPECT_FALSE(DecodeBC7TwoSubsets(2, mode2, rgba));
	EXPECT_FALSE(DecodeBC7ThreeSubsets(0, mode2, rgba)); // the block is of mode 2
	EXPECT_FALSE(DecodeBC7SeparateAlpha(6, mode6, rgba));
	EXPECT_FALSE(DecodeBC7Mode6(mode2, rgba));
	// The marker byte shows that a refused call leaves the output alone.
	EXPECT_EQ(rgba[0], 0xEE);
	EXPECT_TRUE(DecodeBC7ThreeSubsets(2, mode2, rgba));
}

} // namespace
