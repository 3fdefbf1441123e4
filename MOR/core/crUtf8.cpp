#include "MOR/core/crUtf8.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <vector>

namespace MOR {

const char* const ErrUtf8BufferOverflow = "UTF8 buffer overflow";

// Decodes one character and advances src. A character is a lead byte and the
// continuation bytes after it; stray continuation bytes are folded into the
// character before them (or skipped at the start), so that counting lead
// bytes and decoding stay in step and the terminator is never passed.
static char16_t DecodeOne(const unsigned char*& src)
{
	while (Utf8IsContinuation(*src))
		++src;
	unsigned lead = *src;
	if (lead == 0)
		return 0; // the terminator: never step over it
	++src;
	if (lead < 0x80)
		return char16_t(lead);
	int length = 0;
	while (length < 8 && (lead & (0x80u >> length)))
		++length;
	uint32_t value = lead & (0xFFu >> (length + 1));
	for (int i = 1; Utf8IsContinuation(*src); ++i, ++src)
		if (i < length)
			value = (value << 6) | (*src & 0x3Fu);
	return char16_t(value & 0xFFFF);
}

static int CountCharacters(const char* text)
{
	int count = 0;
	for (const unsigned char* p = (const unsigned char*)text; *p; ++p)
		count += !Utf8IsContinuation(*p);
	return count;
}

const char* Utf8ToUtf16(const char* src, char16_t* dst, char16_t* dstEnd, int count)
{
	if (count == -1)
		count = CountCharacters(src) + 1;
	const unsigned char* p = (const unsigned char*)src;
	for (int i = 0; i < count; ++i) {
		if (dst >= dstEnd)
			return ErrUtf8BufferOverflow;
		*dst++ = DecodeOne(p);
	}
	return nullptr;
}

const char* Utf16ToUtf8(size_t n, const char16_t* src, char* dst, char* dstEnd)
{
	const size_t size = size_t(dstEnd - dst);
	size_t written = 0;
	for (size_t i = 0; i <= n; ++i) {
		unsigned u = src[i];
		size_t length = u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
		if (written + length > size)
			return ErrUtf8BufferOverflow;
		if (length == 1) {
			dst[written] = char(u);
		} else if (length == 2) {
			dst[written] = char(0xC0 | (u >> 6));
			dst[written + 1] = char(0x80 | (u & 0x3F));
		} else {
			dst[written] = char(0xE0 | (u >> 12));
			dst[written + 1] = char(0x80 | ((u >> 6) & 0x3F));
			dst[written + 2] = char(0x80 | (u & 0x3F));
		}
		written += length;
	}
	return nullptr;
}

std::u16string Utf8ToWide(const char* text, const char** error)
{
	size_t b = strlen(text);
	char16_t stackBuffer[4096];
	std::unique_ptr<char16_t[]> heap;
	char16_t* units = stackBuffer;
	if (b + 1 >= 4096) {
		heap.reset(new char16_t[b + 1]);
		units = heap.get();
	}
	const char* result = Utf8ToUtf16(text, units, units + b + 1, -1);
	if (error)
		*error = result;
	units[b] = 0;
	return std::u16string(units);
}

static int HexDigit(unsigned char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

const char* UnicodeEscapesToUtf8(std::string& dst, const char* src, ptrdiff_t length)
{
	if (length < 0)
		length = ptrdiff_t(strlen(src));
	std::vector<char16_t> units(size_t(length) + 1, 0);
	size_t n = 0;
	for (ptrdiff_t i = 0; i < length;) {
		if (i < length - 5 && src[i] == '\\' && src[i + 1] == 'u') {
			int d[4] = {HexDigit(src[i + 2]), HexDigit(src[i + 3]), HexDigit(src[i + 4]), HexDigit(src[i + 5])};
			if (d[0] >= 0 && d[1] >= 0 && d[2] >= 0 && d[3] >= 0) {
				units[n++] = char16_t((d[0] << 12) | (d[1] << 8) | (d[2] << 4) | d[3]);
				i += 6;
				continue;
			}
		}
		// A byte outside an escape is one unit, sign-extended as the byte's
		// signed value: the input is meant to be ASCII.
		units[n++] = char16_t(int16_t(int8_t(src[i])));
		++i;
	}
	size_t count = 0;
	while (count < n && units[count] != 0)
		++count;
	units[count] = 0;
	std::vector<char> bytes(4 * count + 1, 0);
	const char* result = Utf16ToUtf8(count, units.data(), bytes.data(), bytes.data() + bytes.size());
	bytes[4 * count] = 0;
	dst.assign(bytes.data());
	return result;
}

static locale_t UnicodeLocale()
{
	static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
	return loc;
}

bool Utf16IsAlpha(char16_t code)
{
	locale_t loc = UnicodeLocale();
	return loc ? iswalpha_l(wint_t(code), loc) != 0 : (code < 0x80 && isalpha(code));
}

bool IsByteAlpha(unsigned char byte)
{
	locale_t loc = UnicodeLocale();
	return loc ? isalpha_l(byte, loc) != 0 : byte < 0x80 && isalpha(byte);
}

bool Utf8IsSeparator(const char* text, int byteLength)
{
	const unsigned char* p = (const unsigned char*)text;
	if (byteLength == -1) {
		if (!*p)
			return true;
		byteLength = 1;
		while (Utf8IsContinuation(p[byteLength]))
			++byteLength;
	}
	if (byteLength <= 0 || !*p)
		return true;
	if (byteLength == 1)
		return !isalpha(*p);
	std::string copy(text, strnlen(text, size_t(byteLength)));
	if (CountCharacters(copy.c_str()) >= 16)
		return false;
	char16_t units[16];
	Utf8ToUtf16(copy.c_str(), units, units + 16, -1);
	locale_t loc = UnicodeLocale();
	if (!loc)
		return units[0] < 0x80 && !isalpha(units[0]);
	return !iswalpha_l(wint_t(units[0]), loc);
}

static const char* StepBack(const char* p, const char* start)
{
	if (p > start)
		--p;
	while (p > start && Utf8IsContinuation((unsigned char)*p))
		--p;
	return p;
}

const char* Utf8RFind(const char* text, const char* needle)
{
	int t = CountCharacters(text);
	int n = CountCharacters(needle);
	if (n > t || t == 0 || n == 0)
		return nullptr;
	const size_t needleBytes = strlen(needle);
	const char* p = text + strlen(text);
	for (int i = 0; i < n - 1; ++i)
		p = StepBack(p, text);
	while (p > text) {
		p = StepBack(p, text);
		if (strncmp(p, needle, needleBytes) == 0)
			return p;
	}
	return nullptr;
}

} // namespace MOR
