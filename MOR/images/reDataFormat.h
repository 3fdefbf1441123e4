// Data formats in persist streams: the format's number, then its name, so that
// stored files stay readable if the numbering changes (the name wins); and
// the linear counterparts of the sRGB formats.
#pragma once
#include <cstdint>

#include "MOR/images/crDataFormat.h"
#include "MOR/streams/crPersist.h"

namespace BT {

// int32 number, u32 name length, the name's bytes (an empty name for numbers
// that are not formats). Null or the stream's error.
const char* WriteDataFormat(MOR::PersistWriteStream& stream, uint32_t format);
// The number when the stored name is its name, else the format of that name,
// else fmt_invalid. A read error leaves format unchanged.
const char* ReadDataFormat(MOR::PersistReadStream& stream, uint32_t& format);

// The linear (non-sRGB) counterpart of a format that has one (fmt_srgb8_bgra
// gives fmt_unorm8_bgra); every other number, fmt_srgb8_c3 and fmt_srgb8_bgr
// among them, maps to itself.
uint32_t ToLinearDataFormat(uint32_t format);
// The sRGB variant of a format that has one: the four-channel 8-bit formats
// of every number kind give fmt_srgb8_c4 (so the way back to linear gives
// fmt_unorm8_c4, not the kind it came from); every other number maps to
// itself.
uint32_t ToSRGBDataFormat(uint32_t format);

} // namespace BT
