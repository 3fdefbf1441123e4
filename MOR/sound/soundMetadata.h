// Per-sample metadata by sample path (ASCII case ignored): the loudness
// envelope the ducking reads and the duration in ms. Filled from the
// metadata file and by measuring a file when its duration is first asked.
//
// The metadata file (little-endian): u32 tag, u16 version, u16 stream
// format, then records to the end: u32 length n, n bytes of sample path,
// i32 envelope step, i32 duration, u32 count m, m x u32 envelope values.
// It may be stored compressed ("LZ4 ", "ZSTD").
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/sound/soundLib.h"

namespace MOR {

inline constexpr char kSoundMetadataFailed[] = "Failed";

// The entry of a path, null when absent; under SoundLibLock.
SoundMetadata* FindSoundMetadata(const char* path);
// The entry of a path, added empty when absent; under SoundLibLock.
SoundMetadata* AddSoundMetadata(const char* path);
void ClearSoundMetadata();

// Reads the file's records into the map (the last record of a path wins);
// "Failed" when the file cannot be opened or has no header. A record cut
// short ends the reading and keeps the records before it.
const char* LoadSoundMetadataFile(const char* path);
// The same over bytes in memory.
const char* ReadSoundMetadata(const uint8_t* data, size_t size);

// The duration of a sample: the metadata's, else (unless cachedOnly) the
// file's, which is then cached (-1 for no file); -1 when cachedOnly and
// unknown.
int32_t GetSoundDurationMs(const char* name, bool cachedOnly);

} // namespace MOR
