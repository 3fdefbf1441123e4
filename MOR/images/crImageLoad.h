// Loading image files: DDS textures, cube LUTs and the files stb_image reads
// (TGA, JPEG, PNG, BMP, Radiance HDR; always 8 bits a channel). Three entry
// points: a region of levels and slices into an image (the texture loader),
// a file's description only (the probe), and a whole file in memory into
// plain pixels.
#pragma once
#include <cstddef>
#include <cstdint>

#include "MOR/images/crImage.h"
#include "MOR/streams/crPersist.h"

namespace MOR {

// A file or region the loader cannot take.
inline constexpr char kLoadFailed[] = "Failed";

// What to load: source coordinates are at the resolution of the source level;
// level i of the region reads source level (m_srcLevel + i) into destination
// level (m_dstLevel + i), sizes and positions shifted right by i.
struct TImageRegion {
	int16_t m_dstX = 0, m_dstY = 0, m_dstSlice = 0;
	int8_t m_dstLevel = 0;
	int16_t m_srcX = 0, m_srcY = 0, m_srcSlice = 0;
	int8_t m_srcLevel = 0;
	int16_t m_width = 0, m_height = 0, m_slices = 1;
	int8_t m_levels = 1;
};

// A file's description and the positions of its levels.
struct TImageData {
	enum : int32_t { kCube = 2, kMarker = 4 };

	int32_t height = 0, width = 0, depth = 1, levels = 1, format = 0, flags = 0;
	struct Level {
		int32_t pitch = 0;
		void* pixels = nullptr;
	} level[15][6];
	// The pixels this record owns (null when the levels point into the file's
	// bytes); freed with the record.
	void* owned = nullptr;

	TImageData() = default;
	TImageData(const TImageData&) = delete;
	TImageData& operator=(const TImageData&) = delete;
	~TImageData();

	// Back to the empty description, freeing the owned pixels.
	void Clear();
};

// Null on success, else an error text. With a null image it creates one and
// stores it in image.
const char* LoadImageRegion(const char* path, RCPtr<TImage>& image, const TImageRegion& region);
// True when the file's description was read.
bool ProbeImageFile(const char* path, TImageData& out);
// Describes a whole file held in memory; a file that cannot be decoded gives
// an empty description (width and height 0).
void DecodeImage(const void* bytes, size_t size, TImageData& out);
// The description stb_image reads from the first bytes of a file.
bool GetSTBIImageInfo(const void* bytes, size_t size, TImageData& out);

// The description (without levels) in a persist stream: width, height, depth,
// levels, flags, then the data format by number and name.
const char* WriteImageInfo(PersistWriteStream& stream, const TImageData& info);
const char* ReadImageInfo(PersistReadStream& stream, TImageData& info);

// The text after the last '.' of path when no separator follows it; empty
// when there is none.
const char* GetFileExtension(const char* path);

} // namespace MOR
