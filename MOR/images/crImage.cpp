/*
 * Manages the pixel memory of images: CreateImage builds one around a fresh level from
 * AllocateImageLevel, and the destructor runs the release callback, which must match the allocator
 * the pixels came from.
 */
#include "MOR/images/crImage.h"

#include <stb_image.h>

#include "MOR/memory/crAlloc.h"

namespace MOR {

TImage::~TImage()
{
	if (m_release)
		m_release(*this);
}

void TImage::GrowLevelTable()
{
	const size_t count = size_t(m_levels > 0 ? m_levels : 0) * m_depth;
	// The table never shrinks here, since a dropped entry could lose the pointer to pixels still
	// to be freed.
	if (count > m_levelTable.size())
		m_levelTable.resize(count);
}

void FreeImageLevels(TImage& image)
{
	for (TImageLevel& level : image.m_levelTable) {
		MorFree(level.m_pixels);
		level = {nullptr, 0};
	}
}

TImageSTBI::TImageSTBI() { m_release = FreeSTBIPixels; }

void FreeSTBIPixels(TImage& image)
{
	if (image.m_levelTable.empty())
		return;
	stbi_image_free(image.m_levelTable[0].m_pixels);
	image.m_levelTable[0] = {nullptr, 0};
}

bool AllocateImageLevel(TImageLevel& entry, uint32_t format, uint32_t width, uint32_t height)
{
	const uint64_t pitch = LevelPitch(format, width);
	const uint64_t bytes = LevelBytes(format, width, height);
	if (pitch > UINT32_MAX || bytes > SIZE_MAX / 2)
		return false;
	// An empty level still asks for one byte, so a null pointer means only that the allocation
	// failed.
	entry.m_pixels = static_cast<uint8_t*>(MorMalloc(bytes ? size_t(bytes) : 1));
	entry.m_pitch = entry.m_pixels ? uint32_t(pitch) : 0;
	return entry.m_pixels != nullptr;
}

TImage* CreateImage(uint32_t width, uint32_t height, uint32_t format)
{
	TImage* image = new TImage();
	image->m_width = width;
	image->m_height = height;
	image->m_format = format;
	image->m_levelTable.push_back({nullptr, 0});
	if (!AllocateImageLevel(image->m_levelTable[0], format, width, height)) {
		delete image;
		return nullptr;
	}
	return image;
}

} // namespace MOR
