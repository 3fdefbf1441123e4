// DDS texture files: the container with its DX10 extension, written with the
// "QDTX" marker in the reserved words (word 1 bit 0 carries the image's marker
// flag). Level data is slice-major: every level of slice 0, then of slice 1...
// each level row after row of pixels or of 4 x 4 blocks.
#pragma once
#include <cstdint>

#include "MOR/images/crImage.h"
#include "MOR/streams/crBlock.h"
#include "MOR/streams/crPersist.h"

namespace BT {
struct TReadbackDesc;
}

namespace MOR {

struct TImageData;

struct DDSPixelFormat {
	uint32_t m_size, m_flags, m_fourCC, m_rgbBitCount, m_rMask, m_gMask, m_bMask, m_aMask;
};
// The 124-byte header after the magic "DDS ".
struct DDSHeader {
	uint32_t m_size, m_flags, m_height, m_width, m_pitchOrLinearSize, m_depth, m_mipMapCount;
	uint32_t m_reserved1[11];
	DDSPixelFormat m_pixelFormat;
	uint32_t m_caps, m_caps2, m_caps3, m_caps4, m_reserved2;
};
// Follows the header when the FourCC is "DX10".
struct DDSHeaderDX10 {
	uint32_t m_dxgiFormat, m_resourceDimension, m_miscFlag, m_arraySize, m_miscFlags2;
};
static_assert(sizeof(DDSPixelFormat) == 32 && sizeof(DDSHeader) == 124 && sizeof(DDSHeaderDX10) == 20);

// A file's levels are described by at most this many entries.
inline constexpr int32_t kMaxDDSLevels = 15;

// What a reader takes from a file's header, and where its levels lie.
struct TDDSLayout {
	uint32_t m_width = 0, m_height = 0;
	uint32_t m_format = fmt_invalid;
	int32_t m_levels = 1;
	uint32_t m_slices = 1; // cube faces included
	bool m_cube = false;
	bool m_marker = false;
	uint32_t m_dataOffset = 128; // 148 with the DX10 extension
	uint64_t m_rowBytes[kMaxDDSLevels] = {};
	uint64_t m_blockRows[kMaxDDSLevels] = {};
	uint64_t m_levelOffset[kMaxDDSLevels] = {}; // within a slice
	uint64_t m_sliceBytes = 0;
};

// How the readers differ: the whole-file decoder takes the level count only
// with its header flag and also finds cubes by the DX10 misc flag.
enum class EDDSReader { Decode, Probe, Load };

// Reads the layout from the first bytes of a file of fileSize bytes (header
// holds min(148, fileSize) of them). "Invalid Format" when the header is not a
// DDS header, declares more than 15 levels, or its levels do not fit the file.
const char* ReadDDSLayout(const uint8_t* header, size_t headerBytes, uint64_t fileSize, EDDSReader reader,
						  TDDSLayout& out);

const char* WriteDDSHeader(PersistWriteStream& stream, const TImageHeader& header);
// Writes m_depth x m_levels entries of levels (slice-major) to a file through
// the mounts; null or the first error. A file is replaced only when whole.
const char* SaveImageDDS(const char* path, const TImageHeader& header, const TImageLevel* levels);
const char* SaveTextureDDS(const char* path, const BT::TReadbackDesc& desc);

// The format of a header without the DX10 extension; fmt_invalid when none.
EDataFormat DDSPixelFormatToDataFormat(const DDSHeader& header);

// Describes an in-memory file: level pointers point into bytes. A file that is
// not a readable DDS gives an empty description (width and height 0).
void DecodeDDS(const void* bytes, size_t size, TImageData& out);

// Reads rectangles of the levels of an open file.
class DDSReader {
public:
	// Reads and checks the header; read errors pass through.
	const char* Open(IBlock* file);
	// Reads rows x width pixels (multiples of the block size) at (x0, y0) of a
	// level and slice into dst, rows of blocks dstPitch apart.
	const char* ReadRows(void* dst, int32_t dstPitch, int32_t level, int32_t slice, int32_t x0, int32_t y0,
						 int32_t width, int32_t rows);

	TDDSLayout m_layout;

private:
	RCPtr<IBlock> m_file;
};

} // namespace MOR
