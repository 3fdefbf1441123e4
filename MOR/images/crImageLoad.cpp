#include "MOR/images/crImageLoad.h"

#include <stb/stb_image.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <vector>

#include "MOR/fs/fsMount.h"
#include "MOR/images/crCubeLUT.h"
#include "MOR/images/crImageDDS.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/images/reDataFormat.h"
#include "MOR/memory/crAlloc.h"

namespace MOR {

namespace {

constexpr int32_t kSTBIFormats[5] = {fmt_invalid, fmt_unorm8_c1, fmt_unorm8_c2, fmt_unorm8_c3, fmt_unorm8_c4};

// Frees the stb decoder's buffer on every path.
struct STBIPixels {
	stbi_uc* m_pixels = nullptr;
	~STBIPixels() { stbi_image_free(m_pixels); }
	stbi_uc* Release() { return std::exchange(m_pixels, nullptr); }
};

// Run-length and deflated formats let a file of a few bytes claim any size:
// a 38-byte picture asked for 1.6 GB and seconds of decoding. Pictures are
// decoded up to a side the renderer's textures can have, and 256 MiB of
// pixels at four channels.
constexpr int kMaxDecodedSide = 16384;
constexpr int64_t kMaxDecodedPixels = int64_t(1) << 26;

// The picture formats stb_image decodes for us. The library picks its
// decoder from the bytes, trying nine formats in turn, and its decoders read
// the end of a file as zeros: a truncated run-length HDR file loops for ever,
// a truncated TGA or BMP decodes as a success with zeroed pixels. So bytes
// reach it only when no decoder but that of the format they claim can take
// them, and when they hold every pixel their header promises.
enum class EPicture { None, Tga, Jpg, Png, Bmp, Hdr };

constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool HasMark(const uint8_t* bytes, size_t size, const void* mark, size_t n)
{
	return size >= n && memcmp(bytes, mark, n) == 0;
}

uint32_t LE16(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8; }
uint32_t LE32(const uint8_t* at) { return LE16(at) | LE16(at + 2) << 16; }

// The formats a file is recognised by from its first bytes; TGA has no mark.
EPicture PictureByMark(const uint8_t* bytes, size_t size)
{
	if (HasMark(bytes, size, "\xFF\xD8", 2))
		return EPicture::Jpg;
	if (HasMark(bytes, size, "BM", 2))
		return EPicture::Bmp;
	if (HasMark(bytes, size, kPNGSignature, 8))
		return EPicture::Png;
	if (HasMark(bytes, size, "#?RADIANCE", 10))
		return EPicture::Hdr;
	return EPicture::None;
}

// The header test of the library's TGA decoder; a second byte of 0 or 1 also
// keeps every other decoder away.
bool IsTGAHeader(const uint8_t* b, size_t size)
{
	if (size < 18 || b[1] > 1)
		return false;
	const auto oneOf = [](uint32_t v, std::initializer_list<uint32_t> set) {
		return std::find(set.begin(), set.end(), v) != set.end();
	};
	const bool mapped = b[1] == 1;
	if (mapped ? !oneOf(b[2], {1, 9}) || !oneOf(b[7], {8, 15, 16, 24, 32}) : !oneOf(b[2], {2, 3, 10, 11}))
		return false;
	const uint32_t bits = b[16];
	return LE16(b + 12) >= 1 && LE16(b + 14) >= 1 && oneOf(bits, {8, 15, 16, 24, 32}) &&
		(!mapped || bits == 8 || bits == 16);
}

// True when only the decoder of kind can take the bytes.
bool ClaimsOnly(EPicture kind, const uint8_t* bytes, size_t size)
{
	switch (kind) {
	case EPicture::Tga: return IsTGAHeader(bytes, size);
	case EPicture::Jpg:
	case EPicture::Png:
	case EPicture::Bmp: return PictureByMark(bytes, size) == kind;
	case EPicture::Hdr: return HasMark(bytes, size, "#?RADIANCE\n", 11) || HasMark(bytes, size, "#?RGBE\n", 7);
	case EPicture::None: break;
	}
	return false;
}

// The bytes the TGA decoder reads: the header, the image id, the colour map
// (the decoder skips the map's first index in bytes), then each pixel, or
// each run-length packet's command and its one or its count of pixels.
bool HoldsTGAPixels(const uint8_t* b, size_t size)
{
	const bool mapped = b[1] == 1, runs = b[2] >= 8;
	const int64_t pixelBytes = (b[16] + 7) / 8, pixels = int64_t(LE16(b + 12)) * LE16(b + 14);
	int64_t at = 18 + b[0];
	if (mapped) {
		if (LE16(b + 5) == 0)
			return false;
		at += LE16(b + 3) + int64_t(LE16(b + 5)) * ((b[7] + 7) / 8);
	}
	const int64_t end = int64_t(size);
	if (!runs)
		return end - at >= pixels * pixelBytes;
	for (int64_t left = pixels; left > 0;) {
		if (at >= end)
			return false;
		const uint8_t command = b[at++];
		const int64_t count = std::min<int64_t>(1 + (command & 127), left);
		const int64_t bytes = command & 128 ? pixelBytes : count * pixelBytes;
		if (end - at < bytes)
			return false;
		at += bytes;
		left -= count;
	}
	return true;
}

// The pixel rows of a BMP file start at the offset its header gives, which
// must lie past the header (and the masks of 16- and 32-bit pixels after a
// 40- or 56-byte header); a negative height stores the rows top down.
bool HoldsBMPPixels(const uint8_t* b, size_t size)
{
	if (size < 18)
		return false;
	const uint32_t offset = LE32(b + 10), header = LE32(b + 14);
	int64_t width = 0, height = 0;
	uint32_t bits = 0, compression = 0;
	if (header == 12 && size >= 26) {
		width = LE16(b + 18), height = LE16(b + 20), bits = LE16(b + 24);
	} else if ((header == 40 || header == 56 || header == 108 || header == 124) && size >= 34) {
		width = int32_t(LE32(b + 18)), height = int32_t(LE32(b + 22)), bits = LE16(b + 28);
		compression = LE32(b + 30);
	} else {
		return false;
	}
	if (width <= 0 || height == 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
		return false;
	const bool masks = (header == 40 || header == 56) && compression == 3 && (bits == 16 || bits == 32);
	const int64_t rows = height < 0 ? -height : height;
	const int64_t rowBytes = (width * bits + 7) / 8, stride = (width * bits + 31) / 32 * 4;
	// The rows after the first are counted against the bytes left for them:
	// their product with the stride can pass 2^63 in a damaged header.
	const int64_t left = int64_t(size) - int64_t(offset) - rowBytes;
	return offset >= 14 + header + (masks ? 12 : 0) && left >= 0 && rows - 1 <= left / stride;
}

// A Radiance file as the HDR decoder reads it: header lines up to an empty
// one, the size line, then scanlines. A scanline is run-length coded (its
// marker, then per channel runs and dumps that fill the width exactly) or,
// from the first one that is not, every pixel follows flat. The decoder loops
// for ever on a run or a dump of length 0 at the end of the file.
bool HoldsHDRPixels(const uint8_t* b, size_t size)
{
	size_t at = 0;
	char line[1024];
	// The decoder's line reader: a line ends at '\n' or at the end of the file,
	// whose last byte is lost unless it ends the line; a long line is cut.
	const auto readLine = [&]() -> const char* {
		const auto next = [&] { return at < size ? char(b[at++]) : '\0'; };
		size_t n = 0;
		for (char c = next(); at < size && c != '\n'; c = next()) {
			line[n++] = c;
			if (n == sizeof line - 1) {
				while (at < size && next() != '\n') {
				}
				break;
			}
		}
		line[n] = 0;
		return line;
	};
	const char* text = readLine();
	if (strcmp(text, "#?RADIANCE") != 0 && strcmp(text, "#?RGBE") != 0)
		return false;
	bool rgbe = false;
	while (*(text = readLine()))
		rgbe = rgbe || strcmp(text, "FORMAT=32-bit_rle_rgbe") == 0;
	text = readLine();
	if (!rgbe || strncmp(text, "-Y ", 3) != 0)
		return false;
	char* rest = nullptr;
	const long height = strtol(text + 3, &rest, 10);
	while (*rest == ' ')
		++rest;
	if (strncmp(rest, "+X ", 3) != 0)
		return false;
	const long width = strtol(rest + 3, nullptr, 10);
	if (width < 1 || height < 1 || width > kMaxDecodedSide || height > kMaxDecodedSide)
		return false;
	const int64_t w = width, flat = w * height * 4;
	if (w < 8)
		return int64_t(size - at) >= flat;
	for (long y = 0; y < height; ++y) {
		if (size - at < 4)
			return false;
		if (b[at] != 2 || b[at + 1] != 2 || (b[at + 2] & 0x80))
			return int64_t(size - at) >= flat;
		if ((int64_t(b[at + 2]) << 8 | b[at + 3]) != w)
			return false;
		at += 4;
		for (int channel = 0; channel < 4; ++channel) {
			for (int64_t x = 0; x < w;) {
				if (at >= size)
					return false;
				int64_t count = b[at++];
				const bool run = count > 128;
				if (run)
					count -= 128;
				const int64_t bytes = run ? 1 : count;
				if (count > w - x || int64_t(size - at) < bytes)
					return false;
				at += size_t(bytes);
				x += count;
			}
		}
	}
	return true;
}

// True when the bytes hold every pixel their header promises, as the decoder
// of kind reads them; the PNG and JPEG decoders refuse a short file
// themselves.
bool HoldsEveryPixel(EPicture kind, const uint8_t* bytes, size_t size)
{
	switch (kind) {
	case EPicture::Tga: return HoldsTGAPixels(bytes, size);
	case EPicture::Bmp: return HoldsBMPPixels(bytes, size);
	case EPicture::Hdr: return HoldsHDRPixels(bytes, size);
	default: return true;
	}
}

// The decoded pixels of a picture of the kind its file claims, or null.
stbi_uc* DecodePicture(EPicture kind, const uint8_t* bytes, size_t size, int* w, int* h, int* c)
{
	TImageData info;
	if (size > size_t(INT_MAX) || !ClaimsOnly(kind, bytes, size) || !HoldsEveryPixel(kind, bytes, size) ||
		!GetSTBIImageInfo(bytes, size, info))
		return nullptr;
	if (info.width > kMaxDecodedSide || info.height > kMaxDecodedSide ||
		int64_t(info.width) * info.height > kMaxDecodedPixels)
		return nullptr;
	return stbi_load_from_memory(bytes, int(size), w, h, c, 0);
}

bool Fits(int64_t size, int64_t at, int64_t count) { return at >= 0 && count >= 0 && at + count <= size; }

// The region fits an image's slices and levels, and its level 0 size.
bool FitsImage(const TImage& image, const TImageRegion& r)
{
	return Fits(image.m_width, r.m_dstX, r.m_width) && Fits(image.m_height, r.m_dstY, r.m_height) &&
		Fits(image.m_depth, r.m_dstSlice, r.m_slices) && Fits(image.m_levels, r.m_dstLevel, r.m_levels) &&
		image.m_levelTable.size() >= size_t(image.m_levels) * image.m_depth;
}

TImage* NewImage(TImage* image, uint32_t format, const TImageRegion& r)
{
	image->m_format = format;
	image->m_width = uint32_t(std::max<int16_t>(r.m_width, 0));
	image->m_height = uint32_t(std::max<int16_t>(r.m_height, 0));
	image->m_depth = uint32_t(std::max<int16_t>(r.m_slices, 0));
	image->m_levels = std::max<int8_t>(r.m_levels, 0);
	image->GrowLevelTable();
	return image;
}

// An empty entry gets the pixels of its whole level of the image.
bool EnsureLevel(TImage& image, int32_t level, int32_t slice)
{
	TImageLevel& entry = image.Level(level, slice);
	return entry.m_pixels ||
		AllocateImageLevel(entry, image.m_format, LevelExtent(image.m_width, level), LevelExtent(image.m_height, level));
}

int64_t RoundUp(int64_t v, int64_t b) { return (v + b - 1) / b * b; }
int64_t RoundDown(int64_t v, int64_t b) { return v / b * b; }

const char* LoadDDS(IBlock* file, RCPtr<TImage>& image, const TImageRegion& r)
{
	DDSReader reader;
	if (const char* error = reader.Open(file))
		return error;
	const TDDSLayout& l = reader.m_layout;
	if (l.m_format == fmt_invalid)
		return kLoadFailed;
	const TDataFormatInfo& f = GetDataFormatInfo(l.m_format);
	const int64_t b = f.m_blockSize;
	if (!Fits(RoundUp(l.m_width, b), r.m_srcX, r.m_width) || !Fits(RoundUp(l.m_height, b), r.m_srcY, r.m_height) ||
		!Fits(l.m_slices, r.m_srcSlice, r.m_slices) || !Fits(l.m_levels, r.m_srcLevel, r.m_levels))
		return kLoadFailed;
	if (!image)
		image = NewImage(new TImage(), l.m_format, r);
	if (!FitsImage(*image, r) || image->m_format != l.m_format)
		return kLoadFailed;
	const int64_t columnBytes = b * b * f.m_bits / 8; // a pixel, or a column of blocks
	for (int32_t i = 0; i < r.m_levels; ++i) {
		const int32_t srcLevel = r.m_srcLevel + i, dstLevel = r.m_dstLevel + i;
		const int64_t levelWidth = RoundUp(LevelExtent(l.m_width, srcLevel), b);
		const int64_t levelHeight = RoundUp(LevelExtent(l.m_height, srcLevel), b);
		const int64_t x0 = std::min(RoundDown(r.m_srcX >> i, b), levelWidth);
		const int64_t x1 = std::min(RoundUp((r.m_srcX + r.m_width) >> i, b), levelWidth);
		const int64_t y0 = std::min(RoundDown(r.m_srcY >> i, b), levelHeight);
		const int64_t y1 = std::min(RoundUp((r.m_srcY + r.m_height) >> i, b), levelHeight);
		const int64_t dstX = RoundDown(r.m_dstX >> i, b), dstY = RoundDown(r.m_dstY >> i, b);
		for (int32_t j = 0; j < r.m_slices; ++j) {
			if (!EnsureLevel(*image, dstLevel, r.m_dstSlice + j))
				return kAllocationError;
			const TImageLevel& entry = image->Level(dstLevel, r.m_dstSlice + j);
			// The rectangle must land inside the destination level.
			const int64_t rows = RoundUp(LevelExtent(image->m_height, dstLevel), b);
			if (dstX / b * columnBytes + (x1 - x0) / b * columnBytes > int64_t(entry.m_pitch) || dstY + (y1 - y0) > rows)
				return kLoadFailed;
			uint8_t* at = entry.m_pixels + dstY / b * entry.m_pitch + dstX / b * columnBytes;
			if (const char* error = reader.ReadRows(at, int32_t(entry.m_pitch), srcLevel, r.m_srcSlice + j,
													int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)))
				return error;
		}
	}
	return nullptr;
}

const char* LoadDecoded(IBlock* file, EPicture kind, RCPtr<TImage>& image, const TImageRegion& r)
{
	const uint64_t size = file->GetSize();
	if (size > uint64_t(INT_MAX))
		return kLoadFailed;
	std::vector<uint8_t> copy;
	const uint8_t* bytes = static_cast<const uint8_t*>(file->GetPtr());
	if (!bytes) {
		copy.resize(size_t(size));
		if (const char* error = file->Read(0, copy.data(), size))
			return error;
		bytes = copy.data();
	}
	int w = 0, h = 0, c = 0;
	STBIPixels decoded{DecodePicture(kind, bytes, size_t(size), &w, &h, &c)};
	if (!decoded.m_pixels || c < 1 || c > 4)
		return kLoadFailed;
	const uint32_t format = uint32_t(kSTBIFormats[c]);
	if (!Fits(w, r.m_srcX, r.m_width) || !Fits(h, r.m_srcY, r.m_height) || r.m_slices != 1 || r.m_levels != 1)
		return kLoadFailed;
	if (!image) {
		if (r.m_width == w && r.m_height == h) {
			image = NewImage(new TImageSTBI(), format, r);
			image->m_levelTable[0] = {decoded.Release(), uint32_t(c * w)};
			return nullptr;
		}
		image = NewImage(new TImage(), format, r);
	}
	if (!FitsImage(*image, r) || image->m_format >= kDataFormatCount || image->m_format == fmt_invalid)
		return kLoadFailed;
	if (!EnsureLevel(*image, r.m_dstLevel, r.m_dstSlice))
		return kAllocationError;
	const TImageLevel& entry = image->Level(r.m_dstLevel, r.m_dstSlice);
	const TDataFormatInfo& to = GetDataFormatInfo(image->m_format);
	const int64_t b = to.m_blockSize;
	const int64_t columnBytes = b * b * to.m_bits / 8;
	const int64_t rowBytes = RoundUp(r.m_dstX + r.m_width, b) / b * columnBytes;
	if (rowBytes > int64_t(entry.m_pitch))
		return kLoadFailed;
	const uint8_t* from = decoded.m_pixels + (int64_t(r.m_srcY) * w + r.m_srcX) * c;
	uint8_t* at = entry.m_pixels + r.m_dstY / b * entry.m_pitch + r.m_dstX / b * columnBytes;
	if (image->m_format == format) {
		if (r.m_width == w && r.m_height == h && entry.m_pitch == uint32_t(c * w)) {
			memcpy(at, from, size_t(c) * w * h);
		} else {
			for (int32_t y = 0; y < r.m_height; ++y)
				memcpy(at + int64_t(y) * entry.m_pitch, from + int64_t(y) * c * w, size_t(c) * r.m_width);
		}
		return nullptr;
	}
	return ConvertPixels(r.m_width, r.m_height, format, c * w, from, image->m_format, int32_t(entry.m_pitch), at);
}

const char* LoadLUT(IBlock* file, RCPtr<TImage>& image, const TImageRegion& r)
{
	CubeLUTReader reader;
	if (const char* error = reader.ReadHeader(file))
		return error;
	const int32_t n = reader.m_size3D;
	if (!Fits(n, r.m_srcX, r.m_width) || !Fits(n, r.m_srcY, r.m_height) || !Fits(n, r.m_srcSlice, r.m_slices))
		return kLoadFailed;
	if (!image)
		image = NewImage(new TImage(), fmt_float32_c3, r);
	// Only the whole table loads.
	if (r.m_srcX != 0 || r.m_srcY != 0 || r.m_srcSlice != 0 || r.m_width != n || r.m_height != n ||
		r.m_slices != n || !FitsImage(*image, r) || image->m_format != fmt_float32_c3)
		return kLoadFailed;
	for (int32_t i = 0; i < r.m_levels; ++i) {
		for (int32_t j = 0; j < r.m_slices; ++j) {
			TImageLevel& entry = image->Level(r.m_dstLevel + i, r.m_dstSlice + j);
			if (!entry.m_pixels && !AllocateImageLevel(entry, fmt_float32_c3, image->m_width, image->m_height))
				return kAllocationError;
			if (int64_t(entry.m_pitch) < 12 * (int64_t(r.m_dstX) + n))
				return kLoadFailed;
			if (const char* error =
					reader.ReadSlice(entry.m_pixels + int64_t(r.m_dstY) * entry.m_pitch + 12 * r.m_dstX,
									 int32_t(entry.m_pitch), j))
				return error;
		}
	}
	return nullptr;
}

bool IsExtension(const char* ext, const char* name) { return strcasecmp(ext, name) == 0; }

// The pictures the region loader takes, by their extension.
EPicture PictureByExtension(const char* ext)
{
	static constexpr struct {
		const char* ext;
		EPicture kind;
	} kKinds[] = {{"tga", EPicture::Tga}, {"jpg", EPicture::Jpg}, {"png", EPicture::Png}, {"hdr", EPicture::Hdr}};
	for (const auto& k : kKinds)
		if (IsExtension(ext, k.ext))
			return k.kind;
	return EPicture::None;
}

} // namespace

TImageData::~TImageData() { MorFree(owned); }

void TImageData::Clear()
{
	MorFree(owned);
	owned = nullptr;
	height = width = format = flags = 0;
	depth = levels = 1;
	for (auto& faces : level)
		for (Level& l : faces)
			l = {};
}

const char* GetFileExtension(const char* path)
{
	const char* dot = strrchr(path, '.');
	if (!dot || strchr(dot, '/') || strchr(dot, '\\'))
		return "";
	return dot + 1;
}

const char* LoadImageRegion(const char* path, RCPtr<TImage>& image, const TImageRegion& region)
{
	RCPtr<IBlock> file;
	if (const char* error = FS::OpenFile(file, path, FS::ofRead))
		return error;
	const char* ext = GetFileExtension(path);
	if (IsExtension(ext, "dds"))
		return LoadDDS(file, image, region);
	if (const EPicture kind = PictureByExtension(ext); kind != EPicture::None)
		return LoadDecoded(file, kind, image, region);
	if (IsExtension(ext, "cube"))
		return LoadLUT(file, image, region);
	return kLoadFailed;
}

bool GetSTBIImageInfo(const void* bytes, size_t size, TImageData& out)
{
	int w = 0, h = 0, c = 0;
	if (size > size_t(INT_MAX) || !stbi_info_from_memory(static_cast<const stbi_uc*>(bytes), int(size), &w, &h, &c))
		return false;
	// The header read gives a BMP stored top down a negative height, and a
	// damaged one a negative width.
	if (w <= 0 || h == 0 || h == INT_MIN)
		return false;
	out.width = w;
	out.height = std::abs(h);
	out.depth = 1;
	out.levels = 1;
	out.flags = 0;
	out.format = c >= 1 && c <= 4 ? kSTBIFormats[c] : 0;
	return true;
}

bool ProbeImageFile(const char* path, TImageData& out)
{
	RCPtr<IBlock> file;
	if (FS::OpenFile(file, path, FS::ofRead))
		return false;
	const uint64_t size = file->GetSize();
	uint8_t head[148];
	if (file->Read(0, head, std::min<uint64_t>(size, 10)))
		return false;
	if (size >= 4 && memcmp(head, "DDS ", 4) == 0) {
		const size_t n = size_t(std::min<uint64_t>(size, sizeof head));
		TDDSLayout layout;
		if (file->Read(0, head, n) || ReadDDSLayout(head, n, size, EDDSReader::Probe, layout))
			return false;
		out.width = int32_t(layout.m_width);
		out.height = int32_t(layout.m_height);
		out.depth = int32_t(std::min<uint32_t>(layout.m_slices, INT32_MAX));
		out.levels = layout.m_levels;
		out.format = int32_t(layout.m_format);
		out.flags = (layout.m_cube ? TImageData::kCube : 0) | (layout.m_marker ? TImageData::kMarker : 0);
		return true;
	}
	EPicture kind = PictureByMark(head, size_t(std::min<uint64_t>(size, 10)));
	if (kind == EPicture::None) {
		const char* ext = GetFileExtension(path);
		if (IsExtension(ext, "cube")) {
			// A table without its size line has no texels to describe.
			CubeLUTReader reader;
			if (reader.ReadHeader(file) || reader.m_size3D < 1)
				return false;
			out.width = out.height = out.depth = reader.m_size3D;
			out.format = fmt_float32_c3;
			out.flags = 0;
			out.levels = 1;
			return true;
		}
		if (!IsExtension(ext, "tga"))
			return false;
		kind = EPicture::Tga;
	}
	std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(size, 2048)));
	if (file->Read(0, bytes.data(), bytes.size()) || !ClaimsOnly(kind, bytes.data(), bytes.size()))
		return false;
	return GetSTBIImageInfo(bytes.data(), bytes.size(), out);
}

void DecodeImage(const void* bytes, size_t size, TImageData& out)
{
	if (size >= 4 && memcmp(bytes, "DDS ", 4) == 0) {
		DecodeDDS(bytes, size, out);
		return;
	}
	out.Clear();
	// Bytes without a mark can only be a TGA picture.
	const auto* data = static_cast<const uint8_t*>(bytes);
	const EPicture kind = PictureByMark(data, size);
	int w = 0, h = 0, c = 0;
	STBIPixels decoded{DecodePicture(kind == EPicture::None ? EPicture::Tga : kind, data, size, &w, &h, &c)};
	if (!decoded.m_pixels || c < 1 || c > 4)
		return; // the header read, the pixels did not
	const size_t n = size_t(w) * size_t(h) * size_t(c);
	out.owned = MorMalloc(n ? n : 1);
	if (!out.owned)
		return;
	memcpy(out.owned, decoded.m_pixels, n);
	out.width = w;
	out.height = h;
	out.format = kSTBIFormats[c];
	out.level[0][0] = {c * w, out.owned};
}

const char* WriteImageInfo(PersistWriteStream& stream, const TImageData& info)
{
	for (int32_t v : {info.width, info.height, info.depth, info.levels, info.flags})
		if (const char* error = stream.Write(v))
			return error;
	return BT::WriteDataFormat(stream, uint32_t(info.format));
}

const char* ReadImageInfo(PersistReadStream& stream, TImageData& info)
{
	for (int32_t* v : {&info.width, &info.height, &info.depth, &info.levels, &info.flags})
		if (const char* error = stream.Read(*v))
			return error;
	uint32_t format = uint32_t(info.format);
	const char* error = BT::ReadDataFormat(stream, format);
	info.format = int32_t(format);
	return error;
}

} // namespace MOR
