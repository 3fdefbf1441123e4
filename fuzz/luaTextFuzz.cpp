// libFuzzer target of the script text functions that walk text byte by
// byte (built by tools/fuzz): the strict UTF-8 decoder and the line-break
// search, percent-decoding, the case-insensitive search and the fuzzy
// match. The first byte picks the function; none may read past its text.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "VEX/script/luaSharedLib.h"
#include "VEX/script/luaString.h"
#include "VEX/script/luaUtf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if (size == 0)
		return 0;
	const uint8_t mode = data[0];
	// A copy of exactly the input's length: a read past it is a fault the
	// sanitizer sees.
	const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
	const size_t half = input.size() / 2;
	switch (mode % 5) {
	case 0:
		for (size_t i = 0, length = 0; i < input.size(); i += length ? length : 1) {
			length = 0;
			const int32_t code = VEX::Utf8DecodeStrict(reinterpret_cast<const unsigned char*>(input.data()) + i,
													   input.size() - i, &length);
			if (code >= 0 && (length == 0 || length > input.size() - i))
				__builtin_trap();
		}
		break;
	case 1: {
		VEX::LineBreakCandidates = {0x3000, 0x9FFF};
		const int64_t at = VEX::FindNextLineBreak(input.data(), input.size(), 1 + mode / 5);
		if (at < 0 || uint64_t(at) > input.size() + 1)
			__builtin_trap();
		break;
	}
	case 2:
		if (VEX::DecodeURL(input.data(), input.size()).size() > input.size())
			__builtin_trap();
		break;
	case 3: {
		const int64_t at = VEX::FindLower(input.data(), half, input.data() + half, input.size() - half, mode / 5);
		if (at < 0 || uint64_t(at) > half)
			__builtin_trap();
		break;
	}
	case 4: {
		// Both texts zero-terminated and shorter than 255 bytes, as the
		// script function makes them.
		const std::string pattern = input.substr(0, std::min<size_t>(half, 254));
		const std::string text = input.substr(half, 254);
		uint8_t matches[256];
		memset(matches, 255, sizeof matches);
		int score = 0, counter = 0;
		const size_t pn = strlen(pattern.c_str());
		if (VEX::FuzzyMatchRecursive(pattern.c_str(), text.c_str(), score, text.c_str(), nullptr, matches, int(pn), 0,
									 counter))
			for (size_t i = 0; i < pn && matches[i] != 255; ++i)
				if (matches[i] >= strlen(text.c_str()))
					__builtin_trap();
		break;
	}
	}
	return 0;
}
