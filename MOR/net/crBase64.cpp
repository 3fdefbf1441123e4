/*
 * Turns bytes into Base64 text and back, for two alphabets that differ in their last two digits
 * and in the padding the decoder looks for. Sizing and encoding are separate calls that must agree
 * on where the breaks fall, because the encoder is never told how large its buffer is. The decoder
 * looks characters up in tables built at compile time and goes on counting past the capacity, so
 * the same pass can measure or write.
 */
#include "MOR/net/crBase64.h"

#include <array>
#include <cstdint>
#include <cstring>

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
	// The bound is inclusive: index 64 is the padding character that ends each alphabet string.
	for (uint8_t i = 0; i <= kPad; ++i)
		table[static_cast<unsigned char>(alphabet[i])] = i;
	return table;
}

constexpr auto kStandardDecode = DecodeTable(kStandard);
constexpr auto kUrlSafeDecode = DecodeTable(kUrlSafe);

} // namespace

size_t Base64EncodedLength(size_t length, char breakChar)
{
	// 57 bytes make 76 characters and no break; 60 bytes make 80 characters and one break, 81 in
	// all.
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
	// A break goes before the character written at each non-zero multiple of
	// 76; a group that ends before the next one is stored whole.
	size_t written = 0;
	size_t nextBreak = breakChar ? kLineLength : SIZE_MAX;
	auto group = [&](char a, char b, char c, char d) {
		// With 149 characters written and the next break due at 152, a group does not fit: three
		// characters go out, then the break, then the fourth.
		if (written + 4 <= nextBreak) {
			const char chars[4] = {a, b, c, d};
			memcpy(out + written, chars, 4);
			written += 4;
			return;
		}
		for (char ch : {a, b, c, d}) {
			if (written == nextBreak) {
				out[written++] = breakChar;
				nextBreak += kLineLength;
			}
			out[written++] = ch;
		}
	};
	const size_t whole = length - length % 3;
	for (size_t i = 0; i < whole; i += 3) {
		const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
		group(digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]);
	}
	if (const size_t rest = length - whole) {
		// Missing input bytes count as zero bits; their digits are replaced by '=' below.
		const uint32_t v = uint32_t(in[whole]) << 16 | (rest == 2 ? uint32_t(in[whole + 1]) << 8 : 0);
		group(digits[v >> 18], digits[(v >> 12) & 63], rest == 2 ? digits[(v >> 6) & 63] : '=', '=');
	}
	out[written] = 0;
	return written;
}

int64_t Base64Decode(const char* source, int64_t length, void* destination, size_t capacity, int alphabet)
{
	const auto& table = alphabet == kBase64Url ? kUrlSafeDecode : kStandardDecode;
	const auto* in = reinterpret_cast<const unsigned char*>(source);
	const size_t end = length < 0 ? strlen(source) : size_t(length);
	auto* out = static_cast<uint8_t*>(destination);
	if (!out)
		capacity = 0;
	uint64_t counted = 0;
	uint64_t padding = 0;
	uint32_t value = 0;
	int inGroup = 0;
	bool hasData = false;
	auto store = [&](uint32_t v) {
		// Near the end of the capacity the bytes are stored one at a time, but all three are still
		// counted.
		if (counted + 3 <= capacity) {
			out[counted] = uint8_t(v >> 16);
			out[counted + 1] = uint8_t(v >> 8);
			out[counted + 2] = uint8_t(v);
		} else {
			for (int k = 0; k < 3; ++k)
				if (counted + k < capacity)
					out[counted + k] = uint8_t(v >> (16 - 8 * k));
		}
		counted += 3;
	};
	size_t i = 0;
	while (i < end) {
		// Four data characters at a group boundary, the common case.
		if (inGroup == 0 && end - i >= 4) {
			const uint32_t a = table[in[i]], b = table[in[i + 1]], c = table[in[i + 2]], d = table[in[i + 3]];
			// Padding (64) and foreign bytes (255) both have bits above the low six, so one
			// comparison rejects a group holding either. A zero byte is foreign too and reaches
			// the loop's end test below.
			if ((a | b | c | d) < 64) {
				store(a << 18 | b << 12 | c << 6 | d);
				i += 4;
				continue;
			}
		}
		const unsigned char ch = in[i++];
		if (ch == 0)
			break;
		const uint8_t v = table[ch];
		if (v == kForeign)
			continue;
		if (v == kPad) {
			++padding;
		} else {
			value |= uint32_t(v) << (18 - 6 * inGroup);
			hasData = true;
		}
		if (++inGroup == 4) {
			if (hasData)
				store(value);
			value = 0;
			inGroup = 0;
			hasData = false;
		}
	}
	if (inGroup) {
		// Input may stop without padding: "QUI" leaves three characters, counts as one padding,
		// stores three bytes and returns 2, just as "QUI=" does.
		if (padding == 0)
			padding = inGroup == 2 ? 2 : inGroup == 3 ? 1 : 0;
		if (hasData)
			store(value);
	}
	// Padding without data decodes to nothing, never to a negative length.
	const uint64_t cut = padding < 2 ? padding : 2;
	return counted > cut ? int64_t(counted - cut) : 0;
}

std::string Base64EncodeToString(const void* data, size_t length)
{
	// The encoder's terminating zero lands on the string's own terminator, so no extra byte is
	// needed.
	std::string text(Base64EncodedLength(length, '\n'), '\0');
	text.resize(Base64Encode(data, length, text.data(), kBase64Standard, '\n'));
	return text;
}

} // namespace MOR
