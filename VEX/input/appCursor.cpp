/*
 * Turns image files into platform cursors and installs them in the main window. LoadCursorFile
 * first reads the hot spot from a side image, then decodes the cursor image, and both go through
 * ReadBgra, which yields tightly packed 32-bit rows. SetCursorFromFile sits on top: it looks the
 * path up in the caller's CursorCache, loads on a miss, and hands the result to the window through
 * its atomic cursor fields.
 */
#include "VEX/input/appCursor.h"

#include "MOR/core/crDebug.h"
#include "MOR/fs/fsMount.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/streams/crBlock.h"
#include "VEX/input/appWindow.h"

#include <cstring>
#include <string>
#include <vector>

namespace VEX {

namespace {

// The whole file through the mounts, decompressed; empty when it cannot be read.
std::vector<unsigned char> ReadFile(const char* path)
{
	MOR::RCPtr<MOR::IBlock> file;
	std::vector<unsigned char> bytes;
	// FS and block calls return nonzero on error, so a failed open ends here and a failed read
	// below discards the partly filled buffer.
	if (FS::OpenFile(file, path, FS::ofRead))
		return bytes;
	bytes.resize(file->GetSize());
	if (file->Read(0, bytes.data(), bytes.size()))
		bytes.clear();
	return bytes;
}

// Decodes a file as 8-bit blue-green-red-alpha rows; false when it cannot.
bool ReadBgra(const char* path, MOR::TImageData& image, std::vector<uint32_t>& converted, const uint32_t** rows,
			  int32_t* pitch)
{
	// These bytes die when the function returns, so the result must live in converted. The caller
	// has to keep that vector alive as long as it uses rows, and should take just the size from
	// image.
	const std::vector<unsigned char> bytes = ReadFile(path);
	if (bytes.empty())
		return false;
	MOR::DecodeImage(bytes.data(), bytes.size(), image);
	if (image.width <= 0 || image.height <= 0 || !image.level[0][0].pixels)
		return false;
	if (image.format == MOR::fmt_unorm8_bgrx || image.format == MOR::fmt_unorm8_bgra) {
		// The decoded pixels point into the file's bytes for DDS: keep a copy.
		converted.resize(size_t(image.width) * image.height);
		// Source rows may be padded, so they are copied one at a time by the image's pitch into
		// rows of exactly width * 4 bytes.
		for (int32_t y = 0; y < image.height; ++y)
			memcpy(&converted[size_t(y) * image.width],
				   static_cast<const char*>(image.level[0][0].pixels) + ptrdiff_t(y) * image.level[0][0].pitch,
				   size_t(image.width) * 4);
	} else {
		converted.resize(size_t(image.width) * image.height);
		if (MOR::ConvertPixels(image.width, image.height, uint32_t(image.format), image.level[0][0].pitch,
							   image.level[0][0].pixels, MOR::fmt_unorm8_bgra, image.width * 4, converted.data()))
			return false;
	}
	*rows = converted.data();
	*pitch = image.width * 4;
	return true;
}

} // namespace

void ReadCursorHotspot(const char* path, int32_t* x, int32_t* y)
{
	*x = *y = 0;
	std::string side = path;
	if (side.size() < 5)
		return;
	// The match is case-sensitive: "ui/arrow.tga" gives "ui/arrow.hotspot", while a path with
	// another ending stays as it is and that image itself is averaged.
	const std::string ext = side.substr(side.size() - 4);
	if (ext == ".tga" || ext == ".dds")
		side.replace(side.size() - 4, 4, ".hotspot");
	MOR::TImageData image;
	std::vector<uint32_t> pixels;
	const uint32_t* rows;
	int32_t pitch;
	if (!ReadBgra(side.c_str(), image, pixels, &rows, &pitch))
		return;
	int64_t count = 0, sumX = 0, sumY = 0;
	for (int32_t row = 0; row < image.height; ++row)
		for (int32_t col = 0; col < image.width; ++col)
			if (rows[size_t(row) * image.width + col] >> 24) {
				++count;
				sumX += col;
				sumY += row;
			}
	// Integer division drops the fraction: visible pixels at (2,3), (3,3) and (5,4) sum to
	// (10,10), which over 3 gives (3,3). Without visible pixels the (0,0) set at the start stands.
	if (count) {
		*x = int32_t(sumX / count);
		*y = int32_t(sumY / count);
	}
}

platform::Cursor* CreateCursorFromPixels(int32_t hotX, int32_t hotY, int32_t width, int32_t height, int32_t pitch,
										 const void* pixels)
{
	if (width <= 0 || height <= 0)
		return nullptr;
	// The platform call takes no pitch, so the rows are packed first; a 4-wide image with pitch 32
	// becomes 16 bytes a row.
	std::vector<uint32_t> dib(size_t(width) * height);
	for (int32_t y = 0; y < height; ++y)
		memcpy(&dib[size_t(y) * width], static_cast<const char*>(pixels) + ptrdiff_t(y) * pitch, size_t(width) * 4);
	return platform::CreateCursor(hotX, hotY, width, height, dib.data());
}

platform::Cursor* LoadCursorFile(const char* path)
{
	int32_t hotX, hotY;
	ReadCursorHotspot(path, &hotX, &hotY);
	MOR::TImageData image;
	std::vector<uint32_t> pixels;
	const uint32_t* rows;
	int32_t pitch;
	if (!ReadBgra(path, image, pixels, &rows, &pitch))
		return nullptr;
	return CreateCursorFromPixels(hotX, hotY, image.width, image.height, pitch, rows);
}

void SetCursorFromFile(CursorCache& cache, const char* path)
{
	platform::Cursor* cursor = nullptr;
	if (path && *path) {
		cache.m_setting = MOR::StrID(path);
		auto it = cache.m_cursors.find(cache.m_setting.m_id);
		if (it != cache.m_cursors.end()) {
			cursor = it->second;
		} else {
			cursor = LoadCursorFile(path);
			if (!cursor) {
				if (MOR::LogDebug.m_enabled)
					MOR::LogDebug.Print("Could not create cursor from file: %s", path);
				cursor = cache.m_current;
			}
			cache.m_cursors.emplace(cache.m_setting.m_id, cursor); // a failed path is not loaded again
		}
		cache.m_setting = MOR::StrID::empty;
		cache.m_current = cursor;
	}
	// Nothing more to do without a window or when it already shows this cursor. A null or empty
	// path arrives here with a null cursor.
	AppWindow* w = g_MainWindow.load();
	if (!w || w->m_cursor.load() == cursor)
		return;
	// The window's delta cursor is made once, on the first change that gets this far: 4 by 4
	// pixels, 16 bytes a row, each with alpha 1 of 255 and so practically invisible.
	if (!w->m_deltaCursor.load()) {
		static const uint32_t invisible[16] = {0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101,
											   0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101, 0x01010101,
											   0x01010101, 0x01010101, 0x01010101, 0x01010101};
		w->m_deltaCursor.store(CreateCursorFromPixels(0, 0, 4, 4, 16, invisible));
	}
	w->m_cursor.store(cursor);
	// m_cursor records the choice in any case, but it becomes pending just while the cursor is
	// neither hidden nor in mouse-delta mode, so a change made then does not bring the pointer
	// back.
	if (!w->m_cursorHidden.load() && w->m_mouseDeltaState.load() == 0)
		w->m_pendingCursor.store(cursor);
}

} // namespace VEX
