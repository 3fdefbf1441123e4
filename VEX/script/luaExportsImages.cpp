// Image tools for scripts: comparing two screenshots into a difference image,
// splitting several into side-by-side bands, and drawing red line overlays.
// Images are read whole through the mounts, decoded to 8-bit RGB (three
// bytes a pixel, rows without padding), worked on in place and written as
// PNG in one piece.
#include "MOR/core/crDebug.h"
#include "MOR/fs/fsFileSystem.h"
#include "MOR/fs/fsMount.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crImageSave.h"
#include "VEX/objects/luaGameObjectFuncs.h"
#include "VEX/script/luaArgs.h"
#include "VEX/script/luaExports.h"
#include "VEX/script/luaGameValues.h"
#include "lua.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace VEX {

namespace {

constexpr char kCompareImagesName[] = "VEX::l_CompareImages";
constexpr char kSplitImagesName[] = "VEX::l_SplitImages";
constexpr char kOverlayLinesName[] = "VEX::l_OverlayLines";
constexpr char kCouldNotLoadImage1[] = "Could not load Image 1";
constexpr char kCouldNotLoadImage2[] = "Could not load Image 2";
constexpr char kCouldNotLoadImagePrefix[] = "Could not load Image ";
constexpr char kImagesDifferentSize[] = "images are different size";
constexpr char kImagesNeedTwo[] = "Images need to be 2 or more.";
constexpr char kImagesSameSize[] = "Images must be the same size.";
constexpr char kUnableToOpenDiff[] = "Unable to open diff file for writing";
constexpr char kOverlayReadFailed[] = "Could not load image";
constexpr char kOverlayDecodeFailed[] = "Could not load Image";
constexpr char kOverlayWriteFailed[] = "Unable to open new file for writing";
constexpr char kExpectedPoints[] = "Expected vector<MOR::Point>";
constexpr float kDefaultDiffScale = 8.0f;

struct RGBImage {
	std::vector<uint8_t> pixels; // width * height * 3
	int32_t width = 0, height = 0;

	uint8_t* At(int32_t x, int32_t y) { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

enum class EImageRead { Ok, NotRead, NotDecoded };

// The whole file through the mounts (compressed files decode as they are
// read); false when it does not open. A failed read is logged and the bytes
// read so far are used.
bool ReadImageFileBytes(const char* path, std::vector<uint8_t>& bytes)
{
	MOR::RCPtr<MOR::IBlock> block;
	if (FS::OpenFile(block, path, FS::ofRead) || !block)
		return false;
	bytes.assign(size_t(block->GetSize()), 0);
	if (const char* error = block->Read(0, bytes.data(), bytes.size()))
		if (MOR::LogDebug.m_enabled)
			MOR::LogDebug.PrintError("luaExports(%d): [ERROR] %s", __LINE__, error);
	return true;
}

// Decodes to three channels: grey files spread their grey into red, green
// and blue; alpha is dropped.
EImageRead ReadRGBImage(const char* path, RGBImage& out)
{
	std::vector<uint8_t> bytes;
	if (!ReadImageFileBytes(path, bytes))
		return EImageRead::NotRead;
	MOR::TImageData info;
	MOR::DecodeImage(bytes.data(), bytes.size(), info);
	const int32_t formats[] = {MOR::fmt_unorm8_c1, MOR::fmt_unorm8_c2, MOR::fmt_unorm8_c3, MOR::fmt_unorm8_c4};
	const int32_t* found = std::find(std::begin(formats), std::end(formats), info.format);
	if (found == std::end(formats) || info.width <= 0 || info.height <= 0 || !info.level[0][0].pixels)
		return EImageRead::NotDecoded;
	const int32_t channels = int32_t(found - formats) + 1;
	out.width = info.width;
	out.height = info.height;
	const size_t count = size_t(info.width) * size_t(info.height);
	out.pixels.resize(count * 3);
	const auto* src = static_cast<const uint8_t*>(info.level[0][0].pixels);
	for (size_t i = 0; i < count; ++i, src += channels) {
		uint8_t* dst = &out.pixels[i * 3];
		if (channels < 3)
			dst[0] = dst[1] = dst[2] = src[0];
		else
			memcpy(dst, src, 3);
	}
	return EImageRead::Ok;
}

// Writes the image as PNG; an encoder that refuses the pixels writes nothing
// and is no failure. False, after logging, when the file cannot be written.
constexpr char kOpenForWritingLog[] = "[%s] Unable to open file '%s' for writing: %s";
constexpr char kWriteFileLog[] = "[%s] Unable to write file '%s': %s";

bool WriteRGBImagePNG(const char* logFormat, const char* logTag, const char* path, const RGBImage& image)
{
	const char* error = MOR::SaveImagePNG(path, image.pixels.data(), image.width, image.height, image.width * 3,
										  MOR::fmt_unorm8_c3, MOR::kImageCodeC3);
	if (!error || strcmp(error, MOR::kEncodeFailed) == 0)
		return true;
	if (MOR::LogDebug.m_enabled)
		MOR::LogDebug.Print(logFormat, logTag, path, error);
	return false;
}

// The pixel at (x, y) clamped into the image.
uint8_t* ClampedPixel(RGBImage& image, int64_t x, int64_t y)
{
	return image.At(int32_t(std::clamp<int64_t>(x, 0, image.width - 1)),
					int32_t(std::clamp<int64_t>(y, 0, image.height - 1)));
}

// Draws the segment from a (not drawn) to b with pixels `thickness` wide
// across the walk: each one first clears the pixels it covers that are
// neither red nor pure-green-or-blue-free, then paints its own red. A pair of
// equal points draws nothing: the walk would never reach b.
void DrawOverlaySegment(RGBImage& image, const MOR::Point& a, const MOR::Point& b, int32_t thickness)
{
	const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
	if (dx == 0 && dy == 0)
		return;
	const int64_t sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
	const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
	const bool xMajor = adx > ady;
	const int64_t major = xMajor ? adx : ady;
	const bool bias = xMajor ? dy > 0 && adx % 2 == 0 : dx > 0 && ady % 2 == 0;
	int64_t err = major / 2 - (bias ? 1 : 0);
	int64_t x = a.x, y = a.y;
	const bool across = adx >= ady; // thickness runs along y
	bool reached = false;
	for (;;) {
		if (xMajor) {
			err += ady;
			if (err >= adx) {
				y += sy;
				err -= adx;
			}
			x += sx;
		} else {
			err += adx;
			if (err >= ady) {
				x += sx;
				err -= ady;
			}
			y += sy;
		}
		if (reached)
			return;
		reached = xMajor ? x == b.x : y == b.y;
		for (int32_t i = 0; i < thickness; ++i) {
			const int64_t px = std::clamp<int64_t>(across ? x : x + i, 0, image.width - 1);
			const int64_t py = std::clamp<int64_t>(across ? y + i : y, 0, image.height - 1);
			uint8_t* p1 = image.At(int32_t(px), int32_t(py));
			if (p1[0] != 255 && p1[1] != 0 && p1[2] != 0)
				p1[0] = p1[1] = p1[2] = 0;
			uint8_t* p2 = ClampedPixel(image, std::max<int64_t>(px - i, 0), std::max<int64_t>(py - i, 0));
			p2[0] = 255;
			p2[1] = p2[2] = 0;
		}
	}
}

} // namespace

int l_CompareImages(lua_State* L)
{
	const char *pathA = nullptr, *pathB = nullptr, *diffPath = nullptr;
	float scale = kDefaultDiffScale;
	LuaArgsStatus status;
	const int count = status.Begin(L, 4, 3);
	if (count < 3 || count > 4) {
		status.message = ErrInvalidArgCount;
		return LuaFailWith(L, kCompareImagesName, status, EFailResult::Nil);
	}
	if (!LuaReadArgsAt<1>(status, count, L, pathA, pathB, diffPath))
		return LuaFailWith(L, kCompareImagesName, status, EFailResult::Nil);
	if (count == 4)
		if (const char* error = LuaReadValue(L, 4, scale))
			return LuaFailWith(L, kCompareImagesName, error, EFailResult::Nil);

	RGBImage a, b;
	if (ReadRGBImage(pathA, a) != EImageRead::Ok) {
		lua_pushstring(L, kCouldNotLoadImage1);
		return 1;
	}
	if (ReadRGBImage(pathB, b) != EImageRead::Ok) {
		lua_pushstring(L, kCouldNotLoadImage2);
		return 1;
	}
	if (a.width != b.width || a.height != b.height) {
		lua_pushstring(L, kImagesDifferentSize);
		return 1;
	}
	int64_t sums[3] = {};
	for (size_t i = 0; i < a.pixels.size(); ++i) {
		const int32_t d = int32_t(a.pixels[i]) - int32_t(b.pixels[i]);
		sums[i % 3] += int64_t(d) * d;
		const float scaled = scale * float(d < 0 ? -d : d);
		a.pixels[i] = uint8_t(scaled >= 255.0f ? 255 : scaled > 0.0f ? int32_t(scaled) : 0);
	}
	const double n = double(a.width) * double(a.height);
	const double mse = (double(sums[0]) / n + double(sums[1]) / n + double(sums[2]) / n) / 3.0;
	const double value = 20.0 * std::log(255.0 / std::sqrt(mse));
	if (!WriteRGBImagePNG(kOpenForWritingLog, "CompareImages", diffPath, a)) {
		lua_pushstring(L, kUnableToOpenDiff);
		return 1;
	}
	lua_pushnil(L);
	lua_pushnumber(L, value);
	return 2;
}

int l_SplitImages(lua_State* L)
{
	std::vector<std::string> paths;
	const char* outPath = nullptr;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, paths, outPath);
	if (!status.ok)
		return LuaFailWith(L, kSplitImagesName, status, EFailResult::Nil);
	if (paths.size() < 2) {
		lua_pushstring(L, kImagesNeedTwo);
		return 1;
	}
	std::vector<RGBImage> images(paths.size());
	for (size_t i = 0; i < paths.size(); ++i)
		if (ReadRGBImage(paths[i].c_str(), images[i]) != EImageRead::Ok) {
			lua_pushstring(L, (kCouldNotLoadImagePrefix + paths[i]).c_str());
			return 1;
		}
	RGBImage& out = images[0];
	for (const RGBImage& image : images)
		if (image.width != out.width || image.height != out.height) {
			lua_pushstring(L, kImagesSameSize);
			return 1;
		}
	// 2N bands of width L, the images in order twice; columns past them, and
	// every column when L is 0, come from the last image.
	const int64_t n = int64_t(images.size());
	const int64_t band = out.width / (2 * n);
	for (int32_t y = 0; y < out.height; ++y)
		for (int32_t x = 0; x < out.width; ++x) {
			const int64_t from = x < 2 * n * band ? (x / band) % n : n - 1;
			if (from != 0)
				memcpy(out.At(x, y), images[size_t(from)].At(x, y), 3);
		}
	if (!WriteRGBImagePNG(kOpenForWritingLog, "SplitImages", outPath, out)) {
		lua_pushstring(L, kUnableToOpenDiff);
		return 1;
	}
	lua_pushnil(L);
	return 1;
}

int l_OverlayLines(lua_State* L)
{
	const char *source = nullptr, *target = nullptr;
	LuaTable pointsTable;
	std::vector<MOR::Point> points;
	LuaArgsStatus status;
	LuaCheckArgs(status, L, source, target, pointsTable);
	if (!status.ok && status.index != 3)
		return LuaFailWith(L, kOverlayLinesName, status, EFailResult::Nil);
	if (!status.ok || !LuaReadPointArray(L, 3, points))
		return LuaFailWith(L, kOverlayLinesName, kExpectedPoints, EFailResult::Nil);
	RGBImage image;
	switch (ReadRGBImage(source, image)) {
	case EImageRead::NotRead: lua_pushstring(L, kOverlayReadFailed); return 1;
	case EImageRead::NotDecoded: lua_pushstring(L, kOverlayDecodeFailed); return 1;
	case EImageRead::Ok: break;
	}
	// W / 1000 rounded half away from zero, at least 1.
	const int32_t thickness = std::max<int32_t>(int32_t(std::lround(float(image.width) / 1000.0f)), 1);
	// Points are clamped into the image: a walk to a point far outside
	// would step through every pixel of the way.
	const auto inside = [&image](const MOR::Point& p) {
		return MOR::Point{std::clamp(p.x, 0, image.width - 1), std::clamp(p.y, 0, image.height - 1), p.z};
	};
	for (size_t i = 0; i + 1 < points.size(); i += 2)
		DrawOverlaySegment(image, inside(points[i]), inside(points[i + 1]), thickness);
	if (!WriteRGBImagePNG(kWriteFileLog, "OverlayLines", target, image)) {
		lua_pushstring(L, kOverlayWriteFailed);
		return 1;
	}
	return 0;
}

} // namespace VEX
