#include "MOR/crBase64.h"

#include <array>

namespace MOR {

namespace {

constexpr size_t kLineLength = 76;
constexpr uint8_t kForeign = 255;
constexpr uint8_t kPad = 64;

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.";

// Byte -> alphabet index (64 = the padding character, 255 = not in it).
constexpr std::array<uint8_t, 256> DecodeTable(const char* alphabet)
{
	std::array<uint8_t, 256> table{};
	for (auto& entry : table)
		entry = kForeign;
	for (uint8_t i = 0; i <= kPad; ++i)
		table[static_cast<unsigned char>(alphabet[i])] = i;
	return table;
}

constexpr auto kStandardDecode = DecodeTable(kStandard);
constexpr auto kUrlSafeDecode = DecodeTable(kUrlSafe);

} // namespace

size_t Base64EncodedLength(size_t length, char breakChar)
{
	size_t chars = (length + 2) / 3 * 4;
	// A break stands before data characters 76, 151, 226, ... (0-based).
	size_t breaks = breakChar && chars > kLineLength ? (chars - kLineLength - 1) / (kLineLength - 1) + 1 : 0;
	return chars + breaks;
}

size_t Base64Encode(const void* source, size_t length, char* destination, int alphabet, char breakChar)
{
	const char* digits = alphabet == kBase64Url ? kUrlSafe : kStandard;
	const auto* in = static_cast<const uint8_t*>(source);
	char* out = destination;
	auto put = [&](char c) {
		size_t written = size_t(out - destination);
		if (breakChar && written && written % kLineLength == 0)
			*out++ = breakChar;
		*out++ = c;
	};
	size_t whole = length - length % 3;
	for (size_t i = 0; i < whole; i += 3) {
		uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
		put(digits[v >> 18]);
		put(digits[(v >> 12) & 63]);
		put(digits[(v >> 6) & 63]);
		put(digits[v & 63]);
	}
	if (size_t rest = length - whole) {
		uint32_t v = uint32_t(in[whole]) << 16 | (rest == 2 ? uint32_t(in[whole + 1]) << 8 : 0);
		put(digits[v >> 18]);
		put(digits[(v >> 12) & 63]);
		put(rest == 2 ? digits[(v >> 6) & 63] : '=');
		put('=');
	}
	*out = 0;
	return size_t(out - destination);
}

int64_t Base64Decode(const char* source, int64_t length, void* destination, size_t capacity, int alphabet)
{
	const auto& table = alphabet == kBase64Url ? kUrlSafeDecode : kStandardDecode;
	auto* out = static_cast<uint8_t*>(destination);
	if (!out)
		capacity = 0;
	uint64_t counted = 0;
	uint64_t padding = 0;
	uint32_t value = 0;
	int inGroup = 0;
	bool hasData = false;
	auto flush = [&] {
		if (hasData)
			for (int shift = 16; shift >= 0; shift -= 8, ++counted)
				if (counted < capacity)
					out[counted] = uint8_t(value >> shift);
		value = 0;
		inGroup = 0;
		hasData = false;
	};
	for (int64_t i = 0; length < 0 || i < length; ++i) {
		const unsigned char c = static_cast<unsigned char>(source[i]);
		if (c == 0)
			break;
		const uint8_t v = table[c];
		if (v == kForeign)
			continue;
		if (v == kPad) {
			++padding;
		} else {
			value |= uint32_t(v) << (18 - 6 * inGroup);
			hasData = true;
		}
		if (++inGroup == 4)
			flush();
	}
	if (inGroup) {
		if (padding == 0)
			padding = inGroup == 2 ? 2 : inGroup == 3 ? 1 : 0;
		flush();
	}
	// Padding without data decodes to nothing, never to a negative length.
	uint64_t cut = padding < 2 ? padding : 2;
	return counted > cut ? int64_t(counted - cut) : 0;
}

std::string Base64EncodeToString(const void* data, size_t length)
{
	std::string text(Base64EncodedLength(length, '\n'), '\0');
	text.resize(Base64Encode(data, length, text.data(), kBase64Standard, '\n'));
	return text;
}

} // namespace MOR
