// The searches behind the string table's additions.
#pragma once
#include <cstddef>
#include <cstdint>

namespace VEX {

// Compares with ASCII letters folded to lower case, whatever the locale:
// negative, 0 or positive as a sorts before, with or after b.
int CompareNoCase(const char* a, size_t na, const char* b, size_t nb);

// The 1-based index of the first occurrence of sub (m bytes) in s (n bytes)
// at or after byte init, ASCII case ignored; 0 when there is none or sub
// is empty.
int64_t FindLower(const char* s, size_t n, const char* sub, size_t m, int64_t init);

// The scored subsequence match of the zero-terminated pattern p in sp
// (starting at sbegin): matches receives the 0-based offsets of the matched
// bytes, and the best of the alternatives tried wins; counter caps the whole
// search at 10 calls.
bool FuzzyMatchRecursive(const char* p, const char* sp, int& outScore, const char* sbegin, const uint8_t* sourceMatches,
						 uint8_t* matches, int capacity, int next, int& counter);

} // namespace VEX
