/*
 * Reads and writes DDS texture files. ReadDDSLayout turns a header into a TDDSLayout, the offsets
 * and row sizes of the levels, checked against the file size. DecodeDDS then points into bytes
 * already in memory, while DDSReader keeps the file and reads rectangles on demand, so Open must
 * succeed before ReadRows. In the other direction SaveTextureDDS converts a read-back description
 * for SaveImageDDS, which writes the header and then the rows without padding. Errors travel as
 * strings, with null for success.
 */
#include "MOR/images/crImageDDS.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/images/reReadbackDesc.h"
#include "MOR/streams/crPageCompress.h"

namespace MOR {

namespace {

// A four-character code as the file stores it (first character lowest).
constexpr uint32_t Code(const char (&c)[5])
{
	// The casts to uint8_t keep a negative char from spreading its sign into the higher bytes.
	// "DX10" gives 0x30315844.
	return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
		uint32_t(uint8_t(c[3])) << 24;
}

constexpr uint32_t kMagic = Code("DDS ");
constexpr uint32_t kDX10 = Code("DX10");
constexpr uint32_t kMarker = Code("QDTX");

constexpr uint32_t kHeaderFlagsPlain = 0x2100F; // caps, height, width, pitch, pixel format, mip-map count
constexpr uint32_t kHeaderFlagDepth = 0x800000;
constexpr uint32_t kHeaderFlagMipMaps = 0x20000;
constexpr uint32_t kPixelFourCC = 0x4;
constexpr uint32_t kPixelAlpha = 0x1;
constexpr uint32_t kPixelRGB = 0x40;
constexpr uint32_t kCaps = 0x401008; // complex, texture, mip-map
constexpr uint32_t kCaps2Cube = 0x200;
// The cube bit 0x200 together with the six face bits, 0x400 for +X up to 0x8000 for -Z.
constexpr uint32_t kCaps2AllFaces = 0xFE00;
constexpr uint32_t kCaps2FirstFace = 0x400;
constexpr uint32_t kCaps2Volume = 0x200000;
constexpr uint32_t kMiscCube = 0x4;

bool FitsInt32(uint64_t v) { return v <= uint64_t(INT32_MAX); }

const char* WriteHeaderBytes(PersistWriteStream& stream, const DDSHeader& header, const DDSHeaderDX10& dx10)
{
	// The extension is written unconditionally, so the FourCC must announce it; otherwise a reader
	// would take its 20 bytes for pixels.
	if (header.m_size != 124 || header.m_pixelFormat.m_size != 32 || header.m_pixelFormat.m_fourCC != kDX10)
		return kInvalidParameter;
	if (const char* error = stream.Write(kMagic))
		return error;
	if (const char* error = stream.Write(header))
		return error;
	return stream.Write(dx10);
}

} // namespace

EDataFormat DDSPixelFormatToDataFormat(const DDSHeader& header)
{
	const DDSPixelFormat& pf = header.m_pixelFormat;
	// A FourCC takes precedence over bit counts and masks. The value 113 is compared as a plain
	// number, the others as packed characters.
	if (pf.m_flags & kPixelFourCC) {
		switch (pf.m_fourCC) {
		case 113: return fmt_float16_c4;
		case Code("DXT1"): return fmt_unorm_bc1;
		case Code("DXT3"): return fmt_unorm_bc2;
		case Code("DXT5"): return fmt_unorm_bc3;
		case Code("ATI1"):
		case Code("BC4U"): return fmt_unorm_bc4;
		case Code("ATI2"):
		case Code("BC5U"): return fmt_unorm_bc5;
		default: return fmt_invalid;
		}
	}
	if (!(pf.m_flags & kPixelRGB))
		return pf.m_rgbBitCount == 8 ? fmt_unorm8_c1 : fmt_invalid;
	const bool alpha = pf.m_flags & kPixelAlpha;
	switch (pf.m_rgbBitCount) {
	case 32:
		if (pf.m_rMask == 0xFF)
			return fmt_unorm8_c4;
		if (pf.m_bMask == 0xFF)
			return alpha ? fmt_unorm8_bgra : fmt_unorm8_bgrx;
		if (alpha && pf.m_bMask == 0x3FF)
			return fmt_unorm_r10g10b10a2;
		return fmt_invalid;
	case 24:
		if (pf.m_rMask == 0xFF)
			return fmt_unorm8_c3;
		if (pf.m_bMask == 0xFF)
			return fmt_unorm8_bgr;
		return fmt_invalid;
	case 16:
		// With alpha the alpha mask decides: 0x8000 is one bit, 0xF000 four. Without it the width
		// of green does: 0x3E0 covers five bits, 0x7E0 six. Five-bit green without alpha still
		// maps to the format with an alpha bit.
		if (alpha)
			return pf.m_aMask == 0x8000 ? fmt_unorm_b5g5r5a1 : pf.m_aMask == 0xF000 ? fmt_unorm4_bgra : fmt_invalid;
		return pf.m_gMask == 0x3E0 ? fmt_unorm_b5g5r5a1 : pf.m_gMask == 0x7E0 ? fmt_unorm_b5g6r5 : fmt_invalid;
	default: return fmt_invalid;
	}
}

const char* ReadDDSLayout(const uint8_t* bytes, size_t headerBytes, uint64_t fileSize, EDDSReader reader,
						  TDDSLayout& out)
{
	out = TDDSLayout{};
	// The magic's 4 bytes and the header's 124 make 128; the extension's 20 more make 148. Passing
	// these tests also keeps the subtraction of m_dataOffset from fileSize below from wrapping.
	if (headerBytes < 128 || fileSize < 128 || memcmp(bytes, "DDS ", 4) != 0)
		return kInvalidFormat;
	DDSHeader h;
	memcpy(&h, bytes + 4, sizeof h);
	const bool dx10 = (h.m_pixelFormat.m_flags & kPixelFourCC) && h.m_pixelFormat.m_fourCC == kDX10;
	DDSHeaderDX10 x{};
	if (dx10) {
		if (headerBytes < 148 || fileSize < 148)
			return kInvalidFormat;
		memcpy(&x, bytes + 128, sizeof x);
		out.m_dataOffset = 148;
	}
	out.m_width = h.m_width;
	out.m_height = h.m_height;
	out.m_format = dx10 ? DataFormatFromDXGI(x.m_dxgiFormat) : DDSPixelFormatToDataFormat(h);
	const uint32_t levels = reader == EDDSReader::Decode && !(h.m_flags & kHeaderFlagMipMaps) ? 1 : h.m_mipMapCount;
	// The level limit keeps the loop below inside the layout's fixed arrays, and the sides must
	// fit the int32_t fields DecodeDDS copies them to.
	if (levels > uint32_t(kMaxDDSLevels) || !FitsInt32(h.m_width) || !FitsInt32(h.m_height))
		return kInvalidFormat;
	out.m_levels = int32_t(std::max(levels, 1u));
	out.m_cube = (h.m_caps2 & kCaps2Cube) || (reader == EDDSReader::Decode && dx10 && (x.m_miscFlag & kMiscCube));
	out.m_marker = reader != EDDSReader::Load && h.m_reserved1[0] == kMarker && (h.m_reserved1[1] & 1);
	// Arrays of 2D images and of cubes keep every slice; a volume has array size 1.
	const uint64_t slices = uint64_t(std::max(h.m_depth, 1u)) * (dx10 ? std::max(x.m_arraySize, 1u) : 1) *
		(out.m_cube ? 6 : 1);
	if (slices > UINT32_MAX)
		return kInvalidFormat;
	out.m_slices = uint32_t(slices);
	// An unknown format is not an error: size, level and slice counts are still reported, but the
	// level arrays stay zero. Callers must test m_format before using them.
	if (out.m_format == fmt_invalid)
		return nullptr;

	uint64_t offset = 0;
	for (int32_t k = 0; k < out.m_levels; ++k) {
		out.m_rowBytes[k] = LevelPitch(out.m_format, LevelExtent(out.m_width, k));
		const uint32_t b = uint32_t(GetDataFormatInfo(out.m_format).m_blockSize);
		// Partial blocks count as whole ones: a height of 10 with 4 x 4 blocks gives (10 + 3) / 4
		// = 3 rows.
		out.m_blockRows[k] = (uint64_t(LevelExtent(out.m_height, k)) + b - 1) / b;
		uint64_t bytes;
		if (!FitsInt32(out.m_rowBytes[k]) || __builtin_mul_overflow(out.m_rowBytes[k], out.m_blockRows[k], &bytes))
			return kInvalidFormat;
		// Levels follow each other without gaps. If two levels take 256 and 64 bytes, their
		// offsets are 0 and 256, and the slice takes 320.
		out.m_levelOffset[k] = offset;
		if (__builtin_add_overflow(offset, bytes, &offset))
			return kInvalidFormat;
	}
	out.m_sliceBytes = offset;
	// The decoder describes the first slice (the faces present of the first
	// cube); the other readers may reach every slice.
	uint64_t described = slices;
	// Only face bits are counted, the same ones DecodeDDS walks, so its pointers stay within the
	// size checked here. Caps of 0xE00 leave 0xC00, two faces.
	if (reader == EDDSReader::Decode)
		described = out.m_cube ? std::popcount(h.m_caps2 & kCaps2AllFaces & ~uint32_t(kCaps2Cube)) : 1;
	uint64_t needed;
	if (__builtin_mul_overflow(described, out.m_sliceBytes, &needed) || needed > fileSize - out.m_dataOffset)
		return kInvalidFormat;
	return nullptr;
}

const char* WriteDDSHeader(PersistWriteStream& stream, const TImageHeader& image)
{
	if (image.m_format >= kDataFormatCount || DataFormatToDXGI(image.m_format).m_typed == 0)
		return kUnsupportedFormat;
	const bool cube = image.m_flags & kImageCube;
	// Slices count as depth only for a volume. Eight slices without flags become depth 8 and array
	// size 1; with kImageArray they become depth 1 and array size 8.
	const bool volume = !cube && !(image.m_flags & kImageArray) && image.m_depth != 1;
	DDSHeader h{};
	h.m_size = 124;
	// The plain flags include the mip-map bit, without which the Decode reader would ignore the
	// level count.
	h.m_flags = kHeaderFlagsPlain | (volume ? kHeaderFlagDepth : 0);
	h.m_height = image.m_height;
	h.m_width = image.m_width;
	h.m_depth = volume ? image.m_depth : 1;
	h.m_mipMapCount = uint32_t(std::max<int32_t>(image.m_levels, 0));
	h.m_reserved1[0] = kMarker;
	h.m_reserved1[1] = (image.m_flags & kImageMarker) ? 1 : 0;
	h.m_pixelFormat.m_size = 32;
	h.m_pixelFormat.m_flags = kPixelFourCC;
	h.m_pixelFormat.m_fourCC = kDX10;
	h.m_caps = kCaps;
	h.m_caps2 = cube ? kCaps2AllFaces : volume ? kCaps2Volume : 0;
	DDSHeaderDX10 x{};
	x.m_dxgiFormat = DataFormatToDXGI(image.m_format).m_typed;
	x.m_resourceDimension = volume ? 4 : 3;
	x.m_miscFlag = cube ? kMiscCube : 0;
	// A cube image's depth counts faces, so 12 slices give array size 2, and ReadDDSLayout
	// multiplies by 6 again. The depth must be a multiple of 6 for the counts to agree.
	x.m_arraySize = volume ? 1 : cube ? image.m_depth / 6 : image.m_depth;
	return WriteHeaderBytes(stream, h, x);
}

const char* SaveImageDDS(const char* path, const TImageHeader& header, const TImageLevel* levels)
{
	if (header.m_format >= kDataFormatCount || DataFormatToDXGI(header.m_format).m_typed == 0)
		return kUnsupportedFormat;
	const int32_t levelCount = std::max<int32_t>(header.m_levels, 0);
	const uint32_t b = uint32_t(GetDataFormatInfo(header.m_format).m_blockSize);
	// Everything is checked before the file is opened: a stream that closes
	// without error replaces the file.
	for (size_t i = 0; i < size_t(levelCount) * header.m_depth; ++i)
		if (!levels || !levels[i].m_pixels)
			return kInvalidParameter;
	RCPtr<PersistWriteStream> stream;
	if (const char* error = OpenPersistWriteFile(stream, path, kRawStreamTag, 1, 0x20000, kPersistDefaultPage))
		return error;
	const char* error = WriteDDSHeader(*stream, header);
	for (uint32_t d = 0; d < header.m_depth && !error; ++d) {
		for (int32_t i = 0; i < levelCount && !error; ++i) {
			const TImageLevel& level = levels[size_t(d) * size_t(levelCount) + size_t(i)];
			const uint64_t rowBytes = LevelPitch(header.m_format, LevelExtent(header.m_width, i));
			const uint64_t rows = (uint64_t(LevelExtent(header.m_height, i)) + b - 1) / b;
			// Rows are packed in the file whatever the pitch in memory, because ReadDDSLayout
			// computes its offsets from the row bytes alone.
			for (uint64_t r = 0; r < rows && !error; ++r)
				error = stream->WriteBytes(level.m_pixels + r * level.m_pitch, size_t(rowBytes));
		}
	}
	// The stream is finished after a failed write too, but the earlier error is the one reported.
	const char* finished = stream->Finish();
	return error ? error : finished;
}

const char* SaveTextureDDS(const char* path, const BT::TReadbackDesc& desc)
{
	TImageHeader header;
	header.m_width = uint32_t(desc.m_width);
	header.m_height = uint32_t(desc.m_height);
	header.m_depth = uint32_t(desc.m_depth);
	header.m_levels = int8_t(desc.m_levels);
	header.m_format = uint32_t(desc.m_format);
	// The array flag is not set, so slices that are not cube faces are written as a volume.
	header.m_flags = ((desc.m_flags & BT::TReadbackDesc::kCube) ? kImageCube : 0) |
		((desc.m_flags & BT::TReadbackDesc::kMarker) ? kImageMarker : 0);
	// A level count above 127 does not fit the header's int8_t, and SaveImageDDS reads levels x
	// depth entries without knowing the table's size.
	if (desc.m_levels > 127 || desc.m_depth < 0 || desc.m_entries.size() < size_t(desc.m_levels) * size_t(desc.m_depth))
		return kInvalidParameter;
	// Constness is cast away only to fit TImageLevel; SaveImageDDS just reads the pixels.
	std::vector<TImageLevel> levels(desc.m_entries.size());
	for (size_t i = 0; i < levels.size(); ++i)
		levels[i] = {static_cast<uint8_t*>(const_cast<void*>(desc.m_entries[i].m_pixels)),
					 uint32_t(desc.m_entries[i].m_pitch)};
	return SaveImageDDS(path, header, levels.data());
}

void DecodeDDS(const void* bytes, size_t size, TImageData& out)
{
	out.Clear();
	TDDSLayout layout;
	if (ReadDDSLayout(static_cast<const uint8_t*>(bytes), std::min<size_t>(size, 148), size, EDDSReader::Decode,
					  layout))
		return;
	out.width = int32_t(layout.m_width);
	out.height = int32_t(layout.m_height);
	out.depth = int32_t(std::min<uint32_t>(layout.m_slices, INT32_MAX));
	out.levels = layout.m_levels;
	out.format = int32_t(layout.m_format);
	out.flags = (layout.m_cube ? TImageData::kCube : 0) | (layout.m_marker ? TImageData::kMarker : 0);
	if (layout.m_format == fmt_invalid)
		return;
	uint8_t* data = static_cast<uint8_t*>(const_cast<void*>(bytes)) + layout.m_dataOffset;
	// Fills one face's levels, then steps to the next slice in the file. Absent faces take no
	// space there: with only faces 0 and 3 present, face 3 starts at m_sliceBytes. Calls must
	// therefore go in rising face order.
	const auto describe = [&](int32_t face) {
		for (int32_t j = 0; j < layout.m_levels; ++j)
			out.level[j][face] = {int32_t(layout.m_rowBytes[j]), data + layout.m_levelOffset[j]};
		data += layout.m_sliceBytes;
	};
	if (!layout.m_cube) {
		describe(0);
		return;
	}
	// The header sits at any alignment in the file's bytes.
	uint32_t caps2;
	memcpy(&caps2, static_cast<const uint8_t*>(bytes) + 4 + offsetof(DDSHeader, m_caps2), 4);
	for (int32_t face = 0; face < 6; ++face)
		if (caps2 & (kCaps2FirstFace << face))
			describe(face);
}

const char* DDSReader::Open(IBlock* file)
{
	// The reference keeps the file alive for later ReadRows calls.
	m_file = file;
	uint8_t header[148];
	const uint64_t size = file->GetSize();
	const size_t n = size_t(std::min<uint64_t>(size, sizeof header));
	if (const char* error = file->Read(0, header, n))
		return error;
	return ReadDDSLayout(header, n, size, EDDSReader::Load, m_layout);
}

const char* DDSReader::ReadRows(void* dst, int32_t dstPitch, int32_t level, int32_t slice, int32_t x0, int32_t y0,
								int32_t width, int32_t rows)
{
	const TDDSLayout& l = m_layout;
	if (!m_file || l.m_format == fmt_invalid)
		return kInvalidParameter;
	const TDataFormatInfo& f = GetDataFormatInfo(l.m_format);
	const int64_t b = f.m_blockSize;
	if (level < 0 || level >= l.m_levels || slice < 0 || uint32_t(slice) >= l.m_slices || x0 < 0 || y0 < 0 ||
		width < 0 || rows < 0 || x0 % b || y0 % b)
		return kInvalidParameter;
	const uint64_t rowBytes = l.m_rowBytes[level];
	// A block row holds b pixel rows, so each pixel of width costs b * m_bits / 8 bytes. BC1 has 4
	// bits per pixel and b = 4, hence 2 bytes: a width of 8 takes 16 bytes, two blocks. LoadDDS
	// rounds its rectangles to whole blocks first.
	const uint64_t e = uint64_t(width) * uint64_t(b * f.m_bits / 8);
	const uint64_t at = uint64_t(x0) * uint64_t(b * f.m_bits / 8);
	const uint64_t blockRows = uint64_t((rows + b - 1) / b);
	// The rectangle lies inside the level, so inside the file's checked size.
	if (at + e > rowBytes || uint64_t(y0 / b) + blockRows > l.m_blockRows[level])
		return kInvalidFormat;
	uint64_t offset = l.m_dataOffset + uint64_t(slice) * l.m_sliceBytes + l.m_levelOffset[level] +
		uint64_t(y0 / b) * rowBytes + at;
	uint8_t* out = static_cast<uint8_t*>(dst);
	// Full rows into an unpadded destination need one read. Otherwise each block row is read
	// separately, and an error leaves the earlier rows already written to dst.
	if (e == rowBytes && uint64_t(dstPitch) == rowBytes)
		return m_file->Read(offset, out, blockRows * rowBytes);
	for (uint64_t r = 0; r < blockRows; ++r, offset += rowBytes, out += dstPitch)
		if (const char* error = m_file->Read(offset, out, e))
			return error;
	return nullptr;
}

} // namespace MOR
