// The data formats: the 79 pixel formats of textures and images, each with its
// bit layout, block size, number kind and DXGI numbers. Formats are addressed
// by number everywhere (files, the render device, conversions); the numbers and
// names below are stored in files and must never change.
#pragma once
#include <cstdint>

namespace MOR {

// The number kind shared by every channel of a format.
enum EDataKind : int32_t {
	kindMixed = -1, // depth-stencil pairs and fmt_invalid: copied, never converted
	kindUnorm = 0,
	kindSnorm = 1,
	kindSrgb = 2,
	kindFloat = 3,
	kindUint = 4,
	kindSint = 5,
};

// One row per format, in number order:
//   name, bits per pixel (per pixel of a 4 x 4 block for block formats),
//   block size (1 pixels, 4 blocks, 0 invalid), kind, the widths of the stored
//   channels from the lowest bits up (0 for block formats), the logical channel
//   each stored channel holds (R, G, B, A; x holds nothing), the typed and
//   typeless DXGI numbers (0: none), capability bits (carried, not read here).
#define MOR_DATA_FORMATS(X) \
	X(fmt_invalid,               0, 0, Mixed,  0,  0,  0,  0, "",        0,   0, 0) /*  0 */ \
	X(fmt_float32_c1,           32, 1, Float, 32,  0,  0,  0, "R",      41,  39, 3) /*  1 */ \
	X(fmt_float32_c2,           64, 1, Float, 32, 32,  0,  0, "RG",     16,  15, 3) /*  2 */ \
	X(fmt_float32_c3,           96, 1, Float, 32, 32, 32,  0, "RGB",     6,   5, 0) /*  3 */ \
	X(fmt_float32_c4,          128, 1, Float, 32, 32, 32, 32, "RGBA",    2,   1, 3) /*  4 */ \
	X(fmt_uint32_c1,            32, 1, Uint,  32,  0,  0,  0, "R",      42,  39, 3) /*  5 */ \
	X(fmt_uint32_c2,            64, 1, Uint,  32, 32,  0,  0, "RG",     17,  15, 3) /*  6 */ \
	X(fmt_uint32_c3,            96, 1, Uint,  32, 32, 32,  0, "RGB",     7,   5, 0) /*  7 */ \
	X(fmt_uint32_c4,           128, 1, Uint,  32, 32, 32, 32, "RGBA",    3,   1, 3) /*  8 */ \
	X(fmt_sint32_c1,            32, 1, Sint,  32,  0,  0,  0, "R",      43,  39, 3) /*  9 */ \
	X(fmt_sint32_c2,            64, 1, Sint,  32, 32,  0,  0, "RG",     18,  15, 3) /* 10 */ \
	X(fmt_sint32_c3,            96, 1, Sint,  32, 32, 32,  0, "RGB",     8,   5, 0) /* 11 */ \
	X(fmt_sint32_c4,           128, 1, Sint,  32, 32, 32, 32, "RGBA",    4,   1, 3) /* 12 */ \
	X(fmt_float16_c1,           16, 1, Float, 16,  0,  0,  0, "R",      54,  53, 3) /* 13 */ \
	X(fmt_float16_c2,           32, 1, Float, 16, 16,  0,  0, "RG",     34,  33, 3) /* 14 */ \
	X(fmt_float16_c3,           48, 1, Float, 16, 16, 16,  0, "RGB",     0,   0, 0) /* 15 */ \
	X(fmt_float16_c4,           64, 1, Float, 16, 16, 16, 16, "RGBA",   10,   9, 3) /* 16 */ \
	X(fmt_unorm16_c1,           16, 1, Unorm, 16,  0,  0,  0, "R",      56,  53, 3) /* 17 */ \
	X(fmt_snorm16_c1,           16, 1, Snorm, 16,  0,  0,  0, "R",      58,  53, 3) /* 18 */ \
	X(fmt_unorm16_c2,           32, 1, Unorm, 16, 16,  0,  0, "RG",     35,  33, 3) /* 19 */ \
	X(fmt_snorm16_c2,           32, 1, Snorm, 16, 16,  0,  0, "RG",     37,  33, 3) /* 20 */ \
	X(fmt_unorm16_c3,           48, 1, Unorm, 16, 16, 16,  0, "RGB",     0,   0, 0) /* 21 */ \
	X(fmt_snorm16_c3,           48, 1, Snorm, 16, 16, 16,  0, "RGB",     0,   0, 0) /* 22 */ \
	X(fmt_unorm16_c4,           64, 1, Unorm, 16, 16, 16, 16, "RGBA",   11,   9, 3) /* 23 */ \
	X(fmt_snorm16_c4,           64, 1, Snorm, 16, 16, 16, 16, "RGBA",   13,   9, 3) /* 24 */ \
	X(fmt_uint16_c1,            16, 1, Uint,  16,  0,  0,  0, "R",      57,  53, 3) /* 25 */ \
	X(fmt_sint16_c1,            16, 1, Sint,  16,  0,  0,  0, "R",      59,  53, 3) /* 26 */ \
	X(fmt_uint16_c2,            32, 1, Uint,  16, 16,  0,  0, "RG",     36,  33, 3) /* 27 */ \
	X(fmt_sint16_c2,            32, 1, Sint,  16, 16,  0,  0, "RG",     38,  33, 3) /* 28 */ \
	X(fmt_uint16_c3,            48, 1, Uint,  16, 16, 16,  0, "RGB",     0,   0, 0) /* 29 */ \
	X(fmt_sint16_c3,            48, 1, Sint,  16, 16, 16,  0, "RGB",     0,   0, 0) /* 30 */ \
	X(fmt_uint16_c4,            64, 1, Uint,  16, 16, 16, 16, "RGBA",   12,   9, 3) /* 31 */ \
	X(fmt_sint16_c4,            64, 1, Sint,  16, 16, 16, 16, "RGBA",   14,   9, 3) /* 32 */ \
	X(fmt_unorm8_c1,             8, 1, Unorm,  8,  0,  0,  0, "R",      61,  60, 3) /* 33 */ \
	X(fmt_snorm8_c1,             8, 1, Snorm,  8,  0,  0,  0, "R",      63,  60, 3) /* 34 */ \
	X(fmt_unorm8_c2,            16, 1, Unorm,  8,  8,  0,  0, "RG",     49,  48, 3) /* 35 */ \
	X(fmt_snorm8_c2,            16, 1, Snorm,  8,  8,  0,  0, "RG",     51,  48, 3) /* 36 */ \
	X(fmt_unorm8_c3,            24, 1, Unorm,  8,  8,  8,  0, "RGB",     0,   0, 0) /* 37 */ \
	X(fmt_snorm8_c3,            24, 1, Snorm,  8,  8,  8,  0, "RGB",     0,   0, 0) /* 38 */ \
	X(fmt_unorm8_c4,            32, 1, Unorm,  8,  8,  8,  8, "RGBA",   28,  27, 3) /* 39 */ \
	X(fmt_snorm8_c4,            32, 1, Snorm,  8,  8,  8,  8, "RGBA",   31,  27, 3) /* 40 */ \
	X(fmt_srgb8_c3,             24, 1, Srgb,   8,  8,  8,  0, "RGB",     0,   0, 0) /* 41 */ \
	X(fmt_srgb8_c4,             32, 1, Srgb,   8,  8,  8,  8, "RGBA",   29,  27, 2) /* 42 */ \
	X(fmt_uint8_c1,              8, 1, Uint,   8,  0,  0,  0, "R",      62,  60, 3) /* 43 */ \
	X(fmt_sint8_c1,              8, 1, Sint,   8,  0,  0,  0, "R",      64,  60, 3) /* 44 */ \
	X(fmt_uint8_c2,             16, 1, Uint,   8,  8,  0,  0, "RG",     50,  48, 3) /* 45 */ \
	X(fmt_sint8_c2,             16, 1, Sint,   8,  8,  0,  0, "RG",     52,  48, 3) /* 46 */ \
	X(fmt_uint8_c3,             24, 1, Uint,   8,  8,  8,  0, "RGB",     0,   0, 0) /* 47 */ \
	X(fmt_sint8_c3,             24, 1, Sint,   8,  8,  8,  0, "RGB",     0,   0, 0) /* 48 */ \
	X(fmt_uint8_c4,             32, 1, Uint,   8,  8,  8,  8, "RGBA",   30,  27, 3) /* 49 */ \
	X(fmt_sint8_c4,             32, 1, Sint,   8,  8,  8,  8, "RGBA",   32,  27, 3) /* 50 */ \
	X(fmt_unorm8_bgr,           24, 1, Unorm,  8,  8,  8,  0, "BGR",     0,   0, 0) /* 51 */ \
	X(fmt_unorm8_bgrx,          32, 1, Unorm,  8,  8,  8,  0, "BGRx",   88,  92, 2) /* 52 */ \
	X(fmt_unorm8_bgra,          32, 1, Unorm,  8,  8,  8,  8, "BGRA",   87,  90, 2) /* 53 */ \
	X(fmt_srgb8_bgr,            24, 1, Srgb,   8,  8,  8,  0, "BGR",     0,   0, 0) /* 54 */ \
	X(fmt_srgb8_bgrx,           32, 1, Srgb,   8,  8,  8,  0, "BGRx",   93,  92, 2) /* 55 */ \
	X(fmt_srgb8_bgra,           32, 1, Srgb,   8,  8,  8,  8, "BGRA",   91,  90, 2) /* 56 */ \
	X(fmt_float_r32_uint_g8,    64, 1, Mixed, 32,  8,  0,  0, "RG",     20,  19, 0) /* 57 */ \
	X(fmt_unorm_r24_uint_g8,    32, 1, Mixed, 24,  8,  0,  0, "RG",     45,  44, 0) /* 58 */ \
	X(fmt_unorm_r10g10b10a2,    32, 1, Unorm, 10, 10, 10,  2, "RGBA",   24,  23, 3) /* 59 */ \
	X(fmt_uint_r10g10b10a2,     32, 1, Uint,  10, 10, 10,  2, "RGBA",   25,  23, 3) /* 60 */ \
	X(fmt_float_r11g11b10,      32, 1, Float, 11, 11, 10,  0, "RGB",    26,  26, 3) /* 61 */ \
	X(fmt_unorm_b5g5r5a1,       16, 1, Unorm,  5,  5,  5,  1, "BGRA",   86,  86, 0) /* 62 */ \
	X(fmt_unorm_b5g6r5,         16, 1, Unorm,  5,  6,  5,  0, "BGR",    85,  85, 2) /* 63 */ \
	X(fmt_unorm4_bgra,          16, 1, Unorm,  4,  4,  4,  4, "BGRA",  115, 115, 0) /* 64 */ \
	X(fmt_unorm_bc1,             4, 4, Unorm,  0,  0,  0,  0, "RGB",    71,  70, 0) /* 65 */ \
	X(fmt_unorm_bc2,             8, 4, Unorm,  0,  0,  0,  0, "RGBA",   74,  73, 0) /* 66 */ \
	X(fmt_unorm_bc3,             8, 4, Unorm,  0,  0,  0,  0, "RGBA",   77,  76, 0) /* 67 */ \
	X(fmt_unorm_bc4,             4, 4, Unorm,  0,  0,  0,  0, "R",      80,  79, 0) /* 68 */ \
	X(fmt_unorm_bc5,             8, 4, Unorm,  0,  0,  0,  0, "RG",     83,  82, 0) /* 69 */ \
	X(fmt_unorm_bc7,             8, 4, Unorm,  0,  0,  0,  0, "RGBA",   98,  97, 0) /* 70 */ \
	X(fmt_snorm_bc4,             4, 4, Snorm,  0,  0,  0,  0, "R",      81,  79, 0) /* 71 */ \
	X(fmt_snorm_bc5,             8, 4, Snorm,  0,  0,  0,  0, "RG",     84,  82, 0) /* 72 */ \
	X(fmt_srgb_bc1,              4, 4, Srgb,   0,  0,  0,  0, "RGB",    72,  70, 0) /* 73 */ \
	X(fmt_srgb_bc2,              8, 4, Srgb,   0,  0,  0,  0, "RGBA",   75,  73, 0) /* 74 */ \
	X(fmt_srgb_bc3,              8, 4, Srgb,   0,  0,  0,  0, "RGBA",   78,  76, 0) /* 75 */ \
	X(fmt_srgb_bc7,              8, 4, Srgb,   0,  0,  0,  0, "RGBA",   99,  97, 0) /* 76 */ \
	X(fmt_float_bc6s,            8, 4, Float,  0,  0,  0,  0, "RGB",    96,  94, 0) /* 77 */ \
	X(fmt_float_bc6u,            8, 4, Float,  0,  0,  0,  0, "RGB",    95,  94, 0) /* 78 */

enum EDataFormat : uint32_t {
#define MOR_DATA_FORMAT_ENUM(name, ...) name,
	MOR_DATA_FORMATS(MOR_DATA_FORMAT_ENUM)
#undef MOR_DATA_FORMAT_ENUM
	kDataFormatCount // 79
};
static_assert(kDataFormatCount == 79 && fmt_unorm8_c4 == 39 && fmt_float_bc6u == 78);

inline constexpr uint8_t kNoChannel = 0xFF;

struct TDataFormatInfo {
	int32_t m_bits;
	int32_t m_blockSize;
	int32_t m_kind; // EDataKind
	uint8_t m_channelBits[4];
	uint8_t m_channelMap[4]; // logical channel (0 R, 1 G, 2 B, 3 A) of each stored channel, or kNoChannel
	int32_t m_channels;      // stored channels; 0 for block formats
	const char* m_name;
	int32_t m_caps;
	uint16_t m_dxgiTyped;
	uint16_t m_dxgiTypeless;
};

// The table record; format numbers of kDataFormatCount and above are not valid.
const TDataFormatInfo& GetDataFormatInfo(uint32_t format);

struct TDXGIFormats {
	uint32_t m_typed, m_typeless;
};
TDXGIFormats DataFormatToDXGI(uint32_t format);

// The first format in table order whose typed or typeless DXGI number is dxgi;
// fmt_invalid when none.
EDataFormat DataFormatFromDXGI(uint32_t dxgi);

// The format named name exactly; fmt_invalid when none.
EDataFormat FindDataFormat(const char* name, uint32_t length);

inline bool IsBlockFormat(uint32_t format) { return GetDataFormatInfo(format).m_blockSize == 4; }

// Level geometry shared by images and files: level sizes and row pitches
// (bytes per row of pixels, or per row of 4 x 4 blocks).
inline uint32_t LevelExtent(uint32_t size, int32_t level) { return level >= 32 || !(size >> level) ? 1 : size >> level; }
uint64_t LevelPitch(uint32_t format, uint32_t width);
uint64_t LevelBytes(uint32_t format, uint32_t width, uint32_t height);

} // namespace MOR
