// Base64 in the standard alphabet and a URL-safe one.
//
// Encoding inserts a break character (a line feed or a blank) before any
// character written when the output so far, earlier breaks included, is a
// non-zero multiple of 76 long: the first line holds 76 characters, the later
// ones 75, and there is no break at the end. Padding is "=" in both
// alphabets.
//
// Decoding skips every character outside the alphabet (line breaks, blanks,
// and "=" under the URL-safe alphabet, whose padding is "."), never writes
// past the capacity and returns the full decoded length, so a null
// destination measures:
//
//     int64_t n = MOR::Base64Decode(text, -1, nullptr, 0, MOR::kBase64Standard);
//     std::string bytes(n, '\0');
//     MOR::Base64Decode(text, -1, bytes.data(), bytes.size() + 2, MOR::kBase64Standard);
//
// (a final group may write up to two bytes beyond the decoded length when the
// capacity allows).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace MOR {

// Alphabet selectors; any value other than kBase64Url means the standard one.
inline constexpr int kBase64Standard = 1;
inline constexpr int kBase64Url = 3;

// The characters Base64Encode writes for length bytes, breaks included (the
// terminating zero not counted).
size_t Base64EncodedLength(size_t length, char breakChar);

// Writes the text and a terminating zero into destination, which holds at
// least Base64EncodedLength + 1 bytes; returns the characters written.
size_t Base64Encode(const void* source, size_t length, char* destination, int alphabet, char breakChar);

// Decodes up to length characters of source (-1: up to its terminating zero;
// a zero byte always ends the input); writes at most capacity bytes into
// destination (which may be null) and returns the decoded length.
int64_t Base64Decode(const char* source, int64_t length, void* destination, size_t capacity, int alphabet);

// Standard alphabet, line feeds as breaks.
std::string Base64EncodeToString(const void* data, size_t length);

} // namespace MOR
