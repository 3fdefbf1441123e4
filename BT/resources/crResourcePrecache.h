// The precache metadata file: the metadata of many resources written once
// and read back in one go at start-up, so that resolving their ids later
// touches no file. The file is a persist stream, tag 'rsmt', version 1:
//   u32 count, then per record the resource id (the stream's string id of
//   the canonical name) and the metadata as an object reference,
// in ascending byte order of the canonical names.
#pragma once
#include <cstdint>
#include <vector>

#include "BT/resources/crResource.h"

namespace MOR {

inline constexpr uint32_t kPrecacheTag = FourCC("rsmt");
inline constexpr uint16_t kPrecacheVersion = 1;
inline constexpr char kPrecacheNoPath[] = "SavePrecacheMetadata() - could not find path for resource %s";
inline constexpr char kPrecacheNoMetadata[] = "SavePrecacheMetadata() - could not load metadata for resource %s";

// What the reader checks before it takes a record.
enum EPrecacheCheck : int32_t {
	PrecacheDontCheck = 0,
	// The record's file (its name in its format) is in a mount.
	PrecacheCheckExists = 1,
	// The file found for the name (win32) gives the record's id and format.
	PrecacheCheckUpToDate = 2,
};

// Gives the entries of the file's records their stored metadata. Does
// nothing without a manager or in editor mode. Null or the stream's error,
// which leaves every entry untouched. Must run while nothing else resolves
// or loads resources (start-up).
const char* LoadPrecacheMetadata(const char* path, int32_t mode);

// Writes the file for a platform (one mask bit), looking for each resource
// under the source folders of that platform; a resource without a file or
// metadata is left out with a report. Null or the stream's error.
const char* SavePrecacheMetadata(const char* path, uint32_t platformMask, const std::vector<HResourceID>& ids);

} // namespace MOR
