// The line-breaking rules of the utf8 script table, and its strict decoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace VEX {

// Inclusive code-point ranges at which a line may break, as pairs (lo, hi)
// flattened in order; set by the scripts, shared by every script state.
extern std::vector<int32_t> LineBreakCandidates;

// The code point of the valid UTF-8 sequence at p (of n bytes) and its
// length; -1 for an invalid or cut-off sequence.
int32_t Utf8DecodeStrict(const unsigned char* p, size_t n, size_t* length);

// The byte position (1-based) before which a line starting at the character
// at pos may end: at a space or a candidate character, unless the character
// before it may not end a line or the one after it may not begin one;
// n + 1 when the text ends first. 0 when pos is not inside the text or the
// text does not decode.
int64_t FindNextLineBreak(const char* s, size_t n, int64_t pos);

} // namespace VEX
