// Pixel conversion between any two data formats. Uncompressed formats convert
// channel by channel: each destination channel reads the source channel that
// holds the same logical channel (R, G, B, A), converted between the two
// number kinds; a missing alpha becomes opaque, a missing colour 0.
// Block-compressed formats decode through libsquish (BC1 to BC3, unsigned BC4
// and BC5) or the BC7 decoder, and compress through libsquish in bands of
// block rows on the "Render Task" queue.
#pragma once
#include <cstdint>

#include "MOR/images/crDataFormat.h"
#include "MOR/tasks/crTask.h"

namespace MOR {

inline constexpr char kUnsupportedFormat[] = "Unsupported Format!";

struct TConversionRule;

// Converts one channel value between kinds; the destination value of a pixel.
struct TDefaultEncoder {
	int32_t m_dstKind;
	int32_t m_srcKind;
	void operator()(const TConversionRule& rule, uint8_t* dst, const uint8_t* src) const;
};

// How one destination channel is made.
struct TConversionRule {
	TDefaultEncoder m_encoder;
	uint8_t* m_dst;
	int32_t m_dstBitOffset, m_dstBits;
	const uint8_t* m_src;
	int32_t m_srcBitOffset, m_srcBits;
	int32_t m_dstBytesPerPixel, m_srcBytesPerPixel;
	int32_t m_dstPitch, m_srcPitch;
};

// Converts width x height pixels; rows are the pitches apart (pitches of block
// formats are bytes per row of blocks). Block sources and destinations cover
// the rectangle rounded up to whole blocks; partial blocks compress with their
// edge pixels repeated. Null, "Unsupported Format!" for a block format without
// a codec here (writing nothing), or "Invalid Parameter" for a format number
// that is not a format.
const char* ConvertPixels(int32_t width, int32_t height, uint32_t srcFormat, int32_t srcPitch, const void* src,
						  uint32_t dstFormat, int32_t dstPitch, void* dst, int32_t flags = 0);

// Uncompressed formats only.
void ConvertPixelsPerChannel(int32_t width, int32_t height, const TDataFormatInfo& dstFormat, int32_t dstPitch,
							 void* dst, const TDataFormatInfo& srcFormat, int32_t srcPitch, const void* src);
// One run of count adjacent pixels.
void ConvertImageRows(int32_t count, const TDataFormatInfo& dstFormat, void* dst, const TDataFormatInfo& srcFormat,
					  const void* src);
void ApplyConversionRules(int32_t width, int32_t height, TConversionRule* rules, int32_t count);
// The converted value, in its low dstBits bits.
uint32_t ConvertChannelValue(uint32_t value, int32_t dstKind, int32_t dstBits, int32_t srcKind, int32_t srcBits);
void CopyBits(int32_t count, uint8_t* dst, int32_t dstBitOffset, const uint8_t* src, int32_t srcBitOffset);

const char* ConvertFromBlocks(int32_t width, int32_t height, uint32_t srcFormat, int32_t srcPitch, const void* src,
							  uint32_t dstFormat, int32_t dstPitch, void* dst, int32_t flags);
const char* ConvertToBlocks(int32_t width, int32_t height, uint32_t srcFormat, int32_t srcPitch, const void* src,
							uint32_t dstFormat, int32_t dstPitch, void* dst, int32_t flags);

// One band of block rows to compress.
class ConvertTask : public Task {
public:
	void Run() override;

	int32_t m_width = 0;
	int32_t m_rows = 0; // pixel rows of the band
	uint32_t m_srcFormat = fmt_invalid;
	int32_t m_srcPitch = 0;
	const uint8_t* m_src = nullptr;
	uint32_t m_dstFormat = fmt_invalid;
	int32_t m_dstPitch = 0;
	uint8_t* m_dst = nullptr;
	int32_t m_squishFlags = 0;
};
void CompressBlockRows(const ConvertTask& task);

// Compression splits B block rows into at most 32 bands: band k holds rows
// [k * B / 32, (k + 1) * B / 32); empty bands are dropped. Returns the count.
inline constexpr int32_t kMaxBlockBands = 32;
struct TBlockBand {
	int32_t m_first, m_end;
};
int32_t SplitBlockBands(int32_t blockRows, TBlockBand (&bands)[kMaxBlockBands]);

} // namespace MOR
