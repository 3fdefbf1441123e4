/*
 * Gives texels whose alpha is at or below a threshold the colour of nearby visible ones.
 * FillTransparentTexels has MakeHalfImage build a half-size image, calls itself on that until it
 * reaches 1 x 1, then on the way back copies colours from each smaller image into the transparent
 * texels of the larger one. An alpha image wider than the colour image is first halved towards the
 * colour's width.
 */
#include "MOR/images/crTexelFill.h"

#include <algorithm>
#include <cstring>

#include "MOR/images/crDataFormat.h"
#include "MOR/images/crPixelConvert.h"

namespace MOR {

namespace {

// Sizes 2 and 3 both give 1; 5 gives 2, so its last block spans texels 2 to 4.
uint32_t HalfExtent(uint32_t size) { return size > 3 ? size >> 1 : 1; }

int32_t BytesPerTexel(const TImage& image) { return GetDataFormatInfo(image.m_format).m_bits / 8; }

// The image reduced to half its size: each 2 x 2 block (3 wide in the last
// block column or row of an odd size) gives its largest alpha and, when
// averaging, the mean colour of its visible texels in linear light.
RCPtr<TImage> MakeHalfImage(const TImage& colour, const TImage& alpha, float threshold, bool average)
{
	const TDataFormatInfo& colourInfo = GetDataFormatInfo(colour.m_format);
	// Follows the colour's sRGB kind, so the fill can copy bytes from the half image without
	// converting them.
	const uint32_t halfFormat = colourInfo.m_kind == kindSrgb ? fmt_srgb8_c4 : fmt_unorm8_c4;
	const uint32_t hw = HalfExtent(alpha.m_width), hh = HalfExtent(alpha.m_height);
	RCPtr<TImage> half = CreateImage(hw, hh, halfFormat);
	if (!half)
		return half;
	const TDataFormatInfo& floatInfo = GetDataFormatInfo(fmt_float32_c4);
	const TDataFormatInfo& halfInfo = GetDataFormatInfo(halfFormat);
	const TImageLevel& a = const_cast<TImage&>(alpha).Level(0, 0);
	const TImageLevel& c = const_cast<TImage&>(colour).Level(0, 0);
	TImageLevel& h = half->Level(0, 0);
	const int32_t alphaBytes = BytesPerTexel(alpha), colourBytes = BytesPerTexel(colour);
	for (uint32_t by = 0; by < hh; ++by) {
		const uint32_t y0 = 2 * by, y1 = by + 1 == hh ? alpha.m_height - 1 : y0 + 1;
		for (uint32_t bx = 0; bx < hw; ++bx) {
			const uint32_t x0 = 2 * bx, x1 = bx + 1 == hw ? alpha.m_width - 1 : x0 + 1;
			float sum[4] = {}, largest = 0;
			int32_t count = 0;
			for (uint32_t y = y0; y <= y1; ++y)
				for (uint32_t x = x0; x <= x1; ++x) {
					const float value = a.m_pixels[size_t(y) * a.m_pitch + size_t(x) * alphaBytes + alphaBytes - 1] / 255.0f;
					largest = std::max(largest, value);
					if (!average || !(value > threshold))
						continue;
					float rgba[4];
					ConvertPixelsPerChannel(1, 1, floatInfo, 16, rgba, colourInfo, colourBytes,
											c.m_pixels + size_t(y) * c.m_pitch + size_t(x) * colourBytes);
					for (int i = 0; i < 3; ++i)
						sum[i] += rgba[i];
					++count;
				}
			// A block with no visible texel has count 0; dividing by 1 leaves it black with alpha
			// at or below the threshold, so the recursive fill treats it as transparent and
			// colours it from the next smaller image.
			const float mean[4] = {sum[0] / float(std::max(count, 1)), sum[1] / float(std::max(count, 1)),
								   sum[2] / float(std::max(count, 1)), largest};
			ConvertPixelsPerChannel(1, 1, halfInfo, 4, h.m_pixels + size_t(by) * h.m_pitch + size_t(bx) * 4, floatInfo,
									16, mean);
		}
	}
	return half;
}

} // namespace

void FillTransparentTexels(RCPtr<TImage>& result, TImage* colour, TImage* alpha, float threshold, bool inPlace)
{
	if (!colour)
		return;
	RCPtr<TImage> keep = colour; // the caller may drop its count through result
	if (!alpha)
		alpha = colour;
	RCPtr<TImage> out = colour;
	if (!inPlace) {
		out = CreateImage(colour->m_width, colour->m_height, colour->m_format);
		if (!out)
			return;
		// Visible texels are copied; transparent ones keep their alpha.
		const TImageLevel& from = colour->Level(0, 0);
		TImageLevel& to = out->Level(0, 0);
		const size_t rowBytes = size_t(colour->m_width) * size_t(BytesPerTexel(*colour));
		for (uint32_t y = 0; y < colour->m_height; ++y)
			memcpy(to.m_pixels + size_t(y) * to.m_pitch, from.m_pixels + size_t(y) * from.m_pitch, rowBytes);
	}
	// Set before the checks below, so the caller gets the image, unfilled, even when they return
	// early.
	result = out;
	// Only texels of whole bytes hold a colour to copy and an alpha to test.
	if (IsBlockFormat(colour->m_format) || IsBlockFormat(alpha->m_format) || BytesPerTexel(*colour) < 3 ||
		BytesPerTexel(*alpha) < 1)
		return;
	const bool sameWidth = alpha->m_width == colour->m_width;
	if (alpha->m_width < colour->m_width || (sameWidth && alpha->m_height < colour->m_height) ||
		colour->m_width == 0 || colour->m_height == 0)
		return;

	RCPtr<TImage> half = MakeHalfImage(*colour, *alpha, threshold, sameWidth);
	if (!half)
		return;
	if (half->m_width > 1 || half->m_height > 1) {
		if (!sameWidth) {
			// With alpha 256 and colour 64 wide, this passes on alpha 128, then 64, where the
			// widths match and filling starts.
			FillTransparentTexels(result, colour, half.get(), threshold, inPlace);
			return;
		}
		RCPtr<TImage> filled;
		// Fills the half image's own holes before its colours are used below; filled is just
		// another reference to it.
		FillTransparentTexels(filled, half.get(), nullptr, threshold, true);
	} else if (!sameWidth) {
		return;
	}

	const TImageLevel& a = alpha->Level(0, 0);
	const TImageLevel& h = half->Level(0, 0);
	TImageLevel& o = out->Level(0, 0);
	const int32_t alphaBytes = BytesPerTexel(*alpha), colourBytes = BytesPerTexel(*colour);
	// A threshold of 0.5 gives 127.5: alpha byte 127 is filled, 128 is kept.
	const float limit = threshold * 255.0f;
	for (uint32_t y = 0; y < colour->m_height; ++y) {
		const uint8_t* halfRow = h.m_pixels + size_t(std::min(y / 2, half->m_height - 1)) * h.m_pitch;
		for (uint32_t x = 0; x < colour->m_width; ++x) {
			if (float(a.m_pixels[size_t(y) * a.m_pitch + size_t(x) * alphaBytes + alphaBytes - 1]) > limit)
				continue;
			// Copying three bytes leaves a fourth, the alpha, unchanged. The clamp serves odd
			// sizes: at width 5, x = 4 gives 2, held to the last index, 1.
			memcpy(o.m_pixels + size_t(y) * o.m_pitch + size_t(x) * colourBytes,
				   halfRow + size_t(std::min(x / 2, half->m_width - 1)) * 4, 3);
		}
	}
}

} // namespace MOR
