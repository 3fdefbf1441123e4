/*
 * Turns one 16-byte BC7 block into 64 bytes of RGBA. DecodeBC7Block finds the mode from the lowest
 * set bit of byte 0 and hands the block to a family decoder, which checks both again through
 * DecodeIf before Decode does the work. Decode follows the mode's row in kModes and pulls the
 * fields off a BitReader strictly in stream order, since each read moves the position for the
 * next. The partition tables then tell which endpoint pair a texel blends.
 */
#include "MOR/images/crBC7.h"

#include <cstring>

namespace MOR {

namespace {

// Subset of each texel (bit or bit pair t belongs to texel t) in the
// partitions of the two- and three-subset modes.
constexpr uint16_t kPartitions2[64] = {
	0xCCCC, 0x8888, 0xEEEE, 0xECC8, 0xC880, 0xFEEC, 0xFEC8, 0xEC80, 0xC800, 0xFFEC, 0xFE80, 0xE800, 0xFFE8,
	0xFF00, 0xFFF0, 0xF000, 0xF710, 0x008E, 0x7100, 0x08CE, 0x008C, 0x7310, 0x3100, 0x8CCE, 0x088C, 0x3110,
	0x6666, 0x366C, 0x17E8, 0x0FF0, 0x718E, 0x399C, 0xAAAA, 0xF0F0, 0x5A5A, 0x33CC, 0x3C3C, 0x55AA, 0x9696,
	0xA55A, 0x73CE, 0x13C8, 0x324C, 0x3BDC, 0x6996, 0xC33C, 0x9966, 0x0660, 0x0272, 0x04E4, 0x4E40, 0x2720,
	0xC936, 0x936C, 0x39C6, 0x639C, 0x9336, 0x9CC6, 0x817E, 0xE718, 0xCCF0, 0x0FCC, 0x7744, 0xEE22,
};
constexpr uint32_t kPartitions3[64] = {
	0xAA685050, 0x6A5A5040, 0x5A5A4200, 0x5450A0A8, 0xA5A50000, 0xA0A05050, 0x5555A0A0, 0x5A5A5050,
	0xAA550000, 0xAA555500, 0xAAAA5500, 0x90909090, 0x94949494, 0xA4A4A4A4, 0xA9A59450, 0x2A0A4250,
	0xA5945040, 0x0A425054, 0xA5A5A500, 0x55A0A0A0, 0xA8A85454, 0x6A6A4040, 0xA4A45000, 0x1A1A0500,
	0x0050A4A4, 0xAAA59090, 0x14696914, 0x69691400, 0xA08585A0, 0xAA821414, 0x50A4A450, 0x6A5A0200,
	0xA9A58000, 0x5090A0A8, 0xA8A09050, 0x24242424, 0x00AA5500, 0x24924924, 0x24499224, 0x50A50A50,
	0x500AA550, 0xAAAA4444, 0x66660000, 0xA5A0A5A0, 0x50A050A0, 0x69286928, 0x44AAAA44, 0x66666600,
	0xAA444444, 0x54A854A8, 0x95809580, 0x96969600, 0xA85454A8, 0x80959580, 0xAA141414, 0x96960000,
	0xAAAA1414, 0xA05050A0, 0xA0A5A5A0, 0x96000000, 0x40804080, 0xA9A8A9A8, 0xAAAAAA44, 0x2A4A5254,
};
// Anchor texels: subset 1 of the two-subset partitions, subsets 1 and 2 of
// the three-subset ones (subset 0 always anchors at texel 0).
constexpr uint8_t kAnchor2[64] = {
	15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 2, 8, 2, 2, 8, 8, 15, 2, 8, 2, 2, 8, 8, 2, 2,
	15, 15, 6, 8, 2, 8, 15, 15, 2, 8, 2, 2, 2, 15, 15, 6, 6, 2, 6, 8, 15, 15, 2, 2, 15, 15, 15, 15, 15, 2, 2, 15,
};
constexpr uint8_t kAnchor3a[64] = {
	3, 3, 15, 15, 8, 3, 15, 15, 8, 8, 6, 6, 6, 5, 3, 3, 3, 3, 8, 15, 3, 3, 6, 10, 5, 8, 8, 6, 8, 5, 15, 15,
	8, 15, 3, 5, 6, 10, 8, 15, 15, 3, 15, 5, 15, 15, 15, 15, 3, 15, 5, 5, 5, 8, 5, 10, 5, 10, 8, 13, 15, 12, 3, 3,
};
constexpr uint8_t kAnchor3b[64] = {
	15, 8, 8, 3, 15, 15, 3, 8, 15, 15, 15, 15, 15, 15, 15, 8, 15, 8, 15, 3, 15, 8, 15, 8, 3, 15, 6, 10, 15, 15, 10, 8,
	15, 3, 15, 10, 10, 8, 9, 10, 6, 15, 8, 15, 3, 6, 6, 8, 15, 3, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 3, 15, 15, 8,
};

constexpr uint8_t kWeights2[4] = {0, 21, 43, 64};
constexpr uint8_t kWeights3[8] = {0, 9, 18, 27, 37, 46, 55, 64};
constexpr uint8_t kWeights4[16] = {0, 4, 9, 13, 17, 21, 26, 30, 34, 38, 43, 47, 51, 55, 60, 64};

constexpr int32_t Subset(int32_t subsets, int32_t partition, int32_t texel)
{
	if (subsets == 2)
		return kPartitions2[partition] >> texel & 1;
	if (subsets == 3)
		return kPartitions3[partition] >> (2 * texel) & 3;
	return 0;
}

// An anchor texel's index is stored one bit short, its top bit being taken as 0, so a wrong answer
// here would shift every index read after it.
constexpr bool IsAnchor(int32_t subsets, int32_t partition, int32_t texel)
{
	if (texel == 0)
		return true;
	if (subsets == 2)
		return texel == kAnchor2[partition];
	if (subsets == 3)
		return texel == kAnchor3a[partition] || texel == kAnchor3b[partition];
	return false;
}

// Every anchor lies in its own subset, and every partition uses all subsets.
constexpr bool TablesAgree()
{
	for (int32_t p = 0; p < 64; ++p) {
		if (Subset(2, p, 0) != 0 || Subset(2, p, kAnchor2[p]) != 1)
			return false;
		if (Subset(3, p, 0) != 0 || Subset(3, p, kAnchor3a[p]) != 1 || Subset(3, p, kAnchor3b[p]) != 2)
			return false;
		// Two bits could also say 3, which would make Decode take endpoint 6 of an array that ends
		// at 5.
		for (int32_t t = 0; t < 16; ++t)
			if (Subset(3, p, t) == 3)
				return false;
	}
	return true;
}
static_assert(TablesAgree());

// Field widths in bits, except subsets. Colour and alpha widths are per channel and leave out the
// P bit; alphaBits 0 means an opaque block, index2Bits 0 one index set for all four channels.
struct ModeInfo {
	uint8_t subsets, partitionBits, rotationBits, selectorBits;
	uint8_t colourBits, alphaBits, endpointPBits, sharedPBits;
	uint8_t indexBits, index2Bits;
};
// Indexed by mode. The fields of a row must use up the 128 bits: mode 6 takes 7 mode bits, 2 x 4 x
// 7 = 56 endpoint bits, 2 P bits and 16 x 4 - 1 = 63 index bits.
constexpr ModeInfo kModes[8] = {
	{3, 4, 0, 0, 4, 0, 1, 0, 3, 0}, {2, 6, 0, 0, 6, 0, 0, 1, 3, 0}, {3, 6, 0, 0, 5, 0, 0, 0, 2, 0},
	{2, 6, 0, 0, 7, 0, 1, 0, 2, 0}, {1, 0, 2, 1, 5, 6, 0, 0, 2, 3}, {1, 0, 2, 0, 7, 8, 0, 0, 2, 2},
	{1, 0, 0, 0, 7, 7, 1, 0, 4, 0}, {2, 6, 0, 0, 5, 5, 1, 0, 2, 0},
};

// The block as a little-endian stream of 128 bits.
class BitReader {
public:
	explicit BitReader(const uint8_t* block)
	{
		memcpy(&m_low, block, 8);
		memcpy(&m_high, block + 8, 8);
	}
	uint32_t Read(int32_t n)
	{
		if (n == 0)
			return 0;
		uint64_t bits = m_position < 64 ? m_low >> m_position : m_high >> (m_position - 64);
		// A field can straddle the halves: 5 bits at position 62 take 2 from m_low, and m_high
		// shifted left by 2 supplies the other 3.
		if (m_position < 64 && m_position + n > 64)
			bits |= m_high << (64 - m_position);
		m_position += n;
		return uint32_t(bits & ((uint64_t(1) << n) - 1));
	}

private:
	uint64_t m_low, m_high;
	int32_t m_position = 0;
};

int32_t ModeOf(const uint8_t* block)
{
	for (int32_t m = 0; m < 8; ++m)
		if (block[0] >> m & 1)
			return m;
	return -1;
}

// Widens an n-bit value to 8 bits by replicating its top bits.
uint8_t Expand(uint32_t v, int32_t n) { return uint8_t(n >= 8 ? v : v << (8 - n) | v >> (2 * n - 8)); }

const uint8_t* WeightsOf(int32_t bits) { return bits == 2 ? kWeights2 : bits == 3 ? kWeights3 : kWeights4; }

// The weights add up to 64 and the 32 rounds to nearest: 10 and 20 at weight 21 give (430 + 420 +
// 32) >> 6 = 13.
uint8_t Interpolate(uint8_t e0, uint8_t e1, uint8_t w) { return uint8_t(((64 - w) * e0 + w * e1 + 32) >> 6); }

void Decode(int32_t mode, const uint8_t* block, uint8_t* rgba)
{
	const ModeInfo& m = kModes[mode];
	BitReader bits(block);
	// The mode is a run of zeros closed by a 1, so mode 3 occupies 4 bits.
	bits.Read(mode + 1);
	const int32_t partition = int32_t(bits.Read(m.partitionBits));
	const int32_t rotation = int32_t(bits.Read(m.rotationBits));
	const int32_t selector = int32_t(bits.Read(m.selectorBits));

	// Endpoints channel by channel, each channel for every endpoint in order.
	const int32_t endpoints = 2 * m.subsets;
	uint32_t raw[6][4] = {};
	for (int32_t c = 0; c < 3; ++c)
		for (int32_t e = 0; e < endpoints; ++e)
			raw[e][c] = bits.Read(m.colourBits);
	for (int32_t e = 0; e < endpoints && m.alphaBits; ++e)
		raw[e][3] = bits.Read(m.alphaBits);

	int32_t colourBits = m.colourBits, alphaBits = m.alphaBits;
	// P bits follow all endpoint values and become the lowest bit of each channel; a shared one
	// serves both ends of its subset.
	if (m.endpointPBits || m.sharedPBits) {
		uint32_t p[6];
		if (m.endpointPBits)
			for (int32_t e = 0; e < endpoints; ++e)
				p[e] = bits.Read(1);
		else
			for (int32_t s = 0; s < m.subsets; ++s)
				p[2 * s] = p[2 * s + 1] = bits.Read(1);
		for (int32_t e = 0; e < endpoints; ++e)
			for (int32_t c = 0; c < 4; ++c)
				raw[e][c] = raw[e][c] << 1 | p[e];
		++colourBits;
		// Stays 0 without stored alpha, though the loop above put a P bit into raw[e][3]; the 0
		// makes alpha 255 below.
		alphaBits += alphaBits ? 1 : 0;
	}
	uint8_t ends[6][4];
	// Mode 0 arrives here with 4 + 1 = 5 bits: 19 becomes 19 << 3 | 19 >> 2 = 156. Expand needs at
	// least 4 bits, as its right shift is 2 * n - 8.
	for (int32_t e = 0; e < endpoints; ++e) {
		for (int32_t c = 0; c < 3; ++c)
			ends[e][c] = Expand(raw[e][c], colourBits);
		ends[e][3] = alphaBits ? Expand(raw[e][3], alphaBits) : 255;
	}

	uint8_t index[16], index2[16] = {};
	for (int32_t t = 0; t < 16; ++t)
		index[t] = uint8_t(bits.Read(m.indexBits - (IsAnchor(m.subsets, partition, t) ? 1 : 0)));
	for (int32_t t = 0; t < 16 && m.index2Bits; ++t)
		index2[t] = uint8_t(bits.Read(m.index2Bits - (t == 0 ? 1 : 0)));

	for (int32_t t = 0; t < 16; ++t) {
		const uint8_t* e0 = ends[2 * Subset(m.subsets, partition, t)];
		const uint8_t* e1 = e0 + 4;
		uint8_t* out = rgba + 4 * t;
		if (m.index2Bits) {
			// Separate colour and alpha indices; the selector swaps the two sets.
			const bool swap = selector != 0;
			// With the selector set, mode 4 blends colour by its 3-bit indices and alpha by the
			// 2-bit ones; each weight table must follow the width of the set it serves.
			const uint8_t wc = WeightsOf(swap ? m.index2Bits : m.indexBits)[swap ? index2[t] : index[t]];
			const uint8_t wa = WeightsOf(swap ? m.indexBits : m.index2Bits)[swap ? index[t] : index2[t]];
			for (int32_t c = 0; c < 3; ++c)
				out[c] = Interpolate(e0[c], e1[c], wc);
			out[3] = Interpolate(e0[3], e1[3], wa);
		} else {
			const uint8_t w = WeightsOf(m.indexBits)[index[t]];
			for (int32_t c = 0; c < 4; ++c)
				out[c] = Interpolate(e0[c], e1[c], w);
		}
		// Must come after blending, because the swapped channel was coded with alpha's own
		// endpoints and weights. Rotation 1 exchanges alpha with red, 2 with green, 3 with blue.
		if (rotation) {
			const uint8_t a = out[3];
			out[3] = out[rotation - 1];
			out[rotation - 1] = a;
		}
	}
}

// Decode uses mode as a table index without a check of its own; matching it against the family and
// the block keeps it within 0 to 7.
bool DecodeIf(bool family, int32_t mode, const uint8_t* block, uint8_t* rgba)
{
	if (!family || ModeOf(block) != mode)
		return false;
	Decode(mode, block, rgba);
	return true;
}

} // namespace

bool DecodeBC7ThreeSubsets(int32_t mode, const uint8_t* block, uint8_t* rgba)
{
	return DecodeIf(mode == 0 || mode == 2, mode, block, rgba);
}

bool DecodeBC7TwoSubsets(int32_t mode, const uint8_t* block, uint8_t* rgba)
{
	return DecodeIf(mode == 1 || mode == 3 || mode == 7, mode, block, rgba);
}

bool DecodeBC7SeparateAlpha(int32_t mode, const uint8_t* block, uint8_t* rgba)
{
	return DecodeIf(mode == 4 || mode == 5, mode, block, rgba);
}

bool DecodeBC7Mode6(const uint8_t* block, uint8_t* rgba) { return DecodeIf(true, 6, block, rgba); }

void DecodeBC7Block(const uint8_t* block, uint8_t* rgba)
{
	const int32_t mode = ModeOf(block);
	// The results can be ignored: mode comes from this very block, so the family checks hold. The
	// default case takes the -1 of ModeOf.
	switch (mode) {
	case 0:
	case 2: DecodeBC7ThreeSubsets(mode, block, rgba); break;
	case 1:
	case 3:
	case 7: DecodeBC7TwoSubsets(mode, block, rgba); break;
	case 4:
	case 5: DecodeBC7SeparateAlpha(mode, block, rgba); break;
	case 6: DecodeBC7Mode6(block, rgba); break;
	default: memset(rgba, 0, 64); break;
	}
}

} // namespace MOR
