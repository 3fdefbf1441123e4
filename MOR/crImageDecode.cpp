#include "MOR/crImageDecode.h"

#include "MOR/crAlloc.h"

#include <stb/stb_image.h>

#include <cstring>

namespace MOR {

namespace {

uint32_t Read32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The 32-bit uncompressed DDS layouts.
int32_t DdsFormat(const unsigned char* header, size_t size, size_t* dataOffset)
{
	*dataOffset = 128;
	const uint32_t pfFlags = Read32(header + 80);
	if (pfFlags & 0x4) { // a four-character code
		if (memcmp(header + 84, "DX10", 4) != 0 || size < 148)
			return 0;
		*dataOffset = 148;
		switch (Read32(header + 128)) {
		case 87: return fmt_unorm8_bgra;
		case 88: return fmt_unorm8_bgrx;
		case 28: return fmt_unorm8_c4;
		default: return 0;
		}
	}
	if (!(pfFlags & 0x40) || Read32(header + 88) != 32)
		return 0;
	const uint32_t r = Read32(header + 92), g = Read32(header + 96), b = Read32(header + 100);
	const uint32_t a = (pfFlags & 0x1) ? Read32(header + 104) : 0;
	if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF)
		return a == 0xFF000000 ? fmt_unorm8_bgra : a == 0 ? fmt_unorm8_bgrx : 0;
	if (r == 0xFF && g == 0xFF00 && b == 0xFF0000 && a == 0xFF000000)
		return fmt_unorm8_c4;
	return 0;
}

void DecodeDds(const unsigned char* bytes, size_t size, TImageData& out)
{
	if (size < 128 || Read32(bytes + 4) != 124)
		return;
	size_t offset;
	const int32_t format = DdsFormat(bytes, size, &offset);
	const uint32_t height = Read32(bytes + 12), width = Read32(bytes + 16);
	if (!format || width == 0 || height == 0 || width > 0x8000 || height > 0x8000 ||
		uint64_t(width) * 4 * height > size - offset)
		return; // a layout this reader does not take, or pixels beyond the data
	out.width = int32_t(width);
	out.height = int32_t(height);
	out.format = format;
	out.level[0][0] = {int32_t(width * 4), const_cast<unsigned char*>(bytes + offset)};
}

// Channel layout of an 8-bit format: bytes per pixel and the byte of red,
// green, blue and alpha (-1 when absent).
struct Layout {
	int32_t size;
	int8_t r, g, b, a;
};
bool LayoutOf(int32_t format, Layout* out)
{
	switch (format) {
	case fmt_unorm8_c1: *out = {1, 0, -1, -1, -1}; return true;
	case fmt_unorm8_c2: *out = {2, 0, 1, -1, -1}; return true;
	case fmt_unorm8_c3: *out = {3, 0, 1, 2, -1}; return true;
	case fmt_unorm8_c4: *out = {4, 0, 1, 2, 3}; return true;
	case fmt_unorm8_bgrx: *out = {4, 2, 1, 0, -1}; return true;
	case fmt_unorm8_bgra: *out = {4, 2, 1, 0, 3}; return true;
	default: return false;
	}
}

} // namespace

TImageData::~TImageData() { MorFree(owned); }

void DecodeImage(const void* bytes, size_t size, TImageData& out)
{
	const unsigned char* data = static_cast<const unsigned char*>(bytes);
	if (size >= 4 && memcmp(data, "DDS ", 4) == 0) {
		DecodeDds(data, size, out);
		return;
	}
	if (size > 0x7FFFFFFF)
		return;
	int w = 0, h = 0, c = 0;
	if (!stbi_info_from_memory(data, int(size), &w, &h, &c))
		return;
	stbi_uc* pixels = stbi_load_from_memory(data, int(size), &w, &h, &c, 0);
	if (!pixels)
		return;
	static const int32_t formats[] = {0, fmt_unorm8_c1, fmt_unorm8_c2, fmt_unorm8_c3, fmt_unorm8_c4};
	const size_t bytesNeeded = size_t(w) * size_t(h) * size_t(c);
	out.owned = MorMalloc(bytesNeeded ? bytesNeeded : 1);
	if (out.owned) {
		memcpy(out.owned, pixels, bytesNeeded);
		out.width = w;
		out.height = h;
		out.format = c >= 1 && c <= 4 ? formats[c] : 0;
		out.level[0][0] = {c * w, out.owned};
	}
	stbi_image_free(pixels);
}

bool ConvertPixels(int32_t width, int32_t height, int32_t srcFormat, const void* src, int32_t srcPitch,
				   int32_t dstFormat, void* dst, int32_t dstPitch)
{
	Layout s, d;
	if (!LayoutOf(srcFormat, &s) || !LayoutOf(dstFormat, &d))
		return false;
	for (int32_t y = 0; y < height; ++y) {
		const unsigned char* in = static_cast<const unsigned char*>(src) + ptrdiff_t(y) * srcPitch;
		unsigned char* o = static_cast<unsigned char*>(dst) + ptrdiff_t(y) * dstPitch;
		for (int32_t x = 0; x < width; ++x, in += s.size, o += d.size) {
			const unsigned char rgba[4] = {s.r >= 0 ? in[s.r] : (unsigned char)0, s.g >= 0 ? in[s.g] : (unsigned char)0,
										   s.b >= 0 ? in[s.b] : (unsigned char)0,
										   s.a >= 0 ? in[s.a] : (unsigned char)255};
			if (d.r >= 0) o[d.r] = rgba[0];
			if (d.g >= 0) o[d.g] = rgba[1];
			if (d.b >= 0) o[d.b] = rgba[2];
			if (d.a >= 0) o[d.a] = rgba[3];
			else if (d.size == 4) o[3] = 0;
		}
	}
	return true;
}

} // namespace MOR
