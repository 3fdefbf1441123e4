// Compute grids to and from image files for scripts. GridToImage writes a
// grid as a gray TGA, PNG or JPEG picture (float grids scaled into 8 bits,
// optionally as a hue ramp); ImageToGrids reads a picture into one float
// grid per channel, or a headerless square of 16-bit samples into one.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "MOR/fs/fsPath.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crImageSave.h"
#include "MOR/math/crColor.h"
#include "MOR/math/crTrig.h"
#include "VEX/grids/luaComputeGrid.h"
#include "VEX/grids/luaComputeGridForms.h"

namespace VEX {

namespace {

constexpr char kImgEmptyPath[] = "pchFilepath && *pchFilepath";
constexpr char kImgNoExtension[] = "pchExt";
constexpr char kImgInvalidParameter[] = "Invalid Parameter";
constexpr char kImgInvalidFormat[] = "Invalid Format";
constexpr char kImgExpectedString[] = "Expected string";
constexpr char kImgCorruptedRaw[] = "Corrupted Raw Image";
constexpr char kImgCorrupted[] = "Corrupted Image";
constexpr char kImgUnsupportedFormat[] = "Unsupported Format";

enum class EImageWriter { None, Tga, Png, Jpg };

// The text after the last dot, or null when a separator (or the start)
// comes before any dot.
const char* ImagePathExtension(const std::string& path)
{
	// Scans from the end, so "a.b/c" meets the separator first and gives null, while "a/b.tar.png"
	// gives "png". A trailing dot gives an empty text, not null. The result points into path,
	// which must stay alive and unchanged while it is used.
	for (size_t i = path.size(); i-- > 0;) {
		if (path[i] == '.')
			return path.c_str() + i + 1;
		if (path[i] == '/' || path[i] == '\\')
			return nullptr;
	}
	return nullptr;
}

// Letter case is ignored, but the spelling must match: "PNG" works and "jpeg" gives None.
EImageWriter ImageWriterOf(const char* ext)
{
	return !strcasecmp(ext, "tga")	 ? EImageWriter::Tga
		   : !strcasecmp(ext, "png") ? EImageWriter::Png
		   : !strcasecmp(ext, "jpg") ? EImageWriter::Jpg
									 : EImageWriter::None;
}

// Gray (C1) or red-green-blue (C3) pixels, width * channels bytes a row.
const char* WriteImagePixels(EImageWriter writer, const char* path, const void* pixels, int32_t width,
							 int32_t height, int32_t pitch, uint32_t srcFormat, uint32_t code)
{
	// The result is an error text, or null when the picture was written.
	switch (writer) {
	case EImageWriter::Tga: return MOR::SaveImageTGA(path, pixels, width, height, pitch, srcFormat, code);
	case EImageWriter::Png: return MOR::SaveImagePNG(path, pixels, width, height, pitch, srcFormat, code);
	case EImageWriter::Jpg: return MOR::SaveImageJPG(path, pixels, width, height, pitch, srcFormat, code, 0);
	case EImageWriter::None: break;
	}
	return kImgInvalidFormat;
}

// Gray8 is written with one channel and the other two with three; Gray24 repeats one level in its
// channels.
enum class EFloatImageMode { Gray8, Gray24, Color };

// The float cells as 8-bit pixels: 1 byte each for Gray8, 3 (red, green,
// blue) otherwise. Single precision in the order written, so the pixels
// repeat on every machine.
std::vector<uint8_t> FloatCellsToPixels(const MOR::ComputeGrid<float>& grid, EFloatImageMode mode, bool ignoring,
										float ignored, bool normalize)
{
	const size_t n = size_t(grid.CellCount());
	const float* cells = grid.m_data;
	// Without normalize the range stays 0 to 255 and cell values map straight to levels. It also
	// stays so when normalize finds nothing but ignored cells.
	float lo = 0.0f, hi = 255.0f;
	if (normalize) {
		bool first = true;
		for (size_t i = 0; i < n; ++i) {
			const float v = cells[i];
			if (ignoring && v == ignored)
				continue;
			// The first cell kept sets both ends; starting from 0 and 255 would hold the range too
			// wide for values such as 10 to 20.
			if (first) {
				lo = hi = v;
				first = false;
			} else if (v < lo) {
				lo = v;
			} else if (v > hi) {
				hi = v;
			}
		}
	}
	// An ignored value inside the range is drawn like any other.
	if (ignoring && lo < ignored && ignored < hi)
		ignoring = false;

	const size_t channels = mode == EFloatImageMode::Gray8 ? 1 : 3;
	std::vector<uint8_t> pixels(n * channels);
	// When hi equals lo these scales divide by zero, but the loop draws such cells as 255 before
	// it uses either.
	const float gray8Scale = 255.0f / (hi - lo);
	const float rampScale = (1.0f / (hi - lo)) * -680.0f;
	for (size_t i = 0; i < n; ++i) {
		uint8_t* p = &pixels[i * channels];
		const float v = cells[i];
		// Tested before the flat-range case, so ignored cells come out black even when the other
		// cells share one value.
		if (ignoring && v == ignored) {
			std::fill_n(p, channels, uint8_t(0));
			continue;
		}
		if (hi == lo) {
			std::fill_n(p, channels, uint8_t(255));
			continue;
		}
		switch (mode) {
		// Gray8 rounds to the nearest level while Gray24 truncates. Over a range of 0 to 10, the
		// cell 5 scales to 127.5 and becomes 128 in Gray8 but 127 in Gray24.
		case EFloatImageMode::Gray8: p[0] = uint8_t(TruncateToInt64((v - lo) * gray8Scale + 0.5f)); break;
		case EFloatImageMode::Gray24: std::fill_n(p, 3, uint8_t(TruncateToInt64((v - lo) * gray8Scale))); break;
		case EFloatImageMode::Color: {
			// The hue runs backwards, from 680 at lo through 340 in the middle to about 0 at hi.
			// The mask keeps 12 bits, so cells outside the range still give a hue from 0 to 4095.
			const int32_t hue = int32_t(TruncateToInt64((v - lo) * rampScale + 680.0f) & 0xFFF);
			const uint32_t rgb = MOR::HsbToRgb({hue, 1020, 1020, 255});
			p[0] = uint8_t(rgb >> 16);
			p[1] = uint8_t(rgb >> 8);
			p[2] = uint8_t(rgb);
			break;
		}
		}
	}
	return pixels;
}

// A new float grid value of the size, pushed.
MOR::ComputeGrid<float>& PushFloatImageGrid(lua_State* L, int32_t width, int32_t height)
{
	// The new value stays on the Lua stack, where PushImageGrids counts it as a result. The
	// callers write the cells after the resize.
	auto* grid = static_cast<MOR::ComputeGrid<float>*>(NewGridByPersistId(L, MOR::ComputeGrid<float>::PersistID));
	grid->Resize(width, height, false);
	return *grid;
}

bool ReadImagePath(lua_State* L, int index, std::string& path, const char*& error)
{
	if ((error = LuaReadArg(L, index, path)))
		return false;
	// A path with a zero byte would name another file.
	if (path.find('\0') != std::string::npos) {
		error = kImgExpectedString;
		return false;
	}
	return true;
}

} // namespace

// Pushes the grids and returns their number. On failure it sets error and returns 0 with nothing
// pushed, because the checks come before the first push.
int PushImageGrids(lua_State* L, const uint8_t* bytes, size_t size, bool raw, const char*& error)
{
	error = nullptr;
	if (raw) {
		// Accepts 2 * side * side bytes and nothing else: 8 bytes give side 2, while 9 and 10 also
		// give side 2 but fail the comparison. Empty input passes as a grid of size 0.
		const uint64_t side = MOR::ISqrt64(uint64_t(size) / 2);
		if (2 * side * side != size || side > uint64_t(INT32_MAX)) {
			error = kImgCorruptedRaw;
			return 0;
		}
		MOR::ComputeGrid<float>& grid = PushFloatImageGrid(L, int32_t(side), int32_t(side));
		const size_t n = size_t(grid.CellCount());
		// Samples are stored low byte first: the bytes 0x34, 0x12 give 0x1234 = 4660, kept
		// unscaled.
		for (size_t i = 0; i < n; ++i)
			grid.m_data[i] = float(uint32_t(bytes[2 * i]) | uint32_t(bytes[2 * i + 1]) << 8);
		return 1;
	}
	MOR::TImageData image;
	MOR::DecodeImage(bytes, size, image);
	// Only the pictures the stb decoder reads give pixels of their own.
	int32_t channels = 0;
	switch (image.owned ? image.format : 0) {
	case MOR::fmt_unorm8_c1: channels = 1; break;
	case MOR::fmt_unorm8_c2: channels = 2; break;
	case MOR::fmt_unorm8_c3: channels = 3; break;
	case MOR::fmt_unorm8_c4: channels = 4; break;
	default: error = kImgCorrupted; return 0;
	}
	// Gray with a second channel decodes but is refused under its own text, apart from pictures
	// that gave no usable pixels.
	if (channels == 2) {
		error = kImgUnsupportedFormat;
		return 0;
	}
	const auto* pixels = static_cast<const uint8_t*>(image.owned);
	const size_t n = size_t(image.width) * size_t(image.height);
	// Splits interleaved pixels into grids pushed in channel order, so scripts receive them in
	// that order. With 3 channels, pixel 2 of channel 1 is byte 2 * 3 + 1 = 7.
	for (int32_t c = 0; c < channels; ++c) {
		MOR::ComputeGrid<float>& grid = PushFloatImageGrid(L, image.width, image.height);
		for (size_t i = 0; i < n; ++i)
			grid.m_data[i] = float(pixels[i * size_t(channels) + size_t(c)]);
	}
	return channels;
}

// Arguments are path, grid and, for float grids, mode, ignored value and normalize. Scripts get
// false on success and an error text on failure, so a true result means an error. Missing or
// unreadable required arguments return nothing.
int lua_GridToImage(lua_State* L)
{
	const char* name = "VEX::lua_GridToImage";
	const int count = std::max(LuaCountArgs(L), std::min(lua_gettop(L), 2));
	std::string path;
	LuaGrid* grid = nullptr;
	const char* error = count < 2 ? ErrInvalidArgCount : nullptr;
	if (!error && ReadImagePath(L, 1, path, error))
		error = LuaCheckGrid(L, 2, grid);
	if (error)
		return ReportNoResult(L, name, error);
	// Reports the exact condition but hands the script one general text for both path errors.
	auto reportInvalid = [&](const char* message) {
		LuaReportGridError(L, name, message);
		lua_pushstring(L, kImgInvalidParameter);
		return 1;
	};
	if (path.empty())
		return reportInvalid(kImgEmptyPath);
	// Points into path, which is not changed afterwards.
	const char* ext = ImagePathExtension(path);
	if (!ext)
		return reportInvalid(kImgNoExtension);
	const EImageWriter writer = ImageWriterOf(ext);
	if (writer == EImageWriter::None) {
		lua_pushstring(L, kImgInvalidFormat);
		return 1;
	}
	const int32_t w = grid->m_width, h = grid->m_height;
	switch (grid->GetPersistID()) {
	case MOR::ComputeGrid<MOR::uint8>::PersistID:
		error = WriteImagePixels(writer, path.c_str(), grid->GetData(), w, h, w, MOR::fmt_unorm8_c1, MOR::kImageCodeC1);
		break;
	case MOR::ComputeGrid<MOR::uint16>::PersistID:
		// The pitch is in bytes, hence two per 16-bit cell.
		error = WriteImagePixels(writer, path.c_str(), grid->GetData(), w, h, w * 2, MOR::fmt_unorm16_c1,
								 MOR::kImageCodeC1);
		break;
	case MOR::ComputeGrid<float>::PersistID: {
		EFloatImageMode mode = EFloatImageMode::Gray8;
		// The type is tested first because lua_tostring would turn a number into a string on the
		// stack. Unknown names fall back to Gray8.
		if (count >= 3 && lua_type(L, 3) == LUA_TSTRING) {
			const char* text = lua_tostring(L, 3);
			mode = !strcasecmp(text, "gray24")	? EFloatImageMode::Gray24
				   : !strcasecmp(text, "color") ? EFloatImageMode::Color
												: EFloatImageMode::Gray8;
		}
		float ignored = 0.0f;
		// A value that is not a number, or does not read as a float, turns ignoring off instead of
		// failing the call.
		const bool ignoring = count >= 4 && lua_type(L, 4) == LUA_TNUMBER && !LuaReadValue(L, 4, ignored);
		// Lua truth applies: the number 0 counts as true, and just nil and false turn this off.
		const bool normalize = count >= 5 && lua_toboolean(L, 5);
		const std::vector<uint8_t> pixels = FloatCellsToPixels(static_cast<MOR::ComputeGrid<float>&>(*grid), mode,
															   ignoring, ignored, normalize);
		error = mode == EFloatImageMode::Gray8
					? WriteImagePixels(writer, path.c_str(), pixels.data(), w, h, w, MOR::fmt_unorm8_c1,
									   MOR::kImageCodeC1)
					: WriteImagePixels(writer, path.c_str(), pixels.data(), w, h, w * 3, MOR::fmt_unorm8_c3,
									   MOR::kImageCodeC3);
		break;
	}
	default: error = kGridTypeNotSupported; break;
	}
	if (error)
		lua_pushstring(L, error);
	else
		lua_pushboolean(L, 0);
	return 1;
}

// Returns one grid for raw samples, or one per channel for a picture. Failures to open, read or
// decode give nil and a text; bad arguments are reported and give nil alone.
int lua_ImageToGrids(lua_State* L)
{
	const char* name = "VEX::lua_ImageToGrids";
	LuaArgsStatus status;
	const int count = status.Begin(L, 2, 1);
	std::string path;
	bool raw = false;
	status.ok = count >= 1 && LuaReadArgsAt<1>(status, std::min(count, 2), L, path, raw);
	if (status.ok && path.find('\0') != std::string::npos) {
		status.ok = false;
		status.message = kImgExpectedString;
	}
	if (!status.ok) {
		LuaReportArgs(L, name, status);
		lua_pushnil(L);
		return 1;
	}
	MOR::RCPtr<MOR::IBlock> file;
	const char* error = FS::OpenFileForRead(path.c_str(), file);
	std::vector<uint8_t> bytes;
	if (!error) {
		// The file is read whole into memory, so it can be released below before decoding starts.
		bytes.resize(size_t(file->GetSize()));
		error = file->Read(0, bytes.data(), bytes.size());
	}
	file.reset();
	int pushed = 0;
	if (!error)
		pushed = PushImageGrids(L, bytes.data(), bytes.size(), raw, error);
	// A failed PushImageGrids has pushed nothing, so nil and the text are the two results.
	if (error) {
		lua_pushnil(L);
		lua_pushstring(L, error);
		return 2;
	}
	return pushed;
}

} // namespace VEX
