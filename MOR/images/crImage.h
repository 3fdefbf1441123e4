// In-memory images: a header (size, slices, format, levels, flags) and a table
// of pixel levels, one entry per level and slice, shared by reference count.
// Loaders, converters and the renderer's read-back fill them; every pixel block
// belongs to its image and is freed by the image's release callback.
#pragma once
#include <cstdint>
#include <functional>

#include "MOR/images/crDataFormat.h"
#include "MOR/memory/crFatVector.h"
#include "MOR/memory/crRefCounted.h"

namespace MOR {

// Image flags (m_flags).
enum : uint8_t {
	kImageCube = 1,   // six slices per cube, in the order +X, -X, +Y, -Y, +Z, -Z
	kImageArray = 2,  // the slices are array layers, not volume slices
	kImageMarker = 4, // carried through DDS files, not interpreted here
};

struct TImageHeader {
	uint32_t m_width = 0;
	uint32_t m_height = 0;
	uint32_t m_depth = 1; // slices
	uint32_t m_format = fmt_invalid;
	int8_t m_levels = 0;
	uint8_t m_flags : 3 = 0;
};

struct TImageLevel {
	uint8_t* m_pixels;
	uint32_t m_pitch;
};

class TImage;
void FreeImageLevels(TImage& image);

class TImage : public RefCounted, public TImageHeader {
public:
	using ReleaseCallback = std::function<void(TImage&)>;

	TImage() { m_levelTable.reserve(16); }
	~TImage() override;

	// The entry of level L of slice S: L + m_levels * S.
	TImageLevel& Level(int32_t level, int32_t slice) { return m_levelTable[size_t(level + m_levels * slice)]; }
	// Grows the table to m_levels * m_depth entries; new entries are empty.
	void GrowLevelTable();

	fat_vector<TImageLevel, 16> m_levelTable;
	// Called by the destructor before the table goes.
	ReleaseCallback m_release = FreeImageLevels;
};

// An image whose one level is a buffer adopted from the stb decoder.
class TImageSTBI : public TImage {
public:
	TImageSTBI();
};

// Frees level 0's block with the decoder's own free.
void FreeSTBIPixels(TImage& image);

// A new image (count not yet taken) of width x height in format, with one
// level entry of pixels (16-byte aligned) sized by the level geometry;
// m_levels stays 0. Null when the pixels cannot be allocated.
TImage* CreateImage(uint32_t width, uint32_t height, uint32_t format);

// Allocates the pixels of an empty level entry for a level of width x height;
// false when they cannot be allocated.
bool AllocateImageLevel(TImageLevel& entry, uint32_t format, uint32_t width, uint32_t height);

} // namespace MOR
