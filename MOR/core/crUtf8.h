// Conversions between the engine's UTF-8 text and the 16-bit units of the
// platform's wide-character calls. Units are converted one at a time: text
// outside the Basic Multilingual Plane is not carried (no surrogate pairs).
#pragma once
#include <cstddef>
#include <string>

namespace MOR {

extern const char* const ErrUtf8BufferOverflow; // "UTF8 buffer overflow"

// Decodes count characters of src into [dst, dstEnd); count -1 decodes the
// whole zero-terminated text and its terminator. Null on success.
const char* Utf8ToUtf16(const char* src, char16_t* dst, char16_t* dstEnd, int count);

// Encodes n units of src and the terminating unit after them into
// [dst, dstEnd). Null on success.
const char* Utf16ToUtf8(size_t n, const char16_t* src, char* dst, char* dstEnd);

// A new zero-terminated wide string; the converter's result goes to *error.
std::u16string Utf8ToWide(const char* text, const char** error = nullptr);

// Replaces dst with src in which every "\uXXXX" became that character.
// length < 0 measures the zero-terminated source.
const char* UnicodeEscapesToUtf8(std::string& dst, const char* src, ptrdiff_t length);

// True when the first character of text (of byteLength bytes, -1 = measure
// it) is not a letter.
bool Utf8IsSeparator(const char* text, int byteLength);

// Whether a 16-bit code is a letter, by the Unicode classes (not the user's
// locale); IsByteAlpha classifies one byte the same way (ASCII letters).
bool Utf16IsAlpha(char16_t code);
bool IsByteAlpha(unsigned char byte);
// The start of the last occurrence of needle in text, or null.
const char* Utf8RFind(const char* text, const char* needle);

inline bool Utf8IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

} // namespace MOR
