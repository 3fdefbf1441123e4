/*
 * Formats text through a fixed stack buffer and splits text at single delimiter bytes.
 */
#include "MOR/core/crString.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace MOR {

std::string FormatString(const char* format, ...)
{
	char buffer[16384];
	va_list args;
	va_start(args, format);
	int n = vsnprintf(buffer, sizeof buffer, format, args);
	va_end(args);
	if (n < 0)
		return {};
	// vsnprintf returns the length the whole text would have had, so a result of 20,000 is cut to
	// the 16,383 characters that were written.
	return std::string(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

void SplitString(std::string_view text, const char* delimiters, std::vector<std::string>* out)
{
	bool isDelimiter[256] = {};
	for (const unsigned char* d = reinterpret_cast<const unsigned char*>(delimiters); *d; ++d)
		isDelimiter[*d] = true;
	size_t start = 0;
	// The step at i == text.size() acts as a last delimiter and adds the final piece.
	for (size_t i = 0; i <= text.size(); ++i) {
		if (i < text.size() && !isDelimiter[static_cast<unsigned char>(text[i])])
			continue;
		if (i > start)
			out->emplace_back(text.substr(start, i - start));
		start = i + 1;
	}
}

} // namespace MOR
