/*
 * Converts pixel rectangles between formats, with ConvertPixels choosing the route. Uncompressed
 * pairs become one rule per destination channel; the rules run as a byte program when the channels
 * are whole bytes that are copied or constant, and otherwise value by value through
 * ConvertChannelValue. Block formats pass through strips of 8-bit RGBA, four rows at a time:
 * decoding goes block row by block row on the calling thread, while compression is cut into bands
 * that run as tasks and are waited for. Pitches are in bytes, and for a block format they span one
 * row of blocks.
 */
#include "MOR/images/crPixelConvert.h"

#include <squish.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <cstring>
#include <vector>

#include "MOR/images/crBC7.h"
#include "MOR/streams/crPersist.h"

namespace MOR {

namespace {

// --- bits and floats ----------------------------------------------------------

// Reads bits (at most 32) at a bit offset; touches only the bytes they span.
inline uint32_t ReadBits(const uint8_t* p, int32_t offset, int32_t bits)
{
	// Whole bytes at a byte boundary take the short way. Other fields are gathered little-endian:
	// 6 bits at offset 5 give shift 5 and (5 + 6 + 7) >> 3 = 2 bytes, then a shift and a mask of
	// 63. The widest case, 32 bits at shift 7, spans 5 bytes, hence the 64-bit accumulator.
	if ((offset & 7) == 0) {
		p += offset >> 3;
		switch (bits) {
		case 8: return p[0];
		case 16: return uint32_t(p[0]) | uint32_t(p[1]) << 8;
		case 32: {
			uint32_t v;
			memcpy(&v, p, 4);
			return v;
		}
		default: break;
		}
		offset = 0;
	}
	p += offset >> 3;
	const int32_t shift = offset & 7;
	const int32_t bytes = (shift + bits + 7) >> 3;
	uint64_t v = 0;
	for (int32_t i = 0; i < bytes; ++i)
		v |= uint64_t(p[i]) << (8 * i);
	return uint32_t((v >> shift) & ((uint64_t(1) << bits) - 1));
}

// Writes the low bits of value, leaving the other bits of the bytes alone.
inline void WriteBits(uint8_t* p, int32_t offset, int32_t bits, uint32_t value)
{
	// The general path reads, merges and writes back, because neighbouring channels share bytes
	// and are written by separate rules: storing the green of a 5:6:5 pixel must keep the red and
	// blue bits beside it.
	if ((offset & 7) == 0) {
		p += offset >> 3;
		switch (bits) {
		case 8: p[0] = uint8_t(value); return;
		case 16: p[0] = uint8_t(value), p[1] = uint8_t(value >> 8); return;
		case 32: memcpy(p, &value, 4); return;
		default: break;
		}
		offset = 0;
	}
	p += offset >> 3;
	const int32_t shift = offset & 7;
	const int32_t bytes = (shift + bits + 7) >> 3;
	const uint64_t mask = ((uint64_t(1) << bits) - 1) << shift;
	uint64_t v = 0;
	for (int32_t i = 0; i < bytes; ++i)
		v |= uint64_t(p[i]) << (8 * i);
	v = (v & ~mask) | ((uint64_t(value) << shift) & mask);
	for (int32_t i = 0; i < bytes; ++i)
		p[i] = uint8_t(v >> (8 * i));
}

inline float BitsToFloat(uint32_t bits)
{
	float f;
	memcpy(&f, &bits, 4);
	return f;
}
inline uint32_t FloatToBits(float f)
{
	uint32_t bits;
	memcpy(&bits, &f, 4);
	return bits;
}

// Rebiases the exponent by 127 - 15 = 112, so 0x3C00 with exponent 15 becomes 127, which is 1.0.
// Exponent 31 keeps its mantissa, so infinities and NaNs stay what they are, and exponent 0 is a
// plain multiple of 2^-24.
float HalfToFloat(uint32_t h)
{
	const uint32_t sign = (h & 0x8000) << 16;
	const uint32_t exponent = (h >> 10) & 31, mantissa = h & 0x3FF;
	if (exponent == 31)
		return BitsToFloat(sign | 0x7F800000 | mantissa << 13);
	if (exponent != 0)
		return BitsToFloat(sign | (exponent + 112) << 23 | mantissa << 13);
	const float value = float(mantissa) * 0x1p-24f;
	return sign ? -value : value;
}

// The unsigned small floats of r11g11b10 (5-bit exponent; 6 or 5 mantissa bits).
float SmallFloatToFloat(uint32_t x, int32_t bits)
{
	// The shift puts the exponent at bit 23, where a float has it; the added constants rebias it,
	// by 224 for exponent 31 (giving 255) and by 112 for normal values. A denormal is given an
	// implied one at 2^-14, which the subtraction takes away again.
	const uint32_t shifted = x << (bits == 10 ? 18 : 17);
	const uint32_t exponent = (x >> (bits - 5)) & 31;
	if (exponent == 31)
		return BitsToFloat(shifted + 0x70000000);
	if (exponent != 0)
		return BitsToFloat(shifted + 0x38000000);
	return BitsToFloat(shifted + 0x38800000) - 0x1p-14f;
}

// Multiplying by 2^-112 rebiases the exponent, after which a shift by 13 leaves the half's bits:
// 1.0 becomes 0x07800000 and then 0x3C00. Results below 2^-14 turn into float denormals in the
// product, so this depends on denormals not being flushed to zero.
uint32_t PackHalf(float y)
{
	const uint32_t bits = FloatToBits(y);
	const uint32_t sign = (bits >> 16) & 0x8000, magnitude = bits & 0x7FFFFFFF;
	if (magnitude > 0x7F800000)
		return sign | 0x7E00;
	if (magnitude == 0x7F800000)
		return sign | 0x7C00;
	const uint32_t product = FloatToBits(BitsToFloat(magnitude & 0xFFFFF000) * 0x1p-112f);
	if (product > 0x0F800000)
		return sign | 0x7C00;
	// 0x1000 is half of the lowest bit kept, so halves round up. A carry may run into the
	// exponent, which takes values just under 65536 to infinity.
	return sign | (product + 0x1000) >> 13;
}

// Rounds once, to nearest with halves up, straight from the float's bits:
// going through a half float first rounded twice, and a value just below a
// midpoint could round up.
uint32_t PackSmallFloat(float y, int32_t bits)
{
	const int32_t mantissa = bits - 5;
	if (std::isnan(y))
		return 31u << mantissa | 1u << (mantissa - 1);
	if (!(y > 0))
		return 0; // unsigned: negatives and zero
	const uint32_t magnitude = FloatToBits(y);
	const int32_t exponent = int32_t(magnitude >> 23) - 112; // rebiased from 127 to 15
	if (exponent >= 31)
		return 31u << mantissa; // infinity, and values beyond every finite one
	if (exponent > 0) {
		// A carry out of the mantissa steps the exponent, up to infinity.
		const uint32_t shift = 23 - mantissa;
		// For 1.0 in 11 bits the mantissa has 6 bits, the exponent is 15 and the shift 17, which
		// gives 15 << 6 = 960.
		return ((uint32_t(exponent) << 23 | (magnitude & 0x7FFFFF)) + (1u << (shift - 1))) >> shift;
	}
	// Denormal results: units of 2^-14 / 2^mantissa.
	const int32_t shift = 24 - mantissa - exponent;
	// The implied one exists only for normal floats. 2^-15 in 11 bits has exponent 0 and shift 18,
	// so 0x800000 >> 18 = 32 units of 2^-20. Shifting a 32-bit value by 32 or more is undefined,
	// hence the test; such inputs are far too small to round up to 1.
	const uint32_t significand = (magnitude & 0x7FFFFF) | (magnitude >> 23 ? 0x800000u : 0u);
	return shift >= 32 ? 0 : (significand + (1u << (shift - 1))) >> shift;
}

// Widths without a float layout of their own get the low bits of the 32-bit pattern, and ReadFloat
// takes such a value as a 32-bit pattern again.
uint32_t PackFloat(float y, int32_t bits)
{
	switch (bits) {
	case 32: return FloatToBits(y);
	case 16: return PackHalf(y);
	case 10:
	case 11: return PackSmallFloat(y, bits);
	default: return FloatToBits(y) & ((1u << bits) - 1);
	}
}

float ReadFloat(uint32_t x, int32_t bits)
{
	switch (bits) {
	case 16: return HalfToFloat(x);
	case 10:
	case 11: return SmallFloatToFloat(x, bits);
	default: return BitsToFloat(x);
	}
}

// Rounds half away from zero; NaN gives 0, values beyond int64 saturate.
int64_t PixelRoundToInt(double v)
{
	// The limits sit just inside the int64 range, as llround has no defined result beyond it.
	if (std::isnan(v))
		return 0;
	if (v >= 9.2e18)
		return INT64_MAX;
	if (v <= -9.2e18)
		return INT64_MIN;
	return std::llround(v);
}

// NaN becomes the lower limit, so a NaN ends up as 0 in a unorm channel and as -1 in a snorm
// channel.
double Clamp(double v, double lo, double hi) { return std::isnan(v) ? lo : std::min(std::max(v, lo), hi); }

// Linear to sRGB, 8 bits; values outside [0, 1] are clamped so they cannot wrap.
uint32_t EncodeSrgb(double y)
{
	const float v = float(Clamp(y, 0, 1));
	// The product with 255 is truncated, not rounded, so the offset matters: with 0.054999948 an
	// input of 1 gives exactly 1 in single precision and 255, where 0.055 would give 0.99999994
	// and 254.
	const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 0.41666f) - 0.054999948f;
	return uint32_t(int32_t(255.0f * e)) & 0xFF;
}

double DecodeSrgb(uint32_t x)
{
	const double v = (x & 0xFF) / 255.0;
	return v <= 0.04045 ? v * (1 / 12.92) : std::pow((v + 0.055) / 1.055, 2.4);
}

// True when the conversion returns every value unchanged.
bool IsIdentity(int32_t dstKind, int32_t dstBits, int32_t srcKind, int32_t srcBits)
{
	// Must agree with ConvertChannelValue, since PlanBytes copies bytes on its word. Equal-width
	// integer kinds exchange raw bits, while unorm, snorm and srgb differ among themselves. A
	// 16-bit float to a 16-bit float does not count, because unpacking and repacking rewrites NaN
	// patterns.
	if (dstBits != srcBits)
		return false;
	if (dstKind == kindMixed || srcKind == kindMixed)
		return !(dstKind == kindFloat && dstBits < 32);
	if (dstKind == kindFloat || srcKind == kindFloat)
		return dstKind == srcKind && dstBits == 32;
	return dstKind == srcKind || dstKind == kindUint || dstKind == kindSint || srcKind == kindUint ||
		srcKind == kindSint;
}

// The constant read for a logical channel the source lacks.
const float kOne = 1.0f, kZero = 0.0f;

} // namespace

// --- one channel --------------------------------------------------------------

uint32_t ConvertChannelValue(uint32_t x, int32_t dstKind, int32_t b, int32_t srcKind, int32_t d)
{
	// x holds d source bits and the result b destination bits. Both are masked, so stray high bits
	// neither enter the calculation nor spill into neighbouring channels.
	if (b <= 0)
		return 0;
	const uint64_t maxValue = b >= 32 ? 0xFFFFFFFFull : (uint64_t(1) << b) - 1;
	const uint32_t mask = uint32_t(maxValue);
	if (d <= 0)
		x = 0;
	else if (d < 32)
		x &= (1u << d) - 1;

	// A mixed kind says nothing about how to read the value, so the bits pass through; only a
	// destination float narrower than 32 bits is packed, from x taken as a 32-bit float.
	if (srcKind == kindMixed || dstKind == kindMixed) {
		if (dstKind == kindFloat && b < 32)
			return PackFloat(BitsToFloat(x), b) & mask;
		return x & mask;
	}

	// The source read as a signed integer, as unorm and as snorm. In 8 bits 0x80 is s = -128, and
	// -128/127 is raised to -1, so the two lowest snorm codes mean the same value.
	const int64_t s = d > 0 && d < 32 && (x >> (d - 1) & 1) ? int64_t(x) - (int64_t(1) << d) : d == 32 ? int32_t(x) : x;
	const double u = d > 0 ? x / double((uint64_t(1) << d) - 1) : 0;
	const double sn = d > 1 ? std::max(-1.0, double(s) / double((int64_t(1) << (d - 1)) - 1)) : double(s);
	const auto lin = [&] { return DecodeSrgb(x); };
	const auto f = [&] { return ReadFloat(x, d); };
	// The largest snorm code of the destination, 127 for 8 bits.
	const double h = b > 1 ? double((int64_t(1) << (b - 1)) - 1) : 0;
	const auto low = [&](int64_t v) { return uint32_t(uint64_t(v)) & mask; };

	switch (dstKind) {
	case kindUnorm:
		switch (srcKind) {
		// Different widths are rescaled through [0, 1]: 16 in 5 bits is 16/31, times 255 is 131.6,
		// stored as 132 in 8 bits. Integer sources fall to the default and keep their raw low
		// bits, unscaled.
		case kindUnorm: return b == d ? x : low(PixelRoundToInt(u * double(maxValue)));
		case kindSnorm: return low(PixelRoundToInt(Clamp(sn, 0, 1) * double(maxValue)));
		case kindSrgb: return low(PixelRoundToInt(double(maxValue) * lin()));
		case kindFloat: return low(PixelRoundToInt(Clamp(f(), 0, 1) * double(maxValue)));
		default: return x & mask;
		}
	case kindSnorm:
		switch (srcKind) {
		// Adding 1 before rounding keeps the rounded number non-negative, so ties go upward on
		// both sides of zero: -0.5 in 8 bits is 0.5 * 127 = 63.5, rounded to 64, and 64 - 127 =
		// -63. Rounding -63.5 directly would give -64.
		case kindUnorm: return low(PixelRoundToInt((u + 1) * h) - int64_t(h));
		case kindSnorm: return b == d ? x & mask : low(PixelRoundToInt((sn + 1) * h) - int64_t(h));
		case kindSrgb: return low(PixelRoundToInt((lin() + 1) * h) - int64_t(h));
		case kindFloat: return low(PixelRoundToInt((Clamp(f(), -1, 1) + 1) * h) - int64_t(h));
		default: return x & mask;
		}
	case kindSrgb:
		switch (srcKind) {
		case kindUnorm: return EncodeSrgb(u) & mask;
		case kindSnorm: return EncodeSrgb(sn) & mask;
		case kindSrgb: return x & mask;
		case kindFloat: return EncodeSrgb(f()) & mask;
		default: return x & mask;
		}
	case kindFloat:
		// Integer sources are converted by numeric value here, so an 8-bit uint 200 becomes 200.0,
		// while a unorm 200 becomes 200/255.
		switch (srcKind) {
		case kindUnorm: return PackFloat(float(u), b) & mask;
		case kindSnorm: return PackFloat(float(sn), b) & mask;
		case kindSrgb: return PackFloat(float(lin()), b) & mask;
		case kindFloat: return PackFloat(f(), b) & mask;
		case kindUint: return PackFloat(float(x), b) & mask;
		default: return PackFloat(float(s), b) & mask;
		}
	case kindUint:
		switch (srcKind) {
		case kindFloat: {
			// Beyond 2^64 a float's integer value has no low bits.
			const float v = f();
			// Negative values and NaN give 0. The rest lose their fraction and wrap to the channel
			// width: 300.7 in 8 bits is 300 & 255 = 44.
			return !(v > 0) || v >= 0x1p64f ? 0 : uint32_t(uint64_t(v)) & mask;
		}
		// Uses the sign-extended value, so an 8-bit -1 widens to 0xFFFF in 16 bits; a uint source
		// is zero-extended instead.
		case kindSint: return low(s);
		default: return x & mask;
		}
	case kindSint:
		switch (srcKind) {
		case kindFloat: {
			const float v = f();
			// The range test comes before the cast because converting an out-of-range float to
			// int32 is undefined. NaN fails both comparisons and takes the 0x80000000 branch as
			// well.
			return (v >= -2147483648.0f && v < 2147483648.0f ? uint32_t(int32_t(v)) : 0x80000000u) & mask;
		}
		case kindSint: return low(s);
		default: return x & mask;
		}
	default: return x & mask;
	}
}

void TDefaultEncoder::operator()(const TConversionRule& rule, uint8_t* dst, const uint8_t* src) const
{
	// The kinds come from the encoder and the offsets and widths from the rule; dst and src point
	// at the pixel, not at the channel.
	const uint32_t value = ReadBits(src, rule.m_srcBitOffset, rule.m_srcBits);
	WriteBits(dst, rule.m_dstBitOffset, rule.m_dstBits,
			  ConvertChannelValue(value, m_dstKind, rule.m_dstBits, m_srcKind, rule.m_srcBits));
}

void CopyBits(int32_t count, uint8_t* dst, int32_t dstBitOffset, const uint8_t* src, int32_t srcBitOffset)
{
	const auto copyBit = [&](int32_t i) {
		const int32_t from = srcBitOffset + i, to = dstBitOffset + i;
		const uint8_t bit = uint8_t(src[from >> 3] >> (from & 7) & 1);
		dst[to >> 3] = uint8_t((dst[to >> 3] & ~(1 << (to & 7))) | bit << (to & 7));
	};
	int32_t i = 0;
	// With equal positions inside the byte the middle can be copied whole. Destination offset 3,
	// source offset 11 and count 20 give 5 single bits up to the byte boundary, 1 whole byte, then
	// 7 single bits. With different positions the last loop copies everything bit by bit.
	if ((dstBitOffset & 7) == (srcBitOffset & 7)) {
		for (; i < count && ((dstBitOffset + i) & 7); ++i)
			copyBit(i);
		const int32_t bytes = (count - i) >> 3;
		memcpy(dst + ((dstBitOffset + i) >> 3), src + ((srcBitOffset + i) >> 3), size_t(bytes));
		i += bytes * 8;
	}
	for (; i < count; ++i)
		copyBit(i);
}

// --- many channels -------------------------------------------------------------

namespace {

// The rules of a conversion: one per stored destination channel.
int32_t BuildRules(const TDataFormatInfo& dst, int32_t dstPitch, uint8_t* dstPixels, const TDataFormatInfo& src,
				   int32_t srcPitch, const uint8_t* srcPixels, TConversionRule (&rules)[4])
{
	// Channels lie one after another from bit 0 in stored order, so the offsets are running sums
	// of widths. Source and destination channels are paired by logical channel number, not by
	// position.
	const int32_t count = std::min(dst.m_channels, 4);
	int32_t dstOffset = 0;
	for (int32_t i = 0; i < count; ++i) {
		TConversionRule& r = rules[i];
		const uint8_t c = dst.m_channelMap[i];
		r.m_dst = dstPixels;
		r.m_dstBitOffset = dstOffset;
		r.m_dstBits = dst.m_channelBits[i];
		r.m_dstBytesPerPixel = dst.m_bits / 8;
		r.m_dstPitch = dstPitch;
		dstOffset += dst.m_channelBits[i];
		int32_t k = 0, srcOffset = 0;
		for (; k < std::min(src.m_channels, 4) && (c == kNoChannel || src.m_channelMap[k] != c); ++k)
			srcOffset += src.m_channelBits[k];
		if (c != kNoChannel && k < std::min(src.m_channels, 4) && src.m_channelBits[k]) {
			r.m_encoder = {dst.m_kind, src.m_kind};
			r.m_src = srcPixels;
			r.m_srcBitOffset = srcOffset;
			r.m_srcBits = src.m_channelBits[k];
			r.m_srcBytesPerPixel = src.m_bits / 8;
			r.m_srcPitch = srcPitch;
		} else {
			// A channel the source lacks, or holds with 0 bits, reads a constant float: 1 for
			// logical channel 3 (alpha) and 0 for the others, padding included. The byte step of 0
			// marks the rule as a constant for PlanBytes and ApplyPreparedRules.
			r.m_encoder = {dst.m_kind, kindFloat};
			r.m_src = reinterpret_cast<const uint8_t*>(c == 3 ? &kOne : &kZero);
			r.m_srcBitOffset = 0;
			r.m_srcBits = 32;
			r.m_srcBytesPerPixel = 0;
			r.m_srcPitch = 0;
		}
	}
	return count;
}

// True when the rows follow each other without gaps, so that the image can run as one long row.
// Constant rules pass as well, their pitch and step both being 0.
bool Contiguous(int32_t width, const TConversionRule* rules, int32_t count)
{
	for (int32_t i = 0; i < count; ++i)
		if (rules[i].m_dstPitch != width * rules[i].m_dstBytesPerPixel ||
			rules[i].m_srcPitch != width * rules[i].m_srcBytesPerPixel)
			return false;
	return true;
}

// A conversion whose channels are whole bytes that are copied or constant:
// one byte program per destination pixel (a source byte, a constant, or
// nothing written).
struct BytePlan {
	int16_t m_op[16]; // 0..15 source byte, 256 + v constant v, -1 nothing
	int32_t m_dstBytes, m_srcBytes;
	bool m_pureCopy; // every byte comes from the source
};

bool PlanBytes(const TConversionRule* rules, int32_t count, const TDataFormatInfo& dst, const TDataFormatInfo& src,
			   BytePlan& plan)
{
	plan.m_dstBytes = dst.m_bits / 8;
	plan.m_srcBytes = src.m_bits / 8;
	// Refuses whatever a byte program cannot express, and the caller then falls back to the
	// prepared rules; plan is only partly filled in that case.
	if (plan.m_dstBytes > 16 || plan.m_dstBytes <= 0 || dst.m_bits % 8)
		return false;
	std::fill(plan.m_op, plan.m_op + 16, int16_t(-1));
	for (int32_t i = 0; i < count; ++i) {
		const TConversionRule& r = rules[i];
		if (r.m_dstBits == 0)
			continue;
		if (r.m_dstBitOffset % 8 || (r.m_dstBits != 8 && r.m_dstBits != 16 && r.m_dstBits != 32))
			return false;
		const int32_t at = r.m_dstBitOffset / 8, bytes = r.m_dstBits / 8;
		if (r.m_srcBytesPerPixel == 0) {
			// The constant is converted once and split into bytes: alpha 1 gives 256 + 255 = 511
			// for an 8-bit unorm, and 0x3C00, so 256 and 316, for a 16-bit float.
			const uint32_t v = ConvertChannelValue(ReadBits(r.m_src, 0, 32), r.m_encoder.m_dstKind, r.m_dstBits,
												   kindFloat, 32);
			for (int32_t k = 0; k < bytes; ++k)
				plan.m_op[at + k] = int16_t(256 + (v >> (8 * k) & 0xFF));
			continue;
		}
		if (r.m_srcBitOffset % 8 ||
			!IsIdentity(r.m_encoder.m_dstKind, r.m_dstBits, r.m_encoder.m_srcKind, r.m_srcBits))
			return false;
		for (int32_t k = 0; k < bytes; ++k)
			plan.m_op[at + k] = int16_t(r.m_srcBitOffset / 8 + k);
	}
	plan.m_pureCopy = std::all_of(plan.m_op, plan.m_op + plan.m_dstBytes, [](int16_t op) { return op >= 0 && op < 256; });
	return true;
}

// The pixel size is a template argument, so the inner loops have a fixed length. The program is
// copied to a local array because dst is a byte pointer that could alias the plan. Bytes are
// stored as they are read, so dst must not overlap src.
template <int32_t DstBytes>
void RunPlan(const BytePlan& plan, int64_t pixels, uint8_t* dst, const uint8_t* src)
{
	int16_t op[DstBytes];
	std::copy(plan.m_op, plan.m_op + DstBytes, op);
	const int32_t srcBytes = plan.m_srcBytes;
	if (plan.m_pureCopy) {
		for (int64_t j = 0; j < pixels; ++j, dst += DstBytes, src += srcBytes)
			for (int32_t k = 0; k < DstBytes; ++k)
				dst[k] = src[op[k]];
		return;
	}
	for (int64_t j = 0; j < pixels; ++j, dst += DstBytes, src += srcBytes)
		for (int32_t k = 0; k < DstBytes; ++k)
			if (op[k] >= 256)
				dst[k] = uint8_t(op[k] - 256);
			else if (op[k] >= 0)
				dst[k] = src[op[k]];
}

// Four-byte pixels whose bytes are a fixed selection of the source's: one
// routine per selection, so the loop is as plain as a hand-written swizzle.
using PermuteFn = void (*)(int64_t pixels, uint8_t* dst, const uint8_t* src);
template <int32_t I>
void Permute4(int64_t pixels, uint8_t* dst, const uint8_t* src)
{
	constexpr int32_t a = I & 3, b = I >> 2 & 3, c = I >> 4 & 3, d = I >> 6 & 3;
	for (int64_t j = 0; j < pixels; ++j, dst += 4, src += 4) {
		const uint8_t v0 = src[a], v1 = src[b], v2 = src[c], v3 = src[d];
		dst[0] = v0, dst[1] = v1, dst[2] = v2, dst[3] = v3;
	}
}
// Instantiates Permute4 for each index, so the table position equals its selection code.
template <size_t... I>
constexpr std::array<PermuteFn, sizeof...(I)> PermuteTable(std::index_sequence<I...>)
{
	return {&Permute4<int32_t(I)>...};
}
constexpr std::array<PermuteFn, 256> kPermute4 = PermuteTable(std::make_index_sequence<256>());

void RunPlanRows(const BytePlan& plan, int32_t width, int32_t height, uint8_t* dst, int32_t dstPitch,
				 const uint8_t* src, int32_t srcPitch)
{
	int64_t pixels = width;
	// Tightly packed rows on both sides are treated as a single row. The pixel count is 64-bit
	// because the product may exceed an int.
	if (dstPitch == width * plan.m_dstBytes && srcPitch == width * plan.m_srcBytes) {
		pixels *= height;
		height = 1;
	}
	if (plan.m_pureCopy && plan.m_dstBytes == 4 && plan.m_srcBytes == 4) {
		// Each op is 0 to 3 here, as a pure copy from a 4-byte pixel has no other source bytes, so
		// the index stays below 256.
		const PermuteFn permute =
			kPermute4[size_t(plan.m_op[0] | plan.m_op[1] << 2 | plan.m_op[2] << 4 | plan.m_op[3] << 6)];
		for (int32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch)
			permute(pixels, dst, src);
		return;
	}
	for (int32_t y = 0; y < height; ++y, dst += dstPitch, src += srcPitch) {
		// 16 bytes is the default, so a format with a pixel size not listed here needs a case of
		// its own.
		switch (plan.m_dstBytes) {
		case 1: RunPlan<1>(plan, pixels, dst, src); break;
		case 2: RunPlan<2>(plan, pixels, dst, src); break;
		case 3: RunPlan<3>(plan, pixels, dst, src); break;
		case 4: RunPlan<4>(plan, pixels, dst, src); break;
		case 6: RunPlan<6>(plan, pixels, dst, src); break;
		case 8: RunPlan<8>(plan, pixels, dst, src); break;
		case 12: RunPlan<12>(plan, pixels, dst, src); break;
		default: RunPlan<16>(plan, pixels, dst, src); break;
		}
	}
}

// The general path with each rule prepared once: constants converted once,
// sources of at most 8 bits through a table of their converted values.
void ApplyPreparedRules(int32_t width, int32_t height, TConversionRule* rules, int32_t count)
{
	// Holds at most 4 rules, so count must not exceed 4. The table is filled only for kTable rules
	// and the constant only for kConstant ones.
	struct Prepared {
		enum { kSkip, kConstant, kTable, kGeneral } kind;
		uint32_t constant;
		std::vector<uint32_t> table;
	} prepared[4];
	for (int32_t i = 0; i < count; ++i) {
		const TConversionRule& r = rules[i];
		Prepared& p = prepared[i];
		if (r.m_dstBits == 0) {
			p.kind = Prepared::kSkip;
		} else if (r.m_srcBytesPerPixel == 0) {
			p.kind = Prepared::kConstant;
			p.constant = ConvertChannelValue(ReadBits(r.m_src, r.m_srcBitOffset, r.m_srcBits), r.m_encoder.m_dstKind,
											 r.m_dstBits, r.m_encoder.m_srcKind, r.m_srcBits);
		} else if (r.m_srcBits <= 8 && int64_t(width) * height > 1024) {
			p.kind = Prepared::kTable;
			// Has at most 256 entries, which pays off once there are more than 1024 pixels to look
			// up; smaller images convert each value directly.
			p.table.resize(size_t(1) << r.m_srcBits);
			for (uint32_t v = 0; v < p.table.size(); ++v)
				p.table[v] = ConvertChannelValue(v, r.m_encoder.m_dstKind, r.m_dstBits, r.m_encoder.m_srcKind,
												 r.m_srcBits);
		} else {
			p.kind = Prepared::kGeneral;
		}
	}
	int64_t pixels = width;
	if (Contiguous(width, rules, count)) {
		pixels *= height;
		height = 1;
	}
	for (int32_t y = 0; y < height; ++y) {
		for (int64_t j = 0; j < pixels; ++j) {
			for (int32_t i = 0; i < count; ++i) {
				const TConversionRule& r = rules[i];
				const Prepared& p = prepared[i];
				uint8_t* d = r.m_dst + j * r.m_dstBytesPerPixel;
				switch (p.kind) {
				case Prepared::kSkip: break;
				case Prepared::kConstant: WriteBits(d, r.m_dstBitOffset, r.m_dstBits, p.constant); break;
				case Prepared::kTable:
					WriteBits(d, r.m_dstBitOffset, r.m_dstBits,
							  p.table[ReadBits(r.m_src + j * r.m_srcBytesPerPixel, r.m_srcBitOffset, r.m_srcBits)]);
					break;
				case Prepared::kGeneral: r.m_encoder(r, d, r.m_src + j * r.m_srcBytesPerPixel); break;
				}
			}
		}
		// The caller's rules themselves are advanced row by row, so they no longer point at the
		// image start afterwards and cannot be used twice. Constants stay in place through their
		// pitch of 0.
		for (int32_t i = 0; i < count; ++i) {
			rules[i].m_dst += rules[i].m_dstPitch;
			rules[i].m_src += rules[i].m_srcPitch;
		}
	}
}

} // namespace

// Entry for callers that build their own rules, such as one destination plane per channel. It goes
// straight to the prepared rules, with no attempt at a byte plan.
void ApplyConversionRules(int32_t width, int32_t height, TConversionRule* rules, int32_t count)
{
	ApplyPreparedRules(width, height, rules, count);
}

void ConvertPixelsPerChannel(int32_t width, int32_t height, const TDataFormatInfo& dstFormat, int32_t dstPitch,
							 void* dst, const TDataFormatInfo& srcFormat, int32_t srcPitch, const void* src)
{
	if (width <= 0 || height <= 0)
		return;
	uint8_t* d = static_cast<uint8_t*>(dst);
	const uint8_t* s = static_cast<const uint8_t*>(src);
	// Formats are compared by the address of their description, so this holds only for two
	// references to the same object. memmove lets a row overlap its own source.
	if (&dstFormat == &srcFormat) {
		const size_t rowBytes = size_t(width) * size_t(dstFormat.m_bits / 8);
		for (int32_t y = 0; y < height; ++y)
			memmove(d + ptrdiff_t(y) * dstPitch, s + ptrdiff_t(y) * srcPitch, rowBytes);
		return;
	}
	TConversionRule rules[4];
	const int32_t count = BuildRules(dstFormat, dstPitch, d, srcFormat, srcPitch, s, rules);
	BytePlan plan;
	if (PlanBytes(rules, count, dstFormat, srcFormat, plan))
		RunPlanRows(plan, width, height, d, dstPitch, s, srcPitch);
	else
		ApplyPreparedRules(width, height, rules, count);
}

// Treats count pixels as one row; the pitches are exactly one row long, which also lets the row
// count as contiguous.
void ConvertImageRows(int32_t count, const TDataFormatInfo& dstFormat, void* dst, const TDataFormatInfo& srcFormat,
					  const void* src)
{
	ConvertPixelsPerChannel(count, 1, dstFormat, count * (dstFormat.m_bits / 8), dst, srcFormat,
							count * (srcFormat.m_bits / 8), src);
}

// --- blocks ------------------------------------------------------------------------

namespace {

// A block has 16 texels, so its size is 16 * bits / 8: 8 bytes at 4 bits a texel and 16 bytes at
// 8.
int32_t BlockBytes(uint32_t format) { return 2 * GetDataFormatInfo(format).m_bits; }

// Wider than what SquishFlags covers: BC7 can be read here but not compressed. ConvertFromBlocks
// and ConvertToBlocks ask this first, as DecodeBlock cannot report a format it does not know.
bool CanDecode(uint32_t format)
{
	switch (format) {
	case fmt_unorm_bc1:
	case fmt_srgb_bc1:
	case fmt_unorm_bc2:
	case fmt_srgb_bc2:
	case fmt_unorm_bc3:
	case fmt_srgb_bc3:
	case fmt_unorm_bc4:
	case fmt_unorm_bc5:
	case fmt_unorm_bc7:
	case fmt_srgb_bc7: return true;
	default: return false;
	}
}

// libsquish's flags for the formats it compresses; 0 for the others.
int32_t SquishFlags(uint32_t format)
{
	switch (format) {
	case fmt_unorm_bc1:
	case fmt_srgb_bc1: return squish::kDxt1;
	case fmt_unorm_bc2:
	case fmt_srgb_bc2: return squish::kDxt3;
	case fmt_unorm_bc3:
	case fmt_srgb_bc3: return squish::kDxt5;
	case fmt_unorm_bc4: return squish::kBc4;
	case fmt_unorm_bc5: return squish::kBc5;
	default: return 0;
	}
}

// A BC4 block is the alpha half of a BC3 block: libsquish's decoder reads
// single channels only there. Fills the alpha bytes of 16 RGBA texels.
void DecodeBC4Channel(const uint8_t* block, uint8_t (&rgba)[64])
{
	// The colour half stays zero because only the alpha bytes, at 4 * t + 3, are used by the
	// caller.
	uint8_t bc3[16] = {};
	memcpy(bc3, block, 8);
	squish::Decompress(rgba, bc3, squish::kDxt5);
}

// Decodes one block into 16 texels of 8-bit RGBA (the format can be decoded).
void DecodeBlock(uint32_t format, const uint8_t* block, uint8_t* rgba)
{
	switch (format) {
	case fmt_unorm_bc4:
	case fmt_unorm_bc5: {
		// green starts at zero, so a BC4 block decodes to red alone with green 0. The srgb
		// variants of the other formats take the same path as the unorm ones, so no sRGB curve is
		// applied here.
		uint8_t red[64], green[64] = {};
		DecodeBC4Channel(block, red);
		if (format == fmt_unorm_bc5)
			DecodeBC4Channel(block + 8, green);
		for (int32_t t = 0; t < 16; ++t) {
			rgba[4 * t] = red[4 * t + 3];
			rgba[4 * t + 1] = green[4 * t + 3];
			rgba[4 * t + 2] = 0;
			rgba[4 * t + 3] = 255;
		}
		break;
	}
	case fmt_unorm_bc7:
	case fmt_srgb_bc7: DecodeBC7Block(block, rgba); break;
	default: squish::Decompress(rgba, block, SquishFlags(format)); break;
	}
}

// Decodes a row of blocks into 4 rows of 8-bit RGBA, blocks x 16 bytes each.
void DecodeBlockRow(uint32_t format, const uint8_t* blocks, int32_t count, uint8_t* rows)
{
	// Each block adds 4 texels of 4 bytes to every row, so rows must hold count * 64 bytes,
	// whatever the image width is.
	const int32_t blockBytes = BlockBytes(format), pitch = count * 16;
	for (int32_t b = 0; b < count; ++b) {
		uint8_t rgba[64];
		DecodeBlock(format, blocks + ptrdiff_t(b) * blockBytes, rgba);
		for (int32_t y = 0; y < 4; ++y)
			memcpy(rows + ptrdiff_t(y) * pitch + 16 * b, rgba + 16 * y, 16);
	}
}

} // namespace

const char* ConvertFromBlocks(int32_t width, int32_t height, uint32_t srcFormat, int32_t srcPitch, const void* src,
							  uint32_t dstFormat, int32_t dstPitch, void* dst, int32_t /*flags*/)
{
	if (!CanDecode(srcFormat))
		return kUnsupportedFormat;
	const int32_t blocks = (width + 3) / 4;
	// Whole blocks are decoded into this strip and only the visible part is converted: a height of
	// 10 takes three passes of 4, 4 and 2 rows, and columns past width are skipped.
	std::vector<uint8_t> rows(size_t(blocks) * 64);
	const TDataFormatInfo& rgba = GetDataFormatInfo(fmt_unorm8_c4);
	for (int32_t r = 0; 4 * r < height; ++r) {
		DecodeBlockRow(srcFormat, static_cast<const uint8_t*>(src) + ptrdiff_t(r) * srcPitch, blocks, rows.data());
		ConvertPixelsPerChannel(width, std::min(4, height - 4 * r), GetDataFormatInfo(dstFormat), dstPitch,
								static_cast<uint8_t*>(dst) + ptrdiff_t(4 * r) * dstPitch, rgba, blocks * 16,
								rows.data());
	}
	return nullptr;
}

// The end of one band is computed like the start of the next, so the bands cover each row once and
// their sizes differ by at most one. Were there 4 bands for 3 rows, the ends would be 0, 1, 2 and
// 3, and the empty first band would be dropped.
int32_t SplitBlockBands(int32_t blockRows, TBlockBand (&bands)[kMaxBlockBands])
{
	int32_t count = 0;
	for (int32_t k = 0; k < kMaxBlockBands; ++k) {
		const int32_t first = int32_t(int64_t(k) * blockRows / kMaxBlockBands);
		const int32_t end = int32_t(int64_t(k + 1) * blockRows / kMaxBlockBands);
		if (end > first)
			bands[count++] = {first, end};
	}
	return count;
}

const char* ConvertToBlocks(int32_t width, int32_t height, uint32_t srcFormat, int32_t srcPitch, const void* src,
							uint32_t dstFormat, int32_t dstPitch, void* dst, int32_t flags)
{
	// Unsupported pairs are refused here, before tasks are made, because a task has no way to
	// return an error.
	if (!SquishFlags(dstFormat) || (IsBlockFormat(srcFormat) && !CanDecode(srcFormat)))
		return kUnsupportedFormat;
	TBlockBand bands[kMaxBlockBands];
	const int32_t count = SplitBlockBands((height + 3) / 4, bands);
	// Source rows of blocks are one pitch apart, rows of pixels four.
	const ptrdiff_t srcStep = IsBlockFormat(srcFormat) ? srcPitch : ptrdiff_t(4) * srcPitch;
	ConvertTask tasks[kMaxBlockBands];
	for (int32_t k = 0; k < count; ++k) {
		ConvertTask& t = tasks[k];
		t.m_width = width;
		// Only the last band can be cut short: at height 10 a band of block rows 2 to 3 gets
		// min(12, 10) - 8 = 2 rows.
		t.m_rows = std::min(4 * bands[k].m_end, height) - 4 * bands[k].m_first;
		t.m_srcFormat = srcFormat;
		t.m_srcPitch = srcPitch;
		t.m_src = static_cast<const uint8_t*>(src) + bands[k].m_first * srcStep;
		t.m_dstFormat = dstFormat;
		t.m_dstPitch = dstPitch;
		t.m_dst = static_cast<uint8_t*>(dst) + ptrdiff_t(bands[k].m_first) * dstPitch;
		t.m_squishFlags = SquishFlags(dstFormat) | flags;
	}
	Task parent;
	// The callback hands out the tasks by index and ends the list with null. The tasks and the
	// parent live on this stack frame, so the wait must complete before returning.
	RenderTasks.Submit(&parent, [&](int32_t i) -> Task* { return i < count ? &tasks[i] : nullptr; }, true);
	RenderTasks.Wait(&parent);
	return nullptr;
}

void ConvertTask::Run() { CompressBlockRows(*this); }

// Works on one band with a strip of its own and writes only that band's block rows, so bands can
// run at the same time. A block source must be one that CanDecode accepts; ConvertToBlocks has
// checked that.
void CompressBlockRows(const ConvertTask& task)
{
	const int32_t width = task.m_width, blocks = (width + 3) / 4, stripPitch = blocks * 16;
	const int32_t dstBlockBytes = BlockBytes(task.m_dstFormat);
	const bool srcBlocks = IsBlockFormat(task.m_srcFormat);
	const bool direct = task.m_srcFormat == fmt_unorm8_c4;
	// Sources that are already 8-bit RGBA are read in place and need no strip.
	std::vector<uint8_t> strip(direct ? 0 : size_t(stripPitch) * 4);
	for (int32_t r = 0; 4 * r < task.m_rows; ++r) {
		const int32_t rows = std::min(4, task.m_rows - 4 * r);
		const uint8_t* source;
		ptrdiff_t pitch;
		if (srcBlocks) {
			DecodeBlockRow(task.m_srcFormat, task.m_src + ptrdiff_t(r) * task.m_srcPitch, blocks, strip.data());
			source = strip.data(), pitch = stripPitch;
		} else if (direct) {
			source = task.m_src + ptrdiff_t(4 * r) * task.m_srcPitch, pitch = task.m_srcPitch;
		} else {
			ConvertPixelsPerChannel(width, rows, GetDataFormatInfo(fmt_unorm8_c4), stripPitch, strip.data(),
									GetDataFormatInfo(task.m_srcFormat), task.m_srcPitch,
									task.m_src + ptrdiff_t(4 * r) * task.m_srcPitch);
			source = strip.data(), pitch = stripPitch;
		}
		uint8_t* out = task.m_dst + ptrdiff_t(r) * task.m_dstPitch;
		for (int32_t b = 0; b < blocks; ++b, out += dstBlockBytes) {
			// Pixels past the right or bottom edge repeat the last ones.
			uint8_t rgba[64];
			// At width 5 the second block asks for columns 4 to 7 and reads column 4 four times.
			// Clamping also keeps the reads inside the source when fewer than 4 rows remain.
			for (int32_t y = 0; y < 4; ++y)
				for (int32_t x = 0; x < 4; ++x)
					memcpy(rgba + 16 * y + 4 * x, source + std::min(y, rows - 1) * pitch + 4 * std::min(4 * b + x, width - 1), 4);
			squish::Compress(rgba, out, task.m_squishFlags);
		}
	}
}

const char* ConvertPixels(int32_t width, int32_t height, uint32_t srcFormat, int32_t srcPitch, const void* src,
						  uint32_t dstFormat, int32_t dstPitch, void* dst, int32_t flags)
{
	// Formats are checked before the size, so a bad format is an error even for an empty image,
	// while an empty image of valid formats succeeds and writes nothing.
	if (srcFormat == fmt_invalid || srcFormat >= kDataFormatCount || dstFormat == fmt_invalid ||
		dstFormat >= kDataFormatCount)
		return kInvalidParameter;
	if (width <= 0 || height <= 0)
		return nullptr;
	const bool srcBlocks = IsBlockFormat(srcFormat), dstBlocks = IsBlockFormat(dstFormat);
	// Equal block formats are copied without decoding, which also works for formats CanDecode
	// rejects. A width of 5 at 8 bytes a block copies 2 * 8 = 16 bytes per block row.
	if (srcBlocks && dstBlocks && srcFormat == dstFormat) {
		const size_t rowBytes = size_t((width + 3) / 4) * size_t(BlockBytes(srcFormat));
		for (int32_t r = 0; 4 * r < height; ++r)
			memmove(static_cast<uint8_t*>(dst) + ptrdiff_t(r) * dstPitch,
					static_cast<const uint8_t*>(src) + ptrdiff_t(r) * srcPitch, rowBytes);
		return nullptr;
	}
	// Tested before the source, because ConvertToBlocks also accepts block sources and
	// recompresses them, while ConvertFromBlocks writes plain pixels only.
	if (dstBlocks)
		return ConvertToBlocks(width, height, srcFormat, srcPitch, src, dstFormat, dstPitch, dst, flags);
	if (srcBlocks)
		return ConvertFromBlocks(width, height, srcFormat, srcPitch, src, dstFormat, dstPitch, dst, flags);
	ConvertPixelsPerChannel(width, height, GetDataFormatInfo(dstFormat), dstPitch, dst, GetDataFormatInfo(srcFormat),
							srcPitch, src);
	return nullptr;
}

} // namespace MOR
