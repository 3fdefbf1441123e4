// BC7 block decoding on the processor: one 16-byte block into 4 x 4 texels of
// 8-bit R, G, B, A (R first in memory), row by row. sRGB blocks decode to
// their stored values, without conversion to linear.
#pragma once
#include <cstdint>

namespace MOR {

// Decodes any block; the reserved mode (byte 0 = 0) gives 16 zero texels.
void DecodeBC7Block(const uint8_t* block, uint8_t* rgba /* 64 bytes */);

// The decoders of the mode families. Each checks that the block is of the
// given mode (the lowest set bit of byte 0) and a mode of its family; then it
// writes all 16 texels and returns true, else it writes nothing.
bool DecodeBC7ThreeSubsets(int32_t mode, const uint8_t* block, uint8_t* rgba); // modes 0, 2
bool DecodeBC7TwoSubsets(int32_t mode, const uint8_t* block, uint8_t* rgba);   // modes 1, 3, 7
bool DecodeBC7SeparateAlpha(int32_t mode, const uint8_t* block, uint8_t* rgba); // modes 4, 5
bool DecodeBC7Mode6(const uint8_t* block, uint8_t* rgba);

} // namespace MOR
