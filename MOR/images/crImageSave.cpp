/*
 * Turns pixels into PNG, JPEG, Targa or EXR bytes along two separate paths. The 8-bit writers go
 * through Save8, which converts to a packed 8-bit layout when needed, lets stb write into a
 * persist stream over a memory block, finishes that stream and then saves the block under the
 * path. SaveImageEXR instead splits the pixels into one plane per channel with conversion rules,
 * has tinyexr encode the planes and copies the result into the caller's block. Both report errors
 * as texts, null meaning success.
 */
#include "MOR/images/crImageSave.h"

#include <strings.h>
#include <tinyexr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "MOR/core/crDebug.h"
#include "MOR/fs/fsPath.h"
#include "MOR/images/crDataFormat.h"
#include "MOR/images/crImageLoad.h"
#include "MOR/images/crPixelConvert.h"
#include "MOR/streams/crPageCompress.h"

// The encoders are compiled here, private to this file: the shared stb
// library does not declare its to-memory PNG writer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace MOR {

namespace {

// Encoders take at most 2 GiB of pixels (their sizes are ints).
constexpr int64_t kMaxEncodeBytes = INT32_MAX;

// Doubles as the check of the output format: 0 means the 8-bit encoders have no layout for it, and
// Save8 then refuses the call.
int32_t CodeChannels(uint32_t code)
{
	switch (code) {
	case kImageCodeC1: return 1;
	case kImageCodeC2: return 2;
	case kImageCodeC3: return 3;
	case kImageCodeC4: return 4;
	default: return 0;
	}
}

enum class Encoder { Png, Jpg, Tga };

// With code 0 the source format must itself be one of the four codes, and the pixels are then at
// most repacked to a tight pitch. quality matters to the JPEG encoder alone; the other writers
// pass 0.
const char* Save8(Encoder encoder, const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
				  uint32_t srcFormat, uint32_t code, int32_t quality)
{
	const uint32_t outFormat = code ? code : srcFormat;
	const int32_t c = CodeChannels(outFormat);
	// The size test also keeps packedPitch within an int: 20000 x 20000 pixels of 4 channels are
	// 1.6e9 bytes and pass, 30000 x 30000 are 3.6e9 and are refused.
	if (!c || !path || !pixels || width <= 0 || height <= 0 || int64_t(width) * c * height > kMaxEncodeBytes)
		return kInvalidParameter;
	const int32_t packedPitch = width * c;
	// The PNG encoder reads rows at any pitch; the others take packed rows.
	const bool convert = srcFormat != outFormat || (encoder != Encoder::Png && pitch != packedPitch);
	// Declared outside the branch because pixels points into it after a conversion and the
	// encoders read it further down.
	std::vector<uint8_t> packed;
	if (convert) {
		packed.resize(size_t(packedPitch) * size_t(height));
		if (const char* error =
				ConvertPixels(width, height, srcFormat, pitch, pixels, outFormat, packedPitch, packed.data()))
			return error;
		pixels = packed.data();
		pitch = packedPitch;
	}

	RCPtr<CMemBlock> memory = new CMemBlock(0x10000);
	RCPtr<PersistWriteStream> stream;
	if (const char* error = OpenPersistWrite(stream, memory, kRawStreamTag, 1, 0x20000, kPersistDefaultPage))
		return error;
	int ok = 0;
	switch (encoder) {
	case Encoder::Png: {
		int size = 0;
		// stb returns a heap buffer here instead of calling back, so its bytes are handed to the
		// callback directly and the buffer is released with stb's own macro.
		unsigned char* png = stbi_write_png_to_mem(static_cast<const unsigned char*>(pixels), pitch, width, height,
												   c, &size);
		if (png) {
			ok = 1;
			StreamWriteFunc(stream.get(), png, size);
			STBIW_FREE(png);
		}
		break;
	}
	case Encoder::Jpg: ok = stbi_write_jpg_to_func(StreamWriteFunc, stream.get(), width, height, c, pixels, quality); break;
	case Encoder::Tga: ok = stbi_write_tga_to_func(StreamWriteFunc, stream.get(), width, height, c, pixels); break;
	}
	// The stream is finished even after a failed encode, and before the block is read for saving.
	// An encoder failure takes precedence over the stream's error.
	const char* error = stream->Finish();
	if (!ok)
		return kEncodeFailed;
	if (error)
		return error;
	return FS::SaveBlockToFile(memory.get(), path);
}

// The logical channels (0 R, 1 G, 2 B, 3 A) of the planes of a k-channel EXR
// file, in the order written, and their names.
constexpr uint8_t kEXRChannels[4][4] = {{0}, {0, 1}, {2, 1, 0}, {2, 1, 0, 3}};
// Indexed by logical channel, not by plane: plane 0 of a 4-channel file is logical channel 2 and
// so gets the name 'B'.
constexpr char kEXRNames[] = "RGBA";

// The widest channel of a format, and whether all its channels are that wide.
int32_t WidestChannel(const TDataFormatInfo& info, bool* uniform = nullptr)
{
	// Looks at no more than 4 channels. Widths of 10, 10, 10 and 2 bits give 10 and not uniform; a
	// format without channels gives 0 and not uniform.
	int32_t widest = 0;
	bool same = info.m_channels > 0;
	for (int32_t i = 0; i < std::min(info.m_channels, 4); ++i) {
		widest = std::max<int32_t>(widest, info.m_channelBits[i]);
		same = same && info.m_channelBits[i] == info.m_channelBits[0];
	}
	if (uniform)
		*uniform = same;
	return widest;
}

} // namespace

// Matches stb's callback type, which returns nothing, so an error cannot reach the encoder from
// here. The count test keeps a negative value from turning into a huge size_t.
void StreamWriteFunc(void* stream, void* bytes, int count)
{
	if (count > 0)
		static_cast<PersistWriteStream*>(stream)->WriteBytes(bytes, size_t(count));
}

const char* SaveImagePNG(const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
						 uint32_t srcFormat, uint32_t code)
{
	return Save8(Encoder::Png, path, pixels, width, height, pitch, srcFormat, code, 0);
}

const char* SaveImageJPG(const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
						 uint32_t srcFormat, uint32_t code, int32_t quality)
{
	return Save8(Encoder::Jpg, path, pixels, width, height, pitch, srcFormat, code, quality);
}

const char* SaveImageTGA(const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
						 uint32_t srcFormat, uint32_t code)
{
	return Save8(Encoder::Tga, path, pixels, width, height, pitch, srcFormat, code, 0);
}

const char* SaveImage(const char* path, const void* pixels, int32_t width, int32_t height, int32_t pitch,
					  uint32_t srcFormat, uint32_t outFormat)
{
	// Tested here because the extension is read from path before Save8 makes its own checks.
	if (!path)
		return kInvalidParameter;
	const char* ext = GetFileExtension(path);
	const char* error;
	const char* kind;
	if (!strcasecmp(ext, "png")) {
		error = SaveImagePNG(path, pixels, width, height, pitch, srcFormat, outFormat);
		kind = "PNG";
	} else if (!strcasecmp(ext, "jpg") || !strcasecmp(ext, "jpeg")) {
		error = SaveImageJPG(path, pixels, width, height, pitch, srcFormat, outFormat, 100);
		kind = "JPEG";
	} else if (!strcasecmp(ext, "tga")) {
		error = SaveImageTGA(path, pixels, width, height, pitch, srcFormat, outFormat);
		kind = "Targa";
	} else {
		return kInvalidParameter;
	}
	if (error && LogDebug.m_enabled)
		LogDebug.Print("Unable to compress %s image %s", kind, path);
	return error;
}

// Derives the wanted kind and channel width from the source, then searches the format table for
// the first unblocked format with that kind, equal channels of that width and the source's channel
// count.
uint32_t ChooseEXRFormat(uint32_t srcFormat)
{
	if (srcFormat >= kDataFormatCount)
		return fmt_invalid;
	const TDataFormatInfo& src = GetDataFormatInfo(srcFormat);
	const int32_t widest = WidestChannel(src);
	int32_t kind, bits;
	switch (src.m_kind) {
	case kindUnorm:
	// A half float has 11 significant bits, so 8- and 10-bit channels fit in 16 bits while a
	// 16-bit channel needs a 32-bit float.
	case kindSnorm: kind = kindFloat, bits = widest <= 11 ? 16 : 32; break;
	case kindSrgb: kind = kindFloat, bits = 16; break;
	case kindFloat: kind = kindFloat, bits = widest <= 16 ? 16 : 32; break;
	case kindUint:
	case kindSint: kind = kindUint, bits = 32; break;
	default: return fmt_invalid;
	}
	// Without a match in the table the result is fmt_invalid, for instance when no format has the
	// source's channel count at the chosen width.
	for (uint32_t f = 1; f < kDataFormatCount; ++f) {
		const TDataFormatInfo& info = GetDataFormatInfo(f);
		bool uniform;
		if (info.m_kind == kind && info.m_blockSize == 1 && WidestChannel(info, &uniform) == bits && uniform &&
			info.m_channels == src.m_channels)
			return f;
	}
	return fmt_invalid;
}

// Builds its conversion rules by hand instead of calling ConvertPixels, since that writes
// interleaved pixels and tinyexr wants a separate plane for each channel.
const char* SaveImageEXR(IBlock* file, const void* pixels, int32_t width, int32_t height, int32_t pitch,
						 uint32_t srcFormat, uint32_t exrFormat)
{
	if (!file || !pixels || width <= 0 || height <= 0)
		return kInvalidParameter;
	if (srcFormat >= kDataFormatCount || GetDataFormatInfo(srcFormat).m_kind == kindMixed ||
		IsBlockFormat(srcFormat))
		return kInvalidFormat;
	if (!exrFormat)
		exrFormat = ChooseEXRFormat(srcFormat);
	if (exrFormat >= kDataFormatCount)
		return kInvalidFormat;
	const TDataFormatInfo& src = GetDataFormatInfo(srcFormat);
	const TDataFormatInfo& exr = GetDataFormatInfo(exrFormat);
	bool uniform;
	const int32_t bits = WidestChannel(exr, &uniform);
	int pixelType;
	if (uniform && exr.m_kind == kindFloat && bits == 32)
		pixelType = TINYEXR_PIXELTYPE_FLOAT;
	else if (uniform && exr.m_kind == kindFloat && bits == 16)
		pixelType = TINYEXR_PIXELTYPE_HALF;
	else if (uniform && exr.m_kind == kindUint && bits == 32)
		pixelType = TINYEXR_PIXELTYPE_UINT;
	else
		return kInvalidFormat;
	const int32_t k = exr.m_channels;
	const int32_t bytes = bits / 8;
	const size_t planeBytes = size_t(width) * size_t(height) * size_t(bytes);
	if (int64_t(planeBytes) * k > kMaxEncodeBytes)
		return kInvalidParameter;

	// One allocation holds the k planes one after the other. It must stay alive until the encoder
	// has run, as planePointers refer into it.
	std::vector<uint8_t> planes(planeBytes * size_t(k));
	unsigned char* planePointers[4];
	TConversionRule rules[4];
	static const float kZero = 0.0f;
	for (int32_t i = 0; i < k; ++i) {
		planePointers[i] = planes.data() + planeBytes * size_t(i);
		TConversionRule& r = rules[i];
		r.m_dst = planePointers[i];
		r.m_dstBitOffset = 0;
		r.m_dstBits = bits;
		r.m_dstBytesPerPixel = bytes;
		r.m_dstPitch = width * bytes;
		const uint8_t logical = kEXRChannels[k - 1][i];
		int32_t s = 0, offset = 0;
		// Finds the stored source channel that carries this logical channel, adding up the widths
		// before it. With 8-bit channels stored B, G, R, A, red is found at s = 2 with offset 16.
		for (; s < std::min(src.m_channels, 4) && src.m_channelMap[s] != logical; ++s)
			offset += src.m_channelBits[s];
		if (s < std::min(src.m_channels, 4) && src.m_channelBits[s]) {
			r.m_encoder = {exr.m_kind, src.m_kind};
			r.m_src = static_cast<const uint8_t*>(pixels);
			r.m_srcBitOffset = offset;
			r.m_srcBits = src.m_channelBits[s];
			r.m_srcBytesPerPixel = src.m_bits / 8;
			r.m_srcPitch = pitch;
		} else {
			// A channel the source lacks is written as 0.
			r.m_encoder = {exr.m_kind, kindFloat};
			// A step and pitch of 0 make every pixel read this same float, and the 0 step is also
			// how the converter recognises a constant.
			r.m_src = reinterpret_cast<const uint8_t*>(&kZero);
			r.m_srcBitOffset = 0;
			r.m_srcBits = 32;
			r.m_srcBytesPerPixel = 0;
			r.m_srcPitch = 0;
		}
	}
	// The call moves the pointers inside the rules forward; planePointers still hold the starts of
	// the planes for the encoder.
	ApplyConversionRules(width, height, rules, k);

	// Zero-filled, so the single character stored in each name below is already terminated.
	EXRChannelInfo channels[4] = {};
	int types[4] = {pixelType, pixelType, pixelType, pixelType};
	for (int32_t i = 0; i < k; ++i)
		channels[i].name[0] = kEXRNames[kEXRChannels[k - 1][i]];
	EXRHeader header;
	InitEXRHeader(&header);
	header.num_channels = k;
	header.channels = channels;
	header.pixel_types = types;
	// Requesting the type the planes already have leaves tinyexr nothing to convert.
	header.requested_pixel_types = types;
	EXRImage image;
	InitEXRImage(&image);
	image.images = planePointers;
	image.num_channels = k;
	image.width = width;
	image.height = height;

	unsigned char* encoded = nullptr;
	const char* message = nullptr;
	const size_t size = SaveEXRImageToMemory(&image, &header, &encoded, &message);
	const char* error = nullptr;
	// A size of 0 is tinyexr's failure signal. The block is resized and written only in the other
	// branch, so a failed encode leaves its contents alone.
	if (!size) {
		if (LogDebug.m_enabled)
			LogDebug.PrintError("Encoding EXR(width: %d, height: %d, format: %s) error: %s", width, height,
								exr.m_name, message ? message : "");
		error = kEncodeFailed;
	} else {
		error = file->SetSize(size);
		if (!error)
			error = file->Write(0, encoded, size);
	}
	if (message)
		FreeEXRErrorMessage(message);
	// tinyexr allocates the buffer with malloc; after a failure the pointer may still be null,
	// which free accepts.
	free(encoded);
	return error;
}

} // namespace MOR
