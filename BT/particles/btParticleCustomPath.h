// Paths that scripts hand to a particle instance: custom-data word 1 of the
// instance's object names a pstr whose used bytes are records of 32 bytes,
// little-endian: int32 x and y in millimetres, int32 path length from the
// first point in millimetres, then 20 bytes that are not read. A partial
// record at the end is ignored.
//
// The pstr lives in script memory, which the game thread may grow or free,
// so the records are copied on the game thread (when the instance is made or
// its words change); simulation reads only the copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BT/frame/btRenderObj.h"

namespace BT::Particles {

inline constexpr int kCustomPathWord = 1;
inline constexpr size_t kCustomPathRecordSize = 32;

struct CustomPathRecord {
	int32_t x, y;   // millimetres
	int32_t length; // millimetres from the first point
};

// The whole records of the bytes.
std::vector<CustomPathRecord> ReadCustomPath(const void* data, size_t size);

// The records of the pstr that the instance's custom-data word names: only
// when the instance carries its words, the word is not 0, and the instance's
// object holds that very pstr in the slot (pinned there by the scripts).
// Empty otherwise. Game thread.
std::vector<CustomPathRecord> CopyCustomPath(const ParRenderObj& instance, int word);

} // namespace BT::Particles
