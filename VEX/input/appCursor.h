// Mouse cursors made from image files in the mounted content (TGA or DDS),
// with an optional ".hotspot" side image whose visible pixels mark the hot
// spot; cached by path and installed in the main window. Game thread.
#pragma once
#include "MOR/core/crStrID.h"
#include "platform/window.h"

#include <cstdint>
#include <unordered_map>

namespace VEX {

struct CursorCache {
	// By path; null for a path that failed while no cursor was current.
	std::unordered_map<uint32_t, platform::Cursor*> m_cursors;
	platform::Cursor* m_current = nullptr;
	MOR::StrID m_setting; // the path being set; empty outside SetCursorFromFile
};

// Takes the cursor of the path (loading it once) and shows it in the main
// window; a path that cannot be loaded logs "Could not create cursor from
// file: <path>" once and keeps the current cursor. "" sets none.
void SetCursorFromFile(CursorCache& cache, const char* path);
// Null when the file is missing or cannot be decoded.
platform::Cursor* LoadCursorFile(const char* path);
// The mean of the side image's visible pixels; (0, 0) when none.
void ReadCursorHotspot(const char* path, int32_t* x, int32_t* y);
// From top-down 32-bit pixels (blue in the low byte, alpha in the high),
// rows pitch bytes apart.
platform::Cursor* CreateCursorFromPixels(int32_t hotX, int32_t hotY, int32_t width, int32_t height, int32_t pitch,
										 const void* pixels);

} // namespace VEX
