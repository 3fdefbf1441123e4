/*
 * Stores a data format as number, name length and name, reads it back by checking the number
 * against the name, and maps formats between their linear and sRGB forms. The reader must take the
 * fields in the order and widths the writer uses. Both stop at the first stream error and return
 * it.
 */
#include "MOR/images/reDataFormat.h"

#include <cstring>
#include <string>

namespace BT {

const char* WriteDataFormat(MOR::PersistWriteStream& stream, uint32_t format)
{
	// The range check keeps the table lookup in bounds. A number outside the table is still
	// written as it is, with length 0.
	const char* name = format < MOR::kDataFormatCount ? MOR::GetDataFormatInfo(format).m_name : "";
	const uint32_t length = uint32_t(strlen(name));
	if (const char* error = stream.Write(int32_t(format)))
		return error;
	if (const char* error = stream.Write(length))
		return error;
	return stream.WriteBytes(name, length);
}

const char* ReadDataFormat(MOR::PersistReadStream& stream, uint32_t& format)
{
	int32_t number = 0;
	uint32_t length = 0;
	if (const char* error = stream.Read(number))
		return error;
	if (const char* error = stream.Read(length))
		return error;
	// No format name is that long: a longer one is damage, and is not
	// allocated for.
	if (length > stream.Remaining())
		return MOR::kEndOfStream;
	std::string name(length, '\0');
	if (const char* error = stream.ReadBytes(name.data(), length))
		return error;
	// The sign is tested before the cast to unsigned. If a file holds 12 with a name that now
	// belongs to 15, the comparison fails and the lookup by name decides.
	if (number >= 0 && uint32_t(number) < MOR::kDataFormatCount && name == MOR::GetDataFormatInfo(number).m_name)
		format = uint32_t(number);
	else
		format = MOR::FindDataFormat(name.data(), length);
	// An unknown name is not a stream error: the caller has to look at format.
	return nullptr;
}

uint32_t ToLinearDataFormat(uint32_t format)
{
	switch (format) {
	case MOR::fmt_srgb8_c4: return MOR::fmt_unorm8_c4;
	case MOR::fmt_srgb8_bgrx: return MOR::fmt_unorm8_bgrx;
	case MOR::fmt_srgb8_bgra: return MOR::fmt_unorm8_bgra;
	case MOR::fmt_srgb_bc1: return MOR::fmt_unorm_bc1;
	case MOR::fmt_srgb_bc2: return MOR::fmt_unorm_bc2;
	case MOR::fmt_srgb_bc3: return MOR::fmt_unorm_bc3;
	case MOR::fmt_srgb_bc7: return MOR::fmt_unorm_bc7;
	}
	return format;
}

uint32_t ToSRGBDataFormat(uint32_t format)
{
	// sRGB inputs come back unchanged, by their own case or by the final return, so a second call
	// changes nothing.
	switch (format) {
	case MOR::fmt_unorm8_c4:
	case MOR::fmt_snorm8_c4:
	case MOR::fmt_srgb8_c4:
	case MOR::fmt_uint8_c4:
	case MOR::fmt_sint8_c4: return MOR::fmt_srgb8_c4;
	case MOR::fmt_unorm8_bgrx:
	case MOR::fmt_srgb8_bgrx: return MOR::fmt_srgb8_bgrx;
	case MOR::fmt_unorm8_bgra:
	case MOR::fmt_srgb8_bgra: return MOR::fmt_srgb8_bgra;
	case MOR::fmt_unorm_bc1: return MOR::fmt_srgb_bc1;
	case MOR::fmt_unorm_bc2: return MOR::fmt_srgb_bc2;
	case MOR::fmt_unorm_bc3: return MOR::fmt_srgb_bc3;
	case MOR::fmt_unorm_bc7: return MOR::fmt_srgb_bc7;
	}
	return format;
}

} // namespace BT
