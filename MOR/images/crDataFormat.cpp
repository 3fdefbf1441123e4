/*
 * Builds the format table at compile time from MOR_DATA_FORMATS and answers lookups by number,
 * name and DXGI number from it. A row's position is the format number, so the searches return
 * their loop index as the format. The pitch and size functions take their geometry from the same
 * rows.
 */
#include "MOR/images/crDataFormat.h"

#include <cstring>

namespace MOR {

namespace {

constexpr uint8_t ChannelOf(char c)
{
	switch (c) {
	case 'R': return 0;
	case 'G': return 1;
	case 'B': return 2;
	case 'A': return 3;
	default: return kNoChannel;
	}
}

// The order string gives the channel map: "BGRx" becomes 2, 1, 0, kNoChannel, with 4 channels.
// Block formats keep the map but count 0 channels.
constexpr TDataFormatInfo Row(const char* name, int32_t bits, int32_t block, EDataKind kind, uint8_t w0, uint8_t w1,
							  uint8_t w2, uint8_t w3, const char* order, uint16_t typed, uint16_t typeless, int32_t caps)
{
	TDataFormatInfo info{bits, block, kind, {w0, w1, w2, w3}, {kNoChannel, kNoChannel, kNoChannel, kNoChannel},
						 0, name, caps, typed, typeless};
	int32_t n = 0;
	for (; order[n]; ++n)
		info.m_channelMap[n] = ChannelOf(order[n]);
	info.m_channels = block == 1 ? n : 0;
	return info;
}

constexpr TDataFormatInfo kFormats[kDataFormatCount] = {
#define MOR_DATA_FORMAT_ROW(name, bits, block, kind, w0, w1, w2, w3, order, typed, typeless, caps) \
	Row(#name, bits, block, kind##Kind, w0, w1, w2, w3, order, typed, typeless, caps),
#define MixedKind kindMixed
#define UnormKind kindUnorm
#define SnormKind kindSnorm
#define SrgbKind kindSrgb
#define FloatKind kindFloat
#define UintKind kindUint
#define SintKind kindSint
	MOR_DATA_FORMATS(MOR_DATA_FORMAT_ROW)
#undef MOR_DATA_FORMAT_ROW
};

// The channels of a pixel format fit its bits (the x channels of the BGRX
// formats and the tail of fmt_float_r32_uint_g8 are counted but unused).
constexpr bool WidthsMatchBits()
{
	for (const TDataFormatInfo& f : kFormats) {
		if (f.m_blockSize != 1)
			continue;
		int32_t sum = 0;
		for (int32_t i = 0; i < 4; ++i)
			sum += f.m_channelBits[i];
		if (sum > f.m_bits || f.m_bits % 8)
			return false;
	}
	return true;
}
static_assert(WidthsMatchBits());

} // namespace

const TDataFormatInfo& GetDataFormatInfo(uint32_t format)
{
	// Numbers out of range get the fmt_invalid record, whose block size 0 makes the level
	// functions return 0.
	return kFormats[format < kDataFormatCount ? format : 0];
}

TDXGIFormats DataFormatToDXGI(uint32_t format)
{
	const TDataFormatInfo& f = GetDataFormatInfo(format);
	return {f.m_dxgiTyped, f.m_dxgiTypeless};
}

EDataFormat DataFormatFromDXGI(uint32_t dxgi)
{
	if (dxgi == 0)
		return fmt_invalid;
	// Typeless numbers are shared, and the first row wins: 39 gives fmt_float32_c1, not the uint
	// or sint format.
	for (uint32_t i = 0; i < kDataFormatCount; ++i)
		if (kFormats[i].m_dxgiTyped == dxgi || kFormats[i].m_dxgiTypeless == dxgi)
			return EDataFormat(i);
	return fmt_invalid;
}

EDataFormat FindDataFormat(const char* name, uint32_t length)
{
	// Lengths are compared first, so name needs no closing zero and memcmp stays within both.
	for (uint32_t i = 0; i < kDataFormatCount; ++i)
		if (strlen(kFormats[i].m_name) == length && memcmp(kFormats[i].m_name, name, length) == 0)
			return EDataFormat(i);
	return fmt_invalid;
}

uint64_t LevelPitch(uint32_t format, uint32_t width)
{
	const TDataFormatInfo& f = GetDataFormatInfo(format);
	if (f.m_blockSize == 0)
		return 0;
	const uint64_t b = uint64_t(f.m_blockSize);
	// Whole blocks of b * b * bits / 8 bytes: fmt_unorm_bc1 at width 10 has 3 blocks of 8, so 24
	// bytes.
	return (width + b - 1) / b * b * b * uint64_t(f.m_bits) / 8;
}

uint64_t LevelBytes(uint32_t format, uint32_t width, uint32_t height)
{
	const TDataFormatInfo& f = GetDataFormatInfo(format);
	if (f.m_blockSize == 0)
		return 0;
	const uint64_t b = uint64_t(f.m_blockSize);
	// Height rounds up to block rows too: 10 x 10 in fmt_unorm_bc1 takes 3 * 24 = 72 bytes.
	return (height + b - 1) / b * LevelPitch(format, width);
}

} // namespace MOR
